// The session's path lookup behind a settable table (see
// mm_seam.h).
#include "qvr/lib/sessions/mm_seam.h"

#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/sessions/recover_calls.h"

namespace {

errinfo *def_lookup(const char *key, int qualifier, qvr_lookup_reply *reply)
{
    qvr_key name{QVR_KEY_NAME, const_cast<char *>(key ? key : ""), {}};
    qvr_qtime when{QVR_QT_ASOF, qualifier};
    return qvr_lookup(&name, &when, reply);
}

const mm_seam_ops Default_ops = {def_lookup};
mm_seam_ops Ops = Default_ops;

}  // namespace

void mm_seam_set_ops(const mm_seam_ops *ops) { Ops = ops ? *ops : Default_ops; }
const mm_seam_ops *mm_seam_default_ops() { return &Default_ops; }

errinfo *qvr_lookup_path(const char *key, int qualifier, qvr_lookup_reply *reply)
{
    return Ops.qvr_lookup ? Ops.qvr_lookup(key, qualifier, reply) : def_lookup(key, qualifier, reply);
}
