// Dropping 1,000 small profiles (10 KiB pictures) on a frame that lists 100,000 contacts, through
// the frame's own drop path, beside the least the same work needs: read each file, decipher it
// with OpenSSL's RC4, write its picture and insert its record with SQLite in a transaction of its
// own. Every run starts from a fresh copy of the same program directory.
//
// bench_drop [RUNS]   (RUNS of each side, 3 unless given)

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>

#include "../tests/support/FakeDesktop.h"
#include "ContactGenerator.h"
#include "OpenSslRc4.h"
#include "Runs.h"
#include "app/ProductInfo.h"
#include "app/frmMain.h"
#include "import/ProfileFormat.h"
#include "list/frmContList.h"
#include "store/ContactFields.h"
#include "text/Windows1252.h"

namespace {

constexpr int Contacts = 100000;
constexpr int Profiles = 1000;
constexpr int PictureSize = 10 * 1024;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// A fresh program directory: the same database and settings as `from`, no pictures.
QString freshCopy(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const char *name : {ProductInfo::DatabaseFile, ProductInfo::SettingsFile}) {
        if (!QFile::copy(QDir(from).filePath(QLatin1String(name)), QDir(to).filePath(QLatin1String(name))))
            fail(QStringLiteral("cannot copy %1 into %2").arg(QLatin1String(name), to));
    }
    return to;
}

int pictureCount(const QString &programDir)
{
    return int(QDir(programDir).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
}

struct DropRun
{
    double seconds = 0;
    double reloadSeconds = 0;   // one refill of the list, which a drop does once after its files
};

DropRun dropOnFrame(const QString &programDir, const QStringList &profiles)
{
    FakeDesktop desktop;
    frmMain frame(programDir, desktop.desktop());
    if (!frame.MDIForm_Load())
        fail(QStringLiteral("the frame did not start in %1").arg(programDir));
    frame.show();
    QCoreApplication::processEvents();

    DropRun run;
    const Clock::time_point begin = Clock::now();
    frame.importFiles(profiles);
    QCoreApplication::processEvents();
    run.seconds = secondsSince(begin);

    const int listed = frame.contactList()->findChild<QListView *>(QStringLiteral("List1"))->model()->rowCount();
    if (!desktop.prompts.messages.isEmpty())
        fail(QStringLiteral("the drop said: %1").arg(desktop.prompts.messages.first().text));
    if (listed != Contacts + Profiles || pictureCount(programDir) != Profiles)
        fail(QStringLiteral("the drop listed %1 contacts and wrote %2 pictures").arg(listed).arg(pictureCount(programDir)));

    std::vector<double> reloads;
    for (int n = 0; n < 5; ++n) {
        const Clock::time_point start = Clock::now();
        frame.LoadProfiles();
        reloads.push_back(secondsSince(start));
    }
    std::sort(reloads.begin(), reloads.end());
    run.reloadSeconds = reloads[reloads.size() / 2];
    return run;
}

bool readFile(const std::string &path, std::vector<unsigned char> &data)
{
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (in < 0 || ::fstat(in, &info) != 0)
        return false;
    data.resize(std::size_t(info.st_size));
    std::size_t done = 0;
    for (ssize_t got; done < data.size() && (got = ::read(in, data.data() + done, data.size() - done)) > 0;)
        done += std::size_t(got);
    ::close(in);
    return done == data.size();
}

bool writeNewFile(const std::string &path, const unsigned char *data, std::size_t size)
{
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    std::size_t done = 0;
    for (ssize_t put; done < size && (put = ::write(out, data + done, size - done)) > 0;)
        done += std::size_t(put);
    return ::close(out) == 0 && done == size;
}

// The same work by the shortest road: each file read, deciphered, its picture written, its 24
// fields inserted in a transaction of its own with SQLite's default durability.
double floorRun(const QString &programDir, const QStringList &profiles)
{
    OpenSslRc4 rc4(toWindows1252(shippedProfileKey()));
    if (!rc4.isReady())
        fail(QStringLiteral("OpenSSL's RC4 is not available (legacy provider missing?)"));
    sqlite3 *db = nullptr;
    const QByteArray dbPath = QDir(programDir).filePath(QLatin1String(ProductInfo::DatabaseFile)).toUtf8();
    QByteArray columns, marks;
    for (const ContactField &field : ContactFields) {
        columns += QByteArray(columns.isEmpty() ? "" : ",") + field.name;
        marks += marks.isEmpty() ? "?" : ",?";
    }
    const QByteArray sql = "INSERT INTO Contacts (" + columns + ") VALUES (" + marks + ")";
    const std::string dir = programDir.toStdString() + "/";

    const Clock::time_point begin = Clock::now();
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_open_v2(dbPath.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &insert, nullptr) != SQLITE_OK)
        fail(QStringLiteral("the floor cannot open %1").arg(QString::fromUtf8(dbPath)));
    std::vector<unsigned char> data;
    for (const QString &profile : profiles) {
        if (!readFile(profile.toStdString(), data) || !rc4.restart() || !rc4.apply(data.data(), data.size()))
            fail(QStringLiteral("the floor cannot read %1").arg(profile));
        // The 24 fields, then the picture; every column gets its field's text.
        std::array<QByteArray, 24> fields;
        const unsigned char *field = data.data();
        const unsigned char *const end = field + data.size();
        for (QByteArray &text : fields) {
            const auto *bar = static_cast<const unsigned char *>(std::memchr(field, '|', std::size_t(end - field)));
            text = fromWindows1252(reinterpret_cast<const char *>(field), bar - field).toUtf8();
            field = bar + 1;
        }
        const std::string picture = dir + fields[PictureNameField].toStdString();
        if (!writeNewFile(picture, field, std::size_t(end - field)))
            fail(QStringLiteral("the floor cannot write %1").arg(QString::fromStdString(picture)));
        fields[PictureNameField] = QByteArray::fromStdString(picture);
        for (std::size_t c = 0; c < ContactFields.size(); ++c) {
            const QByteArray &value = fields[ContactFields[c].profilePosition];
            sqlite3_bind_text(insert, int(c) + 1, value.constData(), int(value.size()), SQLITE_STATIC);
        }
        if (sqlite3_step(insert) != SQLITE_DONE)
            fail(QStringLiteral("the floor cannot insert: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    const double seconds = secondsSince(begin);
    if (pictureCount(programDir) != Profiles)
        fail(QStringLiteral("the floor wrote %1 pictures").arg(pictureCount(programDir)));
    return seconds;
}

void printSeries(const char *name, const std::vector<double> &values)
{
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    std::printf("%-26s median %.3f (min %.3f, max %.3f, %zu runs)\n", name, median(values), *least, *most,
                values.size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = runsFromArguments(argc, argv, 3);

    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("original"));
    const QString work = dir.filePath(QStringLiteral("program"));
    makeProgramDirectory(original, Contacts);
    const QStringList profiles = makeProfiles(dir.filePath(QStringLiteral("dropped")), Profiles, 77, PictureSize);

    // Each drop and its floor run back to back: their ratio holds while the machine's speed, and
    // above all the time a disk sync takes, drifts from run to run.
    std::vector<double> drops, floors, reloads, ratios;
    for (int n = 0; n < runs; ++n) {
        const DropRun drop = dropOnFrame(freshCopy(original, work), profiles);
        const double floor = floorRun(freshCopy(original, work), profiles);
        drops.push_back(drop.seconds);
        reloads.push_back(drop.reloadSeconds);
        floors.push_back(floor);
        ratios.push_back(drop.seconds / floor);
    }
    printSeries("drop on the frame", drops);
    printSeries("floor", floors);
    printSeries("one refill of the list", reloads);
    printSeries("drop / floor, run by run", ratios);
    std::printf("figure drop_1000_vs_floor %.2f goal <=1.5\n", median(ratios));
    return 0;
}
