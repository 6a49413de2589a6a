// The object a session works on (its save's, else its restore's, else its
// query's) and the accessors of that object's opaque data and metadata key.
#pragma once

#include <cstdint>

#include "xbsa/qxbsa_object.h"

// The opaque data the current object (the save's, else the restore's, else
// the query's) was stored with: *data a new buffer the caller frees, absent
// with *length 0 for an object stored without any. 1074 without a current
// object (no message), 1073 without memory.
int _qxbsa_get_opaque_data(qxbsa_session_t *s, uint32_t *length, unsigned char **data);
// The same for a given object; an absent argument is 1074 without a frame.
int _qxbsa_decode_opaque_data(qxbsa_session_t *s, const qxbsa_object_t *o, uint32_t *length,
                              unsigned char **data);
// The current object's application metadata, still owned by the object (do
// not free it or use it after the object is gone); 1074 without one.
int _qxbsa_get_metadata_key(qxbsa_session_t *s, void **key);
