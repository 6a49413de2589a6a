/* A stand-in for the Notes client library "libnotes.so": the 46 entry points
 * the Lotus backup binds. Every call is appended to calls.log in the directory
 * NOTES_STAND_DIR names; NotesInitExtended answers the status in init_status
 * there (0 without it). Restore-only calls succeed and do nothing. Built once
 * whole and once without NSFDbReplicaInfoGet and NSFGetTransLogStyle. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    if (!f) return;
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
    if (!f) return fallback;
    long v = fallback;
    if (fscanf(f, "%ld", &v) != 1) v = fallback;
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

EXPORT void NotesTerm(void) { log_call("NotesTerm"); }

/* Calls the backup does not make yet, and those only restores make: logged,
 * always successful. */
#define PLAIN(name, params)                  \
    EXPORT STATUS name params                \
    {                                        \
        log_call(#name);                     \
        return 0;                            \
    }

PLAIN(ConvertTIMEDATEToText, (const void *intl, const void *fmt, const TIMEDATE *t, char *buf, WORD len, WORD *out))
PLAIN(IDCreateTable, (DWORD alignment, DHANDLE *table))
PLAIN(IDDestroyTable, (DHANDLE table))
PLAIN(IDEntries, (DHANDLE table))
PLAIN(IDInsert, (DHANDLE table, DWORD id, BOOL *inserted))
PLAIN(IDScan, (DHANDLE table, BOOL first, DWORD *id))
PLAIN(NSFBackupApplyNextChangeInfo, (HANDLE ctx, DWORD flags, char *buf, DWORD size))
PLAIN(NSFBackupEnd, (DBHANDLE db, HANDLE ctx, DWORD options))
PLAIN(NSFBackupEndApplyChangeInfo, (HANDLE ctx, DWORD flags))
PLAIN(NSFBackupGetChangeInfoSize, (DBHANDLE db, HANDLE ctx, DWORD flags, DWORD *low, DWORD *high))
PLAIN(NSFBackupGetNextChangeInfo, (DBHANDLE db, HANDLE ctx, DWORD flags, char *buf, DWORD size, DWORD *filled))
PLAIN(NSFBackupStart, (DBHANDLE db, DWORD flags, HANDLE *ctx, DWORD *low, DWORD *high))
PLAIN(NSFBackupStartApplyChangeInfo, (HANDLE *ctx, char *path, DWORD flags, DWORD low, DWORD high))
PLAIN(NSFBackupSetHighWaterMark, (DBHANDLE db, HANDLE ctx))
PLAIN(NSFBackupStop, (DBHANDLE db, HANDLE ctx))
PLAIN(NSFBeginArchivingLogs, (void))
PLAIN(NSFBringDatabaseOnline, (char *path, DWORD options))
PLAIN(NSFDbClose, (DBHANDLE db))
PLAIN(NSFDbCopyNote, (DBHANDLE src, void *a, void *b, NOTEID id, DBHANDLE dst, void *c, void *d, NOTEID *out, WORD *cls))
PLAIN(NSFDbDelete, (const char *path))
PLAIN(NSFDbGetLogInfo, (DBHANDLE db, DWORD flags, BOOL *logged, UNID *log_id, UNID *db_iid, DWORD *extent))
PLAIN(NSFDbGetModifiedNoteTable, (DBHANDLE db, WORD mask, TIMEDATE since, TIMEDATE *until, DHANDLE *table))
PLAIN(NSFDbGetNoteInfo, (DBHANDLE db, NOTEID id, void *oid, TIMEDATE *modified, WORD *cls))
PLAIN(NSFDbOpen, (const char *path, DBHANDLE *db))
PLAIN(NSFDbOpenExtended, (const char *path, WORD options, DHANDLE names, TIMEDATE *since, DBHANDLE *db,
                          TIMEDATE *data_modified, TIMEDATE *nondata_modified))
PLAIN(NSFDbPathGet, (DBHANDLE db, char *canonical, char *expanded))
#ifndef NOTES_STAND_LACKING
PLAIN(NSFDbReplicaInfoGet, (DBHANDLE db, void *info))
#endif
PLAIN(NSFDbReplicaInfoSet, (DBHANDLE db, void *info))
PLAIN(NSFDoneArchivingLog, (UNID *log_id, DWORD *log_number))
PLAIN(NSFEndArchivingLogs, (void))
PLAIN(NSFGetFirstLogToArchive, (UNID *log_id, DWORD *log_number, char *path))
PLAIN(NSFGetNextLogToArchive, (UNID *log_id, DWORD *log_number, char *path))
#ifndef NOTES_STAND_LACKING
PLAIN(NSFGetTransLogStyle, (WORD *style))
#endif
PLAIN(NSFIsNewBackupNeeded, (DBHANDLE db, DWORD span, BOOL *needed))
PLAIN(NSFRecoverDatabases, (char *names, void *callback, DWORD flags, WORD *index, TIMEDATE *when))
PLAIN(NSFTakeDatabaseOffline, (char *path, DWORD wait, DWORD options))
PLAIN(OSCurrentTIMEDATE, (TIMEDATE *out))
PLAIN(OSCurrentTimeZone, (int *zone, int *dst))
PLAIN(OSGetEnvironmentString, (const char *name, char *buf, WORD size))
PLAIN(OSLoadString, (void *module, STATUS code, char *buf, WORD size))
PLAIN(OSTranslate, (WORD mode, const char *in, WORD in_len, char *out, WORD out_len))
PLAIN(TimeConstant, (WORD type, TIMEDATE *out))
PLAIN(TimeDateCompare, (const TIMEDATE *a, const TIMEDATE *b))
PLAIN(TimeLocalToGM, (TIME *t))
