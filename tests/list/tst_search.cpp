#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "FakeDesktop.h"
#include "ProgramDir.h"
#include "list/ContactListModel.h"
#include "list/SearchText.h"
#include "list/frmContList.h"
#include "store/ContactFields.h"
#include "store/ContactUndo.h"
#include "store/Database.h"
#include "store/Recordset.h"

namespace {

// A shown list over 1,000 contacts: a few with names worth finding among fillers that no query
// below finds.
struct SearchFixture
{
    SearchFixture()
    {
        dir.exec("BEGIN");
        lena = add("Lena", QString::fromUtf8("\xC3\x85kesson"));   // Åkesson
        anna = add("Anna", "Berg");
        annaB = add("ANNA", QString::fromUtf8("Bergstr\xC3\xB6m"));
        jorg = add(QString::fromUtf8("J\xC3\xB6rg"), QString::fromUtf8("Wei\xC3\x9F"));
        for (int n = 0; n < 995; ++n)
            dir.insert({{"FName", "Filler"}, {"LName", n % 2 ? "Nobody" : "Someone"}});
        mark = add("Mark", "Blake");   // the 1,000th: ID 1000
        dir.exec("COMMIT");
        db.OpenDatabase(dir.databasePath());
        list = new frmContList(db, table, prompts, undo);
        window = area.addSubWindow(list, Qt::FramelessWindowHint);
        area.resize(600, 500);
        area.show();
        window->show();
        box = list->findChild<QListView *>("List1");
        search = list->findChild<QLineEdit *>("txtSearch");
        if (!box || !search || !QTest::qWaitForWindowActive(&area))
            qFatal("the list was never shown");
        box->setFocus();
    }

    qlonglong add(const QString &first, const QString &last)
    {
        const qlonglong id = dir.insert({{"FName", first}, {"LName", last}});
        keys[id] = QString("%1 - %2 %3").arg(id).arg(first, last);
        return id;
    }
    QString key(qlonglong id) const { return keys.value(id); }
    QStringList shown() const
    {
        QStringList texts;
        for (int row = 0; row < box->model()->rowCount(); ++row)
            texts << box->model()->index(row, 0).data().toString();
        return texts;
    }
    QString selected() const
    {
        const QModelIndexList rows = box->selectionModel()->selectedIndexes();
        return rows.isEmpty() ? QString() : rows.first().data().toString();
    }
    void select(const QString &entry)
    {
        const int row = int(shown().indexOf(entry));
        QVERIFY2(row >= 0, qPrintable(entry));
        box->setCurrentIndex(box->model()->index(row, 0));
    }
    // Types as the user does: the first key into the list, the rest into what then has the focus.
    void type(const QString &text)
    {
        QTest::keyClicks(box, text.left(1));
        QVERIFY(search->isVisible());
        QTRY_VERIFY(search->hasFocus());
        QTest::keyClicks(search, text.mid(1));
    }

    ProgramDir dir;
    Database db;
    std::unique_ptr<Recordset> table;
    ContactUndo undo;
    FakePrompts prompts;
    QMdiArea area;
    frmContList *list = nullptr;
    QMdiSubWindow *window = nullptr;
    QListView *box = nullptr;
    QLineEdit *search = nullptr;
    qlonglong lena = 0, anna = 0, annaB = 0, jorg = 0, mark = 0;
    QMap<qlonglong, QString> keys;
};

// The keys of the contacts whose ID or names, each folded on its own, hold every word of `search`:
// what the list must show, worked out from each contact alone.
QStringList holdingEveryWord(const QStringList &keys, const QString &search)
{
    const QStringList words = SearchWords(search);
    QStringList held;
    for (const QString &key : keys) {
        const QString id = FoldForSearch(key.section(" - ", 0, 0));
        const QString names = FoldForSearch(key.section(" - ", 1));
        if (std::all_of(words.cbegin(), words.cend(), [&](const QString &word) {
                return QStringView(id).contains(word) || QStringView(names).contains(word);
            }))
            held << key;
    }
    return held;
}

// Contacts numbered from 1 with these names.
QStringList numbered(const QStringList &names)
{
    QStringList keys;
    for (qsizetype n = 0; n < names.size(); ++n)
        keys << QString("%1 - %2").arg(n + 1).arg(names[n]);
    return keys;
}

} // namespace

class tst_Search : public QObject
{
    Q_OBJECT

private slots:
    void typingFilters_data();
    void typingFilters();
    void narrowingAndWideningAgree();
    void keysThatDoNotStartASearch_data();
    void keysThatDoNotStartASearch();
    void upDownAndEnter();
    void endingTheSearchKeepsTheSelection_data();
    void endingTheSearchKeepsTheSelection();
    void refillsWhileSearchingKeepTheFilter();
    void refillKeepsSelectionAndScrollPosition();
    void boxCoversTheStripOnlyWhileSearching();
    void contextMenuAsksForTheVCardCommands();
    void stepsAgreeWithAFill_data();
    void stepsAgreeWithAFill();
    void matchingAgreesWithEachContactsText_data();
    void matchingAgreesWithEachContactsText();
};

void tst_Search::stepsAgreeWithAFill_data()
{
    // A search, and the steps taken on the five contacts below: 'r' + place removes the contact
    // there, 'i' + place + key inserts one.
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("steps");
    // Whether the followed list reads its keys from the rows as it needs them, as the contact list
    // does, or was given them all at its fill.
    QTest::addColumn<bool>("readAsNeeded");
    const QStringList mixed{"r0", "i0:9 - Ida Aal", "r4", "i4:10 - Zoe Zander", "i2:11 - Bo Berglund", "r1"};
    for (const bool asNeeded : {false, true}) {
        for (const QString search : {"", "berg", "ann berg", "zz"}) {
            const QString name = "'" + search + (asNeeded ? "', read as needed: " : "': ");
            QTest::newRow(qPrintable(name + "the first removed")) << search << QStringList{"r0"} << asNeeded;
            QTest::newRow(qPrintable(name + "the last removed")) << search << QStringList{"r4"} << asNeeded;
            QTest::newRow(qPrintable(name + "inserted first, found")) << search << QStringList{"i0:7 - Ann Bergman"} << asNeeded;
            QTest::newRow(qPrintable(name + "inserted last")) << search << QStringList{"i5:8 - Ole Berg"} << asNeeded;
            QTest::newRow(qPrintable(name + "renamed in place")) << search << QStringList{"r2", "i2:3 - Anna Berg"} << asNeeded;
            QTest::newRow(qPrintable(name + "everything")) << search << mixed << asNeeded;
        }
    }
}

// A list that follows steps one by one shows what a list filled with the result at once shows, a
// search on or off.
void tst_Search::stepsAgreeWithAFill()
{
    QFETCH(QString, search);
    QFETCH(QStringList, steps);
    QFETCH(bool, readAsNeeded);
    QStringList keys{"1 - Anna Berg", "2 - Carl Dahl", "3 - Anna Bergman", "4 - Eva Berg", "5 - Ann Lund"};
    const auto fill = [](ContactListModel &model, const QStringList &all, const QString &words) {
        ContactListModel::Contacts contacts;
        for (const QString &key : all)
            contacts.append(key);
        model.setContacts(std::move(contacts));
        model.setSearch(words);
    };
    // The rows a list reads as needed, like a record set: they change before the list follows.
    QStringList rows = keys;
    ContactListModel followed;
    if (readAsNeeded) {
        std::vector<qint64> ids;
        for (const QString &key : keys)
            ids.push_back(key.section(" - ", 0, 0).toLongLong());
        followed.setContacts(ContactListModel::Contacts(std::move(ids), [&rows](int contact) { return rows.at(contact); }));
        followed.setSearch(search);
        followed.key(1);   // one key read before the steps moves with its contact
    } else {
        fill(followed, keys, search);
    }
    QSignalSpy resets(&followed, &QAbstractItemModel::modelReset);
    for (const QString &step : steps) {
        const int place = step.mid(1).section(':', 0, 0).toInt();
        if (step.startsWith('r'))
            rows.removeAt(place);
        else
            rows.insert(place, step.section(':', 1));
    }
    for (const QString &step : steps) {
        const int place = step.mid(1).section(':', 0, 0).toInt();
        if (step.startsWith('r')) {
            followed.removeContact(place);
            keys.removeAt(place);
        } else {
            const QString key = step.section(':', 1);
            followed.insertContact(place, key, key.section(" - ", 0, 0).toLongLong());
            keys.insert(place, key);
        }
    }
    QCOMPARE(keys, rows);
    ContactListModel filled;
    fill(filled, keys, search);
    QCOMPARE(followed.rowCount(), filled.rowCount());
    for (int row = 0; row < filled.rowCount(); ++row) {
        QCOMPARE(followed.key(row), filled.key(row));
        QCOMPARE(followed.id(row), filled.id(row));
    }
    QCOMPARE(resets.count(), 0);   // the steps themselves reset nothing
    // The search still works on the followed text as on the filled one.
    followed.setSearch(search + " a");
    filled.setSearch(search + " a");
    QCOMPARE(followed.rowCount(), filled.rowCount());
    for (int row = 0; row < filled.rowCount(); ++row)
        QCOMPARE(followed.key(row), filled.key(row));
}

void tst_Search::matchingAgreesWithEachContactsText_data()
{
    QTest::addColumn<QStringList>("keys");
    // Each set at once after the one before, then typed a letter at a time.
    QTest::addColumn<QStringList>("searches");

    // Words at the start and the end of a contact's text, of one letter, longer than a contact's
    // text, overlapping themselves, pairs that stand only across two contacts' texts, and words
    // searched before, given again in another order, repeated, or beside other words.
    const QStringList edges = numbered({"a", "", "aaa", "aa", "ab", "ba", "b a", "xy", "zab", "aaaa aaa", "y"});
    QTest::newRow("edges") << edges
                           << QStringList{"a", "aa", "aaa", "aaaa", "aaaaa", "ab", "ba", "b a", "a b", "a b b",
                                          "a b ab", "a y", "y1", "y9", "ya", "1a", "11", "10 aa", "xy", "y", "z",
                                          "ab ba a b", "q a"};
    QTest::newRow("the first and last contacts found") << numbered({"qq", "x", "x", "rq"}) << QStringList{"q", "rq", "qq", "4"};
    const QStringList foreign = numbered({QString::fromUtf8("\xC3\x85kesson"), QString::fromUtf8("Wei\xC3\x9F"),
                                          QString::fromUtf8("\xCE\x9F\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xAD\xCE\xB1\xCF\x82"),
                                          QString::fromUtf8("\xD0\x9F\xD1\x91\xD1\x82\xD1\x80"),
                                          QString::fromUtf8("\xE5\xB1\xB1\xE7\x94\xB0 \xED\x95\x9C\xEA\xB8\x80"),
                                          QString::fromUtf8("Sm\xF0\x9F\x98\x80ile \xF0\x9F\x98\x80")});
    QTest::newRow("beyond ASCII") << foreign
                                  << QStringList{"akes", "weiss", "ss", QString::fromUtf8("\xCE\xBF\xCE\xB4"),
                                                 QString::fromUtf8("\xCF\x83\xCF\x83"), QString::fromUtf8("\xD0\xBF\xD0\xB5\xD1\x82"),
                                                 QString::fromUtf8("\xE7\x94\xB0 \xED\x95\x9C"),
                                                 QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("m\xF0\x9F\x98\x80i")};

    // Each word below stands at every place relative to the eight units compared at once, wholly
    // inside a block or across two, and its first letters stand often without the rest.
    QStringList shifted;
    for (int before = 0; before < 40; ++before) {
        for (int after : {0, 1, 7, 8, 9})
            shifted << QString(before, 'b') + "abcab" + QString(after, 'c');
    }
    QTest::newRow("words across blocks") << numbered(shifted)
                                         << QStringList{"abcab", "abcabc", "bab", "bbbbbbbbabcab", "cab", "abc c",
                                                        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbabcabcc", "b", "c",
                                                        "13 abc", "20", "2"};
    // Texts of a few letters and blanks, so that matches and near matches stand everywhere; a few
    // contacts are long, so that a word is sought through many blocks of one contact.
    QStringList mixed;
    quint32 seed = 7;
    for (int n = 0; n < 3000; ++n) {
        const int length = n % 50 == 0 ? 200 : n % 37;
        QString names;
        for (int at = 0; at < length; ++at) {
            seed = seed * 1103515245u + 12345u;
            names += QLatin1Char(" abcd"[(seed >> 16) % 5]);
        }
        mixed << names;
    }
    QTest::newRow("many contacts") << numbered(mixed)
                                   << QStringList{"ab", "dcba", "abcd", "a b c d", "aaaa", "dadad", "cc dd bb aa",
                                                  "bad cab", "abcdabcd", "7", "29", "1 d", "a 12"};
}

// The list shows exactly the contacts whose own text holds every word, whether a search narrows
// the rows found before or not.
void tst_Search::matchingAgreesWithEachContactsText()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, searches);
    ContactListModel model;
    ContactListModel::Contacts contacts;
    for (const QString &key : keys)
        contacts.append(key);
    model.setContacts(std::move(contacts));
    const auto shown = [&model] {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts << model.key(row);
        return texts;
    };
    for (const QString &search : searches) {
        model.setSearch(search);
        QCOMPARE(shown(), holdingEveryWord(keys, search));
        model.setSearch(QString());
        QCOMPARE(model.rowCount(), keys.size());
        for (qsizetype typed = 1; typed <= search.size(); ++typed) {
            model.setSearch(search.left(typed));
            QCOMPARE(shown(), holdingEveryWord(keys, search.left(typed)));
        }
    }
}

void tst_Search::typingFilters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("found");   // names from the fixture; "mark" is Mark Blake
    QTest::newRow("inside a name, accent aside") << "ake" << QStringList{"lena", "mark"};
    QTest::newRow("upper case") << "AKE" << QStringList{"lena", "mark"};
    QTest::newRow("typed with its accent") << QString::fromUtf8("\xC3\xA5ke") << QStringList{"lena", "mark"};
    QTest::newRow("first names in any case") << "anna" << QStringList{"anna", "annaB"};
    QTest::newRow("two words, any order") << "berg anna" << QStringList{"anna", "annaB"};
    QTest::newRow("every word must match") << "anna str" << QStringList{"annaB"};
    QTest::newRow("sharp s as ss") << "weiss" << QStringList{"jorg"};
    QTest::newRow("umlaut as its letter") << "jorg" << QStringList{"jorg"};
    QTest::newRow("digits find the ID") << "1000" << QStringList{"mark"};
    QTest::newRow("ID and name") << "1000 blake" << QStringList{"mark"};
    QTest::newRow("the key's separator is not searched") << "0 -" << QStringList{};
    QTest::newRow("no match") << "zq" << QStringList{};
}

void tst_Search::typingFilters()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, found);
    SearchFixture f;
    const QStringList everything = f.shown();
    QCOMPARE(everything.size(), 1000);
    const QMap<QString, qlonglong> ids{{"lena", f.lena}, {"anna", f.anna}, {"annaB", f.annaB}, {"jorg", f.jorg},
                                       {"mark", f.mark}};
    QStringList expected;
    for (const QString &name : found)
        expected << f.key(ids[name]);
    // The matches stand in the list's own order.
    std::sort(expected.begin(), expected.end(),
              [&everything](const QString &a, const QString &b) { return everything.indexOf(a) < everything.indexOf(b); });

    f.type(typed);
    QCOMPARE(f.search->text(), typed);
    QCOMPARE(f.shown(), expected);
    // The first match is chosen, so Enter opens what was found.
    QCOMPARE(f.selected(), expected.value(0));
}

void tst_Search::narrowingAndWideningAgree()
{
    SearchFixture f;
    const QStringList both{f.key(f.anna), f.key(f.annaB)};
    f.type("ergb");
    QCOMPARE(f.shown(), QStringList());
    // Split into two words the text finds more than before: the rows found before are not all.
    f.search->setText("erg b");
    QCOMPARE(f.shown(), both);
    f.search->setText("erg b st");
    QCOMPARE(f.shown(), QStringList{f.key(f.annaB)});
    QTest::keyClick(f.search, Qt::Key_Backspace);
    QTest::keyClick(f.search, Qt::Key_Backspace);
    QCOMPARE(f.shown(), both);
    f.search->setText("er");
    QCOMPARE(f.shown().size(), 995 + 2);   // the fillers and the two Bergs
}

void tst_Search::keysThatDoNotStartASearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("blank") << " " << Qt::KeyboardModifiers();
    QTest::newRow("sign") << "-" << Qt::KeyboardModifiers();
    QTest::newRow("Ctrl+letter") << "a" << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+letter") << "a" << Qt::KeyboardModifiers(Qt::AltModifier);
}

void tst_Search::keysThatDoNotStartASearch()
{
    QFETCH(QString, text);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    SearchFixture f;
    QTest::keyClick(f.box, text.at(0).toLatin1(), modifiers);
    QVERIFY(!f.search->isVisible());
    QCOMPARE(f.shown().size(), 1000);
}

void tst_Search::upDownAndEnter()
{
    SearchFixture f;
    QSignalSpy opened(f.list, &frmContList::OpenProfile);
    f.type("anna");
    QCOMPARE(f.selected(), f.key(f.anna));
    QTest::keyClick(f.search, Qt::Key_Down);
    QCOMPARE(f.selected(), f.key(f.annaB));
    QTest::keyClick(f.search, Qt::Key_Down);   // the last match stays chosen
    QCOMPARE(f.selected(), f.key(f.annaB));
    QTest::keyClick(f.search, Qt::Key_Return);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.takeFirst().at(0).toString(), f.key(f.annaB));
    QTest::keyClick(f.search, Qt::Key_Up);
    QCOMPARE(f.selected(), f.key(f.anna));
    QTest::keyClick(f.search, Qt::Key_Enter);
    QCOMPARE(opened.takeFirst().at(0).toString(), f.key(f.anna));
    QVERIFY(f.search->hasFocus());   // the keys moved in the list without taking the focus from the box

    // A double-click on a match opens it too.
    const QRect row = f.box->visualRect(f.box->model()->index(1, 0));
    QTest::mouseClick(f.box->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(f.box->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(opened.takeFirst().at(0).toString(), f.key(f.annaB));

    // Without a match, Enter opens nothing.
    f.search->setFocus();
    QTest::keyClicks(f.search, "zzz");
    QCOMPARE(f.shown(), QStringList());
    QTest::keyClick(f.search, Qt::Key_Return);
    QCOMPARE(opened.count(), 0);
}

void tst_Search::endingTheSearchKeepsTheSelection_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("box emptied") << false;
}

void tst_Search::endingTheSearchKeepsTheSelection()
{
    QFETCH(bool, escape);
    SearchFixture f;
    const QStringList everything = f.shown();
    f.type("berg");
    QTest::keyClick(f.search, Qt::Key_Down);
    QCOMPARE(f.selected(), f.key(f.annaB));
    if (escape) {
        QTest::keyClick(f.search, Qt::Key_Escape);
    } else {
        for (int n = 0; n < 4; ++n)
            QTest::keyClick(f.search, Qt::Key_Backspace);
    }
    QVERIFY(!f.search->isVisible());
    QCOMPARE(f.search->text(), QString());
    QCOMPARE(f.shown(), everything);
    QCOMPARE(f.selected(), f.key(f.annaB));
    QTRY_VERIFY(f.box->hasFocus());
    // Shown where it stands in the whole list.
    QVERIFY(f.box->viewport()->rect().intersects(f.box->visualRect(f.box->currentIndex())));

    // A new search starts afresh.
    f.type("weiss");
    QCOMPARE(f.shown(), QStringList{f.key(f.jorg)});
}

void tst_Search::refillsWhileSearchingKeepTheFilter()
{
    SearchFixture f;
    f.type("berg");
    QCOMPARE(f.shown(), QStringList({f.key(f.anna), f.key(f.annaB)}));

    // Imported or saved meanwhile: a match appears, a contact that does not match stays out.
    for (const char *last : {"Bergman", "Other"}) {
        f.table->AddNew();
        f.table->Collect("FName", "Ida");
        f.table->Collect("LName", last);
        f.table->Update();
    }
    f.list->LoadProfiles();
    QCOMPARE(f.shown().size(), 3);
    QVERIFY(f.shown().last().endsWith(" - Ida Bergman"));
    QCOMPARE(f.selected(), f.key(f.anna));   // the refill keeps the chosen contact

    // Deleted through the list while searching: gone, and the search still applies.
    f.select(f.key(f.anna));
    f.prompts.answers << Prompts::Answer::Yes;
    QTest::mouseClick(f.list->findChild<QLabel *>("Label4"), Qt::LeftButton);
    QCOMPARE(f.prompts.messages.size(), 1);
    QCOMPARE(f.dir.rowCount(), 1001);
    QCOMPARE(f.shown().size(), 2);
    QVERIFY(!f.shown().contains(f.key(f.anna)));
    QVERIFY(f.search->isVisible());
    QCOMPARE(f.search->text(), QString("berg"));

    // Ending the search shows every contact left, the new ones included.
    QTest::keyClick(f.search, Qt::Key_Escape);
    QCOMPARE(f.shown().size(), 1001);
}

void tst_Search::refillKeepsSelectionAndScrollPosition()
{
    SearchFixture f;
    QScrollBar *scroll = f.box->verticalScrollBar();
    QVERIFY(scroll->maximum() > 100);
    const QString chosen = f.shown().at(600);
    f.select(chosen);
    scroll->setValue(scroll->maximum() / 2);
    const int position = scroll->value();
    QVERIFY(position > 0);

    // Renamed elsewhere (its key changes, its ProfileID does not) and one more contact at the end.
    const qlonglong id = chosen.section(" - ", 0, 0).toLongLong();
    f.dir.exec(QString("UPDATE Contacts SET FName = 'Renamed' WHERE ProfileID = %1").arg(id));
    f.table = f.db.OpenRecordset(QLatin1String(ContactListQuery));
    f.table->AddNew();
    f.table->Collect("LName", "Zander");
    f.table->Update();
    f.list->LoadProfiles();

    QCOMPARE(f.shown().size(), 1001);
    QVERIFY2(f.selected().startsWith(QString("%1 - Renamed ").arg(id)), qPrintable(f.selected()));
    QCOMPARE(scroll->value(), position);
}

void tst_Search::boxCoversTheStripOnlyWhileSearching()
{
    SearchFixture f;
    auto *edit = f.list->findChild<QLabel *>("Label3");
    auto *remove = f.list->findChild<QLabel *>("Label4");
    // As designed: the list above the bottom strip, Edit and Delete on it, no box.
    QCOMPARE(f.box->geometry(), QRect(0, 12, 181, 288));
    QCOMPARE(edit->geometry().topLeft(), QPoint(4, 300));
    QCOMPARE(remove->geometry().topLeft(), QPoint(140, 300));
    QVERIFY(edit->isVisible() && remove->isVisible());
    QVERIFY(!f.search->isVisible());

    f.type("b");
    // The box lies over the strip, on top of its labels, and the list keeps its place.
    const QRect strip(0, 300, 181, 15);
    QVERIFY(f.search->isVisible());
    QCOMPARE(f.search->geometry(), strip);
    QCOMPARE(f.list->childAt(edit->geometry().center()), f.search);
    QCOMPARE(f.list->childAt(remove->geometry().center()), f.search);
    QCOMPARE(f.box->geometry(), QRect(0, 12, 181, 288));

    QTest::keyClick(f.search, Qt::Key_Escape);
    QVERIFY(!f.search->isVisible());
    QCOMPARE(f.list->childAt(edit->geometry().center()), edit);
    QCOMPARE(f.list->childAt(remove->geometry().center()), remove);
    QCOMPARE(edit->geometry().topLeft(), QPoint(4, 300));
    QCOMPARE(remove->geometry().topLeft(), QPoint(140, 300));
}

void tst_Search::contextMenuAsksForTheVCardCommands()
{
    SearchFixture f;
    auto *exportOne = f.list->findChild<QAction *>("mnuExportVCard");
    auto *exportAll = f.list->findChild<QAction *>("mnuExportAllVCards");
    auto *import = f.list->findChild<QAction *>("mnuImportVCards");
    QVERIFY(exportOne && exportAll && import);
    QCOMPARE(exportOne->text(), QString::fromUtf8("E&xport as vCard\xE2\x80\xA6"));
    QCOMPARE(exportAll->text(), QString::fromUtf8("Export &all as vCard\xE2\x80\xA6"));
    QCOMPARE(import->text(), QString::fromUtf8("&Import vCards\xE2\x80\xA6"));
    QSignalSpy one(f.list, &frmContList::exportVCardRequested);
    QSignalSpy all(f.list, &frmContList::exportAllVCardsRequested);
    QSignalSpy imports(f.list, &frmContList::importVCardsRequested);

    QVERIFY(!exportOne->isEnabled());   // nothing chosen
    f.select(f.key(f.jorg));
    QVERIFY(exportOne->isEnabled());
    exportOne->trigger();
    QCOMPARE(one.count(), 1);
    QCOMPARE(one.first().at(0).toString(), f.key(f.jorg));

    // A refill that loses the chosen contact disables the command again.
    f.prompts.answers << Prompts::Answer::Yes;
    QTest::mouseClick(f.list->findChild<QLabel *>("Label4"), Qt::LeftButton);
    QVERIFY(!exportOne->isEnabled());

    exportAll->trigger();
    import->trigger();
    QCOMPARE(all.count(), 1);
    QCOMPARE(imports.count(), 1);
    QCOMPARE(one.count(), 1);
}

QTEST_MAIN(tst_Search)
#include "tst_search.moc"
