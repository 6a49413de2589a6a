// The DB2 option file reader and the checks of the final option list. No
// state of their own; the lists are the caller's.
#pragma once

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/tqv_logger.h"

// Adds the parameters of the option file (the module's configuration format,
// a "db2" block) to *out. A ring record or none.
errinfo *kxdb2utl_process_cfg_file(const char *path, attr **out);
// The first failing parameter's error (code 53000), none when all pass.
errinfo *kxdb2_param_check(tqv_logger_t logger, const attr *list);
// 0 when text is decimal digits only and its value lies in low..high (a value
// too large for any integer is out of range); else -1, logged.
int kxdb2_in_range(tqv_logger_t logger, const char *name, const char *text, long low, long high);
int kxdb2_valid_file(const char *path);
int kxdb2_valid_dir(const char *path);
int kxdb2_valid_debug_file(const char *path);
