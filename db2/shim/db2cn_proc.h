// The connectors of this process as the shim sees them: started with
// posix_spawn, woken for a later session, put to sleep at a session's end,
// stopped and reaped.
//
// State (db2cn_proc.cpp, one mutex): the table of this process's connectors,
// each with its pipe ends, process id and an in-use flag. A connector that
// serves an open session is in use and is never handed to another; an idle
// one is taken before the process table is searched, and the search skips
// every connector the table holds. The pipe ends are FD_CLOEXEC and owned by
// the table from the start until the connector is stopped.
#pragma once

#include "db2/shim/db2cn_wire.h"

// Gives cb a connector in use (an idle one woken, else a new one). 0, or a
// failure code; on failure cb holds none.
int create_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, const char *caller);
// Puts cb's connector to sleep (idle for the next session), or stops it when
// that fails or the connector asks to be stopped; cb holds none after. 0.
int destroy_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, const char *caller);
int active_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb);
// Operation 9 and the session's data channel destroyed; -1 from the
// connector is its request to be stopped.
int deactive_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb);
// The process-table lookup of a connector of this process the table does
// not hold; 0 with cb->db2cn set, or -1.
int get_existing_db2cn(krix_std_logger *logger, wrapper_cb *cb);
int start_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, const char *caller);
// Operation 10, then reaped within 50 s (force: SIGTERM, then SIGKILL, each
// with 50 s more); the pipe ends are closed and cb holds none after. 0.
int stop_db2cn_instance(krix_std_logger *logger, wrapper_cb *cb, bool force, const char *caller);
