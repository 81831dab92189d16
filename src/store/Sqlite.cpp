#include "store/Sqlite.h"

#include <sqlite3.h>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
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

Failure sqlFailure(const QSqlError &error)
{
    bool ok = false;
    const int number = error.nativeErrorCode().toInt(&ok);
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return Failure{ok ? number : 1, text};
}
