// krixmysqlclient's request loop and its twelve handlers.
#include "mysql/client/mysqlcn_serve.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "backup/mysql/mysqlclnt.h"
#include "messages/errtype.h"
#include "messages/render.h"
#include "module/app/krix_product.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_debuglog.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr int Code = 53000;
constexpr int Detail = 5;
constexpr const char *Program = "krixmysqlclient";
constexpr uint32_t App_type_mysql = 7;
constexpr size_t Statement_max = 1048576;
constexpr size_t Status_statement_max = 1024;
// A body follows its head at once; only the wait for the next head is open.
constexpr int Body_wait_ms = 60 * 1000;
constexpr int Parent_check_ms = 1000;
// Every wait on the MySQL server is bounded: the connect by its own bound,
// each read and write by QVR_MYSQL_SERVER_WAIT_S (whole seconds).
constexpr unsigned int Connect_timeout_s = 60;
constexpr unsigned int Server_wait_s = 900;

using unique_text = std::unique_ptr<char, decltype(&free)>;

errinfo *fail(const char *text)
{
    return msg_create(0, Code, "%s", ARGDESC_STRING, text);
}

errinfo *fail_with(const char *format, const char *text)
{
    return msg_create(0, Code, format, ARGDESC_STRING, text ? text : "");
}

std::string text_of(const errinfo *err)
{
    char *place = nullptr;
    render_structext_dynamic(&place, "C", &err->structext);
    std::string text = place ? place : "";
    free(place);
    return text;
}

// Adds one value at the end of the named attribute, an empty text too.
void append_value(attr **list, const char *name, const char *text)
{
    attr *a = attrlist_find(*list, name);
    if (!a) {
        attrlist_setlist_nodup(list, name, val_new(text));
        return;
    }
    val **link = &a->values;
    while (*link)
        link = &(*link)->next;
    *link = val_new(text);
}

void add_own_error(attr **errors, const errinfo *err)
{
    append_value(errors, "MYSQL_CLNT_CN_ERROR", text_of(err).c_str());
}

// The handle's code and text into the list after a MySQL call.
void add_mysql_error(const mysqlcn_lib *lib, attr **errors)
{
    err_free(mysqlcn_get_mysql_err(lib, errors));
}

enum class Body { none, string, values, attributes };

struct Reply {
    Body kind = Body::none;
    const char *text = nullptr;
    const val *values = nullptr;
    const attr *attributes = nullptr;
};

errinfo *serialize_reply(tqv_logger_t logger, const Reply &reply, char **buf, uint32_t *size)
{
    switch (reply.kind) {
    case Body::string:
        return mysqlclnt_serialize_string(logger, reply.text, buf, size);
    case Body::values:
        return mysqlclnt_serialize_vallist(logger, reply.values, buf, size);
    case Body::attributes:
        if (!reply.attributes) {
            // An empty list is its present flag 0 alone, as for values.
            return mysqlclnt_serialize_vallist(logger, nullptr, buf, size);
        }
        return mysqlclnt_serialize_attrlist(logger, reply.attributes, buf, size);
    case Body::none:
        break;
    }
    *buf = nullptr;
    *size = 0;
    return nullptr;
}

// Answers the request: on success the reply body, on failure the request's
// error value and the error list. A success body that cannot be encoded is
// a failure of the connector's own (nothing was written yet), so the client
// always gets an answer. Returns the handler's result.
errinfo *answer(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head, int32_t error_value,
                errinfo *err, attr **errors, const Reply &ok)
{
    if (!err) {
        char *raw = nullptr;
        uint32_t size = 0;
        err = serialize_reply(logger, ok, &raw, &size);
        unique_text body(raw, &free);
        if (err) {
            add_own_error(errors, err);
        } else {
            head->length = static_cast<int32_t>(size);
            head->error = 0;
            errinfo *sent = mysqlclnt_send_msghead(logger, ctx->write_fd, head);
            if (!sent && size &&
                mysqlclnt_write_pipe(logger, ctx->write_fd, raw, size) !=
                    static_cast<ssize_t>(size))
                sent = msg_create(0, Code, "Write the data to pipe failed: %d.", ARGDESC_INT,
                                  inttostr(-1));
            return sent;
        }
    }
    tqv_log_errinfo(logger, err);
    if (!*errors)
        add_own_error(errors, err);
    head->error = error_value;
    if (errinfo *sent = mysqlclnt_send_attrlist(logger, ctx->write_fd, head, *errors)) {
        tqv_log_errinfo(logger, sent);
        err_free(sent);
    }
    return err;
}

// The connection, or the connector's own error (into the list as well).
errinfo *connected(const mysqlcn_ctx *ctx, attr **errors)
{
    errinfo *err = nullptr;
    if (!ctx)
        err = fail("The input parameter 'mysqlcn_ctx' is NULL.");
    else if (!ctx->lib_handle)
        err = fail("The input parameter 'mysqllib_p' is NULL.");
    else if (!ctx->lib_handle->mysql_handle)
        err = fail("The input parameter 'mysqllib_p->mysql_handle' is NULL.");
    if (err)
        add_own_error(errors, err);
    return err;
}

// Fetches the rows of the statement's result; `each` sees every row. A row
// stream that ends with an error is a failure, not a short answer.
template <typename Each>
errinfo *fetch_rows(const mysqlcn_lib *lib, attr **errors, Each each)
{
    MYSQL *h = lib->mysql_handle;
    MYSQL_RES *res = lib->mysql_use_result(h);
    if (res) {
        unsigned int fields = lib->mysql_num_fields(res);
        MYSQL_FIELD *names = lib->mysql_fetch_fields(res);
        while (MYSQL_ROW row = lib->mysql_fetch_row(res))
            each(row, fields, names);
    }
    errinfo *err = nullptr;
    if (lib->mysql_errno(h) != 0) {
        add_mysql_error(lib, errors);
        err = fail_with("The mysql_fetch_row operation failed with error: %s", lib->mysql_error(h));
    }
    if (res)
        lib->mysql_free_result(res);
    return err;
}

// mysql_query, the handle's error entries after it, then the rows.
template <typename Each>
errinfo *run_statement(tqv_logger_t logger, const mysqlcn_lib *lib, const std::string &sql,
                       attr **errors, Each each)
{
    tqv_logger_msg_level(logger, Detail, "The statement is: %s", sql.c_str());
    MYSQL *h = lib->mysql_handle;
    int rc = lib->mysql_query(h, sql.c_str());
    add_mysql_error(lib, errors);
    if (rc != 0)
        return fail_with("The mysql_query operation failed with error: %s", lib->mysql_error(h));
    return fetch_rows(lib, errors, each);
}

// The first column of every row, in order.
errinfo *first_column(tqv_logger_t logger, const mysqlcn_lib *lib, const std::string &sql,
                      attr **errors, val **out)
{
    val **tail = out;
    return run_statement(logger, lib, sql, errors,
                         [&](MYSQL_ROW row, unsigned int n, MYSQL_FIELD *) {
                             *tail = val_new(n > 0 && row[0] ? row[0] : "");
                             tail = &(*tail)->next;
                         });
}

// A query handler whose statement needs no request body.
errinfo *serve_rows(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head, const char *sql,
                    bool rows)
{
    attr *errors = nullptr;
    val *values = nullptr;
    errinfo *err = connected(ctx, &errors);
    if (!err)
        err = first_column(logger, ctx->lib_handle, sql, &errors, &values);
    Reply ok;
    if (rows) {
        ok.kind = Body::values;
        ok.values = values;
    }
    err = answer(logger, ctx, head, 2, err, &errors, ok);
    vallist_free(values);
    attrlist_free(errors);
    return err;
}

// "`name`" with every backquote doubled.
std::string identifier(const char *name)
{
    std::string out = "`";
    for (const char *c = name; *c; ++c) {
        if (*c == '`')
            out += '`';
        out += *c;
    }
    return out + "`";
}

// '...' with backslashes escaped and quotes doubled, which stays one
// literal whether or not the server takes backslashes as escapes.
std::string literal(const char *text)
{
    std::string out = "'";
    for (const char *c = text; *c; ++c) {
        if (*c == '\\')
            out += '\\';
        else if (*c == '\'')
            out += '\'';
        out += *c;
    }
    return out + "'";
}

errinfo *check_length(const std::string &sql, size_t limit)
{
    if (sql.size() < limit)
        return nullptr;
    return msg_create(0, Code, "The statement of %s bytes does not fit the buffer of %s.",
                      ARGDESC_INT, inttostr(static_cast<int>(sql.size())), ARGDESC_INT,
                      inttostr(static_cast<int>(limit)));
}

// The string body of the request; a failure goes into the list.
errinfo *read_string(tqv_logger_t logger, mysqlcn_ctx *ctx, const mysqlclnt_msghead *head,
                     attr **errors, char **out)
{
    errinfo *err = mysqlclnt_recv_string(logger, ctx->read_fd, static_cast<uint32_t>(head->length),
                                         out);
    if (err)
        add_own_error(errors, err);
    return err;
}

errinfo *read_attributes(tqv_logger_t logger, mysqlcn_ctx *ctx, const mysqlclnt_msghead *head,
                         attr **errors, attr **out)
{
    errinfo *err = mysqlclnt_recv_attrlist(logger, ctx->read_fd,
                                           static_cast<uint32_t>(head->length), out);
    if (err)
        add_own_error(errors, err);
    return err;
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// MYSQL_PORT as a port number; 0 when absent.
errinfo *port_of(const attr *parms, unsigned int *port)
{
    *port = 0;
    const char *text = first_value(parms, "MYSQL_PORT");
    if (!text || !*text)
        return nullptr;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno || *end || v > 65535 || *text == '-' || *text == '+')
        return fail_with("The MYSQL_PORT value '%s' is not a port number.", text);
    *port = static_cast<unsigned int>(v);
    return nullptr;
}

unsigned int server_wait_s()
{
    const char *text = getenv("QVR_MYSQL_SERVER_WAIT_S");
    if (!text || !*text)
        return Server_wait_s;
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    return *end == '\0' && v > 0 && v <= 86400 && *text != '-' ? static_cast<unsigned int>(v)
                                                               : Server_wait_s;
}

// mysql_options with the bounds, the option file and the character set.
errinfo *set_options(const mysqlcn_lib *lib, const char *cnf, attr **errors)
{
    MYSQL *h = lib->mysql_handle;
    const unsigned int io_s = server_wait_s(), connect_s = Connect_timeout_s;
    bool failed = lib->mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &connect_s) != 0 ||
                  lib->mysql_options(h, MYSQL_OPT_READ_TIMEOUT, &io_s) != 0 ||
                  lib->mysql_options(h, MYSQL_OPT_WRITE_TIMEOUT, &io_s) != 0 ||
                  (cnf && lib->mysql_options(h, MYSQL_READ_DEFAULT_FILE, cnf) != 0) ||
                  lib->mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8") != 0;
    if (!failed)
        return nullptr;
    add_mysql_error(lib, errors);
    return fail_with("The mysql_options operation failed with error: %s", lib->mysql_error(h));
}

// The statements are escaped for utf8, which the connection asks for; an
// option file (default-character-set, init-command) can change it at
// connect time, and in a character set such as gbk a multi-byte character
// swallows the backslash or quote that keeps a name one literal.
errinfo *check_charset(tqv_logger_t logger, const mysqlcn_lib *lib, attr **errors)
{
    val *names = nullptr;
    errinfo *err = first_column(logger, lib, "select @@character_set_client", errors, &names);
    const std::string charset = names ? names->text : "";
    vallist_free(names);
    if (err)
        return err;
    if (charset == "utf8" || charset == "utf8mb3" || charset == "utf8mb4")
        return nullptr;
    return fail_with("The connection's character set is '%s', not utf8: names in its statements "
                     "could be read as SQL.",
                     charset.c_str());
}

// Loads the library and connects with the request's parameters; the table
// is handed out only when connected.
errinfo *open_connection(tqv_logger_t logger, const attr *parms, attr **errors, mysqlcn_lib **out)
{
    unsigned int port = 0;
    if (errinfo *err = port_of(parms, &port)) {
        add_own_error(errors, err);
        return err;
    }
    auto *lib = static_cast<mysqlcn_lib *>(calloc(1, sizeof(mysqlcn_lib)));
    if (!lib) {
        errinfo *err = fail("Could not allocate memory.");
        add_own_error(errors, err);
        return err;
    }
    errinfo *err = mysqlcn_load_lib(first_value(parms, "MYSQL_LIB_PATH"), lib);
    if (err) {
        add_own_error(errors, err);
        free(lib);
        return err;
    }
    lib->mysql_handle = lib->mysql_init(nullptr);
    if (!lib->mysql_handle) {
        err = fail("The 'mysql_init' function failed.");
        add_own_error(errors, err);
    }
    if (!err)
        err = set_options(lib, first_value(parms, "my.cnf"), errors);
    if (!err &&
        !lib->mysql_real_connect(lib->mysql_handle, first_value(parms, "host"),
                                 first_value(parms, "MYSQL_USER"), first_value(parms, "USER_PSWD"),
                                 first_value(parms, "MYSQL_DATABASES"), port,
                                 first_value(parms, "socket"), 0)) {
        add_mysql_error(lib, errors);
        err = fail_with("The mysql_real_connect operation failed with error: %s",
                        lib->mysql_error(lib->mysql_handle));
    }
    if (!err && (err = check_charset(logger, lib, errors)))
        add_own_error(errors, err);
    if (err) {
        mysqlcn_unload_lib(lib);
        free(lib);
        return err;
    }
    tqv_logger_msg_level(logger, Detail, "The mysql_real_connect operation succeeded.");
    *out = lib;
    return nullptr;
}

void drop_connection(mysqlcn_ctx *ctx)
{
    if (ctx->lib_handle) {
        mysqlcn_unload_lib(ctx->lib_handle);
        free(ctx->lib_handle);
        ctx->lib_handle = nullptr;
    }
}

const char *const Instance_statements[] = {
    "show variables like 'datadir'",
    "show variables like 'innodb_log_file_size'",
    "show variables like 'innodb_log_files_in_group'",
    "show variables like 'log_bin'",
    "show variables like 'log_bin_basename'",
    "show variables like 'log_bin_index'",
    "show variables like 'max_binlog_size'",
    "show variables like 'pid_file'",
    "show variables like 'hostname'",
    "show variables like 'port'",
    "show variables like 'socket'",
    "show variables like 'version'",
    "show variables like 'version_comment'",
    "show variables like 'version_compile_machine'",
    "show variables like 'version_compile_os'",
};

}  // namespace

errinfo *mysqlcn_connect(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    tqv_logger_entry_msg(logger, "mysqlcn_connect");
    attr *errors = nullptr, *parms = nullptr;
    errinfo *err = read_attributes(logger, ctx, head, &errors, &parms);
    if (!err) {
        // A new connection replaces the old one, which would stay open unused.
        drop_connection(ctx);
        err = open_connection(logger, parms, &errors, &ctx->lib_handle);
    }
    attrlist_free(parms);
    err = answer(logger, ctx, head, 1, err, &errors, Reply{});
    attrlist_free(errors);
    tqv_logger_exit_msg_errinfo(logger, "mysqlcn_connect", err);
    return err;
}

errinfo *mysqlcn_get_bin_logs(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    return serve_rows(logger, ctx, head, "show binary logs", true);
}

errinfo *mysqlcn_flush_logs(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    return serve_rows(logger, ctx, head, "flush logs", false);
}

errinfo *mysqlcn_get_slave_status(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    return serve_rows(logger, ctx, head, "show slave status", true);
}

errinfo *mysqlcn_show_databases(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    return serve_rows(logger, ctx, head, "show databases", true);
}

errinfo *mysqlcn_purge_bin_logs(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    attr *errors = nullptr;
    char *name = nullptr;
    errinfo *err = read_string(logger, ctx, head, &errors, &name);
    if (!err)
        err = connected(ctx, &errors);
    if (!err) {
        std::string sql = "purge binary logs to " + literal(name);
        if ((err = check_length(sql, Statement_max)))
            add_own_error(&errors, err);
        else
            err = first_column(logger, ctx->lib_handle, sql, &errors, nullptr);
    }
    free(name);
    err = answer(logger, ctx, head, 2, err, &errors, Reply{});
    attrlist_free(errors);
    return err;
}

errinfo *mysqlcn_show_tables(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    attr *errors = nullptr;
    char *name = nullptr;
    val *tables = nullptr;
    errinfo *err = read_string(logger, ctx, head, &errors, &name);
    if (!err)
        err = connected(ctx, &errors);
    if (!err) {
        std::string sql = "show tables from " + identifier(name);
        if ((err = check_length(sql, Statement_max)))
            add_own_error(&errors, err);
        else
            err = first_column(logger, ctx->lib_handle, sql, &errors, &tables);
    }
    free(name);
    Reply ok;
    ok.kind = Body::values;
    ok.values = tables;
    err = answer(logger, ctx, head, 2, err, &errors, ok);
    vallist_free(tables);
    attrlist_free(errors);
    return err;
}

errinfo *mysqlcn_show_table_status(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    attr *errors = nullptr, *parms = nullptr, *status = nullptr;
    errinfo *err = read_attributes(logger, ctx, head, &errors, &parms);
    const char *database = first_value(parms, "database");
    const char *table = first_value(parms, "table");
    if (!err && (!parms || !database || !table)) {
        err = fail_with("The '%s' received incorrect parameters.", "mysqlcn_show_table_status");
        add_own_error(&errors, err);
    }
    if (!err)
        err = connected(ctx, &errors);
    if (!err) {
        std::string sql = "show table status from " + identifier(database) +
                          " where Name = " + literal(table);
        if ((err = check_length(sql, Status_statement_max))) {
            add_own_error(&errors, err);
        } else {
            bool first = true;
            err = run_statement(logger, ctx->lib_handle, sql, &errors,
                                [&](MYSQL_ROW row, unsigned int n, MYSQL_FIELD *fields) {
                                    for (unsigned int i = 0; first && i < n; ++i) {
                                        if (row[i])
                                            append_value(&status, fields[i].name, row[i]);
                                        else
                                            attrlist_setlist_nodup(&status, fields[i].name,
                                                                   nullptr);
                                    }
                                    first = false;
                                });
        }
    }
    attrlist_free(parms);
    Reply ok;
    ok.kind = Body::attributes;
    ok.attributes = status;
    err = answer(logger, ctx, head, 2, err, &errors, ok);
    attrlist_free(status);
    attrlist_free(errors);
    return err;
}

errinfo *mysqlcn_get_instance_info(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    attr *errors = nullptr, *info = nullptr;
    errinfo *err = connected(ctx, &errors);
    for (const char *sql : Instance_statements) {
        if (err)
            break;
        bool first = true;
        err = run_statement(logger, ctx->lib_handle, sql, &errors,
                            [&](MYSQL_ROW row, unsigned int n, MYSQL_FIELD *) {
                                if (first && n >= 2 && row[0])
                                    append_value(&info, row[0], row[1] ? row[1] : "");
                                first = false;
                            });
    }
    Reply ok;
    ok.kind = Body::attributes;
    ok.attributes = info;
    err = answer(logger, ctx, head, 9, err, &errors, ok);
    attrlist_free(info);
    attrlist_free(errors);
    return err;
}

errinfo *mysqlcn_shutdown_mysql(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    attr *errors = nullptr;
    errinfo *err = connected(ctx, &errors);
    if (!err) {
        const mysqlcn_lib *lib = ctx->lib_handle;
        if (lib->mysql_shutdown(lib->mysql_handle, SHUTDOWN_DEFAULT) != 0) {
            add_mysql_error(lib, &errors);
            err = fail_with("The mysql_shutdown operation failed with error: %s",
                            lib->mysql_error(lib->mysql_handle));
        }
    }
    err = answer(logger, ctx, head, 10, err, &errors, Reply{});
    attrlist_free(errors);
    return err;
}

errinfo *mysqlcn_mysql_stat(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    attr *errors = nullptr;
    const char *text = nullptr;
    errinfo *err = connected(ctx, &errors);
    if (!err) {
        const mysqlcn_lib *lib = ctx->lib_handle;
        text = lib->mysql_stat(lib->mysql_handle);
        if (!text) {
            add_mysql_error(lib, &errors);
            err = fail_with("The mysql_stat operation failed with error: %s",
                            lib->mysql_error(lib->mysql_handle));
        }
    }
    Reply ok;
    ok.kind = Body::string;
    ok.text = text;
    err = answer(logger, ctx, head, 11, err, &errors, ok);
    attrlist_free(errors);
    return err;
}

void mysqlcn_close(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    tqv_logger_entry_msg(logger, "mysqlcn_close");
    drop_connection(ctx);
    if (head && ctx->write_fd >= 0) {
        head->length = 0;
        head->error = 0;
        if (errinfo *sent = mysqlclnt_send_msghead(logger, ctx->write_fd, head)) {
            tqv_log_errinfo(logger, sent);
            err_free(sent);
        }
    }
    for (int32_t *fd : {&ctx->read_fd, &ctx->write_fd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    tqv_logger_exit_msg_errinfo(logger, "mysqlcn_close", nullptr);
}

namespace {

bool parent_alive(pid_t parent)
{
    return getppid() == parent || kill(parent, 0) == 0 || errno == EPERM;
}

// Waits without a bound for the next head to begin, while the parent lives.
bool wait_for_head(tqv_logger_t logger, const mysqlcn_ctx &ctx)
{
    for (;;) {
        pollfd p{ctx.read_fd, POLLIN, 0};
        int n = poll(&p, 1, Parent_check_ms);
        if (n > 0 || (n < 0 && errno != EINTR))
            return true;  // the read tells data, an end or an error
        if (n == 0 && !parent_alive(ctx.parent_pid)) {
            tqv_logger_msg_level(logger, 0, "The parent process '%d' has ended.",
                                 static_cast<int>(ctx.parent_pid));
            return false;
        }
    }
}

// Reads and drops a body that the request does not take, so that the next
// head is read in step.
errinfo *skip_body(tqv_logger_t logger, const mysqlcn_ctx &ctx, uint32_t length)
{
    char chunk[4096];
    while (length > 0) {
        size_t n = length < sizeof chunk ? length : sizeof chunk;
        if (mysqlclnt_read_pipe(logger, ctx.read_fd, chunk, n) != static_cast<ssize_t>(n))
            return msg_create(0, Code, "The mysqlclnt_read_pipe operation failed: %d.", ARGDESC_INT,
                              inttostr(-1));
        length -= static_cast<uint32_t>(n);
    }
    return nullptr;
}

// The next request's head; a failure (the client gone, or a head no body
// length can follow) ends the loop.
errinfo *next_head(tqv_logger_t logger, const mysqlcn_ctx &ctx, mysqlclnt_msghead *head)
{
    *head = {};
    if (!wait_for_head(logger, ctx))
        return fail("The parent process has ended.");
    if (errinfo *err = mysqlclnt_recv_msghead(logger, ctx.read_fd, head))
        return err;
    if (head->length < 0 || static_cast<uint32_t>(head->length) > MYSQLCLNT_BODY_MAX)
        return msg_create(0, Code, "The message head announces a body of %d bytes.", ARGDESC_INT,
                          inttostr(head->length));
    return nullptr;
}

bool takes_body(int32_t type)
{
    return type == 1 || type == 4 || type == 7 || type == 8;
}

// Runs the handler of a request of type 2 to 11.
errinfo *dispatch(tqv_logger_t logger, mysqlcn_ctx *ctx, mysqlclnt_msghead *head)
{
    switch (head->code) {
    case 2:
        return mysqlcn_get_bin_logs(logger, ctx, head);
    case 3:
        return mysqlcn_flush_logs(logger, ctx, head);
    case 4:
        return mysqlcn_purge_bin_logs(logger, ctx, head);
    case 5:
        return mysqlcn_get_slave_status(logger, ctx, head);
    case 6:
        return mysqlcn_show_databases(logger, ctx, head);
    case 7:
        return mysqlcn_show_tables(logger, ctx, head);
    case 8:
        return mysqlcn_show_table_status(logger, ctx, head);
    case 9:
        return mysqlcn_get_instance_info(logger, ctx, head);
    case 10:
        return mysqlcn_shutdown_mysql(logger, ctx, head);
    default:
        return mysqlcn_mysql_stat(logger, ctx, head);
    }
}

// Serves requests until close, a failed connect or a failed head; the
// result of the last handler run (or of the failed head) is the caller's.
errinfo *request_loop(tqv_logger_t logger, mysqlcn_ctx *ctx)
{
    errinfo *last = nullptr;
    for (;;) {
        mysqlclnt_msghead head{};
        errinfo *err = next_head(logger, *ctx, &head);
        const int32_t type = head.code;
        if (!err && !takes_body(type)) {
            err = skip_body(logger, *ctx, static_cast<uint32_t>(head.length));
            head.length = 0;
        }
        if (err) {
            tqv_log_errinfo(logger, err);
            err_free(last);
            return err;
        }
        if (type == MYSQLCLNT_CLOSE) {
            mysqlcn_close(logger, ctx, &head);
            return last;
        }
        if (type < MYSQLCLNT_CONNECT || type > MYSQLCLNT_CLOSE) {
            tqv_logger_msg_level(logger, Detail, "The request type '%d' is ignored.", type);
            continue;
        }
        err_free(last);
        if (type == MYSQLCLNT_CONNECT) {
            last = mysqlcn_connect(logger, ctx, &head);
            if (last)
                return last;
        } else {
            last = dispatch(logger, ctx, &head);
        }
    }
}

// Core files go into the program's own directory of the cores directory,
// which any user may write into: its mode is set through the directory
// locatecore checked, never by a path another user could have linked away.
void prepare_cores()
{
    const qj_shared_path cores = find_qvrapps_coresdir();
    if (cores.empty())
        return;
    locatecore(cores.shown(), Program);
    qj_shared_dir(cores / Program, 01777, QJ_SHARED_SET_MODE, nullptr);
}

std::string debug_log_path()
{
    char *name = nullptr;
    err_free(get_app_debug_file(Program, App_type_mysql, getpid(), 0, &name));
    unique_text owned(name, &free);
    const qj_shared_path logs = find_qvrapps_logsdir();
    if (!name || logs.empty())
        return std::string();
    // The module logger opens it through the shared opener.
    return (logs / name).shown();
}

// A decimal argument that fits an int32_t.
bool decimal(const char *text, int32_t *out)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int mysqlcn_run(int argc, char **argv)
{
    product_whatinfo();
    const std::string log_path = debug_log_path();
    mysqlcn_ctx ctx{-1, -1, 0, static_cast<int32_t>(getpid()), nullptr, nullptr};
    int32_t level = 0;
    // A run that is not the backup's child prepares nothing in the shared directories.
    if (argc != 5 || !decimal(argv[1], &ctx.read_fd) || !decimal(argv[2], &ctx.write_fd) ||
        !decimal(argv[3], &ctx.parent_pid) || !decimal(argv[4], &level)) {
        tqv_logger_t logger = tqv_logger_create(log_path.c_str(), 0xA3, 1);
        tqv_logger_msg_level(logger, 0, "The input parameters are wrong.");
        tqv_logger_destroy(logger);
        return 1;
    }
    prepare_cores();
    uint32_t flags = 0xA3;
    if (level > 4)
        flags |= TQV_LOG_EXIT_ERROR;
    if (level > 5)
        flags |= TQV_LOG_ENTRY_EXIT;
    tqv_logger_t logger = tqv_logger_create(log_path.c_str(), flags, level);
    tqv_logger_system_info(logger);
    tqv_logger_entry_msg(logger, "main");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    regevent(SIGPIPE, &ignore);
    mysqlclnt_settings waits = mysqlclnt_get_settings();
    waits.reply_wait_limit_ms = Body_wait_ms;
    mysqlclnt_set_settings(waits);

    errinfo *last = request_loop(logger, &ctx);
    mysqlcn_close(logger, &ctx, nullptr);
    tqv_logger_exit_msg_errinfo(logger, "main", last);
    tqv_logger_destroy(logger);
    int status = last ? 1 : 0;
    err_free(last);
    return status;
}
