// Volume synchronisation: clones of a source volume's save sets made on its destination.
#include "qvr/lib/sessions/mmdb/mmdb_sync.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

using ids = std::vector<qjui_t>;

// The one ordering for the sort and the set operations, which give wrong results if their inputs
// were sorted by a different rule.
bool less(const qjui_t &a, const qjui_t &b)
{
    return qjui_cmp(&a, &b) < 0;
}

// Works on a copy, so the order of the volume's own list does not change.
ids sorted(const ssids_t &s)
{
    ids v(s.ssids_t_val, s.ssids_t_val + s.ssids_t_len);
    std::sort(v.begin(), v.end(), less);
    return v;
}

// Copies v into a malloc array, which clear later releases with free. An empty v succeeds with a
// null array, and a failed allocation returns false with the output empty.
bool to_ssids(const ids &v, ssids_t *out)
{
    out->ssids_t_len = 0;
    out->ssids_t_val = nullptr;
    if (v.empty())
        return true;
    out->ssids_t_val = static_cast<qjui_t *>(std::malloc(v.size() * sizeof(qjui_t)));
    if (!out->ssids_t_val)
        return false;
    std::memcpy(out->ssids_t_val, v.data(), v.size() * sizeof(qjui_t));
    out->ssids_t_len = static_cast<uint32_t>(v.size());
    return true;
}

void clear(ssids_t *s)
{
    // The fields are reset after the free, so clearing the same list twice does no harm.
    std::free(s->ssids_t_val);
    s->ssids_t_val = nullptr;
    s->ssids_t_len = 0;
}

const char *name_of(const vol_t *v)
{
    return v && v->v_name && *v->v_name ? v->v_name : "?";
}
// Writes into b and returns the text, so b must outlive the use of the result; the callers pass 64
// bytes.
const char *sid(const qjui_t *id, char *b)
{
    return qjui_to_string(id, b, 0);
}

// The second before a save set is read again after a failed store.
void pause()
{
    qj_sleep_ms(1000);
}

// State of one synchronisation run, shared by the steps below. The volumes are the caller's, while
// the four id lists are owned here and freed at the end of mdb_sync_volumes.
struct ctx {
    vol_t *src = nullptr, *dst = nullptr, *src2 = nullptr, *dst2 = nullptr;
    bool has_second = false, full = false;
    // For each pair, the ids that lack a clone on the destination and the ids that are on the
    // destination but no longer on the source. The extra lists are filled only in full mode.
    ssids_t new1{}, new2{}, extra1{}, extra2{};
    // Set when a save set has no clone on its source volume; add_clones resets both flags for each
    // save set.
    bool missing1 = false, missing2 = false;
    uint64_t bytes1 = 0, bytes2 = 0;
    int64_t retention = 0;
    ids failed;  // save sets that could not be stored
};

// Joined, sorted id lists of both pairs; false (printed as 66459 with code)
// when memory runs out.
bool join(const ctx &c, const ssids_t &a, const ssids_t &b, ids *out, int32_t code)
{
    try {
        ids x = sorted(a), y = sorted(b);
        out->clear();
        // A save set wanted by both pairs appears once: {A, B} and {B, C} give A, B, C. It is then
        // fetched once, and both of its clones can go into one store.
        std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(*out), less);
        return true;
    } catch (const std::bad_alloc &) {
        out->clear();
        msg_print(66459, code, MSG_STDERR,
                  "Unable to merge saveset list for sync operation between volume %s and %s.\n",
                  ARGDESC_STRING, name_of(c.src), ARGDESC_STRING, name_of(c.dst));
        return false;
    }
}

// The cover records of ids (absent and a printed message on failure).
ss_lst *fetch_covers(const ctx &c, const ids &v, bool *ok)
{
    // The array is borrowed from v, so s must not be cleared.
    ssids_t s{static_cast<uint32_t>(v.size()), const_cast<qjui_t *>(v.data())};
    ss_lst *l = fetchss_ids_internal(&s, 1, 0);
    *ok = true;
    if (!l) {
        errinfo *e = mmdb_get_error();
        // The fetch can return nothing without leaving an error, and a message is then made so
        // that the failure is still reported.
        if (!e)
            e = msg_create(66460, 85002,
                           "Unable to fetch saveset records for sync operation "
                           "between volume %s and %s.\n",
                           ARGDESC_STRING, name_of(c.src), ARGDESC_STRING, name_of(c.dst));
        msg_post(MSG_STDERR, e);
        *ok = false;
    }
    return l;
}

// Drops the destination clones of the extra save sets and stores each changed record, with up to
// two attempts. It returns false only when every processed save set failed: 2 failures out of 3
// give true, 3 out of 3 give false.
bool remove_clones(ctx &c)
{
    ids all;
    if (!join(c, c.extra1, c.extra2, &all, 55000))
        return false;
    bool ok = false;
    ss_lst *list = fetch_covers(c, all, &ok);
    if (!ok)
        return false;
    int processed = 0, failed = 0;
    for (ss_lst *n = list; n && n->ss; n = n->next) {
        ++processed;
        bool stored = false;
        for (int attempt = 0; attempt < 2 && n->ss; ++attempt) {
            bool dropped = false;
            if (ssclone_t *k = volid_clone_find(n->ss, &c.dst->v_volid)) {
                drop_clone(n->ss, k);
                dropped = true;
            }
            if (c.dst2)
                if (ssclone_t *k = volid_clone_find(n->ss, &c.dst2->v_volid)) {
                    drop_clone(n->ss, k);
                    dropped = true;
                }
            // A record with no clone on either destination needs no store and counts as done.
            // update_ss returns null on success.
            if (!dropped || !update_ss(n->ss)) {
                stored = true;
                break;
            }
            // The id is copied because the record is freed before it is read again.
            const qjui_t id = n->ss->ss_ssid;
            // The clones are already gone from this copy. Retrying with it would find nothing to
            // drop and count the save set as done, so the record is read afresh.
            ss_rec_free(n->ss);
            n->ss = nullptr;
            pause();
            if (errinfo *e = get_ss(&id, &n->ss, 1, 0)) {
                msg_post(MSG_STDERR, e);
                break;
            }
        }
        if (!stored) {
            char b[64];
            ++failed;
            msg_print(86910, 52000, MSG_STDERR,
                      "Cannot remove clone instance on volume '%s' from save-set ID '%s'.\n",
                      ARGDESC_STRING, name_of(c.dst), ARGDESC_STRING,
                      n->ss ? sid(&n->ss->ss_ssid, b) : "?");
        }
    }
    ss_lst_free_all(list);
    if (failed)
        msg_print(66463, 85002, MSG_STDERR, "Unable to update %d saveset record.\n", ARGDESC_INT,
                  std::to_string(failed).c_str());
    return failed < processed || processed == 0;
}

// 1 added and stored; 0 nothing to store; -1 the store failed.
int sync_replicate_ss(ctx &c, ss_t *ss)
{
    const int64_t retention = !c.full && c.retention > 0 ? c.retention : 0;
    // Clone ids are handed out downwards, 2 for the first pair and 1 for the second. The replicate
    // call writes back the id it used, or the id of a clone already on the destination, or 0 on
    // failure.
    int64_t id = 2;
    bool added1 = false, added2 = false;
    if (volid_clone_find(ss, &c.src->v_volid)) {
        added1 = mdb_replicate_clone_by_volid(ss, &id, &c.src->v_volid, &c.dst->v_volid, retention,
                                              0);
        // Nothing was added but id is nonzero, so the destination already had its clone and the
        // size counts without a store.
        if (!added1 && id != 0)
            c.bytes1 += ss->ss_size;
    } else {
        c.missing1 = true;
    }
    // After a failure on the first pair id is 0 and the second pair is skipped. If the first
    // source had no clone, id is still 2 and the second pair goes on with 1.
    if (c.has_second && id > 1) {
        if (volid_clone_find(ss, &c.src2->v_volid)) {
            --id;
            added2 = mdb_replicate_clone_by_volid(ss, &id, &c.src2->v_volid, &c.dst2->v_volid,
                                                  retention, 1);
            if (!added2 && id != 0)
                c.bytes2 += ss->ss_size;
        } else {
            c.missing2 = true;
        }
    }
    if (!added1 && !added2)
        return 0;
    // Both new clones go to the server in one update of the record.
    if (errinfo *e = update_ss(ss)) {
        char b[64];
        msg_print(86912, e->code, MSG_STDERR, "Unable to update save-set ID '%s': %s\n",
                  ARGDESC_STRING, sid(&ss->ss_ssid, b), ARGDESC_ERRINFO, e);
        return -1;
    }
    // The sizes of new clones count only after the store has succeeded, so a failed attempt adds
    // nothing for them.
    if (added1)
        c.bytes1 += ss->ss_size;
    if (added2)
        c.bytes2 += ss->ss_size;
    return 1;
}

// Gives each new save set its destination clones, with up to two attempts, and collects the ids
// that could not be stored in c.failed. Like remove_clones it returns false only when every
// processed save set failed.
bool add_clones(ctx &c)
{
    ids all;
    if (!join(c, c.new1, c.new2, &all, 85002))
        return false;
    bool ok = false;
    ss_lst *list = fetch_covers(c, all, &ok);
    if (!ok)
        return false;
    int processed = 0;
    for (ss_lst *n = list; n && n->ss; n = n->next) {
        ++processed;
        c.missing1 = c.missing2 = false;
        // Kept apart from the record, which may be freed below while the id is still needed for
        // the failure list and the message.
        const qjui_t id = n->ss->ss_ssid;
        bool failed = true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (sync_replicate_ss(c, n->ss) >= 0) {
                failed = false;
                break;
            }
            // The failed copy already contains the new clones. A second attempt on it would find
            // them on the destination, store nothing and pass as a success, so the record is read
            // again.
            ss_rec_free(n->ss);
            n->ss = nullptr;
            pause();
            if (errinfo *e = get_ss(&id, &n->ss, 1, 0)) {
                msg_post(MSG_STDERR, e);
                break;
            }
        }
        if (failed)
            c.failed.push_back(id);
        if (c.missing1 || c.missing2) {
            char b[64], v[64];
            // One message per save set; when both sources lack a clone, the first volume is named.
            const vol_t *which = c.missing1 ? c.src : c.src2;
            msg_print(86911, 52000, MSG_STDERR,
                      "Save-set ID '%s' did not have a clone instance on volume ID '%s'.\n",
                      ARGDESC_STRING, sid(&id, b), ARGDESC_STRING, sid(&which->v_volid, v));
        }
        if (!n->ss)
            break;  // the list cannot be walked past a node that could not be read
    }
    ss_lst_free_all(list);
    if (!c.failed.empty())
        msg_print(66463, 55000, MSG_STDERR, "Unable to update %d saveset record.\n", ARGDESC_INT,
                  std::to_string(c.failed.size()).c_str());
    return c.failed.size() < static_cast<size_t>(processed) || processed == 0;
}

bool apply_clones(ctx &c)
{
    bool ok = true;
    // Clones are removed before any are added, and when the removal fails as a whole nothing is
    // added.
    if (c.full && (c.extra1.ssids_t_len || c.extra2.ssids_t_len)) {
        ok = remove_clones(c);
        if (!ok)
            return false;
    }
    if (c.new1.ssids_t_len || c.new2.ssids_t_len)
        ok = add_clones(c);
    return ok;
}

}  // namespace

// Compares the two id lists and brings the destination's list up to date in memory only. With
// source {1, 2, 3} and destination {2, 3, 4}, new_out gets 1. Full mode also puts 4 in extra_out
// and leaves the destination with {1, 2, 3}; otherwise 4 stays and the list becomes the union.
errinfo *mdb_sync_vol_ssids(const vol_t *source, vol_t *destination, ssids_t *new_out,
                            ssids_t *extra_out, int full)
{
    if (!source || !destination || !new_out || !extra_out)
        return mdb_assert_err("mdb_sync_vols");
    const ids s = sorted(source->v_ssids), d = sorted(destination->v_ssids);
    ids added, extra;
    std::set_difference(s.begin(), s.end(), d.begin(), d.end(), std::back_inserter(added), less);
    if (full)
        std::set_difference(d.begin(), d.end(), s.begin(), s.end(), std::back_inserter(extra),
                            less);
    if (!to_ssids(added, new_out) || !to_ssids(extra, extra_out)) {
        clear(new_out);
        clear(extra_out);
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    if (full) {
        // The copy is complete before the old list is freed, so running out of memory leaves the
        // destination's list intact.
        ssids_t copy{};
        if (!to_ssids(s, &copy)) {
            clear(new_out);
            clear(extra_out);
            return err_set(ERR_TYPE_SYSTEM, ENOMEM);
        }
        clear(&destination->v_ssids);
        destination->v_ssids = copy;
    } else if (new_out->ssids_t_len && !merge_ssids(new_out, &destination->v_ssids)) {
        clear(new_out);
        clear(extra_out);
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    return nullptr;
}

// Adds to ss a clone on the destination volume modelled on its clone on the source volume. Only
// the record in memory changes, and the caller stores it. A return of 0 has two meanings told
// apart by *cloneid: nonzero when the destination already has a clone, 0 when none could be made.
int mdb_replicate_clone_by_volid(ss_t *ss, int64_t *cloneid, const qjui_t *source_volid,
                                 const qjui_t *destination_volid, int64_t retention, int second)
{
    if (!ss || !cloneid || !source_volid || !destination_volid)
        return 0;
    if (const ssclone_t *have = volid_clone_find(ss, destination_volid)) {
        *cloneid = have->ssc_cloneid;
        return 0;
    }
    // The wanted id is saved and *cloneid set to 0 up front, so each failure return below already
    // reports 0.
    const int64_t wanted = *cloneid;
    *cloneid = 0;
    const ssclone_t *from = volid_clone_find(ss, source_volid);
    if (!from)
        return 0;
    // Copied now because from points into the record's clone list, which add_clone changes before
    // the id is needed for the retention lookup.
    const int64_t from_id = from->ssc_cloneid;
    ssclone_t made{};
    made.ssc_cloneid = wanted ? wanted : (second ? 1 : 2);
    made.ssc_flag = from->ssc_flag;
    // Only the fragments on the source volume are taken over, with the destination's id in place
    // of the source's. Fragments of the same clone on other volumes are left out.
    for (uint32_t f = 0; f < from->ssc_frag.ssc_frag_len; ++f) {
        ssfrag_t fr = from->ssc_frag.ssc_frag_val[f];
        if (qjui_cmp(&fr.sf_volid, source_volid) != 0)
            continue;
        fr.sf_volid = *destination_volid;
        if (!add_frag(&made, &fr, 1)) {
            std::free(made.ssc_frag.ssc_frag_val);
            return 0;
        }
    }
    if (!add_clone(ss, &made)) {
        std::free(made.ssc_frag.ssc_frag_val);
        return 0;
    }
    int64_t base = 0;
    int32_t offset = 0;
    // A given retention is stored as an offset from the current time. Without one, the new clone
    // takes over the base and offset of the source clone.
    if (retention > 0) {
        base = static_cast<int64_t>(qj_time(nullptr));
        offset = static_cast<int32_t>(sstime_absolute_to_offset(retention, base));
    } else if (!get_clone_rtime_from_ss(ss, from_id, &base, &offset)) {
        char b[64];
        DPRINTF(2,
                "mdb_replicate_clone_by_volid(): Unable to find clone retention time for "
                "ssid %s, cloneid %lld.",
                sid(&ss->ss_ssid, b), static_cast<long long>(from_id));
    }
    // A clone without a known retention is still added, just without retention information.
    if (base > 0 && offset != 0)
        append_clone_retention_info(&ss->ss_al, made.ssc_cloneid, base, offset);
    *cloneid = made.ssc_cloneid;
    return 1;
}

// Runs one synchronisation: compares the lists of each pair, applies the clone changes, takes
// failed ids out of the destination lists again and then stores the volumes. The order matters
// because mdb_sync_vol_ssids puts the new ids into the destination lists before any clone is
// stored.
errinfo *mdb_sync_volumes(vol_t *source, vol_t *destination, vol_t *source2, vol_t *destination2,
                          int64_t retention)
{
    ctx c{};
    c.src = source;
    c.dst = destination;
    c.src2 = source2;
    c.dst2 = destination2;
    c.full = retention <= 0;
    c.retention = retention;
    errinfo *err = mdb_sync_vol_ssids(source, destination, &c.new1, &c.extra1, c.full);
    // The second pair takes part only when both of its volumes are given.
    if (!err && source2 && destination2) {
        c.has_second = true;
        err = mdb_sync_vol_ssids(source2, destination2, &c.new2, &c.extra2, c.full);
    }
    if (!err) {
        // Nothing to change is a success: a message is printed, and no save set or volume is
        // stored.
        if (!c.new1.ssids_t_len && !c.new2.ssids_t_len && !c.extra1.ssids_t_len &&
            !c.extra2.ssids_t_len) {
            msg_print(66723, 81000, MSG_STDERR,
                      "There are no new savesets to be added to the destination volume %s.\n",
                      ARGDESC_STRING, name_of(destination));
        } else {
            const bool applied = apply_clones(c);
            // A destination never lists a save set that has no clone on it.
            for (const qjui_t &id : c.failed) {
                drop_ssid(destination, &id);
                if (c.has_second)
                    drop_ssid(destination2, &id);
            }
            if (applied && (c.full || c.bytes1)) {
                if (c.full) {
                    destination->v_amount = source->v_amount;
                    if (c.has_second)
                        destination2->v_amount = source->v_amount;
                } else {
                    // Rounds bytes up to whole units of 1024, so 1 byte gives 1 and 2049 bytes
                    // give 3.
                    const uint64_t kb = (c.bytes1 + 1023) / 1024;
                    destination->v_amount += kb;
                    if (c.has_second)
                        destination2->v_amount += kb;
                }
                err = update_volume(destination);
                if (!err && c.has_second)
                    err = update_volume(destination2);
            }
            // With partial failures the volumes are still stored with what succeeded, and this
            // message is the result.
            if (!applied || !c.failed.empty())
                err = msg_create(66458, 82002,
                                 "Synchronization between volume %s and %s completed with "
                                 "errors.\n",
                                 ARGDESC_STRING, name_of(source), ARGDESC_STRING,
                                 name_of(destination));
        }
    }
    // The lists start out zeroed in c, so clearing them is harmless even when an early error left
    // them unfilled.
    clear(&c.new1);
    clear(&c.new2);
    clear(&c.extra1);
    clear(&c.extra2);
    return err;
}

// Checks a volume's save-set list against the given records. If the volume lists A, B and C, and
// the records show A on it and B only on other volumes, then B is dropped as misplaced and C as
// unknown, leaving A. With keep no id is dropped, but the retention is still updated.
int crosscheckvol(vol_t *vol, const ss_lst *ss_list, int keep)
{
    if (!vol)
        return 0;
    // A working copy, since drop_ssid changes the volume's own list during the loop. Ids matched
    // to a record are erased from it, and those left over have no record.
    ids work(vol->v_ssids.ssids_t_val, vol->v_ssids.ssids_t_val + vol->v_ssids.ssids_t_len);
    bool changed = false;
    int64_t largest = 0;
    for (const ss_lst *n = ss_list; n && n->ss; n = n->next) {
        const ss_t *ss = n->ss;
        qjui_t *vols = nullptr;
        const int nv = ss_to_vols(ss, &vols);
        bool on = false;
        for (int i = 0; i < nv; ++i)
            on = on || qjui_cmp(&vols[i], &vol->v_volid) == 0;
        std::free(vols);
        // A record that names no volumes proves nothing about this one, so its id is not dropped.
        if (nv > 0 && !on && !keep) {
            drop_ssid(vol, &ss->ss_ssid);
            changed = true;
        }
        for (size_t walk = 0; walk < work.size(); ++walk) {
            // Cover records, and clones with either bit of 0x11000 set, have no say in the
            // volume's retention.
            if (!(ss->ss_flags & SSF_COVER)) {
                const ssclone_t *k = volid_clone_find(ss, &vol->v_volid);
                if (k && !(k->ssc_flag & 0x11000u))
                    largest = std::max(largest, get_clone_rtime(ss, k));
            }
            if (qjui_cmp(&work[walk], &ss->ss_ssid) == 0) {
                work.erase(work.begin() + static_cast<std::ptrdiff_t>(walk));
                break;
            }
        }
    }
    if (!keep)
        for (const qjui_t &id : work) {
            drop_ssid(vol, &id);
            changed = true;
        }
    // The retention can move either way, but it stays as it is when no clone supplied one.
    if (largest > 0 && largest != vol->v_retent) {
        vol->v_retent = largest;
        changed = true;
    }
    return changed;
}
