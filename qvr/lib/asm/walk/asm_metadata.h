// The metadata sections of one entry (ACLs, extended attributes, other
// platforms' metadata): the hooks the default save calls around the save
// record and the object a recover applies the sections to (the recover of
// the sections themselves is asm_md_recover's, on the recover side).
#pragma once

#include <cstddef>
#include <cstdint>

struct sv_t;
struct uca;
struct fhandle_t;

// Where a recover applies an entry's metadata: the object's own descriptor
// (regular file, directory, FIFO), else its parent's descriptor and its
// name there; a symbolic link gets none. Neither descriptor nor name: no
// object, and ACL and attribute sections are dropped.
struct asm_md_target {
    int fd;
    int dfd;
    const char *leaf;
    int symlink;
};
// Per thread; absent clears. Setting forgets a capability kept for an
// earlier file.
void asm_md_target_set(const asm_md_target *t);
const asm_md_target *asm_md_target_get();
// The descriptor metadata is set through, or -1.
int asm_md_fd(const fhandle_t *f);
// A path that reaches the object without following a link below the
// recover's root ("/proc/self/fd/..."), or name when no target is set.
const char *asm_md_path(const char *name, char *buf, size_t size);
// 1 when the object is a symbolic link (by the target or the attributes).
int asm_md_is_symlink(const void *cattr);

// Before the save record (may mark the attributes), after it (writes the
// sections: extended attributes, then ACLs, then the extension hooks) and
// in an estimate.
void asm_md_prepare(sv_t *sv, uca *attrs, fhandle_t *f);
void asm_md_save(sv_t *sv, uca *attrs, fhandle_t *f);
void asm_md_count(sv_t *sv, uca *attrs, fhandle_t *f);

// Writes one metadata section body (8 bytes of header room in front, see
// asdf_output_section) through the save state's wrappers; false when it did
// not go out.
bool asm_md_output(sv_t *sv, unsigned char *data, uint32_t length, uint32_t typevers, fhandle_t *f);
// Room a metadata body needs in front of it and behind it.
constexpr size_t ASM_MD_FRONT = 256;
constexpr size_t ASM_MD_BACK = 64;
// Adds a section of size bytes to the estimate.
void asm_md_add_count(sv_t *sv, uint64_t size, fhandle_t *f);

// Raises f->status to at least v.
void asm_md_raise(fhandle_t *f, int v);
