/* A stand-in for the Notes client library "libnotes.so": the 47 entry points
 * the Lotus backup binds. Every call is appended to calls.log in the directory
 * NOTES_STAND_DIR names; NotesInitExtended answers the status in init_status
 * there (0 without it); OSGetEnvironmentString reads the file environment
 * (below). The change-information apply calls keep what they are
 * given, NSFRecoverDatabases asks for scripted logs and the document calls
 * read and write the notes a database file holds (below). Built once
 * whole and once without NSFDbReplicaInfoGet and NSFGetTransLogStyle.
 *
 * The database backup calls read db/<base name> in that directory, lines of
 * "key number": offline N (NSFDbOpen answers 5113 N times, then opens), busy N
 * (then 5054 N times),
 * open_status S (NSFDbOpen and NSFDbOpenExtended fail with S), encrypted 1
 * (NSFDbOpen alone answers 760), compacting N (NSFBackupStart
 * answers 5034 N times), in_progress N (3748 N times), end_abort_status S
 * (NSFBackupEnd with option 1 fails with S), size N (NSFBackupStart reports N
 * bytes instead of the file's), changeinfo N (bytes announced; byte i of the
 * change information is (i * 7 + 3) & 0xff), changeinfo_extra N (bytes given
 * beyond the announced ones), changeinfo_offline N (5113 N times before the
 * size). translog_style N (or translog_status S) in the directory itself
 * answers NSFGetTransLogStyle. NSFDbOpenExtended opens like NSFDbOpen and
 * gives data_modified (default the file's mtime) and nondata_modified
 * (default 0) as TIMEDATEs of those seconds, which ConvertTIMEDATEToText
 * writes "TD <seconds>"; NSFDbGetLogInfo gives logged N and the instance id
 * words iid N, 0xa0b0c0d0, 0, 0x12345678; NSFIsNewBackupNeeded answers
 * comfort_span N, or comfort_status S, after logging the caller's ids
 * ("ids uid=N euid=N gid=N egid=N groups=a,b") and its Notes_ExecDirectory
 * ("env Notes_ExecDirectory=D"); comfort_hold 1 makes it wait until the FIFO
 * "comfort_release" there was opened for writing and closed (comfort_deaf 1:
 * ignoring SIGTERM meanwhile); comfort_signal N makes it send itself signal N.
 * OSLoadString's string 1 is the text of the file "version", any other "Notes status <code>". NSFDbPathGet reads db/<base>.link
 * and path_status; kill_parent N makes NSFBackupStart send signal N to the
 * caller's parent process. hold 1 makes NSFBackupStart stop: it writes
 * "held <pid> <path>" into the FIFO "held" (when a reader has it open) and
 * waits for one byte on the FIFO "release", at most hold_seconds (120). */
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <signal.h>
#include <unistd.h>

#include "testbed/notes/notes_stand.h"

#define EXPORT __attribute__((visibility("default")))

static void control_path(char *out, size_t size, const char *name)
{
    const char *dir = getenv("NOTES_STAND_DIR");
    snprintf(out, size, "%s/%s", dir ? dir : ".", name);
}

static void log_call(const char *format, ...)
{
    char path[4096];
    control_path(path, sizeof path, "calls.log");
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

static long control_number(const char *name, long fallback)
{
    char path[4096];
    control_path(path, sizeof path, name);
    FILE *f = fopen(path, "r");
    if (!f)
        return fallback;
    long v = fallback;
    if (fscanf(f, "%ld", &v) != 1)
        v = fallback;
    fclose(f);
    return v;
}

EXPORT STATUS NotesInitExtended(int argc, char **argv)
{
    char line[8192] = "NotesInitExtended";
    for (int i = 0; i < argc; ++i) {
        size_t n = strlen(line);
        snprintf(line + n, sizeof line - n, " [%s]", argv && argv[i] ? argv[i] : "(null)");
    }
    log_call("%s", line);
    return (STATUS)control_number("init_status", 0);
}

EXPORT void NotesTerm(void)
{
    log_call("NotesTerm");
}

/* Calls the backup does not make yet, and those only restores make: logged,
 * always successful. */
#define PLAIN(name, params)   \
    EXPORT STATUS name params \
    {                         \
        log_call(#name);      \
        return 0;             \
    }

/* The Domino environment (notes.ini): lines "NAME=value" of the file
 * environment, the name matched without case. TRUE when set; the value is
 * cut to size - 1 bytes and terminated. */
EXPORT BOOL OSGetEnvironmentString(const char *name, char *buf, WORD size)
{
    log_call("OSGetEnvironmentString %s", name ? name : "(null)");
    char path[4096];
    control_path(path, sizeof path, "environment");
    FILE *f = fopen(path, "r");
    if (!f || !name || !buf || size == 0) {
        if (f)
            fclose(f);
        return 0;
    }
    char line[8192];
    BOOL found = 0;
    size_t n = strlen(name);
    while (!found && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncasecmp(line, name, n) == 0 && line[n] == '=') {
            snprintf(buf, size, "%s", line + n + 1);
            found = 1;
        }
    }
    fclose(f);
    return found;
}

/* ID tables: sorted sets of note ids, handles 1 to STAND_TABLES; IDScan walks
 * one in order. IDCreateTable answers 1 when none is free. */
#define STAND_TABLES 64
static struct {
    int used;
    DWORD *ids;
    size_t count, capacity, scan;
} stand_tables[STAND_TABLES];

static int table_of(DHANDLE t)
{
    return t >= 1 && t <= STAND_TABLES && stand_tables[t - 1].used ? (int)t - 1 : -1;
}

EXPORT STATUS IDCreateTable(DWORD alignment, DHANDLE *table)
{
    log_call("IDCreateTable");
    *table = 0;
    for (int i = 0; i < STAND_TABLES; ++i)
        if (!stand_tables[i].used) {
            stand_tables[i].used = 1;
            stand_tables[i].count = stand_tables[i].scan = 0;
            *table = (DHANDLE)(i + 1);
            return 0;
        }
    return 1;
}

EXPORT STATUS IDDestroyTable(DHANDLE table)
{
    int i = table_of(table);
    log_call("IDDestroyTable %u", (unsigned)table);
    if (i < 0)
        return 6;
    free(stand_tables[i].ids);
    memset(&stand_tables[i], 0, sizeof stand_tables[i]);
    return 0;
}

EXPORT DWORD IDEntries(DHANDLE table)
{
    int i = table_of(table);
    return i < 0 ? 0 : (DWORD)stand_tables[i].count;
}

EXPORT STATUS IDInsert(DHANDLE table, DWORD id, BOOL *inserted)
{
    int i = table_of(table);
    if (inserted)
        *inserted = 0;
    if (i < 0)
        return 6;
    /* Binary search: tables of a million ids are built in order. */
    size_t at = 0, end = stand_tables[i].count;
    while (at < end) {
        size_t mid = at + (end - at) / 2;
        if (stand_tables[i].ids[mid] < id)
            at = mid + 1;
        else
            end = mid;
    }
    if (at < stand_tables[i].count && stand_tables[i].ids[at] == id)
        return 0;
    if (stand_tables[i].count == stand_tables[i].capacity) {
        size_t n = stand_tables[i].capacity ? stand_tables[i].capacity * 2 : 16;
        DWORD *grown = realloc(stand_tables[i].ids, n * sizeof *grown);
        if (!grown)
            return 1;
        stand_tables[i].ids = grown;
        stand_tables[i].capacity = n;
    }
    memmove(stand_tables[i].ids + at + 1, stand_tables[i].ids + at,
            (stand_tables[i].count - at) * sizeof(DWORD));
    stand_tables[i].ids[at] = id;
    ++stand_tables[i].count;
    if (inserted)
        *inserted = 1;
    return 0;
}

EXPORT BOOL IDScan(DHANDLE table, BOOL first, DWORD *id)
{
    int i = table_of(table);
    if (i < 0)
        return 0;
    if (first)
        stand_tables[i].scan = 0;
    if (stand_tables[i].scan >= stand_tables[i].count)
        return 0;
    *id = stand_tables[i].ids[stand_tables[i].scan++];
    return 1;
}

/* The wildcard time (kind 2) and the others: the kind in the first word. */
EXPORT void TimeConstant(WORD kind, TIMEDATE *out)
{
    log_call("TimeConstant %u", (unsigned)kind);
    out->Innards[0] = kind;
    out->Innards[1] = 0;
}

/* The change information a restore applies: the path and announced length
 * logged, the bytes appended to the file "applied" (emptied at the start),
 * each chunk's size logged; apply_status S fails every apply call with S. */
static int Apply_fd = -1;

EXPORT STATUS NSFBackupStartApplyChangeInfo(HANDLE *ctx, char *path, DWORD flags, DWORD low,
                                            DWORD high)
{
    log_call("NSFBackupStartApplyChangeInfo %s flags=%u bytes=%llu", path, (unsigned)flags,
             (unsigned long long)high << 32 | low);
    STATUS status = (STATUS)control_number("apply_status", 0);
    if (status)
        return status;
    char name[4096];
    control_path(name, sizeof name, "applied");
    if (Apply_fd >= 0)
        close(Apply_fd);
    Apply_fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    *ctx = 0x5a;
    return 0;
}

EXPORT STATUS NSFBackupApplyNextChangeInfo(HANDLE ctx, DWORD flags, char *buf, DWORD size)
{
    log_call("NSFBackupApplyNextChangeInfo ctx=%#x flags=%u size=%u", (unsigned)ctx,
             (unsigned)flags, (unsigned)size);
    if (ctx != 0x5a || Apply_fd < 0)
        return 1;
    return write(Apply_fd, buf, size) == (ssize_t)size ? 0 : 1;
}

EXPORT STATUS NSFBackupEndApplyChangeInfo(HANDLE ctx, DWORD flags)
{
    log_call("NSFBackupEndApplyChangeInfo ctx=%#x flags=%u", (unsigned)ctx, (unsigned)flags);
    if (ctx != 0x5a || Apply_fd < 0)
        return 1;
    close(Apply_fd);
    Apply_fd = -1;
    return 0;
}

/* Zone in hours west of GMT and the daylight-saving flag, from the process's
 * TZ. TimeLocalToGM turns the local fields (zone hours west, one hour less
 * when dst is set) into a GMT TIMEDATE: Innards[0] hundredths since midnight,
 * Innards[1] the Julian day, with the zone's hours in bits 24-27, bit 30 for
 * a zone east of GMT and bit 31 for daylight saving. TRUE (failure) for a
 * field out of range. */
EXPORT void OSCurrentTimeZone(int *zone, int *dst)
{
    log_call("OSCurrentTimeZone");
    tzset();
    *zone = (int)(timezone / 3600);
    *dst = daylight ? 1 : 0;
}

EXPORT BOOL TimeLocalToGM(TIME *t)
{
    log_call("TimeLocalToGM %04d-%02d-%02d %02d:%02d:%02d.%02d zone %d dst %d", t->year, t->month,
             t->day, t->hour, t->minute, t->second, t->hundredth, t->zone, t->dst);
    if (t->month < 1 || t->month > 12 || t->day < 1 || t->day > 31 || t->hour < 0 || t->hour > 23 ||
        t->minute < 0 || t->minute > 59 || t->second < 0 || t->second > 60 || t->hundredth < 0 ||
        t->hundredth > 99 || t->zone < -12 || t->zone > 12)
        return 1;
    /* Days from 1970-01-01 of a Gregorian date (the era-based civil formula). */
    long y = t->year - (t->month <= 2);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long mp = (t->month + 9) % 12;
    long doy = (153 * mp + 2) / 5 + t->day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = era * 146097 + doe - 719468;
    long secs = days * 86400 + t->hour * 3600L + t->minute * 60L + t->second + t->zone * 3600L -
                (t->dst ? 3600L : 0);
    long day = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    long rest = secs - day * 86400;
    int zone = t->zone < 0 ? -t->zone : t->zone;
    t->GM.Innards[0] = (DWORD)(rest * 100 + t->hundredth);
    t->GM.Innards[1] = (DWORD)(day + 2440588) | (DWORD)zone << 24 | (t->zone < 0 ? 1u << 30 : 0) |
                       (t->dst ? 1u << 31 : 0);
    return 0;
}

/* Archive logs: the lines of archive_logs in the control directory, handed
 * out in order (log number = line number, identifier words 0x4c4f47, 0,
 * line number, 0x0ff), then 5086. With archive_partial, the 5086 answer
 * names that file as the current, partly filled log, numbered one past the
 * last line. While the file archive_declared exists, each declared log's
 * number is appended to it and a declared log is never offered again, as
 * Notes keeps offering a log until a backup declares it reusable.
 * archive_begin_status, archive_get_status (once the log of that number is
 * reached), archive_done_status and archive_end_status inject failures;
 * archive_begin_signal N makes NSFBeginArchivingLogs send signal N to its
 * caller. Done and End go to the call log. */
static int Archive_next;

static int archive_declared(long number)
{
    char path[4096];
    control_path(path, sizeof path, "archive_declared");
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    long v;
    int found = 0;
    while (!found && fscanf(f, "%ld", &v) == 1)
        found = v == number;
    fclose(f);
    return found;
}

static void archive_fill(UNID *log_id, DWORD *log_number, char *path, long number,
                         const char *line)
{
    log_id->File.Innards[0] = 0x4c4f47;
    log_id->File.Innards[1] = 0;
    log_id->Note.Innards[0] = (DWORD)number;
    log_id->Note.Innards[1] = 0x0ff;
    *log_number = (DWORD)number;
    memcpy(path, line, strlen(line) + 1);
}

static STATUS archive_log(UNID *log_id, DWORD *log_number, char *path)
{
    long fail_at = control_number("archive_get_status_at", 0);
    if (fail_at && Archive_next + 1 == fail_at)
        return (STATUS)control_number("archive_get_status", 0);
    char list[4096];
    control_path(list, sizeof list, "archive_logs");
    FILE *f = fopen(list, "r");
    char line[257];
    int n = 0;
    int found = 0;
    while (f && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (n++ >= Archive_next && !archive_declared(n)) {
            found = 1;
            break;
        }
    }
    if (f)
        fclose(f);
    if (!found) {
        Archive_next = n;
        char partial[4096];
        control_path(partial, sizeof partial, "archive_partial");
        FILE *p = fopen(partial, "r");
        if (p) {
            if (fgets(line, sizeof line, p)) {
                line[strcspn(line, "\r\n")] = '\0';
                archive_fill(log_id, log_number, path, n + 1, line);
            }
            fclose(p);
        }
        return 5086;
    }
    Archive_next = n;
    archive_fill(log_id, log_number, path, n, line);
    return 0;
}

EXPORT STATUS NSFBeginArchivingLogs(void)
{
    log_call("NSFBeginArchivingLogs");
    long sig = control_number("archive_begin_signal", 0);
    if (sig)
        kill(getpid(), (int)sig);
    return (STATUS)control_number("archive_begin_status", 0);
}

EXPORT STATUS NSFGetFirstLogToArchive(UNID *log_id, DWORD *log_number, char *path)
{
    log_call("NSFGetFirstLogToArchive");
    Archive_next = 0;
    return archive_log(log_id, log_number, path);
}

EXPORT STATUS NSFGetNextLogToArchive(UNID *log_id, DWORD *log_number, char *path)
{
    log_call("NSFGetNextLogToArchive");
    return archive_log(log_id, log_number, path);
}

EXPORT STATUS NSFDoneArchivingLog(UNID *log_id, DWORD *log_number)
{
    log_call("NSFDoneArchivingLog %lu %lx", (unsigned long)*log_number,
             (unsigned long)log_id->Note.Innards[0]);
    STATUS status = (STATUS)control_number("archive_done_status", 0);
    char path[4096];
    control_path(path, sizeof path, "archive_declared");
    if (status == 0 && access(path, F_OK) == 0) {
        FILE *f = fopen(path, "a");
        if (f) {
            fprintf(f, "%lu\n", (unsigned long)*log_number);
            fclose(f);
        }
    }
    return status;
}

EXPORT STATUS NSFEndArchivingLogs(void)
{
    log_call("NSFEndArchivingLogs");
    return (STATUS)control_number("archive_end_status", 0);
}

/* hold 1: the caller stays inside the call until the test lets it go. The
 * release FIFO is opened first (read and write, so the open never waits and
 * a byte written before the wait is kept), then the held line goes out. */
static void hold_here(const char *path)
{
    char held[4096], release[4096];
    control_path(held, sizeof held, "held");
    control_path(release, sizeof release, "release");
    int r = open(release, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (r < 0)
        return;
    int h = open(held, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (h >= 0) {
        dprintf(h, "held %d %s\n", (int)getpid(), path);
        close(h);
    }
    struct pollfd p = {r, POLLIN, 0};
    if (poll(&p, 1, (int)control_number("hold_seconds", 120) * 1000) > 0) {
        char c;
        if (read(r, &c, 1) < 0)
            c = 0;
    }
    close(r);
    log_call("released %s", path);
}

/* Open databases: the handle is the index plus one; the table grows with every
 * different name a process opens (a parent opens each one it selects, a save
 * of tens of thousands of databases opens that many), found again through a
 * hash of the name. The injected counts are per process and per database name. */
static size_t lmbcs_to_native(const char *in, size_t in_len, char *out, size_t out_len);
static size_t native_to_lmbcs(const char *in, size_t in_len, char *out, size_t out_len);

/* Paths come in LMBCS, as the real library takes them; the files are native. */
static void native_of(const char *lmbcs, char *out, size_t size)
{
    out[lmbcs_to_native(lmbcs, strlen(lmbcs), out, size - 1)] = '\0';
}

struct stand_db {
    char path[1024];
    int open;
    long offline_left, compacting_left, in_progress_left, change_offline_left, busy_left;
    unsigned long long change_sent;
};
static struct stand_db *stand_dbs;
static size_t stand_db_count, stand_db_cap;
/* Open addressing over the names: index plus one, 0 for free; never over half full. */
static size_t *stand_db_hash;
static size_t stand_hash_cap;

static size_t name_hash(const char *path)
{
    size_t h = 14695981039346656037ull;
    for (const unsigned char *p = (const unsigned char *)path; *p; ++p)
        h = (h ^ *p) * 1099511628211ull;
    return h;
}

/* The table goes with the library (a test unloads it; the leak checker looks). */
__attribute__((destructor)) static void free_dbs(void)
{
    free(stand_dbs);
    free(stand_db_hash);
    stand_dbs = NULL;
    stand_db_hash = NULL;
    stand_db_count = stand_db_cap = stand_hash_cap = 0;
}

static int hash_grow(void)
{
    size_t cap = stand_hash_cap ? stand_hash_cap * 2 : 1024;
    size_t *table = calloc(cap, sizeof *table);
    if (!table)
        return -1;
    for (size_t i = 0; i < stand_db_count; ++i) {
        size_t at = name_hash(stand_dbs[i].path) & (cap - 1);
        while (table[at])
            at = (at + 1) & (cap - 1);
        table[at] = i + 1;
    }
    free(stand_db_hash);
    stand_db_hash = table;
    stand_hash_cap = cap;
    return 0;
}

static long db_control(const char *path, const char *key, long fallback)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    char name[4096];
    snprintf(name, sizeof name, "db/%s", base);
    char file[8192];
    control_path(file, sizeof file, name);
    FILE *f = fopen(file, "r");
    if (!f)
        return fallback;
    char k[64];
    long v;
    long found = fallback;
    while (fscanf(f, "%63s %ld", k, &v) == 2)
        if (strcmp(k, key) == 0)
            found = v;
    fclose(f);
    return found;
}

static int db_slot(const char *whole)
{
    char path[sizeof stand_dbs[0].path];
    snprintf(path, sizeof path, "%s", whole);
    if (2 * (stand_db_count + 1) > stand_hash_cap && hash_grow() != 0)
        return -1;
    size_t at = name_hash(path) & (stand_hash_cap - 1);
    for (; stand_db_hash[at]; at = (at + 1) & (stand_hash_cap - 1))
        if (strcmp(stand_dbs[stand_db_hash[at] - 1].path, path) == 0)
            return (int)(stand_db_hash[at] - 1);
    if (stand_db_count == stand_db_cap) {
        size_t cap = stand_db_cap ? stand_db_cap * 2 : 256;
        struct stand_db *grown = cap > 0x7fffffff ? NULL : realloc(stand_dbs, cap * sizeof *grown);
        if (!grown)
            return -1;
        stand_dbs = grown;
        stand_db_cap = cap;
    }
    struct stand_db *d = &stand_dbs[stand_db_count];
    memset(d, 0, sizeof *d);
    snprintf(d->path, sizeof d->path, "%s", path);
    d->offline_left = db_control(path, "offline", 0);
    d->compacting_left = db_control(path, "compacting", 0);
    d->in_progress_left = db_control(path, "in_progress", 0);
    d->change_offline_left = db_control(path, "changeinfo_offline", 0);
    d->busy_left = db_control(path, "busy", 0);
    stand_db_hash[at] = ++stand_db_count;
    return (int)(stand_db_count - 1);
}

static int db_of(DBHANDLE db)
{
    if (db == 0 || db > stand_db_count || !stand_dbs[db - 1].open)
        return -1;
    return (int)db - 1;
}

static int Opening_extended;

EXPORT STATUS NSFDbOpen(const char *lmbcs_path, DBHANDLE *db)
{
    char path[1024];
    native_of(lmbcs_path, path, sizeof path);
    log_call("NSFDbOpen %s", path);
    *db = 0;
    int i = db_slot(path);
    if (i < 0)
        return 549;
    long status = db_control(path, "open_status", 0);
    if (status)
        return (STATUS)status;
    /* missing_fails in the directory: a database file that is not there. */
    struct stat there;
    if (control_number("missing_fails", 0) && stat(path, &there) != 0)
        return 259;
    if (!Opening_extended && db_control(path, "encrypted", 0))
        return 760;
    if (stand_dbs[i].offline_left > 0) {
        --stand_dbs[i].offline_left;
        return 5113;
    }
    if (stand_dbs[i].busy_left > 0) {
        --stand_dbs[i].busy_left;
        return 5054;
    }
    stand_dbs[i].open = 1;
    stand_dbs[i].change_sent = 0;
    *db = (DBHANDLE)(i + 1);
    return 0;
}

/* Log replay: NSFRecoverDatabases logs the database names, the options and
 * the time limit, then asks the callback for each line "w0 w1 w2 w3 number
 * path" (hex words) of the file recover_logs, in order: a non-zero answer
 * ends the call with it, a log missing at the path afterwards with 4013;
 * recover_status S then fails with S and error index recover_index. */
typedef STATUS (*stand_log_callback)(const DWORD *log_id, DWORD number, char *path);

EXPORT STATUS NSFRecoverDatabases(char *names, void *callback, DWORD flags, WORD *index,
                                  TIMEDATE *when)
{
    char list[8192] = "";
    for (const char *n = names; n && *n; n += strlen(n) + 1) {
        char native[1024];
        native_of(n, native, sizeof native);
        size_t used = strlen(list);
        snprintf(list + used, sizeof list - used, "%s%s", used ? "," : "", native);
    }
    if (when)
        log_call("NSFRecoverDatabases %s flags=%u until=%u.%u", list, (unsigned)flags,
                 (unsigned)when->Innards[0], (unsigned)when->Innards[1]);
    else
        log_call("NSFRecoverDatabases %s flags=%u until=none", list, (unsigned)flags);
    if (index)
        *index = 0;
    char file[4096];
    control_path(file, sizeof file, "recover_logs");
    FILE *f = fopen(file, "r");
    unsigned w[4];
    unsigned long number;
    char path[4096];
    while (f && fscanf(f, "%x %x %x %x %lu %4095s", &w[0], &w[1], &w[2], &w[3], &number, path) ==
                    6) {
        DWORD id[4] = {w[0], w[1], w[2], w[3]};
        STATUS status = ((stand_log_callback)callback)(id, (DWORD)number, path);
        struct stat st;
        int there = stat(path, &st) == 0;
        log_call("log %lu %s answer=%u %s", number, path, (unsigned)status,
                 there ? "arrived" : "missing");
        if (status || !there) {
            fclose(f);
            return status ? status : 4013;
        }
    }
    if (f)
        fclose(f);
    STATUS status = (STATUS)control_number("recover_status", 0);
    if (status && index)
        *index = (WORD)control_number("recover_index", 0);
    return status;
}

/* Notes of a database: the lines "note ID U0 U1 U2 U3" (hex) of the database
 * file itself, so a restored copy holds the notes that were backed up. An id
 * with its top bit set is a deletion stub. NSFDbGetModifiedNoteTable gives
 * every id, stubs included (notes_table_status S fails it); NSFDbGetNoteInfo
 * a live note's originator id, its UNID then 12 zero bytes (noteinfo_status
 * S fails it); NSFDbCopyNote puts the source's live note, with its body (the
 * rest of its line), into the target file over the line of the same UNID
 * (stub or not) or, when there is none, as a new note 4 past the target's
 * highest id (copy_status S fails it);
 * NSFNoteDelete turns a live note into its stub; NSFDbDelete removes the
 * file. A line "replica N" of the file overrides the replica control. */
struct stand_note {
    DWORD id, unid[4];
    char body[64];
};

static int read_notes(const char *path, struct stand_note **notes, size_t *count)
{
    *notes = NULL;
    *count = 0;
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    char line[512];
    size_t capacity = 0;
    while (fgets(line, sizeof line, f)) {
        struct stand_note n;
        int used = 0;
        if (sscanf(line, "note %x %x %x %x %x%n", &n.id, &n.unid[0], &n.unid[1], &n.unid[2],
                   &n.unid[3], &used) != 5)
            continue;
        const char *body = line + used + strspn(line + used, " ");
        snprintf(n.body, sizeof n.body, "%.*s", (int)strcspn(body, "\r\n"), body);
        if (*count == capacity) {
            capacity = capacity ? capacity * 2 : 16;
            struct stand_note *grown = realloc(*notes, capacity * sizeof *grown);
            if (!grown)
                break;
            *notes = grown;
        }
        (*notes)[(*count)++] = n;
    }
    fclose(f);
    return 0;
}

/* The file again: its lines that are not notes kept, then the notes. */
static int write_notes(const char *path, const struct stand_note *notes, size_t count)
{
    char tmp[1100];
    snprintf(tmp, sizeof tmp, "%s.stand", path);
    FILE *in = fopen(path, "r"), *out = fopen(tmp, "w");
    if (!out) {
        if (in)
            fclose(in);
        return -1;
    }
    char line[512];
    while (in && fgets(line, sizeof line, in))
        if (strncmp(line, "note ", 5) != 0)
            fputs(line, out);
    if (in)
        fclose(in);
    for (size_t i = 0; i < count; ++i)
        fprintf(out, "note %x %x %x %x %x%s%s\n", notes[i].id, notes[i].unid[0],
                notes[i].unid[1], notes[i].unid[2], notes[i].unid[3], notes[i].body[0] ? " " : "",
                notes[i].body);
    fclose(out);
    return rename(tmp, path);
}

#ifndef NOTES_STAND_LACKING
static long file_replica(const char *path, long fallback)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return fallback;
    char line[512];
    long v = fallback;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "replica %ld", &v) == 1)
            break;
    fclose(f);
    return v;
}
#endif

EXPORT STATUS NSFDbGetModifiedNoteTable(DBHANDLE db, WORD mask, TIMEDATE since, TIMEDATE *until,
                                        DHANDLE *table)
{
    int i = db_of(db);
    log_call("NSFDbGetModifiedNoteTable %s class=%u since=%u", i < 0 ? "(bad handle)" :
             stand_dbs[i].path, (unsigned)mask, (unsigned)since.Innards[0]);
    *table = 0;
    if (i < 0)
        return 6;
    long status = db_control(stand_dbs[i].path, "notes_table_status", 0);
    if (status)
        return (STATUS)status;
    struct stand_note *notes;
    size_t count;
    read_notes(stand_dbs[i].path, &notes, &count);
    STATUS st = IDCreateTable(0, table);
    for (size_t k = 0; !st && k < count; ++k)
        st = IDInsert(*table, notes[k].id, NULL);
    free(notes);
    return st;
}

EXPORT STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID id, void *oid, TIMEDATE *modified, WORD *cls)
{
    int i = db_of(db);
    if (i < 0)
        return 6;
    long status = db_control(stand_dbs[i].path, "noteinfo_status", 0);
    if (status)
        return (STATUS)status;
    struct stand_note *notes;
    size_t count;
    read_notes(stand_dbs[i].path, &notes, &count);
    STATUS st = 1028; /* note not found */
    for (size_t k = 0; k < count; ++k)
        if (notes[k].id == id) {
            memset(oid, 0, 28);
            memcpy(oid, notes[k].unid, 16);
            st = 0;
        }
    free(notes);
    return st;
}

EXPORT STATUS NSFDbCopyNote(DBHANDLE src, void *src_dbid, void *src_replica, NOTEID id,
                            DBHANDLE dst, void *dst_dbid, void *dst_replica, NOTEID *copied,
                            WORD *cls)
{
    int s = db_of(src), d = db_of(dst);
    if (s < 0 || d < 0)
        return 6;
    log_call("NSFDbCopyNote %s 0x%x -> %s", stand_dbs[s].path, (unsigned)id, stand_dbs[d].path);
    long status = db_control(stand_dbs[d].path, "copy_status", 0);
    if (status)
        return (STATUS)status;
    struct stand_note *from, *to;
    size_t nfrom, nto;
    read_notes(stand_dbs[s].path, &from, &nfrom);
    read_notes(stand_dbs[d].path, &to, &nto);
    STATUS st = 1028;
    for (size_t k = 0; k < nfrom; ++k) {
        if (from[k].id != id)
            continue;
        size_t at = nto;
        DWORD highest = 0;
        for (size_t j = 0; j < nto; ++j) {
            if (memcmp(to[j].unid, from[k].unid, sizeof to[j].unid) == 0)
                at = j;
            if ((to[j].id & 0x7fffffffu) > highest)
                highest = to[j].id & 0x7fffffffu;
        }
        struct stand_note *grown = at == nto ? realloc(to, (nto + 1) * sizeof *to) : to;
        if (!grown)
            break;
        to = grown;
        const DWORD kept = at == nto ? highest + 4 : to[at].id & 0x7fffffffu;
        to[at] = from[k];
        to[at].id = kept;
        if (at == nto)
            ++nto;
        if (copied)
            *copied = to[at].id;
        st = write_notes(stand_dbs[d].path, to, nto) == 0 ? 0 : 1;
    }
    free(from);
    free(to);
    return st;
}

EXPORT STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD flags)
{
    int i = db_of(db);
    if (i < 0)
        return 6;
    log_call("NSFNoteDelete %s 0x%x flags=%u", stand_dbs[i].path, (unsigned)id, (unsigned)flags);
    struct stand_note *notes;
    size_t count;
    read_notes(stand_dbs[i].path, &notes, &count);
    STATUS st = 1028;
    for (size_t k = 0; k < count; ++k)
        if (notes[k].id == id) {
            notes[k].id |= 0x80000000u;
            st = write_notes(stand_dbs[i].path, notes, count) == 0 ? 0 : 1;
        }
    free(notes);
    return st;
}

EXPORT STATUS NSFDbDelete(const char *lmbcs_path)
{
    char path[1024];
    native_of(lmbcs_path, path, sizeof path);
    log_call("NSFDbDelete %s", path);
    long status = db_control(path, "delete_status", 0);
    if (status)
        return (STATUS)status;
    return unlink(path) == 0 ? 0 : 259;
}

/* The restore's completion calls: offline and online by path (statuses
 * offline_status and online_status of the database), the replica id of an
 * open database (replica N, default 1; the first TIMEDATE of the record)
 * read and, when set, logged with the new id; the current time is the
 * process's seconds. */
EXPORT STATUS NSFTakeDatabaseOffline(char *lmbcs_path, DWORD wait, DWORD options)
{
    char path[1024];
    native_of(lmbcs_path, path, sizeof path);
    log_call("NSFTakeDatabaseOffline %s wait=%u options=%u", path, (unsigned)wait,
             (unsigned)options);
    return (STATUS)db_control(path, "offline_status", 0);
}

EXPORT STATUS NSFBringDatabaseOnline(char *lmbcs_path, DWORD options)
{
    char path[1024];
    native_of(lmbcs_path, path, sizeof path);
    log_call("NSFBringDatabaseOnline %s options=%u", path, (unsigned)options);
    return (STATUS)db_control(path, "online_status", 0);
}

#ifndef NOTES_STAND_LACKING
EXPORT STATUS NSFDbReplicaInfoGet(DBHANDLE db, void *info)
{
    int i = db_of(db);
    if (i < 0)
        return 1;
    log_call("NSFDbReplicaInfoGet %s", stand_dbs[i].path);
    TIMEDATE id = {
        {(DWORD)file_replica(stand_dbs[i].path, db_control(stand_dbs[i].path, "replica", 1)), 0}};
    memcpy(info, &id, sizeof id);
    return (STATUS)db_control(stand_dbs[i].path, "replica_get_status", 0);
}
#endif

EXPORT STATUS NSFDbReplicaInfoSet(DBHANDLE db, void *info)
{
    int i = db_of(db);
    if (i < 0)
        return 1;
    TIMEDATE id;
    memcpy(&id, info, sizeof id);
    log_call("NSFDbReplicaInfoSet %s id=%u.%u", stand_dbs[i].path, (unsigned)id.Innards[0],
             (unsigned)id.Innards[1]);
    return (STATUS)db_control(stand_dbs[i].path, "replica_set_status", 0);
}

EXPORT void OSCurrentTIMEDATE(TIMEDATE *out)
{
    out->Innards[0] = (DWORD)time(NULL);
    out->Innards[1] = 0x5eed;
    log_call("OSCurrentTIMEDATE");
}

/* The database a path opens: the first line of db/<base name>.link when
 * there is one (a database link), else the path itself. */
static void db_target(const char *path, char *out, size_t size)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    char name[4096], file[8192];
    snprintf(name, sizeof name, "db/%s.link", base);
    control_path(file, sizeof file, name);
    out[0] = 0;
    FILE *f = fopen(file, "r");
    if (f) {
        if (!fgets(out, (int)size, f))
            out[0] = 0;
        out[strcspn(out, "\r\n")] = 0;
        fclose(f);
    }
    if (!out[0])
        snprintf(out, size, "%s", path);
}

/* The expanded path is the database the path opens; path_status S fails the
 * call with S. */
EXPORT STATUS NSFDbPathGet(DBHANDLE db, char *canonical, char *expanded)
{
    int i = db_of(db);
    log_call("NSFDbPathGet %s", i < 0 ? "(bad handle)" : stand_dbs[i].path);
    if (i < 0)
        return 6;
    long status = db_control(stand_dbs[i].path, "path_status", 0);
    if (status)
        return (STATUS)status;
    char native[1024];
    db_target(stand_dbs[i].path, native, sizeof native);
    expanded[native_to_lmbcs(native, strlen(native), expanded, 1023)] = '\0';
    snprintf(canonical, 1024, "%s", expanded);
    return 0;
}

EXPORT STATUS NSFDbOpenExtended(const char *lmbcs_path, WORD options, DHANDLE names,
                                TIMEDATE *since, DBHANDLE *db, TIMEDATE *data_modified,
                                TIMEDATE *nondata_modified)
{
    char path[1024];
    native_of(lmbcs_path, path, sizeof path);
    Opening_extended = 1;
    STATUS st = NSFDbOpen(lmbcs_path, db);
    Opening_extended = 0;
    if (st)
        return st;
    struct stat s;
    long mtime = stat(path, &s) == 0 ? (long)s.st_mtime : 0;
    data_modified->Innards[0] = (DWORD)db_control(path, "data_modified", mtime);
    data_modified->Innards[1] = 0;
    nondata_modified->Innards[0] = (DWORD)db_control(path, "nondata_modified", 0);
    nondata_modified->Innards[1] = 0;
    return 0;
}

EXPORT int TimeDateCompare(const TIMEDATE *a, const TIMEDATE *b)
{
    for (int i = 1; i >= 0; --i)
        if (a->Innards[i] != b->Innards[i])
            return a->Innards[i] < b->Innards[i] ? -1 : 1;
    return 0;
}

EXPORT STATUS ConvertTIMEDATEToText(const void *intl, const void *fmt, const TIMEDATE *t, char *buf,
                                    WORD len, WORD *out)
{
    int n = snprintf(buf, len, "TD %u", t->Innards[0]);
    *out = (WORD)(n < len ? n : len - 1);
    return 0;
}

EXPORT STATUS NSFDbGetLogInfo(DBHANDLE db, DWORD flags, BOOL *logged, UNID *log_id, UNID *db_iid,
                              DWORD *extent)
{
    int i = db_of(db);
    log_call("NSFDbGetLogInfo");
    if (i < 0)
        return 6;
    *logged = (BOOL)db_control(stand_dbs[i].path, "logged", 0);
    db_iid->File.Innards[0] = (DWORD)db_control(stand_dbs[i].path, "iid", 1);
    db_iid->File.Innards[1] = 0xa0b0c0d0u;
    db_iid->Note.Innards[0] = 0;
    db_iid->Note.Innards[1] = 0x12345678u;
    return 0;
}

EXPORT STATUS NSFIsNewBackupNeeded(const char *lmbcs_path, DWORD flags, DWORD *span)
{
    char path[1024];
    native_of(lmbcs_path, path, sizeof path);
    log_call("NSFIsNewBackupNeeded %s", path);
    gid_t groups[64];
    int n = getgroups(64, groups);
    char list[1024] = "";
    for (int i = 0; i < n; i++) {
        size_t used = strlen(list);
        snprintf(list + used, sizeof list - used, "%s%ld", i ? "," : "", (long)groups[i]);
    }
    log_call("ids uid=%ld euid=%ld gid=%ld egid=%ld groups=%s", (long)getuid(), (long)geteuid(),
             (long)getgid(), (long)getegid(), list);
    const char *exec_dir = getenv("Notes_ExecDirectory");
    log_call("env Notes_ExecDirectory=%s", exec_dir ? exec_dir : "(unset)");
    if (db_control(path, "comfort_deaf", 0))
        signal(SIGTERM, SIG_IGN);
    if (db_control(path, "comfort_hold", 0)) {
        /* Until a writer opens the FIFO "comfort_release" and closes it. */
        char fifo[4096];
        control_path(fifo, sizeof fifo, "comfort_release");
        int fd = open(fifo, O_RDONLY);
        char byte;
        while (fd >= 0 && read(fd, &byte, 1) > 0) {
        }
        if (fd >= 0)
            close(fd);
    }
    long sig = db_control(path, "comfort_signal", 0);
    if (sig)
        kill(getpid(), (int)sig);
    long status = db_control(path, "comfort_status", 0);
    if (status)
        return (STATUS)status;
    *span = (DWORD)db_control(path, "comfort_span", 0);
    return 0;
}

EXPORT STATUS NSFDbClose(DBHANDLE db)
{
    int i = db_of(db);
    log_call("NSFDbClose %s", i < 0 ? "(bad handle)" : stand_dbs[i].path);
    if (i < 0)
        return 6;
    stand_dbs[i].open = 0;
    return 0;
}

EXPORT STATUS NSFBackupStart(DBHANDLE db, DWORD flags, HANDLE *ctx, DWORD *low, DWORD *high)
{
    int i = db_of(db);
    log_call("NSFBackupStart %s flags=%u", i < 0 ? "(bad handle)" : stand_dbs[i].path, flags);
    if (i < 0)
        return 6;
    *ctx = 0;
    if (stand_dbs[i].compacting_left > 0) {
        --stand_dbs[i].compacting_left;
        return 5034;
    }
    if (stand_dbs[i].in_progress_left > 0) {
        --stand_dbs[i].in_progress_left;
        *ctx = 1000 + (HANDLE)i;
        return 3748;
    }
    /* kill_parent N: signal N to the calling process's parent, the run a
     * save-stream child belongs to, in the middle of its save. */
    long sig = db_control(stand_dbs[i].path, "kill_parent", 0);
    if (sig)
        kill(getppid(), (int)sig);
    if (db_control(stand_dbs[i].path, "hold", 0))
        hold_here(stand_dbs[i].path);
    /* A database link opens the database it names, as the real library does. */
    struct stat st;
    char file[1024];
    db_target(stand_dbs[i].path, file, sizeof file);
    long long size = stat(file, &st) == 0 ? (long long)st.st_size : 0;
    size = db_control(stand_dbs[i].path, "size", (long)size);
    *ctx = 1000 + (HANDLE)i;
    *low = (DWORD)((unsigned long long)size & 0xffffffffu);
    *high = (DWORD)((unsigned long long)size >> 32);
    return 0;
}

EXPORT STATUS NSFBackupStop(DBHANDLE db, HANDLE ctx)
{
    log_call("NSFBackupStop ctx=%u", ctx);
    return 0;
}

EXPORT STATUS NSFBackupEnd(DBHANDLE db, HANDLE ctx, DWORD options)
{
    int i = db_of(db);
    log_call("NSFBackupEnd ctx=%u options=%u", ctx, options);
    if (i >= 0 && options == 1)
        return (STATUS)db_control(stand_dbs[i].path, "end_abort_status", 0);
    return 0;
}

EXPORT STATUS NSFBackupSetHighWaterMark(HANDLE ctx, DWORD low, DWORD high)
{
    log_call("NSFBackupSetHighWaterMark ctx=%u bytes=%llu", ctx,
             (unsigned long long)high << 32 | low);
    return 0;
}

EXPORT STATUS NSFBackupGetChangeInfoSize(DBHANDLE db, HANDLE ctx, DWORD flags, DWORD *low,
                                         DWORD *high)
{
    int i = db_of(db);
    log_call("NSFBackupGetChangeInfoSize ctx=%u", ctx);
    if (i < 0)
        return 6;
    if (stand_dbs[i].change_offline_left > 0) {
        --stand_dbs[i].change_offline_left;
        return 5113;
    }
    *low = (DWORD)db_control(stand_dbs[i].path, "changeinfo", 0);
    *high = 0;
    return 0;
}

EXPORT STATUS NSFBackupGetNextChangeInfo(DBHANDLE db, HANDLE ctx, DWORD flags, char *buf,
                                         DWORD size, DWORD *filled)
{
    int i = db_of(db);
    log_call("NSFBackupGetNextChangeInfo ctx=%u", ctx);
    *filled = 0;
    if (i < 0)
        return 6;
    unsigned long long total = (unsigned long long)db_control(stand_dbs[i].path, "changeinfo", 0) +
                               (unsigned long long)db_control(stand_dbs[i].path, "changeinfo_extra",
                                                              0);
    unsigned long long at = stand_dbs[i].change_sent;
    DWORD n = 0;
    while (n < size && at + n < total) {
        buf[n] = (char)(((at + n) * 7 + 3) & 0xff);
        ++n;
    }
    stand_dbs[i].change_sent += n;
    *filled = n;
    return 0;
}

#ifndef NOTES_STAND_LACKING
EXPORT STATUS NSFGetTransLogStyle(WORD *style)
{
    log_call("NSFGetTransLogStyle");
    long status = control_number("translog_status", 0);
    if (status)
        return (STATUS)status;
    *style = (WORD)control_number("translog_style", 0);
    return 0;
}
#endif

/* The stand-in's native text is its LMBCS: copied as it is. */
/* LMBCS as the stand-in speaks it, native text being UTF-8: ASCII as it is,
 * a character of code page 850's upper half as its single byte (group 1, the
 * default optimisation group), any other as the Unicode group byte 0x14 and
 * its UTF-16 code unit, high byte first. Mode 0 native to LMBCS, 1 back;
 * a character that does not fit whole ends the output. */
static const unsigned short Cp850_upper[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00f8, 0x00a3, 0x00d8, 0x00d7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x00ae, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00c1, 0x00c2, 0x00c0, 0x00a9, 0x2563, 0x2551, 0x2557,
    0x255d, 0x00a2, 0x00a5, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x00e3, 0x00c3,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x00a4, 0x00f0, 0x00d0, 0x00ca, 0x00cb,
    0x00c8, 0x0131, 0x00cd, 0x00ce, 0x00cf, 0x2518, 0x250c, 0x2588, 0x2584, 0x00a6, 0x00cc, 0x2580,
    0x00d3, 0x00df, 0x00d4, 0x00d2, 0x00f5, 0x00d5, 0x00b5, 0x00fe, 0x00de, 0x00da, 0x00db, 0x00d9,
    0x00fd, 0x00dd, 0x00af, 0x00b4, 0x00ad, 0x00b1, 0x2017, 0x00be, 0x00b6, 0x00a7, 0x00f7, 0x00b8,
    0x00b0, 0x00a8, 0x00b7, 0x00b9, 0x00b3, 0x00b2, 0x25a0, 0x00a0,
};

static size_t put_utf8(unsigned cp, char *out, size_t room)
{
    unsigned char b[4];
    size_t n;
    if (cp < 0x80) {
        b[0] = (unsigned char)cp;
        n = 1;
    } else if (cp < 0x800) {
        b[0] = (unsigned char)(0xc0 | cp >> 6);
        b[1] = (unsigned char)(0x80 | (cp & 0x3f));
        n = 2;
    } else {
        b[0] = (unsigned char)(0xe0 | cp >> 12);
        b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3f));
        b[2] = (unsigned char)(0x80 | (cp & 0x3f));
        n = 3;
    }
    if (n > room)
        return 0;
    memcpy(out, b, n);
    return n;
}

static size_t native_to_lmbcs(const char *in, size_t in_len, char *out, size_t out_len)
{
    const unsigned char *s = (const unsigned char *)in;
    size_t i = 0, o = 0;
    while (i < in_len) {
        unsigned cp = s[i];
        size_t used = 1;
        if (cp >= 0xc2 && cp < 0xe0 && i + 1 < in_len) {
            cp = (cp & 0x1f) << 6 | (s[i + 1] & 0x3f);
            used = 2;
        } else if (cp >= 0xe0 && cp < 0xf0 && i + 2 < in_len) {
            cp = (cp & 0x0f) << 12 | (s[i + 1] & 0x3f) << 6 | (s[i + 2] & 0x3f);
            used = 3;
        } else if (cp >= 0x80) {
            used = cp >= 0xf0 && i + 3 < in_len ? 4 : 1;
            cp = 0xfffd; /* what a UTF-16 unit cannot hold */
        }
        unsigned char b[3];
        size_t n = 0;
        if (cp < 0x80) {
            b[n++] = (unsigned char)cp;
        } else {
            for (int k = 0; k < 128 && !n; ++k)
                if (Cp850_upper[k] == cp)
                    b[n++] = (unsigned char)(0x80 + k);
            if (!n) {
                b[n++] = 0x14;
                b[n++] = (unsigned char)(cp >> 8);
                b[n++] = (unsigned char)(cp & 0xff);
            }
        }
        if (o + n > out_len)
            break;
        memcpy(out + o, b, n);
        o += n;
        i += used;
    }
    return o;
}

static size_t lmbcs_to_native(const char *in, size_t in_len, char *out, size_t out_len)
{
    const unsigned char *s = (const unsigned char *)in;
    size_t i = 0, o = 0;
    while (i < in_len) {
        unsigned cp = s[i];
        size_t used = 1;
        if (cp == 0x14 && i + 2 < in_len) {
            cp = (unsigned)s[i + 1] << 8 | s[i + 2];
            used = 3;
        } else if (cp == 0x01 && i + 1 < in_len && s[i + 1] >= 0x80) {
            cp = Cp850_upper[s[i + 1] - 0x80];
            used = 2;
        } else if (cp >= 0x80) {
            cp = Cp850_upper[cp - 0x80];
        }
        size_t n = put_utf8(cp, out + o, out_len - o);
        if (!n)
            break;
        o += n;
        i += used;
    }
    return o;
}

EXPORT WORD OSTranslate(WORD mode, const char *in, WORD in_len, char *out, WORD out_len)
{
    if (mode == 0)
        return (WORD)native_to_lmbcs(in, in_len, out, out_len);
    if (mode == 1)
        return (WORD)lmbcs_to_native(in, in_len, out, out_len);
    WORD n = in_len < out_len ? in_len : out_len;
    memcpy(out, in, n);
    return n;
}

EXPORT WORD OSLoadString(void *module, STATUS code, char *buf, WORD size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    if (code == 1) {
        char path[4096];
        control_path(path, sizeof path, "version");
        FILE *f = fopen(path, "r");
        if (f) {
            if (!fgets(buf, size, f))
                buf[0] = '\0';
            fclose(f);
            buf[strcspn(buf, "\n")] = '\0';
        }
    } else {
        snprintf(buf, size, "Notes status %u", (unsigned)code);
    }
    return (WORD)strlen(buf);
}
