// The hand-over between a Client Direct save's owner and its twin: the
// state both threads share, the waits and signals on its two auto-reset
// events, and the owner's copying of each written piece into the shared
// buffers. The stream writer feeds a twin through these calls; the twin's
// session (its save set, its file, its copying loop) sits above, in dftwin.
#pragma once

#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "qvr/lib/fsys/fsys_info.h"

struct errinfo;
struct qj_event;

// Wait and signal results (portable error numbers).
enum : int {
    DFA_TWIN_NO_EVENT = 10,
    DFA_TWIN_QUITTING = 13,
    DFA_TWIN_OTHER_DONE = 14,
    DFA_TWIN_OWNER_FAILED = 70,
};
// A side's result before its session has ended.
constexpr int32_t DFA_TWIN_PENDING = INT32_MIN;

struct dfa_twin_piece {
    char *buffer = nullptr;  // owned; length doubles as its capacity
    uint32_t length = 0;
};

// Shared by the owner and the twin; freed only by the owner. The buffers and
// count are touched only by the side whose turn it is; the flags and results
// are read by the other side between waits, hence atomics.
struct dfa_twin_info {
    qj_event *to_child = nullptr;
    qj_event *to_parent = nullptr;
    dfa_twin_piece piece0;
    dfa_twin_piece piece1;
    uint32_t count = 0;  // 0 asks the twin to fsync
    fsys_t handle{};     // the twin's own file (its record's zvinfo)
    std::atomic<uint32_t> parent_done{0};
    std::atomic<int32_t> parent_result{DFA_TWIN_PENDING};  // 1 failed, 0 ok
    std::atomic<uint32_t> child_done{0};
    std::atomic<int32_t> child_result{DFA_TWIN_PENDING};
    pthread_t owner_thread{};  // only this thread frees the state
};

// Every call below works on the calling thread's twin state (its session
// block's twin_info) and does nothing without one, unless it says otherwise.

// Owner side. Creates the shared state and makes the calling thread its
// owner (206030 without out, 205081 when an event cannot be made).
errinfo *dfsave_twinning_init(dfa_twin_info **out);
int is_twinning();
int dfsave_twin_parent_wait();
int dfsave_twin_ping_child();
// Waits for the twin, then copies the pieces (at most 2) into the shared
// buffers and signals; nothing is copied unless the wait succeeded.
int dfsave_twin_emit_iovector(const struct iovec *pieces, int count);
int dfsave_twin_emit_buffer(const char *buffer, uint32_t length);
// Asks the twin to fsync its file (0 without state).
int dfsave_twin_flush_stream();
void dfsave_twinning_parent_done();
// Destroys the two events (after the join).
void dfsave_twinning_cleanup();
// After the join: the calling thread's twinning state goes, its events and,
// when this thread owns it, the shared part.
void dfsave_twinning_drop();
// Frees the shared state when called on the owner's thread (the session
// layer calls it as the owner's session record is cleaned).
void dfa_destroy_twin_shared_info(void *twin_info);
// Records how one side's session ended (twin_role non-zero: the owner).
void dfa_twin_record_end(void *twin_info, int32_t twin_role, int failed);

// Twin side.
int dfsave_twin_child_wait(uint32_t *parent_done_out);
int dfsave_twin_ping_parent();
void dfsave_twin_set_dinfo(uint32_t type, void *info);
void dfsave_twinning_child_done();
