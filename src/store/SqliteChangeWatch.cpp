#include "store/SqliteChangeWatch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>
#include <QScopeGuard>
#include <QtEndian>

namespace {

constexpr quint32 FileHeaderSize = 100;   // at the start of page 1, before its b-tree header
constexpr int MaxDepth = 20;              // no deeper than SQLite's own cursors go
constexpr uchar InteriorTablePage = 0x05;
constexpr uchar LeafTablePage = 0x0d;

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
// when no connection of the process holds one. Pages are read from the layer's memory map of the
// file, kept from one look to the next; a page the map does not reach is copied.
class SqliteChangeWatch::File
{
public:
    explicit File(sqlite3 *db);
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // The file's size now, -1 when it cannot be had. A map the file outgrew is let go.
    qint64 size();
    // Whether the file's header says it is in WAL mode.
    bool inWalMode();

    // `count` bytes of the file at `offset`, in the map or copied into `buffer`; no bytes when they
    // cannot be read or lie past the file's end as size() last found it (in the map, they would
    // fault). Valid while the page lives.
    class Page
    {
    public:
        Page(File &file, qint64 offset, quint32 count, QByteArray &buffer);
        ~Page();
        Page(const Page &) = delete;
        Page &operator=(const Page &) = delete;

        const uchar *bytes() const { return m_bytes; }

    private:
        File &m_file;
        qint64 m_offset;
        const uchar *m_bytes = nullptr;
        bool m_mapped = false;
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
    // Mapping again costs a fault per page at the next read, about half a look: a file that grew a
    // little keeps its map, and its new pages are copied until they add up to a sixteenth of it. A
    // map longer than the file does no harm, as no page past the file's end is read.
    if (m_maps && size >= 0 && (m_mappedSize < 0 || size > m_mappedSize + m_mappedSize / 16)) {
        m_file->pMethods->xUnfetch(m_file, 0, nullptr);
        m_mappedSize = size;
    }
    return size;
}

bool SqliteChangeWatch::File::inWalMode()
{
    size();
    QByteArray buffer;
    const Page header(*this, 0, FileHeaderSize, buffer);
    return header.bytes() && (header.bytes()[18] == 2 || header.bytes()[19] == 2);
}

SqliteChangeWatch::File::Page::Page(File &file, qint64 offset, quint32 count, QByteArray &buffer)
    : m_file(file), m_offset(offset)
{
    if (offset < 0 || offset + count > file.m_size)
        return;
    sqlite3_file *handle = file.m_file;
    if (file.m_maps) {
        void *mapped = nullptr;
        if (handle->pMethods->xFetch(handle, offset, int(count), &mapped) == SQLITE_OK && mapped) {
            m_bytes = static_cast<const uchar *>(mapped);
            m_mapped = true;
            return;
        }
    }
    buffer.resize(count);
    if (handle->pMethods->xRead(handle, buffer.data(), int(count), offset) == SQLITE_OK)
        m_bytes = reinterpret_cast<const uchar *>(buffer.constData());
}

SqliteChangeWatch::File::Page::~Page()
{
    if (m_mapped)
        m_file.m_file->pMethods->xUnfetch(m_file.m_file, m_offset, const_cast<uchar *>(m_bytes));
}

// One walk of the table's b-tree from its root, every page checked against the format before its
// bytes are trusted.
class SqliteChangeWatch::Walk
{
public:
    Walk(File &file, quint32 pageSize, quint32 usableSize, quint32 pageCount)
        : m_file(file), m_pageSize(pageSize), m_usableSize(usableSize), m_pageCount(pageCount),
          m_seen((pageCount >> 6) + 1, 0)
    {
    }

    // The leaf pages under `root`, or nullopt when a page is not what the format says.
    std::optional<Look> leaves(quint32 root, qsizetype expectedLeaves, qsizetype expectedRows);

private:
    // False when `page` is no page of the file or was met before: a page reached twice is a cycle
    // or two owners, either way damage.
    bool enter(quint32 page);
    qint64 offsetOf(quint32 page) const { return qint64(page - 1) * m_pageSize; }
    bool readInterior(const uchar *bytes, quint32 header, int depth, std::vector<std::pair<quint32, int>> &pending);
    bool readLeaf(quint32 page, const uchar *bytes, quint32 header, Look &look);
    // Mixes the bytes of the overflow chain from `page` that holds `left` bytes into `hash`.
    bool hashOverflow(quint32 page, quint64 left, quint64 &hash);

    File &m_file;
    const quint32 m_pageSize;
    const quint32 m_usableSize;
    const quint32 m_pageCount;
    std::vector<quint64> m_seen;   // one bit per page
    QByteArray m_treeBuffer;
    QByteArray m_overflowBuffer;
};

bool SqliteChangeWatch::Walk::enter(quint32 page)
{
    if (page == 0 || page > m_pageCount)
        return false;
    quint64 &word = m_seen[page >> 6];
    const quint64 bit = quint64(1) << (page & 63);
    if (word & bit)
        return false;
    word |= bit;
    return true;
}

std::optional<SqliteChangeWatch::Look> SqliteChangeWatch::Walk::leaves(quint32 root, qsizetype expectedLeaves,
                                                                        qsizetype expectedRows)
{
    Look look;
    look.leaves.reserve(expectedLeaves);
    look.rowids.reserve(expectedRows);
    // Pages are entered as they are found, so each waits here at most once, however a hostile file
    // points.
    std::vector<std::pair<quint32, int>> pending;   // page, depth
    if (!enter(root))
        return std::nullopt;
    pending.emplace_back(root, 0);
    while (!pending.empty()) {
        const auto [page, depth] = pending.back();
        pending.pop_back();
        const File::Page read(m_file, offsetOf(page), m_pageSize, m_treeBuffer);
        if (!read.bytes())
            return std::nullopt;
        const quint32 header = page == 1 ? FileHeaderSize : 0;
        const uchar type = read.bytes()[header];
        const bool ok = type == LeafTablePage ? readLeaf(page, read.bytes(), header, look)
                        : type == InteriorTablePage ? readInterior(read.bytes(), header, depth, pending)
                                                    : false;
        if (!ok)
            return std::nullopt;
    }
    std::sort(look.leaves.begin(), look.leaves.end(), [](const Leaf &a, const Leaf &b) { return a.page < b.page; });
    return look;
}

bool SqliteChangeWatch::Walk::readInterior(const uchar *bytes, quint32 header, int depth,
                                           std::vector<std::pair<quint32, int>> &pending)
{
    if (depth + 1 >= MaxDepth)
        return false;
    const quint32 cells = bigEndian16(bytes + header + 3);
    const quint32 pointers = header + 12;
    if (pointers + 2 * cells > m_usableSize)
        return false;
    // Children wait right-most first, so they are read left to right: in rowid order, which in a
    // table filled by appends is also the order of the file, read ahead by the hardware.
    const quint32 rightMost = bigEndian32(bytes + header + 8);
    if (!enter(rightMost))
        return false;
    pending.emplace_back(rightMost, depth + 1);
    for (quint32 cell = cells; cell-- > 0;) {
        const quint32 at = bigEndian16(bytes + pointers + 2 * cell);
        if (at + 4 > m_usableSize)
            return false;
        const quint32 child = bigEndian32(bytes + at);
        if (!enter(child))
            return false;
        pending.emplace_back(child, depth + 1);
    }
    return true;
}

bool SqliteChangeWatch::Walk::readLeaf(quint32 page, const uchar *bytes, quint32 header, Look &look)
{
    const quint32 cells = bigEndian16(bytes + header + 3);
    const quint32 pointers = header + 8;
    if (pointers + 2 * cells > m_usableSize)
        return false;
    // The most and the least of a payload kept on the leaf itself, as the format fixes them.
    const quint32 maxLocal = m_usableSize - 35;
    const quint32 minLocal = (m_usableSize - 12) * 32 / 255 - 23;
    quint64 hash = hashOf(bytes, m_pageSize);
    const auto first = quint32(look.rowids.size());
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
        if (local < payload) {
            if (at + local + 4 > m_usableSize || !hashOverflow(bigEndian32(bytes + at + local), payload - local, hash))
                return false;
        } else if (at + local > m_usableSize) {
            return false;
        }
        look.rowids.append(qint64(rowid));
    }
    look.leaves.append(Leaf{page, first, cells, hash});
    return true;
}

bool SqliteChangeWatch::Walk::hashOverflow(quint32 page, quint64 left, quint64 &hash)
{
    // An update of the same length rewrites only the overflow pages whose bytes differ, and leaves
    // the leaf as it was: the chain's bytes count as the leaf's.
    const quint32 perPage = m_usableSize - 4;
    while (left > 0) {
        if (!enter(page))
            return false;
        const File::Page read(m_file, offsetOf(page), m_pageSize, m_overflowBuffer);
        if (!read.bytes())
            return false;
        hash = chained(hash, hashOf(read.bytes(), m_pageSize));
        left -= std::min<quint64>(left, perPage);
        page = bigEndian32(read.bytes());
    }
    return true;
}

SqliteChangeWatch::SqliteChangeWatch(const QString &path, const QString &table, std::function<void()> locked)
    : m_path(path), m_table(table), m_locked(std::move(locked))
{
    // Whichever way the first look ends, the one waiting for its lock is let go.
    const auto letGo = qScopeGuard([this] {
        if (m_locked)
            std::exchange(m_locked, {})();
    });
    if (const std::optional<Failure> failure = connect())
        throw *failure;
    m_file = std::make_unique<File>(m_db.get());
    m_previous = look();
}

SqliteChangeWatch::~SqliteChangeWatch() = default;

std::optional<QVector<qint64>> SqliteChangeWatch::changedRowids()
{
    std::optional<Look> before = std::exchange(m_previous, look());
    if (!before || !m_previous)
        return std::nullopt;
    const Look &after = *m_previous;

    QVector<qint64> changed;
    const auto take = [&changed](const Look &look, const Leaf &leaf) {
        for (quint32 i = 0; i < leaf.count; ++i)
            changed.append(look.rowids[leaf.first + i]);
    };
    // Both lists are ordered by page number: a page on one side only came or went, a page on both
    // sides changed when its hash did.
    auto old = before->leaves.cbegin();
    auto now = after.leaves.cbegin();
    while (old != before->leaves.cend() || now != after.leaves.cend()) {
        if (now == after.leaves.cend() || (old != before->leaves.cend() && old->page < now->page)) {
            take(*before, *old++);
        } else if (old == before->leaves.cend() || now->page < old->page) {
            take(after, *now++);
        } else {
            if (old->hash != now->hash) {
                take(*before, *old);
                take(after, *now);
            }
            ++old;
            ++now;
        }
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

std::optional<SqliteChangeWatch::Look> SqliteChangeWatch::look()
{
    if (!m_db && connect())
        return std::nullopt;
    sqlite3 *db = m_db.get();
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::nullopt;
    // The read transaction, and with it SQLite's shared lock, ends with the look however it ends.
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
            return std::nullopt;
        const QByteArray name = m_table.toUtf8();
        sqlite3_bind_text(m_rootPage.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    }
    const qint64 root = sqlite3_step(m_rootPage.get()) == SQLITE_ROW ? sqlite3_column_int64(m_rootPage.get(), 0) : 0;
    sqlite3_reset(m_rootPage.get());
    if (m_locked)
        std::exchange(m_locked, {})();
    if (root < 1 || root > std::numeric_limits<quint32>::max())
        return std::nullopt;

    const qint64 size = m_file->size();
    if (size < qint64(FileHeaderSize))
        return std::nullopt;
    QByteArray buffer;
    const File::Page first(*m_file, 0, FileHeaderSize, buffer);
    const uchar *header = first.bytes();
    if (!header || std::memcmp(header, "SQLite format 3", 16) != 0)
        return std::nullopt;
    // Read and write versions 1 are the rollback journal; in WAL mode (2) the newest pages may sit
    // in the WAL file, and the database file is not the whole truth.
    if (header[18] != 1 || header[19] != 1)
        return std::nullopt;
    const quint32 sizeField = bigEndian16(header + 16);
    const quint32 pageSize = sizeField == 1 ? 65536 : sizeField;
    const quint32 usableSize = pageSize - header[20];
    const qint64 pageCount = size / pageSize;
    if (pageSize < 512 || !std::has_single_bit(pageSize) || usableSize < 480
        || pageCount > std::numeric_limits<quint32>::max())
        return std::nullopt;
    const qsizetype leaves = m_previous ? m_previous->leaves.size() : 0;
    const qsizetype rows = m_previous ? m_previous->rowids.size() : 0;
    return Walk(*m_file, pageSize, usableSize, quint32(pageCount)).leaves(quint32(root), leaves, rows);
}
