// Granular recovery for XBSA saves: the save set's offset map (one file
// entry per object, one record per data section) and the calls that a
// database library makes around it during a save.
#pragma once

#include <cstdint>

#include "messages/errtype.h"
#include "qvr/lib/savestream/offset_map.h"

struct attr;
struct qxbsa_object_t;
struct qxbsa_session_t;

// The result of a GLR call whose offset map is no longer usable.
inline constexpr int QXBSA_RC_GLR_UNUSABLE = 1089;

// The save set's offset-map state. Once usable is cleared the save set is
// no longer GLR capable and later steps skip the map. The writer frees its
// own name when the map is finished; file_name stays until the save set is
// deleted, which also removes the file.
struct qxbsa_glr_t {
    uint32_t version;  // 1
    int32_t usable;
    int32_t finished;  // the map file is complete and closed
    char *file_name;   // owned
    glr_om_t om;
};

// Makes the save set's offset map: the session must have GLR on and an open
// save set; unless the save is server independent or by Client Direct the
// volume the job writes must be GLR capable. An error record (52000), not
// to be freed, or none; on failure nothing is kept.
errinfo *_qxbsa_init_saveset_glr(qxbsa_session_t *s);
// Asks the job database for the volume of the thread's job (up to four
// times, 30 s apart) and refuses a tape volume or one the media database
// does not know. An error record (52000), not to be freed, or none.
errinfo *_qxbsa_is_vol_glr_capable();
// Starts the object's file entry in the map; 0 when GLR or GLR processing
// is off, or when the map is already finished (the map file saving itself).
// A failure makes the map unusable and gives 1089.
int _qxbsa_init_objectdescriptor_glr(qxbsa_session_t *s, qxbsa_object_t *o);
// The state of the session's save set, or none.
qxbsa_glr_t *qxbsa_glr_of(qxbsa_session_t *s);
// Whether sections still go into the map: usable and not yet finished.
bool qxbsa_glr_tracking(qxbsa_glr_t *g);
// Ends the object's record list in the map; false when that fails, and the
// map is then unusable.
bool qxbsa_glr_end_object(qxbsa_glr_t *g);
// Releases the state, closing and deleting the map file.
void qxbsa_glr_free(qxbsa_glr_t *g);

// The calls a database library makes during a save; none enters the call
// frame. A bad handle gives BSA_RC_BAD_HANDLE (0 for _qxbsa_is_glr_enabled);
// with GLR off they give 0 and change nothing.
extern "C" {
int _qxbsa_is_glr_enabled(qxbsa_session_t *s);
int _qxbsa_enable_glr_processing(qxbsa_session_t *s);
int _qxbsa_disable_glr_processing(qxbsa_session_t *s);
// Finishes the map file; it stays on disk for the caller to save.
int _qxbsa_close_glr_offsetmap(qxbsa_session_t *s);
// *name: emptied first, then a copy of the map file's name that the caller
// frees.
int _qxbsa_get_glr_offsetmap_filename(qxbsa_session_t *s, char **name);
// Keeps a copy of attrs for the media database's record of the save set.
int _qxbsa_set_glr_attrs(qxbsa_session_t *s, const attr *attrs);
// Sends the kept attributes to the save set's record through the storage
// node's backup status; a failure makes the map unusable and gives 1089.
int _qxbsa_update_mmdb_glr_attrs(qxbsa_session_t *s);
}
