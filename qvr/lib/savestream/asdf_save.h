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

struct XDR;
struct asdf_wrapper;

// Setting of the number of threads that wrap a file's sections (1: wrapped
// one by one on the writing thread). Unset or not a number above 0: the
// cores the calling thread may run on (its CPU affinity), at most 8.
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

// A writer of one stream's sections of one type, each from a caller's
// block, wrapped on the thread's pool as the file data writer does
// (wrappers before the first AES descriptor on the workers, the rest and
// the writes in order on this thread): the stream bytes are those of
// asdf_output_section1 called for each block in turn. At most workers + 2
// buffers of about max_length bytes are in flight. One thread uses a writer.
struct asdf_section_writer;

// Absent when the chain has nothing to wrap apart, one worker is set, or
// no worker thread could be had: the caller then writes serially. The
// writer keeps xdrs, f and chain until asdf_section_writer_end.
asdf_section_writer *asdf_section_writer_open(XDR *xdrs, fhandle_t *f, const asdf_wrapper *chain,
                                              uint32_t typevers, uint64_t max_length);
// The longest section body the writer takes.
uint64_t asdf_section_writer_room(const asdf_section_writer *w);
// Copies length bytes (at most the room) as the next section and writes
// those wrapped before it that are ready. False once any section of the
// writer could not be wrapped or written (f->status ERROR; Quit set as
// asdf_output_section1 sets it): nothing more of the writer goes out.
bool asdf_section_writer_put(asdf_section_writer *w, const unsigned char *data, uint32_t length);
// Waits until every section handed over is written (ends at a failure,
// Quit, or a worker past its deadline) and frees w; false when any
// section of the writer was not written. Absent w: true.
bool asdf_section_writer_end(asdf_section_writer *w);
// Frees w without writing what it still holds (the stream may be gone):
// the sections not yet written are lost and f->status is ERROR. Absent w:
// nothing.
void asdf_section_writer_discard(asdf_section_writer *w);
