// The point-in-time part of an SAP IQ restore: the transaction-log save sets
// after the chain, each brought back to a staging directory by the
// file-level recover command, one child at a time. Main thread only; the
// running child's id is kept for the signal handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sybase/restore/iq_restore_run.h"

// The recover command line for one log save set (quiet: nothing asks).
std::vector<std::string> iq_recover_args(const iq_restore_options &o, int64_t savetime);
// Brings back every log save set saved after start (to the recover time)
// into o.redirected_log_path, then moves what the recover command put under
// <staging>/<last component of each log path> up into the staging
// directory. 1 when every one came back, else 0 (each failure printed).
int iq_recover_log_backups(iq_restore_options &o, int64_t start);
// Removes path and everything below it, never following a link.
void iq_remove_tree(const std::string &path);
// The process id of the recover child running now, 0 when none.
long iq_running_recover();
