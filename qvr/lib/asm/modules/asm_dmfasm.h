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
// The session mode for the index name space: 1 for 1, 2 for 3, else 0.
int dmf_session_mode(uint32_t name_space);
// Sets the attributes' has-ACL flag when the file's access ACL, or else its
// default ACL, has an entry (libacl as "libacl.so", bound once per process;
// a file system without ACLs turns the probe off for the process). DMF
// files get no ACL section.
void dmf_acl_probe(sv_t *sv, uca *attrs);
// Tests: bind libacl again at the next probe.
void dmf_acl_probe_reset();
int dmfasm_save(sv_t *sv, void *attrs, statattr *st);
// The estimate from the library's stat of the file: its record, both
// metadata parts and the data extents.
int dmfasm_count(sv_t *sv, void *attrs, statattr *st);
int dmfasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);
// A save file skipped: the thread's restore stream, if any, reset and the
// per-file flags cleared.
void dmfasm_consume_reset();
