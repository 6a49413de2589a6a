// Directory objects: the list of names under one object path saved as XBSA
// objects of type BSAObjectType_DIRECTORY, split into 8 KB records (the head
// object and its continuations "<path>/<n>/") when the list is long.
#pragma once

#include "xbsa/qxbsa_session.h"

struct dosdirentry;

extern "C" {
// Saves the entry list as the data of the directory object d (objectType
// BSAObjectType_DIRECTORY, else 35 and nothing saved) in the session's open
// transaction. Takes the list and frees it on every path. The data of each
// object is a 4-byte host-order length (the XDR size + 4) and the XDR entry
// list; a list that needs more than one object is saved as continuations
// d's pathName + "/<1>/", "/<2>/", ... first, each but the last ended by the
// entry naming the next, then the head object under pathName, whose list
// ends with "/<1>/". The first failure ends the save: no head object is
// written after a failed continuation, and the failure is the result.
// De-duplication is off for these objects and set back afterwards; d's
// pathName is as it was on return. Not thread-safe (the session's).
int _qxbsa_save_dosdir(qxbsa_session_t *s, ObjectDescriptor *d, dosdirentry *list);
// One object of the save: the list (first .. the end) encoded into the
// 8192-byte buffer as the head says and saved under d's pathName
// (BSACreateObject, BSAEndData). The list stays the caller's.
int _qxbsa_encode_save_dosdir(qxbsa_session_t *s, ObjectDescriptor *d, dosdirentry *list,
                              char *buffer);
}
