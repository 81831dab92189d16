// The contact schema on a PostgreSQL server, as the setup step creates it, on the private test cluster.

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include "TestServer.h"
#include "store/ServerSchema.h"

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
            QSqlDatabase db = connect(QStringLiteral("a"), server.connectionString());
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
        QSqlDatabase db = connect(QStringLiteral("b"), server.connectionString());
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
    }
    void changesNotifyListeners()
    {
        QFETCH(QString, change);
        TestServerDatabase server;
        QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
        QVERIFY(server.exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('Old')")).isEmpty());
        QSqlDatabase listener = connect(QStringLiteral("listener"), server.connectionString());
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
        QSqlDatabase db = connect(QStringLiteral("c"), server.connectionString());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("INSERT INTO Contacts (LName) VALUES ('A')")));
        const QString before = scalar(db, QStringLiteral("SELECT xmin::text FROM Contacts")).toString();
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE Contacts SET City = 'X'")));
        QVERIFY(scalar(db, QStringLiteral("SELECT xmin::text FROM Contacts")).toString() != before);
    }
};

QTEST_GUILESS_MAIN(tst_ServerSchema)
#include "tst_serverschema.moc"
