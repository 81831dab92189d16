/*
 * Runs the setup program as a separate process on a temporary folder and checks what it leaves
 * there. The database must hold an empty Contacts table with the expected columns and an
 * AUTOINCREMENT key. The settings file must hold the profile key and the product entries. A second
 * test first places one of the two files, or a dangling link in the database's place, then runs
 * setup twice. A SHA-256 digest taken before and after checks that the existing file is left
 * exactly as it was.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include "store/ContactFields.h"

namespace {

struct Run
{
    int status;
    QString output;
};

// QStringLiteral needs SETUP_PROGRAM to be a string literal naming the program; a crash reports -1
// in place of an exit code, so it can never pass as success.
Run setup(const QString &dir)
{
    QProcess process;
    process.start(QStringLiteral(SETUP_PROGRAM), {dir});
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// A missing or unreadable file digests to empty bytes, so a dangling link keeps comparing equal as
// long as it stays dangling.
QByteArray digest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

} // namespace

class tst_Setup : public QObject
{
    Q_OBJECT

private slots:
    void createsAnEmptyContactTableAndTheSettings();
    void neverTouchesExistingFiles_data();
    void neverTouchesExistingFiles();
};

void tst_Setup::createsAnEmptyContactTableAndTheSettings()
{
    QTemporaryDir dir;
    const Run run = setup(dir.path());
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains("Created") && run.output.contains("Vezedaz.mdb") && run.output.contains("Amoravia.ini"),
             qPrintable(run.output));
    // Files are listed in name order, so this requires exactly these two files and nothing else.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"Amoravia.ini", "Vezedaz.mdb"}));

    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup-check");
        db.setDatabaseName(dir.filePath("Vezedaz.mdb"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        // An empty table still yields a full record, so the columns can be checked without any
        // rows.
        QVERIFY(query.exec("SELECT * FROM Contacts"));
        QVERIFY(!query.next());
        const QSqlRecord record = query.record();
        // 25 columns: ProfileID at index 0, then every ContactFields name at some index above 0.
        QCOMPARE(record.count(), 25);
        QCOMPARE(record.fieldName(0), QString("ProfileID"));
        for (const ContactField &field : ContactFields)
            QVERIFY2(record.indexOf(field.name) > 0, field.name);
        // Ids are never reused: the key counts on AUTOINCREMENT.
        QVERIFY(query.exec("SELECT sql FROM sqlite_master WHERE name = 'Contacts'") && query.next());
        QVERIFY(query.value(0).toString().contains("INTEGER PRIMARY KEY AUTOINCREMENT"));
    }
    // The connection is removed only after the scope has released its database and query handles.
    QSqlDatabase::removeDatabase("setup-check");

    const QSettings ini(dir.filePath("Amoravia.ini"), QSettings::IniFormat);
    // The settings must hold the same key that the tests encipher profiles with.
    QCOMPARE(ini.value("Profiles/Key").toString(), QString::fromUtf8("]7qw\xC3\xB6?&$~>n8#5\xC2\xB3[t|"));
    // The product entries only need to be present and roughly shaped; their values are not fixed
    // here.
    QVERIFY(!ini.value("Product/WebSite").toString().isEmpty());
    QVERIFY(ini.value("Product/FeedbackEMail").toString().contains('@'));
}

void tst_Setup::neverTouchesExistingFiles_data()
{
    QTest::addColumn<QString>("existing");
    QTest::newRow("database") << "Vezedaz.mdb";
    QTest::newRow("settings") << "Amoravia.ini";
    QTest::newRow("database as a link") << "link:Vezedaz.mdb";
}

void tst_Setup::neverTouchesExistingFiles()
{
    QFETCH(QString, existing);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const bool link = existing.startsWith("link:");
    const QString name = link ? existing.mid(5) : existing;
    const QString path = dir.filePath(name);
    if (link) {
        // The link's target is never created, so any write through the link would make it appear,
        // which the test checks after both runs.
        QVERIFY(QFile::link(elsewhere.filePath("target"), path));   // a dangling link
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own data");
    }
    const QByteArray before = digest(path);

    // The first run keeps the placed file and creates the other one; the second run finds both and
    // must keep both.
    const Run first = setup(dir.path());
    const Run second = setup(dir.path());
    QCOMPARE(first.status, 0);
    QCOMPARE(second.status, 0);
    // The first run names the kept file by its full path.
    QVERIFY2(first.output.contains("Kept the existing " + path), qPrintable(first.output));
    QCOMPARE(digest(path), before);
    QVERIFY(!QFile::exists(elsewhere.filePath("target")));
    // The other file is made once, then kept too.
    QVERIFY(second.output.count("Kept the existing") == 2);
}

QTEST_GUILESS_MAIN(tst_Setup)
#include "tst_setup.moc"
