// The per-process Lotus session (what a termination signal or a failed child
// raises, read by every waiting loop; the Domino session) and checkpoint
// restart: how far an interrupted run got, kept in the record and mirrored in
// the backup handle. One session per process, reached through Notes_session;
// the signal callback writes only the two 32-bit flags.
#pragma once

#include <cstdint>
#include <string>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/jobs/jobrequest.h"

class DominoSession;
struct notes_save;
struct BHandle;

struct notes_sess {
    uint32_t jobRegistered = 0;
    volatile uint32_t abortRequested = 0;
    volatile uint32_t signalNumber = 0;
    tqv_logger_t logger = nullptr;  // borrowed
    uint32_t skipDbErrors = 0;
    int32_t connectTimeout = 30;
    DominoSession *domino = nullptr;  // owned
};

// The process's session, none before it is created and after it is destroyed.
extern notes_sess *Notes_session;

// A new session with its Domino session (the library loaded, Notes not yet
// initialised) in *out. Never throws: a failure is the returned ring record
// and *out stays none.
errinfo *notes_sess_create(const char *program, tqv_parms_list_t *parms, void (*handler)(int),
                           uint64_t handler_arg, tqv_logger_t logger, notes_sess **out);
// Destroys the Domino session and the record; none is fine.
void notes_sess_destroy(notes_sess *session);

// Installs handler for SIGINT, SIGQUIT and SIGTERM; none does nothing. arg is
// kept for the caller's symmetry and not passed to the handler.
void notes_set_signal_handler(void (*handler)(int), uint64_t arg);

// Checkpoint-restart predicates and steps (900 + 10 x kind + relative).
bool notes_cr_enabled(const notes_save *record);
// Non-empty and digits only (liblocal's is_digits also takes an empty text).
bool notes_is_digits(const char *text);
bool is_valid_crid(const char *text);
bool notes_crid_is_set(const notes_save *record);
bool is_valid_crstep(long step);
uint32_t crmode_of_step(long step);
// Parses the record's crid: "ext:<crid>.<seq>.<step>.<failedBL>" continues a
// run (seq + 1); anything else, or a bad token, starts a new one ("0", 1, 900).
void notes_set_cr_fields(notes_save *record);
// Records a step that is not behind the last one (in the backup handle too
// when there is one); false when it is behind.
bool notes_set_cr_step(notes_save *record, uint32_t step, uint32_t visited);
// Whether the step (kind 0 Domino, 1 DAOS; relative 1 databases, 2
// browselist, 3 logs, 4 end) was done by the interrupted run; a step that
// runs is recorded and its attributes sent to the process's job.
errinfo *notes_cr_step_skip(notes_save *record, int kind, int relative, int *skip);
// The job attribute "Checkpoint restart ID": "ext:" crid "." seq "." step "."
// failedBL, at most 127 characters.
std::string notes_cr_attr_text(const notes_save *record);

// Logs the record, then sends it to the job daemon as a warning of the
// running job (standard error when no job runs). The record stays the caller's.
void notes_report_warning(tqv_logger_t logger, const errinfo *record, const char *program);
// Adds the attribute to this process's job (none registered: only logged).
void notes_job_update_attribute(tqv_logger_t logger, const char *name, const char *value);
// The parent, while its restart id waits for the first save set: takes the
// id a child wrote into the backup handle (under the semaphore) and sends it.
errinfo *notes_job_check_shm_crid(notes_save *record);

// Registers this thread's job once (type 1 krixsave, 2 krixnotesrestore, 3
// krixdocrestore; type 1 names come from Notes_save). A daemon that cannot
// be reached is only logged: the run goes on without a job. *parent in: the
// caller's parent (non-zero ends there), out: the parent of this job.
errinfo *notes_sess_setup_job(notes_sess *session, int type, jobid_t *parent);
// Ends the registered job with the completion attributes (the record's rows
// only when one is given); a failed end keeps the registration. No result.
errinfo *notes_sess_teardown_job(notes_sess *session, const notes_save *record, int failed,
                                 int64_t savetime);
// This job's details from the daemon into *details (cleared by the caller,
// freed by it with xdr_job_details); waits at most 10 s.
errinfo *notes_job_retrieve_job(tqv_logger_t logger, job_details *details);
// *out = a malloc'd copy of the attribute's first value of this job, or none.
errinfo *notes_job_retrieve_attribute(tqv_logger_t logger, const char *name, char **out);
// Sends the restart attributes after a step was recorded; a crid still "0"
// marks the record as waiting for the first save set's id.
errinfo *notes_job_switch_cr_step(notes_save *record);
// Sends the restart attributes when restart is on.
errinfo *notes_job_update_cr(notes_save *record);
// The backup handle's crid is non-empty and a valid id (not "0").
bool bhandle_crid_is_set(const BHandle *handle);
