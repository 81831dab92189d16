#pragma once

#include <QStringList>

// Sets up a PostgreSQL server for the desks of a site:
//   --server CONNECTION [--copy-from DIR]
// creates the contact tables there and, with --copy-from, copies DIR's contact database and its
// pictures into them, all in one transaction: the server ends up complete or as it was. Prints
// what it did; returns the exit status (0 done, 1 failed or refused, 2 wrong arguments).
int runServerSetup(const QStringList &arguments);
