// Checking the Oracle user's backup privilege.
#include "backup/oracle/qxora_privilege.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/admin/qxora_orcl.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "liblocal/proc/qjuser.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int ORCL_AREA = 125;
constexpr size_t ENV_TEXT_MAX = 12288;

bool filled(const char *t)
{
    return t && *t;
}

void put_env(const char *name, const char *value)
{
    // A replaced text stays with the system's environment: put it only once.
    if (!filled(value) || (getenv(name) && strcmp(getenv(name), value) == 0))
        return;
    std::string text = std::string(name) + "=" + value;
    if (text.size() < ENV_TEXT_MAX)
        qj_putenv2(text.c_str());
}

tqv_error_t connect(qxora_agent_t *a, qxora_orcl_ctx *ctx)
{
    if (filled(a->oracle_user)) {
        tqv_logger_msg(a->debug_logger,
                       "Connecting to Oracle database '%s' at '%s' as user '%s' using OS "
                       "authentication...",
                       a->oracle_sid ? a->oracle_sid : "", a->oracle_home ? a->oracle_home : "",
                       a->oracle_user);
        return qxora_orcl_connect(ctx, a->oracle_home, a->oracle_user, nullptr, a->oracle_sid,
                                  OCI_OS_AUTHENTICATION);
    }
    tqv_logger_msg(a->debug_logger,
                   "Connecting to Oracle database '%s' at '%s' as user '%s' using database "
                   "authentication...",
                   a->target_service ? a->target_service : "", a->oracle_home ? a->oracle_home : "",
                   a->target_user ? a->target_user : "");
    return qxora_orcl_connect(ctx, a->oracle_home, a->target_user, a->target_password,
                              a->target_service, OCI_DATABASE_AUTHENTICATION);
}

}  // namespace

tqv_error_t qxora_agent_check_user_privilege(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_check_user_privilege";
    tqv_logger_entry_msg(a->debug_logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(a->debug_logger, fn, err);
        return err;
    };
    if (!a->rap_config && filled(a->saveset_name)) {
        tqv_logger_msg_level(a->debug_logger, 5,
                             "The backup is user manually configured by using his own RMAN script "
                             "file indicated by the save set name. Skipped to check the user "
                             "privilege.");
        return done(nullptr);
    }
    qxora_orcl_ctx *ctx = qxora_orcl_create(a->debug_logger);
    if (!ctx)
        return done(tqv_error_create(fn, ORCL_AREA, CODE_NOMEM));
    put_env("TNS_ADMIN", a->tns_admin);
    put_env("NLS_LANG", a->nls_lang);
    const bool os = filled(a->oracle_user);
    tqv_error_t err = connect(a, ctx);
    if (!err) {
        a->sysbackup = ctx->database && ctx->database->sysbackup == 1 ? 1 : 0;
        const char *who = os ? "OS user" : "DB user";
        tqv_logger_msg_level(a->debug_logger, 5, "The %s has %s privilege.", who,
                             a->sysbackup ? "SYSBACKUP" : "SYSDBA");
    }
    qxora_orcl_destroy(ctx);
    return done(err);
}
