// krixappsave's run: level and promotion, one level's backup, the script and
// WAL backups in a proxy direct-file-access save session, and the entry.
#include "ensemblo/ensb_appsave.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ensemblo/ensb_apprestore.h"
#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_job.h"
#include "ensemblo/ensb_logger.h"
#include "ensemblo/ensb_program.h"
#include "ensemblo/ensb_meta.h"
#include "ensemblo/ensb_mount.h"
#include "ensemblo/ensb_saveset.h"
#include "ensemblo/ensb_walmark.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjrandom.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_runhelp.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_passthrough.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/retry_run.h"

namespace {

// Falls back to 0 when the lookup fails and frees the error, so a caller can't tell an unreadable
// setting from one that is 0. That suits only settings whose absence means "off", as with
// QVR_DRYRUN here.
int32_t get_flag(tqv_parms_list_t *list, const char *name)
{
    int32_t flag = 0;
    if (tqv_error_t e = tqv_parms_list_get(list, name, &flag)) {
        err_free(ensb_from_tqv_error(e));
        return 0;
    }
    return flag;
}

// Works like get_flag for 64-bit values and also turns a negative one into 0: 86400 stays 86400,
// -5 becomes 0. The results go to qvr_start as the browse and retention values, where an unset
// parameter is thus 0 as well.
int64_t get_seconds(tqv_parms_list_t *list, const char *name)
{
    int64_t value = 0;
    if (tqv_error_t e = tqv_parms_list_get(list, name, &value)) {
        err_free(ensb_from_tqv_error(e));
        return 0;
    }
    return value < 0 ? 0 : value;
}

// The appliance location of the started session into mount_info.
errinfo *take_save_info(tqv_logger_t logger, ensb_parms_t *parms)
{
    dfa_info_t *info = nullptr;
    qvr_t *t = get_qvr_t_varp();
    const int is_dfa = dfa_get_save_info(t, &info);
    errinfo *err = nullptr;
    // Each test relies on the ones before it: kind is read only once info is known to be there,
    // and zv_info_p and path only for an appliance device. Changing the order could dereference a
    // null pointer.
    if (!is_dfa)
        err = ensb_msg_parm_invalid(logger, "is_dfa", "FALSE");
    else if (!info)
        err = ensb_msg_parm_not_set(logger, "dfa_save_info");
    else if (info->kind != DFA_KIND_APPLIANCE)
        err = msg_create(180067, 50022, "Only a Stovane backup device is supported.");
    else if (!info->zv_info_p || !info->path)
        err = ensb_msg_parm_not_set(logger, "zv_info_p");
    // The texts must be taken over before info is freed below. mount_info itself isn't tested
    // here, because ensbbackup_create_saveset has already refused a null one.
    if (!err) {
        ensb_mount_info_t *m = parms->mount_info;
        const zvinfo *zv = info->zv_info_p;
        // User and password are chosen separately, the entry's own value first and the one in
        // zv_info_p second. An entry with a user but no password therefore combines its user with
        // the password from zv_info_p.
        ensb_replace_text(&m->user, info->user ? info->user : zv->user);
        ensb_replace_text(&m->password, info->password ? info->password : zv->password);
        ensb_replace_text(&m->remote_host_name, zv->host);
        ensb_replace_text(&m->remote_path_name, info->path);
        // ensbbackup_update_saveset refuses any other device type, so this value has to be set
        // before the metadata step.
        m->device_type = 1;
        err = ensb_update_zv_mount_info(logger, parms);
    }
    // A failed check can still leave info set, for example when the device is of another kind, so
    // it is released on every path.
    if (info)
        dfa_free_save_info(t, &info);
    return err;
}

// Runs one PRECMD or POSTCMD (scheduled runs only); *ran says it was there.
errinfo *run_side_command(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *list,
                          const char *name, const char *os_user,
                          const spawn_user_context *user_context, int dry_run, bool pre)
{
    errinfo *err = nullptr;
    const std::string command = ensb_parms_text(list, name, &err);
    // An interactive run (quiet is 0) and an empty command both return here with a null err, which
    // the caller takes as success.
    if (err || !parms->quiet || command.empty())
        return err;
    ensb_cmd_env_t *env = nullptr;
    if ((err = ensb_build_cmd_env(logger, os_user, command.c_str(), list, &env)))
        return err;
    // No environment without an error counts as nothing to run. ensbbackup_excute_backup treats
    // the same result for the backup script as a missing parameter.
    if (!env)
        return nullptr;
    // Only the program, argv[0], is checked against the user context, and this happens before
    // anything is started. The environment is destroyed on this exit too, and a failure of that
    // clean-up doesn't replace the check's error.
    if ((err = ensbbackup_check_file_owner(logger, env->argv[0], user_context))) {
        ensb_log_drop(logger, ensb_destory_cmd_env(logger, &env));
        return err;
    }
    const char *what = pre ? "pre" : "post";
    err = ensb_run_command(logger, parms, env, user_context, 0, dry_run, 0);
    std::string report;
    // The error text is only read here; err stays with the function and is returned after the
    // report, so the caller decides whether the failure matters.
    if (err)
        report = std::string("The ") + what + " command '" + command +
                 "' did not complete successfully: " + ensb_error_text(err);
    else
        report = std::string("The ") + what + " command '" + command + "' completed successfully.";
    ensb_print_msg(logger, report.c_str(), parms->quiet, 1);
    ensb_log_drop(logger, ensb_destory_cmd_env(logger, &env));
    return err;
}

// Fails with EEXIST's text unless the stored copy is the same file.
errinfo *check_archived(tqv_logger_t logger, ensb_parms_t *parms, const ss_t *stored,
                        const char *local_path, const char *wal_name, bool *already)
{
    *already = false;
    int same = 0;
    errinfo *err = ensbrecover_compare_wal(logger, parms, stored, local_path, wal_name, &same);
    if (err)
        return err;
    // A successful save set with the same WAL name but other bytes is a conflict and not a repeat.
    // Failing here keeps two different segments from being archived under one name.
    if (!same)
        return ensb_msg_function_failed(logger, "ensbbackup_pg_txnlog_backup", EEXIST);
    // PostgreSQL can ask for a segment again after it was archived, for instance when it crashed
    // before recording the success. Its archive command must then report success for identical
    // content, or the server would keep retrying the segment.
    tqv_logger_msg_level(logger, 3, "The WAL file '%s' has already been archived unchanged.",
                         wal_name);
    *already = true;
    return nullptr;
}

// A WAL archive that failed leaves no copy of the segment in its save set's
// directory: PostgreSQL archives the segment again, into a new save set.
// False when a copy may remain.
bool drop_uncommitted_wal(tqv_logger_t logger, const ensb_mount_info_t *m, const char *wal_name)
{
    // Without a connection or a remote directory there is nothing to remove a copy through, and
    // this run had no place to write one, so the caller may treat the segment as settled.
    if (!m || m->connection < 0 || !m->remote_path_name)
        return true;
    const std::string remote = std::string(m->remote_path_name) + "/" + wal_name;
    qj_stat_t gone{};
    // Any error from the removal yields false. The caller then keeps the mark, so that a later run
    // can deal with the file.
    if (errinfo *err = qx_zvcl_stat_unlink(m->connection, remote.c_str(), &gone, 1)) {
        ensb_log_drop(logger, err);
        return false;
    }
    tqv_logger_msg_level(logger, 3, "Removed the uncommitted copy '%s'.", remote.c_str());
    return true;
}

}  // namespace

// Starts the save session and leaves it open on success, with savetime, ss_attrs and the appliance
// location stored in parms. The server, client and save set names must be set before the call,
// since qvr_start uses them. A failure after the tries began ends the session here; after success
// the caller has to end it with ensbbackup_close_saveset.
errinfo *ensbbackup_create_saveset(tqv_logger_t logger, ensb_parms_t *parms,
                                   tqv_parms_list_t *level_list, int dry_run)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!parms || !level_list)
        return ensb_msg_parm_not_set(logger, "parms");
    int32_t level = 0;
    // Unlike the optional settings further down, a level that can't be read ends the call, because
    // it selects the volume pool and is passed to qvr_start.
    if (tqv_error_t e = tqv_parms_list_get(level_list, "QVR_BACKUP_LEVEL", &level))
        return ensb_from_tqv_error(e);
    if (!parms->mount_info)
        return ensb_msg_parm_not_set(logger, "parms->mount_info");
    ensb_forget_dir_modes();
    if (dry_run) {
        // A dry run opens no session and so gets no appliance location. The temporary directory
        // stands in as mount point, with /tmp when none is found, so that later steps still have a
        // local path.
        const qj_shared_path tmp = find_qvrapps_tmpdir();
        ensb_replace_text(&parms->mount_info->mount_point, tmp.empty() ? "/tmp" : tmp.shown());
        return nullptr;
    }
    attr *attrs = nullptr;
    // From here the list belongs to this function until it is either freed after a failed
    // parameter read or handed to parms->ss_attrs behind the retry loop. A new early return in
    // between would leak it.
    if (tqv_error_t e = tqv_get_client_attrs(&attrs))
        return ensb_from_tqv_error(e);
    errinfo *err = nullptr;
    // An empty parameter leaves its attribute as the client's own list has it. Read errors land in
    // the captured err, which is tested once after the last call instead of after each one.
    auto add_if = [&](const char *attribute, const char *parameter) {
        const std::string value = ensb_parms_text(level_list, parameter, &err);
        if (!value.empty())
            attrlist_set(&attrs, attribute, value.c_str());
    };
    add_if("groups", "QVR_GROUP");
    // Level 12, the transaction log level, takes the log pool; every other level takes the data
    // pool.
    add_if("volume pool", level == 12 ? "QVR_LOG_VOLUME_POOL" : "QVR_DATA_VOLUME_POOL");
    const int64_t browse = get_seconds(level_list, "QVR_SAVESET_BROWSE");
    const int64_t retention = get_seconds(level_list, "QVR_SAVESET_RETENTION");
    add_if("forced volume location", "QVR_FORCED_VOLLOC");
    if (err) {
        attrlist_free(attrs);
        return err;
    }
    attrlist_set(&attrs, "job id", std::to_string(get_Qvrjobid()).c_str());
    attrlist_set(&attrs, "*SSID directory", "Yes");
    attrlist_set(&attrs, "Proxy DFA", "Yes");
    attrlist_set(&attrs, "Gridvane capable", "No");
    krix_additional_parms_to_qvrstart_attrs(logger, 0, level_list, &attrs);
    // Only the attribute names are logged. The values come partly from user parameters and stay
    // out of the log.
    for (const attr *a = attrs; a; a = a->next)
        tqv_logger_msg_level(logger, 5, "Save session attribute '%s'.", a->name);

    int64_t retries = 4;
    // The default is assigned again after a failed lookup, so the count doesn't depend on what the
    // call left in the variable.
    if (tqv_error_t e = tqv_parms_list_get(level_list, "QVR_MAX_START_RETRIES", &retries)) {
        err_free(ensb_from_tqv_error(e));
        retries = 4;
    }
    // The setting is doubled and at least one try is made: 4 gives 8 tries, 1 gives 2, and 0 or -3
    // gives 1.
    int64_t attempts = retries < 1 ? 1 : 2 * retries;
    int dfa_ok = 0;
    // The tries are one wait, which the receive deadline in force ends.
    rpc_retry_run run("qvrd", parms->server_name, qvr_recv_deadline_sec());
    // The first try is no retry, so 8 attempts are announced as 7 retries.
    const int64_t retries_said = attempts - 1;
    int64_t retry = 0;
    // The loop ends with err null once a session has started, or with the last error kept: on a
    // stop signal, on an error that isn't retryable, when the tries are used up, or when run.retry
    // declines another one. Only the path that goes round again frees err.
    for (;;) {
        if ((err = ensb_check_interrupt()))
            break;
        // The session may be half open from the try before, for example when qvr_init worked and
        // qvr_start failed, so each try begins by ending it.
        qvr_exit();
        err = qvr_init(parms->server_name);
        if (!err) {
            // The save time is taken anew for each try; otherwise a session that started after
            // several waits would carry the time of the first attempt. It is passed by address, so
            // qvr_start works on the field in parms itself.
            parms->savetime = static_cast<int64_t>(qj_time(nullptr));
            err = qvr_start(parms->client_name, parms->save_set_name, 1, 0, 0, retention,
                            &parms->savetime, nullptr, level, &attrs, 1, browse, &dfa_ok);
            // A false dfa_ok is only logged. Whether direct file access is really there is decided
            // by take_save_info, which fails without it.
            if (!err && !dfa_ok)
                tqv_logger_msg_level(logger, 3, "The dfa_ok is FALSE.");
        }
        if (!err)
            break;
        ensb_log_error(logger, err);
        --attempts;
        if (!tqv_retryable_rpc_err(err))
            break;
        // The last retryable failure says so too: "Will retry 0 times."
        tqv_logger_msg_level(logger, 3, "Will retry %ld times.", static_cast<long>(attempts));
        if (attempts <= 0 ||
            !run.retry(err, 30000, static_cast<int>(++retry), static_cast<int>(retries_said)))
            break;
        tqv_logger_msg(logger, "%s", run.last_line().c_str());
        err_free(err);
        err = nullptr;
    }
    // parms takes over the new list even when no session started, and the list of an earlier run
    // is freed first. This matters when a promoted run comes through here twice with the same
    // parms.
    attrlist_free(parms->ss_attrs);
    parms->ss_attrs = attrs;
    // A session can start and still have no usable appliance location. The qvr_exit below then
    // ends it, so the caller never receives an error together with an open session.
    if (!err)
        err = take_save_info(logger, parms);
    if (err)
        qvr_exit();
    return err;
}

// Describes the files of the save set in a metadata buffer filled by ensb_browse_saveset, then
// stores its text with the save set. It must run after the files are complete and before the
// commit. The buffer is closed before its content is read.
errinfo *ensbbackup_update_saveset(tqv_logger_t logger, ensb_parms_t *parms, int dry_run)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (dry_run)
        return nullptr;
    if (!parms || !parms->mount_info || parms->mount_info->device_type != 1)
        return msg_create(180067, 50022, "Only a Stovane backup device is supported.");
    ensb_meta_buf_t *meta = nullptr;
    errinfo *err = ensb_create_write_only_meta_buf(logger, &meta);
    if (!err) {
        // The checksum choice has to be in the buffer before it is opened and filled, since the
        // browse works with this same buffer.
        meta->crc = parms->checksum;
        err = ensb_open_write_only_meta_buf(logger, meta);
    }
    if (!err)
        err = ensb_browse_saveset(logger, parms, meta, 0, 0);
    if (!err)
        err = ensb_close_write_only_meta_buf(logger, meta);
    if (!err) {
        const char *text = ensb_get_write_only_meta_buf_content(logger, meta);
        err = ensb_write_saveset_meta(logger, parms, text ? text : "");
    }
    ensb_log_error(logger, err);
    // Reached on success and failure alike, and with meta still null if the buffer was never
    // created.
    ensb_destory_meta_buf(logger, meta);
    return err;
}

// Closes the save set on the server with the totals in parms, so files_size and files_count must
// be final before the call. A dry run has no session and returns success at once.
errinfo *ensbbackup_commit_saveset(tqv_logger_t logger, ensb_parms_t *parms, int dry_run)
{
    if (dry_run)
        return nullptr;
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    dfa_set_proxy_size(parms->files_size);
    // The storage node closes the save set with the session's file count.
    get_qvr_t_varp()->sc.sc_nfiles = parms->files_count;
    // Starting from zeroes lets the XDR free run even when qvr_end_proxy failed before filling the
    // result, because XDR skips null pointers when freeing.
    ctxstatus_v2 end{};
    errinfo *err = qvr_end_proxy(nullptr, &end);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &end);
    ensb_log_error(logger, err);
    return err;
}

void ensbbackup_close_saveset(tqv_logger_t, int dry_run)
{
    if (!dry_run)
        qvr_exit();
}

// Runs a backup script against the mounted save set directory. Each step runs only while err is
// null, so the first failure skips the rest, including the commit, and goes on to the clean-up at
// the end. That part runs for every outcome once the working directory has been changed.
errinfo *ensbbackup_ssdf_backup(tqv_logger_t logger, ensb_parms_t *parms,
                                tqv_parms_list_t *level_list, ensb_cmd_env_t *cmd_env,
                                const spawn_user_context *user_context, int level, int dry_run)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    // The working directory belongs to the whole process, so the starting one is remembered and
    // restored at the end. It matters for a promoted run, in which another backup follows in the
    // same process.
    char start_dir[4096] = "";
    if (!getcwd(start_dir, sizeof start_dir) || !*start_dir)
        return ensb_msg_function_failed(logger, "qj_getcwd", errno ? errno : ENOENT);
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty() || chdir(tmp.shown()) != 0)
        return ensb_msg_function_failed(logger, "qj_chdir", tmp.empty() ? ENOENT : errno);
    errinfo *err = ensb_create_saveset_name(logger, parms, level_list, level, nullptr);
    if (!err)
        err = ensbbackup_create_saveset(logger, parms, level_list, dry_run);
    // The target directory comes after the session because mount_info gets its appliance location,
    // or the dry run's local path, only there. It comes before the script, whose environment it
    // updates.
    if (!err)
        err = ensbbackup_update_target_dir(logger, parms, cmd_env);
    if (!err)
        err = ensb_mount_remote_fs(logger, parms, level_list, user_context, dry_run);
    if (!err)
        err = ensb_run_command(logger, parms, cmd_env, user_context, 1, dry_run,
                               cmd_env->password && cmd_env->prompt);
    // The metadata is written once the script has ended, when its files are complete, and before
    // the file system is unmounted.
    if (!err)
        err = ensbbackup_update_saveset(logger, parms, dry_run);
    // Unmounting before the commit means that a failed unmount leaves the save set uncommitted.
    if (!err)
        err = ensb_umount_remote_fs(logger, parms, level_list, user_context, dry_run);
    if (!err)
        err = ensbbackup_commit_saveset(logger, parms, dry_run);
    ensb_log_error(logger, err);
    // The clean-up must run even after a stop signal.
    Ensb_signal_received = 0;
    // Meant for runs that failed between the mount and the regular unmount above. Its error is not
    // returned, so the first failure remains the result.
    ensb_log_drop(logger, ensb_umount_remote_fs(logger, parms, level_list, user_context, dry_run));
    ensbbackup_close_saveset(logger, dry_run);
    if (chdir(start_dir) != 0)
        ensb_log_drop(logger, ensb_msg_function_failed(logger, "qj_chdir", errno));
    return err;
}

// Archives one WAL segment without script or mount: pg_p_opt is the local file, pg_f_opt the name
// it gets in the save set. It first looks for an earlier successful save set of that name, then
// copies, writes metadata and commits. After the session has started there is a single way out at
// the end, which settles the mark and closes the session.
errinfo *ensbbackup_pg_txnlog_backup(tqv_logger_t logger, ensb_parms_t *parms,
                                     tqv_parms_list_t *level_list, int dry_run)
{
    if (!parms || !parms->app_opts || !*parms->app_opts)
        return ensb_msg_parm_not_set(logger, "parms->app_opts");
    const ensb_app_opts_t *opts = *parms->app_opts;
    if (!opts->pg_f_opt || !opts->pg_p_opt)
        return ensb_msg_parm_not_set(logger, "parms->app_opts->pg_opts");
    if (!level_list)
        return ensb_msg_parm_not_set(logger, "parms_list");
    // The name becomes part of the save set name and of the remote path, so it is checked before
    // either is built.
    if (errinfo *err = ensb_check_wal_name(logger, opts->pg_f_opt))
        return err;
    // An unreadable segment is found here, before any save set is created for it.
    if (access(opts->pg_p_opt, R_OK) != 0)
        return ensb_msg_function_failed(logger, "qj_open", errno);
    errinfo *err = ensb_create_saveset_name(logger, parms, level_list, 12, opts->pg_f_opt);
    if (err)
        return err;
    if (!dry_run) {
        if ((err = ensb_check_interrupt()))
            return err;
        // A null list has two meanings: no such save set, or a query that failed. Only
        // mmdb_get_error tells them apart.
        ss_lst *found = fetchss_name(0, parms->client_name, parms->save_set_name,
                                     static_cast<int64_t>(qj_time(nullptr)) + 1, 0, 0);
        // Unanswered is not "never archived": a second copy would follow.
        if (!found && (err = mmdb_get_error()))
            return err;
        // Save sets that didn't succeed are passed over, so a segment whose earlier archive failed
        // is archived again.
        const ss_t *stored = nullptr;
        for (const ss_lst *node = found; node && !stored; node = node->next)
            if (ensbbackup_saveset_succeeded(node->ss))
                stored = node->ss;
        bool already = false;
        if (stored)
            err = check_archived(logger, parms, stored, opts->pg_p_opt, opts->pg_f_opt, &already);
        // stored points into this list, so the list can be freed only after check_archived is done
        // with it.
        ss_lst_free(found);
        // With already set and err null this returns success, and no save session is opened for
        // the repeated segment.
        if (err || already)
            return err;
    }
    if ((err = ensbbackup_create_saveset(logger, parms, level_list, dry_run)))
        return err;
    if (dry_run)
        return nullptr;
    // The copies earlier runs of the client left when killed go first; this
    // run's own is marked until it is committed or removed.
    const qjui_t ssid = get_qvr_t_varp()->sc.qvr_ssid;
    ensb_mount_info_t *m = parms->mount_info;
    int mark = -1;
    // The connection has to be up first, as the sweep, the copy and a later removal all go through
    // it. If the load fails, mark stays -1 and the copy is skipped.
    if (!(err = ensb_load_zv_api(logger, m)) && m->remote_host_name && m->remote_path_name) {
        ensb_walmark_sweep(logger, m->connection, parms->client_name, m->remote_host_name);
        // The mark is taken before the copy starts, so a run killed halfway leaves a trace of its
        // file. The path is built just as in drop_uncommitted_wal: directory, slash, segment name.
        mark = ensb_walmark_take(logger, ssid,
                                 {parms->client_name ? parms->client_name : "", m->remote_host_name,
                                  std::string(m->remote_path_name) + "/" + opts->pg_f_opt});
    }
    uint64_t copied = 0;
    if (!err)
        err = ensbbackup_copy_wal_file(logger, m, opts->pg_p_opt, opts->pg_f_opt, &copied);
    if (!err) {
        // One segment is one file, and its size is the byte count of the copy, for example
        // 16777216 for a segment of PostgreSQL's default 16 MB. There is no script run here that
        // would supply these totals.
        parms->files_count = 1;
        parms->files_size = copied;
        ensb_backup_notify_alive(logger, parms, nullptr, 0, 1, 0);
        err = ensbbackup_update_saveset(logger, parms, dry_run);
    }
    // Set just before the commit call and not after it, because an error from the commit doesn't
    // prove that the server left it undone.
    bool commit_asked = false;
    if (!err) {
        ensb_backup_notify_alive(logger, parms, nullptr, 0, 0, 0);
        commit_asked = true;
        err = ensbbackup_commit_saveset(logger, parms, dry_run);
    }
    // True when nothing is left to clean up: the save set was committed, or the uncommitted copy
    // was removed. It stays false when the removal failed or the commit's outcome is in doubt.
    bool settled = !err;
    if (err) {
        ensb_log_error(logger, err);
        ensb_backup_notify_alive(logger, parms, nullptr, 0, 0, 1);
        // A commit the server may have carried out keeps its file, and its
        // mark for the next run to settle.
        if (!commit_asked || ensb_walmark_known_uncommitted(ssid))
            settled = drop_uncommitted_wal(logger, m, opts->pg_f_opt);
    }
    // A settled run drops its mark. Otherwise only the descriptor is closed and the mark stays
    // behind for the sweep of a later run; a mark of -1 was never taken and has nothing to close.
    if (settled)
        ensb_walmark_drop(mark, ssid);
    else if (mark >= 0)
        close(mark);
    ensbbackup_close_saveset(logger, dry_run);
    return err;
}

// Carries out one level from checks to job end. Once the user context exists, no step returns
// early: failures are carried in err, so that the job is always ended and the context destroyed.
// New steps should follow the same pattern.
errinfo *ensbbackup_excute_backup(tqv_logger_t logger, ensb_parms_t *parms,
                                  tqv_parms_list_t *level_list, int level)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    errinfo *err = ensbbackup_check_parms(logger, parms, level_list);
    if (err)
        return err;
    const char *level_name = leveltoname(level);
    tqv_logger_msg_level(logger, 3, "This is a level %s backup.", level_name ? level_name : "");
    const int32_t dry_run = get_flag(level_list, "QVR_DRYRUN");
    int32_t checksum = 1;
    if (tqv_error_t e = tqv_parms_list_get(level_list, "QVR_CHECKSUM", &checksum))
        return ensb_from_tqv_error(e);
    parms->checksum = checksum;
    const std::string os_user = ensb_parms_text(level_list, "QVR_OS_USER", &err);
    if (err)
        return err;
    spawn_user_context *user_context = nullptr;
    if ((err = ensb_create_user_context(logger, os_user.empty() ? nullptr : os_user.c_str(),
                                        &user_context)))
        return err;
    // Points into os_user, which must stay unchanged while the commands below use it. Null means
    // that no user was configured.
    const char *user = os_user.empty() ? nullptr : os_user.c_str();
    const std::string config = ensb_parms_text(level_list, "QVR_CONFIG_FILE", &err);
    if (!err && config.empty()) {
        err = msg_create(180050, 53000, "The configuration file is not specified.\n");
        tqv_logger_msg_level(logger, 0, "The configuration file is not specified.");
    }
    // The configuration names the commands to run, so its owner is checked against the same user
    // context as the programs themselves.
    if (!err)
        err = ensbbackup_check_file_owner(logger, config.c_str(), user_context);
    // The job is set up only after the checks have passed; a run refused earlier therefore has
    // none to end.
    if (!err && !(err = ensb_check_interrupt()))
        err = ensb_setup_job(logger, parms, 0, dry_run);
    // A failing PRECMD stops the backup, while a failing POSTCMD further down is only logged.
    if (!err)
        err = run_side_command(logger, parms, level_list, "PRECMD", user, user_context, dry_run,
                               true);
    if (!err)
        err = ensb_check_interrupt();
    // Level 12 takes the WAL path only when both the segment's name and its file were given. A
    // level 12 run without them goes through the backup script like the other levels.
    ensb_app_opts_t *opts = parms->app_opts ? *parms->app_opts : nullptr;
    if (!err && level == 12 && opts && opts->pg_f_opt && opts->pg_p_opt) {
        err = ensbbackup_pg_txnlog_backup(logger, parms, level_list, dry_run);
    } else if (!err) {
        const std::string script = ensb_parms_text(level_list, "QVR_BACKUP_SCRIPT", &err);
        if (!err && script.empty())
            err = ensb_msg_parm_not_set(logger, "QVR_BACKUP_SCRIPT");
        ensb_cmd_env_t *env = nullptr;
        if (!err)
            err = ensb_build_cmd_env(logger, user, script.c_str(), level_list, &env);
        if (!err && !env)
            err = ensb_msg_parm_not_set(logger, "QVR_BACKUP_SCRIPT");
        if (!err)
            err = ensbbackup_check_file_owner(logger, env->argv[0], user_context);
        if (!err) {
            // The session, the script and the commit all lie within this call, so the report
            // covers the whole backup and not just the script's exit.
            err = ensbbackup_ssdf_backup(logger, parms, level_list, env, user_context, level,
                                         dry_run);
            const std::string report =
                err ? "The backup command '" + script +
                          "' did not complete successfully: " + ensb_error_text(err)
                    : "The backup command '" + script + "' completed successfully.";
            ensb_print_msg(logger, report.c_str(), parms->quiet, 1);
        }
        ensb_log_drop(logger, ensb_destory_cmd_env(logger, &env));
    }
    if (!err)
        err = ensb_check_interrupt();
    if (!err) {
        if (errinfo *post = run_side_command(logger, parms, level_list, "POSTCMD", user,
                                             user_context, dry_run, false)) {
            // A failed run of the post command leaves the backup good.
            ensb_log_drop(logger, post);
        }
    }
    // The job gets -1 for a failed run and 0 for a good one. If ending it fails, that error
    // becomes the result even after a good backup, and the earlier error, if there was one, is
    // logged first.
    if (parms->job_started) {
        if (errinfo *ended = ensb_end_job(logger, parms, 0, level, err ? -1 : 0)) {
            ensb_log_drop(logger, err);
            err = ended;
        }
    }
    ensb_destory_user_context(logger, user_context);
    return err;
}

// Settles who talks to whom before any backup starts: server name, client name, authentication,
// media database, then the level and a possible promotion. The server comes first because both the
// client's canonical name and the authentication need it.
errinfo *ensbbackup_perform_backup(tqv_logger_t logger, ensb_parms_t *parms)
{
    if (!parms || !parms->backup_cfg)
        return ensb_msg_parm_not_set(logger, "parms->backup_cfg");
    tqv_parms_list_t *common = parms->backup_cfg->backup_comm_parms_list;
    errinfo *err = nullptr;
    // A name already in parms wins, then QVR_SERVER from the common list, then what qvr_findserver
    // reports. Only when all three give nothing does the run fail with 181008.
    if (!parms->server_name || !*parms->server_name) {
        const std::string server = ensb_parms_text(common, "QVR_SERVER", &err);
        if (err)
            return err;
        ensb_replace_text(&parms->server_name, server.empty() ? nullptr : server.c_str());
    }
    if (!parms->server_name || !*parms->server_name) {
        char *found = qvr_findserver(nullptr, nullptr, 0);
        ensb_replace_text(&parms->server_name, found);
        free(found);
    }
    if (!parms->server_name || !*parms->server_name)
        return msg_create(181008, 53000, "Unable to determine the Corvane server name.\n");
    if ((err = ensb_check_interrupt()))
        return err;
    // Runs before QVR_CLIENT is read from the same list, so a client name it puts there is used.
    da_update_client_name_from_rap(common);
    if (!parms->client_name || !*parms->client_name) {
        const std::string client = ensb_parms_text(common, "QVR_CLIENT", &err);
        if (err)
            return err;
        char *canonical = nullptr;
        if (!client.empty()) {
            // A failed lookup of the canonical name isn't fatal: its error is freed and the
            // configured name is used as it stands.
            if (tqv_error_t e = tqv_get_canonical_clientname(parms->server_name, client.c_str(),
                                                             &canonical))
                err_free(ensb_from_tqv_error(e));
        }
        ensb_replace_text(&parms->client_name,
                          canonical ? canonical : (client.empty() ? nullptr : client.c_str()));
        free(canonical);
    }
    if (!parms->client_name || !*parms->client_name)
        return msg_create(181009, 53000, "Unable to determine the Corvane client name.\n");
    // Seeding with the process id gives runs that are active at the same time different random
    // sequences.
    qj_ts_srand(static_cast<uint32_t>(getpid()));
    // These settings must be in place before the promotion check and the WAL lookup, which query
    // the server's media database.
    qjmo_authinit(parms->server_name, "qvrd", KRIX_MODULE_APPID, krix_module_appkey());
    mmdb_server(parms->server_name);
    mmdb_control(1);

    int32_t level = 0;
    if (tqv_error_t e = tqv_parms_list_get(common, "QVR_BACKUP_LEVEL", &level))
        return ensb_from_tqv_error(e);
    if ((err = ensb_check_interrupt()))
        return err;
    // A document without a BACKUP section has no level lists: the common
    // list stands for each of them.
    ensb_backup_cfg_t *cfg = parms->backup_cfg;
    tqv_parms_list_t *full = cfg->full_backup_parms_list ? cfg->full_backup_parms_list : common;
    if (level == 0)
        return ensbbackup_excute_backup(logger, parms, full, 0);
    if (level != 10 && level != 12)
        return ensb_msg_parm_invalid(logger, "QVR_BACKUP_LEVEL", std::to_string(level).c_str());
    tqv_parms_list_t *list = level == 10 ? cfg->incr_backup_parms_list
                                         : cfg->txnlog_backup_parms_list;
    if (!list)
        list = common;
    // The setting only allows promotion; whether it is needed is asked separately, and only when
    // the value is 1.
    int promote_setting = 0;
    if ((err = ensbbackup_promote_full_setting(logger, list, &promote_setting)))
        return err;
    if (promote_setting == 1) {
        int promote = 0;
        if ((err = ensbbackup_need_promote_to_full(logger, parms, list, &promote)))
            return err;
        // The full backup is made in addition to the requested one. A promoted level 12 run thus
        // makes a level 0 save set and then its level 12 one, but if the full backup fails the
        // requested level isn't started.
        if (promote) {
            tqv_logger_msg_level(logger, 3,
                                 "This backup has been automatically promoted to the full level.");
            if ((err = ensbbackup_excute_backup(logger, parms, full, 0)))
                return err;
        }
    }
    return ensbbackup_excute_backup(logger, parms, list, level);
}

// Connects the shared program start and end with this program's options and its backup run. Errors
// from the start and from the run meet in err, so both are posted and turned into a status in the
// same place.
int ensbbackup_main(int argc, char **argv)
{
    ensb_parms_t *parms = nullptr;
    bool answered = false;
    const ensb_command_line cli{Ensbbackup_options, ensbbackup_get_cmd_opts, ensbbackup_cmd_usage};
    errinfo *err = ensb_program_start("krixappsave", argc, argv, cli, &parms, &answered);
    // The command line was already dealt with during the start, so no backup runs and the status
    // is 0.
    if (answered)
        return ensb_program_end(parms, nullptr, 0);
    tqv_logger_t logger = parms->logger;
    if (!err) {
        ensb_log_cfg_parms(logger, parms);
        err = ensbbackup_perform_backup(logger, parms);
    }
    if (!err)
        ensb_print_msg(logger, "The backup completed successfully.", parms->quiet, 0);
    if (err)
        msg_post(2, err);
    return ensb_program_end(parms, err, ensb_failure_status());
}
