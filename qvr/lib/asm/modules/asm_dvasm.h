// The walker's dedup module: files saved through the dedup agent (only a
// hash id enters the save stream for a file the agent knows) and 0x7300
// sections recovered by asking the agent for the data of their hash id.
#pragma once

#include <cstdint>

#include "qvr/lib/transports/ddup_end.h"

struct sv_t;
struct asm_t;
struct asm_entry_t;
struct fhandle_t;
struct asdf_hdr;

// The states the module uses on this thread (absent: files fail, level 5).
// The save program and the recover command own them.
void dvasm_set_state(dvasm_state *st);
dvasm_state *dvasm_get_state();
void dvasm_set_recover_state(dvasm_recover_state *st);
dvasm_recover_state *dvasm_get_recover_state();

// The module's save function (handle: the walker's fhandle_t).
void dvasm_savedata(sv_t *sv, void *cattr, void *handle);

// The recover operation of a 0x7300 section (body: the hash id).
void dvasm_recover_data(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                        unsigned char *body);
// The walker's module recover operation with 0x7300 handled here, every
// other type passed to asm_md_recover.
void dvasm_module_recover(uint32_t typevers, asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f,
                          asdf_hdr *h, unsigned char *body);
