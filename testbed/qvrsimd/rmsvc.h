// The remote monitoring procedures of the stand-in (390109 version 2, the
// program rapsvc serves procedure 0 and the RAP procedures on; its
// dispatcher hands every other procedure here).
//
// One-way reports are never answered; each appends one line to
// STATEDIR/rm.log: "proc=<n>" and, for events and errors,
// " tag=<t> comp=<c> prio=<p> msg=<message number>". Two-way procedures answer: 6, 51, 34, 58 and
// the label, device and file-system ones nothing; the newsession forms the
// next session id (1, 2, ...); 21 the time; 54 an empty error; 63 true; 65
// status 0 with no list; 66 and 8 an empty rm_daemon. Each two-way call is
// logged the same way.
//
// Media-database operations (rm_mdbop.h): 41 queues one and answers its id
// (1, 2, ...); each 42 for it answers 2 (queued), then 3 (in progress), then
// 4 (done, no ids failed) or, under an opfail rule in force when it was
// queued, 5 (failed) with the error and the failed ids in the operation
// record; an unknown id gets status 1. A deletion of save sets (type 7)
// done removes those of its ids the media database holds, with their index
// entries. Operations live as long as the
// program. Both are logged: "proc=41 id=<n> type=<t> ids=<a,b>",
// "proc=42 id=<n> status=<s>".
//
// Rules in STATEDIR/rm.conf, read on every call, one a line:
//   unavail <proc>   the procedure is unavailable (PROCUNAVAIL)
//   opfail <errno>|notext [<id>...]
//                    operations queued from now on fail: with the system
//                    error of that number (err_set of the system type) or an empty
//                    error, the listed ids (all of them when none) failed
//   opstatus <n> [<count>]
//                    the next count (1) answers of 42 carry status n and
//                    no record
//   drop <proc>      the connection closes without an answer
#pragma once

#include <string>

#include "testbed/qvrsimd/qvrsimd.h"

constexpr const char *QVRSIMD_RMSVC_CONF = "rm.conf";
constexpr const char *QVRSIMD_RMSVC_LOG = "rm.log";

bool qvrsimd_rmsvc_start(qvrsimd_ctx &ctx);
// True when the procedure is one of the remote monitoring ones and has been
// handled (answered, refused, or left unanswered as a one-way report).
bool qvrsimd_rmsvc_dispatch(svc_req *request, SVCXPRT *xprt);
