// Wire forms of the media database records.
#include "qvr/lib/protocols/mmdb_rec.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

using xdr_typed::chain;
using xdr_typed::counted;
using xdr_typed::optional;

// The largest 32-bit length, so xdr_text itself puts no limit on a string.
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

bool_t xdr_text(XDR *xdrs, char **text)
{
    // Only encoding may substitute. On decode a null pointer is the normal starting state and the
    // result must land in *text, not in a local; on free the literal must never reach the release
    // code.
    if (xdrs->x_op == XDR_ENCODE && !*text) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, kUnbounded);
    }
    return __qjmo_xdr_string(xdrs, text, kUnbounded);
}

// The value passes without a check against the known constants, so an unlisted status or action
// reaches the caller as it is.
bool_t xdr_int32_enum(XDR *xdrs, int32_t *v)
{
    return __qjmo_xdr_enum(xdrs, v);
}

// The element routine that xdr_times64_t hands to counted.
bool_t xdr_i64(XDR *xdrs, int64_t *v)
{
    return __qjmo_xdr_int64_t(xdrs, v);
}

// The fields after volume flags: five words, inline when the stream can.
bool_t xdr_vol_words(XDR *xdrs, vol_t *v)
{
    // The array order is the wire order for both paths below, so v_misc2, at index 3, lands at
    // byte offset 12. Reordering it changes the format.
    uint32_t *w[5] = {&v->v_flags, &v->v_uses, &v->v_misc1, &v->v_misc2, &v->v_misc3};
    // The words own no memory. Returning early keeps a free pass out of the decode branch below,
    // and returning TRUE matters because xdr_vol_t would otherwise stop before releasing v_al and
    // v_ssids.
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_ops && xdrs->x_ops->x_inline) {
        // Five words of 4 bytes make 20. A null buffer means the stream cannot offer them in one
        // piece, and the word-by-word loop below takes over.
        if (char *buf = XDR_INLINE(xdrs, 20)) {
            for (int i = 0; i < 5; ++i) {
                uint32_t net;
                if (xdrs->x_op == XDR_ENCODE) {
                    net = htonl(*w[i]);
                    // Copying bytes avoids any demand on the alignment of buf. A v_uses of 1 is
                    // written at offsets 4 to 7 as 0, 0, 0, 1.
                    std::memcpy(buf + 4 * i, &net, 4);
                } else {
                    std::memcpy(&net, buf + 4 * i, 4);
                    *w[i] = ntohl(net);
                }
            }
            return TRUE;
        }
    }
    // A failure here can leave the earlier words already decoded and the later ones untouched.
    for (uint32_t *p : w)
        if (!__qjmo_xdr_uint32_t(xdrs, p))
            return FALSE;
    return TRUE;
}

}  // namespace

bool_t xdr_mmdb_status(XDR *xdrs, mmdb_status *s)
{
    return xdr_int32_enum(xdrs, s);
}
bool_t xdr_mmdbasm_action(XDR *xdrs, mmdbasm_action *a)
{
    return xdr_int32_enum(xdrs, a);
}
bool_t xdr_mmdbmanage_action(XDR *xdrs, mmdbmanage_action *a)
{
    return xdr_int32_enum(xdrs, a);
}
bool_t xdr_cl_action(XDR *xdrs, cl_action *a)
{
    return xdr_int32_enum(xdrs, a);
}
bool_t xdr_history_counts_t(XDR *xdrs, history_counts_t *a)
{
    return xdr_int32_enum(xdrs, a);
}

bool_t xdr_volid_t(XDR *xdrs, volid_t *id)
{
    return xdr_qjui_t(xdrs, id);
}
bool_t xdr_clientid_t(XDR *xdrs, clientid_t *id)
{
    return xdr_qjui_t(xdrs, id);
}

bool_t xdr_volids_t(XDR *xdrs, volids_t *ids)
{
    return counted(xdrs, &ids->volids_t_val, &ids->volids_t_len, xdr_qjui_t);
}

bool_t xdr_times64_t(XDR *xdrs, times64_t *times)
{
    return counted(xdrs, &times->times64_t_val, &times->times64_t_len, xdr_i64);
}

// The callback codes only the node's own data; chain handles next and the more word. Two ids
// travel as id, 1, id, 0.
bool_t xdr_volid_list(XDR *xdrs, volid_list *node)
{
    return chain<volid_list>(xdrs, node, [](XDR *x, volid_list *n) -> bool_t {
        return xdr_qjui_t(x, &n->volid);
    });
}

// Only this form can express an empty list, as a lone 0 flag; xdr_volid_list starts from a node
// that must exist.
bool_t xdr_volid_list_ptr(XDR *xdrs, volid_list **list)
{
    return optional(xdrs, list, xdr_volid_list);
}

bool_t xdr_ssfrag_t(XDR *xdrs, ssfrag_t *f)
{
    return __qjmo_xdr_int64_t(xdrs, &f->sf_start) && xdr_qjui_t(xdrs, &f->sf_volid) &&
           __qjmo_xdr_uint32_t(xdrs, &f->sf_pos[0]) && __qjmo_xdr_uint32_t(xdrs, &f->sf_pos[1]) &&
           __qjmo_xdr_uint32_t(xdrs, &f->sf_pos[2]) && __qjmo_xdr_int64_t(xdrs, &f->sf_end);
}

bool_t xdr_ssfrags_t(XDR *xdrs, ssfrags_t *f)
{
    return counted(xdrs, &f->ssfrags_t_val, &f->ssfrags_t_len, xdr_ssfrag_t);
}

// Counted arrays nest here: each copy carries its own fragment count and fragments, so copies
// differ in encoded size.
bool_t xdr_ssclone_t(XDR *xdrs, ssclone_t *c)
{
    return __qjmo_xdr_int64_t(xdrs, &c->ssc_cloneid) && __qjmo_xdr_uint32_t(xdrs, &c->ssc_flag) &&
           counted(xdrs, &c->ssc_frag.ssc_frag_val, &c->ssc_frag.ssc_frag_len, xdr_ssfrag_t);
}

bool_t xdr_ssclones_t(XDR *xdrs, ssclones_t *c)
{
    return counted(xdrs, &c->ssclones_t_val, &c->ssclones_t_len, xdr_ssclone_t);
}

// The && chain fixes the wire order and stops at the first failure. Zero the record before
// decoding into it: the free pass after a failed decode visits the pointers that were never
// reached as well.
bool_t xdr_ss_t(XDR *xdrs, ss_t *ss)
{
    return __qjmo_xdr_uint32_t(xdrs, &ss->ss_stamp) && xdr_qjui_t(xdrs, &ss->ss_ssid) &&
           xdr_qjui_t(xdrs, &ss->ss_contid) && __qjmo_xdr_int32_t(xdrs, &ss->ss_level) &&
           __qjmo_xdr_int64_t(xdrs, &ss->ss_time) && __qjmo_xdr_int64_t(xdrs, &ss->ss_time2) &&
           __qjmo_xdr_int64_t(xdrs, &ss->ss_basetime) && __qjmo_xdr_int64_t(xdrs, &ss->ss_time4) &&
           xdr_qjui_t(xdrs, &ss->ss_clientid) && __qjmo_xdr_uint32_t(xdrs, &ss->ss_flags) &&
           xdr_text(xdrs, &ss->ss_host) && xdr_text(xdrs, &ss->ss_name) &&
           __qjmo_xdr_uint64_t(xdrs, &ss->ss_size) && __qjmo_xdr_uint64_t(xdrs, &ss->ss_nfiles) &&
           __qjmo_xdr_uint32_t(xdrs, &ss->ss_browse) && __qjmo_xdr_uint32_t(xdrs, &ss->ss_retent) &&
           xdr_attrlist_p(xdrs, &ss->ss_al) &&
           counted(xdrs, &ss->ss_clones.ss_clones_val, &ss->ss_clones.ss_clones_len, xdr_ssclone_t);
}

// v_flags is the nineteenth field but has no fixed byte offset, because the six strings before it
// vary in length. The record needs zeroing before a decode, as for xdr_ss_t.
bool_t xdr_vol_t(XDR *xdrs, vol_t *v)
{
    return __qjmo_xdr_uint32_t(xdrs, &v->v_stamp) && xdr_qjui_t(xdrs, &v->v_volid) &&
           xdr_text(xdrs, &v->v_name) && xdr_text(xdrs, &v->v_family) &&
           xdr_text(xdrs, &v->v_ftype) && xdr_text(xdrs, &v->v_location) &&
           xdr_text(xdrs, &v->v_pool) && xdr_text(xdrs, &v->v_text6) &&
           __qjmo_xdr_uint64_t(xdrs, &v->v_counter1) && __qjmo_xdr_uint64_t(xdrs, &v->v_amount) &&
           __qjmo_xdr_uint64_t(xdrs, &v->v_counter2) && __qjmo_xdr_uint32_t(xdrs, &v->v_pos1) &&
           __qjmo_xdr_uint32_t(xdrs, &v->v_pos2) && __qjmo_xdr_int64_t(xdrs, &v->v_mtime) &&
           __qjmo_xdr_int64_t(xdrs, &v->v_time1) && __qjmo_xdr_int64_t(xdrs, &v->v_time2) &&
           __qjmo_xdr_int64_t(xdrs, &v->v_time3) && __qjmo_xdr_int64_t(xdrs, &v->v_retent) &&
           xdr_vol_words(xdrs, v) && xdr_attrlist_p(xdrs, &v->v_al) &&
           xdr_ssids_t(xdrs, &v->v_ssids);
}

bool_t xdr_mmdb_range(XDR *xdrs, mmdb_range *r)
{
    return __qjmo_xdr_int64_t(xdrs, &r->mr_low) && __qjmo_xdr_int64_t(xdrs, &r->mr_high) &&
           __qjmo_xdr_uint64_t(xdrs, &r->mr_count);
}

// Texts and numbers are interleaved, with svi_text3 between svi_num2 and svi_num3. Grouping the
// calls by type would change the format.
bool_t xdr_select_vol_info(XDR *xdrs, select_vol_info *s)
{
    return xdr_text(xdrs, &s->svi_text1) && xdr_text(xdrs, &s->svi_text2) &&
           __qjmo_xdr_uint32_t(xdrs, &s->svi_num1) && __qjmo_xdr_uint32_t(xdrs, &s->svi_num2) &&
           xdr_text(xdrs, &s->svi_text3) && __qjmo_xdr_uint32_t(xdrs, &s->svi_num3) &&
           xdr_mmdb_range(xdrs, &s->svi_range) && xdr_attrlist_p(xdrs, &s->svi_al) &&
           xdr_qjui_t(xdrs, &s->svi_volid) && __qjmo_xdr_int32_t(xdrs, &s->svi_int);
}

// Two flags are at work: optional marks whether the node has a record, chain whether another node
// follows. Through xdr_ss_lst_ptr, a single node without a record travels as 1, 0, 0.
bool_t xdr_ss_lst(XDR *xdrs, ss_lst *node)
{
    return chain<ss_lst>(xdrs, node,
                         [](XDR *x, ss_lst *n) -> bool_t { return optional(x, &n->ss, xdr_ss_t); });
}

bool_t xdr_ss_lst_ptr(XDR *xdrs, ss_lst **list)
{
    return optional(xdrs, list, xdr_ss_lst);
}

bool_t xdr_vol_lst(XDR *xdrs, vol_lst *node)
{
    return chain<vol_lst>(xdrs, node, [](XDR *x, vol_lst *n) -> bool_t {
        return optional(x, &n->vol, xdr_vol_t);
    });
}

bool_t xdr_vol_lst_ptr(XDR *xdrs, vol_lst **list)
{
    return optional(xdrs, list, xdr_vol_lst);
}

bool_t xdr_ssid_lst(XDR *xdrs, ssid_lst *node)
{
    return chain<ssid_lst>(xdrs, node,
                           [](XDR *x, ssid_lst *n) -> bool_t { return xdr_qjui_t(x, &n->ssid); });
}

// The errinfo is embedded in the node, so it is coded in place with no present flag.
bool_t xdr_ss_err_lst(XDR *xdrs, ss_err_lst *node)
{
    return chain<ss_err_lst>(xdrs, node, [](XDR *x, ss_err_lst *n) -> bool_t {
        return xdr_qjui_t(x, &n->ssid) && xdr_errinfo(x, &n->err);
    });
}

// The two arrays carry separate counts, so their lengths may differ.
bool_t xdr_ss_clone_del_lst(XDR *xdrs, ss_clone_del_lst *node)
{
    return chain<ss_clone_del_lst>(xdrs, node, [](XDR *x, ss_clone_del_lst *n) -> bool_t {
        return xdr_qjui_t(x, &n->ssid) && xdr_times64_t(x, &n->cloneids) &&
               xdr_volids_t(x, &n->volids);
    });
}

bool_t xdr_client_id_map_lst(XDR *xdrs, client_id_map_lst *node)
{
    return chain<client_id_map_lst>(xdrs, node, [](XDR *x, client_id_map_lst *n) -> bool_t {
        return optional(x, &n->map, xdr_client_id_map);
    });
}

bool_t xdr_history_entry(XDR *xdrs, history_entry *e)
{
    return xdr_qjui_t(xdrs, &e->he_id) && __qjmo_xdr_int64_t(xdrs, &e->he_time1) &&
           __qjmo_xdr_int32_t(xdrs, &e->he_int) && __qjmo_xdr_int64_t(xdrs, &e->he_time2) &&
           xdr_text(xdrs, &e->he_text1) && xdr_text(xdrs, &e->he_text2) &&
           xdr_text(xdrs, &e->he_text3) && xdr_text(xdrs, &e->he_text4) &&
           __qjmo_xdr_int64_t(xdrs, &e->he_time3) && __qjmo_xdr_uint64_t(xdrs, &e->he_count);
}

// The entry is held by value, so unlike ss_lst a node cannot lack its record.
bool_t xdr_history_lst(XDR *xdrs, history_lst *node)
{
    return chain<history_lst>(xdrs, node, [](XDR *x, history_lst *n) -> bool_t {
        return xdr_history_entry(x, &n->entry);
    });
}

// A save set without volumes is its id followed by a 0 flag.
bool_t xdr_ss_vols(XDR *xdrs, ss_vols *e)
{
    return xdr_qjui_t(xdrs, &e->ssid) && xdr_volid_list_ptr(xdrs, &e->vols);
}

// Each entry's volume list ends with its own more word before the outer chain writes the one for
// the next entry.
bool_t xdr_ss_vols_lst(XDR *xdrs, ss_vols_lst *node)
{
    return chain<ss_vols_lst>(xdrs, node, [](XDR *x, ss_vols_lst *n) -> bool_t {
        return xdr_ss_vols(x, &n->entry);
    });
}

// The status picks the arm in every direction, and the other arm is left untouched. On a free pass
// the stored status decides, so changing it after a decode would release the wrong member and leak
// the other.
bool_t xdr_ss_rslt(XDR *xdrs, ss_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    return r->status == MMDB_OK ? xdr_ss_lst_ptr(xdrs, &r->list) : xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_ssr_rslt(XDR *xdrs, ssr_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    if (r->status != MMDB_OK)
        return xdr_errinfo(xdrs, &r->err);
    // cont follows the list on the wire and is set only on success; after an error status it holds
    // whatever was there before.
    return xdr_ss_lst_ptr(xdrs, &r->list) && __qjmo_xdr_int32_t(xdrs, &r->cont);
}

bool_t xdr_vol_rslt(XDR *xdrs, vol_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    return r->status == MMDB_OK ? xdr_vol_lst_ptr(xdrs, &r->list) : xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_volr_rslt(XDR *xdrs, volr_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    if (r->status != MMDB_OK)
        return xdr_errinfo(xdrs, &r->err);
    return xdr_vol_lst_ptr(xdrs, &r->list) && __qjmo_xdr_int32_t(xdrs, &r->more);
}

bool_t xdr_volf_rslt(XDR *xdrs, volf_rslt *r)
{
    // err lies between the status and the list, so it has to be coded before the branch.
    if (!xdr_mmdb_status(xdrs, &r->status) || !xdr_errinfo(xdrs, &r->err))
        return FALSE;
    // The test is the reverse of the other results: success ends here, and failed is neither
    // filled nor freed.
    return r->status == MMDB_OK ? TRUE : xdr_volid_list_ptr(xdrs, &r->failed);
}

// The success arm itself carries a list of ids with error records, so a caller should look at errs
// even when the status is MMDB_OK.
bool_t xdr_ssid_rslt(XDR *xdrs, ssid_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    return r->status == MMDB_OK ? optional(xdrs, &r->errs, xdr_ss_err_lst)
                                : xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_ssids_rslt(XDR *xdrs, ssids_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    return r->status == MMDB_OK ? xdr_ssids_t(xdrs, &r->ids) : xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_client_id_rslt(XDR *xdrs, client_id_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    switch (r->status) {
    case MMDB_OK:
        return optional(xdrs, &r->map, xdr_client_id_map);
    // The reply ends after the status word, so neither map nor err is set and there is nothing to
    // release.
    case MMDB_NODATA:
        return TRUE;
    default:
        return xdr_errinfo(xdrs, &r->err);
    }
}

bool_t xdr_history_rslt(XDR *xdrs, history_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    return r->status == MMDB_OK ? optional(xdrs, &r->list, xdr_history_lst)
                                : xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_backout_rslt(XDR *xdrs, backout_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    if (r->status != MMDB_OK)
        return xdr_errinfo(xdrs, &r->err);
    // Two plain integers own no memory, so only the error arm has anything to free.
    return __qjmo_xdr_int32_t(xdrs, &r->n1) && __qjmo_xdr_int32_t(xdrs, &r->n2);
}

// Takes the pointer by value, so the caller's copy dangles afterwards and must not be used again.
void ss_lst_free_all(ss_lst *list)
{
    // The plain list routine is passed, not the _ptr form, because list already points at the
    // first node.
    if (list)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_ss_lst), list);
}

void vol_lst_free_all(vol_lst *list)
{
    // The cast hides the argument type from the compiler, so the routine named here must match the
    // node type by hand.
    if (list)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_vol_lst), list);
}
