/*
 * Drives the main frame over a throwaway program directory and a fake desktop, checking its title
 * and icon, its menu bar, start-up success and failure, the ways Ctrl+X, closing and Exit end
 * things, the product commands and the reopening of a closed contact list. Each test builds its
 * ProgramDir first, then the FakeDesktop, then a frmMain given the directory's path and the
 * desktop. Most tests call MDIForm_Load before acting, because the contact table and the list
 * window exist only after it. The desktop records message boxes, opened URLs and exit requests,
 * and the tests assert on those records instead of on real dialogs.
 */
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include "FakeDesktop.h"
#include "ProgramDir.h"
#include "app/frmMain.h"
#include "list/frmContList.h"

namespace {

// Returns the display text of each row in column 0 of the list window's List1 view, in model
// order. It needs a started frame, since it dereferences contactList() and the found view without
// checks.
QStringList listEntries(frmMain &frame)
{
    QStringList texts;
    auto *box = frame.contactList()->findChild<QListView *>("List1");
    for (int i = 0; i < box->model()->rowCount(); ++i)
        texts << box->model()->index(i, 0).data().toString();
    return texts;
}

} // namespace

class tst_frmMain : public QObject
{
    Q_OBJECT

private slots:
    void titleShowsTheWebSiteAfterTenBlanks();
    void titleShowsTheWebSiteAsWritten();
    void menus_data();
    void menus();
    void startShowsTheContactList();
    void startFailure_data();
    void startFailure();
    void ctrlXEndsTheProgram_data();
    void ctrlXEndsTheProgram();
    void closingTheFrameClosesTheDatabase();
    void exitLeavesTheDatabaseAsItIs();
    void productCommands();
    void loadProfilesReopensAClosedList();
};

void tst_frmMain::titleShowsTheWebSiteAfterTenBlanks()
{
    ProgramDir dir;
    dir.writeSettings("key");
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    // The exact title is the product name and version, ten blanks, then the web site in
    // parentheses; the frame must also carry an icon.
    QCOMPARE(frame.windowTitle(), QString("Amoravia Services Client 1.0          (http://www.amoravia.example/)"));
    QVERIFY(!frame.windowIcon().isNull());
}

// "[*]" in a title is Qt's place for a "modified" mark; a web site from the settings keeps it.
void tst_frmMain::titleShowsTheWebSiteAsWritten()
{
    ProgramDir dir;
    dir.writeSettings("key");
    // The web-site key is overwritten after writeSettings, so the frame built next reads this
    // bracketed value instead.
    QSettings(dir.file("Amoravia.ini"), QSettings::IniFormat).setValue("Product/WebSite", "http://x.example/[*]");
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    frame.show();
    // windowHandle() only exists once the frame is shown, so the platform title is read after
    // exposure; a literal [*] there shows the placeholder reached the window title unchanged.
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QCOMPARE(frame.windowHandle()->title(), QString("Amoravia Services Client 1.0          (http://x.example/[*])"));
}

void tst_frmMain::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    // Each row names a menu, one of its actions, the exact text with & before a mnemonic and &&
    // for a literal ampersand, and the shortcut; an empty QKeySequence requires the action to have
    // none.
    QTest::newRow("import") << "mnuFile" << "mnuImport" << "Im&port an XXP-Profile" << QKeySequence("Ctrl+I");
    QTest::newRow("exit") << "mnuFile" << "mnuExit" << "E&xit" << QKeySequence("Ctrl+X");
    QTest::newRow("next version") << "mnuAbout" << "mnuNextVers" << "&Next product version" << QKeySequence();
    QTest::newRow("feedback") << "mnuAbout" << "mnuFeedback" << "&Feedback && suggestions" << QKeySequence();
    QTest::newRow("web site") << "mnuAbout" << "mnuGo" << "&Amoravia" << QKeySequence();
}

void tst_frmMain::menus()
{
    QFETCH(QString, menu);
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    ProgramDir dir;
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    // For every row, the bar itself must hold exactly File and About, in that order.
    const QList<QAction *> bar = frame.menuBar()->actions();
    QCOMPARE(bar.size(), 2);
    QCOMPARE(bar[0]->text(), QString("&File"));
    QCOMPARE(bar[1]->text(), QString("&About"));

    auto *owner = frame.findChild<QMenu *>(menu);
    QVERIFY(owner);
    auto *item = frame.findChild<QAction *>(action);
    QVERIFY(item);
    // The action is looked up anywhere in the frame and must also belong to the named menu, so an
    // action moved to the other menu fails here.
    QVERIFY(owner->actions().contains(item));
    QCOMPARE(item->text(), text);
    QCOMPARE(item->shortcut(), shortcut);
    QVERIFY(item->isEnabled() && item->isVisible() && !item->isCheckable());
}

void tst_frmMain::startShowsTheContactList()
{
    ProgramDir dir;
    // insert returns the new row's id, which the list entry below must show.
    const qlonglong id = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(frame.MDIForm_Load());
    QVERIFY(frame.DB.isOpen());
    QVERIFY(frame.ContactTable);
    QCOMPARE(frame.mdiArea()->subWindowList().size(), 1);
    // One stored contact gives one entry, "id - first last"; with id 1 that reads "1 - Anna Berg".
    QCOMPARE(listEntries(frame), QStringList(QString("%1 - Anna Berg").arg(id)));
    QVERIFY(desktop.prompts.messages.isEmpty());
}

void tst_frmMain::startFailure_data()
{
    QTest::addColumn<QString>("database");   // "missing", "no table" or "damaged"
    QTest::addColumn<QString>("error");
    QTest::newRow("no database file") << "missing" << "Error 14 unable to open database file";
    QTest::newRow("no Contacts table") << "no table" << "Error 1 no such table: Contacts";
    QTest::newRow("damaged file") << "damaged" << "Error 26 file is not a database";
}

void tst_frmMain::startFailure()
{
    QFETCH(QString, database);
    QFETCH(QString, error);
    // The "missing" row relies on no database file being present, as the existence check at the
    // end shows.
    ProgramDir dir(false);
    if (database == "no table") {
        dir.createDatabase("CREATE TABLE Other (x TEXT)");
    } else if (database == "damaged") {
        QFile file(dir.databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 8192 bytes of one repeated value give SQLite a file it refuses to open as a database.
        file.write(QByteArray(8192, '\x5a'));
    }
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    // A failed load must show exactly one critical message that ends with SQLite's error and names
    // the database path, open no sub-window and leave the frame hidden.
    QVERIFY(!frame.MDIForm_Load());

    QCOMPARE(desktop.prompts.messages.size(), 1);
    const FakePrompts::Message &message = desktop.prompts.messages.first();
    QVERIFY2(message.text.endsWith(error), qPrintable(message.text));
    QVERIFY(message.text.contains(dir.databasePath()));
    QCOMPARE(message.icon, Prompts::Icon::Critical);
    QVERIFY(frame.mdiArea()->subWindowList().isEmpty());
    QVERIFY(!frame.DB.isOpen());
    QVERIFY(!frame.isVisible());
    // Only the "missing" row has no file afterwards, so the failed start must not create one.
    QCOMPARE(QFile::exists(dir.databasePath()), database != "missing");
}

void tst_frmMain::ctrlXEndsTheProgram_data()
{
    QTest::addColumn<bool>("inTextBox");
    // Inside a line edit, Ctrl+X would normally cut; the second row sends it to the contact list
    // instead.
    QTest::newRow("text box inside the frame") << true;
    QTest::newRow("contact list") << false;
}

void tst_frmMain::ctrlXEndsTheProgram()
{
    QFETCH(bool, inTextBox);
    ProgramDir dir;
    dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(frame.MDIForm_Load());
    frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&frame));

    QWidget *target = frame.contactList()->findChild<QListView *>("List1");
    QLineEdit *box = nullptr;
    if (inTextBox) {
        // The text is fully selected in its own sub-window, so an ordinary cut would empty it; an
        // unchanged text afterwards proves the frame's shortcut took the key.
        box = new QLineEdit("pending edit");
        frame.mdiArea()->addSubWindow(box)->show();
        box->selectAll();
        target = box;
    }
    target->setFocus();
    // Focus moves through the window system, so QTRY_VERIFY polls until it has arrived before the
    // key is sent.
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key_X, Qt::ControlModifier);

    // Exactly one exit request, with status 0.
    QCOMPARE(desktop.appExit.calls, 1);
    QCOMPARE(desktop.appExit.status, 0);
    if (box)
        QCOMPARE(box->text(), QString("pending edit"));   // not cut
    QVERIFY(frame.DB.isOpen());   // no unload step ran
}

void tst_frmMain::closingTheFrameClosesTheDatabase()
{
    ProgramDir dir;
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(frame.MDIForm_Load());
    frame.show();
    // close() returning true means the close was accepted; the contact table and every sub-window
    // must then be gone, and no exit is requested, unlike Exit.
    QVERIFY(frame.close());
    QVERIFY(!frame.DB.isOpen());
    QVERIFY(!frame.ContactTable);
    QVERIFY(frame.mdiArea()->subWindowList().isEmpty());
    QCOMPARE(desktop.appExit.calls, 0);
}

void tst_frmMain::exitLeavesTheDatabaseAsItIs()
{
    ProgramDir dir;
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(frame.MDIForm_Load());
    // Exit only asks the desktop to end the program; unlike closing the frame it tears nothing
    // down and shows no prompt.
    frame.findChild<QAction *>("mnuExit")->trigger();
    QCOMPARE(desktop.appExit.calls, 1);
    QVERIFY(frame.DB.isOpen());
    QVERIFY(desktop.prompts.messages.isEmpty());
}

void tst_frmMain::productCommands()
{
    ProgramDir dir;
    dir.writeSettings("key");
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(frame.MDIForm_Load());

    // Triggered twice to show that each trigger shows the same plain OK box with no icon.
    frame.findChild<QAction *>("mnuNextVers")->trigger();
    frame.findChild<QAction *>("mnuNextVers")->trigger();
    QCOMPARE(desktop.prompts.messages.size(), 2);
    for (const FakePrompts::Message &message : std::as_const(desktop.prompts.messages)) {
        QVERIFY(message.text.startsWith("Basically with the enhanced version 2.0 of the Amoravia Services Client"));
        QVERIFY(message.text.endsWith("from time to time :-)"));
        QCOMPARE(message.title, QString("Amoravia"));
        QCOMPARE(message.buttons, Prompts::Buttons::Ok);
        QCOMPARE(message.icon, Prompts::Icon::None);
    }
    QCOMPARE(desktop.prompts.messages[0].text, desktop.prompts.messages[1].text);

    frame.findChild<QAction *>("mnuFeedback")->trigger();
    // Feedback and the web-site item reach the desktop shell as a mail link and the web site,
    // recorded in trigger order.
    frame.findChild<QAction *>("mnuGo")->trigger();
    QCOMPARE(desktop.shell.opened, QList<QUrl>({QUrl("mailto:feedback@amoravia.example"),
                                                QUrl("http://www.amoravia.example/")}));
}

void tst_frmMain::loadProfilesReopensAClosedList()
{
    ProgramDir dir;
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(frame.MDIForm_Load());
    // QPointer turns null once the list window is deleted.
    QPointer<frmContList> first = frame.contactList();
    frame.mdiArea()->subWindowList().first()->close();
    // The deletion may need the event loop to run, so QTRY_VERIFY polls until the guarded pointer
    // is null.
    QTRY_VERIFY(!first);
    // Stored after the old list is gone and before LoadProfiles, so only a freshly built list can
    // show it.
    const qlonglong id = dir.insert({{"FName", "Eva"}, {"LName", "Aal"}});
    frame.LoadProfiles();
    QCOMPARE(frame.mdiArea()->subWindowList().size(), 1);
    // The new list window opened a new record set, so it sees a record stored from outside.
    QCOMPARE(listEntries(frame), QStringList(QString("%1 - Eva Aal").arg(id)));
}

QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
