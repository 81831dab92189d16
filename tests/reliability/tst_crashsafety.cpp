#include <csignal>
#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include "FakeDesktop.h"
#include "Generations.h"
#include "ProgramDir.h"
#include "app/ProductInfo.h"
#include "app/ProductSettings.h"
#include "app/frmMain.h"
#include "list/frmContList.h"
#include "store/ContactFields.h"

// A child process runs the program's own code over one program directory: it imports profiles and
// saves edits through the detail window without pause, telling its parent on stdout what it has
// finished ("I <generation>" once an import has returned, "E <generation> <edit>" once a save has
// closed its window, "M <text>" for any message). The parent kills it with SIGKILL at a random
// moment and then checks the directory as the next start would find it.

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Opens a random contact as a double-click on its list entry does, marks every box but the
// picture path with the next edit of its generation and presses "Update database".
bool editOne(frmMain &frame, QRandomGenerator &random, qint64 &generation, int &edit)
{
    auto *list = frame.contactList()->findChild<QListView *>(QStringLiteral("List1"));
    if (list->model()->rowCount() == 0)
        return false;
    const QModelIndex item = list->model()->index(int(random.bounded(list->model()->rowCount())), 0);
    const QString caption = QStringLiteral("Profiles - ") + item.data().toString();
    list->setCurrentIndex(item);
    list->scrollTo(item);
    // An item view opens on a double-click only where the press before it landed.
    const QPoint centre = list->visualRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    QMdiSubWindow *window = nullptr;
    for (QMdiSubWindow *candidate : frame.mdiArea()->subWindowList()) {
        if (candidate->windowTitle() == caption)
            window = candidate;
    }
    if (!window) {
        say(QStringLiteral("M no detail window for ") + item.data().toString());
        return false;
    }
    QWidget *form = window->widget();
    if (!parseMarker(boxTextOf(form, "txtFName"), generation, edit)) {
        say(QStringLiteral("M unmarked record ") + caption);
        return false;
    }
    ++edit;
    for (const ContactField &field : ContactFields) {
        if (qstrcmp(field.name, "pic") != 0)
            setBoxTextOf(form, field.control, markedText(generation, edit, field.name));
    }
    QPointer<QMdiSubWindow> watched(window);
    form->findChild<QPushButton *>(QStringLiteral("cmdOK"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !watched;
}

int runChild(int argc, char **argv)
{
    // --crash-child <program dir> <incoming dir> <first generation> <seed>
    QApplication app(argc, argv);
    const QString programDir = QString::fromLocal8Bit(argv[2]);
    const QDir incoming(QString::fromLocal8Bit(argv[3]));
    qint64 next = QByteArray(argv[4]).toLongLong();
    QRandomGenerator random(QByteArray(argv[5]).toUInt());

    FakeDesktop desktop;
    frmMain frame(programDir, desktop.desktop());
    if (!frame.MDIForm_Load()) {
        say(QStringLiteral("M ") + desktop.prompts.messages.value(0).text);
        return 2;
    }
    frame.show();
    say(QStringLiteral("R"));
    qsizetype told = 0;
    for (;;) {
        if (random.bounded(3) == 0) {
            qint64 generation = 0;
            int edit = 0;
            if (editOne(frame, random, generation, edit))
                say(QStringLiteral("E %1 %2").arg(generation).arg(edit));
        } else {
            const qint64 generation = next++;
            const QString path = writeFile(incoming.filePath(QStringLiteral("g%1.xxp").arg(generation)),
                                           generationProfile(generation));
            frame.importFiles({path});
            QFile::remove(path);
            if (desktop.prompts.messages.size() == told)
                say(QStringLiteral("I %1").arg(generation));
        }
        for (; told < desktop.prompts.messages.size(); ++told)
            say(QStringLiteral("M ") + desktop.prompts.messages[told].text);
    }
}

// What the parent has learned from every child so far.
struct Finished
{
    QSet<qint64> imports;
    QHash<qint64, int> edits;   // generation -> highest edit reported saved
    QStringList messages;

    void take(const QByteArray &output)
    {
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (line.startsWith("I "))
                imports.insert(words.value(1).toLongLong());
            else if (line.startsWith("E "))
                edits[words.value(1).toLongLong()] = qMax(edits.value(words.value(1).toLongLong()), words.value(2).toInt());
            else if (line.startsWith("M "))
                messages << QString::fromUtf8(line.mid(2));
        }
    }
};

struct Leftovers
{
    int wholePictures = 0;     // pictures no record names, complete
    int partialPictures = 0;   // pictures no record names, cut short by the kill
    QStringList otherFiles;    // anything else the program left behind
};

} // namespace

class tst_CrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void killedAtRandomMomentsLosesNothing();

private:
    // Checks the program directory after a kill; returns false (with the test failed) at the first fault.
    bool checkDirectory(const ProgramDir &dir, const Finished &finished, Leftovers &leftovers);

    QHash<QString, qint64> m_verifiedPictures;   // path -> size of a picture already compared byte by byte
};

void tst_CrashSafety::killedAtRandomMomentsLosesNothing()
{
    ProgramDir dir;
    dir.writeSettings(TestProfileKey);
    QTemporaryDir incoming;
    const quint32 seed = qEnvironmentVariableIsSet("CRASH_SEED") ? qEnvironmentVariableIntValue("CRASH_SEED")
                                                                 : QRandomGenerator::global()->generate();
    const int kills = qEnvironmentVariableIsSet("CRASH_KILLS") ? qEnvironmentVariableIntValue("CRASH_KILLS") : 220;
    qInfo("seed %u (CRASH_SEED=%u repeats this run)", seed, seed);
    QRandomGenerator random(seed);

    Finished finished;
    Leftovers leftovers;
    int duringStart = 0;
    QElapsedTimer clock;
    clock.start();
    for (int kill = 0; kill < kills; ++kill) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crash-child"), dir.path(), incoming.path(),
                     QString::number(qint64(kill + 1) * 100000), QString::number(random.generate())});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // Most kills fall into the work; some into the start, which may be rolling back what the
        // previous kill interrupted.
        QByteArray output;
        if (random.bounded(10) == 0) {
            ++duringStart;
        } else {
            while (!output.contains("R\n") && child.state() == QProcess::Running)
                if (child.waitForReadyRead(10000))
                    output += child.readAllStandardOutput();
            QVERIFY2(output.contains("R\n"), output.constData());
        }
        QThread::usleep(random.bounded(80000));
        QVERIFY2(child.state() == QProcess::Running, "the child ended before it was killed");
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        output += child.readAllStandardOutput();
        finished.take(output);
        QVERIFY2(finished.messages.isEmpty(), qPrintable(finished.messages.join(QLatin1Char('\n'))));
        if (!checkDirectory(dir, finished, leftovers)) {
            qInfo("after kill %d; the child said on stderr:\n%s", kill + 1, child.readAllStandardError().constData());
            return;
        }
    }

    int edited = 0;
    for (int edit : std::as_const(finished.edits))
        edited += edit;
    qInfo("%d kills (%d during the start) in %lld ms: %lld imports and %d saves finished, %d records stored",
          kills, duringStart, clock.elapsed(), qlonglong(finished.imports.size()), edited, dir.rowCount());
    qInfo("left behind: %d whole and %d partial pictures that no record names; other files: %s",
          leftovers.wholePictures, leftovers.partialPictures,
          leftovers.otherFiles.isEmpty() ? "none" : qPrintable(leftovers.otherFiles.join(QLatin1String(", "))));
    // A program that stalls after a kill (waiting on something the kill left behind) finishes few.
    QVERIFY(finished.imports.size() >= kills / 5);
    QVERIFY(edited > 0);
}

bool tst_CrashSafety::checkDirectory(const ProgramDir &dir, const Finished &finished, Leftovers &leftovers)
{
    [&] {
        // A fresh connection, as the next start opens one: it rolls back whatever the kill interrupted.
        const QString name = QStringLiteral("crash-check");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(dir.databasePath());
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery check(db);
            QVERIFY2(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next(), qPrintable(check.lastError().text()));
            QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));

            QSqlQuery rows(db);
            QVERIFY(rows.exec(QStringLiteral("SELECT * FROM Contacts")));
            QSet<qint64> stored;
            QSet<QString> named;
            while (rows.next()) {
                qint64 generation = 0;
                int edit = 0;
                const QString first = rows.value(QStringLiteral("FName")).toString();
                QVERIFY2(parseMarker(first, generation, edit),
                         qPrintable(QStringLiteral("record %1 has the first name \"%2\"")
                                        .arg(rows.value(QStringLiteral("ProfileID")).toString(), first)));
                QVERIFY2(!stored.contains(generation), qPrintable(QStringLiteral("g%1 stored twice").arg(generation)));
                stored.insert(generation);
                // Every field from one and the same write.
                for (const ContactField &field : ContactFields) {
                    const QString value = rows.value(QLatin1String(field.name)).toString();
                    if (qstrcmp(field.name, "pic") != 0)
                        QCOMPARE(value, markedText(generation, edit, field.name));
                }
                QVERIFY2(edit >= finished.edits.value(generation), qPrintable(QStringLiteral("a saved edit of g%1 is lost").arg(generation)));

                const QString pic = rows.value(QStringLiteral("pic")).toString();
                if (pictureName(generation).isEmpty()) {
                    QCOMPARE(pic, QStringLiteral(" "));
                    continue;
                }
                const QFileInfo picture(pic);
                QCOMPARE(picture.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
                // Its own name, or that name with "!" in front when the name was taken.
                QVERIFY2(QRegularExpression(QStringLiteral("^!*") + QRegularExpression::escape(pictureName(generation)) + QLatin1Char('$'))
                             .match(picture.fileName())
                             .hasMatch(),
                         qPrintable(pic));
                named.insert(picture.fileName());
                const QByteArray expected = pictureFileBytes(generation);
                QVERIFY2(picture.isFile(), qPrintable(QStringLiteral("g%1 names the missing picture %2").arg(generation).arg(pic)));
                if (m_verifiedPictures.value(pic, -1) != expected.size()) {
                    QVERIFY2(readFile(pic) == expected, qPrintable(QStringLiteral("the picture of g%1 is not whole").arg(generation)));
                    m_verifiedPictures.insert(pic, expected.size());
                } else {
                    QCOMPARE(picture.size(), qint64(expected.size()));
                }
            }
            for (qint64 generation : finished.imports)
                QVERIFY2(stored.contains(generation), qPrintable(QStringLiteral("the finished import g%1 is lost").arg(generation)));

            // What is left in the directory besides the database, the settings and the named pictures.
            const QStringList own = {QLatin1String(ProductInfo::DatabaseFile), QLatin1String(ProductInfo::SettingsFile),
                                     QLatin1String(ProductInfo::DatabaseFile) + QLatin1String("-journal")};
            Leftovers now;
            for (const QString &file : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (own.contains(file) || named.contains(file))
                    continue;
                if (file.startsWith(QLatin1Char('g')) && file.endsWith(QLatin1String(".bmp"))) {
                    const qint64 generation = file.mid(1, file.size() - 5).toLongLong();
                    if (readFile(dir.file(file)) == pictureFileBytes(generation))
                        ++now.wholePictures;
                    else
                        ++now.partialPictures;
                } else if (file.endsWith(QLatin1String("shared.bmp"))) {
                    // Which generation wrote it is not known: whole or not, it counts as partial.
                    ++now.partialPictures;
                } else {
                    now.otherFiles << file;
                }
            }
            leftovers = now;
        }
        QSqlDatabase::removeDatabase(name);

        // The settings are rewritten by every import: the profile key must survive a kill in the middle.
        QCOMPARE(QSettings(dir.file(QLatin1String(ProductInfo::SettingsFile)), QSettings::IniFormat)
                     .value(QLatin1String(SettingsKeys::ProfileKey))
                     .toString(),
                 TestProfileKey);
    }();
    return !QTest::currentTestFailed();
}

int main(int argc, char **argv)
{
    if (argc == 6 && qstrcmp(argv[1], "--crash-child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    tst_CrashSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashsafety.moc"
