// The recover engine: reads a file's sections from the recover stream,
// peels their wrappers and hands each to the operation registered for its
// type; the operations for file data, seek and log sections in recover and
// verify mode; the skip of a leading byte range (raw devices); the restore
// cache through which the XBSA layer pulls file data.
//
// Outcome only through f->status (3 OK, 4 WARNING, 5 ERROR, never lowered).
// Every path that gives up on a file discards its remaining sections first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/savestream/asm_seam.h"

struct XDR;
struct asdf_section_reader;

// In a verbose recover, the name the next unwrapped wrapper announces: e's,
// copied into a->noted_name (kept as it was when the copy fails).
void asdf_note_name(asm_t *a, const asm_entry_t *e);

// Recovers (a->mode 'r') or verifies the file's sections from a->xdrs up to
// its terminating section. From a section whose CRC fails on, nothing is
// handed on: f->crc_failed is set and the status at least WARNING.
void asdf_recover(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f);

void asdf_recover_data(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                       unsigned char *body);
void asdf_verify_data(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                      unsigned char *body);
// Positions of 4 GiB and more are applied.
void asdf_recover_seek(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                       unsigned char *body);
void asdf_verify_seek(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                      unsigned char *body);
void asdf_recover_logasm(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                         unsigned char *body);

// Recovers the file leaving its first n bytes untouched; n counts file
// bytes, holes included.
void skip_reserved_asdf_recover(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, uint64_t n);

// Reads the next section into the restore cache. True also for the
// terminating section (*hdr's type below 256) and for an unwrap that left
// f->status below ERROR (*body then absent).
bool asdf_read_and_unwrap_section(XDR *xdrs, fhandle_t *f, asm_t *a, asdf_hdr **hdr,
                                  unsigned char **body);
// As asdf_read_and_unwrap_section, except that a section whose only wrapper
// is a CRC1 around a section of type `direct` puts the first bytes of its
// data (at most room) at dst, read there from the stream, and only the rest
// in the restore cache: *placed tells how many. The CRC is checked over the
// whole section before the call returns; *placed is 0 on every other path.
// With ahead, a section of any other kind goes through that read-ahead
// (asdf_readahead.h), and what it holds comes back before the stream is read.
bool asdf_read_and_unwrap_section_into(XDR *xdrs, fhandle_t *f, asm_t *a, asdf_hdr **hdr,
                                       uint32_t direct, unsigned char *dst, size_t room,
                                       size_t *placed, asdf_section_reader *ahead = nullptr);
// Up to n data bytes from the restore cache; 0 when it is empty or a
// stream read failed (the cache is then emptied).
size_t asdf_get_more_data(XDR *xdrs, void *buf, size_t n, asm_t *a);
bool asdf_restore_cache_is_empty(const asm_t *a);
void asdf_clear_restore_cache(asm_t *a);
