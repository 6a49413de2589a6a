// The NFSv4 registration of one connection: the client identity record, the
// single-purpose COMPOUNDs that set it up (EXCHANGE_ID, CREATE_SESSION and
// RECLAIM_COMPLETE for minor versions 1 and 2; SETCLIENTID and its confirm
// for 0), keep it alive and tear it down, the root handle fetch, the
// SEQUENCE bookkeeping of slot 0 and the repair that every request runs on
// the statuses that say the registration or session is gone.
//
// Every COMPOUND goes through nfs_rpc_retry_call_v4 with the connection's RPC
// mutex held; the requests here take that mutex themselves.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_state.h"
#include "messages/msgrec.h"

constexpr size_t NFS_V4_OWNER_MAX = 12287;

struct nfs_v4_client {
    char verifier[NFS4_VERIFIER_SIZE];
    char confirm_verifier[NFS4_VERIFIER_SIZE];
    char owner[NFS_V4_OWNER_MAX + 1];
    uint64_t client_id;
    int32_t open_owner;      // raised before each OPEN; -1 when created
    uint32_t minor_version;  // 2, 1 or 0
    // CREATE_SESSION's sequence: eir_sequenceid, one higher after every
    // session it created (so a session alone can be made again).
    uint32_t exchange_seqid;
    int32_t slot_seqid;  // slot 0: the last sequence id sent or received
    char session_id[NFS4_SESSIONID_SIZE];
    uint32_t slot_id;
    uint32_t highest_slot_id;
};

// Milliseconds a request waits (the one sleep) before it is sent again after
// DELAY or GRACE.
constexpr uint32_t NFS_V4_DELAY_MS = 1000;

void create_nfsclient(nfs_v4_client **out);
void destroy_nfsclient(nfs_v4_client *client);

// The requests: absent on success, else an error the caller owns; *status
// the COMPOUND's NFS status (0 on success or a failure below NFS).
errinfo *nfs_op_exchangeid(nfs_conn *conn, nfs_v4_client *client, uint32_t *status);
errinfo *nfs_create_session(nfs_conn *conn, nfs_v4_client *client, uint32_t *status);
errinfo *nfs_reclaim_complete(nfs_conn *conn, uint32_t *status);
errinfo *nfs_set_clientid(nfs_conn *conn, nfs_v4_client *client, uint32_t *status);
errinfo *nfs_clientid_confirm(nfs_conn *conn, nfs_v4_client *client, uint32_t *status);
// Failures only traced.
void nfs_destroy_session(nfs_conn *conn);
void nfs_destroy_clntid(nfs_conn *conn);
// Lease keep-alive: RENEW at minor version 0, a lone SEQUENCE on a session;
// repairs the registration as any request does.
errinfo *nfs_v4_renew(nfs_conn *conn, uint32_t *status);

// The server's root handle (a copy the caller frees with xdr_nfs_fh4 on
// __xdr and free()).
errinfo *nfs_getroothandle(nfs_conn *conn, nfs_fh4 **root, uint32_t *status);
errinfo *nfs_getroothandle_minvers(nfs_conn *conn, nfs_fh4 **root, uint32_t *status);

// Registers the connection's record (created when absent): minor version 2,
// then 1, then SETCLIENTID at 0. The record's minor version tells which held.
errinfo *nfs_v4_register(nfs_conn *conn, uint32_t *status);
// DESTROY_SESSION and DESTROY_CLIENTID when on a session, then the record
// freed and cleared from the connection.
void nfs_v4_unregister(nfs_conn *conn);

// SEQUENCE of slot 0 (caller holds the RPC mutex): the slot's sequence id
// raised and stored, the arguments filled; and a successful reply's slot
// state taken back.
void nfs_v4_sequence_fill(nfs_v4_client *client, nfs_argop4 *op);
void nfs_v4_sequence_take(nfs_v4_client *client, const nfs_resop4 *res);
// A failed session reply the server answered before SEQUENCE took the slot
// (SEQUENCE itself failed, or nothing was done): the slot's sequence id goes
// back, so a request sent again after DELAY is not misordered.
void nfs_v4_sequence_refused(nfs_v4_client *client, const COMPOUND4res *res);

// What a request does after a failed NFS status (called without the RPC
// mutex).
enum nfs_v4_recovery {
    NFS_V4_FAIL,    // not a status to recover from: the request fails with it
    NFS_V4_RETRY,   // state repaired (or the server asked to wait): send again
    NFS_V4_BROKEN,  // the repair failed: *repair_err holds its error
};
// session: the request was a session form. DELAY and GRACE wait and keep
// the registration; SEQ_MISORDERED makes the session again under the same
// client id; EXPIRED, STALE_CLIENTID (and on a session BADSESSION and
// RETRY_UNCACHED_REP) register again. The repair's statuses go to *status.
nfs_v4_recovery nfs_v4_recover(nfs_conn *conn, bool session, uint32_t nfs_status, uint32_t *status,
                               errinfo **repair_err);

// The reply's result at index `at` when it is there and of operation `op`.
const nfs_resop4 *nfs_v4_result(const COMPOUND4res *res, uint32_t at, nfs_opnum4 op);
// A reply that says success but lacks a result it must carry: EIO.
errinfo *nfs_v4_short_reply();
