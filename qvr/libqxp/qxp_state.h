// The plug-in state of the calling thread: one session per thread, the log
// settings and the session's server. Made zeroed on first use, released
// when the thread ends; only its own thread touches it.
#pragma once

#include <cstdint>

struct attr;
struct rstart_reply;
struct XDR;

typedef void (*qxp_log_fn)(const char *line);

struct qxp_state {
    int backup_open;
    int recover_open;
    int bytes_on_device;
    int initialised;
    char *server;  // owned
    uint32_t log_level;
    qxp_log_fn log_func;
    attr *ss_attrs_saved;  // owned
    attr *stats;           // owned
    uint64_t rsi_id;
    uint64_t recover_cloneid;
    uint32_t deviceless_mode;
    uint32_t backup_type;
    XDR *recover_xdr;   // the media daemon handle's stream, borrowed from it
    rstart_reply *rsi;  // owned: the open recover's stream from the server
};

qxp_state *qxp_get_state();
// The open recover's stream, or absent.
XDR *qxp_get_recover_xdr();
// Lets go of the stream held (an immediate one is detached from its
// segment) and keeps xdr; call it before the media daemon handle closes.
void qxp_set_recover_xdr(XDR *xdr);
