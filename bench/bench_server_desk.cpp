// A desk whose Amoravia.ini names a contact server, as a site's desks run.
//
// - Its start until the contact list is painted, with 100,000 contacts on the server and with none:
//   fresh processes of startup_probe, the two servers taking turns.
// - Following another desk's import: the desk runs in this process on the server with 100,000
//   contacts while another process (import_desk beside this program) imports 1,000 profiles into
//   it one after another. The rows the desk reads are counted on the server's side: the desk signs
//   in under a role of its own, and pg_stat_statements (which bench/run loads) sums the rows of
//   that role's statements from the moment the desk has started. Meanwhile a 1 ms timer in the
//   desk's window thread finds the longest time that thread was kept from it.
//
// bench_server_desk [RUNS]   (starts of each server, 9 unless given; the import is followed
//                             RUNS / 3 times, at least once)

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "BenchServer.h"
#include "ContactGenerator.h"
#include "ProbeStarts.h"
#include "Runs.h"
#include "app/ProductInfo.h"
#include "app/ProductSettings.h"
#include "app/frmMain.h"
#include "list/frmContList.h"
#include "../tests/support/FakeDesktop.h"

namespace {

constexpr int Contacts = 100000;
constexpr int Profiles = 1000;
constexpr int ProbeIntervalMs = 1;
constexpr int TimeoutMinutes = 15;   // for one import and the desk's following of it

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_server_desk: %s\n", qPrintable(what));
    std::exit(1);
}

// A program directory whose settings name `server`.
void makeDeskDirectory(const QString &dir, const QString &server)
{
    if (!QDir().mkpath(dir) || !ProductSettings::writeShipped(dir, shippedProfileKey()))
        fail(QStringLiteral("cannot write the settings in %1").arg(dir));
    QSettings ini(QDir(dir).filePath(QLatin1String(ProductInfo::SettingsFile)), QSettings::IniFormat);
    ini.setValue(QLatin1String(SettingsKeys::Server), server);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        fail(QStringLiteral("cannot write the settings in %1").arg(dir));
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A timer of the window thread that should fire every millisecond: the longest gap between two of
// its ticks, less the interval, is the longest the thread was busy (or kept waiting) with anything
// else. Beside it, the processor time the thread used in that gap and the most it used in any gap.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(ProbeIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadCpuSeconds();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    double longestStallMs() const { return std::max(0.0, m_longestGap / 1e6 - ProbeIntervalMs); }
    double cpuInLongestMs() const { return m_cpuInLongest * 1e3; }
    double longestCpuMs() const { return m_longestCpu * 1e3; }
    int ticks() const { return m_ticks; }
    // Of the stalls over 10 ms: how many were over `ms`, and the median of their processor time.
    int stallsOver(double ms) const
    {
        return int(std::count_if(m_stalls.begin(), m_stalls.end(), [ms](const Stall &stall) { return stall.ms > ms; }));
    }
    double medianCpuOfStallsMs() const
    {
        std::vector<double> cpu;
        for (const Stall &stall : m_stalls)
            cpu.push_back(stall.cpuMs);
        return median(cpu);
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double cpu = threadCpuSeconds();
        const qint64 gap = now - m_last;
        if (gap > m_longestGap) {
            m_longestGap = gap;
            m_cpuInLongest = cpu - m_lastCpu;
        }
        m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
        if (gap / 1e6 - ProbeIntervalMs > 10)
            m_stalls.push_back(Stall{gap / 1e6 - ProbeIntervalMs, (cpu - m_lastCpu) * 1e3});
        m_last = now;
        m_lastCpu = cpu;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_lastCpu = 0;
    qint64 m_longestGap = 0;
    double m_cpuInLongest = 0;
    double m_longestCpu = 0;
    struct Stall
    {
        double ms;
        double cpuMs;
    };
    std::vector<Stall> m_stalls;   // those over 10 ms
    int m_ticks = 0;
};

struct Setup
{
    QString cluster;
    QString fullName, emptyName;   // databases: 100,000 contacts, none
    QString full, empty;           // their connection strings
    QString follower;              // the role the following desk signs in under
    QTemporaryDir work;
    QStringList profiles;
};

// What the follower's statements read since the reset, as the server counts it; each statement is
// printed on a line of its own.
struct Statistics
{
    double rows = 0;
    double statements = 0;
};

Statistics readStatistics(const Setup &setup)
{
    Statistics read;
    rowsOnServer(setup.full,
                 QStringLiteral("SELECT calls, rows, query, mean_exec_time, max_exec_time FROM pg_stat_statements "
                                "WHERE userid = (SELECT oid FROM pg_roles WHERE rolname = ?) ORDER BY rows DESC, calls DESC"),
                 {setup.follower}, [&read](const QSqlQuery &query) {
                     read.statements += query.value(0).toDouble();
                     read.rows += query.value(1).toDouble();
                     std::printf("    %6lld calls %8lld rows, %.2f ms a call (at most %.2f)  %s\n", query.value(0).toLongLong(),
                                 query.value(1).toLongLong(), query.value(3).toDouble(), query.value(4).toDouble(),
                                 qPrintable(query.value(2).toString().simplified().left(100)));
                 });
    return read;
}

// What one import did to the desk that followed it.
struct Followed
{
    Statistics read;
    double stallMs = 0;
};

// One desk started on the server with 100,000 contacts follows another process's import of the
// profiles until it lists them all; afterwards the imported contacts are removed again.
Followed followImport(Setup &setup, int round)
{
    const qint64 highest = valueOnServer(setup.full, QStringLiteral("SELECT max(profileid) FROM contacts")).toLongLong();
    const QString deskDir = setup.work.filePath(QStringLiteral("follower%1").arg(round));
    const QString importerDir = setup.work.filePath(QStringLiteral("importer%1").arg(round));
    makeDeskDirectory(deskDir, setup.full + QStringLiteral(" user=") + setup.follower);
    makeDeskDirectory(importerDir, setup.full);

    FakeDesktop desktop;
    auto frame = std::make_unique<frmMain>(deskDir, desktop.desktop());
    if (!frame->MDIForm_Load())
        fail(QStringLiteral("the desk did not start: %1").arg(desktop.prompts.messages.value(0).text));
    frame->show();
    const QAbstractItemModel *list = frame->contactList()->findChild<QListView *>(QStringLiteral("List1"))->model();
    if (!QTest::qWaitForWindowExposed(frame.get()) || list->rowCount() != Contacts)
        fail(QStringLiteral("the desk lists %1 contacts, not %2").arg(list->rowCount()).arg(Contacts));
    // Whatever the start and the window's activation read is over before the count begins.
    QTest::qWait(300);
    execOnServer(setup.full, {QStringLiteral("SELECT pg_stat_statements_reset((SELECT oid FROM pg_roles WHERE rolname = '%1'), 0, 0)")
                                  .arg(setup.follower)});

    QProcess importer;
    importer.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (importer.state() == QProcess::NotRunning && list->rowCount() >= Contacts + Profiles)
            loop.quit();
    });
    QTimer::singleShot(TimeoutMinutes * 60 * 1000, &loop, &QEventLoop::quit);
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    probe.start();
    check.start(50);
    importer.start(QStringLiteral(IMPORT_DESK_PROGRAM), QStringList{setup.full, importerDir} + setup.profiles);
    loop.exec();
    probe.stop();
    check.stop();

    const double seconds = clock.elapsed() / 1000.0;
    if (importer.state() != QProcess::NotRunning) {
        importer.kill();
        importer.waitForFinished();
        fail(QStringLiteral("the import took longer than %1 minutes").arg(TimeoutMinutes));
    }
    const QString said = QString::fromUtf8(importer.readAll());
    if (importer.exitStatus() != QProcess::NormalExit || importer.exitCode() != 0 || !said.contains(QLatin1String("imported"))
        || said.contains(QLatin1String("message:")))
        fail(QStringLiteral("the import did not go through: %1").arg(said.right(2000)));
    if (list->rowCount() != Contacts + Profiles)
        fail(QStringLiteral("the desk lists %1 contacts after the import, not %2").arg(list->rowCount()).arg(Contacts + Profiles));
    if (!desktop.prompts.messages.isEmpty())
        fail(QStringLiteral("the desk said: %1").arg(desktop.prompts.messages.first().text));

    std::printf("  follow %d: the import took %.1f s; %d probe ticks; the follower's statements:\n", round, seconds,
                probe.ticks());
    Followed followed;
    followed.read = readStatistics(setup);
    followed.stallMs = probe.longestStallMs();
    std::printf("  follow %d: %.0f rows in %.0f statements; longest stall %.1f ms (%.1f ms of it on the processor), "
                "most processor time between two ticks %.1f ms; %d stalls over 10 ms (median processor time %.1f ms), "
                "%d over 50 ms\n",
                round, followed.read.rows, followed.read.statements, followed.stallMs, probe.cpuInLongestMs(),
                probe.longestCpuMs(), probe.stallsOver(10), probe.medianCpuOfStallsMs(), probe.stallsOver(50));

    frame.reset();
    execOnServer(setup.full, {QStringLiteral("DELETE FROM contacts WHERE profileid > %1").arg(highest),
                              QStringLiteral("VACUUM ANALYZE")});
    return followed;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int starts = runsFromArguments(argc, argv, 9);
    const int follows = std::max(1, starts / 3);

    printEachLineAtOnce();
    Setup setup;
    setup.cluster = benchCluster();
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    setup.fullName = QStringLiteral("bench_desk_full_") + suffix;
    setup.emptyName = QStringLiteral("bench_desk_empty_") + suffix;
    setup.follower = QStringLiteral("bench_follower_") + suffix;
    setup.full = onDatabase(setup.cluster, setup.fullName);
    setup.empty = onDatabase(setup.cluster, setup.emptyName);
    execOnServer(setup.cluster, {QStringLiteral("CREATE DATABASE ") + setup.fullName,
                                 QStringLiteral("CREATE DATABASE ") + setup.emptyName,
                                 QStringLiteral("CREATE ROLE %1 LOGIN").arg(setup.follower)});

    // 100,000 generated contacts moved to the server by the setup tool, as a site moves there.
    const QString site = setup.work.filePath(QStringLiteral("site"));
    makeProgramDirectory(site, Contacts);
    const double copied = runSetupTool({QStringLiteral("--server"), setup.full, QStringLiteral("--copy-from"), site});
    std::printf("the setup tool moved %d contacts to the server in %.1f s\n", Contacts, copied);
    runSetupTool({QStringLiteral("--server"), setup.empty});
    // Every table analysed, as the server's autovacuum leaves them soon after the copy (without
    // statistics the planner may scan the whole record of changes at every look). The follower
    // reads and writes the contacts and nothing else.
    execOnServer(setup.full, {QStringLiteral("VACUUM ANALYZE"),
                              QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"),
                              QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1").arg(setup.follower),
                              QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1").arg(setup.follower)});
    // Fails unless bench/run loaded the extension at the server's start.
    valueOnServer(setup.full, QStringLiteral("SELECT count(*) FROM pg_stat_statements"));

    const QString emptyDesk = setup.work.filePath(QStringLiteral("start-empty"));
    const QString fullDesk = setup.work.filePath(QStringLiteral("start-full"));
    makeDeskDirectory(emptyDesk, setup.empty);
    makeDeskDirectory(fullDesk, setup.full);
    const auto [empty, filled] = alternateStarts(emptyDesk.toStdString(), fullDesk.toStdString(), Contacts, starts);
    empty.print("0 contacts");
    filled.print("100,000 contacts");
    std::printf("server_start_100k_vs_empty by processor time %.2f\n", median(filled.cpuSeconds) / median(empty.cpuSeconds));

    // Other contacts than the server holds, each with a picture of its own.
    setup.profiles = makeProfiles(setup.work.filePath(QStringLiteral("profiles")), Profiles, 777u, 6 * 1024);
    std::vector<double> rowsPerChange, stalls;
    for (int round = 1; round <= follows; ++round) {
        const Followed followed = followImport(setup, round);
        rowsPerChange.push_back(followed.read.rows / Profiles);
        stalls.push_back(followed.stallMs);
    }

    std::printf("figure server_start_100k_vs_empty %.2f goal <=3\n", median(filled.seconds) / median(empty.seconds));
    std::printf("figure follow_rows_read_per_change %.2f goal <=2\n", median(rowsPerChange));
    std::printf("figure follow_longest_stall_ms %.1f goal <=50\n", median(stalls));

    execOnServer(setup.cluster, {QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(setup.fullName),
                                 QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(setup.emptyName),
                                 QStringLiteral("DROP ROLE %1").arg(setup.follower)});
    return 0;
}
