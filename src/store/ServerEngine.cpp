#include "store/ServerEngine.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVarLengthArray>
#include <QUuid>

#include "store/ContactFields.h"
#include "store/DictionaryOrder.h"
#include "store/Recordset.h"
#include "store/ServerSchema.h"

// As Qt's driver declares it: its handle() holds the connection as this type.
Q_DECLARE_OPAQUE_POINTER(PGconn *)

namespace {

// The server's version of a row, as a number: xmin is a 32-bit transaction id.
constexpr char RowVersion[] = "xmin::text::bigint";

int columnNamed(const QStringList &columns, const QString &name)
{
    for (int c = 0; c < columns.size(); ++c) {
        if (!name.isEmpty() && columns[c].compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

// The server gives names in lower case: a contact column is named as the program spells it.
QString programName(const QString &column)
{
    if (column.compare(QLatin1String(ContactKeyField), Qt::CaseInsensitive) == 0)
        return QLatin1String(ContactKeyField);
    for (const ContactField &field : ContactFields) {
        if (column.compare(QLatin1String(field.name), Qt::CaseInsensitive) == 0)
            return QLatin1String(field.name);
    }
    return column;
}

// A host of this machine: a Unix socket directory, an abstract socket, or the loopback.
bool isLocalHost(const QString &host)
{
    static const QStringList loopback{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    return host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@'))
           || loopback.contains(host, Qt::CaseInsensitive);
}

// The values pg_service.conf gives `service`, looked for as libpq looks: in the user's file
// (PGSERVICEFILE, else ~/.pg_service.conf), then in the system's (in PGSYSCONFDIR, else where
// Debian's libpq keeps it). The first file that defines the service holds all of it.
QHash<QString, QString> serviceValues(const QString &service)
{
    const QString user = qEnvironmentVariableIsSet("PGSERVICEFILE") ? qEnvironmentVariable("PGSERVICEFILE")
                                                                    : QDir::homePath() + QStringLiteral("/.pg_service.conf");
    const QString system = (qEnvironmentVariableIsSet("PGSYSCONFDIR") ? qEnvironmentVariable("PGSYSCONFDIR")
                                                                      : QStringLiteral("/etc/postgresql-common"))
                           + QStringLiteral("/pg_service.conf");
    for (const QString &path : {user, system}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QHash<QString, QString> values;
        bool inService = false, found = false;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            if (line.startsWith(QLatin1Char('['))) {
                inService = line == QLatin1Char('[') + service + QLatin1Char(']');
                found = found || inService;
            } else if (inService && line.contains(QLatin1Char('='))) {
                values.insert(line.section(QLatin1Char('='), 0, 0).trimmed(), line.section(QLatin1Char('='), 1).trimmed());
            }
        }
        if (found)
            return values;
    }
    return {};
}

QString quotedValue(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// The row the query stands on, `width` columns, with a null QVariant for every null.
QVector<QVariant> valuesOf(const QSqlQuery &query, int width)
{
    QVector<QVariant> values(width);
    for (int c = 0; c < width; ++c) {
        if (!query.isNull(c))
            values[c] = query.value(c);
    }
    return values;
}

// Whether Qt's driver gives the column's values as integers.
bool heldAsInteger(const QSqlField &field)
{
    const int type = field.metaType().id();
    return type == QMetaType::Int || type == QMetaType::LongLong;
}

// A libpq result, cleared however the read that holds it ends.
struct ClearResult
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// The libpq connection under Qt's driver; null when there is none.
PGconn *handleOf(const QSqlDatabase &db)
{
    if (!db.isValid())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // Only a handle of this type holds a PGconn pointer; any other would be read as one blindly.
    return handle.metaType() == QMetaType::fromType<PGconn *>() ? handle.value<PGconn *>() : nullptr;
}

// The libpq connection under Qt's driver, for reads too large to go through QSqlQuery's values.
PGconn *libpqConnection(const QSqlDatabase &db)
{
    PGconn *connection = handleOf(db);
    if (!connection)
        throw Failure{FailureNumber::ServerUnreachable, QStringLiteral("The server's driver gives no PostgreSQL connection")};
    return connection;
}

bool connected(PGconn *server)
{
    return server && PQstatus(server) == CONNECTION_OK;
}

// A failed statement's error as Qt's driver words it (libpq's message and the SQLSTATE in
// brackets), so it is reported as one of the driver's own.
QSqlError libpqError(PGconn *connection, const PGresult *result)
{
    QString message = QString::fromUtf8(PQerrorMessage(connection));
    QString state;
    if (result) {
        state = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        message += QLatin1Char('(') + state + QLatin1Char(')');
    }
    return QSqlError(QString(), message, QSqlError::StatementError, state);
}

// The rows of a result in the server's text form, `columns` cells each: cell c is the result's
// column from[c], or not loaded where that is -1. A column is read as an integer where `integer`
// says so, as UTF-8 text otherwise, its bytes copied as libpq holds them.
// `keys` gets each row's value of field 0, its key.
void appendRows(const PGresult *result, int columns, const int *from, const QVector<bool> &integer, QVector<PackedRow> &rows,
                QVector<qint64> &keys)
{
    const int count = PQntuples(result), fields = PQnfields(result);
    QVarLengthArray<int, 8> types(fields);
    QVarLengthArray<const void *, 8> sources(fields);
    QVarLengthArray<quint32, 8> sizes(fields);
    QVarLengthArray<qint64, 8> numbers(fields);
    for (int row = 0; row < count; ++row) {
        for (int f = 0; f < fields; ++f) {
            sources[f] = PQgetvalue(result, row, f);
            sizes[f] = quint32(PQgetlength(result, row, f));
            if (PQgetisnull(result, row, f)) {
                types[f] = SQLITE_NULL;
                sizes[f] = 0;
            } else if (integer[f]) {
                const char *text = static_cast<const char *>(sources[f]);
                // Text that is no number gives 0, as the driver's conversion does.
                numbers[f] = 0;
                std::from_chars(text, text + sizes[f], numbers[f]);
                types[f] = SQLITE_INTEGER;
                sources[f] = &numbers[f];
                sizes[f] = 8;
            } else {
                types[f] = SQLITE_TEXT;
            }
        }
        rows.push_back(PackedRow(columns, from, types.constData(), sources.constData(), sizes.constData()));
        keys.push_back(numbers[0]);
    }
}

} // namespace

// Bounds the statements of the window thread from a thread of its own: when the server has not
// answered by the deadline, the connection's socket is shut, which ends libpq's wait at once. A
// cancel request would not do: a server process that is stopped never acts on one. The socket is
// a copy of libpq's, so its number is never another file's while the watchdog may shut it.
class StatementWatchdog
{
public:
    StatementWatchdog() : m_thread([this] { watch(); }) {}
    ~StatementWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    StatementWatchdog(const StatementWatchdog &) = delete;
    StatementWatchdog &operator=(const StatementWatchdog &) = delete;

    void arm(int socket, std::chrono::milliseconds limit)
    {
        bool sooner = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_socket = socket;
            m_deadline = Clock::now() + limit;
            m_armed = true;
            m_fired = false;
            sooner = m_deadline < m_waking;
        }
        // Woken only when it would sleep past the deadline: not at every statement of an import.
        if (sooner)
            m_wake.notify_one();
    }
    void disarm()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
    }
    // Whether it shut the socket since it was last armed.
    bool fired() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    using Clock = std::chrono::steady_clock;

    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            if (!m_armed) {
                m_waking = Clock::time_point::max();
                m_wake.wait(lock);
            } else if (Clock::now() < m_deadline) {
                m_waking = m_deadline;
                m_wake.wait_until(lock, m_waking);
            } else {
                ::shutdown(m_socket, SHUT_RDWR);
                m_fired = true;
                m_armed = false;
            }
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_socket = -1;
    Clock::time_point m_deadline;
    Clock::time_point m_waking = Clock::time_point::max();   // when the thread wakes by itself
    bool m_armed = false;
    bool m_fired = false;
    bool m_stop = false;
    std::thread m_thread;   // last: it starts once the rest is there
};

ServerEngine::ServerEngine(QString connection) : StoreEngine(std::move(connection))
{
    m_reconnect.setSingleShot(true);
    QObject::connect(&m_reconnect, &QTimer::timeout, &m_events, [this] { reconnectBySelf(); });
}

ServerEngine::~ServerEngine()
{
    close();
}

QString ServerEngine::effectiveConnection(const QString &connectionString)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    if (!options) {
        const QString message = error ? QString::fromUtf8(error).trimmed() : QStringLiteral("Out of memory");
        PQfreemem(error);
        throw Failure{FailureNumber::ServerUnreachable, QStringLiteral("The server setting cannot be read: %1").arg(message)};
    }
    // Rewritten as key='value' pairs: Qt's driver passes its options after names of its own, where
    // a URI would no longer be read as one.
    QStringList pairs, named;
    QStringList hosts;
    QString service;
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString keyword = QString::fromUtf8(option->keyword), value = QString::fromUtf8(option->val);
        pairs << keyword + QLatin1Char('=') + quotedValue(value);
        named << keyword;
        if (keyword == QLatin1String("host") || keyword == QLatin1String("hostaddr"))
            hosts << value.split(QLatin1Char(','));
        if (keyword == QLatin1String("service"))
            service = value;
    }
    PQconninfoFree(options);
    // A service named in the string, or in the environment, adds what its definition says where
    // the string says nothing: its hosts are reached under the same rule as hosts written out.
    if (service.isEmpty())
        service = qEnvironmentVariable("PGSERVICE");
    const QHash<QString, QString> defined = service.isEmpty() ? QHash<QString, QString>() : serviceValues(service);
    if (hosts.isEmpty()) {
        for (const char *key : {"host", "hostaddr"})
            hosts << defined.value(QLatin1String(key)).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    const auto says = [&named, &defined](const QString &keyword) { return named.contains(keyword) || defined.contains(keyword); };
    const bool sslmode = says(QStringLiteral("sslmode"));
    // A server that never answers must not keep the desk waiting: the string's own limit, or the
    // environment's, else this one.
    if (!says(QStringLiteral("connect_timeout")) && !qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT"))
        pairs << QStringLiteral("connect_timeout='%1'").arg(DefaultConnectTimeout);
    // A server that vanished while the desk is idle is noticed within about a minute.
    static const char *const keepalives[][2] = {
        {"keepalives", "1"}, {"keepalives_idle", "30"}, {"keepalives_interval", "10"}, {"keepalives_count", "3"}};
    for (const auto &keepalive : keepalives) {
        if (!says(QLatin1String(keepalive[0])))
            pairs << QLatin1String(keepalive[0]) + QLatin1Char('=') + quotedValue(QLatin1String(keepalive[1]));
    }
    if (hosts.isEmpty())   // libpq's default when neither the string nor its service names one
        hosts << qEnvironmentVariable("PGHOST").split(QLatin1Char(','));
    // Another machine is reached only over TLS with its certificate and name checked.
    const bool remote = std::any_of(hosts.cbegin(), hosts.cend(), [](const QString &host) { return !isLocalHost(host); });
    if (remote && !sslmode)
        pairs << QStringLiteral("sslmode='verify-full'");
    return pairs.join(QLatin1Char(' '));
}

void ServerEngine::open(const QString &connectionString)
{
    m_options = effectiveConnection(connectionString);
    m_writer = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_watchdog = std::make_unique<StatementWatchdog>();
    m_opened = true;
    try {
        connectToServer();
        // A site set up by an earlier version: without the record of changes this desk could
        // learn others' changes only by reading every contact again.
        QSqlQuery tables = run(QStringLiteral("SELECT to_regclass(?) IS NOT NULL AND to_regclass(?) IS NULL"),
                               {quoted(QLatin1String(ContactTableName)), quoted(QLatin1String(ContactChangesTable))});
        if (tables.next() && tables.value(0).toBool())
            throw Failure{FailureNumber::NoChangeRecord,
                          QStringLiteral("The contact tables on the server keep no record of changes yet. Run %1 --server "
                                         "once to add it.")
                              .arg(QLatin1String(ServerSetupProgram))};
        QSqlQuery hash = run(HasPictureHashQuery(), {});
        m_pictureHash = hash.next() && hash.value(0).toBool() ? quoted(QLatin1String(PictureHashColumn))
                                                              : QStringLiteral("sha256(bytes)");
    } catch (const Failure &) {
        close();
        throw;
    }
}

void ServerEngine::connectToServer()
{
    dropConnection();
    m_connecting = true;
    const auto connecting = qScopeGuard([this] { m_connecting = false; });
    {
        QSqlDatabase db = QSqlDatabase::contains(connectionName())
                              ? connection()
                              : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName());
        db.setConnectOptions(m_options);
        if (!db.open())
            throw failure(db.lastError());
    }
    // A connection without its writer id or its LISTEN is never left for the next statement.
    auto connectedWhole = qScopeGuard([this] { dropConnection(); });
    PGconn *server = libpqConnection(connection());
    m_socket = fcntl(PQsocket(server), F_DUPFD_CLOEXEC, 0);
    if (m_socket < 0)
        throw unreachable(QString::fromLocal8Bit(strerror(errno)));
    const auto once = [this](const QString &sql) {
        const StatementScope statement(*this);
        QSqlQuery query(connection());
        if (!query.exec(sql))
            throw failure(query.lastError());
        return query;
    };
    // The statement limit: the one the connection's options set (a statement_timeout given by the
    // client), else this program's. The values are the program's own: no text from outside.
    QSqlQuery limit = once(QStringLiteral("SELECT setting::bigint FROM pg_settings WHERE name = 'statement_timeout' "
                                          "AND source = 'client'"));
    const qint64 given = limit.next() ? limit.value(0).toLongLong() : 0;
    m_limit = given > 0 ? std::chrono::milliseconds(given) : DefaultStatementLimit;
    // The same writer id on every connection: this desk's own changes are never reported back to it.
    once(QStringLiteral("SELECT set_config('%1', '%2', false), set_config('statement_timeout', '%3', false)")
             .arg(QLatin1String(ChangeWriterSetting), m_writer)
             .arg(qint64(m_limit.count())));
    once(QStringLiteral("LISTEN %1").arg(QLatin1String(ContactsChangedChannel)));
    m_notices = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    QObject::connect(m_notices.get(), &QSocketNotifier::activated, &m_events, [this] { readNotices(); });
    // Made whole: from here on a statement may use it.
    connectedWhole.dismiss();
    m_reconnect.stop();
    m_backoff = std::chrono::milliseconds(0);
}

void ServerEngine::dropConnection()
{
    // Let go before the connection closes.
    m_kept.clear();
    m_notices.reset();
    if (QSqlDatabase::contains(connectionName())) {
        QSqlDatabase db = connection();
        db.close();
    }
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

bool ServerEngine::isOpen() const
{
    return m_opened;
}

void ServerEngine::statementStarts()
{
    if (m_depth == 0 && !m_connecting)
        ensureConnected();
    ++m_depth;
    if (m_socket >= 0)
        m_watchdog->arm(m_socket, m_limit + WatchdogGrace);
}

void ServerEngine::statementEnds()
{
    if (--m_depth > 0)
        return;
    m_watchdog->disarm();
    if (m_connecting)
        return;
    if (!connected(handleOf(connection()))) {
        lost();
    } else if (!m_noticesQueued) {
        // A notice that came in with the statement's results waits in libpq: it is read once
        // events run again.
        m_noticesQueued = true;
        QMetaObject::invokeMethod(&m_events, [this] { readNotices(); }, Qt::QueuedConnection);
    }
}

void ServerEngine::ensureConnected()
{
    if (!m_opened)
        throw Failure{FailureNumber::DatabaseClosed, QStringLiteral("The database is not open")};
    PGconn *server = handleOf(connection());
    if (connected(server)) {
        // Inside a transaction, or with a result still being read, nothing is looked at: a loss
        // there fails the statement, never a silent new connection without what was begun.
        if (PQtransactionStatus(server) != PQTRANS_IDLE)
            return;
        // A server that went away has closed the socket: what it said last and the end are read
        // now, before a statement is sent into nothing. Notices read with them are looked at soon.
        PQconsumeInput(server);
        PQconsumeInput(server);
        if (connected(server))
            return;
    }
    try {
        connectToServer();
    } catch (const Failure &) {
        lost();
        throw;
    }
    // The notices sent while the desk was away are lost: what changed meanwhile is read now.
    announceChanges();
}

void ServerEngine::lost()
{
    // Its socket now only says that it ended, again and again.
    if (m_notices)
        m_notices->setEnabled(false);
    if (m_opened && !m_reconnect.isActive() && m_backoff.count() == 0) {
        m_backoff = std::chrono::milliseconds(250);
        m_reconnect.start(m_backoff);
    }
}

void ServerEngine::reconnectBySelf()
{
    if (!m_opened || m_depth > 0 || connected(handleOf(connection())))
        return;
    QElapsedTimer took;
    took.start();
    try {
        connectToServer();
        announceChanges();
    } catch (const Failure &) {
        // A server that refuses at once is tried again soon; one that lets the attempt run into
        // its time limit is left to the next action, so that the window does not stall again and
        // again by itself.
        if (took.elapsed() < 1000) {
            m_backoff = std::min(m_backoff * 2, std::chrono::milliseconds(8000));
            m_reconnect.start(m_backoff);
        }
    }
}

void ServerEngine::readNotices()
{
    m_noticesQueued = false;
    if (!m_opened)
        return;
    PGconn *server = handleOf(connection());
    if (!connected(server) || !PQconsumeInput(server) || !connected(server)) {
        lost();
        return;
    }
    bool others = false;
    while (PGnotify *notice = PQnotifies(server)) {
        // This connection's own changes are already in its record sets.
        others = others || (qstrcmp(notice->relname, ContactsChangedChannel) == 0 && notice->be_pid != PQbackendPID(server));
        PQfreemem(notice);
    }
    if (others && m_changed)
        m_changed();
}

void ServerEngine::announceChanges()
{
    if (m_changed)
        QMetaObject::invokeMethod(&m_events, [this] { if (m_changed) m_changed(); }, Qt::QueuedConnection);
}

Failure ServerEngine::unreachable(const QString &reason) const
{
    return Failure{FailureNumber::ServerUnreachable, QStringLiteral("The contact server cannot be reached: ") + reason};
}

std::unique_ptr<Recordset> ServerEngine::openRecordset(const QString &sql)
{
    const StatementScope reading(*this);
    static const QRegularExpression from(QStringLiteral("\\bFROM\\s+\"?([A-Za-z_][A-Za-z0-9_]*)\"?"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = from.match(sql);
    const QString table = match.hasMatch() ? match.captured(1) : QString();

    // The table's key, where it is one integer column.
    QString key;
    if (!table.isEmpty()) {
        QSqlQuery primary = run(QStringLiteral("SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                                               "AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass(?) AND i.indisprimary "
                                               "AND i.indnatts = 1 AND a.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype)"),
                                {quoted(table)});
        if (primary.next())
            key = primary.value(0).toString();
    }

    const std::optional<TrailingOrder> order = trailingOrder(sql);
    const bool descending = order && order->descending;
    static const QRegularExpression plain(QStringLiteral("^\\s*SELECT\\s+\\*\\s+FROM\\s+\"?([A-Za-z_][A-Za-z0-9_]*)\"?\\s*;?\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QSqlRecord tableRecord = table.isEmpty() ? QSqlRecord() : connection().record(table.toLower());

    QStringList columns;
    QVector<PackedRow> rows;
    QVector<qint64> keys;   // where read beside the rows
    int keyColumn = -1, orderColumn = -1;
    bool textOrder = false;
    const bool whole = !key.isEmpty() && !tableRecord.isEmpty()
                       && plain.match(order ? order->unordered : sql).captured(1) == table;
    if (whole) {
        // A whole table: at the open only the key, the contact key's columns, the order column and
        // the row's version are read, each other column of a row when it is first asked for.
        for (int c = 0; c < tableRecord.count(); ++c)
            columns << programName(tableRecord.fieldName(c));
        keyColumn = columnNamed(columns, key);
        orderColumn = order ? columnNamed(columns, order->column) : -1;
        if (order && orderColumn < 0)
            run(sql, {});   // the server names the missing column
        textOrder = orderColumn >= 0 && tableRecord.field(orderColumn).metaType().id() == QMetaType::QString;

        const int count = int(columns.size());
        QVector<int> source(count + 1, -1);
        QStringList read;
        QVector<bool> integer;         // per column read: the driver gives it as an integer
        bool integerOrText = true;     // every column read: as an integer or as text
        const auto readColumn = [&](int c) {
            if (c >= 0 && source[c] < 0) {
                source[c] = int(read.size());
                read << quoted(columns[c]);
                const QSqlField field = tableRecord.field(c);
                integer << heldAsInteger(field);
                integerOrText = integerOrText && (integer.last() || field.metaType().id() == QMetaType::QString);
            }
        };
        readColumn(keyColumn);
        for (const char *name : ContactKeyColumns)
            readColumn(columnNamed(columns, QLatin1String(name)));
        readColumn(orderColumn);
        source[count] = int(read.size());
        read << QLatin1String(RowVersion);
        integer << true;
        const QString ordered = orderColumn < 0 || textOrder
                                    ? QStringLiteral(" ORDER BY %1").arg(quoted(columns[keyColumn]))
                                    : QStringLiteral(" ORDER BY %1 %2").arg(quoted(columns[orderColumn]),
                                                                            QLatin1String(descending ? "DESC" : "ASC"));
        // From here on others' changes to the table are learnt: none committed while the rows are read is missed.
        followChanges(table);
        const QString select = QStringLiteral("SELECT %1 FROM %2").arg(read.join(QLatin1String(", ")), quoted(table)) + ordered;
        if (integerOrText) {
            // Straight from libpq, each value's bytes into its row: through QSqlQuery every value
            // became a QVariant and its text a QString on the way, which cost more than the rest.
            // Row by row, as the server sends them: the rows are made while it is still reading.
            streamRows(select, [&](const PGresult *result) {
                appendRows(result, count + 1, source.constData(), integer, rows, keys);
            });
        } else {
            // A column of another type (a date, a fraction) holds what the driver makes of it.
            QSqlQuery query(connection());
            query.setForwardOnly(true);
            if (!query.exec(select))
                throw failure(query.lastError());
            while (query.next())
                rows.push_back(PackedRow(valuesOf(query, int(read.size())), count + 1, source.constData()));
        }
    } else {
        // Any other query is read whole, as given; its rows carry no version, so an edit of them
        // compares nothing.
        QSqlQuery query(connection());
        query.setForwardOnly(true);
        if (!query.exec(sql))
            throw failure(query.lastError());
        const QSqlRecord record = query.record();
        for (int c = 0; c < record.count(); ++c)
            columns << programName(record.fieldName(c));
        keyColumn = key.isEmpty() ? -1 : columnNamed(columns, key);
        orderColumn = order ? columnNamed(columns, order->column) : -1;
        textOrder = orderColumn >= 0 && record.field(orderColumn).metaType().id() == QMetaType::QString;
        while (query.next())
            rows.push_back(PackedRow(valuesOf(query, int(columns.size()))).appended(QVariant()));
    }
    // The server's collation differs from desk to desk setting: the list's order is the program's own.
    if (textOrder)
        sortByDictionary(rows, orderColumn, descending, &keys);
    return std::make_unique<Recordset>(shared_from_this(), table, std::move(columns), std::move(rows), keyColumn,
                                       RowOrder::of(textOrder, orderColumn, descending, whole && orderColumn < 0),
                                       std::move(keys));
}

void ServerEngine::streamRows(const QString &select, const std::function<void(const PGresult *)> &rows)
{
    PGconn *server = libpqConnection(connection());
    // As the driver does before a statement of its own: what a statement left unread goes.
    while (PGresult *left = PQgetResult(server))
        PQclear(left);
    if (!PQsendQuery(server, select.toUtf8().constData()))
        throw failure(libpqError(server, nullptr));
    PQsetSingleRowMode(server);
    std::optional<Failure> failed;
    while (PGresult *next = PQgetResult(server)) {
        const Result result(next);
        const ExecStatusType status = PQresultStatus(next);
        if (status == PGRES_SINGLE_TUPLE && !failed)
            rows(next);
        else if (status != PGRES_TUPLES_OK && !failed)
            failed = failure(libpqError(server, next));
    }
    // A notice of others' changes that came in with the rows waits in libpq: the driver looks
    // for one once events run again, as each of its statements does.
    if (failed)
        throw *failed;
}

void ServerEngine::scanTable(const QString &table, const QString &key, const QStringList &columns, int,
                             const Database::ScannedRow &row)
{
    // One part: the rows come over the desk's one connection.
    const StatementScope reading(*this);
    QStringList names{quoted(key)};
    for (const QString &column : columns)
        names << quoted(column);
    const int count = int(columns.size());
    QVarLengthArray<QByteArrayView, 8> cells(count);
    streamRows(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QLatin1String(", ")), quoted(table)),
               [&](const PGresult *result) {
                   const char *id = PQgetvalue(result, 0, 0);
                   qint64 number = 0;
                   std::from_chars(id, id + PQgetlength(result, 0, 0), number);
                   for (int c = 0; c < count; ++c)
                       cells[c] = QByteArrayView(PQgetvalue(result, 0, c + 1), PQgetlength(result, 0, c + 1));
                   row(0, number, cells.constData());
               });
}

QString ServerEngine::quoted(const QString &identifier) const
{
    return QuotedIdentifier(identifier.toLower());
}

QString ServerEngine::versionExpression(const QStringList &) const
{
    return QLatin1String(RowVersion);
}

Failure ServerEngine::failure(const QSqlError &error) const
{
    const QString state = error.nativeErrorCode();
    QString text = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    PGconn *server = handleOf(connection());
    // The connection is gone: the server's words, if any, are about that.
    if (m_opened && !connected(server)) {
        if (m_watchdog && m_watchdog->fired())
            return Failure{FailureNumber::ServerTimedOut,
                           QStringLiteral("The contact server did not answer within %1 s; the desk stopped waiting for it")
                               .arg(double((m_limit + WatchdogGrace).count()) / 1000.0)};
        if (server)
            text = QString::fromUtf8(PQerrorMessage(server));
    }
    // No SQLSTATE: libpq could not reach the server or lost it.
    if (state.isEmpty() || (m_opened && !connected(server))) {
        text = text.simplified();
        if (text.endsWith(QLatin1String("()")))
            text.chop(2);   // the driver's brackets for a SQLSTATE there was none of
        return unreachable(text.isEmpty() ? QStringLiteral("the connection to it is closed") : text);
    }
    bool number = false;
    const int code = state.toInt(&number);
    if (number)
        return Failure{code, text};
    return Failure{FailureNumber::ServerError, state + QStringLiteral(": ") + text};
}

std::optional<Failure> ServerEngine::unstorable(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;   // bytes (bytea) go as escaped text and may hold any byte
    const QString text = value.toString();
    const qsizetype at = text.indexOf(QChar(0));
    if (at < 0)
        return std::nullopt;
    return Failure{FailureNumber::ServerCannotHold, QStringLiteral("character with byte sequence 0x00 (at character %1) cannot be stored on the server")
                              .arg(at + 1)};
}

void ServerEngine::refuseUnstorable(const QVariantList &values) const
{
    for (const QVariant &value : values) {
        if (const auto refused = unstorable(value))
            throw *refused;
    }
}

bool ServerEngine::refusesValue(const Failure &failure) const
{
    // SQLSTATE classes 22 (data exception) and 23 (integrity constraint violation).
    if (failure.number == FailureNumber::ServerError)
        return failure.description.startsWith(QLatin1String("22")) || failure.description.startsWith(QLatin1String("23"));
    return failure.number >= 22000 && failure.number < 24000;
}

QVariant ServerEngine::insert(const QString &table, const QString &key, const QStringList &names, const QVariantList &values)
{
    const QString sql = names.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(quoted(table), quoted(key))
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                                  .arg(quoted(table), names.join(QLatin1String(", ")),
                                       QStringList(names.size(), QStringLiteral("?")).join(QLatin1String(", ")), quoted(key));
    QSqlQuery &query = runKept(sql, values);
    if (!query.next())
        throw failure(query.lastError());
    return query.value(0).toLongLong();
}

QString ServerEngine::selectWhole(const QString &table, const QStringList &columns) const
{
    QStringList names;
    for (const QString &column : columns)
        names << quoted(column);
    return QStringLiteral("SELECT %1, %2 FROM %3").arg(names.join(QLatin1String(", ")), QLatin1String(RowVersion), quoted(table));
}

PackedRow ServerEngine::readRow(const QString &table, const QStringList &columns, int keyColumn, const QVariant &id)
{
    QSqlQuery &query = runKept(selectWhole(table, columns) + QStringLiteral(" WHERE %1 = ?").arg(quoted(columns[keyColumn])), {id});
    if (!query.next())
        throw Failure{FailureNumber::RecordVanished, QStringLiteral("The record is no longer in the database")};
    return PackedRow(valuesOf(query, int(columns.size()) + 1));
}

QHash<qint64, PackedRow> ServerEngine::readRows(const QString &table, const QStringList &columns, int keyColumn,
                                                const QVector<qint64> &ids)
{
    QHash<qint64, PackedRow> rows;
    if (ids.isEmpty())
        return rows;
    // One statement for all of them: the keys are one value, an array in the server's text form.
    QStringList keys;
    keys.reserve(ids.size());
    for (const qint64 id : ids)
        keys << QString::number(id);
    QSqlQuery &query = runKept(selectWhole(table, columns)
                                   + QStringLiteral(" WHERE %1 = ANY(?::bigint[])").arg(quoted(columns[keyColumn])),
                               {QLatin1Char('{') + keys.join(QLatin1Char(',')) + QLatin1Char('}')});
    while (query.next())
        rows.insert(query.value(keyColumn).toLongLong(), PackedRow(valuesOf(query, int(columns.size()) + 1)));
    // The statement stays prepared; its rows need not stay in memory until the next run.
    query.finish();
    return rows;
}

void ServerEngine::followChanges(const QString &table)
{
    if (table.compare(QLatin1String(ContactTableName), Qt::CaseInsensitive) == 0) {
        // The highest number committed, not the sequence's: the sequence may have given higher
        // numbers to a transaction still open, whose changes would then never be reported.
        QSqlQuery &query = runKept(
            QStringLiteral("SELECT coalesce(max(seq), 0) FROM %1").arg(quoted(QLatin1String(ContactChangesTable))), {});
        if (!query.next())
            throw failure(query.lastError());
        m_changesSeen = query.value(0).toLongLong();
    }
    m_followed = table;
}

std::optional<QVector<qint64>> ServerEngine::changedRows()
{
    if (m_followed.isEmpty())
        return QVector<qint64>();
    if (m_followed.compare(QLatin1String(ContactTableName), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // This connection's own changes are read too, so the point moves past them, but not reported:
    // unless another writer's change of the same contact, made since the point, lies beneath one.
    QSqlQuery &query = runKept(QStringLiteral("SELECT %1, seq, writer IS DISTINCT FROM ? OR othersseq > ? FROM %2 "
                                              "WHERE seq > ? ORDER BY seq")
                                   .arg(quoted(QLatin1String(ContactKeyField)), quoted(QLatin1String(ContactChangesTable))),
                               {m_writer, m_changesSeen, m_changesSeen});
    QVector<qint64> ids;
    qint64 seen = m_changesSeen;
    while (query.next()) {
        seen = query.value(1).toLongLong();
        if (query.value(2).toBool())
            ids << query.value(0).toLongLong();
    }
    query.finish();
    m_changesSeen = seen;
    return ids;
}

void ServerEngine::storePicture(qlonglong id, const QString &name, const QByteArray &bytes)
{
    runKept(QStringLiteral("INSERT INTO %1 (%2, name, bytes) VALUES (?, ?, ?) ON CONFLICT (%2) DO UPDATE SET "
                       "name = excluded.name, bytes = excluded.bytes")
            .arg(quoted(QLatin1String(ContactPicturesTable)), quoted(QLatin1String(ContactKeyField))),
        {id, name, bytes});
}

std::optional<StoredPicture> ServerEngine::pictureFor(qlonglong id)
{
    QSqlQuery query = run(QStringLiteral("SELECT name, bytes FROM %1 WHERE %2 = ?")
                              .arg(quoted(QLatin1String(ContactPicturesTable)), quoted(QLatin1String(ContactKeyField))),
                          {id});
    if (!query.next())
        return std::nullopt;
    return StoredPicture{query.value(0).toString(), query.value(1).toByteArray()};
}

std::optional<PictureFingerprint> ServerEngine::pictureFingerprint(qlonglong id)
{
    // octet_length reads the size from the stored value's header: the bytes stay where they are.
    QSqlQuery &query = runKept(QStringLiteral("SELECT name, %1, octet_length(bytes) FROM %2 WHERE %3 = ?")
                                   .arg(m_pictureHash, quoted(QLatin1String(ContactPicturesTable)),
                                        quoted(QLatin1String(ContactKeyField))),
                               {id});
    std::optional<PictureFingerprint> print;
    if (query.next())
        print = PictureFingerprint{query.value(0).toString(), query.value(1).toByteArray(), query.value(2).toLongLong()};
    query.finish();
    return print;
}

QSqlQuery &ServerEngine::runKept(const QString &sql, const QVariantList &values)
{
    refuseUnstorable(values);
    const StatementScope statement(*this);
    auto kept = m_kept.find(sql);
    if (kept == m_kept.end()) {
        QSqlQuery query(connection());
        if (!query.prepare(sql))
            throw failure(query.lastError());
        kept = m_kept.insert(sql, std::move(query));
    }
    QSqlQuery &query = *kept;
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec())
        throw failure(query.lastError());
    return query;
}

void ServerEngine::close()
{
    m_opened = false;
    m_reconnect.stop();
    dropConnection();
    m_followed.clear();
    m_watchdog.reset();
    StoreEngine::close();
}

void ServerEngine::onContactsChanged(std::function<void()> changed)
{
    m_changed = std::move(changed);
}
