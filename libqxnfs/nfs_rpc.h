// RPC client handles to NFS and MOUNT servers (own address walk, reserved
// local ports, AUTH_SYS, a NULL call before a handle is kept) and the call
// drivers that give every NFS request up to three attempts, rebuilding the
// connection's handle when its transport broke.
#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "libqxnfs/nfs_state.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/clnt.h"

// Port kinds of a handle's local socket (the RPC runtime's port types).
enum : int {
    NFS_PORT_CONNECTION = 1,  // bound by the runtime within its connection ranges
    NFS_PORT_RESERVED = 2,    // bound here to a port below 1024
};

constexpr uint32_t NFS_RPC_PROGRAM = 100003;
constexpr uint32_t MNT_RPC_PROGRAM = 100005;
constexpr int NFS_TCP_TIMEOUT = 30;  // seconds, total of a call
constexpr int NFS_UDP_TIMEOUT = 25;
constexpr int NFS_UDP_RETRANSMIT = 5;  // seconds between datagrams
constexpr int NFS_UDP_BUFSIZE = 8800;  // datagram sizes
constexpr uint64_t NFS_UDP_MAX_TRANSFER = 8192;
constexpr int NFS_MNT_UDP_TIMEOUT_US = 750000;
constexpr int NFS_RPC_ATTEMPTS = 3;
constexpr int NFS_CREATE_ATTEMPTS = 5;

// How a call driver treats an RPC status.
enum nfs_rpc_class {
    NFS_RPC_SUCCESS,
    NFS_RPC_RECONNECTABLE,  // rebuild the handle, then try again
    NFS_RPC_RETRYABLE,      // try again (status 5 on TCP rebuilds first)
    NFS_RPC_FATAL,
};
nfs_rpc_class nfs_rpc_classify(int status);

// The total time-out of one NFSv3 procedure on UDP at an attempt (1 to 3):
// the procedure's base doubled once per attempt, in milliseconds.
uint32_t nfs_proc3_udp_timeout_ms(uint32_t procedure, int attempt);

// Handle creation: the handle, or absent with the reason in the thread's
// creation error record. A transport is "tcp" (also absent or empty) or
// "udp", in any case. *sock is -1 for a new socket, and -1 again on failure.
CLIENT *libqxnfs_clnt_buf_create(const char *host, uint32_t program, uint32_t version,
                                 const char *transport, int sendsz, int recvsz, int port_kind);
CLIENT *libqxnfs_clnt_tcp_create(struct sockaddr *address, uint32_t program, uint32_t version,
                                 int *sock, int sendsz, int recvsz, int port_kind);
CLIENT *libqxnfs_clnt_udp_create(struct sockaddr *address, uint32_t program, uint32_t version,
                                 int interval_seconds, int *sock, int sendsz, int recvsz,
                                 int port_kind);

// The NFS handle of a connection: created (caller holds the RPC mutex, or the
// record mutex while connecting) and rebuilt. A version 3 connection without
// a transport that cannot get a TCP handle falls back to UDP for good.
errinfo *nfs_clnt_create(nfs_conn *conn);
errinfo *nfs_clnt_create_v4(nfs_conn *conn);
errinfo *nfs_clnt_reconnect(nfs_conn *conn);
errinfo *nfs_clnt_reconnect_v4(nfs_conn *conn);

// A MOUNT handle (UDP first, then TCP; a reserved port first, then any),
// owned by the caller: clnt_destroy_with_auth.
errinfo *mnt_clnt_create(const char *host, CLIENT **out);
errinfo *mnt_clnt_try_create(const char *host, const char *transport, CLIENT **out);

// Call drivers. The result record was zeroed by the caller, who frees it in
// every case. The version 3 driver takes the RPC mutex itself; the callers of
// the version 4 one hold it.
errinfo *nfs_rpc_retry_call(nfs_conn *conn, uint32_t procedure, void *args, void *result);
errinfo *nfs_rpc_retry_call_v4(nfs_conn *conn, uint32_t procedure, void *args, void *result);

// Dispatchers: the RPC status of one call of the procedure's stub; 16 without
// a call for a procedure they do not serve.
int nfs_proc3_call(nfs_conn *conn, uint32_t procedure, void *args, void *result, int attempt);
int nfs_compound_call(nfs_conn *conn, uint32_t procedure, void *args, void *result, int attempt);

// The attempt loop both drivers share, without the RPC mutex.
typedef errinfo *(*nfs_clnt_create_fn)(nfs_conn *conn);
typedef int (*nfs_call_fn)(nfs_conn *conn, uint32_t procedure, void *args, void *result,
                           int attempt);
errinfo *nfs_rpc_attempts(nfs_conn *conn, uint32_t procedure, void *args, void *result,
                          nfs_clnt_create_fn create, nfs_call_fn call,
                          nfs_clnt_create_fn reconnect);

// Whether a failed request was refused for coming from an unreserved port:
// an RPC authentication error whose handle reports AUTH_TOOWEAK, EPERM, or
// for NFSv4 EACCES. Other authentication errors get a level-1 line.
bool nfs_rpc_needs_reserved_port(nfs_conn *conn, const errinfo *err, bool v4);
// Switches the connection to reserved ports: the line "NFS server '%s'
// requires a reserved port.", the flag set and the NFS handle dropped, so the
// next call creates one from a reserved port.
void nfs_rpc_use_reserved_port(nfs_conn *conn);
