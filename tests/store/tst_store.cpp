#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "ProgramDir.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"

namespace {

QStringList walkKeys(Recordset &records)
{
    QStringList keys;
    if (records.RecordCount() == 0)
        return keys;
    for (records.MoveFirst(); !records.Eof(); records.MoveNext())
        keys << ContactKey(records);
    return keys;
}

int failureNumber(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Failure &failure) {
        return failure.number;
    }
    return 0;
}

} // namespace

class tst_Store : public QObject
{
    Q_OBJECT

private slots:
    void walkFollowsAddEditDelete();
    void contactKey_data();
    void contactKey();
    void fieldNamesIgnoreCase();
    void missingColumnFailsOnlyThatWrite();
    void valuesAreBoundNotSpliced();
    void listOrderIsByLastName();
    void emptySetHasNoCurrentRecord();
    void openFailures_data();
    void openFailures();
    void lockedDatabaseFailsQuickly();
    void editOfRowRemovedElsewhereFails();
};

void tst_Store::walkFollowsAddEditDelete()
{
    ProgramDir dir;
    const qlonglong anna = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    const qlonglong carl = dir.insert({{"FName", "Carl"}, {"LName", "Dahl"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    QCOMPARE(records->RecordCount(), 2);

    records->AddNew();
    records->Collect("FName", "Eva");
    records->Collect("LName", "Aal");
    records->Update();
    // Appended at the end with the id SQLite gave it, though "Aal" sorts first.
    const QStringList afterAdd = walkKeys(*records);
    QCOMPARE(afterAdd.size(), 3);
    QCOMPARE(afterAdd.first(), QString("%1 - Anna Berg").arg(anna));
    QVERIFY(afterAdd.last().endsWith(" - Eva Aal"));
    const qlonglong eva = afterAdd.last().section(' ', 0, 0).toLongLong();
    QVERIFY(eva > carl);
    QCOMPARE(dir.value(eva, "LName").toString(), QString("Aal"));

    records->MoveFirst();
    records->Edit();
    records->Collect("LName", "Borg");
    records->Update();
    QCOMPARE(walkKeys(*records).first(), QString("%1 - Anna Borg").arg(anna));
    QCOMPARE(dir.value(anna, "LName").toString(), QString("Borg"));

    records->MoveFirst();
    records->MoveNext();
    records->Delete();
    QCOMPARE(walkKeys(*records), QStringList({QString("%1 - Anna Borg").arg(anna), QString("%1 - Eva Aal").arg(eva)}));
    QCOMPARE(dir.rowCount(), 2);
    QVERIFY(dir.value(carl, "FName").isNull());
}

void tst_Store::contactKey_data()
{
    QTest::addColumn<QVariant>("first");
    QTest::addColumn<QVariant>("last");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("both") << QVariant("Anna") << QVariant("Berg") << " - Anna Berg";
    QTest::newRow("first null") << QVariant() << QVariant("Berg") << " -  Berg";
    QTest::newRow("last null") << QVariant("Anna") << QVariant() << " - Anna ";
    QTest::newRow("both null") << QVariant() << QVariant() << " -  ";
    QTest::newRow("blanks kept") << QVariant(" ") << QVariant("B ") << " -   B ";
}

void tst_Store::contactKey()
{
    QFETCH(QVariant, first);
    QFETCH(QVariant, last);
    QFETCH(QString, suffix);
    ProgramDir dir;
    dir.insert({{"FName", 0}});   // a first row, so the id under test is not 1
    QMap<QString, QVariant> values{{"Phone1", "x"}};
    if (!first.isNull())
        values.insert("FName", first);
    if (!last.isNull())
        values.insert("LName", last);
    const qlonglong id = dir.insert(values);
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset("SELECT * FROM Contacts WHERE Phone1 = 'x'");
    records->MoveFirst();
    QVERIFY(records->Fields("FName").isNull() == first.isNull());
    QCOMPARE(ContactKey(*records), QString::number(id) + suffix);
}

void tst_Store::fieldNamesIgnoreCase()
{
    ProgramDir dir;
    dir.insert({{"LName", "Berg"}, {"col", "red"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    records->MoveFirst();
    QCOMPARE(records->Fields("lname").toString(), QString("Berg"));
    QCOMPARE(records->Fields("COL").toString(), QString("red"));
    records->Edit();
    records->Collect("fname", "Anna");
    records->Update();
    QCOMPARE(records->Fields("FName").toString(), QString("Anna"));
    QCOMPARE(failureNumber([&] { records->Fields("NoSuchField"); }), FailureNumber::FieldNotFound);
}

void tst_Store::missingColumnFailsOnlyThatWrite()
{
    ProgramDir dir(false);
    dir.createDatabase("CREATE TABLE Contacts (ProfileID INTEGER PRIMARY KEY AUTOINCREMENT, FName TEXT, LName TEXT)");
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    records->AddNew();
    records->Collect("FName", "Anna");
    QCOMPARE(failureNumber([&] { records->Collect("col", "red"); }), FailureNumber::FieldNotFound);
    records->Collect("LName", "Berg");
    records->Update();
    QCOMPARE(walkKeys(*records), QStringList("1 - Anna Berg"));
    QCOMPARE(dir.value(1, "LName").toString(), QString("Berg"));
}

void tst_Store::valuesAreBoundNotSpliced()
{
    ProgramDir dir;
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    const QString hostile = "O'Brien\"); DROP TABLE Contacts; --";
    records->AddNew();
    records->Collect("LName", hostile);
    records->Collect("Notes", "line 1\r\nline 2 \xE9");
    records->Update();
    QCOMPARE(dir.value(1, "LName").toString(), hostile);
    QCOMPARE(records->Fields("Notes").toString(), QString("line 1\r\nline 2 \xE9"));
    QCOMPARE(dir.rowCount(), 1);
}

void tst_Store::listOrderIsByLastName()
{
    ProgramDir dir;
    const qlonglong c = dir.insert({{"FName", "C"}, {"LName", "Zander"}});
    const qlonglong a = dir.insert({{"FName", "A"}, {"LName", "Adler"}});
    const qlonglong n = dir.insert({{"FName", "N"}});
    const qlonglong m = dir.insert({{"FName", "M"}, {"LName", "meyer"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // SQLite sorts a null name first and compares bytes, so "Zander" comes before "meyer".
    QCOMPARE(walkKeys(*records), QStringList({QString("%1 - N ").arg(n), QString("%1 - A Adler").arg(a),
                                              QString("%1 - C Zander").arg(c), QString("%1 - M meyer").arg(m)}));
}

void tst_Store::emptySetHasNoCurrentRecord()
{
    ProgramDir dir;
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    QCOMPARE(records->RecordCount(), 0);
    QVERIFY(records->Eof());
    QCOMPARE(failureNumber([&] { records->MoveFirst(); }), FailureNumber::NoCurrentRecord);
    QCOMPARE(failureNumber([&] { ContactKey(*records); }), FailureNumber::NoCurrentRecord);
    QCOMPARE(failureNumber([&] { records->Edit(); }), FailureNumber::NoCurrentRecord);
    QCOMPARE(failureNumber([&] { records->Delete(); }), FailureNumber::NoCurrentRecord);
}

void tst_Store::openFailures_data()
{
    QTest::addColumn<QByteArray>("content");   // empty: no file at all
    QTest::addColumn<bool>("failsAtOpen");
    QTest::addColumn<int>("number");
    QTest::newRow("missing file") << QByteArray() << true << 14;
    QTest::newRow("damaged file") << QByteArray(4096, 'x') << true << 26;
    QTest::newRow("no Contacts table") << QByteArray("sqlite") << false << 1;
}

void tst_Store::openFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, failsAtOpen);
    QFETCH(int, number);
    ProgramDir dir(false);
    if (content == "sqlite")
        dir.createDatabase("CREATE TABLE Other (x TEXT)");
    else if (!content.isEmpty()) {
        QFile file(dir.databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Database db;
    int got = failureNumber([&] { db.OpenDatabase(dir.databasePath()); });
    if (!failsAtOpen) {
        QCOMPARE(got, 0);
        got = failureNumber([&] { db.OpenRecordset(QLatin1String(ContactListQuery)); });
    }
    QCOMPARE(got, number);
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

    dir.exec("BEGIN EXCLUSIVE");
    records->MoveFirst();
    records->Edit();
    records->Collect("LName", "Borg");
    QCOMPARE(failureNumber([&] { records->Update(); }), 5);   // SQLITE_BUSY
    records->AddNew();
    records->Collect("LName", "New");
    QCOMPARE(failureNumber([&] { records->Update(); }), 5);
    dir.exec("ROLLBACK");

    // The failed writes left the record set as it was.
    QCOMPARE(walkKeys(*records), QStringList(QString("%1 - Anna Berg").arg(id)));
}

void tst_Store::editOfRowRemovedElsewhereFails()
{
    ProgramDir dir;
    const qlonglong id = dir.insert({{"FName", "Anna"}, {"LName", "Berg"}});
    Database db;
    db.OpenDatabase(dir.databasePath());
    auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    dir.exec(QString("DELETE FROM Contacts WHERE ProfileID = %1").arg(id));
    records->MoveFirst();
    records->Edit();
    records->Collect("LName", "Borg");
    QCOMPARE(failureNumber([&] { records->Update(); }), FailureNumber::RecordVanished);
}

QTEST_GUILESS_MAIN(tst_Store)
#include "tst_store.moc"
