// The Windows attribute section of the metadata hooks: six 32-bit words of
// a Windows file's attribute record as one 24-byte section of type 0x1B00,
// written without wrappers. Nothing of this platform's save installs it;
// it is there for callers that save Windows attribute records.
#pragma once

#include <cstdint>

struct sv_t;
struct fhandle_t;

constexpr uint32_t ASM_NT_ATTR_TYPE = 0x1B00;
constexpr uint32_t ASM_NT_ATTR_LEN = 24;

struct asm_nt_attrs {
    uint32_t words[6];
};

// Adds the section to the save's byte estimate.
void metadata_nt_count(sv_t *sv, const void *unused, fhandle_t *f);
// Writes the section (nothing while the save is stopping); a failed write
// posts 32177 and sets the handle's status to ERROR.
void metadata_nt_save(sv_t *sv, const asm_nt_attrs *attrs, fhandle_t *f);
