// Records of the AUTH_QJMO credential service (procedures 120 to 127), the
// client stubs that carry them, and the layout, scrambling and checksums of
// the credential itself.
#pragma once

#include <cstdint>
#include <ctime>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr.h"

struct CLIENT;

constexpr uint32_t QJMO_STRING_MAX = 32744;  // identity texts
constexpr uint32_t QJMO_GROUPS_MAX = 512;    // group names of one entry
constexpr uint32_t QJMO_SERVER_NAME_MAX = 255;
constexpr uint32_t QJMO_KEY_SIZE = 32;
constexpr uint32_t QJMO_NONCE_SIZE = 8;
constexpr uint32_t QJMO_CRED_HEADER_SIZE = 16;
constexpr time_t QJMO_EXPTIME_NEVER = 0x7fffffff;

// Procedures; the stubs call whatever program and version the handle has.
constexpr uint32_t QJMO_AUTH_OLD = 120;
constexpr uint32_t QJMO_REAUTH_OLD = 121;
constexpr uint32_t QJMO_PARMS_OLD = 122;
constexpr uint32_t QJMO_GETNONCE = 123;
constexpr uint32_t QJMO_AUTH = 124;
constexpr uint32_t QJMO_REAUTH = 125;
constexpr uint32_t QJMO_PARMS = 126;
constexpr uint32_t SHOULD_ENCRYPT = 127;

// Reply kinds.
constexpr int32_t QJMO_REPLY_OK = 0;
constexpr int32_t QJMO_REPLY_OK_WITH_ERR = 1;
constexpr int32_t QJMO_REPLY_ERR = 2;
constexpr int32_t QJMO_REPLY_REDIRECT = 3;

// One identity entry; the first is the caller, the second the identity it
// asks to act as.
struct qjmoauth_parms {
    qjmoauth_parms *clientcred;  // next entry
    time_t time;
    time_t exptime;
    char *domaintype;
    char *domain;
    bool_t canonclient;
    char *machname;
    uint32_t application;
    char *user;
    struct {
        uint32_t groups_len;
        char **groups_val;
    } groups;
    attr *attrs;
};

struct qjmoauth_ocred {
    uint32_t length;
    char *bytes;
};

struct qjmosvc_parms {
    char *host;
    uint32_t program;
    uint32_t version;
    char *transport;
    attr *attrs;
};

struct qjmosvc_parms_old {
    char *host;
    uint32_t program;
    uint32_t version;
    char *transport;
};

struct qjmoauth_reply {
    int32_t kind;
    errinfo *err;             // kinds 1, 2
    qjmoauth_ocred *ocred;    // kinds 0, 1
    qjmosvc_parms *svcparms;  // kinds 0, 1 (optional), 3 (always)
};

struct qjmoauth_reply_old {
    int32_t kind;
    errinfo *err;
    qjmoauth_ocred *ocred;
    qjmosvc_parms_old *svcparms;
};

struct qjmoparms_reply {
    int32_t kind;
    errinfo *err;             // kinds 1, 2
    qjmoauth_parms *parms;    // kinds 0, 1
    qjmosvc_parms *svcparms;  // kind 3
};

struct qjmoparms_reply_old {
    int32_t kind;
    errinfo *err;
    qjmoauth_parms *parms;
    qjmosvc_parms_old *svcparms;
};

struct qjmononce_reply {
    int32_t kind;
    errinfo *err;                          // kinds 1, 2
    unsigned char nonce[QJMO_NONCE_SIZE];  // kinds 0, 1
};

struct QJMO_AUTH_args {
    char *service;
    qjmoauth_parms *parms;
};
using QJMO_AUTH_OLD_args = QJMO_AUTH_args;
using QJMO_PARMS_args = QJMO_AUTH_args;
using QJMO_PARMS_OLD_args = QJMO_AUTH_args;

struct QJMO_REAUTH_args {
    qjmoauth_ocred *ocred;
};
using QJMO_REAUTH_OLD_args = QJMO_REAUTH_args;

// Filters: encode, decode (allocating) and free by the stream's direction.
bool_t xdr_qjmoauth_parms(XDR *xdrs, qjmoauth_parms *parms);
bool_t xdr_qjmoauth_parms_p(XDR *xdrs, qjmoauth_parms **parms);  // optional list
bool_t xdr_qjmoauth_ocred(XDR *xdrs, qjmoauth_ocred *ocred);
bool_t xdr_qjmosvc_parms(XDR *xdrs, qjmosvc_parms *svc);
bool_t xdr_qjmosvc_parms_old(XDR *xdrs, qjmosvc_parms_old *svc);
bool_t xdr_qjmoauth_reply(XDR *xdrs, qjmoauth_reply *reply);
bool_t xdr_qjmoauth_reply_old(XDR *xdrs, qjmoauth_reply_old *reply);
bool_t xdr_qjmoparms_reply(XDR *xdrs, qjmoparms_reply *reply);
bool_t xdr_qjmoparms_reply_old(XDR *xdrs, qjmoparms_reply_old *reply);
bool_t xdr_qjmononce_reply(XDR *xdrs, qjmononce_reply *reply);
bool_t xdr_QJMO_AUTH_args(XDR *xdrs, QJMO_AUTH_args *args);
bool_t xdr_QJMO_AUTH_OLD_args(XDR *xdrs, QJMO_AUTH_OLD_args *args);
bool_t xdr_QJMO_PARMS_args(XDR *xdrs, QJMO_PARMS_args *args);
bool_t xdr_QJMO_PARMS_OLD_args(XDR *xdrs, QJMO_PARMS_OLD_args *args);
bool_t xdr_QJMO_REAUTH_args(XDR *xdrs, QJMO_REAUTH_args *args);
bool_t xdr_QJMO_REAUTH_OLD_args(XDR *xdrs, QJMO_REAUTH_OLD_args *args);

// Frees a decoded list (every entry, the first included).
void free_qjmoauth_parms(qjmoauth_parms *parms);
// Frees service parameters and the record.
void free_qjmosvc_parms(qjmosvc_parms *svc);

// Client stubs: the result record (zeroed, then filled) or absent with the
// error left in the handle. Time-out 25 seconds.
qjmoauth_reply_old *clntqjmo_auth_old_3(QJMO_AUTH_OLD_args *args, CLIENT *clnt,
                                        qjmoauth_reply_old *res);
qjmoauth_reply_old *clntqjmo_reauth_old_3(QJMO_REAUTH_OLD_args *args, CLIENT *clnt,
                                          qjmoauth_reply_old *res);
qjmoparms_reply_old *clntqjmo_parms_old_3(QJMO_PARMS_OLD_args *args, CLIENT *clnt,
                                          qjmoparms_reply_old *res);
qjmononce_reply *clntqjmo_getnonce_3(CLIENT *clnt, qjmononce_reply *res);
qjmoauth_reply *clntqjmo_auth_3(QJMO_AUTH_args *args, CLIENT *clnt, qjmoauth_reply *res);
qjmoauth_reply *clntqjmo_reauth_3(QJMO_REAUTH_args *args, CLIENT *clnt, qjmoauth_reply *res);
qjmoparms_reply *clntqjmo_parms_3(QJMO_PARMS_args *args, CLIENT *clnt, qjmoparms_reply *res);
bool_t *clntshould_encrypt_3(CLIENT *clnt, bool_t *res);

// Scrambling with a 32-byte key, in place; the two are the same operation.
void qjmo_encode_ocred(char *bytes, uint32_t len, const unsigned char *key);
void qjmo_decode_ocred(char *bytes, uint32_t len, const unsigned char *key);

// The POSIX cksum of a buffer.
uint32_t qjmo_cksum(const void *bytes, uint32_t len);

// Requesting side: the credential (already unscrambled) carries a matching
// credential checksum, or none at all.
bool_t qjmo_check_ocred(char *bytes, uint32_t len);

// Verifying side: decodes the issuing server's name and the identity list of
// a credential with the service's 32-byte key. Either output may be absent
// (no list asked: stops after the name). An errinfo on failure. A body
// without a checksum (as old credential servers issued) is refused like a
// corrupted one unless unchecksummed credentials are accepted.
errinfo *qjmo_auth_decode(const char *bytes, uint32_t len, const unsigned char *key, char **server,
                          qjmoauth_parms **parms);

// Whether the verifying side accepts credential bodies that carry no
// checksum (legacy credential servers); process-wide, off by default.
void qjmo_set_accept_unchecksummed(int on);
int qjmo_get_accept_unchecksummed();
