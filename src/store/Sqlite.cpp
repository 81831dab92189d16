#include "store/Sqlite.h"

#include <sqlite3.h>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

sqlite3 *sqliteHandle(const QString &connection)
{
    const QVariant handle = QSqlDatabase::database(connection, false).driver()->handle();
    return *static_cast<sqlite3 *const *>(handle.constData());
}

Failure sqliteFailure(sqlite3 *db)
{
    return Failure{sqlite3_errcode(db), QString::fromUtf8(sqlite3_errmsg(db))};
}
