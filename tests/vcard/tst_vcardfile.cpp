// Exporting contacts of a real program directory to a vCard file and importing vCard files into
// another one, through the record set and the picture rules the profile import uses.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "ContactBackend.h"
#include "FakeDesktop.h"
#include "ProfileFiles.h"
#include "ProgramDir.h"
#include "import/ImportCommand.h"
#include "import/VCardImport.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "text/Windows1252.h"
#include "vcard/VCard.h"
#include "vcard/VCardFile.h"

namespace {

// Builds the column names from ContactFields in their order; contact() uses them to fill every
// column, and the tests use them to compare every column one by one.
QStringList columnNames()
{
    QStringList names;
    for (const ContactField &field : ContactFields)
        names << QLatin1String(field.name);
    return names;
}

// sizeof - 1 drops the literal's terminating NUL, and the explicit length keeps the embedded \x00
// bytes, which a plain C-string conversion would stop at.
const char JpegBytes[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x7C pixels \xFF\xD9";
const char PngBytes[] = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR more";
const QByteArray Jpeg(JpegBytes, sizeof JpegBytes - 1);
const QByteArray Png(PngBytes, sizeof PngBytes - 1);

// A program directory with its record set open, as the frame holds it, and a context for the import.
struct Desk
{
    // The database must be open before reopen() can ask it for the record set, so the order of
    // these two calls matters.
    Desk()
    {
        db.OpenDatabase(dir.databasePath());
        reopen();
    }

    // Assigning to the unique_ptr destroys the previous record set, so callers must not keep a
    // Recordset pointer across an add() or a loadProfiles call.
    void reopen() { records = db.OpenRecordset(QLatin1String(ContactListQuery)); }

    // Rows go in through the program directory itself, not the record set; reopening afterwards
    // lets ExportVCards, which reads *records, see the new row.
    qlonglong add(QMap<QString, QVariant> values)
    {
        const qlonglong id = dir.insert(values);
        reopen();
        return id;
    }

    // The lambdas capture this, so the Desk must outlive the context; contactTable is evaluated on
    // each call and so returns whatever record set is current, including one reopened by
    // loadProfiles.
    ImportContext context()
    {
        ImportContext c;
        c.prompts = &desktop.prompts;
        c.programDir = dir.path();
        c.contactTable = [this] { return records.get(); };
        c.loadProfiles = [this] {
            // refills counts how often the import asks for the profiles to be reloaded; the tests
            // expect one per import that stored rows and none when nothing was stored.
            ++refills;
            reopen();
        };
        return c;
    }

    // Only the texts are kept, in the order the prompts received them; titles are checked directly
    // on desktop.prompts where needed.
    QStringList messages() const
    {
        QStringList texts;
        for (const FakePrompts::Message &message : desktop.prompts.messages)
            texts << message.text;
        return texts;
    }

    QStringList files() const
    {
        // Hidden entries are listed too, and the list is sorted by name, so a test comparing it to
        // an exact list also catches a stray or hidden file the import left behind.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    ProgramDir dir;
    Database db;
    std::unique_ptr<Recordset> records;
    FakeDesktop desktop;
    int refills = 0;
};

// Every column first gets distinct text such as "Quote of Anna" for column Quote, so a value
// landing in the wrong column shows up; the name and pic columns are then overwritten, and pic " "
// means no picture.
QMap<QString, QVariant> contact(const QString &first, const QString &last, const QString &pic = " ")
{
    QMap<QString, QVariant> values;
    for (const QString &name : columnNames())
        values[name] = QStringLiteral("%1 of %2").arg(name, first);
    values["FName"] = first;
    values["LName"] = last;
    values["pic"] = pic;
    return values;
}

using Texts = QMap<QString, QString>;

// One contact as the import must store it: its fields (the others empty) and, under "pic", the
// name of its picture file beside the program (none: " "), whose bytes are `picture`.
struct Stored
{
    Texts fields;
    // Left empty when the contact has no picture; cardsOfOtherPrograms reads it only when fields
    // holds "pic".
    QByteArray picture;
};

QByteArray lines(const QList<QByteArray> &list, const QByteArray &end = "\r\n")
{
    // The end marker is appended after the last line as well, so every line is terminated: {"A",
    // "B"} with "\r\n" gives "A\r\nB\r\n".
    return list.join(end) + end;
}

// Base64 folded as 2.1 and 3.0 writers fold it: 72 letters a line, each continuation indented.
QList<QByteArray> folded(const QByteArray &head, const QByteArray &base64, const QByteArray &indent = " ")
{
    QList<QByteArray> out{head + base64.left(40)};
    for (qsizetype at = 40; at < base64.size(); at += 72)
        out << indent + base64.mid(at, 72);
    return out;
}

} // namespace

// QTest can only use a column type registered as a metatype, which addColumn<QList<Stored>> and
// QFETCH in cardsOfOtherPrograms need.
Q_DECLARE_METATYPE(QList<Stored>)

class tst_VCardFile : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs each private slot as a test; a slot ending in _data supplies the rows for the
    // slot of the same name without it, which then runs once per row.
    void exportedContactsArriveWhole();
    void exportReadsPicturesOnlyInsideTheProgramDirectory_data();
    void exportReadsPicturesOnlyInsideTheProgramDirectory();
    void exportOfChosenContacts();
    void exportTakesThePictureTheServerKeeps_data();
    void exportTakesThePictureTheServerKeeps();
    void exportOfATableWithoutAColumn();
    void exportFailuresLeaveTheTarget_data();
    void exportFailuresLeaveTheTarget();
    void sameCardTwiceKeepsBothPictures();
    void cardsOfOtherPrograms_data();
    void cardsOfOtherPrograms();
    void brokenCardsAreReportedAndTheRestImported();
    void nameThatCannotBeAFileStillStoresTheContact_data();
    void nameThatCannotBeAFileStillStoresTheContact();
    void badFilesAreOneMessageEach_data();
    void badFilesAreOneMessageEach();
    void manyBrokenCardsEndInOneMessage();
};

void tst_VCardFile::exportedContactsArriveWhole()
{
    // Round trip: contacts are exported from one program directory and imported into a fresh one,
    // and every column but pic must arrive unchanged.
    Desk from;
    QTemporaryDir elsewhere;
    writeFile(from.dir.file("anna.jpg"), Jpeg);
    // Eva's picture lives in another temporary folder and is named by its absolute path, not by a
    // "~" name inside the program directory.
    const QString absolutePng = writeFile(elsewhere.filePath("eva.png"), Png);
    writeFile(from.dir.file("bmp with no dot"), "BM....");

    // Built from Windows-1252 text so that letters outside ASCII, including ones from the
    // 0x80–0x9F range of that code page, have to survive export and import.
    auto rene = contact(fromWindows1252("Ren\xE9 \x80\x9A\x9C"), fromWindows1252("M\xFCller \x8A\x8C"));
    // CR LF, comma, semicolon and backslash are all characters vCard text has to escape; the note
    // must read back exactly.
    rene["Notes"] = fromWindows1252("line 1\r\nline 2, with; all \\ of it\r\n");
    rene["Phone1"] = "";
    auto noNames = contact("", "", "~gone.bmp");   // the picture file is missing
    noNames["Phone2"] = QVariant();                // a null column arrives as an empty text
    from.add(contact("Anna", "Berg", "~anna.jpg"));
    from.add(contact("Eva", "Aal", absolutePng));
    from.add(rene);
    from.add(noNames);
    from.add(contact("Otto", "Zett", "~bmp with no dot"));   // the detail window looks up no path without a "."

    const QString vcf = elsewhere.filePath("all.vcf");
    // An empty key list exports every record; the program directory is passed so that "~" picture
    // names are looked up there.
    ExportVCards(*from.records, {}, from.dir.path(), vcf);

    Desk to;
    ImportVCardFiles({vcf}, to.context());
    // The missing gone.bmp, the picture outside the directory and the dotless name must all pass
    // without any message.
    QCOMPARE(to.messages(), QStringList());
    // Importing the whole file is one reload, not one per card.
    QCOMPARE(to.refills, 1);
    QCOMPARE(to.dir.rowCount(), 5);

    // The record set's order: by last name.
    const QStringList order = {"", "Aal", "Berg", fromWindows1252("M\xFCller \x8A\x8C"), "Zett"};
    // Eva's picture is outside the program directory: not read.
    const QStringList pictures = {" ", " ", to.dir.file("Anna Berg.jpg"), " ", " "};
    // Destination ids follow the record set's order by last name, while source ids follow
    // insertion order, so the source row is found by last name: id 1 expects "", which is source
    // row 4 (noNames).
    for (qlonglong id = 1; id <= 5; ++id) {
        QCOMPARE(to.dir.value(id, "LName").toString(), order[id - 1]);
        qlonglong source = 1;
        while (from.dir.value(source, "LName").toString() != order[id - 1])
            ++source;
        // Phone2 was stored as a null QVariant; toString() of it is empty, so it compares equal to
        // the empty text the import stores.
        for (const QString &name : columnNames()) {
            if (name != "pic")
                QCOMPARE(to.dir.value(id, name).toString(), from.dir.value(source, name).toString());
        }
        // Only Anna gets a picture, named after her first and last name with the source file's
        // extension; every other row has " ".
        QCOMPARE(to.dir.value(id, "pic").toString(), pictures[id - 1]);
    }
    QCOMPARE(readFile(to.dir.file("Anna Berg.jpg")), Jpeg);
    // Exactly the database and Anna's picture: nothing else may be written into the destination
    // directory.
    QCOMPARE(to.files(), QStringList({"Anna Berg.jpg", "Vezedaz.mdb"}));
}

void tst_VCardFile::exportReadsPicturesOnlyInsideTheProgramDirectory_data()
{
    // "%dir" stands for the program directory, "%out" for a folder beside it, "%outName" for its name.
    QTest::addColumn<QString>("pic");
    // photo says whether the exported card is expected to carry the file's bytes as its PHOTO.
    QTest::addColumn<bool>("photo");
    QTest::newRow("a name in the directory") << "~anna.jpg" << true;
    // A backslash as the folder separator is expected to reach photos/anna.jpg too.
    QTest::newRow("a folder in the directory") << "~photos\\anna.jpg" << true;
    QTest::newRow("the full path of a file in it") << "%dir/anna.jpg" << true;
    QTest::newRow("a link to a file in it") << "~inner.jpg" << true;
    QTest::newRow("up and out") << "~../%outName/secret.jpg" << false;
    QTest::newRow("up and out, Windows style") << "~..\\%outName\\secret.jpg" << false;
    QTest::newRow("a full path outside") << "%out/secret.jpg" << false;
    // link.jpg lies inside the directory, but it points outside, so it is expected to stay unread.
    QTest::newRow("a link leading out") << "~link.jpg" << false;
    QTest::newRow("a folder link leading out") << "~outside/secret.jpg" << false;
    // The settings and database files are inside the directory, yet no row may read them; even a
    // .jpg whose name begins with the database's name is expected to stay unread.
    QTest::newRow("the settings") << "~Amoravia.ini" << false;
    QTest::newRow("the settings, by their full path") << "%dir/Amoravia.ini" << false;
    QTest::newRow("a link to the settings") << "~settings.jpg" << false;
    QTest::newRow("the database") << "~Vezedaz.mdb" << false;
    QTest::newRow("a file named after the database") << "~Vezedaz.mdb.old.jpg" << false;
}

void tst_VCardFile::exportReadsPicturesOnlyInsideTheProgramDirectory()
{
    QFETCH(QString, pic);
    QFETCH(bool, photo);
    Desk from;
    QTemporaryDir outside;
    // Every file a row could name holds a picture's bytes, so that any file read shows as a PHOTO.
    writeFile(from.dir.file("anna.jpg"), Jpeg);
    QVERIFY(QDir(from.dir.path()).mkdir("photos"));
    writeFile(from.dir.file("photos/anna.jpg"), Jpeg);
    // The settings file and the file named after the database hold picture bytes too, so reading
    // either would show up as a PHOTO rather than pass unseen.
    writeFile(from.dir.file("Amoravia.ini"), Jpeg);
    writeFile(from.dir.file("Vezedaz.mdb.old.jpg"), Jpeg);
    writeFile(outside.filePath("secret.jpg"), Jpeg);
    // QFile::link makes a symbolic link on Unix-like systems; each must succeed, or the rows about
    // links would prove nothing.
    QVERIFY(QFile::link(from.dir.file("anna.jpg"), from.dir.file("inner.jpg")));
    QVERIFY(QFile::link(outside.filePath("secret.jpg"), from.dir.file("link.jpg")));
    QVERIFY(QFile::link(outside.path(), from.dir.file("outside")));
    QVERIFY(QFile::link(from.dir.file("Amoravia.ini"), from.dir.file("settings.jpg")));
    // "%outName" is replaced before "%out" because "%out" is its prefix; in the other order
    // "%outName" would become the outside path followed by "Name".
    pic.replace("%outName", QFileInfo(outside.path()).fileName()).replace("%out", outside.path()).replace("%dir", from.dir.path());
    from.add(contact("Anna", "Berg", pic));

    const QString vcf = outside.filePath("all.vcf");
    ExportVCards(*from.records, {}, from.dir.path(), vcf);
    const VCardReadResult read = readVCards(readFile(vcf));
    QCOMPARE(read.contacts.size(), 1);
    // fields[1] holds the last name; a non-empty photo means the exporter read the named file.
    QCOMPARE(read.contacts[0].fields[1], QString("Berg"));
    QCOMPARE(read.contacts[0].photo, photo ? Jpeg : QByteArray());
}

void tst_VCardFile::exportTakesThePictureTheServerKeeps_data()
{
    QTest::addColumn<QString>("engine");
    // One row per database engine in Engines.
    for (const char *engine : Engines)
        QTest::newRow(engine) << QString(engine);
}

void tst_VCardFile::exportTakesThePictureTheServerKeeps()
{
    // This desk's anna.jpg holds another member's picture of that name (Png). On the server, Anna's
    // picture is the one it keeps (Jpeg); Eva's, which it does not keep, is her file here; Otto's
    // pic names another file than the one kept for him, so that file is his picture.
    QFETCH(QString, engine);
    ContactBackend backend(engine);
    // The files on disk all hold Png, so a Jpeg photo can only come from the copy the server
    // keeps.
    writeFile(backend.dir().file("anna.jpg"), Png);
    writeFile(backend.dir().file("eva.jpg"), Png);
    writeFile(backend.dir().file("otto.jpg"), Png);
    const qlonglong anna = backend.insert(contact("Anna", "Berg", "~anna.jpg"));
    backend.insert(contact("Eva", "Cole", "~eva.jpg"));
    const qlonglong otto = backend.insert(contact("Otto", "Dahl", "~otto.jpg"));
    Database db;
    backend.open(db);
    db.storePicture(anna, "anna.jpg", Jpeg);
    // Otto's kept picture is stored under a name other than his pic, so that kept copy is expected
    // to be ignored.
    db.storePicture(otto, "earlier.jpg", Jpeg);
    const auto records = db.OpenRecordset(QLatin1String(ContactListQuery));

    QTemporaryDir out;
    const QString vcf = out.filePath("all.vcf");
    // Passing the database lets the export consult the pictures it keeps; the card order by last
    // name is Berg, Cole, Dahl, so Anna, Eva, Otto.
    ExportVCards(*records, {}, backend.dir().path(), vcf, &db);
    const VCardReadResult read = readVCards(readFile(vcf));
    QCOMPARE(read.contacts.size(), 3);
    // Only a server keeps pictures: on SQLite every picture is the file.
    const QList<QByteArray> expected = {backend.isServer() ? Jpeg : Png, Png, Png};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(read.contacts[i].photo, expected[i]);
}

void tst_VCardFile::exportOfChosenContacts()
{
    Desk from;
    // Rows 1 and 3 are identical, so only the id in the key can tell which Anna is meant: "3 -
    // Anna Berg" must pick row 3 alone.
    from.add(contact("Anna", "Berg"));
    from.add(contact("Eva", "Aal"));
    from.add(contact("Anna", "Berg"));
    QTemporaryDir out;
    const QString vcf = out.filePath("chosen.vcf");
    // The keys as the list shows them; the cards come in the record set's order.
    ExportVCards(*from.records, {"3 - Anna Berg", "2 - Eva Aal"}, from.dir.path(), vcf);
    const VCardReadResult read = readVCards(readFile(vcf));
    QCOMPARE(read.problems.size(), 0);
    QCOMPARE(read.contacts.size(), 2);
    QCOMPARE(read.contacts[0].fields[1], QString("Aal"));
    QCOMPARE(read.contacts[1].fields[1], QString("Berg"));
}

void tst_VCardFile::exportOfATableWithoutAColumn()
{
    ProgramDir dir(false);
    // The table is created without the Weight column, and the row inserted without it, so the
    // record set has one column fewer than ContactFields.
    dir.createDatabase(QString(ContactTableDefinition()).replace(", Weight TEXT", ""));
    auto anna = contact("Anna", "Berg");
    anna.remove("Weight");
    dir.insert(anna);
    Database db;
    db.OpenDatabase(dir.databasePath());
    QTemporaryDir out;
    const QString vcf = out.filePath("anna.vcf");
    const auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    // Guards the premise: if the record set still had Weight, the checks below would not test a
    // missing column.
    QVERIFY(!records->columnNames().contains("Weight"));
    ExportVCards(*records, {}, dir.path(), vcf);
    const VCardReadResult read = readVCards(readFile(vcf));
    QCOMPARE(read.contacts.size(), 1);
    // Index 23 is expected to be the absent column's field, exported empty, while index 22 keeps
    // contact()'s text "Quote of Anna".
    QCOMPARE(read.contacts[0].fields[23], QString(""));
    QCOMPARE(read.contacts[0].fields[22], QString("Quote of Anna"));
}

void tst_VCardFile::exportFailuresLeaveTheTarget_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("targetInMissingFolder");
    // number -1 means no particular failure number is checked, only that a Failure with a
    // description is thrown.
    QTest::addColumn<int>("number");
    // Key 7 matches no record, so the whole export fails even though key 1 exists.
    QTest::newRow("a key no record has") << QStringList{"1 - Anna Berg", "7 - Gone Away"} << false << VCardFailure::ContactNotFound;
    QTest::newRow("a folder that is not there") << QStringList{} << true << -1;
}

void tst_VCardFile::exportFailuresLeaveTheTarget()
{
    QFETCH(QStringList, keys);
    QFETCH(bool, targetInMissingFolder);
    QFETCH(int, number);
    Desk from;
    from.add(contact("Anna", "Berg"));
    QTemporaryDir out;
    // The target is either a path in a folder that does not exist or an existing file whose old
    // contents must survive the failure.
    const QString vcf = targetInMissingFolder ? out.filePath("missing/x.vcf") : writeFile(out.filePath("old.vcf"), "old contents");
    try {
        ExportVCards(*from.records, keys, from.dir.path(), vcf);
        // Reached only if the export returns normally, which this test counts as a failure.
        QFAIL("the export did not fail");
    } catch (const Failure &failure) {
        if (number >= 0)
            QCOMPARE(failure.number, number);
        QVERIFY(!failure.description.isEmpty());
    }
    if (targetInMissingFolder)
        QVERIFY(!QFileInfo::exists(vcf));
    else
        QCOMPARE(readFile(vcf), QByteArray("old contents"));
    // The output folder must hold nothing but what was there before: no partly written or
    // temporary file left beside the target.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), targetInMissingFolder ? 0 : 1);
}

void tst_VCardFile::sameCardTwiceKeepsBothPictures()
{
    Desk to;
    VCardContact anna;
    // Every field is set to empty text first, so the card carries only the names and the photo.
    for (QString &field : anna.fields)
        field = "";
    anna.fields[0] = "Anna";
    anna.fields[1] = "Berg";
    anna.photo = Jpeg;
    QTemporaryDir in;
    const QString vcf = writeFile(in.filePath("anna.vcf"), writeVCard(anna));
    // The same file twice yields two identical contacts; the second picture is expected under a
    // name prefixed with "!" so that the first is not overwritten.
    ImportVCardFiles({vcf, vcf}, to.context());
    QCOMPARE(to.messages(), QStringList());
    // Both files together are one reload.
    QCOMPARE(to.refills, 1);
    QCOMPARE(to.dir.value(1, "pic").toString(), to.dir.file("Anna Berg.jpg"));
    QCOMPARE(to.dir.value(2, "pic").toString(), to.dir.file("!Anna Berg.jpg"));
    QCOMPARE(readFile(to.dir.file("!Anna Berg.jpg")), Jpeg);
}

// vCards as phones, mail programs and address books write them, in a file each: what the import
// stores, field by field, and the bytes of each picture. Nothing is reported for any of them, and
// what is stored is exported and read back the same.
void tst_VCardFile::cardsOfOtherPrograms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<Stored>>("stored");

    // Base64 of the small pictures, used whole or cut and damaged by the rows below.
    const QByteArray jpeg64 = Jpeg.toBase64();
    const QByteArray png64 = Png.toBase64();
    // Thirty-odd bytes of picture, so that the base64 goes over several lines.
    const QByteArray bigJpeg = Jpeg + QByteArray(100, '\x5A') + Jpeg;
    // Long enough that folded() spreads it over several lines.
    const QByteArray big64 = bigJpeg.toBase64();

    // The "=" ending the NOTE line is a quoted-printable soft break joining "wei" and "chen", and
    // =0D=0A becomes CR LF in Notes; the postal code and the nickname line must land in no column.
    QTest::newRow("2.1 quoted-printable in UTF-8, soft line breaks, a 2.1 photo (Android)")
        << lines(QList<QByteArray>{"BEGIN:VCARD", "VERSION:2.1", "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Ren=C3=A9;;;",
                                   "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Ren=C3=A9 M=C3=BCller", "TEL;CELL;PREF:+49 170 1234567",
                                   "TEL;HOME:+49 30 123456", "EMAIL;HOME:rene@example.org",
                                   "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;Berlin;;10115;Deutschland",
                                   "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Erste Zeile=0D=0Azweite Zeile, lang genug f=C3=BCr einen wei=",
                                   "chen Umbruch", "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Reni;1;;;;;;;;;;;;;"}
                 + folded("PHOTO;ENCODING=BASE64;JPEG:", big64, "  ") + QList<QByteArray>{"", "END:VCARD"})
        << QList<Stored>{{{{"FName", QString::fromUtf8("René")}, {"LName", QString::fromUtf8("Müller")}, {"Phone1", "+49 170 1234567"},
                           {"Phone2", "+49 30 123456"}, {"EMail", "rene@example.org"}, {"Address1", QString::fromUtf8("Hauptstraße 1")},
                           {"City", "Berlin"}, {"country", "Deutschland"},
                           {"Notes", QString::fromUtf8("Erste Zeile\r\nzweite Zeile, lang genug für einen weichen Umbruch")},
                           {"pic", QString::fromUtf8("René Müller.jpg")}},
                          bigJpeg}};
    // The CHARSET parameter decides how both the quoted-printable N and the raw NOTE bytes are
    // read; the SOUND line must be stored nowhere.
    QTest::newRow("2.1 quoted-printable and raw bytes in Shift_JIS (Japanese phones)")
        << lines({"BEGIN:VCARD", "VERSION:2.1", "N;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=8E=52=93=63;=91=BE=98=59",
                  "SOUND;X-IRMC-N;CHARSET=SHIFT_JIS:\xD4\xCF\xC0\xDE;\xC0\xDB\xB3", "NOTE;CHARSET=SHIFT_JIS:\x83\x5C\x83\x74\x83\x67\x95\x5C\x8E\xA6",
                  "TEL;CELL:090-1234-5678", "END:VCARD"})
        << QList<Stored>{{{{"FName", QString::fromUtf8("太郎")}, {"LName", QString::fromUtf8("山田")}, {"Notes", QString::fromUtf8("ソフト表示")},
                           {"Phone1", "090-1234-5678"}},
                          {}}};
    // Continuation lines without indent are still base64 up to the blank line, and the TEL after
    // the photo must still be read.
    QTest::newRow("2.1 photo whose base64 lines are not indented, ended by a blank line")
        << lines(QList<QByteArray>{"BEGIN:VCARD", "VERSION:2.1", "N:Nokia;Nina"} + folded("PHOTO;TYPE=JPEG;ENCODING=BASE64:", big64, "")
                 + QList<QByteArray>{"", "TEL;VOICE:555", "END:VCARD"})
        << QList<Stored>{{{{"FName", "Nina"}, {"LName", "Nokia"}, {"Phone1", "555"}, {"pic", "Nina Nokia.jpg"}}, bigJpeg}};
    // Every line ends in CR CR LF; the \n escape in NOTE becomes a lone LF, unlike the CR LF of
    // quoted-printable.
    QTest::newRow("CR CR LF line ends (a phone's export)")
        << lines(QList<QByteArray>{"BEGIN:VCARD", "VERSION:3.0", "N:Berg;Anna;;;", "FN:Anna Berg", "TEL;TYPE=CELL:555-1", "NOTE:one\\ntwo",
                                   "ADR;TYPE=HOME:;;Main St 1;Oslo;;;Norway", "BDAY:1980-03-22"}
                     + folded("PHOTO;ENCODING=b;TYPE=JPEG:", big64) + QList<QByteArray>{"END:VCARD"},
                 "\r\r\n")
        << QList<Stored>{{{{"FName", "Anna"}, {"LName", "Berg"}, {"Phone1", "555-1"}, {"Notes", "one\ntwo"}, {"Address1", "Main St 1"},
                           {"City", "Oslo"}, {"country", "Norway"}, {"bday", "1980-03-22"}, {"pic", "Anna Berg.jpg"}},
                          bigJpeg}};
    // The stray "*!" is expected to be skipped, giving the whole Jpeg; Sue's 13 letters give three
    // full groups of four, 9 bytes, with the odd letter dropped; "%%" in the data URI is skipped
    // and the media type makes the name .png.
    QTest::newRow("damaged base64: a stray character, and data cut short")
        << lines({"BEGIN:VCARD", "VERSION:3.0", "N:Stray;Sam", "TEL:555-1", "PHOTO;ENCODING=b;TYPE=JPEG:" + jpeg64.left(8) + "*!" + jpeg64.mid(8),
                  "END:VCARD", "BEGIN:VCARD", "VERSION:3.0", "N:Short;Sue", "EMAIL:sue@example.org",
                  "PHOTO;ENCODING=b;TYPE=JPEG:" + jpeg64.left(13), "END:VCARD", "BEGIN:VCARD", "VERSION:4.0", "N:Uri;Ulf;;;",
                  "PHOTO:data:image/png;base64," + png64.left(4) + "%%" + png64.mid(4), "END:VCARD"})
        << QList<Stored>{{{{"FName", "Sam"}, {"LName", "Stray"}, {"Phone1", "555-1"}, {"pic", "Sam Stray.jpg"}}, Jpeg},
                         {{{"FName", "Sue"}, {"LName", "Short"}, {"EMail", "sue@example.org"}, {"pic", "Sue Short.jpg"}}, Jpeg.left(9)},
                         {{{"FName", "Ulf"}, {"LName", "Uri"}, {"pic", "Ulf Uri.png"}}, Png}};
    // The backslash escapes before ";" and "," inside the data URI must be undone before the URI
    // is read.
    QTest::newRow("a data: URI written with \\, and \\; (python3-vobject)")
        << lines({"BEGIN:VCARD", "VERSION:3.0", "FN:Eva Aal", "N:Aal;Eva;;;", "PHOTO:data:image/png\\;base64\\," + png64, "END:VCARD"})
        << QList<Stored>{{{{"FName", "Eva"}, {"LName", "Aal"}, {"pic", "Eva Aal.png"}}, Png}};
    // Lines starting with "#" are skipped wherever they are, so "#NOTE:" must not reach Notes.
    QTest::newRow("comment lines, within and between cards")
        << lines({"# Exported by an address book: one card", "BEGIN:VCARD", "VERSION:3.0", "# a comment: with a colon. And a dot",
                  "N:Comment;Carl", "#NOTE:not a note", "NOTE:a note", "END:VCARD", "# the end."})
        << QList<Stored>{{{{"FName", "Carl"}, {"LName", "Comment"}, {"Notes", "a note"}}, {}}};
    // Lines with odd names, an unclosed quote, no colon or an empty name are all expected to be
    // dropped without a message, while the EMAIL with a TYPE list is still read.
    QTest::newRow("odd property names and parameters (an older address book)")
        << lines({"BEGIN:VCARD", "VERSION:3.0", "N:Odd;Olga", "X-messaging/twitter-All:@olga", "X_UNDER_SCORE:x", "X-SPACE NAME:y",
                  "X-GOOGLE;TYPE=\"unclosed:z", "NOTE just words", ":no name", "EMAIL;TYPE=INTERNET,pref:olga@example.org", "END:VCARD"})
        << QList<Stored>{{{{"FName", "Olga"}, {"LName", "Odd"}, {"EMail", "olga@example.org"}}, {}}};
    // The "itemN." group prefix is stripped before the property name is looked at; labels and
    // unknown X- lines go nowhere.
    QTest::newRow("groups (Apple Contacts)")
        << lines({"BEGIN:VCARD", "VERSION:3.0", "PRODID:-//Apple Inc.//macOS 13.0//EN", "N:Gruppe;Greta;;;", "FN:Greta Gruppe",
                  "item1.EMAIL;type=INTERNET;type=pref:greta@example.org", "item1.X-ABLabel:_$!<Other>!$_",
                  "item2.TEL;type=pref:555-2", "item3.URL;type=pref:https://example.org/greta", "item3.X-ABLabel:_$!<HomePage>!$_",
                  "item4.ADR;type=HOME;type=pref:;;Gate 4;Bergen;;5003;Norway", "item4.X-ABADR:no", "X-ABUID:5AD380FD:ABPerson",
                  "END:VCARD"})
        << QList<Stored>{{{{"FName", "Greta"}, {"LName", "Gruppe"}, {"EMail", "greta@example.org"}, {"Phone1", "555-2"},
                           {"URL", "https://example.org/greta"}, {"Address1", "Gate 4"}, {"City", "Bergen"}, {"country", "Norway"}},
                          {}}};
    // Property names and parameters are matched regardless of case, and type=png sets the
    // picture's extension.
    QTest::newRow("LF only and lower case (a Unix tool)")
        << lines({"begin:vcard", "version:3.0", "n:Linefeed;Lars", "tel;type=work:555-3", "photo;encoding=b;type=png:" + png64, "end:vcard"},
                 "\n")
        << QList<Stored>{{{{"FName", "Lars"}, {"LName", "Linefeed"}, {"Phone1", "555-3"}, {"pic", "Lars Linefeed.png"}}, Png}};
    // The UTF-8 byte-order mark is expected to be skipped, not taken as part of BEGIN.
    QTest::newRow("a UTF-8 byte-order mark (Outlook)")
        << "\xEF\xBB\xBF" + lines({"BEGIN:VCARD", "VERSION:3.0", "N:Bom;Birgit", "NOTE:\xC3\xA6\xC3\xB8\xC3\xA5", "END:VCARD"})
        << QList<Stored>{{{{"FName", "Birgit"}, {"LName", "Bom"}, {"Notes", QString::fromUtf8("æøå")}}, {}}};
    {
        // The text is encoded as UTF-16 little-endian by hand: the byte-order mark, then the low
        // and the high byte of each code unit, which is enough because every letter here fits in
        // one unit.
        const QString text = QString::fromUtf8("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Sixteen;Sören\r\nNOTE:Größe\\, 1 m\r\nEND:VCARD\r\n");
        QByteArray utf16("\xFF\xFE");
        for (const QChar c : text) {
            utf16 += char(c.unicode() & 0xFF);
            utf16 += char(c.unicode() >> 8);
        }
        QTest::newRow("UTF-16 with a byte-order mark (Windows contacts)")
            << utf16 << QList<Stored>{{{{"FName", QString::fromUtf8("Sören")}, {"LName", "Sixteen"}, {"Notes", QString::fromUtf8("Größe, 1 m")}}, {}}};
    }
    // Lone CR line ends must be recognised, not read as one long line.
    QTest::newRow("CR alone (an old Mac)")
        << lines({"BEGIN:VCARD", "VERSION:2.1", "N:Mac;Max", "TEL:555-4", "END:VCARD"}, "\r")
        << QList<Stored>{{{{"FName", "Max"}, {"LName", "Mac"}, {"Phone1", "555-4"}}, {}}};
    QTest::newRow("escaped quotes in a NOTE")
        << lines({"BEGIN:VCARD", "VERSION:3.0", "N:Quote;Quinn", "NOTE:He said \\\"hello\\\"\\, then \\\\ left.", "END:VCARD"})
        << QList<Stored>{{{{"FName", "Quinn"}, {"LName", "Quote"}, {"Notes", "He said \"hello\", then \\ left."}}, {}}};
    // The tel: prefix is expected to be dropped from the number, and the VALUE=date birthday
    // stored as written.
    QTest::newRow("4.0 with tel: URIs, a date birthday and a data: URI (Thunderbird)")
        << lines({"BEGIN:VCARD", "VERSION:4.0", "FN:Tove Bird", "N:Bird;Tove;;;", "TEL;VALUE=uri;TYPE=\"cell\":tel:+47-555-5",
                  "BDAY;VALUE=date:19750101", "PHOTO;MEDIATYPE=image/jpeg:data:image/jpeg;base64," + jpeg64, "END:VCARD"})
        << QList<Stored>{{{{"FName", "Tove"}, {"LName", "Bird"}, {"Phone1", "+47-555-5"}, {"bday", "19750101"}, {"pic", "Tove Bird.jpg"}}, Jpeg}};
}

void tst_VCardFile::cardsOfOtherPrograms()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<Stored>, stored);
    Desk to;
    QTemporaryDir in;
    const QString vcf = writeFile(in.filePath("cards.vcf"), file);
    ImportVCardFiles({vcf}, to.context());
    QCOMPARE(to.messages(), QStringList());
    QCOMPARE(to.dir.rowCount(), stored.size());
    QStringList files{"Vezedaz.mdb"};
    for (int n = 0; n < stored.size(); ++n) {
        const qlonglong id = n + 1;
        for (const QString &name : columnNames()) {
            // pic is expected as the full path in the program directory when the row names a
            // picture, otherwise " "; every other column is its listed text or empty.
            const QString expected = name == "pic" ? (stored[n].fields.contains("pic") ? to.dir.file(stored[n].fields["pic"]) : " ")
                                                   : stored[n].fields.value(name, "");
            QCOMPARE(to.dir.value(id, name).toString(), expected);
        }
        if (stored[n].fields.contains("pic")) {
            QCOMPARE(readFile(to.dir.file(stored[n].fields["pic"])), stored[n].picture);
            files << stored[n].fields["pic"];
        }
    }
    // Sorted so the list can be compared to files(), which sorts by name.
    files.sort();
    QCOMPARE(to.files(), files);

    // Exported again, the cards read back as stored: no line breaks were added, and a birthday
    // that is a date is written as one.
    QTemporaryDir out;
    const QString again = out.filePath("again.vcf");
    // Re-exports what was just stored; the cards must read back without problems and equal the
    // stored rows.
    ExportVCards(*to.records, {}, to.dir.path(), again);
    const QByteArray written = readFile(again);
    // On failure, QVERIFY2 prints the whole written file.
    QVERIFY2(!written.contains("BDAY;VALUE=text"), written.constData());
    const VCardReadResult read = readVCards(written);
    QCOMPARE(read.problems.size(), 0);
    QCOMPARE(read.contacts.size(), stored.size());
    for (const VCardContact &contact : read.contacts) {
        qlonglong id = 1;
        // Last names are distinct in every row's data, so they identify the row.
        while (to.dir.value(id, "LName").toString() != contact.fields[1])
            ++id;
        for (std::size_t i = 0; i < ContactFields.size(); ++i) {
            // Field 9 is left out of this comparison; the picture is checked through photo below.
            if (i != 9)
                QCOMPARE(contact.fields[i], to.dir.value(id, ContactFields[i].name).toString());
        }
        const QString pic = to.dir.value(id, "pic").toString();
        // pic holds a full path, so readFile can open it directly; " " means no photo may be
        // written.
        QCOMPARE(contact.photo, pic == " " ? QByteArray() : readFile(pic));
    }
}

void tst_VCardFile::brokenCardsAreReportedAndTheRestImported()
{
    Desk to;
    QTemporaryDir in;
    const QByteArray file = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:One;A\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:9.0\r\nFN:Bad Two\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Three;C\r\nEND:VCARD\r\n";
    const QString vcf = writeFile(in.filePath("mixed.vcf"), file);
    ImportVCardFiles({vcf}, to.context());
    QCOMPARE(to.messages().size(), 1);
    const QString message = to.messages().first();
    QVERIFY2(message.startsWith(QString("Error importing vCards: %1 vCard 2 (\"Bad Two\"), line 5: version 9.0").arg(VCardFailure::CardRefused)),
             qPrintable(message));
    QVERIFY2(message.endsWith(QDir::toNativeSeparators(vcf)), qPrintable(message));
    QCOMPARE(to.desktop.prompts.messages.first().title, QString("Amoravia"));
    // The refused card is skipped, so "Three" becomes row 2, and the cards around it are still
    // stored.
    QCOMPARE(to.dir.rowCount(), 2);
    QCOMPARE(to.dir.value(2, "LName").toString(), QString("Three"));
    QCOMPARE(to.dir.value(2, "pic").toString(), QString(" "));
    QCOMPARE(to.refills, 1);
}

void tst_VCardFile::nameThatCannotBeAFileStillStoresTheContact_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("picture");
    QTest::newRow("a slash in the last name") << "Anna" << "Smith/Jones" << "Anna Smith-Jones.jpg";
    QTest::newRow("a slash in the first name") << "AC/DC" << "Band" << "AC-DC Band.jpg";
    // Backslash, colon, "?" and "*" each become "-": "C:\Who?" plus " " plus "*" gives "C--Who-
    // -".
    QTest::newRow("a backslash and wildcards") << "C:\\Who?" << "*" << "C--Who- -.jpg";
    QTest::newRow("a name going up") << ".." << "/.." << "-...jpg";
    // A leading dot is dropped so the picture is not a hidden file; a line break becomes a space,
    // and a control character disappears.
    QTest::newRow("a hidden name") << ".hidden" << "Anna" << "hidden Anna.jpg";
    QTest::newRow("a line break in the name") << "Anna\nMaria" << "Berg" << "Anna Maria Berg.jpg";
    QTest::newRow("a control character") << QString("Anna\x01") << "Berg" << "Anna Berg.jpg";
    // A name equal to the settings or database file gets "vCard " in front, and an empty first
    // name adds no leading space.
    QTest::newRow("the settings file's companion") << "Amoravia.ini" << "x" << "vCard Amoravia.ini x.jpg";
    QTest::newRow("the database's name") << "" << "Vezedaz.mdb" << "vCard Vezedaz.mdb.jpg";
    // The part before ".jpg" is kept to at most 196 UTF-8 bytes ending on a whole letter: 300 a's
    // keep 196, three-byte euro signs keep 65 (195 bytes), four-byte letters keep 49 (196 bytes).
    QTest::newRow("more than 255 bytes") << QString(300, 'a') << "Berg" << QString(196, 'a') + ".jpg";
    QTest::newRow("more than 255 bytes of three-byte letters") << QString(150, QChar(0x20AC)) << "" << QString(65, QChar(0x20AC)) + ".jpg";
    QTest::newRow("more than 255 bytes of four-byte letters") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100) << ""
                                                              << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(49) + ".jpg";
    // When nothing usable is left, the name falls back to "vCard".
    QTest::newRow("only what cannot be a name") << "\x01\x02" << ".." << "vCard.jpg";
}

void tst_VCardFile::nameThatCannotBeAFileStillStoresTheContact()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, picture);
    Desk to;
    QTemporaryDir in;
    VCardContact named, fine;
    for (std::size_t i = 0; i < named.fields.size(); ++i)
        named.fields[i] = fine.fields[i] = "";
    named.fields[0] = first;
    named.fields[1] = last;
    named.fields[2] = "555-1";
    named.photo = Jpeg;
    // The second card has only a last name, so its picture is named "Fine.png" with no leading
    // space.
    fine.fields[1] = "Fine";
    fine.photo = Png;
    const QString vcf = writeFile(in.filePath("two.vcf"), writeVCard(named) + writeVCard(fine));
    // Other programs come and go in the parent folder: only what this picture could be named counts.
    const QStringList escapedNames = {"*Band*", "*..*", "*Maria*", "*Berg*", "*Jones*"};
    // Snapshot of the parent folder's matching entries; a slash or ".." in the name must not make
    // the import write there.
    const QStringList parentBefore = QDir(to.dir.path() + "/..").entryList(escapedNames);
    ImportVCardFiles({vcf}, to.context());
    QCOMPARE(to.messages(), QStringList());
    QCOMPARE(to.dir.rowCount(), 2);
    QCOMPARE(to.dir.value(1, "FName").toString(), first);
    QCOMPARE(to.dir.value(1, "LName").toString(), last);
    QCOMPARE(to.dir.value(1, "Phone1").toString(), QString("555-1"));
    QCOMPARE(to.dir.value(1, "pic").toString(), to.dir.file(picture));
    QCOMPARE(readFile(to.dir.file(picture)), Jpeg);
    QCOMPARE(to.dir.value(2, "pic").toString(), to.dir.file("Fine.png"));
    // Exactly three files, so the awkward name did not also leave a partial or differently named
    // copy.
    QStringList files{"Fine.png", "Vezedaz.mdb", picture};
    files.sort();
    QCOMPARE(to.files(), files);
    QCOMPARE(QDir(to.dir.path() + "/..").entryList(escapedNames), parentBefore);
}

void tst_VCardFile::badFilesAreOneMessageEach_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("not a vCard") << "text";
    QTest::newRow("empty") << "empty";
}

void tst_VCardFile::badFilesAreOneMessageEach()
{
    QFETCH(QString, kind);
    Desk to;
    QTemporaryDir in;
    const QString path = in.filePath("file.vcf");
    // For "missing" nothing is created at the path.
    if (kind == "directory")
        QDir().mkdir(path);
    else if (kind == "text")
        writeFile(path, "Name: Anna Berg\nPhone: 555\n");
    else if (kind == "empty")
        writeFile(path, "");
    ImportVCardFiles({path}, to.context());
    QCOMPARE(to.messages().size(), 1);
    // The message starts with the fixed text, a failure number and a non-space, whatever the kind
    // of bad file.
    QVERIFY2(QRegularExpression("^Error importing vCards: \\d+ \\S").match(to.messages().first()).hasMatch(),
             qPrintable(to.messages().first()));
    // The file is named in the note under the message; a file without cards only there.
    QVERIFY(to.messages().first().endsWith(QDir::toNativeSeparators(path)));
    // For a readable file without cards, the path may appear in the note only, not also inside the
    // message text.
    if (kind == "text" || kind == "empty")
        QCOMPARE(to.messages().first().count(QDir::toNativeSeparators(path)), 1);
    QCOMPARE(to.dir.rowCount(), 0);
    // Nothing stored means no reload at all.
    QCOMPARE(to.refills, 0);
}

void tst_VCardFile::manyBrokenCardsEndInOneMessage()
{
    Desk to;
    QTemporaryDir in;
    QByteArray file;
    for (int n = 0; n < 25; ++n)
        file += "BEGIN:VCARD\r\nVERSION:9.0\r\nEND:VCARD\r\n";
    // The last card has no VERSION line, yet it is expected to be stored.
    file += "BEGIN:VCARD\r\nN:Kept;K\r\nEND:VCARD\r\n";
    ImportVCardFiles({writeFile(in.filePath("broken.vcf"), file)}, to.context());
    const QStringList messages = to.messages();
    // Ten messages for the first ten refused cards, then one that sums up the other 15.
    QCOMPARE(messages.size(), 11);
    QVERIFY2(messages[9].contains("vCard 10, line 28"), qPrintable(messages[9]));
    QVERIFY2(messages[10].contains("15 more vCards"), qPrintable(messages[10]));
    QCOMPARE(to.dir.rowCount(), 1);
    QCOMPARE(to.refills, 1);
}

// Runs the tests without a GUI application; the .moc include is needed because a Q_OBJECT class is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_VCardFile)
#include "tst_vcardfile.moc"
