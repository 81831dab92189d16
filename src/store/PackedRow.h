#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>
#include <QVector>

struct sqlite3_stmt;

// One record in a single allocation: a small table (type and end offset per column) followed by
// the values' bytes, text as SQLite keeps it (UTF-8). A hundred thousand contacts of 25 fields stay
// compact this way and load close to the speed at which SQLite reads them. A cell may also be "not
// loaded": its column has not been read yet.
class PackedRow
{
public:
    // The type of a cell whose value has not been read (SQLite's own types start at 1).
    static constexpr int NotLoaded = 0;

    PackedRow() = default;
    // The statement's current row, `columns` wide. With `from`, column c is the statement's column
    // from[c], or not loaded where that is -1.
    PackedRow(sqlite3_stmt *statement, int columns, const int *from = nullptr);
    // These values, one per column, as SQLite would hold them: null, integer, real, blob or text.
    explicit PackedRow(const QVector<QVariant> &values);
    // `columns` cells: column c is values[from[c]], or not loaded where that is -1.
    PackedRow(const QVector<QVariant> &values, int columns, const int *from);
    // `columns` cells: column c is value from[c] of these, or not loaded where that is -1. Value v
    // is of type types[v] (a SQLite storage class), its sizes[v] bytes at sources[v]: text as UTF-8,
    // an integer or real as 8 bytes in this machine's order. For an engine that reads values straight
    // from its library, with no QVariant between.
    PackedRow(int columns, const int *from, const int *types, const void *const *sources, const quint32 *sizes);

    // The value's SQLite storage class: SQLITE_NULL, SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT or
    // SQLITE_BLOB; or NotLoaded.
    int type(int column) const;
    // A null value is a null QVariant; integers are qlonglong, text is QString. A cell that is not
    // loaded has no value: the caller reads the row first.
    QVariant value(int column) const;
    // Appends the value's text form, as QVariant::toString() gives it; a null adds nothing.
    void appendText(QString &out, int column) const;
    // The value's bytes as the row holds them: text as UTF-8, a number as 8 bytes.
    QByteArrayView bytes(int column) const;

    // This row with its not loaded cells taken from `whole`, a row as wide.
    PackedRow filledFrom(const PackedRow &whole) const;
    // This row with each valid value in `values` (one per column) in place of its cell.
    PackedRow overwrittenBy(const QVector<QVariant> &values) const;
    // This row with one more cell, holding `value`, at its end.
    PackedRow appended(const QVariant &value) const;
    // The fingerprint of the first `columns` cells (RowFingerprint); every one of them must be loaded.
    qint64 fingerprint(int columns) const;
    int columnCount() const;

private:
    struct Cell;
    Cell cell(int column) const;
    // Lays out the table and copies each value's bytes (cells give type and size; offsets are
    // made here); an integer or real lies in `sources` as 8 bytes.
    void pack(const Cell *cells, const void *const *sources, int columns);
    // The same for a row `columns` wide of which only `count` cells are loaded: cells[i] in
    // column columnOf[i], ascending.
    void pack(int columns, const int *columnOf, const Cell *cells, const void *const *sources, int count);

    QByteArray m_data;
};

// The version of a row on an engine that keeps none: a 64-bit hash of its values as SQLite holds
// them (type, size, bytes), the same in every process, so two programs on one file agree. Not a
// defence against a crafted collision: it tells whether a row changed, not who changed it.
// One QByteArray: rows move as bytes when a row is inserted or removed before them.
Q_DECLARE_TYPEINFO(PackedRow, Q_RELOCATABLE_TYPE);

class RowFingerprint
{
public:
    void add(int type, const void *bytes, quint32 size);
    qint64 value() const { return qint64(m_hash); }

private:
    quint64 m_hash = 14695981039346656037ull;
};
