// The browse tree: entries, their paths and display names, sorted child lists and
// the spreading of marks.
#include "qvr/browser/engine/browse_entry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/savestream/snapattr.h"

namespace {

// These three buffers are shared static storage: entrypath, entry_dispname and flagvalues each
// return a pointer into their own one. A result stays valid only until the next call that fills
// the same buffer, so copy it to keep it, and don't use these functions from several threads at
// once.
char Pathbuf[RECOVER_PATH_MAX];
char Dispbuf[RECOVER_PATH_MAX];
char Flagbuf[8192];

// Decides whether entry_namecmp may ignore case. Notes entries are left out although has_appdata
// covers them, so their names compare byte for byte even when the caller asks for an inexact
// match.
bool has_ntstyle_names(uint32_t ns)
{
    return ns == NS_NT || ns == NS_MSSQL || ns == NS_MSEXCH || ns == NS_SYBASE || ns == NS_NT2;
}

// Tells which layout e_data has: app_entry_data when true. The test for SQL Server through Sybase
// is a range, so it relies on the order of those name-space numbers and takes in whatever lies
// between them.
bool has_appdata(uint32_t ns)
{
    return ns == NS_NT || (ns >= NS_MSSQL && ns <= NS_SYBASE) || ns == NS_NT2 || ns == NS_MEDI;
}

void free_vss(VSS_opaque_props *p)
{
    if (p)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_VSS_opaque_props), p);
}

void free_ossr(OSSR_opaque_props *p)
{
    if (p)
        __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_OSSR_opaque_props), p);
}

app_entry_data *nt_data(const browse_entry *ep)
{
    return ep && ep->e_namespace == NS_NT ? entry_appdata(ep) : nullptr;
}

// The name space selects the layout that is freed, so an entry's e_namespace must not change while
// e_data is set. Clearing e_data at the end makes a second call harmless.
void free_entry_data(browse_entry *ep)
{
    if (!ep->e_data)
        return;
    if (has_appdata(ep->e_namespace)) {
        auto *d = static_cast<app_entry_data *>(ep->e_data);
        attrlist_free(d->nt_attrs);
        free_vss(d->vss);
        free_ossr(d->ossr);
        free(d->objinfo);
        // Decoded data goes through its own routines, which know its lists.
        XDR x{};
        // With XDR_FREE the xdr routines release only what hangs off each structure. The
        // structures themselves are separate allocations, which is why plain free calls follow for
        // mssql, exch and medi.
        x.x_op = XDR_FREE;
        if (d->mssql)
            xdr_MSSQL_Opaque(&x, d->mssql);
        if (d->exch)
            xdr_MSEXCH_Opaque(&x, d->exch);
        if (d->medi)
            xdr_medi_meta_r3(&x, d->medi);
        free(d->mssql);
        free(d->exch);
        free(d->medi);
    }
    free(ep->e_data);
    ep->e_data = nullptr;
}

bool same_name(const browse_entry *a, const browse_entry *b)
{
    return a && b && a->e_name && b->e_name && strcmp(a->e_name, b->e_name) == 0;
}

// The match of one child against a name, as findchild reports it.
int child_match(const browse_entry *ep, const char *name)
{
    if (entry_namecmp(ep, name, 0) != 0)
        return 1;
    return entry_namecmp(ep, name, 1) == 0 ? 0 : -1;
}

bool is_sql_entry(const browse_entry *ep)
{
    return ep->e_namespace == NS_MSSQL;
}

uint64_t entry_apptype(const browse_entry *ep)
{
    const app_entry_data *d = entry_appdata(ep);
    return d ? d->apptype : 0;
}

// Whether set_eflag or clr_eflag descend into this child when no name-space rule
// decides: a mounted child of another file system stops only a walk that neither
// marks nor was asked for the whole tree.
bool descend_into(const browse_entry *ep, const browse_entry *child, uint32_t flags, int whole)
{
    if (whole)
        return true;
    // The test looks at the flag bits and not at the direction of the walk, so clearing E_MARKED
    // through clr_eflag crosses into mounted children just as setting it does.
    if ((flags & E_MARKED) && (child->e_flags & E_MOUNTED) && child->e_namespace != NS_MSEXCH)
        return true;
    const fs_entry_data *pd = entry_fsdata(ep);
    const fs_entry_data *cd = entry_fsdata(child);
    if (pd && cd && pd->fsid == cd->fsid)
        return true;
    return (child->e_flags & E_MOUNTED) == 0;
}

// Where searches of a long child list may start: the links of its children as one walk
// of the whole list found them, in list order, so that a search for a name begins after
// the last of them that sorts before it. A link stays a place in the sorted list while
// the list only grows by insertions (dirsortadd); whatever takes a child out, moves or
// reorders children calls entry_reset_hint, which drops them. Keyed by the parent; the
// lock is for the retrieval's threads, which search the tree at once.
struct fingers {
    const browse_entry *head;  // the first child then: another list under the same address
                               // (a copy, a parent freed and made again) uses none of them
    std::vector<browse_entry **> links;
};
std::mutex Fingers_lock;
std::unordered_map<const browse_entry *, fingers> Fingers;
// Counted in different names, not entries: a run of versions of one file is one step. A walk past
// 65 names or more makes findchild build fingers for the parent.
constexpr size_t kLongWalk = 64;

void forget_fingers(const browse_entry *parent)
{
    std::lock_guard<std::mutex> g(Fingers_lock);
    Fingers.erase(parent);
}

// The links are gathered before the lock is taken, so other searching threads wait only for the
// store. An earlier set for the same parent is replaced.
void make_fingers(browse_entry *parent)
{
    std::vector<browse_entry **> links;
    for (browse_entry **link = &parent->e_child; *link; link = &(*link)->e_next)
        links.push_back(link);
    std::lock_guard<std::mutex> g(Fingers_lock);
    Fingers[parent] = {parent->e_child, std::move(links)};
}

// The last fingered child that sorts before name ignoring case, or none.
browse_entry *finger_before(const browse_entry *parent, const char *name)
{
    std::lock_guard<std::mutex> g(Fingers_lock);
    auto it = Fingers.find(parent);
    if (it == Fingers.end())
        return nullptr;
    // An insertion at the front of the list also changes the first child, so it drops the fingers
    // here and a later long walk rebuilds them.
    if (it->second.head != parent->e_child) {
        // Erased directly and not through forget_fingers, which would lock the same non-recursive
        // mutex again and hang.
        Fingers.erase(it);
        return nullptr;
    }
    const std::vector<browse_entry **> &links = it->second.links;
    size_t lo = 0, hi = links.size();  // links[lo, hi) are not known to sort before name
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        // A link names a place, not a child: after an insertion it may lead to the new entry,
        // which still sorts correctly there. A link that now leads to nothing counts as not before
        // name.
        if (*links[mid] && entry_namecmp(*links[mid], name, 0) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo > 0 ? *links[lo - 1] : nullptr;
}

}  // namespace

// Frees one entry and what it owns, but neither its children nor the link that leads to it. The
// caller must unlink it and deal with the children first, as freeentries does.
void freeentry(browse_entry *ep)
{
    if (!ep) {
        DPRINTF(5, "   exit freeentry(): ep = NULL\n");
        return;
    }
    free(ep->e_name);
    free(ep->e_link);
    // A detached entry owns the structure its e_parent points to, so that is freed with it.
    // Otherwise the parent is a live tree entry whose hint and fingers may point at this entry's
    // e_next, and they must be dropped before the memory goes.
    if (ep->e_flags & E_DETACHED)
        free(ep->e_parent);
    else if (ep->e_parent)
        entry_reset_hint(ep->e_parent);
    // Fingers are keyed by address, so those of this entry as a parent must go too, or a later
    // entry at the same address could find them.
    forget_fingers(ep);
    free(ep->e_newname);
    free_entry_data(ep);
    recover_state *rs = recover_state_get();
    if (rs->browse_root == ep)
        rs->browse_root = nullptr;
    free(ep);
}

// Empties the whole sibling list that starts at *link, children before parents, and leaves *link
// null. Each entry is unlinked before it is freed, and its parent is still alive when freeentry
// resets the parent's hint.
void freeentries(browse_entry **link)
{
    if (!link)
        return;
    while (browse_entry *ep = *link) {
        freeentries(&ep->e_child);
        *link = ep->e_next;
        freeentry(ep);
    }
}

bool is_fs_namespace(uint32_t ns)
{
    return ns == NS_FS;
}

// Returns none for an entry of another name space as well as for one without data, so callers use
// the result both as a type test and as a null check.
fs_entry_data *entry_fsdata(const browse_entry *ep)
{
    if (!ep || ep->e_namespace != NS_FS)
        return nullptr;
    return static_cast<fs_entry_data *>(ep->e_data);
}

app_entry_data *entry_appdata(const browse_entry *ep)
{
    if (!ep || !has_appdata(ep->e_namespace))
        return nullptr;
    return static_cast<app_entry_data *>(ep->e_data);
}

// A file system entry without e_data is never a directory, whatever its type says. Elsewhere
// either the directory attribute or the container flag is enough.
bool entry_isdir(const browse_entry *ep)
{
    if (!ep)
        return false;
    if (ep->e_namespace == NS_FS)
        return ep->e_data && (ep->e_type & 0xff) == ET_DIR;
    const app_entry_data *d = entry_appdata(ep);
    return d && ((d->attrs & NTATTR_DIRECTORY) || (d->appflags & APPF_CONTAINER));
}

// NS_NT2 and MEDITECH entries answer false even when the container flag is set in their data;
// entry_isdir still treats them as directories then.
bool entry_iscontainer(const browse_entry *ep)
{
    if (!ep || ep->e_namespace == NS_NT2 || ep->e_namespace == NS_MEDI)
        return false;
    const app_entry_data *d = entry_appdata(ep);
    return d && (d->appflags & APPF_CONTAINER);
}

bool entry_ishidden(const browse_entry *ep)
{
    // The directory mounted on a mount point is never the covered one, though
    // its listing item carries no file id either.
    if (const fs_entry_data *fd = entry_fsdata(ep))
        return fd->fsid != 0 && fd->fileid == 0 && !(ep->e_flags & E_MOUNTED);
    if (ep && ep->e_namespace == NS_NT)
        if (const app_entry_data *d = entry_appdata(ep))
            return (d->appflags & APPF_HIDDEN) != 0;
    return false;
}

bool entry_has_subdirs(const browse_entry *ep)
{
    if (!entry_isdir(ep))
        return false;
    for (const browse_entry *c = ep->e_child; c; c = c->e_next)
        if (entry_isdir(c))
            return true;
    return false;
}

uint64_t entry_get_gid(const browse_entry *ep)
{
    return ep ? ep->e_group : 0;
}
void entry_set_gid(browse_entry *ep, uint64_t gid)
{
    if (ep)
        ep->e_group = gid;
}
// The clone id and the group id share e_group, so setting one overwrites the other. An entry can
// carry only one of the two.
uint64_t entry_get_cloneid(const browse_entry *ep)
{
    return ep ? ep->e_group : 0;
}
void entry_set_cloneid(browse_entry *ep, uint64_t id)
{
    if (ep)
        ep->e_group = id;
}

uint64_t entry_get_appflags(const browse_entry *ep)
{
    const app_entry_data *d = entry_appdata(ep);
    return d ? d->appflags : 0;
}

void set_nt_attrs(browse_entry *ep, const attr *list)
{
    if (!ep || ep->e_namespace != NS_NT)
        return;
    app_entry_data *d = entry_appdata(ep);
    if (!d)
        return;
    // The old list goes before the new one is copied, so list must not be the one get_nt_attrs
    // returned for this same entry.
    attrlist_free(d->nt_attrs);
    d->nt_attrs = attrlist_dup(list);
}

const attr *get_nt_attrs(const browse_entry *ep)
{
    if (!ep || ep->e_namespace != NS_NT)
        return nullptr;
    const app_entry_data *d = entry_appdata(ep);
    return d ? d->nt_attrs : nullptr;
}

VSS_ext_attr_v5 *get_vss_props(const browse_entry *ep)
{
    const app_entry_data *d = nt_data(ep);
    return d ? d->vss : nullptr;
}

OSSR_ext_attr_v1 *get_ossr_props(const browse_entry *ep)
{
    const app_entry_data *d = nt_data(ep);
    return d ? d->ossr : nullptr;
}

// Takes ownership of props in both outcomes: they are stored, or freed at once when the entry
// isn't an NS_NT one with data. The caller must not use or free them after a call that failed to
// store them.
void set_vss_props(browse_entry *ep, VSS_ext_attr_v5 *props)
{
    app_entry_data *d = nt_data(ep);
    if (!d) {
        free_vss(props);
        return;
    }
    // Setting the pointer the entry already holds must not free it, or the entry would keep a
    // dangling pointer.
    if (d->vss != props)
        free_vss(d->vss);
    d->vss = props;
}

void set_ossr_props(browse_entry *ep, OSSR_ext_attr_v1 *props)
{
    app_entry_data *d = nt_data(ep);
    if (!d) {
        free_ossr(props);
        return;
    }
    if (d->ossr != props)
        free_ossr(d->ossr);
    d->ossr = props;
}

// Builds the path backwards from the entry to the root and returns its start at buf + pos, or none
// when it doesn't fit. For entry b in directory a below the root, need is 4 and "/a/b" is filled
// from the right. A directory then gets a closing "/", and a hidden one a second: "/a/b//".
char *entrypath_buf(const browse_entry *ep, char *buf, size_t size, size_t pos)
{
    if (!ep || !buf || pos >= size)
        return nullptr;
    char *out = buf + pos;
    size_t room = size - pos;
    // Here e_name already holds the complete path, so it is copied as it is, without walking the
    // parents or adding a slash.
    if (ep->e_flags & E_FULLPATH) {
        if (!ep->e_name || strlen(ep->e_name) >= room)
            return nullptr;
        memcpy(out, ep->e_name, strlen(ep->e_name) + 1);
        return out;
    }
    // Lengths first, so that a path deeper than the buffer fails instead of being cut.
    size_t need = 0;
    // The walk stops at a parentless entry, so the root's own name adds nothing, and at a detached
    // one, whose e_parent isn't a place in the tree.
    for (const browse_entry *e = ep; e && e->e_parent && !(e->e_flags & E_DETACHED);
         e = e->e_parent)
        need += 1 + (e->e_name ? strlen(e->e_name) : 0);
    // The 3 leaves room for the two slashes of a hidden directory and the terminating zero.
    if (need + 3 > room)
        return nullptr;
    size_t at = need;
    out[at] = '\0';
    for (const browse_entry *e = ep; e && e->e_parent && !(e->e_flags & E_DETACHED);
         e = e->e_parent) {
        size_t len = e->e_name ? strlen(e->e_name) : 0;
        at -= len;
        memcpy(out + at, e->e_name, len);
        out[--at] = '/';
    }
    size_t len = need;
    // SQL Server entries keep a path without the closing slash even when they are containers; only
    // one named "/" gets it.
    bool sql_below_root = is_sql_entry(ep) && !(ep->e_name && strcmp(ep->e_name, "/") == 0);
    if (entry_isdir(ep) && !sql_below_root) {
        if (len == 0 || out[len - 1] != '/')
            out[len++] = '/';
        if (entry_ishidden(ep))
            out[len++] = '/';
        out[len] = '\0';
    } else if (len == 0 && !ep->e_parent) {
        out[len++] = '/';
        out[len] = '\0';
    }
    return out;
}

// The path begins at the second byte of Pathbuf, so the byte before the returned pointer still
// belongs to the buffer.
char *entrypath(const browse_entry *ep)
{
    return entrypath_buf(ep, Pathbuf, sizeof Pathbuf, 1);
}

// Adds a colon to the names of top-level entries outside the NS_FS and NS_NT2 name spaces, so "C"
// directly below "/" shows as "C:". Names that already end in a colon, UNC paths and names
// starting with a dot stay unchanged.
const char *entry_dispname(const browse_entry *ep)
{
    if (!ep || !ep->e_name)
        return nullptr;
    if (ep->e_namespace == NS_FS || ep->e_namespace == NS_NT2)
        return ep->e_name;
    const browse_entry *parent = (ep->e_flags & E_DETACHED) ? nullptr : ep->e_parent;
    if (!parent || parent->e_parent || !parent->e_name || parent->e_name[0] != '/')
        return ep->e_name;
    bool listed = false;
    // Having the right parent isn't enough: an entry that isn't linked into the parent's child
    // list keeps its plain name.
    for (const browse_entry *c = parent->e_child; c && !listed; c = c->e_next)
        listed = c == ep;
    size_t len = strlen(ep->e_name);
    if (!listed || (len && ep->e_name[len - 1] == ':') || is_unc_path(ep->e_name) ||
        ep->e_name[0] == '.')
        return ep->e_name;
    if (len + 2 > sizeof Dispbuf)
        return ep->e_name;
    memcpy(Dispbuf, ep->e_name, len);
    Dispbuf[len] = ':';
    Dispbuf[len + 1] = '\0';
    return Dispbuf;
}

int entry_namecmp(const browse_entry *ep, const char *name, int exact)
{
    if (!ep || !ep->e_name || !name)
        return 1;
    if (has_ntstyle_names(ep->e_namespace)) {
        const char *colon = entry_iscontainer(ep) ? strchr(ep->e_name, ':') : nullptr;
        // A container name with a colon is compared only up to the colon: "MSSQL:" matches "mssql"
        // when case is ignored. Reading name[n] stays within the string, because an equal
        // comparison of n characters shows that name has at least that many.
        if (colon) {
            size_t n = static_cast<size_t>(colon - ep->e_name);
            int c = exact ? strncmp(ep->e_name, name, n) : strncasecmp(ep->e_name, name, n);
            if (c != 0)
                return c;
            return name[n] == '\0' ? 0 : -1;
        }
        return exact ? strcmp(ep->e_name, name) : strcasecmp(ep->e_name, name);
    }
    return strcmp(ep->e_name, name);
}

// Must be called by whatever removes, moves or reorders children, since the hint and the fingers
// are addresses inside the children. The release store pairs with the acquire load in findchild.
void entry_reset_hint(browse_entry *parent)
{
    if (!parent)
        return;
    __atomic_store_n(&parent->e_hint, nullptr, __ATOMIC_RELEASE);
    forget_fingers(parent);
}

// Finds the link that leads to name and reports the kind of match: 0 for exact, -1 for a name
// differing only in case, 1 for none. With 1 the link is where name belongs in the sorted list,
// possibly the null link at its end, so dirsortadd can insert there. The parent must not be null.
browse_entry **findchild(const char *name, browse_entry *parent, int *match)
{
    browse_entry **start = &parent->e_child;
    const browse_entry *start_after = nullptr;  // the entry whose link start is
    browse_entry **candidate = nullptr;
    // The retrieval's threads search one parent at once: each reads the hint once and
    // stores its own once, so none answers with a link another just moved the hint to.
    browse_entry **const hint = __atomic_load_n(&parent->e_hint, __ATOMIC_ACQUIRE);
    browse_entry **new_hint = nullptr;
    if (hint && *hint) {
        browse_entry *hinted = *hint;
        int c = entry_namecmp(hinted, name, 0);
        if (c == 0) {
            c = entry_namecmp(hinted, name, 1);
            if (c == 0) {
                *match = 0;
                return hint;
            }
            // The hinted child differs only in case. It is kept as the fallback answer while the
            // search goes on for an exact match.
            candidate = hint;
        }
        if (c < 0) {
            start = &hinted->e_next;
            start_after = hinted;
        }
    }
    browse_entry *fingered = finger_before(parent, name);
    // The finger wins only when it lies beyond the hint. With the hint at "b", a finger at "m" and
    // the name "n", the walk starts after "m"; with the hint already at "m", an earlier finger is
    // ignored.
    if (fingered && (!start_after || entry_namecmp(fingered, start_after->e_name, 0) > 0)) {
        start = &fingered->e_next;
        start_after = fingered;
    }
    browse_entry **link = start;
    int last = 1;
    const browse_entry *before = start_after;
    size_t names = 0;  // the names walked past; a run of versions is one
    for (; *link; link = &(*link)->e_next) {
        // Only the first of a run of versions is a hint: an exact match at the hint
        // must be the newest version, or later insertions break the version order.
        if (!same_name(before, *link)) {
            new_hint = link;
            ++names;
        }
        before = *link;
        last = entry_namecmp(*link, name, 0);
        if (last == 0) {
            // Names equal but for case are ordered among themselves by exact comparison. Seeking
            // "Abc" in ABC, Abc, abc notes ABC as the candidate, since it compares lower, and goes
            // on to the exact Abc.
            last = entry_namecmp(*link, name, 1);
            if (last == 0)
                break;
            if (!candidate)
                candidate = link;
        }
        if (last > 0)
            break;
    }
    if (new_hint)
        __atomic_store_n(&parent->e_hint, new_hint, __ATOMIC_RELEASE);
    if (names > kLongWalk)
        make_fingers(parent);
    if (*link && last == 0) {
        *match = 0;
        return link;
    }
    if (candidate) {
        *match = -1;
        return candidate;
    }
    *match = 1;
    return link;
}

// Orders by name ignoring case, then exact name, then visible before hidden. Entries of one name
// follow with those lacking a save time first and then the newest: times 100, 0 and 300 end up as
// 0, 300, 100.
int entry_sortcmp(const browse_entry *a, const browse_entry *b)
{
    int c = entry_namecmp(a, b->e_name, 0);
    if (c == 0)
        c = entry_namecmp(a, b->e_name, 1);
    if (c != 0)
        return c;
    bool ha = entry_ishidden(a), hb = entry_ishidden(b);
    if (ha != hb)
        return ha ? 1 : -1;
    auto rank = [](const browse_entry *e) {
        if (!e->e_savetime)
            return e->e_child ? 1 : 0;
        return 2;
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra - rb;
    if (ra != 2)
        return 0;
    // Of two entries with equal times the one with children comes last. sortentries builds its
    // list from the end and merges the earlier into the later, so the one with children survives.
    if (a->e_savetime == b->e_savetime)
        return (a->e_child ? 1 : 0) - (b->e_child ? 1 : 0);
    return a->e_savetime > b->e_savetime ? -1 : 1;
}

namespace {

int sortcmp_ptrs(const void *a, const void *b)
{
    return entry_sortcmp(*static_cast<browse_entry *const *>(a),
                         *static_cast<browse_entry *const *>(b));
}

// Whether the merge of sortentries drops prev in favour of head.
bool merge_into_head(browse_entry *prev, browse_entry *head)
{
    bool dir_prev = entry_isdir(prev), dir_head = entry_isdir(head);
    if (dir_prev && dir_head) {
        bool hid_prev = entry_ishidden(prev), hid_head = entry_ishidden(head);
        if (hid_prev == hid_head)
            return true;
        fs_entry_data *fd = entry_fsdata(prev);
        // Hidden entries sort last, so here prev is the visible directory and head the covered
        // one. Setting E_MOUNTED and zeroing both ids keeps prev from being taken for hidden by
        // entry_ishidden, while both entries stay.
        if (!hid_prev && fd && fd->fileid) {
            DPRINTF(1, "adjusting entry for `%s'\n", prev->e_name);
            prev->e_flags |= E_MOUNTED;
            fd->fileid = 0;
            fd->fsid = 0;
        }
        return false;
    }
    if (dir_prev != dir_head) {
        const char *ppath = head->e_parent ? entrypath(head->e_parent) : nullptr;
        DPRINTF(1, "a directory and a file for %s%s\n", ppath ? ppath : "", head->e_name);
        return false;
    }
    if (prev->e_savetime == head->e_savetime) {
        DPRINTF(1, "freeing dup entry for %s\n", head->e_name);
        head->e_flags |= prev->e_flags;
        return true;
    }
    return false;
}

}  // namespace

// Sorts the array in place and links it from the last element back, returning the new first child.
// With merge set, array slots may point to freed entries afterwards, so only the returned list may
// be used.
browse_entry *sortentries(browse_entry **array, int count, int merge)
{
    if (!array || count < 1)
        return nullptr;
    if (count == 1)
        return array[0];
    qsort(array, static_cast<size_t>(count), sizeof *array, sortcmp_ptrs);
    browse_entry *head = array[count - 1];
    head->e_next = nullptr;
    for (int i = count - 2; i >= 0; i--) {
        browse_entry *prev = array[i];
        if (merge && same_name(prev, head) &&
            (!prev->e_savetime || prev->e_savetime == head->e_savetime) &&
            merge_into_head(prev, head)) {
            freeentries(&prev->e_child);
            // Without a parent, freeentry neither resets a hint nor frees the parent for the
            // dropped entry.
            prev->e_parent = nullptr;
            freeentry(prev);
            continue;
        }
        prev->e_next = head;
        head = prev;
    }
    return head;
}

// Inserts ep at its sorted place and returns the entry that is in the tree. That may be an
// existing directory, in which case ep has been freed, so callers must continue with the returned
// pointer.
browse_entry *dirsortadd(browse_entry *parent, browse_entry *ep)
{
    int match = 1;
    browse_entry **link = findchild(ep->e_name, parent, &match);
    bool same_seen = false;
    while (match != 1 && *link) {
        browse_entry *cur = *link;
        if (match != 0) {
            if (strcmp(ep->e_name, cur->e_name) > 0)
                break;
        } else {
            same_seen = true;
            if (entry_isdir(ep) && entry_isdir(cur)) {
                bool hid_new = entry_ishidden(ep), hid_cur = entry_ishidden(cur);
                if (hid_new == hid_cur) {
                    // This frees the whole list starting at ep, including its children and
                    // whatever e_next leads to, so ep must come in without siblings linked to it.
                    freeentries(&ep);
                    DPRINTF(2, "using existing dir entry for %s\n", cur->e_name);
                    return cur;
                }
                if (!hid_new) {
                    DPRINTF(1, "new mount dir for %s\n", cur->e_name);
                    break;
                }
                DPRINTF(1, "new hidden dir for %s\n", cur->e_name);
            } else if (!ep->e_savetime && cur->e_savetime) {
                break;
            } else if (ep->e_savetime < cur->e_savetime) {
                if (!same_name(cur, cur->e_next)) {
                    link = &cur->e_next;
                    break;
                }
            } else if (ep->e_savetime > cur->e_savetime) {
                break;
            } else {
                if (cur->e_namespace != NS_MSEXCH) {
                    char when[600];
                    const char *path = entrypath(cur);
                    msg_print(16212, 0, MSG_STDERR, "Duplicate entry for %s @ %s\n", ARGDESC_STRING,
                              path ? path : cur->e_name, ARGDESC_STRING,
                              i18n_date_time(ep->e_savetime, when, sizeof when));
                }
                link = &cur->e_next;
                break;
            }
        }
        link = &cur->e_next;
        match = *link ? child_match(*link, ep->e_name) : 1;
    }
    ep->e_next = *link;
    *link = ep;
    ep->e_parent = parent;
    // The new entry may change which version comes first in the run, so the hint is dropped and
    // found again. The fingers can stay, because an insertion keeps their links in sorted order.
    if (same_seen)
        __atomic_store_n(&parent->e_hint, nullptr, __ATOMIC_RELEASE);
    DPRINTF(5, "   exit dirsortadd()\n");
    return ep;
}

// Sets the flags on the children first and then on ep. When marking, SQL Server children are not
// descended into: those of type 2 that aren't skipped take the flags directly, and others are left
// alone. Exchange children of types 23 and 24 are passed over for any flags.
void set_eflag(browse_entry *ep, uint32_t flags, int whole)
{
    if (!ep)
        return;
    for (browse_entry *c = ep->e_child; c; c = c->e_next) {
        if (is_sql_entry(c) && (flags & E_MARKED)) {
            if (entry_apptype(c) == 2 && !(c->e_flags & E_SKIPPED))
                c->e_flags |= flags;
            continue;
        }
        if (c->e_namespace == NS_MSEXCH && (entry_apptype(c) == 23 || entry_apptype(c) == 24))
            continue;
        if (descend_into(ep, c, flags, whole))
            set_eflag(c, flags, whole);
    }
    if (is_sql_entry(ep) && entry_apptype(ep) == 2) {
        // The flags must be set before the siblings are checked, because parent_has_unmarked_child
        // counts ep too. With two of three siblings marked, marking the third also flags the
        // parent, unless the recover is server-independent.
        ep->e_flags |= flags;
        if (ep->e_parent && !parent_has_unmarked_child(ep) &&
            !recover_state_get()->server_independent)
            ep->e_parent->e_flags |= flags;
    }
    ep->e_flags |= flags;
}

void clr_eflag(browse_entry *ep, uint32_t flags, int whole)
{
    if (!ep)
        return;
    for (browse_entry *c = ep->e_child; c; c = c->e_next) {
        if (is_sql_entry(c) && (flags & E_MARKED)) {
            if (entry_apptype(c) == 2 && !(c->e_flags & E_SKIPPED))
                c->e_flags &= ~flags;
            continue;
        }
        // This Exchange folder is entered without asking descend_into, so its entries are cleared
        // even if it is a mounted child.
        if (c->e_namespace == NS_MSEXCH && c->e_name &&
            strcmp(c->e_name, "Private Mailboxes") == 0) {
            clr_eflag(c, flags, whole);
            continue;
        }
        if (descend_into(ep, c, flags, whole))
            clr_eflag(c, flags, whole);
    }
    // A marked SQL Server parent stands for a full set of children, so clearing one of type 2
    // takes the mark off the parent as well.
    if (is_sql_entry(ep) && entry_apptype(ep) == 2 && ep->e_parent &&
        (ep->e_parent->e_flags & E_MARKED))
        ep->e_parent->e_flags &= ~flags;
    ep->e_flags &= ~flags;
}

// The marking itself is left to the mark operation of the current index browser state; flags is
// unused. Without such an operation nothing new is marked, but an entry already marked still gives
// its ancestors E_HASMARKS.
void mark_entry(browse_entry *ep, uint32_t flags, int whole)
{
    (void)flags;
    if (!ep)
        return;
    indexbr_state *st = indexbr_get();
    if (st->ops.mark)
        st->ops.mark(ep, 1, whole);
    if (ep->e_flags & E_MARKED)
        set_parents_eflag(ep, E_HASMARKS);
}

// The entry must be cleared before its ancestors are looked at, because clr_hasmarks reads the
// flags of each ancestor's children.
void unmark_entry(browse_entry *ep)
{
    if (!ep)
        return;
    clr_eflag(ep, E_MARKED | E_HASMARKS, 0);
    clr_hasmarks(ep->e_parent);
}

// Clears ep as well as everything below it, ignoring mounts and the SQL Server and Exchange rules.
// Ancestors are not updated, so their E_HASMARKS may need recomputing.
void unmark_all_child_entries(browse_entry *ep)
{
    if (!ep)
        return;
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        unmark_all_child_entries(c);
    ep->e_flags &= ~(E_MARKED | E_HASMARKS);
}

// Looks only at direct children. Marks deeper down are seen because E_HASMARKS is carried up from
// them, so that flag has to be kept current along the path.
int any_marked_entries(const browse_entry *ep)
{
    if (!ep)
        return 0;
    for (const browse_entry *c = ep->e_child; c; c = c->e_next)
        if (c->e_flags & (E_MARKED | E_HASMARKS))
            return 1;
    return 0;
}

int any_marked_parents(const browse_entry *ep)
{
    for (const browse_entry *p = ep ? ep->e_parent : nullptr; p; p = p->e_parent)
        if (p->e_flags & E_MARKED)
            return 1;
    return 0;
}

// The entry itself is among the children checked, so a marked ep alone gives 1. Marked children on
// another file system than the parent don't count.
int any_marked_siblings(const browse_entry *ep)
{
    if (!ep || !ep->e_parent)
        return 0;
    const browse_entry *parent = ep->e_parent;
    const fs_entry_data *pd = entry_fsdata(parent);
    for (const browse_entry *c = parent->e_child; c; c = c->e_next) {
        if (!(c->e_flags & E_MARKED))
            continue;
        const fs_entry_data *cd = entry_fsdata(c);
        if (!pd || !cd || pd->fsid == cd->fsid)
            return 1;
    }
    return 0;
}

// Climbs until an ancestor still has a marked child. After the only mark in /a/b is removed, b
// loses E_HASMARKS; a loses it too unless another child of a is marked or has marks.
void clr_hasmarks(browse_entry *ep)
{
    for (; ep && !any_marked_entries(ep); ep = ep->e_parent)
        ep->e_flags &= ~E_HASMARKS;
}

void set_parents_eflag(browse_entry *ep, uint32_t flags)
{
    for (browse_entry *p = ep ? ep->e_parent : nullptr; p; p = p->e_parent)
        p->e_flags |= flags;
}

// Skipped children don't hold back a full mark, and ep itself is counted with its siblings.
int parent_has_unmarked_child(const browse_entry *ep)
{
    if (!ep || !ep->e_parent)
        return 0;
    for (const browse_entry *c = ep->e_parent->e_child; c; c = c->e_next)
        if (!(c->e_flags & (E_MARKED | E_SKIPPED)))
            return 1;
    return 0;
}

int any_child_eflag(const browse_entry *ep, uint32_t flags)
{
    for (const browse_entry *c = ep ? ep->e_child : nullptr; c; c = c->e_next)
        if (c->e_flags & flags)
            return 1;
    return 0;
}

// Must work from the bottom up, since each level's E_HASMARKS is derived from the flags just set
// one level below. Ancestors lose their own E_MARKED even when all their children are marked;
// propagate_full_mark can set it again.
void recompute_parent_marks(browse_entry *ep)
{
    for (browse_entry *p = ep ? ep->e_parent : nullptr; p; p = p->e_parent) {
        p->e_flags &= ~E_MARKED;
        if (any_marked_entries(p))
            p->e_flags |= E_HASMARKS;
        else
            p->e_flags &= ~E_HASMARKS;
    }
}

// Marks each parent whose children are all marked or skipped and continues upwards. Returns 1 when
// a partial parent or an unmarked child stops the climb, and 0 when the top is reached or ep
// wasn't marked to begin with.
int propagate_full_mark(browse_entry *ep)
{
    while (ep && (ep->e_flags & E_MARKED) && ep->e_parent) {
        browse_entry *parent = ep->e_parent;
        if ((parent->e_flags & E_PARTIAL) || parent_has_unmarked_child(ep))
            return 1;
        parent->e_flags |= E_MARKED;
        ep = parent;
    }
    return 0;
}

namespace {

// Marks the ancestors of one marked entry that the recovery has to create.
void mark_needed_ancestors(browse_entry *ep)
{
    recover_state *rs = recover_state_get();
    bool relocated = rs->relocate_dir && rs->relocate_dir[0];
    for (browse_entry *p = ep->e_parent; p; p = p->e_parent) {
        if (p->e_flags & E_MARKED)
            continue;
        // The path lies in Pathbuf and is replaced for the next ancestor, so it must be used up
        // within this round.
        const char *path = entrypath(p);
        if (!path)
            continue;
        if (relocated) {
            const char *common = rs->common_path ? rs->common_path : "";
            size_t n = strlen(common);
            // Marks only what lies below the common path. With "/home/" as common path, "/home/u/"
            // is marked, while "/home/" and "/" are not. An empty common path is a prefix of any
            // path.
            if (strncmp(path, common, n) == 0 && strcmp(path, common) != 0) {
                DPRINTF(5, "Mark %s because of relocated recovery.\n", path);
                p->e_flags |= E_MARKED;
            }
            continue;
        }
        indexbr_state *st = indexbr_get();
        char native[RECOVER_PATH_MAX];
        const char *local = st->ops.to_index_path
                                ? st->ops.to_index_path(path, native, sizeof native)
                                : path;
        // When recovering to the original place, an ancestor is marked only if the access check on
        // its local path fails, so directories already reachable there are not recovered just for
        // their contents.
        if (local && qj_access(local, 0) != 0) {
            DPRINTF(5, "Mark %s because of recover to original location.\n", path);
            p->e_flags |= E_MARKED;
        }
    }
}

}  // namespace

// Visits children before the entry itself, so an ancestor marked on behalf of something below it
// is already marked when the walk returns to it, and its own ancestors are then checked in turn.
void mark_recover_parents(browse_entry *ep)
{
    if (!ep)
        return;
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        mark_recover_parents(c);
    if ((ep->e_flags & E_MARKED) && ep->e_parent)
        mark_needed_ancestors(ep);
}

// Joins the names of the set flags with "|", as in "MARKED|HASMARKS", and gives "NIL" for no entry
// or none of these four bits. Other flags, such as E_MOUNTED, don't show up here.
const char *flagvalues(const browse_entry *ep)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } names[] = {{E_MARKED, "MARKED"},
                 {E_HASMARKS, "HASMARKS"},
                 {E_PARTIAL, "PARTIAL"},
                 {E_VISIBLE, "VISIBLE"}};
    Flagbuf[0] = '\0';
    for (const auto &n : names) {
        if (!ep || !(ep->e_flags & n.bit))
            continue;
        if (Flagbuf[0])
            qj_strlcat(Flagbuf, "|", sizeof Flagbuf);
        qj_strlcat(Flagbuf, n.name, sizeof Flagbuf);
    }
    if (!Flagbuf[0])
        qj_strlcpy(Flagbuf, "NIL", sizeof Flagbuf);
    return Flagbuf;
}

void printentry(int level, const browse_entry *ep)
{
    if (!ep || !qj_debug_on(level))
        return;
    int at = debug_lkup_index(level);
    // At an active debug level this overwrites Pathbuf, so a path a caller got earlier from
    // entrypath no longer holds after the dump.
    const char *path = entrypath(ep);
    debugprintf_with_level(at, "Dump of entry structure for %s:\n", path ? path : ep->e_name);
    debugprintf_with_level(at, "name = %s, type = 0x%lx\n", ep->e_name ? ep->e_name : "",
                           static_cast<unsigned long>(ep->e_type & 0xff));
    char size[32];
    snprintf(size, sizeof size, "%lld", static_cast<long long>(ep->e_size));
    debugprintf_with_level(at, "flags = %s, size = %s\n", flagvalues(ep), size);
    char when[600];
    if (ep->e_mtime)
        debugprintf_with_level(at, " mod time:  %s\n",
                               i18n_date_time(ep->e_mtime, when, sizeof when));
    if (ep->e_savetime)
        debugprintf_with_level(at, "save time:  %s\n",
                               i18n_date_time(ep->e_savetime, when, sizeof when));
}
