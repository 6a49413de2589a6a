// The module layer's path length checks, canonical forms and link
// resolution.
#include "backup/save/tqv_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_io.h"

namespace {

constexpr int kClass = 16;
constexpr size_t kPathBuf = 12288;
constexpr int kMaxLinkDepth = 40;

// An error of the operation with a message record of message code 2.
tqv_error_t raise2(const char *func, int code, int msgnum, const char *format,
                   const char *arg = nullptr)
{
    errinfo *rec = arg ? msg_create(msgnum, 2, format, ARGDESC_STRING, arg)
                       : msg_create(msgnum, 2, format);
    return tqv_error_from_errinfo(func, kClass, code, rec);
}

tqv_error_t expand_link(const char *path, char **out, int depth)
{
    static const char *const func = "tqv_expand_symbolic_link";
    if (!path || !*path)
        return raise2(func, 13, 63037, "No path was specified.");
    if (!out)
        return raise2(func, 13, 63038, "No buffer was provided for the source path.");
    *out = nullptr;
    if (depth > kMaxLinkDepth)
        return raise2(func, 16, 0, "Too many levels of symbolic links - %s", path);
    char target[kPathBuf];
    const ssize_t n = qj_readlink(path, target, sizeof target - 1);
    if (n < 0) {
        if (errno != EINVAL)
            return raise2(func, 16, 24592, "Could not read link - %s", path);
        *out = strdup(path);
        return *out ? nullptr : tqv_error_create(func, kClass, 1);
    }
    target[n] = '\0';
    // A relative target is read from the link's own directory.
    char base[kPathBuf] = "";
    if (target[0] != '/') {
        const char *slash = strrchr(path, '/');
        const size_t n = slash ? static_cast<size_t>(slash - path) : 0;
        if (slash && n == 0)
            base[0] = '/', base[1] = '\0';
        else if (slash && n < sizeof base) {
            memcpy(base, path, n);
            base[n] = '\0';
        }
    }
    char *resolved = nullptr;
    if (tqv_error_t err = tqv_expand_inpath_links(target, base[0] ? base : nullptr, &resolved))
        return err;
    qj_stat_t st{};
    if (tqv_error_t err = tqv_device_file_lstat(resolved, &st)) {
        free(resolved);
        return err;
    }
    if ((st.st_mode & 0xF000) == 0xA000) {
        tqv_error_t err = expand_link(resolved, out, depth + 1);
        free(resolved);
        return err;
    }
    *out = resolved;
    return nullptr;
}

}  // namespace

tqv_error_t tqv_check_path_len(const char *path)
{
    const size_t n = path ? strlen(path) : 0;
    if (n == 0)
        return tqv_error_raise("tqv_check_path_len", kClass, 16, 24597, "Empty path");
    if (n >= kPathBuf + 1)
        return tqv_error_raise("tqv_check_path_len", kClass, 32, 24598, "Path %s is too long.",
                               ARGDESC_STRING, path);
    return nullptr;
}

tqv_error_t tqv_fullcanon(const char *path, char **out, const char *base)
{
    static const char *const func = "tqv_fullcanon";
    if (!path || !*path)
        return raise2(func, 13, 63039, "The input path was not specified.");
    if (!out)
        return raise2(func, 13, 63040, "The buffer for the canonical path was not provided.");
    *out = nullptr;
    // fullcanon may write a little past the canonical form while it works.
    char *buf = static_cast<char *>(
        calloc(1, kPathBuf + strlen(path) + (base ? strlen(base) : 0) + 2));
    if (!buf)
        return tqv_error_create(func, kClass, 1);
    fullcanon(path, buf, base);
    if (tqv_error_t err = tqv_check_path_len(buf)) {
        free(buf);
        return err;
    }
    *out = buf;
    return nullptr;
}

tqv_error_t tqv_expand_inpath_links(const char *path, const char *base, char **out)
{
    static const char *const func = "tqv_expand_inpath_links";
    if (!path || !*path)
        return raise2(func, 13, 63035, "No input path was spedified.");
    if (!out)
        return raise2(func, 13, 63036, "No buffer for the output path was provided.");
    if (tqv_error_t err = tqv_check_path_len(path))
        return err;
    *out = nullptr;
    char *canonical = nullptr;
    if (tqv_error_t err = tqv_fullcanon(path, &canonical, base))
        return err;
    const char *resolved = asm_fullpath(canonical);
    tqv_error_t err = nullptr;
    if (!resolved || !*resolved) {
        err = tqv_error_create(func, kClass, 36);
    } else if (!(err = tqv_check_path_len(resolved))) {
        *out = strdup(resolved);
        if (!*out)
            err = tqv_error_create(func, kClass, 1);
    }
    free(canonical);
    return err;
}

tqv_error_t tqv_expand_symbolic_link(const char *path, char **out)
{
    return expand_link(path, out, 0);
}

tqv_error_t tqv_device_file_lstat(const char *path, qj_stat_t *record)
{
    *record = qj_stat_t{};
    if (qj_lstat(path, record) != 0)
        return raise2("tqv_device_file_lstat", 16, 63032, "We could not lstat() the file %s.",
                      path);
    return nullptr;
}
