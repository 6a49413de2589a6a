// The XDR read stream of a Client Direct recover (see dfrecover.h): its
// refill reads only the file stretches that the recover list's chunks name,
// with read-ahead across neighbouring chunks of one list; after the last
// chunk it serves the four zero bytes that end the save stream.
#pragma once

#include <cstdint>

#include "qvr/lib/direct/dfrecover.h"

struct errinfo;

// Refill of the stream (an xdrfr_read2_fn): puts exactly want bytes into
// dst (when want > 0) and returns further bytes that follow them, their
// count in *len (0 for none); absent on failure or at the end of the data.
char *get_dfr_buffer(XDR *xdrs, char *dst, uint32_t want, char *old_buffer, int *len);
// Moves the stream to rlist's chunks (a copy), starting at its first chunk.
errinfo *df_read(XDR *dfr, rlist_t *rlist);
// Closes a Client Direct recover stream (reports the byte count, logs the
// statistics) and frees it; any other stream is left alone. arg: the
// dfr_clone_stream the stream read through, or absent.
void xdrdfr_detach(XDR *xdrs, void *arg);
// Releases record (its lock, connection, library session, impersonation,
// memory) without statistics; nothing without both stream and record.
// handle: the storage daemon session, unused beyond that.
void free_drfile_info_t(XDR *stream, mm_handle *handle, drfile_info_t *record);

// The record of a Client Direct recover stream, or absent for any other.
drfile_info_t *dfr_record_of(XDR *xdrs);
// A zeroed record with its buffer (Dfr_buf_sz bytes, buffer + 12 aligned to
// 32 KiB) and its decode stream over get_dfr_buffer; fd -1. Absent when
// memory runs out.
drfile_info_t *dfr_record_new();
// The device handle of the record: appliance, cloud, scale-out, else disk.
fsys_t dfr_handle(const drfile_info_t *record);
