// The records the save and the restore paths hang on a session: the save
// set one transaction writes and the restore of one object or several.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/qvrd_rec.h"
#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_util.h"

struct asdf_wrapper;
struct attr;
struct qxbsa_glr_t;
struct qxbsa_twin;
struct rlist_t;
struct rm_session_v2;
struct ss_t;
struct ssnchnl;
struct XDR;

struct qxbsa_saveset_t {
    uint32_t open;
    uint32_t magic;
    XDR *stream;                // the thread's save stream while open
    qxbsa_wrapper_cell *cells;  // the wrappers chosen, head first
    asdf_wrapper *chain;        // the session's own linked copies of them
    uint32_t compr_type;        // the compression wrapper's codec and level
    int32_t compr_level;
    uint32_t size_estimate;
    int64_t save_time;
    qxbsa_object_t *current;
    attr *attrs;
    qxbsa_glr_t *glr;  // the offset map while GLR is on
    attr *glr_attrs;
    qxbsa_twin *twin;  // the twin copy's thread, from the first object to the end
};

struct qxbsa_restore_t {
    int32_t open;
    int32_t start_word;
    rstart_reply reply;
    int32_t start_value;
    uint32_t magic;
    rlist_t *rlist;
    qxbsa_object_t *current;
    uint32_t end_of_object;
    // A read of the current object failed: every later read of it fails
    // too, never reading on as if the object had ended.
    uint32_t read_failed;
    attr *attrs;
    XDR *stream;
    int32_t dedup;
    uint64_t object_size;
    ss_t *saveset;         // the media database's record, for a dedup restore
    ssnchnl *job_channel;  // dedup progress reporting
    rm_session_v2 *monitor;
};

// 0 for a live save set record; 1074 (with its message) for an absent one or
// one with a bad magic number.
int _qxbsa_check_qxbsa_saveset_t(qxbsa_session_t *s, const qxbsa_saveset_t *ss);
