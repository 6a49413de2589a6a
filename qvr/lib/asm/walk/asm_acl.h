// POSIX ACLs of files and directories through libacl, loaded at run time:
// the save hooks that mark and write the access (0x3800) and default
// (0x3900) ACL sections, the estimate, and their recover; the reports for
// other platforms' ACL sections. Without libacl every hook and handler
// does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct sv_t;
struct uca;
struct fhandle_t;
struct asm_t;
struct asm_entry_t;
struct asdf_hdr;

constexpr uint32_t ASDF_LINUX_ACL_TYPE = 0x3800;
constexpr uint32_t ASDF_LINUX_DFLT_ACL_TYPE = 0x3900;
// Has-ACL flag in the UNIX attributes' type word.
constexpr uint64_t UA_HAS_ACL = 0x20000000u;

typedef void (*acl_init_fn)(sv_t *sv, uca *attrs, int *fd);
typedef void (*acl_hook_fn)(sv_t *sv, uca *attrs, fhandle_t *f);
extern acl_init_fn acl_init_func;
extern acl_hook_fn acl_save_func;
extern acl_hook_fn acl_count_func;
void acl_file_init();

// 1 when libacl is bound (tried once per process).
int acl_avail();
// Tests: the library names tried next (absent: the system's), binding again.
void acl_library_reset(const char *first, const char *second);

void acl_linux_init(sv_t *sv, uca *attrs, int *fd);
void acl_linux_save(sv_t *sv, uca *attrs, fhandle_t *f);
void acl_linux_count(sv_t *sv, uca *attrs, fhandle_t *f);

// An ACL section body: its 8-byte big-endian size and the external form.
// True with *ext and *n when the size fits the body and the external form's
// own size word says the same (libacl reads as far as that word says).
bool acl_section_decode(const unsigned char *body, uint64_t length, const unsigned char **ext,
                        uint64_t *n);

// The recover of the ACL section types (Linux ones set, others reported).
void acl_recover_section(uint32_t type, asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f,
                         asdf_hdr *h, unsigned char *body);
