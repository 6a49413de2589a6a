// Save streams to the media daemon: save-set starts, the stream's records
// as batched calls, marks, the keep-alive, the save end, status reports,
// the immediate-save requests and the session set-up notices.
//
// State: the process-wide abort status (0 at start, 1 once a save was ended
// because the program is quitting) and the immediate-clone switch, both
// plain values written by the thread that ends a save or sets up a clone.
// Every request runs on the session's thread; results are errinfo, absent
// on success, and "no handle" is message 4160 (code 55180).
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct attr;
struct mm_handle;
struct ss_t;
struct XDR;

// One record of the stream: two pieces (either may be empty), not owned.
struct mm_chunk2_rec {
    ssid_t ssid;
    char *buf1;
    uint32_t len1;
    char *buf2;
    uint32_t len2;
};

// The save-set start reply's two lists, moved out of the reply; the caller
// frees both lists (xdr_ssids_info_lst, xdr_ssid_lst on __xdr) and the record.
struct mm_sstart_ext_result {
    ssids_info_lst *ssids_info;
    ssid_lst *ssids;
};

// Procedure 38. ssid is in/out (all 0xFF bytes for a new save set); on
// success ss gets the id and save time. Time-outs and try-again answers
// come back with code -13.
errinfo *mm_sstart(mm_handle *handle, ss_t *ss, int64_t savetime, ssid_t *ssid);
// Procedure 65 with the job attributes (not kept), falling back to 55 with
// the session's job id when the daemon lacks 65.
errinfo *mm_job_sstart(mm_handle *handle, ss_t *ss, int64_t savetime, ssid_t *ssid,
                       attr *job_attributes);
// Procedure 74, clone sessions only; *result receives the reply's lists.
errinfo *mm_job_sstart_ext(mm_handle *handle, ssid_cid_lst *list, attr *attributes,
                           mm_sstart_ext_result **result);
// The argument of procedure 39: the id, the total length and both pieces'
// bytes raw, never padded (the daemon's variable-length opaque when the
// total is a multiple of 4, as every record of a save stream is).
bool_t mm_chunk2_callback(XDR *xdrs, mm_chunk2_rec *record);
// Procedure 39 batched; an empty record goes one-way and flushes what is
// batched (the keep-alive). Errors set errno from the RPC error.
errinfo *mm_chunk2(mm_handle *handle, mm_chunk2_rec *record);
// Procedure 39 batched with a chunk_t.
errinfo *mm_chunk(mm_handle *handle, const ssid_t *ssid, chunk_t *chunk);
// Procedure 40 batched.
errinfo *mm_mark(mm_handle *handle, const ssid_t *ssid, uint64_t value);
// An empty chunk for the thread's save stream unless sending already failed;
// a failure marks the session failed and is printed.
void qvr_save_inactivity_keepalive();
// Procedure 41. Try-again answers are retried (flag sent true from the
// ninth attempt), bounded by Mm_retry and Quit; in clone mode try-again
// returns err_set(0, 2). While quitting: the direct-file save error is
// reported, the abort status set, nothing sent and an error returned.
errinfo *mm_send(mm_handle *handle, const ssid_t *ssid, int flag, uint64_t count);
// Procedure 72 with attributes; a status-0 reply stays in *reply (free with
// xdr_send_reply on __xdr). wait_in_clone non-zero waits on try-again in
// clone mode too.
errinfo *mm_send_2(mm_handle *handle, const ssid_t *ssid, int flag, uint64_t count,
                   attr *attributes, int wait_in_clone, send_reply *reply);
int32_t mm_set_abort_status(int32_t value);
int32_t mm_get_abort_status();
// Procedure 30 for the session's save set (time-out: code -13).
errinfo *mm_set_backup_status(mm_handle *handle, int32_t status, uint64_t bytes, attr *attributes,
                              uint64_t count);
// Procedure 42; a refusal is err_set(2, 10). On success *results is the
// caller's (free with xdr_ichunk_setup_results on __xdr).
errinfo *mm_ichunk_setup(mm_handle *handle, const ssid_t *ssid, ichunk_setup_results *results);
// Procedure 26 when the daemon runs on this host; the daemon's answer, 0
// when no request was made.
int32_t mm_iclone_setup(mm_handle *handle, ichunk_setup_results *results);
// Procedure 43 one-way with count descriptors (not kept).
errinfo *mm_ichunk(mm_handle *handle, const ssid_t *ssid, uint32_t count, const ichunk_t *chunks);
// Procedure 47 batched.
errinfo *mm_one_ichunk(mm_handle *handle, const ssid_t *ssid, ichunk_t *chunk);
// Procedure 28 one-way.
errinfo *mm_bufferdone(mm_handle *handle);
// Procedure 67 with an error text (may be absent); 1 without a server.
int32_t mm_direct_file_save_error(mm_handle *handle, const ssid_t *ssid, const char *text);
// The set-up notices, one-way: procedures 18, 19, 20 and 21. The clone
// notices use a 10-second time-out and put the default back afterwards;
// their errors have code -13.
errinfo *mm_setup_save_session(mm_handle *handle, const char *name, uint32_t number);
errinfo *mm_setup_recover_session(mm_handle *handle, const char *name);
errinfo *mm_setup_clone_save_session(mm_handle *handle, attr *attributes);
errinfo *mm_setup_clone_recover_session(mm_handle *handle, rlist_t *rlistssid);

// Pushes the session's save stream (stream control 6); failure: message
// 71484 (code 25012) and the session is marked failed.
errinfo *qvr_mm_xdr_flush();
// As qvr_mm_xdr_flush, then records the checkpoint with the daemon.
errinfo *qvr_mm_chunk_flush();

// Once per process: the "noimmediate" debug flag file turns immediate
// clones off.
extern int Clone_immediate;
