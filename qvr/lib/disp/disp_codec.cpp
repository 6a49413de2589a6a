// One generic coder over the field-kind table: every dispatcher record, chain,
// argument and return record is coded, decoded and freed by walking its
// type's field list, so the 54 opcodes share a single implementation.
#include <cstdlib>
#include <cstring>

#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_desc.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

template <typename T>
T &at(char *obj, uint32_t off)
{
    return *reinterpret_cast<T *>(obj + off);
}

// A presence or "more" word; any non-zero word reads as present.
bool_t flag(XDR *x, bool present_in, bool *present_out)
{
    uint32_t w = present_in ? 1 : 0;
    if (!__qjmo_xdr_u_int(x, &w))
        return FALSE;
    *present_out = x->x_op == XDR_DECODE ? w != 0 : present_in;
    return TRUE;
}

bool_t str(XDR *x, char **p)
{
    if (x->x_op == XDR_ENCODE && !*p) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(x, &empty, DISP_STRING_MAX);
    }
    return __qjmo_xdr_string(x, p, DISP_STRING_MAX);
}

// An optional block of `size` bytes coded by `code`; decoding allocates it
// zeroed, freeing runs `code` and releases it.
template <typename Code>
bool_t optional(XDR *x, void **p, size_t size, Code code)
{
    if (x->x_op == XDR_FREE) {
        if (*p) {
            code(static_cast<char *>(*p));
            std::free(*p);
            *p = nullptr;
        }
        return TRUE;
    }
    bool present = false;
    if (!flag(x, *p != nullptr, &present))
        return FALSE;
    if (!present) {
        if (x->x_op == XDR_DECODE)
            *p = nullptr;
        return TRUE;
    }
    if (x->x_op == XDR_DECODE && !*p) {
        *p = std::calloc(1, size);
        if (!*p)
            return FALSE;
    }
    return code(static_cast<char *>(*p));
}

// A chained list held in a pointer of its own (reslist, residlist): a
// presence word, then the list routine, which allocates on decode.
template <typename L>
bool_t optional_list(XDR *x, L **p, bool_t (*code)(XDR *, L **))
{
    if (x->x_op == XDR_FREE)
        return *p ? code(x, p) : TRUE;
    bool present = false;
    if (!flag(x, *p != nullptr, &present))
        return FALSE;
    if (!present) {
        if (x->x_op == XDR_DECODE)
            *p = nullptr;
        return TRUE;
    }
    return code(x, p);
}

bool_t field(XDR *x, char *obj, const disp_field_desc &f)
{
    switch (f.kind) {
    case DISP_K_INT:
    case DISP_K_ENUM:
        return __qjmo_xdr_int32_t(x, &at<int32_t>(obj, f.off));
    case DISP_K_UINT:
        return __qjmo_xdr_uint32_t(x, &at<uint32_t>(obj, f.off));
    case DISP_K_BOOL: {
        bool_t &b = at<bool_t>(obj, f.off);
        return __qjmo_xdr_bool(x, &b);
    }
    case DISP_K_LONG:
        return xdr_shorten(x, &at<int64_t>(obj, f.off));
    case DISP_K_ULONG:
        return xdr_u_shorten(x, &at<uint64_t>(obj, f.off));
    case DISP_K_HYPER:
        return __qjmo_xdr_int64_t(x, &at<int64_t>(obj, f.off));
    case DISP_K_UHYPER:
        return __qjmo_xdr_uint64_t(x, &at<uint64_t>(obj, f.off));
    case DISP_K_DBL:
        return __qjmo_xdr_double(x, &at<double>(obj, f.off));
    case DISP_K_STR:
        return str(x, &at<char *>(obj, f.off));
    case DISP_K_ATTRS:
        return xdr_attrlist_p(x, &at<attr *>(obj, f.off));
    case DISP_K_ERR:
        return __qjmo_xdr_pointer(x, &at<char *>(obj, f.off), sizeof(errinfo),
                                  reinterpret_cast<xdrproc_t>(xdr_errinfo));
    case DISP_K_VALS:
        return xdr_vallist_p(x, &at<val *>(obj, f.off));
    case DISP_K_OPT:
        return optional(x, &at<void *>(obj, f.off), f.sub->size,
                        [&](char *p) { return disp_xdr_record(x, p, f.sub); });
    case DISP_K_CHAIN:
        return optional(x, &at<void *>(obj, f.off), f.sub->size,
                        [&](char *p) { return disp_xdr_chain(x, p, f.sub); });
    case DISP_K_RESOURCE:
        return optional(x, &at<void *>(obj, f.off), sizeof(resource),
                        [&](char *p) { return xdr_resource(x, reinterpret_cast<resource *>(p)); });
    case DISP_K_RESLIST:
        return optional_list(x, &at<reslist *>(obj, f.off), xdr_reslist);
    case DISP_K_RESIDLIST:
        return optional_list(x, &at<residlist *>(obj, f.off), xdr_residlist);
    case DISP_K_SSIDS:
        return optional(x, &at<void *>(obj, f.off), sizeof(ssid_lst),
                        [&](char *p) { return xdr_ssid_lst(x, reinterpret_cast<ssid_lst *>(p)); });
    case DISP_K_UPDKEY:
        return xdr_rap_vmvane_update_key(x, &at<int32_t>(obj, f.off));
    case DISP_K_UPDVAL:
        return xdr_rap_vmvane_update_value(x, &at<int32_t>(obj, f.off));
    }
    return FALSE;
}

}  // namespace

bool_t disp_xdr_record(XDR *x, char *obj, const disp_type_desc *t)
{
    if (!obj || !t)
        return FALSE;
    if (t->tagged && x->x_op != XDR_FREE) {
        int64_t tag = static_cast<int64_t>(at<disp_tag>(obj, 0));
        if (!__qjmo_xdr_int64_t(x, &tag))
            return FALSE;
        at<disp_tag>(obj, 0) = static_cast<disp_tag>(tag);
    }
    for (uint32_t i = 0; i < t->nfields; ++i)
        if (!field(x, obj, t->fields[i]) && x->x_op != XDR_FREE)
            return FALSE;
    return TRUE;
}

// Walked iteratively: a long chain cannot exhaust the stack. Elements decoded
// before a failure stay linked for the free pass.
bool_t disp_xdr_chain(XDR *x, char *head, const disp_type_desc *t)
{
    if (!head || !t || t->next_off < 0)
        return FALSE;
    const uint32_t link = static_cast<uint32_t>(t->next_off);
    if (x->x_op == XDR_FREE) {
        disp_xdr_record(x, head, t);
        char *n = at<char *>(head, link);
        at<char *>(head, link) = nullptr;
        while (n) {
            char *next = at<char *>(n, link);
            disp_xdr_record(x, n, t);
            std::free(n);
            n = next;
        }
        return TRUE;
    }
    uint32_t count = 1;
    for (char *n = head;;) {
        if (!disp_xdr_record(x, n, t))
            return FALSE;
        bool more = false;
        if (!flag(x, at<char *>(n, link) != nullptr, &more))
            return FALSE;
        if (!more)
            return TRUE;
        if (x->x_op == XDR_DECODE) {
            if (++count > DISP_CHAIN_MAX)
                return FALSE;
            at<char *>(n, link) = static_cast<char *>(std::calloc(1, t->size));
            if (!at<char *>(n, link))
                return FALSE;
        }
        n = at<char *>(n, link);
    }
}

bool_t disp_xdr_args(XDR *x, disp_op_args *a, int opcode)
{
    if (!a || !disp_is_valid_opcode(opcode))
        return FALSE;
    const disp_opcode_row &row = disp_opcode_table[opcode];
    if (!__qjmo_xdr_pointer(x, reinterpret_cast<char **>(&a->id), sizeof(disp_id_t),
                            reinterpret_cast<xdrproc_t>(xdr_disp_id_t)))
        return x->x_op == XDR_FREE;
    if (x->x_op == XDR_ENCODE)
        return a->params ? disp_xdr_chain(x, static_cast<char *>(a->params), row.params_type)
                         : FALSE;
    if (x->x_op == XDR_FREE) {
        if (a->params) {
            disp_xdr_chain(x, static_cast<char *>(a->params), row.params_type);
            std::free(a->params);
            a->params = nullptr;
        }
        return TRUE;
    }
    if (!a->params) {
        a->params = std::calloc(1, row.params_size);
        if (!a->params)
            return FALSE;
    }
    return disp_xdr_chain(x, static_cast<char *>(a->params), row.params_type);
}

// The reference form of the chain: decode always has one element.
bool_t disp_xdr_ret(XDR *x, disp_ret_rpc *r, int opcode)
{
    if (!r || !disp_is_valid_opcode(opcode))
        return FALSE;
    const disp_opcode_row &row = disp_opcode_table[opcode];
    const bool record = opcode == 28;
    if (x->x_op != XDR_FREE) {
        int64_t tag = static_cast<int64_t>(r->tag);
        if (!__qjmo_xdr_int64_t(x, &tag))
            return FALSE;
        r->tag = static_cast<disp_tag>(tag);
        // A head that names another opcode or kind would be freed by the
        // wrong routine later.
        if (x->x_op == XDR_DECODE && r->tag != disp_make_tag(opcode, DISP_STRUCT_RET))
            return FALSE;
    }
    bool_t ok = __qjmo_xdr_pointer(x, reinterpret_cast<char **>(&r->err), sizeof(errinfo),
                                   reinterpret_cast<xdrproc_t>(xdr_errinfo));
    if (ok || x->x_op == XDR_FREE)
        ok = __qjmo_xdr_pointer(x, reinterpret_cast<char **>(&r->full_status),
                                sizeof(disp_full_status),
                                reinterpret_cast<xdrproc_t>(xdr_disp_full_status)) ||
             x->x_op == XDR_FREE;
    if (ok)
        ok = optional(x, &r->ret, row.result_size,
                      [&](char *e) {
                          return record ? disp_xdr_record(x, e, row.result_type)
                                        : disp_xdr_chain(x, e, row.result_type);
                      }) ||
             x->x_op == XDR_FREE;
    if (!ok || x->x_op != XDR_DECODE || !r->ret)
        return ok;
    const disp_tag want = disp_make_tag(opcode, DISP_STRUCT_RESULT);
    if (record)
        return *static_cast<disp_tag *>(r->ret) == want;
    for (char *e = static_cast<char *>(r->ret); e;
         e = at<char *>(e, static_cast<uint32_t>(row.result_type->next_off)))
        if (at<disp_tag>(e, 0) != want)
            return FALSE;
    return TRUE;
}

// ---- fixed records -------------------------------------------------------------

bool_t xdr_disp_id_t(XDR *x, disp_id_t *id)
{
    return __qjmo_xdr_int64_t(x, &id->value) && __qjmo_xdr_uint32_t(x, &id->extra);
}

bool_t xdr_disp_id_p(XDR *x, disp_id_t **id)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(id), sizeof(disp_id_t),
                              reinterpret_cast<xdrproc_t>(xdr_disp_id_t));
}

bool_t xdr_disp_words5(XDR *x, disp_words5 *w)
{
    for (int32_t &v : w->w)
        if (!__qjmo_xdr_int32_t(x, &v))
            return FALSE;
    return TRUE;
}

namespace {

bool_t status_item(XDR *x, disp_status_item *p)
{
    return str(x, &p->name) && __qjmo_xdr_int32_t(x, &p->kind) && __qjmo_xdr_bool(x, &p->flag1) &&
           __qjmo_xdr_bool(x, &p->flag2) && __qjmo_xdr_bool(x, &p->flag3) &&
           __qjmo_xdr_int64_t(x, &p->hyp1) && __qjmo_xdr_int64_t(x, &p->hyp2) &&
           __qjmo_xdr_int64_t(x, &p->hyp3);
}

// The status items' chain: the same rule as the elements', link last.
bool_t status_items(XDR *x, disp_status_item *head)
{
    if (x->x_op == XDR_FREE) {
        status_item(x, head);
        disp_status_item *n = head->next;
        head->next = nullptr;
        while (n) {
            disp_status_item *next = n->next;
            status_item(x, n);
            std::free(n);
            n = next;
        }
        return TRUE;
    }
    uint32_t count = 1;
    for (disp_status_item *n = head;;) {
        if (!status_item(x, n))
            return FALSE;
        bool more = false;
        if (!flag(x, n->next != nullptr, &more))
            return FALSE;
        if (!more)
            return TRUE;
        if (x->x_op == XDR_DECODE) {
            if (++count > DISP_CHAIN_MAX)
                return FALSE;
            n->next = static_cast<disp_status_item *>(std::calloc(1, sizeof *n));
            if (!n->next)
                return FALSE;
        }
        n = n->next;
    }
}

}  // namespace

bool_t xdr_disp_status_item(XDR *x, disp_status_item *p)
{
    return status_item(x, p);
}

bool_t xdr_disp_full_status(XDR *x, disp_full_status *s)
{
    const bool freeing = x->x_op == XDR_FREE;
    void *words = s->words, *items = s->items;
    bool_t ok = __qjmo_xdr_enum(x, &s->status) &&
                optional(x, &words, sizeof(disp_words5), [&](char *p) {
                    return xdr_disp_words5(x, reinterpret_cast<disp_words5 *>(p));
                });
    s->words = static_cast<disp_words5 *>(words);
    if (ok || freeing)
        ok = optional(x, &items, sizeof(disp_status_item),
                      [&](char *p) {
                          return status_items(x, reinterpret_cast<disp_status_item *>(p));
                      }) ||
             freeing;
    s->items = static_cast<disp_status_item *>(items);
    if (ok && !freeing)
        ok = xdr_disp_id_t(x, &s->disp_id) && __qjmo_xdr_bool(x, &s->timed_out) &&
             __qjmo_xdr_bool(x, &s->flag2) && __qjmo_xdr_bool(x, &s->flag3) &&
             __qjmo_xdr_int64_t(x, &s->num1) && __qjmo_xdr_int64_t(x, &s->num2) &&
             __qjmo_xdr_int64_t(x, &s->num3);
    if (ok || freeing)
        ok = __qjmo_xdr_pointer(x, reinterpret_cast<char **>(&s->err), sizeof(errinfo),
                                reinterpret_cast<xdrproc_t>(xdr_errinfo)) ||
             freeing;
    if (ok || freeing)
        ok = xdr_attrlist_p(x, &s->attrs) || freeing;
    return ok;
}

bool_t xdr_disp_service_request(XDR *x, disp_service_request *r)
{
    return __qjmo_xdr_enum(x, &r->service_type) && xdr_attrlist_p(x, &r->attrs);
}

bool_t xdr_disp_start_reply(XDR *x, disp_start_reply *r)
{
    const bool freeing = x->x_op == XDR_FREE;
    bool_t ok = __qjmo_xdr_enum(x, &r->service_type) && str(x, &r->message);
    if (ok || freeing)
        ok = __qjmo_xdr_pointer(x, reinterpret_cast<char **>(&r->err), sizeof(errinfo),
                                reinterpret_cast<xdrproc_t>(xdr_errinfo)) ||
             freeing;
    if (ok || freeing)
        ok = xdr_attrlist_p(x, &r->attrs) || freeing;
    return ok;
}

bool_t xdr_disp_errinfo_p(XDR *x, disp_errinfo_p *r)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(&r->err), sizeof(errinfo),
                              reinterpret_cast<xdrproc_t>(xdr_errinfo));
}

// ---- the named routines of every type and opcode --------------------------------

#define DISP_XDR_CHAIN_DEF_ELEM(T)                                             \
    bool_t xdr_##T##_chain(XDR *x, T *p)                                       \
    {                                                                          \
        return disp_xdr_chain(x, reinterpret_cast<char *>(p), &disp_desc_##T); \
    }
#define DISP_XDR_CHAIN_DEF_ITEM(T) DISP_XDR_CHAIN_DEF_ELEM(T)
#define DISP_XDR_CHAIN_DEF_ITEML(T) DISP_XDR_CHAIN_DEF_ELEM(T)
#define DISP_XDR_CHAIN_DEF_TREC(T)
#define DISP_XDR_CHAIN_DEF_REC(T)
#define DISP_XDR_DEF(T, SHAPE)                                                  \
    bool_t xdr_##T(XDR *x, T *p)                                                \
    {                                                                           \
        return disp_xdr_record(x, reinterpret_cast<char *>(p), &disp_desc_##T); \
    }                                                                           \
    DISP_XDR_CHAIN_DEF_##SHAPE(T)
DISP_TYPES(DISP_XDR_DEF)
#undef DISP_XDR_DEF

#define DISP_XDR_OP_DEF(N, S, P, PT, RT)                     \
    bool_t xdr_disp_op##N##_args(XDR *x, disp_op_args *a)    \
    {                                                        \
        return disp_xdr_args(x, a, N);                       \
    }                                                        \
    bool_t xdr_disp_op##N##_ret_rpc(XDR *x, disp_ret_rpc *r) \
    {                                                        \
        return disp_xdr_ret(x, r, N);                        \
    }
DISP_OPS(DISP_XDR_OP_DEF)
#undef DISP_XDR_OP_DEF
