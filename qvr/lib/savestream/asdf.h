// ASDF section framing: the section header, the writer in its three forms
// (in line, in buckets, into the immediate-save buffer) and the readers
// with their reusable, aligned read buffer.
//
// A section in memory is its 8-byte header followed by the body. A section
// of type 0 and length 0 ends a save file; a reader refuses a type word
// below 256 that carries a body, and bucket data past the section.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

struct asdf_hdr {
    uint32_t typevers;  // type in the upper bytes, version in the low byte
    uint32_t length;    // body bytes without padding
};

// The form with a 64-bit length for type words from 0xAAAA0000 on.
struct asdf_hdr64 {
    uint32_t typevers;
    uint64_t length;
};

constexpr uint32_t ASDF_TYPEVERS_LARGE = 0xAAA9FFFFu;  // above: 64-bit length
constexpr uint32_t ASDF_BUCKET_SIZE = 8192;
// The longest section body a reader accepts.
constexpr uint32_t ASDF_SECTION_MAX = 256u * 1024 * 1024;

// Read alignment (8192): everything after a body's first 4 bytes starts on
// a multiple of it. Set before readers run.
extern uint32_t Qvr_read_align;
// Readers may take bodies in place from the stream's buffer (1).
extern int Try_inline;
// Calls of xdr_fastbytes that reached the data, and those that copied.
extern std::atomic<uint64_t> Fastbytes_calls;
extern std::atomic<uint64_t> Fastbytes_copies;

// Called before every section write: continues the save set at the cut-off
// (installed by the session bookkeeping; absent: no cut-off). False fails
// the write.
extern bool_t (*Asdf_ss_cutoff)(XDR *xdrs);
// Copies n bytes into the immediate-save buffer (installed by the immediate
// save; absent: immediate writes fail).
extern bool_t (*Asdf_immediate_put)(const char *bytes, uint32_t n);

// The mode argument of asdf_write_section that selects immediate mode.
#define ASDF_IMMEDIATE (reinterpret_cast<void *>(1))

bool_t xdr_asdf_hdr(XDR *xdrs, asdf_hdr *hdr);
// Encoding a length above 32 bits with a small type word fails.
bool_t xdr_asdf_hdr64(XDR *xdrs, asdf_hdr64 *hdr);

// Writes one section; its header is turned to network order in place.
// split 0: in line; else the leading bytes that the first bucket carries
// beyond its 8192 data bytes (the caller then owns 8 writable bytes in front
// of the header). mode: absent (body follows the header), ASDF_IMMEDIATE,
// or the body apart from the header (in line only). Contiguous sections
// need up to 3 writable bytes after the body for padding.
bool_t asdf_write_section(XDR *xdrs, uint32_t split, asdf_hdr *section, void *mode);
// Writes one section in line whose first prefix bytes (its header and the
// wrappers' headers, a multiple of 4) lie at section and the rest apart at
// body, which is only read; the header is turned to network order in place.
// FALSE when the prefix does not fit the section or the stream refused.
bool_t asdf_write_section_from(XDR *xdrs, asdf_hdr *section, uint32_t prefix, const void *body);

// Reads a header and its body into the caller's reusable buffer (*holder,
// *capacity; free(*holder) when done). On success *section is the header
// in host order and *body the body (in place in the stream's buffer when
// inline_ok allows it). A bucket list that ends reads as type 0, length 0.
// On failure the holder stays valid.
bool_t asdf_read_section(XDR *xdrs, bool_t bucketless, bool_t inline_ok, asdf_hdr **section,
                         char **holder, char **body, uint32_t *capacity);
bool_t asdf_read_section_header(XDR *xdrs, bool_t bucketless, uint32_t *first_bucket_len,
                                asdf_hdr **section, char **holder, char **aligned,
                                uint32_t *capacity);
bool_t asdf_read_section_body(XDR *xdrs, bool_t bucketless, uint32_t first_bucket_len,
                              bool_t inline_ok, asdf_hdr *section, char **body);
// Where asdf_read_section_body puts a section's body in the holder.
unsigned char *asdf_section_body(asdf_hdr *section);

// Grows the buffer to size (rounded to 4) plus alignment room; keeps it
// when it is big enough. Failure (message 86523) leaves *out absent and
// *capacity 0.
bool_t alloc_buffer(uint64_t size, char **holder, char **out, uint32_t *capacity);
void do_alignment(char **holder, char **out);

// Decode-only counted bytes: *len holds the capacity on entry and the
// length on success. The answer points into the stream's buffer or at
// buffer; absent (and *len 0) on failure or a length above the capacity.
char *xdr_fastbytes(XDR *xdrs, char *buffer, uint32_t *len);

// Writes a save file's end: the terminating section (bucketless) or a
// false boolean, then the checksum; then runs the session's end hook. Every
// step runs; any failure makes the answer false.
bool_t savefile_fini(XDR *xdrs, bool_t bucketless, uint32_t checksum);

struct saverec;
// The checksum type (sf_chksumtype) of a save file whose end checksum is
// savefile_record_sum of its record; any other type's checksum says nothing.
constexpr uint64_t SF_CHKSUM_RECORD = 0x4B524331u;
// The POSIX cksum of the record's tail as it travels (name, file id, module
// records, attribute type and blob): the save time, id and size that a
// session writes in are not in it. False when the tail does not encode.
bool savefile_record_sum(const saverec *sr, uint32_t *sum);
