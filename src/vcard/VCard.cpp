#include "vcard/VCard.h"

#include "store/ContactFields.h"
#include "text/Windows1252.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>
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

// Whether a UTF-8 byte of a text value may need escaping or leaving out (see appendEscaped).
bool mayNeedEscaping(char c)
{
    const uchar u = uchar(c);
    return (u < 0x20 && c != '\t') || u == 0x7F || u == 0xC2 || c == '\\' || c == ',' || c == ';';
}

// Appends `text` as a text value: "\\" "," ";" and each line break (CRLF, LF or CR alone) escaped,
// "\n" for a line break; other control characters, which a vCard line cannot hold, are left out
// (the exact value travels apart). Encoded straight into `out` and escaped on its UTF-8 bytes:
// every byte looked at is ASCII or, for the controls U+0080 to U+009F, the lead byte 0xC2, and no
// byte of another character is either.
void appendEscaped(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    QStringEncoder utf8(QStringEncoder::Utf8);
    out.resize(start + utf8.requiredSpace(text.size()));
    out.truncate(utf8.appendToBuffer(out.data() + start, text) - out.constData());
    if (std::none_of(out.cbegin() + start, out.cend(), mayNeedEscaping))
        return;   // most fields: nothing to escape
    const QByteArray raw = out.mid(start);
    out.truncate(start);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\r':
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n': out += "\\n"; break;
        default:
            if (uchar(c) == 0xC2 && i + 1 < raw.size() && uchar(raw[i + 1]) <= 0x9F)
                ++i;   // U+0080 to U+009F
            else if (!mayNeedEscaping(c) || uchar(c) == 0xC2)
                out += c;
        }
    }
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

// Ends the content line written into `out` from `start` on: folded, and CRLF after it. Most lines
// are short and stay where they are written.
void endLine(QByteArray &out, qsizetype start)
{
    if (out.size() - start <= FoldOctets) {
        out += "\r\n";
        return;
    }
    const QByteArray line = out.mid(start);
    out.truncate(start);
    appendFolded(out, line);
}

// Appends `head` and the base64 of `bytes` as one content line, folded. Base64 is written straight
// into the output a line at a time, 72 letters (54 bytes) to each continuation line: a picture is
// most of an export's bytes.
void appendFoldedBase64(QByteArray &out, const QByteArray &head, const QByteArray &bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The two letters of every 12 bits: three bytes become four letters in two look-ups.
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 4096> table;
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = {Alphabet[i >> 6], Alphabet[i & 63]};
        return table;
    }();
    constexpr qsizetype LineBytes = 54;   // 72 letters and the blank in front: 73 octets
    static_assert(LineBytes % 3 == 0 && LineBytes / 3 * 4 + 1 <= FoldOctets);
    Q_ASSERT(head.size() < FoldOctets - 4);
    const qsizetype firstBytes = std::min<qsizetype>((FoldOctets - head.size()) / 4 * 3, bytes.size());
    const qsizetype letters = (bytes.size() + 2) / 3 * 4;
    const qsizetype lines = 1 + (bytes.size() - firstBytes + LineBytes - 1) / LineBytes;
    const qsizetype start = out.size();
    out.resize(start + head.size() + letters + lines * 3);
    char *to = std::copy(head.cbegin(), head.cend(), out.data() + start);
    const auto *from = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *const end = from + bytes.size();
    const auto encode = [&to](const uchar *p, qsizetype count) {
        const uchar *const stop = p + count / 3 * 3;
        for (; p < stop; p += 3) {
            const unsigned triple = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
            std::memcpy(to, pairs[triple >> 12].data(), 2);
            std::memcpy(to + 2, pairs[triple & 0xFFF].data(), 2);
            to += 4;
        }
        if (count % 3) {
            const unsigned triple = unsigned(p[0]) << 16 | (count % 3 == 2 ? unsigned(p[1]) << 8 : 0u);
            to[0] = Alphabet[triple >> 18];
            to[1] = Alphabet[(triple >> 12) & 63];
            to[2] = count % 3 == 2 ? Alphabet[(triple >> 6) & 63] : '=';
            to[3] = '=';
            to += 4;
        }
    };
    encode(from, firstBytes);
    from += firstBytes;
    while (from < end) {
        const qsizetype count = std::min<qsizetype>(LineBytes, end - from);
        *to++ = '\r';
        *to++ = '\n';
        *to++ = ' ';
        encode(from, count);
        from += count;
    }
    *to++ = '\r';
    *to++ = '\n';
    out.truncate(to - out.constData());
}

// A birthday that is a date, as RFC 6350 writes it: the date forms it allows (19850412, 1985-04,
// 1985, --0412, --04, ---12) as they stand, and a full date in ISO 8601's extended form
// (1985-04-12, as vCard 3.0 and many programs write it) in the basic form. Nothing for any other
// text, and for a month or day that no calendar has.
std::optional<QByteArray> vCardDate(const QString &text)
{
    static const QRegularExpression date(
        QStringLiteral(R"(^(?:(\d{4})(\d{2})(\d{2})|(\d{4})-(\d{2})-(\d{2})|\d{4}-(\d{2})|\d{4}|--(\d{2})(\d{2})|--(\d{2})|---(\d{2}))$)"));
    const QRegularExpressionMatch match = date.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const auto month = [](int m) { return m >= 1 && m <= 12; };
    if (match.hasCaptured(1) || match.hasCaptured(4)) {
        const int at = match.hasCaptured(1) ? 1 : 4;
        if (!QDate(number(at), number(at + 1), number(at + 2)).isValid())
            return std::nullopt;
        return (match.captured(at) + match.captured(at + 1) + match.captured(at + 2)).toLatin1();
    }
    if ((match.hasCaptured(7) && !month(number(7))) || (match.hasCaptured(10) && !month(number(10)))
        || (match.hasCaptured(11) && (number(11) < 1 || number(11) > 31)))
        return std::nullopt;
    // A day of a month in any year, 29 February too.
    if (match.hasCaptured(8) && !QDate(2000, number(8), number(9)).isValid())
        return std::nullopt;
    return text.toLatin1();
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
    QByteArray out;
    appendVCard(out, contact);
    return out;
}

void appendVCard(QByteArray &out, const VCardContact &contact)
{
    static const auto xNames = [] {
        std::array<QByteArray, 24> names;
        for (std::size_t i = 0; i < names.size(); ++i)
            names[i] = xName(int(i));
        return names;
    }();
    const auto &f = contact.fields;
    out.reserve(out.size() + 1024 + contact.photo.size() * 14 / 10);
    // Each line is written straight into the card: ten thousand cards of twenty fields would
    // otherwise make a string or two for every field.
    const auto line = [&out](auto &&write) {
        const qsizetype start = out.size();
        write();
        endLine(out, start);
    };
    const auto text = [&out](const QString &value) { appendEscaped(out, value); };

    line([&] { out += "BEGIN:VCARD"; });
    line([&] { out += "VERSION:4.0"; });
    line([&] {
        out += "FN:";
        text(f[FName]);
        if (!f[FName].isEmpty() && !f[LName].isEmpty())
            out += ' ';
        text(f[LName]);
    });
    line([&] {
        out += "N:";
        text(f[LName]);
        out += ';';
        text(f[FName]);
        out += ";;;";
    });
    // The reader takes the first TEL for Phone1: a second phone alone still needs the first line.
    if (!f[Phone1].isEmpty() || !f[Phone2].isEmpty())
        line([&] { out += "TEL;VALUE=text:"; text(f[Phone1]); });
    if (!f[Phone2].isEmpty())
        line([&] { out += "TEL;VALUE=text:"; text(f[Phone2]); });
    if (!f[EMail].isEmpty())
        line([&] { out += "EMAIL:"; text(f[EMail]); });
    // Escaped like text, as other programs write and read it: a comma would otherwise split the address.
    if (!f[Url].isEmpty())
        line([&] { out += "URL:"; text(f[Url]); });
    if (!f[Address1].isEmpty() || !f[City].isEmpty() || !f[Country].isEmpty()) {
        line([&] {
            out += "ADR:;;";
            text(f[Address1]);
            out += ';';
            text(f[City]);
            out += ";;;";
            text(f[Country]);
        });
    }
    const std::optional<QByteArray> birthday = vCardDate(f[BDay]);
    if (birthday)
        line([&] { out += "BDAY:" + *birthday; });
    else if (!f[BDay].isEmpty())
        line([&] { out += "BDAY;VALUE=text:"; text(f[BDay]); });
    if (!f[Notes].isEmpty())
        line([&] { out += "NOTE:"; text(f[Notes]); });

    static const QList<int> standard{FName, LName, Phone1, Phone2, Address1, City, Notes, EMail, Url, BDay, Country};
    for (int col = 0; col < int(f.size()); ++col) {
        const QString &value = f[std::size_t(col)];
        if (col == Pic || value.isEmpty())
            continue;
        if (!textCarriesExactly(value)) {
            line([&] { out += xNames[std::size_t(col)] + ";VALUE=uri:" + dataUri("text/plain;charset=utf-8", value.toUtf8()); });
        } else if (!standard.contains(col) || (col == BDay && birthday && *birthday != value.toLatin1())) {
            line([&] {
                out += xNames[std::size_t(col)];
                out += ':';
                text(value);
            });
        }
    }
    if (!contact.photo.isEmpty())
        appendFoldedBase64(out, "PHOTO:data:" + pictureMediaType(contact.photo).toLatin1() + ";base64,", contact.photo);
    line([&] { out += "END:VCARD"; });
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

// name *(";" param) ":" value, a double-quoted parameter value holding ";" ":" and "," freely. The
// name is taken as written, whatever its characters ("X-messaging/twitter-All"): one the program
// does not know is passed over like any other. Nullopt for a line that is no property at all.
std::optional<Property> parseLine(const QByteArray &line)
{
    Property p;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && line[i] != ';' && line[i] != ':')
        ++i;
    if (i == n)
        return std::nullopt;
    QByteArray name = line.left(i).trimmed();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.mid(dot + 1);   // the group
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
                    if (close < 0)
                        return std::nullopt;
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
        if (i == n)
            return std::nullopt;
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

// Base64 as other readers take it: blanks, line breaks and stray characters are passed over, and
// data cut short gives the bytes it holds.
QByteArray decodeBase64(const QByteArray &in)
{
    return QByteArray::fromBase64(in);
}

// Only where every byte counts (a field's exact copy): nullopt for anything but clean base64.
std::optional<QByteArray> decodeBase64Exactly(const QByteArray &in)
{
    auto result = QByteArray::fromBase64Encoding(withoutWhitespace(in), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

// A URI with the text escapes undone that some writers put into it (python3-vobject writes
// "data:image/jpeg\;base64\,..."): a data: URI holds no backslash of its own.
QByteArray unescapedUri(const QByteArray &value)
{
    if (!value.contains('\\'))
        return value;
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

struct DataUri
{
    bool isData = false;   // false for a URI of another scheme, which names a picture elsewhere
    bool base64 = false;
    QByteArray data;       // as written, percent-encoded or base64
};

DataUri parseDataUri(const QByteArray &uri)
{
    const QByteArray value = unescapedUri(uri.trimmed());
    if (!value.left(5).toLower().startsWith("data:"))
        return {};
    const qsizetype comma = value.indexOf(',');
    if (comma < 0)
        return {true, false, {}};
    const QByteArray header = value.mid(5, comma - 5).trimmed().toLower();
    return {true, header.endsWith(";base64"), value.mid(comma + 1)};
}

// The bytes of a data: URI, as much of them as can be read; empty for another scheme.
QByteArray decodeDataUri(const QByteArray &value)
{
    const DataUri uri = parseDataUri(value);
    if (!uri.isData)
        return {};
    return uri.base64 ? decodeBase64(uri.data) : QByteArray::fromPercentEncoding(uri.data);
}

// The bytes of a data: URI exactly, or nullopt when they cannot all be read.
std::optional<QByteArray> decodeDataUriExactly(const QByteArray &value)
{
    const DataUri uri = parseDataUri(value);
    if (!uri.isData)
        return std::nullopt;
    return uri.base64 ? decodeBase64Exactly(uri.data) : std::optional<QByteArray>(QByteArray::fromPercentEncoding(uri.data));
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

// Undoes text escaping: "\\" "\," "\;" "\:" and "\n" (or "\N"), and "\"", which some programs write
// for a quote; another backslash stays as written.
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
            if (next == QLatin1Char('\\') || next == QLatin1Char(',') || next == QLatin1Char(';') || next == QLatin1Char(':')
                || next == QLatin1Char('"')) {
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

// Takes what the card says in one property. A property the program does not use, or whose value
// it cannot read, costs that property only: a damaged picture gives what can be read of it.
void take(CardState &card, const Property &p)
{
    QByteArray raw = p.value;
    if (p.hasWord("ENCODING", "QUOTED-PRINTABLE"))
        raw = decodeQuotedPrintable(raw);
    const bool base64 = p.hasWord("ENCODING", "B") || p.hasWord("ENCODING", "BASE64");

    if (p.name == "PHOTO") {
        if (card.hasPhoto)
            return;
        // Another URI than data: names a picture elsewhere, which is not fetched.
        card.photo = base64 ? decodeBase64(raw) : decodeDataUri(raw);
        card.hasPhoto = !card.photo.isEmpty();
        return;
    }

    if (const int col = xColumn(p.name); col >= 0) {
        if (card.exact[std::size_t(col)])
            return;
        if (p.param("VALUE").compare("uri", Qt::CaseInsensitive) == 0) {
            // The exact text or nothing: the standard property still carries the field.
            if (const std::optional<QByteArray> bytes = decodeDataUriExactly(raw))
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

// A 2.1 property whose base64 value may go on over lines that are not indented, up to a blank line.
bool isBase64Block(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && line.left(colon).toUpper().contains("BASE64");
}

// A line of base64 alone: it holds no ":", so it cannot be a property. A blank line ends the value.
bool isBase64Text(const QByteArray &line)
{
    return !line.isEmpty() && std::all_of(line.cbegin(), line.cend(), [](char c) {
        return std::isalnum(uchar(c)) || c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t';
    });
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
    if (m_file.startsWith("\xEF\xBB\xBF")) {
        m_pos = 3;
    } else if (m_file.startsWith("\xFF\xFE") || m_file.startsWith("\xFE\xFF")) {
        // Address books on Windows write UTF-16 with a byte-order mark: read on as UTF-8.
        QStringDecoder utf16(m_file.startsWith("\xFF") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        m_file = QString(utf16.decode(QByteArrayView(m_file).sliced(2))).toUtf8();
    }
    // Lines end in CR LF, LF, CR CR LF (phones), or CR alone in a file without any LF.
    m_lineEnd = !m_file.contains('\n') && m_file.contains('\r') ? '\r' : '\n';
}

bool VCardReader::nextLine(QByteArray &line, int &lineNumber)
{
    const auto physical = [this](QByteArray &out) {
        if (m_pos >= m_file.size())
            return false;
        qsizetype end = m_file.indexOf(m_lineEnd, m_pos);
        const qsizetype next = end < 0 ? m_file.size() : end + 1;
        if (end < 0)
            end = m_file.size();
        while (end > m_pos && m_file[end - 1] == '\r')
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
    const bool base64 = isBase64Block(line);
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
        } else if (base64 && isBase64Text(more)) {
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
        // A comment, or a line that is no property at all, costs that line only.
        if (line.startsWith('#'))
            continue;
        if (const std::optional<Property> p = parseLine(line))
            take(*card, *p);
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
