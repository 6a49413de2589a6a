// The session layer's part of the thread's session block: its switches, the
// progress callout on its clients, the storage node's monitoring client and
// the release of the connections it keeps in the block.
#pragma once

#include <cstdint>

#include "qvr/lib/sessstate/sessstate.h"

struct CLIENT;

// Process-wide switches of the session layer (Use_immediate: isave.h,
// Recv_immediate: irecover.h).
extern int Use_direct;            // 1: direct saves and recovers allowed
extern int Do_not_use_immediate;  // set_do_not_use_immediate
extern char *RecoverServer;       // server when a thread has none; absent at start

// Stores the callout and installs it at once (control request 24) on
// qvr_clnt, the media daemon's client when bound and, unless the session is
// server-independent, index_clnt. Clients made later get it when made.
void qvr_set_callout(qvr_callout_fn fn, void *arg, int32_t seconds, int32_t microseconds);
// Installs the thread's callout on one client (absent, or no callout: no-op).
void qvr_install_callout(CLIENT *clnt);

// Prepares the thread's remote-monitoring client to the host *host_slot for
// a storage-node process: 0 when the host is absent or empty, a or b is 0,
// or the client cannot be made; 1 when ready (also when it already was).
// Null authentication is used only where the method mask allows it, and the
// fall-back always prints message 79966.
int set_qvr_t_varp_for_recv_mmd(char **host_slot, int a, int b);

void set_do_not_use_immediate(int value);

// Releases the session layer's fields of t: the save stream (before the
// connection it writes to), the index session and then its client, the media
// daemon connection. The code that fills them registers it with
// qvr_t_add_release.
void qvr_t_release_sessions(qvr_t *t);
// What qvr_t_release_sessions runs for the index session and its client; the
// index client installs it when it first fills them (absent: nothing).
void session_set_index_release(void (*release)(qvr_t *t));
