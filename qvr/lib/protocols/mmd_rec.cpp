// Records of the media daemon's program (see mmd_rec.h).
#include "qvr/lib/protocols/mmd_rec.h"

#include <arpa/inet.h>

#include <cstring>

#include "qvr/lib/protocols/qvrd_wire.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

using qvrd_wire::more_list;
using qvrd_wire::run32;
using qvrd_wire::text;

// Passes MM_QVRNAME_MAX (1536) as the length limit. Fields coded with text() directly have no such
// limit, so changing a field from one to the other changes which lengths it takes.
bool_t name(XDR *xdrs, char **s)
{
    return text(xdrs, s, MM_QVRNAME_MAX);
}

// The caller must pass at least n consecutive string pointers; nothing here checks it. A failure
// at string i leaves the earlier ones decoded, for the later free pass to release.
bool_t texts(XDR *xdrs, char **s, int n)
{
    for (int i = 0; i < n; ++i)
        if (!text(xdrs, &s[i]))
            return FALSE;
    return TRUE;
}

// ulong values as consecutive 4-byte words, through the inline buffer when
// the stream offers one; zero-extended on decode.
bool_t ulongs(XDR *xdrs, unsigned long *v, int n)
{
    // Numbers own no memory, so freeing ends here. Without this return a free pass could reach the
    // loop below, which treats every direction but encode as a decode and would overwrite v.
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // Asks for the whole run at once: 4 values need 16 bytes, 5 need 20. A stream without the
    // operation, or one that returns null, gets the word-by-word path instead.
    char *buf = xdrs->x_ops && xdrs->x_ops->x_inline ? XDR_INLINE(xdrs, n * 4) : nullptr;
    if (!buf) {
        // This path can fail part way, with the first values of v already replaced.
        for (int i = 0; i < n; ++i)
            if (!__qjmo_xdr_u_long(xdrs, &v[i]))
                return FALSE;
        return TRUE;
    }
    // The buffer advances 4 bytes per value while v advances by the size of unsigned long, which
    // may be 8, so the run cannot be copied as one block.
    for (int i = 0; i < n; ++i, buf += 4) {
        uint32_t w;
        if (xdrs->x_op == XDR_ENCODE) {
            // Only the low 32 bits travel: 0x100000001 is sent as 1. The copy goes through w and
            // memcpy because buf is a plain char pointer with no alignment promised for a word
            // access.
            w = htonl(static_cast<uint32_t>(v[i]));
            std::memcpy(buf, &w, 4);
        } else {
            std::memcpy(&w, buf, 4);
            v[i] = ntohl(w);
        }
    }
    return TRUE;
}

bool_t attrs_p(XDR *xdrs, attr **a)
{
    return xdr_attrlist_p(xdrs, a);
}

// Codes the outer pointer's present flag, then lets xdr_vallist_p handle the inner one. The size
// given is that of the cell pointed to, a single val pointer, not of a val.
bool_t vallist_pp(XDR *xdrs, val ***v)
{
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(v), sizeof(val *),
                              reinterpret_cast<xdrproc_t>(xdr_vallist_p));
}

bool_t ssid_lst_p(XDR *xdrs, ssid_lst **l)
{
    return qvrd_wire::optional(xdrs, l, xdr_ssid_lst);
}

// A status-headed reply: the status, then the success arm or an errinfo.
// accept_retry: status 2 is an error arm too.
template <typename R, typename F>
bool_t reply(XDR *xdrs, R *r, bool accept_retry, F ok)
{
    // The status goes first because it selects the union arm. In a free pass it is the value left
    // in the record that selects what to release, so it must not be changed between decoding and
    // freeing.
    if (!xdr_mmstatus(xdrs, &r->status))
        return FALSE;
    switch (r->status) {
    case MM_OK:
        return ok();
    case MM_RETRY:
        // A reply without a retry arm rejects status 2 when coding. The free pass still succeeds,
        // as no arm was decoded and there is nothing to release.
        if (!accept_retry)
            return xdrs->x_op == XDR_FREE;
        [[fallthrough]];
    case MM_ERROR:
        return xdr_errinfo(xdrs, &r->u.error);
    default:
        // An unlisted status, say 7, fails to encode or decode, yet a record left holding it after
        // a failed decode can still be freed.
        return xdrs->x_op == XDR_FREE;
    }
}

// Element routines such as this one code only the payload; the next link is left to more_list.
bool_t ssids_info_elem(XDR *xdrs, ssids_info_lst *n)
{
    return xdr_ssid_t(xdrs, &n->sil_ssid1) && xdr_ssid_t(xdrs, &n->sil_ssid2) &&
           __qjmo_xdr_int64_t(xdrs, &n->sil_value);
}

bool_t ssid_cid_elem(XDR *xdrs, ssid_cid_lst *n)
{
    return xdr_ssid_t(xdrs, &n->sc_ssid) && __qjmo_xdr_int64_t(xdrs, &n->sc_cloneid);
}

bool_t dev_path_elem(XDR *xdrs, ssids_dev_path_lst *n)
{
    return xdr_ssid_t(xdrs, &n->dp_ssid) && text(xdrs, &n->dp_path) && attrs_p(xdrs, &n->dp_attrs);
}

}  // namespace

// Any value passes here; reply() decides which ones are acceptable.
bool_t xdr_mmstatus(XDR *xdrs, mmstatus *s)
{
    return __qjmo_xdr_enum(xdrs, s);
}

bool_t xdr_chunk_t(XDR *xdrs, chunk_t *c)
{
    return __qjmo_xdr_bytes(xdrs, &c->chunk_t_val, &c->chunk_t_len, XDR_MAXCOUNT);
}

bool_t xdr_ichunk_t(XDR *xdrs, ichunk_t *c)
{
    return run32(xdrs, {{&c->ic_type}, {&c->ic_recidx}, {&c->ic_off}, {&c->ic_len}});
}

bool_t xdr_ichunks_t(XDR *xdrs, ichunks_t *c)
{
    // xdr_ichunk_t runs once per entry, and sizeof(ichunk_t) is the step between entries in
    // memory, so it must stay the size of the array's real element type.
    return __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&c->ichunks_t_val), &c->ichunks_t_len,
                            XDR_MAXCOUNT, sizeof(ichunk_t),
                            reinterpret_cast<xdrproc_t>(xdr_ichunk_t));
}

bool_t xdr_ichunk_setup_results(XDR *xdrs, ichunk_setup_results *r)
{
    if (!name(xdrs, &r->isr_name))
        return FALSE;
    // The fields go through a local array because isr_marklen is an unsigned int and the other
    // three are unsigned long, so ulongs() cannot run over the struct itself.
    unsigned long w[4] = {r->isr_size, r->isr_hdroff, r->isr_lockoff, r->isr_marklen};
    if (!ulongs(xdrs, w, 4))
        return FALSE;
    // Copying back only after the whole run succeeded means a failed decode leaves all four
    // numbers as they were.
    if (xdrs->x_op == XDR_DECODE) {
        r->isr_size = w[0];
        r->isr_hdroff = w[1];
        r->isr_lockoff = w[2];
        // The narrowing loses nothing, since the decoded value came from a 4-byte word.
        r->isr_marklen = static_cast<unsigned int>(w[3]);
    }
    return TRUE;
}

bool_t xdr_ichunk_info_t(XDR *xdrs, ichunk_info_t *i)
{
    // Field order is wire order: eight words (32 bytes), 128 opaque bytes with no length in front,
    // then three words, 172 bytes in all. The flagged second entry is the run's one bool_t.
    return run32(xdrs, {{&i->ii_w1},
                        {&i->ii_b, true},
                        {&i->ii_w[0]},
                        {&i->ii_w[1]},
                        {&i->ii_w[2]},
                        {&i->ii_w[3]},
                        {&i->ii_w[4]},
                        {&i->ii_w[5]}}) &&
           __qjmo_xdr_opaque(xdrs, i->ii_opaque, sizeof i->ii_opaque) &&
           __qjmo_xdr_u_int(xdrs, &i->ii_w9) && __qjmo_xdr_uint32_t(xdrs, &i->ii_w10) &&
           __qjmo_xdr_uint32_t(xdrs, &i->ii_vec[0]);
}

bool_t xdr_ichunk_recitem_type(XDR *xdrs, ichunk_recitem_type *t)
{
    return __qjmo_xdr_enum(xdrs, t);
}

bool_t xdr_imm_recitem(XDR *xdrs, imm_recitem *i)
{
    // The type must be known before the union is touched, and in a free pass the stored type picks
    // the arm to release.
    if (!xdr_ichunk_recitem_type(xdrs, &i->type))
        return FALSE;
    switch (i->type) {
    case ICHUNK_REC_SETUP:
        return xdr_ichunk_setup_results(xdrs, &i->u.setup);
    case ICHUNK_REC_CHUNK:
        return xdr_ichunk_t(xdrs, &i->u.chunk);
    case ICHUNK_REC_INLINE:
        return xdr_chunk_t(xdrs, &i->u.data);
    case ICHUNK_REC_RELEASE:
        return TRUE;
    default:
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t xdr_ichunk_recitem(XDR *xdrs, ichunk_recitem *i)
{
    // The sequence word precedes the item's type, so a release item takes 8 bytes and a chunk item
    // 4 + 4 + 16 = 24.
    return __qjmo_xdr_uint32_t(xdrs, &i->ir_seq) && xdr_imm_recitem(xdrs, &i->ir_item);
}

bool_t xdr_dfmode(XDR *xdrs, dfmode *m)
{
    return __qjmo_xdr_enum(xdrs, m);
}

bool_t xdr_dfa_setup_info(XDR *xdrs, dfa_setup_info *i)
{
    if (!xdr_dfmode(xdrs, &i->mode))
        return FALSE;
    switch (i->mode) {
    case DFMODE_SAVE:
        return xdr_ssid_t(xdrs, &i->u.ssid);
    case DFMODE_RECOVER:
        return __qjmo_xdr_uint32_t(xdrs, &i->u.recover_id);
    default:
        // An unknown mode fails in coding but not in freeing, since neither arm was filled.
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t xdr_dfa_setup_reply(XDR *xdrs, dfa_setup_reply *r)
{
    return name(xdrs, &r->device_path) && vallist_pp(xdrs, &r->values);
}

bool_t xdr_dfa_setup_2_reply(XDR *xdrs, dfa_setup_2_reply *r)
{
    // Unlike the status-headed replies, this has no selector: the error, the path and the values
    // are all coded, whatever the error holds.
    return xdr_errinfo(xdrs, &r->error) && name(xdrs, &r->device_path) &&
           vallist_pp(xdrs, &r->values);
}

bool_t xdr_stage_t(XDR *xdrs, stage_t *s)
{
    return name(xdrs, &s->st_name1) && name(xdrs, &s->st_name2) &&
           __qjmo_xdr_int32_t(xdrs, &s->st_i1) && __qjmo_xdr_int32_t(xdrs, &s->st_i2) &&
           __qjmo_xdr_int64_t(xdrs, &s->st_time) && name(xdrs, &s->st_name3);
}

bool_t xdr_stage5_t(XDR *xdrs, stage5_t *s)
{
    // Same field order as xdr_stage_t; only the time differs, being 64-bit in memory but short on
    // the wire. The two routines are not interchangeable on one stream.
    return name(xdrs, &s->st_name1) && name(xdrs, &s->st_name2) &&
           __qjmo_xdr_int32_t(xdrs, &s->st_i1) && __qjmo_xdr_int32_t(xdrs, &s->st_i2) &&
           xdr_short_time64_t(xdrs, &s->st_time) && name(xdrs, &s->st_name3);
}

bool_t xdr_crstart_reply(XDR *xdrs, crstart_reply *r)
{
    // All three parts are coded in turn even when cr_err reports an error, so the peer must send
    // the list and streams parts too.
    return xdr_errinfo(xdrs, &r->cr_err) && xdr_rlistp_t(xdrs, &r->cr_list) &&
           qvrd_wire::optional(xdrs, &r->cr_streams, xdr_recstream_info);
}

bool_t xdr_dirct_file_rlist_t(XDR *xdrs, dirct_file_rlist_t *r)
{
    return __qjmo_xdr_uint32_t(xdrs, &r->dr_id) && xdr_ssid_t(xdrs, &r->dr_ssid) &&
           name(xdrs, &r->dr_path) && name(xdrs, &r->dr_name) && xdr_rlistp_t(xdrs, &r->dr_list);
}

bool_t xdr_deactivate_req(XDR *xdrs, deactivate_req *r)
{
    // The loop variable is a reference to the pointer, so a decoded string, or the null left by
    // freeing, lands in the record and not in a copy.
    for (char *&n : r->dr_name)
        if (!name(xdrs, &n))
            return FALSE;
    return __qjmo_xdr_int32_t(xdrs, &r->dr_value);
}

bool_t xdr_mmd_context_t(XDR *xdrs, mmd_context_t *c)
{
    return text(xdrs, &c->mc_text1) && text(xdrs, &c->mc_text2) &&
           __qjmo_xdr_bool(xdrs, &c->mc_flag);
}

bool_t xdr_ssids_info_lst(XDR *xdrs, ssids_info_lst **list)
{
    return more_list(xdrs, list, ssids_info_elem);
}

bool_t xdr_ssid_cid_lst(XDR *xdrs, ssid_cid_lst **list)
{
    return more_list(xdrs, list, ssid_cid_elem);
}

bool_t xdr_ssids_dev_path_lst(XDR *xdrs, ssids_dev_path_lst **list)
{
    return more_list(xdrs, list, dev_path_elem);
}

bool_t xdr_sstart_ext_info(XDR *xdrs, sstart_ext_info *i)
{
    return xdr_ssids_info_lst(xdrs, &i->ssids_info) && ssid_lst_p(xdrs, &i->ssids);
}

bool_t xdr_send_info(XDR *xdrs, send_info *i)
{
    return __qjmo_xdr_int64_t(xdrs, &i->sn_value) && attrs_p(xdrs, &i->sn_attrs);
}

bool_t xdr_mmsession_info(XDR *xdrs, mmsession_info *i)
{
    return attrs_p(xdrs, &i->ms_attrs);
}

bool_t xdr_handoff_cmd(XDR *xdrs, handoff_cmd *c)
{
    return __qjmo_xdr_enum(xdrs, c);
}

bool_t xdr_handoff_info(XDR *xdrs, handoff_info *i)
{
    // The first two values travel as 4-byte words and the last two as 8-byte ones, 24 bytes in
    // all, whatever the size of unsigned long in memory.
    return __qjmo_xdr_u_long(xdrs, &i->hi_w1) && __qjmo_xdr_u_long(xdrs, &i->hi_w2) &&
           __qjmo_xdr_uint64_t(xdrs, &i->hi_v1) && __qjmo_xdr_uint64_t(xdrs, &i->hi_v2);
}

bool_t xdr_mm_host_device_reply(XDR *xdrs, mm_host_device_reply *r)
{
    return texts(xdrs, r->hd_text, 3);
}

bool_t xdr_mm_vol_info(XDR *xdrs, mm_vol_info *v)
{
    return texts(xdrs, v->vi_text, 2) && ulongs(xdrs, v->vi_num, 5);
}

bool_t xdr_mm_device_info(XDR *xdrs, mm_device_info *d)
{
    // The counts 10, 5 and 4 must match the array bounds in the struct: a larger one would run
    // past the array, a smaller one would shift every later field on the wire.
    return texts(xdrs, d->di_text, 10) && ulongs(xdrs, d->di_num, 5) &&
           texts(xdrs, d->di_text2, 4) && __qjmo_xdr_bool(xdrs, &d->di_flag);
}

bool_t xdr_mm_device_info_v2(XDR *xdrs, mm_device_info_v2 *d)
{
    // The version 2 record is the first one with attributes appended, so a change to
    // xdr_mm_device_info changes this format as well.
    return xdr_mm_device_info(xdrs, &d->di) && attrs_p(xdrs, &d->di_attrs);
}

bool_t xdr_mm_device_info_v3(XDR *xdrs, mm_device_info_v3 *d)
{
    // Spelled out instead of reusing xdr_mm_device_info because this record has three strings in
    // its second group, not four.
    return texts(xdrs, d->di_text, 10) && ulongs(xdrs, d->di_num, 5) &&
           texts(xdrs, d->di_text2, 3) && __qjmo_xdr_bool(xdrs, &d->di_flag) &&
           attrs_p(xdrs, &d->di_attrs);
}

bool_t xdr_ssid_dev_info(XDR *xdrs, ssid_dev_info *d)
{
    return xdr_mm_device_info_v3(xdrs, &d->sd_info) && xdr_ssids_dev_path_lst(xdrs, &d->sd_paths) &&
           ssid_lst_p(xdrs, &d->sd_ssids);
}

bool_t xdr_sstart_reply(XDR *xdrs, sstart_reply *r)
{
    // The lambda may capture by reference because reply() calls it before returning, and only when
    // the status is MM_OK.
    return reply(xdrs, r, true, [&] {
        return xdr_ssid_t(xdrs, &r->u.ok.ssid) && __qjmo_xdr_int64_t(xdrs, &r->u.ok.savetime);
    });
}

bool_t xdr_sstart5_reply(XDR *xdrs, sstart5_reply *r)
{
    return reply(xdrs, r, true, [&] {
        // Short routines fill the same in-memory types as xdr_sstart_reply, so a success is 12
        // bytes: status, id and time.
        return xdr_short_ssid_t(xdrs, &r->u.ok.ssid) && xdr_short_time64_t(xdrs, &r->u.ok.savetime);
    });
}

bool_t xdr_sstart_ext_reply(XDR *xdrs, sstart_ext_reply *r)
{
    return reply(xdrs, r, true, [&] { return xdr_sstart_ext_info(xdrs, &r->u.ok); });
}

bool_t xdr_mm_reply(XDR *xdrs, mm_reply *r)
{
    // Success has no arm, so an MM_OK reply is the status word alone.
    return reply(xdrs, r, true, [] { return TRUE; });
}

bool_t xdr_send_reply(XDR *xdrs, send_reply *r)
{
    return reply(xdrs, r, true, [&] { return xdr_send_info(xdrs, &r->u.ok); });
}

bool_t xdr_activesession_reply(XDR *xdrs, activesession_reply *r)
{
    return reply(xdrs, r, true, [&] { return xdr_mmsession_info(xdrs, &r->u.ok); });
}

bool_t xdr_mm_handoff_reply(XDR *xdrs, mm_handoff_reply *r)
{
    // The false here and in the replies below means MM_RETRY is no valid status for them: decoding
    // a 2 fails.
    return reply(xdrs, r, false, [&] { return xdr_handoff_info(xdrs, &r->u.ok); });
}

bool_t xdr_mm_vol_info_reply(XDR *xdrs, mm_vol_info_reply *r)
{
    return reply(xdrs, r, false, [&] { return xdr_mm_vol_info(xdrs, &r->u.ok); });
}

bool_t xdr_mm_device_info_reply(XDR *xdrs, mm_device_info_reply *r)
{
    return reply(xdrs, r, false, [&] { return xdr_mm_device_info(xdrs, &r->u.ok); });
}

bool_t xdr_mm_device_info_reply_v2(XDR *xdrs, mm_device_info_reply_v2 *r)
{
    return reply(xdrs, r, false, [&] { return xdr_mm_device_info_v2(xdrs, &r->u.ok); });
}

bool_t xdr_mm_device_info_reply_v3(XDR *xdrs, mm_device_info_reply_v3 *r)
{
    return reply(xdrs, r, false, [&] {
        // Each element owns strings and lists, so the free pass needs xdr_ssid_dev_info per
        // element, not just a release of the array.
        return __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&r->u.ok.ok_val), &r->u.ok.ok_len,
                                XDR_MAXCOUNT, sizeof(ssid_dev_info),
                                reinterpret_cast<xdrproc_t>(xdr_ssid_dev_info));
    });
}

bool_t xdr_mmretrieve_reply(XDR *xdrs, mmretrieve_reply *r)
{
    switch (xdrs->x_op) {
    case XDR_DECODE:
        // Only the pointer is kept, so the record is usable no longer than the stream itself, and
        // the caller must read the data that follows from it.
        r->stream = xdrs;
        return TRUE;
    case XDR_FREE:
        // The stream is borrowed, not owned, so it is left untouched.
        return TRUE;
    default:
        return FALSE;
    }
}
