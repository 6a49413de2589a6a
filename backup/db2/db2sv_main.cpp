// The scheduled DB2 backup: parameters, job, commands, attach, quiesce, backup, extra saves, summary and the job's end.
#include "backup/db2/db2sv_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "backup/db2/db2sv_cancel.h"
#include "backup/db2/db2sv_cmds.h"
#include "backup/db2/db2sv_steps.h"
#include "db2/qvrdb2_cli.h"
#include "db2/qvrdb2_dbbackup.h"
#include "db2/qvrdb2_dbstate.h"
#include "db2/qvrdb2_params.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/app/krix_summary.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/tqv_nameval.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Serves both as the prefix of the log lines and as the origin given to the error objects raised
// here.
const char Fn[] = "libdb2sv_main";

// A value made only of spaces and tabs counts as not set, as does a missing attribute: "  " gives
// false, " x" gives true. Only the test looks past blanks; value_of still hands out the text
// untrimmed.
bool is_set(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    if (!v)
        return false;
    for (; *v; ++v)
        if (*v != ' ' && *v != '\t')
            return true;
    return false;
}

// A missing attribute and an empty one both come back as "", so callers that must tell set from
// unset ask is_set first.
std::string value_of(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "";
}

bool is_true(const attr *list, const char *name)
{
    return qj_yesno(value_of(list, name), QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
}

// Masking goes by exact, case-sensitive attribute name. An attribute that carries a new kind of
// secret has to be added here, or log_variables prints its value in clear.
bool is_secret(const char *name)
{
    return strcmp(name, "USER_PSWD") == 0 || strcmp(name, "DB2_PSWD") == 0;
}

// State of one backup run, shared by the steps below. The flags and pointers record how far the
// run got, and finish() reads them to decide what has to be undone, so each flag must be set at
// the point where its undoing becomes necessary.
struct Db2Run {
    tqv_logger_t logger = nullptr;
    // Belongs to the caller: the run reads the chain and never frees it. entry points into the
    // same chain.
    da_parms_list_t *chain = nullptr;
    da_parms_list_t *entry = nullptr;
    // The DB2 entry's own parameters with the server configuration merged in. Later steps mostly
    // work on run_attrs, but QVR_CLIENT and DB2_BACKUP_TYPE are still read from here, so it stays
    // allocated until finish().
    attr *parm_attrs = nullptr;
    // Starts with the proxy parameter file's values, if there is one, and is then merged with
    // parm_attrs. The later steps read their settings from it and add to it.
    attr *run_attrs = nullptr;
    std::string host;
    std::string instance;
    std::string user;
    // Heap memory owned by the run, null until prepare_db2 fetches it; finish() clears and frees
    // it.
    char *password = nullptr;
    std::string alias;
    std::string database;
    int level = 0;
    // True once the PRECMD step passed, which includes the case where no PRECMD is set. It is the
    // condition for running POSTCMD.
    bool precmd_ran = false;
    // True only between a successful DbQuiesce and the next unquiesce attempt. If it is still true
    // in finish(), the run stopped between the two and the database has to be released there.
    bool quiesced = false;
    bool attached = false;
    db2_cli_handle_t *connection = nullptr;
    time_t job_start = 0;
    // Taken after the instance attach, so the summary's start time leaves out PRECMD, job setup
    // and attaching. job_start is taken earlier, right after PRECMD.
    time_t backup_start = 0;
    time_t run_end = 0;
    kxdb2_job_parms_t *job = nullptr;
    bool job_set_up = false;
    // Filled by the backup summary in finish() and then passed to the job's teardown. A failed run
    // skips the summary, so both counters stay 0.
    uint64_t size = 0;
    uint64_t files = 0;
    tqv_error_t error = nullptr;  // the first failure, a heap copy

    // Keeps the first failure; the record is copied, the caller's stays.
    bool fail(errinfo *record)
    {
        if (!error)
            error = tqv_error_from_errinfo(Fn, TQV_AREA_CLIENT, TQV_ERR_CALL_FAILED, record);
        // The result is false in both overloads so that a step can end with "return
        // run.fail(...)".
        return false;
    }
    // Takes ownership of err: the first one is kept for finish(), and a later one is destroyed, so
    // the caller must not touch err afterwards.
    bool fail(tqv_error_t err)
    {
        if (!error)
            error = err;
        else
            tqv_error_destroy(err);
        return false;
    }
};

// Writes the warning to the run's log and reports it to the jobs database. It does not touch
// run.error, so a warning cannot turn the run into a failure.
void report_warning(Db2Run &run, errinfo *warning, uint32_t flags)
{
    tqv_logger_errinfo_msg_level(run.logger, 1, warning);
    tqv_report_warning_to_jobsdb(warning, flags, "krixsave");
}

// cut limits the whole "NAME=value" text, not the value alone. With "DB2INSTANCE=" taking 12
// characters, a cut of 255 leaves 243 for the value; anything longer is shortened without a
// message. A failure to set the variable is logged and the run goes on.
void put_env(Db2Run &run, const char *name, const std::string &value, size_t cut)
{
    std::string text = std::string(name) + "=" + value;
    if (text.size() > cut)
        text.resize(cut);
    // putenv keeps the text: it lives for the process.
    char *kept = strdup(text.c_str());
    if (!kept || qj_putenv(kept) != 0)
        tqv_logger_errinfo_msg_level(run.logger, 0,
                                     msg_create(93324, 53000,
                                                "Could not set the environment variable '%s'.",
                                                ARGDESC_STRING, name));
}

// Steps 2 to 7: the DB2 entry's parameters, the server-side configuration,
// the proxy parameter file, the save-set name and -A values.
bool gather_parameters(Db2Run &run)
{
    // The loop ends as soon as entry is set, so the first DB2 entry in the chain is used and later
    // ones are ignored.
    for (da_parms_list_t *e = run.chain; e && !run.entry; e = e->next)
        if (e->app_type == KRIX_APP_DB2)
            run.entry = e;
    if (!run.entry)
        return run.fail(
            msg_create(72569, 53000, "Could not find DB2 related parameters.  Exiting.\n"));
    if (tqv_error_t err = tqv_parms_list_to_attrlist(run.entry->parms, &run.parm_attrs, 0))
        return run.fail(err);
    // Merging the server's configuration comes before the checks below, so values it brings in go
    // through them as well.
    if (run.chain->resources)
        if (errinfo *err = db2_merge_server_config(run.chain->resources, &run.parm_attrs))
            return run.fail(err);
    if (is_true(run.parm_attrs, "QVR_DRYRUN"))
        krix_dump_parms("DB2", run.entry->parms);
    // A browse or retention setting of exactly "0" is removed, so the steps that follow see it as
    // not set.
    for (const char *name : {"QVR_SAVESET_BROWSE", "QVR_SAVESET_RETENTION"})
        if (value_of(run.parm_attrs, name) == "0")
            attr_delete(&run.parm_attrs, name);
    if (is_set(run.parm_attrs, "QVR_PROXY_PFILE"))
        if (tqv_error_t err = tqv_get_parameters_from_file(
                value_of(run.parm_attrs, "QVR_PROXY_PFILE").c_str(), &run.run_attrs, 1))
            return run.fail(err);
    if (process_ruv_opts(nullptr, run.entry->parms, &run.parm_attrs) < 0)
        return run.fail(msg_create(93329, 53000, "Could not process the parameter setting '%s'.",
                                   ARGDESC_STRING, "QVR_RUV_OPTS"));
    if (process_ss_name(nullptr, run.entry->parms, &run.parm_attrs) < 0)
        return run.fail(msg_create(93329, 53000, "Could not process the parameter setting '%s'.",
                                   ARGDESC_STRING, "QVR_SAVESET_NAME"));
    // Has to come after the save-set steps above, which still change parm_attrs; from here on the
    // run works on the merged run_attrs.
    attrlist_merge(&run.parm_attrs, &run.run_attrs);
    print_timestamps(0);
    logger_design design{};
    design.app_type = KRIX_APP_DB2;
    design.program_name = const_cast<char *>("krixsave");
    design.file_mode = 0644;
    // design.owner points into this string, so owner must live as long as design is in use. An
    // empty DB2_USER gives a null owner instead of an empty name.
    std::string owner = value_of(run.run_attrs, "DB2_USER");
    design.owner = owner.empty() ? nullptr : owner.data();
    design.console = const_cast<char *>("stdout");
    design.console_level = 2;
    design.log_level = 3;
    // The logger is created last because its owner comes from the merged attributes. A failure
    // earlier in this function therefore happens while run.logger is still null; it is kept in
    // run.error and returned by finish().
    run.logger = krix_create_tqv_logger(&design);
    // Debug output is optional: when its destination cannot be added, the error is dropped and the
    // run continues.
    if (run.logger)
        if (errinfo *err = krix_add_debug_destination(run.logger, &design, nullptr, run.run_attrs,
                                                      nullptr))
            err_free(err);
    return true;
}

// Step 8: the server's level as DB2's backup option.
bool apply_level(Db2Run &run)
{
    if (!is_set(run.run_attrs, "QVR_BACKUP_LEVEL"))
        return true;
    run.level = nametolevel(value_of(run.run_attrs, "QVR_BACKUP_LEVEL").c_str());
    const attr *options = attrlist_find(run.run_attrs, "DB2_OPTIONS");
    if (!options || !options->values)
        return true;
    // Counts matching values regardless of case. The count serves as a yes or no in the first
    // branch and is summed in the second, so a value listed twice counts as two there.
    auto holds = [&](const char *text) {
        int n = 0;
        for (const val *v = options->values; v; v = v->next)
            n += strcasecmp(v->text, text) == 0;
        return n;
    };
    if (!is_true(run.run_attrs, "DB2_APPLY_QX_LEVELS")) {
        // Delta is tested first, so it wins when both are present, and neither means a full backup
        // at 0. Example: the level is 1 and DB2_OPTIONS holds DB2BACKUP_DELTA; implied is 10, the
        // two differ, and QVR_BACKUP_LEVEL becomes the name of level 10.
        int implied = holds("DB2BACKUP_DELTA") ? 10 : holds("DB2BACKUP_INCREMENTAL") ? 1 : 0;
        if (implied != run.level)
            attrlist_set(&run.run_attrs, "QVR_BACKUP_LEVEL", leveltoname(implied));
        return true;
    }
    // FULL together with DELTA sums to 2 and is refused, since the level could not replace one
    // without contradicting the other. None or one of the three passes.
    if (holds("DB2BACKUP_FULL") + holds("DB2BACKUP_INCREMENTAL") + holds("DB2BACKUP_DELTA") > 1) {
        errinfo *err = msg_create(
            100714, 53000,
            "The DB2_OPTIONS parameter setting '%s' is invalid. Specify only one of the values "
            "'%s', '%s', and '%s' in the parameter setting.",
            ARGDESC_STRING, "DB2_OPTIONS", ARGDESC_STRING, "DB2BACKUP_FULL", ARGDESC_STRING,
            "DB2BACKUP_INCREMENTAL", ARGDESC_STRING, "DB2BACKUP_DELTA");
        tqv_logger_errinfo_msg_level(run.logger, 0, err);
        return run.fail(err);
    }
    if (errinfo *err = db2_apply_backup_level(&run.run_attrs, run.level))
        return run.fail(err);
    return true;
}

// Steps 10 and 11: the run's attributes, secrets masked.
void log_variables(Db2Run &run, int argc, char **argv)
{
    // At debug level 5 or more the attributes also go to standard error, one line per value, under
    // the same masking as the log.
    if (krix_get_debug_level(nullptr, run.run_attrs) >= 5)
        for (const attr *a = run.run_attrs; a; a = a->next)
            for (const val *v = a->values; v; v = v->next)
                fprintf(stderr, "%s: %s\n", a->name, is_secret(a->name) ? "******" : v->text);
    qvrdb2sv_log_program_args(run.logger, argc, argv);
    tqv_logger_msg_level(run.logger, 5, "%s: Start logging variable list:", Fn);
    for (const attr *a = run.run_attrs; a; a = a->next) {
        // The line below reads the first value directly, so an attribute without values has to be
        // skipped. Further values follow on indented lines without the name.
        if (!a->values)
            continue;
        tqv_logger_msg_level(run.logger, 5, "%s: Variable %s = %s", Fn, a->name,
                             is_secret(a->name) ? "******" : a->values->text);
        for (const val *v = a->values->next; v; v = v->next)
            tqv_logger_msg_level(run.logger, 5, "\t\t\t %s",
                                 is_secret(a->name) ? "******" : v->text);
    }
    tqv_logger_msg_level(run.logger, 5, "%s: End logging variable list.", Fn);
}

// Steps 12 to 22: checks, vendor library, environment, DB2 API, names,
// password, node and partitions.
bool prepare_db2(Db2Run &run)
{
    if (errinfo *err = kxdb2_param_check(run.logger, run.run_attrs))
        return run.fail(err);
    // Fills in the default plug-in path, libkrixdb2.so in the product's library directory, only
    // when the user gave none.
    if (!is_set(run.run_attrs, "DB2_VENDOR_LIB_PATH")) {
        char *dir = get_krix_lib_pathname(nullptr);
        std::string path = std::string(dir ? dir : "") + "/" + "libkrixdb2" + ".so";
        free(dir);
        attrlist_set(&run.run_attrs, "DB2_VENDOR_LIB_PATH", path.c_str());
        tqv_logger_msg_level(run.logger, 5, "%s: Using %s as the path to libkrixdb2.", Fn,
                             path.c_str());
    }
    // The old name is used only when the new one is missing. Its value is copied to DB2INSTANCE,
    // so the code below needs to look at one name only.
    if (is_set(run.run_attrs, "DB2_INSTANCE") && !is_set(run.run_attrs, "DB2INSTANCE")) {
        report_warning(
            run,
            msg_create(93331, 52000,
                       "The DB2_INSTANCE parameter is deprecated. Set the '%s' parameter instead.",
                       ARGDESC_STRING, "DB2INSTANCE"),
            9);
        attrlist_set(&run.run_attrs, "DB2INSTANCE",
                     value_of(run.run_attrs, "DB2_INSTANCE").c_str());
    }
    // DB2 takes its default instance from this environment variable. When only DB2_NODE_NAME is
    // known it stands in, but just in the environment: the DB2INSTANCE attribute stays unset.
    if (is_set(run.run_attrs, "DB2INSTANCE")) {
        std::string instance = value_of(run.run_attrs, "DB2INSTANCE");
        tqv_logger_msg_level(run.logger, 5, "%s: Setting value for DB2INSTANCE %s.", Fn,
                             instance.c_str());
        put_env(run, "DB2INSTANCE", instance, 255);
    } else if (is_set(run.run_attrs, "DB2_NODE_NAME")) {
        tqv_logger_msg_level(
            run.logger, 5,
            "%s: Setting value of DB2_NODE_NAME for DB2INSTANCE since DB2INSTANCE is not set.", Fn);
        put_env(run, "DB2INSTANCE", value_of(run.run_attrs, "DB2_NODE_NAME"), 255);
    }
    // Each value may hold several settings in the form "NAME=value,NAME=value". Only
    // ICC_IGNORE_FIPS is taken from them, and the first value that yields a non-empty setting ends
    // the search.
    const attr *internal = attrlist_find(run.run_attrs, "DB2CFG_OPT_INTERNAL");
    for (const val *v = internal ? internal->values : nullptr; v; v = v->next) {
        if (!*v->text)
            continue;
        std::string text = v->text;
        // Edits the characters in place, so the string's length no longer fits and is set again
        // from the new terminator on the next line.
        remove_buffering_space_and_enclosing_quotes(text.data());
        text.resize(strlen(text.c_str()));
        // Removes a quote left on one side only, as in "ICC_IGNORE_FIPS=TRUE with no closing
        // quote; otherwise it would become part of the first name or the last value.
        if (!text.empty() && text.front() == '"')
            text.erase(0, 1);
        if (!text.empty() && text.back() == '"')
            text.pop_back();
        attr *pairs = nullptr;
        // A value that cannot be parsed is logged and skipped, so one bad entry neither fails the
        // run nor hides a good one after it.
        if (tqv_error_t err = tqv_str_to_attrlist(&pairs, text.c_str(), '=', ',')) {
            tqv_logger_ascii_msg(run.logger, err);
            tqv_error_destroy(err);
            attrlist_free(pairs);
            continue;
        }
        std::string fips = value_of(pairs, "ICC_IGNORE_FIPS");
        attrlist_free(pairs);
        if (!fips.empty()) {
            tqv_logger_msg_level(run.logger, 5, "%s: Setting value for %s %s.", Fn,
                                 "ICC_IGNORE_FIPS", fips.c_str());
            put_env(run, "ICC_IGNORE_FIPS", fips, 256);
            break;
        }
    }
    if (tqv_error_t err = load_DB2Lib(run.logger, run.run_attrs))
        return run.fail(err);
    if (!is_set(run.run_attrs, "DB2_NODE_NAME"))
        return run.fail(
            msg_create(93332, 53000, "The DB2_NODE_NAME parameter setting is invalid."));
    if (!is_set(run.run_attrs, "DB2_USER"))
        return run.fail(msg_create(93333, 53000, "The DB2_USER parameter setting is invalid."));
    // Attaching uses at most 8 characters of the node name, the length of a DB2 instance name:
    // "db2instance1" becomes "db2insta". The attribute itself keeps the full text.
    run.instance = value_of(run.run_attrs, "DB2_NODE_NAME").substr(0, 8);
    run.user = value_of(run.run_attrs, "DB2_USER").substr(0, 128);
    // With server resources in the chain the password comes along with the server's backup
    // configuration. Otherwise it is read from the entry's parameters and also stored in
    // run_attrs, as an empty string when there is none. Both happen after log_variables has
    // printed the attributes.
    if (run.chain->resources) {
        if (tqv_error_t err = get_backup_config_from_server(&run.run_attrs, &run.password))
            return run.fail(err);
    } else {
        if (errinfo *err = tqv_get_pwd_from_parms(nullptr, run.entry->parms, "USER_PSWD",
                                                  &run.password))
            return run.fail(err);
        attrlist_set(&run.run_attrs, "USER_PSWD", run.password ? run.password : "");
    }
    if (is_set(run.run_attrs, "DB2_NODE_NUM")) {
        std::string node = value_of(run.run_attrs, "DB2_NODE_NUM");
        tqv_logger_msg_level(run.logger, 5, "%s: Trying to set the Node number %s.", Fn,
                             node.c_str());
        if (tqv_error_t err = ClientConnectionAttrsSet(run.logger,
                                                       static_cast<uint16_t>(atoi(node.c_str())))) {
            tqv_logger_msg_level(run.logger, 1,
                                 "ERROR: Could not set communication to connect to node %s",
                                 node.c_str());
            return run.fail(err);
        }
    }
    if (is_set(run.run_attrs, "DB2_PARTITION_LIST"))
        if (errinfo *err = db2_dpf_backup_options(&run.run_attrs))
            return run.fail(err);
    tqv_logger_msg_level(run.logger, 5, "%s: User: %s.", Fn, run.user.c_str());
    tqv_logger_msg_level(run.logger, 5, "%s: Password: ******", Fn);
    return true;
}

// A deprecated command parameter's value moves to its new name.
void move_deprecated(Db2Run &run, const char *old_name, const char *name, int msgnum)
{
    if (!is_set(run.run_attrs, old_name) || is_set(run.run_attrs, name))
        return;
    const char *text =
        msgnum == 93334 ? "The PRE_CMD parameter is deprecated. Set the '%s' parameter instead."
                        : "The POST_CMD parameter is deprecated. Set the '%s' parameter instead.";
    report_warning(run, msg_create(msgnum, 52000, text, ARGDESC_STRING, name), 2);
    attrlist_set(&run.run_attrs, name, value_of(run.run_attrs, old_name).c_str());
}

// Returns at once when a connection is open. On failure DbConnect's own error is dropped and only
// false is returned, so the caller has to report the problem in its own words.
bool connect_db(Db2Run &run)
{
    if (run.connection)
        return true;
    tqv_error_t err = DbConnect(run.logger, value_of(run.run_attrs, "DB2_ALIAS").c_str(),
                                run.user.c_str(), run.password ? run.password : "", 0,
                                &run.connection);
    if (err || !run.connection) {
        tqv_error_destroy(err);
        return false;
    }
    return true;
}

// Does nothing without a connection, so it can be called at the end of any path. When
// disconnecting fails, the failure is logged, the handle is still freed and the pointer cleared,
// so it cannot be used or freed again.
void disconnect_db(Db2Run &run)
{
    if (!run.connection)
        return;
    if (tqv_error_t err = DbDisconnect(run.logger, run.connection)) {
        tqv_error_destroy(err);
        tqv_logger_errinfo_msg_level(run.logger, 0,
                                     msg_create(93327, 53000,
                                                "Could not disconnect from the DB2 database."));
    }
    free(run.connection);
    run.connection = nullptr;
}

// Unquiesces; after a successful backup a failure is only a warning.
void unquiesce(Db2Run &run, bool after_backup)
{
    // A failed connection is logged but does not stop the attempt, because DbUnquiesce is given
    // the database name and not the handle.
    if (!connect_db(run))
        tqv_logger_errinfo_msg_level(run.logger, 0,
                                     msg_create(93325, 53000,
                                                "Could not connect to the DB2 database."));
    if (tqv_error_t err = DbUnquiesce(run.logger, run.database.c_str())) {
        tqv_error_destroy(err);
        if (after_backup) {
            tqv_logger_msg_level(run.logger, 1, "%s: ERROR: DbUnquiesce() failed. Continuing...",
                                 Fn);
            tqv_logger_errinfo_msg_level(run.logger, 0,
                                         msg_create(93337, 53000,
                                                    "The database unquiesce operation failed."));
        } else {
            tqv_logger_msg_level(run.logger, 1, "%s: ERROR: DbUnquiesce() failed.", Fn);
            tqv_logger_errinfo_msg_level(run.logger, 0,
                                         msg_create(93344, 53000,
                                                    "Could not unquiesce the database."));
        }
    }
    // Cleared even when the unquiesce failed; otherwise finish() would try a second time.
    run.quiesced = false;
    disconnect_db(run);
}

// Steps 23 to 33. false: the run failed (or, for a skipped HADR standby,
// ended with success: *skipped says which).
bool run_backup(Db2Run &run, bool *skipped)
{
    move_deprecated(run, "PRE_CMD", "PRECMD", 93334);
    // An unset PRECMD returns 0 and passes. When the command fails, the run stops before any job
    // or attach exists, and POSTCMD is not run either.
    if (do_command(run.logger, run.run_attrs, "PRECMD") != 0) {
        tqv_logger_msg_level(run.logger, 1, "%s: %s failed.", Fn, "PRECMD");
        return run.fail(
            msg_create(93335, 53000, "Krix could not run the specified preprocessing script."));
    }
    run.precmd_ran = true;
    std::string client = is_set(run.parm_attrs, "QVR_CLIENT")
                             ? value_of(run.parm_attrs, "QVR_CLIENT")
                             : run.host;
    run.job_start = qj_time(nullptr);
    // Set before the call, so that a setup_jobs that fails partway is still torn down in finish().
    run.job_set_up = true;
    if (setup_jobs(run.logger, &run.job, &run.run_attrs, run.host.c_str(), client.c_str()) < 0)
        return run.fail(msg_create(
            93355, 53000,
            "Could not allocate sufficient memory for the scheduled backup job parameters."));
    put_env(run, "QVR_STD_MSG_FD", "", 255);
    db2_create_kill_file(run.logger, &run.run_attrs);
    db2_tbs_list_options(&run.run_attrs);
    // From here on an early return leaves the instance attached; libdb2sv_main detaches after this
    // function whatever its result.
    if (tqv_error_t err = InstAttach(run.logger, run.instance.c_str(), run.user.c_str(),
                                     run.password ? run.password : "")) {
        tqv_logger_msg_level(run.logger, 1, "%s: ERROR: InstAttach() failed.", Fn);
        return run.fail(err);
    }
    run.attached = true;
    tqv_logger_msg_level(run.logger, 5, "%s: Attached to instance.", Fn);
    run.backup_start = qj_time(nullptr);
    if (!is_set(run.run_attrs, "DB2_ALIAS"))
        return run.fail(msg_create(93336, 53000, "The DB2_ALIAS parameter setting is invalid."));
    run.alias = value_of(run.run_attrs, "DB2_ALIAS");
    tqv_logger_msg_level(run.logger, 5, "%s: db_aliasp=%s.", Fn, run.alias.c_str());
    if (is_set(run.run_attrs, "DB2_DB_NAME")) {
        run.database = value_of(run.run_attrs, "DB2_DB_NAME");
    } else {
        tqv_logger_msg_level(run.logger, 5,
                             "%s: DB2_DB_NAME parameter was not found. Setting db_namep=db_aliasp.",
                             Fn);
        run.database = run.alias;
    }
    tqv_logger_msg_level(run.logger, 5, "%s: db_namep=%s.", Fn, run.database.c_str());
    if (is_true(run.run_attrs, "DB2_SKIP_HADR_STANDBY")) {
        tqv_logger_msg_level(run.logger, 5, "%s: DB2_SKIP_HADR_STANDBY set to TRUE.", Fn);
        // A negative role fails the run, 2 is the standby and skips the backup, and any other role
        // goes on to the backup.
        const int role = DbGetHadrRole(run.logger, run.database.c_str());
        if (role < 0)  // an unknown role is no reason to skip the backup silently
            return run.fail(tqv_error_raise(
                Fn, TQV_AREA_CLIENT, TQV_ERR_CALL_FAILED, 0,
                "The HADR role of DB2 database '%s' could not be read; the backup was not made.",
                ARGDESC_STRING, run.database.c_str()));
        if (role == 2) {
            tqv_logger_errinfo_msg_level(
                run.logger, 2,
                msg_create(
                    116058, 1,
                    "DB2 HADR database '%s' is in STANDBY role. Backup is skipped for this node.",
                    ARGDESC_STRING, run.database.c_str()));
            *skipped = true;
            // Returns false without calling fail(), so run.error stays null and finish() ends the
            // run as a success, without the extra saves.
            return false;
        }
    }
    if (is_true(run.run_attrs, "DB2_QUIESCE")) {
        tqv_logger_msg_level(run.logger, 5, "%s: DB2_QUIESCE set.", Fn);
        if (!connect_db(run)) {
            tqv_logger_msg_level(run.logger, 1, "Could not connect to the DB2 database.");
            return run.fail(msg_create(93326, 53000, "Could not connect to the DB2 database.\n"));
        }
        if (tqv_error_t err = DbQuiesce(run.logger, run.database.c_str())) {
            tqv_logger_msg_level(run.logger, 1, "%s: ERROR: DbQuiesce() failed.", Fn);
            return run.fail(err);
        }
        // Set only after DbQuiesce succeeded, so a failed quiesce is not followed by an unquiesce.
        run.quiesced = true;
        // The connection was needed for the quiesce only. It is closed before the backup because
        // DB2 refuses an offline backup while applications are connected.
        disconnect_db(run);
    }
    attr *vendor = db2_vendor_options(run.run_attrs);
    tqv_error_t backed_up = DbBackup(run.logger, run.run_attrs, vendor, nullptr, nullptr, 0);
    // Freed before the result is examined, so the success and failure paths share the one release.
    attrlist_free(vendor);
    if (backed_up) {
        tqv_logger_msg_level(run.logger, 1, "%s: ERROR: DbBackup() failed.", Fn);
        // A quiesced database is still quiesced on this return; finish() sees the flag and
        // releases it.
        return run.fail(backed_up);
    }
    if (run.quiesced) {
        tqv_logger_msg_level(run.logger, 5, "%s: DB2_QUIESCE was done ... doing unquiesce ...", Fn);
        unquiesce(run, true);
    }
    return true;
}

// The flag makes a second call do nothing. libdb2sv_main relies on this: it detaches before the
// extra saves and again at the end for runs that stopped earlier. An error from InstDetach is
// discarded.
void detach(Db2Run &run)
{
    if (!run.attached)
        return;
    tqv_error_destroy(InstDetach(run.logger, run.instance.c_str()));
    run.attached = false;
}

// Steps 36 and 37: the configuration and extra-file saves; warnings only.
void extra_saves(Db2Run &run)
{
    std::string info = value_of(run.run_attrs, "QVR_DR_BACKUP_INFO");
    static const char *const yes[] = {"TRUE", "YES", nullptr};
    // This parameter is judged by its own word list, in which only TRUE and YES mean yes, and not
    // by is_true.
    if (qj_yesno(info, qj_yesno_words{yes, nullptr}) == QJ_WORD_YES) {
        tqv_logger_msg_level(run.logger, 5, "%s: Processing QVR_DR_BACKUP_INFO=%s.", Fn,
                             info.c_str());
        if (errinfo *err = save_binfo(run.logger, &run.run_attrs)) {
            tqv_logger_errinfo_msg_level(run.logger, 0, err);
            tqv_logger_msg_level(run.logger, 1, "%s: WARNING: save_binfo() failed.", Fn);
            report_warning(
                run,
                msg_create(93341, 52000,
                           "Could not save additional backup information as specified by the "
                           "QVR_DR_BACKUP_INFO paramter."),
                2);
            // When the configuration save fails, the listed extra files are not attempted either.
            return;
        }
    }
    if (!is_set(run.run_attrs, "QVR_DR_FILE_LIST"))
        return;
    std::string list = value_of(run.run_attrs, "QVR_DR_FILE_LIST");
    tqv_logger_msg_level(run.logger, 5, "%s: Processing %s=%s.", Fn, "QVR_DR_FILE_LIST",
                         list.c_str());
    struct stat sb;
    // Checks only that the list file itself can be found; the files it names are left to
    // save_extra_files.
    if (stat(list.c_str(), &sb) != 0) {
        report_warning(run,
                       msg_create(93343, 52000, "Could not find file specified by '%s'='%s'.",
                                  ARGDESC_STRING, "QVR_DR_FILE_LIST", ARGDESC_FILE, list.c_str()),
                       9);
        return;
    }
    if (save_extra_files(run.logger, &run.run_attrs, run.entry->parms) != 0) {
        tqv_logger_msg_level(run.logger, 1, "%s: WARNING: save_extra_files() failed.", Fn);
        report_warning(run,
                       msg_create(93342, 2, "Could process the '%s' parameter: %s.", ARGDESC_STRING,
                                  "QVR_DR_FILE_LIST", ARGDESC_FILE, list.c_str()),
                       9);
    }
}

// Steps 38 to 44.
errinfo *finish(Db2Run &run)
{
    errinfo *result = run.error ? tqv_error_to_errinfo(run.error) : nullptr;
    if (result)
        tqv_logger_errinfo_msg_level(run.logger, 0, result);
    // Taken before POSTCMD runs, so the time that command needs is not counted as backup time.
    run.run_end = qj_time(nullptr);
    if (run.precmd_ran) {
        move_deprecated(run, "POST_CMD", "POSTCMD", 93339);
        if (do_command(run.logger, run.run_attrs, "POSTCMD") != 0) {
            tqv_logger_msg_level(run.logger, 1, "%s: %s failed.", Fn, "POSTCMD");
            report_warning(run,
                           msg_create(93340, 2,
                                      "Krix could not run the specified postprocessing script."),
                           2);
        }
    }
    if (!run.error) {
        std::string client = is_set(run.parm_attrs, "QVR_CLIENT")
                                 ? value_of(run.parm_attrs, "QVR_CLIENT")
                                 : run.host;
        process_backup_summary("DB2", run.backup_start, run.run_end, client.c_str(),
                               value_of(run.run_attrs, "QVR_SERVER").c_str(), run.level,
                               value_of(run.run_attrs, "QVR_SAVESET_NAME").c_str(),
                               attrlist_find(run.parm_attrs, "DB2_BACKUP_TYPE") ? 1 : 0, 1,
                               &run.size, &run.files);
    }
    // The job gets -1 for a failed run and 0 otherwise. POSTCMD failures only raise a warning, so
    // they do not change this status.
    if (run.job_set_up)
        kxdb2_teardown_jobs(run.logger, run.error ? -1 : 0, run.job_start, run.size, run.files);
    db2_free_job_parms(run.job);
    run.job = nullptr;
    // Must stay ahead of freeing the attributes and the password, because reconnecting needs
    // DB2_ALIAS and the password.
    if (run.quiesced)
        unquiesce(run, false);
    // Closes a connection left open by an early return, for example when DbQuiesce failed after
    // connecting.
    disconnect_db(run);
    attrlist_free(run.parm_attrs);
    attrlist_free(run.run_attrs);
    run.parm_attrs = run.run_attrs = nullptr;
    tqv_logger_msg_level(run.logger, 5, "%s: Exiting qvrdb2sv.", Fn);
    if (run.error)
        tqv_logger_errinfo_msg_level(run.logger, 0,
                                     msg_create(72095, 53000, "\nKrix backup failed.\n"));
    else
        tqv_logger_errinfo_msg_level(run.logger, 2,
                                     msg_create(93345, 51000, "\nKrix backup was successful.\n"));
    // The path is used here first and dropped by db2_forget_kill_file afterwards. It is null when
    // no kill file was recorded.
    if (db2_kill_file)
        unlink(db2_kill_file);
    db2_forget_kill_file();
    if (run.password) {
        memset(run.password, 0, strlen(run.password));
        free(run.password);
        run.password = nullptr;
    }
    // Destroyed after the last message of the run; nothing below may log.
    if (run.logger)
        krix_destroy_tqv_logger(run.logger);
    run.logger = nullptr;
    // A fresh ring copy: the end steps have taken records since the first.
    result = run.error ? tqv_error_to_errinfo(run.error) : nullptr;
    // The heap copy may go only after the record to return has been made from it.
    tqv_error_destroy(run.error);
    run.error = nullptr;
    return result;
}

}  // namespace

// Runs the steps in order, each only if the one before succeeded, and always ends in finish(),
// whose record is the result: null for success or a skipped standby, the first failure otherwise.
errinfo *libdb2sv_main(int argc, char **argv, da_parms_list_t *chain)
{
    Db2Run run;
    run.chain = chain;
    printby_utf8();
    // An unknown host name is not an error; it stays empty and is used as the client name when
    // QVR_CLIENT is not set.
    char host[256] = "";
    if (!qj_getlocalhost(host, sizeof host))
        host[0] = '\0';
    run.host = host;
    qj_set_progname(argv[0]);
    db2_set_signal_handlers();
    bool skipped = false;
    if (chain && gather_parameters(run) && apply_level(run)) {
        if (tqv_error_t err = checkDedupSettingsWithAttrlist(0, chain->app_type, run.logger,
                                                             run.run_attrs)) {
            run.fail(err);
        } else {
            log_variables(run, argc, argv);
            if (prepare_db2(run) && run_backup(run, &skipped)) {
                detach(run);
                // A cancel that arrived during the backup fails the run even though DbBackup
                // returned success, and the extra saves are left out.
                if (db2_terminate_flag) {
                    tqv_logger_msg_level(run.logger, 1, "%s: ERROR: Terminate flag is set.", Fn);
                    run.fail(
                        msg_create(93338, 3, "Received a cancel command from the Corvane server."));
                } else {
                    db2_set_signal_handlers();
                    extra_saves(run);
                }
            }
        }
    } else if (!chain) {
        run.fail(msg_create(72569, 53000, "Could not find DB2 related parameters.  Exiting.\n"));
    }
    detach(run);
    (void)skipped;  // a skipped standby ends as a success: no error was kept
    return finish(run);
}
