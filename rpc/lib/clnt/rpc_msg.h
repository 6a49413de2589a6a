// ONC RPC version 2 call and reply messages, the RPC statuses and
// authentication reasons, the call error record of a client handle and the
// per-thread creation error record, and their texts and errinfo records.
#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "rpc/lib/auth/auth.h"
#include "rpc/lib/xdr/xdr.h"

struct CLIENT;
struct errinfo;

constexpr uint64_t RPC_MSG_VERSION = 2;

// RPC status. The error code of a record is 20000 + severity * 1000 + status.
enum clnt_stat : int32_t {
    RPC_SUCCESS = 0,
    RPC_CANTENCODEARGS = 1,
    RPC_CANTDECODERES = 2,
    RPC_CANTSEND = 3,
    RPC_CANTRECV = 4,
    RPC_TIMEDOUT = 5,
    RPC_VERSMISMATCH = 6,
    RPC_AUTHERROR = 7,
    RPC_PROGUNAVAIL = 8,
    RPC_PROGVERSMISMATCH = 9,
    RPC_PROCUNAVAIL = 10,
    RPC_CANTDECODEARGS = 11,
    RPC_SYSTEMERROR = 12,
    RPC_UNKNOWNHOST = 13,
    RPC_PMAPFAILURE = 14,
    RPC_PROGNOTREGISTERED = 15,
    RPC_FAILED = 16,
    RPC_UNKNOWNPROTO = 17,
    RPC_INTR = 18,
    RPC_UNKNOWNADDR = 19,
    RPC_TLIERROR = 20,
    RPC_NOBROADCAST = 21,
    RPC_N2AXLATEFAILURE = 22,
    RPC_UDERROR = 23,
    RPC_INPROGRESS = 24,
    RPC_STALERACHANDLE = 25,
    RPC_CANTCONNECT = 26,
    RPC_XPRTFAILED = 27,
    RPC_CANTCREATESTREAM = 28,  // also: call abandoned by the progress callback
    RPC_CANTSTORE = 29,
};
constexpr int32_t RPC_STAT_LAST = RPC_CANTSTORE;

// Authentication reason (authentication status of RFC 5531).
enum auth_stat : int32_t {
    AUTH_OK = 0,
    AUTH_BADCRED = 1,
    AUTH_REJECTEDCRED = 2,
    AUTH_BADVERF = 3,
    AUTH_REJECTEDVERF = 4,
    AUTH_TOOWEAK = 5,
    AUTH_INVALIDRESP = 6,
    AUTH_FAILED = 7,
    AUTH_KERB_GENERIC = 8,
    AUTH_TIMEEXPIRE = 9,
    AUTH_TKT_FILE = 10,
    AUTH_DECODE = 11,
    AUTH_NET_ADDR = 12,
    RPCSEC_GSS_CREDPROBLEM = 13,
    RPCSEC_GSS_CTXPROBLEM = 14,
};

// Message forms.
enum msg_type : int32_t { CALL = 0, REPLY = 1 };
enum reply_stat : int32_t { MSG_ACCEPTED = 0, MSG_DENIED = 1 };
enum accept_stat : int32_t {
    SUCCESS = 0,
    PROG_UNAVAIL = 1,
    PROG_MISMATCH = 2,
    PROC_UNAVAIL = 3,
    GARBAGE_ARGS = 4,
    SYSTEM_ERR = 5,
};
enum reject_stat : int32_t { RPC_MISMATCH = 0, AUTH_ERROR = 1 };

// Call error record: one in every client handle, one in the creation record.
struct rpc_err {
    clnt_stat re_status;
    // The server address, set by the transports for send/receive failures.
    struct sockaddr_storage re_peer;
    union {
        int RE_errno;      // 3, 4, 12, 29; 16 from a stopped TCP read
        auth_stat RE_why;  // 7
        struct {
            uint64_t low;
            uint64_t high;
        } RE_vers;  // 6, 9
        struct {
            int64_t s1;  // reply kind
            int64_t s2;  // refusal or acceptance code
        } RE_lb;         // 16 from a reply
    } ru;
};
#define re_errno ru.RE_errno
#define re_why ru.RE_why
#define re_vers ru.RE_vers
#define re_lb ru.RE_lb

// Creation error record, one per thread (rpc_t_varp).
struct rpc_createerr_t {
    clnt_stat cf_stat;
    rpc_err cf_error;  // for cf_stat 14: the status of the failed port mapper call
};

// The calling thread's creation error record; its embedded status follows
// cf_stat except after a port mapper failure.
rpc_createerr_t *__get_rpc_createerr();
#define rpc_createerr (*__get_rpc_createerr())

struct accepted_reply {
    opaque_auth ar_verf;
    accept_stat ar_stat;
    union {
        struct {
            uint64_t low;
            uint64_t high;
        } AR_versions;
        struct {
            char *where;     // results object
            xdrproc_t proc;  // results filter
        } AR_results;
    } ru;
};
#define ar_results ru.AR_results
#define ar_vers ru.AR_versions

struct rejected_reply {
    reject_stat rj_stat;
    union {
        struct {
            uint64_t low;
            uint64_t high;
        } RJ_versions;
        auth_stat RJ_why;
    } ru;
};
#define rj_vers ru.RJ_versions
#define rj_why ru.RJ_why

struct reply_body {
    reply_stat rp_stat;
    union {
        accepted_reply RP_ar;
        rejected_reply RP_dr;
    } ru;
};
#define rp_acpt ru.RP_ar
#define rp_rjct ru.RP_dr

struct call_body {
    uint64_t cb_rpcvers;
    uint64_t cb_prog;
    uint64_t cb_vers;
    uint64_t cb_proc;
    opaque_auth cb_cred;
    opaque_auth cb_verf;
};

struct rpc_msg {
    uint64_t rm_xid;
    msg_type rm_direction;
    union {
        call_body RM_cmb;
        reply_body RM_rmb;
    } ru;
};
#define rm_call ru.RM_cmb
#define rm_reply ru.RM_rmb
#define acpted_rply ru.RM_rmb.ru.RP_ar
#define rjcted_rply ru.RM_rmb.ru.RP_dr

// 8 opaque bytes without a length word.
union des_block {
    struct {
        uint32_t high;
        uint32_t low;
    } key;
    char c[8];
};

// Words of an encoded call header up to the credential body: xid, type,
// RPC version, program, version, procedure, credential flavour and length.
constexpr uint32_t CALLHDR_WORDS = 8;
// Bytes of the header written by __qjmo_xdr_callhdr (xid .. version).
constexpr uint32_t CALLHDR_BYTES = 20;

// Filters.
bool_t __qjmo_xdr_opaque_auth(XDR *xdrs, opaque_auth *ap);
bool_t __qjmo_xdr_des_block(XDR *xdrs, des_block *blkp);
// Encode only: sets type 0 and RPC version 2 in the record first.
bool_t __qjmo_xdr_callhdr(XDR *xdrs, rpc_msg *cmsg);
bool_t __qjmo_xdr_callmsg(XDR *xdrs, rpc_msg *cmsg);
// Accepted success results go through ar_results.proc into ar_results.where.
bool_t __qjmo_xdr_replymsg(XDR *xdrs, rpc_msg *rmsg);

// Errors and texts. The sp texts live in the calling thread's 1024-byte
// error buffer, overwritten by the next such call of the same thread.
void __qjmo_seterr_reply(const rpc_msg *msg, rpc_err *error);
int err_setsevrpc(const rpc_err *error);
char *clnt_sperror_rpc_err(const rpc_err *error, const char *prefix);
char *__qjmo_clnt_sperror(CLIENT *clnt, const char *prefix);
const char *__qjmo_clnt_sperrno(int status);
void __qjmo_clnt_perror(CLIENT *clnt, const char *prefix);
void __qjmo_clnt_perrno(int status);
void __qjmo_clnt_pcreateerror(const char *prefix);
// The creation error as a message in text-buffer form (render with
// render_stbuf, or pass with argument tag 49).
char *__qjmo_clnt_spcreateerror(const char *prefix);

// Owned by the caller.
errinfo *clnt_geterrinfo(CLIENT *clnt, const char *prefix);
errinfo *rpc_createerrinfo();

// The text of an authentication reason (localised).
const char *auth_errmsg(int why);
