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
    // Written through a pointer into room made beforehand: a letter folds to at most two.
    const qsizetype start = folded.size();
    folded.resize(start + 2 * text.size());
    char16_t *out = reinterpret_cast<char16_t *>(folded.data()) + start;
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit < 0x80) {
            *out++ = unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
        } else if (unit < TableEnd) {
            // Letters that stand for two.
            const char *pair = unit == u'\u00DF' ? "ss"
                : unit == u'\u00E6' || unit == u'\u00C6' ? "ae"
                : unit == u'\u0153' || unit == u'\u0152' ? "oe"
                : nullptr;
            if (pair) {
                *out++ = char16_t(pair[0]);
                *out++ = char16_t(pair[1]);
            } else if (const char16_t to = table[unit]; to != Dropped) {
                *out++ = to;
            }
        } else {
            *out++ = ch.isSurrogate() ? unit : ch.toCaseFolded().unicode();
        }
    }
    folded.truncate(out - reinterpret_cast<const char16_t *>(folded.constData()));
}

QStringList SearchWords(QStringView text)
{
    return FoldForSearch(text).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
