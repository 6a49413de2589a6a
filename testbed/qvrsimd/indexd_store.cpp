// The stand-in index daemon's store: the framed index files and their SQLite indexes.
#include "testbed/qvrsimd/indexd_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// An absent file reads as empty; false when it is there and cannot be read.
bool read_text(const std::string &path, std::string &out)
{
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0;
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

const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS entries(seq INTEGER PRIMARY KEY, path BLOB NOT NULL, "
    "fid BLOB NOT NULL, savetime INTEGER NOT NULL, appid INTEGER NOT NULL, "
    "size INTEGER NOT NULL, bytes BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS entries_path ON entries(path);"
    "CREATE INDEX IF NOT EXISTS entries_fid ON entries(fid);"
    "CREATE INDEX IF NOT EXISTS entries_savetime ON entries(savetime);"
    "CREATE TABLE IF NOT EXISTS stamp(one INTEGER PRIMARY KEY CHECK(one = 1), ino INTEGER, "
    "size INTEGER, mtime_ns INTEGER, ctime_ns INTEGER);";

// The database at path with its tables; absent when it cannot be opened.
std::unique_ptr<sqlite3, db_closer> open_file(const std::string &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    std::unique_ptr<sqlite3, db_closer> db(raw);
    // The framed file is what must survive a crash: the database is only its index and
    // is made again from it, so it is written without waiting for the disk.
    if (rc != SQLITE_OK || !exec(raw, "PRAGMA synchronous=OFF;") || !exec(raw, kSchema))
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

bool insert(sqlite3 *db, const std::vector<indexd_entry> &entries, int64_t first_seq)
{
    stmt_ptr s = prepare(db, "INSERT INTO entries VALUES(?, ?, ?, ?, ?, ?, ?)");
    if (!s)
        return false;
    int64_t seq = first_seq;
    for (const indexd_entry &e : entries) {
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, seq++);
        bind_blob(s.get(), 2, e.path);
        bind_blob(s.get(), 3, e.fid);
        sqlite3_bind_int64(s.get(), 4, e.savetime);
        sqlite3_bind_int64(s.get(), 5, e.appid);
        sqlite3_bind_int64(s.get(), 6, static_cast<int64_t>(e.size));
        bind_blob(s.get(), 7, e.bytes);
        if (sqlite3_step(s.get()) != SQLITE_DONE)
            return false;
    }
    return true;
}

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

// The database made again from the file as it is now.
bool rebuild(client_db &c, const std::string &client, const file_stamp &now)
{
    std::string text;
    std::vector<std::string> frames;
    if (!read_text(index_path(client), text) || !qvrsimd_indexd_unframe(text, frames))
        return false;
    std::vector<indexd_entry> entries(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        if (!indexd_entry_parse(std::move(frames[i]), entries[i]))
            return false;
    sqlite3 *db = c.db.get();
    if (!exec(db, "BEGIN") || !(exec(db, "DELETE FROM entries") && insert(db, entries, 0) &&
                                write_stamp(db, now) && exec(db, "COMMIT"))) {
        exec(db, "ROLLBACK");
        c.has_stamp = false;
        return false;
    }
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
    if (c->has_stamp && c->synced == now)
        return c;
    return rebuild(*c, client, now) ? c : nullptr;
}

bool write_file(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == text.size() && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// The file's text after a commit: what stays, in its order, then what is added.
bool committed_text(sqlite3 *db, const std::string &client, const std::set<int64_t> &deleted,
                    const std::vector<indexd_entry> &added, std::string &text)
{
    if (deleted.empty()) {
        if (!read_text(index_path(client), text))
            return false;
    } else {
        text.clear();
        stmt_ptr s = prepare(db, "SELECT savetime, bytes FROM entries ORDER BY seq");
        if (!s)
            return false;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            if (!deleted.count(sqlite3_column_int64(s.get(), 0)))
                qvrsimd_indexd_frame(column_blob(s.get(), 1), text);
        if (rc != SQLITE_DONE)
            return false;
    }
    for (const indexd_entry &e : added)
        qvrsimd_indexd_frame(e.bytes, text);
    return true;
}

bool apply(sqlite3 *db, const std::set<int64_t> &deleted, const std::vector<indexd_entry> &added)
{
    stmt_ptr del = prepare(db, "DELETE FROM entries WHERE savetime = ?");
    stmt_ptr last = prepare(db, "SELECT COALESCE(MAX(seq), -1) FROM entries");
    if (!del || !last)
        return false;
    for (int64_t t : deleted) {
        sqlite3_reset(del.get());
        sqlite3_bind_int64(del.get(), 1, t);
        if (sqlite3_step(del.get()) != SQLITE_DONE)
            return false;
    }
    if (sqlite3_step(last.get()) != SQLITE_ROW)
        return false;
    return insert(db, added, sqlite3_column_int64(last.get(), 0) + 1);
}

const char *const kSelect[] = {
    "SELECT seq, path, fid, savetime, appid, size FROM entries ORDER BY seq",
    "SELECT seq, path, fid, savetime, appid, size FROM entries WHERE path = ?1 ORDER BY seq",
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
                         const std::vector<indexd_entry> &added)
{
    end_reading();
    client_db *c = synced_db(client);
    std::string text;
    if (!c || !committed_text(c->db.get(), client, deleted, added, text))
        return false;
    mkdir((Statedir + "/" + QVRSIMD_INDEXD_DIR).c_str(), 0700);
    const std::string path = index_path(client);
    const std::string tmp = path + ".new";
    if (!write_file(tmp, text)) {
        unlink(tmp.c_str());
        return false;
    }
    sqlite3 *db = c->db.get();
    file_stamp now;
    if (!exec(db, "BEGIN") || !apply(db, deleted, added) ||
        rename(tmp.c_str(), path.c_str()) != 0) {
        exec(db, "ROLLBACK");
        unlink(tmp.c_str());
        return false;
    }
    // From here the file is the new index: a database that does not follow is made
    // again at the next call.
    if (!stamp_of(path, now) || !write_stamp(db, now) || !exec(db, "COMMIT")) {
        exec(db, "ROLLBACK");
        c->has_stamp = false;
        return true;
    }
    c->synced = now;
    c->has_stamp = true;
    return true;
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
