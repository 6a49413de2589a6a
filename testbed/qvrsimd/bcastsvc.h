// The stand-in's answer to the server broadcast: the port mapper's indirect
// call (100000 v2 procedure 5) for 390109 v2 procedure 0, sent to the
// broadcast address of a non-loopback IPv4 interface at the port mapper's
// port. A thread of its own listens on each such broadcast address and
// answers from 127.0.0.1 (the stand-in serves on loopback only), with the
// TCP port of 390109 and empty results. Other indirect calls get no answer,
// as a broadcast expects. Interfaces that cannot be bound are skipped. Each
// answer appends the line "answered" to STATEDIR/bcast.log.
#pragma once

#include "testbed/qvrsimd/qvrsimd.h"

constexpr const char *QVRSIMD_BCAST_LOG = "bcast.log";

// Never fails the stand-in: without a broadcast interface nothing listens.
bool qvrsimd_bcast_start(qvrsimd_ctx &ctx);
