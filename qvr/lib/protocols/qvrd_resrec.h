// Records of the master daemon (program 390103 version 2) for resource
// requests, deviceless-session updates, session tickets and client tokens,
// trust operations, restricted data zones, storage-node capabilities and
// virtual-machine backup batches.
//
// Every routine encodes, decodes or frees by the stream's direction. A
// decoded record owns its strings, lists and optional records; running the
// routine with the free stream (__xdr) releases them and clears the
// pointers, the record itself staying the caller's. Decode into zeroed
// records. The enumeration values and the unnamed fields are the server's;
// the client passes them through. Absent strings encode as "".
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/lockbox.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct val;

typedef int32_t request_type_t;
typedef int32_t request_op_t;
typedef int32_t ss_type_t;
typedef int32_t dev_interface_t;
typedef int32_t status_report_type_t;
typedef int32_t force_rec_affinity_t;
typedef int32_t req_control_type_t;
typedef int32_t br_request_status_t;
typedef int32_t br_request_res_status_t;
typedef int32_t qvr_res_stat_elem_type_t;
typedef int32_t qvr_auth_trust_op;
typedef int32_t req_priority;
typedef int32_t proxvane_transportmode;
typedef uint32_t request_id_t;

bool_t xdr_request_type_t(XDR *xdrs, request_type_t *e);
bool_t xdr_request_op_t(XDR *xdrs, request_op_t *e);
bool_t xdr_ss_type_t(XDR *xdrs, ss_type_t *e);
bool_t xdr_dev_interface_t(XDR *xdrs, dev_interface_t *e);
bool_t xdr_status_report_type_t(XDR *xdrs, status_report_type_t *e);
bool_t xdr_force_rec_affinity_t(XDR *xdrs, force_rec_affinity_t *e);
bool_t xdr_req_control_type_t(XDR *xdrs, req_control_type_t *e);
bool_t xdr_br_request_status_t(XDR *xdrs, br_request_status_t *e);
bool_t xdr_br_request_res_status_t(XDR *xdrs, br_request_res_status_t *e);
bool_t xdr_qvr_res_stat_elem_type_t(XDR *xdrs, qvr_res_stat_elem_type_t *e);
bool_t xdr_qvr_auth_trust_op(XDR *xdrs, qvr_auth_trust_op *e);
bool_t xdr_req_priority(XDR *xdrs, req_priority *e);
bool_t xdr_proxvane_transportmode(XDR *xdrs, proxvane_transportmode *e);
bool_t xdr_request_id_t(XDR *xdrs, request_id_t *id);

// Resource requests (procedures 25 to 29).
struct cl_request_status_info_t {
    char *client;
    request_id_t request_id;
    br_request_status_t status;
};

struct cl_request_reservation_info_t {
    char *client;
    request_id_t request_id;
    char *name;
    uint32_t value;
};

// One node of a list; the first four words travel as one run.
struct cl_request_info_t {
    uint32_t id;
    request_type_t type;
    request_op_t op;
    bool_t flag;
    char *str1;
    char *str2;
    val *vals1;
    char *str3;
    char *str4;
    int32_t enum1;
    int32_t enum2;
    char *str5;
    char *str6;
    char *str7;
    int32_t num;
    val *vals2;
    attr *attrs;
    cl_request_info_t *next;
};

struct br_client_request_t {
    char *client;
    int32_t num;  // this and the next six words travel as one run
    uint32_t u1, u2, u3, u4, u5;
    int32_t enum1;
    cl_request_info_t *info;
    attr *attrs;
};

struct client_request_modify_t {
    char *client;
    request_id_t request_id;
    req_control_type_t control;
    uint32_t value;
    attr *attrs;
};

struct mmdinfo_t {
    char *name;
    uint32_t u1, u2;
    int32_t enum1;
};

struct cl_response_info_t {
    uint32_t id;
    char *name;
    int32_t enum1, enum2;
    mmdinfo_t *mmd;
    attr *attrs;
    cl_response_info_t *next;
};

// One node of a list; the eight words travel as one run.
struct client_response_t {
    uint32_t u1, u2;
    int32_t num;
    int32_t enum1, enum2;
    uint32_t u3, u4;
    bool_t flag;
    cl_response_info_t *info;
    client_response_t *next;
};

// ok 1: `response`; ok 0: `err`; any other value does not decode.
struct req_result_t {
    bool_t ok;
    client_response_t *response;
    errinfo err;
};

struct qvr_res_stat_request_t {
    qvr_res_stat_elem_type_t type;
    uint32_t value;
    val *vals;
    char *name;
};

struct qvr_res_stat_result_t {
    bool_t ok;
    attr *attrs;  // ok 1
    errinfo err;  // ok 0
};

bool_t xdr_cl_request_status_info_t(XDR *xdrs, cl_request_status_info_t *r);
bool_t xdr_cl_request_reservation_info_t(XDR *xdrs, cl_request_reservation_info_t *r);
// The whole list behind `*head` (its optional pointer form).
bool_t xdr_cl_request_info_t(XDR *xdrs, cl_request_info_t **head);
bool_t xdr_br_client_request_t(XDR *xdrs, br_client_request_t *r);
bool_t xdr_client_request_modify_t(XDR *xdrs, client_request_modify_t *r);
bool_t xdr_mmdinfo_t(XDR *xdrs, mmdinfo_t *r);
bool_t xdr_cl_response_info_t(XDR *xdrs, cl_response_info_t **head);
bool_t xdr_client_response_t(XDR *xdrs, client_response_t **head);
bool_t xdr_req_result_t(XDR *xdrs, req_result_t *r);
bool_t xdr_qvr_res_stat_request_t(XDR *xdrs, qvr_res_stat_request_t *r);
bool_t xdr_qvr_res_stat_result_t(XDR *xdrs, qvr_res_stat_result_t *r);

// Deviceless sessions (procedures 69 to 71).
struct deviceless_update_progress_params {
    int64_t v1, v2, v3, v4;
    attr *attrs;
    bool_t flag;
    attr *extra;  // the session layer sends it absent
};
struct deviceless_update_saveset_params {
    attr *attrs1;
    attr *attrs2;
};
struct deviceless_session_abort_params {
    bool_t flag;
    attr *attrs;
};
struct deviceless_ret {
    qvrstat stat;
    attr *attrs;
};
typedef deviceless_ret deviceless_update_progress_ret;
typedef deviceless_ret deviceless_update_saveset_ret;
typedef deviceless_ret deviceless_session_abort_ret;

bool_t xdr_deviceless_update_progress_params(XDR *xdrs, deviceless_update_progress_params *p);
bool_t xdr_deviceless_update_saveset_params(XDR *xdrs, deviceless_update_saveset_params *p);
bool_t xdr_deviceless_session_abort_params(XDR *xdrs, deviceless_session_abort_params *p);
bool_t xdr_deviceless_update_progress_ret(XDR *xdrs, deviceless_update_progress_ret *r);
bool_t xdr_deviceless_update_saveset_ret(XDR *xdrs, deviceless_update_saveset_ret *r);
bool_t xdr_deviceless_session_abort_ret(XDR *xdrs, deviceless_session_abort_ret *r);

// Tickets, tokens and trust (procedures 72 to 74).
struct session_ticket_reply {
    qvrstat stat;
    char *ticket;
};
struct token_reply {
    qvrstat stat;
    char *token;
};
struct qvr_auth_trust_op_arg {
    qvr_auth_trust_op op;
    char *str1;
    char *str2;
    uint32_t value;
};

bool_t xdr_session_ticket_reply(XDR *xdrs, session_ticket_reply *r);
bool_t xdr_token_reply(XDR *xdrs, token_reply *r);
bool_t xdr_qvr_auth_trust_op_arg(XDR *xdrs, qvr_auth_trust_op_arg *a);

// Restricted data zones (procedures 75, 76).
struct rdzinfo {
    bool_t flag;
    val *zones;
};
// status 0: `info`; 1: `err`; any other value does not decode.
struct rdzinfo_reply {
    int32_t status;
    rdzinfo info;
    errinfo err;
};

bool_t xdr_rdzinfo(XDR *xdrs, rdzinfo *r);
bool_t xdr_rdzinfo_reply(XDR *xdrs, rdzinfo_reply *r);

// Storage-node capabilities (procedure 78): the reply storage is the first
// node, so a reply always has at least one; the free pass releases its
// contents and every further node, never the first node itself.
struct snode_capabilities_list {
    char *name;
    attr *attrs;  // "ready", "storage node availability flags", ...
    snode_capabilities_list *next;
};

bool_t xdr_snode_capabilities_list(XDR *xdrs, snode_capabilities_list *first);

// Virtual-machine backups (procedures 79 to 83).
constexpr uint32_t VMBACKUP_NAME_MAX = 1024;

struct vmbackup_info {
    int32_t enum1;
    uint32_t u1;
    char *str1;
    char *str2;
    val *vals;
    int32_t enum2;
    uint32_t u2, u3;
    attr *attrs;
    int32_t enum3;
    uint32_t u4;
};

struct vmbackup_lst {
    vmbackup_info info;
    vmbackup_lst *next;
};

struct vmbackup_batch {
    char *str1;
    char *name;  // at most VMBACKUP_NAME_MAX bytes, else the coding fails
    vmbackup_lst *list;
};

struct vmbackup_reply {
    errinfo err;
    uint32_t u1;  // this and the next three words travel as one run
    bool_t flag;
    uint32_t u2, u3;
    char *str;
    vmbackup_info info;
};

struct vmbackup_errlst {
    char *name;
    vmbackup_info info;
    errinfo err;
    vmbackup_errlst *next;
};

struct vmbackup_errors {
    errinfo err;
    vmbackup_errlst *list;
    bool_t flag;
    uint32_t value;
};

bool_t xdr_vmbackup_info(XDR *xdrs, vmbackup_info *v);
bool_t xdr_vmbackup_lst(XDR *xdrs, vmbackup_lst **head);
bool_t xdr_vmbackup_batch(XDR *xdrs, vmbackup_batch *b);
bool_t xdr_vmbackup_reply(XDR *xdrs, vmbackup_reply *r);
bool_t xdr_vmbackup_errlst(XDR *xdrs, vmbackup_errlst **head);
bool_t xdr_vmbackup_errors(XDR *xdrs, vmbackup_errors *e);
