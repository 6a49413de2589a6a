// The save-file layer's path lookup (see mm_seam.h).
#include "qvr/lib/sessions/mm_seam.h"

#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/sessions/recover_calls.h"

// Builds the lookup's name and time on its own stack and passes back qvr_lookup's error unchanged.
errinfo *qvr_lookup_path(const char *key, int qualifier, qvr_lookup_reply *reply)
{
    // A null key becomes an empty name.
    qvr_key name{QVR_KEY_NAME, const_cast<char *>(key ? key : ""), {}};
    qvr_qtime when{QVR_QT_ASOF, qualifier};
    return qvr_lookup(&name, &when, reply);
}
