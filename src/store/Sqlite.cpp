#include "store/Sqlite.h"

#include <cstring>
#include <sqlite3.h>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

Failure notSqlite(const QString &why)
{
    return Failure{FailureNumber::NotSqlite, QStringLiteral("The SQLite driver cannot be used here: %1").arg(why)};
}

} // namespace

sqlite3 *sqliteHandle(const QString &connection)
{
    const QVariant handle = QSqlDatabase::database(connection, false).driver()->handle();
    // Only a handle of this type holds a sqlite3 pointer; any other would be read as one blindly.
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        throw notSqlite(QStringLiteral("the driver gives no SQLite connection"));
    sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData());
    if (!db)
        throw notSqlite(QStringLiteral("the driver's SQLite connection is closed"));
    return db;
}

void checkSqliteLibrary(const QString &connection)
{
    // Qt's driver and this program must drive one and the same SQLite: a connection opened by one
    // copy of the library and used through another shares no locks, memory or settings with it.
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(QStringLiteral("SELECT sqlite_source_id()")) || !query.next())
        throw sqlFailure(query.lastError());
    const QString driverSource = query.value(0).toString();
    query.finish();
    const QString ownSource = QString::fromLatin1(sqlite3_sourceid());
    if (driverSource != ownSource)
        throw notSqlite(QStringLiteral("Qt's driver runs SQLite %1, this program SQLite %2").arg(driverSource, ownSource));

    // Same version; the same copy only if the file system layer the connection was opened with is
    // the one this copy has under that name.
    sqlite3 *db = sqliteHandle(connection);
    sqlite3_initialize();
    sqlite3_vfs *vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs
        || sqlite3_vfs_find(vfs->zName) != vfs)
        throw notSqlite(QStringLiteral("Qt's driver has a copy of SQLite %1 of its own").arg(ownSource));
}

Connection openReadOnly(const QString &path)
{
    sqlite3 *db = nullptr;
    const int status = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(db, sqlite3_close);
    if (status != SQLITE_OK)
        throw db ? sqliteFailure(db) : Failure{status, QString::fromUtf8(sqlite3_errstr(status))};
    // A writer holds its lock for a moment only; a reader waits that long rather than give up.
    sqlite3_busy_timeout(db, 1000);
    return connection;
}

Failure sqliteFailure(sqlite3 *db)
{
    return Failure{sqlite3_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
}

Failure sqlFailure(const QSqlError &error)
{
    bool ok = false;
    const int number = error.nativeErrorCode().toInt(&ok);
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return Failure{ok ? number : 1, text};
}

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

int columnNamed(const QStringList &columns, const QString &name)
{
    for (int c = 0; c < columns.size(); ++c) {
        if (!name.isEmpty() && columns[c].compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

QString quotedIdentifier(const QString &identifier)
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}
