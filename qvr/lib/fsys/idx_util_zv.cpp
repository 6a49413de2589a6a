// The appliance index's layout, record files and scans (see idx_util_zv.h).
#include "qvr/lib/fsys/idx_util_zv.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_vfs.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/text/qjtime.h"

// Builds the paths under which an appliance index keeps records and save sets, moves SQLite record
// files between appliance and memory, and scans directories for records. Path builders stack up:
// client, application, 2.0 root, area, time bucket. Builders that take a handle read the
// application number from thread state, so a thread sets it first. Loads and saves hold one
// process-wide mutex, because SQLite reaches the appliance through a registered file system whose
// context is set just around the copy. Scans collect entries, sort them newest first and return a
// linked list the caller frees. Version 1 has its own builders and scan.
const char ZV_SQL_CREATE_IDX[] =
    "CREATE TABLE IF NOT EXISTS tbl_idx_records (filename TEXT, fid TEXT, savetime INTEGER, "
    "xdr BLOB)";
const char ZV_SQL_CREATE_SS[] =
    "CREATE TABLE IF NOT EXISTS tbl_ss_records (ss_name TEXT, ss_time INTEGER, xdr BLOB)";
// Without IF NOT EXISTS, creating this table a second time in one database is an error, unlike the
// two record tables above.
const char ZV_SQL_CREATE_SFN[] = "CREATE TABLE tbl_savefilename_records (filename TEXT)";
const char ZV_SQL_INSERT_IDX[] =
    "INSERT INTO tbl_idx_records (`filename`, `fid`, `savetime`, `xdr`) VALUES (?, ?, ?, ?)";
const char ZV_SQL_INSERT_SS[] =
    "INSERT INTO tbl_ss_records (`ss_name`, `ss_time`, `xdr`) VALUES (?, ?, ?)";
// Rows are found by ss_time alone, and the same time is also written back, so zv_update_ss_record
// binds it twice, as parameters 2 and 4.
const char ZV_SQL_UPDATE_SS[] =
    "UPDATE tbl_ss_records SET ss_name = ? , ss_time = ?,  xdr = ? WHERE ss_time = ?";
const char ZV_SQL_INSERT_SFN[] = "INSERT INTO tbl_savefilename_records (`filename`) VALUES (?)";
const char ZV_SQL_SELECT_SFN[] = "SELECT filename FROM tbl_savefilename_records ";
const char ZV_SQL_SELECT_SS[] = "SELECT xdr FROM tbl_ss_records WHERE ss_time = ?";
const char ZV_SQL_SELECT_SS_NAME[] =
    "SELECT xdr FROM tbl_ss_records WHERE ss_time = ? AND ss_name = ?";
// SELECT * matches columns by position, so the file's table must have its columns in the same
// order as the one in memory. The schema name backupdb is the one copy_locked attaches.
const char ZV_SQL_ATTACH_IDX[] =
    "INSERT INTO tbl_idx_records SELECT * FROM backupdb.tbl_idx_records";
const char ZV_SQL_ATTACH_SS[] = "INSERT INTO tbl_ss_records SELECT * FROM backupdb.tbl_ss_records";

namespace {

constexpr int CODE = 55000;
// Longest path text fmt accepts, whatever the size of the caller's buffer, so that a path built
// here also fits the ZV_PATH_MAX arrays of the functions that build on it.
constexpr size_t PATH_LIMIT = ZV_PATH_MAX - 1;

pthread_mutex_t RecordMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t CacheMutex = PTHREAD_MUTEX_INITIALIZER;

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// Codes carry a class and a number: 15002 % 1000 gives number 2 and 15002 / 10000 gives class 1.
// No error answers 0 for both.
int err_number(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}
int err_class(const errinfo *err)
{
    return err ? err->code / 10000 : 0;
}
// True for class 1 with number 2, which is ENOENT, as in 15002. Several callers turn this case
// into "nothing there" while they hand other errors on, so the test must stay this narrow.
bool not_found(const errinfo *err)
{
    return err && err_class(err) == 1 && err_number(err) == 2;
}

// Adds the system's text for num to the message and hands on 5000 plus num as the code, so EINVAL
// (22) gives 5022. A null value prints as an empty name.
errinfo *sys_error(int num, const char *what, const char *value)
{
    std::string text = std::string(what) + " '" + (value ? value : "") + "': " + strerror(num);
    return err_setstr(ERR_TYPE_SYSTEM, 5000 + num, text.c_str());
}

// snprintf into buf that fails instead of cutting.
errinfo *fmt(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
errinfo *fmt(char *buf, size_t size, const char *format, ...)
{
    if (!buf || size == 0)
        return sys_error(EINVAL, "No buffer for the path", "");
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    // vsnprintf answers the length the whole text needs, without the NUL. An eight-character path
    // in an eight-byte buffer gives n equal to size and is refused, because its last character
    // would be lost and a different file named.
    if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) > PATH_LIMIT) {
        // The first 64 characters are saved for the message before the buffer is emptied, so a
        // caller who overlooks the error does not go on with a cut path.
        std::string head(buf, strnlen(buf, 64));
        buf[0] = '\0';
        return sys_error(ENAMETOOLONG, "The index path is too long", (head + "...").c_str());
    }
    return nullptr;
}

bool ends_with(const std::string &s, const char *tail)
{
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool bad_component(const std::string &c)
{
    return c.empty() || c == "." || c == "..";
}

// Splits at each slash and keeps empty pieces: "a//b" gives "a", "" and "b", and a leading or
// trailing slash gives an empty first or last piece. bad_component then refuses doubled and stray
// slashes together with "." and "..". An empty string gives one empty piece.
std::vector<std::string> components(const char *s)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = s; *p; ++p) {
        if (*p == '/') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    out.push_back(cur);
    return out;
}

// The client name C: "auth index" lower-cased, or the local host name.
errinfo *client_of(const attr *attrs, std::string *out)
{
    const char *v = get_client_name_from_attrs(attrs);
    if (v && *v) {
        out->assign(v);
    } else {
        char host[256] = "";
        if (qj_gethostname(host, sizeof host) != 0 || !host[0])
            return sys_error(EINVAL, "No client name and no host name", "");
        out->assign(host);
    }
    // Lower-casing makes one client map to one directory however its name is spelled. The check
    // comes last so that it also covers a name taken from the host.
    for (char &c : *out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return zv_check_client_name(out->c_str());
}

// The version 1 builders get the client as an argument. A missing or empty name falls back to the
// local host name through client_of with no attributes.
errinfo *client_v1(const char *client, std::string *out)
{
    if (client && *client) {
        out->assign(client);
        for (char &c : *out)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return zv_check_client_name(out->c_str());
    }
    return client_of(nullptr, out);
}

// Makes the device path absolute: "dev1" becomes "/dev1", and a path that already starts with a
// slash is left as it is.
std::string devpath_of(const char *d)
{
    std::string s = d ? d : "";
    if (s.empty() || s[0] != '/')
        s.insert(0, "/");
    return s;
}

// Subspace S with its checks ("" when none).
errinfo *subspace_of(const char *s, std::string *out)
{
    out->assign(s ? s : "");
    return zv_check_subspace(out->c_str());
}

std::string u64(uint64_t v)
{
    return std::to_string(v);
}

// A range query keeps its times in another member than a single-time query, so the lower bound has
// to be chosen by match. Together with high_of this gives the rest of the code one pair of bounds.
int64_t low_of(const qvrfx6_query *q)
{
    return q->qtime.match == QVRFX_TM_RANGE ? q->qtime.range.begin : q->qtime.time;
}

// The value -1 stands for "no upper bound" and is the answer for any query that is not a range.
int64_t high_of(const qvrfx6_query *q)
{
    return q->qtime.match == QVRFX_TM_RANGE ? q->qtime.range.end : -1;
}

// Compares a value with the query's bounds; zv_rec_in_range passes save times and
// zv_bucket_in_range bucket numbers. Match 0 or a lower bound of -1 accepts everything. With match
// 8, low 100 and high 200, 150 passes and 201 does not; with high -1 there is no upper limit. An
// unknown match also accepts.
bool passes(int32_t match, int64_t low, int64_t high, int64_t t)
{
    if (match == 0 || low == -1)
        return true;
    switch (match) {
    case 1:
        return t == low;
    case 2:
        return t != low;
    case 3:
        return t > low;
    case 4:
        return t < low;
    case 5:
        return t >= low;
    case 6:
    case 7:
        return t <= low;
    case 8:
        return t >= low && (high == -1 || t <= high);
    default:
        return true;
    }
}

// Reads every name of a directory (skipping "." and ".."); a missing
// directory gives none and no error.
errinfo *list_dir(const fsys_t *fs, const char *dir, std::vector<std::string> *names,
                  bool *missing = nullptr)
{
    int64_t d = 0;
    if (missing)
        *missing = false;
    if (errinfo *err = fsys_opendir(fs, dir, &d)) {
        if (not_found(err)) {
            if (missing)
                *missing = true;
            return nullptr;
        }
        return err;
    }
    qj_dirent entry{};
    int end = 0;
    errinfo *err = nullptr;
    // The loop ends both at the end of the directory and on a read failure, and err tells the two
    // apart. Names are copied into strings because the same entry structure is refilled on the
    // next turn.
    while (fsys_readdir(fs, d, &entry, &end, &err)) {
        if (strcmp(entry.d_name, ".") == 0 || strcmp(entry.d_name, "..") == 0)
            continue;
        names->push_back(entry.d_name);
    }
    // The directory is closed after a failed read as well, and the read error takes precedence.
    // Names read before the failure stay in the caller's vector.
    errinfo *cerr = fsys_closedir(fs, d);
    return err ? err : cerr;
}

// Newest first; ties by path in descending byte order.
void sort_entries(std::vector<zv_file_entry *> &v)
{
    // Entries with equal times end up side by side, which the duplicate checks rely on: they
    // compare an entry just with the one before it.
    std::stable_sort(v.begin(), v.end(), [](const zv_file_entry *a, const zv_file_entry *b) {
        if (a->savetime != b->savetime)
            return a->savetime > b->savetime;
        return strcmp(a->path, b->path) > 0;
    });
}

// Links from the back so that the list has the vector's order. The list now owns the entries, and
// the vector is cleared so that nothing refers to them twice.
zv_file_entry *link_entries(std::vector<zv_file_entry *> &v)
{
    zv_file_entry *head = nullptr;
    for (size_t i = v.size(); i-- > 0;) {
        v[i]->next = head;
        head = v[i];
    }
    v.clear();
    return head;
}

// Puts *out's entries (if any) into v, emptying *out.
void unlink_into(zv_file_entry **out, std::vector<zv_file_entry *> &v)
{
    // Lets a scan add to a list from an earlier scan: the old entries join the vector and are
    // sorted and linked again with the new ones. The caller's *out must therefore be null or a
    // valid list before a scan, never uninitialised.
    for (zv_file_entry *e = *out; e;) {
        zv_file_entry *n = e->next;
        e->next = nullptr;
        v.push_back(e);
        e = n;
    }
    *out = nullptr;
}

errinfo *sql_error(int num, const char *format, const char *stmt, sqlite3 *db, int rc)
{
    (void)db;
    return msg_create(num, CODE, format, ARGDESC_STRING, stmt, ARGDESC_INT, inttostr(rc));
}

// Encodes a record with filter f into a new buffer of at most limit bytes
// (limit 0: exactly the encoded size).
bool encode(xdrproc_t f, void *obj, size_t limit, std::vector<char> *out)
{
    size_t size = limit;
    if (size == 0) {
        size = static_cast<size_t>(__qjmo_xdr_sizeof(f, obj));
        if (size == 0)
            return false;
    }
    out->assign(size, 0);
    XDR x{};
    __qjmo_xdrmem_create(&x, out->data(), static_cast<int>(size), XDR_ENCODE);
    const bool ok = f(&x, obj);
    const uint32_t used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (!ok)
        return false;
    out->resize(used);
    return true;
}

// Puts a backslash before the LIKE wildcards and before the backslash itself, so "a_b%" becomes
// "a\_b\%" and matches literally. It goes with the ESCAPE clause in zv_build_record_query; one is
// of no use without the other.
std::string escape_like(const char *s)
{
    std::string out;
    for (const char *p = s; *p; ++p) {
        if (*p == '%' || *p == '_' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out;
}

}  // namespace

// ---- process-wide and thread state ----

pthread_mutex_t *zv_record_file_mutex()
{
    // load_save_sqldb takes this same mutex itself. It has the default type, so a thread that
    // holds it through this accessor must not start a load or save, or it would block on itself.
    return &RecordMutex;
}
pthread_mutex_t *zv_record_cache_mutex()
{
    return &CacheMutex;
}

int32_t zv_thread_appid()
{
    // The number is kept per thread and becomes a directory name in zv_get_app_path2, so threads
    // with different numbers get different paths from the same handle.
    return get_qvr_t_varp()->zv_index_appid;
}
void zv_set_thread_appid(int32_t appid)
{
    get_qvr_t_varp()->zv_index_appid = appid;
}

mode_t zv_file_mode()
{
    const int32_t n = zv_thread_appid();
    // Numbers 69 and 70 give the group write access to files; zv_dir_mode makes the same
    // distinction for directories, and the two tests must stay alike.
    return n == 69 || n == 70 ? 0660 : 0640;
}

mode_t zv_dir_mode()
{
    const int32_t n = zv_thread_appid();
    return n == 69 || n == 70 ? 0770 : 0750;
}

// ---- attributes ----

const char *get_client_name_from_attrs(const attr *attrs)
{
    // An empty value counts as missing and answers null, which lets callers fall back to the host
    // name with one test. The subspace getter differs: it answers an empty string, never null.
    const char *v = attrs ? attrlist_getvalue(attrs, "auth index") : nullptr;
    return v && *v ? v : nullptr;
}
const char *get_client_name(const zv_index_t *h)
{
    return get_client_name_from_attrs(h ? h->attrs : nullptr);
}
const char *get_cache_dir_name_from_attrs(const attr *attrs)
{
    const char *v = attrs ? attrlist_getvalue(attrs, "index cache directory name") : nullptr;
    return v && *v ? v : nullptr;
}
const char *get_cache_dir_name(const zv_index_t *h)
{
    return get_cache_dir_name_from_attrs(h ? h->attrs : nullptr);
}
// An empty string means the top of the index, without a subspace. Callers can print or test the
// answer without a null check.
const char *get_index_subspace_from_attrs(const attr *attrs)
{
    const char *v = attrs ? attrlist_getvalue(attrs, "index subspace") : nullptr;
    return v ? v : "";
}
const char *get_index_subspace(const zv_index_t *h)
{
    return get_index_subspace_from_attrs(h ? h->attrs : nullptr);
}
bool is_index_subspace_lookup_nested(const zv_index_t *h)
{
    // The value must be spelled exactly "True"; any other spelling or a missing attribute means
    // the lookup is not nested.
    const char *v = h && h->attrs ? attrlist_getvalue(h->attrs, "index subspace lookup nested")
                                  : nullptr;
    return v && strcmp(v, "True") == 0;
}
const char *zv_device_path(const zv_index_t *h)
{
    const char *v = h && h->attrs ? attrlist_getvalue(h->attrs, "Server independent device path")
                                  : nullptr;
    return v ? v : "";
}

// ---- name checks ----

errinfo *zv_check_client_name(const char *name)
{
    // The name becomes one directory, so a slash, an empty name, "." or ".." would lead to a
    // different place in the tree and is refused.
    if (!name || bad_component(name) || strchr(name, '/'))
        return sys_error(EINVAL, "Invalid client name", name);
    return nullptr;
}

errinfo *zv_check_subspace(const char *subspace)
{
    // No subspace is valid. Otherwise "a/b" passes, while "/a", "a/", "a//b" and "a/../b" fail
    // because each has an empty or dotted component.
    if (!subspace || !*subspace)
        return nullptr;
    for (const std::string &c : components(subspace))
        if (bad_component(c))
            return sys_error(EINVAL, "Invalid index subspace", subspace);
    return nullptr;
}

// Stricter than the lookup check, because a save creates directories. A component starting with
// "_ts10k_" would be taken for a time bucket by buckets_into, and one named "2.0" would be passed
// over by the version 1 scan, so records below them could not be found again.
errinfo *zv_check_save_subspace(const char *subspace)
{
    bool bad = zv_check_subspace(subspace) != nullptr;
    if (!bad && subspace)
        for (const std::string &c : components(subspace))
            if (c == "2.0" || c.compare(0, 7, "_ts10k_") == 0)
                bad = true;
    if (bad)
        return msg_create(152762, CODE, "Unable to create a save set with subspace '%s'.\n",
                          ARGDESC_STRING, subspace ? subspace : "");
    return nullptr;
}

errinfo *zv_check_savefile_name(const char *name)
{
    // Slashes and empty components are allowed, so "dir/file" names a key in a lower directory.
    // Components "." and ".." are refused because they could lead out of the key area.
    if (!name || !*name)
        return sys_error(EINVAL, "Invalid save file name", name);
    for (const std::string &c : components(name))
        if (c == "." || c == "..")
            return sys_error(EINVAL, "Invalid save file name", name);
    return nullptr;
}

// ---- current layout ----

errinfo *zv_get_root_host_path(const zv_index_t *h, char *buf, size_t size)
{
    if (buf && size)
        memset(buf, 0, size);
    std::string c;
    if (errinfo *err = client_of(h->attrs, &c))
        return err;
    return fmt(buf, size, "%s/%s", devpath_of(zv_device_path(h)).c_str(), c.c_str());
}

errinfo *zv_get_app_path2(const zv_index_t *h, char *buf, size_t size)
{
    std::string c;
    if (errinfo *err = client_of(h->attrs, &c))
        return err;
    return fmt(buf, size, "%s/%s/%d", devpath_of(zv_device_path(h)).c_str(), c.c_str(),
               zv_thread_appid());
}

errinfo *zv_get_root_path2(const zv_index_t *h, char *buf, size_t size)
{
    char app[ZV_PATH_MAX];
    if (errinfo *err = zv_get_app_path2(h, app, sizeof app))
        return err;
    return fmt(buf, size, "%s/2.0", app);
}

errinfo *zv_get_meta_qx_path2(const zv_index_t *h, char *buf, size_t size)
{
    char root[ZV_PATH_MAX];
    if (errinfo *err = zv_get_root_path2(h, root, sizeof root))
        return err;
    return fmt(buf, size, "%s/meta_rec", root);
}

namespace {

// Checks the subspace before it becomes part of a path, then appends it to the record area; an
// empty subspace means the area itself. Both the handle's own subspace and one given by the caller
// come through here.
errinfo *meta_sub(const zv_index_t *h, const char *subspace, char *buf, size_t size)
{
    std::string s;
    if (errinfo *err = subspace_of(subspace, &s))
        return err;
    char area[ZV_PATH_MAX];
    if (errinfo *err = zv_get_meta_qx_path2(h, area, sizeof area))
        return err;
    return s.empty() ? fmt(buf, size, "%s", area) : fmt(buf, size, "%s/%s", area, s.c_str());
}

// Spreads records over bucket directories so that one directory does not hold them all: time T
// goes to "_ts10k_" followed by T / ZV_TS_BUCKET, then "T.rec". The division drops the remainder,
// so neighbouring times share a bucket. The scans read both numbers back out of these names.
errinfo *rec_in(const char *area, uint64_t t, char *buf, size_t size)
{
    return fmt(buf, size, "%s/%s%s/%s%s", area, "_ts10k_",
               u64(t / static_cast<uint64_t>(ZV_TS_BUCKET)).c_str(), u64(t).c_str(), ".rec");
}

}  // namespace

errinfo *zv_get_meta_qx_sub_path2(const zv_index_t *h, char *buf, size_t size)
{
    return meta_sub(h, get_index_subspace(h), buf, size);
}

// Takes the subspace from the caller instead of the handle and does not look whether the file
// exists.
errinfo *zv_get_rec_path3(const zv_index_t *h, const char *subspace, uint64_t savetime, char *buf,
                          size_t size)
{
    char area[ZV_PATH_MAX];
    if (errinfo *err = meta_sub(h, subspace, area, sizeof area))
        return err;
    return rec_in(area, savetime, buf, size);
}

errinfo *zv_get_rec_path2(const zv_index_t *h, uint64_t savetime, char *buf, size_t size)
{
    char area[ZV_PATH_MAX];
    if (errinfo *err = zv_get_meta_qx_sub_path2(h, area, sizeof area))
        return err;
    if (errinfo *err = rec_in(area, savetime, buf, size))
        return err;
    // Without a candidate list the computed path is returned unchecked, which suits a record that
    // is yet to be written. With a list the appliance is asked, so this call can then fail with a
    // connection error.
    attr *cands = h->attrs ? attrlist_find(h->attrs, "mmdb zv subspaces") : nullptr;
    if (!cands)
        return nullptr;
    int present = 0;
    if (errinfo *err = is_file_present(h, buf, &present))
        return err;
    if (present)
        return nullptr;
    // Candidates lie below the handle's own subspace area and are tried in list order; the first
    // path that exists is left in buf. Each name is checked as it comes from an attribute and
    // becomes part of a path.
    for (val *v = cands->values; v; v = v->next) {
        if (errinfo *err = zv_check_subspace(v->text))
            return err;
        char sub[ZV_PATH_MAX];
        if (errinfo *err = fmt(sub, sizeof sub, "%s/%s", area, v->text))
            return err;
        if (errinfo *err = rec_in(sub, savetime, buf, size))
            return err;
        if (errinfo *err = is_file_present(h, buf, &present))
            return err;
        if (present)
            return nullptr;
    }
    return nullptr;
}

// Save set files mirror the record tree under data_ss: the subspace stands between data_ss and the
// bucket, and the bucket uses the same division as the record path. The application number is an
// argument here, so no thread state is read; zv_get_ss_path3 passes the thread's number in.
errinfo *zv_get_ss_path(const char *devpath, const char *client, int32_t appid, uint64_t savetime,
                        const char *subspace, char *buf, size_t size)
{
    std::string c, s;
    if (errinfo *err = client_v1(client, &c))
        return err;
    if (errinfo *err = subspace_of(subspace, &s))
        return err;
    const std::string d = devpath_of(devpath);
    const std::string T = u64(savetime / static_cast<uint64_t>(ZV_TS_BUCKET));
    if (s.empty())
        return fmt(buf, size, "%s/%s/%d/2.0/data_ss/_ts10k_%s/%s.ss", d.c_str(), c.c_str(), appid,
                   T.c_str(), u64(savetime).c_str());
    return fmt(buf, size, "%s/%s/%d/2.0/data_ss/%s/_ts10k_%s/%s.ss", d.c_str(), c.c_str(), appid,
               s.c_str(), T.c_str(), u64(savetime).c_str());
}

errinfo *zv_get_ss_path3(const zv_index_t *h, const char *subspace, uint64_t savetime, char *buf,
                         size_t size)
{
    std::string c;
    if (errinfo *err = client_of(h->attrs, &c))
        return err;
    return zv_get_ss_path(zv_device_path(h), c.c_str(), zv_thread_appid(), savetime, subspace, buf,
                          size);
}

errinfo *zv_get_ss_path2(const zv_index_t *h, uint64_t savetime, char *buf, size_t size)
{
    return zv_get_ss_path3(h, get_index_subspace(h), savetime, buf, size);
}

// The subspace stands between meta_keys and savefilename, so the same save file name in two
// subspaces gives two different keys. Subspace and name are both checked before any path is built.
errinfo *zv_get_savefilename_key_path(const zv_index_t *h, const char *subspace, const char *name,
                                      char *buf, size_t size)
{
    std::string s;
    if (errinfo *err = subspace_of(subspace, &s))
        return err;
    if (errinfo *err = zv_check_savefile_name(name))
        return err;
    char root[ZV_PATH_MAX];
    if (errinfo *err = zv_get_root_path2(h, root, sizeof root))
        return err;
    if (s.empty())
        return fmt(buf, size, "%s/meta_keys/savefilename/%s", root, name);
    return fmt(buf, size, "%s/meta_keys/%s/savefilename/%s", root, s.c_str(), name);
}

errinfo *zv_get_ltr_path_for_path(const zv_index_t *h, const char *path, char *buf, size_t size)
{
    if (!buf)
        return nullptr;
    char app[ZV_PATH_MAX];
    if (errinfo *err = zv_get_app_path2(h, app, sizeof app))
        return err;
    const size_t n = strlen(app);
    // The path must lie strictly below the application directory. Testing for a slash right after
    // the prefix keeps "/dev1/host1/690/x" from passing for "/dev1/host1/69".
    if (!path || strncmp(path, app, n) != 0 || path[n] != '/' || path[n + 1] == '\0')
        return msg_create(164007, CODE,
                          "The record file '%s' cannot be copied for long term retention.",
                          ARGDESC_FILE, path ? path : "");
    // A prefix match alone would let ".." climb out again, so the rest of the path is checked
    // component by component.
    for (const std::string &c : components(path + n + 1))
        if (bad_component(c))
            return msg_create(164007, CODE,
                              "The record file '%s' cannot be copied for long term retention.",
                              ARGDESC_FILE, path);
    // Keeps the whole tail: "/dev1/host1/69/2.0/meta_rec/x" becomes
    // "/dev1/host1/69/meta_ltr/2.0/meta_rec/x", so the copy mirrors the original tree.
    return fmt(buf, size, "%s/meta_ltr/%s", app, path + n + 1);
}

// Here a missing client name is an error; there is no fallback to the host name as in the other
// builders. The file lies directly in the client directory, without application number or bucket.
errinfo *zv_get_stub_path(const zv_index_t *h, uint64_t savetime, char *buf, size_t size)
{
    const char *c = get_client_name(h);
    if (errinfo *err = zv_check_client_name(c))
        return err;
    return fmt(buf, size, "%s/%s/%s", devpath_of(zv_device_path(h)).c_str(), c,
               u64(savetime).c_str());
}

// ---- version 1 ----

namespace {

// Gives the version 1 builders that return a string their shared ending: a heap copy the caller
// releases with free, or null on failure. The reason for a null goes to the debug log and not to
// the caller.
char *dup_or_null(errinfo *err, const char *buf)
{
    if (err) {
        DPRINTF(3, "idx_util_zv: version 1 path refused: %s\n", text_of(err));
        return nullptr;
    }
    return strdup(buf);
}

errinfo *root_v1(const char *devpath, const char *client, int32_t appid, char *buf, size_t size)
{
    std::string c;
    if (errinfo *err = client_v1(client, &c))
        return err;
    return fmt(buf, size, "%s/%s/%d", devpath_of(devpath).c_str(), c.c_str(), appid);
}

// Version 1 puts subspaces directly below the application directory, without a 2.0 level or
// buckets. The record and save set builders add their own tails to this path.
errinfo *sub_v1(const char *devpath, const char *client, int32_t appid, const char *subspace,
                char *buf, size_t size)
{
    std::string s;
    if (errinfo *err = subspace_of(subspace, &s))
        return err;
    char root[ZV_PATH_MAX];
    if (errinfo *err = root_v1(devpath, client, appid, root, sizeof root))
        return err;
    return s.empty() ? fmt(buf, size, "%s", root) : fmt(buf, size, "%s/%s", root, s.c_str());
}

// A save time of 0 stands for "now", so two calls with 0 may name two different files. A caller
// that needs the same file again must settle the time first.
uint64_t now_if_zero(uint64_t t)
{
    return t ? t : static_cast<uint64_t>(qj_time(nullptr));
}

}  // namespace

char *get_index_root_path_v1(const char *devpath, const char *client, int32_t appid)
{
    char buf[ZV_PATH_MAX];
    return dup_or_null(root_v1(devpath, client, appid, buf, sizeof buf), buf);
}

char *get_index_sub_path_v1(const char *devpath, const char *client, int32_t appid,
                            const char *subspace)
{
    char buf[ZV_PATH_MAX];
    return dup_or_null(sub_v1(devpath, client, appid, subspace, buf, sizeof buf), buf);
}

char *get_index_recpath_v1(const char *devpath, const char *client, int32_t appid,
                           const char *subspace)
{
    char sub[ZV_PATH_MAX], buf[ZV_PATH_MAX];
    errinfo *err = sub_v1(devpath, client, appid, subspace, sub, sizeof sub);
    if (!err)
        err = fmt(buf, sizeof buf, "%s/index", sub);
    return dup_or_null(err, buf);
}

char *get_index_root_path2_v1(const zv_index_t *h)
{
    return get_index_root_path_v1(zv_device_path(h), get_client_name(h), zv_thread_appid());
}

char *get_index_sub_path2_v1(const zv_index_t *h)
{
    return get_index_sub_path_v1(zv_device_path(h), get_client_name(h), zv_thread_appid(),
                                 get_index_subspace(h));
}

char *get_index_recpath2_v1(const zv_index_t *h)
{
    // With a subspace or a nested lookup the answer is the subspace directory and not its "index"
    // directory. The scan descends from there, so it also reaches the index directories of
    // subspaces further down.
    const char *s = get_index_subspace(h);
    if (*s || is_index_subspace_lookup_nested(h))
        return get_index_sub_path2_v1(h);
    return get_index_recpath_v1(zv_device_path(h), get_client_name(h), zv_thread_appid(), s);
}

errinfo *get_index_pathname_v1(const char *devpath, const char *client, int32_t appid,
                               const char *subspace, uint64_t savetime, char *buf, size_t size)
{
    char sub[ZV_PATH_MAX];
    if (errinfo *err = sub_v1(devpath, client, appid, subspace, sub, sizeof sub))
        return err;
    // Version 1 keeps records in an "index" directory below the subspace, while save set files lie
    // beside that directory, as get_ss_pathname_v1 shows.
    return fmt(buf, size, "%s/index/%s.rec", sub, u64(now_if_zero(savetime)).c_str());
}

errinfo *get_index_pathname2_v1(const zv_index_t *h, uint64_t savetime, char *buf, size_t size)
{
    return get_index_pathname_v1(zv_device_path(h), get_client_name(h), zv_thread_appid(),
                                 get_index_subspace(h), savetime, buf, size);
}

errinfo *get_ss_pathname_v1(const char *devpath, const char *client, int32_t appid,
                            const char *subspace, uint64_t savetime, char *buf, size_t size)
{
    char sub[ZV_PATH_MAX];
    if (errinfo *err = sub_v1(devpath, client, appid, subspace, sub, sizeof sub))
        return err;
    return fmt(buf, size, "%s/%s.ss", sub, u64(now_if_zero(savetime)).c_str());
}

errinfo *get_ss_pathname2_v1(const zv_index_t *h, uint64_t savetime, char *buf, size_t size)
{
    return get_ss_pathname3_v1(h, get_index_subspace(h), savetime, buf, size);
}

errinfo *get_ss_pathname3_v1(const zv_index_t *h, const char *subspace, uint64_t savetime,
                             char *buf, size_t size)
{
    return get_ss_pathname_v1(zv_device_path(h), get_client_name(h), zv_thread_appid(), subspace,
                              savetime, buf, size);
}

// ---- path utilities ----

namespace {

// Drops the last two components, the file and its directory, and what is left is the subspace.
// "a/b/_ts10k_5/123.rec" gives "a/b", and "_ts10k_5/123.rec" gives an empty subspace. A bare
// "123.rec" fails on the first cut, since a record does not lie directly in the area.
errinfo *cut_two(const char *recpath, std::string rest, char *buf, size_t size)
{
    for (int i = 0; i < 2; ++i) {
        const size_t slash = rest.rfind('/');
        if (slash == std::string::npos) {
            if (i == 1) {
                rest.clear();
                break;
            }
            return msg_create(151975, CODE, "The record file '%s' has an invalid pathname.",
                              ARGDESC_FILE, recpath);
        }
        rest.resize(slash);
    }
    if (rest.size() >= size)
        return msg_create(151974, CODE, "The record file '%s' has an invalid output pathname.",
                          ARGDESC_FILE, recpath);
    memcpy(buf, rest.c_str(), rest.size() + 1);
    return nullptr;
}

errinfo *subspace_after(const char *area, const char *recpath, bool drop_trailing, char *buf,
                        size_t size)
{
    if (size == 0 || !buf)
        return msg_create(151974, CODE, "The record file '%s' has an invalid output pathname.",
                          ARGDESC_FILE, recpath ? recpath : "");
    buf[0] = '\0';
    const size_t n = strlen(area);
    // The slash test after the prefix keeps a directory whose name merely begins like the area
    // from being accepted. The buffer was emptied before this, so a refused path leaves an empty
    // string.
    if (!recpath || strncmp(recpath, area, n) != 0 || recpath[n] != '/')
        return msg_create(151975, CODE, "The record file '%s' has an invalid pathname.",
                          ARGDESC_FILE, recpath ? recpath : "");
    size_t at = n + 1;
    if (strncmp(recpath + at, "./", 2) == 0)
        at += 2;
    std::string rest = recpath + at;
    if (drop_trailing && !rest.empty() && rest.back() == '/')
        rest.pop_back();
    // For the current layout the two dropped parts are bucket and file, for version 1 they are
    // "index" and file, so one cut serves both.
    return cut_two(recpath, rest, buf, size);
}

}  // namespace

errinfo *get_subspace_from_recpath(const zv_index_t *h, const char *recpath, char *buf, size_t size)
{
    char area[ZV_PATH_MAX];
    if (errinfo *err = zv_get_meta_qx_path2(h, area, sizeof area))
        return err;
    return subspace_after(area, recpath, false, buf, size);
}

errinfo *get_subspace_from_recpath_v1(const zv_index_t *h, const char *recpath, char *buf,
                                      size_t size)
{
    char root[ZV_PATH_MAX];
    if (errinfo *err = root_v1(zv_device_path(h), get_client_name(h), zv_thread_appid(), root,
                               sizeof root))
        return err;
    return subspace_after(root, recpath, true, buf, size);
}

// Reads the leading digits and ignores what follows, so "1234.rec" and "1234.rec.lck" both give
// 1234. The digit test comes first because strtoll would also take blanks and a sign. A number too
// large for it sets errno and is refused, and *savetime is then left unchanged.
errinfo *get_ts_from_name(const char *name, int64_t *savetime)
{
    const char *p = name ? name : "";
    errno = 0;
    char *end = nullptr;
    const long long v = isdigit(static_cast<unsigned char>(*p)) ? strtoll(p, &end, 10) : 0;
    if (!end || end == p || errno != 0)
        return msg_create(149178, CODE,
                          "Unable to decode name due to incorrect epoch time format '%s'.\n",
                          ARGDESC_STRING, p);
    *savetime = v;
    return nullptr;
}

// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/", and a name without a slash is an
// error. A trailing slash is not skipped, so "/a/b/" gives "/a/b".
errinfo *get_path_dirname(const char *path, char *buf, size_t size)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (!slash || !buf || size == 0)
        return msg_create(124477, CODE,
                          "Unable to extract the directory pathname from the file path '%s'.\n",
                          ARGDESC_FILE, path ? path : "");
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0)
        n = 1;  // the root itself
    if (n >= size)
        return msg_create(124477, CODE,
                          "Unable to extract the directory pathname from the file path '%s'.\n",
                          ARGDESC_FILE, path);
    memcpy(buf, path, n);
    buf[n] = '\0';
    return nullptr;
}

// ---- existence and directories ----

errinfo *is_file_present(const zv_index_t *h, const char *path, int *present)
{
    return is_file_present_ex(h, path, 0, present);
}

// The access operation gets F_OK or-ed with the extra bits: permission bits
// are no access mode (an access(2)-like call refuses them with EINVAL).
errinfo *is_file_present_ex(const zv_index_t *h, const char *path, int extra, int *present)
{
    *present = 0;
    if (!path || !*path)
        return msg_create(155513, CODE, "Unable to verify the file due to a missing pathname.\n");
    errinfo *err = fsys_access(&h->fsys, path, F_OK | extra);
    if (!err) {
        *present = 1;
        return nullptr;
    }
    // Just a "not found" answer counts as absent. Other failures, such as a lost connection, are
    // returned, so that callers do not take an unreachable file for a missing one.
    return not_found(err) ? nullptr : err;
}

// A record's lock file has the record's full name plus ".lck", for example "1234.rec.lck". While
// it exists the record counts as incomplete, which is why load_file_db_into_memory_db can refuse
// to read it.
errinfo *check_lock(const zv_index_t *h, const char *recpath, int *present)
{
    char lck[ZV_PATH_MAX];
    if (errinfo *err = fmt(lck, sizeof lck, "%s%s", recpath ? recpath : "", ".lck"))
        return err;
    return is_file_present(h, lck, present);
}

// A path that does not exist is an error here, with *is_dir left at 0, unlike the presence test
// above.
errinfo *is_dir_entry_zv(const fsys_t *fs, const char *path, int *is_dir)
{
    *is_dir = 0;
    qj_stat_t st{};
    if (errinfo *err = fsys_stat(fs, path, &st))
        return err;
    *is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
    return nullptr;
}

errinfo *remove_directory(const zv_index_t *h, const char *path)
{
    return fsys_rmdir(&h->fsys, path);
}

// Creates the directories above path but not path itself, with the mode for the thread's
// application number. Call it before creating a record or lock file in a bucket that may be new.
errinfo *zv_make_parent_dirs(const zv_index_t *h, const char *path)
{
    char dir[ZV_PATH_MAX];
    if (errinfo *err = get_path_dirname(path, dir, sizeof dir))
        return err;
    return fsys_mkdirpath(&h->fsys, dir, zv_dir_mode());
}

errinfo *zv_create_empty_file(const zv_index_t *h, const char *path)
{
    int32_t fd = -1;
    // O_EXCL makes the open fail if the file already exists, so a success means that this call
    // created it. The file is closed at once and stays empty.
    if (errinfo *err = fsys_open(&h->fsys, path, O_WRONLY | O_CREAT | O_EXCL, zv_file_mode(), 0,
                                 &fd))
        return err;
    return fsys_close(&h->fsys, fd);
}

// ---- SQLite ----

errinfo *call_sqlite3_exec(sqlite3 *db, const char *statement)
{
    char *msg = nullptr;
    if (sqlite3_exec(db, statement, nullptr, nullptr, &msg) == SQLITE_OK)
        return nullptr;
    // The text from SQLite has its own allocation and may be null, in which case the connection's
    // last message is used. It is released with sqlite3_free after the error record has been made.
    errinfo *err = msg_create(106787, CODE, "SQL error occurred during an execute operation: %s.\n",
                              ARGDESC_STRING, msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return err;
}

errinfo *create_sqlite_mem_db(sqlite3 **db)
{
    *db = nullptr;
    const int rc = sqlite3_open_v2(":memory:", db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    if (rc == SQLITE_OK)
        return nullptr;
    // SQLite can hand back a connection even when opening fails, so the message is read from it
    // first and the connection closed afterwards. The caller sees null on failure.
    errinfo *err = msg_create(106798, CODE, "Unable to open the database: %s\n", ARGDESC_STRING,
                              *db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc));
    sqlite3_close(*db);
    *db = nullptr;
    return err;
}

void destroy_sqlite_db(sqlite3 *db)
{
    // Statements on the connection must be finalised first: sqlite3_close refuses to close a
    // connection that still has some, and the database would stay in memory.
    if (db)
        sqlite3_close(db);
}

// Can be run on a database that already has these tables, so copy_locked uses it before each
// attached load.
errinfo *zv_create_record_tables(sqlite3 *db)
{
    if (errinfo *err = call_sqlite3_exec(db, ZV_SQL_CREATE_IDX))
        return err;
    return call_sqlite3_exec(db, ZV_SQL_CREATE_SS);
}

namespace {

// Steps 4 to 9 of a load or save, the mutex held and the context set.
errinfo *copy_locked(sqlite3 *mem, const char *path, int save, int attach)
{
    // An error left in the file system wrapper's slot by earlier work would otherwise be taken for
    // a failure of this copy, since the slot is read several times below.
    msg_free(zv_vfs_take_error());
    sqlite3 *file = nullptr;
    // A load opens the file read-only, so a missing file is an error; a save creates it when
    // needed.
    const int flags = save ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(path, &file, flags, "zvlink");
    if (rc != SQLITE_OK) {
        // A file that cannot be opened gets number 2 and any other failure 22. The resulting 15002
        // has the class 1 and number 2 that not_found tests for.
        const int num = rc == SQLITE_CANTOPEN ? 2 : 22;
        errinfo *err = msg_create(115057, 15000 + num,
                                  "Unable to open SQL database '%s' due to an error: %s (%d).\n",
                                  ARGDESC_FILE, path, ARGDESC_STRING,
                                  file ? sqlite3_errmsg(file) : sqlite3_errstr(rc), ARGDESC_INT,
                                  inttostr(rc));
        sqlite3_close(file);
        msg_free(zv_vfs_take_error());
        return err;
    }
    errinfo *err = call_sqlite3_exec(file, "PRAGMA temp_store = 2");
    if (!err)
        err = call_sqlite3_exec(file, "PRAGMA journal_mode = off");
    // A read the wrapper failed (a file in the cloud tier) is the cause of
    // SQLite's "not a database": the caller is told the wrapper's error.
    if (err)
        if (errinfo *cause = zv_vfs_take_error()) {
            msg_free(err);
            err = cause;
        }
    bool attached = false;
    if (!err && !save && attach && !sqlite3_db_filename(mem, "backupdb")) {
        // The attached schema receives the file's pages.
        err = call_sqlite3_exec(mem, "ATTACH DATABASE ':memory:' AS backupdb");
        attached = !err;
    }
    if (!err) {
        // The backup runs from memory to file on a save and from file to memory on a load. It
        // replaces the whole destination schema: a plain load overwrites what mem held, while an
        // attached load goes to backupdb and leaves the main schema for the inserts below.
        sqlite3 *dst = save ? file : mem;
        sqlite3 *src = save ? mem : file;
        sqlite3_backup *b = sqlite3_backup_init(dst, !save && attach ? "backupdb" : "main", src,
                                                "main");
        rc = sqlite3_errcode(dst);
        if (b) {
            // The value -1 copies all remaining pages in one call. The step's own result can be
            // ignored because sqlite3_backup_finish reports an error that happened during the
            // steps.
            sqlite3_backup_step(b, -1);
            rc = sqlite3_backup_finish(b);
        }
        // SQLite takes a short read for zeros: a wrapper error left in the
        // slot fails the copy even when SQLite reports success.
        err = zv_vfs_take_error();
        if (!err && (!b || rc != SQLITE_OK))
            err = msg_create(106789, 55170,
                             "Unable to complete backup step due to an SQL error: %s (%d).\n",
                             ARGDESC_STRING, sqlite3_errmsg(dst), ARGDESC_INT, inttostr(rc));
    }
    // Appends the loaded rows to those already in memory, which lets several record files be
    // gathered in one database. The tables are created first because memory may still be empty on
    // the first load.
    if (!err && !save && attach) {
        err = zv_create_record_tables(mem);
        if (!err)
            err = call_sqlite3_exec(mem, ZV_SQL_ATTACH_IDX);
        if (!err)
            err = call_sqlite3_exec(mem, ZV_SQL_ATTACH_SS);
    }
    // Runs after a failure as well, so the name backupdb is free for the next load. Just the call
    // that attached the schema detaches it.
    if (attached)
        msg_free(call_sqlite3_exec(mem, "DETACH DATABASE backupdb"));
    // Closing may still do file work through the wrapper, so both SQLite's result and the
    // wrapper's slot are looked at once more. A failure from the copy itself stays the one
    // reported.
    rc = sqlite3_close(file);
    if (rc != SQLITE_OK) {
        if (!err)
            err = msg_create(115058, CODE,
                             "Unable to close SQL database '%s' due to an error: %s (%d).\n",
                             ARGDESC_FILE, path, ARGDESC_STRING, sqlite3_errstr(rc), ARGDESC_INT,
                             inttostr(rc));
    } else if (errinfo *cerr = zv_vfs_take_error()) {
        if (!err)
            err = cerr;
    }
    return err;
}

}  // namespace

// Holds the record mutex from before the context is set until after it is cleared, so that loads
// and saves do not see each other's context. A failed unlock is reported just when the copy itself
// went well.
errinfo *load_save_sqldb(const zv_index_t *h, sqlite3 *mem, const char *path, int save, int attach)
{
    int e = pthread_mutex_lock(&RecordMutex);
    if (e != 0)
        return msg_create(106788, CODE,
                          "Unable to obtain a lock during index database load due to the error: "
                          "%s (%d).\n",
                          ARGDESC_ERRSTR, strerror(e), ARGDESC_INT, inttostr(e));
    int caching = 1;
    // Caching is on unless the attribute is spelled exactly "False"; a missing attribute leaves it
    // on.
    const char *c = h->attrs ? attrlist_getvalue(h->attrs, "index cache enabled") : nullptr;
    if (c && strcmp(c, "False") == 0) {
        DPRINTF(5, "load_save_sqldb: index zv caching is disabled.\n");
        caching = 0;
    }
    // Registered on first use. Looking it up under the mutex keeps two loads from registering it
    // at once. If registration fails the copy is still tried, and opening the file then fails
    // because SQLite does not know the named file system.
    if (!sqlite3_vfs_find("zvlink") && zv_vfs_register() != SQLITE_OK)
        DPRINTF(1, "load_save_sqldb: the zvlink file system cannot be registered.\n");
    zv_vfs_ctx ctx{&h->fsys, caching};
    // The context lives on this stack frame, so it has to be cleared before returning; otherwise
    // later file calls would follow a pointer to a dead frame.
    zv_vfs_set_ctx(&ctx);
    errinfo *err = copy_locked(mem, path, save, attach);
    zv_vfs_set_ctx(nullptr);
    e = pthread_mutex_unlock(&RecordMutex);
    if (e != 0 && !err)
        err = msg_create(106792, 55170,
                         "Unable to remove a lock during index database load due to the error: "
                         "%s (%d).\n",
                         ARGDESC_ERRSTR, strerror(e), ARGDESC_INT, inttostr(e));
    return err;
}

errinfo *load_file_db_into_memory_db(const zv_index_t *h, const char *path, int attach, int check,
                                     sqlite3 *mem)
{
    // The lock test is optional because scans may have told the caller already whether a record is
    // complete. With check set, an existing lock file refuses the load before the record is
    // opened.
    if (check) {
        int present = 0;
        if (errinfo *err = check_lock(h, path, &present))
            return err;
        if (present)
            return msg_create(155512, 55001,
                              "Unable to load record '%s'. This record is incomplete.\n",
                              ARGDESC_FILE, path);
    }
    return load_save_sqldb(h, mem, path, 0, attach);
}

// ---- rows ----

errinfo *zv_insert_idx_record(sqlite3 *db, const idxrec6 *rec)
{
    std::vector<char> blob;
    if (!encode(reinterpret_cast<xdrproc_t>(xdr_idxrec6), const_cast<idxrec6 *>(rec),
                ZV_IDXREC_XDR_MAX, &blob))
        return msg_create(152435, CODE,
                          "Error occurred in SQL '%s' during an index record lookup (%d).\n",
                          ARGDESC_STRING, ZV_SQL_INSERT_IDX, ARGDESC_INT, inttostr(SQLITE_TOOBIG));
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, ZV_SQL_INSERT_IDX, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return sql_error(
            152434, "SQL '%s' statement error occurred in preparing an index record lookup (%d).\n",
            ZV_SQL_INSERT_IDX, db, rc);
    const char *name = rec->sr_filename ? rec->sr_filename : "";
    // SQLITE_STATIC tells SQLite not to copy the value, so the record and the blob must live until
    // the statement is finalised, as they do here.
    sqlite3_bind_text(st, 1, name, static_cast<int>(strlen(name)), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, rec->sr_fid.fileid_val ? rec->sr_fid.fileid_val : "",
                      static_cast<int>(rec->sr_fid.fileid_val ? rec->sr_fid.fileid_len : 0),
                      SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, rec->sr_savetime);
    sqlite3_bind_blob(st, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return sql_error(152435, "Error occurred in SQL '%s' during an index record lookup (%d).\n",
                         ZV_SQL_INSERT_IDX, db, rc);
    return nullptr;
}

errinfo *zv_insert_ss_record(sqlite3 *db, const ss_t *ss)
{
    std::vector<char> blob;
    if (!encode(reinterpret_cast<xdrproc_t>(xdr_ss_t), const_cast<ss_t *>(ss), 0, &blob))
        return msg_create(140348, CODE,
                          "Unable to insert a save set record due to an error in data encoding.\n");
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, ZV_SQL_INSERT_SS, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return msg_create(
            106793, CODE,
            "SQL statement error occurred in preparing an index record lookup (%d).\n", ARGDESC_INT,
            inttostr(rc));
    const char *name = ss->ss_name ? ss->ss_name : "";
    // Binds and step form one chain in which the first failure sets err and the rest is skipped,
    // so the single finalize below is reached on each path.
    errinfo *err = nullptr;
    if ((rc = sqlite3_bind_text(st, 1, name, static_cast<int>(strlen(name)), SQLITE_STATIC)) !=
        SQLITE_OK)
        err = msg_create(152417, CODE,
                         "Error occurred in SQL '%s' bind operation for save set name '%s' (%d).\n",
                         ARGDESC_STRING, ZV_SQL_INSERT_SS, ARGDESC_STRING, name, ARGDESC_INT,
                         inttostr(rc));
    else if ((rc = sqlite3_bind_int64(st, 2, ss->ss_time)) != SQLITE_OK)
        err = msg_create(152436, CODE,
                         "Error occurred in SQL '%s' bind operation for save set time '%s' (%d).\n",
                         ARGDESC_STRING, ZV_SQL_INSERT_SS, ARGDESC_STRING,
                         std::to_string(ss->ss_time).c_str(), ARGDESC_INT, inttostr(rc));
    else if ((rc = sqlite3_bind_blob(st, 3, blob.data(), static_cast<int>(blob.size()),
                                     SQLITE_STATIC)) != SQLITE_OK)
        err = msg_create(152419, CODE,
                         "Error occurred in SQL '%s' bind operation for save set metadata (%d).\n",
                         ARGDESC_STRING, ZV_SQL_INSERT_SS, ARGDESC_INT, inttostr(rc));
    else if ((rc = sqlite3_step(st)) != SQLITE_DONE)
        err = sql_error(152437, "Error occurred in SQL '%s' during a save set lookup (%d).\n",
                        ZV_SQL_INSERT_SS, db, rc);
    sqlite3_finalize(st);
    return err;
}

// Rewrites the row whose time equals ss->ss_time. An update that matches no row also ends in
// SQLITE_DONE, so success does not prove that a row existed; a caller who needs that must look it
// up.
errinfo *zv_update_ss_record(sqlite3 *db, const ss_t *ss)
{
    std::vector<char> blob;
    if (!encode(reinterpret_cast<xdrproc_t>(xdr_ss_t), const_cast<ss_t *>(ss), 0, &blob))
        return msg_create(
            140347, CODE,
            "Unable to update the save set record due to an error in data encoding.\n");
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, ZV_SQL_UPDATE_SS, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return msg_create(
            106814, CODE,
            "SQL statement error occurred in preparing an index record udpate: %s (%d).\n",
            ARGDESC_STRING, sqlite3_errmsg(db), ARGDESC_INT, inttostr(rc));
    const char *name = ss->ss_name ? ss->ss_name : "";
    const std::string t = std::to_string(ss->ss_time);
    errinfo *err = nullptr;
    if ((rc = sqlite3_bind_text(st, 1, name, static_cast<int>(strlen(name)), SQLITE_STATIC)) !=
        SQLITE_OK)
        err = msg_create(152417, CODE,
                         "Error occurred in SQL '%s' bind operation for save set name '%s' (%d).\n",
                         ARGDESC_STRING, ZV_SQL_UPDATE_SS, ARGDESC_STRING, name, ARGDESC_INT,
                         inttostr(rc));
    else if ((rc = sqlite3_bind_int64(st, 2, ss->ss_time)) != SQLITE_OK)
        err = msg_create(
            152418, CODE,
            "Error occurred in SQL '%s' bind operation for save set save time '%s' (%d).\n",
            ARGDESC_STRING, ZV_SQL_UPDATE_SS, ARGDESC_STRING, t.c_str(), ARGDESC_INT, inttostr(rc));
    else if ((rc = sqlite3_bind_blob(st, 3, blob.data(), static_cast<int>(blob.size()),
                                     SQLITE_STATIC)) != SQLITE_OK)
        err = msg_create(152419, CODE,
                         "Error occurred in SQL '%s' bind operation for save set metadata (%d).\n",
                         ARGDESC_STRING, ZV_SQL_UPDATE_SS, ARGDESC_INT, inttostr(rc));
    else if ((rc = sqlite3_bind_int64(st, 4, ss->ss_time)) != SQLITE_OK)
        err = msg_create(
            152418, CODE,
            "Error occurred in SQL '%s' bind operation for save set save time '%s' (%d).\n",
            ARGDESC_STRING, ZV_SQL_UPDATE_SS, ARGDESC_STRING, t.c_str(), ARGDESC_INT, inttostr(rc));
    else if ((rc = sqlite3_step(st)) != SQLITE_DONE)
        err = sql_error(152420, "SQL '%s' error occurred during an index record update (%d)\n",
                        ZV_SQL_UPDATE_SS, db, rc);
    sqlite3_finalize(st);
    return err;
}

// Needs the table from ZV_SQL_CREATE_SFN, which zv_create_record_tables does not make; without it
// the prepare fails. A null name is stored as an empty string.
errinfo *zv_insert_savefilename(sqlite3 *db, const char *recname)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, ZV_SQL_INSERT_SFN, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return sql_error(
            152421,
            "SQL '%s' statement error occurred in preparing an operation to insert a save file name (%d).\n",
            ZV_SQL_INSERT_SFN, db, rc);
    const char *name = recname ? recname : "";
    errinfo *err = nullptr;
    if ((rc = sqlite3_bind_text(st, 1, name, static_cast<int>(strlen(name)), SQLITE_STATIC)) !=
        SQLITE_OK)
        err = msg_create(152422, CODE,
                         "Error occurred in SQL '%s' bind operation for file name '%s' (%d).\n",
                         ARGDESC_STRING, ZV_SQL_INSERT_SFN, ARGDESC_STRING, name, ARGDESC_INT,
                         inttostr(rc));
    else if ((rc = sqlite3_step(st)) != SQLITE_DONE)
        err = sql_error(
            152423,
            "SQL '%s' statement error occurred during an operation to insert a save file name (%d).\n",
            ZV_SQL_INSERT_SFN, db, rc);
    sqlite3_finalize(st);
    return err;
}

namespace {

// One record decoded from a stored blob; a partial decode is freed again.
template <typename T>
bool decode_blob(const void *bytes, size_t len, T *out, bool_t (*filter)(XDR *, T *))
{
    // Cleared first so that pointers the filter never reached are null when a partial decode is
    // released. After a false answer out holds nothing the caller has to free.
    memset(out, 0, sizeof *out);
    // The XDR memory stream takes an int length, so a longer blob is refused before the cast could
    // change its size.
    if (!bytes || len == 0 || len > INT32_MAX)
        return false;
    XDR x{};
    __qjmo_xdrmem_create(&x, static_cast<char *>(const_cast<void *>(bytes)), static_cast<int>(len),
                         XDR_DECODE);
    const bool ok = filter(&x, out);
    XDR_DESTROY(&x);
    if (!ok)
        filter(&__xdr, out);
    return ok;
}

}  // namespace

bool zv_decode_ss_blob(const void *bytes, size_t len, ss_t *out)
{
    return decode_blob(bytes, len, out, xdr_ss_t);
}

bool zv_decode_idx_blob(const void *bytes, size_t len, idxrec6 *out)
{
    return decode_blob(bytes, len, out, xdr_idxrec6);
}

void zv_free_ss(ss_t *ss)
{
    if (ss)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
}

void zv_free_ss_list(ss_lst *list)
{
    ss_lst_free_all(list);
}

// Releases the decoded save set, the raw bytes and the holder, which lookup_ss_db allocates
// separately. A null pointer is accepted.
void raw_ss_t_free(raw_ss_t *raw)
{
    if (!raw)
        return;
    zv_free_ss(raw->ss);
    free(raw->bytes);
    free(raw);
}

// Answers the row in one form: as a list node if list is given, else as decoded record plus raw
// bytes if raw is given, else it just checks that the row decodes. No matching row is a success
// with the outputs null, so callers must test them.
errinfo *lookup_ss_db(sqlite3 *db, const char *ssname, uint64_t savetime, const char *recpath,
                      ss_lst **list, raw_ss_t **raw)
{
    if (list)
        *list = nullptr;
    if (raw)
        *raw = nullptr;
    const bool named = ssname && *ssname;
    const char *q = named ? ZV_SQL_SELECT_SS_NAME : ZV_SQL_SELECT_SS;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, q, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return msg_create(115059, CODE, "Error occurred in an SQL prepare statement: %s (%d).\n",
                          ARGDESC_STRING, sqlite3_errmsg(db), ARGDESC_INT, inttostr(rc));
    errinfo *err = nullptr;
    const std::string t = u64(savetime);
    if ((rc = sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(savetime))) != SQLITE_OK)
        err = msg_create(
            106803, CODE,
            "Error occurred in an SQL query savetime bind operation: %s time: %s (%d).\n",
            ARGDESC_STRING, sqlite3_errmsg(db), ARGDESC_STRING, t.c_str(), ARGDESC_INT,
            inttostr(rc));
    else if (named && (rc = sqlite3_bind_text(st, 2, ssname, static_cast<int>(strlen(ssname)),
                                              SQLITE_STATIC)) != SQLITE_OK)
        err = msg_create(
            115060, CODE,
            "Error occurred in an SQL query save set name bind: %s save set name: %s (%d).\n",
            ARGDESC_STRING, sqlite3_errmsg(db), ARGDESC_STRING, ssname, ARGDESC_INT, inttostr(rc));
    int rows = 0;
    while (!err && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        // A second row means the save time is not unique in this record. That is an error, and the
        // result of the first row is released at the end.
        if (++rows > 1) {
            err = msg_create(
                106853, CODE,
                "The save set has multiple entries in the index. There should only be a single entry.\n");
            break;
        }
        const void *bytes = sqlite3_column_blob(st, 0);
        const int len = sqlite3_column_bytes(st, 0);
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        if (!ss || !zv_decode_ss_blob(bytes, static_cast<size_t>(len), ss)) {
            // A failed decode has already released the contents, so just the outer structure is
            // freed here.
            free(ss);
            err = msg_create(
                140346, CODE,
                "Unable to perform save set lookup operation due to an error in data decoding.\n");
            break;
        }
        // Puts the record's path on the save set, so that a caller holding just the save set can
        // tell which file it came from.
        if (recpath)
            attrlist_set(&ss->ss_al, "record file name", recpath);
        if (list) {
            auto *node = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
            node->ss = ss;
            *list = node;
        } else if (raw) {
            auto *r = static_cast<raw_ss_t *>(calloc(1, sizeof(raw_ss_t)));
            r->ss = ss;
            r->len = static_cast<uint32_t>(len);
            // SQLite's column memory is valid just until the next step, so the bytes are copied. A
            // length of 0 still allocates one byte to keep the pointer non-null.
            r->bytes = static_cast<char *>(malloc(len > 0 ? static_cast<size_t>(len) : 1));
            if (len > 0)
                memcpy(r->bytes, bytes, static_cast<size_t>(len));
            *raw = r;
        } else {
            zv_free_ss(ss);
        }
    }
    if (!err && rc != SQLITE_DONE && rc != SQLITE_ROW)
        err = msg_create(106813, CODE,
                         "Unable to perform save set lookup operation due to an error %d.\n",
                         ARGDESC_INT, inttostr(rc));
    sqlite3_finalize(st);
    if (err) {
        if (list) {
            ss_lst_free_all(*list);
            *list = nullptr;
        }
        if (raw) {
            raw_ss_t_free(*raw);
            *raw = nullptr;
        }
    }
    return err;
}

// ---- record query ----

errinfo *zv_build_record_query(const qvrfx6_query *q, bool ignore_case, const char *wildcard,
                               const char *subspace, char *buf, size_t size)
{
    std::string s = subspace && *subspace ? "SELECT xdr FROM tbl_idx_records JOIN tbl_submap ON "
                                            "tbl_submap.savetime=tbl_idx_records.savetime WHERE "
                                          : "SELECT xdr FROM tbl_idx_records WHERE ";
    bool first = true;
    auto add = [&](const std::string &frag) {
        if (!first)
            s += "AND ";
        s += frag;
        first = false;
    };
    if (q->path && *q->path)
        add(ignore_case ? "filename = ? COLLATE NOCASE " : "filename = ? ");
    if (q->fid && q->fid->fileid_len > 0)
        add("fid = ? ");
    const int64_t low = low_of(q);
    // A lower bound of 0 or less adds no time filter. The "not equal" match is refused in either
    // case, which is why the else branch tests for it again.
    if (q->qtime.match != 0 && low > 0) {
        switch (q->qtime.match) {
        case 1:
            add("tbl_idx_records.savetime = ? ");
            break;
        case 2:
            return msg_create(
                115023, CODE,
                "The index lookup not equal to savetime operation is not supported for a Stovane session.\n");
        case 3:
            add("tbl_idx_records.savetime > ? ");
            break;
        case 4:
            add("tbl_idx_records.savetime < ? ");
            break;
        case 5:
            add("tbl_idx_records.savetime >= ? ");
            break;
        case 6:
        case 7:
            add("tbl_idx_records.savetime <= ? ");
            break;
        case 8:
            add(high_of(q) != -1
                    ? "tbl_idx_records.savetime >= ? AND tbl_idx_records.savetime <= ? "
                    : "tbl_idx_records.savetime >= ? ");
            break;
        default:
            break;
        }
    } else if (q->qtime.match == 2) {
        return msg_create(
            115023, CODE,
            "The index lookup not equal to savetime operation is not supported for a Stovane session.\n");
    }
    // This filter excludes: names that match the wildcard are left out of the result.
    if (wildcard && *wildcard)
        add("filename NOT LIKE ? ");
    if (subspace && *subspace)
        add("subspace LIKE (? || '%') ESCAPE '\\' ");
    // The minimum time is always part of the query, so WHERE is never left empty. In SQLite's
    // "LIMIT ?,?" the offset comes first and the count second.
    add("tbl_idx_records.savetime >= ? ORDER BY tbl_idx_records.savetime DESC LIMIT ?,?");
    if (s.size() >= size)
        return sys_error(ENAMETOOLONG, "The record query is too long", "");
    memcpy(buf, s.c_str(), s.size() + 1);
    return nullptr;
}

// The counter i moves on just when a filter is present, so parameter numbers follow the text that
// zv_build_record_query made from the same query. Path, file id and wildcard are bound without a
// copy, so the caller must keep them until it is done stepping the statement.
errinfo *zv_bind_record_query(sqlite3_stmt *st, const char *query, const qvrfx6_query *q,
                              const char *wildcard, const char *subspace, int64_t min_time,
                              int32_t offset, int32_t count)
{
    int i = 0, rc = SQLITE_OK;
    auto num = [](int64_t v) { return std::to_string(v); };
    if (q->path && *q->path &&
        (rc = sqlite3_bind_text(st, ++i, q->path, static_cast<int>(strlen(q->path)),
                                SQLITE_STATIC)) != SQLITE_OK)
        return msg_create(152422, CODE,
                          "Error occurred in SQL '%s' bind operation for file name '%s' (%d).\n",
                          ARGDESC_STRING, query, ARGDESC_STRING, q->path, ARGDESC_INT,
                          inttostr(rc));
    if (q->fid && q->fid->fileid_len > 0 &&
        (rc = sqlite3_bind_text(st, ++i, q->fid->fileid_val, static_cast<int>(q->fid->fileid_len),
                                SQLITE_STATIC)) != SQLITE_OK)
        return msg_create(152425, CODE,
                          "Error occurred in SQL '%s' bind operation for file identifier (%d).\n",
                          ARGDESC_STRING, query, ARGDESC_INT, inttostr(rc));
    const int64_t low = low_of(q);
    if (q->qtime.match != 0 && low > 0) {
        if ((rc = sqlite3_bind_int64(st, ++i, low)) != SQLITE_OK) {
            if (q->qtime.match == 8)
                return msg_create(
                    152426, 55001,
                    "Error occurred in SQL '%s' bind operation for low save time '%s' (%d).\n",
                    ARGDESC_STRING, query, ARGDESC_STRING, num(low).c_str(), ARGDESC_INT,
                    inttostr(rc));
            return msg_create(
                152428, CODE,
                "Error occurred in SQL '%s' bind operation for save time '%s' (%d).\n",
                ARGDESC_STRING, query, ARGDESC_STRING, num(low).c_str(), ARGDESC_INT, inttostr(rc));
        }
        if (q->qtime.match == 8 && high_of(q) != -1 &&
            (rc = sqlite3_bind_int64(st, ++i, high_of(q))) != SQLITE_OK)
            return msg_create(
                152427, CODE,
                "Error occurred in SQL '%s' bind operation for high save time '%s' (%d).\n",
                ARGDESC_STRING, query, ARGDESC_STRING, num(high_of(q)).c_str(), ARGDESC_INT,
                inttostr(rc));
    }
    if (wildcard && *wildcard &&
        (rc = sqlite3_bind_text(st, ++i, wildcard, static_cast<int>(strlen(wildcard)),
                                SQLITE_STATIC)) != SQLITE_OK)
        return msg_create(
            152429, CODE,
            "Error occurred in SQL '%s' bind operation for wildcard file name '%s' (%d).\n",
            ARGDESC_STRING, query, ARGDESC_STRING, wildcard, ARGDESC_INT, inttostr(rc));
    if (subspace && *subspace) {
        const std::string esc = escape_like(subspace);
        // The escaped text is a local string that dies at the end of this block, so SQLite is told
        // to make its own copy with SQLITE_TRANSIENT.
        if ((rc = sqlite3_bind_text(st, ++i, esc.c_str(), static_cast<int>(esc.size()),
                                    SQLITE_TRANSIENT)) != SQLITE_OK)
            return msg_create(
                152430, CODE,
                "Error occurred in SQL '%s' bind operation for subspace name '%s' (%d).\n",
                ARGDESC_STRING, query, ARGDESC_STRING, subspace, ARGDESC_INT, inttostr(rc));
    }
    if ((rc = sqlite3_bind_int64(st, ++i, min_time)) != SQLITE_OK)
        return msg_create(152431, CODE,
                          "Error occurred in SQL '%s' bind operation for low time '%s' (%d).\n",
                          ARGDESC_STRING, query, ARGDESC_STRING, num(min_time).c_str(), ARGDESC_INT,
                          inttostr(rc));
    if ((rc = sqlite3_bind_int(st, ++i, offset)) != SQLITE_OK)
        return msg_create(152432, CODE,
                          "Error occurred in SQL '%s' bind operation for offset %d (%d).\n",
                          ARGDESC_STRING, query, ARGDESC_INT, inttostr(offset), ARGDESC_INT,
                          inttostr(rc));
    if ((rc = sqlite3_bind_int(st, ++i, count)) != SQLITE_OK)
        return msg_create(152433, CODE,
                          "Error occurred in SQL '%s' bind operation for record count %d (%d).\n",
                          ARGDESC_STRING, query, ARGDESC_INT, inttostr(count), ARGDESC_INT,
                          inttostr(rc));
    return nullptr;
}

// ---- file entries ----

zv_file_entry *new_file_entry(uint64_t savetime, const char *path, int incomplete, int check)
{
    auto *e = static_cast<zv_file_entry *>(calloc(1, sizeof(zv_file_entry)));
    if (!e)
        return nullptr;
    e->savetime = savetime;
    e->path = strdup(path ? path : "");
    e->incomplete = incomplete;
    e->check_lock = check;
    if (!e->path) {
        free(e);
        return nullptr;
    }
    return e;
}

void free_file_entry(zv_file_entry *e)
{
    if (!e)
        return;
    free(e->path);
    free(e);
}

void free_file_entries(zv_file_entry *list)
{
    while (list) {
        // The next pointer is read before the entry that holds it is freed.
        zv_file_entry *n = list->next;
        free_file_entry(list);
        list = n;
    }
}

bool zv_rec_in_range(const qvrfx6_query *q, int64_t t)
{
    return !q || passes(q->qtime.match, low_of(q), high_of(q), t);
}

bool zv_bucket_in_range(const qvrfx6_query *q, int64_t bucket)
{
    if (!q)
        return true;
    // The value -1 means "no bound" and must not be divided: -1 / ZV_TS_BUCKET would round to 0
    // and turn an open bound into bucket 0.
    const int64_t low = low_of(q), high = high_of(q);
    return passes(q->qtime.match, low == -1 ? -1 : low / ZV_TS_BUCKET,
                  high == -1 ? -1 : high / ZV_TS_BUCKET, bucket);
}

// ---- scans ----

namespace {

// Collects the bucket directories below dir. A name with the "_ts10k_" prefix is a bucket; any
// other name is taken for a subspace directory and searched in turn. Entries found before an error
// stay in v, and the public function hands them to the caller along with the error.
errinfo *buckets_into(const zv_index_t *h, const std::string &dir, std::vector<zv_file_entry *> &v,
                      const qvrfx6_query *q, zv_range_fn filter)
{
    std::vector<std::string> names;
    if (errinfo *err = list_dir(&h->fsys, dir.c_str(), &names))
        return err;
    std::vector<std::string> subdirs;
    for (const std::string &n : names) {
        const std::string path = dir + "/" + n;
        if (n.compare(0, 7, "_ts10k_") == 0) {
            int64_t num = 0;
            // The prefix has seven characters, so a name of that length has no number. A bucket
            // whose number cannot be read ends the whole scan, because its records would otherwise
            // be missing without notice.
            if (n.size() == 7 || n[7] == ' ')
                return msg_create(
                    149178, CODE,
                    "Unable to decode name due to incorrect epoch time format '%s'.\n",
                    ARGDESC_STRING, n.c_str());
            if (errinfo *err = get_ts_from_name(n.c_str() + 7, &num))
                return err;
            if (filter && !filter(q, num))
                continue;
            // The savetime field holds the bucket number here and not a time, so these entries
            // sort by bucket, newest bucket first.
            zv_file_entry *e = new_file_entry(static_cast<uint64_t>(num), path.c_str(), 0, 0);
            if (!e)
                return sys_error(ENOMEM, "No memory for a bucket entry", path.c_str());
            v.push_back(e);
        } else {
            subdirs.push_back(path);
        }
    }
    for (const std::string &s : subdirs)
        if (errinfo *err = buckets_into(h, s, v, q, filter))
            return err;
    return nullptr;
}

std::string base_of(const std::string &p)
{
    const size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Treats any name that ends neither in ".rec" nor in ".lck" as a directory, so bucket and subspace
// directories are walked alike. A record whose name has no leading number is logged and passed
// over, while a directory that cannot be read ends the scan.
errinfo *recursive_into(const zv_index_t *h, const std::string &dir,
                        std::vector<zv_file_entry *> &v)
{
    std::vector<std::string> names;
    if (errinfo *err = list_dir(&h->fsys, dir.c_str(), &names))
        return err;
    for (const std::string &n : names) {
        const std::string path = dir + "/" + n;
        if (ends_with(n, ".rec")) {
            int64_t t = 0;
            if (errinfo *err = get_ts_from_name(n.c_str(), &t)) {
                DPRINTF(3, "zv_get_rec_entries_recursive: skipping '%s': %s\n", path.c_str(),
                        text_of(err));
                continue;
            }
            zv_file_entry *e = new_file_entry(static_cast<uint64_t>(t), path.c_str(), 0, 0);
            if (!e)
                return sys_error(ENOMEM, "No memory for a record entry", path.c_str());
            v.push_back(e);
        } else if (ends_with(n, ".lck")) {
            DPRINTF(3, "zv_get_rec_entries_recursive: record '%s' is incomplete.\n", path.c_str());
        } else if (errinfo *err = recursive_into(h, path, v)) {
            return err;
        }
    }
    return nullptr;
}

// Needs a sorted vector, since it compares neighbours alone. Two records with one save time are an
// error even in different directories, because a save time must name a single record.
errinfo *dup_times(std::vector<zv_file_entry *> &v, int num, const char *format, const char *dir)
{
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i]->savetime == v[i - 1]->savetime)
            return msg_create(num, CODE, format, ARGDESC_FILE, dir, ARGDESC_STRING,
                              base_of(v[i]->path).c_str());
    return nullptr;
}

errinfo *v1_into(const zv_index_t *h, const std::string &dir, std::vector<zv_file_entry *> &v,
                 int uncommitted, bool top)
{
    std::vector<std::string> names;
    if (errinfo *err = list_dir(&h->fsys, dir.c_str(), &names))
        return err;
    (void)top;
    for (const std::string &n : names) {
        // Save set files are no records. The "2.0" directory is the root of the current layout,
        // which lies below the same application directory and must not be read as version 1 data.
        if (ends_with(n, ".ss") || n == "2.0" || n == "keys")
            continue;
        const std::string path = dir + "/" + n;
        if (uncommitted && ends_with(n, ".lck")) {
            // Removes the four characters of ".lck", so "1234.rec.lck" leads to "1234.rec". If
            // that record exists, its own name gives the entry and the lock is passed over; if
            // not, the entry is marked incomplete and names a record that is not there yet.
            const std::string rec = path.substr(0, path.size() - 4);
            int present = 0;
            if (errinfo *err = is_file_present(h, rec.c_str(), &present))
                return err;
            if (present)
                continue;
            int64_t t = 0;
            if (errinfo *err = get_ts_from_name(n.c_str(), &t)) {
                DPRINTF(3, "get_dir_entries_v1: skipping '%s': %s\n", path.c_str(), text_of(err));
                continue;
            }
            zv_file_entry *e = new_file_entry(static_cast<uint64_t>(t), rec.c_str(), 1, 1);
            if (!e)
                return sys_error(ENOMEM, "No memory for a record entry", path.c_str());
            v.push_back(e);
        } else if (ends_with(n, ".rec")) {
            int64_t t = 0;
            if (errinfo *err = get_ts_from_name(n.c_str(), &t)) {
                DPRINTF(3, "get_dir_entries_v1: skipping '%s': %s\n", path.c_str(), text_of(err));
                continue;
            }
            zv_file_entry *e = new_file_entry(static_cast<uint64_t>(t), path.c_str(), 0, 1);
            if (!e)
                return sys_error(ENOMEM, "No memory for a record entry", path.c_str());
            v.push_back(e);
        } else if (errinfo *err = v1_into(h, path, v, uncommitted, false)) {
            // A subdirectory that cannot be read is logged and the scan goes on, so the result may
            // lack its records without an error. The current layout's bucket scan stops in that
            // case.
            DPRINTF(1, "get_dir_entries_v1: reading directory '%s' failed: %s\n", path.c_str(),
                    text_of(err));
        }
    }
    return nullptr;
}

}  // namespace

// Adds the buckets below dir to the list in *out. On an error *out still holds what was found, so
// the caller frees the list in both cases.
errinfo *zv_get_ts10k_dir_entries(const zv_index_t *h, const char *dir, zv_file_entry **out,
                                  const qvrfx6_query *q, zv_range_fn filter)
{
    std::vector<zv_file_entry *> v;
    unlink_into(out, v);
    errinfo *err = buckets_into(h, dir, v, q, filter);
    sort_entries(v);
    // Different subspaces may each have a bucket with the same number, so just an equal number
    // with an equal path counts as a duplicate. That can happen when a directory is scanned into a
    // list that already holds it.
    for (size_t i = 1; !err && i < v.size(); ++i)
        if (v[i]->savetime == v[i - 1]->savetime && strcmp(v[i]->path, v[i - 1]->path) == 0)
            err = msg_create(
                149180, CODE,
                "Unable to decode metadata directory '%s' due an unexpected entry '%s'.\n",
                ARGDESC_FILE, dir, ARGDESC_STRING, base_of(v[i]->path).c_str());
    *out = link_entries(v);
    return err;
}

// Reads one bucket directory without descending and joins each record with its lock file into a
// single entry. While it works, incomplete is 0 for a record alone, 2 for a lock alone and 1 for a
// pair; callers see just 0 or 1.
errinfo *zv_get_dir_rec_entries_range(const zv_index_t *h, const char *dir, zv_file_entry **out,
                                      const qvrfx6_query *q, zv_range_fn filter)
{
    std::vector<zv_file_entry *> v;
    unlink_into(out, v);
    std::vector<std::string> names;
    errinfo *err = list_dir(&h->fsys, dir, &names);
    // Sorting puts "1234.rec" before "1234.rec.lck", so the outcome does not depend on the order
    // in which the appliance lists names.
    std::sort(names.begin(), names.end());
    for (size_t k = 0; !err && k < names.size(); ++k) {
        const std::string &n = names[k];
        int64_t t = 0;
        if (errinfo *e = get_ts_from_name(n.c_str(), &t)) {
            DPRINTF(1, "is_rec_in_range2: processing rec '%s' error: '%s'", n.c_str(), text_of(e));
            continue;
        }
        // Names outside the query's range are dropped before entries are made, so a duplicate
        // among them is not reported.
        if (filter && !filter(q, t))
            continue;
        const bool rec = ends_with(n, ".rec"), lck = ends_with(n, ".lck");
        if (!rec && !lck) {
            DPRINTF(1, "zv_get_dir_rec_entries_range: unexpected file type '%s/%s'\n", dir,
                    n.c_str());
            continue;
        }
        std::string path = std::string(dir) + "/" + n;
        if (lck)
            path.resize(path.size() - 4);
        // The search also covers entries the caller passed in through *out, so a time that an
        // earlier directory already gave is caught as well.
        zv_file_entry *match = nullptr;
        for (zv_file_entry *e : v)
            if (e->savetime == static_cast<uint64_t>(t))
                match = e;
        if (match) {
            // One ".rec" with its own ".lck": one incomplete entry.
            const bool pair = lck ? (!match->incomplete && path == match->path)
                                  : (match->incomplete == 2 && path == match->path);
            if (!pair) {
                err = msg_create(149179, CODE,
                                 "Unable to decode metadata '%s' due an unexpected entry '%s'.\n",
                                 ARGDESC_FILE, dir, ARGDESC_STRING, n.c_str());
                break;
            }
            match->incomplete = 1;
            continue;
        }
        zv_file_entry *e = new_file_entry(static_cast<uint64_t>(t), path.c_str(), lck ? 2 : 0, 0);
        if (!e) {
            err = sys_error(ENOMEM, "No memory for a record entry", path.c_str());
            break;
        }
        v.push_back(e);
    }
    // Turns the working value 2 of a lock without a record into 1, so callers can treat incomplete
    // as a plain flag.
    for (zv_file_entry *e : v)
        if (e->incomplete)
            e->incomplete = 1;
    sort_entries(v);
    *out = link_entries(v);
    return err;
}

errinfo *zv_get_rec_entries_recursive(const zv_index_t *h, const char *dir, zv_file_entry **out)
{
    std::vector<zv_file_entry *> v;
    unlink_into(out, v);
    errinfo *err = recursive_into(h, dir, v);
    sort_entries(v);
    // The duplicate check is left out after a failed scan, so the scan's error is kept. The sorted
    // list is handed over in either case and belongs to the caller.
    if (!err)
        err = dup_times(v, 149181,
                        "Unable to decode metadata record '%s' due an unexpected entry '%s'.\n",
                        dir);
    *out = link_entries(v);
    return err;
}

// With uncommitted set, records that so far have just a lock file are listed too, marked
// incomplete. The entries carry check_lock 1, unlike those of the current layout's scans, which
// carry 0.
errinfo *get_dir_entries_v1(const zv_index_t *h, const char *dir, zv_file_entry **out,
                            int uncommitted)
{
    std::vector<zv_file_entry *> v;
    unlink_into(out, v);
    errinfo *err = v1_into(h, dir, v, uncommitted, true);
    sort_entries(v);
    if (!err)
        err = dup_times(v, 149181,
                        "Unable to decode metadata record '%s' due an unexpected entry '%s'.\n",
                        dir);
    *out = link_entries(v);
    return err;
}

// Logs the failure and notes on the handle that an error was logged. The error record stays with
// the caller, and a null handle gets the log line alone.
void zv_log_rec_error(zv_index_t *h, uint64_t savetime, const char *path, const errinfo *err)
{
    DPRINTF(1, "Unable to read the index record '%s' (save time %s): %s\n", path ? path : "",
            u64(savetime).c_str(), text_of(err));
    if (h)
        h->error_logged = 1;
}
