// The thread's connection to the remote monitoring program (390109 v2 over
// TCP): binding and authentication, the server's optional capabilities, the
// process-wide suppression of repeated error reports, and the retry pauses
// the reporting functions share.
//
// State: the remote-monitoring fields of the thread's qvr_t (rm_server,
// rm_clnt, rm_clnt_borrowed, rm_enabled, rm_has_*). A borrowed handle is
// never destroyed here; the capability flags are 0 whenever there is no
// handle. The suppression table (8 entries) is shared by the process under
// qvr_p::rm_error_lock. Everything else is per thread.
#pragma once

#include <cstdint>
#include <ctime>

struct CLIENT;
struct qvr_t;
struct rm_event;

void qvrrm_control(int enabled);
// 1 bound (or disabled), 0 failed; the host name is kept either way.
int qvrrm_host(const char *host);
int qvrrm_host_creds(const char *host);
// relaxed keeps the Unix and own-flavour methods a normal binding removes.
// Every call of the handle ends by the receive deadline in force at the
// binding (qvr_recv_deadline_sec; 0 none), in any time-out mode.
int qvrrm_bind(const char *host, int relaxed, int with_credentials);
void qvrrm_close();
// Installs a handle the caller keeps owning; 0 when disabled.
int qvrrm_set_handle(const char *host, CLIENT *handle);
// Borrowed; absent when disabled or unbound.
CLIENT *qvrrm_get_handle();
bool qvrrm_handle_is_server();
void qvrrm_drop_handle(qvr_t *state);
// Each asks the server once per handle unless the answer was an error
// other than procedure-unavailable.
bool qvrrm_has_async(qvr_t *state);
bool qvrrm_has_event_ext(qvr_t *state);
bool qvrrm_has_progress_2(qvr_t *state);
// True when an identical live report was made less than 5 s ago.
bool qvrrm_error_suppressed(const rm_event *event);

// The persistent discipline tries until a call succeeds or the process
// quits. Its pauses and the suppression table's clock are the one clock's
// (liblocal/text/qjtime.h).

// Shared by the reporting functions: a handle for the thread (binding with
// the stored host when there is none), and the pause before try n: min(n,
// 5) units, at least one; false when the process is quitting.
bool qvrrm_ensure(qvr_t *state);
bool qvrrm_pause(int n);
