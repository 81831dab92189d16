#pragma once

#include <QHash>
#include <QSqlQuery>

#include "store/StoreEngine.h"

// The shared engine: the contact tables on a PostgreSQL server (ServerSchema), through Qt's QPSQL
// driver. Names are quoted in lower case, as the schema has them; a new row's key comes back from
// INSERT ... RETURNING; a row's version is the server's own (xmin). The list's text order is put
// in the same dictionary order as on SQLite here, not left to the server's collation.
class ServerEngine : public StoreEngine
{
public:
    using StoreEngine::StoreEngine;

    // Opens the connection and listens for changes to the contacts. Failure as Database::OpenServer.
    void open(const QString &connectionString);

    // The connection string as it is opened: with sslmode=verify-full added when it names no
    // sslmode and reaches a host other than a local socket or this machine. Failure
    // (ServerUnreachable) when libpq cannot read it.
    static QString effectiveConnection(const QString &connectionString);

    std::unique_ptr<Recordset> openRecordset(const QString &sql) override;
    QString quoted(const QString &identifier) const override;
    QString versionExpression(const QStringList &quotedColumns) const override;
    Failure failure(const QSqlError &error) const override;
    bool refusesValue(const Failure &failure) const override;
    QVariant insert(const QString &table, const QString &key, const QStringList &names, const QVariantList &values) override;
    PackedRow readRow(const QString &table, const QStringList &columns, int keyColumn, const QVariant &id) override;

    bool sharesPictures() const override { return true; }
    void storePicture(qlonglong id, const QString &name, const QByteArray &bytes) override;
    std::optional<StoredPicture> pictureFor(qlonglong id) override;
    bool pictureNameTaken(const QString &name) override;
    void lockPictureNames(bool lock) override;
    void onContactsChanged(std::function<void()> changed) override;
    void followChanges(const QString &) override {}
    std::optional<QVector<qint64>> changedRows() override { return std::nullopt; }
    void close() override;

private:
    // Runs a statement the engine runs again and again (an import's, a row's read) with its values
    // bound: prepared on the server once, not once per run, which costs two more round trips.
    QSqlQuery &runKept(const QString &sql, const QVariantList &values);

    QHash<QString, QSqlQuery> m_kept;
};
