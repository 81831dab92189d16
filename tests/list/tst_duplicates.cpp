#include <QTest>

#include "ContactBackend.h"
#include "list/Duplicates.h"
#include "store/Database.h"

Q_DECLARE_METATYPE(DuplicateCandidate)

using Groups = QVector<QVector<qint64>>;

class tst_Duplicates : public QObject
{
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void groupsJoinThroughSharedValues();
    void groupsAmongManyContacts_data();
    void groupsAmongManyContacts();
    void everyContactHasItsTwin();
    void readsTheContactsOfEitherEngine_data();
    void readsTheContactsOfEitherEngine();
    void mailThatIsNotUtf8();
};

void tst_Duplicates::matching_data()
{
    // Two contacts, 1 and 2; whether they are found as one member.
    QTest::addColumn<DuplicateCandidate>("a");
    QTest::addColumn<DuplicateCandidate>("b");
    QTest::addColumn<bool>("group");
    const auto row = [](const char *name, DuplicateCandidate a, DuplicateCandidate b, bool group) {
        a.id = 1;
        b.id = 2;
        QTest::newRow(name) << a << b << group;
    };
    row("name and e-mail", {0, "Anna", "Berg", "anna@x.org", "", "", ""}, {0, "Anna", "Berg", "anna@x.org", "", "", ""}, true);
    row("name by case and accents, same phone", {0, "Åsa", "Ström", "", "040-123 45", "", ""},
        {0, "ASA", "strom", "", "", "04012345", ""}, true);
    row("name by case and accents, same birthday", {0, "Åsa", "Ström", "", "", "", "1990-05-01"},
        {0, "asa", "STROM", "", "", "", "1990-05-01"}, true);
    row("e-mail by case", {0, "Anna", "Berg", "Anna@X.org", "", "", ""}, {0, "Anna", "Berg", "anna@x.ORG", "", "", ""}, true);
    row("e-mail alone, names apart", {0, "Anna", "Berg", "a@x.org", "", "", ""}, {0, "Bo", "Ek", "A@X.org", "", "", ""}, true);
    row("phone punctuation", {0, "Anna", "Berg", "", "+46 (40) 123-45", "", ""},
        {0, "anna", "berg", "", "", "464012345", ""}, true);
    row("phone under the other number", {0, "Anna", "Berg", "", "", "555 01", ""}, {0, "Anna", "Berg", "", "55501", "", ""},
        true);
    row("a birthday alone is not enough", {0, "Anna", "Berg", "", "", "", "1 May"}, {0, "Carl", "Dahl", "", "", "", "1 May"},
        false);
    row("a phone alone is not enough", {0, "Anna", "Berg", "", "555", "", ""}, {0, "Carl", "Dahl", "", "555", "", ""}, false);
    row("one name, nothing else in common", {0, "Anna", "Berg", "a@x.org", "111", "", "1 May"},
        {0, "Anna", "Berg", "b@x.org", "222", "", "2 May"}, false);
    row("one name, no other values", {0, "Anna", "Berg", "", "", "", ""}, {0, "Anna", "Berg", "", "", "", ""}, false);
    row("first and last name are not swapped", {0, "Berg", "Anna", "", "", "", "1 May"},
        {0, "Anna", "Berg", "", "", "", "1 May"}, false);
    row("no names, same birthday", {0, "", "", "", "", "", "1 May"}, {0, "", "", "", "", "", "1 May"}, false);
    row("blanks around values", {0, " Anna ", "Berg", " a@x.org", "", "", ""}, {0, "Anna", "Berg ", "a@x.org ", "", "", ""},
        true);
    // Values beyond ASCII are compared by Unicode's rules, and meet their plain forms.
    row("accented name and its plain form, same phone", {0, "José", "Núñez", "", "12", "", ""},
        {0, "JOSE", "nunez", "", "", "1-2", ""}, true);
    row("e-mail beyond ASCII by case", {0, "", "", "Åsa@Ström.se", "", "", ""}, {0, "", "", "åsa@STRÖM.SE", "", "", ""}, true);
    row("e-mail beyond ASCII between Unicode blanks", {0, "", "", "\u3000Åsa@Ström.se\u00A0", "", "", ""},
        {0, "", "", "åsa@ström.SE", "", "", ""}, true);
    row("e-mail beyond ASCII, blanks inside it kept", {0, "", "", " \u00A0Ésa Ek@x.se\u2003 ", "", "", ""},
        {0, "", "", "ésa ek@X.SE", "", "", ""}, true);
    row("e-mail beyond ASCII, a no-break space inside is not a space", {0, "", "", "ésa\u00A0ek@x.se", "", "", ""},
        {0, "", "", "ésa ek@x.se", "", "", ""}, false);
    row("e-mail beyond ASCII, blanks inside are not dropped", {0, "", "", "ésa ek@x.se", "", "", ""},
        {0, "", "", "ésaek@x.se", "", "", ""}, false);
    row("e-mail with a title-case letter", {0, "", "", "\u01C5ubo@x.org", "", "", ""}, {0, "", "", "\u01C6UBO@x.org", "", "", ""},
        true);
    row("e-mail beyond ASCII, one letter apart", {0, "", "", "Åsa@x.se", "", "", ""}, {0, "", "", "Ása@x.se", "", "", ""}, false);
    row("a no-break space inside a name", {0, "Anna\u00A0Maria", "Berg", "", "", "", "1 May"},
        {0, "anna  maria", "Berg", "", "", "", "1 May"}, true);
    row("white space runs inside a name", {0, "Anna \t Maria", "Berg", "", "", "", "1 May"},
        {0, "Anna Maria", "Berg", "", "", "", "1 May"}, true);
    row("a phone without digits matches nothing", {0, "Anna", "Berg", "", "n/a", "", ""}, {0, "Anna", "Berg", "", "n/a", "", ""},
        false);
}

void tst_Duplicates::matching()
{
    QFETCH(DuplicateCandidate, a);
    QFETCH(DuplicateCandidate, b);
    QFETCH(bool, group);
    const Groups expected = group ? Groups({{1, 2}}) : Groups();
    QCOMPARE(FindDuplicates(std::vector<DuplicateCandidate>({a, b})), expected);
    QCOMPARE(FindDuplicates(std::vector<DuplicateCandidate>({b, a})), expected);
}

void tst_Duplicates::groupsJoinThroughSharedValues()
{
    // 9 and 4 share an e-mail, 4 and 7 a name and phone: one member in three contacts. 5 and 2
    // are a group of their own; 3 is alone.
    const std::vector<DuplicateCandidate> contacts{
        {9, "Anna", "Berg", "anna@x.org", "", "", ""},   {3, "Anna", "Berg", "", "", "", ""},
        {4, "A.", "Berg", "ANNA@x.org", "555", "", ""}, {5, "Carl", "Dahl", "", "", "", "1 May"},
        {7, "a.", "berg", "", "5-5-5", "", ""},          {2, "Carl", "Dahl", "", "", "", "1 may"},
    };
    QCOMPARE(FindDuplicates(contacts), Groups({{2, 5}, {4, 7, 9}}));
}

void tst_Duplicates::groupsAmongManyContacts_data()
{
    // Among `count` contacts whose values are all their own, those at `members` share a value; the
    // contacts are kept in blocks of thousands, and their keys joined by the keys' hashes.
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("members");
    QTest::addColumn<QString>("shared");
    QTest::newRow("first and last of a block, e-mail") << 4096 << QList<int>{0, 4095} << "mail";
    QTest::newRow("either side of a block's end, name and phone") << 4097 << QList<int>{4095, 4096} << "phone";
    QTest::newRow("three blocks apart, name and birthday") << 12289 << QList<int>{0, 4096, 12288} << "birthday";
    QTest::newRow("many in one group, e-mail") << 9000 << QList<int>{1, 2, 3, 500, 4095, 4096, 8191, 8192, 8999} << "mail";
    QTest::newRow("many in one group, name and phone") << 9000 << QList<int>{7, 4000, 4200, 8998} << "phone";
}

void tst_Duplicates::groupsAmongManyContacts()
{
    QFETCH(int, count);
    QFETCH(QList<int>, members);
    QFETCH(QString, shared);
    std::vector<DuplicateCandidate> contacts;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        // Ids descending, so that each group is put in order.
        contacts.push_back({1000000 - i, "F" + n, "L" + n, "m" + n + "@x.org", "1" + n, "", "d" + n});
    }
    QVector<qint64> group;
    for (const int at : members) {
        DuplicateCandidate &contact = contacts[std::size_t(at)];
        if (shared == QLatin1String("mail")) {
            contact.eMail = "Same@x.org";
        } else {
            contact.firstName = "Same";
            contact.lastName = "Name";
            if (shared == QLatin1String("birthday"))
                contact.birthday = "1 May";
            else if (at == members.last())   // the number under the other field
                contact.phone2 = "555";
            else
                contact.phone1 = "555";
        }
        group.prepend(contact.id);
    }
    QCOMPARE(FindDuplicates(contacts), Groups({group}));
}

void tst_Duplicates::everyContactHasItsTwin()
{
    // Contact i and i + half are one member, by their e-mail address, name and phone or name and
    // birthday in turn: a key lost or joined wrongly anywhere among them breaks a pair.
    constexpr int Half = 6000;
    std::vector<DuplicateCandidate> contacts;
    Groups expected;
    for (int i = 0; i < 2 * Half; ++i) {
        const int pair = i % Half;
        const QString n = QString::number(pair), own = QString::number(i);
        DuplicateCandidate contact{i, "F" + own, "L" + own, "m" + own + "@x.org", "", "", ""};
        if (pair % 3 == 0) {
            contact.eMail = "m" + n + "@x.org";
        } else {
            contact.firstName = "F" + n;
            contact.lastName = "L" + n;
            (pair % 3 == 1 ? contact.phone1 : contact.birthday) = "5" + n;
        }
        contacts.push_back(contact);
        if (i < Half)
            expected.append({i, i + Half});
    }
    QCOMPARE(FindDuplicates(contacts), expected);
}

void tst_Duplicates::readsTheContactsOfEitherEngine_data()
{
    QTest::addColumn<QString>("engine");
    for (const char *engine : Engines)
        QTest::newRow(engine) << QString(engine);
}

void tst_Duplicates::readsTheContactsOfEitherEngine()
{
    QFETCH(QString, engine);
    ContactBackend dir(engine);
    const qlonglong first = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"Phone1", "040 12"}});
    dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    dir.insert({{"EMail", "x@y.org"}});
    // Thousands of other contacts between the two, their values null: the two lie in different
    // halves of the table where it is read in two.
    dir.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
             "INSERT INTO Contacts (FName, LName) SELECT 'Anna', 'Berg' || i FROM n");
    const qlonglong second = dir.insert({{"FName", "ANNA"}, {"LName", "Berg"}, {"Phone2", "(040) 12"}});
    Database db;
    dir.open(db);
    QCOMPARE(FindDuplicates(db), Groups({{first, second}}));
}

void tst_Duplicates::mailThatIsNotUtf8()
{
    // A file written by another program may hold bytes that are not UTF-8: such an address is read
    // as Qt reads it, with U+FFFD in place of each bad sequence, and meets that form, after an
    // address beyond ASCII that went before it.
    ContactBackend dir(QStringLiteral("sqlite"));
    const qlonglong valid = dir.insert({{"EMail", QString::fromUtf8("Åsa@x.se")}});
    const qlonglong folded = dir.insert({{"EMail", QString::fromUtf8("åsa@x.se ")}});
    const qlonglong replaced = dir.insert({{"EMail", QString::fromUtf8(" Ö\uFFFD@x.se")}});
    dir.exec("INSERT INTO Contacts (EMail) VALUES (CAST(X'C396C340782E7365' AS TEXT))");
    // Enough other contacts that the table is read from its pages.
    dir.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
             "INSERT INTO Contacts (FName) SELECT 'Anna' || i FROM n");
    Database db;
    dir.open(db);
    const Groups found = FindDuplicates(db);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0], QVector<qint64>({valid, folded}));
    QCOMPARE(found[1].first(), replaced);
    QCOMPARE(found[1].size(), 2);
}

QTEST_GUILESS_MAIN(tst_Duplicates)
#include "tst_duplicates.moc"
