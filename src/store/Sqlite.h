#pragma once

#include <memory>
#include <QString>
#include <QStringList>

#include "store/Failure.h"

class QSqlError;
struct sqlite3;
struct sqlite3_stmt;

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;
using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;

// The SQLite connection behind a Qt SQL connection of the QSQLITE driver. Failure when the
// driver's handle is not an open SQLite connection.
sqlite3 *sqliteHandle(const QString &connection);
// Failure unless the driver's SQLite is the very library (and version) linked into the program.
void checkSqliteLibrary(const QString &connection);
// A read-only SQLite connection of the program's own to the database file at `path`, beside the
// driver's; it waits up to a second for a writer's lock. One thread at a time may use it: SQLite
// locks nothing of its own for it. Failure when it cannot be opened.
Connection openReadOnly(const QString &path);
// The connection's last error as the program reports it.
Failure sqliteFailure(sqlite3 *db);
// A Qt SQL error as the program reports it: SQLite's number and message.
Failure sqlFailure(const QSqlError &error);
// A prepared statement, finalized when dropped; null when SQLite refuses it (its error stays on the
// connection, for sqliteFailure).
Statement prepare(sqlite3 *db, const QString &sql);
// Where the column of this name (in any case) stands among `columns`; -1 when none does or the name is empty.
int columnNamed(const QStringList &columns, const QString &name);
// A table or column name from the database's own schema, quoted so that odd names stay intact.
QString quotedIdentifier(const QString &identifier);
