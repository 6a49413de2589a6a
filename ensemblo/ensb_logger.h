// The Ensemblo programs' logs: the raw log "krix_ensb.messages.raw" in the
// applications' logs directory (0644, its user's own: the application
// user's programs write their own file beside root's; never opened through a
// symbolic link or as another user's file) and the debug log, whose
// level comes from "-D N" or QVR_DEBUG_LEVEL and whose directory is
// QVR_DIAGNOSTIC_DEST, falling back to the logs directory when that cannot
// be written. Also the start-up information and the parameter-list dump.
#pragma once

#include "ensemblo/ensb_parms.h"

// The raw log's flags and the debug logger's destination flags.
constexpr uint32_t Ensb_logger_flags = 0x8A3;

// Opens the raw log once and creates, adjusts or replaces parms->logger; a
// level of 0 or below leaves the logger as it is.
void ensb_logger_init(char **argv, const char *program_name, ensb_parms_t *parms);
// The command line and the environment (entries beginning with QVR left out)
// at level 5, once, above debug level 4.
void ensb_log_startup_info(tqv_logger_t logger, char **argv, ensb_parms_t *parms);
// Each list of the record between start and end lines, secrets masked.
void ensb_log_cfg_parms(tqv_logger_t logger, ensb_parms_t *parms);

// Process start-up: unbuffered standard streams, the identification lines,
// the program name, the portability library ("qvr-krix"), and QVR_QXPATH set
// to the program's directory when unset. Nothing is contacted: the client
// library starts later, in ensb_client_init.
errinfo *ensb_qvr_env_init(tqv_logger_t logger, int argc, char **argv);
// The client library for this host (qvrlib_init), once the options are read:
// its wait for the local client service is the program's first contact.
void ensb_client_init();
// Installs handler (or SIG_IGN) for the signal through the portability layer.
void ensb_set_signal_handler(int signal_number, void (*handler)(int));
// Kept for the callers of the other modules' set-up: does nothing.
errinfo *ensb_get_client_setting(tqv_logger_t logger);
