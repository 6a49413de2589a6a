// The snapshot management service's program (390408 version 1, or 390410
// version 1 on the appliance agent's daemon): records, XDR routines and one
// client stub per procedure.
//
// Wire rules: absent strings go out as ""; char[N] fields go out as N XDR
// chars (4 bytes each); attribute and object chains are node, "more" word,
// node ...; a result status other than 0 or 1 does not decode. Decoding
// allocates; the free direction releases it and leaves pointers absent.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr.h"

// The stubs take only a pointer to it, so users of the records need not include the RPC client
// header.
struct CLIENT;

constexpr unsigned long PBCS_PROG = 390408;            // the snapshot management service
constexpr unsigned long PBCS_PROG_APPLIANCE = 390410;  // the appliance agent's daemon
// The same version number goes with both program numbers.
constexpr unsigned long PBCS_VERS = 1;
// In seconds, for each call. The stubs offer no parameter for it, so a caller must expect to wait
// this long when the service does not answer.
constexpr long PBCS_STUB_TIMEOUT_SEC = 25;

// These numbers go on the wire to select the procedure. They may be extended but not renumbered,
// or client and service would disagree about what is being called.
enum : unsigned long {
    // By RPC convention procedure 0 takes and returns nothing and serves to test whether the
    // service answers.
    PBCSPROC_NULL = 0,
    PBCSPROC_GET_VERSION = 1,
    PBCSPROC_DISCOVER = 2,
    PBCSPROC_INIT = 3,
    PBCSPROC_END = 4,
    PBCSPROC_INQUIRY = 5,
    PBCSPROC_OPEN = 6,
    PBCSPROC_CLOSE = 7,
    PBCSPROC_ENVIRONMENT = 8,
    PBCSPROC_PREPARE = 9,
    PBCSPROC_SNAPSHOT = 10,
    PBCSPROC_SAVE = 11,
    PBCSPROC_RETRIEVE_METADATA = 12,
    PBCSPROC_RESTORE = 13,
    PBCSPROC_POSTPARE = 14,
    PBCSPROC_CANCEL = 15,
    PBCSPROC_STATUS = 16,
    PBCSPROC_ERROR = 17,
    PBCSPROC_ERROR_INFO = 18,
};

// Enumerations travel as signed 32-bit values; the service interprets
// values beyond the named ones.
typedef int32_t pb_op_t;
// Numbering starts at 1, so the 0 of a zeroed record is not a named operation. The XDR routines
// pass other values through unchecked.
enum : pb_op_t { PB_OP_BACKUP = 1, PB_OP_RESTORE = 2 };
typedef int32_t pb_type_t;
enum : pb_type_t {
    PB_TYPE_PREPARE = 1,
    PB_TYPE_SNAPSHOT = 2,
    PB_TYPE_SAVE = 3,
    PB_TYPE_METADATA = 4,
    PB_TYPE_RESTORE = 5,
    PB_TYPE_POSTPARE = 6,
};
typedef int32_t pb_status_t;
// A zeroed pbcs_status_res has state 0, which matches none of these names. The enumerators are
// unscoped, so short names such as DONE and ERROR are visible wherever this header is included and
// can clash with macros or other enumerators.
enum : pb_status_t { NOT_STARTED = 1, IN_PROGRESS = 2, DONE = 3, ABORTED = 4, ERROR = 5 };
typedef int32_t pb_object_type_t;
typedef int32_t pb_object_subtype_t;
typedef int32_t pb_mdk_type_t;
typedef int32_t pb_id_t;
typedef int32_t pbcs_rc;
// Codes run from 0 to 16 without a gap. The result records do not use this type: their status word
// is only 0 or 1 for most calls, and details come in the errinfo.
enum : pbcs_rc {
    PBCS_RC_OK = 0,
    PBCS_RC_INVALID_ARG = 1,
    PBCS_RC_SEQUENCE = 2,
    PBCS_RC_INTERNAL = 3,
    PBCS_RC_ARRAY_TOO_SMALL = 4,
    PBCS_RC_INVALID_SERVICE = 5,
    PBCS_RC_NOT_SUPPORTED = 6,
    PBCS_RC_INVALID_APPINFO = 7,
    PBCS_RC_NO_OBJECT = 8,
    PBCS_RC_ENVIRONMENT = 9,
    PBCS_RC_NOT_AUTHORIZED = 10,
    PBCS_RC_DEVICE = 11,
    PBCS_RC_NOT_DONE = 12,
    PBCS_RC_FAILURE = 13,
    PBCS_RC_TIMEOUT = 14,
    PBCS_RC_UNSUPPORTED_FS = 15,
    PBCS_RC_INVALID_VERSION = 16,
};

// Inquiry commands.
enum : int32_t {
    // The command is sent in PBCS_INQUIRY_args and comes back in pbcs_inquiry, where it decides
    // which member holds the answer. A new command that carries data needs a member there and a
    // case in xdr_pbcs_inquiry; without the case, only the command word would be moved.
    PB_INQ_PROXY = 1,
    PB_INQ_SAVETIME = 2,
    PB_INQ_ERROR = 3,
    PB_INQ_SSUNIT = 4,
    PB_INQ_MDK = 5,
    PB_INQ_OSM_MD_SIZE = 6,
    PB_INQ_PROXY_INFO = 7,
    PB_INQ_ERROR_INFO = 8,
    // Answered in the same member as PB_INQ_PROXY_INFO.
    PB_INQ_PROXY_INFO_NO_OBJECT = 9,
};

// The number of characters sent, whatever the length of the text inside. Changing it changes the
// wire format: 1024 characters take 4096 bytes.
constexpr uint32_t PB_TEXT_SIZE = 1024;
// Also part of the wire format: 128 characters take 512 bytes in each vendor entry.
constexpr uint32_t PB_IMPL_NAME_SIZE = 128;

struct pb_impl_t {
    int32_t highest;
    int32_t lowest;
};

// Holds no pointers, so an array of these needs no per-entry cleanup.
struct sc_impl_t {
    char impl_name[PB_IMPL_NAME_SIZE];
    int32_t impl_value1;
    int32_t impl_value2;
    int32_t impl_value3;
};

// Length and pointer belong together: a length above 0 requires an array of at least that many
// entries.
struct pbcs_snap_vendorlist {
    uint32_t pbcs_snap_vendorlist_len;
    sc_impl_t *pbcs_snap_vendorlist_val;
};

// An opaque token for the client. pbcs_init_res delivers one, and the stubs take it apart into
// their hlen and hval parameters. Use the length, not strlen, to copy it.
struct pbcs_handle {
    uint32_t pbcs_handle_len;
    char *pbcs_handle_val;
};

// Embedded by value in PBCS_OPEN_args, so there is no way to send it as absent; unused strings can
// be left null.
struct pb_parms_t {
    uint32_t appl_id;
    char *appl_key;
    uint32_t index_namespace;
    char *client_name;
};

// One node of a singly linked chain, with a null next at the end. The value is counted bytes, not
// a C string, so printing or comparing it must go by value_len.
struct pb_attrlist_t {
    pb_attrlist_t *next;
    char *name;
    struct {
        uint32_t value_len;
        char *value_val;
    } value;
};

// The key is held by value. The two names and the two attribute lists are separate allocations
// after a decode, so copying the struct alone would leave two objects sharing them.
struct pb_object_t {
    pb_id_t object_id;
    pb_object_type_t object_type;
    pb_object_subtype_t object_subtype;
    pb_mdk_type_t mdk_type;
    qjui_t metadata_key;
    // May be null when sent; the receiver then decodes an empty string, so null and "" cannot be
    // told apart after a round trip.
    char *object_name;
    int32_t gen_index;
    char *index_name;
    attr *mover_attr;
    pb_attrlist_t *pb_attrs;
};

// Node and object are separate allocations, which lets a list either own its objects or merely
// refer to them. The object pointer may be null on the wire.
struct pb_objectlist_t {
    pb_objectlist_t *next;
    pb_object_t *object;
};

struct pb_inq_proxy_t {
    int32_t result;
    char proxy_text[PB_TEXT_SIZE];
    pb_attrlist_t *reserved_attrs;
};

struct pb_inq_proxy_info_t {
    int32_t result;
    errinfo reason;
    pb_attrlist_t *reserved_attrs;
};

// A plain counted array of 32-bit numbers, handled with the same length and pointer rule as the
// vendor list.
struct pb_inq_ssunit_t {
    struct {
        uint32_t ss_unit_len;
        int32_t *ss_unit_val;
    } ss_unit;
};

// The answer of one inquiry: the arm that `command` selects; commands
// outside 1..9 carry nothing.
struct pbcs_inquiry {
    // The arms are separate members, not a C union, so reading the wrong one gives whatever it
    // held before, zero in a fresh record, and not the bytes of another arm. Keep the command
    // unchanged until the record has been freed, since it selects what is released.
    int32_t command;
    pb_inq_proxy_t proxy;
    int64_t savetime;
    char error[PB_TEXT_SIZE];
    pb_inq_ssunit_t ssunit;
    qjui_t mdk;
    int32_t osm_md_size;
    pb_inq_proxy_info_t proxy_info;
    errinfo error_info;
};

// Result records: status 0 the answer, status 1 `err`.
struct pbcsstat {
    // In the result records the answer and err are separate members. Check status before reading
    // either, because only the selected one is filled by the decode.
    int32_t status;
    errinfo err;
};
struct pbcs_get_version_res {
    int32_t status;
    pb_impl_t impl;
    errinfo err;
};
struct pbcs_discover_res {
    int32_t status;
    pbcs_snap_vendorlist vendors;
    errinfo err;
};
struct pbcs_init_res {
    int32_t status;
    pbcs_handle handle;
    errinfo err;
};
struct pbcs_inquiry_res {
    int32_t status;
    pbcs_inquiry inq;
    errinfo err;
};
struct pbcs_environment_res {
    int32_t status;
    // The list belongs to the result and is released with it, so an entry kept for longer must be
    // copied first.
    attr *env;
    errinfo err;
};
struct pbcs_status_res {
    int32_t status;
    pb_status_t state;
    errinfo err;
};
struct pbcs_error_res {
    int32_t status;
    char error[PB_TEXT_SIZE];
    errinfo err;
};
// Not a union: the record follows whatever the status.
struct pbcs_error_info_res {
    int32_t status;
    errinfo err;
};

// Argument records, fields in wire order.
struct PBCS_DISCOVER_args {
    pbcs_handle handle;
};
// The aliases name one and the same type, so there is no separate XDR routine for them. Giving one
// of these calls a further argument means giving it its own struct and routine.
typedef PBCS_DISCOVER_args PBCS_END_args;
typedef PBCS_DISCOVER_args PBCS_CLOSE_args;
typedef PBCS_DISCOVER_args PBCS_ENVIRONMENT_args;
typedef PBCS_DISCOVER_args PBCS_ERROR_args;
typedef PBCS_DISCOVER_args PBCS_ERROR_INFO_args;
struct PBCS_INIT_args {
    // A pointer because the field is optional on the wire; null means no version is sent.
    int32_t *version;
    pbcs_snap_vendorlist vendors;
    attr *environment;
};
struct PBCS_INQUIRY_args {
    // The stubs fill these records by position, so member order has to match both the initialisers
    // and the XDR routine.
    pbcs_handle handle;
    pb_op_t op;
    pb_objectlist_t *objects;
    int32_t command;
};
struct PBCS_OPEN_args {
    pbcs_handle handle;
    pb_op_t op;
    pb_parms_t parms;
    pb_objectlist_t *objects;
    attr *attributes;
};
struct PBCS_PREPARE_args {
    pbcs_handle handle;
    pb_objectlist_t *objects;
};
// Aliases again: handle plus object list, encoded by xdr_PBCS_PREPARE_args for all of them.
typedef PBCS_PREPARE_args PBCS_SNAPSHOT_args;
typedef PBCS_PREPARE_args PBCS_RESTORE_args;
typedef PBCS_PREPARE_args PBCS_POSTPARE_args;
typedef PBCS_PREPARE_args PBCS_CANCEL_args;
struct PBCS_SAVE_args {
    pbcs_handle handle;
    pb_objectlist_t *objects;
    char *name;
};
struct PBCS_RETRIEVE_METADATA_args {
    pbcs_handle handle;
    // A pointer for the same reason as the version in PBCS_INIT_args: null leaves the key out.
    qjui_t *mdk;
    char *name;
};
struct PBCS_STATUS_args {
    pbcs_handle handle;
    pb_type_t type;
    pb_objectlist_t *objects;
};

// Each routine serves three directions, chosen by the stream's x_op: encode, decode and free.
// FALSE means the record was moved only in part; after a failed decode, run the free direction to
// release what had already been allocated.
bool_t xdr_sc_impl_t(XDR *xdrs, sc_impl_t *v);
bool_t xdr_pbcs_snap_vendorlist(XDR *xdrs, pbcs_snap_vendorlist *v);
bool_t xdr_pbcs_handle(XDR *xdrs, pbcs_handle *v);
bool_t xdr_pb_parms_t(XDR *xdrs, pb_parms_t *v);
// A chain from its first node, held by the caller.
bool_t xdr_pb_attrlist_t(XDR *xdrs, pb_attrlist_t *v);
bool_t xdr_pb_object_t(XDR *xdrs, pb_object_t *v);
bool_t xdr_pb_objectlist_t(XDR *xdrs, pb_objectlist_t *v);
bool_t xdr_pb_inq_proxy_t(XDR *xdrs, pb_inq_proxy_t *v);
bool_t xdr_pb_inq_proxy_info_t(XDR *xdrs, pb_inq_proxy_info_t *v);
bool_t xdr_pb_inq_ssunit_t(XDR *xdrs, pb_inq_ssunit_t *v);
bool_t xdr_pbcs_inquiry(XDR *xdrs, pbcs_inquiry *v);
bool_t xdr_pbcsstat(XDR *xdrs, pbcsstat *v);
bool_t xdr_pbcs_get_version_res(XDR *xdrs, pbcs_get_version_res *v);
bool_t xdr_pbcs_discover_res(XDR *xdrs, pbcs_discover_res *v);
bool_t xdr_pbcs_init_res(XDR *xdrs, pbcs_init_res *v);
bool_t xdr_pbcs_inquiry_res(XDR *xdrs, pbcs_inquiry_res *v);
bool_t xdr_pbcs_environment_res(XDR *xdrs, pbcs_environment_res *v);
bool_t xdr_pbcs_status_res(XDR *xdrs, pbcs_status_res *v);
bool_t xdr_pbcs_error_res(XDR *xdrs, pbcs_error_res *v);
bool_t xdr_pbcs_error_info_res(XDR *xdrs, pbcs_error_info_res *v);
bool_t xdr_PBCS_DISCOVER_args(XDR *xdrs, PBCS_DISCOVER_args *v);
bool_t xdr_PBCS_INIT_args(XDR *xdrs, PBCS_INIT_args *v);
bool_t xdr_PBCS_INQUIRY_args(XDR *xdrs, PBCS_INQUIRY_args *v);
bool_t xdr_PBCS_OPEN_args(XDR *xdrs, PBCS_OPEN_args *v);
bool_t xdr_PBCS_PREPARE_args(XDR *xdrs, PBCS_PREPARE_args *v);
bool_t xdr_PBCS_SAVE_args(XDR *xdrs, PBCS_SAVE_args *v);
bool_t xdr_PBCS_RETRIEVE_METADATA_args(XDR *xdrs, PBCS_RETRIEVE_METADATA_args *v);
bool_t xdr_PBCS_STATUS_args(XDR *xdrs, PBCS_STATUS_args *v);
// Optional chains (present flag, then the chain).
bool_t xdr_pb_objectlist_p(XDR *xdrs, pb_objectlist_t **v);
bool_t xdr_pb_attrlist_p(XDR *xdrs, pb_attrlist_t **v);

// Stubs: each returns `result` (zeroed first; the caller frees what the
// decode allocated with the result's routine) or absent when the call
// failed, nothing left allocated; the reason is CLNT_GETERR's.
bool_t clntpbcs_null_1(CLIENT *clnt);
pbcs_get_version_res *clntpbcs_get_version_1(CLIENT *clnt, pbcs_get_version_res *result);
pbcs_discover_res *clntpbcs_discover_1(uint32_t hlen, char *hval, CLIENT *clnt,
                                       pbcs_discover_res *result);
// A successful call that returns status 1 still gives a non-null pointer: the transport worked and
// the service reported an error. Callers have to check both the pointer and the status. The same
// holds for the stubs below.
pbcs_init_res *clntpbcs_init_1(int32_t *version, pbcs_snap_vendorlist vendors, attr *env,
                               CLIENT *clnt, pbcs_init_res *result);
pbcsstat *clntpbcs_end_1(uint32_t hlen, char *hval, CLIENT *clnt, pbcsstat *result);
pbcs_inquiry_res *clntpbcs_inquiry_1(uint32_t hlen, char *hval, pb_op_t op,
                                     pb_objectlist_t *objects, int32_t command, CLIENT *clnt,
                                     pbcs_inquiry_res *result);
pbcsstat *clntpbcs_open_1(uint32_t hlen, char *hval, pb_op_t op, pb_parms_t parms,
                          pb_objectlist_t *objects, attr *attributes, CLIENT *clnt,
                          pbcsstat *result);
pbcsstat *clntpbcs_close_1(uint32_t hlen, char *hval, CLIENT *clnt, pbcsstat *result);
pbcs_environment_res *clntpbcs_environment_1(uint32_t hlen, char *hval, CLIENT *clnt,
                                             pbcs_environment_res *result);
pbcsstat *clntpbcs_prepare_1(uint32_t hlen, char *hval, pb_objectlist_t *objects, CLIENT *clnt,
                             pbcsstat *result);
pbcsstat *clntpbcs_snapshot_1(uint32_t hlen, char *hval, pb_objectlist_t *objects, CLIENT *clnt,
                              pbcsstat *result);
pbcsstat *clntpbcs_save_1(uint32_t hlen, char *hval, pb_objectlist_t *objects, char *name,
                          CLIENT *clnt, pbcsstat *result);
pbcsstat *clntpbcs_retrieve_metadata_1(uint32_t hlen, char *hval, qjui_t *mdk, char *name,
                                       CLIENT *clnt, pbcsstat *result);
pbcsstat *clntpbcs_restore_1(uint32_t hlen, char *hval, pb_objectlist_t *objects, CLIENT *clnt,
                             pbcsstat *result);
pbcsstat *clntpbcs_postpare_1(uint32_t hlen, char *hval, pb_objectlist_t *objects, CLIENT *clnt,
                              pbcsstat *result);
pbcsstat *clntpbcs_cancel_1(uint32_t hlen, char *hval, pb_objectlist_t *objects, CLIENT *clnt,
                            pbcsstat *result);
pbcs_status_res *clntpbcs_status_1(uint32_t hlen, char *hval, pb_type_t type,
                                   pb_objectlist_t *objects, CLIENT *clnt, pbcs_status_res *result);
pbcs_error_res *clntpbcs_error_1(uint32_t hlen, char *hval, CLIENT *clnt, pbcs_error_res *result);
// err is decoded for any status here, so free the record with its own routine even when the status
// is 0.
pbcs_error_info_res *clntpbcs_error_info_1(uint32_t hlen, char *hval, CLIENT *clnt,
                                           pbcs_error_info_res *result);
