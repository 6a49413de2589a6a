// The Sybase run's logs: the raw message log, the debug logger and the
// client library's global debug level. The debug logger lives in the
// options record (o->logger); the raw log and the global level are
// process-wide. Main thread only, before the pool starts.
#pragma once

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"

// Makes the message logger ("stdout", flags 32, at the debug level; 72159
// when it cannot be made), then opens "krix_sybase.messages.raw" in logs_dir (the applications' logs
// directory when absent) under the module's name; a log that cannot be
// opened is closed and the run goes on. Then QVR_DEBUG_LEVEL becomes
// o->debug_level and, above 0 with QVR_DEBUG_FILE named and no logger yet,
// the debug logger as syb_set_debug_logger makes it. Never an error so far.
errinfo *syb_init_logging(syb_options *o, tqv_parms_list_t *parms, const char *logs_dir = nullptr);
// Posts e on the run's message logger (standard output when the run has
// none) and frees it; none is ignored. Safe from the pool's workers.
void syb_post_message(syb_options *o, errinfo *e);
// Replaces o->logger by one on file (flags 47, 16 more with dprintf) at
// o->debug_level and sets the client library's global debug level to
// get_dprintf_level of the level with dprintf, else 0. A logger that
// cannot be made leaves the run without one; an empty file changes nothing.
void syb_set_debug_logger(syb_options *o, const char *file, int dprintf);
// The debug log chosen for "krixsave" (Sybase) by generate_logfile, when
// it names one: it becomes the debug logger and overwrites QVR_DEBUG_FILE.
// The choice's error or the parameter's is returned.
errinfo *syb_choose_log_file(syb_options *o, tqv_parms_list_t *parms);
