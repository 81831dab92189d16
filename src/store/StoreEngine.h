#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "store/Database.h"
#include "store/Failure.h"
#include "store/PackedRow.h"

class QSqlError;
class QSqlQuery;
class Recordset;

// What differs between the two engines behind Database and Recordset: how a connection is opened
// and read, how names are quoted, how a new row's key comes back, what a row's version is and
// which errors refuse a value. Internal to the store; nothing outside it sees which engine is open.
class StoreEngine : public std::enable_shared_from_this<StoreEngine>
{
public:
    explicit StoreEngine(QString connection) : m_connection(std::move(connection)) {}
    virtual ~StoreEngine() = default;

    QString connectionName() const { return m_connection; }
    QSqlDatabase connection() const { return QSqlDatabase::database(m_connection, false); }
    virtual bool isOpen() const;
    virtual void close();

    virtual std::unique_ptr<Recordset> openRecordset(const QString &sql) = 0;

    // A table or column name quoted for this engine.
    virtual QString quoted(const QString &identifier) const = 0;
    // The SQL that gives the version of a row of the record set's table whose columns are these
    // (quoted): compared in an UPDATE or DELETE, so that a change made elsewhere is never overwritten.
    virtual QString versionExpression(const QStringList &quotedColumns) const = 0;
    // A driver error as the program reports it.
    virtual Failure failure(const QSqlError &error) const = 0;
    // A constraint, a type or a size the column does not take: the value is refused, not the record.
    virtual bool refusesValue(const Failure &failure) const = 0;
    // Runs an INSERT of these quoted columns (none: the defaults) and gives the new row's key.
    virtual QVariant insert(const QString &table, const QString &key, const QStringList &names,
                            const QVariantList &values) = 0;
    // The whole row with this key: `columns` wide and its version after them. RecordVanished when
    // it is not there.
    virtual PackedRow readRow(const QString &table, const QStringList &columns, int keyColumn, const QVariant &id) = 0;

    // Pictures kept in the database: nothing on an engine that keeps none.
    virtual bool sharesPictures() const { return false; }
    virtual void storePicture(qlonglong, const QString &, const QByteArray &) {}
    virtual std::optional<StoredPicture> pictureFor(qlonglong) { return std::nullopt; }
    virtual std::optional<PictureFingerprint> pictureFingerprint(qlonglong) { return std::nullopt; }
    // Calls `changed` whenever another connection changed the contacts; never on an engine that
    // cannot tell.
    virtual void onContactsChanged(std::function<void()>) {}

    // Others' changes to one table, learnt without reading it whole. followChanges marks the point
    // from which changedRows() reports; it is called before the rows of a record set are read, so
    // nothing committed in between is missed (it may be reported once more, which costs a read).
    virtual void followChanges(const QString &table) = 0;
    // The keys of the rows of the followed table that other connections added, changed or removed
    // since followChanges or the previous call: every such row, perhaps a few more. Empty, at next
    // to no cost, when nothing changed; nullopt when the engine cannot tell which rows (every row
    // must then be read again). Failure when the database cannot be read now.
    virtual std::optional<QVector<qint64>> changedRows() = 0;
    // The whole rows with these keys, `columns` wide and each row's version after them; a key
    // without a row is missing from the result.
    virtual QHash<qint64, PackedRow> readRows(const QString &table, const QStringList &columns, int keyColumn,
                                              const QVector<qint64> &ids);

    // One forward pass over `columns` of every row of `table` (Database::scanTable).
    virtual void scanTable(const QString &table, const QString &key, const QStringList &columns, int parts,
                           const Database::ScannedRow &row) = 0;

    // Runs one statement with its values bound; Failure with the engine's number and message.
    QSqlQuery run(const QString &sql, const QVariantList &values);
    // Runs a statement that takes no values and that the server cannot prepare (SAVEPOINT ...).
    void execute(const QString &sql);

    // Brackets the statements of one step on the connection, for an engine whose connection can be
    // lost or stall (statementStarts). run() and execute() bracket their own.
    class StatementScope
    {
    public:
        explicit StatementScope(StoreEngine &engine) : m_engine(engine) { engine.statementStarts(); }
        ~StatementScope() { m_engine.statementEnds(); }
        StatementScope(const StatementScope &) = delete;
        StatementScope &operator=(const StatementScope &) = delete;

    private:
        StoreEngine &m_engine;
    };

protected:
    // Throws the failure the engine would give for a value it cannot hold, before anything is sent.
    virtual void refuseUnstorable(const QVariantList &) const {}
    // Before a statement: the connection is there, or made again where that loses nothing; Failure
    // when it cannot be. From then until statementEnds() the statement's time is bounded.
    virtual void statementStarts() {}
    virtual void statementEnds() {}

private:
    QString m_connection;
};
