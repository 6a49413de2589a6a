// Version-5 media database records over the full in-memory records.
#include "qvr/lib/protocols/mmdb_v5.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

using xdr_typed::chain;
using xdr_typed::counted;
using xdr_typed::optional;

// Moves the full in-memory media database records to and from a narrower wire form, where an id is
// one 32-bit word and many times, sizes and counts pass through shortening filters. A record
// filter is an && chain, so the order of its calls is the wire layout and the first failing field
// ends it. Small helpers for strings, words and ids feed the record filters, which the list
// filters and then the result filters build on. The stream's x_op picks the direction.
bool_t text(XDR *xdrs, char **t)
{
    // A null string is sent as an empty one through a local pointer, so the caller's record keeps
    // its null. The receiver cannot tell null from empty.
    if (xdrs->x_op == XDR_ENCODE && !*t) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, MMDB5_STRING_MAX);
    }
    return __qjmo_xdr_string(xdrs, t, MMDB5_STRING_MAX);
}

bool_t u32(XDR *xdrs, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(xdrs, v);
}

void widen(qjui_t *id, uint32_t shortid)
{
    // The two reserved words must be tested before the general case, or they would become ordinary
    // numbered ids. For example, 7 becomes a QJUI_TYPE_NUMBER id holding 7, while 0xFFFFFFFF
    // becomes Not_qjui.
    if (shortid == 0)
        *id = Zero_qjui;
    else if (shortid == 0xFFFFFFFFu)
        *id = Not_qjui;
    else
        qjui_create(id, QJUI_TYPE_NUMBER, shortid);
}

bool_t short_id(XDR *xdrs, qjui_t *id)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        // Just the private value travels. The id's type and its other parts are lost, so the id
        // decoded at the far end need not equal the one encoded here.
        uint32_t s = qjui_get_private(id);
        return u32(xdrs, &s);
    }
    case XDR_DECODE: {
        // The word is read into a local first, so a failed decode leaves *id untouched.
        uint32_t s = 0;
        if (!u32(xdrs, &s))
            return FALSE;
        widen(id, s);
        return TRUE;
    }
    // The free direction has no short form and is left to the full id filter.
    default:
        return xdr_qjui_t(xdrs, id);
    }
}

bool_t ss5_lst_elem(XDR *x, ss_lst *n)
{
    return optional(x, &n->ss, xdr_ss5_t);
}
bool_t vol5_lst_elem(XDR *x, vol_lst *n)
{
    return optional(x, &n->vol, xdr_vol5_t);
}

// Results hold a list by pointer, so this adds the optional layer around the node filter. A caller
// that owns the first node uses xdr_ss5_lst directly.
bool_t ss5_lst_ptr(XDR *xdrs, ss_lst **list)
{
    return optional(xdrs, list, xdr_ss5_lst);
}
bool_t vol5_lst_ptr(XDR *xdrs, vol_lst **list)
{
    return optional(xdrs, list, xdr_vol5_lst);
}

}  // namespace

void ssid5_to_ssid(qjui_t *id, uint32_t shortid)
{
    widen(id, shortid);
}
void volid5_to_volid(qjui_t *id, uint32_t shortid)
{
    widen(id, shortid);
}
uint32_t ssid_to_ssid5(const qjui_t *id)
{
    return qjui_get_private(id);
}
uint32_t volid_to_volid5(const qjui_t *id)
{
    return qjui_get_private(id);
}

void ss5info_to_ssid(qjui_t *id, uint32_t shortid, uint32_t time, const char *text1,
                     const char *text2)
{
    // The first text's hash seeds the second, so the order of the two texts is part of the id. The
    // cast only matches the signed seed parameter.
    const uint32_t seed = hashstr(text1 ? text1 : "", 0);
    const uint32_t hash = hashstr(text2 ? text2 : "", static_cast<int32_t>(seed));
    qjui_create_old(id, QJUI_TYPE_OLDSS, shortid, hash, time);
}

void vol5info_to_volid(qjui_t *id, uint32_t shortid, uint32_t time, const char *name)
{
    qjui_create_old(id, QJUI_TYPE_OLDVOL, shortid, hashstr(name ? name : "", 0), time);
}

int64_t sstime_offset_to_absolute(uint32_t offset, int64_t base)
{
    // Zero is tested before converting, so "no time" stays 0 whatever the base is. The reverse
    // function makes the same test, which keeps the pair consistent.
    return offset == 0 ? 0 : qj_timeoffset_to_64(offset, base);
}

uint32_t sstime_absolute_to_offset(int64_t time, int64_t base)
{
    return time == 0 ? 0 : qj_time64_to_offset(time, base);
}

bool_t xdr_s2u_shorten(XDR *xdrs, int64_t *v)
{
    // The unsigned copy keeps large values positive. A start of 3000000000 fits the word and comes
    // back as 3000000000; read as a signed 32-bit word it would be -1294967296.
    uint64_t u = static_cast<uint64_t>(*v);
    if (!xdr_u_shorten(xdrs, &u))
        return FALSE;
    // The value is written back on decode alone, so encoding leaves the caller's field as it was.
    if (xdrs->x_op == XDR_DECODE)
        *v = static_cast<int64_t>(u);
    return TRUE;
}

bool_t xdr_short_ssid_t(XDR *xdrs, qjui_t *id)
{
    return short_id(xdrs, id);
}
bool_t xdr_short_volid_t(XDR *xdrs, qjui_t *id)
{
    return short_id(xdrs, id);
}
bool_t xdr_short_time64_t(XDR *xdrs, int64_t *t)
{
    return xdr_shorten(xdrs, t);
}

bool_t xdr_ssids5_t(XDR *xdrs, ssids5_t *ids)
{
    return counted(xdrs, &ids->ssids_t_val, &ids->ssids_t_len, xdr_short_ssid_t);
}

bool_t xdr_times_t(XDR *xdrs, times_t *times)
{
    return counted(xdrs, &times->times64_t_val, &times->times64_t_len, xdr_short_time64_t);
}

bool_t xdr_ssfrag5_t(XDR *xdrs, ssfrag_t *f)
{
    // sf_start takes the unsigned route and sf_end the signed one. The three sf_pos words travel
    // without a count.
    return xdr_s2u_shorten(xdrs, &f->sf_start) && xdr_short_volid_t(xdrs, &f->sf_volid) &&
           u32(xdrs, &f->sf_pos[0]) && u32(xdrs, &f->sf_pos[1]) && u32(xdrs, &f->sf_pos[2]) &&
           xdr_shorten(xdrs, &f->sf_end);
}

bool_t xdr_ssclone5_t(XDR *xdrs, ssclone_t *c)
{
    return xdr_shorten(xdrs, &c->ssc_cloneid) && u32(xdrs, &c->ssc_flag) &&
           counted(xdrs, &c->ssc_frag.ssc_frag_val, &c->ssc_frag.ssc_frag_len, xdr_ssfrag5_t);
}

bool_t xdr_ss5_t(XDR *xdrs, ss_t *ss)
{
    // ss_time has to be coded before the retention time, because decoding computes the retention
    // offset from it.
    if (!u32(xdrs, &ss->ss_stamp) || !xdr_shorten(xdrs, &ss->ss_time) ||
        !xdr_short_ssid_t(xdrs, &ss->ss_ssid) || !xdr_short_ssid_t(xdrs, &ss->ss_contid) ||
        !text(xdrs, &ss->ss_host) || !text(xdrs, &ss->ss_name) ||
        !__qjmo_xdr_int32_t(xdrs, &ss->ss_level) || !u32(xdrs, &ss->ss_flags) ||
        !xdr_u_shorten(xdrs, &ss->ss_size) || !xdr_u_shorten(xdrs, &ss->ss_nfiles))
        return FALSE;
    // The local stays 0 when freeing, and neither offset field is touched in that direction.
    int64_t retent = 0;
    if (xdrs->x_op == XDR_ENCODE)
        retent = qj_time64_to_32(sstime_offset_to_absolute(ss->ss_retent, ss->ss_time));
    if (!xdr_shorten(xdrs, &retent))
        return FALSE;
    // The browse offset is not sent, so a browse offset that differed from the retention offset is
    // lost and the decoded record holds the same value in both. A wire value of 0 gives offset 0
    // in both.
    if (xdrs->x_op == XDR_DECODE)
        ss->ss_browse = ss->ss_retent = sstime_absolute_to_offset(retent, ss->ss_time);
    return xdr_attrlist_p(xdrs, &ss->ss_al) &&
           counted(xdrs, &ss->ss_clones.ss_clones_val, &ss->ss_clones.ss_clones_len,
                   xdr_ssclone5_t);
}

bool_t xdr_vol5_t(XDR *xdrs, vol_t *v)
{
    // Sent as 0 on encode; on decode the word is read and dropped. Leaving it out would shift
    // v_time2 and the fields after it.
    uint32_t reserved = 0;
    return u32(xdrs, &v->v_stamp) && xdr_short_volid_t(xdrs, &v->v_volid) &&
           text(xdrs, &v->v_name) && text(xdrs, &v->v_family) && text(xdrs, &v->v_ftype) &&
           text(xdrs, &v->v_location) && text(xdrs, &v->v_pool) && text(xdrs, &v->v_text6) &&
           xdr_u_shorten(xdrs, &v->v_counter1) && xdr_u_shorten(xdrs, &v->v_amount) &&
           xdr_u_shorten(xdrs, &v->v_counter2) && u32(xdrs, &v->v_pos1) && u32(xdrs, &v->v_pos2) &&
           xdr_shorten(xdrs, &v->v_mtime) && xdr_shorten(xdrs, &v->v_time1) &&
           u32(xdrs, &v->v_flags) && u32(xdrs, &reserved) && xdr_shorten(xdrs, &v->v_time2) &&
           xdr_shorten(xdrs, &v->v_time3) && u32(xdrs, &v->v_uses) && u32(xdrs, &v->v_misc1) &&
           u32(xdrs, &v->v_misc2) && u32(xdrs, &v->v_misc3) && xdr_ssids5_t(xdrs, &v->v_ssids);
}

bool_t xdr_mmdb5_range(XDR *xdrs, mmdb5_range *r)
{
    return xdr_shorten(xdrs, &r->mr_low) && xdr_shorten(xdrs, &r->mr_high) &&
           xdr_u_shorten(xdrs, &r->mr_count);
}

bool_t xdr_select_vol5_info(XDR *xdrs, select_vol5_info *s)
{
    return text(xdrs, &s->svi_text1) && text(xdrs, &s->svi_text2) && u32(xdrs, &s->svi_num1) &&
           u32(xdrs, &s->svi_num2) && text(xdrs, &s->svi_text3) && u32(xdrs, &s->svi_num3) &&
           xdr_mmdb5_range(xdrs, &s->svi_range) && xdr_attrlist_p(xdrs, &s->svi_al) &&
           xdr_short_volid_t(xdrs, &s->svi_volid) && __qjmo_xdr_int32_t(xdrs, &s->svi_int);
}

bool_t xdr_ss5_lst(XDR *xdrs, ss_lst *node)
{
    return chain(xdrs, node, ss5_lst_elem);
}
bool_t xdr_vol5_lst(XDR *xdrs, vol_lst *node)
{
    return chain(xdrs, node, vol5_lst_elem);
}

bool_t xdr_ss5_rslt(XDR *xdrs, ss5_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    // The status is coded first because it selects the arm. When freeing, the stored status
    // selects it again, so it must not be changed between decoding and freeing.
    return r->status == MMDB_OK ? ss5_lst_ptr(xdrs, &r->list) : xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_ssr5_rslt(XDR *xdrs, ssr5_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    if (r->status != MMDB_OK)
        return xdr_errinfo(xdrs, &r->err);
    // The trailing word travels on success alone, after the list; an error reply ends with the
    // error record.
    return ss5_lst_ptr(xdrs, &r->list) && __qjmo_xdr_int32_t(xdrs, &r->cont);
}

bool_t xdr_vol5_rslt(XDR *xdrs, vol5_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    return r->status == MMDB_OK ? vol5_lst_ptr(xdrs, &r->list) : xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_volr5_rslt(XDR *xdrs, volr5_rslt *r)
{
    if (!xdr_mmdb_status(xdrs, &r->status))
        return FALSE;
    if (r->status != MMDB_OK)
        return xdr_errinfo(xdrs, &r->err);
    return vol5_lst_ptr(xdrs, &r->list) && __qjmo_xdr_int32_t(xdrs, &r->more);
}

uint64_t filter_sync_bits(uint64_t flags)
{
    // For example, 0x1100000F first becomes 0x11000004, then 0x4 because 0x10000000 is set, and
    // finally 0x104. Without that bit, 0x0100000F keeps its high part and gives 0x01000104.
    flags &= ~uint64_t{0x1 | 0x2 | 0x8};
    if (flags & 0x10000000u)
        flags &= 0xFFFFFFu;
    return flags | 0x100u;
}

char *format_contfilename(char *buffer, int64_t savetime, const qjui_t *ssid)
{
    // The bound is fixed at 80 and the buffer's real size is not known here. A 10-digit id with a
    // 20-character time makes 73 characters plus the terminator, so the name is not cut.
    std::snprintf(buffer, 80, "<continued save file from ssid %9lu, savetime %9" PRId64 ">",
                  static_cast<unsigned long>(ssid_to_ssid5(ssid)), savetime);
    return buffer;
}
