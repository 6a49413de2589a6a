/* Stand-in for the cloud gateway's file-system client library
 * ("libskyfswrapper.so"), over a state directory named by SKYFS_STANDIN_DIR:
 *   hosts/<host>/users   "user password" lines
 *   hosts/<host>/fs/     the gateway's files (host: first name of the
 *                        option serverDiscoveryHostnames)
 *   calls                one line per call with its arguments (appended)
 *   counts               "init N", "shutdown N", "mount N", "live N"
 *   faults               rules read on every call:
 *                          refuse_option KEY
 *                          exception FUNCTION
 *                          fail FUNCTION STATUS [PATH]
 *                          slow_read MILLISECONDS
 *                          zero_write
 *                          nodots            (listings without . and ..)
 * Plain C with its own record layouts; the variant built with
 * SKYFS_NO_SETMODEBITS lacks skyfs_setModeBits. */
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
#include <time.h>
#include <unistd.h>

#define API __attribute__((visibility("default")))

#define ST_UNSUCCESSFUL 0xC0000001u
#define ST_INVALID_HANDLE 0xC0000008u
#define ST_INVALID_PARAMETER 0xC000000Du
#define ST_ACCESS_DENIED 0xC0000022u
#define ST_NOT_FOUND 0xC0000034u
#define ST_COLLISION 0xC0000035u
#define ST_NOT_EMPTY 0xC0000101u
#define ST_NOT_A_DIRECTORY 0xC0000103u
#define ST_EXCEPTION 0xC0000144u
#define ST_NOT_INITIALISED 0xC00000A3u

#define REQ_SIZE 2084
#define INFO_SIZE 128
#define ENTRY_SIZE 316
#define ENTRY_NAME 260
#define MAX_HANDLES 512

struct mount_t {
    uint32_t magic;
    char root[4096];
};

struct handle_t {
    int used;
    int fd;
    int isdir;
    char path[8192];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct handle_t handles[MAX_HANDLES];
static int initialised;
static long n_init, n_shutdown, n_mount, n_live;
static uint64_t stat_read, stat_written;
static char exception_text[256];

struct option_t {
    char *key;
    char *value;
    struct option_t *next;
};
static struct option_t *options;

static const char *state_dir(void)
{
    const char *d = getenv("SKYFS_STANDIN_DIR");
    return d ? d : "/tmp/skyfs-standin";
}

static void log_call(const char *fmt, ...)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/calls", state_dir());
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

static void write_counts(void)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/counts", state_dir());
    FILE *f = fopen(path, "w");
    if (!f)
        return;
    fprintf(f, "init %ld\nshutdown %ld\nmount %ld\nlive %ld\n", n_init, n_shutdown, n_mount,
            n_live);
    fclose(f);
}

/* Whether a fault rule "word arg..." applies; the rest of its line in rest. */
static int fault(const char *word, const char *arg, char *rest, size_t size)
{
    char path[4096], line[8192];
    snprintf(path, sizeof path, "%s/faults", state_dir());
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    int found = 0;
    while (!found && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        size_t wl = strlen(word);
        if (strncmp(line, word, wl) != 0 || (line[wl] != ' ' && line[wl] != '\0'))
            continue;
        const char *p = line + wl;
        while (*p == ' ')
            ++p;
        if (arg) {
            size_t al = strlen(arg);
            if (strncmp(p, arg, al) != 0 || (p[al] != ' ' && p[al] != '\0'))
                continue;
            p += al;
            while (*p == ' ')
                ++p;
        }
        if (rest)
            snprintf(rest, size, "%s", p);
        found = 1;
    }
    fclose(f);
    return found;
}

/* An injected status for function (and path, when the rule names one). */
static uint32_t injected(const char *function, const char *path)
{
    char rest[8192];
    if (fault("exception", function, NULL, 0)) {
        snprintf(exception_text, sizeof exception_text, "std::runtime_error thrown in %s",
                 function);
        return ST_EXCEPTION;
    }
    if (fault("fail", function, rest, sizeof rest)) {
        char *end = NULL;
        uint32_t st = (uint32_t)strtoul(rest, &end, 0);
        while (end && *end == ' ')
            ++end;
        if (!end || !*end)
            return st;
        if (path) {
            while (*path == '/')
                ++path;
            if (strcmp(end, path) == 0)
                return st;
        }
    }
    return 0;
}

static uint32_t from_errno(int e)
{
    switch (e) {
    case ENOENT: return ST_NOT_FOUND;
    case ENOTDIR: return ST_NOT_A_DIRECTORY;
    case EACCES:
    case EPERM: return ST_ACCESS_DENIED;
    case ENOTEMPTY: return ST_NOT_EMPTY;
    case EEXIST: return ST_COLLISION;
    default: return ST_UNSUCCESSFUL;
    }
}

static int live_mount(const void *m)
{
    return m && ((const struct mount_t *)m)->magic == 0x534b5946u && initialised;
}

static void full_path(const void *m, const char *rel, char *out, size_t size)
{
    snprintf(out, size, "%s/%s", ((const struct mount_t *)m)->root, rel ? rel : "");
}

static struct handle_t *handle_of(int32_t h)
{
    if (h < 0 || h >= MAX_HANDLES || !handles[h].used)
        return NULL;
    return &handles[h];
}

static int32_t new_handle(int fd, int isdir, const char *path)
{
    for (int i = 0; i < MAX_HANDLES; ++i)
        if (!handles[i].used) {
            handles[i].used = 1;
            handles[i].fd = fd;
            handles[i].isdir = isdir;
            snprintf(handles[i].path, sizeof handles[i].path, "%s", path);
            return i;
        }
    return -1;
}

static void put32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }
static void put64(unsigned char *p, uint64_t v) { memcpy(p, &v, 8); }

static int by_name(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* The listing record of a directory: count, then 316-byte entries. */
static uint32_t make_listing(const char *dir, void **out)
{
    DIR *d = opendir(dir);
    if (!d)
        return from_errno(errno);
    char **names = NULL;
    int n = 0, cap = 0;
    struct dirent *e;
    const int dots = !fault("nodots", NULL, NULL, 0);
    while ((e = readdir(d)) != NULL) {
        int is_dot = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
        if (is_dot && !dots)
            continue;
        if (n == cap) {
            cap = cap ? cap * 2 : 16;
            names = realloc(names, (size_t)cap * sizeof *names);
        }
        names[n++] = strdup(e->d_name);
    }
    closedir(d);
    if (n > 1)
        qsort(names, (size_t)n, sizeof *names, by_name);
    unsigned char *rec = calloc(1, 8 + (size_t)n * ENTRY_SIZE);
    put32(rec, (uint32_t)n);
    for (int i = 0; i < n; ++i) {
        unsigned char *p = rec + 8 + (size_t)i * ENTRY_SIZE;
        char child[8192];
        struct stat st;
        snprintf(child, sizeof child, "%s/%s", dir, names[i]);
        memset(&st, 0, sizeof st);
        stat(child, &st);
        put64(p, st.st_ino);
        put64(p + 20, (uint64_t)st.st_atime);
        put64(p + 28, (uint64_t)st.st_mtime);
        put64(p + 36, (uint64_t)st.st_ctime);
        put64(p + 44, (uint64_t)st.st_size);
        snprintf((char *)p + 56, ENTRY_NAME, "%s", names[i]);
        free(names[i]);
    }
    free(names);
    *out = rec;
    return 0;
}

API uint32_t skyfs_close(void *m, int32_t h)
{
    log_call("skyfs_close %d", h);
    pthread_mutex_lock(&lock);
    struct handle_t *hd = handle_of(h);
    uint32_t st = !live_mount(m) || !hd ? ST_INVALID_HANDLE : injected("skyfs_close", NULL);
    if (hd && st != ST_INVALID_HANDLE) {
        close(hd->fd);
        hd->used = 0;
    }
    pthread_mutex_unlock(&lock);
    return st;
}

API uint32_t skyfs_fstat(void *m, int32_t h, void **listing)
{
    log_call("skyfs_fstat %d", h);
    pthread_mutex_lock(&lock);
    struct handle_t *hd = handle_of(h);
    uint32_t st = !live_mount(m) || !hd ? ST_INVALID_HANDLE : injected("skyfs_fstat", NULL);
    char path[8192] = "";
    int isdir = 0;
    if (!st) {
        snprintf(path, sizeof path, "%s", hd->path);
        isdir = hd->isdir;
    }
    pthread_mutex_unlock(&lock);
    if (st)
        return st;
    if (!isdir)
        return ST_NOT_A_DIRECTORY;
    return make_listing(path, listing);
}

API uint32_t skyfs_fsync(void *m, int32_t h)
{
    log_call("skyfs_fsync %d", h);
    struct handle_t *hd = handle_of(h);
    if (!live_mount(m) || !hd)
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_fsync", NULL);
    return st ? st : (fsync(hd->fd) ? from_errno(errno) : 0);
}

API uint32_t skyfs_ftruncate(void *m, int32_t h, int64_t length)
{
    log_call("skyfs_ftruncate %d %lld", h, (long long)length);
    struct handle_t *hd = handle_of(h);
    if (!live_mount(m) || !hd)
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_ftruncate", NULL);
    return st ? st : (ftruncate(hd->fd, length) ? from_errno(errno) : 0);
}

API uint32_t skyfs_getOption(const char *key, char **value)
{
    log_call("skyfs_getOption %s", key);
    uint32_t st = injected("skyfs_getOption", key);
    if (st)
        return st;
    pthread_mutex_lock(&lock);
    st = ST_NOT_FOUND;
    for (struct option_t *o = options; o; o = o->next)
        if (strcmp(o->key, key) == 0) {
            *value = strdup(o->value);
            st = 0;
            break;
        }
    pthread_mutex_unlock(&lock);
    return st;
}

static uint32_t fill_info(int fd, void *info);

API uint32_t skyfs_getFileInfo(void *m, int32_t h, void *info)
{
    log_call("skyfs_getFileInfo %d", h);
    struct handle_t *hd = handle_of(h);
    if (!live_mount(m) || !hd)
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_getFileInfo", NULL);
    if (st)
        return st;
    return fill_info(hd->fd, info);
}

/* The information record of an open descriptor. */
static uint32_t fill_info(int fd, void *info)
{
    struct stat sb;
    if (fstat(fd, &sb))
        return from_errno(errno);
    unsigned char *p = info;
    memset(p, 0, INFO_SIZE);
    put64(p + 8, (uint64_t)sb.st_atime);
    put64(p + 16, (uint64_t)sb.st_mtime);
    put64(p + 24, (uint64_t)sb.st_ctime);
    put64(p + 36, (uint64_t)sb.st_size);
    put32(p + 44, S_ISDIR(sb.st_mode) ? 1u : 0u);
    put64(p + 48, sb.st_ino);
    put32(p + 60, sb.st_mode);
    return 0;
}

API uint32_t skyfs_init(void)
{
    log_call("skyfs_init");
    uint32_t st = injected("skyfs_init", NULL);
    if (st)
        return st;
    pthread_mutex_lock(&lock);
    initialised = 1;
    ++n_init;
    write_counts();
    pthread_mutex_unlock(&lock);
    return 0;
}

API uint32_t skyfs_createDirectory(void *m, const char *path)
{
    log_call("skyfs_createDirectory %s", path);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_createDirectory", path);
    if (st)
        return st;
    char full[8192];
    full_path(m, path, full, sizeof full);
    struct stat sb;
    if (mkdir(full, 0755) == 0 || (errno == EEXIST && stat(full, &sb) == 0 && S_ISDIR(sb.st_mode)))
        return 0;
    return from_errno(errno);
}

static const char *option_value(const char *key)
{
    for (struct option_t *o = options; o; o = o->next)
        if (strcmp(o->key, key) == 0)
            return o->value;
    return NULL;
}

API uint32_t skyfs_mount(const char *gateway, const char *share, const char *user,
                         const char *password, void **out)
{
    log_call("skyfs_mount %s %s %s", gateway, share, user);
    uint32_t st = injected("skyfs_mount", NULL);
    if (st)
        return st;
    pthread_mutex_lock(&lock);
    if (!initialised) {
        pthread_mutex_unlock(&lock);
        return ST_NOT_INITIALISED;
    }
    char host[256] = "";
    const char *hosts = option_value("serverDiscoveryHostnames");
    if (hosts)
        snprintf(host, sizeof host, "%.*s", (int)strcspn(hosts, ", "), hosts);
    pthread_mutex_unlock(&lock);
    char path[4096], line[1024];
    snprintf(path, sizeof path, "%s/hosts/%s/users", state_dir(), host);
    FILE *f = host[0] ? fopen(path, "r") : NULL;
    if (!f)
        return ST_NOT_FOUND;
    int ok = 0;
    while (!ok && fgets(line, sizeof line, f)) {
        char u[256], p[256];
        if (sscanf(line, "%255s %255s", u, p) == 2 && strcmp(u, user) == 0 &&
            strcmp(p, password) == 0)
            ok = 1;
    }
    fclose(f);
    if (!ok)
        return ST_ACCESS_DENIED;
    struct mount_t *mt = calloc(1, sizeof *mt);
    mt->magic = 0x534b5946u;
    snprintf(mt->root, sizeof mt->root, "%s/hosts/%s/fs", state_dir(), host);
    pthread_mutex_lock(&lock);
    ++n_mount;
    ++n_live;
    write_counts();
    pthread_mutex_unlock(&lock);
    *out = mt;
    return 0;
}

API uint32_t skyfs_openFile(void)
{
    log_call("skyfs_openFile");
    return ST_UNSUCCESSFUL;
}

API uint32_t skyfs_openFile_ex(void *m, const void *request, void **info, int32_t *h)
{
    const unsigned char *r = request;
    char rel[2049];
    memcpy(rel, r, 2048);
    rel[2048] = '\0';
    int32_t disposition;
    uint32_t access, zero_a, zero_b[6];
    memcpy(&disposition, r + 2048, 4);
    memcpy(&zero_a, r + 2052, 4);
    memcpy(&access, r + 2056, 4);
    memcpy(zero_b, r + 2060, 24);
    log_call("skyfs_openFile_ex %s %d 0x%08x", rel, disposition, access);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    for (int i = 0; i < 6; ++i)
        zero_a |= zero_b[i];
    if (zero_a || (disposition != 1 && disposition != 3) ||
        (access != 0x08000000u && access != 0x02000000u))
        return ST_INVALID_PARAMETER;
    uint32_t st = injected("skyfs_openFile_ex", rel);
    if (st)
        return st;
    char full[8192];
    full_path(m, rel, full, sizeof full);
    int flags = access == 0x02000000u ? O_RDWR : O_RDONLY;
    if (disposition == 3)
        flags |= O_CREAT;
    int fd = open(full, flags, 0644);
    if (fd < 0 && errno == EISDIR)
        fd = open(full, O_RDONLY);
    if (fd < 0)
        return from_errno(errno);
    struct stat sb;
    fstat(fd, &sb);
    pthread_mutex_lock(&lock);
    int32_t n = new_handle(fd, S_ISDIR(sb.st_mode), full);
    pthread_mutex_unlock(&lock);
    if (n < 0) {
        close(fd);
        return ST_UNSUCCESSFUL;
    }
    *h = n;
    if (info) {
        *info = calloc(1, INFO_SIZE);
        fill_info(fd, *info);
    }
    return 0;
}

API uint32_t skyfs_readDirectoryByPath(void *m, const char *path, void **listing)
{
    log_call("skyfs_readDirectoryByPath %s", path);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_readDirectoryByPath", path);
    if (st)
        return st;
    char full[8192];
    full_path(m, path, full, sizeof full);
    struct stat sb;
    if (stat(full, &sb))
        return from_errno(errno);
    if (!S_ISDIR(sb.st_mode))
        return ST_NOT_A_DIRECTORY;
    return make_listing(full, listing);
}

API uint32_t skyfs_read(void *m, int32_t h, void *buffer, uint64_t *count, uint64_t offset)
{
    log_call("skyfs_read %d %llu %llu", h, (unsigned long long)*count,
             (unsigned long long)offset);
    struct handle_t *hd = handle_of(h);
    if (!live_mount(m) || !hd)
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_read", NULL);
    if (st)
        return st;
    char rest[64];
    if (fault("slow_read", NULL, rest, sizeof rest)) {
        long ms = atol(rest);
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, NULL);
    }
    ssize_t n = pread(hd->fd, buffer, *count, (off_t)offset);
    if (n < 0)
        return from_errno(errno);
    *count = (uint64_t)n;
    __atomic_add_fetch(&stat_read, (uint64_t)n, __ATOMIC_SEQ_CST);
    return 0;
}

API uint32_t skyfs_rename(void *m, const char *from, const char *to)
{
    log_call("skyfs_rename %s %s", from, to);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_rename", from);
    if (st)
        return st;
    char a[8192], b[8192];
    full_path(m, from, a, sizeof a);
    full_path(m, to, b, sizeof b);
    return rename(a, b) ? from_errno(errno) : 0;
}

API uint32_t skyfs_serverSideCopy(void *m, const char *from, const char *to)
{
    log_call("skyfs_serverSideCopy %s %s", from, to);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_serverSideCopy", from);
    if (st)
        return st;
    char a[8192], b[8192], buf[65536];
    full_path(m, from, a, sizeof a);
    full_path(m, to, b, sizeof b);
    int in = open(a, O_RDONLY);
    if (in < 0)
        return from_errno(errno);
    int out = open(b, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        st = from_errno(errno);
        close(in);
        return st;
    }
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n) {
            st = ST_UNSUCCESSFUL;
            break;
        }
    if (n < 0)
        st = ST_UNSUCCESSFUL;
    close(in);
    close(out);
    return st;
}

API uint32_t skyfs_setOption(const char *key, const char *value)
{
    log_call("skyfs_setOption %s %s", key, value);
    if (fault("refuse_option", key, NULL, 0))
        return ST_INVALID_PARAMETER;
    uint32_t st = injected("skyfs_setOption", key);
    if (st)
        return st;
    pthread_mutex_lock(&lock);
    struct option_t *o = options;
    while (o && strcmp(o->key, key) != 0)
        o = o->next;
    if (!o) {
        o = calloc(1, sizeof *o);
        o->key = strdup(key);
        o->next = options;
        options = o;
    } else {
        free(o->value);
    }
    o->value = strdup(value);
    pthread_mutex_unlock(&lock);
    return 0;
}

API uint32_t skyfs_shutdown(void)
{
    log_call("skyfs_shutdown");
    uint32_t st = injected("skyfs_shutdown", NULL);
    pthread_mutex_lock(&lock);
    initialised = 0;
    ++n_shutdown;
    write_counts();
    pthread_mutex_unlock(&lock);
    return st;
}

API uint32_t skyfs_getVolumeSizeInfo(void *m, void *info)
{
    log_call("skyfs_getVolumeSizeInfo");
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_getVolumeSizeInfo", NULL);
    if (st)
        return st;
    struct statvfs sv;
    if (statvfs(((struct mount_t *)m)->root, &sv))
        return from_errno(errno);
    unsigned char *p = info;
    uint32_t sectors = (uint32_t)(sv.f_frsize / 512 ? sv.f_frsize / 512 : 1);
    put64(p, sv.f_blocks);
    put64(p + 8, sv.f_bavail);
    put32(p + 16, sectors);
    put32(p + 20, (uint32_t)(sv.f_frsize / sectors));
    return 0;
}

API uint32_t skyfs_statusToString(uint32_t status, char **text)
{
    const char *name;
    switch (status) {
    case 0: name = "success"; break;
    case ST_INVALID_HANDLE: name = "invalid handle"; break;
    case ST_INVALID_PARAMETER: name = "invalid parameter"; break;
    case ST_ACCESS_DENIED: name = "access denied"; break;
    case ST_NOT_FOUND: name = "object name not found"; break;
    case ST_COLLISION: name = "object name collision"; break;
    case ST_NOT_EMPTY: name = "directory not empty"; break;
    case ST_NOT_A_DIRECTORY: name = "not a directory"; break;
    case ST_EXCEPTION: name = "exception caught"; break;
    case ST_NOT_INITIALISED: name = "not initialised"; break;
    default: name = "unsuccessful"; break;
    }
    char buf[128];
    snprintf(buf, sizeof buf, "status 0x%08X (%s)", status, name);
    *text = strdup(buf);
    return 0;
}

API uint32_t skyfs_unlink(void *m, const char *path)
{
    log_call("skyfs_unlink %s", path);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_unlink", path);
    if (st)
        return st;
    char full[8192];
    full_path(m, path, full, sizeof full);
    struct stat sb;
    if (lstat(full, &sb))
        return from_errno(errno);
    return (S_ISDIR(sb.st_mode) ? rmdir(full) : unlink(full)) ? from_errno(errno) : 0;
}

API void skyfs_unmount(void *m)
{
    log_call("skyfs_unmount");
    if (!m)
        return;
    pthread_mutex_lock(&lock);
    --n_live;
    write_counts();
    pthread_mutex_unlock(&lock);
    free(m);
}

API uint32_t skyfs_write(void *m, int32_t h, const void *buffer, uint64_t *count,
                         uint64_t offset)
{
    log_call("skyfs_write %d %llu %llu", h, (unsigned long long)*count,
             (unsigned long long)offset);
    struct handle_t *hd = handle_of(h);
    if (!live_mount(m) || !hd)
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_write", NULL);
    if (st)
        return st;
    if (fault("zero_write", NULL, NULL, 0)) {
        *count = 0;
        return 0;
    }
    ssize_t n = pwrite(hd->fd, buffer, *count, (off_t)offset);
    if (n < 0)
        return from_errno(errno);
    *count = (uint64_t)n;
    __atomic_add_fetch(&stat_written, (uint64_t)n, __ATOMIC_SEQ_CST);
    return 0;
}

API const char *skyfs_get_exception(void) { return exception_text; }

API uint32_t skyfs_openDir(void *m, const char *path, int32_t *h)
{
    log_call("skyfs_openDir %s", path);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_openDir", path);
    if (st)
        return st;
    char full[8192];
    full_path(m, path, full, sizeof full);
    struct stat sb;
    if (stat(full, &sb))
        return from_errno(errno);
    if (!S_ISDIR(sb.st_mode))
        return ST_NOT_A_DIRECTORY;
    int fd = open(full, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return from_errno(errno);
    pthread_mutex_lock(&lock);
    int32_t n = new_handle(fd, 1, full);
    pthread_mutex_unlock(&lock);
    if (n < 0) {
        close(fd);
        return ST_UNSUCCESSFUL;
    }
    *h = n;
    return 0;
}

API uint32_t skyfs_getmode(void *m, const char *path, uint32_t *mode)
{
    log_call("skyfs_getmode %s", path);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_getmode", path);
    if (st)
        return st;
    char full[8192];
    full_path(m, path, full, sizeof full);
    struct stat sb;
    if (stat(full, &sb))
        return from_errno(errno);
    *mode = sb.st_mode;
    return 0;
}

API uint32_t skyfs_chmod(void *m, const char *path, uint32_t mode)
{
    log_call("skyfs_chmod %s 0%o", path, mode);
    if (!live_mount(m))
        return ST_INVALID_HANDLE;
    uint32_t st = injected("skyfs_chmod", path);
    if (st)
        return st;
    char full[8192];
    full_path(m, path, full, sizeof full);
    return chmod(full, mode & 07777) ? from_errno(errno) : 0;
}

API void skyfs_freeMemory(void *p) { free(p); }

API void skyfs_getStatistics(void *read_bytes, void *written_bytes)
{
    log_call("skyfs_getStatistics");
    if (read_bytes)
        *(uint64_t *)read_bytes = __atomic_load_n(&stat_read, __ATOMIC_SEQ_CST);
    if (written_bytes)
        *(uint64_t *)written_bytes = __atomic_load_n(&stat_written, __ATOMIC_SEQ_CST);
}

API void skyfs_resetStatistics(void)
{
    log_call("skyfs_resetStatistics");
    __atomic_store_n(&stat_read, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&stat_written, 0, __ATOMIC_SEQ_CST);
}

API uint32_t skyfs_generateSecurityDescriptor(void) { return ST_UNSUCCESSFUL; }
API uint32_t skyfs_getModeBits(void) { return ST_UNSUCCESSFUL; }
API uint32_t skyfs_isPosixMode(void) { return ST_UNSUCCESSFUL; }
#ifndef SKYFS_NO_SETMODEBITS
API uint32_t skyfs_setModeBits(void) { return ST_UNSUCCESSFUL; }
#endif

/* The option store goes with the library when it is unloaded. */
__attribute__((destructor)) static void release_options(void)
{
    while (options) {
        struct option_t *o = options;
        options = o->next;
        free(o->key);
        free(o->value);
        free(o);
    }
}
