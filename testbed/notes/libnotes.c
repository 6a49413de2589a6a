/* A stand-in for the Notes client library "libnotes.so": the 46 entry points
 * the Lotus backup binds. Every call is appended to calls.log in the directory
 * NOTES_STAND_DIR names; NotesInitExtended answers the status in init_status
 * there (0 without it). Restore-only calls succeed and do nothing. Built once
 * whole and once without NSFDbReplicaInfoGet and NSFGetTransLogStyle.
 *
 * The database backup calls read db/<base name> in that directory, lines of
 * "key number": offline N (NSFDbOpen answers 5113 N times, then opens),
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
 * comfort_span N, or comfort_status S. OSLoadString's string 1 is the text of the file
 * "version", any other "Notes status <code>". NSFDbPathGet reads db/<base>.link
 * and path_status. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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

PLAIN(IDCreateTable, (DWORD alignment, DHANDLE *table))
PLAIN(IDDestroyTable, (DHANDLE table))
PLAIN(IDEntries, (DHANDLE table))
PLAIN(IDInsert, (DHANDLE table, DWORD id, BOOL *inserted))
PLAIN(IDScan, (DHANDLE table, BOOL first, DWORD *id))
PLAIN(NSFBackupApplyNextChangeInfo, (HANDLE ctx, DWORD flags, char *buf, DWORD size))
PLAIN(NSFBackupEndApplyChangeInfo, (HANDLE ctx, DWORD flags))
PLAIN(NSFBackupStartApplyChangeInfo, (HANDLE * ctx, char *path, DWORD flags, DWORD low, DWORD high))
PLAIN(NSFBringDatabaseOnline, (char *path, DWORD options))
PLAIN(NSFDbCopyNote, (DBHANDLE src, void *a, void *b, NOTEID id, DBHANDLE dst, void *c, void *d,
                      NOTEID *out, WORD *cls))
PLAIN(NSFDbDelete, (const char *path))
PLAIN(NSFDbGetModifiedNoteTable,
      (DBHANDLE db, WORD mask, TIMEDATE since, TIMEDATE *until, DHANDLE *table))
PLAIN(NSFDbGetNoteInfo, (DBHANDLE db, NOTEID id, void *oid, TIMEDATE *modified, WORD *cls))
#ifndef NOTES_STAND_LACKING
PLAIN(NSFDbReplicaInfoGet, (DBHANDLE db, void *info))
#endif
PLAIN(NSFDbReplicaInfoSet, (DBHANDLE db, void *info))
PLAIN(NSFRecoverDatabases, (char *names, void *callback, DWORD flags, WORD *index, TIMEDATE *when))
PLAIN(NSFTakeDatabaseOffline, (char *path, DWORD wait, DWORD options))
PLAIN(OSCurrentTIMEDATE, (TIMEDATE * out))
PLAIN(OSCurrentTimeZone, (int *zone, int *dst))
PLAIN(OSGetEnvironmentString, (const char *name, char *buf, WORD size))
PLAIN(TimeConstant, (WORD type, TIMEDATE *out))
PLAIN(TimeLocalToGM, (TIME * t))

/* Archive logs: the lines of archive_logs in the control directory, handed
 * out in order (log number = line number, identifier words 0x4c4f47, 0,
 * line number, 0x0ff), then 5086. archive_begin_status, archive_get_status
 * (once the log of that number is reached), archive_done_status and
 * archive_end_status inject failures; Done and End go to the call log. */
static int Archive_next;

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
        if (n++ == Archive_next) {
            found = 1;
            break;
        }
    }
    if (f)
        fclose(f);
    if (!found)
        return 5086;
    ++Archive_next;
    log_id->File.Innards[0] = 0x4c4f47;
    log_id->File.Innards[1] = 0;
    log_id->Note.Innards[0] = (DWORD)Archive_next;
    log_id->Note.Innards[1] = 0x0ff;
    *log_number = (DWORD)Archive_next;
    memcpy(path, line, strlen(line) + 1);
    return 0;
}

EXPORT STATUS NSFBeginArchivingLogs(void)
{
    log_call("NSFBeginArchivingLogs");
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
    return (STATUS)control_number("archive_done_status", 0);
}

EXPORT STATUS NSFEndArchivingLogs(void)
{
    log_call("NSFEndArchivingLogs");
    return (STATUS)control_number("archive_end_status", 0);
}

/* Open databases: the handle is the index plus one. The injected counts are
 * per process and per database name. */
#define STAND_DBS 64
static struct {
    char path[1024];
    int open;
    long offline_left, compacting_left, in_progress_left, change_offline_left;
    int counted;
    unsigned long long change_sent;
} stand_dbs[STAND_DBS];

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

static int db_slot(const char *path)
{
    for (int i = 0; i < STAND_DBS; ++i)
        if (stand_dbs[i].counted && strcmp(stand_dbs[i].path, path) == 0)
            return i;
    for (int i = 0; i < STAND_DBS; ++i)
        if (!stand_dbs[i].counted) {
            snprintf(stand_dbs[i].path, sizeof stand_dbs[i].path, "%s", path);
            stand_dbs[i].counted = 1;
            stand_dbs[i].offline_left = db_control(path, "offline", 0);
            stand_dbs[i].compacting_left = db_control(path, "compacting", 0);
            stand_dbs[i].in_progress_left = db_control(path, "in_progress", 0);
            stand_dbs[i].change_offline_left = db_control(path, "changeinfo_offline", 0);
            return i;
        }
    return -1;
}

static int db_of(DBHANDLE db)
{
    if (db == 0 || db > STAND_DBS || !stand_dbs[db - 1].open)
        return -1;
    return (int)db - 1;
}

static int Opening_extended;

EXPORT STATUS NSFDbOpen(const char *path, DBHANDLE *db)
{
    log_call("NSFDbOpen %s", path);
    *db = 0;
    int i = db_slot(path);
    if (i < 0)
        return 549;
    long status = db_control(path, "open_status", 0);
    if (status)
        return (STATUS)status;
    if (!Opening_extended && db_control(path, "encrypted", 0))
        return 760;
    if (stand_dbs[i].offline_left > 0) {
        --stand_dbs[i].offline_left;
        return 5113;
    }
    stand_dbs[i].open = 1;
    stand_dbs[i].change_sent = 0;
    *db = (DBHANDLE)(i + 1);
    return 0;
}

/* The expanded path is the first line of db/<base name>.link when there is
 * one (a database link), else the path the database was opened with;
 * path_status S fails the call with S. */
EXPORT STATUS NSFDbPathGet(DBHANDLE db, char *canonical, char *expanded)
{
    int i = db_of(db);
    log_call("NSFDbPathGet %s", i < 0 ? "(bad handle)" : stand_dbs[i].path);
    if (i < 0)
        return 6;
    long status = db_control(stand_dbs[i].path, "path_status", 0);
    if (status)
        return (STATUS)status;
    const char *base = strrchr(stand_dbs[i].path, '/');
    base = base ? base + 1 : stand_dbs[i].path;
    char name[4096], file[8192], target[1024] = "";
    snprintf(name, sizeof name, "db/%s.link", base);
    control_path(file, sizeof file, name);
    FILE *f = fopen(file, "r");
    if (f) {
        if (!fgets(target, sizeof target, f))
            target[0] = 0;
        target[strcspn(target, "\r\n")] = 0;
        fclose(f);
    }
    snprintf(expanded, 1024, "%s", target[0] ? target : stand_dbs[i].path);
    snprintf(canonical, 1024, "%s", expanded);
    return 0;
}

EXPORT STATUS NSFDbOpenExtended(const char *path, WORD options, DHANDLE names, TIMEDATE *since,
                                DBHANDLE *db, TIMEDATE *data_modified, TIMEDATE *nondata_modified)
{
    Opening_extended = 1;
    STATUS st = NSFDbOpen(path, db);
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

EXPORT STATUS NSFIsNewBackupNeeded(const char *path, DWORD flags, DWORD *span)
{
    log_call("NSFIsNewBackupNeeded %s", path);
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
    struct stat st;
    long long size = stat(stand_dbs[i].path, &st) == 0 ? (long long)st.st_size : 0;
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
EXPORT WORD OSTranslate(WORD mode, const char *in, WORD in_len, char *out, WORD out_len)
{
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
