// Lookups of the XBSA application name spaces and of MEDITECH.
#include "qvr/browser/engine/app_lookup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/entry_fill.h"
#include "qvr/browser/engine/fs_listing.h"
#include "qvr/browser/engine/fs_lookup.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/xbsa.h"

namespace {

// The XDR free routine releases only what the record points to, so the record itself is freed
// separately. Clearing rec makes a second call do nothing. The lookups need that: a reply freed
// after expand_check stops the expansion is freed again when the lookup also turns out cancelled.
void free_reply(qvr_lookup_reply *reply)
{
    if (!reply || !reply->rec)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), reply->rec);
    free(reply->rec);
    reply->rec = nullptr;
}

// Leaves the descriptor zeroed, so freeing it again is harmless; mssql_lookupname does so on a
// descriptor that get_object_attrs has already released.
void free_desc(qxbsa_objectdescriptor_t *desc)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qxbsa_objectdescriptor_t), desc);
    *desc = {};
}

void free_meta(app_metadata_t *meta)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_app_metadata_t), meta);
    *meta = {};
}

// Frees the whole chain from list on. Only the local copy of the pointer is handed to the XDR
// routine, so a caller that goes on must reset its own.
void free_listing(dosdirentry *list)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dosdirentry), &list);
}

// A listing from bytes; false when they do not decode (nothing kept then).
bool decode_listing(const char *bytes, uint32_t len, dosdirentry **out)
{
    *out = nullptr;
    if (!bytes || !len)
        return false;
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes), len, XDR_DECODE);
    bool ok = xdr_dosdirentry(&x, out);
    XDR_DESTROY(&x);
    // A decode can fail after allocating some items, so the part already built is released here.
    if (!ok) {
        free_listing(*out);
        *out = nullptr;
    }
    return ok;
}

bool ends_with_slash(const char *s)
{
    size_t n = s ? strlen(s) : 0;
    return n > 0 && s[n - 1] == '/';
}

// Sets both marks looks_like_dir can go by, the container flag and the directory attribute. An
// entry without application data stays as it was.
void make_container(browse_entry *ep)
{
    if (app_entry_data *d = entry_appdata(ep)) {
        d->appflags |= APPF_CONTAINER;
        d->attrs |= NTATTR_DIRECTORY;
    }
}

bool looks_like_dir(const browse_entry *ep)
{
    return entry_isdir(ep) || entry_iscontainer(ep);
}

// Containers are indexed under a path ending in a slash. A container at "/a/b" gives "/a/b/", one
// with an empty path gives "/", and a plain item keeps "/a/b".
std::string with_slash(const char *path, const browse_entry *ep)
{
    std::string p = path ? path : "";
    if (looks_like_dir(ep) && (p.empty() || p.back() != '/'))
        p += '/';
    return p;
}

// Looks the browse path up at time; true with a record in *reply. An index
// that did not answer stops the expansion: the path is not known missing.
bool lookup(const std::string &path, int64_t time, qvr_lookup_reply *reply)
{
    // Cleared before the index is asked, so a cancel seen after the call belongs to this lookup
    // and not to an earlier one.
    recover_state_get()->cancel = 0;
    char ipath[RECOVER_PATH_MAX];
    indexbr_to_index_path(path.c_str(), ipath, sizeof ipath);
    *reply = {};
    const lookup_result got = getlr_checked(ipath, static_cast<int>(time), reply);
    // Rewritten by each lookup, so it describes the latest one only; read it before looking up
    // anything else.
    indexbr_get()->index_failed = got == LOOKUP_FAILED;
    if (got == LOOKUP_FAILED)
        indexbr_get()->stop_expand = 1;
    return got == LOOKUP_FOUND;
}

// An item name that is one component once its directory mark is removed.
bool plain_component(const std::string &name)
{
    // Refuses names that would change the path they are joined to: "db1" passes, while "..", "a/b"
    // and the empty name do not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.size() < RECOVER_PATH_MAX;
}

// bsa and sql follow continuation items, medi takes them as ordinary names. sql leaves out items
// ending in a slash and compares names exactly; the other two ignore case.
enum class listing_rules { bsa, sql, medi };

// Makes the listing's items children of ep, following continuations as stored.
// Takes the listing over.
void add_listing(browse_entry *ep, const std::string &path, dosdirentry *list, int64_t time,
                 listing_rules rules)
{
    indexbr_state *st = indexbr_get();
    // Decided once, before items are added: an entry that starts without children skips the search
    // for existing names altogether, which spares a scan of the siblings for each item.
    const bool had_children = ep->e_child != nullptr;
    dosdirentry *head = list;
    for (dosdirentry *item = head; item;) {
        const char *raw = item->name ? item->name : "";
        if (strcmp(raw, ".") == 0 || strcmp(raw, "..") == 0) {
            item = item->next;
            continue;
        }
        if (rules != listing_rules::medi && is_continuation_name(raw, 2)) {
            DPRINTF(5, "bsa_lookupname #3 - set Quit=%s\n",
                    recover_state_get()->cancel ? "TRUE" : "FALSE");
            // raw points into the current chunk, so the continuation is fetched before that chunk
            // is freed.
            dosdirentry *more = bsa_dircont(path.c_str(), raw, time);
            if (recover_state_get()->cancel) {
                DPRINTF(5, "bsa_lookupname #4 - set Quit=%s\n", "TRUE");
                lookup_cancelled();
                // The new chunk has not been joined to head yet, so it is freed here; the old one
                // is freed after the loop.
                free_listing(more);
                ep->e_flags |= E_PARTIAL;
                break;
            }
            if (!more)
                break;
            // The continuation replaces the chunk that named it, and items behind the continuation
            // item are not visited. head moves along, so the release at the end frees the chunk in
            // use.
            free_listing(head);
            head = item = more;
            continue;
        }
        std::string name = raw;
        // The length test keeps a lone "/" from becoming an empty container name; it stays "/" and
        // is then refused. "Data/" becomes the container "Data".
        const bool container = name.size() > 1 && name.back() == '/';
        if (rules == listing_rules::sql && container) {
            item = item->next;
            continue;
        }
        if (container)
            name.pop_back();
        // A refused name costs only its own item; the rest of the listing is still added.
        if (!plain_component(name)) {
            fs_refuse_item(raw, ep);
            item = item->next;
            continue;
        }
        bool skip = false;
        if (had_children)
            for (browse_entry *c = ep->e_child; c && !skip; c = c->e_next) {
                if (!c->e_name)
                    continue;
                if (rules == listing_rules::sql) {
                    // Only a child without a save time counts as already present. One that was
                    // found in the index, and so has a time, does not keep the item out.
                    if (strcmp(c->e_name, name.c_str()) == 0 && !c->e_savetime) {
                        skip = true;
                        if (recover_state_get()->verbose >= 2)
                            msg_print(16230, 0, MSG_STDERR,
                                      "Found existing non-expanded entry for %s%s\n",
                                      ARGDESC_STRING, path.c_str(), ARGDESC_STRING, name.c_str());
                    }
                    continue;
                }
                skip = strcasecmp(c->e_name, name.c_str()) == 0 ||
                       (container && strncasecmp(raw, c->e_name, strlen(c->e_name)) == 0);
            }
        if (skip) {
            item = item->next;
            continue;
        }
        browse_entry *child = indexbr_new_entry();
        if (!child) {
            ep->e_flags |= E_PARTIAL;
            break;
        }
        child->e_name = strdup(name.c_str());
        if (!child->e_name) {
            freeentry(child);
            st->stop_expand = 1;
            ep->e_flags |= E_PARTIAL;
            break;
        }
        if (container)
            make_container(child);
        // So far only the name is known. The lookup functions clear this flag when they look the
        // child up themselves.
        child->e_flags |= E_PARTIAL;
        dirsortadd(ep, child);
        item = item->next;
    }
    free_listing(head);
}

// Not decoded: what bsa_lookupname hands back.
browse_entry *bsa_not_found(browse_entry *ep, uint32_t ns)
{
    // What an index did not answer is neither missing nor a partial entry.
    if (indexbr_get()->index_failed) {
        // This case has to come first: a failed index also sets stop_expand, so a Sybase entry
        // would otherwise be kept as partial below.
        release_lone(ep);
        return nullptr;
    }
    if (!indexbr_get()->stop_expand) {
        // A directory that already has a save time is kept though no record was found for it;
        // other entries are dropped as missing.
        if (looks_like_dir(ep) && ep->e_savetime)
            return ep;
        drop_missing_entry(ep);
        return nullptr;
    }
    if (ns == NS_SYBASE) {
        ep->e_flags |= E_PARTIAL;
        return ep;
    }
    release_lone(ep);
    return nullptr;
}

// Fills ep, placed among its versions, and grafts a lone non-container; the entry
// now standing for it, or none (freed) when the graft fails.
browse_entry *fill_and_place(const char *path, browse_entry *ep, saverec *sr,
                             qxbsa_objectdescriptor_t *desc, bool fill)
{
    // Kept before the unlinking, because the entry has to go back under the same parent
    // afterwards.
    browse_entry *parent = ep->e_parent;
    browse_entry *before = nullptr;
    bool unlinked = false;
    // An entry without a save time that stands directly before a sibling of the same name, case
    // ignored, is taken out before the fill and put back after it, so that reinsert_version places
    // it by its filled state.
    if (!ep->e_savetime && parent && ep->e_next && ep->e_name && ep->e_next->e_name &&
        strcasecmp(ep->e_name, ep->e_next->e_name) == 0) {
        before = unlink_entry(ep);
        unlinked = true;
    }
    // A marked entry with a save time is a version already chosen for recovery, so the record
    // found now must not overwrite it. With fill false, sr and desc may be null, as they are not
    // used.
    if (fill && !((ep->e_flags & E_MARKED) && ep->e_savetime))
        indexbr_fillentry(sr, desc, ep);
    if (unlinked)
        ep = reinsert_version(ep, parent, before, false, false);
    if (!ep->e_parent && !entry_iscontainer(ep) && path && strcmp(path, "/") != 0) {
        browse_entry *placed = graft_ep(path, ep);
        if (!placed) {
            // Only lack of memory stops the whole expansion; any other graft failure loses just
            // this entry.
            if (errno == ENOMEM)
                indexbr_get()->stop_expand = 1;
            freeentry(ep);
            return nullptr;
        }
        // The entry standing in the tree may be another one than was passed in, so callers go on
        // with the returned pointer only.
        ep = placed;
    }
    return ep;
}

}  // namespace

// Returns 1 once the bytes decode, even if items were then refused or skipped, and 0 for a null
// entry or for empty or undecodable bytes. Callers use the 0 to mark the entry partial.
int app_listing_children(browse_entry *ep, const char *path, const char *bytes, uint32_t len,
                         int64_t time, int sql)
{
    dosdirentry *list = nullptr;
    if (!ep || !decode_listing(bytes, len, &list))
        return 0;
    add_listing(ep, path ? path : "", list, time, sql ? listing_rules::sql : listing_rules::bsa);
    return 1;
}

// Counts the slashes plus one: "/" and null give 1, "/a" gives 2, "/a/b" gives 3 and "/a/b/c"
// gives 4. A trailing slash counts too, so "/a/" gives 3.
int path_depth(const char *path)
{
    if (!path || strcmp(path, "/") == 0)
        return 1;
    int n = 1;
    for (const char *p = path; *p; p++)
        n += *p == '/';
    return n;
}

// Levels 1 to 3 become containers and level 4 stays a plain item. Without application data nothing
// is changed, not even the top-level flag.
void set_sql_level(browse_entry *ep, int level)
{
    app_entry_data *d = entry_appdata(ep);
    if (!d)
        return;
    d->apptype = static_cast<uint64_t>(level);
    if (level >= 1 && level <= 3)
        make_container(ep);
    if (level == 1)
        ep->e_flags |= E_TOPLEVEL;
}

// Where this holds, mssql_lookupname neither keeps a placeholder for a missing depth 2 entry nor
// makes the second lookup with a trailing slash.
bool sql_skip_level(int depth)
{
    return get_qvr_t_varp()->server_independent && depth == 2;
}

int sql_mark_check(browse_entry *, int)
{
    return 0;
}

// May free ep, so callers return null straight after it. An entry with children is left in place,
// since freeing it would take the known subtree away.
void drop_missing_entry(browse_entry *ep)
{
    // The tree's root stays whatever the index says: the browse state and the walk hold it.
    if (!ep || ep->e_child || ep == recover_state_get()->browse_root)
        return;
    if (recover_state_get()->verbose >= 2) {
        // The path is worked out while the entry is still linked and allocated; after the two
        // calls below it would be too late.
        const char *p = entrypath(ep);
        char ipath[RECOVER_PATH_MAX];
        indexbr_to_index_path(p ? p : (ep->e_name ? ep->e_name : ""), ipath, sizeof ipath);
        msg_print(16231, 0, MSG_STDERR, "%s: not in index, deleted\n", ARGDESC_STRING, ipath);
    }
    unlink_entry(ep);
    freeentry(ep);
}

// On 1 the caller owns the reply, the metadata and the descriptor and frees all three. On 0
// nothing is left to free: whatever was decoded has been released and both outputs are zeroed.
int get_object_attrs(qvr_lookup_reply *reply, app_metadata_t *meta, qxbsa_objectdescriptor_s *desc)
{
    *meta = {};
    *desc = {};
    if (!reply || !reply->rec)
        return 0;
    bool ok = true;
    if (reply->rec->sr_catype == CATYPE_APPMETA) {
        // The probe's type and blob point into *meta; the reply keeps its own.
        saverec probe = *reply->rec;
        ok = get_app_meta(&probe, meta);
    }
    // When the metadata fails, the descriptor is not attempted; it is still zeroed from the start,
    // so the cleanup below can free it regardless.
    if (ok)
        ok = get_bsaattr(reply->rec, desc);
    if (!ok) {
        free_meta(meta);
        free_desc(desc);
        free_reply(reply);
        return 0;
    }
    return 1;
}

dosdirentry *bsa_dircont(const char *dir, const char *item, int64_t time)
{
    std::string path = dir ? dir : "";
    // Joins with exactly one slash: "/a" and "/a/" both give "/a/" before the item name. A path
    // that would not fit the index buffer ends in null, without a lookup.
    if ((path.empty() || path.back() != '/') && path.size() + 1 < RECOVER_PATH_MAX)
        path += '/';
    path += item ? item : "";
    if (path.size() >= RECOVER_PATH_MAX)
        return nullptr;
    qvr_lookup_reply reply{};
    if (!lookup(path, time, &reply)) {
        // A cancelled lookup says nothing about whether the continuation exists, so it is not
        // reported as missing.
        if (!recover_state_get()->cancel)
            msg_print(16236, 0, MSG_STDERR, "Could not find directory continuation %s\n",
                      ARGDESC_STRING, path.c_str());
        return nullptr;
    }
    app_metadata_t meta{};
    qxbsa_objectdescriptor_t desc{};
    dosdirentry *list = nullptr;
    if (get_object_attrs(&reply, &meta, &desc)) {
        // The result needs no check: list stays null when the bytes do not decode. A decoded list
        // has its own memory and outlives the descriptor freed next.
        decode_listing(desc.opaque_val, desc.opaque_len, &list);
        free_desc(&desc);
        free_meta(&meta);
        free_reply(&reply);
    }
    return list;
}

browse_entry *bsa_lookupname(const char *path, browse_entry *ep)
{
    if (!path || !ep)
        return nullptr;
    indexbr_state *st = indexbr_get();
    recover_state *rs = recover_state_get();
    const uint32_t ns = get_client_namespace();
    const bool reports = ns == NS_MSEXCH || ns == NS_NOTES;
    int64_t when = rs->browse_time;
    // Exchange and Notes children are looked up as of their parent's save, not the browse time.
    // With a parent saved at 1000 and a browse time of 5000, the child is sought at 1000.
    if (reports && ep->e_parent)
        when = ep->e_parent->e_savetime;
    ep->e_flags &= ~E_PARTIAL;
    const std::string p = with_slash(path, ep);
    qvr_lookup_reply reply{};
    bool got = lookup(p, when, &reply);
    // A nonzero answer ends the expansion, and the record found is then treated as not found, so
    // the entry is not filled from it.
    if (got && expand_check(p.c_str(), ep)) {
        st->stop_expand = 1;
        free_reply(&reply);
        got = false;
    }
    // Skipped once the expansion has stopped, so neither a path expand_check has just taken nor an
    // index that failed to answer is passed on as "Not found".
    if (!got && reports && !st->stop_expand) {
        std::string text = std::string("<*QC*>") + msg_lit_create(16228, "Not found: ") + path;
        if (expand_check(text.c_str(), ep))
            st->stop_expand = 1;
    }
    if (lookup_cancelled()) {
        free_reply(&reply);
        got = false;
    }
    app_metadata_t meta{};
    qxbsa_objectdescriptor_t desc{};
    if (!got || !get_object_attrs(&reply, &meta, &desc))
        return bsa_not_found(ep, ns);
    ep = fill_and_place(path, ep, reply.rec, &desc, true);
    // The record is no longer needed after the fill, but the descriptor is kept: its opaque bytes
    // hold the listing read below.
    free_reply(&reply);
    free_meta(&meta);
    if (!ep) {
        free_desc(&desc);
        return nullptr;
    }
    if (ns == NS_MSEXCH)
        exch_classify(ep, &desc);
    // A Notes object other than a directory keeps its file's mode and owners
    // there, never a listing.
    const bool listing = ns != NS_NOTES || desc.object_type == BSAObjectType_DIRECTORY;
    if (listing && desc.opaque_len && desc.opaque_val) {
        const bool listed = app_listing_children(ep, p.c_str(), desc.opaque_val, desc.opaque_len,
                                                 when, 0);
        if (!listed && ns != NS_MSEXCH) {
            ep->e_flags |= E_PARTIAL;
        } else if (!listed && ends_with_slash(desc.name.path_name)) {
            // For Exchange, undecodable bytes make the entry partial only when the object's own
            // path ends in a slash, the form that names a container.
            ep->e_flags |= E_PARTIAL;
            DPRINTF(2,
                    "%s(%d) Error in MSEXCH index opaque data. len=%d\ndescription=%s\n type=%d\n",
                    "qvr/browser/indexbr", __LINE__, static_cast<int>(desc.opaque_len),
                    desc.description ? desc.description : "NULL",
                    static_cast<int>(desc.object_type));
        }
    }
    free_desc(&desc);
    return ep;
}

browse_entry *mssql_lookupname(const char *path, browse_entry *ep)
{
    if (!path || !ep)
        return nullptr;
    indexbr_state *st = indexbr_get();
    recover_state *rs = recover_state_get();
    ep->e_flags &= ~E_PARTIAL;
    const int depth = path_depth(path);
    std::string p = path;
    // The depth decides both the level and the form of the first lookup: depths 2 and 3 are asked
    // without a trailing slash, and again with one further down. A path such as "/a/b/c/d", depth
    // 5, is refused.
    if (depth == 1) {
        set_sql_level(ep, 1);
    } else if (depth == 2 || depth == 3) {
        if (p.size() > 1 && p.back() == '/')
            p.pop_back();
    } else if (depth != 4) {
        char ipath[RECOVER_PATH_MAX];
        indexbr_to_index_path(path, ipath, sizeof ipath);
        msg_print(16235, 0, MSG_STDERR, "Lookup of invalidate entry: %s\n", ARGDESC_STRING, ipath);
        drop_missing_entry(ep);
        return nullptr;
    }
    qvr_lookup_reply reply{};
    bool got = lookup(p, rs->browse_time, &reply);
    if (got && expand_check(p.c_str(), ep)) {
        st->stop_expand = 1;
        free_reply(&reply);
        got = false;
    }
    if (lookup_cancelled()) {
        free_reply(&reply);
        got = false;
    }
    app_metadata_t meta{};
    qxbsa_objectdescriptor_t desc{};
    bool placeholder = false;
    if (!got || !get_object_attrs(&reply, &meta, &desc)) {
        // After a stop the entry's absence is not proven, so it is kept as partial rather than
        // dropped.
        if (st->stop_expand) {
            ep->e_flags |= E_PARTIAL;
            return ep;
        }
        if (looks_like_dir(ep) && ep->e_savetime)
            return ep;
        if (sql_skip_level(depth) || depth == 1 || depth == 4) {
            drop_missing_entry(ep);
            return nullptr;
        }
        // Reached only at depth 3, or at depth 2 when sql_skip_level does not hold. The entry
        // stays for now, until the container lookup below decides.
        placeholder = true;
    }
    if (placeholder) {
        // A level without an object of its own: named after the path, nothing filled.
        ep = fill_and_place(path, ep, nullptr, nullptr, false);
        if (ep && !((ep->e_flags & E_MARKED) && ep->e_savetime))
            set_sql_level(ep, depth);
    } else {
        ep = fill_and_place(path, ep, reply.rec, &desc, true);
        if (ep && !((ep->e_flags & E_MARKED) && ep->e_savetime))
            set_sql_level(ep, depth);
        free_reply(&reply);
        free_meta(&meta);
    }
    if (!ep) {
        free_desc(&desc);
        return nullptr;
    }
    if ((depth == 2 || depth == 3) && !sql_skip_level(depth)) {
        qvr_lookup_reply cont{};
        // A level can have two records, its own object at "/a/b" and its container at "/a/b/".
        bool found = lookup(p + "/", rs->browse_time, &cont);
        if (lookup_cancelled()) {
            free_reply(&cont);
            found = false;
        }
        app_metadata_t cmeta{};
        qxbsa_objectdescriptor_t cdesc{};
        if (found && get_object_attrs(&cont, &cmeta, &cdesc)) {
            if (placeholder)
                ep->e_flags |= E_SKIPPED;
            if (depth == 2 && ep->e_parent && (ep->e_parent->e_flags & E_MARKED))
                ep->e_flags |= E_MARKED;
            // The container record holds the listing of the level.
            if (!desc.opaque_len) {
                // The level's own listing wins; the container's descriptor is taken only when the
                // object brought no bytes.
                free_desc(&desc);
                desc = cdesc;
                // Hands the bytes over to desc. Without this, the free_desc below would release
                // the listing that is about to be read.
                cdesc = {};
            }
            free_desc(&cdesc);
            free_meta(&cmeta);
            free_reply(&cont);
        } else if (placeholder) {
            // Neither record exists, so the placeholder stands for nothing in the index.
            free_desc(&desc);
            drop_missing_entry(ep);
            return nullptr;
        }
    }
    // The slash is worked out anew, because set_sql_level may have made the entry a container
    // since the lookup; continuation items are joined to this path.
    if (desc.opaque_len && desc.opaque_val &&
        !app_listing_children(ep, with_slash(path, ep).c_str(), desc.opaque_val, desc.opaque_len,
                              rs->browse_time, 1))
        ep->e_flags |= E_PARTIAL;
    free_desc(&desc);
    return ep;
}

browse_entry *medi_lookupname(const char *path, browse_entry *ep)
{
    if (!path || !ep) {
        fprintf(stderr, "medi_lookupname invalid arguments.\n");
        return nullptr;
    }
    indexbr_state *st = indexbr_get();
    recover_state *rs = recover_state_get();
    // As with Exchange, a child is looked up at the time its parent was saved; only an entry
    // without a parent uses the browse time.
    int64_t when = ep->e_parent ? ep->e_parent->e_savetime : rs->browse_time;
    ep->e_flags &= ~E_PARTIAL;
    const std::string p = with_slash(path, ep);
    qvr_lookup_reply reply{};
    bool got = lookup(p, when, &reply);
    if (got && expand_check(p.c_str(), ep)) {
        st->stop_expand = 1;
        free_reply(&reply);
        got = false;
    }
    if (lookup_cancelled()) {
        free_reply(&reply);
        got = false;
    }
    if (!got) {
        drop_missing_entry(ep);
        return nullptr;
    }
    ep = fill_and_place(path, ep, reply.rec, nullptr, true);
    if (!ep) {
        free_reply(&reply);
        return nullptr;
    }
    // Renamed only after the lookup and placing are done, which work from path and so are not
    // affected by the new name.
    if (ep->e_name && strcmp(ep->e_name, "/") == 0) {
        free(ep->e_name);
        ep->e_name = strdup("Coherency Groups");
    }
    // A MEDITECH container is known by its directory bits: it is no XBSA container.
    if (entry_isdir(ep) && reply.rec->sr_catype == 0x88888889) {
        dosdirentry *list = nullptr;
        // The listing is read from the record's own attribute bytes, so the reply must stay
        // allocated until this decode is over.
        if (decode_listing(reply.rec->sr_cattr.clientattr_val, reply.rec->sr_cattr.clientattr_len,
                           &list))
            add_listing(ep, p, list, when, listing_rules::medi);
        else
            ep->e_flags |= E_PARTIAL;
    }
    free_reply(&reply);
    return ep;
}
