// The run of one save set: its preparation, the single-stream road through a
// save session (with the connection's retry policy) and the scout's estimate.
//
// State: the calling thread's save_t, session (qvr_t) and walker block; the
// process-wide totals save_total_files and save_total_kb are left for the
// caller. Signals set Quit, which every loop here checks.
#pragma once

#include <cstdint>

#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"

// What the connection loop does with a failed start or connect.
enum save_retry_kind { SAVE_RETRY_FREE, SAVE_RETRY_COUNTED, SAVE_RETRY_NONE };

// The connection loop's first wait before a retry (each later one up to 29 s
// longer while under 600 s), and the total of one run's waits past which it
// retries no more. The waits are the one sleep's.
constexpr unsigned SAVE_RETRY_FIRST_WAIT_S = 30;
constexpr unsigned SAVE_RETRY_TOTAL_LIMIT_S = 6 * 3600;

// The kind of an error code of qvr_start (start 1) or qvr_init (start 0):
// severity 3, -13 and the 2xx08 codes retry freely (a start only), the
// other 2x4xx codes count toward three retries, all else fails at once.
save_retry_kind save_retry_classify(int code, int start);

// Saves list as one save set on server: the paths are made absolute, an
// absent ssinfo->name becomes the default name, and the walk runs through a
// save session; ssinfo->savetime and ->size are written. A director
// (emittercnt above 0) saves each path as a save point over parallel streams
// instead (with Is_DPSS on save-point threads sharing the stream pool), its
// emitters' save times in ssinfo->savetimes. 0 success, -1 failure, 5 when
// the media database marks the written save set failed or suspect. A saved
// offset map is then recorded in the save set (finish_glr_offset_maps).
int run_saveset(const char *server, ssinfo_t *ssinfo, savelist *list, int session_type, sv_t *svp,
                save_flags_t *flags);

// SIGINT, SIGTERM and SIGPIPE to save_signal_handler.
void install_save_signals();
