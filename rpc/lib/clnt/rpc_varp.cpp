// RPC library state blocks and process-wide transport settings.
#include "rpc/lib/clnt/rpc_varp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comssl/comssl.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjvarp.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/xdr/xdr_stats.h"

rpc_p_varp *Global_rpc_p_varp;
qj_threadqueue **g_rpc_svc_thr_queue;
int rpc_t_needs_init = 1;
int rpc_p_needs_init = 1;
qj_once once_rpc_t_varp = QJ_ONCE_INIT;
qj_once once_rpc_p_varp = QJ_ONCE_INIT;
qj_threadstorage *Key_rpc_t_varp;
int Rpc_blocking_mode = 1;

namespace {

std::atomic<bool> T_exit_registered{false};
std::atomic<bool> P_registered{false};

// Release functions of the other modules; filled before main, read at clean-up.
struct release_entry {
    int rank;
    rpc_t_release_fn thread;
    rpc_p_release_fn process;
};
constexpr int RELEASE_MAX = 16;
release_entry Releases[RELEASE_MAX];
std::atomic<int> Release_count{0};

void run_thread_releases(rpc_t_varp *t, int at_exit)
{
    const int n = Release_count.load();
    for (int rank = 0; rank < RPC_RELEASE_RANKS; ++rank)
        for (int i = 0; i < n; ++i)
            if (Releases[i].rank == rank && Releases[i].thread)
                Releases[i].thread(t, at_exit);
}

void run_process_releases(rpc_p_varp *p)
{
    const int n = Release_count.load();
    for (int rank = 0; rank < RPC_RELEASE_RANKS; ++rank)
        for (int i = 0; i < n; ++i)
            if (Releases[i].rank == rank && Releases[i].process)
                Releases[i].process(p);
}

// Without a thread storage key each thread keeps its block here, released
// at thread exit as the key's value would be.
struct fallback_holder {
    rpc_t_varp *block = nullptr;
    ~fallback_holder()
    {
        if (block)
            rpc_t_clean(block);
        block = nullptr;
    }
};
thread_local fallback_holder Fallback_t_varp;

void key_destructor(void *value)
{
    rpc_t_clean(static_cast<rpc_t_varp *>(value));
}

void create_thread_key_rpc()
{
    Key_rpc_t_varp = qj_threadstorage_new(key_destructor);
    if (!Key_rpc_t_varp)
        fputs("create_thread_key_rpc: unable to create thread-local storage key.", stderr);
}

// The calling thread's block, if it has one; detached from the thread.
rpc_t_varp *take_thread_block()
{
    rpc_t_varp *t = nullptr;
    if (qj_threadstorage *key = Key_rpc_t_varp) {
        t = static_cast<rpc_t_varp *>(qj_threadstorage_get(key));
        if (t)
            qj_threadstorage_set(key, nullptr);
    }
    if (!t) {
        t = Fallback_t_varp.block;
        Fallback_t_varp.block = nullptr;
    }
    return t;
}

void rpc_t_key_exit()
{
    qj_threadstorage *key = Key_rpc_t_varp;
    if (!key)
        return;
    if (auto *t = static_cast<rpc_t_varp *>(qj_threadstorage_get(key))) {
        qj_threadstorage_set(key, nullptr);
        rpc_t_clean_forexit(t);
    }
    if (Qj_atexit_qj_threadstorage_destroy) {
        qj_threadstorage_destroy(key);
        Key_rpc_t_varp = nullptr;
        // A later use gets a fresh key.
        qj_once_reset(&once_rpc_t_varp);
        __atomic_store_n(&rpc_t_needs_init, 1, __ATOMIC_RELEASE);
    }
}

void p_varp_create()
{
    rpc_p_init();
}

void rpc_p_varp_destroy(void *)
{
    // The registration outlives restarts: clean whatever block is current.
    if (rpc_t_varp *t = take_thread_block())
        rpc_t_clean(t);
    rpc_p_clean(__atomic_load_n(&Global_rpc_p_varp, __ATOMIC_ACQUIRE));
    P_registered = false;
}

qj_mutex *new_mutex()
{
    qj_mutex *m;
    while (!(m = qj_mutex_new())) {
    }
    return m;
}

void close_quietly(int fd)
{
    if (fd >= 0)
        close(fd);
}

enum class clean_mode { thread_end, process_exit };

void clean_thread_block(rpc_t_varp *t, clean_mode mode)
{
    if (!t)
        return;
    if (t->svc_spare_sock != -1)
        close_quietly(t->svc_spare_sock);

    // The registered releases first: the service side and the session
    // registry end what the tables below point at.
    run_thread_releases(t, mode == clean_mode::process_exit);
    free(t->svc_xports);
    t->svc_xports = nullptr;
    free(t->svc_pollfd);
    t->svc_pollfd = nullptr;
    free(t->ssn_sessions);
    t->ssn_sessions = nullptr;
    free(t->ssn_pollfd);
    t->ssn_pollfd = nullptr;

    // A queue pointer into this block must not outlive it.
    qj_threadqueue **slot = &t->svc_thr_queue;
    __atomic_compare_exchange_n(&g_rpc_svc_thr_queue, &slot, nullptr, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);

    free(t->errbuf);
    std::memset(t, 0, sizeof *t);
    free(t);
}

// ---- socket buffer defaults ----------------------------------------------------

int Default_sendsz;
int Default_recvsz;
qj_once Bufsize_once = QJ_ONCE_INIT;

// The C library's decimal reading (leading digits), kept within int.
int env_int(const char *text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void read_size(const char *name, const char *complaint, int *a, int *b)
{
    const char *text = getenv(name);
    if (!text)
        return;
    int v = env_int(text);
    if (v > 0) {
        *a = v;
        if (b)
            *b = v;
    } else {
        DPRINTF(1, complaint, v);
    }
}

void probe_default(int sock, int option, int *size)
{
    if (*size != 0 || sock < 0)
        return;
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(sock, SOL_SOCKET, option, &value, &len) == 0 && value <= 262144)
        *size = 262144;
}

void compute_default_bufsizes()
{
    // A failure only means that the wrapper stays unloaded.
    if (errinfo *e = comssl_init())
        err_free(e);
    int sendsz = 0;
    int recvsz = 0;
    const char *unset = getenv("QVR_SOCK_BUF_UNSET");
    if (unset && (unset[0] == 'Y' || unset[0] == 'y')) {
        DPRINTF(2, "QVR_SOCK_BUF_UNSET set to %s", unset);
    } else {
        read_size("QVR_SOCK_BUF_SIZE", "Ignoring invalid QVR_SOCK_BUF_SIZE value: %d\n", &sendsz,
                  &recvsz);
        read_size("QVR_SOCK_SENDBUF_SIZE", "Ignoring invalid QVR_SOCK_SENDBUF_SIZE value: %d\n",
                  &sendsz, nullptr);
        read_size("QVR_SOCK_RECVBUF_SIZE", "Ignoring invalid QVR_SOCK_RECVBUF_SIZE value: %d\n",
                  &recvsz, nullptr);
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        probe_default(probe, SO_SNDBUF, &sendsz);
        probe_default(probe, SO_RCVBUF, &recvsz);
        close_quietly(probe);
    }
    DPRINTF(2, "Setting default RPC socket send buffer size to %d\n", sendsz);
    DPRINTF(2, "Setting default RPC socket receive buffer size to %d\n", recvsz);
    Default_sendsz = sendsz;
    Default_recvsz = recvsz;
}

bool apply_size(int sock, int option, int size, const char *setting, const char *failure)
{
    if (size <= 0)
        return true;
    DPRINTF(9, setting, size);
    if (setsockopt(sock, SOL_SOCKET, option, &size, sizeof size) == 0)
        return true;
    int saved = errno;
    DPRINTF(1, failure, size, strerror(saved));
    return false;
}

std::atomic<int> Dtablesize{0};

}  // namespace

// ---- per-thread block -----------------------------------------------------------

rpc_t_varp *get_rpc_t_varp()
{
    if (__atomic_load_n(&rpc_t_needs_init, __ATOMIC_ACQUIRE)) {
        qj_once(&once_rpc_t_varp, create_thread_key_rpc);
        // Registered outside the once-control: registering may need blocks.
        if (!T_exit_registered.exchange(true))
            qj_atexit(rpc_t_key_exit);
        __atomic_store_n(&rpc_t_needs_init, 0, __ATOMIC_RELEASE);
    }
    qj_threadstorage *key = Key_rpc_t_varp;
    if (key) {
        if (auto *t = static_cast<rpc_t_varp *>(qj_threadstorage_get(key)))
            return t;
    }
    if (Fallback_t_varp.block)
        return Fallback_t_varp.block;
    rpc_t_varp *t = rpc_t_init();
    if (!key || qj_threadstorage_set(key, t) != 0)
        Fallback_t_varp.block = t;
    return t;
}

rpc_t_varp *rpc_t_init()
{
    x_debug_init_vars();
    auto *t = static_cast<rpc_t_varp *>(xcalloc(1, sizeof(rpc_t_varp)));
    t->svc_pipe_slot = -1;
    t->svc_pipe_fd = -1;
    t->svc_spare_sock = -1;
    t->ssn_current_fd = -1;
    t->svc_worker_count = RPC_SVC_WORKERS_DEFAULT;
    qj_threadqueue **expected = nullptr;
    __atomic_compare_exchange_n(&g_rpc_svc_thr_queue, &expected, &t->svc_thr_queue, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return t;
}

void rpc_t_clean(rpc_t_varp *block)
{
    clean_thread_block(block, clean_mode::thread_end);
}

void rpc_lib_t_clean(rpc_t_varp *block)
{
    rpc_t_clean(block);
}

void rpc_t_clean_forexit(rpc_t_varp *block)
{
    clean_thread_block(block, clean_mode::process_exit);
}

char *rpc_t_errbuf(rpc_t_varp *block)
{
    if (!block->errbuf) {
        block->errbuf = static_cast<char *>(xmalloc(RPC_ERRBUF_SIZE));
        block->errbuf[0] = '\0';
    }
    return block->errbuf;
}

int rpc_register_release(int rank, rpc_t_release_fn thread, rpc_p_release_fn process)
{
    if (rank < 0 || rank >= RPC_RELEASE_RANKS)
        return 0;
    const int i = Release_count.load();
    if (i >= RELEASE_MAX)
        return 0;
    Releases[i] = {rank, thread, process};
    Release_count.store(i + 1);
    return 1;
}

// ---- per-process block ----------------------------------------------------------

rpc_p_varp *get_rpc_p_varp()
{
    if (__atomic_load_n(&rpc_p_needs_init, __ATOMIC_ACQUIRE)) {
        qj_once(&once_rpc_p_varp, p_varp_create);
        // At exit the registry is being run and must not be entered again.
        if (!is_proc_exiting() && !P_registered.exchange(true))
            varp_add_data(Global_rpc_p_varp, rpc_p_varp_destroy);
        __atomic_store_n(&rpc_p_needs_init, 0, __ATOMIC_RELEASE);
    }
    return __atomic_load_n(&Global_rpc_p_varp, __ATOMIC_ACQUIRE);
}

rpc_p_varp *rpc_p_init()
{
    auto *p = static_cast<rpc_p_varp *>(xcalloc(1, sizeof(rpc_p_varp)));
    p->mutex = new_mutex();
    p->auth_methods_provider = nullptr;
    p->auth_create_timeout = 1800;
    p->auth_create_entry = nullptr;
    if (check_pmap_cache_enabled() == 1) {
        p->pmap_global_cache_on = 1;
        p->pmap_global_reset_time = qj_time(nullptr);
    } else {
        p->pmap_global_cache_on = 0;
        p->pmap_global_reset_time = 0;
    }
    p->qjmo_login_supported = 0;
    p->ssn_id_counter = qj_atomic_new(1);
    p->child_list = static_cast<rpc_child_list *>(xcalloc(1, sizeof(rpc_child_list)));
    p->child_list->mutex = new_mutex();
    __atomic_store_n(&Global_rpc_p_varp, p, __ATOMIC_RELEASE);
    return p;
}

void rpc_p_clean(rpc_p_varp *block)
{
    rpc_p_varp *p = __atomic_load_n(&Global_rpc_p_varp, __ATOMIC_ACQUIRE);
    if (!p)
        return;
    // There is only one block; a stale pointer from before a restart must
    // not be freed twice.
    (void)block;
    if (errinfo *e = comssl_cleanup())
        err_free(e);
    comssl_set_unloaded();

    run_process_releases(p);
    qj_atomic_destroy(p->ssn_id_counter);
    p->ssn_id_counter = nullptr;
    qj_mutex_destroy(p->mutex);
    p->mutex = nullptr;

    if (rpc_child_list *children = p->child_list) {
        qj_mutex_lock(children->mutex);
        for (rpc_child_pid *c = children->head; c;) {
            rpc_child_pid *next = c->next;
            free(c);
            c = next;
        }
        children->head = nullptr;
        qj_mutex_unlock(children->mutex);
        qj_mutex_destroy(children->mutex);
        free(children);
    }
    std::memset(p, 0, sizeof *p);
    free(p);
    __atomic_store_n(&Global_rpc_p_varp, static_cast<rpc_p_varp *>(nullptr), __ATOMIC_RELEASE);
    __atomic_store_n(&g_rpc_svc_thr_queue, static_cast<qj_threadqueue **>(nullptr),
                     __ATOMIC_RELEASE);
    // The accessors never return absent: the next use builds a new block.
    qj_once_reset(&once_rpc_p_varp);
    __atomic_store_n(&rpc_p_needs_init, 1, __ATOMIC_RELEASE);
}

void rpc_lib_p_clean(rpc_p_varp *block)
{
    rpc_p_clean(block);
}

// ---- restart ------------------------------------------------------------------

void rpc_lib_t_clean_afteruse()
{
    if (rpc_t_varp *t = take_thread_block())
        rpc_lib_t_clean(t);
    if (qj_threadstorage *key = Key_rpc_t_varp) {
        qj_threadstorage_destroy(key);
        Key_rpc_t_varp = nullptr;
    }
    __atomic_store_n(&rpc_t_needs_init, 1, __ATOMIC_RELEASE);
    qj_once_reset(&once_rpc_t_varp);
}

void rpc_lib_p_clean_afteruse(rpc_p_varp *block)
{
    if (rpc_t_varp *t = take_thread_block())
        rpc_lib_t_clean(t);
    if (__atomic_load_n(&Global_rpc_p_varp, __ATOMIC_ACQUIRE))
        rpc_lib_p_clean(block);
    __atomic_store_n(&rpc_p_needs_init, 1, __ATOMIC_RELEASE);
    qj_once_reset(&once_rpc_p_varp);
}

// ---- service table access -----------------------------------------------------

struct pollfd *__get_svc_pollfd()
{
    return get_rpc_t_varp()->svc_pollfd;
}

int __get_svc_max_pollfd()
{
    return get_rpc_t_varp()->svc_max_pollfd;
}

// ---- settings -----------------------------------------------------------------

void rpc_read_blocking_setting()
{
    if (const char *v = getenv("QVR_BLOCKING_RPC")) {
        if (const qj_yesno_answer says = qj_yesno(v, QJ_TRUE_FALSE_WORDS); says != QJ_WORD_UNKNOWN)
            Rpc_blocking_mode = says == QJ_WORD_YES ? 1 : 0;
        else if (strcasecmp(v, "MUST") == 0)
            Rpc_blocking_mode = 2;
    }
    x_debug_init_vars();
}

void rpc_get_default_bufsizes(int *sendsz, int *recvsz)
{
    qj_once(&Bufsize_once, compute_default_bufsizes);
    if (sendsz)
        *sendsz = Default_sendsz;
    if (recvsz)
        *recvsz = Default_recvsz;
}

int rpc_setbuffersize(int sock, int sendsz, int recvsz)
{
    if (sendsz < 0 || recvsz < 0)
        return 0;
    int dsend = 0, drecv = 0;
    rpc_get_default_bufsizes(&dsend, &drecv);
    bool ok = apply_size(sock, SO_SNDBUF, sendsz ? sendsz : dsend,
                         "Setting RPC socket send buffer size to %d\n",
                         "Failed to set socket send buffer size to %d: %s\n");
    ok = apply_size(sock, SO_RCVBUF, recvsz ? recvsz : drecv,
                    "Setting RPC socket recv buffer size to %d\n",
                    "Failed to set socket recv buffer size to %d: %s\n") &&
         ok;
    return ok ? 1 : 0;
}

int __qjmo_rpc_dtablesize()
{
    int size = Dtablesize.load(std::memory_order_relaxed);
    if (size == 0) {
        long n = sysconf(_SC_OPEN_MAX);
        size = n <= 0 || n > 1024 ? 1024 : static_cast<int>(n);
        Dtablesize.store(size, std::memory_order_relaxed);
    }
    return size;
}

void rpc_set_auth_create_timeout(int64_t seconds)
{
    rpc_p_varp *p = get_rpc_p_varp();
    p->auth_create_timeout = seconds <= 0 ? 86400 : seconds;
    p->auth_create_entry = nullptr;
}

void rpc_set_thread_auth_wait(int64_t seconds)
{
    get_rpc_t_varp()->auth_wait_bound = seconds < 0 ? 0 : seconds;
}

int64_t rpc_auth_create_wait()
{
    const int64_t process = get_rpc_p_varp()->auth_create_timeout;
    const int64_t thread = get_rpc_t_varp()->auth_wait_bound;
    return thread > 0 && thread < process ? thread : process;
}

int64_t rpc_auth_exchange_secs()
{
    const int64_t thread = get_rpc_t_varp()->auth_wait_bound;
    return thread > 0 ? rpc_auth_create_wait() : 0;
}

namespace {

// A server seen not answering, on qj_monotonic_us's clock: since when, when
// it was seen and when the record lapses; 0: no record.
struct silence {
    int64_t from_us = 0, seen_us = 0, lapse_us = 0;
};
thread_local silence Silence;

// The wind-down's end while the record holds (a lapsed one is dropped); 0:
// no record.
int64_t silent_until(int64_t now)
{
    // A clock set back (a test's) leaves no record from its other time.
    if (Silence.seen_us != 0 && (now >= Silence.lapse_us || now < Silence.seen_us))
        Silence = {};
    return Silence.seen_us != 0 ? Silence.seen_us + RPC_WIND_DOWN_MS * 1000 : 0;
}

// The earlier of the thread's bound and its record's wind-down; 0: neither.
int64_t wait_end(const rpc_t_varp *t, int64_t now)
{
    const int64_t bound = t->wait_until_us, silent = silent_until(now);
    if (bound == 0 || (silent != 0 && silent < bound))
        return silent;
    return bound;
}

}  // namespace

void rpc_note_no_answer_at(int64_t from_us, int64_t seen_us)
{
    const int64_t waited_us = seen_us - from_us;
    if (waited_us < RPC_NO_ANSWER_MS * 1000 || silent_until(qj_monotonic_us()) != 0)
        return;
    Silence = {from_us, seen_us, seen_us + std::max(waited_us, RPC_WIND_DOWN_MS * 1000)};
    DPRINTF(1, "No answer for %lld ms: every wait on a server ends within %lld ms of it.\n",
            static_cast<long long>(waited_us / 1000), static_cast<long long>(RPC_WIND_DOWN_MS));
}

void rpc_note_no_answer(int64_t waited_ms)
{
    const int64_t now = qj_monotonic_us();
    rpc_note_no_answer_at(now - waited_ms * 1000, now);
}

void rpc_note_answer()
{
    Silence = {};
}

bool rpc_server_silence(int64_t *from_us, int64_t *seen_us)
{
    if (silent_until(qj_monotonic_us()) == 0)
        return false;
    *from_us = Silence.from_us;
    *seen_us = Silence.seen_us;
    return true;
}

bool rpc_server_silent()
{
    return silent_until(qj_monotonic_us()) != 0;
}

bool rpc_thread_wait_passed()
{
    return wait_end(get_rpc_t_varp(), qj_monotonic_us()) != 0 && rpc_thread_wait_cap_ms(1) == 0;
}

bool rpc_pause_before_retry(int ms)
{
    if (rpc_thread_wait_passed())
        return false;
    qj_sleep_ms(static_cast<int>(rpc_thread_wait_cap_ms(ms < 0 ? 0 : ms)));
    return !rpc_thread_wait_passed();
}

int64_t rpc_begin_thread_wait_bound(int64_t seconds)
{
    return rpc_begin_thread_wait_until(seconds > 0 ? qj_monotonic_us() + seconds * 1000000 : 0);
}

int64_t rpc_begin_thread_wait_until(int64_t until_us)
{
    rpc_t_varp *t = get_rpc_t_varp();
    const int64_t previous = t->wait_until_us;
    if (until_us > 0 && (previous == 0 || until_us < previous))
        t->wait_until_us = until_us;
    return previous;
}

void rpc_end_thread_wait_bound(int64_t previous)
{
    get_rpc_t_varp()->wait_until_us = previous;
}

int64_t rpc_thread_wait_cap_ms(int64_t ms)
{
    const int64_t now = qj_monotonic_us();
    const int64_t until = wait_end(get_rpc_t_varp(), now);
    if (until == 0)
        return ms;
    // Rounded up: a bound a few microseconds away is still waited for.
    const int64_t left = until > now ? (until - now + 999) / 1000 : 0;
    return ms < 0 || left < ms ? left : ms;
}

void print_svc_thr_queue_stats()
{
    qj_threadqueue **slot = __atomic_load_n(&g_rpc_svc_thr_queue, __ATOMIC_ACQUIRE);
    if (!slot || !*slot || !qj_debug_on(1))
        return;
    qj_threadqueue *q = *slot;
    debugprintf_1("--------------------Service Queue Details--------------------");
    debugprintf_1("Max threads: %d", qj_threadqueue_max_size(q));
    debugprintf_1("Number of active threads: %d", qj_threadqueue_size(q));
    debugprintf_1("Number of requests: %d", qj_threadqueue_pending(q));
}
