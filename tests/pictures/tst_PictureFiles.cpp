/*
 * Tests how pictures are saved under a name the user gives: which names CheckPictureName and
 * SavePicture refuse, which they accept, and how a save goes on to other names when the name is
 * taken. Each test makes a ProgramDirectory inside a temporary directory of its own, runs the call
 * under failureOf, and checks the failure number, the returned path and the listings of both
 * directories. Taken names are made beforehand with writeFile, and contents reads back what a save
 * wrote. FileSizeLimit lowers the process's file size limit for the scope of one save, so that a
 * write fails part way, and restores the limit and the signal handler when it goes out of scope.
 */
#include "FailureOf.h"
#include "pictures/PictureFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <csignal>
#include <sys/resource.h>

namespace {

// Lists every entry, hidden and system ones too, without "." and "..", sorted by name, so that
// comparing the listing with an expected list catches any stray file a save leaves.
QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// A file that cannot be opened reads as empty, so a comparison with the contents a test expects
// fails instead of the test stopping.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; the tests use it to take names before
// a save.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A program directory inside a directory of its own, so that a file written beside the program
// directory shows in a listing that no other process touches.
class ProgramDirectory
{
public:
    // The inner directory is made at once; isValid tells whether both it and the temporary
    // directory exist, and each test checks that first.
    ProgramDirectory() { QDir(outer.path()).mkdir(QStringLiteral("program")); }

    bool isValid() const { return outer.isValid() && QFileInfo(path()).isDir(); }
    // After a save this listing must hold only "program", which shows that a name such as
    // "../escaped.jpg" wrote nothing beside the program directory.
    QString outside() const { return outer.path(); }
    QString path() const { return outer.filePath(QStringLiteral("program")); }
    // Joined with a plain '/', so the name stands unchanged, as in the path SavePicture returns
    // and the tests compare with it.
    QString filePath(const QString &name) const { return path() + QLatin1Char('/') + name; }

private:
    // The temporary directory owns the whole tree and removes it, with everything the test wrote,
    // when the object is destroyed.
    QTemporaryDir outer;
};

// Lowers the largest file this process may write, so that writing a picture fails part way.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The limits in force are kept in saved, so that the destructor can put them back.
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        // Only the soft limit is lowered and the hard limit stays, so raising the soft limit back
        // later is allowed.
        lowered.rlim_cur = bytes;
        // Without this the kernel ends the process instead of failing the write.
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // active stays false when setrlimit fails; tests check isActive so that a write failure is
        // never expected without the limit in force. The handler is replaced either way, and the
        // destructor restores both.
        active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // The limit is restored before the handler, so once the old handler is back no write can
    // exceed the lowered limit and raise the signal.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }
    // Copies are refused because each copy's destructor would restore the same limit and handler
    // again.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return active; }

private:
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    bool active = false;
};

} // namespace

class tst_PictureFiles : public QObject
{
    Q_OBJECT

private slots:
    void refusedNames_data();
    void refusedNames();
    void ownFileNames_data();
    void ownFileNames();
    void acceptedNames_data();
    void acceptedNames();
    void repeatedSavesTakeTheNextFreeName_data();
    void repeatedSavesTakeTheNextFreeName();
    void takenNamesAreSkipped_data();
    void takenNamesAreSkipped();
    void prefixesEndAtTheLengthLimit();
    void withTheHashNamesNeverRunOut_data();
    void withTheHashNamesNeverRunOut();
    void emptyPictureMakesAnEmptyFile();
    void unwritableDirectory_data();
    void unwritableDirectory();
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
};

// Names to refuse: empty, "." and "..", either kind of path separator, control characters, and
// names whose UTF-8 form is longer than 255 bytes.
void tst_PictureFiles::refusedNames_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("slash") << QStringLiteral("sub/photo.jpg");
    QTest::newRow("parent by slash") << QStringLiteral("../escaped.jpg");
    QTest::newRow("backslash") << QStringLiteral("sub\\photo.jpg");
    QTest::newRow("parent by backslash") << QStringLiteral("..\\escaped.jpg");
    QTest::newRow("trailing slash") << QStringLiteral("photo.jpg/");
    QTest::newRow("NUL") << QStringLiteral("photo\u0000.jpg");
    QTest::newRow("tab") << QStringLiteral("photo\t.jpg");
    QTest::newRow("line feed") << QStringLiteral("photo.jpg\n");
    QTest::newRow("DEL") << QStringLiteral("photo\u007F.jpg");
    QTest::newRow("C1 control from an undefined byte") << QStringLiteral("photo\u0081.jpg");
    // 256 one-byte characters: one past the 255 bytes that acceptedNames shows passing.
    QTest::newRow("256 bytes") << QString(256, QLatin1Char('a'));
    // 128 characters of U+00E9, two bytes each in UTF-8, make 256 bytes: the limit counts encoded
    // bytes, not characters.
    QTest::newRow("128 characters, 256 bytes") << QString(128, QChar(0x00E9));
}

// Each name must be refused both by the check alone and by a save, with the same failure number,
// and the save must leave the program directory and its parent as they were.
void tst_PictureFiles::refusedNames()
{
    QFETCH(QString, name);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());

    const auto checked = failureOf([&] { CheckPictureName(name); });
    QVERIFY(checked);
    QCOMPARE(checked->number, FailureNumber::PictureNameRefused);
    QVERIFY(!checked->description.isEmpty());

    const auto saved = failureOf([&] { SavePicture(dir.path(), name, "picture"); });
    QVERIFY(saved);
    QCOMPARE(saved->number, FailureNumber::PictureNameRefused);
    QCOMPARE(entries(dir.path()), QStringList());
    QCOMPARE(entries(dir.outside()), QStringList{QStringLiteral("program")});
}

// Names of the files that stand beside the program, and of files made from them, are refused with
// a description that says which file is meant. The lambdas build the expected text for an exact
// name, for a name that begins with one, for the database's companion files, and for a name that
// differs only in letter case or trailing dots.
void tst_PictureFiles::ownFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    const auto own = [](const char *name, const char *what) {
        return QStringLiteral("The picture name \"%1\" is the name of %2 beside the program.")
            .arg(QLatin1String(name), QLatin1String(what));
    };
    const auto companion = [](const char *name, const char *own, const char *what, const char *makers) {
        return QStringLiteral("The picture name \"%1\" begins with \"%2\", the name of %3 beside the program; "
                              "%4 files so named.")
            .arg(QLatin1String(name), QLatin1String(own), QLatin1String(what), QLatin1String(makers));
    };
    const auto database = [&](const char *name) {
        return companion(name, "Vezedaz.mdb", "the contact database", "SQLite and the setup tool create");
    };
    const auto nearly = [](const QString &name, const char *own, const char *what, const char *difference) {
        return QStringLiteral("The picture name \"%1\" differs from \"%2\", the name of %3 beside the program, "
                              "only in %4, which some file systems ignore.")
            .arg(name, QLatin1String(own), QLatin1String(what), QLatin1String(difference));
    };

    QTest::newRow("database") << QStringLiteral("Vezedaz.mdb") << own("Vezedaz.mdb", "the contact database");
    QTest::newRow("settings") << QStringLiteral("Amoravia.ini") << own("Amoravia.ini", "the settings file");
    QTest::newRow("Qt's configuration") << QStringLiteral("qt.conf") << own("qt.conf", "Qt's configuration file");
    QTest::newRow("Qt 6's configuration") << QStringLiteral("qt6.conf") << own("qt6.conf", "Qt's configuration file");
    QTest::newRow("program") << QStringLiteral("amoravia") << own("amoravia", "the program");
    QTest::newRow("setup tool") << QStringLiteral("amoravia-setup") << own("amoravia-setup", "the setup tool");

    QTest::newRow("rollback journal") << QStringLiteral("Vezedaz.mdb-journal") << database("Vezedaz.mdb-journal");
    QTest::newRow("write-ahead log") << QStringLiteral("Vezedaz.mdb-wal") << database("Vezedaz.mdb-wal");
    QTest::newRow("super-journal") << QStringLiteral("Vezedaz.mdb-mj0A1B2C3D") << database("Vezedaz.mdb-mj0A1B2C3D");
    QTest::newRow("database being built") << QStringLiteral("Vezedaz.mdb.new") << database("Vezedaz.mdb.new");
    QTest::newRow("database and a dot") << QStringLiteral("Vezedaz.mdb.") << database("Vezedaz.mdb.");
    QTest::newRow("settings lock")
        << QStringLiteral("Amoravia.ini.lock")
        << companion("Amoravia.ini.lock", "Amoravia.ini", "the settings file", "Qt creates");
    QTest::newRow("settings being written")
        << QStringLiteral("Amoravia.ini.Ab12Cd")
        << companion("Amoravia.ini.Ab12Cd", "Amoravia.ini", "the settings file", "Qt creates");

    // A name that begins with an own name only when case is ignored has its own wording, which
    // gives both the prefix and the case difference.
    QTest::newRow("journal in small letters")
        << QStringLiteral("vezedaz.mdb-journal")
        << QStringLiteral("The picture name \"vezedaz.mdb-journal\" begins with \"Vezedaz.mdb\" but for letter case, "
                          "which some file systems ignore; that is the name of the contact database beside the "
                          "program, and SQLite and the setup tool create files so named.");
    const QString capitals = QStringLiteral("QT.CONF");
    // U+017F, the long s, folds to 's' in Unicode case folding, so this name differs from the
    // setup tool's name only in letter case.
    const QString longS = QStringLiteral("amoravia-\u017Fetup");
    const QString dots = QStringLiteral("qt.conf..");
    const QString both = QStringLiteral("AMORAVIA.");
    QTest::newRow("Qt's configuration in capitals")
        << capitals << nearly(capitals, "qt.conf", "Qt's configuration file", "letter case");
    QTest::newRow("long s for s") << longS << nearly(longS, "amoravia-setup", "the setup tool", "letter case");
    QTest::newRow("Qt's configuration and dots")
        << dots << nearly(dots, "qt.conf", "Qt's configuration file", "trailing dots");
    QTest::newRow("program in capitals and a dot")
        << both << nearly(both, "amoravia", "the program", "letter case and trailing dots");
}

// The description is compared whole, so any change to the wording of a refusal breaks these rows.
void tst_PictureFiles::ownFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());

    const auto failure = failureOf([&] { SavePicture(dir.path(), name, "picture"); });
    QVERIFY(failure);
    QCOMPARE(failure->number, FailureNumber::PictureNameRefused);
    QCOMPARE(failure->description, description);
    QCOMPARE(entries(dir.path()), QStringList());
}

// Names that must pass: a leading dot, three dots (unlike "." and ".."), blanks, a leading tilde
// or dash, letters beyond ASCII, exactly 255 bytes, and names that are close to the own file names
// but are none of them.
void tst_PictureFiles::acceptedNames_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QStringLiteral("photo.jpg");
    QTest::newRow("hidden") << QStringLiteral(".photo");
    QTest::newRow("three dots") << QStringLiteral("...");
    QTest::newRow("blanks") << QStringLiteral(" my photo .bmp");
    QTest::newRow("tilde and dash") << QStringLiteral("~-rf");
    QTest::newRow("Windows-1252 letters") << QStringLiteral("Ren\u00E9 \u20AC.jpg");
    QTest::newRow("255 bytes") << QString(255, QLatin1Char('a'));
    // 127 two-byte characters and one ASCII letter make exactly 255 bytes.
    QTest::newRow("127 two-byte characters and one more") << QString(127, QChar(0x00E9)) + QLatin1Char('a');
    QTest::newRow("colon first") << QStringLiteral(":face.bmp");
    QTest::newRow("only colons") << QStringLiteral("::");
    // Near the names of the program directory's own files, but no file of it.
    QTest::newRow("program's name and more") << QStringLiteral("amoravia.png");
    QTest::newRow("Qt's configuration and more") << QStringLiteral("qt.conf.bmp");
    QTest::newRow("database name inside") << QStringLiteral("old Vezedaz.mdb");
    QTest::newRow("database name cut short") << QStringLiteral("Vezedaz.md");
    QTest::newRow("own name after a bang") << QStringLiteral("!qt.conf");
}

void tst_PictureFiles::acceptedNames()
{
    QFETCH(QString, name);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    // The bytes are compared one for one after the save; nothing else depends on what they are.
    const QByteArray picture("\xFF\xD8|picture|XXP");

    QVERIFY(!failureOf([&] { CheckPictureName(name); }));
    QString path;
    const auto failure = failureOf([&] { path = SavePicture(dir.path(), name, picture); });
    QVERIFY2(!failure, qPrintable(failure ? failure->text() : QString()));
    // The returned path is the program directory joined with the name unchanged, and that file,
    // holding the picture, is the only entry.
    QCOMPARE(path, dir.filePath(name));
    QCOMPARE(entries(dir.path()), QStringList{name});
    QCOMPARE(contents(path), picture);
    QCOMPARE(entries(dir.outside()), QStringList{QStringLiteral("program")});
}

void tst_PictureFiles::repeatedSavesTakeTheNextFreeName_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QStringLiteral("photo.jpg");
    QTest::newRow("colon first") << QStringLiteral(":photo.jpg");
}

// A taken name is never overwritten: each later save puts one more "!" in front, photo.jpg, then
// !photo.jpg, then !!photo.jpg, and the earlier contents stay.
void tst_PictureFiles::repeatedSavesTakeTheNextFreeName()
{
    QFETCH(QString, name);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());

    QCOMPARE(SavePicture(dir.path(), name, "first"), dir.filePath(name));
    QCOMPARE(SavePicture(dir.path(), name, "second"), dir.filePath("!" + name));
    QCOMPARE(SavePicture(dir.path(), name, "third"), dir.filePath("!!" + name));

    QCOMPARE(contents(dir.filePath(name)), QByteArray("first"));
    QCOMPARE(contents(dir.filePath("!" + name)), QByteArray("second"));
    QCOMPARE(contents(dir.filePath("!!" + name)), QByteArray("third"));
    QCOMPARE(entries(dir.path()).size(), 3);
}

void tst_PictureFiles::takenNamesAreSkipped_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("link to a file outside") << QStringLiteral("link");
    QTest::newRow("link to nothing outside") << QStringLiteral("dangling link");
}

// Any entry under the name counts as taken, a directory or a link to a missing target included, so
// the save moves to "!photo.jpg" and does not write through the link.
void tst_PictureFiles::takenNamesAreSkipped()
{
    QFETCH(QString, kind);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    const QString taken = dir.filePath(QStringLiteral("photo.jpg"));
    const QString outsideFile = dir.outside() + QStringLiteral("/target.jpg");

    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(taken, "earlier picture"));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(taken));
    } else {
        if (kind == QLatin1String("link"))
            QVERIFY(writeFile(outsideFile, "earlier picture"));
        QVERIFY(QFile::link(outsideFile, taken));
    }

    QCOMPARE(SavePicture(dir.path(), QStringLiteral("photo.jpg"), "new picture"), dir.filePath("!photo.jpg"));
    QCOMPARE(contents(dir.filePath("!photo.jpg")), QByteArray("new picture"));

    if (kind == QLatin1String("file"))
        QCOMPARE(contents(taken), QByteArray("earlier picture"));
    if (kind == QLatin1String("link"))
        QCOMPARE(contents(outsideFile), QByteArray("earlier picture"));
    // The dangling link's target must still be missing, which shows that the save did not create a
    // file through the link.
    if (kind == QLatin1String("dangling link"))
        QVERIFY(!QFileInfo::exists(outsideFile));
}

// The 250-byte name with zero to five "!" in front takes 250 to 255 bytes; a sixth "!" would make
// 256. Without a hash the save fails with NoFreePictureName and leaves the six earlier files.
void tst_PictureFiles::prefixesEndAtTheLengthLimit()
{
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    const QString name(250, QLatin1Char('a'));
    QStringList taken;
    for (int prefix = 0; prefix <= 5; ++prefix) {
        taken << QString(prefix, QLatin1Char('!')) + name;
        QVERIFY(writeFile(dir.filePath(taken.last()), "earlier"));
    }

    const auto failure = failureOf([&] { SavePicture(dir.path(), name, "picture"); });
    QVERIFY(failure);
    QCOMPARE(failure->number, FailureNumber::NoFreePictureName);
    // entries sorts by name, so the expected list is sorted the same way.
    taken.sort();
    QCOMPARE(entries(dir.path()), taken);
}

void tst_PictureFiles::withTheHashNamesNeverRunOut_data()
{
    // A name, how many of its "!" names the file system takes, and what a name with the hash
    // keeps of it: its beginning and its extension.
    QTest::addColumn<QString>("name");
    // bangNames is the count of "!" at which the name first no longer fits, and the test checks
    // that against NAME_MAX. For example, "photo.jpg" has 9 bytes; with 246 "!" it has 255, with
    // 247 it has 256.
    QTest::addColumn<int>("bangNames");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("extension");
    QTest::newRow("a usual name") << "photo.jpg" << 247 << "photo-" << ".jpg";
    QTest::newRow("a long name: cut before its extension") << QString(250, 'a') + ".jpg" << 2 << QString(230, 'a') << ".jpg";
    QTest::newRow("no extension") << QString(254, 'b') << 2 << QString(230, 'b') << "";
    QTest::newRow("two-byte letters: cut between them") << QString(120, QChar(0xE9)) + ".jpg" << 12 << QString(115, QChar(0xE9)) << ".jpg";
    // An extension of 250 letters is not kept: the expected extension is empty, and the name keeps
    // "c." and 200 of the letters.
    QTest::newRow("an extension too long to keep") << "c." + QString(250, 'd') << 4 << "c." + QString(200, 'd') << "";
    // A name that is only a dot and letters has no extension here: ".jpg" is kept whole as the
    // start, followed by "-".
    QTest::newRow("a dot first") << ".jpg" << 252 << ".jpg-" << "";
}

// Where the "!" names end, a save given the picture's hash goes on with names that carry a part of
// it, and a number after it once that is taken too: never one past the length limit.
void tst_PictureFiles::withTheHashNamesNeverRunOut()
{
    QFETCH(QString, name);
    QFETCH(int, bangNames);
    QFETCH(QString, start);
    QFETCH(QString, extension);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    // Every "!" name that fits is taken, so the save has to go past all of them.
    for (int bangs = 0; bangs < bangNames; ++bangs)
        QVERIFY(writeFile(dir.filePath(QString(bangs, QLatin1Char('!')) + name), "earlier"));
    QVERIFY(QFile::encodeName(QString(bangNames, QLatin1Char('!')) + name).size() > NAME_MAX);

    const QByteArray picture("the picture");
    const QByteArray sha256 = QCryptographicHash::hash(picture, QCryptographicHash::Sha256);
    // A hashed name carries the first 12 hex digits of the SHA-256 digest; SavePicture gets the
    // raw digest, and the test turns it into hex itself.
    const QString hex = QString::fromLatin1(sha256.toHex().left(12));
    // Three saves of one picture: the first ends in "-<hex><ext>", the second and third in
    // "-<hex>-2<ext>" and "-<hex>-3<ext>", since each earlier hashed name is then taken.
    for (int copy = 1; copy <= 3; ++copy) {
        const QString path = SavePicture(dir.path(), name, picture, sha256);
        const QString taken = QFileInfo(path).fileName();
        QCOMPARE(QFileInfo(path).path(), dir.path());
        QVERIFY2(QFile::encodeName(taken).size() <= NAME_MAX, qPrintable(taken));
        QVERIFY2(taken.startsWith(start) && taken.endsWith(extension), qPrintable(taken));
        const QString tail = "-" + hex + (copy > 1 ? "-" + QString::number(copy) : QString()) + extension;
        QVERIFY2(taken.endsWith(tail), qPrintable(taken));
        QCOMPARE(contents(path), picture);
    }
    // Nothing replaced: every earlier file is still there.
    QCOMPARE(entries(dir.path()).size(), bangNames + 3);
    QCOMPARE(contents(dir.filePath(name)), QByteArray("earlier"));
}

void tst_PictureFiles::emptyPictureMakesAnEmptyFile()
{
    ProgramDirectory dir;
    QVERIFY(dir.isValid());

    // An empty picture is not refused: the save makes a file of size zero under the name given.
    const QString path = SavePicture(dir.path(), QStringLiteral("photo.jpg"), QByteArray());
    QCOMPARE(path, dir.filePath("photo.jpg"));
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), 0);
}

void tst_PictureFiles::unwritableDirectory_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("a file, not a directory") << QStringLiteral("file");
    QTest::newRow("read-only") << QStringLiteral("read-only");
}

// A program directory that is missing, is a plain file, or cannot be written makes the save fail
// with PictureWriteFailed and a description that names the picture, and no listing changes.
void tst_PictureFiles::unwritableDirectory()
{
    QFETCH(QString, kind);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    QString programDir = dir.path();

    if (kind == QLatin1String("missing")) {
        programDir = dir.filePath(QStringLiteral("missing"));
    } else if (kind == QLatin1String("file")) {
        programDir = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(programDir, "not a directory"));
    } else {
        QVERIFY(QFile::setPermissions(programDir, QFile::ReadOwner | QFile::ExeOwner));
        // A user who can still write there, such as root, would make this row prove nothing, so
        // the permissions are given back and the row is skipped.
        if (QFileInfo(programDir).isWritable()) {
            QFile::setPermissions(programDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("This user may write into read-only directories.");
        }
    }
    // Taken after the row is set up, so the plain file of the "file" row is part of the expected
    // listing.
    const QStringList before = entries(dir.path());

    const auto failure = failureOf([&] { SavePicture(programDir, QStringLiteral("photo.jpg"), "picture"); });
    // Write permission is given back before any check can end the test, so that the temporary
    // directory can still be removed.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(failure);
    QCOMPARE(failure->number, FailureNumber::PictureWriteFailed);
    QVERIFY(failure->description.contains(QLatin1String("photo.jpg")));
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(entries(dir.outside()), QStringList{QStringLiteral("program")});
}

void tst_PictureFiles::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<int>("size");

    // QFile collects small writes in a buffer and passes large ones straight on.
    QTest::newRow("smaller than the write buffer") << 4096;
    // Both sizes are over the 1000-byte limit below, so the buffered path and the direct one must
    // each fail.
    QTest::newRow("larger than the write buffer") << 100000;
}

void tst_PictureFiles::failedWriteLeavesNoFile()
{
    QFETCH(int, size);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    const QByteArray picture(size, 'p');

    std::optional<Failure> failure;
    {
        // The limit lasts only for this block, so the checks below and the removal of the
        // directory run without it.
        FileSizeLimit limit(1000);
        QVERIFY(limit.isActive());
        failure = failureOf([&] { SavePicture(dir.path(), QStringLiteral("photo.jpg"), picture); });
    }
    QVERIFY(failure);
    QCOMPARE(failure->number, FailureNumber::PictureWriteFailed);
    // The partly written file must not be left in the directory.
    QCOMPARE(entries(dir.path()), QStringList());
}

// Nothing here needs widgets, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(tst_PictureFiles)
#include "tst_PictureFiles.moc"
