// Appliance file and directory calls through the Zvlink library.
#include "qvr/lib/fsys/zvcl_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_tree.h"

namespace {

// Wraps the Zvlink file and directory functions in calls shaped like their POSIX counterparts. A
// typical call checks that libzvp is initialised, builds a path record from path and su, calls
// through the function pointer and turns a non-zero result into an errinfo; null means success.
// Opening yields a descriptor or directory handle which the later calls take until it is closed.
// The vector calls split their buffers into chunks and go through the single read and write calls,
// and results are converted into the qj types on the way out. Rename has a second path that moves
// the contents when the library refuses with 5034.
constexpr int CODE_MISUSE = 10022;
// The largest piece, 1 MiB, that qx_zvcl_writev hands to a single write.
constexpr uint64_t WRITE_CHUNK = 1048576;
// The largest piece, 256 KiB, that qx_zvcl_readv asks for in a single read.
constexpr uint64_t READ_CHUNK = 262144;
// With the terminating NUL this fills a buffer of 4096 bytes.
constexpr size_t PATH_MAX_CHARS = 4095;

bool initialised()
{
    return libzvp.instance != -1;
}

// For messages and debug lines, where a null pointer must not reach a %s.
const char *shown(const char *path)
{
    return path ? path : "<NULL>";
}

// The record keeps pointers and copies nothing, so both strings must outlive the library call. A
// null su becomes an empty string, which is how the variants without su share the code of those
// with it; the path is passed on as given.
zvp_path_t record(const char *path, const char *su)
{
    return zvp_path_t{su ? su : "", path};
}

// The code is CODE_MISUSE unless given; qx_zvcl_utime_with_su is the one caller that passes
// another.
errinfo *not_init(int msgnum, const char *format, const char *path = nullptr,
                  int code = CODE_MISUSE)
{
    if (path)
        return msg_create(msgnum, code, format, ARGDESC_FILE, shown(path));
    return msg_create(msgnum, code, format);
}

std::string dec(int64_t v)
{
    return std::to_string(v);
}

}  // namespace

// Translates open(2) flags into the library's bits. On Linux O_WRONLY | O_CREAT | O_TRUNC with
// extra 0 gives 0x1 | 0x100 | 0x200 = 0x301, and plain O_RDONLY gives 0. Flags without a branch
// here, such as O_APPEND, are dropped.
uint32_t zvcl_open_flags(int flags, uint32_t extra)
{
    // Library bits from the caller pass through unchanged; this is how 0x4000 reaches the check in
    // the open call.
    uint32_t f = extra;
    if (flags & O_CREAT)
        f |= 0x100;
    if (flags & O_TRUNC)
        f |= 0x200;
    if (flags & O_EXCL)
        f |= 0x4;
    // Compares with the whole constant, so the test also holds where O_DSYNC has more than one
    // bit. On Linux O_SYNC includes O_DSYNC and therefore sets 0x1000 too.
    if ((flags & O_DSYNC) == O_DSYNC)
        f |= 0x1000;
    // The access mode is a two-bit number and not a set of flags, hence the switch. Read-only adds
    // no bit, and the value 3 is treated as read-write.
    switch (flags & 3) {
    case 1:
        f |= 0x1;
        break;
    case 2:
    case 3:
        f |= 0x2;
        break;
    default:
        break;
    }
    return f;
}

void zvcl_stat_convert(const zvp_stat_t *in, qj_stat_t *out)
{
    // Fields that the library does not supply, among them the nanoseconds of the three times, stay
    // 0.
    std::memset(out, 0, sizeof *out);
    out->st_dev = in->dev;
    out->st_ino = in->ino;
    out->st_nlink = in->nlink;
    out->st_mode = in->mode;
    out->st_uid = in->uid;
    out->st_gid = in->gid;
    out->st_rdev = in->rdev;
    out->st_size = static_cast<off_t>(in->size);
    // A block size above 32 bits is cut to 4294967295 instead of being converted as it is.
    out->st_blksize = in->blksize > 0xFFFFFFFFull ? 4294967295L
                                                  : static_cast<blksize_t>(in->blksize);
    out->st_blocks = static_cast<blkcnt_t>(in->blocks);
    out->st_atim.tv_sec = in->atime;
    out->st_mtim.tv_sec = in->mtime;
    out->st_ctim.tv_sec = in->ctime;
    // Inode, size and block count are stored a second time in the qj fields, so both sets must be
    // kept in step when this changes.
    out->qj_ino = in->ino;
    out->qj_size = static_cast<int64_t>(in->size);
    out->qj_blocks = static_cast<int64_t>(in->blocks);
}

void zvcl_dirent_convert(const zvp_dirent_t *in, qj_dirent *out)
{
    out->d_ino = static_cast<ino_t>(static_cast<int64_t>(in->ino));
    out->d_off = static_cast<off_t>(in->off);
    out->d_type = in->type;
    // The library's name may fill its array without a terminator, so its length is bounded before
    // a string is made of it.
    const size_t n = strnlen(in->name, sizeof in->name);
    qj_strlcpy(out->d_name, std::string(in->name, n).c_str(), sizeof out->d_name);
    // Holds the length of the library's name, not the size of a record as in a system dirent, so
    // it cannot be used to step from one entry to the next.
    out->d_reclen = static_cast<unsigned short>(n);
}

// The open that the other open variants end in. *fd is -1 on each error path, so the caller can
// tell that there is nothing to close.
errinfo *qx_zvcl_open_ex_with_iflags_su(int32_t cd, const char *path, const char *su, int flags,
                                        mode_t mode, int32_t *fd, uint32_t iflags)
{
    *fd = -1;
    if (!initialised())
        return not_init(79206, "Opening the file '%s' failed (ZVCL library not initialized).",
                        path);
    DPRINTF(5, "qx_zvcl_open_ex: opening '%s'\n", shown(path));
    const uint32_t lib_flags = zvcl_open_flags(flags, iflags);
    // An open with this bit needs library 3.2 and ZVOS 5.7. Checking here returns an error that
    // names the version in the way, before the library is asked to open the file.
    if (lib_flags & 0x4000) {
        DPRINTF(5, "check FSS capability during open\n");
        if (errinfo *err = qx_zvcl_is_fss_capable(cd))
            return err;
    }
    const zvp_path_t p = record(path, su);
    // A local receives the descriptor, and *fd is set once the open has succeeded.
    int32_t descriptor = -1;
    if (int e = libzvp.open_file_fn(cd, &p, lib_flags, static_cast<uint32_t>(mode), &descriptor))
        return zvcl_lib_error(107505, e, "Opening the file '%s' failed [%d] (%s).", ARGDESC_FILE,
                              shown(path));
    *fd = descriptor;
    DPRINTF(5, "qx_zvcl_open_ex: opened '%s' (%d)\n", shown(path), *fd);
    return nullptr;
}

errinfo *qx_zvcl_open_ex_with_iflags(int32_t cd, const char *path, int flags, mode_t mode,
                                     int32_t *fd, uint32_t iflags)
{
    return qx_zvcl_open_ex_with_iflags_su(cd, path, nullptr, flags, mode, fd, iflags);
}

errinfo *qx_zvcl_open(int32_t cd, const char *path, int flags, mode_t mode, int32_t *fd)
{
    return qx_zvcl_open_ex_with_iflags_su(cd, path, nullptr, flags, mode, fd, 0);
}

errinfo *qx_zvcl_open_with_su(int32_t cd, const char *path, const char *su, int flags, mode_t mode,
                              int32_t *fd)
{
    return qx_zvcl_open_ex_with_iflags_su(cd, path, su, flags, mode, fd, 0);
}

// The same as qx_zvcl_open; there are no additional library flags.
errinfo *qx_zvcl_open_ex(int32_t cd, const char *path, int flags, mode_t mode, int32_t *fd)
{
    return qx_zvcl_open(cd, path, flags, mode, fd);
}

errinfo *qx_zvcl_close(int32_t fd)
{
    if (!initialised())
        return not_init(79188, "Closing a file failed (ZVCL library not initialized).");
    DPRINTF(5, "qx_zvcl_close: closing dfd=%d\n", fd);
    int e = libzvp.close_file_fn(fd);
    DPRINTF(5, "qx_zvcl_close: closed dfd=%d\n", fd);
    return e ? zvcl_lib_error(107497, e, "Closing a file failed [%d] (%s).") : nullptr;
}

// Makes one library call and may return fewer bytes than asked; qx_zvcl_readv does the repeating.
// *bytes_read is 0 after an error.
errinfo *qx_zvcl_read(int32_t fd, void *buffer, uint64_t count, int64_t offset,
                      uint64_t *bytes_read)
{
    *bytes_read = 0;
    if (!initialised())
        return not_init(79210, "Reading from a file failed (ZVCL library not initialized).");
    DPRINTF(5, "qx_zvcl_read: reading dfd=%d, count=%llu, offset=%s\n", fd,
            static_cast<unsigned long long>(count), dec(offset).c_str());
    uint64_t done = 0;
    int e = libzvp.read_fn(fd, buffer, count, static_cast<uint64_t>(offset), &done);
    DPRINTF(5, "qx_zvcl_read: after reading dfd=%d, count=%llu, offset=%s, bytes_read=%s\n", fd,
            static_cast<unsigned long long>(count), dec(offset).c_str(),
            std::to_string(e ? 0 : done).c_str());
    // The streams limit has its own message, so that callers can recognise it by number; its code
    // comes from the usual mapping.
    if (e == 5519)
        return zvcl_lib_error(163971, e,
                              "Unable to read from a file because the streams limit was "
                              "exceeded.\nThe error message is: [%d] %s");
    // Other read errors get class 29 whatever the number: 5004 gives 290004 here, where
    // zvcl_err_code would give 10002.
    if (e)
        return zvcl_lib_error_code(163972, 290000 + e % 1000, e,
                                   "Unable to read from a file.\nThe error message is: [%d] %s.");
    *bytes_read = done;
    return nullptr;
}

// Makes one library call and may write less than count with success, so a caller that needs the
// full amount must compare *bytes_written or use qx_zvcl_writev.
errinfo *qx_zvcl_write(int32_t fd, const void *buffer, uint64_t count, int64_t offset,
                       uint64_t *bytes_written)
{
    *bytes_written = 0;
    if (!initialised())
        return not_init(79228, "Writing to a file failed (ZVCL library not initialized).");
    DPRINTF(5, "qx_zvcl_write: writing to fd=%d, zvp_count=%llu, offset=%s\n", fd,
            static_cast<unsigned long long>(count), dec(offset).c_str());
    uint64_t done = 0;
    int e = libzvp.write_fn(fd, buffer, count, static_cast<uint64_t>(offset), &done);
    if (e) {
        // Causes with a message of their own. 5005, 5519 and 5194 all map to code 10022, so the
        // message number is what tells them apart. A format in this table may use just the error
        // number and the library's text, because no other pairs are passed.
        static const struct {
            int e;
            int msgnum;
            const char *format;
        } table[] = {
            {5005, 153003,
             "Unable to write to a file due to a lack of space.\nThe error message is: [%d] %s"},
            {5519, 153004,
             "Unable to write to a file because the streams limit was exceeded.\nThe error message is: [%d] %s"},
            {5194, 163542,
             "Unable to write to a file due to reaching the hard quota limit.\nThe error message is: [%d] %s"},
            {5057, 202836,
             "Unable to write to a file due to stale handle.\nThe error message is: [%d] %s"},
        };
        for (const auto &row : table)
            if (row.e == e)
                return zvcl_lib_error(row.msgnum, e, row.format);
        return zvcl_lib_error(153005, e,
                              "Unable to write to a file.\nThe error message is: [%d] %s");
    }
    *bytes_written = done;
    DPRINTF(5, "qx_zvcl_write: after writing to fd=%d, bytes_written=%s\n", fd,
            std::to_string(done).c_str());
    return nullptr;
}

// Writes the elements one after another from offset on. After an error *total still holds the
// bytes written before it, so the caller knows how far the file was changed.
errinfo *qx_zvcl_writev(int32_t fd, const struct iovec *vector, int32_t count, int64_t offset,
                        uint64_t *total)
{
    *total = 0;
    if (!initialised())
        return not_init(79228, "Writing to a file failed (ZVCL library not initialized).");
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t length = vector[i].iov_len;
        // Only a debug line depends on this; short elements are written like others and are not
        // merged.
        if (length <= 65535)
            DPRINTF(5, "short vector size to qx_zvcl_writev =%lu\t vector[%d]\n",
                    static_cast<unsigned long>(length), i);
        uint64_t done = 0;
        while (done < length) {
            // An element of 2.5 MiB goes out as two chunks of 1048576 bytes and one of 524288.
            const uint64_t chunk = length - done < WRITE_CHUNK ? length - done : WRITE_CHUNK;
            DPRINTF(9, "write size to ZVCL=%lu\n", static_cast<unsigned long>(chunk));
            uint64_t written = 0;
            if (errinfo *err = qx_zvcl_write(fd,
                                             static_cast<const char *>(vector[i].iov_base) + done,
                                             chunk, offset, &written))
                return err;
            // A library that reports success without bytes would repeat the chunk forever.
            if (written == 0)
                return msg_create(153005, 10000 + EIO,
                                  "Unable to write to a file.\nThe error message is: [%d] %s",
                                  ARGDESC_INT, "0", ARGDESC_STRING, "the library wrote no bytes");
            if (written < chunk)
                DPRINTF(5, "short write from ZVCL=%u\n", static_cast<unsigned>(written));
            // Offset, total and done advance by what was really written, so after a short write
            // the next pass resumes at the first unwritten byte.
            offset += static_cast<int64_t>(written);
            *total += written;
            done += written;
        }
    }
    return nullptr;
}

// Fills the elements in order from offset on. *total is added to and not cleared, unlike in
// qx_zvcl_writev, so the caller must set it to 0 first. Bytes read before an error stay counted.
// The check for an initialised library is left to qx_zvcl_read.
errinfo *qx_zvcl_readv(int32_t fd, const struct iovec *vector, int32_t count, int stop_short,
                       int64_t offset, uint64_t *total)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t length = vector[i].iov_len;
        char *base = static_cast<char *>(vector[i].iov_base);
        uint64_t done = 0;
        while (done < length) {
            // An element of 600000 bytes is read as 262144, 262144 and 75712.
            const uint64_t chunk = length - done < READ_CHUNK ? length - done : READ_CHUNK;
            DPRINTF(9, "calling qx_zvcl_readv fd %d, buffer 0x%p, readsz %lu, rdoffset %s\n", fd,
                    static_cast<void *>(base + done), static_cast<unsigned long>(chunk),
                    dec(offset).c_str());
            uint64_t got = 0;
            if (errinfo *err = qx_zvcl_read(fd, base + done, chunk, offset, &got)) {
                DPRINTF(1, "readv from ZV failed for read size %lu: '%s'.\n",
                        static_cast<unsigned long>(chunk), err->text ? err->text : "");
                return err;
            }
            DPRINTF(9, "qx_zvcl_readv returns bytes_read %lu\n", static_cast<unsigned long>(got));
            *total += got;
            offset += static_cast<int64_t>(got);
            done += got;
            // A chunk that comes back short is normally followed by another read for the rest of
            // the element.
            if (got < chunk) {
                DPRINTF(9, "short read from ZVCL=%lu, readsz=%lu\n",
                        static_cast<unsigned long>(got), static_cast<unsigned long>(chunk));
                // A read of zero bytes must end the loop, since done would not grow and the same
                // read would repeat without end; this is the normal case at the end of the file.
                // stop_short leaves already at the first short read.
                if (stop_short || got == 0)
                    break;
            }
        }
    }
    return nullptr;
}

// The result is zeroed first, so it holds no old data after an error.
errinfo *qx_zvcl_fstat(int32_t fd, qj_stat_t *out)
{
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return not_init(79196, "Accessing file statistics failed (ZVCL library not initialized).");
    zvp_stat_t st{};
    if (int e = libzvp.fstat_fn(fd, &st))
        return zvcl_lib_error(107500, e, "Accessing file statistics failed [%d] (%s).");
    zvcl_stat_convert(&st, out);
    return nullptr;
}

errinfo *qx_zvcl_stat_with_su(int32_t cd, const char *path, const char *su, qj_stat_t *out)
{
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return not_init(79222,
                        "Retrieving statistics for '%s' failed (ZVCL library not initialized).",
                        path);
    const zvp_path_t p = record(path, su);
    zvp_stat_t st{};
    if (int e = libzvp.stat_fn(cd, &p, &st))
        return zvcl_lib_error(107512, e, "Retrieving statistics for '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path));
    // Tested once here so that the many number-to-text conversions below are skipped unless level
    // 9 is on.
    if (qj_debug_on(9)) {
        DPRINTF(9, "zv.st_dev:     %u\n", st.dev);
        DPRINTF(9, "zv.st_ino:     %s\n", std::to_string(st.ino).c_str());
        DPRINTF(9, "zv.st_nlink:   %u\n", st.nlink);
        DPRINTF(9, "zv.st_mode:    %u\n", st.mode);
        DPRINTF(9, "zv.st_uid:     %u\n", st.uid);
        DPRINTF(9, "zv.st_gid:     %u\n", st.gid);
        DPRINTF(9, "zv.st_rdev:    %u\n", st.rdev);
        DPRINTF(9, "zv.st_size:    %s\n", std::to_string(st.size).c_str());
        DPRINTF(9, "zv.st_blksize: %s\n", std::to_string(st.blksize).c_str());
        DPRINTF(9, "zv.st_blocks:  %s\n", std::to_string(st.blocks).c_str());
        DPRINTF(9, "zv.st_atim:    %u\n", st.atime);
        DPRINTF(9, "zv.st_mtim:    %u\n", st.mtime);
        DPRINTF(9, "zv.st_ctim:    %u\n", st.ctime);
        DPRINTF(9, "\n");
    }
    zvcl_stat_convert(&st, out);
    return nullptr;
}

errinfo *qx_zvcl_stat(int32_t cd, const char *path, qj_stat_t *out)
{
    return qx_zvcl_stat_with_su(cd, path, nullptr, out);
}

// Fields not assigned below stay 0 from the memset. The sizes are copied unscaled, so the block
// counts keep the unit the library gives them in.
errinfo *qx_zvcl_statfs(int32_t cd, qj_statvfs_t *out)
{
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return not_init(79224, "Retrieving the file system statistics failed (ZVCL library not "
                               "initialized).");
    zvp_statfs_t s{};
    if (int e = libzvp.statfs_fn(cd, &s))
        return zvcl_lib_error(107513, e, "Retrieving the file system statistics failed [%d] (%s).");
    out->f_bsize = s.bsize;
    out->f_frsize = s.frsize;
    out->f_blocks = s.blocks;
    out->f_bfree = s.bfree;
    out->f_bavail = s.bavail;
    out->f_files = s.files;
    out->f_ffree = s.ffree;
    // No file system id is offered, so callers cannot use this field to tell two appliances apart.
    out->f_fsid = 0;
    return nullptr;
}

errinfo *qx_zvcl_fsync(int32_t fd)
{
    if (!initialised())
        return not_init(79198, "Sync'ing a file failed (ZVCL library not initialized).");
    DPRINTF(5, "qx_zvcl_fsync: dfd=%d\n", fd);
    int e = libzvp.fsync_fn(fd);
    return e ? zvcl_lib_error(107501, e, "Sync'ing a file failed [%d] (%s).") : nullptr;
}

// The length goes to the library as it is; a negative one is not caught here.
errinfo *qx_zvcl_ftruncate(int32_t fd, int64_t length)
{
    if (!initialised())
        return not_init(79200, "Truncating a file failed (ZVCL library not initialized).");
    DPRINTF(5, "qx_zvcl_ftruncate: dfd=%d, zvp_offset=%s\n", fd, dec(length).c_str());
    int e = libzvp.ftruncate_fn(fd, length);
    return e ? zvcl_lib_error(107502, e, "Truncating a file failed [%d] (%s).") : nullptr;
}

errinfo *qx_zvcl_access_with_su(int32_t cd, const char *path, const char *su, int mode)
{
    if (!initialised())
        return not_init(79186, "Access check for '%s' failed (ZVCL library not initialized).",
                        path);
    const zvp_path_t p = record(path, su);
    // Keeps the read, write and execute bits (4, 2 and 1). A mode of 0, the F_OK test for
    // existence, passes through as 0.
    int e = libzvp.access_fn(cd, &p, static_cast<uint32_t>(mode) & 7u);
    return e ? zvcl_lib_error(155511, e, "Access check for '%s' failed (error number %d): %s.",
                              ARGDESC_FILE, shown(path))
             : nullptr;
}

errinfo *qx_zvcl_access(int32_t cd, const char *path, int mode)
{
    return qx_zvcl_access_with_su(cd, path, nullptr, mode);
}

// Changes the mode through a descriptor: open, fchmod, close. The file must therefore be one that
// can be opened, and a failed open is reported with the same message as a failed change.
errinfo *qx_zvcl_chmod_with_su(int32_t cd, const char *path, const char *su, mode_t mode)
{
    if (!initialised())
        return not_init(79172,
                        "Changing the permissions of '%s' failed (ZVCL library not "
                        "initialized).",
                        path);
    const zvp_path_t p = record(path, su);
    int32_t fd = -1;
    const char *format = "Changing the permissions of '%s' failed [%d] (%s).";
    // Flags of 0 mean a plain read-only open that neither creates nor truncates the file.
    if (int e = libzvp.open_file_fn(cd, &p, 0, 0, &fd))
        return zvcl_lib_error(107485, e, format, ARGDESC_FILE, shown(path));
    int e = libzvp.fchmod_fn(fd, static_cast<uint32_t>(mode));
    // Closes before the result of fchmod is looked at, so the descriptor is released on both
    // paths. The result of the close itself is not reported.
    libzvp.close_file_fn(fd);
    return e ? zvcl_lib_error(107485, e, format, ARGDESC_FILE, shown(path)) : nullptr;
}

errinfo *qx_zvcl_chmod(int32_t cd, const char *path, mode_t mode)
{
    return qx_zvcl_chmod_with_su(cd, path, nullptr, mode);
}

errinfo *qx_zvcl_fchmod(int32_t fd, mode_t mode)
{
    if (!initialised())
        return not_init(79192, "Changing file permissions failed (ZVCL library not initialized).");
    int e = libzvp.fchmod_fn(fd, static_cast<uint32_t>(mode));
    return e ? zvcl_lib_error(107499, e, "Changing file permissions failed [%d] (%s).") : nullptr;
}

errinfo *qx_zvcl_utime_with_su(int32_t cd, const char *path, const char *su,
                               const zvp_times_t *times)
{
    // This call reports an uninitialised library with code 15022, where its neighbours use 10022.
    if (!initialised())
        return not_init(161789,
                        "Setting file access times for '%s' failed (ZVCL library not "
                        "initialized).",
                        path, 15022);
    const zvp_path_t p = record(path, su);
    int e = libzvp.utime_fn(cd, &p, times);
    return e ? zvcl_lib_error(161790, e, "Setting file access times for '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path))
             : nullptr;
}

errinfo *qx_zvcl_utime(int32_t cd, const char *path, const zvp_times_t *times)
{
    return qx_zvcl_utime_with_su(cd, path, nullptr, times);
}

errinfo *qx_zvcl_link(int32_t cd, const char *existing, const char *created)
{
    if (!initialised())
        return msg_create(79202, CODE_MISUSE,
                          "Creating the link '%s' to '%s' failed (ZVCL library not initialized).",
                          ARGDESC_FILE, shown(created), ARGDESC_FILE, shown(existing));
    // The library takes the existing path first, while the messages name the new link first.
    const zvp_path_t a = record(existing, nullptr), b = record(created, nullptr);
    int e = libzvp.link_fn(cd, &a, &b);
    return e ? zvcl_lib_error(107503, e, "Creating the link '%s' to '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(created), ARGDESC_FILE, shown(existing))
             : nullptr;
}

errinfo *qx_zvcl_unlink_with_su(int32_t cd, const char *path, const char *su)
{
    if (!initialised())
        return not_init(79230, "Deleting '%s' failed (ZVCL library not initialized)).", path);
    DPRINTF(5, "qx_zvcl_unlink: path=%s\n", shown(path));
    const zvp_path_t p = record(path, su);
    int e = libzvp.unlink_fn(cd, &p);
    return e ? zvcl_lib_error(107489, e, "Deleting '%s' failed [%d] (%s).", ARGDESC_FILE,
                              shown(path))
             : nullptr;
}

errinfo *qx_zvcl_unlink(int32_t cd, const char *path)
{
    return qx_zvcl_unlink_with_su(cd, path, nullptr);
}

// Removes a file or directory and gives back what it was: out holds the state from just before the
// removal and stays filled if the removal fails. With allow_missing a missing path is a success
// with a zeroed out, which is how the caller can tell that nothing was there.
errinfo *qx_zvcl_stat_unlink_with_su(int32_t cd, const char *path, const char *su, qj_stat_t *out,
                                     int allow_missing)
{
    std::memset(out, 0, sizeof *out);
    if (!initialised())
        return not_init(79184, "Deleting '%s' failed (ZVCL library not initialized).", path);
    const zvp_path_t p = record(path, su);
    const char *format = "Deleting '%s' failed [%d] (%s).";
    zvp_stat_t st{};
    // The stat is what decides between rmdir and unlink, so a failure here means nothing is
    // removed. allow_missing applies to this step; an error of the removal itself is reported in
    // each case.
    if (int e = libzvp.stat_fn(cd, &p, &st)) {
        std::memset(out, 0, sizeof *out);
        // Only a missing path counts as absence; any other failure is reported.
        if (allow_missing && e == 5004)
            return nullptr;
        return zvcl_lib_error(107489, e, format, ARGDESC_FILE, shown(path));
    }
    zvcl_stat_convert(&st, out);
    // The top four mode bits hold the file type, and 0x4000 is a directory. Mode 0x41ED (a
    // directory with 0755) goes to rmdir; 0x81A4 (a regular file with 0644) gives 0x8000 and goes
    // to unlink.
    int e = (st.mode & 0xF000) == 0x4000 ? libzvp.rmdir_fn(cd, &p) : libzvp.unlink_fn(cd, &p);
    return e ? zvcl_lib_error(107489, e, format, ARGDESC_FILE, shown(path)) : nullptr;
}

errinfo *qx_zvcl_stat_unlink(int32_t cd, const char *path, qj_stat_t *out, int allow_missing)
{
    return qx_zvcl_stat_unlink_with_su(cd, path, nullptr, out, allow_missing);
}

errinfo *qx_zvcl_mkdir_with_su(int32_t cd, const char *path, const char *su, mode_t mode)
{
    if (!initialised())
        return not_init(79204, "Creating the directory '%s' failed (ZVCL library not initialized).",
                        path);
    const zvp_path_t p = record(path, su);
    int e = libzvp.mkdir_fn(cd, &p, static_cast<uint32_t>(mode));
    return e ? zvcl_lib_error(107504, e, "Creating the directory '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path))
             : nullptr;
}

errinfo *qx_zvcl_mkdir(int32_t cd, const char *path, mode_t mode)
{
    return qx_zvcl_mkdir_with_su(cd, path, nullptr, mode);
}

errinfo *qx_zvcl_rmdir_with_su(int32_t cd, const char *path, const char *su)
{
    if (!initialised())
        return not_init(79218, "Deleting the directory '%s' failed (ZVCL library not initialized).",
                        path);
    const zvp_path_t p = record(path, su);
    int e = libzvp.rmdir_fn(cd, &p);
    return e ? zvcl_lib_error(107487, e, "Deleting the directory '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path))
             : nullptr;
}

errinfo *qx_zvcl_rmdir(int32_t cd, const char *path)
{
    return qx_zvcl_rmdir_with_su(cd, path, nullptr);
}

// With recursive set, the library removes the directory with its contents in one call; otherwise
// the directory must be empty. *not_empty is written just when the plain removal fails, so the
// caller should set it to 0 beforehand.
errinfo *qx_zvcl_rmdir_rf(int32_t cd, const char *path, int recursive, int *not_empty)
{
    if (!initialised())
        return not_init(79218, "Deleting the directory '%s' failed (ZVCL library not initialized).",
                        path);
    const zvp_path_t p = record(path, nullptr);
    if (recursive) {
        // The recursive removal is an optional library function. If it is absent the call fails
        // and does not fall back to the plain removal.
        if (!libzvp.rmdir_rf_fn)
            return zvcl_not_supported("zvp_rmdir_rf");
        if (int e = libzvp.rmdir_rf_fn(cd, &p))
            return zvcl_lib_error(107488, e,
                                  "Deleting the contents of directory '%s' failed [%d] (%s).",
                                  ARGDESC_FILE, shown(path));
        DPRINTF(5, "Non-Empty Device was removed successfully \n");
        return nullptr;
    }
    if (int e = libzvp.rmdir_fn(cd, &p)) {
        // 5043 is the number that zvcl_errno_map turns into 39, ENOTEMPTY. The errinfo is returned
        // as well, so a caller that accepts a non-empty directory still has an error to dispose
        // of.
        if (not_empty)
            *not_empty = e == 5043 ? 1 : 0;
        return zvcl_lib_error(107487, e, "Deleting the directory '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path));
    }
    DPRINTF(5, "Empty Device was removed successfully \n");
    return nullptr;
}

// *handle is set on success and left alone otherwise. It is a 32-bit library descriptor widened to
// 64 bits, and the other directory calls narrow it again, so it must not be used as a pointer.
errinfo *qx_zvcl_opendir_with_su(int32_t cd, const char *path, const char *su, int64_t *handle)
{
    if (!initialised())
        return not_init(79208, "Opening the directory '%s' failed (ZVCL library not initialized).",
                        path);
    const zvp_path_t p = record(path, su);
    int32_t h = 0;
    if (int e = libzvp.open_dir_fn(cd, &p, &h))
        return zvcl_lib_error(107506, e, "Opening the directory '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path));
    *handle = static_cast<int64_t>(h);
    return nullptr;
}

errinfo *qx_zvcl_opendir(int32_t cd, const char *path, int64_t *handle)
{
    return qx_zvcl_opendir_with_su(cd, path, nullptr, handle);
}

// Gives one entry per call. The end of the directory is a success with *end set to 1 and a zeroed
// entry, so a loop has to test both the errinfo and *end before it uses the entry.
errinfo *qx_zvcl_readdir(int64_t handle, qj_dirent *entry, int *end)
{
    std::memset(entry, 0, sizeof *entry);
    if (!initialised())
        return not_init(79212, "Reading the directory '%s' failed (ZVCL library not initialized).",
                        entry->d_name);
    // Exists for the debug lines; the library gets the 32-bit handle.
    const void *dirp = reinterpret_cast<const void *>(static_cast<intptr_t>(handle));
    DPRINTF(5, "qx_zvcl_readdir: before reading directory dirp:%p\n", dirp);
    *end = 0;
    zvp_dirent_t de{};
    int e = libzvp.readdir_fn(static_cast<int32_t>(handle), &de);
    if (e == 0) {
        zvcl_dirent_convert(&de, entry);
        DPRINTF(5, "qx_zvcl_readdir: after reading directory dirp:%p, path:%s\n", dirp,
                entry->d_name);
        return nullptr;
    }
    // Either number ends the listing and is no error. Other numbers are reported, so a listing
    // that broke off is not taken for a complete one.
    if (e == 5003 || e == 5006) {
        *end = 1;
        DPRINTF(5, "qx_zvcl_readdir: after reading directory dirp:%p, path:%s, err:%s\n", dirp,
                entry->d_name, libzvp.errstr_fn(e));
        return nullptr;
    }
    return zvcl_lib_error(107508, e, "Reading the directory '%s' failed [%d] (%s).", ARGDESC_FILE,
                          entry->d_name);
}

errinfo *qx_zvcl_rewinddir(int64_t handle)
{
    if (!initialised())
        return not_init(79216, "Rewinding a directory position failed (ZVCL library not "
                               "initialized).");
    int e = libzvp.rewinddir_fn(static_cast<int32_t>(handle));
    return e ? zvcl_lib_error(107510, e, "Rewinding a directory position failed [%d] (%s).")
             : nullptr;
}

// The position goes to the library unchanged; qx_zvcl_telldir delivers one in the same 64-bit
// form.
errinfo *qx_zvcl_seekdir(int64_t handle, int64_t position)
{
    if (!initialised())
        return not_init(79220, "Setting a directory position failed (ZVCL library not "
                               "initialized).");
    int e = libzvp.seekdir_fn(static_cast<int32_t>(handle), position);
    return e ? zvcl_lib_error(107511, e, "Setting a directory position failed [%d] (%s).")
             : nullptr;
}

// *position is 0 after an error, so the errinfo must be tested before the value is used for a
// seek.
errinfo *qx_zvcl_telldir(int64_t handle, int64_t *position)
{
    *position = 0;
    if (!initialised())
        return not_init(79226, "Retrieving a directory position failed (ZVCL library not "
                               "initialized).");
    int64_t at = 0;
    if (int e = libzvp.telldir_fn(static_cast<int32_t>(handle), &at))
        return zvcl_lib_error(107514, e, "Retrieving a directory position failed [%d] (%s).");
    *position = at;
    return nullptr;
}

errinfo *qx_zvcl_closedir(int64_t handle)
{
    if (!initialised())
        return not_init(79190, "Closing a directory failed (ZVCL library not initialized).");
    int e = libzvp.close_dir_fn(static_cast<int32_t>(handle));
    return e ? zvcl_lib_error(107498, e, "Closing a directory failed [%d] (%s).") : nullptr;
}

errinfo *qx_zvcl_comp_stats(int32_t fd, zv_comp_stats *out)
{
    if (!out)
        return msg_create(83208, CODE_MISUSE,
                          "Retrieving compression statistics failed (no buffer provided).");
    if (!initialised())
        return not_init(83209, "Retrieving compression statistics failed (ZVCL library not "
                               "initialized).");
    // The five counters arrive in a local array and are copied after success, so out keeps its
    // former content on an error. The copy is 40 bytes and out->counters must have room for them.
    uint64_t counters[5] = {};
    if (int e = libzvp.comp_stat_fn(fd, counters))
        return zvcl_lib_error(107490, e, "Retrieving compression statistics failed [%d] (%s).");
    std::memcpy(out->counters, counters, sizeof counters);
    return nullptr;
}

errinfo *qx_zvcl_get_file_location(int32_t cd, const zvp_path_t *path, zv_file_location *out)
{
    // Taken apart for the messages, which must cope with a null record; the library receives the
    // record as it was passed in.
    const char *name = path ? path->path : nullptr;
    if (!initialised())
        return msg_create(202115, CODE_MISUSE,
                          "Failed to resolve location for path: '%s'  (ZVCL library not "
                          "initialized).",
                          ARGDESC_FILE, shown(name));
    if (!libzvp.get_file_location_fn)
        return zvcl_not_supported("zvp_get_file_location");
    // The library fills one flat area: byte 0 is the kind, bytes 1 to 64 the first text and bytes
    // 65 to 128 the second. The area is zeroed so that parts left unwritten read as empty.
    char area[ZVP_FILE_LOCATION_AREA] = {};
    if (int e = libzvp.get_file_location_fn(cd, path, area))
        return zvcl_lib_error(202116, e, "Resolving location for '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(name));
    out->kind = static_cast<signed char>(area[0]);
    // A text may use its 64 bytes without a terminator, so strnlen stops the first one from
    // running into the second.
    qj_strlcpy(out->first, std::string(area + 1, strnlen(area + 1, 64)).c_str(), sizeof out->first);
    qj_strlcpy(out->second, std::string(area + 65, strnlen(area + 65, 64)).c_str(),
               sizeof out->second);
    return nullptr;
}

namespace {

// A rename refused with 5034 (a retention lock on the target) is carried out
// by moving the contents and removing the source.
errinfo *rename_by_moving(int32_t cd, const char *from, const char *to, const char *su, int *moved)
{
    char parent[4096];
    // If the move fails as well, the error reported at the end is the original refusal, unless the
    // check of the parent finds another cause.
    int e = 5034;
    // The parent lookup and the move need both paths, so a missing one ends here with the refusal
    // as the error.
    if (!from || !to)
        return zvcl_lib_error(107509, e, "Renaming '%s' to '%s' failed [%d] (%s).", ARGDESC_FILE,
                              shown(from), ARGDESC_FILE, shown(to));
    if (!getpathparent(to, parent, sizeof parent))
        parent[0] = '\0';
    const zvp_path_t p = record(parent, su);
    zvp_stat_t st{};
    // A check for diagnosis: when the parent of the target cannot be read, that is posted at once
    // and its error number replaces 5034 in the final message. The move is attempted in either
    // case.
    if (int pe = libzvp.stat_fn(cd, &p, &st)) {
        errinfo *post = msg_create(203133, pe + 12000,
                                   "Check connectivity and permissions. Cannot access clone "
                                   "destination parent directory path '%s': '%s'.\n",
                                   ARGDESC_FILE, parent, ARGDESC_ERRSTR, std::strerror(errno));
        msg_post(MSG_STDERR, post);
        // The posted message is released here; it is not the errinfo that the caller gets.
        err_free(post);
        e = pe;
    } else {
        DPRINTF(5, "Found parent directory path '%s' for cloning.\n", parent);
    }
    // A non-zero result means that the contents arrived and the rename counts as done. *moved
    // tells the caller that this was a move and not a plain rename.
    if (zvcl_move_and_remove(cd, from, to, su)) {
        DPRINTF(5,
                "qx_zvcl_rename_private: Successfully moved active files from '%s' to "
                "destination '%s'.\n",
                from, to);
        if (moved)
            *moved = 1;
        return nullptr;
    }
    return zvcl_lib_error(107509, e, "Renaming '%s' to '%s' failed [%d] (%s).", ARGDESC_FILE, from,
                          ARGDESC_FILE, to);
}

}  // namespace

// Both paths use the same su. *moved is set to 1 when the contents were moved and is otherwise not
// touched, so the caller must set it to 0 before the call.
errinfo *qx_zvcl_rename_with_su(int32_t cd, const char *from, const char *to, const char *su,
                                int *moved)
{
    if (!initialised())
        return msg_create(79214, CODE_MISUSE,
                          "Renaming '%s' to '%s' failed (ZVCL library not initialized).",
                          ARGDESC_FILE, shown(from), ARGDESC_FILE, shown(to));
    DPRINTF(5, "qx_zvcl_rename_private: from=%s, to=%s\n", shown(from), shown(to));
    const zvp_path_t a = record(from, su), b = record(to, su);
    const char *format = "Renaming '%s' to '%s' failed [%d] (%s).";
    zvp_stat_t st{};
    // Looks at the source first, so a missing or unreadable source is reported before a rename is
    // tried and cannot lead into the move below.
    if (int e = libzvp.stat_fn(cd, &a, &st))
        return zvcl_lib_error(107509, e, format, ARGDESC_FILE, shown(from), ARGDESC_FILE,
                              shown(to));
    if (int e = libzvp.rename_fn(cd, &a, &b)) {
        // Fetched for the debug line alone and freed here; the error returned below obtains its
        // own copy.
        char *text = qx_zvcl_get_last_error_info(e, nullptr);
        DPRINTF(5,
                "qx_zvcl_rename_private: zvp_rename failed for source '%s' to destination "
                "'%s': '%s'\n",
                shown(from), shown(to), text);
        std::free(text);
        // Just this refusal leads to the move; after other errors source and target are left to
        // the caller.
        if (e == 5034)
            return rename_by_moving(cd, from, to, su, moved);
        return zvcl_lib_error(107509, e, format, ARGDESC_FILE, shown(from), ARGDESC_FILE,
                              shown(to));
    }
    DPRINTF(5, "Renaming succeeded from source '%s' to destination '%s'.\n", shown(from),
            shown(to));
    return nullptr;
}

errinfo *qx_zvcl_rename(int32_t cd, const char *from, const char *to, int *moved)
{
    return qx_zvcl_rename_with_su(cd, from, to, nullptr, moved);
}

// Joins directory and name with one slash or fails as a whole; a shortened path is not returned,
// since it could name a different file. Both strings must be non-null. Slashes already present are
// kept, so "/" and "x" give "//x".
errinfo *qx_zvcl_build_full_path(const char *directory, const char *name, char *buffer, size_t size)
{
    // The buffer reads as an empty string after an error. With size 0 it is not touched, and the
    // length test below then fails in any case.
    if (size)
        buffer[0] = '\0';
    const size_t need = std::strlen(directory) + 1 + std::strlen(name);
    // need leaves out the terminator, hence >= for the buffer: "/a/b" and "c" need 4 + 1 + 1 = 6
    // characters and a buffer of 7. The other limit holds even if the buffer is larger. The
    // snprintf below can then no longer truncate.
    if (need > PATH_MAX_CHARS || need >= size)
        return msg_create(209952, 10000 + ENAMETOOLONG,
                          "The path of '%s' in '%s' is longer than %d characters.", ARGDESC_FILE,
                          name, ARGDESC_FILE, directory, ARGDESC_INT,
                          inttostr(static_cast<int>(size - 1 < PATH_MAX_CHARS ? size - 1
                                                                              : PATH_MAX_CHARS)));
    std::snprintf(buffer, size, "%s/%s", directory, name);
    return nullptr;
}
