// The Oracle recovery: parameters, privilege children, RMAN command and send files, the RMAN runs.
#include "recover/daora_recovery.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjshared.h"
#include "backup/oracle/admin/qxora_lockbox.h"
#include "backup/oracle/admin/qxora_orcl.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/oci/qj_oracrs.h"
#include "backup/oracle/rmanrun/qxora_rman_run.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/tqv_parm_defs.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/rap/locators.h"
#include "recover/da_utility.h"

namespace {

const char kStartRman[] = "DAOracleRecovery::startRman";

[[noreturn]] void fail(errinfo *err)
{
    throw err;
}

errinfo *to_record(tqv_error_t err)
{
    errinfo *r = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return r;
}

bool filled(const std::optional<std::string> &t)
{
    return t && !t->empty();
}

const char *text_of(const std::optional<std::string> &t)
{
    return t ? t->c_str() : "";
}

void wipe(std::optional<std::string> &t)
{
    if (t) {
        volatile char *p = t->data();
        for (size_t i = 0; i < t->size(); ++i)
            p[i] = 0;
    }
    t.reset();
}

// A value the command file would read past its quoting or its line.
bool breaks_out(const std::optional<std::string> &t)
{
    return t && t->find_first_of("\r\n'\"") != std::string::npos;
}

int setting(const char *name, int otherwise)
{
    const char *text = getenv(name);
    const long v = text ? strtol(text, nullptr, 10) : 0;
    return v > 0 && v < INT_MAX / 1000 ? static_cast<int>(v) : otherwise;
}

// Privilege children: polled every KRIX_RECOVER_PRIVILEGE_POLL_MS (1000).
int privilege_poll_ms()
{
    return setting("KRIX_RECOVER_PRIVILEGE_POLL_MS", 1000);
}
int privilege_wait_s()
{
    return setting("KRIX_RECOVER_PRIVILEGE_WAIT_S", 600);
}

// The program as it was started when that names a path, else this process's
// own executable (a name found through PATH).
std::string self_program(char **argv)
{
    if (argv && argv[0] && strchr(argv[0], '/'))
        return argv[0];
    char path[PATH_MAX] = "";
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// Writes all of text to fd; false with errno on failure.
bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void DAOracleInfo::clear()
{
    wipe(password);
    wipe(connect);
    user.reset();
    net_service.reset();
    os_user.reset();
    sid.reset();
}

bool DAOracleInfo::isDefined() const
{
    return user || password || net_service || os_user || sid;
}

bool DAOracleInfo::buildConnectCommand(const char *role_word)
{
    wipe(connect);
    if (breaks_out(user) || breaks_out(password) || breaks_out(net_service) ||
        breaks_out(os_user) || breaks_out(sid))
        return false;
    const std::string role_text = role_word ? role_word : "";
    const char *as = has_sysbackup ? " as sysbackup" : "";
    if (filled(user) && filled(password) && filled(net_service)) {
        connect = "connect " + role_text + " '" + *user + "/\"" + *password + "\"@" + *net_service +
                  as + "'\n\n";
    } else if (!filled(user) && !filled(password) && filled(net_service)) {
        connect = has_sysbackup
                      ? "connect " + role_text + " '/@" + *net_service + " as sysbackup'\n\n"
                      : "connect " + role_text + " /@" + *net_service + "\n\n";
    } else if (filled(os_user) && filled(sid)) {
        connect = has_sysbackup ? "connect " + role_text + " '/ as sysbackup'\n\n"
                                : "connect " + role_text + " /\n\n";
    }
    return connect.has_value();
}

errinfo *DAOracleInfo::checkUserPrivilege(tqv_logger_t logger, char **argv, const char *role_word)
{
    const std::string word = role_word ? role_word : "";
    if (word != "target" && word != "catalog" && word != "auxiliary")
        return msg_create(0, 53000, "The type is incorrect: %s.", ARGDESC_STRING, word.c_str());
    if (privilege_checked)
        return nullptr;
    const std::string program = self_program(argv);
    int32_t count = 0;
    char **child = nullptr;
    child = qj_add_argv_str(&count, child, program.c_str());
    for (char **a = argv ? argv + 1 : nullptr; a && *a; ++a)
        child = qj_add_argv_str(&count, child, *a);
    for (const char *extra : {"-o", "CHECK_PRIVILEGE", "-o", word.c_str()})
        child = qj_add_argv_str(&count, child, extra);
    auto free_child = [&] {
        for (int32_t i = 0; child && i < count; ++i)
            free(child[i]);
        free(child);
    };
    if (!child)
        return msg_create(18470, 53000, "Unable to allocate memory: %s\n", ARGDESC_STRING,
                          "DAOracleInfo::checkUserPrivilege");
    const pid_t pid = spawn(SPAWN_DEVNULL, child, nullptr, 0, nullptr, nullptr);
    free_child();
    if (pid < 0)
        return msg_create(0, 53000, "Unable to run the '%s' process: %s.\n", ARGDESC_STRING,
                          program.c_str(), ARGDESC_STRING, strerror(errno));
    const int64_t limit_ms = static_cast<int64_t>(privilege_wait_s()) * 1000;
    int64_t waited = 0;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitchild(pid, &status, WNOHANG)) == 0 && waited < limit_ms) {
        qj_sleep_ms(privilege_poll_ms());
        waited += privilege_poll_ms();
    }
    const std::string id = std::to_string(pid);
    if (reaped == 0) {
        // A child that never answers would hold the recovery for good.
        kill(pid, SIGTERM);
        waitchild(pid, &status, 0);
        tqv_logger_msg_level(logger, 3, "The privilege check of the %s user took too long.",
                             word.c_str());
        return msg_create(0, 53000, "The child process '%d' did not end within %d seconds.",
                          ARGDESC_INT, id.c_str(), ARGDESC_INT,
                          std::to_string(privilege_wait_s()).c_str());
    }
    if (reaped < 0)
        return msg_create(0, 53000, "The waitchild operation failed: %d, %s.", ARGDESC_INT,
                          std::to_string(errno).c_str(), ARGDESC_STRING, strerror(errno));
    if (reaped != pid)
        return msg_create(0, 53000, "The waitchild operation did not return the PID '%d'.",
                          ARGDESC_INT, id.c_str());
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 63 || WEXITSTATUS(status) == 65)) {
        has_sysbackup = WEXITSTATUS(status) == 63;
        privilege_checked = true;
        return nullptr;
    }
    if (WIFEXITED(status))
        return msg_create(0, 53000, "The child process '%d' exit with '%d'.", ARGDESC_INT,
                          id.c_str(), ARGDESC_INT, std::to_string(WEXITSTATUS(status)).c_str());
    if (WIFSIGNALED(status))
        return msg_create(0, 53000, "The child process '%d' exit due to a signal '%d'.",
                          ARGDESC_INT, id.c_str(), ARGDESC_INT,
                          std::to_string(WTERMSIG(status)).c_str());
    return msg_create(0, 53000, "The child process '%d' stopped.", ARGDESC_INT, id.c_str());
}

DAOracleRecovery::~DAOracleRecovery()
{
    removeSendFile();
    for (qxora_RMAN_script *s : {script_, pre_script_}) {
        qxora_RMAN_script_destroy(s);
        free(s);
    }
    attrlist_free(send_list_);
    attrlist_free(env_);
    vallist_free(args_);
}

const tqv_parm_def_t *const *DAOracleRecovery::getAppParmsDef()
{
    return QXOra_Recover_Parms_Defs;
}

void DAOracleRecovery::teardownApp()
{
    tqv_logger_entry_msg(logger(), "DAOracleRecovery::teardownApp");
    tqv_logger_exit_msg(logger(), "DAOracleRecovery::teardownApp", nullptr);
}

std::optional<std::string> DAOracleRecovery::read(const char *name)
{
    tqv_parms_list_t *list = parms().list();
    if (!list || tqv_parms_list_get_type(list, name) == 0)
        return std::nullopt;
    char *v = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(list, name, &v))
        tqv_error_destroy(e);
    if (!v)
        return std::nullopt;
    std::string out = v;
    free(v);
    return out;
}

errinfo *DAOracleRecovery::setupAppEnv()
{
    const char *fn = "DAOracleRecovery::setupAppEnv";
    tqv_logger_entry_msg(logger(), fn);
    std::optional<std::string> home = read("oracle_home_dup");
    if (!filled(home))
        home = read("oracle_home");
    errinfo *err = nullptr;
    if (!filled(home)) {
        err = msg_create(148819, 53000, "ORACLE_HOME was not found in the RAP database.");
        tqv_logger_exit_msg_errinfo(logger(), fn, err);
        return err;
    }
    oracrsutil_set_libpath(logger(), argv(), home->c_str());
    bool check = false, t = false, c = false, a = false;
    for (const val *v = options(); v; v = v->next) {
        const std::string o = v->text;
        check |= o == "CHECK_PRIVILEGE";
        t |= o == "target";
        c |= o == "catalog";
        a |= o == "auxiliary";
    }
    if (check) {
        DAOracleInfo *info = t ? &target_ : c ? &catalog_ : a ? &auxiliary_ : nullptr;
        if (!info)
            qj_exit(1);
        tqv_logger_msg_level(logger(), 5, "queryUserPrivilege %s",
                             t   ? "target"
                             : c ? "catalog"
                                 : "auxiliary");
        err = queryUserPrivilege(*info);
        if (!err)
            qj_exit(info->has_sysbackup ? 63 : 65);
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

errinfo *DAOracleRecovery::queryUserPrivilege(DAOracleInfo &info)
{
    const char *fn = "DAOracleRecovery::queryUserPrivilege";
    tqv_logger_entry_msg(logger(), fn);
    errinfo *err = nullptr;
    try {
        getParameters();
    } catch (errinfo *thrown) {
        err = thrown;
    }
    qxora_orcl_ctx *ctx = err ? nullptr : qxora_orcl_create(logger());
    if (!err && !ctx)
        err = msg_create(18470, 53000, "Unable to allocate memory: %s\n", ARGDESC_STRING, fn);
    if (!err) {
        if (!tns_admin_.empty())
            setenv("TNS_ADMIN", tns_admin_.c_str(), 1);
        if (!locale_.empty())
            setenv("NLS_LANG", locale_.c_str(), 1);
        tqv_error_t e = nullptr;
        if (filled(info.os_user)) {
            tqv_logger_msg(logger(),
                           "Connecting to Oracle database %s at %s as user %s using OS "
                           "authentication...",
                           text_of(info.sid), home_.c_str(), info.os_user->c_str());
            e = qxora_orcl_connect(ctx, home_.c_str(), info.os_user->c_str(), nullptr,
                                   text_of(info.sid), OCI_OS_AUTHENTICATION);
        } else {
            tqv_logger_msg(logger(),
                           "Connecting to Oracle database '%s' at '%s' as user '%s' using database "
                           "authentication...",
                           text_of(info.net_service), home_.c_str(), text_of(info.user));
            e = qxora_orcl_connect(ctx, home_.c_str(), text_of(info.user), text_of(info.password),
                                   text_of(info.net_service), OCI_DATABASE_AUTHENTICATION);
        }
        if (e) {
            err = to_record(e);
        } else {
            info.has_sysbackup = ctx->database && ctx->database->sysbackup == 1;
            tqv_logger_msg_level(logger(), 5,
                                 info.has_sysbackup ? "The user has SYSBACKUP privilege."
                                                    : "The user has SYSDBA privilege.");
        }
    }
    qxora_orcl_destroy(ctx);
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

void DAOracleRecovery::getParameters()
{
    const char *fn = "DAOracleRecovery::getParameters";
    if (have_parameters_)
        return;
    have_parameters_ = true;
    tqv_logger_entry_msg(logger(), fn);
    auto done = [&] {
        errinfo *err = pending_;
        pending_ = nullptr;
        tqv_logger_exit_msg_errinfo(logger(), fn, err);
        if (err)
            fail(err);
    };
    pre_script_text_ = read("rman_shutdown_script").value_or("");
    if (pre_script_text_.empty())
        tqv_logger_msg_level(logger(), 5, "Did not find the ShutdownScript.");
    script_text_ = read("rman_edit_area").value_or("");
    if (script_text_.empty()) {
        pending_ = msg_create(115974, 53000,
                              "The RMAN script was not found in the Corvane recovery resource.");
        return done();
    }
    if (job().jobId() != 0) {
        char id[32] = "";
        jobid_to_str(job().jobId(), id, sizeof id);
        attrlist_set(&send_list_, "QVR_PARENT_JOBID", id);
    }
    const std::string volloc = read("QVR_FORCED_VOLLOC").value_or("");
    if (!volloc.empty())
        attrlist_set(&send_list_, "QVR_FORCED_VOLLOC", volloc.c_str());
    const std::string dup_home = read("oracle_home_dup").value_or("");
    aux_mode_ = dup_home.empty() ? 0 : 1;
    home_ = aux_mode_ ? dup_home : read("oracle_home").value_or("");
    if (home_.empty()) {
        pending_ = msg_create(148819, 53000, "ORACLE_HOME was not found in the RAP database.");
        return done();
    }
    attrlist_set(&env_, "ORACLE_HOME", home_.c_str());
    tqv_logger_msg_level(logger(), 5,
                         aux_mode_ ? "Recovery to auxiliary database"
                                   : "Recovery to the same database");
    const bool aux = aux_mode_ == 1;
    tns_admin_ = read(aux ? "tns_admin_dup" : "tns_admin").value_or("");
    locale_ = read(aux ? "oracle_locale_dup" : "oracle_locale").value_or("");
    run_host_ = read("run_host").value_or("");
    if (!tns_admin_.empty())
        attrlist_set(&env_, "TNS_ADMIN", tns_admin_.c_str());
    if (!locale_.empty())
        attrlist_set(&env_, "NLS_LANG", locale_.c_str());
    target_.user = read(aux ? "db_username_src" : "db_username");
    target_.net_service = read(aux ? "db_net_service_src" : "db_net_service");
    target_.os_user = read(aux ? "os_username_src" : "os_username");
    target_.sid = read(aux ? "oracle_sid_src" : "oracle_sid");
    catalog_.user = read(aux ? "catalog_username_dup" : "catalog_username");
    catalog_.net_service = read(aux ? "catalog_net_service_dup" : "catalog_net_service");
    if (aux) {
        auxiliary_.user = read("db_username_dup");
        auxiliary_.net_service = read("db_net_service_dup");
        auxiliary_.os_user = read("os_usernam_dup");
        auxiliary_.sid = read("oracle_sid_dup");
    }
    for (const DAOracleInfo *r : {&target_, &catalog_, &auxiliary_})
        tqv_logger_msg_level(logger(), 5,
                             "Role %u: user '%s', net service '%s', OS user '%s', SID '%s'.",
                             r->role, text_of(r->user), text_of(r->net_service),
                             text_of(r->os_user), text_of(r->sid));
    const std::string host = aux ? run_host_ : client();
    struct Box {
        DAOracleInfo *info;
        const char *prefix;
    } const boxes[] = {{&target_, "ORCL_TARGET"},
                       {&catalog_, "ORCL_CATALOG"},
                       {&auxiliary_, "ORCL_AUXILIARY"}};
    for (const Box &b : boxes) {
        if (!filled(b.info->user) || !filled(b.info->net_service))
            continue;
        char *pw = nullptr;
        tqv_error_t e = qxora_read_password_from_box(server().c_str(), host.c_str(), b.prefix,
                                                     b.info->user->c_str(),
                                                     b.info->net_service->c_str(), &pw);
        if (pw) {
            b.info->password = std::string(pw);
            memset(pw, 0, strlen(pw));
            free(pw);
        }
        if (e) {
            pending_ = to_record(e);
            break;
        }
    }
    done();
}

errinfo *DAOracleRecovery::setupApp()
{
    const char *fn = "DAOracleRecovery::setupApp";
    tqv_logger_entry_msg(logger(), fn);
    errinfo *err = nullptr;
    try {
        getParameters();
        if (!pre_script_text_.empty())
            setupRmanScript(true);
        setupRmanScript(false);
    } catch (errinfo *thrown) {
        err = thrown;
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

bool DAOracleRecovery::rmanOwner(uid_t *uid, gid_t *gid, std::string *name)
{
    *name = filled(auxiliary_.os_user) ? *auxiliary_.os_user
            : filled(target_.os_user)  ? *target_.os_user
                                       : "";
    *uid = getuid();
    *gid = getgid();
    if (name->empty())
        return true;
    const struct passwd *pw = qj_getpwnam(name->c_str());
    if (!pw)
        return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

void DAOracleRecovery::setupRmanScript(bool pre_recovery)
{
    const char *fn = "DAOracleRecovery::setupRmanScript";
    tqv_logger_entry_msg(logger(), fn);
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty())
        fail(msg_create(115976, 53000, "The temporary directory %s is invalid.", ARGDESC_STRING,
                        ""));
    std::string name = std::string(tmp.shown()) + "/" +
                       (pre_recovery ? "tmp_shutdown_rman." : "tmp_rman.") +
                       std::to_string(getpid()) + ".XXXXXX";
    tqv_logger_msg_level(logger(), 5,
                         pre_recovery ? "Setup pre RMAN script." : "Setup RMAN script.");
    uid_t uid = 0;
    gid_t gid = 0;
    std::string owner;
    if (!rmanOwner(&uid, &gid, &owner))
        fail(msg_create(115977, 53000, "The Oracle user '%s' does not exist.", ARGDESC_STRING,
                        owner.c_str()));
    // Exclusive, 0600, never through a link: the file holds passwords.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        fail(msg_create(65658, 53000, "The temporary file '%s' could not be created (%d).",
                        ARGDESC_STRING, name.c_str(), ARGDESC_INT, std::to_string(errno).c_str()));
    errinfo *err = nullptr;
    if (!owner.empty() && qj_shared_give(fd, uid, gid) != 0)
        err = msg_create(65658, 53000, "The temporary file '%s' could not be created (%d).",
                         ARGDESC_STRING, name.c_str(), ARGDESC_INT, std::to_string(errno).c_str());
    std::string text;
    if (!err && target_.isDefined()) {
        tqv_logger_msg_level(logger(), 5, "m_target.checkUserPrivilege %s", "target");
        err = target_.checkUserPrivilege(logger(), argv(), "target");
        if (!err && target_.buildConnectCommand("target")) {
            text += *target_.connect;
            if (filled(target_.os_user) && filled(target_.sid))
                attrlist_set(&env_, "ORACLE_SID", target_.sid->c_str());
        } else if (!err && !auxiliaryMode()) {
            err = msg_create(115978, 53000,
                             "Unable to connect to the target database due to invalid login "
                             "credentials.");
        }
    } else if (!err && !auxiliaryMode()) {
        err = msg_create(115978, 53000,
                         "Unable to connect to the target database due to invalid login "
                         "credentials.");
    }
    if (!err && catalog_.isDefined()) {
        if (catalog_.buildConnectCommand("catalog")) {
            text += *catalog_.connect;
        } else {
            errinfo *warning = msg_create(115979, 52000,
                                          "Unable to connect to the catalog database due to "
                                          "invalid login credentials.");
            tqv_logger_errinfo_msg(logger(), warning);
            setWarning();
        }
    }
    if (!err && auxiliary_.isDefined()) {
        tqv_logger_msg_level(logger(), 5, "m_auxiliary.checkUserPrivilege %s", "auxiliary");
        err = auxiliary_.checkUserPrivilege(logger(), argv(), "auxiliary");
        if (!err && !auxiliary_.buildConnectCommand("auxiliary")) {
            err = msg_create(115981, 53000,
                             "Unable to connect to the auxiliary database due to invalid login "
                             "credentials.");
        } else if (!err) {
            text += *auxiliary_.connect;
            if (filled(auxiliary_.os_user) && filled(auxiliary_.sid))
                attrlist_set(&env_, "ORACLE_SID", auxiliary_.sid->c_str());
        }
    }
    if (!err && !target_.connect && !catalog_.connect)
        err = msg_create(115980, 53000,
                         "Unable to connect to either the target database or the catalog database "
                         "\t\t\t\t\t\t\t\tdue to invalid login credentials.");
    if (!err) {
        text += (pre_recovery ? pre_script_text_ : script_text_) + "\n";
        if (!write_all(fd, text))
            err = msg_create(65658, 53000, "The temporary file '%s' could not be created (%d).",
                             ARGDESC_STRING, name.c_str(), ARGDESC_INT,
                             std::to_string(errno).c_str());
    }
    // The connect lines held passwords: no copy stays in memory.
    volatile char *p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    qxora_RMAN_script *script = nullptr;
    if (!err && !(script = qxora_RMAN_script_new(logger(), name.c_str(), 0, 1)))
        err = msg_create(115982, 53000, "Unable to obtain the RMAN script.");
    if (close(fd) != 0 && !err)
        err = msg_create(65658, 53000, "The temporary file '%s' could not be created (%d).",
                         ARGDESC_STRING, name.c_str(), ARGDESC_INT, std::to_string(errno).c_str());
    if (err) {
        if (script) {
            qxora_RMAN_script_destroy(script);
            free(script);
        }
        qj_shared_remove(name.c_str(), 0);
        tqv_logger_exit_msg_errinfo(logger(), fn, err);
        fail(err);
    }
    qxora_RMAN_script *&slot = pre_recovery ? pre_script_ : script_;
    if (slot) {
        qxora_RMAN_script_destroy(slot);
        free(slot);
    }
    slot = script;
    (pre_recovery ? pre_script_file_ : script_file_) = name;
    tqv_logger_exit_msg(logger(), fn, nullptr);
}

errinfo *DAOracleRecovery::recoveryAppMain()
{
    const char *fn = "DAOracleRecovery::recoverAppMain";
    tqv_logger_entry_msg(logger(), fn);
    errinfo *err = nullptr;
    try {
        startRman();
    } catch (errinfo *thrown) {
        err = thrown;
    }
    tqv_logger_exit_msg_errinfo(logger(), fn, err);
    return err;
}

void DAOracleRecovery::removeSendFile()
{
    if (!send_file_.empty())
        qj_shared_remove(send_file_.c_str(), 0);
    send_file_.clear();
}

void DAOracleRecovery::buildSend()
{
    const char *fn = "DAOracleRecovery::buildSend";
    tqv_logger_entry_msg(logger(), fn);
    if (!send_list_) {
        tqv_logger_msg_level(logger(), 5, "%s: nothing to be sent in RMAN script", fn);
        tqv_logger_exit_msg(logger(), fn, nullptr);
        return;
    }
    // A value that ends its item or its line would hand the SBT library
    // parameters nobody gave it.
    for (const attr *a = send_list_; a; a = a->next)
        if (a->values && strpbrk(a->values->text, "\r\n,()"))
            fail(msg_create(115985, 53000,
                            "Unable to create file '%s' for the Oracle recover operation.\n",
                            ARGDESC_STRING, (std::string("(") + a->name + ")").c_str()));
    char *rendered = attrlist_to_str(send_list_, ',');
    send_env_ = std::string("QVR_ENV=(") + (rendered ? rendered : "") + ")";
    free(rendered);
    removeSendFile();
    std::string name = std::string(find_qvrapps_tmpdir().shown()) + "/oracle_send_" +
                       std::to_string(static_cast<long long>(qj_time(nullptr))) + "_XXXXXX.cfg";
    const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0)
        fail(msg_create(115985, 53000,
                        "Unable to create file '%s' for the Oracle recover operation.\n",
                        ARGDESC_STRING, name.c_str()));
    send_file_ = name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string owner;
    const bool known = rmanOwner(&uid, &gid, &owner);
    const bool ok = (owner.empty() || (known && qj_shared_give(fd, uid, gid) == 0)) &&
                    write_all(fd, send_env_);
    if (close(fd) != 0 || !ok)
        fail(msg_create(115986, 53000,
                        "Unable to open file '%s' for the Oracle recover operation.\n",
                        ARGDESC_STRING, name.c_str()));
    send_command_ = "send 'QVR_CONFIG_FILE=" + send_file_ + "'";
    if (send_command_.size() >= 512 || send_file_.find('\'') != std::string::npos)
        fail(msg_create(115987, 53000,
                        "The RMAN 'send' parameter needed to pass the temporary file path was "
                        "longer\n \t\t\t\tthan the 512 bytes Oracle could accept:\n%s",
                        ARGDESC_STRING, send_command_.c_str()));
    vallist_add(&args_, send_command_.c_str());
    tqv_logger_exit_msg(logger(), fn, nullptr);
}

void DAOracleRecovery::startRman()
{
    tqv_logger_entry_msg(logger(), kStartRman);
    qxora_RMAN_t *rman = qxora_RMAN_new(logger());
    if (!rman)
        fail(msg_create(115983, 53000, "Unable to create the RMAN data structure."));
    attr *options = nullptr;
    auto finish = [&] {
        // The run object destroys the script attached last; ours stay valid
        // for a second destroy, which does nothing.
        qxora_RMAN_destroy(rman);
        attrlist_free(options);
        removeSendFile();
        errinfo *err = pending_;
        pending_ = nullptr;
        tqv_logger_exit_msg_errinfo(logger(), kStartRman, err);
        if (err)
            fail(err);
    };
    if (home_.empty()) {
        pending_ = msg_create(115984, 53000, "ORACLE_HOME was not defined. Could not start RMAN.");
        return finish();
    }
    tqv_error_t e = qxora_set_RMAN_location(rman, (home_ + "/bin").c_str());
    std::string owner = filled(auxiliary_.os_user) ? *auxiliary_.os_user
                        : filled(target_.os_user)  ? *target_.os_user
                                                   : "";
    if (!e && !owner.empty())
        e = qxora_set_RMAN_user(rman, owner.c_str());
    if (e) {
        pending_ = to_record(e);
        return finish();
    }
    try {
        buildSend();
    } catch (errinfo *thrown) {
        pending_ = thrown;
        return finish();
    }
    auto arguments = [&]() -> tqv_error_t {
        // Each run appends its own command file: start from the send only.
        if (args_)
            return qxora_set_RMAN_args(rman, args_);
        vallist_free(rman->args);
        rman->args = nullptr;
        rman->arg_count = 0;
        return nullptr;
    };
    e = arguments();
    if (!e)
        e = qxora_set_RMAN_env(rman, env_);
    if (e) {
        pending_ = to_record(e);
        return finish();
    }
    attrlist_set(&options, "SCH_RMAN", "true");
    tqv_logger_msg_level(logger(), 5, "%s: launching pre-recovery process.", kStartRman);
    if (!pre_script_text_.empty() && pre_script_) {
        qxora_set_RMAN_script(rman, pre_script_);
        e = qxora_run_RMAN(rman, options, stderr);
        if (e) {
            tqv_logger_msg_level(logger(), 5, "%s: Failed to run RAMN pre script.", kStartRman);
            errinfo *warning = to_record(e);
            warning->code = 52000;
            tqv_logger_errinfo_msg(logger(), warning);
            setWarning();
        } else {
            tqv_logger_msg_level(logger(), 5, "%s: RMAN returned success.", kStartRman);
        }
        e = arguments();
        if (e) {
            pending_ = to_record(e);
            return finish();
        }
    }
    tqv_logger_msg_level(logger(), 5, "%s: launching recovery process.", kStartRman);
    qxora_set_RMAN_script(rman, script_);
    e = qxora_run_RMAN(rman, options, stderr);
    if (e)
        pending_ = to_record(e);
    else
        tqv_logger_msg_level(logger(), 5, "%s: RMAN returned success.", kStartRman);
    finish();
}
