// The "load database" and "load transaction" statements of a Sybase
// restore, naming the archive library through one library specifier for
// every stripe. No shared state.
#pragma once

#include <cstdint>
#include <string>

#include "sybase/restore/syb_restore_opts.h"
#include "sybase/restore/syb_restore_plan.h"

// The statement for entry (until_time 0: none) into *out; false when a value
// cannot be sent safely (a list-only or verify value holding a quote, ';' or
// a control character; a password holding a control character) or a name
// is empty. The password's '"' is doubled inside its quotes; names are sent
// whole (callers take them from the server's own list). The debug log shows
// "****" for the password.
bool syb_build_load_statement(const syb_restore_options &o, const char *env_file,
                              const char *src_db, int32_t dst_dbid, const char *dst_db,
                              int64_t until_time, const syb_backup_entry &entry, std::string *out);
// True when a value may stand in a statement: no quote, ';' or control
// character.
bool syb_clause_value_is_safe(const std::string &value);
