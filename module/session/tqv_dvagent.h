// The dedup agent as the module session sees it: its context over the
// client library's agent session (the context is the first member of a
// record that also holds that session, so freeing the context frees the
// record) and the calls the session makes on it.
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

// The client resource of the save set on the dedup node (*out the caller's
// attrlist); its lookup failures leave *out empty.
errinfo *tqv_dv_client_res_attrs(const char *server, const char *client, const char *ss_name,
                                 const char *node, attr **out);
// mode 0 backup, 1 restore; *ctx the caller's until tqv_dv_end (absent on
// failure).
errinfo *tqv_dv_session_start(int32_t mode, attr *attrs, tqv_dv_ctx_t **ctx);
// Closes the data connection; ctx->data_handle becomes absent.
void tqv_dv_destroy_data(tqv_dv_ctx_t *ctx);
int tqv_dv_ctl_eof(void *ctl);
int32_t tqv_dv_ctl_status(void *ctl);
// wait: block until the agent sends something.
void tqv_dv_ctl_poll(void *ctl, int32_t wait);
// A copy of the agent's result attributes (the caller's).
attr *tqv_dv_ctl_attrs(void *ctl);
// mode 2 normal, 1 abort; nonzero: not ended cleanly. Frees the agent's
// session; the caller frees logfile, buf and the context afterwards.
int tqv_dv_end(tqv_dv_ctx_t *ctx, int32_t mode);
// Backup progress through the thread's job channel and media daemon.
errinfo *tqv_dv_save_progress(tqv_dv_ctx_t *ctx, uint64_t total_bytes, int32_t final);
// Restore progress over the session's job channel: progress is the
// session's recover-session record, expected_bytes its total.
errinfo *tqv_dv_recover_progress(tqv_dv_ctx_t *ctx, ssnchnl *job_channel, uint32_t jobid,
                                 rm_session_v2 *progress, uint64_t total_bytes,
                                 uint64_t expected_bytes);
