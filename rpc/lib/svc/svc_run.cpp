// Service run loops and their worker threads.
//
// State and who moves it:
// - Svc_stop_all (process): 1 asks every loop to stop; set by svc_exit_all,
//   cleared only by __qjmo_svc_run when the last running loop ends
//   (Running_loops, under Stop_all_lock, counts them), so a request made
//   just before a loop starts is not lost.
// - rpc_t_varp::svc_stop (thread): set by __qjmo_svc_exit, cleared when
//   __qjmo_svc_run starts; read atomically by the loop.
// - svc_run_mode, svc_worker_count (thread): set only by rpc_control; a
//   threaded mode is never switched back.
// - svc_thr_queue (thread): the worker pool, non-null only while
//   threaded_loop runs or between svc_init_mt_light and svc_clean_mt_light.
// - A connection is in exactly one table at a time: threaded_loop
//   unregisters it before pushing its job and registers it again when the
//   job comes back on `returned` (svc_mt_worker appends it there, and
//   hand_back_new whatever the served transport registered in the
//   worker's table); `outstanding` counts jobs out with workers.
#include "rpc/lib/svc/svc_run.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"

namespace {

constexpr int kSetupCode = 24012;
constexpr int kMaxReady = SVC_MAX_XPRTS - 1;

std::atomic<int> Svc_stop_all{0};
// Loops running in the process. The stop-all flag is cleared when the last
// of them ends, never when one starts: clearing at the start lost a request
// made just before a loop began, and that loop then never stopped.
std::mutex Stop_all_lock;
int Running_loops = 0;

// The stop flag is set by handlers of the loop thread or by other threads.
int stop_flag(rpc_t_varp *b)
{
    return std::atomic_ref<int>(b->svc_stop).load(std::memory_order_relaxed);
}

bool stopped(rpc_t_varp *b)
{
    return stop_flag(b) != 0 || Svc_stop_all.load(std::memory_order_relaxed) != 0;
}

bool has_transports(const rpc_t_varp *b)
{
    if (!b->svc_pollfd)
        return false;
    for (int i = 0; i < b->svc_max_pollfd; ++i)
        if (b->svc_xports[i])
            return true;
    return false;
}

int slot_of(const rpc_t_varp *b, const SVCXPRT *x)
{
    if (!b->svc_xports)
        return -1;
    for (int i = 0; i < b->svc_max_pollfd; ++i)
        if (b->svc_xports[i] == x)
            return i;
    return -1;
}

void post_poll_error(int e)
{
    msg_print(165734, kSetupCode, MSG_STDERR,
              "An error was encountered while polling in RPC service run loop: %s\n",
              ARGDESC_ERRSTR, qj_strerror(e));
}

// Polls `count` slots; a negative result has been reported already.
int poll_slots(rpc_t_varp *b, int count)
{
    svc_time_reset();
    if (count < 0)
        count = 0;
    int n = poll(b->svc_pollfd, static_cast<nfds_t>(count), SVC_RUN_POLL_MS);
    if (n < 0) {
        int e = errno;
        if (e != EINTR || Debug >= 1)
            post_poll_error(e);
    }
    return n;
}

// Serves the transport in `slot` while it stays there with more requests.
void serve_slot(rpc_t_varp *b, int slot, rpc_msg *msg, bool destroy_dead)
{
    for (;;) {
        SVCXPRT *x = b->svc_xports[slot];
        if (!x)
            return;
        x->xp_lastreq = svc_time();
        if (x->xp_handler)
            x->xp_handler(x);
        else
            svc_dispatch_varp(x, msg, 0, 0, b);
        if (b->svc_xports[slot] != x)
            return;
        int st = SVC_STAT(x);
        if (st == XPRT_DIED && destroy_dead)
            SVC_DESTROY(x, b);
        if (st != XPRT_MOREREQS)
            return;
    }
}

// Served rounds a worker gives one connection before handing it back even
// while it stays readable: a stop request and the connections waiting for
// a worker get their turn.
constexpr int kWorkerRounds = 256;

// Readable now, without waiting.
bool readable(const SVCXPRT *x)
{
    if (x->xp_sock < 0)
        return false;
    const int e = errno;
    pollfd p{x->xp_sock, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    errno = e;
    return r > 0 && (p.revents & POLLIN) != 0;
}

// Any transport but x in the table (registered while x was served).
bool others_registered(const rpc_t_varp *b, const SVCXPRT *x)
{
    for (int i = 0; i < b->svc_max_pollfd; ++i)
        if (b->svc_xports[i] && b->svc_xports[i] != x)
            return true;
    return false;
}

// A worker's connection: served again while the peer keeps it readable, so
// a stream of one-way records is not handed to the polling thread and back
// for each record; it returns to the poll set once it would block.
void serve_while_readable(rpc_t_varp *w, int slot, rpc_msg *msg)
{
    SVCXPRT *x = w->svc_xports[slot];
    for (int round = 1;; ++round) {
        serve_slot(w, slot, msg, false);
        if (w->svc_xports[slot] != x || round >= kWorkerRounds ||
            Svc_stop_all.load(std::memory_order_relaxed) != 0 || stop_flag(w) != 0 ||
            others_registered(w, x) || SVC_STAT(x) != XPRT_IDLE || !readable(x))
            return;
    }
}

// A listening socket accepts in the polling thread so that the new
// connection lands in the table that thread polls.
bool is_listener(const SVCXPRT *x)
{
    if (x->xp_sock < 0)
        return false;
    int on = 0;
    socklen_t len = sizeof on;
    const int e = errno;
    const bool listening = getsockopt(x->xp_sock, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 &&
                           on != 0;
    errno = e;
    return listening;
}

void wake(const int *pair)
{
    const char zero = 0;
    ssize_t rc;
    do
        rc = write(pair[1], &zero, 1);
    while (rc < 0 && errno == EINTR);
}

int make_pair(int fds[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return errno;
    int fl = fcntl(fds[0], F_GETFL);
    if (fl < 0 || fcntl(fds[0], F_SETFL, fl | O_NONBLOCK) != 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        fds[0] = fds[1] = -1;
        return e;
    }
    return 0;
}

void fill_job(svc_job *j, SVCXPRT *x, qj_threadqueue *pool, int *pair, qj_list *returned,
              const rpc_t_varp *b)
{
    j->transport = x;
    j->pool = pool;
    j->wakeup = pair;
    j->returned = returned;
    j->services = b->svc_head;
    j->auth_check_disabled = b->svc_auth_check_disabled;
    j->skip_host_check = b->svc_skip_host_check;
}

void single_loop(rpc_t_varp *b, int rounds)
{
    for (int done = 0; (rounds == 0 || done < rounds) && !stopped(b) && has_transports(b); ++done) {
        int n = poll_slots(b, b->svc_max_pollfd);
        if (n > 0)
            svc_getreq_poll_varp(b->svc_pollfd, n, b);
    }
}

void post_setup_error(int number, const char *format, int e)
{
    msg_print(number, kSetupCode, MSG_STDERR, format, ARGDESC_ERRSTR, qj_strerror(e));
}

// One pass of the threaded loop; false when it could not be set up.
bool threaded_loop(rpc_t_varp *b)
{
    qj_list *spare = qj_list_new(std::free, nullptr, nullptr, nullptr, 0);
    if (!spare) {
        post_setup_error(112455,
                         "Unable to create lookaside list object for service run loop: %s\n",
                         errno);
        return false;
    }
    qj_object_set_attribute(spare, 4);
    qj_threadqueue *pool = qj_threadqueue_new(svc_mt_worker, nullptr, 0, b->svc_worker_count, 1);
    if (!pool) {
        post_setup_error(112456, "Unable to create thread queue for service run loop: %s\n", errno);
        qj_list_destroy(spare);
        return false;
    }
    b->svc_thr_queue = pool;
    qj_list *returned = qj_list_new(nullptr, nullptr, nullptr, nullptr, 0);
    if (!returned) {
        post_setup_error(112457, "Unable to create list object for service run loop: %s\n", errno);
        qj_threadqueue_destroy(pool);
        b->svc_thr_queue = nullptr;
        qj_list_destroy(spare);
        return false;
    }
    int pair[2] = {-1, -1};
    if (int e = make_pair(pair)) {
        post_setup_error(112458, "Unable to create socket pair for service run loop: %s\n", e);
        qj_threadqueue_destroy(pool);
        b->svc_thr_queue = nullptr;
        qj_list_destroy(returned);
        qj_list_destroy(spare);
        return false;
    }

    char bodies[SVC_CREDAREA_SIZE];
    rpc_msg msg{};
    msg.rm_call.cb_cred.oa_base = bodies;
    msg.rm_call.cb_verf.oa_base = bodies + MAX_AUTH_BYTES;
    // Connections out with workers keep the loop alive even when this
    // thread's own table is momentarily empty.
    int outstanding = 0;

    while (!stopped(b) && (outstanding > 0 || has_transports(b))) {
        const int top = b->svc_max_pollfd;
        int pipe_slot = -1;
        if (top <= kMaxReady) {
            pipe_slot = top;
            b->svc_pollfd[pipe_slot] = {pair[0], POLLIN | POLLRDNORM, 0};
        }
        int n = poll_slots(b, pipe_slot >= 0 ? top + 1 : top);
        if (pipe_slot >= 0) {
            if (n > 0 && b->svc_pollfd[pipe_slot].revents) {
                --n;
                char drain[8];
                while (read(pair[0], drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
                }
            }
            b->svc_pollfd[pipe_slot] = {-1, 0, 0};
        }
        if (n > kMaxReady)
            n = kMaxReady;

        for (int i = 0, seen = 0; n > 0 && i < top && seen < n; ++i) {
            const short re = b->svc_pollfd[i].revents;
            if (re == 0)
                continue;
            ++seen;
            b->svc_pollfd[i].revents = 0;
            SVCXPRT *x = b->svc_xports[i];
            if (!x)
                continue;
            if (re & POLLNVAL) {
                SVC_DESTROY(x, b);
                continue;
            }
            if (i == 0 || is_listener(x)) {
                serve_slot(b, i, &msg, true);
                continue;
            }
            if (!xprt_unregister_varp(x, b))
                continue;
            void *data = nullptr;
            auto *j = qj_list_pop(spare, &data) == 0 ? static_cast<svc_job *>(data) : nullptr;
            if (j)
                std::memset(j, 0, sizeof *j);
            else
                j = static_cast<svc_job *>(std::calloc(1, sizeof(svc_job)));
            if (!j) {
                xprt_register_varp(x, b);
                continue;
            }
            fill_job(j, x, pool, pair, returned, b);
            if (qj_threadqueue_push(pool, j) != 0) {
                xprt_register_varp(x, b);
                std::free(j);
                continue;
            }
            ++outstanding;
        }

        void *data = nullptr;
        while (qj_list_pop(returned, &data) == 0) {
            auto *j = static_cast<svc_job *>(data);
            if (!j->adopted)
                --outstanding;
            if (SVCXPRT *x = j->transport) {
                if (!xprt_register_varp(x, b))
                    SVC_DESTROY(x, b);  // no slot left: the connection cannot be served
                else if (SVC_STAT(x) == XPRT_DIED)
                    SVC_DESTROY(x, b);
            }
            if (qj_list_push(spare, j) != 0)
                std::free(j);
        }
    }

    // The pool goes first: its workers still write to the pair until joined.
    qj_threadqueue_destroy(pool);
    b->svc_thr_queue = nullptr;
    close(pair[0]);
    close(pair[1]);
    // Connections given back after the last pass stay with this thread like
    // the others, for a later run; only one without a slot is dropped.
    void *data = nullptr;
    while (qj_list_pop(returned, &data) == 0) {
        auto *j = static_cast<svc_job *>(data);
        if (SVCXPRT *x = j->transport) {
            if (!xprt_register_varp(x, b))
                SVC_DESTROY(x, nullptr);
            else if (SVC_STAT(x) == XPRT_DIED)
                SVC_DESTROY(x, b);
        }
        std::free(j);
    }
    qj_list_destroy(returned);
    qj_list_destroy(spare);
    return true;
}

}  // namespace

rpc_msg *rpc_msg_new()
{
    auto *m = static_cast<rpc_msg *>(std::calloc(1, sizeof(rpc_msg)));
    if (!m)
        return nullptr;
    auto *area = static_cast<char *>(std::malloc(SVC_CREDAREA_SIZE));
    if (!area) {
        std::free(m);
        return nullptr;
    }
    m->rm_call.cb_cred.oa_base = area;
    m->rm_call.cb_verf.oa_base = area + MAX_AUTH_BYTES;
    return m;
}

void rpc_msg_free(rpc_msg *message)
{
    if (!message)
        return;
    std::free(message->rm_call.cb_cred.oa_base);
    std::free(message);
}

namespace {

int run_loops(rpc_t_varp *b)
{
    while (stop_flag(b) == 0) {
        if (int all = Svc_stop_all.load(std::memory_order_relaxed))
            return all;
        if (!has_transports(b))
            return 0;
        if (b->svc_run_mode == SVC_RUN_THREADED) {
            // Without a pool the thread still serves, one poll at a time,
            // until the set-up succeeds.
            if (!threaded_loop(b))
                single_loop(b, 1);
        } else {
            single_loop(b, 0);
        }
    }
    return stop_flag(b);
}

}  // namespace

int __qjmo_svc_run()
{
    rpc_t_varp *b = get_rpc_t_varp();
    std::atomic_ref<int>(b->svc_stop).store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> g(Stop_all_lock);
        ++Running_loops;
    }
    const int rc = run_loops(b);
    {
        std::lock_guard<std::mutex> g(Stop_all_lock);
        if (--Running_loops == 0)
            Svc_stop_all.store(0, std::memory_order_relaxed);
    }
    return rc;
}

void __qjmo_svc_exit()
{
    std::atomic_ref<int>(get_rpc_t_varp()->svc_stop).store(1, std::memory_order_relaxed);
}

void svc_exit_all()
{
    std::lock_guard<std::mutex> g(Stop_all_lock);
    Svc_stop_all.store(1, std::memory_order_relaxed);
}

int rpc_control(unsigned request, int *value)
{
    if (!value)
        return 0;
    rpc_t_varp *b = get_rpc_t_varp();
    switch (request) {
    case RPC_SVC_MTMODE_SET:
        if (*value != SVC_RUN_SINGLE && *value != SVC_RUN_THREADED)
            return 0;
        if (b->svc_run_mode != SVC_RUN_SINGLE && b->svc_run_mode != *value)
            return 0;
        b->svc_run_mode = *value;
        return 1;
    case RPC_SVC_MTMODE_GET:
        *value = b->svc_run_mode;
        return 1;
    case RPC_SVC_THRMAX_SET:
        if (*value < 1 || *value > 255)
            return 0;
        b->svc_worker_count = *value;
        return 1;
    case RPC_SVC_THRMAX_GET:
        *value = b->svc_worker_count;
        return 1;
    case RPC_SVC_THRPENDING_GET:
        if (!b->svc_thr_queue)
            return 0;
        *value = qj_threadqueue_pending(b->svc_thr_queue) & 0xff;
        return 1;
    default:
        return 0;
    }
}

// ---- workers --------------------------------------------------------------------------------

namespace {

void post_dropped(int e)
{
    msg_print(202946, kSetupCode, MSG_STDERR,
              "A critical error occured handling a transport, its connection was dropped as a "
              "result: %s\n",
              ARGDESC_ERRSTR, qj_strerror(e));
}

// Nobody polls a worker's table: whatever the served transport registered
// there (the connections a listener accepted, for one) goes back to the
// loop thread in a record of its own. Answers how many went back.
int hand_back_new(rpc_t_varp *w, const svc_job *j, const SVCXPRT *served)
{
    int handed = 0;
    if (!w->svc_xports)
        return 0;
    for (int i = 0; i < w->svc_max_pollfd; ++i) {
        SVCXPRT *o = w->svc_xports[i];
        if (!o || o == served || !xprt_unregister_varp(o, w))
            continue;
        auto *r = static_cast<svc_job *>(std::calloc(1, sizeof(svc_job)));
        int e = ENOMEM;
        if (r) {
            r->transport = o;
            r->pool = j->pool;
            r->wakeup = j->wakeup;
            r->returned = j->returned;
            r->adopted = 1;
            if (qj_list_append(j->returned, nullptr, r) == 0) {
                ++handed;
                continue;
            }
            e = errno;
            std::free(r);
        }
        SVC_DESTROY(o, w);
        post_dropped(e);
    }
    return handed;
}

}  // namespace

// A record appended to the returned-jobs list belongs to the loop thread,
// which may recycle it at once: the workers wake the loop through a copy of
// the pair pointer taken before.
void svc_mt_worker(void *item)
{
    auto *j = static_cast<svc_job *>(item);
    rpc_t_varp *w = get_rpc_t_varp();
    SVCXPRT *x = j->transport;
    int *pair = j->wakeup;
    if (!xprt_register_varp(x, w)) {
        if (qj_list_append(j->returned, nullptr, j) == 0)
            wake(pair);
        else
            std::free(j);  // cannot happen with a valid list; nothing to hand back to
        return;
    }
    w->svc_head = j->services;
    w->svc_auth_check_disabled = j->auth_check_disabled;
    w->svc_skip_host_check = j->skip_host_check;
    {
        char bodies[SVC_CREDAREA_SIZE];
        rpc_msg msg{};
        msg.rm_call.cb_cred.oa_base = bodies;
        msg.rm_call.cb_verf.oa_base = bodies + MAX_AUTH_BYTES;
        int slot = slot_of(w, x);
        if (slot >= 0)
            serve_while_readable(w, slot, &msg);
    }
    w->svc_head = nullptr;
    const int handed = hand_back_new(w, j, x);
    if (!xprt_unregister_varp(x, w))
        j->transport = nullptr;  // destroyed while served
    if (qj_list_append(j->returned, nullptr, j) != 0) {
        if (j->transport)
            SVC_DESTROY(j->transport, w);
        std::free(j);
        if (handed)
            wake(pair);
        return;
    }
    wake(pair);
}

void svc_mt_light_worker(void *item)
{
    auto *j = static_cast<svc_job *>(item);
    rpc_t_varp *w = get_rpc_t_varp();
    SVCXPRT *x = j->transport;
    int *pair = j->wakeup;
    rpc_msg *m = rpc_msg_new();
    const int registered = m ? xprt_register_varp(x, w) : 0;
    if (!registered) {
        if (m)
            DPRINTF(1,
                    "Failed to register transport in a thread, running in main thread instead.\n");
        rpc_msg_free(m);
        x->xp_thr_state = SVC_THR_POLLER;
        if (qj_list_append(j->returned, nullptr, j) != 0) {
            int e = errno;
            SVC_DESTROY(x, w);
            std::free(j);
            post_dropped(e);
            return;
        }
        wake(pair);
        return;
    }
    w->svc_head = j->services;
    w->svc_auth_check_disabled = j->auth_check_disabled;
    w->svc_skip_host_check = j->skip_host_check;
    x->xp_lastreq = svc_time();
    j->received = SVC_RECV(x, m);
    w->svc_head = nullptr;
    const int handed = hand_back_new(w, j, x);
    if (xprt_unregister_varp(x, w)) {
        x->xp_thr_state = SVC_THR_RECEIVED;
    } else {
        DPRINTF(1, "Transport unregistered during the dispatch routine.\n");
        j->transport = nullptr;
    }
    j->message = m;
    if (qj_list_append(j->returned, nullptr, j) != 0) {
        int e = errno;
        if (j->transport)
            SVC_DESTROY(j->transport, w);
        rpc_msg_free(m);
        std::free(j);
        post_dropped(e);
        if (handed)
            wake(pair);
        return;
    }
    wake(pair);
}

// ---- light arrangement ----------------------------------------------------------------------

void svc_clean_mt_light(qj_list *returned, int descriptors[2])
{
    rpc_t_varp *b = get_rpc_t_varp();
    if (b->svc_thr_queue) {
        qj_threadqueue_destroy(b->svc_thr_queue);
        b->svc_thr_queue = nullptr;
    }
    if (descriptors && descriptors[0] != -1) {
        close(descriptors[0]);
        close(descriptors[1]);
        descriptors[0] = descriptors[1] = -1;
    }
    if (returned) {
        // Jobs nobody took back still own a connection and a message.
        void *data = nullptr;
        while (qj_list_pop(returned, &data) == 0) {
            auto *j = static_cast<svc_job *>(data);
            if (j->transport)
                SVC_DESTROY(j->transport, nullptr);
            rpc_msg_free(j->message);
            std::free(j);
        }
        qj_list_destroy(returned);
    }
}

errinfo *svc_init_mt_light(qj_list **returned, int descriptors[2])
{
    if (!returned || !descriptors) {
        qj_error_set_last(EINVAL, 1);
        return err_set(1, EINVAL);
    }
    descriptors[0] = descriptors[1] = -1;
    *returned = nullptr;
    rpc_t_varp *b = get_rpc_t_varp();
    b->svc_light = 1;
    errinfo *err = nullptr;
    b->svc_thr_queue = qj_threadqueue_new(svc_mt_light_worker, nullptr, 0, b->svc_worker_count, 1);
    if (!b->svc_thr_queue) {
        err = msg_create(112456, kSetupCode,
                         "Unable to create thread queue for service run loop: %s\n", ARGDESC_ERRSTR,
                         qj_strerror(errno));
    } else if (!(*returned = qj_list_new(nullptr, nullptr, nullptr, nullptr, 0))) {
        err = msg_create(112457, kSetupCode,
                         "Unable to create list object for service run loop: %s\n", ARGDESC_ERRSTR,
                         qj_strerror(errno));
    } else if (int e = make_pair(descriptors)) {
        err = msg_create(112458, kSetupCode,
                         "Unable to create socket pair for service run loop: %s\n", ARGDESC_ERRSTR,
                         qj_strerror(e));
    }
    if (err) {
        svc_clean_mt_light(*returned, descriptors);
        *returned = nullptr;
        descriptors[0] = descriptors[1] = -1;
    }
    return err;
}

void svc_getreq_poll_varp_thread(struct pollfd *pfd, int ready, qj_list **returned,
                                 int descriptors[2], rpc_t_varp *block)
{
    if (!block || !block->svc_pollfd || !pfd || !returned || !*returned || !descriptors) {
        qj_error_set_last(EINVAL, 1);
        return;
    }
    svc_time_reset();
    char bodies[SVC_CREDAREA_SIZE];
    rpc_msg msg{};
    msg.rm_call.cb_cred.oa_base = bodies;
    msg.rm_call.cb_verf.oa_base = bodies + MAX_AUTH_BYTES;
    svc_remove_pipe(&ready);
    qj_threadqueue *pool = block->svc_thr_queue;
    qj_list *list = *returned;

    const int top = block->svc_max_pollfd;
    for (int i = 0, seen = 0; i < top && seen < ready; ++i) {
        const short re = pfd[i].revents;
        if (re == 0)
            continue;
        ++seen;
        SVCXPRT *x = block->svc_xports[i];
        if (!x)
            continue;
        if (re & POLLNVAL) {
            SVC_DESTROY(x, block);
            continue;
        }
        if (x->xp_thr_state == SVC_THR_HANDOFF) {
            if (!xprt_unregister_varp(x, block)) {
                // The table changed under us; leave this slot alone.
                msg_print(202945, 25012, MSG_STDERR,
                          "A transport in our transport list disappeared while we were removing "
                          "it, aborting.");
                continue;
            }
            auto *j = static_cast<svc_job *>(std::calloc(1, sizeof(svc_job)));
            if (!j) {
                DPRINTF(1, "Memory allocation error, postponing read");
                xprt_register_varp(x, block);
                continue;
            }
            fill_job(j, x, pool, descriptors, list, block);
            if (!pool || qj_threadqueue_push(pool, j) != 0) {
                xprt_register_varp(x, block);
                std::free(j);
            }
        } else if (x->xp_thr_state == SVC_THR_POLLER) {
            serve_slot(block, i, &msg, true);
        }
    }

    void *data = nullptr;
    while (qj_list_pop(list, &data) == 0) {
        auto *j = static_cast<svc_job *>(data);
        SVCXPRT *x = j->transport;
        if (!x) {
            rpc_msg_free(j->message);
            std::free(j);
            continue;
        }
        if (!xprt_register_varp(x, block)) {
            // Keep the job, with its call, for a later pass when a slot is free.
            if (qj_list_push(list, j) != 0) {
                errinfo *e = err_set(1, ENOMEM);
                err_print(e);
                err_free(e);
                SVC_DESTROY(x, block);
                rpc_msg_free(j->message);
                std::free(j);
            }
            return;
        }
        if (x->xp_thr_state == SVC_THR_RECEIVED) {
            x->xp_thr_state = SVC_THR_POLLER;
            svc_dispatch_varp(x, j->message, 2, j->received, block);
            int slot = slot_of(block, x);
            if (slot >= 0) {
                int st = SVC_STAT(x);
                if (st == XPRT_MOREREQS)
                    serve_slot(block, slot, &msg, true);
                else if (st == XPRT_DIED)
                    SVC_DESTROY(x, block);
            }
        }
        rpc_msg_free(j->message);
        std::free(j);
    }
}
