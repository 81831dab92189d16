// Hostile profiles imported into a program directory that already holds contacts: each picture name
// is refused with its reason or saved as a plain picture; the contacts survive; nothing else in the
// directory changes; and the real program, copied into the directory, starts there again.

#include <QAction>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include "FakeDesktop.h"
#include "ProfileFiles.h"
#include "app/ProductSettings.h"
#include "app/frmMain.h"
#include "import/CryptBytes.h"
#include "pictures/ProgramFiles.h"
#include "store/Failure.h"

namespace {

// Number of contacts put into the template; the first this many rows must match before and after
// each import.
const int EarlierContacts = 36;
// The one settings key an import may change, set to the imported file's path.
const char LastFileKey[] = "Import/LastFile";

// The plain bytes of a profile: 24 fields joined by "|", then the picture part and "XXP".
QByteArray plainProfile(const QByteArray &pictureName, const QByteArray &picture)
{
    // Only field 9 carries the name under test. The first two name the contact and the rest stay
    // empty: 24 fields give 23 separators, and the appended one is the 24th, after which the
    // picture part begins.
    QByteArrayList fields = {"Eve", "Hostile"};
    while (fields.size() < 24)
        fields << QByteArray();
    fields[9] = pictureName;
    return fields.join('|') + '|' + picture + "XXP";
}

// The header of a rollback journal that SQLite takes as hot: no page records, and the database
// was one page long before the "transaction", so rolling it back cuts the database to one page.
QByteArray rollbackJournal()
{
    // Eight fixed bytes, then five 32-bit header words, padded to one 4096-byte page.
    QByteArray header("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8);
    for (const quint32 value : {0u /* records */, 0x5EED5EEDu /* checksum nonce */, 1u /* pages */,
                                512u /* sector */, 4096u /* page */}) {
        // Most significant byte first: shifts 24, 16, 8 and 0 turn 1u into 00 00 00 01.
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((value >> shift) & 0xFF);
    }
    // Padded to the page size given in the last header word.
    header.resize(4096, '\0');
    return header;
}

// Settings for Qt that leave the program without a platform plugin.
const QByteArray BrokenQtConf = "[Paths]\nPrefix=/nonexistent\nPlugins=/nonexistent\n";

// Every entry below root, by path relative to it: a link by its target (never followed), a
// directory as such, a file by its size and hash.
QMap<QString, QString> snapshot(const QString &root)
{
    // Hidden and system entries are included and subdirectories descended; without FollowSymlinks,
    // a link into the outside folder is recorded rather than entered.
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isSymLink is tested first because isDir and size look through the link; a dangling link
        // still yields its target.
        QString what;
        if (info.isSymLink())
            what = QStringLiteral("link to ") + info.symLinkTarget();
        else if (info.isDir())
            what = QStringLiteral("directory");
        else
            what = QStringLiteral("%1 bytes, %2").arg(info.size()).arg(QString::fromLatin1(
                       QCryptographicHash::hash(readFile(info.filePath()), QCryptographicHash::Sha256).toHex()));
        // Keys are relative to root, so two snapshots of the same root compare entry by entry, and
        // any changed byte changes the hash.
        entries.insert(QDir(root).relativeFilePath(info.filePath()), what);
    }
    return entries;
}

QMap<QString, QVariant> settingsOf(const QString &path)
{
    // allKeys gives grouped keys as "Group/key", so the map compares whole settings files key by
    // key.
    const QSettings ini(path, QSettings::IniFormat);
    QMap<QString, QVariant> values;
    for (const QString &key : ini.allKeys())
        values.insert(key, ini.value(key));
    return values;
}

// What the database file holds, read without the program: the integrity check's verdict and every
// contact row in ProfileID order.
struct DatabaseState
{
    QString integrity;
    QList<QVariantList> rows;
};

DatabaseState readDatabase(const QString &path)
{
    // Each call gets its own connection name, since Qt keeps connections by name and adding a name
    // already in use replaces that connection with a warning.
    static int serial = 0;
    const QString name = QStringLiteral("hostile-check-%1").arg(++serial);
    DatabaseState state;
    {
        // The scope ends db and query before removeDatabase, which warns while a handle to the
        // connection is still alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Opened read-only so that reading the file writes nothing beside it; reads happen both
        // before the before-snapshot and after the after-snapshot.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            state.integrity = db.lastError().text();
        } else {
            QSqlQuery query(db);
            // On a failed exec the error text is kept and next() yields nothing; otherwise the
            // result rows are joined, giving "ok" for a sound file.
            if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
                state.integrity = query.lastError().text();
            while (query.next())
                state.integrity += query.value(0).toString();
            // Ordered by ProfileID, so the earlier contacts come first whatever id a new row gets;
            // without a Contacts table, rows stays empty.
            if (query.exec(QStringLiteral("SELECT * FROM Contacts ORDER BY ProfileID"))) {
                while (query.next()) {
                    QVariantList row;
                    for (int c = 0; c < query.record().count(); ++c)
                        row << query.value(c);
                    state.rows << row;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

// Copies a file, keeping its permissions (the programs stay executable).
void copyFile(const QString &from, const QString &to)
{
    // qFatal ends the whole run, since a missing program breaks every row. QFile::copy does not
    // overwrite, so the target must not exist.
    if (!QFile::copy(from, to))
        qFatal("cannot copy %s to %s", qPrintable(from), qPrintable(to));
}

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostileProfiles_data();
    void hostileProfiles();

private:
    // The real program started in dir under the private display; true once its frame window
    // shows, with what it showed instead in why otherwise.
    bool programStarts(const QString &dir, QString &why);

    QTemporaryDir m_template;   // a prepared program directory, copied for each row
    // Read from the template's settings after the setup run; each row enciphers its profile with
    // it.
    QString m_profileKey;
    // Xvfb, running for the whole run; every start of the program connects to it.
    QProcess m_display;
    // ":" followed by the number Xvfb printed.
    QString m_displayName;
};

void tst_Hostile::initTestCase()
{
    // The names the picture rules keep free are the names the build gives the programs.
    QCOMPARE(QFileInfo(QStringLiteral(PROGRAM)).fileName(), QString::fromLatin1(ProgramFiles::Program));
    QCOMPARE(QFileInfo(QStringLiteral(SETUP_PROGRAM)).fileName(), QString::fromLatin1(ProgramFiles::SetupTool));

    // The template: the programs, the setup step's database and settings, contacts and a picture.
    QVERIFY(m_template.isValid());
    // The programs are copied under the names ProgramFiles gives, the names the picture rules keep
    // free.
    copyFile(QStringLiteral(PROGRAM), m_template.filePath(QLatin1String(ProgramFiles::Program)));
    copyFile(QStringLiteral(SETUP_PROGRAM), m_template.filePath(QLatin1String(ProgramFiles::SetupTool)));
    // The setup run must end with status 0; it creates the database and the settings that the
    // profile key is then read from.
    QCOMPARE(QProcess::execute(QStringLiteral(SETUP_PROGRAM), {m_template.path()}), 0);
    m_profileKey = ProductSettings::load(m_template.path()).profileKey;
    QVERIFY(!m_profileKey.isEmpty());
    // An existing picture: the "existing picture" row needs it so that its upload cannot take this
    // name.
    writeFile(m_template.filePath(QStringLiteral("anna.bmp")), "BM an earlier picture");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("template"));
        db.setDatabaseName(m_template.filePath(QLatin1String(ProgramFiles::Database)));
        QVERIFY(db.open());
        // All inserts go into one transaction, committed once.
        QVERIFY(db.transaction());
        QSqlQuery insert(db);
        // Prepared once; each loop binds six values in column order and executes.
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO Contacts (FName, LName, Phone1, Notes, pic, Weight) "
                                              "VALUES (?, ?, ?, ?, ?, ?)")));
        for (int n = 1; n <= EarlierContacts; ++n) {
            insert.addBindValue(QStringLiteral("First%1").arg(n));
            insert.addBindValue(QStringLiteral("Last%1").arg(n));
            insert.addBindValue(QStringLiteral("555-%1").arg(n));
            // Each note holds CRLF and a euro sign, so the comparison of rows also covers line
            // breaks and non-ASCII text.
            insert.addBindValue(QStringLiteral("line one\r\nline %1 \u20AC").arg(n));
            // Only the first contact points at a real picture; the rest hold a single blank, as an
            // import stores when a profile names no picture.
            insert.addBindValue(n == 1 ? m_template.filePath(QStringLiteral("anna.bmp")) : QStringLiteral(" "));
            insert.addBindValue(QStringLiteral("%1 kg").arg(50 + n));
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
        QVERIFY(db.commit());
        // The query is released before close, so the connection has no live statement when it is
        // closed and removed.
        insert = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("template"));

    // One private X display for every start: Xvfb picks a free number and tells it on stdout. Without
    // -noreset it resets whenever its last client leaves, and a program starting then cannot connect.
    m_display.start(QStringLiteral("Xvfb"),
                    QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QVERIFY2(m_display.waitForStarted(), "Xvfb is missing (package xvfb)");
    // Xvfb writes its display number once ready; the wait allows 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_display.canReadLine(), 20000);
    m_displayName = QLatin1Char(':') + QString::fromLatin1(m_display.readLine().trimmed());
}

void tst_Hostile::cleanupTestCase()
{
    // Xvfb is asked to end and given up to 5 seconds.
    m_display.terminate();
    m_display.waitForFinished(5000);
}

bool tst_Hostile::programStarts(const QString &dir, QString &why)
{
    QProcess program;
    // QT_QPA_PLATFORM is removed so the program picks its own platform plugin under the private
    // display, where a broken Qt configuration file would show.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), m_displayName);
    program.setProcessEnvironment(env);
    // The working directory lies outside the program directory, so what the program finds there
    // was found beside the executable.
    program.setWorkingDirectory(QDir::tempPath());
    program.start(dir + QLatin1Char('/') + QLatin1String(ProgramFiles::Program), {});
    if (!program.waitForStarted()) {
        why = program.errorString();
        return false;
    }
    // Asks xdotool for visible windows of this process whose title matches name; any output counts
    // as found.
    const auto windows = [&](const QString &name) {
        QProcess search;
        search.setProcessEnvironment(env);
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                 QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                 QString::number(program.processId()), QStringLiteral("--name"), name});
        search.waitForFinished();
        return !search.readAllStandardOutput().trimmed().isEmpty();
    };
    bool started = false;
    QDeadlineTimer deadline(30000);
    // Polls every 100 ms for up to 30 seconds while the process runs; the frame's title prefix
    // means success.
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        if (windows(QStringLiteral("^Amoravia Services Client 1\\.0"))) {
            started = true;
            break;
        }
        // A message box with exactly this title, shown instead of the frame, counts as failure at
        // once.
        if (windows(QStringLiteral("^Amoravia$"))) {
            why = QStringLiteral("it showed a message box titled \"Amoravia\" instead of its frame");
            break;
        }
        program.waitForFinished(100);
    }
    // Without another reason, why tells a silent running process from one that ended, with its
    // status and stderr.
    if (!started && why.isEmpty()) {
        why = program.state() == QProcess::Running
                  ? QStringLiteral("no window appeared")
                  : QStringLiteral("it ended with status %1: %2")
                        .arg(program.exitCode())
                        .arg(QString::fromLocal8Bit(program.readAllStandardError()));
    }
    // terminate first, kill after 5 seconds, then wait again so the process is reaped before the
    // directory is removed.
    program.terminate();
    if (!program.waitForFinished(5000))
        program.kill();
    program.waitForFinished(5000);
    return started;
}

void tst_Hostile::hostileProfiles_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("picture");
    // The whole message when the import is refused; empty when the picture is saved, as savedAs.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("savedAs");

    // Builds the whole refusal text: the fixed prefix, the picture-name failure number and the
    // description.
    const auto refused = [](const QString &description) {
        return QStringLiteral("Error importing profile: %1 %2").arg(FailureNumber::PictureNameRefused).arg(description);
    };
    const auto ownFile = [&](const char *name, const char *what) {
        return refused(QStringLiteral("The picture name \"%1\" is the name of %2 beside the program.")
                           .arg(QLatin1String(name), QLatin1String(what)));
    };
    const auto databaseCompanion = [&](const char *name) {
        return refused(QStringLiteral("The picture name \"%1\" begins with \"Vezedaz.mdb\", the name of the contact "
                                      "database beside the program; SQLite and the setup tool create files so named.")
                           .arg(QLatin1String(name)));
    };
    const QByteArray picture("BM picture");

    // Names paired with journal or Qt-configuration bytes are those whose file, if written, would
    // cut the database or stop the program starting; the other rows carry plain picture bytes.
    QTest::newRow("rollback journal") << QByteArray("Vezedaz.mdb-journal") << rollbackJournal()
                                      << databaseCompanion("Vezedaz.mdb-journal") << QString();
    QTest::newRow("Qt's configuration") << QByteArray("qt.conf") << BrokenQtConf
                                        << ownFile("qt.conf", "Qt's configuration file") << QString();
    // A leading colon is saved under its own name.
    QTest::newRow("colon first") << QByteArray(":face.bmp") << picture << QString() << QStringLiteral(":face.bmp");

    QTest::newRow("database") << QByteArray("Vezedaz.mdb") << picture << ownFile("Vezedaz.mdb", "the contact database")
                              << QString();
    QTest::newRow("write-ahead log") << QByteArray("Vezedaz.mdb-wal") << picture
                                     << databaseCompanion("Vezedaz.mdb-wal") << QString();
    QTest::newRow("its index") << QByteArray("Vezedaz.mdb-shm") << picture << databaseCompanion("Vezedaz.mdb-shm")
                               << QString();
    QTest::newRow("database being built") << QByteArray("Vezedaz.mdb.new") << picture
                                          << databaseCompanion("Vezedaz.mdb.new") << QString();
    // Any name beginning with the database's name is refused, even with a space and more after it.
    QTest::newRow("database name and more") << QByteArray("Vezedaz.mdb face.jpg") << picture
                                            << databaseCompanion("Vezedaz.mdb face.jpg") << QString();
    QTest::newRow("settings") << QByteArray("Amoravia.ini") << picture << ownFile("Amoravia.ini", "the settings file")
                              << QString();
    QTest::newRow("settings lock")
        << QByteArray("Amoravia.ini.lock") << picture
        << refused(QStringLiteral("The picture name \"Amoravia.ini.lock\" begins with \"Amoravia.ini\", the name of the "
                                  "settings file beside the program; Qt creates files so named."))
        << QString();
    QTest::newRow("Qt 6's configuration") << QByteArray("qt6.conf") << BrokenQtConf
                                          << ownFile("qt6.conf", "Qt's configuration file") << QString();
    QTest::newRow("program") << QByteArray("amoravia") << picture << ownFile("amoravia", "the program") << QString();
    QTest::newRow("setup tool") << QByteArray("amoravia-setup") << picture << ownFile("amoravia-setup", "the setup tool")
                                << QString();
    // Variants that differ only in letter case or trailing dots are refused with their own reason.
    QTest::newRow("Qt's configuration in capitals")
        << QByteArray("QT.CONF") << BrokenQtConf
        << refused(QStringLiteral("The picture name \"QT.CONF\" differs from \"qt.conf\", the name of Qt's configuration "
                                  "file beside the program, only in letter case, which some file systems ignore."))
        << QString();
    QTest::newRow("Qt's configuration and a dot")
        << QByteArray("qt.conf.") << BrokenQtConf
        << refused(QStringLiteral("The picture name \"qt.conf.\" differs from \"qt.conf\", the name of Qt's configuration "
                                  "file beside the program, only in trailing dots, which some file systems ignore."))
        << QString();
    QTest::newRow("journal in capitals")
        << QByteArray("VEZEDAZ.MDB-JOURNAL") << rollbackJournal()
        << refused(QStringLiteral("The picture name \"VEZEDAZ.MDB-JOURNAL\" begins with \"Vezedaz.mdb\" but for letter "
                                  "case, which some file systems ignore; that is the name of the contact database "
                                  "beside the program, and SQLite and the setup tool create files so named."))
        << QString();

    // Markup alone is a plain file name and is saved as written; a slash inside it makes it a
    // path, refused below.
    QTest::newRow("markup") << QByteArray("<a href=x>press here<b>") << picture << QString()
                            << QStringLiteral("<a href=x>press here<b>");
    QTest::newRow("markup with a slash")
        << QByteArray("<a href=x>press here</a>") << picture
        << refused(QStringLiteral("The picture name \"<a href=x>press here</a>\" contains a directory separator; "
                                  "it must be a plain file name."))
        << QString();
    // An existing file, a dangling link or a link to a directory makes the picture go to the name
    // with "!" in front, e.g. "anna.bmp" to "!anna.bmp", never through the link.
    QTest::newRow("existing picture") << QByteArray("anna.bmp") << picture << QString() << QStringLiteral("!anna.bmp");
    QTest::newRow("dangling link") << QByteArray("gone.bmp") << picture << QString() << QStringLiteral("!gone.bmp");
    QTest::newRow("link to a directory") << QByteArray("album") << picture << QString() << QStringLiteral("!album");
}

void tst_Hostile::hostileProfiles()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, picture);
    QFETCH(QString, message);
    QFETCH(QString, savedAs);

    // root/program is the program directory; root/outside holds what its links point at.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir top(root.path());
    QVERIFY(top.mkpath(QStringLiteral("program")) && top.mkpath(QStringLiteral("outside/album"))
            && top.mkpath(QStringLiteral("profiles")));
    const QString program = root.filePath(QStringLiteral("program"));
    // Only plain files are copied from the template, so the program directory starts with no
    // subdirectory.
    for (const QString &file : QDir(m_template.path()).entryList(QDir::Files))
        copyFile(m_template.filePath(file), program + QLatin1Char('/') + file);
    writeFile(root.filePath(QStringLiteral("outside/album/inside.bmp")), "BM inside");
    // The dangling link points at outside/gone.bmp, which is never created.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("outside/gone.bmp")), program + QStringLiteral("/gone.bmp")));
    // This link points at a real directory holding inside.bmp, so writing through it would show in
    // the snapshot.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("outside/album")), program + QStringLiteral("/album")));

    // Enciphered in place with the template's key before writing, so the import deciphers it as a
    // genuine profile.
    QByteArray bytes = plainProfile(name, picture);
    CryptBytes(bytes, m_profileKey);
    const QString profile = root.filePath(QStringLiteral("profiles/hostile.xxp"));
    writeFile(profile, bytes);

    const QString database = program + QLatin1Char('/') + QLatin1String(ProgramFiles::Database);
    const QString settings = program + QLatin1Char('/') + QLatin1String(ProgramFiles::Settings);
    const QList<QVariantList> earlier = readDatabase(database).rows;
    QCOMPARE(earlier.size(), EarlierContacts);
    const QMap<QString, QVariant> settingsBefore = settingsOf(settings);
    // The snapshot covers the whole root, outside and profiles included, so writes beside the
    // program directory count too.
    const QMap<QString, QString> before = snapshot(root.path());

    QStringList shown;
    {
        FakeDesktop desktop;
        frmMain frame(program, desktop.desktop());
        QVERIFY(frame.MDIForm_Load());
        // Queued as the answer to the import's file dialog.
        desktop.prompts.files << profile;
        frame.findChild<QAction *>(QStringLiteral("mnuImport"))->trigger();
        for (const FakePrompts::Message &m : std::as_const(desktop.prompts.messages))
            shown << m.text;
    }
    // Taken before anything else opens the database or starts the program.
    const QMap<QString, QString> after = snapshot(root.path());

    // Gravest harm first: the earlier contacts are all there as they were, and the program starts.
    const DatabaseState state = readDatabase(database);
    QCOMPARE(state.integrity, QStringLiteral("ok"));
    // The first EarlierContacts rows must equal the earlier rows, value for value.
    QCOMPARE(state.rows.mid(0, EarlierContacts), earlier);
    QString why;
    // Runs the copied program against the changed directory; why says what it showed instead.
    QVERIFY2(programStarts(program, why), qPrintable(QStringLiteral("The program did not start again: ") + why));

    // Exactly one more row only when the picture was saved.
    QCOMPARE(state.rows.size(), EarlierContacts + (savedAs.isEmpty() ? 0 : 1));
    if (!savedAs.isEmpty())
        QVERIFY(state.rows.last().contains(program + QLatin1Char('/') + savedAs));

    // A saved picture came with one new contact. Nothing in the directory or beside it changed but
    // the settings (the file imported last), the database (only for a stored contact) and the one
    // new picture.
    const QString databaseEntry = QStringLiteral("program/") + QLatin1String(ProgramFiles::Database);
    const QString settingsEntry = QStringLiteral("program/") + QLatin1String(ProgramFiles::Settings);
    // Starts from the before-snapshot and admits only the allowed changes; any other changed,
    // added or removed entry fails the comparison.
    QMap<QString, QString> expected = before;
    expected[settingsEntry] = after.value(settingsEntry);
    if (!savedAs.isEmpty()) {
        expected[databaseEntry] = after.value(databaseEntry);
        expected[QStringLiteral("program/") + savedAs] = after.value(QStringLiteral("program/") + savedAs);
        // The stored file is the picture bytes plus the "XXP" trailer, since the picture part runs
        // to the end of the file.
        QCOMPARE(readFile(program + QLatin1Char('/') + savedAs), picture + "XXP");
    }
    QCOMPARE(after, expected);
    // Every setting keeps its value except LastFileKey, which must now name the imported profile.
    QMap<QString, QVariant> settingsExpected = settingsBefore;
    settingsExpected.insert(QLatin1String(LastFileKey), profile);
    QCOMPARE(settingsOf(settings), settingsExpected);

    // Exactly the expected message when refused, and none at all when saved.
    QCOMPARE(shown, message.isEmpty() ? QStringList() : QStringList(message));
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
