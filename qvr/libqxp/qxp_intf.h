// The face of the plug-in library (so far): the log options and messages of
// the calling thread. Every function returns a qxp_errinfo that the caller
// frees with its pfn_free, or absent on success.
#pragma once

#include <cstdint>

#include "qvr/libqxp/qxp_state.h"
#include "qvr/libqxp/qxp_util.h"

// Sets the thread's log level and the caller's log function (absent: none);
// always absent.
qxp_errinfo *qxp_set_log_options(uint32_t level, qxp_log_fn func);
// Writes message ("message - unspecified" when absent) through the plug-in
// log with that flag and level; always absent.
qxp_errinfo *qxp_log_message(int flag, int level, const char *message);
int qxp_is_backup_session();
int qxp_is_recover_session();
