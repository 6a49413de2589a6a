// The "zvlink" SQLite file system over fsys_ (see zv_vfs.h).
#include "qvr/lib/fsys/zv_vfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "liblocal/text/qjtime.h"

namespace {

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

zvFile *zf(sqlite3_file *f)
{
    return reinterpret_cast<zvFile *>(f);
}
const char *name_of(sqlite3_file *f)
{
    return zf(f)->name ? zf(f)->name : "";
}

int zvClose(sqlite3_file *f)
{
    zvFile *p = zf(f);
    free(p->rbuf);
    p->rbuf = nullptr;
    errinfo *err = fsys_close(p->fsys, p->fd);
    p->fd = -1;
    zv_vfs_set_error(err);
    if (err)
        DPRINTF(1, "zvClose: close sqlite3_file '%s' failed with error: %s\n", name_of(f),
                text_of(err));
    free(p->name);
    p->name = nullptr;
    return SQLITE_OK;
}

// One wrapper read at off; what arrived in *got, the wrapper's error (if
// any) returned.
errinfo *read_at(zvFile *p, void *buf, int64_t amount, int64_t off, int64_t *got)
{
    *got = 0;
    errinfo *err = fsys_read(p->fsys, p->fd, buf, amount, off, got);
    if (*got < 0)
        *got = 0;
    return err;
}

int zvRead(sqlite3_file *f, void *buf, int amount, sqlite3_int64 off)
{
    zvFile *p = zf(f);
    memset(buf, 0, static_cast<size_t>(amount));
    if (!p->rbuf || amount > ZV_VFS_READ_BUFFER) {
        int64_t got = 0;
        errinfo *err = read_at(p, buf, amount, off, &got);
        if (got < amount) {
            zv_vfs_set_error(err);
            return SQLITE_IOERR_SHORT_READ;
        }
        return SQLITE_OK;
    }
    auto inside = [&] {
        return off >= p->rbuf_off &&
               off + amount <= p->rbuf_off + static_cast<int64_t>(p->rbuf_len);
    };
    if (!inside()) {
        int64_t got = 0;
        errinfo *err = read_at(p, p->rbuf, ZV_VFS_READ_BUFFER, off, &got);
        p->rbuf_off = off;
        p->rbuf_len = static_cast<uint32_t>(got);
        if (!inside()) {
            // Serve what the file has, so SQLite sees its short read with the tail zeroed.
            if (got > 0)
                memcpy(buf, p->rbuf, static_cast<size_t>(got < amount ? got : amount));
            zv_vfs_set_error(err);
            return SQLITE_IOERR_SHORT_READ;
        }
    }
    memcpy(buf, p->rbuf + (off - p->rbuf_off), static_cast<size_t>(amount));
    return SQLITE_OK;
}

int zvWrite(sqlite3_file *f, const void *buf, int amount, sqlite3_int64 off)
{
    zvFile *p = zf(f);
    // A write makes the read-ahead stale where it overlaps.
    if (p->rbuf && off < p->rbuf_off + static_cast<int64_t>(p->rbuf_len) &&
        off + amount > p->rbuf_off)
        p->rbuf_len = 0;
    const int64_t n = fsys_write(p->fsys, p->fd, buf, amount, off);
    return n == amount ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

int zvTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    DPRINTF(5, "zvTruncate: NO-OP for file = '%s', size = %d\n", name_of(f),
            static_cast<int>(size));
    return SQLITE_OK;
}

// Unlike the no-ops, a sync forces the record out: a commit removes the lock
// file only after its record is durable.
int zvSync(sqlite3_file *f, int flags)
{
    zvFile *p = zf(f);
    errinfo *err = fsys_fsync(p->fsys, p->fd);
    DPRINTF(5, "zvSync: file = '%s', flags = %d: %s\n", name_of(f), flags,
            err ? text_of(err) : "done");
    if (err) {
        zv_vfs_set_error(err);
        return SQLITE_IOERR_FSYNC;
    }
    return SQLITE_OK;
}

int zvFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    zvFile *p = zf(f);
    qj_stat_t st{};
    if (errinfo *err = fsys_fstat(p->fsys, p->fd, &st)) {
        zv_vfs_set_error(err);
        return SQLITE_IOERR_FSTAT;
    }
    *size = static_cast<sqlite3_int64>(st.st_size);
    return SQLITE_OK;
}

int zvLock(sqlite3_file *f, int lock)
{
    DPRINTF(5, "zvLock: NO-OP for file = '%s', eLock = %d\n", name_of(f), lock);
    return SQLITE_OK;
}

int zvUnlock(sqlite3_file *f, int lock)
{
    DPRINTF(5, "zvUnlock: NO-OP for file = '%s', eLock = %d\n", name_of(f), lock);
    return SQLITE_OK;
}

int zvCheckReservedLock(sqlite3_file *f, int *out)
{
    *out = 0;
    DPRINTF(5, "zvCheckReservedLock: NO-OP for file = '%s', *pResOut = %d\n", name_of(f), *out);
    return SQLITE_OK;
}

int zvFileControl(sqlite3_file *f, int op, void *)
{
    DPRINTF(5, "zvFileControl: NOTFOUND for file = '%s', op = %d\n", name_of(f), op);
    return SQLITE_NOTFOUND;
}

int zvSectorSize(sqlite3_file *f)
{
    DPRINTF(5, "zvSectorSize: NO-OP for file = '%s', return = %d\n", name_of(f), 0);
    return 0;
}

int zvDeviceCharacteristics(sqlite3_file *f)
{
    DPRINTF(5, "zvDeviceCharacteristics: NO-OP for file = '%s', return = %d\n", name_of(f), 0);
    return 0;
}

const sqlite3_io_methods IoMethods = {
    1,
    zvClose,
    zvRead,
    zvWrite,
    zvTruncate,
    zvSync,
    zvFileSize,
    zvLock,
    zvUnlock,
    zvCheckReservedLock,
    zvFileControl,
    zvSectorSize,
    zvDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int zvOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *f, int flags, int *out_flags)
{
    auto *ctx = static_cast<zv_vfs_ctx *>(vfs->pAppData);
    if (!name || !f || !ctx || !ctx->fsys)
        return SQLITE_IOERR;
    if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        return SQLITE_CANTOPEN;
    zvFile *p = zf(f);
    memset(p, 0, sizeof *p);
    p->fd = -1;
    p->fsys = ctx->fsys;
    if (ctx->caching) {
        p->rbuf = static_cast<char *>(malloc(ZV_VFS_READ_BUFFER));
        if (!p->rbuf)
            return SQLITE_NOMEM;
    }
    int oflags = 0;
    if (flags & SQLITE_OPEN_CREATE)
        oflags |= O_CREAT;
    if (flags & SQLITE_OPEN_READWRITE)
        oflags |= O_RDWR;
    if (flags & SQLITE_OPEN_EXCLUSIVE)
        oflags |= O_EXCL;
    if (!(oflags & O_RDWR))
        oflags |= O_RDONLY;
    int32_t fd = -1;
    if (errinfo *err = fsys_open(p->fsys, name, oflags, 0640, 0, &fd)) {
        DPRINTF(3, "zvOpen: opening '%s' failed: %s\n", name, text_of(err));
        free(p->rbuf);
        p->rbuf = nullptr;
        return SQLITE_CANTOPEN;
    }
    p->fd = fd;
    p->name = strdup(name);
    if (out_flags)
        *out_flags = flags;
    p->base.pMethods = &IoMethods;
    return SQLITE_OK;
}

int zvDelete(sqlite3_vfs *, const char *, int)
{
    return SQLITE_OK;
}

int zvAccess(sqlite3_vfs *, const char *, int, int *out)
{
    *out = 0;
    return SQLITE_OK;
}

int zvFullPathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    if (name[0] == '/') {
        sqlite3_snprintf(n, out, "%s", name);
        return SQLITE_OK;
    }
    char cwd[ZV_VFS_MAX_PATHNAME + 1];
    if (!getcwd(cwd, sizeof cwd))
        return SQLITE_IOERR;
    cwd[ZV_VFS_MAX_PATHNAME] = '\0';
    sqlite3_snprintf(n, out, "%s/%s", cwd, name);
    return SQLITE_OK;
}

void *zvDlOpen(sqlite3_vfs *, const char *)
{
    return nullptr;
}

void zvDlError(sqlite3_vfs *, int n, char *out)
{
    sqlite3_snprintf(n, out, "Loadable extensions are not supported");
}

void (*zvDlSym(sqlite3_vfs *, void *, const char *))(void)
{
    return nullptr;
}

void zvDlClose(sqlite3_vfs *, void *) {}

int zvRandomness(sqlite3_vfs *, int, char *)
{
    return 0;
}

int zvSleep(sqlite3_vfs *, int micros)
{
    qj_sleep_ms(micros > 0 ? (micros + 999) / 1000 : 0);
    return micros;
}

int zvCurrentTime(sqlite3_vfs *, double *now)
{
    *now = static_cast<double>(qj_time(nullptr)) / 86400.0 + 2440587.5;
    return SQLITE_OK;
}

int zvGetLastError(sqlite3_vfs *, int, char *)
{
    return 0;
}

sqlite3_vfs Vfs = {
    1,
    static_cast<int>(sizeof(zvFile)),
    ZV_VFS_MAX_PATHNAME,
    nullptr,
    "zvlink",
    nullptr,
    zvOpen,
    zvDelete,
    zvAccess,
    zvFullPathname,
    zvDlOpen,
    zvDlError,
    zvDlSym,
    zvDlClose,
    zvRandomness,
    zvSleep,
    zvCurrentTime,
    zvGetLastError,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

sqlite3_vfs *sqlite3_zvvfs()
{
    return &Vfs;
}

int zv_vfs_register()
{
    return sqlite3_vfs_register(&Vfs, 0);
}

void zv_vfs_set_ctx(zv_vfs_ctx *ctx)
{
    Vfs.pAppData = ctx;
}

errinfo *zv_vfs_take_error()
{
    qvr_t *t = get_qvr_t_varp();
    errinfo *err = t->zv_vfs_err;
    t->zv_vfs_err = nullptr;
    return err;
}

void zv_vfs_set_error(errinfo *err)
{
    get_qvr_t_varp()->zv_vfs_err = err;
}
