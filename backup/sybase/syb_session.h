// The Sybase ASE session layer over `syb_API`: context, login and logout,
// language and cursor commands, the result loops and the message callbacks.
//
// State: the last server message number, process-wide and per connection;
// the per-connection numbers live in a table under one mutex, an entry made
// by the first message on a connection and removed when the connection is
// dropped through this layer. Every operation returns the client library's
// CS_RETCODE. A connection and its command are used by one thread at a time.
#pragma once

#include <cstdint>

#include "backup/sybase/syb_ocs.h"

struct syb_db_list;

// Context with the message callbacks of the mode (1 quiet, 3 verbose, else
// standard); on failure the slot is empty and nothing is left allocated.
CS_RETCODE syb_ctx_alloc(CS_CONTEXT **context, int mode);
// Stops at the first failing installation.
CS_RETCODE syb_install_callbacks(CS_CONTEXT *context, int mode);
// User, password and key are passed whole; absent or empty ones are not set.
// On failure the connection is dropped and the slot emptied.
CS_RETCODE syb_connect(CS_CONTEXT *context, CS_CONNECTION **connection, const char *server,
                       const char *appname, const char *user, const char *password,
                       const char *userkey);
// The command belongs to the connection's thread.
CS_RETCODE syb_cmd_alloc(CS_CONNECTION *connection, CS_COMMAND **command);
// Creates the context only when *context is empty; a failed login releases
// that context again but never one handed in.
CS_RETCODE syb_login(int msg_mode_value, const char *server, const char *user, const char *password,
                     const char *userkey, CS_CONTEXT **context, CS_CONNECTION **connection,
                     CS_COMMAND **command);
// Orderly release when status is CS_SUCCEED, forced otherwise; context may be
// absent (the pool's sessions keep the main login's context).
CS_RETCODE syb_logout(CS_CONTEXT **context, CS_CONNECTION **connection, CS_COMMAND **command,
                      CS_RETCODE status);
// The slot is emptied whatever the library answers.
CS_RETCODE syb_cmd_drop(CS_COMMAND **command);
// The slot is emptied only when the close succeeded; an empty slot succeeds.
CS_RETCODE syb_close_connection(CS_CONNECTION **connection, CS_INT option);
// Drops the context even when ct_exit failed (whose code is returned).
CS_RETCODE syb_exit_context(CS_CONTEXT **context, CS_INT option);

// Sends without reading results; the caller runs a result loop next.
CS_RETCODE syb_send_sql(CS_COMMAND *command, const char *text);
CS_RETCODE syb_cancel_query(CS_COMMAND *command, int all);
// Sends and discards the results; a text naming "master" that fails after
// the server reported it done counts as success.
CS_RETCODE syb_exec_command(CS_COMMAND *command, const char *text);
// 1 when the server accepted the statement, its results drained; else 0.
int send_command_with_no_results(CS_COMMAND *command, const char *text);
// Rows of row and cursor results; status results are read, not counted.
CS_RETCODE syb_exec_count_rows(CS_COMMAND *command, const char *text, int32_t *rows);
// Read-only declare, rows per fetch, open and send; stops at the first failure.
CS_RETCODE syb_open_cursor(CS_COMMAND *command, const char *query, const char *cursor_name,
                           int32_t rows_per_fetch);
// Close with deallocate; on failure the current result is cancelled.
CS_RETCODE syb_close_cursor(CS_COMMAND *command);
// Collects server messages inline for one counting command; the first
// message's number goes to *first_msg (0 when none came).
CS_RETCODE syb_run_with_inline_diag(CS_CONNECTION *connection, CS_CONTEXT *context,
                                    CS_COMMAND *command, int mode, const char *text, int32_t *rows,
                                    int32_t *first_msg);
// The number of the last server message on that connection; for an absent
// connection the last one of the whole process. 0 before any message.
int32_t syb_last_server_msgno(CS_CONNECTION *connection = nullptr);
// The number of the last server message that reached the calling thread
// (its calls, its connection), never another worker's; 0 before any.
int32_t syb_get_last_server_msg();

// Result loops: a CS_CMD_FAIL result makes the loop CS_FAIL; an unexpected
// result type fails it (only the discarding loop cancels that result).
CS_RETCODE syb_discard_results(CS_COMMAND *command, int master);
CS_RETCODE syb_count_result_rows(CS_COMMAND *command, int32_t *rows);
// buffer holds 2000 bytes.
CS_RETCODE syb_get_string_result(CS_COMMAND *command, char *buffer);
CS_RETCODE syb_get_count_result(CS_COMMAND *command, syb_db_list *list);
// buffer holds 32 bytes.
CS_RETCODE syb_get_short_text_result(CS_COMMAND *command, char *buffer);
CS_RETCODE syb_get_dblist_result(CS_COMMAND *command, syb_db_list *list);
// Column 1 of the current row result: as text into 2000 bytes, fetched to
// the end (CS_END_DATA is success); as an integer into the list's count,
// likewise; as text into 32 bytes with one fetch, whose code is returned.
CS_RETCODE syb_fetch_string_column(CS_COMMAND *command, char *buffer);
CS_RETCODE syb_fetch_int_column(CS_COMMAND *command, syb_db_list *list);
CS_RETCODE syb_fetch_short_text_column(CS_COMMAND *command, char *buffer);

extern "C" {
CS_RETCODE syb_clientmsg_handler(CS_CONTEXT *context, CS_CONNECTION *connection,
                                 CS_CLIENTMSG *message);
CS_RETCODE syb_csmsg_handler(CS_CONTEXT *context, CS_CLIENTMSG *message);
CS_RETCODE syb_servermsg_handler_quiet(CS_CONTEXT *context, CS_CONNECTION *connection,
                                       CS_SERVERMSG *message);
CS_RETCODE syb_servermsg_handler_standard(CS_CONTEXT *context, CS_CONNECTION *connection,
                                          CS_SERVERMSG *message);
CS_RETCODE syb_servermsg_handler_verbose(CS_CONTEXT *context, CS_CONNECTION *connection,
                                         CS_SERVERMSG *message);
}
