// The process's one my.cnf model behind plain functions for the MySQL
// backup: read, query, change and write it.
//
// State: `mysql_cnf_model`, empty at start; mysql_cnf_read replaces it whole
// (or leaves it as it was when the file fails to parse); the set and delete
// functions change it; mysql_cnf_create and mysql_cnf_destroy empty it. No
// lock: used from one thread. Every function but mysql_cnf_destroy logs its
// entry and exit and returns an error record (code 53000) the caller frees,
// absent on success; an absent section or option counts as "".
#pragma once

#include "backup/mysql/mysql_cnf_util.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"

extern MySQLCnfModel mysql_cnf_model;

errinfo *mysql_cnf_create(tqv_logger_t logger);
// Parses the file with normalised names: 93120 when it cannot be read, 93119
// for a header without "]", 93121 for anything else.
errinfo *mysql_cnf_read(tqv_logger_t logger, const char *path);
// *found 1 when the option is in the section; a missing section is created.
errinfo *mysql_check_parm(tqv_logger_t logger, const char *section, const char *option, int *found);
// *found 0 when section or option is absent; else 1 and, for a non-empty
// value, a new copy in *value that the caller frees (untouched otherwise).
errinfo *mysql_cnf_get_value(tqv_logger_t logger, const char *section, const char *option,
                             char **value, int *found);
errinfo *mysql_cnf_set_value(tqv_logger_t logger, const char *section, const char *option,
                             const char *value);
// Each value of the list names an option that must exist (new ones empty).
errinfo *mysql_cnf_set_vallist(tqv_logger_t logger, const char *section, const val *names);
errinfo *mysql_cnf_delete_parm(tqv_logger_t logger, const char *section, const char *option,
                               int *deleted);
// Writes the model 0600 through a temporary file renamed into place.
errinfo *mysql_cnf_write_file(tqv_logger_t logger, const char *path);
void mysql_cnf_destroy();
