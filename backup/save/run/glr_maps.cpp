// The granular-recovery offset-map request of a save set, moved into the walk's offset-map record.
#include "backup/save/run/glr_maps.h"

#include <cstring>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_save.h"

void save_glr_record_init(save_glr_record *r)
{
    glr_om_init(&r->om);
    r->attrs = nullptr;
}

void save_glr_record_free(save_glr_record *r)
{
    glr_om_free(&r->om);
    // Initialised again after the free, so the record can serve another save set.
    glr_om_init(&r->om);
    attrlist_free(r->attrs);
    r->attrs = nullptr;
}

int setup_glr_offset_maps(sv_t *svp, attr **cap)
{
    if (!svp || !cap || !svp->sv_glr_om) {
        msg_print(0, 55000, MSG_STDERR,
                  svp && cap ? "Unexpected error. The svp->sv_glr_om sttucture is NULL. GLR "
                               "offset maps will not be created.\n"
                             : "Unexpected error. The svp or cap structure is NULL. GLR offset "
                               "maps will not be created.\n");
        return 0;
    }
    // The cast relies on om being the first member and on sv_glr_om pointing into a
    // save_glr_record.
    auto *r = static_cast<save_glr_record *>(svp->sv_glr_om);
    // A save set without its own request follows the record: once an earlier one has turned maps
    // on, the answer stays 1.
    if (!attrlist_hasattr(*cap, "*GLR_OFFSET_MAP", "Yes"))
        return r->om.enabled ? 1 : 0;
    const attr *hint = attrlist_find(*cap, "*GLR_HINT");
    // A hint without values counts as missing, and it also turns off maps that an earlier save set
    // had enabled.
    if (!hint || !hint->values) {
        msg_print(0, 52000, MSG_STDERR,
                  "The QVRATTR_GLR_HINT attribute is not present. GLR offset maps will not be "
                  "created.\n");
        r->om.enabled = FALSE;
        return 0;
    }
    r->om.enabled = TRUE;
    attrlist_set(&r->attrs, "*GLR_OFFSET_MAP", "Yes");
    // hint points into *cap, so its values go to the record before attr_delete removes the
    // attribute.
    attrlist_setlist(&r->attrs, "*GLR_HINT", hint->values);
    attr_delete(cap, "*GLR_OFFSET_MAP");
    attr_delete(cap, "*GLR_HINT");
    return 1;
}

int finish_glr_offset_maps(sv_t *svp)
{
    if (!svp || !svp->sv_glr_om)
        return 1;
    auto *r = static_cast<save_glr_record *>(svp->sv_glr_om);
    if (!r->om.enabled)
        return 1;
    glr_status_t st{};
    st.requested = TRUE;
    // A map counts as made only if the writer is active and has a file name; otherwise the outcome
    // is still recorded, as a requested map that failed.
    st.success = r->om.active && r->om.file_name ? TRUE : FALSE;
    st.om_file_name = r->om.file_name;
    st.ssid = r->om.ssid;
    // finalize_glr_status frees its copy; a later save set of the run keeps
    // the request.
    st.extra_attrs = attrlist_dup(r->attrs);
    return finalize_glr_status(&st) ? 1 : 0;
}
