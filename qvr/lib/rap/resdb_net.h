// The network resource database: a resdb handle whose operations are RAP
// requests over one bound RPC client.
//
// State of a resnet: `clnt` is the bound connection (absent only while
// opening); `binding` a copy of the list given at open; `mutex` is held for
// every RAP request and refresh, so one connection carries one request at a
// time and threads may share a handle; resdb_timeout, resdb_callout and close
// take no lock (callers use them while no request runs). `seen` remembers,
// per identity, the last version this handle read or stored (at most
// RESNET_SEEN_MAX entries), so that a sequence conflict re-applies only the
// caller's own changes onto the current version instead of overwriting
// another writer's.
#pragma once

#include <sys/time.h>

#include "qvr/lib/rap/resdb.h"

struct attr;
struct CLIENT;
struct clnt_progress_block;
struct errinfo;
struct resnet_private;

struct resnet {
    resdb handle;  // first: handle and record are one allocation
    CLIENT *clnt;
    attr *binding;
    int flag;              // kept; no operation reads it
    int option;            // the enumeration word of create, delete, update and append
    resnet_private *priv;  // the mutex and the versions seen
};

constexpr int RESNET_SEEN_MAX = 1024;
// Attempts after sequence conflicts.
constexpr int RESNET_DELETE_ATTEMPTS = 10;
constexpr int RESNET_UPDATE_ATTEMPTS = 100;

// Retries made after sequence conflicts, process-wide (a statistic, unlocked).
extern int _Retries_Rap_Seq_Err;

// Opens a handle bound to the server `binding` describes (rap_bind's query);
// *out is the caller's, closed through its close slot. On failure *out is
// absent and nothing stays allocated.
errinfo *resdb_net(attr *binding, int flag, int option, resdb **out);
errinfo *resdb_net_encrypt(attr *binding, int flag, int option, resdb **out, int encrypt);
// Total time-out of later calls; absent restores the runtime default.
errinfo *resdb_timeout(resdb *db, const struct timeval *timeout);
// Installs (absent removes) the client's progress callout.
errinfo *resdb_callout(resdb *db, const clnt_progress_block *callout);
// Fills a locally built resource (sequence number 0) from the server: the
// server's values replace the caller's attributes of the same names.
errinfo *resnet_refresh(resdb *db, resource *res);
// The handle's client (lent), or absent.
CLIENT *resnet_share_handle(resdb *db);
