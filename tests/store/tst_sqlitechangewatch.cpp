// The rows another program adds, changes or removes in the contact table, told from the file's pages
// by SqliteChangeWatch. The writes come from the sqlite3 shell, a process of its own; what truly
// changed is found by reading every row through SQL before and after.

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "store/ContactFields.h"
#include "store/Failure.h"
#include "store/SqliteChangeWatch.h"

namespace {

constexpr int FixtureRows = 2000;
// The most contacts of the fixture on one leaf page: a change inside one page reports no more.
constexpr int PageRows = 24;

const QString RootPage = QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = 'Contacts'");
const QString FirstLeaf = QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'Contacts' AND pagetype = 'leaf' ORDER BY path LIMIT 1");
// The first page of a note's overflow chain, which is two pages long.
const QString FirstOverflow = QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'Contacts' AND pagetype = 'overflow' AND path LIKE '%+000000' LIMIT 1");
// The first page of the last row's overflow chain with a note, and the last leaf, in rowid order.
const QString LastOverflow = QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'Contacts' AND pagetype = 'overflow' AND path LIKE '%+000000' ORDER BY path DESC LIMIT 1");
const QString LastLeaf = QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'Contacts' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1");
const QString LastTablePage = QStringLiteral("SELECT max(pageno) FROM dbstat WHERE name = 'Contacts'");

// Runs `sql` in the sqlite3 shell; what went wrong, or nothing.
QString runShell(const QString &path, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path});
    if (!shell.waitForStarted())
        return QStringLiteral("the sqlite3 shell did not start: ") + shell.errorString();
    shell.write(sql.toUtf8());
    shell.closeWriteChannel();
    if (!shell.waitForFinished(120000)) {
        shell.kill();
        shell.waitForFinished();
        return QStringLiteral("the sqlite3 shell did not finish");
    }
    const QString errors = QString::fromUtf8(shell.readAllStandardError());
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0 || !errors.isEmpty())
        return QStringLiteral("sqlite3 failed with %1: %2").arg(shell.exitCode()).arg(errors);
    return {};
}

// The contact table with `rows` contacts, every 25th with a note that spills over two overflow
// pages, and two other tables beside it.
QString createFixture(const QString &path, int rows)
{
    return runShell(path, ContactTableDefinition() + QStringLiteral(R"(;
        CREATE TABLE Other (id INTEGER PRIMARY KEY, body TEXT);
        CREATE TABLE Keyed (name TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)
        INSERT INTO Contacts (FName, LName, Phone1, Address1, City, Notes, EMail, Job, Quote)
        SELECT 'First' || i, 'Last' || i, '555-' || i, i || ' Harbour Street', 'Oslo',
               CASE WHEN i % 25 = 0 THEN printf('%.*c', 9000, 'n') ELSE 'Met at the fair in ' || (1990 + i % 30) END,
               'person' || i || '@example.com', 'Engineer', 'Nothing ventured, nothing gained'
        FROM n;
        INSERT INTO Other (body) VALUES ('one'), ('two');
        INSERT INTO Keyed VALUES ('one', 'first'), ('two', 'second');
    )").arg(rows));
}

// Every contact by its rowid: the type and bytes of each of its values, read through SQL.
QHash<qint64, QByteArray> contactRows(const QString &path)
{
    QHash<qint64, QByteArray> rows;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM Contacts", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QByteArray row;
            for (int column = 1; column < sqlite3_column_count(statement); ++column) {
                const char *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
                const int size = sqlite3_column_bytes(statement, column);
                row += QByteArray::number(sqlite3_column_type(statement, column)) + ' ' + QByteArray::number(size) + ':'
                       + QByteArray(bytes, size);
            }
            rows.insert(sqlite3_column_int64(statement, 0), row);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The rowids of the rows added, changed or removed between two readings.
QList<qint64> changedRows(const QHash<qint64, QByteArray> &before, const QHash<qint64, QByteArray> &after)
{
    QList<qint64> changed;
    for (auto row = before.cbegin(); row != before.cend(); ++row) {
        if (after.value(row.key()) != row.value())
            changed << row.key();
    }
    for (auto row = after.cbegin(); row != after.cend(); ++row) {
        if (!before.contains(row.key()))
            changed << row.key();
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

// The numbers in the first column of what `sql` reads from the file.
QList<qint64> numbers(const QString &path, const QString &sql)
{
    QList<qint64> values;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            values << sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

// The one number that `sql` reads from the file; 0 when it reads none.
qint64 scalar(const QString &path, const QString &sql)
{
    return numbers(path, sql).value(0);
}

// A report names each row once, in ascending order, every truly changed row among them, and no
// more than `most` rows (any number when negative).
void verifyReport(const std::optional<QVector<qint64>> &report, const QList<qint64> &changed, int most)
{
    QVERIFY2(report, "the pages could not tell");
    QVERIFY2(std::adjacent_find(report->cbegin(), report->cend(), std::greater_equal<>()) == report->cend(),
             "a row reported twice or out of order");
    for (const qint64 rowid : changed)
        QVERIFY2(std::binary_search(report->cbegin(), report->cend(), rowid),
                 qPrintable(QStringLiteral("row %1 changed but was not reported").arg(rowid)));
    if (most >= 0)
        QVERIFY2(report->size() <= most,
                 qPrintable(QStringLiteral("%1 rows reported for %2 changed").arg(report->size()).arg(changed.size())));
}

// A watch that starts on the file cannot tell what changes in it, or refuses it at once.
void verifyRefused(const QString &path)
{
    std::optional<SqliteChangeWatch> watch;
    try {
        watch.emplace(path, QStringLiteral("Contacts"));
    } catch (const Failure &) {
        return;
    }
    QVERIFY(!watch->changedRowids());
}

} // namespace

class tst_SqliteChangeWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void reportsEveryChangedRow_data();
    void reportsEveryChangedRow();
    void reportsChangesInATreeThreeLevelsDeep();
    void reportsRowsOfPagesTakenUnread();
    void readsTheRowsOfChangedPages();
    void cannotTell_data();
    void cannotTell();
    void startsAfreshAfterALookThatCouldNotTell();
    void refusesDamagedPages_data();
    void refusesDamagedPages();
    void refusesAShortenedFile_data();
    void refusesAShortenedFile();
    void refusesAFileOfGarbage();
    void recoversFromDamageAnywhereInTheTable();
    void missingFileFails();
    void readsRowsAsSqliteDoes_data();
    void readsRowsAsSqliteDoes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void tst_SqliteChangeWatch::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(),
             "the sqlite3 shell writes as another program here; scripts/install-deps installs it");
}

void tst_SqliteChangeWatch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("Vezedaz.mdb"));
    const QString error = createFixture(m_path, FixtureRows);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_SqliteChangeWatch::reportsEveryChangedRow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("changedCount");   // what truly changes, so the fixture is known to be hit
    QTest::addColumn<int>("most");           // the most rows that may be reported; negative: any number

    QTest::newRow("nothing written") << QString() << 0 << 0;
    QTest::newRow("a transaction rolled back")
        << "BEGIN; DELETE FROM Contacts; INSERT INTO Contacts (FName) VALUES ('Gone'); ROLLBACK;" << 0 << 0;
    QTest::newRow("a row written with its own values")
        << "UPDATE Contacts SET City = City WHERE ProfileID = 500;" << 0 << PageRows;
    QTest::newRow("one field, same length") << "UPDATE Contacts SET City = 'Rome' WHERE ProfileID = 700;" << 1 << PageRows;
    QTest::newRow("a long note changed past its first page")
        << "UPDATE Contacts SET Notes = substr(Notes, 1, 5000) || 'Y' || substr(Notes, 5002) WHERE ProfileID = 250;"
        << 1 << PageRows;
    QTest::newRow("a long note shortened") << "UPDATE Contacts SET Notes = 'Short now' WHERE ProfileID = 275;" << 1
                                           << PageRows;
    QTest::newRow("a short note made long")
        << "UPDATE Contacts SET Notes = printf('%.*c', 7000, 'm') WHERE ProfileID = 301;" << 1 << 3 * PageRows;
    QTest::newRow("a contact renamed")
        << "UPDATE Contacts SET FName = 'Maximiliane-Theodora', LName = 'Vandenberghe-Okonkwo' WHERE ProfileID = 42;"
        << 1 << 3 * PageRows;
    QTest::newRow("a row added") << "INSERT INTO Contacts (FName, City) VALUES ('Nova', 'Bergen');" << 1 << PageRows + 1;
    QTest::newRow("a row added with a low id")
        << "INSERT INTO Contacts (ProfileID, FName) VALUES (-5, 'Early');" << 1 << PageRows + 1;
    QTest::newRow("a row's id changed") << "UPDATE Contacts SET ProfileID = 9000 WHERE ProfileID = 17;" << 2
                                        << 2 * PageRows;
    QTest::newRow("a row removed") << "DELETE FROM Contacts WHERE ProfileID = 1234;" << 1 << PageRows;
    QTest::newRow("many rows removed, pages freed") << "DELETE FROM Contacts WHERE ProfileID BETWEEN 300 AND 1100;"
                                                    << 801 << 801 + 2 * PageRows;
    QTest::newRow("many rows grown, pages split")
        << "UPDATE Contacts SET Quote = printf('%.*c', 400, 'q') WHERE ProfileID BETWEEN 600 AND 800;" << 201
        << 201 + 3 * PageRows;
    QTest::newRow("every row changed") << "UPDATE Contacts SET Job = 'Retired';" << FixtureRows << -1;
    QTest::newRow("the table emptied") << "DELETE FROM Contacts;" << FixtureRows << -1;
    QTest::newRow("a row removed, then the file vacuumed") << "DELETE FROM Contacts WHERE ProfileID = 60; VACUUM;"
                                                           << 1 << -1;
    QTest::newRow("another table grown")
        << "INSERT INTO Other (body) SELECT printf('%.*c', 3000, 'o') FROM Contacts LIMIT 300;" << 0 << 0;
    QTest::newRow("the id sequence only")
        << "UPDATE sqlite_sequence SET seq = seq + 1000 WHERE name = 'Contacts';" << 0 << 0;
}

void tst_SqliteChangeWatch::reportsEveryChangedRow()
{
    QFETCH(QString, change);
    QFETCH(int, changedCount);
    QFETCH(int, most);

    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    const QHash<qint64, QByteArray> before = contactRows(m_path);
    QCOMPARE(before.size(), FixtureRows);
    if (!change.isEmpty()) {
        const QString error = runShell(m_path, change);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const QList<qint64> changed = changedRows(before, contactRows(m_path));
    QCOMPARE(changed.size(), changedCount);

    verifyReport(watch.changedRowids(), changed, most);
    if (QTest::currentTestFailed())
        return;
    // That look is the new baseline: with nothing written since, the next one reports nothing.
    const std::optional<QVector<qint64>> again = watch.changedRowids();
    QVERIFY(again);
    QCOMPARE(*again, QVector<qint64>());
}

void tst_SqliteChangeWatch::reportsChangesInATreeThreeLevelsDeep()
{
    QVERIFY(QFile::remove(m_path));
    const int rows = 15000;
    QString error = createFixture(m_path, rows);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Interior pages under the interior root, and leaves under them.
    QVERIFY(scalar(m_path, "SELECT count(*) FROM dbstat WHERE name = 'Contacts' AND pagetype = 'internal'") > 1);

    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    const QHash<qint64, QByteArray> before = contactRows(m_path);
    error = runShell(m_path, QStringLiteral("UPDATE Contacts SET City = 'Rome' WHERE ProfileID IN (1, 7777, %1);"
                                            "DELETE FROM Contacts WHERE ProfileID = 12000;")
                                 .arg(rows));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<qint64> changed = changedRows(before, contactRows(m_path));
    QCOMPARE(changed, (QList<qint64>{1, 7777, 12000, rows}));
    verifyReport(watch.changedRowids(), changed, 4 * PageRows);
}

// A leaf with no overflow pages that a look finds as the look before saw it is taken from that
// look unread: its rows must still be the ones it holds when a later change removes one.
void tst_SqliteChangeWatch::reportsRowsOfPagesTakenUnread()
{
    QString error = runShell(m_path, QStringLiteral("UPDATE Contacts SET Notes = 'short' WHERE length(Notes) > 1000; VACUUM;"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    const QStringList changes{
        QStringLiteral("UPDATE Contacts SET City = 'Rome' WHERE ProfileID = 5;"),
        QStringLiteral("DELETE FROM Contacts WHERE ProfileID % 97 = 0; UPDATE Contacts SET City = 'Lima' WHERE ProfileID % 89 = 0;"),
        QStringLiteral("INSERT INTO Contacts (FName) VALUES ('Nova'); DELETE FROM Contacts WHERE ProfileID = 1999;"),
    };
    for (const QString &change : changes) {
        const QHash<qint64, QByteArray> before = contactRows(m_path);
        error = runShell(m_path, change);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        verifyReport(watch.changedRowids(), changedRows(before, contactRows(m_path)), -1);
        if (QTest::currentTestFailed())
            return;
    }
}

// A look reads every column of the rows on the pages it finds changed, as the file holds them, and
// each row's version as the program computes it from the values.
void tst_SqliteChangeWatch::readsTheRowsOfChangedPages()
{
    QStringList whole{QLatin1String(ContactKeyField)};
    for (const ContactField &field : ContactFields)
        whole << QLatin1String(field.name);
    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"), {{}, {}, whole});
    const QString error = runShell(m_path, QStringLiteral(
        "UPDATE Contacts SET City = 'Rome' WHERE ProfileID = 700;"
        "UPDATE Contacts SET FName = NULL, Phone1 = '' WHERE ProfileID = 1500;"
        "INSERT INTO Contacts (FName, LName) VALUES ('Nova', 'Lind');"
        "DELETE FROM Contacts WHERE ProfileID = 1234;"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(watch.changedRowids());
    const QHash<qint64, PackedRow> looked = watch.takeLookedRows();
    QVERIFY(watch.takeLookedRows().isEmpty());
    for (const qint64 id : {qint64(700), qint64(1500), qint64(FixtureRows + 1)})
        QVERIFY2(looked.contains(id), qPrintable(QString::number(id)));
    QVERIFY(!looked.contains(1234));

    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(m_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto closeDb = qScopeGuard([db] { sqlite3_close(db); });
    sqlite3_stmt *statement = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT * FROM Contacts WHERE ProfileID = ?", -1, &statement, nullptr), SQLITE_OK);
    const auto finalize = qScopeGuard([statement] { sqlite3_finalize(statement); });
    for (auto row = looked.cbegin(); row != looked.cend(); ++row) {
        sqlite3_bind_int64(statement, 1, row.key());
        QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
        QVector<QVariant> values;
        for (int c = 0; c < whole.size(); ++c) {
            const int type = sqlite3_column_type(statement, c);
            values << (type == SQLITE_NULL      ? QVariant()
                       : type == SQLITE_INTEGER ? QVariant(qlonglong(sqlite3_column_int64(statement, c)))
                                                : QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)),
                                                                             sqlite3_column_bytes(statement, c))));
        }
        sqlite3_reset(statement);
        const PackedRow stored(values);
        QCOMPARE(row->columnCount(), int(whole.size()) + 1);
        for (int c = 0; c < whole.size(); ++c) {
            const QByteArray where = QStringLiteral("row %1, %2").arg(row.key()).arg(whole[c]).toUtf8();
            QVERIFY2(row->type(c) == stored.type(c) && row->bytes(c) == stored.bytes(c), where.constData());
        }
        QCOMPARE(row->value(int(whole.size())).toLongLong(), stored.fingerprint(int(whole.size())));
    }
}

void tst_SqliteChangeWatch::cannotTell_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("change");

    QTest::newRow("the file in WAL mode")
        << "Contacts" << "PRAGMA journal_mode = WAL; UPDATE Contacts SET City = 'Rome' WHERE ProfileID = 5;";
    QTest::newRow("the table dropped") << "Contacts" << "DROP TABLE Contacts;";
    QTest::newRow("the table renamed") << "Contacts" << "ALTER TABLE Contacts RENAME TO Retired;";
    QTest::newRow("a table without rowids") << "Keyed" << "UPDATE Keyed SET body = 'changed' WHERE name = 'one';";
    QTest::newRow("no such table") << "Nowhere" << "UPDATE Contacts SET City = 'Rome' WHERE ProfileID = 5;";
}

void tst_SqliteChangeWatch::cannotTell()
{
    QFETCH(QString, table);
    QFETCH(QString, change);

    SqliteChangeWatch watch(m_path, table);
    const QString error = runShell(m_path, change);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!watch.changedRowids());
}

void tst_SqliteChangeWatch::startsAfreshAfterALookThatCouldNotTell()
{
    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    QString error = runShell(m_path, QStringLiteral("PRAGMA journal_mode = WAL;"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!watch.changedRowids());

    // Back in rollback mode, the pages can tell again, but not what changed since the last look
    // that could: that one is the first of a new run.
    error = runShell(m_path, QStringLiteral("PRAGMA journal_mode = DELETE;"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!watch.changedRowids());

    const QHash<qint64, QByteArray> before = contactRows(m_path);
    error = runShell(m_path, QStringLiteral("UPDATE Contacts SET City = 'Rome' WHERE ProfileID = 9;"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<qint64> changed = changedRows(before, contactRows(m_path));
    QCOMPARE(changed, QList<qint64>{9});
    verifyReport(watch.changedRowids(), changed, PageRows);
}

void tst_SqliteChangeWatch::refusesDamagedPages_data()
{
    QTest::addColumn<QString>("page");    // the SQL that finds the damaged page
    QTest::addColumn<int>("offset");      // where in the page
    QTest::addColumn<int>("width");       // how many bytes, big-endian
    QTest::addColumn<QString>("value");   // the SQL that gives what they become

    const QString past = QStringLiteral("SELECT 2147483647");
    const QString zero = QStringLiteral("SELECT 0");
    QTest::newRow("the root points to itself") << RootPage << 8 << 4 << RootPage;
    QTest::newRow("the root points past the file's end") << RootPage << 8 << 4 << past;
    QTest::newRow("the root points to page 0") << RootPage << 8 << 4 << zero;
    QTest::newRow("an interior cell past the page's end") << RootPage << 12 << 2 << QStringLiteral("SELECT 65534");
    QTest::newRow("a leaf of an index's page type") << FirstLeaf << 0 << 1 << QStringLiteral("SELECT 10");
    QTest::newRow("a leaf with more cells than fit") << FirstLeaf << 3 << 2 << QStringLiteral("SELECT 65535");
    QTest::newRow("a cell at the page's last byte") << FirstLeaf << 8 << 2 << QStringLiteral("SELECT 4095");
    QTest::newRow("a cell past the page's end") << FirstLeaf << 8 << 2 << QStringLiteral("SELECT 65520");
    QTest::newRow("an overflow chain past the file's end") << FirstOverflow << 0 << 4 << past;
    QTest::newRow("an overflow chain that ends early") << FirstOverflow << 0 << 4 << zero;
    QTest::newRow("an overflow chain that loops") << FirstOverflow << 0 << 4 << FirstOverflow;
    // The last leaves are hashed on another thread than the first.
    QTest::newRow("an overflow chain that runs into a far row's") << FirstOverflow << 0 << 4 << LastOverflow;
    QTest::newRow("an overflow chain that runs into a leaf") << FirstOverflow << 0 << 4 << LastLeaf;
}

void tst_SqliteChangeWatch::refusesDamagedPages()
{
    QFETCH(QString, page);
    QFETCH(int, offset);
    QFETCH(int, width);
    QFETCH(QString, value);

    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    const qint64 pageSize = scalar(m_path, QStringLiteral("PRAGMA page_size"));
    const qint64 number = scalar(m_path, page);
    QVERIFY(number > 1);
    const auto written = quint32(scalar(m_path, value));
    uchar bytes[4];
    qToBigEndian(written, bytes);
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek((number - 1) * pageSize + offset));
    QCOMPARE(file.write(reinterpret_cast<const char *>(bytes) + 4 - width, width), qint64(width));
    file.close();

    QVERIFY(!watch.changedRowids());
    verifyRefused(m_path);
    // A scan may have handed over rows by the time it meets the damage: it fails as SQLite fails
    // on a damaged file, and never ends as though it had read the whole table.
    int failed = 0;
    try {
        watch.scan({QStringLiteral("FName")}, [](int, qint64, const QByteArrayView *) {});
    } catch (const Failure &failure) {
        failed = failure.number;
    }
    QCOMPARE(failed, SQLITE_CORRUPT);
}

void tst_SqliteChangeWatch::refusesAShortenedFile_data()
{
    QTest::addColumn<QString>("keep");   // the SQL that gives how many bytes are kept

    QTest::newRow("cut to its first page") << "PRAGMA page_size";
    QTest::newRow("cut inside the table's last page")
        << "SELECT (" + LastTablePage + ") * (SELECT page_size FROM pragma_page_size) - 1000";
    QTest::newRow("cut to nothing") << "SELECT 0";
}

void tst_SqliteChangeWatch::refusesAShortenedFile()
{
    QFETCH(QString, keep);

    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    const qint64 size = scalar(m_path, keep);
    QVERIFY(size >= 0 && size < QFileInfo(m_path).size());
    QVERIFY(QFile::resize(m_path, size));

    QVERIFY(!watch.changedRowids());
    verifyRefused(m_path);
}

void tst_SqliteChangeWatch::refusesAFileOfGarbage()
{
    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    std::mt19937 random(4242);
    QByteArray garbage(file.size(), Qt::Uninitialized);
    std::generate(garbage.begin(), garbage.end(), [&random] { return char(random()); });
    QCOMPARE(file.write(garbage), garbage.size());
    file.close();

    QVERIFY(!watch.changedRowids());
    verifyRefused(m_path);
}

void tst_SqliteChangeWatch::recoversFromDamageAnywhereInTheTable()
{
    const qint64 pageSize = scalar(m_path, QStringLiteral("PRAGMA page_size"));
    const QList<qint64> pages = numbers(m_path, QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'Contacts'"));
    QVERIFY(pages.size() > 100);

    SqliteChangeWatch watch(m_path, QStringLiteral("Contacts"));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    std::mt19937 random(20261213);
    for (int round = 0; round < 200; ++round) {
        // Mostly the page headers and cell pointers, where a wrong byte misleads the walk.
        const qint64 page = pages[int(random() % pages.size())];
        const qint64 offset = (page - 1) * pageSize + (round % 4 ? random() % 64 : random() % pageSize);
        QVERIFY(file.seek(offset));
        const QByteArray healthy = file.read(1);
        QVERIFY(file.seek(offset));
        file.write(QByteArray(1, char(healthy[0] ^ (1 + random() % 255))));
        file.flush();

        const std::optional<QVector<qint64>> damaged = watch.changedRowids();
        if (damaged)
            verifyReport(damaged, {}, -1);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(file.seek(offset));
        file.write(healthy);
        file.flush();
        // The look at the mended file is the baseline of the next, which must find nothing.
        watch.changedRowids();
        const std::optional<QVector<qint64>> mended = watch.changedRowids();
        QVERIFY2(mended && mended->isEmpty(), qPrintable(QStringLiteral("after damage at byte %1").arg(offset)));
    }
}

void tst_SqliteChangeWatch::missingFileFails()
{
    int number = 0;
    try {
        SqliteChangeWatch watch(m_dir->filePath(QStringLiteral("Missing.mdb")), QStringLiteral("Contacts"));
    } catch (const Failure &failure) {
        number = failure.number;
    }
    QCOMPARE(number & 0xff, SQLITE_CANTOPEN);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("Missing.mdb"))));
}

void tst_SqliteChangeWatch::readsRowsAsSqliteDoes_data()
{
    // The table People, made and filled by `setup`; the first look reads `columns` of its rows, and
    // does so from the pages unless SQLite makes a value as it reads it.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<bool>("fromPages");
    const QStringList idFirstLast{"id", "first", "last"};

    QTest::newRow("text, null, empty, and a key that is the rowid")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT, last TEXT);
              INSERT INTO People VALUES (1, 'Ann', 'Lee'), (2, NULL, ''), (7, 'Åsa', 'Östlund'),
                                        (1000000000000, 'x', NULL);)"
        << QStringList{"ID", "Last", "first"} << true;
    // A column without a type keeps every value as it was given.
    QTest::newRow("numbers of every size, reals and blobs")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first, last);
              INSERT INTO People (first, last) VALUES (0, 1), (-1, 127), (128, -129), (32767, -32769),
                  (8388607, -8388609), (2147483647, -2147483649), (140737488355327, -140737488355329),
                  (9223372036854775807, -9223372036854775808), (1.5, -0.25), (1e308, -4.9e-324),
                  (X'00FF', X''), ('text', X'41'), (0.1, 100.0), (-1e-7, 123456789012345678.0);)"
        << idFirstLast << true;
    QTest::newRow("a name that spills onto overflow pages")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT, last TEXT);
              INSERT INTO People (first, last) VALUES (printf('%.*c', 9000, 'f'), 'Lee'), ('Ann', printf('%.*c', 5000, 'l'));)"
        << idFirstLast << true;
    QTest::newRow("names behind a note on overflow pages")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, notes TEXT, first TEXT, last TEXT);
              INSERT INTO People (notes, first, last) VALUES (printf('%.*c', 9000, 'n'), 'Ann', 'Lee'), ('', 'Bo', 'Ek');)"
        << idFirstLast << true;
    QTest::newRow("no key, a column not read between")
        << R"(CREATE TABLE People (first TEXT, middle TEXT, last TEXT);
              INSERT INTO People VALUES ('Ann', 'Maria', 'Lee'), ('Bo', NULL, 'Ek');)"
        << QStringList{"last", "first"} << true;
    // Declared descending, an INTEGER PRIMARY KEY is a column of its own beside the rowid.
    QTest::newRow("a key declared descending")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY DESC, first TEXT, last TEXT);
              INSERT INTO People VALUES (100, 'Ann', 'Lee'), (50, 'Bo', 'Ek'), (NULL, 'Cy', 'Ray');)"
        << idFirstLast << true;

    QTest::newRow("rows from before a column without a default was added")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT);
              INSERT INTO People (first) VALUES ('Ann'), ('Bo');
              ALTER TABLE People ADD COLUMN last TEXT;
              INSERT INTO People (first, last) VALUES ('Cy', 'Ray');)"
        << idFirstLast << true;
    QTest::newRow("rows from before a column with a default was added")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT);
              INSERT INTO People (first) VALUES ('Ann'), ('Bo');
              ALTER TABLE People ADD COLUMN last TEXT DEFAULT 'unknown';
              INSERT INTO People (first, last) VALUES ('Cy', 'Ray');)"
        << idFirstLast << false;
    QTest::newRow("a column of REAL affinity")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT, last DOUBLE PRECISION);
              INSERT INTO People (first, last) VALUES ('Ann', 3.0), ('Bo', 2.5);)"
        << idFirstLast << false;
    QTest::newRow("a computed column")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT, full TEXT AS (first || '!'), last TEXT);
              INSERT INTO People (first, last) VALUES ('Ann', 'Lee');)"
        << idFirstLast << false;
    QTest::newRow("text kept as UTF-16")
        << R"(PRAGMA encoding = 'UTF-16le';
              CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT, last TEXT);
              INSERT INTO People (first, last) VALUES ('Ann', 'Lee');)"
        << idFirstLast << false;
    QTest::newRow("a column the table lacks")
        << R"(CREATE TABLE People (id INTEGER PRIMARY KEY, first TEXT, last TEXT);
              INSERT INTO People (first, last) VALUES ('Ann', 'Lee');)"
        << QStringList{"id", "surname"} << false;
}

// Every value the first look read has SQLite's type and bytes for it, every value a scan gives is
// SQLite's text for it, and no row is missing.
void tst_SqliteChangeWatch::readsRowsAsSqliteDoes()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, columns);
    QFETCH(bool, fromPages);
    const QString path = m_dir->filePath(QStringLiteral("People.mdb"));
    QString error = runShell(path, setup);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // A cell not loaded before the columns read, in another order: a row holds them as it is told.
    // A later look reads the same columns whole, the version after them.
    SqliteChangeWatch::Reading reading{columns, {-1}, columns};
    for (int c = int(columns.size()) - 1; c >= 0; --c)
        reading.from << c;
    SqliteChangeWatch watch(path, QStringLiteral("People"), reading);
    const std::optional<SqliteChangeWatch::Rows> rows = watch.takeFirstRows();
    QCOMPARE(rows.has_value(), fromPages);
    // A null cell stays told apart from an empty one.
    const auto textOf = [](const char *text, int size) { return text ? QByteArray(text, size) : QByteArray("<null>"); };
    std::mutex guard;
    QMap<qint64, QList<QByteArray>> scanned;
    const bool scanWorked = watch.scan(columns, [&](int, qint64 rowid, const QByteArrayView *cells) {
        const std::lock_guard<std::mutex> lock(guard);
        QList<QByteArray> &texts = scanned[rowid];
        for (qsizetype c = 0; c < columns.size(); ++c)
            texts << textOf(cells[c].data(), int(cells[c].size()));
    });
    QCOMPARE(scanWorked, fromPages);
    // A row added rewrites the table's one leaf: the next look reads every row on it.
    error = runShell(path, QStringLiteral("INSERT INTO People DEFAULT VALUES;"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(watch.changedRowids());
    const QHash<qint64, PackedRow> looked = watch.takeLookedRows();
    QCOMPARE(!looked.isEmpty(), fromPages);
    if (!rows)
        return;
    QVERIFY(!watch.takeFirstRows());

    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto closeDb = qScopeGuard([db] { sqlite3_close(db); });
    QStringList quoted;
    for (const QString &column : std::as_const(columns))
        quoted << '"' + column + '"';
    sqlite3_stmt *statement = nullptr;
    const QByteArray sql = QStringLiteral("SELECT rowid, %1 FROM People ORDER BY rowid").arg(quoted.join(", ")).toUtf8();
    QCOMPARE(sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr), SQLITE_OK);
    const auto finalize = qScopeGuard([statement] { sqlite3_finalize(statement); });
    // Each read value has SQLite's type and bytes: cell cellOf(c) of `read` holds column c.
    const auto verifyValues = [&](const PackedRow &read, const auto &cellOf, const QString &whose) {
        for (int c = 0; c < columns.size(); ++c) {
            const int type = sqlite3_column_type(statement, c + 1);
            QByteArray bytes;
            if (type == SQLITE_INTEGER) {
                const qint64 number = sqlite3_column_int64(statement, c + 1);
                bytes = QByteArray(reinterpret_cast<const char *>(&number), 8);
            } else if (type == SQLITE_FLOAT) {
                const double number = sqlite3_column_double(statement, c + 1);
                bytes = QByteArray(reinterpret_cast<const char *>(&number), 8);
            } else if (type != SQLITE_NULL) {
                const auto *blob = static_cast<const char *>(sqlite3_column_blob(statement, c + 1));
                bytes = QByteArray(blob, sqlite3_column_bytes(statement, c + 1));
            }
            const QByteArray where = QStringLiteral("%1, %2").arg(whose, columns[c]).toUtf8();
            QVERIFY2(read.type(cellOf(c)) == type, where.constData());
            QVERIFY2(read.bytes(cellOf(c)).toByteArray() == bytes, where.constData());
        }
    };
    const auto width = int(columns.size());
    int row = 0;
    for (; sqlite3_step(statement) == SQLITE_ROW; ++row) {
        const qint64 rowid = sqlite3_column_int64(statement, 0);
        QVERIFY2(looked.contains(rowid), qPrintable(QString::number(rowid)));
        const PackedRow &whole = looked[rowid];
        QCOMPARE(whole.columnCount(), width + 1);
        verifyValues(whole, [](int c) { return c; }, QStringLiteral("looked row %1").arg(rowid));
        QCOMPARE(whole.value(width).toLongLong(), whole.fingerprint(width));
        if (rowid == rows->rowids.value(row)) {   // the row added last is not among the first rows
            const PackedRow &first = rows->rows[row];
            QCOMPARE(first.columnCount(), width + 1);
            QCOMPARE(first.type(0), int(PackedRow::NotLoaded));
            verifyValues(first, [width](int c) { return width - c; }, QStringLiteral("first row %1").arg(rowid));
            // Asked for as text only now: SQLite's type of a value is not kept past its conversion.
            QList<QByteArray> texts;
            for (int c = 0; c < width; ++c) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c + 1));
                texts << textOf(text, sqlite3_column_bytes(statement, c + 1));
            }
            QCOMPARE(scanned.value(rowid), texts);
        }
    }
    QCOMPARE(row, rows->rows.size() + 1);
    QCOMPARE(looked.size(), row);
    QCOMPARE(scanned.size(), rows->rows.size());
    QCOMPARE(rows->rowids.size(), rows->rows.size());
}

QTEST_GUILESS_MAIN(tst_SqliteChangeWatch)
#include "tst_sqlitechangewatch.moc"
