// The save points of a parallel save run on threads of this process: each
// thread a director with its own job, the streams shared through the pool
// of mbs_pool.h, unused ones handed back to the job daemon.
//
// State: the calling (main) thread runs mbs_md_save; each save point's
// thread has its own save_t and session. sd_parent_jobid is written before
// the threads start.
#pragma once

#include <cstdint>
#include <ctime>

#include "backup/save/director/mbs_director.h"

struct attr;
struct errinfo;
struct qj_list;

extern uint32_t sd_parent_jobid;
// Set by the "mbsndmbseto" flag file: no per-emitter inactivity check.
extern int Mbs_no_inactivity_check;

// Once per process in every multi-stream role, before any save: the
// flag files of the debug directory ("mbsdfopen": a process debug log in
// the temporary directory) and the -o time-out option.
void mbs_init();

// Runs every record of list (of sdthreadparam *, the caller's: its records
// stay in it) on its own thread, as many at once as the pool's streams
// allow, and returns when every thread started has been joined. An error
// record (the caller's) when the run could not be set up or a start failed;
// the outcome of each save point is in its status.
errinfo *mbs_md_save(const char *server, attr *attrs, save_flags_t *flags, time_t start,
                     qj_list *list);
// The thread of one save point (param, not owned): registers its job, runs
// do_mbs, reports the totals and ends the job. 0, or 2 when the save point
// or its job reporting failed.
void *mbs_sd_thread_proc(void *param);
// The children's vector of a save point: without -t and -N, its -o rebuilt
// for the save point's level, its since-time, path and level name given.
void prepare_sdthread_args(sdthreadparam *param);
// Joins every thread of threads, each record leaving records, and hands the
// streams of each but the last to the job daemon. An error record when a
// wait or removal fails (the errno-style number in *error).
errinfo *wait_for_all_save_points(qj_list *threads, qj_list *records, int *error);
