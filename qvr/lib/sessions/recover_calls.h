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

#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/mm_seam.h"

struct attr;
struct errinfo;
struct recstream_info;
struct rlist_t;
struct rstart_reply;

// Through the server at most 99 versions come back.
constexpr uint32_t QVR_VERSIONS_LIMIT = 99;
// A time-range listing from the client's own index takes at most this many.
constexpr uint32_t QVR_VERSIONS_RANGE_LIMIT = 10240;

// The clear save record of name at the time qtime describes: through the
// server (procedure 14) or, in a direct session, from the client's own
// index. *reply is the caller's: status 0 and an owned record on success
// (xdr_saverec on __xdr, then free()).
errinfo *qvr_lookup(qvr_key *name, qvr_qtime *qtime, qvr_lookup_reply *reply);

// Up to count versions of name saved before time; mr_more set when more
// exist. Free *result with xdr_mversions_reply on __xdr. Through the server
// (procedure 13) at most QVR_VERSIONS_LIMIT; a direct session asks its own
// index and the server only for the volumes.
errinfo *qvr_versions(const char *name, int64_t time, uint32_t count, mversions_reply *result);
// The same for versions saved after time.
errinfo *qvr_versions_after(const char *name, int64_t time, uint32_t count,
                            mversions_reply *result);
// Versions saved between from and to (at most QVR_VERSIONS_RANGE_LIMIT),
// from the client's own index: direct sessions only (others EOPNOTSUPP).
errinfo *qvr_versions_time_range(const char *name, int64_t from, int64_t to,
                                 mversions_reply *result);
// In a direct session the one-entry result of a copy of record, without an
// index query; otherwise qvr_versions. record stays the caller's.
errinfo *qvr_versions_nolookup(const char *name, const v5idxrec *record, int64_t time,
                               uint32_t count, mversions_reply *result);
// Turns count index records into a versions result with their volumes (one
// disposition each, from the server or, server-independent, the device
// path). The records are taken over whatever the outcome; the array itself
// is freed when free_list is set.
errinfo *build_mversions_reply(v5idxrec **records, uint32_t count, mversions_reply *result,
                               int free_list);
// Procedures 66 and 31: one disposition per request entry; success records
// the procedure in volumes_proc. Server-independent: success, no call.
// *reply is the caller's (xdr_volumes_reply on __xdr).
errinfo *qvr_volumes(ssreqa *request, volumes_reply *reply);
errinfo *qvr_volumes32(ssreqa32 *request, volumes_reply *reply);
// 1 when the server answers 66 or 31 (probed once with empty requests; a
// server answering neither with RPC_PROCUNAVAIL is never probed again).
int qvr_volumes_supported();
// Binds the thread's media daemon handle to the stream's daemon (its host,
// else server): direct authenticates as a recover of stream at the server
// and connects; otherwise the handle is re-pointed and pinged.
errinfo *qvr_bind_recov_mm(recstream_info *stream, int direct, const char *server,
                           const char *index_name, uint32_t name_space);
// The same with extra authentication attributes (read, not kept).
errinfo *qvr_bind_recov_mm_with_al(recstream_info *stream, int direct, const char *server,
                                   const char *index_name, attr *attributes, uint32_t name_space);
