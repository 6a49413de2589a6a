// The Oracle run's parent job at the job daemon: the group run's job named
// in QVR_RUV_OPTS, else the one the daemon gives a save job registered here,
// told at the end whether the run succeeded.
//
// State: parent_jobid (0: no parent known); the calling thread's worker job
// and job channel in the client library's per-thread state, registered by
// setup and ended by teardown. Main thread only.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Finds parent_jobid. A daemon that cannot be reached or does not answer in
// 10 s leaves it 0 and succeeds; only a failed details request is an error
// (119, 5), with message 39117 posted.
tqv_error_t qxora_agent_setup_jobs(qxora_agent_t *agent);
// With a parent job: "completion status" failed (severity 50) for a non-zero
// rc, else succeeded (10) with start_time as "completed savetime"; the
// worker job ended and its channel closed. error (may be none) is only
// printed. Nothing without an agent, or without a parent and a job of ours.
void qxora_agent_teardown_jobs(qxora_agent_t *agent, int rc, tqv_error_t error, int64_t start_time);
