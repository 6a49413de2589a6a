// The vendor library's own trace writer and the tracers of DB2's records and
// the XBSA descriptors.
//
// State (process-wide, zero at load, not guarded: one connector thread calls
// the library at a time): Qvrdb2_debug_level (-1 everything, else lines of
// a level up to it), Qvrdb2_debug_lock (lock the destination per line) and
// Qvrdb2_debug_default_log_fhp (the destination when a call names none;
// standard error when absent too).
#pragma once

#include <cstdint>
#include <cstdio>

#include "db2/db2_vendor.h"
#include "module/log/tqv_logger.h"
#include "xbsa/xbsa.h"

struct qvrdb2_session_t;

extern int32_t Qvrdb2_debug_level;
extern int32_t Qvrdb2_debug_lock;
extern FILE *Qvrdb2_debug_default_log_fhp;

// One line "pid#0 time function: message"; refused before formatting when
// the level is above Qvrdb2_debug_level. A message is cut at 12287 bytes.
void log_message(int32_t level, FILE *file, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void log_env_line(int32_t level, FILE *file, const char *function, const char *text);

// Locks (lock 1) or unlocks (lock 0) the whole of an open file: five tries
// two seconds apart. 0 when done, -1 when the lock was not obtained.
int qvrdb2_file_lock_unlock(FILE *file, int lock);

void log_arguments(FILE *file, int argc, char **argv);
void log_env_var(FILE *file, const char *name);
void log_environment(FILE *file);
void log_session(qvrdb2_session_t *session);
void log_vendor_session(tqv_logger_t logger, const Vendor_info *info);
void log_data(tqv_logger_t logger, const Data *data);
// Never writes DB2's password or reserved pointer.
void log_init_input(FILE *file, const Init_input *input);
void log_objectdescriptor(tqv_logger_t logger, const char *function,
                          const ObjectDescriptor *descriptor);
void log_querydescriptor(tqv_logger_t logger, const char *function,
                         const QueryDescriptor *descriptor);
