// The twin copy of a save set: the pool split, the twin thread's start, its release and its end.
#include "backup/save/run/save_twin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backup/save/common/save.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// The pool attribute a twin is read from: "volume pool", else "Additional
// pools".
const attr *pool_attr(const attr *list)
{
    // A "volume pool" attribute hides "Additional pools" even when it holds a single value, so in
    // that case no twin starts, whatever the other attribute lists.
    const attr *a = attrlist_find(list, "volume pool");
    return a ? a : attrlist_find(list, "Additional pools");
}

// Releases the copies that save_twin_start made for the thread. It may run only when no twin
// thread can still read them: after a failed start or after the join. The info pointer is left
// alone here.
void free_args(dfa_twin_args &a)
{
    free(a.server);
    free(a.client);
    attrlist_free(a.attributes);
    a.server = a.client = nullptr;
    a.attributes = nullptr;
}

}  // namespace

// Cuts the value at its first slash: "B/text" gives pool "B" and the time parsed from "text". A
// null value gives an empty pool name, and *retention stays 0 when there is no slash.
std::string save_twin_pool_of(const char *value, time_t twin_retention, time_t *retention)
{
    *retention = 0;
    const char *slash = value ? strchr(value, '/') : nullptr;
    if (!slash)
        return value ? value : "";
    if (twin_retention) {
        *retention = twin_retention;
    } else {
        const time_t t = qvr_getdate(slash + 1);
        *retention = t == -1 ? -1 : qj_ret_time_roundup(t);
    }
    return std::string(value, static_cast<size_t>(slash - value));
}

bool save_twin_start(save_twin *tw, const char *server, attr **attrs, const save_flags_t *flags)
{
    const attr *pools = pool_attr(*attrs);
    if (!pools)
        return false;
    tw->fail_on_twin = attrlist_hasattr(*attrs, "Fail Backup On Twin Failure", "Yes") != 0;
    if (!pools->values || !pools->values->next)
        return false;
    // Both names are copied out of the list first, because the attrlist_set on *attrs further down
    // replaces the value they are read from.
    const std::string first = pools->values->text;
    const std::string second = pools->values->next->text;

    dfa_twin_info *info = nullptr;
    if (errinfo *e = dfsave_twinning_init(&info)) {
        msg_print(206033, 12000 + errno, MSG_STDERR,
                  "Twinning was requested but could not be initialized: %s\n", ARGDESC_ERRSTR,
                  e->text ? e->text : "");
        err_free(e);
        return false;
    }
    // The thread gets the address of this record, so tw must stay in place until save_twin_finish
    // has joined it.
    dfa_twin_args &a = tw->args;
    a.server = strdup(server ? server : "");
    const char *client = flags->client_name ? flags->client_name : flags->client;
    a.client = strdup(client ? client : "");
    a.attributes = attrlist_dup(*attrs);
    a.info = info;
    std::memset(&a.owner_ssid, 0, sizeof a.owner_ssid);

    time_t retention = 0;
    tw->pool = save_twin_pool_of(second.c_str(), flags->twin_retention, &retention);
    if (retention == -1) {
        // The slash must exist here: the -1 can only come from behind the slash check in
        // save_twin_pool_of.
        const char *text = strchr(second.c_str(), '/') + 1;
        msg_print(206032, 12000 + errno, MSG_STDERR,
                  "Twin copy retention value requested '%s' could not be converted to a time "
                  "value. Twin copy will have the same retention as the primary backup copy\n",
                  ARGDESC_STRING, text);
        retention = 0;
    }
    a.retention = retention;
    // Each side ends up with one pool: from the values "A" and "B/text" the twin's own attribute
    // copy gets "B" and the primary's list gets "A".
    attrlist_set(&a.attributes, "volume pool", tw->pool.c_str());
    attrlist_set(attrs, "volume pool", first.c_str());

    tw->thread = qj_thread_new(qvr_twin_save_thread, &a);
    if (!tw->thread || qj_thread_start(tw->thread) != 0) {
        msg_print(205097, 12000 + errno, MSG_STDERR, "Unable to start the twinning thread\n");
        if (tw->thread)
            qj_thread_destroy(tw->thread);
        // A null thread marks that no twin runs; release, stream end and finish all return early
        // on it, so callers need not remember that the start failed.
        tw->thread = nullptr;
        dfsave_twinning_drop();
        free_args(a);
        return false;
    }
    DPRINTF(3, "twinning to pool '%s'\n", tw->pool.c_str());
    return true;
}

void save_twin_release(save_twin *tw, const qjui_t *ssid)
{
    // Only the first call counts: a later one neither changes the id nor wakes the twin again.
    // With a null ssid the id keeps the zeroes set at the start.
    if (!tw->thread || tw->released)
        return;
    if (ssid)
        tw->args.owner_ssid = *ssid;
    tw->released = true;
    DPRINTF(5, "Parent ready, release twinning child\n");
    dfsave_twin_ping_child();
}

void save_twin_stream_ended(save_twin *tw, bool direct)
{
    if (!tw->thread)
        return;
    // On a nonzero return nothing is marked done here; save_twin_finish does that later.
    if (dfsave_twin_parent_wait() != 0)
        return;
    // The twin copies the Client Direct stream only: of any other save it
    // would close an empty clone as if it held the save set.
    if (!direct)
        dfa_twin_record_end(tw->args.info, 1, 1);
    dfsave_twinning_parent_done();
    dfsave_twin_ping_child();
}

int save_twin_finish(save_twin *tw, int result)
{
    if (!tw->thread)
        return result;
    // Repeated here for runs in which save_twin_stream_ended was not called or returned early; the
    // join below would otherwise wait for a twin that is still waiting for its parent.
    dfsave_twinning_parent_done();
    dfsave_twin_ping_child();
    DPRINTF(3, "waiting for twinning thread\n");
    qj_thread_join(tw->thread, nullptr);
    qj_thread_destroy(tw->thread);
    tw->thread = nullptr;
    // Read only after the join, when the thread can no longer change it. A result of 0 becomes 5
    // with fail_on_twin and 4 without it, while -1 stays -1.
    if (tw->args.result != 0) {
        if (errinfo *e = job_worker_indication(stderr, "save", tw->fail_on_twin ? 50 : 30, 205098,
                                               "Twinning to pool %s failed\n", ARGDESC_STRING,
                                               tw->pool.c_str()))
            err_free(e);
        // A failed save stays failed: the twin only downgrades a success.
        if (result == 0)
            result = tw->fail_on_twin ? 5 : 4;
    }
    dfsave_twinning_drop();
    free_args(tw->args);
    return result;
}
