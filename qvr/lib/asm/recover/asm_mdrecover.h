// The recover of an entry's metadata sections: ACLs and extended attributes
// onto the object the recover set as target (asm_md_target_set), or kept for
// the end of the run when that object is a directory whose record waits
// (recover_dirs_wait); the Windows data and password sections to the file
// module's handlers.
#pragma once

#include <cstdint>

struct asm_t;
struct asm_entry_t;
struct asdf_hdr;
struct fhandle_t;

// The recover operation of the module-owned section types; other types are
// dropped. With a target that has no object, ACL and attribute sections are
// dropped too.
void asm_md_recover(uint32_t typevers, asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f,
                    asdf_hdr *h, unsigned char *body);
