// Built with a copy of SQLite linked into the executable, beside the shared library that Qt's
// SQLite driver loads: the store must refuse to share a connection between the two.

#include <QTest>

#include "ProgramDir.h"
#include "store/Database.h"
#include "store/Failure.h"

class tst_SqliteCopy : public QObject
{
    Q_OBJECT

private slots:
    void openingRefusesASecondCopyOfSqlite();
};

void tst_SqliteCopy::openingRefusesASecondCopyOfSqlite()
{
    ProgramDir dir;
    Database db;
    Failure failure;
    try {
        db.OpenDatabase(dir.databasePath());
    } catch (const Failure &caught) {
        failure = caught;
    }
    QCOMPARE(failure.number, FailureNumber::NotSqlite);
    QVERIFY2(failure.description.contains("copy"), qPrintable(failure.description));
    QVERIFY(!db.isOpen());
}

QTEST_GUILESS_MAIN(tst_SqliteCopy)
#include "tst_sqlitecopy.moc"
