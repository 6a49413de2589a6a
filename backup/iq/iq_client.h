// The SAP IQ Open Client layer over `iq_API`: login and logout, language
// commands, the result loops, cursors, the message handlers and the server
// queries (version, database name).
//
// State: the number of the last server message, a process-wide int set by
// the server handlers. One thread uses a login at a time. Every operation
// returns the client library's result: 1 (CS_SUCCEED) for success.
#pragma once

#include <cstdint>

#include "backup/iq/iq_ocs.h"
#include "module/log/tqv_logger.h"

// The backup history's columns of the counted rows (129-byte names).
struct iq_history_rows {
    int32_t count = 0;
    char *dbspace_names = nullptr;   // count * 129
    char *dbspace_status = nullptr;  // count
    char *dbfile_names = nullptr;    // count * 129
    char *dbfile_status = nullptr;   // count
};
void iq_free_history_rows(iq_history_rows *rows);

// Mode 1 (quiet) for verbose <= 0, else 3. User and password pass whole.
// On failure every handle made is released and the slots are empty.
CS_RETCODE ic_login(int verbose, const char *server, const char *user, const char *password,
                    CS_CONTEXT **ctx, CS_CONNECTION **conn, CS_COMMAND **cmd);
// Orderly for status 1, forced otherwise; 1 when all closed cleanly.
CS_RETCODE ic_logout(CS_CONTEXT **ctx, CS_CONNECTION **conn, CS_COMMAND **cmd, CS_RETCODE status);
CS_RETCODE ic_ctx_init(CS_CONTEXT **ctx, int mode);
CS_RETCODE ic_install_callbacks(CS_CONTEXT *ctx, int mode);
CS_RETCODE ic_connect(CS_CONTEXT *ctx, CS_CONNECTION **conn, const char *server,
                      const char *program, const char *user, const char *password);
CS_RETCODE ic_cmd_alloc(CS_CONNECTION *conn, CS_COMMAND **cmd);
CS_RETCODE ic_cmd_drop(CS_COMMAND **cmd);
CS_RETCODE ic_con_close(CS_CONNECTION **conn, CS_INT option);
CS_RETCODE ic_ctx_exit(CS_CONTEXT **ctx, CS_INT option);

CS_RETCODE ic_send_sql(tqv_logger_t logger, CS_COMMAND *cmd, const char *sql);
CS_RETCODE iq_send_command_with_no_results(tqv_logger_t logger, CS_COMMAND *cmd, const char *sql);
CS_RETCODE get_empty_results(tqv_logger_t logger, CS_COMMAND *cmd);
// buffer holds 2000 bytes; trimmed of blanks at both ends.
CS_RETCODE ic_fetch_single_string(CS_COMMAND *cmd, char *buffer);
CS_RETCODE ic_bind_fetch_string(CS_COMMAND *cmd, char *buffer);
CS_RETCODE ic_fetch_count(CS_COMMAND *cmd, iq_history_rows *rows);
CS_RETCODE ic_bind_fetch_int(CS_COMMAND *cmd, int32_t *out);
// Reads rows->count rows of the cursor into new arrays (freed on failure).
CS_RETCODE ic_fetch_history_rows(CS_COMMAND *cmd, iq_history_rows *rows);
CS_RETCODE ic_bind_fetch_history(CS_COMMAND *cmd, iq_history_rows *rows);
// Counts the rows of every row and cursor result (status results are read,
// not counted) into *rows, which the caller sets first.
CS_RETCODE ic_count_result_rows(CS_COMMAND *cmd, int32_t *rows);
// Adds the rows of each fetch of the current result to *rows; no binding.
CS_RETCODE ic_count_fetched_rows(CS_COMMAND *cmd, int32_t *rows);
// ic_send_sql, then ic_count_result_rows.
CS_RETCODE ic_send_sql_count_rows(tqv_logger_t logger, CS_COMMAND *cmd, const char *sql,
                                  int32_t *rows);
// As ic_send_sql_count_rows with the connection's messages kept inline:
// *msgno is the first server message's number (0 without one), also kept as
// the last message; the handlers of mode are installed again at the end.
CS_RETCODE ic_send_sql_get_msgno(tqv_logger_t logger, CS_CONNECTION *conn, CS_CONTEXT *ctx,
                                 CS_COMMAND *cmd, int mode, const char *sql, int32_t *rows,
                                 int32_t *msgno);
CS_RETCODE ic_open_cursor(CS_COMMAND *cmd, const char *query, const char *name, int32_t rows);
CS_RETCODE ic_close_cursor(CS_COMMAND *cmd);
void ic_cancel_query(CS_COMMAND *cmd, int all);

// "16.0" when required is empty. A ring record 170521 or 170522; else the
// extracted version (caller frees) and whether it is at least required.
errinfo *iq_get_version(CS_COMMAND *cmd, const char *required, char **version, int *supported,
                        tqv_logger_t logger);
// The text between the first and second "/", a new text; none without both.
char *iq_extract_version(const char *text, int length);
// Field by field, numerically where the texts differ: 1 when b is later
// than a, -1 when earlier, 0 when equal.
int compare_version_strings(const char *a, const char *b);
// buffer holds 2000 bytes.
CS_RETCODE iq_get_db_name(CS_COMMAND *cmd, char *buffer, tqv_logger_t logger);

// The dbspace of a dbfile into buffer (2000 bytes): 1, or 0 for an empty
// dbfile or a failed query (171249 printed). The name goes in as a literal.
CS_RETCODE iq_get_dbspace_for_dbfile(tqv_logger_t logger, CS_COMMAND *cmd, char *buffer,
                                     const char *dbfile);
// ALTER DBSPACE ... OFFLINE / ONLINE with the outcome printed. A name that is
// not plain (quote, bracket, semicolon, blank, control character, over 128
// bytes) is refused before any statement. An empty name: offline 1, online 0.
CS_RETCODE alter_dbspace_offline(tqv_logger_t logger, CS_COMMAND *cmd, const char *dbspace);
CS_RETCODE alter_dbspace_online(tqv_logger_t logger, CS_COMMAND *cmd, const char *dbspace);
// Whether a dbspace or database name may stand in a statement as a quoted
// identifier.
bool iq_plain_sql_name(const char *name);

void ic_set_last_msgno(int number);
int ic_get_last_msgno();

extern "C" {
CS_RETCODE ic_cslib_msg_handler(CS_CONTEXT *ctx, CS_CLIENTMSG *msg);
CS_RETCODE ic_client_msg_handler(CS_CONTEXT *ctx, CS_CONNECTION *conn, CS_CLIENTMSG *msg);
CS_RETCODE ic_server_msg_handler_quiet(CS_CONTEXT *ctx, CS_CONNECTION *conn, CS_SERVERMSG *msg);
CS_RETCODE ic_server_msg_handler_verbose(CS_CONTEXT *ctx, CS_CONNECTION *conn, CS_SERVERMSG *msg);
CS_RETCODE ic_server_msg_handler_default(CS_CONTEXT *ctx, CS_CONNECTION *conn, CS_SERVERMSG *msg);
}
void ic_print_client_msg(const char *label, const CS_CLIENTMSG *msg);
