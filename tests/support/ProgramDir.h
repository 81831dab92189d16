#pragma once

#include <QMap>
#include <QTemporaryDir>
#include <QVariant>

// A throw-away program directory with an empty contact database (and, on request, settings),
// plus direct access to the table that bypasses the program's own store.
class ProgramDir
{
public:
    explicit ProgramDir(bool withDatabase = true);
    ~ProgramDir();

    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString databasePath() const;

    void createDatabase(const QString &definition);
    void writeSettings(const QString &profileKey);

    // Inserts a row with these column values; returns its ProfileID.
    qlonglong insert(const QMap<QString, QVariant> &values);
    // One column of one row, read straight from the file.
    QVariant value(qlonglong id, const QString &column);
    int rowCount();
    // Runs a statement on the file, outside the program's connection.
    void exec(const QString &sql);

private:
    QString connection();

    QTemporaryDir m_dir;
    QString m_connection;
};
