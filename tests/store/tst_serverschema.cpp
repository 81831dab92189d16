// The contact schema on a PostgreSQL server, as the setup step creates it, and the record of changes
// through which a desk learns what others changed, on the private test cluster. Desks and the
// writers beside them connect as the desks' role; a connection that is no desk, as the owner.

#include <algorithm>
#include <thread>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include "TestServer.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "store/ServerEngine.h"
#include "store/ServerSchema.h"

namespace {

// A desk: the program's engine on a connection of its own, following the contacts.
class Desk
{
public:
    Desk(const QString &name, const QString &server) : engine(std::make_shared<ServerEngine>(name))
    {
        try {
            engine->open(server);
            engine->followChanges(QStringLiteral("Contacts"));
        } catch (const Failure &failure) {
            error = failure.text();
        }
    }
    ~Desk() { engine->close(); }

    // The contacts others changed since the previous read, in key order: "1,20".
    QString changed()
    {
        const std::optional<QVector<qint64>> rows = engine->changedRows();
        if (!rows)
            return QStringLiteral("cannot tell");
        QVector<qint64> ids = *rows;
        std::sort(ids.begin(), ids.end());
        QStringList text;
        for (const qint64 id : ids)
            text << QString::number(id);
        return text.join(QLatin1Char(','));
    }

    std::shared_ptr<ServerEngine> engine;
    QString error;
};

// One statement on a connection of its own in another thread, which may wait for the record of
// changes while the test goes on.
class BackgroundWriter
{
public:
    BackgroundWriter(const QString &server, const QString &sql)
        : m_thread([this, server, sql] {
              const QString name = QStringLiteral("background");
              {
                  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
                  db.setConnectOptions(server);
                  QSqlQuery query(db);
                  // A test that fails while it holds what the statement waits for still ends.
                  if (!db.open())
                      m_error = db.lastError().text();
                  else if (!query.exec(QStringLiteral("SET lock_timeout = '20s'")) || !query.exec(sql))
                      m_error = query.lastError().text();
              }
              QSqlDatabase::removeDatabase(name);
          })
    {
    }
    ~BackgroundWriter()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits for the statement to end; its error, empty when it succeeded.
    QString finish()
    {
        m_thread.join();
        return m_error;
    }

private:
    QString m_error;
    std::thread m_thread;
};

// Whether some connection waits for an advisory lock within five seconds.
bool someoneWaitsForALock(QSqlDatabase &db)
{
    const QDeadlineTimer deadline(5000);
    QSqlQuery query(db);
    while (!deadline.hasExpired()) {
        if (query.exec(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted")) && query.next()
            && query.value(0).toInt() > 0)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// The tables as the setup step made them before the server kept a record of changes.
QStringList earlierSchema()
{
    const QStringList current = ServerSchemaDefinition();
    return current.mid(0, current.size() - ChangeRecordDefinition().size());
}

} // namespace

class tst_ServerSchema : public QObject
{
    Q_OBJECT

private:
    // A connection of its own to `server`; cleanup() removes it.
    static QSqlDatabase connect(const QString &name, const QString &server)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(server);
        if (!db.open())
            qWarning() << db.lastError().text();
        return db;
    }
    static QVariant scalar(QSqlDatabase &db, const QString &sql)
    {
        QSqlQuery query(db);
        if (!query.exec(sql) || !query.next()) {
            qWarning() << sql << query.lastError().text();
            return {};
        }
        return query.value(0);
    }
    // Runs each statement of `sql` (separated by "; ") on `db`; the first error, empty when none.
    static QString exec(QSqlDatabase &db, const QString &sql)
    {
        for (const QString &statement : sql.split(QStringLiteral("; "), Qt::SkipEmptyParts)) {
            QSqlQuery query(db);
            if (!query.exec(statement))
                return query.lastError().text() + QStringLiteral(" in ") + statement;
        }
        return {};
    }

private slots:
    void cleanup()
    {
        for (const QString &name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
    }

    // Ids come from the server, are never reused after a delete, and an explicit id (as a copy
    // brings) is kept as given.
    void idsAreNeverReused()
    {
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        {
            QSqlDatabase db = connect(QStringLiteral("a"), server.deskConnection());
            QVERIFY(db.isOpen());
            const qlonglong first = scalar(db, QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A') RETURNING ProfileID")).toLongLong();
            const qlonglong second = scalar(db, QStringLiteral("INSERT INTO Contacts (LName) VALUES ('B') RETURNING ProfileID")).toLongLong();
            QVERIFY(second > first);
            QSqlQuery(db).exec(QStringLiteral("DELETE FROM Contacts WHERE ProfileID = %1").arg(second));
            QVERIFY(scalar(db, QStringLiteral("INSERT INTO Contacts (LName) VALUES ('C') RETURNING ProfileID")).toLongLong() > second);
            QCOMPARE(scalar(db, QStringLiteral("INSERT INTO Contacts (ProfileID, LName) VALUES (900, 'D') RETURNING ProfileID")).toLongLong(), 900);
            // All 24 text columns are there, under the names the program's queries use.
            QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_name = 'contacts' AND data_type = 'text'")).toInt(), 24);
        }
    }

    // A contact's picture goes with it.
    void pictureGoesWithItsContact()
    {
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QSqlDatabase db = connect(QStringLiteral("b"), server.deskConnection());
        const qlonglong id = scalar(db, QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A') RETURNING ProfileID")).toLongLong();
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO ContactPictures (ProfileID, Name, Bytes) VALUES (?, ?, ?)"));
        insert.addBindValue(id);
        insert.addBindValue(QStringLiteral("a.bmp"));
        insert.addBindValue(QByteArray("BM\0\1", 4));
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        QCOMPARE(scalar(db, QStringLiteral("SELECT length(Bytes) FROM ContactPictures")).toInt(), 4);
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DELETE FROM Contacts")));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM ContactPictures")).toInt(), 0);
        // A picture without its contact is refused.
        QVERIFY(!QSqlQuery(db).exec(QStringLiteral("INSERT INTO ContactPictures VALUES (12345, 'x', '')")));
    }

    // Every kind of change to the contacts reaches a listener on another connection.
    void changesNotifyListeners_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("insert") << QStringLiteral("INSERT INTO Contacts (LName) VALUES ('New')");
        QTest::newRow("update") << QStringLiteral("UPDATE Contacts SET LName = 'Renamed'");
        QTest::newRow("delete") << QStringLiteral("DELETE FROM Contacts");
        QTest::newRow("truncate") << QStringLiteral("TRUNCATE Contacts CASCADE");
    }
    void changesNotifyListeners()
    {
        QFETCH(QString, change);
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('Old')")).isEmpty());
        QSqlDatabase listener = connect(QStringLiteral("listener"), server.deskConnection());
        QVERIFY(listener.driver()->subscribeToNotification(QLatin1String(ContactsChangedChannel)));
        QSignalSpy heard(listener.driver(), &QSqlDriver::notification);
        QVERIFY(server.exec(change).isEmpty());
        QVERIFY(heard.wait(5000));
        QCOMPARE(heard.first().at(0).toString(), QLatin1String(ContactsChangedChannel));
    }

    // The row version a save compares changes with every update of the row.
    void rowVersionChangesWithEachUpdate()
    {
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QSqlDatabase db = connect(QStringLiteral("c"), server.deskConnection());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A')")));
        const QString before = scalar(db, QStringLiteral("SELECT xmin::text FROM Contacts")).toString();
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE Contacts SET City = 'X'")));
        QVERIFY(scalar(db, QStringLiteral("SELECT xmin::text FROM Contacts")).toString() != before);
    }

    // Every kind of change another connection commits reaches a desk that follows the contacts,
    // as the keys of exactly the contacts it touched, once.
    void changesReachADesk_data()
    {
        QTest::addColumn<QString>("change");     // statements separated by "; ", on one connection
        QTest::addColumn<QString>("reported");   // contacts 1, 2 and 3 are there before
        QTest::newRow("insert") << "INSERT INTO Contacts (LName) VALUES ('D')" << "4";
        QTest::newRow("update") << "UPDATE Contacts SET City = 'Brno' WHERE ProfileID = 2" << "2";
        QTest::newRow("update of several") << "UPDATE Contacts SET City = 'Brno' WHERE ProfileID > 1" << "2,3";
        QTest::newRow("a new id: the old and the new") << "UPDATE Contacts SET ProfileID = 20 WHERE ProfileID = 1" << "1,20";
        QTest::newRow("delete") << "DELETE FROM Contacts WHERE ProfileID = 3" << "3";
        QTest::newRow("truncate") << "TRUNCATE Contacts CASCADE" << "1,2,3";
        QTest::newRow("insert, then delete") << "INSERT INTO Contacts (LName) VALUES ('D'); DELETE FROM Contacts WHERE ProfileID = 4"
                                             << "4";
        QTest::newRow("several transactions")
            << "INSERT INTO Contacts (LName) VALUES ('D'); UPDATE Contacts SET City = 'Brno' WHERE ProfileID = 2; "
               "DELETE FROM Contacts WHERE ProfileID = 1"
            << "1,2,4";
        QTest::newRow("one transaction")
            << "BEGIN; UPDATE Contacts SET City = 'Brno' WHERE ProfileID = 3; DELETE FROM Contacts WHERE ProfileID = 1; COMMIT"
            << "1,3";
        QTest::newRow("a transaction rolled back")
            << "BEGIN; INSERT INTO Contacts (LName) VALUES ('D'); UPDATE Contacts SET City = 'Brno'; ROLLBACK" << "";
        QTest::newRow("an update of no contact") << "UPDATE Contacts SET City = 'Brno' WHERE ProfileID = 99" << "";
        QTest::newRow("a picture only") << "INSERT INTO ContactPictures VALUES (1, 'a.jpg', 'x')" << "";
        QTest::newRow("nothing") << "" << "";
    }
    void changesReachADesk()
    {
        QFETCH(QString, change);
        QFETCH(QString, reported);
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QCOMPARE(server.exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A'), ('B'), ('C')")), QString());
        Desk desk(QStringLiteral("desk"), server.deskConnection());
        QVERIFY2(desk.error.isEmpty(), qPrintable(desk.error));
        QSqlDatabase other = connect(QStringLiteral("other"), server.connectionString());

        QCOMPARE(exec(other, change), QString());
        QCOMPARE(desk.changed(), reported);
        // Reported once: the desk reads on from the last change it read.
        QCOMPARE(desk.changed(), QString());
    }

    // A desk's own changes are not reported back to it; another's change is, even when the desk
    // changed the same contact after it.
    void aDesksOwnChangesAreLeftOut_data()
    {
        // "A w 1": desk A changes contact 1 (C: a connection that is no desk); "A r": A reads what
        // others changed, as "A:1,2".
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("reads");
        QTest::newRow("one's own change") << QStringList{"A w 1", "A r", "B r"} << QStringList{"A:", "B:1"};
        QTest::newRow("own changes of two contacts, twice")
            << QStringList{"A w 1", "A w 2", "A r", "A w 1", "A r", "B r"} << QStringList{"A:", "A:", "B:1,2"};
        QTest::newRow("one's own change over another's") << QStringList{"B w 1", "A w 1", "A r", "B r"} << QStringList{"A:1", "B:1"};
        QTest::newRow("another's change over one's own") << QStringList{"A w 1", "B w 1", "A r", "B r"} << QStringList{"A:1", "B:1"};
        QTest::newRow("own changes over another's already read")
            << QStringList{"B w 1", "A r", "A w 1", "A w 1", "A r"} << QStringList{"A:1", "A:"};
        QTest::newRow("own change over one of a connection that is no desk")
            << QStringList{"C w 1", "A w 1", "A r", "B r"} << QStringList{"A:1", "B:1"};
        QTest::newRow("others' changes beneath each other") << QStringList{"B w 1", "C w 1", "A w 1", "B w 1", "B r"}
                                                            << QStringList{"B:1"};
        QTest::newRow("two contacts, two writers") << QStringList{"A w 1", "B w 2", "A r", "B r"} << QStringList{"A:2", "B:1"};
    }
    void aDesksOwnChangesAreLeftOut()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, reads);
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QCOMPARE(server.exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A'), ('B')")), QString());
        Desk a(QStringLiteral("a"), server.deskConnection()), b(QStringLiteral("b"), server.deskConnection());
        QVERIFY2(a.error.isEmpty() && b.error.isEmpty(), qPrintable(a.error + b.error));
        QSqlDatabase c = connect(QStringLiteral("c"), server.connectionString());

        QStringList seen;
        for (int i = 0; i < steps.size(); ++i) {
            const QStringList step = steps[i].split(QLatin1Char(' '));
            Desk &desk = step[0] == QLatin1String("A") ? a : b;
            if (step[1] == QLatin1String("r")) {
                seen << step[0] + QLatin1Char(':') + desk.changed();
                continue;
            }
            const QString update = QStringLiteral("UPDATE Contacts SET City = 'step %1' WHERE ProfileID = %2").arg(i).arg(step[2]);
            if (step[0] == QLatin1String("C"))
                QCOMPARE(exec(c, update), QString());
            else
                desk.engine->run(update, {});
        }
        QCOMPARE(seen, reads);
    }

    // The change numbers become visible in the order given: a writer that took its number first and
    // commits last is not skipped by a desk that read meanwhile, nor by one that began to follow
    // meanwhile.
    void aChangeCommittedLateIsNotSkipped()
    {
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QCOMPARE(server.exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A'), ('B')")), QString());
        Desk desk(QStringLiteral("desk"), server.deskConnection());
        QVERIFY2(desk.error.isEmpty(), qPrintable(desk.error));
        QSqlDatabase early = connect(QStringLiteral("early"), server.deskConnection());
        QSqlDatabase watcher = connect(QStringLiteral("watcher"), server.connectionString());

        QCOMPARE(exec(early, QStringLiteral("BEGIN; UPDATE Contacts SET City = 'early' WHERE ProfileID = 1")), QString());
        BackgroundWriter late(server.deskConnection(), QStringLiteral("UPDATE Contacts SET City = 'late' WHERE ProfileID = 2"));
        // A later writer that went ahead would have committed now, and the desk would read its change.
        someoneWaitsForALock(watcher);
        QCOMPARE(desk.changed(), QString());
        Desk newcomer(QStringLiteral("newcomer"), server.deskConnection());
        QVERIFY2(newcomer.error.isEmpty(), qPrintable(newcomer.error));
        QCOMPARE(exec(early, QStringLiteral("COMMIT")), QString());
        QCOMPARE(late.finish(), QString());
        QCOMPARE(desk.changed(), QStringLiteral("1,2"));
        QCOMPARE(newcomer.changed(), QStringLiteral("1,2"));
        QVERIFY(scalar(watcher, QStringLiteral("SELECT (SELECT Seq FROM ContactChanges WHERE ProfileID = 1) "
                                               "< (SELECT Seq FROM ContactChanges WHERE ProfileID = 2)"))
                    .toBool());
    }

    // A writer waits for the record of changes before its statement touches a row, so a transaction
    // that holds the record can go on to change the row the waiting writer is after.
    void writersWaitBeforeTheyLockARow()
    {
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QCOMPARE(server.exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A'), ('B')")), QString());
        QSqlDatabase first = connect(QStringLiteral("first"), server.deskConnection());
        QSqlDatabase watcher = connect(QStringLiteral("watcher"), server.connectionString());

        QCOMPARE(exec(first, QStringLiteral("BEGIN; UPDATE Contacts SET City = 'first' WHERE ProfileID = 1")), QString());
        BackgroundWriter second(server.deskConnection(), QStringLiteral("UPDATE Contacts SET City = 'second' WHERE ProfileID = 2"));
        QVERIFY(someoneWaitsForALock(watcher));
        // Were the second writer holding contact 2 while it waits, this would be a deadlock, and
        // the server would end one of the two.
        QCOMPARE(exec(first, QStringLiteral("UPDATE Contacts SET Notes = 'first' WHERE ProfileID = 2; COMMIT")), QString());
        QCOMPARE(second.finish(), QString());
        QCOMPARE(scalar(watcher, QStringLiteral("SELECT Notes || ' ' || City FROM Contacts WHERE ProfileID = 2")).toString(),
                 QStringLiteral("first second"));
    }

    // A record set of the whole contact table follows it from before its rows are read.
    void aRecordSetOfTheContactsFollowsThem()
    {
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QCOMPARE(server.exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A'), ('B')")), QString());
        const auto desk = std::make_shared<ServerEngine>(QStringLiteral("desk"));
        desk->open(server.deskConnection());
        QCOMPARE(server.exec(QStringLiteral("UPDATE Contacts SET City = 'before' WHERE ProfileID = 1")), QString());
        const std::unique_ptr<Recordset> records = desk->openRecordset(QStringLiteral("SELECT * FROM Contacts ORDER BY LName"));
        QCOMPARE(server.exec(QStringLiteral("UPDATE Contacts SET City = 'after' WHERE ProfileID = 2")), QString());
        const std::optional<QVector<qint64>> changed = desk->changedRows();
        QVERIFY(changed);
        QCOMPARE(*changed, QVector<qint64>{2});
        desk->close();
    }

    // A desk that keeps following reads only what changed since its last read, however many
    // changes came before; one that was away reads everything it missed at once.
    void aDeskReadsOnlyWhatIsNew()
    {
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QCOMPARE(server.exec(QStringLiteral("INSERT INTO Contacts (LName) SELECT 'n' || i FROM generate_series(1, 100) i")),
                 QString());
        Desk following(QStringLiteral("following"), server.deskConnection()),
            away(QStringLiteral("away"), server.deskConnection());
        QVERIFY2(following.error.isEmpty() && away.error.isEmpty(), qPrintable(following.error + away.error));
        QSqlDatabase other = connect(QStringLiteral("other"), server.deskConnection());

        for (int round = 0; round < 10; ++round) {
            QCOMPARE(exec(other, QStringLiteral("UPDATE Contacts SET City = 'round %1' WHERE ProfileID % 10 = %1").arg(round)), QString());
            QStringList ids;
            for (int id = round == 0 ? 10 : round; id <= 100; id += 10)
                ids << QString::number(id);
            QCOMPARE(following.changed(), ids.join(QLatin1Char(',')));
        }
        QCOMPARE(exec(other, QStringLiteral("DELETE FROM Contacts WHERE ProfileID = 55")), QString());
        QCOMPARE(following.changed(), QStringLiteral("55"));
        QCOMPARE(following.changed(), QString());

        const QStringList everything = away.changed().split(QLatin1Char(','));
        QCOMPARE(everything.size(), 100);
        QCOMPARE(away.changed(), QString());
    }

    // The rows with the keys asked for, read in one go: those still there, each `columns` wide with
    // its version after them, under its key; a key without a row is left out.
    void readRowsGivesThoseThatAreThere_data()
    {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<int>("keyColumn");
        QTest::addColumn<QVector<qint64>>("ids");
        QTest::addColumn<QString>("read");
        const QStringList columns{"ProfileID", "FName", "LName"};
        QTest::newRow("there and missing") << columns << 0 << QVector<qint64>{3, 1, 99} << "1,3";
        QTest::newRow("only missing") << columns << 0 << QVector<qint64>{98, 99} << "";
        QTest::newRow("none") << columns << 0 << QVector<qint64>{} << "";
        QTest::newRow("one key twice") << columns << 0 << QVector<qint64>{2, 2} << "2";
        QTest::newRow("the key not first") << QStringList{"LName", "FName", "ProfileID"} << 2 << QVector<qint64>{1, 2, 3} << "1,2,3";
    }
    void readRowsGivesThoseThatAreThere()
    {
        QFETCH(QStringList, columns);
        QFETCH(int, keyColumn);
        QFETCH(QVector<qint64>, ids);
        QFETCH(QString, read);
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QCOMPARE(server.exec(QStringLiteral("INSERT INTO Contacts (FName, LName) VALUES ('Ann', 'O''Brien'), (NULL, 'Berg'), "
                                            "('Cy', '{1,2}')")),
                 QString());
        QCOMPARE(server.exec(QStringLiteral("UPDATE Contacts SET City = 'Brno' WHERE ProfileID = 3")), QString());
        const QHash<qint64, QStringList> stored{{1, {"Ann", "O'Brien"}}, {2, {QString(), "Berg"}}, {3, {"Cy", "{1,2}"}}};
        Desk desk(QStringLiteral("desk"), server.deskConnection());
        QVERIFY2(desk.error.isEmpty(), qPrintable(desk.error));
        QSqlDatabase other = connect(QStringLiteral("other"), server.connectionString());

        const QHash<qint64, PackedRow> rows = desk.engine->readRows(QStringLiteral("Contacts"), columns, keyColumn, ids);
        QVector<qint64> keys = rows.keys();
        std::sort(keys.begin(), keys.end());
        QStringList text;
        for (const qint64 id : keys)
            text << QString::number(id);
        QCOMPARE(text.join(QLatin1Char(',')), read);
        for (const qint64 id : keys) {
            const PackedRow &row = rows[id];
            QCOMPARE(row.columnCount(), columns.size() + 1);
            QCOMPARE(row.value(keyColumn).toLongLong(), id);
            const QVariant first = row.value(int(columns.indexOf("FName")));
            QCOMPARE(first.isNull(), stored[id][0].isNull());
            QCOMPARE(first.toString(), stored[id][0]);
            QCOMPARE(row.value(int(columns.indexOf("LName"))).toString(), stored[id][1]);
            QCOMPARE(row.value(int(columns.size())).toLongLong(),
                     scalar(other, QStringLiteral("SELECT xmin::text::bigint FROM Contacts WHERE ProfileID = %1").arg(id)).toLongLong());
        }
    }

    // A desk opens tables made before the server kept a record of changes only to say how to add
    // it; anything else it opens as before.
    void aDeskRefusesTablesWithoutTheRecordOfChanges_data()
    {
        QTest::addColumn<QString>("tables");
        QTest::addColumn<int>("failure");   // 0: opens
        QTest::newRow("an earlier version's") << "earlier" << FailureNumber::NoChangeRecord;
        QTest::newRow("the current ones") << "current" << 0;
        QTest::newRow("none yet") << "none" << 0;
    }
    void aDeskRefusesTablesWithoutTheRecordOfChanges()
    {
        QFETCH(QString, tables);
        QFETCH(int, failure);
        TestServerDatabase server(TestServerDatabase::Schema::None);
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        const QStringList statements = tables == QLatin1String("earlier") ? earlierSchema()
                                       : tables == QLatin1String("current") ? ServerSchemaDefinition()
                                                                             : QStringList();
        for (const QString &statement : statements)
            QCOMPARE(server.exec(statement), QString());

        ServerEngine engine(QStringLiteral("desk"));
        Failure caught;
        try {
            engine.open(server.connectionString());
        } catch (const Failure &f) {
            caught = f;
        }
        QCOMPARE(caught.number, failure);
        QCOMPARE(engine.isOpen(), failure == 0);
        if (failure != 0)
            QVERIFY2(caught.description.contains(QLatin1String("amoravia-setup --server")), qPrintable(caught.description));
        engine.close();
    }
};

QTEST_GUILESS_MAIN(tst_ServerSchema)
#include "tst_serverschema.moc"
