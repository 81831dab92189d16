#include "list/Duplicates.h"

#include <algorithm>
#include <array>
#include <future>
#include <numeric>
#include <string>
#include <QHash>

#include "list/SearchText.h"
#include "store/ContactFields.h"
#include "store/Database.h"

namespace {

// Contacts joined into groups: each points towards the first contact of its group.
class Groups
{
public:
    explicit Groups(std::size_t count) : m_parent(count) { std::iota(m_parent.begin(), m_parent.end(), std::size_t(0)); }

    std::size_t root(std::size_t at)
    {
        while (m_parent[at] != at)
            at = m_parent[at] = m_parent[m_parent[at]];
        return at;
    }
    void join(std::size_t a, std::size_t b)
    {
        a = root(a);
        b = root(b);
        if (a != b)
            m_parent[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<std::size_t> m_parent;
};

// A contact's values in the forms they are compared in: the e-mail address trimmed and case
// folded, the names simplified and folded as the search folds them (case and accents aside), the
// phone numbers' digits, the birthday simplified and case folded. Most values are ASCII and take a
// short way through their bytes; any other goes through Qt's Unicode rules.
enum Part { Mail, First, Last, Phone1, Phone2, Birthday, PartCount };

bool isAscii(QByteArrayView text)
{
    for (const char ch : text) {
        if (uchar(ch) >= 0x80)
            return false;
    }
    return true;
}

// The characters that QChar::isSpace() takes for white space among ASCII.
bool isAsciiSpace(char ch)
{
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

char asciiLower(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? char(ch + ('a' - 'A')) : ch;
}

// What QString::simplified() and then toLower() make of an ASCII text, written at `out`; returns
// where it ends. None of these forms is longer than the text.
char *simplifiedLower(char *out, QByteArrayView text)
{
    char *const start = out;
    bool space = false;
    for (const char ch : text) {
        if (isAsciiSpace(ch)) {
            space = out != start;
        } else {
            if (space)
                *out++ = ' ';
            space = false;
            *out++ = asciiLower(ch);
        }
    }
    return out;
}

// What QString::trimmed() and then toLower() make of an ASCII text.
char *trimmedLower(char *out, QByteArrayView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isAsciiSpace(text[begin]))
        ++begin;
    while (end > begin && isAsciiSpace(text[end - 1]))
        --end;
    for (qsizetype at = begin; at < end; ++at)
        *out++ = asciiLower(text[at]);
    return out;
}

// The compared form of an ASCII value.
char *asciiCompared(char *out, Part part, QByteArrayView text)
{
    switch (part) {
    case Mail:
        return trimmedLower(out, text);
    case Phone1:
    case Phone2:
        for (const char ch : text) {
            if (ch >= '0' && ch <= '9')
                *out++ = ch;
        }
        return out;
    default:   // the search folds ASCII to lower case and nothing else
        return simplifiedLower(out, text);
    }
}

// The compared form of any value, by Qt's Unicode rules.
QString compared(Part part, const QString &value)
{
    switch (part) {
    case Mail:
        return value.trimmed().toCaseFolded();
    case First:
    case Last:
        return FoldForSearch(value.simplified());
    case Phone1:
    case Phone2: {
        QString digits;
        for (const QChar ch : value) {
            if (ch.isDigit())
                digits += ch;
        }
        return digits;
    }
    case Birthday:
    case PartCount:
        break;
    }
    return value.simplified().toCaseFolded();
}

// Rows of PartCount values each, in one buffer: a value is written at the end of `text`, then
// ended. Ten thousands of rows cost two allocations, not one per value.
struct ValueRows
{
    std::string text;
    std::vector<quint32> ends;   // per row and part: where its value ends in text

    void reserve(std::size_t rows, std::size_t bytesPerRow)
    {
        text.reserve(rows * bytesPerRow);
        ends.reserve(rows * PartCount);
    }
    void endValue() { ends.push_back(quint32(text.size())); }
    std::size_t rows() const { return ends.size() / PartCount; }
    QByteArrayView value(std::size_t row, Part part) const
    {
        const std::size_t at = row * PartCount + part;
        const quint32 begin = at == 0 ? 0 : ends[at - 1];
        return QByteArrayView(text.data() + begin, ends[at] - begin);
    }
};

// The kinds of key: the e-mail address alone, or the name with a phone number or the birthday. (The
// name with the e-mail address would add nothing to the address alone.) A phone number matches
// under either of the two phone fields.
enum KeyKind : quint32 { MailKey, NamePhoneKey, NameBirthdayKey };

KeyKind kindOf(Part part)
{
    return part == Mail ? MailKey : part == Birthday ? NameBirthdayKey : NamePhoneKey;
}

std::size_t hashOf(QByteArrayView text, std::size_t seed = 0)
{
    return qHash(text, seed);
}

// One match key of one contact, by its hash: sorting these brings equal keys side by side with no
// key text made, which a hundred thousand contacts would fill a hash table with.
struct HashedKey
{
    quint64 hash;
    quint32 contact;
    Part part;   // the value beside the name, or the e-mail address alone
    bool operator<(const HashedKey &other) const { return hash < other.hash; }
};

// Every contact's compared values, in one buffer, and its match keys, made as it is added.
class MatchTable
{
public:
    void reserve(std::size_t contacts) { m_values.reserve(contacts, 48); }
    // One contact's values as given, in the order of Part.
    void add(const QByteArrayView *values)
    {
        for (int part = 0; part < PartCount; ++part) {
            const QByteArrayView value = values[part];
            std::string &text = m_values.text;
            if (isAscii(value)) {
                const std::size_t start = text.size();
                text.resize(start + std::size_t(value.size()));
                char *const end = asciiCompared(text.data() + start, Part(part), value);
                text.resize(std::size_t(end - text.data()));
            } else if (part == First || part == Last) {
                // Names repeat among contacts, and folding one costs more than looking it up.
                const QByteArray bytes = QByteArray::fromRawData(value.data(), value.size());
                auto found = m_names.constFind(bytes);
                if (found == m_names.cend())
                    found = m_names.insert(QByteArray(value.data(), value.size()), compared(Part(part), QString::fromUtf8(value)).toUtf8());
                text.append(found->constData(), std::size_t(found->size()));
            } else {
                const QByteArray form = compared(Part(part), QString::fromUtf8(value)).toUtf8();
                text.append(form.constData(), std::size_t(form.size()));
            }
            m_values.endValue();
        }
        addKeys(size() - 1);
    }
    std::size_t size() const { return m_values.rows(); }

    // The contacts joined by their keys: keys of equal hash only where their texts are equal too.
    // Half of the buckets are looked through on another thread.
    Groups groups()
    {
        const std::size_t half = m_buckets.size() / 2;
        auto upper = std::async(std::launch::async, [this, half] { return joinsIn(half, m_buckets.size()); });
        const std::vector<Join> lower = joinsIn(0, half);
        Groups groups(size());
        for (const std::vector<Join> &joins : {lower, upper.get()}) {
            for (const Join &join : joins)
                groups.join(join.first, join.second);
        }
        return groups;
    }

private:
    QByteArrayView value(std::size_t contact, Part part) const { return m_values.value(contact, part); }

    void addKeys(std::size_t contact)
    {
        const QByteArrayView first = value(contact, First), last = value(contact, Last);
        const bool named = !first.empty() || !last.empty();
        const std::size_t name = hashOf(last, hashOf(first));
        for (const Part part : {Mail, Phone1, Phone2, Birthday}) {
            const QByteArrayView text = value(contact, part);
            if (text.empty() || (part != Mail && !named) || (part == Phone2 && text == value(contact, Phone1)))
                continue;
            const KeyKind kind = kindOf(part);
            const std::size_t hash = kind == MailKey ? qHashMulti(0, kind, hashOf(text)) : qHashMulti(0, kind, hashOf(text), name);
            m_buckets[hash >> (64 - BucketBits)].push_back(HashedKey{quint64(hash), quint32(contact), part});
        }
    }

    using Join = std::pair<quint32, quint32>;

    // The contacts that keys in buckets [from, to) join: each bucket sorted, equal hashes side by
    // side. Threads given other buckets may run at once.
    std::vector<Join> joinsIn(std::size_t from, std::size_t to)
    {
        std::vector<Join> joins;
        for (std::size_t bucket = from; bucket < to; ++bucket) {
            std::vector<HashedKey> &keys = m_buckets[bucket];
            std::sort(keys.begin(), keys.end());
            for (std::size_t run = 0; run < keys.size();) {
                std::size_t end = run + 1;
                while (end < keys.size() && keys[end].hash == keys[run].hash)
                    ++end;
                for (std::size_t k = run + 1; k < end; ++k) {
                    for (std::size_t earlier = run; earlier < k; ++earlier) {
                        if (sameKey(keys[earlier], keys[k])) {
                            joins.emplace_back(keys[earlier].contact, keys[k].contact);
                            break;
                        }
                    }
                }
                run = end;
            }
        }
        return joins;
    }

    bool sameKey(const HashedKey &a, const HashedKey &b) const
    {
        if (kindOf(a.part) != kindOf(b.part) || value(a.contact, a.part) != value(b.contact, b.part))
            return false;
        return a.part == Mail
               || (value(a.contact, First) == value(b.contact, First) && value(a.contact, Last) == value(b.contact, Last));
    }

    ValueRows m_values;   // the compared forms
    // The keys by their hash's top bits: sorting many small buckets, half of them on another
    // thread, costs a fraction of sorting them all as one.
    static constexpr int BucketBits = 8;
    std::array<std::vector<HashedKey>, 1 << BucketBits> m_buckets;
    QHash<QByteArray, QByteArray> m_names;   // the compared forms of names that are not ASCII, by their bytes
};

// Rows' values as the store gives them, kept until they are compared.
class RowBatch
{
public:
    // Room for about this many rows, so that the batch is not copied as it grows.
    explicit RowBatch(std::size_t rows) { m_values.reserve(rows, 64); }
    void add(const QByteArrayView *values)
    {
        for (int part = 0; part < PartCount; ++part) {
            m_values.text.append(values[part].data(), std::size_t(values[part].size()));
            m_values.endValue();
        }
    }
    std::size_t rows() const { return m_values.rows(); }
    void addTo(MatchTable &table) const
    {
        std::array<QByteArrayView, PartCount> row;
        for (std::size_t at = 0; at < rows(); ++at) {
            for (int part = 0; part < PartCount; ++part)
                row[part] = m_values.value(at, Part(part));
            table.add(row.data());
        }
    }

private:
    ValueRows m_values;
};

// The groups as the contacts' ids: each group ascending, the groups by their first id.
QVector<QVector<qint64>> idGroups(Groups &groups, const std::vector<qint64> &ids)
{
    // Counted first, so that each group is made at its size.
    std::vector<quint32> members(ids.size(), 0);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ++members[groups.root(i)];
    std::vector<int> groupOf(ids.size(), -1);
    QVector<QVector<qint64>> found;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::size_t root = groups.root(i);
        if (members[root] < 2)
            continue;
        if (groupOf[root] < 0) {
            groupOf[root] = int(found.size());
            found.emplace_back().reserve(members[root]);
        }
        found[groupOf[root]] << ids[i];
    }
    // A table read in key order gives them in order already.
    const auto byFirst = [](const auto &a, const auto &b) { return a.first() < b.first(); };
    for (QVector<qint64> &group : found) {
        if (!std::is_sorted(group.begin(), group.end()))
            std::sort(group.begin(), group.end());
    }
    if (!std::is_sorted(found.begin(), found.end(), byFirst))
        std::sort(found.begin(), found.end(), byFirst);
    return found;
}

} // namespace

QVector<QVector<qint64>> FindDuplicates(const std::vector<DuplicateCandidate> &contacts)
{
    MatchTable table;
    table.reserve(contacts.size());
    std::vector<qint64> ids;
    ids.reserve(contacts.size());
    for (const DuplicateCandidate &contact : contacts) {
        const std::array<QByteArray, PartCount> utf8 = {contact.eMail.toUtf8(),  contact.firstName.toUtf8(),
                                                        contact.lastName.toUtf8(), contact.phone1.toUtf8(),
                                                        contact.phone2.toUtf8(), contact.birthday.toUtf8()};
        std::array<QByteArrayView, PartCount> views;
        std::copy(utf8.begin(), utf8.end(), views.begin());
        table.add(views.data());
        ids.push_back(contact.id);
    }
    Groups groups = table.groups();
    return idGroups(groups, ids);
}

QVector<QVector<qint64>> FindDuplicates(Database &db)
{
    // The values are brought into their compared forms on another thread, a batch of rows at a
    // time, while the store reads the next batch: the two take about as long as each other.
    constexpr std::size_t BatchRows = 8192;
    MatchTable table;
    std::vector<qint64> ids;
    RowBatch batch(BatchRows);
    std::future<void> adding;
    const auto handOver = [&] {
        if (adding.valid())
            adding.get();
        adding = std::async(std::launch::async, [&table, full = std::move(batch)] { full.addTo(table); });
        batch = RowBatch(BatchRows);
    };
    // In the order of Part.
    static const QStringList columns = {QStringLiteral("EMail"),  QStringLiteral("FName"),  QStringLiteral("LName"),
                                        QStringLiteral("Phone1"), QStringLiteral("Phone2"), QStringLiteral("bday")};
    try {
        db.scanTable(QLatin1String(ContactTableName), QLatin1String(ContactKeyField), columns, [&](qint64 id, const QByteArrayView *cells) {
            ids.push_back(id);
            batch.add(cells);
            if (batch.rows() == BatchRows)
                handOver();
        });
    } catch (...) {
        if (adding.valid())   // it works on `table`, which goes with this frame
            adding.wait();
        throw;
    }
    handOver();
    adding.get();
    Groups groups = table.groups();
    return idGroups(groups, ids);
}
