// Exporting 10,000 contacts with their pictures to one vCard file, beside the least the same work
// needs: read the same 10,000 picture files and write their bytes to one file. The export also
// reads each record's 24 fields, writes them as text, base64-encodes the pictures, folds the
// lines and writes through a temporary file renamed at the end; the figure says what that costs.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "ContactGenerator.h"
#include "Figures.h"
#include "app/ProductInfo.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "vcard/VCard.h"
#include "vcard/VCardFile.h"

namespace {

constexpr int Contacts = 10000;

struct Fixture
{
    QString programDir;
    QString output;
    QStringList pictures;   // in the record set's order
    qint64 pictureBytes = 0;
};

Fixture g_fixture;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_vcard: %s\n", qPrintable(why));
    std::exit(1);
}

// A picture of 4 to 12 KiB for every contact, beside the program, named in its pic as "~" + name.
void addPictures(Fixture &fixture)
{
    const QString database = QDir(fixture.programDir).filePath(QLatin1String(ProductInfo::DatabaseFile));
    sqlite3 *db = nullptr;
    if (sqlite3_open(database.toUtf8().constData(), &db) != SQLITE_OK
        || sqlite3_exec(db, "UPDATE Contacts SET pic = '~p' || ProfileID || '.jpg'", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot name the pictures in %1").arg(database));
    sqlite3_close(db);

    std::uint32_t x = 0x9E3779B9u;
    for (int id = 1; id <= Contacts; ++id) {
        x = x * 1664525u + 1013904223u;
        QByteArray bytes(4096 + qsizetype(x % 8192), Qt::Uninitialized);
        for (char &c : bytes) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
        QFile file(QDir(fixture.programDir).filePath(QStringLiteral("p%1.jpg").arg(id)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write %1").arg(file.fileName()));
        fixture.pictureBytes += bytes.size();
    }
}

std::unique_ptr<Recordset> openContacts(Database &db)
{
    return db.OpenRecordset(QLatin1String(ContactListQuery));
}

void listPictures(Fixture &fixture)
{
    Database db;
    db.OpenDatabase(QDir(fixture.programDir).filePath(QLatin1String(ProductInfo::DatabaseFile)));
    const auto records = openContacts(db);
    for (records->MoveFirst(); !records->Eof(); records->MoveNext())
        fixture.pictures << fixture.programDir + QLatin1Char('/') + records->Fields(QStringLiteral("pic")).toString().mid(1);
}

// The export as the list's menu runs it: over the list's record set, opened fresh for each run so
// that the rows' other columns are read as the export first needs them.
void BM_ExportVCards(benchmark::State &state)
{
    Database db;
    db.OpenDatabase(QDir(g_fixture.programDir).filePath(QLatin1String(ProductInfo::DatabaseFile)));
    for (auto _ : state) {
        state.PauseTiming();
        auto records = openContacts(db);
        state.ResumeTiming();
        try {
            ExportVCards(*records, {}, g_fixture.programDir, g_fixture.output);
        } catch (const Failure &failure) {
            state.SkipWithError(qPrintable(failure.text()));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * g_fixture.pictureBytes);
}

void BM_ReadWritePictures(benchmark::State &state)
{
    for (auto _ : state) {
        QFile out(g_fixture.output);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("cannot write the output");
            break;
        }
        for (const QString &path : g_fixture.pictures) {
            QFile in(path);
            if (!in.open(QIODevice::ReadOnly) || out.write(in.readAll()) < 0) {
                state.SkipWithError("cannot copy a picture");
                return;
            }
        }
        out.close();
    }
    state.SetBytesProcessed(state.iterations() * g_fixture.pictureBytes);
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    b->Repetitions(9)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_ReadWritePictures)->Apply(configure);
BENCHMARK(BM_ExportVCards)->Apply(configure);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("cannot make a temporary directory"));
    g_fixture.programDir = dir.filePath(QStringLiteral("program"));
    g_fixture.output = dir.filePath(QStringLiteral("contacts.vcf"));
    makeProgramDirectory(g_fixture.programDir, Contacts);
    addPictures(g_fixture);
    listPictures(g_fixture);

    // What is measured must be right: every card with its picture.
    Database db;
    db.OpenDatabase(QDir(g_fixture.programDir).filePath(QLatin1String(ProductInfo::DatabaseFile)));
    ExportVCards(*openContacts(db), {}, g_fixture.programDir, g_fixture.output);
    QFile exported(g_fixture.output);
    if (!exported.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no export"));
    const VCardReadResult read = readVCards(exported.readAll());
    if (read.contacts.size() != Contacts || !read.problems.isEmpty())
        fail(QStringLiteral("the export reads back as %1 contacts and %2 problems").arg(read.contacts.size()).arg(read.problems.size()));
    for (const VCardContact &contact : read.contacts) {
        if (contact.photo.size() < 4096)
            fail(QStringLiteral("a card lacks its picture"));
    }

    FigureReporter reporter;
    if (!runInterleaved(argc, argv, reporter))
        return 1;
    const auto ours = reporter.medians.find("BM_ExportVCards");
    const auto theirs = reporter.medians.find("BM_ReadWritePictures");
    if (ours == reporter.medians.end() || theirs == reporter.medians.end() || theirs->second <= 0)
        return 1;
    std::printf("figure vcard_export_10k_vs_copy %.2f goal <=2\n", ours->second / theirs->second);
    return 0;
}
