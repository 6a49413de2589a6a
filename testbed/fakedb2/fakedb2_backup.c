/* db2Backup as the stand-in plays it. The request is recorded as one line
 * ("db2Backup K ALIAS name=value ..."); the call's number is the answer of
 * "db2Backup" (else -1). With "db2Backup.image FILE" and
 * "db2Backup.engine PROGRAM", a backup to the vendor media type runs the
 * engine on the media library with DB2's sessions and buffer size, the
 * vendor block passed through an inherited memory file; the engine's lines
 * join the calls file. A failed engine is DB2's SQL2062N. Call K's SQLCA is
 * "db2Backup.sqlcode.K" (else "db2Backup.sqlcode"), its image size
 * "db2Backup.size.K" (else the image's MB), its timestamp
 * "db2Backup.timestamp.K" (else "db2Backup.timestamp", else the clock).
 * "db2Backup.blockfile FILE" receives the vendor block as DB2 got it;
 * "db2Backup.termafter N" and "db2Backup.termdir DIR" reach the engine.
 * "db2Backup.errno.K" (else "db2Backup.errno") leaves the system error
 * number at N when a call that got this far returns, as DB2 may. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "testbed/fakedb2/fakedb2_api.h"

void fakedb2_record(const char *line);
int fakedb2_answer_of(const char *name, int *value);
int fakedb2_text_of(const char *key, char *out, size_t size);

static int backup_calls;

/* The call's own key, else the shared one. */
static int text_for(const char *name, int call, char *out, size_t size)
{
    char key[160];
    snprintf(key, sizeof key, "db2Backup.%s.%d", name, call);
    if (fakedb2_text_of(key, out, size)) return 1;
    snprintf(key, sizeof key, "db2Backup.%s", name);
    return fakedb2_text_of(key, out, size);
}

static void record(int call, const struct fakedb2_backup *r)
{
    char line[8192], nodes[512] = "-", spaces[2048] = "-";
    if (r->all_nodes) {
        snprintf(nodes, sizeof nodes, "all");
    } else if (r->num_nodes > 0 && r->nodes) {
        size_t n = 0;
        for (int32_t i = 0; i < r->num_nodes && n < sizeof nodes; ++i)
            n += (size_t)snprintf(nodes + n, sizeof nodes - n, "%s%u", i ? "," : "", r->nodes[i]);
    }
    if (r->tablespaces && r->tablespaces->names) {
        size_t n = 0;
        for (uint32_t i = 0; i < r->tablespaces->count && n < sizeof spaces; ++i)
            n += (size_t)snprintf(spaces + n, sizeof spaces - n, "%s%s", i ? "," : "",
                                  r->tablespaces->names[i] ? r->tablespaces->names[i] : "(none)");
        if (r->tablespaces->names[r->tablespaces->count]) snprintf(spaces, sizeof spaces, "unended");
    }
    snprintf(line, sizeof line,
             "db2Backup %d %s action=%u sessions=%u type=%c lib=%s buffer=%u buffers=%u "
             "parallelism=%u options=0x%x nodes=%s outputs=%d tbs=%s user=%s %s block=%u",
             call, r->alias ? r->alias : "-", r->action, r->media ? r->media->count : 0,
             r->media ? r->media->type : '-',
             r->media && r->media->locations && r->media->locations[0] ? r->media->locations[0] : "-",
             r->buffer_size, r->num_buffers, r->parallelism, r->options, nodes, r->num_outputs, spaces,
             r->user ? r->user : "-", r->password && *r->password ? "password" : "-",
             r->vendor_options_size);
    fakedb2_record(line);
}

/* The engine's exit status; -1 when it could not run. */
static int run_engine(const char *engine, const char *image, const struct fakedb2_backup *r,
                      const char *timestamp)
{
    int block = -1;
    if (r->vendor_options && r->vendor_options_size) {
        block = memfd_create("vendor-options", 0);
        if (block < 0 ||
            write(block, r->vendor_options, r->vendor_options_size) != (ssize_t)r->vendor_options_size)
            return -1;
    }
    char instance[64] = "DB2INST1";
    const char *env = getenv("DB2INSTANCE");
    if (env && *env) {
        snprintf(instance, sizeof instance, "%s", env);
        for (char *c = instance; *c; ++c) *c = (char)toupper((unsigned char)*c);
    }
    char a_file[4200], a_block[64], a_sessions[32], a_buffer[32], a_ts[40], a_db[200], a_alias[200],
        a_instance[100];
    snprintf(a_file, sizeof a_file, "file=%s", image);
    snprintf(a_block, sizeof a_block, "block=/proc/self/fd/%d", block);
    snprintf(a_sessions, sizeof a_sessions, "sessions=%u", r->media->count ? r->media->count : 1);
    snprintf(a_buffer, sizeof a_buffer, "buffer=%u", r->buffer_size ? r->buffer_size : 16);
    snprintf(a_ts, sizeof a_ts, "timestamp=%s", timestamp);
    snprintf(a_db, sizeof a_db, "db=%s", r->alias);
    snprintf(a_alias, sizeof a_alias, "alias=%s", r->alias);
    snprintf(a_instance, sizeof a_instance, "instance=%s", instance);
    char a_term[64] = "termafter=-1", a_termdir[4120] = "termdir=", v[4096];
    if (fakedb2_text_of("db2Backup.termafter", v, sizeof v)) snprintf(a_term, sizeof a_term, "termafter=%ld", atol(v));
    if (fakedb2_text_of("db2Backup.termdir", v, sizeof v)) snprintf(a_termdir, sizeof a_termdir, "termdir=%s", v);
    char *argv[] = {(char *)engine, r->media->locations[0], "W", a_file, a_sessions, a_buffer, a_ts, a_db,
                    a_alias, a_instance, a_term, a_termdir, block >= 0 ? a_block : NULL, NULL};
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const char *calls = getenv("FAKEDB2_CALLS");
        int out = calls && *calls ? open(calls, O_WRONLY | O_APPEND | O_CREAT, 0644)
                                  : open("/dev/null", O_WRONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(engine, argv);
        _exit(127);
    }
    if (block >= 0) close(block);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int db2Backup(uint32_t version, struct fakedb2_backup *request, struct fakedb2_sqlca *ca)
{
    (void)version;
    if (!request) return -1;
    if (request->action != 1) backup_calls = 0;
    int call = ++backup_calls, rc = -1;
    char v[4096], image[4096], engine[4096], timestamp[15];
    record(call, request);
    if (text_for("rc", call, v, sizeof v))
        rc = atoi(v);
    else if (!fakedb2_answer_of("db2Backup", &rc))
        rc = -1;
    if (rc != 0) return rc;

    if (text_for("timestamp", call, v, sizeof v)) {
        snprintf(timestamp, sizeof timestamp, "%.14s", v);
    } else {
        time_t now = time(NULL);
        struct tm tm;
        strftime(timestamp, sizeof timestamp, "%Y%m%d%H%M%S", localtime_r(&now, &tm));
    }
    if (fakedb2_text_of("db2Backup.blockfile", v, sizeof v)) {
        FILE *f = fopen(v, "wb");
        if (f) {
            if (request->vendor_options) fwrite(request->vendor_options, 1, request->vendor_options_size, f);
            fclose(f);
        }
    }
    int32_t sqlcode = text_for("sqlcode", call, v, sizeof v) ? atoi(v) : 0;
    char sqlstate[6] = "00000";
    if (text_for("sqlstate", call, v, sizeof v)) snprintf(sqlstate, sizeof sqlstate, "%.5s", v);
    uint32_t size_mb = 0;
    if (request->action != 1 && request->media && request->media->type == 'O' &&
        request->media->locations && request->media->locations[0] &&
        fakedb2_text_of("db2Backup.image", image, sizeof image) &&
        fakedb2_text_of("db2Backup.engine", engine, sizeof engine)) {
        struct stat sb;
        if (stat(image, &sb) == 0) size_mb = (uint32_t)((sb.st_size + (1 << 20) - 1) >> 20);
        int status = run_engine(engine, image, request, timestamp);
        char line[64];
        snprintf(line, sizeof line, "engine %d", status);
        fakedb2_record(line);
        if (status != 0) {
            sqlcode = -2062;
            snprintf(sqlstate, sizeof sqlstate, "58030");
        }
    }
    if (text_for("size", call, v, sizeof v)) size_mb = (uint32_t)atoi(v);
    if (ca) {
        ca->sqlcode = sqlcode;
        memcpy(ca->sqlstate, sqlstate, 5);
    }
    request->size_mb = size_mb;
    memcpy(request->timestamp, timestamp, sizeof request->timestamp);
    if (text_for("errno", call, v, sizeof v)) errno = atoi(v);
    return 0;
}
