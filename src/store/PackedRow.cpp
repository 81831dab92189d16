#include "store/PackedRow.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sqlite3.h>
#include <QVarLengthArray>

struct PackedRow::Cell
{
    qint32 type;
    qint32 offset;
    qint32 size;
};

PackedRow::Cell PackedRow::cell(int column) const
{
    Cell found;
    std::memcpy(&found, m_data.constData() + sizeof(Cell) * column, sizeof found);
    return found;
}

PackedRow::PackedRow(sqlite3_stmt *statement, int columns)
{
    QVarLengthArray<Cell, 32> cells(columns);
    QVarLengthArray<const void *, 32> sources(columns);
    qsizetype total = qsizetype(sizeof(Cell)) * columns;
    for (int c = 0; c < columns; ++c) {
        Cell &cell = cells[c];
        cell.type = sqlite3_column_type(statement, c);
        switch (cell.type) {
        case SQLITE_TEXT:
            sources[c] = sqlite3_column_text(statement, c);
            cell.size = sqlite3_column_bytes(statement, c);
            break;
        case SQLITE_BLOB:
            sources[c] = sqlite3_column_blob(statement, c);
            cell.size = sqlite3_column_bytes(statement, c);
            break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            sources[c] = nullptr;
            cell.size = 8;
            break;
        default:
            sources[c] = nullptr;
            cell.size = 0;
            break;
        }
        cell.offset = qint32(total);
        total += cell.size;
    }

    m_data.resize(total);
    char *data = m_data.data();
    std::memcpy(data, cells.constData(), sizeof(Cell) * columns);
    for (int c = 0; c < columns; ++c) {
        const Cell &cell = cells[c];
        if (cell.type == SQLITE_INTEGER) {
            const qint64 number = sqlite3_column_int64(statement, c);
            std::memcpy(data + cell.offset, &number, 8);
        } else if (cell.type == SQLITE_FLOAT) {
            const double number = sqlite3_column_double(statement, c);
            std::memcpy(data + cell.offset, &number, 8);
        } else if (cell.size > 0) {
            std::memcpy(data + cell.offset, sources[c], std::size_t(cell.size));
        }
    }
}

QVariant PackedRow::value(int column) const
{
    const Cell cell = this->cell(column);
    const char *bytes = m_data.constData() + cell.offset;
    switch (cell.type) {
    case SQLITE_INTEGER: {
        qint64 number;
        std::memcpy(&number, bytes, 8);
        return qlonglong(number);
    }
    case SQLITE_FLOAT: {
        double number;
        std::memcpy(&number, bytes, 8);
        return number;
    }
    case SQLITE_TEXT:
        return QString::fromUtf8(bytes, cell.size);
    case SQLITE_BLOB:
        return QByteArray(bytes, cell.size);
    default:
        return {};
    }
}

void PackedRow::appendText(QString &out, int column) const
{
    // The contact list builds 100,000 keys from these: text and integers skip the QVariant.
    const Cell cell = this->cell(column);
    const char *bytes = m_data.constData() + cell.offset;
    if (cell.type == SQLITE_TEXT) {
        const bool ascii = std::all_of(bytes, bytes + cell.size, [](char c) { return (c & 0x80) == 0; });
        if (ascii)   // widened in place, with no string of its own
            out.append(QLatin1StringView(bytes, cell.size));
        else
            out.append(QString::fromUtf8(bytes, cell.size));
    } else if (cell.type == SQLITE_INTEGER) {
        qint64 number;
        std::memcpy(&number, bytes, 8);
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out.append(QLatin1StringView(digits, end - digits));
    } else if (cell.type != SQLITE_NULL) {
        out.append(value(column).toString());
    }
}
