// The SAP IQ Open Client layer: sessions, commands, result loops, message
// handlers and server queries. Message arguments travel as text.
#include "backup/iq/iq_client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjstring.h"
#include "messages/msglog.h"
#include "module/util/tqv_textconv.h"

namespace {

// Stride of one name in the history arrays: 128 bytes of name plus the terminator, so the name of
// row i starts at i * 129.
constexpr int Name_size = 129;
// ct_bind is told this size, so a buffer handed to ic_bind_fetch_string must really hold 2000
// bytes, terminator included.
constexpr int String_size = 2000;
// Atomic because the message handlers write it while other code may read it. Only the latest
// number is kept.
std::atomic<int> last_msgno{0};

void log(tqv_logger_t logger, const char *format, const char *a = "")
{
    if (logger)
        tqv_logger_msg_level(logger, 5, format, a);
}

void log_rc(tqv_logger_t logger, const char *format, CS_RETCODE rc)
{
    if (logger)
        tqv_logger_msg_level(logger, 5, format, rc);
}

// Credentials go to the library whole, however long.
CS_RETCODE set_text(CS_CONNECTION *conn, CS_INT property, const char *text, bool convert)
{
    // A null text is set as an empty property value instead of being passed on as a null pointer.
    std::string value = text ? text : "";
    if (convert && !value.empty()) {
        // The buffer grows with the text, four output bytes for each input byte and 8 spare: a
        // 10-byte user name gets 48 bytes. A fixed size would cut long credentials.
        std::vector<char> buffer(value.size() * 4 + 8, '\0');
        size_t n = 0;
        // A failed conversion returns before the property is set, so ic_connect gives up instead
        // of logging in with a half-converted name.
        if (tqv_to_mbs(buffer.data(), value.c_str(), buffer.size(), &n) != 0)
            return CS_FAIL;
        // Copying from the char pointer stops at the first NUL, which drops the unused tail of the
        // buffer.
        value = buffer.data();
    }
    // CS_NULLTERM lets the library measure the text itself, which works because std::string keeps
    // a terminator behind its data.
    return iq_API.ct_con_props(conn, CS_SET, property, value.data(), CS_NULLTERM, nullptr);
}

CS_RETCODE set_flag(CS_CONNECTION *conn, CS_INT property, CS_INT value)
{
    // The library takes the value of an integer property by address. Its size is fixed, hence
    // CS_UNUSED as the length.
    return iq_API.ct_con_props(conn, CS_SET, property, &value, CS_UNUSED, nullptr);
}

// One pass over the results: rows go to on_rows; the end value by the rules.
template <typename OnRows, typename OnOther>
CS_RETCODE result_loop(CS_COMMAND *cmd, OnRows on_rows, OnOther on_other)
{
    // The handlers must use up the result they are given, because ct_results cannot move on while
    // rows are still waiting. If a handler fails, the loop returns at once with results still
    // pending, and the caller has to cancel them, as iq_get_version does with ic_cancel_query.
    CS_INT type = 0;
    CS_RETCODE rc;
    bool failed = false;
    while ((rc = iq_API.ct_results(cmd, &type)) == CS_SUCCEED) {
        if (type == CS_CMD_DONE || type == CS_CMD_SUCCEED)
            continue;
        if (type == CS_CMD_FAIL) {
            // The failure is only remembered here, so that the loop still reads the remaining
            // results and leaves the command free for the next statement.
            failed = true;
            continue;
        }
        if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT) {
            CS_RETCODE r = on_rows(type);
            if (r != CS_SUCCEED)
                return r;
            continue;
        }
        CS_RETCODE r = on_other(type);
        if (r != CS_SUCCEED)
            return r;
    }
    // CS_END_RESULTS is the regular end of the loop. Any other code that stops it is a real
    // failure and is returned unchanged.
    if (rc == CS_END_RESULTS)
        rc = CS_SUCCEED;
    // One failed command decides the outcome, even when the other commands of the same batch
    // succeeded.
    return failed ? CS_FAIL : rc;
}

CS_RETCODE fetch_all(CS_COMMAND *cmd, int32_t *total = nullptr)
{
    // Rows are pulled until ct_fetch stops succeeding, and CS_END_DATA is turned into success.
    // Columns without a binding are simply discarded. The total grows with every fetch, so after a
    // failure it holds the rows read up to then.
    CS_INT read = 0;
    CS_RETCODE rc;
    while ((rc = iq_API.ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) == CS_SUCCEED)
        if (total)
            *total += read;
    return rc == CS_END_DATA ? CS_SUCCEED : rc;
}

CS_RETCODE fail_other(CS_INT)
{
    // Used where a result other than rows, such as a status or parameter result, means the
    // statement was not the expected kind of query.
    return CS_FAIL;
}

std::string local_text(const char *text)
{
    std::vector<char> buffer(12288, '\0');
    size_t n = 0;
    // If the conversion fails, the text is returned as it came, so a server message is still shown
    // rather than lost.
    if (!text || tqv_to_mbs(buffer.data(), text, buffer.size(), &n) != 0)
        return text ? text : "";
    return buffer.data();
}

void print_server_error(const CS_SERVERMSG *m, const std::string &text)
{
    // The numbers are turned into text because msg_print takes its arguments as strings, even
    // those marked ARGDESC_LONG. The named strings keep the c_str() pointers valid during the
    // call.
    const std::string number = std::to_string(m->msgnumber);
    const std::string severity = std::to_string(m->severity);
    const std::string state = std::to_string(m->state);
    // Severity 18 is reported as an internal server error under its own message number. Every
    // other severity that gets here uses the general error text.
    if (m->severity == 18)
        msg_print(170518, 50000, 2,
                  "Received an internal error from the server '%s'. Error code: %ld. Severity: "
                  "%ld. State: %ld.\n",
                  ARGDESC_STRING, m->svrname, ARGDESC_LONG, number.c_str(), ARGDESC_LONG,
                  severity.c_str(), ARGDESC_LONG, state.c_str());
    else
        msg_print(170519, 53000, 2,
                  "Received an error from the server '%s'. Error code: %ld. Severity: %ld. State: "
                  "%ld.\n",
                  ARGDESC_STRING, m->svrname, ARGDESC_LONG, number.c_str(), ARGDESC_LONG,
                  severity.c_str(), ARGDESC_LONG, state.c_str());
    // The server's own text follows the header line, indented by a tab and without a message
    // number.
    msg_print(0, 50000, 2, "\t%s", ARGDESC_STRING, text.c_str());
}

CS_RETCODE server_message(CS_SERVERMSG *m, int mode)
{
    if (!m)
        return CS_SUCCEED;
    const std::string text = local_text(m->text);
    // Stored before any filtering, so ic_get_last_msgno also reports messages that the current
    // mode does not print.
    ic_set_last_msgno(m->msgnumber);
    // Severities 1 and 10 are informational, and the mode decides what is shown. Mode 3 prints
    // both except number 3137, mode 1 prints neither, and the default mode prints severity 1 only.
    // A severity 10 message in mode 0 is therefore recorded but not shown. All other severities go
    // to print_server_error in every mode.
    if (m->severity == 1 || m->severity == 10) {
        if (mode == 3 && m->msgnumber != 3137)
            msg_print(0, 50000, 1, "%s", ARGDESC_STRING, text.c_str());
        else if (mode != 1 && mode != 3 && m->severity == 1)
            msg_print(0, 50000, 0, "%s", ARGDESC_STRING, text.c_str());
        return CS_SUCCEED;
    }
    print_server_error(m, text);
    return CS_SUCCEED;
}

}  // namespace

void ic_set_last_msgno(int number)
{
    last_msgno.store(number);
}

int ic_get_last_msgno()
{
    return last_msgno.load();
}

void iq_free_history_rows(iq_history_rows *rows)
{
    if (!rows)
        return;
    // The count is left as it is, because ic_bind_fetch_history calls this first and then sizes
    // the new arrays from it. Clearing the pointers makes a second call harmless.
    free(rows->dbspace_names);
    free(rows->dbspace_status);
    free(rows->dbfile_names);
    free(rows->dbfile_status);
    rows->dbspace_names = rows->dbspace_status = rows->dbfile_names = rows->dbfile_status = nullptr;
}

void ic_print_client_msg(const char *label, const CS_CLIENTMSG *msg)
{
    if (!msg)
        return;
    // Client messages up to severity 7 take the "error" form; higher values are printed under the
    // bare label.
    if (msg->severity > 7) {
        msg_print(24150, 50000, 0, "%s:\n", ARGDESC_LITERAL, label);
        msg_print(0, 50000, 0, "\t%s\n", ARGDESC_STRING, msg->msgstring);
    } else {
        msg_print(24148, 53000, 2, "%s error:\n", ARGDESC_LITERAL, label);
        msg_print(0, 53000, 2, "\t%s\n", ARGDESC_STRING, msg->msgstring);
    }
    // The operating system part is optional, so it is printed only when the library supplied a
    // text that is not empty.
    if (msg->osstringlen > 0 && msg->osstring[0])
        msg_print(170520, 53000, 2, "Operating system error occurred: %s (error code %ld).\n",
                  ARGDESC_STRING, msg->osstring, ARGDESC_LONG,
                  std::to_string(msg->osnumber).c_str());
}

extern "C" {
CS_RETCODE ic_cslib_msg_handler(CS_CONTEXT *, CS_CLIENTMSG *msg)
{
    ic_print_client_msg(msg_lit_create(24147, "CS-LIBRARY"), msg);
    return CS_SUCCEED;
}
CS_RETCODE ic_client_msg_handler(CS_CONTEXT *, CS_CONNECTION *, CS_CLIENTMSG *msg)
{
    ic_print_client_msg(msg_lit_create(24144, "CT-LIBRARY"), msg);
    // CS_SUCCEED lets the library carry on with the operation that raised the message. Any other
    // return value would make it treat the connection as dead.
    return CS_SUCCEED;
}
// The callback signature has no room for a mode, so there is one handler per mode, each passing
// its own number to server_message.
CS_RETCODE ic_server_msg_handler_quiet(CS_CONTEXT *, CS_CONNECTION *, CS_SERVERMSG *msg)
{
    return server_message(msg, 1);
}
CS_RETCODE ic_server_msg_handler_verbose(CS_CONTEXT *, CS_CONNECTION *, CS_SERVERMSG *msg)
{
    return server_message(msg, 3);
}
CS_RETCODE ic_server_msg_handler_default(CS_CONTEXT *, CS_CONNECTION *, CS_SERVERMSG *msg)
{
    return server_message(msg, 0);
}
}

CS_RETCODE ic_install_callbacks(CS_CONTEXT *ctx, int mode)
{
    // CS-Library messages are configured through cs_config, while the client and server handlers
    // go through ct_callback. The first failure stops the sequence, and the handlers installed
    // before it stay in place.
    CS_RETCODE rc = iq_API.cs_config(ctx, CS_SET, CS_MESSAGE_CB,
                                     reinterpret_cast<CS_VOID *>(&ic_cslib_msg_handler), CS_UNUSED,
                                     nullptr);
    if (rc != CS_SUCCEED)
        return rc;
    rc = iq_API.ct_callback(ctx, nullptr, CS_SET, CS_CLIENTMSG_CB,
                            reinterpret_cast<CS_VOID *>(&ic_client_msg_handler));
    if (rc != CS_SUCCEED)
        return rc;
    // Any mode other than 1 and 3 gets the default handler.
    auto *server = mode == 1   ? &ic_server_msg_handler_quiet
                   : mode == 3 ? &ic_server_msg_handler_verbose
                               : &ic_server_msg_handler_default;
    return iq_API.ct_callback(ctx, nullptr, CS_SET, CS_SERVERMSG_CB,
                              reinterpret_cast<CS_VOID *>(server));
}

CS_RETCODE ic_ctx_init(CS_CONTEXT **ctx, int mode)
{
    // Each stage undoes exactly what the stages before it built, so the caller receives either a
    // working context or a null slot.
    CS_RETCODE rc = iq_API.cs_ctx_alloc(CS_VERSION_150, ctx);
    if (rc != CS_SUCCEED) {
        *ctx = nullptr;
        return rc;
    }
    // ct_init has failed here, so there is nothing for ct_exit to end and the bare context is just
    // dropped.
    if ((rc = iq_API.ct_init(*ctx, CS_VERSION_150)) != CS_SUCCEED) {
        iq_API.cs_ctx_drop(*ctx);
        *ctx = nullptr;
        return rc;
    }
    // The handlers are installed before any connection exists, because a connection takes over the
    // callbacks of its context when it is allocated.
    if ((rc = ic_install_callbacks(*ctx, mode)) != CS_SUCCEED) {
        // From here on Client-Library is initialised, so ct_exit has to run before cs_ctx_drop.
        iq_API.ct_exit(*ctx, CS_FORCE_EXIT);
        iq_API.cs_ctx_drop(*ctx);
        *ctx = nullptr;
    }
    return rc;
}

CS_RETCODE ic_connect(CS_CONTEXT *ctx, CS_CONNECTION **conn, const char *server,
                      const char *program, const char *user, const char *password)
{
    // The structure is allocated first, then the login properties are set, and only then is the
    // connection opened, since user, password and application name must be known at login. The
    // chain of || stops at the first step that fails and rc keeps that step's code. A null server
    // is passed with length 0 instead of CS_NULLTERM.
    CS_RETCODE rc = iq_API.ct_con_alloc(ctx, conn);
    if (rc != CS_SUCCEED) {
        *conn = nullptr;
        return rc;
    }
    (rc = set_text(*conn, CS_USERNAME, user, true)) != CS_SUCCEED ||
        (rc = set_text(*conn, CS_PASSWORD, password, true)) != CS_SUCCEED ||
        (rc = set_text(*conn, CS_APPNAME, program, false)) != CS_SUCCEED ||
        (rc = set_flag(*conn, 9135, 1)) != CS_SUCCEED ||
        (rc = set_flag(*conn, 9213, 1)) != CS_SUCCEED ||
        (rc = set_flag(*conn, 9214, 0)) != CS_SUCCEED ||
        (rc = iq_API.ct_connect(*conn, const_cast<CS_CHAR *>(server), server ? CS_NULLTERM : 0));
    if (rc != CS_SUCCEED) {
        // The connection was allocated but not opened, so it is dropped without ct_close. The
        // emptied slot tells ic_logout that nothing is left to close.
        iq_API.ct_con_drop(*conn);
        *conn = nullptr;
    }
    return rc;
}

CS_RETCODE ic_cmd_alloc(CS_CONNECTION *conn, CS_COMMAND **cmd)
{
    CS_RETCODE rc = iq_API.ct_cmd_alloc(conn, cmd);
    // ic_logout decides by the slot whether there is a command to drop, so a failed allocation
    // must leave it null.
    if (rc != CS_SUCCEED)
        *cmd = nullptr;
    return rc;
}

CS_RETCODE ic_login(int verbose, const char *server, const char *user, const char *password,
                    CS_CONTEXT **ctx, CS_CONNECTION **conn, CS_COMMAND **cmd)
{
    *ctx = nullptr;
    *conn = nullptr;
    *cmd = nullptr;
    const int mode = verbose <= 0 ? 1 : 3;
    // The three slots were emptied first because ic_logout inspects each of them, however early
    // the login failed.
    CS_RETCODE rc = ic_ctx_init(ctx, mode);
    if (rc == CS_SUCCEED) {
        char program[4097] = "";
        qj_get_progname(program, sizeof program);
        rc = ic_connect(*ctx, conn, server, program, user, password);
    }
    if (rc == CS_SUCCEED)
        rc = ic_cmd_alloc(*conn, cmd);
    // Passing the failing rc makes ic_logout take its forced paths. Its own result is ignored so
    // that the caller sees the original cause.
    if (rc != CS_SUCCEED)
        ic_logout(ctx, conn, cmd, rc);
    return rc;
}

CS_RETCODE ic_cmd_drop(CS_COMMAND **cmd)
{
    // The slot is emptied even when the drop fails, so the same handle is not dropped twice.
    CS_RETCODE rc = iq_API.ct_cmd_drop(*cmd);
    *cmd = nullptr;
    return rc;
}

CS_RETCODE ic_con_close(CS_CONNECTION **conn, CS_INT option)
{
    // If the library refuses to close, the slot keeps its handle. ic_logout relies on this to tell
    // a refused close, which it follows with ct_con_drop, from a connection that is already gone.
    CS_RETCODE rc = iq_API.ct_close(*conn, option);
    if (rc != CS_SUCCEED)
        return rc;
    rc = iq_API.ct_con_drop(*conn);
    *conn = nullptr;
    return rc;
}

CS_RETCODE ic_ctx_exit(CS_CONTEXT **ctx, CS_INT option)
{
    CS_RETCODE exited = iq_API.ct_exit(*ctx, option);
    // The context is dropped even after a failed ct_exit. Of two failures, the one from ct_exit is
    // returned.
    CS_RETCODE dropped = iq_API.cs_ctx_drop(*ctx);
    *ctx = nullptr;
    return exited != CS_SUCCEED ? exited : dropped;
}

CS_RETCODE ic_logout(CS_CONTEXT **ctx, CS_CONNECTION **conn, CS_COMMAND **cmd, CS_RETCODE status)
{
    // Handles are released in the reverse order of their creation: command, connection, context.
    // The status is carried along, so the first failure switches the later stages to force. If an
    // orderly ic_cmd_drop fails, for example, the connection is closed with CS_FORCE_CLOSE and the
    // context with CS_FORCE_EXIT, and the drop's code is returned.
    if (*cmd) {
        if (status == CS_SUCCEED) {
            status = ic_cmd_drop(cmd);
        } else {
            // A command with unread results cannot be dropped, and after a failure there may be
            // some, so everything pending is cancelled first.
            ic_cancel_query(*cmd, 1);
            ic_cmd_drop(cmd);
        }
    }
    if (*conn) {
        if (status == CS_SUCCEED) {
            status = ic_con_close(conn, CS_UNUSED);
        } else if (ic_con_close(conn, CS_FORCE_CLOSE) != CS_SUCCEED && *conn) {
            // A connection the library would not close is still dropped.
            iq_API.ct_con_drop(*conn);
            *conn = nullptr;
        }
    }
    if (*ctx) {
        if (status == CS_SUCCEED)
            status = ic_ctx_exit(ctx, CS_UNUSED);
        else
            ic_ctx_exit(ctx, CS_FORCE_EXIT);
    }
    return status;
}

CS_RETCODE ic_send_sql(tqv_logger_t logger, CS_COMMAND *cmd, const char *sql)
{
    log(logger, "%s: Entering.", "ic_send_sql");
    // ct_command only stages the text in the command structure; ct_send transmits it. Success here
    // means the statement was sent, not that it worked, so the caller still has to read the
    // results.
    CS_RETCODE rc = iq_API.ct_command(cmd, CS_LANG_CMD, const_cast<CS_CHAR *>(sql), CS_NULLTERM,
                                      CS_UNUSED);
    log_rc(logger, "The ct_command() function returned %d.\n", rc);
    if (rc == CS_SUCCEED) {
        rc = iq_API.ct_send(cmd);
        log_rc(logger, "The ct_send() function returned %d.\n", rc);
    }
    log(logger, "%s: Exiting.", "ic_send_sql");
    return rc;
}

CS_RETCODE get_empty_results(tqv_logger_t logger, CS_COMMAND *cmd)
{
    log(logger, "%s: Entering.", "get_empty_results");
    // Follows the same rules as result_loop but logs each return code, and it accepts rows where
    // none are expected.
    CS_INT type = 0;
    CS_RETCODE rc;
    bool failed = false;
    while ((rc = iq_API.ct_results(cmd, &type)) == CS_SUCCEED) {
        log_rc(logger, "The ct_results() function returned %d.\n", rc);
        if (type == CS_CMD_DONE || type == CS_CMD_SUCCEED)
            continue;
        if (type == CS_CMD_FAIL) {
            // Reading continues after a failed command, so that no results stay behind to block
            // the next statement.
            failed = true;
            continue;
        }
        if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT) {
            CS_RETCODE f;
            CS_INT read = 0;
            // Unexpected rows are read and thrown away, because ct_results cannot go on to the
            // next result before they are consumed.
            while ((f = iq_API.ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) == CS_SUCCEED)
                log_rc(logger, "The ct_fetch() function returned %d.\n", f);
            log_rc(logger, "The ct_fetch() function returned %d.\n", f);
            continue;
        }
        // A result of any other kind is cancelled instead of read, and the call fails at once.
        ic_cancel_query(cmd, 0);
        log(logger, "The ic_cancel_query() function is called.\n");
        return CS_FAIL;
    }
    if (rc == CS_END_RESULTS)
        rc = CS_SUCCEED;
    // Overrides the regular end of the loop: a failed command counts even if all the results were
    // read.
    if (failed)
        rc = CS_FAIL;
    log_rc(logger, "The returned value is %d.\n", rc);
    log(logger, "%s: Exiting.", "get_empty_results");
    return rc;
}

CS_RETCODE iq_send_command_with_no_results(tqv_logger_t logger, CS_COMMAND *cmd, const char *sql)
{
    log(logger, "%s: Entering.", "iq_send_command_with_no_results");
    // Results are read only after a successful send; otherwise the send's own code is returned.
    CS_RETCODE rc = ic_send_sql(logger, cmd, sql);
    if (rc == CS_SUCCEED)
        rc = get_empty_results(logger, cmd);
    log(logger, "%s: Exiting.", "iq_send_command_with_no_results");
    return rc;
}

CS_RETCODE ic_bind_fetch_string(CS_COMMAND *cmd, char *buffer)
{
    // Binds the first column only, one row at a time. Each further row overwrites the one before,
    // so the last row's value remains.
    CS_DATAFMT format{};
    format.datatype = CS_CHAR_TYPE;
    format.format = CS_FMT_NULLTERM;
    format.maxlength = String_size;
    format.count = 1;
    // Without this, a result with no rows would leave old content in the buffer.
    buffer[0] = '\0';
    CS_RETCODE rc = iq_API.ct_bind(cmd, 1, &format, buffer, nullptr, nullptr);
    return rc == CS_SUCCEED ? fetch_all(cmd) : rc;
}

CS_RETCODE ic_fetch_single_string(CS_COMMAND *cmd, char *buffer)
{
    // The buffer is written only when a row result arrives, yet it is trimmed in every case.
    // Callers must therefore hand it in as a valid string, as iq_get_version and iq_get_db_name do
    // by emptying it first.
    CS_RETCODE rc = result_loop(
        cmd, [&](CS_INT) { return ic_bind_fetch_string(cmd, buffer); }, fail_other);
    remove_buffering_space(buffer);
    return rc;
}

CS_RETCODE ic_bind_fetch_int(CS_COMMAND *cmd, int32_t *out)
{
    // An integer has a fixed size, so no maxlength is given. If no row arrives, *out keeps the
    // value it had.
    CS_DATAFMT format{};
    format.datatype = CS_INT_TYPE;
    format.count = 1;
    CS_RETCODE rc = iq_API.ct_bind(cmd, 1, &format, out, nullptr, nullptr);
    return rc == CS_SUCCEED ? fetch_all(cmd) : rc;
}

CS_RETCODE ic_fetch_count(CS_COMMAND *cmd, iq_history_rows *rows)
{
    // This count later sizes the arrays in ic_bind_fetch_history, so it has to be fetched before
    // the history rows.
    return result_loop(
        cmd, [&](CS_INT) { return ic_bind_fetch_int(cmd, &rows->count); }, fail_other);
}

CS_RETCODE ic_bind_fetch_history(CS_COMMAND *cmd, iq_history_rows *rows)
{
    // Releases the arrays of an earlier call, which would otherwise leak when the pointers are
    // replaced below.
    iq_free_history_rows(rows);
    const size_t n = rows->count > 0 ? static_cast<size_t>(rows->count) : 0;
    // For a count of 3 the name arrays take 387 bytes each. A count of 0 still allocates one
    // element, because calloc may return null for a size of zero and the check below would take
    // that for a lack of memory.
    rows->dbspace_names = static_cast<char *>(calloc(n ? n : 1, Name_size));
    rows->dbspace_status = static_cast<char *>(calloc(n ? n : 1, 1));
    rows->dbfile_names = static_cast<char *>(calloc(n ? n : 1, Name_size));
    rows->dbfile_status = static_cast<char *>(calloc(n ? n : 1, 1));
    if (!rows->dbspace_names || !rows->dbspace_status || !rows->dbfile_names ||
        !rows->dbfile_status) {
        iq_free_history_rows(rows);
        return -1;
    }
    // The name format serves columns 1 and 3. Its count makes this an array binding, in which a
    // single fetch can deliver up to rows->count rows, laid out maxlength bytes apart.
    CS_DATAFMT name{};
    name.datatype = CS_CHAR_TYPE;
    name.format = CS_FMT_NULLTERM;
    name.maxlength = Name_size;
    name.count = rows->count;
    CS_DATAFMT status{};
    status.datatype = CS_CHAR_TYPE;
    status.count = rows->count;
    CS_RETCODE rc;
    if ((rc = iq_API.ct_bind(cmd, 1, &name, rows->dbspace_names, nullptr, nullptr)) != CS_SUCCEED ||
        (rc = iq_API.ct_bind(cmd, 2, &status, rows->dbspace_status, nullptr, nullptr)) !=
            CS_SUCCEED ||
        (rc = iq_API.ct_bind(cmd, 3, &name, rows->dbfile_names, nullptr, nullptr)) != CS_SUCCEED ||
        (rc = iq_API.ct_bind(cmd, 4, &status, rows->dbfile_status, nullptr, nullptr)) !=
            CS_SUCCEED) {
        iq_free_history_rows(rows);
        return rc;
    }
    // Every fetch fills the bound arrays from their start: one fetch must
    // hold all counted rows, or the earlier ones would be overwritten.
    CS_INT read = 0, total = 0;
    while ((rc = iq_API.ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) == CS_SUCCEED)
        total += read;
    // Fewer rows than counted are accepted, and their unused entries stay zero from calloc. More
    // rows than counted fail: a total of 4 against a count of 3, or a single row against a count
    // of 0.
    if (rc == CS_END_DATA)
        rc = total <= rows->count ? CS_SUCCEED : CS_FAIL;
    if (rc != CS_SUCCEED)
        iq_free_history_rows(rows);
    // Bound names end inside their 129 bytes whatever the library wrote.
    for (int32_t i = 0; rc == CS_SUCCEED && i < rows->count; ++i) {
        // The last byte of entry i: for row 1 that is 129 + 128 = 257.
        rows->dbspace_names[i * Name_size + Name_size - 1] = '\0';
        rows->dbfile_names[i * Name_size + Name_size - 1] = '\0';
    }
    return rc;
}

CS_RETCODE ic_fetch_history_rows(CS_COMMAND *cmd, iq_history_rows *rows)
{
    return result_loop(
        cmd,
        [&](CS_INT type) {
            // ic_open_cursor delivers its rows as a cursor result. A plain row result means
            // another kind of statement was run, and it is refused.
            return type == CS_CURSOR_RESULT ? ic_bind_fetch_history(cmd, rows) : CS_FAIL;
        },
        fail_other);
}

CS_RETCODE ic_count_fetched_rows(CS_COMMAND *cmd, int32_t *rows)
{
    return fetch_all(cmd, rows);
}

CS_RETCODE ic_count_result_rows(CS_COMMAND *cmd, int32_t *rows)
{
    return result_loop(
        cmd,
        [&](CS_INT) {
            // Counted separately because fetch_all adds rows even when it fails later. *rows thus
            // grows only by results that were read to their end.
            int32_t counted = 0;
            CS_RETCODE rc = ic_count_fetched_rows(cmd, &counted);
            if (rc == CS_SUCCEED)
                *rows += counted;
            return rc;
        },
        [&](CS_INT type) { return type == CS_STATUS_RESULT ? fetch_all(cmd) : CS_FAIL; });
}

CS_RETCODE ic_send_sql_count_rows(tqv_logger_t logger, CS_COMMAND *cmd, const char *sql,
                                  int32_t *rows)
{
    CS_RETCODE rc = ic_send_sql(logger, cmd, sql);
    return rc == CS_SUCCEED ? ic_count_result_rows(cmd, rows) : rc;
}

CS_RETCODE ic_send_sql_get_msgno(tqv_logger_t logger, CS_CONNECTION *conn, CS_CONTEXT *ctx,
                                 CS_COMMAND *cmd, int mode, const char *sql, int32_t *rows,
                                 int32_t *msgno)
{
    *rows = 0;
    *msgno = 0;
    // Switches the connection to inline message handling: messages are now stored with the
    // connection instead of going to the callbacks.
    CS_RETCODE rc = iq_API.ct_diag(conn, CS_INIT, CS_UNUSED, CS_UNUSED, nullptr);
    if (rc != CS_SUCCEED)
        return rc;
    // Removes messages left from earlier work, so that the first stored one belongs to this
    // statement.
    iq_API.ct_diag(conn, CS_CLEAR, CS_ALLMSG_TYPE, CS_UNUSED, nullptr);
    rc = ic_send_sql_count_rows(logger, cmd, sql, rows);
    CS_INT stored = 0;
    // The messages are looked up whether or not the statement succeeded, since the number matters
    // most after a failure.
    if (iq_API.ct_diag(conn, CS_STATUS, CS_SERVERMSG_TYPE, CS_UNUSED, &stored) == CS_SUCCEED &&
        stored > 0) {
        CS_SERVERMSG message{};
        if (iq_API.ct_diag(conn, CS_GET, CS_SERVERMSG_TYPE, 1, &message) == CS_SUCCEED) {
            *msgno = message.msgnumber;
            // The server handlers do not run in inline mode, so the last message number has to be
            // recorded here.
            ic_set_last_msgno(message.msgnumber);
        }
    }
    CS_RETCODE cleared = iq_API.ct_diag(conn, CS_CLEAR, CS_ALLMSG_TYPE, CS_UNUSED, nullptr);
    CS_RETCODE reinstalled = ic_install_callbacks(ctx, mode);
    // The statement's own failure takes precedence over any failure while tidying up.
    if (rc != CS_SUCCEED)
        return rc;
    return cleared != CS_SUCCEED ? cleared : reinstalled;
}

CS_RETCODE ic_open_cursor(CS_COMMAND *cmd, const char *query, const char *name, int32_t rows)
{
    // Declare, row count and open are only staged, and the one ct_send transmits them together.
    // The row count must come between the other two: it applies to a declared cursor that is not
    // yet open. The caller then has to read the results, among which the cursor's rows appear.
    CS_RETCODE rc;
    (rc = iq_API.ct_cursor(cmd, CS_CURSOR_DECLARE, const_cast<CS_CHAR *>(name), CS_NULLTERM,
                           const_cast<CS_CHAR *>(query), CS_NULLTERM, CS_READ_ONLY)) !=
            CS_SUCCEED ||
        (rc = iq_API.ct_cursor(cmd, CS_CURSOR_ROWS, nullptr, CS_UNUSED, nullptr, CS_UNUSED,
                               rows)) != CS_SUCCEED ||
        (rc = iq_API.ct_cursor(cmd, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED,
                               CS_UNUSED)) != CS_SUCCEED ||
        (rc = iq_API.ct_send(cmd));
    return rc;
}

CS_RETCODE ic_close_cursor(CS_COMMAND *cmd)
{
    // CS_DEALLOC closes and deallocates the cursor in one command, which frees its name for
    // another declaration.
    CS_RETCODE rc = iq_API.ct_cursor(cmd, CS_CURSOR_CLOSE, nullptr, CS_UNUSED, nullptr, CS_UNUSED,
                                     CS_DEALLOC);
    if (rc == CS_SUCCEED)
        rc = iq_API.ct_send(cmd);
    if (rc == CS_SUCCEED) {
        CS_INT type = 0;
        while ((rc = iq_API.ct_results(cmd, &type)) == CS_SUCCEED)
            if (type != CS_CMD_DONE && type != CS_CMD_SUCCEED) {
                // Closing a cursor yields no data, so anything but the two completion results
                // counts as a failure. The break keeps this CS_FAIL from being replaced by the
                // loop's next return code.
                rc = CS_FAIL;
                break;
            }
        if (rc == CS_END_RESULTS)
            rc = CS_SUCCEED;
    }
    if (rc != CS_SUCCEED)
        iq_API.ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
    return rc;
}

void ic_cancel_query(CS_COMMAND *cmd, int all)
{
    // CS_CANCEL_CURRENT discards only the result being read, while CS_CANCEL_ALL discards
    // everything the command still has pending. The connection argument is null because the cancel
    // is addressed through the command.
    iq_API.ct_cancel(nullptr, cmd, all ? CS_CANCEL_ALL : CS_CANCEL_CURRENT);
}

char *iq_extract_version(const char *text, int length)
{
    if (!text)
        return nullptr;
    // A non-negative length limits how far the text is read, so it may lack a terminator within
    // that length. A negative length means the text is NUL-terminated.
    const std::string s(text, length >= 0 ? strnlen(text, static_cast<size_t>(length))
                                          : std::strlen(text));
    const size_t first = s.find('/');
    if (first == std::string::npos)
        return nullptr;
    const size_t second = s.find('/', first + 1);
    if (second == std::string::npos)
        return nullptr;
    // "IQ/16.1/P" gives "16.1". Two adjacent slashes give an empty text rather than null, so
    // callers have to check for both.
    return strdup(s.substr(first + 1, second - first - 1).c_str());
}

int compare_version_strings(const char *a, const char *b)
{
    // Null and empty texts are equal to each other and earlier than any real version.
    const bool a_empty = !a || !*a, b_empty = !b || !*b;
    if (a_empty && b_empty)
        return 0;
    if (a_empty)
        return 1;
    if (b_empty)
        return -1;
    auto split = [](const char *text) {
        std::vector<std::string> out;
        std::string cur;
        for (const char *p = text; *p; ++p) {
            if (*p == '.') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += *p;
            }
        }
        // The last field has no dot behind it and is added here. "16." therefore splits into "16"
        // and an empty field, and there is always at least one field.
        out.push_back(cur);
        return out;
    };
    const std::vector<std::string> x = split(a), y = split(b);
    // Numerically per field, on past fields that differ only in their
    // spelling ("07" and "7"): 15.07.1 is earlier than 15.7.2.
    size_t i = 0;
    for (; i < x.size() && i < y.size(); ++i) {
        if (x[i] == y[i])
            continue;
        // strtol reads only the leading digits, so "040a" counts as 40 and a field without digits
        // as 0.
        const long p = strtol(x[i].c_str(), nullptr, 10), q = strtol(y[i].c_str(), nullptr, 10);
        if (p != q)
            return p > q ? -1 : 1;
    }
    if (i >= x.size() && i >= y.size())
        return 0;
    // All shared fields were equal, so the longer version is the later one: "16.0" against
    // "16.0.1" gives 1, because b has a field left.
    return i >= x.size() ? 1 : -1;
}

errinfo *iq_get_version(CS_COMMAND *cmd, const char *required, char **version, int *supported,
                        tqv_logger_t logger)
{
    *supported = 0;
    *version = nullptr;
    // The outputs were preset to "unsupported" and null and change only after every step has
    // succeeded. With the default "16.0", a server version of "16.1" compares as 0 against 1 in
    // the second field, giving 1 and thus supported. "15.4" is already lower in the first field,
    // giving -1 and unsupported.
    const char *want = required && *required ? required : "16.0";
    char buffer[String_size] = "";
    CS_RETCODE rc = ic_send_sql(logger, cmd, "select @@version");
    // A failed fetch can leave a result half read, so it is cancelled before the command is used
    // again.
    if (rc == CS_SUCCEED && (rc = ic_fetch_single_string(cmd, buffer)) != CS_SUCCEED)
        ic_cancel_query(cmd, 0);
    if (rc != CS_SUCCEED)
        return msg_create(170521, 53000, "Unable to complete the select @@version command.");
    char *extracted = iq_extract_version(buffer, static_cast<int>(sizeof buffer));
    // Covers both a text without two slashes and one with nothing between them. free accepts the
    // null of the first case.
    if (!extracted || !*extracted) {
        free(extracted);
        return msg_create(170522, 53000, "Unable to determine the SAP IQ version.");
    }
    if (logger)
        tqv_logger_msg_level(logger, 3, "SAP IQ version is '%s'.", buffer);
    *supported = compare_version_strings(want, extracted) >= 0 ? 1 : 0;
    *version = extracted;
    return nullptr;
}

CS_RETCODE iq_get_db_name(CS_COMMAND *cmd, char *buffer, tqv_logger_t logger)
{
    const char *sql = "select db_name() from dummy";
    if (logger)
        tqv_logger_msg_level(logger, 3, "SQL QUERY: %s\n", sql);
    // ic_fetch_single_string does not touch the contents when no row result arrives, so the buffer
    // has to start out as an empty string.
    buffer[0] = '\0';
    CS_RETCODE rc = ic_send_sql(logger, cmd, sql);
    if (rc == CS_SUCCEED && (rc = ic_fetch_single_string(cmd, buffer)) != CS_SUCCEED)
        ic_cancel_query(cmd, 0);
    return rc;
}

bool iq_plain_sql_name(const char *name)
{
    // 128 bytes is the longest name that fits an entry of Name_size together with its terminator.
    if (!name || !*name || std::strlen(name) > 128)
        return false;
    // Bytes are read as unsigned so that those of multi-byte characters stay above 0x7f. As signed
    // values they would be negative and be rejected as control characters.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p < 0x20 || *p == 0x7f || *p == ' ' || std::strchr("\"'`[];", *p))
            return false;
    return true;
}

CS_RETCODE iq_get_dbspace_for_dbfile(tqv_logger_t logger, CS_COMMAND *cmd, char *buffer,
                                     const char *dbfile)
{
    buffer[0] = '\0';
    // An empty dbfile fails before any query is sent, and without the printed message.
    if (!dbfile || !*dbfile)
        return CS_FAIL;
    std::string sql = "select s.dbspace_name from SYSDBSPACE s, SYSDBFILE f where s.dbspace_id = "
                      "f.dbspace_id and f.dbfile_name = '";
    // Doubles each single quote so that it stays part of the SQL literal: a'b is sent as 'a''b'. A
    // lone quote would end the literal early.
    for (const char *p = dbfile; *p; ++p) {
        if (*p == '\'')
            sql += '\'';
        sql += *p;
    }
    sql += "'";
    if (logger)
        tqv_logger_msg_level(logger, 3, "SQL QUERY: %s\n", sql.c_str());
    CS_RETCODE rc = ic_send_sql(logger, cmd, sql.c_str());
    if (rc == CS_SUCCEED && (rc = ic_fetch_single_string(cmd, buffer)) != CS_SUCCEED)
        ic_cancel_query(cmd, 0);
    // An empty answer names no dbspace: a restore must not take it for one.
    if (rc == CS_SUCCEED && !buffer[0])
        rc = CS_FAIL;
    if (rc != CS_SUCCEED)
        msg_print(171249, 50000, MSG_STDOUT,
                  "Unable to retrieve the dbspace name for dbfile '%s'.\n", ARGDESC_STRING, dbfile);
    return rc;
}

namespace {

// Holds all that differs between taking a dbspace offline and bringing it online, so both share
// the sequence in alter_dbspace.
struct DbspaceState {
    const char *function;
    const char *state;
    int done_number;
    const char *done_text;
    int failed_number;
    const char *failed_text;
    // Returned for a null or empty dbspace name, when nothing is sent and nothing is printed.
    CS_RETCODE when_empty;
};

CS_RETCODE alter_dbspace(tqv_logger_t logger, CS_COMMAND *cmd, const char *dbspace,
                         const DbspaceState &s)
{
    log(logger, "%s: Entering.", s.function);
    if (!dbspace || !*dbspace) {
        log(logger, "%s: Exiting.", s.function);
        return s.when_empty;
    }
    // Starting from failure makes a refused name end in the same printed failure message as a
    // rejected statement.
    CS_RETCODE rc = CS_FAIL;
    if (iq_plain_sql_name(dbspace)) {
        // Gives, for example, ALTER DBSPACE "user_main" OFFLINE. A double quote inside the name
        // would end the identifier early, which is why iq_plain_sql_name has to accept the name
        // first.
        const std::string sql = std::string("ALTER DBSPACE \"") + dbspace + "\" " + s.state;
        rc = iq_send_command_with_no_results(logger, cmd, sql.c_str());
    } else if (logger) {
        tqv_logger_msg_level(logger, 1, "The dbspace name '%s' is not a plain name.\n", dbspace);
    }
    if (rc == CS_SUCCEED)
        msg_print(s.done_number, 50000, MSG_STDOUT, s.done_text, ARGDESC_STRING, dbspace);
    else
        msg_print(s.failed_number, 50000, MSG_STDOUT, s.failed_text, ARGDESC_STRING, dbspace);
    log(logger, "%s: Exiting.", s.function);
    return rc;
}

}  // namespace

CS_RETCODE alter_dbspace_offline(tqv_logger_t logger, CS_COMMAND *cmd, const char *dbspace)
{
    // With no dbspace named there is nothing to take offline, so an empty name counts as success.
    static const DbspaceState s{
        "alter_dbspace_offline",
        "OFFLINE",
        172296,
        "The dbspace '%s' has been changed to the offline state.\n",
        172297,
        "Unable to alter dbspace '%s' to the offline state. Ensure that the dbspace is offline "
        "before the restore.\n",
        CS_SUCCEED};
    return alter_dbspace(logger, cmd, dbspace, s);
}

CS_RETCODE alter_dbspace_online(tqv_logger_t logger, CS_COMMAND *cmd, const char *dbspace)
{
    // Unlike the offline case, an empty name is a failure here, since no dbspace was brought
    // online.
    static const DbspaceState s{"alter_dbspace_online",
                                "ONLINE",
                                172175,
                                "The dbspace '%s' has been changed to the online state.\n",
                                172176,
                                "Unable to change the dbspace '%s' to the online state.\n",
                                CS_FAIL};
    return alter_dbspace(logger, cmd, dbspace, s);
}
