// The stand-in index daemon's store: the framed index files and their SQLite indexes.
#include "testbed/qvrsimd/indexd_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "qvr/lib/protocols/index_prot.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/indexd_file.h"

namespace {

constexpr const char *kDbDir = "indexdb";

std::string Statedir;

// What identifies one version of an index file; all zero for an absent one.
struct file_stamp {
    int64_t ino = 0, size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const file_stamp &) const = default;
};

// False when the file is there but cannot be stamped.
bool stamp_of(const std::string &path, file_stamp &out)
{
    out = {};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    out.ino = static_cast<int64_t>(st.st_ino);
    out.size = static_cast<int64_t>(st.st_size);
    out.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    out.ctime_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}

std::string index_path(const std::string &client)
{
    return Statedir + "/" + QVRSIMD_INDEXD_DIR + "/" + indexd_store_name(client) + ".idx";
}

std::string db_path(const std::string &client)
{
    return Statedir + "/" + kDbDir + "/" + indexd_store_name(client) + ".sqlite";
}

struct db_closer {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct stmt_closer {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_closer>;

// One client's database and the stamp of the file it holds. Its look-ups are
// prepared once (they go before the database: members end in reverse order).
struct client_db {
    std::unique_ptr<sqlite3, db_closer> db;
    file_stamp synced;
    bool has_stamp = false;
    std::map<const char *, stmt_ptr> prepared;
    // Sessions' entries already in the file but not yet here, in commit order, and the
    // file's stamp once the last of them went in: streams of one save that end one
    // after another do not wait on each other's database work.
    std::vector<indexd_pending> lag;
    file_stamp lag_stamp;
};
std::map<std::string, client_db> Open;

// The client whose index an indexd_store_reading holds open (its database in
// one read transaction, its file stamped once), or none.
client_db *Reading = nullptr;
std::string Reading_client;

client_db *held(const std::string &client)
{
    return Reading && Reading_client == client ? Reading : nullptr;
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Ends the read that a holder keeps open (before a write or a removal).
void end_reading()
{
    if (Reading)
        exec(Reading->db.get(), "COMMIT");
    Reading = nullptr;
    Reading_client.clear();
}

stmt_ptr prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return stmt_ptr(s);
}

// A statement of c's prepared once, reset and unbound when the use ends, so that it
// holds no read of the database after it.
struct stmt_use {
    sqlite3_stmt *s = nullptr;
    stmt_use(client_db &c, const char *sql)
    {
        stmt_ptr &slot = c.prepared[sql];
        if (!slot && sqlite3_prepare_v3(c.db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &s,
                                        nullptr) == SQLITE_OK)
            slot.reset(s);
        s = slot.get();
    }
    ~stmt_use()
    {
        if (s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
    stmt_use(const stmt_use &) = delete;
    stmt_use &operator=(const stmt_use &) = delete;
};

void bind_blob(sqlite3_stmt *s, int at, const std::string &v)
{
    sqlite3_bind_blob64(s, at, v.data(), v.size(), SQLITE_TRANSIENT);
}

std::string column_blob(sqlite3_stmt *s, int at)
{
    const void *p = sqlite3_column_blob(s, at);
    return p ? std::string(static_cast<const char *>(p),
                           static_cast<size_t>(sqlite3_column_bytes(s, at)))
             : std::string();
}

const char *const kEntries =
    "CREATE TABLE IF NOT EXISTS entries(seq INTEGER PRIMARY KEY, path BLOB NOT NULL, "
    "fid BLOB NOT NULL, savetime INTEGER NOT NULL, appid INTEGER NOT NULL, "
    "size INTEGER NOT NULL, bytes BLOB NOT NULL);";
// A session's waiting entries are mostly only added and then read back in
// order: there these indexes are made at the first look-up, not kept up at
// every store.
// By path then newest first: a walk below a directory reads its entries in the order
// it answers them, and can step over a subdirectory it does not descend into.
const char *const kEntryIndexes =
    "DROP INDEX IF EXISTS entries_path;"
    "CREATE INDEX IF NOT EXISTS entries_path_time ON entries(path, savetime DESC);"
    "CREATE INDEX IF NOT EXISTS entries_fid ON entries(fid);"
    "CREATE INDEX IF NOT EXISTS entries_savetime ON entries(savetime);";
const char *const kStamp =
    "CREATE TABLE IF NOT EXISTS stamp(one INTEGER PRIMARY KEY CHECK(one = 1), ino INTEGER, "
    "size INTEGER, mtime_ns INTEGER, ctime_ns INTEGER);";

// The daemon's one lock already keeps each database to one thread at a time:
// SQLite's own locks on every step would only be paid again.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// The database at path with its tables; absent when it cannot be opened.
std::unique_ptr<sqlite3, db_closer> open_file(const std::string &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
    std::unique_ptr<sqlite3, db_closer> db(raw);
    // The framed file is what must survive a crash: the database is only its index and
    // is made again from it, so it is written without waiting for the disk.
    if (rc != SQLITE_OK || !exec(raw, "PRAGMA synchronous=OFF;") || !exec(raw, kEntries) ||
        !exec(raw, kEntryIndexes) || !exec(raw, kStamp))
        return nullptr;
    return db;
}

client_db *open_db(const std::string &client)
{
    auto it = Open.find(client);
    if (it != Open.end())
        return &it->second;
    mkdir((Statedir + "/" + kDbDir).c_str(), 0700);
    const std::string path = db_path(client);
    client_db c;
    c.db = open_file(path);
    if (!c.db) {
        // A database that cannot be used is made anew.
        unlink(path.c_str());
        unlink((path + "-journal").c_str());
        c.db = open_file(path);
    }
    if (!c.db)
        return nullptr;
    sqlite3 *raw = c.db.get();
    if (stmt_ptr s = prepare(raw, "SELECT ino, size, mtime_ns, ctime_ns FROM stamp")) {
        if (sqlite3_step(s.get()) == SQLITE_ROW) {
            c.synced = {sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1),
                        sqlite3_column_int64(s.get(), 2), sqlite3_column_int64(s.get(), 3)};
            c.has_stamp = true;
        }
    }
    return &Open.emplace(client, std::move(c)).first->second;
}

const char *const kInsert = "INSERT INTO entries VALUES(?, ?, ?, ?, ?, ?, ?)";

bool insert_one(sqlite3_stmt *s, int64_t seq, const indexd_entry &e)
{
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, seq);
    bind_blob(s, 2, e.path);
    bind_blob(s, 3, e.fid);
    sqlite3_bind_int64(s, 4, e.savetime);
    sqlite3_bind_int64(s, 5, e.appid);
    sqlite3_bind_int64(s, 6, static_cast<int64_t>(e.size));
    bind_blob(s, 7, e.bytes);
    return sqlite3_step(s) == SQLITE_DONE;
}

// Calls f with each entry a source gives, in order; false when the source cannot be read
// or f returns false.
using entry_fn = std::function<bool(const indexd_entry &)>;
using entry_source = std::function<bool(const entry_fn &)>;

// Reads an index file frame by frame, a piece of it in memory at a time.
class frame_reader {
public:
    explicit frame_reader(const std::string &path)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), absent_(fd_ < 0 && errno == ENOENT)
    {
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0)
            size_ = static_cast<uint64_t>(st.st_size);
    }
    ~frame_reader()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    frame_reader(const frame_reader &) = delete;
    frame_reader &operator=(const frame_reader &) = delete;
    // The next frame's bytes: 1, 0 at the end, -1 for a cut frame or a failed read.
    int next(std::string &bytes)
    {
        if (fd_ < 0)
            return absent_ ? 0 : -1;
        unsigned char len[4];
        const int got = fill(len, 4);
        if (got <= 0)
            return got;
        const uint32_t n = (uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) |
                           (uint32_t{len[2]} << 8) | len[3];
        // A length beyond what is left of the file is a cut frame, never an allocation.
        if (n > left_in_file())
            return -1;
        bytes.resize(n);
        return n == 0 || fill(bytes.data(), n) == 1 ? 1 : -1;
    }

private:
    // 1 when n bytes were read, 0 at a clean end (nothing read), -1 otherwise.
    int fill(void *to, size_t n)
    {
        auto *out = static_cast<char *>(to);
        size_t done = 0;
        while (done < n) {
            if (at_ == buf_.size()) {
                buf_.resize(kPiece);
                ssize_t r;
                while ((r = read(fd_, buf_.data(), kPiece)) < 0 && errno == EINTR) {
                }
                if (r <= 0) {
                    buf_.clear();
                    at_ = 0;
                    return r == 0 && done == 0 ? 0 : -1;
                }
                buf_.resize(static_cast<size_t>(r));
                consumed_ += static_cast<uint64_t>(r);
                at_ = 0;
            }
            const size_t take = std::min(n - done, buf_.size() - at_);
            std::memcpy(out + done, buf_.data() + at_, take);
            at_ += take;
            done += take;
        }
        return 1;
    }
    uint64_t left_in_file() const
    {
        const uint64_t read_so_far = consumed_ - (buf_.size() - at_);
        return size_ > read_so_far ? size_ - read_so_far : 0;
    }
    static constexpr size_t kPiece = 1 << 20;
    int fd_;
    bool absent_;
    uint64_t size_ = 0;
    std::string buf_;
    size_t at_ = 0;
    uint64_t consumed_ = 0;
};

// Writes a new index file in pieces; finish() syncs it.
class frame_writer {
public:
    explicit frame_writer(const std::string &path)
        : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {}
    ~frame_writer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    frame_writer(const frame_writer &) = delete;
    frame_writer &operator=(const frame_writer &) = delete;
    bool frame(const std::string &bytes)
    {
        qvrsimd_indexd_frame(bytes, buf_);
        return buf_.size() < kPiece || flush();
    }
    bool raw(const char *p, size_t n)
    {
        buf_.append(p, n);
        return buf_.size() < kPiece || flush();
    }
    bool finish()
    {
        const bool ok = fd_ >= 0 && flush() && fsync(fd_) == 0;
        const bool closed = fd_ >= 0 && close(fd_) == 0;
        fd_ = -1;
        return ok && closed;
    }

private:
    bool flush()
    {
        if (fd_ < 0)
            return false;
        size_t done = 0;
        while (done < buf_.size()) {
            const ssize_t n = write(fd_, buf_.data() + done, buf_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        buf_.clear();
        return true;
    }
    static constexpr size_t kPiece = 1 << 20;
    int fd_;
    std::string buf_;
};

bool write_stamp(sqlite3 *db, const file_stamp &st)
{
    stmt_ptr s = prepare(db, "INSERT OR REPLACE INTO stamp VALUES(1, ?, ?, ?, ?)");
    if (!s)
        return false;
    sqlite3_bind_int64(s.get(), 1, st.ino);
    sqlite3_bind_int64(s.get(), 2, st.size);
    sqlite3_bind_int64(s.get(), 3, st.mtime_ns);
    sqlite3_bind_int64(s.get(), 4, st.ctime_ns);
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

// The database made again from the file as it is now, frame by frame.
bool rebuild(client_db &c, const std::string &client, const file_stamp &now)
{
    sqlite3 *db = c.db.get();
    bool ok = exec(db, "BEGIN") && exec(db, "DELETE FROM entries");
    if (ok) {
        stmt_ptr ins = prepare(db, kInsert);
        frame_reader in(index_path(client));
        std::string bytes;
        int64_t seq = 0;
        int got = 0;
        indexd_entry e;
        while (ins && (got = in.next(bytes)) == 1 && indexd_entry_parse(std::move(bytes), e) &&
               insert_one(ins.get(), seq++, e)) {
        }
        ok = ins && got == 0;
    }
    if (!ok || !write_stamp(db, now) || !exec(db, "COMMIT")) {
        exec(db, "ROLLBACK");
        c.has_stamp = false;
        return false;
    }
    c.synced = now;
    c.has_stamp = true;
    return true;
}

bool apply(sqlite3 *db, const std::set<int64_t> &deleted, const entry_source &added);

// The lagging entries, then a commit's own change when given, applied in their order
// and the database stamped with the file they bring it to (now); false (the database
// as it was) when that fails.
bool catch_up(client_db &c, const file_stamp &now, const std::set<int64_t> &deleted = {},
              const entry_source &added = nullptr)
{
    sqlite3 *db = c.db.get();
    bool ok = exec(db, "BEGIN");
    for (const indexd_pending &p : c.lag)
        ok = ok && apply(db, {}, [&](const entry_fn &f) { return p.each(f); });
    ok = ok && (!added || apply(db, deleted, added));
    if (!ok || !write_stamp(db, now) || !exec(db, "COMMIT")) {
        exec(db, "ROLLBACK");
        return false;
    }
    c.lag.clear();
    c.synced = now;
    c.has_stamp = true;
    return true;
}

// The client's database, holding what its file holds now; absent when the file cannot
// be read.
client_db *synced_db(const std::string &client)
{
    client_db *c = open_db(client);
    file_stamp now;
    if (!c || !stamp_of(index_path(client), now))
        return nullptr;
    if (!c->lag.empty() && c->lag_stamp == now && catch_up(*c, now))
        return c;
    // A file changed by someone else since the lagging entries went in holds them.
    c->lag.clear();
    if (c->has_stamp && c->synced == now)
        return c;
    return rebuild(*c, client, now) ? c : nullptr;
}

// The new file at tmp: what stays of the index, in its order, then what is added.
bool write_committed(sqlite3 *db, const std::string &client, const std::set<int64_t> &deleted,
                     const entry_source &added, const std::string &tmp)
{
    frame_writer out(tmp);
    if (deleted.empty()) {
        // Nothing leaves: the old file's bytes as they are.
        const int fd = open(index_path(client).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)
            return false;
        if (fd >= 0) {
            std::string buf(1 << 20, '\0');
            ssize_t n;
            bool ok = true;
            while (ok && (n = read(fd, buf.data(), buf.size())) != 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                ok = n > 0 && out.raw(buf.data(), static_cast<size_t>(n));
            }
            close(fd);
            if (!ok)
                return false;
        }
    } else {
        stmt_ptr s = prepare(db, "SELECT savetime, bytes FROM entries ORDER BY seq");
        if (!s)
            return false;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            if (!deleted.count(sqlite3_column_int64(s.get(), 0)) &&
                !out.frame(column_blob(s.get(), 1)))
                return false;
        if (rc != SQLITE_DONE)
            return false;
    }
    return added([&](const indexd_entry &e) { return out.frame(e.bytes); }) && out.finish();
}

bool apply(sqlite3 *db, const std::set<int64_t> &deleted, const entry_source &added)
{
    stmt_ptr del = prepare(db, "DELETE FROM entries WHERE savetime = ?");
    stmt_ptr last = prepare(db, "SELECT COALESCE(MAX(seq), -1) FROM entries");
    stmt_ptr ins = prepare(db, kInsert);
    if (!del || !last || !ins)
        return false;
    for (int64_t t : deleted) {
        sqlite3_reset(del.get());
        sqlite3_bind_int64(del.get(), 1, t);
        if (sqlite3_step(del.get()) != SQLITE_DONE)
            return false;
    }
    if (sqlite3_step(last.get()) != SQLITE_ROW)
        return false;
    int64_t seq = sqlite3_column_int64(last.get(), 0) + 1;
    return added([&](const indexd_entry &e) { return insert_one(ins.get(), seq++, e); });
}

constexpr size_t kMaxLag = 16;

bool commit_from(const std::string &client, const std::set<int64_t> &deleted,
                 const entry_source &added, const std::function<void()> &durable,
                 indexd_pending *keep)
{
    end_reading();
    const std::string path = index_path(client);
    client_db *c = open_db(client);
    file_stamp before;
    if (!c || !stamp_of(path, before))
        return false;
    // A commit that only adds copies the file's bytes: a database behind the file
    // may stay behind while it writes.
    if (!deleted.empty() || c->lag.empty() || c->lag_stamp != before) {
        c = synced_db(client);
        if (!c)
            return false;
    }
    mkdir((Statedir + "/" + QVRSIMD_INDEXD_DIR).c_str(), 0700);
    const std::string tmp = path + ".new";
    if (!write_committed(c->db.get(), client, deleted, added, tmp)) {
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    // From here the file is the new index, synced: the caller may answer while the
    // database follows (under the same lock, so no call sees it behind). A database
    // that does not follow is made again at the next call. The stamp is the file's
    // before the answer: whoever writes it once answered must not pass for us.
    file_stamp now;
    const bool stamped = stamp_of(path, now);
    if (durable)
        durable();
    if (!stamped) {
        c->lag.clear();
        c->has_stamp = false;
        return true;
    }
    // A bound on what waits: a save left open for good does not keep every later
    // commit's entries (each a temporary file) out of the database.
    if (keep && deleted.empty() && c->lag.size() < kMaxLag) {
        c->lag.push_back(std::move(*keep));
        c->lag_stamp = now;
        return true;
    }
    if (!catch_up(*c, now, deleted, added)) {
        c->lag.clear();
        c->has_stamp = false;
    }
    return true;
}

const char *const kSelect[] = {
    "SELECT seq, path, fid, savetime, appid, size FROM entries ORDER BY seq",
    "SELECT seq, path, fid, savetime, appid, size FROM entries WHERE path = ?1 ORDER BY "
    "savetime DESC, seq",
    "SELECT seq, path, fid, savetime, appid, size FROM entries WHERE fid = ?1 ORDER BY seq",
    "SELECT seq, path, fid, savetime, appid, size FROM entries WHERE path > ?1 AND path < ?2 "
    "ORDER BY seq",
};

}  // namespace

void indexd_store_init(const std::string &statedir)
{
    Statedir = statedir;
    Open.clear();
}

std::string indexd_store_name(const std::string &client)
{
    static const char hex[] = "0123456789abcdef";
    std::string name;
    for (unsigned char c : client) {
        name += hex[c >> 4];
        name += hex[c & 15];
    }
    return name.empty() ? "-" : name;
}

bool indexd_store_exists(const std::string &client)
{
    struct stat st {};
    return stat(index_path(client).c_str(), &st) == 0;
}

bool indexd_store_select(const std::string &client, const indexd_selector &sel,
                         std::vector<indexd_entry> &out)
{
    out.clear();
    client_db *c = held(client);
    if (!c) {
        if (!indexd_store_exists(client))
            return true;
        c = synced_db(client);
    }
    if (!c)
        return false;
    stmt_use use(*c, kSelect[sel.kind]);
    sqlite3_stmt *s = use.s;
    if (!s)
        return false;
    if (sel.kind != indexd_selector::ALL)
        bind_blob(s, 1, sel.key);
    if (sel.kind == indexd_selector::BELOW) {
        // Every path that starts with the key sorts before the key with its last "/"
        // made "0", the next byte.
        std::string end = sel.key;
        if (end.empty() || end.back() != '/')
            return false;
        end.back() = '0';
        bind_blob(s, 2, end);
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        indexd_entry e;
        e.seq = sqlite3_column_int64(s, 0);
        e.path = column_blob(s, 1);
        e.fid = column_blob(s, 2);
        e.savetime = sqlite3_column_int64(s, 3);
        e.appid = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
        e.size = static_cast<uint64_t>(sqlite3_column_int64(s, 5));
        out.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) {
        out.clear();
        return false;
    }
    return true;
}

bool indexd_store_bytes(const std::string &client, indexd_entry &e)
{
    if (e.seq < 0)
        return !e.bytes.empty();
    auto it = Open.find(client);
    if (it == Open.end())
        return false;
    stmt_use use(it->second, "SELECT bytes FROM entries WHERE seq = ?");
    if (!use.s)
        return false;
    sqlite3_bind_int64(use.s, 1, e.seq);
    if (sqlite3_step(use.s) != SQLITE_ROW)
        return false;
    e.bytes = column_blob(use.s, 0);
    return true;
}

indexd_store_reading::indexd_store_reading(const std::string &client)
{
    if (Reading || !indexd_store_exists(client))
        return;
    client_db *c = synced_db(client);
    if (c && exec(c->db.get(), "BEGIN")) {
        Reading = c;
        Reading_client = client;
        holds = true;
    }
}

indexd_store_reading::~indexd_store_reading()
{
    if (holds && Reading)
        end_reading();
}

bool indexd_store_commit(const std::string &client, const std::set<int64_t> &deleted,
                         indexd_pending &added, const std::function<void()> &durable,
                         bool more_to_come)
{
    return commit_from(
        client, deleted, [&](const entry_fn &f) { return added.each(f); }, durable,
        more_to_come ? &added : nullptr);
}

bool indexd_store_commit(const std::string &client, const std::set<int64_t> &deleted,
                         const std::vector<indexd_entry> &added)
{
    return commit_from(
        client, deleted,
        [&](const entry_fn &f) {
            for (const indexd_entry &e : added)
                if (!f(e))
                    return false;
            return true;
        },
        nullptr, nullptr);
}

// ---- a session's waiting entries ----------------------------------------------

namespace {

// The entry of a row of kPendingSelect (path, fid, savetime, appid, size, bytes).
void pending_row(sqlite3_stmt *s, indexd_entry &e)
{
    e.path = column_blob(s, 0);
    e.fid = column_blob(s, 1);
    e.savetime = sqlite3_column_int64(s, 2);
    e.appid = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
    e.size = static_cast<uint64_t>(sqlite3_column_int64(s, 4));
    e.bytes = column_blob(s, 5);
}

const char *const kPendingSelect[] = {
    "SELECT path, fid, savetime, appid, size, bytes FROM entries ORDER BY seq",
    "SELECT path, fid, savetime, appid, size, bytes FROM entries WHERE path = ?1 ORDER BY "
    "savetime DESC, seq",
    "SELECT path, fid, savetime, appid, size, bytes FROM entries WHERE fid = ?1 ORDER BY seq",
    "SELECT path, fid, savetime, appid, size, bytes FROM entries WHERE path > ?1 AND "
    "path < ?2 ORDER BY seq",
};

}  // namespace

struct indexd_pending::impl {
    std::unique_ptr<sqlite3, db_closer> db;
    std::map<const char *, stmt_ptr> prepared;
    bool indexed = false;
    sqlite3_stmt *stmt(const char *sql)
    {
        stmt_ptr &slot = prepared[sql];
        if (!slot)
            slot = prepare(db.get(), sql);
        if (slot) {
            sqlite3_reset(slot.get());
            sqlite3_clear_bindings(slot.get());
        }
        return slot.get();
    }
};

indexd_pending::indexd_pending() = default;
indexd_pending::~indexd_pending() = default;
indexd_pending::indexd_pending(indexd_pending &&) noexcept = default;
indexd_pending &indexd_pending::operator=(indexd_pending &&) noexcept = default;

bool indexd_pending::add(const indexd_entry &e)
{
    if (!p_) {
        // An empty name: SQLite's private temporary file, removed when it closes. One
        // write transaction for its whole life, nothing journaled: it is never rolled
        // back, only dropped; pages past the cache go to the file. Entries are only
        // appended in order, which touches the last pages alone: a small cache keeps four
        // sessions at once to a few MiB.
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2("", &raw, kOpenFlags, nullptr);
        auto fresh = std::make_unique<impl>();
        fresh->db.reset(raw);
        if (rc != SQLITE_OK ||
            !exec(raw, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                       "PRAGMA cache_size=-1024;") ||
            !exec(raw, kEntries) || !exec(raw, "BEGIN"))
            return false;
        p_ = std::move(fresh);
    }
    sqlite3_stmt *s = p_->stmt(kInsert);
    if (!s || !insert_one(s, static_cast<int64_t>(count_), e))
        return false;
    ++count_;
    return true;
}

bool indexd_pending::select(const indexd_selector &sel, std::vector<indexd_entry> &out) const
{
    out.clear();
    if (!p_)
        return true;
    if (sel.kind != indexd_selector::ALL && !p_->indexed) {
        if (!exec(p_->db.get(), kEntryIndexes))
            return false;
        p_->indexed = true;
    }
    sqlite3_stmt *s = p_->stmt(kPendingSelect[sel.kind]);
    if (!s)
        return false;
    if (sel.kind != indexd_selector::ALL)
        bind_blob(s, 1, sel.key);
    if (sel.kind == indexd_selector::BELOW) {
        // As in indexd_store_select: the key's last "/" made "0" ends the range.
        std::string end = sel.key;
        if (end.empty() || end.back() != '/')
            return false;
        end.back() = '0';
        bind_blob(s, 2, end);
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        indexd_entry e;
        pending_row(s, e);
        out.push_back(std::move(e));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        out.clear();
        return false;
    }
    return true;
}

void indexd_pending::clear()
{
    p_.reset();
    count_ = 0;
}

bool indexd_pending::each(const std::function<bool(const indexd_entry &)> &f) const
{
    if (!p_)
        return true;
    sqlite3_stmt *s = p_->stmt(kPendingSelect[indexd_selector::ALL]);
    if (!s)
        return false;
    int rc;
    indexd_entry e;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        pending_row(s, e);
        if (!f(e)) {
            sqlite3_reset(s);
            return false;
        }
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

// ---- a selection read row by row ----------------------------------------------

indexd_rows::indexd_rows(const std::string &client, const indexd_selector &sel, indexd_order order)
{
    client_db *c = held(client);
    if (!c && indexd_store_exists(client))
        c = synced_db(client);
    if (c)
        start(c->db.get(), false, sel, order);
    else if (indexd_store_exists(client))
        failed_ = true;  // there, but it cannot be read
    else
        done_ = true;  // no index has no rows
}

indexd_rows::indexd_rows(const indexd_pending &pending, const indexd_selector &sel,
                         indexd_order order)
{
    indexd_pending::impl *p = pending.p_.get();
    if (!p) {
        done_ = true;
        return;
    }
    if ((sel.kind != indexd_selector::ALL || order == indexd_order::BY_PATH) && !p->indexed) {
        if (!exec(p->db.get(), kEntryIndexes)) {
            failed_ = true;
            return;
        }
        p->indexed = true;
    }
    start(p->db.get(), true, sel, order);
}

indexd_rows::~indexd_rows()
{
    sqlite3_finalize(stmt_);
}

void indexd_rows::start(sqlite3 *db, bool with_bytes, const indexd_selector &sel,
                        indexd_order order)
{
    with_bytes_ = with_bytes;
    std::string sql = "SELECT seq, path, fid, savetime, appid, size";
    sql += with_bytes ? ", bytes FROM entries" : " FROM entries";
    std::string end;
    switch (sel.kind) {
    case indexd_selector::ALL:
        sql += " WHERE 1";
        break;
    case indexd_selector::PATH:
        sql += " WHERE path = ?1";
        break;
    case indexd_selector::FID:
        sql += " WHERE fid = ?1";
        break;
    case indexd_selector::BELOW:
        // As in indexd_store_select: the key's last "/" made "0" ends the range.
        if (sel.key.empty() || sel.key.back() != '/') {
            failed_ = true;
            return;
        }
        end = sel.key;
        end.back() = '0';
        sql += " WHERE path > ?1 AND path < ?2";
        break;
    }
    if (order == indexd_order::BY_PATH) {
        sql += " AND path >= ?3 ORDER BY path, savetime DESC, seq";
        from_at_ = 3;
    } else {
        sql += order == indexd_order::STORE ? " ORDER BY seq" : " ORDER BY seq DESC";
    }
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
        failed_ = true;
        return;
    }
    if (sel.kind != indexd_selector::ALL)
        bind_blob(stmt_, 1, sel.key);
    if (!end.empty())
        bind_blob(stmt_, 2, end);
    if (from_at_)
        bind_blob(stmt_, from_at_, std::string());
}

int indexd_rows::next(indexd_entry &e)
{
    if (failed_ || (!done_ && !stmt_))
        return -1;
    if (done_)
        return 0;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        done_ = true;
        sqlite3_reset(stmt_);
        return 0;
    }
    if (rc != SQLITE_ROW) {
        failed_ = true;
        return -1;
    }
    e.path = column_blob(stmt_, 1);
    e.fid = column_blob(stmt_, 2);
    e.savetime = sqlite3_column_int64(stmt_, 3);
    e.appid = static_cast<uint32_t>(sqlite3_column_int64(stmt_, 4));
    e.size = static_cast<uint64_t>(sqlite3_column_int64(stmt_, 5));
    if (with_bytes_) {
        e.seq = -1;
        e.bytes = column_blob(stmt_, 6);
    } else {
        e.seq = sqlite3_column_int64(stmt_, 0);
        e.bytes.clear();
    }
    return 1;
}

void indexd_rows::seek(const std::string &path)
{
    if (failed_ || !stmt_ || !from_at_)
        return;
    sqlite3_reset(stmt_);
    bind_blob(stmt_, from_at_, path);
    done_ = false;
}

bool indexd_store_remove(const std::string &client)
{
    end_reading();
    Open.erase(client);
    const std::string db = db_path(client);
    unlink(db.c_str());
    unlink((db + "-journal").c_str());
    return unlink(index_path(client).c_str()) == 0;
}

idxrec6 *indexd_record_decode(const std::string &bytes)
{
    auto *r = static_cast<idxrec6 *>(std::calloc(1, sizeof(idxrec6)));
    if (!r)
        return nullptr;
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    const bool ok = xdr_idxrec6(&x, r) && XDR_GETPOS(&x) == bytes.size();
    XDR_DESTROY(&x);
    if (!ok) {
        indexd_record_free(r);
        return nullptr;
    }
    return r;
}

void indexd_record_free(idxrec6 *r)
{
    if (r) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), r);
        std::free(r);
    }
}

bool indexd_entry_parse(std::string bytes, indexd_entry &e)
{
    idxrec6 *r = indexd_record_decode(bytes);
    if (!r)
        return false;
    e.bytes = std::move(bytes);
    e.path = r->sr_filename ? r->sr_filename : "";
    e.fid.assign(r->sr_fid.fileid_val ? r->sr_fid.fileid_val : "", r->sr_fid.fileid_len);
    e.savetime = r->sr_savetime;
    e.appid = r->sr_appid;
    e.size = r->sr_size;
    e.seq = -1;
    indexd_record_free(r);
    return true;
}
