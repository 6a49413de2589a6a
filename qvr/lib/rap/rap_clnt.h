// The resource administration protocol: its wire records and XDR routines,
// the client stubs of procedures 101 to 106, and the client operations with
// their retry of transient errors and the append fallback.
//
// Every errinfo returned comes from the calling thread's error ring (the
// caller releases it with err_free). A CLIENT is not locked here: callers
// that share one serialise its calls. The retry switch, the authentication
// attempt count and time-out are process-wide (rap_p_varp).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct CLIENT;
struct resdb;

// Procedures.
enum : unsigned long {
    RAPPROC_GETIDS = 101,
    RAPPROC_RETRIEVE = 102,
    RAPPROC_UPDATE = 103,
    RAPPROC_CREATE = 104,
    RAPPROC_DELETE = 105,
    RAPPROC_APPEND = 106,
    RAPPROC_SHOULD_ENCRYPT = 127,
};

// Reply status words.
enum rap_status : int32_t { RAP_OK = 0, RAP_WARNING = 1, RAP_ERROR = 2 };
enum rap_direction : int32_t { RAP_TO_SERVER = 0, RAP_FROM_SERVER = 1, RAP_FROM_PARENT = 2 };

constexpr uint32_t RAP_RETRIEVE_WORD = 8192;  // first word of every retrieve from here
constexpr uint32_t RAP_ALL_IDS = 134217727;
constexpr uint32_t RAP_STRINGP_MAX = 1024;

// --- records --------------------------------------------------------------
// Decoding allocates; the free direction (__qjmo_xdr_free) releases what
// decoding made. Encoding reads the fields without taking them.

struct RAPPROC_GETIDS_args {
    uint32_t count;
    attr *query;  // always present on the wire
};
struct RAPPROC_RETRIEVE_args {
    uint32_t word;   // RAP_RETRIEVE_WORD
    residlist *ids;  // present and non-empty
    attr *reserved;  // optional; absent from this client
    attr *wanted;    // optional; absent: all attributes
};
// Update, create, delete and append share one form.
struct rapproc_res_args {
    resource res;
    int32_t word;
};
using RAPPROC_UPDATE_args = rapproc_res_args;
using RAPPROC_CREATE_args = rapproc_res_args;
using RAPPROC_DELETE_args = rapproc_res_args;
using RAPPROC_APPEND_args = rapproc_res_args;
// An event the server tells of: a word, then an optional resource and an
// optional attribute list.
struct rap_event_notification_args {
    int32_t event;
    resource *res;  // optional
    attr *attrs;    // optional
};

// Replies: `err` is the warning (status 1) or the error (status 2); the other
// fields are those of status 0 and 1. Any other status fails decoding.
struct getids_reply {
    int32_t status;
    errinfo err;
    int32_t stamp;
    residlist *ids;  // optional
};
struct retrieve_reply {
    int32_t status;
    errinfo err;
    reslist *list;  // optional
};
struct update_reply {  // also the append reply, whose status 1 is undefined
    int32_t status;
    errinfo err;
    resid id;
};
using append_reply = update_reply;
struct create_reply {
    int32_t status;
    errinfo err;
    resource res;
};
struct delete_reply {
    int32_t status;
    errinfo err;
};

bool_t xdr_RAPPROC_GETIDS_args(XDR *xdrs, RAPPROC_GETIDS_args *a);
bool_t xdr_RAPPROC_RETRIEVE_args(XDR *xdrs, RAPPROC_RETRIEVE_args *a);
bool_t xdr_rapproc_res_args(XDR *xdrs, rapproc_res_args *a);
bool_t xdr_rap_event_notification_args(XDR *xdrs, rap_event_notification_args *a);
bool_t xdr_getids_reply(XDR *xdrs, getids_reply *r);
bool_t xdr_retrieve_reply(XDR *xdrs, retrieve_reply *r);
bool_t xdr_update_reply(XDR *xdrs, update_reply *r);
bool_t xdr_append_reply(XDR *xdrs, append_reply *r);
bool_t xdr_create_reply(XDR *xdrs, create_reply *r);
bool_t xdr_delete_reply(XDR *xdrs, delete_reply *r);
bool_t xdr_rap_status(XDR *xdrs, int32_t *v);
bool_t xdr_rap_direction(XDR *xdrs, int32_t *v);
bool_t xdr_rap_vmvane_update_key(XDR *xdrs, int32_t *v);
bool_t xdr_rap_vmvane_update_value(XDR *xdrs, int32_t *v);
// A string of at most RAP_STRINGP_MAX bytes.
bool_t xdr_stringp(XDR *xdrs, char **s);

// --- stubs ----------------------------------------------------------------
// Each clears *res, calls with a 25-second time-out and returns res, or
// absent after an RPC failure (what was decoded is freed; the reason is the
// client's last error). The caller frees a returned reply with __qjmo_xdr_free.
getids_reply *clntrapproc_getids_3(RAPPROC_GETIDS_args *a, CLIENT *clnt, getids_reply *res);
retrieve_reply *clntrapproc_retrieve_3(RAPPROC_RETRIEVE_args *a, CLIENT *clnt, retrieve_reply *res);
update_reply *clntrapproc_update_3(RAPPROC_UPDATE_args *a, CLIENT *clnt, update_reply *res);
create_reply *clntrapproc_create_3(RAPPROC_CREATE_args *a, CLIENT *clnt, create_reply *res);
delete_reply *clntrapproc_delete_3(RAPPROC_DELETE_args *a, CLIENT *clnt, delete_reply *res);
append_reply *clntrapproc_append_3(RAPPROC_APPEND_args *a, CLIENT *clnt, append_reply *res);

// --- client ---------------------------------------------------------------

// Binds a client to the server the query describes ("hostname", "ONC program
// number", "ONC version number", "ONC transport", "login", "password",
// "domain"). encrypt 1 admits only RPCSEC_GSS. On success *clnt is the
// caller's (clnt_destroy_with_auth); on failure *clnt is absent.
errinfo *rap_bind(attr *query, CLIENT **clnt, int encrypt);
// 1 when the query names host (case-blind), program and version; absent or 0
// parts match anything.
int rap_hasloc(attr *query, const char *host, unsigned long prog, unsigned long vers);

// The operations: absent on success, else the error; a RAP error of severity
// 3 is retried (pauses of 1, 2, ... 7, 7 ... seconds) while retries are on.
// *ids, *stamp and *out are cleared first and given to the caller on success.
errinfo *rap_getids(attr *query, int count, residlist **ids, int32_t *stamp, CLIENT *clnt);
errinfo *rap_retrieve(residlist *ids, attr *wanted, reslist **out, CLIENT *clnt);
// On success res->id is the server's new id; on failure res is unchanged.
errinfo *rap_update(resource *res, int word, CLIENT *clnt);
// On success res holds the created resource (its old attributes are freed).
errinfo *rap_create(resource *res, int word, CLIENT *clnt);
errinfo *rap_delete(resource *res, int word, CLIENT *clnt);
// Adds res's values; a server without procedure 106 gets a retrieve and an
// update carrying res's own id (whose sequence number must be the next one).
errinfo *rap_append(resource *res, int word, CLIENT *clnt);

// Process-wide settings (rap_p_varp). flag 0 disables the retries of
// transient errors and the network back end's sequence-conflict retries.
void rap_retryerrs(int flag);
int rap_retries_enabled();
void rap_set_max_auth_attempts(int count);
// 0 or less: 86400 seconds.
void rap_set_auth_attempt_timeout(int64_t seconds);

// The handle's update with retries off: transient errors other than number
// 18 are repeated at once; retries are on again afterwards.
errinfo *update_res_no_sequence_retry(resdb *db, resource *res);
// The handle's retrieve-by-ids for the one id in `text`.
errinfo *rap_query_residstr(resdb *db, const char *text, attr *wanted, reslist **out);
// Handler operation (1 create, 2 delete, 4 update) to its RAP error number.
int raperr_from_op(int op);
// "to server", "from server", "from parent" or "unknown".
const char *direction_string(int direction);
