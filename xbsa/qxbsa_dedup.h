// Whether a save or restore runs through the dedup agent, the attribute list
// the agent session starts with, and starting it.
#pragma once

#include "xbsa/qxbsa_object.h"
#include "xbsa/qxbsa_session.h"

struct attr;
struct errinfo;
struct rm_session_v2;

inline constexpr int QXBSA_DEDUP_WORK_BUFFER_SIZE = 1080;

// 0, or BSA_RC_ABORT_SYSTEM_ERROR when the agent is wanted and cannot start.
// A save when the session holds a save set, else a restore. The client's
// resource comes from the session's server, the agent's parameters as
// ddup_read_params reads them; a started agent session (a ddup_session,
// the session's to end) is s->dedup. A restore's save set is that of its
// current object, else of `restoring` (the object its session opened for),
// else of the query's current object.
int _qxbsa_setup_dedup(qxbsa_session_t *s, const qxbsa_object_t *restoring = nullptr);
// The restore branch once the save set being restored is known by its
// attributes: starts the agent only for a save set that the agent made.
int _qxbsa_setup_dedup_restore(qxbsa_session_t *s, const attr *saveset_attrs);
// The agent attribute list of a save (a new list in *out on 0).
int _qxbsa_retrieve_dedup_attrs(qxbsa_session_t *s, attr **out);
// The restore's progress reporting at the jobs daemon: the job channel and
// monitoring record of the session's restore, or the error.
errinfo *_qxbsa_setup_dedup_restore_job(qxbsa_session_t *s);
// Session id and volume name of the running job from the jobs database.
errinfo *set_session_info(rm_session_v2 *rec);
