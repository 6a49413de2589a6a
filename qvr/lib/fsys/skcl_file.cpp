// Cloud gateway file and directory calls through the Skyfs library.
#include "qvr/lib/fsys/skcl_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/skcl_lib.h"

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr uint64_t CHUNK = 1048576;
constexpr size_t PATH_BUF = 4096;
constexpr int OPEN_POLL_MS = 2000;
constexpr int CLOSE_POLL_MS = 1000;
const char *const TOO_LONG = "File name too long";

bool loaded()
{
    return libskv.handle != nullptr;
}
bool empty(const char *p)
{
    return !p || !*p;
}
const char *shown(const char *p)
{
    return p ? p : "";
}

errinfo *plain(int msgnum, const char *format)
{
    return msg_create(msgnum, CODE_MISUSE, format);
}
errinfo *with_path(int msgnum, const char *format, const char *path)
{
    return msg_create(msgnum, CODE_MISUSE, format, ARGDESC_FILE, shown(path));
}
errinfo *status_error(int msgnum, const char *format, uint32_t status)
{
    const std::string text = skv_status_text(status);
    return msg_create(msgnum, CODE_MISUSE, format, ARGDESC_ERRSTR, text.c_str());
}
errinfo *status_error_path(int msgnum, const char *format, const char *path, uint32_t status)
{
    const std::string text = skv_status_text(status);
    return msg_create(msgnum, CODE_MISUSE, format, ARGDESC_FILE, shown(path), ARGDESC_ERRSTR,
                      text.c_str());
}
// A path that would be cut to fit its buffer is refused before any call.
errinfo *too_long(int msgnum, const char *format, const char *path)
{
    return msg_create(msgnum, 10000 + ENAMETOOLONG, format, ARGDESC_FILE, shown(path),
                      ARGDESC_ERRSTR, TOO_LONG);
}

void fill_stat(qj_stat_t *out, uint64_t id, uint64_t size, uint64_t atime, uint64_t mtime,
               uint64_t ctime, uint32_t mode)
{
    out->st_ino = static_cast<ino_t>(id);
    out->qj_ino = id;
    out->st_size = static_cast<off_t>(size);
    out->qj_size = static_cast<int64_t>(size);
    out->st_atim.tv_sec = static_cast<time_t>(atime);
    out->st_mtim.tv_sec = static_cast<time_t>(mtime);
    out->st_ctim.tv_sec = static_cast<time_t>(ctime);
    out->st_mode = mode;
}

// The file information of an open handle, under the lock.
uint32_t stat_fd(void *mount, int32_t fh, qj_stat_t *out, bool mode_from_library)
{
    alignas(8) unsigned char info[SKV_FILE_INFO_SIZE] = {};
    msg_free(skv_mutex_lock());
    const uint32_t st = libskv.get_file_info_fn(mount, fh, info);
    skv_mutex_unlock();
    if (st == 0) {
        skv_file_info_t fi{};
        skv_file_info_decode(info, &fi);
        const uint32_t mode = mode_from_library ? fi.mode : (fi.is_dir ? S_IFDIR : S_IFREG);
        fill_stat(out, fi.file_id, fi.size, fi.atime, fi.mtime, fi.ctime, mode);
    }
    return st;
}

// One chunked transfer of a vector; 0 or the failing library status, with
// *zero set when the library moved no bytes of a write.
uint32_t transfer(void *mount, int32_t fh, const struct iovec *vector, int32_t count,
                  int64_t offset, uint64_t *total, bool writing, bool *zero)
{
    for (int32_t i = 0; i < count; ++i) {
        char *base = static_cast<char *>(vector[i].iov_base);
        const uint64_t length = vector[i].iov_len;
        uint64_t done = 0;
        while (done < length) {
            uint64_t n = length - done < CHUNK ? length - done : CHUNK;
            const uint64_t wanted = n;
            const uint32_t st =
                writing ? libskv.write_fn(mount, fh, base + done, &n, static_cast<uint64_t>(offset))
                        : libskv.read_fn(mount, fh, base + done, &n, static_cast<uint64_t>(offset));
            if (st)
                return st;
            if (n > wanted)
                n = wanted;
            if (n == 0) {
                if (writing) {
                    *zero = true;
                    return 0;
                }
                break;  // end of file: the next element at the same offset
            }
            if (n < wanted)
                DPRINTF(2, "short %s: %llu of %llu bytes\n", writing ? "write" : "read",
                        static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>(wanted));
            offset += static_cast<int64_t>(n);
            *total += n;
            done += n;
        }
    }
    return 0;
}

}  // namespace

bool skcl_status_absent(uint32_t status)
{
    return status == SKV_ERR_NOT_FOUND || status == SKV_ERR_PATH_NOT_FOUND;
}

errinfo *skcl_stat_status(void *mount, const char *path, qj_stat_t *out, uint32_t *status)
{
    *status = 0;
    if (empty(path))
        return plain(154112, "Unable to retrieve the statistics due to a missing pathname.");
    if (!out)
        return plain(153813, "Unable to retrieve the statistics.");
    if (!loaded())
        return with_path(153814, "Unable to retrieve the statistics for '%s'.", path);
    if (!mount)
        return with_path(174197,
                         "Unable to retrieve the statistics for '%s'. Mount handle is NULL.", path);
    const char *rel = remove_leading_dir_sep(path);
    std::memset(out, 0, sizeof *out);
    int32_t fh = -1;
    msg_free(skv_mutex_lock());
    uint32_t st = libskv.open_dir_fn(mount, rel, &fh);
    skv_mutex_unlock();
    errinfo *result = nullptr;
    if (st == SKV_ERR_NOT_A_DIRECTORY) {
        fh = -1;
        st = 0;
        unsigned char request[SKV_OPEN_REQUEST_SIZE];
        if (std::strlen(rel) >= SKV_OPEN_PATH_SIZE)
            return too_long(153306, "Failed opening file / directory %s: Skyfs SDK returned: %s.\n",
                            path);
        skv_open_request(request, rel, SKV_DISPOSITION_OPEN, SKV_ACCESS_READ);
        void *info = nullptr;
        skv_lock_drained(OPEN_POLL_MS);
        st = libskv.open_file_ex_fn(mount, request, &info, &fh);
        skv_mutex_unlock();
        if (info)
            libskv.free_memory_fn(info);
        if (st) {
            *status = st;
            fh = -1;
            result = status_error_path(
                153306, "Failed opening file / directory %s: Skyfs SDK returned: %s.\n", path, st);
        }
    } else if (st) {
        fh = -1;
    }
    if (!result && st == 0 && fh != -1)
        st = stat_fd(mount, fh, out, false);
    if (!result && st) {
        *status = st;
        result = status_error(153815, "Unable to retrieve the file statistics: %s", st);
    }
    if (fh != -1)
        msg_free(qx_skcl_close(mount, fh));
    return result;
}

extern "C" {

errinfo *qx_skcl_statfs(void *mount, qj_statvfs_t *out)
{
    if (!out)
        return plain(153810, "Unable to retrieve the file system statistics.");
    if (!mount)
        return plain(174196,
                     "Unable to retrieve the statistics for SKV Appliance. Mount handle is NULL.");
    std::memset(out, 0, sizeof *out);
    alignas(8) unsigned char info[SKV_VOLUME_INFO_SIZE] = {};
    if (uint32_t st = libskv.get_volume_size_info_fn(mount, info))
        return status_error(153811, "Unable to retrieve the file system statistics: %s", st);
    skv_volume_info_t v{};
    skv_volume_info_decode(info, &v);
    const int32_t unit = static_cast<int32_t>(v.factor_a * v.factor_b);
    out->f_frsize = static_cast<uint64_t>(static_cast<int64_t>(unit));
    out->f_blocks = v.total_units;
    out->f_bfree = 0;
    out->f_bavail = v.available_units;
    return nullptr;
}

errinfo *qx_skcl_stat(void *mount, const char *path, qj_stat_t *out)
{
    uint32_t status = 0;
    return skcl_stat_status(mount, path, out, &status);
}

errinfo *qx_skcl_fstat(void *mount, int32_t fh, qj_stat_t *out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
    if (!loaded())
        return plain(153816, "Unable to access the file statistics.");
    if (!mount)
        return plain(174198, "Cannot get stats for a file. Mount handle is NULL.");
    if (fh == -1)
        return plain(174199, "Cannot get stats for a file. Invalid file handle.");
    msg_free(skv_mutex_lock());
    void *listing = nullptr;
    uint32_t st = libskv.fstat_fn(mount, fh, &listing);
    if (st == 0) {
        if (skv_listing_count(listing) > 0) {
            skv_entry_t e{};
            skv_listing_entry(listing, 0, &e);
            fill_stat(out, e.file_id, e.size, e.atime, e.mtime, e.ctime, S_IFDIR);
        } else {
            out->st_mode = S_IFDIR;
        }
        if (listing)
            libskv.free_memory_fn(listing);
    } else if (st != SKV_ERR_EXCEPTION) {
        st = stat_fd(mount, fh, out, true);  // the lock is recursive
    }
    skv_mutex_unlock();
    return st ? status_error(153815, "Unable to retrieve the file statistics: %s", st) : nullptr;
}

errinfo *qx_skcl_open(void *mount, const char *path, int flags, mode_t, int32_t *fh)
{
    if (empty(path))
        return plain(154541, "Unable to open a file.");
    if (!mount)
        return with_path(174200, "Cannot open file '%s'. Mount handle is NULL.", path);
    const char *rel = remove_leading_dir_sep(path);
    if (std::strlen(rel) >= SKV_OPEN_PATH_SIZE)
        return too_long(153306, "Failed opening file / directory %s: Skyfs SDK returned: %s.\n",
                        path);
    const uint32_t access = flags == 0 ? SKV_ACCESS_READ : SKV_ACCESS_WRITE;
    const int32_t disposition = (flags & O_CREAT) ? SKV_DISPOSITION_OPEN_OR_CREATE
                                                  : SKV_DISPOSITION_OPEN;
    unsigned char request[SKV_OPEN_REQUEST_SIZE];
    skv_open_request(request, rel, disposition, access);
    if (disposition == SKV_DISPOSITION_OPEN_OR_CREATE) {
        if (const char *serial = std::strstr(rel, ".qvr_serial")) {
            const std::string dir(rel, static_cast<size_t>(serial - rel));
            if (!dir.empty())
                if (errinfo *err = qx_skcl_mkdir(mount, dir.c_str(), 0))
                    return err;
        }
    }
    void *info = nullptr;
    skv_lock_drained(OPEN_POLL_MS);
    const uint32_t st = libskv.open_file_ex_fn(mount, request, &info, fh);
    skv_mutex_unlock();
    if (info)
        libskv.free_memory_fn(info);
    if (st)
        return status_error_path(153306,
                                 "Failed opening file / directory %s: Skyfs SDK returned: %s.\n",
                                 path, st);
    return nullptr;
}

errinfo *qx_skcl_close(void *mount, int32_t fh)
{
    if (!mount)
        return plain(174201, "Cannot close file. Mount handle is NULL.");
    if (fh == -1)
        return plain(174202, "Cannot close file. Invalid File handle.");
    skv_lock_drained(CLOSE_POLL_MS);
    const uint32_t st = libskv.close_fn(mount, fh);
    skv_mutex_unlock();
    return st ? status_error(153818, "Unable to close the file or directory: %s", st) : nullptr;
}

errinfo *qx_skcl_read(void *mount, int32_t fh, void *buffer, uint64_t count, int64_t offset,
                      uint64_t *bytes_read)
{
    if (!mount)
        return plain(174219, "Unable to read from file. Mount handle is NULL");
    if (fh == -1)
        return plain(174220, "Unable to read from file. Invalid file handle");
    *bytes_read = count;
    skv_transfer_begin();
    const uint32_t st = libskv.read_fn(mount, fh, buffer, bytes_read,
                                       static_cast<uint64_t>(offset));
    skv_transfer_end();
    return st ? status_error(153840, "Unable to read a file: %s", st) : nullptr;
}

errinfo *qx_skcl_write(void *mount, int32_t fh, const void *buffer, uint64_t count, int64_t offset,
                       uint64_t *bytes_written)
{
    if (!mount)
        return plain(174221, "Unable to write to file. Mount handle is NULL");
    if (fh == -1)
        return plain(174222, "Unable to write to file. Invalid file handle");
    *bytes_written = count;
    skv_transfer_begin();
    const uint32_t st = libskv.write_fn(mount, fh, buffer, bytes_written,
                                        static_cast<uint64_t>(offset));
    skv_transfer_end();
    return st ? status_error(153841, "Unable to write to a file: %s", st) : nullptr;
}

errinfo *qx_skcl_readv(void *mount, int32_t fh, const struct iovec *vector, int32_t count, int32_t,
                       int64_t offset, uint64_t *total)
{
    if (!loaded())
        return plain(153843, "Unable to read from a file.");
    if (!mount)
        return plain(174224, "Unable to read from file. Mount handle in NULL.");
    if (fh == -1)
        return plain(174225, "Unable to read from file. Invalid file handle.");
    *total = 0;
    bool zero = false;
    skv_transfer_begin();
    const uint32_t st = transfer(mount, fh, vector, count, offset, total, false, &zero);
    skv_transfer_end();
    return st ? status_error(176082, "Unable to read from file: %s", st) : nullptr;
}

errinfo *qx_skcl_writev(void *mount, int32_t fh, const struct iovec *vector, int32_t count,
                        int64_t offset, uint64_t *total)
{
    if (!loaded())
        return plain(153842, "Unable to write to a file.");
    if (!mount)
        return plain(174223, "Unable to write to file. Mount handle in NULL.");
    if (fh == -1)
        return plain(174222, "Unable to write to file. Invalid file handle");
    *total = 0;
    bool zero = false;
    skv_transfer_begin();
    const uint32_t st = transfer(mount, fh, vector, count, offset, total, true, &zero);
    skv_transfer_end();
    if (st)
        return status_error(153841, "Unable to write to a file: %s", st);
    // Success without bytes would repeat the same chunk forever.
    if (zero)
        return msg_create(153841, 10000 + EIO, "Unable to write to a file: %s", ARGDESC_ERRSTR,
                          "the library wrote 0 bytes (Input/output error)");
    return nullptr;
}

errinfo *qx_skcl_fsync(void *mount, int32_t fh)
{
    if (!mount)
        return plain(174211, "Unable to fsync a file. Mount handle is NULL.");
    if (fh == -1)
        return plain(174212, "Unable to fsync a file. Invalid File handle.");
    msg_free(skv_mutex_lock());
    const uint32_t st = libskv.fsync_fn(mount, fh);
    skv_mutex_unlock();
    return st ? status_error(153828, "Unable to synchronize a file or directory: %s", st) : nullptr;
}

errinfo *qx_skcl_ftruncate(void *mount, int32_t fh, int64_t length)
{
    if (!loaded())
        return plain(153256, "Unable to truncate a file.");
    if (!mount)
        return plain(174213, "Unable to truncate a file. Mount handle is NULL");
    if (fh == -1)
        return plain(174214, "Unable to truncate a file. Invalid File handle.");
    msg_free(skv_mutex_lock());
    const uint32_t st = libskv.ftruncate_fn(mount, fh, length);
    skv_mutex_unlock();
    return st ? status_error(153829, "Unable to truncate the file or directory: %s", st) : nullptr;
}

errinfo *qx_skcl_opendir(void *mount, const char *path, skv_dir_handle **dir)
{
    const char *rel = remove_leading_dir_sep(path);
    if (!loaded())
        return with_path(153819, "Unable to open the directory '%s'.", path);
    if (!mount)
        return with_path(174203, "Cannot open directory '%s'. Mount handle is NULL.", path);
    if (!rel)
        rel = "";
    if (std::strlen(rel) >= PATH_BUF)
        return too_long(153820, "Unable to open the directory '%s': %s", path);
    char buf[PATH_BUF];
    qj_strlcpy(buf, rel, sizeof buf);
    const size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '/')
        buf[n - 1] = '\0';
    int32_t fh = -1;
    msg_free(skv_mutex_lock());
    uint32_t st = libskv.open_dir_fn(mount, buf, &fh);
    skv_mutex_unlock();
    if (st)
        return status_error_path(153820, "Unable to open the directory '%s': %s", path, st);
    void *listing = nullptr;
    msg_free(skv_mutex_lock());
    st = libskv.fstat_fn(mount, fh, &listing);
    if (st)
        libskv.close_fn(mount, fh);  // no handle is handed out to close it later
    skv_mutex_unlock();
    if (st)
        return status_error(153824, "Unable to read a directory: %s", st);
    auto *d = static_cast<skv_dir_handle *>(std::calloc(1, sizeof(skv_dir_handle)));
    if (!d) {
        libskv.free_memory_fn(listing);
        msg_free(skv_mutex_lock());
        libskv.close_fn(mount, fh);
        skv_mutex_unlock();
        return msg_create(153824, 10000 + ENOMEM, "Unable to read a directory: %s", ARGDESC_ERRSTR,
                          std::strerror(ENOMEM));
    }
    d->handle = fh;
    d->index = -1;
    d->listing = listing;
    *dir = d;
    return nullptr;
}

errinfo *qx_skcl_readdir(void *mount, skv_dir_handle *dir, qj_dirent *entry, int32_t *end)
{
    if (!loaded())
        return plain(153823, "Unable to read a directory.");
    if (!mount)
        return plain(174204, "Cannot read directory. Mount handle is NULL.");
    if (!dir || dir->handle == -1)
        return plain(174205, "Cannot read directory. Invalid directory handle.");
    const int32_t count = skv_listing_count(dir->listing);
    if (count == 0 || dir->index >= count - 1) {
        *end = 1;
        return nullptr;
    }
    ++dir->index;
    skv_entry_t e{};
    skv_listing_entry(dir->listing, dir->index, &e);
    entry->d_ino = static_cast<ino_t>(e.file_id);
    qj_strlcpy(entry->d_name, e.name, sizeof entry->d_name);
    *end = 0;
    return nullptr;
}

errinfo *qx_skcl_closedir(void *mount, skv_dir_handle *dir)
{
    if (!dir)
        return nullptr;
    if (!loaded())
        return plain(153821, "Unable to close a directory.");
    if (!mount)
        return plain(174206, "Cannot close directory. Mount handle is NULL.");
    if (dir->handle == -1)
        return plain(174207, "Cannot close directory. Invalid directory handle.");
    msg_free(skv_mutex_lock());
    const uint32_t st = libskv.close_fn(mount, dir->handle);
    skv_mutex_unlock();
    errinfo *err = st ? status_error(153822, "Unable to close a directory: %s", st) : nullptr;
    if (dir->listing)
        libskv.free_memory_fn(dir->listing);
    std::free(dir);
    return err;
}

errinfo *qx_skcl_unlink(void *mount, const char *path)
{
    const char *rel = remove_leading_dir_sep(path);
    if (!mount)
        return with_path(174208, "Unable to unlink a file '%s'. Mount handle is NULL.", path);
    const uint32_t st = libskv.unlink_fn(mount, rel ? rel : "");
    return st ? status_error(153825, "Unable to remove a file or directory: %s", st) : nullptr;
}

errinfo *qx_skcl_rmdir(void *mount, const char *path)
{
    return qx_skcl_unlink(mount, path);
}

errinfo *qx_skcl_mkdir(void *mount, const char *path, mode_t mode)
{
    if (empty(path))
        return plain(153826, "Unable to create a directory.");
    if (!mount)
        return with_path(174210, "Unable to create a directory '%s'. Mount handle is NULL.", path);
    const char *rel = remove_leading_dir_sep(path);
    if (std::strlen(rel) >= PATH_BUF)
        return too_long(153827, "Unable to create the directory '%s': %s", path);
    char buf[PATH_BUF];
    qj_strlcpy(buf, rel, sizeof buf);
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '/')
        buf[--n] = '\0';
    uint32_t st = 0;
    for (size_t i = 0; i < n && st == 0; ++i) {
        if (buf[i] != '/')
            continue;
        buf[i] = '\0';
        st = libskv.create_directory_fn(mount, buf);
        buf[i] = '/';
    }
    if (st == 0) {
        st = libskv.create_directory_fn(mount, buf);
        if (st == 0)
            st = libskv.chmod_fn(mount, buf, static_cast<uint32_t>(mode));
    }
    return st ? status_error_path(153827, "Unable to create the directory '%s': %s", path, st)
              : nullptr;
}

errinfo *qx_skcl_mkdirpath(void *mount, const char *path, mode_t mode)
{
    return qx_skcl_mkdir(mount, path, mode);
}

errinfo *qx_skcl_rename(void *mount, const char *old_path, const char *new_path)
{
    if (!mount)
        return with_path(174218, "Unable to rename file '%s'. Mount handle is NULL.", old_path);
    const std::string from = std::string("/") + shown(old_path);
    const std::string to = std::string("/") + shown(new_path);
    if (!loaded())
        return msg_create(153838, CODE_MISUSE, "Unable to rename '%s' to '%s'.", ARGDESC_FILE,
                          from.c_str(), ARGDESC_FILE, to.c_str());
    if (from.size() >= PATH_BUF || to.size() >= PATH_BUF)
        return msg_create(153839, 10000 + ENAMETOOLONG, "Unable to rename '%s' to '%s': %s",
                          ARGDESC_FILE, shown(old_path), ARGDESC_FILE, shown(new_path),
                          ARGDESC_ERRSTR, TOO_LONG);
    if (uint32_t st = libskv.rename_fn(mount, from.c_str(), to.c_str())) {
        const std::string text = skv_status_text(st);
        return msg_create(153839, CODE_MISUSE, "Unable to rename '%s' to '%s': %s", ARGDESC_FILE,
                          shown(old_path), ARGDESC_FILE, shown(new_path), ARGDESC_ERRSTR,
                          text.c_str());
    }
    return nullptr;
}

errinfo *qx_skcl_copy_file(void *mount, const char *source, const char *target)
{
    const char *from = remove_leading_dir_sep(source);
    const char *to = remove_leading_dir_sep(target);
    if (!loaded())
        return plain(153836, "Unable to perform a server side copy.");
    if (!mount)
        return with_path(174217, "Unable to copy file '%s'. Mount handle is NULL.", source);
    if (uint32_t st = libskv.server_side_copy_fn(mount, from ? from : "", to ? to : "")) {
        const std::string text = skv_status_text(st);
        return msg_create(153837, CODE_MISUSE,
                          "Unable to perform a server side copy from '%s' to '%s': %s",
                          ARGDESC_FILE, shown(source), ARGDESC_FILE, shown(target), ARGDESC_ERRSTR,
                          text.c_str());
    }
    return nullptr;
}

errinfo *qx_skcl_access(void *mount, const char *path, int mode)
{
    if (!loaded())
        return plain(153830, "Unable to access a file.");
    if (!mount)
        return with_path(174215, "Unable to access a file '%s'. Mount handle is NULL.", path);
    if (empty(path))
        return plain(153830, "Unable to access a file.");
    if (mode != 0)
        return msg_create(153832, CODE_MISUSE, "Confirmed that the access of %d is not supported.",
                          ARGDESC_INT, inttostr(mode));
    qj_stat_t st{};
    if (errinfo *err = qx_skcl_stat(mount, remove_leading_dir_sep(path), &st)) {
        const std::string inner = err->text ? err->text : "";
        msg_free(err);
        return msg_create(153831, CODE_MISUSE, "Unable to verify the access permissions: %s",
                          ARGDESC_ERRSTR, inner.c_str());
    }
    return nullptr;
}

errinfo *qx_skcl_chmod(void *mount, const char *path, mode_t mode)
{
    if (!loaded() || empty(path))
        return plain(153846, "Unable to change the mode of a file.");
    if (!mount)
        return with_path(174229, "Unable to change the mode of a file '%s'. Mount handle is NULL.",
                         path);
    if (uint32_t st = libskv.chmod_fn(mount, path, static_cast<uint32_t>(mode)))
        return status_error_path(153847, "Unable to change the mode of '%s': %s", path, st);
    return nullptr;
}

errinfo *qx_skcl_getmod(void *mount, const char *path, uint32_t *mode)
{
    if (!loaded() || empty(path))
        return plain(153848, "Unable to retrieve the mode of a file.");
    if (!mount || !mode)
        return with_path(174230,
                         "Unable to retrieve the mode of a file '%s'. Mount handle is NULL.", path);
    if (uint32_t st = libskv.getmode_fn(mount, path, mode))
        return status_error_path(153849, "Unable to retrieve the mode for '%s': %s", path, st);
    return nullptr;
}

errinfo *qx_skcl_copyfile(void *, const char *, const char *, void *)
{
    return not_implemented("qx_skcl_copyfile");
}

errinfo *qx_skcl_clone(void *, const char *, const char *, void *)
{
    return not_implemented("qx_skcl_clone");
}

}  // extern "C"
