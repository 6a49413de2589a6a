// The dispatcher's shared records (program 390114 v1): head words, request
// ids, the status and return records, every opcode's parameter and result
// elements (made from disp_fields.h), their XDR routines and the opcode
// table, and the small allocation, check, free and log helpers.
//
// Structures belong to the thread that built or received them; nothing here
// keeps state or takes a lock. Decoding caps strings at DISP_STRING_MAX
// bytes and every chain at DISP_CHAIN_MAX elements, and refuses an element
// or return record whose head word is not the one its opcode and kind give.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/lib/xdr/xdr.h"
#include "qvr/lib/disp/disp_fields.h"

struct attr;
struct errinfo;
struct val;
struct resource;
struct reslist;
struct residlist;
struct ssid_lst;
struct CLIENT;

// Head word: magic (bits 0-7), opcode (8-23), structure kind (24-31).
typedef uint64_t disp_tag;

constexpr int DISP_TAG_MAGIC = 209;
constexpr int DISP_STRUCT_PARAMS = 1;
constexpr int DISP_STRUCT_RESULT = 2;
constexpr int DISP_STRUCT_RET = 3;
constexpr int DISP_STRUCT_MAX = 4;
constexpr int DISP_OPCODE_MAX = 54;

constexpr int DISP_STATUS_SUCCESSFUL = 1;
constexpr int DISP_STATUS_FAILED = 2;

enum {
    DISP_SERVICE_VMVANE = 1,
    DISP_SERVICE_QXBG = 2,
    DISP_SERVICE_ZV = 3,
    DISP_SERVICE_ZVV = 4,
    DISP_SERVICE_PROXVANE = 5,
    DISP_SERVICE_EXT = 6,
};

constexpr unsigned long DISP_PROG = 390114;
constexpr unsigned long DISP_VERS = 1;
constexpr unsigned long DISP_PROC_NULL = 0;
constexpr unsigned long DISP_PROC_START = 1;
constexpr unsigned long DISP_PROC_CLEANUP = 2;

// Decoding limits: a longer string or chain fails the decode.
constexpr uint32_t DISP_STRING_MAX = 1u << 20;
constexpr uint32_t DISP_CHAIN_MAX = 65536;

constexpr disp_tag disp_make_tag(int opcode, int kind)
{
    return static_cast<disp_tag>(DISP_TAG_MAGIC) | (static_cast<disp_tag>(opcode & 0xFFFF) << 8) |
           (static_cast<disp_tag>(kind & 0xFF) << 24);
}

struct disp_id_t {
    int64_t value;   // valid when not zero
    uint32_t extra;  // passed back unchanged
};

struct disp_words5 {
    int32_t w[5];
};

struct disp_status_item {
    char *name;
    int32_t kind;
    bool_t flag1, flag2, flag3;
    int64_t hyp1, hyp2, hyp3;
    disp_status_item *next;  // not coded
};

struct disp_full_status {
    int32_t status;  // 1 succeeded, 2 failed, anything else running
    disp_words5 *words;
    disp_status_item *items;
    disp_id_t disp_id;
    bool_t timed_out;
    bool_t flag2, flag3;
    int64_t num1, num2, num3;
    errinfo *err;
    attr *attrs;
};

// The result of every service procedure; `ret` is the first result element
// of the opcode in the head word (for opcode 28 one disp_op28_result).
struct disp_ret_rpc {
    disp_tag tag;
    errinfo *err;
    disp_full_status *full_status;
    void *ret;
};

struct disp_service_request {
    int32_t service_type;
    attr *attrs;
};

struct disp_start_reply {
    int32_t service_type;
    char *message;
    errinfo *err;
    attr *attrs;
};

// The result of procedure 2.
struct disp_errinfo_p {
    errinfo *err;
};

// ---- the element types, from the table of field kinds -----------------------

#define DISP_CT_INT(s) int32_t
#define DISP_CT_UINT(s) uint32_t
#define DISP_CT_ENUM(s) int32_t
#define DISP_CT_BOOL(s) bool_t
#define DISP_CT_LONG(s) int64_t
#define DISP_CT_ULONG(s) uint64_t
#define DISP_CT_HYPER(s) int64_t
#define DISP_CT_UHYPER(s) uint64_t
#define DISP_CT_DBL(s) double
#define DISP_CT_STR(s) char *
#define DISP_CT_ATTRS(s) attr *
#define DISP_CT_ERR(s) errinfo *
#define DISP_CT_VALS(s) val *
#define DISP_CT_OPT(s) struct s *
#define DISP_CT_CHAIN(s) struct s *
#define DISP_CT_RESOURCE(s) struct ::resource *
#define DISP_CT_RESLIST(s) struct ::reslist *
#define DISP_CT_RESIDLIST(s) struct ::residlist *
#define DISP_CT_SSIDS(s) ssid_lst *
#define DISP_CT_UPDKEY(s) int32_t
#define DISP_CT_UPDVAL(s) int32_t

#define DISP_MEMBER(T, K, n, s) DISP_CT_##K(s) n;
#define DISP_SHAPE_ELEM(T) \
    disp_tag tag;          \
    T *next;               \
    DISP_F_##T(DISP_MEMBER, T)
#define DISP_SHAPE_TREC(T) \
    disp_tag tag;          \
    DISP_F_##T(DISP_MEMBER, T)
#define DISP_SHAPE_ITEM(T) \
    T *next;               \
    DISP_F_##T(DISP_MEMBER, T)
#define DISP_SHAPE_ITEML(T) DISP_F_##T(DISP_MEMBER, T) T *next;
#define DISP_SHAPE_REC(T) DISP_F_##T(DISP_MEMBER, T)

#define DISP_DECLARE(T, SHAPE) struct T;
DISP_TYPES(DISP_DECLARE)
#undef DISP_DECLARE
#define DISP_DEFINE(T, SHAPE) \
    struct T {                \
        DISP_SHAPE_##SHAPE(T) \
    };
DISP_TYPES(DISP_DEFINE)
#undef DISP_DEFINE

// Per-opcode names for the shared element types.
typedef disp_proxvane_params disp_op32_params, disp_op33_params, disp_op34_params, disp_op35_params;
typedef disp_proxvane_result disp_op32_result, disp_op34_result, disp_op35_result;
typedef disp_proxvane_params_ext disp_op44_params;
typedef disp_ext_params disp_op38_params, disp_op39_params;
typedef disp_ext_result disp_op38_result, disp_op39_result;

// Argument of procedures 100 to 136: the id (sent present, zero on a first
// call) and the parameter chain (at least one element).
struct disp_op_args {
    disp_id_t *id;
    void *params;
};

// ---- XDR routines ------------------------------------------------------------

// Per type: the record's fields (the head word first for elements), and for
// chain elements the chain rule (element, "more" word) linking through next;
// in free mode a chain routine releases every element but the first.
#define DISP_CHAIN_DECL_ELEM(T) bool_t xdr_##T##_chain(XDR *xdrs, T *p);
#define DISP_CHAIN_DECL_ITEM(T) DISP_CHAIN_DECL_ELEM(T)
#define DISP_CHAIN_DECL_ITEML(T) DISP_CHAIN_DECL_ELEM(T)
#define DISP_CHAIN_DECL_TREC(T)
#define DISP_CHAIN_DECL_REC(T)
#define DISP_XDR_DECL(T, SHAPE)      \
    bool_t xdr_##T(XDR *xdrs, T *p); \
    DISP_CHAIN_DECL_##SHAPE(T)
DISP_TYPES(DISP_XDR_DECL)
#undef DISP_XDR_DECL

// Per opcode: the call's argument and the return record of that opcode.
#define DISP_XDR_OP_DECL(N, S, P, PT, RT)                     \
    bool_t xdr_disp_op##N##_args(XDR *xdrs, disp_op_args *a); \
    bool_t xdr_disp_op##N##_ret_rpc(XDR *xdrs, disp_ret_rpc *r);
DISP_OPS(DISP_XDR_OP_DECL)
#undef DISP_XDR_OP_DECL

bool_t xdr_disp_id_t(XDR *xdrs, disp_id_t *id);
bool_t xdr_disp_words5(XDR *xdrs, disp_words5 *w);
bool_t xdr_disp_status_item(XDR *xdrs, disp_status_item *p);
bool_t xdr_disp_full_status(XDR *xdrs, disp_full_status *s);
bool_t xdr_disp_service_request(XDR *xdrs, disp_service_request *r);
bool_t xdr_disp_start_reply(XDR *xdrs, disp_start_reply *r);
bool_t xdr_disp_errinfo_p(XDR *xdrs, disp_errinfo_p *r);
// The cleanup argument: an optional id.
bool_t xdr_disp_id_p(XDR *xdrs, disp_id_t **id);

// ---- the opcode table ----------------------------------------------------------

typedef disp_ret_rpc *(*disp_op_stub_t)(disp_id_t *id, void *params, CLIENT *clnt,
                                        disp_ret_rpc *ret);
typedef disp_errinfo_p *(*disp_cleanup_stub_t)(disp_id_t *id, CLIENT *clnt, disp_errinfo_p *reply);

// A type's shape as the generic coder reads it (disp_codec.cpp).
struct disp_type_desc;

struct disp_opcode_row {
    int32_t service;  // 0 in row 0
    uint32_t procedure;
    uint32_t params_size, result_size;
    xdrproc_t params_chain;   // codes and frees a parameter chain
    xdrproc_t result_chain;   // a result chain (opcode 28: its record)
    xdrproc_t args, ret_rpc;  // the call's argument and return record
    disp_op_stub_t stub;
    disp_cleanup_stub_t cleanup;
    const disp_type_desc *params_type, *result_type;
};

// Rows 0 to 54; row 0 holds nothing.
extern const disp_opcode_row disp_opcode_table[DISP_OPCODE_MAX + 1];

// ---- client stubs ------------------------------------------------------------

// Each zeroes *ret and calls its procedure with a 25-second time-out (the
// connection's own time-out when one is set); on failure it frees what was
// decoded and returns nothing, the reason being the handle's.
#define DISP_STUB_DECL(N, S, P, PT, RT) \
    disp_ret_rpc *clntdisp_op##N##_1(disp_id_t *id, PT *params, CLIENT *clnt, disp_ret_rpc *ret);
DISP_OPS(DISP_STUB_DECL)
#undef DISP_STUB_DECL
// Procedure 0: true when the call succeeded.
bool clntdisp_null_1(CLIENT *clnt);
// Procedure 1; the reply is the caller's record, freed with xdr_disp_start_reply.
disp_start_reply *clntdisp_start_1(disp_service_request *req, CLIENT *clnt,
                                   disp_start_reply *reply);
// Procedure 2 with the id sent present.
disp_errinfo_p *clntdisp_cleanup_1(disp_id_t *id, CLIENT *clnt, disp_errinfo_p *reply);

// ---- helpers -------------------------------------------------------------------

void disp_tag_set(void *p, int opcode, int kind);
bool disp_is_disp_ptr(const void *p);
int disp_get_opcode(const void *p);
// Bits 24-31 of a dispatcher structure, else 0.
int disp_get_st_type(const void *p);
bool disp_is_valid_opcode(int op);
bool disp_is_valid_st_type(int kind);
bool disp_is_valid_service_type(int t);
bool disp_is_valid_id(const disp_id_t *id);
int disp_opcode_service(int opcode);

// `count` zeroed parameter elements of the opcode, tagged and chained;
// nothing for a count below 1 or an invalid opcode. Release with disp_free.
void *disp_params_new(int count, int opcode);
// A zeroed result element (kind 2 only; any other kind gives nothing).
void *disp_alloc(int opcode, int kind);
// Releases a structure by its head word, with the whole chain behind it;
// a block without the magic is released alone. Absent is ignored.
void disp_free(void *p);
// Releases what the structure holds but not the block itself.
void disp_free_contents(void *p);

// Posts "Dispatcher: " and the formatted text by level (0-2 severity 5 and
// 3 severity 2 to standard error, 4-8 severity 1 and others severity 0 to
// standard output); an empty text posts nothing.
void disp_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void disp_log_error(const errinfo *err);

// A failed precondition: one level-3 debug line
// "ASSERT(%s) failed in pid %d at %s: %d\n"; the caller goes on.
void disp_assert_failed(const char *cond, const char *srcpath, int line);
#define DISP_CHECK(cond, srcpath)                         \
    do {                                                  \
        if (!(cond))                                      \
            disp_assert_failed(#cond, srcpath, __LINE__); \
    } while (0)
