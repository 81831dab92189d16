/*
 * Tests the vCard menu commands and file drops of the main frame against a fake desktop, whose
 * prompts hand out queued file choices and answers and record every dialog and message shown. Each
 * test builds a fixture that writes settings into a program directory, inserts two contacts and
 * starts the frame. It then queues file paths, where an empty path makes the dialog report a
 * cancel, before firing a menu action found by object name. Results are read from the recorded
 * dialogs and messages, the files in a temporary folder, and the contact list rows, which read "id
 * - names".
 */
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "FakeDesktop.h"
#include "ProfileFiles.h"
#include "ProgramDir.h"
#include "app/frmMain.h"
#include "list/frmContList.h"

namespace {

// Every file dialog must receive exactly this filter: the text before the bar and the pattern
// after it.
const QString Filter = QStringLiteral("vCard files (*.vcf)|*.vcf");

// A started frame over two contacts, and a folder outside the program directory for the files.
struct MenuFixture
{
    MenuFixture()
    {
        // Settings and both contacts are in place before the frame starts, so its first list
        // already holds two rows.
        dir.writeSettings(TestProfileKey);
        anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"Phone1", "555-1"}});
        carl = dir.insert({{"FName", "Carl"}, {"LName", "Adler"}});
        start();
    }

    void start()
    {
        // A failed load ends the whole test run through qFatal rather than failing a single test.
        frame = std::make_unique<frmMain>(dir.path(), desktop.desktop());
        if (!frame->MDIForm_Load())
            qFatal("the frame did not start");
    }

    // The view is looked up by object name on each call, so it follows a frame that was started
    // again.
    QListView *list() const { return frame->contactList()->findChild<QListView *>("List1"); }
    // Collects the column 0 text of each row in display order, such as "1 - Anna Berg".
    QStringList entries() const
    {
        QStringList texts;
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            texts << list()->model()->index(row, 0).data().toString();
        return texts;
    }
    // The queued prompts are used up while the action runs, so the recorded dialogs can be checked
    // right after this returns.
    void trigger(const char *action) const { frame->contactList()->findChild<QAction *>(action)->trigger(); }
    // Builds the text of a list row; for example, id 1 with "Anna Berg" gives "1 - Anna Berg".
    QString key(qlonglong id, const char *names) const { return QString("%1 - %2").arg(id).arg(names); }

    ProgramDir dir;
    QTemporaryDir out;
    FakeDesktop desktop;
    // Declared last, so the frame is destroyed before the desktop and directories it was given.
    std::unique_ptr<frmMain> frame;
    qlonglong anna = 0, carl = 0;
};

// Marks a file that already existed, so a kept file can be told apart from a replaced one.
const QByteArray OldContent = "kept as it was\n";

// Builds a minimal vCard 3.0 with CRLF line ends; card("Eva", "Aal") gives "N:Aal;Eva;;;" and
// "FN:Eva Aal".
QByteArray card(const char *first, const char *last)
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:") + last + ";" + first + ";;;\r\nFN:" + first + " " + last
        + "\r\nEND:VCARD\r\n";
}

} // namespace

class tst_VCardMenu : public QObject
{
    Q_OBJECT

private slots:
    void exportAsksBeforeReplacing_data();
    void exportAsksBeforeReplacing();
    void exportOfTheSelectedContactOnly();
    void dialogRemembersItsFolder();
    void exportFailureIsReported();
    void importThroughTheMenu();
    void droppedFilesGoByTheirKind();
};

void tst_VCardMenu::exportAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("answer");   // "Yes", "No" or "" (no question expected)
    QTest::addColumn<bool>("cancel");       // the save dialog is cancelled
    QTest::addColumn<bool>("written");
    QTest::newRow("new file") << false << "" << false << true;
    QTest::newRow("existing, Yes replaces it") << true << "Yes" << false << true;
    QTest::newRow("existing, No keeps it") << true << "No" << false << false;
    // No answer is queued for the cancelled row, since no replace question may be asked after a
    // cancel.
    QTest::newRow("dialog cancelled") << true << "" << true << false;
}

void tst_VCardMenu::exportAsksBeforeReplacing()
{
    QFETCH(bool, exists);
    QFETCH(QString, answer);
    QFETCH(bool, cancel);
    QFETCH(bool, written);
    MenuFixture f;
    const QString path = f.out.filePath("all.vcf");
    if (exists)
        writeFile(path, OldContent);
    f.desktop.prompts.files << (cancel ? QString() : path);
    if (!answer.isEmpty())
        f.desktop.prompts.answers << (answer == "Yes" ? Prompts::Answer::Yes : Prompts::Answer::No);

    f.trigger("mnuExportAllVCards");

    QCOMPARE(f.desktop.prompts.dialogs.size(), 1);
    QVERIFY(f.desktop.prompts.dialogs.first().save);
    QCOMPARE(f.desktop.prompts.dialogs.first().filter, Filter);
    // A question is expected only when an answer was queued; the "new file" row shows that a
    // missing file is written without asking.
    QCOMPARE(f.desktop.prompts.messages.size(), answer.isEmpty() ? 0 : 1);
    if (!answer.isEmpty()) {
        const FakePrompts::Message &question = f.desktop.prompts.messages.first();
        QCOMPARE(question.buttons, Prompts::Buttons::YesNo);
        QVERIFY2(question.text.contains(QDir::toNativeSeparators(path)), qPrintable(question.text));
    }
    const QByteArray content = readFile(path);
    if (written) {
        QVERIFY(content.startsWith("BEGIN:VCARD"));
        QVERIFY(content.contains("Berg") && content.contains("Adler"));
    } else {
        QCOMPARE(content, exists ? OldContent : QByteArray());
    }
    // Listing hidden files too shows that no side file is left next to the target, and that a
    // cancel or a "No" on a missing file creates nothing.
    QCOMPARE(QDir(f.out.path()).entryList(QDir::Files | QDir::Hidden), exists || written ? QStringList{"all.vcf"} : QStringList{});
}

void tst_VCardMenu::exportOfTheSelectedContactOnly()
{
    MenuFixture f;
    // Created before the selection, so it counts only refills caused by the export.
    QSignalSpy refills(f.list()->model(), &QAbstractItemModel::modelReset);
    // Selects Anna's row by finding her entry text among the list rows.
    f.list()->setCurrentIndex(f.list()->model()->index(int(f.entries().indexOf(f.key(f.anna, "Anna Berg"))), 0));
    // Typed without an extension, the file still gets one.
    f.desktop.prompts.files << f.out.filePath("anna");
    f.trigger("mnuExportVCard");

    QCOMPARE(f.desktop.prompts.dialogs.size(), 1);
    // The proposed file name is made from the contact's names plus ".vcf".
    QCOMPARE(QFileInfo(f.desktop.prompts.dialogs.first().startPath).fileName(), QString("Anna Berg.vcf"));
    const QByteArray content = readFile(f.out.filePath("anna.vcf"));
    QVERIFY(content.contains("Berg"));
    QVERIFY(!content.contains("Adler"));
    QVERIFY(f.desktop.prompts.messages.isEmpty());
    QCOMPARE(refills.count(), 0);   // exporting changes nothing in the list
}

void tst_VCardMenu::dialogRemembersItsFolder()
{
    MenuFixture f;
    QDir(f.out.path()).mkdir("cards");
    const QString folder = f.out.filePath("cards");
    f.desktop.prompts.files << QDir(folder).filePath("first.vcf");
    f.trigger("mnuExportAllVCards");
    // The import dialog is expected to open in the folder the export just used, even though it is
    // then cancelled.
    f.desktop.prompts.files << QString();   // cancelled: the folder stays remembered
    f.trigger("mnuImportVCards");

    // The old frame is dropped and a new one starts over the same program directory, so the folder
    // must survive a restart.
    f.frame.reset();
    f.start();   // started again, the folder is still known
    f.desktop.prompts.files << QString();
    f.trigger("mnuExportAllVCards");

    QCOMPARE(f.desktop.prompts.dialogs.size(), 3);
    QVERIFY(!f.desktop.prompts.dialogs.at(1).save);
    QCOMPARE(f.desktop.prompts.dialogs.at(1).filter, Filter);
    QCOMPARE(f.desktop.prompts.dialogs.at(1).startPath, folder);
    // After the restart, export all proposes "Contacts.vcf" inside the remembered folder.
    QCOMPARE(f.desktop.prompts.dialogs.at(2).startPath, QDir(folder).filePath("Contacts.vcf"));
    QVERIFY(f.desktop.prompts.messages.isEmpty());
}

void tst_VCardMenu::exportFailureIsReported()
{
    MenuFixture f;
    // The parent folder does not exist, so writing the file must fail.
    f.desktop.prompts.files << f.out.filePath("no such folder/all.vcf");
    f.trigger("mnuExportAllVCards");
    QCOMPARE(f.desktop.prompts.messages.size(), 1);
    const FakePrompts::Message &error = f.desktop.prompts.messages.first();
    // The text must be the fixed prefix, then a number, then a description that starts with a
    // non-space character.
    QVERIFY2(QRegularExpression("^Error exporting vCards: \\d+ \\S").match(error.text).hasMatch(), qPrintable(error.text));
    QCOMPARE(error.buttons, Prompts::Buttons::Ok);
    QCOMPARE(error.icon, Prompts::Icon::Critical);
}

void tst_VCardMenu::importThroughTheMenu()
{
    MenuFixture f;
    const QString path = writeFile(f.out.filePath("Eva.vcf"), card("Eva", "Aal"));
    f.desktop.prompts.files << path;
    f.trigger("mnuImportVCards");
    QVERIFY(f.desktop.prompts.messages.isEmpty());
    QCOMPARE(f.entries().size(), 3);
    // The imported contact is expected as the last row.
    QVERIFY(f.entries().last().endsWith(" - Eva Aal"));

    // Cancelled, nothing happens.
    f.desktop.prompts.files << QString();
    f.trigger("mnuImportVCards");
    QCOMPARE(f.entries().size(), 3);
    QVERIFY(f.desktop.prompts.messages.isEmpty());
}

void tst_VCardMenu::droppedFilesGoByTheirKind()
{
    MenuFixture f;
    QByteArray profile = "Ida|Lund";
    // Appends 22 separators (n from 2 to 23); with "|XXP" added after them, the record has 25
    // fields: first name, last name, 22 empty fields, then "XXP".
    for (int n = 2; n < 24; ++n)
        profile += '|';
    profile += "|XXP";
    // The record is written enciphered under the profile file extension.
    const QString profilePath = writeFile(f.out.filePath("ida.xxp"), enciphered(profile));
    // The upper-case extension checks that the file kind is recognised regardless of case.
    const QString cardPath = writeFile(f.out.filePath("Eva.VCF"), card("Eva", "Aal"));
    QSignalSpy refills(f.list()->model(), &QAbstractItemModel::modelReset);

    f.frame->importFiles({cardPath, profilePath});

    QVERIFY2(f.desktop.prompts.messages.isEmpty(), qPrintable(f.desktop.prompts.messages.value(0).text));
    const QStringList entries = f.entries();
    // The two fixture contacts plus one contact from each dropped file.
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.filter(QRegularExpression(" - (Ida Lund|Eva Aal)$")).size(), 2);
    // Both files lead to a single list refill, not one per file.
    QCOMPARE(refills.count(), 1);
}

QTEST_MAIN(tst_VCardMenu)
#include "tst_vcardmenu.moc"
