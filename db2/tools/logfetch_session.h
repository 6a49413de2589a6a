// One archived DB2 log read back through a DB2 vendor library, as DB2 reads
// it: the library bound by name at run time, then per log one session
// (sqluvint, sqluvget until the library stops saying "more", sqluvend).
//
// State: the library handle, one per process (load_db2_functions sets it,
// close_library clears it). Single-threaded.
#pragma once

#include <cstdint>

#include "db2/db2_vendor.h"
#include "db2/tools/logfetch_cfg.h"
#include "module/log/tqv_logger.h"

extern "C" {
typedef int (*db2_sqluvint_fn)(Init_input *, Init_output *, Return_code *);
typedef int (*db2_sqluvput_fn)(void *, Data *, Return_code *);
typedef int (*db2_sqluvget_fn)(void *, Data *, Return_code *);
typedef int (*db2_sqluvend_fn)(int32_t, void *, Init_output *, Return_code *);
typedef int (*db2_sqluvdel_fn)(Init_input *, Init_output *, Return_code *);
typedef int (*db2_getnextobj_fn)(void *, db2VendorQueryInfo *, Return_code *);
}

// The bound entry points; any may be none (not found in the library).
struct db2_vendor_functions {
    db2_sqluvint_fn sqluvint;
    db2_sqluvput_fn sqluvput;
    db2_sqluvget_fn sqluvget;
    db2_sqluvend_fn sqluvend;
    db2_sqluvdel_fn sqluvdel;
    // Asks whether a log that gave no byte is stored at all; without it
    // such a log counts as failed, never as the end of the range.
    db2_getnextobj_fn db2VendorGetNextObj;
};

// Reused from log to log: the library's session record and control block
// land in out, its return code and text in rc.
struct sqluv_call_block {
    Init_input in;
    Init_output out;
    Return_code rc;
};

constexpr int32_t LOGFETCH_BUFFER_SIZE = 8388608;
constexpr size_t LOGFETCH_NAME_MAX = 12288;

// What one log asks of the session; every text borrowed from the program.
struct logfetch_session_args {
    tqv_logger_t logger;
    const char *database;
    const char *instance;
    int32_t node;
    const char *action;
    const char *db2_file_name;  // C0000000_S0000012.LOG
    const char *output_name;    // S0000012.LOG
    const char *destination;
    int overwrite;
    // The run's configuration, made for each session start (an at sign and
    // its path in DB2's options) and removed once sqluvint returned; none: no options.
    logfetch_temp_cfg *cfg;
    char *buffer;  // LOGFETCH_BUFFER_SIZE bytes
};

// How one log ended: retrieved whole; not there (it gave no byte and a query
// of the library found no log of its name); or failed, nothing left of it.
enum logfetch_result : int { LOGFETCH_RETRIEVED = 1, LOGFETCH_ABSENT = 0, LOGFETCH_FAILED = -1 };

// path none: the module's lib directory's libkrixdb2.so. A new zeroed table
// (the caller frees it), or none when the library does not load.
db2_vendor_functions *load_db2_functions(tqv_logger_t logger, const char *path);
void close_library(tqv_logger_t logger);

// "C%07d" / "S%07d.LOG" as new texts; a number outside 0..9999999 ends the
// process (32 for a chain, 31 for a log), as the program's callers expect.
char *chain_name(int32_t number);
char *log_file_name(int32_t number);

// The whole session of one log, read into a temporary beside its file and
// renamed over it once complete. A short write, an error code of the library
// or a block larger than the buffer fails the log, the file (one the
// overwrite flag was to replace too) as it was; an existing file is left
// alone without the overwrite flag (FAILED, nothing read).
logfetch_result fetch_one_file(const db2_vendor_functions *functions, sqluv_call_block *block,
                               const logfetch_session_args *args);
