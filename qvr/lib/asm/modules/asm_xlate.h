// The xlate module: a fixed XOR over what a file's save writes, so saved
// bytes are not plain text on the stream. Not encryption: no key. The
// section wrapper XORs each 32-bit word of a section body with the word
// constant (taken little-endian); the data filter XORs each byte with the
// byte constant. Scrambled section body: inner type/version and inner body
// length (big-endian), then the scrambled inner body.
#pragma once

#include <cstdint>

#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"

struct XDR;

// Fixed for every deliverable: saved data read back only with these.
constexpr unsigned char XLATE_BYTE = 0xA7;
constexpr uint32_t XLATE_WORD = 0x6D2B79F5u;
// Largest filter item on the stream.
constexpr uint32_t XLATE_ITEM_MAX = 9000;

// XORs n bytes as the words of a section body that starts at p (the word
// constant's little-endian bytes in turn).
void xlate_words(unsigned char *p, uint32_t n);

// Puts this module's codec into ops: the wrap of Xlate_wrapper and the
// unwrap of section type 0x1400 (contract: asm_seam.h; a section shorter
// than its own header or an inner length beyond the section is dropped
// with WARNING, the stream read past it). For asm_layer_install.
void xlate_seam_codecs(asm_seam_ops *ops);

// Data filter of module programs: length 0 ends the file's data. Scrambles
// data in place and writes it as XDR TRUE and bytes (items of at most
// 9000). Saving ('s') first checks the save set's size cut-off. 3, or 5.
int xlate_filter(XDR *xdrs, unsigned char *data, uint32_t len, const char *name, char mode);

// The data of a file an old save scrambled: items (XDR TRUE, bytes) until
// FALSE, unscrambled and written to f's file from f->offset on. 0 at the
// end of the data, else f->status (a short write drops the rest of the
// file's data and gives WARNING; a bad stream gives ERROR).
int xlate_recover_data(XDR *xdrs, fhandle_t *f, const char *name);

struct svsess_t;
struct sfhead;
struct uca;

// The module's recover: a save file of the old item form through
// xlate_recover_data, a sectioned one as the default module does (its
// sections unwrap on their own).
int xlate_recover(svsess_t *ctx, sfhead *h, uca *attrs);

// 1 when the thread's session works in index name space 1.
int asm_is_native_recover();
