#pragma once

#include <QString>

// A database of its own on the private PostgreSQL cluster that CTest starts for the tests that need
// a server (AMORAVIA_TEST_PG holds the connection string of its maintenance database). Created
// empty, or with the contact schema and what the desks' role (DeskRole) may do on it, and dropped
// again at the end, connections and all.
class TestServerDatabase
{
public:
    enum class Schema { None, Contacts };

    explicit TestServerDatabase(Schema schema = Schema::Contacts);
    ~TestServerDatabase();
    TestServerDatabase(const TestServerDatabase &) = delete;
    TestServerDatabase &operator=(const TestServerDatabase &) = delete;

    // Empty when the database could not be made; error() says why. connectionString() connects as
    // the cluster's superuser, who owns the tables (for the setup tool and the tests' own fixtures);
    // deskConnection() as the desks' role, as a site's desks connect.
    QString connectionString() const { return m_connectionString; }
    QString deskConnection() const;
    QString error() const { return m_error; }
    QString name() const { return m_name; }

    // Runs statements on the database outside the program's connections; returns the server's
    // error text, empty on success.
    QString exec(const QString &sql);

    // The server goes away for the desks on this database, and comes back: from the cluster's
    // maintenance database, every connection to it but the fixtures' (FixtureApplication) is ended
    // (and waited for), or it is closed to new connections or opened again. The server's error
    // text, empty on success.
    QString endConnections();
    QString acceptConnections(bool accept);
    // The process ids of the server processes that serve the connections to it now, but the fixtures'.
    QList<qint64> serverProcesses();

private:
    QString m_name;
    QString m_connectionString;
    QString m_error;
};

// The desks' role on the test cluster: it may log in, and is neither a superuser nor an owner.
inline constexpr char DeskRole[] = "amoravia_desk";

// The application_name of a test's own connections to a database, which the server's going away
// leaves alone.
inline constexpr char FixtureApplication[] = "amoravia-test-fixture";

// The connection string of the test cluster's maintenance database; empty outside CTest.
QString testServerConnection();
