// Records, XDR routines and client stubs of the snapshot management service.
#include "qvr/lib/snap/snap_prot.h"

#include <cstring>

#include "qvr/lib/protocols/stub_call.h"
#include "qvr/lib/protocols/xdr_typed.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// The largest 32-bit count, used where these routines set no length limit of their own: a string,
// handle or attribute value passed with it is bounded only by its 32-bit length word.
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

bool_t i32(XDR *x, int32_t *v)
{
    return __qjmo_xdr_int32_t(x, v);
}
bool_t u32(XDR *x, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(x, v);
}

// An absent string goes out as "" and is never written through.
bool_t text(XDR *x, char **s, uint32_t max = kUnbounded)
{
    if (x->x_op == XDR_ENCODE && !*s) {
        // The routine gets the address of this local pointer, so the caller's field is still null
        // after the record has been encoded.
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(x, &empty, max);
    }
    return __qjmo_xdr_string(x, s, max);
}

bool_t name(XDR *x, char **s)
{
    // The same rule for null as in text(), but the string goes through xdr_qvrname, which takes no
    // maximum from here.
    if (x->x_op == XDR_ENCODE && !*s) {
        char *empty = const_cast<char *>("");
        return xdr_qvrname(x, &empty);
    }
    return xdr_qvrname(x, s);
}

// char[N]: every character as its own 32-bit word.
bool_t chars(XDR *x, char *base, uint32_t n)
{
    // The array lies inside its record and owns no heap memory, so the free direction has nothing
    // to do.
    if (x->x_op == XDR_FREE)
        return TRUE;
    // The element size is 1 because that is the step in memory; on the wire each element takes 4
    // bytes. A 1024-character text therefore occupies 4096 bytes, however short its content is.
    return __qjmo_xdr_vector(x, base, n, 1, reinterpret_cast<xdrproc_t>(__qjmo_xdr_char));
}

bool_t attrs(XDR *x, attr **a)
{
    return xdr_attrlist_p(x, a);
}

// Status 0 or 1; in the free direction a record that never decoded its
// status has nothing to free.
bool_t status_word(XDR *x, int32_t *s)
{
    if (!i32(x, s))
        return FALSE;
    // The test also applies when encoding, so a record holding status 2, for example, is refused
    // in both directions and passes only when it is being freed.
    return *s == 0 || *s == 1 || x->x_op == XDR_FREE;
}

// Moves the status word first and then the one arm it selects: f handles the answer for 0,
// xdr_errinfo the error for 1. The other arm is not touched. Freeing reads the status still held
// in the record, so the status must not change between decode and free, or the wrong arm would be
// released.
template <typename T>
bool_t result(XDR *x, int32_t *status, T *ok, bool_t (*f)(XDR *, T *), errinfo *err)
{
    if (!status_word(x, status))
        return FALSE;
    if (*status == 0)
        return f(x, ok);
    if (*status == 1)
        return xdr_errinfo(x, err);
    // Reached only in the free direction with a status other than 0 or 1, because status_word has
    // already refused such a value when encoding or decoding.
    return TRUE;
}

bool_t impl(XDR *x, pb_impl_t *v)
{
    return i32(x, &v->highest) && i32(x, &v->lowest);
}
// Takes a pointer to the whole array, so that result() deduces T as char[1024] and the status arm
// and this function agree on the size at compile time.
bool_t error_text(XDR *x, char (*t)[PB_TEXT_SIZE])
{
    return chars(x, *t, PB_TEXT_SIZE);
}
// Gives the attribute list the signature result() expects, with T deduced as attr *.
bool_t env_arm(XDR *x, attr **a)
{
    return attrs(x, a);
}

// Moves the content of one node only. The next pointer is left to xdr_typed::chain, which is given
// this function as its per-node step. The value is counted bytes, so it may contain zeros.
bool_t attr_node(XDR *x, pb_attrlist_t *n)
{
    return text(x, &n->name) &&
           __qjmo_xdr_bytes(x, &n->value.value_val, &n->value.value_len, kUnbounded);
}

// The object is sent as an optional item, so a node whose object pointer is null can still be
// encoded and takes its place in the chain.
bool_t object_node(XDR *x, pb_objectlist_t *n)
{
    return xdr_typed::optional(x, &n->object, xdr_pb_object_t);
}

// Common path of the stubs that return a record. A and R are deduced from both the routine and the
// pointer, so pairing an argument or result record with the wrong XDR routine fails to compile. It
// also gives these calls the same timeout.
template <typename A, typename R>
R *call(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, A *), A *args,
        bool_t (*xres)(XDR *, R *), R *res)
{
    return stub_call::call(clnt, proc, xargs, args, xres, res, PBCS_STUB_TIMEOUT_SEC);
}

// Argument routine for procedures without arguments: it moves nothing and succeeds. Its void *
// parameter is why those stubs cast their null pointer; a bare nullptr would not let A be deduced.
bool_t none(XDR *, void *)
{
    return TRUE;
}

// Wraps the caller's length and pointer without copying the bytes, so hval must stay valid until
// the call has returned.
PBCS_DISCOVER_args handle_args(uint32_t hlen, char *hval)
{
    return {{hlen, hval}};
}

}  // namespace

// The order here is the wire order. One entry takes 128 * 4 + 3 * 4 = 524 bytes when encoded.
bool_t xdr_sc_impl_t(XDR *xdrs, sc_impl_t *v)
{
    return chars(xdrs, v->impl_name, PB_IMPL_NAME_SIZE) && i32(xdrs, &v->impl_value1) &&
           i32(xdrs, &v->impl_value2) && i32(xdrs, &v->impl_value3);
}

bool_t xdr_pbcs_snap_vendorlist(XDR *xdrs, pbcs_snap_vendorlist *v)
{
    return xdr_typed::counted(xdrs, &v->pbcs_snap_vendorlist_val, &v->pbcs_snap_vendorlist_len,
                              xdr_sc_impl_t);
}

// The handle is opaque: its length alone says where it ends, and a zero byte inside it has no
// special meaning.
bool_t xdr_pbcs_handle(XDR *xdrs, pbcs_handle *v)
{
    return __qjmo_xdr_bytes(xdrs, &v->pbcs_handle_val, &v->pbcs_handle_len, kUnbounded);
}

// The two strings may be null when encoding, since both go through text().
bool_t xdr_pb_parms_t(XDR *xdrs, pb_parms_t *v)
{
    return u32(xdrs, &v->appl_id) && text(xdrs, &v->appl_key) && u32(xdrs, &v->index_namespace) &&
           text(xdrs, &v->client_name);
}

bool_t xdr_pb_attrlist_t(XDR *xdrs, pb_attrlist_t *v)
{
    return xdr_typed::chain(xdrs, v, attr_node);
}

// Field order is the wire format and must not change on one side only. The && chain stops at the
// first failure, so a failed decode can leave the early pointers allocated and the later ones as
// they were before. That is why a record has to be zeroed before decoding: the free pass then
// finds either an allocation or null in each pointer.
bool_t xdr_pb_object_t(XDR *xdrs, pb_object_t *v)
{
    return i32(xdrs, &v->object_id) && i32(xdrs, &v->object_type) &&
           i32(xdrs, &v->object_subtype) && i32(xdrs, &v->mdk_type) &&
           xdr_qjui_t(xdrs, &v->metadata_key) && text(xdrs, &v->object_name) &&
           i32(xdrs, &v->gen_index) && text(xdrs, &v->index_name) && attrs(xdrs, &v->mover_attr) &&
           xdr_pb_attrlist_p(xdrs, &v->pb_attrs);
}

bool_t xdr_pb_objectlist_t(XDR *xdrs, pb_objectlist_t *v)
{
    return xdr_typed::chain(xdrs, v, object_node);
}

// Unlike the _t routine, this one accepts a null chain, which is sent as an absent item.
bool_t xdr_pb_objectlist_p(XDR *xdrs, pb_objectlist_t **v)
{
    return xdr_typed::optional(xdrs, v, xdr_pb_objectlist_t);
}

bool_t xdr_pb_attrlist_p(XDR *xdrs, pb_attrlist_t **v)
{
    return xdr_typed::optional(xdrs, v, xdr_pb_attrlist_t);
}

bool_t xdr_pb_inq_proxy_t(XDR *xdrs, pb_inq_proxy_t *v)
{
    return i32(xdrs, &v->result) && chars(xdrs, v->proxy_text, PB_TEXT_SIZE) &&
           xdr_pb_attrlist_p(xdrs, &v->reserved_attrs);
}

// Resembles the plain proxy answer, but carries a full error record where the other has a fixed
// text.
bool_t xdr_pb_inq_proxy_info_t(XDR *xdrs, pb_inq_proxy_info_t *v)
{
    return i32(xdrs, &v->result) && xdr_errinfo(xdrs, &v->reason) &&
           xdr_pb_attrlist_p(xdrs, &v->reserved_attrs);
}

bool_t xdr_pb_inq_ssunit_t(XDR *xdrs, pb_inq_ssunit_t *v)
{
    return xdr_typed::counted(xdrs, &v->ss_unit.ss_unit_val, &v->ss_unit.ss_unit_len, i32);
}

// The command word goes first and selects the single arm that follows. The free direction switches
// on the command left in the record, so overwriting it after a decode would make the free pass
// release a different arm.
bool_t xdr_pbcs_inquiry(XDR *xdrs, pbcs_inquiry *v)
{
    if (!i32(xdrs, &v->command))
        return FALSE;
    switch (v->command) {
    case PB_INQ_PROXY:
        return xdr_pb_inq_proxy_t(xdrs, &v->proxy);
    case PB_INQ_SAVETIME:
        return __qjmo_xdr_int64_t(xdrs, &v->savetime);
    case PB_INQ_ERROR:
        return chars(xdrs, v->error, PB_TEXT_SIZE);
    case PB_INQ_SSUNIT:
        return xdr_pb_inq_ssunit_t(xdrs, &v->ssunit);
    case PB_INQ_MDK:
        return xdr_qjui_t(xdrs, &v->mdk);
    case PB_INQ_OSM_MD_SIZE:
        return i32(xdrs, &v->osm_md_size);
    // Both commands answer with the same record and share its storage, so a reader has to look at
    // command to tell them apart.
    case PB_INQ_PROXY_INFO:
    case PB_INQ_PROXY_INFO_NO_OBJECT:
        return xdr_pb_inq_proxy_info_t(xdrs, &v->proxy_info);
    case PB_INQ_ERROR_INFO:
        return xdr_errinfo(xdrs, &v->error_info);
    // A command without an arm is not an error: only the command word moves, and the other members
    // keep their earlier contents.
    default:
        return TRUE;
    }
}

// There is no answer arm here, so for status 0 the record is just the one word.
bool_t xdr_pbcsstat(XDR *xdrs, pbcsstat *v)
{
    if (!status_word(xdrs, &v->status))
        return FALSE;
    return v->status == 1 ? xdr_errinfo(xdrs, &v->err) : TRUE;
}

bool_t xdr_pbcs_get_version_res(XDR *xdrs, pbcs_get_version_res *v)
{
    return result(xdrs, &v->status, &v->impl, impl, &v->err);
}

bool_t xdr_pbcs_discover_res(XDR *xdrs, pbcs_discover_res *v)
{
    return result(xdrs, &v->status, &v->vendors, xdr_pbcs_snap_vendorlist, &v->err);
}

bool_t xdr_pbcs_init_res(XDR *xdrs, pbcs_init_res *v)
{
    return result(xdrs, &v->status, &v->handle, xdr_pbcs_handle, &v->err);
}

bool_t xdr_pbcs_inquiry_res(XDR *xdrs, pbcs_inquiry_res *v)
{
    return result(xdrs, &v->status, &v->inq, xdr_pbcs_inquiry, &v->err);
}

bool_t xdr_pbcs_environment_res(XDR *xdrs, pbcs_environment_res *v)
{
    return result(xdrs, &v->status, &v->env, env_arm, &v->err);
}

// The state is a plain 32-bit integer, so i32 serves as the arm routine and values outside the
// named states decode as well.
bool_t xdr_pbcs_status_res(XDR *xdrs, pbcs_status_res *v)
{
    return result(xdrs, &v->status, &v->state, i32, &v->err);
}

bool_t xdr_pbcs_error_res(XDR *xdrs, pbcs_error_res *v)
{
    return result(xdrs, &v->status, &v->error, error_text, &v->err);
}

// Does not go through status_word, so other status values are accepted here and the error record
// is moved, or freed, in each case.
bool_t xdr_pbcs_error_info_res(XDR *xdrs, pbcs_error_info_res *v)
{
    return i32(xdrs, &v->status) && xdr_errinfo(xdrs, &v->err);
}

bool_t xdr_PBCS_DISCOVER_args(XDR *xdrs, PBCS_DISCOVER_args *v)
{
    return xdr_pbcs_handle(xdrs, &v->handle);
}

// The version is optional: a null pointer is sent as absent, which the service can tell from a
// version of 0.
bool_t xdr_PBCS_INIT_args(XDR *xdrs, PBCS_INIT_args *v)
{
    return xdr_typed::optional(xdrs, &v->version, i32) &&
           xdr_pbcs_snap_vendorlist(xdrs, &v->vendors) && attrs(xdrs, &v->environment);
}

bool_t xdr_PBCS_INQUIRY_args(XDR *xdrs, PBCS_INQUIRY_args *v)
{
    return xdr_pbcs_handle(xdrs, &v->handle) && i32(xdrs, &v->op) &&
           xdr_pb_objectlist_p(xdrs, &v->objects) && i32(xdrs, &v->command);
}

bool_t xdr_PBCS_OPEN_args(XDR *xdrs, PBCS_OPEN_args *v)
{
    return xdr_pbcs_handle(xdrs, &v->handle) && i32(xdrs, &v->op) &&
           xdr_pb_parms_t(xdrs, &v->parms) && xdr_pb_objectlist_p(xdrs, &v->objects) &&
           attrs(xdrs, &v->attributes);
}

bool_t xdr_PBCS_PREPARE_args(XDR *xdrs, PBCS_PREPARE_args *v)
{
    return xdr_pbcs_handle(xdrs, &v->handle) && xdr_pb_objectlist_p(xdrs, &v->objects);
}

// The name goes through name() and so follows the rules of xdr_qvrname, not those of an ordinary
// text field.
bool_t xdr_PBCS_SAVE_args(XDR *xdrs, PBCS_SAVE_args *v)
{
    return xdr_pbcs_handle(xdrs, &v->handle) && xdr_pb_objectlist_p(xdrs, &v->objects) &&
           name(xdrs, &v->name);
}

// A null mdk is sent as absent, so callers can leave out the key without inventing a special key
// value.
bool_t xdr_PBCS_RETRIEVE_METADATA_args(XDR *xdrs, PBCS_RETRIEVE_METADATA_args *v)
{
    return xdr_pbcs_handle(xdrs, &v->handle) && xdr_typed::optional(xdrs, &v->mdk, xdr_qjui_t) &&
           name(xdrs, &v->name);
}

bool_t xdr_PBCS_STATUS_args(XDR *xdrs, PBCS_STATUS_args *v)
{
    return xdr_pbcs_handle(xdrs, &v->handle) && i32(xdrs, &v->type) &&
           xdr_pb_objectlist_p(xdrs, &v->objects);
}

// Uses send instead of call because the procedure has no result record; the boolean tells only
// whether the call went through.
bool_t clntpbcs_null_1(CLIENT *clnt)
{
    return stub_call::send(clnt, PBCSPROC_NULL, none, static_cast<void *>(nullptr),
                           PBCS_STUB_TIMEOUT_SEC);
}

pbcs_get_version_res *clntpbcs_get_version_1(CLIENT *clnt, pbcs_get_version_res *result)
{
    return call(clnt, PBCSPROC_GET_VERSION, none, static_cast<void *>(nullptr),
                xdr_pbcs_get_version_res, result);
}

pbcs_discover_res *clntpbcs_discover_1(uint32_t hlen, char *hval, CLIENT *clnt,
                                       pbcs_discover_res *result)
{
    PBCS_DISCOVER_args a = handle_args(hlen, hval);
    return call(clnt, PBCSPROC_DISCOVER, xdr_PBCS_DISCOVER_args, &a, xdr_pbcs_discover_res, result);
}

// The vendor list is passed by value, but that copies only its length and pointer. The array, the
// version and the attributes remain the caller's.
pbcs_init_res *clntpbcs_init_1(int32_t *version, pbcs_snap_vendorlist vendors, attr *env,
                               CLIENT *clnt, pbcs_init_res *result)
{
    PBCS_INIT_args a{version, vendors, env};
    return call(clnt, PBCSPROC_INIT, xdr_PBCS_INIT_args, &a, xdr_pbcs_init_res, result);
}

// Generates the stubs whose sole argument is the handle. They differ in procedure number, result
// type and result routine; the argument record is the same because the other names for it are
// typedefs of PBCS_DISCOVER_args.
#define PBCS_HANDLE_STUB(fn, proc, res_t, xres)                            \
    res_t *fn(uint32_t hlen, char *hval, CLIENT *clnt, res_t *result)      \
    {                                                                      \
        PBCS_DISCOVER_args a = handle_args(hlen, hval);                    \
        return call(clnt, proc, xdr_PBCS_DISCOVER_args, &a, xres, result); \
    }
PBCS_HANDLE_STUB(clntpbcs_end_1, PBCSPROC_END, pbcsstat, xdr_pbcsstat)
PBCS_HANDLE_STUB(clntpbcs_close_1, PBCSPROC_CLOSE, pbcsstat, xdr_pbcsstat)
PBCS_HANDLE_STUB(clntpbcs_environment_1, PBCSPROC_ENVIRONMENT, pbcs_environment_res,
                 xdr_pbcs_environment_res)
PBCS_HANDLE_STUB(clntpbcs_error_1, PBCSPROC_ERROR, pbcs_error_res, xdr_pbcs_error_res)
PBCS_HANDLE_STUB(clntpbcs_error_info_1, PBCSPROC_ERROR_INFO, pbcs_error_info_res,
                 xdr_pbcs_error_info_res)
#undef PBCS_HANDLE_STUB

#define PBCS_LIST_STUB(fn, proc)                                                    \
    pbcsstat *fn(uint32_t hlen, char *hval, pb_objectlist_t *objects, CLIENT *clnt, \
                 pbcsstat *result)                                                  \
    {                                                                               \
        PBCS_PREPARE_args a{{hlen, hval}, objects};                                 \
        return call(clnt, proc, xdr_PBCS_PREPARE_args, &a, xdr_pbcsstat, result);   \
    }
PBCS_LIST_STUB(clntpbcs_prepare_1, PBCSPROC_PREPARE)
PBCS_LIST_STUB(clntpbcs_snapshot_1, PBCSPROC_SNAPSHOT)
PBCS_LIST_STUB(clntpbcs_restore_1, PBCSPROC_RESTORE)
PBCS_LIST_STUB(clntpbcs_postpare_1, PBCSPROC_POSTPARE)
PBCS_LIST_STUB(clntpbcs_cancel_1, PBCSPROC_CANCEL)
#undef PBCS_LIST_STUB

pbcs_inquiry_res *clntpbcs_inquiry_1(uint32_t hlen, char *hval, pb_op_t op,
                                     pb_objectlist_t *objects, int32_t command, CLIENT *clnt,
                                     pbcs_inquiry_res *result)
{
    // The initialiser follows member order. op and command are both 32-bit integers, so swapping
    // them in the struct or here would compile and send the wrong values.
    PBCS_INQUIRY_args a{{hlen, hval}, op, objects, command};
    return call(clnt, PBCSPROC_INQUIRY, xdr_PBCS_INQUIRY_args, &a, xdr_pbcs_inquiry_res, result);
}

pbcsstat *clntpbcs_open_1(uint32_t hlen, char *hval, pb_op_t op, pb_parms_t parms,
                          pb_objectlist_t *objects, attr *attributes, CLIENT *clnt,
                          pbcsstat *result)
{
    // parms is a shallow copy: its two strings are still the caller's and are only read during
    // encoding.
    PBCS_OPEN_args a{{hlen, hval}, op, parms, objects, attributes};
    return call(clnt, PBCSPROC_OPEN, xdr_PBCS_OPEN_args, &a, xdr_pbcsstat, result);
}

pbcsstat *clntpbcs_save_1(uint32_t hlen, char *hval, pb_objectlist_t *objects, char *name,
                          CLIENT *clnt, pbcsstat *result)
{
    PBCS_SAVE_args a{{hlen, hval}, objects, name};
    return call(clnt, PBCSPROC_SAVE, xdr_PBCS_SAVE_args, &a, xdr_pbcsstat, result);
}

pbcsstat *clntpbcs_retrieve_metadata_1(uint32_t hlen, char *hval, qjui_t *mdk, char *name,
                                       CLIENT *clnt, pbcsstat *result)
{
    // Both mdk and name may be null, but they travel differently: a null mdk as an absent item, a
    // null name as an empty string.
    PBCS_RETRIEVE_METADATA_args a{{hlen, hval}, mdk, name};
    return call(clnt, PBCSPROC_RETRIEVE_METADATA, xdr_PBCS_RETRIEVE_METADATA_args, &a, xdr_pbcsstat,
                result);
}

pbcs_status_res *clntpbcs_status_1(uint32_t hlen, char *hval, pb_type_t type,
                                   pb_objectlist_t *objects, CLIENT *clnt, pbcs_status_res *result)
{
    PBCS_STATUS_args a{{hlen, hval}, type, objects};
    return call(clnt, PBCSPROC_STATUS, xdr_PBCS_STATUS_args, &a, xdr_pbcs_status_res, result);
}
