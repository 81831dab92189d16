#include "store/DictionaryOrder.h"

#include <algorithm>
#include <vector>
#include <sqlite3.h>
#include <QCollator>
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

void sortByDictionary(QVector<PackedRow> &rows, int column, bool descending)
{
    // English has no collation rules of its own, so its collator is Unicode's root collation; the
    // C locale and "und" would compare code points.
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));

    // Everything the comparison needs sits in one array, so sorting does not visit the rows.
    struct Entry
    {
        qint32 rank;   // SQL's order of kinds: null, then text, then blob
        qint32 row;
    };
    const qsizetype count = rows.size();
    std::vector<Entry> entries;
    entries.reserve(std::size_t(count));
    std::vector<QCollatorSortKey> keys;
    keys.reserve(std::size_t(count));
    QString text;
    for (qsizetype r = 0; r < count; ++r) {
        const int type = rows[r].type(column);
        text.clear();
        if (type == SQLITE_TEXT)
            rows[r].appendText(text, column);
        keys.push_back(collator.sortKey(text));
        entries.push_back({type == SQLITE_NULL ? 0 : type == SQLITE_BLOB ? 2 : 1, qint32(r)});
    }

    std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        int difference = a.rank - b.rank;
        if (difference == 0 && a.rank == 1)
            difference = keys[std::size_t(a.row)].compare(keys[std::size_t(b.row)]);
        else if (difference == 0 && a.rank == 2)
            difference = rows[a.row].value(column).toByteArray().compare(rows[b.row].value(column).toByteArray());
        if (difference != 0)
            return descending ? difference > 0 : difference < 0;
        return a.row < b.row;   // equal names keep the order in which SQLite gave them
    });
    keys = {};

    QVector<PackedRow> sorted;
    sorted.reserve(count);
    for (const Entry &entry : entries)
        sorted.push_back(std::move(rows[entry.row]));
    rows = std::move(sorted);
}
