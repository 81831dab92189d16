#pragma once

#include <memory>
#include <QMap>
#include <QString>
#include <QVariant>

#include "ProgramDir.h"
#include "TestServer.h"

class Database;

// The two engines a contact table can live on, as test rows name them.
inline const char *const Engines[] = {"sqlite", "server"};

// A contact table on either engine: a program directory's SQLite file ("sqlite"), or a throw-away
// database with the contact schema on the test cluster ("server"), which the program reaches as
// the desks' role; with access to the table that bypasses the program's own store, as its owner.
// Ends the test run when the server cannot be reached.
class ContactBackend
{
public:
    explicit ContactBackend(const QString &engine);
    ~ContactBackend();
    ContactBackend(const ContactBackend &) = delete;
    ContactBackend &operator=(const ContactBackend &) = delete;

    bool isServer() const { return m_server != nullptr; }
    ProgramDir &dir() { return m_dir; }
    // The server's connection string, as the desks' role; empty for SQLite.
    QString serverConnection() const;
    // The server's database; only where isServer().
    TestServerDatabase &server() { return *m_server; }
    void open(Database &db);
    // Writes settings (the test profile key, and the server when there is one) into `programDir`.
    void writeSettings(const QString &programDir) const;

    qlonglong insert(const QMap<QString, QVariant> &values);
    QVariant value(qlonglong id, const QString &column);
    int rowCount();
    void exec(const QString &sql);
    // The first value of the first row a query on the server gives; null when none.
    QVariant scalar(const QString &sql);

private:
    ProgramDir m_dir;
    std::unique_ptr<TestServerDatabase> m_server;
    QString m_connection;
};
