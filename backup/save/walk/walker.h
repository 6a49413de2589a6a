// The save program's drivers of the file-system walker: the file-list
// callback of a save session, the walk points it takes (the save list's
// groups, or in an emitter one item of the director at a time), and the size
// estimate over a counting stream (which in a scout reports every name).
#pragma once

#include <cstdint>

#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"
#include "liblocal/text/qjyesno.h"
#include "rpc/lib/xdr/xdr.h"

struct asm_t;
struct svstate_t;

// Walks the calling thread's save_t list (or the director's items in an
// emitter) through its svp into xdrs, then ends the file list with FALSE
// unless the walk is an estimate. 1 when the walk went through, 0 on a walk
// error, a failed end marker or Quit. The stream's handle is copied into the
// walk context for the walk and copied back afterwards.
int walker(XDR *xdrs);
// The walk point after current (absent: the first). An emitter acknowledges
// current's item, reads the next one into scratch (its path owned by scratch
// until the next call) and sets *mntpt for a mount point; absent ends the walk
// and frees scratch's path array.
savelist *get_next_walk_point(savelist *current, savelist *scratch, int emitter, uint32_t *mntpt,
                              save_t *sp);
// Walks list into a counting stream: ssinfo->size and svp's counts get the
// estimate; with estimate set it is posted (and sent to the session's job).
// svp's own stream handle is put back afterwards.
void estimate_paths(ssinfo_t *ssinfo, savelist *list, sv_t *svp, save_flags_t *flags);
// The since-time of the next asm_save call, in the walker's block and in the
// walk's save state alike.
void set_since(asm_t *a, sv_t *sv, int64_t since);
// QVR_CHECKSUM in the environment as the module reads a yes/no setting:
// yes when absent or empty, unknown for a word that is neither.
qj_yesno_answer save_checksum_setting();
// The save state's wrappers as a walk starts and as each item resets them:
// the section CRC, unless QVR_CHECKSUM says no.
void set_default_wrappers(svstate_t *st);
