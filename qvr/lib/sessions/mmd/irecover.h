// Immediate recover: recover data read in place from the buffers of a
// shared-memory segment that a media daemon on this host fills, driven by
// the items of its reply stream (each preceded by a more flag): set-up
// items name a segment, chunk items a buffer range, inline items carry the
// bytes, release items give the buffer in use back. Chunk items are checked
// against the mapped segment; one that does not fit ends the data.
//
// A recover stream belongs to one thread; the settings are plain globals.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct mm_handle;
struct XDR;

extern int Recv_immediate;   // 1: immediate recovers allowed
extern int Irs_established;  // 1 while the last immediate_retrieve established one
extern int Do_bogus_sum;     // touch the first and last byte of inline regions
extern uint8_t Bogus_sum;

// Procedures 24 and 25 for the recover id; absent tells the caller to use
// procedure 7 (flag file "noimmediate", another host, a refused set-up, an
// offered segment this process cannot map, a failed call). The reply holds
// the binding's reply stream.
mmretrieve_reply *immediate_retrieve(uint32_t recover_id, mm_handle *b, mmretrieve_reply *reply);
// Wraps a decoding reply stream (kept as the underlying stream) into a new
// decode-only stream; an encoding stream is returned unchanged; absent when
// out of memory. Its destroy also destroys the underlying stream and unmaps.
XDR *xdrimmediate_create(XDR *xdrs);
// Closes a stream made by xdrimmediate_create, leaving the underlying
// stream to the caller; false, and nothing done, for any other stream.
bool xdrimmediate_release(XDR *xdrs);
// True for a stream made by xdrimmediate_create.
bool is_xdrimmediate(const XDR *xdrs);
int is_immediate_recover_enabled();
void set_immediate_recover(int flag);
