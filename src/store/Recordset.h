#pragma once

#include <memory>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "store/PackedRow.h"

class StoreEngine;
struct Failure;

// The rows of one query, held in memory in the query's order, with a current position. It stays
// in step with what it writes: an added row is appended with the id the database gave it, an edited row
// changes in place, a deleted row disappears at once. Field names match without regard to case;
// every value is bound, never spliced into SQL. A row may hold only some of its columns: the first
// read of any other reads the whole row by its key and keeps it.
//
// Each record carries the version it was read at. An edit or a delete stores nothing when the row
// in the database is no longer of that version (ChangedElsewhere): a change made by another desk
// or program since the read is never silently overwritten.
class Recordset
{
public:
    // `keyColumn` is the table's integer key, -1 when the rows cannot be written back. Each row
    // holds the columns and then the row's version (null when unknown).
    Recordset(std::shared_ptr<StoreEngine> engine, QString table, QStringList columns, QVector<PackedRow> rows, int keyColumn);

    int RecordCount() const { return int(m_rows.size()); }
    void MoveFirst();   // Failure on an empty set
    void MoveNext();    // Failure when already past the last record
    // True once the position is past the last record (named so because EOF is a C macro).
    bool Eof() const { return m_pos >= m_rows.size(); }

    // The current record's value; a null value is a null QVariant. Failure without a current
    // record, for an unknown field, or when a column not read yet cannot be read now (the record
    // was removed by another program, the database is busy).
    QVariant Fields(const QString &name) const;
    // Appends the current record's value as text (a null adds nothing); fails as Fields does.
    void AppendText(QString &out, const QString &name) const;

    // The version of the current record as this record set read it: what an Edit compares with.
    // Null without a current record or when the engine could not tell it. A window that shows the
    // record keeps it, so that its save compares with what it showed, whatever the record set
    // reads in between.
    QVariant Version() const;

    void AddNew();
    void Edit();        // Failure without a current record; compares with the current record's Version()
    // Edits the current record, comparing with `since` (a Version() taken earlier; null: nothing).
    void Edit(const QVariant &since);
    // Sets one field of the pending row; a column the table lacks fails this one call only.
    void Collect(const QString &name, const QString &text);
    // Stores the pending row. A value the table refuses (a constraint, type or size) is left out and
    // the rest is stored. A Failure means nothing was stored and leaves the record set as it was;
    // once the row is stored the record set holds it. An edit of a row changed elsewhere since its
    // version fails with ChangedElsewhere, of a row removed elsewhere with RecordVanished.
    void Update();
    // The key of the record the latest AddNew ... Update stored; null before one.
    QVariant addedId() const { return m_addedId; }
    // Removes the current record from the database and from the set; fails as an edit does when
    // the row changed or went elsewhere since it was read, and then removes nothing.
    void Delete();
    void Close();

    const QStringList &columnNames() const { return m_columns; }

private:
    enum class Mode { None, Adding, Editing };

    int columnIndex(const QString &name) const;   // -1 when missing
    int requiredColumn(const QString &name) const; // Failure when missing
    int currentColumn(const QString &name) const;  // Failure when missing or without a current record
    const PackedRow &currentRowWith(int column) const;   // reads the current row first if it lacks the column
    // Write the pending values of `columns` and give the row's id: all in one statement, or each
    // column on its own (leaving out a value the table refuses) in one transaction.
    QVariant writeRow(const QVector<int> &columns, const QVariant &id) const;
    QVariant writeColumnByColumn(const QVector<int> &columns, QVariant id);
    // " AND <version> = ?" when there is a version to compare with, and its value.
    QString versionCondition(const QVariant &version, QVariantList &values) const;
    // Why a statement on the row with `id` touched nothing: it is gone, or of another version.
    Failure whyUntouched(const QVariant &id) const;
    // The row just written, as stored; `before` is the row an edit changed (null for an added row).
    PackedRow storedRow(const QVariant &id, const PackedRow *before) const;
    PackedRow readRow(const QVariant &id) const;   // Failure when it cannot be read
    QVariant currentId() const;
    int versionCell() const { return int(m_columns.size()); }

    std::shared_ptr<StoreEngine> m_engine;
    QString m_table;
    QStringList m_columns;
    QHash<QString, int> m_exact;   // name as the query spells it -> column
    QHash<QString, int> m_index;   // lower-case name -> column
    int m_keyColumn = -1;          // the INTEGER PRIMARY KEY (rowid) column
    mutable QVector<PackedRow> m_rows;   // a row is completed where a read first needs it
    qsizetype m_pos = 0;
    Mode m_mode = Mode::None;
    QVector<QVariant> m_pending;   // collected values; an invalid QVariant was not collected
    QVariant m_editSince;          // the version an edit compares with
    QVariant m_addedId;
};
