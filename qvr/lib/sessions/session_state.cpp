/*
 * Keeps one record per thread and one per process, both made on first use. get_qvr_t_varp fills a
 * thread-local slot whose destructor passes the record to qvr_t_clean at thread exit. The list of
 * release hooks is shared by all threads and guarded by a mutex; the accessors for the process
 * record's fields take no lock.
 */
#include "qvr/lib/sessions/session_state.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "liblocal/qjalloc.h"
#include "liblocal/qjlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb.h"

qvr_p *Global_qvr_p_varp;

namespace {

std::mutex &hooks_lock()
{
    // Built on first call, so hooks can be registered even during static initialisation.
    static std::mutex m;
    return m;
}

std::vector<qvr_t_release_fn> &hooks()
{
    static std::vector<qvr_t_release_fn> h;
    return h;
}

// Owns the thread's record; its destructor runs at thread exit.
struct thread_slot {
    qvr_t *t = nullptr;
    ~thread_slot()
    {
        qvr_t_clean(t);
        t = nullptr;
    }
};
thread_local thread_slot Slot;

}  // namespace

qvr_t *qvr_t_init()
{
    auto *t = static_cast<qvr_t *>(xcalloc(1, sizeof(qvr_t)));
    // Zeroed memory would read as level 0, a real backup level, so "none" needs its own value.
    t->sc.sc_level = -2;
    t->job_wait_timeout = {60, 0};
    t->ssnchn_owned = 1;
    t->job_reqid = 1024;
    t->job_worker_update_completion = 1;
    t->job_worker_end_job = 1;
    t->ind_throttle = 1;
    return t;
}

void qvr_t_clean(qvr_t *t)
{
    if (!t)
        return;
    std::vector<qvr_t_release_fn> run;
    {
        std::lock_guard<std::mutex> g(hooks_lock());
        // Hooks run from a copy, outside the lock: the mutex is not recursive, so a hook calling
        // qvr_t_add_release would otherwise deadlock.
        run = hooks();
    }
    // Hooks see the record still whole. One that releases a field freed below must also null it,
    // or it is freed twice.
    for (qvr_t_release_fn fn : run)
        fn(t);
    if (t->svcdb && t->svcdb->ops && t->svcdb->ops->close)
        err_free(t->svcdb->ops->close(t->svcdb));
    vallist_free(t->servers);
    if (t->job_responses)
        qj_list_destroy(t->job_responses);
    free(t);
}

void qvr_t_add_release(qvr_t_release_fn release)
{
    if (!release)
        return;
    std::lock_guard<std::mutex> g(hooks_lock());
    auto &h = hooks();
    if (std::find(h.begin(), h.end(), release) == h.end())
        h.push_back(release);
}

qvr_t *get_qvr_t_varp()
{
    if (!Slot.t)
        Slot.t = qvr_t_init();
    return Slot.t;
}

qvr_p *get_qvr_p_varp()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the pointer is stored.
    std::call_once(once, [] {
        Global_qvr_p_varp = new qvr_p;
    });
    return Global_qvr_p_varp;
}

void set_qvr_localdb(resdb *db)
{
    get_qvr_p_varp()->localdb = db;
}

resdb *get_qvr_localdb()
{
    return get_qvr_p_varp()->localdb;
}

void set_ignore_user_token(int value)
{
    get_qvr_p_varp()->ignore_user_token = value;
}

int get_ignore_user_token()
{
    return get_qvr_p_varp()->ignore_user_token;
}
