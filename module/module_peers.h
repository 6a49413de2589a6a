// Calls of the module layer into its neighbours (the snapshot catalogue's
// cover save-set query; the server session's recover start, recover binding
// and end), behind one narrow table. Each call goes to
// a process-wide hook when one is set (tests set doubles, later layers their
// real calls), else to the built-in named beside it. Set before threads use
// them; reading them is atomic.
#pragma once

#include <cstdint>

struct ctxstatus;
struct errinfo;
struct mm_handle;
struct recstream_info;
struct rlist_t;
struct rstart_reply;
struct ss_t;

struct module_peer_ops_t {
    // The cover save set holding savetime (the caller frees it with xdr_ss_t
    // and free), or none. Built-in: the snapshot catalogue's.
    ss_t *(*fetchcvr_given_cvrtime)(const char *server, const char *client, int64_t savetime,
                                    int flag);
    // Asks the server for a recover of list; *reply is the caller's (free
    // with xdr_rstart_reply). Built-in: the thread's session's qvr_rstart.
    errinfo *(*qvr_rstart)(rlist_t *list, int flag, rstart_reply *reply);
    // Binds the thread to the storage daemon of the granted streams.
    // Built-in: qvr_bind_recov_mm.
    errinfo *(*qvr_bind_recov_mm)(recstream_info *streams, int flag, const char *server,
                                  const char *client, uint32_t name_space);
    // Ends the thread's server session, filling *status (status and
    // figures; no error record). Built-in: qvr_end, which also releases the
    // thread's session.
    errinfo *(*qvr_end)(ctxstatus *status);
};

// Replaces the hooks (none restores every built-in); returns the old ones.
module_peer_ops_t module_set_peer_ops(const module_peer_ops_t *ops);

ss_t *module_fetchcvr_given_cvrtime(const char *server, const char *client, int64_t savetime,
                                    int flag);
errinfo *module_qvr_rstart(rlist_t *list, int flag, rstart_reply *reply);
errinfo *module_qvr_bind_recov_mm(recstream_info *streams, int flag, const char *server,
                                  const char *client, uint32_t name_space);
errinfo *module_qvr_end(ctxstatus *status);
