// Save-set names, the walk of a save set on the appliance and its metadata file.
#include "ensemblo/ensb_saveset.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_mount.h"
#include "liblocal/core/qjalloc.h"
#include "messages/errtype.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/savestream/crc/posix_crc.h"

errinfo *ensb_load_zv_api(tqv_logger_t logger, ensb_mount_info_t *mount_info)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!mount_info)
        return ensb_msg_parm_not_set(logger, "mount_info");
    if (mount_info->connection != -1) {
        tqv_logger_msg_level(logger, 5, "The Zvlink library has already been loaded.");
        return nullptr;
    }
    if (errinfo *err = qx_zvcl_init())
        return err;
    int32_t cd = -1;
    if (errinfo *err = qx_zvcl_connect(&cd, mount_info->remote_host_name, mount_info->user,
                                       mount_info->password)) {
        msg_free(qx_zvcl_fini());
        return err;
    }
    mount_info->connection = cd;
    tqv_logger_msg_level(logger, 5, "The Zvlink library has been loaded successfully.");
    int v[5] = {0, 0, 0, 0, 0};
    int got = qx_zvcl_get_zvos_version(cd, &v[0], &v[1], &v[2], &v[3], &v[4]);
    const char *host = mount_info->remote_host_name;
    if (got < 2)
        return msg_create(181960, 53000,
                          "Unable to obtain the Stovane Operating System version information "
                          "from the host '%s'.\n",
                          ARGDESC_HOST, host);
    if (v[0] >= 6) {
        tqv_logger_msg_level(logger, 5, "The Zvlink OS version is %d.%d.%d.%d.%d.", v[0], v[1],
                             v[2], v[3], v[4]);
        return nullptr;
    }
    std::string n[5];
    for (int i = 0; i < 5; i++)
        n[i] = std::to_string(v[i]);
    return msg_create(181959, 53000,
                      "Stovane Operating System version %d.%d or later is required by Stovane "
                      "Zvmount version %d.%d.%d. The Stovane Operating System version on the "
                      "host '%s' is %d.%d.%d.%d-%d. Upgrade the Stovane Operating System as "
                      "required.\n",
                      ARGDESC_INT, "6", ARGDESC_INT, "0", ARGDESC_INT, "1", ARGDESC_INT, "1",
                      ARGDESC_INT, "0", ARGDESC_HOST, host, ARGDESC_INT, n[0].c_str(), ARGDESC_INT,
                      n[1].c_str(), ARGDESC_INT, n[2].c_str(), ARGDESC_INT, n[3].c_str(),
                      ARGDESC_INT, n[4].c_str());
}

errinfo *ensb_create_saveset_name(tqv_logger_t logger, ensb_parms_t *parms,
                                  tqv_parms_list_t *parms_list, int level,
                                  const char *wal_file_name)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (!parms_list)
        return ensb_msg_parm_not_set(logger, "parms_list");
    std::string parts[3];
    const char *names[] = {"QVR_DATABASE_TYPE", "QVR_INSTANCE_NAME", "QVR_BACKUP_NAME"};
    for (int i = 0; i < 3; i++) {
        char *text = nullptr;
        if (tqv_error_t err = tqv_parms_list_get_string(parms_list, names[i], &text))
            return ensb_from_tqv_error(err);
        parts[i] = ensb_trim(text ? text : "");
        free(text);
        if (parts[i].empty())
            return ensb_msg_parm_invalid(logger, names[i], "NULL");
    }
    const char *level_name = leveltoname(level);
    std::string name = parts[0] + "_" + parts[1] + "_" + parts[2] + "_" +
                       ensb_trim(level_name ? level_name : "");
    if (wal_file_name) {
        tqv_logger_msg_level(logger, 5, "The PostgreSQL WAL file name is: %s.", wal_file_name);
        name += std::string("_") + wal_file_name;
    }
    free(parms->save_set_name);
    parms->save_set_name = xstrdup(name.c_str());
    tqv_logger_msg_level(logger, 5, "The generated saveset name is: %s.", name.c_str());
    return nullptr;
}

static errinfo *not_stovane()
{
    return msg_create(180067, 50022, "Only a Stovane backup device is supported.");
}

static std::string joined(const char *base, const std::string &name)
{
    return std::string(base) + "/" + name;
}

namespace {

// Directory modes as the script left them, noted before the keep-alives open
// directories to the appliance's reader (relative path -> permission bits).
std::map<std::string, mode_t> Script_dir_modes;
std::string Noting_below;

int note_dir(const char *path, const struct stat *st, int type, struct FTW *)
{
    if (type != FTW_D)
        return 0;
    std::string full = path;
    if (full.size() <= Noting_below.size() + 1)
        return 0;
    Script_dir_modes.emplace(full.substr(Noting_below.size() + 1), st->st_mode & 07777);
    return 0;
}

}  // namespace

void ensb_keep_dir_modes(const char *mount_point)
{
    if (!mount_point || !*mount_point)
        return;
    Noting_below = mount_point;
    nftw(mount_point, note_dir, 16, FTW_PHYS | FTW_MOUNT);
}

void ensb_forget_dir_modes()
{
    Script_dir_modes.clear();
}

// The CRC of a stored file as the appliance gives it back, which must be
// all of its size bytes.
static errinfo *stored_crc(int32_t cd, const std::string &path, uint64_t size, uint32_t *crc)
{
    int32_t fd = -1;
    if (errinfo *err = qx_zvcl_open(cd, path.c_str(), O_RDONLY, 0, &fd))
        return err;
    std::vector<unsigned char> buf(Ensb_transfer_unit);
    uint32_t state = 0;
    init_posix_crc(&state);
    uint64_t offset = 0;
    errinfo *err = nullptr;
    for (;;) {
        uint64_t got = 0;
        if ((err = ensb_check_interrupt()) ||
            (err = qx_zvcl_read(fd, buf.data(), buf.size(), static_cast<int64_t>(offset), &got)) ||
            got == 0)
            break;
        update_posix_crc(&state, buf.data(), static_cast<int32_t>(got));
        offset += got;
    }
    if (errinfo *closed = qx_zvcl_close(fd))
        err ? msg_free(closed) : (void)(err = closed);
    if (!err && offset != size)
        err = msg_create(0, 53000,
                         "The file '%s' on the appliance gave %s bytes where its size is %s.\n",
                         ARGDESC_FILE, path.c_str(), ARGDESC_STRING, std::to_string(offset).c_str(),
                         ARGDESC_STRING, std::to_string(size).c_str());
    *crc = *final_posix_crc(&state, offset);
    return err;
}

// One entry of the walk: a file counted and listed, a directory entered.
static errinfo *walk_entry(tqv_logger_t logger, int32_t cd, const std::string &full,
                           const std::string &relative, const qj_stat_t &st, ensb_file_list_t *list,
                           ensb_meta_buf_t *meta_buf, uint64_t *files_size, uint64_t *files_count)
{
    bool directory = S_ISDIR(st.st_mode), file = S_ISREG(st.st_mode);
    if (!directory && !file) {
        tqv_logger_msg_level(logger, 3,
                             "The pathname '%s' is not the pathname of a regular file or "
                             "directory.",
                             full.c_str());
        return nullptr;
    }
    if (meta_buf) {
        qj_stat_t recorded = st;
        if (auto kept = Script_dir_modes.find(relative);
            directory && kept != Script_dir_modes.end())
            recorded.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | kept->second;
        uint32_t crc = 0;
        const bool with_crc = file && meta_buf->crc;
        if (with_crc)
            if (errinfo *err = stored_crc(cd, full, static_cast<uint64_t>(st.qj_size), &crc))
                return err;
        if (errinfo *err = ensb_update_write_only_meta_buf(logger, meta_buf, relative.c_str(),
                                                           &recorded, with_crc ? &crc : nullptr)) {
            tqv_logger_msg_level(logger, 3,
                                 "Unable to update the information of the pathname "
                                 "'%s'.",
                                 relative.c_str());
            return err;
        }
    }
    if (directory)
        return ensb_zvlink_browse_files(logger, cd, full.c_str(), relative.c_str(), list, meta_buf,
                                        nullptr, files_size, files_count);
    uint64_t size = static_cast<uint64_t>(st.qj_size);
    if (list)
        list->emplace_back(relative, size);
    *files_size += size;
    *files_count += 1;
    return nullptr;
}

errinfo *ensb_zvlink_browse_files(tqv_logger_t logger, int32_t connection, const char *base_path,
                                  const char *relative_prefix, ensb_file_list_t *list,
                                  ensb_meta_buf_t *meta_buf, const char *skip_path,
                                  uint64_t *files_size, uint64_t *files_count)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!base_path)
        return ensb_msg_parm_not_set(logger, "base_path");
    if (!files_size)
        return ensb_msg_parm_not_set(logger, "files_size");
    if (!files_count)
        return ensb_msg_parm_not_set(logger, "files_count");
    qj_stat_t st{};
    if (errinfo *err = qx_zvcl_stat(connection, base_path, &st))
        return err;
    if (S_ISREG(st.st_mode)) {
        const char *slash = strrchr(base_path, '/');
        std::string name = relative_prefix ? relative_prefix : (slash ? slash + 1 : base_path);
        return walk_entry(logger, connection, base_path, name, st, list, meta_buf, files_size,
                          files_count);
    }
    if (!S_ISDIR(st.st_mode))
        return msg_create(181261, 53000,
                          "The pathname '%s' is not the pathname of a regular file or "
                          "directory.\n",
                          ARGDESC_FILE, base_path);
    int64_t handle = 0;
    if (errinfo *err = qx_zvcl_opendir(connection, base_path, &handle))
        return err;
    errinfo *err = nullptr;
    for (;;) {
        qj_dirent entry{};
        int end = 0;
        if ((err = qx_zvcl_readdir(handle, &entry, &end)) || end)
            break;
        if ((err = ensb_check_interrupt()))
            break;
        std::string name = entry.d_name;
        if (name == "." || name == "..")
            continue;
        std::string full = joined(base_path, name);
        std::string relative = relative_prefix ? joined(relative_prefix, name) : name;
        if (full.size() > Ensb_path_max) {
            err = ensb_msg_parm_invalid(logger, "pathname", full.c_str());
            break;
        }
        qj_stat_t child{};
        if ((err = qx_zvcl_stat(connection, full.c_str(), &child)))
            break;
        if (skip_path && full == skip_path)
            continue;
        if ((err = walk_entry(logger, connection, full, relative, child, list, meta_buf, files_size,
                              files_count)))
            break;
    }
    if (errinfo *closed = qx_zvcl_closedir(handle))
        msg_free(closed);
    return err;
}

errinfo *ensb_backup_count_dir_size(tqv_logger_t logger, ensb_mount_info_t *mount_info,
                                    const spawn_user_context *user_context, int change_modes,
                                    uint64_t *files_size, uint64_t *files_count)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!mount_info)
        return ensb_msg_parm_not_set(logger, "mount_info");
    if (!files_size)
        return ensb_msg_parm_not_set(logger, "files_size");
    if (!files_count)
        return ensb_msg_parm_not_set(logger, "files_count");
    if (mount_info->device_type != 1)
        return not_stovane();
    if (change_modes) {
        ensb_keep_dir_modes(mount_info->mount_point);
        if (errinfo *err = ensb_zvmount_change_file_attr(logger, mount_info, user_context, "d",
                                                         "og+rx"))
            msg_free(err);
    }
    return ensb_zvlink_browse_files(logger, mount_info->connection, mount_info->remote_path_name,
                                    nullptr, nullptr, nullptr, nullptr, files_size, files_count);
}

static std::string long_time(int64_t when)
{
    time_t t = static_cast<time_t>(when);
    struct tm local {};
    localtime_r(&t, &local);
    char buf[64];
    strftime(buf, sizeof buf, "%c", &local);
    return buf;
}

errinfo *ensb_print_browse_list(tqv_logger_t logger, const char *save_set_name, int64_t savetime,
                                const ensb_file_list_t *list, uint64_t files_size,
                                uint64_t files_count, int quiet, int list_mode)
{
    if (!save_set_name)
        return ensb_msg_parm_not_set(logger, "save_set_name");
    char line[8192];
    if (!list || list->empty()) {
        snprintf(line, sizeof line, "The save set '%s' at time '%lld' is empty.", save_set_name,
                 static_cast<long long>(savetime));
        ensb_print_msg(logger, line, quiet, 0);
        return nullptr;
    }
    snprintf(line, sizeof line, "The files in the save set '%s' at time '%s' are:", save_set_name,
             long_time(savetime).c_str());
    ensb_print_msg(logger, line, quiet, 0);
    if (list_mode < 2) {
        snprintf(line, sizeof line, "%21.21s\t%s", "Size:", "Name:");
        ensb_print_msg(logger, line, quiet, 0);
    }
    for (const auto &[path, size] : *list) {
        if (list_mode < 2)
            snprintf(line, sizeof line, "%21.21s\t%s", std::to_string(size).c_str(), path.c_str());
        else
            snprintf(line, sizeof line, "%s", path.c_str());
        ensb_print_msg(logger, line, quiet, 0);
    }
    snprintf(line, sizeof line, "\t\t %llu File(s)\t%llu bytes",
             static_cast<unsigned long long>(files_count),
             static_cast<unsigned long long>(files_size));
    ensb_print_msg(logger, line, quiet, 0);
    return nullptr;
}

static errinfo *remote_checks(tqv_logger_t logger, ensb_parms_t *parms)
{
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (!parms->mount_info)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    if (!parms->mount_info->remote_path_name || !*parms->mount_info->remote_path_name)
        return ensb_msg_parm_not_set(logger, "parms->mount_info->remote_path_name");
    return nullptr;
}

errinfo *ensb_saveset_meta_file_name(tqv_logger_t logger, ensb_parms_t *parms, std::string *name)
{
    if (errinfo *err = remote_checks(logger, parms))
        return err;
    if (!name)
        return ensb_msg_parm_not_set(logger, "meta_file_name");
    const char *remote = parms->mount_info->remote_path_name;
    const char *slash = strrchr(remote, '/');
    if (!slash)
        return msg_create(181262, 53000, "Unable to determine the save set UUID.\n");
    *name = std::string(remote) + "/" + (slash + 1) + "_meta.xml";
    return nullptr;
}

errinfo *ensb_browse_saveset(tqv_logger_t logger, ensb_parms_t *parms, ensb_meta_buf_t *meta_buf,
                             int skip_meta_file, int skip)
{
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (!parms->mount_info)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    if (!parms->save_set_name || !*parms->save_set_name)
        return ensb_msg_parm_not_set(logger, "parms->save_set_name");
    if (skip)
        return nullptr;
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (parms->mount_info->device_type != 1)
        return not_stovane();
    std::string meta_name;
    if (skip_meta_file)
        if (errinfo *err = ensb_saveset_meta_file_name(logger, parms, &meta_name))
            return err;
    if (errinfo *err = ensb_load_zv_api(logger, parms->mount_info))
        return err;
    if (errinfo *err = ensb_check_interrupt())
        return err;
    parms->files_size = 0;
    parms->files_count = 0;
    ensb_file_list_t list;
    if (errinfo *err = ensb_zvlink_browse_files(logger, parms->mount_info->connection,
                                                parms->mount_info->remote_path_name, nullptr, &list,
                                                meta_buf,
                                                skip_meta_file ? meta_name.c_str() : nullptr,
                                                &parms->files_size, &parms->files_count))
        return err;
    if (list.empty())
        return msg_create(180421, 50022,
                          "Unable to find any files in the save set '%s' with savetime '%s'.",
                          ARGDESC_STRING, parms->save_set_name, ARGDESC_STRING,
                          std::to_string(parms->savetime).c_str());
    return ensb_print_browse_list(logger, parms->save_set_name, parms->savetime, &list,
                                  parms->files_size, parms->files_count, parms->quiet,
                                  parms->list_mode);
}

errinfo *ensb_read_saveset_meta(tqv_logger_t logger, ensb_parms_t *parms, std::string *text)
{
    if (errinfo *err = remote_checks(logger, parms))
        return err;
    if (!text)
        return ensb_msg_parm_not_set(logger, "p_meta_string");
    if (parms->mount_info->device_type != 1)
        return not_stovane();
    if (errinfo *err = ensb_load_zv_api(logger, parms->mount_info))
        return err;
    std::string name;
    if (errinfo *err = ensb_saveset_meta_file_name(logger, parms, &name))
        return err;
    if (errinfo *err = ensb_check_interrupt())
        return err;
    int32_t cd = parms->mount_info->connection;
    qj_stat_t st{};
    if (errinfo *err = qx_zvcl_stat(cd, name.c_str(), &st))
        return err;
    uint64_t size = static_cast<uint64_t>(st.qj_size);
    if (size > ENSB_META_MAX_BYTES)
        return msg_create(181257, 53000, "Unable to parse the metadata.\n");
    int32_t fd = -1;
    if (errinfo *err = qx_zvcl_open(cd, name.c_str(), O_RDONLY, 0, &fd))
        return err;
    std::string data(size, '\0');
    uint64_t offset = 0;
    errinfo *err = nullptr;
    for (;;) {
        if ((err = ensb_check_interrupt()))
            break;
        std::string piece(Ensb_transfer_unit, '\0');
        uint64_t got = 0;
        if ((err = qx_zvcl_read(fd, piece.data(), Ensb_transfer_unit, static_cast<int64_t>(offset),
                                &got)))
            break;
        if (got == 0)
            break;
        if (got > size - offset) {
            err = msg_create(181263, 50022, "The metadata changed during the reading.\n");
            break;
        }
        memcpy(data.data() + offset, piece.data(), got);
        offset += got;
    }
    if (errinfo *closed = qx_zvcl_close(fd))
        msg_free(closed);
    if (err)
        return err;
    data.resize(offset);
    *text = data;
    return nullptr;
}

errinfo *ensb_write_saveset_meta(tqv_logger_t logger, ensb_parms_t *parms, const std::string &text)
{
    if (errinfo *err = remote_checks(logger, parms))
        return err;
    if (text.empty())
        return ensb_msg_parm_not_set(logger, "meta_string");
    std::string name;
    if (errinfo *err = ensb_saveset_meta_file_name(logger, parms, &name))
        return err;
    int32_t fd = -1;
    if (errinfo *err = qx_zvcl_open(parms->mount_info->connection, name.c_str(),
                                    O_RDWR | O_CREAT | O_TRUNC, 0640, &fd))
        return err;
    errinfo *err = nullptr;
    uint64_t offset = 0;
    int idle = 0;
    while (offset < text.size() && !err) {
        uint64_t want = std::min<uint64_t>(Ensb_transfer_unit, text.size() - offset);
        uint64_t wrote = 0;
        if ((err = qx_zvcl_write(fd, text.data() + offset, want, static_cast<int64_t>(offset),
                                 &wrote)))
            break;
        if (wrote < want) {
            tqv_logger_msg_level(logger, 3,
                                 "The number of read bytes is not equal to the number of "
                                 "written bytes.");
            if (wrote == 0 && ++idle >= Ensb_zero_write_bound)
                err = msg_create(180039, 290022,
                                 "The number of read bytes is not equal to the number of written "
                                 "bytes.");
        }
        if (wrote)
            idle = 0;
        offset += wrote;
    }
    errinfo *synced = qx_zvcl_fsync(fd);
    errinfo *closed = qx_zvcl_close(fd);
    if (!err)
        err = synced ? synced : closed;
    return err;
}
