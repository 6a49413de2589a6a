// The index browsing messages: "connect index", "list index", "earliest
// index", "get versions", "search index", "get volumes" and "non browser lib
// get volumes", over the browse engine, the index and the media database.
#include "qvr/lib/ra_fslib/ra_index.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/render.h"
#include "module/app/krix_appid.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/versions.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/required_volumes.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/ra_lib/ra_async.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Entries per part of an asynchronous listing: a directory of 2500 names is queued as two parts of
// 1000, and the last 500 stay in the reply list.
constexpr int kPartSize = 1000;
// The most names one listing may return; the 200000th turns the answer into an error that carries
// the full count.
constexpr long kMaxChildren = 199999;
// Seconds in a week. The search for the earliest save halves its interval until it is no wider
// than this, then walks save by save.
constexpr int64_t kWeek = 604800;
// A search batch is closed once its save sets hold more files than this in sum.
constexpr uint64_t kBatchFiles = 100000;
// Records asked for in each round of an index search; the cursor fetches the rest.
constexpr uint32_t kSearchCount = 100;

struct BrowseState {
    // While false, ra_index_server() and ra_index_client() return null, whatever the two strings
    // hold.
    bool connected = false;
    std::string server, client;
    std::vector<vol_t *> volumes;  // the cache, newest first; owned
};

// The one browse state of the process, built on first use. It is shared by all the messages below
// and emptied by ra_index_end().
BrowseState &state()
{
    static BrowseState s;
    return s;
}

gt_obj_t *out_of_memory()
{
    return gt_error_create(__FILE__, __LINE__, 16, 24);
}

gt_obj_t *from_errinfo(errinfo *err)
{
    return gt_error_from_errinfo(__FILE__, __LINE__, err);
}

// True only when the attribute has a first value, so handlers can tell a missing time from a time
// of 0.
bool has_attr(const gt_obj_t *request, const char *name)
{
    gt_val_t *v = nullptr;
    return gt_obj_firstval(request, name, &v) && v;
}

// Reads a time that may have been stored as a plain integer or as a wider type; the value's own
// type decides which union member is valid. An absent attribute gives the fallback.
int64_t time_of(const gt_obj_t *request, const char *name, int64_t fallback)
{
    gt_val_t *v = nullptr;
    if (!gt_obj_firstval(request, name, &v) || !v)
        return fallback;
    return v->type == GT_INT ? v->u.i : v->u.l;
}

// The path in the index's form (the name space's handler), or as given.
std::string index_form(const char *path)
{
    char *(*to)(const char *, char *, size_t) = indexbr_get()->ops.to_index_path;
    if (!to)
        return path;
    // The handler may write into this buffer and return a pointer into it. The return below copies
    // the text into a string before the buffer goes away; a null result falls back to the path as
    // given.
    std::vector<char> buf(RECOVER_PATH_MAX);
    const char *out = to(path, buf.data(), buf.size());
    return out ? out : path;
}

const char *status_text(int msgnum, const char *english)
{
    return render_literal(msgnum, nullptr, english, nullptr);
}

void free_vol(vol_t *v)
{
    if (v)
        vol_rec_free(v);
}

// The entry tree and browse time set aside while a message works without
// them, and put back afterwards (what the message built is freed).
struct SavedTree {
    browse_entry *root;
    int64_t time;
    SavedTree()
    {
        recover_state *rs = recover_state_get();
        root = rs->browse_root;
        time = rs->browse_time;
        // Clearing the shared root hides the saved tree from root_at(), whose first act is to free
        // whatever browse_root points to. Without this the destructor would put back a freed tree.
        rs->browse_root = nullptr;
    }
    // Frees what the message built before the old pointer is restored; in the other order the
    // user's tree would be freed and the new one lost. It runs on each way out of the scope, early
    // returns included.
    ~SavedTree()
    {
        recover_state *rs = recover_state_get();
        freeentries(&rs->browse_root);
        rs->browse_root = root;
        rs->browse_time = time;
    }
    // A copy would restore the same root a second time and free it in between.
    SavedTree(const SavedTree &) = delete;
    SavedTree &operator=(const SavedTree &) = delete;
};

// The root's entries at t (walk mode 1), the tree built before freed.
browse_entry *root_at(int64_t t)
{
    // The old tree reflects another browse time, so it goes before the time is changed. Entry
    // pointers from an earlier call must not be used after this one.
    recover_state *rs = recover_state_get();
    freeentries(&rs->browse_root);
    rs->browse_time = t;
    return createentries_conv("/", 1);
}

// Steps back one second at a time from the root's save time while the time
// stays at or after bound; the last save time that had entries.
int64_t step_back(browse_entry *root, int64_t bound)
{
    // Root must not be null on entry. Example with saves at 500, 300 and 100 and bound 200: the
    // walk starts at 500, looks at 499 and finds 300, looks at 299 and finds 100, which is below
    // the bound, so the result is 300. A root that is already older than bound gives 0.
    recover_state *rs = recover_state_get();
    int64_t result = 0;
    rs->browse_time = root->e_savetime;
    while (rs->browse_time >= bound && root) {
        // Kept in a local because root_at() frees the tree that root belongs to, and the old save
        // time is still needed for the comparison below.
        const int64_t seen = root->e_savetime;
        result = seen;
        root = root_at(rs->browse_time - 1);
        if (root) {
            // A root that does not move back would never end the walk.
            if (root->e_savetime >= seen)
                break;
            rs->browse_time = root->e_savetime;
        }
    }
    return result;
}

// The browse engine answers "nothing" both for a path without entries and
// for an index it could not read. After such an answer one small lookup on
// the session tells them apart: its error, or none when the index answers.
gt_obj_t *index_unanswered()
{
    // Used after a null answer from the browse engine. A null result here means the index did
    // answer, so the caller returns an empty reply instead of an error.
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    if (!h)
        return from_errinfo(err_set(1, ENOTCONN));
    char root[] = "/";
    qvrfx6_query query{};
    query.path = root;
    query.name_space = get_client_namespace();
    qvrfx_last *cursor = nullptr;
    // One record is enough, since only the success of the call matters and the records are thrown
    // away.
    uint32_t count = 1;
    idxrec6 **records = nullptr;
    errinfo *err = index_lookup_6(h, &cursor, &query, &count, &records);
    if (!err)
        index_free_records(count, records);
    // The cursor is released on both outcomes, while the records are released only after a
    // successful lookup.
    std::free(cursor);
    return err ? from_errinfo(err) : nullptr;
}

gt_obj_t *entry_list_error(long count)
{
    return gt_error_new(2, 10027, 1,
                        "144333:Expanding this directory has stopped because the result has too "
                        "many entries: %ld",
                        ARGDESC_LONG, std::to_string(count).c_str());
}

// The child of ep whose name up to its first ":" is component.
browse_entry *child_named(browse_entry *ep, const std::string &component)
{
    // Component "etc" matches the names "etc" and "etc:1" but not "etcetera", because the lengths
    // are compared before the text. The first match in the sibling list is returned, and null when
    // there is none.
    for (browse_entry *c = ep->e_child; c; c = c->e_next) {
        const char *name = c->e_name ? c->e_name : "";
        const char *colon = std::strchr(name, ':');
        const size_t len = colon ? static_cast<size_t>(colon - name) : std::strlen(name);
        if (component.size() == len && component.compare(0, len, name, len) == 0)
            return c;
    }
    return nullptr;
}

// Queues *reply as a part and starts a new list; an error object when the
// part cannot be queued.
gt_obj_t *queue_part(const gt_obj_t *request, gt_objlist_t *reply)
{
    // The list is handed to the sender and not touched again here. The caller's pointer gets a
    // fresh list even when queuing failed, so it never keeps using the one that was passed on.
    errinfo *err = ra_send_async_reply(request, *reply);
    *reply = nullptr;
    gt_objlist_alloc(reply);
    return err ? from_errinfo(err) : nullptr;
}

// Takes over obj in either case: it goes into the list or is freed. This lets callers pass a
// freshly built object straight in, since a null from a failed build also comes back as false.
bool insert(gt_objlist_t *reply, gt_obj_t *obj)
{
    if (obj && gt_objlist_insertobjptr(reply, obj))
        return true;
    gt_obj_free(obj);
    return false;
}

// Builds the object shared by a required volume and its clones. Null strings become empty ones,
// but vol itself must not be null. "save set" is added only when ssname is given, which is how
// clone objects differ in shape from the volume's own.
gt_obj_t *volume_object(const char *server, const char *client, const char *kind, const char *name,
                        const char *location, const vol_t *vol, bool clone, const char *ssname,
                        const char *status)
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    if (!obj)
        return nullptr;
    bool ok = gt_obj_setstring(obj, "server", server ? server : "") &&
              gt_obj_setstring(obj, "client", client ? client : "") &&
              gt_obj_setstring(obj, "object_type", kind) &&
              gt_obj_setstring(obj, "volume name", name ? name : "") &&
              gt_obj_setstring(obj, "volume location", location ? location : "") &&
              gt_obj_setstring(obj, "volume pool", vol->v_pool ? vol->v_pool : "") &&
              gt_obj_setstring(obj, "media family", vol->v_family ? vol->v_family : "") &&
              gt_obj_setstring(obj, "media type", vol->v_ftype ? vol->v_ftype : "") &&
              gt_obj_setbool(obj, "clone volume", clone ? 1 : 0) &&
              gt_obj_setstring(obj, "status", status);
    if (ok && ssname)
        ok = gt_obj_setstring(obj, "save set", ssname);
    // The chain above stops at the first setter that fails, so a partly filled object is dropped
    // here and not sent.
    if (!ok) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

// "Unknown" is the placeholder that ra_index_entry_to_obj() writes for a missing name, so it is
// filtered out before any media database lookup.
bool usable_volume_name(const char *name)
{
    return name && *name && std::strcmp(name, "Unknown") != 0;
}

}  // namespace

// The text belongs to the browse state. The pointer holds until the next "connect index" or
// ra_index_end(), so a caller that needs it longer must copy it.
const char *ra_index_server()
{
    return state().connected ? state().server.c_str() : nullptr;
}

const char *ra_index_client()
{
    return state().connected ? state().client.c_str() : nullptr;
}

// Finds a volume by name, or by id when name is null, first in the cache and then in the media
// database. The cache owns the result, which stays valid until ra_index_end(); callers must not
// free it. A volume that is not found is not remembered, so asking again queries the database
// again.
const vol_t *ra_lookup_volume(const char *name, const qjui_t *id)
{
    if (!name && !id)
        return nullptr;
    auto &cache = state().volumes;
    auto matches = [&](const vol_t *v) {
        return name ? v->v_name && std::strcmp(v->v_name, name) == 0
                    : qjui_cmp(&v->v_volid, id) == 0;
    };
    for (size_t i = 0; i < cache.size(); ++i)
        if (matches(cache[i])) {
            if (i == 0)
                return cache[0];
            // Each hit moves the volume one place forward, so volumes in frequent use drift to the
            // front of this linear search: with A, B, C cached, a hit on C leaves A, C, B. Only
            // pointers move, so results handed out earlier stay valid.
            std::swap(cache[i], cache[i - 1]);
            return cache[i - 1];
        }
    vol_lst *list = name ? fetchvol_name(name, 0) : fetchvol_ids(id, 0);
    std::vector<vol_t *> fetched;
    while (list) {
        vol_lst *next = list->next;
        // The record passes to the cache, and only the list node around it is freed.
        if (list->vol)
            fetched.push_back(list->vol);
        std::free(list);
        list = next;
    }
    // All fetched records enter the cache before the match is tested, so those that do not match
    // still have an owner and are freed at the end.
    cache.insert(cache.begin(), fetched.begin(), fetched.end());
    for (vol_t *v : fetched)
        if (matches(v))
            return v;
    return nullptr;
}

// Turns a browse entry into a reply object. A non-null name replaces the entry's own, which lets
// versions and search hits carry the path as the caller knows it. Server and client come from the
// connected state, not from the request. With volumes set, volume and device details are added.
gt_obj_t *ra_index_entry_to_obj(const browse_entry *ep, const char *name, bool volumes)
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    if (!obj)
        return nullptr;
    // The value setter takes an address and a length, so the size needs a local of exactly the
    // type it is declared as.
    const uint64_t size = static_cast<uint64_t>(ep->e_size);
    const BrowseState &s = state();
    bool ok = gt_obj_setstring(obj, "server", s.server.c_str()) &&
              gt_obj_setstring(obj, "client", s.client.c_str()) &&
              gt_obj_setstring(obj, "name", name ? name : (ep->e_name ? ep->e_name : "")) &&
              gt_obj_setstring(obj, "record", (ep->e_flags & E_PARTIAL) ? "partial" : "full") &&
              gt_obj_setstring(obj, "object_type", entry_isdir(ep) ? "dir" : "file") &&
              gt_obj_setstring(obj, "filesystem type",
                               get_client_namespace() == 1 ? "unix" : "windows") &&
              gt_obj_settime(obj, "savetime", ep->e_savetime) &&
              gt_obj_settime(obj, "mtime", ep->e_mtime) &&
              gt_obj_setvalue(obj, "size", GT_ULONG, &size, sizeof size);
    if (ok && volumes) {
        // A version entry keeps its volume text where a tree entry keeps its parent.
        const char *text = (ep->e_flags & E_DETACHED) && ep->e_parent
                               ? reinterpret_cast<const char *>(ep->e_parent)
                               : nullptr;
        std::string volume = "Unknown", device = "Unknown";
        bool has_device = false;
        // "VOL1 at drive2" gives volume "VOL1" and device "drive2". Plain "VOL1" has no device,
        // and neither has "VOL1 at " with nothing after it, which is what the test on at + 4, the
        // length of the separator, catches. The device then stays "Unknown".
        if (text && *text) {
            const std::string t = text;
            const size_t at = t.find(" at ");
            volume = at == std::string::npos ? t : t.substr(0, at);
            if (at != std::string::npos && at + 4 < t.size()) {
                device = t.substr(at + 4);
                has_device = true;
            }
            // Text that begins with the separator leaves an empty volume name, which is reported
            // like a missing one.
            if (volume.empty())
                volume = "Unknown";
        }
        ok = gt_obj_setstring(obj, "volume name", volume.c_str()) &&
             gt_obj_setstring(obj, "device_name", device.c_str());
        // Looks up the volume only if the attributes so far were set and the name is a real one.
        // When nothing is found, the object goes out without media type, location and status.
        const vol_t *vol = ok && usable_volume_name(volume.c_str())
                               ? ra_lookup_volume(volume.c_str(), nullptr)
                               : nullptr;
        if (vol) {
            // A device in the volume text means the volume is mounted and outranks the flag in the
            // volume record, which is consulted only when no device was named.
            const char *status = has_device            ? status_text(30324, "On-line")
                                 : (vol->v_misc2 & 1u) ? status_text(73429, "Near-line")
                                                       : status_text(0, "Off-line");
            ok = gt_obj_setstring(obj, "media type", vol->v_ftype ? vol->v_ftype : "") &&
                 gt_obj_setstring(obj, "volume location",
                                  vol->v_location && *vol->v_location ? vol->v_location
                                                                      : "Unknown") &&
                 gt_obj_setstring(obj, "status", status);
        }
    }
    if (!ok) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

gt_obj_t *ra_connect_index(gt_obj_t *request)
{
    const char *server = gt_obj_getstring(request, "server");
    const char *client = gt_obj_getstring(request, "client");
    if (!server || !client)
        return out_of_memory();
    // The thread's index session and recover stream go with the old browse.
    qvr_exit();
    // From here on the two names are what ra_index_server(), ra_index_client() and the reply
    // objects use. They are copied, so they do not depend on the request staying alive.
    BrowseState &s = state();
    s.server = server;
    s.client = client;
    s.connected = true;
    const char *ndmp = gt_obj_getstring(request, "ndmp");
    // A request without "applicationID" is treated as application 1.
    const int appid = has_attr(request, "applicationID") ? gt_obj_getint(request, "applicationID")
                                                         : 1;
    // Picks the client's name space, 0 meaning undecided. An "ndmp" of "Yes", in any letter case,
    // outranks the application id; the id then decides, and ids not listed take the native name
    // space.
    uint32_t ns = 0;
    if (ndmp && strcasecmp(ndmp, "Yes") == 0)
        ns = 1;
    else if (appid == 1)
        ns = get_fs_namespace(server);
    else if (appid == 17)
        ns = 7;
    else if (appid == 15)
        ns = 8;
    else
        ns = static_cast<uint32_t>(get_native_namespace());
    // Only an undecided name space on a client other than the server costs a query for the
    // client's operating system. A failed query is logged and the connection goes on.
    if (ns == 0 && std::strcmp(server, client) != 0) {
        char *os = nullptr;
        if (!qvr_get_client_os(server, client, &os)) {
            msg_print(199532, 52000, MSG_LOG, "Unable to retrieve '%s' client details.\n",
                      ARGDESC_STRING, client);
        } else if (os) {
            // Windows is matched by its first seven characters, so text that continues after the
            // word still counts, while "Linux" must match in full. Any other system leaves the
            // choice at 0.
            if (std::strncmp(os, "Windows", 7) == 0)
                ns = 2;
            else if (std::strcmp(os, "Linux") == 0)
                ns = 1;
        }
        std::free(os);
    }
    // An undecided name space is not stored, so the one already in force stays.
    if (ns)
        set_client_namespace(ns);
    char program[4096] = "";
    // readlink() does not terminate its result, so one byte is kept back for the zero that the
    // next line writes. On failure it returns -1 and the program name becomes empty.
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    program[n > 0 ? n : 0] = '\0';
    if (errinfo *err = indexbr_init(program))
        return from_errinfo(err);
    // The agent speaks to the server as the module's application.
    krix_auth_as_module();
    char path[1] = "";
    if (errinfo *err = recover_session_init(client, server, path, appid, 0))
        return from_errinfo(err);
    return nullptr;
}

// Lists the children of one directory at one browse time. The tree is kept in the recover state
// between calls, so opening a subdirectory at the same time reuses what was already read.
gt_obj_t *ra_list_index(gt_obj_t *request, gt_objlist_t *reply)
{
    const char *name = gt_obj_getstring(request, "name");
    if (!has_attr(request, "start time") || !name)
        return out_of_memory();
    recover_state *rs = recover_state_get();
    const int64_t start = time_of(request, "start time", 0);
    // Entries belong to one browse time, so a tree built for another time is dropped before the
    // new time is set.
    if (rs->browse_time && rs->browse_time != start)
        freeentries(&rs->browse_root);
    rs->browse_time = start;
    browse_entry *ep = nullptr;
    if (std::strcmp(name, "/") == 0) {
        ep = createentries_conv("/", 2);
    } else {
        ep = rs->browse_root ? rs->browse_root : createentries_conv("/", 2);
        const std::string path = name;
        // Starts behind the leading slash. For "/usr//lib/" the pieces are "usr", empty, "lib" and
        // empty; the empty ones are skipped, so doubled and trailing slashes make no difference.
        size_t at = 1;
        while (ep && at <= path.size()) {
            size_t end = path.find('/', at);
            if (end == std::string::npos)
                end = path.size();
            const std::string component = path.substr(at, end - at);
            at = end + 1;
            if (component.empty())
                continue;
            // A directory that already has children is not expanded again. If the component is not
            // among them, ep becomes null and the walk ends.
            if (!ep->e_child)
                expand_ep(ep, 2);
            ep = child_named(ep, component);
        }
        if (ep)
            ep = expand_ep(ep, 2);
    }
    // A null entry may mean an unknown path or an unreadable index. The check returns an error for
    // the second and null, thus an empty listing, for the first.
    if (!ep)
        return index_unanswered();
    const bool async = ra_is_message_async(request) != 0;
    long listed = 0;
    int since_part = 0;
    for (browse_entry *c = ep->e_child; c; c = c->e_next) {
        // Of consecutive versions of one name, the last one stands for it.
        if (c->e_next && c->e_next->e_name && c->e_name &&
            std::strcmp(c->e_next->e_name, c->e_name) == 0)
            continue;
        // Once over the limit, the remaining siblings are still counted, with the same rule for
        // consecutive versions, so the error names the real size. The count starts after c because
        // c has just been counted.
        if (++listed > kMaxChildren) {
            for (browse_entry *r = c->e_next; r; r = r->e_next)
                if (!r->e_next || !r->e_next->e_name || !r->e_name ||
                    std::strcmp(r->e_next->e_name, r->e_name) != 0)
                    ++listed;
            return entry_list_error(listed);
        }
        if (!insert(reply, ra_index_entry_to_obj(c, nullptr, false)))
            return out_of_memory();
        // Only asynchronous requests are split. Entries since the last full part stay in the reply
        // list for the caller to send.
        if (async && ++since_part >= kPartSize) {
            since_part = 0;
            if (gt_obj_t *err = queue_part(request, reply))
                return err;
        }
        // Cancelling is not an error here: what was gathered so far stays in the reply.
        if (ra_is_cancelled())
            break;
    }
    return nullptr;
}

// Finds the earliest save time between a and b by bisection, relying on a root that has entries at
// one time also having them later. Example in seconds: a = 0, b = 2419200, one save at 1500000.
// Nothing at 1209600 moves a there; entries at 1814400 move b there; the interval is now one week,
// and stepping back from 1512000 finds 1500000. It discards the current browse tree, so callers
// set theirs aside first.
int64_t ra_find_earliest_savetime(int64_t a, int64_t b)
{
    recover_state *rs = recover_state_get();
    // Written as a difference so that the sum of two large times cannot overflow.
    int64_t c = a + (b - a) / 2;
    browse_entry *root = nullptr;
    for (;;) {
        root = root_at(c);
        // Tested after the root is built, so on leaving the loop root is the tree for the final c.
        if (b - a <= kWeek)
            break;
        if (root) {
            freeentries(&rs->browse_root);
            // The next midpoint is worked out before b and c are overwritten, since it needs the
            // old c.
            const int64_t next = a + (c - a) / 2;
            b = c;
            c = next;
        } else {
            const int64_t next = c + (b - c) / 2;
            a = c;
            c = next;
        }
    }
    int64_t result = 0;
    if (root) {
        // a equals c only when the interval is at most one second wide. The root's save time is
        // then returned directly, even if older than a: with a = b = 100 and the last save at 90
        // the result is 90, where stepping back with bound 100 would give 0.
        result = a == c ? root->e_savetime : step_back(root, a);
    } else {
        // Nothing exists at c, so the earliest save, if there is one, lies between c and b. The
        // tree is built at the upper end and walked back down to c.
        root = root_at(b);
        if (root)
            result = step_back(root, c);
    }
    freeentries(&rs->browse_root);
    return result;
}

gt_obj_t *ra_earliest_index(gt_obj_t *request, gt_objlist_t *reply)
{
    if (!has_attr(request, "start time") || !has_attr(request, "end time"))
        return out_of_memory();
    int64_t when = 0;
    {
        // The inner scope ends before the reply is built, so the caller's tree and browse time are
        // back in place by the time the index is probed.
        SavedTree saved;
        when = ra_find_earliest_savetime(time_of(request, "start time", 0),
                                         time_of(request, "end time", 0));
    }
    // Zero stands for no save found. It is an error only if the index cannot be read; otherwise an
    // object with save time 0 is sent.
    if (when == 0)
        if (gt_obj_t *error = index_unanswered())
            return error;
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    if (!obj || !gt_obj_setstring(obj, "object_type", "earliest index") ||
        !gt_obj_settime(obj, "savetime", when) || !insert(reply, obj))
        return out_of_memory();
    return nullptr;
}

gt_obj_t *ra_get_versions(gt_obj_t *request, gt_objlist_t *reply)
{
    const char *name = gt_obj_getstring(request, "name");
    if (!has_attr(request, "start time") || !name)
        return gt_error_new(2, 41, 1, "18904:Required attribute missing");
    // The lookup works without the browse tree, which is put back on return, so a listing in
    // progress is not disturbed.
    SavedTree saved;
    // The index form serves the lookup only; the reply objects carry the name exactly as
    // requested.
    const std::string path = index_form(name);
    browse_entry *versions = getversions(path.c_str(), time_of(request, "start time", 0), 100,
                                         nullptr);
    if (!versions)
        return index_unanswered();
    gt_obj_t *error = nullptr;
    for (browse_entry *v = versions; v && !error; v = v->e_next)
        if (!insert(reply, ra_index_entry_to_obj(v, name, true)))
            error = out_of_memory();
    // The chain of versions is owned here and freed after success and failure alike; the objects
    // in the reply were built from it beforehand.
    freeentries(&versions);
    return error;
}

// Runs one index search over the save times first to last and adds an object for each hit. Hits
// already added stay in reply when a later round fails.
gt_obj_t *ra_search_index_batch(const char *path, const char *name, int mode, int64_t first,
                                int64_t last, gt_objlist_t *reply)
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    if (!h)
        return from_errinfo(err_set(1, ENOTCONN));
    // The search structure holds non-const pointers into these two strings, so they must live,
    // unchanged in size, until the loop is done.
    std::string p = path ? path : "", n = name ? name : "";
    qvrfx6_search search{};
    search.text1 = p.data();
    search.text2 = n.data();
    search.number = 0;
    search.qtime.match = mode;
    search.qtime.time = first;
    search.qtime.range = {first, last};
    qvrfx_last *cursor = nullptr;
    gt_obj_t *error = nullptr;
    do {
        // The count goes in as the number wanted and comes back as the number found, so it is set
        // afresh in each round.
        uint32_t count = kSearchCount;
        idxrec6 **records = nullptr;
        if (errinfo *err = index_search_6(h, &cursor, &search, &count, &records)) {
            error = from_errinfo(err);
            break;
        }
        for (uint32_t i = 0; i < count && !error; ++i) {
            const idxrec6 *rec = records ? records[i] : nullptr;
            // A record without a file name cannot be turned into a reply and is passed over
            // without ending the search.
            if (!rec || !rec->sr_filename)
                continue;
            const std::string ipath = index_form(rec->sr_filename);
            browse_entry *ep = getversions_nolookup(ipath.c_str(), rec);
            if (!ep)
                continue;
            if (!insert(reply, ra_index_entry_to_obj(ep, rec->sr_filename, true)))
                error = out_of_memory();
            freeentries(&ep);
        }
        // Runs after an insert error as well, since that only ends the inner loop. A failed search
        // has left the outer loop before this point.
        index_free_records(count, records);
    } while (cursor && !error);
    std::free(cursor);
    return error;
}

// Searches the index in batches of save sets, so that each index query covers a limited span of
// times and an asynchronous caller gets results as they arrive.
gt_obj_t *ra_search_index(gt_obj_t *request, gt_objlist_t *reply)
{
    const char *name = gt_obj_getstring(request, "name");
    if (!name)
        return out_of_memory();
    const char *path = gt_obj_getstring(request, "path");
    const int64_t from = time_of(request, "start time", 0);
    // Without an end time the window reaches to the largest signed 32-bit number of seconds.
    const int64_t to = time_of(request, "end time", 2147483647);
    const std::string server = state().server, client = state().client;
    mmdb_server(server.c_str());
    if (mmdb_getstatus() < 0)
        return out_of_memory();
    mmdb_range range{from, to, 0};
    qjui_t after{};
    ssr_rslt *result = old_fetchss_range(client.c_str(), nullptr, nullptr, &range, 0, nullptr,
                                         &after, 0);
    // A null result with an error is retried once on a renewed media database connection. Without
    // an error nothing matched, so a retry would be pointless.
    if (!result) {
        if (errinfo *err = mmdb_get_error()) {
            err_free(err);
            mmdb_deactivate();
            mmdb_server(server.c_str());
            result = old_fetchss_range(client.c_str(), nullptr, nullptr, &range, 0, nullptr, &after,
                                       0);
        }
    }
    if (!result) {
        // Nothing matched is an empty answer; a query that failed is its error.
        if (errinfo *err = mmdb_get_error())
            return from_errinfo(err);
        return nullptr;
    }
    // The XDR routine frees what the result points to, and the structure itself is freed
    // separately. Each return after this point must go through here.
    auto release = [&] {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), result);
        std::free(result);
    };
    if (result->status != MMDB_OK) {
        // The error sits inside the result, so a duplicate is passed on before the result is
        // released.
        gt_obj_t *error = from_errinfo(err_dup(&result->err));
        release();
        return error;
    }
    ss_t **sorted = nullptr;
    // The batches below take the first save set's time as the lower end of the range, so they
    // depend on the array running from oldest to newest. The array is freed apart from the save
    // sets.
    const uint32_t count = ss_sortbydate(result->list, &sorted);
    const bool async = ra_is_message_async(request) != 0;
    gt_obj_t *error = nullptr;
    bool open = false;
    int64_t first = 0;
    uint64_t files = 0;
    for (uint32_t i = 0; i < count && !error; ++i) {
        const ss_t *ss = sorted[i];
        const bool last = i + 1 == count;
        const char *ssname = ss->ss_name ? ss->ss_name : "";
        // Bootstrap and index save sets are passed over, except in the last place, where the save
        // set is still needed to close an open batch.
        if (!last &&
            (std::strcmp(ssname, "bootstrap") == 0 || std::strncmp(ssname, "index:", 6) == 0))
            continue;
        if (!open) {
            open = true;
            first = ss->ss_time;
        }
        files += ss->ss_nfiles;
        // A batch ends at a level 0 save set, at the file limit or at the end of the list. Three
        // save sets of 60000, 30000 and 20000 files, none at level 0, pass 100000 at the third, so
        // one query spans all three times.
        if (ss->ss_level == 0 || files > kBatchFiles || last) {
            files = 0;
            // A batch with a single save time uses match mode 1; one that spans several times uses
            // mode 8 with the range from first to this save set.
            error = ra_search_index_batch(path, name, first == ss->ss_time ? 1 : 8, first,
                                          ss->ss_time, reply);
            if (error)
                break;
            open = false;
            // Each finished batch but the last is sent as a part of its own; the last stays in
            // reply as the final answer.
            if (!last && async)
                error = queue_part(request, reply);
        }
        if (ra_is_cancelled())
            break;
    }
    std::free(sorted);
    release();
    return error;
}

// Adds the required volume itself and then the volumes holding clones of the given save sets. A
// null sslist gives the volume alone.
gt_obj_t *ra_get_volumes(const volinfo *required, const vol_t *vol, const ss_lst *sslist,
                         const char *server, const char *client, const char *kind,
                         gt_objlist_t *reply)
{
    const uint32_t st = required->status;
    // The codes are compared as whole values, so only 4, 12 and 8 have a meaning here and any
    // other number reads as "Off-line".
    const char *status = st == 4 || st == 12 ? status_text(30324, "On-line")
                         : st == 8           ? status_text(73429, "Near-line")
                                             : status_text(30325, "Off-line");
    gt_obj_t *self = volume_object(server, client, kind, required->name, required->location, vol,
                                   false, nullptr, status);
    if (!self)
        return out_of_memory();
    if (!insert(reply, self))
        return nullptr;
    for (const ss_lst *n = sslist; n; n = n->next) {
        if (!n->ss)
            continue;
        qjui_t *ids = nullptr;
        const int count = ss_clone_to_vols(n->ss, 0, &ids);
        for (int i = 0; i < count; ++i) {
            // Lookup by id may grow and reorder the cache, but vol stays valid because the cache
            // stores pointers and the records do not move.
            const vol_t *clone = ra_lookup_volume(nullptr, &ids[i]);
            if (!clone)
                continue;
            // There is no required-volume status for a clone, so its status is derived from
            // whether a location is recorded.
            const bool located = clone->v_location && *clone->v_location;
            gt_obj_t *obj = volume_object(server, client, kind, clone->v_name, clone->v_location,
                                          clone, true, n->ss->ss_name ? n->ss->ss_name : "",
                                          located ? status_text(30324, "On-line")
                                                  : status_text(30325, "Off-line"));
            if (!insert(reply, obj))
                break;
        }
        std::free(ids);
    }
    return nullptr;
}

// Marks the requested paths in the browse tree for each item and asks which volumes the marked
// entries need.
gt_obj_t *ra_get_browse_volumes(gt_obj_t *request, gt_objlist_t *reply)
{
    const char *server = gt_obj_getstring(request, "server");
    const char *client = gt_obj_getstring(request, "client");
    gt_attr_t *items = nullptr;
    if (!server || !client || !gt_obj_findattr(request, &items, "recover stdin") || !items)
        return out_of_memory();
    recover_state *rs = recover_state_get();
    // Remembers whether this message replaced the tree. A tree taken over from an earlier listing
    // is left for the next one; a tree built here is freed at the end.
    bool built = false;
    gt_obj_t *error = nullptr;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    for (gt_val_t *v = nullptr; !error && gt_attr_nextval(items, &v, &cursor) && v;) {
        gt_attrlist_t item = gt_val_getlist(v);
        gt_val_t *when = nullptr;
        gt_attr_t *list = nullptr;
        if (!gt_attrlist_firstval(item, "browse time", &when) || !when ||
            !gt_attrlist_findattr(item, &list, "recover list") || !list) {
            error = out_of_memory();
            break;
        }
        const int64_t t = when->type == GT_INT ? when->u.i : when->u.l;
        // The tree is reused when it already shows the wanted time, which also lets consecutive
        // items of one browse time share it.
        if (t != rs->browse_time || !rs->browse_root) {
            // No entries at this time ends the loop without an error; volumes found for earlier
            // items stay in the reply.
            if (!root_at(t))
                break;
            built = true;
        }
        gt_cursor_t pc;
        gt_cursor_init(&pc);
        for (gt_val_t *p = nullptr; gt_attr_nextval(list, &p, &pc) && p;) {
            const char *text = gt_val_getstring(p);
            if (!text)
                continue;
            const std::string ipath = index_form(text);
            // The path is looked up in the tree first and its entries are created only when it is
            // not there yet.
            browse_entry *ep = lookupentry_conv(ipath.c_str(), 0, 0);
            if (!ep)
                ep = createentries_conv(ipath.c_str(), 1);
            // A path listed twice is marked once; a path that cannot be found is ignored.
            if (ep && !(ep->e_flags & E_MARKED))
                mark_entry(ep, E_MARKED, 1);
        }
        ss_lst *sslist = nullptr;
        volinfo *needed = get_required_volumes(rs->browse_root, &sslist);
        for (volinfo *r = needed; r && !error; r = r->next) {
            if (!usable_volume_name(r->name))
                continue;
            if (const vol_t *vol = ra_lookup_volume(r->name, nullptr))
                error = ra_get_volumes(r, vol, sslist, server, client, "get volumes", reply);
        }
        // Both lists are rebuilt for each item and freed here even after an error, because the
        // error ends only the inner loop before this point.
        free_volinfo_list(&needed);
        ss_lst_free_all(sslist);
    }
    if (built)
        freeentries(&rs->browse_root);
    return error;
}

// Finds the volumes for recoveries made by save time instead of through the browse tree: all items
// go to the server in one call, and the answers are matched to the requests by position.
gt_obj_t *ra_get_nonbrowse_volumes(gt_obj_t *request, gt_objlist_t *reply)
{
    const char *server = gt_obj_getstring(request, "server");
    const char *client = gt_obj_getstring(request, "client");
    gt_attr_t *items = nullptr;
    if (!server || !client || !gt_obj_findattr(request, &items, "recover stdin") || !items)
        return out_of_memory();
    std::vector<ssreq> req;
    gt_cursor_t cursor;
    gt_cursor_init(&cursor);
    for (gt_val_t *v = nullptr; gt_attr_nextval(items, &v, &cursor) && v;) {
        gt_attrlist_t item = gt_val_getlist(v);
        gt_val_t *when = nullptr, *size = nullptr;
        gt_attr_t *list = nullptr;
        if (!gt_attrlist_firstval(item, "browse time", &when) || !when ||
            !gt_attrlist_firstval(item, "recover list size", &size) || !size ||
            !gt_attrlist_findattr(item, &list, "recover list") || !list)
            return out_of_memory();
        const int64_t t = when->type == GT_INT ? when->u.i : when->u.l;
        uint64_t n = 0;
        // The size is first read as an unsigned long; if that yields 0, the value is read again as
        // an integer.
        gt_val_get(size, GT_ULONG, &n);
        if (!n)
            n = static_cast<uint64_t>(gt_val_getint(size));
        req.push_back({t, 0, n, 0});
    }
    // An empty item list gives an empty answer without calling the server.
    if (req.empty())
        return nullptr;
    // The request points straight into the vector, which must not grow until the call has
    // returned.
    ssreqa a{static_cast<uint32_t>(req.size()), req.data()};
    volumes_reply answer{};
    if (errinfo *err = qvr_volumes(&a, &answer)) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &answer);
        return from_errinfo(err);
    }
    std::vector<volinfo> required(answer.vr_disps.disp_len);
    // Bounded by both lengths, because each answer needs the save time of the request at the same
    // index.
    for (uint32_t i = 0; i < answer.vr_disps.disp_len && i < req.size(); ++i) {
        const disposition &d = answer.vr_disps.disp_val[i];
        volinfo_set(&required[i], d.d_name, req[i].sq_savetime, 0, 0,
                    static_cast<uint32_t>(d.d_code));
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &answer);
    gt_obj_t *error = nullptr;
    // After an error the loop still visits the remaining elements, as their strings have to be
    // freed.
    for (volinfo &r : required) {
        if (!error) {
            // A one-element list on the stack lets a single save set pass through the same
            // function as a whole list. Without a save set, null is passed instead and no clones
            // are looked for.
            ss_lst node{fetchss_time(qvr_get_clientname(), r.savetime, 1), nullptr};
            if (usable_volume_name(r.name))
                if (const vol_t *vol = ra_lookup_volume(r.name, nullptr))
                    error = ra_get_volumes(&r, vol, node.ss ? &node : nullptr, server, client,
                                           "non browser lib get volumes", reply);
            if (node.ss)
                ss_rec_free(node.ss);
        }
        // The structures live in the vector, so only the strings they point to are freed one by
        // one.
        std::free(r.text);
        std::free(r.name);
        std::free(r.location);
    }
    return error;
}

// Ends the browse. Volume pointers obtained from ra_lookup_volume() and text from the two name
// getters are invalid afterwards.
void ra_index_end()
{
    recover_state *rs = recover_state_get();
    if (rs->browse_root) {
        // A name space may bring its own clean-up for the tree; the general one is the fallback,
        // and neither runs when no tree exists.
        if (indexbr_get()->ops.entry_done)
            indexbr_get()->ops.entry_done();
        else
            indexbr_entry_done();
    }
    BrowseState &s = state();
    for (vol_t *v : s.volumes)
        free_vol(v);
    s.volumes.clear();
    s.server.clear();
    s.client.clear();
    s.connected = false;
}

// Exact, case-sensitive match. The names must be kept in step with the handler below, which
// answers an unlisted type with an error.
int ra_index_is_message(const char *msgtype)
{
    for (const char *name : {"connect index", "list index", "earliest index", "get versions",
                             "search index", "get volumes", "non browser lib get volumes"})
        if (std::strcmp(msgtype, name) == 0)
            return 1;
    return 0;
}

// Dispatches one message, whose type must not be null. Null means success, with the objects in
// reply, which may be empty; otherwise the error object is returned.
gt_obj_t *ra_index_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    const std::string t = msgtype;
    if (t == "connect index")
        return ra_connect_index(request);
    if (t == "list index")
        return ra_list_index(request, reply);
    if (t == "earliest index")
        return ra_earliest_index(request, reply);
    if (t == "get versions")
        return ra_get_versions(request, reply);
    if (t == "search index")
        return ra_search_index(request, reply);
    if (t == "get volumes")
        return ra_get_browse_volumes(request, reply);
    if (t == "non browser lib get volumes")
        return ra_get_nonbrowse_volumes(request, reply);
    return gt_error_create(__FILE__, __LINE__, 8, 23);
}
