// The compression module: the section wrappers (cv, zlib, bzip2 and RWP
// codecs), their unwrap handlers, the mode chosen from a file's module
// arguments and the data filter of module programs. A compressed section's
// body: inner type/version and inner body length (big-endian), then the
// codec's stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"

struct idlist;
struct sv_t;
struct statattr;
struct XDR;

constexpr uint32_t COMPR_LZW = 0x1300;
constexpr uint32_t COMPR_CV = 0x1600;
constexpr uint32_t COMPR_RWP = 0x1601;
constexpr uint32_t COMPR_GZIP = 0xF000;
constexpr uint32_t COMPR_BZIP2 = 0xF100;

// Largest filter item on the stream.
constexpr uint32_t COMPR_FILTER_MAX = 9000;

// The mode of the save running in this thread: each save has its own, so
// concurrent saves never label data with another's codec.
struct compress_settings {
    uint32_t comprtype;    // section type of the mode; COMPR_CV at start
    int comprlevel;        // -1: the mode's default
    unsigned char method;  // method byte of the last filter compression
    int nocompress;        // the current file's filter items go stored
};
compress_settings *compress_settings_get();
// The calling thread's settings into a block of ASM_WRAP_STATE_BYTES, and
// back from one: the data writer's wrapping workers code as the writer does.
void compress_wrap_state_save(void *block);
void compress_wrap_state_load(const void *block);

// Chooses the mode from a file's module arguments (after the module name):
// "-default", "-gzip", "-bzip2", "-<digits>" for the level. An unknown
// option leaves no mode (the cv default). Returns the section type chosen.
uint32_t compress_select_mode(const idlist *args);
// A setting's words for the mode, blank-separated: one of "-default",
// "-gzip", "-bzip2" and at most one level "-<digits>" in that mode's range
// ("-gzip -1"). Blank text is the cv default. Stricter than the module's
// arguments: an unknown word, a level alone or out of range is false and
// leaves *type and *level as they were.
bool compress_mode_from_text(const char *text, uint32_t *type, int *level);
// Makes type and level (as compress_mode_from_text gives them) the calling
// thread's mode for the wraps that follow.
void compress_use_mode(uint32_t type, int level);
// default_query, then the mode from args; the query's result.
int compress_query(sv_t *sv, statattr *st, const idlist *args);
// The module's query: compress_query with the options of the directive that
// chose the module (the save's module record after its name).
int compressasm_query(sv_t *sv, statattr *st);

// Compresses by the thread's mode into out (capacity bytes); the length, or
// -1 when it failed or did not fit. *method gets the filter's method byte.
long compress_buffer(const unsigned char *in, size_t n, unsigned char *out, size_t capacity,
                     unsigned char *method);

// Puts this module's codecs into ops: the wraps of Compress_wrapper and
// RWPcompress_wrapper and the unwraps of their section types (contract:
// asm_seam.h). For asm_layer_install.
void compress_seam_codecs(asm_seam_ops *ops);

// Data filter of module programs: length 0 ends the file's data. Saving
// ('s') turns data into an item (method byte, coded or stored bytes);
// otherwise data is an item and becomes its plain bytes. The result goes to
// the stream as XDR TRUE and bytes (at most 9000). 3, or 5 on failure.
int compress_filter(XDR *xdrs, const unsigned char *data, uint32_t len, const char *name,
                    char mode);

// The data of a file this module saved before sections existed: items (XDR
// TRUE, then at most 9000 bytes: 0x7F and an LZW stream, or 0 and stored
// bytes) until FALSE, written to f's file at f->offset on. 0 at the end of
// the data; after a failure the rest of the file's data is dropped with
// consume_filedata and f->status is returned.
int compress_recover_data(XDR *xdrs, fhandle_t *f, const char *name, int mode);

// The module's filter in the save state's shape: stream is the XDR stream,
// the thread's walk state gives the name and the direction. 3, or 5.
long compressasm_filter(void *stream, void *buf, long n);

struct svsess_t;
struct sfhead;
struct uca;
// The module's recover of one save file: unix_recover, with the old item
// form's data read by compress_recover_data.
int compress_recover(svsess_t *ctx, sfhead *h, uca *attrs);
