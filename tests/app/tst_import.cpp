/*
 * Exercises profile import end to end: profiles are built as plain bytes, enciphered with the test
 * key, written to a temporary folder and fed to the frame through the menu, a drop, importFiles,
 * or ImportProfileFile directly. ImportFixture holds the program directory, the incoming folder,
 * the fake desktop and a started frame; members are destroyed in reverse order, so the frame goes
 * first and the directory last. Assertions read stored rows through ProgramDir, the list through
 * its view, the files beside the program and the messages the fake desktop recorded.
 */
#include <QAction>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "../details/FailingAllocation.h"
#include "FakeDesktop.h"
#include "ProfileFiles.h"
#include "ProgramDir.h"
#include "app/frmMain.h"
#include "list/frmContList.h"
#include "store/Failure.h"

namespace {


// The plain bytes of a profile: 24 fields joined by "|", then the picture part and "XXP".
QByteArray plainProfile(QList<QByteArray> fields, const QByteArray &picture, bool withPicturePart = true)
{
    // Pads to 24 fields; without the picture part there is no 24th separator, so the trailer joins
    // the last field, as windows1252TextArrives expects.
    while (fields.size() < 24)
        fields << QByteArray();
    QByteArray plain = fields.join('|');
    if (withPicturePart)
        plain += '|' + picture;
    return plain + "XXP";
}

// A started frame over a fresh program directory with the profile key, and a folder of profiles.
struct ImportFixture
{
    // Passing false leaves the profile key out of the settings. A frame that fails to start ends
    // the run, since every test needs one.
    explicit ImportFixture(bool withKey = true)
    {
        if (withKey)
            dir.writeSettings(TestProfileKey);
        frame = std::make_unique<frmMain>(dir.path(), desktop.desktop());
        if (!frame->MDIForm_Load())
            qFatal("the frame did not start");
    }

    QString profile(const QString &name, const QByteArray &plain)
    {
        return writeFile(incoming.filePath(name), enciphered(plain));
    }

    // Queues path as the file dialog's answer, then triggers the menu item that opens it.
    void importByMenu(const QString &path)
    {
        desktop.prompts.files << path;
        frame->findChild<QAction *>("mnuImport")->trigger();
    }

    QStringList entries()
    {
        QStringList texts;
        auto *box = frame->contactList()->findChild<QListView *>("List1");
        for (int i = 0; i < box->model()->rowCount(); ++i)
            texts << box->model()->index(i, 0).data().toString();
        return texts;
    }

    // Names of every file beside the program, hidden and system files too; comparing before and
    // after shows a stray or missing picture.
    QStringList programFiles() { return QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden); }

    // Counts the refills of the contact list from now on: each one empties it first.
    std::unique_ptr<QSignalSpy> countRefills()
    {
        // Counts modelReset signals on the list's model from now on.
        auto *box = frame->contactList()->findChild<QListView *>("List1");
        return std::make_unique<QSignalSpy>(box->model(), &QAbstractItemModel::modelReset);
    }

    // The context the frame gives the import, with the record set and the refill in the test's hands.
    ImportContext context(std::function<Recordset *()> table, std::function<void()> refill)
    {
        // Mirrors the context the frame builds, but the record set and the refill come from the
        // caller, so a test can arm a failing allocation or throw inside them.
        ImportContext c;
        c.owner = frame.get();
        c.prompts = &desktop.prompts;
        c.programDir = dir.path();
        c.profileKey = TestProfileKey;
        c.settingsFile = dir.file("Amoravia.ini");
        c.contactTable = std::move(table);
        c.loadProfiles = std::move(refill);
        return c;
    }

    ProgramDir dir;
    QTemporaryDir incoming;
    FakeDesktop desktop;
    std::unique_ptr<frmMain> frame;
};

// Field 9 names the picture. The 11 picture bytes hold the separator byte and a zero, so a correct
// import neither splits the picture at separators nor cuts it at the zero.
const QByteArray Anna = plainProfile({"Anna", "Berg", "555-1", "555-2", "Main St 1", "Oslo", "likes cats", "anna@example.org",
                                      "www.example.org", "anna.bmp", "1.1.1990", "red", "Norway", "rain", "MSc", "brown",
                                      "170", "chess", "pilot", "sun", "pasta", "jazz", "carpe diem", "60"},
                                     QByteArray("BM\x7C\x00\x7Cpixels", 11));

} // namespace

class tst_Import : public QObject
{
    Q_OBJECT

private slots:
    void importStoresEveryFieldAndListsIt();
    void twoImportsKeepBothPictures();
    void noPictureNameStoresABlank();
    void windows1252TextArrives();
    void notAProfileIsIgnoredSilently();
    void unreadableFiles_data();
    void unreadableFiles();
    void refusedPictureNames_data();
    void refusedPictureNames();
    void lockedDatabaseLeavesNoOrphanPicture();
    void missingColumnIsSkippedSilently();
    void missingProfileKeyIsReported();
    void dialogCancelAndEmptyChoiceAreSilent();
    void dialogStartsFromTheLastFileAfterRestart();
    void droppedFilesAreImportedInTurn();
    void listIsRefilledOncePerBatch();
    void onlyTheDialogsChoiceRewritesTheSettings();
    void outOfMemoryWhileStoringIsReported();
    void outOfMemoryInTheListRefill_data();
    void outOfMemoryInTheListRefill();
};

void tst_Import::importStoresEveryFieldAndListsIt()
{
    ImportFixture f;
    f.importByMenu(f.profile("anna.xxp", Anna));
    QVERIFY(f.desktop.prompts.messages.isEmpty());

    // The dialog's title and filter as the import passes them.
    const FakePrompts::FileDialog &dialog = f.desktop.prompts.dialogs.first();
    QCOMPARE(dialog.title, QString("Import a profile"));
    QCOMPARE(dialog.filter, QString("Profiles (*.xxp)|*.xxp"));

    QCOMPARE(f.dir.rowCount(), 1);
    QCOMPARE(f.entries(), QStringList("1 - Anna Berg"));
    const QStringList expected = {"Anna", "Berg", "555-1", "555-2", "Main St 1", "Oslo", "likes cats", "anna@example.org",
                                  "www.example.org", f.dir.file("anna.bmp"), "1.1.1990", "red", "Norway", "rain", "MSc",
                                  "brown", "170", "chess", "pilot", "sun", "pasta", "jazz", "carpe diem", "60"};
    const QStringList columns = {"FName", "LName", "Phone1", "Phone2", "Address1", "City", "Notes", "EMail",
                                 "URL", "pic", "bday", "col", "country", "IDislike", "Education", "HColor",
                                 "Height", "Hobbies", "Job", "ILike", "Meal", "Music", "Quote", "Weight"};
    // The 24 fields land in these columns in order; the picture column holds the full path beside
    // the program.
    for (int i = 0; i < columns.size(); ++i)
        QCOMPARE(f.dir.value(1, columns[i]).toString(), expected[i]);
    // The picture is every byte after the 24th separator, separators and trailer included.
    QCOMPARE(readFile(f.dir.file("anna.bmp")), QByteArray("BM\x7C\x00\x7CpixelsXXP", 14));
}

void tst_Import::twoImportsKeepBothPictures()
{
    ImportFixture f;
    const QString path = f.profile("anna.xxp", Anna);
    f.importByMenu(path);
    // The second import finds anna.bmp taken and saves "!anna.bmp" with the same bytes.
    f.importByMenu(path);
    QCOMPARE(f.dir.rowCount(), 2);
    QCOMPARE(f.dir.value(1, "pic").toString(), f.dir.file("anna.bmp"));
    QCOMPARE(f.dir.value(2, "pic").toString(), f.dir.file("!anna.bmp"));
    QCOMPARE(readFile(f.dir.file("!anna.bmp")), readFile(f.dir.file("anna.bmp")));
    QCOMPARE(f.entries(), QStringList({"1 - Anna Berg", "2 - Anna Berg"}));
}

void tst_Import::noPictureNameStoresABlank()
{
    ImportFixture f;
    const QStringList before = f.programFiles();
    // An empty picture name stores a single blank and writes no file, even though picture bytes
    // follow.
    f.importByMenu(f.profile("nopic.xxp", plainProfile({"Eva", "Aal"}, "picture bytes")));
    QCOMPARE(f.dir.value(1, "pic").toString(), QString(" "));
    QCOMPARE(f.programFiles(), before);
    QVERIFY(f.desktop.prompts.messages.isEmpty());
}

void tst_Import::windows1252TextArrives()
{
    ImportFixture f;
    // The bytes are read as Windows-1252, where 0xE9, 0xFC and 0x80 become é, ü and €.
    QList<QByteArray> fields = {"Ren\xE9", "M\xFCller", {}, {}, {}, {}, "line 1\r\nline 2 \x80"};
    fields.resize(24);
    fields[23] = "75 kg";
    f.importByMenu(f.profile("rene.xxp", plainProfile(fields, {}, false)));
    QCOMPARE(f.dir.value(1, "FName").toString(), QString::fromUtf8("René"));
    QCOMPARE(f.dir.value(1, "LName").toString(), QString::fromUtf8("Müller"));
    QCOMPARE(f.dir.value(1, "Notes").toString(), QString::fromUtf8("line 1\r\nline 2 €"));
    // With no picture part the last field runs on to the end of the file.
    QCOMPARE(f.dir.value(1, "Weight").toString(), QString("75 kgXXP"));
}

void tst_Import::notAProfileIsIgnoredSilently()
{
    ImportFixture f;
    const QStringList before = f.programFiles();
    // A file enciphered with another key and an unenciphered file are both dropped without a
    // message, a row or a file.
    f.importByMenu(writeFile(f.incoming.filePath("other-key.xxp"), enciphered(Anna, "another key")));
    f.importByMenu(writeFile(f.incoming.filePath("plain.txt"), Anna));
    QVERIFY(f.desktop.prompts.messages.isEmpty());
    QCOMPARE(f.dir.rowCount(), 0);
    QCOMPARE(f.programFiles(), before);
}

void tst_Import::unreadableFiles_data()
{
    QTest::addColumn<QString>("kind");
    // "missing" creates nothing at the path.
    QTest::newRow("missing") << "missing";
    QTest::newRow("empty") << "empty";
    QTest::newRow("two bytes") << "two bytes";
    QTest::newRow("directory") << "directory";
}

void tst_Import::unreadableFiles()
{
    QFETCH(QString, kind);
    ImportFixture f;
    QString path = f.incoming.filePath("profile.xxp");
    if (kind == "empty")
        writeFile(path, {});
    else if (kind == "two bytes")
        writeFile(path, "XP");
    else if (kind == "directory")
        QDir().mkdir(path);
    f.importByMenu(path);
    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    const FakePrompts::Message &message = f.desktop.prompts.messages.first();
    QVERIFY2(message.text.startsWith("Error importing profile: "), qPrintable(message.text));
    // A number and a description follow the words.
    QVERIFY2(QRegularExpression("^Error importing profile: \\d+ \\S").match(message.text).hasMatch(), qPrintable(message.text));
    QCOMPARE(message.title, QString("Amoravia"));
    QCOMPARE(message.buttons, Prompts::Buttons::Ok);
    // The icon is None here, while a failed start shows Critical.
    QCOMPARE(message.icon, Prompts::Icon::None);
    QCOMPARE(f.dir.rowCount(), 0);
}

void tst_Import::refusedPictureNames_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each name is a path, a parent reference or holds a control character; every one must be
    // refused before anything is written.
    QTest::newRow("parent directory") << QByteArray("../escaped.bmp");
    QTest::newRow("absolute path") << QByteArray("/tmp/amoravia-escaped.bmp");
    QTest::newRow("backslash") << QByteArray("..\\escaped.bmp");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("control character") << QByteArray("a\x01.bmp");
}

void tst_Import::refusedPictureNames()
{
    QFETCH(QByteArray, name);
    ImportFixture f;
    QList<QByteArray> fields = {"Eve", "Vil"};
    fields.resize(24);
    fields[9] = name;
    const QStringList before = f.programFiles();
    // Other programs come and go in the parent folder: only what this picture could be named counts.
    const QStringList escapedNames = {"*escaped*"};
    const QStringList parentBefore = QDir(f.dir.path() + "/..").entryList(escapedNames);
    f.importByMenu(f.profile("evil.xxp", plainProfile(fields, "payload")));
    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    QVERIFY(f.desktop.prompts.messages.first().text.startsWith(
        QString("Error importing profile: %1 ").arg(FailureNumber::PictureNameRefused)));
    QCOMPARE(f.dir.rowCount(), 0);
    QCOMPARE(f.programFiles(), before);
    QCOMPARE(QDir(f.dir.path() + "/..").entryList(escapedNames), parentBefore);
    // The absolute name must not have been written at its absolute path either.
    QVERIFY(!QFile::exists("/tmp/amoravia-escaped.bmp"));
}

void tst_Import::lockedDatabaseLeavesNoOrphanPicture()
{
    ImportFixture f;
    const QStringList before = f.programFiles();
    const QString path = f.profile("anna.xxp", Anna);
    // The directory's own connection holds an exclusive lock until the ROLLBACK, so the store step
    // fails.
    f.dir.exec("BEGIN EXCLUSIVE");
    f.importByMenu(path);
    f.dir.exec("ROLLBACK");

    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    // 5 is SQLite's busy code.
    QVERIFY2(f.desktop.prompts.messages.first().text.startsWith("Error importing profile: 5 "),
             qPrintable(f.desktop.prompts.messages.first().text));
    QCOMPARE(f.dir.rowCount(), 0);
    // The picture written for the failed row must be gone again, leaving the files as before.
    QCOMPARE(f.programFiles(), before);
    QVERIFY(f.entries().isEmpty());

    // Once the lock is gone the same file imports under the picture's own name.
    f.importByMenu(path);
    QCOMPARE(f.dir.value(1, "pic").toString(), f.dir.file("anna.bmp"));
}

void tst_Import::missingColumnIsSkippedSilently()
{
    // The table has only four columns; the import stores those and drops the other fields without
    // a message.
    ProgramDir dir(false);
    dir.createDatabase("CREATE TABLE Contacts (ProfileID INTEGER PRIMARY KEY AUTOINCREMENT, FName TEXT, LName TEXT, pic TEXT)");
    dir.writeSettings(TestProfileKey);
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(frame.MDIForm_Load());
    QTemporaryDir incoming;
    desktop.prompts.files << writeFile(incoming.filePath("a.xxp"), enciphered(Anna));
    // The slot is called directly rather than through the menu action.
    frame.mnuImport_Click();
    QVERIFY(desktop.prompts.messages.isEmpty());
    QCOMPARE(dir.value(1, "LName").toString(), QString("Berg"));
    QCOMPARE(dir.value(1, "pic").toString(), dir.file("anna.bmp"));
}

void tst_Import::missingProfileKeyIsReported()
{
    ImportFixture f(false);
    f.importByMenu(f.profile("anna.xxp", Anna));
    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    QVERIFY(f.desktop.prompts.messages.first().text.startsWith(
        QString("Error importing profile: %1 ").arg(FailureNumber::NoProfileKey)));
    QCOMPARE(f.dir.rowCount(), 0);
}

void tst_Import::dialogCancelAndEmptyChoiceAreSilent()
{
    ImportFixture f;
    // A null string stands for a cancelled dialog, an empty one for no choice; each opens the
    // dialog and does nothing more.
    f.desktop.prompts.files << QString() << QString("");
    f.frame->mnuImport_Click();   // cancelled
    f.frame->mnuImport_Click();   // nothing chosen
    QCOMPARE(f.desktop.prompts.dialogs.size(), 2);
    QVERIFY(f.desktop.prompts.messages.isEmpty());
    QCOMPARE(f.dir.rowCount(), 0);
}

void tst_Import::dialogStartsFromTheLastFileAfterRestart()
{
    ImportFixture f;
    const QString path = f.profile("anna.xxp", Anna);
    f.importByMenu(path);
    // The first frame is destroyed before the restart, so only one frame works on the directory.
    f.frame.reset();
    FakeDesktop again;
    frmMain restarted(f.dir.path(), again.desktop());
    QVERIFY(restarted.MDIForm_Load());
    again.prompts.files << path;
    restarted.mnuImport_Click();
    // The new frame's dialog starts from the file the first frame imported.
    QCOMPARE(again.prompts.dialogs.first().startPath, path);
    // Remembering the file rewrote the settings: the profile key still deciphers.
    QVERIFY(again.prompts.messages.isEmpty());
    QCOMPARE(f.dir.rowCount(), 2);
}

void tst_Import::droppedFilesAreImportedInTurn()
{
    ImportFixture f;
    const QString anna = f.profile("anna.xxp", Anna);
    const QString missing = f.incoming.filePath("missing.xxp");
    const QString eva = f.profile("eva.xxp", plainProfile({"Eva", "Aal"}, {}));
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));

    const auto refills = f.countRefills();
    QMimeData data;
    // The middle file is missing; it yields one message naming it with native separators while the
    // others still import.
    data.setUrls({QUrl::fromLocalFile(anna), QUrl::fromLocalFile(missing), QUrl::fromLocalFile(eva)});
    const QPoint at = f.frame->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.frame.get(), &enter);
    // The frame must accept the drag before the drop is sent.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.frame.get(), &drop);

    QTRY_COMPARE(f.dir.rowCount(), 2);
    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    QVERIFY(f.desktop.prompts.messages.first().text.endsWith(QDir::toNativeSeparators(missing)));
    // In the order dropped: the shared record set appends each new contact.
    QCOMPARE(f.entries(), QStringList({"1 - Anna Berg", "2 - Eva Aal"}));
    // A whole drop refills the list once.
    QCOMPARE(refills->count(), 1);
}

// The settings remember the dialog's last choice; files dropped or named on the command line, and
// the same choice again, leave the file as it is (each rewrite costs disk syncs).
void tst_Import::onlyTheDialogsChoiceRewritesTheSettings()
{
    ImportFixture f;
    const QString anna = f.profile("anna.xxp", Anna);
    const QString eva = f.profile("eva.xxp", plainProfile({"Eva", "Aal"}, {}));
    const QString settings = f.dir.file("Amoravia.ini");
    const QByteArray shipped = readFile(settings);

    // importFiles leaves the settings byte for byte as shipped.
    f.frame->importFiles({anna, eva});
    QCOMPARE(f.dir.rowCount(), 2);
    QCOMPARE(readFile(settings), shipped);

    f.importByMenu(anna);
    const QByteArray remembered = readFile(settings);
    QVERIFY(remembered != shipped);
    QVERIFY(remembered.contains("anna.xxp"));
    const QDateTime written = QFileInfo(settings).lastModified();
    // The 20 ms pause lets a rewrite show as a new modification time; the same choice again must
    // leave it unchanged.
    QTest::qWait(20);
    f.importByMenu(anna);
    QCOMPARE(f.dir.rowCount(), 4);
    QCOMPARE(QFileInfo(settings).lastModified(), written);
    // The dialog started from the remembered absolute path.
    QCOMPARE(f.desktop.prompts.dialogs.last().startPath, QFileInfo(anna).absoluteFilePath());
}

void tst_Import::listIsRefilledOncePerBatch()
{
    ImportFixture f;
    const QString anna = f.profile("anna.xxp", Anna);
    const QString eva = f.profile("eva.xxp", plainProfile({"Eva", "Aal"}, {}));
    const QString other = writeFile(f.incoming.filePath("other.xxp"), enciphered(Anna, "another key"));
    const auto refills = f.countRefills();

    // Files named on the command line: one refill after the last.
    f.frame->importFiles({anna, other, eva, f.incoming.filePath("missing.xxp")});
    QCOMPARE(f.dir.rowCount(), 2);
    QCOMPARE(refills->count(), 1);
    QCOMPARE(f.entries(), QStringList({"1 - Anna Berg", "2 - Eva Aal"}));

    // The menu refills after each file it imports.
    f.importByMenu(anna);
    f.importByMenu(eva);
    // One refill from the batch plus one per menu import gives 3.
    QCOMPARE(refills->count(), 3);
    QCOMPARE(f.entries().size(), 4);

    // A batch in which no file is a profile changes nothing and refills nothing.
    f.frame->importFiles({other});
    QCOMPARE(refills->count(), 3);
}

void tst_Import::outOfMemoryWhileStoringIsReported()
{
    SKIP_WITHOUT_FAILING_ALLOCATION();
    ImportFixture f;
    const QString path = f.profile("anna.xxp", Anna);
    int refills = 0;
    // The table getter arms failNext just before handing out the record set, so the next
    // allocation, in the store step, fails; the refill counts its calls and still refills.
    ImportProfileFile(path, f.context(
                                [&f] {
                                    // The next allocation, in the store step, fails.
                                    FailingAllocation::failNext();
                                    return f.frame->ContactTable.get();
                                },
                                [&] {
                                    ++refills;
                                    f.frame->LoadProfiles();
                                }));
    const bool allocated = !FailingAllocation::armed();
    // Disarmed before QVERIFY, which returns on failure, so no failed check leaves the next
    // allocation set to fail.
    FailingAllocation::disarm();
    QVERIFY(allocated);

    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    const QString text = f.desktop.prompts.messages.first().text;
    QVERIFY2(QRegularExpression("^Error importing profile: \\d+ \\S").match(text).hasMatch(), qPrintable(text));
    // Whether the record got stored is not known, so its picture stays; the list shows what is stored.
    QVERIFY(QFile::exists(f.dir.file("anna.bmp")));
    QCOMPARE(refills, 1);
    // The list must match what is stored, whether or not the row got in.
    QCOMPARE(f.entries().size(), f.dir.rowCount());

    // With memory to spare again the same file imports.
    const int before = f.dir.rowCount();
    f.importByMenu(path);
    QCOMPARE(f.dir.rowCount(), before + 1);
    // The retry adds a row and no second message.
    QCOMPARE(f.desktop.prompts.messages.size(), 1);
}

void tst_Import::outOfMemoryInTheListRefill_data()
{
    QTest::addColumn<bool>("insideTheList");   // else the refill as a whole fails
    QTest::newRow("refill fails") << false;
    QTest::newRow("an allocation of the list fails") << true;
}

void tst_Import::outOfMemoryInTheListRefill()
{
    SKIP_WITHOUT_FAILING_ALLOCATION();
    QFETCH(bool, insideTheList);
    ImportFixture f;
    ImportProfileFile(f.profile("anna.xxp", Anna), f.context([&f] { return f.frame->ContactTable.get(); },
                                                             [&] {
                                                                 // One row throws bad_alloc for the whole refill; the
                                                                 // other makes one allocation inside LoadProfiles
                                                                 // fail.
                                                                 if (!insideTheList)
                                                                     throw std::bad_alloc();
                                                                 FailingAllocation::failNext();
                                                                 f.frame->LoadProfiles();
                                                             }));
    const bool allocated = !FailingAllocation::armed();
    FailingAllocation::disarm();
    QVERIFY(allocated);

    // The profile is stored with its picture; the user learns that the list is not up to date.
    QCOMPARE(f.dir.rowCount(), 1);
    QVERIFY(QFile::exists(f.dir.value(1, "pic").toString()));
    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    const QString text = f.desktop.prompts.messages.first().text;
    // Listing has its own prefix, distinct from the import's.
    QVERIFY2(QRegularExpression("^Error listing profiles: \\d+ \\S").match(text).hasMatch(), qPrintable(text));
    // A later refill with memory to spare brings the list up to date.
    f.frame->LoadProfiles();
    QCOMPARE(f.entries(), QStringList("1 - Anna Berg"));
}

QTEST_MAIN(tst_Import)
#include "tst_import.moc"
