#include "store/Database.h"

#include <atomic>
#include <optional>
#include <sqlite3.h>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include "store/ContactFields.h"
#include "store/DictionaryOrder.h"
#include "store/Failure.h"
#include "store/PackedRow.h"
#include "store/Recordset.h"
#include "store/Sqlite.h"

Database::Database()
{
    static std::atomic<int> serial{0};
    m_connection = QStringLiteral("amoravia-%1").arg(++serial);
}

Database::~Database()
{
    Close();
}

void Database::OpenDatabase(const QString &path)
{
    Close();
    std::optional<Failure> failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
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
                checkSqliteLibrary(m_connection);
            } catch (const Failure &mismatch) {
                failure = mismatch;
            }
        }
    }
    // The connection is let go only once nothing above holds it.
    if (failure) {
        Close();
        throw *failure;
    }
}

namespace {

int columnNamed(const QStringList &columns, const QString &name)
{
    for (int c = 0; c < columns.size(); ++c) {
        if (!name.isEmpty() && columns[c].compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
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

} // namespace

std::unique_ptr<Recordset> Database::OpenRecordset(const QString &sql)
{
    if (!isOpen())
        throw Failure{FailureNumber::DatabaseClosed, QStringLiteral("The database is not open")};
    // The rows are read straight from the driver's own SQLite connection into packed rows: going
    // through QSqlQuery and a QVariant per field costs several times what SQLite itself takes.
    sqlite3 *db = sqliteHandle(m_connection);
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

    // A whole table, keyed by its rowid: at the open only the key, the contact key's columns and the
    // order column are read, each other column of a row when it is first asked for. A hundred
    // thousand contacts open in a fraction of the time and memory of reading them whole.
    static const QRegularExpression plain(QStringLiteral("^\\s*SELECT\\s+\\*\\s+FROM\\s+\"?([A-Za-z_][A-Za-z0-9_]*)\"?\\s*;?\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const bool lazy = keyColumn >= 0 && plain.match(order ? order->unordered : sql).captured(1) == table
                      && (!order || orderColumn >= 0);
    // Whether the order column holds text, by its declared type in the query as given.
    const bool textOrder = orderColumn >= 0 && holdsText(statement.get(), orderColumn);
    QVector<int> source;   // per column, the column of the statement read that holds it, or -1
    bool dictionary = false;
    if (lazy) {
        source.fill(-1, count);
        QStringList read;
        const auto readColumn = [&](int c) {
            if (c >= 0 && source[c] < 0) {
                source[c] = int(read.size());
                read << quotedIdentifier(columns[c]);
            }
        };
        readColumn(keyColumn);
        for (const char *name : ContactKeyColumns)
            readColumn(columnNamed(columns, QLatin1String(name)));
        readColumn(orderColumn);
        const QString narrow = QStringLiteral("SELECT %1 FROM %2").arg(read.join(QLatin1String(", ")), quotedIdentifier(table));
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

    QVector<PackedRow> rows;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
        rows.push_back(PackedRow(statement.get(), count, lazy ? source.constData() : nullptr));
    if (step != SQLITE_DONE)
        throw sqliteFailure(db);
    statement.reset();
    if (dictionary)
        sortByDictionary(rows, orderColumn, descending);

    return std::make_unique<Recordset>(m_connection, table, std::move(columns), std::move(rows), keyColumn);
}

void Database::Close()
{
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool Database::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}
