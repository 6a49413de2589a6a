// Restore orderings of the snapshot service's object lists, and a save set's copy in a pool.
#include "qvr/snv/lib/snvutils_order.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjdateexpr.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_names.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/storage/lib/SNVLogger.h"

namespace {

constexpr uint32_t SNAPSHOT_FLAG = 0x4000000;
constexpr pb_object_type_t PATH_OBJECT = 2;

// The first value of an attribute of the object's mover list, absent when
// the attribute has none.
const char *mover_value(const pb_object_t *o, const char *name)
{
    const attr *a = attrlist_find(o->mover_attr, name);
    return a && a->values ? a->values->text : nullptr;
}

// The common head: decided (true) with *out set, or go on.
bool head(const pb_objectlist_t *a, const pb_objectlist_t *b, int *out)
{
    if (!a || !b) {
        *out = !a && !b ? 0 : 1;
        return true;
    }
    if (!a->object || !b->object) {
        *out = !a->object && !b->object ? 0 : 1;
        return true;
    }
    if (a->object->object_type != PATH_OBJECT || b->object->object_type != PATH_OBJECT) {
        *out = -1;
        return true;
    }
    return false;
}

// The common tail: the 32-bit difference of the object ids (wrapping, as
// the ids are compared on the wire's 32 bits).
int tail(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a->object->object_id) -
                                static_cast<uint32_t>(b->object->object_id));
}

int sign_of(int v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Both present: their byte-wise order; otherwise 0 (undecided).
int both_cmp(const char *x, const char *y)
{
    return x && y ? sign_of(std::strcmp(x, y)) : 0;
}

uint32_t mark_of(const char *text)
{
    return static_cast<uint32_t>(std::atol(text));
}

// b counts 0 when a has the mark and b has not; without a's mark both do.
int mark_cmp(const pb_object_t *a, const pb_object_t *b, const char *name)
{
    const char *x = mover_value(a, name);
    if (!x)
        return 0;
    const char *y = mover_value(b, name);
    const uint32_t ma = mark_of(x), mb = y ? mark_of(y) : 0;
    return ma < mb ? -1 : ma > mb ? 1 : 0;
}

// The parent directory of a path without trailing separators ("/" kept).
bool parent_of(const char *path, char *out, size_t size)
{
    if (!path || !getpathparent(path, out, size))
        return false;
    if (std::strcmp(out, "/") != 0)
        rmdirsep(out, '/');
    return true;
}

int parent_cmp(const pb_objectlist_t *a, const pb_objectlist_t *b, bool index)
{
    int out;
    if (head(a, b, &out))
        return out;
    char pa[4096], pb[4096];
    const char *na = index ? a->object->index_name : a->object->object_name;
    const char *nb = index ? b->object->index_name : b->object->object_name;
    if (parent_of(na, pa, sizeof pa) && parent_of(nb, pb, sizeof pb))
        if (const int c = sign_of(std::strcmp(pa, pb)))
            return c;
    return tail(a, b);
}

const char *id_text(const ss_t *ss, char *buf)
{
    return qjui_to_string(&ss->ss_ssid, buf, 2);
}

}  // namespace

int ss_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    int out;
    if (head(a, b, &out))
        return out;
    const char *ta = mover_value(a->object, "savetime");
    const char *tb = mover_value(b->object, "savetime");
    if (ta && tb) {
        const int64_t da = qvr_getdate(ta), db = qvr_getdate(tb);
        if (da != db)
            return da < db ? -1 : 1;
    }
    const char *ia = mover_value(a->object, "QVR saveset id");
    const char *ib = mover_value(b->object, "QVR saveset id");
    qjui_t sa{}, sb{};
    uint64_t ca = 0, cb = 0;
    if (ia && ib && ssid_parse(ia, &sa, &ca) == 1 && ssid_parse(ib, &sb, &cb) == 1)
        if (const int c = sign_of(qjui_cmp(&sa, &sb)))
            return c;
    return tail(a, b);
}

int vol_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    int out;
    if (head(a, b, &out))
        return out;
    if (const int c = both_cmp(mover_value(a->object, "TMPBR volume name"),
                               mover_value(b->object, "TMPBR volume name")))
        return c;
    if (const int c = mark_cmp(a->object, b->object, "TMPBR start filemark"))
        return c;
    if (const int c = mark_cmp(a->object, b->object, "TMPBR end file mark"))
        return c;
    return tail(a, b);
}

int restloc_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    return parent_cmp(a, b, false);
}

int irmcp_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    return parent_cmp(a, b, true);
}

int vss_dest_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b)
{
    int out;
    if (head(a, b, &out))
        return out;
    if (const int c = both_cmp(mover_value(a->object, "restore altdest root target"),
                               mover_value(b->object, "restore altdest root target")))
        return c;
    if (const int c = both_cmp(mover_value(a->object, "restore source mcp"),
                               mover_value(b->object, "restore source mcp")))
        return c;
    return tail(a, b);
}

int doesSSbelongtoThePool(const ss_t *saveSet, const char *pool, int restoreHint)
{
    static const char fn[] = "doesSSbelongtoThePool";
    SNV_DEBUG(7, 0, "ENTERING function %s", fn);
    if (!saveSet || !pool) {
        SNV_DEBUG(5, 0, "LEAVING function %s; Invalid input", fn);
        return 0;
    }
    char id[QJUI_STRING_SIZE];
    id_text(saveSet, id);
    const bool pit = saveSet->ss_flags & SNAPSHOT_FLAG;
    if (restoreHint == SNV_HINT_PIT && !pit) {
        SNV_DEBUG(
            7, 0,
            "LEAVING function %s; The query type PIT SS and save set [%s] type SS doesn't match",
            fn, id);
        return 0;
    }
    if (restoreHint == SNV_HINT_SS && pit) {
        SNV_DEBUG(7, 0,
                  "LEAVING function %s; The query type SS and save set [%s] type PIT doesn't match",
                  fn, id);
        return 0;
    }
    int match = 0;
    for (uint32_t i = 0; !match && i < saveSet->ss_clones.ss_clones_len; i++) {
        const ssclone_t &c = saveSet->ss_clones.ss_clones_val[i];
        if (c.ssc_frag.ssc_frag_len == 0 || !c.ssc_frag.ssc_frag_val) {
            SNV_DEBUG(3, 0,
                      "Save set [%s] is missing fragment data, continuing to look for other clone "
                      "copies",
                      id);
            continue;
        }
        vol_t *v = fetchvol_id(&c.ssc_frag.ssc_frag_val[0].sf_volid, 0);
        if (!v) {
            SNV_DEBUG(5, 0, "Cannot get volume data of the saveset[%s]", id);
            continue;
        }
        if (v->v_pool && strcasecmp(v->v_pool, pool) == 0) {
            SNV_DEBUG(7, 0, "SS [%s]'s clone copy #%d belongs to the specified pool", id,
                      static_cast<int>(i + 1));
            match = 1;
        } else {
            SNV_DEBUG(7, 0,
                      "Save set [%s] belongs to different pool [%s], continuing to look for other "
                      "clone copies",
                      id, v->v_pool ? v->v_pool : "");
        }
        vol_rec_free(v);
    }
    SNV_DEBUG(7, 0, "LEAVING %s; SS [%s] does%s belong to the specified pool", fn, id,
              match ? "" : " not");
    return match;
}

errinfo *FetchSSmatchingThePool(ss_t **saveSet, const char *pool, int restoreHint)
{
    static const char fn[] = "FetchSSmatchingThePool";
    SNV_DEBUG(7, 0, "ENTERING function %s", fn);
    if (!saveSet || !*saveSet || !pool) {
        errinfo *e = msg_create(140489, 5,
                                "Invalid input for fetching save set for given pool name");
        SNV_DEBUG(7, 0, "LEAVING function %s; Invalid input", fn);
        return e;
    }
    SNV_DEBUG(9, 0, "Pool to filter is [%s] for given restore hint [%d]", pool, restoreHint);
    char id[QJUI_STRING_SIZE];
    ss_t *cover = nullptr;
    const attr *cs = attrlist_find((*saveSet)->ss_al, "*coverset");
    if (cs && cs->values && attr_to_bool(cs, 1)) {
        cover = *saveSet;
    } else {
        if (doesSSbelongtoThePool(*saveSet, pool, restoreHint)) {
            SNV_DEBUG(7, 0, "LEAVING %s; Given SS id [%s] belong to the pool [%s]", fn,
                      id_text(*saveSet, id), pool);
            return nullptr;
        }
        id_text(*saveSet, id);
        const attr *ci = attrlist_find((*saveSet)->ss_al, "*coverid");
        if (!ci || !ci->values || !*ci->values->text) {
            SNV_DEBUG(5, 0, "Saveset [%s] does not point to its coverset", id);
            errinfo *e = msg_create(141430, 5, "Saveset [%s] does not point to its coverset",
                                    ARGDESC_STRING, id);
            ss_rec_free(*saveSet);
            *saveSet = nullptr;
            SNV_DEBUG(7, 0, "LEAVING function %s", fn);
            return e;
        }
        char cid[QJUI_STRING_SIZE];
        std::snprintf(cid, sizeof cid, "%s", ci->values->text);
        SNV_DEBUG(9, 0, "Reading savesets of coverset [%s]", cid);
        qjui_t cvid{};
        const bool parsed = string_to_qjui(cid, &cvid, nullptr) >= 0;
        ss_rec_free(*saveSet);
        *saveSet = nullptr;
        cover = parsed ? fetchcvr_id(&cvid, 1) : nullptr;
        if (!cover) {
            SNV_DEBUG(5, 0, "Cannot read coverset [%s]", cid);
            SNV_DEBUG(7, 0, "LEAVING function %s", fn);
            return msg_create(140491, 5, "Cannot read cover saveset [%s]", ARGDESC_STRING, cid);
        }
    }
    id_text(cover, id);
    const attr *kids = attrlist_find(cover->ss_al, "*connected savesets");
    val *children = kids ? vallist_dup(kids->values) : nullptr;
    ss_rec_free(cover);
    *saveSet = nullptr;
    if (!children) {
        SNV_DEBUG(5, 0, "Coverset [%s] has no children", id);
        SNV_DEBUG(7, 0, "LEAVING function %s", fn);
        return msg_create(141431, 5, "Cannot read cover saveset [%s]'s child save set[s]",
                          ARGDESC_STRING, id);
    }
    for (const val *v = children; v && !*saveSet; v = v->next) {
        SNV_DEBUG(9, 0, "Checking if SS %s belongs to recover pool %s", v->text, pool);
        qjui_t kid{};
        if (string_to_qjui(v->text, &kid, nullptr) < 0)
            continue;
        ss_t *child = fetchcvr_id(&kid, 1);
        if (child && doesSSbelongtoThePool(child, pool, restoreHint))
            *saveSet = child;
        else if (child)
            ss_rec_free(child);
    }
    vallist_free(children);
    SNV_DEBUG(7, 0, "LEAVING function %s", fn);
    if (!*saveSet)
        return msg_create(141432, 5,
                          "There is no matching save set to restore from requested media pool "
                          "\"%s\"",
                          ARGDESC_STRING, pool);
    return nullptr;
}
