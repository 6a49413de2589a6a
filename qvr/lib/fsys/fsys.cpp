// The file-system wrapper's dispatch (see fsys.h).
#include "qvr/lib/fsys/fsys.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_dir.h"
#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_path.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "liblocal/fs/qjpath.h"
#include "qvr/lib/client/devcheck.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/fsys/fsys_copy.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/skcl_file.h"
#include "qvr/lib/fsys/skcl_tree.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_tree.h"

namespace {

// The three zv kinds share one way to a connection: zv_of(), key_of() and zv_route(). GS is left
// out although it uses the same qx_zvcl_ calls, because it brings its own gs(h)->cd and a storage
// unit.
bool is_zv(const fsys_t *h)
{
    return h->type == DEV_TYPE_ZV || h->type == DEV_TYPE_ZV_EXT || h->type == DEV_TYPE_ZV_PLAIN;
}

// Finds the zvinfo behind either record layout. The EXT type wraps it in a zvinfo_ext, so info
// must be cast to the outer type first and the member's address taken; a direct cast would read
// the wrong struct. Call it just after is_zv(h) has held, since the cast is unchecked.
zvinfo *zv_of(const fsys_t *h)
{
    return h->type == DEV_TYPE_ZV_EXT ? &static_cast<zvinfo_ext *>(h->info)->zv
                                      : static_cast<zvinfo *>(h->info);
}

// Key under which the connection table files this device's connections. EXT records carry an
// explicit table_key, while the other zv types use the address of their info record. Begin, end,
// open, close and recall must be given the same key, so take it from here and do not build it at
// the call.
const void *key_of(const fsys_t *h)
{
    return h->type == DEV_TYPE_ZV_EXT ? static_cast<zvinfo_ext *>(h->info)->table_key : h->info;
}

// This cast and the two after it check nothing. The caller must have tested h->type first, or the
// fields read belong to another struct.
aftdinfo *aftd(const fsys_t *h)
{
    return static_cast<aftdinfo *>(h->info);
}
gsinfo *gs(const fsys_t *h)
{
    return static_cast<gsinfo *>(h->info);
}
skvinfo *skv(const fsys_t *h)
{
    return static_cast<skvinfo *>(h->info);
}
// Reads access_mode through aftd(), so it is meaningful only for DEV_TYPE_ADV_FILE. The
// dispatchers test the type before they ask.
bool nfs(const fsys_t *h)
{
    return aftd(h)->access_mode == AFTD_ACCESS_NFS;
}
// Turns a null storage unit into an empty string, so the _su client calls are handed a real
// pointer either way.
const char *su(const fsys_t *h)
{
    return gs(h)->storage_unit ? gs(h)->storage_unit : "";
}

// Builds the error for a device that cannot be dispatched. It accepts a null h, because known()
// also fails on null and its callers pass h straight on. The caller owns the returned record.
errinfo *unsupported(const fsys_t *h)
{
    return msg_create(75654, 52170,
                      "Device type `%s' is not supported by the `file system wrapper' interface.",
                      ARGDESC_STRING, fsys_dev_type_name(h ? h->type : DEV_TYPE_UNKNOWN));
}

// Gate that the public calls pass before they touch h->info. Because types outside 1 to 6 stop
// here, the last else of each dispatcher can treat what remains as GS and cast accordingly. A
// valid type with a null info is refused as well.
bool known(const fsys_t *h)
{
    return h && h->info && h->type >= 1 && h->type <= 6;
}

// A path call on a borrowed entry, or on the record's own connection. A
// record without one always borrows: its descriptor -1 names no connection.
template <class F>
errinfo *zv_route(const fsys_t *h, F call)
{
    zvinfo *zv = zv_of(h);
    // The record's own connection is used directly and stays open afterwards, with no begin or end
    // around it.
    if (zv->cd != -1)
        return call(zv->cd);
    zv_ce *ce = nullptr;
    // When no connection could be borrowed there is nothing to give back, so zv_connection_end()
    // must not run.
    if (errinfo *err = zv_connection_begin(zv, key_of(h), &ce))
        return err;
    errinfo *err = call(ce->cd);
    // The call's error goes through the end function and what comes back is the final result.
    // Returning err directly would leave the borrowed entry unreleased.
    return zv_connection_end(zv, key_of(h), ce, err);
}

// Turns an errno value into an error record. It takes the number as an argument, so the caller's
// errno is read before qj_strerror() or err_setstr() can change it.
errinfo *sys_error(int e)
{
    return err_setstr(1, e, qj_strerror(e));
}

// A local call under the device's user.
template <class F>
int impersonated(const fsys_t *h, F call)
{
    // A null impersonation means the call runs as the current user, and both switches are skipped.
    spawn_user_context *imp = aftd(h)->impersonation;
    if (imp)
        qj_impersonate(imp);
    const int rc = call();
    // Switching the user back may itself change errno, and callers build their error from errno
    // right after this returns. It is therefore saved before the switch and restored after it.
    const int e = errno;
    if (imp)
        qj_unimpersonate();
    errno = e;
    return rc;
}

// Gives a printable string for a null error or one without text, so the %s in the debug lines
// never receives a null pointer.
const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// Puts the operation and path in front of a lower-level error while keeping its code, so callers
// can still test the cause. Null in gives null out, which lets callers pass a result straight
// through. It takes ownership of inner.
errinfo *wrap_path(int msgnum, const char *format, const char *path, errinfo *inner)
{
    if (!inner)
        return nullptr;
    errinfo *err = msg_create(msgnum, inner->code, format, ARGDESC_FILE, path ? path : "?",
                              ARGDESC_ERRINFO, inner);
    // The inner record is an argument of the new message and supplies its code, so it is freed
    // only after msg_create() has returned.
    msg_free(inner);
    return err;
}

// The same as wrap_path() for calls that have just a descriptor or handle and so no path to name.
// It also consumes inner.
errinfo *wrap(int msgnum, const char *format, errinfo *inner)
{
    if (!inner)
        return nullptr;
    errinfo *err = msg_create(msgnum, inner->code, format, ARGDESC_ERRINFO, inner);
    msg_free(inner);
    return err;
}

// Logs a failure and hands the same record back, so a function can end with one return. Ownership
// stays with the caller, and a null err logs nothing.
errinfo *trace(const char *what, const char *path, errinfo *err)
{
    if (err)
        DPRINTF(4, "%s(%s): %s\n", what, path ? path : "<NULL>", text_of(err));
    return err;
}

// errno from a failure's record: a system code's number, else fallback.
void set_errno_from(const errinfo *err, int fallback)
{
    // Codes from 10000 to 19999 count as system errors and their last three digits are the errno:
    // 10013 gives 13, and 15005 gives 5. For other codes a negative fallback leaves errno
    // untouched. err must not be null.
    if (err->code / 10000 == 1)
        errno = err->code % 1000;
    else if (fallback >= 0)
        errno = fallback;
}

// The open flags go to the NFS client with their numeric values unchanged; this is the one place
// to map them if the two sets ever differ.
int32_t nfs_open_flags(int flags)
{
    return static_cast<int32_t>(flags);
}

}  // namespace

errinfo *fsys_open(const fsys_t *h, const char *path, int flags, mode_t mode, int options,
                   int32_t *fd)
{
    return fsys_open_with_flags(h, path, flags, mode, options, fd, 0);
}

// Opens by path and stores the descriptor in *fd, which is -1 after a failure. Two arguments do
// not reach every device: options goes just to the local qj_open(), and iflags just to the zv
// table and GS opens.
errinfo *fsys_open_with_flags(const fsys_t *h, const char *path, int flags, mode_t mode,
                              int options, int32_t *fd, uint32_t iflags)
{
    *fd = -1;
    errinfo *err = nullptr;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        // A zv open does not use zv_route(), because the connection has to outlive this call for
        // as long as the descriptor is open. The table does the open and fsys_close() later goes
        // back to it with the same key.
        const zv_open_request req{path, flags, mode, iflags};
        err = zv_ctable_open(zv_of(h), key_of(h), &req, fd);
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h)) {
            err = wrap_path(96167, "Cannot open file '%s': %s", path,
                            qx_nfs_open(aftd(h)->nfs_cd, path, nfs_open_flags(flags), mode, fd));
        } else {
            // Only the open needs the device's user. Later reads, writes and closes work on the
            // descriptor, whose access was settled here, and so run without impersonation.
            const int rc = impersonated(h, [&] { return qj_open(path, flags, mode, options); });
            if (rc < 0)
                err = wrap_path(96167, "Cannot open file '%s': %s", path, sys_error(errno));
            else
                *fd = rc;
        }
    } else if (h->type == DEV_TYPE_SKV) {
        err = qx_skcl_open(skv(h)->mount, path, flags, mode, fd);
    } else {
        err = qx_zvcl_open_ex_with_iflags_su(gs(h)->cd, path, su(h), flags, mode, fd, iflags);
    }
    // A device call may have written to *fd before failing, so the -1 is set again to keep callers
    // from using a stale descriptor.
    if (err)
        *fd = -1;
    return trace("fsys_open", path, err);
}

// Closes a descriptor from fsys_open() and must get the same device, since the type decides which
// library owns the number. A zv descriptor goes back through the connection table, a GS one
// straight to the client.
errinfo *fsys_close(const fsys_t *h, int32_t fd)
{
    errinfo *err = nullptr;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        err = zv_ctable_close_fd(zv_of(h), key_of(h), fd);
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h)) {
            err = qx_nfs_close(fd);
        } else if (qj_close(fd) != 0) {
            // errno is copied at once because building the inner record may change it. The outer
            // code is 15000 plus errno, so EIO (5) gives 15005, which set_errno_from() would turn
            // back into 5.
            const int e = errno;
            errinfo *inner = sys_error(e);
            err = msg_create(96168, 15000 + e, "Cannot close file: %s", ARGDESC_ERRINFO, inner);
            msg_free(inner);
        }
    } else if (h->type == DEV_TYPE_SKV) {
        err = qx_skcl_close(skv(h)->mount, fd);
        // With this flag the connection lives only as long as the handle. It is shut down even
        // when the close failed; that error is logged and freed, and the caller receives the
        // result of the shutdown.
        if (skv(h)->skv_close_connection_upon_handle_close) {
            if (err)
                DPRINTF(4, "fsys_close(): %s\n", text_of(err));
            msg_free(err);
            DPRINTF(4, "fsys_close(): closing skv connection.\n");
            return skv_connection_fini(skv(h));
        }
    } else {
        err = qx_zvcl_close(fd);
    }
    if (err)
        DPRINTF(4, "fsys_close(): %s\n", text_of(err));
    return err;
}

// Wraps the buffer in a one-element vector and shares fsys_readv(), with stop_short off. count is
// cast to size_t, so it must not be negative.
errinfo *fsys_read(const fsys_t *h, int32_t fd, void *buffer, int64_t count, int64_t offset,
                   int64_t *out)
{
    const struct iovec v {
        buffer, static_cast<size_t>(count)
    };
    return fsys_readv(h, fd, &v, 1, 0, offset, out);
}

// Reads into the vector and sets *out to the byte count, or leaves it at -1 on failure. offset and
// stop_short reach the SKV, zv and GS calls only; an ADV_FILE read is given neither and continues
// from the descriptor's own position.
errinfo *fsys_readv(const fsys_t *h, int32_t fd, const struct iovec *vector, int count,
                    int stop_short, int64_t offset, int64_t *out)
{
    *out = -1;
    uint64_t total = 0;
    errinfo *err = nullptr;
    if (!known(h))
        return unsupported(h);
    if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h)) {
            err = qx_nfs_readv(fd, vector, count, &total);
        } else {
            // The result is kept signed so that -1 can be told from a byte count before it is
            // widened into the unsigned total.
            const int32_t n = qj_readv(fd, vector, count);
            if (n < 0) {
                const int e = errno;
                // The code is 15000 plus errno, the same scheme as in fsys_close(), so a failed
                // read with EIO carries 15005.
                err = msg_create(164009, 15000 + e,
                                 "Reading from file descriptor '%d' failed [%d].", ARGDESC_INT,
                                 inttostr(fd), ARGDESC_INT, inttostr(e));
            } else {
                total = static_cast<uint64_t>(n);
            }
        }
    } else {
        // The log shows just the first buffer's length, and the count test keeps an empty vector
        // from being indexed.
        DPRINTF(4, "fsys_read: reading %d from offset %lld.\n",
                count > 0 ? static_cast<int>(vector[0].iov_len) : 0,
                static_cast<long long>(offset));
        if (h->type == DEV_TYPE_SKV) {
            err = qx_skcl_readv(skv(h)->mount, fd, vector, count, stop_short, offset, &total);
        } else {
            err = qx_zvcl_readv(fd, vector, count, stop_short, offset, &total);
            // A file in the cloud tier is recalled and the read made once more.
            if (err && h->type != DEV_TYPE_GS && check_auto_recall(h, err, fd)) {
                // The first error is dropped here because err is about to hold the outcome of the
                // recall. If the recall fails, that is the error the caller sees.
                msg_free(err);
                err = zv_ctable_recall_fd(h, key_of(h), fd);
                // Clears whatever the failed read had counted, so the second read starts from
                // zero. There is no loop: a second failure is returned as it is.
                total = 0;
                if (!err)
                    err = qx_zvcl_readv(fd, vector, count, stop_short, offset, &total);
            }
        }
    }
    if (!err)
        *out = static_cast<int64_t>(total);
    return err;
}

// Single-buffer form of fsys_writev(). The const is cast away because struct iovec has no const
// variant; the data is only read from.
int64_t fsys_write(const fsys_t *h, int32_t fd, const void *buffer, int64_t count, int64_t offset)
{
    const struct iovec v {
        const_cast<void *>(buffer), static_cast<size_t>(count)
    };
    return fsys_writev(h, fd, &v, 1, offset);
}

// Follows the write(2) style instead of returning an error record: the byte count, or -1 with
// errno describing the cause. Records from the remote libraries are printed, turned into errno and
// freed here.
int64_t fsys_writev(const fsys_t *h, int32_t fd, const struct iovec *vector, int count,
                    int64_t offset)
{
    if (!known(h)) {
        errinfo *err = unsupported(h);
        err_print(err);
        errno = EINVAL;
        return -1;
    }
    uint64_t total = 0;
    errinfo *err = nullptr;
    if (h->type == DEV_TYPE_ADV_FILE) {
        if (!nfs(h)) {
            // A local write uses the descriptor's position, not offset. On failure qj_writev() has
            // already set errno, so nothing is printed or converted.
            const int32_t n = qj_writev(fd, vector, count);
            return n < 0 ? -1 : n;
        }
        err = qx_nfs_writev(fd, vector, count, &total);
        if (err) {
            err_print(err);
            if (err->code / 10000 == 1) {
                errno = err->code % 1000;
            } else {
                // An NFS error that is no system code has no errno to offer. Setting it to 0 keeps
                // the caller from reading a leftover value from some earlier call.
                DPRINTF(1, "fsys_writev cannot set errno for errnum=%d\n", err->code);
                errno = 0;
            }
            msg_free(err);
            return -1;
        }
    } else {
        err = h->type == DEV_TYPE_SKV
                  ? qx_skcl_writev(skv(h)->mount, fd, vector, count, offset, &total)
                  : qx_zvcl_writev(fd, vector, count, offset, &total);
        if (err) {
            err_print(err);
            // Errors that are not system codes become EINVAL here, unlike the NFS branch above,
            // which sets 0. The record must still be alive at this point, so it is freed
            // afterwards.
            set_errno_from(err, EINVAL);
            msg_free(err);
            return -1;
        }
    }
    return static_cast<int64_t>(total);
}

// Returns the new position or -1. ADV_FILE moves the real file pointer; for the other types the
// position is only computed, and the caller must keep it and pass it as offset to the next read or
// write. That is why current is a parameter.
int64_t fsys_lseek(const fsys_t *h, int64_t current, int32_t fd, int64_t offset, int whence)
{
    int64_t answer = -1;
    if (!known(h)) {
        errinfo *err = unsupported(h);
        err_print(err);
        msg_free(err);
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h)) {
            if (errinfo *err = qx_nfs_lseek(fd, offset, whence, &answer)) {
                DPRINTF(1, "%s\n", text_of(err));
                msg_free(err);
                // The NFS call may have stored something in answer before failing, so -1 is set
                // again.
                answer = -1;
            }
        } else {
            answer = qj_lseek(fd, offset, whence);
        }
    } else if (whence == SEEK_CUR) {
        // Uses the position the caller tracks, with no device call: current 100 and offset -20
        // give 80.
        answer = current + offset;
    } else if (whence == SEEK_END) {
        // From the end: the file's size, which these devices report by descriptor.
        qj_stat_t st{};
        if (errinfo *err = fsys_fstat(h, fd, &st)) {
            msg_free(err);
            answer = -1;
        } else {
            // A file of 1000 bytes with offset -24 gives position 976. The size is asked for on
            // each such call, so growth since the last one is taken into account.
            answer = static_cast<int64_t>(st.st_size) + offset;
        }
    } else {
        // Any whence other than SEEK_CUR and SEEK_END is taken as absolute, without a check that
        // it is SEEK_SET.
        answer = offset;
    }
    if (answer == -1)
        DPRINTF(4, "fsys_lseek(%s): returned -1\n",
                std::to_string(static_cast<long long>(offset)).c_str());
    return answer;
}

// Works from the descriptor alone, so zv devices need no borrowed connection here, while SKV still
// needs its mount. ADV_FILE errors are wrapped with a message; those of the other libraries are
// returned as they come.
errinfo *fsys_fstat(const fsys_t *h, int32_t fd, qj_stat_t *out)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap(96166, "Cannot obtain information for file: %s.\n",
                   nfs(h) ? qx_nfs_fstat(fd, out)
                          : (qj_fstat(fd, out) != 0 ? sys_error(errno) : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_fstat(skv(h)->mount, fd, out);
    else
        err = qx_zvcl_fstat(fd, out);
    if (err)
        DPRINTF(4, "fsys_fstat(): %s\n", text_of(err));
    return err;
}

// Same dispatch as fsys_fstat(). The local errno is read in the same expression that saw the
// failure, before other calls can overwrite it.
errinfo *fsys_fsync(const fsys_t *h, int32_t fd)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap(96173, "Cannot sync file: %s",
                   nfs(h) ? qx_nfs_fsync(fd) : (qj_fsync(fd) != 0 ? sys_error(errno) : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_fsync(skv(h)->mount, fd);
    else
        err = qx_zvcl_fsync(fd);
    if (err)
        DPRINTF(4, "fsys_fsync(): %s\n", text_of(err));
    return err;
}

// Dispatches by descriptor like fsys_fsync(); length is passed on unchecked, so the range rules
// are those of the device.
errinfo *fsys_ftruncate(const fsys_t *h, int32_t fd, int64_t length)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap(96174, "Cannot truncate file: %s",
                   nfs(h) ? qx_nfs_ftruncate(fd, length)
                          : (qj_ftruncate(fd, length) != 0 ? sys_error(errno) : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_ftruncate(skv(h)->mount, fd, length);
    else
        err = qx_zvcl_ftruncate(fd, length);
    if (err)
        DPRINTF(4, "fsys_ftruncate(): %s\n", text_of(err));
    return err;
}

// Model for the path calls below. A zv device runs the call on its own or a borrowed connection
// through zv_route(), NFS uses nfs_cd, a local path is tried under the device's user, SKV goes
// through its mount, and GS adds its storage unit. A new path call should keep this order, with
// known() first.
errinfo *fsys_stat(const fsys_t *h, const char *path, qj_stat_t *out)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_stat(cd, path, out); });
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap_path(96165, "Cannot obtain information for file '%s': %s", path,
                        nfs(h) ? qx_nfs_stat(aftd(h)->nfs_cd, path, out)
                               : (impersonated(h, [&] { return qj_stat(path, out); }) != 0
                                      ? sys_error(errno)
                                      : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_stat(skv(h)->mount, path, out);
    else
        err = qx_zvcl_stat_with_su(gs(h)->cd, path, su(h), out);
    return trace("fsys_stat", path, err);
}

// path selects the file system only on ADV_FILE. The zv, SKV and GS calls answer for the
// connection or mount as a whole, and path then serves just the trace line.
errinfo *fsys_statvfs(const fsys_t *h, const char *path, qj_statvfs_t *out)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_statfs(cd, out); });
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap_path(96164, "Cannot obtain information for file '%s': %s", path,
                        nfs(h) ? qx_nfs_statfs(aftd(h)->nfs_cd, path, out)
                               : (impersonated(h, [&] { return qj_statvfs(path, out); }) != 0
                                      ? sys_error(errno)
                                      : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_statfs(skv(h)->mount, out);
    else
        err = qx_zvcl_statfs(gs(h)->cd, out);
    return trace("fsys_statvfs", path, err);
}

// Passes both the stat buffer and allow_missing to one device call, so the information and the
// removal belong to a single request and not to two that another process could come between.
errinfo *fsys_stat_unlink(const fsys_t *h, const char *path, qj_stat_t *out, int allow_missing)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) {
            return qx_zvcl_stat_unlink(cd, path, out, allow_missing);
        });
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap_path(
            96171, "Cannot delete file '%s': %s", path,
            nfs(h) ? qx_nfs_stat_unlink(aftd(h)->nfs_cd, path, out, allow_missing)
                   : (impersonated(h, [&] { return qj_stat_unlink(path, out, allow_missing); }) != 0
                          ? sys_error(errno)
                          : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_stat_unlink(skv(h)->mount, path, out, allow_missing);
    else
        err = qx_zvcl_stat_unlink_with_su(gs(h)->cd, path, su(h), out, allow_missing);
    return trace("fsys_stat_unlink", path, err);
}

// Deletes one file. Its ADV_FILE message number is shared with fsys_stat_unlink(), so the number
// alone does not tell which of the two failed.
errinfo *fsys_unlink(const fsys_t *h, const char *path)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_unlink(cd, path); });
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap_path(96171, "Cannot delete file '%s': %s", path,
                        nfs(h) ? qx_nfs_unlink(aftd(h)->nfs_cd, path)
                               : (impersonated(h, [&] { return qj_unlink(path); }) != 0
                                      ? sys_error(errno)
                                      : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_unlink(skv(h)->mount, path);
    else
        err = qx_zvcl_unlink_with_su(gs(h)->cd, path, su(h));
    return trace("fsys_unlink", path, err);
}

// Tests the path with the rights of the device's user, since the local check runs under
// impersonation. Without it the answer would describe the calling process.
errinfo *fsys_access(const fsys_t *h, const char *path, int mode)
{
    errinfo *err;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_access(cd, path, mode); });
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        // wrap_path() has room for the path only, and this message also names the mode, so the
        // wrapping is written out: create from inner, then free inner.
        errinfo *inner = nfs(h) ? qx_nfs_access(aftd(h)->nfs_cd, path, mode)
                                : (impersonated(h, [&] { return qj_access(path, mode); }) != 0
                                       ? sys_error(errno)
                                       : nullptr);
        err = nullptr;
        if (inner) {
            err = msg_create(96175, inner->code, "Cannot access file '%s' by mode %d: %s",
                             ARGDESC_FILE, path ? path : "?", ARGDESC_INT, inttostr(mode),
                             ARGDESC_ERRINFO, inner);
            msg_free(inner);
        }
    } else if (h->type == DEV_TYPE_SKV) {
        err = qx_skcl_access(skv(h)->mount, path, mode);
    } else {
        err = qx_zvcl_access_with_su(gs(h)->cd, path, su(h), mode);
    }
    return trace("fsys_access", path, err);
}

// Wraps its error by hand for the same reason as fsys_access(). The mode is printed with %d, so
// 0644 shows up in the message as 420.
errinfo *fsys_chmod(const fsys_t *h, const char *path, mode_t mode)
{
    errinfo *err;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_chmod(cd, path, mode); });
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        errinfo *inner = nfs(h) ? qx_nfs_chmod(aftd(h)->nfs_cd, path, mode)
                                : (impersonated(h, [&] { return qj_chmod(path, mode); }) != 0
                                       ? sys_error(errno)
                                       : nullptr);
        err = nullptr;
        if (inner) {
            err = msg_create(96177, inner->code,
                             "Cannot change permission for file '%s' by mode %d: %s", ARGDESC_FILE,
                             path ? path : "?", ARGDESC_INT, inttostr(static_cast<int>(mode)),
                             ARGDESC_ERRINFO, inner);
            msg_free(inner);
        }
    } else if (h->type == DEV_TYPE_SKV) {
        err = qx_skcl_chmod(skv(h)->mount, path, mode);
    } else {
        err = qx_zvcl_chmod_with_su(gs(h)->cd, path, su(h), mode);
    }
    return trace("fsys_chmod", path, err);
}

errinfo *fsys_chown(const fsys_t *h, const char *path, const uid_t *uid, const gid_t *gid)
{
    if (!known(h))
        return unsupported(h);
    // Ownership is applied on ADV_FILE alone. The other known types report success without doing
    // anything, so a null result does not prove that the owner changed.
    if (h->type != DEV_TYPE_ADV_FILE)
        return nullptr;
    // A null uid or gid becomes -1, which chown() takes as "leave this one alone". A caller can
    // thus change the group without knowing the owner.
    const int32_t u = uid ? static_cast<int32_t>(*uid) : -1;
    const int32_t g = gid ? static_cast<int32_t>(*gid) : -1;
    errinfo *inner = nfs(h) ? qx_nfs_chown(aftd(h)->nfs_cd, path, u, g)
                            : (qj_chown(path, static_cast<uid_t>(u), static_cast<gid_t>(g)) != 0
                                   ? sys_error(errno)
                                   : nullptr);
    if (!inner)
        return nullptr;
    errinfo *err = msg_create(96178, inner->code, "Cannot change the owner of file '%s': %s",
                              ARGDESC_STRING, path ? path : "?", ARGDESC_ERRINFO, inner);
    msg_free(inner);
    return trace("fsys_chown", path, err);
}

// Sets times on zv and GS devices. ADV_FILE and SKV get the unsupported error even though known()
// accepts them, so callers must be ready for that on a valid device.
errinfo *fsys_utime(const fsys_t *h, const char *path, const zvp_times_t *times)
{
    errinfo *err;
    if (!known(h) || h->type == DEV_TYPE_ADV_FILE || h->type == DEV_TYPE_SKV)
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_utime(cd, path, times); });
    else
        err = qx_zvcl_utime_with_su(gs(h)->cd, path, su(h), times);
    return trace("fsys_utime", path, err);
}

// Checks the form of a path before use and does not look for the file. The rule depends on the
// device: zv, SKV and GS share one validator, local paths have another, and NFS is judged by its
// settings.
errinfo *fsys_valid_dirsep(const fsys_t *h, const char *path)
{
    if (!known(h))
        return unsupported(h);
    if (h->type != DEV_TYPE_ADV_FILE)
        return valid_zv_disk_path(path);
    if (!nfs(h))
        return valid_dirsep(path);
    const aftdinfo *a = aftd(h);
    // For NFS the path itself is not examined. A configured host or an open connection is enough,
    // since either one shows that the device can reach a server.
    if ((a->nfs_host && *a->nfs_host) || a->nfs_cd != -1)
        return nullptr;
    return msg_create(96180, 10019, "Path '%s' does not reside on an NFS server.", ARGDESC_FILE,
                      path ? path : "");
}

// Both names are resolved on the one device h, so this cannot move a file between devices. moved
// is handed to the zv and GS calls only; on ADV_FILE and SKV it keeps the caller's value, so set
// it before the call.
errinfo *fsys_rename(const fsys_t *h, const char *from, const char *to, int *moved)
{
    errinfo *err;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_rename(cd, from, to, moved); });
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        // The message names both paths, which wrap_path() cannot do, so inner is wrapped and freed
        // by hand.
        errinfo *inner = nfs(h) ? qx_nfs_rename(aftd(h)->nfs_cd, from, to)
                                : (impersonated(h, [&] { return qj_rename(from, to); }) != 0
                                       ? sys_error(errno)
                                       : nullptr);
        err = nullptr;
        if (inner) {
            err = msg_create(96179, inner->code, "Cannot rename file '%s' to '%s': %s",
                             ARGDESC_FILE, from ? from : "?", ARGDESC_FILE, to ? to : "?",
                             ARGDESC_ERRINFO, inner);
            msg_free(inner);
        }
    } else if (h->type == DEV_TYPE_SKV) {
        err = qx_skcl_rename(skv(h)->mount, from, to);
    } else {
        err = qx_zvcl_rename_with_su(gs(h)->cd, from, to, su(h), moved);
    }
    if (err)
        DPRINTF(4, "fsys_rename(%s, %s): %s\n", from ? from : "<NULL>", to ? to : "<NULL>",
                text_of(err));
    return err;
}

// Makes one directory; fsys_mkdirpath() is the separate entry for a whole path. The mode is passed
// through as given, and a local directory is created under the device's user and so belongs to
// that user.
errinfo *fsys_mkdir(const fsys_t *h, const char *path, mode_t mode)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_mkdir(cd, path, mode); });
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap_path(96172, "Cannot make directory '%s': %s", path,
                        nfs(h) ? qx_nfs_mkdir(aftd(h)->nfs_cd, path, mode)
                               : (impersonated(h, [&] { return qj_mkdir(path, mode); }) != 0
                                      ? sys_error(errno)
                                      : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_mkdir(skv(h)->mount, path, mode);
    else
        err = qx_zvcl_mkdir_with_su(gs(h)->cd, path, su(h), mode);
    return trace("fsys_mkdir", path, err);
}

errinfo *fsys_mkdirpath(const fsys_t *h, const char *path, mode_t mode)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_mkdirpath(cd, path, mode); });
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap_path(96172, "Cannot make directory '%s': %s", path,
                        nfs(h) ? qx_nfs_mkdirpath(aftd(h)->nfs_cd, path, mode)
                               : (impersonated(h, [&] { return qj_mkdirpath(path, mode); }) == 0
                                      ? sys_error(errno)
                                      : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_mkdirpath(skv(h)->mount, path, mode);
    else
        err = qx_zvcl_mkdirpath_with_su(gs(h)->cd, path, su(h), mode);
    return trace("fsys_mkdir", path, err);
}

// Removes a single directory through the usual dispatch. fsys_remove_path() uses a different set
// of device calls.
errinfo *fsys_rmdir(const fsys_t *h, const char *path)
{
    errinfo *err;
    if (!known(h))
        err = unsupported(h);
    else if (is_zv(h))
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_rmdir(cd, path); });
    else if (h->type == DEV_TYPE_ADV_FILE)
        err = wrap_path(96176, "Cannot remove directory '%s': %s", path,
                        nfs(h) ? qx_nfs_rmdir(aftd(h)->nfs_cd, path)
                               : (impersonated(h, [&] { return qj_rmdir(path); }) != 0
                                      ? sys_error(errno)
                                      : nullptr));
    else if (h->type == DEV_TYPE_SKV)
        err = qx_skcl_rmdir(skv(h)->mount, path);
    else
        err = qx_zvcl_rmdir_with_su(gs(h)->cd, path, su(h));
    return trace("fsys_rmdir", path, err);
}

// Returns the device's own error without a wrapping message on all types, ADV_FILE included.
errinfo *fsys_remove_path(const fsys_t *h, const char *path)
{
    errinfo *err;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        err = zv_route(h, [&](int32_t cd) { return qx_zvcl_remove_path(cd, path); });
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h)) {
            err = qx_nfs_remove_path(aftd(h)->nfs_cd, path);
        } else {
            // impersonated() handles calls that return int and report through errno.
            // qj_remove_path() returns an error record instead, so the user switch is written out
            // here; it must be undone on failure too, which is why err is kept until afterwards.
            spawn_user_context *imp = aftd(h)->impersonation;
            if (imp)
                qj_impersonate(imp);
            err = qj_remove_path(path);
            if (imp)
                qj_unimpersonate();
        }
    } else if (h->type == DEV_TYPE_SKV) {
        err = qx_skcl_remove_path(skv(h)->mount, path);
    } else {
        err = qx_zvcl_remove_path_with_su(gs(h)->cd, path, su(h));
    }
    return trace("fsys_remove_path", path, err);
}

// Opens a directory and returns an opaque 64-bit handle, 0 on failure. Depending on the device it
// is a client handle or a pointer cast to an integer, so it must go back to fsys_readdir() and
// fsys_closedir() with the same device.
errinfo *fsys_opendir(const fsys_t *h, const char *path, int64_t *dir)
{
    *dir = 0;
    errinfo *err = nullptr;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        zvinfo *zv = zv_of(h);
        // On the record's own connection the handle needs no bookkeeping, since that connection is
        // not returned to the table.
        if (zv->cd != -1) {
            err = qx_zvcl_opendir(zv->cd, path, dir);
        } else {
            zv_ce *ce = nullptr;
            err = zv_connection_begin(zv, key_of(h), &ce);
            if (!err) {
                int64_t handle = 0;
                err = qx_zvcl_opendir(ce->cd, path, &handle);
                if (err) {
                    // The open failed, so nothing will use the borrowed entry and it is given back
                    // at once, along with the error.
                    err = zv_connection_end(zv, key_of(h), ce, err);
                } else {
                    // On success the entry is deliberately not ended: the directory still needs
                    // its connection for reading. Attaching the handle ties the two together,
                    // which is why zv_route(), ending the entry on return, cannot be used here.
                    zv_ctable_attach_dir(ce, handle);
                    *dir = handle;
                }
            }
        }
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h)) {
            nfs_dir_stream *s = nullptr;
            err = wrap_path(96169, "Cannot open directory '%s': %s", path,
                            qx_nfs_opendir(aftd(h)->nfs_cd, path, &s));
            if (!err)
                *dir = reinterpret_cast<intptr_t>(s);
        } else {
            DIR *d = nullptr;
            // The DIR pointer leaves through the captured d, because impersonated() can return
            // only an int. Its 0 or -1 is not needed; what matters is that errno survives the
            // switch back for the message below.
            impersonated(h, [&] {
                d = qj_opendir(path);
                return d ? 0 : -1;
            });
            if (!d)
                err = wrap_path(96169, "Cannot open directory '%s': %s", path, sys_error(errno));
            else
                *dir = reinterpret_cast<intptr_t>(d);
        }
    } else if (h->type == DEV_TYPE_SKV) {
        skv_dir_handle *d = nullptr;
        err = qx_skcl_opendir(skv(h)->mount, path, &d);
        if (!err)
            *dir = reinterpret_cast<intptr_t>(d);
    } else {
        err = qx_zvcl_opendir_with_su(gs(h)->cd, path, su(h), dir);
    }
    // Callers may test the handle instead of the error, so a value left by a failed device call is
    // cleared.
    if (err)
        *dir = 0;
    return trace("fsys_opendir", path, err);
}

// Returns entry when one was read, else null. *end is 1 at the end and after a failed read; *error
// tells the two apart where the library reports errors. Given an error pointer, the caller owns
// the record stored there.
qj_dirent *fsys_readdir(const fsys_t *h, int64_t dir, qj_dirent *entry, int *end, errinfo **error)
{
    if (error)
        *error = nullptr;
    *end = 0;
    errinfo *err = nullptr;
    bool got = false;
    if (!known(h)) {
        err = unsupported(h);
        *end = 1;
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h)) {
            // Read into a local and merged with the error, so that a failed read also ends the
            // caller's loop.
            int32_t at_end = 0;
            err = qx_nfs_readdir(reinterpret_cast<nfs_dir_stream *>(dir), entry, &at_end);
            *end = at_end || err ? 1 : 0;
            got = !*end;
        } else {
            got = qj_readdir(reinterpret_cast<DIR *>(dir), entry) != nullptr;
            *end = got ? 0 : 1;
        }
    } else if (dir == 0) {
        return nullptr;
    } else if (h->type == DEV_TYPE_SKV) {
        int32_t at_end = 0;
        err = qx_skcl_readdir(skv(h)->mount, reinterpret_cast<skv_dir_handle *>(dir), entry,
                              &at_end);
        *end = at_end || err ? 1 : 0;
        got = !*end;
    } else {
        err = qx_zvcl_readdir(dir, entry, end);
        // Forces the end after an error whatever the client stored, since a loop that watches only
        // *end would otherwise go on.
        if (err)
            *end = 1;
        got = !*end;
    }
    // ADV_FILE errors are left to the caller and not printed. The test of h is needed because an
    // unknown device may be a null pointer.
    if (err && h && h->type != DEV_TYPE_ADV_FILE)
        err_print(err);
    if (error)
        *error = err;
    else
        msg_free(err);
    if (got)
        return entry;
    DPRINTF(4, "fsys_readdir() returned NULL\n");
    return nullptr;
}

// Releases a handle from fsys_opendir(). The integer is cast back to the type that the same device
// branch stored there, so a handle opened on NFS must not be closed as a local one.
errinfo *fsys_closedir(const fsys_t *h, int64_t dir)
{
    errinfo *err = nullptr;
    if (!known(h)) {
        err = unsupported(h);
    } else if (is_zv(h)) {
        zvinfo *zv = zv_of(h);
        err = zv->cd == -1 ? zv_ctable_close_fd(zv, key_of(h), dir) : qx_zvcl_closedir(dir);
    } else if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h))
            err = wrap(96170, "Cannot close directory: %s",
                       qx_nfs_closedir(reinterpret_cast<nfs_dir_stream *>(dir)));
        else if (closedir(reinterpret_cast<DIR *>(dir)) != 0)
            err = wrap(96170, "Cannot close directory: %s", sys_error(errno));
    } else if (h->type == DEV_TYPE_SKV) {
        err = qx_skcl_closedir(skv(h)->mount, reinterpret_cast<skv_dir_handle *>(dir));
    } else {
        err = qx_zvcl_closedir(dir);
    }
    if (err)
        DPRINTF(4, "fsys_closedir(): %s\n", text_of(err));
    return err;
}

// Paths use a forward slash on each device type, so the argument is not looked at and may be null.
char fsys_get_dir_sep(const fsys_t *)
{
    return '/';
}

// Opens the connection for devices that keep one in their record. Local and GS devices have
// nothing to do and report success. The zv types are refused, as their path calls use zv->cd or
// borrow from the table.
errinfo *fsys_connect(const fsys_t *h, const char *export_path, uint32_t flags)
{
    if (!known(h))
        return unsupported(h);
    if (h->type == DEV_TYPE_SKV)
        return skv_connection_init(skv(h));
    if (h->type == DEV_TYPE_ADV_FILE) {
        if (!nfs(h))
            return nullptr;
        aftdinfo *a = aftd(h);
        // The connection number is written into the device record, where the later NFS path calls
        // read it; a connect must therefore come before them. block_size is passed for both size
        // arguments.
        return qx_nfs_connect(a->nfs_host, export_path, nullptr, a->block_size, a->block_size,
                              a->user, nullptr, nullptr, &a->nfs_cd, flags);
    }
    if (h->type == DEV_TYPE_GS)
        return nullptr;
    return unsupported(h);
}

// Mirror of fsys_connect(), with the same types doing nothing and the same ones refused.
errinfo *fsys_disconnect(const fsys_t *h)
{
    if (!known(h))
        return unsupported(h);
    if (h->type == DEV_TYPE_SKV)
        return skv_connection_fini(skv(h));
    if (h->type == DEV_TYPE_ADV_FILE) {
        if (!nfs(h))
            return nullptr;
        errinfo *err = qx_nfs_disconnect(aftd(h)->nfs_cd);
        // The number is forgotten even when the disconnect failed, so it cannot be used again. -1
        // is also the value fsys_valid_dirsep() reads as "not connected".
        aftd(h)->nfs_cd = -1;
        return err;
    }
    if (h->type == DEV_TYPE_GS)
        return nullptr;
    return unsupported(h);
}

namespace {

// Picks the device's usage call. Local results need two channels: a negative local_rc comes with
// an error record, while zero or a positive value is passed up to the caller unchanged. The remote
// calls leave local_rc alone. h must already have passed known().
errinfo *diskusage(const fsys_t *h, const char *path, int skip, uint64_t *total, int *local_rc)
{
    if (is_zv(h))
        return zv_route(h, [&](int32_t cd) { return qx_zvcl_diskusage(cd, path, skip, total); });
    if (h->type == DEV_TYPE_ADV_FILE) {
        if (nfs(h))
            return qx_nfs_diskusage(aftd(h)->nfs_cd, path, skip, total);
        *local_rc = impersonated(h, [&] { return qj_diskusage(path, skip, total); });
        return *local_rc < 0 ? sys_error(errno) : nullptr;
    }
    if (h->type == DEV_TYPE_SKV)
        return qx_skcl_diskusage(skv(h)->mount, path, skip, total);
    return qx_zvcl_diskusage_with_su(gs(h)->cd, path, su(h), skip, total);
}

// Shared by every writer; each writer's own path kind is its remote flag.
int Plenty_of_space = 0;

}  // namespace

// Returns an int in place of an error record: errors are logged and freed here. *total starts at
// 0, but may hold a partial sum if the device call fails midway.
int fsys_diskusage(const fsys_t *h, const char *path, int skip, uint64_t *total)
{
    *total = 0;
    errinfo *err = nullptr;
    int local_rc = 0;
    if (!known(h))
        err = unsupported(h);
    else
        err = diskusage(h, path, skip, total, &local_rc);
    if (!err)
        return local_rc;
    DPRINTF(1, "Unable to get disk utilization for '%s': %s\n", path ? path : "", text_of(err));
    msg_free(err);
    // A local failure keeps its own negative code. A remote failure or unknown device left
    // local_rc at 0, which would look like success, so -1 is returned.
    return local_rc < 0 ? local_rc : -1;
}

// Tells a writer whether to sync now, judged by the free space behind a network path. last_check
// and remote are the writer's own state between calls; *last_check must start at 0. The result is
// 1 when space is not known to be plentiful, otherwise 0.
int fsync_needed(const fsys_t *h, const char *path, int64_t *last_check, int *low_space,
                 int *remote, uint64_t *free_blocks)
{
    // With any argument missing the answer is 0 and no output is written, *low_space included.
    if (!h || !path || !*path || !last_check || !low_space || !remote || !free_blocks)
        return 0;
    *low_space = 0;
    // Taken before Plenty_of_space is reset below, so it remembers the previous verdict: 2 units
    // of svc_time() between checks when space was ample, 1 when it was not.
    const int interval = Plenty_of_space ? 2 : 1;
    const int64_t now = static_cast<int64_t>(svc_time());
    // First call for this writer: the path is classified once and the answer kept in *remote.
    // Setting *last_check back by one interval makes the time test below pass, so a remote path is
    // measured straight away.
    if (*last_check == 0) {
        char *copy = xstrdup(path);
        char *rpath = copy, *host = nullptr;
        const int on_network = qvr_rpath(&rpath, &host, 0);
        if (on_network) {
            // Freed only for a network path, where rpath must have been pointed at a new string;
            // copy is released separately in either case. If rpath still equalled copy, this would
            // free it twice.
            free(rpath);
            free(host);
        }
        free(copy);
        *remote = on_network ? 1 : 0;
        *last_check = now - interval;
    }
    // Local paths never ask for a sync from here and cost no file system query.
    if (!*remote)
        return 0;
    // Too soon to measure again, so the last verdict is reused. With ample space, a last check at
    // 100 and now 101, 1 is less than 2 and the result is 0; at 102 the space is measured again.
    if (now - *last_check < interval)
        return 1 - Plenty_of_space;
    // Cleared first, so that a failed query counts as "not plentiful" and the caller is told to
    // sync. *free_blocks then keeps its earlier value.
    Plenty_of_space = 0;
    qj_statvfs_t vfs{};
    if (errinfo *err = fsys_statvfs(h, path, &vfs)) {
        msg_free(err);
    } else {
        // Some file systems may report a fragment size of 0, which would make the divisions below
        // fail, so 1 is used instead.
        const uint64_t frag = vfs.f_frsize ? vfs.f_frsize : 1;
        *free_blocks = vfs.f_bavail;
        // The byte limits are divided by the fragment size because f_bavail counts blocks. With
        // 4096-byte fragments, more than 512000 free blocks is plenty.
        Plenty_of_space = vfs.f_bavail > 2097152000ull / frag ? 1 : 0;
        // Low space means fewer than 51200 blocks of 4096 bytes, and is raised only if the
        // previous verdict was already "not plentiful". A sudden drop from ample space is thus
        // reported at the next check, one unit later.
        if (interval == 1 && vfs.f_bavail < 209715200ull / frag)
            *low_space = 1;
    }
    *last_check = now;
    return 1 - Plenty_of_space;
}
