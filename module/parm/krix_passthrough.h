// Pass-through parameters: the additional appliance settings, forwarded
// whenever set, and the user's free NAME=VALUE list QVR_APPS_PASS_THROUGH,
// turned into each form a receiver needs (environment array and text,
// parameter-file lines, a comma-separated text, attributes, save-session
// start attributes, save-command arguments as a text, value list or vector).
//
// Forwarded values are checked before they leave: none may hold a CR or LF;
// one placed between double quotes may hold no double quote or backslash,
// and in the single-quoted form no single quote either; a setting longer
// than a 1024-byte buffer is refused instead of cut. A refused value is
// logged at level 1 and gives KRIX_PT_REFUSED (integer forms) or none.
// No shared state: each call works on its caller's lists and arrays.
#pragma once

#include <cstdint>
#include <cstdio>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parm.h"
#include "module/parm/tqv_parms_list.h"

enum : int32_t {
    KRIX_PT_OK = 0,
    KRIX_PT_REFUSED = 15,
    KRIX_PT_MISSING_ARG = 31,
    KRIX_PT_WRITE_FAILED = 32,
    KRIX_PT_ARGV_FAILED = 53,
    KRIX_PT_ENV_FULL = 74,
};

constexpr int KRIX_PT_ENV_MAX = 30;

// The backup table for 0, the restore table for 1 (KRIX_Additional_*_Parms_Defs),
// none otherwise.
const tqv_parm_def_t *const *krix_additional_parm_defs(uint32_t operation);

// "NAME=v1, v2" and "NAME=\"v1, v2\"" as new texts; none for no name, no
// list or an empty first value.
char *krix_additional_env_setting(const char *name, const val *list);
char *krix_additional_quoted_setting(const char *name, const val *list);

// envp has room for KRIX_PT_ENV_MAX entries and a terminating none; *index
// is its next free slot and grows with each stored entry.
int32_t krix_additional_parms_to_envp(tqv_logger_t logger, uint32_t operation,
                                      tqv_parms_list_t *parms, char **envp, int32_t *index);
char *krix_additional_parms_to_env_str(tqv_logger_t logger, uint32_t operation,
                                       tqv_parms_list_t *parms);
char *krix_additional_attrs_to_env_str(tqv_logger_t logger, uint32_t operation, const attr *attrs);
int32_t krix_additional_parms_to_file(tqv_logger_t logger, uint32_t operation, FILE *fp,
                                      tqv_parms_list_t *parms);
// Begins with a comma whenever it is not none.
char *krix_additional_parms_to_str(tqv_logger_t logger, uint32_t operation,
                                   tqv_parms_list_t *parms);
char *krix_additional_attrs_values_to_str(tqv_logger_t logger, uint32_t operation,
                                          const attr *attrs);
void krix_additional_parms_to_attrs(tqv_logger_t logger, uint32_t operation,
                                    tqv_parms_list_t *parms, attr **alp);
void krix_additional_parms_to_qvrstart_attrs(tqv_logger_t logger, uint32_t operation,
                                             tqv_parms_list_t *parms, attr **alp);
char *krix_additional_attrs_to_save_cmd_string_args(tqv_logger_t logger, uint32_t operation,
                                                    const attr *attrs, int quote);
int32_t krix_additional_parms_to_save_cmd_vallist_args(tqv_logger_t logger, uint32_t operation,
                                                       tqv_parms_list_t *parms, val **argvl);
int32_t krix_additional_parms_to_save_cmd_charpp_args(tqv_logger_t logger, uint32_t operation,
                                                      tqv_parms_list_t *parms, int32_t *argc,
                                                      char ***argv);

// Sets each additional parameter of the operation from the environment.
tqv_error_t krix_additional_parms_from_env(tqv_logger_t logger, uint32_t operation,
                                           tqv_parms_list_t *parms);
// Adds one "-a" option's text to the pass-through list (once).
tqv_error_t krix_additional_parms_getopt(tqv_logger_t logger, tqv_parms_list_t *parms,
                                         const char *text);
// 1 for none, a text that is not NAME=VALUE, or a name that is never forwarded.
int is_skipped_additional_option(const char *text);
// Frees up to count entries (stopping at the first none) and the vector.
void free_argv(char **argv, int32_t count);
