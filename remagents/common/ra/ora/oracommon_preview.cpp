// "ora backup piece": the wizard's RMAN script run as a restore PREVIEW,
// the "Handle: " names scanned out of RMAN's output and each looked up in
// the backup server's index (name space 25).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/rmanrun/qxora_rman_run.h"
#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjprint.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "module/app/krix_appid.h"
#include "module/session/tqv_index.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/rap/locators.h"
#include "remagents/common/ra/ora/oracommon.h"

namespace {

constexpr char kFn[] = "comm_ora_query_backup_piece";

// A module error's own text as a message error; the error is destroyed.
gt_obj_t *module_error(tqv_error_t err)
{
    char *text = tqv_error_get_i18n_text(err);
    gt_obj_t *out = ora_text_error(text ? text : "");
    free(text);
    tqv_error_destroy(err);
    return out;
}

// A failed piece look-up names the piece and the server: the index's own
// texts (retries exceeded, a timed-out connection) may name neither.
gt_obj_t *lookup_error(tqv_error_t err, const std::string &piece, const char *server)
{
    char *text = tqv_error_get_i18n_text(err);
    const std::string said = "The index look-up of backup piece '" + piece + "' at server '" +
                             (server ? server : "") + "' failed: " + (text ? text : "");
    free(text);
    tqv_error_destroy(err);
    return ora_text_error(said.c_str());
}

gt_obj_t *temp_file_error(const std::string &path, int err)
{
    return gt_error_new(4, 43, 1, "65658:The temporary file '%s' could not be created (%d).",
                        ARGDESC_STRING, path.c_str(), ARGDESC_INT, std::to_string(err).c_str());
}

gt_obj_t *no_user_error(const char *user)
{
    return gt_error_new(4, 43, 1, "66427:The Oracle User '%s' does not exist.", ARGDESC_STRING,
                        user);
}

// The usable temporary directory (root's or this user's, on a way nobody
// else can change), or empty.
qj_shared_path temp_dir()
{
    const qj_shared_path dir = find_qvrapps_tmpdir();
    if (dir.empty() || qj_shared_exists(dir, QJ_SHARED_DIRECTORY) != 0)
        return qj_shared_path();
    return dir;
}

// A private new file (0600, never an existing name) in the temporary
// directory, given to the Oracle user when one is named: *path receives
// its name. -1 and errno on failure, the file then gone.
int private_file(const char *dir, const char *stem, const struct passwd *owner, std::string *path)
{
    std::string name = std::string(dir) + '/' + stem + '.' + std::to_string(getpid()) + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return -1;
    // Given to the Oracle user, it stays this process's to remove.
    if (owner && qj_shared_give(fd, owner->pw_uid, owner->pw_gid) != 0) {
        const int saved = errno;
        close(fd);
        qj_shared_remove(name.c_str(), 0);
        errno = saved;
        return -1;
    }
    *path = name;
    return fd;
}

// The script text (UTF-8, converted to the locale's code set) and a final
// newline; false when any of it did not reach the file.
bool write_script(int fd, const char *text)
{
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return false;
    }
    user_fp(f);
    const bool wrote = qj_fputs(text, f) >= 0 && qj_fputs("\n", f) >= 0;
    return std::fclose(f) == 0 && wrote;
}

gt_obj_t *pieces_object(const std::vector<ora_backup_piece> &pieces, gt_obj_t **out)
{
    gt_attrlist_t attrs = nullptr;
    gt_attr_t *list = nullptr;
    bool ok = gt_attrlist_addstring(&attrs, "object_type", "ora_backup_piece_list") &&
              gt_attr_alloc(&list) && gt_attr_setname(list, "ora_backup_piece_list") &&
              gt_attr_settype(list, GT_LIST) && gt_attrlist_addattrptr(&attrs, list);
    if (!ok)
        gt_attr_free(list);
    for (const ora_backup_piece &p : pieces) {
        if (!ok)
            break;
        gt_attrlist_t v = nullptr;
        ok = gt_attrlist_addstring(&v, "recover list", p.name.c_str()) &&
             gt_attrlist_add(&v, "browse time", GT_ULONG, &p.browse_time, 0) &&
             gt_attrlist_add(&v, "recover list size", GT_ULONG, &p.size, 0) &&
             gt_attrlist_addlist(&attrs, "ora_backup_piece_list", v);
        gt_attrlist_free(v);
    }
    if (!ok) {
        gt_attrlist_free(attrs);
        return ora_oom_error();
    }
    *out = gt_obj_from_lists(attrs, nullptr);
    return nullptr;
}

}  // namespace

gt_obj_t *start_rman_preview_script(const qj_oci_database *db, const char *script, FILE *output,
                                    const char *os_user, const char *sid)
{
    static const char fn[] = "start_rman_preview_script";
    if (!db->oracle_home || !*db->oracle_home) {
        DPRINTF(1, "%s: ORACLE_HOME %s is invalid.\n", fn, db->oracle_home ? db->oracle_home : "");
        return gt_error_new(4, 43, 1,
                            "162326:Unable to connect to database. ORACLE_HOME is not set.");
    }
    qxora_RMAN_t *rman = qxora_RMAN_new(nullptr);
    if (!rman) {
        DPRINTF(1, "%s: Unable to create RMAN.\n", fn);
        return ora_oom_error();
    }
    auto *rscript = qxora_RMAN_script_new(nullptr, script, 0, 1);
    attr *env = nullptr;
    attrlist_set(&env, "ORACLE_HOME", db->oracle_home);
    if (sid && *sid)
        attrlist_set(&env, "ORACLE_SID", sid);
    attr *options = nullptr;
    attrlist_set(&options, "SCH_RMAN", "true");
    attrlist_set(&options, "PREVIEW", "true");
    const std::string bin = std::string(db->oracle_home) + '/' + "bin";
    tqv_error_t err = nullptr;
    if (!rscript) {
        err = tqv_error_create(fn, TQV_AREA_CLIENT, TQV_ERR_NOMEM);
    } else if ((err = qxora_set_RMAN_location(rman, bin.c_str()))) {
        DPRINTF(1, "%s: Unable to set RMAN location.\n", fn);
    } else if (os_user && *os_user && (err = qxora_set_RMAN_user(rman, os_user))) {
        DPRINTF(1, "%s: Unable to set OS user %s.\n", fn, os_user);
    } else if ((err = qxora_set_RMAN_script(rman, rscript))) {
        DPRINTF(1, "%s: Unable to set rman_script.\n", fn);
    } else {
        rscript = nullptr;  // the run object destroys it now
        if ((err = qxora_set_RMAN_env(rman, env))) {
            DPRINTF(1, "%s: Unable to set oracle RMAN env.\n", fn);
        } else {
            rman->remove_script_early = 1;
            if ((err = qxora_run_RMAN(rman, options, output)))
                DPRINTF(1, "%s: The RMAN preview process failed.\n", fn);
            else
                DPRINTF(3, "%s: RMAN returned success.\n", fn);
        }
    }
    qxora_RMAN_script *attached = rman->script;
    qxora_RMAN_destroy(rman);
    free(attached);
    if (rscript) {
        qxora_RMAN_script_destroy(rscript);
        free(rscript);
    }
    attrlist_free(env);
    attrlist_free(options);
    return err ? module_error(err) : nullptr;
}

gt_obj_t *parse_rman_preview_result(FILE *output, const char *server, const char *client,
                                    std::vector<ora_backup_piece> *pieces)
{
    pieces->clear();
    std::vector<std::string> names = parse_rman_preview_names(output);
    if (std::ferror(output))
        return ora_text_error("The RMAN preview output could not be read.");
    if (names.empty())
        return nullptr;
    // The index and media-database look-ups go out as the module.
    krix_auth_as_module();
    tqv_index_t idx = tqv_index_create(nullptr, server, client, 25, 0);
    if (!idx) {
        DPRINTF(1, "%s: Unable to set up index lookup!\n", kFn);
        return ora_missing_error();
    }
    // The console waits for the answer: one connection round, and a failure
    // names the server, rather than minutes of pauses between rounds.
    tqv_index_set_retries(idx, 1, 10);
    gt_obj_t *result = nullptr;
    for (const std::string &n : names) {
        char *mbt = qxora_bp_name_to_mbt(n.c_str());
        tqv_ssinfo_s *info = nullptr;
        tqv_error_t err = tqv_index_lookup(idx, mbt ? mbt : n.c_str(), -1, 0,
                                           TQV_INDEX_CFX | TQV_INDEX_SS, &info);
        free(mbt);
        if (err || !info || !info->ss) {
            DPRINTF(1, "%s: Unable to perform index lookup for file %s.\n", kFn, n.c_str());
            result = err ? lookup_error(err, n, server)
                         : ora_text_error("The index answered without the piece's save set.");
            tqv_free_ssinfo_t(info);
            pieces->clear();
            break;
        }
        pieces->push_back({n, static_cast<uint64_t>(info->ss->ss_time), info->ss->ss_size});
        tqv_free_ssinfo_t(info);
    }
    tqv_index_destroy(idx);
    return result;
}

gt_obj_t *query_backup_piece(const qj_oci_database *db, const char *script, const char *server,
                             const char *client, const char *os_user, const char *sid,
                             std::vector<ora_backup_piece> *pieces)
{
    const qj_shared_path tmp = temp_dir();
    const char *dir = tmp.empty() ? nullptr : tmp.shown();
    if (!dir) {
        DPRINTF(1, "%s: Temporary directory was not valid.\n", kFn);
        return temp_file_error(find_qvrapps_tmpdir().shown(), ENOENT);
    }
    std::string path;
    const int fd = private_file(dir, "tmp_rman_output", nullptr, &path);
    FILE *out = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (!out) {
        const int saved = errno;
        DPRINTF(1, "%s: Unable to open RMAN output file.\n", kFn);
        if (fd >= 0) {
            close(fd);
            qj_shared_remove(path.c_str(), 0);
        }
        return temp_file_error(path.empty() ? dir : path, saved);
    }
    gt_obj_t *err = start_rman_preview_script(db, script, out, os_user, sid);
    if (!err)
        err = parse_rman_preview_result(out, server, client, pieces);
    std::fclose(out);
    qj_shared_remove(path.c_str(), 0);
    return err;
}

gt_obj_t *comm_ora_query_backup_piece(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (comm_ora_get_target_connection(&db) != 0)
        return ora_noconnection_error();
    const char *server = gt_obj_getstring(request, "QVR_SERVER");
    const char *client = gt_obj_getstring(request, "QVR_CLIENT");
    const char *text = gt_obj_getstring(request, "RMAN_SCRIPT");
    const char *os_user = gt_obj_getstring(request, "OS_USER");
    const char *sid = gt_obj_getstring(request, "oracle_sid");
    if (!server || !*server || !client || !*client || !text || !*text) {
        DPRINTF(1, "%s: RMAN script is not valid.\n", kFn);
        return ora_missing_error();
    }
    const struct passwd *owner = nullptr;
    struct passwd owner_copy {};
    if (os_user && *os_user) {
        const struct passwd *pw = qj_getpwnam(os_user);
        if (!pw) {
            DPRINTF(1, "%s:The Oracle User '%s' did not exist.\n", kFn, os_user);
            return no_user_error(os_user);
        }
        owner_copy = *pw;
        owner = &owner_copy;
    }
    const qj_shared_path tmp = temp_dir();
    const char *dir = tmp.empty() ? nullptr : tmp.shown();
    if (!dir) {
        DPRINTF(1, "%s: Temporary directory is not valid.\n", kFn);
        return temp_file_error(find_qvrapps_tmpdir().shown(), ENOENT);
    }
    std::string script;
    const int fd = private_file(dir, "tmp_rman_script", owner, &script);
    if (fd < 0) {
        const int saved = errno;
        DPRINTF(1, "%s: The temporary file '%s' could not be created.\n", kFn, dir);
        return temp_file_error(dir, saved);
    }
    gt_obj_t *err = nullptr;
    if (!write_script(fd, text))
        err = temp_file_error(script, errno);
    std::vector<ora_backup_piece> pieces;
    if (!err)
        err = query_backup_piece(db, script.c_str(), server, client, os_user, sid, &pieces);
    qj_shared_remove(script.c_str(), 0);
    if (err)
        return err;
    gt_obj_t *obj = nullptr;
    if (gt_obj_t *e = pieces_object(pieces, &obj))
        return e;
    return ora_append(reply, obj);
}
