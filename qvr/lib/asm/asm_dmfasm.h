// The DMF module: files of the data migration facility saved and recovered
// through its backup library ("libbapi.so", which needs "libhandle.so"),
// both loaded at run time: an opaque metadata stream in 0x4000 sections
// around the data still on disk (data sections with relative hole
// offsets). The library is handed the recovered file through the
// descriptor the recover made, never through its name again.
#pragma once

#include <cstdint>

struct sv_t;
struct svsess_t;
struct sfhead;
struct statattr;
struct uca;

constexpr uint32_t DMF_META_TYPE = 0x4000;
// Largest hole step and pending offset of one data section.
constexpr uint64_t DMF_HOLE_STEP = 0xC0000000ull;

// The libraries loaded, by name or path (default "libhandle.so" and
// "libbapi.so"); set before the first DMF file.
extern const char *Dmf_handle_library;
extern const char *Dmf_bapi_library;

// 1 when both libraries opened and all sixteen calls were found.
int bapi_avail();
int dmfasm_save(sv_t *sv, void *attrs, statattr *st);
int dmfasm_count(sv_t *sv, void *attrs, statattr *st);
int dmfasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);
