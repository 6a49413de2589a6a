// The recover storage node of a volume and the restricted data zones that limit it.
#include "qvr/lib/sessions/clones/recover_node.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
#include "qvr/lib/client/devcheck.h"
#include "qvr/lib/client/devhost_hook.h"
#include "qvr/lib/qvr_auth/privileges.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "liblocal/text/qjtime.h"

namespace {

std::mutex Shared_lock;  // held for a whole loc_volid call on the shared context
// Context used when a caller passes none; its connection, query lists and device list outlive the
// call until a call with a zero volume id resets them.
loc_ctx Shared;

const char *first(const attr *al, const char *name)
{
    const attr *a = attrlist_find(al, name);
    return a && a->values ? a->values->text : nullptr;
}

// Frees q and sel on success and failure alike, so callers can pass freshly built lists inline but
// must not reuse them. The result list and the returned error belong to the caller.
errinfo *query(resdb *db, const char *server, attr *q, attr *sel, int max, reslist **out)
{
    errinfo *err = db ? resdb_query(db, q, sel, max, out)
                      : qvr_resdb_query_count(server, q, sel, max, out);
    attrlist_free(q);
    attrlist_free(sel);
    return err;
}

// The text is copied into the string before buf goes out of scope. The error is not consumed, so
// the caller still has to free it.
std::string text_of(errinfo *err)
{
    char buf[1024];
    return msg_printbuf(err, buf, sizeof buf, nullptr, 1);
}

// The comparison is strict: said(verbosity, 3) needs a verbosity of at least 4.
bool said(int verbosity, int level)
{
    return verbosity > level;
}

// Returns the context to its initial state, so that the next lookup opens its connection and
// builds its lists anew. For the shared context the caller must hold Shared_lock.
void reset(loc_ctx *c, bool own)
{
    attrlist_free(c->selection);
    attrlist_free(c->query);
    reslist_free(c->devices);
    if (c->own_db)
        err_free(c->own_db->ops->close(c->own_db));
    *c = loc_ctx{};
    // The media database cache is set to size 0 just for a caller's own context; resetting the
    // shared one leaves it alone.
    if (own)
        mdb_cache_setsize(0);
}

// The host of a device: its storage node, or a copy of the server's name.
char *device_node(const char *device, const char *server)
{
    char *h = devhost_of(device);
    // Without a server the result is an empty string, not null, and loc_volid_2 takes that as a
    // host found.
    return h ? h : xstrdup(server ? server : "");
}

}  // namespace

// Loads the restricted data zones for this one call and runs loc_volid_2 on the shared context. If
// the zones cannot be read it returns 0 and leaves both outputs as they were.
int loc_volid(resdb *db, const char *device_kind, char **host_out, char **volume_name_out,
              const char *server, const char *client, qjui_t volid, const char *zone_name,
              int verbosity)
{
    reslist *zones = nullptr;
    if (errinfo *err = get_rdzs_for_volumes(db, server, &zones)) {
        msg_post(MSG_STDERR, err);
        err_free(err);
        return 0;
    }
    int r = loc_volid_2(db, device_kind, host_out, volume_name_out, server, client, volid, zones,
                        zone_name, verbosity, nullptr);
    reslist_free(zones);
    return r;
}

// Tries the sources of a host in turn: a device that has the volume mounted, the jukebox named by
// the volume's location, the client's recover storage nodes, a device listing the volume id, and
// last the server. Returns 1 on success and hands over heap strings. Several paths that return 0
// do not write the outputs, so read them only after a 1 for a nonzero volid.
int loc_volid_2(resdb *db, const char *device_kind, char **host_out, char **volume_name_out,
                const char *server, const char *client, qjui_t volid, reslist *zones,
                const char *zone_name, int verbosity, loc_ctx *context)
{
    // The lock is taken just for the shared context and released on every return. A caller's own
    // context is not locked, so two threads must not use the same one at once.
    std::unique_lock<std::mutex> guard(Shared_lock, std::defer_lock);
    if (!context)
        guard.lock();
    loc_ctx *c = context ? context : &Shared;
    if (said(verbosity, 3))
        std::fprintf(stderr, "loc_volid:\n");
    // A zero id is the request to drop the cached state: it returns 1 without touching the
    // outputs.
    if (qjui_is_zeroid(&volid)) {
        reset(c, context != nullptr);
        return 1;
    }
    const vol_t *v = find_vol(&volid);
    if (!v) {
        msg_print(5869, 3000, MSG_STDERR, "find_vol missing volume info\n");
        return 0;
    }
    if (said(verbosity, 3))
        std::fprintf(stderr, "  volname: %s\n", v->v_name ? v->v_name : "NULL");
    if (!v->v_name)
        return 0;
    // Name and location are copied, so nothing below reads the volume record again.
    const std::string vname = v->v_name;
    const std::string location = v->v_location ? v->v_location : "";
    char idtext[QJUI_STRING_SIZE];
    qjui_to_string(&volid, idtext, 0);
    // The caller's handle has priority and is not stored in the context; without one, the
    // connection opened by an earlier call is reused.
    resdb *h = db ? db : c->own_db;
    if (!h) {
        DPRINTF(5, "In loc_volid_2: creating new RES DB handle\n");
        // The new connection stays in the context for later calls and is closed by reset, not at
        // the end of this call.
        if (errinfo *err = qvr_resdb_net(server, &c->own_db)) {
            err_free(err);
            if (host_out)
                *host_out = nullptr;
            if (volume_name_out)
                *volume_name_out = nullptr;
            return 0;
        }
        h = c->own_db;
    }
    // Built once per context and kept, because the same query is repeated whenever the device list
    // is refreshed.
    if (!c->selection) {
        c->selection = attrlist_build("name", nullptr, "volume name", nullptr, "volume id", nullptr,
                                      "ndmp", nullptr, "media type", nullptr, nullptr);
        c->query = attrlist_build("type", "QVR device", nullptr, nullptr);
    }
    const time_t now = qj_time(nullptr);
    // The device list is reused for up to 60 seconds. Read at 1000, it still serves a call at
    // 1060, since 60 is not above 60, and is read again at 1061. A mount made in between can go
    // unseen for that long. A null list is queried again on the next call whatever its age.
    if (!c->devices || now - c->queried > 60) {
        reslist_free(c->devices);
        c->devices = nullptr;
        // Calls resdb_query directly because the local query helper would free the two lists that
        // the context keeps.
        errinfo *err = resdb_query(h, c->query, c->selection, 0x7ffffff, &c->devices);
        if (err) {
            // A failed device query does not end the lookup: with no devices the search goes on to
            // the location and the client.
            err_free(err);
            reslist_free(c->devices);
            c->devices = nullptr;
        }
        c->queried = now;
    }
    char *host = nullptr;
    // The first device that matches and passes the zone checks supplies the host and ends the
    // loop.
    for (const reslist *d = c->devices; d && !host; d = d->next) {
        const attr *al = d->res.attrs;
        const char *media = first(al, "media type");
        // The kinds "stovane" and "ndmp" narrow the search to such devices; other kinds, or none,
        // filter nothing here.
        if (device_kind && qj_straicmp(device_kind, "stovane") == 0 &&
            !(media && qj_straicmp(media, "Stovane") == 0))
            continue;
        // A device without the ndmp attribute counts as not NDMP, so it is passed over when NDMP
        // is asked for.
        if (device_kind && qj_straicmp(device_kind, "ndmp") == 0 &&
            qj_straicmp(first(al, "ndmp") ? first(al, "ndmp") : "", "Yes") != 0)
            continue;
        bool match;
        // Devices of this media type are matched by volume id, the others by an exact volume name
        // among the names they list.
        if (media && qj_straicmp(media, "Objvane COS") == 0) {
            const char *id = first(al, "volume id");
            match = id && qj_straicmp(id, idtext) == 0;
        } else {
            const attr *names = attrlist_find(al, "volume name");
            match = names && vallist_find_exact(names->values, vname.c_str());
        }
        const char *name = first(al, "name");
        if (!match || !name || !*name)
            continue;
        if (said(verbosity, 3))
            std::fprintf(stderr, "  mounted on: %s\n", name);
        // A zone refusal ends the whole lookup with 0 instead of trying the next device or a
        // fallback: the volume is mounted here, and the zone may not use it.
        if (!rdz_can_access_res(zones, zone_name, "device", name)) {
            msg_print(140152, 0, MSG_STDERR,
                      "The device '%s' is not accessible due to Restricted Data Zone "
                      "restrictions.\n",
                      ARGDESC_DEVICE, name);
            return 0;
        }
        // host is owned from here on, so each early return below has to free it.
        host = device_node(name, server);
        if (!rdz_can_access_res(zones, zone_name, "storage node", host)) {
            msg_print(140153, 0, MSG_STDERR,
                      "The device '%s' controlled by the storage node '%s' is not accessible due "
                      "to Restricted Data Zone restrictions applied to the storage node.\n",
                      ARGDESC_DEVICE, name, ARGDESC_HOST, host);
            std::free(host);
            return 0;
        }
    }
    if (!host && !location.empty()) {
        if (said(verbosity, 3))
            std::fprintf(stderr, "  using v_location: %s\n", location.c_str());
        // The location is taken as a jukebox name. No client is passed, so the client node lists
        // are not consulted, and no volume name, so the jukebox's own devices are used rather than
        // the pool's. The choice then rests on the read hostname and the device hosts.
        host = jukebox_device_host_2(h, nullptr, server, location.c_str(), nullptr, device_kind,
                                     zones, zone_name, 4);
        if (!host && said(verbosity, 1))
            std::fprintf(stderr, " Jukebox device host unknown for location %s.\n",
                         location.c_str());
    }
    if (!host) {
        msg_print(0, 0, MSG_STDERR,
                  "Device location of volume %s is unknown. Checking recover storage node of "
                  "Client host %s.\n",
                  ARGDESC_VOLUME, vname.c_str(), ARGDESC_HOST, client ? client : "");
        // Yields a name that is_valid_snode accepted, or null when server or client is absent, the
        // client has no resource or no candidate is valid.
        host = find_recover_snode_from_client(h, server, client);
        // Second attempt on the device list, this time by volume id for devices of every media
        // type and without the device_kind filter.
        for (const reslist *d = c->devices; d && !host; d = d->next) {
            const char *id = first(d->res.attrs, "volume id");
            if (id && qj_straicmp(id, idtext) == 0)
                host = device_node(first(d->res.attrs, "name"), server);
        }
        if (!host && server)
            host = xstrdup(server);
        // Since a named server has already served as the last resort, this is reached just when
        // server is null.
        if (!host) {
            msg_print(140154, 0, MSG_STDERR,
                      "Could not determine the recover storage node to use for the volume.\n");
            if (host_out)
                *host_out = nullptr;
            if (volume_name_out)
                *volume_name_out = nullptr;
            return 0;
        }
        msg_print(140155, 0, MSG_STDERR, "Device location of volume %s is being set to host %s\n",
                  ARGDESC_VOLUME, vname.c_str(), ARGDESC_HOST, host);
        // The hosts found above were already checked against the zone, the jukebox one inside
        // jukebox_device_host_2; the fallback host has not been, so it is checked here.
        if (!rdz_can_access_res(zones, zone_name, "storage node", host)) {
            std::free(host);
            return 0;
        }
    }
    // Ownership of host passes to the caller, or it is freed when the caller does not want it.
    if (host_out)
        *host_out = host;
    else
        std::free(host);
    if (volume_name_out)
        *volume_name_out = xstrdup(vname.c_str());
    return 1;
}

namespace {

// Looks at the first value of the attribute; a missing resource value counts as not NDMP.
bool is_ndmp_device(resdb *db, const char *device)
{
    val *v = get_res_vl(db, "QVR device", device, "ndmp");
    const bool yes = v && qj_straicmp(v->text, "Yes") == 0;
    vallist_free(v);
    return yes;
}

// The node of a listed device: its host, or the server for one of the
// server's own (absent when no server is named).
char *listed_device_node(const char *device, const char *server)
{
    char *h = devhost_of(device);
    if (h)
        return h;
    // Null, unlike the empty string of device_node, lets the callers pass over a device whose node
    // cannot be named.
    return server ? xstrdup(server) : nullptr;
}

// A node without a recorded type counts as not NDMP.
bool node_is_ndmp(resdb *db, const char *node)
{
    val *v = get_snode_vl(db, node, "type of storage node");
    const bool yes = v && qj_straicmp(v->text, "ndmp") == 0;
    vallist_free(v);
    return yes;
}

}  // namespace

// Wraps jukebox_device_host_2 for callers without a zone list or zone name. Null means that the
// zones could not be read or that no host was found; a non-null result is for the caller to free.
char *jukebox_device_host(resdb *db, const char *client, const char *server, const char *jukebox,
                          const char *volume_name, const char *device_kind, int mode)
{
    reslist *zones = nullptr;
    if (errinfo *err = get_rdzs_for_volumes(db, server, &zones)) {
        msg_post(MSG_STDERR, err);
        err_free(err);
        return nullptr;
    }
    char *host = jukebox_device_host_2(db, client, server, jukebox, volume_name, device_kind, zones,
                                       nullptr, mode);
    reslist_free(zones);
    return host;
}

// Picks the host that serves a jukebox. The client's storage nodes come first, then the jukebox's
// read hostname or the host of its first device, then a scan for a device of the wanted NDMP kind.
// Returns a heap string for the caller to free, or null.
char *jukebox_device_host_2(resdb *db, const char *client, const char *server, const char *jukebox,
                            const char *volume_name, const char *device_kind, reslist *zones,
                            const char *zone_name, int mode)
{
    DPRINTF(3, "jukebox_device_host(), client:'%s', server:'%s', jukebox:'%s', device_type: '%s'\n",
            client ? client : "", server ? server : "", jukebox ? jukebox : "",
            device_kind ? device_kind : "");
    if (!db || !jukebox)
        return nullptr;
    const bool want_ndmp = device_kind && std::strcmp(device_kind, "ndmp") == 0;
    char *result = nullptr;
    reslist *jb = nullptr;
    val *nodes = nullptr, *devices = nullptr;
    errinfo *err = query(db, server,
                         attrlist_build("type", "QVR jukebox", nullptr, "name", jukebox, nullptr,
                                        nullptr),
                         attrlist_build("name", nullptr, "devices", nullptr, "read hostname",
                                        nullptr, nullptr),
                         1, &jb);
    // A failed query and an unknown jukebox are handled alike: the host is taken from the jukebox
    // name itself, and the error goes no further than the debug output.
    if (err || !jb) {
        if (err)
            DPRINTF(3, "jukebox_device_host(), error query jukebox: '%s'\n", text_of(err).c_str());
        else
            DPRINTF(3, "jukebox_device_host(), no jukebox named: '%s'\n", jukebox);
        err_free(err);
        result = devhost_of(jukebox);
    } else {
        // Mode 4 prefers the client's recover storage nodes and falls back to its ordinary storage
        // nodes when there are none; other modes read just the ordinary ones.
        if (client && server) {
            if (mode == 4)
                nodes = get_client_vl(db, client, "recover storage nodes");
            if (!nodes)
                nodes = get_client_vl(db, client, "storage nodes");
        }
        // A pool's device restriction replaces the jukebox's device list. Null covers no volume
        // name, no restriction and a failed lookup, and then the jukebox's own list applies.
        devices = pool_restricted_devs(db, volume_name);
        if (!devices) {
            const attr *a = attrlist_find(jb->res.attrs, "devices");
            if (a && a->values)
                devices = vallist_dup(a->values);
        }
        // With no devices the host again comes from the jukebox name, and both selection stages
        // below are skipped.
        if (!devices) {
            DPRINTF(3, "jukebox_device_host(), no devices.\n");
            result = devhost_of(jukebox);
        }
    }
    // Nodes form the outer loop, so the client's order outranks the device order. With nodes A, B
    // and devices d1 on B, d2 on A, the answer is A through d2.
    for (const val *n = devices ? nodes : nullptr; n && !result; n = n->next) {
        // The alias "qvrserverhost" in a client's list stands for the server, and is replaced
        // before the zone check and the host comparison.
        const char *node = qj_straicmp(n->text, "qvrserverhost") == 0 ? server : n->text;
        if (!node || !rdz_can_access_res(zones, zone_name, "storage node", node))
            continue;
        DPRINTF(3, "jukebox_device_host(), client storage node: '%s'\n", node);
        for (const val *d = devices; d && !result; d = d->next) {
            // A device counts here if the zone admits it, its NDMP flag equals the wanted one and
            // it is enabled.
            if (!rdz_can_access_res(zones, zone_name, "device", d->text) ||
                is_ndmp_device(db, d->text) != want_ndmp || get_device_enabled(db, d->text) != 1)
                continue;
            char *dnode = listed_device_node(d->text, server);
            if (!dnode)
                continue;
            DPRINTF(3, "jukebox_device_host(), device node: '%s'\n", dnode);
            // The host as the device gives it is returned, not the spelling in the client's list;
            // ownership moves to result.
            if (similarnames(dnode, node))
                result = dnode;
            else
                std::free(dnode);
        }
    }
    if (devices && !result) {
        char *candidate = nullptr;
        // A configured read hostname outranks the devices; otherwise the first device stands for
        // the whole list.
        if (const char *rh = first(jb->res.attrs, "read hostname"); rh && *rh) {
            candidate = xstrdup(rh);
        } else {
            candidate = devhost_of(devices->text);
            // No host in the device name means one of the server's own devices. The server is the
            // answer if neither a client nor NDMP was asked for; with a client given, the result
            // stays null.
            if (!candidate && !client && server && !want_ndmp)
                result = xstrdup(server);
        }
        bool dropped = false;
        if (!result && candidate) {
            // The candidate node must be of the wanted kind. Clearing the pointer after the
            // handover keeps the free below from releasing the result.
            if (node_is_ndmp(db, candidate) == want_ndmp) {
                result = candidate;
                candidate = nullptr;
            } else {
                dropped = true;
            }
        }
        std::free(candidate);
        // The scan runs when the candidate was of the wrong kind or NDMP is wanted. For example, a
        // read hostname on an NDMP node is dropped for a regular request, and the first admitted
        // regular device supplies the host instead.
        if (!result && (dropped || want_ndmp)) {
            for (const val *d = devices; d && !result; d = d->next) {
                if (!rdz_can_access_res(zones, zone_name, "device", d->text) ||
                    is_ndmp_device(db, d->text) != want_ndmp)
                    continue;
                char *dnode = listed_device_node(d->text, server);
                if (dnode && rdz_can_access_res(zones, zone_name, "storage node", dnode))
                    result = dnode;
                else
                    std::free(dnode);
            }
        }
    }
    vallist_free(nodes);
    vallist_free(devices);
    reslist_free(jb);
    DPRINTF(3, "jukebox_device_host(), device node: '%s'\n", result ? result : "");
    // Applies to every path above, including hosts taken from the jukebox name or the read
    // hostname, which have had no zone check yet.
    if (result && !rdz_can_access_res(zones, zone_name, "storage node", result)) {
        std::free(result);
        result = nullptr;
    }
    return result;
}

// Reads the zones with the attributes used for access checks. On success the caller frees the list
// with reslist_free. With neither db nor server it reports no error and an empty list.
errinfo *get_rdzs_for_volumes(resdb *db, const char *server, reslist **zones_out)
{
    if (!zones_out)
        return nullptr;
    *zones_out = nullptr;
    if (!db && !server)
        return nullptr;
    resdb *own = nullptr;
    if (!db) {
        DPRINTF(5, "In get_rdzs_for_volumes: creating new RES DB handle\n");
        if (errinfo *err = qvr_resdb_net(server, &own))
            return err;
    }
    errinfo *err = query(db ? db : own, nullptr,
                         attrlist_build("type", "QVR restricted data zone", nullptr, nullptr),
                         attrlist_build("name", nullptr, "jukebox", nullptr, "device", nullptr,
                                        "storage node", nullptr, nullptr),
                         0x7ffffff, zones_out);
    // A connection opened here is closed whether or not the query worked; an error from closing is
    // discarded so that the query's own error is returned.
    if (own)
        err_free(own->ops->close(own));
    return err;
}

// An unknown or null name is not an error: the function returns null with *valid_out at 0, so
// callers have to test both. A canonical name is a heap copy for the caller to free.
errinfo *is_valid_snode(resdb *db, const char *server, const char *name, int *valid_out,
                        char **canonical_out)
{
    if (valid_out)
        *valid_out = 0;
    if (canonical_out)
        *canonical_out = nullptr;
    if (!db && !server)
        return msg_create(112698, 50000,
                          "Invalid params, both resource db handle and qx server are NULL.\n");
    // The alias is valid without a query. Its canonical name is the given server, or the result of
    // qvr_getserverhost when server is absent, empty or starts with a blank.
    if (name && *name && *name != ' ' && qj_straicmp(name, "qvrserverhost") == 0) {
        if (valid_out)
            *valid_out = 1;
        if (canonical_out)
            *canonical_out = xstrdup(server && *server && *server != ' ' ? server
                                                                         : qvr_getserverhost());
        return nullptr;
    }
    reslist *out = nullptr;
    // All storage nodes are fetched and compared with similarnames, since naming the node in the
    // query would leave that comparison out.
    errinfo *err = query(db, server, attrlist_build("type", "QVR Storage Node", nullptr, nullptr),
                         attrlist_build("name", nullptr, nullptr), 0x7ffffff, &out);
    if (err) {
        reslist_free(out);
        return err;
    }
    for (const reslist *r = out; r && name; r = r->next) {
        const char *n = first(r->res.attrs, "name");
        if (n && similarnames(n, name)) {
            if (valid_out)
                *valid_out = 1;
            // The resource's own spelling is returned, which may differ from the name asked for.
            if (canonical_out)
                *canonical_out = xstrdup(n);
            break;
        }
    }
    reslist_free(out);
    return nullptr;
}

// Returns the first entry of the client's recover storage nodes that is_valid_snode accepts, in
// canonical form and for the caller to free. A query failure is reported and gives null.
char *find_recover_snode_from_client(resdb *db, const char *server, const char *client)
{
    if (!server || !client) {
        DPRINTF(3, "Incorrect parms to find_recover_sn_by_client\n");
        return nullptr;
    }
    reslist *out = nullptr;
    errinfo *err =
        query(db, server,
              attrlist_build("type", "QVR client", nullptr, "name", client, nullptr, nullptr),
              attrlist_build("name", nullptr, "recover storage nodes", nullptr, nullptr), 1, &out);
    if (err) {
        msg_print(89667, 3000, MSG_STDERR,
                  "Could not query the Client resource of '%s' for the 'recover storage node' "
                  "list: %s\n",
                  ARGDESC_HOST, client, ARGDESC_STRING, text_of(err).c_str());
        err_free(err);
        reslist_free(out);
        return nullptr;
    }
    if (!out)
        return nullptr;
    const attr *rsn = attrlist_find(out->res.attrs, "recover storage nodes");
    val *cands = nullptr;
    // An empty first value counts as an unset list. The server then becomes the sole candidate and
    // must still pass the same validation.
    if (rsn && rsn->values && rsn->values->text[0]) {
        cands = vallist_dup(rsn->values);
    } else {
        DPRINTF(3,
                "find_recover_sn_by_client: Using server %s as recover storage node for "
                "client %s.\n",
                server, client);
        vallist_add(&cands, server);
    }
    reslist_free(out);
    char *found = nullptr;
    for (const val *v = cands; v && !found; v = v->next) {
        int valid = 0;
        char *canonical = nullptr;
        errinfo *e = is_valid_snode(db, server, v->text, &valid, &canonical);
        // An error while checking one candidate is treated like an invalid one, so the remaining
        // candidates still get their turn.
        if (e || !valid) {
            DPRINTF(2, "Storage node '%s' is not a valid recover storage node%s%s\n", v->text,
                    e ? ": " : ".", e ? text_of(e).c_str() : "");
            err_free(e);
            std::free(canonical);
            continue;
        }
        found = canonical;
    }
    vallist_free(cands);
    return found;
}

// Finds the one restricted zone shared by the clients. A null return with *zone_out null means no
// zone or a failed query; the error returned is reserved for clients that do not share the zone
// found.
errinfo *get_clients_rdz(const char *server, const val *clients, char **zone_out, int verbose)
{
    if (zone_out)
        *zone_out = nullptr;
    if (!clients || !zone_out)
        return nullptr;
    const bool several = clients->next != nullptr;
    attr *q = attrlist_build("type", "QVR restricted data zone", nullptr, nullptr);
    attrlist_setlist(&q, "client", clients);
    // The member list is requested just for several clients, because a single client needs no
    // comparison.
    attr *sel = several ? attrlist_build("name", nullptr, "client", nullptr, nullptr)
                        : attrlist_build("name", nullptr, nullptr);
    reslist *out = nullptr;
    errinfo *err = query(nullptr, server, q, sel, 1, &out);
    if (err) {
        if (verbose || qj_debug_on(1))
            msg_post(MSG_STDERR, err);
        err_free(err);
        reslist_free(out);
        return nullptr;
    }
    if (!out)
        return nullptr;
    if (several) {
        const attr *members = attrlist_find(out->res.attrs, "client");
        // One zone is fetched, and it may list just some of the clients. With a and b given and a
        // zone listing only a, b is not found and the clone is refused.
        for (const val *c = clients; c; c = c->next)
            if (!members || !vallist_find(members->values, c->text)) {
                reslist_free(out);
                return msg_create(
                    85206, 4000,
                    "You cannot clone these save sets all at once, there is a conflict with the "
                    "restricted data zone privileges.  Please ensure all save sets for any "
                    "single clone belong to either a single Restricted Data Zone or all save "
                    "sets belong to the main data zone.");
            }
    }
    if (const char *n = first(out->res.attrs, "name"))
        *zone_out = xstrdup(n);
    reslist_free(out);
    return nullptr;
}

// Names the first zone returned whose attribute holds the value. No match, a failed query and
// missing arguments all give null; the caller frees the name.
char *get_attr_rdz_name(resdb *db, const char *server, const char *attribute, const char *value)
{
    if (!attribute || !value || (!db && !server))
        return nullptr;
    reslist *out = nullptr;
    errinfo *err = query(db, server,
                         attrlist_build("type", "QVR restricted data zone", nullptr, attribute,
                                        value, nullptr, nullptr),
                         attrlist_build("name", nullptr, nullptr), 1, &out);
    char *name = nullptr;
    if (err) {
        DPRINTF(1, "is_vaid_rdz_device from resdb_query: %s\n", text_of(err).c_str());
        err_free(err);
    } else if (const char *n = out ? first(out->res.attrs, "name") : nullptr; n && *n) {
        DPRINTF(2, "get_attr_rdz_name %s: %s\n", value, n);
        name = xstrdup(n);
    }
    reslist_free(out);
    return name;
}

// Looks first at the storage node resource, then at the client resource of the same name. A
// failure or an empty attribute in the first leads on to the second; the caller frees the returned
// list.
val *get_clone_snodes_by_snode(resdb *db, const char *server, const char *storage_node)
{
    if ((!db && !server) || !storage_node)
        return nullptr;
    const struct {
        const char *type, *attribute;
    } tries[] = {{"QVR Storage Node", "clone storage nodes"}, {"QVR client", "storage nodes"}};
    for (const auto &t : tries) {
        reslist *out = nullptr;
        errinfo *err = query(db, server,
                             attrlist_build("type", t.type, nullptr, "name", storage_node, nullptr,
                                            nullptr),
                             attrlist_build(t.attribute, nullptr, nullptr), 1, &out);
        const bool failed = err != nullptr;
        err_free(err);
        const attr *a = !failed && out ? attrlist_find(out->res.attrs, t.attribute) : nullptr;
        // The values are duplicated because they belong to the result list freed on the next line.
        val *copy = a && a->values ? vallist_dup(a->values) : nullptr;
        reslist_free(out);
        if (copy) {
            DPRINTF(2, "get_clone_snodes_by_snode from resdb_query:%s: %s\n", storage_node,
                    copy->text);
            return copy;
        }
    }
    return nullptr;
}

// Goes from the volume name to its pool and from there to the pool's devices. Null stands for a
// failure as well as for no restriction, so the caller cannot tell them apart.
val *pool_restricted_devs(resdb *db, const char *volume_name)
{
    if (!db || !volume_name)
        return nullptr;
    vol_lst *vols = fetchvol_name(volume_name, 0);
    if (!vols || !vols->vol) {
        DPRINTF(3, "pool_restricted_devs(): volume not found\n");
        vol_lst_free_all(vols);
        return nullptr;
    }
    val *devs = nullptr;
    // pool points into the volume record, so vols must stay allocated until the query and the
    // debug output are done.
    if (const char *pool = vols->vol->v_pool) {
        reslist *out = nullptr;
        errinfo *err = query(db, nullptr,
                             attrlist_build("type", "QVR pool", nullptr, "name", pool, nullptr,
                                            nullptr),
                             attrlist_build("name", nullptr, "devices", nullptr, nullptr), 1, &out);
        if (err) {
            DPRINTF(3, "pool_restricted_devs(), error query pool: '%s'\n", text_of(err).c_str());
            err_free(err);
        } else if (const attr *a = out ? attrlist_find(out->res.attrs, "devices") : nullptr;
                   a && a->values) {
            DPRINTF(3, "pool_restricted_devs(),devices restricted to pool '%s'\n", pool);
            devs = vallist_dup(a->values);
        }
        reslist_free(out);
    }
    vol_lst_free_all(vols);
    return devs;
}

// Returns a heap copy of the server resource's name. With neither db nor server the query is
// skipped; that case, a failed query and an empty name all end in the message and null.
char *get_servername_from_rap(resdb *db, const char *server)
{
    reslist *out = nullptr;
    errinfo *err = (db || server)
                       ? query(db, server, attrlist_build("type", "QVR", nullptr, nullptr),
                               attrlist_build("name", nullptr, nullptr), 1, &out)
                       : nullptr;
    // Noted before err is freed, so that the result list is not read after a failed query.
    const bool failed = err != nullptr;
    err_free(err);
    const char *n = !failed && out ? first(out->res.attrs, "name") : nullptr;
    char *name = n && *n ? xstrdup(n) : nullptr;
    reslist_free(out);
    if (!name)
        msg_print(86629, 50000, MSG_STDOUT, "Cannot find Corvane Server name.");
    return name;
}
