// Appliance path-tree operations: path creation, tree removal, usage, compression totals.
#include "qvr/lib/fsys/zvcl_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjpath.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr int CODE_NOTDIR = 10020;
constexpr int LIB_NOENT = 5004;
constexpr size_t PATH_BUF = 4096;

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
bool is_dir(uint32_t mode)
{
    return (mode & 0xF000) == 0x4000;
}
bool dot(const char *name)
{
    return !std::strcmp(name, ".") || !std::strcmp(name, "..");
}

errinfo *wrap(int msgnum, const char *format, const char *path, errinfo *inner)
{
    errinfo *err = msg_create(msgnum, inner->code, format, ARGDESC_FILE, shown(path),
                              ARGDESC_ERRINFO, inner);
    err_free(inner);
    return err;
}

const char *last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

errinfo *mkdirpath_error(const char *path, int e)
{
    return zvcl_lib_error(107486, e, "Creating the path '%s' failed [%d] (%s).", ARGDESC_FILE,
                          shown(path));
}

// One component of the walk: exists as a directory, created, or the failure.
errinfo *ensure_dir(int32_t cd, const char *whole, const char *prefix, const char *su, mode_t mode)
{
    const zvp_path_t p = record(prefix, su);
    zvp_stat_t st{};
    int e = libzvp.stat_fn(cd, &p, &st);
    if (e == 0) {
        if (is_dir(st.mode))
            return nullptr;
        errinfo *err = msg_create(79180, CODE_NOTDIR,
                                  "Creating the path '%s' failed (the %s exists and is not a "
                                  "directory).",
                                  ARGDESC_FILE, shown(whole), ARGDESC_FILE, prefix);
        errno = ENOTDIR;
        return err;
    }
    if (e != LIB_NOENT)
        return mkdirpath_error(whole, e);
    if ((e = libzvp.mkdir_fn(cd, &p, static_cast<uint32_t>(mode))) != 0)
        return mkdirpath_error(whole, e);
    return nullptr;
}

}  // namespace

errinfo *qx_zvcl_mkdirpath_with_su(int32_t cd, const char *path, const char *su, mode_t mode)
{
    if (!initialised())
        return msg_create(79178, CODE_MISUSE,
                          "Creating the path '%s' failed (ZVCL library not initialized).",
                          ARGDESC_FILE, shown(path));
    if (!path || !*path)
        return nullptr;
    const zvp_path_t whole = record(path, su);
    zvp_stat_t st{};
    int e = libzvp.stat_fn(cd, &whole, &st);
    if (e == 0) {
        if (is_dir(st.mode))
            return nullptr;
        errinfo *err = msg_create(79179, CODE_NOTDIR,
                                  "Creating the path '%s' failed (the path exists and is not a "
                                  "directory).",
                                  ARGDESC_FILE, path);
        errno = ENOTDIR;
        return err;
    }
    if (e != LIB_NOENT)
        return mkdirpath_error(path, e);
    std::string copy = path;
    for (size_t at = copy.find('/', 1); at != std::string::npos; at = copy.find('/', at + 1)) {
        copy[at] = '\0';
        errinfo *err = ensure_dir(cd, path, copy.c_str(), su, mode);
        copy[at] = '/';
        if (err)
            return err;
    }
    return ensure_dir(cd, path, path, su, mode);
}

errinfo *qx_zvcl_mkdirpath(int32_t cd, const char *path, mode_t mode)
{
    return qx_zvcl_mkdirpath_with_su(cd, path, nullptr, mode);
}

errinfo *zvcl_list_dir(int32_t cd, const char *path, const char *su, val **out)
{
    *out = nullptr;
    int64_t handle = 0;
    if (errinfo *err = qx_zvcl_opendir_with_su(cd, path, su, &handle))
        return err;
    val *list = nullptr, *tail = nullptr;
    errinfo *result = nullptr;
    for (;;) {
        qj_dirent entry{};
        int end = 0;
        if ((result = qx_zvcl_readdir(handle, &entry, &end)) != nullptr || end)
            break;
        if (dot(entry.d_name))
            continue;
        char full[PATH_BUF];
        if ((result = qx_zvcl_build_full_path(path, entry.d_name, full, sizeof full)) != nullptr)
            break;
        vallist_append(&list, &tail, full);
    }
    err_free(qx_zvcl_closedir(handle));
    if (result) {
        vallist_free(list);
        return result;
    }
    *out = list;
    return nullptr;
}

errinfo *qx_zvcl_remove_path_with_su(int32_t cd, const char *path, const char *su)
{
    static const char *const format = "Removing the path '%s' failed (%s).";
    DPRINTF(5, "qx_zvcl_remove_path: removing %s\n", shown(path));
    qj_stat_t st{};
    if (errinfo *err = qx_zvcl_stat_with_su(cd, path, su, &st))
        return wrap(175365, format, path, err);
    if (!is_dir(st.st_mode)) {
        errinfo *err = qx_zvcl_unlink_with_su(cd, path, su);
        return err ? wrap(175365, format, path, err) : nullptr;
    }
    val *list = nullptr;
    if (errinfo *err = zvcl_list_dir(cd, path, su, &list))
        return wrap(175365, format, path, err);
    errinfo *failed = nullptr;
    for (val *v = list; v && !failed; v = v->next)
        failed = qx_zvcl_remove_path_with_su(cd, v->text, su);
    err_free(qx_zvcl_rmdir_with_su(cd, path, su));
    vallist_free(list);
    return failed ? wrap(175365, format, path, failed) : nullptr;
}

errinfo *qx_zvcl_remove_path(int32_t cd, const char *path)
{
    return qx_zvcl_remove_path_with_su(cd, path, nullptr);
}

errinfo *qx_zvcl_diskusage_with_su(int32_t cd, const char *path, const char *su, int skip_labels,
                                   uint64_t *total)
{
    static const char *const format = "Determining disk usage for '%s' failed (%s).";
    static const char *const labels[] = {".", "..", ".qvr", ".qvr_serial", "volhdr", ".snapshot"};
    *total = 0;
    qj_stat_t st{};
    if (errinfo *err = qx_zvcl_stat_with_su(cd, path, su, &st))
        return wrap(175364, format, path, err);
    if (!is_dir(st.st_mode)) {
        *total = static_cast<uint64_t>(st.qj_size);
        return nullptr;
    }
    val *list = nullptr;
    if (errinfo *err = zvcl_list_dir(cd, path, su, &list))
        return wrap(175364, format, path, err);
    for (val *v = list; v; v = v->next) {
        const char *name = last_component(v->text);
        bool skip = false;
        for (const char *label : labels)
            skip = skip || (skip_labels && !std::strcmp(name, label));
        if (skip)
            continue;
        qj_stat_t entry{};
        errinfo *err = qx_zvcl_stat_with_su(cd, v->text, su, &entry);
        uint64_t below = 0;
        if (!err && is_dir(entry.st_mode))
            err = qx_zvcl_diskusage_with_su(cd, v->text, su, skip_labels, &below);
        else if (!err)
            below = static_cast<uint64_t>(entry.qj_size);
        if (err) {
            DPRINTF(1, "Unable to calculate diskusage for directory %s: %s\n", v->text,
                    err->text ? err->text : "");
            err_free(err);
            continue;
        }
        *total += below;
    }
    vallist_free(list);
    return nullptr;
}

errinfo *qx_zvcl_diskusage(int32_t cd, const char *path, int skip_labels, uint64_t *total)
{
    return qx_zvcl_diskusage_with_su(cd, path, nullptr, skip_labels, total);
}

errinfo *qx_zvcl_get_comp_stats_dir_with_su(int32_t cd, const char *path, const char *su,
                                            zv_comp_stats *totals)
{
    if (!initialised())
        return msg_create(180080, CODE_MISUSE,
                          "Failed to get compression stats for directory: '%s'  (ZVCL library not "
                          "initialized).",
                          ARGDESC_FILE, shown(path));
    const zvp_path_t p = record(path, su);
    zvp_stat_t st{};
    if (int e = libzvp.stat_fn(cd, &p, &st))
        return zvcl_lib_error(107512, e, "Retrieving statistics for '%s' failed [%d] (%s).",
                              ARGDESC_FILE, shown(path));
    if (is_dir(st.mode)) {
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
            if (dot(entry.d_name))
                continue;
            char full[PATH_BUF];
            if ((result = qx_zvcl_build_full_path(path, entry.d_name, full, sizeof full)) ||
                (result = qx_zvcl_get_comp_stats_dir_with_su(cd, full, su, totals)))
                break;
        }
        err_free(qx_zvcl_closedir(handle));
        return result;
    }
    int32_t fd = -1;
    if (errinfo *err = qx_zvcl_open_with_su(cd, path, su, 0, 0600, &fd))
        return err;
    zv_comp_stats one{};
    errinfo *err = qx_zvcl_comp_stats(fd, &one);
    err_free(qx_zvcl_close(fd));
    if (err)
        return err;
    for (int i = 0; i < 5; ++i)
        totals->counters[i] += one.counters[i];
    return nullptr;
}

errinfo *qx_zvcl_get_comp_stats_dir(int32_t cd, const char *path, zv_comp_stats *totals)
{
    return qx_zvcl_get_comp_stats_dir_with_su(cd, path, nullptr, totals);
}

namespace {

errinfo *rename_one(int32_t cd, const char *from, const char *to, const char *su)
{
    const zvp_path_t a = record(from, su), b = record(to, su);
    if (int e = libzvp.rename_fn(cd, &a, &b)) {
        char *text = qx_zvcl_get_last_error_info(e, nullptr);
        errinfo *err = msg_create(202660, 52000,
                                  "Unable to clone the source '%s' to destination '%s': '%s'\n",
                                  ARGDESC_FILE, from, ARGDESC_FILE, to, ARGDESC_ERRSTR,
                                  text ? text : "");
        std::free(text);
        return err;
    }
    return nullptr;
}

// Moves the entries of from into to, directories by the walk itself.
errinfo *rename_dir(int32_t cd, const char *from, const char *to, const char *su)
{
    int64_t handle = 0;
    if (errinfo *err = qx_zvcl_opendir_with_su(cd, from, su, &handle)) {
        DPRINTF(1, "zv_rename_dir: failed to open [%s] error %s\n", from, err->text);
        return err;
    }
    errinfo *result = nullptr;
    for (;;) {
        if (Quit) {
            result = msg_create(209953, 10000 + EINTR, "Moving the directory '%s' was interrupted.",
                                ARGDESC_FILE, from);
            break;
        }
        qj_dirent entry{};
        int end = 0;
        if ((result = qx_zvcl_readdir(handle, &entry, &end)) != nullptr) {
            DPRINTF(1, "zv_rename_dir: error reading directory %s error %s\n", from, result->text);
            break;
        }
        if (end)
            break;
        if (dot(entry.d_name))
            continue;
        char src[PATH_BUF], dst[PATH_BUF];
        if ((result = qx_zvcl_build_full_path(from, entry.d_name, src, sizeof src)) ||
            (result = qx_zvcl_build_full_path(to, entry.d_name, dst, sizeof dst)))
            break;
        DPRINTF(5, "zv_rename_dir: full name src %s full name dst %s\n", src, dst);
        qj_stat_t st{};
        bool directory = false;
        if (errinfo *err = qx_zvcl_stat_with_su(cd, src, su, &st)) {
            DPRINTF(1, "cannot stat %s error %s\n", src, err->text);
            err_free(err);
        } else {
            directory = is_dir(st.st_mode);
        }
        if (directory) {
            // The library's rename is not relied on to create destination directories.
            errinfo *made = qx_zvcl_mkdir_with_su(cd, dst, su, 0755);
            if (made && made->code % 1000 != 17) {
                result = made;
                break;
            }
            err_free(made);
            result = rename_dir(cd, src, dst, su);
        } else {
            result = rename_one(cd, src, dst, su);
        }
        if (result)
            break;
    }
    err_free(qx_zvcl_closedir(handle));
    return result;
}

}  // namespace

bool zvcl_move_and_remove(int32_t cd, const char *from, const char *to, const char *su)
{
    qj_stat_t st{};
    errinfo *err = qx_zvcl_stat_with_su(cd, from, su, &st);
    if (!err && is_dir(st.st_mode)) {
        DPRINTF(1,
                "Rename of dir. '%s' to dir. '%s' failed with 'permission denied' error. RL may "
                "be enabled or set on target.\n",
                from, to);
        errinfo *made = qx_zvcl_mkdirpath_with_su(cd, to, su, 0755);
        if (made && made->code % 1000 != 17) {
            errinfo *post = msg_create(209314, CODE_MISUSE,
                                       "Unable to create the work directory on the ZV system '%s': "
                                       "%s\n",
                                       ARGDESC_FILE, to, ARGDESC_ERRINFO, made);
            msg_post(MSG_STDERR, post);
            err_free(post);
            err = made;
        } else {
            err_free(made);
            err = rename_dir(cd, from, to, su);
        }
    } else if (!err) {
        err = rename_one(cd, from, to, su);
    }
    if (!err) {
        if (errinfo *gone = qx_zvcl_remove_path_with_su(cd, from, su)) {
            errinfo *post = msg_create(202659, gone->code,
                                       "Unable to remove the source path '%s', after cloning it to "
                                       "destination path '%s': %s\n",
                                       ARGDESC_FILE, from, ARGDESC_FILE, to, ARGDESC_ERRINFO, gone);
            msg_post(MSG_STDERR, post);
            err_free(post);
            err = gone;
        }
    }
    if (err) {
        DPRINTF(1, "Could not perform the clone and remove operation on the directory.");
        err_free(err);
        return false;
    }
    return true;
}
