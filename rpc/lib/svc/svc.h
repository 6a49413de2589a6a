// RPC service side: the per-thread table of service transports that a poll
// loop watches, the per-thread list of registered services, the dispatcher
// that authenticates a call and hands it to its service or answers with the
// proper RPC error, the reply functions, the caller's host name with its
// verification, and the child process list of a serving program.
//
// This library creates no transport: whoever does supplies the operations
// table below (see testbed/qvrsimd/svc_tcp for a TCP one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>

#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

struct errinfo;
struct qj_mutex;
struct rpc_t_varp;
struct SVCXPRT;
struct svc_req;

// Slots of a thread's transport table (poll array and transport array).
constexpr int SVC_MAX_XPRTS = 4096;
// Poll events of a transport slot: POLLIN | POLLRDNORM.
constexpr short SVC_POLL_EVENTS = POLLIN | POLLRDNORM;
// Credential and verifier bodies of a received call: 32744 bytes each.
constexpr uint32_t SVC_CREDAREA_SIZE = 2 * MAX_AUTH_BYTES;
// Work area of the dispatcher for the decoded credential.
constexpr uint32_t SVC_RQCRED_SIZE = MAX_AUTH_BYTES;

// Transport status.
enum xprt_stat { XPRT_DIED = 0, XPRT_MOREREQS = 1, XPRT_IDLE = 2 };

// Thread-dispatch state of a transport (served by the run loops).
enum {
    SVC_THR_POLLER = 0,    // served by the polling thread
    SVC_THR_HANDOFF = 1,   // to be handed to a worker
    SVC_THR_RECEIVED = 2,  // call received by a worker, waiting to be dispatched
};

// Control requests other layers make of a transport; its creator implements them.
enum {
    SVC_CTL_GET_XDR = 4,             // arg XDR **: the record stream; fails without one
    SVC_CTL_SET_CRYPT = 6,           // arg present: encryption switch on, absent: off
    SVC_CTL_GET_CRYPT = 7,           // arg int *: the switch (a failure counts as off)
    SVC_CTL_GET_GSSCTX = 8,          // arg void **: GSS context of a protected connection
    SVC_CTL_HOSTLOOKUP_FAILED = 72,  // arg int *: the caller could not be identified
};

// The operations of a transport, in slot order.
struct svc_xprt_ops {
    bool_t (*xp_recv)(SVCXPRT *xprt, rpc_msg *msg);  // a call was decoded
    int (*xp_stat)(SVCXPRT *xprt);                   // xprt_stat
    bool_t (*xp_getargs)(SVCXPRT *xprt, xdrproc_t proc, void *args);
    bool_t (*xp_reply)(SVCXPRT *xprt, rpc_msg *msg);
    bool_t (*xp_freeargs)(SVCXPRT *xprt, xdrproc_t proc, void *args);
    bool_t (*xp_control)(SVCXPRT *xprt, int request, void *arg);
    // Expected to unregister the transport from the block's table (the
    // calling thread's when absent) and release it.
    void (*xp_destroy)(SVCXPRT *xprt, rpc_t_varp *block);
};

#define SVC_RECV(xprt, msg) (*(xprt)->xp_ops->xp_recv)((xprt), (msg))
#define SVC_STAT(xprt) (*(xprt)->xp_ops->xp_stat)(xprt)
#define SVC_GETARGS(xprt, proc, args) (*(xprt)->xp_ops->xp_getargs)((xprt), (proc), (args))
#define SVC_REPLY(xprt, msg) (*(xprt)->xp_ops->xp_reply)((xprt), (msg))
#define SVC_FREEARGS(xprt, proc, args) (*(xprt)->xp_ops->xp_freeargs)((xprt), (proc), (args))
#define SVC_CONTROL(xprt, req, arg) (*(xprt)->xp_ops->xp_control)((xprt), (req), (arg))
#define SVC_DESTROY(xprt, block) (*(xprt)->xp_ops->xp_destroy)((xprt), (block))

// For transports without such an operation.
bool_t notsupported_control(SVCXPRT *xprt, int request, void *arg);  // always false
bool_t svc_dummy1(SVCXPRT *xprt, xdrproc_t proc, void *args);        // 0
bool_t svc_dummy2(SVCXPRT *xprt, rpc_msg *msg);                      // 0

typedef void (*svc_destroy_cb_t)(SVCXPRT *xprt);
typedef void (*svc_handler_t)(SVCXPRT *xprt);

// The connection's private authentication data (one flavour at a time).
struct svc_authdata {
    void (*ad_destroy)(SVCXPRT *xprt);  // frees ad_data and clears the three fields
    int32_t ad_flavor;                  // flavour tag (30013, 6, ...)
    void *ad_data;
};

// A reply that a transport could not yet send; released with the thread block.
struct svc_pending_reply {
    void (*pr_callback)(SVCXPRT *xprt, svc_pending_reply *reply);
    char *pr_data;  // malloc'd
    uint32_t pr_length;
};

struct SVCXPRT {
    int xp_sock;
    uint16_t xp_port;  // the port the service listens on, host order
    const svc_xprt_ops *xp_ops;
    struct sockaddr_storage xp_raddr;  // the peer (IPv4 or IPv6)
    svc_destroy_cb_t xp_destroy_cb;    // run by the destroy operation
    svc_handler_t xp_handler;          // when set, the loops call it instead of the dispatcher
    void *xp_handler_ctx;              // freed with free() by the thread block's clean-up
    int xp_in_dispatch;
    opaque_auth xp_verf;  // reply verifier of the current call
    void *xp_authdata;    // authentication data of the current call (RPCSEC_GSS)
    void *xp_state;       // per-transport state (rqstp_to_varp)
    void *xp_access;      // access-rights object
    int xp_access_reinit;
    time_t xp_lastreq;  // svc_time of the last request
    int xp_thr_state;   // SVC_THR_*

    // Fields of the authentication layers.
    svc_authdata xp_auth;
    int xp_noexpiry;    // credential cache entries never expire
    int xp_sock_type;   // SO_TYPE of the socket, learned once: valid while
    int xp_sock_of;     // this is xp_sock + 1 (0, as zeroed: not yet learned)
    char *xp_identity;  // serialized caller identity (malloc'd)
    uint32_t xp_identity_len;
    int xp_rights_fixed;
    void *xp_ssn_entry;  // session entry of a connection that becomes a channel
    svc_pending_reply *xp_pending;

    void *xp_p1;  // the transport's own data
};

// A service request.
struct svc_req {
    unsigned long rq_prog;
    unsigned long rq_vers;
    unsigned long rq_proc;
    opaque_auth rq_cred;  // as received
    void *rq_clntcred;    // work area of the decoded credential
    SVCXPRT *rq_xprt;
};

typedef void (*svc_dispatch_t)(svc_req *request, SVCXPRT *xprt);

// A registered service; one list per thread, newest first.
struct svc_callout {
    svc_callout *sc_next;
    unsigned long sc_prog;
    unsigned long sc_vers;
    svc_dispatch_t sc_dispatch;
};

// Service information record (wire form: 8 opaque bytes, two descriptors,
// four unsigned words).
struct svcinfo {
    char sv_key[8];
    int sv_fd[2];
    uint32_t sv_data[4];
};

// Decoding and freeing a call's arguments through its transport.
#define svc_getargs(xprt, proc, args) SVC_GETARGS((xprt), (xdrproc_t)(proc), (args))
#define svc_freeargs(xprt, proc, args) SVC_FREEARGS((xprt), (xdrproc_t)(proc), (args))

// Transport table: 1 done, 0 not (errno / last error EINVAL, EMFILE, EBADF).
int __qjmo_xprt_register(SVCXPRT *xprt);
int xprt_register_varp(SVCXPRT *xprt, rpc_t_varp *block);
int __qjmo_xprt_unregister(SVCXPRT *xprt);
int xprt_unregister_varp(SVCXPRT *xprt, rpc_t_varp *block);
SVCXPRT *xprt_find(SVCXPRT *xprt);

// Services: 1 registered, 0 not. Protocol 0 skips the port mapper.
int __qjmo_svc_register(SVCXPRT *xprt, unsigned long prog, unsigned long vers,
                        svc_dispatch_t dispatch, int protocol);
int svc_register_and_auth(SVCXPRT *xprt, unsigned long prog, unsigned long vers,
                          svc_dispatch_t dispatch, int protocol, int with_gss);
void __qjmo_svc_unregister(unsigned long prog, unsigned long vers);

// Dispatching. Mode 2: the call was received already (`received` is the
// receive result); any other mode receives it first.
void svc_dispatch(SVCXPRT *xprt, rpc_msg *msg);
void svc_dispatch_varp(SVCXPRT *xprt, rpc_msg *msg, int mode, int received, rpc_t_varp *block);
int svc_getreq_poll(struct pollfd *pfd, int ready);
int svc_getreq_poll_varp(struct pollfd *pfd, int ready, rpc_t_varp *block);

// Replies: the reply operation's boolean.
bool_t __qjmo_svc_sendreply(SVCXPRT *xprt, xdrproc_t proc, void *results);
void __qjmo_svcerr_noprog(SVCXPRT *xprt);
void __qjmo_svcerr_progvers(SVCXPRT *xprt, unsigned long low, unsigned long high);
void __qjmo_svcerr_noproc(SVCXPRT *xprt);
void __qjmo_svcerr_decode(SVCXPRT *xprt);
void __qjmo_svcerr_systemerr(SVCXPRT *xprt);
void __qjmo_svcerr_auth(SVCXPRT *xprt, int why);
void __qjmo_svcerr_weakauth(SVCXPRT *xprt);

// The caller's host name. The errinfo records belong to the caller.
errinfo *xprt_get_hostname(SVCXPRT *xprt, int accept_localvirt, char *buffer, size_t size);
errinfo *xprt_get_hostname_or_ip(SVCXPRT *xprt, char *buffer, size_t size);  // always absent
errinfo *svc_req_client(svc_req *request, char *buffer, size_t size);
char *xprt_to_hostname(SVCXPRT *xprt, char *buffer, size_t size);  // without verification
void svc_set_skip_host_auth();

// Wake-up pipe in the poll array.
void svc_add_pipe(int *fd);
void svc_remove_pipe(int *ready);

// For a transport's destroy operation: unregisters it from the block's table
// (the calling thread's when absent) and releases what the service layers
// hung on it: destroy callback, authentication data, pending reply, identity
// cache and handler context. The socket and the record are the creator's.
void svc_xprt_release_common(SVCXPRT *xprt, rpc_t_varp *block);

void svc_invalidate(SVCXPRT *xprt);
void svc_invalidate_others(SVCXPRT *xprt);
void svc_set_destroy_callback(SVCXPRT *xprt, svc_destroy_cb_t callback);
typedef void *(*svc_state_create_t)(svc_req *request);
void *rqstp_to_varp(svc_req *request, svc_state_create_t create);
void svc_reinit_access_rights();

rpc_t_varp *get_rpc_svc_t_varp();

// Child processes of a serving program; callers hold the lock around the
// list functions.
qj_mutex *get_child_pid_list_lock();
void get_child_pid_list(char *buffer, size_t size);
int delete_pid_from_child_pid_list(int pid);  // 1 removed, 0 not found
int add_pid_to_child_pid_list(int pid);       // 1 added, 0 out of memory

bool_t __qjmo_xdr_fd(XDR *xdrs, int *fd);
bool_t __qjmo_xdr_svcinfo(XDR *xdrs, svcinfo *info);
