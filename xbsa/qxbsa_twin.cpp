// The twin copy of a save set: its pool, its thread's start, release and end.
#include "xbsa/qxbsa_twin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dftwin_share.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/dftwin.h"
#include "xbsa/qxbsa_records.h"
#include "xbsa/qxbsa_session.h"

// Runs a second save of a save set on a thread of its own, beside the main save. Start picks the
// pool, fills the thread's arguments and launches it; release hands over the owner's save set id
// or an end record; finish ends the exchange, joins the thread and frees everything. The twin
// hangs on the save set's twin pointer, which is set only once the thread runs, so release and
// finish do nothing when no twin started. The calls belong in that order.
struct qxbsa_twin {
    qj_thread *thread = nullptr;
    // The thread gets the address of this member, so the struct must outlive the thread.
    dfa_twin_args args;
    // Makes release act once and tells finish which way to end the twin.
    bool released = false;
};

namespace {

// Frees the copies made by qxbsa_twin_start. info is left alone, as it came from
// dfsave_twinning_init.
void free_args(dfa_twin_args &a)
{
    std::free(a.server);
    std::free(a.client);
    attrlist_free(a.attributes);
    a.server = a.client = nullptr;
    a.attributes = nullptr;
}

}  // namespace

void qxbsa_twin_start(qxbsa_session_t *s, qxbsa_saveset_t *ss)
{
    if (!ss || ss->twin)
        return;
    const char *pool = attrlist_getvalue(ss->attrs, "additional volume pools");
    // An empty pool name counts as unset, so the save set's attribute wins only when it has text.
    if (!pool || !*pool)
        pool = attrlist_getvalue(s->options.pool_options, "QVR_DATA_VOLUME_POOL_ADDITIONAL");
    if (!pool || !*pool) {
        DPRINTF(9, "No twinning pool set\n");
        return;
    }
    DPRINTF(3, "twinning to pool '%s'\n", pool);
    auto *tw = new (std::nothrow) qxbsa_twin;
    if (!tw) {
        msg_print(205097, 12000 + ENOMEM, MSG_STDERR, "Unable to start the twinning thread\n");
        return;
    }
    dfa_twin_info *info = nullptr;
    if (errinfo *e = dfsave_twinning_init(&info)) {
        // errno is saved first because the cleanup calls may change it.
        const int err = errno;
        err_free(e);
        delete tw;
        msg_print(205097, 12000 + err, MSG_STDERR, "Unable to start the twinning thread\n");
        return;
    }
    dfa_twin_args &a = tw->args;
    const qxbsa_options_t &o = s->options;
    a.server = strdup(o.server_name ? o.server_name : "");
    const char *client = o.index_client_name ? o.index_client_name : o.client_name;
    a.client = strdup(client ? client : "");
    // The pool is changed in a copy, so the main save set keeps its own "volume pool".
    a.attributes = attrlist_dup(ss->attrs);
    attrlist_set(&a.attributes, "volume pool", pool);
    a.info = info;
    // Stays zero until qxbsa_twin_release fills in the id.
    std::memset(&a.owner_ssid, 0, sizeof a.owner_ssid);
    tw->thread = qj_thread_new(qvr_twin_save_thread, &a);
    if (!tw->thread || qj_thread_start(tw->thread) != 0) {
        const int err = errno;
        // The failure may come from creating or from starting the thread; only a created one is
        // destroyed.
        if (tw->thread)
            qj_thread_destroy(tw->thread);
        dfsave_twinning_drop();
        free_args(a);
        delete tw;
        msg_print(205097, 12000 + err, MSG_STDERR, "Unable to start the twinning thread\n");
        return;
    }
    ss->twin = tw;
}

void qxbsa_twin_release(qxbsa_saveset_t *ss, bool opened)
{
    qxbsa_twin *tw = ss ? ss->twin : nullptr;
    if (!tw || tw->released)
        return;
    tw->released = true;
    if (opened) {
        // The id must be in place before the ping that lets the twin go on.
        tw->args.owner_ssid = get_qvr_t_varp()->sc.qvr_ssid;
        DPRINTF(5, "Parent ready, release twinning child\n");
    } else {
        // No save set to clone: the twin ends without asking the server.
        dfa_twin_record_end(tw->args.info, 1, 1);
    }
    dfsave_twin_ping_child();
}

void qxbsa_twin_finish(qxbsa_saveset_t *ss)
{
    qxbsa_twin *tw = ss ? ss->twin : nullptr;
    if (!tw)
        return;
    // Detached first, so a later release or finish on this save set finds no twin.
    ss->twin = nullptr;
    if (!tw->released) {
        // A twin never let go learns that there is nothing to copy.
        dfa_twin_record_end(tw->args.info, 1, 1);
        dfsave_twinning_parent_done();
        dfsave_twin_ping_child();
    } else if (dfsave_twin_parent_wait() == 0) {
        // The twin copies a Client Direct stream only: of any other it
        // would close an empty clone as if it held the save set.
        if (!get_qvr_t_varp()->dfa_save)
            dfa_twin_record_end(tw->args.info, 1, 1);
        dfsave_twinning_parent_done();
        dfsave_twin_ping_child();
    }
    DPRINTF(3, "waiting for twinning thread\n");
    // The thread uses args until it ends, so the join must come before anything is freed.
    qj_thread_join(tw->thread, nullptr);
    qj_thread_destroy(tw->thread);
    dfsave_twinning_drop();
    free_args(tw->args);
    delete tw;
}
