// The DB2 recovery class and its in-process run: kill file, -A options, lockbox password, attach, restore, rollforward.
#include "recover/dadb2_recovery.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/fs/qjshared.h"
#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_dbstate.h"
#include "db2/qvrdb2_params.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_cfg_file.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "recover/dadb2_restore.h"

namespace {

char Kill_path[4096];
volatile sig_atomic_t Terminate = 0;
volatile sig_atomic_t Caught = 0;

void db2_handler(int signal)
{
    if (Kill_path[0]) {
        const int fd = open(Kill_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd >= 0)
            close(fd);
    }
    Terminate = 1;
    Caught = signal;
}

void setup_db2_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGUSR2, SIGINT, SIGTERM})
        sigaddset(&set, s);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    for (int s : {SIGUSR2, SIGINT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = db2_handler;
        action.sa_flags = 0;
        regevent(s, &action);
    }
}

const char *first(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    if (!v)
        return nullptr;
    for (const char *c = v; *c; ++c)
        if (*c != ' ' && *c != '\t')
            return v;
    return nullptr;
}

errinfo *to_record(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return r;
}

void wipe(char *secret)
{
    if (!secret)
        return;
    volatile char *p = secret;
    while (*p)
        *p++ = '\0';
    free(secret);
}

// Prepares the kill file's name and directory before DB2 runs, so that
// the handler only has to create the file.
void arm_kill_file(tqv_logger_t logger)
{
    char name[4096] = "";
    qj_get_progname(name, sizeof name);
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (qj_shared_dir(tmp, 0755, QJ_SHARED_PARENTS, nullptr) != 0)
        tqv_logger_msg_level(logger, 3, "%s: Unable to create the directory %s.",
                             "libdb2recovery_main", tmp.shown());
    const std::string path = std::string(tmp.shown()) + "/" + name + "." +
                             std::to_string(getpid()) + ".lck";
    if (path.size() < sizeof Kill_path) {
        memcpy(Kill_path, path.c_str(), path.size() + 1);
    } else {
        // Without a kill file a signal cannot stop the restore: said, not hidden.
        tqv_logger_msg_level(logger, 3, "%s: The kill file name %s is too long.",
                             "libdb2recovery_main", path.c_str());
        Kill_path[0] = '\0';
        return;
    }
    qj_shared_remove(Kill_path, 0);
}

void disarm_kill_file()
{
    if (!Kill_path[0])
        return;
    struct stat st {};
    if (lstat(Kill_path, &st) == 0)
        qj_unlink(Kill_path);
    Kill_path[0] = '\0';
}

}  // namespace

const char *db2_kill_file_path()
{
    return Kill_path;
}

DADB2Recovery::~DADB2Recovery()
{
    attrlist_free(options_);
}

const tqv_parm_def_t *const *DADB2Recovery::getAppParmsDef()
{
    tqv_logger_entry_msg(logger(), "DADB2Recovery::getAppParmsDef");
    tqv_logger_exit_msg(logger(), "DADB2Recovery::getAppParmsDef", nullptr);
    return QXDB2_Parms_Defs;
}

errinfo *DADB2Recovery::setupApp()
{
    const char *fn = "DADB2Recovery::setupApp";
    tqv_logger_entry_msg(logger(), fn);
    if (parms().text("DB2_VENDOR_LIB_PATH").empty()) {
        char path[4096];
        snprintf(path, sizeof path, "%s%s", "/usr/lib/libkrixdb2", ".so");
        tqv_logger_msg_level(logger(), 5, "%s: Using libkrixdb2 path: %s.", fn, path);
        parms().set("DB2_VENDOR_LIB_PATH", path);
    }
    if (job().jobId() != 0) {
        char id[14] = "";
        jobid_to_str(job().jobId(), id, sizeof id);
        parms().set("QVR_PARENT_JOBID", id);
    }
    krix_log_parms_list(logger(), parms().list());
    attrlist_free(options_);
    options_ = nullptr;
    errinfo *err = nullptr;
    if (tqv_error_t e = tqv_parms_list_to_attrlist(parms().list(), &options_, 0)) {
        tqv_logger_ascii_msg(logger(), e);
        err = to_record(e);
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DADB2Recovery::setDB2InstEnv()
{
    const char *fn = "DB2Recovery::setDB2InstEnv";
    tqv_logger_entry_msg(logger(), fn);
    std::string instance = parms().text("DB2_NODE_NAME");
    errinfo *err = nullptr;
    if (!instance.empty()) {
        tqv_logger_msg_level(logger(), 5,
                             "%s: Setting value of DB2INSTANCE [%s] from DB2_NODE_NAME parameter.",
                             fn, instance.c_str());
    } else {
        instance = parms().text("DB2INSTANCE");
        if (instance.empty())
            err = msg_create(143480, 53000,
                             "Either DB2INSTANCE or the DB2_NODE_NAME parameter is mandatory.");
        else
            tqv_logger_msg_level(logger(), 5, "%s: Setting value of DB2INSTANCE [%s].", fn,
                                 instance.c_str());
    }
    if (!err) {
        if (add_to_environment("DB2INSTANCE", instance.c_str(), 0) == 1)
            tqv_logger_msg_level(logger(), 5, "%s: Environment variable DB2INSTANCE is set to %s.",
                                 fn, instance.c_str());
        else
            err = msg_create(143481, 53000,
                             "Unable to set the environment variable DB2INSTANCE=%s.",
                             ARGDESC_STRING, instance.c_str());
    }
    if (err)
        tqv_logger_errinfo_msg(logger(), err);
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DADB2Recovery::recoveryAppMain()
{
    const char *fn = "DADB2Recovery::recoveryAppMain";
    tqv_logger_entry_msg(logger(), fn);
    errinfo *err = setDB2InstEnv();
    if (!err) {
        bool warned = false;
        try {
            err = libdb2recovery_main(logger(), &options_, &warned);
        } catch (errinfo *thrown) {
            err = thrown;
        }
        if (!err && warned)
            setWarning();
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

void DADB2Recovery::teardownApp()
{
    tqv_logger_entry_msg(logger(), "DADB2Recovery::teardownApp");
    tqv_logger_exit_msg(logger(), "DADB2Recovery::teardownApp", nullptr);
}

int process_ruv_opts(tqv_logger_t logger, attr **options)
{
    tqv_logger_msg_level(logger, 5, "process_ruv_opts: Processing save options.");
    int result = 0;
    const attr *ruv = attrlist_find(*options, "QVR_RUV_OPTS");
    val *copy = ruv ? vallist_dup(ruv->values) : nullptr;
    for (const val *v = copy; v && result == 0; v = v->next) {
        std::vector<char> statement(v->text, v->text + strlen(v->text) + 1);
        std::vector<char> name(8192), value(8192);
        if (kxdb2utl_parse_name_val_token(statement.data(), name.data(), value.data(), "\n", 1,
                                          8192) != 0 ||
            !name[0] || !value[0]) {
            result = -1;
            break;
        }
        attrlist_set(options, name.data(), value.data());
        tqv_logger_msg_level(logger, 5, "process_ruv_opts: Setting option %s to %s", name.data(),
                             value.data());
    }
    vallist_free(copy);
    tqv_logger_msg_level(logger, 5, "process_ruv_opts: Done processing saveset options.");
    return result;
}

bool isRestoredInto(tqv_logger_t logger, const attr *options)
{
    const char *source = first(options, "DB2_ALIAS");
    const char *target = first(options, "DB2_TARGET_ALIAS");
    if (source)
        tqv_logger_msg_level(logger, 3, "%s: Source DB alias: %s.", "isRestoredInto", source);
    if (target)
        tqv_logger_msg_level(logger, 3, "%s: Target DB alias: %s.", "isRestoredInto", target);
    return source && target && strcasecmp(source, target) != 0;
}

bool doAs(tqv_logger_t logger, const char *user)
{
    if (!user || !*user) {
        tqv_logger_msg_level(logger, 3, "%s: Invalid user name encounterred.", "doAs");
        return false;
    }
    struct passwd *pw = qj_getpwnam(user);
    if (!pw) {
        tqv_logger_msg_level(logger, 3, "%s: Unable to get password file entry for the user [%s].",
                             "doAs", user);
        return false;
    }
    return seteuid(pw->pw_uid) == 0;
}

errinfo *set_cfg_parameter(tqv_logger_t logger, const char *path, const char *name,
                           const char *value)
{
    const char *fn = "set_cfg_parameter";
    tqv_logger_entry_msg(logger, fn);
    // The vendor file configures the log archiving, a backup: DB2 has no
    // restore table, and reading it as one refused every such file.
    da_parms_list_t chain{};
    chain.operation = KRIX_OP_BACKUP;
    chain.app_type = KRIX_APP_DB2;
    chain.parms = tqv_parms_list_create(nullptr, 0);
    errinfo *err = nullptr;
    attr *list = nullptr;
    if (!chain.parms) {
        err = msg_create(72438, 53000, "The parameter list could not be initialized.");
    } else if (tqv_error_t e = tqv_parms_list_init(chain.parms, QXDA_Common_Parms_Defs)) {
        err = to_record(e);
    } else {
        tqv_error_destroy(
            tqv_parms_list_set_recognized(chain.parms, KRIX_All_Recognized_Parms_Defs));
        err = getConfigFileParms(logger, path, nullptr, &chain, 0);
        if (!err && chain.app_type == 0)
            err = msg_create(138118, 53000,
                             "The application type could not be determined. Create a DB2 command "
                             "block in the configuration file.");
        if (!err) {
            tqv_logger_msg_level(logger, 3, "%s: Add parametwr %s=%s into configuration file %s.",
                                 fn, name, value, path);
            err = to_record(tqv_parms_list_set(chain.parms, name, value));
        }
        if (!err)
            err = to_record(tqv_parms_list_to_attrlist(chain.parms, &list, 1));
        if (!err) {
            krix_cfg_file_t *handle = krix_cfg_file_create(logger, path);
            if (!handle)
                err = msg_create(117412, 53000, "Unable to create the configuration file: %s.",
                                 ARGDESC_STRING, path);
            else
                err = krix_cfg_file_write_attrlist(handle, 0, list);
            krix_cfg_file_destroy(handle);
        }
    }
    attrlist_free(list);
    tqv_parms_list_destroy(chain.parms);
    da_parms_list_destroy(chain.next);
    reslist_free(chain.resources);
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

errinfo *add_source_dbname_to_cfg(tqv_logger_t logger, const attr *options)
{
    const char *fn = "add_source_dbname_to_cfg";
    tqv_logger_entry_msg(logger, fn);
    const char *source = first(options, "DB2_ALIAS");
    const char *target = first(options, "DB2_TARGET_ALIAS");
    isRestoredInto(logger, options);
    char *opt1 = nullptr, *opt2 = nullptr;
    errinfo *err = nullptr;
    if (tqv_error_t e = DbGetLogarchopt(logger, target ? target : "", get_backup_server_type() == 1,
                                        &opt1, &opt2)) {
        tqv_logger_ascii_msg(logger, e);
        err = to_record(e);
    } else {
        std::string file;
        if (opt1 && *opt1)
            file = opt1 + 1;
        else if (opt2 && *opt2)
            file = opt2 + 1;
        if (file.size() > 12287)
            file.resize(12287);
        if (!file.empty())
            err = set_cfg_parameter(logger, file.c_str(), "SOURCE_DBNAME", source ? source : "");
    }
    free(opt1);
    free(opt2);
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

namespace {

struct Db2Run {
    tqv_logger_t logger = nullptr;
    attr **options = nullptr;
    uid_t entry_euid = geteuid();
    std::string instance;
    char *password = nullptr;
    bool attached = false;
    bool loaded = false;
};

errinfo *required(const attr *options, const char *name, int msgnum, const char *text)
{
    return first(options, name) ? nullptr : msg_create(msgnum, 53000, text);
}

void log_cancel(tqv_logger_t logger, int msgnum, const char *text)
{
    tqv_logger_errinfo_msg_level(logger, 2, msg_create(msgnum, 3, text));
}

// Steps 4 to 9: the -A options, the required options, the password, the
// library and the attachment.
errinfo *prepare(Db2Run &run, const char *host)
{
    const char *fn = "libdb2recovery_main";
    attr **options = run.options;
    if (process_ruv_opts(run.logger, options) < 0)
        return msg_create(93329, 53000, "Could not process the parameter setting '%s'.",
                          ARGDESC_STRING, "QVR_RUV_OPTS");
    if (errinfo *e = required(*options, "DB2_USER", 93333,
                              "The DB2_USER parameter setting is invalid."))
        return e;
    char user[129];
    snprintf(user, sizeof user, "%s", first(*options, "DB2_USER"));
    if (errinfo *e = required(*options, "DB2_NODE_NAME", 93332,
                              "The DB2_NODE_NAME parameter setting is invalid."))
        return e;
    char node[9];
    snprintf(node, sizeof node, "%s", first(*options, "DB2_NODE_NAME"));
    run.instance = node;
    tqv_logger_msg_level(run.logger, 3, "%s: DB2_NODE_NAME parameter is specified [%s].", fn, node);
    if (errinfo *e = required(*options, "DB2_TARGET_ALIAS", 152559,
                              "The DB2_TARGET_ALIAS parameter setting is invalid."))
        return e;
    if (errinfo *e = required(*options, "QVR_SERVER", 152560,
                              "The QVR_SERVER parameter setting is invalid."))
        return e;
    if (errinfo *e = required(*options, "QVR_CLIENT", 152561,
                              "The QVR_CLIENT parameter setting is invalid."))
        return e;
    // The instance's password is stored for the host it runs on, which a
    // directed recovery's client of the backups is not.
    if (tqv_error_t e = kxdb2_read_lockbox(first(*options, "QVR_SERVER"), host, node,
                                           first(*options, "DB2_TARGET_ALIAS"), user,
                                           &run.password)) {
        char *text = tqv_error_get_ascii_text(e);
        tqv_logger_msg_level(run.logger, 0, "ERROR: '%s'.", text ? text : "");
        free(text);
        return to_record(e);
    }
    attrlist_set(options, "USER_PSWD", run.password ? run.password : "");
    if (tqv_error_t e = load_DB2Lib(run.logger, *options))
        return to_record(e);
    run.loaded = true;
    if (tqv_error_t e = InstAttach(run.logger, node, user, run.password)) {
        tqv_logger_msg_level(run.logger, 5, "%s: Unable to attach to the instance %s.", fn, node);
        return to_record(e);
    }
    tqv_logger_msg_level(run.logger, 5, "%s: Attached to instance %s.", fn, node);
    run.attached = true;
    return nullptr;
}

// Steps 10 to 15: the actions.
errinfo *run_actions(Db2Run &run, bool *warned)
{
    const char *fn = "libdb2recovery_main";
    attr **options = run.options;
    if (!first(*options, "DB2_ACTION"))
        return msg_create(143482, 53000, "%s is mandatory for DB2 recovery.", ARGDESC_STRING,
                          "DB2_ACTION");
    const attr *action = attrlist_find(*options, "DB2_ACTION");
    const char *user = first(*options, "DB2_USER");
    if (!doAs(run.logger, user)) {
        tqv_logger_msg_level(run.logger, 3,
                             "%s: Unable to set DB2_USER to '%s' as the effective username. "
                             "Continuing with the restore operation.",
                             fn, user);
        if (warned)
            *warned = true;
    }
    const bool rollforward = vallist_search_substr(action->values, "DB2ROLLFORWARD_") != nullptr;
    if (vallist_search_substr(action->values, "DB2RESTORE_")) {
        // The vendor library is told the options without the password.
        attr *vendor = attrlist_dup(*options);
        attr_delete(&vendor, "USER_PSWD");
        // Some table spaces left unrestored is no success: the run ends
        // with a warning.
        bool partial = false;
        tqv_error_t e = DbRestore(run.logger, *options, vendor, &partial);
        attrlist_free(vendor);
        if (partial && warned)
            *warned = true;
        if (Terminate) {
            tqv_logger_msg_level(
                run.logger, 5, "%s: Signal %d is received and Terminate flag is set in DbRestore.",
                fn, static_cast<int>(Caught));
            if (e)
                log_cancel(run.logger, 154617,
                           "Received a cancel request. The restore operation has been canceled.");
            else
                log_cancel(run.logger, 154618,
                           "Received a cancel request but unable to cancel the restore operation. "
                           "The restore completed without errors.");
            if (rollforward)
                log_cancel(run.logger, 164558, "The rollforward operation will be skipped.");
            return to_record(e);
        }
        if (e)
            return to_record(e);
    } else {
        tqv_logger_msg_level(run.logger, 3, "%s: DB2Restore action is not specified.", fn);
    }
    if (geteuid() != run.entry_euid && seteuid(run.entry_euid) != 0)
        tqv_logger_msg_level(run.logger, 3,
                             "%s: Unable to set the original euid %d back. Continuing with the "
                             "rollforward operation.",
                             fn, static_cast<int>(run.entry_euid));
    setup_db2_signals();
    if (!rollforward) {
        tqv_logger_msg_level(run.logger, 3, "%s: DB2Rollforward action is not specified.", fn);
        return nullptr;
    }
    if (isRestoredInto(run.logger, *options))
        if (errinfo *e = add_source_dbname_to_cfg(run.logger, *options))
            return e;
    tqv_error_t e = DbRollforward(run.logger, *options);
    if (Terminate) {
        tqv_logger_msg_level(
            run.logger, 5, "%s: Signal %d is received and Terminate flag is set in DbRollforward.",
            fn, static_cast<int>(Caught));
        if (e)
            log_cancel(run.logger, 154620,
                       "Received a cancel request. The rollforward operation has been canceled.");
        else
            log_cancel(run.logger, 154621,
                       "Received a cancel request but unable to cancel the rollforward operation. "
                       "The rollforward completed without errors.");
    }
    return to_record(e);
}

}  // namespace

errinfo *libdb2recovery_main(tqv_logger_t logger, attr **options, bool *warned)
{
    const char *fn = "libdb2recovery_main";
    tqv_logger_entry_msg(logger, fn);
    Db2Run run;
    run.logger = logger;
    run.options = options;
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    arm_kill_file(logger);
    attrlist_add(options, "QVR_DB2RECOVERY_KILL_FILE", Kill_path);
    attrlist_add(options, "QVR_DB2RECOVERY_KILL_HOST", host);
    Terminate = 0;
    setup_db2_signals();
    errinfo *err = prepare(run, host);
    if (!err)
        err = run_actions(run, warned);
    if (run.attached && !run.instance.empty())
        tqv_error_destroy(InstDetach(logger, run.instance.c_str()));
    if (run.loaded)
        close_db2_api(logger);
    attr_delete(options, "USER_PSWD");
    wipe(run.password);
    if (geteuid() != run.entry_euid && seteuid(run.entry_euid) != 0)
        tqv_logger_msg_level(logger, 3, "%s: Unable to set the original euid %d back.", fn,
                             static_cast<int>(run.entry_euid));
    disarm_kill_file();
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}
