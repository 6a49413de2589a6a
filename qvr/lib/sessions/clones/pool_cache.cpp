// The pool, device and volume cache of a clone request and the split of its save sets.
#include "qvr/lib/sessions/clones/pool_cache.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/clones/clone_elig.h"
#include "qvr/lib/sessions/clones/recover_node.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

bool any_of(const char *text, std::initializer_list<const char *> names)
{
    if (!text)
        return false;
    for (const char *n : names)
        if (qj_straicmp(text, n) == 0)
            return true;
    return false;
}

const char *first(const attr *al, const char *name)
{
    const attr *a = attrlist_find(al, name);
    return a && a->values ? a->values->text : nullptr;
}

errinfo *query(resdb *db, const char *server, attr *q, attr *sel, int max, reslist **out)
{
    errinfo *err = db ? resdb_query(db, q, sel, max, out)
                      : qvr_resdb_query_count(server, q, sel, max, out);
    attrlist_free(q);
    attrlist_free(sel);
    return err;
}

template <typename L, typename E>
void insert_by_amount(L &list, E *e)
{
    const uint64_t amount = e->vol ? e->vol->v_amount : 0;
    E *at = list.first;
    while (at && (at->vol ? at->vol->v_amount : 0) <= amount)
        at = at->next;
    e->next = at;
    e->prev = at ? at->prev : list.last;
    (e->prev ? e->prev->next : list.first) = e;
    (at ? at->prev : list.last) = e;
    ++list.count;
}

void free_dev(dev_entry *d)
{
    std::free(d->host);
    std::free(d->device);
    std::free(d->zone);
    vallist_free(d->ssids);
    vol_rec_free(d->vol);
    std::free(d);
}

void free_devs(dev_list &l)
{
    for (dev_entry *d = l.first; d;) {
        dev_entry *n = d->next;
        free_dev(d);
        d = n;
    }
    l = {};
}

void free_jbs(jb_list &l)
{
    for (jb_entry *j = l.first; j;) {
        jb_entry *n = j->next;
        for (jb_vol_entry *v = j->vols.first; v;) {
            jb_vol_entry *vn = v->next;
            vallist_free(v->ssids);
            vol_rec_free(v->vol);
            std::free(v);
            v = vn;
        }
        std::free(j->name);
        std::free(j->host);
        std::free(j->zone);
        vallist_free(j->devices);
        vallist_free(j->new_ssids);
        std::free(j);
        j = n;
    }
    l = {};
}

void reset_devs(dev_list &l)
{
    for (dev_entry *d = l.first; d; d = d->next) {
        vallist_free(d->ssids);
        d->ssids = nullptr;
        d->nassigned = 0;
    }
}

void reset_jbs(jb_list &l)
{
    for (jb_entry *j = l.first; j; j = j->next) {
        for (jb_vol_entry *v = j->vols.first; v; v = v->next) {
            vallist_free(v->ssids);
            v->ssids = nullptr;
            v->nassigned = 0;
        }
        vallist_free(j->new_ssids);
        j->new_ssids = nullptr;
        j->nnew = 0;
    }
}

// What one split needs to judge an entry.
struct split_ctx {
    const char *server;
    const val *nodes;
    const char *zone;
    dev_vol_cache_ctx *cache;
};

bool allowed(const split_ctx &s, const char *zone, const char *host)
{
    if (zone && *zone && !(s.zone && qj_straicmp(zone, s.zone) == 0))
        return false;
    bool ok = !s.nodes;
    for (const val *n = s.nodes; n && !ok; n = n->next) {
        const char *node = qj_straicmp(n->text, "qvrserverhost") == 0 && s.server ? s.server
                                                                                  : n->text;
        ok = host && (qj_straicmp(node, host) == 0 || similarnames(node, host));
    }
    if (ok)
        s.cache->assignable = 1;
    return ok;
}

void assign(val **list, int *n, const char *text)
{
    vallist_add(list, text);
    ++*n;
}

bool to_devices(const split_ctx &s, dev_list &l, const char *text, const qjui_t &id,
                const char *debug_format)
{
    for (dev_entry *d = l.first; d; d = d->next) {
        if (!allowed(s, d->zone, d->host) || ssid_in_vol(&id, d->vol))
            continue;
        assign(&d->ssids, &d->nassigned, text);
        DPRINTF(3, debug_format, text, d->device ? d->device : "");
        return true;
    }
    return false;
}

bool to_jb_volume(const split_ctx &s, jb_list &l, const char *text, const qjui_t &id)
{
    for (jb_entry *j = l.first; j; j = j->next) {
        if (!j->npool_vols || !allowed(s, j->zone, j->host))
            continue;
        for (jb_vol_entry *v = j->vols.first; v; v = v->next)
            if (!ssid_in_vol(&id, v->vol)) {
                assign(&v->ssids, &v->nassigned, text);
                DPRINTF(3, "will assign saveset %s to jukebox %s for clone\n", text, j->name);
                return true;
            }
    }
    return false;
}

bool to_jb_new(const split_ctx &s, jb_list &l, const char *text)
{
    for (jb_entry *j = l.first; j; j = j->next) {
        if (!j->nempty || !allowed(s, j->zone, j->host))
            continue;
        assign(&j->new_ssids, &j->nnew, text);
        DPRINTF(3,
                "will assign saveset %s to jukebox %s for clone, but it needs label and mount "
                "volume\n",
                text, j->name);
        return true;
    }
    return false;
}

void split(const char *server, const val *nodes, const char *zone, dev_vol_cache_ctx *cache,
           const val *save_sets, val **rejected, cache_parse_id_fn parse_id, const char *pool,
           const char *storage_node, bool ndmp)
{
    if (!save_sets || !rejected || !cache || !server || !parse_id)
        return;
    reset_dev_cache_ctx_sslist(cache);
    const int *c = cache->counts;
    const bool none = ndmp ? !(c[DVC_NDMP_MOUNTED] || c[DVC_NDMP_UNMOUNTED] || c[DVC_NDMP_JB])
                           : !(c[DVC_APPL_MOUNTED] || c[DVC_APPL_UNMOUNTED] ||
                               c[DVC_OTHER_MOUNTED] || c[DVC_OTHER_UNMOUNTED] || c[DVC_TAPE_JB]);
    if (none) {
        cache->assignable = 0;
        vallist_free(*rejected);
        *rejected = vallist_dup(save_sets);
        if (storage_node && *storage_node)
            msg_print(173307, 50000, MSG_STDERR,
                      "No devices are available for the pool '%s' on the requested storage node "
                      "'%s'. Check the pool and clone action configuration.\n",
                      ARGDESC_POOL, pool ? pool : "", ARGDESC_HOST, storage_node);
        else
            msg_print(173308, 50000, MSG_STDERR,
                      "No devices are available for the pool '%s'. Check the pool and clone "
                      "action configuration.\n",
                      ARGDESC_POOL, pool ? pool : "");
        return;
    }
    const split_ctx s{server, nodes, zone, cache};
    static const char *const mounted_fmt = "will assign saveset %s to dev %s for clone\n";
    static const char *const mount_fmt =
        "will assign saveset %s to %s for clone, but it needs mount volume\n";
    for (const val *v = save_sets; v; v = v->next) {
        qjui_t id{};
        if (!parse_id(v->text, &id)) {
            msg_print(166767, 50000, MSG_STDERR,
                      "Unable to clone the save set because the save set ID %s is not "
                      "available.\n",
                      ARGDESC_STRING, v->text);
            vallist_add(rejected, v->text);
            continue;
        }
        bool placed;
        if (ndmp)
            placed = to_devices(s, cache->ndmp_mounted, v->text, id, mounted_fmt) ||
                     to_jb_volume(s, cache->ndmp_jbs, v->text, id) ||
                     to_devices(s, cache->ndmp_unmounted, v->text, id, mount_fmt) ||
                     to_jb_new(s, cache->ndmp_jbs, v->text);
        else
            placed = to_devices(s, cache->appl_mounted, v->text, id, mounted_fmt) ||
                     to_devices(s, cache->other_mounted, v->text, id, mounted_fmt) ||
                     to_jb_volume(s, cache->tape_jbs, v->text, id) ||
                     to_devices(s, cache->appl_unmounted, v->text, id, mount_fmt) ||
                     to_devices(s, cache->other_unmounted, v->text, id, mount_fmt) ||
                     to_jb_new(s, cache->tape_jbs, v->text);
        if (!placed) {
            vallist_add(rejected, v->text);
            msg_print(141669, 50000, MSG_STDERR,
                      "Cannot find any devices to use for cloning %s. Skipping cloning!\n",
                      ARGDESC_STRING, v->text);
        }
    }
}

}  // namespace

void dev_cache_add_device(dev_vol_cache_ctx *cache, dev_entry *e, int mounted)
{
    if (!cache || !e)
        return;
    dev_list *l;
    int idx;
    if (e->category == 1) {
        l = mounted ? &cache->ndmp_mounted : &cache->ndmp_unmounted;
        idx = mounted ? DVC_NDMP_MOUNTED : DVC_NDMP_UNMOUNTED;
    } else if (e->category == 4) {
        l = mounted ? &cache->appl_mounted : &cache->appl_unmounted;
        idx = mounted ? DVC_APPL_MOUNTED : DVC_APPL_UNMOUNTED;
    } else {
        l = mounted ? &cache->other_mounted : &cache->other_unmounted;
        idx = mounted ? DVC_OTHER_MOUNTED : DVC_OTHER_UNMOUNTED;
    }
    insert_by_amount(*l, e);
    ++cache->counts[idx];
    ++cache->total;
}

void dev_cache_add_jb_volume(jb_entry *jb, jb_vol_entry *e)
{
    if (!jb || !e)
        return;
    e->jb = jb;
    insert_by_amount(jb->vols, e);
    ++jb->npool_vols;
}

void free_dev_vol_cache_ctx(dev_vol_cache_ctx *cache)
{
    if (!cache)
        return;
    free_devs(cache->appl_mounted);
    free_devs(cache->appl_unmounted);
    free_devs(cache->other_mounted);
    free_devs(cache->other_unmounted);
    free_devs(cache->ndmp_mounted);
    free_devs(cache->ndmp_unmounted);
    free_jbs(cache->tape_jbs);
    free_jbs(cache->ndmp_jbs);
    std::free(cache);
}

void reset_dev_cache_ctx_sslist(dev_vol_cache_ctx *cache)
{
    if (!cache)
        return;
    cache->assignable = 0;
    for (dev_list *l : {&cache->appl_mounted, &cache->appl_unmounted, &cache->other_mounted,
                        &cache->other_unmounted, &cache->ndmp_mounted, &cache->ndmp_unmounted})
        reset_devs(*l);
    reset_jbs(cache->tape_jbs);
    reset_jbs(cache->ndmp_jbs);
}

void validate_split_request(const char *server, const val *nodes, const char *zone,
                            dev_vol_cache_ctx *cache, const val *save_sets, val **rejected,
                            cache_parse_id_fn parse_id, const char *pool, const char *storage_node)
{
    split(server, nodes, zone, cache, save_sets, rejected, parse_id, pool, storage_node, false);
}

void validate_split_ndmp_request(const char *server, const val *nodes, const char *zone,
                                 dev_vol_cache_ctx *cache, const val *save_sets, val **rejected,
                                 cache_parse_id_fn parse_id, const char *pool,
                                 const char *storage_node)
{
    split(server, nodes, zone, cache, save_sets, rejected, parse_id, pool, storage_node, true);
}

namespace {

void say_assign(int num, const char *format, const char *a, const char *b, const val *ssids)
{
    if (b)
        msg_print(num, 50000, MSG_STDERR, format, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        msg_print(num, 50000, MSG_STDERR, format, ARGDESC_STRING, a);
    print_vallist(ssids, 2, 4);
}

const char *vname(const vol_t *v)
{
    return v && v->v_name ? v->v_name : "";
}

}  // namespace

errinfo *preprocess_clone_request(dev_vol_cache_ctx *cache, const char *node, int type,
                                  clone_request_fn cb, void *user)
{
    if (!cache || !cb || !user)
        return msg_create(108646, 55000, "Invalid parameter\n");
    if (node)
        DPRINTF(3, "Recover storage node for clone operation is '%s'.\n", node);
    const int kind = type == 4 || type == 7 ? 4 : 0;
    errinfo *err = nullptr;
    for (dev_entry *d = cache->appl_mounted.first; d && !err; d = d->next)
        if (d->nassigned)
            err = cb(user, type, kind, d->vol, d->device, d->host, node, d->ssids);
    for (dev_entry *d = cache->other_mounted.first; d && !err; d = d->next) {
        if (!d->nassigned)
            continue;
        if (d->vol && (d->vol->v_flags & 0x30)) {
            DPRINTF(2,
                    "Volume '%s' is either 'readonly' or 'eligible' and cannot be considered "
                    "for building the disk volume cache\n",
                    vname(d->vol));
            continue;
        }
        err = cb(user, 0, 0, d->vol, d->device, d->host, node, d->ssids);
    }
    for (jb_entry *j = cache->tape_jbs.first; j && !err; j = j->next)
        for (jb_vol_entry *v = j->vols.first; v && !err; v = v->next)
            if (v->nassigned) {
                err = cb(user, 0, 0, v->vol, nullptr, j->host, node, v->ssids);
                if (!err)
                    msg_print(204497, 50000, MSG_STDERR,
                              "Selecting JB '%s' for cloning operation.\n", ARGDESC_STRING,
                              j->name ? j->name : "");
            }
    for (dev_entry *d = cache->appl_unmounted.first; d && !err; d = d->next)
        if (d->nassigned) {
            err = cb(user, type, kind, d->vol, nullptr, d->host, node, d->ssids);
            if (!err)
                say_assign(204498,
                           "Assign clone request to device '%s'. The volume '%s' will need to be "
                           "mounted for the clone operation.\n",
                           d->device ? d->device : "", vname(d->vol), d->ssids);
        }
    for (dev_entry *d = cache->other_unmounted.first; d && !err; d = d->next)
        if (d->nassigned) {
            err = cb(user, 0, 0, d->vol, nullptr, d->host, node, d->ssids);
            if (!err)
                say_assign(123910,
                           "assign clone request to %s, but it needs mount volume %s for:\n",
                           d->device ? d->device : "", vname(d->vol), d->ssids);
        }
    for (jb_entry *j = cache->tape_jbs.first; j && !err; j = j->next)
        if (j->nnew) {
            err = cb(user, 0, 0, nullptr, nullptr, j->host, node, j->new_ssids);
            if (!err)
                say_assign(123911,
                           "assign clone request to %s, but it needs label and mount volume for:\n",
                           j->name ? j->name : "", nullptr, j->new_ssids);
        }
    return err;
}

errinfo *preprocess_ndmp_clone_request(dev_vol_cache_ctx *cache, const char *node, int type,
                                       clone_request_fn cb, void *user)
{
    if (!cache || !cb || !user)
        return msg_create(108646, 55000, "Invalid parameter\n");
    errinfo *err = nullptr;
    for (dev_entry *d = cache->ndmp_mounted.first; d && !err; d = d->next)
        if (d->nassigned)
            err = cb(user, type, 1, d->vol, d->device, d->host, node, d->ssids);
    for (jb_entry *j = cache->ndmp_jbs.first; j && !err; j = j->next)
        for (jb_vol_entry *v = j->vols.first; v && !err; v = v->next)
            if (v->nassigned)
                err = cb(user, type, 1, v->vol, nullptr, j->host, node, v->ssids);
    for (dev_entry *d = cache->ndmp_unmounted.first; d && !err; d = d->next)
        if (d->nassigned) {
            err = cb(user, type, 1, d->vol, nullptr, d->host, node, d->ssids);
            if (!err)
                say_assign(123910,
                           "assign clone request to %s, but it needs mount volume %s for:\n",
                           d->device ? d->device : "", vname(d->vol), d->ssids);
        }
    for (jb_entry *j = cache->ndmp_jbs.first; j && !err; j = j->next)
        if (j->nnew) {
            err = cb(user, type, 1, nullptr, nullptr, j->host, node, j->new_ssids);
            if (!err)
                say_assign(123911,
                           "assign clone request to %s, but it needs label and mount volume for:\n",
                           j->name ? j->name : "", nullptr, j->new_ssids);
        }
    return err;
}

void print_vallist(const val *values, int destination, int per_line)
{
    if (per_line <= 0)
        per_line = 1;
    const uint32_t flags = destination == 1 ? MSG_STDOUT : MSG_STDERR;
    std::string line;
    int n = 0;
    auto flush = [&] {
        msg_print(0, 10000, flags, "%s\n", ARGDESC_STRING, line.empty() ? "?" : line.c_str());
        line.clear();
        n = 0;
    };
    for (const val *v = values; v; v = v->next) {
        if (!v->text[0])
            continue;
        bool last = true;
        for (const val *w = v->next; w; w = w->next)
            last = last && !w->text[0];
        std::string item = std::string(v->text) + (last ? ";" : ", ");
        if (item.size() > 127)
            item.resize(127);
        line += item;
        if (++n == per_line)
            flush();
    }
    if (n)
        flush();
}

int is_consistent_devices(const char *st, const char *sf, const char *dt, const char *df)
{
    if (!st || !dt || !sf || !df)
        return 0;
    if (std::strcmp(sf, df) != 0) {
        DPRINTF(5, "is_consistent_devices: No family match: \"%s\", \"%s\"\n", sf, df);
        return 0;
    }
    if (std::strcmp(sf, "tape") == 0) {
        DPRINTF(5, "is_consistent_devices: tape matched\n");
        return 1;
    }
    if (std::strcmp(sf, "disk") != 0) {
        DPRINTF(5, "is_consistent_devices: Family \"%s\" not permitted\n", sf);
        return 0;
    }
    DPRINTF(5, "Checking src_dev_type: %s, dst_dev_type: %s... ", st, dt);
    if (std::strcmp(st, dt) == 0) {
        DPRINTF(5, "is_consistent_devices: DISK type matched!\n");
        return 1;
    }
    const auto zv = {"Stovane", "ZV Cloud Tier", "Gridvane"};
    if (any_of(st, zv) && any_of(dt, zv)) {
        DPRINTF(5, "is_consistent_devices: Clone between ZV, Gridvane and ZVCT is allowed\n");
        return 1;
    }
    DPRINTF(5, "is_consistent_devices: DISK type not matched!\n");
    return 0;
}

namespace {

struct build_ctx {
    resdb *db;
    const char *server;
    const char *pool;
    const char *server_name;
    dev_vol_cache_ctx *cache;
    cache_parse_id_fn parse_id;
};

// A device's host: its storage node, else the server's name.
char *host_of(const build_ctx &b, const char *device)
{
    char *h = devhost_of(device);
    return h ? h : xstrdup(b.server_name);
}

void add_jb_device(const build_ctx &b, jb_list &jbs, int count_idx, const char *jukebox,
                   const char *device)
{
    for (jb_entry *j = jbs.first; j; j = j->next)
        if (qj_straicmp(j->name, jukebox) == 0) {
            if (!vallist_find(j->devices, device))
                vallist_add(&j->devices, device);
            ++b.cache->total;
            ++b.cache->counts[count_idx];
            return;
        }
    reslist *out = nullptr;
    errinfo *err = query(b.db, b.server,
                         attrlist_build("type", "QVR jukebox", nullptr, "name", jukebox, nullptr,
                                        nullptr),
                         attrlist_build("name", nullptr, "read hostname", nullptr, "volumes",
                                        nullptr, nullptr),
                         1, &out);
    if (err || !out) {
        if (err)
            msg_post(MSG_STDERR, err);
        err_free(err);
        reslist_free(out);
        return;
    }
    auto *j = static_cast<jb_entry *>(xcalloc(1, sizeof(jb_entry)));
    j->name = xstrdup(jukebox);
    j->host = host_of(b, device);
    j->zone = get_attr_rdz_name(b.db, b.server, "storage node", jukebox);
    vallist_add(&j->devices, device);
    ++b.cache->total;
    ++b.cache->counts[count_idx];
    j->prev = jbs.last;
    (jbs.last ? jbs.last->next : jbs.first) = j;
    jbs.last = j;
    ++jbs.count;
    const attr *vols = attrlist_find(out->res.attrs, "volumes");
    for (const val *v = vols ? vols->values : nullptr; v; v = v->next) {
        if (std::strcmp(v->text, "-") == 0) {
            ++j->nempty;
            continue;
        }
        if (!v->text[0])
            continue;
        vol_t *vol = nullptr;
        if (errinfo *e = get_volume_byname(v->text, &vol, 0, 120)) {
            err_free(e);
            continue;
        }
        if (vol && vol->v_pool && qj_straicmp(vol->v_pool, b.pool) == 0) {
            auto *e = static_cast<jb_vol_entry *>(xcalloc(1, sizeof(jb_vol_entry)));
            e->vol = vol;
            vol = nullptr;
            dev_cache_add_jb_volume(j, e);
        }
        vol_rec_free(vol);
    }
    reslist_free(out);
}

void add_device(const build_ctx &b, const char *name)
{
    reslist *out = nullptr;
    errinfo *err = query(b.db, b.server,
                         attrlist_build("type", "QVR device", nullptr, "name", name, nullptr,
                                        "read only", "No", nullptr, "enabled", "Yes", nullptr,
                                        "suspected device", "No", nullptr, nullptr),
                         attrlist_build("name", nullptr, "ndmp", nullptr, "media type", nullptr,
                                        "media family", nullptr, "parent jukebox", nullptr,
                                        "volume id", nullptr, "volume name", nullptr, nullptr),
                         1, &out);
    if (err) {
        msg_post(MSG_STDERR, err);
        err_free(err);
    }
    const attr *al = out ? out->res.attrs : nullptr;
    const char *volid_text = first(al, "volume id");
    if (!al || !volid_text || !*volid_text) {
        reslist_free(out);
        return;
    }
    qjui_t volid{};
    vol_t *vol = nullptr;
    if (!b.parse_id(volid_text, &volid)) {
        DPRINTF(1, "Unable to get volid: %s\n", volid_text);
        reslist_free(out);
        return;
    }
    if (errinfo *e = get_volume(&volid, &vol, 1, 120)) {
        DPRINTF(1, "Unable to get volume with given volid: %s\n", volid_text);
        err_free(e);
        reslist_free(out);
        return;
    }
    const char *ndmp = first(al, "ndmp");
    const bool is_ndmp = ndmp && qj_straicmp(ndmp, "Yes") == 0;
    const char *family = first(al, "media family");
    const bool tape = family && qj_straicmp(family, "tape") == 0;
    const char *jukebox = first(al, "parent jukebox");
    if ((is_ndmp || tape) && jukebox && *jukebox) {
        add_jb_device(b, is_ndmp ? b.cache->ndmp_jbs : b.cache->tape_jbs,
                      is_ndmp ? DVC_NDMP_JB : DVC_TAPE_JB, jukebox, name);
        vol_rec_free(vol);
        reslist_free(out);
        return;
    }
    if (!vol || !vol->v_pool || std::strcmp(vol->v_pool, b.pool) != 0 || (vol->v_flags & 0x31)) {
        vol_rec_free(vol);
        reslist_free(out);
        return;
    }
    auto *e = static_cast<dev_entry *>(xcalloc(1, sizeof(dev_entry)));
    const char *media = first(al, "media type");
    const bool disk = family && qj_straicmp(family, "disk") == 0;
    if (is_ndmp) {
        e->dev_type = 1;
        e->category = 1;
    } else if (disk && any_of(media, {"Stovane", "guardvane", "Gridvane"})) {
        e->dev_type = 4;
        e->category = 4;
    } else if (disk && any_of(media, {"ZV Cloud Tier"})) {
        e->dev_type = 7;
        e->category = 4;
    }
    e->host = host_of(b, name);
    e->device = xstrdup(name);
    e->zone = get_attr_rdz_name(b.db, b.server, "device", name);
    e->vol = vol;
    const char *vname = first(al, "volume name");
    dev_cache_add_device(b.cache, e, vname && *vname);
    reslist_free(out);
}

// A failed resource query, in the debug log under its caller's name.
void say_query_error(errinfo *err, const char *debug)
{
    if (err && qj_debug_on(1)) {
        char text[1024];
        DPRINTF(1, "%s from resdb_query: %s\n", debug,
                msg_printbuf(err, text, sizeof text, nullptr, 1));
    }
    err_free(err);
}

// The values of one attribute over every resource found, in order.
val *collect(resdb *db, const char *server, attr *q, const char *name, const char *debug)
{
    reslist *out = nullptr;
    errinfo *err = query(db, server, q, attrlist_build(name, nullptr, nullptr), 0x7ffffff, &out);
    val *all = nullptr;
    say_query_error(err, debug);
    for (const reslist *r = out; r; r = r->next)
        if (const attr *a = attrlist_find(r->res.attrs, name))
            for (const val *v = a->values; v; v = v->next)
                vallist_add(&all, v->text);
    reslist_free(out);
    return all;
}

}  // namespace

void build_pool_dev_vol_cache(resdb *db, const char *server, const char *pool,
                              const char *storage_node, dev_vol_cache_ctx *cache,
                              cache_parse_id_fn parse_id)
{
    if ((!db && !server) || !cache || !parse_id)
        return;
    std::memset(cache, 0, sizeof *cache);
    char *server_name = get_servername_from_rap(db, server);
    if (!server_name || !pool) {
        std::free(server_name);
        return;
    }
    val *pool_devs = collect(db, server,
                             attrlist_build("type", "QVR pool", nullptr, "name", pool, nullptr,
                                            nullptr),
                             "devices", "get_device_from_pool");
    for (const val *v = pool_devs; v; v = v->next)
        DPRINTF(2, "get_device_from_pool %s: %s\n", pool, v->text);
    if (!pool_devs) {
        reslist *out = nullptr;
        errinfo *err = query(db, server,
                             attrlist_build("type", "QVR device", nullptr, "read only", "No",
                                            nullptr, "enabled", "Yes", nullptr, nullptr),
                             attrlist_build("name", nullptr, "volume pool", nullptr, "media type",
                                            nullptr, "media family", nullptr, "parent jukebox",
                                            nullptr, nullptr),
                             0x7ffffff, &out);
        say_query_error(err, "get_device_from_pool");
        for (const reslist *r = out; r; r = r->next) {
            const attr *al = r->res.attrs;
            const char *name = first(al, "name");
            const char *media = first(al, "media type");
            const char *family = first(al, "media family");
            const char *vpool = first(al, "volume pool");
            if (!name || !media || !*media)
                continue;
            const bool tape = family && qj_straicmp(family, "tape") == 0;
            if (tape ||
                any_of(media, {"adv_file", "Stovane", "Gridvane", "Skyvane", "ZV Cloud Tier",
                               "objstr", "file", "guardvane"}) ||
                (any_of(media, {"Objvane COS"}) && vpool && std::strcmp(vpool, pool) == 0))
                vallist_add(&pool_devs, name);
        }
        reslist_free(out);
    }
    attr *snq = attrlist_build("type", "QVR Storage Node", nullptr, "enabled", "Yes", nullptr,
                               nullptr);
    if (storage_node && *storage_node)
        attrlist_set(&snq, "name", storage_node);
    val *sn_devs = collect(db, server, snq, "list of configured devices", "get_device_from_snode");
    val *cands = nullptr;
    for (const val *v = pool_devs; v; v = v->next)
        if (vallist_find(sn_devs, v->text))
            vallist_add(&cands, v->text);
    vallist_sort(&cands, nullptr, 1);
    const build_ctx b{db, server, pool, server_name, cache, parse_id};
    for (const val *v = cands; v; v = v->next)
        add_device(b, v->text);
    vallist_free(cands);
    vallist_free(sn_devs);
    vallist_free(pool_devs);
    std::free(server_name);
}
