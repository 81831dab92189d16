#include "FailureOf.h"
#include "import/ProfileFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// "f0|f1|...|f<count - 1>"
QByteArray numberedFields(int count)
{
    QByteArrayList fields;
    for (int n = 0; n < count; ++n)
        fields << "f" + QByteArray::number(n);
    return fields.join('|');
}

QStringList numberedTexts(int count)
{
    QStringList texts;
    for (int n = 0; n < count; ++n)
        texts << QStringLiteral("f%1").arg(n);
    return texts;
}

QStringList entries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    ProgramDirectory() { QDir(outer.path()).mkdir(QStringLiteral("program")); }

    bool isValid() const { return outer.isValid() && QFileInfo(path()).isDir(); }
    QString outside() const { return outer.path(); }
    QString path() const { return outer.filePath(QStringLiteral("program")); }
    QString filePath(const QString &name) const { return path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir outer;
};

// Lowers the largest file this process may write, so that writing a picture fails part way.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        // Without this the kernel ends the process instead of failing the write.
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return active; }

private:
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    bool active = false;
};

} // namespace

class tst_ProfileFormat : public QObject
{
    Q_OBJECT

private slots:
    void trailer_data();
    void trailer();
    void split_data();
    void split();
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
    void emptyPictureMakesAnEmptyFile();
    void unwritableDirectory_data();
    void unwritableDirectory();
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
    void columnValues_data();
    void columnValues();
    void unreachedFieldsAreEmptyTexts_data();
    void unreachedFieldsAreEmptyTexts();
};

void tst_ProfileFormat::trailer_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<bool>("present");

    QTest::newRow("only the trailer") << QByteArray("XXP") << true;
    QTest::newRow("after a profile") << QByteArray("Anna|Berg|XXP") << true;
    QTest::newRow("lower case") << QByteArray("Anna|xxp") << false;
    QTest::newRow("not at the end") << QByteArray("XXP|Anna") << false;
    QTest::newRow("one letter off") << QByteArray("Anna|XXQ") << false;
    QTest::newRow("NUL in place of a letter") << QByteArray("X\0P", 3) << false;
}

void tst_ProfileFormat::trailer()
{
    QFETCH(QByteArray, plain);
    QFETCH(bool, present);
    QCOMPARE(HasTrailer(plain), present);
}

void tst_ProfileFormat::split_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("picture");

    QTest::newRow("separators inside the picture are picture data")
        << numberedFields(24) + QByteArray("|\xFF\xD8|\x00||XXP", 10) << numberedTexts(24)
        << QByteArray("\xFF\xD8|\x00||XXP", 9);
    QTest::newRow("picture of only the trailer") << numberedFields(24) + "|XXP" << numberedTexts(24) << QByteArray("XXP");
    QTest::newRow("24th separator is the last byte") << numberedFields(24) + "|" << numberedTexts(24) << QByteArray();
    QTest::newRow("exactly 23 separators") << numberedFields(24) + "XXP"
                                           << numberedTexts(23) + QStringList{QStringLiteral("f23XXP")}
                                           << QByteArray();
    QTest::newRow("fewer than 23 separators") << QByteArray("Anna|BergXXP")
                                              << QStringList{QStringLiteral("Anna"), QStringLiteral("BergXXP")}
                                              << QByteArray();
    QTest::newRow("no separator") << QByteArray("XXP") << QStringList{QStringLiteral("XXP")} << QByteArray();
    QTest::newRow("all fields empty") << QByteArray(24, '|') + "XXP" << QStringList() << QByteArray("XXP");
    QTest::newRow("line breaks and bytes above 0x7F")
        << QByteArray("line one\r\nline two|Ren\xE9|\x80\x81\x8D\x8F\x90\x9D\x9F|XXP")
        << QStringList{QStringLiteral("line one\r\nline two"), QStringLiteral("Ren\u00E9"),
                       QStringLiteral("\u20AC\u0081\u008D\u008F\u0090\u009D\u0178"), QStringLiteral("XXP")}
        << QByteArray();
}

void tst_ProfileFormat::split()
{
    QFETCH(QByteArray, plain);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, picture);

    const Profile profile = SplitProfile(plain);
    for (int n = 0; n < 24; ++n)
        QCOMPARE(profile.fields[n], fields.value(n));
    QCOMPARE(profile.picture, picture);
}

void tst_ProfileFormat::refusedNames_data()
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
    QTest::newRow("256 bytes") << QString(256, QLatin1Char('a'));
    QTest::newRow("128 characters, 256 bytes") << QString(128, QChar(0x00E9));
}

void tst_ProfileFormat::refusedNames()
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

void tst_ProfileFormat::ownFileNames_data()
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

    QTest::newRow("journal in small letters")
        << QStringLiteral("vezedaz.mdb-journal")
        << QStringLiteral("The picture name \"vezedaz.mdb-journal\" begins with \"Vezedaz.mdb\" but for letter case, "
                          "which some file systems ignore; that is the name of the contact database beside the "
                          "program, and SQLite and the setup tool create files so named.");
    const QString capitals = QStringLiteral("QT.CONF");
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

void tst_ProfileFormat::ownFileNames()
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

void tst_ProfileFormat::acceptedNames_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QStringLiteral("photo.jpg");
    QTest::newRow("hidden") << QStringLiteral(".photo");
    QTest::newRow("three dots") << QStringLiteral("...");
    QTest::newRow("blanks") << QStringLiteral(" my photo .bmp");
    QTest::newRow("tilde and dash") << QStringLiteral("~-rf");
    QTest::newRow("Windows-1252 letters") << QStringLiteral("Ren\u00E9 \u20AC.jpg");
    QTest::newRow("255 bytes") << QString(255, QLatin1Char('a'));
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

void tst_ProfileFormat::acceptedNames()
{
    QFETCH(QString, name);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    const QByteArray picture("\xFF\xD8|picture|XXP");

    QVERIFY(!failureOf([&] { CheckPictureName(name); }));
    QString path;
    const auto failure = failureOf([&] { path = SavePicture(dir.path(), name, picture); });
    QVERIFY2(!failure, qPrintable(failure ? failure->text() : QString()));
    QCOMPARE(path, dir.filePath(name));
    QCOMPARE(entries(dir.path()), QStringList{name});
    QCOMPARE(contents(path), picture);
    QCOMPARE(entries(dir.outside()), QStringList{QStringLiteral("program")});
}

void tst_ProfileFormat::repeatedSavesTakeTheNextFreeName_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QStringLiteral("photo.jpg");
    QTest::newRow("colon first") << QStringLiteral(":photo.jpg");
}

void tst_ProfileFormat::repeatedSavesTakeTheNextFreeName()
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

void tst_ProfileFormat::takenNamesAreSkipped_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("link to a file outside") << QStringLiteral("link");
    QTest::newRow("link to nothing outside") << QStringLiteral("dangling link");
}

void tst_ProfileFormat::takenNamesAreSkipped()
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
    if (kind == QLatin1String("dangling link"))
        QVERIFY(!QFileInfo::exists(outsideFile));
}

void tst_ProfileFormat::prefixesEndAtTheLengthLimit()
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
    taken.sort();
    QCOMPARE(entries(dir.path()), taken);
}

void tst_ProfileFormat::emptyPictureMakesAnEmptyFile()
{
    ProgramDirectory dir;
    QVERIFY(dir.isValid());

    const QString path = SavePicture(dir.path(), QStringLiteral("photo.jpg"), QByteArray());
    QCOMPARE(path, dir.filePath("photo.jpg"));
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), 0);
}

void tst_ProfileFormat::unwritableDirectory_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("a file, not a directory") << QStringLiteral("file");
    QTest::newRow("read-only") << QStringLiteral("read-only");
}

void tst_ProfileFormat::unwritableDirectory()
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
        if (QFileInfo(programDir).isWritable()) {
            QFile::setPermissions(programDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("This user may write into read-only directories.");
        }
    }
    const QStringList before = entries(dir.path());

    const auto failure = failureOf([&] { SavePicture(programDir, QStringLiteral("photo.jpg"), "picture"); });
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(failure);
    QCOMPARE(failure->number, FailureNumber::PictureWriteFailed);
    QVERIFY(failure->description.contains(QLatin1String("photo.jpg")));
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(entries(dir.outside()), QStringList{QStringLiteral("program")});
}

void tst_ProfileFormat::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<int>("size");

    // QFile collects small writes in a buffer and passes large ones straight on.
    QTest::newRow("smaller than the write buffer") << 4096;
    QTest::newRow("larger than the write buffer") << 100000;
}

void tst_ProfileFormat::failedWriteLeavesNoFile()
{
    QFETCH(int, size);
    ProgramDirectory dir;
    QVERIFY(dir.isValid());
    const QByteArray picture(size, 'p');

    std::optional<Failure> failure;
    {
        FileSizeLimit limit(1000);
        QVERIFY(limit.isActive());
        failure = failureOf([&] { SavePicture(dir.path(), QStringLiteral("photo.jpg"), picture); });
    }
    QVERIFY(failure);
    QCOMPARE(failure->number, FailureNumber::PictureWriteFailed);
    QCOMPARE(entries(dir.path()), QStringList());
}

void tst_ProfileFormat::columnValues_data()
{
    QTest::addColumn<QString>("picturePath");
    QTest::addColumn<QString>("pic");

    QTest::newRow("no picture saved") << QString() << QStringLiteral(" ");
    QTest::newRow("picture saved") << QStringLiteral("/opt/amoravia/!photo.jpg") << QStringLiteral("/opt/amoravia/!photo.jpg");
}

void tst_ProfileFormat::columnValues()
{
    QFETCH(QString, picturePath);
    QFETCH(QString, pic);
    const Profile profile = SplitProfile(numberedFields(24) + "|XXP");

    const std::array<QString, 24> values = ColumnValues(profile, picturePath);
    for (int column = 0; column < 24; ++column) {
        if (column == PictureNameField)
            QCOMPARE(values[column], pic);
        else
            QCOMPARE(values[column], profile.fields[column]);
    }
}

void tst_ProfileFormat::unreachedFieldsAreEmptyTexts_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("reached");

    QTest::newRow("only the trailer") << QByteArray("XXP") << 1;
    QTest::newRow("two fields") << QByteArray("Anna|BergXXP") << 2;
    QTest::newRow("two empty fields") << QByteArray("|XXP") << 2;
    QTest::newRow("23 separators") << numberedFields(24) + "XXP" << 24;
}

void tst_ProfileFormat::unreachedFieldsAreEmptyTexts()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, reached);
    const Profile profile = SplitProfile(plain);

    // A null text would be stored as NULL, unlike a field the profile reaches but leaves empty.
    const std::array<QString, 24> values = ColumnValues(profile, QString());
    for (int column = 0; column < 24; ++column) {
        if (column == PictureNameField)
            continue;
        QVERIFY2(!values[column].isNull(), qPrintable(QStringLiteral("column %1").arg(column)));
        if (column >= reached)
            QCOMPARE(values[column], QString());
    }
}

QTEST_GUILESS_MAIN(tst_ProfileFormat)
#include "tst_ProfileFormat.moc"
