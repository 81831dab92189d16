#pragma once

#include <QString>

#include "store/Failure.h"

struct sqlite3;

// The SQLite connection behind a Qt SQL connection of the QSQLITE driver.
sqlite3 *sqliteHandle(const QString &connection);
// The connection's last error as the program reports it.
Failure sqliteFailure(sqlite3 *db);
