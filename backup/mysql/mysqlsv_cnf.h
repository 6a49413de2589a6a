// The mysqlbackup defaults file of one MySQL run: the instance's my.cnf
// merged with the run's options, completed from the running server (a
// second source only: its failures are dropped) and built-in defaults, and
// the user's password from the lock box or the module's encrypted parameter.
// The password reaches only the 0600 defaults file, never a log line.
//
// Uses the process's one my.cnf model (mysql_cnf.h), emptied again before
// process_cnf_file returns; no server connection is held afterwards.
// Errors are ring records; absent on success.
#pragma once

#include "backup/mysql/mysqlsv_options.h"

// Writes `defaults_file` (0600) and completes the record's options.
errinfo *process_cnf_file(mysql_options_t *o);
// The key's value into an empty option, or the option's value into the key.
errinfo *process_cnf_parm_and_val_char(mysql_options_t *o, const char *section, const char *key,
                                       char **option);
// *present := whether the key is in the section.
errinfo *process_cnf_parm_present(mysql_options_t *o, const char *section, const char *key,
                                  bool *present);
// The key's integer when present with a value; *value untouched otherwise.
errinfo *process_cnf_get_parm_val_int(mysql_options_t *o, const char *section, const char *key,
                                      int32_t *value);
// `databases` := the sorted, distinct words of `databases_list_file`, each
// followed by a blank.
errinfo *process_db_list_file(mysql_options_t *o);
// Opens the server connection once (no-op when open); the error is the
// caller's to drop or return.
errinfo *init_mysql_api(mysql_options_t *o);
// The lock box's password of "QXMYSQL:<port>:<user>" for the canonical
// client at the server; *password is a new string the caller wipes and frees.
errinfo *mysql_read_lockbox(tqv_logger_t logger, const char *server, const char *client,
                            const char *user, const char *port, char **password);
