/* The stand-in backup server that the scripted server runs for one dump or
   load: it loads the archive library and calls it as a Sybase or SAP IQ
   backup server does, one archive session per stripe, stripe after stripe.

   Usage: fakeocs-backupserver dump|load LIBRARY SERVER DATABASE DUMPTYPE
          DEVICE [--hold N:FIFO] [--until TIME] SPEC...
   A dump cuts DEVICE into one contiguous part per SPEC and writes each part
   as a header block and data blocks (the last one padded); a load reads the
   stripes back, checks every header against what it asked for, and only
   when every stripe arrived whole renames the assembled copy over DEVICE.
   --hold: after the Nth write of the process it writes "held N\n" into
   FIFO and waits until FIFO.go has been opened and closed by the test.
   --until (a load transaction "with until_time"): the log applies up to
   TIME only: a log device holds lines that each begin with their time in
   the form of TIME ("YYYY-MM-DD HH:MM:SS"), in order, and the load keeps
   the lines up to the first one stamped later than TIME.
   A fixture line "dumptime MS" (FAKEOCS_FIXTURE) makes every dump take at
   least MS milliseconds from the program's start, as a larger database
   would: it sleeps out the rest once its stripes are written. "blocks MIN
   MAX" is the block-size pair it offers (4096 65536 without); "abort N"
   closes stripe 0 of a dump with the abort flag after its Nth block, as a
   server whose dump failed. Every stripe runs on a thread of its own, as
   the server's stripe threads do; an IQ stripe's calls after its open
   each run on a thread of their own, as the IQ server's do, and each says
   "iq call KIND on thread T served by thread W": W is the thread of the
   process that ended during the call or else ran the longest in it
   (/proc/self/task/W/schedstat): with one stripe, the library's worker.
   Standard output: "stripe I blocks K" per stripe, "error: ..." lines (a
   failed write names its number among the process's writes).
   Exit status 0 on success. */
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "testbed/fakeocs/archive_api.h"

#define MIN_BLOCK 4096
#define MAX_BLOCK 65536
#define MAX_STRIPES 32
#define MAGIC "FAKEOCS-STRIPE1"

typedef struct {
    char magic[16];
    uint64_t stripe, stripes, block_size, device_size, offset, length;
    char database[64];
} stripe_header;

static struct {
    syb_defineapi_fn defineapi;
    syb_queryapi_fn queryapi;
    syb_open_fn open;
    syb_read_fn read;
    syb_write_fn write;
    syb_close_fn close;
} api;

static unsigned long long writes, hold_at, abort_at;
static const char *until_time;
static const char *hold_fifo;
static int32_t block_pair[2] = {MIN_BLOCK, MAX_BLOCK};
static long dump_pace_ms;
static pthread_mutex_t count_mutex = PTHREAD_MUTEX_INITIALIZER;

/* An "error: " line; always 1. */
__attribute__((format(printf, 1, 2))) static int fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    printf("error: ");
    vprintf(format, ap);
    printf("\n");
    va_end(ap);
    return 1;
}

/* The library's text as one line: its messages end with a newline. */
static const char *said(const char *text)
{
    static __thread char line[1100];
    if (!text || !*text)
        return "(no message)";
    snprintf(line, sizeof line, "%s", text);
    size_t n = strlen(line);
    while (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    return line;
}

static int bind_library(const char *path)
{
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return fail("cannot load the archive library: %s", dlerror());
    api.defineapi = (syb_defineapi_fn)dlsym(lib, "syb_defineapi");
    api.queryapi = (syb_queryapi_fn)dlsym(lib, "syb_queryapi");
    api.open = (syb_open_fn)dlsym(lib, "syb_open");
    api.read = (syb_read_fn)dlsym(lib, "syb_read");
    api.write = (syb_write_fn)dlsym(lib, "syb_write");
    api.close = (syb_close_fn)dlsym(lib, "syb_close");
    if (!api.defineapi || !api.queryapi || !api.open || !api.read || !api.write || !api.close)
        return fail("the archive library %s lacks an entry point", path);
    return 0;
}

/* The test's pause point: it learns the write count, acts, and lets go.
   `at` is the count this write took: other stripes keep counting meanwhile. */
static void hold_here(unsigned long long at)
{
    char go[4096];
    FILE *f = fopen(hold_fifo, "w");
    if (f) {
        fprintf(f, "held %llu\n", at);
        fclose(f);
    }
    snprintf(go, sizeof go, "%s.go", hold_fifo);
    int fd = open(go, O_RDONLY);
    if (fd >= 0) {
        char c;
        while (read(fd, &c, 1) > 0) {
        }
        close(fd);
    }
}

/* An IQ server calls a session's read, write and close from threads other
   than the one that opened it: with iq_calls every such call runs on a new
   thread of its own. */
static int iq_calls;

typedef struct {
    int kind; /* 0 read, 1 write, 2 close */
    void *session;
    void *buffer;
    uint64_t length;
    int32_t flag;
    archive_error_record *error;
    int32_t result;
    long caller; /* the thread that made the call */
} relay_call;

#define MAX_TASKS 256

typedef struct {
    long id[MAX_TASKS];
    unsigned long long bytes[MAX_TASKS];
    int n;
} task_io;

/* Nanoseconds every thread of the process has run so far. */
static void read_task_io(task_io *t)
{
    t->n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return;
    struct dirent *e;
    while ((e = readdir(d)) && t->n < MAX_TASKS) {
        if (e->d_name[0] == '.')
            continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", e->d_name);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        unsigned long long sum = 0;
        if (fscanf(f, "%llu", &sum) != 1)
            sum = 0;
        fclose(f);
        t->id[t->n] = atol(e->d_name);
        t->bytes[t->n++] = sum;
    }
    closedir(d);
}

/* The thread, other than skip, that was there before and not after, or
   else the one that ran the longest between; 0 when none ran. */
static long busiest(const task_io *before, const task_io *after, long skip)
{
    for (int j = 0; j < before->n; ++j) {
        int still = 0;
        for (int i = 0; i < after->n; ++i)
            still |= after->id[i] == before->id[j];
        if (!still && before->id[j] != skip)
            return before->id[j];
    }
    long best = 0;
    unsigned long long most = 0;
    for (int i = 0; i < after->n; ++i) {
        unsigned long long was = 0;
        for (int j = 0; j < before->n; ++j)
            if (before->id[j] == after->id[i])
                was = before->bytes[j];
        if (after->id[i] != skip && after->bytes[i] - was > most) {
            most = after->bytes[i] - was;
            best = after->id[i];
        }
    }
    return best;
}

static void *relay_body(void *arg)
{
    relay_call *c = arg;
    c->caller = (long)syscall(SYS_gettid);
    c->result = c->kind == 0   ? api.read(c->session, c->buffer, c->length, c->error, NULL)
                : c->kind == 1 ? api.write(c->session, c->buffer, c->length, c->error, NULL)
                               : api.close(c->session, c->flag, c->error, NULL);
    return NULL;
}

static int32_t relay(int kind, void *session, void *buffer, uint64_t length, int32_t flag,
                     archive_error_record *error)
{
    relay_call c = {kind, session, buffer, length, flag, error, -1, 0};
    pthread_t t;
    if (!iq_calls) {
        relay_body(&c);
        return c.result;
    }
    task_io before, after;
    read_task_io(&before);
    if (pthread_create(&t, NULL, relay_body, &c) == 0) {
        pthread_join(t, NULL);
        read_task_io(&after);
        static const char *const kinds[] = {"read", "write", "close"};
        printf("iq call %s on thread %ld served by thread %ld\n", kinds[kind], c.caller,
               busiest(&before, &after, (long)syscall(SYS_gettid)));
    }
    return c.result;
}

static int32_t call_read(void *session, void *buffer, uint64_t length, archive_error_record *error, void *unused)
{
    (void)unused;
    return relay(0, session, buffer, length, 0, error);
}

static int32_t call_close(void *session, int32_t flag, archive_error_record *error, void *unused)
{
    (void)unused;
    return relay(2, session, NULL, 0, flag, error);
}

static int32_t counted_write(void *session, const void *buffer, uint64_t length, archive_error_record *error)
{
    int32_t r = relay(1, session, (void *)buffer, length, 0, error);
    pthread_mutex_lock(&count_mutex);
    const unsigned long long at = r == 0 ? ++writes : 0;
    pthread_mutex_unlock(&count_mutex);
    if (at && at == hold_at && hold_fifo)
        hold_here(at);
    return r;
}

/* The block size the library answers for this thread, within our pair. */
static int negotiate_block(uint64_t *size)
{
    archive_block_sizes pair = {block_pair[0], block_pair[1]};
    archive_query_record query;
    memset(&query, 0, sizeof query);
    /* The IQ library writes no block size: the server keeps the least of
       its pair. */
    if (iq_calls)
        query.block_size = pair[0];
    api.defineapi(0, 0, NULL, pair);
    api.queryapi(&query);
    if (query.version != ARCHIVE_API_VERSION || query.block_size < pair[0] || query.block_size > pair[1])
        return -1;
    *size = (uint64_t)query.block_size;
    return 0;
}

static int dump_stripe(archive_server_record *record, uint64_t stripe, int device, uint64_t device_size)
{
    uint64_t block, stripes = (uint64_t)record->stripes;
    if (negotiate_block(&block) != 0)
        return fail("stripe %llu: the library answered no usable block size", (unsigned long long)stripe);
    const uint64_t per = (device_size + stripes - 1) / stripes;
    const uint64_t offset = per * stripe < device_size ? per * stripe : device_size;
    const uint64_t length = device_size - offset < per ? device_size - offset : per;
    archive_error_record error;
    memset(&error, 0, sizeof error);
    void *session = api.open(stripe, record, ARCHIVE_MODE_DUMP, &error, NULL);
    if (!session)
        return fail("stripe %llu: syb_open: %s", (unsigned long long)stripe, said(error.text));
    char *buffer = calloc(1, block);
    if (!buffer) {
        call_close(session, 1, &error, NULL);
        return fail("stripe %llu: %s", (unsigned long long)stripe, said("out of memory"));
    }
    stripe_header *header = (stripe_header *)buffer;
    memcpy(header->magic, MAGIC, sizeof MAGIC);
    header->stripe = stripe;
    header->stripes = stripes;
    header->block_size = block;
    header->device_size = device_size;
    header->offset = offset;
    header->length = length;
    snprintf(header->database, sizeof header->database, "%.30s", record->database);
    int bad = counted_write(session, buffer, block, &error) != 0;
    uint64_t blocks = 1;
    for (uint64_t done = 0; !bad && done < length; done += block, ++blocks) {
        memset(buffer, 0, block);
        uint64_t want = length - done < block ? length - done : block;
        if (pread(device, buffer, want, (off_t)(offset + done)) != (ssize_t)want) {
            call_close(session, 1, &error, NULL);
            free(buffer);
            return fail("stripe %llu: cannot read the device: %s", (unsigned long long)stripe, said(strerror(errno)));
        }
        bad = counted_write(session, buffer, block, &error) != 0;
        if (!bad && stripe == 0 && abort_at && blocks == abort_at) {
            free(buffer);
            call_close(session, 1, &error, NULL);
            return fail("stripe 0: aborted after %llu blocks", (unsigned long long)blocks);
        }
    }
    free(buffer);
    if (bad) {
        char text[sizeof error.text];
        snprintf(text, sizeof text, "%s", error.text);
        call_close(session, 1, &error, NULL);
        pthread_mutex_lock(&count_mutex);
        const unsigned long long failed_at = writes + 1;
        pthread_mutex_unlock(&count_mutex);
        return fail("stripe %llu: syb_write %llu: %s", (unsigned long long)stripe, failed_at, said(text));
    }
    if (call_close(session, 0, &error, NULL) != 0)
        return fail("stripe %llu: syb_close: %s", (unsigned long long)stripe, said(error.text));
    printf("stripe %llu blocks %llu\n", (unsigned long long)stripe, (unsigned long long)blocks);
    return 0;
}

/* The fixture's "dumptime MS" (the result, 0 without one), "blocks MIN
   MAX" and "abort N". */
static long read_fixture(void)
{
    const char *path = getenv("FAKEOCS_FIXTURE");
    FILE *f = path && *path ? fopen(path, "r") : NULL;
    char line[1024];
    long ms = 0;
    while (f && fgets(line, sizeof line, f)) {
        int lo = 0, hi = 0;
        if (strncmp(line, "dumptime ", 9) == 0)
            ms = strtol(line + 9, NULL, 10);
        else if (sscanf(line, "blocks %d %d", &lo, &hi) == 2 && lo >= 512 && hi >= lo)
            block_pair[0] = lo, block_pair[1] = hi;
        else if (strncmp(line, "abort ", 6) == 0)
            abort_at = strtoull(line + 6, NULL, 10);
    }
    if (f)
        fclose(f);
    return ms > 0 && ms <= 3600000 ? ms : 0;
}

/* One stripe's work on its own thread. */
typedef struct {
    archive_server_record *record;
    uint64_t stripe;
    int device;
    uint64_t device_size;
    uint64_t *shared_size;
    int bad;
    pthread_t thread;
} stripe_job;

static int dump_stripe(archive_server_record *record, uint64_t stripe, int device, uint64_t device_size);
static int load_stripe(archive_server_record *record, uint64_t stripe, int copy, uint64_t *device_size);

static void *dump_thread(void *arg)
{
    stripe_job *j = arg;
    j->bad = dump_stripe(j->record, j->stripe, j->device, j->device_size);
    return NULL;
}

static void *load_thread(void *arg)
{
    stripe_job *j = arg;
    j->bad = load_stripe(j->record, j->stripe, j->device, j->shared_size);
    return NULL;
}

/* Runs every stripe at once; 1 when one failed. */
static int run_stripes(archive_server_record *record, int device, uint64_t device_size,
                       uint64_t *shared_size, void *(*body)(void *))
{
    stripe_job jobs[MAX_STRIPES];
    int64_t n = record->stripes < MAX_STRIPES ? record->stripes : MAX_STRIPES;
    int bad = 0;
    for (int64_t i = 0; i < n; ++i) {
        stripe_job j = {record, (uint64_t)i, device, device_size, shared_size, 0, 0};
        jobs[i] = j;
        if (pthread_create(&jobs[i].thread, NULL, body, &jobs[i]) != 0) {
            n = i;
            bad = fail("cannot start the thread of stripe %lld", (long long)i);
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        pthread_join(jobs[i].thread, NULL);
        bad |= jobs[i].bad;
    }
    return bad;
}

/* Sleeps until ms milliseconds after start. */
static void sleep_until(const struct timespec *start, long ms)
{
    struct timespec end = *start;
    end.tv_sec += ms / 1000;
    end.tv_nsec += (ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, NULL) == EINTR) {
    }
}

static int run_dump(archive_server_record *record, const char *device_path)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long pace = dump_pace_ms;
    int device = open(device_path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (device < 0 || fstat(device, &st) != 0)
        return fail("cannot open the device %s: %s", device_path, strerror(errno));
    int bad = 0;
    bad = run_stripes(record, device, (uint64_t)st.st_size, NULL, dump_thread);
    close(device);
    if (!bad && pace)
        sleep_until(&start, pace);
    return bad;
}

/* Whether size is that of the stripes read so far (the first sets it). */
static int same_dump(uint64_t *device_size, uint64_t size)
{
    pthread_mutex_lock(&count_mutex);
    int same = !*device_size || *device_size == size;
    if (!*device_size)
        *device_size = size;
    pthread_mutex_unlock(&count_mutex);
    return same;
}

/* Reads one stripe into the copy; *device_size is the size every stripe's
   header must name (0 until the first). */
static int load_stripe(archive_server_record *record, uint64_t stripe, int copy, uint64_t *device_size)
{
    uint64_t block;
    if (negotiate_block(&block) != 0)
        return fail("stripe %llu: the library answered no usable block size", (unsigned long long)stripe);
    archive_error_record error;
    memset(&error, 0, sizeof error);
    void *session = api.open(stripe, record, ARCHIVE_MODE_LOAD, &error, NULL);
    if (!session)
        return fail("stripe %llu: syb_open: %s", (unsigned long long)stripe, said(error.text));
    char *buffer = calloc(1, block);
    if (!buffer || call_read(session, buffer, block, &error, NULL) != 0) {
        char text[sizeof error.text];
        snprintf(text, sizeof text, "%s", buffer ? error.text : "out of memory");
        free(buffer);
        call_close(session, 1, &error, NULL);
        return fail("stripe %llu: syb_read of the header: %s", (unsigned long long)stripe, said(text));
    }
    stripe_header header;
    memcpy(&header, buffer, sizeof header);
    const char *wrong = memcmp(header.magic, MAGIC, sizeof MAGIC) != 0   ? "no stripe header"
                        : header.stripe != stripe                         ? "another stripe's data"
                        : header.stripes != (uint64_t)record->stripes     ? "another stripe count"
                        : header.block_size != block                      ? "another block size"
                        : !same_dump(device_size, header.device_size) ? "another dump's stripe"
                        : header.offset > header.device_size || header.length > header.device_size - header.offset
                            ? "a bad extent"
                            : NULL;
    if (wrong) {
        free(buffer);
        call_close(session, 1, &error, NULL);
        return fail("stripe %llu: the archive holds %s", (unsigned long long)stripe, said(wrong));
    }
    int bad = 0;
    for (uint64_t done = 0; !bad && done < header.length; done += block) {
        if (call_read(session, buffer, block, &error, NULL) != 0) {
            char text[sizeof error.text];
            snprintf(text, sizeof text, "%s", error.text);
            free(buffer);
            call_close(session, 1, &error, NULL);
            return fail("stripe %llu: syb_read: %s", (unsigned long long)stripe, said(text));
        }
        uint64_t want = header.length - done < block ? header.length - done : block;
        bad = pwrite(copy, buffer, want, (off_t)(header.offset + done)) != (ssize_t)want;
    }
    free(buffer);
    if (bad) {
        call_close(session, 1, &error, NULL);
        return fail("stripe %llu: cannot write the device: %s", (unsigned long long)stripe, said(strerror(errno)));
    }
    if (call_close(session, 0, &error, NULL) != 0)
        return fail("stripe %llu: syb_close: %s", (unsigned long long)stripe, said(error.text));
    printf("stripe %llu blocks %llu\n", (unsigned long long)stripe,
           (unsigned long long)(1 + (header.length + block - 1) / block));
    return 0;
}

/* Cuts the loaded log at its first line stamped later than until_time. */
static int apply_until(int copy, uint64_t *size)
{
    char *text = malloc(*size + 1);
    if (!text)
        return fail("no memory for the log of %llu bytes", (unsigned long long)*size);
    int bad = pread(copy, text, *size, 0) != (ssize_t)*size;
    text[*size] = '\0';
    const size_t stamp = strlen(until_time);
    for (uint64_t at = 0; !bad && at < *size;) {
        if (*size - at >= stamp && strncmp(text + at, until_time, stamp) > 0) {
            *size = at;
            break;
        }
        char *nl = memchr(text + at, '\n', *size - at);
        at = nl ? (uint64_t)(nl - text) + 1 : *size;
    }
    free(text);
    return bad ? fail("cannot read the loaded log: %s", strerror(errno)) : 0;
}

static int run_load(archive_server_record *record, const char *device_path)
{
    char copy_path[4200];
    snprintf(copy_path, sizeof copy_path, "%s.fakeocs-load", device_path);
    int copy = open(copy_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (copy < 0)
        return fail("cannot create %s: %s", copy_path, strerror(errno));
    uint64_t device_size = 0;
    int bad = 0;
    bad = run_stripes(record, copy, 0, &device_size, load_thread);
    if (!bad && until_time)
        bad = apply_until(copy, &device_size);
    if (!bad && (ftruncate(copy, (off_t)device_size) != 0 || fsync(copy) != 0))
        bad = fail("cannot finish %s: %s", copy_path, strerror(errno));
    close(copy);
    if (!bad && rename(copy_path, device_path) != 0)
        bad = fail("cannot replace %s: %s", device_path, strerror(errno));
    if (bad)
        unlink(copy_path);
    return bad;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 8 || (strcmp(argv[1], "dump") != 0 && strcmp(argv[1], "load") != 0)) {
        fprintf(stderr, "usage: %s dump|load LIBRARY SERVER DATABASE DUMPTYPE DEVICE [--hold N:FIFO] [--until TIME] SPEC...\n",
                argv[0]);
        return 2;
    }
    int first = 7;
    if (strcmp(argv[first], "--hold") == 0 && argc > first + 2) {
        char *colon = strchr(argv[first + 1], ':');
        if (colon) {
            hold_at = strtoull(argv[first + 1], NULL, 10);
            hold_fifo = colon + 1;
        }
        first += 2;
    }
    if (argc > first + 2 && strcmp(argv[first], "--until") == 0) {
        until_time = argv[first + 1];
        first += 2;
    }
    dump_pace_ms = read_fixture();
    if (bind_library(argv[2]) != 0)
        return 1;
    archive_server_record record;
    memset(&record, 0, sizeof record);
    record.stripes = argc - first;
    record.dump_type = atoll(argv[5]);
    snprintf(record.server, 31, "%.30s", argv[3]);
    snprintf(record.database, sizeof record.database, "%.29s", argv[4]);
    snprintf(record.language, sizeof record.language, "us_english");
    snprintf(record.charset, sizeof record.charset, "utf8");
    record.archive = argv + first;
    iq_calls = strncmp(argv[first], "qvriq::", 7) == 0 || strncmp(argv[first], "'qvriq::", 8) == 0;
    int bad = strcmp(argv[1], "dump") == 0 ? run_dump(&record, argv[6]) : run_load(&record, argv[6]);
    return bad ? 1 : 0;
}
