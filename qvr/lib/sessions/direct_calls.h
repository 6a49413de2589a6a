// Client Direct's save-end calls, declared for the save-stream layer, which
// may not include qvr/lib/direct (they are defined in
// qvr/lib/direct/dfsave_write.cpp, whose header is the contract).
#pragma once

struct qvr_t;

bool df_can_flush(qvr_t *session);
bool dfsave_done(void *save_context, int commit);
