// Save-set and volume lists in memory: orders, filters, builders and the id generator.
#include "qvr/lib/sessions/records/mmdb_lists.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "liblocal/text/qjtime.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// qsort hands a comparator the address of an array element. The elements here are themselves node
// pointers, so one more dereference reaches the node.
template <typename T>
T *node_of(const void *ref)
{
    return *static_cast<T *const *>(ref);
}

int cmp_time(int64_t a, int64_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Lets the string comparators take missing names, which then sort together with empty ones.
const char *str(const char *s)
{
    return s ? s : "";
}

// Leaves *out alone when the attribute is missing, so callers can preset a default. Text without
// leading digits still counts as found and gives 0.
bool decimal_of(const attr *al, const char *name, int64_t *out)
{
    const char *text = attrlist_getvalue(al, name);
    if (!text)
        return false;
    *out = std::strtoll(text, nullptr, 10);
    return true;
}

// An attribute that is present but has no values does not count.
bool has_value(const attr *al, const char *name)
{
    const attr *a = attrlist_find(al, name);
    return a && a->values;
}

bool value_is(const attr *al, const char *name, const char *want)
{
    const char *v = attrlist_getvalue(al, name);
    return v && strcasecmp(v, want) == 0;
}

// errno may still be 0 when a copy failed in encoding rather than in allocation; ENOMEM then
// stands in, so the result is an error in either case.
errinfo *sys_error()
{
    return err_set(1, errno ? errno : ENOMEM);
}

// XDR duplicate of a record through an encoded copy.
template <typename T>
T *dup_record(bool_t (*proc)(XDR *, T *), const T *src)
{
    // The copy is deep: the record is encoded into a buffer of its measured size and decoded into
    // new memory, so the result shares no pointers with src. A size of 0 means it could not be
    // measured.
    const uint64_t n = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(proc), const_cast<T *>(src));
    if (n == 0)
        return nullptr;
    char *buf = static_cast<char *>(std::malloc(n));
    // Must be zeroed, because XDR decoding allocates only where it finds a null pointer and would
    // write through any other value.
    T *out = static_cast<T *>(std::calloc(1, sizeof(T)));
    bool ok = buf && out;
    if (ok) {
        XDR x;
        __qjmo_xdrmem_create(&x, buf, static_cast<uint32_t>(n), XDR_ENCODE);
        ok = proc(&x, const_cast<T *>(src));
        XDR_DESTROY(&x);
    }
    if (ok) {
        XDR x;
        __qjmo_xdrmem_create(&x, buf, static_cast<uint32_t>(n), XDR_DECODE);
        ok = proc(&x, out);
        XDR_DESTROY(&x);
        // A decode that stops halfway has already allocated some members; they are released here
        // before the record itself is freed below.
        if (!ok)
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(proc), out);
    }
    std::free(buf);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    return out;
}

void sort_ids(ssids_t *ids)
{
    if (ids->ssids_t_len > 1)
        std::qsort(ids->ssids_t_val, ids->ssids_t_len, sizeof(qjui_t), comp_qjui);
}

// Correct only on an array sorted by comp_qjui; on an unsorted one it can miss an id that is
// there. Callers therefore sort and search again, or scan.
qjui_t *bsearch_id(ssids_t *ids, const qjui_t *id)
{
    if (!ids->ssids_t_len)
        return nullptr;
    return static_cast<qjui_t *>(
        std::bsearch(id, ids->ssids_t_val, ids->ssids_t_len, sizeof(qjui_t), comp_qjui));
}

// A function-local static is built on first use, so the lock also works for calls made during
// static initialization.
std::mutex &objid_lock()
{
    static std::mutex m;
    return m;
}
// These three are shared by all id requests and are touched only under objid_lock. The -1 matches
// no real clock value, so the first request starts a new second.
int64_t Last_second = -1;
uint32_t Per_second = 0;
uint16_t Counter = 0;

int64_t now_seconds()
{
    return static_cast<int64_t>(qj_time(nullptr));
}

// Builds a 32-bit value from the counter's low byte on top and the low 24 bits of the time below.
// At time 0x65A1B2C3 with the counter at 0 the result is 0x00A1B2C3, and the next one in that
// second is 0xFFA1B2C3. The time part repeats after 16777216 seconds, about 194 days.
uint32_t objid_next_private()
{
    std::lock_guard<std::mutex> g(objid_lock());
    int64_t now = now_seconds();
    // One byte tells only 256 values apart, so the 257th request in a second waits for the clock
    // to move on. The lock is held during the sleep, so other threads wait as well.
    while (now == Last_second && Per_second >= 256) {
        qj_sleep_ms(1000);
        now = now_seconds();
    }
    if (now != Last_second) {
        Per_second = 0;
        Last_second = now;
    }
    const uint32_t value = (static_cast<uint32_t>(Counter & 0xFF) << 24) |
                           (static_cast<uint32_t>(now) & 0xFFFFFF);
    // Not reset with the second: it counts down and wraps, and any 256 steps in a row pass through
    // every low byte once.
    --Counter;
    ++Per_second;
    return value;
}

}  // namespace

// Posts the message and also returns it, so the caller can report the failure further up. A null
// or empty name is shown as "?".
errinfo *mdb_assert_err(const char *name)
{
    errinfo *err = msg_create(0, 85001, "%s: assertion, invalid parameters or code segment",
                              ARGDESC_STRING, name && *name ? name : "?");
    msg_post(2, err);
    return err;
}

// Groups the list by client, then by name in the locale's order, then oldest first, so the save
// sets of one series end up next to each other. Each node must have a save set.
int mdb_cmp_sl_series(const void *a, const void *b)
{
    const ss_t *x = node_of<ss_lst>(a)->ss, *y = node_of<ss_lst>(b)->ss;
    if (int c = qjui_cmp(&x->ss_clientid, &y->ss_clientid))
        return c;
    if (int c = std::strcoll(str(x->ss_name), str(y->ss_name)))
        return c;
    return cmp_time(x->ss_time, y->ss_time);
}

int mdb_cmp_sl_time_name(const void *a, const void *b)
{
    const ss_t *x = node_of<ss_lst>(a)->ss, *y = node_of<ss_lst>(b)->ss;
    if (int c = cmp_time(x->ss_time, y->ss_time))
        return c;
    return std::strcoll(str(x->ss_name), str(y->ss_name));
}

int mdb_cmp_sl_ssid(const void *a, const void *b)
{
    return qjui_cmp(&node_of<ss_lst>(a)->ss->ss_ssid, &node_of<ss_lst>(b)->ss->ss_ssid);
}

int mdb_cmp_vol_name(const void *a, const void *b)
{
    const vol_lst *x = node_of<vol_lst>(a), *y = node_of<vol_lst>(b);
    // A null entry compares equal to everything, so its volume is never read.
    if (!x || !y)
        return 0;
    return std::strcoll(str(x->vol->v_name), str(y->vol->v_name));
}

int mdb_cmp_vol_location(const void *a, const void *b)
{
    const vol_lst *x = node_of<vol_lst>(a), *y = node_of<vol_lst>(b);
    if (!x || !y)
        return 0;
    return strcasecmp(str(x->vol->v_location), str(y->vol->v_location));
}

int mdb_cmp_vol_cmedia(const void *a, const void *b)
{
    const vol_lst *x = node_of<vol_lst>(a), *y = node_of<vol_lst>(b);
    if (!x || !y)
        return 0;
    return cmp_time(x->vol->v_time3, y->vol->v_time3);
}

namespace {

// Fills a new array with pointers to the records of the list. The records still belong to the
// list, so the caller frees only the array and must not use it after the list is gone. A result of
// 0 with a null array means an empty list or no memory.
uint32_t sort_into(ss_lst *list, ss_t ***array, int (*cmp)(const void *, const void *))
{
    *array = nullptr;
    uint32_t n = 0;
    for (ss_lst *l = list; l; l = l->next)
        ++n;
    if (!n)
        return 0;
    ss_t **a = static_cast<ss_t **>(std::malloc(n * sizeof(ss_t *)));
    if (!a) {
        // Kept at once, because the debug and message calls can change errno.
        const int e = errno;
        if (qj_debug_on(1)) {
            errinfo *m = msg_create(86906, e + 15000,
                                    "Unable to allocate memory for sorting save-sets: %s",
                                    ARGDESC_STRING, std::strerror(e));
            msg_post(2, m);
        }
        return 0;
    }
    uint32_t i = 0;
    for (ss_lst *l = list; l; l = l->next)
        a[i++] = l->ss;
    std::qsort(a, n, sizeof(ss_t *), cmp);
    *array = a;
    return n;
}

// The array holds record pointers, not list nodes, so the mdb_cmp_sl comparators do not fit here.
int by_date(const void *a, const void *b)
{
    return cmp_time((*static_cast<ss_t *const *>(a))->ss_time,
                    (*static_cast<ss_t *const *>(b))->ss_time);
}

int by_host(const void *a, const void *b)
{
    return strcasecmp(str((*static_cast<ss_t *const *>(a))->ss_host),
                      str((*static_cast<ss_t *const *>(b))->ss_host));
}

}  // namespace

uint32_t ss_sortbydate(ss_lst *list, ss_t ***array)
{
    return sort_into(list, array, by_date);
}

uint32_t ss_sortbyhostname(ss_lst *list, ss_t ***array)
{
    return sort_into(list, array, by_host);
}

int ss_older(const ss_t *a, const ss_t *b)
{
    return a->ss_time < b->ss_time;
}

// Selection sort that relinks the nodes and allocates nothing. Each round takes out the record
// that no other follows and pushes it on the front of the result. With ss_older, times 30, 10, 20
// are taken as 30, 20, 10 and end up as 10, 20, 30. Equal records come out in reverse order, and
// the time grows with the square of the length.
int sort_saveset_list(ss_lst **list_head, int (*before)(const ss_t *a, const ss_t *b))
{
    if (!list_head)
        return 0;
    ss_lst *result = nullptr;
    while (*list_head) {
        // Holds the address of the link to the chosen node, so the node can be unlinked without a
        // search for its predecessor, even at the head.
        ss_lst **choice = list_head;
        for (ss_lst **p = &(*list_head)->next; *p; p = &(*p)->next)
            if (before((*choice)->ss, (*p)->ss))
                choice = p;
        ss_lst *n = *choice;
        *choice = n->next;
        n->next = result;
        result = n;
    }
    *list_head = result;
    return 1;
}

// Moves the matching nodes to a list of their own and returns it, in reverse order; the caller
// then owns them. Nodes without a save set stay in place.
ss_lst *filteroddities(ss_lst **list_head, uint32_t mask)
{
    ss_lst *removed = nullptr;
    if (!list_head)
        return nullptr;
    for (ss_lst **p = list_head; *p;) {
        const ss_t *ss = (*p)->ss;
        bool odd = false;
        if (ss) {
            const uint32_t f = ss->ss_flags;
            // Each mask bit switches on one test and a single match is enough. Bits 0x8 and 0x20
            // split the sets with flag 0x10000 by flag 0x4, so a mask of 0x28 takes all of them.
            odd = ((mask & 0x2) && ss->ss_level == -2) ||
                  ((mask & 0x4) && ss->ss_retent == 0xFFFFFFFFu) ||
                  ((mask & 0x1) && !qjui_is_zeroid(&ss->ss_contid)) ||
                  ((mask & 0x8) && (f & 0x10000) && (f & 0x4)) ||
                  ((mask & 0x20) && (f & 0x10000) && !(f & 0x4)) ||
                  ((mask & 0x10) && (f & 0x2000000));
        }
        if (odd) {
            ss_lst *n = *p;
            *p = n->next;
            n->next = removed;
            removed = n;
        } else {
            // The link moves on only when the node stays; after a removal it already leads to the
            // next node to test.
            p = &(*p)->next;
        }
    }
    return removed;
}

void filter_special_vols(vol_lst **list_head)
{
    if (!list_head)
        return;
    for (vol_lst **p = list_head; *p;) {
        vol_lst *n = *p;
        if (n->vol && (qjui_is_zeroid(&n->vol->v_volid) || qjui_is_notid(&n->vol->v_volid))) {
            *p = n->next;
            // Cut off first, so the call below gets a list of this one node and not the rest of
            // the volumes.
            n->next = nullptr;
            vol_lst_free_all(n);
        } else {
            p = &n->next;
        }
    }
}

int is_snapset(const ss_t *ss)
{
    return ss && (ss->ss_flags & 0x4000000) && has_value(ss->ss_al, "*snapset");
}

int is_nas_snapset(const ss_t *ss)
{
    return is_snapset(ss) && value_is(ss->ss_al, "NAS device", "Yes");
}

// The flag alone is not enough: container sets and sets with a missing child are ruled out first,
// then both the cover attribute and the link to its save sets must be there.
int is_coverset(const ss_t *ss)
{
    if (!ss || !(ss->ss_flags & 0x2000000))
        return 0;
    if (value_is(ss->ss_al, "*container set", "Yes") ||
        value_is(ss->ss_al, "*coverset child missing", "Yes"))
        return 0;
    if (!has_value(ss->ss_al, "*coverset"))
        return 0;
    // Presence is enough here, even without values, unlike the cover attribute above.
    if (attrlist_find(ss->ss_al, "*connected savesets"))
        return 1;
    if (qj_debug_on(1)) {
        char id[64];
        DPRINTF(1, "saveset %s has cover attribute but no coverlink",
                qjui_to_string(&ss->ss_ssid, id, 2));
    }
    return 0;
}

int is_rollover_saveset(const ss_t *ss)
{
    if (!ss || (ss->ss_flags & 0x4000000) || value_is(ss->ss_al, "*coverset child", "Yes"))
        return 0;
    return has_value(ss->ss_al, "*coverid");
}

int is_ndmp_ms_backup(const ss_t *ss)
{
    return ss && has_value(ss->ss_al, "*multistream_id");
}

// Without the child attribute a multistream save set is not taken for a parent. The value must
// parse as 0, so "0" gives 1 and "1" gives 0.
int is_ndmp_ms_parent_ss(const ss_t *ss)
{
    if (!is_ndmp_ms_backup(ss))
        return 0;
    const char *v = attrlist_getvalue(ss->ss_al, "*MS_CHILD");
    return v && std::strtol(v, nullptr, 10) == 0;
}

int clone_exists(const ss_t *ss)
{
    if (!ss || ss->ss_clones.ss_clones_len < 2)
        return 0;
    // Mirror copies do not count as clones: three instances of which two are mirrors leave one,
    // and the answer is 0.
    uint32_t real = 0;
    for (uint32_t c = 0; c < ss->ss_clones.ss_clones_len; ++c)
        if (!(ss->ss_clones.ss_clones_val[c].ssc_flag & SSI_MIRROR))
            ++real;
    return real >= 2;
}

// Gives 1 only for a positive time; otherwise *out becomes 0.
int get_backup_time_from_ss(const ss_t *ss, int use_start, int64_t *out)
{
    if (!ss || !out)
        return 0;
    int64_t t = ss->ss_time;
    // A synthetic full takes the time of its anchor save set, whatever use_start says. If that is
    // missing the result is 0 rather than the set's own time, whereas a missing start time below
    // falls back to ss_time.
    if (ss->ss_level == 0 && attrlist_hasattr(ss->ss_al, "*Synthetic full", "Yes")) {
        if (!decimal_of(ss->ss_al, "*anchor save set time", &t))
            t = 0;
    } else if (use_start) {
        decimal_of(ss->ss_al, "*backup start time", &t);
    }
    *out = t > 0 ? t : 0;
    return t > 0;
}

// Returns a pointer into the volume's own array, valid until that array is changed. The lookup may
// itself reorder the array, so earlier pointers and indexes into it do not survive a call.
qjui_t *find_ssid(vol_t *vol, const qjui_t *id)
{
    if (!vol || !id)
        return nullptr;
    ssids_t *ids = &vol->v_ssids;
    if (qjui_t *hit = bsearch_id(ids, id))
        return hit;
    // The array may be unsorted, so a failed binary search proves nothing and every id is
    // compared. After a hit the array is sorted to speed up later lookups, and the id is searched
    // again because sorting moved it.
    for (uint32_t i = 0; i < ids->ssids_t_len; ++i)
        if (qjui_cmp(&ids->ssids_t_val[i], id) == 0) {
            sort_ids(ids);
            return bsearch_id(ids, id);
        }
    return nullptr;
}

// Gives 1 when the id was added, 0 when it was already there or an argument is null, and -1
// without memory.
int add_ssid(vol_t *vol, const qjui_t *id)
{
    if (!vol || !id || find_ssid(vol, id))
        return 0;
    return add_ssid_sorted(vol, id);
}

// Expects a sorted array and keeps it sorted: putting 30 into 10, 20, 40 stops at index 2, copies
// two ids before it and one after it.
int add_ssid_sorted(vol_t *vol, const qjui_t *id)
{
    if (!vol || !id)
        return 0;
    ssids_t *ids = &vol->v_ssids;
    uint32_t at = 0;
    while (at < ids->ssids_t_len && qjui_cmp(&ids->ssids_t_val[at], id) < 0)
        ++at;
    if (at < ids->ssids_t_len && qjui_cmp(&ids->ssids_t_val[at], id) == 0)
        return 0;
    // A new array is filled and swapped in at the end, so a failed allocation leaves the volume as
    // it was.
    auto *n = static_cast<qjui_t *>(std::malloc((ids->ssids_t_len + 1) * sizeof(qjui_t)));
    if (!n)
        return -1;
    if (at)
        std::memcpy(n, ids->ssids_t_val, at * sizeof(qjui_t));
    n[at] = *id;
    if (ids->ssids_t_len > at)
        std::memcpy(n + at + 1, ids->ssids_t_val + at, (ids->ssids_t_len - at) * sizeof(qjui_t));
    std::free(ids->ssids_t_val);
    ids->ssids_t_val = n;
    ++ids->ssids_t_len;
    return 1;
}

void drop_ssid(vol_t *vol, const qjui_t *id)
{
    if (!vol || !id || !vol->v_ssids.ssids_t_len)
        return;
    ssids_t *ids = &vol->v_ssids;
    qjui_t *hit = bsearch_id(ids, id);
    // A miss may only mean that the array is unsorted, so it is sorted and searched once more
    // before giving up.
    if (!hit) {
        sort_ids(ids);
        hit = bsearch_id(ids, id);
    }
    if (!hit)
        return;
    const size_t at = static_cast<size_t>(hit - ids->ssids_t_val);
    // The ranges overlap, hence memmove. Removing index 1 of 4 moves two ids down; the allocation
    // keeps its size and only the length shrinks.
    std::memmove(hit, hit + 1, (ids->ssids_t_len - at - 1) * sizeof(qjui_t));
    --ids->ssids_t_len;
}

// Replaces into with the union of both lists. Both are sorted in place, but from keeps its ids and
// its array. A result of 0 means a null argument or no memory, and into then still has all its
// ids.
int merge_ssids(ssids_t *from, ssids_t *into)
{
    if (!from || !into)
        return 0;
    sort_ids(from);
    sort_ids(into);
    const size_t total = static_cast<size_t>(from->ssids_t_len) + into->ssids_t_len;
    qjui_t *n = nullptr;
    // Two empty lists need no array; into then ends with a null array and length 0, which counts
    // as success.
    if (total) {
        n = static_cast<qjui_t *>(std::malloc(total * sizeof(qjui_t)));
        if (!n)
            return 0;
    }
    uint32_t i = 0, j = 0, k = 0;
    while (i < from->ssids_t_len || j < into->ssids_t_len) {
        if (j == into->ssids_t_len) {
            n[k++] = from->ssids_t_val[i++];
            continue;
        }
        if (i == from->ssids_t_len) {
            n[k++] = into->ssids_t_val[j++];
            continue;
        }
        const int c = qjui_cmp(&from->ssids_t_val[i], &into->ssids_t_val[j]);
        if (c < 0) {
            n[k++] = from->ssids_t_val[i++];
        } else if (c > 0) {
            n[k++] = into->ssids_t_val[j++];
        } else {
            // An id found in both lists is written once and both sides advance. Repeats within one
            // list are not folded: 5, 5 merged with 5 gives 5, 5.
            n[k++] = into->ssids_t_val[j++];
            ++i;
        }
    }
    std::free(into->ssids_t_val);
    into->ssids_t_val = n;
    into->ssids_t_len = k;
    return 1;
}

int merge_vol_ssids(vol_t *from_vol, vol_t *into_vol)
{
    if (!from_vol || !into_vol)
        return 0;
    return merge_ssids(&from_vol->v_ssids, &into_vol->v_ssids);
}

// The list gets its own deep copy, so the caller keeps vol and may free it. On an error the list
// is unchanged.
errinfo *vol_lst_insert(vol_lst **list_head, const vol_t *vol)
{
    if (!list_head || !vol)
        return err_set(1, EINVAL);
    auto *n = static_cast<vol_lst *>(std::calloc(1, sizeof(vol_lst)));
    vol_t *copy = n ? dup_record(xdr_vol_t, vol) : nullptr;
    if (!copy) {
        // Built before the node is freed, while errno still belongs to the failed step.
        errinfo *e = sys_error();
        std::free(n);
        return e;
    }
    n->vol = copy;
    n->next = *list_head;
    *list_head = n;
    return nullptr;
}

errinfo *ss_lst_insert(ss_lst **list_head, const ss_t *ss)
{
    if (!list_head || !ss)
        return err_set(1, EINVAL);
    auto *n = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
    ss_t *copy = n ? dup_record(xdr_ss_t, ss) : nullptr;
    if (!copy) {
        errinfo *e = sys_error();
        std::free(n);
        return e;
    }
    n->ss = copy;
    n->next = *list_head;
    *list_head = n;
    return nullptr;
}

errinfo *client_id_map_lst_insert(client_id_map_lst **list_head, const client_id_map *map)
{
    if (!list_head || !map)
        return err_set(1, EINVAL);
    auto *n = static_cast<client_id_map_lst *>(std::calloc(1, sizeof(client_id_map_lst)));
    client_id_map *copy = n ? dup_record(xdr_client_id_map, map) : nullptr;
    if (!copy) {
        errinfo *e = sys_error();
        std::free(n);
        return e;
    }
    n->map = copy;
    n->next = *list_head;
    *list_head = n;
    return nullptr;
}

// Puts the ids in front of whatever the list already holds, so they end up in reverse order. With
// all at 0 only the first node is looked at, and nothing is added if it has no save set.
errinfo *create_ssid_lst(const ss_lst *ss_list, ssid_lst **ssid_list_head, int all)
{
    if (!ssid_list_head)
        return err_set(1, EINVAL);
    for (const ss_lst *l = ss_list; l; l = all ? l->next : nullptr) {
        if (!l->ss)
            continue;
        auto *n = static_cast<ssid_lst *>(std::calloc(1, sizeof(ssid_lst)));
        if (!n)
            return sys_error();
        n->ssid = l->ss->ss_ssid;
        n->next = *ssid_list_head;
        *ssid_list_head = n;
    }
    return nullptr;
}

// Overwrites ssids without freeing an array it had, so the caller must release that first. The ids
// keep the order of the list and are not sorted.
errinfo *ss_lst_to_ssids_t(const ss_lst *ss_list, ssids_t *ssids)
{
    if (!ssids)
        return err_set(1, EINVAL);
    *ssids = {};
    uint32_t n = 0;
    for (const ss_lst *l = ss_list; l; l = l->next)
        n += l->ss != nullptr;
    if (!n)
        return nullptr;
    auto *a = static_cast<qjui_t *>(std::malloc(n * sizeof(qjui_t)));
    if (!a)
        return sys_error();
    uint32_t i = 0;
    for (const ss_lst *l = ss_list; l; l = l->next)
        if (l->ss)
            a[i++] = l->ss->ss_ssid;
    ssids->ssids_t_len = n;
    ssids->ssids_t_val = a;
    return nullptr;
}

// A null id gives a node with a zeroed id; a null result always means no memory.
volid_list *volid_list_new(const qjui_t *id)
{
    auto *n = static_cast<volid_list *>(std::calloc(1, sizeof(volid_list)));
    if (n && id)
        n->volid = *id;
    return n;
}

errinfo *volid_list_insert(volid_list **list_head, const qjui_t *id)
{
    if (!list_head || !id)
        return err_set(1, EINVAL);
    volid_list *n = volid_list_new(id);
    if (!n)
        return sys_error();
    n->next = *list_head;
    *list_head = n;
    return nullptr;
}

int volid_list_has_volid(const volid_list *list, const qjui_t *id)
{
    for (const volid_list *l = list; l && id; l = l->next)
        if (qjui_cmp(&l->volid, id) == 0)
            return 1;
    return 0;
}

void volid_list_free(volid_list *list)
{
    while (list) {
        volid_list *next = list->next;
        std::free(list);
        list = next;
    }
}

namespace {

// Copies in the same order by way of a pointer to the last link. An empty source and a failure
// both return null, so only *ok tells them apart.
volid_list *volid_list_dup(const volid_list *src, bool *ok)
{
    volid_list *head = nullptr, **tail = &head;
    *ok = true;
    for (const volid_list *l = src; l; l = l->next) {
        volid_list *n = volid_list_new(&l->volid);
        if (!n) {
            volid_list_free(head);
            *ok = false;
            return nullptr;
        }
        *tail = n;
        tail = &n->next;
    }
    return head;
}

}  // namespace

// A null ssid leaves the entry's id zeroed, and null volids give an entry without volumes.
ss_vols_lst *ss_vols_lst_new(const volid_list *volids, const qjui_t *ssid)
{
    auto *n = static_cast<ss_vols_lst *>(std::calloc(1, sizeof(ss_vols_lst)));
    if (!n)
        return nullptr;
    bool ok = true;
    n->entry.vols = volid_list_dup(volids, &ok);
    if (!ok) {
        std::free(n);
        return nullptr;
    }
    if (ssid)
        n->entry.ssid = *ssid;
    return n;
}

errinfo *ss_vols_lst_insert(ss_vols_lst **list_head, const volid_list *volids, const qjui_t *ssid)
{
    if (!list_head)
        return err_set(1, EINVAL);
    ss_vols_lst *n = ss_vols_lst_new(volids, ssid);
    if (!n)
        return sys_error();
    n->next = *list_head;
    *list_head = n;
    return nullptr;
}

// Draws from the same generator as volid_create, so both kinds share the 256 values of a second,
// and a call can sleep once they are used up.
errinfo *ssid_create(qjui_t *id)
{
    if (!id)
        return err_set(1, EINVAL);
    qjui_create(id, 6, objid_next_private());
    return nullptr;
}

errinfo *volid_create(qjui_t *id)
{
    if (!id)
        return err_set(1, EINVAL);
    qjui_create(id, 5, objid_next_private());
    return nullptr;
}

uint32_t ssid_to_sessionid(const qjui_t *id)
{
    return id ? qjui_get_private(id) : 0;
}
uint32_t volid_to_sessionid(const qjui_t *id)
{
    return id ? qjui_get_private(id) : 0;
}

// Times of 0 or less have no date and are printed as the localized "undef", cut to fit the buffer.
char *prntime(char *buffer, size_t length, int64_t time)
{
    if (!buffer || !length)
        return buffer;
    if (time <= 0) {
        const char *undef = get_localized_form(4155, nullptr, "undef");
        std::snprintf(buffer, length, "%s", undef ? undef : "undef");
        return buffer;
    }
    // The buffer's size picks the format: 600 bytes or more get the long form, anything smaller
    // the short one.
    if (length >= 600)
        return i18n_long_time(static_cast<time_t>(time), buffer, length);
    return i18n_short_time(static_cast<time_t>(time), buffer, length);
}
