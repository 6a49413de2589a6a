// The ends behind the entry points that close whichever of a save and a
// restore the session holds.
#pragma once

#include "xbsa/qxbsa_session.h"

// Ends the object being restored, else the save's object; the save's
// result (0 when none is open).
int qxbsa_end_data(qxbsa_session_t *s);
// Ends the restore and the save set that the transaction holds; the save
// set's end result (a network error code when the server refused it).
int qxbsa_end_txn(qxbsa_session_t *s, BSA_Vote vote);
