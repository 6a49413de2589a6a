// The per-save and per-recover states of the walker's dedup module and the
// ends of their agent sessions: a save's end reports the agent's result to
// the storage daemon (status 5) and fails the save when anything went
// wrong; a recover's end frees its state.
#pragma once

#include <cstdint>

struct attr;
struct ddup_session;
struct XDR;

struct dvasm_state {
    XDR *stream;            // the save stream; absent: the walk's own
    ddup_session *session;  // started on the first file
    attr *attrs;            // the client's dedup attributes (the caller's)
    int failed;
    char *backup_path;                              // owned (freed by the end)
    long (*read)(void *handle, void *buf, long n);  // absent: the walker's reader
    int active;
};

struct dvasm_recover_state {
    char *server;  // owned
    void *rlist;   // the recover list (the caller's)
    attr *attrs;   // the save set's attributes, owned
    ddup_session *session;
};

// 0, or 1 when the save must count as failed (then st->failed is set too).
// Status 5 with the agent's result attributes goes through the thread's
// media daemon handle; a refused or unsent status fails the save.
int ddup_end_save(dvasm_state *st);
// abort: the recover failed. Frees the state, st itself included (made
// with calloc, its server and attributes owned).
void ddup_end_recover(dvasm_recover_state *st, int abort);
// The session's byte total, or 0.
uint64_t ddup_size(const dvasm_state *st);
