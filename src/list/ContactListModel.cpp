#include "list/ContactListModel.h"

#include <algorithm>

#include "list/SearchText.h"

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_searching ? m_shown.size() : m_contacts.size());
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return m_contacts[std::size_t(contactAt(index.row()))].key;
}

QString ContactListModel::key(int row) const
{
    return row >= 0 && row < rowCount() ? m_contacts[std::size_t(contactAt(row))].key : QString();
}

qint64 ContactListModel::id(int row) const
{
    return row >= 0 && row < rowCount() ? m_contacts[std::size_t(contactAt(row))].id : -1;
}

int ContactListModel::rowOfId(qint64 id) const
{
    for (int row = 0, rows = rowCount(); row < rows; ++row) {
        if (m_contacts[std::size_t(contactAt(row))].id == id)
            return row;
    }
    return -1;
}

void ContactListModel::setContacts(std::vector<Contact> contacts)
{
    beginResetModel();
    m_contacts = std::move(contacts);
    m_shown.clear();
    if (m_searching)
        m_shown = matches(nullptr);
    endResetModel();
}

void ContactListModel::setSearch(const QString &text)
{
    QStringList words = SearchWords(text);
    if (words == m_words)
        return;
    // Every row that holds each new word also holds each old word that is part of one of them: the
    // rows found before are all that can match.
    const bool narrows = m_searching && std::all_of(m_words.cbegin(), m_words.cend(), [&words](const QString &old) {
        return std::any_of(words.cbegin(), words.cend(), [&old](const QString &word) { return word.contains(old); });
    });
    beginResetModel();
    m_words = std::move(words);
    m_searching = !m_words.isEmpty();
    m_shown = m_searching ? matches(narrows ? &m_shown : nullptr) : QVector<int>();
    endResetModel();
}

QVector<int> ContactListModel::matches(const QVector<int> *candidates) const
{
    const auto holdsEveryWord = [this](int contact) {
        const QString &text = m_contacts[std::size_t(contact)].searchText;
        return std::all_of(m_words.cbegin(), m_words.cend(), [&text](const QString &word) { return text.contains(word); });
    };
    QVector<int> found;
    if (candidates) {
        for (const int contact : *candidates) {
            if (holdsEveryWord(contact))
                found.append(contact);
        }
    } else {
        for (int contact = 0, count = int(m_contacts.size()); contact < count; ++contact) {
            if (holdsEveryWord(contact))
                found.append(contact);
        }
    }
    return found;
}
