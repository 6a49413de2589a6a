// RPC client handles: the CLIENT handle with its six transport operations
// and control request numbers, creation over TCP or UDP from a host name
// (each resolved address in turn, optionally in multi-address mode with
// growing connect waits), default authentication, destroy and the TCP ping.
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

struct CLIENT;

// The transport operations, in slot order. cl_call encodes *argsp and decodes
// into *resp, which the caller releases with cl_freeres (the results'
// allocations, not resp itself). cl_destroy frees the handle and its private
// state and closes the socket unless CLSET_FD_NCLOSE; it leaves cl_auth alone.
// A handle has no lock: one thread at a time.
struct clnt_ops {
    clnt_stat (*cl_call)(CLIENT *clnt, unsigned long procedure, xdrproc_t xargs, void *argsp,
                         xdrproc_t xres, void *resp, struct timeval timeout);
    void (*cl_abort)(CLIENT *clnt);
    void (*cl_geterr)(CLIENT *clnt, rpc_err *error);
    bool_t (*cl_freeres)(CLIENT *clnt, xdrproc_t xres, void *resp);
    void (*cl_destroy)(CLIENT *clnt);
    bool_t (*cl_control)(CLIENT *clnt, unsigned int request, void *arg);
};

struct CLIENT {
    AUTH *cl_auth;
    const clnt_ops *cl_ops;
    void *cl_private;
};

#define CLNT_CALL(rh, proc, xargs, argsp, xres, resp, secs) \
    ((*(rh)->cl_ops->cl_call)((rh), (proc), (xargs), (argsp), (xres), (resp), (secs)))
#define CLNT_ABORT(rh) ((*(rh)->cl_ops->cl_abort)(rh))
#define CLNT_GETERR(rh, errp) ((*(rh)->cl_ops->cl_geterr)((rh), (errp)))
#define CLNT_FREERES(rh, xres, resp) ((*(rh)->cl_ops->cl_freeres)((rh), (xres), (resp)))
#define CLNT_CONTROL(cl, rq, in) ((*(cl)->cl_ops->cl_control)((cl), (rq), (void *)(in)))
#define CLNT_DESTROY(rh) ((*(rh)->cl_ops->cl_destroy)(rh))

// Control requests. The argument is a pointer unless noted; TCP handles
// answer all of them, UDP handles the ones marked so (the others return
// false there).
enum : unsigned int {
    CLSET_TIMEOUT = 1,          // struct timeval * (absent on TCP: no time-out); UDP too
    CLGET_TIMEOUT = 2,          // struct timeval *; UDP too
    CLGET_SERVER_ADDR = 3,      // struct sockaddr_storage * (128 bytes); UDP too
    CLSET_RETRY_TIMEOUT = 4,    // UDP: struct timeval *
    CLGET_RETRY_TIMEOUT = 5,    // UDP: struct timeval *
    CLGET_FD = 6,               // int *; UDP too
    CLSET_FD_CLOSE = 8,         // destroy closes the socket; UDP too
    CLSET_FD_NCLOSE = 9,        // destroy leaves the socket open; UDP too
    CLGET_PROG = 14,            // unsigned long *; UDP too
    CLSET_PROG = 15,            // unsigned long *; UDP too
    CLGET_RCVBUF = 20,          // int *
    CLSET_RCVBUF = 21,          // the size itself in place of the pointer
    CLGET_SNDBUF = 22,          // int *
    CLSET_SNDBUF = 23,          // the size itself in place of the pointer
    CLSET_PROGRESS = 24,        // clnt_progress_block *, absent removes the callback
    CLGET_PROGRESS = 25,        // clnt_progress_block *
    CLSET_WATCH_INPUT = 26,     // present / absent
    CLSET_AUTH_CONFIRMED = 27,  // present / absent; UDP too
    CLSET_NODELAY = 28,         // present / absent
    CLGET_AUTH_CONFIRMED = 29,  // int *; UDP too
    CLGET_XDR = 30,             // XDR **: the handle's own stream, lent
    CLSET_PLAIN_REPLY = 31,     // present: next reply read without encryption
    CLSET_CRYPT_CAPABLE = 32,   // present
    CLGET_CRYPT_CAPABLE = 33,   // int *
    CLGET_AUTH_METHODS = 34,    // int *
    CLSET_AUTH_METHODS = 35,    // int *
    CLGET_TIMEOUT_STATE = 36,   // int *
    CLSET_TIMEOUT_STATE = 37,   // int *
    CLSET_NOFRAG = 38,          // int *
    CLSET_KEEPALIVE = 39,       // no argument
    CLSET_CALL_BOUND = 40,      // int * seconds, 0 none: each call ends by then, whatever the mode
    CLGET_CALL_BOUND = 41,      // int *
    CLSET_XDR_STATS = 69,       // const char * name, absent closes the statistics
    CLSET_READAHEAD =
        70,  // present: a thread drains the socket ahead of the reads; absent stops it
    // int * bytes, 0 off: the bytes of batched calls are held up to that many and go out
    // together, before any other call's, read or destroy; going off sends what is held.
    CLSET_WRITE_BEHIND = 71,
};

// Time-out states of a TCP handle.
enum {
    CLNT_TIMEOUT_UNSET = 0,
    CLNT_TIMEOUT_SET = 1,
    CLNT_TIMEOUT_NONE = 2,
};

// Progress callback: called with the elapsed time of a read or write, and
// with absent at its end; non-zero abandons the call (status 28).
typedef int (*clnt_progress_t)(struct timeval *elapsed, void *arg);

// Argument of control requests 24 and 25.
struct clnt_progress_block {
    struct timeval interval;
    clnt_progress_t callback;
    void *arg;
};

// Creation. Host absent, empty or this machine means "localhost"; the
// transport is "tcp" (also when absent or empty) or "udp", case-insensitive.
// The handle is the caller's (CLNT_DESTROY frees it) and starts with the
// shared AUTH_NONE; nothing given is kept. Failures return absent with the reason in the
// thread's rpc_createerr.
CLIENT *clnt_buf_create(const char *host, unsigned long prog, unsigned long vers,
                        const char *transport, int sendsz, int recvsz);
CLIENT *__qjmo_clnt_create(const char *host, unsigned long prog, unsigned long vers,
                           const char *transport);
// Also attaches auth_create_default with the methods both the connection
// and the caller allow (a mask of AUTHM_* bits); absent, with no handle left,
// when that fails. Free with clnt_destroy_with_auth.
CLIENT *clnt_create_with_auth(const char *host, unsigned long prog, unsigned long vers,
                              const char *transport, int methods);
// Destroys the handle and its authentication; *clntp becomes absent.
void clnt_destroy_with_auth(CLIENT **clntp);

// Process-wide multi-address settings (set once at start-up).
void set_multisubnet_state(unsigned state);
void set_tcp_retry(unsigned count);

// 1 when every probed version of the program answered procedure 0 over TCP;
// version 0 probes every version the server offers.
int __qjmo_tcpping_svc(const char *host, unsigned long prog, unsigned long vers);
int __qjmo_tcpping_svc_without_auth(const char *host, unsigned long prog, unsigned long vers);
