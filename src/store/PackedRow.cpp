#include "store/PackedRow.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sqlite3.h>
#include <QVarLengthArray>

struct PackedRow::Cell
{
    qint32 type;
    quint32 offset;
    quint32 size;
};

// Layout: the column count, each value's end offset, each value's type byte, then the values.
// Sizes follow from the offsets, so a column costs five bytes beside its value.
PackedRow::Cell PackedRow::cell(int column) const
{
    const char *data = m_data.constData();
    quint32 columns, end, start;
    std::memcpy(&columns, data, 4);
    std::memcpy(&end, data + 4 + 4 * column, 4);
    if (column == 0)
        start = 4 + 5 * columns;
    else
        std::memcpy(&start, data + 4 * column, 4);
    return Cell{quint8(data[4 + 4 * columns + column]), start, end - start};
}

void PackedRow::pack(const Cell *cells, const void *const *sources, int columns)
{
    const qsizetype header = 4 + 5 * qsizetype(columns);
    qsizetype total = header;
    for (int c = 0; c < columns; ++c)
        total += cells[c].size;
    m_data = QByteArray(total, Qt::Uninitialized);   // exactly this size: a hundred thousand rows add up
    char *data = m_data.data();
    const quint32 count = quint32(columns);
    std::memcpy(data, &count, 4);
    quint32 end = quint32(header);
    for (int c = 0; c < columns; ++c) {
        if (cells[c].size > 0)
            std::memcpy(data + end, sources[c], cells[c].size);
        end += cells[c].size;
        std::memcpy(data + 4 + 4 * c, &end, 4);
        data[4 + 4 * columns + c] = char(cells[c].type);
    }
}

PackedRow::PackedRow(sqlite3_stmt *statement, int columns, const int *from)
{
    QVarLengthArray<Cell, 32> cells(columns);
    QVarLengthArray<const void *, 32> sources(columns);
    QVarLengthArray<qint64, 32> numbers(columns);   // integers, and reals by their bits
    for (int c = 0; c < columns; ++c) {
        Cell &cell = cells[c];
        const int s = from ? from[c] : c;
        cell.type = s < 0 ? NotLoaded : sqlite3_column_type(statement, s);
        switch (cell.type) {
        case SQLITE_TEXT:
            sources[c] = sqlite3_column_text(statement, s);
            cell.size = quint32(sqlite3_column_bytes(statement, s));
            break;
        case SQLITE_BLOB:
            sources[c] = sqlite3_column_blob(statement, s);
            cell.size = quint32(sqlite3_column_bytes(statement, s));
            break;
        case SQLITE_INTEGER:
            numbers[c] = sqlite3_column_int64(statement, s);
            sources[c] = &numbers[c];
            cell.size = 8;
            break;
        case SQLITE_FLOAT: {
            const double number = sqlite3_column_double(statement, s);
            std::memcpy(&numbers[c], &number, 8);
            sources[c] = &numbers[c];
            cell.size = 8;
            break;
        }
        default:
            sources[c] = nullptr;
            cell.size = 0;
            break;
        }
    }
    pack(cells.data(), sources.constData(), columns);
}

namespace {

// A value as SQLite would hold it; an integer or real is put in `number`, text or a blob in `bytes`.
void toCell(const QVariant &value, qint32 &type, const void *&source, quint32 &size, qint64 &number, QByteArray &bytes)
{
    source = nullptr;
    size = 0;
    switch (value.isNull() ? QMetaType::UnknownType : value.typeId()) {
    case QMetaType::UnknownType:
        type = SQLITE_NULL;
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:   // the server's driver gives a bigint this way
        type = SQLITE_INTEGER;
        number = value.toLongLong();
        break;
    case QMetaType::Double: {
        type = SQLITE_FLOAT;
        const double real = value.toDouble();
        std::memcpy(&number, &real, 8);
        break;
    }
    case QMetaType::QByteArray:
        type = SQLITE_BLOB;
        bytes = value.toByteArray();
        break;
    default:
        type = SQLITE_TEXT;
        bytes = value.toString().toUtf8();
        break;
    }
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        source = &number;
        size = 8;
    } else {
        source = bytes.constData();
        size = quint32(bytes.size());
    }
}

} // namespace

PackedRow::PackedRow(const QVector<QVariant> &values)
{
    const int columns = int(values.size());
    QVarLengthArray<Cell, 32> cells(columns);
    QVarLengthArray<const void *, 32> sources(columns);
    QVarLengthArray<qint64, 32> numbers(columns);
    QVarLengthArray<QByteArray, 32> bytes(columns);
    for (int c = 0; c < columns; ++c)
        toCell(values[c], cells[c].type, sources[c], cells[c].size, numbers[c], bytes[c]);
    pack(cells.data(), sources.constData(), columns);
}

PackedRow::PackedRow(const QVector<QVariant> &values, int columns, const int *from)
{
    QVarLengthArray<Cell, 32> cells(columns);
    QVarLengthArray<const void *, 32> sources(columns);
    QVarLengthArray<qint64, 32> numbers(columns);
    QVarLengthArray<QByteArray, 32> bytes(columns);
    for (int c = 0; c < columns; ++c) {
        if (from[c] < 0) {
            cells[c] = Cell{NotLoaded, 0, 0};
            sources[c] = nullptr;
        } else {
            toCell(values[from[c]], cells[c].type, sources[c], cells[c].size, numbers[c], bytes[c]);
        }
    }
    pack(cells.data(), sources.constData(), columns);
}

PackedRow::PackedRow(int columns, const int *from, const int *types, const void *const *sources, const quint32 *sizes)
{
    // Laid out as pack() lays a row out, in one pass: most cells of a row read this way are not
    // loaded, and a hundred thousand rows are read at a time.
    const quint32 header = 4 + 5 * quint32(columns);
    quint32 end = header;
    for (int c = 0; c < columns; ++c)
        end += from[c] < 0 ? 0 : sizes[from[c]];
    m_data = QByteArray(end, Qt::Uninitialized);
    char *data = m_data.data();
    const quint32 count = quint32(columns);
    std::memcpy(data, &count, 4);
    end = header;
    for (int c = 0; c < columns; ++c) {
        const int v = from[c];
        if (v >= 0) {
            std::memcpy(data + end, sources[v], sizes[v]);
            end += sizes[v];
        }
        std::memcpy(data + 4 + 4 * c, &end, 4);
        data[4 + 4 * columns + c] = char(v < 0 ? NotLoaded : types[v]);
    }
}

PackedRow PackedRow::overwrittenBy(const QVector<QVariant> &values) const
{
    const int columns = columnCount();
    QVarLengthArray<Cell, 32> cells(columns);
    QVarLengthArray<const void *, 32> sources(columns);
    QVarLengthArray<qint64, 32> numbers(columns);
    QVarLengthArray<QByteArray, 32> bytes(columns);
    for (int c = 0; c < columns; ++c) {
        if (values[c].isValid()) {
            toCell(values[c], cells[c].type, sources[c], cells[c].size, numbers[c], bytes[c]);
        } else {
            cells[c] = cell(c);
            sources[c] = m_data.constData() + cells[c].offset;
        }
    }
    PackedRow row;
    row.pack(cells.data(), sources.constData(), columns);
    return row;
}

PackedRow PackedRow::filledFrom(const PackedRow &whole) const
{
    const int columns = columnCount();
    QVarLengthArray<Cell, 32> cells(columns);
    QVarLengthArray<const void *, 32> sources(columns);
    for (int c = 0; c < columns; ++c) {
        const PackedRow &holder = type(c) == NotLoaded ? whole : *this;
        cells[c] = holder.cell(c);
        sources[c] = holder.m_data.constData() + cells[c].offset;
    }
    PackedRow row;
    row.pack(cells.data(), sources.constData(), columns);
    return row;
}

PackedRow PackedRow::appended(const QVariant &value) const
{
    const int columns = columnCount();
    QVarLengthArray<Cell, 32> cells(columns + 1);
    QVarLengthArray<const void *, 32> sources(columns + 1);
    for (int c = 0; c < columns; ++c) {
        cells[c] = cell(c);
        sources[c] = m_data.constData() + cells[c].offset;
    }
    qint64 number = 0;
    QByteArray bytes;
    toCell(value, cells[columns].type, sources[columns], cells[columns].size, number, bytes);
    PackedRow row;
    row.pack(cells.data(), sources.constData(), columns + 1);
    return row;
}

qint64 PackedRow::fingerprint(int columns) const
{
    RowFingerprint print;
    for (int c = 0; c < columns; ++c) {
        const Cell cell = this->cell(c);
        print.add(cell.type, m_data.constData() + cell.offset, cell.size);
    }
    return print.value();
}

void RowFingerprint::add(int type, const void *bytes, quint32 size)
{
    // Eight bytes at a time: a hundred thousand contacts are fingerprinted at every open of the list.
    const auto mix = [this](quint64 word) {
        m_hash = (m_hash ^ word) * 0x9E3779B97F4A7C15ull;
        m_hash ^= m_hash >> 29;
    };
    mix(quint64(quint8(type)) | quint64(size) << 8);
    const auto *p = static_cast<const unsigned char *>(bytes);
    quint32 left = size;
    for (; left >= 8; left -= 8, p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        mix(word);
    }
    if (left > 0) {
        quint64 word = 0;
        std::memcpy(&word, p, left);
        mix(word);
    }
}

int PackedRow::columnCount() const
{
    quint32 columns;
    std::memcpy(&columns, m_data.constData(), 4);
    return int(columns);
}

int PackedRow::type(int column) const
{
    return cell(column).type;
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
