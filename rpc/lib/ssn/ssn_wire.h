// Wire format of session channels: the start request and reply of the RPC
// session procedure, and the header, length and bodies of the typed messages
// that follow on the same connection in plain XDR.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr.h"

// Session channel start request: three selectors defined by the serving
// program and optional session parameters.
struct ssnchnl_start_req {
    uint32_t first;
    uint32_t second;
    uint32_t third;
    attr *attrs;
};
static_assert(sizeof(ssnchnl_start_req) == 24);

bool_t xdr_ssnchnl_start_req(XDR *xdrs, ssnchnl_start_req *req);
// The request as an always-present record behind the pointer.
bool_t xdr_ssnchnl_start_req_p(XDR *xdrs, ssnchnl_start_req **req);

enum ssnchnl_start_status : int32_t {
    SSNCHNL_START_OK = 0,      // optional attribute list; the socket becomes a channel
    SSNCHNL_START_VALUES = 1,  // three unsigned values
    SSNCHNL_START_ATTRS = 2,   // optional attribute list
    SSNCHNL_START_ERROR = 3,   // error record
};

bool_t xdr_ssnchnl_start_status(XDR *xdrs, ssnchnl_start_status *status);

// Callers zero the reply before the call and free it with the XDR free
// operation afterwards.
struct ssnchnl_start_reply {
    ssnchnl_start_status status;
    union {
        attr *attrs;         // statuses 0 and 2
        uint32_t values[3];  // status 1
        errinfo err;         // status 3
    } u;
};

bool_t xdr_ssnchnl_start_reply(XDR *xdrs, ssnchnl_start_reply *reply);

enum ssnchnl_reqtype : int32_t {
    SSNCHNL_NOREPLY = 0,   // no reply expected
    SSNCHNL_REQUEST = 1,   // the sender waits for a response
    SSNCHNL_RESPONSE = 2,  // copies ssnid and reqid of the request answered
};

bool_t xdr_ssnchnl_reqtype(XDR *xdrs, ssnchnl_reqtype *reqtype);

struct ssnchnl_message_header {
    uint32_t msgtype;  // bit 31: protocol message of the channel itself
    ssnchnl_reqtype reqtype;
    uint32_t ssnid;
    uint32_t reqid;
};
static_assert(sizeof(ssnchnl_message_header) == 16);

constexpr uint32_t SSNCHNL_HEADER_SIZE = 16;
// Header and body length: what a reader takes in clear before a body.
constexpr uint32_t SSNCHNL_PREFIX_SIZE = 20;
// Bodies and records are bounded like record-stream fragments.
constexpr uint32_t SSNCHNL_BODY_MAX = 104857600u;
// Leftover body bytes are thrown away in pieces of this size.
constexpr uint32_t SSNCHNL_SKIP_PIECE = 2048;

constexpr uint32_t SSNCHNL_PROTOCOL_BIT = 0x80000000u;
constexpr uint32_t SSNCHNL_MSG_KEEPALIVE = 0x80000001u;
constexpr uint32_t SSNCHNL_MSG_NOT_UNDERSTOOD = 0x80000002u;
constexpr uint32_t SSNCHNL_MSG_EXIT_STATUS = 0x80000003u;
constexpr uint32_t SSNCHNL_MSG_EXIT_ACK = 0x80000004u;

// SSNCHNL error numbers (error type 16) used by the wire layer.
constexpr int32_t SSNCHNL_ERR_CANTENCODE = 1;   // "Can't encode arguments"
constexpr int32_t SSNCHNL_ERR_CANTDECODE = 11;  // "Server can't decode arguments"

// Freeing a header does nothing.
bool_t xdr_ssnchnl_message_header(XDR *xdrs, ssnchnl_message_header *hdr);

// Standard-I/O data: one variable-length opaque.
struct ssnchnl_stdio_msg {
    uint32_t len;
    char *data;
};

bool_t xdr_ssnchnl_stdio_msg(XDR *xdrs, ssnchnl_stdio_msg *msg);

struct ssnchnl_signal_msg {
    int32_t signo;
};

bool_t xdr_ssnchnl_signal_msg(XDR *xdrs, ssnchnl_signal_msg *msg);

// The encoded size of body into *size (0 without a filter); false when it does
// not encode or exceeds SSNCHNL_BODY_MAX.
bool ssnchnl_body_size(xdrproc_t proc, void *body, int32_t *size);

// Writes one message: header, exact body size (0 without a body, proc null)
// and body. With encrypted set, flushes after the size so header and length
// leave in clear; always flushes after the body. Returns 0 or an SSNCHNL
// error number: SSNCHNL_ERR_CANTENCODE when the body cannot be sized or
// written.
int32_t ssnchnl_put_message(XDR *xdrs, const ssnchnl_message_header *hdr, xdrproc_t proc,
                            void *body, bool_t encrypted);

// Reads the 20 clear bytes of a message. Returns 0, -1 when they cannot be
// read, or SSNCHNL_ERR_CANTDECODE for a negative or over-long body length.
int32_t ssnchnl_get_prefix(XDR *xdrs, ssnchnl_message_header *hdr, uint32_t *bodylen);

// Decodes a body of bodylen bytes with proc (or skips it when proc is null)
// and throws away whatever proc left of it. proc sees a memory stream over
// the body alone (gathered as it arrives), so its counts are bounded by
// bodylen. FALSE when proc fails or the body cannot be read.
bool_t ssnchnl_get_body(XDR *xdrs, uint32_t bodylen, xdrproc_t proc, void *body);

// Sealed body records on a channel with a security context: the token's
// length as an XDR unsigned integer, then the wrap token of one piece of
// plaintext.
struct gssqjmov1_context;
struct gssqjmov1_buffer_desc;

// Makes the record for n plaintext bytes into *record (released with
// gssqjmov1_release_buffer). Returns 0 or EIO.
int ssnchnl_seal(const gssqjmov1_context *ctx, const void *plain, size_t n,
                 gssqjmov1_buffer_desc *record);
// Decodes a record's 4-byte length prefix. Returns 0 or EIO for a token
// longer than any record may be.
int ssnchnl_unseal_length(const unsigned char prefix[4], uint32_t *token_len);
// Unwraps the token bytes into *plain (released with
// gssqjmov1_release_buffer). Returns 0 or EIO.
int ssnchnl_unseal(const gssqjmov1_context *ctx, const void *token, size_t n,
                   gssqjmov1_buffer_desc *plain);
