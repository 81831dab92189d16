/*
 * Tests the store's Database and Recordset against each engine in Engines, covering navigation,
 * writes, ordering, failures, late and read-ahead reads, refresh after outside changes, pictures,
 * server connection strings, reconnection and split table scans. Most tests make a backend through
 * ContactBackend or ProgramDir, fill it through that backend's own connection, open a Database on
 * it and a Recordset with a query, then compare what the record set reports with what the backend
 * reads directly. The store reports errors by throwing Failure; failureOf and failureNumber turn a
 * throw into a value so a test can compare its number, where 0 means the action went through. Each
 * slot ending in _data builds the table its partner slot reads with QFETCH, mostly one row per
 * engine and case.
 */
#include <sqlite3.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include "ContactBackend.h"
#include "ProgramDir.h"
#include "TestServer.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "store/ServerEngine.h"
#include "store/Sqlite.h"

namespace {

// Gives the ContactKey of every record from the first to Eof. RecordCount is checked first because
// MoveFirst on an empty record set throws NoCurrentRecord (noCurrentRecord tests this), so an
// empty set yields an empty list rather than a failure.
QStringList walkKeys(Recordset &records)
{
    QStringList keys;
    if (records.RecordCount() == 0)
        return keys;
    // The walk moves the record set's current record and leaves it at Eof, so a caller that edits
    // afterwards first calls MoveFirst or MoveToId itself.
    for (records.MoveFirst(); !records.Eof(); records.MoveNext())
        keys << ContactKey(records);
    return keys;
}

// Every record as "column=type:value,...", so a difference in kind shows as well as one in text.
QStringList walkRows(Recordset &records)
{
    QStringList rows;
    // MoveFirst is called with no RecordCount check, so this helper is given record sets that hold
    // rows.
    for (records.MoveFirst(); !records.Eof(); records.MoveNext()) {
        QStringList row;
        // Columns come in the order columnNames gives them, so two walks compare equal only when
        // both record sets list the same columns in the same order, as well as the same values.
        for (const QString &column : records.columnNames()) {
            const QVariant value = records.Fields(column);
            // typeName() is null for an invalid QVariant, which the "null" label stands for; a
            // column never set, such as Phone1, shows as "Phone1=null:", which
            // lateReadGivesWhatAFullReadGives looks for.
            row << QString("%1=%2:%3").arg(column, value.typeName() ? value.typeName() : "null", value.toString());
        }
        rows << row.join(',');
    }
    return rows;
}

// The failure the action throws; none (number 0) when it goes through.
Failure failureOf(const std::function<void()> &action)
{
    // Only Failure is caught: any other exception leaves the helper and reaches QTest as an error
    // of the test.
    try {
        action();
    } catch (const Failure &failure) {
        return failure;
    }
    return Failure{};
}

// Shorthand for tests that check only the number; a successful action gives 0.
int failureNumber(const std::function<void()> &action)
{
    return failureOf(action).number;
}

// One row per engine for a test without a table of its own.
void engineRows()
{
    // The column is named "engine" so every test that uses this table reads it with
    // QFETCH(QString, engine); each row's tag is the engine's name.
    QTest::addColumn<QString>("engine");
    for (const char *engine : Engines)
        QTest::newRow(engine) << QString(engine);
}

} // namespace

// Each slot ending in _data fills the table that the slot of the same name reads with QFETCH;
// QTest runs the test once per row and names the row by its tag.
class tst_Store : public QObject
{
    Q_OBJECT

private slots:
    void walkFollowsAddEditDelete_data();
    void walkFollowsAddEditDelete();
    void contactKey_data();
    void contactKey();
    void fieldNamesIgnoreCase_data();
    void fieldNamesIgnoreCase();
    void missingColumnFailsOnlyThatWrite();
    void refusedValueFailsOnlyThatColumn_data();
    void refusedValueFailsOnlyThatColumn();
    void valuesAreBoundNotSpliced_data();
    void valuesAreBoundNotSpliced();
    void listOrderIsDictionaryOrder_data();
    void listOrderIsDictionaryOrder();
    void queryOrder_data();
    void queryOrder();
    void noCurrentRecord_data();
    void noCurrentRecord();
    void committedWriteSurvivesFailedReadBack_data();
    void committedWriteSurvivesFailedReadBack();
    void foreignDriverHandleRefused_data();
    void foreignDriverHandleRefused();
    void openFailures_data();
    void openFailures();
    void lockedDatabaseFailsQuickly();
    void editOfRowRemovedElsewhereFails_data();
    void editOfRowRemovedElsewhereFails();
    void lateReadGivesWhatAFullReadGives_data();
    void lateReadGivesWhatAFullReadGives();
    void otherColumnsAreReadWhenFirstUsed_data();
    void otherColumnsAreReadWhenFirstUsed();
    void fieldOfRowDeletedElsewhereFails_data();
    void fieldOfRowDeletedElsewhereFails();
    // Its data function is defined inline and gives the same one-row-per-engine table as the other
    // engineRows users.
    void readAheadGivesWhatFirstReadsGive_data() { engineRows(); }
    void readAheadGivesWhatFirstReadsGive();
    void changeElsewhereIsNeverOverwritten_data();
    void changeElsewhereIsNeverOverwritten();
    void refreshReadsWhatOthersChanged_data();
    void refreshReadsWhatOthersChanged();
    void refusedValueOnTheServer();
    void serverListReadGivesWhatTheDriverGives_data();
    void serverListReadGivesWhatTheDriverGives();
    void serverListReadFailures_data();
    void serverListReadFailures();
    void changeAnnouncedDuringTheListReadIsHeard();
    void updateStoresMoreWithTheRow_data();
    void updateStoresMoreWithTheRow();
    void picturesKeptForEveryDesk_data();
    void picturesKeptForEveryDesk();
    void serverConnectionString_data();
    void serverConnectionString();
    void unreachableServerFailsWithItsMessage();
    void connectionLostAndMadeAgain_data();
    void connectionLostAndMadeAgain();
    void scanGivesEveryRowOnce_data();
    void scanGivesEveryRowOnce();
};

void tst_Store::walkFollowsAddEditDelete_data()
{
    engineRows();
}

void tst_Store::walkFollowsAddEditDelete()
{
    QFETCH(QString, engine);
    // The backend for this row's engine; insert returns the id the new row was given, used below
    // to build the expected keys.
    ContactBackend dir(engine);
    const qlonglong anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    Database db;
    dir.open(db);
    // RecordCount counts the two inserted rows, both present before the open.
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    QCOMPARE(records->RecordCount(), 2);

    // AddNew starts a pending record, Collect sets its fields by name and Update writes it; the
    // record joins the walk only after Update.
    records->AddNew();
    records->Collect("FName", "Eva");
    records->Collect("LName", "Aal");
    records->Update();
    // Appended at the end with the id the database gave it, though "Aal" sorts first.
    const QStringList afterAdd = walkKeys(*records);
    // Expected walk after the add: "Anna Berg", "Carl Dahl", then "Eva Aal" appended rather than
    // placed first by its name.
    QCOMPARE(afterAdd.size(), 3);
    QCOMPARE(afterAdd.first(), QString("%1 - Anna Berg").arg(anna));
    QVERIFY(afterAdd.last().endsWith(" - Eva Aal"));
    // A key has the form "id - First Last", so the first space-separated word is the id; e.g. "3 -
    // Eva Aal" gives 3.
    const qlonglong eva = afterAdd.last().section(' ', 0, 0).toLongLong();
    // The new row's id comes after the ids already in the table.
    QVERIFY(eva > carl);
    // addedId reports the same id the walk shows, so a caller can find the new row without
    // walking.
    QCOMPARE(records->addedId().toLongLong(), eva);
    QCOMPARE(dir.value(eva, "LName").toString(), QString("Aal"));

    // walkKeys left the set at Eof, so it is moved back to Anna before Edit.
    records->MoveFirst();
    records->Edit();
    records->Collect("LName", "Borg");
    records->Update();
    // The edited record stays in its place and its key follows the stored name.
    QCOMPARE(walkKeys(*records).first(), QString("%1 - Anna Borg").arg(anna));
    QCOMPARE(dir.value(anna, "LName").toString(), QString("Borg"));

    // MoveFirst and one MoveNext reach Carl, the second record in the walk.
    records->MoveFirst();
    records->MoveNext();
    records->Delete();
    // Deleting Carl leaves Anna and Eva in the walk, in their previous order.
    QCOMPARE(walkKeys(*records), QStringList({QString("%1 - Anna Borg").arg(anna), QString("%1 - Eva Aal").arg(eva)}));
    QCOMPARE(dir.rowCount(), 2);
    // The deleted row is gone from the table, so the backend reads its FName as null.
    QVERIFY(dir.value(carl, "FName").isNull());
}

void tst_Store::contactKey_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QVariant>("first");
    QTest::addColumn<QVariant>("last");
    QTest::addColumn<QString>("suffix");
    for (const QString engine : Engines) {
        // Adds a row tagged with engine and case and fills its engine column; the pointer it
        // returns lets each line below chain the remaining columns onto the same row. E.g. "first
        // null" expects " -  Berg": a null name becomes empty text and both separating spaces
        // stay; "blanks kept" expects " -   B ", so names are not trimmed.
        const auto row = [&](const char *tag) { return &(QTest::newRow(qPrintable(engine + ": " + tag)) << engine); };
        *row("both") << QVariant("Anna") << QVariant("Berg") << " - Anna Berg";
        *row("first null") << QVariant() << QVariant("Berg") << " -  Berg";
        *row("last null") << QVariant("Anna") << QVariant() << " - Anna ";
        *row("both null") << QVariant() << QVariant() << " -  ";
        *row("blanks kept") << QVariant(" ") << QVariant("B ") << " -   B ";
    }
}

void tst_Store::contactKey()
{
    QFETCH(QString, engine);
    QFETCH(QVariant, first);
    QFETCH(QVariant, last);
    QFETCH(QString, suffix);
    ContactBackend dir(engine);
    // The comment gives the reason; the key under test then begins with the second id.
    dir.insert({{"FName", "0"}});   // a first row, so the id under test is not 1
    // Phone1 = "x" marks the row under test, so the query below finds it whichever names are null.
    QMap<QString, QVariant> values{{"Phone1", "x"}};
    // A null name is left out of the insert, so the column stays NULL in the table instead of
    // holding empty text.
    if (!first.isNull())
        values.insert("FName", first);
    if (!last.isNull())
        values.insert("LName", last);
    const qlonglong id = dir.insert(values);
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset("SELECT * FROM Contacts WHERE Phone1 = 'x'");
    records->MoveFirst();
    // Confirms the null reaches the record set as a null value, not as an empty string, before the
    // key is built from it.
    QVERIFY(records->Fields("FName").isNull() == first.isNull());
    QCOMPARE(ContactKey(*records), QString::number(id) + suffix);
}

void tst_Store::fieldNamesIgnoreCase_data()
{
    engineRows();
}

void tst_Store::fieldNamesIgnoreCase()
{
    QFETCH(QString, engine);
    ContactBackend dir(engine);
    // The table has a column spelled "col", which the lookup below asks for as "COL".
    dir.insert({{"LName", "Berg"}, {"col", "red"}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    records->MoveFirst();
    // Field lookup ignores case: "lname" finds LName.
    QCOMPARE(records->Fields("lname").toString(), QString("Berg"));
    QCOMPARE(records->Fields("COL").toString(), QString("red"));
    records->Edit();
    // Collect also takes a name in any case, and the stored value is read back under its own
    // spelling.
    records->Collect("fname", "Anna");
    records->Update();
    QCOMPARE(records->Fields("FName").toString(), QString("Anna"));
    // A name that matches no column in any case throws FieldNotFound; the returned value is
    // discarded.
    QCOMPARE(failureNumber([&] { records->Fields("NoSuchField"); }), FailureNumber::FieldNotFound);
}

void tst_Store::missingColumnFailsOnlyThatWrite()
{
    // With false no database is made, as the missing-file row of openFailures relies on;
    // createDatabase then makes one holding only the given table.
    ProgramDir dir(false);
    dir.createDatabase("CREATE TABLE Contacts (ProfileID INTEGER PRIMARY KEY AUTOINCREMENT, FName TEXT, LName TEXT)");
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    records->AddNew();
    records->Collect("FName", "Anna");
    // The unknown column fails at Collect, at once and alone: the pending record keeps FName and
    // takes LName afterwards.
    QCOMPARE(failureNumber([&] { records->Collect("col", "red"); }), FailureNumber::FieldNotFound);
    records->Collect("LName", "Berg");
    records->Update();
    // The fresh AUTOINCREMENT table gives the one stored row the id 1.
    QCOMPARE(walkKeys(*records), QStringList("1 - Anna Berg"));
    QCOMPARE(dir.value(1, "LName").toString(), QString("Berg"));
}

void tst_Store::refusedValueFailsOnlyThatColumn_data()
{
    QTest::addColumn<bool>("adding");
    QTest::newRow("new record") << true;
    QTest::newRow("edited record") << false;
}

// The table refuses one value (a CHECK constraint): that column keeps what it had, the others are
// stored, and nothing is reported.
void tst_Store::refusedValueFailsOnlyThatColumn()
{
    // true: the refused value is in a new record; false: in an edit of a row stored beforehand.
    QFETCH(bool, adding);
    ProgramDir dir(false);
    // The CHECK refuses any Height containing "cm", so "180 cm" below is refused while FName and
    // City are accepted.
    dir.createDatabase("CREATE TABLE Contacts (ProfileID INTEGER PRIMARY KEY AUTOINCREMENT, FName TEXT, "
                       "LName TEXT, Height TEXT CHECK (Height NOT LIKE '%cm%'), City TEXT)");
    // The row being edited starts with Height "170", which the refused edit must leave in place.
    if (!adding)
        dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"Height", "170"}, {"City", "Oslo"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    if (adding)
        records->AddNew();
    else {
        records->MoveFirst();
        records->Edit();
    }
    records->Collect("FName", "Bert");
    records->Collect("Height", "180 cm");
    records->Collect("City", "Bergen");
    // Update throws nothing although one column was refused.
    records->Update();

    // One row either way: the new record took id 1 in the empty table, or the edit changed the
    // existing row 1.
    QCOMPARE(dir.rowCount(), 1);
    QCOMPARE(dir.value(1, "FName").toString(), QString("Bert"));
    QCOMPARE(dir.value(1, "City").toString(), QString("Bergen"));
    // A new record never stored a Height, so it stays null; an edited one keeps "170".
    if (adding)
        QVERIFY(dir.value(1, "Height").isNull());
    else
        QCOMPARE(dir.value(1, "Height").toString(), QString("170"));
    // The record set shows what the table holds.
    records->MoveFirst();
    // The record set reflects the table, not the value that was collected.
    QCOMPARE(records->Fields("Height").isNull(), adding);
    QCOMPARE(records->Fields("Height").toString(), dir.value(1, "Height").toString());
    QCOMPARE(records->Fields("City").toString(), QString("Bergen"));
}

void tst_Store::valuesAreBoundNotSpliced_data()
{
    engineRows();
}

void tst_Store::valuesAreBoundNotSpliced()
{
    QFETCH(QString, engine);
    ContactBackend dir(engine);
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // Holds a single quote, a double quote, a semicolon and a comment marker; spliced into
    // statement text it would break the statement or drop the table. The row count below shows the
    // table survived.
    const QString hostile = "O'Brien\"); DROP TABLE Contacts; --";
    records->AddNew();
    records->Collect("LName", hostile);
    // CR LF and a byte above ASCII; the same literal is turned into a QString the same way in the
    // comparison below, so the test checks only that the value comes back unchanged.
    records->Collect("Notes", "line 1\r\nline 2 \xE9");
    records->Update();
    records->MoveFirst();
    // The stored value equals the collected text, character for character.
    QCOMPARE(dir.value(1, "LName").toString(), hostile);
    QCOMPARE(records->Fields("Notes").toString(), QString("line 1\r\nline 2 \xE9"));
    QCOMPARE(dir.rowCount(), 1);
}

void tst_Store::listOrderIsDictionaryOrder_data()
{
    // Last names in the order they are stored (a null QString is a null name), and the walk's order
    // of the same names. Equal names stand in the order they were stored. Both engines list alike.
    QTest::addColumn<QString>("engine");
    // stored: last names in inserting order; listed: the walk's expected order.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("listed");
    for (const QString engine : Engines) {
    // Same helper as in contactKey_data. E.g. "Mueller", "Muller", "Müller", "Mutz": "Müller"
    // matches "Muller" letter for letter, so the accent puts it just after, and both precede
    // "Mutz" because l sorts before t.
    const auto row = [&](const char *tag) { return &(QTest::newRow(qPrintable(engine + ": " + tag)) << engine); };
    *row("case and accents do not separate names")
        << QStringList{"Zander", "meyer", "\u00D6stlund", "ek", "Berg", "\u00C5kesson"}
        << QStringList{"\u00C5kesson", "Berg", "ek", "meyer", "\u00D6stlund", "Zander"};
    *row("null first, then empty")
        << QStringList{"Berg", QString(), "", "Adler"} << QStringList{QString(), "", "Adler", "Berg"};
    *row("accent after the plain letter, before the next letter")
        << QStringList{"M\u00FCller", "Mutz", "Muller", "Mueller"} << QStringList{"Mueller", "Muller", "M\u00FCller", "Mutz"};
    *row("blank and apostrophe before letters")
        << QStringList{"Vance", "van Dijk", "Van Dam", "Obrecht", "O'Brien"}
        << QStringList{"O'Brien", "Obrecht", "Van Dam", "van Dijk", "Vance"};
    *row("lower case before upper case of the same name")
        << QStringList{"Berg", "berg", "Berg"} << QStringList{"berg", "Berg", "Berg"};
    *row("decomposed accent equals composed")
        << QStringList{"\u00C5kesson", "Aberg", "A\u030Akesson", "Akesson"}
        << QStringList{"Aberg", "Akesson", "\u00C5kesson", "A\u030Akesson"};
    }
}

void tst_Store::listOrderIsDictionaryOrder()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, listed);
    ContactBackend dir(engine);
    // The existing comment names the content; ids per name are kept in a list because equal names
    // occur, as in "Berg", "berg", "Berg".
    QHash<QString, QList<qlonglong>> ids;   // name -> ids in storing order
    for (const QString &name : std::as_const(stored)) {
        QMap<QString, QVariant> values{{"FName", "x"}};
        if (!name.isNull())
            values.insert("LName", name);
        // A null QString and "" are equal as QHash keys, so a null name is tagged "<null>" to keep
        // it apart from the empty name in the "null first, then empty" row.
        ids[name.isNull() ? QString("<null>") : name] << dir.insert(values);
    }
    QStringList expected;
    for (const QString &name : std::as_const(listed)) {
        const QString tag = name.isNull() ? QString("<null>") : name;
        // takeFirst hands out the ids of equal names in storing order, which is the order the walk
        // must keep them in. A null name adds nothing after "x ", so its expected key is e.g. "2 -
        // x ".
        expected << QString("%1 - x %2").arg(ids[tag].takeFirst()).arg(name);
    }
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // The walk must list every key in exactly the expected order.
    QCOMPARE(walkKeys(*records), expected);
}

void tst_Store::queryOrder_data()
{
    // Stored in this order: "Zander", "meyer", "\u00D6stlund", a null name, "ek".
    QTest::addColumn<QString>("sql");
    // Stored as ids 1 to 5 in the order the test inserts them.
    QTest::addColumn<QStringList>("listed");
    // The store's order: null first, then letters regardless of case and accent.
    const QStringList dictionary{"<null>", "ek", "meyer", "\u00D6stlund", "Zander"};
    QTest::newRow("the list's query") << QString(ContactListQuery) << dictionary;
    // A WHERE clause and the column name in lower case still get the dictionary order.
    QTest::newRow("with a condition, lower-case name")
        << "select * from Contacts where FName = 'x' order by lname" << dictionary;
    // Reversed, the null name comes last.
    QTest::newRow("quoted name, descending: null last")
        << "SELECT * FROM Contacts ORDER BY \"LName\" DESC;" << QStringList{"Zander", "\u00D6stlund", "meyer", "ek", "<null>"};
    // An explicit collation leaves SQLite's byte order: upper case "Zander" before the lower case
    // names, and "Östlund", whose first byte is above ASCII, last.
    QTest::newRow("a collation named: SQLite's")
        << "SELECT * FROM Contacts ORDER BY LName COLLATE BINARY" << QStringList{"<null>", "Zander", "ek", "meyer", "\u00D6stlund"};
    // With a LIMIT the rows are those of SQLite's own order cut to three, not three rows of the
    // dictionary order.
    QTest::newRow("a limit: SQLite's")
        << "SELECT * FROM Contacts ORDER BY LName LIMIT 3" << QStringList{"<null>", "Zander", "ek"};
    // A descending number column in SQLite's order: ids 5 to 1, i.e. "ek", the null, "Östlund",
    // "meyer", "Zander".
    QTest::newRow("a number column: SQLite's")
        << "SELECT * FROM Contacts ORDER BY ProfileID DESC" << QStringList{"ek", "<null>", "\u00D6stlund", "meyer", "Zander"};
}

void tst_Store::queryOrder()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, listed);
    ProgramDir dir;
    // The cast gives the list the element type const char *; the null pointer stands for a row
    // with no LName.
    for (const char *name : {"Zander", "meyer", "\u00D6stlund", static_cast<const char *>(nullptr), "ek"}) {
        QMap<QString, QVariant> values{{"FName", "x"}};
        if (name)
            values.insert("LName", QString::fromUtf8(name));
        dir.insert(values);
    }
    Database db;
    db.OpenDatabase(dir.databasePath());
    // The query is passed as given, with no change to its text.
    auto records = db.OpenRecordset(sql);
    QStringList names;
    for (records->MoveFirst(); !records->Eof(); records->MoveNext())
        names << (records->Fields("LName").isNull() ? QString("<null>") : records->Fields("LName").toString());
    QCOMPARE(names, listed);
}

void tst_Store::noCurrentRecord_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("rows");
    // The existing comment explains -1; otherwise the index of the record to delete.
    QTest::addColumn<int>("deleteAt");   // -1: walk past the last record instead of deleting
    for (const QString engine : Engines) {
        // With no rows, MoveFirst itself must fail.
        QTest::newRow(qPrintable(engine + ": empty table")) << engine << 0 << -1;
        QTest::newRow(qPrintable(engine + ": past the last record")) << engine << 2 << -1;
        // Deleting index 1 of two rows removes the last record, which leaves no current record
        // instead of moving back onto the first.
        QTest::newRow(qPrintable(engine + ": the last record deleted")) << engine << 2 << 1;
    }
}

void tst_Store::noCurrentRecord()
{
    QFETCH(QString, engine);
    QFETCH(int, rows);
    QFETCH(int, deleteAt);
    ContactBackend dir(engine);
    for (int row = 0; row < rows; ++row)
        dir.insert({{"FName", "Anna"}, {"LName", QString("Berg %1").arg(row)}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    QCOMPARE(records->RecordCount(), rows);
    // The empty case checks that MoveFirst fails; the checks below then run on the same record
    // set.
    if (rows == 0) {
        QCOMPARE(failureNumber([&] { records->MoveFirst(); }), FailureNumber::NoCurrentRecord);
    } else if (deleteAt >= 0) {
        records->MoveFirst();
        for (int row = 0; row < deleteAt; ++row)
            records->MoveNext();
        records->Delete();
    } else {
        // Walks to Eof without looking at the records.
        for (records->MoveFirst(); !records->Eof(); records->MoveNext()) {
        }
    }
    // Every case must end at Eof, and each call below must fail with NoCurrentRecord rather than
    // act on some record.
    QVERIFY(records->Eof());
    QCOMPARE(failureNumber([&] { records->Fields("FName"); }), FailureNumber::NoCurrentRecord);
    QCOMPARE(failureNumber([&] { ContactKey(*records); }), FailureNumber::NoCurrentRecord);
    // MoveNext past the end fails too, instead of staying at Eof quietly.
    QCOMPARE(failureNumber([&] { records->MoveNext(); }), FailureNumber::NoCurrentRecord);
    QCOMPARE(failureNumber([&] { records->Edit(); }), FailureNumber::NoCurrentRecord);
    QCOMPARE(failureNumber([&] { records->Delete(); }), FailureNumber::NoCurrentRecord);
    // Only the delete case lost a row; the failed Delete above removed nothing.
    QCOMPARE(dir.rowCount(), deleteAt >= 0 ? rows - 1 : rows);
}

void tst_Store::committedWriteSurvivesFailedReadBack_data()
{
    QTest::addColumn<bool>("adding");
    QTest::newRow("AddNew") << true;
    QTest::newRow("Edit") << false;
}

void tst_Store::committedWriteSurvivesFailedReadBack()
{
    QFETCH(bool, adding);
    ProgramDir dir;
    // The record that the edit case changes; the add case inserts a second row after it.
    const qlonglong anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));

    // From here the program's connection may write but not read: the read-back after the write
    // fails inside SQLite itself.
    sqlite3 *handle = sqliteHandle(db.connectionName());
    // A captureless lambda converts to the plain function pointer sqlite3_set_authorizer expects.
    // SQLite consults the authorizer while statements are prepared, so any statement that reads is
    // refused from then on.
    const auto denySelect = [](void *, int action, const char *, const char *, const char *, const char *) {
        return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
    };
    if (adding) {
        records->AddNew();
        records->Collect("FName", "Eva");
        records->Collect("LName", "Aal");
    } else {
        records->MoveFirst();
        records->Edit();
        records->Collect("LName", "Borg");
    }
    // Set only around Update and cleared right after, so only the statements Update prepares are
    // affected.
    sqlite3_set_authorizer(handle, denySelect, nullptr);
    // Update reports no failure: the write was committed, and a failed read-back afterwards does
    // not undo or report it.
    QCOMPARE(failureNumber([&] { records->Update(); }), 0);
    sqlite3_set_authorizer(handle, nullptr, nullptr);

    // The stored row is there, in the database and in the record set, as a fresh read shows it.
    const qlonglong id = adding ? anna + 1 : anna;
    // The added row takes the id after Anna's, the only row before it.
    QCOMPARE(dir.value(id, "LName").toString(), QString(adding ? "Aal" : "Borg"));
    QCOMPARE(dir.rowCount(), adding ? 2 : 1);
    const QStringList held = walkRows(*records);
    // A fresh read ordered by ProfileID lists Anna then the added row, the same order the held
    // list has with the added record appended at its end.
    QCOMPARE(held, walkRows(*db.OpenRecordset("SELECT * FROM Contacts ORDER BY ProfileID")));
    // The held record shows the written LName, not a stale or empty record.
    QVERIFY(held.last().contains(adding ? "LName=QString:Aal" : "LName=QString:Borg"));
    // Anna's other columns are still present in the held record set.
    QVERIFY(held.first().contains("City=QString:Oslo"));
}

namespace {

// A driver of another engine: its handle, where it has one, is not a SQLite connection.
class ForeignDriver : public QSqlDriver
{
public:
    // Keeps the value that handle() gives back, the only thing sqliteHandle can judge the
    // connection by.
    explicit ForeignDriver(QVariant handle) : m_handle(std::move(handle)) {}
    QVariant handle() const override { return m_handle; }
    // Claims no features, so nothing takes it for a SQLite driver by what it supports.
    bool hasFeature(DriverFeature) const override { return false; }
    // Opens without connecting anywhere, so the QSqlDatabase counts as open and the refusal must
    // come from the handle alone.
    bool open(const QString &, const QString &, const QString &, const QString &, int, const QString &) override
    {
        setOpen(true);
        return true;
    }
    void close() override { setOpen(false); }
    // No query can run on this driver; the test never runs one.
    QSqlResult *createResult() const override { return nullptr; }

private:
    QVariant m_handle;
};

} // namespace

void tst_Store::foreignDriverHandleRefused_data()
{
    QTest::addColumn<QVariant>("handle");
    // Static, so the pointer stays valid after the data function returns; it points at an int, not
    // at a sqlite3 connection.
    static int other = 0;
    QTest::newRow("no handle") << QVariant();
    // The void * carried the same way a driver hands out a native connection pointer.
    QTest::newRow("another engine's pointer") << QVariant::fromValue(static_cast<void *>(&other));
    // A handle that is not a pointer at all.
    QTest::newRow("a number") << QVariant(42);
}

void tst_Store::foreignDriverHandleRefused()
{
    QFETCH(QVariant, handle);
    const QString name = "foreign";
    {
        // QSqlDatabase takes ownership of the driver and deletes it when the connection is
        // removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(new ForeignDriver(handle), name);
        QVERIFY(db.open());
        Failure failure;
        try {
            // The returned handle is not used; the call must throw.
            sqliteHandle(name);
        } catch (const Failure &caught) {
            failure = caught;
        }
        // NotSqlite for all three handles, with a non-empty description.
        QCOMPARE(failure.number, FailureNumber::NotSqlite);
        QVERIFY(!failure.description.isEmpty());
    }
    // Runs after the block, so the QSqlDatabase copy inside it is gone and the connection is no
    // longer in use when it is removed.
    QSqlDatabase::removeDatabase(name);
}

void tst_Store::openFailures_data()
{
    // The existing comment covers empty; "sqlite" marks a real database without the Contacts
    // table.
    QTest::addColumn<QByteArray>("content");   // empty: no file at all
    QTest::addColumn<bool>("failsAtOpen");
    QTest::addColumn<int>("number");
    QTest::newRow("missing file") << QByteArray() << true << 14;
    // 4096 bytes of 'x': a file that exists but is not a database.
    QTest::newRow("damaged file") << QByteArray(4096, 'x') << true << 26;
    // Opening succeeds here; the missing table shows only when the record set is opened.
    QTest::newRow("no Contacts table") << QByteArray("sqlite") << false << 1;
}

void tst_Store::openFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, failsAtOpen);
    QFETCH(int, number);
    ProgramDir dir(false);
    // A proper database file holding only a table named Other.
    if (content == "sqlite")
        dir.createDatabase("CREATE TABLE Other (x TEXT)");
    else if (!content.isEmpty()) {
        QFile file(dir.databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Database db;
    // failsAtOpen rows expect this number from OpenDatabase itself.
    int got = failureNumber([&] { db.OpenDatabase(dir.databasePath()); });
    if (!failsAtOpen) {
        QCOMPARE(got, 0);
        // Opening went through, so the expected number must come from opening the list.
        got = failureNumber([&] { db.OpenRecordset(QLatin1String(ContactListQuery)); });
    }
    QCOMPARE(got, number);
    // The file must still be missing after the failed open, as the message states.
    if (content.isEmpty())
        QVERIFY2(!QFile::exists(dir.databasePath()), "opening must not create the database");
}

void tst_Store::lockedDatabaseFailsQuickly()
{
    ProgramDir dir;
    const qlonglong id = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));

    // Runs on the backend's own connection and holds an exclusive lock until the ROLLBACK, so the
    // store's connection can neither write nor read meanwhile.
    dir.exec("BEGIN EXCLUSIVE");
    records->MoveFirst();
    records->Edit();
    records->Collect("LName", "Borg");
    // The edit's Update fails with the code the comment names, instead of waiting for the lock to
    // go.
    QCOMPARE(failureNumber([&] { records->Update(); }), 5);   // SQLITE_BUSY
    // AddNew is accepted right after the failed Update, and its own Update fails with the same
    // code.
    records->AddNew();
    records->Collect("LName", "New");
    QCOMPARE(failureNumber([&] { records->Update(); }), 5);
    // Releases the lock before the walk below has to read.
    dir.exec("ROLLBACK");

    // The failed writes left the record set as it was.
    QCOMPARE(walkKeys(*records), QStringList(QString("%1 - Anna Berg").arg(id)));
}

void tst_Store::editOfRowRemovedElsewhereFails_data()
{
    engineRows();
}

void tst_Store::editOfRowRemovedElsewhereFails()
{
    QFETCH(QString, engine);
    ContactBackend dir(engine);
    const qlonglong id = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // Deleted through the backend's connection after the record set was opened, so the record set
    // still lists the row.
    dir.exec(QString("DELETE FROM Contacts WHERE ProfileID = %1").arg(id));
    records->MoveFirst();
    records->Edit();
    records->Collect("LName", "Borg");
    // The edit fails with RecordVanished instead of silently updating no row or adding the row
    // back.
    QCOMPARE(failureNumber([&] { records->Update(); }), FailureNumber::RecordVanished);
}

namespace {

// Rows of every kind a contact table holds: text with and without accents, empty text, nulls and a
// blob; the names differ in case and accents, so the walk is in dictionary order.
void insertMixedContacts(ProgramDir &dir)
{
    // Text with CR LF in Notes.
    dir.insert({{"FName", "Anna"}, {"LName", "berg"}, {"City", "Oslo"}, {"Notes", "line 1\r\nline 2"}});
    // The length 3 keeps the zero byte and the byte after it in the blob; without it the literal
    // would stop at the zero. City is an empty string, not null.
    dir.insert({{"FName", "\u00C5sa"}, {"LName", "\u00C5kesson"}, {"City", ""}, {"pic", QByteArray("\x01\x00\xff", 3)}});
    // No FName, so that column stays null in this row.
    dir.insert({{"LName", "Zander"}, {"Weight", "70"}, {"pic", QByteArray("\x02", 1)}});
    // No LName, so this row has the null name that sorts first in the list.
    dir.insert({{"FName", "Carl"}, {"Quote", "\u00AB\u00C9t\u00E9\u00BB"}, {"country", "NO"}});
    // "Berg" beside "berg" above: the two names differ only in case.
    dir.insert({{"FName", "Dora"}, {"LName", "Berg"}, {"Height", "180"}});
}

// Every record as walkRows gives it, each field asked for by its name in upper case.
QStringList walkRowsByUpperCaseNames(Recordset &records)
{
    QStringList rows;
    for (records.MoveFirst(); !records.Eof(); records.MoveNext()) {
        QStringList row;
        for (const QString &column : records.columnNames()) {
            // Every name is asked for in upper case, e.g. "pic" as "PIC", so lookups ignoring case
            // are checked on late reads as well.
            const QVariant value = records.Fields(column.toUpper());
            row << QString("%1=%2:%3").arg(column, value.typeName() ? value.typeName() : "null", value.toString());
        }
        rows << row.join(',');
    }
    return rows;
}

} // namespace

void tst_Store::lateReadGivesWhatAFullReadGives_data()
{
    // The plain query is opened on one copy of the table and the same rows through a condition
    // (which reads every column at the open) on another; the same step is taken on both.
    QTest::addColumn<QString>("sql");
    // The same rows through a condition that is true for every row.
    QTest::addColumn<QString>("fullSql");
    // "none", "add", "edit" or "delete", taken at the second record of the walk.
    QTest::addColumn<QString>("step");
    // In WAL mode the newest rows may lie outside the database file, and its pages cannot give them.
    QTest::addColumn<bool>("wal");
    // The list's own query; fullList adds "ProfileID > 0", which holds for every row here and
    // changes only how the store reads.
    const QString list = ContactListQuery;
    const QString fullList = "SELECT * FROM Contacts WHERE ProfileID > 0 ORDER BY LName ASC";
    QTest::newRow("list, as opened") << list << fullList << "none" << false;
    QTest::newRow("list, a record added") << list << fullList << "add" << false;
    QTest::newRow("list, an unread record edited") << list << fullList << "edit" << false;
    QTest::newRow("list, a record deleted") << list << fullList << "delete" << false;
    QTest::newRow("list, the file in WAL mode") << list << fullList << "none" << true;
    QTest::newRow("list, the file in WAL mode, edited") << list << fullList << "edit" << true;
    QTest::newRow("no order") << "SELECT * FROM Contacts" << "SELECT * FROM Contacts WHERE 1" << "none" << false;
    QTest::newRow("lower case, descending, edited")
        << "select * from contacts order by lname desc;" << "select * from contacts where 1 order by lname desc" << "edit"
        << false;
    QTest::newRow("ordered by another text column")
        << "SELECT * FROM Contacts ORDER BY \"City\"" << "SELECT * FROM Contacts WHERE 1 ORDER BY City" << "edit" << false;
    QTest::newRow("ordered by the key")
        << "SELECT * FROM Contacts ORDER BY ProfileID DESC" << "SELECT * FROM Contacts WHERE 1 ORDER BY ProfileID DESC"
        << "add" << false;
}

void tst_Store::lateReadGivesWhatAFullReadGives()
{
    QFETCH(QString, sql);
    QFETCH(QString, fullSql);
    QFETCH(QString, step);
    QFETCH(bool, wal);
    QStringList walks[2];
    // Each query gets its own new database, so both runs start from identical tables and the step
    // taken in one does not show in the other.
    for (const QString &query : {sql, fullSql}) {
        ProgramDir dir;
        insertMixedContacts(dir);
        // Set through the backend's connection before the Database opens the file.
        if (wal)
            dir.exec("PRAGMA journal_mode = WAL");
        Database db;
        db.OpenDatabase(dir.databasePath());
        auto records = db.OpenRecordset(query);
        QCOMPARE(records->RecordCount(), 5);
        // The second record is current for the step; the data's tags describe it as not yet read.
        records->MoveFirst();
        records->MoveNext();
        if (step == "add") {
            records->AddNew();
            // Column names in lower case; lookups ignore case.
            records->Collect("lname", "Aal");
            records->Collect("City", "Bergen");
            records->Update();
        } else if (step == "edit") {
            records->Edit();
            records->Collect("city", "Bergen");
            records->Update();
        } else if (step == "delete") {
            records->Delete();
        }
        // Slot 0 holds the plain query's walk, slot 1 the full read's.
        walks[query == sql ? 0 : 1] = walkRowsByUpperCaseNames(*records);
        QCOMPARE(records->columnNames().size(), 25);
    }
    // Late reads must give exactly what the full read gave, column by column and type by type.
    QCOMPARE(walks[0], walks[1]);
    // Five stored rows, plus one after an add or minus one after a delete.
    QCOMPARE(walks[0].size(), step == "add" ? 6 : step == "delete" ? 4 : 5);
    // The blob comes through as QByteArray and an unset column as null in the late reads.
    QVERIFY(walks[0].join('\n').contains("pic=QByteArray:"));
    QVERIFY(walks[0].join('\n').contains("Phone1=null:"));
}

void tst_Store::otherColumnsAreReadWhenFirstUsed_data()
{
    QTest::addColumn<QString>("sql");
    // The existing comment covers empty; otherwise the CREATE TABLE for the table used instead.
    QTest::addColumn<QString>("table");   // empty: the contact table
    // true: columns not needed for the list are read when first used; false: all are read at the
    // open.
    QTest::addColumn<bool>("readLate");
    // The columns shared by both custom tables, so the inserts below fit either.
    const QString columns = "FName TEXT, LName TEXT, City TEXT, Job TEXT, country TEXT";
    QTest::newRow("the list's query") << QString(ContactListQuery) << QString() << true;
    QTest::newRow("no order") << "SELECT * FROM Contacts" << QString() << true;
    QTest::newRow("ordered by another column") << "select * from contacts order by country desc" << QString() << true;
    // A condition makes the store read every column at the open, so later changes do not show.
    QTest::newRow("a condition: read at the open") << "SELECT * FROM Contacts WHERE ProfileID > 0" << QString() << false;
    QTest::newRow("named columns: read at the open")
        << "SELECT ProfileID, FName, LName, City, Job FROM Contacts" << QString() << false;
    // A LIMIT also makes the store read everything at the open.
    QTest::newRow("a limit: read at the open") << "SELECT * FROM Contacts ORDER BY LName LIMIT 5" << QString() << false;
    // Without a rowid key a record cannot be found again by its key alone.
    QTest::newRow("a text key: read at the open")
        << QString(ContactListQuery) << "CREATE TABLE Contacts (ProfileID TEXT PRIMARY KEY, " + columns + ")" << false;
    // A key of two columns cannot find the record again by ProfileID alone either.
    QTest::newRow("a key of two columns: read at the open")
        << QString(ContactListQuery)
        << "CREATE TABLE Contacts (ProfileID INTEGER, " + columns + ", PRIMARY KEY (ProfileID, LName))" << false;
}

// The point of reading the other columns late: a contact opened long after the list was filled
// shows what the database holds then, not what it held at the start. Once read, a record is kept.
void tst_Store::otherColumnsAreReadWhenFirstUsed()
{
    QFETCH(QString, sql);
    QFETCH(QString, table);
    QFETCH(bool, readLate);
    // The default database is made only when the row brings no table of its own.
    ProgramDir dir(table.isEmpty());
    if (!table.isEmpty())
        dir.createDatabase(table);
    // Ids given explicitly so they are the same whatever the key column's type.
    const qlonglong anna = 1, carl = 2;
    dir.insert({{"ProfileID", anna}, {"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}, {"Job", "Pilot"}});
    dir.insert({{"ProfileID", carl}, {"FName", "Carl"}, {"LName", "Dahl"}, {"City", "Rome"}, {"Job", "Cook"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(sql);

    // Changes made after the open through the backend's connection: Anna's City, Job and FName,
    // and Carl's City.
    dir.exec(QString("UPDATE Contacts SET City = 'Bergen', Job = NULL, FName = 'Ann' WHERE ProfileID = %1").arg(anna));
    dir.exec(QString("UPDATE Contacts SET City = 'Milan' WHERE ProfileID = %1").arg(carl));
    records->MoveFirst();
    // Found by id, not position, because the query's order differs from row to row.
    while (records->Fields("ProfileID").toLongLong() != anna)
        records->MoveNext();
    // A late read sees "Bergen", written after the open; a read at the open kept "Oslo".
    QCOMPARE(records->Fields("City").toString(), QString(readLate ? "Bergen" : "Oslo"));
    // The late read sees the Job set to NULL; the read at the open kept "Pilot".
    QCOMPARE(records->Fields("Job").isNull(), readLate);
    // The record keeps the key it was listed with, so the list still finds it.
    QCOMPARE(ContactKey(*records), QString("%1 - Anna Berg").arg(anna));

    // Changed again after Anna's record was read.
    dir.exec(QString("UPDATE Contacts SET City = 'Paris' WHERE ProfileID = %1").arg(anna));
    // Still "Bergen", not "Paris", when read late.
    QCOMPARE(records->Fields("city").toString(), QString(readLate ? "Bergen" : "Oslo"));
    QString job;
    // AppendText adds the field's text to the string; the null Job adds nothing, so job stays
    // empty.
    records->AppendText(job, "Job");
    QCOMPARE(job, QString(readLate ? "" : "Pilot"));

    records->MoveFirst();
    while (records->Fields("ProfileID").toLongLong() != carl)
        records->MoveNext();
    QString city;
    // Carl's first field read takes place here, after the update, so a late read gives "Milan".
    records->AppendText(city, "CITY");
    QCOMPARE(city, QString(readLate ? "Milan" : "Rome"));
}

void tst_Store::fieldOfRowDeletedElsewhereFails_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("appendText");
    for (const QString engine : Engines) {
        QTest::newRow(qPrintable(engine + ": Fields")) << engine << false;
        QTest::newRow(qPrintable(engine + ": AppendText")) << engine << true;
    }
}

// Another program removed the record after the open: its unread fields cannot be read, and only
// those reads fail; the record set and its other records carry on.
void tst_Store::fieldOfRowDeletedElsewhereFails()
{
    QFETCH(QString, engine);
    QFETCH(bool, appendText);
    ContactBackend dir(engine);
    const qlonglong anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Dahl"}, {"City", "Rome"}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // Anna is removed after the open but before any of her unread fields is read.
    dir.exec(QString("DELETE FROM Contacts WHERE ProfileID = %1").arg(anna));

    records->MoveFirst();
    // Reads City by whichever of the two calls the row names.
    const auto readCity = [&] {
        QString out;
        if (appendText)
            records->AppendText(out, "City");
        else
            out = records->Fields("City").toString();
        return out;
    };
    // Two attempts: the failure repeats, so a failed read leaves no value behind for the next one.
    for (int attempt = 0; attempt < 2; ++attempt)
        QCOMPARE(failureNumber(readCity), FailureNumber::RecordVanished);
    // The key was read at the open, so it is still given for the vanished record.
    QCOMPARE(ContactKey(*records), QString("%1 - Anna Berg").arg(anna));
    // The record set still counts the vanished record; nothing is dropped from it.
    QCOMPARE(records->RecordCount(), 2);
    records->MoveNext();
    // The next record's late read works as usual.
    QCOMPARE(readCity(), QString("Rome"));
    QCOMPARE(ContactKey(*records), QString("%1 - Carl Dahl").arg(carl));
}

// Records read whole ahead of the walk (an export) are what each record's first read would have
// given: the values as they are now, the names the list showed them by, the version an edit
// compares with, and a record removed meanwhile failing where it is read.
void tst_Store::readAheadGivesWhatFirstReadsGive()
{
    QFETCH(QString, engine);
    ContactBackend dir(engine);
    const qlonglong anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Dahl"}, {"City", "Rome"}});
    const qlonglong eva = dir.insert({{"FName", "Eva"}, {"LName", "Ek"}, {"City", "Lund"}});
    const qlonglong otto = dir.insert({{"FName", "Otto"}, {"LName", "Zett"}, {"City", "Graz"}});
    Database db;
    dir.open(db);
    // Both record sets are opened before the changes below, so both list the rows as they were.
    auto ahead = db.OpenRecordset(QLatin1String(ContactListQuery));
    auto oneByOne = db.OpenRecordset(QLatin1String(ContactListQuery));
    // Anna's City and Job change, Carl is renamed and Eva is removed, all through the backend.
    dir.exec(QString("UPDATE Contacts SET City = 'Bergen', Job = 'Pilot' WHERE ProfileID = %1").arg(anna));
    dir.exec(QString("UPDATE Contacts SET LName = 'Dahlberg', City = 'Milan' WHERE ProfileID = %1").arg(carl));
    dir.exec(QString("DELETE FROM Contacts WHERE ProfileID = %1").arg(eva));

    QVariantList versions;   // what an edit compares with, record by record
    // With readAhead 0 the walk reads each record when it reaches it; otherwise it asks ReadAhead
    // to read that many records whole, starting at the current one.
    const auto walk = [&](Recordset &records, int readAhead) {
        QStringList seen;
        for (records.MoveFirst(); !records.Eof(); records.MoveNext()) {
            if (readAhead)
                records.ReadAhead(readAhead);
            QString city;
            // The failure number becomes part of the line, so the vanished Eva gives a line with
            // RecordVanished and an empty city.
            const int failed = failureNumber([&] { records.AppendText(city, "City"); });
            // Job is read only when City could be read, since reading any unread field of a
            // vanished record fails too.
            seen << QString("%1|%2|%3|%4").arg(ContactKey(records), city).arg(failed).arg(failed ? QString() : records.Fields("Job").toString());
            // The version of each record after its read, as an edit would compare with it.
            versions << records.Version();
        }
        return seen;
    };
    // Two records at a time: the second read ahead is one that the walk reaches already whole.
    const QStringList expected = walk(*oneByOne, 0);
    // Keeps the one-by-one walk's versions and empties the list for the read-ahead walk.
    const QVariantList expectedVersions = std::exchange(versions, {});
    // Reading ahead two at a time gives the same lines as reading one by one.
    QCOMPARE(walk(*ahead, 2), expected);
    QCOMPARE(versions, expectedVersions);
    // Carl is still listed as "Dahl" though renamed: the list keeps the names it showed, while
    // City and Job are as stored now.
    QCOMPARE(expected, QStringList({QString("%1 - Anna Berg|Bergen|0|Pilot").arg(anna), QString("%1 - Carl Dahl|Milan|0|").arg(carl),
                                    QString("%1 - Eva Ek||%2|").arg(eva).arg(FailureNumber::RecordVanished),
                                    QString("%1 - Otto Zett|Graz|0|").arg(otto)}));
    // The record read ahead as it is now is written over what it holds.
    ahead->MoveFirst();
    // Anna was read ahead after the outside update, so her version is current and the edit is
    // stored.
    ahead->Edit();
    ahead->Collect("Job", "Cook");
    QCOMPARE(failureNumber([&] { ahead->Update(); }), 0);
    // Job is written over the "Pilot" that the outside update had set.
    QCOMPARE(dir.value(anna, "Job").toString(), QString("Cook"));
}

void tst_Store::changeElsewhereIsNeverOverwritten_data()
{
    // What happens elsewhere between the read and the write, and the failure the write then gives
    // (0: it is stored). The delete compares with the contact key the record set holds, an edit
    // with the version a window kept from its read, also after the record set was read again.
    QTest::addColumn<QString>("engine");
    // "edit" or "delete".
    QTest::addColumn<QString>("action");
    // What another connection does to the record between the read and the write.
    QTest::addColumn<QString>("elsewhere");
    // The expected failure number; 0 when the write is stored.
    QTest::addColumn<int>("number");
    for (const QString engine : Engines) {
        for (const QString action : {"edit", "delete"}) {
            // Adds one row for this engine and action with the given outside change and expected
            // number.
            const auto row = [&](const QString &elsewhere, int number) {
                QTest::newRow(qPrintable(engine + ", " + action + ": " + elsewhere)) << engine << action << elsewhere << number;
            };
            row("nothing", 0);
            // A change in another column alters the version, so an edit is refused; a delete
            // compares only the key, so it goes through.
            row("another column changed", action == "edit" ? FailureNumber::ChangedElsewhere : 0);
            // A new name alters the key, so both the edit and the delete are refused.
            row("the name changed", FailureNumber::ChangedElsewhere);
            row("removed", FailureNumber::RecordVanished);
            // Reading the record set again does not help an edit that passes the version kept
            // before the change.
            row("changed, then the record set read again", action == "edit" ? FailureNumber::ChangedElsewhere : 0);
        }
    }
}

void tst_Store::changeElsewhereIsNeverOverwritten()
{
    QFETCH(QString, engine);
    QFETCH(QString, action);
    QFETCH(QString, elsewhere);
    QFETCH(int, number);
    ContactBackend dir(engine);
    // Job "Pilot" is the value a refused edit must leave in place.
    const qlonglong id = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}, {"Job", "Pilot"}});
    // A second contact, which must stay untouched by every case.
    const qlonglong other = dir.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    records->MoveFirst();
    // Reading a field reads the record whole, as filling a window from it would.
    QCOMPARE(records->Fields("City").toString(), QString("Oslo"));   // a window is filled from the record
    // The version kept with that read and passed to Edit below.
    const QVariant version = records->Version();
    QVERIFY(!version.isNull());

    const QString where = QString(" WHERE ProfileID = %1").arg(id);
    // Both this row and the "changed, then" row change City.
    if (elsewhere == "another column changed" || elsewhere.startsWith("changed,"))
        dir.exec("UPDATE Contacts SET City = 'Bergen'" + where);
    else if (elsewhere == "the name changed")
        dir.exec("UPDATE Contacts SET LName = 'Borg'" + where);
    else if (elsewhere == "removed")
        dir.exec("DELETE FROM Contacts" + where);
    // A new record set, which lists the row as it is now; the edit below still passes the version
    // kept before the change.
    if (elsewhere.startsWith("changed,")) {
        records = db.OpenRecordset(QLatin1String(ContactListQuery));
        records->MoveFirst();
    }

    int got;
    if (action == "edit") {
        // Edit takes the version to compare with, so the write is checked against what the window
        // read.
        records->Edit(version);
        records->Collect("Job", "Cook");
        got = failureNumber([&] { records->Update(); });
        // Stored: "Cook"; removed: the row is gone and reads as empty; refused: "Pilot" stays.
        QCOMPARE(dir.value(id, "Job").toString(), QString(number == 0 ? "Cook" : elsewhere == "removed" ? "" : "Pilot"));
    } else {
        got = failureNumber([&] { records->Delete(); });
        // FName is null when this delete went through or the row was already gone.
        QCOMPARE(dir.value(id, "FName").isNull(), number == 0 || elsewhere == "removed");
    }
    QCOMPARE(got, number);
    // A refused write leaves the record set as it was; the other contact is untouched either way.
    QCOMPARE(records->RecordCount(), number == 0 && action == "delete" ? 1 : 2);
    QCOMPARE(dir.value(other, "LName").toString(), QString("Dahl"));
    // The refused edit did not write over the City changed elsewhere.
    if (elsewhere == "another column changed" && number != 0)
        QCOMPARE(dir.value(id, "City").toString(), QString("Bergen"));
}

// A value the server refuses costs only its column, as on SQLite; and the version is still
// compared when the record is written column by column.
void tst_Store::refreshReadsWhatOthersChanged_data()
{
    // What another connection does to Anna Berg (%1), Carl Dahl (%2) and Eva Öst, and whether the
    // list's entries move (a changed field alone moves none).
    QTest::addColumn<QString>("engine");
    // Statements run by another connection; %1 stands for Anna's id and %2 for Carl's.
    QTest::addColumn<QStringList>("elsewhere");
    // Whether Refresh must return any steps.
    QTest::addColumn<bool>("moves");
    for (const QString engine : Engines) {
        const auto row = [&](const char *name, const QStringList &statements, bool moves) {
            QTest::newRow(qPrintable(engine + ": " + name)) << engine << statements << moves;
        };
        row("nothing", {}, false);
        // Lower case "aal" belongs before "Berg", "Zeta" at the end, "dahl" next to "Dahl", and
        // Lea, with no last name, first.
        row("added, each in its place",
            {"INSERT INTO Contacts (FName, LName) VALUES ('Ida', 'aal')", "INSERT INTO Contacts (FName, LName) VALUES ('Jon', 'Zeta')",
             "INSERT INTO Contacts (FName, LName) VALUES ('Kim', 'dahl')", "INSERT INTO Contacts (FName) VALUES ('Lea')"},
            true);
        // Only City changes: the key stays the same, so there is no step.
        row("a field changed", {"UPDATE Contacts SET City = 'Rome' WHERE ProfileID = %1"}, false);
        row("renamed to a later place", {"UPDATE Contacts SET LName = 'Ørn', City = 'Rome' WHERE ProfileID = %1"}, true);
        // The key text changes though the place does not, so Refresh reports steps.
        row("first name changed", {"UPDATE Contacts SET FName = 'Ann' WHERE ProfileID = %1"}, true);
        row("removed", {"DELETE FROM Contacts WHERE ProfileID = %2"}, true);
        // Nothing is left to report once the added row is removed again.
        row("added and removed again",
            {"INSERT INTO Contacts (FName, LName) VALUES ('Max', 'Berg')", "DELETE FROM Contacts WHERE FName = 'Max'"}, false);
        row("everything at once",
            {"DELETE FROM Contacts WHERE ProfileID = %2", "UPDATE Contacts SET LName = 'Aal' WHERE ProfileID = %1",
             "INSERT INTO Contacts (FName, LName) VALUES ('Ida', 'Dahl')", "UPDATE Contacts SET City = 'Rome' WHERE ProfileID = %1"},
            true);
        // Three rows bound for one place, which is not the order of their keys; a row leaving
        // before that place and one after it.
        row("several to one place",
            {"INSERT INTO Contacts (FName, LName) VALUES ('Ola', 'Crane')", "UPDATE Contacts SET LName = 'Cruz' WHERE ProfileID = %1",
             "INSERT INTO Contacts (FName, LName) VALUES ('Pia', 'Cruz')",
             "DELETE FROM Contacts WHERE LName = 'Öst'"},
            true);
    }
}

// The record set learns what another connection changed, and only that: its steps turn the entries
// it had into the entries it has, which are those of a record set read afresh, in the same order;
// the fields show what is stored; a second refresh finds nothing.
void tst_Store::refreshReadsWhatOthersChanged()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, elsewhere);
    QFETCH(bool, moves);
    ContactBackend dir(engine);
    const qlonglong anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    dir.insert({{"FName", "Eva"}, {"LName", "Öst"}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // The keys before the change, which the steps below must turn into the keys after it.
    QStringList entries = walkKeys(*records);
    // Anna read whole before the change: what was read then must not stay.
    QVERIFY(records->MoveToId(anna));
    // Reading City reads Anna whole before the outside change.
    QCOMPARE(records->Fields("City").toString(), QString("Oslo"));

    for (const QString &statement : elsewhere)
        dir.exec(QString(statement).arg(anna).arg(carl));
    const std::optional<QVector<RowChange>> steps = records->Refresh();
    QVERIFY(steps);
    // Steps apply in order, each to the list as the previous ones left it: a removal names the
    // entry at its row, an insertion names the place it goes to.
    for (const RowChange &step : *steps) {
        if (step.kind == RowChange::Removed) {
            // The removed entry's key must be the one at that row right now.
            QCOMPARE(entries.value(step.row), step.key);
            entries.removeAt(step.row);
        } else {
            // An insertion may go anywhere from the front to just past the end.
            QVERIFY(step.row >= 0 && step.row <= entries.size());
            entries.insert(step.row, step.key);
        }
        // Each step's key begins with its id.
        QCOMPARE(step.key.section(" - ", 0, 0).toLongLong(), step.id);
    }
    // Steps exactly when the data row says the entries move.
    QCOMPARE(!steps->isEmpty(), moves);
    const QStringList now = walkKeys(*records);
    // Applying the steps reproduces the record set's own walk.
    QCOMPARE(entries, now);
    // And that walk matches a record set opened afresh.
    QCOMPARE(now, walkKeys(*db.OpenRecordset(QLatin1String(ContactListQuery))));
    if (records->MoveToId(anna))
        QCOMPARE(records->Fields("City"), dir.value(anna, "City"));
    const std::optional<QVector<RowChange>> again = records->Refresh();
    QVERIFY(again);
    // A second Refresh with nothing changed since returns no steps.
    QVERIFY(again->isEmpty());
}

void tst_Store::refusedValueOnTheServer()
{
    ContactBackend dir("server");
    // The server's table refuses any Height containing "cm", as in the SQLite test.
    dir.exec("ALTER TABLE Contacts ADD CHECK (Height NOT LIKE '%cm%')");
    const qlonglong id = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"Height", "170"}, {"City", "Oslo"}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    records->MoveFirst();
    // Anna's version before this edit, used at the end.
    const QVariant version = records->Version();
    records->Edit();
    records->Collect("FName", "Bert");
    records->Collect("Height", "180 cm");
    records->Collect("City", "Bergen");
    // No failure is thrown for the refused Height.
    records->Update();
    QCOMPARE(dir.value(id, "FName").toString(), QString("Bert"));
    // Height keeps "170", while FName and City were stored.
    QCOMPARE(dir.value(id, "Height").toString(), QString("170"));
    QCOMPARE(dir.value(id, "City").toString(), QString("Bergen"));
    // The record set shows the stored Height, not the collected one.
    QCOMPARE(records->Fields("Height").toString(), QString("170"));

    // A new record on the server: its refused Height stays null and the rest is stored.
    records->AddNew();
    records->Collect("LName", "New");
    records->Collect("Height", "2 cm");
    records->Update();
    QCOMPARE(dir.value(records->addedId().toLongLong(), "LName").toString(), QString("New"));
    QVERIFY(dir.value(records->addedId().toLongLong(), "Height").isNull());

    // Saved from the version read before the edit above: nothing of it is written.
    records->MoveFirst();
    // Anna found by id, since the add may have changed what is first.
    while (records->Fields("ProfileID").toLongLong() != id)
        records->MoveNext();
    // The version from before the first edit, which the stored edit has since changed.
    records->Edit(version);
    records->Collect("City", "Paris");
    records->Collect("Height", "3 cm");
    // Refused as changed elsewhere, although the write includes a column the server would refuse.
    QCOMPARE(failureNumber([&] { records->Update(); }), FailureNumber::ChangedElsewhere);
    // City keeps the first edit's "Bergen"; "Paris" is not written.
    QCOMPARE(dir.value(id, "City").toString(), QString("Bergen"));
}

void tst_Store::serverListReadGivesWhatTheDriverGives_data()
{
    // The plain query reads its columns at the open straight from the server's connection; the same
    // rows through a condition are read by Qt's driver. A column of another type than text or a
    // whole number (`added`, holding `extra` in the contacts in turn) is read by the driver in both.
    QTest::addColumn<QString>("sql");
    // The same rows through a condition.
    QTest::addColumn<QString>("fullSql");
    // "name type" of a column to add; empty: none.
    QTest::addColumn<QString>("added");
    // The added column's value for each contact in turn; an invalid QVariant stores NULL.
    QTest::addColumn<QVariantList>("extra");
    const QString all = "SELECT * FROM Contacts WHERE ProfileID > 0";
    QTest::newRow("the list's query") << QString(ContactListQuery) << all + " ORDER BY LName ASC" << QString() << QVariantList();
    QTest::newRow("no order") << "SELECT * FROM Contacts" << all + " ORDER BY ProfileID" << QString() << QVariantList();
    QTest::newRow("by the key, descending")
        << "SELECT * FROM Contacts ORDER BY ProfileID DESC" << all + " ORDER BY ProfileID DESC" << QString() << QVariantList();
    QTest::newRow("by another text column, descending")
        << "select * from contacts order by city desc" << all + " order by city desc" << QString() << QVariantList();
    QTest::newRow("by a whole number")
        << "SELECT * FROM Contacts ORDER BY Rank" << all + " ORDER BY Rank" << "Rank integer"
        << QVariantList{3, -1, QVariant(), 2147483647, 0};
    // Fractions, a large value, NULL and zero, ordered descending.
    QTest::newRow("by a fraction, descending")
        << "SELECT * FROM Contacts ORDER BY Score DESC" << all + " ORDER BY Score DESC" << "Score double precision"
        << QVariantList{2.5, -1.25, 1e10, QVariant(), 0.0};
}

// Values of every kind a name can hold come out as the driver gives them, with the row's version.
void tst_Store::serverListReadGivesWhatTheDriverGives()
{
    QFETCH(QString, sql);
    QFETCH(QString, fullSql);
    QFETCH(QString, added);
    QFETCH(QVariantList, extra);
    ContactBackend dir("server");
    // The column is added before the rows go in.
    if (!added.isEmpty())
        dir.exec("ALTER TABLE Contacts ADD COLUMN " + added);
    // Empty texts, CR LF inside a name, accents, and a row without FName or City.
    const QList<QMap<QString, QVariant>> contacts{
        {{"FName", "Anna"}, {"LName", "berg"}, {"City", "Oslo"}, {"Notes", "line 1\r\nline 2"}},
        {{"FName", "\u00C5sa"}, {"LName", "\u00C5kesson\r\n"}, {"City", ""}},
        {{"LName", "Zander"}, {"Weight", "70"}},
        {{"FName", "Carl"}, {"City", "\u00AB\u00C9t\u00E9\u00BB"}},
        {{"FName", ""}, {"LName", "Berg"}, {"City", "\u00D8rsta"}},
    };
    for (int i = 0; i < contacts.size(); ++i) {
        QMap<QString, QVariant> values = contacts[i];
        if (!added.isEmpty())
            values.insert(added.section(' ', 0, 0), extra[i]);
        dir.insert(values);
    }
    Database db;
    dir.open(db);
    // Opened once; the version loop and the walk below both run over it.
    auto records = db.OpenRecordset(sql);
    // Each row's version is the server's, as a number: taken before a walk reads the rows again.
    QMap<qlonglong, QString> versions;
    for (records->MoveFirst(); !records->Eof(); records->MoveNext()) {
        // Each version is a 64-bit integer.
        QCOMPARE(records->Version().typeId(), int(QMetaType::LongLong));
        // Keyed by id, so the QMap lists the versions in id order.
        versions.insert(records->Fields("ProfileID").toLongLong(), records->Version().toString());
    }
    QStringList listed;
    for (auto version = versions.cbegin(); version != versions.cend(); ++version)
        listed << QString::number(version.key()) + ':' + *version;
    // Matches the server's xmin of each row, aggregated in the same id order as "id:xmin" pairs
    // joined by commas.
    QCOMPARE(listed.join(','),
             dir.scalar("SELECT string_agg(profileid || ':' || xmin, ',' ORDER BY profileid) FROM contacts").toString());

    const QStringList walk = walkRows(*records);
    // The walk through the store's own read equals the driver's walk of the same rows.
    QCOMPARE(walk, walkRows(*db.OpenRecordset(fullSql)));
    QCOMPARE(walk.size(), contacts.size());
    // The key column comes first and as a 64-bit integer.
    QVERIFY2(walk.first().startsWith("ProfileID=qlonglong:"), qPrintable(walk.first()));
}

void tst_Store::serverListReadFailures_data()
{
    // "refused" or "locked".
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");   // what the failure's description holds
    // A number: the SQLSTATE is one.
    QTest::newRow("contacts refused to the desk's role") << "refused" << 42501 << "permission denied for table contacts";
    // A SQLSTATE that is not a number gives ServerError, with the state at the head of the
    // description.
    QTest::newRow("contacts locked past the desk's wait")
        << "locked" << int(FailureNumber::ServerError) << "55P03: ERROR:  canceling statement due to lock timeout";
}

// The rows read at the open fail as every other statement on the server does: with the SQLSTATE.
void tst_Store::serverListReadFailures()
{
    QFETCH(QString, obstacle);
    QFETCH(int, number);
    QFETCH(QString, description);
    ContactBackend dir("server");
    // The one row, with id 1, that the final walk expects.
    dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    // A role that may follow the record of changes but not read the contacts.
    struct Role
    {
        // The destructor drops the role when the test leaves this scope, also when a failed
        // QCOMPARE returns early.
        ContactBackend &dir;
        // The process id keeps the name apart from that of another test process running at the
        // same time.
        QString name = "amoravia_reader_" + QString::number(QCoreApplication::applicationPid());
        ~Role()
        {
            // DROP OWNED BY removes the role's grants first, without which DROP ROLE fails.
            dir.exec("DROP OWNED BY " + name);
            dir.exec("DROP ROLE " + name);
        }
    } role{dir};
    dir.exec("CREATE ROLE " + role.name + " LOGIN");
    // The role may read contactchanges but not contacts.
    dir.exec("GRANT SELECT ON contactchanges TO " + role.name);
    const QString holder = "lock holder";
    {
        // The Database lives only in this block.
        Database db;
        if (obstacle == "refused") {
            // Connects as the limited role, so reading contacts is refused.
            db.OpenServer(dir.serverConnection() + " user=" + role.name);
        } else {
            // The wait for a lock ends with an error after 200 milliseconds instead of lasting.
            db.OpenServer(dir.serverConnection() + " options='-c lock_timeout=200'");
            // A second connection, which holds the lock.
            QSqlDatabase other = QSqlDatabase::addDatabase("QPSQL", holder);
            other.setConnectOptions(dir.serverConnection());
            QVERIFY2(other.open(), qPrintable(other.lastError().text()));
            QSqlQuery lock(other);
            QVERIFY(lock.exec("BEGIN"));
            // ACCESS EXCLUSIVE blocks even reads of contacts until the transaction ends.
            QVERIFY2(lock.exec("LOCK TABLE contacts IN ACCESS EXCLUSIVE MODE"), qPrintable(lock.lastError().text()));
        }
        Failure failure;
        try {
            // Opening the list must fail and be caught, not leave the test.
            db.OpenRecordset(QLatin1String(ContactListQuery));
        } catch (const Failure &caught) {
            failure = caught;
        }
        // The numeric SQLSTATE, or ServerError for "55P03".
        QCOMPARE(failure.number, number);
        QVERIFY2(failure.description.contains(description), qPrintable(failure.description));
        // The connection is whole: once nothing stands in the way, the list is read.
        QSqlDatabase::database(holder, false).close();
        // Closing the holder's connection (a no-op when no holder was made) ends its transaction
        // and lock; in the refused case the grant removes the obstacle instead.
        if (obstacle == "refused")
            dir.exec("GRANT SELECT ON contacts TO " + role.name);
        // The same Database, after the failure, reads the list normally.
        QCOMPARE(walkKeys(*db.OpenRecordset(QLatin1String(ContactListQuery))), QStringList{"1 - Anna Berg"});
    }
    // Removed after the block, once no QSqlDatabase copy of the holder is left.
    QSqlDatabase::removeDatabase(holder);
}

// A change committed while the desk reads the list is announced to it, though its notice comes in
// with the rows, which are read past Qt's driver.
void tst_Store::changeAnnouncedDuringTheListReadIsHeard()
{
    ContactBackend dir("server");
    dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    Database db;
    dir.open(db);
    int heard = 0;
    // Counts every notice of a change the desk receives.
    db.onContactsChanged([&heard] { ++heard; });

    // Another connection holds the contacts until the desk's read waits for them, then changes one
    // and lets go: the server announces the change to the desk when the read ends.
    QString otherError;
    // Set by the other thread only after the main thread has started waiting on the condition
    // variable; read here together with otherError only after join.
    bool locked = false;
    std::mutex mutex;
    std::condition_variable lockTaken;
    // The connection string is captured by value for the thread.
    std::thread other([&, connection = dir.serverConnection()] {
        {
            // A Qt SQL connection is used only in the thread that made it, so this one is added,
            // used and removed inside the thread.
            QSqlDatabase server = QSqlDatabase::addDatabase("QPSQL", "other writer");
            server.setConnectOptions(connection);
            QSqlQuery query(server);
            // Once a statement fails the rest are skipped, so otherError keeps the first failure.
            const auto run = [&](const QString &sql) {
                if (otherError.isEmpty() && !query.exec(sql))
                    otherError = sql + ": " + query.lastError().text();
            };
            if (!server.open())
                otherError = server.lastError().text();
            run("BEGIN");
            run("LOCK TABLE contacts IN ACCESS EXCLUSIVE MODE");
            {
                // locked is set under the mutex, and the wait's predicate checks it, so a notify
                // that comes before the wait is not lost.
                const std::lock_guard<std::mutex> lock(mutex);
                locked = true;
            }
            lockTaken.notify_one();
            // Ten seconds at most to wait for the desk's read to queue behind the lock.
            const QDeadlineTimer deadline(10000);
            do {
                // An ungranted lock on contacts means the desk's read is waiting; the loop polls
                // until one appears, a statement fails or the deadline passes.
                run("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = 'contacts'::regclass");
            } while (otherError.isEmpty() && query.next() && query.value(0).toInt() == 0 && !deadline.hasExpired());
            // The change is made while the desk waits; COMMIT releases the lock and lets the
            // server announce it.
            run("UPDATE contacts SET City = 'Oslo'");
            run("COMMIT");
        }
        QSqlDatabase::removeDatabase("other writer");
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The read starts only after the lock is taken, so it has to wait for it.
        lockTaken.wait(lock, [&] { return locked; });
    }
    std::unique_ptr<Recordset> records;
    // Blocks until the other thread commits; the notice arrives alongside the rows.
    const int failed = failureNumber([&] { records = db.OpenRecordset(QLatin1String(ContactListQuery)); });
    // Joined before otherError is read.
    other.join();
    QVERIFY2(otherError.isEmpty(), qPrintable(otherError));
    QCOMPARE(failed, 0);
    // QTRY_COMPARE runs the event loop until heard is 1 or its timeout passes, which lets the
    // notice be delivered.
    QTRY_COMPARE(heard, 1);
}

void tst_Store::updateStoresMoreWithTheRow_data()
{
    engineRows();
}

// What an edit stores beside the row is stored in one transaction with it: a failure of either
// leaves both as they were.
void tst_Store::updateStoresMoreWithTheRow()
{
    QFETCH(QString, engine);
    ContactBackend dir(engine);
    const qlonglong anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}, {"City", "Oslo"}});
    const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Berg"}, {"City", "Oslo"}});
    Database db;
    dir.open(db);
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // Written through the same connection as the edit, in its transaction.
    const auto moveCarl = [&] {
        // A second record set on the same Database, so its write uses the edit's connection and
        // transaction.
        auto carlOnly = db.OpenRecordset(QStringLiteral("SELECT * FROM Contacts WHERE ProfileID = %1").arg(carl));
        carlOnly->Edit();
        carlOnly->Collect("City", "Rome");
        carlOnly->Update();
    };

    QVERIFY(records->MoveToId(anna));
    records->Edit();
    records->Collect("City", "Bergen");
    const Failure failed = failureOf([&] {
        // Update runs the given function with the row's write, in one transaction: a throw from it
        // undoes both.
        records->Update([&] {
            moveCarl();
            // Fails after Carl was moved, so both writes must be undone.
            throw Failure{FailureNumber::ServerError, QStringLiteral("the picture could not be stored")};
        });
    });
    // The function's own Failure reaches the caller unchanged.
    QCOMPARE(failed.description, QString("the picture could not be stored"));
    // Neither Anna's nor Carl's City was stored.
    QCOMPARE(dir.value(anna, "City").toString(), QString("Oslo"));
    QCOMPARE(dir.value(carl, "City").toString(), QString("Oslo"));
    QVERIFY(records->MoveToId(anna));
    // The record set shows the value as stored, not the collected "Bergen".
    QCOMPARE(records->Fields("City").toString(), QString("Oslo"));

    records->Edit();
    records->Collect("City", "Bergen");
    // The same two writes without a failure are stored together.
    records->Update(moveCarl);
    QCOMPARE(dir.value(anna, "City").toString(), QString("Bergen"));
    QCOMPARE(dir.value(carl, "City").toString(), QString("Rome"));
    // The record set shows the written value after the committed edit.
    QCOMPARE(records->Fields("City").toString(), QString("Bergen"));
}

void tst_Store::picturesKeptForEveryDesk_data()
{
    // Where the pictures' hashes come from: none on SQLite, which keeps no pictures; on the server
    // the column it keeps them in, or the bytes themselves on tables made before that column.
    QTest::addColumn<QString>("engine");
    // Whether the server's picture table keeps its sha256 column.
    QTest::addColumn<bool>("hashColumn");
    QTest::newRow("sqlite") << "sqlite" << false;
    QTest::newRow("server") << "server" << true;
    QTest::newRow("server without the hash column") << "server" << false;
}

void tst_Store::picturesKeptForEveryDesk()
{
    QFETCH(QString, engine);
    QFETCH(bool, hashColumn);
    ContactBackend dir(engine);
    // Tables made before that column are imitated by dropping it.
    if (dir.isServer() && !hashColumn)
        dir.exec("ALTER TABLE contactpictures DROP COLUMN sha256");
    const qlonglong id = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    // Two Database objects on the same backend: one stores a picture, the other reads it.
    Database desk, otherDesk;
    dir.open(desk);
    dir.open(otherDesk);
    // The length 5 keeps the zero byte and what follows it.
    const QByteArray bytes("BM\0\1\xff", 5);
    desk.storePicture(id, "anna.bmp", bytes);
    const std::optional<StoredPicture> seen = otherDesk.pictureFor(id);
    // Only the server shares pictures between desks; on SQLite the other desk finds neither the
    // picture nor its fingerprint.
    QCOMPARE(desk.sharesPictures(), dir.isServer());
    QCOMPARE(seen.has_value(), dir.isServer());
    QCOMPARE(otherDesk.pictureFingerprint(id).has_value(), dir.isServer());
    if (seen) {
        QCOMPARE(seen->name, QString("anna.bmp"));
        QCOMPARE(seen->bytes, bytes);
        const std::optional<PictureFingerprint> print = otherDesk.pictureFingerprint(id);
        QCOMPARE(print->name, QString("anna.bmp"));
        QCOMPARE(print->size, qint64(bytes.size()));
        // The hash equals SHA-256 of the stored bytes, whether it comes from the column or from
        // the bytes themselves.
        QCOMPARE(print->sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        // A contact has one picture: the latest, with the hash of its own bytes. Another contact may
        // keep a picture under the same name.
        desk.storePicture(id, "!anna.bmp", "GIF");
        // A new picture replaces the old one under its new name.
        QCOMPARE(otherDesk.pictureFor(id)->name, QString("!anna.bmp"));
        // The fingerprint follows the latest bytes, "GIF" here.
        QCOMPARE(otherDesk.pictureFingerprint(id)->sha256, QCryptographicHash::hash("GIF", QCryptographicHash::Sha256));
        const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Berg"}});
        // Carl's picture uses Anna's picture's name and is kept apart from hers.
        desk.storePicture(carl, "!anna.bmp", bytes);
        QCOMPARE(otherDesk.pictureFingerprint(carl)->size, qint64(bytes.size()));
        // Anna's picture is still the three bytes of "GIF".
        QCOMPARE(otherDesk.pictureFingerprint(id)->size, qint64(3));
    }
    // A contact with no picture gives neither a picture nor a fingerprint.
    QVERIFY(!otherDesk.pictureFor(id + 1000));
    QVERIFY(!otherDesk.pictureFingerprint(id + 1000));
}

void tst_Store::serverConnectionString_data()
{
    // The connection setting passed in.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("sslmode");   // the sslmode the connection is opened with; empty: none named
    // NAME=value of the environment, beside PGSERVICEFILE naming the services written below.
    QTest::addColumn<QString>("environment");
    // A socket directory, no host, localhost and the loopback address all stay local: no sslmode
    // is added.
    QTest::newRow("socket directory") << "host=/run/postgresql dbname=contacts" << "" << "";
    QTest::newRow("no host: the local socket") << "dbname=contacts" << "" << "";
    QTest::newRow("localhost") << "host=localhost dbname=contacts" << "" << "";
    QTest::newRow("loopback address") << "hostaddr=127.0.0.1" << "" << "";
    // A remote host, by name, by address, in a host list or in a URI, gets verify-full.
    QTest::newRow("another host") << "host=db.example.org dbname=contacts" << "verify-full" << "";
    QTest::newRow("another host by address") << "hostaddr=10.0.0.5" << "verify-full" << "";
    QTest::newRow("one remote host of two") << "host=/tmp,db.example.org" << "verify-full" << "";
    QTest::newRow("URI") << "postgresql://db.example.org/contacts" << "verify-full" << "";
    // An sslmode given in the setting is kept, including a weaker one.
    QTest::newRow("sslmode named: kept") << "host=db.example.org sslmode=require" << "require" << "";
    QTest::newRow("sslmode named in a URI: kept") << "postgresql://db.example.org/contacts?sslmode=disable" << "disable" << "";
    // Services are looked up in the file written below, so their hosts decide like a host in the
    // string.
    QTest::newRow("a service on another host") << "service=remote" << "verify-full" << "";
    QTest::newRow("a service on a host list") << "service=listed dbname=contacts" << "verify-full" << "";
    QTest::newRow("a service on the local socket") << "service=local" << "" << "";
    // The service names its own sslmode, so none is added to the string.
    QTest::newRow("a service naming its sslmode: its own") << "service=remote-tls" << "" << "";
    // host=/tmp in the string wins over the service's remote host, so the connection is local.
    QTest::newRow("the string's host before the service's") << "service=remote host=/tmp" << "" << "";
    // Environment variables count as well: PGSERVICE names a service, PGHOST a host list.
    QTest::newRow("a service from the environment") << "dbname=contacts" << "verify-full" << "PGSERVICE=remote";
    QTest::newRow("a host list from the environment") << "dbname=contacts" << "verify-full" << "PGHOST=/tmp,db.example.org";
}

void tst_Store::serverConnectionString()
{
    QFETCH(QString, setting);
    QFETCH(QString, sslmode);
    QFETCH(QString, environment);
    QTemporaryDir dir;
    const QString services = dir.filePath("pg_service.conf");
    QFile file(services);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Four services: local, remote, listed (with blanks around "=") and remote-tls.
    file.write("# services of a site\n[local]\nhost=/run/postgresql\n\n[remote]\nhost=db.example.org\ndbname=contacts\n"
               "[listed]\nhost = /tmp,db.example.org\n[remote-tls]\nhost=db.example.org\nsslmode=require\n");
    file.close();
    // The libpq variables this test sets or clears.
    const QStringList names{"PGSERVICEFILE", "PGSYSCONFDIR", "PGSERVICE", "PGHOST"};
    QHash<QString, QByteArray> before;
    for (const QString &name : names)
        before.insert(name, qgetenv(qPrintable(name)));
    // Puts back every variable as it was, also when a check fails and returns early.
    const auto restore = qScopeGuard([&] {
        for (const QString &name : names) {
            // qgetenv gives a null QByteArray for an unset variable, which tells unset from set to
            // empty.
            if (before[name].isNull())
                qunsetenv(qPrintable(name));
            else
                qputenv(qPrintable(name), before[name]);
        }
    });
    // libpq reads services only from the written file.
    qputenv("PGSERVICEFILE", services.toLocal8Bit());
    qputenv("PGSYSCONFDIR", dir.filePath("none").toLocal8Bit());   // no system file either
    qunsetenv("PGSERVICE");
    qunsetenv("PGHOST");
    // Split at the first "=": the name before it and the rest as the value.
    if (!environment.isEmpty())
        qputenv(qPrintable(environment.section('=', 0, 0)), environment.section('=', 1).toLocal8Bit());
    const QString effective = ServerEngine::effectiveConnection(setting);
    // Exactly one sslmode when one is expected, none otherwise.
    QCOMPARE(effective.count("sslmode="), sslmode.isEmpty() ? 0 : 1);
    // The sslmode is present quoted with the expected value.
    if (!sslmode.isEmpty())
        QVERIFY2(effective.contains("sslmode='" + sslmode + "'"), qPrintable(effective));
    // What the setting says reaches libpq intact, quoting and all.
    if (!setting.startsWith("postgresql:"))
        QVERIFY(ServerEngine::effectiveConnection(setting + R"( password='it\'s a \\ secret')").contains(R"(password='it\'s a \\ secret')"));
}

void tst_Store::unreachableServerFailsWithItsMessage()
{
    Database db;
    Failure failure;
    try {
        // A socket directory that does not exist.
        db.OpenServer("host=/nonexistent-socket-dir dbname=contacts");
    } catch (const Failure &caught) {
        failure = caught;
    }
    // ServerUnreachable, with the server's message after a fixed opening.
    QCOMPARE(failure.number, FailureNumber::ServerUnreachable);
    QVERIFY2(failure.description.startsWith("The contact server cannot be reached: "), qPrintable(failure.description));
    QVERIFY2(failure.description.contains("/nonexistent-socket-dir"), qPrintable(failure.description));
    // A failed open leaves the Database closed.
    QVERIFY(!db.isOpen());
    // A keyword without a value cannot be read as a connection string and fails the same way.
    QCOMPARE(failureNumber([] { ServerEngine::effectiveConnection("host"); }), FailureNumber::ServerUnreachable);

    // A server database without the contact table: the server's SQLSTATE, which is not a number.
    TestServerDatabase empty(TestServerDatabase::Schema::None);
    // The database without tables has to be made first.
    QVERIFY2(empty.error().isEmpty(), qPrintable(empty.error()));
    db.OpenServer(empty.connectionString());
    try {
        db.OpenRecordset(QLatin1String(ContactListQuery));
        // Reached only if the record set opened, which fails the test.
        QFAIL("the record set opened without a table");
    } catch (const Failure &caught) {
        QCOMPARE(caught.number, FailureNumber::ServerError);
        // The server's SQLSTATE heads the description.
        QVERIFY2(caught.description.startsWith("42P01: "), qPrintable(caught.description));
    }
}

void tst_Store::connectionLostAndMadeAgain_data()
{
    // The existing comment covers true; false: the loss is found by the next statement.
    QTest::addColumn<bool>("eventsRun");   // the desk's events run while it is away
    QTest::newRow("found by the next statement") << false;
    QTest::newRow("found by the socket of notices") << true;
}

// The desk's server process ends (as at a restart of the server) after the desk stored a contact
// of its own, and another desk adds one while it is away. The connection is made again, by the next
// statement or by itself, and the record set learns the other desk's contact, and only that.
void tst_Store::connectionLostAndMadeAgain()
{
    QFETCH(bool, eventsRun);
    ContactBackend dir("server");
    dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    Database db;
    dir.open(db);
    int heard = 0;
    db.onContactsChanged([&heard] { ++heard; });
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // The desk's own contact, stored before the loss; Refresh must not report it back.
    records->AddNew();
    records->Collect("FName", "Bo");
    records->Collect("LName", "Ek");
    records->Update();
    const QList<qint64> before = dir.server().serverProcesses();
    // One server process serves the desk.
    QCOMPARE(before.size(), 1);

    // An empty text means every connection was ended.
    QCOMPARE(dir.server().endConnections(), QString());
    // Inserted by another connection while the desk is disconnected.
    const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    if (eventsRun) {
        // With events running, the desk reconnects by itself and is told of a change.
        QTRY_COMPARE(dir.server().serverProcesses().size(), 1);
        QTRY_COMPARE(heard, 1);
    }
    const std::optional<QVector<RowChange>> steps = records->Refresh();
    QVERIFY(steps);
    // Only Carl's insertion is reported, not the desk's own Bo.
    QCOMPARE(steps->size(), 1);
    QCOMPARE(steps->first().kind, RowChange::Inserted);
    QCOMPARE(steps->first().id, carl);
    // After the step the list equals a fresh read.
    QCOMPARE(walkKeys(*records), walkKeys(*db.OpenRecordset(QLatin1String(ContactListQuery))));
    const QList<qint64> after = dir.server().serverProcesses();
    QCOMPARE(after.size(), 1);
    // A different server process: the connection was made again.
    QVERIFY(after != before);
    // The new connection writes as this desk still: its save is not reported back to it.
    QVERIFY(records->MoveToId(carl));
    // An edit through the new connection.
    records->Edit();
    records->Collect("City", "Rome");
    records->Update();
    // The desk's own save is not reported back to it as a change made elsewhere.
    QCOMPARE(records->Refresh()->size(), 0);
    QCOMPARE(dir.value(carl, "City").toString(), QString("Rome"));
    // Told once it was back (the notices sent meanwhile were lost).
    QTRY_VERIFY(heard >= 1);
}

void tst_Store::scanGivesEveryRowOnce_data()
{
    // The keys a table holds: a scan may read it in parts, split by the keys' range.
    QTest::addColumn<QString>("engine");
    // The statement that fills the table; empty: the table stays empty.
    QTest::addColumn<QString>("insert");
    // A recursive CTE counting 1 to %1 and inserting "n1", "n2" and so on.
    const QString series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO Contacts (FName) SELECT 'n' || i FROM n";
    for (const char *engine : Engines) {
        const QByteArray name(engine);
        // The tag joins the engine's name with the case.
        QTest::newRow(name + ", no rows") << QString(engine) << QString();
        QTest::newRow(name + ", one row") << QString(engine) << series.arg(1);
        QTest::newRow(name + ", two rows") << QString(engine) << series.arg(2);
        QTest::newRow(name + ", 5,001 rows") << QString(engine) << series.arg(5001);
    }
    // Keys SQLite takes as given: the range's halves must neither overflow nor lose an end.
    QTest::newRow("sqlite, keys at both ends of 64 bits")
        << QString("sqlite")
        << "INSERT INTO Contacts (ProfileID, FName) VALUES (-9223372036854775808, 'least'), (-1, 'a'), (0, 'b'), "
           "(9223372036854775806, 'c'), (9223372036854775807, 'most')";
    // Neighbouring keys 41 and 42: a range one apart must still split so that each key is given
    // once.
    QTest::newRow("sqlite, two keys side by side")
        << QString("sqlite") << "INSERT INTO Contacts (ProfileID, FName) VALUES (41, 'a'), (42, 'b')";
}

void tst_Store::scanGivesEveryRowOnce()
{
    QFETCH(QString, engine);
    QFETCH(QString, insert);
    ContactBackend backend(engine);
    if (!insert.isEmpty())
        backend.exec(insert);
    Database db;
    backend.open(db);
    // What the table holds, read the plain way.
    QMap<qint64, QString> stored;
    {
        // The plain reading, for comparison with the scan.
        const std::unique_ptr<Recordset> records = db.OpenRecordset("SELECT * FROM Contacts");
        // MoveFirst only when rows exist; void() gives the other branch the same type.
        for (records->RecordCount() > 0 ? records->MoveFirst() : void(); !records->Eof(); records->MoveNext())
            stored.insert(records->Fields("ProfileID").toLongLong(), records->Fields("FName").toString());
    }

    std::mutex guard;
    QMap<qint64, QString> scanned;
    QList<qint64> repeated;
    std::map<int, std::thread::id> threadOf;
    bool partOnAnotherThread = false;
    // Scans ProfileID with the FName column; cells holds one value per named column, so cells[0]
    // is FName. The callback may run on several threads, hence the lock.
    db.scanTable("Contacts", "ProfileID", {"FName"}, 2, [&](int part, qint64 key, const QByteArrayView *cells) {
        const std::lock_guard<std::mutex> lock(guard);
        // A key given twice is kept for the check below.
        if (scanned.contains(key))
            repeated << key;
        scanned.insert(key, QString::fromUtf8(cells[0]));
        // Records the thread that first gave each part.
        const auto [at, first] = threadOf.try_emplace(part, std::this_thread::get_id());
        // The same part given later on another thread is marked.
        partOnAnotherThread |= !first && at->second != std::this_thread::get_id();
    });
    // No key was given twice.
    QCOMPARE(repeated, QList<qint64>());
    // The scan gives every key and FName the plain read gives, and nothing more.
    QCOMPARE(scanned, stored);
    // Each part stays on one thread.
    QVERIFY(!partOnAnotherThread);
    // Part 0 runs on the thread that called scanTable.
    if (threadOf.count(0))
        QVERIFY(threadOf[0] == std::this_thread::get_id());
    // With 2 passed to scanTable, only parts 0 and 1 may appear.
    for (const auto &[part, thread] : threadOf)
        QVERIFY2(part == 0 || part == 1, qPrintable(QString::number(part)));
}

QTEST_GUILESS_MAIN(tst_Store)
#include "tst_store.moc"
