// Removing save sets from the appliance index, and its other maintenance.
#include "qvr/lib/fsys/idx_zv_delete.h"

#include <sqlite3.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_copy.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/idx_zv_lookup.h"

namespace {

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

bool is_sys(const errinfo *e, int number)
{
    return e && e->code / 10000 == 1 && e->code % 1000 == number;
}

std::string u64(uint64_t v)
{
    return std::to_string(v);
}

// Which file of a save set the steps below work on.
struct SaveSet {
    zv_session_t *s;  // absent for a rollback
    zv_index_t *zh;
    uint64_t t;
    bool v1;
    char rec[ZV_PATH_MAX];
    char subspace[ZV_PATH_MAX];
};

errinfo *unlink_if_present(const zv_index_t *zh, const char *path, bool *removed)
{
    *removed = false;
    int present = 0;
    if (errinfo *e = is_file_present(zh, path, &present))
        return e;
    if (!present)
        return nullptr;
    if (errinfo *e = fsys_unlink(&zh->fsys, path))
        return e;
    *removed = true;
    return nullptr;
}

// The long-term-retention copy of path, and the directories it leaves empty.
errinfo *remove_ltr_copy(const zv_index_t *zh, const char *path)
{
    char ltr[ZV_PATH_MAX];
    if (errinfo *e = zv_get_ltr_path_for_path(zh, path, ltr, sizeof ltr)) {
        // A path without a retention form has no copy to remove.
        if (e->structext.id != 164007)
            return e;
        msg_free(e);
        return nullptr;
    }
    bool removed = false;
    if (errinfo *e = unlink_if_present(zh, ltr, &removed))
        return e;
    if (removed)
        remove_empty_dirs(zh, ltr);
    return nullptr;
}

errinfo *step_key(SaveSet &ss)
{
    int32_t appid = zv_thread_appid();
    if (appid != 19 && appid != 25)
        return nullptr;
    char name[ZV_PATH_MAX] = "";
    if (ss.s && ss.s->mode == ZV_MODE_SAVE && ss.s->mem) {
        if (errinfo *e = index_get_savefilename_from_recdb(ss.zh, ss.s->mem, name, sizeof name))
            msg_free(e);
    } else {
        sqlite3 *mem = nullptr;
        if (errinfo *e = create_sqlite_mem_db(&mem))
            return e;
        errinfo *e = load_file_db_into_memory_db(ss.zh, ss.rec, 0, 0, mem);
        if (e && !is_sys(e, 2)) {
            destroy_sqlite_db(mem);
            return e;
        }
        if (!e) {
            if (errinfo *le = index_get_savefilename_from_recdb(ss.zh, mem, name, sizeof name))
                msg_free(le);
        }
        msg_free(e);
        destroy_sqlite_db(mem);
    }
    if (!name[0])
        return nullptr;
    char key[ZV_PATH_MAX];
    if (errinfo *e = index_get_savefilename_path(ss.zh, name, ss.subspace, ss.v1, key, sizeof key))
        return e;
    bool removed = false;
    if (errinfo *e = unlink_if_present(ss.zh, key, &removed))
        return e;
    if (removed)
        remove_empty_dirs(ss.zh, key);
    return remove_ltr_copy(ss.zh, key);
}

errinfo *step_data(SaveSet &ss)
{
    char data[ZV_PATH_MAX];
    errinfo *e = ss.v1 ? get_ss_pathname3_v1(ss.zh, ss.subspace, ss.t, data, sizeof data)
                       : zv_get_ss_path3(ss.zh, ss.subspace, ss.t, data, sizeof data);
    if (e)
        return e;
    bool removed = false;
    if ((e = unlink_if_present(ss.zh, data, &removed)))
        return e;
    if (removed)
        remove_empty_dirs(ss.zh, data);
    else
        DPRINTF(3, "delete_savetime: save set data file '%s' is not present.\n", data);
    return nullptr;
}

errinfo *tolerate(errinfo *e, bool missing_ok, const char *what, const char *path)
{
    if (e && missing_ok && is_sys(e, 2)) {
        DPRINTF(3, "delete_savetime: %s '%s' is not present: %s\n", what, path, etext(e));
        msg_free(e);
        return nullptr;
    }
    return e;
}

errinfo *step_record(SaveSet &ss, bool missing_ok)
{
    if (errinfo *e = tolerate(fsys_unlink(&ss.zh->fsys, ss.rec), missing_ok, "record", ss.rec))
        return e;
    return remove_ltr_copy(ss.zh, ss.rec);
}

errinfo *step_lock(SaveSet &ss, bool missing_ok)
{
    char lock[ZV_PATH_MAX];
    int n = std::snprintf(lock, sizeof lock, "%s.lck", ss.rec);
    if (n < 0 || static_cast<size_t>(n) >= sizeof lock)
        return err_set(1, ENAMETOOLONG);
    return tolerate(fsys_unlink(&ss.zh->fsys, lock), missing_ok, "lock file", lock);
}

errinfo *step_dirs(SaveSet &ss)
{
    return remove_empty_dirs(ss.zh, ss.rec);
}

errinfo *step_stub(SaveSet &ss)
{
    char stub[ZV_PATH_MAX];
    errinfo *e = zv_get_stub_path(ss.zh, ss.t, stub, sizeof stub);
    if (!e)
        e = fsys_unlink(&ss.zh->fsys, stub);
    if (e) {
        DPRINTF(1, "delete_savetime: removing the save time stub for '%s' failed: '%s'\n",
                u64(ss.t).c_str(), etext(e));
        msg_free(e);
    }
    return nullptr;
}

enum class Seq { complete, incomplete, pending };

errinfo *run_sequence(SaveSet &ss, Seq seq)
{
    errinfo *e = step_key(ss);
    switch (seq) {
    case Seq::complete:
        if (!e)
            e = step_record(ss, false);
        if (!e)
            e = step_dirs(ss);
        if (!e)
            e = step_data(ss);
        break;
    case Seq::incomplete:
    case Seq::pending:
        if (!e)
            e = step_data(ss);
        if (!e)
            e = step_record(ss, true);
        if (!e)
            e = step_lock(ss, seq == Seq::pending);
        if (!e)
            e = step_dirs(ss);
        break;
    }
    if (!e)
        e = step_stub(ss);
    return e;
}

void fill_subspace(SaveSet &ss)
{
    errinfo *e = ss.v1
                     ? get_subspace_from_recpath_v1(ss.zh, ss.rec, ss.subspace, sizeof ss.subspace)
                     : get_subspace_from_recpath(ss.zh, ss.rec, ss.subspace, sizeof ss.subspace);
    if (e) {
        msg_free(e);
        const char *s = get_index_subspace(ss.zh);
        std::snprintf(ss.subspace, sizeof ss.subspace, "%s", s ? s : "");
    }
}

errinfo *delete_savetime(zv_session_t *s, zv_index_t *zh, uint64_t t, bool v1)
{
    SaveSet ss{s, zh, t, v1, "", ""};
    errinfo *e = v1 ? get_index_pathname2_v1(zh, t, ss.rec, sizeof ss.rec)
                    : zv_get_rec_path2(zh, t, ss.rec, sizeof ss.rec);
    if (e)
        return e;
    fill_subspace(ss);
    int locked = 0;
    if ((e = check_lock(zh, ss.rec, &locked)))
        return e;
    return run_sequence(ss, locked ? Seq::incomplete : Seq::complete);
}

zv_index_t *index_of(CLIENT *client)
{
    return client ? zv_client_index(client) : nullptr;
}

errinfo *no_handle()
{
    return msg_create(122137, 0, "Internal error - The handle to the Stovane target is NULL.\n");
}

errinfo *join(char *buf, size_t size, const char *a, const char *b)
{
    int n = std::snprintf(buf, size, "%s/%s", a, b);
    if (n < 0 || static_cast<size_t>(n) >= size || n > 4095)
        return err_set(1, ENAMETOOLONG);
    return nullptr;
}

bool dot(const char *name)
{
    return !std::strcmp(name, ".") || !std::strcmp(name, "..");
}

errinfo *move_failed(const char *op, const char *source, const char *dest, const errinfo *cause)
{
    DPRINTF(1, "index_move_dir_to_dest: %s failed with error %s", op, etext(cause));
    return msg_create(128109, 55000, "Unable to move directory '%s' to '%s'.\n", ARGDESC_FILE,
                      source, ARGDESC_FILE, dest);
}

errinfo *move_entries(const zv_index_t *zh, const char *source, const char *dest, uint32_t *count)
{
    errinfo *e = fsys_mkdir(&zh->fsys, dest, zv_dir_mode());
    if (e && !is_sys(e, 17))
        return e;
    msg_free(e);
    int64_t dir = 0;
    if ((e = fsys_opendir(&zh->fsys, source, &dir)))
        return e;
    std::string names;
    for (;;) {
        qj_dirent ent{};
        int end = 0;
        errinfo *re = nullptr;
        qj_dirent *d = fsys_readdir(&zh->fsys, dir, &ent, &end, &re);
        if (!d) {
            e = re;
            break;
        }
        if (!dot(d->d_name))
            names.append(d->d_name).push_back('\0');
    }
    msg_free(fsys_closedir(&zh->fsys, dir));
    if (e)
        return e;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        char from[ZV_PATH_MAX], to[ZV_PATH_MAX];
        if ((e = join(from, sizeof from, source, name)) || (e = join(to, sizeof to, dest, name)))
            return e;
        qj_stat_t sb{};
        if ((e = fsys_stat(&zh->fsys, from, &sb)))
            return e;
        if (S_ISDIR(sb.st_mode)) {
            if (errinfo *me = move_entries(zh, from, to, count))
                DPRINTF(1, "index_move_dir_to_dest: '%s': %s\n", from, etext(me));
            continue;
        }
        int moved = 0;
        if (errinfo *re = fsys_rename(&zh->fsys, from, to, &moved)) {
            DPRINTF(1, "index_move_dir_to_dest: %s failed with error %s", "fsys_rename", etext(re));
            msg_free(re);
            continue;
        }
        if (count)
            ++*count;
        msg_post(8, msg_create(128108, 55000, "File '%s' has been moved to '%s'.\n", ARGDESC_FILE,
                               from, ARGDESC_FILE, to));
    }
    if ((e = fsys_rmdir(&zh->fsys, source)))
        return move_failed("fsys_rmdir", source, dest, e);
    msg_post(2,
             msg_create(142158, 55000, "Directory '%s' has been removed.\n", ARGDESC_FILE, source));
    return nullptr;
}

}  // namespace

errinfo *remove_empty_dirs(const zv_index_t *zh, const char *path)
{
    char top[ZV_PATH_MAX];
    if (errinfo *e = zv_get_root_host_path(zh, top, sizeof top)) {
        msg_free(e);
        return nullptr;
    }
    size_t top_len = std::strlen(top);
    std::string dir = path ? path : "";
    for (;;) {
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos)
            break;
        dir.resize(slash);
        // Only directories strictly below the host directory D/C.
        if (dir.size() <= top_len + 1 || dir.compare(0, top_len, top) != 0 || dir[top_len] != '/')
            break;
        errinfo *e = remove_directory(zh, dir.c_str());
        if (e) {
            if (!is_sys(e, 39) && !is_sys(e, 17))
                DPRINTF(1, "remove_emtpy_dirs: removing directories for path '%s' failed: '%s'\n",
                        path, etext(e));
            msg_free(e);
            break;
        }
        DPRINTF(1, "remove_directory: Empty index record directory '%s' has been removed.\n",
                dir.c_str());
    }
    return nullptr;
}

errinfo *index_delete_ss_zv(index_handle_t *h, qvrfx_times *times, int)
{
    zv_session_t *s = zv_session_of(h);
    zv_index_t *zh = zv_session_index(h);
    const char *client = zh ? get_client_name(zh) : nullptr;
    if (!client || !*client)
        return msg_create(106250, 55000,
                          "Error occurred in an index deletion due to an invalid client "
                          "hostname.");
    if (!times)
        return nullptr;
    for (uint32_t i = 0; i < times->qvrfx_times_len; ++i) {
        uint64_t t = static_cast<uint64_t>(times->qvrfx_times_val[i]);
        errinfo *e = delete_savetime(s, zh, t, false);
        if (e && is_sys(e, 2)) {
            DPRINTF(1,
                    "index_delete_ss_zv: rec files for savetime '%s' cannot be found, trying "
                    "v1: '%s'\n",
                    u64(t).c_str(), etext(e));
            msg_free(e);
            e = delete_savetime(s, zh, t, true);
        }
        if (e)
            return e;
        zv_rec_cache_forget(zh, t);
    }
    return nullptr;
}

errinfo *zv_remove_pending_rec(zv_index_t *zh, const char *recpath)
{
    if (!zh || !recpath)
        return err_set(1, EINVAL);
    const char *slash = std::strrchr(recpath, '/');
    if (!slash)
        return msg_create(154676, 55000,
                          "Unable to remove the record file '%s' during save set backup.\n",
                          ARGDESC_FILE, recpath);
    int64_t t = 0;
    if (errinfo *e = get_ts_from_name(slash + 1, &t))
        return e;
    SaveSet ss{nullptr, zh, static_cast<uint64_t>(t), false, "", ""};
    int n = std::snprintf(ss.rec, sizeof ss.rec, "%s", recpath);
    if (n < 0 || static_cast<size_t>(n) >= sizeof ss.rec)
        return err_set(1, ENAMETOOLONG);
    fill_subspace(ss);
    return run_sequence(ss, Seq::pending);
}

errinfo *index_get_client_names_zv(CLIENT *client, val **names)
{
    return index_get_client_names_app_zv(client, 0, names);
}

errinfo *index_get_client_names_app_zv(CLIENT *client, int32_t appid, val **names)
{
    zv_index_t *zh = index_of(client);
    if (!zh)
        return no_handle();
    if (!names)
        return err_set(1, EINVAL);
    const char *device = zv_device_path(zh);
    int64_t dir = 0;
    if (errinfo *e = fsys_opendir(&zh->fsys, device, &dir))
        return e;
    errinfo *err = nullptr;
    for (;;) {
        qj_dirent ent{};
        int end = 0;
        errinfo *re = nullptr;
        qj_dirent *d = fsys_readdir(&zh->fsys, dir, &ent, &end, &re);
        if (!d) {
            err = re;
            break;
        }
        if (dot(d->d_name))
            continue;
        char path[ZV_PATH_MAX];
        if ((err = join(path, sizeof path, device, d->d_name)))
            break;
        int is_dir = 0;
        if ((err = is_dir_entry_zv(&zh->fsys, path, &is_dir)))
            break;
        if (!is_dir)
            continue;
        if (appid != 0) {
            char app[ZV_PATH_MAX];
            int n = std::snprintf(app, sizeof app, "%s/%d", path, appid);
            if (n < 0 || static_cast<size_t>(n) >= sizeof app) {
                err = err_set(1, ENAMETOOLONG);
                break;
            }
            int app_dir = 0;
            if (errinfo *se = is_dir_entry_zv(&zh->fsys, app, &app_dir)) {
                DPRINTF(5, "index_get_client_names_app_zv: is_dir_entry_zv '%s' failed: %s\n", app,
                        etext(se));
                msg_free(se);
                continue;
            }
        }
        vallist_add(names, d->d_name);
    }
    msg_free(fsys_closedir(&zh->fsys, dir));
    return err;
}

errinfo *index_move_app_zv(CLIENT *client, int32_t from, int32_t to, int by_entry, uint32_t *count)
{
    zv_index_t *zh = index_of(client);
    if (!zh)
        return no_handle();
    char host[ZV_PATH_MAX], src[ZV_PATH_MAX], dst[ZV_PATH_MAX];
    if (errinfo *e = zv_get_root_host_path(zh, host, sizeof host))
        return e;
    int a = std::snprintf(src, sizeof src, "%s/%d", host, from);
    int b = std::snprintf(dst, sizeof dst, "%s/%d", host, to);
    if (a < 0 || b < 0 || static_cast<size_t>(a) >= sizeof src ||
        static_cast<size_t>(b) >= sizeof dst)
        return err_set(1, ENAMETOOLONG);
    int present = 0;
    if (errinfo *e = is_file_present(zh, src, &present))
        return e;
    if (!present)
        return nullptr;
    if (count)
        *count = 0;
    if (errinfo *e = index_move_dir_to_dest(client, src, dst, by_entry, count))
        return e;
    DPRINTF(1, "index_move_app_zv: input app '%d' ('%s') has been renamed to '%d' ('%s').\n", from,
            src, to, dst);
    return nullptr;
}

errinfo *index_move_dir_to_dest(CLIENT *client, const char *source, const char *dest, int by_entry,
                                uint32_t *count)
{
    const zv_index_t *zh = index_of(client);
    if (!zh)
        return no_handle();
    if (!source || !dest)
        return err_set(1, EINVAL);
    if (by_entry)
        return move_entries(zh, source, dest, count);
    int moved = 0;
    if (errinfo *e = fsys_rename(&zh->fsys, source, dest, &moved))
        return move_failed("fsys_rename", source, dest, e);
    if (count)
        ++*count;
    msg_post(2, msg_create(142159, 55000, "Directory '%s' has been moved to '%s'.\n", ARGDESC_FILE,
                           source, ARGDESC_FILE, dest));
    return nullptr;
}

errinfo *zv_delete_root_host_path(CLIENT *client)
{
    zv_index_t *zh = index_of(client);
    if (!zh)
        return no_handle();
    char host[ZV_PATH_MAX];
    if (errinfo *e = zv_get_root_host_path(zh, host, sizeof host))
        return e;
    return fsys_remove_path(&zh->fsys, host);
}

errinfo *zv_fastcopy_to_ltr_zh(const zv_index_t *zh, const char *path)
{
    if (!zh)
        return no_handle();
    if (!path || !*path)
        return nullptr;
    int present = 0;
    if (errinfo *e = is_file_present(zh, path, &present))
        return e;
    if (!present)
        return nullptr;
    char ltr[ZV_PATH_MAX], parent[ZV_PATH_MAX];
    if (errinfo *e = zv_get_ltr_path_for_path(zh, path, ltr, sizeof ltr))
        return e;
    if (errinfo *e = get_path_dirname(ltr, parent, sizeof parent))
        return e;
    errinfo *e = fsys_mkdirpath(&zh->fsys, parent, 0770);
    if (e && !is_sys(e, 17))
        return e;
    msg_free(e);
    if ((e = fsys_file_clone(&zh->fsys, path, ltr, 1)))
        return e;
    return fsys_mark_for_tier_movement(&zh->fsys, ltr);
}

errinfo *zv_fastcopy_to_ltr(CLIENT *client, const char *path)
{
    return zv_fastcopy_to_ltr_zh(index_of(client), path);
}

errinfo *zv_is_cloud_enabled(CLIENT *client, int *enabled)
{
    if (enabled)
        *enabled = 0;
    zv_index_t *zh = index_of(client);
    if (!zh)
        return no_handle();
    uint32_t word = 0;
    if (errinfo *e = fsys_get_capability(&zh->fsys, &word))
        return e;
    if (enabled)
        *enabled = (word & 0x400000u) ? 1 : 0;
    return nullptr;
}

errinfo *index_get_and_clear_tracked_files_zv(CLIENT **client, val **files)
{
    if (!client) {
        DPRINTF(3, "No index session active, returning an empty list of tracked files.");
        if (files)
            *files = nullptr;
        return nullptr;
    }
    if (!*client)
        return msg_create(166940, 55002, "clnt is NULL");
    if (!files)
        return msg_create(166941, 55002, "pFileList is NULL");
    zv_index_t *zh = index_of(*client);
    if (!zh)
        return msg_create(166940, 55002, "clnt is NULL");
    const char *on = attrlist_getvalue(zh->attrs, "Server independent track files for copyvane");
    if (!on || std::strcmp(on, "Yes") != 0)
        return msg_create(166942, 52000, "File tracking is not enabled.");
    *files = zh->tracked;
    zh->tracked = nullptr;
    return nullptr;
}
