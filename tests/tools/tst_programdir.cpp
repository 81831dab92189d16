/*
 * Tests how ProgramSetup chooses the program folder. If settings or the database sit beside the
 * executable, that folder is used. Otherwise the user's data folder is used, and a first start
 * creates it private and fills it. Each case builds a Start, which is a temporary root with a bin
 * folder and a home-style data path, then calls programDirectory with both paths. It checks the
 * chosen path, and also that nothing beside the executable or in the user's data was written or
 * changed. Where frmMain loads the folder, a FakeDesktop records messages instead of showing
 * dialogs, so a failed load shows up in prompts.messages.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "FakeDesktop.h"
#include "app/ProgramSetup.h"
#include "app/frmMain.h"
#include "store/Failure.h"

namespace {

// QVERIFY inside a void helper only returns from the helper, so the calling test carries on after
// a failed open.
void touch(const QString &path, const QByteArray &bytes = "the user's own data")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing or unreadable path reads as empty bytes.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A start in a scratch folder: the executable's folder and the user's home apart.
struct Start
{
    QTemporaryDir root;
    QString beside() const { return root.filePath("bin"); }
    // Follows the XDG layout under the scratch root; the tests pass this path to programDirectory
    // themselves instead of going through HOME.
    QString dataFolder() const { return root.filePath("home/.local/share/Amoravia"); }

    Start() { QDir(root.path()).mkpath("bin"); }
};

} // namespace

class tst_ProgramDir : public QObject
{
    Q_OBJECT

private slots:
    void chosenFolder_data();
    void chosenFolder();
    void firstStartMakesAPrivatePreparedFolder();
    void laterStartWithoutTheDatabaseFailsAtStart();
    void unusableDataFolder_data();
    void unusableDataFolder();
    void applicationNameGivesTheDataFolder();
};

void tst_ProgramDir::chosenFolder_data()
{
    QTest::addColumn<QStringList>("besideFiles");
    QTest::addColumn<bool>("dataFolderExists");
    QTest::addColumn<bool>("portable");
    QTest::newRow("settings beside") << QStringList{"Amoravia.ini"} << false << true;
    QTest::newRow("database beside") << QStringList{"Vezedaz.mdb"} << false << true;
    QTest::newRow("both beside") << QStringList{"Amoravia.ini", "Vezedaz.mdb"} << false << true;
    QTest::newRow("both beside, data folder too") << QStringList{"Amoravia.ini", "Vezedaz.mdb"} << true << true;
    // A "link:" row makes a symbolic link to a path that never exists; even a dangling database
    // link beside the executable makes the start portable.
    QTest::newRow("database beside as a link to nothing") << QStringList{"link:Vezedaz.mdb"} << false << true;
    QTest::newRow("neither, no data folder") << QStringList{} << false << false;
    QTest::newRow("neither, data folder") << QStringList{} << true << false;
    // Files beside the executable that are neither the settings nor the database do not make the
    // start portable.
    QTest::newRow("only other files beside") << QStringList{"amoravia", "amoravia-setup"} << false << false;
}

void tst_ProgramDir::chosenFolder()
{
    QFETCH(QStringList, besideFiles);
    QFETCH(bool, dataFolderExists);
    QFETCH(bool, portable);
    Start start;
    for (const QString &name : besideFiles) {
        if (name.startsWith("link:"))
            QVERIFY(QFile::link(start.root.filePath("nowhere"), start.beside() + "/" + name.mid(5)));
        else
            touch(start.beside() + "/" + name);
    }
    if (dataFolderExists) {
        QVERIFY(QDir().mkpath(start.dataFolder()));
        touch(start.dataFolder() + "/Vezedaz.mdb");
    }
    // The snapshot includes System entries, so a dangling link is listed too; comparing it after
    // the call shows that nothing was added beside the executable.
    const QStringList besideBefore = QDir(start.beside()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    const QString chosen = ProgramSetup::programDirectory(start.beside(), start.dataFolder());

    QCOMPARE(chosen, portable ? start.beside() : start.dataFolder());
    // Nothing is written beside the executable, and a portable start leaves the data folder alone.
    QCOMPARE(QDir(start.beside()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), besideBefore);
    if (portable)
        QCOMPARE(QFileInfo::exists(start.dataFolder()), dataFolderExists);
    if (dataFolderExists)
        QCOMPARE(contents(start.dataFolder() + "/Vezedaz.mdb"), QByteArray("the user's own data"));
}

void tst_ProgramDir::firstStartMakesAPrivatePreparedFolder()
{
    Start start;
    const QString folder = ProgramSetup::programDirectory(start.beside(), start.dataFolder());
    QCOMPARE(folder, start.dataFolder());
    // Masking with 0x7777 keeps Qt's owner, user, group and other bits; only the owner and user
    // bits may be set, so no one else can read the folder.
    QCOMPARE(QFileInfo(folder).permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    // Hidden is included, so any stray dot-file breaks the exact listing.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"Amoravia.ini", "Vezedaz.mdb"}));
    QVERIFY(!QSettings(folder + "/Amoravia.ini", QSettings::IniFormat).value("Profiles/Key").toString().isEmpty());

    // The start opens what it made: an empty list, no message.
    FakeDesktop desktop;
    {
        // The scope ends the frame before the later start is checked and the folder's files are
        // read again.
        frmMain frame(folder, desktop.desktop());
        QVERIFY(frame.MDIForm_Load());
        QVERIFY(frame.DB.isOpen());
    }
    QVERIFY(desktop.prompts.messages.isEmpty());

    // A later start finds the folder as it is and keeps its contents.
    touch(folder + "/anna.bmp");
    // The database bytes before the second call, so that call is shown not to rewrite the file.
    const QByteArray database = contents(folder + "/Vezedaz.mdb");
    QCOMPARE(ProgramSetup::programDirectory(start.beside(), start.dataFolder()), folder);
    QCOMPARE(contents(folder + "/Vezedaz.mdb"), database);
    QVERIFY(QFile::exists(folder + "/anna.bmp"));
}

void tst_ProgramDir::laterStartWithoutTheDatabaseFailsAtStart()
{
    Start start;
    QVERIFY(QDir().mkpath(start.dataFolder()));
    // An empty settings file is enough for the folder to count as already set up, so this start
    // must not prepare it again.
    touch(start.dataFolder() + "/Amoravia.ini", "");

    const QString folder = ProgramSetup::programDirectory(start.beside(), start.dataFolder());
    QCOMPARE(folder, start.dataFolder());
    FakeDesktop desktop;
    frmMain frame(folder, desktop.desktop());
    // The load has to fail and report one message through the fake prompts, instead of opening a
    // fresh empty database.
    QVERIFY(!frame.MDIForm_Load());
    QCOMPARE(desktop.prompts.messages.size(), 1);
    QVERIFY2(desktop.prompts.messages.first().text.endsWith("Error 14 unable to open database file"),
             qPrintable(desktop.prompts.messages.first().text));
    // The database is not made behind the user's back.
    QVERIFY(!QFile::exists(folder + "/Vezedaz.mdb"));
}

void tst_ProgramDir::unusableDataFolder_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("number");
    // A symbolic link is refused even when it points nowhere, so no folder is made at its target.
    QTest::newRow("a link to nothing") << "dangling link" << FailureNumber::DataFolderNotAFolder;
    QTest::newRow("a link to a file") << "link to a file" << FailureNumber::DataFolderNotAFolder;
    QTest::newRow("a file") << "file" << FailureNumber::DataFolderNotAFolder;
    // Below a file the folder cannot be created at all, which is a different failure number from a
    // path that exists but is not a folder.
    QTest::newRow("below a file") << "below a file" << FailureNumber::DataFolderNotMade;
}

void tst_ProgramDir::unusableDataFolder()
{
    QFETCH(QString, what);
    QFETCH(int, number);
    Start start;
    // share is the data folder's parent; creating it first means only the last element of the path
    // is in question.
    const QString share = QFileInfo(start.dataFolder()).absolutePath();
    QString folder = start.dataFolder();
    const QString target = start.root.filePath("target");
    QVERIFY(QDir().mkpath(share));
    if (what == "dangling link") {
        QVERIFY(QFile::link(target, folder));
    } else if (what == "link to a file") {
        touch(target);
        QVERIFY(QFile::link(target, folder));
    } else if (what == "file") {
        touch(folder);
    } else {
        touch(folder);
        // The data folder path is a file, so a path inside it can never be created.
        folder += "/inner";
    }

    // programDirectory reports an unusable folder by throwing Failure; returning normally fails
    // the test.
    try {
        ProgramSetup::programDirectory(start.beside(), folder);
        QFAIL("an unusable data folder was taken");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number, number);
        QVERIFY(!failure.description.isEmpty());
    }
    QVERIFY(QDir(start.beside()).isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
    // The failed start must not have turned a link's target into a directory.
    QVERIFY(!QFileInfo(target).isDir());
    if (what == "link to a file")
        QCOMPARE(contents(target), QByteArray("the user's own data"));
    else if (what != "dangling link")
        QCOMPARE(contents(start.dataFolder()), QByteArray("the user's own data"));
}

void tst_ProgramDir::applicationNameGivesTheDataFolder()
{
    QTemporaryDir home;
    // HOME and XDG_DATA_HOME are pointed at a scratch home and restored before the comparison, so
    // a failing QCOMPARE leaves the environment as it was for later tests.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_DATA_HOME");
    // The application is named before the folder is asked for, because the folder's last element
    // comes from that name.
    ProgramSetup::nameApplication();
    const QString folder = ProgramSetup::userDataFolder();
    qputenv("HOME", savedHome);
    if (!savedData.isNull())
        qputenv("XDG_DATA_HOME", savedData);
    // With XDG_DATA_HOME unset, the data folder falls back to HOME/.local/share with the
    // application's folder below it.
    QCOMPARE(folder, home.filePath(".local/share/Amoravia"));
}

QTEST_MAIN(tst_ProgramDir)
#include "tst_programdir.moc"
