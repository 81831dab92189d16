#include "store/SqliteEngine.h"

#include <future>
#include <optional>
#include <sqlite3.h>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVarLengthArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include "store/ContactFields.h"
#include "store/DictionaryOrder.h"
#include "store/Recordset.h"
#include "store/Sqlite.h"

namespace {

constexpr char VersionFunction[] = "amoravia_row_version";

// The fingerprint of its arguments, exactly as PackedRow::fingerprint() gives it for the same values.
void rowVersion(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    RowFingerprint print;
    for (int i = 0; i < argc; ++i) {
        sqlite3_value *value = argv[i];
        const int type = sqlite3_value_type(value);
        switch (type) {
        case SQLITE_INTEGER: {
            const qint64 number = sqlite3_value_int64(value);
            print.add(type, &number, 8);
            break;
        }
        case SQLITE_FLOAT: {
            const double number = sqlite3_value_double(value);
            print.add(type, &number, 8);
            break;
        }
        case SQLITE_TEXT: {
            const unsigned char *text = sqlite3_value_text(value);   // before its size: the size is of this form
            print.add(type, text, quint32(sqlite3_value_bytes(value)));
            break;
        }
        case SQLITE_BLOB: {
            const void *blob = sqlite3_value_blob(value);
            print.add(type, blob, quint32(sqlite3_value_bytes(value)));
            break;
        }
        default:
            print.add(type, nullptr, 0);
            break;
        }
    }
    sqlite3_result_int64(context, print.value());
}

// A column that can hold only text, null or blobs (SQLite's TEXT affinity), by its declared type.
bool holdsText(sqlite3_stmt *statement, int column)
{
    const QByteArray declared = QByteArray(sqlite3_column_decltype(statement, column)).toUpper();
    return !declared.contains("INT")
           && (declared.contains("CHAR") || declared.contains("CLOB") || declared.contains("TEXT"));
}

// The table's INTEGER PRIMARY KEY (SQLite's rowid) among the query's columns, -1 when it has none.
int integerKey(sqlite3 *db, const QString &table, const QStringList &columns)
{
    Statement info = prepare(db, QStringLiteral("PRAGMA table_info(%1)").arg(quotedIdentifier(table)));
    QString key;
    int keyParts = 0;
    while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
        if (sqlite3_column_int(info.get(), 5) == 0)
            continue;
        // A key of several columns is no rowid, whatever the type of its first column.
        if (++keyParts == 1
            && QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 2))).compare("INTEGER", Qt::CaseInsensitive) == 0)
            key = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 1)));
    }
    return keyParts == 1 ? columnNamed(columns, key) : -1;
}

// Steps through `sql`, its ?1 bound to `bound` where given: `row` gets each row as of `part`, its
// first column as the key and the next `count` as UTF-8 text.
void scanRows(sqlite3 *db, const QString &sql, std::optional<qint64> bound, int part, const Database::ScannedRow &row,
              int count)
{
    const Statement statement = prepare(db, sql);
    if (!statement)
        throw sqliteFailure(db);
    if (bound)
        sqlite3_bind_int64(statement.get(), 1, *bound);
    QVarLengthArray<QByteArrayView, 8> cells(count);
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        for (int c = 0; c < count; ++c) {
            // One call for the value: each sqlite3_column_ call costs as much again.
            sqlite3_value *const value = sqlite3_column_value(statement.get(), c + 1);
            // The text first: its size is that of the text form only once the text is made.
            const auto *text = sqlite3_value_text(value);
            cells[c] = QByteArrayView(text, sqlite3_value_bytes(value));
        }
        row(part, sqlite3_column_int64(statement.get(), 0), cells.constData());
    }
    if (step != SQLITE_DONE)
        throw sqliteFailure(db);
}

QString quotedList(const QStringList &columns)
{
    QStringList names;
    for (const QString &column : columns)
        names << quotedIdentifier(column);
    return names.join(QLatin1String(", "));
}

} // namespace

void SqliteEngine::open(const QString &path)
{
    m_path = QFileInfo(path).absoluteFilePath();
    std::optional<Failure> failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName());
        // "mode=rw" keeps SQLite from creating a missing file: a missing database is a failure.
        db.setDatabaseName(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)
                           + QStringLiteral("?mode=rw"));
        // A database locked by another program gives an error within a second instead of a frozen window.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=1000"));
        if (!db.open()) {
            failure = sqlFailure(db.lastError());
        } else {
            // SQLite reads the file lazily; ask it for the schema now so a damaged file fails at opening.
            QSqlQuery probe(db);
            if (!probe.exec(QStringLiteral("PRAGMA schema_version")))
                failure = sqlFailure(probe.lastError());
        }
        if (!failure) {
            try {
                checkSqliteLibrary(connectionName());
                sqlite3 *handle = sqliteHandle(connectionName());
                if (sqlite3_create_function_v2(handle, VersionFunction, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                               rowVersion, nullptr, nullptr, nullptr)
                    != SQLITE_OK)
                    failure = sqliteFailure(handle);
            } catch (const Failure &mismatch) {
                failure = mismatch;
            }
        }
    }
    // The connection is let go only once nothing above holds it.
    if (failure) {
        close();
        throw *failure;
    }
}

std::unique_ptr<Recordset> SqliteEngine::openRecordset(const QString &sql)
{
    // The rows are read straight from the driver's own SQLite connection into packed rows: going
    // through QSqlQuery and a QVariant per field costs several times what SQLite itself takes.
    sqlite3 *db = sqliteHandle(connectionName());
    Statement statement = prepare(db, sql);   // the query as given must be valid
    if (!statement)
        throw sqliteFailure(db);

    const int count = sqlite3_column_count(statement.get());
    QStringList columns;
    columns.reserve(count);
    for (int c = 0; c < count; ++c)
        columns << QString::fromUtf8(sqlite3_column_name(statement.get(), c));

    // The table a plain "SELECT ... FROM <table>" reads; writes go back to it.
    static const QRegularExpression from(QStringLiteral("\\bFROM\\s+\"?([A-Za-z_][A-Za-z0-9_]*)\"?"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = from.match(sql);
    const QString table = match.hasMatch() ? match.captured(1) : QString();
    const int keyColumn = table.isEmpty() ? -1 : integerKey(db, table, columns);

    // SQLite orders text by its bytes ("Zander" before "meyer", "Östlund" after both). Ordered by a
    // text column, the rows are read unordered and put in dictionary order here instead.
    const std::optional<TrailingOrder> order = trailingOrder(sql);
    int orderColumn = order ? columnNamed(columns, order->column) : -1;
    const bool descending = order && order->descending;

    // A whole table, keyed by its rowid: at the open only the key, the contact key's columns, the
    // order column and the row's version are read, each other column of a row when it is first
    // asked for. A hundred thousand contacts open in a fraction of the time and memory of reading
    // them whole.
    static const QRegularExpression plain(QStringLiteral("^\\s*SELECT\\s+\\*\\s+FROM\\s+\"?([A-Za-z_][A-Za-z0-9_]*)\"?\\s*;?\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const bool lazy = keyColumn >= 0 && plain.match(order ? order->unordered : sql).captured(1) == table
                      && (!order || orderColumn >= 0);
    // Whether the order column holds text, by its declared type in the query as given.
    const bool textOrder = orderColumn >= 0 && holdsText(statement.get(), orderColumn);
    // Per column and the version, the column read that holds it, or -1 (the columns of the statement
    // that reads them, or of the rows the change watch's first look reads).
    SqliteChangeWatch::Reading reading;
    QVector<int> &source = reading.from;
    bool dictionary = false;
    if (lazy) {
        source.fill(-1, count + 1);
        const auto readColumn = [&](int c) {
            if (c >= 0 && source[c] < 0) {
                source[c] = int(reading.columns.size());
                reading.columns << columns[c];
            }
        };
        readColumn(keyColumn);
        for (const char *name : ContactKeyColumns)
            readColumn(columnNamed(columns, QLatin1String(name)));
        readColumn(orderColumn);
        // No version: it would take every column of every row. A record gets its version when it is
        // read whole, and a delete compares what the list shows.
        const QString narrow = QStringLiteral("SELECT %1 FROM %2").arg(quotedList(reading.columns), quotedIdentifier(table));
        dictionary = textOrder;
        // Unordered, a whole table comes in rowid order; ordered by a column of another type, SQLite orders it.
        const QString ordered = orderColumn < 0 || dictionary
                                    ? QStringLiteral(" ORDER BY %1").arg(quotedIdentifier(columns[keyColumn]))
                                    : QStringLiteral(" ORDER BY %1 %2").arg(quotedIdentifier(columns[orderColumn]),
                                                                            QLatin1String(descending ? "DESC" : "ASC"));
        statement = prepare(db, narrow + ordered);
        if (!statement)
            throw sqliteFailure(db);
    } else if (textOrder) {
        Statement unordered = prepare(db, order->unordered);
        if (unordered && sqlite3_column_count(unordered.get()) == count) {
            dictionary = true;
            statement = std::move(unordered);
        }
    }

    // From here on others' changes to the table are learnt: none committed while the rows are read is
    // missed. Rows in the order the file holds them come from the change watch's first look where it
    // can read them; what this connection wrote and has not committed only it can read.
    std::optional<SqliteChangeWatch::Rows> looked;
    if (lazy) {
        const bool fromPages = (orderColumn < 0 || dictionary) && sqlite3_get_autocommit(db);
        looked = follow(table, {fromPages ? reading.columns : QStringList(), reading.from, columns});
    }
    QVector<PackedRow> rows;
    QVector<qint64> keys;   // read beside the rows, in the order the file holds them
    if (looked) {
        rows = std::move(looked->rows);
        keys = std::move(looked->rowids);
        statement.reset();
    }
    const int keyAt = lazy ? source[keyColumn] : keyColumn;
    int step = SQLITE_DONE;
    while (statement && (step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (keyAt >= 0)
            keys.push_back(sqlite3_column_int64(statement.get(), keyAt));
        if (lazy) {
            rows.push_back(PackedRow(statement.get(), count + 1, source.constData()));
        } else {
            // Read whole: the version is the fingerprint of what was read.
            const PackedRow row(statement.get(), count);
            rows.push_back(row.appended(keyColumn >= 0 ? QVariant(row.fingerprint(count)) : QVariant()));
        }
    }
    if (step != SQLITE_DONE)
        throw sqliteFailure(db);
    statement.reset();
    if (dictionary)
        sortByDictionary(rows, orderColumn, descending, &keys);

    return std::make_unique<Recordset>(shared_from_this(), table, std::move(columns), std::move(rows), keyColumn,
                                       RowOrder::of(dictionary, orderColumn, descending, lazy && orderColumn < 0),
                                       std::move(keys));
}

QString SqliteEngine::quoted(const QString &identifier) const
{
    return quotedIdentifier(identifier);
}

QString SqliteEngine::versionExpression(const QStringList &quotedColumns) const
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(VersionFunction), quotedColumns.join(QLatin1String(", ")));
}

Failure SqliteEngine::failure(const QSqlError &error) const
{
    return sqlFailure(error);
}

bool SqliteEngine::refusesValue(const Failure &failure) const
{
    const int primary = failure.number & 0xff;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG;
}

QVariant SqliteEngine::insert(const QString &table, const QString &, const QStringList &names, const QVariantList &values)
{
    const QString sql = names.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedIdentifier(table))
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(quotedIdentifier(table), names.join(QLatin1String(", ")),
                                       QStringList(names.size(), QStringLiteral("?")).join(QLatin1String(", ")));
    return run(sql, values).lastInsertId();
}

PackedRow SqliteEngine::readRow(const QString &table, const QStringList &columns, int keyColumn, const QVariant &id)
{
    sqlite3 *db = sqliteHandle(connectionName());
    // Told apart by what it reads: making its text anew for every row costs more than the read.
    if (!m_readRow || columns != m_readRowColumns || table != m_readRowTable || keyColumn != m_readRowKey) {
        const QString names = quotedList(columns);
        m_readRow = prepare(db, QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?")
                                    .arg(names, versionExpression(QStringList(names)), quotedIdentifier(table),
                                         quotedIdentifier(columns[keyColumn])));
        m_readRowColumns = columns;
        m_readRowTable = table;
        m_readRowKey = keyColumn;
        if (!m_readRow)
            throw sqliteFailure(db);
    }
    sqlite3_stmt *statement = m_readRow.get();
    sqlite3_bind_int64(statement, 1, id.toLongLong());
    const int step = sqlite3_step(statement);
    // Reset at once: a statement left on its row would hold the database's read lock, and no other
    // program could write.
    std::optional<PackedRow> row;
    if (step == SQLITE_ROW)
        row.emplace(statement, int(columns.size()) + 1);
    const Failure failure = step == SQLITE_DONE
        ? Failure{FailureNumber::RecordVanished, QStringLiteral("The record is no longer in the database")}
        : step != SQLITE_ROW ? sqliteFailure(db) : Failure{};
    sqlite3_reset(statement);
    if (!row)
        throw failure;
    return std::move(*row);
}

void SqliteEngine::scanTable(const QString &table, const QString &key, const QStringList &columns, int parts,
                             const Database::ScannedRow &row)
{
    QStringList quoted{quotedIdentifier(key)};
    for (const QString &column : columns)
        quoted << quotedIdentifier(column);
    const QString select = QStringLiteral("SELECT %1 FROM %2").arg(quoted.join(QLatin1String(", ")), quotedIdentifier(table));
    sqlite3 *db = sqliteHandle(connectionName());
    // The followed table straight from its pages, in two parts on two threads, through the watch's
    // map of the file, keyed by its rowid; what this connection has not committed only it can read.
    if (m_watch && table == m_followedTable && parts > 1 && integerKey(db, table, {key}) == 0 && sqlite3_get_autocommit(db)
        && m_watch->scan(columns, row))
        return;

    // In two halves of the key's range, the upper one on a connection and a thread of its own: a
    // table of a hundred thousand contacts is read in about half the time. Only a rowid halves at
    // no cost, and it is never null.
    std::optional<qint64> middle;
    if (parts > 1 && integerKey(db, table, {key}) == 0) {
        // Each on its own: SQLite finds a lone min() or max() of a rowid at once, both together by a scan.
        const Statement range = prepare(db, QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
                                                .arg(quoted.first(), quotedIdentifier(table)));
        if (!range)
            throw sqliteFailure(db);
        if (sqlite3_step(range.get()) == SQLITE_ROW && sqlite3_column_type(range.get(), 0) == SQLITE_INTEGER) {
            const qint64 lowest = sqlite3_column_int64(range.get(), 0), highest = sqlite3_column_int64(range.get(), 1);
            if (highest > lowest)   // halved without overflow, however far apart
                middle = lowest + qint64((quint64(highest) - quint64(lowest)) / 2) + 1;
        }
    }
    if (!middle) {
        scanRows(db, select, std::nullopt, 0, row, int(columns.size()));
        return;
    }
    auto upper = std::async(std::launch::async, [&, path = m_path] {
        const Connection own = openReadOnly(path);
        scanRows(own.get(), select + QStringLiteral(" WHERE %1 >= ?1").arg(quoted.first()), middle, 1, row,
                 int(columns.size()));
    });
    try {
        scanRows(db, select + QStringLiteral(" WHERE %1 < ?1").arg(quoted.first()), middle, 0, row, int(columns.size()));
    } catch (...) {
        upper.wait();   // it calls `row` until it ends
        throw;
    }
    upper.get();
}

QHash<qint64, PackedRow> SqliteEngine::readRows(const QString &table, const QStringList &columns, int keyColumn,
                                                const QVector<qint64> &ids)
{
    // The rows the latest look read from the pages it found changed, taken once, right after it:
    // a row this connection writes later would be newer than what the look saw.
    const QHash<qint64, PackedRow> looked = std::exchange(m_lookedRows, {});
    QHash<qint64, PackedRow> rows;
    QVector<qint64> unread;
    for (const qint64 id : ids) {
        const auto row = looked.constFind(id);
        if (row != looked.cend() && table == m_followedTable && columns == m_followedColumns)
            rows.insert(id, *row);
        else
            unread << id;
    }
    if (unread.isEmpty())
        return rows;

    // In one read transaction: each row read on its own would take and give back the file's lock
    // and look whether the file changed, which costs more than the read. Others wait for their
    // writes only while these few rows are read.
    sqlite3 *db = sqliteHandle(connectionName());
    const bool own = unread.size() > 1 && sqlite3_get_autocommit(db) && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    struct End
    {
        sqlite3 *db;
        bool own;
        ~End()
        {
            if (own)
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    } end{db, own};
    rows.insert(StoreEngine::readRows(table, columns, keyColumn, unread));
    return rows;
}

void SqliteEngine::onContactsChanged(std::function<void()> changed)
{
    // Another program's commit shows in SQLite's data version, which costs next to nothing to ask.
    m_poll = std::make_unique<QTimer>();
    m_poll->setInterval(250);
    QObject::connect(m_poll.get(), &QTimer::timeout, [this, changed = std::move(changed)] {
        try {
            if (m_followedVersion >= 0 && dataVersion() != m_followedVersion)
                changed();
        } catch (const Failure &) {
            // Asked again at the next tick.
        }
    });
    m_poll->start();
}

void SqliteEngine::followChanges(const QString &table)
{
    follow(table, {});
}

std::optional<SqliteChangeWatch::Rows> SqliteEngine::follow(const QString &table, const SqliteChangeWatch::Reading &reading)
{
    m_followedVersion = dataVersion();
    m_followedTable = table;
    m_followedColumns = reading.whole;
    m_watch.reset();
    try {
        m_watch = std::make_unique<SqliteChangeWatch>(m_path, table, reading);
    } catch (const Failure &) {
        return std::nullopt;   // every change then reads the table again
    }
    return m_watch->takeFirstRows();
}

std::optional<QVector<qint64>> SqliteEngine::changedRows()
{
    if (m_followedVersion < 0)
        return QVector<qint64>();
    const qint64 version = dataVersion();
    if (version == m_followedVersion)
        return QVector<qint64>();
    std::optional<QVector<qint64>> changed = m_watch ? m_watch->changedRowids() : std::nullopt;
    m_lookedRows = m_watch ? m_watch->takeLookedRows() : QHash<qint64, PackedRow>();
    m_followedVersion = version;
    return changed;
}

qint64 SqliteEngine::dataVersion()
{
    QSqlQuery query = run(QStringLiteral("PRAGMA data_version"), {});
    if (!query.next())
        throw failure(query.lastError());
    return query.value(0).toLongLong();
}

void SqliteEngine::close()
{
    m_poll.reset();
    m_watch.reset();
    m_followedVersion = -1;
    m_followedTable.clear();
    m_followedColumns.clear();
    m_lookedRows.clear();
    // Finalized before the connection closes, which it would otherwise keep open.
    m_readRow.reset();
    m_readRowColumns.clear();
    m_readRowTable.clear();
    StoreEngine::close();
}
