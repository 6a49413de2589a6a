// Connecting a thread to the backup server's master daemon (program 390103
// version 2 over TCP) and opening its session: server-mediated through the
// start-pools procedures, or, for a strongly authenticated save, directly on
// a storage node (media daemon, index session and save stream set up here,
// the master client dropped afterwards).
//
// Everything acts on the calling thread's qvr_t: after qvr_init it holds
// qvr_server and qvr_clnt; after qvr_start either a server session
// (qvr_cid >= 0, qvr_clnt kept) or a direct one (direct 1, qvr_cid -1,
// qvr_clnt gone, qvr_mm_handle and the index session open, sc.sc_xdr
// ready). qvr_exit releases all of it. Results are errinfo, the caller's,
// absent on success.
#pragma once

#include <cstdint>

#include "qvr/lib/sessions/server_cred.h"

struct attr;
struct CLIENT;
struct ctxstart_pools_v3;
struct errinfo;
struct qj_authgen_cred_list;
struct qjmoauth_parms;
struct qjmosvc_parms;
struct qvr_t;

constexpr unsigned long QVR_SERVER_PROG = 390103;
constexpr unsigned long QVR_SERVER_VERS = 2;
constexpr unsigned QVR_SERVER_SENDSIZE = 30720;
constexpr unsigned QVR_SERVER_RECVSIZE = 10240;

// The save-time sync: differences below this are slept off quietly. Its
// clock and its sleep are the one clock's; the sleep ends once Quit is set.
constexpr int64_t QVR_SNOOZE_QUIET_LIMIT = 1000;

// Connects the thread to server (a copy is kept); a direct session to a
// similar name returns at once. Failure leaves no qvr_clnt. The connection
// deadlines are read first (mm_load_deadlines): a bad one fails it.
errinfo *qvr_init(const char *server);
// Drops the server client, the media daemon and index sessions and the save
// stream of the thread; safe to call at any time.
void qvr_exit();

// Opens the session (see the header comment). savetime and esize are in/out
// and may be absent; attributes may be extended (the function works on its
// own copy for anything beyond "*command"); direct_out may be absent.
errinfo *qvr_start(const char *client, const char *ssname, uint32_t name_space, int mode,
                   int32_t priority, int64_t retention, int64_t *savetime, uint64_t *esize,
                   int level, attr **attributes, int store_index, int64_t browse, int *direct_out);
// The direct save set-up; called by qvr_start only.
errinfo *qvr_start_direct(attr *attributes, int store_index, int64_t browse);
// Procedure 84, falling back to 68 when the server lacks it; the grant sets
// sc_savetime, qvr_cid and sc_esize. A refusal is a copy of the server's error.
errinfo *qvr_start_pools(const char *client, ctxstart_pools_v3 *request);

// Honours "DIRECT_ACCESS" "No" for Client Direct recovers.
void qvr_apply_direct_access(const attr *attributes);
// 1 once a caller's "DIRECT_ACCESS" "No" switched Client Direct recovers
// off for the process.
int qvr_dfa_recover_disabled();
