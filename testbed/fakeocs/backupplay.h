/* The scripted server's backup server: the dump, load, BACKUP and RESTORE
   statements that name an archive library ("lib::options" devices), and
   the run of the stand-in backup server program for one of them, in a child
   process that the statement waits for. Plain C. */
#ifndef FAKEOCS_BACKUPPLAY_H
#define FAKEOCS_BACKUPPLAY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FO_MAX_STRIPES 32
#define FO_SPEC_SIZE 4200

typedef struct {
    int load;           /* 1: load or RESTORE, 0: dump or BACKUP */
    int iq;             /* the statement is IQ's */
    int log;            /* a transaction dump or load: the fixture's logdevice */
    int dump_type;      /* of the host's record (testbed/fakeocs/archive_api.h) */
    char database[256]; /* empty for IQ's BACKUP: the connection's database */
    int stripes;
    char specs[FO_MAX_STRIPES][FO_SPEC_SIZE];
    char until_time[64]; /* a load transaction's "with until_time = ..." text, else empty */
    char log_path[1024]; /* an IQ RESTORE's "USING LOG PATH '...'" directory, else empty */
} fo_backup_statement;

/* 1 when text is such a statement and every device names an archive
   library ("::"), with the statement's parts in out; else 0. */
int fo_parse_backup_statement(const char *text, fo_backup_statement *out);

typedef struct {
    int status;         /* the program's exit status, -1 when it was stopped */
    char failure[2048]; /* its "error: " lines joined, or why it did not run */
} fo_backup_outcome;

/* Runs the backup server program beside this library for the statement on
   device, with server as the host record's server name; hold is "N:FIFO"
   or NULL. Waits for it at most deadline_seconds (then kills it) and logs
   its output through log_line. 0 when it succeeded. Thread-safe. */
int fo_run_backup_server(const fo_backup_statement *statement, const char *server,
                         const char *device, const char *hold, int deadline_seconds,
                         void (*log_line)(const char *), fo_backup_outcome *outcome);

#ifdef __cplusplus
}
#endif

#endif
