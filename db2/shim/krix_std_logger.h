// The small logger of the shim and the connector, one plain file per DB2
// session or connector process, and the installation's paths and names.
//
// State of a logger: the file path (fixed at creation), the file (opened at
// the first line written), the level 0-9 (a level of 7 or 8 becomes 9 at the
// first line) and the error flag (set by the first error line, never
// cleared; once set every line is written). A logger belongs to one session
// or to the connector's loop: no lock. Every call on an absent logger does
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/fs/qjshared.h"

struct krix_std_logger {
    char path[4096];
    void *file;  // FILE *, absent until the first line
    int32_t level;
    bool error;
};

// 0 with *out a new logger named "<logs>/<name>_std_<local time>.<pid>.log",
// the file not yet made; -1 and *out absent when the time or path fails.
int krix_std_logger_create(const char *name, krix_std_logger **out);
// Closes the file, deletes it when the level is 0 and no error was met (only
// while its name still holds the file written). The file is opened at the
// first line through the shared-directory opener: a planted name gets none.
void krix_std_logger_destroy(krix_std_logger *logger);
void krix_std_logger_set_level(krix_std_logger *logger, int32_t level);
// The first "QVR_DEBUG_LEVEL = N" or "DEBUG_LEVEL = N" line of a file.
void krix_std_logger_set_level_from_cfg(krix_std_logger *logger, const char *path);
// The number after the first "QVR_DEBUG_LEVEL" within size bytes of data.
void krix_std_logger_set_level_from_mem(krix_std_logger *logger, const void *data, size_t size);
int32_t krix_std_logger_level(const krix_std_logger *logger);

void krix_std_logger_msg_level(krix_std_logger *logger, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void krix_std_logger_entry(krix_std_logger *logger, const char *name);
void krix_std_logger_exit_int32(krix_std_logger *logger, const char *name, int32_t value);
void krix_std_logger_exit_int32_err(krix_std_logger *logger, const char *name, int32_t value);
// The pointer as printf's %p writes it, behind the line's own "0x".
void krix_std_logger_exit_pointer(krix_std_logger *logger, const char *name, const void *pointer);
void krix_std_logger_exit_void(krix_std_logger *logger, const char *name);
void krix_std_logger_null_pointer(krix_std_logger *logger, const char *parameter);
// Nothing when error is 0.
void krix_std_logger_std_err(krix_std_logger *logger, const char *function, int error);
// Nothing when failed is 0; the text is dlerror()'s.
void krix_std_logger_dl_err(krix_std_logger *logger, const char *function, int failed);

// Pauses the calling thread through the one clock's sleep (qj_sleep_ms):
// 0, or EINVAL for a negative time (nothing slept).
int thread_sleep(int32_t milliseconds);

// Each writes into buf (truncated, always terminated) and returns buf. The
// root is "/usr", or two levels above the target of a /usr/lib/qvr link
// (both below the system root of liblocal/core/qjsyspaths.h).
char *get_install_root(char *buf, size_t size);
char *get_library_install_path(char *buf, size_t size);
char *get_binary_install_path(char *buf, size_t size);
// The shared logs and temporary directories.
qj_shared_path get_log_path();
qj_shared_path get_tmp_path();
char *get_db2_backup_library_name(char *buf, size_t size);
char *get_db2_vendor_lib_pathname(char *buf, size_t size);
char *get_db2_acs_lib_pathname(char *buf, size_t size);
char *get_db2cn_name(char *buf, size_t size);
char *get_db2cn_pathname(char *buf, size_t size);
