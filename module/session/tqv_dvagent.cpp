// The module's agent calls over the client library's dedup-agent session.
#include "module/session/tqv_dvagent.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/transports/ddup_params.h"
#include "qvr/lib/transports/ddup_progress.h"
#include "qvr/lib/transports/ddup_start.h"
#include "qvr/lib/transports/dvdata_ctx.h"

namespace {

struct dv_record {
    tqv_dv_ctx_t ctx;  // first: the module frees the record through it
    tqv_dv_data_t data;
    ddup_session *session;
};
static_assert(offsetof(dv_record, ctx) == 0);

dv_record *record_of(tqv_dv_ctx_t *ctx)
{
    return reinterpret_cast<dv_record *>(ctx);
}

}  // namespace

errinfo *tqv_dv_client_res_attrs(const char *server, const char *client, const char *ss_name,
                                 const char *node, attr **out)
{
    *out = get_ddup_client_res_attrs(server, nullptr, client, ss_name, node);
    return nullptr;
}

errinfo *tqv_dv_session_start(int32_t mode, attr *attrs, tqv_dv_ctx_t **ctx)
{
    *ctx = nullptr;
    ddup_session *s = nullptr;
    if (errinfo *e = ddup_session_start(mode, nullptr, attrs, &s)) {
        ddup_session_free(s);
        return e;
    }
    auto *r = static_cast<dv_record *>(calloc(1, sizeof(dv_record)));
    if (!r) {
        end_qvrdvagent(s, 1);
        ddup_session_free(s);
        return msg_create(0, 12, "No memory for the de-duplication context.");
    }
    r->session = s;
    r->data.in = &s->data->in;
    r->data.out = &s->data->out;
    r->ctx.ctl_handle = s->ctl;
    r->ctx.data_handle = &r->data;
    r->ctx.logfile = s->logfile ? strdup(s->logfile) : nullptr;
    r->ctx.progress.interval = s->progress.interval;
    *ctx = &r->ctx;
    return nullptr;
}

void tqv_dv_destroy_data(tqv_dv_ctx_t *ctx)
{
    dv_record *r = record_of(ctx);
    if (r->session && r->session->data) {
        dvdata_destroy_context(r->session->data);
        r->session->data = nullptr;
    }
    ctx->data_handle = nullptr;
}

int tqv_dv_ctl_eof(void *ctl)
{
    return dvctl_eof(static_cast<dvctl_context *>(ctl));
}
int32_t tqv_dv_ctl_status(void *ctl)
{
    return dvctl_get_status(static_cast<dvctl_context *>(ctl));
}
// The module polls to wait for the agent: a blocking receive.
void tqv_dv_ctl_poll(void *ctl, int32_t wait)
{
    dvctl_poll(static_cast<dvctl_context *>(ctl), wait ? 0 : 1);
}
attr *tqv_dv_ctl_attrs(void *ctl)
{
    return attrlist_dup(dvctl_get_attrs(static_cast<dvctl_context *>(ctl)));
}

int tqv_dv_end(tqv_dv_ctx_t *ctx, int32_t mode)
{
    dv_record *r = record_of(ctx);
    const int rc = r->session ? end_qvrdvagent(r->session, mode) : 0;
    ddup_session_free(r->session);
    r->session = nullptr;
    ctx->ctl_handle = nullptr;
    ctx->data_handle = nullptr;
    return rc;
}

errinfo *tqv_dv_save_progress(tqv_dv_ctx_t *ctx, uint64_t total, int32_t final)
{
    dv_record *r = record_of(ctx);
    if (!r->session)
        return nullptr;
    qvr_t *t = get_qvr_t_varp();
    errinfo *e = dedup_session_progress(t->ssnchn, t->jobid, t->qvr_mm_handle,
                                        &r->session->progress, total, final);
    ctx->progress.interval = r->session->progress.interval;
    ctx->progress.last_total = r->session->progress.last_amount;
    return e;
}

errinfo *tqv_dv_recover_progress(tqv_dv_ctx_t *ctx, ssnchnl *ch, uint32_t jobid,
                                 rm_session_v2 *progress, uint64_t total, uint64_t expected)
{
    (void)expected;
    dv_record *r = record_of(ctx);
    if (!r->session)
        return nullptr;
    return dedup_session_recover_progress(ch, jobid, get_qvr_t_varp()->qvr_mm_handle, 0,
                                          &r->session->progress, total, total, progress, 0);
}
