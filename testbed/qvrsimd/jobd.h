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
#pragma once

#include <algorithm>
#include <cstdint>

#include "rpc/lib/xdr.h"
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

// Largest data of an echo request. Encoding hands the data to the stream
// in pieces of QVRSIMD_JOBD_ECHO_PIECE bytes (the wire form is one opaque).
constexpr uint32_t QVRSIMD_JOBD_ECHO_MAX = 1048576;
constexpr uint32_t QVRSIMD_JOBD_ECHO_PIECE = 1024;

// Echo body: seq, then the data as an XDR variable-length opaque.
struct qvrsimd_jobd_echo {
    uint32_t seq;
    uint32_t len;   // at most QVRSIMD_JOBD_ECHO_MAX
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
