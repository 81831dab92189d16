#include "store/Recordset.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <QSet>

#include "store/ContactFields.h"
#include "store/DictionaryOrder.h"
#include "store/Failure.h"
#include "store/StoreEngine.h"

namespace {

Failure noCurrentRecord()
{
    return Failure{FailureNumber::NoCurrentRecord, QStringLiteral("No current record")};
}

Failure notEditing()
{
    return Failure{FailureNumber::NotEditing, QStringLiteral("No AddNew or Edit in progress")};
}

Failure notWritable()
{
    return Failure{FailureNumber::NoTable, QStringLiteral("The records of this query cannot be written")};
}

Failure recordVanished()
{
    return Failure{FailureNumber::RecordVanished, QStringLiteral("The record is no longer in the database")};
}

Failure changedElsewhere()
{
    return Failure{FailureNumber::ChangedElsewhere,
                   QStringLiteral("The contact was changed elsewhere since it was opened here; nothing was stored. "
                                  "Open it again to see the changes.")};
}

bool sameCell(const PackedRow &a, const PackedRow &b, int column)
{
    return a.type(column) == b.type(column) && a.value(column) == b.value(column);
}

} // namespace

Recordset::Recordset(std::shared_ptr<StoreEngine> engine, QString table, QStringList columns, QVector<PackedRow> rows,
                     int keyColumn, RowOrder order, QVector<qint64> keys)
    : m_engine(std::move(engine))
    , m_table(std::move(table))
    , m_columns(std::move(columns))
    , m_keyColumn(keyColumn)
    , m_rows(std::move(rows))
    , m_ids(std::move(keys))
    , m_pending(m_columns.size())
    , m_order(order)
    , m_orderedEnd(m_rows.size())
{
    for (int c = 0; c < m_columns.size(); ++c) {
        m_exact.insert(m_columns[c], c);
        m_index.insert(m_columns[c].toLower(), c);
    }
    if (m_keyColumn >= 0 && m_ids.size() != m_rows.size()) {
        m_ids.clear();
        m_ids.reserve(m_rows.size());
        for (const PackedRow &row : std::as_const(m_rows))
            m_ids.push_back(row.value(m_keyColumn).toLongLong());
    }
    for (const char *name : ContactKeyColumns) {
        const int column = columnIndex(QLatin1String(name));
        if (column < 0) {
            m_shownBy.clear();
            break;
        }
        m_shownBy << column;
    }
}

void Recordset::MoveFirst()
{
    if (m_rows.isEmpty())
        throw noCurrentRecord();
    m_pos = 0;
}

void Recordset::MoveNext()
{
    if (Eof())
        throw noCurrentRecord();
    ++m_pos;
}

int Recordset::requiredColumn(const QString &name) const
{
    const int column = columnIndex(name);
    if (column < 0)
        throw Failure{FailureNumber::FieldNotFound, QStringLiteral("No field named %1").arg(name)};
    return column;
}

void Recordset::checkCell(qsizetype row, int column) const
{
    if (column < 0 || column >= m_columns.size())
        throw Failure{FailureNumber::FieldNotFound, QStringLiteral("No field number %1").arg(column)};
    if (row < 0 || row >= m_rows.size())
        throw noCurrentRecord();
}

QVariant Recordset::Fields(const QString &name) const
{
    return Fields(requiredColumn(name));
}

void Recordset::AppendText(QString &out, const QString &name) const
{
    AppendText(out, requiredColumn(name));
}

QVariant Recordset::Fields(int column) const
{
    // The column (and with it the current record) is checked before the row is touched.
    checkCell(m_pos, column);
    return rowWith(m_pos, column).value(column);
}

void Recordset::AppendText(QString &out, int column) const
{
    checkCell(m_pos, column);
    rowWith(m_pos, column).appendText(out, column);
}

void Recordset::AppendTextAt(QString &out, int row, int column) const
{
    checkCell(row, column);
    rowWith(row, column).appendText(out, column);
}

QVariant Recordset::Version() const
{
    return Eof() ? QVariant() : m_rows[m_pos].value(versionCell());
}

const PackedRow &Recordset::rowWith(qsizetype at, int column) const
{
    PackedRow &row = m_rows[at];
    if (row.type(column) != PackedRow::NotLoaded)
        return row;
    row = completed(row, readRow(idAt(at)));
    return row;
}

PackedRow Recordset::completed(const PackedRow &row, const PackedRow &whole) const
{
    // Read as the record is now, but the columns already held stay as they were: the contact list
    // found this record by them. The row then shows the version read now only where those columns
    // are still what is stored; otherwise it keeps the older version, so that a save of what it
    // shows cannot overwrite the newer names.
    bool unchanged = true;
    for (int c = 0; c < m_columns.size() && unchanged; ++c) {
        if (row.type(c) != PackedRow::NotLoaded)
            unchanged = row.value(c) == whole.value(c) && row.type(c) == whole.type(c);
    }
    PackedRow filled = row.filledFrom(whole);
    if (unchanged) {
        QVector<QVariant> version(versionCell() + 1);
        version[versionCell()] = whole.value(versionCell());
        filled = filled.overwrittenBy(version);
    }
    return filled;
}

void Recordset::ReadAhead(int count)
{
    const auto partial = [this](qsizetype r) {
        for (int c = 0; c < m_columns.size(); ++c) {
            if (m_rows[r].type(c) == PackedRow::NotLoaded)
                return true;
        }
        return false;
    };
    if (m_keyColumn < 0 || Eof() || !partial(m_pos))
        return;
    QVector<qint64> ids;
    const qsizetype end = std::min<qsizetype>(m_rows.size(), m_pos + count);
    for (qsizetype r = m_pos; r < end; ++r) {
        if (partial(r))
            ids << idAt(r);
    }
    // A row another program removed meanwhile is not there: its first read fails as it would have.
    const QHash<qint64, PackedRow> whole = m_engine->readRows(m_table, m_columns, m_keyColumn, ids);
    for (qsizetype r = m_pos; r < end; ++r) {
        if (const auto found = whole.constFind(idAt(r)); found != whole.cend() && partial(r))
            m_rows[r] = completed(m_rows[r], *found);
    }
}

void Recordset::AddNew()
{
    m_pending.fill(QVariant());
    m_mode = Mode::Adding;
}

void Recordset::Edit()
{
    Edit(Version());
}

void Recordset::Edit(const QVariant &since)
{
    if (Eof())
        throw noCurrentRecord();
    m_pending.fill(QVariant());
    m_editSince = since;
    m_mode = Mode::Editing;
}

void Recordset::Collect(const QString &name, const QString &text)
{
    if (m_mode == Mode::None)
        throw notEditing();
    m_pending[requiredColumn(name)] = text;
}

void Recordset::Update(const std::function<void()> &alsoStore)
{
    if (m_mode == Mode::None)
        throw notEditing();
    if (m_keyColumn < 0)
        throw notWritable();
    if (m_mode == Mode::Editing && Eof())
        throw noCurrentRecord();

    m_leftOut.clear();
    QVector<int> columns;
    for (int c = 0; c < m_columns.size(); ++c) {
        if (m_pending[c].isValid())
            columns << c;
    }

    if (m_mode == Mode::Editing && columns.isEmpty()) {
        m_mode = Mode::None;
        return;
    }
    QVariant id = m_mode == Mode::Adding ? QVariant() : currentId();
    try {
        // With more to store, the row is written column by column in a transaction of its own.
        id = alsoStore ? writeColumnByColumn(columns, id, alsoStore) : writeRow(columns, id);
    } catch (const Failure &failure) {
        // A value the table refuses costs only its own column, as when it is set alone.
        if (alsoStore || !m_engine->refusesValue(failure))
            throw;
        id = writeColumnByColumn(columns, id, {});
    }

    // Stored from here on: nothing below may report the write as failed.
    if (m_mode == Mode::Adding) {
        insertRow(m_rows.size(), storedRow(id, nullptr));
        m_addedId = id;
    } else {
        PackedRow stored = storedRow(id, &m_rows[m_pos]);
        const bool moves = m_pos < m_orderedEnd && m_order.kind == RowOrder::Dictionary
                           && !sameCell(stored, m_rows[m_pos], m_order.column);
        if (moves) {
            // A new name takes its place among the ordered rows, and the position goes with it.
            removeRow(m_pos);
            m_pos = placeFor(stored);
            insertRow(m_pos, std::move(stored));
            ++m_orderedEnd;
        } else {
            m_rows[m_pos] = std::move(stored);
        }
    }
    m_mode = Mode::None;
    m_pending.fill(QVariant());
}

QString Recordset::versionCondition(const QVariant &version, QVariantList &values) const
{
    if (version.isNull())
        return {};
    QStringList names;
    for (const QString &column : m_columns)
        names << m_engine->quoted(column);
    values << version;
    return QStringLiteral(" AND %1 = ?").arg(m_engine->versionExpression(names));
}

Failure Recordset::whyUntouched(const QVariant &id) const
{
    QSqlQuery exists = m_engine->run(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?")
                                         .arg(m_engine->quoted(m_table), m_engine->quoted(m_columns[m_keyColumn])),
                                     {id});
    if (!exists.next())
        return recordVanished();
    return changedElsewhere();
}

QVariant Recordset::writeRow(const QVector<int> &columns, const QVariant &id) const
{
    QStringList names;
    QVariantList values;
    for (int c : columns) {
        names << m_engine->quoted(m_columns[c]);
        values << m_pending[c];
    }
    if (m_mode == Mode::Adding)
        return m_engine->insert(m_table, m_columns[m_keyColumn], names, values);
    QStringList assignments;
    for (const QString &name : std::as_const(names))
        assignments << name + QLatin1String(" = ?");
    values << id;
    const QString key = m_engine->quoted(m_columns[m_keyColumn]);
    const QString version = versionCondition(m_editSince, values);
    const QSqlQuery query = m_engine->run(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?%4")
                                              .arg(m_engine->quoted(m_table), assignments.join(QLatin1String(", ")), key, version),
                                          values);
    if (query.numRowsAffected() == 0)
        throw whyUntouched(id);
    return id;
}

QVariant Recordset::writeColumnByColumn(const QVector<int> &columns, QVariant id, const std::function<void()> &alsoStore)
{
    // One transaction: the record is stored with every value the table takes, or not at all. Each
    // column has a savepoint of its own, since a refused statement spoils the server's transaction.
    // Each of these is bounded as every statement is (StoreEngine::StatementScope).
    QSqlDatabase connection = m_engine->connection();
    {
        const StoreEngine::StatementScope statement(*m_engine);
        if (!connection.transaction())
            throw m_engine->failure(connection.lastError());
    }
    const QString table = m_engine->quoted(m_table), key = m_engine->quoted(m_columns[m_keyColumn]);
    try {
        if (m_mode == Mode::Adding) {
            id = m_engine->insert(m_table, m_columns[m_keyColumn], {}, {});
        } else {
            // The version is compared once, before any column changes it; the row stays locked
            // against other writers until the commit.
            QVariantList values{id};
            const QString version = versionCondition(m_editSince, values);
            if (m_engine->run(QStringLiteral("UPDATE %1 SET %2 = %2 WHERE %2 = ?%3").arg(table, key, version), values)
                    .numRowsAffected()
                == 0)
                throw whyUntouched(id);
        }
        for (int c : columns) {
            m_engine->execute(QStringLiteral("SAVEPOINT record_column"));
            try {
                m_engine->run(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?").arg(table, m_engine->quoted(m_columns[c]), key),
                              {m_pending[c], id});
                m_engine->execute(QStringLiteral("RELEASE SAVEPOINT record_column"));
            } catch (const Failure &failure) {
                if (!m_engine->refusesValue(failure))
                    throw;
                m_engine->execute(QStringLiteral("ROLLBACK TO SAVEPOINT record_column"));
                m_engine->execute(QStringLiteral("RELEASE SAVEPOINT record_column"));
                m_pending[c] = QVariant();   // not written: the record keeps what it had
                m_leftOut.append({m_columns[c], failure});
            }
        }
        if (alsoStore)
            alsoStore();
        const StoreEngine::StatementScope statement(*m_engine);
        if (!connection.commit())
            throw m_engine->failure(connection.lastError());
    } catch (...) {
        m_leftOut.clear();   // nothing was stored
        try {
            const StoreEngine::StatementScope statement(*m_engine);
            connection.rollback();
        } catch (const Failure &) {
            // The failure of the write is the one to report.
        }
        throw;
    }
    return id;
}

PackedRow Recordset::Delete()
{
    if (Eof())
        throw noCurrentRecord();
    if (m_keyColumn < 0)
        throw notWritable();
    const QVariant id = currentId();
    // The user chose the record by what the set shows of it: the row is removed only while it still
    // is that, and the version read now makes sure it stays so until the delete.
    const PackedRow now = readRow(id);
    if (!showsTheSame(m_rows[m_pos], now))
        throw changedElsewhere();
    QVariantList values{id};
    const QString version = versionCondition(now.value(versionCell()), values);
    const QSqlQuery query = m_engine->run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?%3")
                                              .arg(m_engine->quoted(m_table), m_engine->quoted(m_columns[m_keyColumn]), version),
                                          values);
    if (query.numRowsAffected() == 0)
        throw whyUntouched(id);
    // The position now points at the record that followed the deleted one.
    removeRow(m_pos);
    m_mode = Mode::None;
    return now;
}

QVector<PackedRow> Recordset::Store(const QVector<RowWrite> &writes, QVector<RowChange> &steps,
                                    const std::function<void()> &alsoStore)
{
    if (m_keyColumn < 0)
        throw notWritable();
    m_mode = Mode::None;
    const QString table = m_engine->quoted(m_table), key = m_engine->quoted(m_columns[m_keyColumn]);
    QVector<PackedRow> before;
    QSqlDatabase connection = m_engine->connection();
    if (!connection.transaction())
        throw m_engine->failure(connection.lastError());
    try {
        for (const RowWrite &write : writes) {
            QStringList names;
            QVariantList values;
            for (int c = 0; c < m_columns.size() && c < write.values.size(); ++c) {
                if (write.values[c].isValid()) {
                    names << m_engine->quoted(m_columns[c]);
                    values << write.values[c];
                }
            }
            if (write.kind == RowWrite::Insert) {
                m_engine->insert(m_table, m_columns[m_keyColumn], names, values);
                before << PackedRow();
                continue;
            }
            // Read in the transaction: the version compared below keeps it as it was read.
            const PackedRow now = readRow(write.id);
            const QVariant since = write.since.isNull() ? now.value(versionCell()) : write.since;
            QString sql;
            if (write.kind == RowWrite::Remove) {
                values.clear();
                sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, key);
            } else {
                QStringList assignments;
                for (const QString &name : std::as_const(names))
                    assignments << name + QLatin1String(" = ?");
                if (assignments.isEmpty())
                    assignments << key + QLatin1String(" = ") + key;
                sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(table, assignments.join(QLatin1String(", ")), key);
            }
            values << write.id;
            sql += versionCondition(since, values);
            if (m_engine->run(sql, values).numRowsAffected() == 0)
                throw whyUntouched(write.id);
            before << now;
        }
        if (alsoStore)
            alsoStore();
        if (!connection.commit())
            throw m_engine->failure(connection.lastError());
    } catch (...) {
        connection.rollback();
        throw;
    }

    // Stored from here on: a row that cannot be read back now is read at the next refresh.
    QVector<qint64> ids;
    for (const RowWrite &write : writes)
        ids << write.id;
    try {
        steps = apply(ids, m_engine->readRows(m_table, m_columns, m_keyColumn, ids));
    } catch (const Failure &) {
        m_unread << ids;
    }
    return before;
}

bool Recordset::showsTheSame(const PackedRow &held, const PackedRow &now) const
{
    if (!m_shownBy.isEmpty()) {
        return std::all_of(m_shownBy.cbegin(), m_shownBy.cend(), [&](int column) {
            return held.type(column) == PackedRow::NotLoaded || sameCell(held, now, column);
        });
    }
    for (int c = 0; c < m_columns.size(); ++c) {
        if (held.type(c) != PackedRow::NotLoaded && !sameCell(held, now, c))
            return false;
    }
    return true;
}

void Recordset::removeRow(qsizetype row)
{
    m_rows.removeAt(row);
    m_ids.removeAt(row);
    if (row < m_orderedEnd)
        --m_orderedEnd;
}

void Recordset::insertRow(qsizetype at, PackedRow row)
{
    m_ids.insert(at, row.value(m_keyColumn).toLongLong());
    m_rows.insert(at, std::move(row));
}

// Rows move as bytes, as QVector itself moves them (PackedRow is relocatable): a run of rows that
// stay costs one memmove, not a move per row.
namespace {

template <typename T>
void slide(T *to, T *from, qsizetype count)
{
    if (count > 0)
        std::memmove(static_cast<void *>(to), static_cast<const void *>(from), std::size_t(count) * sizeof(T));
}

} // namespace

void Recordset::removeRows(const QVector<qsizetype> &descending)
{
    if (descending.isEmpty())
        return;
    PackedRow *const rows = m_rows.data();
    qint64 *const ids = m_ids.data();
    // The rows leaving are let go first; each run of rows above one slides down over the gaps below
    // it, and the places left at the end, which hold the bytes of rows moved away, become empty rows.
    for (const qsizetype row : descending)
        rows[row] = PackedRow();
    const qsizetype size = m_rows.size();
    qsizetype to = descending.last();
    for (auto gap = descending.crbegin(); gap != descending.crend(); ++gap) {
        const qsizetype from = *gap + 1;
        const qsizetype end = gap + 1 != descending.crend() ? *(gap + 1) : size;
        slide(rows + to, rows + from, end - from);
        slide(ids + to, ids + from, end - from);
        to += end - from;
    }
    for (qsizetype row = to; row < size; ++row)
        std::construct_at(rows + row);
    const auto belowOrderedEnd = std::count_if(descending.cbegin(), descending.cend(),
                                               [this](qsizetype row) { return row < m_orderedEnd; });
    m_orderedEnd -= belowOrderedEnd;
    m_rows.resize(to);
    m_ids.resize(to);
}

void Recordset::insertRows(const std::vector<Arrival> &ascending)
{
    // From the end down, the rows at or after each arrival's place slide up by the arrivals still
    // to come below them, and the arrival takes its place, which holds the bytes of a row moved away.
    const auto count = qsizetype(ascending.size());
    qsizetype from = m_rows.size();
    m_rows.resize(from + count);
    m_ids.resize(from + count);
    PackedRow *const rows = m_rows.data();
    qint64 *const ids = m_ids.data();
    for (qsizetype a = count; a-- > 0;) {
        const Arrival &arrival = ascending[std::size_t(a)];
        slide(rows + arrival.place + a + 1, rows + arrival.place, from - arrival.place);
        slide(ids + arrival.place + a + 1, ids + arrival.place, from - arrival.place);
        from = arrival.place;
        std::construct_at(rows + arrival.place + a, *arrival.row);
        ids[arrival.place + a] = arrival.row->value(m_keyColumn).toLongLong();
    }
    m_orderedEnd += count;
}

std::optional<QVector<RowChange>> Recordset::Refresh()
{
    if (m_keyColumn < 0)
        return QVector<RowChange>();
    // The rows move: an AddNew or Edit not stored by now ends, as when the position moves.
    m_mode = Mode::None;
    const std::optional<QVector<qint64>> changed = m_engine->changedRows();
    QVector<qint64> ids = m_unread;
    if (changed) {
        QSet<qint64> known(ids.cbegin(), ids.cend());
        for (const qint64 id : *changed) {
            if (!known.contains(id)) {
                known.insert(id);
                ids << id;
            }
        }
    }
    // Each row that moves costs a pass over the rows, here and in the list: past a few hundred,
    // reading the whole table again is quicker.
    if (!changed || ids.size() > std::max<qsizetype>(256, m_rows.size() / 100)) {
        m_unread.clear();
        return std::nullopt;
    }
    if (ids.isEmpty())
        return QVector<RowChange>();
    // Kept until read: a read that fails now must not lose what others changed.
    m_unread = ids;
    const QHash<qint64, PackedRow> fresh = m_engine->readRows(m_table, m_columns, m_keyColumn, ids);
    m_unread.clear();
    m_pos = m_rows.size();
    return apply(ids, fresh);
}

QVector<RowChange> Recordset::Reread()
{
    if (Eof())
        throw noCurrentRecord();
    if (m_keyColumn < 0)
        throw notWritable();
    const qint64 id = idAt(m_pos);
    const QVector<RowChange> steps = apply({id}, m_engine->readRows(m_table, m_columns, m_keyColumn, {id}));
    MoveToId(id);
    return steps;
}

bool Recordset::MoveToId(qint64 id)
{
    m_pos = m_ids.indexOf(id);   // no keys where the table has none
    if (m_pos >= 0)
        return true;
    m_pos = m_rows.size();
    return false;
}

qint64 Recordset::idAt(qsizetype row) const
{
    return m_ids[row];
}

QVector<RowChange> Recordset::apply(const QVector<qint64> &ids, const QHash<qint64, PackedRow> &fresh)
{
    // Where the set holds each of them now: one pass over the keys, where a bit per value of a
    // key's low bits turns nearly every other key away before the hash is asked.
    QHash<qint64, qsizetype> held;
    held.reserve(ids.size());
    constexpr std::size_t LowBits = 1 << 14;
    std::bitset<LowBits> lowBits;
    for (const qint64 id : ids) {
        held.insert(id, -1);
        lowBits.set(std::size_t(id) % LowBits);
    }
    for (qsizetype r = 0, found = 0; r < m_ids.size() && found < held.size(); ++r) {
        if (!lowBits.test(std::size_t(m_ids[r]) % LowBits))
            continue;
        const auto entry = held.find(m_ids[r]);
        if (entry != held.end()) {
            *entry = r;
            ++found;
        }
    }

    // A row whose contact key and order stay is changed in place; every other one leaves its place,
    // the last first so the places of the others stay right, and comes back where it belongs.
    QVector<qsizetype> leaving;
    QVector<qint64> arriving;
    for (const qint64 id : ids) {
        const qsizetype row = held.value(id);
        const auto now = fresh.constFind(id);
        if (row >= 0 && now != fresh.cend()) {
            const bool stays = showsTheSame(m_rows[row], *now)
                               && (m_order.kind != RowOrder::Dictionary || row >= m_orderedEnd
                                   || sameCell(m_rows[row], *now, m_order.column));
            if (stays) {
                m_rows[row] = *now;
                continue;
            }
        }
        if (row >= 0)
            leaving << row;
        if (now != fresh.cend())
            arriving << id;
    }
    // The steps are those of one row at a time, the last leaving first so the places of the others
    // stay right, and the arriving ones in the order they end in; the rows themselves move in one
    // pass each way, as a pass per row over a hundred thousand costs more than reading them.
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    QVector<RowChange> steps;
    for (const qsizetype row : std::as_const(leaving))
        steps << stepAt(RowChange::Removed, row);
    removeRows(leaving);

    std::vector<Arrival> arrivals;
    arrivals.reserve(std::size_t(arriving.size()));
    for (const qint64 id : std::as_const(arriving)) {
        const PackedRow &row = *fresh.constFind(id);   // in the hash: operator[] would give a copy
        arrivals.push_back(Arrival{placeFor(row), &row});
    }
    // Rows bound for one place stand there in their order; the order unknown, in the order they came.
    std::stable_sort(arrivals.begin(), arrivals.end(), [this](const Arrival &a, const Arrival &b) {
        return a.place != b.place ? a.place < b.place : m_order.kind != RowOrder::Unknown && comesBefore(*a.row, *b.row);
    });
    insertRows(arrivals);
    for (std::size_t k = 0; k < arrivals.size(); ++k)
        steps << stepAt(RowChange::Inserted, arrivals[k].place + qsizetype(k));
    m_pos = m_rows.size();
    return steps;
}

RowChange Recordset::stepAt(RowChange::Kind kind, qsizetype row)
{
    m_pos = row;
    return RowChange{kind, int(row), idAt(row), m_shownBy.isEmpty() ? QString() : ContactKey(*this)};
}

bool Recordset::comesBefore(const PackedRow &a, const PackedRow &b) const
{
    if (m_order.kind == RowOrder::Dictionary) {
        const int order = compareByDictionary(a, b, m_order.column);
        if (order != 0)
            return m_order.descending ? order > 0 : order < 0;
    }
    return a.value(m_keyColumn).toLongLong() < b.value(m_keyColumn).toLongLong();
}

qsizetype Recordset::placeFor(const PackedRow &row) const
{
    switch (m_order.kind) {
    case RowOrder::Unknown:
        return m_orderedEnd;
    case RowOrder::ByKey:
    case RowOrder::Dictionary:
        break;
    }
    const auto before = [this](const PackedRow &a, const PackedRow &b) { return comesBefore(a, b); };
    return std::upper_bound(m_rows.cbegin(), m_rows.cbegin() + m_orderedEnd, row, before) - m_rows.cbegin();
}

void Recordset::Close()
{
    m_rows.clear();
    m_ids.clear();
    m_pos = 0;
    m_mode = Mode::None;
}

int Recordset::columnIndex(const QString &name) const
{
    const auto exact = m_exact.constFind(name);
    return exact != m_exact.cend() ? *exact : m_index.value(name.toLower(), -1);
}

QVariant Recordset::currentId() const
{
    return m_rows[m_pos].value(m_keyColumn);
}

PackedRow Recordset::storedRow(const QVariant &id, const PackedRow *before) const
{
    // Read back as stored, so the record set shows what the database holds (types included).
    try {
        return readRow(id);
    } catch (const Failure &) {
        // The write has committed but the row cannot be read now (busy, out of memory): hold what
        // was written, over the values the row had before (a column not read yet stays so). The
        // version stays the older one: a later edit then rather fails than overwrites.
    }
    QVector<QVariant> values = m_pending;
    values[m_keyColumn] = id.toLongLong();
    if (before) {
        values << QVariant();
        return before->overwrittenBy(values);
    }
    return PackedRow(values).appended(QVariant());
}

PackedRow Recordset::readRow(const QVariant &id) const
{
    return m_engine->readRow(m_table, m_columns, m_keyColumn, id);
}
