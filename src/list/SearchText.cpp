#include "list/SearchText.h"

#include <array>

namespace {

// Letters below this point (Latin, Greek, Cyrillic and the extended Latin of Vietnamese) are folded
// through their canonical decomposition; above it a decomposition would split syllables (Hangul)
// into parts that match far too much, so those are only case folded.
constexpr char16_t TableEnd = 0x2000;
constexpr char16_t Dropped = 0;   // a combining mark: nothing is compared for it

char16_t foldOne(char16_t unit)
{
    QChar ch(unit);
    if (ch.category() == QChar::Mark_NonSpacing)
        return Dropped;
    // A canonical decomposition starts with the base letter; it may decompose again ("ǖ" -> "ü").
    while (ch.decompositionTag() == QChar::Canonical) {
        const QString parts = ch.decomposition();
        if (parts.isEmpty())
            break;
        ch = parts.at(0);
    }
    // Letters with a stroke have no decomposition, yet users type them without it.
    switch (ch.toCaseFolded().unicode()) {
    case u'ø': return u'o';
    case u'ł': return u'l';
    case u'đ': return u'd';
    case u'ħ': return u'h';
    default: return ch.toCaseFolded().unicode();
    }
}

const std::array<char16_t, TableEnd> &foldTable()
{
    static const std::array<char16_t, TableEnd> table = [] {
        std::array<char16_t, TableEnd> folded{};
        for (char16_t unit = 0; unit < TableEnd; ++unit)
            folded[unit] = foldOne(unit);
        return folded;
    }();
    return table;
}

} // namespace

QString FoldForSearch(QStringView text)
{
    QString folded;
    folded.reserve(text.size());
    AppendFolded(folded, text);
    return folded;
}

void AppendFolded(QString &folded, QStringView text)
{
    const std::array<char16_t, TableEnd> &table = foldTable();
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit < TableEnd) {
            // Letters that stand for two.
            switch (unit) {
            case u'ß': folded += QLatin1String("ss"); continue;
            case u'æ': case u'Æ': folded += QLatin1String("ae"); continue;
            case u'œ': case u'Œ': folded += QLatin1String("oe"); continue;
            default: break;
            }
            if (const char16_t to = table[unit]; to != Dropped)
                folded += QChar(to);
        } else if (ch.isSurrogate()) {
            folded += ch;
        } else {
            folded += ch.toCaseFolded();
        }
    }
}

QStringList SearchWords(QStringView text)
{
    return FoldForSearch(text).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
