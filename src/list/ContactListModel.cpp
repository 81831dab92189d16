#include "list/ContactListModel.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "list/SearchText.h"
#include "store/Failure.h"

namespace {

// Eight UTF-16 units compared at once, written with the compiler's vector extensions so that it
// builds for any target; a comparison gives each lane all ones or all zeros.
using Units = std::uint16_t __attribute__((vector_size(16)));
using Equal = std::int16_t __attribute__((vector_size(16)));
using Lanes = std::int8_t __attribute__((vector_size(8)));

Units load(const char16_t *at)
{
    Units units;
    std::memcpy(&units, at, sizeof units);
    return units;
}

Units splat(char16_t unit)
{
    return Units{unit, unit, unit, unit, unit, unit, unit, unit};
}

// The lanes that compared equal, one byte each, so that the first is found by counting zero bits.
std::uint64_t laneMask(Equal equal)
{
    const Lanes lanes = __builtin_convertvector(equal, Lanes);
    std::uint64_t mask;
    std::memcpy(&mask, &lanes, sizeof mask);
    return mask;
}

// One word sought in the contacts' search text. Places where its first two units stand (its first
// for a word of one) are sought eight at a time, and only those compared in full: the letters typed
// first are common, but pairs of them are much rarer.
class WordFinder
{
public:
    explicit WordFinder(QStringView word)
        : m_word(word), m_next(word.size() > 1 ? 1 : 0), m_first(splat(word[0].unicode())),
          m_second(splat(word[m_next].unicode()))
    {
    }

    // Where the word first lies wholly within text[from, to), or -1.
    qsizetype in(const char16_t *text, qsizetype from, qsizetype to) const
    {
        if (to - from < m_word.size())
            return -1;
        const char16_t *at = text + from;
        const char16_t *const last = text + to - m_word.size() + 1;   // the first place it cannot start
        // A word of one compares its letter twice. A block of a longer word also reads the unit
        // after its last place, which is still within the text.
        while (last - at >= 8) {
            const std::uint64_t mask = laneMask((load(at) == m_first) & (load(at + m_next) == m_second));
            if (!mask) {
                at += 8;
                continue;
            }
            const int lane = std::endian::native == std::endian::little ? std::countr_zero(mask) : std::countl_zero(mask);
            const char16_t *const place = at + lane / 8;
            if (restMatches(place))
                return place - text;
            at = place + 1;
        }
        for (; at < last; ++at) {
            if (*at == m_word[0] && restMatches(at))
                return at - text;
        }
        return -1;
    }

private:
    bool restMatches(const char16_t *place) const
    {
        for (qsizetype same = 1; same < m_word.size(); ++same) {
            if (place[same] != m_word[same])
                return false;
        }
        return true;
    }

    QStringView m_word;
    qsizetype m_next;   // where the second unit compared stands in the word
    Units m_first, m_second;
};

// Whether `word` occurs in `text`.
bool holds(QStringView text, QStringView word)
{
    return WordFinder(word).in(text.utf16(), 0, text.size()) >= 0;
}

// Appends to `found` those of `count` contacts, the contact of each place given by `contactAt` in
// ascending order, whose text holds the word. The text from the first to the last is searched as
// one, so they should stand near each other: a place found belongs to the contact whose text it
// starts in (a word holds no line break, so it ends there too), and the search goes on from the
// next one's text.
template <typename ContactAt>
void appendHolding(QStringView text, const std::vector<qsizetype> &starts, qsizetype count, ContactAt contactAt,
                   const WordFinder &word, QVector<int> &found)
{
    const auto startOf = [&starts](int contact) { return starts[std::size_t(contact)]; };
    if (count == 0)
        return;
    const qsizetype to = startOf(contactAt(count - 1) + 1);
    for (qsizetype next = 0; next < count;) {
        const qsizetype at = word.in(text.utf16(), startOf(contactAt(next)), to);
        if (at < 0)
            break;
        while (startOf(contactAt(next) + 1) <= at)
            ++next;
        if (at >= startOf(contactAt(next))) {   // else it stands between two of them
            found.append(contactAt(next));
            ++next;
        }
    }
}

} // namespace

ContactListModel::Contacts::Contacts(std::vector<qint64> ids, std::function<QString(int contact)> keyOf)
    : keys(qsizetype(ids.size())), ids(std::move(ids)), keyOf(std::move(keyOf))
{
}

void ContactListModel::Contacts::reserve(qsizetype count)
{
    keys.reserve(count);
    ids.reserve(std::size_t(count));
    starts.reserve(std::size_t(count) + 1);
    searchText.reserve(count * 24);
}

void ContactListModel::Contacts::append(QString key, qint64 id, QStringView idText, QStringView names)
{
    keys.push_back(std::move(key));
    ids.push_back(id);
    starts.push_back(searchText.size());
    // No typed word holds a line break, so none matches across the ID, the names or two contacts.
    AppendFolded(searchText, idText);
    searchText += QLatin1Char('\n');
    AppendFolded(searchText, names);
    searchText += QLatin1Char('\n');
}

void ContactListModel::Contacts::append(QString key)
{
    const qsizetype idLength = key.indexOf(QLatin1String(" - "));
    const QStringView id = QStringView(key).left(idLength);
    const QStringView names = QStringView(key).mid(idLength + 3);
    const qint64 number = id.toLongLong();
    append(std::move(key), number, id, names);
}

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(searching() ? m_shown.size() : m_contacts.ids.size());
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    const QString &key = keyOf(contactAt(index.row()));
    return key.isNull() ? QVariant() : QVariant(key);
}

QString ContactListModel::key(int row) const
{
    return row >= 0 && row < rowCount() ? keyOf(contactAt(row)) : QString();
}

qint64 ContactListModel::id(int row) const
{
    return row >= 0 && row < rowCount() ? m_contacts.ids[std::size_t(contactAt(row))] : -1;
}

int ContactListModel::rowOfId(qint64 id) const
{
    for (int row = 0, rows = rowCount(); row < rows; ++row) {
        if (m_contacts.ids[std::size_t(contactAt(row))] == id)
            return row;
    }
    return -1;
}

QString ContactListModel::readKey(int contact) const
{
    try {
        return m_contacts.keyOf(contact);
    } catch (const Failure &) {
        return {};   // shown without a key; asked again the next time the row is painted
    }
}

const QString &ContactListModel::keyOf(int contact) const
{
    QString &key = m_contacts.keys[contact];
    if (key.isNull() && m_contacts.keyOf)
        key = readKey(contact);
    return key;
}

void ContactListModel::makeSearchText()
{
    Contacts made;
    made.reserve(qsizetype(m_contacts.ids.size()));
    for (int contact = 0, count = int(m_contacts.ids.size()); contact < count; ++contact) {
        // Keys not shown yet are not kept: the search needs only their text.
        const QString &kept = m_contacts.keys[contact];
        made.append(kept.isNull() ? readKey(contact) : kept);
    }
    made.starts.push_back(made.searchText.size());   // the end of the last contact's text
    m_contacts.searchText = std::move(made.searchText);
    m_contacts.starts = std::move(made.starts);
}

void ContactListModel::setContacts(Contacts contacts)
{
    beginResetModel();
    m_contacts = std::move(contacts);
    if (!m_contacts.keyOf)
        m_contacts.starts.push_back(m_contacts.searchText.size());   // the end of the last contact's text
    m_shown.clear();
    if (searching()) {
        if (!hasSearchText())
            makeSearchText();
        m_shown = matches(m_words, nullptr);
    }
    endResetModel();
}

void ContactListModel::setSearch(const QString &text)
{
    QStringList words = SearchWords(text);
    if (words == m_words)
        return;
    // Every row that holds each new word also holds each old word that is part of one of them: the
    // rows found before are all that can match, and they hold the old words already.
    const bool narrows = searching() && std::all_of(m_words.cbegin(), m_words.cend(), [&words](const QString &old) {
        return std::any_of(words.cbegin(), words.cend(), [&old](const QString &word) { return word.contains(old); });
    });
    QStringList sought = words;
    if (narrows)
        sought.removeIf([this](const QString &word) { return m_words.contains(word); });
    if (!words.isEmpty() && !hasSearchText())
        makeSearchText();
    beginResetModel();
    m_words = std::move(words);
    m_shown = searching() ? matches(sought, narrows ? &m_shown : nullptr) : QVector<int>();
    endResetModel();
}

void ContactListModel::removeContact(int contact)
{
    // The row it is shown at, if it is shown; the contacts after it move up one place.
    int row = contact;
    if (searching()) {
        const auto shown = std::lower_bound(m_shown.begin(), m_shown.end(), contact);
        row = shown != m_shown.end() && *shown == contact ? int(shown - m_shown.begin()) : -1;
        for (auto later = shown; later != m_shown.end(); ++later)
            --*later;
    }
    if (row >= 0) {
        beginRemoveRows({}, row, row);
        if (searching())
            m_shown.removeAt(row);
    }
    if (hasSearchText()) {
        const std::size_t at = std::size_t(contact);
        const qsizetype start = m_contacts.starts[at], length = m_contacts.starts[at + 1] - start;
        m_contacts.searchText.remove(start, length);
        m_contacts.starts.erase(m_contacts.starts.begin() + contact);
        for (std::size_t later = at; later < m_contacts.starts.size(); ++later)
            m_contacts.starts[later] -= length;
    }
    m_contacts.keys.removeAt(contact);
    m_contacts.ids.erase(m_contacts.ids.begin() + contact);
    if (row >= 0)
        endRemoveRows();
}

void ContactListModel::insertContact(int contact, const QString &key, qint64 id)
{
    // Its text is made as a fill makes it, then moved to its place in the one buffer.
    Contacts one;
    one.append(key);
    one.starts.push_back(one.searchText.size());
    const auto later = std::lower_bound(m_shown.begin(), m_shown.end(), contact);
    const int row = !searching() ? contact : matchesWords(one, 0, m_words) ? int(later - m_shown.begin()) : -1;
    if (row >= 0)
        beginInsertRows({}, row, row);
    for (auto other = later; other != m_shown.end(); ++other)
        ++*other;
    if (row >= 0 && searching())
        m_shown.insert(row, contact);
    if (hasSearchText()) {
        const std::size_t at = std::size_t(contact);
        const qsizetype start = m_contacts.starts[at], length = one.searchText.size();
        m_contacts.searchText.insert(start, one.searchText);
        for (std::size_t after = at; after < m_contacts.starts.size(); ++after)
            m_contacts.starts[after] += length;
        m_contacts.starts.insert(m_contacts.starts.begin() + contact, start);
    }
    m_contacts.keys.insert(contact, key);
    m_contacts.ids.insert(m_contacts.ids.begin() + contact, id);
    if (row >= 0)
        endInsertRows();
}

bool ContactListModel::matchesWords(const Contacts &contacts, int contact, const QStringList &words)
{
    const std::size_t at = std::size_t(contact);
    const QStringView text = QStringView(contacts.searchText).mid(contacts.starts[at], contacts.starts[at + 1] - contacts.starts[at]);
    return std::all_of(words.cbegin(), words.cend(), [text](const QString &word) { return holds(text, word); });
}

QVector<int> ContactListModel::matches(const QStringList &words, const QVector<int> *candidates) const
{
    // Each word searches the contacts that held the words before it: the first searches the
    // candidates, or every contact when there are none. Contacts whose texts stand close are
    // searched as one, the text between them too, for that costs less than starting again.
    constexpr qsizetype Close = 64;
    const auto &starts = m_contacts.starts;
    QVector<int> found = candidates ? *candidates : QVector<int>();
    bool everyContact = !candidates;
    for (const QString &word : words) {
        const WordFinder finder(word);
        QVector<int> holding;
        if (everyContact) {
            appendHolding(m_contacts.searchText, starts, qsizetype(m_contacts.ids.size()),
                          [](qsizetype contact) { return int(contact); }, finder, holding);
        } else {
            for (qsizetype first = 0, end = 0; first < found.size(); first = end) {
                for (end = first + 1; end < found.size()
                     && starts[std::size_t(found.at(end))] - starts[std::size_t(found.at(end - 1) + 1)] < Close;)
                    ++end;
                appendHolding(m_contacts.searchText, starts, end - first,
                              [&found, first](qsizetype place) { return found.at(first + place); }, finder, holding);
            }
        }
        found = std::move(holding);
        everyContact = false;
    }
    return found;
}
