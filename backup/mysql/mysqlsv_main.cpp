// The MySQL backup run of krixsave: set-up, options, the backup, the job and the clean-up.
#include "backup/mysql/mysqlsv_main.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/fs/qjshared.h"
#include "backup/mysql/mysql_api.h"
#include "backup/mysql/mysqlsv_chain.h"
#include "backup/mysql/mysqlsv_cnf.h"
#include "backup/mysql/mysqlsv_logs.h"
#include "backup/mysql/mysqlsv_run.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjprint.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_runhelp.h"
#include "module/app/krix_summary.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_parmlog.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"
#include "liblocal/text/qjtime.h"

namespace {

// Takes one MySQL backup from the parameter chain handed in by krixsave to the final clean-up.
// mysql_backup passes a single options record through creation, option processing and the backup
// itself, and each stage starts only if the one before returned no error. Clean-up runs in either
// case, so the record is stored in the caller's pointer before later set-up steps can fail. The
// record's status field carries the outcome to the job's end, and job_registered says whether
// there is a job to end.
constexpr int Code = 53000;

// Set once job_worker_init succeeds and cleared after the job is ended, so a run that failed
// earlier, or a second teardown, ends no job.
bool job_registered = false;

// Takes over err: the original is destroyed after conversion and must not be used again. Null
// stays null, so a call's result can be wrapped directly.
errinfo *as_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *e = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return e;
}

// The client resource's backup configuration over the chain's parameters.
errinfo *mysql_apply_server_config(mysql_options_t *o, reslist *resources)
{
    attr *merged = nullptr;
    // Merging works on a copy, which keeps attrlist_merge away from the lists that belong to the
    // chain.
    for (reslist *r = resources; r; r = r->next) {
        attr *copy = attrlist_dup(r->res.attrs);
        attrlist_merge(&copy, &merged);
        attrlist_free(copy);
    }
    // Dropped so that the loop below does not try to set the resource's own name and type as
    // backup parameters.
    attr_delete(&merged, "name");
    attr_delete(&merged, "type");
    // Mode 0 is in force just while the values are set; the call after the loop puts mode 1 back
    // even when a value failed.
    errinfo *err = as_errinfo(tqv_parms_list_set_mode(o->parms, 0));
    for (const attr *a = merged; a && !err; a = a->next) {
        tqv_error_t set = nullptr;
        // List parameters need a val list. A single value is split at its commas, so "a,b" becomes
        // two entries, while several values are copied as they stand. Other types take the first
        // value, or empty text when there is none.
        if (tqv_parms_list_get_type(o->parms, a->name) == 7) {
            val *list = a->values && !a->values->next ? vallist_new_from_csv(a->values->text)
                                                      : vallist_dup(a->values);
            set = tqv_parms_list_set(o->parms, a->name, list);
            vallist_free(list);
        } else {
            set = tqv_parms_list_set(o->parms, a->name, a->values ? a->values->text : "");
        }
        // An unknown or refused name is skipped; anything else stops.
        if (set && set->area != 9)
            err = as_errinfo(set);
        else if (set)
            tqv_error_destroy(set);
    }
    attrlist_free(merged);
    // The flag is set only if the values and the mode change all succeeded. When both fail, the
    // error from setting a value is the one returned.
    errinfo *mode = as_errinfo(tqv_parms_list_set_mode(o->parms, 1));
    if (!err && !mode)
        o->from_client_resource = true;
    return err ? err : mode;
}

// No problem here stops the backup. A parameter that cannot be read counts as level 0 or as no
// file, and a log file that cannot be opened costs a message on standard error.
void logging_setup(mysql_options_t *o)
{
    int64_t level = 0;
    if (tqv_error_t e = tqv_parms_list_get(o->parms, "QVR_DEBUG_LEVEL", &level))
        tqv_error_destroy(e);
    o->debug_level = level;
    char *file = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(o->parms, "QVR_DEBUG_FILE", &file))
        tqv_error_destroy(e);
    if (o->debug_level > 0 && file && *file) {
        o->logger = tqv_logger_create(file, 15, static_cast<int32_t>(o->debug_level));
        // A non-zero result is a failure. The logger goes back to null, which is also its state in
        // a run without debugging, so the later calls see nothing new.
        if (o->logger && tqv_logger_init(o->logger)) {
            tqv_logger_destroy(o->logger);
            o->logger = nullptr;
            msg_post(MSG_STDERR,
                     msg_create(92821, Code, "Could not access the file '%s' for debug logging.\n",
                                ARGDESC_STRING, file));
        } else if (o->logger) {
            tqv_logger_msg(o->logger, "libkrixmebsv_main() all dprintf output directed to %s\n",
                           file);
            tqv_logger_system_info(o->logger);
        }
    } else if (o->debug_level > 0) {
        // Reached when a debug level is set without a file name, which is why the name in the
        // message is empty.
        msg_post(MSG_STDERR,
                 msg_create(91987, Code,
                            "The krixsave program could not create the debug file with the "
                            "name '%s'.",
                            ARGDESC_STRING, ""));
    }
    free(file);
}

// Needs server and client set in the record. A failure is posted and the backup goes on; without
// registration job_registered stays false and mysql_teardown_jobs does nothing.
void mysql_setup_jobs(mysql_options_t *o)
{
    if (errinfo *err = job_worker_init(o->server, o->client, 2, 0, "Corvane Krix (krixsave)")) {
        tqv_logger_msg(o->logger,
                       "The call to job_worker_init() failed. Unable to get the parent job id.  "
                       "Continuing without Jobs initialization.");
        msg_post(MSG_STDERR, err);
        return;
    }
    job_registered = true;
    qvr_t *q = get_qvr_t_varp();
    // The process's own job id is the fallback, and it stays if the request, the wait or the
    // parsing below fails.
    o->parent_jobid = q->jobid;
    if (errinfo *err = job_get_details(q->ssnchn, q->jobid, 100)) {
        tqv_logger_msg(o->logger,
                       "The call to job_get_details() failed. Unable to get the parent job id.");
        msg_post(MSG_STDERR, err);
    } else {
        const job_timeout limit{10, 0};
        job_response reply{};
        err = job_wait_for_response(q->ssnchn, &limit, &reply);
        // attrs points into reply, so everything taken from it has to be read before reply is
        // freed below.
        const attr *attrs = err ? nullptr : reply.body.u.details.attrs;
        if (!attrs) {
            tqv_logger_msg(o->logger, "The parent job ID could not be obtained.  Falling back to "
                                      "pre-7.3.1 functionality.");
            if (err)
                msg_post(MSG_STDERR, err);
        } else if (const char *text = attrlist_getvalue(attrs, "parent job id")) {
            tqv_logger_msg(o->logger, "The ID of the parent job is: %s\n", text);
            // The fallback id is replaced only by text that parses to a non-zero id.
            jobid_t id = 0;
            if (str_to_jobid(text, &id) && id)
                o->parent_jobid = id;
        } else {
            tqv_logger_msg(o->logger, "The ID of the parent job could not be determined.");
        }
        // Frees what decoding allocated inside reply, not reply itself. It was zeroed at its
        // declaration, so this also holds when the wait failed before filling it.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    }
    if (qj_putenv("QVR_STD_MSG_FD=") != 0)
        tqv_logger_msg(o->logger, "Error in unsetting QVR_STD_MSG_FD. The backup may be "
                                  "incorrectly reported by grprun.\n");
}

void mysql_teardown_jobs(mysql_options_t *o, int64_t start_time)
{
    if (!job_registered)
        return;
    attr *attrs = nullptr;
    // status is 0 until mysql_perform_backup or mysql_backup records a failure, so it must be
    // final before this runs.
    bool failed = o->status != 0;
    attrlist_set(&attrs, "completion status", failed ? "failed" : "succeeded");
    attrlist_set(&attrs, "completion severity", failed ? "50" : "10");
    if (!failed)
        attrlist_set(&attrs, "completed savetime", std::to_string(start_time).c_str());
    // The log figures are reported when the run succeeded and create_binlog_cmd_line stored a
    // name, which needs both a log save and a save-set name.
    if (!failed && o->logs_saveset_name) {
        attrlist_set(&attrs, "start time", std::to_string(o->logs_start_time).c_str());
        attrlist_set(&attrs, "end time", std::to_string(o->logs_end_time).c_str());
        attrlist_set(&attrs, "data size", std::to_string(o->logs_size).c_str());
        attrlist_set(&attrs, "file count", std::to_string(o->logs_file_count).c_str());
        attrlist_set(&attrs, "saveset name", o->logs_saveset_name);
    }
    // The in-process save of the logs cleared both.
    qvr_t *t = get_qvr_t_varp();
    // Both flags must be back before job_worker_end, or a run that saved logs would leave its own
    // job unfinished and unreported.
    t->job_worker_update_completion = 1;
    t->job_worker_end_job = 1;
    if (errinfo *err = job_worker_end(failed ? 1 : 0, attrs)) {
        tqv_logger_errinfo_msg(o->logger, err);
        msg_post(MSG_STDERR, err);
    } else {
        // The channel is closed once the job has ended without error, and the pointer is cleared
        // so that it is not closed a second time.
        qvr_t *q = get_qvr_t_varp();
        if (q->ssnchn) {
            close_jobs_chnl(q->ssnchn);
            q->ssnchn = nullptr;
        }
    }
    attrlist_free(attrs);
    job_registered = false;
}

}  // namespace

// Whatever this returns, the caller has to pass the record to mysql_options_destroy. *place must
// be null on entry, and stays null if the first check or the second fails.
errinfo *mysql_options_create(mysql_options_t **place, char **argv, da_parms_list_t *chain)
{
    mysql_register_signal_handler();
    qj_atexit_disable();
    printby_utf8();
    if (!place)
        return msg_create(92813, Code, "Terminating due to an internal error.");
    if (*place)
        return msg_create(91984, Code, "MySQL options are already intialized.");
    // Zeroed memory makes each unset pointer null and status 0, which mysql_options_destroy
    // depends on when it runs after an early return.
    auto *o = static_cast<mysql_options_t *>(calloc(1, sizeof(mysql_options_t)));
    *place = o;
    o->scheduled = static_cast<uint32_t>(Mast_flag);
    o->dr_backup_info = true;
    o->last_full_savetime = o->last_incr_savetime = -1;
    // Stops at the first MySQL entry that has parameters. The record points at the chain's own
    // list without copying it, so values set later change the chain's parameters too.
    for (da_parms_list_t *e = chain; e && !o->parms; e = e->next)
        if (e->app_type == KRIX_APP_MYSQL)
            o->parms = e->parms;
    // Refused before the client library waits for the exec daemon.
    if (!o->parms)
        return msg_create(91985, Code,
                          "Could not find MySQL parameters specified in the client resource.\n");
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    qvrlib_init(host);
    if (argv && argv[0]) {
        qj_set_progname(argv[0]);
        if (const char *origin = find_origin(argv[0])) {
            // putenv keeps the text for the process.
            std::string text = std::string("QVR_QXPATH=") + origin;
            qj_putenv(strdup(text.c_str()));
        }
    }
    // chain cannot be null here, since parms was found by walking it. This comes before
    // logging_setup so that a debug level or file from the client resource takes effect.
    if (chain->resources)
        if (errinfo *err = mysql_apply_server_config(o, chain->resources))
            return err;
    logging_setup(o);
    // This time becomes the job's "completed savetime" when the run succeeds.
    o->start_time = qj_time(nullptr);
    // The server and client are read early so the job names them.
    char *server = nullptr, *client = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(o->parms, "QVR_SERVER", &server))
        tqv_error_destroy(e);
    if (tqv_error_t e = tqv_parms_list_get(o->parms, "QVR_CLIENT", &client))
        tqv_error_destroy(e);
    // A parameter that could not be read leaves null here, and the run goes on to register its job
    // with it.
    o->server = server;
    o->client = client;
    mysql_setup_jobs(o);
    krix_dump_cfg_file(o->logger, 0, o->parms, nullptr);
    if (!o->scheduled)
        da_warn_manual_grp(o->logger, o->parms, 1);
    return nullptr;
}

// The order is part of the contract: values are copied into the record, then checked, and the
// later steps work from the record. The first error ends the sequence. update_incremental is the
// one step that returns no error.
errinfo *mysql_process_options(mysql_options_t *o)
{
    errinfo *err = parms_to_options(o);
    if (!err)
        err = validate_options(o);
    if (!err)
        err = update_lsn(o);
    if (!err)
        update_incremental(o);
    if (!err)
        err = process_cnf_file(o);
    if (!err)
        err = dump_qvr_cfg_file(o);
    if (!err)
        err = check_credentials(o);
    return err;
}

// Errors from PRECMD, the instance backup and the log backup fail the run and skip what follows,
// POSTCMD included. Errors from the recovery save and POSTCMD come after the data is stored, so
// they become warnings and leave status at 0.
errinfo *mysql_perform_backup(mysql_options_t *o)
{
    const int64_t start = qj_time(nullptr);
    errinfo *err = execute_cmd(o, o->precmd, "PRECMD");
    if (!err)
        err = backup_instance(o);
    if (!err)
        err = backup_logs(o);
    // Manual runs skip the recovery save even when dr_backup_info is set.
    if (!err && o->scheduled)
        if (errinfo *dr = backup_dr_info(o))
            tqv_report_warning_to_jobsdb(dr, 2, "krixsave");
    if (!err)
        if (errinfo *post = execute_cmd(o, o->postcmd, "POSTCMD"))
            tqv_report_warning_to_jobsdb(post, 2, "krixsave");
    // An aborted run gets no summary, even if no step returned an error.
    if (!err && !mysql_abort_flag)
        process_backup_summary("MySQL", start, qj_time(nullptr), o->client, o->server, o->level,
                               o->saveset_name, 0, 1, nullptr, nullptr);
    if (err)
        o->status = -1;
    return err;
}

// Accepts null and a partly filled record, since it also runs after a failed set-up. The logger
// and the fields are released last because the steps before them still use both.
void mysql_options_destroy(mysql_options_t *o)
{
    if (!o)
        return;
    // Ending the job comes first: it reads the status, the log figures and the save-set name, all
    // still in the record at this point.
    mysql_teardown_jobs(o, o->start_time);
    // At debug level 9 the content is copied to the log before the file goes, as it cannot be read
    // afterwards. The configuration file below is treated the same way.
    if (o->binlog_list_file) {
        if (o->debug_level == 9)
            tqv_logger_dump_cfg_file(o->logger, 0, o->binlog_list_file);
        qj_shared_remove(o->binlog_list_file, 0);
    }
    if (o->config_file) {
        if (o->debug_level == 9)
            tqv_logger_dump_cfg_file(o->logger, 0, o->config_file);
        qj_shared_remove(o->config_file, 0);
    }
    // Directories are removed when the run marked them for it. A removal error is dropped, so it
    // cannot change the outcome already reported to the job.
    if (o->remove_dirs)
        for (char *d : {o->backup_dir, o->incr_dir})
            if (d)
                err_free(qj_remove_path(d));
    // Removed without being written to the debug log, unlike the two files above.
    if (o->defaults_file)
        qj_shared_remove(o->defaults_file, 0);
    mysql_attrs_free(o->last_full_attrs);
    mysql_attrs_free(o->last_incr_attrs);
    // Disconnecting takes the logger, so it has to come before the logger is destroyed.
    mysql_api_disconnect(o->mysql_api, o->logger);
    tqv_logger_destroy(o->logger);
    mysql_options_free_fields(o);
    free(o);
}

// The record lives exactly as long as this call. The returned error belongs to the caller, and
// clean-up does not touch it.
errinfo *mysql_backup(int, char **argv, da_parms_list_t *chain)
{
    mysql_options_t *o = nullptr;
    errinfo *err = mysql_options_create(&o, argv, chain);
    if (!err)
        err = mysql_process_options(o);
    if (!err)
        err = mysql_perform_backup(o);
    // krixsave posts the returned error itself.
    if (err && o)
        o->status = -1;
    mysql_options_destroy(o);
    return err;
}
