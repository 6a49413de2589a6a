// The previous-image recover context: fill and free from save-set records,
// and the recover-session routine that hands the previous image's
// direct-file recover information to the save driver.
#include "backup/blockbased/recovery/recover_context.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/proc/qjevent.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfa_info.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_start.h"

namespace {

// Prepares a recover of a previous image and passes its direct-file information to a waiting
// driver. Fill turns save-set records into a recover list, the session routine starts a session
// and a recover on it, and free releases what the context owns. The handover uses two events:
// ready tells the driver to look at recv_info, and done tells the session that the driver has
// finished with it. Temporary failures are retried with a fixed pause until a common deadline.
constexpr int kRetryPauseSeconds = 10;
constexpr int kSevereRetries = 15;
// One hour in microseconds. The 64-bit factor is needed because 3600000000 does not fit in a
// signed 32-bit int.
constexpr int64_t kRetryWindowUs = int64_t{3600} * 1000000;
constexpr uint32_t kBbbNamespace = 61;

char *copy(const char *text)
{
    return text ? strdup(text) : nullptr;
}

// One entry: the whole save set, offset 0 and its size.
rlist_t *entry_of(const ss_t *ss)
{
    // calloc leaves next null, so a new entry is also a valid end of list for the appending loop
    // in the fill.
    auto *node = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
    auto *chunk = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    auto *range = static_cast<clist_t *>(calloc(1, sizeof(clist_t)));
    range->low = 0;
    range->high = ss->ss_size;
    chunk->rc_list.rc_len = 1;
    chunk->rc_list.rc_val = range;
    node->chunks = chunk;
    node->savetime = ss->ss_time;
    node->ssid = ss->ss_ssid;
    return node;
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

bool expired(int64_t deadline)
{
    return qj_time_us() >= deadline;
}

// Step 1: the save session; false when it could not be started.
bool start_session(BbbRecoverContext *ctx, int64_t deadline)
{
    int severe = 0;
    for (;;) {
        // A failed init is final; the retries below cover failures of qvr_start.
        if (errinfo *e = qvr_init(ctx->server)) {
            err_print(e);
            err_free(e);
            return false;
        }
        errinfo *e = qvr_start(ctx->client, ctx->ssname, kBbbNamespace, CTX_BROWSE, 0, 0, nullptr,
                               nullptr, 0, nullptr, 1, 0, nullptr);
        if (!e)
            return true;
        // The retry test runs before the deadline test and may use up one of the severe retries.
        // The answer is kept because the error is freed before it is needed again.
        const bool again = bbb_recover_start_retryable(e->code, &severe) && !expired(deadline);
        if (again) {
            msg_print(5767, 2, MSG_STDERR, "QVR server %s: %s\n", ARGDESC_HOST,
                      ctx->server ? ctx->server : "", ARGDESC_ERRSTR, text_of(e));
            msg_print(5766, 2, MSG_STDERR, "waiting %u seconds then retrying\n", ARGDESC_UINT,
                      std::to_string(kRetryPauseSeconds).c_str());
        }
        err_free(e);
        // Undoes the qvr_init of this pass, since the next pass begins with another one.
        qvr_exit();
        if (!again)
            return false;
        qj_sleep_ms(kRetryPauseSeconds * 1000);
    }
}

}  // namespace

// The server, ssid, name, time and clone come from the first record and replace older values,
// whereas the client is set only if it is still empty. Entries and total_size are added to what is
// there, so filling twice with the same list doubles both.
void bbb_recover_context_fill(const char *server, const ss_lst *list, BbbRecoverContext *ctx)
{
    free(ctx->server);
    ctx->server = copy(server);
    const ss_t *first = list ? list->ss : nullptr;
    if (first) {
        ctx->ssid = first->ss_ssid;
        free(ctx->ssname);
        ctx->ssname = copy(first->ss_name);
        ctx->savetime = first->ss_time;
        if (!ctx->client)
            ctx->client = copy(first->ss_host);
        ctx->clone_id = first->ss_clones.ss_clones_len
                            ? first->ss_clones.ss_clones_val[0].ssc_cloneid
                            : 0;
    }
    // tail points at the link to be filled and not at a node, so an empty list and a longer one
    // are extended by the same assignment.
    rlist_t **tail = &ctx->rlist;
    while (*tail)
        tail = &(*tail)->next;
    for (const ss_lst *node = list; node; node = node->next) {
        if (!node->ss)
            continue;
        ctx->total_size += node->ss->ss_size;
        char id[64] = {};
        DPRINTF(2, "ss_ssid %s, ss_time %lld, ss_size %llu\n",
                qjui_to_string(&node->ss->ss_ssid, id, 2) ? id : "",
                static_cast<long long>(node->ss->ss_time),
                static_cast<unsigned long long>(node->ss->ss_size));
        *tail = entry_of(node->ss);
        tail = &(*tail)->next;
    }
}

void bbb_recover_context_free(BbbRecoverContext *ctx)
{
    free(ctx->server);
    free(ctx->client);
    free(ctx->ssname);
    ctx->server = ctx->client = ctx->ssname = nullptr;
    free_rlist(ctx->rlist);
    ctx->rlist = nullptr;
    // Destroying the events requires that neither the session nor the driver is still waiting on
    // them.
    if (ctx->done)
        qj_event_destroy(ctx->done);
    if (ctx->ready)
        qj_event_destroy(ctx->ready);
    ctx->done = ctx->ready = nullptr;
}

bool bbb_recover_start_retryable(int32_t code, int *severe)
{
    // Picks the thousands digit: 23005 gives 3 and is retried without a limit here, and 24017
    // gives 4 and uses one of the counted retries. 24008 is accepted by the test on 8 before it
    // reaches the counter. A code of -13 gives 0 and so needs its own test.
    const int s = (code / 1000) % 10;
    if (s == 3 || code == -13)
        return true;
    if (code < 20000 || code > 29999)
        return false;
    if (code % 1000 == 8)
        return true;
    if (s == 4 && *severe < kSevereRetries) {
        ++*severe;
        return true;
    }
    return false;
}

int bbb_recover_session(BbbRecoverContext *ctx)
{
    // One deadline covers both the session start and the recover start, so time spent on the first
    // shortens the second.
    const int64_t deadline = qj_time_us() + kRetryWindowUs;
    start_session(ctx, deadline);

    qvr_t *t = get_qvr_t_varp();
    rstart_reply reply{};
    bool started = false;
    for (;;) {
        if (ctx->rlist)
            ctx->rlist->cloneid = ctx->clone_id;
        // A failed call or an empty reply is tried again, an error code inside the reply ends the
        // loop, and a stream list means success.
        errinfo *e = qvr_rstart(ctx->rlist, 1, &reply);
        if (e) {
            err_print(e);
            err_free(e);
        } else if (reply.rs_err.code) {
            msg_print(0, reply.rs_err.code, MSG_STDERR, "%s\n", ARGDESC_STRING,
                      reply.rs_err.text ? reply.rs_err.text : "");
            break;
        } else if (reply.rs_streams) {
            started = true;
            break;
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &reply);
        // Cleared after being freed because the function frees reply once more at its end, also
        // when the deadline ends this loop.
        reply = rstart_reply{};
        // A recover that never starts must not hold the driver for ever.
        if (expired(deadline))
            break;
        qj_sleep_ms(kRetryPauseSeconds * 1000);
    }
    if (started) {
        if (errinfo *e = qvr_bind_recov_mm(reply.rs_streams, 1, ctx->server, ctx->client, 1)) {
            err_print(e);
            err_free(e);
            // From here a failed bind is handled like a recover that did not start: no stream is
            // fetched and no session is ended.
            started = false;
        }
    } else {
        msg_print(5769, 2, MSG_STDERR, "Cannot start recover with server.\n");
    }

    XDR *stream = nullptr;
    const uint32_t session = started ? static_cast<uint32_t>(reply.rs_streams->v2) : 0;
    int direct = 0;
    if (started) {
        if (errinfo *e = mm_retrieve_rs_info(t->qvr_mm_handle, session, reply.rs_streams,
                                             &stream)) {
            err_print(e);
            err_free(e);
            stream = nullptr;
        }
    }
    if (stream) {
        // direct is kept because it decides below how the stream is released.
        direct = dfa_get_recv_info(t, stream, &ctx->recv_info);
        if (direct && ctx->recv_info)
            if (errinfo *e = dfa_close_recv_file(t, stream, ctx->recv_info)) {
                err_print(e);
                err_free(e);
            }
    }
    // The driver waits on ready whatever happened: absent information is the
    // failure it reads.
    if (ctx->ready)
        qj_event_signal(ctx->ready);
    // The driver uses recv_info until it signals done, and the information is freed further down,
    // so that must wait. When there is no stream or no information, the routine does not wait, and
    // the driver need not signal.
    if (stream && ctx->recv_info && ctx->done)
        qj_event_wait(ctx->done);

    // The recover is ended after the driver is finished, and only if it was started and bound.
    if (started) {
        rstatus_reply status{};
        if (errinfo *e = mm_rend(&t->qvr_mm_handle, session, &status)) {
            err_print(e);
            err_free(e);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &status);
    }
    dfa_free_recv_info(&ctx->recv_info);
    if (stream) {
        if (direct)
            dfa_recv_exit(stream, t);
        else
            xdrimmediate_detach(stream);
    }
    // Held until now because the stream list inside reply was used for binding and retrieving.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &reply);
    // The result is the same on success and failure; the outcome is what the driver found in
    // recv_info after ready.
    return 1;
}
