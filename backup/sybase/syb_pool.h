// The Sybase dump job pool: one ASE login and one worker thread per session;
// queued jobs reserve sessions while they run.
//
// State (`syb_job_pool`, opaque): size (fixed), busy (sessions reserved by
// queued or running jobs, 0 <= busy <= size), the shutdown flag, the FIFO job
// list; these three only under the pool mutex, which is never held while a
// job runs or a worker waits. The semaphore is posted once per queued job and
// once per worker at shutdown, so every job queued before shutdown runs.
// Only the creating thread queues and shuts down.
#pragma once

#include <cstdint>

#include "backup/sybase/syb_ocs.h"

struct syb_options;
struct syb_job_pool;

struct syb_session {
    CS_CONNECTION *connection;
    CS_COMMAND *command;
    syb_job_pool *pool;
    int32_t logged_in;
};

// Called on a worker with its own session. A job that cannot run any more
// (its worker failed, so shutdown finds it still queued) is called once with
// an absent session so that its owner can report it failed.
typedef void (*syb_job_func)(void *argument, syb_session *session);

// Logs in count sessions on the main login's context (never released here)
// and starts their workers; absent on any failure, with everything undone.
syb_job_pool *syb_job_pool_new(int32_t count, const syb_options *options, CS_CONTEXT *context);
int32_t syb_job_pool_free_sessions(syb_job_pool *pool);
int32_t syb_job_pool_get_sessions(syb_job_pool *pool);
// 0 queued; 13 during shutdown; 12 when fewer sessions are free than asked;
// 53 when the record cannot be made; else the failing append or post code.
// A job that is not queued holds no sessions.
int syb_job_pool_try_new_job(syb_job_pool *pool, syb_job_func function, void *argument,
                             int32_t sessions);
// Waits for every queued and running job, logs the sessions out, frees all.
void syb_job_pool_shutdown_and_destroy(syb_job_pool *pool);
// One worker's loop; 0 on an orderly end, 2 on a failure.
intptr_t _syb_job_pool_worker(syb_session *session);
