// Appliance-side copies, clones, replica records, checksums, retention locks and tiering.
#include "qvr/lib/fsys/zvcl_copy.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "qvr/lib/fsys/zvcl_su.h"

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr uint64_t REMOTE_WINDOW = 262144;
constexpr int TIER_ATTEMPTS = 10;
// A copy without progress for this long fails; the poll pauses after each
// query without progress; the tier start pauses between busy answers.
constexpr int64_t STALL_LIMIT_MS = 600000;
constexpr int IDLE_PAUSE_MS = 1000;
constexpr int TIER_BUSY_PAUSE_MS = 60000;

bool initialised()
{
    return libzvp.instance != -1;
}
const char *shown(const char *s)
{
    return s ? s : "<NULL>";
}
zvp_path_t record(const char *path, const char *su)
{
    return zvp_path_t{su ? su : "", path};
}
std::string dec(uint64_t v)
{
    return std::to_string(v);
}
bool is_dir(uint32_t mode)
{
    return (mode & 0xF000) == 0x4000;
}
// Through void (*)(): the library function has the type F.
template <typename F>
F fn(zvp_any_fn f)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

typedef int (*start_fn)(int32_t, int32_t, const char *);
typedef int (*region_fn)(int32_t, uint64_t, uint64_t, int32_t, int32_t, const char *);
typedef int (*status_fn)(int32_t, int32_t, uint64_t, uint64_t, uint64_t *);
typedef int (*stop_fn)(int32_t, int32_t);
typedef int (*clone_fn)(int32_t, const zvp_path_t *, const zvp_path_t *, int32_t);
typedef int (*clone_flags_fn)(int32_t, const zvp_path_t *, const zvp_path_t *, uint32_t, int32_t);
typedef int (*synth_info_fn)(int32_t, const zvp_path_t *, int32_t, int8_t *, uint64_t *,
                             uint64_t *);
typedef int (*checksum_fn)(int32_t, int32_t, void *, uint64_t *);
typedef int (*retention_fn)(int32_t, const zvp_path_t *, int64_t);
typedef int (*mark_fn)(int32_t, const zvp_path_t *, int32_t);
typedef int (*tier_fn)(int32_t, const zvp_path_t *, int32_t, int32_t);
typedef int (*tier_status_fn)(int32_t, const zvp_path_t *, int32_t, int32_t, uint64_t *, int8_t *);
typedef int (*location_fn)(int32_t, const zvp_path_t *, int32_t *);

errinfo *not_init_copy()
{
    return msg_create(74926, CODE_MISUSE, "ZVCL Error: The library has not been initialized.");
}

// Progress of one copy job: the poll pauses after a query without progress
// and gives up when none came for the stall limit.
class stall_watch {
public:
    stall_watch() : last_us_(qj_monotonic_us()) {}
    // Called after each query; returns the record when the bound is passed.
    errinfo *after(bool progressed)
    {
        const int64_t now = qj_monotonic_us();
        if (progressed) {
            last_us_ = now;
            return nullptr;
        }
        const int64_t idle = (now - last_us_) / 1000;
        if (idle >= STALL_LIMIT_MS)
            return msg_create(209954, 10000 + ETIMEDOUT,
                              "The file copy made no progress for %s seconds.", ARGDESC_INT64,
                              dec(static_cast<uint64_t>(idle / 1000)).c_str());
        qj_sleep_ms(IDLE_PAUSE_MS);
        return nullptr;
    }

private:
    int64_t last_us_;
};

errinfo *copy_worker(int32_t src_cd, const char *src, const char *src_su, int region,
                     uint64_t offset, uint64_t length, int32_t dst_cd, const char *dst,
                     const char *dst_su)
{
    if (!initialised())
        return not_init_copy();
    int32_t sfd = -1, dfd = -1;
    errinfo *err = qx_zvcl_open_with_su(src_cd, src, src_su, 0, 0644, &sfd);
    if (!err)
        err = qx_zvcl_open_with_su(dst_cd, dst, dst_su, O_WRONLY | O_CREAT | O_TRUNC, 0644, &dfd);
    qj_stat_t st{};
    if (!err)
        err = qx_zvcl_stat_with_su(src_cd, src, src_su, &st);
    if (!err) {
        uint64_t total;
        if (region) {
            total = length;
            DPRINTF(9, "copy file region [%s] to [%s] offset [%lu] length [%lu]\n", shown(src),
                    shown(dst), static_cast<unsigned long>(offset),
                    static_cast<unsigned long>(length));
            err = qx_zvcl_filecopy_region_start(sfd, offset, length, dfd, 0, nullptr);
        } else {
            total = static_cast<uint64_t>(st.qj_size);
            DPRINTF(9, "copy file [%s] to [%s] bytes to copy [%lu]\n", shown(src), shown(dst),
                    static_cast<unsigned long>(total));
            err = qx_zvcl_filecopy_start(sfd, dfd, nullptr);
        }
        if (!err) {
            uint64_t progress = 0;
            stall_watch watch;
            while (progress != total && !err) {
                uint64_t now = 0;
                err = qx_zvcl_filecopy_status(sfd, dfd, 0, total, &now);
                if (!err) {
                    const bool moved = now != progress;
                    progress = now;
                    if (progress != total)
                        err = watch.after(moved);
                }
            }
            err_free(qx_zvcl_filecopy_stop(src_cd, dfd));
            DPRINTF(9, "copied [%lu] bytes\n", static_cast<unsigned long>(progress));
        }
    }
    if (sfd != -1)
        err_free(qx_zvcl_close(sfd));
    if (dfd != -1)
        err_free(qx_zvcl_close(dfd));
    return err;
}

}  // namespace

errinfo *qx_zvcl_copyfile_with_su(int32_t src_cd, const char *src, const char *src_su,
                                  int32_t dst_cd, const char *dst, const char *dst_su)
{
    return copy_worker(src_cd, src, src_su, 0, 0, 0, dst_cd, dst, dst_su);
}

errinfo *qx_zvcl_copyfile(int32_t src_cd, const char *src, int32_t dst_cd, const char *dst)
{
    return copy_worker(src_cd, src, nullptr, 0, 0, 0, dst_cd, dst, nullptr);
}

errinfo *qx_zvcl_copyfile_region_with_su(int32_t src_cd, const char *src, const char *src_su,
                                         int region, uint64_t offset, uint64_t length,
                                         int32_t dst_cd, const char *dst, const char *dst_su)
{
    return copy_worker(src_cd, src, src_su, region, offset, length, dst_cd, dst, dst_su);
}

errinfo *qx_zvcl_copyfile_region(int32_t src_cd, const char *src, int region, uint64_t offset,
                                 uint64_t length, int32_t dst_cd, const char *dst)
{
    return copy_worker(src_cd, src, nullptr, region, offset, length, dst_cd, dst, nullptr);
}

errinfo *qx_zvcl_filecopy_start(int32_t src_fd, int32_t dst_fd, const char *host)
{
    if (!initialised())
        return host ? msg_create(79235, CODE_MISUSE,
                                 "Starting a file copy on '%s' failed (ZVCL library not "
                                 "initialized)).",
                                 ARGDESC_HOST, host)
                    : msg_create(79815, CODE_MISUSE,
                                 "Starting a file copy failed (ZVCL library not initialized)).");
    if (!libzvp.filecopy_start_fn)
        return zvcl_not_supported("zvp_filecopy_start");
    int e = fn<start_fn>(libzvp.filecopy_start_fn)(src_fd, dst_fd, host);
    if (!e)
        return nullptr;
    return host ? zvcl_lib_error(107517, e, "Starting a file copy on '%s' failed [%d] (%s).",
                                 ARGDESC_HOST, host)
                : zvcl_lib_error(79816, e, "Starting a file copy failed ([%d] %s).");
}

errinfo *qx_zvcl_filecopy_region_start(int32_t src_fd, uint64_t offset, uint64_t length,
                                       int32_t dst_fd, int32_t fifth, const char *name)
{
    if (!initialised())
        return msg_create(157332, CODE_MISUSE,
                          "Starting a file region copy failed (ZVCL library not initialized)).");
    if (!libzvp.filecopy_region_start_fn)
        return msg_create(157333, CODE_MISUSE,
                          "Starting a file region copy failed (function is not supported)).");
    int e = fn<region_fn>(libzvp.filecopy_region_start_fn)(src_fd, offset, length, dst_fd, fifth,
                                                           name);
    if (!e)
        return nullptr;
    return name ? zvcl_lib_error_code(157334, 11000, e,
                                      "Starting a file range copy on '%s' failed [%d] (%s).",
                                      ARGDESC_STRING, name)
                : zvcl_lib_error(157335, e, "Starting a file range copy failed ([%d] %s).");
}

errinfo *qx_zvcl_filecopy_status(int32_t src_fd, int32_t dst_fd, uint64_t offset, uint64_t length,
                                 uint64_t *progress)
{
    *progress = 0;
    if (!initialised())
        return msg_create(79239, CODE_MISUSE,
                          "Retrieving the status of a file copy operation failed (ZVCL library not "
                          "initialized)).");
    if (!libzvp.filecopy_status_fn)
        return zvcl_not_supported("zvp_filecopy_status");
    uint64_t done = 0;
    if (int e = fn<status_fn>(libzvp.filecopy_status_fn)(src_fd, dst_fd, offset, length, &done))
        return zvcl_lib_error(107519, e,
                              "Retrieving the status of a file copy operation failed [%d] (%s).");
    *progress = done;
    return nullptr;
}

errinfo *qx_zvcl_filecopy_stop(int32_t cd, int32_t dst_fd)
{
    if (!initialised())
        return msg_create(79237, CODE_MISUSE,
                          "Stopping a file copy operation failed (ZVCL library not initialized)).");
    if (!libzvp.filecopy_stop_fn)
        return zvcl_not_supported("zvp_filecopy_stop");
    int e = fn<stop_fn>(libzvp.filecopy_stop_fn)(cd, dst_fd);
    return e ? zvcl_lib_error(107518, e, "Stopping a file copy operation failed [%d] (%s).")
             : nullptr;
}

errinfo *qx_zvcl_copyfile_remote(int32_t cd, const char *src, const char *host,
                                 const char *remote_path)
{
    if (!initialised())
        return msg_create(108360, CODE_MISUSE,
                          "Remote filecopy failed (The library has not been initialized).");
    int32_t sfd = -1, rfd = -1;
    qj_stat_t st{};
    errinfo *err = qx_zvcl_open(cd, src, 0, 0644, &sfd);
    if (!err)
        err = qx_zvcl_stat(cd, src, &st);
    if (!err)
        err = qx_zvcl_open_remote(cd, host, remote_path, O_WRONLY | O_CREAT | O_TRUNC, 0644, &rfd);
    if (!err && !(err = qx_zvcl_filecopy_start(sfd, rfd, host))) {
        const uint64_t size = static_cast<uint64_t>(st.qj_size);
        uint64_t progress = 0;
        stall_watch watch;
        while (progress < size && !err) {
            uint64_t got = 0;
            err = qx_zvcl_filecopy_status(sfd, rfd, progress, REMOTE_WINDOW, &got);
            if (!err) {
                progress += got;
                if (progress < size)
                    err = watch.after(got != 0);
            }
        }
        err_free(qx_zvcl_filecopy_stop(cd, rfd));
    }
    if (sfd != -1)
        err_free(qx_zvcl_close(sfd));
    if (rfd != -1)
        err_free(qx_zvcl_close(rfd));
    return err;
}

errinfo *qx_zvcl_gcopyfile_remote(int32_t cd, const char *host, zv_gcopy_item *items,
                                  uint32_t count)
{
    if (!initialised())
        return msg_create(108361, CODE_MISUSE,
                          "Remote group file copy failed (The library has not been initialized).");
    for (uint32_t i = 0; i < count; ++i) {
        zv_gcopy_item &it = items[i];
        it.source_fd = it.destination_fd = -1;
        it.copied = 0;
        it.flags = 0;
        it.err = nullptr;
        if (!it.source || !it.destination) {
            it.err = msg_create(108362, CODE_MISUSE,
                                "qx_zvcl_gfilecopy_remote: one of src/dst path is invalid");
            it.flags |= ZV_GCOPY_NO_PATH;
            continue;
        }
        it.flags |= ZV_GCOPY_PATHS;
        if ((it.err = qx_zvcl_open(cd, it.source, 0, 0644, &it.source_fd)) != nullptr) {
            it.flags |= ZV_GCOPY_SRC_FAIL;
            continue;
        }
        it.flags |= ZV_GCOPY_SRC_OPEN;
        if ((it.err = qx_zvcl_open_remote(cd, host, it.destination, O_WRONLY | O_CREAT | O_TRUNC,
                                          0644, &it.destination_fd)) != nullptr)
            it.flags |= ZV_GCOPY_DST_FAIL;
        else
            it.flags |= ZV_GCOPY_DST_OPEN;
    }
    // Phases and passes cover the items before the first one with a record.
    uint32_t sound = 0;
    auto first_failed = [&] {
        uint32_t n = 0;
        while (n < count && !items[n].err)
            ++n;
        return n;
    };
    sound = first_failed();
    for (uint32_t i = 0; i < sound; ++i) {
        if ((items[i].err = qx_zvcl_stat(cd, items[i].source, &items[i].status)) != nullptr) {
            items[i].flags |= ZV_GCOPY_STAT_FAIL;
            break;
        }
        items[i].flags |= ZV_GCOPY_STAT;
    }
    sound = first_failed();
    for (uint32_t i = 0; i < sound; ++i) {
        if ((items[i].err = qx_zvcl_filecopy_start(items[i].source_fd, items[i].destination_fd,
                                                   host)) != nullptr) {
            items[i].flags |= ZV_GCOPY_START_FAIL;
            break;
        }
        items[i].flags |= ZV_GCOPY_STARTED;
    }
    auto stop = [&](zv_gcopy_item &it) {
        err_free(qx_zvcl_filecopy_stop(cd, it.destination_fd));
        it.flags |= ZV_GCOPY_STOPPED;
    };
    stall_watch watch;
    for (;;) {
        sound = first_failed();
        bool running = false;
        for (uint32_t i = 0; i < sound; ++i)
            running = running ||
                      ((items[i].flags & ZV_GCOPY_STARTED) && !(items[i].flags & ZV_GCOPY_STOPPED));
        if (!running)
            break;
        bool progressed = false;
        for (uint32_t i = 0; i < sound; ++i) {
            zv_gcopy_item &it = items[i];
            const uint64_t size = static_cast<uint64_t>(it.status.qj_size);
            if (it.copied < size) {
                uint64_t got = 0;
                if ((it.err = qx_zvcl_filecopy_status(it.source_fd, it.destination_fd, it.copied,
                                                      REMOTE_WINDOW, &got)) != nullptr) {
                    it.flags |= ZV_GCOPY_POLL_FAIL;
                    stop(it);
                    break;
                }
                it.copied += got;
                progressed = progressed || got != 0;
                if (it.copied < size)
                    continue;
            }
            stop(it);
        }
        if (first_failed() < sound)
            continue;
        if (errinfo *stalled = watch.after(progressed)) {
            // Every unfinished copy of the pass fails at the bound.
            for (uint32_t i = 0; i < sound; ++i)
                if (!(items[i].flags & ZV_GCOPY_STOPPED)) {
                    items[i].err = err_dup(stalled);
                    items[i].flags |= ZV_GCOPY_POLL_FAIL;
                    stop(items[i]);
                }
            err_free(stalled);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        zv_gcopy_item &it = items[i];
        if ((it.flags & ZV_GCOPY_SRC_OPEN) && it.source_fd != -1)
            err_free(qx_zvcl_close(it.source_fd));
        if ((it.flags & ZV_GCOPY_DST_OPEN) && it.destination_fd != -1)
            err_free(qx_zvcl_close(it.destination_fd));
        if (it.err || (it.flags & ZV_GCOPY_FAILURES)) {
            DPRINTF(1, "gfilecopy file[%s] fail!\n", shown(it.source));
            DPRINTF(1, "gfilecopy file[%s] status(%x)!\n", shown(it.source), it.flags);
        } else {
            DPRINTF(9, "gfilecopy file[%s] Success!\n", shown(it.source));
            DPRINTF(9, "gfilecopy file[%s] status(%x)!\n", shown(it.source), it.flags);
        }
    }
    if (count == 0 || items[0].err)
        return msg_create(108364, CODE_MISUSE, "all files fail to copy");
    return nullptr;
}

errinfo *qx_zvcl_clone_with_su(int32_t cd, const char *src, const char *src_su, const char *dst,
                               const char *dst_su, int8_t flag)
{
    if (!initialised())
        return not_init_copy();
    if (src_su)
        DPRINTF(5, "zvcl clone using source storage unit %s\n", src_su);
    if (dst_su)
        DPRINTF(5, "zvcl clone using destination storage unit %s\n", dst_su);
    if (!libzvp.clone_fn)
        return zvcl_not_supported("zvp_clone");
    const zvp_path_t a = record(src, src_su), b = record(dst, dst_su);
    if (int e = fn<clone_fn>(libzvp.clone_fn)(cd, &a, &b, static_cast<int32_t>(flag)))
        return msg_create(109247, zvcl_err_code(e),
                          "The source file %s could not be cloned to the location %s [%d]",
                          ARGDESC_FILE, shown(src), ARGDESC_FILE, shown(dst), ARGDESC_INT,
                          inttostr(e));
    return nullptr;
}

errinfo *qx_zvcl_clone(int32_t cd, const char *src, const char *dst, int8_t flag)
{
    return qx_zvcl_clone_with_su(cd, src, nullptr, dst, nullptr, flag);
}

errinfo *qx_zvcl_clone_with_flags(int32_t cd, const char *src, const char *dst, uint32_t flags,
                                  int32_t fifth)
{
    if (!initialised())
        return msg_create(158951, CODE_MISUSE,
                          "Cannot clone file '%s' with flags because the ZVCL library is not "
                          "initialized.",
                          ARGDESC_FILE, shown(src));
    if (!libzvp.clone_with_flags_fn)
        return zvcl_not_supported("zvp_clone_with_flags");
    DPRINTF(5, "qx_zvcl_clone_with_flags: cloning %s to %s with flags = %d\n", shown(src),
            shown(dst), static_cast<int>(flags));
    const zvp_path_t a = record(src, nullptr), b = record(dst, nullptr);
    if (int e = fn<clone_flags_fn>(libzvp.clone_with_flags_fn)(cd, &a, &b, flags & 0x7, fifth))
        return zvcl_lib_error(158952, e, "Failed to clone %s to %s. [%d] (%s).", ARGDESC_FILE,
                              shown(src), ARGDESC_FILE, shown(dst));
    return nullptr;
}

errinfo *qx_zvcl_filecopy_record_replica_with_su(int32_t cd, const char *src, const char *src_su,
                                                 const char *dst, const char *dst_su, int32_t last)
{
    if (!initialised())
        return not_init_copy();
    if (src_su)
        DPRINTF(5, "recording replica using source storage unit %s\n", src_su);
    if (dst_su)
        DPRINTF(5, "recording replica using destination storage unit %s\n", dst_su);
    if (!libzvp.filecopy_record_replica_fn)
        return zvcl_not_supported("zvp_filecopy_record_replica");
    const zvp_path_t a = record(src, src_su), b = record(dst, dst_su);
    if (int e = fn<clone_fn>(libzvp.filecopy_record_replica_fn)(cd, &a, &b, last))
        return msg_create(141963, zvcl_err_code(e),
                          "Unable to preserve file replica of source path %s and destination path "
                          "%s [%d]",
                          ARGDESC_FILE, shown(src), ARGDESC_FILE, shown(dst), ARGDESC_INT,
                          inttostr(e));
    return nullptr;
}

errinfo *qx_zvcl_filecopy_record_replica(int32_t cd, const char *src, const char *dst, int32_t last)
{
    return qx_zvcl_filecopy_record_replica_with_su(cd, src, nullptr, dst, nullptr, last);
}

errinfo *qx_zvcl_filecopy_synth_info_with_su(int32_t cd, int32_t second, const char *path,
                                             const char *su, int32_t *used, uint64_t *count,
                                             uint64_t *bitmap)
{
    if (!initialised())
        return msg_create(108357, CODE_MISUSE,
                          "filecopy synth info failed '%s' failed (ZVCL library not initialized)).",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.filecopy_synth_info_fn)
        return msg_create(108358, CODE_MISUSE,
                          "LibZvlink does not support zvp_filecopy_synth_info function.");
    DPRINTF(5, "qx_zvcl_filecopy_synth_info: path=%s\n", shown(path));
    if (su)
        DPRINTF(5, "recording replica using source storage unit %s\n", su);
    const zvp_path_t p = record(path, su);
    int8_t flag = 0;
    uint64_t n = 0, bits = 0;
    int e = fn<synth_info_fn>(libzvp.filecopy_synth_info_fn)(cd, &p, second, &flag, &n, &bits);
    *used = flag;
    *count = n;
    *bitmap = bits;
    DPRINTF(5, "synth_info: Synth repl is %s\n", flag == 1 ? "USED" : "NOT-USED");
    DPRINTF(5, "Synth repl num basefiles(%s)\n", dec(n).c_str());
    DPRINTF(5, "Synth repl bitmap for basefiles(%s)\n", dec(bits).c_str());
    return e ? zvcl_lib_error(108359, e, "filecopy synth info '%s' failed ([%d] %s).", ARGDESC_FILE,
                              shown(path))
             : nullptr;
}

errinfo *qx_zvcl_filecopy_synth_info(int32_t cd, int32_t second, const char *path, int32_t *used,
                                     uint64_t *count, uint64_t *bitmap)
{
    return qx_zvcl_filecopy_synth_info_with_su(cd, second, path, nullptr, used, count, bitmap);
}

errinfo *qx_zvcl_checksum_file(int32_t cd, const char *path, int32_t type, void *out,
                               uint64_t *length)
{
    if (!initialised())
        return msg_create(143092, CODE_MISUSE,
                          "qx_zvcl_checksum_file failed (ZVCL library not initialized).");
    if (!libzvp.checksum_file_fn)
        return zvcl_not_supported("zvp_checksum_file");
    int32_t fd = -1;
    if (errinfo *err = qx_zvcl_open(cd, path, 0, 0644, &fd))
        return err;
    int e = fn<checksum_fn>(libzvp.checksum_file_fn)(fd, type, out, length);
    errinfo *err = e ? zvcl_lib_error(143093, e, "checksum_file failed [%d] (%s).") : nullptr;
    err_free(qx_zvcl_close(fd));
    return err;
}

errinfo *qx_zvcl_set_retention_time_with_su(int32_t cd, const char *path, const char *su,
                                            int64_t when)
{
    if (!initialised())
        return msg_create(169683, CODE_MISUSE,
                          "Setting of retention lock for file '%s' failed (ZVCL library not "
                          "initialized).",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.set_retention_time_fn)
        return zvcl_not_supported("zvp_set_retention_time");
    const zvp_path_t p = record(path, su);
    zvp_stat_t st{};
    if (int e = libzvp.stat_fn(cd, &p, &st))
        return zvcl_lib_error(107512, e, "Retrieving statistics for '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path));
    if (!is_dir(st.mode)) {
        if (int e = fn<retention_fn>(libzvp.set_retention_time_fn)(cd, &p, when))
            return zvcl_lib_error(169684, e,
                                  "Setting of retention lock for file '%s' failed [%d] (%s).",
                                  ARGDESC_FILE, shown(path));
        return nullptr;
    }
    DPRINTF(5,
            "The path \"%s\" is a directory. Recursively setting Stovane Retention Lock on all "
            "files in the directory.\n",
            shown(path));
    int64_t handle = 0;
    if (errinfo *err = qx_zvcl_opendir_with_su(cd, path, su, &handle))
        return err;
    if (handle == 0)
        return nullptr;
    errinfo *result = nullptr;
    for (;;) {
        qj_dirent entry{};
        int end = 0;
        if ((result = qx_zvcl_readdir(handle, &entry, &end)) != nullptr || end)
            break;
        if (!std::strcmp(entry.d_name, ".") || !std::strcmp(entry.d_name, ".."))
            continue;
        char full[4096];
        if ((result = qx_zvcl_build_full_path(path, entry.d_name, full, sizeof full)) ||
            (result = qx_zvcl_set_retention_time_with_su(cd, full, su, when)))
            break;
    }
    err_free(qx_zvcl_closedir(handle));
    return result;
}

errinfo *qx_zvcl_set_retention_time(int32_t cd, const char *path, int64_t when)
{
    return qx_zvcl_set_retention_time_with_su(cd, path, nullptr, when);
}

errinfo *qx_zvcl_mark_for_tier_movement(int32_t cd, const char *path, int keep)
{
    if (!initialised())
        return msg_create(158943, CODE_MISUSE,
                          "Cannot mark file '%s' for tier movement because the ZVCL library is not "
                          "initialized.",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.mark_for_tier_movement_fn)
        return zvcl_not_supported("zvp_mark_for_tier_movement");
    DPRINTF(5,
            "qx_zvcl_mark_for_tier_movement: making '%s' for movement to a cloud with movement "
            "flag = %s\n",
            shown(path), keep ? "none" : "unset");
    const zvp_path_t p = record(path, nullptr);
    errinfo *err = nullptr;
    if (int e = fn<mark_fn>(libzvp.mark_for_tier_movement_fn)(cd, &p, keep ? 0 : 1)) {
        char *text = qx_zvcl_get_last_error_info(e, nullptr);
        err = msg_create(164396, 290000 + e % 1000,
                         "Unable to mark the file '%s' for moving to the Stovane Cloud Tier: %s "
                         "(%d).",
                         ARGDESC_FILE, shown(path), ARGDESC_ERRSTR, text ? text : "", ARGDESC_INT,
                         inttostr(e));
        std::free(text);
    }
    DPRINTF(5, "qx_zvcl_mark_for_tier_movement: file '%s' marked for movement\n", shown(path));
    return err;
}

errinfo *qx_zvcl_move_to_tier_start(int32_t cd, const char *path, int32_t, int32_t)
{
    if (!initialised())
        return msg_create(158945, CODE_MISUSE,
                          "Cannot move file '%s' to tier start because the ZVCL library is not "
                          "initialized.",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.move_to_tier_start_fn || !libzvp.get_file_storage_tier_location_fn)
        return zvcl_not_supported("zvp_move_to_tier_start");
    DPRINTF(5, "qx_zvcl_move_to_tier_start: start moving '%s' to the active tier\n", shown(path));
    int capable = 0;
    err_free(qx_zvcl_is_zvct_recall_throw_overflow_error_capable(cd, &capable));
    const zvp_path_t p = record(path, nullptr);
    int e = 0;
    for (int attempts = 0;;) {
        int32_t location = 0;
        e = fn<location_fn>(libzvp.get_file_storage_tier_location_fn)(cd, &p, &location);
        if (e == 5009)
            break;
        e = fn<tier_fn>(libzvp.move_to_tier_start_fn)(cd, &p, 0, 1);
        if (e == 5009)
            e = 5002;
        if (e != 5002)
            break;
        qj_sleep_ms(TIER_BUSY_PAUSE_MS);
        if (++attempts >= TIER_ATTEMPTS)
            break;
    }
    errinfo *err = e ? zvcl_lib_error(158946, e,
                                      "Cannot start the movement of file %s to the Active Tier. "
                                      "[%d] (%s).",
                                      ARGDESC_FILE, shown(path))
                     : nullptr;
    DPRINTF(5, "qx_zvcl_move_to_tier_start: started moving file '%s' to the active tier\n",
            shown(path));
    return err;
}

errinfo *qx_zvcl_move_to_tier_stop(int32_t cd, const char *path, int32_t, int32_t)
{
    if (!initialised())
        return msg_create(158947, CODE_MISUSE,
                          "Cannot move file %s to tier stop because the ZVCL library is not "
                          "initialized.",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.move_to_tier_stop_fn)
        return zvcl_not_supported("zvp_move_to_tier_stop");
    DPRINTF(5, "qx_zvcl_move_to_tier_stop: stop moving '%s' to the active tier\n", shown(path));
    const zvp_path_t p = record(path, nullptr);
    int e = fn<tier_fn>(libzvp.move_to_tier_stop_fn)(cd, &p, 0, 1);
    DPRINTF(5, "qx_zvcl_move_to_tier_stop: stopped moving file '%s' to the active tier\n",
            shown(path));
    return e ? zvcl_lib_error(
                   158948, e,
                   "Cannot stop the movement of file '%s' to the Active Tier. [%d] (%s).",
                   ARGDESC_FILE, shown(path))
             : nullptr;
}

errinfo *qx_zvcl_move_to_tier_status(int32_t cd, const char *path, int32_t, int32_t,
                                     uint64_t *status, int32_t *completed)
{
    if (!initialised())
        return msg_create(158949, CODE_MISUSE,
                          "Cannot move file '%s' to tier status because the ZVCL library is not "
                          "initialized.",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.move_to_tier_status_fn)
        return zvcl_not_supported("zvp_move_to_tier_status");
    DPRINTF(5, "qx_zvcl_move_to_tier_status: requesting status of '%s' moving to the active tier\n",
            shown(path));
    const zvp_path_t p = record(path, nullptr);
    uint64_t s = 0;
    int8_t done = 0;
    if (int e = fn<tier_status_fn>(libzvp.move_to_tier_status_fn)(cd, &p, 0, 1, &s, &done))
        return zvcl_lib_error(158950, e,
                              "Cannot determine the status of the request to move file '%s' to "
                              "the Active Tier. [%d] (%s).",
                              ARGDESC_FILE, shown(path));
    *status = s;
    *completed = done;
    DPRINTF(5, "qx_zvcl_move_to_tier_status: File '%s' movement to the active tier status is %s\n",
            shown(path), done ? "completed" : "not completed");
    return nullptr;
}

errinfo *qx_zvcl_get_file_storage_tier_location(int32_t cd, const char *path, int32_t *location)
{
    if (!initialised())
        return msg_create(158953, CODE_MISUSE,
                          "Cannot determine the file storage tier location for file '%s' because "
                          "the ZVCL library is not initialized.",
                          ARGDESC_FILE, shown(path));
    if (!libzvp.get_file_storage_tier_location_fn)
        return zvcl_not_supported("zvp_get_file_storage_tier_location");
    DPRINTF(5, "qx_zvcl_get_file_storage_tier_location: requesting storage tier of '%s'\n",
            shown(path));
    const zvp_path_t p = record(path, nullptr);
    int32_t at = 0;
    if (int e = fn<location_fn>(libzvp.get_file_storage_tier_location_fn)(cd, &p, &at))
        return zvcl_lib_error(158954, e,
                              "Cannot determine the file storage tier location for file %s. [%d] "
                              "(%s).",
                              ARGDESC_FILE, shown(path));
    *location = at == 1 || at == 2 ? at : 0;
    return nullptr;
}

errinfo *qx_zvcl_get_file_segment_type(int32_t cd, const char *path, int32_t *type)
{
    *type = 0;
    if (!initialised())
        return msg_create(160984, CODE_MISUSE,
                          "Get file segment type for the file '%s' failed (ZVCL library not "
                          "initialized).",
                          ARGDESC_FILE, shown(path));
    DPRINTF(5, "qx_zvcl_get_file_segment_type for [%s]\n", shown(path));
    if (errinfo *err = qx_zvcl_is_fss_capable(cd)) {
        DPRINTF(5, "Path segment type set to VSS since FSS is not supported by the platform [%s]",
                err->text ? err->text : "");
        err_free(err);
        return nullptr;
    }
    if (!libzvp.get_file_segment_type_fn)
        return zvcl_not_supported("zvp_get_file_segment_type");
    const zvp_path_t p = record(path, nullptr);
    int32_t answer = 0;
    if (int e = fn<location_fn>(libzvp.get_file_segment_type_fn)(cd, &p, &answer))
        return zvcl_lib_error(160985, e,
                              "Cannot determine the file [%s] segment type. Error [%d] [%s].",
                              ARGDESC_FILE, shown(path));
    if (answer == 1 || answer == 2)
        *type = 1;
    return nullptr;
}
