#include "list/Duplicates.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <memory>
#include <numeric>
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
    // Eight bytes at a time: every value of a hundred thousand contacts passes here.
    const char *at = text.data(), *const end = at + text.size();
    quint64 high = 0;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, 8);
        high |= word;
    }
    for (; at < end; ++at)
        high |= uchar(*at);
    return (high & 0x8080808080808080ull) == 0;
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

// Bytes written at their end without the zeroing that a std::string's resize() does first: the
// compared forms of a hundred thousand contacts pass here.
class ByteBuffer
{
public:
    std::size_t size() const { return m_size; }
    const char *data() const { return m_data.get(); }
    void reserve(std::size_t capacity)
    {
        if (capacity > m_capacity)
            grow(capacity);
    }
    // Room for `count` more bytes at the end; done() then keeps what was written there.
    char *room(std::size_t count)
    {
        if (m_size + count > m_capacity)
            grow(std::max(2 * m_capacity, m_size + count));
        return m_data.get() + m_size;
    }
    void done(const char *end) { m_size = std::size_t(end - m_data.get()); }
    void append(const char *bytes, std::size_t count)
    {
        if (count > 0)
            done(std::copy_n(bytes, count, room(count)));
    }
    void append(char byte)
    {
        char *const at = room(1);
        *at = byte;
        done(at + 1);
    }

private:
    void grow(std::size_t capacity)
    {
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        std::copy_n(m_data.get(), m_size, larger.get());
        m_data = std::move(larger);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0, m_capacity = 0;
};

// The next character of valid UTF-8 at `at`, which moves past it; false at an invalid sequence
// (cut short, too long a form, a surrogate, beyond U+10FFFF).
bool nextCharacter(const char *&at, const char *end, char32_t &character)
{
    const uchar lead = uchar(*at);
    const int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                       : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || end - at < length)
        return false;
    character = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (int i = 1; i < length; ++i) {
        const uchar next = uchar(at[i]);
        if ((next & 0xC0) != 0x80)
            return false;
        character = character << 6 | (next & 0x3F);
    }
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < Least[length] || (character >= 0xD800 && character < 0xE000) || character > 0x10FFFF)
        return false;
    at += length;
    return true;
}

// What QString's trimmed() and then toCaseFolded() make of a text, appended to `out` as UTF-8, in
// one pass: white space is written as it comes (it has no fold) and cut off again at the end. Each
// character folds on its own, so the fold of each beyond ASCII is made once and kept in `folds`.
// False, with `out` as it was, when the text is not valid UTF-8.
bool appendTrimmedFolded(ByteBuffer &out, QByteArrayView text, QHash<char32_t, QByteArray> &folds)
{
    const std::size_t start = out.size();
    std::size_t kept = start;   // where the text ends without the white space after it
    bool leading = true;
    for (const char *at = text.data(), *const end = at + text.size(); at < end;) {
        char32_t character = uchar(*at);
        if (character < 0x80) {
            ++at;
        } else if (!nextCharacter(at, end, character)) {
            out.done(out.data() + start);
            return false;
        }
        const bool space = QChar::isSpace(character);
        if (space && leading)
            continue;
        leading = false;
        if (character < 0x80) {
            out.append(asciiLower(char(character)));
        } else {
            auto fold = folds.constFind(character);
            if (fold == folds.cend())
                fold = folds.insert(character, QString::fromUcs4(&character, 1).toCaseFolded().toUtf8());
            out.append(fold->constData(), std::size_t(fold->size()));
        }
        if (!space)
            kept = out.size();
    }
    out.done(out.data() + kept);
    return true;
}

// The kinds of key: the e-mail address alone, or the name with a phone number or the birthday. (The
// name with the e-mail address would add nothing to the address alone.) A phone number matches
// under either of the two phone fields.
enum KeyKind : quint32 { MailKey, NamePhoneKey, NameBirthdayKey };

KeyKind kindOf(Part part)
{
    return part == Mail ? MailKey : part == Birthday ? NameBirthdayKey : NamePhoneKey;
}

// A 64-bit hash of the bytes after `seed`, eight bytes at a time. Keys whose hashes meet are told
// apart by their texts, so it need only spread them, its top bits too (they pick the bucket).
quint64 hashOf(QByteArrayView text, quint64 seed = 0)
{
    quint64 hash = seed ^ (quint64(text.size()) * 0x9E3779B97F4A7C15ull);
    const auto mix = [&hash](quint64 word) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 32;
    };
    const char *at = text.data(), *const end = at + text.size();
    const auto load = [](const char *from, auto word) {
        std::memcpy(&word, from, sizeof word);
        return quint64(word);
    };
    for (; end - at > 8; at += 8)
        mix(load(at, quint64()));
    // The last one to eight bytes in fixed-size loads, the last eight overlapping those before:
    // the size is in the hash already.
    const qsizetype left = end - at;
    if (text.size() >= 8)
        mix(load(end - 8, quint64()));
    else if (left >= 4)
        mix(load(at, quint32()) | load(end - 4, quint32()) << 32);
    else if (left > 0)
        mix(quint64(uchar(at[0])) | quint64(uchar(at[left / 2])) << 8 | quint64(uchar(end[-1])) << 16);
    // MurmurHash3's finish: every bit of the input reaches the top bits.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    return hash ^ (hash >> 33);
}

// One match key of one contact, by its hash: equal keys meet by their hashes with no key text
// made, which a hundred thousand contacts would fill a hash table with.
struct HashedKey
{
    quint64 hash;
    quint32 contact;
    Part part;   // the value beside the name, or the e-mail address alone
};

// The keys are joined in buckets by their hash's top bits: many small buckets cost a fraction of
// one large table.
constexpr int BucketBits = 8;
constexpr std::size_t Buckets = std::size_t(1) << BucketBits;

std::size_t bucketOf(const HashedKey &key)
{
    return std::size_t(key.hash >> (64 - BucketBits));
}

// Every contact's id, its compared values and its match keys, made as it is added. The contacts lie
// in blocks of a fixed number, each block's buffers made once: a table grows a block at a time,
// where growing by doubling would copy what it holds and fault fresh pages in for the copy.
// Tables filled on threads of their own lie on cache lines of their own.
class alignas(64) MatchTable
{
public:
    // One contact's values as given, in the order of Part.
    void add(qint64 id, const QByteArrayView *values)
    {
        if (m_blocks.empty() || m_blocks.back().size == Block::Contacts)
            addBlock();
        Block &block = m_blocks.back();
        const std::size_t row = block.size++;
        block.ids[row] = id;
        ByteBuffer &text = block.text;
        for (int part = 0; part < PartCount; ++part) {
            const QByteArrayView value = values[part];
            if (isAscii(value)) {
                text.done(asciiCompared(text.room(std::size_t(value.size())), Part(part), value));
            } else if (part == First || part == Last) {
                // Names repeat among contacts, and folding one costs more than looking it up.
                const QByteArray bytes = QByteArray::fromRawData(value.data(), value.size());
                auto found = m_names.constFind(bytes);
                if (found == m_names.cend())
                    found = m_names.insert(QByteArray(value.data(), value.size()), compared(Part(part), QString::fromUtf8(value)).toUtf8());
                text.append(found->constData(), std::size_t(found->size()));
            } else if (part != Mail || !appendTrimmedFolded(text, value, m_folds)) {
                const QByteArray form = compared(Part(part), QString::fromUtf8(value)).toUtf8();
                text.append(form.constData(), std::size_t(form.size()));
            }
            block.ends[row * PartCount + std::size_t(part)] = quint32(text.size());
        }
        addKeys(block, quint32(size() - 1));
    }
    std::size_t size() const { return m_blocks.empty() ? 0 : (m_blocks.size() - 1) * Block::Contacts + m_blocks.back().size; }

    QByteArrayView value(std::size_t contact, Part part) const
    {
        const Block &block = m_blocks[contact / Block::Contacts];
        const std::size_t at = contact % Block::Contacts * PartCount + part;
        const quint32 begin = at == 0 ? 0 : block.ends[at - 1];
        return QByteArrayView(block.text.data() + begin, block.ends[at] - begin);
    }
    // The ids, in the order the contacts were added, at the end of `ids`.
    void appendIds(std::vector<qint64> &ids) const
    {
        for (const Block &block : m_blocks)
            ids.insert(ids.end(), block.ids.get(), block.ids.get() + block.size);
    }
    // `use` is called with each key in the order they were made.
    template <typename Use>
    void forEachKey(Use use) const
    {
        for (const Block &block : m_blocks)
            std::for_each(block.keys.get(), block.keys.get() + block.keyCount, use);
    }
    // How many of the keys fall in each bucket (bucketOf).
    const std::array<quint32, Buckets> &bucketSizes() const { return m_bucketSizes; }

private:
    // The keys of a contact: the e-mail address alone, and the name with each phone number and the birthday.
    static constexpr std::size_t KeysPerContact = 4;

    struct Block
    {
        static constexpr std::size_t Contacts = 4096;

        std::size_t size = 0, keyCount = 0;
        std::unique_ptr<qint64[]> ids = std::make_unique_for_overwrite<qint64[]>(Contacts);
        std::unique_ptr<quint32[]> ends = std::make_unique_for_overwrite<quint32[]>(Contacts * PartCount);   // per contact and part: where its value ends in text
        std::unique_ptr<HashedKey[]> keys = std::make_unique_for_overwrite<HashedKey[]>(Contacts * KeysPerContact);
        ByteBuffer text;
    };

    void addBlock()
    {
        // A block's text is about the size of the one before; the first is given room for short values.
        const std::size_t text = m_blocks.empty() ? Block::Contacts * 64 : m_blocks.back().text.size() * 9 / 8;
        m_blocks.emplace_back().text.reserve(text);
    }

    void addKeys(Block &block, quint32 contact)
    {
        const QByteArrayView first = value(contact, First), last = value(contact, Last);
        const bool named = !first.empty() || !last.empty();
        const quint64 name = hashOf(last, hashOf(first));
        for (const Part part : {Mail, Phone1, Phone2, Birthday}) {
            const QByteArrayView text = value(contact, part);
            if (text.empty() || (part != Mail && !named) || (part == Phone2 && text == value(contact, Phone1)))
                continue;
            const KeyKind kind = kindOf(part);
            const HashedKey key{hashOf(text, kind == MailKey ? 0 : name ^ (quint64(kind) << 56)), contact, part};
            block.keys[block.keyCount++] = key;
            ++m_bucketSizes[bucketOf(key)];
        }
    }

    std::vector<Block> m_blocks;
    std::array<quint32, Buckets> m_bucketSizes{};
    QHash<QByteArray, QByteArray> m_names;   // the compared forms of names that are not ASCII, by their bytes
    QHash<char32_t, QByteArray> m_folds;   // the case folds of characters beyond ASCII, as UTF-8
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

// The contacts of several tables, numbered one table after the other, joined by their keys: keys
// of equal hash only where their texts are equal too.
class Joining
{
public:
    explicit Joining(const std::vector<MatchTable> &tables) : m_tables(tables)
    {
        for (const MatchTable &table : tables) {
            m_firsts.push_back(m_count);
            m_count += table.size();
        }
    }

    // The groups as the contacts' ids (idGroups).
    QVector<QVector<qint64>> found() const
    {
        Groups groups = this->groups();
        std::vector<qint64> ids;
        ids.reserve(m_count);
        for (const MatchTable &table : m_tables)
            table.appendIds(ids);
        return idGroups(groups, ids);
    }

private:
    using Join = std::pair<quint32, quint32>;

    // Half of the buckets are looked through on another thread.
    Groups groups() const
    {
        auto upper = std::async(std::launch::async, [this] { return joinsIn(Buckets / 2, Buckets); });
        const std::vector<Join> lower = joinsIn(0, Buckets / 2);
        Groups groups(m_count);
        for (const std::vector<Join> &joins : {lower, upper.get()}) {
            for (const Join &join : joins)
                groups.join(join.first, join.second);
        }
        return groups;
    }

    // The contacts that keys in buckets [from, to) join. The keys of those buckets from every table
    // are put in bucket order by the tables' counts; each bucket's then go into a small open hash
    // table, where a key meets the first key of equal hash before it. Joining each key to the first
    // equal one before it joins all. Threads given other buckets may run at once.
    std::vector<Join> joinsIn(std::size_t from, std::size_t to) const
    {
        std::vector<std::size_t> begins(to - from + 1, 0);
        for (const MatchTable &table : m_tables) {
            for (std::size_t bucket = from; bucket < to; ++bucket)
                begins[bucket - from + 1] += table.bucketSizes()[bucket];
        }
        std::partial_sum(begins.begin(), begins.end(), begins.begin());
        auto keys = std::make_unique_for_overwrite<HashedKey[]>(begins.back());
        std::vector<std::size_t> next(begins.begin(), begins.end() - 1);
        for (std::size_t t = 0; t < m_tables.size(); ++t) {
            const quint32 first = quint32(m_firsts[t]);
            m_tables[t].forEachKey([&](HashedKey key) {
                const std::size_t bucket = bucketOf(key);
                if (bucket >= from && bucket < to) {
                    key.contact += first;
                    keys[next[bucket - from]++] = key;
                }
            });
        }

        std::vector<Join> joins;
        std::vector<quint32> places;   // per place, 1 + the key in it, or 0
        std::vector<std::pair<std::size_t, std::size_t>> alike;   // a key and the first before it of equal hash
        for (std::size_t bucket = 0; bucket + 1 < begins.size(); ++bucket) {
            const std::size_t first = begins[bucket], count = begins[bucket + 1] - first;
            std::size_t size = 16;
            while (size < 2 * count)
                size *= 2;
            places.assign(size, 0);
            alike.clear();
            for (std::size_t k = first; k < first + count; ++k) {
                std::size_t place = keys[k].hash & (size - 1);   // the top bits are the bucket's
                for (; places[place] != 0; place = (place + 1) & (size - 1)) {
                    if (keys[places[place] - 1].hash == keys[k].hash) {
                        alike.emplace_back(places[place] - 1, k);
                        break;
                    }
                }
                if (places[place] == 0)
                    places[place] = quint32(k + 1);
            }
            // Keys of equal hash are equal keys but for a rare collision: a key joins the first key
            // before it that is equal, which is almost always the first of equal hash. Their texts
            // lie far apart, so each pair's are fetched a few pairs ahead of their comparison.
            constexpr std::size_t Ahead = 8;
            for (std::size_t i = 0; i < alike.size(); ++i) {
                if (i + Ahead < alike.size()) {
                    const auto [a, b] = alike[i + Ahead];
                    __builtin_prefetch(value(keys[a].contact, keys[a].part).data());
                    __builtin_prefetch(value(keys[b].contact, keys[b].part).data());
                }
                const auto [firstAlike, k] = alike[i];
                for (std::size_t e = firstAlike; e < k; ++e) {
                    if (keys[e].hash == keys[k].hash && sameKey(keys[e], keys[k])) {
                        joins.emplace_back(keys[e].contact, keys[k].contact);
                        break;
                    }
                }
            }
        }
        return joins;
    }

    QByteArrayView value(std::size_t contact, Part part) const
    {
        std::size_t t = m_tables.size() - 1;
        while (contact < m_firsts[t])
            --t;
        return m_tables[t].value(contact - m_firsts[t], part);
    }

    bool sameKey(const HashedKey &a, const HashedKey &b) const
    {
        if (kindOf(a.part) != kindOf(b.part) || value(a.contact, a.part) != value(b.contact, b.part))
            return false;
        return a.part == Mail
               || (value(a.contact, First) == value(b.contact, First) && value(a.contact, Last) == value(b.contact, Last));
    }

    const std::vector<MatchTable> &m_tables;
    std::vector<std::size_t> m_firsts;   // per table, the number of its first contact
    std::size_t m_count = 0;
};

} // namespace

QVector<QVector<qint64>> FindDuplicates(const std::vector<DuplicateCandidate> &contacts)
{
    std::vector<MatchTable> tables(1);
    for (const DuplicateCandidate &contact : contacts) {
        const std::array<QByteArray, PartCount> utf8 = {contact.eMail.toUtf8(),  contact.firstName.toUtf8(),
                                                        contact.lastName.toUtf8(), contact.phone1.toUtf8(),
                                                        contact.phone2.toUtf8(), contact.birthday.toUtf8()};
        std::array<QByteArrayView, PartCount> views;
        std::copy(utf8.begin(), utf8.end(), views.begin());
        tables[0].add(contact.id, views.data());
    }
    return Joining(tables).found();
}

QVector<QVector<qint64>> FindDuplicates(Database &db)
{
    // The store reads the table in two parts at once where it can; each part's values are brought
    // into their compared forms on its part's thread as they come.
    constexpr int Parts = 2;
    std::vector<MatchTable> tables(Parts);
    // In the order of Part.
    static const QStringList columns = {QStringLiteral("EMail"),  QStringLiteral("FName"),  QStringLiteral("LName"),
                                        QStringLiteral("Phone1"), QStringLiteral("Phone2"), QStringLiteral("bday")};
    db.scanTable(QLatin1String(ContactTableName), QLatin1String(ContactKeyField), columns, Parts,
                 [&](int part, qint64 id, const QByteArrayView *cells) { tables[std::size_t(part)].add(id, cells); });
    return Joining(tables).found();
}

