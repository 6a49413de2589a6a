// The recover stream of a session at the media daemon, with Client Direct
// and immediate recover in front of it: the stream that answers first is
// the one the caller reads. Runs on the session's thread; results are
// errinfo, absent on success; "no handle" is message 4160 (code 55180).
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct mm_handle;
struct recstream_info;
struct rlist_t;
struct XDR;

// Opens the recover stream of session; *stream receives it (decoding).
errinfo *mm_retrieve(mm_handle *handle, uint32_t session, XDR **stream);
errinfo *mm_retrieve_rs_info(mm_handle *handle, uint32_t session, recstream_info *rsinfo,
                             XDR **stream);
// Client Direct first (extra goes to it), then immediate recover, then
// procedure 7.
errinfo *mm_retrieve_rs_info_ext(mm_handle *handle, uint32_t session, recstream_info *rsinfo,
                                 XDR **stream, void *extra);
// Server-independent: each stream's kept recover-session information is
// replaced by the request's before the stream opens.
errinfo *mm_dar_retrieve(mm_handle *handle, recstream_info *rsinfo, XDR **stream);
errinfo *mm_dar_retrieve_ext(mm_handle *handle, recstream_info *rsinfo, XDR **stream, void *extra);
// Positions the open recover stream at the next part of rlist: Client
// Direct's reader while its stream is open (a failure there is printed and
// the daemon asked instead), else procedure 57.
errinfo *mm_read_rlist(mm_handle *handle, rlist_t *rlist, uint32_t session, XDR *dfr);
// Closes a recover stream these calls opened, leaving the underlying stream
// to the caller: an immediate one itself, any other through the direct-file
// recover's xdrdfr_detach (arg goes to it). Absent is ignored.
void xdrimmediate_detach(XDR *xdrs);
void xdrimmediate_detach_ext(XDR *xdrs, void *arg);

// Process-wide: a Client Direct recover stream is open.
extern int Dfr_established;
