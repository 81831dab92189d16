// Contacts on a PostgreSQL server. Filling the contact list with 100,000 contacts from the server,
// beside psql copying the same rows out of it in the same order; and importing one profile into
// the server, beside importing it into the SQLite file beside the program. The server is a private
// cluster on a Unix socket that bench/run starts (AMORAVIA_BENCH_PG names its maintenance database),
// writing to disk as a production server does.

#include <benchmark/benchmark.h>

#include "BenchServer.h"
#include "ContactGenerator.h"
#include "Figures.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "import/CryptBytes.h"
#include "import/ImportCommand.h"
#include "list/frmContList.h"
#include "store/ContactFields.h"
#include "store/ContactUndo.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "store/ServerSchema.h"
#include "text/Windows1252.h"
#include "../tests/support/FakeDesktop.h"

namespace {

constexpr int Contacts = 100000;
// What the list reads of every contact, in the list's order.
const char ListCopy[] = "COPY (SELECT profileid, fname, lname FROM contacts ORDER BY lname ASC) TO STDOUT";

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_server: %s\n", qPrintable(what));
    std::exit(1);
}

struct Setup
{
    QString cluster;      // the maintenance database
    QString loadServer;   // 100,000 contacts
    QString importServer; // the import's database, empty at the start
    QString loadName, importName;
    QTemporaryDir work;
    QString profilePath;
    QByteArray pictureFile;
};

Setup *g_setup = nullptr;

void BM_ServerLoadProfiles(benchmark::State &state)
{
    FakePrompts prompts;
    for (auto _ : state) {
        Database db;
        db.OpenServer(g_setup->loadServer);
        std::unique_ptr<Recordset> table;
        ContactUndo undo;
        frmContList list(db, table, prompts, undo);
        benchmark::DoNotOptimize(list.findChild<QListView *>(QStringLiteral("List1"))->model()->rowCount());
    }
}

void BM_PsqlCopyOut(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess psql;
        psql.setStandardOutputFile(QProcess::nullDevice());
        psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"),
                                            g_setup->loadServer, QStringLiteral("-c"), QLatin1String(ListCopy)});
        if (!psql.waitForFinished(-1) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0)
            state.SkipWithError("psql failed");
    }
}

// The frame's side of an import: the open database and its shared record set, refilled after
// each import the way the contact list reopens it.
class Frame
{
public:
    Frame(const QString &programDir, const QString &server)
    {
        if (server.isEmpty())
            m_db.OpenDatabase(QDir(programDir).filePath(QStringLiteral("Vezedaz.mdb")));
        else
            m_db.OpenServer(server);
        m_table = m_db.OpenRecordset(QLatin1String(ContactListQuery));
        context.prompts = &prompts;
        context.programDir = programDir;
        context.profileKey = shippedProfileKey();
        context.settingsFile = QDir(programDir).filePath(QStringLiteral("Amoravia.ini"));
        context.contactTable = [this] { return m_table.get(); };
        context.database = &m_db;
        context.loadProfiles = [this] { m_table = m_db.OpenRecordset(QLatin1String(ContactListQuery)); };
    }

    // The picture of the contact just imported, removed from the program directory and from the
    // server, so the next import takes the same name again.
    bool forgetPicture(const QString &file)
    {
        if (m_db.sharesPictures()) {
            QSqlQuery query(QSqlDatabase::database(m_db.connectionName(), false));
            if (!query.exec(QStringLiteral("DELETE FROM contactpictures")))
                return false;
        }
        return QFile::remove(file);
    }

    FakePrompts prompts;
    ImportContext context;

private:
    Database m_db;
    std::unique_ptr<Recordset> m_table;
};

QString importDir(bool server)
{
    return g_setup->work.filePath(server ? QStringLiteral("desk-server") : QStringLiteral("desk-sqlite"));
}

// Imports the profile once per iteration; the picture it wrote is forgotten outside the timing,
// so every import writes the same name.
void importRepeatedly(benchmark::State &state, bool server)
{
    const QString dir = importDir(server);
    Frame frame(dir, server ? g_setup->importServer : QString());
    const QString picture = QDir(dir).filePath(QStringLiteral("photo.jpg"));
    for (auto _ : state) {
        ImportProfileFile(g_setup->profilePath, frame.context);
        state.PauseTiming();
        if (!frame.prompts.messages.isEmpty() || !frame.forgetPicture(picture)) {
            state.SkipWithError("the import failed");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_ImportIntoServer(benchmark::State &state)
{
    importRepeatedly(state, true);
}

void BM_ImportIntoSqlite(benchmark::State &state)
{
    importRepeatedly(state, false);
}

// A member's profile as the service sends it: short texts and a picture of 60 KiB.
void makeProfile(Setup &setup)
{
    QStringList fields;
    for (const ContactField &field : ContactFields)
        fields << QStringLiteral("%1 of Zo\u00EB Fran\u00E7ois").arg(QLatin1String(field.name));
    fields[9] = QStringLiteral("photo.jpg");
    QByteArray picture(60 * 1024, Qt::Uninitialized);
    quint32 x = 0x9E3779B9u;
    for (char &c : picture) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    setup.pictureFile = picture + "XXP";
    QByteArray bytes = toWindows1252(fields.join(QLatin1Char('|'))) + '|' + setup.pictureFile;
    CryptBytes(bytes, shippedProfileKey());
    setup.profilePath = setup.work.filePath(QStringLiteral("member.xxp"));
    QFile file(setup.profilePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(setup.profilePath));
}

// 100,000 generated contacts moved to the server by the setup tool, as a site moves there.
void fillLoadServer(Setup &setup)
{
    const QString site = setup.work.filePath(QStringLiteral("site"));
    makeProgramDirectory(site, Contacts);
    const double seconds = runSetupTool({QStringLiteral("--server"), setup.loadServer, QStringLiteral("--copy-from"), site});
    std::printf("the setup tool moved %d contacts to the server in %.1f s\n", Contacts, seconds);
    execOnServer(setup.loadServer, {QStringLiteral("VACUUM ANALYZE contacts")});
}

// The timings below are of the real thing: the list shows every contact, and an import into the
// server stores the record and the picture's bytes without a message.
void checkWorks(Setup &setup)
{
    {
        FakePrompts prompts;
        Database db;
        db.OpenServer(setup.loadServer);
        std::unique_ptr<Recordset> table;
        ContactUndo undo;
        frmContList list(db, table, prompts, undo);
        const int shown = list.findChild<QListView *>(QStringLiteral("List1"))->model()->rowCount();
        if (shown != Contacts || !prompts.messages.isEmpty())
            fail(QStringLiteral("the list shows %1 contacts from the server, not %2").arg(shown).arg(Contacts));
    }
    for (const bool server : {false, true}) {
        const QString dir = importDir(server);
        if (!QDir().mkpath(dir))
            fail(QStringLiteral("cannot make %1").arg(dir));
        if (!server)
            makeProgramDirectory(dir, 0);
    }
    Frame frame(importDir(true), setup.importServer);
    ImportProfileFile(setup.profilePath, frame.context);
    if (!frame.prompts.messages.isEmpty())
        fail(QStringLiteral("the import into the server said: %1").arg(frame.prompts.messages.first().text));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-check"));
    db.setConnectOptions(setup.importServer);
    bool stored = false;
    if (db.open()) {
        QSqlQuery query(db);
        stored = query.exec(QStringLiteral("SELECT c.pic, p.bytes FROM contacts c JOIN contactpictures p USING (profileid)"))
                 && query.next() && query.value(0).toString() == QLatin1String("~photo.jpg")
                 && query.value(1).toByteArray() == setup.pictureFile;
        query = QSqlQuery();
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-check"));
    if (!stored || !QFile::remove(QDir(importDir(true)).filePath(QStringLiteral("photo.jpg"))))
        fail(QStringLiteral("the import did not store the profile and its picture on the server"));
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_ServerLoadProfiles)->Apply(configure);
BENCHMARK(BM_PsqlCopyOut)->Apply(configure);
BENCHMARK(BM_ImportIntoServer)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(7)->DisplayAggregatesOnly(true);
BENCHMARK(BM_ImportIntoSqlite)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(7)->DisplayAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Setup setup;
    setup.cluster = benchCluster();
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    setup.loadName = QStringLiteral("bench_load_") + suffix;
    setup.importName = QStringLiteral("bench_import_") + suffix;
    execOnServer(setup.cluster, {QStringLiteral("CREATE DATABASE ") + setup.loadName, QStringLiteral("CREATE DATABASE ") + setup.importName});
    setup.loadServer = onDatabase(setup.cluster, setup.loadName);
    setup.importServer = onDatabase(setup.cluster, setup.importName);
    execOnServer(setup.importServer, ServerSchemaDefinition());
    g_setup = &setup;

    int status = 0;
    try {
        makeProfile(setup);
        fillLoadServer(setup);
        checkWorks(setup);
        FigureReporter reporter;
        if (!runInterleaved(argc, argv, reporter))
            status = 1;
        const auto ratio = [&reporter](const char *ours, const char *theirs) {
            const double a = reporter.medians[ours], b = reporter.medians[theirs];
            return a > 0 && b > 0 ? a / b : -1.0;
        };
        std::printf("figure server_load_100k_vs_psql_copy %.2f goal <=2.0\n", ratio("BM_ServerLoadProfiles", "BM_PsqlCopyOut"));
        std::printf("figure server_import_vs_sqlite %.2f goal <=3\n", ratio("BM_ImportIntoServer", "BM_ImportIntoSqlite"));
    } catch (const Failure &failure) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(failure.text()));
        status = 1;
    }
    execOnServer(setup.cluster, {QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(setup.loadName),
                         QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(setup.importName)});
    return status;
}
