// Cloud gateway path-tree operations: tree removal, disk usage and child lists.
#include "qvr/lib/fsys/skcl_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjerror.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/skcl_file.h"
#include "qvr/lib/fsys/skcl_lib.h"
#include "qvr/lib/fsys/zvcl_file.h"

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr size_t PATH_BUF = 4096;

const char *shown(const char *p)
{
    return p ? p : "";
}
bool dot(const char *n)
{
    return std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0;
}
bool skipped(const char *n)
{
    for (const char *s : {".qvr", ".qvr_serial", "volhdr", ".snapshot"})
        if (std::strcmp(n, s) == 0)
            return true;
    return false;
}

// parent "/" name, refused when it would not fit the 4,096-byte buffer
// (the appliance's tree walks form theirs the same way).
errinfo *child_path(const char *parent, const char *name, std::string *out)
{
    char buf[PATH_BUF];
    if (errinfo *err = qx_zvcl_build_full_path(parent, name, buf, sizeof buf))
        return err;
    *out = buf;
    return nullptr;
}

errinfo *status_error(int msgnum, const char *format, const char *path, uint32_t status)
{
    const std::string text = skv_status_text(status);
    if (path)
        return msg_create(msgnum, CODE_MISUSE, format, ARGDESC_FILE, shown(path), ARGDESC_ERRSTR,
                          text.c_str());
    return msg_create(msgnum, CODE_MISUSE, format, ARGDESC_ERRSTR, text.c_str());
}

errinfo *usage(void *mount, const char *path, int32_t skip, uint64_t *total)
{
    qj_stat_t st{};
    if (errinfo *err = qx_skcl_stat(mount, path, &st))
        return err;
    if ((st.st_mode & S_IFMT) != S_IFDIR) {
        *total += static_cast<uint64_t>(st.qj_size);
        return nullptr;
    }
    void *listing = nullptr;
    if (errinfo *err = qx_skcl_getchilds(mount, path, &listing))
        return err;
    errinfo *err = nullptr;
    const int32_t n = skv_listing_count(listing);
    for (int32_t i = 0; i < n && !err; ++i) {
        skv_entry_t e{};
        skv_listing_entry(listing, i, &e);
        if (dot(e.name) || (skip && skipped(e.name)))
            continue;
        std::string child;
        if ((err = child_path(path, e.name, &child)))
            break;
        qj_stat_t cst{};
        if ((err = qx_skcl_stat(mount, child.c_str(), &cst)))
            break;
        *total += static_cast<uint64_t>(cst.qj_size);
        if ((cst.st_mode & S_IFMT) == S_IFDIR) {
            uint64_t below = 0;
            if ((err = usage(mount, child.c_str(), skip, &below)))
                break;
            *total += below;
        }
    }
    if (listing)
        libskv.free_memory_fn(listing);
    return err;
}

}  // namespace

extern "C" {

errinfo *qx_skcl_remove_path(void *mount, const char *path)
{
    if (!libskv.handle)
        return msg_create(153835, CODE_MISUSE, "Unable to remove the path.");
    if (!mount)
        return msg_create(174216, CODE_MISUSE, "Unable to remove file '%s'. Mount handle is NULL.",
                          ARGDESC_FILE, shown(path));
    const char *rel = remove_leading_dir_sep(path);
    return qx_skcl_remove_path_internal(mount, rel ? rel : "");
}

errinfo *qx_skcl_remove_path_internal(void *mount, const char *rel)
{
    if (!mount)
        return msg_create(174216, CODE_MISUSE, "Unable to remove file '%s'. Mount handle is NULL.",
                          ARGDESC_FILE, shown(rel));
    void *listing = nullptr;
    const uint32_t st = libskv.read_directory_by_path_fn(mount, rel, &listing);
    if (st == SKV_ERR_NOT_A_DIRECTORY) {
        if (uint32_t u = libskv.unlink_fn(mount, rel))
            return status_error(153834, "Unable to remove the file '%s': %s", rel, u);
        return nullptr;
    }
    if (skcl_status_absent(st)) {
        DPRINTF(2, "'%s' does not exist: nothing to remove.\n", rel);
        return nullptr;
    }
    // Any other failure leaves the tree in place: removal did not happen.
    if (st)
        return status_error(153833, "Unable to remove the directory '%s': %s", rel, st);
    errinfo *err = nullptr;
    const int32_t n = skv_listing_count(listing);
    for (int32_t i = 0; i < n && !err; ++i) {
        skv_entry_t e{};
        skv_listing_entry(listing, i, &e);
        if (dot(e.name))
            continue;
        std::string child;
        if (!(err = child_path(rel, e.name, &child)))
            err = qx_skcl_remove_path_internal(mount, child.c_str());
    }
    if (listing)
        libskv.free_memory_fn(listing);
    if (err)
        return err;
    if (uint32_t u = libskv.unlink_fn(mount, rel))
        return status_error(153833, "Unable to remove the directory '%s': %s", rel, u);
    return nullptr;
}

errinfo *qx_skcl_stat_unlink(void *mount, const char *path, qj_stat_t *out, int32_t allow_missing)
{
    const char *rel = remove_leading_dir_sep(path);
    if (!mount)
        return msg_create(174209, CODE_MISUSE,
                          "Unable to stat unlink a file '%s'. Mount handle is NULL.", ARGDESC_FILE,
                          shown(path));
    std::memset(out, 0, sizeof *out);
    uint32_t status = 0;
    if (errinfo *err = skcl_stat_status(mount, rel, out, &status)) {
        // Only a path that is not there is absent; other failures are reported.
        if (allow_missing && skcl_status_absent(status)) {
            msg_free(err);
            return nullptr;
        }
        return err;
    }
    return qx_skcl_remove_path(mount, rel);
}

errinfo *qx_skcl_diskusage(void *mount, const char *path, int32_t skip, uint64_t *total)
{
    if (!path || !*path)
        return msg_create(154113, CODE_MISUSE,
                          "Unable to determine the disk usage due to a missing pathname.");
    if (!total)
        return msg_create(153258, CODE_MISUSE, "Unable to determine the disk usage.");
    if (!libskv.handle)
        return msg_create(153259, CODE_MISUSE, "Unable to determine the disk usage for '%s'.",
                          ARGDESC_FILE, path);
    if (!mount)
        return msg_create(174227, CODE_MISUSE,
                          "Unable to determine the disk usage for '%s'. Mount handle is NULL.",
                          ARGDESC_FILE, path);
    *total = 0;
    return usage(mount, path, skip, total);
}

errinfo *qx_skcl_getchilds(void *mount, const char *path, void **listing)
{
    if (!mount)
        return msg_create(
            174226, CODE_MISUSE,
            "Unable to retrieve child entries for a directory path '%s'. Mount handle "
            "is NULL",
            ARGDESC_FILE, shown(path));
    const char *rel = remove_leading_dir_sep(path);
    if (uint32_t st = libskv.read_directory_by_path_fn(mount, rel ? rel : "", listing))
        return status_error(153824, "Unable to read a directory: %s", nullptr, st);
    return nullptr;
}

errinfo *qx_skcl_dirchilds(void *mount, const char *path, char ***names, int32_t *count)
{
    if (!path || !*path)
        return msg_create(155295, CODE_MISUSE,
                          "Unable to determine the files and subdirectory list due to a missing "
                          "pathname.");
    if (!mount)
        return msg_create(174231, CODE_MISUSE,
                          "Unable to retrieve list of childs entries of a directory '%s'. Mount "
                          "handle is NULL.",
                          ARGDESC_FILE, path);
    void *listing = nullptr;
    if (errinfo *err = qx_skcl_getchilds(mount, remove_leading_dir_sep(path), &listing))
        return err;
    const int32_t n = skv_listing_count(listing);
    char **array = static_cast<char **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
    int32_t made = 0;
    bool failed = array == nullptr;
    for (int32_t i = 0; i < n && !failed; ++i, ++made) {
        skv_entry_t e{};
        skv_listing_entry(listing, i, &e);
        if (!(array[i] = strdup(e.name)))
            failed = true;
    }
    if (listing)
        libskv.free_memory_fn(listing);
    if (failed) {
        const int e = errno ? errno : ENOMEM;
        for (int32_t i = 0; array && i < made; ++i)
            std::free(array[i]);
        std::free(array);
        return err_setstr(1, e, qj_strerror(e));
    }
    *names = array;
    *count = n;
    return nullptr;
}

}  // extern "C"
