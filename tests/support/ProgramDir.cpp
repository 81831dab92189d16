#include "ProgramDir.h"

#include <atomic>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTest>

#include "app/ProductInfo.h"
#include "app/ProductSettings.h"
#include "store/ContactFields.h"

// Gives each test a temporary folder holding a SQLite contact database, which the test fills and
// inspects with SQL of its own. The constructor creates the table unless withDatabase is false.
// connection() opens a connection on first use under a name no other instance has, and insert,
// value, rowCount and exec all run through it. The destructor closes and unregisters that
// connection before the temporary folder goes away.
ProgramDir::ProgramDir(bool withDatabase)
{
    // Shared by all instances, so two fixtures alive at once never share a Qt connection name.
    static std::atomic<int> serial{0};
    m_connection = QStringLiteral("fixture-%1").arg(++serial);
    if (withDatabase)
        createDatabase(ContactTableDefinition());
}

ProgramDir::~ProgramDir()
{
    // Only a connection that connection() has opened is there to remove; database(name, false)
    // fetches it without opening it again.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString ProgramDir::databasePath() const
{
    return m_dir.filePath(QLatin1String(ProductInfo::DatabaseFile));
}

QString ProgramDir::connection()
{
    if (!QSqlDatabase::contains(m_connection)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(databasePath());
        // On a lock held by another connection to the file, SQLite waits up to 5000 ms instead of
        // failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            qFatal("fixture database: %s", qPrintable(db.lastError().text()));
    }
    return m_connection;
}

void ProgramDir::exec(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(connection()));
    if (!query.exec(sql))
        qFatal("fixture statement %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
}

void ProgramDir::createDatabase(const QString &definition)
{
    exec(definition);
}

void ProgramDir::writeSettings(const QString &profileKey)
{
    ProductSettings::writeShipped(path(), profileKey);
}

qlonglong ProgramDir::insert(const QMap<QString, QVariant> &values)
{
    QSqlQuery query(QSqlDatabase::database(connection()));
    const QStringList names = values.keys();
    // The column list and the bound values line up because keys() and iteration over a QMap both
    // run in sorted key order: {FName, LName} gives "INSERT INTO Contacts (FName, LName) VALUES
    // (?, ?)" with the values bound in that order.
    query.prepare(QStringLiteral("INSERT INTO Contacts (%1) VALUES (%2)")
                      .arg(names.join(QLatin1String(", ")),
                           QStringList(names.size(), QStringLiteral("?")).join(QLatin1String(", "))));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        qFatal("fixture insert: %s", qPrintable(query.lastError().text()));
    return query.lastInsertId().toLongLong();
}

QVariant ProgramDir::value(qlonglong id, const QString &column)
{
    QSqlQuery query(QSqlDatabase::database(connection()));
    query.prepare(QStringLiteral("SELECT %1 FROM Contacts WHERE ProfileID = ?").arg(column));
    query.addBindValue(id);
    // A failed statement and a missing row both give a null QVariant.
    if (!query.exec() || !query.next())
        return {};
    return query.value(0);
}

int ProgramDir::rowCount()
{
    QSqlQuery query(QSqlDatabase::database(connection()));
    query.exec(QStringLiteral("SELECT COUNT(*) FROM Contacts"));
    // -1 marks a failed count, since an empty table gives 0.
    return query.next() ? query.value(0).toInt() : -1;
}
