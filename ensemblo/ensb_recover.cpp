// Copies from the appliance: files, trees, path lists, the save set and WAL files.
#include "ensemblo/ensb_recover.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_saveset.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjreplace.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_file.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"

static errinfo *make_dirs(tqv_logger_t logger, const std::string &path)
{
    std::string prefix;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        prefix = path.substr(0, at);
        if (prefix.empty())
            continue;
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return ensb_msg_function_failed(logger, "qj_mkdirpath", errno);
    }
    return nullptr;
}

errinfo *ensbrecover_create_dest_path(tqv_logger_t logger, const char *dest_path)
{
    if (!dest_path || dest_path[0] != '/')
        return nullptr;
    std::string path = dest_path;
    size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos)
        return nullptr;
    return make_dirs(logger, path.substr(0, slash));
}

// What the metadata says of a path: its mode and owner, when it has them,
// and the CRC of its bytes (crc_state as ensb_query_read_only_meta_crc gives it).
struct saved_meta_t {
    bool found = false;
    mode_t mode = 0600;
    uid_t uid = 0;
    gid_t gid = 0;
    int crc_state = 0;
    uint32_t crc = 0;
};

static saved_meta_t look_up(tqv_logger_t logger, ensb_meta_buf_t *meta_buf, const char *relative)
{
    saved_meta_t saved;
    if (!meta_buf || !relative)
        return saved;
    saved.crc_state = ensb_query_read_only_meta_crc(meta_buf, relative, &saved.crc);
    struct stat st {};
    st.st_uid = static_cast<uid_t>(-1);
    st.st_gid = static_cast<gid_t>(-1);
    if (errinfo *err = ensb_query_read_only_meta_buf(logger, meta_buf, relative, &st)) {
        msg_free(err);
        return saved;
    }
    saved.found = true;
    saved.mode = st.st_mode;
    saved.uid = st.st_uid;
    saved.gid = st.st_gid;
    return saved;
}

static bool caller_is_root()
{
    return getuid() == 0 && getgid() == 0;
}

static errinfo *owner_check(const saved_meta_t &saved)
{
    if (!saved.found || caller_is_root() || (saved.uid == getuid() && saved.gid == getgid()))
        return nullptr;
    return msg_create(181962, 50022,
                      "The file owner (with user ID %d and group ID %d) does not match the "
                      "current user (with user ID %d and group ID %d).",
                      ARGDESC_INT, std::to_string(static_cast<int>(saved.uid)).c_str(), ARGDESC_INT,
                      std::to_string(static_cast<int>(saved.gid)).c_str(), ARGDESC_INT,
                      std::to_string(static_cast<int>(getuid())).c_str(), ARGDESC_INT,
                      std::to_string(static_cast<int>(getgid())).c_str());
}

int ensbrecover_progress_stars(uint64_t size, uint64_t written, uint64_t just_read, int *last_mark)
{
    int target;
    if (just_read) {
        uint64_t percent = size ? (written + just_read) * 100 / size : 100;
        target = percent >= 100 ? 98 : static_cast<int>(percent & ~static_cast<uint64_t>(1));
    } else {
        target = written == size ? 100 : 0;
    }
    int stars = 0;
    while (*last_mark < target) {
        *last_mark = *last_mark < 0 ? 0 : *last_mark + 2;
        stars++;
    }
    return stars;
}

static void print_stars(int count)
{
    if (count > 0)
        msg_print(0, 50000, 130, "%s", ARGDESC_STRING, std::string(count, '*').c_str());
}

// Copies the appliance file's bytes to fd; the count must be the file's size.
// *crc is the POSIX cksum value of what was copied.
static errinfo *copy_bytes(tqv_logger_t logger, int32_t cd, const char *src, int fd,
                           uint64_t *copied, uint32_t *crc, int verbose)
{
    qj_stat_t st{};
    if (errinfo *err = qx_zvcl_stat(cd, src, &st))
        return err;
    if (!S_ISREG(st.st_mode))
        return msg_create(199160, 53000, "The file '%s' is not a regular file.\n", ARGDESC_FILE,
                          src);
    int32_t zfd = -1;
    if (errinfo *err = qx_zvcl_open(cd, src, O_RDONLY, 0, &zfd))
        return err;
    uint64_t size = static_cast<uint64_t>(st.qj_size);
    if (verbose >= 1)
        msg_print(0, 50000, 130, "(%s bytes).\n", ARGDESC_STRING, std::to_string(size).c_str());
    if (verbose >= 2)
        msg_print(0, 50000, 130, "|0----------25----------50----------75---------100|\n");
    int last_mark = -1;
    int64_t last_report = qj_monotonic_us();
    std::vector<char> buf(Ensb_transfer_unit);
    uint64_t offset = 0;
    uint32_t state = 0;
    init_posix_crc(&state);
    errinfo *err = nullptr;
    for (int pieces = 1;; pieces++) {
        if ((err = ensb_check_interrupt()))
            break;
        uint64_t got = 0;
        if ((err = qx_zvcl_read(zfd, buf.data(), buf.size(), static_cast<int64_t>(offset), &got)))
            break;
        if (got == 0) {
            if (verbose >= 2)
                print_stars(ensbrecover_progress_stars(size, offset, 0, &last_mark));
            break;
        }
        const int64_t now = qj_monotonic_us();
        if (verbose >= 2 && (pieces == 1 || (pieces % 16 == 0 && now - last_report >= 4000000))) {
            print_stars(ensbrecover_progress_stars(size, offset, got, &last_mark));
            last_report = now;
        }
        for (uint64_t done = 0; done < got;) {
            ssize_t n = write(fd, buf.data() + done, got - done);
            if (n <= 0) {
                err = ensb_msg_function_failed(logger, "write", n < 0 ? errno : ENOSPC);
                break;
            }
            done += static_cast<uint64_t>(n);
        }
        if (err)
            break;
        update_posix_crc(&state, buf.data(), static_cast<int32_t>(got));
        offset += got;
    }
    *crc = *final_posix_crc(&state, offset);
    if (errinfo *closed = qx_zvcl_close(zfd))
        err ? msg_free(closed) : (void)(err = closed);
    if (!err && offset != static_cast<uint64_t>(st.qj_size))
        err = msg_create(0, 53000,
                         "The file '%s' on the appliance gave %s bytes where its size is %s.\n",
                         ARGDESC_FILE, src, ARGDESC_STRING, std::to_string(offset).c_str(),
                         ARGDESC_STRING, std::to_string(st.qj_size).c_str());
    *copied = offset;
    return err;
}

// The CRC the backup recorded must be that of the bytes copied; damaged
// bytes are never renamed into place.
static errinfo *crc_check(tqv_logger_t logger, const saved_meta_t &saved, uint32_t computed,
                          const char *src_path)
{
    if (saved.crc_state == 0 || (saved.crc_state == 1 && computed == saved.crc))
        return nullptr;
    if (saved.crc_state < 0) {
        tqv_logger_msg_level(logger, 0, "The metadata holds no valid CRC for the file '%s'.",
                             src_path);
        return msg_create(181257, 53000, "Unable to parse the metadata.\n");
    }
    tqv_logger_msg_level(logger, 0,
                         "The file '%s' on the appliance does not match the CRC its backup "
                         "recorded.",
                         src_path);
    return msg_create(87284, 55000, "CRC match failure: Calculated value of %lu != %lu.",
                      ARGDESC_LONG, std::to_string(computed).c_str(), ARGDESC_LONG,
                      std::to_string(saved.crc).c_str());
}

// The appliance file into a temporary beside dest_path, checked and given
// its saved owner and mode; *out holds it, not yet renamed into place.
static errinfo *copy_beside(tqv_logger_t logger, ensb_parms_t *parms, const saved_meta_t &saved,
                            int verbose, const char *src_path, const char *dest_path,
                            qj_replace_t *out, uint64_t *copied)
{
    // What a killed run of this target left beside it goes first.
    qj_replace_sweep(dest_path, [&](const std::string &name) {
        tqv_logger_msg_level(logger, 3, "Removing '%s', which an ended run left beside '%s'.",
                             name.c_str(), dest_path);
        return true;
    });
    if (qj_replace_open(out, dest_path) != 0)
        return ensb_msg_function_failed(logger, "qj_open", errno);
    uint32_t crc = 0;
    errinfo *err = copy_bytes(logger, parms->mount_info->connection, src_path, out->fd, copied,
                              &crc, verbose);
    if (!err)
        err = crc_check(logger, saved, crc, src_path);
    if (!err && saved.found && caller_is_root() && fchown(out->fd, saved.uid, saved.gid) != 0)
        err = ensb_msg_function_failed(logger, "qj_chown", errno);
    if (!err && fchmod(out->fd, saved.mode & 0777) != 0)
        err = ensb_msg_function_failed(logger, "qj_chmod", errno);
    if (err)
        qj_replace_discard(out);
    return err;
}

static errinfo *copy_to(tqv_logger_t logger, ensb_parms_t *parms, const saved_meta_t &saved,
                        int verbose, const char *src_path, const char *dest_path,
                        uint64_t *files_size, uint64_t *files_count)
{
    qj_replace_t file;
    uint64_t copied = 0;
    if (errinfo *err = copy_beside(logger, parms, saved, verbose, src_path, dest_path, &file,
                                   &copied))
        return err;
    if (qj_replace_commit(&file) != 0)
        return ensb_msg_function_failed(logger, "qj_close", errno);
    *files_size += copied;
    *files_count += 1;
    return nullptr;
}

errinfo *ensbrecover_zvlink_copy_file(tqv_logger_t logger, ensb_parms_t *parms,
                                      ensb_meta_buf_t *meta_buf, const char *relative_name,
                                      const char *src_path, const char *dest_path,
                                      uint64_t *files_size, uint64_t *files_count)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!src_path)
        return ensb_msg_parm_not_set(logger, "src_dir");
    if (!dest_path)
        return ensb_msg_parm_not_set(logger, "dest_path");
    if (!files_size || !files_count)
        return ensb_msg_parm_not_set(logger, files_size ? "files_count" : "files_size");
    if (errinfo *err = ensbrecover_create_dest_path(logger, dest_path))
        return err;
    saved_meta_t saved = look_up(logger, meta_buf, relative_name);
    if (errinfo *err = owner_check(saved))
        return err;
    return copy_to(logger, parms, saved, relative_name ? parms->verbose : 0, src_path, dest_path,
                   files_size, files_count);
}

// One file with the per-file report of -v and -vv around it.
static errinfo *copy_file_reported(tqv_logger_t logger, ensb_parms_t *parms,
                                   ensb_meta_buf_t *meta_buf, const char *relative, const char *src,
                                   const char *dst, uint64_t *files_size, uint64_t *files_count)
{
    if (parms->verbose >= 1)
        msg_print(0, 50000, 130, "\nRestoring the file '%s' ", ARGDESC_FILE, relative);
    errinfo *err = ensbrecover_zvlink_copy_file(logger, parms, meta_buf, relative, src, dst,
                                                files_size, files_count);
    if (parms->verbose == 1)
        msg_print(0, 50000, 130, "Restore is finished");
    else if (parms->verbose >= 2)
        msg_print(0, 50000, 130, "\nFinished restoring the file to '%s'", ARGDESC_FILE, dst);
    if (parms->verbose >= 1) {
        char text[4096];
        if (err)
            msg_print(0, 50000, 130, " with error: %s\n", ARGDESC_STRING,
                      ensb_errinfo_text(err, text, sizeof text));
        else
            msg_print(0, 50000, 130, ".\n");
    }
    return err;
}

errinfo *ensbrecover_zvlink_copy_dir(tqv_logger_t logger, ensb_parms_t *parms, const char *src_path,
                                     const char *dst_path, const char *relative_name,
                                     ensb_meta_buf_t *meta_buf, const char *skip_path,
                                     uint64_t *files_size, uint64_t *files_count)
{
    if (!src_path)
        return ensb_msg_parm_not_set(logger, "src_path");
    if (!dst_path)
        return ensb_msg_parm_not_set(logger, "dst_path");
    if (!files_size || !files_count)
        return ensb_msg_parm_not_set(logger, files_size ? "files_count" : "files_size");
    if (errinfo *err = make_dirs(logger, dst_path))
        return err;
    if (errinfo *err = ensb_check_interrupt())
        return err;
    int32_t cd = parms->mount_info->connection;
    qj_stat_t st{};
    if (errinfo *err = qx_zvcl_stat(cd, src_path, &st))
        return err;
    if (!S_ISDIR(st.st_mode))
        return msg_create(199159, 53000, "The source pathname '%s' is not a directory.\n",
                          ARGDESC_FILE, src_path);
    int64_t handle = 0;
    if (errinfo *err = qx_zvcl_opendir(cd, src_path, &handle))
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
        if (name.find('/') != std::string::npos) {
            err = ensb_msg_parm_invalid(logger, "pathname", name.c_str());
            break;
        }
        std::string src = std::string(src_path) + "/" + name;
        std::string dst = std::string(dst_path) + "/" + name;
        std::string rel = relative_name ? std::string(relative_name) + "/" + name : name;
        if (src.size() > 12287 || dst.size() > 12287) {
            err = ensb_msg_parm_invalid(logger, "pathname", src.c_str());
            break;
        }
        qj_stat_t child{};
        if ((err = qx_zvcl_stat(cd, src.c_str(), &child)))
            break;
        if (skip_path && src == skip_path)
            continue;
        if (S_ISDIR(child.st_mode))
            err = ensbrecover_zvlink_copy_dir(logger, parms, src.c_str(), dst.c_str(), rel.c_str(),
                                              meta_buf, nullptr, files_size, files_count);
        else
            err = copy_file_reported(logger, parms, meta_buf, rel.c_str(), src.c_str(), dst.c_str(),
                                     files_size, files_count);
        if (err)
            break;
    }
    if (errinfo *closed = qx_zvcl_closedir(handle))
        msg_free(closed);
    if (err || !relative_name)
        return err;
    // The directory's own mode once its contents are in.
    saved_meta_t saved = look_up(logger, meta_buf, relative_name);
    if (!saved.found)
        return nullptr;
    if (caller_is_root() && chown(dst_path, saved.uid, saved.gid) != 0)
        return ensb_msg_function_failed(logger, "qj_chown", errno);
    if (chmod(dst_path, saved.mode & 0777) != 0)
        return ensb_msg_function_failed(logger, "qj_chmod", errno);
    return nullptr;
}

static errinfo *bind_appliance(tqv_logger_t logger, ensb_parms_t *parms)
{
    ensb_mount_info_t *info = parms->mount_info;
    if (info->device_type != 1)
        return msg_create(180067, 50022, "Only a Stovane backup device is supported.");
    errinfo *err = ensb_load_zv_api(logger, info);
    if (info->password) {
        size_t len = strlen(info->password);
        memset(info->password, 0, len);
        if (len)
            info->password[0] = 'p';
    }
    return err;
}

static errinfo *fresh_destination(tqv_logger_t logger, tqv_parms_list_t *list, std::string &dest)
{
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(list, "QVR_RELOCATION_DEST", &text))
        return ensb_from_tqv_error(err);
    dest = text ? text : "";
    free(text);
    if (dest.empty())
        return ensb_msg_parm_not_set(logger, "QVR_RELOCATION_DEST");
    if (dest.size() > 1 && dest.back() == '/')
        dest.pop_back();
    struct stat st {};
    if (lstat(dest.c_str(), &st) == 0)
        return msg_create(180068, 50022,
                          "The destination directory '%s' exists. The recovery is unable to work "
                          "with an existing directory.",
                          ARGDESC_FILE, dest.c_str());
    return make_dirs(logger, dest);
}

struct meta_reader_t {
    ensb_meta_buf_t *buf = nullptr;
    std::string file_name;
    ~meta_reader_t() { ensb_destory_read_only_meta_buf(nullptr, buf); }
};

static errinfo *load_meta(tqv_logger_t logger, ensb_parms_t *parms, meta_reader_t &reader)
{
    std::string text;
    if (errinfo *err = ensb_read_saveset_meta(logger, parms, &text))
        return err;
    if (errinfo *err = ensb_create_read_only_meta_buf(logger, &reader.buf, text.data(),
                                                      text.size()))
        return err;
    return ensb_saveset_meta_file_name(logger, parms, &reader.file_name);
}

errinfo *ensbrecover_copy_pg_log(tqv_logger_t logger, ensb_parms_t *parms, int dry_run)
{
    if (dry_run)
        return nullptr;
    if (errinfo *err = ensb_check_interrupt())
        return err;
    ensb_app_opts_t *opts = parms && parms->app_opts ? *parms->app_opts : nullptr;
    if (!opts || !opts->pg_f_opt || !opts->pg_p_opt)
        return ensb_msg_parm_not_set(logger, "parms->app_opts");
    if (errinfo *err = ensb_check_wal_name(logger, opts->pg_f_opt))
        return err;
    if (errinfo *err = bind_appliance(logger, parms))
        return err;
    std::string src = std::string(parms->mount_info->remote_path_name) + "/" + opts->pg_f_opt;
    std::string target = opts->pg_p_opt;
    if (errinfo *err = ensbrecover_create_dest_path(logger, target.c_str()))
        return err;
    // Only the CRC is taken from the metadata: the WAL file's owner and mode are PostgreSQL's.
    meta_reader_t reader;
    if (errinfo *err = load_meta(logger, parms, reader))
        return err;
    saved_meta_t saved;
    saved.crc_state = ensb_query_read_only_meta_crc(reader.buf, opts->pg_f_opt, &saved.crc);
    // Renamed to PostgreSQL's path only once the whole run has succeeded
    // (ensbrecover_commit_pg_log): a failed run leaves nothing there.
    auto pending = std::make_unique<qj_replace_t>();
    uint64_t size = 0;
    if (errinfo *err = copy_beside(logger, parms, saved, 0, src.c_str(), target.c_str(),
                                   pending.get(), &size))
        return err;
    ensbrecover_commit_pg_log(logger, parms, false);
    parms->wal_pending = pending.release();
    parms->files_size += size;
    parms->files_count += 1;
    return nullptr;
}

errinfo *ensbrecover_commit_pg_log(tqv_logger_t logger, ensb_parms_t *parms, bool commit)
{
    if (!parms || !parms->wal_pending)
        return nullptr;
    std::unique_ptr<qj_replace_t> pending(parms->wal_pending);
    parms->wal_pending = nullptr;
    if (commit && qj_replace_commit(pending.get()) != 0)
        return ensb_msg_function_failed(logger, "rename", errno);
    return nullptr;
}

// A list line that stays inside the destination.
static bool confined(const std::string &line)
{
    if (line.empty() || line[0] == '/')
        return false;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find('/', start);
        if (end == std::string::npos)
            end = line.size();
        if (line.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

errinfo *ensbrecover_copy_file_list(tqv_logger_t logger, ensb_parms_t *parms, int dry_run)
{
    if (!parms || !parms->mount_info)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    if (!parms->recover_list_file)
        return ensb_msg_parm_not_set(logger, "parms->recover_list_file");
    if (dry_run)
        return nullptr;
    val *lines = nullptr;
    if (tqv_error_t err = tqv_read_lines_from_file(parms->recover_list_file, &lines, 0))
        return ensb_from_tqv_error(err);
    std::vector<std::string> paths;
    errinfo *err = nullptr;
    for (val *v = lines; v && !err; v = v->next) {
        std::string line = ensb_trim(v->text);
        if (line.empty())
            continue;
        if (line.size() > 1 && line.back() == '/')
            line.pop_back();
        if (!confined(line))
            err = ensb_msg_parm_invalid(logger, "QVR_RECOV_LIST_FILE", line.c_str());
        paths.push_back(line);
    }
    vallist_free(lines);
    if (err)
        return err;
    tqv_parms_list_t *list = parms->recover_cfg ? parms->recover_cfg->recover_parms_list : nullptr;
    std::string dest;
    if ((err = fresh_destination(logger, list ? list : parms->parms_list, dest)))
        return err;
    if ((err = bind_appliance(logger, parms)))
        return err;
    meta_reader_t reader;
    if ((err = load_meta(logger, parms, reader)))
        return err;
    for (const std::string &line : paths) {
        std::string src = std::string(parms->mount_info->remote_path_name) + "/" + line;
        std::string dst = dest + "/" + line;
        if (src == reader.file_name)
            continue;
        if ((err = ensb_check_interrupt()))
            return err;
        qj_stat_t st{};
        if ((err = qx_zvcl_stat(parms->mount_info->connection, src.c_str(), &st)))
            return err;
        if (S_ISDIR(st.st_mode))
            err = ensbrecover_zvlink_copy_dir(logger, parms, src.c_str(), dst.c_str(), line.c_str(),
                                              reader.buf, nullptr, &parms->files_size,
                                              &parms->files_count);
        else if (S_ISREG(st.st_mode))
            err = copy_file_reported(logger, parms, reader.buf, line.c_str(), src.c_str(),
                                     dst.c_str(), &parms->files_size, &parms->files_count);
        else
            err = msg_create(199158, 50022, "The file type of '%s' is not supported.", ARGDESC_FILE,
                             src.c_str());
        if (err)
            return err;
    }
    return nullptr;
}

errinfo *ensbrecover_copy_path(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *list,
                               int dry_run)
{
    if (!parms || !parms->mount_info)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(list, "QVR_RELOCATION_DEST", &text))
        return ensb_from_tqv_error(err);
    bool have = text && *text;
    free(text);
    if (!have)
        return ensb_msg_parm_not_set(logger, "QVR_RELOCATION_DEST");
    if (dry_run)
        return nullptr;
    if (errinfo *err = ensb_check_interrupt())
        return err;
    std::string dest;
    if (errinfo *err = fresh_destination(logger, list, dest))
        return err;
    if (errinfo *err = bind_appliance(logger, parms))
        return err;
    meta_reader_t reader;
    if (errinfo *err = load_meta(logger, parms, reader))
        return err;
    return ensbrecover_zvlink_copy_dir(logger, parms, parms->mount_info->remote_path_name,
                                       dest.c_str(), nullptr, reader.buf, reader.file_name.c_str(),
                                       &parms->files_size, &parms->files_count);
}

void ensbrecover_cmd_usage(tqv_logger_t)
{
    msg_print(180075, 50000, 138, "Usage: %s [OPTION]...\nThe Ensemblo recovery tool.\n",
              ARGDESC_PROGRAM, "krixapprestore");
    msg_print(0, 50000, 138, "\n");
    msg_print(180076, 50000, 138,
              "Mandatory argument for recovery:\n  -z configuration_file_path\n");
    msg_print(0, 50000, 138, "\n");
    msg_print(199161, 50000, 138,
              "Optional arguments:\n Specifies the pathname of the input file that contains the "
              "file name list to recover:\n  -I input_file_pathname\n Specifies to list the file "
              "names with size in the save set:\n  -l\n Specifies to list the file names in the "
              "save set:\n  -ll\n PostgreSQL WAL Archiving:\n  -o %s=%s\n  -o %s=%s\n Prints the "
              "file name during the recovery:\n  -v\n Prints the file name and recovery progress "
              "during the recovery:\n  -vv\n",
              ARGDESC_STRING, "pg_f_opt", ARGDESC_STRING, "\"%f\"", ARGDESC_STRING, "pg_p_opt",
              ARGDESC_STRING, "\"%p\"");
}

const char Ensbrecover_options[] = "D:I:J:N:S:b:c:d:lo:s:t:vz:";

static errinfo *recover_option(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *list,
                               int option, const char *arg, bool *have_config, errinfo **unknown)
{
    auto set = [&](const char *name, const char *value) {
        return ensb_from_tqv_error(tqv_parms_list_set(list, name, value));
    };
    switch (option) {
    case 'D':
        return set("QVR_DEBUG_LEVEL", arg);
    case 'I':
        return set("QVR_RECOV_LIST_FILE", arg);
    case 'J':
        return set("QVR_FORCED_VOLLOC", arg);
    case 'N':
        free(parms->save_set_name);
        parms->save_set_name = strdup(arg);
        return set("QVR_SAVESET_NAME", arg);
    case 'S':
        if (!ssid_parse(arg, &parms->ssid, &parms->clone_id))
            msg_print(180070, 55000, 2, "The saveset '%s' is not a valid saveset.\n",
                      ARGDESC_STRING, arg);
        return nullptr;
    case 'b':
        return set("QVR_RECOVER_POOL", arg);
    case 'c':
        return set("QVR_CLIENT", arg);
    case 'd':
        return set("QVR_RELOCATION_DEST", arg);
    case 'l':
        parms->list_mode++;
        return nullptr;
    case 'o': {
        int found = 0;
        return ensb_get_application_parms(logger, parms->app_opts, arg, &found);
    }
    case 's':
        return set("QVR_SERVER", arg);
    case 't':
        return set("QVR_RECOVER_TIME", arg);
    case 'v':
        parms->verbose++;
        return nullptr;
    case 'z':
        if (errinfo *err = set("QVR_CONFIG_FILE", arg))
            return err;
        if (access(arg, R_OK) != 0) {
            msg_print(180071, 50000, 138,
                      "%s: Unable to read the configuration file '%s'.\nRun 'man %s' to botain "
                      "more information.\n",
                      ARGDESC_PROGRAM, "krixapprestore", ARGDESC_FILE, arg, ARGDESC_PROGRAM,
                      "krixapprestore");
            return nullptr;
        }
        *have_config = true;
        return nullptr;
    default: {
        char letter[2] = {static_cast<char>(optopt ? optopt : option), '\0'};
        msg_free(*unknown);
        *unknown = msg_create(199539, 50000,
                              "%s: The '%c' option is unrecognized.\nRun 'man %s' to obtain "
                              "more information.\n",
                              ARGDESC_PROGRAM, "krixapprestore", ARGDESC_CHAR, letter,
                              ARGDESC_PROGRAM, "krixapprestore");
        return nullptr;
    }
    }
}

errinfo *ensbrecover_get_cmd_opts(tqv_logger_t logger, ensb_parms_t *parms, int argc, char **argv)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    errinfo *made = nullptr;
    tqv_parms_list_t *list = ensb_new_parms_list(logger, &made);
    if (!list)
        return made;
    bool have_config = false;
    errinfo *err = nullptr, *unknown = nullptr;
    optind = 1;
    opterr = 0;
    int option;
    while (!err && (option = getopt(argc, argv, Ensbrecover_options)) != -1)
        err = recover_option(logger, parms, list, option, optarg, &have_config, &unknown);
    optind = 1;
    if (!err && unknown)
        err = unknown;
    else
        msg_free(unknown);
    if (!err)
        err = ensb_from_tqv_error(tqv_parms_list_set(list, "QVR_DIRECT_ACCESS", "YES"));
    if (err) {
        char text[4096];
        ensb_print_msg(logger, ensb_errinfo_text(err, text, sizeof text), 0, 1);
        ensbrecover_cmd_usage(logger);
    } else if (!have_config) {
        msg_print(180073, 50000, 138,
                  "%s: The configuration file is required.\nRun 'man %s' to obtain more "
                  "information.\n",
                  ARGDESC_PROGRAM, "krixapprestore", ARGDESC_PROGRAM, "krixapprestore");
        ensbrecover_cmd_usage(logger);
        err = msg_create(180074, 50022,
                         "%s: The configuration file is not specified. Run 'man %s' to obtain "
                         "more information.\n",
                         ARGDESC_PROGRAM, "krixapprestore", ARGDESC_PROGRAM, "krixapprestore");
    } else if ((err = ensb_verify_application_parms(logger, *parms->app_opts, "krixapprestore"))) {
        ensbrecover_cmd_usage(logger);
    }
    if (err) {
        tqv_parms_list_destroy(list);
        return err;
    }
    tqv_parms_list_set_mode(list, 1);
    tqv_parms_list_destroy(parms->parms_list);
    parms->parms_list = list;
    return nullptr;
}
