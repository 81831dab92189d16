#include "store/SqliteChangeWatch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>
#include <QScopeGuard>
#include <QVarLengthArray>
#include <QtEndian>

namespace {

constexpr quint32 FileHeaderSize = 100;   // at the start of page 1, before its b-tree header
constexpr int MaxDepth = 20;              // no deeper than SQLite's own cursors go
constexpr uchar InteriorTablePage = 0x05;
constexpr uchar LeafTablePage = 0x0d;
constexpr quint32 TextEncodingField = 56;   // in the file's header: 1 for UTF-8

// Where a b-tree page's header starts: page 1 holds the file's header first.
quint32 headerOf(quint32 page)
{
    return page == 1 ? FileHeaderSize : 0;
}

quint32 bigEndian16(const uchar *bytes)
{
    return qFromBigEndian<quint16>(bytes);
}

quint32 bigEndian32(const uchar *bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

// Odd constants with their bits well spread: the lanes' starting values, and what each lane's
// first word of 16 bytes is mixed with.
constexpr quint64 Seed0 = 0xa0761d6478bd642f;
constexpr quint64 Seed1 = 0xe7037ed1a0b428db;
constexpr quint64 Seed2 = 0x8ebc6af09c88c6e3;
constexpr quint64 Seed3 = 0x589965cc75374cc3;

// Both halves of the 128-bit product, folded into one word.
quint64 folded(quint64 a, quint64 b)
{
    __extension__ using Wide = unsigned __int128;
    const Wide product = Wide(a) * b;
    return quint64(product) ^ quint64(product >> 64);
}

// A 64-bit hash of `size` bytes, a multiple of 64 as every page size is. One wide multiply takes 16
// bytes into a lane, and four independent lanes keep the multiplier busy: a page costs about what
// reading it from memory costs.
quint64 hashOf(const uchar *bytes, quint32 size)
{
    const auto word = [bytes](quint32 at) {
        quint64 value;
        std::memcpy(&value, bytes + at, sizeof value);
        return value;
    };
    quint64 a = Seed0;
    quint64 b = Seed1;
    quint64 c = Seed2;
    quint64 d = Seed3;
    for (quint32 at = 0; at < size; at += 64) {
        a = folded(word(at) ^ Seed0, word(at + 8) ^ a);
        b = folded(word(at + 16) ^ Seed1, word(at + 24) ^ b);
        c = folded(word(at + 32) ^ Seed2, word(at + 40) ^ c);
        d = folded(word(at + 48) ^ Seed3, word(at + 56) ^ d);
    }
    return folded(a ^ Seed1, b ^ size) ^ folded(c ^ Seed3, d ^ Seed0);
}

// Whether a column of this declared type (in capitals) has SQLite's REAL affinity: its whole values
// are stored as integers, and made reals again as they are read.
bool hasRealAffinity(const QByteArray &type)
{
    const auto has = [&type](const char *part) { return type.contains(part); };
    return !has("INT") && !has("CHAR") && !has("CLOB") && !has("TEXT") && !has("BLOB")
           && (has("REAL") || has("FLOA") || has("DOUB"));
}

// `hash` with `more` mixed in, in order.
quint64 chained(quint64 hash, quint64 more)
{
    return folded(hash ^ Seed2, more ^ Seed3);
}

// The varint at bytes[at], which must end before `end`; false when it runs past it.
bool readVarint(const uchar *bytes, quint32 &at, quint32 end, quint64 &value)
{
    value = 0;
    for (int i = 0; i < 8; ++i) {
        if (at >= end)
            return false;
        const uchar byte = bytes[at++];
        value = value << 7 | (byte & 0x7f);
        if (!(byte & 0x80))
            return true;
    }
    if (at >= end)
        return false;
    value = value << 8 | bytes[at++];   // the ninth byte gives all its eight bits
    return true;
}

} // namespace

// The database file opened a second time, through the connection's own file layer rather than a
// descriptor of this class's own: closing any descriptor of a file drops every POSIX lock the
// process holds on it, other connections' included, and SQLite's layer closes its descriptors only
// when no connection of the process holds one. A look reads the pages from the layer's memory map
// of the whole file, kept from one look to the next; where the layer maps none, they are copied.
class SqliteChangeWatch::File
{
public:
    explicit File(sqlite3 *db);
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // The file's size now, -1 when it cannot be had.
    qint64 size();
    // Whether the file's header says it is in WAL mode.
    bool inWalMode();
    // `count` bytes of the file at `offset`, copied into `buffer`; false when they cannot be read
    // or lie past the file's end as size() last found it. Not for two threads at once.
    bool read(qint64 offset, quint32 count, QByteArray &buffer);

    // The file's bytes up to its end as size() last found it, for as long as the mapping lives:
    // from the layer's memory map, and what the file grew by since it was mapped copied. Any thread
    // may read them. None where the layer maps nothing (mapping is off, or the file is larger than
    // it maps).
    class Mapping
    {
    public:
        explicit Mapping(File &file);
        ~Mapping();
        Mapping(const Mapping &) = delete;
        Mapping &operator=(const Mapping &) = delete;

        bool mapped() const { return m_map; }
        // `count` bytes at `offset`; none past the file's end, or across the end of the map.
        const uchar *bytes(qint64 offset, quint32 count) const;

    private:
        File &m_file;
        const uchar *m_map = nullptr;
        qint64 m_mapEnd = 0;
        QByteArray m_grown;   // the file's bytes from m_mapEnd to its end
    };

private:
    // The file's name as the layer keeps it for as long as the file is open: a copy of the
    // connection's, which may close first.
    std::unique_ptr<const char, void (*)(sqlite3_filename)> m_name{nullptr, sqlite3_free_filename};
    std::unique_ptr<std::max_align_t[]> m_storage;   // the layer's file object, of the size it asks for
    sqlite3_file *m_file = nullptr;
    bool m_maps = false;
    qint64 m_mappedSize = -1;
    qint64 m_size = 0;
};

SqliteChangeWatch::File::File(sqlite3 *db)
{
    sqlite3_vfs *vfs = nullptr;
    const char *name = sqlite3_db_filename(db, "main");
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs || !name || !*name)
        throw Failure{SQLITE_CANTOPEN, QStringLiteral("The database file cannot be opened for reading its pages")};
    m_name.reset(sqlite3_create_filename(name, sqlite3_filename_journal(name), sqlite3_filename_wal(name), 0, nullptr));
    if (!m_name)
        throw Failure{SQLITE_NOMEM, QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM))};
    const size_t words = (size_t(vfs->szOsFile) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    m_storage.reset(new std::max_align_t[words]());
    m_file = reinterpret_cast<sqlite3_file *>(m_storage.get());
    int flags = 0;
    const int status = vfs->xOpen(vfs, m_name.get(), m_file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
    if (status != SQLITE_OK) {
        // A layer that set its methods wants its close even after a failed open.
        if (m_file->pMethods)
            m_file->pMethods->xClose(m_file);
        throw Failure{status, QString::fromUtf8(sqlite3_errstr(status))};
    }
    // Mapping is off unless asked for; the layer caps the size at what it was built to map.
    sqlite3_int64 limit = std::numeric_limits<sqlite3_int64>::max();
    m_maps = m_file->pMethods->iVersion >= 3 && m_file->pMethods->xFetch && m_file->pMethods->xUnfetch
             && m_file->pMethods->xFileControl(m_file, SQLITE_FCNTL_MMAP_SIZE, &limit) == SQLITE_OK;
}

SqliteChangeWatch::File::~File()
{
    m_file->pMethods->xClose(m_file);   // before its name goes
}

qint64 SqliteChangeWatch::File::size()
{
    sqlite3_int64 size = 0;
    if (m_file->pMethods->xFileSize(m_file, &size) != SQLITE_OK)
        size = -1;
    m_size = size;
    // Mapping again costs a fault per page at the next look, more than the look itself: a file that
    // grew a little keeps its map, and its new pages are copied until they add up to a sixteenth of
    // it. A map longer than the file does no harm, as no byte past the file's end is read.
    if (m_maps && size >= 0 && (m_mappedSize < 0 || size > m_mappedSize + m_mappedSize / 16)) {
        m_file->pMethods->xUnfetch(m_file, 0, nullptr);
        m_mappedSize = size;
    }
    return size;
}

bool SqliteChangeWatch::File::inWalMode()
{
    QByteArray header;
    return size() >= qint64(FileHeaderSize) && read(0, FileHeaderSize, header) && (header[18] == 2 || header[19] == 2);
}

bool SqliteChangeWatch::File::read(qint64 offset, quint32 count, QByteArray &buffer)
{
    if (offset < 0 || offset + count > m_size)
        return false;
    buffer.resize(count);
    return m_file->pMethods->xRead(m_file, buffer.data(), int(count), offset) == SQLITE_OK;
}

SqliteChangeWatch::File::Mapping::Mapping(File &file)
    : m_file(file)
{
    // The layer maps the file as long as it was when it was last mapped again.
    const qint64 end = std::min(file.m_size, file.m_mappedSize);
    if (!file.m_maps || end <= 0 || end > std::numeric_limits<int>::max())
        return;
    void *mapped = nullptr;
    if (file.m_file->pMethods->xFetch(file.m_file, 0, int(end), &mapped) != SQLITE_OK || !mapped)
        return;
    m_map = static_cast<const uchar *>(mapped);
    m_mapEnd = end;
    if (end < file.m_size && !file.read(end, quint32(file.m_size - end), m_grown))
        m_grown.clear();   // those pages then read as damaged, and the look cannot tell
}

SqliteChangeWatch::File::Mapping::~Mapping()
{
    if (m_map)
        m_file.m_file->pMethods->xUnfetch(m_file.m_file, 0, const_cast<uchar *>(m_map));
}

const uchar *SqliteChangeWatch::File::Mapping::bytes(qint64 offset, quint32 count) const
{
    if (offset < 0)
        return nullptr;
    if (offset + count <= m_mapEnd)
        return m_map + offset;
    if (offset >= m_mapEnd && offset - m_mapEnd + count <= m_grown.size())
        return reinterpret_cast<const uchar *>(m_grown.constData()) + (offset - m_mapEnd);
    return nullptr;
}

PackedRow SqliteChangeWatch::packed(const Value *values, qsizetype count, const QVector<int> &from)
{
    QVarLengthArray<int, 32> types;
    QVarLengthArray<const void *, 32> sources;
    QVarLengthArray<quint32, 32> sizes;
    for (qsizetype c = 0; c < count; ++c) {
        types.append(values[c].type);
        sources.append(values[c].bytes);
        sizes.append(values[c].size);
    }
    return PackedRow(int(from.size()), from.constData(), types.constData(), sources.constData(), sizes.constData());
}

std::vector<quint32> SqliteChangeWatch::leafSlots(const Look &look, quint32 lastPage)
{
    std::vector<quint32> places(std::size_t(lastPage) + 1, 0);
    for (qsizetype i = 0; i < look.leaves.size(); ++i) {
        if (look.leaves[i].page <= lastPage)
            places[look.leaves[i].page] = quint32(i + 1);
    }
    return places;
}

struct SqliteChangeWatch::Plan
{
    QVector<int> readAt;     // per value of a record up to the last one read, which read column it is, or -1
    qsizetype columns = 0;   // how many columns are read
    int rowidAlias = -1;     // the value that stands for the rowid, stored as null; -1 when none does
};

// What a walk reads under SQLite's shared lock.
struct SqliteChangeWatch::Pages
{
    quint32 root;
    quint32 pageSize;
    quint32 usableSize;
    quint32 pageCount;
    const uchar *header;   // the file's header
    const File::Mapping &mapping;
};

// One walk of the table's b-tree from its root, every page checked against the format before its
// bytes are trusted. The interior pages are read level by level; the leaves, which hold nearly all
// of the table's bytes, are then hashed in two runs on two threads where the whole file is mapped.
class SqliteChangeWatch::Walk
{
public:
    // With a plan, the walk hands each row's columns as it says to `sink`. A leaf whose bytes are
    // those the previous look saw, with no overflow pages, is taken from that look unread.
    Walk(File &file, const Pages &pages, const Plan *plan, const RowSink *sink, const Look *previous)
        : m_file(file), m_mapping(pages.mapping), m_pageSize(pages.pageSize), m_usableSize(pages.usableSize),
          m_pageCount(pages.pageCount), m_plan(plan), m_sink(sink),
          m_previous(previous && previous->usableSize == pages.usableSize ? previous : nullptr),
          m_seen((pages.pageCount >> 6) + 1, 0)
    {
        if (m_previous)
            m_previousSlots = leafSlots(*m_previous, pages.pageCount);
    }

    // The leaf pages under `root`; nullopt when a page is not what the format says.
    std::optional<Look> leaves(quint32 root, qsizetype expectedLeaves, qsizetype expectedRows);
    // Whether the sink took every row.
    bool tookEveryRow() const { return m_tookEveryRow; }

private:
    // What one thread makes of a run of leaves: their rows and hashes, and the pages it entered,
    // those entered before the runs included.
    struct Run
    {
        Look look;
        std::vector<quint64> seen;   // one bit per page
        QByteArray leafBuffer;       // where pages are copied
        QByteArray overflowBuffer;
        QByteArray payload;          // a payload that spills onto overflow pages, gathered
        int part = 0;                // which run it is, from the lowest rowids
        bool rowsRead = true;        // false once a row could not be read as SQLite reads it
    };

    // The table's leaves, left to right, entered; nullopt on damage. Every leaf of a b-tree lies at
    // the same depth, so a level is either all interior pages or all leaves.
    std::optional<std::vector<quint32>> leafPages(quint32 root);
    bool readInterior(const uchar *bytes, quint32 header, std::vector<quint32> &children);
    bool readLeaves(const quint32 *first, const quint32 *last, Run &run) const;
    bool readLeaf(quint32 page, Run &run) const;
    // Mixes the bytes of the overflow chain from `page` that holds `left` bytes into `hash`; with
    // `payload`, appends them to it.
    bool hashOverflow(quint32 page, quint64 left, quint64 &hash, Run &run, QByteArray *payload) const;
    // Hands the row whose record is `payload` to the sink, as the plan says; false when the record
    // does not give its values as SQLite would give them, or the sink does not take it.
    bool readRow(const uchar *payload, quint64 size, qint64 rowid, const Run &run) const;
    // False when `page` is no page of the file or was met before: a page reached twice is a cycle
    // or two owners, either way damage.
    bool enter(std::vector<quint64> &seen, quint32 page) const;
    // The page's bytes, from the mapping, or where the file is not mapped copied into `buffer`;
    // none when they cannot be read.
    const uchar *bytesOf(quint32 page, QByteArray &buffer) const;

    File &m_file;
    const File::Mapping &m_mapping;
    const quint32 m_pageSize;
    const quint32 m_usableSize;
    const quint32 m_pageCount;
    const Plan *const m_plan;
    const RowSink *const m_sink;
    const Look *const m_previous;
    bool m_tookEveryRow = false;
    std::vector<quint32> m_previousSlots;   // leafSlots of the previous look
    std::vector<quint64> m_seen;            // the interior pages and the leaves
};

bool SqliteChangeWatch::Walk::enter(std::vector<quint64> &seen, quint32 page) const
{
    if (page == 0 || page > m_pageCount)
        return false;
    quint64 &word = seen[page >> 6];
    const quint64 bit = quint64(1) << (page & 63);
    if (word & bit)
        return false;
    word |= bit;
    return true;
}

const uchar *SqliteChangeWatch::Walk::bytesOf(quint32 page, QByteArray &buffer) const
{
    // Entered pages lie inside the file: page <= m_pageCount.
    const qint64 offset = qint64(page - 1) * m_pageSize;
    if (m_mapping.mapped())
        return m_mapping.bytes(offset, m_pageSize);
    return m_file.read(offset, m_pageSize, buffer) ? reinterpret_cast<const uchar *>(buffer.constData()) : nullptr;
}

std::optional<SqliteChangeWatch::Look> SqliteChangeWatch::Walk::leaves(quint32 root, qsizetype expectedLeaves,
                                                                        qsizetype expectedRows)
{
    const std::optional<std::vector<quint32>> pages = leafPages(root);
    if (!pages)
        return std::nullopt;
    // Below this many leaves a thread costs more than it saves; copied pages come through the
    // file layer, which serves one thread at a time.
    constexpr std::size_t LeavesWorthAThread = 32;
    const std::size_t count = m_mapping.mapped() && pages->size() >= 2 * LeavesWorthAThread ? 2 : 1;
    std::vector<Run> runs(count);
    // The first run's look becomes the whole look: it has room for the other's too.
    for (Run &run : runs) {
        run.part = int(&run - runs.data());
        run.seen = m_seen;
        const qsizetype share = run.part == 0 ? 1 : qsizetype(count);
        run.look.leaves.reserve(expectedLeaves / share + 1);
        run.look.rowids.reserve(expectedRows / share + 1);
    }
    const quint32 *const first = pages->data();
    const quint32 *const middle = first + pages->size() / count;
    const quint32 *const last = first + pages->size();
    bool ok = true;
    if (count == 1) {
        ok = readLeaves(first, last, runs[0]);
    } else {
        auto upper = std::async(std::launch::async, [&] { return readLeaves(middle, last, runs[1]); });
        ok = readLeaves(first, middle, runs[0]);
        ok = upper.get() && ok;
    }
    if (!ok)
        return std::nullopt;

    // Each run entered its overflow pages in a bitmap of its own: one page in two runs' chains has
    // two owners.
    std::vector<quint64> taken(m_seen.size(), 0);
    for (const Run &run : runs) {
        for (std::size_t i = 0; i < taken.size(); ++i) {
            const quint64 overflow = run.seen[i] & ~m_seen[i];
            if (overflow & taken[i])
                return std::nullopt;
            taken[i] |= overflow;
        }
    }
    m_tookEveryRow = m_plan && std::all_of(runs.cbegin(), runs.cend(), [](const Run &run) { return run.rowsRead; });
    Look look = std::move(runs[0].look);
    for (std::size_t r = 1; r < count; ++r) {
        const auto offset = quint32(look.rowids.size());
        for (Leaf leaf : runs[r].look.leaves) {
            leaf.first += offset;
            look.leaves.append(leaf);
        }
        look.rowids.append(runs[r].look.rowids);
    }
    look.usableSize = m_usableSize;
    return look;
}

std::optional<std::vector<quint32>> SqliteChangeWatch::Walk::leafPages(quint32 root)
{
    if (!enter(m_seen, root))
        return std::nullopt;
    std::vector<quint32> level{root};
    QByteArray buffer;
    for (int depth = 0; depth < MaxDepth; ++depth) {
        // The level's first page tells what the level holds; each leaf's type is checked as it is read.
        const uchar *bytes = bytesOf(level.front(), buffer);
        if (!bytes)
            return std::nullopt;
        if (bytes[headerOf(level.front())] == LeafTablePage)
            return level;
        std::vector<quint32> below;
        for (const quint32 page : level) {
            bytes = bytesOf(page, buffer);
            if (!bytes || !readInterior(bytes, headerOf(page), below))
                return std::nullopt;
        }
        level = std::move(below);
    }
    return std::nullopt;   // deeper than SQLite's own cursors go
}

bool SqliteChangeWatch::Walk::readInterior(const uchar *bytes, quint32 header, std::vector<quint32> &children)
{
    if (bytes[header] != InteriorTablePage)
        return false;
    const quint32 cells = bigEndian16(bytes + header + 3);
    const quint32 pointers = header + 12;
    if (pointers + 2 * cells > m_usableSize)
        return false;
    // Left to right: in rowid order, which in a table filled by appends is also the order of the
    // file, read ahead by the hardware.
    for (quint32 cell = 0; cell < cells; ++cell) {
        const quint32 at = bigEndian16(bytes + pointers + 2 * cell);
        if (at + 4 > m_usableSize)
            return false;
        const quint32 child = bigEndian32(bytes + at);
        if (!enter(m_seen, child))
            return false;
        children.push_back(child);
    }
    const quint32 rightMost = bigEndian32(bytes + header + 8);
    if (!enter(m_seen, rightMost))
        return false;
    children.push_back(rightMost);
    return true;
}

bool SqliteChangeWatch::Walk::readLeaves(const quint32 *first, const quint32 *last, Run &run) const
{
    for (const quint32 *page = first; page != last; ++page) {
        if (!readLeaf(*page, run))
            return false;
    }
    return true;
}

bool SqliteChangeWatch::Walk::readLeaf(quint32 page, Run &run) const
{
    const uchar *bytes = bytesOf(page, run.leafBuffer);
    if (!bytes)
        return false;
    const quint32 header = headerOf(page);
    if (bytes[header] != LeafTablePage)
        return false;
    const quint32 cells = bigEndian16(bytes + header + 3);
    const quint32 pointers = header + 8;
    if (pointers + 2 * cells > m_usableSize)
        return false;
    // Hashing reads the page in order, which brings it into the cache for its cells as well.
    const quint64 pageHash = hashOf(bytes, m_pageSize);
    const auto first = quint32(run.look.rowids.size());
    if (const quint32 slot = page < m_previousSlots.size() ? m_previousSlots[page] : 0) {
        const Leaf &before = m_previous->leaves[slot - 1];
        if (before.pageHash == pageHash && !before.spills && before.count == cells) {
            const qint64 *const rowids = m_previous->rowids.constData() + before.first;
            run.look.rowids.resize(first + cells);
            std::copy_n(rowids, cells, run.look.rowids.begin() + first);
            run.look.leaves.append(Leaf{page, first, cells, before.hash, pageHash, false});
            return true;
        }
    }
    // The most and the least of a payload kept on the leaf itself, as the format fixes them.
    const quint32 maxLocal = m_usableSize - 35;
    const quint32 minLocal = (m_usableSize - 12) * 32 / 255 - 23;
    quint64 hash = pageHash;
    bool spills = false;
    for (quint32 cell = 0; cell < cells; ++cell) {
        quint32 at = bigEndian16(bytes + pointers + 2 * cell);
        quint64 payload = 0;
        quint64 rowid = 0;
        if (!readVarint(bytes, at, m_usableSize, payload) || !readVarint(bytes, at, m_usableSize, rowid))
            return false;
        quint64 local = payload;
        if (payload > maxLocal) {
            const quint64 spread = minLocal + (payload - minLocal) % (m_usableSize - 4);
            local = spread <= maxLocal ? spread : minLocal;
        }
        // local is at most maxLocal here, so the sums cannot wrap.
        const bool reading = m_plan && run.rowsRead;
        const uchar *record = bytes + at;
        if (local < payload) {
            spills = true;
            if (at + local + 4 > m_usableSize)
                return false;
            if (reading) {
                run.payload.resize(0);
                run.payload.append(reinterpret_cast<const char *>(record), qsizetype(local));
            }
            if (!hashOverflow(bigEndian32(bytes + at + local), payload - local, hash, run,
                                 reading ? &run.payload : nullptr))
                return false;
            record = reinterpret_cast<const uchar *>(run.payload.constData());
        } else if (at + local > m_usableSize) {
            return false;
        }
        run.look.rowids.append(qint64(rowid));
        if (reading)
            run.rowsRead = readRow(record, payload, qint64(rowid), run);
    }
    run.look.leaves.append(Leaf{page, first, cells, hash, pageHash, spills});
    return true;
}

bool SqliteChangeWatch::Walk::hashOverflow(quint32 page, quint64 left, quint64 &hash, Run &run,
                                           QByteArray *payload) const
{
    // An update of the same length rewrites only the overflow pages whose bytes differ, and leaves
    // the leaf as it was: the chain's bytes count as the leaf's.
    const quint32 perPage = m_usableSize - 4;
    while (left > 0) {
        if (!enter(run.seen, page))
            return false;
        const uchar *bytes = bytesOf(page, run.overflowBuffer);
        if (!bytes)
            return false;
        hash = chained(hash, hashOf(bytes, m_pageSize));
        const quint64 held = std::min<quint64>(left, perPage);
        if (payload)
            payload->append(reinterpret_cast<const char *>(bytes) + 4, qsizetype(held));
        left -= held;
        page = bigEndian32(bytes);
    }
    return true;
}

bool SqliteChangeWatch::Walk::readRow(const uchar *payload, quint64 size, qint64 rowid, const Run &run) const
{
    // A record is a header of varints, its size first and then each value's serial type, followed
    // by the values in the same order.
    quint32 at = 0;
    quint64 headerSize = 0;
    if (!readVarint(payload, at, quint32(std::min<quint64>(size, 9)), headerSize) || headerSize > size
        || headerSize > std::numeric_limits<quint32>::max())
        return false;
    const auto headerEnd = quint32(headerSize);
    QVarLengthArray<Value, 8> values(m_plan->columns);
    QVarLengthArray<qint64, 8> numbers(m_plan->columns);   // integers, and reals by their bits, in this machine's order
    quint64 offset = headerEnd;
    for (qsizetype value = 0; value < m_plan->readAt.size(); ++value) {
        quint64 serial = 0;
        // A record shorter than the table holds none of its last columns: theirs are their defaults,
        // which the plan allows only where they are null.
        if (at >= headerEnd) {
            for (qsizetype rest = value; rest < m_plan->readAt.size(); ++rest) {
                if (const int r = m_plan->readAt[rest]; r >= 0)
                    values[r] = Value{SQLITE_NULL, nullptr, 0};
            }
            break;
        }
        if (!readVarint(payload, at, headerEnd, serial) || serial == 10 || serial == 11)
            return false;
        static constexpr quint8 NumberSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        const quint64 length = serial >= 12 ? (serial - 12) / 2 : NumberSizes[serial];
        if (length > size - offset)
            return false;
        const int r = m_plan->readAt[value];
        if (r >= 0) {
            const uchar *bytes = payload + offset;
            Value &read = values[r];
            read = Value{SQLITE_INTEGER, &numbers[r], 8};
            if (serial == 0) {
                numbers[r] = rowid;
                if (int(value) != m_plan->rowidAlias)
                    read = Value{SQLITE_NULL, nullptr, 0};
            } else if (serial <= 7) {
                // Big-endian, an integer's sign in its first byte.
                quint64 bits = bytes[0] & 0x80 && serial < 7 ? ~quint64(0) : 0;
                for (quint64 i = 0; i < length; ++i)
                    bits = bits << 8 | bytes[i];
                std::memcpy(&numbers[r], &bits, 8);
                double real;
                std::memcpy(&real, &bits, 8);
                if (serial == 7)
                    read.type = std::isnan(real) ? SQLITE_NULL : SQLITE_FLOAT;   // SQLite reads a stored NaN as null
                if (read.type == SQLITE_NULL)
                    read = Value{SQLITE_NULL, nullptr, 0};
            } else if (serial <= 9) {
                numbers[r] = qint64(serial - 8);
            } else {
                if (length > quint64(std::numeric_limits<qint32>::max()))
                    return false;   // more than SQLite itself holds in a value
                read = Value{serial % 2 ? SQLITE_TEXT : SQLITE_BLOB, bytes, quint32(length)};
            }
        }
        offset += length;
    }
    return (*m_sink)(run.part, rowid, values.constData());
}

SqliteChangeWatch::SqliteChangeWatch(const QString &path, const QString &table, const Reading &reading)
    : m_path(path), m_table(table), m_whole(reading.whole)
{
    if (const std::optional<Failure> failure = connect())
        throw *failure;
    m_file = std::make_unique<File>(m_db.get());
    std::vector<QVector<PackedRow>> parts(2);
    const RowSink keep = [&parts, &reading](int part, qint64, const Value *values) {
        parts[std::size_t(part)].append(packed(values, reading.columns.size(), reading.from));
        return true;
    };
    bool everyRow = false;
    m_previous = look(reading.columns, &keep, &everyRow);
    if (m_previous && everyRow) {
        Rows rows{std::move(parts[0]), m_previous->rowids};
        rows.rows.append(std::move(parts[1]));
        m_firstRows = std::move(rows);
    }
}

SqliteChangeWatch::~SqliteChangeWatch() = default;

std::optional<QVector<qint64>> SqliteChangeWatch::changedRowids()
{
    // Only the leaves this look does not take from the one before are read, and those hold every
    // row that changed.
    // Room made here, on this thread: a large allocation on the other thread would first tidy up
    // all that its memory pool holds freed, a hundred thousand rows after the list was read again.
    std::vector<std::vector<std::pair<qint64, PackedRow>>> parts(2);
    for (auto &part : parts)
        part.reserve(256);
    const auto count = int(m_whole.size());
    QVector<int> every(count);
    std::iota(every.begin(), every.end(), 0);
    const RowSink keep = [&parts, &every, count](int part, qint64 rowid, const Value *values) {
        const PackedRow row = packed(values, count, every);
        parts[std::size_t(part)].emplace_back(rowid, row.appended(QVariant(row.fingerprint(count))));
        return true;
    };
    bool everyRow = false;
    std::optional<Look> before = std::exchange(m_previous, look(m_whole, &keep, &everyRow));
    m_lookedRows.clear();
    if (everyRow) {
        for (const auto &part : parts) {
            for (const auto &[rowid, row] : part)
                m_lookedRows.insert(rowid, row);
        }
    }
    if (!before || !m_previous)
        return std::nullopt;
    const Look &after = *m_previous;

    QVector<qint64> changed;
    const auto take = [&changed](const Look &look, const Leaf &leaf) {
        for (quint32 i = 0; i < leaf.count; ++i)
            changed.append(look.rowids[leaf.first + i]);
    };
    // A page on one side only came or went; a page on both sides changed when its hash did. A
    // slot is cleared once its page is met again.
    quint32 lastPage = 0;
    for (const Leaf &leaf : after.leaves)
        lastPage = std::max(lastPage, leaf.page);
    std::vector<quint32> places = leafSlots(*before, lastPage);
    for (const Leaf &now : after.leaves) {
        quint32 &slot = places[now.page];
        if (slot == 0) {
            take(after, now);
            continue;
        }
        const Leaf &old = before->leaves[slot - 1];
        slot = 0;
        if (old.hash != now.hash) {
            take(*before, old);
            take(after, now);
        }
    }
    for (const Leaf &old : before->leaves) {
        if (old.page >= places.size() || places[old.page] != 0)
            take(*before, old);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

std::optional<Failure> SqliteChangeWatch::connect()
{
    try {
        m_db = openReadOnly(m_path);
    } catch (const Failure &failure) {
        return failure;
    }
    return std::nullopt;
}

std::optional<SqliteChangeWatch::Plan> SqliteChangeWatch::planOf(const QStringList &read, const uchar *fileHeader)
{
    // SQLite hands out a file's text as it holds it only when that is UTF-8.
    if (bigEndian32(fileHeader + TextEncodingField) != 1)
        return std::nullopt;
    sqlite3 *db = m_db.get();
    const QString table = quotedIdentifier(m_table);
    const Statement columns = prepare(db, QStringLiteral("PRAGMA table_xinfo(%1)").arg(table));
    if (!columns)
        return std::nullopt;
    Plan plan;
    plan.columns = read.size();
    int keyParts = 0;
    int integerKey = -1;
    int last = -1;
    int step;
    for (int value = 0; (step = sqlite3_step(columns.get())) == SQLITE_ROW; ++value) {
        // A computed column is not stored, or not in its place among the values.
        if (sqlite3_column_int(columns.get(), 6) != 0)
            return std::nullopt;
        const auto name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(columns.get(), 1)));
        const QByteArray type = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(columns.get(), 2))).toUpper();
        if (sqlite3_column_int(columns.get(), 5) > 0 && ++keyParts == 1 && type == "INTEGER")
            integerKey = value;
        const int r = columnNamed(read, name);
        if (r >= 0) {
            // A column added to the table later has its default in the rows from before, and
            // SQLite makes it from the schema.
            if (hasRealAffinity(type) || sqlite3_column_type(columns.get(), 4) != SQLITE_NULL)
                return std::nullopt;
            last = value;
        }
        plan.readAt.append(r);
    }
    if (step != SQLITE_DONE)
        return std::nullopt;
    plan.readAt.resize(last + 1);
    if (qsizetype(std::count_if(plan.readAt.cbegin(), plan.readAt.cend(), [](int r) { return r >= 0; })) != plan.columns)
        return std::nullopt;
    // A lone INTEGER PRIMARY KEY is the rowid under another name, unless SQLite keeps an index for it
    // (it was declared descending): then the record holds its value.
    if (keyParts == 1 && integerKey >= 0) {
        const Statement indexes = prepare(db, QStringLiteral("PRAGMA index_list(%1)").arg(table));
        if (!indexes)
            return std::nullopt;
        bool indexed = false;
        while ((step = sqlite3_step(indexes.get())) == SQLITE_ROW)
            indexed = indexed || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(indexes.get(), 3)), "pk") == 0;
        if (step != SQLITE_DONE)
            return std::nullopt;
        if (!indexed)
            plan.rowidAlias = integerKey;
    }
    return plan;
}

std::optional<SqliteChangeWatch::Look> SqliteChangeWatch::look(const QStringList &columns, const RowSink *sink,
                                                                bool *everyRow)
{
    std::optional<Look> look;
    underLock([&](const Pages &pages) {
        const std::optional<Plan> plan = columns.isEmpty() ? std::nullopt : planOf(columns, pages.header);
        Walk walk(*m_file, pages, plan ? &*plan : nullptr, sink, m_previous ? &*m_previous : nullptr);
        look = walk.leaves(pages.root, m_previous ? m_previous->leaves.size() : 0,
                           m_previous ? m_previous->rowids.size() : 0);
        if (everyRow)
            *everyRow = walk.tookEveryRow();
    });
    return look;
}

bool SqliteChangeWatch::scan(const QStringList &columns, const TextRow &row)
{
    bool scanned = false;
    underLock([&](const Pages &pages) {
        const std::optional<Plan> plan = planOf(columns, pages.header);
        if (!plan)
            return;
        // Each value as SQLite gives it as text: a number in its decimal form, a blob's bytes as they are.
        const RowSink give = [&row, count = columns.size()](int part, qint64 rowid, const Value *values) {
            QVarLengthArray<QByteArrayView, 8> cells(count);
            QVarLengthArray<std::array<char, 32>, 8> numbers(count);
            for (qsizetype c = 0; c < count; ++c) {
                const Value &value = values[c];
                char *const text = numbers[c].data();
                if (value.type == SQLITE_INTEGER) {
                    qint64 number;
                    std::memcpy(&number, value.bytes, 8);
                    cells[c] = QByteArrayView(text, std::to_chars(text, text + 32, number).ptr - text);
                } else if (value.type == SQLITE_FLOAT) {
                    double number;
                    std::memcpy(&number, value.bytes, 8);
                    sqlite3_snprintf(32, text, "%!.15g", number);
                    cells[c] = QByteArrayView(text, qstrlen(text));
                } else {
                    cells[c] = QByteArrayView(static_cast<const char *>(value.bytes), value.size);
                }
            }
            row(part, rowid, cells.constData());
            return true;
        };
        Walk walk(*m_file, pages, &*plan, &give, nullptr);
        // Under the plan every row of sound pages is read: what stops the walk halfway is damage.
        if (!walk.leaves(pages.root, 0, 0) || !walk.tookEveryRow())
            throw Failure{SQLITE_CORRUPT, QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT))};
        scanned = true;
    });
    return scanned;
}

void SqliteChangeWatch::underLock(const std::function<void(const Pages &)> &read)
{
    if (!m_db && connect())
        return;
    sqlite3 *db = m_db.get();
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    // The read transaction, and with it SQLite's shared lock, ends with the read however it ends.
    const auto end = qScopeGuard([this, db] {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // A connection that has read a file in WAL mode keeps a lock on it for as long as it is
        // open, and no program could take the file out of WAL mode.
        if (m_file->inWalMode()) {
            m_rootPage.reset();
            m_db.reset();
        }
    });

    // Reading the schema takes the shared lock, which keeps every writer out until the commit.
    if (!m_rootPage) {
        m_rootPage = prepare(db, QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?"));
        if (!m_rootPage)
            return;
        const QByteArray name = m_table.toUtf8();
        sqlite3_bind_text(m_rootPage.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    }
    const qint64 root = sqlite3_step(m_rootPage.get()) == SQLITE_ROW ? sqlite3_column_int64(m_rootPage.get(), 0) : 0;
    sqlite3_reset(m_rootPage.get());
    if (root < 1 || root > std::numeric_limits<quint32>::max())
        return;

    const qint64 size = m_file->size();
    QByteArray header;
    if (size < qint64(FileHeaderSize) || !m_file->read(0, FileHeaderSize, header)
        || std::memcmp(header.constData(), "SQLite format 3", 16) != 0)
        return;
    const auto *fields = reinterpret_cast<const uchar *>(header.constData());
    // Read and write versions 1 are the rollback journal; in WAL mode (2) the newest pages may sit
    // in the WAL file, and the database file is not the whole truth.
    if (fields[18] != 1 || fields[19] != 1)
        return;
    const quint32 sizeField = bigEndian16(fields + 16);
    const quint32 pageSize = sizeField == 1 ? 65536 : sizeField;
    const quint32 usableSize = pageSize - fields[20];
    const qint64 pageCount = size / pageSize;
    if (pageSize < 512 || !std::has_single_bit(pageSize) || usableSize < 480
        || pageCount > std::numeric_limits<quint32>::max())
        return;
    const File::Mapping mapping(*m_file);
    read(Pages{quint32(root), pageSize, usableSize, quint32(pageCount), fields, mapping});
}
