#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <QString>
#include <QVector>

#include "store/Failure.h"
#include "store/Sqlite.h"

// Which rows of one rowid table of an SQLite file other programs may have changed, told from the
// file's pages: a look walks the table's b-tree straight from the file and keeps, per leaf page, a
// hash of the page's bytes (and of the overflow pages its cells lead to) and the rowids on it. A
// page whose hash changed, or that came or went, names its rows, before and after. Nothing is added
// to the file's structure, and no row is read through SQL.
//
// The first look is the baseline: take it before reading the rows it stands for, so that a commit
// in between is reported at the next look instead of missed.
class SqliteChangeWatch
{
public:
    // Watches `table` of the database file at `path`; takes its first look at once. Failure
    // (store/Failure.h) when the file cannot be opened. `locked`, when given, is called as soon as
    // the first look holds SQLite's shared lock (no writer can commit until it ends), or has failed
    // to take it: rows read from then on are read after the first look's state, never before it.
    SqliteChangeWatch(const QString &path, const QString &table, std::function<void()> locked = {});
    ~SqliteChangeWatch();
    SqliteChangeWatch(const SqliteChangeWatch &) = delete;
    SqliteChangeWatch &operator=(const SqliteChangeWatch &) = delete;

    // Looks at the table's pages now and gives the rowids of every row added, changed or removed
    // since the previous look: all of them, perhaps a few more (the other rows of a changed page),
    // each once, in ascending order. nullopt when the pages cannot tell (the file is in WAL mode, a
    // page is not what the format says, the table is gone, or the previous look could not tell
    // either): the caller then reads every row.
    std::optional<QVector<qint64>> changedRowids();

private:
    class File;   // the file's bytes, read through SQLite's own file layer
    class Walk;   // one walk of the table's b-tree

    // One leaf page of the table as a look saw it; its rowids are rowids[first, first + count).
    struct Leaf
    {
        quint32 page;
        quint32 first;
        quint32 count;
        quint64 hash;
    };
    struct Look
    {
        QVector<Leaf> leaves;   // ascending by page number
        QVector<qint64> rowids;
    };

    // Opens the private read-only connection, through which SQLite locks the file while a look
    // reads it; the failure when it cannot.
    std::optional<Failure> connect();
    // The table's leaf pages now, read under SQLite's shared lock; nullopt when they cannot tell.
    std::optional<Look> look();

    QString m_path;
    QString m_table;
    std::function<void()> m_locked;   // called once the first look holds the lock
    Connection m_db{nullptr, sqlite3_close};   // none after a look in WAL mode
    Statement m_rootPage{nullptr, sqlite3_finalize};
    std::unique_ptr<File> m_file;
    std::optional<Look> m_previous;   // none when the latest look could not tell
};
