#pragma once

#include <QStringList>

// Sets up a PostgreSQL server for the desks of a site:
//   --server CONNECTION [--copy-from DIR]
// creates the contact tables there and, with --copy-from, copies DIR's contact database and its
// pictures into them, all in one transaction: the server ends up complete or as it was. Without
// --copy-from, contact tables an earlier version made get the record of changes they lack, in one
// transaction too. Prints what it did; returns the exit status (0 done, 1 failed or refused, 2
// wrong arguments).
int runServerSetup(const QStringList &arguments);
