// The C interface to the local snapshot management service: one session per
// handle, return codes of pbcs_rc (or a failure reply's code), and the texts
// that explain the last failure (pb_error, pb_error_info).
//
// Process-wide: the pending RPC failure text (handed out once) and the
// session time-out; both are guarded, but the failure texts are reliable
// only while one thread uses the interface. A handle is one thread's.
#pragma once

#include <cstdio>
#include <string>

#include "qvr/lib/snap/snap_prot.h"

constexpr uint32_t PB_HANDLE_MAGIC = 0x7011927u;
constexpr uint32_t PB_HANDLE_DEAD = 0xF8FEE6D8u;
constexpr int PB_AUTH_METHODS = 0x1B;

struct pb_session_t {
    CLIENT *clnt;
    pbcs_handle handle;
    pb_op_t op;
};

struct pb_handle {
    uint32_t magic;
    char *msglog_name;
    FILE *msglog;
    attr *env;
    char *last_error;
    errinfo *error_info;  // a copy of the last failure reply of pb_error_info
    pb_session_t *session;
    void (*free_session)(pb_session_t *);
    pb_attrlist_t *reserved_attrs;
};
typedef pb_handle *pb_handle_t;

// pb_init's connection: 15 attempts, 5 s after each failure and 10 s after
// the start command, through the one sleep.
constexpr int PB_CONNECT_ATTEMPTS = 15;
constexpr int PB_RETRY_PAUSE_MS = 5000;
constexpr int PB_START_PAUSE_MS = 10000;

// How the service is found and started. Defaults: a 1800 s session
// time-out, the systemd unit when its link is writable, else the init script.
struct pb_settings {
    long session_timeout_sec = 1800;
    std::string unit_link = "/etc/systemd/system/multi-user.target.wants/qvrsnap.service";
    std::string unit_start = "/bin/systemctl start qvrsnap.service";
    std::string initd_script = "/etc/init.d/qvrsnap";
    std::string initd_start = "/etc/init.d/qvrsnap start";
};
pb_settings pb_get_settings();
void pb_set_settings(const pb_settings &s);

int pb_version(int *versions);
int pb_discover(pb_handle_t handle, sc_impl_t *vendors, int *capacity);
int pb_init(pb_handle_t *handlep, int version, sc_impl_t *vendors, int count, attr *env);
int pb_end(pb_handle_t handle);
// For PB_INQ_SSUNIT the answer's ss_unit_len is the room at ss_unit_val;
// a reply with more ids than that gives 3 and writes nothing.
int pb_inquiry(pb_handle_t handle, pb_op_t op, pb_object_t *obj, int command, void *answer);
int pb_open(pb_handle_t handle, pb_op_t op, pb_objectlist_t *objects, attr *attributes,
            pb_parms_t parms);
int pb_close(pb_handle_t handle);
int pb_environment(pb_handle_t handle, attr **envp);
int pb_prepare(pb_handle_t handle, pb_objectlist_t *objects);
int pb_snapshot(pb_handle_t handle, pb_objectlist_t *objects);
int pb_save(pb_handle_t handle, pb_objectlist_t *objects, const char *name);
int pb_retrieve_metadata(pb_handle_t handle, qjui_t *mdk, const char *name);
int pb_restore(pb_handle_t handle, pb_objectlist_t *objects);
int pb_postpare(pb_handle_t handle, pb_objectlist_t *objects);
int pb_cancel(pb_handle_t handle, pb_objectlist_t *objects);
int pb_status(pb_handle_t handle, pb_type_t type, pb_object_t *obj, pb_status_t *status);
// buffer: PB_TEXT_SIZE bytes.
int pb_error(pb_handle_t handle, char *buffer);
int pb_error_info(pb_handle_t handle, errinfo *storage);

// `allow_start`: whether this call may run the start command once.
CLIENT *connect_to_qvrsnapd(const char *caller, bool allow_start = true);
void free_impl(pb_session_t *session);
pb_attrlist_t *refresh_reservedattrs(pb_handle_t handle, const pb_attrlist_t *chain);
int pb_setup_msg(pb_handle_t handle, attr *env);
void pb_reset_error(pb_handle_t handle, const char *text);
void pb_reset_error_info(pb_handle_t handle, const errinfo *err);
void pb_refresh_env(pb_handle_t handle, const attr *env);
const char *pb_type2ascii(pb_type_t type);
const char *pb_status2ascii(pb_status_t status);
const char *pb_rc2text(int rc);
