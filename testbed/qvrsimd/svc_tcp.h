// TCP service transport of qvrsimd, the stand-in backup server: a listening
// (rendezvous) transport that accepts connections, and one connection
// transport per accepted socket that reads calls from a record stream and
// writes the replies into it. Both plug into the service side's transport
// table (rpc/lib/svc/svc.h). A connection answers the control requests 4 (its
// record stream), 6 and 7 (its encryption switch: whether it is protected),
// 8 (the context of its RPCSEC_GSS client, failing without one) and 72.
#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "rpc/lib/svc/svc.h"

// Socket argument of svc_tcp_create: make a listening socket on loopback.
constexpr int SVC_TCP_ANYSOCK = -1;
// Record buffer sizes used when 0 is asked for.
constexpr uint32_t SVC_TCP_BUFSIZE = 64 * 1024;
// How long a connection may stall in the middle of a record (milliseconds).
constexpr int SVC_TCP_READ_TIMEOUT_MS = 35000;
// Pending connections of a listening socket.
constexpr int SVC_TCP_BACKLOG = 64;

// Limits against peers that hold connections: how long one record may take
// to arrive (whole, not per read), how long a connection may stay silent,
// how many connections the process keeps and how many per peer address
// (0: no cap), and the largest record gathered before it is decoded. A
// connection streaming large records waits up to linger_ms in its receive
// for more before it goes back to the poll set: worth it where a pool of
// workers serves (it saves the hand-over), never in a single loop (0).
struct svc_tcp_limits {
    int record_timeout_ms = 30000;
    int idle_timeout_ms = 300000;
    int max_connections = 1024;
    int max_per_peer = 256;
    uint32_t max_buffered_record = 1024 * 1024;
    int linger_ms = 0;
};
// Process-wide; new values apply to connections from the next read on.
// Thread-safe.
void svc_tcp_set_limits(const svc_tcp_limits &limits);
svc_tcp_limits svc_tcp_get_limits();
// Connection transports alive in the process.
size_t svc_tcp_connection_count();

// A listening transport on `sock` (bound or not; an unbound one is bound to a
// free port). SVC_TCP_ANYSOCK creates an IPv4 socket on svc_loopback_v4. The
// transport is registered in the calling thread's table; its receive
// operation accepts one connection and registers the new connection
// transport in the same table. Absent on failure, with errno set.
SVCXPRT *svc_tcp_create(int sock, uint32_t sendsize, uint32_t recvsize);
// The IPv4 loopback address (host order) the listeners of this process bind;
// 127.0.0.1 unless set (before the first listener) to another of 127/8, so
// that two stand-ins serve one port number on two addresses.
void svc_set_loopback_v4(uint32_t address);
uint32_t svc_loopback_v4();

// A listening transport on a loopback address of the family (AF_INET or
// AF_INET6) and port (0: a free one).
SVCXPRT *svc_tcp_create_loopback(int family, uint16_t port, uint32_t sendsize, uint32_t recvsize);
// A connection transport on a connected socket; the transport owns it.
SVCXPRT *svc_tcp_fd_create(int fd, uint32_t sendsize, uint32_t recvsize);

// Non-zero for transports made here.
int svc_tcp_is_rendezvous(const SVCXPRT *xprt);
int svc_tcp_is_connection(const SVCXPRT *xprt);
// Calls a connection transport received, and whether its caller could not
// be identified (control request 72).
uint32_t svc_tcp_calls(const SVCXPRT *xprt);
// A connection transport's number, unique in the process (counting from 1,
// never reused, unlike its address); 0 for other transports.
uint64_t svc_tcp_serial(const SVCXPRT *xprt);
// Whether bytes of the connection's next calls were already taken from its
// socket (the socket itself is not asked). Only its serving thread may ask.
bool svc_tcp_has_input(const SVCXPRT *xprt);
// Whether the connection's next call is already whole in memory, read ahead
// with this one: it is served next without a wait. Only its serving thread
// may ask.
bool svc_tcp_next_call_buffered(const SVCXPRT *xprt);
// Whether the call being served is all in memory: decoding its arguments
// waits for no socket. Only its serving thread may ask.
bool svc_tcp_call_gathered(const SVCXPRT *xprt);
int svc_tcp_host_unknown(const SVCXPRT *xprt);
