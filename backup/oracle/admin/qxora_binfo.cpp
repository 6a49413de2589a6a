// The backup-information queries on v$backup_files, the database name and
// the Fast Recovery Area check, with their connection.
#include "backup/oracle/admin/qxora_binfo.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci_conn.h"
#include "liblocal/core/qjalloc.h"
#include "messages/msgrec.h"

namespace {

constexpr int AREA = 126;
constexpr int CODE_NOMEM = 1;
constexpr int CODE_INVALID = 3;
constexpr int CODE_NOT_FOUND = 9;
constexpr int CODE_CONNECT = 10;
constexpr int CODE_FETCH = 124;

tqv_error_t logged(qxora_binfo_ctx *ctx, const char *fn, const std::function<tqv_error_t()> &body)
{
    tqv_logger_t logger = ctx ? ctx->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = body();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

std::string host_name()
{
    char host[1024] = "";
    gethostname(host, sizeof host - 1);
    return host;
}

// One text column of 1024 bytes from the first row; empty when none.
tqv_error_t one_text(qxora_binfo_ctx *ctx, const char *sql, std::string &out)
{
    tqv_logger_msg_level(ctx->logger, 5, "The following SQL statement will run:\n\t%s", sql);
    char text[1024] = "";
    qj_oci_column defines[] = {{text, sizeof text, SQLT_STR}, {nullptr, 0, 0}};
    int32_t code = 0;
    tqv_error_t err = qj_oci_run_sql_stmt(ctx->logger, ctx->database, sql, nullptr, defines, &code);
    out = err || code == OCI_NO_DATA ? "" : text;
    return err;
}

}  // namespace

qxora_binfo_ctx *qxora_binfo_create(tqv_logger_t logger)
{
    auto *ctx = new (std::nothrow) qxora_binfo_ctx{};
    if (ctx)
        ctx->logger = logger;
    return ctx;
}

tqv_error_t qxora_binfo_connect_setup(qxora_binfo_ctx *ctx, const char *oracle_home,
                                      const char *tns_admin, const char *nls_lang)
{
    static const char fn[] = "qxora_binfo_connect_setup";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        if (!ctx)
            return tqv_error_raise(fn, AREA, CODE_INVALID, 92979, "%s: Invalid input arguments.",
                                   ARGDESC_STRING, fn);
        qj_oci_disconnect(ctx->database);
        qj_oci_destroy_database(&ctx->database);
        // The environment keeps its own copies for the life of the process.
        if (tns_admin && *tns_admin)
            setenv("TNS_ADMIN", tns_admin, 1);
        if (nls_lang && *nls_lang)
            setenv("NLS_LANG", nls_lang, 1);
        ctx->database = qj_oci_create_database();
        if (!ctx->database)
            return tqv_error_create(fn, AREA, CODE_NOMEM);
        qj_oci_set_oracle_home(ctx->database, oracle_home);
        return nullptr;
    });
}

tqv_error_t qxora_binfo_connect(qxora_binfo_ctx *ctx, const char *user, const char *password,
                                const char *service, int auth_mode)
{
    static const char fn[] = "qxora_binfo_connect";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        if (!ctx || !ctx->database)
            return tqv_error_raise(fn, AREA, CODE_INVALID, 92979, "%s: Invalid input arguments.",
                                   ARGDESC_STRING, fn);
        free(ctx->service);
        ctx->service = xstrdup(service ? service : "");
        qj_oci_add_credentials(ctx->database, user, password, service);
        if (qj_oci_connect_as_sysdba_or_sysbkp(ctx->database, auth_mode) == 0)
            return nullptr;
        const char *why = qj_oci_get_error_message(ctx->database);
        if (!why)
            why = ctx->database->error_text;
        return tqv_error_raise(fn, AREA, CODE_CONNECT, 93159,
                               "Could not connect to the Oracle database '%s' on the client "
                               "'%s'. Notify the DBA and provide the following Oracle error "
                               "message: '%s'.",
                               ARGDESC_STRING, ctx->service, ARGDESC_STRING, host_name().c_str(),
                               ARGDESC_STRING, why ? why : "");
    });
}

tqv_error_t qxora_binfo_backup_piece_by_name(qxora_binfo_ctx *ctx, const char *handle,
                                             qxora_binfo_row_t **rows)
{
    static const char fn[] = "qxora_binfo_backup_piece_by_name";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        if (!ctx || !handle || !rows)
            return tqv_error_raise(fn, AREA, CODE_INVALID, 92979, "%s: Invalid input arguments.",
                                   ARGDESC_STRING, fn);
        // The piece name is a bind value: a quote in it is data.
        static const char sql[] =
            "select bs_stamp, bs_count, fname, \tfile_type, bs_incr_type, "
            "df_checkpoint_change#, \trl_first_change#, rl_next_change#, rl_thread#, "
            "df_tablespace from  v$backup_files where (bs_stamp, bs_count) = (select bs_stamp, "
            "bs_count from v$backup_files where fname=:1) \tAND file_type NOT LIKE '%COPY%' "
            "\tAND file_type NOT LIKE '%PIECE%'";
        tqv_logger_msg_level(ctx->logger, 5, "The following SQL statement will run:\n\t%s", sql);
        std::string h = handle;
        qj_oci_column binds[] = {{h.data(), static_cast<int32_t>(h.size() + 1), SQLT_STR},
                                 {nullptr, 0, 0}};
        unsigned char nums[6][OCI_NUMBER_SIZE];
        qxora_binfo_row_t row{};
        qj_oci_column defines[] = {{nums[0], OCI_NUMBER_SIZE, SQLT_VNU},
                                   {nums[1], OCI_NUMBER_SIZE, SQLT_VNU},
                                   {row.fname, sizeof row.fname, SQLT_STR},
                                   {row.file_type, sizeof row.file_type, SQLT_STR},
                                   {row.bs_incr_type, sizeof row.bs_incr_type, SQLT_STR},
                                   {nums[2], OCI_NUMBER_SIZE, SQLT_VNU},
                                   {nums[3], OCI_NUMBER_SIZE, SQLT_VNU},
                                   {nums[4], OCI_NUMBER_SIZE, SQLT_VNU},
                                   {nums[5], OCI_NUMBER_SIZE, SQLT_VNU},
                                   {row.df_tablespace, sizeof row.df_tablespace, SQLT_STR},
                                   {nullptr, 0, 0}};
        auto clear = [&] {
            memset(nums, 0, sizeof nums);
            row = qxora_binfo_row_t{};
        };
        clear();
        int32_t code = 0;
        qj_oci_database *db = ctx->database;
        tqv_error_t err = qj_oci_run_sql_stmt(ctx->logger, db, sql, binds, defines, &code);
        if (err)
            return err;
        if (code == OCI_NO_DATA)
            return tqv_error_raise(fn, AREA, CODE_NOT_FOUND, 93161,
                                   "Could not find the backup information for the backup piece "
                                   "'%s'.",
                                   ARGDESC_STRING, handle);
        auto num = [&](int i, uint64_t *out) {
            *out = 0;
            return qj_oci_number_to_int(db, reinterpret_cast<const OCINumber *>(nums[i]), 8, 0,
                                        out) == 0;
        };
        // The row buffers into a record; the key must be valid.
        auto take = [&](qxora_binfo_row_t **out) -> tqv_error_t {
            qxora_binfo_row_t r = row;
            if (!num(0, &r.bs_stamp) || r.bs_stamp == 0)
                return tqv_error_raise(fn, AREA, CODE_NOT_FOUND, 103455,
                                       "Unable to obtain valid timestamp from Oracle for backup "
                                       "piece '%s'.",
                                       ARGDESC_STRING, handle);
            if (!num(1, &r.bs_count) || r.bs_count == 0)
                return tqv_error_raise(fn, AREA, CODE_NOT_FOUND, 103456,
                                       "Unable to obtain valid count from Oracle for backup "
                                       "piece '%s'.",
                                       ARGDESC_STRING, handle);
            const std::pair<int, uint64_t *> changes[] = {{2, &r.df_checkpoint_change},
                                                          {3, &r.rl_first_change},
                                                          {4, &r.rl_next_change},
                                                          {5, &r.rl_thread}};
            static const char *const names[] = {"DF_CHECKPOINT_CHANGE#", "RL_FIRST_CHANGE#",
                                                "RL_NEXT_CHANGE#", "thread number"};
            for (size_t i = 0; i < 4; ++i)
                if (!num(changes[i].first, changes[i].second))
                    tqv_logger_msg_level(ctx->logger, 5,
                                         "Unable to obtain valid %s from Oracle for backup piece "
                                         "'%s'.",
                                         names[i], handle);
            *out = static_cast<qxora_binfo_row_t *>(xcalloc(1, sizeof(qxora_binfo_row_t)));
            **out = r;
            (*out)->next = nullptr;
            return nullptr;
        };
        qxora_binfo_row_t *mine = nullptr;
        if ((err = take(&mine)))
            return err;
        if (!ctx->seen_sets.insert({mine->bs_stamp, mine->bs_count}).second) {
            qxora_binfo_free_rows(mine);
            return nullptr;  // reported already through another piece
        }
        for (;;) {
            clear();
            const sword rc = db->functions->OCIStmtFetch(db->handles->stmt, db->handles->error, 1,
                                                         OCI_FETCH_NEXT, OCI_DEFAULT);
            if (rc == OCI_NO_DATA)
                break;
            if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO) {
                char text[256] = "";
                sb4 number = 0;
                qj_oci_get_error(db, &number, text, sizeof text);
                if (number != 1405) {
                    qxora_binfo_free_rows(mine);
                    return tqv_error_raise(fn, AREA, CODE_FETCH, 93162,
                                           "Could not execute SQL statement for the following "
                                           "reason:\n %s",
                                           ARGDESC_STRING, text);
                }
            }
            qxora_binfo_row_t *r = nullptr;
            if ((err = take(&r))) {
                qxora_binfo_free_rows(mine);
                return err;
            }
            r->next = mine;
            mine = r;
        }
        qxora_binfo_row_t **tail = rows;
        while (*tail)
            tail = &(*tail)->next;
        *tail = mine;
        return nullptr;
    });
}

tqv_error_t qxora_binfo_query_backup_info(qxora_binfo_ctx *ctx, const val *handles,
                                          qxora_binfo_row_t **rows)
{
    static const char fn[] = "qxora_binfo_query_backup_info";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        if (!ctx || !rows)
            return tqv_error_raise(fn, AREA, CODE_INVALID, 92979, "%s: Invalid input arguments.",
                                   ARGDESC_STRING, fn);
        if (!handles)
            return tqv_error_raise(fn, AREA, CODE_INVALID, 33060,
                                   "Invalid backup piece list argument");
        for (const val *h = handles; h; h = h->next)
            if (tqv_error_t err = qxora_binfo_backup_piece_by_name(ctx, h->text, rows)) {
                qxora_binfo_free_rows(*rows);
                *rows = nullptr;
                return err;
            }
        return nullptr;
    });
}

tqv_error_t qxora_agent_get_database_info(qxora_binfo_ctx *ctx, char **name)
{
    static const char fn[] = "qxora_agent_get_database_info";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        if (!ctx || !name)
            return tqv_error_raise(fn, AREA, CODE_INVALID, 92986,
                                   "%s: The input parameters are NULL.", ARGDESC_STRING, fn);
        std::string text;
        if (tqv_error_t err = one_text(ctx, "select \tname from \tv$database", text))
            return err;
        if (text.empty())
            return tqv_error_raise(fn, AREA, CODE_CONNECT, 93160,
                                   "Could not query the database to obtain the database name.");
        tqv_logger_msg_level(ctx->logger, 5, "The database name is:%s", text.c_str());
        *name = xstrdup(text.c_str());
        return nullptr;
    });
}

tqv_error_t qxora_agent_check_fra_status(qxora_binfo_ctx *ctx)
{
    static const char fn[] = "qxora_agent_check_fra_status";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        if (!ctx)
            return tqv_error_raise(fn, AREA, CODE_INVALID, 92986,
                                   "%s: The input parameters are NULL.", ARGDESC_STRING, fn);
        std::string text;
        if (tqv_error_t err = one_text(ctx, "select \tname from \tv$recovery_file_dest", text))
            return err;
        if (!text.empty()) {
            tqv_logger_msg_level(ctx->logger, 5, "The FRA destination is:%s", text.c_str());
            return nullptr;
        }
        return tqv_error_raise(fn, AREA, CODE_CONNECT, 92988,
                               "Fast Recovery Area(FRA) is not enabled for the Oracle disk "
                               "backups of the database '%s' on host '%s'. Notify the DBA to "
                               "enable FRA for backups of the Oracle disk backups.",
                               ARGDESC_STRING, ctx->service ? ctx->service : "", ARGDESC_STRING,
                               host_name().c_str());
    });
}

void qxora_binfo_free_rows(qxora_binfo_row_t *rows)
{
    while (rows) {
        qxora_binfo_row_t *next = rows->next;
        free(rows);
        rows = next;
    }
}

void qxora_binfo_destroy(qxora_binfo_ctx *ctx)
{
    if (!ctx)
        return;
    qj_oci_disconnect(ctx->database);
    qj_oci_destroy_database(&ctx->database);
    free(ctx->service);
    delete ctx;
}
