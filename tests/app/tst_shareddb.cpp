// Two desks on one contact database, the SQLite file or the server: a change made at one desk is
// never overwritten by the other, the server's changes reach every desk's list by themselves, and
// a picture imported at one desk is shown at the other.

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "ContactBackend.h"
#include "DetailFixture.h"
#include "FakeDesktop.h"
#include "ProfileFiles.h"
#include "app/ProductSettings.h"
#include "app/frmMain.h"
#include "pictures/PicturePath.h"
#include "store/ContactFields.h"
#include "list/frmContList.h"

namespace {

// One running program: its frame over its program directory, with scripted prompts.
struct Desk
{
    explicit Desk(const QString &programDir) : dir(programDir), frame(programDir, desktop.desktop())
    {
        if (!frame.MDIForm_Load())
            qFatal("the desk did not start: %s",
                   qPrintable(desktop.prompts.messages.isEmpty() ? QString() : desktop.prompts.messages.last().text));
        frame.show();
    }

    QStringList listEntries()
    {
        QStringList texts;
        auto *box = frame.contactList()->findChild<QListView *>("List1");
        for (int i = 0; i < box->model()->rowCount(); ++i)
            texts << box->model()->index(i, 0).data().toString();
        return texts;
    }
    // Opens a contact as a double-click on its entry does; the detail window, or null.
    QWidget *open(const QString &key)
    {
        emit frame.contactList()->OpenProfile(key);
        for (QMdiSubWindow *window : frame.mdiArea()->subWindowList()) {
            if (window->windowTitle() == "Profiles - " + key)
                return window->widget();
        }
        return nullptr;
    }
    bool isOpen(QWidget *form) const { return frame.mdiArea()->subWindowList().contains(form->parentWidget()); }
    void deleteEntry(const QString &key)
    {
        auto *box = frame.contactList()->findChild<QListView *>("List1");
        const QModelIndexList found = box->model()->match(box->model()->index(0, 0), Qt::DisplayRole, key, 1, Qt::MatchExactly);
        if (found.isEmpty())
            qFatal("no entry %s", qPrintable(key));
        box->setCurrentIndex(found.first());
        desktop.prompts.answers << Prompts::Answer::Yes;
        QTest::mouseClick(frame.contactList()->findChild<QLabel *>("Label4"), Qt::LeftButton);
    }
    QListView *list() { return frame.contactList()->findChild<QListView *>("List1"); }
    // The names of the entries, without their ProfileIDs.
    QStringList listedNames()
    {
        QStringList names;
        for (const QString &entry : listEntries())
            names << entry.section(" - ", 1);
        return names;
    }
    void select(const QString &key)
    {
        const QModelIndexList found = list()->model()->match(list()->model()->index(0, 0), Qt::DisplayRole, key, 1, Qt::MatchExactly);
        if (found.isEmpty())
            qFatal("no entry %s", qPrintable(key));
        list()->setCurrentIndex(found.first());
    }
    QString selectedKey()
    {
        const QModelIndex current = list()->currentIndex();
        return current.isValid() && list()->selectionModel()->isSelected(current) ? current.data().toString() : QString();
    }
    QString lastMessage() const
    {
        return desktop.prompts.messages.isEmpty() ? QString() : desktop.prompts.messages.last().text;
    }
    // Every message that begins so.
    QStringList messagesStarting(const QString &start) const
    {
        QStringList found;
        for (const FakePrompts::Message &message : desktop.prompts.messages) {
            if (message.text.startsWith(start))
                found << message.text;
        }
        return found;
    }

    QString dir;
    FakeDesktop desktop;
    frmMain frame;
};

// Two desks on one database: on SQLite two programs in one program directory, on the server two
// program directories of their own.
struct TwoDesks
{
    explicit TwoDesks(const QString &engine) : backend(engine)
    {
        const QString first = backend.isServer() ? ownA.path() : backend.dir().path();
        const QString second = backend.isServer() ? ownB.path() : backend.dir().path();
        backend.writeSettings(first);
        backend.writeSettings(second);
        deskA = std::make_unique<Desk>(first);
        deskB = std::make_unique<Desk>(second);
    }

    ContactBackend backend;
    QTemporaryDir ownA, ownB;
    std::unique_ptr<Desk> deskA, deskB;
};

QByteArray plainProfile(QList<QByteArray> fields, const QByteArray &picture)
{
    while (fields.size() < 24)
        fields << QByteArray();
    return fields.join('|') + '|' + picture + "XXP";
}

// One vCard 4.0 of Anna Berg with this photo.
QByteArray annaCard(const QByteArray &photo)
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Anna Berg\r\nN:Berg;Anna;;;\r\nPHOTO:data:image/jpeg;base64,"
           + photo.toBase64() + "\r\nEND:VCARD\r\n";
}

} // namespace

class tst_SharedDatabase : public QObject
{
    Q_OBJECT

private slots:
    void saveAfterAChangeElsewhere_data();
    void saveAfterAChangeElsewhere();
    void deleteAfterAChangeElsewhere_data();
    void deleteAfterAChangeElsewhere();
    void othersWorkAppearsWithoutAnyAction();
    void othersChangesAreFollowed_data();
    void othersChangesAreFollowed();
    void searchAndViewStayWhileOthersChange_data();
    void searchAndViewStayWhileOthersChange();
    void valueTheServerCannotHoldCostsOnlyItsField_data();
    void valueTheServerCannotHoldCostsOnlyItsField();
    void pictureComesFromTheServer_data();
    void pictureComesFromTheServer();
    void picturesOfOneNameFromTwoDesksStayApart_data();
    void picturesOfOneNameFromTwoDesksStayApart();
    void aPictureNameReusedAfterADeleteShowsTheNewPicture();
    void aFileChangedSinceItWasShownIsLookedAtAgain();
    void aPictureChosenInTheDetailWindowReachesEveryDesk_data();
    void aPictureChosenInTheDetailWindowReachesEveryDesk();
    void serverThatCannotBeReached_data();
    void serverThatCannotBeReached();
    void serverThatNeverAnswersAtStart();
    void deskCarriesOnWhenTheServerIsBack_data();
    void deskCarriesOnWhenTheServerIsBack();
    void actionsWhileTheServerIsAway();
    void stalledServerIsLeftWithinTheBound();
};

void tst_SharedDatabase::saveAfterAChangeElsewhere_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("elsewhere");   // what desk B does to Anna
    for (const QString engine : Engines) {
        QTest::newRow(qPrintable(engine + ": changed")) << engine << "changed";
        QTest::newRow(qPrintable(engine + ": renamed")) << engine << "renamed";
        QTest::newRow(qPrintable(engine + ": deleted")) << engine << "deleted";
    }
}

// Both desks open Anna; desk B saves (or deletes her) first. Desk A's later save is refused with
// a message, its window stays open with what was typed, and desk B's work stands. Opened again,
// the window shows desk B's change, and its save stores.
void tst_SharedDatabase::saveAfterAChangeElsewhere()
{
    QFETCH(QString, engine);
    QFETCH(QString, elsewhere);
    const bool deletedElsewhere = elsewhere == "deleted";
    TwoDesks desks(engine);
    ContactBackend *backend = &desks.backend;
    const qlonglong id = backend->insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}, {"Job", "Pilot"}});
    desks.deskA->frame.LoadProfiles();
    desks.deskB->frame.LoadProfiles();
    // A fresh read of the list, as the start or a change elsewhere gives it.
    desks.deskA->frame.ContactTable = desks.deskA->frame.DB.OpenRecordset(QLatin1String(ContactListQuery));
    desks.deskB->frame.ContactTable = desks.deskB->frame.DB.OpenRecordset(QLatin1String(ContactListQuery));
    const QString key = DetailFixture::key(id, "Anna", "Berg");
    QWidget *formA = desks.deskA->open(key);
    QVERIFY(formA);

    if (deletedElsewhere) {
        desks.deskB->frame.LoadProfiles();
        desks.deskB->deleteEntry(key);
        QCOMPARE(backend->rowCount(), 0);
    } else {
        QWidget *formB = desks.deskB->open(key);
        QVERIFY(formB);
        setBoxText(formB, "txtCity", "Bergen");
        if (elsewhere == "renamed")
            setBoxText(formB, "txtLName", "Ek");
        QTest::mouseClick(control(formB, "cmdOK"), Qt::LeftButton);
        QCOMPARE(backend->value(id, "City").toString(), QString("Bergen"));
    }

    setBoxText(formA, "txtJob", "Cook");
    QTest::mouseClick(control(formA, "cmdOK"), Qt::LeftButton);
    const QString expected = deletedElsewhere ? "Error saving profile: 1004 " : "Error saving profile: 1008 ";
    QVERIFY2(desks.deskA->lastMessage().startsWith(expected), qPrintable(desks.deskA->lastMessage()));
    QVERIFY(desks.deskA->isOpen(formA));
    QCOMPARE(boxText(formA, "txtJob"), QString("Cook"));
    QCOMPARE(backend->value(id, "Job").toString(), QString(deletedElsewhere ? "" : "Pilot"));
    QCOMPARE(backend->rowCount(), deletedElsewhere ? 0 : 1);
    if (deletedElsewhere)
        return;

    QTest::mouseClick(control(formA, "cmdCancel"), Qt::LeftButton);
    const QString keyNow = DetailFixture::key(id, "Anna", elsewhere == "renamed" ? "Ek" : "Berg");
    QTRY_VERIFY_WITH_TIMEOUT(desks.deskA->listEntries().contains(keyNow), 1000);
    QWidget *again = desks.deskA->open(keyNow);
    QVERIFY(again);
    QCOMPARE(boxText(again, "txtCity"), QString("Bergen"));
    setBoxText(again, "txtJob", "Cook");
    const int messages = desks.deskA->desktop.prompts.messages.size();
    QTest::mouseClick(control(again, "cmdOK"), Qt::LeftButton);
    QCOMPARE(desks.deskA->desktop.prompts.messages.size(), messages);
    QCOMPARE(backend->value(id, "Job").toString(), QString("Cook"));
    QCOMPARE(backend->value(id, "City").toString(), QString("Bergen"));
}

void tst_SharedDatabase::deleteAfterAChangeElsewhere_data()
{
    // What desk B does to Anna before desk A, whose list has not caught up yet, deletes her; the
    // start of the message, or empty when the delete goes through.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    for (const QString engine : Engines) {
        QTest::newRow(qPrintable(engine + ": a field changed"))
            << engine << "UPDATE Contacts SET City = 'Bergen' WHERE ProfileID = %1" << QString();
        QTest::newRow(qPrintable(engine + ": renamed"))
            << engine << "UPDATE Contacts SET FName = 'Ann' WHERE ProfileID = %1" << "1008 ";
        QTest::newRow(qPrintable(engine + ": deleted")) << engine << "DELETE FROM Contacts WHERE ProfileID = %1" << "1004 ";
    }
}

// Desk A chose Anna by the entry it shows: the delete goes through while she still is that entry,
// whatever else changed, and otherwise removes nothing and says why.
void tst_SharedDatabase::deleteAfterAChangeElsewhere()
{
    QFETCH(QString, engine);
    QFETCH(QString, change);
    QFETCH(QString, message);
    TwoDesks desks(engine);
    ContactBackend &backend = desks.backend;
    const qlonglong anna = backend.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const qlonglong carl = backend.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    const QString key = DetailFixture::key(anna, "Anna", "Berg");
    QTRY_VERIFY_WITH_TIMEOUT(desks.deskA->listEntries().contains(key), 1000);

    backend.exec(change.arg(anna));
    desks.deskA->deleteEntry(key);
    if (message.isEmpty()) {
        QVERIFY2(desks.deskA->desktop.prompts.messages.size() == 1, qPrintable(desks.deskA->lastMessage()));
        QCOMPARE(backend.rowCount(), 1);
        QVERIFY(!desks.deskA->listEntries().contains(key));
    } else {
        QVERIFY2(desks.deskA->lastMessage().startsWith("Error Deleting: " + key + "\n\n" + message),
                 qPrintable(desks.deskA->lastMessage()));
        QCOMPARE(backend.rowCount(), change.startsWith("DELETE") ? 1 : 2);
        QCOMPARE(backend.value(anna, "City").toString(), QString(change.startsWith("DELETE") ? "" : "Oslo"));
    }
    QCOMPARE(backend.value(carl, "FName").toString(), QString("Carl"));
}

// A contact stored by another desk shows in this desk's list with nothing done here, and a burst
// of changes is listed in the end.
void tst_SharedDatabase::othersWorkAppearsWithoutAnyAction()
{
    TwoDesks desks("server");
    QCOMPARE(desks.deskA->listEntries(), QStringList());
    QStringList keys;
    for (const char *name : {"Berg", "Aal", "Dahl"}) {
        const qlonglong id = desks.backend.insert({{"FName", "X"}, {"LName", name}});
        keys << DetailFixture::key(id, "X", name);
    }
    const QStringList listed{keys[1], keys[0], keys[2]};
    QTRY_COMPARE_WITH_TIMEOUT(desks.deskA->listEntries(), listed, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(desks.deskB->listEntries(), listed, 5000);
    desks.backend.exec("DELETE FROM Contacts WHERE LName = 'Aal'");
    QTRY_COMPARE_WITH_TIMEOUT(desks.deskA->listEntries(), QStringList({keys[0], keys[2]}), 5000);
    QVERIFY(desks.deskA->desktop.prompts.messages.isEmpty());
}

void tst_SharedDatabase::othersChangesAreFollowed_data()
{
    // What another connection does to Anna Berg of Oslo (%1: her ProfileID) beside Carl Dahl, the
    // list that this desk then shows, and Anna's City when she is opened again (empty: she is gone).
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("city");
    for (const QString engine : Engines) {
        QTest::newRow(qPrintable(engine + ": added"))
            << engine << "INSERT INTO Contacts (FName, LName) VALUES ('Ida', 'aal')"
            << QStringList{"Ida aal", "Anna Berg", "Carl Dahl"} << "Oslo";
        QTest::newRow(qPrintable(engine + ": a field changed"))
            << engine << "UPDATE Contacts SET City = 'Bergen' WHERE ProfileID = %1" << QStringList{"Anna Berg", "Carl Dahl"}
            << "Bergen";
        QTest::newRow(qPrintable(engine + ": renamed"))
            << engine << "UPDATE Contacts SET LName = 'Ek', City = 'Bergen' WHERE ProfileID = %1"
            << QStringList{"Carl Dahl", "Anna Ek"} << "Bergen";
        QTest::newRow(qPrintable(engine + ": deleted"))
            << engine << "DELETE FROM Contacts WHERE ProfileID = %1" << QStringList{"Carl Dahl"} << QString();
    }
}

// Another connection changes the contacts: within a second, with nothing done here, the list shows
// it and keeps the chosen contact; opening Anna again shows what is stored, and a save of it stores.
void tst_SharedDatabase::othersChangesAreFollowed()
{
    QFETCH(QString, engine);
    QFETCH(QString, change);
    QFETCH(QStringList, listed);
    QFETCH(QString, city);
    TwoDesks desks(engine);
    Desk &desk = *desks.deskA;
    ContactBackend &backend = desks.backend;
    const qlonglong anna = backend.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const qlonglong carl = backend.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), QStringList({"Anna Berg", "Carl Dahl"}), 1000);
    const QString annaBefore = DetailFixture::key(anna, "Anna", "Berg");
    // Opened once before the change: what this desk read then must not come back.
    QWidget *before = desk.open(annaBefore);
    QVERIFY(before);
    QTest::mouseClick(control(before, "cmdCancel"), Qt::LeftButton);
    const QString carlKey = DetailFixture::key(carl, "Carl", "Dahl");
    desk.select(carlKey);

    backend.exec(change.arg(anna));
    QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), listed, 1000);
    QCOMPARE(desk.selectedKey(), carlKey);
    QVERIFY2(desk.desktop.prompts.messages.isEmpty(), qPrintable(desk.lastMessage()));
    if (city.isEmpty())
        return;

    const QString annaNow = desk.listEntries().filter(QRegularExpression("^" + QString::number(anna) + " - ")).value(0);
    QWidget *form = desk.open(annaNow);
    QVERIFY(form);
    QCOMPARE(boxText(form, "txtCity"), city);
    setBoxText(form, "txtJob", "Cook");
    QTest::mouseClick(control(form, "cmdOK"), Qt::LeftButton);
    QVERIFY2(desk.desktop.prompts.messages.isEmpty(), qPrintable(desk.lastMessage()));
    QCOMPARE(backend.value(anna, "Job").toString(), QString("Cook"));
    QCOMPARE(backend.value(anna, "City").toString(), city);
}

void tst_SharedDatabase::searchAndViewStayWhileOthersChange_data()
{
    QTest::addColumn<QString>("engine");
    for (const char *engine : Engines)
        QTest::newRow(engine) << QString(engine);
}

// A long list scrolled half-way and then searched: what others add and remove above the view or
// among the matches shows in place, and the view and the search stay as the user left them.
void tst_SharedDatabase::searchAndViewStayWhileOthersChange()
{
    QFETCH(QString, engine);
    TwoDesks desks(engine);
    Desk &desk = *desks.deskA;
    ContactBackend &backend = desks.backend;
    QList<qlonglong> ids;
    for (int n = 0; n < 100; ++n)
        ids << backend.insert({{"FName", "Person"}, {"LName", QString("Name%1").arg(n, 3, 10, QChar('0'))}});
    QListView *list = desk.list();
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 100, 1000);
    list->scrollTo(list->model()->index(50, 0), QAbstractItemView::PositionAtTop);
    const QString top = list->indexAt(QPoint(0, 0)).data().toString();
    QVERIFY(top.endsWith("Name050"));

    backend.exec("INSERT INTO Contacts (FName, LName) VALUES ('Aaron', 'Aal')");
    backend.exec(QString("DELETE FROM Contacts WHERE ProfileID IN (%1, %2)").arg(ids[10]).arg(ids[20]));
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 99, 1000);
    QCOMPARE(desk.listedNames().first(), QString("Aaron Aal"));
    QCOMPARE(list->indexAt(QPoint(0, 0)).data().toString(), top);

    // A search for "name05": ten matches; one more arrives, one leaves, one is renamed away.
    list->setFocus();
    QTest::keyClicks(list, "name05");
    auto *search = desk.frame.contactList()->findChild<QLineEdit *>("txtSearch");
    QCOMPARE(search->text(), QString("name05"));
    QCOMPARE(list->model()->rowCount(), 10);
    desk.select(list->model()->index(5, 0).data().toString());
    const QString chosen = desk.selectedKey();
    backend.exec("INSERT INTO Contacts (FName, LName) VALUES ('Zoe', 'Name055b')");
    backend.exec(QString("DELETE FROM Contacts WHERE ProfileID = %1").arg(ids[51]));
    backend.exec(QString("UPDATE Contacts SET LName = 'Other' WHERE ProfileID = %1").arg(ids[52]));
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 9, 1000);
    QVERIFY(search->isVisible());
    QCOMPARE(search->text(), QString("name05"));
    QCOMPARE(desk.selectedKey(), chosen);
    QStringList shown;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        shown << list->model()->index(row, 0).data().toString().section(" - ", 1);
    QCOMPARE(shown, QStringList({"Person Name050", "Person Name053", "Person Name054", "Person Name055", "Zoe Name055b",
                                 "Person Name056", "Person Name057", "Person Name058", "Person Name059"}));
    QVERIFY2(desk.desktop.prompts.messages.isEmpty(), qPrintable(desk.lastMessage()));
}

void tst_SharedDatabase::valueTheServerCannotHoldCostsOnlyItsField_data()
{
    QTest::addColumn<QString>("engine");
    for (const char *engine : Engines)
        QTest::newRow(engine) << QString(engine);
}

void tst_SharedDatabase::valueTheServerCannotHoldCostsOnlyItsField()
{
    // A NUL character in the notes and the hobbies: SQLite holds it, the server cannot.
    QFETCH(QString, engine);
    ContactBackend backend(engine);
    QTemporaryDir own;
    const QString dir = backend.isServer() ? own.path() : backend.dir().path();
    backend.writeSettings(dir);
    Desk desk(dir);
    const QByteArray nul("before\0after", 12);
    QList<QByteArray> fields{"Anna", "Berg", "555", "", "", "Town", nul, "", "", "anna.bmp"};
    while (fields.size() < 17)
        fields << QByteArray();
    fields << nul << "Builder";   // Hobbies, Job
    const QString profile = writeFile(own.filePath("anna.xxp"), enciphered(plainProfile(fields, "BM picture")));
    desk.frame.importFiles({profile});

    QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), QStringList{"Anna Berg"}, 5000);
    const qlonglong id = desk.listEntries().first().section(" - ", 0, 0).toLongLong();
    QCOMPARE(backend.value(id, "City").toString(), "Town");
    QCOMPARE(backend.value(id, "Job").toString(), "Builder");
    QCOMPARE(backend.value(id, "pic").toString().endsWith("anna.bmp"), true);
    if (!backend.isServer()) {
        QVERIFY2(desk.desktop.prompts.messages.isEmpty(), qPrintable(desk.lastMessage()));
        QCOMPARE(backend.value(id, "Notes").toString(), QString::fromLatin1(nul));
        return;
    }
    // Stored with every other field and its picture; the message names the fields left out.
    QVERIFY(backend.value(id, "Notes").isNull() && backend.value(id, "Hobbies").isNull());
    QCOMPARE(backend.scalar("SELECT length(bytes) FROM contactpictures").toInt(), int(strlen("BM picture")) + 3);
    QCOMPARE(desk.desktop.prompts.messages.size(), 1);
    QVERIFY2(desk.lastMessage().startsWith("Error importing profile: 22021 ") && desk.lastMessage().contains("Notes, Hobbies")
                 && desk.lastMessage().contains("0x00"),
             qPrintable(desk.lastMessage()));
}

void tst_SharedDatabase::pictureComesFromTheServer_data()
{
    // What desk A's program directory holds under the picture's name before the contact is opened
    // ("%server": the server's very bytes), and the file whose path the window then shows.
    // `renamed`: the name the contact's picture has on the server instead (empty: as imported).
    QTest::addColumn<QString>("hereBefore");   // empty: nothing
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<QString>("shown");        // empty: the stored path, as no file here holds the picture
    QTest::addColumn<int>("files");            // the files of the picture's names here afterwards
    QTest::newRow("missing: written") << QString() << QString() << "anna.bmp" << 1;
    QTest::newRow("the same picture: shown") << "%server" << QString() << "anna.bmp" << 1;
    QTest::newRow("a file of its own: kept, the picture written beside it") << "mine" << QString() << "!anna.bmp" << 2;
    QTest::newRow("a file of its own of the picture's size: kept") << "BM\x01\x02 picture bytezXXP" << QString() << "!anna.bmp" << 2;
    QTest::newRow("a name leading out of the directory: refused") << QString() << QString("../anna.bmp") << QString() << 0;
    QTest::newRow("the settings' name: refused") << QString() << QString("Amoravia.ini") << QString() << 0;
}

void tst_SharedDatabase::pictureComesFromTheServer()
{
    QFETCH(QString, hereBefore);
    QFETCH(QString, renamed);
    QFETCH(QString, shown);
    QFETCH(int, files);
    TwoDesks desks("server");
    const QByteArray picture = QByteArray("BM\x01\x02 picture bytes") + "XXP";
    const QString profile = writeFile(desks.ownB.filePath("anna.xxp"),
                                      enciphered(plainProfile({"Anna", "Berg", "", "", "", "", "", "", "", "anna.bmp"}, picture.chopped(3))));
    desks.deskB->frame.importFiles({profile});
    QVERIFY2(desks.deskB->desktop.prompts.messages.isEmpty(), qPrintable(desks.deskB->lastMessage()));
    QCOMPARE(readFile(desks.ownB.filePath("anna.bmp")), picture);
    const qlonglong id = desks.backend.scalar("SELECT profileid FROM contacts").toLongLong();
    // Named below each desk's own program directory; the bytes are on the server.
    QCOMPARE(desks.backend.value(id, "pic").toString(), QString("~anna.bmp"));
    QCOMPARE(desks.backend.scalar("SELECT length(bytes) FROM contactpictures").toInt(), int(picture.size()));

    const QString here = desks.ownA.filePath("anna.bmp");
    const QByteArray before = hereBefore == "%server" ? picture : hereBefore.toLatin1();
    if (!hereBefore.isEmpty())
        writeFile(here, before);
    if (!renamed.isEmpty()) {
        desks.backend.exec(QString("UPDATE contacts SET pic = '~%1'").arg(renamed));
        desks.backend.exec(QString("UPDATE contactpictures SET name = '%1'").arg(renamed));
    }
    const QByteArray settingsBefore = readFile(desks.ownA.filePath("Amoravia.ini"));
    QTRY_VERIFY_WITH_TIMEOUT(!desks.deskA->listEntries().isEmpty(), 5000);
    QWidget *form = desks.deskA->open(DetailFixture::key(id, "Anna", "Berg"));
    QVERIFY(form);
    // A file that was here is never replaced; the window shows the file with the server's bytes.
    if (!hereBefore.isEmpty())
        QCOMPARE(readFile(here), before);
    const QString stored = desks.backend.value(id, "pic").toString();
    QCOMPARE(boxText(form, "txtPic"), shown.isEmpty() ? stored : "~" + shown);
    if (!shown.isEmpty())
        QCOMPARE(readFile(desks.ownA.filePath(shown)), picture);
    QCOMPARE(control(form, "cmdImg")->isHidden(), shown.isEmpty() && !QFile::exists(picturePath(stored, desks.ownA.path())));
    // Nothing else is written, inside the program directory or beside it; the server's picture is
    // shown without being saved as changed.
    QCOMPARE(QDir(desks.ownA.path()).entryList(QDir::Files | QDir::Hidden).filter("anna").size(), files);
    QVERIFY(!QFile::exists(desks.ownA.path() + "/../anna.bmp"));
    QCOMPARE(readFile(desks.ownA.filePath("Amoravia.ini")), settingsBefore);
    QCOMPARE(desks.backend.value(id, "pic").toString(), stored);
}

void tst_SharedDatabase::serverThatCannotBeReached_data()
{
    // The [Database] section as written by hand, the failure's number, and what its text names.
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("named");
    QTest::newRow("no server there") << QByteArray("Server=host=/nonexistent-socket-dir dbname=contacts") << 1010
                                     << "/nonexistent-socket-dir";
    QTest::newRow("a host list in quotes: read whole")
        << QByteArray("Server=\"host=/nonexistent-a,/nonexistent-b dbname=contacts\"") << 1010 << "/nonexistent-b";
    QTest::newRow("a host list without quotes: refused, not split")
        << QByteArray("Server=host=/nonexistent-a,/nonexistent-b dbname=contacts") << 1012 << "double quotes";
}

// A desk whose server cannot be opened says why and ends; it never falls back to a file of its own.
void tst_SharedDatabase::serverThatCannotBeReached()
{
    QFETCH(QByteArray, section);
    QFETCH(int, number);
    QFETCH(QString, named);
    QTemporaryDir dir;
    ProductSettings::writeShipped(dir.path(), TestProfileKey);
    QFile ini(dir.filePath("Amoravia.ini"));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("\n[Database]\n" + section + "\n");
    ini.close();
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QVERIFY(!frame.MDIForm_Load());
    QCOMPARE(desktop.prompts.messages.size(), 1);
    const QString text = desktop.prompts.messages.first().text;
    QVERIFY2(text.startsWith(QString("The contact database on the server cannot be opened.\n\nError %1 ").arg(number)), qPrintable(text));
    QVERIFY2(text.contains(named), qPrintable(text));
    QVERIFY(!QFile::exists(dir.filePath("Vezedaz.mdb")));
}

// A server that takes the connection and never answers: the desk gives up within the connect time
// limit it adds (5 s per address), and says so before any window.
void tst_SharedDatabase::serverThatNeverAnswersAtStart()
{
    // The system completes each connection to a listening socket; nothing ever answers it.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(silent >= 0);
    const auto closeSilent = qScopeGuard([silent] { ::close(silent); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(::bind(silent, reinterpret_cast<sockaddr *>(&address), size) == 0 && ::listen(silent, 8) == 0);
    QVERIFY(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &size) == 0);
    QTemporaryDir dir;
    ProductSettings::writeShipped(dir.path(), TestProfileKey);
    QSettings(dir.filePath("Amoravia.ini"), QSettings::IniFormat)
        .setValue(SettingsKeys::Server, QString("host=127.0.0.1 port=%1 dbname=contacts").arg(ntohs(address.sin_port)));
    FakeDesktop desktop;
    frmMain frame(dir.path(), desktop.desktop());
    QElapsedTimer took;
    took.start();
    QVERIFY(!frame.MDIForm_Load());
    QVERIFY2(took.elapsed() < 15000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(desktop.prompts.messages.size(), 1);
    const QString text = desktop.prompts.messages.first().text;
    QVERIFY2(text.startsWith("The contact database on the server cannot be opened.\n\nError 1010 The contact server cannot be "
                             "reached: "),
             qPrintable(text));
    QVERIFY2(text.contains("timeout"), qPrintable(text));
}

void tst_SharedDatabase::deskCarriesOnWhenTheServerIsBack_data()
{
    QTest::addColumn<bool>("eventsRun");   // the desk's events run while it is away
    QTest::newRow("noticed by the desk itself") << true;
    QTest::newRow("noticed by the next action") << false;
}

// Every desk's server process ends, as when the server restarts. Then another connection changes a
// contact and desk B imports one: desk B's import connects again, and desk A, with nothing done or
// at its next action, too. A's list shows what changed while it was away, a contact opened there
// shows what is stored, and its delete and save go through, with no message anywhere.
void tst_SharedDatabase::deskCarriesOnWhenTheServerIsBack()
{
    QFETCH(bool, eventsRun);
    TwoDesks desks("server");
    Desk &desk = *desks.deskA;
    ContactBackend &backend = desks.backend;
    const qlonglong anna = backend.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), QStringList({"Anna Berg"}), 5000);

    QCOMPARE(backend.server().endConnections(), QString());
    backend.exec(QString("UPDATE Contacts SET City = 'Bergen' WHERE ProfileID = %1").arg(anna));
    const QString profile = writeFile(desks.ownB.filePath("ida.xxp"),
                                      enciphered(plainProfile({"Ida", "Aal", "", "", "", "", "", "", "", "ida.bmp"}, "BM ida")));
    desks.deskB->frame.importFiles({profile});
    QVERIFY2(desks.deskB->desktop.prompts.messages.isEmpty(), qPrintable(desks.deskB->lastMessage()));
    QCOMPARE(backend.rowCount(), 2);
    if (eventsRun)
        QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), QStringList({"Ida Aal", "Anna Berg"}), 5000);

    QWidget *form = desk.open(DetailFixture::key(anna, "Anna", "Berg"));
    QVERIFY2(form, qPrintable(desk.lastMessage()));
    QCOMPARE(boxText(form, "txtCity"), QString("Bergen"));
    QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), QStringList({"Ida Aal", "Anna Berg"}), 5000);
    desk.deleteEntry(desk.listEntries().first());
    QCOMPARE(backend.rowCount(), 1);
    setBoxText(form, "txtJob", "Cook");
    QTest::mouseClick(control(form, "cmdOK"), Qt::LeftButton);
    QVERIFY(!desk.isOpen(form));
    QCOMPARE(backend.value(anna, "Job").toString(), QString("Cook"));
    QCOMPARE(desk.listedNames(), QStringList({"Anna Berg"}));
    // Only the delete's question.
    QVERIFY2(desk.desktop.prompts.messages.size() == 1, qPrintable(desk.lastMessage()));
}

// While the server lets no desk in, each action says so with libpq's reason and loses nothing: a
// save keeps its window and what was typed, a contact is not opened with empty boxes, a delete
// removes nothing. Once the server is back, the same save stores.
void tst_SharedDatabase::actionsWhileTheServerIsAway()
{
    TwoDesks desks("server");
    Desk &desk = *desks.deskA;
    ContactBackend &backend = desks.backend;
    const qlonglong anna = backend.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const qlonglong carl = backend.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    const QString carlKey = DetailFixture::key(carl, "Carl", "Dahl");
    QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), QStringList({"Anna Berg", "Carl Dahl"}), 5000);
    QWidget *form = desk.open(DetailFixture::key(anna, "Anna", "Berg"));
    QVERIFY(form);
    setBoxText(form, "txtJob", "Cook");

    QCOMPARE(backend.server().acceptConnections(false), QString());
    const auto back = qScopeGuard([&] { backend.server().acceptConnections(true); });
    QCOMPARE(backend.server().endConnections(), QString());
    const QString away = "1010 The contact server cannot be reached: ";
    const QString reason = "is not currently accepting connections";   // the server's, through libpq

    QTest::mouseClick(control(form, "cmdOK"), Qt::LeftButton);
    QStringList said = desk.messagesStarting("Error saving profile: " + away);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(reason), qPrintable(said.first()));
    QVERIFY(desk.isOpen(form));
    QCOMPARE(boxText(form, "txtJob"), QString("Cook"));

    const int windows = desk.frame.mdiArea()->subWindowList().size();
    QVERIFY(!desk.open(carlKey));
    QCOMPARE(desk.frame.mdiArea()->subWindowList().size(), windows);
    said = desk.messagesStarting("Error opening profile: " + away);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(reason), qPrintable(said.first()));

    desk.deleteEntry(carlKey);
    said = desk.messagesStarting("Error Deleting: " + carlKey + "\n\n" + away);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(reason), qPrintable(said.first()));
    QCOMPARE(backend.rowCount(), 2);
    // No message without its reason.
    for (const FakePrompts::Message &message : desk.desktop.prompts.messages)
        QVERIFY2(!message.text.endsWith(": ") && !message.text.contains("1010 \n") && !message.text.endsWith("1010 "), qPrintable(message.text));

    QCOMPARE(backend.server().acceptConnections(true), QString());
    const int messages = desk.desktop.prompts.messages.size();
    QTest::mouseClick(control(form, "cmdOK"), Qt::LeftButton);
    QCOMPARE(desk.desktop.prompts.messages.size(), messages);
    QVERIFY(!desk.isOpen(form));
    QCOMPARE(backend.value(anna, "Job").toString(), QString("Cook"));
    QVERIFY(desk.listEntries().contains(carlKey));
}

// The desk's server process stops (SIGSTOP) and a contact is opened: within the statement limit
// and the watchdog's grace the window thread is back and the action reports; the next action, on a
// new connection, works while the old process is still stopped.
void tst_SharedDatabase::stalledServerIsLeftWithinTheBound()
{
    // A statement limit of the connection's own, as a site may give it: 0.5 s, and 2 s of grace.
    qputenv("PGOPTIONS", "-c statement_timeout=500");
    const auto unset = qScopeGuard([] { qunsetenv("PGOPTIONS"); });
    ContactBackend backend("server");
    QTemporaryDir own;
    backend.writeSettings(own.path());
    Desk desk(own.path());
    const qlonglong anna = backend.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const QString key = DetailFixture::key(anna, "Anna", "Berg");
    QTRY_COMPARE_WITH_TIMEOUT(desk.listedNames(), QStringList({"Anna Berg"}), 5000);
    const QList<qint64> stopped = backend.server().serverProcesses();
    QCOMPARE(stopped.size(), 1);

    QCOMPARE(::kill(pid_t(stopped.first()), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(stopped.first()), SIGCONT); });
    QElapsedTimer took;
    took.start();
    QVERIFY(!desk.open(key));
    const qint64 waited = took.elapsed();
    QVERIFY2(waited >= 2000 && waited < 4500, qPrintable(QString::number(waited)));
    QCOMPARE(desk.messagesStarting("Error opening profile: 1013 The contact server did not answer within 2.5 s").size(), 1);

    QWidget *form = desk.open(key);
    QVERIFY2(form, qPrintable(desk.lastMessage()));
    QCOMPARE(boxText(form, "txtCity"), QString("Oslo"));
    QVERIFY(took.elapsed() < 6000);
}

QTEST_MAIN(tst_SharedDatabase)
// Two desks import, each for itself, a picture of the same name with different bytes: on the server
// each contact keeps its own picture under that name, and each desk shows each contact its own.
void tst_SharedDatabase::picturesOfOneNameFromTwoDesksStayApart_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("profiles") << "xxp";
    QTest::newRow("vCards") << "vcf";
}

void tst_SharedDatabase::picturesOfOneNameFromTwoDesksStayApart()
{
    QFETCH(QString, suffix);
    TwoDesks desks("server");
    const QList<QByteArray> pictures = {"\xFF\xD8\xFF first picture", "\xFF\xD8\xFF second picture"};
    const QList<Desk *> desk = {desks.deskA.get(), desks.deskB.get()};
    const QList<QTemporaryDir *> own = {&desks.ownA, &desks.ownB};
    for (int i = 0; i < 2; ++i) {
        const QString path = own[i]->filePath("anna." + suffix);
        writeFile(path, suffix == "xxp" ? enciphered(plainProfile({"Anna", "Berg", "", "", "", "", "", "", "", "face.jpg"}, pictures[i]))
                                         : annaCard(pictures[i]));
        desk[i]->frame.importFiles({path});
        QVERIFY2(desk[i]->desktop.prompts.messages.isEmpty(), qPrintable(desk[i]->lastMessage()));
    }
    QCOMPARE(desks.backend.scalar("SELECT count(*) FROM contactpictures").toInt(), 2);
    QCOMPARE(desks.backend.scalar("SELECT count(DISTINCT name) FROM contactpictures").toInt(), 1);
    QCOMPARE(desks.backend.scalar("SELECT count(*) FROM contacts c JOIN contactpictures p USING (profileid) "
                                  "WHERE c.pic = '~' || p.name").toInt(), 2);
    for (int i = 0; i < 2; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(desk[i]->listEntries().size(), 2, 5000);
        for (int j = 0; j < 2; ++j) {
            const QString text = QString::fromLatin1(pictures[j].mid(3));
            const qlonglong id = desks.backend.scalar(
                QString("SELECT profileid FROM contactpictures WHERE position('%1'::bytea IN bytes) > 0").arg(text)).toLongLong();
            QWidget *form = desk[i]->open(DetailFixture::key(id, "Anna", "Berg"));
            QVERIFY(form);
            const QByteArray shown = readFile(picturePath(boxText(form, "txtPic"), own[i]->path()));
            QVERIFY2(shown.contains(text.toLatin1()), qPrintable(QString("desk %1 shows contact %2 %3").arg(i).arg(id).arg(boxText(form, "txtPic"))));
        }
    }
}

// A desk that showed a picture keeps its file; a contact added later with another picture under
// that name, after the first one was deleted, is shown its own picture there.
void tst_SharedDatabase::aPictureNameReusedAfterADeleteShowsTheNewPicture()
{
    TwoDesks desks("server");
    const QList<QByteArray> pictures = {"BM the deleted member's picture", "BM the new member's picture"};
    QList<qlonglong> ids;
    for (const QByteArray &picture : pictures) {
        const QString path = writeFile(desks.ownB.filePath("member.xxp"),
                                       enciphered(plainProfile({"Anna", "Berg", "", "", "", "", "", "", "", "face.bmp"}, picture)));
        desks.deskB->frame.importFiles({path});
        QVERIFY2(desks.deskB->messagesStarting("Error").isEmpty(), qPrintable(desks.deskB->lastMessage()));
        ids << desks.backend.scalar("SELECT max(profileid) FROM contacts").toLongLong();
        const QString key = DetailFixture::key(ids.last(), "Anna", "Berg");
        QTRY_VERIFY_WITH_TIMEOUT(desks.deskA->listEntries().contains(key), 5000);
        QWidget *form = desks.deskA->open(key);
        QVERIFY(form);
        QCOMPARE(readFile(picturePath(boxText(form, "txtPic"), desks.ownA.path())), picture + "XXP");
        QTest::mouseClick(control(form, "cmdCancel"), Qt::LeftButton);
        if (ids.size() == 1) {
            desks.deskB->deleteEntry(key);
            QTRY_VERIFY_WITH_TIMEOUT(!desks.deskA->listEntries().contains(key), 5000);
        }
    }
    // The file written for the deleted contact is left as it was.
    QCOMPARE(readFile(desks.ownA.filePath("face.bmp")), pictures[0] + "XXP");
    QCOMPARE(desks.backend.value(ids[1], "pic").toString(), QString("~face.bmp"));
}

// A desk remembers which file holds a picture it showed, but a file another program changed since
// is no longer taken for it.
void tst_SharedDatabase::aFileChangedSinceItWasShownIsLookedAtAgain()
{
    TwoDesks desks("server");
    const QByteArray picture = QByteArray("BM the member's picture") + "XXP";
    const QString path = writeFile(desks.ownB.filePath("anna.xxp"),
                                   enciphered(plainProfile({"Anna", "Berg", "", "", "", "", "", "", "", "anna.bmp"}, picture.chopped(3))));
    desks.deskB->frame.importFiles({path});
    const qlonglong id = desks.backend.scalar("SELECT profileid FROM contacts").toLongLong();
    const QString key = DetailFixture::key(id, "Anna", "Berg");
    QTRY_VERIFY_WITH_TIMEOUT(desks.deskA->listEntries().contains(key), 5000);
    QWidget *form = desks.deskA->open(key);
    QVERIFY(form);
    QCOMPARE(boxText(form, "txtPic"), QString("~anna.bmp"));
    QTest::mouseClick(control(form, "cmdCancel"), Qt::LeftButton);

    writeFile(desks.ownA.filePath("anna.bmp"), "another program's picture");
    form = desks.deskA->open(key);
    QVERIFY(form);
    QCOMPARE(boxText(form, "txtPic"), QString("~!anna.bmp"));
    QCOMPARE(readFile(desks.ownA.filePath("!anna.bmp")), picture);
    QCOMPARE(readFile(desks.ownA.filePath("anna.bmp")), QByteArray("another program's picture"));
}

void tst_SharedDatabase::aPictureChosenInTheDetailWindowReachesEveryDesk_data()
{
    // The engine; the chosen file's name; what happens meanwhile at the other desk ("edit": it saves
    // the contact first); and the failure the save meets (0: none).
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("failure");
    QTest::newRow("server") << "server" << "chosen.jpg" << QString() << 0;
    QTest::newRow("sqlite: the path as chosen") << "sqlite" << "chosen.jpg" << QString() << 0;
    QTest::newRow("server: a name no picture may take") << "server" << "qt.conf" << QString() << 1104;
    QTest::newRow("server: changed elsewhere meanwhile") << "server" << "chosen.jpg" << "edit" << 1008;
}

// A picture chosen with "..." in desk A's detail window: on the server its bytes go there with the
// save, so desk B shows the same bytes; a save that fails stores neither the path nor the picture.
void tst_SharedDatabase::aPictureChosenInTheDetailWindowReachesEveryDesk()
{
    QFETCH(QString, engine);
    QFETCH(QString, name);
    QFETCH(QString, meanwhile);
    QFETCH(int, failure);
    TwoDesks desks(engine);
    QTemporaryDir elsewhere;
    const QByteArray old = QByteArray("BM the imported picture") + "XXP";
    const QString profile = writeFile(elsewhere.filePath("anna.xxp"),
                                      enciphered(plainProfile({"Anna", "Berg", "", "", "", "", "", "", "", "anna.bmp"}, old.chopped(3))));
    desks.deskB->frame.importFiles({profile});
    QTRY_COMPARE_WITH_TIMEOUT(desks.deskA->listEntries().size(), 1, 5000);
    const QString key = desks.deskA->listEntries().first();
    const qlonglong id = key.section(" - ", 0, 0).toLongLong();
    const QString storedBefore = desks.backend.value(id, "pic").toString();

    const QByteArray chosen("\xFF\xD8\xFF the chosen picture");
    const QString chosenPath = writeFile(elsewhere.filePath(name), chosen);
    QWidget *form = desks.deskA->open(key);
    QVERIFY(form);
    desks.deskA->desktop.prompts.files << chosenPath;
    QTest::mouseClick(control(form, "Command3"), Qt::LeftButton);
    QCOMPARE(boxText(form, "txtPic"), chosenPath);
    if (meanwhile == "edit") {
        QWidget *other = desks.deskB->open(key);
        QVERIFY(other);
        setBoxText(other, "txtCity", "Oslo");
        QTest::mouseClick(control(other, "cmdOK"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(desks.backend.value(id, "City").toString(), QString("Oslo"), 5000);
    }
    QTest::mouseClick(control(form, "cmdOK"), Qt::LeftButton);

    if (failure) {
        QVERIFY2(desks.deskA->lastMessage().startsWith(QString("Error saving profile: %1 ").arg(failure)),
                 qPrintable(desks.deskA->lastMessage()));
        QVERIFY(desks.deskA->isOpen(form));
        QCOMPARE(desks.backend.value(id, "pic").toString(), storedBefore);
        QCOMPARE(desks.backend.scalar("SELECT bytes FROM contactpictures").toByteArray(), old);
        return;
    }
    QVERIFY2(desks.deskA->messagesStarting("Error").isEmpty(), qPrintable(desks.deskA->lastMessage()));
    if (!desks.backend.isServer()) {
        QCOMPARE(desks.backend.value(id, "pic").toString(), chosenPath);
        return;
    }
    QCOMPARE(desks.backend.value(id, "pic").toString(), "~" + name);
    QCOMPARE(desks.backend.scalar("SELECT bytes FROM contactpictures").toByteArray(), chosen);
    // Desk B has a file of its own under the chosen picture's name, which it keeps; both desks show
    // the chosen bytes from files of their own program directories.
    writeFile(desks.ownB.filePath(name), "a file of desk B's own");
    for (Desk *desk : {desks.deskA.get(), desks.deskB.get()}) {
        QTRY_VERIFY_WITH_TIMEOUT(desk->listEntries().contains(key), 5000);
        QWidget *shown = desk->open(key);
        QVERIFY(shown);
        const QString pic = boxText(shown, "txtPic");
        QVERIFY2(pic.startsWith("~"), qPrintable(pic));
        QCOMPARE(readFile(picturePath(pic, desk->dir)), chosen);
    }
    QCOMPARE(readFile(desks.ownB.filePath(name)), QByteArray("a file of desk B's own"));
}

#include "tst_shareddb.moc"
