// The common file messages of every agent (comm_message_handler).
#include "remagents/common/ra/fscommon.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_print.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr size_t kPathBuf = 12288;

enum class Check { exists, writable, remove, chown };

gt_obj_t *out_of_memory()
{
    return gt_error_create(__FILE__, __LINE__, 16, 24);
}

gt_obj_t *new_object(const char *type)
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    if (obj && !gt_obj_setstring(obj, "object_type", type)) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj, bool filled = true)
{
    if (!obj || !filled || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return out_of_memory();
    }
    return nullptr;
}

// A string value, not empty, not beginning with a blank.
const char *usable_path(const gt_val_t *v)
{
    if (!v || v->type != GT_STRING)
        return nullptr;
    const char *s = gt_val_getstring(v);
    return s && *s && *s != ' ' && *s != '\t' ? s : nullptr;
}

std::string canonical_or_self(const char *path)
{
    char out[kPathBuf];
    return fullpath2(path, out, sizeof out, QJ_FULLPATH_FOLLOW) ? out : path;
}

bool check_one(Check mode, const char *path, gt_attr_t *users, gt_cursor_t *user_cursor)
{
    DPRINTF(5, "Checking file %s existense", path);
    const std::string p = canonical_or_self(path);
    struct stat st {};
    switch (mode) {
    case Check::exists:
        return stat(p.c_str(), &st) == 0;
    case Check::writable:
        return access(p.c_str(), W_OK) == 0;
    case Check::remove:
        if (lstat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                rmdir(p.c_str());
            else
                unlink(p.c_str());
        }
        return lstat(p.c_str(), &st) != 0;
    case Check::chown: {
        if (stat(p.c_str(), &st) != 0)
            return false;
        gt_val_t *user = nullptr;
        if (!gt_attr_nextval(users, &user, user_cursor) || !user)
            return true;
        const char *name = usable_path(user);
        return name && comm_chown_file(p.c_str(), name);
    }
    }
    return false;
}

gt_obj_t *file_checks(Check mode, gt_obj_t *request, gt_objlist_t *reply)
{
    gt_attr_t *files = nullptr;
    if (!gt_obj_findattr(request, &files, "attr_file")) {
        DPRINTF(1, "Checking file existense: attribute RA_ATTR_FILE not found\n");
        return gt_error_create(__FILE__, __LINE__, 16, 41);
    }
    gt_attr_t *users = nullptr;
    if (mode == Check::chown && !gt_obj_findattr(request, &users, "attr_user"))
        return nullptr;
    gt_cursor_t user_cursor;
    gt_cursor_init(&user_cursor);
    gt_obj_t *obj = nullptr;
    gt_attr_t *names = nullptr;
    gt_attr_t *results = nullptr;
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    while (gt_attr_nextval(files, &v, &cursor) && v) {
        if (!obj) {
            obj = new_object("fs_results");
            names = gt_attr_new("name", GT_STRING, nullptr, 0);
            results = gt_attr_new("results", GT_BOOLEAN, nullptr, 0);
        }
        const char *path = usable_path(v);
        const int32_t ok = path && check_one(mode, path, users, &user_cursor) ? 1 : 0;
        const char *shown = v->type == GT_STRING ? gt_val_getstring(v) : "";
        gt_attr_addstring(names, shown ? shown : "");
        gt_attr_addvalue(results, GT_BOOLEAN, &ok, sizeof ok);
    }
    if (!obj)
        return nullptr;
    const bool filled = gt_obj_addattr(obj, names) && gt_obj_addattr(obj, results);
    gt_attr_free(names);
    gt_attr_free(results);
    return append(reply, obj, filled);
}

// The first string of an attribute, "" when it has none.
std::string first_string(const gt_obj_t *request, const char *name)
{
    const char *s = gt_obj_getstring(request, name);
    return s ? s : "";
}

// Writes through a descriptor that follows no link; an existing file keeps
// its mode, a new one gets 0744.
gt_obj_t *write_file(gt_obj_t *request, gt_objlist_t *reply)
{
    gt_objlist_free(*reply);
    *reply = nullptr;
    const std::string path = first_string(request, "attr_file");
    gt_attr_t *content = nullptr;
    if (!gt_obj_findattr(request, &content, "file_content"))
        return nullptr;
    struct stat before {};
    const bool existed = lstat(path.c_str(), &before) == 0;
    const int fd = path.empty() ? -1
                                : open(path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0744);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return gt_error_new(4, 43, 1, "65250:Could not open %s for writing.", ARGDESC_STRING,
                            path.c_str());
    }
    // The file is the user's: the console's UTF-8 goes out in the locale's code set.
    user_fp(f);
    gt_val_t *v = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    bool written = true;
    while (written && gt_attr_nextval(content, &v, &cursor) && v) {
        const char *s = gt_val_getstring(v);
        if (!s)
            break;
        written = qj_fputs(s, f) >= 0;
    }
    if (!existed)
        fchmod(fileno(f), 0744);
    written = qj_fclose(f) == 0 && written;
    if (!written)
        return gt_error_new(4, 43, 1, "65250:Could not open %s for writing.", ARGDESC_STRING,
                            path.c_str());
    return nullptr;
}

gt_obj_t *read_file(gt_obj_t *request, gt_objlist_t *reply)
{
    const std::string path = first_string(request, "attr_file");
    FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!f) {
        debugprintf_0("Could not open %s for reading.\n", path.c_str());
        return gt_error_new(4, 43, 1, "65264:Could not open %s for reading.", ARGDESC_STRING,
                            path.c_str());
    }
    user_fp(f);
    gt_obj_t *obj = new_object("file_content");
    gt_attr_t *lines = gt_attr_new("file_content", GT_STRING, nullptr, 0);
    std::vector<char> buf(kPathBuf);
    while (qj_fgets(buf.data(), static_cast<int>(buf.size()), f))
        gt_attr_addstring(lines, buf.data());
    qj_fclose(f);
    const bool filled = obj && lines && gt_obj_addattr(obj, lines);
    gt_attr_free(lines);
    return append(reply, obj, filled);
}

gt_obj_t *named_answer(gt_objlist_t *reply, const char *name, const char *value)
{
    gt_obj_t *obj = new_object(name);
    return append(reply, obj,
                  obj && gt_obj_setstring(obj, "name", name) && gt_obj_setstring(obj, name, value));
}

gt_obj_t *get_cwd(gt_objlist_t *reply)
{
    const char *origin = find_origin(qj_get_argv0());
    if (!origin)
        return gt_error_new(4, 43, 1,
                            "68072:Could not find the directory of origin of Oravane binaries.");
    return named_answer(reply, "CWD", origin);
}

// The canonical path and (when wanted) 0 character device, 1 directory, 2
// regular file; an error object when either cannot be had.
gt_obj_t *get_canon_and_raw_fs(const char *path, std::string *out, bool want_kind, int32_t *kind)
{
    DPRINTF(6, "%s: ENTER\n", "get_canon_and_raw_fs");
    *kind = 1;
    gt_obj_t *error = nullptr;
    if (*path) {
        char canon[kPathBuf];
        if (!fullpath2(path, canon, sizeof canon, QJ_FULLPATH_FOLLOW)) {
            DPRINTF(1, "%s: fullpath2 fails for path %s\n", "get_canon_and_raw_fs", path);
            error = gt_error_create(__FILE__, __LINE__, 16, 34);
        } else {
            *out = canon;
            struct stat st {};
            if (want_kind) {
                if (stat(canon, &st) == 0 && S_ISCHR(st.st_mode))
                    *kind = 0;
                else if (stat(canon, &st) == 0 && S_ISDIR(st.st_mode))
                    *kind = 1;
                else if (stat(canon, &st) == 0 && S_ISREG(st.st_mode))
                    *kind = 2;
                else
                    error = gt_error_create(__FILE__, __LINE__, 16, 23);
            }
        }
    }
    DPRINTF(6, "%s: EXIT\n", "get_canon_and_raw_fs");
    return error;
}

gt_obj_t *canon_paths(gt_obj_t *request, gt_objlist_t *reply, bool want_kind)
{
    const char *routine = want_kind ? "get_israw_fs_canon_path" : "get_canon_path";
    DPRINTF(6, "%s: ENTER\n", routine);
    gt_obj_t *obj = new_object("israw filesystem and cannon path");
    if (gt_obj_t *err = append(reply, obj))
        return err;
    gt_attr_t *files = nullptr;
    gt_obj_t *error = nullptr;
    if (gt_obj_findattr(request, &files, "attr_file")) {
        gt_attr_t *canon = gt_attr_new("canon path", GT_STRING, nullptr, 0);
        gt_attr_t *kinds = gt_attr_new("israw filesystem", GT_INT, nullptr, 0);
        gt_val_t *v = nullptr;
        gt_cursor_t cursor;
        gt_cursor_init(&cursor);
        while (!error && gt_attr_nextval(files, &v, &cursor) && v) {
            const char *path = usable_path(v);
            if (!path) {
                error = gt_error_create(__FILE__, __LINE__, 16, 34);
                break;
            }
            std::string out;
            int32_t kind = 1;
            if (gt_obj_t *failed = get_canon_and_raw_fs(path, &out, want_kind, &kind)) {
                gt_obj_free(failed);
                out.clear();
                kind = 1;
            }
            gt_attr_addstring(canon, out.c_str());
            gt_attr_addvalue(kinds, GT_INT, &kind, sizeof kind);
        }
        if (!error) {
            gt_obj_addattr(obj, canon);
            if (want_kind)
                gt_obj_addattr(obj, kinds);
        }
        gt_attr_free(canon);
        gt_attr_free(kinds);
    }
    DPRINTF(6, "%s: EXIT\n", routine);
    return error;
}

gt_obj_t *node_type(gt_obj_t *request, gt_objlist_t *reply)
{
    gt_obj_t *obj = new_object("get node type");
    if (gt_obj_t *err = append(reply, obj))
        return err;
    const char *path = gt_obj_getstring(request, "node_path");
    if (!path)
        return nullptr;
    struct stat st {};
    const char *kind = stat(path, &st) != 0  ? "result_node_is_not_found"
                       : S_ISDIR(st.st_mode) ? "result_node_is_directory"
                       : S_ISREG(st.st_mode) ? "result_node_is_regular"
                                             : "result_node_is_other";
    gt_obj_setstring(obj, "node_type", kind);
    return nullptr;
}

gt_obj_t *node_device(gt_obj_t *request, gt_objlist_t *reply)
{
    gt_obj_t *obj = new_object("get node device num");
    if (gt_obj_t *err = append(reply, obj))
        return err;
    const char *path = gt_obj_getstring(request, "node_path");
    if (!path)
        return nullptr;
    struct stat st {};
    int32_t device = -1;
    if (stat(path, &st) == 0) {
        device = static_cast<int32_t>(st.st_dev);
        debugprintf_0("device num: %d .\n", device);
    }
    gt_obj_setint(obj, "node_device_num", device);
    return nullptr;
}

bool ra_check_for_scm_supported_file(const char *name)
{
    const char *res = find_qvrresdir();
    if (!res || std::strlen(res) > kPathBuf - 1)
        return false;
    // A marker is a plain name inside the resource directory.
    if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    const std::string marker = std::string(res) + "/" + name;
    DPRINTF(6, "Checking for %s\n", marker.c_str());
    struct stat st {};
    return stat(marker.c_str(), &st) == 0;
}

bool ra_scm_is_supported(const char *name)
{
    DPRINTF(7, "%s: ENTER\n", "ra_scm_is_supported");
    bool supported = false;
    for (const char *known : {"Blockvane/Slimvane/Slimvane2/Arrayvane", "Maxvane/Framevane",
                              "MaxvaneV3", "Guardvane", "ostrel-flashvane", "ostrel-cellvane"})
        supported = supported || std::strcmp(name, known) == 0;
    supported = supported || ra_check_for_scm_supported_file(name);
    DPRINTF(7, "%s: EXIT\n", "ra_scm_is_supported");
    return supported;
}

gt_obj_t *comm_is_compatible_scm(gt_obj_t *request)
{
    DPRINTF(7, "%s: ENTER\n", "comm_is_compatible_scm");
    const char *name = gt_obj_getstring(request, "scm to search");
    gt_obj_t *error = nullptr;
    if (!name) {
        error = gt_error_new(4, 43, 1,
                             "128981:Cannot verify that snapshot operations are supported. The "
                             "snapshot technology type was not specified.\n");
    } else {
        DPRINTF(6, "SCM: %s\n", name);
        if (!ra_scm_is_supported(name))
            error = gt_error_new(
                4, 43, 1,
                "128982:This database application does not support snapshot backups with '%s'.\n",
                ARGDESC_STRING, name);
    }
    DPRINTF(7, "%s: EXIT\n", "comm_is_compatible_scm");
    return error;
}

}  // namespace

bool comm_chown_file(const char *path, const char *user)
{
    DPRINTF(9, "Changing ownership for file %s to user %s\n", path, user);
    passwd pw{};
    passwd *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r(user, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
        DPRINTF(3, "User %s not found in the system\n", user);
        return false;
    }
    if (chown(path, found->pw_uid, found->pw_gid) != 0) {
        DPRINTF(3, "Error to change ownership for file %s to user %s\n", path, user);
        return false;
    }
    return true;
}

gt_obj_t *comm_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    const std::string t = msgtype;
    if (t == "file exists")
        return file_checks(Check::exists, request, reply);
    if (t == "is writable")
        return file_checks(Check::writable, request, reply);
    if (t == "delete files")
        return file_checks(Check::remove, request, reply);
    if (t == "chown files")
        return file_checks(Check::chown, request, reply);
    if (t == "write file")
        return write_file(request, reply);
    if (t == "read file")
        return read_file(request, reply);
    if (t == "get OS Type")
        return named_answer(reply, "OS Type", "Unix");
    if (t == "get CWD")
        return get_cwd(reply);
    if (t == "get_israw_fs_canon_path")
        return canon_paths(request, reply, true);
    if (t == "get_canon_path")
        return canon_paths(request, reply, false);
    if (t == "get node type")
        return node_type(request, reply);
    if (t == "get node device num")
        return node_device(request, reply);
    if (t == "get Default QVR lib dir")
        return named_answer(reply, "default_qvr_lib_dir", "/usr/lib/qvr");
    if (t == "is compatible scm")
        return comm_is_compatible_scm(request);
    if (t == "ra shutdown") {
        DPRINTF(2, "Shutting down the remote agent.\n");
        return nullptr;
    }
    if (Debug > 2) {
        debugprintf_0("Received an unknown message.\n");
        if (request)
            gt_obj_print(request);
    }
    return gt_error_create(__FILE__, __LINE__, 8, 23);
}
