// The process-wide pool of save streams that the save points of a dynamic
// parallel save (-M #n) share: the grant from the job daemon, the claims of
// running directors, the hand-back of unused streams, and the save
// operations each save point's children get.
//
// State: streams_available and every record's sd_active_streams and
// sd_max_streams are guarded by streams_lock; Client_parallelism and the
// cached parallelism of get_client_parallelism are written before any
// save-point thread starts and only read by them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "backup/save/director/mbs_director.h"

struct errinfo;
struct save_flags_t;

extern int streams_available;
extern pthread_mutex_t streams_lock;

// 1 when item begins, case-blind, with one of the keywords a save point's
// level decision rewrites (MODIFIED_ASOF_TIME:, RENAMED_DIRECTORIES:,
// BACKUPTIME:), else 0; absent is 0.
int is_sdthread_saveop(const char *item);
// Writes into out (size bytes, always terminated) the items of old (at most
// 12288 bytes read) that is_sdthread_saveop leaves, each ended by ";", then
// the since-time and, with mode 2, the renamed-directory lookup and its
// range (low and high both non-zero). Truncates at size.
void rebuild_saveops(const char *old, int64_t since, uint32_t mode, int64_t low, int64_t high,
                     char *out, size_t size);

// Takes one stream from the pool for param's next emitter (its e_active set)
// when param has fewer active than its maximum and the pool is not empty.
// Returns sd_active_streams after the claim; takes streams_lock.
int peek_and_claim_free_stream(mbs_emitter *emitters, sdthreadparam *param);

// Hands n streams back to the job daemon of the calling thread's session
// and waits up to 10 s for its answer (an error is printed). The count
// handed back: n, or 0 when n is 0 or the sending failed.
int return_dpss_streams(int n);
// Asks the job daemon of the calling thread's session for needed streams
// and sets streams_available to the grant, or to the client parallelism
// (read from server's resource database for client when not yet known)
// when the daemon does not grant at least one within 10 s. A failed
// sending is returned (the pool then untouched); none otherwise.
errinfo *dpss_request_streams(const char *server, const char *client, int needed);

// The "parallelism" of client's resource on server, read once per process
// and cached; -1 (its message posted) when it cannot be read, which the
// next call tries again.
int get_client_parallelism(const char *server, const char *client);
// Forgets the cached parallelism (a new run, or a test).
void reset_client_parallelism_cache();
// Without -M #n 1; else sets Client_parallelism from get_client_parallelism
// (explicit client, else the client in effect) and returns 1; without a
// server 0.
int client_reset_ss_parallism(const char *server, const save_flags_t *flags);
