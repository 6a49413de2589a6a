// Writing the Client Direct save stream into the save-set file, keeping the
// storage daemon told of its growth (precommits), waiting for room on full
// disk devices, periodic fsyncs, stale-handle recovery through the
// resilient-write cache, and finishing the save set.
#pragma once

#include <cstdint>

#include "qvr/lib/direct/dfsave.h"

struct XDR;
struct qvr_t;

// The stream writer's flush callbacks (the stream's x_public is the
// dfile_info_t). Writes len bytes at buf, then len2 at buf2, at the file's
// offset; returns io_buffer with io_buffer_size in *len, or absent when the
// save failed (*len io_buffer_size) or the process is quitting (*len 0).
// No data at all in a buffer is the final flush; a call without any buffer
// is the stream's first exchange and only gets io_buffer.
char *qvr_dchunk(XDR *xdrs, char *buf, int *len, char *buf2, int len2);
// Single-piece form of the above (the buffer-exchange stream's callback).
char *qvr_dchunk(XDR *xdrs, char *buf, int *len);
char *qvr_ddchunk(XDR *xdrs, char *buf, int *len);
// Asks the storage daemon for more room on the file's file system; 1 granted.
int wait_for_more_space(const fsys_t *handle, dfile_info_t *dfile);
// Whether a save-file end may flush now (session absent: the thread's).
bool df_can_flush(qvr_t *session);
// Finishes the thread's save set (save_context: its qvr_sc_t, absent: the
// thread's): commit 1 wants it committed. 1 when synced, closed and
// precommitted; 1 at once outside DFA save mode; 0 without a record.
// Releases the record.
bool dfsave_done(void *save_context, int commit);
// Puts df_can_flush and dfsave_done behind the save-stream layer's slot
// (sf_set_direct_calls). Idempotent; safe from any thread.
void dfsave_write_install();
