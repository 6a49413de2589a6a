// Installs the walker's operations behind the save-stream seam.
#include "qvr/lib/asm/asm_install.h"

#include "qvr/lib/asm/asm_modlist.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/asm/modules/asm_consume.h"
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/asm/modules/asm_dvasm.h"
#include "qvr/lib/asm/modules/asm_extasm.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "qvr/lib/asm/modules/asm_xlate.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/session_attrs.h"

namespace {

void emitter_keepalive()
{
    mbs_note_emitter_ka();
}
bool native_recover()
{
    // Only an answer of 1 counts as yes; any other value reads as false.
    return asm_is_native_recover() == 1;
}
// Goes with the skip_holes slot: the walker brings its own skip, so the answer is fixed.
int can_skip_holes()
{
    return 1;
}

}  // namespace

// Fills one local table and hands it over in a single call. The two codec helpers write into the
// same table, so they have to run before asm_seam_set, and a new slot belongs above that call too.
// asm_modlist_install hands over the same constants here as it did at program start.
void asm_layer_install()
{
    asm_seam_ops ops{};
    ops.incr_recover_errors = asm_incr_recover_errors;
    ops.emitter_keepalive = emitter_keepalive;
    ops.module_recover = dvasm_module_recover;
    ops.skip_holes = file_skip_holes;
    ops.read = asm_io_read;
    ops.write = asm_io_write;
    ops.lseek = asm_io_lseek;
    ops.has_skip_holes = can_skip_holes;
    ops.wrap_state_save = compress_wrap_state_save;
    ops.wrap_state_load = compress_wrap_state_load;
    ops.consume_filedata = asm_consume_filedata;
    ops.native_recover = native_recover;
    ops.encryption_at_rest = asm_get_encryption_at_rest;
    compress_seam_codecs(&ops);
    xlate_seam_codecs(&ops);
    asm_seam_set(ops);
    asm_modlist_install();
    asm_t_set_release(asm_walker_release);
    Asm_walk = asm_walk;
    extasm_install();
    sv_cr_enabled_set_hook(asm_cr_enabled);
}
