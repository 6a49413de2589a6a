// Stored XBSA objects as object records and caller descriptors: decoding a
// save record's stored descriptor and copy id, and filling an
// ObjectDescriptor from an object record.
#pragma once

#include "xbsa/qxbsa_object.h"

// The record's contents move into the new object; the record is left zeroed.
int _qxbsa_decode_saverec(qxbsa_session_t *s, qxbsa_object_t **out, saverec *record);
int _qxbsa_set_objectdescriptor(qxbsa_session_t *s, ObjectDescriptor *d, const qxbsa_object_t *o);
