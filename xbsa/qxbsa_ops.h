// The session record's making and end, and the ends behind the entry points
// that close whichever of a save and a restore the session holds.
#pragma once

#include "xbsa/qxbsa_session.h"

// A new session record with its options, index and query records set up
// (*out absent on failure, 3 without memory); the caller frees it with
// _qxbsa_delete_qxbsa_session_t.
int _qxbsa_create_qxbsa_session_t(qxbsa_session_t **out);
// Ends what the session holds (a transaction still open votes abort for an
// open object, else commit), then frees the record; a failed end keeps it.
int _qxbsa_delete_qxbsa_session_t(qxbsa_session_t *s);
// The end without the freeing: transaction, restore, query, save set,
// authentication.
int _qxbsa_close_session(qxbsa_session_t *s);

// Ends the object being restored, else the save's object; the save's
// result (0 when none is open).
int qxbsa_end_data(qxbsa_session_t *s);
// Ends the restore and the save set that the transaction holds; the save
// set's end result (a network error code when the server refused it).
int qxbsa_end_txn(qxbsa_session_t *s, BSA_Vote vote);
