// The file data writer: a file's contents as data sections (0x0100: a
// 4-byte relative hole offset, then the bytes), runs of zero bytes left out
// as holes, each run wrapped through the file's chain; the read buffers,
// the data-run finder and the stream-size estimate.
//
// Holes are written only as relative offsets (never seek sections); a file
// ending in a hole ends with a 5-byte section (offset hole - 1, one zero
// byte). A hole longer than 2^32 - 1 bytes travels in several empty data
// sections.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/savestream/asm_seam.h"

// Setting of the number of threads that wrap a file's sections (1: wrapped
// one by one on the writing thread). Unset or not a number above 0: the
// cores, at most 8.
constexpr const char *QVR_SECTION_WORKERS_ENV = "QVR_SECTION_WORKERS";
constexpr int ASDF_MAX_SECTION_WORKERS = 64;
// The worker count in force, read from the setting at each call.
int asdf_section_workers();

// Writes f's file (from its current position) to e->inst->xdrs; the outcome
// is f->status (5: ERROR). A short read ends the file only at its stat size
// or with a read of 0 bytes. With more than one worker, wrappers before the
// first AES descriptor run on the thread's pool (kept from file to file, at
// most workers + 2 read buffers in flight); the stream bytes are those of
// one worker. Once the file failed or Quit is set it returns without
// waiting for buffers still being wrapped.
void asdf_save_data(asm_entry_t *e, void *cattr, fhandle_t *f);

// A section buffer whose first reserve bytes are header room, with its
// usable size in *usable; absent with f->status ERROR when memory is short.
// The thread's first section buffer; valid until the next call.
unsigned char *get_read_buf(fhandle_t *f, uint64_t *usable, uint32_t reserve);

// The next data run of data[0..length) (file offset of data: at): *start
// and *run_len relative to data; *run_len 0 when everything is zero.
void skip_zeroes(const fhandle_t *f, const unsigned char *data, size_t length, uint64_t at,
                 size_t *start, size_t *run_len);

// Estimate of the bytes the file will take on the stream.
uint64_t asdf_count(const asm_entry_t *e, uint64_t size, uint64_t chunk, uint64_t overhead,
                    const fhandle_t *f);
