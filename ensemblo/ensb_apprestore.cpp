// krixapprestore's run: the save set by name and time, the recover session
// with direct file access, the copy or listing, the session's end, the entry.
#include "ensemblo/ensb_apprestore.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_job.h"
#include "ensemblo/ensb_logger.h"
#include "ensemblo/ensb_program.h"
#include "ensemblo/ensb_recover.h"
#include "ensemblo/ensb_saveset.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjrandom.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_runhelp.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_dedup_check.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_cover.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/retry_run.h"

namespace {

void set_over(tqv_logger_t logger, tqv_parms_list_t *list, const char *name,
              const std::string &value)
{
    const int32_t mode = list->mode;
    tqv_parms_list_set_mode(list, 0);
    if (tqv_error_t e = tqv_parms_list_overwrite(list, name, value.c_str()))
        ensb_log_drop(logger, ensb_from_tqv_error(e));
    tqv_parms_list_set_mode(list, mode);
}

rlist_t *recover_list_of(const ss_t *ss, int64_t cloneid)
{
    auto *l = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
    auto *c = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    auto *e = static_cast<clist_t *>(calloc(1, sizeof(clist_t)));
    e->low = 0;
    e->high = ss->ss_size;
    c->rc_list.rc_len = 1;
    c->rc_list.rc_val = e;
    l->chunks = c;
    l->savetime = ss->ss_time;
    l->cloneid = cloneid;
    return l;
}

// The session attributes of a recover with direct file access.
void add_recover_attrs(tqv_parms_list_t *list, attr **attrs)
{
    errinfo *err = nullptr;
    const std::string location = list ? ensb_parms_text(list, "QVR_FORCED_VOLLOC", &err) : "";
    err_free(err);
    if (!location.empty())
        attrlist_set(attrs, "forced volume location", location.c_str());
    attrlist_set(attrs, "job id", std::to_string(get_Qvrjobid()).c_str());
    attrlist_set(attrs, "*SSID directory", "Yes");
    attrlist_set(attrs, "Proxy DFA", "Yes");
    attrlist_set(attrs, "Gridvane capable", "No");
}

// The direct-file-access recover info of the stream into mount_info.
errinfo *take_recover_info(tqv_logger_t logger, ensb_parms_t *parms, XDR *stream)
{
    qvr_t *t = get_qvr_t_varp();
    dfa_info_t *info = nullptr;
    const int is_dfa = dfa_get_recv_info(t, stream, &info);
    errinfo *err = nullptr;
    if (!is_dfa) {
        ensb_log_drop(logger, ensb_msg_parm_invalid(logger, "is_dfa", "FALSE"));
        err = msg_create(182189, 50022,
                         "The restore device does not support the Client Direct feature or direct "
                         "file access (DFA). Ensure that either the restore device is a Zvlink "
                         "device or the recovery pool contains only Zvlink devices.");
    } else if (!info) {
        err = ensb_msg_parm_not_set(logger, "dfa_rec_info");
    } else if (info->kind != DFA_KIND_APPLIANCE) {
        err = msg_create(182190, 50022,
                         "Ensure that either the restore device is a Zvlink device or the recovery "
                         "pool contains only Zvlink devices.");
    } else if (!info->zv_info_p || !info->path) {
        err = ensb_msg_parm_not_set(logger, "zv_info_p");
    } else {
        ensb_mount_info_t *m = parms->mount_info;
        const zvinfo *zv = info->zv_info_p;
        ensb_replace_text(&m->user, info->user ? info->user : zv->user);
        ensb_replace_text(&m->password, info->password ? info->password : zv->password);
        ensb_replace_text(&m->remote_host_name, zv->host);
        ensb_replace_text(&m->remote_path_name, info->path);
        m->device_type = 1;
    }
    if (info) {
        if (errinfo *closed = dfa_close_recv_file(t, stream, info)) {
            if (err)
                ensb_log_drop(logger, closed);
            else
                err = closed;
        }
        dfa_free_recv_info(&info);
    }
    return err;
}

// One attempt's steps 2 to 5; *final says no further attempt may follow.
errinfo *open_attempt(tqv_logger_t logger, ensb_parms_t *parms, attr **attrs, rlist_t *rlist,
                      bool *final)
{
    qvr_exit();
    errinfo *err = qvr_init(parms->server_name);
    if (err)
        return err;
    if ((err = ensb_check_interrupt())) {
        *final = true;
        return err;
    }
    int dfa = 0;
    err = qvr_start(parms->client_name, parms->save_set_name, 1, CTX_BROWSE, 0, 0, nullptr, nullptr,
                    0, attrs, 1, 0, &dfa);
    if (err)
        return err;
    if (!dfa)
        tqv_logger_msg_level(logger, 3, "The direct access mode is FALSE.");
    if ((err = ensb_check_interrupt())) {
        *final = true;
        return err;
    }
    rstart_reply reply{};
    err = qvr_rstart(rlist, 1, &reply);
    if (!err && !reply.rs_streams) {
        err = msg_create(181961, 53000,
                         "Unable to find the specified save set. Check the parameter values in "
                         "the configuration file.\n");
        ensb_log_error(logger, err);
        *final = true;
    }
    if (!err && !(err = ensb_check_interrupt())) {
        qvr_t *t = get_qvr_t_varp();
        tqv_logger_msg_level(logger, 5, "Started to call the '%s' function.", "qvr_bind_recov_mm");
        err = qvr_bind_recov_mm(reply.rs_streams, 1, parms->server_name, parms->client_name, 1);
        if (!err && !t->qvr_mm_handle)
            err = ensb_msg_parm_not_set(logger, "qvr_mm_handle");
        XDR *stream = nullptr;
        if (!err) {
            parms->retrieve_id = reply.rs_streams->v2;
            tqv_logger_msg_level(logger, 5, "Started to call the '%s' function.",
                                 "mm_retrieve_rs_info");
            err = mm_retrieve_rs_info(t->qvr_mm_handle, static_cast<uint32_t>(parms->retrieve_id),
                                      reply.rs_streams, &stream);
            if (!err && !stream)
                err = ensb_msg_parm_not_set(logger, "qvr_sc");
        }
        if (!err) {
            // Whatever the direct-file-access answer, no further attempt.
            *final = true;
            err = take_recover_info(logger, parms, stream);
        }
        if (stream)
            xdrimmediate_detach(stream);
    } else if (err) {
        *final = true;
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &reply);
    return err;
}

}  // namespace

errinfo *ensbrecover_get_info_by_ssname(tqv_logger_t logger, ensb_parms_t *parms,
                                        tqv_parms_list_t *list, rlist_t **rlist)
{
    if (!parms || !list || !rlist)
        return ensb_msg_parm_not_set(logger, "parms");
    errinfo *err = nullptr;
    const std::string name = ensb_parms_text(list, "QVR_SAVESET_NAME", &err);
    if (err)
        return err;
    if (name.empty())
        return ensb_msg_parm_not_set(logger, "ss_name");
    int64_t when = 0;
    if (tqv_error_t e = tqv_parms_list_get(list, "QVR_RECOVER_TIME", &when))
        return ensb_from_tqv_error(e);
    if (when <= 0) {
        tqv_logger_msg_level(logger, 5, "The recovery time to be used is the current time.");
        when = static_cast<int64_t>(qj_time(nullptr));
    }
    parms->savetime = when;
    const std::string when_text = std::to_string(when);
    tqv_logger_msg_level(logger, 5, "The recovery time is %s.", when_text.c_str());
    const std::string pool = ensb_parms_text(list, "QVR_RECOVER_POOL", &err);
    if (err)
        return err;
    if ((err = ensb_check_interrupt()))
        return err;
    ss_lst *found = fetchss_name(0, parms->client_name, name.c_str(), when + 1, 0, 0);
    const ss_t *good = nullptr;
    for (const ss_lst *node = found; node && !good; node = node->next)
        if (ensbbackup_saveset_succeeded(node->ss))
            good = node->ss;
    // A query that failed is no answer: "not found" would end a database's
    // recovery at a save set that may well be there.
    if (!found && (err = mmdb_get_error()))
        return err;
    if (!found)
        err = msg_create(180895, 50022,
                         "Unable to find any save set that matches the requirement: save set name "
                         "'%s', save time '%s'.",
                         ARGDESC_STRING, name.c_str(), ARGDESC_STRING, when_text.c_str());
    else if (!good)
        err = msg_create(180894, 50022,
                         "Unable to find any successful save set that matches the requirement: "
                         "save set name '%s', save time '%s'.",
                         ARGDESC_STRING, name.c_str(), ARGDESC_STRING, when_text.c_str());
    if (!err) {
        int64_t cloneid = 0;
        if (!pool.empty()) {
            if (errinfo *e = get_pool_cloneid(parms->client_name, parms->server_name, good->ss_time,
                                              pool.c_str(), good, nullptr, &cloneid)) {
                ensb_log_drop(logger, e);
                cloneid = 0;
                const std::string text = "Unable to find the save set '" + name +
                                         "' in the recovery pool '" + pool +
                                         "'. The server will search for an appropriate recovery "
                                         "pool.";
                ensb_print_msg(logger, text.c_str(), parms->quiet, 1);
            }
        }
        parms->ssid = good->ss_ssid;
        parms->savetime = good->ss_time;
        parms->clone_id = static_cast<uint64_t>(cloneid);
        ensb_replace_text(&parms->save_set_name, good->ss_name ? good->ss_name : name.c_str());
        *rlist = recover_list_of(good, cloneid);
    }
    ss_lst_free(found);
    return err;
}

errinfo *ensbrecover_open_saveset(tqv_logger_t logger, ensb_parms_t *parms, tqv_parms_list_t *list,
                                  attr *attrs, rlist_t *rlist, int dry_run)
{
    if (!parms)
        return ensb_msg_parm_not_set(logger, "parms");
    if (!list)
        return ensb_msg_parm_not_set(logger, "parms_list");
    if (!attrs)
        return ensb_msg_parm_not_set(logger, "attrs");
    if (!rlist)
        return ensb_msg_parm_not_set(logger, "rl");
    if (dry_run)
        return nullptr;
    int64_t attempts = 4;
    if (tqv_error_t e = tqv_parms_list_get(list, "QVR_MAX_START_RETRIES", &attempts)) {
        ensb_log_drop(logger, ensb_from_tqv_error(e));
        attempts = 4;
    }
    if (attempts < 1)
        attempts = 1;
    errinfo *err = nullptr;
    // The tries are one wait, which the receive deadline in force ends.
    rpc_retry_run run("qvrd", parms->server_name, qvr_recv_deadline_sec());
    const int64_t retries_said = attempts - 1;
    int64_t retry = 0;
    for (;;) {
        if ((err = ensb_check_interrupt()))
            break;
        bool final = false;
        err = open_attempt(logger, parms, &attrs, rlist, &final);
        if (!err || final)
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
    return err;
}

void ensbrecover_close_saveset(tqv_logger_t logger, ensb_parms_t *parms, const errinfo *result,
                               int dry_run)
{
    if (!dry_run && parms) {
        qvr_t *t = get_qvr_t_varp();
        if (t->qvr_mm_handle) {
            rstatus_reply end{};
            ensb_log_drop(logger, mm_rend(&t->qvr_mm_handle,
                                          static_cast<uint32_t>(parms->retrieve_id), &end));
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
            if (t->qvr_mm_handle)
                mm_exit(&t->qvr_mm_handle);
        }
        if (t->qvr_clnt) {
            ctxstatus_v2 status{};
            errinfo *ended = qvr_end(&status);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &status);
            ensb_log_drop(logger, ended);
        }
        (void)result;
    }
    qvr_exit();
}

errinfo *ensbrecover_perform_recover(tqv_logger_t logger, ensb_parms_t *parms)
{
    if (!parms || !parms->recover_cfg)
        return ensb_msg_parm_not_set(logger, "parms->recover_cfg");
    tqv_parms_list_t *list = parms->recover_cfg->recover_parms_list;
    errinfo *err = ensb_check_interrupt();
    if (err)
        return err;
    int32_t dry_run = 0;
    if (tqv_error_t e = tqv_parms_list_get(list, "QVR_DRYRUN", &dry_run))
        return ensb_from_tqv_error(e);
    const std::string server = ensb_parms_text(list, "QVR_SERVER", &err);
    if (err)
        return err;
    ensb_replace_text(&parms->server_name, server.empty() ? nullptr : server.c_str());
    if (server.empty()) {
        char *found = qvr_findserver(nullptr, nullptr, 0);
        ensb_replace_text(&parms->server_name, found);
        free(found);
    }
    if (!parms->server_name || !*parms->server_name)
        return msg_create(181008, 53000, "Unable to determine the Corvane server name.\n");
    if ((err = ensb_check_interrupt()))
        return err;
    da_update_client_name_from_rap(list);
    if (!parms->client_name || !*parms->client_name) {
        const std::string client = ensb_parms_text(list, "QVR_CLIENT", &err);
        if (err)
            return err;
        ensb_replace_text(&parms->client_name, client.empty() ? nullptr : client.c_str());
    }
    if (!parms->client_name || !*parms->client_name)
        return msg_create(181009, 53000, "Unable to determine the Corvane client name.\n");
    const std::string list_file = ensb_parms_text(list, "QVR_RECOV_LIST_FILE", &err);
    if (err)
        return err;
    ensb_replace_text(&parms->recover_list_file, list_file.empty() ? nullptr : list_file.c_str());
    if ((err = ensb_check_interrupt()))
        return err;
    ensb_app_opts_t *opts = parms->app_opts ? *parms->app_opts : nullptr;
    const bool wal = opts && opts->pg_f_opt && opts->pg_p_opt;
    if (wal) {
        set_over(logger, list, "QVR_BACKUP_LEVEL", "txnlog");
        if ((err = ensb_create_saveset_name(logger, parms, list, 12, opts->pg_f_opt)))
            return err;
        set_over(logger, list, "QVR_SAVESET_NAME", parms->save_set_name);
        set_over(logger, list, "QVR_RECOVER_TIME",
                 std::to_string(static_cast<int64_t>(qj_time(nullptr))));
        ensb_replace_text(&parms->recover_list_file, nullptr);
        parms->list_mode = 0;
        parms->verbose = 0;
    }
    if ((err = ensb_check_interrupt()))
        return err;
    if (!parms->save_set_name || !*parms->save_set_name) {
        const std::string name = ensb_parms_text(list, "QVR_SAVESET_NAME", &err);
        if (err)
            return err;
        ensb_replace_text(&parms->save_set_name, name.empty() ? nullptr : name.c_str());
    }
    if (!parms->save_set_name || !*parms->save_set_name)
        return ensb_msg_parm_not_set(logger, "save_set_name");
    qj_ts_srand(static_cast<uint32_t>(getpid()));
    qjmo_authinit(parms->server_name, "qvrd", KRIX_MODULE_APPID, krix_module_appkey());
    mmdb_server(parms->server_name);
    if ((err = ensb_check_interrupt()))
        return err;
    if ((err = ensb_setup_job(logger, parms, 1, dry_run)))
        return err;
    attr *attrs = nullptr;
    rlist_t *rlist = nullptr;
    const std::string pool = ensb_parms_text(list, "QVR_RECOVER_POOL", &err);
    if (!err && !pool.empty()) {
        err = tqv_verify_pool_name(logger, parms->server_name, pool.c_str());
        if (!err)
            attrlist_set(&attrs, "volume pool", pool.c_str());
    }
    if (!err)
        err = ensbrecover_get_info_by_ssname(logger, parms, list, &rlist);
    bool opened = false;
    if (!err) {
        add_recover_attrs(list, &attrs);
        if (!(err = ensb_check_interrupt())) {
            err = ensbrecover_open_saveset(logger, parms, list, attrs, rlist, dry_run);
            opened = !dry_run;
        }
        ensb_log_error(logger, err);
    }
    if (!err && !(err = ensb_check_interrupt())) {
        krix_process_zvlink_parms(logger, list, nullptr);
        if (wal)
            err = ensbrecover_copy_pg_log(logger, parms, dry_run);
        else if (parms->list_mode)
            err = nullptr;
        else if (parms->recover_list_file)
            err = ensbrecover_copy_file_list(logger, parms, dry_run);
        else
            err = ensbrecover_copy_path(logger, parms, list, dry_run);
        ensb_log_error(logger, err);
        if (!err && !wal && !parms->recover_list_file && !dry_run)
            err = ensb_browse_saveset(logger, parms, nullptr, 1, 0);
    }
    if (opened) {
        ensb_recover_notify_alive(logger, parms, 0, err ? 1 : 0);
        ensbrecover_close_saveset(logger, parms, err, dry_run);
    }
    if (parms->job_started) {
        if (errinfo *ended = ensb_end_job(logger, parms, 1, -2, err ? -1 : 0)) {
            if (err)
                ensb_log_drop(logger, ended);
            else
                err = ended;
        }
    }
    // The WAL file reaches PostgreSQL's path last: a run that failed at any
    // step, its session's end among them, leaves nothing there.
    if (errinfo *committed = ensbrecover_commit_pg_log(logger, parms, !err))
        err = committed;
    attrlist_free(attrs);
    free_rlist(rlist);
    return err;
}

errinfo *ensbrecover_compare_wal(tqv_logger_t logger, ensb_parms_t *parms, const ss_t *stored,
                                 const char *local_path, const char *wal_name, int *same)
{
    if (!parms || !stored || !local_path || !wal_name || !same)
        return ensb_msg_parm_not_set(logger, "parms");
    *same = 0;
    ensb_parms_t *probe = nullptr;
    ensb_parms_create(&probe);
    probe->quiet = 1;
    ensb_replace_text(&probe->server_name, parms->server_name);
    ensb_replace_text(&probe->client_name, parms->client_name);
    ensb_replace_text(&probe->save_set_name, stored->ss_name);
    tqv_parms_list_t *list = parms->backup_cfg ? parms->backup_cfg->txnlog_backup_parms_list
                                               : nullptr;
    if (!list)
        list = parms->backup_cfg && parms->backup_cfg->backup_comm_parms_list
                   ? parms->backup_cfg->backup_comm_parms_list
                   : parms->parms_list;
    attr *attrs = nullptr;
    add_recover_attrs(list, &attrs);
    rlist_t *rlist = recover_list_of(stored, 0);
    errinfo *err = ensbrecover_open_saveset(logger, probe, list, attrs, rlist, 0);
    if (!err) {
        const std::string remote = std::string(probe->mount_info->remote_path_name) + "/" +
                                   wal_name;
        err = ensbbackup_same_wal(logger, probe->mount_info, local_path, remote.c_str(), same);
    }
    ensbrecover_close_saveset(logger, probe, err, 0);
    attrlist_free(attrs);
    free_rlist(rlist);
    ensb_parms_destroy(logger, &probe);
    ensb_parms_free(&probe);
    return err;
}

int ensbrecover_exit_status(const errinfo *err)
{
    if (!err)
        return 0;
    if (Ensb_signal_received)
        return ensb_failure_status();
    const int number = err->structext.id;
    return number == 180895 || number == 180894 ? 1 : ENSB_RESTORE_FAILED;
}

int ensbrecover_main(int argc, char **argv)
{
    ensb_parms_t *parms = nullptr;
    bool answered = false;
    const ensb_command_line cli{Ensbrecover_options, ensbrecover_get_cmd_opts,
                                ensbrecover_cmd_usage};
    errinfo *err = ensb_program_start("krixapprestore", argc, argv, cli, &parms, &answered);
    if (answered)
        return ensb_program_end(parms, nullptr, 0);
    tqv_logger_t logger = parms->logger;
    if (!err)
        err = ensb_check_interrupt();
    if (!err) {
        ensb_log_cfg_parms(logger, parms);
        err = ensb_check_interrupt();
    }
    if (!err)
        err = ensbrecover_perform_recover(logger, parms);
    std::string line;
    if (parms->list_mode)
        line = err ? "Listing the file names in the save set that completed with an error: " +
                         ensb_error_text(err)
                   : "Listing the file names in the save set that completed successfully.";
    else
        line = err ? "The recovery completed with an error: " + ensb_error_text(err)
                   : "The recovery completed successfully.";
    ensb_print_msg(logger, line.c_str(), 0, err ? 1 : 0);
    const int status = ensbrecover_exit_status(err);
    return ensb_program_end(parms, err, status);
}
