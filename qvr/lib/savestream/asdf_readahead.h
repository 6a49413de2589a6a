// The restore's read-ahead: once a file's section turns out coded (zlib,
// bzip2, cv, LZ, RWP under its CRC and AES wrappers), the sections after it
// are read on from the stream, their CRC and AES peeled here in stream
// order, and decoded on the thread's workers; they are handed back in
// stream order with the outcome each would have had read one by one.
//
// Bounds: at most workers * 2 + 2 sections held, and no section read on
// once those held carry 32 MiB. Never past the file's end section. A
// section read on that is damaged, cut or not coded ends the read-ahead:
// it is the last one held. A decode that failed on a worker (which posts
// nothing) is done again on the reading thread, so its messages and status
// are those of the serial road. One thread uses a reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/savestream/asm_seam.h"

struct XDR;
struct asdf_hdr;
struct asdf_section_reader;

// A reader for the in-line sections of one file on xdrs; absent when one
// worker is set (QVR_SECTION_WORKERS) or memory is short: read serially.
// Cheap: the workers start at the first coded section.
asdf_section_reader *asdf_section_reader_open(XDR *xdrs);
// Whether sections read on are waiting to be handed back: the next one
// must come from asdf_section_reader_take, not from the stream.
bool asdf_section_reader_holds(const asdf_section_reader *r);
// Takes over the section just read whole into a->rd_holder (*hdr its
// header), reads on behind it while the sections are coded, and hands back
// the oldest held as asdf_read_and_unwrap_section would (*hdr, a's restore
// cache, f->status and its CRC fields; false where that read would fail).
bool asdf_section_reader_adopt(asdf_section_reader *r, asm_t *a, fhandle_t *f, asdf_hdr **hdr);
// The oldest section held, handed back as adopt hands it back.
bool asdf_section_reader_take(asdf_section_reader *r, asm_t *a, fhandle_t *f, asdf_hdr **hdr);
// Whether the file's end section has been read from the stream (handed
// back or still held): the stream is then past it.
bool asdf_section_reader_ended(const asdf_section_reader *r);
// Waits for the sections still on workers and frees r with what it holds;
// a's restore cache is emptied when it pointed into r. Absent r: nothing.
void asdf_section_reader_close(asdf_section_reader *r, asm_t *a);
