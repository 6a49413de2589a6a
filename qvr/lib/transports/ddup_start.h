// Starting a dedup-agent session: the control library must exist, a session
// slot is taken, the parameters are read from the client's and node's
// resources, the agent is spawned on our command line and the session waits
// for its two connections.
#pragma once

#include <string>

#include "qvr/lib/transports/ddup_session.h"

struct attr;
struct errinfo;

// What the parameter reader (ddup_params.h) gives the start.
struct ddup_params {
    std::string agent;  // full path of the agent program
    std::string logs_dir;
    std::string cache_dir;  // used when cache is set
    std::string user, password, server, path, client, label, backup_path;
    int cache = 0;
    int chunk_size = 0;
    int conforming = 0;
    int from_replication = 0;
};
// mode 0 save, 1 recover. *out takes the session record in both cases (a
// failed start hands back the partial record, without agent or slot). A
// recover's attrs get its node rewritten ("Deduplication Node", "Replication
// Node", "Replication Domain"); one failed recover is retried from the
// replication host.
errinfo *ddup_session_start(int mode, const char *backup_path, attr *attrs, ddup_session **out);
// Frees a session record that end_qvrdvagent has ended (or a failed start's).
void ddup_session_free(ddup_session *s);
