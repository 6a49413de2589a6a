// The backup-set, piece and datafile queries on the target database's
// backup views, the query context's connect, the bundle dump and the free
// operations of the records.
#include "backup/oracle/admin/qxora_orcl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci_conn.h"
#include "liblocal/core/qjalloc.h"
#include "messages/msgrec.h"
#include "oracle/qxora_util.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_NOT_FOUND = 9;
constexpr int CODE_CONNECT = 10;
constexpr int CODE_FETCH = 124;

// A column of the row buffer, by OCI external type.
qj_oci_column col(int32_t &v)
{
    return {&v, sizeof v, SQLT_INT};
}
qj_oci_column col(uint64_t &v)
{
    return {&v, sizeof v, SQLT_UIN};
}
template <size_t N>
qj_oci_column col(char (&text)[N])
{
    return {text, static_cast<int32_t>(N), SQLT_STR};
}
qj_oci_column date_col(unsigned char (&d)[8])
{
    return {d, sizeof d, SQLT_ODT};
}

// Runs sql and gathers its rows in fetch order (only the first when
// first_only). ORA-01405 keeps a row; any other fetch error ends the query.
template <typename Rec>
tqv_error_t read_rows(qxora_orcl_ctx *ctx, const char *sql, qj_oci_column *binds,
                      const std::function<std::vector<qj_oci_column>(Rec &)> &columns,
                      std::vector<Rec> &rows, bool first_only = false)
{
    rows.clear();
    Rec buf{};
    std::vector<qj_oci_column> defines = columns(buf);
    defines.push_back({nullptr, 0, 0});
    int32_t code = 0;
    qj_oci_database *db = ctx ? ctx->database : nullptr;
    tqv_error_t err = qj_oci_run_sql_stmt(ctx ? ctx->logger : nullptr, db, sql, binds,
                                          defines.data(), &code);
    if (err)
        return err;
    if (code == OCI_NO_DATA)
        return nullptr;
    rows.push_back(buf);
    while (!first_only) {
        buf = Rec{};
        const sword rc = db->functions->OCIStmtFetch
                             ? db->functions->OCIStmtFetch(db->handles->stmt, db->handles->error, 1,
                                                           OCI_FETCH_NEXT, OCI_DEFAULT)
                             : OCI_ERROR;
        if (rc == OCI_NO_DATA)
            break;
        if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO) {
            char text[256] = "OCIStmtFetch is missing from the OCI library";
            sb4 number = 0;
            if (db->functions->OCIStmtFetch)
                qj_oci_get_error(db, &number, text, sizeof text);
            if (number != 1405) {
                rows.clear();
                return tqv_error_raise("read_rows", QXORA_ORCL_AREA, CODE_FETCH, 33062,
                                       "The SQL statement could not execute because:\n %s",
                                       ARGDESC_STRING, text);
            }
        }
        rows.push_back(buf);
    }
    return nullptr;
}

template <typename Rec>
Rec *copy_of(const Rec &r)
{
    auto *n = static_cast<Rec *>(xcalloc(1, sizeof(Rec)));
    *n = r;
    n->next = nullptr;
    return n;
}

// The first row becomes the list; each later one goes in front.
template <typename Rec>
Rec *reversed_list(const std::vector<Rec> &rows)
{
    Rec *head = nullptr;
    for (const Rec &r : rows) {
        Rec *n = copy_of(r);
        n->next = head;
        head = n;
    }
    return head;
}

template <typename Rec>
void append_tail(Rec **list, Rec *n)
{
    while (*list)
        list = &(*list)->next;
    *list = n;
}

std::vector<qj_oci_column> piece_columns(backup_piece_t &p)
{
    return {col(p.handle), col(p.set_stamp), col(p.set_count),    col(p.device_type), col(p.recid),
            col(p.status), col(p.tag),       col(p.piece_number), col(p.copy_number)};
}

std::string key_sql(const char *format, int32_t set_stamp, int32_t set_count)
{
    char sql[2048];
    snprintf(sql, sizeof sql, format, set_stamp, set_count);
    return sql;
}

// Entry and exit under the operation's name around its body.
tqv_error_t logged(qxora_orcl_ctx *ctx, const char *fn, const std::function<tqv_error_t()> &body)
{
    tqv_logger_t logger = ctx ? ctx->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = body();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

}  // namespace

qxora_orcl_ctx *qxora_orcl_create(tqv_logger_t logger)
{
    auto *ctx = static_cast<qxora_orcl_ctx *>(calloc(1, sizeof(qxora_orcl_ctx)));
    if (ctx)
        ctx->logger = logger;
    return ctx;
}

tqv_error_t qxora_orcl_connect(qxora_orcl_ctx *ctx, const char *oracle_home, const char *user,
                               const char *password, const char *net_service_name, int auth_mode)
{
    return logged(ctx, "qxora_orcl_connect", [&]() -> tqv_error_t {
        if (!ctx)
            return tqv_error_create("qxora_orcl_connect", QXORA_ORCL_AREA, CODE_NOMEM);
        qj_oci_disconnect(ctx->database);
        qj_oci_destroy_database(&ctx->database);
        qj_oci_database *db = qj_oci_create_database();
        qj_oci_set_oracle_home(db, oracle_home);
        qj_oci_add_credentials(db, user, password, net_service_name);
        if (qj_oci_connect_as_sysdba_or_sysbkp(db, auth_mode) != 0) {
            const char *why = qj_oci_get_error_message(db);
            if (!why)
                why = db->error_text;
            tqv_logger_msg(ctx->logger, "%s", why ? why : "");
            qj_oci_disconnect(db);
            qj_oci_destroy_database(&db);
            return tqv_error_raise("qxora_orcl_connect", QXORA_ORCL_AREA, CODE_CONNECT, 33058,
                                   "Could not connect to the Oracle database %s at %s",
                                   ARGDESC_STRING, net_service_name ? net_service_name : "",
                                   ARGDESC_STRING, oracle_home ? oracle_home : "");
        }
        ctx->database = db;
        return nullptr;
    });
}

void qxora_orcl_destroy(qxora_orcl_ctx *ctx)
{
    if (!ctx)
        return;
    qj_oci_disconnect(ctx->database);
    qj_oci_destroy_database(&ctx->database);
    free(ctx);
}

tqv_error_t qxora_orcl_backup_piece_by_name(qxora_orcl_ctx *ctx, backup_piece_t **out,
                                            const char *handle)
{
    static const char fn[] = "qxora_orcl_backup_piece_by_name";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        // The handle travels as a bind value: a quote in a piece name is data.
        static const char sql[] =
            "select \tv$backup_piece.handle, \tv$backup_piece.set_stamp, "
            "\tv$backup_piece.set_count, \tv$backup_piece.device_type, "
            "\tv$backup_piece.recid, \tv$backup_piece.status, \tv$backup_piece.tag, "
            "\tv$backup_piece.piece#, \tv$backup_piece.copy# from \tv$backup_piece where "
            "\tv$backup_piece.handle=:1";
        if (out)
            *out = nullptr;
        std::string h = handle ? handle : "";
        qj_oci_column binds[] = {{h.data(), static_cast<int32_t>(h.size() + 1), SQLT_STR},
                                 {nullptr, 0, 0}};
        std::vector<backup_piece_t> rows;
        tqv_error_t err = read_rows<backup_piece_t>(ctx, sql, binds, piece_columns, rows, true);
        if (err)
            return err;
        tqv_logger_msg(ctx->logger, "%s: %s", fn, h.c_str());
        if (rows.empty() || (rows[0].set_stamp == 0 && rows[0].set_count == 0)) {
            tqv_logger_msg(ctx->logger,
                           "The backup piece could not be found: %s \n. The SQL statement run "
                           "was %s",
                           h.c_str(), sql);
            return tqv_error_raise(fn, QXORA_ORCL_AREA, CODE_NOT_FOUND, 33063,
                                   "The backup piece could not be found: %s", ARGDESC_STRING,
                                   h.c_str());
        }
        if (out)
            *out = copy_of(rows[0]);
        return nullptr;
    });
}

tqv_error_t qxora_orcl_backup_pieces_by_key(qxora_orcl_ctx *ctx, backup_piece_t **out,
                                            int32_t set_stamp, int32_t set_count)
{
    return logged(ctx, "qxora_orcl_backup_pieces_by_key", [&]() -> tqv_error_t {
        const std::string sql =
            key_sql("select \tv$backup_piece.handle, \tv$backup_piece.set_stamp, "
                    "\tv$backup_piece.set_count, \tv$backup_piece.device_type, "
                    "\tv$backup_piece.recid, \tv$backup_piece.status, \tv$backup_piece.tag, "
                    "\tv$backup_piece.piece#, \tv$backup_piece.copy#, \tv$backup_piece.con_id from "
                    "\tv$backup_piece where \tv$backup_piece.set_stamp='%d' and "
                    "\tv$backup_piece.set_count='%d' and \tv$backup_piece.device_type!='DISK' and "
                    "\tv$backup_piece.status!='D'",
                    set_stamp, set_count);
        if (out)
            *out = nullptr;
        std::vector<backup_piece_t> rows;
        tqv_error_t err = read_rows<backup_piece_t>(
            ctx, sql.c_str(), nullptr,
            [](backup_piece_t &p) {
                auto c = piece_columns(p);
                c.push_back(col(p.con_id));
                return c;
            },
            rows);
        if (err)
            return err;
        if (rows.empty() || (rows[0].set_stamp == 0 && rows[0].set_count == 0)) {
            tqv_logger_msg(ctx->logger,
                           "The backup pieces could not be found for the backup set "
                           "(set_count:%d set_stamp:%d)",
                           set_count, set_stamp);
            return nullptr;
        }
        if (out)
            *out = reversed_list(rows);
        return nullptr;
    });
}

tqv_error_t qxora_orcl_backup_set_by_key(qxora_orcl_ctx *ctx, backup_set_t **set, int32_t set_stamp,
                                         int32_t set_count)
{
    static const char fn[] = "qxora_orcl_backup_set_by_key";
    return logged(ctx, fn, [&]() -> tqv_error_t {
        const std::string sql =
            key_sql("select \tv$backup_set.recid, \tv$backup_set.backup_type, "
                    "\tv$backup_set.incremental_level, \tv$backup_set_details.device_type from "
                    "\tv$backup_set, v$backup_set_details where "
                    "\tv$backup_set_details.set_stamp=v$backup_set.set_stamp and "
                    "\tv$backup_set_details.set_count=v$backup_set.set_count and "
                    "\tv$backup_set.set_stamp='%d' and \tv$backup_set.set_count='%d'",
                    set_stamp, set_count);
        std::vector<backup_set_t> rows;
        tqv_error_t err = read_rows<backup_set_t>(
            ctx, sql.c_str(), nullptr,
            [](backup_set_t &s) -> std::vector<qj_oci_column> {
                return {col(s.recid), col(s.backup_type), col(s.incremental_level),
                        col(s.device_type)};
            },
            rows, true);
        if (err)
            return err;
        if (rows.empty() || rows[0].recid == 0)
            return tqv_error_raise(fn, QXORA_ORCL_AREA, CODE_NOT_FOUND, 34395,
                                   "The backup set could not be found for the backup "
                                   "set(set_count:%d set_stamp:%d):",
                                   ARGDESC_INT, inttostr(set_count), ARGDESC_INT,
                                   inttostr(set_stamp));
        if (!set)
            return nullptr;
        if (!*set)
            *set = qxora_orcl_new_set(set_stamp, set_count);
        backup_set_t *s = *set;
        s->set_stamp = set_stamp;
        s->set_count = set_count;
        s->recid = rows[0].recid;
        memcpy(s->backup_type, rows[0].backup_type, sizeof s->backup_type);
        s->incremental_level = rows[0].incremental_level;
        memcpy(s->device_type, rows[0].device_type, sizeof s->device_type);
        return nullptr;
    });
}

tqv_error_t qxora_orcl_backup_datafiles_by_key(qxora_orcl_ctx *ctx, backup_datafile_t **out,
                                               int32_t set_stamp, int32_t set_count)
{
    return logged(ctx, "qxora_orcl_backup_datafiles_by_key", [&]() -> tqv_error_t {
        const std::string sql = key_sql(
            "select \tv$backup_datafile.recid, \tv$backup_datafile.stamp, "
            "\tv$backup_datafile.file#, \tv$backup_datafile.incremental_level, "
            "\tv$backup_datafile.creation_change#, \tv$backup_datafile.checkpoint_change#, "
            "\tv$backup_datafile.incremental_change#, \tv$backup_datafile.completion_time, "
            "\tv$datafile.name, \tv$datafile.con_id from \tv$backup_datafile, \tv$datafile "
            "where \tv$backup_datafile.set_stamp='%d' and \tv$backup_datafile.set_count='%d' "
            "and \tv$backup_datafile.file#=v$datafile.file# (+)",
            set_stamp, set_count);
        if (out)
            *out = nullptr;
        std::vector<backup_datafile_t> rows;
        tqv_error_t err = read_rows<backup_datafile_t>(
            ctx, sql.c_str(), nullptr,
            [](backup_datafile_t &d) -> std::vector<qj_oci_column> {
                return {col(d.recid),
                        col(d.stamp),
                        col(d.file_number),
                        col(d.incremental_level),
                        col(d.creation_change_number),
                        col(d.checkpoint_change_number),
                        col(d.incremental_change_number),
                        date_col(d.completion_time),
                        col(d.file_name),
                        col(d.con_id)};
            },
            rows);
        if (err)
            return err;
        if (rows.empty() || rows[0].file_name[0] == 0) {
            tqv_logger_msg(ctx->logger,
                           "The datafiles could not be found for the backup set (set_count:%d "
                           "set_stamp:%d)",
                           set_count, set_stamp);
            return nullptr;
        }
        if (out)
            *out = reversed_list(rows);
        return nullptr;
    });
}

namespace {

tqv_error_t file_key(qxora_orcl_ctx *ctx, const char *fn, const char *format, const char *what,
                     backup_file_key_t **out, int32_t set_stamp, int32_t set_count)
{
    return logged(ctx, fn, [&]() -> tqv_error_t {
        const std::string sql = key_sql(format, set_stamp, set_count);
        if (out)
            *out = nullptr;
        std::vector<backup_file_key_t> rows;
        tqv_error_t err = read_rows<backup_file_key_t>(
            ctx, sql.c_str(), nullptr,
            [](backup_file_key_t &k) -> std::vector<qj_oci_column> {
                return {col(k.recid), col(k.stamp)};
            },
            rows, true);
        if (err)
            return err;
        if (rows.empty() || rows[0].recid == 0) {
            tqv_logger_msg(ctx->logger,
                           "The %s could not be found for the backup set (set_count:%d "
                           "set_stamp:%d)",
                           what, set_count, set_stamp);
            return nullptr;
        }
        if (out) {
            *out = static_cast<backup_file_key_t *>(xcalloc(1, sizeof(backup_file_key_t)));
            **out = rows[0];
            (*out)->set_stamp = set_stamp;
            (*out)->set_count = set_count;
        }
        return nullptr;
    });
}

}  // namespace

tqv_error_t qxora_orcl_backup_spfile_by_key(qxora_orcl_ctx *ctx, backup_file_key_t **out,
                                            int32_t set_stamp, int32_t set_count)
{
    return file_key(ctx, "qxora_orcl_backup_spfile_by_key",
                    "select \tv$backup_spfile.recid, \tv$backup_spfile.stamp from "
                    "\tv$backup_spfile where \tv$backup_spfile.set_stamp='%d' and "
                    "\tv$backup_spfile.set_count='%d'",
                    "spfile", out, set_stamp, set_count);
}

tqv_error_t qxora_orcl_backup_controlfile_by_key(qxora_orcl_ctx *ctx, backup_file_key_t **out,
                                                 int32_t set_stamp, int32_t set_count)
{
    return file_key(ctx, "qxora_orcl_backup_controlfile_by_key",
                    "select \tv$backup_datafile.recid, \tv$backup_datafile.stamp from "
                    "\tv$backup_datafile where \tv$backup_datafile.set_stamp='%d' and "
                    "\tv$backup_datafile.set_count='%d'",
                    "control file", out, set_stamp, set_count);
}

tqv_error_t qxora_orcl_get_pdbseed_datafile_number(qxora_orcl_ctx *ctx, val **values)
{
    return logged(ctx, "qxora_orcl_get_pdbseed_datafile_number", [&]() -> tqv_error_t {
        static const char sql[] =
            "select \t\tdf.file# \tfrom \t\tv$containers con, v$datafile df \twhere "
            "\t\tcon.con_id='2' and \t\tcon.con_id = df.con_id \torder by con.con_id, df.file#";
        struct number_row {
            uint64_t file_number;
        };
        std::vector<number_row> rows;
        tqv_error_t err = read_rows<number_row>(
            ctx, sql, nullptr,
            [](number_row &r) -> std::vector<qj_oci_column> { return {col(r.file_number)}; }, rows);
        if (err) {
            tqv_logger_msg(ctx->logger, "qj_oci_run_sql_stmt query failed");
            return err;
        }
        if (rows.empty()) {
            tqv_logger_msg(ctx->logger, "The PDB$SEED datafiles could not be found");
            return nullptr;
        }
        for (const number_row &r : rows) {
            char text[32];
            snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(r.file_number));
            if (values)
                vallist_add(values, text);
        }
        return nullptr;
    });
}

tqv_error_t qxora_orcl_pdbseed_backup_datafiles_by_filenumber(qxora_orcl_ctx *ctx,
                                                              backup_datafile_t **list,
                                                              int32_t file_number)
{
    return logged(ctx, "qxora_orcl_pdbseed_backup_datafiles_by_filenumber", [&]() -> tqv_error_t {
        char sql[2048];
        snprintf(sql, sizeof sql,
                 "select \t\t\t\tv$backup_datafile.set_count, \t\t\t\tv$backup_datafile.set_stamp, "
                 "\t\t\t\tv$datafile.file# \t\t\tfrom \t\t\t\tv$backup_datafile, "
                 "\t\t\t\tv$datafile \t\t\twhere \t\t\t\tv$backup_datafile.incremental_level=0 "
                 "and \t\t\t\tv$backup_datafile.file#=v$datafile.file# (+) and "
                 "\t\t\t\tv$datafile.file#=%d \t\t\torder by v$backup_datafile.set_stamp desc "
                 "\t\t\tfetch first 1 row only",
                 file_number);
        std::vector<backup_datafile_t> rows;
        tqv_error_t err = read_rows<backup_datafile_t>(
            ctx, sql, nullptr,
            [](backup_datafile_t &d) -> std::vector<qj_oci_column> {
                return {col(d.set_count), col(d.set_stamp), col(d.file_number)};
            },
            rows, true);
        if (err) {
            tqv_logger_msg(ctx->logger, "qj_oci_run_sql_stmt query failed");
            return err;
        }
        if (!rows.empty() && list)
            append_tail(list, copy_of(rows[0]));
        return nullptr;
    });
}

tqv_error_t qxora_orcl_pdbseed_backup_handle_by_key(qxora_orcl_ctx *ctx, backup_piece_t **list,
                                                    int32_t set_stamp, int32_t set_count)
{
    return logged(ctx, "qxora_orcl_pdbseed_backup_handle_by_key", [&]() -> tqv_error_t {
        const std::string sql = key_sql(
            "select \t\t\t\tv$backup_piece.handle, \t\t\t\tv$backup_piece.set_stamp, "
            "\t\t\t\tv$backup_piece.set_count, \t\t\t\tv$backup_piece.device_type, "
            "\t\t\t\tv$backup_piece.recid, \t\t\t\tv$backup_piece.status, "
            "\t\t\t\tv$backup_piece.tag, \t\t\t\tv$backup_piece.piece#, "
            "\t\t\t\tv$backup_piece.copy# \t\t\tfrom \t\t\t\tv$backup_piece \t\t\twhere "
            "\t\t\t\tv$backup_piece.set_stamp='%d' and \t\t\t\tv$backup_piece.set_count='%d' "
            "and \t\t\t\tv$backup_piece.device_type!='DISK' and "
            "\t\t\t\tv$backup_piece.status!='D'",
            set_stamp, set_count);
        std::vector<backup_piece_t> rows;
        tqv_error_t err = read_rows<backup_piece_t>(ctx, sql.c_str(), nullptr, piece_columns, rows,
                                                    true);
        if (err) {
            tqv_logger_msg(ctx->logger, "qj_oci_run_sql_stmt query failed");
            return err;
        }
        if (!rows.empty() && (rows[0].set_stamp != 0 || rows[0].set_count != 0) && list)
            append_tail(list, copy_of(rows[0]));
        return nullptr;
    });
}

tqv_error_t qxora_orcl_datafile_chain_rows(qxora_orcl_ctx *ctx, const backup_datafile_t *file,
                                           backup_datafile_t **out)
{
    return logged(ctx, "qxora_orcl_datafile_chain_rows", [&]() -> tqv_error_t {
        if (out)
            *out = nullptr;
        if (!file)
            return nullptr;
        char sql[2048];
        snprintf(sql, sizeof sql,
                 "select \trecid, stamp, file#, \tset_stamp, set_count, \tincremental_level, "
                 "creation_change#, \tcheckpoint_change#, incremental_change#, "
                 "\tcompletion_time from         v$backup_datafile start with \tstamp = %d and "
                 "recid=%d  connect by \tPRIOR incremental_change# = checkpoint_change# and "
                 "        PRIOR file# = file# UNION select         recid, stamp, file#,       "
                 "  set_stamp, set_count,         incremental_level, creation_change#,        "
                 " checkpoint_change#, incremental_change#,         completion_time from      "
                 "   v$backup_datafile start with         stamp = %d and recid=%d  connect by "
                 "        PRIOR checkpoint_change# = incremental_change# and         PRIOR "
                 "file# = file#",
                 file->stamp, file->recid, file->stamp, file->recid);
        std::vector<backup_datafile_t> rows;
        tqv_error_t err = read_rows<backup_datafile_t>(
            ctx, sql, nullptr,
            [](backup_datafile_t &d) -> std::vector<qj_oci_column> {
                return {col(d.recid),
                        col(d.stamp),
                        col(d.file_number),
                        col(d.set_stamp),
                        col(d.set_count),
                        col(d.incremental_level),
                        col(d.creation_change_number),
                        col(d.checkpoint_change_number),
                        col(d.incremental_change_number),
                        date_col(d.completion_time)};
            },
            rows);
        if (err)
            return err;
        // Fetch order, for the caller's own grouping.
        backup_datafile_t *head = nullptr;
        for (const backup_datafile_t &r : rows)
            append_tail(&head, copy_of(r));
        if (out)
            *out = head;
        else
            qxora_orcl_free_datafiles(head);
        return nullptr;
    });
}

backup_set_t *qxora_orcl_new_set(int32_t set_stamp, int32_t set_count)
{
    auto *s = static_cast<backup_set_t *>(xcalloc(1, sizeof(backup_set_t)));
    s->set_stamp = set_stamp;
    s->set_count = set_count;
    return s;
}

namespace {

void print_piece(tqv_logger_t lg, const char *name, const backup_piece_t *p)
{
    tqv_logger_dump_msg(lg, name, "backup_piece_t {");
    tqv_logger_dump_push_tab(lg);
    tqv_logger_dump_msg(lg, name, "set_stamp: %d", p->set_stamp);
    tqv_logger_dump_msg(lg, name, "set_count: %d", p->set_count);
    tqv_logger_dump_msg(lg, name, "recid: %d", p->recid);
    tqv_logger_dump_msg(lg, name, "device_type: %s", p->device_type);
    char *mbt = qxora_bp_name_to_mbt(p->handle);
    tqv_logger_dump_msg(lg, name, "handle: %s", mbt ? mbt : p->handle);
    free(mbt);
    tqv_logger_dump_msg(lg, name, "status: %s", p->status);
    tqv_logger_dump_msg(lg, name, "tag: %s", p->tag);
    tqv_logger_dump_msg(lg, name, "copy#: %d", p->copy_number);
    tqv_logger_dump_pop_tab(lg);
    tqv_logger_dump_msg(lg, name, "}");
}

void print_datafile(tqv_logger_t lg, const char *name, const backup_datafile_t *d)
{
    tqv_logger_dump_msg(lg, name, "backup_datafile_t {");
    tqv_logger_dump_push_tab(lg);
    tqv_logger_dump_msg(lg, name, "set_stamp: %d", d->set_stamp);
    tqv_logger_dump_msg(lg, name, "set_count: %d", d->set_count);
    tqv_logger_dump_msg(lg, name, "file_number: %d", d->file_number);
    tqv_logger_dump_msg(lg, name, "file_name: %s", d->file_name);
    tqv_logger_dump_msg(lg, name, "incremental_level: %d", d->incremental_level);
    tqv_logger_dump_msg(lg, name, "creation_change_number: %lu",
                        static_cast<unsigned long>(d->creation_change_number));
    tqv_logger_dump_msg(lg, name, "checkpoint_change_number: %lu",
                        static_cast<unsigned long>(d->checkpoint_change_number));
    tqv_logger_dump_msg(lg, name, "incremental_change_number: %lu",
                        static_cast<unsigned long>(d->incremental_change_number));
    tqv_logger_dump_pop_tab(lg);
    tqv_logger_dump_msg(lg, name, "}");
}

void print_set(tqv_logger_t lg, const char *name, const backup_set_t *s)
{
    tqv_logger_dump_msg(lg, name, "backup_set_t {");
    tqv_logger_dump_push_tab(lg);
    tqv_logger_dump_msg(lg, name, "set_stamp: %d", s->set_stamp);
    tqv_logger_dump_msg(lg, name, "set_count: %d", s->set_count);
    tqv_logger_dump_msg(lg, name, "recid: %d", s->recid);
    tqv_logger_dump_msg(lg, name, "anyincr: %s", s->anyincr == 1 ? "TRUE" : "FALSE");
    tqv_logger_dump_msg(lg, name, "backup_type: %s", s->backup_type);
    tqv_logger_dump_msg(lg, name, "incremental_level: %d", s->incremental_level);
    tqv_logger_dump_msg(lg, name, "bp_list:");
    tqv_logger_dump_push_tab(lg);
    for (const backup_piece_t *p = s->bp_list; p; p = p->next) {
        print_piece(lg, name, p);
        tqv_logger_dump_msg(lg, name, "\n");
    }
    tqv_logger_dump_pop_tab(lg);
    tqv_logger_dump_msg(lg, name, "bf_list:");
    tqv_logger_dump_push_tab(lg);
    for (const backup_datafile_t *d = s->bf_list; d; d = d->next) {
        print_datafile(lg, name, d);
        tqv_logger_dump_msg(lg, name, "\n");
    }
    tqv_logger_dump_pop_tab(lg);
    tqv_logger_dump_pop_tab(lg);
    tqv_logger_dump_msg(lg, name, "}");
}

}  // namespace

void qxora_orcl_print_bundles(qxora_orcl_ctx *ctx, const char *name, const backup_bundle_t *bundles)
{
    tqv_logger_t lg = ctx ? ctx->logger : nullptr;
    tqv_logger_dump_msg(lg, name,
                        "---------------------------------------------------------------------");
    tqv_logger_dump_msg(lg, name, "Backup bundle(s):");
    for (const backup_bundle_t *b = bundles; b; b = b->next) {
        tqv_logger_dump_push_tab(lg);
        tqv_logger_dump_msg(lg, name, "bundle (%d):", b->number);
        tqv_logger_dump_push_tab(lg);
        for (const backup_set_t *s = b->sets; s; s = s->next)
            print_set(lg, name, s);
        tqv_logger_dump_pop_tab(lg);
        tqv_logger_dump_pop_tab(lg);
    }
}

void qxora_orcl_free_pieces(backup_piece_t *list)
{
    while (list) {
        backup_piece_t *next = list->next;
        free(list);
        list = next;
    }
}

void qxora_orcl_free_datafiles(backup_datafile_t *list)
{
    while (list) {
        backup_datafile_t *next = list->next;
        free(list);
        list = next;
    }
}

void qxora_orcl_free_sets(backup_set_t *list)
{
    while (list) {
        backup_set_t *next = list->next;
        qxora_orcl_free_pieces(list->bp_list);
        qxora_orcl_free_datafiles(list->bf_list);
        free(list);
        list = next;
    }
}

void qxora_orcl_free_bundles(backup_bundle_t *list)
{
    while (list) {
        backup_bundle_t *next = list->next;
        qxora_orcl_free_sets(list->sets);
        free(list);
        list = next;
    }
}

void qxora_orcl_free_bases(backup_datafile_base_t *list)
{
    while (list) {
        backup_datafile_base_t *next = list->next;
        qxora_orcl_free_datafiles(list->incremental);
        qxora_orcl_free_datafiles(list->full);
        free(list);
        list = next;
    }
}
