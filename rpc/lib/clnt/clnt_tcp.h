// TCP client transport: connection set-up (port look-up, binding a port of
// the connection range, blocking or non-blocking connect), the record stream
// over the connection, the handle's control requests, calls and the socket
// read and write routines of the record stream.
#pragma once

#include <sys/socket.h>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"

// Time-out that control request 1 without an argument installs.
constexpr long CLNTTCP_DEFAULT_TIMEOUT = 86400;

// The address's port may be 0 (then the port mapper is asked); *sockp is -1
// (a socket is created, bound and connected) or the caller's connected socket.
CLIENT *__qjmo_clnttcp_create(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              int *sockp, int sendsz, int recvsz);
// The same, connecting without blocking for at most connect_wait seconds.
CLIENT *clnttcp_create_nonblock(struct sockaddr *address, unsigned long prog, unsigned long vers,
                                int *sockp, int sendsz, int recvsz, int connect_wait);

// While quiet is non-zero, a failed connect on this thread writes its report
// (the texts of messages 173680 and 172088 and the hint) as debug lines at
// level 1 instead of posting it (the non-blocking connect's level-0 lines go
// to level 1 too), and asks nothing of the network for it: for
// a caller that tries again and says itself what failed in the end. Returns
// the thread's previous setting.
int clnt_tcp_quiet_failures(int quiet);

// Binds the socket to a free port of the port type (portrange.h); an absent
// address binds the any-address of the socket's family. 0, or -1 with errno.
int __qjmo_bindresvport(int sock, struct sockaddr *address, int type);

// The record stream of a TCP handle.
XDR *get_xdr_from_chandle(CLIENT *clnt);

// Record stream routines; the handle is the connection record. Bytes moved,
// or -1 with the handle's call error set.
int clnttcp_readit(void *handle, char *buf1, int len1, char *buf2, int len2);
int clnttcp_writeit(void *handle, const char *buf1, int len1, const char *buf2, int len2);

// Process-wide abandon flag: non-zero once the process is stopping; TCP
// reads give up between their polls when it is set.
extern int Quit;
