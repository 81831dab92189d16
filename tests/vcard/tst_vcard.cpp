// The vCard writer and reader on their own: what the writer puts on each line, what the reader takes
// from cards of this program, of other programs (3.0 and 4.0) and from broken ones.

#include <QStringDecoder>
#include <QTest>

#include "store/ContactFields.h"
#include "text/Windows1252.h"
#include "vcard/VCard.h"

namespace {

using Fields = std::array<QString, 24>;
using Texts = QMap<QString, QString>;

// Every field is an empty but non-null text, the form the reader gives for an absent property; a
// default-built QString would be null and fail the check in roundTrip.
Fields emptyFields()
{
    Fields f;
    f.fill(QLatin1String(""));
    return f;
}

// Every field a text of its own, pic left empty as the reader leaves it.
Fields everyField()
{
    Fields f;
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = QStringLiteral("%1 value").arg(QLatin1String(ContactFields[i].name));
    // The fixed index 9, rather than col("pic"), depends on the order of ContactFields.
    f[9] = QLatin1String("");
    return f;
}

// Takes the array by value and returns the changed copy, so calls to with() nest to set several
// columns.
Fields with(Fields f, int column, const QString &text)
{
    f[std::size_t(column)] = text;
    return f;
}

// Finds a column by its ContactFields name and ends the whole run on an unknown name, so a renamed
// column fails at once instead of picking a wrong index.
int col(const char *name)
{
    for (std::size_t i = 0; i < ContactFields.size(); ++i) {
        if (qstrcmp(ContactFields[i].name, name) == 0)
            return int(i);
    }
    qFatal("no column %s", name);
}

// Joins lines with CRLF and ends the last line with one too: card({"A", "B"}) gives "A\r\nB\r\n".
QByteArray card(const QList<QByteArray> &lines)
{
    return lines.join("\r\n") + "\r\n";
}

// The logical lines of written cards: continuation lines joined back.
QList<QByteArray> unfolded(const QByteArray &written)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : written.split('\n')) {
        // Splitting after the final CRLF leaves an empty piece, which is skipped here.
        if (line.isEmpty())
            continue;
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        // A continuation line loses only its one leading space; any further blanks belong to the
        // value.
        if (text.startsWith(' '))
            lines.last() += text.mid(1);
        else
            lines << text;
    }
    return lines;
}

// The explicit length 27 keeps the NUL bytes inside; pictureMediaType is expected to call these
// bytes image/jpeg.
const QByteArray Jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01 and so on \x7C\x00\xFF", 27);

} // namespace

class tst_VCard : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void writtenLines_data();
    void writtenLines();
    void foldingKeepsCharactersWhole();
    void photoAtEveryLength();
    void mediaTypeFromBytes_data();
    void mediaTypeFromBytes();
    void readsOtherPrograms_data();
    void readsOtherPrograms();
    void brokenCards_data();
    void brokenCards();
    void whatCannotBeReadCostsThatPropertyOnly_data();
    void whatCannotBeReadCostsThatPropertyOnly();
    void birthdays_data();
    void birthdays();
};

void tst_VCard::roundTrip_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("photo");

    // High bytes decoded with fromWindows1252, so this row covers characters outside Latin-1, such
    // as the euro sign that 0x80 maps to.
    const QString w1252 = fromWindows1252(QByteArray("\x80 \x8A\x9A \x8C\x9C \x8E\x9E \xE9\xFC \x85 \x93quoted\x94"));
    QTest::newRow("every field, no picture") << everyField() << QByteArray();
    QTest::newRow("every field empty") << emptyFields() << QByteArray();
    // Text that already looks like escape sequences must come back exactly as typed, so the reader
    // cannot unescape it twice.
    QTest::newRow("escaped characters") << with(with(everyField(), col("Notes"), "a,b;c\\d\\,e\\n"), col("LName"), "Berg; Jr, \\x")
                                        << QByteArray();
    QTest::newRow("line feeds") << with(with(everyField(), col("Notes"), "line 1\nline 2\n\n"), col("Hobbies"), "a\nb") << QByteArray();
    // An escaped NOTE value cannot tell a carriage return from a line feed, yet lone CRs and CRLFs
    // must come back exactly.
    QTest::newRow("carriage returns") << with(with(everyField(), col("Notes"), "line 1\r\nline 2\rline 3\n"), col("City"), "\r\n")
                                      << QByteArray();
    QTest::newRow("control characters") << with(with(everyField(), col("Job"), QString("a\x01" "b\x7F")), col("URL"), "www.x.org\n/y")
                                        << QByteArray();
    QTest::newRow("Windows-1252 text") << with(with(with(everyField(), col("FName"), w1252), col("Quote"), w1252), col("Address1"), w1252)
                                       << QByteArray();
    // A U+FEFF at the start of a value must not be taken for a byte-order mark and dropped on
    // reading.
    QTest::newRow("byte-order marks kept") << with(with(everyField(), col("City"), QString(QChar(0xFEFF)) + "Oslo"), col("Job"), QString(QChar(0xFEFF)) + "x\r")
                                           << QByteArray();
    // Leading and trailing blanks, and a value that is only a blank, must survive the round trip.
    QTest::newRow("blanks kept") << with(with(everyField(), col("FName"), "  Anna "), col("Weight"), " ") << QByteArray();
    QTest::newRow("second phone alone") << with(with(emptyFields(), col("Phone2"), "555-2"), col("LName"), "Berg") << QByteArray();
    QTest::newRow("first name only") << with(emptyFields(), col("FName"), "Anna") << QByteArray();
    QTest::newRow("birthday as a date") << with(everyField(), col("bday"), "19900101") << QByteArray();
    QTest::newRow("birthday as text") << with(everyField(), col("bday"), "1.1.1990, noon; maybe") << QByteArray();
    QTest::newRow("URL with commas") << with(everyField(), col("URL"), "http://example.org/a,b;c?d=\\e") << QByteArray();
    QTest::newRow("country alone") << with(emptyFields(), col("country"), "Norway") << QByteArray();
    // 5000 three-byte characters force many folds; the final x checks that nothing is lost at the
    // end.
    QTest::newRow("long text") << with(everyField(), col("Notes"), QString(5000, QChar(0x20AC)) + "x") << QByteArray();
    QTest::newRow("JPEG picture") << everyField() << Jpeg;
    // Bytes that match no known signature; they are written as application/octet-stream and still
    // come back byte for byte.
    QTest::newRow("picture of unknown bytes") << everyField() << QByteArray("\x00\x01|XXP", 6);
    QTest::newRow("picture, no fields") << emptyFields() << QByteArray("GIF89a....");
}

void tst_VCard::roundTrip()
{
    QFETCH(Fields, fields);
    QFETCH(QByteArray, photo);
    // Reading two copies of the card back to back shows that one card's end does not spill into
    // the next.
    const QByteArray written = writeVCard(VCardContact{fields, photo});
    const VCardReadResult read = readVCards(written + written);
    QCOMPARE(read.problems.size(), 0);
    QCOMPARE(read.contacts.size(), 2);
    for (const VCardContact &contact : read.contacts) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            QCOMPARE(contact.fields[i], fields[i]);
            QVERIFY(!contact.fields[i].isNull());   // the store would keep a null text as NULL
        }
        QCOMPARE(contact.photo, photo);
    }
    // Cards are numbered from 1, so the second copy is card 2.
    QCOMPARE(read.contacts[1].card, 2);
}

void tst_VCard::writtenLines_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QList<QByteArray>>("expected");   // lines the card holds, unfolded
    QTest::addColumn<QList<QByteArray>>("absent");     // beginnings of lines it must not hold

    Fields anna = emptyFields();
    anna[col("FName")] = "Anna";
    anna[col("LName")] = "Berg";
    // With only the names set, no other standard property and no X- line is written.
    QTest::newRow("names") << anna << QByteArray() << QList<QByteArray>{"BEGIN:VCARD", "VERSION:4.0", "FN:Anna Berg", "N:Berg;Anna;;;", "END:VCARD"}
                           << QList<QByteArray>{"TEL", "EMAIL", "ADR", "BDAY", "NOTE", "PHOTO", "X-"};
    // CRLF and LF in the field both become \n, and comma, semicolon and backslash each get a
    // backslash in front.
    QTest::newRow("escapes") << with(anna, col("Notes"), "a,b;c\\d\r\ne\nf") << QByteArray()
                             << QList<QByteArray>{"NOTE:a\\,b\\;c\\\\d\\ne\\nf"} << QList<QByteArray>{};
    QTest::newRow("carriage return travels exactly")
        << with(anna, col("Notes"), "x\r\ny") << QByteArray()
        << QList<QByteArray>{"NOTE:x\\ny", "X-AMORAVIA-NOTES;VALUE=uri:data:text/plain;charset=utf-8;base64," + QByteArray("x\r\ny").toBase64()}
        << QList<QByteArray>{};
    QTest::newRow("structured fields")
        << with(with(with(with(with(anna, col("Address1"), "Main St 1; back"), col("City"), "Oslo"), col("country"), "Norway"), col("Phone1"), "555-1"),
                col("Phone2"), "555-2")
        << QByteArray() << QList<QByteArray>{"ADR:;;Main St 1\\; back;Oslo;;;Norway", "TEL;VALUE=text:555-1", "TEL;VALUE=text:555-2"}
        << QList<QByteArray>{};
    QTest::newRow("URL escaped as text") << with(anna, col("URL"), "http://example.org/a,b") << QByteArray()
                                         << QList<QByteArray>{"URL:http://example.org/a\\,b"} << QList<QByteArray>{};
    QTest::newRow("date birthday") << with(anna, col("bday"), "--0412") << QByteArray() << QList<QByteArray>{"BDAY:--0412"} << QList<QByteArray>{};
    QTest::newRow("text birthday") << with(anna, col("bday"), "12.4., 1985") << QByteArray()
                                   << QList<QByteArray>{"BDAY;VALUE=text:12.4.\\, 1985"} << QList<QByteArray>{};
    QTest::newRow("the other fields under the prefix")
        << with(with(anna, col("col"), "red, green"), col("IDislike"), "rain") << QByteArray()
        << QList<QByteArray>{"X-AMORAVIA-COL:red\\, green", "X-AMORAVIA-IDISLIKE:rain"} << QList<QByteArray>{"X-AMORAVIA-PIC", "X-AMORAVIA-FNAME"};
    // A local picture path is never written; only photo bytes become a PHOTO line.
    QTest::newRow("pic path stays home") << with(anna, col("pic"), "/home/anna/anna.jpg") << QByteArray() << QList<QByteArray>{}
                                         << QList<QByteArray>{"X-AMORAVIA-PIC", "PHOTO"};
    QTest::newRow("photo") << anna << Jpeg << QList<QByteArray>{"PHOTO:data:image/jpeg;base64," + Jpeg.toBase64()} << QList<QByteArray>{};
}

void tst_VCard::writtenLines()
{
    QFETCH(Fields, fields);
    QFETCH(QByteArray, photo);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QList<QByteArray>, absent);
    const QByteArray written = writeVCard(VCardContact{fields, photo});
    QVERIFY(written.endsWith("\r\n"));
    // Every line break must be CRLF: a single bare LF anywhere makes the two counts differ.
    QCOMPARE(written.count('\n'), written.count("\r\n"));
    const QList<QByteArray> lines = unfolded(written);
    for (const QByteArray &line : expected)
        QVERIFY2(lines.contains(line), line.constData());
    for (const QByteArray &start : absent) {
        for (const QByteArray &line : lines)
            QVERIFY2(!line.startsWith(start), line.constData());
    }
}

void tst_VCard::foldingKeepsCharactersWhole()
{
    // Two-, three- and four-byte characters at every offset against the 75-octet fold.
    for (const QString &unit : {QString("\u00E9"), QString("\u20AC"), QString::fromUtf8("\xF0\x9F\x98\x80")}) {
        for (int lead = 0; lead < 4; ++lead) {
            // lead moves the start by 0 to 3 bytes, so the 75-octet fold falls at every offset
            // inside a multi-byte character.
            const QString notes = QString(lead, 'x') + unit.repeated(90);
            const QByteArray written = writeVCard(VCardContact{with(emptyFields(), col("Notes"), notes), {}});
            for (const QByteArray &line : written.split('\n')) {
                QVERIFY2(line.size() <= 76, line.constData());   // 75 octets and the CR
                // Stateless, so a partial sequence at the end of one line is reported at once
                // instead of being carried into the next line.
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                const QString text = utf8.decode(line);   // decoding happens on the conversion
                QVERIFY2(!utf8.hasError(), line.constData());
            }
            const VCardReadResult read = readVCards(written);
            QCOMPARE(read.contacts.size(), 1);
            QCOMPARE(read.contacts[0].fields[std::size_t(col("Notes"))], notes);
        }
    }
}

void tst_VCard::photoAtEveryLength()
{
    // Every padding and every place of the last fold, for both lengths of a media type.
    for (const QByteArray &magic : {QByteArray("\xFF\xD8\xFF"), QByteArray("\x00\x01")}) {
        // Lengths 3 to 399 take the base64 through all three padding cases and move the last fold
        // across every position of a line.
        for (int length = 3; length < 400; ++length) {
            QByteArray photo = magic;
            for (int i = int(photo.size()); i < length; ++i)
                photo += char(i * 7919 >> 3);
            const QByteArray written = writeVCard(VCardContact{with(emptyFields(), col("LName"), "Berg"), photo});
            for (const QByteArray &line : written.split('\n'))
                QVERIFY2(line.size() <= 76, line.constData());
            const QByteArray media = magic.startsWith('\xFF') ? "image/jpeg" : "application/octet-stream";
            QVERIFY(unfolded(written).contains("PHOTO:data:" + media + ";base64," + photo.toBase64()));
            const VCardReadResult read = readVCards(written);
            QCOMPARE(read.contacts.size(), 1);
            QCOMPARE(read.contacts[0].photo, photo);
        }
    }
}

void tst_VCard::mediaTypeFromBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("extension");
    QTest::newRow("JPEG") << Jpeg << "image/jpeg" << "jpg";
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n....") << "image/png" << "png";
    QTest::newRow("GIF") << QByteArray("GIF87a..") << "image/gif" << "gif";
    QTest::newRow("BMP") << QByteArray("BM\x7C\x00pixels", 9) << "image/bmp" << "bmp";
    // The media type depends on the bytes alone; no file name takes part.
    QTest::newRow("JPEG named .bmp is still JPEG") << Jpeg << "image/jpeg" << "jpg";
    QTest::newRow("text") << QByteArray("hello") << "application/octet-stream" << "bin";
    // A cut-off signature falls back to application/octet-stream and the bin extension.
    QTest::newRow("too short for PNG") << QByteArray("\x89PN") << "application/octet-stream" << "bin";
}

void tst_VCard::mediaTypeFromBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QString, extension);
    QCOMPARE(pictureMediaType(bytes), type);
    // pictureExtension takes the media type rather than the bytes, so the two functions are
    // checked as a chain.
    QCOMPARE(pictureExtension(type), extension);
}

void tst_VCard::readsOtherPrograms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Texts>("fields");   // column -> text; the others empty
    QTest::addColumn<QByteArray>("photo");

    // The item1. and item2. groups are ignored, the third TEL finds no column and is dropped,
    // middle name, title and postal code are not kept, and the unknown X- property is skipped.
    QTest::newRow("3.0 with groups, base64 photo and folded lines")
        << card({"BEGIN:VCARD", "VERSION:3.0", "item1.N:Berg;Anna;Maria;Dr.;", "FN:Dr. Anna Berg",
                 "TEL;TYPE=HOME,VOICE:555-1", "TEL;TYPE=CELL:555-2", "TEL:555-3", "item2.EMAIL;TYPE=INTERNET:anna@example.org",
                 "ADR;TYPE=HOME:;;Main St 1;Oslo;;0150;Norway", "NOTE:first line\\nsecond\\, more",
                 "PHOTO;ENCODING=b;TYPE=JPEG:" + Jpeg.toBase64().left(10), " " + Jpeg.toBase64().mid(10), "X-UNKNOWN;FOO=bar:ignored",
                 "END:VCARD"})
        << Texts{{"FName", "Anna"}, {"LName", "Berg"}, {"Phone1", "555-1"}, {"Phone2", "555-2"},
                                  {"EMail", "anna@example.org"}, {"Address1", "Main St 1"}, {"City", "Oslo"},
                                  {"country", "Norway"}, {"Notes", "first line\nsecond, more"}}
        << Jpeg;
    // CHARSET applies to its own property only; the quoted-printable NOTE ends in a soft break "="
    // and goes on in the next physical line, and the job value is folded with a tab.
    QTest::newRow("3.0 in Latin-1, quoted-printable and a tab fold")
        << card({"BEGIN:VCARD", "VERSION:3.0", "N;CHARSET=ISO-8859-1:M\xFCller;Ren\xE9", "FN:Ren\xE9",
                 "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9 =", "au lait", "X-AMORAVIA-JOB:pi", "\tlot", "END:VCARD"})
        << Texts{{"FName", QString::fromUtf8("René")}, {"LName", QString::fromUtf8("Müller")},
                                  {"Notes", QString::fromUtf8("café au lait")}, {"Job", "pilot"}}
        << QByteArray();
    // With no charset given, bytes that are not UTF-8 are read as Windows-1252.
    QTest::newRow("Windows-1252 bytes without a charset")
        << card({"BEGIN:VCARD", "VERSION:3.0", "N:\x8A\x9A\x9C;\x80uro", "END:VCARD"})
        << Texts{{"FName", QString::fromUtf8("€uro")}, {"LName", QString::fromUtf8("Ššœ")}} << QByteArray();
    // A tel: URI loses its scheme, the quoted TYPE keeps its comma inside the quotes, and the
    // comma in a 4.0 URL arrives as it stands.
    QTest::newRow("4.0 with tel URIs, a data URI and parameters in quotes")
        << card({"BEGIN:VCARD", "VERSION:4.0", "FN:Eva Aal", "N:Aal;Eva;;;", "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+47-555-1",
                 "URL:https://example.org/a,b", "BDAY:--0412", "PHOTO;MEDIATYPE=image/png:data:image/png;base64," + QByteArray("\x89PNG\r\n\x1A\nxyz").toBase64(),
                 "END:VCARD"})
        << Texts{{"FName", "Eva"}, {"LName", "Aal"}, {"Phone1", "+47-555-1"}, {"URL", "https://example.org/a,b"},
                                  {"bday", "--0412"}}
        << QByteArray("\x89PNG\r\n\x1A\nxyz");
    QTest::newRow("no N: the full name is the first name; a photo elsewhere is not fetched")
        << card({"BEGIN:VCARD", "VERSION:4.0", "FN:The Band", "PHOTO:http://example.org/band.jpg", "END:VCARD"})
        << Texts{{"FName", "The Band"}} << QByteArray();
    // The UTF-8 byte-order mark and the text outside BEGIN and END are skipped, and property names
    // match in any case.
    QTest::newRow("LF line ends, lower case, a byte-order mark and text around the card")
        << QByteArray("\xEF\xBB\xBFsome heading\nbegin:vcard\nversion:3.0\nn:Berg;Anna\nend:vcard\ntrailing words\n")
        << Texts{{"FName", "Anna"}, {"LName", "Berg"}} << QByteArray();
}

void tst_VCard::readsOtherPrograms()
{
    QFETCH(QByteArray, file);
    QFETCH(Texts, fields);
    QFETCH(QByteArray, photo);
    const VCardReadResult read = readVCards(file);
    QCOMPARE(read.problems.size(), 0);
    QCOMPARE(read.contacts.size(), 1);
    for (std::size_t i = 0; i < ContactFields.size(); ++i)
        QCOMPARE(read.contacts[0].fields[i], fields.value(ContactFields[i].name, ""));
    QCOMPARE(read.contacts[0].photo, photo);
}

void tst_VCard::brokenCards_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("read");             // last names of the cards read
    QTest::addColumn<QList<int>>("problemCards");
    QTest::addColumn<QList<int>>("problemLines");
    QTest::addColumn<QStringList>("mentions");         // a text each problem's description holds

    const QByteArray good1 = card({"BEGIN:VCARD", "VERSION:4.0", "FN:A One", "N:One;A;;;", "END:VCARD"});
    const QByteArray good3 = card({"BEGIN:VCARD", "VERSION:3.0", "N:Three;C", "END:VCARD"});
    QTest::newRow("unknown version") << good1 + card({"BEGIN:VCARD", "VERSION:5.0", "N:Five;E", "END:VCARD"}) << QStringList{"One"}
                                     << QList<int>{2} << QList<int>{6} << QStringList{"version 5.0"};
    // A BEGIN before the END closes the cut card with a problem, and the card after it is still
    // read.
    QTest::newRow("card cut off by the next") << good1 + "BEGIN:VCARD\r\nN:Cut;X\r\n" + good3 << QStringList{"One", "Three"}
                                              << QList<int>{2} << QList<int>{6} << QStringList{"vCard 2, line 6"};
    // With no N, the description names the card by its FN in quotes.
    QTest::newRow("card cut off by the end") << good1 + "BEGIN:VCARD\r\nFN:Last One\r\nN:Cut;X" << QStringList{"One"} << QList<int>{2}
                                             << QList<int>{6} << QStringList{"\"Last One\""};
    QTest::newRow("a folded line counts from its start")
        << good1 + card({"BEGIN:VCARD", "NOTE:one", " two", "END:VCARD"}) + "BEGIN:VCARD\r\nNOTE:x\r\n y\r\n" << QStringList{"One", ""}
        << QList<int>{3} << QList<int>{10} << QStringList{"vCard 3, line 10"};
    // The card's name must appear in the description as it stands, so its %1 and %3 are never
    // taken for placeholders of the message text.
    QTest::newRow("a name with what looks like placeholders")
        << good1 + card({"BEGIN:VCARD", "VERSION:9", "FN:100%1 %3 sure", "END:VCARD"}) << QStringList{"One"} << QList<int>{2}
        << QList<int>{6} << QStringList{"vCard 2 (\"100%1 %3 sure\"), line 6: "};
    QTest::newRow("not a vCard") << QByteArray("just some text\nno cards\n") << QStringList{} << QList<int>{0} << QList<int>{0}
                                 << QStringList{"no vCard"};
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QList<int>{0} << QList<int>{0} << QStringList{"no vCard"};
    QTest::newRow("only line breaks") << QByteArray("\r\n\n\r\n") << QStringList{} << QList<int>{0} << QList<int>{0}
                                      << QStringList{"no vCard"};
}

void tst_VCard::brokenCards()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, read);
    QFETCH(QList<int>, problemCards);
    QFETCH(QList<int>, problemLines);
    QFETCH(QStringList, mentions);
    const VCardReadResult result = readVCards(file);
    QStringList names;
    for (const VCardContact &contact : result.contacts)
        names << contact.fields[std::size_t(col("LName"))];
    QCOMPARE(names, read);
    QCOMPARE(result.problems.size(), problemCards.size());
    for (int i = 0; i < result.problems.size(); ++i) {
        const VCardProblem &problem = result.problems[i];
        QCOMPARE(problem.card, problemCards[i]);
        QCOMPARE(problem.line, problemLines[i]);
        // Problems follow the order of the file, and each description must hold its expected text.
        QVERIFY2(problem.description.contains(mentions[i]), qPrintable(problem.description));
    }
}

// Every one of these cost the whole card once: now the card is read, without the property.
void tst_VCard::whatCannotBeReadCostsThatPropertyOnly_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("photo");
    QTest::newRow("line without a colon") << QByteArray("NOTE just words") << QByteArray();
    QTest::newRow("a comment") << QByteArray("# NOTE: a comment. With dots") << QByteArray();
    QTest::newRow("damaged base64 photo") << QByteArray("PHOTO;ENCODING=b:@@@@") << QByteArray();
    QTest::newRow("damaged data URI") << QByteArray("PHOTO:data:image/jpeg;base64,*") << QByteArray();
    QTest::newRow("data URI without a comma") << QByteArray("PHOTO:data:image/jpeg;base64") << QByteArray();
    // The stray character is skipped and the rest still decodes to the full picture.
    QTest::newRow("base64 with a stray character") << "PHOTO;ENCODING=b:" + Jpeg.toBase64().insert(4, '!') << Jpeg;
    // Nine base64 characters carry 54 bits, which is 6 whole bytes and a partial one; the partial
    // byte is dropped.
    QTest::newRow("base64 cut short") << "PHOTO;ENCODING=b:" + Jpeg.toBase64().left(9) << Jpeg.left(6);
    QTest::newRow("unclosed quote") << QByteArray("TEL;TYPE=\"home:555") << QByteArray();
    QTest::newRow("a name with a slash") << QByteArray("X-messaging/twitter-All:@anna") << QByteArray();
    QTest::newRow("a name with an at sign") << QByteArray("N@ME:x") << QByteArray();
    QTest::newRow("a group that is not a name") << QByteArray("it em.TEL:555") << QByteArray();
    // The damaged exact copy is dropped, and Notes stays empty because no NOTE line is there.
    QTest::newRow("an exact copy that is damaged") << QByteArray("X-AMORAVIA-NOTES;VALUE=uri:data:text/plain;base64,@") << QByteArray();
}

void tst_VCard::whatCannotBeReadCostsThatPropertyOnly()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, photo);
    // The line under test stands between good properties, so a reader that gave up on it would
    // also lose the EMAIL after it.
    const VCardReadResult read = readVCards(card({"BEGIN:VCARD", "VERSION:3.0", "N:Berg;Anna", line, "EMAIL:anna@example.org", "END:VCARD"}));
    QCOMPARE(read.problems.size(), 0);
    QCOMPARE(read.contacts.size(), 1);
    const auto &f = read.contacts[0].fields;
    QCOMPARE(f[std::size_t(col("LName"))], QString("Berg"));
    QCOMPARE(f[std::size_t(col("FName"))], QString("Anna"));
    QCOMPARE(f[std::size_t(col("EMail"))], QString("anna@example.org"));
    QCOMPARE(f[std::size_t(col("Notes"))], QString(""));
    // Only the row with the blank in its group still yields a phone: the property after the group
    // is read as TEL.
    QCOMPARE(f[std::size_t(col("Phone1"))], line.startsWith("it em") ? QString("555") : QString(""));
    QCOMPARE(read.contacts[0].photo, photo);
}

// A birthday is written as a date wherever it is one, and comes back as it was.
void tst_VCard::birthdays_data()
{
    QTest::addColumn<QString>("bday");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("basic date") << "19800322" << QByteArray("BDAY:19800322");
    // Extended dates are written in basic form, yet the field must still read back in the form it
    // was given.
    QTest::newRow("extended date") << "1980-03-22" << QByteArray("BDAY:19800322");
    QTest::newRow("29 February of a leap year") << "2000-02-29" << QByteArray("BDAY:20000229");
    // A date that does not exist in the calendar is written as text.
    QTest::newRow("29 February of another year") << "2001-02-29" << QByteArray("BDAY;VALUE=text:2001-02-29");
    QTest::newRow("a month no calendar has") << "19801322" << QByteArray("BDAY;VALUE=text:19801322");
    QTest::newRow("year and month") << "1980-03" << QByteArray("BDAY:1980-03");
    QTest::newRow("month and day") << "--0322" << QByteArray("BDAY:--0322");
    QTest::newRow("29 February without a year") << "--0229" << QByteArray("BDAY:--0229");
    QTest::newRow("day alone") << "---22" << QByteArray("BDAY:---22");
    QTest::newRow("day 32") << "---32" << QByteArray("BDAY;VALUE=text:---32");
    QTest::newRow("text") << "22.3.1980" << QByteArray("BDAY;VALUE=text:22.3.1980");
    // The leading blank keeps the value from counting as a date.
    QTest::newRow("date with blanks") << " 1980-03-22" << QByteArray("BDAY;VALUE=text: 1980-03-22");
}

void tst_VCard::birthdays()
{
    QFETCH(QString, bday);
    QFETCH(QByteArray, written);
    const Fields fields = with(with(emptyFields(), col("LName"), "Berg"), col("bday"), bday);
    const QByteArray card = writeVCard(VCardContact{fields, {}});
    const QList<QByteArray> lines = unfolded(card);
    QVERIFY2(lines.contains(written), card.constData());
    const VCardReadResult read = readVCards(card);
    QCOMPARE(read.contacts.size(), 1);
    // Whatever form the line took, the field comes back exactly as it was given.
    QCOMPARE(read.contacts[0].fields[std::size_t(col("bday"))], bday);
}

QTEST_GUILESS_MAIN(tst_VCard)
#include "tst_vcard.moc"
