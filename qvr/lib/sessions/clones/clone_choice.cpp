// Choosing the clone of a save set to recover from: mounted volumes, volume ids, real copies.
#include "qvr/lib/sessions/clones/clone_choice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "qvr/lib/client/devcheck.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// Ranks the clones of a save set and returns the one to read from, as a pointer into the caller's
// own record. pick_one_clone judges the save set, or its merged record when it is continued,
// through choose(), which turns a clone's fragments into a rec_vol_cand and keeps the winner of
// select_best_rec_vol. The mounted ids it weighs come as an array that get_mounted_vols fills
// through add_vid. The rest converts and collects volume ids, writes a short status text and finds
// a clone's twin by volume name.
constexpr uint32_t SSF_JUDGE_INCOMPLETE = 0x800;
constexpr uint32_t SSI_ABORTLIKE = 0x200;

// A missing record, a missing type and a type not in the table all score 30, which places them
// above "objstr" (25) and below "Stovane" (35).
int media_score(const vol_t *v)
{
    const char *t = v ? v->v_ftype : nullptr;
    if (!t)
        return 30;
    static const struct {
        const char *type;
        int score;
    } table[] = {
        {"ZV Cloud Tier", 10}, {"adv_file", 50}, {"Stovane", 35}, {"objstr", 25}, {"file", 40}};
    for (const auto &e : table)
        if (qj_straicmp(t, e.type) == 0)
            return e.score;
    return 30;
}

// The first matching test wins, so a volume with v_misc2 bit 0x1 and v_flags bit 0x400 still
// scores 30, not -60. v must not be null; choose() checks that first.
int state_score(const vol_t *v)
{
    if (v->v_misc2 & 0x3)
        return 30;
    if (v->v_misc2 & 0x4)
        return 20;
    if (v->v_flags & 0x400)
        return -60;
    return 10;
}

bool mounted(const qjui_t *id, const qjui_t *ids, int count)
{
    for (int i = 0; i < count; ++i)
        if (qjui_cmp(id, &ids[i]) == 0)
            return true;
    return false;
}

// The best clone of ss's array, or absent.
ssclone_t *choose(ss_t *ss, const qjui_t *mounted_ids, int mounted_count, int allow_incomplete,
                  const val *pools)
{
    rec_vol_cand best{};
    // best holds no clone until have is set, so the first usable candidate is taken without a
    // comparison.
    bool have = false;
    for (uint32_t c = 0; c < ss->ss_clones.ss_clones_len; ++c) {
        ssclone_t *clone = &ss->ss_clones.ss_clones_val[c];
        rec_vol_cand cand{};
        cand.clone = clone;
        cand.frags = static_cast<int32_t>(clone->ssc_frag.ssc_frag_len);
        if (clone->ssc_flag & SSI_SUSPECT)
            cand.penalty = 1;
        // Flag 0x800 on the save set switches this test off: its incomplete clones are then
        // neither passed over nor penalised.
        if ((clone->ssc_flag & (SSI_INCOMPLETE | SSI_ABORTLIKE)) &&
            !(ss->ss_flags & SSF_JUDGE_INCOMPLETE)) {
            if (!allow_incomplete)
                continue;
            // Penalties add up: suspect alone is 1, incomplete alone 2, both 3, so a suspect clone
            // is preferred to an incomplete one.
            cand.penalty += 2;
        }
        bool usable = true;
        for (uint32_t f = 0; f < clone->ssc_frag.ssc_frag_len && usable; ++f) {
            const qjui_t *volid = &clone->ssc_frag.ssc_frag_val[f].sf_volid;
            const vol_t *v = find_vol(volid);
            // One fragment on an unknown volume, or outside the required pools, rules out the
            // whole clone, since a recovery needs all its fragments. Null pools means no
            // restriction.
            if (!v || (pools && (!v->v_pool || !vallist_find(pools, v->v_pool)))) {
                usable = false;
                break;
            }
            if (!mounted(volid, mounted_ids, mounted_count))
                ++cand.unmounted;
            cand.media += media_score(v);
            cand.state += state_score(v);
        }
        if (!usable)
            continue;
        // The sums become integer averages, so a clone is not favoured for having more fragments:
        // media scores 50 and 35 give 85 / 2 = 42. unmounted stays a plain count.
        if (cand.frags > 1) {
            cand.media /= cand.frags;
            cand.state /= cand.frags;
        }
        if (!have) {
            best = cand;
            // The comparison returns one of the two addresses it was given, so pointer identity
            // tells which won; the winner is then copied because cand ends with this pass.
            have = true;
        } else if (select_best_rec_vol(&best, &cand) == &cand) {
            best = cand;
        }
    }
    return have ? best.clone : nullptr;
}

}  // namespace

// Compares in strict order: penalty, then whether all fragments are mounted, then state, then
// media. Ties keep best, so the earlier clone in the array wins. How many fragments are unmounted
// does not matter beyond zero or not: 1 and 3 rank alike.
rec_vol_cand *select_best_rec_vol(rec_vol_cand *best, rec_vol_cand *cand)
{
    if ((best->penalty > 0 || cand->penalty > 0) && best->penalty != cand->penalty)
        return cand->penalty < best->penalty ? cand : best;
    // With both fully mounted, state is not looked at; only a higher media score displaces best.
    if (best->unmounted == 0 && cand->unmounted == 0)
        return cand->media > best->media ? cand : best;
    if (best->unmounted == 0)
        return best;
    if (cand->unmounted == 0)
        return cand;
    // Here both need a mount, so state goes before media: state 30 with media 35 beats state 10
    // with media 50.
    if (cand->state != best->state)
        return cand->state > best->state ? cand : best;
    return cand->media > best->media ? cand : best;
}

ssclone_t *pick_one_clone(ss_t *ss, const qjui_t *mounted_ids, int mounted_count,
                          int allow_incomplete, const attr *attributes)
{
    if (!ss)
        return nullptr;
    const attr *req = attrlist_find(attributes, "required pools");
    const val *pools = req ? req->values : nullptr;
    // A continued save set is judged on its merged record, so the flags and fragments weighed are
    // those of the merged clones.
    if (ss->ss_flags & SSF_CONTINUED) {
        ss_t *merged = fetchsss_id(&ss->ss_ssid, 1);
        if (merged) {
            ssclone_t *pick = choose(merged, mounted_ids, mounted_count, allow_incomplete, pools);
            // The pick points into merged, which is freed next, so it is mapped back by clone id
            // to the caller's array. The result is null if ss has no clone with that id.
            ssclone_t *own = pick ? find_clone(ss, pick->ssc_cloneid) : nullptr;
            ss_rec_free(merged);
            return own;
        }
        // Without the merged record the clone's state as a whole is unknown; only a caller that
        // allows incomplete clones goes on with ss alone.
        if (!allow_incomplete)
            return nullptr;
    }
    return choose(ss, mounted_ids, mounted_count, allow_incomplete, pools);
}

// *ids must be null or heap memory on entry: with the count set to 0, the first add_vid allocates
// a new array and frees the old one. If nothing is added, *ids keeps its old pointer and only the
// count says it is empty.
void get_mounted_vols(resdb *db, qjui_t **ids, int *count)
{
    if (!ids || !count)
        return;
    *count = 0;
    attr *q = attrlist_build("type", "QVR device", nullptr, nullptr);
    attr *sel = attrlist_build("volume name", nullptr, nullptr);
    reslist *devs = nullptr;
    errinfo *err = nullptr;
    if (db) {
        err = resdb_query(db, q, sel, 0x7ffffff, &devs);
    } else {
        char host[256];
        err = qvr_resdb_query_count(qj_getlocalhost(host, sizeof host), q, sel, 0x7ffffff, &devs);
    }
    attrlist_free(q);
    attrlist_free(sel);
    if (err) {
        err_free(err);
        reslist_free(devs);
        return;
    }
    for (const reslist *d = devs; d; d = d->next) {
        const char *name = attrlist_getvalue(d->res.attrs, "volume name");
        if (!name || !*name)
            continue;
        vol_lst *vols = fetchvol_name(name, 0);
        // A name with no volume record is passed over. Only a failed add_vid, that is no memory,
        // ends the loop, and the ids gathered so far are kept.
        const bool ok = !vols || !vols->vol || add_vid(&vols->vol->v_volid, ids, count);
        vol_lst_free_all(vols);
        if (!ok)
            break;
    }
    reslist_free(devs);
}

int add_vid(const qjui_t *id, qjui_t **ids, int *count)
{
    if (!id || !ids || !count)
        return 0;
    if (mounted(id, *ids, *count))
        return 1;
    // Capacity is the count rounded up to even, so room runs out exactly at even counts: at 2
    // entries a block of 4 is made, and the third and fourth adds need none. An array built
    // elsewhere with an odd count must have one spare entry.
    if (*count % 2 == 0) {
        auto *grown = static_cast<qjui_t *>(
            std::calloc(static_cast<size_t>(*count) + 2, sizeof(qjui_t)));
        // The old array is still untouched here, which is why it is freed only after the copy.
        if (!grown)
            return 0;
        if (*count)
            std::memcpy(grown, *ids, static_cast<size_t>(*count) * sizeof(qjui_t));
        std::free(*ids);
        *ids = grown;
    }
    (*ids)[(*count)++] = *id;
    return 1;
}

int vidarray_to_vallist(const qjui_t *ids, int count, val **values)
{
    for (int i = 0; values && i < count; ++i) {
        char text[QJUI_STRING_SIZE];
        vallist_add(values, qjui_to_string(&ids[i], text, 1));
    }
    return 1;
}

int vallist_to_vidarray(const val *values, qjui_t **ids, int *count)
{
    if (!ids || !count)
        return 1;
    // The old array is freed, so *ids must be null or heap memory. add_vid drops duplicates, so
    // the count can end up below the number of values.
    std::free(*ids);
    *ids = nullptr;
    *count = 0;
    for (const val *v = values; v; v = v->next) {
        qjui_t id{};
        char *end = nullptr;
        // A text that is no id is passed over rather than stored as a zero id.
        if (string_to_qjui(v->text, &id, &end) >= 0)
            add_vid(&id, ids, count);
    }
    return 1;
}

// The caller's head is only an anchor: its own volid is never compared. On failure the nodes
// already added stay linked, for free_volids to release.
int list_volids(volid_list *head, const ssclone_t *clone)
{
    if (!clone || !head)
        return 1;
    for (uint32_t f = 0; f < clone->ssc_frag.ssc_frag_len; ++f) {
        const qjui_t *id = &clone->ssc_frag.ssc_frag_val[f].sf_volid;
        volid_list *last = head;
        bool found = false;
        for (volid_list *n = head->next; n; n = n->next) {
            if (qjui_cmp(&n->volid, id) == 0) {
                found = true;
                break;
            }
            // When the scan finds no match it has reached the end, so last is the tail, or head
            // for an empty list, and the new node goes there.
            last = n;
        }
        if (found)
            continue;
        auto *node = static_cast<volid_list *>(std::calloc(1, sizeof(volid_list)));
        if (!node) {
            const int e = errno;
            msg_print(86560, e + 15000, MSG_STDERR,
                      "Unable to allocate memory for creating a volume ID list entry: %s\n",
                      ARGDESC_ERRSTR, std::strerror(e));
            return 0;
        }
        node->volid = *id;
        last->next = node;
    }
    return 1;
}

void free_volids(volid_list *head)
{
    if (!head)
        return;
    // The next pointer is read before the node is freed. Clearing head->next afterwards lets the
    // caller use the list again.
    for (volid_list *n = head->next; n;) {
        volid_list *next = n->next;
        std::free(n);
        n = next;
    }
    head->next = nullptr;
}

void get_clone_status(char *out, size_t out_size, const ss_t *ss, const ssclone_t *clone,
                      int verbosity, const vol_t *volume)
{
    if (!out || !out_size)
        return;
    out[0] = '\0';
    if (!clone || !clone_exists(ss))
        return;
    const bool mirror = clone->ssc_flag & SSI_MIRROR;
    vol_t *own = nullptr;
    // Only a volume fetched here is kept in own, so the final free never touches the caller's
    // record. For a mirror clone nothing is fetched.
    if (!mirror && !volume && clone->ssc_frag.ssc_frag_len)
        volume = own = fetchvol_id(&clone->ssc_frag.ssc_frag_val[0].sf_volid, 0);
    bool disk = false;
    if (volume && volume->v_ftype)
        for (const char *t : {"adv_file", "objstr", "file"})
            disk = disk || qj_straicmp(volume->v_ftype, t) == 0;
    // At verbosity 1 a disk volume gets the short text and others the dated one; a volume that is
    // unknown counts as not disk. From 2 up the text is dated in both cases.
    const bool long_form = verbosity >= 2 || (verbosity == 1 && !disk);
    char *text = nullptr;
    if (long_form) {
        char when[600];
        // The clone id doubles as the clone's creation time, so it is formatted directly as a
        // time_t.
        i18n_long_time(static_cast<time_t>(clone->ssc_cloneid), when, sizeof when);
        text = mirror ? msg_xmlstr_create(65271, " RO cloned on %s", ARGDESC_TIME, when)
                      : msg_xmlstr_create(65272, "  cloned on %s", ARGDESC_TIME, when);
    } else {
        text = mirror ? msg_xmlstr_create(65270, " RO has clones")
                      : msg_xmlstr_create(3871, " has clones");
    }
    if (!text && mirror)
        text = msg_xmlstr_create(3873, " RO");
    if (text) {
        std::strncpy(out, text, out_size - 1);
        out[out_size - 1] = '\0';
        std::free(text);
    }
    vol_rec_free(own);
}

// The pointer leads into ss's array and is valid only as long as ss is.
ssclone_t *find_clone(const ss_t *ss, int64_t cloneid)
{
    if (!ss)
        return nullptr;
    for (uint32_t c = 0; c < ss->ss_clones.ss_clones_len; ++c)
        if (ss->ss_clones.ss_clones_val[c].ssc_cloneid == cloneid)
            return &ss->ss_clones.ss_clones_val[c];
    return nullptr;
}

// Goes from clone id to the volume of its first fragment, then to the twin's name, the twin's
// record and the clone whose first fragment lies there. On a 0 result *companion_cloneid is left
// as it was, while *companion_is_ro is 0.
int find_companion_clone(const ss_t *ss, int64_t cloneid, int64_t *companion_cloneid,
                         int *companion_is_ro)
{
    if (companion_is_ro)
        *companion_is_ro = 0;
    const ssclone_t *clone = find_clone(ss, cloneid);
    if (!clone || clone->ssc_frag.ssc_frag_len == 0 || !clone->ssc_frag.ssc_frag_val)
        return 0;
    vol_t *vol = nullptr;
    errinfo *err = get_volume(&clone->ssc_frag.ssc_frag_val[0].sf_volid, &vol, 0, 1200);
    // The error itself is dropped; a null vol below is what marks the failed fetch.
    err_free(err);
    char companion[QVRNAME_MAX + 4];
    int this_is_ro = 0;
    if (!vol || !get_companion_volname(vol, clone, companion, sizeof companion, &this_is_ro)) {
        vol_rec_free(vol);
        return 0;
    }
    vol_rec_free(vol);
    // A media database that is briefly away is waited for, as for the
    // clone's own volume.
    vol_t *cv = nullptr;
    if (errinfo *e = get_volume_byname(companion, &cv, 0, 1200)) {
        DPRINTF(1, "Failed getting companion clone volume: %s\n", e->text ? e->text : "");
        err_free(e);
        vol_rec_free(cv);
        return 0;
    }
    int result = 0;
    for (uint32_t c = 0; c < ss->ss_clones.ss_clones_len && !result; ++c) {
        const ssclone_t &other = ss->ss_clones.ss_clones_val[c];
        if (other.ssc_frag.ssc_frag_len == 0 || !other.ssc_frag.ssc_frag_val ||
            qjui_cmp(&other.ssc_frag.ssc_frag_val[0].sf_volid, &cv->v_volid) != 0)
            continue;
        if (companion_cloneid)
            *companion_cloneid = other.ssc_cloneid;
        // The two volumes are a read-only and read-write pair, so the companion is the opposite of
        // this one.
        const int ro = this_is_ro ? 0 : 1;
        if (companion_is_ro)
            *companion_is_ro = ro;
        result = 1;
        if (Vflag >= 4) {
            char ssid[QJUI_STRING_SIZE];
            qjui_to_string(&ss->ss_ssid, ssid, 0);
            const std::string in = std::to_string(cloneid), out = std::to_string(other.ssc_cloneid);
            msg_print(86561, 0, MSG_STDERR,
                      "Found companion clone for input save-set ID '%s' or clone ID '%s'.\n",
                      ARGDESC_SAVESET, ssid, ARGDESC_STRING, in.c_str());
            msg_print(86562, 0, MSG_STDERR, "Found %s clone ID '%s' on volume '%s'.\n",
                      ARGDESC_STRING, ro ? "RO" : "RW", ARGDESC_STRING, out.c_str(), ARGDESC_VOLUME,
                      cv->v_name ? cv->v_name : "");
        }
    }
    vol_rec_free(cv);
    return result;
}
