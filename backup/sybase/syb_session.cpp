// Sybase ASE login, commands, result loops and message callbacks. Message
// arguments travel as text, numbers included.
#include "backup/sybase/syb_session.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backup/sybase/syb_query.h"
#include "liblocal/core/qjexit.h"
#include "messages/msglog.h"
#include "module/util/tqv_textconv.h"

namespace {

// Wraps the Client-Library calls for login, sending text, reading results and logout, and receives
// the library's messages through callbacks. A command goes out through a send or cursor helper,
// then one shared result loop reads its results, with a mode that says what to do with the rows.
// The callbacks print messages and note the last server number for the process, the thread and the
// connection, so that a caller can ask for it after a failure. Handles are released in the order
// command, connection, context, and an earlier failure switches the later steps to their forced
// form.
std::atomic<int32_t> syb_last_server_msg{0};
// The callbacks run on the thread that made the call, and a worker uses
// only its own connection: the thread's last message is its connection's.
thread_local int32_t thread_last_server_msg = 0;
std::mutex last_msg_mutex;
std::map<const CS_CONNECTION *, int32_t> last_msg_by_connection;

// Keeps the latest number whatever its severity, so an informational message after an error
// replaces the error's number. Without a connection only the process and thread values change.
void remember_server_msg(const CS_CONNECTION *connection, int32_t number)
{
    syb_last_server_msg.store(number);
    thread_last_server_msg = number;
    if (!connection)
        return;
    std::lock_guard lock(last_msg_mutex);
    last_msg_by_connection[connection] = number;
}

void forget_connection(const CS_CONNECTION *connection)
{
    std::lock_guard lock(last_msg_mutex);
    last_msg_by_connection.erase(connection);
}

// The entry goes first: once the handle is dropped, another thread may get a new connection at the
// same address, and a late erase would remove that connection's number. A kept entry would pass an
// old number on to it.
CS_RETCODE drop_connection(CS_CONNECTION *connection)
{
    forget_connection(connection);
    return syb_API.ct_con_drop(connection);
}

// Credentials go to the library whole: the buffer grows with the text.
CS_RETCODE set_text_property(CS_CONNECTION *connection, CS_INT property, const char *text)
{
    size_t length = std::strlen(text);
    // Leaves four output bytes for each input byte and some spare: a text of 10 bytes gets 48. A
    // failed conversion sets nothing and fails the login.
    std::vector<char> buffer(length * 4 + 8, '\0');
    size_t out_length = 0;
    if (tqv_to_mbs(buffer.data(), text, buffer.size(), &out_length) != 0)
        return CS_FAIL;
    return syb_API.ct_con_props(connection, CS_SET, property, buffer.data(), CS_NULLTERM, nullptr);
}

CS_RETCODE set_int_property(CS_CONNECTION *connection, CS_INT property, CS_INT value)
{
    return syb_API.ct_con_props(connection, CS_SET, property, &value, CS_UNUSED, nullptr);
}

bool given(const char *text)
{
    return text && *text;
}

// The properties take effect at login, so they must be set before ct_connect. Absent or empty
// texts are not set at all. The first failure is returned and the connection stays allocated;
// syb_connect drops it.
CS_RETCODE connect_steps(CS_CONNECTION *connection, const char *server, const char *appname,
                         const char *user, const char *password, const char *userkey)
{
    CS_RETCODE rc = CS_SUCCEED;
    if (given(user) && (rc = set_text_property(connection, CS_USERNAME, user)) != CS_SUCCEED)
        return rc;
    if (given(password) &&
        (rc = set_text_property(connection, CS_PASSWORD, password)) != CS_SUCCEED)
        return rc;
    if (given(userkey) && (rc = set_text_property(connection, CS_USERKEY, userkey)) != CS_SUCCEED)
        return rc;
    if (given(appname) && (rc = set_text_property(connection, CS_APPNAME, appname)) != CS_SUCCEED)
        return rc;
    if ((rc = set_int_property(connection, CS_SEC_EXTENDED_ENCRYPTION, 1)) != CS_SUCCEED ||
        (rc = set_int_property(connection, CS_SEC_NON_ENCRYPTION_RETRY, 1)) != CS_SUCCEED ||
        (rc = set_int_property(connection, CS_SEC_NETWORKAUTH_LOCAL, 0)) != CS_SUCCEED)
        return rc;
    if (given(server))
        return syb_API.ct_connect(connection, const_cast<char *>(server), CS_NULLTERM);
    // Without a server name the library chooses its default server.
    return syb_API.ct_connect(connection, nullptr, 0);
}

// Mode 1 is quiet, 3 is verbose, and other values are standard. The mode matters only for
// severities 1 and 10: quiet hides both, verbose prints them except for two message numbers,
// standard prints 1 and hides 10. A message of severity 16 is printed in every mode, as a heading
// line and then the text.
void print_server_msg(CS_SERVERMSG *message, int mode)
{
    char text[12288] = {};
    size_t out_length = 0;
    // If the text cannot be converted it is shown as the server sent it, so an error is not lost
    // over its encoding.
    if (tqv_to_utf8s(text, message->text, sizeof text, &out_length) != 0)
        std::snprintf(text, sizeof text, "%s", message->text);
    int severity = message->severity;
    if (mode == 1 && (severity == 1 || severity == 10))
        return;
    if (mode == 3 && (severity == 1 || severity == 10)) {
        if (message->msgnumber != 3137 && message->msgnumber != 3015)
            msg_print(0, 50000, 1, "%s", ARGDESC_STRING, text);
        return;
    }
    if (mode != 1 && mode != 3) {
        if (severity == 10)
            return;
        if (severity == 1) {
            msg_print(0, 50000, 0, "%s", ARGDESC_STRING, text);
            return;
        }
    }
    if (severity == 18)
        msg_print(24145, 50000, 2,
                  "Non fatal internal error from server %s: Msg %ld, Level %ld, State %ld\n",
                  ARGDESC_HOST, message->svrname, ARGDESC_LONG,
                  std::to_string(message->msgnumber).c_str(), ARGDESC_LONG,
                  std::to_string(message->severity).c_str(), ARGDESC_LONG,
                  std::to_string(message->state).c_str());
    else
        msg_print(24146, 53000, 2, "Error from server %s: Msg %ld, Level %ld, State %ld\n",
                  ARGDESC_HOST, message->svrname, ARGDESC_LONG,
                  std::to_string(message->msgnumber).c_str(), ARGDESC_LONG,
                  std::to_string(message->severity).c_str(), ARGDESC_LONG,
                  std::to_string(message->state).c_str());
    msg_print(0, 50000, 2, "\t%s", ARGDESC_STRING, text);
}

CS_RETCODE server_msg(CS_CONNECTION *connection, CS_SERVERMSG *message, int mode)
{
    if (!message)
        return CS_SUCCEED;
    // Noted before printing, because a message that the mode hides must still be found by its
    // number.
    remember_server_msg(connection, message->msgnumber);
    print_server_msg(message, mode);
    return CS_SUCCEED;
}

// Severities up to 7 are printed as errors with code 53000, higher ones under a plain heading with
// code 50000. The operating system line follows only when the library supplied such a text, and
// has code 53000 in both cases.
void print_client_msg(int label_number, const char *label_text, CS_CLIENTMSG *message)
{
    if (!message)
        return;
    const char *shown = msg_lit_create(label_number, label_text);
    int code = message->severity > 7 ? 50000 : 53000;
    uint32_t flags = message->severity > 7 ? 0 : 2;
    if (message->severity > 7)
        msg_print(24150, code, flags, "%s:\n", ARGDESC_LITERAL, shown);
    else
        msg_print(24148, code, flags, "%s error:\n", ARGDESC_LITERAL, shown);
    msg_print(0, code, flags, "\t%s\n", ARGDESC_STRING, message->msgstring);
    if (message->osstringlen > 0 && message->osstring[0])
        msg_print(24149, 53000, flags, "Operating system error number(%ld): %s\n", ARGDESC_LONG,
                  std::to_string(message->osnumber).c_str(), ARGDESC_STRING, message->osstring);
}

bool contains(const char *text, std::string_view word)
{
    return text && std::string_view(text).find(word) != std::string_view::npos;
}

// Fetches until the library stops answering CS_SUCCEED; the sum of rows read.
CS_RETCODE syb_fetch_count_rows(CS_COMMAND *command, int32_t *rows)
{
    // Adds to the caller's value, which must be set beforehand. A complete read returns
    // CS_END_DATA, not CS_SUCCEED.
    CS_RETCODE rc;
    CS_INT read = 0;
    while ((rc = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) == CS_SUCCEED)
        *rows += read;
    return rc;
}

// Each fetch writes to the same bound buffer, so after several rows the last one remains.
CS_RETCODE fetch_all(CS_COMMAND *command)
{
    CS_RETCODE rc;
    CS_INT read = 0;
    while ((rc = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) == CS_SUCCEED) {
    }
    return rc;
}

// Describes one value per fetch. Text is null-terminated, and the terminator counts towards the
// maximum length.
CS_DATAFMT column_format(CS_INT type, CS_INT max_length)
{
    CS_DATAFMT format{};
    format.datatype = type;
    format.format = type == CS_INT_TYPE ? CS_UNUSED : CS_FMT_NULLTERM;
    format.maxlength = max_length;
    format.count = 1;
    return format;
}

// One bound column, fetched to the end.
CS_RETCODE fetch_bound(CS_COMMAND *command, CS_INT type, CS_INT max_length, void *buffer)
{
    CS_DATAFMT format = column_format(type, max_length);
    CS_RETCODE rc = syb_API.ct_bind(command, 1, &format, buffer, nullptr, nullptr);
    if (rc != CS_SUCCEED)
        return rc;
    rc = fetch_all(command);
    // The end of the rows is the normal outcome here, so it becomes CS_SUCCEED for callers that
    // test only for that.
    return rc == CS_END_DATA ? CS_SUCCEED : rc;
}

}  // namespace

// The buffer must have room for 2000 bytes.
CS_RETCODE syb_fetch_string_column(CS_COMMAND *command, char *buffer)
{
    return fetch_bound(command, CS_CHAR_TYPE, 2000, buffer);
}

// The number goes straight into the list's count, which later sets the array size in
// syb_fetch_dblist_rows.
CS_RETCODE syb_fetch_int_column(CS_COMMAND *command, syb_db_list *list)
{
    return fetch_bound(command, CS_INT_TYPE, sizeof(CS_INT), &list->count);
}

// Reads one row and leaves the rest pending. The buffer needs 31 bytes, terminator included. With
// no row the code is CS_END_DATA, which callers see as not successful.
CS_RETCODE syb_fetch_short_text_column(CS_COMMAND *command, char *buffer)
{
    CS_DATAFMT format = column_format(CS_LONGCHAR_TYPE, 31);
    CS_RETCODE rc = syb_API.ct_bind(command, 1, &format, buffer, nullptr, nullptr);
    if (rc == CS_SUCCEED)
        rc = syb_API.ct_fetch(command, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr);
    return rc;
}

namespace {

// Also fixes what the untyped output pointer is: an int32_t for count, a text buffer for string
// and short_text, a syb_db_list for count_column and dblist, and nothing for discard. A wrong
// pairing compiles and corrupts memory.
enum class row_handling { discard, count, string, count_column, short_text, dblist };

// The result counts only when handle_result ends the loop. A failed command is merely noted,
// because the remaining results still have to be read.
struct loop_state {
    CS_RETCODE result = CS_SUCCEED;
    bool failed_command = false;
    CS_INT last_type = 0;
};

// One result of the family's loop: false ends the loop with state.result.
bool handle_result(CS_COMMAND *command, CS_INT type, row_handling how, void *out, loop_state &state)
{
    switch (type) {
    case CS_CMD_FAIL:
        state.failed_command = true;
        return true;
    case CS_CMD_DONE:
    case CS_CMD_SUCCEED:
        return true;
    default:
        break;
    }
    bool rows = type == CS_ROW_RESULT || type == CS_CURSOR_RESULT;
    // The return status of a procedure arrives as a row of its own. It must be fetched to get past
    // it but is left out of the count.
    if (how == row_handling::count && (rows || type == CS_STATUS_RESULT)) {
        int32_t counted = 0;
        syb_fetch_count_rows(command, &counted);
        if (type != CS_STATUS_RESULT)
            *static_cast<int32_t *>(out) += counted;
        return true;
    }
    // Accepts rows only. A procedure's return status ends this mode with CS_FAIL, so the
    // procedures called for the catalogue queries go through the count mode.
    if (how == row_handling::discard && rows) {
        fetch_all(command);
        return true;
    }
    // Only a cursor result fits; ordinary rows in this mode fall through to CS_FAIL.
    if (how == row_handling::dblist && type == CS_CURSOR_RESULT) {
        CS_RETCODE rc = syb_fetch_dblist_rows(command, static_cast<syb_db_list *>(out));
        if (rc != CS_SUCCEED) {
            state.result = rc;
            return false;
        }
        return true;
    }
    if (rows && how != row_handling::dblist) {
        CS_RETCODE rc = CS_SUCCEED;
        if (how == row_handling::string)
            rc = syb_fetch_string_column(command, static_cast<char *>(out));
        else if (how == row_handling::count_column)
            rc = syb_fetch_int_column(command, static_cast<syb_db_list *>(out));
        else if (how == row_handling::short_text) {
            // Ends the loop on success too, so the caller has to cancel what is left.
            state.result = syb_fetch_short_text_column(command, static_cast<char *>(out));
            return false;
        }
        if (rc != CS_SUCCEED) {
            state.result = rc;
            return false;
        }
        return true;
    }
    // A result type the loop has no use for.
    if (how == row_handling::discard)
        syb_cancel_query(command, 0);
    state.result = CS_FAIL;
    return false;
}

// Reads until the library reports the end of the results. Rows, then CS_CMD_DONE, then
// CS_END_RESULTS gives CS_SUCCEED; one CS_CMD_FAIL on the way turns the same end into CS_FAIL.
// When handle_result stops the loop early, results may still be pending on the command.
CS_RETCODE result_loop(CS_COMMAND *command, row_handling how, void *out, bool master = false)
{
    loop_state state;
    CS_INT type = 0;
    CS_RETCODE rc;
    while ((rc = syb_API.ct_results(command, &type)) == CS_SUCCEED) {
        if (!handle_result(command, type, how, out, state))
            return state.result;
        state.last_type = type;
    }
    if (rc == CS_END_RESULTS)
        return state.failed_command ? CS_FAIL : CS_SUCCEED;
    // A dump of master may end its results with a failure after the server
    // reported the command done.
    if (master && rc == CS_FAIL &&
        (state.last_type == CS_CMD_DONE || state.last_type == CS_CMD_SUCCEED))
        return state.failed_command ? CS_FAIL : CS_SUCCEED;
    return rc;
}

}  // namespace

extern "C" {

// The library calls these handlers through C function pointers, hence the C linkage. They return
// CS_SUCCEED whatever the message says, because another code makes Client-Library treat the
// connection as unusable.
CS_RETCODE syb_clientmsg_handler(CS_CONTEXT *, CS_CONNECTION *, CS_CLIENTMSG *message)
{
    print_client_msg(24144, "CT-LIBRARY", message);
    return CS_SUCCEED;
}

CS_RETCODE syb_csmsg_handler(CS_CONTEXT *, CS_CLIENTMSG *message)
{
    print_client_msg(24147, "CS-LIBRARY", message);
    return CS_SUCCEED;
}

CS_RETCODE syb_servermsg_handler_quiet(CS_CONTEXT *, CS_CONNECTION *connection,
                                       CS_SERVERMSG *message)
{
    return server_msg(connection, message, 1);
}

CS_RETCODE syb_servermsg_handler_standard(CS_CONTEXT *, CS_CONNECTION *connection,
                                          CS_SERVERMSG *message)
{
    return server_msg(connection, message, 2);
}

CS_RETCODE syb_servermsg_handler_verbose(CS_CONTEXT *, CS_CONNECTION *connection,
                                         CS_SERVERMSG *message)
{
    return server_msg(connection, message, 3);
}

}  // extern "C"

// Needs a context that ct_init has already accepted, since ct_callback belongs to that library.
// Modes other than 1 and 3 get the standard handler. The first failing step ends the setup, and
// handlers installed before it stay in place.
CS_RETCODE syb_install_callbacks(CS_CONTEXT *context, int mode)
{
    CS_RETCODE rc = syb_API.cs_config(context, CS_SET, CS_MESSAGE_CB,
                                      reinterpret_cast<CS_VOID *>(&syb_csmsg_handler), CS_UNUSED,
                                      nullptr);
    if (rc != CS_SUCCEED)
        return rc;
    rc = syb_API.ct_callback(context, nullptr, CS_SET, CS_CLIENTMSG_CB,
                             reinterpret_cast<CS_VOID *>(&syb_clientmsg_handler));
    if (rc != CS_SUCCEED)
        return rc;
    syb_servermsg_cb handler = mode == 1   ? &syb_servermsg_handler_quiet
                               : mode == 3 ? &syb_servermsg_handler_verbose
                                           : &syb_servermsg_handler_standard;
    return syb_API.ct_callback(context, nullptr, CS_SET, CS_SERVERMSG_CB,
                               reinterpret_cast<CS_VOID *>(handler));
}

// On failure the caller gets an absent context and has nothing to release.
CS_RETCODE syb_ctx_alloc(CS_CONTEXT **context, int mode)
{
    CS_RETCODE rc = syb_API.cs_ctx_alloc(CS_VERSION_150, context);
    if (rc != CS_SUCCEED) {
        *context = nullptr;
        return rc;
    }
    rc = syb_API.ct_init(*context, CS_VERSION_150);
    // ct_exit is valid only after a successful ct_init, so the cleanup below has to know how far
    // the setup got.
    bool initialised = rc == CS_SUCCEED;
    if (initialised)
        rc = syb_install_callbacks(*context, mode);
    if (rc != CS_SUCCEED) {
        if (initialised)
            syb_API.ct_exit(*context, CS_FORCE_EXIT);
        // The context may be dropped only after ct_exit has shut the library down on it.
        syb_API.cs_ctx_drop(*context);
        *context = nullptr;
    }
    return rc;
}

// On failure the handle is dropped and cleared. No ct_close is needed, because the connection was
// not opened.
CS_RETCODE syb_connect(CS_CONTEXT *context, CS_CONNECTION **connection, const char *server,
                       const char *appname, const char *user, const char *password,
                       const char *userkey)
{
    CS_RETCODE rc = syb_API.ct_con_alloc(context, connection);
    if (rc != CS_SUCCEED) {
        *connection = nullptr;
        return rc;
    }
    rc = connect_steps(*connection, server, appname, user, password, userkey);
    if (rc != CS_SUCCEED) {
        drop_connection(*connection);
        *connection = nullptr;
    }
    return rc;
}

CS_RETCODE syb_cmd_alloc(CS_CONNECTION *connection, CS_COMMAND **command)
{
    return syb_API.ct_cmd_alloc(connection, command);
}

// Takes either an absent context, which it creates, or an existing one, whose message handlers
// stay as they are and for which the message mode is ignored. The context pointer must therefore
// be initialised by the caller, while the other two are cleared here.
CS_RETCODE syb_login(int msg_mode_value, const char *server, const char *user, const char *password,
                     const char *userkey, CS_CONTEXT **context, CS_CONNECTION **connection,
                     CS_COMMAND **command)
{
    bool created = false;
    CS_RETCODE rc = CS_SUCCEED;
    *connection = nullptr;
    *command = nullptr;
    if (!*context) {
        // A mode of 0 or less gives the quiet handler, a higher one the verbose handler.
        rc = syb_ctx_alloc(context, msg_mode_value <= 0 ? 1 : 3);
        if (rc != CS_SUCCEED)
            return rc;
        created = true;
    }
    char appname[4096] = {};
    qj_get_progname(appname, sizeof appname);
    rc = syb_connect(*context, connection, server, appname, user, password, userkey);
    if (rc == CS_SUCCEED)
        rc = syb_cmd_alloc(*connection, command);
    if (rc != CS_SUCCEED)
        syb_logout(created ? context : nullptr, connection, command, rc);
    return rc;
}

// Any of the handles may be absent. The status chooses the manner: with CS_SUCCEED each step is
// orderly, and the first one that fails becomes the status and forces the rest. If dropping the
// command gives CS_FAIL, the connection is closed with CS_FORCE_CLOSE, the context exits with
// CS_FORCE_EXIT, and CS_FAIL is returned.
CS_RETCODE syb_logout(CS_CONTEXT **context, CS_CONNECTION **connection, CS_COMMAND **command,
                      CS_RETCODE status)
{
    if (command && *command) {
        if (status == CS_SUCCEED) {
            status = syb_cmd_drop(command);
        } else {
            // A command with results pending cannot be dropped, so they are cancelled first.
            syb_API.ct_cancel(nullptr, *command, CS_CANCEL_ALL);
            syb_cmd_drop(command);
        }
    }
    if (connection && *connection) {
        CS_RETCODE closed;
        if (status == CS_SUCCEED) {
            closed = syb_API.ct_close(*connection, CS_UNUSED);
            status = closed;
        } else {
            closed = syb_API.ct_close(*connection, CS_FORCE_CLOSE);
        }
        // The library refuses to drop a connection that is still open, so after a failed close the
        // handle is kept and the caller's pointer stays set.
        if (closed == CS_SUCCEED) {
            drop_connection(*connection);
            *connection = nullptr;
        }
    }
    if (context && *context) {
        CS_RETCODE exited = syb_API.ct_exit(*context,
                                            status == CS_SUCCEED ? CS_UNUSED : CS_FORCE_EXIT);
        if (status == CS_SUCCEED)
            status = exited;
        syb_API.cs_ctx_drop(*context);
        *context = nullptr;
    }
    return status;
}

// The pointer is cleared even when the drop fails, so a later syb_logout does not try this handle
// again.
CS_RETCODE syb_cmd_drop(CS_COMMAND **command)
{
    CS_RETCODE rc = syb_API.ct_cmd_drop(*command);
    *command = nullptr;
    return rc;
}

// Closing an absent connection succeeds. After a failure the handle is kept, so the caller can try
// again with CS_FORCE_CLOSE.
CS_RETCODE syb_close_connection(CS_CONNECTION **connection, CS_INT option)
{
    if (!connection || !*connection)
        return CS_SUCCEED;
    CS_RETCODE rc = syb_API.ct_close(*connection, option);
    if (rc == CS_SUCCEED) {
        drop_connection(*connection);
        *connection = nullptr;
    }
    return rc;
}

// The context is dropped and cleared whatever ct_exit returns, so a retry is not possible; the
// caller picks the forced option beforehand if it needs it. Unlike syb_close_connection this needs
// a context that is present.
CS_RETCODE syb_exit_context(CS_CONTEXT **context, CS_INT option)
{
    CS_RETCODE rc = syb_API.ct_exit(*context, option);
    syb_API.cs_ctx_drop(*context);
    *context = nullptr;
    return rc;
}

// ct_command only prepares the text and ct_send transmits it. After success the caller must read
// the results or cancel them before the handle can be used again.
CS_RETCODE syb_send_sql(CS_COMMAND *command, const char *text)
{
    CS_RETCODE rc = syb_API.ct_command(command, CS_LANG_CMD, const_cast<char *>(text), CS_NULLTERM,
                                       CS_UNUSED);
    return rc == CS_SUCCEED ? syb_API.ct_send(command) : rc;
}

// Zero discards only the current result set and leaves later ones to be read; any other value
// discards everything pending on the command.
CS_RETCODE syb_cancel_query(CS_COMMAND *command, int all)
{
    return syb_API.ct_cancel(nullptr, command, all ? CS_CANCEL_ALL : CS_CANCEL_CURRENT);
}

CS_RETCODE syb_exec_command(CS_COMMAND *command, const char *text)
{
    CS_RETCODE rc = syb_send_sql(command, text);
    // The word is looked for anywhere in the text, so "use master" gets the same tolerance in
    // result_loop as a dump of master.
    return rc == CS_SUCCEED ? syb_discard_results(command, contains(text, "master")) : rc;
}

// Turns the convention round: 1 is success and 0 is failure, not a library return code.
int send_command_with_no_results(CS_COMMAND *command, const char *text)
{
    return syb_exec_command(command, text) == CS_SUCCEED ? 1 : 0;
}

// If the text cannot be sent the row count is left untouched, so callers set it to 0 beforehand.
CS_RETCODE syb_exec_count_rows(CS_COMMAND *command, const char *text, int32_t *rows)
{
    CS_RETCODE rc = syb_send_sql(command, text);
    return rc == CS_SUCCEED ? syb_count_result_rows(command, rows) : rc;
}

// Declare, row count and open are queued in this order and go out in one ct_send. The rows then
// arrive as a cursor result, which a result function has to read before syb_close_cursor is
// called.
CS_RETCODE syb_open_cursor(CS_COMMAND *command, const char *query, const char *cursor_name,
                           int32_t rows_per_fetch)
{
    char *name = const_cast<char *>(cursor_name);
    CS_RETCODE rc = syb_API.ct_cursor(command, CS_CURSOR_DECLARE, name, CS_NULLTERM,
                                      const_cast<char *>(query), CS_NULLTERM, CS_READ_ONLY);
    if (rc == CS_SUCCEED)
        rc = syb_API.ct_cursor(command, CS_CURSOR_ROWS, nullptr, CS_UNUSED, nullptr, CS_UNUSED,
                               rows_per_fetch);
    if (rc == CS_SUCCEED)
        rc = syb_API.ct_cursor(command, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED,
                               CS_UNUSED);
    if (rc == CS_SUCCEED)
        rc = syb_API.ct_send(command);
    return rc;
}

// Deallocates the cursor as well, so the same name can be declared again on this connection. The
// close has results of its own: anything but done or succeeded before CS_END_RESULTS is a failure,
// and then the current results are cancelled.
CS_RETCODE syb_close_cursor(CS_COMMAND *command)
{
    CS_RETCODE rc = syb_API.ct_cursor(command, CS_CURSOR_CLOSE, nullptr, CS_UNUSED, nullptr,
                                      CS_UNUSED, CS_DEALLOC);
    if (rc == CS_SUCCEED)
        rc = syb_API.ct_send(command);
    if (rc == CS_SUCCEED) {
        CS_INT type = 0;
        while ((rc = syb_API.ct_results(command, &type)) == CS_SUCCEED) {
            if (type != CS_CMD_DONE && type != CS_CMD_SUCCEED) {
                rc = CS_FAIL;
                break;
            }
        }
        if (rc == CS_END_RESULTS)
            return CS_SUCCEED;
    }
    syb_API.ct_cancel(nullptr, command, CS_CANCEL_CURRENT);
    return rc;
}

// Runs one text with messages stored on the connection instead of sent to the callbacks, and gives
// back the first server message number, or 0 if there was none. The text's own return code is
// dropped, so callers judge by that number and the row count. If the storing cannot be started,
// the text is not run and the row count is untouched.
CS_RETCODE syb_run_with_inline_diag(CS_CONNECTION *connection, CS_CONTEXT *context,
                                    CS_COMMAND *command, int mode, const char *text, int32_t *rows,
                                    int32_t *first_msg)
{
    *first_msg = 0;
    CS_RETCODE rc = syb_API.ct_diag(connection, CS_INIT, CS_UNUSED, CS_UNUSED, nullptr);
    if (rc != CS_SUCCEED)
        return rc;
    // Messages left from earlier calls would otherwise be taken for the first one of this text.
    syb_API.ct_diag(connection, CS_CLEAR, CS_ALLMSG_TYPE, CS_UNUSED, nullptr);
    syb_exec_count_rows(command, text, rows);
    CS_INT stored = 0;
    if (syb_API.ct_diag(connection, CS_STATUS, CS_SERVERMSG_TYPE, CS_UNUSED, &stored) ==
            CS_SUCCEED &&
        stored > 0) {
        CS_SERVERMSG message{};
        if (syb_API.ct_diag(connection, CS_GET, CS_SERVERMSG_TYPE, 1, &message) == CS_SUCCEED) {
            *first_msg = message.msgnumber;
            // The callbacks did not see the stored message, so its number is noted here for the
            // two lookup functions.
            remember_server_msg(connection, message.msgnumber);
        }
    }
    CS_RETCODE cleared = syb_API.ct_diag(connection, CS_CLEAR, CS_ALLMSG_TYPE, CS_UNUSED, nullptr);
    CS_RETCODE reinstalled = syb_install_callbacks(context, mode);
    // The handlers are installed again even if clearing failed; of the two codes the clearing
    // failure comes first.
    return cleared != CS_SUCCEED ? cleared : reinstalled;
}

// Gives the calling thread's last number, so it must be asked on the thread that ran the command.
// A thread that has received none gets 0.
int32_t syb_get_last_server_msg()
{
    return thread_last_server_msg;
}

// Without a connection this is the last number of the whole process, which another thread may have
// set. A connection that has had no message, or has been dropped, gives 0.
int32_t syb_last_server_msgno(CS_CONNECTION *connection)
{
    if (!connection)
        return syb_last_server_msg.load();
    std::lock_guard lock(last_msg_mutex);
    auto found = last_msg_by_connection.find(connection);
    return found == last_msg_by_connection.end() ? 0 : found->second;
}

CS_RETCODE syb_discard_results(CS_COMMAND *command, int master)
{
    return result_loop(command, row_handling::discard, nullptr, master != 0);
}

// Starts from zero and adds up the rows of all result sets in the answer, so a count can be above
// zero although the code reports a failure.
CS_RETCODE syb_count_result_rows(CS_COMMAND *command, int32_t *rows)
{
    *rows = 0;
    return result_loop(command, row_handling::count, rows);
}

// The buffer needs 2000 bytes and is not written when no row comes, so callers clear it first.
CS_RETCODE syb_get_string_result(CS_COMMAND *command, char *buffer)
{
    return result_loop(command, row_handling::string, buffer);
}

CS_RETCODE syb_get_count_result(CS_COMMAND *command, syb_db_list *list)
{
    return result_loop(command, row_handling::count_column, list);
}

// Leaves the rest of the answer pending even on success; follow it with syb_cancel_query and a
// nonzero flag, as syb_is_full_durability does.
CS_RETCODE syb_get_short_text_result(CS_COMMAND *command, char *buffer)
{
    return result_loop(command, row_handling::short_text, buffer);
}

// The list must already hold its count from syb_get_count_result, and the command must have an
// open cursor from syb_open_cursor.
CS_RETCODE syb_get_dblist_result(CS_COMMAND *command, syb_db_list *list)
{
    return result_loop(command, row_handling::dblist, list);
}
