// The module logger: a list of destinations (standard output, standard error
// or a named file), each with its own level and flags. A message with a level
// reaches only destinations whose level is at least its own.
//
// State: the dump depth (tabs before dump lines, never below 0) and the
// destinations, newest first. A file destination holds its stream only while
// one message is written (open, lock, write, flush, close); a debug-file
// destination (0x10) keeps the client library's debug stream until it is
// freed; a standard-stream destination borrows stdout or stderr per message.
// Writing never reports failure: a destination that cannot be obtained is
// skipped. The logger itself has no lock: from several threads, call
// tqv_logger_enable_mutex first. Lock order: lock file, then mutex.
// Log and lock files are opened without following a final symbolic link and
// get their mode by fchmod, never through the process umask.
#pragma once

#include <cstdint>
#include <cstdio>

#include "messages/attrlist.h"
#include "module/util/tqv_error.h"

struct pb_attrlist_t;
struct pb_object_t;
struct pb_objectlist_t;
struct qj_mutex;

// Destination flags.
enum : uint32_t {
    TQV_LOG_TIME = 0x1,
    TQV_LOG_PID = 0x2,
    TQV_LOG_ENTRY_EXIT = 0x4,
    TQV_LOG_EXIT_ERROR = 0x8,
    TQV_LOG_DEBUG_FILE = 0x10,
    TQV_LOG_NEWLINE = 0x20,
    TQV_LOG_UTC = 0x40,
    TQV_LOG_ASCII = 0x80,
    TQV_LOG_POST = 0x100,
    TQV_LOG_HOLDS_DEBUG = 0x200,
    TQV_LOG_THREAD_DEBUG = 0x400,
    // A log file the logger creates is 0644: one that may hold anything
    // about a run is never writable by others. Kept for the callers that
    // ask for it by name; it is the mode of every file the logger makes.
    TQV_LOG_MODE_644 = 0x800,
};

struct tqv_logger_dest_s {
    uint32_t flags;
    int32_t level;
    char *name;
    char *std_name;
    char *file_path;
    FILE *stream;
    tqv_logger_dest_s *next;
    int32_t lock_fd;
    char *lock_path;
    qj_mutex *mutex;
    uint64_t mutex_owner;  // read and written atomically
};

struct tqv_logger_s {
    int32_t dump_depth;
    tqv_logger_dest_s *dests;
};
typedef tqv_logger_s *tqv_logger_t;

typedef const char *(*tqv_module_info_func_t)();

// A logger with one destination; none when name is none or empty or the
// destination cannot be added. The caller destroys it.
tqv_logger_t tqv_logger_create(const char *name, uint32_t flags, int32_t level);
// Adds a destination at the front; an existing name succeeds unchanged.
tqv_error_t tqv_logger_add_destination(tqv_logger_t logger, const char *name, uint32_t flags,
                                       int32_t level);
// Unlinks and frees the named destination; an unknown name succeeds.
tqv_error_t tqv_logger_delete_destination(tqv_logger_t logger, const char *name);
// Level or flag bits of the named destination, of every one for none or "".
// A none logger fails with code 13.
tqv_error_t tqv_logger_set_level(tqv_logger_t logger, const char *name, int32_t level);
tqv_error_t tqv_logger_add_flags(tqv_logger_t logger, const char *name, uint32_t bits);
tqv_error_t tqv_logger_clear_flags(tqv_logger_t logger, const char *name, uint32_t bits);
// A mutex for every destination that has none.
tqv_error_t tqv_logger_enable_mutex(tqv_logger_t logger);
// The lock file at the path for "stdout" and "stderr"; 0.
int tqv_logger_set_lockfiles(tqv_logger_t logger, const char *lockfile_path);
// The lock file at path for every destination of that name; one that cannot
// be opened is reported on standard error and ignored.
void tqv_logger_attach_lockfile(tqv_logger_t logger, const char *name, const char *path);
// Obtains and releases each destination (creating missing files); the first error.
tqv_error_t tqv_logger_init(tqv_logger_t logger);
// None: code 3, 23868.
tqv_error_t tqv_logger_check(tqv_logger_t logger);
// Replaces the process-wide product-name function (none restores the default).
void tqv_set_module_info_func(tqv_module_info_func_t function);
const char *tqv_default_module_info();
void tqv_logger_destroy(tqv_logger_t logger);

// Obtaining and releasing one destination for one message.
tqv_error_t tqv_logger_get_destination(tqv_logger_dest_s *dest);
tqv_error_t tqv_logger_release_destination(tqv_logger_dest_s *dest);

// Writing; a none logger writes nothing.
void tqv_logger_msg(tqv_logger_t logger, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void tqv_logger_msg_level(tqv_logger_t logger, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void tqv_logger_msg_no_nl(tqv_logger_t logger, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void tqv_logger_msg_no_nl_level(tqv_logger_t logger, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void tqv_logger_plain_text_msg(tqv_logger_t logger, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void tqv_logger_plain_text_msg_level(tqv_logger_t logger, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void tqv_logger_newline(tqv_logger_t logger);
// To the named destination only (every one for none or "").
void tqv_logger_msg_to_destination(tqv_logger_t logger, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// As the previous, after one tab per dump depth.
void tqv_logger_dump_msg(tqv_logger_t logger, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void tqv_logger_ascii_msg(tqv_logger_t logger, tqv_error_t err);
void tqv_logger_i18n_msg(tqv_logger_t logger, tqv_error_t err);
void tqv_logger_errinfo_msg(tqv_logger_t logger, const errinfo *record);
void tqv_logger_errinfo_msg_no_nl(tqv_logger_t logger, const errinfo *record);
void tqv_logger_errinfo_msg_level(tqv_logger_t logger, int32_t level, const errinfo *record);
void tqv_logger_errinfo_msg_level_no_nl(tqv_logger_t logger, int32_t level, const errinfo *record);

// Entry and exit messages, on destinations with 0x4 (exit with an error also on 0x8).
void tqv_logger_entry_msg(tqv_logger_t logger, const char *function_name);
void tqv_logger_exit_msg(tqv_logger_t logger, const char *function_name, tqv_error_t err);
void tqv_logger_exit_msg_errinfo(tqv_logger_t logger, const char *function_name,
                                 const errinfo *record);

// Dumps.
void tqv_logger_dump_push_tab(tqv_logger_t logger);
void tqv_logger_dump_pop_tab(tqv_logger_t logger);
// Copies a configuration file into the log at level 5 with every secret
// value (tqv_is_secret_name) masked, continuation lines included.
void tqv_logger_dump_cfg_file(tqv_logger_t logger, int also_print, const char *path);

// Product and system information at level 5.
void tqv_logger_system_info(tqv_logger_t logger);
// Each attribute's name, then its values as "\t%s,"; secret values masked.
void tqv_logger_attrlist(tqv_logger_t logger, const attr *list);
// Snapshot-service attribute lists, objects and object lists, field by
// field; secret values masked, a value printed up to its length.
void tqv_logger_pb_attrlist_t(tqv_logger_t logger, const pb_attrlist_t *list);
void tqv_logger_pb_object_t(tqv_logger_t logger, const pb_object_t *object);
void tqv_logger_pb_objectlist_t(tqv_logger_t logger, const pb_objectlist_t *element);
void tqv_logger_pb_objectlist_t_list(tqv_logger_t logger, const pb_objectlist_t *list);
