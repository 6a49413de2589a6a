// The data path through the dedup agent: the header the agent receives, the
// hashed sections it hands back into the save stream, a stored object's
// sections forwarded to it for rehydration, and the end of its session.
#pragma once

#include <cstdint>

#include "xbsa/qxbsa_session.h"

struct sfhead;
struct XDR;
struct qxbsa_restore_t;
struct qxbsa_object_t;

// The agent's two streams of the session's dedup session (absent without one).
XDR *qxbsa_dedup_out(qxbsa_session_t *s);
XDR *qxbsa_dedup_in(qxbsa_session_t *s);

// A save-file header of UNIX attributes (a regular file, mode 0600, ours)
// for filename in *out; free it with qxbsa_free_dedup_sfhead. 0 or 3.
int _qxbsa_sess_create_dedup_sfhead(qxbsa_session_t *s, sfhead **out, const char *filename);
void qxbsa_free_dedup_sfhead(sfhead *h);

// Ends the object's data at the agent and copies the hashed sections it
// answers with into the save stream. 0 or 3.
int _qxbsa_save_asdf_with_hashes(qxbsa_session_t *s, void *dedup, XDR *save_stream);

// Forwards the object's stored sections, through its end section, to the
// agent and reads the rehydrated header back; the object's sections are
// then read from the agent. 0 or BSA_RC_ABORT_SYSTEM_ERROR.
int qxbsa_dedup_forward_object(qxbsa_session_t *s, qxbsa_restore_t *r, qxbsa_object_t *o);

// Ends the session's dedup session (save or restore) and frees it. 0, or 3
// when the agent was aborted or did not finish its work (a save whose agent
// failed must not be committed).
int _qxbsa_end_dedup_session(qxbsa_session_t *s);
