// RPC library state: the per-process block and the per-thread block with
// their creation and clean-up (including the clean-up that lets the library
// start again inside a host process that unloads it), and the process-wide
// transport settings: blocking mode, socket buffer sizes, descriptor table
// size.
#pragma once

#include <cstdint>
#include <poll.h>

#include "rpc/lib/clnt/rpc_msg.h"

struct qj_mutex;
struct qj_atomic;
struct qj_once;
struct qj_threadstorage;
struct qj_threadqueue;
struct auth_methods;
struct pmap_cache_entry;
struct SVCXPRT;
struct svc_callout;
struct svc_req;
struct ssnchnl;
struct gssqjmov1_cred_list;
struct comssl_hmac_t;
struct rpc_t_varp;

// Authorisation callback of the service side (svc_set_auth_callback): its
// result becomes the request's user context, released with free().
typedef void *(*svc_auth_callback_t)(svc_req *request, SVCXPRT *transport);

// Child process ids of the service side; callers hold the mutex.
struct rpc_child_pid {
    rpc_child_pid *next;
    int pid;
};
struct rpc_child_list {
    qj_mutex *mutex;
    rpc_child_pid *head;
};

// Per-process block, in this field order.
struct rpc_p_varp {
    qj_mutex *mutex;  // provider, global port cache, service auth ids
    svc_auth_callback_t svc_auth_callback;
    auth_methods *auth_methods_provider;  // ops: lookup (mask for an address), free
    int64_t auth_create_timeout;          // seconds; 1800 at creation
    void *auth_create_entry;              // cleared with the time-out
    int gss_appid;
    int pmap_cacheable_disabled;
    int qjmo_login_supported;   // 0 at creation
    qj_atomic *ssn_id_counter;  // starts at 1
    int pmap_global_cache_on;
    pmap_cache_entry *pmap_global_cache;
    rpc_child_list *child_list;
    int64_t pmap_global_reset_time;  // seconds; 0 when the global cache is off
    uint32_t tcp_retry;
    uint32_t multisubnet;
};

// AUTH_QJMO hooks of a thread (same shapes as auth.h's callout types).
typedef int (*rpc_qjmo_callout_t)(const char *server, CLIENT *clnt, char **token, uint32_t *length);
typedef const char *(*rpc_for_server_t)();

constexpr int RPC_ERRBUF_SIZE = 1024;
constexpr int RPC_SVC_WORKERS_DEFAULT = 16;
constexpr int SSN_STORED_REQIDS = 8;

// Per-thread block; zero-filled at creation.
struct rpc_t_varp {
    // Service side.
    int svc_max_pollfd;             // slots in use (one past the highest)
    struct pollfd *svc_pollfd;      // 4096 entries once the thread registers
    SVCXPRT **svc_xports;           // 4096 entries, parallel to svc_pollfd
    int svc_pipe_slot;              // wake-up pipe slot, -1 when none
    int svc_run_mode;               // 0 single-thread loop, 1 threaded loop
    qj_threadqueue *svc_thr_queue;  // worker pool
    int svc_worker_count;           // 16 at creation
    int svc_stop;
    int svc_light;
    int svc_pipe_fd;        // -1 at creation
    int svc_spare_sock;     // -1 at creation
    svc_callout *svc_head;  // registered services, newest first
    char *svc_hostname;
    int svc_skip_host_check;
    int svc_auth_check_disabled;

    // Client side.
    char *errbuf;  // RPC_ERRBUF_SIZE bytes, allocated on first use
    rpc_createerr_t createerr;
    int quiet_connect_failures;  // clnt_tcp_quiet_failures: reports as debug lines

    // Authentication.
    rpc_qjmo_callout_t qjmo_callout;
    rpc_for_server_t qjmo_for_server;
    gssqjmov1_cred_list *gss_cred_list;
    comssl_hmac_t *hmac_ctx;
    int64_t auth_wait_bound;  // seconds; 0: the process's creation time-out alone
    int64_t wait_until_us;    // qj_monotonic_us by which every wait ends; 0: none

    // Session channels.
    struct pollfd *ssn_pollfd;  // free entries have descriptor -1
    ssnchnl **ssn_sessions;     // parallel to ssn_pollfd
    uint32_t ssn_capacity;
    uint32_t ssn_max_pollfd;  // one past the highest used index
    uint32_t ssn_registered;
    uint32_t ssn_next_id;
    uint32_t ssn_last_id;
    int ssn_current_fd;  // -1 at creation
    uint32_t ssn_pending_reqid;
    uint32_t ssn_stored_reqids[SSN_STORED_REQIDS];  // 0 = free

    // Port mapper client.
    pmap_cache_entry *pmap_thread_cache;
    int pmap_env_imported;
    pmap_cache_entry *pmap_extra_list;  // freed together with the thread cache
};

// Accessors: create on first use, never absent.
rpc_p_varp *get_rpc_p_varp();
rpc_t_varp *get_rpc_t_varp();

// Creation and clean-up.
rpc_p_varp *rpc_p_init();
void rpc_p_clean(rpc_p_varp *block);
void rpc_lib_p_clean(rpc_p_varp *block);
rpc_t_varp *rpc_t_init();
void rpc_t_clean(rpc_t_varp *block);  // also the thread storage destructor
void rpc_lib_t_clean(rpc_t_varp *block);
void rpc_t_clean_forexit(rpc_t_varp *block);
// Restart clean-up: the next access builds the blocks afresh.
void rpc_lib_t_clean_afteruse();
void rpc_lib_p_clean_afteruse(rpc_p_varp *block);

// Each module releases what it keeps in the blocks itself: it registers its
// release functions once, at load, from its own file (the service side its
// transports and service list, the session registry its sessions, first).
// Ranks run in increasing order; either function may be absent; `at_exit`
// is non-zero when the thread block goes at process exit.
typedef void (*rpc_t_release_fn)(rpc_t_varp *block, int at_exit);
typedef void (*rpc_p_release_fn)(rpc_p_varp *block);
enum rpc_release_rank : int {
    RPC_RELEASE_TRANSPORTS,
    RPC_RELEASE_SESSIONS,
    RPC_RELEASE_CACHES,
    RPC_RELEASE_CREDENTIALS,
    RPC_RELEASE_CRYPTO,
    RPC_RELEASE_RANKS
};
// 1 when registered, 0 when the registry is full or the rank is unknown.
int rpc_register_release(int rank, rpc_t_release_fn thread, rpc_p_release_fn process);

// The calling thread's error text buffer (allocated on first use).
char *rpc_t_errbuf(rpc_t_varp *block);

struct pollfd *__get_svc_pollfd();
int __get_svc_max_pollfd();
int __qjmo_rpc_dtablesize();

// 1 when every requested size was applied; 0 sizes take the defaults.
int rpc_setbuffersize(int sock, int sendsz, int recvsz);
// The defaults (computed once per process on first use).
void rpc_get_default_bufsizes(int *sendsz, int *recvsz);
void rpc_set_auth_create_timeout(int64_t seconds);
// The calling thread's bound on its authentication exchanges and on each
// question to a port mapper (25 s without it), in seconds (0: none); the
// process's creation time-out still holds where it is the shorter. The
// session layer sets its connections' receive deadline here, so that a
// frozen server fails a new connection as it fails a request.
void rpc_set_thread_auth_wait(int64_t seconds);
// How long an authentication exchange of the calling thread may wait.
int64_t rpc_auth_create_wait();
// One deadline for all the calling thread's waits on servers from now on
// (replies, stream reads, session channels): they end by seconds from now,
// or by the earlier bound already held. seconds <= 0 adds none. Returns the
// bound before, which rpc_end_thread_wait_bound puts back.
int64_t rpc_begin_thread_wait_bound(int64_t seconds);
// The same bound given as its end on qj_monotonic_us's clock (0 adds none):
// for a wait that began before the caller's scope (a failure's clean-up).
int64_t rpc_begin_thread_wait_until(int64_t until_us);
void rpc_end_thread_wait_bound(int64_t previous);
// ms (negative: unbounded) cut to what is left of the calling thread's
// bound; 0 once it has passed.
int64_t rpc_thread_wait_cap_ms(int64_t ms);
// The calling thread's bound for one scope (a failed job's clean-up, say).
class rpc_thread_wait_bound {
public:
    explicit rpc_thread_wait_bound(int64_t seconds)
        : previous_(rpc_begin_thread_wait_bound(seconds))
    {}
    ~rpc_thread_wait_bound() { rpc_end_thread_wait_bound(previous_); }
    rpc_thread_wait_bound(const rpc_thread_wait_bound &) = delete;
    rpc_thread_wait_bound &operator=(const rpc_thread_wait_bound &) = delete;

private:
    int64_t previous_;
};
// rpc_thread_wait_bound by its end (0: none).
class rpc_thread_wait_until {
public:
    explicit rpc_thread_wait_until(int64_t until_us)
        : previous_(rpc_begin_thread_wait_until(until_us))
    {}
    ~rpc_thread_wait_until() { rpc_end_thread_wait_bound(previous_); }
    rpc_thread_wait_until(const rpc_thread_wait_until &) = delete;
    rpc_thread_wait_until &operator=(const rpc_thread_wait_until &) = delete;

private:
    int64_t previous_;
};
// The seconds the calling thread's authentication exchanges may take in
// all, attempts and pauses together (its rpc_set_thread_auth_wait bound,
// cut to the process's creation time-out); 0 without a thread bound.
int64_t rpc_auth_exchange_secs();
// One authentication exchange's scope: every wait of the calling thread in
// it (replies, connects, the exchanges its new connections run) ends by
// rpc_auth_exchange_secs from the outermost scope's start; nothing is added
// without a thread bound. An inner scope never outlasts an outer one.
class rpc_auth_exchange_bound {
public:
    rpc_auth_exchange_bound() : bound_(rpc_auth_exchange_secs()) {}

private:
    rpc_thread_wait_bound bound_;
};
// A pause of ms between attempts on the product's clock (qj_sleep_ms), cut
// to what is left of the calling thread's bound: false, without pausing,
// once nothing is left (the caller then gives up instead of trying again).
bool rpc_pause_before_retry(int ms);
// true once the calling thread's bound (if it has one) or its record's
// wind-down (below) has passed.
bool rpc_thread_wait_passed();

// A server seen not answering. A wait of the calling thread on a server
// (a reply, a stream read or write, the job daemon's answer, a datagram's
// answer) of RPC_NO_ANSWER_MS or more that ends without an answer leaves a
// record: from then on every wait of the thread on any server, and every
// pause between tries, ends within RPC_WIND_DOWN_MS of the moment it was
// seen (the wind-down: the session's, the index's and the job's ends), none
// waits its own deadline again, and no retry is made that the record leaves
// no time for. The record lapses once a server answers one of the thread's
// requests, or as long after it was seen as the wait that saw it had
// waited (one deadline), whichever comes first; a later record while one
// holds changes nothing. The record is the thread's own, outside its block:
// a library's restart between sessions keeps it.
constexpr int64_t RPC_NO_ANSWER_MS = 5000;
constexpr int64_t RPC_WIND_DOWN_MS = 2000;
// The waits' own reports (waited_ms: how long the wait had waited).
void rpc_note_no_answer(int64_t waited_ms);
void rpc_note_answer();
// A record seen elsewhere (a child process's session): the server did not
// answer from from_us to seen_us, on qj_monotonic_us's clock, which the
// host's processes share. Kept as the thread's own wait would have left it.
void rpc_note_no_answer_at(int64_t from_us, int64_t seen_us);
// The calling thread's record while it holds (false and nothing written
// without one): since when the server has not answered and when that was
// seen.
bool rpc_server_silence(int64_t *from_us, int64_t *seen_us);
// true while the calling thread's record holds.
bool rpc_server_silent();
void print_svc_thr_queue_stats();

// Blocking mode: 1 at load, 0 non-blocking, 2 always blocking.
extern int Rpc_blocking_mode;
// Reads QVR_BLOCKING_RPC into Rpc_blocking_mode and sets up the XDR debug
// settings; the caller keeps its own once-flag.
void rpc_read_blocking_setting();

// Process-wide values.
extern rpc_p_varp *Global_rpc_p_varp;
extern qj_threadqueue **g_rpc_svc_thr_queue;
extern int rpc_t_needs_init;
extern int rpc_p_needs_init;
extern qj_once once_rpc_t_varp;
extern qj_once once_rpc_p_varp;
extern qj_threadstorage *Key_rpc_t_varp;
