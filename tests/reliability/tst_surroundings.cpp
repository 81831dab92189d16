#include <csignal>
#include <cstdio>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "FakeDesktop.h"
#include "ProgramDir.h"
#include "app/frmMain.h"
#include "list/frmContList.h"
#include "Generations.h"
#include "app/ProductInfo.h"
#include "store/ContactFields.h"
#include "store/Recordset.h"

// What the program does when its surroundings fail it: another program locking the database, a
// read-only program directory, a full disk, a damaged database, a table unlike the one the setup
// step makes, settings without a usable key. Each case says the exact message the user gets, or
// that there is none; a refused action changes nothing and works once the fault is gone.

namespace {

// Every answer must come within SQLite's busy timeout of the program (one second for each statement
// that waits, at most two in one action), far from a frozen window; the bound leaves room for a busy
// machine and a sanitizer build.
constexpr qint64 AnswerBoundMs = 4000;

int holdLock(int argc, char **argv)
{
    // --hold-lock <database> <reading|writing|exclusive>: holds the lock until stdin closes.
    QCoreApplication app(argc, argv);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[2]));
    if (!db.open())
        return 2;
    const QByteArray mode = argv[3];
    QSqlQuery query(db);
    const bool locked = mode == "reading"   ? query.exec(QStringLiteral("BEGIN")) && query.exec(QStringLiteral("SELECT COUNT(*) FROM Contacts"))
                        : mode == "writing" ? query.exec(QStringLiteral("BEGIN IMMEDIATE"))
                                            : query.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    if (!locked)
        return 3;
    std::puts("locked");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// Root writes into any directory whatever its mode: the calling thread gives up the capabilities
// that allow it, and takes them back, so that a mode of 0555 holds for it as for any user.
bool overrideFilePermissions(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        __u32 &effective = data[capability / 32].effective;
        const __u32 bit = 1u << (capability % 32);
        effective = on ? effective | (bit & data[capability / 32].permitted) : effective & ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

void limitFileSize(rlim_t bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// The contacts as stored, every column of every row, read outside the program.
QStringList storedRows(const QString &database)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("snapshot"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery query(db);
        if (!db.open() || !query.exec(QStringLiteral("SELECT * FROM Contacts ORDER BY ProfileID")))
            rows << QStringLiteral("unreadable: ") + query.lastError().text();
        while (query.next()) {
            QStringList values;
            for (int c = 0; c < query.record().count(); ++c)
                values << query.record().fieldName(c) + QLatin1Char('=') + query.value(c).toString();
            rows << values.join(QLatin1Char('|'));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("snapshot"));
    return rows;
}

const QString AnnaKey = QStringLiteral("1 - Anna Berg");

// The profile the import rows bring: every field marked, the notes followed by `padding`, and a
// picture of `pictureSize` bytes (none at 0).
QByteArray importedProfile(int pictureSize, const QString &padding)
{
    QList<QByteArray> fields;
    for (const ContactField &field : ContactFields)
        fields << markedText(7, 0, field.name).toLatin1();
    fields[6] += padding.toLatin1();
    fields[9] = pictureSize > 0 ? "new.bmp" : "";
    return enciphered(plainProfile(fields, QByteArray(pictureSize, 'p') + "XXP"));
}

// Where the contact table's first page lies in the database file.
qint64 contactTableOffset(const QString &database)
{
    qint64 offset = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pages"));
        db.setDatabaseName(database);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT (rootpage - 1) * (SELECT page_size FROM pragma_page_size) "
                                                   "FROM sqlite_schema WHERE name = 'Contacts'"))
            && query.next())
            offset = query.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pages"));
    return offset;
}

// A program directory with Anna Berg stored, settings with `profileKey`, and a frame over it (not
// started yet). The table is changed first when `fault` asks for a table unlike the usual one.
struct World
{
    World(const QString &fault, const QString &profileKey)
    {
        if (fault == "no column Hobbies")
            dir.exec("ALTER TABLE Contacts DROP COLUMN Hobbies");
        if (fault == "check Height") {
            dir.exec("ALTER TABLE Contacts DROP COLUMN Height");
            dir.exec("ALTER TABLE Contacts ADD COLUMN Height TEXT CHECK (Height NOT LIKE '%Height%')");
        }
        dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}, {"Notes", "old notes"}});
        dir.writeSettings(profileKey);
        frame = std::make_unique<frmMain>(dir.path(), desktop.desktop());
    }

    QListView *list() const { return frame->contactList()->findChild<QListView *>("List1"); }
    QStringList entries() const
    {
        QStringList texts;
        for (int i = 0; i < list()->model()->rowCount(); ++i)
            texts << list()->model()->index(i, 0).data().toString();
        return texts;
    }
    QModelIndex entry(const QString &key) const
    {
        const QModelIndexList found = list()->model()->match(list()->model()->index(0, 0), Qt::DisplayRole, key, 1,
                                                             Qt::MatchExactly);
        return found.value(0);
    }
    QMdiSubWindow *window(const QString &caption) const
    {
        for (QMdiSubWindow *window : frame->mdiArea()->subWindowList()) {
            if (window->windowTitle() == caption)
                return window;
        }
        return nullptr;
    }
    // Opens a contact as a double-click on its entry does.
    QWidget *open(const QString &key) const
    {
        const QModelIndex item = entry(key);
        list()->setCurrentIndex(item);
        list()->scrollTo(item);
        // An item view opens on a double-click only where the press before it landed.
        const QPoint centre = list()->visualRect(item).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, centre);
        QMdiSubWindow *opened = window(QStringLiteral("Profiles - ") + key);
        return opened ? opened->widget() : nullptr;
    }

    ProgramDir dir;
    FakeDesktop desktop;
    std::unique_ptr<frmMain> frame;
};

} // namespace

class tst_Surroundings : public QObject
{
    Q_OBJECT

private slots:
    void faults_data();
    void faults();
};

void tst_Surroundings::faults_data()
{
    QTest::addColumn<QString>("action");    // start, import, save or delete
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");   // exact, "%dir" the program directory, "%in" the profile's; empty: none
    QTest::addColumn<QString>("skipped");   // the one column a successful action leaves unwritten
    QTest::addColumn<bool>("retry");        // the action is repeated once the fault is gone and must work

    const QString cannotOpen = QStringLiteral("The contact database %dir/Vezedaz.mdb cannot be opened.\n\nError ");
    const QString locked = QStringLiteral("5 database is locked");
    for (const char *lock : {"reading", "writing", "exclusive"}) {
        const bool blocksStart = qstrcmp(lock, "exclusive") == 0;
        QTest::addRow("start, another program %s", lock)
            << "start" << QString("lock %1").arg(lock) << (blocksStart ? cannotOpen + locked : QString()) << QString() << blocksStart;
        QTest::addRow("import, another program %s", lock)
            << "import" << QString("lock %1").arg(lock) << "Error importing profile: " + locked << QString() << true;
        QTest::addRow("save, another program %s", lock)
            << "save" << QString("lock %1").arg(lock) << "Error saving profile: " + locked << QString() << true;
        QTest::addRow("delete, another program %s", lock)
            << "delete" << QString("lock %1").arg(lock) << "Error Deleting: " + AnnaKey + "\n\n" + locked << QString() << true;
    }

    QTest::newRow("start, read-only directory") << "start" << "read-only" << QString() << QString() << false;
    QTest::newRow("import, read-only directory")
        << "import" << "read-only" << "Error importing profile: 1108 Cannot write the picture file %dir/new.bmp: Permission denied"
        << QString() << true;
    QTest::newRow("import without picture, read-only directory")
        << "import no picture" << "read-only" << "Error importing profile: 1544 attempt to write a readonly database" << QString() << true;
    QTest::newRow("save, read-only directory") << "save" << "read-only" << "Error saving profile: 1544 attempt to write a readonly database"
                                               << QString() << true;
    QTest::newRow("delete, read-only directory")
        << "delete" << "read-only" << "Error Deleting: " + AnnaKey + "\n\n1544 attempt to write a readonly database" << QString() << true;

    QTest::newRow("import, disk full for the picture")
        << "import" << "file size limit 32768"
        << "Error importing profile: 1108 Cannot write the picture file %dir/new.bmp: File too large" << QString() << true;
    QTest::newRow("import, disk full for the record")
        << "import large" << "file size limit above database" << "Error importing profile: 778 disk I/O error"
        << QString() << true;
    QTest::newRow("save, disk full for the record")
        << "save large" << "file size limit above database" << "Error saving profile: 778 disk I/O error" << QString() << true;

    QTest::newRow("start, database damaged at its head")
        << "start" << "damaged head" << cannotOpen + "26 file is not a database" << QString() << true;
    QTest::newRow("start, contact table damaged")
        << "start" << "damaged table" << cannotOpen + "11 database disk image is malformed" << QString() << true;
    QTest::newRow("import, database damaged while running")
        << "import" << "damaged head" << "Error importing profile: 26 file is not a database" << QString() << true;
    QTest::newRow("save, database damaged while running")
        << "save" << "damaged head" << "Error saving profile: 26 file is not a database" << QString() << true;
    QTest::newRow("delete, database damaged while running")
        << "delete" << "damaged head" << "Error Deleting: " + AnnaKey + "\n\n26 file is not a database" << QString() << true;

    QTest::newRow("import, table without Hobbies") << "import" << "no column Hobbies" << QString() << "Hobbies" << false;
    QTest::newRow("save, table without Hobbies") << "save" << "no column Hobbies" << QString() << "Hobbies" << false;
    QTest::newRow("import, Height refuses the value") << "import" << "check Height" << QString() << "Height" << false;
    QTest::newRow("save, Height refuses the value") << "save" << "check Height" << QString() << "Height" << false;

    QTest::newRow("import, settings without the profile key")
        << "import" << "no key" << "Error importing profile: 1106 Amoravia.ini holds no profile key" << QString() << false;
    QTest::newRow("import, profile key that deciphers nothing") << "import" << "wrong key" << QString() << QString() << false;
    QTest::newRow("import, profile that is a pipe")
        << "import" << "profile is a pipe" << "Error importing profile: 1107 %in/new.xxp is not a file" << QString() << false;
    QTest::newRow("import, profile of 3 GiB")
        << "import" << "profile of 3 GiB" << "Error importing profile: 1103 The file of 3221225472 bytes is too large to import"
        << QString() << false;
    QTest::newRow("import, settings lock left by a killed program") << "import" << "stale settings lock" << QString()
                                                                    << QString() << false;
}

void tst_Surroundings::faults()
{
    QFETCH(QString, action);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, skipped);
    QFETCH(bool, retry);

    World f(fault, fault == "no key" ? QString() : fault == "wrong key" ? QStringLiteral("not the profiles' key") : TestProfileKey);
    const QString programDir = f.dir.path();
    const QString database = f.dir.databasePath();
    QTemporaryDir incoming;

    // The world each action starts from.
    QWidget *form = nullptr;
    // Text enough to need more room than the file size limit leaves.
    const QString padding = action.endsWith(" large") ? QString(200 * 1024, QLatin1Char('x')) : QString();
    if (action != "start") {
        QVERIFY(f.frame->MDIForm_Load());
        f.frame->show();
        if (action.startsWith("save")) {
            form = f.open(AnnaKey);
            QVERIFY(form);
            for (const ContactField &field : ContactFields) {
                if (qstrcmp(field.name, "pic") != 0)
                    setBoxTextOf(form, field.control, markedText(3, 1, field.name) + (qstrcmp(field.name, "Notes") == 0 ? padding : QString()));
            }
        }
    }
    const QString profile = writeFile(incoming.filePath("new.xxp"),
                                      importedProfile(action == "import no picture" ? 0 : padding.isEmpty() ? 64 * 1024 : 1024, padding));

    const QStringList rowsBefore = storedRows(database);
    const QStringList filesBefore = QDir(programDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QStringList entriesBefore = action == "start" ? QStringList() : f.entries();

    // The fault, and how it goes away again.
    QProcess holder;
    QByteArray savedFile;
    std::function<void()> removeFault = [] {};
    // The fault goes away also when a check below ends the test early.
    auto removeOnce = [&] { std::exchange(removeFault, [] {})(); };
    const auto ending = qScopeGuard(removeOnce);
    if (fault.startsWith("lock ")) {
        holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", database, fault.mid(5)});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("locked\n"));
        removeFault = [&] {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(10000));
            QCOMPARE(holder.exitCode(), 0);
        };
    } else if (fault == "read-only") {
        QVERIFY(QFile::setPermissions(programDir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                      | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(overrideFilePermissions(false));
        removeFault = [&] {
            QVERIFY(overrideFilePermissions(true));
            QVERIFY(QFile::setPermissions(programDir, QFile::permissions(programDir) | QFile::WriteOwner));
        };
        if (QFile probe(QDir(programDir).filePath("probe")); probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QSKIP("no way to make a directory read-only for this user here");
        }
    } else if (fault.startsWith("file size limit")) {
        limitFileSize(fault == "file size limit above database" ? QFileInfo(database).size() + 8192 : fault.section(' ', 3).toULongLong());
        removeFault = [] { limitFileSize(RLIM_INFINITY); };
    } else if (fault.startsWith("damaged")) {
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadWrite));
        savedFile = file.readAll();
        // The head holds the format's name; the table's page holds its one record.
        const qint64 at = fault == "damaged head" ? 0 : contactTableOffset(database);
        QVERIFY(at >= 0);
        file.seek(at);
        file.write(QByteArray(fault == "damaged head" ? 100 : 512, '\xA5'));
        file.close();
        removeFault = [&] {
            QFile restore(database);
            QVERIFY(restore.open(QIODevice::WriteOnly));
            restore.write(savedFile);
        };
    } else if (fault == "profile is a pipe") {
        // Opened for reading, a pipe nobody writes to would block for ever.
        QVERIFY(QFile::remove(profile));
        QCOMPARE(mkfifo(QFile::encodeName(profile).constData(), 0600), 0);
    } else if (fault == "profile of 3 GiB") {
        // Sparse: it takes no room on the disk.
        QVERIFY(QFile::resize(profile, qint64(3) << 30));
    } else if (fault == "stale settings lock") {
        // Killed right after making its lock file, a program leaves it empty.
        writeFile(QDir(programDir).filePath("Amoravia.ini.lock"), {});
    }

    QElapsedTimer clock;
    clock.start();
    auto act = [&] {
        if (action == "start") {
            f.frame->MDIForm_Load();
        } else if (action.startsWith("import")) {
            f.desktop.prompts.files << profile;
            f.frame->mnuImport_Click();
        } else if (action.startsWith("save")) {
            form->findChild<QPushButton *>("cmdOK")->click();
        } else {
            f.list()->setCurrentIndex(f.entry(AnnaKey));
            f.desktop.prompts.answers << Prompts::Answer::Yes;
            QTest::mouseClick(f.frame->contactList()->findChild<QLabel *>("Label4"), Qt::LeftButton);
        }
    };
    act();
    const qint64 elapsed = clock.elapsed();
    removeOnce();
    QVERIFY2(elapsed < AnswerBoundMs, qPrintable(QString("answered after %1 ms").arg(elapsed)));

    QStringList messages;
    for (const FakePrompts::Message &shown : std::as_const(f.desktop.prompts.messages)) {
        // Not the delete's own question.
        if (shown.buttons == Prompts::Buttons::Ok)
            messages << shown.text;
    }
    const QString expected = QString(message)
                                 .replace("%dir", QDir::toNativeSeparators(programDir))
                                 .replace("%in", QDir::toNativeSeparators(incoming.path()));
    QCOMPARE(messages, expected.isEmpty() ? QStringList() : QStringList(expected));

    const QString windowCaption = QStringLiteral("Profiles - ") + AnnaKey;
    if (!message.isEmpty()) {
        // Refused: nothing changed, nothing half done, nothing left behind.
        QCOMPARE(storedRows(database), rowsBefore);
        QCOMPARE(QDir(programDir).entryList(QDir::Files | QDir::Hidden | QDir::System), filesBefore);
        if (action == "start") {
            QVERIFY(f.frame->mdiArea()->subWindowList().isEmpty());
        } else {
            QCOMPARE(f.entries(), entriesBefore);
            QCOMPARE(f.frame->ContactTable->RecordCount(), int(rowsBefore.size()));
        }
        if (form) {
            // The typed text stays in the window, which stays open.
            QVERIFY(f.window(windowCaption));
            QCOMPARE(boxTextOf(form, "txtCity"), markedText(3, 1, "City"));
        }
        if (!retry)
            return;
        f.desktop.prompts.messages.clear();
        act();
        for (const FakePrompts::Message &shown : std::as_const(f.desktop.prompts.messages))
            QCOMPARE(shown.buttons, Prompts::Buttons::YesNo);
    }

    // Done: the action's change is there, every column written but the skipped one.
    const QStringList rows = storedRows(database);
    if (action == "start") {
        QCOMPARE(f.entries(), QStringList(AnnaKey));
    } else if (action == "delete") {
        QVERIFY(rows.isEmpty());
        QVERIFY(f.entries().isEmpty());
    } else if (fault == "wrong key") {
        QCOMPARE(rows, rowsBefore);
        QCOMPARE(QDir(programDir).entryList(QDir::Files | QDir::Hidden | QDir::System), filesBefore);
    } else {
        const bool imported = action.startsWith("import");
        if (imported)
            QCOMPARE(f.entries().size(), 2);
        else
            QVERIFY(!f.window(windowCaption));
        const qlonglong id = imported ? 2 : 1;
        for (const ContactField &field : ContactFields) {
            if (QLatin1String(field.name) == skipped) {
                QCOMPARE(f.dir.value(id, field.name).toString(), QString());
                continue;
            }
            const QString value = f.dir.value(id, field.name).toString();
            if (qstrcmp(field.name, "pic") == 0)
                QCOMPARE(value, imported ? (action == "import no picture" ? " " : QDir(programDir).filePath("new.bmp")) : QString(" "));
            else if (qstrcmp(field.name, "Notes") == 0)
                QVERIFY(value.startsWith(markedText(imported ? 7 : 3, imported ? 0 : 1, "Notes")));
            else
                QCOMPARE(value, markedText(imported ? 7 : 3, imported ? 0 : 1, field.name));
        }
    }
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock(argc, argv);
    // A write past the file size limit then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    tst_Surroundings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_surroundings.moc"
