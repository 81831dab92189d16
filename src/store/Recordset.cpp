#include "store/Recordset.h"

#include <memory>
#include <sqlite3.h>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "store/Failure.h"
#include "store/Sqlite.h"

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

// Runs one statement with its values bound; Failure with SQLite's number and message.
QSqlQuery run(QSqlDatabase &connection, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(connection);
    if (!query.prepare(sql))
        throw sqlFailure(query.lastError());
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw sqlFailure(query.lastError());
    return query;
}

// A constraint, a type or a size the column does not take: the value is refused, not the record.
bool refusesValue(const Failure &failure)
{
    const int primary = failure.number & 0xff;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG;
}

Failure recordVanished()
{
    return Failure{FailureNumber::RecordVanished, QStringLiteral("The record is no longer in the database")};
}

} // namespace

Recordset::Recordset(QString connection, QString table, QStringList columns, QVector<PackedRow> rows, int keyColumn)
    : m_connection(std::move(connection))
    , m_table(std::move(table))
    , m_columns(std::move(columns))
    , m_keyColumn(keyColumn)
    , m_rows(std::move(rows))
    , m_pending(m_columns.size())
{
    for (int c = 0; c < m_columns.size(); ++c) {
        m_exact.insert(m_columns[c], c);
        m_index.insert(m_columns[c].toLower(), c);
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

int Recordset::currentColumn(const QString &name) const
{
    const int column = requiredColumn(name);
    if (Eof())
        throw noCurrentRecord();
    return column;
}

QVariant Recordset::Fields(const QString &name) const
{
    // The column (and with it the current record) is checked before the row is touched.
    const int column = currentColumn(name);
    return currentRowWith(column).value(column);
}

void Recordset::AppendText(QString &out, const QString &name) const
{
    const int column = currentColumn(name);
    currentRowWith(column).appendText(out, column);
}

const PackedRow &Recordset::currentRowWith(int column) const
{
    PackedRow &row = m_rows[m_pos];
    // Read as the record is now, but the columns already held stay as they were: the contact list
    // found this record by them.
    if (row.type(column) == PackedRow::NotLoaded)
        row = row.filledFrom(readRow(sqliteHandle(m_connection), currentId()));
    return row;
}

void Recordset::AddNew()
{
    m_pending.fill(QVariant());
    m_mode = Mode::Adding;
}

void Recordset::Edit()
{
    if (Eof())
        throw noCurrentRecord();
    m_pending.fill(QVariant());
    m_mode = Mode::Editing;
}

void Recordset::Collect(const QString &name, const QString &text)
{
    if (m_mode == Mode::None)
        throw notEditing();
    m_pending[requiredColumn(name)] = text;
}

void Recordset::Update()
{
    if (m_mode == Mode::None)
        throw notEditing();
    if (m_keyColumn < 0)
        throw notWritable();
    if (m_mode == Mode::Editing && Eof())
        throw noCurrentRecord();

    QVector<int> columns;
    for (int c = 0; c < m_columns.size(); ++c) {
        if (m_pending[c].isValid())
            columns << c;
    }

    if (m_mode == Mode::Editing && columns.isEmpty()) {
        m_mode = Mode::None;
        return;
    }
    // Taken before writing, so that nothing after the write can fail for want of it.
    sqlite3 *db = sqliteHandle(m_connection);
    QSqlDatabase connection = QSqlDatabase::database(m_connection, false);
    QVariant id = m_mode == Mode::Adding ? QVariant() : currentId();
    try {
        id = writeRow(connection, columns, id);
    } catch (const Failure &failure) {
        // A value the table refuses costs only its own column, as when it is set alone.
        if (!refusesValue(failure))
            throw;
        id = writeColumnByColumn(connection, columns, id);
    }

    // Stored from here on: nothing below may report the write as failed.
    if (m_mode == Mode::Adding)
        m_rows.push_back(storedRow(db, id, nullptr));
    else
        m_rows[m_pos] = storedRow(db, id, &m_rows[m_pos]);
    m_mode = Mode::None;
    m_pending.fill(QVariant());
}

QVariant Recordset::writeRow(QSqlDatabase &connection, const QVector<int> &columns, const QVariant &id) const
{
    QStringList names;
    QVariantList values;
    for (int c : columns) {
        names << quotedIdentifier(m_columns[c]);
        values << m_pending[c];
    }
    if (m_mode == Mode::Adding) {
        const QString sql = names.isEmpty()
                                ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedIdentifier(m_table))
                                : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(quotedIdentifier(m_table), names.join(QLatin1String(", ")),
                                           QStringList(names.size(), QStringLiteral("?")).join(QLatin1String(", ")));
        return run(connection, sql, values).lastInsertId();
    }
    QStringList assignments;
    for (const QString &name : std::as_const(names))
        assignments << name + QLatin1String(" = ?");
    values << id;
    const QSqlQuery query = run(connection,
                                QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                    .arg(quotedIdentifier(m_table), assignments.join(QLatin1String(", ")),
                                         quotedIdentifier(m_columns[m_keyColumn])),
                                values);
    if (query.numRowsAffected() == 0)
        throw recordVanished();
    return id;
}

QVariant Recordset::writeColumnByColumn(QSqlDatabase &connection, const QVector<int> &columns, QVariant id)
{
    // One transaction: the record is stored with every value the table takes, or not at all.
    run(connection, QStringLiteral("SAVEPOINT record_update"), {});
    try {
        if (m_mode == Mode::Adding)
            id = run(connection, QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedIdentifier(m_table)), {}).lastInsertId();
        for (int c : columns) {
            try {
                const QSqlQuery query = run(connection,
                                            QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                                                .arg(quotedIdentifier(m_table), quotedIdentifier(m_columns[c]), quotedIdentifier(m_columns[m_keyColumn])),
                                            {m_pending[c], id});
                if (query.numRowsAffected() == 0)
                    throw recordVanished();
            } catch (const Failure &failure) {
                if (!refusesValue(failure))
                    throw;
                m_pending[c] = QVariant();   // not written: the record keeps what it had
            }
        }
        run(connection, QStringLiteral("RELEASE record_update"), {});
    } catch (...) {
        QSqlQuery undo(connection);
        undo.exec(QStringLiteral("ROLLBACK TO record_update"));
        undo.exec(QStringLiteral("RELEASE record_update"));
        throw;
    }
    return id;
}

void Recordset::Delete()
{
    if (Eof())
        throw noCurrentRecord();
    if (m_keyColumn < 0)
        throw notWritable();
    QSqlDatabase connection = QSqlDatabase::database(m_connection, false);
    run(connection,
        QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(quotedIdentifier(m_table), quotedIdentifier(m_columns[m_keyColumn])),
        {currentId()});
    // The position now points at the record that followed the deleted one.
    m_rows.removeAt(m_pos);
    m_mode = Mode::None;
}

void Recordset::Close()
{
    m_rows.clear();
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

PackedRow Recordset::storedRow(sqlite3 *db, const QVariant &id, const PackedRow *before) const
{
    // Read back as stored, so the record set shows what the database holds (types included).
    try {
        return readRow(db, id);
    } catch (const Failure &) {
        // The write has committed but the row cannot be read now (busy, out of memory): hold what
        // was written, over the values the row had before (a column not read yet stays so).
    }
    QVector<QVariant> values = m_pending;
    values[m_keyColumn] = id.toLongLong();
    return before ? before->overwrittenBy(values) : PackedRow(values);
}

PackedRow Recordset::readRow(sqlite3 *db, const QVariant &id) const
{
    QStringList names;
    for (const QString &column : m_columns)
        names << quotedIdentifier(column);
    const Statement statement = prepare(db, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                                .arg(names.join(QLatin1String(", ")), quotedIdentifier(m_table),
                                                     quotedIdentifier(m_columns[m_keyColumn])));
    if (!statement)
        throw sqliteFailure(db);
    sqlite3_bind_int64(statement.get(), 1, id.toLongLong());
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE)
        throw recordVanished();
    if (step != SQLITE_ROW)
        throw sqliteFailure(db);
    return PackedRow(statement.get(), int(m_columns.size()));
}
