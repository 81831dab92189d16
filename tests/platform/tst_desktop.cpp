/*
 * Checks the free functions that decide what may be handed to the desktop: webAddress turns typed
 * text into a URL or an invalid one, isShellTarget accepts or refuses a URL, and mailAddress
 * builds a mail URL from an address. Each check is data-driven, with one row per case and a shared
 * body. The web-address rows also require every accepted result to pass isShellTarget, so the two
 * functions must agree.
 */
#include <QtTest>

#include "platform/Desktop.h"

// What may leave the program for the desktop: web addresses typed or read from a profile, mail
// addresses, and the targets the shell accepts.
class tst_Desktop : public QObject
{
    Q_OBJECT

private slots:
    void webAddressOf_data();
    void webAddressOf();
    void shellTarget_data();
    void shellTarget();
    void mailAddressKeepsEverythingInTheAddress_data();
    void mailAddressKeepsEverythingInTheAddress();
};

void tst_Desktop::webAddressOf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");   // empty: nothing is opened

    QTest::newRow("no scheme") << "www.example.com/anna" << "http://www.example.com/anna";
    QTest::newRow("no scheme, a port") << "host:8080/path" << "http://host:8080/path";
    QTest::newRow("no scheme, a port and nothing more") << "localhost:8080" << "http://localhost:8080";
    QTest::newRow("no scheme, a port and a query") << "example.com:81?a=1" << "http://example.com:81?a=1";
    QTest::newRow("http") << "http://example.com/" << "http://example.com/";
    QTest::newRow("https with a query") << "https://example.com/a?b=1" << "https://example.com/a?b=1";
    // The scheme and the host come back in lower case, while the path keeps its case.
    QTest::newRow("scheme in capitals") << "HTTPS://Example.com/x" << "https://example.com/x";
    QTest::newRow("blanks around") << "  https://example.com/  " << "https://example.com/";

    // A mail URL is refused here even though isShellTarget accepts a plain one, so webAddress only
    // ever yields http or https.
    QTest::newRow("mail address") << "mailto:anna@example.com" << "";
    QTest::newRow("mail address with headers") << "mailto:anna@example.com?cc=x@example.com" << "";
    QTest::newRow("local file") << "file:///etc/passwd" << "";
    QTest::newRow("script") << "javascript:alert(1)" << "";
    QTest::newRow("other scheme with a host") << "ftp://example.com/x" << "";
    QTest::newRow("other scheme with user and host") << "ssh:anna@example.com" << "";
    QTest::newRow("data") << "data:text/html,<b>x</b>" << "";
    // A web scheme without "//" and a host is refused rather than read as a relative path.
    QTest::newRow("http without a host") << "http:example.com" << "";
    QTest::newRow("local path") << "/usr/bin/xterm" << "";
    QTest::newRow("drive letter") << "C:\\Windows\\notepad.exe" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("a blank") << " " << "";
}

void tst_Desktop::webAddressOf()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QUrl url = webAddress(text);
    if (expected.isEmpty()) {
        // On failure the message shows the URL that was wrongly produced.
        QVERIFY2(!url.isValid(), qPrintable(url.toString()));
    } else {
        // The expected text is parsed in strict mode, so the comparison fails if the row itself is
        // malformed.
        QCOMPARE(url, QUrl(expected, QUrl::StrictMode));
        QVERIFY(isShellTarget(url));
    }
}

void tst_Desktop::shellTarget_data()
{
    QTest::addColumn<QUrl>("target");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("http") << QUrl("http://example.com/a") << true;
    QTest::newRow("https") << QUrl("https://example.com") << true;
    QTest::newRow("mail address") << QUrl("mailto:anna@example.com") << true;
    // A mail URL passes only with a non-empty address and no query or fragment, because either
    // could add headers or text.
    QTest::newRow("http without a host") << QUrl("http:/a") << false;
    QTest::newRow("mail address with a header") << QUrl("mailto:anna@example.com?bcc=x@example.com") << false;
    QTest::newRow("mail address with a fragment") << QUrl("mailto:anna@example.com#x") << false;
    QTest::newRow("empty mail address") << QUrl("mailto:") << false;
    QTest::newRow("local file") << QUrl("file:///etc/passwd") << false;
    QTest::newRow("script") << QUrl("javascript:alert(1)") << false;
    QTest::newRow("relative path") << QUrl("xterm") << false;
    QTest::newRow("invalid") << QUrl() << false;
}

void tst_Desktop::shellTarget()
{
    QFETCH(QUrl, target);
    QFETCH(bool, accepted);
    QCOMPARE(isShellTarget(target), accepted);
}

void tst_Desktop::mailAddressKeepsEverythingInTheAddress_data()
{
    QTest::addColumn<QString>("address");

    QTest::newRow("plain") << "anna@example.com";
    QTest::newRow("a blank in front") << " anna@example.com";
    QTest::newRow("headers") << "anna@example.com?cc=x@example.com&body=hi";
    QTest::newRow("fragment") << "anna@example.com#x";
    // Percent signs must come back undecoded, so "%40" stays three characters and never becomes an
    // '@'.
    QTest::newRow("percent signs") << "anna%40x@example.com%3Fcc=y";
    QTest::newRow("accents") << "jos\u00e9@example.com";
}

void tst_Desktop::mailAddressKeepsEverythingInTheAddress()
{
    QFETCH(QString, address);
    const QUrl url = mailAddress(address);
    QVERIFY(isShellTarget(url));
    // A '?' or '#' in the address must stay inside the path, not start a query or fragment.
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    // The fully decoded path must equal the input exactly, leading blank and accents included.
    QCOMPARE(url.path(QUrl::FullyDecoded), address);
}

QTEST_GUILESS_MAIN(tst_Desktop)
#include "tst_desktop.moc"
