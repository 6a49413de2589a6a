/* The archive double "archdouble.so": the six archive entry points that a
   Sybase ASE or SAP IQ backup server calls for a "qvrsyb::" or "qvriq::"
   device, over the XBSA library dlopened at the first open (the path in
   FAKEOCS_XBSA_LIB, else the one built beside it). Each stripe becomes one
   XBSA object; a load finds the newest object of the stripe's level and
   streams it back. It reads the specifier and the driver's env file as the
   backup libraries do, and stops a dump when the driver's cancel file
   appears (tested at the 502nd write and every 502 after) or its flag file
   has gone (tested at every 10th data call: the 1st, 11th, ...).

   State: the XBSA entry points, bound once; per thread the block sizes of
   syb_defineapi (-1 until set); per process the flag and cancel paths and
   their counters, which every open replaces and a mutex guards, so that
   stripes on several threads share one exact count. A session is owned by
   the host from syb_open to syb_close, which frees it in every path.

   The applications' temporary directory of the flag and cancel files is
   FAKEOCS_APPS_TMPDIR, else $KRIX_SYSROOT/qvr/apps/tmp. */
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "testbed/fakeocs/archdouble_parse.h"
#include "testbed/fakeocs/archive_api.h"
#include "testbed/xbsacaller/xbsa_layouts.h"

#define EXPORT __attribute__((visibility("default")))
#define PATH_SIZE 12288
#define CANCEL_EVERY 501
#define FLAG_EVERY 10

typedef int (*last_error_fn32)(uint32_t *, char *);
typedef int (*init_query_fn)(struct query_descriptor *);

static struct {
    init_fn init;
    handle_fn begin, end_data, terminate;
    end_txn_fn end_txn;
    create_fn create;
    wide_fn send32, get_data32;
    query_fn query;
    next_fn next;
    get_fn get;
    last_error_fn32 last_error;
    init_query_fn init_query;
    char failure[1024];
} xbsa;
static pthread_once_t xbsa_once = PTHREAD_ONCE_INIT;

static __thread int32_t block_min = -1, block_max = -1;

static pthread_mutex_t checks_mutex = PTHREAD_MUTEX_INITIALIZER;
static char flag_path[PATH_SIZE], cancel_path[PATH_SIZE];
static unsigned flag_counter, cancel_counter;

typedef struct {
    long handle;
    int have_handle;
    int mode, iq;
    uint64_t stripe;
    int64_t stripes, dump_type;
    int level;
    char server[31];   /* of the host's record */
    char space[1024];  /* the object space's name: server, src_instance or src_database */
    char database[AD_IQ_DB_SIZE];
    ad_specifier spec;
    int no_time;
    time_t stripe_time;
    struct owner owner;
    struct name name;
    struct full_descriptor descriptor;
    char **env;
    size_t env_count;
    int transfer; /* 0 none yet, 1 failed, 2 reading, 3 all read and ended */
} ad_session;

static void load_xbsa(void)
{
    const char *path = getenv("FAKEOCS_XBSA_LIB");
#ifdef FAKEOCS_DEFAULT_XBSA
    if (!path || !*path)
        path = FAKEOCS_DEFAULT_XBSA;
#endif
    void *lib = path && *path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
    if (!lib) {
        snprintf(xbsa.failure, sizeof xbsa.failure, "Unable to load the XBSA library %s: %s\n",
                 path ? path : "(none)", path ? dlerror() : "FAKEOCS_XBSA_LIB is not set");
        return;
    }
    xbsa.init = (init_fn)dlsym(lib, "BSAInit");
    xbsa.begin = (handle_fn)dlsym(lib, "BSABeginTxn");
    xbsa.end_data = (handle_fn)dlsym(lib, "BSAEndData");
    xbsa.terminate = (handle_fn)dlsym(lib, "BSATerminate");
    xbsa.end_txn = (end_txn_fn)dlsym(lib, "BSAEndTxn");
    xbsa.create = (create_fn)dlsym(lib, "BSACreateObject");
    xbsa.send32 = (wide_fn)dlsym(lib, "_qxbsa_senddata32");
    xbsa.get_data32 = (wide_fn)dlsym(lib, "_qxbsa_getdata32");
    xbsa.query = (query_fn)dlsym(lib, "BSAQueryObject");
    xbsa.next = (next_fn)dlsym(lib, "BSAGetNextQueryObject");
    xbsa.get = (get_fn)dlsym(lib, "BSAGetObject");
    xbsa.last_error = (last_error_fn32)dlsym(lib, "BSAGetLastError");
    xbsa.init_query = (init_query_fn)dlsym(lib, "_qxbsa_init_querydescriptor");
    if (!xbsa.init || !xbsa.begin || !xbsa.end_data || !xbsa.terminate || !xbsa.end_txn || !xbsa.create ||
        !xbsa.send32 || !xbsa.get_data32 || !xbsa.query || !xbsa.next || !xbsa.get || !xbsa.last_error) {
        snprintf(xbsa.failure, sizeof xbsa.failure, "The XBSA library %s lacks an entry point.\n", path);
        xbsa.init = NULL;
    }
}

static void set_error(archive_error_record *error, const char *text)
{
    if (!error)
        return;
    memset(error->text, 0, sizeof error->text);
    size_t n = strlen(text);
    memcpy(error->text, text, n < sizeof error->text ? n : sizeof error->text - 1);
    error->length = (int64_t)sizeof error->text;
}

/* The XBSA layer's last error text, else the table's text for the result,
   else fallback. */
static void set_bsa_error(archive_error_record *error, int iq, int result, const char *fallback)
{
    char text[1024] = "";
    uint32_t size = sizeof text;
    if (xbsa.last_error && xbsa.last_error(&size, text) == 0 && text[0] &&
        strcmp(text, "No error message available.") != 0) {
        set_error(error, text);
        return;
    }
    static const struct {
        int result;
        const char *ase, *iq;
    } table[] = {
        {3, "Error: system error occurred.\n", "A system error occurred."},
        {4, "Error: unable to authenticate to server.\n", "Unable to authenticate to the server."},
        {5, "Error: the call sequence is incorrect.\n", "The call sequence is incorrect."},
        {6, "Error: a bad bsa handle was supplied.\n", "The specified BSA handle was invalid."},
        {48, "Error: the app object owner supplied is too long.\n",
         "The specified name of the application object owner is too long."},
        {66, "Error: no object owner was supplied.\n", "An object owner was not specified."},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (table[i].result == result) {
            set_error(error, iq ? table[i].iq : table[i].ase);
            return;
        }
    set_error(error, fallback);
}

static const char *level_name(int level)
{
    return level == 0 ? "full" : level == 1 ? "1" : level == 10 ? "incr" : "";
}

static void apps_tmpdir(char *out, size_t size)
{
    const char *dir = getenv("FAKEOCS_APPS_TMPDIR");
    if (dir && *dir) {
        snprintf(out, size, "%s", dir);
        return;
    }
    const char *root = getenv("KRIX_SYSROOT");
    snprintf(out, size, "%s/qvr/apps/tmp", root ? root : "");
}

static int file_exists(const char *path)
{
    struct stat st;
    return path[0] && stat(path, &st) == 0;
}

static void effective_user(char *out, size_t size)
{
    struct passwd pw, *found = NULL;
    char buffer[4096];
    out[0] = '\0';
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        snprintf(out, size, "%s", found->pw_name);
}

/* Process-wide checks. The flag file is tested when the counter is a
   multiple of 10; the cancel file once the counter has reached 501. */
static int flag_file_gone(void)
{
    pthread_mutex_lock(&checks_mutex);
    int gone = 0;
    if (flag_counter % FLAG_EVERY == 0)
        gone = !file_exists(flag_path);
    if (!gone)
        flag_counter++;
    pthread_mutex_unlock(&checks_mutex);
    return gone;
}

static int cancel_requested(void)
{
    pthread_mutex_lock(&checks_mutex);
    int cancelled = 0;
    if (cancel_counter < CANCEL_EVERY)
        cancel_counter++;
    else if (file_exists(cancel_path))
        cancelled = 1;
    else
        cancel_counter = 0;
    pthread_mutex_unlock(&checks_mutex);
    return cancelled;
}

/* Sets the cancel path and removes a stale file there. */
static void set_cancel_path(const char *path)
{
    pthread_mutex_lock(&checks_mutex);
    snprintf(cancel_path, sizeof cancel_path, "%s", path);
    cancel_counter = 0;
    pthread_mutex_unlock(&checks_mutex);
    unlink(path);
}

static void set_flag_path(const char *path)
{
    pthread_mutex_lock(&checks_mutex);
    snprintf(flag_path, sizeof flag_path, "%s", path);
    flag_counter = 0;
    pthread_mutex_unlock(&checks_mutex);
}

static int flag_file_present(void)
{
    pthread_mutex_lock(&checks_mutex);
    int present = file_exists(flag_path);
    pthread_mutex_unlock(&checks_mutex);
    return present;
}

static void free_session(ad_session *s)
{
    if (!s)
        return;
    for (size_t i = 0; i < s->env_count; ++i)
        free(s->env[i]);
    free(s->env);
    free(s);
}

/* Ends the XBSA transaction with the abort vote, terminates, frees. */
static void abort_session(ad_session *s)
{
    if (s->have_handle) {
        xbsa.end_txn(s->handle, 2);
        xbsa.terminate(s->handle);
    }
    free_session(s);
}

static int add_env(ad_session *s, const char *name, const char *value)
{
    char **grown = realloc(s->env, (s->env_count + 2) * sizeof *grown);
    if (!grown)
        return -2;
    s->env = grown;
    size_t n = strlen(name) + strlen(value) + 2;
    char *entry = malloc(n);
    if (!entry)
        return -2;
    snprintf(entry, n, "%s=%s", name, value);
    s->env[s->env_count++] = entry;
    s->env[s->env_count] = NULL;
    return 0;
}

static int xbsa_trace_level(int level)
{
    return level <= 5 ? level : level <= 9 ? 5 : 9;
}

static int starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* The entries of the env file as the XBSA session's environment; the
   process-wide flag path from the starting program's process id.
   0, -1 (no process id), -2 (no memory). */
static int env_from_file(ad_session *s, const ad_env *file)
{
    const char *pid = ad_env_get(file, "QVR_KRIXSAVE_PID");
    if (!pid || strcmp(pid, "0") == 0)
        pid = ad_env_get(file, s->iq ? "QVR_KRIXIQRESTORE_PID" : "QVR_KRIXSYBRESTORE_PID");
    if (!pid || strcmp(pid, "0") == 0)
        return -1;
    char dir[PATH_SIZE / 2], path[PATH_SIZE];
    apps_tmpdir(dir, sizeof dir);
    snprintf(path, sizeof path, "%s/%s_flag_%s.tmp", dir, s->iq ? "iq" : "syb", pid);
    set_flag_path(path);
    int debug_level = 0, xbsa_debug = 0, named = 0, r = 0;
    for (size_t i = 0; i < file->count && r == 0; ++i) {
        const char *name = file->entries[i].name, *value = file->entries[i].value;
        char text[PATH_SIZE];
        if (!s->iq && starts_with(name, "sybase_db_name"))
            continue;
        if (strcmp(name, "ZVLINK_COMPRESSED_RESTORE") == 0 || strcmp(name, "QVR_ENCRYPTION_PHRASES") == 0)
            continue;
        if (strcmp(name, "QVR_DEBUG_LEVEL") == 0) {
            debug_level = atoi(value);
            continue;
        }
        if (strcasecmp(name, "QVR_XBSA_DEBUG") == 0) {
            xbsa_debug = strcasecmp(value, "TRUE") == 0;
            continue;
        }
        if (!s->iq && strcmp(name, "QVR_SAVESET_NAME") == 0) {
            snprintf(text, sizeof text, "%s/%s.%llu", value, s->database, (unsigned long long)s->stripe + 1);
            value = text;
        } else if (!s->iq && strcmp(name, "QVR_DEDUP_CACHE_TAG") == 0) {
            snprintf(text, sizeof text, "%s_%llu", value, (unsigned long long)s->stripe);
            value = text;
        }
        named |= strcmp(name, "QVR_SAVESET_NAME") == 0;
        r = add_env(s, name, value);
    }
    if (r == 0) {
        char number[16];
        snprintf(number, sizeof number, "%d",
                 xbsa_debug ? xbsa_trace_level(debug_level < 1 ? 1 : debug_level) : 0);
        r = add_env(s, "QVR_DEBUG_LEVEL", number);
    }
    if (r == 0 && !named) {
        char text[PATH_SIZE];
        snprintf(text, sizeof text, "%s:%s%s", s->owner.bsa, s->name.space, s->name.path);
        r = add_env(s, "QVR_SAVESET_NAME", text);
    }
    return r;
}

/* Without an env file the settings come from the host's environment. */
static int env_from_process(ad_session *s)
{
    static const char *const names[] = {
        "QVR_CLIENT",           "QVR_COMPRESSION",     "QVR_CHECKSUM",     "QVR_AES_ENCRYPTION",
        "QVR_DEBUG_FILE",       "QVR_DATA_VOLUME_POOL", "QVR_LOG_VOLUME_POOL", "QVR_PARENT_JOBID",
        "QVR_SAVESET_BROWSE",   "QVR_SAVESET_RETENTION", "QVR_GROUP",       "QVR_SERVER",
        "QVR_QXPATH",           "QVR_DEBUG_LEVEL",
    };
    int r = 0;
    for (size_t i = 0; i < sizeof names / sizeof names[0] && r == 0; ++i) {
        const char *value = getenv(names[i]);
        if (value)
            r = add_env(s, names[i], value);
    }
    if (r == 0) {
        char text[PATH_SIZE];
        snprintf(text, sizeof text, "%s:%s%s", s->owner.bsa, s->name.space, s->name.path);
        r = add_env(s, "QVR_SAVESET_NAME", text);
    }
    return r;
}

static const char *spec_failure(int iq, int result)
{
    if (iq)
        return result == AD_SPEC_BAD_TIME    ? NULL
               : result == -5                ? "The backup command does not expect a timestamp."
               : result == AD_SPEC_BAD_COUNT ? "The selective type is invalid."
               : result == AD_SPEC_BAD_LEVEL ? "The backup level is invalid."
                                             : "Unable to parse the stripe specifier.";
    return result == AD_SPEC_BAD_TIME ? NULL
           : result == -5             ? "time stamps are not valid for dump commands.\n"
                                      : "unable to parse stripe specifier.\n";
}

/* The specifier and the env file into the session; 0 or a result of
   ad_parse_specifier, -5 (a dump with a time) or -7 (env file). */
static int parse_stripe(ad_session *s, const archive_server_record *record, ad_env *file)
{
    const char *archive = record->archive ? record->archive[s->stripe] : NULL;
    int r = ad_parse_specifier(archive, s->iq, &s->spec);
    if (r != AD_SPEC_OK)
        return r;
    snprintf(s->database, sizeof s->database, "%s", s->spec.database);
    if (!s->iq && !s->database[0])
        snprintf(s->database, sizeof s->database, "%.30s", record->database);
    if (s->spec.time[0]) {
        s->stripe_time = (time_t)strtoll(s->spec.time, NULL, 10);
    } else {
        s->stripe_time = time(NULL);
        s->no_time = 1;
    }
    if (s->spec.env_path[0]) {
        if (ad_env_read(s->spec.env_path, file) != AD_ENV_OK)
            return -7;
        if (!s->iq && s->spec.index[0] && atoi(s->spec.index) >= 0) {
            char name[64];
            snprintf(name, sizeof name, "sybase_db_name_%d", atoi(s->spec.index));
            const char *db = ad_env_get(file, name);
            if (db)
                snprintf(s->database, sizeof s->database, "%.179s", db);
        }
        const char *space = ad_env_get(file, s->iq ? "src_database" : "src_instance");
        if (space)
            snprintf(s->space, sizeof s->space, s->iq ? "%.1513s" : "%.30s", space);
    }
    if (s->mode == ARCHIVE_MODE_DUMP && !s->no_time)
        return -5;
    return 0;
}

static void name_object(ad_session *s)
{
    snprintf(s->owner.bsa, sizeof s->owner.bsa, "%s", s->iq ? "IQ" : "SYBASE");
    if (s->mode == ARCHIVE_MODE_DUMP)
        effective_user(s->owner.app, sizeof s->owner.app);
    snprintf(s->name.space, sizeof s->name.space, "/%.1000s", s->space);
    if (s->iq || !s->database[0]) {
        snprintf(s->name.path, sizeof s->name.path, "/");
        return;
    }
    int count = atoi(s->spec.count);
    long long number = (long long)s->stripe + 1;
    if (!s->spec.env_path[0] && s->level == 0 && count == 1 && s->stripe == 0)
        number = 0;
    if (count < 2 && (count < 1 || number < 1 || (s->level != 0 && s->level != 1)))
        snprintf(s->name.path, sizeof s->name.path, "/%.1000s", s->database);
    else
        snprintf(s->name.path, sizeof s->name.path, "/%.1000s.%lld", s->database, number);
}

static int level_of(const ad_session *s)
{
    if (s->iq)
        return atoi(s->spec.count);
    return s->dump_type == ARCHIVE_DUMP_DATABASE      ? 0
           : s->dump_type == ARCHIVE_DUMP_TRANSACTION ? 10
           : s->dump_type == ARCHIVE_DUMP_CUMULATIVE  ? 1
                                                      : -2;
}

static const char *backup_level_name(const ad_session *s)
{
    if (s->iq)
        return level_name(s->dump_type == ARCHIVE_IQ_INCREMENTAL              ? 10
                          : s->dump_type == ARCHIVE_IQ_INCREMENTAL_SINCE_FULL ? 1
                                                                              : 0);
    return level_name(s->dump_type == ARCHIVE_DUMP_TRANSACTION  ? 10
                      : s->dump_type == ARCHIVE_DUMP_CUMULATIVE ? 1
                                                                : 0);
}

static int open_bsa(ad_session *s, archive_error_record *error)
{
    char token[64] = "";
    int r = xbsa.init(&s->handle, &token, &s->owner, s->env);
    if (r != 0) {
        if (r == 12)
            set_error(error, s->iq ? "The specified environment variable is invalid."
                                   : "Error: invalid environment variable supplied.\n");
        else
            set_bsa_error(error, s->iq, r,
                          s->iq ? "Unable to initialize the BSA library." : "Error: Unable to initialize BSA library.\n");
        return -1;
    }
    s->have_handle = 1;
    r = xbsa.begin(s->handle);
    if (r != 0) {
        set_bsa_error(error, s->iq, r,
                      s->iq ? "Unable to open a BSA transaction.\n" : "Error: Unable to open a BSA transaction.\n");
        xbsa.terminate(s->handle);
        s->have_handle = 0;
        return -1;
    }
    return 0;
}

static void object_info(const ad_session *s, char *out, size_t size)
{
    if (s->iq) {
        snprintf(out, size, "%d:%s:0", atoi(s->spec.selective), level_name(s->level));
        return;
    }
    int count = atoi(s->spec.count);
    if (count >= 2 || (count == 1 && (s->level == 0 || s->level == 1)))
        snprintf(out, size, "%s:%d", level_name(s->level), count);
    else
        snprintf(out, size, "%s:0", level_name(s->level));
}

static int create_object(ad_session *s, archive_error_record *error)
{
    struct full_descriptor *d = &s->descriptor;
    memset(d, 0, sizeof *d);
    d->version = 1;
    object_info(s, d->info, sizeof d->info);
    if (!s->iq)
        snprintf(d->resource_type, sizeof d->resource_type, "%s",
                 s->dump_type == ARCHIVE_DUMP_TRANSACTION ? "L" : "D");
    d->object_type = 4;
    d->object_status = 2;
    d->copy_type = 3;
    d->owner = s->owner;
    d->name = s->name;
    time_t now = time(NULL);
    localtime_r(&now, &d->create_time);
    struct data_block empty = {0, 0, NULL};
    int r = xbsa.create(s->handle, d, &empty);
    if (r != 0) {
        set_bsa_error(error, s->iq, r,
                      s->iq ? "Unable to create the save set."
                            : "The save set was not created, most likely because of the configuration. Set the "
                              "debug level to at least 2, retry the operation and check xbsa.messages for the "
                              "underlying reason.\n");
        return -1;
    }
    return 0;
}

/* An object's level matches the session's: ASE's objectInfo begins with
   the level name, IQ's does after its first ":". */
static int level_matches(const ad_session *s, const struct full_descriptor *d)
{
    const char *info = d->info;
    if (s->iq) {
        const char *colon = memchr(info, ':', sizeof d->info);
        if (!colon)
            return 0;
        info = colon + 1;
    }
    const char *want = s->iq ? level_name(s->level) : level_name(level_of(s));
    return want[0] && strncmp(info, want, strlen(want)) == 0;
}

static time_t create_time_of(const struct full_descriptor *d)
{
    struct tm copy = d->create_time;
    copy.tm_isdst = -1;
    return mktime(&copy);
}

static void not_found(ad_session *s, archive_error_record *error, int queried)
{
    char text[4096];
    const char *tabs = "\t\t\t\t\t\t\t\t";
    if (s->iq && !queried) {
        const char *form = s->level == 0    ? "Unable to find a full backup of the database '%s' for the specified time.\n"
                           : s->level == 10 ? "Unable to find an incremental backup of the database '%s' for the specified time.\n"
                           : s->level == 1  ? "Unable to find an incremental since full backup of the database '%s' for the specified time.\n"
                                            : "Unable to find a backup of the database '%s' for the specified time.\n";
        snprintf(text, sizeof text, form, s->database);
    } else if (s->iq) {
        const char *what = s->level == 0    ? "the backup"
                           : s->level == 10 ? "an incremental backup"
                           : s->level == 1  ? "an incremental since full backup"
                                            : NULL;
        if (what)
            snprintf(text, sizeof text,
                     "Unable to find %s of the database '%s:%s%s'.  %sCheck the command line for errors in the "
                     "database or database %sname or use qvrinfo to see which save sets are available.\n",
                     what, s->owner.bsa, s->name.space, s->name.path, tabs, tabs);
        else
            snprintf(text, sizeof text, "The specified backup level is unknown.");
    } else if (!queried) {
        const char *form = s->dump_type == ARCHIVE_DUMP_DATABASE    ? "Unable to find a full backup of the database '%s' for the time supplied.\n"
                           : s->dump_type == ARCHIVE_DUMP_TRANSACTION ? "Unable to find an incremental backup of the database '%s' for the time supplied.\n"
                           : s->dump_type == ARCHIVE_DUMP_CUMULATIVE  ? "Unable to find a cumulative backup of the database '%s' for the time supplied.\n"
                                                                      : "Unable to find a backup of the database '%s' for the time supplied.\n";
        snprintf(text, sizeof text, form, s->database);
    } else {
        const char *what = s->dump_type == ARCHIVE_DUMP_DATABASE      ? "a backup of the database"
                           : s->dump_type == ARCHIVE_DUMP_TRANSACTION ? "a backup of the transaction log"
                           : s->dump_type == ARCHIVE_DUMP_CUMULATIVE  ? "a cumulative backup of the database"
                                                                      : NULL;
        if (what)
            snprintf(text, sizeof text,
                     "Unable to find %s '%s:%s%s'.  Check the command line for errors in the instance or database "
                     "name or use qvrinfo to see which save sets are available.\n",
                     what, s->owner.bsa, s->name.space, s->name.path);
        else
            snprintf(text, sizeof text, "Unknown backup type specified.\n");
    }
    set_error(error, text);
}

/* Chooses the newest object of the stripe's name and level created at or
   before the stripe time. */
static int find_object(ad_session *s, archive_error_record *error)
{
    struct query_descriptor q;
    memset(&q, 0, sizeof q);
    if (xbsa.init_query)
        xbsa.init_query(&q);
    q.owner = s->owner;
    q.name = s->name;
    q.copy_type = 3;
    q.object_type = 4;
    q.object_status = 2;
    localtime_r(&s->stripe_time, &q.created_to);
    struct full_descriptor each;
    memset(&each, 0, sizeof each);
    int r = xbsa.query(s->handle, &q, &each);
    if (r != 0 && r != 14 && r != 18) {
        not_found(s, error, 1);
        return -1;
    }
    time_t best = 0;
    for (;;) {
        time_t t = create_time_of(&each);
        if (level_matches(s, &each) && t <= s->stripe_time && t > best) {
            best = t;
            s->descriptor = each;
        }
        if (r != 14)
            break;
        r = xbsa.next(s->handle, &each);
        if (r != 14 && r != 18)
            break;
    }
    if (best == 0) {
        not_found(s, error, 0);
        return -1;
    }
    return 0;
}

EXPORT int syb_defineapi(int32_t a, int32_t b, void *c, archive_block_sizes sizes)
{
    (void)a;
    (void)b;
    (void)c;
    if (sizes) {
        block_min = sizes[0];
        block_max = sizes[1];
    }
    return 0;
}

EXPORT void syb_queryapi(archive_query_record *query)
{
    if (!query)
        return;
    query->version = ARCHIVE_API_VERSION;
    query->word = 200;
    memset(query->vendor, 0, sizeof query->vendor);
    snprintf(query->vendor, sizeof query->vendor, "Ostrel");
    query->flags |= 1u;
    int32_t size = block_min;
    const char *wanted = getenv("SYB_MAX_IOSIZE");
    if (wanted) {
        size = atoi(wanted);
        if (size < block_min)
            size = block_min;
        if (size > block_max)
            size = block_max;
    }
    query->block_size = size;
}

/* The session's opening steps after its allocation; 0, or -1 with the
   error record filled. */
static int open_stripe(ad_session *s, const archive_server_record *record, archive_error_record *error)
{
    ad_env file = {0};
    int r = parse_stripe(s, record, &file);
    if (r != 0) {
        char text[256];
        const char *fixed = spec_failure(s->iq, r);
        if (!fixed) {
            snprintf(text, sizeof text,
                     s->iq ? "The timestamp '%s' includes non-digits. A timestamp must include only digits in the "
                             "form YYYYMMDDhhmmsslll.\n"
                           : "The time stamp \"%s\" has non digits in it. Timestamps are composed of digits in the "
                             "form \"YYYYMMDDhhmmsslll\".\n",
                     s->spec.time);
            fixed = text;
        }
        set_error(error, fixed);
        ad_env_free(&file);
        return -1;
    }
    s->level = level_of(s);
    name_object(s);
    r = add_env(s, "QVR_PROCESS_ENVIRON", "FALSE");
    if (r == 0)
        r = add_env(s, "QVR_BACKUP_LEVEL", backup_level_name(s));
    if (r == 0)
        r = s->spec.env_path[0] ? env_from_file(s, &file) : env_from_process(s);
    const char *user = ad_env_get(&file, "QVR_CALLING_OS_USER");
    const char *pid = ad_env_get(&file, "QVR_KRIXSAVE_PID");
    char cancel[PATH_SIZE] = "";
    if (s->iq) {
        snprintf(cancel, sizeof cancel, "%s.cancel.tmp", s->spec.env_path);
    } else if (user && *user) {
        char dir[PATH_SIZE / 2];
        apps_tmpdir(dir, sizeof dir);
        snprintf(cancel, sizeof cancel, "%s/%s_tmpfiles/%s_cancel.tmp", dir, user, pid ? pid : "0");
    }
    ad_env_free(&file);
    if (r != 0) {
        set_error(error, r == -2 ? (s->iq ? "Unable to continue due to insufficient memory."
                                          : "There is insufficient memory to continue.\n")
                                 : (s->iq ? "Unable to create the environment variables."
                                          : "unable to create environment variables.\n"));
        return -1;
    }
    if (open_bsa(s, error) != 0)
        return -1;
    if (s->mode == ARCHIVE_MODE_DUMP) {
        if (cancel[0] && s->spec.env_path[0])
            set_cancel_path(cancel);
        if (create_object(s, error) != 0)
            return -1;
    } else if (s->mode == ARCHIVE_MODE_LOAD) {
        if (find_object(s, error) != 0)
            return -1;
        if (s->iq && cancel[0] && s->spec.env_path[0])
            set_cancel_path(cancel);
    } else {
        set_error(error, s->iq ? "The libkrixiqapi library opened with an unknown mode.\n"
                               : "libkrixaseapi opened with an unknown mode: internal error.\n");
        return -1;
    }
    /* The starting program has gone: no session (and no error text). */
    if (!s->no_time && !flag_file_present())
        return -1;
    return 0;
}

EXPORT void *syb_open(uint64_t stripe, archive_server_record *record, int32_t mode, archive_error_record *error,
                      void *unused)
{
    (void)unused;
    pthread_once(&xbsa_once, load_xbsa);
    if (!xbsa.init) {
        set_error(error, xbsa.failure);
        return NULL;
    }
    if (!record || record->stripes < 1 || stripe >= (uint64_t)record->stripes) {
        set_error(error, "unable to parse stripe specifier.\n");
        return NULL;
    }
    ad_session *s = calloc(1, sizeof *s);
    if (!s) {
        set_error(error, "There is insufficient memory to continue.\n");
        return NULL;
    }
    const char *archive = record->archive ? record->archive[stripe] : NULL;
    s->iq = archive && strncmp(archive, "qvriq::", 7) == 0;
    s->mode = mode;
    s->stripe = stripe;
    s->stripes = record->stripes;
    s->dump_type = record->dump_type;
    snprintf(s->server, sizeof s->server, "%.30s", record->server);
    if (!s->iq)
        snprintf(s->space, sizeof s->space, "%s", s->server);
    if (open_stripe(s, record, error) != 0) {
        abort_session(s);
        return NULL;
    }
    return s;
}

EXPORT int32_t syb_read(void *session, void *buffer, uint64_t length, archive_error_record *error, void *unused)
{
    (void)unused;
    ad_session *s = session;
    if (!s)
        return -1;
    if (!s->no_time && flag_file_gone())
        return -1;
    const char *short_read = "Unable to read the requested number of bytes from the save set.\n";
    if (s->mode != ARCHIVE_MODE_LOAD) {
        set_error(error, s->iq ? "Tried to restore during a backup session.\n" : "attempt to load during a dump session.\n");
        s->transfer = 1;
        return -1;
    }
    if (s->transfer == 1 || s->transfer == 3 || length > UINT32_MAX) {
        set_error(error, short_read);
        s->transfer = 1;
        return -1;
    }
    int r = 14;
    if (s->transfer == 0) {
        struct data_block empty = {0, 0, NULL};
        r = xbsa.get(s->handle, &s->descriptor, &empty);
        s->transfer = 2;
    }
    uint64_t got = 0;
    while (r == 14 && got < length) {
        struct data_block32 b = {(uint32_t)(length - got), 0, (char *)buffer + got};
        r = xbsa.get_data32(s->handle, &b);
        if (r == 14 || r == 18)
            got += b.num_bytes;
    }
    if (r == 14 && got == length)
        return 0;
    if (r == 18 && got == length) {
        r = xbsa.end_data(s->handle);
        if (r == 0) {
            s->transfer = 3;
            return 0;
        }
        set_bsa_error(error, s->iq, r, "Unable to end the current read session.\n");
    } else {
        set_bsa_error(error, s->iq, r, short_read);
        xbsa.end_data(s->handle);
    }
    s->transfer = 1;
    return -1;
}

EXPORT int32_t syb_write(void *session, const void *buffer, uint64_t length, archive_error_record *error,
                         void *unused)
{
    (void)unused;
    ad_session *s = session;
    if (!s)
        return -1;
    if (cancel_requested()) {
        set_error(error, "Cancel signal was detected. Stopping the database backup process.\n");
        s->transfer = 1;
        return -1;
    }
    /* A dump started with an env file stops when its starter has gone. */
    if (s->spec.env_path[0] && flag_file_gone())
        return -1;
    if (s->mode != ARCHIVE_MODE_DUMP) {
        set_error(error, s->iq ? "Tried to back up during a restore session.\n" : "Attempt to dump during a load session.\n");
        s->transfer = 1;
        return -1;
    }
    struct data_block32 b = {(uint32_t)length, (uint32_t)length, (void *)buffer};
    int r = length > UINT32_MAX ? 3 : xbsa.send32(s->handle, &b);
    if (r != 0) {
        set_bsa_error(error, s->iq, r, s->iq ? "Unable to send data to the save set.\n" : "Unable to send data to save set.\n");
        s->transfer = 1;
        return -1;
    }
    return 0;
}

EXPORT int32_t syb_close(void *session, int32_t abort, archive_error_record *error, void *unused)
{
    (void)unused;
    ad_session *s = session;
    if (!s)
        return -1;
    int vote = abort ? 2 : 1;
    /* The starting program has gone: nothing is committed. */
    if (!s->no_time && !flag_file_present()) {
        abort_session(s);
        return -1;
    }
    if (s->mode == ARCHIVE_MODE_DUMP || s->transfer != 3) {
        int r = xbsa.end_data(s->handle);
        if (r != 0) {
            set_bsa_error(error, s->iq, r,
                          s->mode == ARCHIVE_MODE_DUMP
                              ? (s->iq ? "Unable to close the save set.\n" : "Unable to close and create save set.\n")
                              : (s->iq ? "Unable to close the save set.\n" : "Unable to close save set.\n"));
            abort_session(s);
            return -1;
        }
    }
    if (s->transfer == 1)
        vote = 2;
    int r = xbsa.end_txn(s->handle, (uint32_t)vote);
    if (r != 0) {
        set_bsa_error(error, s->iq, r, s->iq ? "Unable to end the BSA transaction." : "Error: Unable to end BSA transaction.\n");
        xbsa.terminate(s->handle);
        free_session(s);
        return -1;
    }
    const int iq = s->iq;
    r = xbsa.terminate(s->handle);
    free_session(s);
    if (r != 0) {
        set_bsa_error(error, iq, r, iq ? "Unable to end the BSA session." : "Error: Unable to end BSA session.\n");
        return -1;
    }
    return 0;
}
