// Session channels as common records with an operation table, the per-thread
// registry that finds and polls them, handlers by user message type, routing
// handlers, process-unique ids, SSNCHNL error records, the GSS seal functions
// of message sessions and the stored response ids of a thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <poll.h>

#include "messages/msgrec.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr.h"

struct ssnchnl;

// Exit information of a session.
struct ssnchnl_exitinfo {
    time_t opened_at;
    time_t closed_at;
    uint32_t exit_status;
    int exit_status_known;
};

typedef errinfo *(*ssnchnl_handler_fn)(ssnchnl *session, void *user_data,
                                       const ssnchnl_message_header *hdr);
typedef errinfo *(*ssnchnl_exit_fn)(const ssnchnl_exitinfo *info, void *user_data);

// Operation table, in slot order.
struct ssnchnl_ops {
    errinfo *(*getmsg)(ssnchnl *s, uint32_t type, ssnchnl_reqtype *kind, void *obj, xdrproc_t proc);
    errinfo *(*dispatch)(ssnchnl *s);
    errinfo *(*dispatch_varp)(ssnchnl *s, rpc_t_varp *block);
    errinfo *(*getbody)(ssnchnl *s, void *obj, xdrproc_t proc);
    int64_t (*bodylen)(ssnchnl *s);
    errinfo *(*getdata)(ssnchnl *s, char **data, int64_t *len);
    int (*pending)(ssnchnl *s);
    void (*exitinfo)(ssnchnl *s, ssnchnl_exitinfo *out);
    errinfo *(*request)(ssnchnl *s, uint32_t type, void *obj, xdrproc_t proc, uint32_t resp_type,
                        void *resp_obj, xdrproc_t resp_proc);
    errinfo *(*sendmsg)(ssnchnl *s, uint32_t type, ssnchnl_reqtype kind, void *obj, xdrproc_t proc);
    errinfo *(*sendhdr)(ssnchnl *s, const ssnchnl_message_header *hdr, int64_t bodylen,
                        int routing);
    errinfo *(*senddata)(ssnchnl *s, const void *data, int64_t count);
    errinfo *(*sendend)(ssnchnl *s);
    errinfo *(*ssncontrol)(ssnchnl *s, int request, void *arg);
    void (*setexit)(ssnchnl *s, uint32_t status, int known);
    void (*ssndestroy)(ssnchnl *s);
    void (*ssndestroy_varp)(ssnchnl *s, rpc_t_varp *block);
    int (*reregister)(ssnchnl *s);
    int (*reregister_varp)(ssnchnl *s, rpc_t_varp *block);
};

struct ssnchnl_handler_entry {
    ssnchnl_handler_fn handler;
    void *user_data;
    uint32_t msgtype;
    ssnchnl_handler_entry *next;
};

// Common session record.
struct ssnchnl {
    const ssnchnl_ops *ops;
    int fds[3];              // 0: the channel; 1, 2: the kind's descriptors; -1 unused
    uint32_t reqid_counter;  // last reqid handed out
    uint32_t ssnid;
    ssnchnl_handler_entry *handlers;
    ssnchnl_handler_fn default_handler;
    void *default_user_data;
    ssnchnl_exit_fn exit_callback;
    void *exit_user_data;
    int32_t auth_flavour;
    void *auth_data;
    char *identity;  // the caller's serialized identity (malloc'd), once worked out
    uint32_t identity_len;
    void *priv;
    void (*destroy_hook)(ssnchnl *s);
    uint32_t held;  // non-zero: a holder, not the registry, destroys it once closed
};
static_assert(sizeof(ssnchnl) <= 128);

// Buffers of the seal functions.
struct ssn_buffer {
    size_t length;
    void *value;
};

typedef errinfo *(*ssn_crypt_fn)(void *context, const ssn_buffer *in, ssn_buffer *out);
typedef void (*ssn_free_fn)(void *context, ssn_buffer *buffer);

// Security record of a session (control request 16).
struct ssn_security {
    void *context;
    ssn_crypt_fn seal;
    ssn_crypt_fn unseal;
    ssn_free_fn release;
};

// Events of registrations.
constexpr short SSN_POLL_EVENTS = POLLIN | POLLRDNORM;
constexpr uint32_t SSN_REGISTRY_MIN = 512;
constexpr uint32_t SSN_ID_BLOCK = 50;
constexpr uint32_t SSN_ROUTE_PIECE = 4096;

// SSNCHNL error type and the statuses this layer uses.
constexpr int32_t SSNCHNL_ERRTYPE = 16;
constexpr int32_t SSNCHNL_ERR_TIMEDOUT = 5;
constexpr int32_t SSNCHNL_ERR_CLOSED = 25;

// Control requests of sessions used here.
enum {
    SSN_CTL_KEEPALIVE = 1,
    SSN_CTL_EXIT_STATUS = 2,
    SSN_CTL_NOT_UNDERSTOOD = 3,
    SSN_CTL_USERMSG6 = 4,        // one-way user message of type 6, no body
    SSN_CTL_SET_TIMEOUT = 6,     // const timeval *, or none for no limit
    SSN_CTL_GET_TIMEOUT = 7,     // timeval *
    SSN_CTL_LOCK = 9,            // int * mask
    SSN_CTL_TAKE_ENDPOINT = 11,  // ioabstraction **
    SSN_CTL_SET_ENDPOINT = 12,   // ioabstraction *
    SSN_CTL_READ_LIMIT = 13,     // int *
    SSN_CTL_QUEUED_MODE = 14,    // int *: 0 queue output, 1 do not
    SSN_CTL_FLUSH = 15,
    SSN_CTL_SECURITY = 16,
    SSN_CTL_QUEUED = 17,
};

// Creation and ids. Sessions left in a thread's registry end with the
// thread.
ssnchnl *ssncommon_init_ssn();
uint32_t ssncommon_get_unique_id();

// Registration.
int ssncommon_register(ssnchnl *s);
int ssncommon_register_varp(ssnchnl *s, rpc_t_varp *block);
int ssncommon_register_varp_ext(ssnchnl *s, short events, rpc_t_varp *block);
int ssn_unregister(ssnchnl *s);
// The caller keeps the session beyond its close: when a poll finds it closed,
// the registry calls its exit callback and unregisters it but does not destroy
// it. The holder then sees it closed (`pending` 0, `ssn_find` absent, every
// operation fails) and destroys it with `ssndestroy`. Same thread as the
// registry's poll.
void ssn_hold(ssnchnl *s);
int ssn_unregister_varp(ssnchnl *s, rpc_t_varp *block);
ssnchnl *ssn_find(ssnchnl *s);
ssnchnl *ssn_find_varp(ssnchnl *s, rpc_t_varp *block);
ssnchnl *ssn_find_ssnid(uint32_t id);
ssnchnl *ssn_find_ssnid_varp(uint32_t id, rpc_t_varp *block);
int ssn_flush();
int ssn_flush_varp(rpc_t_varp *block);
int ssn_getmsg_poll(struct pollfd *entries, int ready);
int ssn_getmsg_poll_varp(struct pollfd *entries, int ready, rpc_t_varp *block);
// Input a session already holds (read ahead from its descriptor) is invisible
// to a poll of the descriptor. In entries copied from the registry and
// polled, marks the channel entry of every such session readable; returns
// how many entries became ready (add it to poll's count), -1 with EINVAL
// without a registry.
int ssn_mark_buffered(struct pollfd *entries);
int ssn_mark_buffered_varp(struct pollfd *entries, rpc_t_varp *block);
// Polls the registry's entries for up to timeout_ms (-1: no limit; not at all
// while a session holds input) and services what is ready: the serving loop
// of a program with several channels. Entries serviced, 0 when none was
// ready, -1 with errno on failure.
int ssn_poll(int timeout_ms);
int ssn_poll_varp(int timeout_ms, rpc_t_varp *block);

// Handlers.
errinfo *ssncommon_set_callback(ssnchnl *s, uint32_t type, ssnchnl_handler_fn handler,
                                void *user_data);
errinfo *ssncommon_do_callback(ssnchnl *s, const ssnchnl_message_header *hdr);
void ssncommon_destroy_callback_entries(ssnchnl *s);
errinfo *ssncommon_default_usermsg_handler(ssnchnl *s, void *user_data,
                                           const ssnchnl_message_header *hdr);
errinfo *ssncommon_do_nothing(ssnchnl *s, void *user_data, const ssnchnl_message_header *hdr);
errinfo *ssncommon_route_message(ssnchnl *s, void *dest, const ssnchnl_message_header *hdr);
errinfo *ssncommon_route_message_flush(ssnchnl *s, void *dest, const ssnchnl_message_header *hdr);
errinfo *ssncommon_route_message_no_ssn_find(ssnchnl *s, void *dest,
                                             const ssnchnl_message_header *hdr);
errinfo *ssncommon_route_resp_only(ssnchnl *s, void *dest, const ssnchnl_message_header *hdr);
errinfo *ssncommon_route_exitstatus(const ssnchnl_exitinfo *info, void *dest);

// Authentication data.
errinfo *ssncommon_add_authdata(ssnchnl *s, int32_t flavour, const void *cred);
void ssncommon_destroy_authdata(ssnchnl *s);

// Errors.
errinfo *ssncommon_err_set(int32_t status, int32_t detail);

// Seal functions over a gssqjmov1 context.
errinfo *ssn_encrypt_buffer(void *context, const ssn_buffer *plain, ssn_buffer *sealed);
errinfo *ssn_decrypt_buffer(void *context, const ssn_buffer *token, ssn_buffer *plain);
void ssn_free_crypt_buffer(void *context, ssn_buffer *buffer);

// Stored responses.
void ssn_set_response_reqid(uint32_t id);
errinfo *ssn_store_request_response(uint32_t id);
int ssn_remove_request_response(uint32_t id);
