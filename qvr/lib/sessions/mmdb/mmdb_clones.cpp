// Clone instances of save-set records: adding, dropping, volume mapping, counts and retention.
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

constexpr const char *kCloneRetention = "*ss clone retention";
constexpr const char *kRetentionPolicy = "clone retention policy";
const char *const kPolicyAttrs[] = {"*policy name",
                                    "*policy workflow name",
                                    "*policy action name",
                                    "*policy action ZV retention time",
                                    "*ZV Retention Lock Mode",
                                    "*policy protection period"};

std::string dec(uint64_t v)
{
    return std::to_string(static_cast<unsigned long long>(v));
}

std::vector<std::string> split_blanks(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = s.find_first_not_of(" \t", at)) != std::string::npos) {
        const size_t e = s.find_first_of(" \t", at);
        out.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
        at = e;
    }
    return out;
}

// The ids after the colon of a "TEXT: ID ID" value.
bool lists_clone(const char *text, const std::string &want)
{
    const char *colon = std::strchr(text, ':');
    if (!colon)
        return false;
    for (const std::string &t : split_blanks(colon + 1))
        if (t == want)
            return true;
    return false;
}

// Removes the node holding exactly this value pointer from the list.
void unlink_val(val **slot, val *node)
{
    for (val **p = slot; *p; p = &(*p)->next)
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            val_free(node);
            return;
        }
}

bool first_value_empty(const attr *a)
{
    return !a || !a->values || !a->values->text[0];
}

}  // namespace

// ---- the clone array ----------------------------------------------------------

int add_clone(ss_t *ss, const ssclone_t *clone)
{
    if (!ss || !clone)
        return 0;
    const uint32_t n = ss->ss_clones.ss_clones_len;
    auto *arr = static_cast<ssclone_t *>(std::malloc((n + 1) * sizeof(ssclone_t)));
    if (!arr)
        return 0;
    if (n)
        std::memcpy(arr, ss->ss_clones.ss_clones_val, n * sizeof(ssclone_t));
    uint32_t at = n;
    arr[at] = *clone;
    while (at > 0 && arr[at].ssc_cloneid < arr[at - 1].ssc_cloneid) {
        std::swap(arr[at], arr[at - 1]);
        --at;
    }
    std::free(ss->ss_clones.ss_clones_val);
    ss->ss_clones.ss_clones_val = arr;
    ss->ss_clones.ss_clones_len = n + 1;
    return 1;
}

int add_frag(ssclone_t *clone, const ssfrag_t *frag, int sorted)
{
    if (!clone || !frag)
        return 0;
    const uint32_t n = clone->ssc_frag.ssc_frag_len;
    auto *arr = static_cast<ssfrag_t *>(std::malloc((n + 1) * sizeof(ssfrag_t)));
    if (!arr)
        return 0;
    if (n)
        std::memcpy(arr, clone->ssc_frag.ssc_frag_val, n * sizeof(ssfrag_t));
    uint32_t at = n;
    arr[at] = *frag;
    while (sorted && at > 0 && arr[at].sf_start < arr[at - 1].sf_start) {
        std::swap(arr[at], arr[at - 1]);
        --at;
    }
    std::free(clone->ssc_frag.ssc_frag_val);
    clone->ssc_frag.ssc_frag_val = arr;
    clone->ssc_frag.ssc_frag_len = n + 1;
    return 1;
}

uint32_t drop_clone(ss_t *ss, ssclone_t *clone)
{
    if (!ss)
        return 0;
    if (clone) {
        mdb_remove_clone_policy_stats_attr(&ss->ss_al, static_cast<uint64_t>(clone->ssc_cloneid));
        mdb_remove_clone_zv_stats_attr(&ss->ss_al, static_cast<uint64_t>(clone->ssc_cloneid));
    }
    ssclone_t *base = ss->ss_clones.ss_clones_val;
    const uint32_t n = ss->ss_clones.ss_clones_len;
    if (!clone || !base || clone < base || clone >= base + n)
        return n;
    const uint32_t at = static_cast<uint32_t>(clone - base);
    std::free(clone->ssc_frag.ssc_frag_val);
    std::memmove(base + at, base + at + 1, (n - at - 1) * sizeof(ssclone_t));
    ss->ss_clones.ss_clones_len = n - 1;
    return n - 1;
}

uint32_t delete_clone(ss_t *ss, ssclone_t *clone)
{
    if (!ss || !clone)
        return ss ? ss->ss_clones.ss_clones_len : 0;
    for (uint32_t f = 0; f < clone->ssc_frag.ssc_frag_len; ++f) {
        const qjui_t volid = clone->ssc_frag.ssc_frag_val[f].sf_volid;
        errinfo *err = nullptr;
        int failed = 0;
        for (; failed < 3; ++failed) {
            vol_t *vol = nullptr;
            err = get_volume(&volid, &vol, 1, 120);
            if (!err && vol) {
                drop_ssid(vol, &ss->ss_ssid);
                err = update_volume(vol);
            }
            vol_rec_free(vol);
            if (!err)
                break;
        }
        if (!err && failed > 0)
            DPRINTF(4, "delete_clone(): Update volume succeeded after %d retries.", failed);
        else if (err)
            DPRINTF(2, "delete_clone(): Failed to update volume after %d retries. Error %s", 3,
                    err->text ? err->text : "");
    }
    return drop_clone(ss, clone);
}

// ---- clones and volumes ---------------------------------------------------------

int clone_has_vol(const ssclone_t *clone, const qjui_t *volid)
{
    if (!clone || !volid)
        return 0;
    for (uint32_t f = 0; f < clone->ssc_frag.ssc_frag_len; ++f)
        if (qjui_cmp(&clone->ssc_frag.ssc_frag_val[f].sf_volid, volid) == 0)
            return 1;
    return 0;
}

ssclone_t *volid_clone_find(const ss_t *ss, const qjui_t *volid)
{
    if (!ss || !volid)
        return nullptr;
    ssclone_t *c = ss->ss_clones.ss_clones_val;
    for (uint32_t i = ss->ss_clones.ss_clones_len; i-- > 0;)
        if (c[i].ssc_frag.ssc_frag_len &&
            qjui_cmp(&c[i].ssc_frag.ssc_frag_val[0].sf_volid, volid) == 0)
            return &c[i];
    for (uint32_t i = ss->ss_clones.ss_clones_len; i-- > 0;)
        for (uint32_t f = 1; f < c[i].ssc_frag.ssc_frag_len; ++f)
            if (qjui_cmp(&c[i].ssc_frag.ssc_frag_val[f].sf_volid, volid) == 0)
                return &c[i];
    return nullptr;
}

int ss_clone_to_vols(const ss_t *ss, int64_t cloneid, qjui_t **volids)
{
    if (volids)
        *volids = nullptr;
    if (!ss || !volids)
        return 0;
    std::vector<qjui_t> out;
    bool found = false;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &c = ss->ss_clones.ss_clones_val[i];
        if (cloneid != 0 && (found || c.ssc_cloneid != cloneid))
            continue;
        found = true;
        for (uint32_t f = 0; f < c.ssc_frag.ssc_frag_len; ++f) {
            const qjui_t &v = c.ssc_frag.ssc_frag_val[f].sf_volid;
            bool seen = false;
            for (const qjui_t &o : out)
                seen = seen || qjui_cmp(&o, &v) == 0;
            if (!seen)
                out.push_back(v);
        }
    }
    if (out.empty())
        return 0;
    *volids = static_cast<qjui_t *>(std::malloc(out.size() * sizeof(qjui_t)));
    if (!*volids)
        return -1;
    std::memcpy(*volids, out.data(), out.size() * sizeof(qjui_t));
    return static_cast<int>(out.size());
}

int ss_to_vols(const ss_t *ss, qjui_t **volids)
{
    return ss_clone_to_vols(ss, 0, volids);
}

errinfo *add_clone_volids(volid_list **list_head, const ssclone_t *clone)
{
    if (!list_head || !clone)
        return mdb_assert_err("add_clone_volids");
    for (uint32_t f = 0; f < clone->ssc_frag.ssc_frag_len; ++f) {
        const qjui_t &id = clone->ssc_frag.ssc_frag_val[f].sf_volid;
        if (volid_list_has_volid(*list_head, &id))
            continue;
        vol_t *vol = nullptr;
        errinfo *e = get_volume(&id, &vol, 0, 120);
        bool skip = false;
        if (!e && vol) {
            const bool tape = vol->v_family && std::strcmp(vol->v_family, "tape") == 0;
            const bool aborted = (clone->ssc_flag & 0x10004u) == 0x10004u;
            const bool expired = (clone->ssc_flag & SSCF_EXPIRED) != 0;
            skip = (vol->v_flags & 0x10u) || (tape && (aborted || expired));
        }
        vol_rec_free(vol);
        if (skip)
            continue;
        // Appended at the end.
        volid_list **tail = list_head;
        while (*tail)
            tail = &(*tail)->next;
        *tail = volid_list_new(&id);
        if (!*tail)
            return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    return nullptr;
}

void volid_sslist_free(volid_sslist *map)
{
    while (map) {
        volid_sslist *next = map->next;
        vallist_free(map->ssids);
        std::free(map);
        map = next;
    }
}

errinfo *add_clone_volids_sslist(volid_sslist **map_head, const char *ssid_text,
                                 const ssclone_t *clone)
{
    if (!map_head || !ssid_text || !clone)
        return mdb_assert_err("add_clone_volids_sslist");
    if (clone->ssc_flag & (0x200u | 0x10000u))
        return nullptr;
    for (uint32_t f = 0; f < clone->ssc_frag.ssc_frag_len; ++f) {
        const qjui_t &id = clone->ssc_frag.ssc_frag_val[f].sf_volid;
        volid_sslist **slot = map_head;
        while (*slot && std::memcmp(&(*slot)->volid, &id, sizeof id) != 0)
            slot = &(*slot)->next;
        if (*slot) {
            vallist_addsort_exact(&(*slot)->ssids, ssid_text);
            continue;
        }
        vol_t *vol = nullptr;
        errinfo *e = get_volume(&id, &vol, 0, 120);
        const bool recyclable = !e && vol && (vol->v_flags & 0x10u);
        vol_rec_free(vol);
        if (recyclable)
            continue;
        auto *node = static_cast<volid_sslist *>(std::calloc(1, sizeof(volid_sslist)));
        if (!node)
            return err_set(ERR_TYPE_SYSTEM, ENOMEM);
        node->volid = id;
        vallist_addsort_exact(&node->ssids, ssid_text);
        *slot = node;
    }
    return nullptr;
}

int64_t clone_expired(const qjui_t *volid, const ss_t *ss)
{
    if (!volid || !ss || qjui_is_zeroid(volid))
        return 0;
    int64_t result = 0;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        const ssclone_t &c = ss->ss_clones.ss_clones_val[i];
        if (!clone_has_vol(&c, volid) || !(c.ssc_flag & SSCF_EXPIRED))
            continue;
        char sid[64];
        DPRINTF(3, "clone %s/%s expired", qjui_to_string(&ss->ss_ssid, sid, 0),
                dec(static_cast<uint64_t>(c.ssc_cloneid)).c_str());
        result = c.ssc_cloneid;
    }
    return result;
}

errinfo *clnt_get_clone_pool(const ssclone_t *clone, char **pool)
{
    if (!clone || !pool)
        return mdb_assert_err("clnt_get_clone_pool");
    *pool = nullptr;
    if (clone->ssc_frag.ssc_frag_len &&
        !qjui_is_zeroid(&clone->ssc_frag.ssc_frag_val[0].sf_volid)) {
        vol_t *vol = nullptr;
        if (errinfo *e = get_volume(&clone->ssc_frag.ssc_frag_val[0].sf_volid, &vol, 0, 120)) {
            msg_post(MSG_STDERR, e);
            return e;
        }
        if (vol && vol->v_pool) {
            *pool = vol->v_pool;
            vol->v_pool = nullptr;
        }
        vol_rec_free(vol);
    }
    if (!*pool)
        return msg_create(4156, 82002, "No pool found for this clone instance");
    return nullptr;
}

// ---- counting copies --------------------------------------------------------------

uint32_t valid_copies_count(const ss_t *ss, ssclone_t **clone_out, int want)
{
    if (!ss || (ss->ss_flags & 0x11004u) != 0x4u)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i) {
        ssclone_t *c = &ss->ss_clones.ss_clones_val[i];
        if ((c->ssc_flag & 0x4u) && !(c->ssc_flag & 0x31000u)) {
            ++n;
            if (want && clone_out)
                *clone_out = c;
        }
    }
    return n;
}

int other_recoverable_clones(const ss_t *ss, const ssclone_t *clone)
{
    if (!ss)
        return 0;
    for (uint32_t i = ss->ss_clones.ss_clones_len; i-- > 0;) {
        const ssclone_t *c = &ss->ss_clones.ss_clones_val[i];
        if (c != clone && !(c->ssc_flag & SSCF_EXPIRED))
            return 1;
    }
    return 0;
}

int64_t get_protection_period(const ss_t *ss)
{
    const char *v = ss ? attrlist_getvalue(ss->ss_al, "*policy protection period") : nullptr;
    if (!v)
        return 0;
    return static_cast<int64_t>(std::strtoull(v, nullptr, 10));
}

int ss_only_last_protected_copy(const ss_t *ss, ssclone_t **clone_out, int want)
{
    if (!ss)
        return 0;
    const int64_t end = get_protection_period(ss);
    return qj_time_cmp(qj_time(nullptr), static_cast<time_t>(end)) < 0 &&
           valid_copies_count(ss, clone_out, want) == 1;
}

int vol_has_policy_protected_savesets(const char *server, const char *volume_name)
{
    if (!server || !volume_name)
        return 0;
    mmdb_control(1);
    mmdb_server(server);
    if (mmdb_getstatus() < 0) {
        msg_print(0, 85002, MSG_STDERR, "media database not responding on server [%s].",
                  ARGDESC_STRING, server);
        return 0;
    }
    vol_lst *vols = fetchvol_name(volume_name, 1);
    if (!vols || !vols->vol) {
        vol_lst_free_all(vols);
        msg_print(0, 85005, MSG_STDERR, "No volume with name [%s] found in media database.",
                  ARGDESC_STRING, volume_name);
        return 0;
    }
    const vol_t *vol = vols->vol;
    ss_lst *sets = vol->v_ssids.ssids_t_len
                       ? fetchss_ids(vol->v_ssids.ssids_t_len, vol->v_ssids.ssids_t_val, 1)
                       : nullptr;
    int result = 0;
    for (ss_lst *n = sets; n && !result; n = n->next) {
        ssclone_t *c = nullptr;
        if (!n->ss || !ss_only_last_protected_copy(n->ss, &c, 1) || !c)
            continue;
        if (!c->ssc_frag.ssc_frag_len) {
            result = 1;
            break;
        }
        vol_t *fv = nullptr;
        get_volume(&c->ssc_frag.ssc_frag_val[0].sf_volid, &fv, 0, 120);
        result = fv && fv->v_name && strcasecmp(fv->v_name, volume_name) == 0;
        vol_rec_free(fv);
    }
    ss_lst_free_all(sets);
    vol_lst_free_all(vols);
    return result;
}

char *get_cid_policy_attribute_value(int64_t cloneid, const ss_t *ss, const char *attribute)
{
    const attr *a = ss && attribute ? attrlist_find(ss->ss_al, attribute) : nullptr;
    if (!a)
        return nullptr;
    const std::string want = dec(static_cast<uint64_t>(cloneid));
    for (const val *v = a->values; v; v = v->next) {
        const char *colon = std::strchr(v->text, ':');
        if (!colon)
            continue;
        if (cloneid == 0 || lists_clone(v->text, want))
            return strndup(v->text, static_cast<size_t>(colon - v->text));
    }
    return nullptr;
}

// ---- retention ----------------------------------------------------------------------

int cloneinfo_from_val(const char *text, int64_t *cloneid, int64_t *base, int32_t *offset)
{
    if (!text || !cloneid || !base || !offset)
        return 0;
    const char *c1 = std::strchr(text, ':');
    const char *c2 = c1 ? std::strchr(c1 + 1, ':') : nullptr;
    if (!c2)
        return 0;
    auto num = [](const char *p, const char *stop, int64_t *out) {
        while (p < stop && (*p == ' ' || *p == '\t' || *p == '\n'))
            ++p;
        std::string s(p, static_cast<size_t>(stop - p));
        if (s.empty())
            return false;
        errno = 0;
        char *end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno || end == s.c_str())
            return false;
        *out = v;
        return true;
    };
    int64_t id = 0, b = 0, off = 0;
    if (!num(text, c1, &id) || !num(c1 + 1, c2, &b))
        return 0;
    const char *tail = c2 + 1 + std::strlen(c2 + 1);
    if (!num(c2 + 1, tail, &off))
        off = 0;
    *cloneid = id;
    *base = b;
    *offset = static_cast<int32_t>(off);
    return 1;
}

int get_clone_expiry_offset(const ss_t *ss, int64_t cloneid, const char *attribute, int64_t *base,
                            int32_t *offset)
{
    if (base)
        *base = 0;
    if (offset)
        *offset = 0;
    const attr *a = ss && attribute ? attrlist_find(ss->ss_al, attribute) : nullptr;
    for (const val *v = a ? a->values : nullptr; v; v = v->next) {
        int64_t id = 0, b = 0;
        int32_t o = 0;
        if (v->text[0] && cloneinfo_from_val(v->text, &id, &b, &o) && id == cloneid) {
            if (base)
                *base = b;
            if (offset)
                *offset = o;
            return 1;
        }
    }
    return 0;
}

int get_clone_rtime_from_ss(const ss_t *ss, int64_t cloneid, int64_t *base, int32_t *offset)
{
    if (!ss || cloneid == 0)
        return 0;
    return get_clone_expiry_offset(ss, cloneid, kCloneRetention, base, offset);
}

int64_t get_clone_rtime(const ss_t *ss, const ssclone_t *clone)
{
    if (!ss)
        return 0;
    int64_t base = 0;
    int32_t offset = 0;
    if (!clone || !get_clone_rtime_from_ss(ss, clone->ssc_cloneid, &base, &offset)) {
        base = ss->ss_basetime;
        offset = static_cast<int32_t>(ss->ss_retent);
    }
    return sstime_offset_to_absolute(static_cast<uint32_t>(offset), base);
}

void append_clone_retention_info(attr **attributes, int64_t cloneid, int64_t base, int32_t offset)
{
    if (!attributes)
        return;
    char value[64];
    std::snprintf(value, sizeof value, "%20s:%20s:%10d",
                  dec(static_cast<uint64_t>(cloneid)).c_str(), std::to_string(base).c_str(),
                  offset);
    attr *a = attrlist_find(*attributes, kRetentionPolicy);
    if (!a || !a->values) {
        attrlist_set(attributes, kRetentionPolicy, value);
        return;
    }
    const std::string idtext = dec(static_cast<uint64_t>(cloneid));
    for (val *v = a->values; v; v = v->next) {
        int64_t id = 0, b = 0;
        int32_t o = 0;
        if (cloneinfo_from_val(v->text, &id, &b, &o) && id == cloneid) {
            if (std::strcmp(v->text, value) == 0) {
                DPRINTF(3, "cloneid:%s retention info already added", idtext.c_str());
                return;
            }
            DPRINTF(3, "cloneid:%s removing duplicate retention '%s'.", idtext.c_str(), v->text);
            unlink_val(&a->values, v);
            break;
        }
    }
    if (vallist_find_exact(a->values, value)) {
        DPRINTF(3, "cloneid:%s retention info already added", idtext.c_str());
        return;
    }
    vallist_addsort_exact(&a->values, value);
}

// ---- statistics and policy attributes ---------------------------------------------

int mdb_remove_clone_policy_stats_attr(attr **attributes, uint64_t cloneid)
{
    if (!attributes || cloneid == 0)
        return 0;
    const std::string want = dec(cloneid);
    int result = 0;
    for (const char *name : kPolicyAttrs) {
        attr *a = attrlist_find(*attributes, name);
        if (first_value_empty(a))
            continue;
        result = 0;
        for (val *v = a->values; v; v = v->next) {
            if (!lists_clone(v->text, want))
                continue;
            // Whole ids only: removing 12 must leave 123 alone.
            const char *colon = std::strchr(v->text, ':');
            std::string kept(v->text, static_cast<size_t>(colon - v->text + 1));
            bool any = false;
            for (const std::string &t : split_blanks(colon + 1))
                if (t != want) {
                    kept += " " + t;
                    any = true;
                }
            unlink_val(&a->values, v);
            if (any && a->values)
                vallist_add_tail(a->values, kept.c_str());
            else if (any)
                vallist_add(&a->values, kept.c_str());
            DPRINTF(3, "Cloneid '%s' was successfully removed from '%s' attribute.", want.c_str(),
                    name);
            result = 1;
            break;
        }
        if (first_value_empty(a))
            attr_delete(attributes, name);
    }
    return result;
}
