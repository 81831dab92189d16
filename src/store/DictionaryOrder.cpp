#include "store/DictionaryOrder.h"

#include <algorithm>
#include <vector>
#include <sqlite3.h>
#include <QCollator>
#include <QHash>
#include <QRegularExpression>

std::optional<TrailingOrder> trailingOrder(const QString &sql)
{
    // Only a plain column name, with nothing after it but the direction: anything else (a
    // collation, an expression, several columns, LIMIT) stays with SQLite.
    static const QRegularExpression order(
        QStringLiteral("^(.*\\S)\\s+ORDER\\s+BY\\s+(?:\"([^\"]+)\"|([A-Za-z_][A-Za-z0-9_]*))(?:\\s+(ASC|DESC))?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = order.match(sql);
    if (!match.hasMatch())
        return std::nullopt;
    return TrailingOrder{match.captured(1), match.hasCaptured(2) ? match.captured(2) : match.captured(3),
                         match.captured(4).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0};
}

namespace {

QCollator dictionaryCollator()
{
    // English has no collation rules of its own, so its collator is Unicode's root collation; the
    // C locale and "und" would compare code points.
    return QCollator(QLocale(QLocale::English, QLocale::UnitedStates));
}

// SQL's order of kinds: null, then text (and numbers, as their text), then blob.
int kindOf(int type)
{
    return type == SQLITE_NULL ? 0 : type == SQLITE_BLOB ? 2 : 1;
}

} // namespace

int compareByDictionary(const PackedRow &a, const PackedRow &b, int column)
{
    const int kindA = kindOf(a.type(column)), kindB = kindOf(b.type(column));
    if (kindA != kindB)
        return kindA - kindB;
    if (kindA == 2)
        return a.value(column).toByteArray().compare(b.value(column).toByteArray());
    if (kindA == 0)
        return 0;
    thread_local const QCollator collator = dictionaryCollator();
    QString textA, textB;
    a.appendText(textA, column);
    b.appendText(textB, column);
    return collator.compare(textA, textB);
}

void sortByDictionary(QVector<PackedRow> &rows, int column, bool descending)
{
    const QCollator collator = dictionaryCollator();

    // Everything the comparison needs sits in one array, so sorting does not visit the rows.
    struct Entry
    {
        qint32 kind;   // SQL's order of kinds: null, then text, then blob
        qint32 text;   // for a text, its index in `texts`
        qint32 row;
    };
    const qsizetype count = rows.size();
    std::vector<Entry> entries;
    entries.reserve(std::size_t(count));
    // Names repeat: each distinct one is collated once, and the rows compare by its rank.
    QHash<QString, qint32> firstSeen;   // text -> its index in `texts`
    std::vector<QString> texts;
    QString text;
    for (qsizetype r = 0; r < count; ++r) {
        const int type = rows[r].type(column);
        qint32 index = 0;
        if (type == SQLITE_TEXT) {
            text.clear();
            rows[r].appendText(text, column);
            const auto found = firstSeen.constFind(text);
            if (found != firstSeen.cend()) {
                index = *found;
            } else {
                index = qint32(texts.size());
                firstSeen.insert(text, index);
                texts.push_back(text);
            }
        }
        entries.push_back({kindOf(type), index, qint32(r)});
    }
    firstSeen.clear();

    std::vector<qint32> rank(texts.size());
    {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(texts.size());
        for (const QString &name : texts)
            keys.push_back(collator.sortKey(name));
        std::vector<qint32> order(texts.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = qint32(i);
        std::sort(order.begin(), order.end(),
                  [&](qint32 a, qint32 b) { return keys[std::size_t(a)].compare(keys[std::size_t(b)]) < 0; });
        // Texts the collator holds equal share a rank, so their rows keep SQLite's order.
        for (std::size_t i = 0; i < order.size(); ++i) {
            const bool tied = i > 0 && keys[std::size_t(order[i])].compare(keys[std::size_t(order[i - 1])]) == 0;
            rank[std::size_t(order[i])] = tied ? rank[std::size_t(order[i - 1])] : qint32(i);
        }
    }

    std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        qint64 difference = a.kind - b.kind;
        if (difference == 0 && a.kind == 1)
            difference = qint64(rank[std::size_t(a.text)]) - rank[std::size_t(b.text)];
        else if (difference == 0 && a.kind == 2)
            difference = rows[a.row].value(column).toByteArray().compare(rows[b.row].value(column).toByteArray());
        if (difference != 0)
            return descending ? difference > 0 : difference < 0;
        return a.row < b.row;   // equal names keep the order in which SQLite gave them
    });

    QVector<PackedRow> sorted;
    sorted.reserve(count);
    for (const Entry &entry : entries)
        sorted.push_back(std::move(rows[entry.row]));
    rows = std::move(sorted);
}
