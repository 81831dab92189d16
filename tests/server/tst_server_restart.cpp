// The server restarted (pg_ctl restart) under a running desk, on a cluster of this test's own so
// that no other test loses its connections: the desk (as the desks' role) connects again, by itself or at its next
// statement, and learns the contact another connection added while it was away.

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include "TestServer.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "store/ServerSchema.h"

namespace {

// Runs pg-cluster ACTION on the test's cluster; the script's output when it fails.
QString cluster(const QString &action, const QString &dir)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral(PG_CLUSTER), {action, dir});
    if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        return action + QStringLiteral(" failed: ") + QString::fromLocal8Bit(script.readAll());
    return QString();
}

// Runs statements on a connection of their own; the server's error text, empty on success.
QString exec(const QString &connection, const QStringList &statements)
{
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fixture"));
        db.setConnectOptions(connection);
        if (!db.open())
            error = db.lastError().text();
        for (const QString &sql : statements) {
            QSqlQuery query(db);
            if (error.isEmpty() && !query.exec(sql))
                error = query.lastError().text() + QStringLiteral(" in ") + sql;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    return error;
}

} // namespace

class tst_ServerRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void deskCarriesOnAfterARestart_data();
    void deskCarriesOnAfterARestart();

private:
    QString m_dir = QStringLiteral(PG_CLUSTER_DIR);
    QString m_connection = QStringLiteral("host=%1 dbname=postgres user=amoravia_test").arg(m_dir);
};

void tst_ServerRestart::initTestCase()
{
    const QString started = cluster(QStringLiteral("start"), m_dir);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString made = exec(m_connection, ServerSchemaDefinition()
                                                + DeskGrantDefinition(QLatin1String(DeskRole), QStringLiteral("postgres"),
                                                                      QStringLiteral("public")));
    QVERIFY2(made.isEmpty(), qPrintable(made));
}

void tst_ServerRestart::cleanupTestCase()
{
    cluster(QStringLiteral("stop"), m_dir);
}

void tst_ServerRestart::deskCarriesOnAfterARestart_data()
{
    QTest::addColumn<bool>("eventsRun");   // the desk's events run once the server is back
    QTest::newRow("found by the next statement") << false;
    QTest::newRow("found by the desk itself") << true;
}

void tst_ServerRestart::deskCarriesOnAfterARestart()
{
    QFETCH(bool, eventsRun);
    Database desk;
    desk.OpenServer(m_connection + QStringLiteral(" user=") + QLatin1String(DeskRole));
    int heard = 0;
    desk.onContactsChanged([&heard] { ++heard; });
    auto records = desk.OpenRecordset(QLatin1String(ContactListQuery));
    const int before = records->RecordCount();

    const QString restarted = cluster(QStringLiteral("restart"), m_dir);
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    const QString added = exec(m_connection, {QStringLiteral("INSERT INTO contacts (fname, lname) VALUES ('Carl', 'Dahl')")});
    QVERIFY2(added.isEmpty(), qPrintable(added));
    if (eventsRun)
        QTRY_VERIFY_WITH_TIMEOUT(heard >= 1, 10000);

    const std::optional<QVector<RowChange>> steps = records->Refresh();
    QVERIFY(steps);
    QCOMPARE(steps->size(), 1);
    QCOMPARE(steps->first().kind, RowChange::Inserted);
    QVERIFY2(steps->first().key.endsWith(QLatin1String(" - Carl Dahl")), qPrintable(steps->first().key));
    QCOMPARE(records->RecordCount(), before + 1);
    records->AddNew();
    records->Collect(QStringLiteral("FName"), QStringLiteral("Eva"));
    records->Update();
    QCOMPARE(records->Refresh()->size(), 0);
    QTRY_VERIFY(heard >= 1);
}

QTEST_GUILESS_MAIN(tst_ServerRestart)
#include "tst_server_restart.moc"
