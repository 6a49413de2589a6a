// The block-based image recovery entry of the recover command: one save set
// written back onto a target volume, or exposed read-only for a file-level
// recovery, over the thread's server session.
//
// Runs on the recover command's thread over its run state and recover list
// (the list is taken under the recover-list lock). The interrupt flag is the
// run state's cancel flag, set by a signal handler and read between steps.
#pragma once

#include <cstdint>

struct bbb_options;
struct errinfo;

enum bbb_recover_mode {
    BBB_MODE_INCREMENTAL_IMAGE,  // a target and a level above full: the chain
    BBB_MODE_FULL_IMAGE,         // a target and a full (or level-less) save set
    BBB_MODE_BROWSABLE,          // no target: mount and copy out
};

// The recovery a target and a save-set level lead to; a blank target is none.
bbb_recover_mode bbb_choose_recover_mode(const char *target, int32_t level);

// Recovers the save set that options names (ssid, the attributes the recover
// command filled). The result is the caller's: absent on success, else the
// error to report; an aborted overwrite question is an error. The recover job
// is finished here except after the early refusals (no ssid, no server, no
// session, an empty recover list, a failed bind), which the caller ends.
errinfo *BBBRecover(int32_t stop_on_error, bbb_options *options, const char *server);
