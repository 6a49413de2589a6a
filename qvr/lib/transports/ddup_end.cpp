// The dedup module's save and recover states and the ends of their agent sessions.
#include "qvr/lib/transports/ddup_end.h"

#include <cstdlib>
#include <ctime>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/transports/ddup_dvasm.h"
#include "qvr/lib/transports/ddup_progress.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_start.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// Closes the agent session behind a save or a recover and then frees the session. Both ends write
// a final FALSE to the data channel, poll the control channel until the agent is no longer active,
// and then have the agent ended; when Quit is set they take the abort route instead. A save also
// passes report to ddup_end_save_session, and report sends the last progress and status 5 to the
// media handle. Read ddup_size before ddup_end_save, which clears the session that the total comes
// from.
void post(int num, int code, uint32_t flags, const char *format, const char *arg = nullptr)
{
    errinfo *e = arg ? msg_create(num, code, format, ARGDESC_STRING, arg)
                     : msg_create(num, code, format);
    if (e) {
        msg_post(flags, e);
        msg_free(e);
    }
}

// A job indication of the walker's module (level 50).
void indicate(int num, const char *format, const char *arg)
{
    errinfo *e = msg_create(num, 50, format, ARGDESC_STRING, arg ? arg : "");
    if (e) {
        msg_post(2, e);
        msg_free(e);
    }
}

// Gives 0 when no error came back and 1 after posting one, so report can turn the outcome into its
// own return value.
int mm_report(uint64_t bytes, const attr *attrs)
{
    errinfo *e = mm_set_backup_status(get_qvr_t_varp()->qvr_mm_handle, 5, bytes,
                                      const_cast<attr *>(attrs), 0);
    if (!e)
        return 0;
    msg_post(2, e);
    msg_free(e);
    return 1;
}

struct end_ctx {
    dvasm_state *st;
};

int report(void *arg, const attr *attrs)
{
    dvasm_state *st = static_cast<end_ctx *>(arg)->st;
    ddup_session *s = st->session;
    // What the walk wrote into the save stream goes out before the status.
    if (st->stream && st->stream->x_ops && st->stream->x_ops->x_control)
        XDR_CONTROL(st->stream, XDR_CTL_FLUSH, nullptr);
    // The job channel is null here, so this final report goes to the media handle alone. If it
    // fails the error is only logged; the result of report rests on mm_report.
    errinfo *e = dedup_session_progress(nullptr, 0, get_qvr_t_varp()->qvr_mm_handle, &s->progress,
                                        s->total, 1);
    if (e) {
        DPRINTF(1, "Dedupe progress update failed: %s\n", "final");
        msg_free(e);
    }
    if (mm_report(s->total, attrs) == 0)
        return 0;
    // The id is put in the message so that the snapshot can be found by hand; when the attribute
    // is absent, only the return of 1 carries the failure on.
    if (const attr *id = attrlist_find(attrs, "*De-Dup session id"))
        indicate(
            127949,
            "Could not register the snapid %s with Corvane. It may need to be deleted manually on the Dedvane "
            "server",
            id->values ? id->values->text : "");
    return 1;
}

}  // namespace

uint64_t ddup_size(const dvasm_state *st)
{
    return st && st->session ? st->session->total : 0;
}

int ddup_end_save(dvasm_state *st)
{
    if (!st || !st->session)
        return 1;
    ddup_session *s = st->session;
    int failed = 0;
    if (!Quit && s->data) {
        bool_t more = FALSE;
        // The direction must be set before the call, because the bool routine encodes or decodes
        // according to x_op. The flush has to precede the destroy, or the mark could be left in
        // the buffer.
        s->data->out.x_op = XDR_ENCODE;
        __qjmo_xdr_bool(&s->data->out, &more);
        dvdata_flush(s->data);
        dvdata_destroy_context(s->data);
        s->data = nullptr;
    }
    while (!Quit && s->ctl && !dvctl_eof(s->ctl) && dvctl_get_status(s->ctl) == DVCTL_ST_ACTIVE)
        if (!dvctl_poll(s->ctl, 1))
            dvctl_no_data(s->ctl, 1);
    // Tested again because Quit can become set during the wait above, which then ends with the
    // agent possibly still active.
    if (Quit) {
        post(66752, 52000, 2, "De-Dupe session is aborting\n");
        if (end_qvrdvagent(s, 1) != 0)
            post(87367, 52000, 2, "Cannot terminate qvrdvagent sucessfully.\n");
        failed = 1;
    } else {
        if (s->ctl && dvctl_eof(s->ctl))
            indicate(
                155741,
                "qvrdvagent closed connection with EOF. Please refer to logfile %s for details",
                s->logfile);
        // Both indications only inform; failed is set by ddup_end_save_session below. An EOF while
        // the status is still active gives both messages.
        if (!s->ctl || dvctl_get_status(s->ctl) != DVCTL_ST_SUCCESS)
            indicate(
                127948,
                "qvrdvagent reports failure as completion status. Please refer to logfile %s for details",
                s->logfile);
        end_ctx c{st};
        failed = ddup_end_save_session(s, report, &c);
    }
    ddup_session_free(s);
    st->session = nullptr;
    st->active = 0;
    free(st->backup_path);
    st->backup_path = nullptr;
    // Set on failure but not cleared on success, so a failure noted earlier in the walk survives a
    // good end.
    if (failed)
        st->failed = 1;
    return failed;
}

void ddup_end_recover(dvasm_recover_state *st, int abort)
{
    if (!st)
        return;
    if (ddup_session *s = st->session) {
        int r;
        if (abort || Quit) {
            post(66752, 52000, 2, "De-Dupe session is aborting\n");
            r = end_qvrdvagent(s, 1);
        } else {
            if (s->data) {
                bool_t more = FALSE;
                s->data->out.x_op = XDR_ENCODE;
                __qjmo_xdr_bool(&s->data->out, &more);
                dvdata_flush(s->data);
                dvdata_destroy_context(s->data);
                s->data = nullptr;
            }
            while (!Quit && s->ctl && !dvctl_eof(s->ctl) &&
                   dvctl_get_status(s->ctl) == DVCTL_ST_ACTIVE)
                if (!dvctl_poll(s->ctl, 1))
                    dvctl_no_data(s->ctl, 1);
            if (s->ctl && dvctl_eof(s->ctl))
                post(68790, 52000, 2, "DVCTL connection closed abnormally.\n");
            // The abort route passes 1 and the normal end passes 2. A non-zero result from either
            // is only posted, since this function has no return value.
            r = end_qvrdvagent(s, 2);
        }
        if (r != 0)
            post(87367, 52000, 2, "Cannot terminate qvrdvagent sucessfully.\n");
        ddup_session_free(s);
    }
    free(st->server);
    attrlist_free(st->attrs);
    free(st);
}
