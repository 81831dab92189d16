/*
 * Gives each test a PostgreSQL database of its own, with a random name, on the cluster that
 * AMORAVIA_TEST_PG names, and lets a test cut off or restore the desks' access to it. Every call
 * to the server goes through run(). run() opens a new QPSQL connection under a fresh name, runs
 * the statements in order and removes the connection again, so a fixture keeps no connection open
 * between calls. The constructor keeps the first failure in m_error and then leaves
 * m_connectionString empty. The destructor drops the database whenever a name was made, even when
 * building the schema failed.
 */
#include "TestServer.h"

#include <atomic>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "store/ServerSchema.h"

namespace {

// Runs one statement on a short-lived connection; returns the error text, empty on success.
QString run(const QString &connectionString, const QStringList &statements)
{
    // Gives each short-lived connection a distinct name, so no two calls can register the same
    // name.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("test-server-%1").arg(counter++);
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(connectionString);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            for (const QString &sql : statements) {
                QSqlQuery query(db);
                // Stops at the first failing statement and reports that statement with the error,
                // so later statements never run on a half-built schema.
                if (!query.exec(sql)) {
                    error = query.lastError().text() + QStringLiteral(" in ") + sql;
                    break;
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

} // namespace

QString testServerConnection()
{
    return qEnvironmentVariable("AMORAVIA_TEST_PG");
}

TestServerDatabase::TestServerDatabase(Schema schema)
{
    const QString server = testServerConnection();
    if (server.isEmpty()) {
        m_error = QStringLiteral("AMORAVIA_TEST_PG is not set: run the test through CTest, which starts the test cluster");
        return;
    }
    // Id128 gives 32 hex digits without braces or dashes, so "t_" followed by it is a plain
    // identifier that CREATE and DROP DATABASE take without quoting.
    m_name = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128);
    m_error = run(server, {QStringLiteral("CREATE DATABASE %1").arg(m_name)});
    if (!m_error.isEmpty())
        return;
    // The last dbname in a libpq connection string wins.
    const QString connection = server + QStringLiteral(" dbname=") + m_name;
    // Schema::None leaves the new database empty but still hands out its connection string.
    if (schema == Schema::Contacts)
        m_error = run(connection, ServerSchemaDefinition()
                                      + DeskGrantDefinition(QLatin1String(DeskRole), m_name, QStringLiteral("public")));
    // Only a fully prepared database gets a connection string, so an empty connectionString()
    // always comes with an error() text.
    if (m_error.isEmpty())
        m_connectionString = connection;
}

TestServerDatabase::~TestServerDatabase()
{
    // Runs from the maintenance database, because a database cannot be dropped from a connection
    // to itself; FORCE ends any connections still open on it.
    if (!m_name.isEmpty())
        run(testServerConnection(), {QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name)});
}

QString TestServerDatabase::deskConnection() const
{
    // user= is appended after everything else and so takes precedence by the same last-wins rule
    // as dbname; the result is empty while the database could not be made.
    return m_connectionString.isEmpty() ? QString() : m_connectionString + QStringLiteral(" user=") + QLatin1String(DeskRole);
}

QString TestServerDatabase::exec(const QString &sql)
{
    return run(m_connectionString, {sql});
}

QString TestServerDatabase::endConnections()
{
    // The 10000 ms timeout makes pg_terminate_backend wait for each backend to end, so the desks
    // are really gone when this returns; the fixtures' own connections are spared by their
    // application_name.
    return run(testServerConnection(),
               {QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '%1' "
                                  "AND application_name <> '%2'").arg(m_name, QLatin1String(FixtureApplication))});
}

QString TestServerDatabase::acceptConnections(bool accept)
{
    return run(testServerConnection(),
               {QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS %2").arg(m_name, QLatin1String(accept ? "true" : "false"))});
}

QList<qint64> TestServerDatabase::serverProcesses()
{
    QList<qint64> pids;
    const QString name = QStringLiteral("test-server-processes");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(testServerConnection());
        QSqlQuery query(db);
        // Runs from the maintenance connection and leaves out the fixtures' connections by
        // application_name, the same filter endConnections uses.
        if (db.open() && query.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = '%1' AND application_name <> '%2'")
                                         .arg(m_name, QLatin1String(FixtureApplication)))) {
            while (query.next())
                pids << query.value(0).toLongLong();
        }
        // Releases the result before the connection is closed and unregistered.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return pids;
}
