/* Stand-in for the appliance vendor's client library "libZvlink.so".
 *
 * Its own record declarations, no project code. State lives in the
 * directory named by ZVLINK_STANDIN_DIR:
 *   config                  "version A.B.C.D", "build TEXT"
 *   hosts/<host>/users      "user password rights" per line (rights "rw" or "none")
 *   hosts/<host>/zvos       operating-system text ("Stovane OS 7.2.0.1-100")
 *   hosts/<host>/capability capability word (strtoul base 0)
 *   hosts/<host>/compatible "0" makes the appliance refuse this library
 *   hosts/<host>/cert       when present, connections must present this certificate
 *   hosts/<host>/retry6006  the next version-4 connection answers 6006 (file removed)
 *   hosts/<host>/fs/        the appliance's files (storage unit = first directory)
 *   faults                  "fail FUNC N ERR [SKIP]" (the next N calls after SKIP fail),
 *                           "shortwrite N", "zerowrite", "maxconn N", "stallcopy",
 *                           "shortsynth N", "tierlocation N", "segtype N",
 *                           "shortread N" (each read delivers at most N bytes),
 *                           "growread N" (the next read first appends N bytes to its file),
 *                           "synthlen N" (a synthesis reports N as its total length),
 *                           "fdbase N" (file handles start at N, not 1000),
 *                           "holdread N" (a read reaching offset N or beyond first writes
 *                           "held <pid>" to the file held and waits until the file
 *                           release exists: a transfer held midway)
 *   cloud, locks            local paths in the cloud tier / under a retention lock
 *   calls.log               one line per call with its arguments (written here)
 *   connect_v1.bin, connect_v4.bin  the last connection record as received
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

/* Keeps a function in the dynamic symbol table even when the library is built with hidden default
   visibility; the static helpers stay private either way. */
#define EXPORT __attribute__((visibility("default")))

/* Four one-byte numbers and a 32-byte text, 36 bytes without padding. version() narrows each
   configured number to a byte, so 256 would arrive as 0. */
typedef struct {
    uint8_t major, minor, patch, engineering;
    char build[32];
} zv_version_rec;

typedef struct {
    int32_t type_id;
    char description[129];
} zv_client_info;

/* zvp_get_system_info sets values[0] and fills texts with a name, a serial number and the
   operating-system text, in that order; the rest stays zero. */
typedef struct {
    uint64_t values[4];
    char texts[3][64];
} zv_sysinfo;

/* Either pointer may be null: a null or empty storage_unit falls back to the connection's own
   unit, while a null path is refused by local_path. The strings are read during the call and no
   pointer to them is kept. */
typedef struct {
    const char *storage_unit;
    const char *path;
} zv_path;

/* to_rec fills this from the local struct stat and clears it first, padding included. Device
   numbers and times are narrowed to 32 bits; inode and size keep 64. */
typedef struct {
    uint32_t dev;
    uint64_t ino;
    uint32_t nlink, mode, uid, gid, rdev;
    uint64_t size, blksize, blocks;
    uint32_t atime, mtime, ctime;
} zv_stat_rec;

/* ino and off are cut to 32 bits here; the full directory position comes from zvp_telldir. */
typedef struct {
    int32_t ino;
    int32_t off;
    uint16_t unused;
    uint8_t type;
    char name[4096];
} zv_dirent_rec;

typedef struct {
    uint32_t bsize, frsize;
    uint64_t blocks, bfree, bavail, files, ffree;
} zv_statfs_rec;

typedef struct {
    int64_t atime, mtime;
} zv_times;

typedef void (*zv_text_cb)(void *ctx, const char *text, int32_t value);
typedef void (*zv_exc_cb)(void *ctx);

/* The table sizes limit what can be open at once in the process. ERRINFO_LEN is the distance
   between two entries in the area zvp_get_error_info fills. */
enum { MAXC = 512, MAXF = 1024, MAXD = 256, ERRINFO_LEN = 4156 };

/* Slot i is handed out as descriptor i + 100. su is the unit used for paths that name none; it is
   empty for connections made by user and password. */
struct conn {
    int used;
    char host[256];
    char su[64];
};
/* fd is the operating system's descriptor and cd the connection it was opened through. The slot
   owns path, which is allocated on opening and freed by zvp_close_file. */
struct ofile {
    int used;
    int fd;
    int cd;
    char *path; /* local path, for the cloud mark */
};
struct odir {
    int used;
    DIR *dir;
    long first;
};

/* Held while a free slot is searched and claimed and while Active changes. The lookup helpers
   don't take it, which lets zvp_disconnect call conn_of with the lock held; this mutex is not
   recursive. */
static pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
static struct conn Conns[MAXC];
static struct ofile Files[MAXF];
static struct odir Dirs[MAXD];
/* Number of used slots in Conns. It must change together with the slot's used mark, under Lock,
   because new_connection compares it with the limits. */
static int Active;
static int Max_connections = 0;
/* -1 means that no instance exists; both connect calls compare their argument with this value. */
static int Instance = -1;
static zv_text_cb Log_cb, Event_cb;
static void *Log_ctx, *Event_ctx;
/* Kept per thread, so zvp_get_error_info describes a failure of the calling thread and not one
   from a parallel transfer. Success doesn't reset them: they mean something only after a call that
   returned an error. */
static __thread char Last_text[512];
static __thread int Last_error;

/* The environment is read again on every use, so a changed directory takes effect with the next
   file access. */
static const char *state_dir(void)
{
    const char *d = getenv("ZVLINK_STANDIN_DIR");
    return d ? d : "/tmp";
}

/* The log is opened, appended to and closed for each line, so a line is in the file before the
   logged call goes on, even if that call then waits in hold_at. If the log can't be opened the
   line is dropped and the call continues. */
static void logcall(const char *format, ...)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/calls.log", state_dir());
    FILE *fp = fopen(path, "a");
    if (!fp)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(fp, format, ap);
    va_end(ap);
    fputc('\n', fp);
    fclose(fp);
}

/* Returns the number of bytes read, 0 for an empty file and -1 if it can't be opened, in which
   case buf is untouched. At most size - 1 bytes are taken so that the terminator fits. Callers use
   the difference: > 0 asks for content, >= 0 only for existence. */
static int read_text(const char *path, char *buf, size_t size)
{
    FILE *fp = fopen(path, "r");
    if (!fp)
        return -1;
    size_t n = fread(buf, 1, size - 1, fp);
    buf[n] = 0;
    fclose(fp);
    return (int)n;
}

/* An empty name yields the host's directory itself, which check_user uses to see whether the host
   exists. */
static void host_file(char *out, size_t size, const char *host, const char *name)
{
    snprintf(out, size, "%s/hosts/%s/%s", state_dir(), host, name);
}

/* Returns its own argument so that a caller can record the error and leave in one statement. The
   detail is copied, so it may point to a temporary buffer. */
static int fail(int e, const char *detail)
{
    Last_error = e;
    snprintf(Last_text, sizeof Last_text, "%s", detail);
    return e;
}

/* The "fail FUNC N ERR" rule for func, counted down in the file. */
static int fault(const char *func)
{
    char path[4096], line[256], out[8192] = "";
    snprintf(path, sizeof path, "%s/faults", state_dir());
    FILE *fp = fopen(path, "r");
    if (!fp)
        return 0;
    int result = 0;
    while (fgets(line, sizeof line, fp)) {
        char name[128];
        int n, e, skip = 0;
        /* Three matched fields are enough because SKIP is optional. With "fail zvp_read 2 5004 1"
           the first read passes and lowers SKIP to 0, the next two fail with 5004, and the line
           remains with N 0, which n > 0 ignores from then on. The test of result lets one call use
           up one rule at most. */
        if (!result && sscanf(line, "fail %127s %d %d %d", name, &n, &e, &skip) >= 3 &&
            strcmp(name, func) == 0 && n > 0) {
            if (skip > 0) {
                snprintf(line, sizeof line, "fail %s %d %d %d\n", name, n, e, skip - 1);
                /* -1 means that the call itself goes on but the counted-down line must still be
                   written back. */
                result = -1;
            } else {
                result = e;
                snprintf(line, sizeof line, "fail %s %d %d\n", name, n - 1, e);
            }
        }
        /* Changed or not, the line is collected, since the file is rewritten as a whole and the
           other rules must survive. */
        strncat(out, line, sizeof out - strlen(out) - 1);
    }
    fclose(fp);
    /* The file is rewritten only when a rule was counted down; calls without a matching rule leave
       it alone. */
    if (result) {
        fp = fopen(path, "w");
        if (fp) {
            fputs(out, fp);
            fclose(fp);
        }
        if (result < 0)
            return 0;
        fail(result, "injected failure");
    }
    return result;
}

/* Reads a standing setting from the faults file; unlike fault() it doesn't use the rule up. The
   character after the key must be a blank or the end of the line, so a longer word that begins
   with the key doesn't match. A bare key counts as 1, the last matching line wins, and base 0 also
   accepts 0x numbers. Callers pass -1 as absent where 0 is a meaningful setting. */
static long fault_value(const char *key, long absent)
{
    char path[4096], line[256];
    snprintf(path, sizeof path, "%s/faults", state_dir());
    FILE *fp = fopen(path, "r");
    if (!fp)
        return absent;
    long value = absent;
    size_t k = strlen(key);
    while (fgets(line, sizeof line, fp))
        if (strncmp(line, key, k) == 0 && (line[k] == ' ' || line[k] == '\n' || !line[k]))
            value = line[k] == ' ' ? strtol(line + k + 1, NULL, 0) : 1;
    fclose(fp);
    return value;
}

/* Whether the line path is in the state file name (one local path a line). */
static int listed(const char *name, const char *path)
{
    char file[4096], line[8300];
    int found = 0;
    if (!path)
        return 0;
    snprintf(file, sizeof file, "%s/%s", state_dir(), name);
    FILE *fp = fopen(file, "r");
    if (!fp)
        return 0;
    while (!found && fgets(line, sizeof line, fp)) {
        /* Whole lines are compared as text, so a path matches only in the spelling local_path
           builds: "a/b" and "a//b" would be different entries. */
        line[strcspn(line, "\n")] = 0;
        found = strcmp(line, path) == 0;
    }
    fclose(fp);
    return found;
}

/* Appends without looking for a duplicate; the callers ask listed() first. */
static void list_add(const char *name, const char *path)
{
    char file[4096];
    snprintf(file, sizeof file, "%s/%s", state_dir(), name);
    FILE *fp = fopen(file, "a");
    if (fp) {
        fprintf(fp, "%s\n", path);
        fclose(fp);
    }
}

/* Writes the remaining lines to a second file and renames it over the list, so a reader sees
   either the old list or the new one. Every occurrence of the path is dropped, and a missing list
   means there is nothing to do. */
static void list_remove(const char *name, const char *path)
{
    char file[4096], tmp[4200], line[8300];
    snprintf(file, sizeof file, "%s/%s", state_dir(), name);
    snprintf(tmp, sizeof tmp, "%s.new", file);
    FILE *in = fopen(file, "r");
    if (!in)
        return;
    FILE *out = fopen(tmp, "w");
    if (!out) {
        fclose(in);
        return;
    }
    while (fgets(line, sizeof line, in)) {
        /* The comparison needs the line without its newline, the output needs it with; hence the
           copy. */
        char copy[8300];
        snprintf(copy, sizeof copy, "%s", line);
        copy[strcspn(copy, "\n")] = 0;
        if (strcmp(copy, path) != 0)
            fputs(line, out);
    }
    fclose(in);
    fclose(out);
    rename(tmp, file);
}

/* Turns a local errno into the library's number and records it. Both permission errors share 5075,
   and an errno without its own case becomes 5009 with the system's text as the detail. Pass errno
   right after the failed call, before another call can change it. */
static int from_errno(int e)
{
    switch (e) {
    case ENOENT: return fail(5004, "No such file or directory");
    case EEXIST: return fail(5056, "File exists");
    case ENOTEMPTY: return fail(5043, "Directory not empty");
    case EACCES:
    case EPERM: return fail(5075, "Permission denied");
    case ESTALE: return fail(5057, "Stale handle");
    case ENOSPC: return fail(5005, "No space left");
    case ENOTDIR: return fail(5020, "Not a directory");
    case EISDIR: return fail(5021, "Is a directory");
    default: return fail(5009, strerror(e));
    }
}

/* Version from config; 3.3.0.0 when absent. */
static void version(zv_version_rec *v)
{
    char path[4096], text[1024], *p;
    unsigned a = 3, b = 3, c = 0, d = 0;
    memset(v, 0, sizeof *v);
    snprintf(v->build, sizeof v->build, "standin");
    snprintf(path, sizeof path, "%s/config", state_dir());
    if (read_text(path, text, sizeof text) > 0) {
        if ((p = strstr(text, "version ")))
            sscanf(p + 8, "%u.%u.%u.%u", &a, &b, &c, &d);
        if ((p = strstr(text, "build ")))
            sscanf(p + 6, "%31s", v->build);
    }
    v->major = (uint8_t)a;
    v->minor = (uint8_t)b;
    v->patch = (uint8_t)c;
    v->engineering = (uint8_t)d;
}

/* The text lies in a buffer of the calling thread and is overwritten by that thread's next call. A
   number without its own text gives, for example, "zvlink: error 5009". */
EXPORT const char *zvp_errstr(int32_t e)
{
    static __thread char buf[128];
    const char *t;
    switch (e) {
    case 0: t = "Success"; break;
    case 5001: t = "Invalid argument"; break;
    case 5003: t = "End of directory"; break;
    case 5004: t = "No such file or directory"; break;
    case 5028: t = "Connection aborted"; break;
    case 5034: t = "Operation refused"; break;
    case 5040: t = "System call failed"; break;
    case 5043: t = "Directory not empty"; break;
    case 5075: t = "No access rights"; break;
    case 5094: t = "Bad user or password"; break;
    case 6006: t = "Repeat the connection"; break;
    default: t = NULL;
    }
    if (t)
        snprintf(buf, sizeof buf, "zvlink: %s", t);
    else
        snprintf(buf, sizeof buf, "zvlink: error %d", e);
    return buf;
}

/* Two entries: a generic one, then the detail of the thread's last failure. */
EXPORT int zvp_get_error_info(int32_t *count, void *entries)
{
    logcall("zvp_get_error_info %d", count ? *count : -1);
    /* The incoming count is logged but sets no limit: two entries of ERRINFO_LEN bytes are
       written, so the area must hold 8,312 bytes. This call doesn't touch the recorded failure,
       and asking twice gives the same answer. */
    if (!count || !entries)
        return 5001;
    char *e = (char *)entries;
    snprintf(e, ERRINFO_LEN, "%s", zvp_errstr(Last_error));
    snprintf(e + ERRINFO_LEN, ERRINFO_LEN, "zvlink detail [%d]: %s", Last_error, Last_text);
    *count = 2;
    return 0;
}

EXPORT int zvp_get_version(zv_version_rec *v)
{
    logcall("zvp_get_version");
    /* fault() has already recorded the number and its text through fail(), so Last_error is the
       injected error here. The same pattern recurs in most of the calls below. */
    if (fault("zvp_get_version"))
        return Last_error;
    version(v);
    return 0;
}

/* Nothing is set up here; the state that connections depend on comes from zvp_instance_create. */
EXPORT int zvp_init(const char *program)
{
    logcall("zvp_init %s", program ? program : "(null)");
    return fault("zvp_init");
}

/* Ends nothing by itself: connections, files and the instance stay as they are. */
EXPORT int zvp_shutdown(void)
{
    logcall("zvp_shutdown");
    return 0;
}

EXPORT int zvp_instance_create(int32_t value, const zv_client_info *info, int32_t *instance)
{
    logcall("zvp_instance_create %d %d %s", value, info ? info->type_id : -1,
            info ? info->description : "(null)");
    if (fault("zvp_instance_create"))
        return Last_error;
    /* The handle is a fixed number, so creating twice gives the same instance and one destroy ends
       it for both. */
    Instance = 7;
    *instance = Instance;
    return 0;
}

/* Clears the instance whatever number is passed. Later connects are refused with 5001, but open
   connections go on working because the other calls look at descriptors and not at the instance. */
EXPORT int zvp_instance_destroy(int32_t instance)
{
    logcall("zvp_instance_destroy %d", instance);
    Instance = -1;
    return 0;
}

/* The callback runs once within this call, on the caller's thread, and before the fault rule is
   read: with an injected failure the caller has still received one line. A null callback is
   accepted and just stored. */
EXPORT int zvp_log_init(int32_t instance, void *ctx, zv_text_cb cb)
{
    logcall("zvp_log_init %d", instance);
    Log_cb = cb;
    Log_ctx = ctx;
    if (cb)
        cb(ctx, "stand-in log started", 0);
    return fault("zvp_log_init");
}

EXPORT int zvp_event_init(int32_t instance, void *ctx, zv_text_cb cb)
{
    logcall("zvp_event_init %d", instance);
    Event_cb = cb;
    Event_ctx = ctx;
    if (cb)
        cb(ctx, "stand-in events started", 0);
    return fault("zvp_event_init");
}

/* The callback is neither kept nor called; the log only tells whether there was one. */
EXPORT int zvp_exception_init(int32_t instance, zv_exc_cb cb)
{
    logcall("zvp_exception_init %d %s", instance, cb ? "cb" : "none");
    return fault("zvp_exception_init");
}

/* 0 or a negative count means no limit. The new limit is compared when a connection is opened, so
   it closes none that already exist. */
EXPORT int zvpi_set_max_connections(int32_t count)
{
    logcall("zvpi_set_max_connections %d", count);
    if (fault("zvpi_set_max_connections"))
        return Last_error;
    Max_connections = count;
    return 0;
}

/* A host without a directory counts as unreachable (5040), and a host without a users file accepts
   every user. Otherwise the first line with the user's name decides: a wrong password gives 5094,
   the right "none" gives 5075, and other rights pass. */
static int check_user(const char *host, const char *user, const char *password)
{
    char path[4096], line[512];
    host_file(path, sizeof path, host, "");
    struct stat sb;
    if (stat(path, &sb) != 0)
        return fail(5040, "Can't connect to host");
    host_file(path, sizeof path, host, "users");
    FILE *fp = fopen(path, "r");
    if (!fp)
        return 0;
    /* Starts as a refusal so that an unknown user, for whom no line matches, gets the same 5094 as
       a wrong password. */
    int result = fail(5094, "Bad user or password");
    while (fgets(line, sizeof line, fp)) {
        char u[128], p[128], r[16];
        if (sscanf(line, "%127s %127s %15s", u, p, r) == 3 && strcmp(u, user) == 0) {
            if (strcmp(p, password) != 0)
                break;
            result = strcmp(r, "none") == 0 ? fail(5075, "No access rights") : 0;
            break;
        }
    }
    fclose(fp);
    return result;
}

static int new_connection(const char *host, const char *su, int32_t *cd)
{
    /* Read before the lock is taken, so no file access happens while other threads wait for a
       slot. */
    long cap = fault_value("maxconn", 0);
    pthread_mutex_lock(&Lock);
    /* Both limits apply and the smaller one decides: with "maxconn 2" and two active connections
       the third is refused, even if the caller has set a maximum of 10. */
    if ((cap > 0 && Active >= cap) || (Max_connections > 0 && Active >= Max_connections)) {
        pthread_mutex_unlock(&Lock);
        return fail(5040, "Connection limit reached");
    }
    for (int i = 0; i < MAXC; ++i)
        if (!Conns[i].used) {
            Conns[i].used = 1;
            snprintf(Conns[i].host, sizeof Conns[i].host, "%s", host);
            snprintf(Conns[i].su, sizeof Conns[i].su, "%s", su ? su : "");
            ++Active;
            pthread_mutex_unlock(&Lock);
            *cd = i + 100;
            return 0;
        }
    pthread_mutex_unlock(&Lock);
    return fail(5040, "No connection slot");
}

/* Valid descriptors run from 100 to 611; one outside that range or with a free slot gives NULL.
   The lowest free slot is reused, so an old descriptor can name a newer connection. */
static struct conn *conn_of(int32_t cd)
{
    int i = cd - 100;
    return i >= 0 && i < MAXC && Conns[i].used ? &Conns[i] : NULL;
}

EXPORT int zvp_connect_with_user_pwd(int32_t instance, const char *host, int32_t zero,
                                     const char *user, const char *password, int32_t *cd)
{
    logcall("zvp_connect_with_user_pwd %d %s %d %s", instance, host, zero, user);
    if (instance != Instance)
        return fail(5001, "No instance");
    if (fault("zvp_connect_with_user_pwd"))
        return Last_error;
    /* The credentials are checked before a slot is claimed, so a refused login doesn't count
       against the connection limits. No unit is passed on: paths on this connection name their own
       or start directly below fs/. */
    int e = check_user(host, user, password);
    return e ? e : new_connection(host, NULL, cd);
}

/* The record layouts: version 1 is 4,264 bytes, version 4 4,352. */
EXPORT int zvp_connect_with_config(int32_t instance, const char *host, int32_t zero,
                                   uint32_t rec_version, const void *record, int32_t *cd)
{
    const unsigned char *r = (const unsigned char *)record;
    size_t len = rec_version == 4 ? 4352 : 4264;
    char path[4096];
    /* The record is saved and logged before it is checked, so a refused connection also leaves its
       bytes behind for comparison. */
    snprintf(path, sizeof path, "%s/connect_v%u.bin", state_dir(), rec_version);
    FILE *fp = fopen(path, "w");
    if (fp) {
        fwrite(r, 1, len, fp);
        fclose(fp);
    }
    /* Each buffer is one byte longer than the field copied into it and starts zeroed, so a field
       filled to its last byte still ends as a string. */
    char user[33] = "", password[65] = "", su[52] = "", cert[1026] = "";
    uint32_t certflag, family;
    memcpy(user, r, 32);
    memcpy(password, r + 32, 64);
    /* Version 4 inserts a 51-byte unit name at 96, which moves the certificate flag from 96 to
       147, the certificate path from 108 to 156 and family from 4212 to 4260. The four-byte number
       is copied with memcpy because the record pointer needn't be aligned. */
    if (rec_version == 4) {
        memcpy(su, r + 96, 51);
        certflag = r[147];
        memcpy(cert, r + 156, 1025);
        memcpy(&family, r + 4260, 4);
    } else {
        certflag = r[96];
        memcpy(cert, r + 108, 1025);
        memcpy(&family, r + 4212, 4);
    }
    logcall("zvp_connect_with_config %d %s %d %u user=%s su=%s cert=%s family=%u", instance,
            host, zero, rec_version, user, su, certflag ? cert : "-", family);
    if (instance != Instance)
        return fail(5001, "No instance");
    if (rec_version != 1 && rec_version != 4)
        return fail(5001, "Bad record version");
    if (fault("zvp_connect_with_config"))
        return Last_error;
    if (rec_version == 4) {
        /* unlink is test and removal in one: it succeeds only if the file was there, so 6006 is
           answered once and the repeated connection goes through. Version 1 connections neither
           see nor remove the file. */
        host_file(path, sizeof path, host, "retry6006");
        if (unlink(path) == 0)
            return fail(6006, "Repeat the connection");
    }
    char want[4096], have[4096];
    host_file(path, sizeof path, host, "cert");
    /* >= 0 makes even an empty cert file demand a certificate. The record carries a file path, not
       the certificate itself; the contents of both files must agree as text. */
    if (read_text(path, want, sizeof want) >= 0) {
        if (!certflag)
            return fail(5098, "A certificate is required");
        if (read_text(cert, have, sizeof have) < 0 || strcmp(want, have) != 0)
            return fail(5099, "Certificate refused");
    }
    int e = check_user(host, user, password);
    return e ? e : new_connection(host, su, cd);
}

/* An injected failure returns before the slot is released, so the connection stays open and can be
   disconnected again. Files, directories and copy jobs aren't closed here; they are found by their
   own handles and outlive the connection. */
EXPORT int zvp_disconnect(int32_t cd)
{
    logcall("zvp_disconnect %d", cd);
    if (fault("zvp_disconnect"))
        return Last_error;
    pthread_mutex_lock(&Lock);
    /* Looked up under the lock so that two threads disconnecting the same descriptor can't both
       release it and lower Active twice. */
    struct conn *c = conn_of(cd);
    if (c) {
        c->used = 0;
        --Active;
    }
    pthread_mutex_unlock(&Lock);
    return c ? 0 : fail(5001, "Bad descriptor");
}

EXPORT int zvp_get_system_info(int32_t cd, zv_sysinfo *info)
{
    logcall("zvp_get_system_info %d", cd);
    struct conn *c = conn_of(cd);
    if (!c)
        return fail(5001, "Bad descriptor");
    if (fault("zvp_get_system_info"))
        return Last_error;
    char path[4096], text[64];
    memset(info, 0, sizeof *info);
    info->values[0] = 1;
    /* The prefix takes 8 characters, so 55 of the host name and the terminator fill the 64 bytes
       exactly. */
    snprintf(info->texts[0], 64, "standin-%.55s", c->host);
    snprintf(info->texts[1], 64, "serial-0001");
    host_file(path, sizeof path, c->host, "zvos");
    if (read_text(path, text, sizeof text) > 0) {
        text[strcspn(text, "\n")] = 0;
        snprintf(info->texts[2], 64, "%s", text);
    }
    return 0;
}

EXPORT int zvp_zvos_compatible(int32_t cd, uint8_t *compatible)
{
    logcall("zvp_zvos_compatible %d", cd);
    struct conn *c = conn_of(cd);
    if (!c)
        return fail(5001, "Bad descriptor");
    if (fault("zvp_zvos_compatible"))
        return Last_error;
    char path[4096], text[16];
    /* Only a file that begins with 0 makes the host incompatible; a missing or empty file, or
       other text, counts as compatible. */
    host_file(path, sizeof path, c->host, "compatible");
    *compatible = !(read_text(path, text, sizeof text) > 0 && text[0] == '0');
    return 0;
}

EXPORT int zvp_get_capability(int32_t cd, uint32_t *word)
{
    logcall("zvp_get_capability %d", cd);
    struct conn *c = conn_of(cd);
    if (!c)
        return fail(5001, "Bad descriptor");
    if (fault("zvp_get_capability"))
        return Last_error;
    char path[4096], text[64];
    /* A missing or empty file gives 0. With base 0 the text "0x1F" is read as 31 and "010" as
       octal 8. */
    host_file(path, sizeof path, c->host, "capability");
    *word = read_text(path, text, sizeof text) > 0 ? (uint32_t)strtoul(text, NULL, 0) : 0;
    return 0;
}

EXPORT int zvp_log_to_zvos(int32_t cd, const char *text)
{
    logcall("zvp_log_to_zvos %d %s", cd, text);
    return conn_of(cd) ? fault("zvp_log_to_zvos") : fail(5001, "Bad descriptor");
}

/* The local path of a library path record, or an error. */
static int local_path(int32_t cd, const zv_path *p, char *out, size_t size)
{
    struct conn *c = conn_of(cd);
    if (!c)
        return fail(5001, "Bad descriptor");
    if (!p || !p->path)
        return fail(5001, "No path");
    /* The path's own unit takes precedence over the one given at connection time. For host h and
       unit u the path "a/b" becomes <state>/hosts/h/fs/u/a/b; with no unit at all "/a/b" becomes
       <state>/hosts/h/fs/a/b. A slash is added only where one is lacking. */
    const char *su = p->storage_unit && *p->storage_unit ? p->storage_unit : c->su;
    int n = snprintf(out, size, "%s/hosts/%s/fs%s%s%s%s", state_dir(), c->host, *su ? "/" : "",
                     su, p->path[0] == '/' ? "" : "/", p->path);
    /* snprintf returns the length it would have needed, so a value of size or more means the path
       was cut. It is refused, since a shortened path would name another file. */
    return n < 0 || (size_t)n >= size ? fail(5001, "Path too long") : 0;
}

/* The first file handle; a real library may hand out 0. */
static int32_t fd_base(void)
{
    /* Read from the faults file on every use, so the setting must not change while files are open:
       the same handle would then point to another slot. */
    return (int32_t)fault_value("fdbase", 1000);
}

/* Gives the local descriptor, or -1 for a handle out of range or closed. Callers check this first
   and only then index Files or Jobs with fd - fd_base(). */
static int fd_of(int32_t fd)
{
    int i = fd - fd_base();
    return i >= 0 && i < MAXF && Files[i].used ? Files[i].fd : -1;
}

EXPORT int zvp_open_file(int32_t cd, const zv_path *p, uint32_t flags, uint32_t mode,
                         int32_t *fd)
{
    logcall("zvp_open_file %d %s %s 0x%x 0%o", cd, p && p->storage_unit ? p->storage_unit : "",
            p && p->path ? p->path : "", flags, mode);
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    /* The fault rule is read only if the path is good, so a call with a bad path doesn't use up an
       injected failure. The other path calls follow the same order. */
    if (e || (e = fault("zvp_open_file")))
        return e;
    /* Bit 2 wins over bit 1, and neither means read-only. For example 0x102 opens for reading and
       writing and creates the file, while 0x201 opens for writing and truncates it. */
    int of = (flags & 2) ? O_RDWR : (flags & 1) ? O_WRONLY : O_RDONLY;
    if (flags & 0x100) of |= O_CREAT;
    if (flags & 0x200) of |= O_TRUNC;
    if (flags & 0x4) of |= O_EXCL;
    if (flags & 0x1000) of |= O_DSYNC;
    int osfd = open(path, of | O_CLOEXEC, mode);
    if (osfd < 0)
        return from_errno(errno);
    /* The file is opened before the lock is taken, so a slow open doesn't hold up other threads.
       The price is the clean-up below: without a free slot the descriptor must be closed again. */
    pthread_mutex_lock(&Lock);
    for (int i = 0; i < MAXF; ++i)
        if (!Files[i].used) {
            Files[i].used = 1;
            Files[i].fd = osfd;
            Files[i].cd = cd;
            Files[i].path = strdup(path);
            pthread_mutex_unlock(&Lock);
            *fd = i + fd_base();
            return 0;
        }
    pthread_mutex_unlock(&Lock);
    close(osfd);
    return fail(5009, "No file slot");
}

EXPORT int zvp_close_file(int32_t fd)
{
    logcall("zvp_close_file %d", fd);
    int osfd = fd_of(fd);
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    close(osfd);
    const int i = fd - fd_base();
    /* The path is released before the slot is marked free, so that a new owner doesn't find its
       own path freed. */
    free(Files[i].path);
    Files[i].path = NULL;
    Files[i].used = 0;
    /* Read after the slot has been released: an injected failure is reported although the handle
       is already closed, and a second close gives 5001. */
    return fault("zvp_close_file");
}

/* The "growread N" rule, spent at once: the file grows as if a writer had come in. */
static void grow_once(const char *path)
{
    char faults[4096], line[256], out[8192] = "";
    long n = fault_value("growread", 0);
    if (n <= 0 || !path)
        return;
    snprintf(faults, sizeof faults, "%s/faults", state_dir());
    FILE *fp = fopen(faults, "r");
    if (!fp)
        return;
    while (fgets(line, sizeof line, fp))
        if (strncmp(line, "growread", 8) != 0)
            strncat(out, line, sizeof out - strlen(out) - 1);
    fclose(fp);
    /* The rule is taken out of the faults file before the data file grows, so the next read finds
       no rule and the file grows once. */
    if ((fp = fopen(faults, "w"))) {
        fputs(out, fp);
        fclose(fp);
    }
    /* Append mode puts the bytes at the current end and leaves the existing content as it was. */
    if ((fp = fopen(path, "a"))) {
        for (long i = 0; i < n; i++)
            fputc('+', fp);
        fclose(fp);
    }
}

/* The "holdread N" rule: a read that reaches N waits, said in the file held. */
static void hold_at(uint64_t reach)
{
    long at = fault_value("holdread", -1);
    /* reach is the offset just past the last requested byte. With N = 100 a read of bytes 0 to 99
       reaches 100 and passes, while one that includes byte 100 waits. The default -1 keeps 0
       usable as a limit. */
    if (at < 0 || reach <= (uint64_t)at)
        return;
    char held[4096], release[4096];
    snprintf(held, sizeof held, "%s/held", state_dir());
    snprintf(release, sizeof release, "%s/release", state_dir());
    /* Written before the wait starts, so that whoever watches for this file knows the transfer has
       stopped and which process to deal with. */
    FILE *fp = fopen(held, "w");
    if (fp) {
        fprintf(fp, "held %ld\n", (long)getpid());
        fclose(fp);
    }
    /* Polls every 10 ms without a time limit. The release file isn't removed here, so as long as
       it exists later reads pass without waiting. */
    while (access(release, F_OK) != 0)
        usleep(10000);
}

EXPORT int zvp_read(int32_t fd, void *buf, uint64_t count, uint64_t offset, uint64_t *done)
{
    logcall("zvp_read %d %llu %llu", fd, (unsigned long long)count,
            (unsigned long long)offset);
    int osfd = fd_of(fd);
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    if (fault("zvp_read"))
        return Last_error;
    /* Checked on every read and not just on opening, so a file moved to the tier while open is
       refused too, until a recall takes it off the list. */
    if (listed("cloud", Files[fd - fd_base()].path))
        return fail(5034, "The file lies in the cloud tier");
    /* Growth comes before pread, so a read at the old end of the file already sees the added
       bytes. The hold goes by the count the caller asked for, before the cut below. */
    grow_once(Files[fd - fd_base()].path);
    hold_at(offset + count);
    /* -1 means no limit, so "shortread 0" is a real setting: reads succeed with 0 bytes, just as
       at the end of the file. */
    long most = fault_value("shortread", -1);
    if (most >= 0 && count > (uint64_t)most)
        count = (uint64_t)most;
    /* Works at an explicit offset, so threads sharing a handle don't move each other's position.
       At the end of the file done is less than count, and 0 beyond it; neither is an error. On
       failure done isn't written. */
    ssize_t n = pread(osfd, buf, count, (off_t)offset);
    if (n < 0)
        return from_errno(errno);
    *done = (uint64_t)n;
    return 0;
}

EXPORT int zvp_write(int32_t fd, const void *buf, uint64_t count, uint64_t offset,
                     uint64_t *done)
{
    logcall("zvp_write %d %llu %llu", fd, (unsigned long long)count,
            (unsigned long long)offset);
    int osfd = fd_of(fd);
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    if (fault("zvp_write"))
        return Last_error;
    /* Stays in force until the rule is removed: writes report success with 0 bytes, which a
       caller's loop must recognise as no progress. */
    if (fault_value("zerowrite", 0)) {
        *done = 0;
        return 0;
    }
    /* With "shortwrite 100" a write of 250 bytes stores 100 and reports 100; the caller has to go
       on at offset + 100. A cap of 0 means no limit here, unlike in zvp_read. */
    long cap = fault_value("shortwrite", 0);
    if (cap > 0 && count > (uint64_t)cap)
        count = (uint64_t)cap;
    ssize_t n = pwrite(osfd, buf, count, (off_t)offset);
    if (n < 0)
        return from_errno(errno);
    *done = (uint64_t)n;
    return 0;
}

static void to_rec(const struct stat *sb, zv_stat_rec *r)
{
    memset(r, 0, sizeof *r);
    r->dev = (uint32_t)sb->st_dev;
    r->ino = sb->st_ino;
    r->nlink = (uint32_t)sb->st_nlink;
    r->mode = sb->st_mode;
    r->uid = sb->st_uid;
    r->gid = sb->st_gid;
    r->rdev = (uint32_t)sb->st_rdev;
    r->size = (uint64_t)sb->st_size;
    r->blksize = (uint64_t)sb->st_blksize;
    r->blocks = (uint64_t)sb->st_blocks;
    r->atime = (uint32_t)sb->st_atime;
    r->mtime = (uint32_t)sb->st_mtime;
    r->ctime = (uint32_t)sb->st_ctime;
}

EXPORT int zvp_fstat(int32_t fd, zv_stat_rec *r)
{
    logcall("zvp_fstat %d", fd);
    int osfd = fd_of(fd);
    struct stat sb;
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    if (fault("zvp_fstat"))
        return Last_error;
    if (fstat(osfd, &sb) != 0)
        return from_errno(errno);
    to_rec(&sb, r);
    return 0;
}

EXPORT int zvp_stat(int32_t cd, const zv_path *p, zv_stat_rec *r)
{
    logcall("zvp_stat %d %s", cd, p && p->path ? p->path : "");
    char path[8192];
    struct stat sb;
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_stat")))
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    to_rec(&sb, r);
    return 0;
}

/* The figures are those of the local file system holding the host's fs directory, so they change
   with anything else stored there. */
EXPORT int zvp_statfs(int32_t cd, zv_statfs_rec *r)
{
    logcall("zvp_statfs %d", cd);
    struct conn *c = conn_of(cd);
    struct statvfs sv;
    char path[4096];
    if (!c)
        return fail(5001, "Bad descriptor");
    host_file(path, sizeof path, c->host, "fs");
    if (statvfs(path, &sv) != 0)
        return from_errno(errno);
    r->bsize = (uint32_t)sv.f_bsize;
    r->frsize = (uint32_t)sv.f_frsize;
    r->blocks = sv.f_blocks;
    r->bfree = sv.f_bfree;
    r->bavail = sv.f_bavail;
    r->files = sv.f_files;
    r->ffree = sv.f_ffree;
    return 0;
}

EXPORT int zvp_fsync(int32_t fd)
{
    logcall("zvp_fsync %d", fd);
    int osfd = fd_of(fd);
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    /* The data is synchronised first and the rule read afterwards, so an injected failure is
       reported for a sync that has in fact taken place. */
    return fsync(osfd) == 0 ? fault("zvp_fsync") : from_errno(errno);
}

EXPORT int zvp_ftruncate(int32_t fd, int64_t length)
{
    logcall("zvp_ftruncate %d %lld", fd, (long long)length);
    int osfd = fd_of(fd);
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    return ftruncate(osfd, (off_t)length) == 0 ? 0 : from_errno(errno);
}

EXPORT int zvp_fchmod(int32_t fd, uint32_t mode)
{
    logcall("zvp_fchmod %d 0%o", fd, mode);
    int osfd = fd_of(fd);
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    return fchmod(osfd, mode) == 0 ? 0 : from_errno(errno);
}

/* Defines a call that takes one path. expr can use the local buffer path and must return 0 on
   success or set errno. #name turns the function's name into both the log text and the key for the
   fault rule, so the two can't differ from the exported name. */
#define PATH_CALL(name, expr)                                                          \
    EXPORT int name(int32_t cd, const zv_path *p)                                      \
    {                                                                                  \
        logcall(#name " %d %s %s", cd, p && p->storage_unit ? p->storage_unit : "",    \
                p && p->path ? p->path : "");                                          \
        char path[8192];                                                               \
        int e = local_path(cd, p, path, sizeof path);                                  \
        if (e || (e = fault(#name)))                                                   \
            return e;                                                                  \
        return (expr) == 0 ? 0 : from_errno(errno);                                    \
    }
/* The lists "cloud" and "locks" go by path and aren't touched when a file is removed, so a new
   file under the same name takes over the old entries. */
PATH_CALL(zvp_unlink, unlink(path))
PATH_CALL(zvp_rmdir, rmdir(path))

static int remove_tree(const char *path)
{
    struct stat sb;
    /* lstat doesn't follow symbolic links, so a link to a directory is removed as a link and the
       tree behind it stays untouched. */
    if (lstat(path, &sb) != 0)
        return -1;
    if (S_ISDIR(sb.st_mode)) {
        DIR *d = opendir(path);
        if (!d)
            return -1;
        struct dirent *de;
        while ((de = readdir(d))) {
            if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, ".."))
                continue;
            char child[8192];
            snprintf(child, sizeof child, "%s/%s", path, de->d_name);
            /* Children go first because rmdir accepts only an empty directory. The first failure
               ends the walk, and what was removed up to then isn't restored. */
            if (remove_tree(child) != 0) {
                closedir(d);
                return -1;
            }
        }
        closedir(d);
        return rmdir(path);
    }
    return unlink(path);
}
PATH_CALL(zvp_rmdir_rf, remove_tree(path))

EXPORT int zvp_access(int32_t cd, const zv_path *p, uint32_t mode)
{
    logcall("zvp_access %d %s 0x%x", cd, p && p->path ? p->path : "", mode);
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_access")))
        return e;
    /* mode goes unchanged to the system's access(), so it uses that call's bits, and the check is
       made for the real user running the process. */
    return access(path, (int)mode) == 0 ? 0 : from_errno(errno);
}

EXPORT int zvp_mkdir(int32_t cd, const zv_path *p, uint32_t mode)
{
    logcall("zvp_mkdir %d %s 0%o", cd, p && p->path ? p->path : "", mode);
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_mkdir")))
        return e;
    /* The mode is reduced by the process's umask, and missing parent directories aren't created:
       that gives 5004. */
    return mkdir(path, mode) == 0 ? 0 : from_errno(errno);
}

EXPORT int zvp_utime(int32_t cd, const zv_path *p, const zv_times *t)
{
    /* The times are read for the log before anything is checked, so t must not be null. They are
       whole seconds. */
    logcall("zvp_utime %d %s %lld %lld", cd, p && p->path ? p->path : "",
            (long long)t->atime, (long long)t->mtime);
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_utime")))
        return e;
    struct utimbuf ub = {(time_t)t->atime, (time_t)t->mtime};
    return utime(path, &ub) == 0 ? 0 : from_errno(errno);
}

/* Both buffers must be 8192 bytes, because the size can't be told from the pointers. Both paths
   belong to the same connection and so to the same host. */
static int two_paths(int32_t cd, const zv_path *a, const zv_path *b, char *pa, char *pb)
{
    int e = local_path(cd, a, pa, 8192);
    return e ? e : local_path(cd, b, pb, 8192);
}

EXPORT int zvp_link(int32_t cd, const zv_path *existing, const zv_path *created)
{
    logcall("zvp_link %d %s %s", cd, existing->path, created->path);
    char a[8192], b[8192];
    int e = two_paths(cd, existing, created, a, b);
    if (e || (e = fault("zvp_link")))
        return e;
    return link(a, b) == 0 ? 0 : from_errno(errno);
}

EXPORT int zvp_rename(int32_t cd, const zv_path *from, const zv_path *to)
{
    logcall("zvp_rename %d %s %s", cd, from->path, to->path);
    char a[8192], b[8192];
    int e = two_paths(cd, from, to, a, b);
    if (e || (e = fault("zvp_rename")))
        return e;
    /* A lock on either side refuses the rename: the source must keep its name, and the target must
       not be replaced. */
    if (listed("locks", a) || listed("locks", b))
        return fail(5034, "Retention lock");
    return rename(a, b) == 0 ? 0 : from_errno(errno);
}

/* Handle h is slot h - 1, so 0 is never a valid directory handle. */
static DIR *dir_of(int32_t h)
{
    int i = h - 1;
    return i >= 0 && i < MAXD && Dirs[i].used ? Dirs[i].dir : NULL;
}

EXPORT int zvp_open_dir(int32_t cd, const zv_path *p, int32_t *handle)
{
    logcall("zvp_open_dir %d %s", cd, p && p->path ? p->path : "");
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_open_dir")))
        return e;
    DIR *d = opendir(path);
    if (!d)
        return from_errno(errno);
    pthread_mutex_lock(&Lock);
    for (int i = 0; i < MAXD; ++i)
        if (!Dirs[i].used) {
            Dirs[i].used = 1;
            Dirs[i].dir = d;
            pthread_mutex_unlock(&Lock);
            *handle = i + 1;
            return 0;
        }
    pthread_mutex_unlock(&Lock);
    closedir(d);
    return fail(5009, "No directory slot");
}

EXPORT int zvp_readdir(int32_t h, zv_dirent_rec *entry)
{
    logcall("zvp_readdir %d", h);
    DIR *d = dir_of(h);
    if (!d)
        return fail(5001, "Bad directory handle");
    if (fault("zvp_readdir"))
        return Last_error;
    /* readdir returns NULL both at the end and on an error. Clearing errno first is what tells
       them apart: still 0 means the end, which callers receive as 5003 and must treat as the
       normal close of a listing. The entries "." and ".." are delivered like the others. */
    errno = 0;
    struct dirent *de = readdir(d);
    if (!de)
        return errno ? from_errno(errno) : fail(5003, "End of directory");
    memset(entry, 0, sizeof *entry);
    entry->ino = (int32_t)de->d_ino;
    entry->off = (int32_t)de->d_off;
    entry->type = de->d_type;
    snprintf(entry->name, sizeof entry->name, "%s", de->d_name);
    return 0;
}

EXPORT int zvp_close_dir(int32_t h)
{
    logcall("zvp_close_dir %d", h);
    DIR *d = dir_of(h);
    if (!d)
        return fail(5001, "Bad directory handle");
    closedir(d);
    Dirs[h - 1].used = 0;
    return 0;
}

EXPORT int zvp_rewinddir(int32_t h)
{
    logcall("zvp_rewinddir %d", h);
    DIR *d = dir_of(h);
    if (!d)
        return fail(5001, "Bad directory handle");
    rewinddir(d);
    return 0;
}

EXPORT int zvp_telldir(int32_t h, int64_t *position)
{
    logcall("zvp_telldir %d", h);
    DIR *d = dir_of(h);
    if (!d)
        return fail(5001, "Bad directory handle");
    *position = telldir(d);
    return 0;
}

/* The position must come from zvp_telldir on the same open handle; a directory position has no
   meaning for another one. */
EXPORT int zvp_seekdir(int32_t h, int64_t position)
{
    logcall("zvp_seekdir %d %lld", h, (long long)position);
    DIR *d = dir_of(h);
    if (!d)
        return fail(5001, "Bad directory handle");
    seekdir(d, (long)position);
    return 0;
}

EXPORT int zvp_comp_stat(int32_t fd, uint64_t counters[5])
{
    logcall("zvp_comp_stat %d", fd);
    int osfd = fd_of(fd);
    struct stat sb;
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    if (fstat(osfd, &sb) != 0)
        return from_errno(errno);
    /* The first counter is the file size and the second half of it, rounded down: 1001 bytes give
       1001 and 500. */
    counters[0] = (uint64_t)sb.st_size;
    counters[1] = (uint64_t)sb.st_size / 2;
    counters[2] = counters[3] = counters[4] = 0;
    return 0;
}

EXPORT int zvp_get_file_location(int32_t cd, const zv_path *p, char area[129])
{
    logcall("zvp_get_file_location %d %s", cd, p && p->path ? p->path : "");
    char path[8192];
    struct stat sb;
    int e = local_path(cd, p, path, sizeof path);
    if (e)
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    memset(area, 0, 129);
    /* The area is one byte followed by two 64-byte texts at offsets 1 and 65, which makes 129.
       conn_of can be used without a check below because local_path has just accepted cd. */
    area[0] = 1;
    snprintf(area + 1, 64, "active");
    snprintf(area + 65, 64, "%.63s", conn_of(cd)->host);
    return 0;
}


/* ---- storage units, stream counts, remote files ---- */

typedef struct {
    /* On entry the number of slots in area, on return the number of units found or needed. */
    uint32_t count;
    char *area; /* slots of 51 bytes */
} zv_su_list;

/* name points into a buffer of the library, not of the caller, and has no terminator; length gives
   its extent. */
typedef struct {
    uint8_t *name;
    uint64_t length;
} zv_zfc;

/* One piece of the source file for zvp_synthesize_file, which uses offset and length and doesn't
   read word. */
typedef struct {
    int64_t offset;
    uint64_t length;
    uint32_t word;
} zv_extent;

static int host_dir(int32_t cd, char *out, size_t size)
{
    struct conn *c = conn_of(cd);
    if (!c)
        return fail(5001, "Bad descriptor");
    snprintf(out, size, "%s/hosts/%s/fs", state_dir(), c->host);
    return 0;
}

/* Storage units are the directories directly below fs/, in directory order. */
EXPORT int zvp_get_storage_units_list(int32_t cd, zv_su_list *req)
{
    logcall("zvp_get_storage_units_list %d %u", cd, req ? req->count : 0);
    char path[4096];
    int e = host_dir(cd, path, sizeof path);
    if (e || (e = fault("zvp_get_storage_units_list")))
        return e;
    DIR *d = opendir(path);
    if (!d)
        return from_errno(errno);
    char names[64][51];
    uint32_t n = 0;
    struct dirent *de;
    /* Takes at most 64 units and skips names that begin with a dot. It relies on d_type, so the
       local file system has to report entry types. */
    while ((de = readdir(d)) && n < 64)
        if (de->d_name[0] != '.' && de->d_type == DT_DIR)
            snprintf(names[n++], 51, "%.50s", de->d_name);
    closedir(d);
    if (n == 0)
        return fail(5004, "No storage units");
    /* Allows asking in two steps: a call with count 0 returns 5002 with the needed number in count
       and leaves area untouched. For 3 units the caller then provides 3 * 51 = 153 bytes and calls
       again. */
    if (req->count < n) {
        req->count = n;
        return fail(5002, "Area too small");
    }
    for (uint32_t i = 0; i < n; ++i)
        memcpy(req->area + 51 * i, names[i], 51);
    req->count = n;
    return 0;
}

static int su_path(int32_t cd, const char *name, char *out, size_t size)
{
    char dir[4096];
    int e = host_dir(cd, dir, sizeof dir);
    if (e)
        return e;
    /* At most 50 characters, so that the name and its terminator fit a 51-byte slot of the unit
       list, and no slash, so that it is a single directory level. */
    if (!name || !*name || strchr(name, '/') || strlen(name) > 50)
        return fail(5001, "Bad storage unit name");
    snprintf(out, size, "%s/%s", dir, name);
    return 0;
}

EXPORT int zvp_create_storage_unit(int32_t cd, const char *name)
{
    logcall("zvp_create_storage_unit %d %s", cd, name ? name : "");
    char path[4200];
    int e = su_path(cd, name, path, sizeof path);
    if (e || (e = fault("zvp_create_storage_unit")))
        return e;
    return mkdir(path, 0755) == 0 ? 0 : from_errno(errno);
}

EXPORT int zvp_delete_storage_unit(int32_t cd, const char *name)
{
    logcall("zvp_delete_storage_unit %d %s", cd, name ? name : "");
    char path[4200];
    int e = su_path(cd, name, path, sizeof path);
    if (e || (e = fault("zvp_delete_storage_unit")))
        return e;
    /* rmdir removes only an empty directory, so a unit that still holds files is kept and answered
       with 5043. */
    return rmdir(path) == 0 ? 0 : from_errno(errno);
}

/* Counts from hosts/<host>/<file> (numbers separated by blanks), else base + i. */
static void read_counts(int32_t cd, const char *file, uint32_t *out, int n, uint32_t base)
{
    char path[4096], text[1024];
    struct conn *c = conn_of(cd);
    /* The defaults come first and the file replaces them from the front until no number is left.
       With base 1, n 4 and the text "5 6" the result is 5 6 3 4. cd must already have been checked
       by the caller. */
    for (int i = 0; i < n; ++i)
        out[i] = base + (uint32_t)i;
    host_file(path, sizeof path, c->host, file);
    if (read_text(path, text, sizeof text) <= 0)
        return;
    char *p = text;
    for (int i = 0; i < n; ++i) {
        char *end;
        unsigned long v = strtoul(p, &end, 0);
        if (end == p)
            break;
        out[i] = (uint32_t)v;
        p = end;
    }
}

EXPORT int zvp_get_stream_counts(int32_t cd, uint32_t counts[18])
{
    logcall("zvp_get_stream_counts %d", cd);
    if (!conn_of(cd))
        return fail(5001, "Bad descriptor");
    if (fault("zvp_get_stream_counts"))
        return Last_error;
    read_counts(cd, "streams", counts, 18, 1);
    return 0;
}

EXPORT int zvp_get_storage_unit_stream_counts(int32_t cd, const char *su, int32_t counts[12])
{
    logcall("zvp_get_storage_unit_stream_counts %d %s", cd, su ? su : "");
    char path[4200];
    struct stat sb;
    int e = su_path(cd, su, path, sizeof path);
    if (e || (e = fault("zvp_get_storage_unit_stream_counts")))
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    /* The cast is allowed because signed and unsigned integers of the same size may share storage.
       Without a file the counts are 101 to 112, which keeps them apart from the 1 to 18 of
       zvp_get_stream_counts. */
    read_counts(cd, "su_streams", (uint32_t *)counts, 12, 101);
    return 0;
}

EXPORT int zvp_get_storage_unit_info(int32_t cd, const char *su, uint64_t info[4])
{
    logcall("zvp_get_storage_unit_info %d %s", cd, su ? su : "");
    char path[4200];
    struct stat sb;
    int e = su_path(cd, su, path, sizeof path);
    if (e || (e = fault("zvp_get_storage_unit_info")))
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    info[0] = (uint64_t)sb.st_ino;
    info[1] = 0x1122334455667788ull;
    info[2] = (uint64_t)sb.st_mode;
    info[3] = 4;
    return 0;
}

/* The bytes of hosts/<host>/zfc as they are (no terminator). */
EXPORT int zvp_get_zfc_server_name(int32_t cd, zv_zfc *out)
{
    /* One buffer per thread: the returned pointer stays good until the same thread calls again. Up
       to 256 bytes are taken, and zero bytes among them are kept because nothing here treats them
       as text. */
    static __thread uint8_t name[256];
    logcall("zvp_get_zfc_server_name %d", cd);
    struct conn *c = conn_of(cd);
    if (!c)
        return fail(5001, "Bad descriptor");
    if (fault("zvp_get_zfc_server_name"))
        return Last_error;
    char path[4096];
    host_file(path, sizeof path, c->host, "zfc");
    FILE *fp = fopen(path, "rb");
    if (!fp)
        return fail(5004, "No fibre-channel server");
    size_t n = fread(name, 1, sizeof name, fp);
    fclose(fp);
    out->name = name;
    out->length = n;
    return 0;
}

/* Unlike local_path this goes by the host named in the call and ignores the record's storage unit,
   so the unit has to be the first directory in path. */
static int remote_path(const char *host, const zv_path *p, char *out, size_t size)
{
    char dir[4096];
    struct stat sb;
    if (!host || !p || !p->path)
        return fail(5001, "No host or path");
    snprintf(dir, sizeof dir, "%s/hosts/%s/fs", state_dir(), host);
    if (stat(dir, &sb) != 0)
        return fail(5040, "Can't connect to remote host");
    int n = snprintf(out, size, "%s%s%s", dir, p->path[0] == '/' ? "" : "/", p->path);
    return n < 0 || (size_t)n >= size ? fail(5001, "Path too long") : 0;
}

/* Takes over osfd: it belongs to the slot on success and is closed here if no slot is free, so the
   caller must not close it in either case. */
static int add_file(int osfd, int32_t cd, const char *path, int32_t *fd)
{
    pthread_mutex_lock(&Lock);
    for (int i = 0; i < MAXF; ++i)
        if (!Files[i].used) {
            Files[i].used = 1;
            Files[i].fd = osfd;
            Files[i].cd = cd;
            Files[i].path = strdup(path);
            pthread_mutex_unlock(&Lock);
            *fd = i + fd_base();
            return 0;
        }
    pthread_mutex_unlock(&Lock);
    close(osfd);
    return fail(5009, "No file slot");
}

EXPORT int zvp_open_remote_file(int32_t cd, const char *host, const zv_path *p, uint32_t flags,
                                uint32_t mode, int32_t *fd)
{
    logcall("zvp_open_remote_file %d %s %s 0x%x 0%o", cd, host ? host : "",
            p && p->path ? p->path : "", flags, mode);
    char path[8192];
    if (!conn_of(cd))
        return fail(5001, "Bad descriptor");
    int e = remote_path(host, p, path, sizeof path);
    if (e || (e = fault("zvp_open_remote_file")))
        return e;
    /* The file is opened for writing whatever the access bits say; from flags only create and
       truncate are used. cd has to be a live connection, but the host comes from the argument. */
    int of = O_WRONLY;
    if (flags & 0x100) of |= O_CREAT;
    if (flags & 0x200) of |= O_TRUNC;
    int osfd = open(path, of | O_CLOEXEC, mode);
    if (osfd < 0)
        return from_errno(errno);
    return add_file(osfd, cd, path, fd);
}

EXPORT int zvp_unlink_remote_file(int32_t cd, const char *host, const zv_path *p)
{
    logcall("zvp_unlink_remote_file %d %s %s", cd, host ? host : "", p && p->path ? p->path : "");
    char path[8192];
    if (!conn_of(cd))
        return fail(5001, "Bad descriptor");
    int e = remote_path(host, p, path, sizeof path);
    if (e || (e = fault("zvp_unlink_remote_file")))
        return e;
    return unlink(path) == 0 ? 0 : from_errno(errno);
}

/* ---- tiers: the state file "cloud" lists files in the cloud tier ---- */

EXPORT int zvp_mark_for_tier_movement(int32_t cd, const zv_path *p, int32_t flag)
{
    logcall("zvp_mark_for_tier_movement %d %s %d", cd, p && p->path ? p->path : "", flag);
    char path[8192];
    struct stat sb;
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_mark_for_tier_movement")))
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    /* The move is complete at once and consists only of this entry; the data stays where it is.
       From now on zvp_read refuses the file with 5034. */
    if (!listed("cloud", path))
        list_add("cloud", path);
    return 0;
}

EXPORT int zvp_get_file_storage_tier_location(int32_t cd, const zv_path *p, int32_t *location)
{
    logcall("zvp_get_file_storage_tier_location %d %s", cd, p && p->path ? p->path : "");
    char path[8192];
    struct stat sb;
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_get_file_storage_tier_location")))
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    /* A non-zero "tierlocation" overrides the list; otherwise 2 stands for a listed file and 1 for
       one that isn't. */
    long forced = fault_value("tierlocation", 0);
    *location = forced ? (int32_t)forced : listed("cloud", path) ? 2 : 1;
    return 0;
}

/* Busy answers come from "fail zvp_move_to_tier_start N 5002"; then the recall is done. */
EXPORT int zvp_move_to_tier_start(int32_t cd, const zv_path *p, int32_t a, int32_t b)
{
    logcall("zvp_move_to_tier_start %d %s %d %d", cd, p && p->path ? p->path : "", a, b);
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_move_to_tier_start")))
        return e;
    /* The recall is finished within the start call, so the next status already reports it
       complete. A path that isn't listed is accepted as well. */
    list_remove("cloud", path);
    return 0;
}

EXPORT int zvp_move_to_tier_stop(int32_t cd, const zv_path *p, int32_t a, int32_t b)
{
    logcall("zvp_move_to_tier_stop %d %s %d %d", cd, p && p->path ? p->path : "", a, b);
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    /* Reverses nothing: a recall that start has completed stays completed. */
    return e ? e : fault("zvp_move_to_tier_stop");
}

EXPORT int zvp_move_to_tier_status(int32_t cd, const zv_path *p, int32_t a, int32_t b,
                                   uint64_t *status, int8_t *completed)
{
    logcall("zvp_move_to_tier_status %d %s %d %d", cd, p && p->path ? p->path : "", a, b);
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    /* Progress is derived from the cloud list and not from a started job, so a file that was never
       in the tier also reports completed with 100. */
    if (e || (e = fault("zvp_move_to_tier_status")))
        return e;
    *completed = listed("cloud", path) ? 0 : 1;
    *status = *completed ? 100 : 0;
    return 0;
}

EXPORT int zvp_get_file_segment_type(int32_t cd, const zv_path *p, int32_t *type)
{
    logcall("zvp_get_file_segment_type %d %s", cd, p && p->path ? p->path : "");
    char path[8192];
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_get_file_segment_type")))
        return e;
    *type = (int32_t)fault_value("segtype", 0);
    return 0;
}

/* A retention lock makes renames of the path answer 5034. */
EXPORT int zvp_set_retention_time(int32_t cd, const zv_path *p, int64_t when)
{
    logcall("zvp_set_retention_time %d %s %lld", cd, p && p->path ? p->path : "", (long long)when);
    char path[8192];
    struct stat sb;
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_set_retention_time")))
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    /* The time is only logged. The lock has no end, since no call here takes a line out of
       "locks". */
    if (!listed("locks", path))
        list_add("locks", path);
    return 0;
}

/* ---- copies: synchronous at start; "stallcopy" makes progress stay 0 ---- */

struct job {
    /* Jobs is indexed by the slot of the destination file, so a destination has one job at a time
       and a new start replaces the previous record. total is the number of bytes really copied. */
    int used;
    int32_t dst;
    uint64_t total;
};
static struct job Jobs[MAXF];

static int copy_bytes(int from, int to, uint64_t offset, uint64_t length, uint64_t at,
                      uint64_t *copied)
{
    char buf[65536];
    *copied = 0;
    while (*copied < length) {
        /* At most one buffer is moved per round: 100,000 bytes go as 65,536 and then 34,464.
           Comparing what is left avoids adding to a length that may be very large. */
        size_t want = length - *copied < sizeof buf ? (size_t)(length - *copied) : sizeof buf;
        ssize_t n = pread(from, buf, want, (off_t)(offset + *copied));
        if (n < 0)
            return from_errno(errno);
        /* The end of the source stops the copy without an error, so copied can be less than
           length; callers must use copied and not the length they asked for. */
        if (n == 0)
            break;
        if (pwrite(to, buf, (size_t)n, (off_t)(at + *copied)) != n)
            return from_errno(errno);
        *copied += (uint64_t)n;
    }
    return 0;
}

static int start_job(int32_t src, int32_t dst, uint64_t offset, uint64_t length, int whole)
{
    int from = fd_of(src), to = fd_of(dst);
    struct stat sb;
    if (from < 0 || to < 0)
        return fail(5001, "Bad file descriptor");
    /* For a whole file the region is replaced by the source's current size. */
    if (whole) {
        if (fstat(from, &sb) != 0)
            return from_errno(errno);
        offset = 0;
        length = (uint64_t)sb.st_size;
    }
    uint64_t copied = 0;
    /* The data lands at the start of the destination whatever offset it had in the source. The
       destination isn't truncated, so a longer old content keeps its tail. */
    int e = copy_bytes(from, to, offset, length, 0, &copied);
    if (e)
        return e;
    /* Recorded only after a successful copy; after a failure zvp_filecopy_status still shows an
       earlier job for this destination, or answers 5001 if there was none. */
    Jobs[dst - fd_base()].used = 1;
    Jobs[dst - fd_base()].dst = dst;
    Jobs[dst - fd_base()].total = copied;
    return 0;
}

EXPORT int zvp_filecopy_start(int32_t src, int32_t dst, const char *host)
{
    logcall("zvp_filecopy_start %d %d %s", src, dst, host ? host : "(null)");
    if (fault("zvp_filecopy_start"))
        return Last_error;
    return start_job(src, dst, 0, 0, 1);
}

EXPORT int zvp_filecopy_region_start(int32_t src, uint64_t offset, uint64_t length, int32_t dst,
                                     int32_t fifth, const char *name)
{
    logcall("zvp_filecopy_region_start %d %llu %llu %d %d %s", src, (unsigned long long)offset,
            (unsigned long long)length, dst, fifth, name ? name : "(null)");
    if (fault("zvp_filecopy_region_start"))
        return Last_error;
    return start_job(src, dst, offset, length, 0);
}

/* Bytes copied within [offset, offset + length). */
EXPORT int zvp_filecopy_status(int32_t src, int32_t dst, uint64_t offset, uint64_t length,
                               uint64_t *progress)
{
    logcall("zvp_filecopy_status %d %d %llu %llu", src, dst, (unsigned long long)offset,
            (unsigned long long)length);
    if (fd_of(src) < 0 || fd_of(dst) < 0 || !Jobs[dst - fd_base()].used)
        return fail(5001, "No copy job");
    if (fault("zvp_filecopy_status"))
        return Last_error;
    /* With a total of 100, a question for offset 80 and length 50 gives 20, and one for offset 120
       gives 0. The test before the subtraction keeps the unsigned difference from wrapping. */
    uint64_t total = Jobs[dst - fd_base()].total;
    uint64_t left = offset < total ? total - offset : 0;
    *progress = fault_value("stallcopy", 0) ? 0 : left < length ? left : length;
    return 0;
}

EXPORT int zvp_filecopy_stop(int32_t cd, int32_t dst)
{
    logcall("zvp_filecopy_stop %d %d", cd, dst);
    if (fd_of(dst) < 0 || !Jobs[dst - fd_base()].used)
        return fail(5001, "No copy job");
    /* The job is gone even if an injected failure is returned on the next line; a further status
       call then answers 5001. */
    Jobs[dst - fd_base()].used = 0;
    return fault("zvp_filecopy_stop");
}

static int copy_path(int32_t cd, const zv_path *from, const zv_path *to)
{
    char a[8192], b[8192];
    int e = two_paths(cd, from, to, a, b);
    if (e)
        return e;
    int in = open(a, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return from_errno(errno);
    int out = open(b, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        /* Translated before close, which could change errno. */
        e = from_errno(errno);
        close(in);
        return e;
    }
    uint64_t copied;
    /* The length means "to the end": copy_bytes stops when the source runs out. Half of the 64-bit
       range is the largest value a signed 64-bit offset can hold. A copy that fails midway leaves
       a partial target. */
    e = copy_bytes(in, out, 0, UINT64_MAX / 2, 0, &copied);
    close(in);
    close(out);
    return e;
}

#ifndef ZVLINK_NO_CLONE
/* A build with ZVLINK_NO_CLONE lacks this symbol, so a caller looking it up by name finds nothing,
   while zvp_clone_with_flags remains. The clone is a full copy of the bytes and replaces an
   existing target. */
EXPORT int zvp_clone(int32_t cd, const zv_path *from, const zv_path *to, int32_t flag)
{
    logcall("zvp_clone %d %s %s %s %s %d", cd, from->storage_unit, from->path, to->storage_unit,
            to->path, flag);
    return fault("zvp_clone") ? Last_error : copy_path(cd, from, to);
}
#endif

EXPORT int zvp_clone_with_flags(int32_t cd, const zv_path *from, const zv_path *to, uint32_t flags,
                                int32_t fifth)
{
    logcall("zvp_clone_with_flags %d %s %s 0x%x %d", cd, from->path, to->path, flags, fifth);
    return fault("zvp_clone_with_flags") ? Last_error : copy_path(cd, from, to);
}

EXPORT int zvp_filecopy_record_replica(int32_t cd, const zv_path *from, const zv_path *to,
                                       int32_t last)
{
    logcall("zvp_filecopy_record_replica %d %s %s %s %s %d", cd, from->storage_unit, from->path,
            to->storage_unit, to->path, last);
    char a[8192], b[8192];
    struct stat sb;
    int e = two_paths(cd, from, to, a, b);
    if (e || (e = fault("zvp_filecopy_record_replica")))
        return e;
    /* Nothing is recorded; the call succeeds if both files exist. stat of the target is skipped
       when the source is missing, so errno belongs to the first one that failed. */
    return stat(a, &sb) == 0 && stat(b, &sb) == 0 ? 0 : from_errno(errno);
}

EXPORT int zvp_filecopy_synth_info(int32_t cd, const zv_path *p, int32_t second, int8_t *used,
                                   uint64_t *count, uint64_t *bitmap)
{
    logcall("zvp_filecopy_synth_info %d %s %s %d", cd, p->storage_unit, p->path, second);
    char path[8192];
    struct stat sb;
    int e = local_path(cd, p, path, sizeof path);
    if (e || (e = fault("zvp_filecopy_synth_info")))
        return e;
    if (stat(path, &sb) != 0)
        return from_errno(errno);
    *used = 1;
    *count = 3;
    *bitmap = 0x5;
    return 0;
}

/* Extents of src written one after another into tgt from tgt_offset;
 * "shortsynth N" writes at most N bytes in all. */
EXPORT int zvp_synthesize_file(int32_t src, int32_t tgt, uint64_t tgt_offset, int32_t flag,
                               uint32_t count, const zv_extent *ext, int32_t cktype,
                               uint64_t *total)
{
    logcall("zvp_synthesize_file %d %d %llu %d %u %d", src, tgt, (unsigned long long)tgt_offset,
            flag, count, cktype);
    int from = fd_of(src), to = fd_of(tgt);
    if (from < 0 || to < 0)
        return fail(5001, "Bad file descriptor");
    if (fault("zvp_synthesize_file"))
        return Last_error;
    long cap = fault_value("shortsynth", -1);
    uint64_t at = tgt_offset;
    *total = 0;
    /* No more than 64 extents are processed per call; total tells how much was really written. */
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        uint64_t length = ext[i].length;
        /* With "shortsynth 100" and extents of 60 and 70 bytes the first is copied whole, the
           second is cut to 40, and later ones come out as 0. The sum never exceeds the cap, so the
           subtraction can't wrap. */
        if (cap >= 0 && *total + length > (uint64_t)cap)
            length = (uint64_t)cap - *total;
        uint64_t copied;
        int e = copy_bytes(from, to, (uint64_t)ext[i].offset, length, at, &copied);
        if (e)
            return e;
        /* Advances by what was copied and not by the extent's length, so an extent that runs past
           the end of the source leaves no gap in the target. */
        at += copied;
        *total += copied;
    }
    /* Changes only the reported number; the target already holds what the loop wrote. -1 means no
       rule, so 0 can be reported too. */
    long reported = fault_value("synthlen", -1);
    if (reported >= 0)
        *total = (uint64_t)reported;
    return 0;
}

/* POSIX cksum CRC of the file into *(uint32_t *)out, its length into *length. */
EXPORT int zvp_checksum_file(int32_t fd, int32_t type, void *out, uint64_t *length)
{
    logcall("zvp_checksum_file %d %d", fd, type);
    int osfd = fd_of(fd);
    if (osfd < 0)
        return fail(5001, "Bad file descriptor");
    if (fault("zvp_checksum_file"))
        return Last_error;
    uint32_t crc = 0;
    uint64_t n = 0;
    unsigned char buf[65536];
    ssize_t got;
    while ((got = pread(osfd, buf, sizeof buf, (off_t)n)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            /* Each byte enters at the top of the register and is shifted out bit by bit, highest
               bit first. The register starts at 0, and the final result is inverted below. */
            crc ^= (uint32_t)buf[i] << 24;
            for (int k = 0; k < 8; ++k)
                crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        n += (uint64_t)got;
    }
    if (got < 0)
        return from_errno(errno);
    /* The length is fed in after the data, lowest byte first and without leading zero bytes: 256
       adds 0x00 and then 0x01. An empty file skips both loops and gives 4294967295, the same as
       the cksum command. */
    for (uint64_t len = n; len; len >>= 8) {
        crc ^= (uint32_t)(len & 0xFF) << 24;
        for (int k = 0; k < 8; ++k)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    *(uint32_t *)out = ~crc;
    *length = n;
    return 0;
}

/* Functions the stand-in does not serve. */
#define STUB(name)                                   \
    EXPORT int name(void)                            \
    {                                                \
        logcall(#name);                              \
        return fail(5001, "not built in stand-in");  \
    }
/* These names exist so that a caller resolving them finds a symbol; calling one is logged and
   answered with 5001. */
STUB(zvp_fstat64)
STUB(zvp_stat64)
STUB(zvp_checksum_alloc)
STUB(zvp_checksum_init)
STUB(zvp_checksum_update)
STUB(zvp_checksum_combine)
STUB(zvp_checksum_final)
STUB(zvp_checksum_free)
STUB(zvp_checksum_buf)
