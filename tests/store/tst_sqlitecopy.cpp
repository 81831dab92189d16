// Built with a copy of SQLite linked into the executable, beside the shared library that Qt's
// SQLite driver loads: the store must refuse to share a connection between the two.

#include <dlfcn.h>
#include <sqlite3.h>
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
    // Where the executable exports its copy (sanitizer builds do), the driver's calls bind to it as
    // well: then only one copy is in use and there is nothing to refuse.
    if (dlsym(RTLD_DEFAULT, "sqlite3_open_v2") == reinterpret_cast<void *>(&sqlite3_open_v2))
        QSKIP("the driver's SQLite calls reach this executable's own copy: there is one copy in use");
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
