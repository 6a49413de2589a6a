// A module program's logger: the custom message log of its application type
// (optionally echoed on a console stream), the debug log added when a debug
// level is set, the debug level's mappings, and the mode and owner of the
// log files.
//
// The process umask is never changed. Modes and owners are set on an open
// descriptor (fchmod, fchown) of a file opened without following a final
// symbolic link, never through a path; a default logs directory that has to
// be created gets 01777 the same way. Called by a program's main thread at
// start and end; krix_add_debug_destination changes the process-wide debug
// level when QVR_DPRINTF asks for it.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

struct logger_design {
    uint32_t app_type;
    char *program_name;
    uint32_t per_thread;
    uint32_t file_mode;
    char *owner;
    char *console;
    uint32_t console_level;
    uint32_t log_level;
    int32_t own_debug_file;
};

// Errors are posted (flags 138) and freed; none when the custom log cannot
// be opened or app_type is 0.
tqv_logger_t krix_create_tqv_logger(const logger_design *design);
// Destroys the logger and closes the message log; returns msg_log_close's result.
int krix_destroy_tqv_logger(tqv_logger_t logger);
// Adds the debug log when a debug level is set; *path_out (when given)
// receives a new copy of its path. The error is also posted.
errinfo *krix_add_debug_destination(tqv_logger_t logger, const logger_design *design,
                                    tqv_parms_list_t *parms, const attr *attrs, char **path_out);
int64_t krix_get_debug_level(tqv_parms_list_t *parms, const attr *attrs);
int get_dprintf(tqv_parms_list_t *parms, const attr *attrs);
int get_dprintf_level(int64_t level);
int get_xbsa_level(int64_t level);
// *path_out receives a new text; untouched when no level is set.
errinfo *generate_logfile(tqv_parms_list_t *parms, const attr *attrs, const char *program_name,
                          uint32_t app_type, uint32_t per_thread, char **path_out);
// The file name only; on error *name_out is freed and none.
errinfo *get_app_debug_file(const char *program_name, uint32_t app_type, int64_t pid,
                            int64_t thread_id, char **name_out);
errinfo *check_debug_log_dir(const char *dir, int is_default);
// A new text, or none for a type without a custom log.
char *get_custom_log_name(uint32_t app_type);
errinfo *open_custom_log_file(const char *path);
void krix_update_custom_log_owner_permission(tqv_logger_t logger, const logger_design *design);
