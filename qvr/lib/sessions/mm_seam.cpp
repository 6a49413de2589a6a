// The session's path lookup behind a settable table (see
// mm_seam.h).
#include "qvr/lib/sessions/mm_seam.h"

#include "qvr/lib/sessions/session_seam.h"

namespace {

errinfo *def_lookup(const char *, int, qvr_lookup_reply *) { return mdb_assert_err("qvr_lookup"); }

const mm_seam_ops Default_ops = {def_lookup};
mm_seam_ops Ops = Default_ops;

}  // namespace

void mm_seam_set_ops(const mm_seam_ops *ops) { Ops = ops ? *ops : Default_ops; }
const mm_seam_ops *mm_seam_default_ops() { return &Default_ops; }

errinfo *qvr_lookup(const char *key, int qualifier, qvr_lookup_reply *reply)
{
    return Ops.qvr_lookup ? Ops.qvr_lookup(key, qualifier, reply) : def_lookup(key, qualifier, reply);
}
