// The current object of a session and its opaque data and metadata key.
#include "xbsa/qxbsa_current.h"

#include <cstdlib>
#include <cstring>

#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/qxbsa_query.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"

namespace {

// The object the session works on: its save's, else its restore's, else
// its query's; absent when none has one.
qxbsa_object_t *current_object(qxbsa_session_t *s)
{
    if (s->saveset && s->saveset->current)
        return s->saveset->current;
    if (s->restore && s->restore->current)
        return s->restore->current;
    return qxbsa_query_current(s);
}

}  // namespace

int _qxbsa_decode_opaque_data(qxbsa_session_t *s, const qxbsa_object_t *o, uint32_t *length,
                              unsigned char **data)
{
    if (!o || !length || !data)
        return QXBSA_RC_BAD_PARAMETER;
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_decode_opaque_data"), [&] {
        *length = 0;
        *data = nullptr;
        const uint32_t n = o->stored.opaque_len;
        if (n == 0 || !o->stored.opaque_val)
            return 0;
        auto *copy = static_cast<unsigned char *>(calloc(1, n));
        if (!copy) {
            _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG, static_cast<long>(n),
                           "opaque data");
            return static_cast<int>(QXBSA_RC_ALLOCATION_FAILURE);
        }
        memcpy(copy, o->stored.opaque_val, n);
        *length = n;
        *data = copy;
        return 0;
    });
}

int _qxbsa_get_opaque_data(qxbsa_session_t *s, uint32_t *length, unsigned char **data)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_get_opaque_data"), [&] {
        if (!length || !data) {
            _qxbsa_bad_param(s, "opaque_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        *length = 0;
        *data = nullptr;
        return _qxbsa_decode_opaque_data(s, current_object(s), length, data);
    });
}

int _qxbsa_get_metadata_key(qxbsa_session_t *s, void **key)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_get_metadata_key"), [&] {
        if (!key) {
            _qxbsa_bad_param(s, "metadata_key_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        *key = nullptr;
        const qxbsa_object_t *o = current_object(s);
        if (!o)
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        *key = o->metadata;
        return 0;
    });
}
