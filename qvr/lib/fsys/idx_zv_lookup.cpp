// Lookups in the appliance index through the per-host SQLite record cache.
#include "qvr/lib/fsys/idx_zv_lookup.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/protocols/index_prot.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"
#include "liblocal/text/qjtime.h"

namespace {

// Page size used by index_lookup_6_zv when the caller passes no count or a count of 0.
constexpr uint32_t kDefaultCount = 1000;

// Gives printable text for log lines, an empty string when there is no error or it carries no
// text.
const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Splits a code into its class (code / 10000) and its last three digits, ignoring the thousands
// digit: 10002 and 12002 both give class 1, number 2. No error matches nothing.
bool is_code(const errinfo *e, int cls, int number)
{
    return e && e->code / 10000 == cls && e->code % 1000 == number;
}
// Class 1 is the class this file pairs with errno values, and number 2 is ENOENT.
bool not_found(const errinfo *e)
{
    return is_code(e, 1, 2);
}
// The loaders report a record that is not committed yet this way. Callers step over such a record
// instead of failing the lookup.
bool incomplete(const errinfo *e)
{
    return is_code(e, 5, 1);
}

// What makes one record unreadable without anything else being wrong: SQLite
// refusing its contents, or the appliance holding it in the cloud tier.
bool unreadable(const errinfo *e)
{
    // The message id decides first. Id 115057 counts as unreadable unless the error says not
    // found, and an id outside the list falls back to class 29, number 34.
    if (!e)
        return false;
    switch (e->structext.id) {
    case 106787:
    case 106789:
    case 115058:
        return true;
    case 115057:
        return !not_found(e);
    default:
        return is_code(e, 29, 34);
    }
}

// The match is exact and case sensitive: "true" or a missing attribute counts as false.
bool attr_true(const zv_index_t *zh, const char *name)
{
    const char *v = attrlist_getvalue(zh->attrs, name);
    return v && std::strcmp(v, "True") == 0;
}

// Releases the members the record's XDR routine knows of, then the record itself, which query_rows
// allocated with calloc. Null is accepted, which lets raw elements without a decoded record pass
// through.
void free_entry(idxrec6 *r)
{
    if (!r)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), r);
    std::free(r);
}

// The vector is emptied as well, so no pointer to a freed record stays behind in it.
void free_all(std::vector<idxrec6 *> &v)
{
    for (idxrec6 *r : v)
        free_entry(r);
    v.clear();
}

// Newest first; an entry of equal time before those already present.
void insert_sorted(std::vector<idxrec6 *> &v, idxrec6 *r)
{
    // Needs v to be sorted newest first already. With times 30, 20, 20, 10 and a new 20, the test
    // holds for the 30 alone, so the entry goes in at index 1.
    auto at = std::partition_point(v.begin(), v.end(), [&](const idxrec6 *x) {
        return x->sr_savetime > r->sr_savetime;
    });
    v.insert(at, r);
}

// The two forms of a query time as one. high has a meaning for a range alone; -1 there is an open
// end, and it is also the filler for the other matches.
struct Times {
    int32_t op;
    int64_t low;
    int64_t high;
};
Times times_of(const qvrfx6_query *q)
{
    if (q->qtime.match == QVRFX_TM_RANGE)
        return {q->qtime.match, q->qtime.range.begin, q->qtime.range.end};
    return {q->qtime.match, q->qtime.time, -1};
}

// The last path component, which get_ts_from_name turns into a save time; a path without a slash
// is taken whole.
std::string base_time_digits(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// ---- the row reader ----
errinfo *query_rows(sqlite3 *db, const qvrfx6_query *q, const zv_index_t *zh, const char *subspace,
                    int64_t min_time, int32_t max, int32_t *offset, std::vector<idxrec6 *> *vec,
                    zv_idxrec_lst_t **list, uint32_t *count, raw_idxrec_lst_t **raw)
{
    // Shared reader for the record cache, a session's memory database and the raw enumeration; the
    // caller chooses the output by passing vec, list or raw. The wildcard name and the case rule
    // come from the handle's attributes, and the query text and its bindings must be built from
    // the same wildcard and subspace.
    const char *wildcard = attrlist_getvalue(zh->attrs, "index wildcard file name");
    bool nocase = attr_true(zh, "index query ignore case");
    char sql[4 * ZV_PATH_MAX];
    if (errinfo *e = zv_build_record_query(q, nocase, wildcard, subspace, sql, sizeof sql))
        return e;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        DPRINTF(1, "lookup_idxrec_db: '%s': %s\n", sql, sqlite3_errmsg(db));
        return msg_create(106818, 55000,
                          "SQL statement error occurred in preparing an index record lookup : "
                          "%d.\n",
                          ARGDESC_INT, inttostr(rc));
    }
    // The page is cut by SQLite through offset and max, so paging depends on the rows keeping the
    // same order from one call to the next.
    if (errinfo *e = zv_bind_record_query(st, sql, q, wildcard, subspace, min_time,
                                          offset ? *offset : 0, max)) {
        sqlite3_finalize(st);
        return e;
    }
    errinfo *err = nullptr;
    int32_t rows = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Counts rows read, not records returned. Ten rows of which one does not decode move the
        // offset by 10 but add 9 records; otherwise the next page would start one row too early
        // and return a record twice.
        ++rows;
        // The blob belongs to SQLite and is valid just until the next step or finalize, which is
        // why the raw output below copies it.
        const void *blob = sqlite3_column_blob(st, 0);
        int len = sqlite3_column_bytes(st, 0);
        auto *rec = static_cast<idxrec6 *>(std::calloc(1, sizeof(idxrec6)));
        if (!rec || !zv_decode_idx_blob(blob, static_cast<size_t>(len), rec)) {
            DPRINTF(1, "lookup_idxrec_db: an index entry of %d bytes does not decode; skipped\n",
                    len);
            std::free(rec);
            continue;
        }
        if (raw) {
            auto *n = static_cast<raw_idxrec_lst_t *>(std::calloc(1, sizeof(raw_idxrec_lst_t)));
            // At least one byte is requested, so that a null result means lack of memory even for
            // an empty blob.
            char *copy = static_cast<char *>(std::malloc(len > 0 ? len : 1));
            if (!n || !copy) {
                std::free(n);
                std::free(copy);
                free_entry(rec);
                err = err_set(1, ENOMEM);
                break;
            }
            if (len > 0)
                std::memcpy(copy, blob, static_cast<size_t>(len));
            n->len = static_cast<uint32_t>(len);
            n->bytes = copy;
            // Elements are put at the front, so the raw list comes out in the reverse of the row
            // order.
            n->next = *raw;
            *raw = n;
            // With raw as the sole output, the element takes over the decoded record.
            if (!vec && !list) {
                n->rec = rec;
                continue;
            }
            // Both outputs: the raw element keeps its own decoded copy.
            auto *twin = static_cast<idxrec6 *>(std::calloc(1, sizeof(idxrec6)));
            // Two decoded copies let the raw list and the other output be freed independently. If
            // the second decode fails, the element keeps its bytes with a null record, which
            // raw_idxrec_lst_t_free accepts.
            if (twin && zv_decode_idx_blob(blob, static_cast<size_t>(len), twin)) {
                n->rec = twin;
            } else {
                std::free(twin);
            }
        }
        // vec wins over list when both are given. From here the record belongs to the output that
        // takes it.
        if (vec) {
            insert_sorted(*vec, rec);
        } else if (list) {
            auto *n = static_cast<zv_idxrec_lst_t *>(std::calloc(1, sizeof(zv_idxrec_lst_t)));
            if (!n) {
                free_entry(rec);
                err = err_set(1, ENOMEM);
                break;
            }
            n->rec = rec;
            // Finds the first element that is not newer and links in front of it, the same order
            // insert_sorted keeps for vectors.
            zv_idxrec_lst_t **at = list;
            while (*at && (*at)->rec->sr_savetime > rec->sr_savetime)
                at = &(*at)->next;
            n->next = *at;
            *at = n;
        } else {
            free_entry(rec);
        }
        if (count)
            ++*count;
    }
    // After a break for lack of memory rc is still SQLITE_ROW, so without the test on err this
    // message would replace the real cause.
    if (!err && rc != SQLITE_DONE)
        err = msg_create(106818, 55000,
                         "SQL statement error occurred in preparing an index record lookup : "
                         "%d.\n",
                         ARGDESC_INT, inttostr(rc));
    sqlite3_finalize(st);
    if (offset)
        *offset += rows;
    return err;
}

// ---- the loaded record of a session's memory database ----
// Kept in the database's temp schema, which a load into "main" leaves alone,
// so the state lives and dies with the database it describes.
std::string loaded_path(sqlite3 *db)
{
    // When the table does not exist yet, the prepare fails and the empty result matches no record
    // path, so ensure_loaded reads the record. Finalizing the null statement is a no-op in SQLite.
    std::string out;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT path FROM temp.zv_loaded", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *p = sqlite3_column_text(st, 0);
        if (p)
            out = reinterpret_cast<const char *>(p);
    }
    sqlite3_finalize(st);
    return out;
}

// Holds at most one row: the old one is deleted first, and a null path leaves the table empty,
// meaning that nothing is known to be loaded.
void set_loaded_path(sqlite3 *db, const char *path)
{
    sqlite3_exec(db,
                 "CREATE TEMP TABLE IF NOT EXISTS zv_loaded (path TEXT);"
                 "DELETE FROM temp.zv_loaded;",
                 nullptr, nullptr, nullptr);
    if (!path)
        return;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO temp.zv_loaded VALUES (?)", -1, &st, nullptr) ==
        SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's path buffer may change
        // afterwards.
        sqlite3_bind_text(st, 1, path, -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
}

// Loads path into db unless it is what db holds already.
errinfo *ensure_loaded(zv_index_t *zh, sqlite3 *db, const char *path, bool *reloaded)
{
    *reloaded = false;
    if (loaded_path(db) == path)
        return nullptr;
    // The mark is removed before the load and set again after it succeeds. If it stayed, a failed
    // load would leave the old path in place, and the next lookup of that path would be answered
    // from contents that may be partly replaced.
    set_loaded_path(db, nullptr);
    // An uncommitted record is never answered, in either layout.
    if (errinfo *e = load_file_db_into_memory_db(zh, path, 0, 1, db))
        return e;
    set_loaded_path(db, path);
    *reloaded = true;
    return nullptr;
}

// ---- the record cache ----
// Save times [low, high] whose every record of one walk scope is in the
// cache: a walk passed over all of them. A time the cache holds outside a
// span may sit beside records it never read.
struct Span {
    // The text made by walk_scope; spans of different scopes are never joined.
    std::string scope;
    // Both ends are inclusive. low may be INT64_MIN after a walk that ran out of records for a
    // query without an oldest time.
    int64_t low;
    int64_t high;
};

// One cache per host, host directory and application. The entries, their databases and the spans
// are shared by the threads of the process and protected by the mutex from zv_record_cache_mutex.
struct RecCache {
    std::string key;
    sqlite3 *db = nullptr;
    // Path of the database file to unlink when the cache is dropped; empty for a cache held in
    // memory.
    std::string file;
    std::vector<Span> spans;
};

// The vector is allocated once and not destroyed at exit, so it stays usable while static objects
// are being torn down. idx_cleanup_rec_cache empties it but keeps the vector itself.
std::vector<RecCache *> &caches()
{
    static auto *list = new std::vector<RecCache *>;
    return *list;
}

// One row per record whose contents were loaded completely. The row is written last, so its
// presence is the proof that the index and save set rows of that time are there.
const char kSubmapCreate[] =
    "CREATE TABLE IF NOT EXISTS tbl_submap (subspace TEXT, savetime INTEGER)";
const char kSubmapInsert[] = "INSERT INTO tbl_submap (`subspace`, `savetime`) VALUES (?, ?)";
const char kSubmapCached[] = "SELECT 1 FROM tbl_submap WHERE savetime = ?";
// A prefix match on the stored form: "a/b/" finds "a/b/" and "a/b/c/" but not "a/bc/". An empty
// subspace gives the pattern "%", which matches every row.
const char kSubmapNewest[] =
    "SELECT savetime FROM tbl_submap WHERE subspace LIKE (? || '%') ORDER BY savetime DESC";

// op does nothing but name the operation in the message. A failure is returned as an error, and
// the caller must then leave the caches alone.
errinfo *lock_cache(const char *op)
{
    int rc = pthread_mutex_lock(zv_record_cache_mutex());
    if (rc == 0)
        return nullptr;
    return msg_create(152319, 55000, "%s: lock_cache failed to lock mutex with error: %s (%d).\n",
                      ARGDESC_STRING, op, ARGDESC_ERRSTR, std::strerror(rc), ARGDESC_INT,
                      inttostr(rc));
}

errinfo *unlock_cache(const char *op)
{
    int rc = pthread_mutex_unlock(zv_record_cache_mutex());
    if (rc == 0)
        return nullptr;
    return msg_create(152320, 55000,
                      "%s: unlock_cache failed to unlock mutex with error: %s (%d).\n",
                      ARGDESC_STRING, op, ARGDESC_ERRSTR, std::strerror(rc), ARGDESC_INT,
                      inttostr(rc));
}

// Newlines keep the three parts of the key from running into each other. The application number is
// the calling thread's, so a thread that switches applications gets another cache. client receives
// the last component of the host directory and is used to name the cache file.
errinfo *cache_key(const zv_index_t *zh, std::string *key, std::string *client)
{
    char host_dir[ZV_PATH_MAX];
    if (errinfo *e = zv_get_root_host_path(zh, host_dir, sizeof host_dir))
        return e;
    const char *slash = std::strrchr(host_dir, '/');
    *client = slash ? slash + 1 : host_dir;
    *key = std::string(zh->zv.host ? zh->zv.host : "") + '\n' + host_dir + '\n' +
           std::to_string(zv_thread_appid());
    return nullptr;
}

// The cache of the handle's client and application, made on first use.
// Called with the record-cache mutex held.
errinfo *get_cache(const zv_index_t *zh, RecCache **out)
{
    std::string key, client;
    if (errinfo *e = cache_key(zh, &key, &client))
        return e;
    // The key must match whole; the search is linear over the caches this process has made.
    for (RecCache *c : caches())
        if (c->key == key) {
            *out = c;
            return nullptr;
        }
    auto *c = new RecCache;
    c->key = key;
    const char *dir = get_cache_dir_name(zh);
    std::string name = ":memory:";
    if (dir && *dir) {
        // The counter is a plain static because callers hold the record-cache mutex.
        static int serial = 0;
        std::string base = std::string(dir) + "/cache_" + client + "." +
                           std::to_string(static_cast<long>(getpid())) + "." +
                           std::to_string(static_cast<long long>(qj_time(nullptr)));
        name = base;
        struct stat sb;
        // Adds a counter until the name is free. The suffix is put on base again in each round, so
        // a taken "cache_c.41.900" is followed by ".1" and then ".2", not by ".1.2".
        while (stat(name.c_str(), &sb) == 0)
            name = base + "." + std::to_string(++serial);
        c->file = name;
    }
    int rc = sqlite3_open_v2(name.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    errinfo *e = nullptr;
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when the open fails, and that handle has the
        // detailed text. Without a handle, the text for the code has to do.
        e = msg_create(152321, 55000, "Can't open database '%s': %s\n", ARGDESC_FILE, name.c_str(),
                       ARGDESC_STRING, c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc));
    }
    // A private cache dropped at exit: nothing to journal or sync.
    for (const char *sql :
         {"PRAGMA journal_mode = off", "PRAGMA synchronous = off", kSubmapCreate, ZV_SQL_CREATE_IDX,
          ZV_SQL_CREATE_SS, "ATTACH DATABASE ':memory:' AS backupdb"}) {
        // Also covers a failed open: no statement is run then, and the clean-up below handles both
        // cases.
        if (e)
            break;
        e = call_sqlite3_exec(c->db, sql);
    }
    if (e) {
        sqlite3_close(c->db);
        if (!c->file.empty())
            unlink(c->file.c_str());
        delete c;
        return e;
    }
    // The cache is entered in the list when its tables exist and not before, so a later search
    // cannot find a half-built one.
    caches().push_back(c);
    *out = c;
    return nullptr;
}

// Asks by save time alone, without the subspace. No row is a normal answer, not an error.
errinfo *is_rec_cached(RecCache *c, uint64_t t, bool *cached)
{
    *cached = false;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(c->db, kSubmapCached, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return msg_create(102131, 55000, "SQL prepare statement error: %s (%d)\n", ARGDESC_STRING,
                          sqlite3_errmsg(c->db), ARGDESC_INT, inttostr(rc));
    rc = sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(t));
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return msg_create(152428, 55000,
                          "Error occurred in SQL '%s' bind operation for save time '%s' (%d).\n",
                          ARGDESC_STRING, kSubmapCached, ARGDESC_STRING, std::to_string(t).c_str(),
                          ARGDESC_INT, inttostr(rc));
    }
    rc = sqlite3_step(st);
    // rc already holds the result of the step, so the statement can go before the result is
    // judged.
    sqlite3_finalize(st);
    if (rc == SQLITE_ROW) {
        *cached = true;
        return nullptr;
    }
    if (rc == SQLITE_DONE)
        return nullptr;
    return msg_create(151785, 55000, "is_rec_cached failed with the error %d.\n", ARGDESC_INT,
                      inttostr(rc));
}

// Binds the subspace as the statement's first parameter; the statement's text names the failure.
errinfo *bind_subspace(sqlite3_stmt *st, const char *sql, const std::string &subspace)
{
    // SQLITE_STATIC means SQLite keeps the pointer, not a copy. The string must outlive the
    // statement, which holds for both callers because they finalize before they return.
    int rc = sqlite3_bind_text(st, 1, subspace.c_str(), static_cast<int>(subspace.size()),
                               SQLITE_STATIC);
    if (rc == SQLITE_OK)
        return nullptr;
    return msg_create(152439, 55000,
                      "Error occurred in SQL '%s' bind operation for subspace '%s' (%d).\n",
                      ARGDESC_STRING, sql, ARGDESC_STRING, subspace.c_str(), ARGDESC_INT,
                      inttostr(rc));
}

// Marks a record as present in the cache. load_recs_cache calls it after the rows are loaded; a
// failure here makes it remove those rows again.
errinfo *insert_submap(RecCache *c, const std::string &subspace, uint64_t t)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(c->db, kSubmapInsert, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return msg_create(151781, 55000,
                          "SQL statement error occurred in preparing an operation to insert a "
                          "subspace in cache (%d).\n",
                          ARGDESC_INT, inttostr(rc));
    errinfo *e = bind_subspace(st, kSubmapInsert, subspace);
    if (e == nullptr &&
        (rc = sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(t))) != SQLITE_OK)
        e = msg_create(152428, 55000,
                       "Error occurred in SQL '%s' bind operation for save time '%s' (%d).\n",
                       ARGDESC_STRING, kSubmapInsert, ARGDESC_STRING, std::to_string(t).c_str(),
                       ARGDESC_INT, inttostr(rc));
    if (e == nullptr && (rc = sqlite3_step(st)) != SQLITE_DONE)
        e = msg_create(151782, 55000,
                       "SQL statement error occurred during an operation to insert a subspace "
                       "in cache (%d).\n",
                       ARGDESC_INT, inttostr(rc));
    sqlite3_finalize(st);
    return e;
}

// An empty table gives 0, so that "rowid > 0" in drop_rows_after later covers whatever a first
// load added.
int64_t max_rowid(sqlite3 *db, const char *table)
{
    std::string sql = std::string("SELECT ifnull(max(rowid), 0) FROM ") + table;
    sqlite3_stmt *st = nullptr;
    int64_t v = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

// Drops what a failed load appended, so that a record is in the cache whole
// or not at all.
void drop_rows_after(sqlite3 *db, int64_t idx_rowid, int64_t ss_rowid)
{
    // Works because new rows get rowids above the highest one in use. If the tables stood at 120
    // and 8 before the load, rows 121 and up and 9 and up are removed. This holds only while the
    // mutex keeps other loads out.
    std::string sql = "DELETE FROM tbl_idx_records WHERE rowid > " + std::to_string(idx_rowid) +
                      "; DELETE FROM tbl_ss_records WHERE rowid > " + std::to_string(ss_rowid);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// The subspace as the cache stores it: "S/" ("/" for none), so that a
// pattern "S/%" matches S and what lies below it, never a sibling.
std::string cache_subspace(const zv_index_t *zh, const char *recpath, bool v1)
{
    char buf[ZV_PATH_MAX] = "";
    errinfo *e = v1 ? get_subspace_from_recpath_v1(zh, recpath, buf, sizeof buf)
                    : get_subspace_from_recpath(zh, recpath, buf, sizeof buf);
    // A path whose subspace cannot be derived is stored like one without a subspace, as "/".
    if (e) {
        msg_free(e);
        buf[0] = '\0';
    }
    return std::string(buf) + "/";
}

// The search form of the subspace. Unlike cache_subspace it gives an empty string, not "/", when
// none is set, so such a handle sees records of nested subspaces in the cache too.
std::string query_subspace(const zv_index_t *zh)
{
    const char *s = get_index_subspace(zh);
    return s && *s ? std::string(s) + "/" : std::string();
}

// Loads up to k records from pos into the cache (cached ones are counted
// without being read again); pos stays on the record that brought the count
// to k, or becomes absent at the end. *low: the save time of the last record
// considered. With the cache mutex held.
errinfo *load_recs_cache(RecCache *c, zv_index_t *zh, bool v1, zv_file_entry **pos, uint32_t k,
                         int64_t *low, bool *gap)
{
    uint32_t n = 0;
    for (zv_file_entry *e = *pos; e; e = e->next) {
        *pos = e;
        *low = static_cast<int64_t>(e->savetime);
        // Passed over unread. The gap keeps note_span from declaring this stretch covered, since
        // the record may be committed later and must then be found by a new walk.
        if (e->incomplete) {
            *gap = true;
            continue;
        }
        bool cached = false;
        if (errinfo *err = is_rec_cached(c, e->savetime, &cached))
            return err;
        // A cached record counts but does not end the fill; the limit is tested after a fresh
        // load. This keeps fill_from_list moving: with k = 1 its next round starts on the record
        // just loaded, and if that cached record ended the fill, the position would never advance.
        if (cached) {
            ++n;
            continue;
        }
        // Taken right before the load, so that a failure can be undone back to this state.
        int64_t idx_rowid = max_rowid(c->db, "tbl_idx_records");
        int64_t ss_rowid = max_rowid(c->db, "tbl_ss_records");
        // The record's rows are added to those already in the cache, unlike the loads into a
        // session database, which replace the contents.
        errinfo *err = load_file_db_into_memory_db(zh, e->path, 1, v1 || e->check_lock ? 1 : 0,
                                                   c->db);
        if (!err)
            err = insert_submap(c, cache_subspace(zh, e->path, v1), e->savetime);
        if (err) {
            drop_rows_after(c->db, idx_rowid, ss_rowid);
            // A failed record does not spoil the walk in three cases. An incomplete or unreadable
            // one is skipped and leaves a gap, so it is tried again later. One that has
            // disappeared leaves no gap, since there is nothing to come back for. Other errors
            // stop the walk, with pos still on the failing record.
            if (incomplete(err)) {
                DPRINTF(1, "%s: load of '%s' failed with error: '%s'\n", "load_recs_cache", e->path,
                        etext(err));
                *gap = true;
            } else if (not_found(err)) {
                DPRINTF(3, "load_recs_cache: record '%s' is gone: %s\n", e->path, etext(err));
            } else if (unreadable(err)) {
                zv_log_rec_error(zh, e->savetime, e->path, err);
                *gap = true;
            } else {
                return err;
            }
            msg_free(err);
            continue;
        }
        // Leaves pos on this record, not on the next one: its rows may not all fit on the page,
        // and the cursor must be able to return to it.
        if (++n >= k)
            return nullptr;
    }
    *pos = nullptr;
    return nullptr;
}

// ---- walking ----
struct Walk {
    // The pointers are borrowed from index_lookup_6_zv, which builds one Walk per call and uses it
    // for both layouts, so res and the remaining quota carry over from one to the other.
    zv_session_t *s;
    zv_index_t *zh;
    const qvrfx6_query *q;
    zv_lookup_cursor *c;
    std::vector<idxrec6 *> *res;
    uint32_t want;        // the page's quota
    int64_t reached = 0;  // save time of the last record a fill considered
    bool gap = false;     // a record was passed over without being cached
};

// What the page still lacks. The comparison comes first because the unsigned subtraction would
// wrap to a huge number if there were more results than wanted.
uint32_t missing(const Walk &w)
{
    return w.res->size() >= w.want ? 0 : w.want - static_cast<uint32_t>(w.res->size());
}

// Fills from a record list, newest first, starting at the cursor's record.
errinfo *fill_from_list(Walk &w, zv_file_entry *list, bool v1)
{
    zv_file_entry *pos = list;
    if (w.c->recname[0]) {
        // Skips what is newer than the cursor's record but keeps that record itself. The position
        // is found by time, so it works even if the record has been removed since. If no time can
        // be read from the name, the list is taken from its start.
        int64_t stop = 0;
        if (errinfo *e = get_ts_from_name(base_time_digits(w.c->recname).c_str(), &stop))
            msg_free(e);
        else
            while (pos && static_cast<int64_t>(pos->savetime) > stop)
                pos = pos->next;
    }
    Times tm = times_of(w.q);
    int64_t low = tm.op == QVRFX_TM_RANGE ? tm.low : 0;
    std::string subspace = query_subspace(w.zh);
    errinfo *err = nullptr;
    // Each round loads some records and then queries the cache, until the page is full or the list
    // ends. Records whose rows do not match the query simply lead to another round.
    while (pos && missing(w) > 0) {
        if ((err = lock_cache("load_recs_cache")))
            break;
        // Looked up anew in each round, because the mutex is released in between and
        // idx_cleanup_rec_cache may delete the cache meanwhile.
        RecCache *c = nullptr;
        err = get_cache(w.zh, &c);
        if (!err) {
            err = load_recs_cache(c, w.zh, v1, &pos, missing(w), &low, &w.gap);
            w.reached = low;
        }
        // low limits the answer to times this walk has reached. Suppose the cache has 100 and,
        // from an earlier lookup, 50, while 80 is not loaded yet: with low at 100 the rows of 50
        // wait until 80 has been read. The offset runs on across rounds, so rows already returned
        // are not read twice.
        if (!err)
            err = query_rows(c->db, w.q, w.zh, subspace.c_str(), low,
                             static_cast<int32_t>(missing(w)), &w.c->offset, w.res, nullptr,
                             nullptr, nullptr);
        errinfo *ue = unlock_cache("load_recs_cache");
        if (!err)
            err = ue;
        if (err)
            break;
    }
    // Remembers where to go on; an empty name means the list was used up.
    std::snprintf(w.c->recname, sizeof w.c->recname, "%s", pos ? pos->path : "");
    return err;
}

// The path breaks ties so that equal times have a fixed order, which resuming in bucket_walk
// relies on.
bool later(const zv_file_entry *a, const zv_file_entry *b)
{
    if (a->savetime != b->savetime)
        return a->savetime > b->savetime;
    return std::strcmp(a->path, b->path) > 0;
}

// Sorts a list newest first (by path, descending, within one time).
zv_file_entry *sort_entries(zv_file_entry *list)
{
    std::vector<zv_file_entry *> v;
    for (zv_file_entry *e = list; e; e = e->next)
        v.push_back(e);
    std::stable_sort(v.begin(), v.end(), later);
    zv_file_entry *head = nullptr;
    // Links from the oldest entry backwards, so each entry is pointed at the newer part's
    // successor and the newest one ends up as head. An empty list gives null.
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
        (*it)->next = head;
        head = *it;
    }
    return head;
}

// ---- what the cache covers ----
constexpr int64_t kNoTime = INT64_MAX;

// The newest save time a query can answer, kNoTime when it has no bound.
int64_t query_top(const qvrfx6_query *q)
{
    // Match 4 excludes the time itself and match 6 and QVRFX_TM_ASOF include it: for time 500 the
    // results are 499 and 500. A range ending at -1, or a time of 0 or less in these three
    // matches, has no bound.
    Times tm = times_of(q);
    switch (tm.op) {
    case QVRFX_TM_EQUAL:
        return tm.low;
    case 4:
        return tm.low > 0 ? tm.low - 1 : kNoTime;
    case 6:
    case QVRFX_TM_ASOF:
        return tm.low > 0 ? tm.low : kNoTime;
    case QVRFX_TM_RANGE:
        return tm.high != -1 ? tm.high : kNoTime;
    default:
        return kNoTime;
    }
}

// The oldest save time a query can answer.
int64_t query_bottom(const qvrfx6_query *q)
{
    // Match 3 excludes the time itself, so 500 gives 501. Matches without a lower limit give
    // INT64_MIN, and just a span that reaches down that far covers them completely.
    Times tm = times_of(q);
    switch (tm.op) {
    case QVRFX_TM_EQUAL:
    case QVRFX_TM_AFTER:
    case QVRFX_TM_RANGE:
        return tm.low;
    case 3:
        return tm.low + 1;
    default:
        return INT64_MIN;
    }
}

// Walks of the handle's subspace (and nesting) share what they covered.
std::string walk_scope(const zv_index_t *zh)
{
    // The nesting flag belongs to the scope because a walk without nesting does not list the
    // subspaces below and so proves nothing about them. The newline separates the flag from the
    // subspace.
    return query_subspace(zh) + (is_index_subspace_lookup_nested(zh) ? "\n1" : "\n0");
}

// With the cache mutex held.
void add_span(RecCache *c, const std::string &scope, int64_t low, int64_t high)
{
    // Happens when the walk considered no time inside its own bounds; there is nothing to note
    // then.
    if (low > high)
        return;
    Span merged{scope, low, high};
    std::vector<Span> keep;
    for (const Span &s : c->spans) {
        // Spans join when they share at least one time: [50,80] and [80,120] become [50,120],
        // while [50,79] and [80,120] stay apart. One pass is enough, because the stored spans of a
        // scope do not overlap, so growing over one of them cannot reach another.
        if (s.scope == scope && s.low <= merged.high && merged.low <= s.high) {
            merged.low = std::min(merged.low, s.low);
            merged.high = std::max(merged.high, s.high);
        } else {
            keep.push_back(s);
        }
    }
    keep.push_back(merged);
    c->spans = std::move(keep);
}

// The newest save time the cache holds for the handle's subspace, or none.
errinfo *newest_cached(RecCache *c, const std::string &subspace, bool *any, int64_t *newest)
{
    *any = false;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(c->db, kSubmapNewest, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return msg_create(152304, 55000,
                          "SQL statement error occurred in preparing an operation to query "
                          "subspace in cache (%d).\n",
                          ARGDESC_INT, inttostr(rc));
    // The newest row comes first, so a single step answers the question.
    errinfo *e = bind_subspace(st, kSubmapNewest, subspace);
    if (e == nullptr && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        *any = true;
        *newest = sqlite3_column_int64(st, 0);
    } else if (e == nullptr && rc != SQLITE_DONE) {
        e = msg_create(152304, 55000,
                       "SQL statement error occurred in preparing an operation to query "
                       "subspace in cache (%d).\n",
                       ARGDESC_INT, inttostr(rc));
    }
    sqlite3_finalize(st);
    return e;
}

// Answers from the cache alone when earlier walks left every record from the
// query's newest time down in it; *whole: down to the query's oldest time too,
// so no bucket needs listing.
errinfo *covered_cache_query(Walk &w, bool *whole)
{
    *whole = false;
    int64_t top = query_top(w.q);
    int32_t op = times_of(w.q).op;
    // Queries without a newest time of their own go on to the bucket walk, and so does a range
    // with an open end, through kNoTime.
    bool boundable = op == 4 || op == 6 || op == QVRFX_TM_ASOF || op == QVRFX_TM_RANGE;
    if (!boundable || top == kNoTime)
        return nullptr;
    if (errinfo *e = lock_cache("lookup_rec_cache"))
        return e;
    RecCache *c = nullptr;
    errinfo *err = get_cache(w.zh, &c);
    std::string subspace = query_subspace(w.zh);
    bool any = false;
    int64_t newest = 0;
    if (!err)
        err = newest_cached(c, subspace, &any, &newest);
    // Points into the cache's own vector, so it may be used only until the mutex is released.
    const Span *span = nullptr;
    if (!err && any) {
        std::string scope = walk_scope(w.zh);
        for (const Span &s : c->spans)
            if (s.scope == scope && s.low <= top && s.high >= top)
                span = &s;
    }
    // Take a span [100,900]. A range from 200 to 700 is answered whole, since 100 <= 200. Match 6
    // with time 700 gets its rows down to 100 from here, but its oldest time is INT64_MIN, so the
    // buckets must still be walked.
    if (span) {
        *whole = span->low <= query_bottom(w.q);
        // The cursor's offset moves on with the rows taken here, so a bucket walk that follows
        // continues behind them instead of repeating them.
        err = query_rows(c->db, w.q, w.zh, subspace.c_str(), span->low,
                         static_cast<int32_t>(missing(w)), &w.c->offset, w.res, nullptr, nullptr,
                         nullptr);
    }
    errinfo *ue = unlock_cache("lookup_rec_cache");
    if (!err)
        err = ue;
    else
        msg_free(ue);
    return err;
}

// Notes what a bucket walk passed over whole: from its start down to the last
// record it considered, or to the query's oldest time when it ran out.
void note_span(Walk &w, int64_t start, bool ran_out)
{
    // A skipped record would be lost to later queries if its time were declared covered, so one
    // gap discards the whole stretch.
    if (w.gap)
        return;
    // Example: a walk from 900 that fills its page at record 400 notes [400,900]. If it runs out
    // of records instead, and the query is a range from 200, it notes [200,900], since nothing
    // more exists down to there.
    int64_t end = ran_out ? query_bottom(w.q) : w.reached;
    errinfo *e = lock_cache("lookup_rec_cache");
    RecCache *c = nullptr;
    if (!e && !(e = get_cache(w.zh, &c)))
        add_span(c, walk_scope(w.zh), end, start);
    if (!e)
        e = unlock_cache("lookup_rec_cache");
    // An error is dropped on purpose of the flow: the span is a shortcut, and without it the next
    // query just lists the buckets again.
    msg_free(e);
}

errinfo *bucket_walk(Walk &w)
{
    // Walks the time buckets of the current layout from new to old, group by group, filling the
    // cache and the page. The bucket list must arrive newest first with equal numbers next to each
    // other, as both the resuming and the grouping below depend on it.
    char area[ZV_PATH_MAX];
    if (errinfo *e = zv_get_meta_qx_sub_path2(w.zh, area, sizeof area))
        return e;
    zv_file_entry *buckets = nullptr;
    if (errinfo *e = zv_get_ts10k_dir_entries(w.zh, area, &buckets, w.q, zv_bucket_in_range)) {
        free_file_entries(buckets);
        return e;
    }
    // Where this call's walk begins; unknown when it resumes at a bucket whose
    // records were already passed.
    bool known = true;
    int64_t start = query_top(w.q);
    if (w.c->recname[0]) {
        // The cursor's record is where the walk really starts, so the span must begin there and
        // not at the query's newest time.
        if (errinfo *e = get_ts_from_name(base_time_digits(w.c->recname).c_str(), &start)) {
            msg_free(e);
            known = false;
        }
    } else if (w.c->bucketname[0]) {
        // The previous page ended exactly with the last record of this bucket, so the save time
        // reached is not known and no span is noted.
        known = false;
    }
    zv_file_entry *b = buckets;
    if (w.c->bucketname[0]) {
        // Resume at the cursor's bucket, or where it would sort.
        zv_file_entry mark{};
        // The bucket number follows the seven characters "_ts10k_" of the directory name. It goes
        // into a made-up entry so that later() can compare the cursor with real buckets, including
        // when the cursor's bucket no longer exists.
        int64_t number = 0;
        const char *base = std::strrchr(w.c->bucketname, '/');
        base = base ? base + 1 : w.c->bucketname;
        if (std::strncmp(base, "_ts10k_", 7) == 0) {
            if (errinfo *e = get_ts_from_name(base + 7, &number))
                msg_free(e);
        }
        mark.savetime = static_cast<uint64_t>(number);
        mark.path = w.c->bucketname;
        while (b && later(b, &mark))
            b = b->next;
    }
    errinfo *err = nullptr;
    while (b && !err) {
        zv_file_entry *first = b;
        zv_file_entry *records = nullptr;
        // Directories with the same number, from different subspaces, are read as one group. If
        // one has records 178 and 172 and the other 175, they must be merged to 178, 175, 172;
        // walking them in turn would break the newest-first order.
        for (; b && b->savetime == first->savetime && !err; b = b->next) {
            zv_file_entry *one = nullptr;
            err = zv_get_dir_rec_entries_range(w.zh, b->path, &one, w.q, zv_rec_in_range);
            // Moves the entries to the front of the group's list. This reverses them, which does
            // not matter because they are sorted right after.
            while (one) {
                zv_file_entry *next = one->next;
                one->next = records;
                records = one;
                one = next;
            }
        }
        records = sort_entries(records);
        if (!err)
            err = fill_from_list(w, records, false);
        free_file_entries(records);
        if (err)
            break;
        if (missing(w) == 0) {
            // The group's first bucket is kept, not the next one, so the following call reads the
            // same group again and finds its place through recname and the offset.
            std::snprintf(w.c->bucketname, sizeof w.c->bucketname, "%s", first->path);
            w.c->done = 1;
            break;
        }
        // The group is used up. A record name left here would make the next page or group start in
        // the wrong place.
        w.c->recname[0] = '\0';
        w.c->bucketname[0] = '\0';
    }
    if (!err && known)
        note_span(w, start, missing(w) > 0);
    free_file_entries(buckets);
    return err;
}

// This layout is read as one list without buckets, so the query's times are applied to the list
// afterwards and no span is noted.
errinfo *v1_walk(Walk &w)
{
    char *root = get_index_recpath2_v1(w.zh);
    if (!root)
        return err_set(1, ENAMETOOLONG);
    zv_file_entry *list = nullptr;
    errinfo *err = get_dir_entries_v1(w.zh, root, &list, 0);
    std::free(root);
    // Records outside the query's times hold no rows for it: never read them.
    zv_file_entry **link = &list;
    // link points at the pointer that leads to the current entry, so the head of the list is
    // removed in the same way as an entry in the middle.
    while (*link) {
        if (!zv_rec_in_range(w.q, static_cast<int64_t>((*link)->savetime))) {
            zv_file_entry *gone = *link;
            *link = gone->next;
            free_file_entry(gone);
        } else {
            link = &(*link)->next;
        }
    }
    list = sort_entries(list);
    if (!err)
        err = fill_from_list(w, list, true);
    free_file_entries(list);
    if (!err && missing(w) == 0)
        w.c->done = 1;
    return err;
}

// Order matters: the cache is asked first, then the buckets supply what is still missing. The
// version 1 layout does not use the spans.
errinfo *walk_lookup(Walk &w)
{
    if (w.c->v1)
        return v1_walk(w);
    bool whole = false;
    if (errinfo *e = covered_cache_query(w, &whole))
        return e;
    if (missing(w) == 0) {
        w.c->done = 1;
        return nullptr;
    }
    // When the cache covered the query down to its oldest time, a short page is the full answer
    // for this layout.
    return whole ? nullptr : bucket_walk(w);
}

// One record in the session's memory database, read from the cursor's offset.
errinfo *query_loaded(Walk &w, const char *path, bool *absent)
{
    *absent = false;
    // Returns the not-found error together with absent set, so the caller can log it or turn it
    // into an empty result. The caller then owns that error.
    bool reloaded = false;
    errinfo *e = ensure_loaded(w.zh, w.s->mem, path, &reloaded);
    if (e && not_found(e)) {
        *absent = true;
        return e;
    }
    if (e)
        return e;
    // Another record, or one just read in, starts at its first row. If the same record is still
    // loaded, the cursor's offset continues the page.
    if (reloaded || std::strcmp(w.c->recname, path) != 0) {
        std::snprintf(w.c->recname, sizeof w.c->recname, "%s", path);
        w.c->offset = 0;
    }
    // No subspace and no oldest time are needed, since the database holds this one record.
    e = query_rows(w.s->mem, w.q, w.zh, "", 0, static_cast<int32_t>(missing(w)), &w.c->offset,
                   w.res, nullptr, nullptr, nullptr);
    if (!e && missing(w) == 0)
        w.c->done = 1;
    return e;
}

// The record path follows directly from the save time, so nothing has to be listed.
errinfo *direct_lookup(Walk &w)
{
    Times tm = times_of(w.q);
    uint64_t t = static_cast<uint64_t>(tm.low);
    char path[ZV_PATH_MAX];
    errinfo *e = w.c->v1 ? get_index_pathname2_v1(w.zh, t, path, sizeof path)
                         : zv_get_rec_path2(w.zh, t, path, sizeof path);
    if (e)
        return e;
    bool absent = false;
    e = query_loaded(w, path, &absent);
    if (!absent)
        return e;
    DPRINTF(1, "lookup_index_eq: loading of '%s' failed with error: %s\n", path, etext(e));
    msg_free(e);
    // The path covers the handle's own subspace alone. With a subspace set or nesting switched on,
    // the record may lie elsewhere, so a missing one leads to the walk, unless the attribute
    // forbids it. Otherwise absence is an empty result and not an error.
    const char *sub = get_index_subspace(w.zh);
    if (((sub && *sub) || is_index_subspace_lookup_nested(w.zh)) &&
        !attr_true(w.zh, "index DB2 skip subspace lookup nested"))
        return walk_lookup(w);
    return nullptr;
}

// Goes from a save file name to a key file, from there to a record name, then to its save time and
// finally to the record's path. From that point it is the same as a lookup by time.
errinfo *savefilename_lookup(Walk &w)
{
    int32_t appid = zv_thread_appid();
    if (appid != 19 && appid != 25)
        return msg_create(149182, 55000,
                          "The savefilename feature is not supported for this application (%d).\n",
                          ARGDESC_INT, inttostr(appid));
    const char *name = w.q->path ? w.q->path : "";
    char key[ZV_PATH_MAX];
    errinfo *e = index_get_savefilename_path(w.zh, name, get_index_subspace(w.zh), w.c->v1, key,
                                             sizeof key);
    if (e)
        return e;
    // A database of its own, so that reading the key file does not push the loaded record out of
    // the session's memory database.
    sqlite3 *kdb = nullptr;
    if ((e = create_sqlite_mem_db(&kdb)))
        return e;
    std::string recfile;
    e = load_file_db_into_memory_db(w.zh, key, 0, 0, kdb);
    if (!e) {
        sqlite3_stmt *st = nullptr;
        int rc = sqlite3_prepare_v2(kdb, ZV_SQL_SELECT_SFN, -1, &st, nullptr);
        if (rc != SQLITE_OK) {
            e = msg_create(152438, 55000,
                           "Error occurred during an SQL '%s' prepare statement (%d).\n",
                           ARGDESC_STRING, ZV_SQL_SELECT_SFN, ARGDESC_INT, inttostr(rc));
        } else {
            // If there are several rows, the last one decides. Without a row the name stays empty
            // and goes to get_ts_from_name like that.
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                const unsigned char *v = sqlite3_column_text(st, 0);
                recfile = v ? reinterpret_cast<const char *>(v) : "";
            }
            if (rc != SQLITE_DONE)
                e = msg_create(115024, 55000,
                               "SQL statement error occurred in preparing a record lookup for a "
                               "save file name  (%d).\n",
                               ARGDESC_INT, inttostr(rc));
        }
        sqlite3_finalize(st);
    }
    // Done before the errors are looked at, so the database is released on each path below.
    destroy_sqlite_db(kdb);
    int64_t t = 0;
    char path[ZV_PATH_MAX] = "";
    if (!e && (e = get_ts_from_name(recfile.c_str(), &t)) == nullptr)
        e = w.c->v1 ? get_index_pathname2_v1(w.zh, static_cast<uint64_t>(t), path, sizeof path)
                    : zv_get_rec_path2(w.zh, static_cast<uint64_t>(t), path, sizeof path);
    if (!e) {
        bool absent = false;
        e = query_loaded(w, path, &absent);
    }
    // Not found at any of the stages means that no record has this name, which is an empty result.
    // The log names the record when its path was already known, otherwise the key file.
    if (e && not_found(e)) {
        DPRINTF(1,
                "lookup_index_savefilename: loading of index record '%s' for savefilename '%s' "
                "failed with error: %s\n",
                path[0] ? path : key, name, etext(e));
        msg_free(e);
        return nullptr;
    }
    return e;
}

errinfo *lookup_recs(Walk &w)
{
    switch (w.s->mode) {
    case ZV_MODE_READ:
    case ZV_MODE_DELETE_COMMIT: {
        Times tm = times_of(w.q);
        // A range with equal ends is a single time: 700 to 700 is looked up directly. The test for
        // a positive end keeps an open range, 700 to -1, on the normal path.
        if (tm.op == QVRFX_TM_EQUAL ||
            (tm.op == QVRFX_TM_RANGE && tm.high > 0 && tm.high == tm.low))
            return direct_lookup(w);
        if (attr_true(w.zh, "index enable savefilename feature"))
            return savefilename_lookup(w);
        return walk_lookup(w);
    }
    case ZV_MODE_SAVE: {
        // The save's own entries, continued page by page at the offset.
        errinfo *e = query_rows(w.s->mem, w.q, w.zh, "", 0, static_cast<int32_t>(missing(w)),
                                &w.c->offset, w.res, nullptr, nullptr, nullptr);
        // A running save has its entries in memory and nowhere else. Setting v1 keeps
        // index_lookup_6_zv from starting a second pass for the other layout, which would read the
        // same database again.
        w.c->v1 = 1;
        if (!e && missing(w) == 0)
            w.c->done = 1;
        return e;
    }
    default:
        return msg_create(106821, 55000, "Unable to perform the %d operation.\n", ARGDESC_INT,
                          inttostr(w.s->mode));
    }
}

}  // namespace

// The successor is read before the element is freed.
void zv_idxrec_lst_t_free(zv_idxrec_lst_t *list)
{
    while (list) {
        zv_idxrec_lst_t *next = list->next;
        free_entry(list->rec);
        std::free(list);
        list = next;
    }
}

// Frees the copied bytes as well as the decoded record, which may be null.
void raw_idxrec_lst_t_free(raw_idxrec_lst_t *list)
{
    while (list) {
        raw_idxrec_lst_t *next = list->next;
        free_entry(list->rec);
        std::free(list->bytes);
        std::free(list);
        list = next;
    }
}

errinfo *lookup_idxrec_db(sqlite3 *db, const qvrfx6_query *query, const zv_index_t *h,
                          const char *subspace, int64_t min_time, int32_t max, int32_t *offset,
                          zv_idxrec_lst_t **list, uint32_t *count, raw_idxrec_lst_t **raw)
{
    // At least one output is required, because a record read without one would have no owner.
    if (!list && !raw)
        return msg_create(126231, 55000,
                          "Internal error - An output list pointer must be provided.\n");
    if (!db || !query || !h)
        return err_set(1, EINVAL);
    return query_rows(db, query, h, subspace ? subspace : "", min_time, max, offset, nullptr, list,
                      count, raw);
}

errinfo *index_get_savefilename_from_recdb(const zv_index_t *h, sqlite3 *db, char *buf, size_t size)
{
    if (!buf || size == 0)
        return nullptr;
    // Set first, so that an application without save file names or a database without entries
    // leaves an empty string and still counts as success.
    buf[0] = '\0';
    int32_t appid = zv_thread_appid();
    if (appid != 19 && appid != 25)
        return nullptr;
    // A zeroed query names no path and no time; with a limit of 1 the first row is enough to get
    // the name from.
    qvrfx6_query q{};
    zv_idxrec_lst_t *list = nullptr;
    int32_t offset = 0;
    errinfo *e = lookup_idxrec_db(db, &q, h, "", 0, 1, &offset, &list, nullptr, nullptr);
    if (!e && list && list->rec->sr_filename)
        std::snprintf(buf, size, "%s", list->rec->sr_filename);
    zv_idxrec_lst_t_free(list);
    return e;
}

errinfo *index_get_savefilename_path(const zv_index_t *h, const char *name, const char *subspace,
                                     int v1, char *buf, size_t size)
{
    // Checked before either layout is chosen, since the name becomes the last component of a path.
    if (errinfo *e = zv_check_savefile_name(name))
        return e;
    if (!v1)
        return zv_get_savefilename_key_path(h, subspace ? subspace : "", name, buf, size);
    if (subspace && *subspace)
        if (errinfo *e = zv_check_subspace(subspace))
            return e;
    char *dir = get_index_recpath_v1(zv_device_path(h), get_client_name(h), zv_thread_appid(),
                                     subspace ? subspace : "");
    if (!dir)
        return err_set(1, ENAMETOOLONG);
    int n = std::snprintf(buf, size, "%s/keys/savefilename/%s", dir, name);
    std::free(dir);
    // Refuses a truncated path, and also one over 4095 characters when the buffer would be larger,
    // because PATH_MAX on Linux is 4096 including the final zero.
    if (n < 0 || static_cast<size_t>(n) >= size || n > 4095)
        return err_set(1, ENAMETOOLONG);
    return nullptr;
}

errinfo *index_lookup_6_zv(index_handle_t *h, qvrfx_last **cursor, qvrfx6_query *query,
                           uint32_t *count, idxrec6 ***records)
{
    // Returns one page. count is the quota on entry and the number of records on return. cursor is
    // null for the first page, and a null cursor on return means that there are no more pages. The
    // current layout is read first and the version 1 layout fills the rest.
    zv_session_t *s = zv_session_of(h);
    zv_index_t *zh = zv_session_index(h);
    if (!s || !zh || !cursor || !query)
        return err_set(1, EINVAL);
    uint32_t want = count && *count ? *count : kDefaultCount;
    if (count)
        *count = 0;
    if (records)
        *records = nullptr;
    // Refused before any record is read.
    if (query->qtime.match == 2) {
        // The query text is thrown away; the call is made for the error it can return.
        char sql[4 * ZV_PATH_MAX];
        if (errinfo *e = zv_build_record_query(query, false, "", "", sql, sizeof sql))
            return e;
    }
    // The cursor is taken from the caller at once. It is freed on an error, and the caller must
    // not be left with a pointer to it.
    auto *c = reinterpret_cast<zv_lookup_cursor *>(*cursor);
    *cursor = nullptr;
    if (c) {
        c->done = 0;
        // A cursor comes back from the caller, so its strings are terminated here before they are
        // used as names.
        c->recname[ZV_PATH_MAX - 1] = c->subspace[ZV_PATH_MAX - 1] =
            c->bucketname[ZV_PATH_MAX - 1] = '\0';
    } else if (!(c = static_cast<zv_lookup_cursor *>(std::calloc(1, sizeof *c)))) {
        return err_set(1, ENOMEM);
    } else {
        const char *sub = get_index_subspace(zh);
        std::snprintf(c->subspace, sizeof c->subspace, "%s", sub ? sub : "");
    }
    std::vector<idxrec6 *> res;
    Walk w{s, zh, query, c, &res, want};
    errinfo *e = lookup_recs(w);
    if (!e && missing(w) > 0) {
        if (!c->v1) {
            // The rest from the version 1 layout.
            c->v1 = 1;
            // The position belonged to the current layout. The offset is kept, because a walk
            // reads both layouts from the same cache; a lookup of a single record sets it to 0
            // itself when the path changes.
            c->recname[0] = '\0';
            c->bucketname[0] = '\0';
            e = lookup_recs(w);
            // A page still short after both layouts is the last one. If it is full, the cursor
            // stays in version 1 and the next call resumes there.
            if (!e && missing(w) > 0) {
                std::free(c);
                c = nullptr;
            }
        } else {
            std::free(c);
            c = nullptr;
        }
    }
    // Stays null when nothing was found, together with a count of 0.
    idxrec6 **out = nullptr;
    if (!e && !res.empty()) {
        out = static_cast<idxrec6 **>(std::malloc(res.size() * sizeof(idxrec6 *)));
        if (!out)
            e = err_set(1, ENOMEM);
        else
            std::copy(res.begin(), res.end(), out);
    }
    // Until this point the records belong to res; after it they belong to the array handed out.
    // That is why an error frees both the cursor and the entries.
    if (e) {
        std::free(c);
        free_all(res);
        return e;
    }
    *cursor = reinterpret_cast<qvrfx_last *>(c);
    if (records)
        *records = out;
    else
        index_free_records(static_cast<uint32_t>(res.size()), out);
    if (count)
        *count = static_cast<uint32_t>(res.size());
    return nullptr;
}

errinfo *index_lookup_zv(index_handle_t *h, qvrfx_last **cursor, qvrfx_query *query,
                         uint32_t *count, idxrec6 ***records)
{
    if (!query)
        return err_set(1, EINVAL);
    qvrfx6_query q{};
    q.path = query->name;
    q.fid = query->fid;
    q.name_space = static_cast<uint32_t>(zv_thread_appid());
    q.qtime.match = query->qtime.match;
    // The older query has a single time, so a range becomes one from that time to an open end, -1.
    if (q.qtime.match == QVRFX_TM_RANGE)
        q.qtime.range = {query->qtime.time, -1};
    else
        q.qtime.time = query->qtime.time;
    return index_lookup_6_zv(h, cursor, &q, count, records);
}

errinfo *index_lookup_1_zv(index_handle_t *h, qvrfx_query *query, idxrec6 **record)
{
    // Cleared first, so the caller sees null after an error or when nothing matched.
    if (record)
        *record = nullptr;
    qvrfx_last *cursor = nullptr;
    uint32_t count = 1;
    idxrec6 **recs = nullptr;
    errinfo *e = index_lookup_zv(h, &cursor, query, &count, &recs);
    // One record is wanted, so the position for a next page is given up here.
    std::free(cursor);
    if (!e && count >= 1 && recs && record) {
        *record = recs[0];
        // The record now belongs to the caller. Its slot is cleared so that freeing the array does
        // not free the record too.
        recs[0] = nullptr;
    }
    index_free_records(e ? 0 : count, recs);
    return e;
}

// ---- raw enumeration ----
struct raw_lookup_t {
    // State of one enumeration. raw_lookup_ss loads a record into mem and steps to the next one;
    // raw_lookup_idxrec then pages through the loaded record. A record's entries must therefore be
    // fetched before the next call of raw_lookup_ss.
    CLIENT *clnt = nullptr;
    zv_index_t *zh = nullptr;
    char *recarea = nullptr;
    sqlite3 *mem = nullptr;
    zv_file_entry *list = nullptr;
    // Borrowed from list, which owns the entries; this is the record the next raw_lookup_ss will
    // load.
    zv_file_entry *pos = nullptr;
    // Rows already read from the loaded record; set back to 0 when raw_lookup_ss moves on.
    int32_t offset = 0;
};

errinfo *raw_lookup_open(int32_t appid, const attr *attributes, raw_lookup_t **out)
{
    if (!out)
        return msg_create(122137, 0,
                          "Internal error - The handle to the Stovane target is NULL.\n");
    *out = nullptr;
    auto *r = new raw_lookup_t;
    errinfo *e = zv_pconn(attributes, &r->clnt);
    if (!e && !(r->zh = zv_client_index(r->clnt)))
        e = err_set(1, EINVAL);
    // Set before the paths below are built and left set on this thread afterwards.
    zv_set_thread_appid(appid);
    char area[ZV_PATH_MAX];
    if (!e && !(e = zv_get_meta_qx_path2(r->zh, area, sizeof area)))
        r->recarea = strdup(area);
    zv_file_entry *cur = nullptr, *old = nullptr;
    if (!e)
        e = zv_get_rec_entries_recursive(r->zh, r->recarea, &cur);
    if (!e) {
        char *v1dir = get_index_sub_path2_v1(r->zh);
        e = v1dir ? get_dir_entries_v1(r->zh, v1dir, &old, 0) : err_set(1, ENAMETOOLONG);
        std::free(v1dir);
    }
    if (!e) {
        // One list, newest first; one save time in both layouts is refused.
        zv_file_entry *all = cur;
        zv_file_entry **tail = &all;
        while (*tail)
            tail = &(*tail)->next;
        *tail = old;
        // The joined list now owns both halves, so the frees further down must not see them again.
        cur = old = nullptr;
        all = sort_entries(all);
        // After sorting, equal times are neighbours, so comparing each entry with its successor
        // finds a duplicate.
        for (zv_file_entry *x = all; x && x->next && !e; x = x->next)
            if (x->savetime == x->next->savetime)
                e = msg_create(149181, 55000,
                               "Unable to decode metadata record '%s' due an unexpected entry "
                               "'%s'.\n",
                               ARGDESC_FILE, x->path, ARGDESC_FILE, x->next->path);
        // Stored even when a duplicate was found, so that raw_lookup_close frees the entries.
        r->list = r->pos = all;
    }
    free_file_entries(cur);
    free_file_entries(old);
    if (e) {
        raw_lookup_close(r);
        return e;
    }
    *out = r;
    return nullptr;
}

errinfo *raw_lookup_ss(raw_lookup_t *r, raw_ss_t **out)
{
    if (!r)
        return msg_create(122137, 0,
                          "Internal error - The handle to the Stovane target is NULL.\n");
    if (out)
        *out = nullptr;
    // Save file name keys lie in the same area as the records but are not records themselves.
    while (r->pos && std::strstr(r->pos->path, "keys/savefilename"))
        r->pos = r->pos->next;
    // The end of the enumeration is success with a null output.
    if (!r->pos)
        return nullptr;
    errinfo *e = nullptr;
    if (!r->mem)
        e = create_sqlite_mem_db(&r->mem);
    // The lock is tested in both layouts: an uncommitted record is empty.
    if (!e)
        e = load_file_db_into_memory_db(r->zh, r->pos->path, 0, 1, r->mem);
    if (!e)
        e = lookup_ss_db(r->mem, nullptr, r->pos->savetime, r->pos->path, nullptr, out);
    // Steps on after success and also past an uncommitted record, whose error is still returned,
    // so the caller can simply call again. After another error the position stays, and the next
    // call tries the same record.
    if (!e || incomplete(e)) {
        r->pos = r->pos->next;
        r->offset = 0;
    }
    return e;
}

errinfo *raw_lookup_idxrec(raw_lookup_t *r, raw_idxrec_lst_t **out, int32_t max)
{
    if (!r)
        return msg_create(122137, 0,
                          "Internal error - The handle to the Stovane target is NULL.\n");
    if (!out)
        return msg_create(126231, 55000,
                          "Internal error - An output list pointer must be provided.\n");
    *out = nullptr;
    // No record has been loaded yet, so there are no entries to return.
    if (!r->mem)
        return nullptr;
    qvrfx6_query q{};
    return query_rows(r->mem, &q, r->zh, "", 0, max, &r->offset, nullptr, nullptr, nullptr, out);
}

void raw_lookup_close(raw_lookup_t *r)
{
    // Also used by raw_lookup_open for a handle that is only partly set up, so members may still
    // be null here.
    if (!r)
        return;
    if (r->clnt)
        CLNT_DESTROY(r->clnt);
    std::free(r->recarea);
    destroy_sqlite_db(r->mem);
    free_file_entries(r->list);
    delete r;
}

// Makes the cache drop one save time of the handle's client and application. A later walk that
// meets the record finds it missing from tbl_submap and reads it again. The spans stay as they
// are, so a query answered from them gets no rows for that time.
void zv_rec_cache_forget(const zv_index_t *h, uint64_t savetime)
{
    std::string key, client;
    if (!h)
        return;
    if (errinfo *e = cache_key(h, &key, &client)) {
        msg_free(e);
        return;
    }
    errinfo *e = lock_cache("zv_rec_cache_forget");
    if (e) {
        msg_free(e);
        return;
    }
    for (RecCache *c : caches()) {
        // Goes through the existing caches and does not create one, since a cache not made yet has
        // nothing to forget.
        if (c->key != key)
            continue;
        const std::string t = std::to_string(savetime);
        // The three tables go together: a row left in tbl_submap would claim that the record is
        // cached although its entries are gone.
        const std::string sql = "DELETE FROM tbl_idx_records WHERE savetime = " + t +
                                "; DELETE FROM tbl_ss_records WHERE ss_time = " + t +
                                "; DELETE FROM tbl_submap WHERE savetime = " + t;
        sqlite3_exec(c->db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    msg_free(unlock_cache("zv_rec_cache_forget"));
}

void idx_cleanup_rec_cache()
{
    errinfo *e = lock_cache("idx_cleanup_rec_cache");
    // Closes each database before its file is unlinked. Pointers to a RecCache are invalid after
    // this, and a later lookup builds a new cache through get_cache.
    for (RecCache *c : caches()) {
        sqlite3_close(c->db);
        if (!c->file.empty())
            unlink(c->file.c_str());
        delete c;
    }
    caches().clear();
    if (!e)
        msg_free(unlock_cache("idx_cleanup_rec_cache"));
    msg_free(e);
}
