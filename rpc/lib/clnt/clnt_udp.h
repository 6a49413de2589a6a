// UDP client transport: one datagram per call, retransmitted at the retry
// wait until a reply with the call's transaction id arrives or the total
// time-out has passed.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include "rpc/lib/clnt/clnt.h"

// Sizes __qjmo_clntudp_create asks for; a size of 99 or less becomes 4000.
constexpr int UDPMSGSIZE = 8800;
constexpr int UDP_DEFAULT_BUFSIZE = 4000;

CLIENT *__qjmo_clntudp_bufcreate(struct sockaddr *address, unsigned long prog, unsigned long vers,
                                 struct timeval wait, int *sockp, int sendsz, int recvsz);
CLIENT *__qjmo_clntudp_create(struct sockaddr *address, unsigned long prog, unsigned long vers,
                              struct timeval wait, int *sockp);
