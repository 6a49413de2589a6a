// Buffer-exchange, descriptor, socket, standard-I/O and counting XDR streams,
// and the size and copy functions built on the counting stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rpc/lib/xdr/xdr.h"

struct comssl_digest_t;  // ZizuvaZIZ digest handle

// Exchange callbacks of a buffer-exchange stream; their context is the
// handle's x_public.
// Takes *len bytes at buffer; returns the next output buffer with its capacity
// in *len, absent on failure.
typedef char *(*xdrfr_write_fn)(XDR *xdrs, char *buffer, int *len);
// The same, also taking the extra block after the buffer.
typedef char *(*xdrfr_write2_fn)(XDR *xdrs, char *buffer, int *len, char *extra, int extra_len);
// Returns the next input buffer holding *len bytes; absent at the end or on failure.
typedef char *(*xdrfr_read_fn)(XDR *xdrs, char *old_buffer, int *len);
// When dst is given, first delivers exactly want bytes into dst.
typedef char *(*xdrfr_read2_fn)(XDR *xdrs, char *dst, uint32_t want, char *old_buffer, int *len);

enum {
    XDRFR_OWN_STATE = 1,   // the state record is freed at destroy
    XDRFR_OWN_BUFFER = 2,  // own_buffer is freed at destroy
};

// Default buffer of the descriptor and socket streams.
constexpr int XDRFD_DEFAULT_BUFSIZE = 262144;
// Blocks above this size at 4-byte boundaries bypass the output buffer.
constexpr uint32_t XDRFR_DIRECT_MIN = 8000;

struct xdrfr_state {
    uint32_t direct;
    xdrfr_write_fn write_exchange;
    xdrfr_write2_fn write_exchange2;
    uint32_t out_capacity;
    char *out_start;
    char *out_pos;
    xdrfr_read_fn read_exchange;
    xdrfr_read2_fn read_exchange2;
    uint32_t in_len;
    char *in_start;
    char *in_pos;
    int fd;
    int bufsize;  // 0 after end of input was seen
    char *own_buffer;
    int flags;
    uint64_t *counter;
    comssl_digest_t *digest;
    uint64_t dummy_counter;
};

bool_t xdrfr_create(XDR *xdrs, xdrfr_read_fn read_exchange, xdrfr_write_fn write_exchange,
                    uint32_t direct);
bool_t xdrfrr2_create(XDR *xdrs, xdrfr_read2_fn read_exchange2, xdrfr_write_fn write_exchange,
                      uint32_t direct);
bool_t xdrfrw2_create(XDR *xdrs, xdrfr_read_fn read_exchange, xdrfr_write2_fn write_exchange2);
// Exchanges the input buffer now: the new length, or -1.
int xdrfr_refill(XDR *xdrs);
// Hands the output buffer (and an optional extra block) to the write
// exchange: the new capacity, or -1.
int xdrfr_flush(XDR *xdrs, char *extra, int extra_len);
bool_t xdrfr_is_frstream(XDR *xdrs);

// Descriptor and socket streams. statep: reuse *statep (cleared, not owned),
// or store a new record there (not owned); absent: a new owned record.
bool_t xdrfdbuf_create(XDR *xdrs, int fd, char *buf, int size, xdrfr_state **statep,
                       comssl_digest_t *digest, int direction);
bool_t xdrsockfdbuf_create2(XDR *xdrs, int fd, char *buf, int size, xdrfr_state **statep,
                            comssl_digest_t *digest, int direction);
bool_t xdrfd_create(XDR *xdrs, int fd, int direction);
int xdrfd_getfd(XDR *xdrs);

// Standard-I/O stream over an open FILE (destroy flushes, never closes).
void xdrstdio_create(XDR *xdrs, FILE *file, int direction);

// Counting stream: encode only, adds every byte to *counter (not reset).
void xdrcount_create(XDR *xdrs, uint64_t *counter);

// Bytes the object encodes to; 0 when the filter fails.
uint64_t __qjmo_xdr_sizeof(xdrproc_t proc, void *object);
// Deep copy by encoding and decoding; absent on failure. Free the copy with
// __qjmo_xdr_free_pointer.
void *__qjmo_xdr_dup(xdrproc_t proc, void *object, uint32_t objsize);
