#pragma once

// What the benchmarks on a PostgreSQL server share: the private cluster bench/run starts (its
// maintenance database in AMORAVIA_BENCH_PG), statements run on a connection of their own, and the
// setup tool that makes the contact tables. Each ends the run with a message on a failure: a
// benchmark without its server measures nothing.

#include <functional>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

// The connection string of the cluster's maintenance database.
QString benchCluster();

// The connection string of database `name` on the cluster (the last dbname in a libpq
// connection string wins, and so does the last user).
QString onDatabase(const QString &cluster, const QString &name);

// Runs the statements one after another on a connection of their own.
void execOnServer(const QString &connectionString, const QStringList &statements);
// Runs the query with these values bound and calls `row` on each row it gives.
void rowsOnServer(const QString &connectionString, const QString &sql, const QVariantList &values,
                  const std::function<void(const QSqlQuery &)> &row);
// The first value of the first row the query gives.
QVariant valueOnServer(const QString &connectionString, const QString &sql);

// Runs amoravia-setup with these arguments; gives the seconds it took.
double runSetupTool(const QStringList &arguments);
