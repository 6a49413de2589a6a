// The DB2 option file reader and the checks of the final option list. No
// state of their own; the lists are the caller's.
#pragma once

#include <cstddef>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/krix_parmlog.h"
#include "module/log/tqv_logger.h"

// The appliance-direct names and the module's names they become.
extern const krix_attr_map_t ZVLINKDA_to_QXDA_common_parms_map[27];

// Adds the parameters of the option file (the module's configuration format,
// a "db2" block) to *out. A ring record or none.
errinfo *kxdb2utl_process_cfg_file(const char *path, attr **out);
// The appliance-direct variant: appliance tables, both appliance switches
// on, every PASSWORD value scrambled with the built-in legacy key, names
// mapped to the module's; sets the thread's compressed-restore switch.
errinfo *kxdb2utl_process_cfg_file_Zvlink(tqv_logger_t logger, const char *path, attr **out);
// The first failing parameter's error (code 53000), none when all pass.
errinfo *kxdb2_param_check(tqv_logger_t logger, const attr *list);
// 0 when text is decimal digits only and its value lies in low..high (a value
// too large for any integer is out of range); else -1, logged.
int kxdb2_in_range(tqv_logger_t logger, const char *name, const char *text, long low, long high);
// 0 for true, false, yes or no in any case; else -1.
int kxdb2_is_true_false(const char *text);
int kxdb2_valid_file(const char *path);
int kxdb2_valid_dir(const char *path);
int kxdb2_valid_debug_file(const char *path);
// The index of the first non-blank character, -1 when there is none.
int kxdb2utl_skip_whitespace(const char *text);
// Splits a NAME=VALUE statement (cut in place) into name and value, each
// truncated to size - 1; the value ends at the first delimiter. 0 or -1;
// unless quiet, a malformed statement is reported on standard output
// (comments, blank statements and empty values silently give -1).
int kxdb2utl_parse_name_val_token(char *statement, char *name, char *value, const char *delimiters,
                                  int quiet, size_t size);
