// The TCP connection record shared by the set-up half (clnt_tcp.cpp) and the
// call and socket I/O half (clnt_tcpio.cpp) of the TCP transport.
#pragma once

#include <cstdint>
#include <sys/socket.h>
#include <sys/time.h>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/tcp_pump.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stats.h"

// Room for the encoded call header (xid, CALL, RPC version, program, version).
constexpr int CT_MCALL_SIZE = 24;

struct ct_data {
    int ct_sock;             // -1 when closed
    int ct_closeit;          // destroy closes the socket
    struct timeval ct_wait;  // call time-out
    int ct_waitset;          // CLNT_TIMEOUT_*
    struct sockaddr_storage ct_addr;
    rpc_err ct_error;
    char ct_mcall[CT_MCALL_SIZE];  // first word: the xid, network order
    uint32_t ct_mpos;              // encoded header length
    XDR ct_xdrs;
    struct timeval ct_pollint;  // one wait for the socket
    clnt_progress_t ct_progress;
    void *ct_progress_arg;
    int ct_blocking;  // 1 blocking, 0 non-blocking, -1 unknown
    int ct_watch_input;
    int ct_ra_count;  // read-ahead bytes held (0..4)
    char ct_ra_buf[4];
    x_debug_stats_t ct_stats;
    int ct_auth_confirmed;
    int ct_plain_reply;
    int ct_crypt_capable;
    int ct_auth_methods;
    // Seconds from its start by which every call ends (0: none), on top of
    // the time-out of whatever mode (CLSET_CALL_BOUND).
    int ct_call_bound;
    // Drains the socket while set (CLSET_READAHEAD); the reads take from it
    // first, and the socket directly once it is stopped and empty.
    tcp_pump *ct_pump;
    // Write-behind (CLSET_WRITE_BEHIND): while a batched call is encoded (ct_holding)
    // its bytes gather in ct_held, up to ct_hold_max, so that many small records take
    // one write; the next write outside a batched call sends them first.
    char *ct_held;
    uint32_t ct_held_len;
    uint32_t ct_hold_max;  // 0: off
    int ct_holding;
};

// The TCP operations table; clnt_tcp.cpp installs it.
extern const clnt_ops clnttcp_ops;

// clnt_tcpio.cpp: the call operation and the record stream's fragment
// limit hook (argument: the connection record).
clnt_stat clnttcp_call(CLIENT *clnt, unsigned long procedure, xdrproc_t xargs, void *argsp,
                       xdrproc_t xres, void *resp, struct timeval timeout);
void clnttcp_fraglimit(void *arg, uint32_t fraglen);
// Starts or stops the socket pump; false when no pump could be started (the
// reads then go to the socket as before).
bool clnttcp_readahead(ct_data *ct, bool on);
// Puts the socket into the mode asked for when its state differs.
void clnttcp_set_mode(ct_data *ct, bool blocking);
// Sends what write-behind holds; false (and nothing held) when the write failed.
bool clnttcp_send_held(ct_data *ct);
// Write-behind with room for bytes bytes, 0 off (what is held is sent first); false
// when that send failed or no room could be had.
bool clnttcp_write_behind(ct_data *ct, uint32_t bytes);
