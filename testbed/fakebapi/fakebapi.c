/* The stand-in DMF backup library: the sixteen Bapi calls over a file
 * model of its own. A backed-up file is what the file system holds: its
 * data extents and holes (SEEK_DATA/SEEK_HOLE), a first opaque part
 * "DMF1 <size> <state>\n" (state "dual" when the data follow, "offline"
 * for a name ending ".offline", whose data count as migrated: the part ends
 * with 16 and no extents are given) and a second part "DMF2 <size>\n".
 * A restore takes the same stream back: the first part opens the file
 * through the open callback, data and seeks go into it, the second part
 * sets its size and closes it (the close callback). An offline file is
 * restored as its size only.
 *
 * Files beside nothing: the environment names a log (FAKEBAPI_LOG, one
 * line per call) and a call to fail (FAKEBAPI_FAIL=<call name>, answering
 * 1 and an error message). Chunks of opaque data are at most
 * FAKEBAPI_CHUNK bytes (default 7). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
#define END_DATA 15
#define END_FILE 16

typedef struct {
    void (*message)(const char *text);
} bapi_msg_cb;

typedef struct {
    int (*open)(void *ctx, void *reserved, const char **path);
    int (*close)(void *ctx, void *reserved, void *reserved2, int success);
    int (*error)(void *ctx, const char *text);
} bapi_rst_cb;

struct session {
    int restore;
    const bapi_msg_cb *msg;
    const bapi_rst_cb *rst;
    void *ctx;
    char last[512];
    /* backup */
    int fd;
    char meta[2][128];
    size_t meta_len[2], meta_at[2];
    int part;         /* opaque part being read: 0 or 1 */
    int offline;
    uint64_t size, pos;
    uint64_t extent_left; /* of the current data extent */
    /* restore */
    int rfd;
    char rbuf[256];
    size_t rlen;
    int rpart;
};

static void logcall(const char *fmt, ...)
{
    const char *p = getenv("FAKEBAPI_LOG");
    if (!p)
        return;
    FILE *f = fopen(p, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

static int failing(struct session *s, const char *call)
{
    const char *p = getenv("FAKEBAPI_FAIL");
    if (!p || strcmp(p, call) != 0)
        return 0;
    if (s) {
        snprintf(s->last, sizeof s->last, "%s failed as asked", call);
        if (s->restore && s->rst && s->rst->error)
            s->rst->error(s->ctx, s->last);
        else if (!s->restore && s->msg && s->msg->message)
            s->msg->message(s->last);
    }
    return 1;
}

static size_t chunk(void)
{
    const char *p = getenv("FAKEBAPI_CHUNK");
    long n = p ? atol(p) : 7;
    return n > 0 ? (size_t)n : 7;
}

EXPORT int BapiBkpSessionCreate(const char *app, const char *version, int zero, int mode, const char *label,
                                const bapi_msg_cb *cb, int zero2, void **out)
{
    (void)zero;
    (void)zero2;
    logcall("BapiBkpSessionCreate %s %s %d %s", app ? app : "", version ? version : "", mode, label ? label : "");
    if (failing(NULL, "BapiBkpSessionCreate") || !out)
        return 1;
    struct session *s = calloc(1, sizeof *s);
    if (!s)
        return 1;
    s->msg = cb;
    s->fd = -1;
    s->rfd = -1;
    *out = s;
    return 0;
}

EXPORT int BapiBkpSessionDestroy(void *h)
{
    free(h);
    return 0;
}

EXPORT int BapiRstSessionDestroy(void *h)
{
    free(h);
    return 0;
}

EXPORT const char *BapiLogGetLastMessage(void *h)
{
    struct session *s = h;
    return s ? s->last : "";
}

EXPORT int BapiBkpFileOpen(void *h, const char *path, int mode)
{
    struct session *s = h;
    logcall("BapiBkpFileOpen %s %d", path, mode);
    if (!s || failing(s, "BapiBkpFileOpen"))
        return 1;
    s->fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (s->fd < 0) {
        snprintf(s->last, sizeof s->last, "%s: %s", path, strerror(errno));
        return 1;
    }
    struct stat st;
    fstat(s->fd, &st);
    s->size = (uint64_t)st.st_size;
    size_t n = strlen(path);
    s->offline = n > 8 && strcmp(path + n - 8, ".offline") == 0;
    s->meta_len[0] = (size_t)snprintf(s->meta[0], sizeof s->meta[0], "DMF1 %llu %s\n",
                                      (unsigned long long)s->size, s->offline ? "offline" : "dual");
    s->meta_len[1] = (size_t)snprintf(s->meta[1], sizeof s->meta[1], "DMF2 %llu\n", (unsigned long long)s->size);
    s->meta_at[0] = s->meta_at[1] = 0;
    s->part = 0;
    s->pos = 0;
    s->extent_left = 0;
    return 0;
}

EXPORT int BapiBkpFileClose(void *h, int abort_flag)
{
    struct session *s = h;
    logcall("BapiBkpFileClose %d", abort_flag);
    if (!s)
        return 1;
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
    return failing(s, "BapiBkpFileClose");
}

EXPORT int BapiBkpFileReadOpaque(void *h, void *buf, uint64_t cap, uint64_t *len)
{
    struct session *s = h;
    if (!s || s->fd < 0 || failing(s, "BapiBkpFileReadOpaque"))
        return 1;
    int p = s->part;
    size_t left = s->meta_len[p] - s->meta_at[p];
    if (left == 0) {
        *len = 0;
        logcall("BapiBkpFileReadOpaque part %d end", p);
        if (p == 0 && !s->offline) {
            s->part = 1;
            return END_DATA;
        }
        return END_FILE;
    }
    size_t n = left < chunk() ? left : chunk();
    if (n > cap)
        n = (size_t)cap;
    memcpy(buf, s->meta[p] + s->meta_at[p], n);
    s->meta_at[p] += n;
    *len = n;
    return 0;
}

EXPORT int BapiBkpFileQueryExtent(void *h, int *type, uint64_t *len)
{
    struct session *s = h;
    if (!s || s->fd < 0 || failing(s, "BapiBkpFileQueryExtent"))
        return 1;
    if (s->pos >= s->size)
        return END_DATA;
    off_t data = lseek(s->fd, (off_t)s->pos, SEEK_DATA);
    if (data < 0 || (uint64_t)data > s->pos) {
        uint64_t end = data < 0 ? s->size : (uint64_t)data;
        *type = 2;
        *len = end - s->pos;
    } else {
        off_t hole = lseek(s->fd, (off_t)s->pos, SEEK_HOLE);
        uint64_t end = hole < 0 ? s->size : (uint64_t)hole;
        *type = 1;
        *len = end - s->pos;
        s->extent_left = *len;
    }
    logcall("BapiBkpFileQueryExtent %d %llu", *type, (unsigned long long)*len);
    return 0;
}

EXPORT int BapiBkpFileSeek(void *h, uint64_t len, int whence)
{
    struct session *s = h;
    if (!s || s->fd < 0 || whence != 1 || failing(s, "BapiBkpFileSeek"))
        return 1;
    s->pos += len;
    return 0;
}

EXPORT int BapiBkpFileReadData(void *h, void *buf, uint64_t len, int64_t *got)
{
    struct session *s = h;
    if (!s || s->fd < 0 || failing(s, "BapiBkpFileReadData"))
        return 1;
    if (len > s->extent_left)
        len = s->extent_left;
    ssize_t n = pread(s->fd, buf, (size_t)len, (off_t)s->pos);
    if (n < 0) {
        snprintf(s->last, sizeof s->last, "read: %s", strerror(errno));
        return 1;
    }
    s->pos += (uint64_t)n;
    s->extent_left -= (uint64_t)n;
    *got = n;
    return 0;
}

EXPORT int BapiBkpFileStat(void *h, void *out)
{
    struct session *s = h;
    if (!s || s->fd < 0 || failing(s, "BapiBkpFileStat"))
        return 1;
    uint64_t rec[6] = {0};
    rec[0] = s->meta_len[0];
    if (!s->offline) {
        for (uint64_t at = 0; at < s->size;) {
            off_t d = lseek(s->fd, (off_t)at, SEEK_DATA);
            if (d < 0) {
                rec[3]++;
                break;
            }
            if ((uint64_t)d > at)
                rec[3]++;
            off_t e = lseek(s->fd, d, SEEK_HOLE);
            rec[1]++;
            rec[4] += (uint64_t)(e - d);
            at = (uint64_t)e;
        }
        rec[5] = s->meta_len[1];
    }
    memcpy(out, rec, sizeof rec);
    return 0;
}

EXPORT int BapiRstSessionCreate(int zero, const bapi_rst_cb *cb, void *ctx, void **out)
{
    (void)zero;
    logcall("BapiRstSessionCreate");
    if (failing(NULL, "BapiRstSessionCreate") || !out)
        return 1;
    struct session *s = calloc(1, sizeof *s);
    if (!s)
        return 1;
    s->restore = 1;
    s->rst = cb;
    s->ctx = ctx;
    s->fd = s->rfd = -1;
    *out = s;
    return 0;
}

static int rst_fail(struct session *s, const char *fmt, const char *arg)
{
    snprintf(s->last, sizeof s->last, fmt, arg);
    if (s->rst && s->rst->error)
        s->rst->error(s->ctx, s->last);
    return 1;
}

EXPORT int BapiRstFileWriteOpaque(void *h, const void *data, uint64_t len, uint64_t *out)
{
    struct session *s = h;
    if (!s || failing(s, "BapiRstFileWriteOpaque"))
        return 1;
    if (out)
        *out = len;
    if (s->rlen + len >= sizeof s->rbuf)
        return rst_fail(s, "%s", "opaque part too long");
    memcpy(s->rbuf + s->rlen, data, (size_t)len);
    s->rlen += (size_t)len;
    s->rbuf[s->rlen] = '\0';
    char *nl = strchr(s->rbuf, '\n');
    if (!nl)
        return 0;
    unsigned long long size = 0;
    char state[16] = "";
    if (s->rfd < 0) {
        if (sscanf(s->rbuf, "DMF1 %llu %15s", &size, state) != 2)
            return rst_fail(s, "bad first part: %s", s->rbuf);
        const char *path = NULL;
        if (!s->rst || !s->rst->open || s->rst->open(s->ctx, NULL, &path) != 0 || !path)
            return rst_fail(s, "%s", "open callback refused");
        s->rfd = open(path, O_WRONLY);
        logcall("BapiRstFileWriteOpaque open %s %s", path, state);
        if (s->rfd < 0)
            return rst_fail(s, "%s", strerror(errno));
        s->size = size;
        s->rlen = 0;
        if (strcmp(state, "offline") == 0) {
            int bad = ftruncate(s->rfd, (off_t)size);
            close(s->rfd);
            s->rfd = -1;
            if (s->rst->close)
                s->rst->close(s->ctx, NULL, NULL, bad ? 0 : 1);
            return END_FILE;
        }
        return END_DATA;
    }
    if (sscanf(s->rbuf, "DMF2 %llu", &size) != 1)
        return rst_fail(s, "bad second part: %s", s->rbuf);
    int bad = ftruncate(s->rfd, (off_t)size);
    close(s->rfd);
    s->rfd = -1;
    s->rlen = 0;
    logcall("BapiRstFileWriteOpaque close %llu", size);
    if (s->rst->close)
        s->rst->close(s->ctx, NULL, NULL, bad ? 0 : 1);
    return END_FILE;
}

EXPORT int BapiRstFileSeek(void *h, uint64_t off, int whence)
{
    struct session *s = h;
    if (!s || s->rfd < 0 || whence != 1 || failing(s, "BapiRstFileSeek"))
        return 1;
    return lseek(s->rfd, (off_t)off, SEEK_CUR) < 0 ? rst_fail(s, "%s", strerror(errno)) : 0;
}

EXPORT int BapiRstFileWriteData(void *h, const void *data, uint64_t len, uint64_t *written)
{
    struct session *s = h;
    if (!s || s->rfd < 0 || failing(s, "BapiRstFileWriteData"))
        return 1;
    ssize_t n = write(s->rfd, data, (size_t)len);
    if (n < 0)
        return rst_fail(s, "%s", strerror(errno));
    *written = (uint64_t)n;
    return 0;
}

EXPORT int BapiRstResetStream(void *h)
{
    struct session *s = h;
    logcall("BapiRstResetStream");
    if (!s)
        return 1;
    if (s->rfd >= 0)
        close(s->rfd);
    s->rfd = -1;
    s->rlen = 0;
    return 0;
}
