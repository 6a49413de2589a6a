// Client stubs of the master daemon and their argument records.
#include "qvr/lib/protocols/qvrd_prot.h"

#include <cstring>

#include "qvr/lib/protocols/qvrd_wire.h"
#include "qvr/lib/protocols/stub_call.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_records.h"

using qvrd_wire::optional;
using qvrd_wire::proc;
using qvrd_wire::reference;
using qvrd_wire::slong;
using qvrd_wire::text;

namespace {

// Client side of the daemon's remote procedures, with the filters for their arguments. A stub
// gathers its parameters into an argument record on its stack and hands it, with its filter, a
// reply filter and the caller's reply storage, to one shared call helper. The records hold the
// caller's pointers, not copies, so the data must stay valid until the stub returns. The argument
// filters fix the wire order. Two stubs bypass the helper, the null procedure and the capability
// push, and return a token address instead of a reply.
bool_t index_name(XDR *xdrs, char **s)
{
    return text(xdrs, s, QVRNAME_MAX);
}

// Args and Reply are each deduced from both a filter and a pointer, so a record paired with the
// wrong filter does not compile. The procedure number has no such check and must be matched to the
// filters by hand. Calls made through here share one timeout.
template <typename Args, typename Reply>
Reply *call(CLIENT *clnt, unsigned long procedure, bool_t (*xargs)(XDR *, Args *), Args *args,
            bool_t (*xres)(XDR *, Reply *), Reply *res)
{
    return stub_call::call(clnt, procedure, xargs, args, xres, res, QVR_CALL_TIMEOUT_SEC);
}

// Succeeds without touching the stream, so a procedure without parameters sends no argument bytes.
bool_t no_args(XDR *, void *)
{
    return TRUE;
}

// Token the void procedures return on success.
char Sent;

}  // namespace

bool_t xdr_QVR_START_args(XDR *xdrs, QVR_START_args *a)
{
    // The index carries an explicit QVRNAME_MAX bound; other strings in these records go through
    // text without one.
    return index_name(xdrs, &a->index) && reference(xdrs, &a->start, xdr_ctxstart);
}

bool_t xdr_QVR_START_POOLS_args(XDR *xdrs, QVR_START_POOLS_args *a)
{
    // The pool variants keep the layout of the plain start, index first, and differ in the type of
    // the start record. Each version needs its own filter, since the start records are separate
    // types.
    return index_name(xdrs, &a->index) && reference(xdrs, &a->start, xdr_ctxstart_pools);
}

bool_t xdr_QVR_START_POOLS_2_args(XDR *xdrs, QVR_START_POOLS_2_args *a)
{
    return index_name(xdrs, &a->index) && reference(xdrs, &a->start, xdr_ctxstart_pools_v2);
}

bool_t xdr_QVR_START_POOLS_3_args(XDR *xdrs, QVR_START_POOLS_3_args *a)
{
    return index_name(xdrs, &a->index) && reference(xdrs, &a->start, xdr_ctxstart_pools_v3);
}

bool_t xdr_QVR_CID_args(XDR *xdrs, QVR_CID_args *a)
{
    // Both end procedures use this filter. Their argument records must remain the same type as
    // QVR_CID_args, or the deduction in call fails.
    return slong(xdrs, &a->cid);
}

bool_t xdr_QVR_RETRIEVE_args(XDR *xdrs, QVR_RETRIEVE_args *a)
{
    // list is itself the head pointer, so its address goes straight to the list filter. The
    // restart records hold a pointer to a head pointer, which is why they add an optional layer.
    return slong(xdrs, &a->cid) && xdr_rlist32p_t(xdrs, &a->list);
}

bool_t xdr_QVR_RSTART32_args(XDR *xdrs, QVR_RSTART32_args *a)
{
    return slong(xdrs, &a->cid) && optional(xdrs, &a->list, xdr_rlist32p_t) &&
           __qjmo_xdr_uint32_t(xdrs, &a->value);
}

bool_t xdr_QVR_RSTART64_args(XDR *xdrs, QVR_RSTART64_args *a)
{
    // Same order as the 32-bit restart, context id, list, value; the list type is what differs.
    return slong(xdrs, &a->cid) && optional(xdrs, &a->list, xdr_rlistp_t) &&
           __qjmo_xdr_uint32_t(xdrs, &a->value);
}

bool_t xdr_QVR_VERSIONS_args(XDR *xdrs, QVR_VERSIONS_args *a)
{
    // The key goes through optional and the query time through reference. The helper chosen for a
    // field is part of the protocol, so the two must not be exchanged.
    return slong(xdrs, &a->cid) && optional(xdrs, &a->key, xdr_qvr_key) &&
           reference(xdrs, &a->qtime, xdr_qvr_qtime) && __qjmo_xdr_uint32_t(xdrs, &a->count);
}

bool_t xdr_QVR_LOOKUP_args(XDR *xdrs, QVR_LOOKUP_args *a)
{
    // The versions layout without the trailing count.
    return slong(xdrs, &a->cid) && optional(xdrs, &a->key, xdr_qvr_key) &&
           reference(xdrs, &a->qtime, xdr_qvr_qtime);
}

bool_t xdr_QVR_GET_USER_PRIVS_args(XDR *xdrs, QVR_GET_USER_PRIVS_args *a)
{
    // The filter takes the address of the pointer and deals with the pointer itself, so no
    // optional or reference wrapper is added. The attribute and value list filters are used the
    // same way.
    return xdr_qjmoauth_parms_p(xdrs, &a->parms);
}

bool_t xdr_QVR_PUSH_CLIENT_CAP_args(XDR *xdrs, QVR_PUSH_CLIENT_CAP_args *a)
{
    return text(xdrs, &a->client) && xdr_attrlist_p(xdrs, &a->caps);
}

bool_t xdr_QVR_RES_REQ_START_args(XDR *xdrs, QVR_RES_REQ_START_args *a)
{
    // The four reservation request filters, for start, reserved, status and control, each carry
    // one pointer through optional. The status information request further down uses reference
    // instead.
    return optional(xdrs, &a->req, xdr_br_client_request_t);
}

bool_t xdr_QVR_RES_REQ_GET_RESERVED_args(XDR *xdrs, QVR_RES_REQ_GET_RESERVED_args *a)
{
    return optional(xdrs, &a->info, xdr_cl_request_reservation_info_t);
}

bool_t xdr_QVR_RES_REQ_STATUS_args(XDR *xdrs, QVR_RES_REQ_STATUS_args *a)
{
    return optional(xdrs, &a->info, xdr_cl_request_status_info_t);
}

bool_t xdr_QVR_RES_REQ_CONTROL_args(XDR *xdrs, QVR_RES_REQ_CONTROL_args *a)
{
    return optional(xdrs, &a->modify, xdr_client_request_modify_t);
}

bool_t xdr_QVR_RES_STATUS_INFO_args(XDR *xdrs, QVR_RES_STATUS_INFO_args *a)
{
    return reference(xdrs, &a->req, xdr_qvr_res_stat_request_t);
}

bool_t xdr_QVR_VOLUMES32_args(XDR *xdrs, QVR_VOLUMES32_args *a)
{
    // reqs points to a count-and-array pair that the stub builds on its own stack.
    return slong(xdrs, &a->cid) && reference(xdrs, &a->reqs, xdr_ssreqa32);
}

bool_t xdr_QVR_VOLUMES_args(XDR *xdrs, QVR_VOLUMES_args *a)
{
    return slong(xdrs, &a->cid) && reference(xdrs, &a->reqs, xdr_ssreqa);
}

bool_t xdr_QVR_NAME_args(XDR *xdrs, QVR_NAME_args *a)
{
    return text(xdrs, &a->name);
}

bool_t xdr_QVR_MERGE_CLIENTS_args(XDR *xdrs, QVR_MERGE_CLIENTS_args *a)
{
    // The value list sits between the two client names on the wire. Both names are plain strings,
    // so swapping them would compile and silently reverse their roles.
    return text(xdrs, &a->client1) && xdr_vallist_p(xdrs, &a->names) && text(xdrs, &a->client2);
}

bool_t xdr_QVR_DEVICELESS_UPDATE_PROGRESS_args(XDR *xdrs, QVR_DEVICELESS_UPDATE_PROGRESS_args *a)
{
    // The three deviceless filters share this shape, context id and then a referenced parameter
    // block, and differ in the block's type.
    return slong(xdrs, &a->cid) &&
           reference(xdrs, &a->params, xdr_deviceless_update_progress_params);
}

bool_t xdr_QVR_DEVICELESS_UPDATE_SAVESET_args(XDR *xdrs, QVR_DEVICELESS_UPDATE_SAVESET_args *a)
{
    return slong(xdrs, &a->cid) &&
           reference(xdrs, &a->params, xdr_deviceless_update_saveset_params);
}

bool_t xdr_QVR_DEVICELESS_SESSION_ABORT_args(XDR *xdrs, QVR_DEVICELESS_SESSION_ABORT_args *a)
{
    return slong(xdrs, &a->cid) && reference(xdrs, &a->params, xdr_deviceless_session_abort_params);
}

bool_t xdr_QVR_GENERATE_SSN_TICKET_args(XDR *xdrs, QVR_GENERATE_SSN_TICKET_args *a)
{
    return text(xdrs, &a->name) && xdr_attrlist_p(xdrs, &a->attrs);
}

bool_t xdr_QVR_AUTH_TRUST_OP_args(XDR *xdrs, QVR_AUTH_TRUST_OP_args *a)
{
    return reference(xdrs, &a->op, xdr_qvr_auth_trust_op_arg);
}

bool_t xdr_QVR_AUTHENTICATE_CLIENT_args(XDR *xdrs, QVR_AUTHENTICATE_CLIENT_args *a)
{
    // Position alone tells the four strings apart, so this order must match the daemon's.
    return text(xdrs, &a->str1) && text(xdrs, &a->str2) && text(xdrs, &a->str3) &&
           text(xdrs, &a->str4);
}

bool_t xdr_QVR_VALID_RDZ_SELECTION_args(XDR *xdrs, QVR_VALID_RDZ_SELECTION_args *a)
{
    return xdr_attrlist_p(xdrs, &a->selection) && __qjmo_xdr_bool(xdrs, &a->flag);
}

bool_t xdr_QVR_VMBACKUP_RESERVE_args(XDR *xdrs, QVR_VMBACKUP_RESERVE_args *a)
{
    // The word precedes the optional batch, matching the stub's parameter order.
    return __qjmo_xdr_uint32_t(xdrs, &a->value) && optional(xdrs, &a->batch, xdr_vmbackup_batch);
}

bool_t xdr_QVR_VMBACKUP_ID_args(XDR *xdrs, QVR_VMBACKUP_ID_args *a)
{
    // This one-word filter also serves the error query and the action check, so a change here
    // alters the wire form of three procedures.
    return __qjmo_xdr_uint32_t(xdrs, &a->value);
}

bool_t xdr_QVR_VMBACKUP_CANCEL_args(XDR *xdrs, QVR_VMBACKUP_CANCEL_args *a)
{
    // Three bare words with nothing to label them; a swapped pair would still decode without an
    // error.
    return __qjmo_xdr_uint32_t(xdrs, &a->v1) && __qjmo_xdr_uint32_t(xdrs, &a->v2) &&
           __qjmo_xdr_uint32_t(xdrs, &a->v3);
}

bool_t xdr_QVR_VMBACKUP_UPDATE_args(XDR *xdrs, QVR_VMBACKUP_UPDATE_args *a)
{
    // Starts with the same three words as the cancel record, followed by the information block.
    return __qjmo_xdr_uint32_t(xdrs, &a->v1) && __qjmo_xdr_uint32_t(xdrs, &a->v2) &&
           __qjmo_xdr_uint32_t(xdrs, &a->v3) && reference(xdrs, &a->info, xdr_vmbackup_info);
}

void *clntqvr_null_2(CLIENT *clnt, void *)
{
    // The reply has no content, so success is reported as the address of Sent and failure as null.
    // Callers should only compare the result with null and must not free it. The unnamed second
    // parameter is ignored.
    return stub_call::send<void>(clnt, QVRPROC_NULL, __qjmo_xdr_void, nullptr, QVR_CALL_TIMEOUT_SEC)
               ? &Sent
               : nullptr;
}

ctxinfo *clntqvr_start_2(const char *index, ctxstart *start, CLIENT *clnt, ctxinfo *res)
{
    // The field is a plain char pointer because the same filter type serves encoding and decoding;
    // encoding only reads the string. The record is filled by position, so reordering its members
    // would change what is sent.
    QVR_START_args a{const_cast<char *>(index), start};
    return call(clnt, QVRPROC_START, xdr_QVR_START_args, &a, xdr_ctxinfo, res);
}

ctxstatus *clntqvr_end_2(long cid, CLIENT *clnt, ctxstatus *res)
{
    QVR_END_args a{cid};
    return call(clnt, QVRPROC_END, xdr_QVR_CID_args, &a, xdr_ctxstatus, res);
}

save_reply *clntqvr_save_2(save_request req, CLIENT *clnt, save_reply *res)
{
    // The request arrives by value and already has a filter of its own, so its address is passed
    // directly without a wrapping record.
    return call(clnt, QVRPROC_SAVE, xdr_save_request, &req, xdr_save_reply, res);
}

retrieve_results *clntqvr_retrieve_2(long cid, rlist32_t *list, CLIENT *clnt, retrieve_results *res)
{
    // list is the head of the list, one pointer level less than the restart stubs take.
    QVR_RETRIEVE_args a{cid, list};
    return call(clnt, QVRPROC_RETRIEVE, xdr_QVR_RETRIEVE_args, &a, xdr_retrieve_results, res);
}

rstart_reply *clntqvr_rstart32_2(long cid, rlist32p_t *list, uint32_t value, CLIENT *clnt,
                                 rstart_reply *res)
{
    // value is forwarded without being interpreted or checked here.
    QVR_RSTART32_args a{cid, list, value};
    return call(clnt, QVRPROC_RSTART32, xdr_QVR_RSTART32_args, &a, xdr_rstart_reply, res);
}

rstart_reply *clntqvr_rstart64_2(long cid, rlistp_t *list, uint32_t value, CLIENT *clnt,
                                 rstart_reply *res)
{
    // Shares its reply type with the 32-bit restart, so the procedure number and the argument
    // filter are what keep the two calls apart.
    QVR_RSTART64_args a{cid, list, value};
    return call(clnt, QVRPROC_RSTART64, xdr_QVR_RSTART64_args, &a, xdr_rstart_reply, res);
}

versions_reply *clntqvr_versions_2(long cid, qvr_key *key, qvr_qtime *qtime, uint32_t count,
                                   CLIENT *clnt, versions_reply *res)
{
    // key and qtime are passed as given. There is no null check at this level; that is left to the
    // argument filter.
    QVR_VERSIONS_args a{cid, key, qtime, count};
    return call(clnt, QVRPROC_VERSIONS, xdr_QVR_VERSIONS_args, &a, xdr_versions_reply, res);
}

lookup_reply *clntqvr_lookup_2(long cid, qvr_key *key, qvr_qtime *qtime, CLIENT *clnt,
                               lookup_reply *res)
{
    QVR_LOOKUP_args a{cid, key, qtime};
    return call(clnt, QVRPROC_LOOKUP, xdr_QVR_LOOKUP_args, &a, xdr_lookup_reply, res);
}

ctxinfo *clntqvr_start_pools_2(const char *index, ctxstart_pools *start, CLIENT *clnt, ctxinfo *res)
{
    QVR_START_POOLS_args a{const_cast<char *>(index), start};
    return call(clnt, QVRPROC_START_POOLS, xdr_QVR_START_POOLS_args, &a, xdr_ctxinfo, res);
}

datazone_key_reply *clntqvr_datazone_key_2(CLIENT *clnt, datazone_key_reply *res)
{
    // The cast is needed because a bare nullptr has no pointer type from which Args could be
    // deduced; with it, Args is void, matching no_args.
    return call(clnt, QVRPROC_DATAZONE_KEY, no_args, static_cast<void *>(nullptr),
                xdr_datazone_key_reply, res);
}

attr **clntqvr_get_user_privs_2(qjmoauth_parms *parms, CLIENT *clnt, attr **res)
{
    // The reply is itself a pointer, so Reply is attr * and res is the address of the caller's
    // list head. The decoded list hangs from *res.
    QVR_GET_USER_PRIVS_args a{parms};
    return call(clnt, QVRPROC_GET_USER_PRIVS, xdr_QVR_GET_USER_PRIVS_args, &a, xdr_attrlist_p, res);
}

void *clntqvr_push_client_cap_2(const char *client, attr *caps, CLIENT *clnt, void *)
{
    // This stub invokes CLNT_CALL itself, and that macro goes through the handle, so a null handle
    // has to be caught first.
    if (!clnt)
        return nullptr;
    QVR_PUSH_CLIENT_CAP_args a{const_cast<char *>(client), caps};
    // A result filter makes the runtime send now instead of batching.
    const timeval none{0, 0};
    // With a zero timeout the call does not wait for an answer, so RPC_TIMEDOUT is the usual
    // outcome and not a sign of trouble.
    const clnt_stat st = CLNT_CALL(clnt, QVRPROC_PUSH_CLIENT_CAP,
                                   proc(xdr_QVR_PUSH_CLIENT_CAP_args), &a, __qjmo_xdr_void, nullptr,
                                   none);
    if (st == RPC_SUCCESS)
        return &Sent;
    // Cleared first, so re_status has a defined value before the client handle fills it in.
    rpc_err err{};
    CLNT_GETERR(clnt, &err);
    // A timeout counts as sent, because no reply was waited for. A non-null result therefore means
    // the request went out, not that the daemon accepted it. Other error statuses give null.
    return err.re_status == RPC_TIMEDOUT ? &Sent : nullptr;
}

req_result_t *clntqvr_res_req_start_2(br_client_request_t *req, CLIENT *clnt, req_result_t *res)
{
    // This and the next three stubs differ in argument record and procedure number but share the
    // reply type req_result_t.
    QVR_RES_REQ_START_args a{req};
    return call(clnt, QVRPROC_RES_REQ_START, xdr_QVR_RES_REQ_START_args, &a, xdr_req_result_t, res);
}

req_result_t *clntqvr_res_req_get_reserved_2(cl_request_reservation_info_t *info, CLIENT *clnt,
                                             req_result_t *res)
{
    QVR_RES_REQ_GET_RESERVED_args a{info};
    return call(clnt, QVRPROC_RES_REQ_GET_RESERVED, xdr_QVR_RES_REQ_GET_RESERVED_args, &a,
                xdr_req_result_t, res);
}

req_result_t *clntqvr_res_req_status_2(cl_request_status_info_t *info, CLIENT *clnt,
                                       req_result_t *res)
{
    QVR_RES_REQ_STATUS_args a{info};
    return call(clnt, QVRPROC_RES_REQ_STATUS, xdr_QVR_RES_REQ_STATUS_args, &a, xdr_req_result_t,
                res);
}

req_result_t *clntqvr_res_req_control_2(client_request_modify_t *modify, CLIENT *clnt,
                                        req_result_t *res)
{
    QVR_RES_REQ_CONTROL_args a{modify};
    return call(clnt, QVRPROC_RES_REQ_CONTROL, xdr_QVR_RES_REQ_CONTROL_args, &a, xdr_req_result_t,
                res);
}

qvr_res_stat_result_t *clntqvr_res_status_info_2(qvr_res_stat_request_t *req, CLIENT *clnt,
                                                 qvr_res_stat_result_t *res)
{
    // The reply type here is separate from the one the reservation request stubs share.
    QVR_RES_STATUS_INFO_args a{req};
    return call(clnt, QVRPROC_RES_STATUS_INFO, xdr_QVR_RES_STATUS_INFO_args, &a,
                xdr_qvr_res_stat_result_t, res);
}

volumes_reply *clntqvr_volumes32_2(long cid, uint32_t count, ssreq32 *reqs, CLIENT *clnt,
                                   volumes_reply *res)
{
    // Pairs the count with the array for the filter. The pair lives on this stack frame, which is
    // enough because the call finishes before the stub returns. reqs must hold at least count
    // elements.
    ssreqa32 list{count, reqs};
    QVR_VOLUMES32_args a{cid, &list};
    return call(clnt, QVRPROC_VOLUMES32, xdr_QVR_VOLUMES32_args, &a, xdr_volumes_reply, res);
}

qvrstat *clntqvr_purge_client_2(const char *client, CLIENT *clnt, qvrstat *res)
{
    // Passed to the generic one-name filter, so QVR_PURGE_CLIENT_args has to stay the same type as
    // QVR_NAME_args.
    QVR_PURGE_CLIENT_args a{const_cast<char *>(client)};
    return call(clnt, QVRPROC_PURGE_CLIENT, xdr_QVR_NAME_args, &a, xdr_qvrstat, res);
}

qvrstat *clntqvr_merge_clients_2(const char *client1, val *names, const char *client2, CLIENT *clnt,
                                 qvrstat *res)
{
    // Initialised in wire order: first client, names, second client.
    QVR_MERGE_CLIENTS_args a{const_cast<char *>(client1), names, const_cast<char *>(client2)};
    return call(clnt, QVRPROC_MERGE_CLIENTS, xdr_QVR_MERGE_CLIENTS_args, &a, xdr_qvrstat, res);
}

volumes_reply *clntqvr_volumes_2(long cid, uint32_t count, ssreq *reqs, CLIENT *clnt,
                                 volumes_reply *res)
{
    // Built like the 32-bit call, with the other element type and procedure number; both return a
    // volumes_reply.
    ssreqa list{count, reqs};
    QVR_VOLUMES_args a{cid, &list};
    return call(clnt, QVRPROC_VOLUMES, xdr_QVR_VOLUMES_args, &a, xdr_volumes_reply, res);
}

ctxstatus_v2 *clntqvr_end_2_2(long cid, CLIENT *clnt, ctxstatus_v2 *res)
{
    // Sends the same single context id as the first end call. Only the procedure number and the
    // reply record differ, so the caller must supply a ctxstatus_v2.
    QVR_END_2_args a{cid};
    return call(clnt, QVRPROC_END_2, xdr_QVR_CID_args, &a, xdr_ctxstatus_v2, res);
}

ctxinfo_v2 *clntqvr_start_pools_2_2(const char *index, ctxstart_pools_v2 *start, CLIENT *clnt,
                                    ctxinfo_v2 *res)
{
    // Start record, argument filter and reply filter must all belong to version 2; mixing in the
    // version 1 reply filter would not match the type of res.
    QVR_START_POOLS_2_args a{const_cast<char *>(index), start};
    return call(clnt, QVRPROC_START_POOLS_2, xdr_QVR_START_POOLS_2_args, &a, xdr_ctxinfo_v2, res);
}

deviceless_update_progress_ret *clntqvr_deviceless_update_progress_2(
    long cid, deviceless_update_progress_params *params, CLIENT *clnt,
    deviceless_update_progress_ret *res)
{
    // The parameter block is passed by pointer and encoded during the call, so it must not be
    // changed by another thread until the stub returns.
    QVR_DEVICELESS_UPDATE_PROGRESS_args a{cid, params};
    return call(clnt, QVRPROC_DEVICELESS_UPDATE_PROGRESS, xdr_QVR_DEVICELESS_UPDATE_PROGRESS_args,
                &a, xdr_deviceless_update_progress_ret, res);
}

deviceless_update_saveset_ret *clntqvr_deviceless_update_saveset_2(
    long cid, deviceless_update_saveset_params *params, CLIENT *clnt,
    deviceless_update_saveset_ret *res)
{
    QVR_DEVICELESS_UPDATE_SAVESET_args a{cid, params};
    return call(clnt, QVRPROC_DEVICELESS_UPDATE_SAVESET, xdr_QVR_DEVICELESS_UPDATE_SAVESET_args, &a,
                xdr_deviceless_update_saveset_ret, res);
}

deviceless_session_abort_ret *clntqvr_deviceless_session_abort_2(
    long cid, deviceless_session_abort_params *params, CLIENT *clnt,
    deviceless_session_abort_ret *res)
{
    // Same pattern as the two deviceless updates. The abort carries its own parameter block in
    // addition to the context id.
    QVR_DEVICELESS_SESSION_ABORT_args a{cid, params};
    return call(clnt, QVRPROC_DEVICELESS_SESSION_ABORT, xdr_QVR_DEVICELESS_SESSION_ABORT_args, &a,
                xdr_deviceless_session_abort_ret, res);
}

session_ticket_reply *clntqvr_generate_ssn_ticket_2(const char *name, attr *attrs, CLIENT *clnt,
                                                    session_ticket_reply *res)
{
    // The name is sent first and the attribute list after it, as in the capability push, but this
    // call waits for a reply.
    QVR_GENERATE_SSN_TICKET_args a{const_cast<char *>(name), attrs};
    return call(clnt, QVRPROC_GENERATE_SSN_TICKET, xdr_QVR_GENERATE_SSN_TICKET_args, &a,
                xdr_session_ticket_reply, res);
}

qvrstat *clntqvr_auth_trust_op_2(qvr_auth_trust_op_arg *op, CLIENT *clnt, qvrstat *res)
{
    QVR_AUTH_TRUST_OP_args a{op};
    return call(clnt, QVRPROC_AUTH_TRUST_OP, xdr_QVR_AUTH_TRUST_OP_args, &a, xdr_qvrstat, res);
}

token_reply *clntqvr_authenticate_client_2(const char *str1, const char *str2, const char *str3,
                                           const char *str4, CLIENT *clnt, token_reply *res)
{
    // The strings are taken strictly by position. Since all four have the same type, the compiler
    // cannot notice an exchanged pair.
    QVR_AUTHENTICATE_CLIENT_args a{const_cast<char *>(str1), const_cast<char *>(str2),
                                   const_cast<char *>(str3), const_cast<char *>(str4)};
    return call(clnt, QVRPROC_AUTHENTICATE_CLIENT, xdr_QVR_AUTHENTICATE_CLIENT_args, &a,
                xdr_token_reply, res);
}

rdzinfo_reply *clntqvr_get_rdz_info_2(CLIENT *clnt, rdzinfo_reply *res)
{
    // No parameters are sent; the typed null again lets Args be deduced as void.
    return call(clnt, QVRPROC_GET_RDZ_INFO, no_args, static_cast<void *>(nullptr),
                xdr_rdzinfo_reply, res);
}

qvrstat *clntqvr_valid_rdz_selection_2(attr *selection, bool_t flag, CLIENT *clnt, qvrstat *res)
{
    // The flag travels after the attribute list, as an XDR boolean.
    QVR_VALID_RDZ_SELECTION_args a{selection, flag};
    return call(clnt, QVRPROC_VALID_RDZ_SELECTION, xdr_QVR_VALID_RDZ_SELECTION_args, &a,
                xdr_qvrstat, res);
}

snode_capabilities_list *clntqvr_get_snode_capabilities_2(CLIENT *clnt,
                                                          snode_capabilities_list *res)
{
    return call(clnt, QVRPROC_GET_SNODE_CAPABILITIES, no_args, static_cast<void *>(nullptr),
                xdr_snode_capabilities_list, res);
}

vmbackup_reply *clntqvr_vmbackup_reserve_2(uint32_t value, vmbackup_batch *batch, CLIENT *clnt,
                                           vmbackup_reply *res)
{
    // The batch stays owned by the caller; the record merely borrows the pointer for the length of
    // the call.
    QVR_VMBACKUP_RESERVE_args a{value, batch};
    return call(clnt, QVRPROC_VMBACKUP_RESERVE, xdr_QVR_VMBACKUP_RESERVE_args, &a,
                xdr_vmbackup_reply, res);
}

vmbackup_reply *clntqvr_vmbackup_check_2(uint32_t value, CLIENT *clnt, vmbackup_reply *res)
{
    // Uses the shared one-word filter, which compiles because this record type is the same as
    // QVR_VMBACKUP_ID_args.
    QVR_VMBACKUP_CHECK_args a{value};
    return call(clnt, QVRPROC_VMBACKUP_CHECK, xdr_QVR_VMBACKUP_ID_args, &a, xdr_vmbackup_reply,
                res);
}

errinfo *clntqvr_vmbackup_cancel_2(uint32_t v1, uint32_t v2, uint32_t v3, CLIENT *clnt,
                                   errinfo *res)
{
    // The reply is an errinfo, so a non-null result means that a reply arrived; the outcome itself
    // has to be read from *res.
    QVR_VMBACKUP_CANCEL_args a{v1, v2, v3};
    return call(clnt, QVRPROC_VMBACKUP_CANCEL, xdr_QVR_VMBACKUP_CANCEL_args, &a, xdr_errinfo, res);
}

vmbackup_errors *clntqvr_vmbackup_errors_2(uint32_t value, CLIENT *clnt, vmbackup_errors *res)
{
    // Sends the same single word as the check call but decodes a different reply, so the procedure
    // number and the reply filter must change together.
    QVR_VMBACKUP_ERRORS_args a{value};
    return call(clnt, QVRPROC_VMBACKUP_ERRORS, xdr_QVR_VMBACKUP_ID_args, &a, xdr_vmbackup_errors,
                res);
}

errinfo *clntqvr_vmbackup_update_2(uint32_t v1, uint32_t v2, uint32_t v3, vmbackup_info *info,
                                   CLIENT *clnt, errinfo *res)
{
    // The order v1, v2, v3, info follows the record's members and the filter.
    QVR_VMBACKUP_UPDATE_args a{v1, v2, v3, info};
    return call(clnt, QVRPROC_VMBACKUP_UPDATE, xdr_QVR_VMBACKUP_UPDATE_args, &a, xdr_errinfo, res);
}

ctxinfo_v3 *clntqvr_start_pools_3_2(const char *index, ctxstart_pools_v3 *start, CLIENT *clnt,
                                    ctxinfo_v3 *res)
{
    // The version 3 start uses its own start record and returns ctxinfo_v3, so results of the
    // three pool variants cannot be interchanged.
    QVR_START_POOLS_3_args a{const_cast<char *>(index), start};
    return call(clnt, QVRPROC_START_POOLS_3, xdr_QVR_START_POOLS_3_args, &a, xdr_ctxinfo_v3, res);
}

qvrstat *clntqvr_action_allowed_2(uint32_t action, CLIENT *clnt, qvrstat *res)
{
    // The action code travels through the one-word backup id filter. Despite that filter's name,
    // nothing in it is specific to backups.
    QVR_ACTION_ALLOWED_args a{action};
    return call(clnt, QVRPROC_ACTION_ALLOWED, xdr_QVR_VMBACKUP_ID_args, &a, xdr_qvrstat, res);
}
