#include "import/CryptBytes.h"

#include <QTest>

// Must stay the only test in this process: any keyed call would leave its state behind.
class tst_CipherStartState : public QObject
{
    Q_OBJECT

private slots:
    void unkeyedCallBeforeAnyKeyLeavesDataUnchanged()
    {
        QByteArray data(1001, Qt::Uninitialized);
        for (qsizetype n = 0; n < data.size(); ++n)
            data[n] = char(n * 37 + 11);
        const QByteArray original = data;

        CryptBytes(data, QString());
        QCOMPARE(data, original);
        CryptBytes(data, QString());
        QCOMPARE(data, original);
    }
};

QTEST_GUILESS_MAIN(tst_CipherStartState)
#include "tst_CipherStartState.moc"
