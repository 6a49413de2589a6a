// The module layer's recover start and binding on the server session behind
// a settable table (none restores the built-ins, the thread's session's
// qvr_rstart and qvr_bind_recov_mm; set before threads use them, read
// atomically), and the end of the thread's server session.
#pragma once

#include <cstdint>

struct ctxstatus;
struct errinfo;
struct recstream_info;
struct rlist_t;
struct rstart_reply;

struct module_peer_ops_t {
    // Asks the server for a recover of list; *reply is the caller's (free
    // with xdr_rstart_reply). Built-in: the thread's session's qvr_rstart.
    errinfo *(*qvr_rstart)(rlist_t *list, int flag, rstart_reply *reply);
    // Binds the thread to the storage daemon of the granted streams.
    // Built-in: qvr_bind_recov_mm.
    errinfo *(*qvr_bind_recov_mm)(recstream_info *streams, int flag, const char *server,
                                  const char *client, uint32_t name_space);
};

// Replaces the hooks (none restores every built-in); returns the old ones.
module_peer_ops_t module_set_peer_ops(const module_peer_ops_t *ops);

errinfo *module_qvr_rstart(rlist_t *list, int flag, rstart_reply *reply);
errinfo *module_qvr_bind_recov_mm(recstream_info *streams, int flag, const char *server,
                                  const char *client, uint32_t name_space);
// Ends the thread's server session (qvr_end, which also releases it),
// filling *status with the status and figures only (no error record).
errinfo *module_qvr_end(ctxstatus *status);
