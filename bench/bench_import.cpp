// Importing a 32 MiB profile file through the import command, beside the least any import has to
// do: read the same file, decipher it with OpenSSL's RC4 and write the deciphered bytes to a new
// file. The import also takes the profile apart, writes the picture, stores the record and
// refills the record set; the figure says what all of that costs on top.

#include <benchmark/benchmark.h>

#include "Figures.h"
#include "OpenSslRc4.h"
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "import/CryptBytes.h"
#include "import/ImportCommand.h"
#include "import/ProfileFormat.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "text/Windows1252.h"
#include "../tests/support/FakeDesktop.h"

namespace {

constexpr qsizetype ProfileSize = 32 * 1024 * 1024;
const char PictureName[] = "photo.jpg";

QString profileKey()
{
    return QString::fromUtf8("]7qw\xC3\xB6?&$~>n8#5\xC2\xB3[t|");
}

// Everything both benchmarks work on, set up once in main().
struct Fixture
{
    QString workDir;      // the profile, the baseline's output, the database and the settings
    QString programDir;   // where the import writes pictures; holds nothing else
    QString profilePath;
    QStringList fields;   // the 24 texts in profile order
    QByteArray pictureFile;   // what the picture file must hold: the bytes after the 24th separator
    QByteArray plain;         // the whole deciphered profile
    QString databasePath;
};

Fixture g_fixture;

// 24 short texts, one with letters outside ASCII, and a picture of pseudo-random bytes in which
// the separator byte turns up all over: the split must leave every one of them in the picture.
void makeProfile(Fixture &fixture)
{
    for (int n = 0; n < 24; ++n)
        fixture.fields << QStringLiteral("Field %1").arg(n);
    fixture.fields[0] = QStringLiteral("Zo\u00EB");
    fixture.fields[1] = QStringLiteral("Fran\u00E7ois \u20AC");
    fixture.fields[PictureNameField] = QLatin1String(PictureName);

    const QByteArray head = toWindows1252(fixture.fields.join(QLatin1Char('|'))) + '|';
    const qsizetype pictureSize = ProfileSize - head.size() - 3;
    QByteArray picture(pictureSize, Qt::Uninitialized);
    std::uint32_t x = 0x9E3779B9u;
    for (char &c : picture) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    fixture.pictureFile = picture + "XXP";
    fixture.plain = head + fixture.pictureFile;

    QByteArray enciphered = fixture.plain;
    CryptBytes(enciphered, profileKey());
    QFile file(fixture.profilePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(enciphered) != enciphered.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(fixture.profilePath));
        std::exit(1);
    }
}

void createDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    const bool made = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
                      && sqlite3_exec(db, ContactTableDefinition().toUtf8().constData(), nullptr, nullptr, nullptr)
                             == SQLITE_OK;
    sqlite3_close(db);
    if (!made) {
        std::fprintf(stderr, "cannot create the contact database %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The frame's side of an import: the open database and its shared record set, refilled after
// each import the way the contact list reopens it.
class Frame
{
public:
    explicit Frame(const Fixture &fixture)
    {
        m_db.OpenDatabase(fixture.databasePath);
        m_table = m_db.OpenRecordset(QLatin1String(ContactListQuery));
        context.prompts = &prompts;
        context.programDir = fixture.programDir;
        context.profileKey = profileKey();
        context.settingsFile = QDir(fixture.workDir).filePath(QStringLiteral("Amoravia.ini"));
        context.contactTable = [this] { return m_table.get(); };
        context.loadProfiles = [this] { m_table = m_db.OpenRecordset(QLatin1String(ContactListQuery)); };
    }

    Recordset &table() { return *m_table; }

    void deleteAllRecords()
    {
        if (m_table->RecordCount() == 0)
            return;
        m_table->MoveFirst();
        while (!m_table->Eof())
            m_table->Delete();
    }

    FakePrompts prompts;
    ImportContext context;

private:
    Database m_db;
    std::unique_ptr<Recordset> m_table;
};

// Removes what one import left in the program directory. Returns false unless that was exactly
// the one picture file, whole.
bool removePicture(const Fixture &fixture)
{
    const QFileInfoList left = QDir(fixture.programDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    bool whole = left.size() == 1 && left.first().fileName() == QLatin1String(PictureName)
                 && left.first().size() == fixture.pictureFile.size();
    for (const QFileInfo &file : left)
        whole = QFile::remove(file.absoluteFilePath()) && whole;
    return whole;
}

// One import checked through and through, so the timings below are of an import that works:
// no message, one record holding every field and the picture's path, and the picture file
// holding exactly the bytes after the 24th separator.
bool importWorks(const Fixture &fixture)
{
    Frame frame(fixture);
    ImportProfileFile(fixture.profilePath, frame.context);
    bool ok = true;
    auto fail = [&ok](const QString &what) {
        std::fprintf(stderr, "import check failed: %s\n", qPrintable(what));
        ok = false;
    };
    for (const FakePrompts::Message &message : std::as_const(frame.prompts.messages))
        fail(QStringLiteral("message \"%1\"").arg(message.text));

    const QString picturePath = QDir(fixture.programDir).filePath(QLatin1String(PictureName));
    Recordset &table = frame.table();
    if (table.RecordCount() != 1) {
        fail(QStringLiteral("%1 records instead of 1").arg(table.RecordCount()));
    } else {
        table.MoveFirst();
        for (const ContactField &field : ContactFields) {
            const QString expected = std::string_view(field.name) == "pic" ? picturePath
                                                                           : fixture.fields[field.profilePosition];
            const QString stored = table.Fields(QLatin1String(field.name)).toString();
            if (stored != expected)
                fail(QStringLiteral("%1 is \"%2\", expected \"%3\"").arg(QLatin1String(field.name), stored, expected));
        }
    }

    QFile picture(picturePath);
    if (!picture.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no picture file %1").arg(picturePath));
    else if (picture.size() != fixture.pictureFile.size())
        fail(QStringLiteral("picture of %1 bytes, expected %2").arg(picture.size()).arg(fixture.pictureFile.size()));
    else if (picture.readAll() != fixture.pictureFile)
        fail(QStringLiteral("the picture's bytes differ from the profile's"));
    picture.close();

    removePicture(fixture);
    frame.deleteAllRecords();
    return ok;
}

// The bytes CryptBytes makes of the profile key, which OpenSSL's RC4 is keyed with.
QByteArray profileKeyBytes()
{
    return toWindows1252(profileKey());
}

// Reads the whole file, deciphers it with a keystream started afresh from the key and writes it to
// outPath, which must not exist yet.
bool readDecipherWrite(OpenSslRc4 &rc4, const std::string &inPath, const std::string &outPath)
{
    const int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info;
    if (::fstat(in, &info) != 0) {
        ::close(in);
        return false;
    }
    const std::size_t size = std::size_t(info.st_size);
    std::unique_ptr<unsigned char[]> data(new unsigned char[size]);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(in, data.get() + done, size - done);
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    ::close(in);
    if (done != size || !rc4.restart() || !rc4.apply(data.get(), size))
        return false;

    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    done = 0;
    while (done < size) {
        const ssize_t put = ::write(out, data.get() + done, size - done);
        if (put <= 0)
            break;
        done += std::size_t(put);
    }
    return ::close(out) == 0 && done == size;
}

std::string baselineOutput(const Fixture &fixture)
{
    return QDir(fixture.workDir).filePath(QStringLiteral("baseline.out")).toStdString();
}

// The baseline's output must be the plain profile, or the two sides do not do the same work.
bool baselineWorks(const Fixture &fixture)
{
    OpenSslRc4 rc4(profileKeyBytes());
    if (!rc4.isReady()) {
        std::fprintf(stderr, "OpenSSL's RC4 is not available (legacy provider missing?)\n");
        return false;
    }
    const std::string out = baselineOutput(fixture);
    const bool written = readDecipherWrite(rc4, fixture.profilePath.toStdString(), out);
    QFile file(QString::fromStdString(out));
    const bool same = written && file.open(QIODevice::ReadOnly) && file.readAll() == fixture.plain;
    file.close();
    QFile::remove(file.fileName());
    if (!same)
        std::fprintf(stderr, "OpenSSL's RC4 does not give the plain profile back\n");
    return same;
}

void BM_ReadOpenSslRc4Write(benchmark::State &state)
{
    const Fixture &fixture = g_fixture;
    OpenSslRc4 rc4(profileKeyBytes());
    const std::string in = fixture.profilePath.toStdString();
    const std::string out = baselineOutput(fixture);
    for (auto _ : state) {
        if (!readDecipherWrite(rc4, in, out)) {
            state.SkipWithError("reading, deciphering or writing failed");
            break;
        }
        state.PauseTiming();
        ::unlink(out.c_str());
        state.ResumeTiming();
    }
    ::unlink(out.c_str());
    state.SetBytesProcessed(state.iterations() * ProfileSize);
}

void BM_ImportProfileFile(benchmark::State &state)
{
    const Fixture &fixture = g_fixture;
    Frame frame(fixture);
    for (auto _ : state) {
        ImportProfileFile(fixture.profilePath, frame.context);
        // Every import starts with the picture name free and the table as it was.
        state.PauseTiming();
        const bool imported = removePicture(fixture) && frame.prompts.messages.isEmpty()
                              && frame.table().RecordCount() == 1;
        frame.deleteAllRecords();
        state.ResumeTiming();
        if (!imported) {
            state.SkipWithError("the import did not store one record and one whole picture");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * ProfileSize);
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
    b->Repetitions(15)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_ReadOpenSslRc4Write)->Apply(configure);
BENCHMARK(BM_ImportProfileFile)->Apply(configure);

// Keeps the median real time of every benchmark while the console reporter prints as usual.

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("program"))) {
        std::fprintf(stderr, "cannot make a temporary directory\n");
        return 1;
    }
    Fixture &fixture = g_fixture;
    fixture.workDir = dir.path();
    fixture.programDir = dir.filePath(QStringLiteral("program"));
    fixture.profilePath = dir.filePath(QStringLiteral("contact.xxp"));
    fixture.databasePath = dir.filePath(QStringLiteral("Vezedaz.mdb"));
    makeProfile(fixture);
    createDatabase(fixture.databasePath);
    if (!importWorks(fixture) || !baselineWorks(fixture))
        return 1;

    FigureReporter reporter;
    if (!runInterleaved(argc, argv, reporter))
        return 1;

    const auto ours = reporter.medians.find("BM_ImportProfileFile");
    const auto theirs = reporter.medians.find("BM_ReadOpenSslRc4Write");
    if (ours != reporter.medians.end() && theirs != reporter.medians.end() && theirs->second > 0)
        std::printf("figure import_32MiB_vs_read_openssl_write %.2f goal <=1.2\n", ours->second / theirs->second);
    return 0;
}
