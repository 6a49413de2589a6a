// The SAP IQ helpers' XBSA calls: ending a session, the names and object
// information of IQ objects and the directory objects of a backup's
// dbspaces. No shared state; a handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <ctime>

#include "xbsa/xbsa.h"

struct dosdirentry;

// BSAEndTxn with vote, then BSATerminate (which runs even when the end
// failed). 0, or -1 with 170513 or 170514 (or the XBSA layer's text) in err.
int iq_deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size);
// Object space "/" + space, path "/" + path ("/" for an absent path). 0, or
// -1 when either would not fit (the name is then left empty).
int iq_set_up_obj_name(ObjectName *name, const char *space, const char *path);
// "<selective type>:<level name>:0", cut to size - 1 bytes.
void iq_set_up_object_info(char *buffer, size_t size, int selective_type, int level);
// Saves the directory object space:path (owner, the effective user as
// application owner, information from selective type and level) listing
// *names. Takes the list over and empties *names on every path. On failure
// writes the reason into err (170503 when nothing better is known), ends
// the transaction (abort) and terminates the session; 0 or -1.
int iq_create_dir_entry(BSA_Handle handle, const char *space, const char *path, time_t created,
                        time_t modified, int selective_type, int level, const char *owner,
                        dosdirentry **names, char *err, size_t size);
