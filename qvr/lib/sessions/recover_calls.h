// Recover and browse calls of the thread's session after a recover or
// browse qvr_start: versions and their volumes, recover starts, and the
// binding of each recover stream to the media daemon that serves it. Through
// the server these are the master daemon's procedures (13, 66, 31, 65);
// every call first needs the master client ("No current connection")
// unless the session is server-independent. Results are errinfo, the
// caller's, absent on success; result records are the caller's and are
// left zeroed on failure.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/qvrd_rec.h"

struct attr;
struct errinfo;
struct recstream_info;
struct rlist_t;
struct rstart_reply;

// Through the server at most 99 versions come back.
constexpr uint32_t QVR_VERSIONS_LIMIT = 99;

// Up to count versions of name saved before time; mr_more set when the
// server had more. Free *result with xdr_mversions_reply on __xdr. Direct
// sessions (versions from the client's own index) are not served here yet:
// they get err_set(1, ENOSYS).
errinfo *qvr_versions(const char *name, int64_t time, uint32_t count, mversions_reply *result);
// Procedures 66 and 31: one disposition per request entry; success records
// the procedure in volumes_proc. Server-independent: success, no call.
// *reply is the caller's (xdr_volumes_reply on __xdr).
errinfo *qvr_volumes(ssreqa *request, volumes_reply *reply);
errinfo *qvr_volumes32(ssreqa32 *request, volumes_reply *reply);
// 1 when the server answers 66 or 31 (probed once with empty requests; a
// server answering neither with RPC_PROCUNAVAIL is never probed again).
int qvr_volumes_supported();
// Procedure 65 with rlist and flag; *reply (the caller's: xdr_rstart_reply
// on __xdr) holds the recover streams, its error the server's refusal.
// Server-independent: one stream (id 1) over a copy of rlist.
errinfo *qvr_rstart(rlist_t *rlist, uint32_t flag, rstart_reply *reply);
// Binds the thread's media daemon handle to the stream's daemon (its host,
// else server): direct authenticates as a recover of stream at the server
// and connects; otherwise the handle is re-pointed and pinged.
errinfo *qvr_bind_recov_mm(recstream_info *stream, int direct, const char *server,
                           const char *index_name, uint32_t name_space);
// The same with extra authentication attributes (read, not kept).
errinfo *qvr_bind_recov_mm_with_al(recstream_info *stream, int direct, const char *server,
                                   const char *index_name, attr *attributes, uint32_t name_space);
