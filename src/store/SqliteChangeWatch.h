#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <sqlite3.h>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "store/Failure.h"
#include "store/PackedRow.h"
#include "store/Sqlite.h"

// Which rows of one rowid table of an SQLite file other programs may have changed, told from the
// file's pages: a look walks the table's b-tree straight from the file and keeps, per leaf page, a
// hash of the page's bytes (and of the overflow pages its cells lead to) and the rowids on it. A
// page whose hash changed, or that came or went, names its rows, before and after, and the look
// reads those rows from it, as the file holds them at that moment. Nothing is added to the file's
// structure, and no row is read through SQL.
//
// The first look is the baseline: rows read after it are reported again at the next look if a
// commit fell in between, never missed. It can read the rows themselves, from the same pages in the
// same state, and a scan reads the whole table with the same walk: a hundred thousand rows on two
// threads, in a fraction of what SQL takes row by row.
class SqliteChangeWatch
{
public:
    // Which columns the first look reads of every row, and where a row holds them: cell c of a row
    // from.size() wide holds columns[from[c]] (a name of the table's), or is not loaded where from[c]
    // is -1 (PackedRow). Every later look reads the `whole` columns of the rows on the pages it
    // finds changed.
    struct Reading
    {
        QStringList columns;
        QVector<int> from;
        QStringList whole;
    };
    // The rows the first look read, in rowid order, and their rowids.
    struct Rows
    {
        QVector<PackedRow> rows;
        QVector<qint64> rowids;
    };

    // Watches `table` of the database file at `path`; takes its first look at once, reading the
    // rows as `reading` says when it names columns. Failure (store/Failure.h) when the file cannot
    // be opened.
    SqliteChangeWatch(const QString &path, const QString &table, const Reading &reading = {});
    ~SqliteChangeWatch();
    SqliteChangeWatch(const SqliteChangeWatch &) = delete;
    SqliteChangeWatch &operator=(const SqliteChangeWatch &) = delete;

    // Looks at the table's pages now and gives the rowids of every row added, changed or removed
    // since the previous look: all of them, perhaps a few more (the other rows of a changed page),
    // each once, in ascending order. nullopt when the pages cannot tell (the file is in WAL mode, a
    // page is not what the format says, the table is gone, or the previous look could not tell
    // either): the caller then reads every row.
    std::optional<QVector<qint64>> changedRowids();

    // One row of a scan: the part it came in, its rowid, and its cells as SQLite gives them as text.
    using TextRow = std::function<void(int part, qint64 rowid, const QByteArrayView *cells)>;
    // Calls `row` for every row of the table with `columns` (names of the table's) as SQLite gives
    // them as text, in two parts on two threads where the file is mapped and the table large (part
    // 0 holds the lower rowids), all under one read lock; false, before any call, where the pages
    // cannot give them as SQLite would (takeFirstRows). Failure (SQLite's SQLITE_CORRUPT) when a
    // damaged page stops it halfway. Not a look: the next look still reports what changed since
    // the one before.
    bool scan(const QStringList &columns, const TextRow &row);

    // The rows the latest look read from the pages it found changed, once, by rowid: the `whole`
    // columns and the row's version after them (PackedRow::fingerprint), as the file held them when
    // the look was taken. Empty where that look could not read them all (as for takeFirstRows); a
    // row that changed may also be missing (only its overflow pages changed, or it is gone).
    QHash<qint64, PackedRow> takeLookedRows() { return std::exchange(m_lookedRows, {}); }

    // The rows the first look read, once; nullopt when it read none: the file's text is not UTF-8,
    // a column is computed, of REAL affinity or has a default (SQLite makes its value as it reads
    // it), or a page cannot tell. The caller then reads them through SQL, after the first look.
    std::optional<Rows> takeFirstRows() { return std::exchange(m_firstRows, std::nullopt); }

private:
    class File;    // the file's bytes, read through SQLite's own file layer
    class Walk;    // one walk of the table's b-tree
    struct Plan;   // where the columns read lie in a row's record
    struct Pages;  // what a walk reads under SQLite's shared lock

    // A row's value as a walk hands it over: SQLite's type, and its bytes (text or a blob as the
    // file holds them, an integer or real as 8 bytes in this machine's order).
    struct Value
    {
        int type;
        const void *bytes;
        quint32 size;
    };
    // Takes a row's values, one per column read, on the thread of the row's part; false when the
    // row cannot be taken.
    using RowSink = std::function<bool(int part, qint64 rowid, const Value *values)>;

    // One leaf page of the table as a look saw it; its rowids are rowids[first, first + count).
    struct Leaf
    {
        quint32 page;
        quint32 first;
        quint32 count;
        quint64 hash;       // of the page and the overflow pages its cells lead to
        quint64 pageHash;   // of the page alone
        bool spills;        // whether a cell leads to overflow pages
    };
    struct Look
    {
        quint32 usableSize = 0;   // of each page, as the file's header said
        QVector<Leaf> leaves;     // in rowid order
        QVector<qint64> rowids;
    };

    // A row of these values, one per column read, laid out as `from` says (PackedRow).
    static PackedRow packed(const Value *values, qsizetype count, const QVector<int> &from);
    // Per page up to `lastPage`, 1 + the index of the look's leaf on it, or 0.
    static std::vector<quint32> leafSlots(const Look &look, quint32 lastPage);
    // Opens the private read-only connection, through which SQLite locks the file while a look
    // reads it; the failure when it cannot.
    std::optional<Failure> connect();
    // The table's leaf pages now, read under SQLite's shared lock; nullopt when they cannot tell.
    // With columns, each row's values go to `sink`, and `everyRow` says whether it took them all.
    std::optional<Look> look(const QStringList &columns = {}, const RowSink *sink = nullptr, bool *everyRow = nullptr);
    // Calls `read` under SQLite's shared lock with the table's pages, unless they cannot tell (the
    // file is in WAL mode, the table is gone, the header is not SQLite's).
    void underLock(const std::function<void(const Pages &)> &read);
    // Where these columns of the table lie in its records, asked of SQLite in the read transaction;
    // nullopt when the pages cannot give their values as SQLite does.
    std::optional<Plan> planOf(const QStringList &columns, const uchar *fileHeader);

    QString m_path;
    QString m_table;
    Connection m_db{nullptr, sqlite3_close};   // none after a look in WAL mode
    Statement m_rootPage{nullptr, sqlite3_finalize};
    std::unique_ptr<File> m_file;
    std::optional<Look> m_previous;   // none when the latest look could not tell
    std::optional<Rows> m_firstRows;
    QStringList m_whole;              // the columns later looks read of a changed row
    QHash<qint64, PackedRow> m_lookedRows;
};
