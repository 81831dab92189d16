#pragma once

#include <QByteArray>
#include <QVariant>

struct sqlite3_stmt;

// One record in a single allocation: a table of cells (type, offset, size per column) followed by
// the values' bytes, text as SQLite keeps it (UTF-8). A hundred thousand contacts of 25 fields stay
// compact this way and load close to the speed at which SQLite reads them.
class PackedRow
{
public:
    PackedRow() = default;
    // The statement's current row, `columns` wide.
    PackedRow(sqlite3_stmt *statement, int columns);

    // A null value is a null QVariant; integers are qlonglong, text is QString.
    QVariant value(int column) const;
    // Appends the value's text form, as QVariant::toString() gives it; a null adds nothing.
    void appendText(QString &out, int column) const;

private:
    struct Cell;
    Cell cell(int column) const;

    QByteArray m_data;
};
