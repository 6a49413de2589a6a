// The stand-in's own port mapper: program 100000 version 2 (RFC 1833) over
// TCP on loopback, in a thread of its own. SET and UNSET are taken from
// loopback callers only; CALLIT (indirect calls) is not offered and is
// answered "procedure unavailable". Each GETPORT is logged to the state
// directory's QVRSIMD_PMAP_LOG as "getport PROG VERS PROT PORT".
#pragma once

#include <vector>

#include "rpc/lib/clnt/pmap_clnt.h"
#include "testbed/qvrsimd/qvrsimd.h"

constexpr const char *QVRSIMD_PMAP_LOG = "pmap.log";

// The current mappings, the port mapper's own first.
std::vector<pmap> qvrsimd_pmap_list();

// The dispatch function of program 100000 version 2.
void qvrsimd_pmap_dispatch(svc_req *request, SVCXPRT *xprt);
