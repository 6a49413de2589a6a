// The recover of an entry's metadata sections: ACLs, extended attributes, Windows and passwords.
#include "qvr/lib/asm/recover/asm_mdrecover.h"

#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/walk/asm_xattr.h"

void asm_md_recover(uint32_t typevers, asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f,
                    asdf_hdr *h, unsigned char *body)
{
    // The sections apply to the file itself: it is made now.
    recover_make_pending(f);
    // A target without an object (a node the recover left in place): the
    // ACL and attribute sections have nothing they may be applied to.
    const asm_md_target *t = asm_md_target_get();
    const bool no_object = t && t->fd < 0 && t->dfd < 0 && !t->leaf;
    switch (typevers) {
    case 0x3800:
    case 0x3900:
    case 0x0C00:
    case 0x5100:
    case 0x2600:
    case 0x2700:
    case 0x0D00:
    case 0x1100:
    case 0x0F00:
    case 0x6400:
    case 0x6300:
        if (no_object || recover_dir_keep_section(f, typevers, h, body))
            return;
        acl_recover_section(typevers, a, e, cattr, f, h, body);
        return;
    case 0x3A00:
    case 0x2000:
    case 0x2200:
    case 0x3300:
    case 0x5000:
    case 0x5200:
    case 0x5300:
    case 0x6200:
    case 0x5500:
        if (no_object || recover_dir_keep_section(f, typevers, h, body))
            return;
        xattr_recover_section(typevers, a, e, cattr, f, h, body);
        return;
    case 0x1C00:
        fmodule_recover_nt_data(a, e, cattr, f, h, body);
        return;
    case 0x1A00:
    case 0x1E00:
        fmodule_recover_password(a, e, cattr, f, h, body);
        return;
    default:
        return;  // other modules' sections: dropped here
    }
}
