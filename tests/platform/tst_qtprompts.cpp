#include <QtTest>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>

#include "platform/QtDesktop.h"

namespace {

// Stands in for the desktop's handler of the schemes a link in a message could name.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void open(const QUrl &url) { opened.append(url); }
    QList<QUrl> opened;
};

} // namespace

// The real message box, run modally, with texts that come from outside the program.
class tst_QtPrompts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void markupIsShownAsWritten_data();
    void markupIsShownAsWritten();

private:
    UrlCatcher m_catcher;
    const QStringList m_schemes{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};
};

void tst_QtPrompts::init()
{
    m_catcher.opened.clear();
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, &m_catcher, "open");
}

void tst_QtPrompts::cleanup()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void tst_QtPrompts::markupIsShownAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Prompts::Buttons>("buttons");

    // Each text is a link from its first character on, where the test clicks.
    QTest::newRow("refused picture name")
        << "<a href=\"file:///x/secret\">press here</a>: the picture name is not a plain file name"
        << Prompts::Buttons::Ok;
    QTest::newRow("contact to delete")
        << "<a href=\"https://example.com/\">Delete: 1 - Anna Berg</a>?" << Prompts::Buttons::YesNo;
    QTest::newRow("whole document") << "<html><body><h1><a href=\"file:///x\">Error</a></h1></body></html>"
                                    << Prompts::Buttons::Ok;
}

void tst_QtPrompts::markupIsShownAsWritten()
{
    QFETCH(QString, text);
    QFETCH(Prompts::Buttons, buttons);

    QPointer<QLabel> label;
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    bool linkActivated = false;
    bool closed = false;
    // The box is modal: it is inspected and clicked from inside its own event loop.
    std::function<void()> driveBox = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, driveBox);
            return;
        }
        label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            format = label->textFormat();
            shown = label->text();
            connect(label, &QLabel::linkActivated, [&] { linkActivated = true; });
            const QRect text = label->contentsRect();
            const QPoint firstCharacter(text.left() + 3, text.center().y());
            QTest::mouseClick(label, Qt::LeftButton, {}, firstCharacter);
        }
        closed = true;
        box->done(QMessageBox::No);
    };
    QTimer::singleShot(0, driveBox);

    QtPrompts prompts;
    prompts.message(nullptr, text, QStringLiteral("Amoravia"), buttons, Prompts::Icon::Critical);

    QVERIFY(closed);
    QVERIFY2(!shown.isNull(), "the message box has no text label");
    QCOMPARE(m_catcher.opened, QList<QUrl>());
    QVERIFY(!linkActivated);
    QCOMPARE(shown, text);
    QCOMPARE(format, Qt::PlainText);
}

QTEST_MAIN(tst_QtPrompts)
#include "tst_qtprompts.moc"
