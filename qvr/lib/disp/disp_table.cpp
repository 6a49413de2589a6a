// The descriptors of every type, the opcode table and the client stubs, all
// expanded from the field-kind table.
#include <cstddef>

#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_desc.h"
#include "qvr/lib/protocols/stub_call.h"

namespace {

// Turns the DISP_TYPES and DISP_OPS lists into data and code by macro expansion. Each type gets an
// array of field descriptors and a type descriptor built on it; each operation gets a typed stub,
// an untyped wrapper and a row in disp_opcode_table that points at them and at the descriptors.
// The offset helpers probe a type for a next, name or err member and give -1 when it has none,
// because 0 is a valid offset. The expansions build on each other: descriptors first, then stubs,
// then the table.
template <typename T>
constexpr int32_t next_off()
{
    if constexpr (requires(T t) { t.next; })
        return static_cast<int32_t>(offsetof(T, next));
    else
        return -1;
}
template <typename T>
constexpr int32_t name_off()
{
    if constexpr (requires(T t) { t.name; })
        return static_cast<int32_t>(offsetof(T, name));
    else
        return -1;
}
template <typename T>
constexpr int32_t err_off()
{
    if constexpr (requires(T t) { t.err; })
        return static_cast<int32_t>(offsetof(T, err));
    else
        return -1;
}

// An XDR routine receives just the stream and the object, with no room for a descriptor. Making
// the descriptor a template argument yields a separate plain function per type, whose address can
// go into the table.
template <const disp_type_desc *D>
bool_t chain_of(XDR *x, void *p)
{
    return disp_xdr_chain(x, static_cast<char *>(p), D);
}
// Same device as chain_of, but for a single record instead of a linked chain.
template <const disp_type_desc *D>
bool_t record_of(XDR *x, void *p)
{
    return disp_xdr_record(x, static_cast<char *>(p), D);
}

constexpr long kCallSeconds = 25;

}  // namespace

// DISP_FDESC pastes the field kind onto DISP_SUB_ to choose the nested descriptor. Only OPT and
// CHAIN refer to another described type; the remaining kinds drop their argument unread, so it
// need not name a real type. A new field kind needs a line here or the expansion does not compile.
#define DISP_SUB_INT(s) nullptr
#define DISP_SUB_UINT(s) nullptr
#define DISP_SUB_ENUM(s) nullptr
#define DISP_SUB_BOOL(s) nullptr
#define DISP_SUB_LONG(s) nullptr
#define DISP_SUB_ULONG(s) nullptr
#define DISP_SUB_HYPER(s) nullptr
#define DISP_SUB_UHYPER(s) nullptr
#define DISP_SUB_DBL(s) nullptr
#define DISP_SUB_STR(s) nullptr
#define DISP_SUB_ATTRS(s) nullptr
#define DISP_SUB_ERR(s) nullptr
#define DISP_SUB_VALS(s) nullptr
#define DISP_SUB_OPT(s) &disp_desc_##s
#define DISP_SUB_CHAIN(s) &disp_desc_##s
#define DISP_SUB_RESOURCE(s) nullptr
#define DISP_SUB_RESLIST(s) nullptr
#define DISP_SUB_RESIDLIST(s) nullptr
#define DISP_SUB_SSIDS(s) nullptr
#define DISP_SUB_UPDKEY(s) nullptr
#define DISP_SUB_UPDVAL(s) nullptr
// Chosen by the shape given for a type in DISP_TYPES and stored in its descriptor; a new shape
// needs an entry here as well.
#define DISP_TAGGED_ELEM true
#define DISP_TAGGED_TREC true
#define DISP_TAGGED_ITEM false
#define DISP_TAGGED_ITEML false
#define DISP_TAGGED_REC false

// Produces one array element with its trailing comma. A field n of kind CHAIN with s as its
// element type becomes {DISP_K_CHAIN, offsetof(T, n), &disp_desc_s}, while kind INT gets nullptr
// in the last place.
#define DISP_FDESC(T, K, n, s) {DISP_K_##K, static_cast<uint32_t>(offsetof(T, n)), DISP_SUB_##K(s)},
// DISP_F_ plus the type name is handed DISP_FDESC and runs it over the type's fields. The count is
// computed from the resulting array, so adding a field to the list needs no change here.
#define DISP_DESC_DEF(T, SHAPE)                                                               \
    static const disp_field_desc disp_fields_##T[] = {DISP_F_##T(DISP_FDESC, T)};             \
    const disp_type_desc disp_desc_##T = {#T,                                                 \
                                          sizeof(T),                                          \
                                          DISP_TAGGED_##SHAPE,                                \
                                          next_off<T>(),                                      \
                                          name_off<T>(),                                      \
                                          err_off<T>(),                                       \
                                          sizeof disp_fields_##T / sizeof disp_fields_##T[0], \
                                          disp_fields_##T};
DISP_TYPES(DISP_DESC_DEF)
#undef DISP_DESC_DEF

#define DISP_STUB_DEF(N, S, P, PT, RT)                                                            \
    disp_ret_rpc *clntdisp_op##N##_1(disp_id_t *id, PT *params, CLIENT *clnt, disp_ret_rpc *ret)  \
    {                                                                                             \
        disp_op_args a{id, params};                                                               \
        return stub_call::call(clnt, P, xdr_disp_op##N##_args, &a, xdr_disp_op##N##_ret_rpc, ret, \
                               kCallSeconds);                                                     \
    }                                                                                             \
    static disp_ret_rpc *disp_stub_v##N(disp_id_t *id, void *params, CLIENT *clnt,                \
                                        disp_ret_rpc *ret)                                        \
    {                                                                                             \
        return clntdisp_op##N##_1(id, static_cast<PT *>(params), clnt, ret);                      \
    }
DISP_OPS(DISP_STUB_DEF)
#undef DISP_STUB_DEF

bool clntdisp_null_1(CLIENT *clnt)
{
    // A null client counts as dead, so callers need not test for it first.
    if (!clnt)
        return false;
    // Anything other than RPC_SUCCESS, a timeout included, gives false, and disp_info_prepare
    // destroys the connection on that answer.
    const timeval tv{kCallSeconds, 0};
    return CLNT_CALL(clnt, DISP_PROC_NULL, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr,
                     tv) == RPC_SUCCESS;
}

disp_start_reply *clntdisp_start_1(disp_service_request *req, CLIENT *clnt, disp_start_reply *reply)
{
    return stub_call::call(clnt, DISP_PROC_START, xdr_disp_service_request, req,
                           xdr_disp_start_reply, reply, kCallSeconds);
}

disp_errinfo_p *clntdisp_cleanup_1(disp_id_t *id, CLIENT *clnt, disp_errinfo_p *reply)
{
    // The XDR routine for this argument works on a pointer to an id, so it is passed the address
    // of a pointer variable rather than the id itself.
    disp_id_t *arg = id;
    return stub_call::call(clnt, DISP_PROC_CLEANUP, xdr_disp_id_p, &arg, xdr_disp_errinfo_p, reply,
                           kCallSeconds);
}

// Operation 28 decodes its result as one record and the others as a chain. N is a literal, so the
// choice is fixed at compile time, though both routines are instantiated for each row. The casts
// erase the argument types, so the compiler no longer checks that a routine matches the type it
// will be given.
#define DISP_ROW(N, S, P, PT, RT)                                      \
    {S,                                                                \
     P,                                                                \
     sizeof(PT),                                                       \
     sizeof(RT),                                                       \
     reinterpret_cast<xdrproc_t>(xdr_##PT##_chain),                    \
     reinterpret_cast<xdrproc_t>(N == 28 ? record_of<&disp_desc_##RT>  \
                                         : chain_of<&disp_desc_##RT>), \
     reinterpret_cast<xdrproc_t>(xdr_disp_op##N##_args),               \
     reinterpret_cast<xdrproc_t>(xdr_disp_op##N##_ret_rpc),            \
     disp_stub_v##N,                                                   \
     clntdisp_cleanup_1,                                               \
     &disp_desc_##PT,                                                  \
     &disp_desc_##RT},
// Rows are placed by position in the order DISP_OPS lists them. The zero row occupies index 0, so
// the first listed operation lands at index 1; a gap or a swap in that list would shift rows away
// from their numbers.
const disp_opcode_row disp_opcode_table[DISP_OPCODE_MAX + 1] = {{0, 0, 0, 0, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr},
                                                                DISP_OPS(DISP_ROW)};
#undef DISP_ROW
