#include "qvr/lib/asm/asm_install.h"

#include "qvr/lib/asm/asm_crwalk.h"
#include "qvr/lib/asm/asm_save.h"
#include "qvr/lib/asm/asm_state.h"
#include "qvr/lib/asm/asm_walk.h"
#include "qvr/lib/asm/mbs.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/session_attrs.h"

namespace {

void emitter_keepalive() { mbs_note_emitter_ka(); }

}  // namespace

void asm_layer_install()
{
    asm_seam_ops ops{};
    ops.incr_recover_errors = asm_incr_recover_errors;
    ops.emitter_keepalive = emitter_keepalive;
    asm_seam_set(ops);
    Asm_walk = asm_walk;
    sv_cr_enabled_set_hook(asm_cr_enabled);
}
