/* Stand-in for the write-tracker kernel module: a shared library that the
 * tests link, whose ioctl answers the requests of type 0xA1 and hands every
 * other request to the C library's.
 *
 * Its own record declarations, no project code. State lives in the
 * directory named by WTRACKER_DIR:
 *   version     "MAJOR.MINOR.BUILD" (default 8.5.239); the control device is
 *               any file named "qvrbbb-control" (the tests keep it under their
 *               system root); request 2 on another descriptor fails (ENOTTY)
 *   volumes     one volume a line: its path, then words: "detached",
 *               "tracking", "time=N", "uuid=32 hex digits"
 *   faults      "fail REQ [ERRNO [SKIP]]": request REQ fails with ERRNO
 *               (default EIO) once SKIP calls of it have been answered;
 *               "records N": a fetch that returns records reports N of them
 *               (it never writes more than the capacity)
 *   snapshots   "VOLUME<TAB>SNAPSHOT" a line, appended by the LVM stand-in's
 *               lvcreate: the snapshots the module has seen being taken
 *   calls.log   one line per request: number, volume path, details (written
 *               here); number 0 a period started at the snapshot named
 *   state.P, hash.P, changed.P  per volume (P the path, "/" as "%"): tracking
 *               and time; the 4 KiB block hashes of the period's start; the
 *               changed runs (512-byte blocks) the next fetches serve
 * A new tracking period starts at a switch (request 12) and, as the module
 * does by itself, at a snapshot named "BBB_snapshot..." of a tracked volume
 * (an untracked full's "_BBB_snapshot..." starts none): the blocks then
 * (the snapshot's own, which the stand-in reads at the volume's next
 * request) are hashed and the runs that differ from the period's start are
 * added to the changed runs, which only request 11 clears: blocks written
 * after the snapshot, or in a save that did not commit, are served by a
 * later period, never lost. Starting tracking takes the first hashes.
 * Fetches (request 10) serve the runs from the resume block on, at most the
 * record capacity a call.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

#pragma pack(push, 1)
typedef struct {
    uint32_t major, minor, unused1, build;
    uint8_t unused2;
    char text[131];
} wt_version;
typedef struct {
    int32_t value;
    uint8_t rest[12];
} wt_word;
typedef struct {
    int32_t operation;
    uint32_t reserved;
    int64_t time;
} wt_time;
typedef struct {
    uint64_t resume, capacity;
    struct {
        uint64_t start, length;
    } records[];
} wt_extents;
#pragma pack(pop)

typedef struct {
    char path[4096];
    char key[4096];
    int attached;
    int tracking;
    int64_t time;
    uint8_t uuid[16];
} volume;

typedef int (*ioctl_fn)(int, unsigned long, void *);

static const char *dir(void)
{
    const char *d = getenv("WTRACKER_DIR");
    return d && *d ? d : ".";
}

static void file_path(char *out, size_t size, const char *name, const char *key)
{
    snprintf(out, size, "%s/%s%s%s", dir(), name, key ? "." : "", key ? key : "");
}

static void log_call(int nr, const char *path, const char *detail)
{
    char p[4200];
    file_path(p, sizeof p, "calls.log", NULL);
    FILE *f = fopen(p, "a");
    if (!f)
        return;
    fprintf(f, "%d %s%s%s\n", nr, path, *detail ? " " : "", detail);
    fclose(f);
}

static int count_calls(int nr)
{
    char p[4200], line[8192];
    file_path(p, sizeof p, "calls.log", NULL);
    FILE *f = fopen(p, "r");
    int n = 0;
    if (!f)
        return 0;
    while (fgets(line, sizeof line, f))
        if (atoi(line) == nr)
            n++;
    fclose(f);
    return n;
}

/* The errno the faults give this call of request nr, or 0. */
static int fault_for(int nr, int *records)
{
    char p[4200], line[256];
    file_path(p, sizeof p, "faults", NULL);
    FILE *f = fopen(p, "r");
    int err = 0;
    if (!f)
        return 0;
    while (fgets(line, sizeof line, f)) {
        int req = 0, e = EIO, skip = 0, n = 0;
        if (sscanf(line, "records %d", &n) == 1 && records)
            *records = n;
        if (sscanf(line, "fail %d %d %d", &req, &e, &skip) >= 1 && req == nr &&
            count_calls(nr) >= skip)
            err = e;
    }
    fclose(f);
    return err;
}

static int fd_path(int fd, char *out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    if (n < 0)
        return -1;
    out[n] = '\0';
    return 0;
}

static int same_file(const struct stat *a, const struct stat *b)
{
    if (S_ISBLK(a->st_mode) || S_ISBLK(b->st_mode))
        return S_ISBLK(a->st_mode) && S_ISBLK(b->st_mode) && a->st_rdev == b->st_rdev;
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

static void parse_words(volume *v, char *words)
{
    for (char *w = strtok(words, " \t\n"); w; w = strtok(NULL, " \t\n")) {
        if (strcmp(w, "detached") == 0)
            v->attached = 0;
        else if (strcmp(w, "tracking") == 0)
            v->tracking = 1;
        else if (strncmp(w, "time=", 5) == 0)
            v->time = strtoll(w + 5, NULL, 10);
        else if (strncmp(w, "uuid=", 5) == 0 && strlen(w + 5) >= 32)
            for (int i = 0; i < 16; ++i)
                sscanf(w + 5 + 2 * i, "%2hhx", &v->uuid[i]);
    }
}

static void load_state(volume *v)
{
    char p[8300];
    file_path(p, sizeof p, "state", v->key);
    FILE *f = fopen(p, "r");
    if (!f)
        return;
    long long t = 0;
    if (fscanf(f, "tracking %d\ntime %lld\n", &v->tracking, &t) == 2)
        v->time = t;
    fclose(f);
}

static void save_state(const volume *v)
{
    char p[8300];
    file_path(p, sizeof p, "state", v->key);
    FILE *f = fopen(p, "w");
    if (!f)
        return;
    fprintf(f, "tracking %d\ntime %lld\n", v->tracking, (long long)v->time);
    fclose(f);
}

/* The listed volume behind fd: 0, or -1 when none is. */
static int find_volume(int fd, volume *v)
{
    struct stat fs, ls;
    char p[4200], line[8192];
    if (fstat(fd, &fs) != 0)
        return -1;
    file_path(p, sizeof p, "volumes", NULL);
    FILE *f = fopen(p, "r");
    if (!f)
        return -1;
    int found = -1;
    while (found < 0 && fgets(line, sizeof line, f)) {
        size_t n = strcspn(line, " \t\n");
        if (n == 0 || n >= sizeof v->path)
            continue;
        memset(v, 0, sizeof *v);
        memcpy(v->path, line, n);
        if (stat(v->path, &ls) != 0 || !same_file(&fs, &ls))
            continue;
        v->attached = 1;
        parse_words(v, line + n);
        for (size_t i = 0; i <= n; ++i)
            v->key[i] = v->path[i] == '/' ? '%' : v->path[i];
        load_state(v);
        found = 0;
    }
    fclose(f);
    return found;
}

static uint64_t volume_size(int fd)
{
    struct stat st;
    uint64_t size = 0;
    if (fstat(fd, &st) != 0)
        return 0;
    if (!S_ISBLK(st.st_mode))
        return (uint64_t)st.st_size;
    ioctl_fn real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return real && real(fd, BLKGETSIZE64, &size) == 0 ? size : 0;
}

/* FNV-1a of each 4 KiB block; count set to the number of blocks. */
static uint64_t *hash_blocks(int fd, size_t *count)
{
    const uint64_t size = volume_size(fd);
    const size_t n = (size_t)((size + 4095) / 4096);
    uint64_t *h = calloc(n ? n : 1, sizeof *h);
    unsigned char block[4096];
    for (size_t i = 0; h && i < n; ++i) {
        ssize_t got = pread(fd, block, sizeof block, (off_t)(i * 4096));
        uint64_t v = 1469598103934665603ull;
        for (ssize_t j = 0; j < got; ++j)
            v = (v ^ block[j]) * 1099511628211ull;
        h[i] = v;
    }
    *count = n;
    return h;
}

static uint64_t *read_all(const char *name, const char *key, size_t *count)
{
    char p[8300];
    file_path(p, sizeof p, name, key);
    FILE *f = fopen(p, "rb");
    *count = 0;
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint64_t *data = malloc(bytes > 0 ? (size_t)bytes : 1);
    if (data && bytes > 0)
        *count = fread(data, sizeof *data, (size_t)bytes / sizeof *data, f);
    fclose(f);
    return data;
}

static void write_all(const char *name, const char *key, const uint64_t *data, size_t count)
{
    char p[8300];
    file_path(p, sizeof p, name, key);
    FILE *f = fopen(p, "wb");
    if (!f)
        return;
    if (count)
        fwrite(data, sizeof *data, count, f);
    fclose(f);
}

/* A new period from the blocks behind fd: the runs that differ from the
 * period's start join the changed runs kept (none when baseline). */
static void switch_bitmap(int fd, const volume *v, int baseline)
{
    size_t n = 0, old_n = 0, kept_n = 0, runs = 0;
    uint64_t *now = hash_blocks(fd, &n);
    uint64_t *old = baseline ? NULL : read_all("hash", v->key, &old_n);
    uint64_t *kept = baseline ? NULL : read_all("changed", v->key, &kept_n);
    size_t blocks = n;
    for (size_t i = 0; kept && i + 1 < kept_n; i += 2)
        if ((kept[i] + kept[i + 1] + 7) / 8 > blocks)
            blocks = (size_t)((kept[i] + kept[i + 1] + 7) / 8);
    unsigned char *dirty = calloc(blocks ? blocks : 1, 1);
    uint64_t *changed = calloc(2 * blocks + 2, sizeof *changed);
    for (size_t i = 0; !baseline && dirty && i < n; ++i)
        dirty[i] = i >= old_n || old[i] != now[i];
    for (size_t i = 0; dirty && kept && i + 1 < kept_n; i += 2)
        for (uint64_t b = kept[i] / 8; b < (kept[i] + kept[i + 1] + 7) / 8; ++b)
            dirty[b] = 1;
    for (size_t i = 0; dirty && changed && i < blocks; ++i) {
        if (!dirty[i])
            continue;
        if (runs && changed[2 * runs - 2] + changed[2 * runs - 1] == i * 8) {
            changed[2 * runs - 1] += 8;
        } else {
            changed[2 * runs] = i * 8;
            changed[2 * runs + 1] = 8;
            runs++;
        }
    }
    write_all("hash", v->key, now, n);
    write_all("changed", v->key, changed, 2 * runs);
    free(now);
    free(old);
    free(kept);
    free(dirty);
    free(changed);
}

/* The snapshots of v taken since its last request: each of a tracked volume
 * named as a tracked save names it starts a period from its blocks. The
 * others' lines stay for their volumes. */
static void take_snapshots(int fd, const volume *v)
{
    char p[4200], line[8400];
    struct stat fs, ls;
    file_path(p, sizeof p, "snapshots", NULL);
    FILE *f = fopen(p, "r");
    if (!f || fstat(fd, &fs) != 0) {
        if (f)
            fclose(f);
        return;
    }
    char *rest = NULL;
    size_t rest_size = 0;
    FILE *others = open_memstream(&rest, &rest_size);
    int seen = 0;
    while (others && fgets(line, sizeof line, f)) {
        char *tab = strchr(line, '\t');
        if (!tab)
            continue;
        *tab = '\0';
        char *snap = tab + 1;
        snap[strcspn(snap, "\n")] = '\0';
        if (stat(line, &ls) != 0 || !same_file(&fs, &ls)) {
            fprintf(others, "%s\t%s\n", line, snap);
            continue;
        }
        seen = 1;
        const char *base = strrchr(snap, '/');
        base = base ? base + 1 : snap;
        if (!v->tracking || strncmp(base, "BBB_snapshot", 12) != 0)
            continue;
        const int sfd = open(snap, O_RDONLY);
        if (sfd < 0)
            continue;
        switch_bitmap(sfd, v, 0);
        close(sfd);
        log_call(0, v->path, base);
    }
    fclose(f);
    if (others)
        fclose(others);
    if (seen && rest) {
        f = fopen(p, "w");
        if (f) {
            fwrite(rest, 1, rest_size, f);
            fclose(f);
        }
    }
    free(rest);
}

static int fetch(const volume *v, wt_extents *out, int forced)
{
    size_t count = 0;
    uint64_t *runs = read_all("changed", v->key, &count);
    uint64_t cap = out->capacity > 64 ? 64 : out->capacity;
    int n = 0;
    for (size_t i = 0; runs && i + 1 < count && (uint64_t)n < cap; i += 2) {
        if (runs[i] < out->resume)
            continue;
        out->records[n].start = runs[i];
        out->records[n].length = runs[i + 1];
        n++;
    }
    free(runs);
    return n > 0 && forced > 0 ? forced : n;
}

static int control_request(int fd, unsigned long req, void *arg)
{
    char path[4096], p[4200], text[64] = "8.5.239";
    const char *base;
    if (fd_path(fd, path, sizeof path) != 0)
        return errno = EBADF, -1;
    int err = fault_for(2, NULL);
    log_call(2, path, "");
    base = strrchr(path, '/');
    if (req != 0x8094A102 || strcmp(base ? base + 1 : path, "qvrbbb-control") != 0)
        return errno = ENOTTY, -1;
    if (err)
        return errno = err, -1;
    file_path(p, sizeof p, "version", NULL);
    FILE *f = fopen(p, "r");
    if (f) {
        if (!fgets(text, sizeof text, f))
            strcpy(text, "8.5.239");
        text[strcspn(text, "\n")] = '\0';
        fclose(f);
    }
    wt_version *out = arg;
    memset(out, 0, sizeof *out);
    sscanf(text, "%u.%u.%u", &out->major, &out->minor, &out->build);
    snprintf(out->text, sizeof out->text, "%s\nwrite tracker stand-in", text);
    return 0;
}

static int volume_request(int fd, int nr, void *arg)
{
    volume v;
    char detail[128] = "";
    int records = 0;
    if (find_volume(fd, &v) != 0) {
        log_call(nr, "?", "");
        return errno = ENODEV, -1;
    }
    if (nr == 5)
        snprintf(detail, sizeof detail, "%s", ((wt_word *)arg)->value ? "start" : "stop");
    if (nr == 9)
        snprintf(detail, sizeof detail, "%s %lld", ((wt_time *)arg)->operation ? "get" : "set",
                 (long long)((wt_time *)arg)->time);
    if (nr == 10)
        snprintf(detail, sizeof detail, "resume=%llu capacity=%llu",
                 (unsigned long long)((wt_extents *)arg)->resume,
                 (unsigned long long)((wt_extents *)arg)->capacity);
    if (v.attached)
        take_snapshots(fd, &v);
    int err = fault_for(nr, &records);
    log_call(nr, v.path, detail);
    if (err)
        return errno = err, -1;
    if (!v.attached)
        return errno = ENODEV, -1;
    switch (nr) {
    case 1:
        return 0;
    case 3:
        memset(arg, 0, sizeof(wt_word));
        ((wt_word *)arg)->value = v.tracking;
        return 0;
    case 5:
        v.tracking = ((wt_word *)arg)->value ? 1 : 0;
        if (v.tracking)
            switch_bitmap(fd, &v, 1);
        save_state(&v);
        return 0;
    case 9:
        if (((wt_time *)arg)->operation == 0)
            v.time = ((wt_time *)arg)->time;
        else
            ((wt_time *)arg)->time = v.time;
        save_state(&v);
        return 0;
    case 10:
        return fetch(&v, arg, records);
    case 11:
        write_all("changed", v.key, NULL, 0);
        return 0;
    case 12:
        if (!v.tracking)
            return errno = EINVAL, -1;
        switch_bitmap(fd, &v, 0);
        return 0;
    case 13:
        memcpy(arg, v.uuid, 16);
        return 0;
    default:
        return errno = ENOTTY, -1;
    }
}

EXPORT int ioctl(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (((req >> 8) & 0xFF) != 0xA1) {
        static ioctl_fn real;
        if (!real)
            real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
        return real ? real(fd, req, arg) : (errno = ENOSYS, -1);
    }
    if ((req & 0xFF) == 2)
        return control_request(fd, req, arg);
    return volume_request(fd, (int)(req & 0xFF), arg);
}
