// The connection to a storage node's media daemon (program 390104 over TCP):
// the handle that names the daemon, its creation from the server's binding,
// re-connection and authentication, pings, re-pointing and teardown.
//
// State: one mm_handle per connection, held by the session's qvr_mm_handle
// and used only by its thread. client absent means "not connected" (the
// next mm_init makes one); host absent means this host; version is the RPC
// version (daemon number (version - 5) / 100); mode 0 ordinary, 1 clone
// session. A client left by these calls waits at most the receive deadline
// (mm_deadlines) unless a call says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <sys/time.h>

struct attr;
struct CLIENT;
struct errinfo;
struct qj_authgen_cred_list;
struct qjmosvc_parms;
struct activesession_reply;

struct mm_handle {
    CLIENT *client;
    char *host;
    uint64_t version;
    int32_t mode;
};

constexpr unsigned MM_SENDSIZE = 18432;
constexpr unsigned MM_RECVSIZE = 10240;
constexpr long MM_PING_TIMEOUT_SEC = 3;

// Pauses and limits of the retry loops, as the daemon protocol gives them.
// The pauses are mm_pause's, through the one sleep (a test sets the sleep);
// every loop also stops once Quit is set.
struct mm_retry_settings {
    int ping_pause_ms = 2000;          // failed pings of mm_pconn_timed and mm_null_old
    int null_pause_ms = 1000;          // between the two pings of mm_null
    int init_pause_ms = 2000;          // failed client creation, without persist
    int init_persist_pause_ms = 5000;  // failed client creation, with persist
    int init_persist_limit = 720;      // creation attempts with persist
    int send_pause_ms = 2000;          // try-again answers of the save end
    int send_retry_limit = 1800;       // save-end attempts
};
inline constexpr mm_retry_settings Mm_retry{};

// Deadlines of the session's connections to the media daemon and to the
// index daemon, in seconds (0: unbounded): how long a write may stall (send)
// and a request may wait for its reply (receive). A frozen daemon fails the
// request instead of hanging it.
struct mm_deadline_settings {
    int send_sec = 300;
    int recv_sec = 900;
};
// One deadline as text, as the environment and the databases' options give
// it: whole seconds, 0 for none. Anything else (a sign, a unit, a blank,
// nothing) fails with a message naming name and the value, and *seconds
// is left as it was.
errinfo *mm_deadline_from_text(const char *name, const char *text, int *seconds);
// The deadlines the environment gives: QVR_MMD_SEND_TIMEOUT and
// QVR_MMD_RECV_TIMEOUT, each the default when unset. A bad value fails as
// mm_deadline_from_text does, and *out is left as it was.
errinfo *mm_deadlines_from_env(mm_deadline_settings *out);
// Run at each session start: the environment's deadlines become those of
// every connection made or reset from then on, in the whole process, where
// no thread's database gave its own. A bad value fails the start and keeps
// the deadlines in force.
errinfo *mm_load_deadlines();
// The deadlines the database gave for the calling thread's sessions, as
// its options (XBSA's, the module's parameters) name the same two keys;
// -1 for one not given, which leaves the environment's. They hold for
// every connection the thread makes or resets from then on.
void mm_give_deadlines(int send_sec, int recv_sec);
// The deadlines in force on the calling thread: those its database gave,
// else the environment's.
mm_deadline_settings mm_deadlines();

// The client's state between requests: the receive deadline as its call
// time-out (the calls that set a time-out of their own come back to it).
// The index daemon's connection keeps the same state.
void mm_wait_default(CLIENT *clnt);
// The send deadline, for a batched or one-way request; mm_wait_default
// after it.
void mm_wait_send(CLIENT *clnt);
// The error of the handle's last failed request (the caller's); a lost or
// stalled connection names the daemon's host.
errinfo *mm_connection_error(const mm_handle *handle);
// The failure of the handle's connection when its last request or stream
// read timed out ("timed out after N s", the deadline in force) or lost the
// connection ("connection lost"), naming the daemon's host; absent when the
// connection holds (a read that failed then failed on the bytes). Callers
// ask right after the failure, before another request on the handle.
errinfo *mm_connection_failure(const mm_handle *handle);
// The same for any server program's client: "The WHAT on host 'HOST'
// failed: ..." (what such as "connection to qvrindexd"; an absent host
// names the peer's address), with the code of the client's error.
errinfo *server_connection_failure(CLIENT *client, const char *what, const char *host);
// The text of the first such failure this process met ("" when none), for
// a run's last word on why it failed. Any thread.
std::string server_connection_lost();

// The daemon number messages show for an RPC version.
int mm_daemon_number(uint64_t version);

// mm_pconn_timed without a deadline.
errinfo *mm_pconn(mm_handle **slot, qjmosvc_parms *parms, qj_authgen_cred_list *creds, int ping);
// Connects to the daemon parms names and stores a new handle in *slot
// (expected empty; a failure stores nothing). ping non-zero pings before
// accepting; timeout (may be absent) bounds the ping attempts. parms'
// attributes gain "encrypt" when data connections must be encrypted.
errinfo *mm_pconn_timed(mm_handle **slot, qjmosvc_parms *parms, qj_authgen_cred_list *creds,
                        int ping, const timeval *timeout);
// Makes sure the handle has a working, authenticated client. persist
// non-zero keeps retrying the creation (bounded by Mm_retry, Quit and the
// receive deadline in force, each retry said); a failed re-connection leaves
// the old client in place.
errinfo *mm_init(mm_handle *handle, int persist);
// Re-points *slot at another daemon version: a different version replaces
// the handle by a fresh one with only that version.
void mm_version(mm_handle **slot, uint64_t version);
// Drops the client and points the handle at host (absent or this host: no
// host). Fails when host does not resolve to an IPv4 or IPv6 address.
errinfo *mm_server(mm_handle *handle, const char *host);
// Pings the daemon, twice at most.
errinfo *mm_null(mm_handle *handle);
// Re-connects and pings, up to 15 times.
errinfo *mm_null_old(mm_handle *handle);
// Installs a wait callback called every 6 seconds while a request waits.
void mm_set_callback(mm_handle *handle, int (*function)(timeval *, void *), void *data);
// Destroys the client and the handle and clears *slot; absent is ignored.
void mm_exit(mm_handle **slot);
// Procedure 75. On success the reply's attributes stay in *reply (free with
// xdr_activesession_reply on __xdr).
errinfo *mm_get_active_sessionid(mm_handle *handle, attr *attributes, activesession_reply *reply);

// Shared by the request files: the "no handle" error (message 4160).
errinfo *mm_no_handle();
// The session is server-independent (no media daemon).
bool mm_server_independent();
// Sleeps ms through qj_sleep_ms, in steps that look at Quit; false when
// Quit is set.
bool mm_pause(int ms);
