// Operations the save-set run and the save-point threads share: the
// environment of the save points' children, waiting for threads, the check
// that a save set just written is neither failed nor suspect, and the trace
// of the command line.
#pragma once

#include "liblocal/data/qjuuid.h"

struct attr;
struct errinfo;
struct qj_list;
struct qj_thread;
struct qvr_t;

// QVR_STD_MSG_FD empty (the children open their own job channels) and
// QVR_JOB_PARENT_JOBID the parent job: "QVR_SGR_JOBID" when
// "QVR_CSV_SECONDARY" is "Yes", else the session's parent job. Two
// process-wide buffers stay in the environment; main thread only, before
// the save-point threads start.
void set_parent_jobid_env_for_child_process(const qvr_t *session, const attr *attrs);
// Polls the list (of qj_thread *, the list's to release) once a second; 0
// when one finished (into *out, without all) or every one did (with all), 13
// when Quit ended the wait (unless ignore_quit), else the list's error.
int wait_for_multiple_threads(qj_list *threads, qj_thread **out, int all, int ignore_quit);
// An error record (posted and sent to the job) when the media database marks
// the save set failed or suspect; absent otherwise, also when it cannot be
// read after ten tries while it answers "timed out" (each pause 2 s through
// qj_sleep_ms).
errinfo *verify_ssid_not_aborted(const qjui_t *ssid);
// The joined command line at debug level 0.
void echo_save_command_line(int argc, char *const *argv);
