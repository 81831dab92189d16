#pragma once

#include <QStringList>

// Sets up a PostgreSQL server for the desks of a site:
//   --server CONNECTION [--copy-from DIR] [--grant ROLE]
// creates the contact tables there and, with --copy-from, copies DIR's contact database and its
// pictures into them, and with --grant gives ROLE what a desk needs on them and nothing more, all in
// one transaction: the server ends up complete or as it was. Without --copy-from, contact tables an
// earlier version made get what they lack (the record of changes, the pictures' hashes), in one
// transaction too, and with --grant the tables this version made are left as they are and only
// the grant is given. Prints what it did; returns the exit status (0 done, 1 failed or refused, 2 wrong arguments).
int runServerSetup(const QStringList &arguments);

namespace FailureNumber {
constexpr int NoSuchRole = 1301;            // --grant names a role the server does not have
constexpr int RoleHoldsEveryRight = 1302;   // --grant names a superuser, or the contact tables' owner or a member of it
} // namespace FailureNumber
