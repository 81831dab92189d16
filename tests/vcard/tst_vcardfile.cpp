// Exporting contacts of a real program directory to a vCard file and importing vCard files into
// another one, through the record set and the picture rules the profile import uses.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "FakeDesktop.h"
#include "ProfileFiles.h"
#include "ProgramDir.h"
#include "import/ImportCommand.h"
#include "import/VCardImport.h"
#include "import/Windows1252.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "vcard/VCard.h"
#include "vcard/VCardFile.h"

namespace {

QStringList columnNames()
{
    QStringList names;
    for (const ContactField &field : ContactFields)
        names << QLatin1String(field.name);
    return names;
}

const char JpegBytes[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x7C pixels \xFF\xD9";
const char PngBytes[] = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR more";
const QByteArray Jpeg(JpegBytes, sizeof JpegBytes - 1);
const QByteArray Png(PngBytes, sizeof PngBytes - 1);

// A program directory with its record set open, as the frame holds it, and a context for the import.
struct Desk
{
    Desk()
    {
        db.OpenDatabase(dir.databasePath());
        reopen();
    }

    void reopen() { records = db.OpenRecordset(QLatin1String(ContactListQuery)); }

    qlonglong add(QMap<QString, QVariant> values)
    {
        const qlonglong id = dir.insert(values);
        reopen();
        return id;
    }

    ImportContext context()
    {
        ImportContext c;
        c.prompts = &desktop.prompts;
        c.programDir = dir.path();
        c.contactTable = [this] { return records.get(); };
        c.loadProfiles = [this] {
            ++refills;
            reopen();
        };
        return c;
    }

    QStringList messages() const
    {
        QStringList texts;
        for (const FakePrompts::Message &message : desktop.prompts.messages)
            texts << message.text;
        return texts;
    }

    QStringList files() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    ProgramDir dir;
    Database db;
    std::unique_ptr<Recordset> records;
    FakeDesktop desktop;
    int refills = 0;
};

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

} // namespace

class tst_VCardFile : public QObject
{
    Q_OBJECT

private slots:
    void exportedContactsArriveWhole();
    void exportOfChosenContacts();
    void exportOfATableWithoutAColumn();
    void exportFailuresLeaveTheTarget_data();
    void exportFailuresLeaveTheTarget();
    void sameCardTwiceKeepsBothPictures();
    void brokenCardsAreReportedAndTheRestImported();
    void refusedPictureNameIsReportedForItsCard_data();
    void refusedPictureNameIsReportedForItsCard();
    void badFilesAreOneMessageEach_data();
    void badFilesAreOneMessageEach();
    void manyBrokenCardsEndInOneMessage();
};

void tst_VCardFile::exportedContactsArriveWhole()
{
    Desk from;
    QTemporaryDir elsewhere;
    writeFile(from.dir.file("anna.jpg"), Jpeg);
    const QString absolutePng = writeFile(elsewhere.filePath("eva.png"), Png);
    writeFile(from.dir.file("bmp with no dot"), "BM....");

    auto rene = contact(fromWindows1252("Ren\xE9 \x80\x9A\x9C"), fromWindows1252("M\xFCller \x8A\x8C"));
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
    ExportVCards(*from.records, {}, from.dir.path(), vcf);

    Desk to;
    ImportVCardFiles({vcf}, to.context());
    QCOMPARE(to.messages(), QStringList());
    QCOMPARE(to.refills, 1);
    QCOMPARE(to.dir.rowCount(), 5);

    // The record set's order: by last name.
    const QStringList order = {"", "Aal", "Berg", fromWindows1252("M\xFCller \x8A\x8C"), "Zett"};
    const QStringList pictures = {" ", to.dir.file("Eva Aal.png"), to.dir.file("Anna Berg.jpg"), " ", " "};
    for (qlonglong id = 1; id <= 5; ++id) {
        QCOMPARE(to.dir.value(id, "LName").toString(), order[id - 1]);
        qlonglong source = 1;
        while (from.dir.value(source, "LName").toString() != order[id - 1])
            ++source;
        for (const QString &name : columnNames()) {
            if (name != "pic")
                QCOMPARE(to.dir.value(id, name).toString(), from.dir.value(source, name).toString());
        }
        QCOMPARE(to.dir.value(id, "pic").toString(), pictures[id - 1]);
    }
    QCOMPARE(readFile(to.dir.file("Anna Berg.jpg")), Jpeg);
    QCOMPARE(readFile(to.dir.file("Eva Aal.png")), Png);
    QCOMPARE(to.files(), QStringList({"Anna Berg.jpg", "Eva Aal.png", "Vezedaz.mdb"}));
}

void tst_VCardFile::exportOfChosenContacts()
{
    Desk from;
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
    dir.createDatabase(QString(ContactTableDefinition()).replace(", Weight TEXT", ""));
    auto anna = contact("Anna", "Berg");
    anna.remove("Weight");
    dir.insert(anna);
    Database db;
    db.OpenDatabase(dir.databasePath());
    QTemporaryDir out;
    const QString vcf = out.filePath("anna.vcf");
    const auto records = db.OpenRecordset(QLatin1String(ContactListQuery));
    QVERIFY(!records->columnNames().contains("Weight"));
    ExportVCards(*records, {}, dir.path(), vcf);
    const VCardReadResult read = readVCards(readFile(vcf));
    QCOMPARE(read.contacts.size(), 1);
    QCOMPARE(read.contacts[0].fields[23], QString(""));
    QCOMPARE(read.contacts[0].fields[22], QString("Quote of Anna"));
}

void tst_VCardFile::exportFailuresLeaveTheTarget_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("targetInMissingFolder");
    QTest::addColumn<int>("number");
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
    const QString vcf = targetInMissingFolder ? out.filePath("missing/x.vcf") : writeFile(out.filePath("old.vcf"), "old contents");
    try {
        ExportVCards(*from.records, keys, from.dir.path(), vcf);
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
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), targetInMissingFolder ? 0 : 1);
}

void tst_VCardFile::sameCardTwiceKeepsBothPictures()
{
    Desk to;
    VCardContact anna;
    for (QString &field : anna.fields)
        field = "";
    anna.fields[0] = "Anna";
    anna.fields[1] = "Berg";
    anna.photo = Jpeg;
    QTemporaryDir in;
    const QString vcf = writeFile(in.filePath("anna.vcf"), writeVCard(anna));
    ImportVCardFiles({vcf, vcf}, to.context());
    QCOMPARE(to.messages(), QStringList());
    QCOMPARE(to.refills, 1);
    QCOMPARE(to.dir.value(1, "pic").toString(), to.dir.file("Anna Berg.jpg"));
    QCOMPARE(to.dir.value(2, "pic").toString(), to.dir.file("!Anna Berg.jpg"));
    QCOMPARE(readFile(to.dir.file("!Anna Berg.jpg")), Jpeg);
}

void tst_VCardFile::brokenCardsAreReportedAndTheRestImported()
{
    Desk to;
    QTemporaryDir in;
    const QByteArray file = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:One;A\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bad Two\r\nPHOTO;ENCODING=b:!!!\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Three;C\r\nEND:VCARD\r\n";
    const QString vcf = writeFile(in.filePath("mixed.vcf"), file);
    ImportVCardFiles({vcf}, to.context());
    QCOMPARE(to.messages().size(), 1);
    const QString message = to.messages().first();
    QVERIFY2(message.startsWith(QString("Error importing profile: %1 vCard 2 (\"Bad Two\"), line 8: ").arg(VCardFailure::CardRefused)),
             qPrintable(message));
    QVERIFY2(message.endsWith(QDir::toNativeSeparators(vcf)), qPrintable(message));
    QCOMPARE(to.desktop.prompts.messages.first().title, QString("Amoravia"));
    QCOMPARE(to.dir.rowCount(), 2);
    QCOMPARE(to.dir.value(2, "LName").toString(), QString("Three"));
    QCOMPARE(to.dir.value(2, "pic").toString(), QString(" "));
    QCOMPARE(to.refills, 1);
}

void tst_VCardFile::refusedPictureNameIsReportedForItsCard_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("a slash in the name") << "AC/DC" << "Band";
    QTest::newRow("a name going up") << ".." << "/..";
    QTest::newRow("a line break in the name") << "Anna\nMaria" << "Berg";
    QTest::newRow("the settings file's companion") << "Amoravia.ini" << "x";
}

void tst_VCardFile::refusedPictureNameIsReportedForItsCard()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    Desk to;
    QTemporaryDir in;
    VCardContact refused, fine;
    for (std::size_t i = 0; i < refused.fields.size(); ++i)
        refused.fields[i] = fine.fields[i] = "";
    refused.fields[0] = first;
    refused.fields[1] = last;
    refused.photo = Jpeg;
    fine.fields[1] = "Fine";
    fine.photo = Png;
    const QString vcf = writeFile(in.filePath("two.vcf"), writeVCard(refused) + writeVCard(fine));
    // Other programs come and go in the parent folder: only what this picture could be named counts.
    const QStringList escapedNames = {"*Band*", "*...jpg", "*Maria*", "*Berg*"};
    const QStringList parentBefore = QDir(to.dir.path() + "/..").entryList(escapedNames);
    ImportVCardFiles({vcf}, to.context());
    QCOMPARE(to.messages().size(), 1);
    QVERIFY2(to.messages().first().startsWith(QString("Error importing profile: %1 vCard 1").arg(FailureNumber::PictureNameRefused)),
             qPrintable(to.messages().first()));
    QVERIFY2(to.messages().first().contains("line 1: The picture name"), qPrintable(to.messages().first()));
    QCOMPARE(to.dir.rowCount(), 1);
    QCOMPARE(to.dir.value(1, "pic").toString(), to.dir.file("Fine.png"));
    QCOMPARE(to.files(), QStringList({"Fine.png", "Vezedaz.mdb"}));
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
    if (kind == "directory")
        QDir().mkdir(path);
    else if (kind == "text")
        writeFile(path, "Name: Anna Berg\nPhone: 555\n");
    else if (kind == "empty")
        writeFile(path, "");
    ImportVCardFiles({path}, to.context());
    QCOMPARE(to.messages().size(), 1);
    QVERIFY2(QRegularExpression("^Error importing profile: \\d+ \\S").match(to.messages().first()).hasMatch(),
             qPrintable(to.messages().first()));
    // The file is named in the note under the message; a file without cards only there.
    QVERIFY(to.messages().first().endsWith(QDir::toNativeSeparators(path)));
    if (kind == "text" || kind == "empty")
        QCOMPARE(to.messages().first().count(QDir::toNativeSeparators(path)), 1);
    QCOMPARE(to.dir.rowCount(), 0);
    QCOMPARE(to.refills, 0);
}

void tst_VCardFile::manyBrokenCardsEndInOneMessage()
{
    Desk to;
    QTemporaryDir in;
    QByteArray file;
    for (int n = 0; n < 25; ++n)
        file += "BEGIN:VCARD\r\nBROKEN\r\nEND:VCARD\r\n";
    file += "BEGIN:VCARD\r\nN:Kept;K\r\nEND:VCARD\r\n";
    ImportVCardFiles({writeFile(in.filePath("broken.vcf"), file)}, to.context());
    const QStringList messages = to.messages();
    QCOMPARE(messages.size(), 11);
    QVERIFY2(messages[9].contains("vCard 10, line 29"), qPrintable(messages[9]));
    QVERIFY2(messages[10].contains("15 more vCards"), qPrintable(messages[10]));
    QCOMPARE(to.dir.rowCount(), 1);
    QCOMPARE(to.refills, 1);
}

QTEST_GUILESS_MAIN(tst_VCardFile)
#include "tst_vcardfile.moc"
