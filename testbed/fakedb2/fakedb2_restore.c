/* db2Restore as the stand-in plays it. The request is recorded as one line
 * ("db2Restore SOURCE TARGET action=A sessions=N type=T lib=LIB
 * timestamp=TS buffer=B user=U password|- block=SIZE"); the call's number is
 * the answer of "db2Restore" (else -1), its SQLCA "db2Restore.sqlcode" and
 * "db2Restore.sqlstate". With "db2Restore.engine PROGRAM" and
 * "db2Restore.image FILE", a restore from the vendor media type runs the
 * engine once per session, all at once as DB2 opens its sessions, each
 * reading its object through the media library (the vendor block passed
 * through an inherited memory file, the engine's lines joining the calls
 * file); the sessions' streams are dealt back in buffer pieces, as the
 * backup dealt them out, into FILE. A failed session is DB2's SQL2062N.
 * With "db2Restore.redefine 1" DB2 first asks for container definitions:
 * each call answers SQLCODE 1277 until sqlbstsc has set containers; the
 * continue call (action 1) after that reads the image and answers the
 * SQLCODE "db2Restore.after" (0 when not given; 2563: some table spaces
 * not restored). db2Rollforward records its request and the effective user
 * id it runs under. */
#define _GNU_SOURCE
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testbed/fakedb2/fakedb2_api.h"

void fakedb2_record(const char *line);
int fakedb2_answer_of(const char *name, int *value);
int fakedb2_text_of(const char *key, char *out, size_t size);
void fakedb2_fill(const char *name, struct fakedb2_sqlca *ca);

enum { max_sessions = 64 };

static void record(const struct fakedb2_restore *r)
{
    char line[8192];
    snprintf(
        line, sizeof line,
        "db2Restore %s %s action=%u sessions=%u type=%c lib=%s timestamp=%s buffer=%u user=%s %s "
        "block=%u",
        r->source_alias ? r->source_alias : "-", r->target_alias ? r->target_alias : "-",
        r->caller_action, r->media ? r->media->count : 0, r->media ? r->media->type : '-',
        r->media && r->media->locations && r->media->locations[0] ? r->media->locations[0] : "-",
        r->timestamp && *r->timestamp ? r->timestamp : "-", r->buffer_size, r->user ? r->user : "-",
        r->password && *r->password ? "password" : "-", r->vendor_options_size);
    fakedb2_record(line);
}

/* Deals the sessions' part files back into image, buffer bytes at a time. */
static int reassemble(const char *image, char parts[][4200], unsigned n, long buffer)
{
    FILE *in[max_sessions] = {0}, *out = fopen(image, "wb");
    char *piece = malloc((size_t)buffer);
    int ok = out && piece;
    for (unsigned k = 0; ok && k < n; ++k)
        ok = (in[k] = fopen(parts[k], "rb")) != NULL;
    for (int more = ok; more && ok;) {
        more = 0;
        for (unsigned k = 0; k < n && ok; ++k) {
            size_t got = fread(piece, 1, (size_t)buffer, in[k]);
            if (got == 0)
                continue;
            ok = fwrite(piece, 1, got, out) == got;
            more = 1;
        }
    }
    for (unsigned k = 0; k < n; ++k)
        if (in[k])
            fclose(in[k]);
    if (out && fclose(out) != 0)
        ok = 0;
    free(piece);
    return ok;
}

/* 0 when every session read its whole object and the image is whole. */
static int run_sessions(const char *engine, const char *image, const struct fakedb2_restore *r)
{
    unsigned n = r->media->count ? r->media->count : 1;
    if (n > max_sessions)
        return -1;
    int block = -1;
    if (r->vendor_options && r->vendor_options_size) {
        block = memfd_create("vendor-options", 0);
        if (block < 0 || write(block, r->vendor_options, r->vendor_options_size) !=
                             (ssize_t)r->vendor_options_size)
            return -1;
    }
    char instance[64] = "DB2INST1";
    const char *env = getenv("DB2INSTANCE");
    if (env && *env) {
        snprintf(instance, sizeof instance, "%s", env);
        for (char *c = instance; *c; ++c)
            *c = (char)toupper((unsigned char)*c);
    }
    const char *alias = r->source_alias ? r->source_alias : "";
    const unsigned pages = r->buffer_size ? r->buffer_size : 16;
    char parts[max_sessions][4200], barrier[4200], a_block[64], a_sessions[32], a_buffer[32],
        a_ts[4200], a_db[200], a_alias[200], a_instance[100], a_barrier[4220];
    snprintf(barrier, sizeof barrier, "%s.open", image);
    snprintf(a_block, sizeof a_block, "block=/proc/self/fd/%d", block);
    snprintf(a_sessions, sizeof a_sessions, "sessions=%u", n);
    snprintf(a_buffer, sizeof a_buffer, "buffer=%u", pages);
    snprintf(a_ts, sizeof a_ts, "timestamp=%s", r->timestamp && *r->timestamp ? r->timestamp : "-");
    snprintf(a_db, sizeof a_db, "db=%s", alias);
    snprintf(a_alias, sizeof a_alias, "alias=%s", alias);
    snprintf(a_instance, sizeof a_instance, "instance=%s", instance);
    snprintf(a_barrier, sizeof a_barrier, "barrier=%s", barrier);
    pid_t pids[max_sessions];
    unsigned started = 0;
    fflush(NULL);
    for (; started < n; ++started) {
        char a_file[4220], a_session[32];
        snprintf(parts[started], sizeof parts[started], "%s.session%u", image, started + 1);
        snprintf(a_file, sizeof a_file, "file=%s.session%u", image, started + 1);
        snprintf(a_session, sizeof a_session, "session=%u", started + 1);
        char *argv[] = {(char *)engine,
                        r->media->locations[0],
                        "R",
                        a_file,
                        a_sessions,
                        a_session,
                        a_buffer,
                        a_ts,
                        a_db,
                        a_alias,
                        a_instance,
                        a_barrier,
                        block >= 0 ? a_block : NULL,
                        NULL};
        pids[started] = fork();
        if (pids[started] < 0)
            break;
        if (pids[started] == 0) {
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
    }
    if (block >= 0)
        close(block);
    int failed = started < n;
    for (unsigned k = 0; k < started; ++k) {
        int status = 0;
        while (waitpid(pids[k], &status, 0) < 0)
            ;
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (!failed)
        failed = !reassemble(image, parts, n, (long)pages * 4096);
    for (unsigned k = 0; k < n; ++k) {
        char mark[4220];
        snprintf(mark, sizeof mark, "%s.%u", barrier, k + 1);
        unlink(mark);
        if (k < started)
            unlink(parts[k]);
    }
    return failed;
}

int db2Restore(uint32_t version, struct fakedb2_restore *request, struct fakedb2_sqlca *ca)
{
    (void)version;
    if (!request)
        return -1;
    record(request);
    int rc = -1;
    if (!fakedb2_answer_of("db2Restore", &rc) || rc != 0)
        return rc;
    fakedb2_fill("db2Restore", ca);
    int redefine = 0;
    fakedb2_answer_of("db2Restore.redefine", &redefine);
    if (redefine && !fakedb2_containers_set()) {
        if (ca)
            ca->sqlcode = 1277;
        return 0;
    }
    if (redefine && request->caller_action == 1 && ca) {
        int after = 0;
        fakedb2_answer_of("db2Restore.after", &after);
        ca->sqlcode = after;
    }
    char image[4096], engine[4096];
    if ((request->caller_action == 0 || request->caller_action == 8 ||
         (redefine && request->caller_action == 1)) &&
        request->media &&
        request->media->type == 'O' && request->media->locations && request->media->locations[0] &&
        fakedb2_text_of("db2Restore.image", image, sizeof image) &&
        fakedb2_text_of("db2Restore.engine", engine, sizeof engine)) {
        int failed = run_sessions(engine, image, request);
        char line[64];
        snprintf(line, sizeof line, "engine %d", failed);
        fakedb2_record(line);
        if (failed && ca) {
            ca->sqlcode = -2062;
            memcpy(ca->sqlstate, "58030", 5);
        }
    }
    return 0;
}

int db2Rollforward(uint32_t version, struct fakedb2_rollforward *request, struct fakedb2_sqlca *ca)
{
    (void)version;
    if (!request || !request->input)
        return -1;
    const struct fakedb2_rfwd_input *in = request->input;
    char line[4096];
    snprintf(line, sizeof line,
             "db2Rollforward %s action=%u stop=%s user=%s %s connect=%u flags=%u allnodes=%d "
             "nodeinfo=%d euid=%ld",
             in->alias ? in->alias : "-", in->action, in->stop_time ? in->stop_time : "-",
             in->user ? in->user : "-", in->password && *in->password ? "password" : "-",
             in->connect_mode, in->flags, in->all_nodes, in->num_node_info, (long)geteuid());
    fakedb2_record(line);
    int rc = -1;
    if (!fakedb2_answer_of("db2Rollforward", &rc) || rc != 0)
        return rc;
    fakedb2_fill("db2Rollforward", ca);
    if (request->output && request->output->node_info) {
        struct fakedb2_rfwd_node *n = request->output->node_info;
        n->state = 3;
        snprintf(n->next_log, sizeof n->next_log, "S0000008.LOG");
        snprintf(n->first_log, sizeof n->first_log, "S0000005.LOG");
        snprintf(n->last_log, sizeof n->last_log, "S0000007.LOG");
        snprintf(n->last_commit, sizeof n->last_commit, "2024-01-31-12.00.00.000000");
    }
    if (request->output && request->output->replies)
        *request->output->replies = 1;
    return 0;
}
