#pragma once

#include <QHash>
#include <QSqlQuery>

#include "store/StoreEngine.h"

// The shared engine: the contact tables on a PostgreSQL server (ServerSchema), through Qt's QPSQL
// driver; the rows of a whole table are read at the open through the driver's libpq connection
// itself, each value's bytes straight into its row. Names are quoted in lower case, as the schema
// has them; a new row's key comes back from INSERT ... RETURNING; a row's version is the server's
// own (xmin). The list's text order is put in the same dictionary order as on SQLite here, not
// left to the server's collation.
class ServerEngine : public StoreEngine
{
public:
    using StoreEngine::StoreEngine;

    // Opens the connection and listens for changes to the contacts. Failure as Database::OpenServer;
    // NoChangeRecord when the contact tables were set up before the server kept a record of changes.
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
    // From the record of changes (ChangeRecordDefinition), for the contact table; any other table
    // cannot tell which rows changed.
    void followChanges(const QString &table) override;
    std::optional<QVector<qint64>> changedRows() override;
    QHash<qint64, PackedRow> readRows(const QString &table, const QStringList &columns, int keyColumn,
                                      const QVector<qint64> &ids) override;
    void close() override;

private:
    // Runs a statement the engine runs again and again (an import's, a row's read) with its values
    // bound: prepared on the server once, not once per run, which costs two more round trips.
    QSqlQuery &runKept(const QString &sql, const QVariantList &values);
    // The SELECT of whole rows of `table`: `columns` and the row's version.
    QString selectWhole(const QString &table, const QStringList &columns) const;

    QHash<QString, QSqlQuery> m_kept;
    // What this connection writes under ChangeWriterSetting: its own changes are not reported back to it.
    QString m_writer;
    QString m_followed;           // the table followChanges was called for; empty before
    qint64 m_changesSeen = 0;     // the highest change number read from the record
};
