// Ending the thread's save, recover or browse session, and the server-
// mediated save call. A direct save ends at the storage node: the status is
// computed here, procedure 41 closes the save set and the index session is
// committed only when that succeeded; other sessions end with the master
// daemon's procedure 67. Whatever the result, the thread is left
// disconnected (qvr_exit). Results are errinfo, the caller's, absent on
// success. The flush calls live with the save stream (mm_save.h) and the
// index client (index_client.h).
#pragma once

#include <cstdint>

struct ctxstatus_v2;
struct errinfo;
struct saverec;
typedef saverec idxrec6;
struct XDR;

// Ends the session; *status (the caller's; its error record freed by
// xdr_ctxstatus_v2 on __xdr) is zeroed first and again on failure. A save
// that failed at the storage node or the index ends with message 100737 or
// 4191, the save set left open and the index not committed. One whose index
// fails to commit after the storage node closed its save set returns the
// index error, and the save set is marked aborted in the media database.
errinfo *qvr_end(ctxstatus_v2 *status);
// The save books' default stream control of a direct save: pushes the
// stream's record to the storage node (SF_CTL_PUSH only).
bool qvr_push_session_stream(void *handle, int op, void *arg);
// The same on behalf of the proxy name (copied).
errinfo *qvr_end_proxy(const char *name, ctxstatus_v2 *status);
// Writes session data through encoder (non-zero on success): into the save
// stream of a direct session, else as the master daemon's procedure 3.
errinfo *qvr_save(int (*encoder)(XDR *xdrs));
// The last index record saved before time (checkpoint restart); *out must
// be absent on entry and becomes the caller's.
errinfo *qvr_get_last_file_by_time(int64_t time, idxrec6 **out);
