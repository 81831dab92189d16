#pragma once

#include <chrono>
#include <QHash>
#include <QObject>
#include <QSqlQuery>
#include <QTimer>

#include "store/StoreEngine.h"

typedef struct pg_result PGresult;

class QSocketNotifier;
class StatementWatchdog;

// The shared engine: the contact tables on a PostgreSQL server (ServerSchema), through Qt's QPSQL
// driver; the rows of a whole table are read at the open through the driver's libpq connection
// itself, each value's bytes straight into its row. Names are quoted in lower case, as the schema
// has them; a new row's key comes back from INSERT ... RETURNING; a row's version is the server's
// own (xmin). The list's text order is put in the same dictionary order as on SQLite here, not
// left to the server's collation.
//
// A lost connection (the server restarted, the desk's server process ended) is noticed by the
// socket that brings the notices of others' changes, or at the next statement, which first looks
// whether the server has closed the socket. It is made again at the next statement, or by itself
// soon after (a server that refuses is tried again after 0.25 s, then twice as long up to 8 s),
// unless that would lose a transaction: such a statement fails. The
// new connection writes under the same writer id, so the desk's own earlier changes stay its own,
// and onContactsChanged's callback is called, so the changes missed meanwhile are read.
//
// Time limits: connecting as libpq's connect_timeout (DefaultConnectTimeout unless the string names
// one), TCP keepalives on an idle connection, and each statement by the server's statement_timeout
// (DefaultStatementLimit unless the connection's options set one) and, for a server that does not
// answer even its own cancel (a stopped process), by a watchdog that shuts the socket
// WatchdogGrace later.
class ServerEngine : public StoreEngine
{
public:
    static constexpr int DefaultConnectTimeout = 5;   // seconds, per address tried
    static constexpr std::chrono::milliseconds DefaultStatementLimit{10000};
    static constexpr std::chrono::milliseconds WatchdogGrace{2000};

    explicit ServerEngine(QString connection);
    ~ServerEngine() override;

    // Opens the connection and listens for changes to the contacts. Failure as Database::OpenServer;
    // NoChangeRecord when the contact tables were set up before the server kept a record of changes.
    void open(const QString &connectionString);

    // The connection string as it is opened: with sslmode=verify-full added when it names no
    // sslmode and reaches a host other than a local socket or this machine, and with a
    // connect_timeout and TCP keepalives where it names none. Failure (ServerUnreachable) when
    // libpq cannot read it.
    static QString effectiveConnection(const QString &connectionString);

    std::unique_ptr<Recordset> openRecordset(const QString &sql) override;
    QString quoted(const QString &identifier) const override;
    QString versionExpression(const QStringList &quotedColumns) const override;
    Failure failure(const QSqlError &error) const override;
    // The server cannot hold a NUL character in text, and the driver writes values into the
    // statement's text, where a NUL would cut it short: such a value is refused here, with the
    // server's own number for it (22021). Nothing when the value can be sent.
    static std::optional<Failure> unstorable(const QVariant &value);
    bool refusesValue(const Failure &failure) const override;
    QVariant insert(const QString &table, const QString &key, const QStringList &names, const QVariantList &values) override;
    PackedRow readRow(const QString &table, const QStringList &columns, int keyColumn, const QVariant &id) override;

    bool sharesPictures() const override { return true; }
    void storePicture(qlonglong id, const QString &name, const QByteArray &bytes) override;
    std::optional<StoredPicture> pictureFor(qlonglong id) override;
    std::optional<PictureFingerprint> pictureFingerprint(qlonglong id) override;
    void onContactsChanged(std::function<void()> changed) override;
    // From the record of changes (ChangeRecordDefinition), for the contact table; any other table
    // cannot tell which rows changed.
    void followChanges(const QString &table) override;
    std::optional<QVector<qint64>> changedRows() override;
    void scanTable(const QString &table, const QString &key, const QStringList &columns, int parts,
                   const Database::ScannedRow &row) override;
    QHash<qint64, PackedRow> readRows(const QString &table, const QStringList &columns, int keyColumn,
                                      const QVector<qint64> &ids) override;
    // Open from open() until close(), while the connection is away too.
    bool isOpen() const override;
    void close() override;

protected:
    void refuseUnstorable(const QVariantList &values) const override;
    void statementStarts() override;
    void statementEnds() override;

private:
    // Runs `select` straight through libpq and hands each result to `rows` as the server sends it,
    // one row at a time: the rows are used while the server is still reading. Every result is
    // taken, a failure's too, so the connection is free for the next statement.
    void streamRows(const QString &select, const std::function<void(const PGresult *)> &rows);
    // Opens the connection (again), with this desk's writer id, the statement limit and LISTEN.
    void connectToServer();
    // Lets go of the connection and what belongs to it.
    void dropConnection();
    // Before the outermost statement: the connection is there, made again if it was lost.
    void ensureConnected();
    // The connection is gone: its socket is no longer watched, and it is made again soon.
    void lost();
    void reconnectBySelf();
    // Reads what the server sent by itself: notices of others' changes, or the end of the connection.
    void readNotices();
    // Calls the onContactsChanged callback from the event loop.
    void announceChanges();
    Failure unreachable(const QString &reason) const;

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

    QString m_options;            // the connection string as opened (effectiveConnection)
    bool m_opened = false;
    bool m_connecting = false;
    // What gives a picture's hash: the column the server keeps it in, or, on tables made before
    // there was one, the hash computed from the bytes at each look.
    QString m_pictureHash;
    int m_depth = 0;              // statements begun and not ended
    std::function<void()> m_changed;
    QObject m_events;             // context of the calls queued for the event loop
    bool m_noticesQueued = false;
    QTimer m_reconnect;
    std::chrono::milliseconds m_backoff{0};
    std::unique_ptr<QSocketNotifier> m_notices;
    int m_socket = -1;            // a copy of the connection's socket: watched, and shut by the watchdog
    std::chrono::milliseconds m_limit = DefaultStatementLimit;
    std::unique_ptr<StatementWatchdog> m_watchdog;
};
