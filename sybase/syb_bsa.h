// The XBSA helpers of the Sybase libraries: the session's opening and
// closing, owner names and the directory objects of a backup's entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xbsa/xbsa.h"

struct dosdirentry;

// Fills owner with name (cut at 63 characters) and, when use_effective is 1
// and app_owner is absent, the effective user's name; app_owner otherwise.
void set_up_obj_owner(ObjectOwner *owner, const char *name, const char *app_owner,
                      int use_effective);

// BSAInit then BSABeginTxn. 0 with the handle in *slot; -1 with *slot 0 and
// the reason in err (at most size - 1 bytes). A failed BeginTxn terminates
// the session it opened. Not thread-safe for one slot.
int init_bsa(BSA_Handle *slot, ObjectOwner *owner, char **env, char *err, size_t size);

// BSAEndTxn with vote, then BSATerminate, which runs even when the end
// failed. 0, or -1 with the reason in err.
int deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size);

// Aborts the open transaction and terminates the session; results ignored.
void cleanup_bsa_state(BSA_Handle handle);

// 1 when it wrote a text for result into err (the XBSA layer's last error
// text, else the common text of results 3, 4, 5, 6, 48 and 66), else 0.
int map_common_bsa_errors(char *err, size_t size, int result);

// Saves the directory object space:path listing the entries of *list, with
// the object information "<level name>:<stripes>" and the bsa owner given.
// Takes the list over and empties *list on every path. On failure ends the
// session (abort) and writes the reason into err; returns 0 or -1.
int create_dir_entry(BSA_Handle handle, const char *space, const char *path, uint32_t size_high,
                     uint32_t size_low, int level, int stripes, const char *owner,
                     dosdirentry **list, char *err, size_t size);
