// The loader of DB2's client library and the table of its bound entry points.
#include "db2/qvrdb2_api.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/qvrdb2_registry.h"
#include "liblocal/fs/qjfile.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

// Opens DB2's client library at run time and fills a table with the addresses of its functions.
// load_db2_api allocates the table, load chooses the path, opens the library and resolves the
// names in kBindings, and close_db2_api releases both. The table pointer doubles as the loaded
// flag: while it is set, a further load succeeds at once, whatever directory it names.
// find_libdb2_paths supplies the path when no directory is given, and the API version is kept
// apart from all this.
libdb2_API_t *libdb2_API = nullptr;
void *db2_handle = nullptr;
const char *const libdb2_file = "libdb2.so";
const char *const libdb2o_file = "libdb2o.so";
const char *const libdb2_folder = "lib64";

namespace {

int32_t Db2_api_version = QVRDB2_API_VERSION_MIN;

// Frees rec once the error is built, so a record passed here must not be used again.
tqv_error_t raise(const char *fn, int code, errinfo *rec)
{
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, code, rec);
    msg_free(rec);
    return e;
}

// Holds a path to 12287 bytes, which with the terminator fills QVRDB2_LIB_PATH_MAX; a longer one
// is shortened without an error.
std::string cut(std::string s)
{
    if (s.size() > QVRDB2_LIB_PATH_MAX - 1)
        s.resize(QVRDB2_LIB_PATH_MAX - 1);
    return s;
}

// Pairs a symbol's name with a pointer to its table member, so that one loop in load can fill
// every slot.
struct Binding {
    const char *name;
    db2_entry_t libdb2_API_t::*slot;
};

#define QVRDB2_BIND(n)       \
    {                        \
#n, &libdb2_API_t::n \
    }
// Binding order: the table's, but for sqlaintp_api, bound 31st.
const Binding kBindings[] = {
    QVRDB2_BIND(sqlogstt),
    QVRDB2_BIND(sqlesetc_api),
    QVRDB2_BIND(sqledtin_api),
    QVRDB2_BIND(sqleatin_api),
    QVRDB2_BIND(sqlefmem_api),
    QVRDB2_BIND(sqleisig_api),
    QVRDB2_BIND(sqledrpd_api),
    QVRDB2_BIND(sqleqryi_api),
    QVRDB2_BIND(sqlectnd_api),
    QVRDB2_BIND(sqleuncn_api),
    QVRDB2_BIND(sqlegins_api),
    QVRDB2_BIND(sqlbmtsq),
    QVRDB2_BIND(sqlbtcq),
    QVRDB2_BIND(sqlbstsc),
    QVRDB2_BIND(db2Backup),
    QVRDB2_BIND(db2Restore),
    QVRDB2_BIND(db2Rollforward),
    QVRDB2_BIND(db2DatabaseQuiesce),
    QVRDB2_BIND(db2DatabaseUnquiesce),
    QVRDB2_BIND(db2DbDirOpenScan),
    QVRDB2_BIND(db2DbDirGetNextEntry),
    QVRDB2_BIND(db2DbDirCloseScan),
    QVRDB2_BIND(db2CfgGet),
    QVRDB2_BIND(db2CfgSet),
    QVRDB2_BIND(db2GetSnapshot),
    QVRDB2_BIND(db2GetSnapshotSize),
    QVRDB2_BIND(db2MonitorSwitches),
    QVRDB2_BIND(db2HistoryOpenScan),
    QVRDB2_BIND(db2HistoryGetEntry),
    QVRDB2_BIND(db2HistoryCloseScan),
    QVRDB2_BIND(sqlaintp_api),
    QVRDB2_BIND(SQLAllocHandle),
    QVRDB2_BIND(SQLConnect),
    QVRDB2_BIND(SQLDisconnect),
    QVRDB2_BIND(SQLSetEnvAttr),
    QVRDB2_BIND(SQLSetConnectAttr),
    QVRDB2_BIND(SQLBindCol),
    QVRDB2_BIND(SQLExecDirect),
    QVRDB2_BIND(SQLFetch),
    QVRDB2_BIND(SQLFreeHandle),
    QVRDB2_BIND(SQLGetDiagRec),
};
#undef QVRDB2_BIND
// A new entry point needs a member, a row in kBindings and both counts raised; a mismatch stops
// the build. A name listed twice in place of another would still pass.
static_assert(sizeof kBindings / sizeof kBindings[0] == 41);
static_assert(sizeof(libdb2_API_t) == 41 * sizeof(db2_entry_t));

void log_dlclose(tqv_logger_t logger, const char *fn, int rc)
{
    // Read before anything else is called, because a later dl call can replace the message;
    // dlerror gives null when no error is pending.
    const char *why = dlerror();
    tqv_logger_msg_level(logger, 5, "error: Function %s(): dlclose() failure: %d", fn, rc);
    tqv_logger_msg_level(logger, 5, "error: Function %s(): dlerror = %s", fn, why ? why : "NULL");
}

void drop_table()
{
    if (!libdb2_API)
        return;
    memset(libdb2_API, 0, sizeof *libdb2_API);
    free(libdb2_API);
    libdb2_API = nullptr;
}

tqv_error_t load(tqv_logger_t logger, const char *directory)
{
    const char *fn = "load_db2_api";
    std::string probe, library;
    if (directory && *directory) {
        // The directory is used as given, without adding lib64: "/opt/db2/lib64" leads to
        // "/opt/db2/lib64/libdb2.so".
        const std::string dir = cut(std::string(directory) + "/");
        // Checked without the slash, which would make a file look missing.
        qj_stat_t st;
        if (qj_stat(directory, &st) != 0)
            return raise(fn, 16,
                         msg_create(64661, 53000, "Directory \"%s\" doesn't exist.", ARGDESC_FILE,
                                    dir.c_str()));
        if (!S_ISDIR(st.st_mode))
            return raise(fn, 16,
                         msg_create(64662, 53000,
                                    "Destination directory \"%s\" is not a directory.",
                                    ARGDESC_FILE, dir.c_str()));
        probe = cut(dir + libdb2o_file);
        library = cut(dir + libdb2_file);
    } else {
        tqv_logger_msg_level(logger, 5, "INSTHOME not set.");
        char found[QVRDB2_LIB_PATH_MAX] = {};
        if (tqv_error_t e = find_libdb2_paths(logger, found))
            return e;
        probe = library = found;
    }
    tqv_logger_msg_level(logger, 5, "DB2 Library:\"%s\".", library.c_str());
    // DB2's other client library, when present, is loaded first so that
    // libdb2.so's dependencies on it resolve; its absence is no error.
    if (void *h = dlopen(probe.c_str(), RTLD_GLOBAL | RTLD_LAZY))
        if (int rc = dlclose(h))
            log_dlclose(logger, fn, rc);
    // One left open by an earlier binding failure is released, not lost.
    if (db2_handle) {
        if (int rc = dlclose(db2_handle))
            log_dlclose(logger, fn, rc);
        db2_handle = nullptr;
    }
    db2_handle = dlopen(library.c_str(), RTLD_GLOBAL | RTLD_LAZY);
    if (!db2_handle) {
        const char *why = dlerror();
        return raise(fn, 16,
                     msg_create(64663, 53000, "The dopen() call for libdb2.a failed with error: %s",
                                ARGDESC_STRING, why ? why : "NULL"));
    }
    // A missing symbol leaves the table partly filled; load_db2_api then drops it, so callers
    // never get a half-bound table.
    for (const Binding &b : kBindings) {
        void *sym = dlsym(db2_handle, b.name);
        if (!sym)
            return raise(fn, 16,
                         msg_create(31201, 0, "The GetProcAddress() call for %s failed.",
                                    ARGDESC_STRING, b.name));
        libdb2_API->*b.slot = reinterpret_cast<db2_entry_t>(sym);
    }
    return nullptr;
}

}  // namespace

tqv_error_t load_db2_api(tqv_logger_t logger, const char *directory)
{
    if (libdb2_API)
        return nullptr;
    // Assigned before load runs, because load writes through the global. On failure it must go
    // back to null, or the next call would take the empty table for a finished load.
    libdb2_API = static_cast<libdb2_API_t *>(calloc(1, sizeof(libdb2_API_t)));
    if (!libdb2_API)
        return tqv_error_create("load_db2_api", 0, 1);
    tqv_error_t e = load(logger, directory);
    if (e)
        drop_table();
    return e;
}

// Counts values, not attributes: one DIR1 with two paths is as ambiguous as DIR1 and DIR2, and the
// same path listed twice counts as two. A single value "/opt/db2" gives
// "/opt/db2/lib64/libdb2.so".
tqv_error_t find_libdb2_paths(tqv_logger_t logger, char *out)
{
    const char *fn = "find_libdb2_paths";
    tqv_logger_msg_level(logger, 5, "Searching for a DB2 Library.");
    attr *dirs = nullptr;
    DbGetDirList(&dirs);
    int count = 0;
    std::string path;
    for (const attr *a = dirs; a; a = a->next) {
        // Only DIR followed by a number names a path.
        if (strncmp(a->name, "DIR", 3) != 0 || a->name[3] < '0' || a->name[3] > '9')
            continue;
        for (const val *v = a->values; v; v = v->next) {
            tqv_logger_msg_level(logger, 5, "Found DB2 path: \"%s\"", v->text);
            ++count;
            path = v->text;
        }
    }
    // The path was copied into a string, so it outlives the list.
    attrlist_free(dirs);
    if (count == 0)
        return raise(fn, 16, msg_create(64665, 53000, "No DB2 installation paths found."));
    if (count > 1)
        return raise(
            fn, 16,
            msg_create(64664, 53000,
                       "There are multiple db2 installation paths.\tPlease set INSTHOME."));
    snprintf(out, QVRDB2_LIB_PATH_MAX, "%s/%s/%s", path.c_str(), libdb2_folder, libdb2_file);
    tqv_logger_msg_level(logger, 5, "Finished searching for a DB2 Library.");
    return nullptr;
}

void close_db2_api(tqv_logger_t logger)
{
    // Handle and table are tested separately, since a failed binding leaves a handle without a
    // table.
    if (db2_handle) {
        if (int rc = dlclose(db2_handle))
            log_dlclose(logger, "close_db2_api", rc);
        db2_handle = nullptr;
    }
    drop_table();
}

// A positive version below the minimum is logged but not stored: 9070000 in a fresh process
// returns 10050600. The stored value can also go down, from 11050000 back to 10050600.
int set_db2_version(tqv_logger_t logger, int version)
{
    if (version > 0) {
        tqv_logger_msg_level(logger, 5, "set_db2_version(%d)", version);
        if (version > QVRDB2_API_VERSION_MIN - 1)
            Db2_api_version = version;
    }
    tqv_logger_msg_level(logger, 5, "%s: Exiting set_db2_version(): Return code: %d",
                         "set_db2_version", Db2_api_version);
    return Db2_api_version;
}

int get_db2_version(tqv_logger_t logger)
{
    return set_db2_version(logger, 0);
}
