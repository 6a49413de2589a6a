// Host, server and secret helpers of the module layer: the client attributes
// sent with connections, local and canonical client names, host-name checks,
// stored passwords (encrypted with the default data key of tqv_datakey.h)
// and the password prompt, the warning to the job daemon, the retry test for
// server errors, the pool check, and the logging of records and calls.
// Passwords never reach a log line. The canonical-name look-up sets the
// process-wide client-name database for its length: one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// Merges the client library's client facts and "IP address" into *list_ptr.
// A none list_ptr: area 3, code 15, 74864.
tqv_error_t tqv_get_client_attrs(attr **list_ptr);
// The host's non-loopback interface addresses as text (caller frees); none
// when there are none.
val *tqv_get_ip_addresses();
// The local host name (caller frees) when it resolves and none of its
// addresses is a loopback one; else none, with the reason logged.
char *tqv_get_local_clientname(tqv_logger_t logger);
// The server's canonical name of client in *name_ptr (caller frees); errors
// have area 7.
tqv_error_t tqv_get_canonical_clientname(const char *server, const char *client, char **name_ptr);
// 0 for a valid host name, else -1 (logged).
int tqv_validhost(tqv_logger_t logger, const char *host);

// Stored passwords: *result_ptr is freed first and receives a new text.
// Errors are ring records with code 53000 (or the cipher's).
errinfo *tqv_encrypt(tqv_logger_t logger, const char *text, char **result_ptr);
errinfo *tqv_decrypt(tqv_logger_t logger, const char *text, char **result_ptr);
// Asks on the terminal, standard input without echo (three attempts, entry
// and confirmation); stores the encrypted password. On error
// *password_ptr is none.
errinfo *tqv_get_pwd_from_user(tqv_logger_t logger, char **password_ptr);
// The decrypted value of the parameter, none when it has none.
errinfo *tqv_get_pwd_from_parms(tqv_logger_t logger, tqv_parms_list_t *parms, const char *name,
                                char **password_ptr);

// Sends the record to the job daemon as a warning of the running job.
void tqv_report_warning_to_jobsdb(const errinfo *record, uint32_t post_flags,
                                  const char *program_name);
// 1 when the server error is worth another try, else 0 (also for none).
int tqv_retryable_rpc_err(const errinfo *record);
// None when the pool exists on the server; errors code 50000 or the calls'.
errinfo *tqv_verify_pool_name(tqv_logger_t logger, const char *server, const char *pool);

void tqv_log_errinfo(tqv_logger_t logger, const errinfo *record);
void tqv_log_func_start(tqv_logger_t logger, const char *function_name);
void tqv_log_func_complete_errinfo(tqv_logger_t logger, const char *function_name,
                                   const errinfo *record);
