#include "vcard/VCard.h"

#include "import/Windows1252.h"
#include "store/ContactFields.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <string_view>

namespace {

constexpr int FoldOctets = 75;
const char XPrefix[] = "X-AMORAVIA-";

constexpr int FName = ContactColumn("FName"), LName = ContactColumn("LName"), Phone1 = ContactColumn("Phone1"),
              Phone2 = ContactColumn("Phone2"), Address1 = ContactColumn("Address1"), City = ContactColumn("City"),
              Notes = ContactColumn("Notes"), EMail = ContactColumn("EMail"), Url = ContactColumn("URL"),
              Pic = ContactColumn("pic"), BDay = ContactColumn("bday"), Country = ContactColumn("country");

QByteArray xName(int col)
{
    return QByteArray(XPrefix) + QByteArray(ContactFields[std::size_t(col)].name).toUpper();
}

// The controls below 0x20, DEL and 0x80 to 0x9F (Unicode's category Cc).
bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0);
}

// Whether a text value can carry `text` to the letter: line feeds become "\n" and come back as
// line feeds, but a carriage return or another control character cannot be written at all.
bool textCarriesExactly(const QString &text)
{
    for (const QChar c : text) {
        if (isControl(c) && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}

// Text value escaping: "\" "," ";" and each line break (CRLF, LF or CR alone) as "\n"; other
// control characters, which a vCard line cannot hold, are left out (the exact value travels apart).
QByteArray escapeText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case ',': out += QLatin1String("\\,"); break;
        case ';': out += QLatin1String("\\;"); break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
            break;
        case '\n': out += QLatin1String("\\n"); break;
        default:
            if (!isControl(c) || c == QLatin1Char('\t'))
                out += c;
        }
    }
    return out.toUtf8();
}

QByteArray dataUri(const QByteArray &mediaType, const QByteArray &bytes)
{
    return "data:" + mediaType + ";base64," + bytes.toBase64();
}

// Appends one content line, folded so that no line exceeds 75 octets and no fold splits a UTF-8
// sequence.
void appendFolded(QByteArray &out, const QByteArray &line)
{
    // Written straight into the grown buffer: a picture's line folds some hundred times. A fold
    // moves back by at most three octets (the rest of a four-octet character), so every line but
    // the last holds at least 71 octets.
    const qsizetype start = out.size();
    out.resize(start + line.size() + (line.size() / (FoldOctets - 4) + 1) * 3 + 2);
    char *to = out.data() + start;
    const char *from = line.constData();
    const char *const end = from + line.size();
    qsizetype room = FoldOctets;
    while (end - from > room) {
        const char *cut = from + room;
        while (cut > from + room - 4 && (uchar(*cut) & 0xC0) == 0x80)
            --cut;
        to = std::copy(from, cut, to);
        *to++ = '\r';
        *to++ = '\n';
        *to++ = ' ';
        from = cut;
        room = FoldOctets - 1;
    }
    to = std::copy(from, end, to);
    *to++ = '\r';
    *to++ = '\n';
    out.truncate(to - out.constData());
}

// A birthday in the date forms a vCard date value allows (19850412, 1985-04, 1985, --0412, --04,
// ---12) is written as a date; any other text as text.
bool isVCardDate(const QString &text)
{
    static const QRegularExpression date(QStringLiteral(R"(^(\d{8}|\d{4}-\d{2}|\d{4}|--\d{4}|--\d{2}|---\d{2})$)"));
    return date.match(text).hasMatch();
}

} // namespace

QString pictureMediaType(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    if (bytes.startsWith("BM"))
        return QStringLiteral("image/bmp");
    if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("image/tiff");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return QStringLiteral("application/octet-stream");
}

QString pictureExtension(const QString &mediaType)
{
    static const QHash<QString, QString> extensions{{QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
                                                    {QStringLiteral("image/png"), QStringLiteral("png")},
                                                    {QStringLiteral("image/gif"), QStringLiteral("gif")},
                                                    {QStringLiteral("image/bmp"), QStringLiteral("bmp")},
                                                    {QStringLiteral("image/tiff"), QStringLiteral("tif")},
                                                    {QStringLiteral("image/webp"), QStringLiteral("webp")}};
    return extensions.value(mediaType, QStringLiteral("bin"));
}

QByteArray writeVCard(const VCardContact &contact)
{
    const auto &f = contact.fields;
    QByteArray out;
    out.reserve(1024 + contact.photo.size() * 14 / 10);
    const auto line = [&out](const QByteArray &text) { appendFolded(out, text); };

    line("BEGIN:VCARD");
    line("VERSION:4.0");
    QString fullName = f[FName];
    if (!f[FName].isEmpty() && !f[LName].isEmpty())
        fullName += QLatin1Char(' ');
    line("FN:" + escapeText(fullName + f[LName]));
    line("N:" + escapeText(f[LName]) + ';' + escapeText(f[FName]) + ";;;");
    // The reader takes the first TEL for Phone1: a second phone alone still needs the first line.
    if (!f[Phone1].isEmpty() || !f[Phone2].isEmpty())
        line("TEL;VALUE=text:" + escapeText(f[Phone1]));
    if (!f[Phone2].isEmpty())
        line("TEL;VALUE=text:" + escapeText(f[Phone2]));
    if (!f[EMail].isEmpty())
        line("EMAIL:" + escapeText(f[EMail]));
    // Escaped like text, as other programs write and read it: a comma would otherwise split the address.
    if (!f[Url].isEmpty())
        line("URL:" + escapeText(f[Url]));
    if (!f[Address1].isEmpty() || !f[City].isEmpty() || !f[Country].isEmpty())
        line("ADR:;;" + escapeText(f[Address1]) + ';' + escapeText(f[City]) + ";;;" + escapeText(f[Country]));
    if (isVCardDate(f[BDay]))
        line("BDAY:" + f[BDay].toUtf8());
    else if (!f[BDay].isEmpty())
        line("BDAY;VALUE=text:" + escapeText(f[BDay]));
    if (!f[Notes].isEmpty())
        line("NOTE:" + escapeText(f[Notes]));

    static const QList<int> standard{FName, LName, Phone1, Phone2, Address1, City, Notes, EMail, Url, BDay, Country};
    for (int col = 0; col < int(f.size()); ++col) {
        const QString &text = f[std::size_t(col)];
        if (col == Pic || text.isEmpty())
            continue;
        if (!textCarriesExactly(text))
            line(xName(col) + ";VALUE=uri:" + dataUri("text/plain;charset=utf-8", text.toUtf8()));
        else if (!standard.contains(col))
            line(xName(col) + ':' + escapeText(text));
    }
    if (!contact.photo.isEmpty())
        line("PHOTO:" + dataUri(pictureMediaType(contact.photo).toLatin1(), contact.photo));
    line("END:VCARD");
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

struct Property
{
    QByteArray name;                             // upper case, without its group
    QList<std::pair<QByteArray, QByteArray>> params;   // names upper case; a bare parameter has an empty name
    QByteArray value;

    QByteArray param(const char *key) const
    {
        for (const auto &[k, v] : params) {
            if (k == key)
                return v;
        }
        return {};
    }
    // Whether a parameter or a bare 2.1 parameter equals `word`, letter case aside.
    bool hasWord(const char *key, const char *word) const
    {
        for (const auto &[k, v] : params) {
            if ((k == key || k.isEmpty()) && v.compare(word, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

struct Fault
{
    QString why;
};

bool validName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (!(std::isalnum(uchar(c)) || c == '-'))
            return false;
    }
    return true;
}

// name *(";" param) ":" value, a double-quoted parameter value holding ";" ":" and "," freely.
std::optional<Property> parseLine(const QByteArray &line, QString &why)
{
    Property p;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && line[i] != ';' && line[i] != ':')
        ++i;
    QByteArray name = line.left(i);
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0) {
        if (!validName(name.left(dot).replace('.', '-'))) {
            why = QStringLiteral("the group of the property is not a valid name");
            return std::nullopt;
        }
        name = name.mid(dot + 1);
    }
    if (i == n) {
        why = QStringLiteral("the line has no \":\" between the property and its value");
        return std::nullopt;
    }
    if (!validName(name)) {
        why = QStringLiteral("\"%1\" is not a valid property name").arg(QString::fromUtf8(name.left(40)));
        return std::nullopt;
    }
    p.name = name.toUpper();
    while (line[i] == ';') {
        ++i;
        const qsizetype start = i;
        while (i < n && line[i] != '=' && line[i] != ';' && line[i] != ':')
            ++i;
        QByteArray key = line.mid(start, i - start).trimmed().toUpper();
        QByteArray value;
        if (i < n && line[i] == '=') {
            ++i;
            while (i < n && line[i] != ';' && line[i] != ':') {
                if (line[i] == '"') {
                    const qsizetype close = line.indexOf('"', i + 1);
                    if (close < 0) {
                        why = QStringLiteral("a parameter's quoted value has no closing quote");
                        return std::nullopt;
                    }
                    value += line.mid(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    value += line[i++];
                }
            }
        } else {
            value = key;   // a bare 2.1 parameter: TEL;HOME;VOICE or PHOTO;BASE64
            key.clear();
        }
        if (i == n) {
            why = QStringLiteral("the line has no \":\" between the property and its value");
            return std::nullopt;
        }
        p.params.append({key, value});
    }
    p.value = line.mid(i + 1);
    return p;
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size() && std::isxdigit(uchar(in[i + 1])) && std::isxdigit(uchar(in[i + 2]))) {
            out += char(QByteArray(in.constData() + i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else if (in[i] == '=' && (i + 1 == in.size() || in[i + 1] == '\r' || in[i + 1] == '\n')) {
            // A soft line break.
            while (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n'))
                ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

QByteArray withoutWhitespace(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (const char c : in) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

std::optional<QByteArray> decodeBase64(const QByteArray &in)
{
    auto result = QByteArray::fromBase64Encoding(withoutWhitespace(in), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

// The bytes of a data: URI, or a fault. A URI of another scheme gives no bytes.
std::optional<QByteArray> decodeDataUri(const QByteArray &value, QString &why)
{
    if (!value.startsWith("data:") && !value.startsWith("DATA:") && !value.startsWith("Data:"))
        return QByteArray();
    const qsizetype comma = value.indexOf(',');
    if (comma < 0) {
        why = QStringLiteral("the data: URI has no \",\" before its data");
        return std::nullopt;
    }
    const QByteArray header = value.mid(5, comma - 5);
    const QByteArray data = value.mid(comma + 1);
    if (header.toLower().endsWith(";base64")) {
        auto bytes = decodeBase64(data);
        if (!bytes)
            why = QStringLiteral("the data: URI's base64 data is damaged");
        return bytes;
    }
    return QByteArray::fromPercentEncoding(data);
}

// Bytes to text by the CHARSET parameter; without one UTF-8, or Windows-1252 for bytes that are
// not UTF-8 (cards from older programs).
QString decodeText(const QByteArray &bytes, const QByteArray &charset)
{
    const QByteArray cs = charset.toLower();
    if (cs == "windows-1252" || cs == "cp1252" || cs == "iso-8859-1" || cs == "latin1" || cs == "iso-8859-15")
        return fromWindows1252(bytes);
    if (!cs.isEmpty() && cs != "utf-8" && cs != "utf8") {
        QStringDecoder decoder(cs.constData(), QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        if (decoder.isValid()) {
            QString text = decoder.decode(bytes);
            if (!decoder.hasError())
                return text;
        }
    }
    // A value's first character may be U+FEFF: it is text, not a byte-order mark to drop.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return fromWindows1252(bytes);
    return text;
}

// Undoes text escaping: "\\" "\," "\;" "\:" and "\n" (or "\N"); another backslash stays as written.
QString unescape(QStringView in)
{
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == QLatin1Char('\\') && i + 1 < in.size()) {
            const QChar next = in[i + 1];
            if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\') || next == QLatin1Char(',') || next == QLatin1Char(';') || next == QLatin1Char(':')) {
                out += next;
                ++i;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// The components of a structured value (N, ADR), split at each ";" that is not escaped.
QStringList components(const QString &value)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\')) {
            ++i;
        } else if (value[i] == QLatin1Char(';')) {
            parts << unescape(QStringView(value).mid(start, i - start));
            start = i + 1;
        }
    }
    parts << unescape(QStringView(value).mid(start));
    return parts;
}

// What one card has said so far.
struct CardState
{
    int number = 0;
    int line = 0;
    std::optional<QString> fn;
    std::optional<QStringList> n;
    QStringList tels;
    std::optional<QString> email, url, bday, note, version;
    std::optional<QStringList> adr;
    std::array<std::optional<QString>, 24> exact;
    QByteArray photo;
    bool hasPhoto = false;
    int faultLine = 0;
    QString fault;

    void refuse(int at, const QString &why)
    {
        if (fault.isEmpty()) {
            faultLine = at;
            fault = why;
        }
    }
};

VCardProblem problemOf(const CardState &card)
{
    return VCardProblem{card.number, card.faultLine,
                        describeCard(card.number, card.faultLine, card.fn.value_or(QString())) + QStringLiteral(": ")
                            + card.fault + QLatin1Char('.')};
}

int xColumn(const QByteArray &name)
{
    if (!name.startsWith(XPrefix))
        return -1;
    const QByteArray rest = name.mid(qsizetype(sizeof XPrefix) - 1);
    for (std::size_t i = 0; i < ContactFields.size(); ++i) {
        if (int(i) != Pic && rest == QByteArray(ContactFields[i].name).toUpper())
            return int(i);
    }
    return -1;
}

void take(CardState &card, const Property &p, int lineNumber)
{
    QByteArray raw = p.value;
    if (p.hasWord("ENCODING", "QUOTED-PRINTABLE"))
        raw = decodeQuotedPrintable(raw);
    const bool base64 = p.hasWord("ENCODING", "B") || p.hasWord("ENCODING", "BASE64");

    if (p.name == "PHOTO") {
        if (card.hasPhoto)
            return;
        QString why;
        std::optional<QByteArray> bytes;
        if (base64) {
            bytes = decodeBase64(raw);
            if (!bytes)
                why = QStringLiteral("the photo's base64 data is damaged");
        } else {
            bytes = decodeDataUri(raw.trimmed(), why);   // another URI names a picture elsewhere: not fetched
        }
        if (!bytes) {
            card.refuse(lineNumber, why);
            return;
        }
        card.photo = std::move(*bytes);
        card.hasPhoto = !card.photo.isEmpty();
        return;
    }

    if (const int col = xColumn(p.name); col >= 0) {
        if (card.exact[std::size_t(col)])
            return;
        if (p.param("VALUE").compare("uri", Qt::CaseInsensitive) == 0) {
            QString why;
            std::optional<QByteArray> bytes = decodeDataUri(raw, why);
            if (!bytes) {
                card.refuse(lineNumber, why);
                return;
            }
            card.exact[std::size_t(col)] = decodeText(*bytes, "utf-8");
        } else {
            card.exact[std::size_t(col)] = unescape(decodeText(raw, p.param("CHARSET")));
        }
        return;
    }

    const QString text = decodeText(raw, p.param("CHARSET"));
    const auto first = [&](std::optional<QString> &slot, const QString &value) {
        if (!slot)
            slot = value;
    };
    if (p.name == "VERSION") {
        first(card.version, text.trimmed());
    } else if (p.name == "FN") {
        first(card.fn, unescape(text));
    } else if (p.name == "N") {
        if (!card.n)
            card.n = components(text);
    } else if (p.name == "TEL") {
        QString number = unescape(text);
        // A 4.0 number is a tel: URI unless the card says it is text.
        if (p.param("VALUE").compare("text", Qt::CaseInsensitive) != 0 && number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            number = QUrl::fromPercentEncoding(number.mid(4).toUtf8());
        card.tels << number;
    } else if (p.name == "EMAIL") {
        first(card.email, unescape(text));
    } else if (p.name == "URL") {
        first(card.url, unescape(text));
    } else if (p.name == "ADR") {
        if (!card.adr)
            card.adr = components(text);
    } else if (p.name == "BDAY") {
        first(card.bday, unescape(text));
    } else if (p.name == "NOTE") {
        first(card.note, unescape(text));
    }
}

VCardContact contactOf(const CardState &card)
{
    VCardContact contact;
    auto &f = contact.fields;
    const auto part = [](const std::optional<QStringList> &list, int index) {
        return list && index < list->size() ? list->at(index) : QString();
    };
    if (card.n) {
        f[LName] = part(card.n, 0);
        f[FName] = part(card.n, 1);
    } else if (card.fn) {
        f[FName] = *card.fn;
    }
    f[Phone1] = card.tels.value(0);
    f[Phone2] = card.tels.value(1);
    f[EMail] = card.email.value_or(QString());
    f[Url] = card.url.value_or(QString());
    f[Address1] = part(card.adr, 2);
    f[City] = part(card.adr, 3);
    f[Country] = part(card.adr, 6);
    f[BDay] = card.bday.value_or(QString());
    f[Notes] = card.note.value_or(QString());
    f[std::size_t(Pic)] = QString();   // the importer decides where the picture goes
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (card.exact[i])
            f[i] = *card.exact[i];
        // An empty text, never a null one, which the store would keep as NULL.
        if (f[i].isNull())
            f[i] = QLatin1String("");
    }
    contact.photo = card.photo;
    contact.card = card.number;
    contact.line = card.line;
    return contact;
}

// BEGIN:VCARD or END:VCARD, group and blanks aside. Looks at the value only when the name fits:
// a picture's line may be megabytes long.
bool isCardLine(const QByteArray &line, const char *keyword)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    QByteArrayView name = QByteArrayView(line).first(colon).trimmed();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.sliced(dot + 1);
    return name.compare(keyword, Qt::CaseInsensitive) == 0
           && QByteArrayView(line).sliced(colon + 1).trimmed().compare("VCARD", Qt::CaseInsensitive) == 0;
}

bool isQuotedPrintable(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && line.left(colon).toUpper().contains("QUOTED-PRINTABLE");
}

} // namespace

QString describeCard(int card, int line, const QString &name)
{
    QString shown;
    for (const QChar c : name.left(60))
        shown += isControl(c) ? QChar(QLatin1Char(' ')) : c;
    shown = shown.trimmed();
    // One arg() call for all: a name holding "%1" must not be read as a place for the next value.
    if (shown.isEmpty())
        return QStringLiteral("vCard %1, line %2").arg(QString::number(card), QString::number(line));
    return QStringLiteral("vCard %1 (\"%2\"), line %3").arg(QString::number(card), shown, QString::number(line));
}

VCardReader::VCardReader(const QByteArray &file)
    : m_file(file)
{
    if (m_file.startsWith("\xEF\xBB\xBF"))
        m_pos = 3;
}

bool VCardReader::nextLine(QByteArray &line, int &lineNumber)
{
    const auto physical = [this](QByteArray &out) {
        if (m_pos >= m_file.size())
            return false;
        qsizetype end = m_file.indexOf('\n', m_pos);
        const qsizetype next = end < 0 ? m_file.size() : end + 1;
        if (end < 0)
            end = m_file.size();
        if (end > m_pos && m_file[end - 1] == '\r')
            --end;
        out = m_file.mid(m_pos, end - m_pos);
        m_pos = next;
        ++m_physicalLine;
        return true;
    };
    do {
        if (!physical(line))
            return false;
    } while (line.isEmpty());
    lineNumber = m_physicalLine;
    // Decided once from the first line: asking again at each continuation would scan the line
    // grown so far each time.
    const bool quotedPrintable = isQuotedPrintable(line);
    QByteArray more;
    for (;;) {
        const qsizetype at = m_pos;
        const int lineAt = m_physicalLine;
        const bool softBreak = quotedPrintable && line.endsWith('=');
        if (!physical(more))
            break;
        if (!more.isEmpty() && (more[0] == ' ' || more[0] == '\t')) {
            line.append(more.constData() + 1, more.size() - 1);
        } else if (softBreak) {
            line.chop(1);
            line += more;
        } else {
            m_pos = at;
            m_physicalLine = lineAt;
            break;
        }
    }
    return true;
}

VCardReader::Step VCardReader::next(VCardContact &contact, VCardProblem &problem)
{
    if (m_finished)
        return Step::End;
    QByteArray line;
    int lineNumber = 0;
    std::optional<CardState> card;
    if (m_pendingBegin) {
        card.emplace();
        card->number = ++m_cards;
        card->line = std::exchange(m_pendingBegin, 0);
    }
    while (nextLine(line, lineNumber)) {
        if (!card) {
            if (isCardLine(line, "BEGIN")) {
                card.emplace();
                card->number = ++m_cards;
                card->line = lineNumber;
            }
            continue;   // anything between cards is not ours to read
        }
        if (isCardLine(line, "END")) {
            if (card->fault.isEmpty() && card->version && *card->version != QLatin1String("4.0")
                && *card->version != QLatin1String("3.0") && *card->version != QLatin1String("2.1"))
                card->refuse(card->line, QStringLiteral("version %1 is not one this program reads").arg(card->version->left(20)));
            if (!card->fault.isEmpty()) {
                problem = problemOf(*card);
                return Step::Problem;
            }
            contact = contactOf(*card);
            return Step::Contact;
        }
        if (isCardLine(line, "BEGIN")) {
            // The card before was cut off: it is a problem, and this line begins the next one.
            card->refuse(card->line, QStringLiteral("the card has no END:VCARD before the next card begins"));
            problem = problemOf(*card);
            m_pendingBegin = lineNumber;
            return Step::Problem;
        }
        QString why;
        if (const std::optional<Property> p = parseLine(line, why))
            take(*card, *p, lineNumber);
        else
            card->refuse(lineNumber, why);
    }
    m_finished = true;
    if (card) {
        card->refuse(card->line, QStringLiteral("the card has no END:VCARD"));
        problem = problemOf(*card);
        return Step::Problem;
    }
    if (m_cards == 0) {
        problem = VCardProblem{0, 0, QStringLiteral("The file holds no vCard.")};
        return Step::Problem;
    }
    return Step::End;
}

VCardReadResult readVCards(const QByteArray &file)
{
    VCardReadResult result;
    VCardReader reader(file);
    VCardContact contact;
    VCardProblem problem;
    for (;;) {
        switch (reader.next(contact, problem)) {
        case VCardReader::Step::Contact: result.contacts.append(contact); break;
        case VCardReader::Step::Problem: result.problems.append(problem); break;
        case VCardReader::Step::End: return result;
        }
    }
}
