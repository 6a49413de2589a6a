// Section types, the registries that find by type the operation removing a
// wrapper (unwrap) and the one applying a plain section (recover, verify),
// and the wrapper chain: descriptors, writing a section through the chain
// and peeling the wrappers off again. The POSIX CRC wrapper lives here.
//
// Buffers: wrapper outputs go to the thread's second and third section
// buffers in turn, never into the buffer that holds the caller's data (a
// read buffer may still hold the file's next data runs).
#pragma once

#include <cstdint>

#include "qvr/lib/savestream/asm_seam.h"

struct XDR;

constexpr uint32_t ASDF_DATA_TYPE = 0x0100;
constexpr uint32_t ASDF_DATA2_TYPE = 0x7400;
constexpr uint32_t ASDF_SEEK_TYPE = 0x2100;
constexpr uint32_t ASDF_LOG_TYPE = 0x1200;
constexpr uint32_t ASDF_CRC1_TYPE = 0x1701;
constexpr uint32_t ASDF_CRC0_TYPE = 0x1700;
constexpr uint32_t ASDF_CV_TYPE = 0x1600;
constexpr uint32_t ASDF_LZW_TYPE = 0x1300;
constexpr uint32_t ASDF_XLATE_TYPE = 0x1400;
// Largest inner section a buffered unwrap makes room for.
constexpr uint64_t ASDF_MAX_INNER = 0x40000000;

struct asdf_unwrap_entry {
    const char *name;
    int announced;  // the verbose line was posted for the current file
    uint32_t typevers;
    uint32_t in_place;  // 1: unwraps inside the section's own buffer
    uint32_t extra;     // output bytes beyond the inner length
    asdf_unwrap_fn unwrap;
    asdf_unwrap_entry *next;
};

struct asdf_handler_entry {
    uint32_t typevers;
    asdf_recover_fn recover;
    asdf_recover_fn verify;
    const asdf_handler_entry *next;
};

struct asdf_wrapper {
    const char *name;
    uint32_t in_place;
    uint32_t buffer_percent;
    uint32_t min_length;
    uint32_t count_ratio;
    uint32_t header_bytes;
    uint32_t slack;
    asdf_wrap_fn wrap;
    asdf_wrapper *next;
};

extern asdf_unwrap_entry *const Default_unwrap_list;
extern const asdf_handler_entry *const Default_handler_list;
extern const asdf_wrapper RWPcompress_wrapper;
extern const asdf_wrapper Aes_wrapper;
extern const asdf_wrapper Compress_wrapper;
extern const asdf_wrapper PosixCRC_wrapper;
extern const asdf_wrapper Xlate_wrapper;

// The recover (mode 'r') or verify operation of typevers in the thread's
// registry; absent when no entry has the type.
asdf_recover_fn asdf_find_handler(uint32_t typevers, const asm_t *a);
// The unwrap entry of a wrapper type; absent for a base section.
asdf_unwrap_entry *asdf_find_unwrap(uint32_t typevers);
void asdf_null_handler(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                       unsigned char *body);
// Clears the announced flags (a verbose recover starts).
void asdf_unannounce();

// Removes every wrapper of the section at hdr (host order) whose body is at
// *body; returns the innermost header (host order) with *body at its body,
// or absent when an unwrap failed (f->status tells how badly).
asdf_hdr *asdf_unwrap_section(asdf_hdr *hdr, fhandle_t *f, unsigned char **body, asm_t *a);
// As asdf_unwrap_section, with the outputs in *outs[0] and *outs[1] in turn
// (never the one holding the input), stopping at the first wrapper type for
// which stop (absent: none) says true: that header is returned. a is only
// read for a verbose recover's name (absent: the thread's).
asdf_hdr *asdf_unwrap_section_until(asdf_hdr *hdr, fhandle_t *f, unsigned char **body, asm_t *a,
                                    asm_secbuf *outs[2], bool (*stop)(uint32_t typevers));
// Per thread: a codec's unwrap on this thread posts no message when it
// fails (it still raises f->status); whoever set it unwraps a failed section
// again on a thread that posts. Off by default.
void asdf_set_unwrap_quiet(bool quiet);
bool asdf_unwrap_quiet();
// Told each wrapper type asdf_unwrap_section removes, before it is removed
// (the copy-and-stub recover records them); false fails the unwrap with
// ERROR. Per thread; absent (the default): nobody is told.
typedef bool (*asdf_unwrap_note_fn)(uint32_t typevers);
void asdf_set_unwrap_note(asdf_unwrap_note_fn fn);
// Whether this thread's unwraps are told to someone.
bool asdf_unwrap_noted();

// Wraps and writes one section whose body is at data (8 bytes free in front
// for the header, plus header_bytes for each in-place wrapper, plus 8 for a
// bucket prefix; 3 bytes of room behind). source: absent, 1 for immediate
// mode, or a separate body, only read: under CRCs alone it is sent from
// where it lies in line (copied to data for buckets). False when the section
// was not written: Quit is then set, or f->status is ERROR from a wrapper
// that must not go on.
bool asdf_output_section1(XDR *xdrs, unsigned char *data, uint32_t length, uint32_t typevers,
                          fhandle_t *f, const asdf_wrapper *chain, void *source);
bool asdf_output_section(XDR *xdrs, unsigned char *data, uint32_t length, uint32_t typevers,
                         fhandle_t *f, const asdf_wrapper *chain);

// The two halves of asdf_output_section1, for a writer that wraps on other
// threads. asdf_wrap_chain passes the section at hdr (host order) through
// the descriptors from `from` up to, not including, `to`, buffered outputs
// going to *outs[0] and *outs[1] in turn (never the one holding the input),
// and adds their header bytes to *header_total. Absent when an output buffer
// could not be had (*nomem) or a wrapper set f->status ERROR. It posts
// nothing and leaves Quit alone: safe on any thread whose f and outs are its own.
asdf_hdr *asdf_wrap_chain(asdf_hdr *hdr, const asdf_wrapper *from, const asdf_wrapper *to,
                          fhandle_t *f, void **source, asm_secbuf *outs[2], uint32_t *header_total,
                          bool *nomem);
// What asdf_output_section1 does when a buffer could not be had: Quit set,
// message 183110.
void asdf_post_no_memory();
// Writes a wrapped section (cur, host order) with the split its header
// total and the caller's typevers give; false with Quit set when it fails.
bool asdf_write_wrapped(XDR *xdrs, asdf_hdr *cur, uint32_t header_total, uint32_t typevers,
                        fhandle_t *f, void *source);
// The debug line asdf_output_section1 prints before wrapping.
void asdf_debug_unwrapped(uint32_t typevers, uint32_t length);

// POSIX CRC wrapper.
asdf_hdr *asdf_posixcrc_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source);
asdf_hdr *asdf_posixcrc1_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f);
asdf_hdr *asdf_posixcrc_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f);
// What a CRC wrapper's unwrap does when the computed value is not the stored
// one (v1: the CRC1 wrapper): message 87284, f at least WARNING and marked.
void asdf_crc_mismatch(uint32_t computed, uint32_t stored, fhandle_t *f, bool v1);

// Makes b hold at least size bytes from its data pointer (16-byte aligned);
// false when memory is short, b unchanged.
bool asm_secbuf_reserve(asm_secbuf *b, uint64_t size);
