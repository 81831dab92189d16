#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QVector>
#include <functional>
#include <vector>

// The contact list's rows: every contact in the shared record set's order, and the rows that the
// search shows. A contact's key is read when a row first shows it; the folded search text of every
// contact is made, all in one buffer, when a search first needs it, so that a fill costs only the
// contacts' ids. A search that only adds to the text it follows narrows the rows it found before
// instead of reading every row again.
class ContactListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Every contact of one fill.
    class Contacts
    {
    public:
        // Contacts whose keys `keyOf` gives by their place, when they are first needed; `keyOf`
        // must give them until the next fill, its places following removeContact and insertContact.
        // It may throw Failure: that contact is then shown without a key.
        Contacts(std::vector<qint64> ids, std::function<QString(int contact)> keyOf);
        Contacts() = default;

        void reserve(qsizetype count);
        // One contact: its key, its ProfileID, and the ID's text and the names the search looks in.
        void append(QString key, qint64 id, QStringView idText, QStringView names);
        // The same from the contact key alone: the ID's digits, " - " and the names.
        void append(QString key);

    private:
        friend class ContactListModel;
        QList<QString> keys;           // null where not read yet; moved as bytes when one comes or goes
        std::vector<qint64> ids;
        std::function<QString(int)> keyOf;
        QString searchText;            // each contact's folded text, ended by a line break
        std::vector<qsizetype> starts; // where each contact's text starts in searchText; empty until made
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Replaces every contact and applies the current search to them.
    void setContacts(Contacts contacts);
    // Shows the contacts whose search text holds every word of `text`; no words shows them all.
    void setSearch(const QString &text);
    // One contact fewer or more at this place among all contacts (not only those shown), as the
    // record set's rows change; the search stays and the rows shown follow.
    void removeContact(int contact);
    void insertContact(int contact, const QString &key, qint64 id);

    QString key(int row) const;
    qint64 id(int row) const;
    int rowOfId(qint64 id) const;   // -1 when that contact is not shown

private:
    // Without search words every contact is shown and m_shown is unused.
    bool searching() const { return !m_words.isEmpty(); }
    int contactAt(int row) const { return searching() ? m_shown[row] : row; }
    // The contacts that hold every one of `words`: among `candidates`, or among all when null.
    QVector<int> matches(const QStringList &words, const QVector<int> *candidates) const;
    // Whether that contact's search text holds every word.
    static bool matchesWords(const Contacts &contacts, int contact, const QStringList &words);
    const QString &keyOf(int contact) const;   // read now if not read yet; null when it cannot be read
    QString readKey(int contact) const;        // null when it cannot be read
    bool hasSearchText() const { return !m_contacts.starts.empty(); }
    void makeSearchText();

    mutable Contacts m_contacts;   // keys are read as rows show them
    QStringList m_words;       // the current search, folded
    QVector<int> m_shown;      // the contacts the search found, in list order
};
