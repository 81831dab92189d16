#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class Recordset;
class StoreEngine;

// A picture kept in the database for every desk: the file name it was saved under, and its bytes.
struct StoredPicture
{
    QString name;
    QByteArray bytes;
};

// What the database keeps of a picture short of its bytes: its name, the SHA-256 hash of its bytes
// and their number, enough to tell whether a file holds the picture.
struct PictureFingerprint
{
    QString name;
    QByteArray sha256;
    qint64 size = 0;
};

// The one open contact database: the SQLite file beside the program, or the contact table on a
// PostgreSQL server shared by several desks. Both are reached through Qt SQL and give the same
// record sets; nothing outside the store needs to know which one is open.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the SQLite file; never creates it. A missing, locked or damaged file is a Failure with
    // SQLite's number and message.
    void OpenDatabase(const QString &path);
    // Opens the contacts on a PostgreSQL server; `connectionString` is libpq's (key=value pairs or
    // a URI). A connection to another machine requires a verified TLS connection unless the string
    // names an sslmode itself. A failure carries the server's SQLSTATE where it is a number, else
    // ServerError or ServerUnreachable, with the server's or libpq's message. Connecting and each
    // statement are bounded in time (ServerTimedOut); a connection lost later is made again by the
    // next statement or by itself, and meanwhile each call fails with ServerUnreachable.
    void OpenServer(const QString &connectionString);
    // Runs a SELECT and holds its rows; the record set writes back to the query's one table.
    std::unique_ptr<Recordset> OpenRecordset(const QString &sql);
    // One row of a scan (scanTable): the part it came in, its key, and its cells as UTF-8 text (a
    // null as empty), valid only during the call.
    using ScannedRow = std::function<void(int part, qint64 key, const QByteArrayView *cells)>;
    // One forward pass over `columns` of every row of `table`, keyed by its integer column `key`.
    // The rows may come in up to `parts` parts read at once, each on a thread of its own, part 0 on
    // the calling thread: `row` is called for each row once, from its part's thread. A row changed
    // meanwhile comes as it was or as it is. Nothing is kept and no record set made: for a look at a
    // whole table. Failure when it cannot be read.
    void scanTable(const QString &table, const QString &key, const QStringList &columns, int parts,
                   const ScannedRow &row);
    void Close();

    // Open from a successful open until Close(); a server's while its connection is away, too.
    bool isOpen() const;
    QString connectionName() const { return m_connection; }

    // Whether the database keeps pictures for every desk: an import then stores the picture's bytes
    // (storePicture) and names the file relative to the program directory, and each desk finds the
    // picture among its own files by its bytes, or writes it there (SharedPictureFiles).
    bool sharesPictures() const;
    // Keeps the picture of the contact `id` under a file name; nothing where pictures are not
    // shared. Several contacts may keep different pictures under one name.
    void storePicture(qlonglong id, const QString &name, const QByteArray &bytes);
    // The picture kept for the contact `id`; none where there is none or pictures are not shared.
    std::optional<StoredPicture> pictureFor(qlonglong id);
    // The same without its bytes, at next to no cost.
    std::optional<PictureFingerprint> pictureFingerprint(qlonglong id);

    // `changed` is called, on this thread's event loop, soon after another connection changed the
    // contacts, and after a lost connection to the server was made again: the record set's
    // Refresh() then learns what changed.
    void onContactsChanged(std::function<void()> changed);

private:
    StoreEngine &engine();

    QString m_connection;
    std::shared_ptr<StoreEngine> m_engine;
};
