/* DB2's engine for the vendor storage API: loads the media library by path
 * and calls it as DB2 does for a backup (W) or a log archive (A):
 *
 *   fakedb2engine LIBRARY W|A|R|T [name=value ...]
 *
 * T retrieves the log filename= into file= as one session.
 * I and L look images (timestamp=, sequence=) or logs (filename=) up, either
 * may hold wildcards, and walk the answer with db2VendorGetNextObj; prints
 * "next RC INSTANCE ALIAS DBNAME OWNER TIMESTAMP SEQUENCE NODE FILENAME" per
 * call ("-" for an empty text); again=N asks N more times after the end.
 * M, O and B ask sqluvdel to prune images (type=, timestamp=, sequence=,
 * either may hold wildcards), the log filename=, or everything; prints
 * "sqluvdel RC DESCRIPTION".
 * R restores: session k (obj_num k-1) reads its object to the end of media;
 * the sessions' streams are dealt back in buffer= pieces, as they were dealt
 * out, into file=. With sessions=0 the first session's count of objects
 * decides. timestamp=- passes no timestamp. Prints "objects K N" and
 * "sqluvget K BYTES RC" for a restore session, after a failed get "reason K
 * TEXT" with the description of DB2's return record (when it has one), as
 * db2diag shows it. With session=K only session
 * K of sessions= runs and its stream goes into file= as read: DB2's
 * parallel sessions, one process each, with barrier=PREFIX making each
 * wait (30 s at most) after its sqluvint until PREFIX.1 ... PREFIX.N exist,
 * so that every session is open before any reads ("barrier K RC").
 *
 * file=     the image or log file to send (required)
 * db= alias= instance= type= timestamp= node= filename= version= release= level=
 *           DB2's session record (defaults SAMPLE, SAMPLE, DB2INST1, 0,
 *           20240131120000, 0, none, 11, 05, 0600)
 * sessions= the number of sessions (1); session k sends the buffers k-1,
 *           k-1+n, ... as DB2 deals its buffers out, with sequence k
 * from=     the first session to run (1): the later sessions of a backup alone
 * session=  the one session to run, as one of DB2's parallel session processes
 * seqwidth= zero-pad the sequence text to this width (none)
 * buffer=   DB2_BUFFER_SIZE in 4 KiB pages (16)
 * options=  a text passed as the options (an "@file" name); also for R and T
 * block=    a file whose bytes are passed as the serialised options
 * end=      commit (default), abort, or force-commit (commit even after
 *           a failed put, as a faulty caller might)
 * killfile= removed after killafter= buffers (the driver stopping the run)
 * termafter= after that many buffers SIGTERM to the parent (the driver that
 *           started DB2), then wait (30 s at most) until termdir= holds no
 *           kill file ("*.lck") any more: the driver's handler has run
 * between=  FROM,TO: after each session FROM (when there) is renamed onto TO,
 *           so that the next session meets other server rules
 *
 * threads=1 the sessions run at once, each on a thread of its own, as DB2
 *           runs parallel sessions in one process
 *
 * Sessions run one after another in this process, as a connector serves
 * them (unless threads=1). Prints one line per call: "sqluvint K RC DESCRIPTION",
 * "sqluvput K BUFFERS RC" (after a failed put "reason K TEXT"), "sqluvend K RC";
 * exits 0 when every call gave 0. */
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "testbed/fakedb2/fakedb2_records.h"

static const char *arg(int argc, char **argv, const char *name, const char *fallback)
{
    size_t n = strlen(name);
    for (int i = 3; i < argc; ++i)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    return fallback;
}

static char *read_all(const char *path, long *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *bytes = malloc(*size > 0 ? (size_t)*size : 1);
    if (bytes && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    return bytes;
}

static void fill_info(int argc, char **argv, struct DB2_info *info, char *action, char *sequence,
                      char *alias)
{
    memset(info, 0, sizeof *info);
    info->DB2_id = "DB2";
    info->version = (char *)arg(argc, argv, "version", "11");
    info->release = (char *)arg(argc, argv, "release", "05");
    info->level = (char *)arg(argc, argv, "level", "0600");
    info->action = action;
    info->filename = (char *)arg(argc, argv, "filename", NULL);
    info->server_id = "localhost";
    info->db2instance = (char *)arg(argc, argv, "instance", "DB2INST1");
    info->type = (char *)arg(argc, argv, "type", "0");
    info->dbname = (char *)arg(argc, argv, "db", "SAMPLE");
    info->alias = alias;
    const char *ts = arg(argc, argv, "timestamp", "20240131120000");
    info->timestamp = strcmp(ts, "-") == 0 ? NULL : (char *)ts;
    info->sequence = sequence;
    info->password = "never-read";
    info->nodeNum = (int16_t)atoi(arg(argc, argv, "node", "0"));
}

static int has_kill_file(const char *dir)
{
    DIR *d = opendir(dir);
    int found = 0;
    for (struct dirent *e; d && !found && (e = readdir(d));) {
        size_t n = strlen(e->d_name);
        found = n > 4 && strcmp(e->d_name + n - 4, ".lck") == 0;
    }
    if (d)
        closedir(d);
    return found;
}

/* SIGTERM to the driver, then its handler's effect awaited with a deadline. */
static void terminate_driver(const char *dir)
{
    kill(getppid(), SIGTERM);
    struct timespec step = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 3000 && dir && has_kill_file(dir); ++i)
        nanosleep(&step, NULL);
}

/* Marks session k open and waits, with a deadline, for all n to be. */
static int meet(const char *prefix, int k, int n)
{
    char path[4200];
    snprintf(path, sizeof path, "%s.%d", prefix, k);
    FILE *mark = fopen(path, "w");
    if (mark)
        fclose(mark);
    struct timespec step = {0, 10 * 1000 * 1000};
    int all = 0;
    for (int i = 0; i < 3000 && !all; ++i) {
        all = 1;
        for (int j = 1; j <= n && all; ++j) {
            snprintf(path, sizeof path, "%s.%d", prefix, j);
            all = access(path, F_OK) == 0;
        }
        if (!all)
            nanosleep(&step, NULL);
    }
    printf("barrier %d %d\n", k, all ? 0 : 1);
    fflush(stdout);
    return all;
}

static int prune(int argc, char **argv, sqluvint_fn del)
{
    long block_size = 0;
    const char *block_file = arg(argc, argv, "block", NULL);
    char *block = block_file ? read_all(block_file, &block_size) : NULL;
    char action[2] = {argv[2][0], 0}, sequence[64], alias[64];
    snprintf(sequence, sizeof sequence, "%s", arg(argc, argv, "sequence", "1"));
    snprintf(alias, sizeof alias, "%s", arg(argc, argv, "alias", "SAMPLE"));
    struct DB2_info info;
    fill_info(argc, argv, &info, action, sequence, alias);
    struct Init_input in = {0};
    in.DB2_session = &info;
    in.num_sessions = 1;
    in.prompt_lvl = "0";
    if (block) {
        in.options = block;
        in.size_options = (uint16_t)block_size;
    }
    struct Init_output out = {0};
    struct Return_code rc = {0};
    int r = del(&in, &out, &rc);
    printf("sqluvdel %d %.30s\n", r, rc.description);
    free(block);
    return r == 0 ? 0 : 1;
}

static const char *or_dash(const char *s)
{
    return s && *s ? s : "-";
}

static int lookup(int argc, char **argv, sqluvint_fn init, getnextobj_fn next, sqluvend_fn end)
{
    long block_size = 0;
    const char *block_file = arg(argc, argv, "block", NULL);
    char *block = block_file ? read_all(block_file, &block_size) : NULL;
    char action[2] = {argv[2][0], 0}, sequence[64], alias[64];
    snprintf(sequence, sizeof sequence, "%s", arg(argc, argv, "sequence", "1"));
    snprintf(alias, sizeof alias, "%s", arg(argc, argv, "alias", "SAMPLE"));
    struct DB2_info info;
    fill_info(argc, argv, &info, action, sequence, alias);
    struct Init_input in = {0};
    in.DB2_session = &info;
    in.num_sessions = 1;
    in.prompt_lvl = "0";
    if (block) {
        in.options = block;
        in.size_options = (uint16_t)block_size;
    }
    struct Init_output out = {0};
    struct Return_code rc = {0};
    int r = init(&in, &out, &rc), failed = r != 0;
    printf("sqluvint 1 %d %.30s\n", r, rc.description);
    const int again = atoi(arg(argc, argv, "again", "0"));
    int ended = 0;
    for (int calls = 0; r == 0 && calls < 1000; ++calls) {
        struct db2VendorQueryInfo q;
        memset(&q, 0x55, sizeof q);
        r = next(out.pVendorCB, &q, &rc);
        printf("next %d %s %s %s %s %s %u %d %s\n", r, or_dash(q.db2Instance), or_dash(q.dbalias),
               or_dash(q.dbname), or_dash(q.owner), or_dash(q.timestamp), q.sequenceNum,
               q.dbPartitionNum, or_dash(q.filename));
        if ((r != 21 || ended) && ended++ >= again)
            break;
        r = 0;
    }
    if (out.pVendorCB) {
        r = end(0, out.pVendorCB, &out, &rc);
        printf("sqluvend 1 %d\n", r);
        failed |= r != 0;
    }
    free(block);
    fflush(stdout);
    return failed;
}

static int restore(int argc, char **argv, sqluvint_fn init, sqluvget_fn get, sqluvend_fn end)
{
    const char *file = arg(argc, argv, "file", NULL);
    long buffer = atol(arg(argc, argv, "buffer", "16")) * 4096;
    int sessions = argv[2][0] == 'T' ? 1 : atoi(arg(argc, argv, "sessions", "0"));
    long block_size = 0;
    const char *block_file = arg(argc, argv, "block", NULL);
    char *block = block_file ? read_all(block_file, &block_size) : NULL;
    char *streams[64] = {0};
    long lengths[64] = {0};
    int failed = 0;
    char *piece = malloc((size_t)buffer);
    if (!file || buffer < 1 || !piece)
        return 2;
    const int only = atoi(arg(argc, argv, "session", "0"));
    const char *barrier = arg(argc, argv, "barrier", NULL);
    if (only > 0 && (only > sessions || sessions > 64))
        return 2;
    // One session's buffers go to its file as they come, as DB2 writes its
    // containers: gathering a whole image in memory would cost more than the
    // library's own work.
    FILE *direct = only > 0 ? fopen(file, "wb") : NULL;
    if (only > 0 && !direct) {
        free(piece);
        free(block);
        return 2;
    }
    for (int k = only > 0 ? only : 1; k <= (only > 0   ? only
                                            : sessions ? sessions
                                                       : 1) &&
                                      k <= 64;
         ++k) {
        char action[2] = {argv[2][0], 0}, sequence[32], alias[64];
        snprintf(sequence, sizeof sequence, "%d", k);
        snprintf(alias, sizeof alias, "%s", arg(argc, argv, "alias", "SAMPLE"));
        struct DB2_info info;
        fill_info(argc, argv, &info, action, sequence, alias);
        struct Init_input in = {0};
        in.DB2_session = &info;
        in.num_sessions = (uint16_t)(sessions ? sessions : 1);
        const char *options = arg(argc, argv, "options", NULL);
        if (block) {
            in.options = block;
            in.size_options = (uint16_t)block_size;
        } else if (options) {
            in.options = (void *)options;
            in.size_options = (uint16_t)(strlen(options) + 1);
        }
        struct Init_output out = {0};
        struct Return_code rc = {0};
        int r = init(&in, &out, &rc);
        printf("sqluvint %d %d %.30s\n", k, r, rc.description);
        if (barrier && !meet(barrier, k, sessions))
            r = r ? r : -1;
        if (r != 0) {
            failed = 1;
            if (out.pVendorCB)
                end(1, out.pVendorCB, &out, &rc);
            break;
        }
        printf("objects %d %d\n", k, out.vendor_session->num_objects_in_backup);
        if (sessions == 0)
            sessions = out.vendor_session->num_objects_in_backup;
        long got = 0;
        do {
            struct Data data = {k - 1, (int32_t)buffer, 0, piece, NULL};
            r = get(out.pVendorCB, &data, &rc);
            if ((r == 21 || r == 23) && data.actual_buff_size > 0 && direct) {
                if (fwrite(piece, 1, (size_t)data.actual_buff_size, direct) !=
                    (size_t)data.actual_buff_size)
                    failed = 1;
                got += data.actual_buff_size;
            } else if ((r == 21 || r == 23) && data.actual_buff_size > 0) {
                streams[k - 1] = realloc(streams[k - 1],
                                         (size_t)(lengths[k - 1] + data.actual_buff_size));
                memcpy(streams[k - 1] + lengths[k - 1], piece, (size_t)data.actual_buff_size);
                lengths[k - 1] += data.actual_buff_size;
                got += data.actual_buff_size;
            }
        } while (r == 21);
        printf("sqluvget %d %ld %d\n", k, got, r);
        if (r != 23 && r != 22) {
            if (rc.description[0])
                printf("reason %d %.30s\n", k, rc.description);
            failed = 1;
        }
        r = end(0, out.pVendorCB, &out, &rc);
        printf("sqluvend %d %d\n", k, r);
        if (r != 0)
            failed = 1;
    }
    if (direct) {
        if (fclose(direct) != 0)
            failed = 1;
        free(piece);
        free(block);
        fflush(stdout);
        return failed;
    }
    FILE *f = fopen(file, "wb");
    if (!f)
        return 2;
    long at[64] = {0};
    for (int more = only == 0; more && sessions > 0;) {
        more = 0;
        for (int k = 0; k < sessions && k < 64; ++k) {
            long n = lengths[k] - at[k] < buffer ? lengths[k] - at[k] : buffer;
            if (n <= 0)
                continue;
            fwrite(streams[k] + at[k], 1, (size_t)n, f);
            at[k] += n;
            more = 1;
        }
    }
    fclose(f);
    for (int k = 0; k < 64; ++k)
        free(streams[k]);
    free(piece);
    free(block);
    fflush(stdout);
    return failed;
}

/* What every backup session of the run shares. */
struct backup_job {
    int argc;
    char **argv;
    struct {
        sqluvint_fn init;
        sqluvput_fn put;
        sqluvend_fn end;
    } fns;
    int image;
    long size;
    const char *file;
    char *block;
    long block_size;
    const char *options;
    int sessions, width;
    long buffer;
    int abort_end, force_commit;
    const char *kill_file;
    long kill_after, term_after;
    const char *term_dir, *swap_from, *swap_to;
    long *sent;
};

/* One backup session k, its buffer copy; 1 when a call of it failed. */
static int backup_session(struct backup_job *j, int k, char *copy)
{
    int failed = 0;
    char action[2] = {j->argv[2][0], 0}, sequence[32], alias[64];
    snprintf(sequence, sizeof sequence, "%0*d", j->width, k);
    snprintf(alias, sizeof alias, "%s", arg(j->argc, j->argv, "alias", "SAMPLE"));
    struct DB2_info info = {0};
    info.DB2_id = "DB2";
    info.version = (char *)arg(j->argc, j->argv, "version", "11");
    info.release = (char *)arg(j->argc, j->argv, "release", "05");
    info.level = (char *)arg(j->argc, j->argv, "level", "0600");
    info.action = action;
    info.filename = (char *)arg(j->argc, j->argv, "filename", NULL);
    info.server_id = "localhost";
    info.db2instance = (char *)arg(j->argc, j->argv, "instance", "DB2INST1");
    info.type = (char *)arg(j->argc, j->argv, "type", "0");
    info.dbname = (char *)arg(j->argc, j->argv, "db", "SAMPLE");
    info.alias = alias;
    info.timestamp = (char *)arg(j->argc, j->argv, "timestamp", "20240131120000");
    info.sequence = sequence;
    info.password = "never-read";
    info.nodeNum = (int16_t)atoi(arg(j->argc, j->argv, "node", "0"));
    struct Init_input in = {0};
    in.DB2_session = &info;
    in.num_sessions = (uint16_t)j->sessions;
    in.prompt_lvl = "0";
    if (j->block) {
        in.options = j->block;
        in.size_options = (uint16_t)j->block_size;
    } else if (j->options) {
        in.options = (void *)j->options;
        in.size_options = (uint16_t)(strlen(j->options) + 1);
    }
    struct Init_output out = {0};
    struct Return_code rc = {0};
    int r = j->fns.init(&in, &out, &rc);
    printf("sqluvint %d %d %.30s\n", k, r, rc.description);
    if (r != 0) {
        return 1;
    }
    int put_result = 0, buffers = 0;
    for (long at = (long)(k - 1) * j->buffer; at < j->size && put_result == 0;
         at += (long)j->sessions * j->buffer) {
        long n = j->size - at < j->buffer ? j->size - at : j->buffer;
        if (pread(j->image, copy, (size_t)n, (off_t)at) != (ssize_t)n) {
            fprintf(stderr, "cannot read file=%s at %ld\n", j->file, at);
            put_result = -1;
            break;
        }
        struct Data data = {0, (int32_t)n, 0, copy, NULL};
        if (j->kill_file && *j->sent == j->kill_after)
            unlink(j->kill_file);
        if ((*j->sent)++ == j->term_after)
            terminate_driver(j->term_dir);
        put_result = j->fns.put(out.pVendorCB, &data, &rc);
        if (put_result == 0 && data.actual_buff_size != n)
            put_result = -1;
        ++buffers;
    }
    printf("sqluvput %d %d %d\n", k, buffers, put_result);
    if (put_result > 0 && rc.description[0])
        printf("reason %d %.30s\n", k, rc.description);
    int end_action = j->abort_end || (put_result != 0 && !j->force_commit);
    r = j->fns.end(end_action, out.pVendorCB, &out, &rc);
    printf("sqluvend %d %d\n", k, r);
    if (put_result != 0 || r != 0 || out.pVendorCB || out.vendor_session)
        failed = 1;
    if (j->swap_to && access(j->swap_from, F_OK) == 0 && rename(j->swap_from, j->swap_to) != 0)
        failed = 1;
    return failed;
}

struct session_run {
    struct backup_job *job;
    int k, failed;
    char *copy;
};

static void *session_thread(void *arg)
{
    struct session_run *run = arg;
    run->failed = backup_session(run->job, run->k, run->copy);
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 3 || strchr("WARTILMOB", argv[2][0]) == NULL || argv[2][1]) {
        fprintf(stderr, "usage: fakedb2engine LIBRARY W|A|R|T|I|L|M|O|B [name=value ...]\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    sqluvint_fn init = (sqluvint_fn)dlsym(lib, "sqluvint");
    sqluvput_fn put = (sqluvput_fn)dlsym(lib, "sqluvput");
    sqluvend_fn end = (sqluvend_fn)dlsym(lib, "sqluvend");
    queryversion_fn version = (queryversion_fn)dlsym(lib, "db2VendorQueryApiVersion");
    if (!init || !put || !end || !version) {
        fprintf(stderr, "missing entry point\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    uint32_t api = 0;
    version(&api);
    printf("api %u\n", api);

    if (argv[2][0] == 'M' || argv[2][0] == 'O' || argv[2][0] == 'B') {
        sqluvint_fn del = (sqluvint_fn)dlsym(lib, "sqluvdel");
        if (!del) {
            fprintf(stderr, "missing sqluvdel\n");
            return 2;
        }
        return prune(argc, argv, del);
    }
    if (argv[2][0] == 'I' || argv[2][0] == 'L') {
        getnextobj_fn next = (getnextobj_fn)dlsym(lib, "db2VendorGetNextObj");
        if (!next) {
            fprintf(stderr, "missing db2VendorGetNextObj\n");
            return 2;
        }
        return lookup(argc, argv, init, next, end);
    }
    if (argv[2][0] == 'R' || argv[2][0] == 'T') {
        sqluvget_fn get = (sqluvget_fn)dlsym(lib, "sqluvget");
        if (!get) {
            fprintf(stderr, "missing sqluvget\n");
            return 2;
        }
        return restore(argc, argv, init, get, end);
    }
    // The image is read buffer by buffer as DB2 reads its pages: a copy of
    // it all in fresh memory first would be timed as the vendor library's.
    const char *file = arg(argc, argv, "file", NULL);
    int image = file ? open(file, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st;
    if (image < 0 || fstat(image, &st) != 0) {
        fprintf(stderr, "cannot read file=%s\n", file ? file : "");
        return 2;
    }
    long size = (long)st.st_size;
    long block_size = 0;
    const char *block_file = arg(argc, argv, "block", NULL);
    char *block = block_file ? read_all(block_file, &block_size) : NULL;
    const char *options = arg(argc, argv, "options", NULL);
    int sessions = atoi(arg(argc, argv, "sessions", "1"));
    int width = atoi(arg(argc, argv, "seqwidth", "0"));
    long buffer = atol(arg(argc, argv, "buffer", "16")) * 4096;
    const char *end_mode = arg(argc, argv, "end", "commit");
    int abort_end = strcmp(end_mode, "abort") == 0,
        force_commit = strcmp(end_mode, "force-commit") == 0;
    const char *kill_file = arg(argc, argv, "killfile", NULL);
    long kill_after = atol(arg(argc, argv, "killafter", "-1")), sent = 0;
    long term_after = atol(arg(argc, argv, "termafter", "-1"));
    const char *term_dir = arg(argc, argv, "termdir", NULL);
    const char *between = arg(argc, argv, "between", NULL);
    char swap_from[4096] = "", *swap_to = NULL;
    if (between) {
        snprintf(swap_from, sizeof swap_from, "%s", between);
        swap_to = strchr(swap_from, ',');
        if (!swap_to)
            return 2;
        *swap_to++ = '\0';
    }
    if (sessions < 1 || buffer < 1)
        return 2;
    char *copy = malloc((size_t)buffer);
    if (!copy)
        return 2;

    int failed = 0;
    const int only = atoi(arg(argc, argv, "session", "0"));
    if (only > sessions)
        return 2;
    struct backup_job job = {argc, argv, {init, put, end}, image, size, file, block,
                             block_size, options, sessions, width, buffer, abort_end,
                             force_commit, kill_file, kill_after, term_after, term_dir,
                             swap_to ? swap_from : NULL, swap_to, &sent};
    const int first = only > 0 ? only : atoi(arg(argc, argv, "from", "1")),
              last = only > 0 ? only : sessions;
    if (atoi(arg(argc, argv, "threads", "0")) && only == 0) {
        /* DB2's parallel sessions as threads of one process, each with a
         * buffer of its own. */
        pthread_t threads[64];
        struct session_run runs[64];
        int started = 0;
        for (int k = first; k <= last && started < 64; ++k, ++started) {
            runs[started] = (struct session_run){&job, k, 0, malloc((size_t)buffer)};
            if (!runs[started].copy ||
                pthread_create(&threads[started], NULL, session_thread, &runs[started]) != 0) {
                free(runs[started].copy);
                failed = 1;
                break;
            }
        }
        for (int i = 0; i < started; ++i) {
            pthread_join(threads[i], NULL);
            failed |= runs[i].failed;
            free(runs[i].copy);
        }
    } else {
        for (int k = first; k <= last; ++k)
            failed |= backup_session(&job, k, copy);
    }
    free(copy);
    close(image);
    free(block);
    fflush(stdout);
    return failed;
}
