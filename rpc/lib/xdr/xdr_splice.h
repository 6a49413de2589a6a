// Moving a run of opaque bytes from one XDR stream to another without
// decoding it. The run is the body of an opaque item: the amount moved is
// rounded up to a multiple of 4 so that its padding moves with it.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_rec.h"

// Moves size bytes (rounded up to a multiple of 4) of src's current input
// record to dst, all or nothing; on a failure part-way dst is padded with
// zero bytes for the part not moved.
bool_t xdrrec_splice(XDR *src, XDR *dst, uint32_t size);
// Moves up to *size bytes (rounded up), stopping early where more input would
// mean waiting on the transport; *size comes back as the bytes moved.
bool_t xdrrec_splice2(XDR *src, XDR *dst, uint32_t *size);
// Reads up to n bytes through a two-buffer reader straight into the output
// buffer of dst (a buffer-exchange stream in the encode direction); any
// surplus goes into readahead, whose room *readahead_len gives on entry and
// which receives the surplus length. Returns the bytes placed into dst, 0
// when nothing could be done.
int xdrfr_splice_out(XDR *dst, int n, xdrrec_read2_fn read2_fn, void *handle, char *readahead,
                     int *readahead_len);
// Moves n bytes from src to dst, using contiguous areas of the zero-copy side
// (zerocopy when it is src or dst, else src) where it has them; then flushes
// dst, whose answer is the result.
bool_t xdr_data_shuffle(uint64_t n, XDR *src, XDR *dst, XDR *zerocopy);
