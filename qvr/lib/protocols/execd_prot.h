// The rest of the client execution service (program 390113 version 1) beside
// the ticket and token stubs (clntsh.h) and the audit stubs
// (qvr_auth/auditlog.h), and the one-way resource mirror program.
//
// Stubs take their arguments, then the CLIENT, then the caller's result
// storage; they zero the storage, wait at most 25 seconds and return it on
// RPC success, or release a partial decode and return absent (the client's
// error tells why). Calls on one CLIENT must not overlap.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/clntsh.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;
struct resource;
struct ssnchnl_start_req;
struct ssnchnl_start_reply;
struct val;

constexpr uint32_t CLNTSH_NAME_MAX = 4096;
constexpr unsigned long CLNTSH_NULL = 0;
constexpr unsigned long CLNTSH_EXECCMD = 1;
constexpr unsigned long CLNTSH_DSTART = 2;
constexpr unsigned long CLNTSH_STARTWAIT = 3;
constexpr unsigned long CLNTSH_DKILL = 4;
constexpr unsigned long CLNTSH_DPOLL = 5;
constexpr unsigned long CLNTSH_SESSION = 6;
constexpr unsigned long CLNTSH_QUERY_CAP = 8;
constexpr unsigned long CLNTSH_PUSH_AUDIT_RES = 9;
constexpr unsigned long CLNTSH_REGISTER_USER_TOKEN = 11;
constexpr unsigned long CLNTSH_UNREGISTER_USER_TOKEN = 13;
constexpr unsigned long QVREXECD_CREATE_UPDATE_ENTRY_SERVERS_FILE = 15;
constexpr unsigned long QVREXECD_READ_ENTRY_SERVERS_FILE = 16;
constexpr unsigned long QVREXECD_DELETE_ENTRY_SERVERS_FILE = 17;

constexpr unsigned long RES_MIR_NULL = 0;
constexpr unsigned long RES_MIR_THIS = 1;
constexpr unsigned long RES_MIR_DEL = 2;
constexpr unsigned long RES_MIR_RESET = 3;

// Outcome of a change of the entry-servers file, with its error record
// (always on the wire, also for outcome 0).
struct server_file_crud_op_info {
    int32_t status;
    errinfo *error;
};
struct server_file_read_op_info {
    val *servers;
    errinfo *error;
};

struct SH_PUSH_AUDIT_RES_args {
    char *name;  // at most 4096 bytes
    resource *res;
};
struct SH_QUERY_CAP_args {
    char *name;
    attr *attrs;
};
struct QVREXECD_ENTRY_SERVERS_FILE_args {
    char *name;
    val *servers;
    bool_t flag;  // delete only
};

bool_t xdr_SH_PUSH_AUDIT_RES_args(XDR *xdrs, SH_PUSH_AUDIT_RES_args *a);
bool_t xdr_SH_QUERY_CAP_args(XDR *xdrs, SH_QUERY_CAP_args *a);
bool_t xdr_QVREXECD_CREATE_UPDATE_ENTRY_SERVERS_FILE_args(XDR *xdrs,
                                                          QVREXECD_ENTRY_SERVERS_FILE_args *a);
bool_t xdr_QVREXECD_READ_ENTRY_SERVERS_FILE_args(XDR *xdrs, QVREXECD_ENTRY_SERVERS_FILE_args *a);
bool_t xdr_QVREXECD_DELETE_ENTRY_SERVERS_FILE_args(XDR *xdrs, QVREXECD_ENTRY_SERVERS_FILE_args *a);
bool_t xdr_server_file_crud_op_info(XDR *xdrs, server_file_crud_op_info *r);
bool_t xdr_server_file_read_op_info(XDR *xdrs, server_file_read_op_info *r);

// Procedure 0: true when the service answered.
bool clntsh_null_1(CLIENT *client);
long *clntsh_execcmd_1(CLIENT *client, long *result);
// Procedures 2 to 5 and 8: an optional attribute list each way; *result
// receives the reply's list (absent when the service gave none).
attr **clntsh_dstart_1(attr *args, CLIENT *client, attr **result);
attr **clntsh_startwait_1(attr *args, CLIENT *client, attr **result);
attr **clntsh_dkill_1(attr *args, CLIENT *client, attr **result);
attr **clntsh_dpoll_1(attr *args, CLIENT *client, attr **result);
attr **clntsh_query_cap_1(const char *name, attr *args, CLIENT *client, attr **result);
ssnchnl_start_reply *clntsh_session_1(ssnchnl_start_req *req, CLIENT *client,
                                      ssnchnl_start_reply *result);
// A name above 4096 bytes does not encode (absent).
int32_t *clntsh_push_audit_res_1(const char *name, resource *res, CLIENT *client, int32_t *result);
token_op_reply *clntsh_register_user_token_1(const char *user, CLIENT *client,
                                             token_op_reply *result);
token_op_reply *clntsh_unregister_user_token_1(const char *user, CLIENT *client,
                                               token_op_reply *result);
server_file_crud_op_info *clntqvrexecd_create_update_entry_servers_file_1(
    const char *name, val *servers, CLIENT *client, server_file_crud_op_info *result);
server_file_read_op_info *clntqvrexecd_read_entry_servers_file_1(const char *name, CLIENT *client,
                                                                 server_file_read_op_info *result);
server_file_crud_op_info *clntqvrexecd_delete_entry_servers_file_1(
    const char *name, val *servers, bool flag, CLIENT *client, server_file_crud_op_info *result);

// Resource mirror: null waits 25 seconds; this, del and reset are one-way
// (zero time-out, an RPC time-out counts as sent) and return a non-absent
// marker when sent, absent when the call could not be sent.
bool clntres_mir_null_1(CLIENT *client);
void *clntres_mir_this_1(resource *res, CLIENT *client);
void *clntres_mir_del_1(resource *res, CLIENT *client);
void *clntres_mir_reset_1(CLIENT *client);
