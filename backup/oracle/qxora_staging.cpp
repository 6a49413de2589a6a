// Staging the run's backup pieces into bundles in the media database.
#include "backup/oracle/qxora_staging.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/admin/qxora_bundle.h"
#include "backup/oracle/admin/qxora_mmdb.h"
#include "backup/oracle/admin/qxora_orcl.h"
#include "backup/oracle/qxora_backup_list.h"
#include "liblocal/proc/qjuser.h"

namespace {

constexpr int CODE_INVALID = 3;
constexpr int CODE_NOMEM = 1;
constexpr int OS_AUTH = 1;
constexpr int DB_AUTH = 2;

bool filled(const char *t)
{
    return t && *t;
}

void put_env(const char *name, const char *value)
{
    if (filled(value))
        qj_putenv2((std::string(name) + "=" + value).c_str());
}

tqv_error_t connect(qxora_agent_t *a, qxora_orcl_ctx *ctx)
{
    put_env("TNS_ADMIN", a->tns_admin);
    put_env("NLS_LANG", a->nls_lang);
    tqv_error_t err;
    if (filled(a->oracle_user)) {
        tqv_logger_msg(a->debug_logger,
                       "Connecting to Oracle database '%s' at '%s' as user '%s' using OS "
                       "authentication...",
                       a->oracle_sid ? a->oracle_sid : "", a->oracle_home ? a->oracle_home : "",
                       a->oracle_user);
        err = qxora_orcl_connect(ctx, a->oracle_home, a->oracle_user, nullptr, a->oracle_sid,
                                 OS_AUTH);
    } else {
        if (a->target_service)
            if (char *blank = strchr(a->target_service, ' '))
                *blank = '\0';
        tqv_logger_msg(a->debug_logger,
                       "Connecting to Oracle database '%s' at '%s' as user '%s' using database "
                       "authentication...",
                       a->target_service ? a->target_service : "",
                       a->oracle_home ? a->oracle_home : "", a->target_user ? a->target_user : "");
        err = qxora_orcl_connect(ctx, a->oracle_home, a->target_user, a->target_password,
                                 a->target_service, DB_AUTH);
    }
    if (!err && ctx->database)
        a->sysbackup = ctx->database->sysbackup;
    return err;
}

tqv_error_t stage(qxora_agent_t *a, const char *client)
{
    static const char fn[] = "qxora_agent_perform_staging";
    if (!a->backup_pieces)
        return tqv_error_raise(fn, QXORA_AREA, CODE_INVALID, 46968,
                               "No information could be obtained from the backup piece file.");
    qxora_orcl_ctx *ctx = qxora_orcl_create(a->debug_logger);
    if (!ctx)
        return tqv_error_create(fn, 125, CODE_NOMEM);
    tqv_error_t err = connect(a, ctx);
    backup_bundle_t *bundles = nullptr;
    if (!err)
        err = qxora_orcl_backup_piece_bundle_create(ctx, a->backup_pieces, &bundles);
    if (!err && a->print_bundles)
        qxora_orcl_print_bundles(ctx, fn, bundles);
    if (!err)
        err = qxora_mmdb_bundle_create(a->debug_logger, bundles, a->server,
                                       filled(client) ? client : a->client,
                                       static_cast<uint32_t>(a->flags));
    qxora_orcl_free_bundles(bundles);
    qxora_orcl_destroy(ctx);
    return err;
}

}  // namespace

tqv_error_t qxora_agent_stage_backup_pieces(qxora_agent_t *a, const char *client)
{
    static const char fn[] = "qxora_agent_stage_backup_pieces";
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_error_t err = stage(a, client);
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

tqv_error_t qxora_agent_perform_staging(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_perform_staging";
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_error_t err = nullptr;
    if (filled(a->backup_piece_file) &&
        (a->flags & (QXORA_FLAG_BUNDLING | QXORA_FLAG_EXPIRATION))) {
        char *client = nullptr;
        qxora_agent_read_backup_piece_file(a, &client);
        err = stage(a, client);
        free(client);
    }
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}
