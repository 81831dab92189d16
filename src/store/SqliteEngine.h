#pragma once

#include <memory>
#include <sqlite3.h>
#include <QTimer>

#include "store/Sqlite.h"
#include "store/SqliteChangeWatch.h"
#include "store/StoreEngine.h"

// The embedded engine: the SQLite file beside the program, through Qt's QSQLITE driver, read
// straight from the driver's own SQLite connection. SQLite keeps no row version and the program
// never alters the table, so a row's version is a fingerprint of its values (RowFingerprint),
// which an SQL function of this connection computes the same way inside an UPDATE or DELETE.
// Another program's commit shows in SQLite's data version; which rows it changed, in the table's
// pages (SqliteChangeWatch).
class SqliteEngine : public StoreEngine
{
public:
    using StoreEngine::StoreEngine;

    // Opens the file for reading and writing; never creates it. Failure with SQLite's number.
    void open(const QString &path);

    std::unique_ptr<Recordset> openRecordset(const QString &sql) override;
    QString quoted(const QString &identifier) const override;
    QString versionExpression(const QStringList &quotedColumns) const override;
    Failure failure(const QSqlError &error) const override;
    bool refusesValue(const Failure &failure) const override;
    QVariant insert(const QString &table, const QString &key, const QStringList &names, const QVariantList &values) override;
    PackedRow readRow(const QString &table, const QStringList &columns, int keyColumn, const QVariant &id) override;
    void scanTable(const QString &table, const QString &key, const QStringList &columns, int parts,
                   const Database::ScannedRow &row) override;
    QHash<qint64, PackedRow> readRows(const QString &table, const QStringList &columns, int keyColumn,
                                      const QVector<qint64> &ids) override;
    void onContactsChanged(std::function<void()> changed) override;
    void followChanges(const QString &table) override;
    std::optional<QVector<qint64>> changedRows() override;
    void close() override;

private:
    // SQLite's count of commits made by other connections to the file: cheap, and unchanged while
    // nobody else writes.
    qint64 dataVersion();
    // Follows `table`'s changes from a first look at its pages, taken now, which reads the rows as
    // `reading` says where it can; nullopt when it read none (they are then read through SQL, after
    // the look).
    std::optional<SqliteChangeWatch::Rows> follow(const QString &table, const SqliteChangeWatch::Reading &reading);

    QString m_path;
    qint64 m_followedVersion = -1;   // the data version at the latest look; -1: nothing followed
    QString m_followedTable;
    QStringList m_followedColumns;   // the columns of its record set
    QHash<qint64, PackedRow> m_lookedRows;   // what the latest look for changes read, until the next read of rows
    std::unique_ptr<SqliteChangeWatch> m_watch;   // null: the followed table's pages cannot tell
    std::unique_ptr<QTimer> m_poll;   // asks for the data version while the program waits for the user

    // The statement that reads one whole row, kept from one read to the next: an export or a search
    // through every contact reads thousands of rows one by one.
    Statement m_readRow{nullptr, sqlite3_finalize};
    QStringList m_readRowColumns;
    QString m_readRowTable;
    int m_readRowKey = -1;
};
