/*
 * Checks fromWindows1252 and toWindows1252 against each other in both directions, using table
 * rows, all 256 byte values and text the code page cannot hold.
 */
#include "text/Windows1252.h"

#include <QTest>

class tst_Windows1252 : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("ASCII with CR LF") << QByteArray("Hi\r\nthere") << QStringLiteral("Hi\r\nthere");
        // The explicit length keeps the NUL byte, which the plain char pointer constructor would
        // stop at.
        QTest::newRow("NUL and DEL") << QByteArray("\0\x7F", 2) << QStringLiteral("\u0000\u007F");
        QTest::newRow("Latin-1 half") << QByteArray("\xE9\xF6\xB3\xA0\xFF") << QStringLiteral("\u00E9\u00F6\u00B3\u00A0\u00FF");
        QTest::newRow("0x80 to 0x9F") << QByteArray("\x80\x82\x8A\x8C\x92\x96\x99\x9F")
                                      << QStringLiteral("\u20AC\u201A\u0160\u0152\u2019\u2013\u2122\u0178");
        // The five bytes the code page leaves undefined decode to the code points with the same
        // number, so no byte is lost on decoding.
        QTest::newRow("undefined bytes keep their numbers") << QByteArray("\x81\x8D\x8F\x90\x9D")
                                                            << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
    }

    void decodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fromWindows1252(bytes), text);
        QCOMPARE(toWindows1252(text), bytes);
    }

    void everyByteSurvivesTheRoundTrip()
    {
        // Holds every byte value once, in order, so the decoded text needs exactly one unit per
        // byte and must encode back to the same 256 bytes.
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString text = fromWindows1252(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(toWindows1252(text), all);
    }

    void unencodableUnitsBecomeQuestionMarks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("Greek") << QStringLiteral("\u03A9") << QByteArray("?");
        // 0x80 and 0x9F decode to other characters, so U+0080 and U+009F have no byte of their own
        // and each becomes a question mark.
        QTest::newRow("C1 control without a code") << QStringLiteral("\u0080\u009F") << QByteArray("??");
        // One character outside the BMP is two UTF-16 units, so it costs two question marks.
        QTest::newRow("surrogate pair") << QStringLiteral("a\U0001F600b") << QByteArray("a??b");
    }

    void unencodableUnitsBecomeQuestionMarks()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(toWindows1252(text), bytes);
    }
};

QTEST_GUILESS_MAIN(tst_Windows1252)
#include "tst_Windows1252.moc"
