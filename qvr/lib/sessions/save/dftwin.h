// Client Direct twinning: a second thread (the twin) writes a copy of a
// Client Direct save set into a clone on another appliance pool, fed from
// the very buffers the owner's stream writer writes (the hand-over of
// dftwin_share); a twin failure fails only the clone.
#pragma once

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/direct/dftwin_share.h"

struct attr;
struct errinfo;

// What the twin thread is started with (built and freed by its starter).
struct dfa_twin_args {
    char *server = nullptr;
    char *client = nullptr;
    attr *attributes = nullptr;  // "volume pool" already the additional pool
    qjui_t owner_ssid;           // filled by the owner once its session is open
    int savetime_flag = 0;       // take the clock one second after the start
    int start_value = 0;         // passed on as the session's priority
    int64_t retention = 0;       // the twin's own retention time; 0 the server's
    int result = 0;              // 0 success, 1 failure
    dfa_twin_info *info = nullptr;
};

// Twin side. The thread body: 0 success, 2 failure (EINVAL as the thread's
// last error without shared state).
int qvr_twin_save(dfa_twin_args *args);
// qvr_twin_save in qj_thread_new's form; the result is the int as a pointer.
void *qvr_twin_save_thread(void *args);
// The twin's work once its session is open (the media daemon handle on the
// thread, the clone save set started): Client Direct set-up for the owner's
// save set with twin_attrs (read only), the device check, the copying until
// the owner is done, the clone's closing record or failure report, and the
// file record's release. The error (the caller's) or absent.
errinfo *qvr_twin_copy(dfa_twin_args *args, attr *twin_attrs);
// Writes the shared pieces into the twin's file at its record's offset, or
// fsyncs it (count 0 or final); precommits the offset in every case.
errinfo *dfsave_twin_child_dchunk(int final);
