// Automated multi-streaming on appliances: slicing by synthesis, joining and clean-up.
#include "qvr/lib/fsys/zvcl_split.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjpath.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "qvr/lib/fsys/zvcl_su.h"
#include "qvr/lib/fsys/zvcl_tree.h"

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr size_t NAME_MAX_CHARS = 4095;

std::string dec(uint64_t v)
{
    return std::to_string(v);
}

void post(uint32_t flags, errinfo *err)
{
    msg_post(flags, err);
    err_free(err);
}

// 0, 1 (basic) or 2 (range) for one appliance by its operating-system version.
int judge(int32_t cd)
{
    int major = 0, minor = 0, patch = 0, eng = 0, build = 0;
    if (qx_zvcl_get_zvos_version(cd, &major, &minor, &patch, &eng, &build) < 2) {
        post(MSG_STDERR, msg_create(143099, CODE_MISUSE,
                                    "Unable to get the system information of the source Stovane "
                                    "system to verify automated multi-streaming support.\n"));
        return 0;
    }
    if (major < 5 || (major == 5 && minor <= 2)) {
        DPRINTF(2, "Source ZV does not support the VSR feature required for automated "
                   "multi-streaming.\n");
        return 0;
    }
    if (major > 5)
        return 2;
    DPRINTF(2, "ZV supports basic file copy.\n");
    return 1;
}

struct side {
    std::string work_dir;
    std::string prefix;
    bool created = false;
};

errinfo *work_dir_and_prefix(int32_t cd, const char *path, const char *base, bool source_side,
                             side *out)
{
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (!*name)
        return msg_create(143112, CODE_MISUSE,
                          "Unable to get the basename of the source file '%s'.\n", ARGDESC_FILE,
                          path);
    DPRINTF(7, "create_work_dir_and_slice_prefix path [%s] file_name [%s]\n", path, name);
    std::string dir;
    if (source_side) {
        const char *p = path;
        for (int found = 0; found < 3; ++p) {
            if (!*p)
                return msg_create(143174, CODE_MISUSE, "Invalid source file path given: '%s'",
                                  ARGDESC_FILE, path);
            if (*p == '/')
                ++found;
        }
        dir = std::string(path, static_cast<size_t>(p - path)) + "active/" + name + "_ams";
    } else {
        dir = std::string(path) + "_ams";
    }
    if (dir.size() > NAME_MAX_CHARS)
        return msg_create(143114, CODE_MISUSE,
                          "Unable to create the work directory name for file '%s'", ARGDESC_FILE,
                          path);
    qj_stat_t st{};
    errinfo *probe = qx_zvcl_stat(cd, dir.c_str(), &st);
    const bool existed = probe == nullptr;
    err_free(probe);
    if (errinfo *err = qx_zvcl_mkdirpath(cd, dir.c_str(), 0755)) {
        const bool exists = err->code % 1000 == 17;
        err_free(err);
        if (!exists)
            return msg_create(143115, CODE_MISUSE,
                              "Unable to create the work directory on the ZV system '%s'",
                              ARGDESC_FILE, dir.c_str());
    }
    out->created = !existed;
    out->work_dir = dir;
    out->prefix = dir + "/" + base + ".";
    if (out->prefix.size() > NAME_MAX_CHARS) {
        if (out->created) {
            if (errinfo *err = qx_zvcl_remove_path(cd, dir.c_str())) {
                err_print(err);
                err_free(err);
            }
        }
        return msg_create(143116, CODE_MISUSE, "Unable to create full path of source slice file");
    }
    return nullptr;
}

errinfo *synthesize_region(int32_t cd, const char *target, int target_flags, uint64_t at,
                           const char *source, uint64_t offset, uint64_t length)
{
    int32_t tfd = -1, sfd = -1;
    if (errinfo *err = qx_zvcl_open(cd, target, target_flags, 0644, &tfd))
        return err;
    errinfo *err = qx_zvcl_open(cd, source, 0, 0644, &sfd);
    if (!err) {
        const zv_extent region{static_cast<int64_t>(offset), length, 0};
        uint64_t total = length;
        err = qx_zvcl_synthesize_file(sfd, tfd, at, 0, 1, &region, 0, &total);
        if (!err && total != length)
            err = msg_create(143118, CODE_MISUSE,
                             "Synthesize length mismatch. Expected: %d, Actual: %d", ARGDESC_INT64,
                             dec(length).c_str(), ARGDESC_INT64, dec(total).c_str());
        if (errinfo *closing = qx_zvcl_close(sfd)) {
            err_print(closing);
            err_free(closing);
        }
    }
    if (errinfo *closing = qx_zvcl_close(tfd)) {
        err_print(closing);
        err_free(closing);
    }
    return err;
}

std::string hex(uint32_t n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", n);
    return buf;
}

std::string parent_of(const char *path)
{
    char out[4096];
    return getpathparent(path, out, sizeof out) ? out : "";
}

}  // namespace

int qx_zvcl_is_ams_supported_zv_env(int32_t src_cd, int32_t dst_cd)
{
    if (libzvp.instance == -1) {
        post(MSG_STDOUT, msg_create(143094, CODE_MISUSE,
                                    "Unable to determine if automated multi-streaming is supported "
                                    "(The library has not been initialized).\n"));
        return 0;
    }
    if (src_cd == -1 || dst_cd == -1) {
        post(MSG_STDOUT,
             msg_create(143095, CODE_MISUSE,
                        "Unable to determine if automated multi-streaming is supported "
                        "(Invalid source or destination ZV connection descriptors).\n"));
        return 0;
    }
    zvp_version_t v{};
    if (errinfo *err = qx_zvcl_version(&v)) {
        post(MSG_STDOUT, msg_create(143096, CODE_MISUSE,
                                    "Unable to determine if automated multi-streaming is supported "
                                    "(Failed to get zvcl version: %s).\n",
                                    ARGDESC_ERRINFO, err));
        err_free(err);
        return 0;
    }
    if (!zvcl_version_at_least(&v, 2, 5, 0, 0)) {
        DPRINTF(2, "Zvlink version does not support automated multi-streaming.\n");
        return 0;
    }
    const bool range = zvcl_version_at_least(&v, 3, 3, 0, 0);
    if (!range)
        DPRINTF(2, "Zvlink version does not support range filecopy.\n");
    const int a = judge(src_cd), b = judge(dst_cd);
    if (a && b) {
        if (a == 2 && b == 2 && range) {
            DPRINTF(2, "all elements support range automated multi-streaming.\n");
            return 2;
        }
        DPRINTF(2, "setup support basic automated multi-streaming.\n");
        return 1;
    }
    DPRINTF(2, "connections do not support automated multi-streaming.\n");
    return 0;
}

uint64_t zvcl_ams_slice_length(uint64_t size, int factor, uint32_t streams)
{
    const unsigned f = static_cast<unsigned>(factor) & 63u;
    if (factor != 31)
        post(MSG_STDERR, msg_create(143117, CODE_MISUSE,
                                    "Replication is using %d as the slice factor. The default "
                                    "slice size factor is 31.\n",
                                    ARGDESC_INT, inttostr(factor)));
    uint64_t n = 1;
    if (streams != 0) {
        n = ((size >> f) + 1) / streams;
        if (n == 0)
            n = 1;
    }
    return n << f;
}

int qx_zvcl_is_ams_supported_file_size(uint64_t size, int factor, uint32_t streams)
{
    const uint64_t length = zvcl_ams_slice_length(size, factor, streams);
    if (size >= (3 * length) >> 1)
        return 1;
    DPRINTF(2, "File size is too small for automated multi-streaming.\n");
    return 0;
}

errinfo *qx_zvcl_split_file(int32_t src_cd, int32_t dst_cd, const char *src_path,
                            const char *dst_path, const char *base, int factor, uint32_t streams,
                            zv_slice_list *list, int32_t level)
{
    if (src_cd == -1 || dst_cd == -1)
        return msg_create(143101, CODE_MISUSE, "Invalid Stovane connection descriptors.");
    if (!src_path || !dst_path)
        return msg_create(143102, CODE_MISUSE, "NULL source/destination path.");
    if (!list)
        return msg_create(143103, CODE_MISUSE, "Invalid pointer to the slice list.");
    list->head = list->tail = nullptr;
    list->count = 0;
    if (!base)
        base = "";
    qj_stat_t st{};
    if (errinfo *err = qx_zvcl_stat(src_cd, src_path, &st))
        return err;
    const uint64_t size = static_cast<uint64_t>(st.qj_size);
    const uint64_t length = zvcl_ams_slice_length(size, factor, streams);
    const uint64_t limit = (3 * length) >> 1;
    DPRINTF(5, "qx_zvcl_split_file: Calculated preferred slice length=%s\n", dec(length).c_str());
    side source, destination;
    if (level == 1) {
        if (errinfo *err = work_dir_and_prefix(src_cd, src_path, base, true, &source))
            return err;
    } else {
        source.prefix = src_path;
        DPRINTF(5, "ams file source offset support src file [%s]\n", src_path);
    }
    if (errinfo *err = work_dir_and_prefix(dst_cd, dst_path, base, false, &destination)) {
        if (level == 1) {
            if (errinfo *gone = qx_zvcl_rmdir(src_cd, source.work_dir.c_str())) {
                if (gone->code % 1000 != 39)
                    err_print(gone);
                err_free(gone);
            }
        }
        return err;
    }
    uint64_t offset = 0, remaining = size;
    do {
        const uint64_t piece = limit < remaining ? length : remaining;
        const uint32_t number = list->count;
        const std::string src_name = level == 1 ? source.prefix + hex(number) : src_path;
        const std::string dst_name = destination.prefix + hex(number);
        zv_slice *slice = src_name.size() > NAME_MAX_CHARS || dst_name.size() > NAME_MAX_CHARS
                              ? nullptr
                              : static_cast<zv_slice *>(std::calloc(1, sizeof(zv_slice)));
        if (!slice)
            return msg_create(143105, CODE_MISUSE,
                              "Failed to create slice %s (#%u), from offset %lu for %lu bytes",
                              ARGDESC_FILE, source.prefix.c_str(), ARGDESC_UINT, uinttostr(number),
                              ARGDESC_INT64, dec(offset).c_str(), ARGDESC_INT64,
                              dec(piece).c_str());
        std::memcpy(slice->source_name, src_name.c_str(), src_name.size() + 1);
        std::memcpy(slice->destination_name, dst_name.c_str(), dst_name.size() + 1);
        slice->source_fd = slice->destination_fd = -1;
        slice->offset = offset;
        slice->length = piece;
        slice->number = number;
        slice->level = level;
        slice->prev = list->tail;
        if (list->tail)
            list->tail->next = slice;
        else
            list->head = slice;
        list->tail = slice;
        ++list->count;
        DPRINTF(5, "create slice with src name [%s] dst name [%s] offset [%lu] ams level [%d]\n",
                slice->source_name, slice->destination_name, static_cast<unsigned long>(offset),
                level);
        if (level == 1) {
            if (errinfo *cause = synthesize_region(src_cd, slice->source_name,
                                                   O_WRONLY | O_CREAT | O_TRUNC, 0, src_path,
                                                   offset, piece)) {
                errinfo *err =
                    msg_create(143104, CODE_MISUSE,
                               "Failed to create slice %s (#%u), from offset %lu for %lu bytes: %s",
                               ARGDESC_FILE, slice->source_name, ARGDESC_UINT, uinttostr(number),
                               ARGDESC_INT64, dec(offset).c_str(), ARGDESC_INT64,
                               dec(piece).c_str(), ARGDESC_ERRSTR, cause->text ? cause->text : "");
                err_free(cause);
                return err;
            }
        }
        offset += piece;
        remaining -= piece;
    } while (remaining != 0);
    return nullptr;
}

errinfo *qx_zvcl_join_file(int32_t dst_cd, const char *dst_path, zv_slice_list *list)
{
    if (!list)
        return msg_create(143106, CODE_MISUSE, "Invalid list of slices for joining file.\n");
    uint64_t position = 0;
    for (zv_slice *s = list->head; s; s = s->next) {
        if (s->offset != position)
            return msg_create(143107, CODE_MISUSE,
                              "Current offset in destination file (%s) does not equal current "
                              "slice's offset (%s) being joined to that file.\n",
                              ARGDESC_INT64, dec(position).c_str(), ARGDESC_INT64,
                              dec(s->offset).c_str());
        if (errinfo *err = synthesize_region(dst_cd, dst_path, O_WRONLY | O_CREAT, position,
                                             s->destination_name, 0, s->length))
            return err;
        position += s->length;
    }
    // An older, longer file under the same name keeps no tail past the joined bytes.
    int32_t fd = -1;
    if (errinfo *err = qx_zvcl_open(dst_cd, dst_path, O_WRONLY | O_CREAT, 0644, &fd))
        return err;
    errinfo *err = qx_zvcl_ftruncate(fd, static_cast<int64_t>(position));
    if (errinfo *closing = qx_zvcl_close(fd)) {
        if (!err)
            err = closing;
        else
            err_free(closing);
    }
    return err;
}

errinfo *qx_zvcl_cleanup_ams_resources(zv_slice_list *list, int32_t src_cd, int32_t dst_cd,
                                       const char *dst_file, int remove_dst_file)
{
    if (!list)
        return msg_create(143108, CODE_MISUSE, "Invalid list of slices for to clean up.\n");
    bool failed = false;
    std::string leftovers;
    auto leftover = [&](const std::string &path) {
        leftovers = leftovers.empty() ? path : path + ", " + leftovers;
        failed = true;
    };
    std::string src_dir, dst_dir;
    bool all_level1 = list->head != nullptr;
    bool src_all_gone = true, dst_all_gone = true;
    if (list->head) {
        src_dir = parent_of(list->head->source_name);
        dst_dir = parent_of(list->head->destination_name);
        if (src_dir.empty()) {
            post(MSG_STDERR, msg_create(143109, CODE_MISUSE,
                                        "Unable to retrieve name of work directories holding "
                                        "slices on source ZV.\n"));
            failed = true;
        }
        if (dst_dir.empty()) {
            post(MSG_STDERR, msg_create(143110, CODE_MISUSE,
                                        "Unable to retrieve name of work directories holding "
                                        "slices on destination ZV.\n"));
            failed = true;
        }
        DPRINTF(7, "qx_zvcl_cleanup_ams_resources src_work_dir [%s] dst_work_dir [%s]\n",
                src_dir.c_str(), dst_dir.c_str());
    }
    auto remove_file = [&](int32_t cd, const char *path, bool *all_gone) {
        if (errinfo *err = qx_zvcl_unlink(cd, path)) {
            if (err->code % 1000 != 2) {
                err_print(err);
                leftover(path);
                if (all_gone)
                    *all_gone = false;
            }
            err_free(err);
        }
    };
    for (zv_slice *s = list->head; s;) {
        zv_slice *next = s->next;
        if (s->level == 1) {
            DPRINTF(9, "delete source slice [%s]\n", s->source_name);
            remove_file(src_cd, s->source_name, &src_all_gone);
        } else {
            DPRINTF(9, "skip deleting source slice\n");
            all_level1 = false;
        }
        remove_file(dst_cd, s->destination_name, &dst_all_gone);
        std::free(s);
        s = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
    auto remove_dir = [&](int32_t cd, const std::string &dir, bool all_gone) {
        DPRINTF(5, "remove source dir [%s]\n", dir.c_str());
        if (errinfo *err = qx_zvcl_rmdir(cd, dir.c_str())) {
            if (!(err->code % 1000 == 39 && all_gone)) {
                err_print(err);
                leftover(dir);
            }
            err_free(err);
        }
    };
    if (all_level1 && !src_dir.empty())
        remove_dir(src_cd, src_dir, src_all_gone);
    if (!dst_dir.empty())
        remove_dir(dst_cd, dst_dir, dst_all_gone);
    if (dst_file && remove_dst_file)
        remove_file(dst_cd, dst_file, nullptr);
    if (failed)
        return msg_create(143111, CODE_MISUSE,
                          "Unable to completely cleanup files and directories created for AMS "
                          "replication: %s\n",
                          ARGDESC_STRING, leftovers.c_str());
    return nullptr;
}
