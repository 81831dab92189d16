#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "store/Failure.h"
#include "store/PackedRow.h"

class StoreEngine;
struct Failure;

// The order in which a record set holds its rows, so that a row another connection added or renamed
// finds its place: by the table's key, by one column in dictionary order (DictionaryOrder), or
// unknown (such a row goes at the end).
struct RowOrder
{
    enum Kind { Unknown, ByKey, Dictionary };
    Kind kind = Unknown;
    int column = -1;
    bool descending = false;

    // Rows put in dictionary order by `column`; else, `byKey`, a whole table read by its key.
    static RowOrder of(bool dictionary, int column, bool descending, bool byKey)
    {
        return dictionary ? RowOrder{Dictionary, column, descending} : RowOrder{byKey ? ByKey : Unknown};
    }
};

// One step of what a refresh did to a record set's rows, in the order taken: the record with
// this key and contact key (empty where the table has no contact names) left `row`, or came to be
// at `row`. Applied in order to a copy of the rows, the steps give the rows as they are now.
struct RowChange
{
    enum Kind { Removed, Inserted };
    Kind kind;
    int row;
    qint64 id;
    QString key;
};

// One row's part in a Recordset::Store: added whole under its own key (the key must be free),
// overwritten in the columns given, or removed; the last two only while the row still is of the
// version `since` (null: as it is now).
struct RowWrite
{
    enum Kind { Insert, Overwrite, Remove };
    Kind kind;
    qint64 id;
    QVector<QVariant> values;   // one per column, the key's included; an invalid one is not written
    QVariant since;
};

// The rows of one query, held in memory in the query's order, with a current position. It stays
// in step with what it writes: an added row is appended with the id the database gave it, an edited row
// changes in place, a deleted row disappears at once. Field names match without regard to case;
// every value is bound, never spliced into SQL. A row may hold only some of its columns: the first
// read of any other reads the whole row by its key and keeps it.
//
// A record read whole carries the version it was read at. An edit stores nothing when the row in
// the database is no longer of the version it compares with (ChangedElsewhere), and a delete
// nothing when the row's contact key is no longer what the record set shows: a change made by
// another desk or program since the read is never silently overwritten.
//
// The record set follows what other connections change: Refresh() reads again only the rows they
// added, changed or removed, and puts each in its place.
class Recordset
{
public:
    // `keyColumn` is the table's integer key, -1 when the rows cannot be written back. Each row
    // holds the columns and then the row's version (null or not loaded when unknown); the rows
    // stand in `order`. `keys`, each row's key, where the engine has them at hand (else they are
    // taken from the rows).
    Recordset(std::shared_ptr<StoreEngine> engine, QString table, QStringList columns, QVector<PackedRow> rows, int keyColumn,
              RowOrder order = {}, QVector<qint64> keys = {});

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
    // The same by the column's place, for a walk through every record: FieldIndex() gives it once
    // (Failure for an unknown field).
    int FieldIndex(const QString &name) const { return requiredColumn(name); }
    QVariant Fields(int column) const;
    void AppendText(QString &out, int column) const;
    // The same for the record at `row` (0 to RecordCount() - 1), the position staying where it is:
    // for a view that shows each record where it stands.
    void AppendTextAt(QString &out, int row, int column) const;

    // Reads whole, at once, those of the `count` records from the current one on that do not hold
    // every column yet, as a first read of any other column would read each of them: a walk that
    // reads every column of every record (an export) then costs a read per `count` records.
    // Nothing when the current record holds every column. Failure as Fields.
    void ReadAhead(int count);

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
    // `alsoStore`, where given, runs in the same transaction after the row is written: the row and
    // what it stores are stored together or not at all.
    void Update(const std::function<void()> &alsoStore = {});
    // The columns the latest Update left out, each with the table's reason; empty when it stored all.
    const QVector<std::pair<QString, Failure>> &leftOut() const { return m_leftOut; }
    // The key of the record the latest AddNew ... Update stored; null before one.
    QVariant addedId() const { return m_addedId; }
    // Removes the current record from the database and from the set. Removes nothing and fails
    // with ChangedElsewhere when the row's contact key (or, in a table without one, any value the
    // set holds of it) is no longer what the set holds, and with RecordVanished when it is gone.
    // Gives the whole row as it was removed, its version after its columns.
    PackedRow Delete();
    // Writes these rows in one transaction, running `alsoStore` in it after them: all are stored or
    // none. A Failure leaves the database and the set as they were: RecordVanished or
    // ChangedElsewhere for a row gone or changed since `since`, the engine's own for a key taken.
    // Gives each row as it was before the write (an empty row for an Insert), and the steps by which
    // the set put the written rows in their places. Ends an AddNew or Edit not stored yet.
    QVector<PackedRow> Store(const QVector<RowWrite> &writes, QVector<RowChange> &steps,
                             const std::function<void()> &alsoStore = {});
    void Close();

    // Reads again the rows that other connections added, changed or removed since the set was read
    // or last refreshed, and puts each where it belongs (an added row too; a changed row keeps its
    // place unless its order changed). Gives the steps taken; nullopt when the engine cannot tell
    // which rows changed, or so many changed that reading them one by one would take longer than
    // reading the table (the set is then as it was: read it again whole). Ends an AddNew or Edit
    // not stored yet. Failure when the database cannot be read now; the rows are then learnt at a
    // later call.
    std::optional<QVector<RowChange>> Refresh();
    // Reads the current record again as the database holds it now, as a refresh would, and stays on
    // it (past the last record when it is gone); gives the steps taken.
    QVector<RowChange> Reread();
    // Moves to the record with this key; false, past the last record, when none has it.
    bool MoveToId(qint64 id);

    const QStringList &columnNames() const { return m_columns; }
    // The column of the table's integer key (-1 when it has none) and each record's key, in order.
    int keyColumn() const { return m_keyColumn; }
    const QVector<qint64> &keys() const { return m_ids; }

private:
    enum class Mode { None, Adding, Editing };

    int columnIndex(const QString &name) const;   // -1 when missing
    int requiredColumn(const QString &name) const; // Failure when missing
    // Failure when the column is out of range or the set has no record at `row` (m_pos: the current one).
    void checkCell(qsizetype row, int column) const;
    const PackedRow &rowWith(qsizetype row, int column) const;   // reads that row first if it lacks the column
    // `row` with the columns it lacks taken from `whole`, the record as read now.
    PackedRow completed(const PackedRow &row, const PackedRow &whole) const;
    // Write the pending values of `columns` and give the row's id: all in one statement, or each
    // column on its own (leaving out a value the table refuses) in one transaction, with `alsoStore`
    // run in it last.
    QVariant writeRow(const QVector<int> &columns, const QVariant &id) const;
    QVariant writeColumnByColumn(const QVector<int> &columns, QVariant id, const std::function<void()> &alsoStore);
    // " AND <version> = ?" when there is a version to compare with, and its value.
    QString versionCondition(const QVariant &version, QVariantList &values) const;
    // Why a statement on the row with `id` touched nothing: it is gone, or of another version.
    Failure whyUntouched(const QVariant &id) const;
    // The row just written, as stored; `before` is the row an edit changed (null for an added row).
    PackedRow storedRow(const QVariant &id, const PackedRow *before) const;
    PackedRow readRow(const QVariant &id) const;   // Failure when it cannot be read
    QVariant currentId() const;
    qint64 idAt(qsizetype row) const;
    // Puts the rows others changed in place of what the set holds of them (`fresh` has those still
    // in the database) and gives the steps taken.
    QVector<RowChange> apply(const QVector<qint64> &ids, const QHash<qint64, PackedRow> &fresh);
    // Whether row a stands before row b in the order the rows stand in.
    bool comesBefore(const PackedRow &a, const PackedRow &b) const;
    // Where a row belongs among the rows that stand in order.
    qsizetype placeFor(const PackedRow &row) const;
    // Whether `held` shows what `now` holds in the columns the set shows the record by: the contact
    // key, else every column `held` has.
    bool showsTheSame(const PackedRow &held, const PackedRow &now) const;
    RowChange stepAt(RowChange::Kind kind, qsizetype row);
    void removeRow(qsizetype row);
    void insertRow(qsizetype at, PackedRow row);
    // Rows coming in among the others: one goes in before the row now at `place`.
    struct Arrival
    {
        qsizetype place;
        const PackedRow *row;
    };
    // Removes these rows, given in descending order, in one pass.
    void removeRows(const QVector<qsizetype> &descending);
    // Puts these rows in, ordered by place, in one pass: arrival k ends at its place + k. Rows
    // that stand in order stay so, each arrival among them.
    void insertRows(const std::vector<Arrival> &ascending);
    int versionCell() const { return int(m_columns.size()); }

    std::shared_ptr<StoreEngine> m_engine;
    QString m_table;
    QStringList m_columns;
    QHash<QString, int> m_exact;   // name as the query spells it -> column
    QHash<QString, int> m_index;   // lower-case name -> column
    int m_keyColumn = -1;          // the INTEGER PRIMARY KEY (rowid) column
    mutable QVector<PackedRow> m_rows;   // a row is completed where a read first needs it
    QVector<qint64> m_ids;         // each row's key, beside it: found without visiting the rows
    qsizetype m_pos = 0;
    Mode m_mode = Mode::None;
    QVector<QVariant> m_pending;   // collected values; an invalid QVariant was not collected
    QVariant m_editSince;          // the version an edit compares with
    QVariant m_addedId;
    QVector<std::pair<QString, Failure>> m_leftOut;
    RowOrder m_order;
    qsizetype m_orderedEnd = 0;    // rows [0, m_orderedEnd) stand in m_order; those added here follow
    QVector<int> m_shownBy;        // the columns a record is shown by (its contact key), or empty: all
    QVector<qint64> m_unread;      // rows others changed whose new state could not be read yet
};
