// The file-system browsing messages: "list files" (directories and the
// mount table), "make dir", "delete dir", "open remote share", "disconnect".
#include "qvr/lib/ra_fslib/ra_fslib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_dir.h"
#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_path.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/ra_fslib/ra_index.h"
#include "qvr/lib/ra_lib/ra_async.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "qvr/lib/ra_lib/ra_generic.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

constexpr int kPartSize = 1000;
constexpr long kMaxEntries = 200000;
constexpr time_t kProgressEvery = 60;
constexpr size_t kSerialMax = 4096;
constexpr const char *kMissing = "18904:Required attribute missing";

// The NFS connection of the last NFS "open remote share"; -1 none.
int32_t Nfs_cd = -1;

gt_obj_t *out_of_memory()
{
    return gt_error_create(__FILE__, __LINE__, 16, 24);
}

gt_obj_t *from_errinfo(errinfo *err)
{
    return gt_error_from_errinfo(__FILE__, __LINE__, err);
}

// An int or boolean flag: "is_nfs" comes as a boolean, "check dev serial" as either.
bool request_flag(const gt_obj_t *request, const char *name)
{
    gt_val_t *v = nullptr;
    return gt_obj_firstval(request, name, &v) && v &&
           (v->type == GT_INT || v->type == GT_BOOLEAN) && v->u.i != 0;
}

// What a listing has gathered; the list is the caller's reply list.
struct Listing {
    const gt_obj_t *request;
    gt_objlist_t *reply;
    std::string dir;
    std::string host;
    bool async;
    bool check_serial;
    bool nfs;
    long since_part = 0;
    long total = 0;
    time_t last_report = 0;
    bool reported = false;
};

errinfo *report_progress(Listing &l, time_t now)
{
    errinfo *err = ra_lib_run_callback(nullptr);
    char when[64] = "";
    qj_ctime_r(now, when);
    if (char *nl = std::strchr(when, '\n'))
        *nl = '\0';
    msg_print(182680, 51000, MSG_LOG,
              "%s (%ld) - Reading directory '%s' on host '%s'.  File count=%ld, total count=%ld.\n",
              ARGDESC_STRING, when, ARGDESC_LONG, std::to_string(now).c_str(), ARGDESC_STRING,
              l.dir.c_str(), ARGDESC_STRING, l.host.c_str(), ARGDESC_LONG,
              std::to_string(l.async ? l.since_part : 0L).c_str(), ARGDESC_LONG,
              std::to_string(l.total).c_str());
    l.last_report = now;
    l.reported = true;
    return err;
}

// At most kSerialMax bytes of the device serial file; empty when it does not
// open.
std::vector<char> serial_bytes(const std::string &file, bool nfs)
{
    std::vector<char> bytes(kSerialMax);
    size_t got = 0;
    if (nfs) {
        int32_t fd = -1;
        if (errinfo *err = qx_nfs_open(Nfs_cd, file.c_str(), O_RDONLY, 0600, &fd)) {
            err_free(err);
            return {};
        }
        for (uint64_t n = 0; got < bytes.size(); got += n) {
            errinfo *err = qx_nfs_read(fd, bytes.data() + got, bytes.size() - got, &n);
            if (err || n == 0) {
                err_free(err);
                break;
            }
        }
        err_free(qx_nfs_close(fd));
    } else {
        const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return {};
        for (ssize_t n;
             got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
            got += static_cast<size_t>(n);
        close(fd);
    }
    bytes.resize(got);
    return bytes;
}

bool path_exists(const std::string &path, bool nfs)
{
    if (!nfs) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    qj_stat_t st{};
    errinfo *err = qx_nfs_stat(Nfs_cd, path.c_str(), &st);
    err_free(err);
    return !err;
}

// The device serial file's ids, and whether the directory holds "volhdr".
void read_serial(const std::string &path, bool nfs, gt_obj_t *obj)
{
    const std::vector<char> bytes = serial_bytes(path + "/.qvr_serial", nfs);
    std::string path_id, datazone_id;
    if (!bytes.empty() && ra_fslib_decode_serial(bytes.data(), static_cast<unsigned>(bytes.size()),
                                                 &path_id, &datazone_id)) {
        if (!path_id.empty())
            gt_obj_setstring(obj, "path id", path_id.c_str());
        if (!datazone_id.empty())
            gt_obj_setstring(obj, "datazone id", datazone_id.c_str());
    }
    if (path_exists(path + "/volhdr", nfs)) {
        // The object keeps a copy of the attribute.
        gt_attr_t *label = gt_attr_new("label", GT_STRING, nullptr, 0);
        gt_obj_addattr(obj, label);
        gt_attr_free(label);
    }
}

// The entry's object; absent when it is left out.
// Whether the agent may access the path in mode (W_OK, R_OK).
bool may(const Listing &l, const std::string &path, int mode)
{
    if (!l.nfs)
        return access(path.c_str(), mode) == 0;
    errinfo *err = qx_nfs_access(Nfs_cd, path.c_str(), mode);
    err_free(err);
    return !err;
}

gt_obj_t *entry_object(const Listing &l, const char *name, const std::string &path)
{
    qj_stat_t st{};
    if (l.nfs) {
        if (errinfo *err = qx_nfs_stat(Nfs_cd, path.c_str(), &st)) {
            DPRINTF(1, "Unable to stat nfs file '%s': %s\n", path.c_str(),
                    err->text ? err->text : "");
            err_free(err);
            return nullptr;
        }
    } else if (stat(path.c_str(), &st) != 0) {
        DPRINTF(1, "Unable to stat file '%s': %s\n", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    const bool writable = may(l, path, W_OK);
    const bool readable = may(l, path, R_OK);
    if (!writable && !readable)
        return nullptr;
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    gt_obj_setstring(obj, "name", name);
    const bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir && l.check_serial) {
        read_serial(path, l.nfs, obj);
        gt_obj_setstring(obj, "object_type", gt_obj_getstring(obj, "path id") ? "device" : "dir");
    } else {
        gt_obj_setstring(obj, "object_type", is_dir ? "dir" : "file");
    }
    gt_obj_settime(obj, "mtime", st.st_mtime);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    gt_obj_setvalue(obj, "size", GT_ULONG, &size, sizeof size);
    if (!writable)
        gt_obj_setbool(obj, "read_only", 1);
    if (l.dir == "/")
        gt_obj_setstring(obj, "filesystem type", "unix");
    return obj;
}

// One entry counted and queued; an error object ends the listing.
gt_obj_t *add_entry(Listing &l, gt_obj_t *obj)
{
    if (!gt_objlist_insertobjptr(l.reply, obj)) {
        gt_obj_free(obj);
        return out_of_memory();
    }
    ++l.since_part;
    if (++l.total >= kMaxEntries)
        return gt_error_new(2, 10027, 1,
                            "144334:Expanding this directory has stopped because the result has "
                            "too many entries");
    if (l.async && l.since_part >= kPartSize) {
        errinfo *err = ra_send_async_reply(l.request, *l.reply);
        *l.reply = nullptr;
        gt_objlist_alloc(l.reply);
        l.since_part = 0;
        if (err)
            return from_errinfo(err);
    }
    return nullptr;
}

// The directory's entries, over the NFS connection or locally.
class DirStream {
public:
    DirStream(const std::string &dir, bool nfs) : nfs_(nfs), dir_(dir) {}
    ~DirStream()
    {
        if (local_)
            closedir(local_);
        if (remote_)
            err_free(qx_nfs_closedir(remote_));
    }
    DirStream(const DirStream &) = delete;
    DirStream &operator=(const DirStream &) = delete;

    // The open's error record, or none.
    errinfo *open(const char *host)
    {
        if (nfs_)
            return qx_nfs_opendir(Nfs_cd, dir_.c_str(), &remote_);
        local_ = opendir(dir_.c_str());
        if (local_)
            return nullptr;
        const int why = errno;
        return msg_create(182681, why + 13000, "Unable to open directory '%s' on host '%s': %s\n",
                          ARGDESC_STRING, dir_.c_str(), ARGDESC_STRING, host, ARGDESC_ERRSTR,
                          std::strerror(why));
    }
    // The next name into *name; false at the end or on an error (*err).
    bool next(std::string *name, errinfo **err)
    {
        *err = nullptr;
        if (!nfs_) {
            const dirent *e = readdir(local_);
            if (!e)
                return false;
            *name = e->d_name;
            return true;
        }
        qj_dirent entry{};
        int32_t at_end = 0;
        if ((*err = qx_nfs_readdir(remote_, &entry, &at_end)) || at_end)
            return false;
        *name = entry.d_name;
        return true;
    }

private:
    bool nfs_;
    std::string dir_;
    DIR *local_ = nullptr;
    nfs_dir_stream *remote_ = nullptr;
};

gt_obj_t *list_dir(const gt_obj_t *request, const std::string &dir, bool check_serial, bool nfs,
                   gt_objlist_t *reply)
{
    char host[257] = "";
    qj_gethostname(host, sizeof host - 1);
    Listing l{request, reply, dir, host, ra_is_message_async(request) != 0, check_serial, nfs};
    DirStream d(dir, nfs);
    if (errinfo *err = d.open(host))
        return from_errinfo(err);
    DPRINTF(3, "listing files for %s\n", dir.c_str());
    gt_obj_t *error = nullptr;
    std::string name;
    while (!error) {
        errinfo *read_error = nullptr;
        if (!d.next(&name, &read_error)) {
            if (read_error)
                error = from_errinfo(read_error);
            break;
        }
        const time_t now = qj_time(nullptr);
        if (!l.reported || now - l.last_report > kProgressEvery)
            if (errinfo *err = report_progress(l, now)) {
                error = from_errinfo(err);
                break;
            }
        if (name == "." || name == "..")
            continue;
        const std::string path = dir == "/" ? dir + name : dir + "/" + name;
        if (path.size() > 4096)
            continue;
        if (gt_obj_t *obj = entry_object(l, name.c_str(), path))
            error = add_entry(l, obj);
        if (ra_is_cancelled())
            break;
    }
    if (errinfo *err = report_progress(l, qj_time(nullptr))) {
        if (error)
            err_free(err);
        else
            error = from_errinfo(err);
    }
    return error;
}

// The mount path without trailing "/" (a lone "/" stays).
std::string trimmed(const char *path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

gt_obj_t *list_fstab(gt_objlist_t *reply)
{
    int32_t err = 0;
    std::vector<std::string> disks, mounts;
    for (fstab_node *n = getfstab(&err); n; n = n->next) {
        const char *dir = n->mnt.mnt_dir ? n->mnt.mnt_dir : "";
        auto &into = is_local_saveset(n) ? disks : mounts;
        if (std::find(into.begin(), into.end(), dir) == into.end())
            into.emplace_back(dir);
    }
    donefstab();
    bool ok = true;
    for (auto *list : {&disks, &mounts}) {
        const bool disk = list == &disks;
        for (const std::string &path : *list) {
            if (path.empty()) {
                DPRINTF(2, "Received an empty path value in the message handler for the File "
                           "System Remote Agent\n");
                continue;
            }
            gt_obj_t *obj = nullptr;
            gt_obj_alloc(__FILE__, __LINE__, &obj);
            bool built = obj && gt_obj_setstring(obj, "name", trimmed(path.c_str()).c_str()) &&
                         gt_obj_setstring(obj, "object_type", disk ? "disk" : "mount point") &&
                         gt_obj_setstring(obj, "filesystem type", "unix") &&
                         (!disk || gt_obj_setbool(obj, "critical_vol", 0));
            if (!built || !gt_objlist_addobjptr(reply, obj)) {
                gt_obj_free(obj);
                ok = false;
                break;
            }
        }
    }
    return ok ? nullptr : out_of_memory();
}

gt_obj_t *list_files(gt_obj_t *request, gt_objlist_t *reply)
{
    const char *dir = gt_obj_getstring(request, "dir");
    gt_attr_t *fstab = nullptr;
    if (!dir && gt_obj_findattr(request, &fstab, "list fstab"))
        return list_fstab(reply);
    // Without "dir", "/" is the local one whatever "is_nfs" says.
    return list_dir(request, dir ? dir : "/", request_flag(request, "check dev serial"),
                    dir && request_flag(request, "is_nfs"), reply);
}

gt_obj_t *make_dir(gt_obj_t *request)
{
    const char *dir = gt_obj_getstring(request, "dir");
    if (!dir)
        return out_of_memory();
    if (request_flag(request, "is_nfs"))
        return from_errinfo(qx_nfs_mkdir(Nfs_cd, dir, 0711));
    if (std::strstr(dir, "skyfs") && std::strstr(dir, ".."))
        return from_errinfo(msg_create(171626, 15000,
                                       "A Skyvane device path '%s' contains forbidden strings: "
                                       "'..'.",
                                       ARGDESC_STRING, dir));
    if (!qj_mkdirpath(dir, 0711)) {
        const int why = errno;
        return from_errinfo(msg_create(0, 12000, "Unable to create directory '%s': %s\n",
                                       ARGDESC_STRING, dir, ARGDESC_ERRSTR, std::strerror(why)));
    }
    return nullptr;
}

gt_obj_t *delete_dir(gt_obj_t *request)
{
    const char *dir = gt_obj_getstring(request, "dir");
    if (!dir)
        return out_of_memory();
    if (request_flag(request, "is_nfs"))
        return from_errinfo(qx_nfs_rmdir(Nfs_cd, dir));
    return from_errinfo(qj_remove_path(dir));
}

gt_obj_t *open_remote_share(gt_obj_t *request)
{
    const char *user = gt_obj_getstring(request, "remote user");
    const char *password = gt_obj_getstring(request, "password");
    const char *dir = gt_obj_getstring(request, "dir");
    if (!request_flag(request, "is_nfs")) {
        if (!user || !password || !dir)
            return gt_error_new(2, 41, 1, kMissing);
        return ra_switch_user(user, password);
    }
    const char *colon = dir ? std::strrchr(dir, ':') : nullptr;
    if (!user || !password || !colon)
        return gt_error_new(2, 41, 1, kMissing);
    const std::string host(dir, colon);
    if (Nfs_cd != -1) {
        err_free(qx_nfs_disconnect(Nfs_cd));
        Nfs_cd = -1;
    }
    // AUTH_SYS carries the user's ids, never the password.
    int32_t cd = -1;
    if (errinfo *err = qx_nfs_connect(host.c_str(), colon + 1, nullptr, 0, 0, user, nullptr,
                                      nullptr, &cd, 0))
        return from_errinfo(err);
    Nfs_cd = cd;
    return nullptr;
}

void end_nfs()
{
    if (Nfs_cd == -1)
        return;
    err_free(qx_nfs_disconnect(Nfs_cd));
    Nfs_cd = -1;
    qx_nfs_shutdown();
}

}  // namespace

bool ra_fslib_decode_serial(const char *bytes, unsigned len, std::string *path_id,
                            std::string *datazone_id)
{
    std::vector<char> copy(bytes, bytes + len);
    XDR x;
    __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
    attr *list = nullptr;
    const bool ok = xdr_attrlist_p(&x, &list);
    if (ok) {
        const char *p = attrlist_getvalue(list, "path id");
        const char *z = attrlist_getvalue(list, "datazone id");
        *path_id = p ? p : "";
        *datazone_id = z ? z : "";
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_attrlist_p), &list);
    return ok;
}

int ra_fslib_is_message(const char *msgtype)
{
    for (const char *name :
         {"list files", "make dir", "delete dir", "open remote share", "disconnect"})
        if (std::strcmp(msgtype, name) == 0)
            return 1;
    return ra_index_is_message(msgtype);
}

gt_obj_t *ra_fslib_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    const std::string t = msgtype;
    if (t == "list files")
        return list_files(request, reply);
    if (t == "make dir")
        return make_dir(request);
    if (t == "delete dir")
        return delete_dir(request);
    if (t == "open remote share")
        return open_remote_share(request);
    if (t == "disconnect") {
        ra_index_end();
        end_nfs();
        return nullptr;
    }
    if (ra_index_is_message(msgtype))
        return ra_index_message_handler(msgtype, request, reply);
    return gt_error_create(__FILE__, __LINE__, 8, 23);
}
