// XDR record stream: XDR over a byte transport given as callbacks, with the
// record marking of RFC 5531 (4-byte header per fragment, top bit = last
// fragment of the record, low 31 bits = its length).
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

// Transport callbacks; the handle is the owner's transport handle.
typedef int (*xdrrec_read_fn)(void *handle, char *buf, int len);         // bytes read or -1
typedef int (*xdrrec_write_fn)(void *handle, const char *buf, int len);  // bytes written
// Two buffers in one call: bytes read go into buf1 first, then buf2.
typedef int (*xdrrec_read2_fn)(void *handle, char *buf1, int len1, char *buf2, int len2);
typedef int (*xdrrec_write2_fn)(void *handle, const char *buf1, int len1, const char *buf2,
                                int len2);
// Called with (argument, announced length) when an incoming fragment is over the limit.
typedef void (*xdrrec_fraglimit_fn)(void *arg, uint32_t fraglen);

// Send and receive type: 0 one-buffer callbacks, 1 two-buffer callbacks.
enum { XDRREC_ONEBUF = 0, XDRREC_TWOBUF = 1 };

struct xdrrec_params {
    void *handle;
    int send_type;
    int send_size;
    xdrrec_write_fn write_fn;
    xdrrec_write2_fn write2_fn;
    int recv_type;
    int recv_size;
    xdrrec_read_fn read_fn;
    xdrrec_read2_fn read2_fn;
};

// Default incoming fragment limit (installed by the connection statistics
// setup), and the cap on a sealed fragment, which is allocated whole. A
// refused fragment fails the read with errno EFBIG, for good. Without a limit
// a plain fragment may announce up to 2^31-1 bytes; records are unbounded.
constexpr uint32_t XDRREC_DEFAULT_FRAGMAX = 104857600u;
constexpr uint32_t XDRREC_SEALED_FRAGMAX = 67108864u + 4096u;

// Creation does not set the direction: the owner sets x_op before each use.
// Fills the caller's handle; the stream keeps the transport handle and
// callbacks (not owned) and owns its buffers until XDR_DESTROY. FALSE on a bad
// type or no memory, the handle untouched. One thread at a time per stream.
bool_t xdrrec2_create(XDR *xdrs, const xdrrec_params *params);
bool_t __qjmo_xdrrec_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                            xdrrec_read_fn read_fn, xdrrec_write_fn write_fn);
bool_t xdrrecw2_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                       xdrrec_read2_fn read2_fn, xdrrec_write2_fn write2_fn);

// Ends the record being encoded; sendnow 0 may keep it batched in the buffer.
bool_t __qjmo_xdrrec_endofrecord(XDR *xdrs, int sendnow);
// Skips the rest of the input record; bulk 0 reads no byte beyond it.
bool_t __qjmo_xdrrec_skiprecord(XDR *xdrs, int bulk);
// Skips as with bulk 1; *buffered tells whether the next record is buffered
// (set to 1 before skipping, so it is 1 on failure too).
bool_t xdrrec_skiprecord_pendingdata(XDR *xdrs, int *buffered);
// True unless a complete further record is already buffered (consumes the
// rest of the current record).
bool_t __qjmo_xdrrec_eof(XDR *xdrs);
// Takes out the bytes the stream has read from its transport beyond the last
// complete input record (raw bytes while encryption is on), for a new owner
// of the transport: a malloc'd block in *bytes (absent when there are none)
// and its length. The stream's input is empty afterwards. Fails with errno
// EINVAL for another stream kind, EBUSY inside an input record or after a
// refused fragment header, ENOMEM (stream unchanged). The caller frees *bytes.
bool_t xdrrec_take_readahead(XDR *xdrs, char **bytes, uint32_t *len);
// True while the input is inside a record (part of it not yet decoded or
// skipped); false at a record boundary and for other stream kinds.
bool_t xdrrec_inside_record(XDR *xdrs);

// Both do nothing on a handle that is not a record stream.
void xdrrec_set_nofrag(XDR *xdrs, int on);
void xdrrec_set_fragmax(XDR *xdrs, uint32_t limit, xdrrec_fraglimit_fn callback, void *arg);

uint32_t xdrrec_buffer_space(XDR *xdrs);
// The owner's transport handle as given at creation (the stream does not
// own it); absent for other stream kinds.
void *xdrrec_get_handle(XDR *xdrs);
bool_t xdrrec_outputbufempty(XDR *xdrs);
bool_t xdrrec_is_recstream(XDR *xdrs);

// Non-zero: record streams never delay an end of record.
extern int X_nodelayeor;
// Records whose end was delayed (process-wide, unlocked).
extern int _Delayed_flushes;
