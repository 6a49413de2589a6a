// Record-stream fragment encryption and control messages: the owner's cipher
// callbacks seal every outgoing fragment and unseal every incoming one once
// XDR_CTL_CRYPT_ON has been requested; control messages travel outside the
// record data (XDR_CTL_SEND_CTLMSG / XDR_CTL_RECV_CTLMSG).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr.h"

struct xdr_crypt_buffer {
    char *value;
    uint32_t length;
};

typedef errinfo *(*xdr_seal_fn)(void *context, const xdr_crypt_buffer *in, xdr_crypt_buffer *out);
typedef void (*xdr_release_fn)(void *context, xdr_crypt_buffer *buf);
typedef int (*xdr_needs_refresh_fn)(void *context);
typedef errinfo *(*xdr_refresh_fn)(void *context);
typedef errinfo *(*xdr_ctlmsg_handler_fn)(void *context);

// Seven pointer-sized words; context, seal, unseal and release are required,
// refresh must be given when needs_refresh is.
struct xdr_crypt_desc {
    void *context;
    xdr_seal_fn seal;
    xdr_seal_fn unseal;
    xdr_release_fn release;
    xdr_needs_refresh_fn needs_refresh;
    xdr_refresh_fn refresh;
    xdr_ctlmsg_handler_fn ctlmsg_handler;
};

// Control-message items. Sending: the array ends with an item whose ptr is
// absent. Receiving: it ends with an item of size 0; a size of
// XDR_CTLMSG_REST asks for the rest of the message in a buffer the stream
// allocates with malloc (the caller frees it).
struct xdr_ctlmsg_item {
    char *ptr;
    uint32_t size;
};

constexpr uint32_t XDR_CTLMSG_REST = 0xFFFFFFFFu;
constexpr uint32_t XDR_CTLMSG_MARKER = 0x40000000u;
// Longest control message accepted from a peer.
constexpr uint32_t XDR_CTLMSG_MAX = 104857600u;
