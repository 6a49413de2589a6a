// One RMAN invocation: the rman program of an Oracle home run as the Oracle
// user with a command file, its output copied with connect credentials
// hidden line by line, a warning text counted, its end judged.
//
// State: args (owned, RMAN's arguments without the program; the run appends
// "cmdfile" and the quoted file), env (owned copy, first value of a name
// counts), location and program_name, msglog and msglog_append, pid (-1
// before a start), user with uid and gid, script (borrowed, destroyed by
// qxora_RMAN_destroy), remove_script_early, logger (borrowed),
// warning_string and warning_count (of the last run).
// Created, configured, run once, destroyed; one thread at a time. Errors are
// area 101.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

struct qxora_RMAN_t {
    int32_t arg_count;
    val *args;
    int32_t env_count;
    attr *env;
    char *location;
    char *program_name;
    char *msglog;
    uint32_t msglog_append;
    int32_t pid;
    char *user;
    uint32_t uid, gid;
    qxora_RMAN_script *script;
    uint32_t remove_script_early;
    tqv_logger_t logger;
    char *warning_string;
    int32_t warning_count;
};

qxora_RMAN_t *qxora_RMAN_new(tqv_logger_t logger);
// None: code 3, 24587.
tqv_error_t qxora_check_RMAN(const qxora_RMAN_t *rman);
// Fails with 24579 (object unchanged) when directory/rman does not exist.
tqv_error_t qxora_set_RMAN_location(qxora_RMAN_t *rman, const char *directory);
tqv_error_t qxora_set_RMAN_msglog(qxora_RMAN_t *rman, const char *file, uint32_t append);
// Replaces the arguments; an empty list fails with 24580.
tqv_error_t qxora_set_RMAN_args(qxora_RMAN_t *rman, const val *values);
tqv_error_t qxora_add_RMAN_args(qxora_RMAN_t *rman, const val *values);
tqv_error_t qxora_set_RMAN_env(qxora_RMAN_t *rman, const attr *attributes);
// An unknown user fails with 66427 naming it.
tqv_error_t qxora_set_RMAN_user(qxora_RMAN_t *rman, const char *user);
tqv_error_t qxora_set_RMAN_script(qxora_RMAN_t *rman, qxora_RMAN_script *script);
tqv_error_t qxora_set_warning_str_for_RMAN(qxora_RMAN_t *rman, const char *text);

// Writes the command file (owned by the Oracle user), raises the limits,
// runs RMAN and waits for its end. options: "SCH_RMAN", "SHELL", "PREVIEW"
// (a name with a value counts). output none sends RMAN's lines to the
// logger at level 5. The file is removed early when asked, and in any case
// before the return when it was never printed for.
tqv_error_t qxora_run_RMAN(qxora_RMAN_t *rman, const attr *options, FILE *output);
tqv_error_t qxora_spawn_RMAN(qxora_RMAN_t *rman, char **argv, char **envp, const attr *options,
                             FILE *output);
// Hides, in place, everything from TARGET, CATALOG, RCVCAT or AUXILIARY after
// a CONNECT (any case, also inside a longer word) to the end of that line.
// Returns 1 when the text ends inside such a hidden stretch (no newline
// after it), so a caller feeding a line in pieces masks the next one whole.
int qxora_mask_RMAN_connect(char *text, size_t length);
// Frees everything, destroys the attached script (removing a generated
// file), then the object. None does nothing.
void qxora_RMAN_destroy(qxora_RMAN_t *rman);
