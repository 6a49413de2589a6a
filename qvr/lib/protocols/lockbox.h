// Client stubs of the master daemon's secret store (program 390103 version
// 2): store (20), retrieve (21), delete (22) and the store's quality of
// protection (24), with the server status record every reply starts with.
//
// Each call waits at most 25 seconds, keeps nothing and is as thread-safe as
// the client handle passed in (one thread per handle). A failed call leaves
// the caller's reply storage zeroed, nothing allocated in it; the reason is
// the client's last error (CLNT_GETERR).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr.h"

struct CLIENT;

constexpr unsigned long QVR_LOCKBOX_PROG = 390103;  // the master daemon
constexpr unsigned long QVR_LOCKBOX_VERS = 2;
constexpr unsigned long QVRPROC_STORE_SECRET = 20;
constexpr unsigned long QVRPROC_RETRIEVE_SECRET = 21;
constexpr unsigned long QVRPROC_DELETE_SECRET = 22;
constexpr unsigned long QVRPROC_SECRET_QOP = 24;
constexpr long QVR_SECRET_TIMEOUT_SEC = 25;

// Server status: 0 success, 1 failure carrying `err`.
enum qvrstatus : int32_t { QVR_STAT_OK = 0, QVR_STAT_FAILED = 1 };
struct qvrstat {
    int32_t status;
    errinfo err;  // filled only with QVR_STAT_FAILED
};

// Protection level of the stored secrets; the values are the server's.
typedef int32_t qvr_secret_qop_type;

struct retrieve_secret_reply {
    qvrstat stat;
    char *secret;  // a zero-length secret on the wire decodes as ""
};

struct secret_qop_reply {
    qvrstat stat;
    qvr_secret_qop_type qop;
};

// Argument records, in wire order (every string unbounded; an absent one
// is sent as "").
struct QVR_STORE_SECRET_args {
    char *client;
    char *key;
    char *secret;
};
struct QVR_RETRIEVE_SECRET_args {
    char *client;
    char *key;
};
typedef QVR_RETRIEVE_SECRET_args QVR_DELETE_SECRET_args;

// A status other than 0 or 1 does not decode. Decoding allocates; the free
// direction releases what it did (the secret's bytes wiped first) and
// leaves pointers absent.
bool_t xdr_qvrstat(XDR *xdrs, qvrstat *stat);
bool_t xdr_retrieve_secret_reply(XDR *xdrs, retrieve_secret_reply *reply);
bool_t xdr_secret_qop_reply(XDR *xdrs, secret_qop_reply *reply);
bool_t xdr_QVR_STORE_SECRET_args(XDR *xdrs, QVR_STORE_SECRET_args *args);
bool_t xdr_QVR_RETRIEVE_SECRET_args(XDR *xdrs, QVR_RETRIEVE_SECRET_args *args);
bool_t xdr_QVR_DELETE_SECRET_args(XDR *xdrs, QVR_DELETE_SECRET_args *args);

// Each returns `result` (zeroed first, the decoded reply then in it; the
// caller releases it with the reply's XDR routine in free mode) or absent
// when the call failed.
qvrstat *clntqvr_store_secret_2(const char *client, const char *key, const char *secret,
                                CLIENT *clnt, qvrstat *result);
retrieve_secret_reply *clntqvr_retrieve_secret_2(const char *client, const char *key, CLIENT *clnt,
                                                 retrieve_secret_reply *result);
qvrstat *clntqvr_delete_secret_2(const char *client, const char *key, CLIENT *clnt,
                                 qvrstat *result);
secret_qop_reply *clntqvr_secret_qop_2(CLIENT *clnt, secret_qop_reply *result);
