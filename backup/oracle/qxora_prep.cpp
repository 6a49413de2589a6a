// The Oracle backup's preparation steps before RMAN.
#include "backup/oracle/qxora_prep.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/oracle/rmanrun/qxora_backup.h"
#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_FILE = 16;
constexpr int CODE_VALUE = 19;
constexpr int RMAN_AREA = 101;

bool filled(const char *text)
{
    return text && *text;
}

std::string or_empty(const char *text)
{
    return text ? text : "";
}

// A value inside RMAN's quotes must not close them or start a new line.
bool quotable(const char *text)
{
    return !text || !strpbrk(text, "'\"\r\n");
}

std::string target_line(const qxora_agent_t *a)
{
    const bool service = filled(a->target_service);
    std::string user = service ? or_empty(a->target_user) : "";
    std::string password = service ? or_empty(a->target_password) : "";
    std::string as = a->sysbackup == 1 ? " as sysbackup" : "";
    if (service)
        return "connect target '" + user + "/\"" + password + "\"@" + a->target_service + as +
               "'\n\n";
    if (!password.empty())
        return "connect target '" + user + "/\"" + password + "\"" + as + "'\n\n";
    return "connect target '" + user + "/" + password + as + "'\n\n";
}

tqv_error_t add_element(qxora_RMAN_script *s, const std::string &text, const char *fn)
{
    qxora_RMAN_script_element *e = qxora_RMAN_script_element_new(text.c_str());
    if (!e)
        return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    tqv_error_t err = qxora_add_to_RMAN_script(s, e);
    qxora_RMAN_script_elements_free(e);
    return err;
}

tqv_error_t refuse_value(const char *fn, const char *what)
{
    return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 0,
                           "The %s holds a quote or a line break and cannot be written into the "
                           "RMAN command file.",
                           ARGDESC_STRING, what);
}

tqv_error_t check_credentials(const qxora_agent_t *a, const char *fn)
{
    struct Field {
        const char *value, *name;
    } fields[] = {{a->target_user, "target user"},
                  {a->target_password, "target password"},
                  {a->target_service, "target service"},
                  {a->catalog_user, "catalog user"},
                  {a->catalog_password, "catalog password"},
                  {a->catalog_service, "catalog service"}};
    for (const Field &f : fields)
        if (!quotable(f.value))
            return refuse_value(fn, f.name);
    return nullptr;
}

}  // namespace

tqv_error_t qxora_agent_check_tmp_dir(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_check_tmp_dir";
    tqv_logger_entry_msg(a->debug_logger, fn);
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    tqv_error_t err = nullptr;
    if (!tmp.empty() && qj_shared_exists(tmp, QJ_SHARED_DIRECTORY) != 0) {
        // Shared by every user's runs: sticky, so no one removes another's files.
        if (qj_shared_dir(tmp, 01777, QJ_SHARED_SET_MODE, nullptr) != 0)
            err = tqv_error_raise(fn, QXORA_AREA, CODE_FILE, 71964,
                                  "The Krix temporary directory '%s' could not be created.",
                                  ARGDESC_STRING, tmp.shown());
    }
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

tqv_error_t qxora_agent_generate_rman_script(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_generate_rman_script";
    tqv_logger_entry_msg(a->debug_logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(a->debug_logger, fn, err);
        return err;
    };
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (tmp.empty())
        return done(tqv_error_create(fn, QXORA_AREA, CODE_NOMEM));
    std::string path = std::string(tmp.shown()) + "/tmp_rman." + std::to_string(getpid());
    if (!qxora_agent_set_text(&a->rman_script_path, path.c_str()))
        return done(tqv_error_create(fn, QXORA_AREA, CODE_NOMEM));
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (filled(a->oracle_user)) {
        struct passwd *pw = qj_getpwnam(a->oracle_user);
        if (!pw)
            return done(tqv_error_raise(fn, RMAN_AREA, CODE_VALUE, 66427,
                                        "The Oracle User '%s' does not exist.", ARGDESC_STRING,
                                        a->oracle_user));
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    if (tqv_error_t err = check_credentials(a, fn))
        return done(err);
    char *body = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(a->parms, "QVR_RMAN_SCRIPT", &body))
        return done(err);
    qxora_RMAN_script *s = qxora_RMAN_script_new(a->logger, path.c_str(), 0, 0);
    if (!s) {
        free(body);
        return done(tqv_error_create(fn, QXORA_AREA, CODE_NOMEM));
    }
    qxora_RMAN_script_set_owner(s, uid, gid);
    tqv_logger_msg_level(a->debug_logger, 5, "Writing the connection strings:%s@%s",
                         or_empty(a->target_user).c_str(), or_empty(a->target_service).c_str());
    tqv_error_t err = add_element(s, target_line(a), fn);
    if (!err && filled(a->catalog_user)) {
        tqv_logger_msg(a->debug_logger, "Writing the catalog connection strings");
        err = add_element(s,
                          "connect catalog '" + std::string(a->catalog_user) + "/\"" +
                              or_empty(a->catalog_password) + "\"@" + or_empty(a->catalog_service) +
                              "'\n\n",
                          fn);
    }
    if (!err)
        err = add_element(s, or_empty(body) + "\n", fn);
    free(body);
    if (!err)
        err = qxora_write_RMAN_script(s, nullptr);
    if (err) {
        if (err->area == 102 && err->code == CODE_FILE) {
            tqv_error_destroy(err);
            err = tqv_error_raise(fn, QXORA_AREA, CODE_FILE, 65658,
                                  "The temporary file '%s' could not be created (%d).",
                                  ARGDESC_STRING, path.c_str(), ARGDESC_INT,
                                  std::to_string(errno).c_str());
        }
        qxora_RMAN_script_destroy(s);
        free(s);
        return done(err);
    }
    if (a->rman_script) {
        qxora_RMAN_script_destroy(a->rman_script);
        free(a->rman_script);
    }
    a->rman_script = s;
    return done(nullptr);
}

tqv_error_t qxora_agent_setup_rman_script(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_rman_script";
    if (a->rap_config)
        return qxora_agent_generate_rman_script(a);
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_logger_msg_level(a->debug_logger, 9, "not rap config");
    tqv_error_t err = nullptr;
    qxora_RMAN_script *s = qxora_RMAN_script_new(a->logger, a->rman_script_path, 1, 1);
    if (!s) {
        err = tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    } else {
        if (a->rman_script) {
            qxora_RMAN_script_destroy(a->rman_script);
            free(a->rman_script);
        }
        a->rman_script = s;
    }
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

tqv_error_t qxora_agent_setup_backup_piece_file(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_backup_piece_file";
    if (filled(a->backup_piece_file))
        return nullptr;
    char *found = strdup(filled(a->tmp_dir) ? a->tmp_dir
                                            : qxora_get_tmp_dir(a->debug_logger).shown());
    if (!filled(found)) {
        free(found);
        return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    }
    tqv_logger_msg(a->debug_logger, "Using the temporary directory: %s", found);
    char host[1024] = {};
    qj_getlocalhost(host, sizeof host);
    std::string name = std::string(found) + "/backup_pieces." + host + "." +
                       std::to_string(qj_time(nullptr)) + "." + std::to_string(getpid());
    free(found);
    if (!qxora_agent_set_text(&a->backup_piece_file, name.c_str()))
        return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    return nullptr;
}

tqv_error_t qxora_agent_setup_staging(qxora_agent_t *a)
{
    if (!(a->flags & (QXORA_FLAG_BUNDLING | QXORA_FLAG_EXPIRATION)))
        return nullptr;
    return qxora_agent_setup_backup_piece_file(a);
}

tqv_error_t qxora_agent_read_retention_window(qxora_agent_t *a, const char *path, int *days)
{
    static const char fn[] = "qxora_agent_read_retention_window";
    std::ifstream in(path ? path : "");
    if (!in)
        return tqv_error_raise(fn, RMAN_AREA, 3, 101029,
                               "The output file of the RMAN retention query cannot be opened "
                               "(%d) :%s",
                               ARGDESC_INT, std::to_string(errno).c_str(), ARGDESC_STRING,
                               path ? path : "");
    long window = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (const char *w = strcasestr(line.c_str(), "WINDOW OF")) {
            window = strtol(w + strlen("WINDOW OF"), nullptr, 10);
            break;
        }
        if (strcasestr(line.c_str(), "REDUNDANCY"))
            return tqv_error_raise(fn, RMAN_AREA, 3, 101257,
                                   "Oracle redundancy-based retention policy is not supported. "
                                   "Use Oracle recovery window-based retention policy.");
    }
    if (window <= 0)
        return tqv_error_raise(fn, RMAN_AREA, 3, 101031,
                               "Unable to retrieve Oracle retention policy settings from RMAN.");
    tqv_logger_msg(a->debug_logger, "The retrieved Oracle retention policy is '%d' days.",
                   static_cast<int>(window));
    *days = static_cast<int>(window + (window >= 60 ? 7 : 3));
    tqv_logger_msg(a->debug_logger, "The retention policy after adding grace period is '%d' days.",
                   *days);
    return nullptr;
}

namespace {

tqv_error_t retention_from_rman(qxora_agent_t *a, const char *fn, const std::string &log)
{
    char *saved = nullptr;
    tqv_error_t err = tqv_parms_list_get_string(a->parms, "QVR_RMAN_SCRIPT", &saved);
    if (!err)
        err = tqv_parms_list_set(a->parms, "QVR_RMAN_SCRIPT", "SHOW RETENTION POLICY;\n");
    if (!err)
        err = qxora_agent_generate_rman_script(a);
    if (saved) {
        tqv_error_t back = tqv_parms_list_set(a->parms, "QVR_RMAN_SCRIPT", saved);
        if (!err)
            err = back;
        else
            tqv_error_destroy(back);
        free(saved);
    }
    if (err)
        return err;
    tqv_logger_msg_level(a->debug_logger, 9, "*** Retrieving Oracle retention policy ***");
    std::string args = "msglog '" + log + "'";
    qxora_agent_set_text(&a->rman_arguments, args.c_str());
    if ((err = qxora_agent_start_rman(a, 0)))
        return err;
    int days = 0;
    if ((err = qxora_agent_read_retention_window(a, log.c_str(), &days)))
        return err;
    time_t retention = qj_ret_time_roundup(qj_time(nullptr) + static_cast<time_t>(days) * 86400);
    std::string text = std::to_string(static_cast<long long>(retention));
    if (!qxora_agent_set_text(&a->browse_time_text, text.c_str()) ||
        !qxora_agent_set_text(&a->retention_time_text, text.c_str()))
        return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    tqv_logger_msg(a->debug_logger, "The retention policy is '%s'.", text.c_str());
    tqv_logger_msg(a->debug_logger, "qxora_agent->parent_jobid=%d",
                   static_cast<int>(a->parent_jobid));
    if (a->parent_jobid != 0)
        return nullptr;
    int32_t apply = 0;
    if ((err = tqv_parms_list_get(a->parms, "QVR_APPLY_ZVRL", &apply)))
        return err;
    if (apply) {
        if ((err = tqv_parms_list_overwrite(a->parms, "QVR_ZVRL_TIME", text.c_str())))
            return err;
        tqv_logger_msg(a->debug_logger, "overwriting %s with oracle retention=%lu", "QVR_ZVRL_TIME",
                       static_cast<unsigned long>(retention));
    }
    int64_t zvrl = -1;
    if ((err = tqv_parms_list_get(a->parms, "QVR_ZVRL_TIME", &zvrl)))
        return err;
    if (zvrl == -1 || zvrl == 0)
        return nullptr;
    tqv_logger_msg(a->debug_logger, "The QVR_ZVRL_TIME=%lu", static_cast<unsigned long>(zvrl));
    if (zvrl > static_cast<int64_t>(retention) + 60) {
        tqv_logger_msg(a->logger, "QVR_ZVRL_TIME=%lu > retention=%lu",
                       static_cast<unsigned long>(zvrl), static_cast<unsigned long>(retention));
        return tqv_error_raise(fn, QXORA_AREA, 15, 205161,
                               "QVR_ZVRL_TIME cannot be greater than '%d' days from current time.",
                               ARGDESC_INT, std::to_string(days).c_str());
    }
    return nullptr;
}

}  // namespace

tqv_error_t qxora_agent_setup_oracle_retention(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_oracle_retention";
    if (!a->oracle_retention)
        return nullptr;
    tqv_logger_entry_msg(a->debug_logger, fn);
    char *saved_path = a->rman_script_path, *saved_args = a->rman_arguments;
    a->rman_script_path = nullptr;
    a->rman_arguments = nullptr;
    if (a->rman_script) {
        qxora_RMAN_script_destroy(a->rman_script);
        free(a->rman_script);
        a->rman_script = nullptr;
    }
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    std::string log = std::string(tmp.shown()) + "/oracle_reten_" +
                      std::to_string(qj_time(nullptr)) + "_" + std::to_string(getpid()) + ".msglog";
    tqv_error_t err = retention_from_rman(a, fn, log);
    free(a->rman_script_path);
    free(a->rman_arguments);
    a->rman_script_path = saved_path;
    a->rman_arguments = saved_args;
    qj_shared_remove(log.c_str(), 0);
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}
