#pragma once

#include <memory>
#include <QString>

class Recordset;

// The one open contact database: a SQLite file reached through Qt SQL. Opening never creates a
// file; a missing, locked or damaged file is a Failure with SQLite's number and message.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void OpenDatabase(const QString &path);
    // Runs a SELECT and holds its rows; the record set writes back to the query's one table.
    std::unique_ptr<Recordset> OpenRecordset(const QString &sql);
    void Close();

    bool isOpen() const;
    QString connectionName() const { return m_connection; }

private:
    QString m_connection;
};
