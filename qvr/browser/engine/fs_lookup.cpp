// Lookups of the file-system and Windows name spaces and the batched lookup of a
// directory's files.
#include "qvr/browser/engine/fs_lookup.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "backup/save/prior/srlookup.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/fs_listing.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// A missing entry or a missing name equals nothing, so callers can pass a sibling pointer that may
// be null. `exact` compares case-sensitively, as the file-system lookup does; the Windows lookup
// passes false, so "Docs" and "DOCS" count as one name there.
bool names_equal(const browse_entry *a, const browse_entry *b, bool exact)
{
    if (!a || !b || !a->e_name || !b->e_name)
        return false;
    return exact ? strcmp(a->e_name, b->e_name) == 0 : strcasecmp(a->e_name, b->e_name) == 0;
}

std::string time_text(int64_t t)
{
    return std::to_string(t);
}

// The lookup time of a file-system entry: a directory's contents as of its own save.
int64_t fs_lookup_time(const browse_entry *ep)
{
    indexbr_state *st = indexbr_get();
    // An entry without a parent has no directory save to go by, so it takes the PSS master time
    // when that is above zero and the browse time otherwise. The same choice is forced for entries
    // with a parent by use_pss_master_time.
    if (!ep->e_parent || st->use_pss_master_time)
        return st->pss_master_time > 0 ? st->pss_master_time : recover_state_get()->browse_time;
    return ep->e_parent->e_savetime;
}

// Differs from fs_lookup_time in that a parent whose save time is still zero is passed over: the
// time then falls back to the PSS master time or the browse time.
int64_t nt_lookup_time(const browse_entry *ep)
{
    indexbr_state *st = indexbr_get();
    if (ep->e_parent && ep->e_parent->e_savetime && !st->use_pss_master_time)
        return ep->e_parent->e_savetime;
    return st->pss_master_time > 0 ? st->pss_master_time : recover_state_get()->browse_time;
}

void trace_lookup_time(const char *path, int64_t when)
{
    DPRINTF(5,
            "Browsing %s based on lookuptime %s where Savetime/PSS_master_ss_savetime is %s/%s \n",
            path, time_text(when).c_str(), time_text(recover_state_get()->browse_time).c_str(),
            time_text(indexbr_get()->pss_master_time).c_str());
}

// Shared step 4: the path is not in the index. Returns the entry to hand back (none
// unless the expansion stopped or a directory already has a save).
browse_entry *not_in_index(browse_entry *ep, const char *shown, bool fs)
{
    indexbr_state *st = indexbr_get();
    // A stopped expansion says nothing about whether the path exists, so the entry is kept and
    // marked for a later try instead of being deleted.
    if (st->stop_expand) {
        ep->e_flags |= E_PARTIAL;
        return ep;
    }
    if (entry_isdir(ep) && ep->e_savetime)
        return ep;
    // Entries with children stay linked, since unlinking would cut the subtree off. When the
    // removed entry stood in front of the hidden entry of the same name, that one becomes visible,
    // or the name would vanish from the directory.
    if (ep->e_parent && !ep->e_child) {
        browse_entry *next = unlink_entry(ep);
        if (next && names_equal(ep, next, fs) && (next->e_flags & E_HIDDEN)) {
            next->e_flags &= ~E_HIDDEN;
            DPRINTF(2, "%s: mount point not in index\n", shown);
        }
    }
    if (!ep->e_child) {
        if (fs) {
            const fs_entry_data *d = entry_fsdata(ep);
            DPRINTF(3, "%s: <fsid=0x%lx, fileid=%lu> not in index, deleted\n", shown,
                    d ? static_cast<unsigned long>(d->fsid) : 0ul,
                    d ? static_cast<unsigned long>(d->fileid) : 0ul);
        } else if (recover_state_get()->verbose >= 2)
            msg_print(16227, 0, MSG_STDERR, "%s: not in index, deleted\n", ARGDESC_STRING, shown);
        // After this the caller's pointer is dead. With children the entry survives, yet the
        // result is still null, so a null result does not tell whether the entry was freed.
        freeentry(ep);
    }
    return nullptr;
}

bool append(browse_entry ***array, int *count, int *capacity, browse_entry *ep)
{
    // Growing one slot early keeps a free slot behind the last entry. The first call has count 0
    // and capacity 0, so 0 >= -1 holds and grow_capacity(0) gives 100 slots; the next growth comes
    // at count 99.
    if (*count >= *capacity - 1) {
        int grown = grow_capacity(*count);
        auto *bigger = static_cast<browse_entry **>(
            realloc(*array, static_cast<size_t>(grown) * sizeof(browse_entry *)));
        // A failed realloc leaves the old block valid and still owned by the caller, so *array,
        // *count and *capacity stay as they were.
        if (!bigger)
            return false;
        *array = bigger;
        *capacity = grown;
    }
    (*array)[(*count)++] = ep;
    return true;
}

// stop_expand is what callers test to tell lack of memory from a refused name, and errno is set
// for those that look at it after the call.
void out_of_memory()
{
    indexbr_get()->stop_expand = 1;
    errno = ENOMEM;
    fprintf(stderr, "%s\n", strerror(ENOMEM));
}

// In the file-system name space the covered directory of a mount point is recognised by a known
// file system id with file id 0. The mounted twin has the same ids at first, so E_MOUNTED has to
// rule it out.
bool is_hidden_dir(const browse_entry *ep)
{
    if (ep->e_namespace == NS_FS) {
        const fs_entry_data *d = entry_fsdata(ep);
        return d && entry_isdir(ep) && d->fsid && !d->fileid && !(ep->e_flags & E_MOUNTED);
    }
    return (entry_get_appflags(ep) & APPF_HIDDEN) != 0;
}

// The path with the directory marks of the entry ("/" and, hidden, "//"); false when
// it does not fit a path buffer.
bool marked_path(const char *path, const browse_entry *ep, std::string &out)
{
    // For a directory "/a/b" gives "/a/b/", and the hidden one gives "/a/b//". Marks already
    // present are not doubled, so "/a/b/" stays as it is for a plain directory.
    out = path ? path : "";
    if (out.size() >= RECOVER_PATH_MAX)
        return false;
    bool hidden = is_hidden_dir(ep);
    if (entry_isdir(ep) || hidden) {
        if (out.empty() || out.back() != '/')
            out += '/';
        if (hidden && (out.size() < 2 || out[out.size() - 2] != '/'))
            out += '/';
    }
    // Checked again because the added marks can push a path that fitted over the limit. The strict
    // comparison leaves room for the closing null byte.
    return out.size() < RECOVER_PATH_MAX;
}

// The pointer is passed by value, so the caller's own copy still holds the freed address and has
// to be replaced at once, as the expansion does with uca_set_direntry.
void free_ndir(ndirentry *list)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ndirentry), &list);
}

// The default for Nde_lookup. *rec is null on failure, and the ENOENT error object goes to the
// caller; on success the record pointer is handed over and the result is null.
errinfo *continuation_lookup(const char *path, int64_t time, saverec **rec)
{
    *rec = nullptr;
    qvr_lookup_reply reply{};
    if (!getlr(path, static_cast<int>(time), &reply))
        return err_set(1, ENOENT);
    *rec = reply.rec;
    return nullptr;
}

// Sorting links the entries into one sibling chain, and that chain replaces e_child. The parent is
// set on the whole chain here, so entries in the array need no valid parent before. The array
// itself stays the caller's to free.
void give_array_to(browse_entry *ep, browse_entry **array, int count, bool had_children)
{
    browse_entry *head = sortentries(array, count, had_children ? 1 : 0);
    for (browse_entry *c = head; c; c = c->e_next)
        c->e_parent = ep;
    ep->e_child = head;
    entry_reset_hint(ep);
}

// Steps 12 to 15 of the file-system lookup: the listing (continued as stored) made
// the directory's children, their files filled in batches.
void fs_expand(browse_entry *ep, const std::string &path, srlookup *r, int64_t when)
{
    indexbr_state *st = indexbr_get();
    bool had_children = ep->e_child != nullptr;
    int count = 0, capacity = 0;
    browse_entry **array = nullptr;
    // The old children go into the array first, so they are sorted together with the listed ones.
    // Their links are not changed here, which is why a failure can free the array and return with
    // the old child chain intact.
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        if (!append(&array, &count, &capacity, c)) {
            msg_print(86199, 0, MSG_STDERR, "Unable to preserve directory entries for '%s': %s\n",
                      ARGDESC_STRING, path.c_str(), ARGDESC_ERRSTR, strerror(ENOMEM));
            free(array);
            st->stop_expand = 1;
            ep->e_flags |= E_PARTIAL;
            return;
        }
    ep->e_child = nullptr;
    entry_reset_hint(ep);
    // A lookup that was installed earlier is kept.
    if (!Nde_lookup)
        Nde_lookup = continuation_lookup;
    nde_init();
    // The continuation lookup puts a separator between the directory and the
    // marker "/<n>/"; the save walk named the record "D//<n>/", so the
    // directory's own trailing separator is left out here.
    std::string dir = path;
    // One separator is removed: "/a/b/" becomes "/a/b", and the hidden form "/a/b//" becomes
    // "/a/b/".
    if (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    std::vector<browse_entry *> made;
    auto *item = static_cast<const ndirentry *>(uca_direntry(r->ca));
    while (item) {
        const char *name = item->nd_name ? item->nd_name : "";
        if (is_continuation_name(name, 1)) {
            if (item->nd_next)
                msg_print(86200, 0, MSG_STDERR,
                          "supposed continued name '%s' not at end of list for '%s'\n",
                          ARGDESC_STRING, name, ARGDESC_STRING, path.c_str());
            // The rest of the listing is fetched before the old list is freed, because `name`
            // points into that old list. Without a continuation the children gathered so far are
            // kept and the directory is marked incomplete.
            auto *more = static_cast<ndirentry *>(
                Nde_funcs.nde_dircont_func(dir.c_str(), name, item->nd_fileno, when, '/'));
            if (!more) {
                ep->e_flags |= E_PARTIAL;
                break;
            }
            free_ndir(static_cast<ndirentry *>(uca_direntry(r->ca)));
            // The new list now belongs to r->ca, so the record's release at the end of the lookup
            // covers it. The loop goes on at its first item, which may lead to a further
            // continuation.
            uca_set_direntry(r->ca, more);
            item = more;
            continue;
        }
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            item = item->nd_next;
            continue;
        }
        int refused = 0;
        browse_entry *child = fs_make_entry(item, &array, &count, &capacity, &refused);
        // A refused name costs one item and the listing goes on. No child without a refusal means
        // memory ran out, which ends the listing.
        if (!child && refused) {
            fs_refuse_item(name, ep);
            item = item->nd_next;
            continue;
        }
        if (!child) {
            ep->e_flags |= E_PARTIAL;
            break;
        }
        child->e_parent = ep;
        // The child starts with the file system id of its directory. For a mount point this
        // matters at once: is_hidden_dir needs a nonzero fsid beside the zero file id.
        if (fs_entry_data *cd = entry_fsdata(child))
            if (const fs_entry_data *pd = entry_fsdata(ep))
                cd->fsid = pd->fsid;
        // File id 0 marks a mount point, and one item then yields two entries of the same name:
        // the covered directory, hidden, and the mounted one. The parent's fsid on the mounted
        // entry is provisional until its own record is read by fs_lookupname.
        if (!item->nd_fileno) {
            child->e_flags |= E_HIDDEN;
            browse_entry *mounted = fs_make_entry(item, &array, &count, &capacity, &refused);
            if (!mounted) {
                ep->e_flags |= E_PARTIAL;
                break;
            }
            mounted->e_parent = ep;
            mounted->e_flags |= E_MOUNTED;
            mounted->e_type = child->e_type;
            if (fs_entry_data *md = entry_fsdata(mounted))
                if (const fs_entry_data *pd = entry_fsdata(ep))
                    md->fsid = pd->fsid;
        }
        item = item->nd_next;
    }
    // The directory's save time bounds the batched lookup.
    batch_lookup_children(ep, path.c_str(), array, count);
    // Relies on the caller having cleared errno before the expansion; an older ENOMEM would
    // otherwise be taken for one raised here.
    if (errno == ENOMEM && st->stop_expand) {
        msg_print(86201, 0, MSG_STDERR,
                  "System does not have enough memory to process this recover request; "
                  "exiting...\n");
        ep->e_flags |= E_PARTIAL;
    }
    // Reached after an early break too. The old children live only in the array by now, so
    // skipping this step would lose them along with the new ones.
    give_array_to(ep, array, count, had_children);
    free(array);
}

}  // namespace

// Returns the former next sibling, which callers keep as the place to put the entry back. In A, B,
// C unlinking B returns C and leaves A, C. The entry keeps its own children; without a parent
// nothing is changed.
browse_entry *unlink_entry(browse_entry *ep)
{
    browse_entry *parent = ep->e_parent;
    browse_entry *next = ep->e_next;
    if (!parent)
        return next;
    for (browse_entry **link = &parent->e_child; *link; link = &(*link)->e_next)
        if (*link == ep) {
            *link = ep->e_next;
            break;
        }
    entry_reset_hint(parent);
    ep->e_next = nullptr;
    ep->e_parent = nullptr;
    return next;
}

// Puts an entry back after its save time is known. Versions of one name stand next to each other,
// newest first: with 300 and 200 in the list, an entry of 250 lands between them. `before` must be
// the sibling unlink_entry returned, or null for the end. Callers have to go on with the returned
// entry, which may not be the one passed.
browse_entry *reinsert_version(browse_entry *ep, browse_entry *parent, browse_entry *before,
                               bool exact, bool dir_stays)
{
    if (!parent) {
        ep->e_next = nullptr;
        return ep;
    }
    browse_entry **link = &parent->e_child;
    while (*link && *link != before)
        link = &(*link)->e_next;
    // With dir_stays a directory goes back directly in front of `before`, whatever its save time;
    // other entries move behind the newer versions of their name.
    if (!(dir_stays && entry_isdir(ep)))
        while (*link && names_equal(*link, ep, exact) && (*link)->e_savetime > ep->e_savetime)
            link = &(*link)->e_next;
    // The same name with the same save time is one version found twice. The entry in the list
    // wins, and the passed one is freed together with its children.
    if (*link && names_equal(*link, ep, exact) && (*link)->e_savetime == ep->e_savetime) {
        browse_entry *existing = *link;
        freeentries(&ep->e_child);
        freeentry(ep);
        return existing;
    }
    ep->e_next = *link;
    *link = ep;
    ep->e_parent = parent;
    entry_reset_hint(parent);
    return ep;
}

// Frees an entry that no tree owns. One with a parent or children, or the browse root, can still
// be reached from elsewhere and is left alone.
void release_lone(browse_entry *ep)
{
    if (ep && !ep->e_parent && !ep->e_child && ep != recover_state_get()->browse_root)
        freeentry(ep);
}

// Consumes the request: cancel is cleared here, so a second call returns false until it is set
// again. From then on stop_expand carries the stop to the callers.
bool lookup_cancelled()
{
    recover_state *rs = recover_state_get();
    if (!rs->cancel)
        return false;
    rs->cancel = 0;
    // Either way of the rebind the walk over this directory stops; the tree stays.
    if (errinfo *e = rebindqvr())
        err_free(e);
    indexbr_get()->stop_expand = 1;
    return true;
}

// Reads the entry's index record, fills the entry from it, puts it in its place among versions or
// in the tree, and expands it when it is a directory with a listing. The result may be another
// entry than the one passed, because reinserting and grafting can replace it. After a null result
// the passed pointer must not be used, as it may have been freed.
browse_entry *fs_lookupname(const char *path, browse_entry *ep)
{
    indexbr_state *st = indexbr_get();
    recover_state *rs = recover_state_get();
    if (!path || !ep)
        return nullptr;
    std::string ipath;
    if (!marked_path(path, ep, ipath)) {
        // Too deep for a path buffer: never looked up under a cut name.
        ep->e_flags |= E_PARTIAL;
        release_lone(ep);
        return nullptr;
    }
    // A cancel request left from an earlier operation must not stop this lookup; lookup_cancelled
    // reads the flag again after the index call.
    rs->cancel = 0;
    // -1 stands for an id that is not known. Entries that match none of the cases below keep both
    // at -1, among them a marked directory that already has a save time.
    int64_t fileid = -1, fsid = -1;
    fs_entry_data *d = entry_fsdata(ep);
    if (is_hidden_dir(ep)) {
        fileid = fsid = 0;
        DPRINTF(3, "lookup hidden dir `%s', fsid=0x%lx, fileid=%lu\n", ipath.c_str(), 0ul, 0ul);
    } else if ((ep->e_flags & E_MOUNTED) && d && !d->fileid) {
        // A mounted directory known only from its mount point's listing item: its
        // own file system's ids are in its record, found by name.
        DPRINTF(4, "lookup mounted `%s' by name\n", ipath.c_str());
    } else if (!(ep->e_savetime && entry_isdir(ep) && (ep->e_flags & E_MARKED)) && d) {
        // A zero id in the entry means unknown here and is turned into -1, because the pair 0, 0
        // is what the hidden directory case passes.
        fileid = d->fileid ? static_cast<int64_t>(d->fileid) : -1;
        fsid = d->fsid ? static_cast<int64_t>(d->fsid) : -1;
        if (fileid == -1 || fsid == -1)
            DPRINTF(4, "lookup `%s', fsid = 0x%lx, fid = %lu\n", ipath.c_str(),
                    static_cast<unsigned long>(fsid), static_cast<unsigned long>(fileid));
    }
    // Taken while the entry is still linked: fs_lookup_time reads the parent, which unlink_entry
    // clears further down. The same time is later used for continued listings.
    const int64_t when = fs_lookup_time(ep);
    trace_lookup_time(ipath.c_str(), when);
    char index_path[RECOVER_PATH_MAX];
    indexbr_to_index_path(ipath.c_str(), index_path, sizeof index_path);
    srlookup *r = getsrbyname(index_path, when, fileid, fsid, 1);
    if (r && expand_check(ipath.c_str(), ep)) {
        st->stop_expand = 1;
        freesr(r);
        r = nullptr;
    }
    if (lookup_cancelled()) {
        freesr(r);
        r = nullptr;
    }
    if (!r)
        return not_in_index(ep, ipath.c_str(), true);

    // Remembered now because unlinking clears e_parent, while the fsid checks and the reinsertion
    // still need it.
    browse_entry *parent = ep->e_parent;
    browse_entry *before = nullptr;
    bool unlinked = false;
    // An entry without a save time in front of one of the same name is a placeholder whose place
    // among the versions is not known yet. It is taken out, filled, and put back by its save time.
    if (!ep->e_savetime && parent && names_equal(ep, ep->e_next, true)) {
        before = unlink_entry(ep);
        unlinked = true;
    }
    // A marked entry with a save time is a chosen version; filling it from the record found now
    // could turn it into a different one.
    if (!((ep->e_flags & E_MARKED) && ep->e_savetime))
        indexbr_fillentry(r->sr, r->ca, ep);
    if (r->by_fileid)
        ep->e_flags |= E_BYFILEID;
    else
        ep->e_flags &= ~E_BYFILEID;
    d = entry_fsdata(ep);
    const fs_entry_data *pd = parent ? entry_fsdata(parent) : nullptr;
    // The covered directory lies in its parent's file system, so the parent's id replaces whatever
    // the fill left.
    if (d && pd && is_hidden_dir(ep)) {
        d->fsid = pd->fsid;
        DPRINTF(3, "reset fsid of hidderdir `%s' to 0x%lx\n", ipath.c_str(),
                static_cast<unsigned long>(d->fsid));
    }
    if (d && (ep->e_flags & E_MOUNTED)) {
        DPRINTF(5, "MOUNTED set for `%s', fsid 0x%lx, fileid 0x%lx\n", ipath.c_str(),
                static_cast<unsigned long>(d->fsid), static_cast<unsigned long>(d->fileid));
        // The mounted entry was made from a listing item alone. Now that its record is read, an id
        // equal to the parent's shows that no file system boundary lies here, so the mark is
        // dropped.
        if (pd && d->fsid == pd->fsid) {
            ep->e_flags &= ~E_MOUNTED;
            DPRINTF(3, "reset MOUNTED for `%s', fsid 0x%lx, fileid %lu\n", ipath.c_str(),
                    static_cast<unsigned long>(d->fsid), static_cast<unsigned long>(d->fileid));
        }
    }
    indexbr_ss_check(ep);
    // Comes after the fill, since the position depends on the save time. `ep` may now be a
    // different entry and `d` may point into a freed one, which is why the data is read again
    // below.
    if (unlinked)
        ep = reinsert_version(ep, parent, before, true, true);
    // Entries that were unlinked above have their parent back by now, so this concerns those that
    // came in without one. The root has no parent by nature and is not grafted.
    if (!ep->e_parent && strcmp(path, "/") != 0) {
        DPRINTF(1, "grafting entry for `%s'\n", ipath.c_str());
        browse_entry *placed = graft_ep(path, ep);
        if (!placed) {
            // Nothing owns the ungrafted entry, so it is freed here. Lack of memory also stops the
            // rest of the expansion, while other failures end this one lookup.
            if (errno == ENOMEM)
                st->stop_expand = 1;
            freeentry(ep);
            freesr(r);
            return nullptr;
        }
        ep = placed;
        const fs_entry_data *gd = entry_fsdata(ep);
        const fs_entry_data *gp = ep->e_parent ? entry_fsdata(ep->e_parent) : nullptr;
        // A grafted entry did not come from a mount point's listing item, so the mount is
        // recognised by differing ids. A zero id is unknown and proves nothing.
        if (gd && gp && gd->fsid && gp->fsid && gd->fsid != gp->fsid) {
            ep->e_flags |= E_MOUNTED;
            DPRINTF(2, "marking grafted entry `%s' as MOUNTED\n", ipath.c_str());
        }
    }
    if (entry_isdir(ep) && uca_is_direntry(r->ca)) {
        d = entry_fsdata(ep);
        // A directory the user's credentials do not open stays in the tree, but its listing is not
        // shown and it is marked incomplete.
        if (d && credcheck(ep->e_type, d->uid, ep->e_group, d->mode) != 0) {
            ep->e_flags |= E_PARTIAL;
        } else if ((ep->e_flags & E_EXPANDING) &&
                   r->sr->sr_size > static_cast<uint64_t>(st->delay_size)) {
            // During an expansion large directories are put off. With a delay_size of 1000 a
            // record of size 1000 is still expanded and one of 1001 is not; without E_EXPANDING
            // the size does not matter.
            DPRINTF(2, "delay `%s' (size %s)\n", ipath.c_str(),
                    std::to_string(r->sr->sr_size).c_str());
            ep->e_flags |= E_PARTIAL;
        } else {
            // fs_expand tests errno for ENOMEM at its end, so a value left by an earlier call has
            // to go.
            errno = 0;
            fs_expand(ep, ipath, r, when);
        }
    }
    freesr(r);
    return ep;
}

// Saves one index call per file by asking for many paths at once. It reports no result: children
// it cannot fill keep E_PARTIAL and no save time. The children array must stay unchanged during
// the call, as the batch holds pointers from it.
void batch_lookup_children(browse_entry *dir, const char *path, browse_entry **children, int count)
{
    indexbr_state *st = indexbr_get();
    if (!st->multikey_ok || !dir || !children || count <= 0 || !st->path_pool)
        return;
    // Each child's path is made in browse form and then converted: the index form's
    // separator is the name space's.
    std::string base;
    // For a directory the base ends in its separator, so a child's path is simply the base
    // followed by the name.
    if (!marked_path(path, dir, base))
        return;
    uca *attrs = uca_alloc();
    if (!attrs) {
        msg_print(86195, 0, MSG_STDERR,
                  "Unable to allocate space for client attributes while expanding browse entries "
                  "under '%s': %s\n",
                  ARGDESC_STRING, path, ARGDESC_ERRSTR, strerror(ENOMEM));
        return;
    }
    qvr_t *t = get_qvr_t_varp();
    std::vector<browse_entry *> batch;
    std::vector<index_path_item_t> items;
    // Runs the lookup for the gathered paths and empties both vectors. False ends the whole pass;
    // true lets the next batch start from the first pool buffer again.
    auto run_batch = [&]() -> bool {
        if (batch.empty())
            return true;
        bool go_on = true;
        if (expand_check(path, batch.back())) {
            st->stop_expand = 1;
            go_on = false;
        }
        uint32_t found = 0;
        errinfo *e = nullptr;
        // The upper bound is the directory's save time, so a file saved after the directory does
        // not appear with a version this listing did not describe.
        if (go_on)
            e = index_lookup_by_pathnames_latest_in_timerange(t->sc.index_handle,
                                                              t->index_namespace, 0,
                                                              dir->e_savetime,
                                                              static_cast<uint32_t>(items.size()),
                                                              items.data(), &found);
        // The last three digits of the code decide, so 5010 would match as well as 10. multikey_ok
        // is cleared in the shared state, so later directories skip the batched call altogether.
        if (e && e->code % 1000 == 10) {
            DPRINTF(1, "The batched lookup call is not available on the server (an older "
                       "server)\n");
            st->multikey_ok = 0;
            go_on = false;
        } else if (e) {
            // go_on stays true here: items that came back without records are skipped below, and
            // the next batch is still tried.
            msg_print(86196, 0, MSG_STDERR,
                      "Unable to perform batched lookup of index entries under '%s': %s\n",
                      ARGDESC_STRING, path, ARGDESC_ERRSTR, e->text ? e->text : "");
        }
        err_free(e);
        for (size_t i = 0; go_on && i < items.size(); i++) {
            idxrec6a &recs = items[i].records;
            if (!recs.idxrec6a_len || !recs.idxrec6a_val || !recs.idxrec6a_val[0])
                continue;
            saverec *sr = recs.idxrec6a_val[0];
            const char *file = sr->sr_filename ? sr->sr_filename : "";
            // Behind the last separator of the index form ("\\" in the Windows ones).
            const char *slash = strrchr(file, '/');
            const char *back = dir->e_namespace == NS_FS ? nullptr : strrchr(file, '\\');
            if (back && (!slash || back > slash))
                slash = back;
            const char *leaf = slash ? slash + 1 : file;
            browse_entry *child = nullptr;
            // Records are matched by name, not by position. An entry that already has a save time
            // is passed over, so of two listed entries with one name the second record fills the
            // second entry.
            for (browse_entry *c : batch)
                if (c->e_name && strcmp(c->e_name, leaf) == 0 && !c->e_savetime) {
                    child = c;
                    break;
                }
            if (!child)
                continue;
            // A fresh block per record: decoding into a used one leaks its owned parts.
            uca_free(attrs);
            attrs = uca_alloc();
            if (!attrs || !uca_get(sr, attrs)) {
                msg_print(86197, 0, MSG_STDERR,
                          "Unable to gather client attributes from index record while creating "
                          "browse entry for '%s'\n",
                          ARGDESC_STRING, file);
                break;
            }
            indexbr_fillentry(sr, attrs, child);
            child->e_parent = dir;
            // The entry now has its own record. With this flag gone and a save time set, a later
            // batch no longer picks it.
            child->e_flags &= ~E_PARTIAL;
            indexbr_ss_check(child);
        }
        // Runs on the failing paths too: each key owns its path copy and each item its records,
        // and nothing else frees them once the vectors are cleared.
        for (index_path_item_t &it : items) {
            free(it.key.path);
            index_free_records(it.records.idxrec6a_len, it.records.idxrec6a_val);
        }
        items.clear();
        batch.clear();
        return go_on;
    };
    for (int i = 0; i < count; i++) {
        browse_entry *c = children[i];
        // Only files still as listed: a filled version keeps its own record.
        bool takes_part = c && !entry_isdir(c) && (c->e_flags & E_PARTIAL) && !c->e_savetime;
        if (takes_part) {
            // The slot index stays inside the pool because a batch is flushed as soon as it holds
            // INDEXBR_POOL_COUNT entries. When a path is not accepted the batch does not grow, and
            // the next child reuses the slot.
            char *buf = st->path_pool[batch.size()];
            const std::string browse = base + c->e_name;
            if (browse.size() < RECOVER_PATH_MAX &&
                indexbr_to_index_path(browse.c_str(), buf, RECOVER_PATH_MAX) && buf[0]) {
                index_path_item_t item{};
                // Both vectors grow together and only once the key is set, so a key that could not
                // be made leaves no item without its entry.
                if (idx_set_name_key(&item.key, buf)) {
                    items.push_back(item);
                    batch.push_back(c);
                }
            }
        }
        // The second condition flushes the remainder at the last child, even when that child is a
        // directory and took no part itself.
        if (batch.size() == INDEXBR_POOL_COUNT || (i == count - 1 && !batch.empty()))
            if (!run_batch())
                break;
    }
    for (index_path_item_t &it : items)
        free(it.key.path);
    uca_free(attrs);
}

// Does no index lookup. A share that is not mounted is marked incomplete, and the entry passed in,
// null included, is handed back.
browse_entry *nt_placeholder_lookup(const char *, browse_entry *ep)
{
    if (ep && (ep->e_flags & E_SHARE) && !(ep->e_flags & E_MOUNTED))
        ep->e_flags |= E_PARTIAL;
    return ep;
}

namespace {

// Looks at the part behind the last slash, in lower case, and accepts the extension anywhere in
// it, so "D.VHDX" and "d.vhdx.1" both match.
bool has_virtual_disk_suffix(const std::string &name)
{
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    for (char &c : last)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char *ext : {".vhdx", ".vhd", ".avhdx", ".avhd"})
        if (last.find(ext) != std::string::npos)
            return true;
    return false;
}

void upper(std::string &s)
{
    // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
    // above 127 are where char is signed.
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

// The flags must equal E_SHARE exactly, so one further flag rules the entry out. nt_lookupname
// clears E_PARTIAL at its start, without which a freshly listed drive would not match.
bool is_drive_entry(const browse_entry *ep)
{
    return ep->e_name && strlen(ep->e_name) == 1 && ep->e_name[0] >= 'A' && ep->e_name[0] <= 'Z' &&
           ep->e_flags == E_SHARE;
}

void free_dosdir(dosdirentry *list)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_dosdirentry), &list);
}

// Where a Windows directory's continued listing is stored, as the continuation lookup
// joins it (directory, separator, marker). Name space 2 names the record in index form:
// the directory's index path without its closing separator, a backslash, and the marker
// with backslashes for slashes ("C:\D", then "\1\" gives "C:\D\\1\" for "/1/"); the
// browse path is never found there. Name space 10 joins the browse path, its closing
// separator kept, and the marker.
struct continuation_key {
    std::string dir, name;
};

// The parts are returned as strings of their own, so they outlive the local buffer the index path
// is made in.
continuation_key nt_continuation_key(const std::string &path, const char *marker)
{
    if (get_client_namespace() != NS_NT)
        return {path, marker};
    std::string dir = path;
    // Both trimming loops stop at one character, so a root path does not become empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    char index_dir[RECOVER_PATH_MAX];
    std::string key = indexbr_to_index_path(dir.c_str(), index_dir, sizeof index_dir);
    while (key.size() > 1 && key.back() == '\\')
        key.pop_back();
    std::string name = marker;
    for (char &c : name)
        if (c == '/')
            c = '\\';
    return {key, name};
}

// Steps 10 to 12 of the Windows lookup.
void nt_expand(browse_entry *ep, const std::string &path, srlookup *r, int64_t when)
{
    indexbr_state *st = indexbr_get();
    // The second Windows name space has a fixed limit of 10000 in place of the configurable one.
    const int64_t delay = ep->e_namespace == NS_NT2 || get_client_namespace() == NS_NT2
                              ? 10000
                              : st->delay_size;
    if ((ep->e_flags & E_EXPANDING) && r->sr->sr_size > static_cast<uint64_t>(delay)) {
        DPRINTF(2, "delay `%s' (size %s)\n", path.c_str(), std::to_string(r->sr->sr_size).c_str());
        ep->e_flags |= E_PARTIAL;
        return;
    }
    // A hidden directory below a hidden one is not expanded further. Returning before the children
    // are collected leaves the entry as it was.
    if ((ep->e_flags & E_UNDERHIDDEN) && (entry_get_appflags(ep) & APPF_HIDDEN))
        return;
    bool had_children = ep->e_child != nullptr;
    int count = 0, capacity = 0;
    browse_entry **array = nullptr;
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        if (!append(&array, &count, &capacity, c)) {
            msg_print(86202, 0, MSG_STDERR,
                      "Unable to allocate directory listing while expanding entry %s: %s\n",
                      ARGDESC_STRING, path.c_str(), ARGDESC_ERRSTR, strerror(ENOMEM));
            free(array);
            st->stop_expand = 1;
            ep->e_flags |= E_PARTIAL;
            return;
        }
    ep->e_child = nullptr;
    entry_reset_hint(ep);
    if (!Nde_lookup)
        Nde_lookup = continuation_lookup;
    nde_init();
    auto *item = static_cast<const dosdirentry *>(uca_direntry(r->ca));
    while (item) {
        const char *name = item->name ? item->name : "";
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            item = item->next;
            continue;
        }
        if (is_continuation_name(name, 2)) {
            DPRINTF(5, "nt_lookupname #3 - set Quit=%s\n",
                    recover_state_get()->cancel ? "TRUE" : "FALSE");
            // Kept in a local so that both C strings stay valid for the whole of the lookup call.
            const continuation_key key = nt_continuation_key(path, name);
            auto *more = static_cast<dosdirentry *>(Nde_funcs.nde_dircont_func(key.dir.c_str(),
                                                                               key.name.c_str(), 0,
                                                                               when, qvr_dirsep()));
            // The continuation may have been interrupted, so its list is thrown away even if one
            // came back. The break still leads to the code below the loop, which attaches what was
            // listed so far.
            if (recover_state_get()->cancel) {
                DPRINTF(5, "nt_lookupname #4 - set Quit=%s\n", "TRUE");
                lookup_cancelled();
                free_dosdir(more);
                ep->e_flags |= E_PARTIAL;
                break;
            }
            if (!more) {
                // What was listed stays; the directory is not whole.
                ep->e_flags |= E_PARTIAL;
                break;
            }
            free_dosdir(static_cast<dosdirentry *>(uca_direntry(r->ca)));
            uca_set_direntry(r->ca, more);
            item = more;
            continue;
        }
        browse_entry *child = nt_make_entry(item, &array, &count, &capacity);
        if (!child) {
            // nt_make_entry returns null for both a refused name and lack of memory; the latter
            // sets stop_expand through out_of_memory.
            if (!st->stop_expand) {
                // Not a name of this directory: refused, the listing goes on.
                fs_refuse_item(name, ep);
                item = item->next;
                continue;
            }
            ep->e_flags |= E_PARTIAL;
            break;
        }
        child->e_parent = ep;
        // Passed down so that the whole subtree knows it lies under a hidden directory and its
        // hidden members are not split into pairs again.
        child->e_flags |= ep->e_flags & E_UNDERHIDDEN;
        if (!(ep->e_flags & E_UNDERHIDDEN) && (entry_get_appflags(child) & APPF_HIDDEN)) {
            child->e_flags |= E_HIDDEN;
            // `child` must not be used after this call: in name space NS_NT2 the second entry has
            // the same name, so it takes the first one's slot and frees it.
            browse_entry *mounted = nt_make_entry(item, &array, &count, &capacity);
            if (!mounted) {
                ep->e_flags |= E_PARTIAL;
                break;
            }
            mounted->e_parent = ep;
            mounted->e_flags |= E_MOUNTED;
        }
        item = item->next;
    }
    batch_lookup_children(ep, path.c_str(), array, count);
    give_array_to(ep, array, count, had_children);
    free(array);
}

}  // namespace

// Turns the name of one listing item into an entry appended to *array. The marks at its end are
// read and removed first, and what remains must be a single component. Null means a refused name
// or lack of memory.
browse_entry *nt_make_entry(const dosdirentry *item, browse_entry ***array, int *count,
                            int *capacity)
{
    if (!item || !item->name)
        return nullptr;
    std::string name = item->name;
    bool container = false, hidden = false;
    if (name.size() >= 2 && name.back() == '/') {
        container = true;
        // "D/" is a container named "D", and "D//" is also hidden. "D///" is not taken as hidden:
        // one slash is removed, "D//" remains, and the slash check below refuses it.
        if (name.size() >= 3 && name[name.size() - 2] == '/' && name[name.size() - 3] != '/')
            hidden = true;
        name.pop_back();
    }
    bool share = false;
    if (is_unc_path(name.c_str())) {
        std::string copy = name;
        // The object type is asked for an upper-case copy, except for names that begin with "\\.",
        // which are passed on unchanged.
        if (copy.size() > 2 && copy.compare(0, 2, "\\\\") == 0 && copy[2] != '.')
            upper(copy);
        share = get_unc_obj_type(copy.c_str()) == UNC_OBJ_SHARE;
        // Upper case gives network names one spelling. Virtual disk and pipe names keep theirs.
        if (!has_virtual_disk_suffix(name) && get_unc_obj_type(name.c_str()) != UNC_OBJ_PIPE) {
            upper(name);
            DPRINTF(5, "filename:(%s)\n", name.c_str());
        }
    } else if (!name.empty() && name.back() == ':') {
        // Drives are named without the colon, so "C:/" ends up as "C", the form is_drive_entry
        // expects.
        name.pop_back();
    }
    if (hidden && !name.empty())
        name.pop_back();
    // A name is one component: nothing of it may lead out of its directory.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.size() >= RECOVER_PATH_MAX)
        return nullptr;
    browse_entry *ep = indexbr_new_entry();
    if (!ep)
        return nullptr;
    ep->e_name = strdup(name.c_str());
    if (!ep->e_name) {
        freeentry(ep);
        out_of_memory();
        return nullptr;
    }
    app_entry_data *d = entry_appdata(ep);
    if (container && d) {
        d->appflags |= APPF_CONTAINER;
        d->attrs |= NTATTR_DIRECTORY;
    }
    if (hidden && d)
        d->appflags |= APPF_HIDDEN;
    if (share)
        ep->e_flags |= E_SHARE;
    ep->e_flags |= E_PARTIAL;
    // This name space keeps one entry per name, whatever the case. The later item replaces the
    // earlier one in the same slot, so the count does not change, and pointers to the earlier
    // entry are no longer valid.
    if (get_client_namespace() == NS_NT2)
        for (int i = 0; i < *count; i++)
            if ((*array)[i]->e_name && strcasecmp((*array)[i]->e_name, ep->e_name) == 0) {
                freeentry((*array)[i]);
                (*array)[i] = ep;
                return ep;
            }
    if (!append(array, count, capacity, ep)) {
        freeentry(ep);
        out_of_memory();
        return nullptr;
    }
    return ep;
}

// The Windows counterpart of fs_lookupname, with the same rule for callers: go on with the
// returned entry and drop the one passed. Ids play no part here, names compare without case, and
// one record may be skipped in favour of an older one.
browse_entry *nt_lookupname(const char *path, browse_entry *ep)
{
    indexbr_state *st = indexbr_get();
    recover_state *rs = recover_state_get();
    if (!path || !ep)
        return nullptr;
    DPRINTF(5, "nt_lookupname(%s)\n", path);
    // Assumed complete until a step below finds otherwise and sets the flag again.
    ep->e_flags &= ~E_PARTIAL;
    std::string ipath;
    if (!marked_path(path, ep, ipath)) {
        // Too deep for a path buffer: never looked up under a cut name.
        ep->e_flags |= E_PARTIAL;
        release_lone(ep);
        return nullptr;
    }
    DPRINTF(5, "   nt_lookupname - set Quit=%s\n", rs->cancel ? "TRUE" : "FALSE");
    rs->cancel = 0;
    char index_path[RECOVER_PATH_MAX];
    indexbr_to_index_path(ipath.c_str(), index_path, sizeof index_path);
    int64_t when = nt_lookup_time(ep);
    trace_lookup_time(ipath.c_str(), when);
    srlookup *r = nullptr;
    // Steps back past records that carry VSS extended attributes: after one saved at 1000 the next
    // search is for 999 or earlier. Mode 7 accepts the first record found. If the tries run out, r
    // is null and the path counts as not found.
    for (int tries = 0; tries < 10000; tries++) {
        qj_list *times = get_qvr_t_varp()->lookup_savetimes;
        r = times ? getsrbynameforsavetimes(index_path, when, -1, -1, 0, times)
                  : getsrbyname(index_path, when, -1, -1, 0);
        if (!r || st->lookup_mode == 7 || !uca_is_vssextattr(r->ca))
            break;
        // `when` stays lowered after the loop, so a continued listing is looked up at the time of
        // the record that was accepted.
        when = r->sr->sr_savetime - 1;
        freesr(r);
        r = nullptr;
    }
    if (r && strcmp(path, "/") == 0 && uca_is_vssextattr(r->ca)) {
        int64_t latest = latest_generation_time(r);
        // The old record is released only once the newer one is in hand, so a failed second lookup
        // leaves the first in use. browse_time then moves to the newer save, which shifts later
        // lookups that fall back on it.
        if (latest > r->sr->sr_savetime)
            if (srlookup *again = getsrbyname(index_path, latest, -1, -1, 0)) {
                freesr(r);
                r = again;
                rs->browse_time = r->sr->sr_savetime;
            }
    }
    if (r && expand_check(ipath.c_str(), ep)) {
        st->stop_expand = 1;
        freesr(r);
        r = nullptr;
    }
    if (lookup_cancelled()) {
        DPRINTF(5, "   exit nt_lookupname(%s): rebindqvr() returns 0\n", path);
        freesr(r);
        r = nullptr;
    }
    if (ep->e_name && strcmp(ep->e_name, "/") == 0)
        ep->e_flags |= E_TOPLEVEL;
    // Set before the test for a missing record, because the drive check in that branch depends on
    // E_SHARE.
    if (entry_get_appflags(ep) & APPF_CONTAINER)
        ep->e_flags |= E_SHARE;
    if (!r) {
        if (st->stop_expand) {
            ep->e_flags |= E_PARTIAL;
            DPRINTF(5, "   exit nt_lookupname(%s): Stopexpand on\n", path);
            return ep;
        }
        // The root with children, a directory that already has a save, and a drive in mode 7 may
        // have no record of their own and are still kept. What is left goes to not_in_index, which
        // may free the entry.
        if (strcmp(path, "/") == 0 && ep->e_child)
            return ep;
        if (entry_isdir(ep) && ep->e_savetime) {
            DPRINTF(5, "   exit nt_lookupname(%s): found a directory\n", path);
            return ep;
        }
        if (st->lookup_mode == 7 && is_drive_entry(ep))
            return ep;
        browse_entry *got = not_in_index(ep, path, false);
        if (!got)
            DPRINTF(5, "   exit nt_lookupname(%s): no valid entry.\n", path);
        return got;
    }
    browse_entry *parent = ep->e_parent;
    browse_entry *before = nullptr;
    bool unlinked = false;
    if (!ep->e_savetime && parent && names_equal(ep, ep->e_next, false)) {
        before = unlink_entry(ep);
        unlinked = true;
    }
    if (!((ep->e_flags & E_MARKED) && ep->e_savetime)) {
        // The container, hidden and directory bits come from the marks in the listing name. They
        // are saved here and merged back after the fill, so a record that lacks them cannot take
        // them away.
        app_entry_data *d = entry_appdata(ep);
        const uint64_t attrs = d ? d->attrs : 0, flags = d ? d->appflags : 0;
        indexbr_fillentry(r->sr, r->ca, ep);
        if ((d = entry_appdata(ep))) {
            d->attrs |= attrs;
            d->appflags |= flags;
        }
    }
    indexbr_ss_check(ep);
    // Unlike in the file-system lookup, directories are also ordered by save time here, and names
    // match without regard to case.
    if (unlinked)
        ep = reinsert_version(ep, parent, before, false, false);
    // Containers without a parent are left ungrafted and returned as they are.
    if (!ep->e_parent && !entry_iscontainer(ep) && strcmp(path, "/") != 0) {
        browse_entry *placed = graft_ep(path, ep);
        if (!placed) {
            if (errno == ENOMEM)
                st->stop_expand = 1;
            freeentry(ep);
            freesr(r);
            DPRINTF(5, "   exit nt_lookupname(%s): graft_ep returns NULL.\n", path);
            return nullptr;
        }
        ep = placed;
    }
    if (entry_isdir(ep) && uca_is_direntry(r->ca))
        nt_expand(ep, ipath, r, when);
    freesr(r);
    DPRINTF(5, "   exit nt_lookupname(%s).\n", path);
    return ep;
}

// Finds the newest save set with the same generation id as the one behind this record. -1 means
// unknown and is below the save time the caller compares with, so the caller simply keeps its
// record.
int64_t latest_generation_time(const srlookup *r)
{
    if (!r || !r->sr)
        return -1;
    recover_state *rs = recover_state_get();
    mmdb_control(0);
    // The session's server comes first; the one in the recover state is used when the session
    // names none.
    if (const char *server = qvr_get_server())
        mmdb_server(server);
    else if (rs->server)
        mmdb_server(rs->server);
    if (mmdb_getstatus() < 0)
        return -1;
    const int64_t at = r->sr->sr_savetime;
    ss_t *ss = fetchss_time(rs->client, at, TRUE);
    if (!ss)
        return -1;
    const attr *gen = attrlist_find(ss->ss_al, "*QVR_BACKUP_GENERATIONID");
    // Copied because the save set that owns the text is released on the next lines, while the id
    // is still needed for the query and the comparison.
    std::string id = gen && gen->values ? gen->values->text : "";
    // The XDR call releases what the structure points to, and free then releases the structure
    // itself. The order cannot be turned round.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    free(ss);
    if (id.empty())
        return -1;
    attr *query = nullptr;
    attrlist_set(&query, "*QVR_BACKUP_GENERATIONID", id.c_str());
    // 604800 seconds are seven days, so the search covers a week on either side of the save: for a
    // time of 1000000 it runs from 395200 to 1604800.
    const mmdb_range range{at - 604800, at + 604800, 0};
    ssr_rslt *found = old_fetchss_range(rs->client, nullptr, query, &range, 0, nullptr, nullptr,
                                        TRUE);
    attrlist_free(query);
    int64_t latest = -1;
    if (found) {
        for (const ss_lst *n = found->list; n; n = n->next) {
            const ss_t *s = n->ss;
            // One of the two flag bits is enough to leave a save set out.
            if (!s || (s->ss_flags & (0x1000 | 0x10000)))
                continue;
            // Only save sets of this generation count, whatever the query matched.
            const attr *g = attrlist_find(s->ss_al, "*QVR_BACKUP_GENERATIONID");
            if (!g || !g->values || id != g->values->text)
                continue;
            if (s->ss_time > latest)
                latest = s->ss_time;
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), found);
        free(found);
    }
    return latest;
}
