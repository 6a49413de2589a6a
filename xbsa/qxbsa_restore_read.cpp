// Reading one section of a restored object out of the recover stream or
// the dedup agent's data channel.
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_readahead.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "messages/errtype.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"

int _qxbsa_read_and_unwrap_asdf_section(qxbsa_session_t *s, XDR *stream, qxbsa_object_t *o,
                                        asdf_hdr **h, unsigned char *dst, size_t room,
                                        size_t *placed)
{
    size_t none = 0;
    if (!placed)
        placed = &none;
    *placed = 0;
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    asm_t *a = get_asm_t_varp();
    auto *fh = o ? static_cast<qxbsa_filehandle_t *>(o->file) : nullptr;
    if (h)
        *h = nullptr;
    // Sections straight into the caller's buffer stay on this thread; coded
    // ones are read on and decoded on workers.
    if (fh && dst && stream && !fh->ahead_tried) {
        fh->ahead_tried = 1;
        fh->ahead = asdf_section_reader_open(stream);
    }
    if (!stream || !fh || !h ||
        !asdf_read_and_unwrap_section_into(stream, &fh->fh, a, h, QXBSA_SAVE_SECTION_TYPE, dst,
                                           room, placed, fh->ahead) ||
        !*h) {
        *placed = 0;
        // The header lies in the cache emptied here: none is handed back.
        if (h)
            *h = nullptr;
        asdf_clear_restore_cache(a);
        // A stream cut by the server is not a damaged save set: say which.
        if (errinfo *cut = mm_connection_failure(get_qvr_t_varp()->qvr_mm_handle)) {
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, cut->text);
            err_free(cut);
        } else {
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                           "asdf_read_and_unwrap_section");
        }
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    return 0;
}
