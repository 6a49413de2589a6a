// Client stubs of the master daemon (program 390103 version 2) and their
// argument records; the secret store's stubs (20 to 22, 24) are lockbox.h's.
//
// Every two-way stub zeroes the caller's result storage, calls with a
// 25-second time-out and returns that storage, which the caller releases
// with the result's routine over __xdr; on any RPC failure it releases what
// a partial decode left, zeroes the storage and returns absent (the reason
// is the client's error, CLNT_GETERR). The stubs keep no state and create
// no error record; they are reentrant, but calls on one CLIENT must not
// overlap. Absent strings go out as "", absent optional records as one 0
// word; an absent by-reference record fails the call before anything is
// sent.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/lockbox.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/qvrd_resrec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;
struct CLIENT;
struct qjmoauth_parms;

constexpr unsigned long QVRPROG = 390103;
constexpr unsigned long QVRVERS = 2;
constexpr long QVR_CALL_TIMEOUT_SEC = 25;

enum : unsigned long {
    QVRPROC_NULL = 0,
    QVRPROC_START = 1,
    QVRPROC_END = 2,
    QVRPROC_SAVE = 3,
    QVRPROC_RETRIEVE = 12,
    QVRPROC_VERSIONS = 13,
    QVRPROC_LOOKUP = 14,
    QVRPROC_START_POOLS = 15,
    QVRPROC_RSTART32 = 16,
    QVRPROC_DATAZONE_KEY = 17,
    QVRPROC_GET_USER_PRIVS = 18,
    QVRPROC_PUSH_CLIENT_CAP = 23,
    QVRPROC_RES_REQ_START = 25,
    QVRPROC_RES_REQ_GET_RESERVED = 26,
    QVRPROC_RES_REQ_STATUS = 27,
    QVRPROC_RES_REQ_CONTROL = 28,
    QVRPROC_RES_STATUS_INFO = 29,
    QVRPROC_VOLUMES32 = 31,
    QVRPROC_PURGE_CLIENT = 32,
    QVRPROC_MERGE_CLIENTS = 33,
    QVRPROC_RSTART64 = 65,
    QVRPROC_VOLUMES = 66,
    QVRPROC_END_2 = 67,
    QVRPROC_START_POOLS_2 = 68,
    QVRPROC_DEVICELESS_UPDATE_PROGRESS = 69,
    QVRPROC_DEVICELESS_UPDATE_SAVESET = 70,
    QVRPROC_DEVICELESS_SESSION_ABORT = 71,
    QVRPROC_GENERATE_SSN_TICKET = 72,
    QVRPROC_AUTH_TRUST_OP = 73,
    QVRPROC_AUTHENTICATE_CLIENT = 74,
    QVRPROC_GET_RDZ_INFO = 75,
    QVRPROC_VALID_RDZ_SELECTION = 76,
    QVRPROC_GET_SNODE_CAPABILITIES = 78,
    QVRPROC_VMBACKUP_RESERVE = 79,
    QVRPROC_VMBACKUP_CHECK = 80,
    QVRPROC_VMBACKUP_CANCEL = 81,
    QVRPROC_VMBACKUP_ERRORS = 82,
    QVRPROC_VMBACKUP_UPDATE = 83,
    QVRPROC_START_POOLS_3 = 84,
    QVRPROC_ACTION_ALLOWED = 85,
};

// Argument records: the stubs' arguments in order.
struct QVR_START_args {
    char *index;  // at most QVRNAME_MAX bytes
    ctxstart *start;
};
struct QVR_START_POOLS_args {
    char *index;
    ctxstart_pools *start;
};
struct QVR_START_POOLS_2_args {
    char *index;
    ctxstart_pools_v2 *start;
};
struct QVR_START_POOLS_3_args {
    char *index;
    ctxstart_pools_v3 *start;
};
struct QVR_CID_args {
    long cid;
};
typedef QVR_CID_args QVR_END_args;
typedef QVR_CID_args QVR_END_2_args;
typedef save_request QVR_SAVE_args;
struct QVR_RETRIEVE_args {
    long cid;
    rlist32_t *list;  // optional, 32-bit form
};
// The list behind two present flags: the pointer to the list pointer, then
// the list pointer.
struct QVR_RSTART32_args {
    long cid;
    rlist32p_t *list;
    uint32_t value;
};
struct QVR_RSTART64_args {
    long cid;
    rlistp_t *list;
    uint32_t value;
};
struct QVR_VERSIONS_args {
    long cid;
    qvr_key *key;  // optional
    qvr_qtime *qtime;
    uint32_t count;
};
struct QVR_LOOKUP_args {
    long cid;
    qvr_key *key;  // optional
    qvr_qtime *qtime;
};
struct QVR_GET_USER_PRIVS_args {
    qjmoauth_parms *parms;  // optional
};
struct QVR_PUSH_CLIENT_CAP_args {
    char *client;
    attr *caps;  // optional
};
struct QVR_RES_REQ_START_args {
    br_client_request_t *req;  // optional
};
struct QVR_RES_REQ_GET_RESERVED_args {
    cl_request_reservation_info_t *info;  // optional
};
struct QVR_RES_REQ_STATUS_args {
    cl_request_status_info_t *info;  // optional
};
struct QVR_RES_REQ_CONTROL_args {
    client_request_modify_t *modify;  // optional
};
struct QVR_RES_STATUS_INFO_args {
    qvr_res_stat_request_t *req;
};
struct QVR_VOLUMES32_args {
    long cid;
    ssreqa32 *reqs;
};
struct QVR_VOLUMES_args {
    long cid;
    ssreqa *reqs;
};
struct QVR_NAME_args {
    char *name;
};
typedef QVR_NAME_args QVR_PURGE_CLIENT_args;
struct QVR_MERGE_CLIENTS_args {
    char *client1;
    val *names;  // optional
    char *client2;
};
struct QVR_DEVICELESS_UPDATE_PROGRESS_args {
    long cid;
    deviceless_update_progress_params *params;
};
struct QVR_DEVICELESS_UPDATE_SAVESET_args {
    long cid;
    deviceless_update_saveset_params *params;
};
struct QVR_DEVICELESS_SESSION_ABORT_args {
    long cid;
    deviceless_session_abort_params *params;
};
struct QVR_GENERATE_SSN_TICKET_args {
    char *name;
    attr *attrs;  // optional
};
struct QVR_AUTH_TRUST_OP_args {
    qvr_auth_trust_op_arg *op;
};
struct QVR_AUTHENTICATE_CLIENT_args {
    char *str1, *str2, *str3, *str4;
};
struct QVR_VALID_RDZ_SELECTION_args {
    attr *selection;  // optional
    bool_t flag;
};
struct QVR_VMBACKUP_RESERVE_args {
    uint32_t value;
    vmbackup_batch *batch;  // optional
};
struct QVR_VMBACKUP_ID_args {
    uint32_t value;
};
typedef QVR_VMBACKUP_ID_args QVR_VMBACKUP_CHECK_args;
typedef QVR_VMBACKUP_ID_args QVR_VMBACKUP_ERRORS_args;
typedef QVR_VMBACKUP_ID_args QVR_ACTION_ALLOWED_args;
struct QVR_VMBACKUP_CANCEL_args {
    uint32_t v1, v2, v3;
};
struct QVR_VMBACKUP_UPDATE_args {
    uint32_t v1, v2, v3;
    vmbackup_info *info;
};

bool_t xdr_QVR_START_args(XDR *xdrs, QVR_START_args *a);
bool_t xdr_QVR_START_POOLS_args(XDR *xdrs, QVR_START_POOLS_args *a);
bool_t xdr_QVR_START_POOLS_2_args(XDR *xdrs, QVR_START_POOLS_2_args *a);
bool_t xdr_QVR_START_POOLS_3_args(XDR *xdrs, QVR_START_POOLS_3_args *a);
bool_t xdr_QVR_CID_args(XDR *xdrs, QVR_CID_args *a);
bool_t xdr_QVR_RETRIEVE_args(XDR *xdrs, QVR_RETRIEVE_args *a);
bool_t xdr_QVR_RSTART32_args(XDR *xdrs, QVR_RSTART32_args *a);
bool_t xdr_QVR_RSTART64_args(XDR *xdrs, QVR_RSTART64_args *a);
bool_t xdr_QVR_VERSIONS_args(XDR *xdrs, QVR_VERSIONS_args *a);
bool_t xdr_QVR_LOOKUP_args(XDR *xdrs, QVR_LOOKUP_args *a);
bool_t xdr_QVR_GET_USER_PRIVS_args(XDR *xdrs, QVR_GET_USER_PRIVS_args *a);
bool_t xdr_QVR_PUSH_CLIENT_CAP_args(XDR *xdrs, QVR_PUSH_CLIENT_CAP_args *a);
bool_t xdr_QVR_RES_REQ_START_args(XDR *xdrs, QVR_RES_REQ_START_args *a);
bool_t xdr_QVR_RES_REQ_GET_RESERVED_args(XDR *xdrs, QVR_RES_REQ_GET_RESERVED_args *a);
bool_t xdr_QVR_RES_REQ_STATUS_args(XDR *xdrs, QVR_RES_REQ_STATUS_args *a);
bool_t xdr_QVR_RES_REQ_CONTROL_args(XDR *xdrs, QVR_RES_REQ_CONTROL_args *a);
bool_t xdr_QVR_RES_STATUS_INFO_args(XDR *xdrs, QVR_RES_STATUS_INFO_args *a);
bool_t xdr_QVR_VOLUMES32_args(XDR *xdrs, QVR_VOLUMES32_args *a);
bool_t xdr_QVR_VOLUMES_args(XDR *xdrs, QVR_VOLUMES_args *a);
bool_t xdr_QVR_NAME_args(XDR *xdrs, QVR_NAME_args *a);
bool_t xdr_QVR_MERGE_CLIENTS_args(XDR *xdrs, QVR_MERGE_CLIENTS_args *a);
bool_t xdr_QVR_DEVICELESS_UPDATE_PROGRESS_args(XDR *xdrs, QVR_DEVICELESS_UPDATE_PROGRESS_args *a);
bool_t xdr_QVR_DEVICELESS_UPDATE_SAVESET_args(XDR *xdrs, QVR_DEVICELESS_UPDATE_SAVESET_args *a);
bool_t xdr_QVR_DEVICELESS_SESSION_ABORT_args(XDR *xdrs, QVR_DEVICELESS_SESSION_ABORT_args *a);
bool_t xdr_QVR_GENERATE_SSN_TICKET_args(XDR *xdrs, QVR_GENERATE_SSN_TICKET_args *a);
bool_t xdr_QVR_AUTH_TRUST_OP_args(XDR *xdrs, QVR_AUTH_TRUST_OP_args *a);
bool_t xdr_QVR_AUTHENTICATE_CLIENT_args(XDR *xdrs, QVR_AUTHENTICATE_CLIENT_args *a);
bool_t xdr_QVR_VALID_RDZ_SELECTION_args(XDR *xdrs, QVR_VALID_RDZ_SELECTION_args *a);
bool_t xdr_QVR_VMBACKUP_RESERVE_args(XDR *xdrs, QVR_VMBACKUP_RESERVE_args *a);
bool_t xdr_QVR_VMBACKUP_ID_args(XDR *xdrs, QVR_VMBACKUP_ID_args *a);
bool_t xdr_QVR_VMBACKUP_CANCEL_args(XDR *xdrs, QVR_VMBACKUP_CANCEL_args *a);
bool_t xdr_QVR_VMBACKUP_UPDATE_args(XDR *xdrs, QVR_VMBACKUP_UPDATE_args *a);

// A non-absent token when the null call succeeded; `unused` is ignored.
void *clntqvr_null_2(CLIENT *clnt, void *unused);
ctxinfo *clntqvr_start_2(const char *index, ctxstart *start, CLIENT *clnt, ctxinfo *res);
ctxstatus *clntqvr_end_2(long cid, CLIENT *clnt, ctxstatus *res);
// The request's body encoder writes into the call's own record stream.
save_reply *clntqvr_save_2(save_request req, CLIENT *clnt, save_reply *res);
// The recover data follows on res->rr_xdrs: read it before the next call on
// the client.
retrieve_results *clntqvr_retrieve_2(long cid, rlist32_t *list, CLIENT *clnt,
                                     retrieve_results *res);
rstart_reply *clntqvr_rstart32_2(long cid, rlist32p_t *list, uint32_t value, CLIENT *clnt,
                                 rstart_reply *res);
rstart_reply *clntqvr_rstart64_2(long cid, rlistp_t *list, uint32_t value, CLIENT *clnt,
                                 rstart_reply *res);
versions_reply *clntqvr_versions_2(long cid, qvr_key *key, qvr_qtime *qtime, uint32_t count,
                                   CLIENT *clnt, versions_reply *res);
lookup_reply *clntqvr_lookup_2(long cid, qvr_key *key, qvr_qtime *qtime, CLIENT *clnt,
                               lookup_reply *res);
ctxinfo *clntqvr_start_pools_2(const char *index, ctxstart_pools *start, CLIENT *clnt,
                               ctxinfo *res);
// The key bytes are secret: release the reply with its routine (which
// wipes them) as soon as they are copied.
datazone_key_reply *clntqvr_datazone_key_2(CLIENT *clnt, datazone_key_reply *res);
// *res: the user's privileges as an attribute list (absent: none).
attr **clntqvr_get_user_privs_2(qjmoauth_parms *parms, CLIENT *clnt, attr **res);
// One-way: a non-absent token when the request was sent (the runtime's
// time-out counts as sent), absent on any other failure; no reply awaited.
void *clntqvr_push_client_cap_2(const char *client, attr *caps, CLIENT *clnt, void *unused);
req_result_t *clntqvr_res_req_start_2(br_client_request_t *req, CLIENT *clnt, req_result_t *res);
req_result_t *clntqvr_res_req_get_reserved_2(cl_request_reservation_info_t *info, CLIENT *clnt,
                                             req_result_t *res);
req_result_t *clntqvr_res_req_status_2(cl_request_status_info_t *info, CLIENT *clnt,
                                       req_result_t *res);
req_result_t *clntqvr_res_req_control_2(client_request_modify_t *modify, CLIENT *clnt,
                                        req_result_t *res);
qvr_res_stat_result_t *clntqvr_res_status_info_2(qvr_res_stat_request_t *req, CLIENT *clnt,
                                                 qvr_res_stat_result_t *res);
volumes_reply *clntqvr_volumes32_2(long cid, uint32_t count, ssreq32 *reqs, CLIENT *clnt,
                                   volumes_reply *res);
qvrstat *clntqvr_purge_client_2(const char *client, CLIENT *clnt, qvrstat *res);
qvrstat *clntqvr_merge_clients_2(const char *client1, val *names, const char *client2, CLIENT *clnt,
                                 qvrstat *res);
volumes_reply *clntqvr_volumes_2(long cid, uint32_t count, ssreq *reqs, CLIENT *clnt,
                                 volumes_reply *res);
ctxstatus_v2 *clntqvr_end_2_2(long cid, CLIENT *clnt, ctxstatus_v2 *res);
ctxinfo_v2 *clntqvr_start_pools_2_2(const char *index, ctxstart_pools_v2 *start, CLIENT *clnt,
                                    ctxinfo_v2 *res);
deviceless_update_progress_ret *clntqvr_deviceless_update_progress_2(
    long cid, deviceless_update_progress_params *params, CLIENT *clnt,
    deviceless_update_progress_ret *res);
deviceless_update_saveset_ret *clntqvr_deviceless_update_saveset_2(
    long cid, deviceless_update_saveset_params *params, CLIENT *clnt,
    deviceless_update_saveset_ret *res);
deviceless_session_abort_ret *clntqvr_deviceless_session_abort_2(
    long cid, deviceless_session_abort_params *params, CLIENT *clnt,
    deviceless_session_abort_ret *res);
session_ticket_reply *clntqvr_generate_ssn_ticket_2(const char *name, attr *attrs, CLIENT *clnt,
                                                    session_ticket_reply *res);
qvrstat *clntqvr_auth_trust_op_2(qvr_auth_trust_op_arg *op, CLIENT *clnt, qvrstat *res);
token_reply *clntqvr_authenticate_client_2(const char *str1, const char *str2, const char *str3,
                                           const char *str4, CLIENT *clnt, token_reply *res);
rdzinfo_reply *clntqvr_get_rdz_info_2(CLIENT *clnt, rdzinfo_reply *res);
qvrstat *clntqvr_valid_rdz_selection_2(attr *selection, bool_t flag, CLIENT *clnt, qvrstat *res);
// *res is the first node of the reply's list.
snode_capabilities_list *clntqvr_get_snode_capabilities_2(CLIENT *clnt,
                                                          snode_capabilities_list *res);
vmbackup_reply *clntqvr_vmbackup_reserve_2(uint32_t value, vmbackup_batch *batch, CLIENT *clnt,
                                           vmbackup_reply *res);
vmbackup_reply *clntqvr_vmbackup_check_2(uint32_t value, CLIENT *clnt, vmbackup_reply *res);
// A bare error record: code 0 is success.
errinfo *clntqvr_vmbackup_cancel_2(uint32_t v1, uint32_t v2, uint32_t v3, CLIENT *clnt,
                                   errinfo *res);
vmbackup_errors *clntqvr_vmbackup_errors_2(uint32_t value, CLIENT *clnt, vmbackup_errors *res);
errinfo *clntqvr_vmbackup_update_2(uint32_t v1, uint32_t v2, uint32_t v3, vmbackup_info *info,
                                   CLIENT *clnt, errinfo *res);
ctxinfo_v3 *clntqvr_start_pools_3_2(const char *index, ctxstart_pools_v3 *start, CLIENT *clnt,
                                    ctxinfo_v3 *res);
qvrstat *clntqvr_action_allowed_2(uint32_t action, CLIENT *clnt, qvrstat *res);
