// UDP service transport of qvrsimd, the stand-in backup server: one socket
// on loopback, each datagram one call, each reply one datagram to the
// caller's address. Plugs into the service side's transport table
// (rpc/lib/svc/svc.h) as the TCP transport does.
#pragma once

#include <cstdint>

#include "rpc/lib/svc/svc.h"

// Largest call or reply datagram.
constexpr uint32_t SVC_UDP_BUFSIZE = 65000;

// A transport on a new IPv4 socket bound to 127.0.0.1:port (0: a free
// port), registered in the calling thread's table. Absent on failure, with
// errno set.
SVCXPRT *svc_udp_create_loopback(uint16_t port);

// Non-zero for transports made here.
int svc_udp_is_udp(const SVCXPRT *xprt);
