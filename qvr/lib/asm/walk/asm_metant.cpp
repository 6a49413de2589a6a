// The Windows attribute section (type 0x1B00) of the metadata hooks.
#include "qvr/lib/asm/walk/asm_metant.h"

#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"

void metadata_nt_count(sv_t *sv, const void *, fhandle_t *f)
{
    if (!sv)
        return;
    // No wrappers: the estimate is that of the bare section.
    asm_module_t module{nullptr, nullptr, 0};
    asm_entry_t e{sv->sv_name, get_asm_t_varp(), &module};
    sv->sv_data_bytes += asdf_count(&e, ASM_NT_ATTR_LEN, ASM_NT_ATTR_LEN, 8, f);
}

void metadata_nt_save(sv_t *sv, const asm_nt_attrs *attrs, fhandle_t *f)
{
    if (!sv || !sv->sv_sess || !attrs || Quit)
        return;
    // Room in front for the header and a bucket prefix; padding behind.
    alignas(8) unsigned char buf[16 + ASM_NT_ATTR_LEN + 8]{};
    unsigned char *body = buf + 16;
    for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 4; ++b)
            body[i * 4 + b] = static_cast<unsigned char>(attrs->words[i] >> (24 - 8 * b));
    if (!asdf_output_section(&sv->sv_sess->sv_xdr, body, ASM_NT_ATTR_LEN, ASM_NT_ATTR_TYPE, f,
                             nullptr)) {
        if (f)
            f->status = ASM_ERROR;
        asm_post(32177, 2, false, "xdr of win32 attributes failed for `%s'\n", ARGDESC_STRING,
                 sv->sv_name && *sv->sv_name ? sv->sv_name : "./");
    }
}
