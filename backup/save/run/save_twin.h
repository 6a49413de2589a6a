// The twin copy of one save set: a second copy written into another pool by
// a twin thread beside the save, started when the save set's pool attribute
// names more than one pool.
//
// State: one save_twin per run, on the run's thread: the twin thread's
// argument record (server, client and attribute copies, the primary's id)
// and the thread; the twinning state shared with the thread hangs off the
// run thread's session block from save_twin_start to save_twin_finish.
// The twin never fails the save itself: its failure only turns the run's
// result into 4 (or 5 when "Fail Backup On Twin Failure" is "Yes").
#pragma once

#include <ctime>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/sessions/save/dftwin.h"

struct attr;
struct qj_thread;
struct save_flags_t;

struct save_twin {
    dfa_twin_args args;
    qj_thread *thread = nullptr;  // absent: no twin runs
    std::string pool;             // the twin's pool
    bool fail_on_twin = false;    // "Fail Backup On Twin Failure" "Yes"
    bool released = false;        // the primary's id was handed over
};

// The twin's pool and retention from the second pool value: "pool" or
// "pool/retention". twin_retention (-y) wins over the text; a text that is
// no date gives -1 (the caller keeps the primary's retention).
std::string save_twin_pool_of(const char *value, time_t twin_retention, time_t *retention);

// Starts the twin when *attrs' "volume pool" (else "Additional pools") has
// more than one value; then *attrs' "volume pool" is the first value. false
// when no twin runs (the reason posted when it failed to start; the save
// goes on).
bool save_twin_start(save_twin *tw, const char *server, attr **attrs, const save_flags_t *flags);
// The primary's session is open: hands its save-set id over and wakes the
// twin (also with an unknown id, so that the twin does not wait for ever).
void save_twin_release(save_twin *tw, const qjui_t *ssid);
// The primary's stream has ended (after its session closed). direct: the
// primary was written by Client Direct, the only stream a twin can copy;
// without it the twin's clone is failed rather than left empty.
void save_twin_stream_ended(save_twin *tw, bool direct);
// Ends the twin: done, joined, its state freed. The run's result, turned
// into 4 or 5 (205098 reported to the job) when the twin failed.
int save_twin_finish(save_twin *tw, int result);
