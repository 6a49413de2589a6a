// The dedup agent's control channel: one context per agent connection over
// an XDR record stream, sending and receiving messages, calls that wait for
// their reply while dispatching the agent's notifications, the opening
// handshake, the state query and the per-context session record.
#pragma once

#include <cstdint>

#include "qvr/lib/transports/dvctl_xdr.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct saverec;

enum { DVCTL_TASK_NONE = 0, DVCTL_TASK_BACKUP = 1, DVCTL_TASK_RESTORE = 2 };
enum {
    DVCTL_ST_SUCCESS = 1,
    DVCTL_ST_ABORTED = 2,
    DVCTL_ST_INTERNAL = 3,
    DVCTL_ST_ACTIVE = 4,
    DVCTL_ST_UNKNOWN = 5,
    DVCTL_ST_CONNFAIL = 6,
    DVCTL_ST_ABORT_SENT = 262,
};

struct dvctl_data {
    int task;
    int status;
    attr *attrs;
    uint64_t new_files;
};

struct dvctl_context;
typedef int (*dvctl_handler_fn)(dvctl_context *ctx, dvctl_header *h, void *body);
struct dvctl_clnt_entry {
    int32_t procedure;
    dvctl_handler_fn handler;
};
extern const dvctl_clnt_entry dvctl_clnt_tbl_v1[];
extern const dvctl_clnt_entry *const dvctl_global_clnt_func_tbl[DVCTL_MAX_VERSION];

struct dvctl_context {
    int eof;
    int ready;
    int version;
    int timeout;
    int timed_out;
    int record_consumed;
    int fd;
    XDR xdrs;
    uint64_t sequence;
    void *private_data;
    const dvctl_clnt_entry *const *dispatch;
};

// Connections. dvctl_accept closes peers that are not on the loopback
// network or whose socket belongs to another user than ours or root; it then
// gives -1 with errno EPERM.
int dvctl_get_listen_port(const char *host, uint16_t *port);
int dvctl_accept(int listen_fd);
// 1 when the loopback peer of a connected socket belongs to our user or root.
int dvctl_peer_allowed(int fd);
dvctl_context *dvctl_create_context(int fd, void *private_data);
dvctl_context *dvctl_create_server_context(const char *host, uint16_t port, void *private_data);
int tcp_connect(const char *host, uint16_t port);
void dvctl_set_eof(dvctl_context *ctx);
void dvctl_shutdown(dvctl_context *ctx);
void dvctl_close(dvctl_context **ctx);

// Context fields.
int dvctl_eof(const dvctl_context *ctx);
int dvctl_fd(const dvctl_context *ctx);
int dvctl_ready(const dvctl_context *ctx);
void dvctl_set_ready(dvctl_context *ctx, int ready);
int dvctl_get_vers(const dvctl_context *ctx);
void dvctl_set_vers(dvctl_context *ctx, int version);
int dvctl_get_timeout(const dvctl_context *ctx);
void dvctl_set_timeout(dvctl_context *ctx, int seconds);
void *dvctl_get_private_data(const dvctl_context *ctx);
void dvctl_set_private_data(dvctl_context *ctx, void *data);

// The session record behind the private data.
int dvctl_data_init(dvctl_data *d, int task);
void dvctl_set_status(dvctl_context *ctx, int status);
int dvctl_get_status(const dvctl_context *ctx);
int dvctl_get_task(const dvctl_context *ctx);
void dvctl_set_attrs(dvctl_context *ctx, const attr *attrs);
attr *dvctl_get_attrs(const dvctl_context *ctx);
void dvctl_add_attr(dvctl_context *ctx, const char *name, const char *value);
void dvctl_set_files(dvctl_context *ctx, uint64_t n);
uint64_t dvctl_get_files(const dvctl_context *ctx);
void dvctl_incr_files(dvctl_context *ctx);
const char *dvctl_print_task(const dvctl_context *ctx);

// Messages.
int dvctl_msg_send(dvctl_context *ctx, dvctl_header *h);
int dvctl_msg_recv(dvctl_context *ctx, dvctl_header *h, int nowait);
void dvctl_msg_free(dvctl_context *ctx, dvctl_header *h);
void dvctl_free_request(dvctl_context *ctx, int32_t procedure, void *body);
void dvctl_free_reply(dvctl_context *ctx, int32_t procedure, void *body);
int dvctl_call(dvctl_context *ctx, int32_t procedure, void *request, void **reply);
int dvctl_dispatch(dvctl_context *ctx, dvctl_header *h, void *scratch);
int dvctl_poll(dvctl_context *ctx, int nowait);
int dvctl_send_error_reply(dvctl_context *ctx, const dvctl_header *request, int32_t error);
int dvctl_no_data(dvctl_context *ctx, int seconds);
void dvctl_init_dispatch_tbl(dvctl_context *ctx, const dvctl_clnt_entry *const *table);

// Requests of the system.
int dvctl_init_request_msg(dvctl_context *ctx, const dvctl_envlist *env);
int dvctl_check_backup(dvctl_context *ctx, const char *path, int *done_before);
int dvctl_get_state(dvctl_context *ctx, dvctl_get_state_reply **reply);
int dvctl_check_file(dvctl_context *ctx, int *found, char **hashid, saverec *rec);
int dvctl_abort(dvctl_context *ctx);
int dvctl_get_file(dvctl_context *ctx, uint32_t number, const char *name);
int dvctl_get_env(dvctl_context *ctx, dvctl_envlist *out);
int dvctl_query_stat(dvctl_context *ctx);
int dvctl_wait_connect(dvctl_context *ctx, int seconds);
dvctl_context *dvctl_wait_handshake(dvctl_context *ctx);

// Handlers of the agent's notifications.
int dvctl_notify_halted_status_message(dvctl_context *ctx, dvctl_header *h, void *body);
int dvctl_notify_connect_status_message(dvctl_context *ctx, dvctl_header *h, void *body);
int dvctl_log_post_message(dvctl_context *ctx, dvctl_header *h, void *body);

// Reporting.
int dvctl_errmsg(const char *name, int result, int32_t error);
int dvctl_errinfo(const char *name, int result, int32_t error);
void dvctl_log(const char *text);

// The control library's directory and path (the caller frees both).
char *dvctl_get_libdir();
char *dvctl_get_libpath();
