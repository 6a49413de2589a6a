// The dedup agent as the module session sees it: its context and the calls
// of the client library's agent integration, behind one settable table
// (tests set doubles; the agent layer its real calls). Without hooks the
// agent cannot be started, so de-duplicated sessions fail to open.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;
struct rm_session_v2;
struct sfhead;
struct ssnchnl;
struct ss_t;

// The agent's data connection: what the session writes to it (out) and
// reads from it (in).
struct tqv_dv_data_t {
    ::XDR *in;
    ::XDR *out;
};
struct tqv_dv_progress_t {
    uint64_t interval;    // bytes between progress reports
    uint64_t last_total;  // total_bytes at the last report
};
struct tqv_dv_ctx_t {
    uint64_t prot_size;
    void *ctl_handle;  // control connection
    tqv_dv_data_t *data_handle;
    char *logfile;       // malloc'd; freed by the session at the agent's end
    unsigned char *buf;  // the session's 1080 bytes (owned by the session)
    tqv_dv_progress_t progress;
};

// Agent control states.
enum { TQV_DV_DONE = 1, TQV_DV_RUNNING = 4 };

struct tqv_dvagent_ops_t {
    // The client resource of the save set on the dedup node (*out the
    // caller's attrlist).
    errinfo *(*get_ddup_client_res_attrs)(const char *server, const char *client,
                                          const char *ss_name, const char *node, attr **out);
    // mode 0 backup, 1 restore; *ctx the caller's until end_qvrdvagent.
    errinfo *(*ddup_session_start)(int32_t mode, attr *attrs, tqv_dv_ctx_t **ctx);
    bool_t (*dvdata_xdr_sfhead)(::XDR *xdrs, sfhead *head);
    void (*dvdata_destroy_context)(tqv_dv_ctx_t *ctx);
    int (*dvctl_eof)(void *ctl);
    int32_t (*dvctl_status)(void *ctl);
    void (*dvctl_poll)(void *ctl, int32_t wait);
    attr *(*dvctl_get_attrs)(void *ctl);  // the caller's
    // mode 2 normal, 1 abort; nonzero: not ended cleanly. The session frees
    // logfile, buf and the context afterwards; dvdata_destroy_context the data handle.
    int (*end_qvrdvagent)(tqv_dv_ctx_t *ctx, int32_t mode);
    errinfo *(*dedup_session_progress)(tqv_dv_ctx_t *ctx, uint64_t total_bytes, int32_t final);
    // Restore progress over the session's job channel: progress is the
    // session's recover-session record, expected_bytes its total.
    errinfo *(*dedup_session_recover_progress)(tqv_dv_ctx_t *ctx, ssnchnl *job_channel,
                                               uint32_t jobid, rm_session_v2 *progress,
                                               uint64_t total_bytes, uint64_t expected_bytes);
};

// Replaces the table (none restores the empty one); returns the old one.
tqv_dvagent_ops_t tqv_set_dvagent_ops(const tqv_dvagent_ops_t *ops);
// The current table (a copy); absent slots mean the call is unavailable.
tqv_dvagent_ops_t tqv_dvagent_ops();
