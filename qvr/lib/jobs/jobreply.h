// Replies of the job daemon and the waits for them: the reply record (message
// type 170), waits with and without a deadline that match a reply to its
// request id and extract the expected answer, the job-database queries that
// wait for their answer, the kept replies of a thread, and the records of
// the other messages the daemon sends on a job channel.
//
// State: the calling thread's kept replies (qvr_t's job_responses, entries
// {request id, received, reply}, newest first); nothing else. Handlers that
// keep replies run on the waiting thread. Errors are errinfo records of the
// calling thread's ring (release with err_free).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct reslist;
struct ssnchnl;

enum : int32_t {
    JOB_RESP_NONE = 0,
    JOB_RESP_STATE = 1,
    JOB_RESP_DETAILS = 2,
    JOB_RESP_ATTRS = 3,
    JOB_RESP_TREE = 4,
    JOB_RESP_TIME = 5,
    JOB_RESP_JOBID = 6,
    JOB_RESP_RESLIST = 7,
    JOB_RESP_ERRINFO = 8,
    JOB_RESP_VERSION = 9,
    JOB_RESP_RESLIST_V2 = 10,
    JOB_RESP_PARALLELISM = 11,
};

struct job_resp_hdr {
    uint32_t reqid;
    jobid_t jobid;  // for a registration, the new job's id
    bool_t success;
};

// The first node lives in the reply; the others are separate allocations.
struct job_tree {
    jobid_t jobid;
    job_tree *next;
};

struct job_resp_rl_v2 {
    reslist *list;
    uint64_t cont;
    uint32_t value;
};

struct job_resp_body {
    int32_t type;
    union {
        job_state_t state;
        job_details details;
        attr *attrs;
        job_tree tree;
        int64_t time;
        jobid_t jobid;
        reslist *list;
        errinfo err;
        uint32_t version;
        job_resp_rl_v2 rl2;
        uint32_t parallelism;
    } u;
};

// Callers provide it cleared and free it with xdr_job_response in free
// mode (__qjmo_xdr_free); extraction moves parts out and clears them.
struct job_response {
    job_resp_hdr hdr;
    job_resp_body body;
};

bool_t xdr_job_resp_hdr(XDR *xdrs, job_resp_hdr *r);
bool_t xdr_job_tree(XDR *xdrs, job_tree *r);
bool_t xdr_job_resp_rl_v2(XDR *xdrs, job_resp_rl_v2 *r);
// A body type outside 0 to 11 fails to decode.
bool_t xdr_job_resp_body(XDR *xdrs, job_resp_body *r);
bool_t xdr_job_response(XDR *xdrs, job_response *r);

// Other messages of the daemon.
struct job_exit_status {
    jobid_t jobid;
    int32_t exit_code;
    bool_t valid;
};
bool_t xdr_job_exit_status(XDR *xdrs, job_exit_status *r);

struct term_by_query_resp_body {
    bool_t flag;
    errinfo *err;
    job_update_state_args state;
    term_by_query_resp_body *next;  // wire: more-flag
};
struct terminate_job_by_query_resp {
    uint32_t value1;
    bool_t flag;
    errinfo *err;
    uint32_t value2;
    term_by_query_resp_body *items;
};
bool_t xdr_terminate_job_by_query_resp(XDR *xdrs, terminate_job_by_query_resp *r);

// A receive deadline or time-out.
struct job_timeout {
    int64_t sec;
    int64_t usec;
};

// The next reply (type 170) into reply; other messages go to their handlers
// meanwhile. With a timeout the channel's receive time-out is changed for
// this receive only. A channel that ends before a reply is an error; a
// receive that ends because a kept reply's id arrived leaves reply cleared.
errinfo *job_wait_for_response(ssnchnl *ch, const job_timeout *timeout, job_response *reply);

typedef errinfo *(*job_mismatch_fn)(ssnchnl *ch, job_response *reply);

// Waits for the reply to reqid (discarding others, after the handler when
// given), checks it and moves the arm of the expected type into *value
// (its kind follows the type). deadline and jobid may be absent.
errinfo *job_get_job_response(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                              int32_t expected, job_mismatch_fn mismatch, jobid_t *jobid,
                              void *value);

errinfo *job_get_response_state(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                jobid_t *jobid, job_state_t *state);
// The name and attributes become the caller's.
errinfo *job_get_response_details(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                  jobid_t *jobid, job_details *details);
errinfo *job_get_response_attrs(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                jobid_t *jobid, attr **attrs);
// The first node is copied into *tree; the chain behind it is the caller's.
errinfo *job_get_response_tree(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                               jobid_t *jobid, job_tree *tree);
errinfo *job_get_response_time(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                               jobid_t *jobid, int64_t *time);
errinfo *job_get_response_reslist(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                  jobid_t *jobid, reslist **list);
errinfo *job_get_response_version(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                  jobid_t *jobid, uint32_t *version);
errinfo *job_get_response_reslist_v2(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                     jobid_t *jobid, job_resp_rl_v2 *rl2);
errinfo *job_get_response_jobid(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                jobid_t *value);
// A state reply whose header's job id is kept; the state is dropped.
errinfo *job_get_response_jobid_no_state(ssnchnl *ch, const job_timeout *deadline, uint32_t reqid,
                                         jobid_t *jobid);

// Send the query (types 230 / 232) and wait for its resource list, which
// becomes the caller's (*list absent when none came).
errinfo *resdb_query_jobdb_and_wait(ssnchnl *ch, attr *query, attr *names, int32_t max,
                                    uint32_t reqid, const job_timeout *timeout, reslist **list);
// Refused on a channel without encryption (see resdb_query_decrypt_jobdb).
errinfo *resdb_query_decrypt_jobdb_and_wait(ssnchnl *ch, attr *query, attr *names, int32_t max,
                                            uint32_t reqid, const job_timeout *timeout,
                                            reslist **list);

// Kept replies of the calling thread.
errinfo *set_response_reqid(uint32_t reqid);
bool is_response_reqid(uint32_t reqid);
// Keeps a deep copy of reply for its registered request id; a reply whose
// id was never registered is not kept (and is no error).
errinfo *set_response(const job_response *reply);
// Moves the kept reply into *reply (cleared when none) and drops the entry;
// false while the entry is missing or not received.
bool get_reqid_response(uint32_t reqid, job_response *reply);

// A type-170 handler body: decodes the current message into buffer.
errinfo *get_job_response_handler(ssnchnl *ch, job_response *buffer);
