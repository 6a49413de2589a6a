// The stand-in's job daemon: program 390433 version 1, procedure 1 opens a
// message session on the caller's connection.
//
// Start request: selectors 1, 433, 1 (what the job daemon client sends);
// anything else is answered with a start reply of status 3. On success the
// start reply (status 0) is sent through RPC and the connection becomes a
// message session, served by a thread of its own until the client sends an
// exit status or goes away. A caller authenticated with RPCSEC_GSS on an
// encrypted connection gets a sealed session.
//
// On the session the stand-in answers test requests: for a request of type
// QVRSIMD_JOBD_MSG_ECHO (body qvrsimd_jobd_echo) it sends, one-way,
//   QVRSIMD_JOBD_MSG_OUTPUT  (ssnchnl_stdio_msg: the request's data),
//   QVRSIMD_JOBD_MSG_PROGRESS (qvrsimd_jobd_progress: the request's
//                             sequence number and data length),
// and then the response, type QVRSIMD_JOBD_MSG_ECHO_REPLY, body
// qvrsimd_jobd_echo with the same sequence number and the data reversed.
// A request of another type is answered with not understood.
//
// The job protocol: one-way messages (kind 0) of the job client. Every
// message of the types below is appended to STATEDIR/jobd.log as one line:
// the type, then tab-separated key=value fields (numbers, texts, attribute
// lists as name=value;name=value with first values, a version-2
// indication's structured-text form as "form"). Answers are type-170
// replies {request id, job id, success, body type, arm}, kind 0:
//   25 version query        -> 9, the version (8100 unless set)
//   60/400 init, 180/410 add -> 1 (STARTED), the header's job id the given
//                              one or the next new one (from 1000)
//   70 end of job           -> 1 (COMPLETED)
//   230/232 job database    -> 7, one resource: "job id", "parent job id"
//                              (the parent the job was registered with),
//                              "job state" (a job started here: ACTIVE,
//                              COMPLETED after its 70; any other: ACTIVE),
//                              for a lost job "completion status" failed
//   200 job details         -> 2, the job's "job id" and "parent job id"
//                              (as for 230/232)
//   260 delay with reqid    -> 1
//   460 streams wanted      -> 11 with the grant rule's count, else the
//                              count asked for
//   470 streams handed back -> 1 (COMPLETED); recorded with its count
//   30 run a command       -> 1 (STARTED) with a new job id; a command
//                              "qvrclone ..." then runs as a clone job: states
//                              10, 30, a line on each of 21 and 22, state 70 and
//                              exit status 80 (0), one-way; before state 70 the
//                              save set after -S gets a disk clone in the pool
//                              after -b (mmdbd.h)
//   7, 90, 100, 160, 190, 210, 215, 250, 330: recorded only; 220 and 221 (a
//                              recover-session record) too, field by field
//   230/232 of "type" "session info": with the sessinfo rule one resource,
//                              "Jobid from session info" (the query's),
//                              "session id" and "volume name"; else none
// A job is lost when the connection of the session that started it goes
// without an exit status (a killed client) before its end of job: it ends
// as failed, with the line "lost", "job=N", "completion status=failed",
// "completion severity=50" (tab-separated). Not when the program stops.
// STATEDIR/jobd.conf, read for every message, one rule a line:
//   version N | jobid N (first new id) | parent TEXT ("none": no "parent job id") |
//   state TEXT (every job's; "none": no "job state") | fail T (success clear) |
//   error T (an error reply, type 8) | silent T (no answer) | stray T N MS
//   (before the answer, N answers to the next request id, MS milliseconds
//   apart) | delay T MS |
//   bodytype T N (body type N without an arm) | sessinfo ID VOLUME (the session information; ID
//   "none": without "session id") | grant N (the streams a 460 gets) |
//   clone fail (exit status 1) | clone silent (nothing after the answer) |
//   clone close (the session closed after the answer)
// where T is the message type the rule applies to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/qvrsimd.h"

constexpr unsigned long QVRSIMD_JOBD_PROG = 390433;
constexpr unsigned long QVRSIMD_JOBD_VERS = 1;
constexpr unsigned long QVRSIMD_JOBD_PROC_SESSION = 1;

// Start request selectors of a job session.
constexpr uint32_t QVRSIMD_JOBD_SEL_FIRST = 1;
constexpr uint32_t QVRSIMD_JOBD_SEL_SECOND = 433;
constexpr uint32_t QVRSIMD_JOBD_SEL_THIRD = 1;

// User message types of the test protocol.
constexpr uint32_t QVRSIMD_JOBD_MSG_ECHO = 1201;
constexpr uint32_t QVRSIMD_JOBD_MSG_ECHO_REPLY = 1202;
constexpr uint32_t QVRSIMD_JOBD_MSG_OUTPUT = 1203;
constexpr uint32_t QVRSIMD_JOBD_MSG_PROGRESS = 1204;

// The job protocol (see above).
constexpr uint32_t QVRSIMD_JOBD_MSG_READY = 7;
constexpr uint32_t QVRSIMD_JOBD_MSG_RESPONSE = 170;
constexpr const char *QVRSIMD_JOBD_CONF = "jobd.conf";
constexpr const char *QVRSIMD_JOBD_LOG = "jobd.log";

// Largest data of an echo request. Encoding hands the data to the stream
// in pieces of QVRSIMD_JOBD_ECHO_PIECE bytes (the wire form is one opaque).
constexpr uint32_t QVRSIMD_JOBD_ECHO_MAX = 1048576;
constexpr uint32_t QVRSIMD_JOBD_ECHO_PIECE = 1024;

// Echo body: seq, then the data as an XDR variable-length opaque.
struct qvrsimd_jobd_echo {
    uint32_t seq;
    uint32_t len;  // at most QVRSIMD_JOBD_ECHO_MAX
    char *data;
};

// Progress body: two unsigned 32-bit values.
struct qvrsimd_jobd_progress {
    uint32_t seq;
    uint32_t len;
};

// The filters are inline: clients of the stand-in (its tests) link no module.
inline bool_t xdr_qvrsimd_jobd_echo(XDR *xdrs, qvrsimd_jobd_echo *echo)
{
    if (!__qjmo_xdr_uint32_t(xdrs, &echo->seq))
        return FALSE;
    if (xdrs->x_op != XDR_ENCODE)
        return __qjmo_xdr_bytes(xdrs, &echo->data, &echo->len, QVRSIMD_JOBD_ECHO_MAX);
    // The same bytes as one opaque, handed over in small pieces the way a
    // streaming encoder writes them.
    if (echo->len > QVRSIMD_JOBD_ECHO_MAX || (echo->len && !echo->data) ||
        !__qjmo_xdr_uint32_t(xdrs, &echo->len))
        return FALSE;
    for (uint32_t done = 0; done < echo->len;) {
        uint32_t n = std::min(QVRSIMD_JOBD_ECHO_PIECE, echo->len - done);
        if (!XDR_PUTBYTES(xdrs, echo->data + done, n))
            return FALSE;
        done += n;
    }
    static const char pad[4] = {};
    uint32_t r = (4 - echo->len % 4) % 4;
    return r == 0 || XDR_PUTBYTES(xdrs, pad, r);
}

inline bool_t xdr_qvrsimd_jobd_progress(XDR *xdrs, qvrsimd_jobd_progress *progress)
{
    return __qjmo_xdr_uint32_t(xdrs, &progress->seq) && __qjmo_xdr_uint32_t(xdrs, &progress->len);
}

// Registers 390433 v1 (and its daemon credential when the authentication
// service runs in this process).
bool qvrsimd_jobd_start(qvrsimd_ctx &ctx);
