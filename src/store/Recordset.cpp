#include "store/Recordset.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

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

} // namespace

Recordset::Recordset(std::shared_ptr<StoreEngine> engine, QString table, QStringList columns, QVector<PackedRow> rows,
                     int keyColumn)
    : m_engine(std::move(engine))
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

QVariant Recordset::Version() const
{
    return Eof() ? QVariant() : m_rows[m_pos].value(versionCell());
}

const PackedRow &Recordset::currentRowWith(int column) const
{
    PackedRow &row = m_rows[m_pos];
    if (row.type(column) != PackedRow::NotLoaded)
        return row;
    // Read as the record is now, but the columns already held stay as they were: the contact list
    // found this record by them. The row then shows the version read now only where those columns
    // are still what is stored; otherwise it keeps the older version, so that a save of what it
    // shows cannot overwrite the newer names.
    const PackedRow whole = readRow(currentId());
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
    row = std::move(filled);
    return row;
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
    QVariant id = m_mode == Mode::Adding ? QVariant() : currentId();
    try {
        id = writeRow(columns, id);
    } catch (const Failure &failure) {
        // A value the table refuses costs only its own column, as when it is set alone.
        if (!m_engine->refusesValue(failure))
            throw;
        id = writeColumnByColumn(columns, id);
    }

    // Stored from here on: nothing below may report the write as failed.
    if (m_mode == Mode::Adding) {
        m_rows.push_back(storedRow(id, nullptr));
        m_addedId = id;
    } else {
        m_rows[m_pos] = storedRow(id, &m_rows[m_pos]);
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
    return Failure{FailureNumber::ChangedElsewhere,
                   QStringLiteral("The contact was changed elsewhere since it was opened here; nothing was stored. "
                                  "Open it again to see the changes.")};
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

QVariant Recordset::writeColumnByColumn(const QVector<int> &columns, QVariant id)
{
    // One transaction: the record is stored with every value the table takes, or not at all. Each
    // column has a savepoint of its own, since a refused statement spoils the server's transaction.
    QSqlDatabase connection = m_engine->connection();
    if (!connection.transaction())
        throw m_engine->failure(connection.lastError());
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
            }
        }
        if (!connection.commit())
            throw m_engine->failure(connection.lastError());
    } catch (...) {
        connection.rollback();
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
    const QVariant id = currentId();
    QVariantList values{id};
    const QString version = versionCondition(Version(), values);
    const QSqlQuery query = m_engine->run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?%3")
                                              .arg(m_engine->quoted(m_table), m_engine->quoted(m_columns[m_keyColumn]), version),
                                          values);
    if (query.numRowsAffected() == 0)
        throw whyUntouched(id);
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
