// Record stream state, shared by the plain record stream and its fragment
// encryption (the two halves of one stream kind).
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_seal.h"

struct xdrrec_state;

typedef bool_t (*xdrrec_fragreader_t)(xdrrec_state *st);
typedef bool_t (*xdrrec_flush_t)(xdrrec_state *st, bool_t eor, const char *extra,
                                 uint32_t extra_len);
// fill(state, buf1, len1 in/out, buf2, len2 in/out, count): count leading
// buffers must be filled completely; count 0 makes exactly one transport call.
typedef bool_t (*xdrrec_fill_t)(xdrrec_state *st, char *buf1, uint32_t *len1, char *buf2,
                                uint32_t *len2, int count);
typedef bool_t (*xdrrec_writeout_t)(xdrrec_state *st, const char *buf1, uint32_t len1,
                                    const char *buf2, uint32_t len2);

struct xdrrec_state {
    int send_type;
    int recv_type;
    void *handle;
    uint64_t *counter;
    xdrrec_fragreader_t fragreader;
    xdrrec_flush_t flush;
    xdrrec_fill_t fill;
    xdrrec_writeout_t writeout;

    // Fragment encryption.
    int crypt_on;
    xdr_crypt_buffer unsealed;  // current input fragment, unsealed
    int have_unsealed;
    uint32_t raw_left;  // plain bytes buffered when encryption went on
    char *raw_pos;
    int ctlmsg_pending;
    xdr_crypt_desc desc;

    // Output.
    xdrrec_write_fn write_fn;
    char *out_alloc;
    char *out_start;
    char *out_pos;
    char *out_end;
    char *frag_header;
    uint32_t sendsize;
    int frag_sent;
    int flush_gen;
    int saved_flush_gen;
    int nofrag;

    // Input.
    xdrrec_read_fn read_fn;
    uint64_t insize;
    char *in_alloc;
    char *in_start;
    char *in_pos;
    char *in_end;
    int64_t frag_left;
    int last_frag;
    uint32_t recvsize;
    int fill_gen;
    int saved_fill_gen;
    uint32_t fragmax;
    xdrrec_fraglimit_fn limit_cb;
    void *limit_arg;
    xdrrec_read2_fn read2_fn;
    xdrrec_write2_fn write2_fn;

    // A record is open (its last fragment not yet announced).
    int in_record;
    // Set when a fragment header was refused: the input is out of step for
    // good, so every later read fails and the owner drops the connection.
    int broken;

    uint64_t dummy_counter;
};

inline xdrrec_state *xdrrec_st(XDR *xdrs)
{
    return static_cast<xdrrec_state *>(xdrs->x_private);
}

// Shared by both halves.
bool_t xdrrec_plain_fragreader(xdrrec_state *st);
bool_t xdrrec_plain_flush(xdrrec_state *st, bool_t eor, const char *extra, uint32_t extra_len);
bool_t xdrrec_skip_record(xdrrec_state *st, int bulk);
// Applies the fragment limit to an announced length, and cap (0: none) as
// the largest fragment accepted at all. A refusal breaks the stream:
// no fragment bytes left, last fragment set, broken for good (errno EFBIG).
bool_t xdrrec_check_fraglen(xdrrec_state *st, uint32_t len, int last, uint32_t cap);
uint32_t xdrrec_decode_bound(XDR *xdrs);
void xdrrec_reset_output(xdrrec_state *st);

// Encryption half (xdr_seal.cpp): control requests 0, 1, 3 and 4.
bool_t xdrrec_crypt_on(xdrrec_state *st, const xdr_crypt_desc *desc);
bool_t xdrrec_crypt_off(xdrrec_state *st, xdr_crypt_desc *out);
bool_t xdrrec_send_ctlmsg(xdrrec_state *st, xdr_ctlmsg_item *items);
bool_t xdrrec_recv_ctlmsg(xdrrec_state *st, xdr_ctlmsg_item *items);
void xdrrec_release_unsealed(xdrrec_state *st);
