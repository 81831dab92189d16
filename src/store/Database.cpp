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

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;

// Null when SQLite refuses the statement; its error stays on the connection.
Statement prepare(sqlite3 *db, const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const int status = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, nullptr);
    Statement prepared(statement, sqlite3_finalize);
    if (status != SQLITE_OK)
        prepared.reset();
    return prepared;
}

// A column that can hold only text, null or blobs (SQLite's TEXT affinity), by its declared type.
bool holdsText(sqlite3_stmt *statement, int column)
{
    const QByteArray declared = QByteArray(sqlite3_column_decltype(statement, column)).toUpper();
    return !declared.contains("INT")
           && (declared.contains("CHAR") || declared.contains("CLOB") || declared.contains("TEXT"));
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

    // SQLite orders text by its bytes ("Zander" before "meyer", "Östlund" after both). Ordered by a
    // text column, the rows are read unordered and put in dictionary order here instead.
    int orderColumn = -1;
    bool descending = false;
    if (const std::optional<TrailingOrder> order = trailingOrder(sql)) {
        Statement unordered = prepare(db, order->unordered);
        for (int c = 0; unordered && c < sqlite3_column_count(unordered.get()); ++c) {
            if (QString::fromUtf8(sqlite3_column_name(unordered.get(), c)).compare(order->column, Qt::CaseInsensitive) == 0) {
                if (holdsText(unordered.get(), c)) {
                    orderColumn = c;
                    descending = order->descending;
                    statement = std::move(unordered);
                }
                break;
            }
        }
    }

    const int count = sqlite3_column_count(statement.get());
    QStringList columns;
    columns.reserve(count);
    for (int c = 0; c < count; ++c)
        columns << QString::fromUtf8(sqlite3_column_name(statement.get(), c));

    QVector<PackedRow> rows;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
        rows.push_back(PackedRow(statement.get(), count));
    if (step != SQLITE_DONE)
        throw sqliteFailure(db);
    statement.reset();
    if (orderColumn >= 0)
        sortByDictionary(rows, orderColumn, descending);

    // The table a plain "SELECT ... FROM <table>" reads; writes go back to it.
    static const QRegularExpression from(QStringLiteral("\\bFROM\\s+\"?([A-Za-z_][A-Za-z0-9_]*)\"?"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = from.match(sql);
    return std::make_unique<Recordset>(m_connection, match.hasMatch() ? match.captured(1) : QString(),
                                       std::move(columns), std::move(rows));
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
