// The twin copy of a save set: a second save set in the additional data
// pool, written by a thread of its own from the save set's Client Direct
// stream.
#pragma once

struct qxbsa_session_t;
struct qxbsa_saveset_t;

// Starts the twin for a new save set when a twinning pool is set (its
// "additional volume pools", else QVR_DATA_VOLUME_POOL_ADDITIONAL). A twin
// that cannot start is said (205097) and the save goes on without it.
void qxbsa_twin_start(qxbsa_session_t *s, qxbsa_saveset_t *ss);
// Lets the twin go once the save set opened (opened: its id goes to the
// twin), or wakes it without one so that it ends. Once per twin.
void qxbsa_twin_release(qxbsa_saveset_t *ss, bool opened);
// After the save set's close: lets the twin take the last buffer, tells it
// the stream ended, then joins it and frees it. Nothing without a twin.
void qxbsa_twin_finish(qxbsa_saveset_t *ss);
