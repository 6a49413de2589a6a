// The plug-in library's look-ups against the backup server (so far: the
// backup's policy through the dispatcher). Errors are message-ring records
// of the library (msg_free releases their texts); absent means success.
#pragma once

struct errinfo;
struct backup_st;
struct policy_st;

// Fills the empty policy record from the dispatcher's policy look-up
// (opcode 25, a limit of 100,000 s) for the backup's parent job, policy,
// workflow and action. Error 22 without enough to ask with, or when the
// answer names another policy or none (the record then stays empty); the
// dispatcher's own errors are returned as they come. Blocks the thread.
errinfo *qxp_fill_policy_st_from_rap_db(backup_st *b, policy_st *p);

struct job_st;

// Creates the session's job at the job daemon with the job's attributes
// (client, name, start time, level, its own attributes, and for a recover
// the source and destination hosts); the job id and channel are kept in
// the thread's session state. A channel left from before is closed first.
errinfo *qxp_create_job(job_st *job);
// Ends the thread's job with the completion attributes ("failed" unless
// completion is 2); the thread's channel and job id are cleared in every
// case. Without a channel or id nothing is sent.
errinfo *qxp_terminate_job(job_st *job);
