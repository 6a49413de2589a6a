// Path resolution over the browse tree.
#include "qvr/browser/engine/browse_path.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// One less than RECOVER_PATH_MAX, which leaves room for the terminating zero in buffers of that
// size.
constexpr size_t PathLimit = RECOVER_PATH_MAX - 1;
constexpr int LinkRounds = 20;

// follow_symlink calls that are under way: links through directories nest through
// createentries, and a loop of such links must end.
int LinkNesting = 0;

// A trailing "//" asks for the hidden version of a name. The size test keeps a bare "//" from
// counting, since no name stands before the slashes.
bool ends_hidden(const std::string &p)
{
    return p.size() > 2 && p.compare(p.size() - 2, 2, "//") == 0;
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list, which
// callers treat as the root itself.
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// True where a run of same-named siblings ends, which includes the end of the list. Case is
// ignored as entry_namecmp does with exact 0.
bool other_name(const browse_entry *next, const char *name)
{
    return !next || entry_namecmp(next, name, 0) != 0;
}

// The version among the same-named siblings from child on that lookupentry takes.
browse_entry *choose_version(browse_entry *child, const char *name, bool hidden_comp, bool last,
                             time_t savetime, time_t bound, uint32_t ignore)
{
    // Walks the run from its first sibling and moves on only after other_name has shown that the
    // next one belongs to it, so the loop leaves by a return. An empty list is what reaches the
    // final return.
    while (child) {
        browse_entry *next = child->e_next;
        // For a hidden request only this sibling and the one right after it are examined; a hidden
        // entry further along is not searched for.
        if (hidden_comp) {
            if (entry_ishidden(child)) {
                DPRINTF(3, "using this hidden entry %s\n", child->e_name);
                return child;
            }
            if (next && entry_ishidden(next)) {
                DPRINTF(3, "using next hidden entry %s\n", next->e_name);
                return next;
            }
            DPRINTF(3, "fail on hidden entry %s\n", child->e_name);
            return nullptr;
        }
        // For the last path component, versions carrying none of the ignore flags are passed over
        // while another version follows. The final version of the run is not skipped, so it can
        // still be returned.
        if (last && ignore && !(child->e_flags & ignore) && !other_name(next, name)) {
            child = next;
            continue;
        }
        if (savetime == static_cast<time_t>(-1))
            return child;
        // The first version with a nonzero save time within the bound wins. With bound 100 and
        // save times 300, 200 and 90 the walk stops at 90; with only 300 and 200 the test below
        // returns 200, the end of the run.
        if (child->e_savetime != 0 && child->e_savetime <= bound)
            return child;
        if (other_name(next, name))
            return child;
        // A hidden version must not answer a plain request, so the walk settles for the current
        // version even if it is newer than the bound.
        if (next->e_flags & E_HIDDEN) {
            DPRINTF(3, "using non-hidden entry for %s\n", child->e_name);
            return child;
        }
        child = next;
    }
    return nullptr;
}

// Demands a byte-for-byte name and ignores save times. The scan goes on past the position
// findchild gives, because a sibling there may equal the name for entry_namecmp and still differ
// under strcmp.
browse_entry *lookup_mode7(browse_entry *cur, const char *name)
{
    int match = 1;
    browse_entry **link = findchild(name, cur, &match);
    if (match != 0)
        return nullptr;
    for (browse_entry *c = *link; c; c = c->e_next)
        if (c->e_name && strcmp(c->e_name, name) == 0)
            return c;
    return nullptr;
}

void trace_found(const browse_entry *ep, const char *path, time_t savetime, uint32_t ignore)
{
    if (!ep) {
        DPRINTF(5,
                "   exit lookupentry: No entry found for name=%s, savetime=%lu, ignoreflags=%lu\n",
                path, static_cast<unsigned long>(savetime), static_cast<unsigned long>(ignore));
        return;
    }
    // Tested once here so that the dates are not formatted when the trace would drop them.
    if (qj_debug_on(9)) {
        char when[600];
        DPRINTF(9, "\tEntry found:");
        DPRINTF(9, "\t\tName: %s\n", ep->e_name);
        DPRINTF(9, "\t\tFlags: %#x\n", ep->e_flags);
        DPRINTF(9, "\t\tType: %lx\n", static_cast<unsigned long>(ep->e_type));
        DPRINTF(9, "\t\tNamespace: %ux\n", ep->e_namespace);
        DPRINTF(9, "\t\tSize: %lld\n", static_cast<long long>(ep->e_size));
        DPRINTF(9, "\t\tMtime: %s\n", i18n_date_time(ep->e_mtime, when, sizeof when));
        DPRINTF(9, "\t\tCtime: %s\n", i18n_date_time(ep->e_ctime, when, sizeof when));
        DPRINTF(9, "\t\tSavetime: %s\n", i18n_date_time(ep->e_savetime, when, sizeof when));
        DPRINTF(9, "\t\tLink: %s\n", ep->e_link ? ep->e_link : "");
    }
    DPRINTF(5, "   exit lookupentry: name=%s, savetime=%lu, ignoreflags=%lu -> %s\n", path,
            static_cast<unsigned long>(savetime), static_cast<unsigned long>(ignore), ep->e_name);
}

indexbr_ops &ops()
{
    return indexbr_get()->ops;
}

constexpr uint32_t IndexNamespaceNotes = 17;

bool session_index_is_notes()
{
    qvr_t *q = getQvrVarp();
    return q && q->index_namespace == IndexNamespaceNotes;
}

browse_entry *lookupname(const char *path, browse_entry *ep)
{
    if (!ops().lookupname)
        return nullptr;
    // Cleared before the call, so that an E_PARTIAL the operation sets itself survives. Callers
    // must go on with the returned entry, which may be another than ep.
    ep->e_flags &= ~E_PARTIAL;
    return ops().lookupname(path, ep);
}

void set_directory_type(browse_entry *ep)
{
    // Replaces only the low byte of the type, so bits such as ET_HAS_ACL stay: 0x20000001 becomes
    // 0x20000002. Outside name space 1 the directory bit lives in the application record, and an
    // entry without one is left as it is.
    if (ep->e_namespace == NS_FS)
        ep->e_type = (ep->e_type & ~0xffULL) | ET_DIR;
    else if (app_entry_data *d = entry_appdata(ep))
        d->attrs |= NTATTR_DIRECTORY;
}

// The text between the last two "/" of a parent path up to and including its last "/".
bool parent_path_of(const std::string &path, std::string &parent)
{
    // The result keeps everything up to the last "/": "/a/b" and "/a/b/" both give "/a/", and "/a"
    // gives "/". A path with no slash left after trimming has no parent and fails.
    std::string p = path;
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return false;
    parent = p.substr(0, slash + 1);
    return true;
}

void unlink_child(browse_entry *parent, browse_entry *ep)
{
    for (browse_entry **link = &parent->e_child; *link; link = &(*link)->e_next)
        if (*link == ep) {
            *link = ep->e_next;
            // Both links are cut so that freeing the parent's remaining list cannot reach ep,
            // which from here on belongs to the caller. The hint must be forgotten because it may
            // point into the removed entry.
            ep->e_next = nullptr;
            ep->e_parent = nullptr;
            entry_reset_hint(parent);
            return;
        }
}

// The root, made or refreshed before a walk.
browse_entry *ensure_root()
{
    // A complete root is returned at once and a partial one is looked up again in place. Otherwise
    // makeentry builds it, and its result is stored only if the lookup has not already set
    // browse_root.
    recover_state *rs = recover_state_get();
    if (rs->browse_root && !(rs->browse_root->e_flags & E_PARTIAL))
        return rs->browse_root;
    DPRINTF(3, "initializing ROOT entry\n");
    if (rs->browse_root)
        return lookupname("/", rs->browse_root);
    browse_entry *root = makeentry("/");
    if (root && !rs->browse_root)
        rs->browse_root = root;
    return rs->browse_root;
}

// Resolves one missing or partial component at prefix (the path up to it).
browse_entry *fill_component(browse_entry *entry, std::string prefix, bool slash_follows)
{
    // The slash marks the component as a directory for the lookup. An existing entry that is not a
    // directory is asked for without it, even when more components follow.
    bool with_slash = slash_follows && (!entry || entry_isdir(entry));
    if (with_slash)
        prefix += '/';
    browse_entry *got;
    if (entry) {
        DPRINTF(3, "expanding partial entry for %s\n", prefix.c_str());
        got = lookupname(prefix.c_str(), entry);
    } else {
        DPRINTF(3, "looking up entry for %s\n", prefix.c_str());
        got = makeentry(prefix.c_str());
    }
    // A missing component is first tried as a directory. If that fails it may be a symbolic link,
    // which is looked up by its bare name, so the slash is taken off again.
    if (!got && with_slash && !entry) {
        prefix.pop_back();
        DPRINTF(3, "looking for symlink for %s\n", prefix.c_str());
        got = makeentry(prefix.c_str());
    }
    return got;
}

}  // namespace

// Walks the existing tree from browse_root without creating entries. A savetime of 0 means the
// version current at the browse time, -1 accepts the first version not skipped through ignore, and
// any other value must match exactly.
browse_entry *lookupentry(const char *path, time_t savetime, uint32_t ignore)
{
    if (!path)
        return nullptr;
    char when[600];
    DPRINTF(7, "lookupentry(%s)\tsavetime:%s ignoreflags:0x%x\n", path,
            i18n_date_time(savetime, when, sizeof when), ignore);
    recover_state *rs = recover_state_get();
    // With ignore flags given, svc_time() is added to the browse time, which lifts the bound so
    // that versions saved after the browse time can be chosen too.
    time_t bound = savetime ? savetime : rs->browse_time + (ignore ? svc_time() : 0);
    std::string p(path);
    bool want_hidden = ends_hidden(p);
    std::vector<std::string> parts = components(p);
    browse_entry *cur = rs->browse_root;
    for (size_t i = 0; cur && i < parts.size(); i++) {
        const char *name = parts[i].c_str();
        bool last = i + 1 == parts.size();
        bool hidden_comp = last && want_hidden;
        // Mode 7 prefers an exact spelling at each level and falls through to the ordinary search
        // when there is none. Paths ending in "//" skip it because it would not look at the hidden
        // flag.
        if (indexbr_get()->lookup_mode == 7 && !want_hidden) {
            if (browse_entry *exact = lookup_mode7(cur, name)) {
                cur = exact;
                continue;
            }
        }
        int match = 1;
        browse_entry **link = findchild(name, cur, &match);
        // Only 1 means absent; -1, a match ignoring case, is accepted like an exact one.
        if (match == 1) {
            cur = nullptr;
            break;
        }
        cur = choose_version(*link, name, hidden_comp, last, savetime, bound, ignore);
    }
    // choose_version may fall back to a neighbouring version, so an explicit time is checked again
    // here. Asked for 200 among versions 300 and 150 it picks 150, and the lookup then reports
    // nothing. Ancestors are not held to this check.
    if (cur && savetime != 0 && savetime != static_cast<time_t>(-1) && cur->e_savetime != savetime)
        cur = nullptr;
    trace_found(cur, path, savetime, ignore);
    return cur;
}

browse_entry *lookupentry_conv(const char *path, time_t savetime, uint32_t ignore)
{
    if (!path)
        return nullptr;
    // For a Notes index the search starts after the six characters of "NOTES:", wherever they
    // stand in the path.
    const char *notes = session_index_is_notes() ? strstr(path, "NOTES:") : nullptr;
    browse_entry *ep = lookupentry(notes ? notes + 6 : path, savetime, ignore);
    if (ep || get_client_namespace() != NS_FS)
        return ep;
    // Names in the tree may be stored in another encoding than the one given, so the path is tried
    // again in up to three converted forms. A form equal to the given path is skipped, as it would
    // repeat the same search.
    char mbs[RECOVER_PATH_MAX], utf[RECOVER_PATH_MAX], mbt[RECOVER_PATH_MAX];
    size_t len = 0;
    if (qj_utf8s_to_mbs(mbs, path, sizeof mbs, &len) == 0 && strcmp(mbs, path) != 0)
        if ((ep = lookupentry(mbs, savetime, ignore)))
            return ep;
    if (qj_utf8s_to_mbs(mbs, path, sizeof mbs, &len) == 0 &&
        qj_mbs_to_utf8s(utf, mbs, sizeof utf, &len) == 0 && strcmp(utf, path) != 0)
        if ((ep = lookupentry(utf, savetime, ignore)))
            return ep;
    if (qj_mbs_to_mbts(mbt, path, sizeof mbt, &len) == 0 && strcmp(mbt, path) != 0)
        ep = lookupentry(mbt, savetime, ignore);
    return ep;
}

// Takes the last component as the name and keeps one trailing slash for a hidden request: "/a/b/"
// gives "b", "/a/b//" gives "b/" and "/" stays "/". Returns 0 on failure with the old name
// untouched.
int direntname(const char *path, browse_entry *ep)
{
    if (!path || !ep)
        return 0;
    std::string p(path);
    bool hidden = false;
    if (p.size() >= 2 && p.back() == '/') {
        p.pop_back();
        if (p.size() >= 2 && p.back() == '/') {
            p.pop_back();
            hidden = true;
        }
    }
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        DPRINTF(0, "direntname: malformed path: \"%s\"\n", path);
        return 0;
    }
    std::string name = p == "/" ? "/" : p.substr(slash + 1);
    if (hidden)
        name += '/';
    size_t limit = hidden ? PathLimit : RECOVER_PATH_MAX;
    if (name.size() > limit) {
        DPRINTF(1, "direntname: entry name \"%s\" is too long (%d chars. -- %d chars. max)\n",
                name.c_str(), static_cast<int>(name.size()), static_cast<int>(limit));
        return 0;
    }
    char *copy = strdup(name.c_str());
    if (!copy) {
        DPRINTF(5, "   exit direntname(): cannot malloc\n");
        return 0;
    }
    // The old name is freed only once its copy is in hand, so a failed allocation leaves the entry
    // usable.
    free(ep->e_name);
    ep->e_name = copy;
    DPRINTF(5, "   exit direntname(): normal [%s]\n", copy);
    return 1;
}

browse_entry *makeentry(const char *path)
{
    DPRINTF(5, "makeentry(%s)\n", path);
    recover_state *rs = recover_state_get();
    browse_entry *found = lookupentry_conv(path, 0, 0);
    // A found entry is reused only if it has a save time and is complete. A file must also carry
    // exactly the browse time, while a directory of any save time will do.
    if (found && found->e_savetime && !(found->e_flags & E_PARTIAL) &&
        (entry_isdir(found) || found->e_savetime == rs->browse_time)) {
        DPRINTF(5, "makeentry: %s found entry name %s\n", path, found->e_name);
        return found;
    }
    browse_entry *ep = found;
    // A found directory is refreshed in place. For a file, a new entry is made beside the existing
    // version, so other versions stay in the tree.
    if (!found || !entry_isdir(found)) {
        ep = ops().new_entry ? ops().new_entry() : nullptr;
        if (!ep)
            return nullptr;
        if (!direntname(path, ep)) {
            freeentry(ep);
            return nullptr;
        }
        DPRINTF(5, "makeentry: %s not found e_name %s\n", path, ep->e_name);
        // dirsortadd may free the new entry in favour of an existing twin, so its return value has
        // to replace ep.
        if (found && found->e_parent)
            ep = dirsortadd(found->e_parent, ep);
    }
    return lookupname(path, ep);
}

// Resolves ep if needed, then descends by walk: 1 stops at the entry, 2 adds its direct children,
// 4 keeps to one file system and 5 does so below the start. The other values are passed down
// unchanged. All levels share buf, whose content is rebuilt for each lookup.
browse_entry *expand(browse_entry *ep, int walk, char *buf, size_t size, int markchildren)
{
    if (!ep)
        return nullptr;
    indexbr_state *st = indexbr_get();
    recover_state *rs = recover_state_get();
    // Entries without a save time or marked partial are looked up again, but walk 3 leaves
    // directories as they are and goes on with the children already present.
    if ((!ep->e_savetime || (ep->e_flags & E_PARTIAL)) && !(walk == 3 && entry_isdir(ep))) {
        const char *path = entrypath_buf(ep, buf, size, 0);
        if (!path)
            return nullptr;
        DPRINTF(5, "expanding %s\n", path);
        if (walk == 1)
            ep->e_flags |= E_EXPANDING;
        browse_entry *got = lookupname(path, ep);
        if (!got) {
            DPRINTF(3, "   expand(): Cannot create entry for %s\n", buf);
            return nullptr;
        }
        got->e_flags &= ~E_EXPANDING;
        ep = got;
    }
    if (walk == 1) {
        // Children of a marked entry take over its mark directly, without the mark handler. Name
        // spaces NS_MSSQL and NS_NT are left out of this.
        if (markchildren && (ep->e_flags & E_MARKED) && ep->e_namespace != NS_MSSQL &&
            ep->e_namespace != NS_NT)
            for (browse_entry *c = ep->e_child; c; c = c->e_next)
                c->e_flags |= E_MARKED;
        return ep;
    }
    // Walk 4 returns a mounted entry without descending when its file system id differs from its
    // parent's. If either data record is absent, the descent goes on.
    if (walk == 4 && ep->e_parent && (ep->e_flags & E_MOUNTED)) {
        const fs_entry_data *d = entry_fsdata(ep), *pd = entry_fsdata(ep->e_parent);
        if (d && pd && d->fsid != pd->fsid)
            return ep;
    }
    // Walk 2 becomes 1 so that it ends one level down. Walk 5 becomes 4 only for the children, so
    // a start entry that is itself a mount point is still descended into.
    int child_walk = walk == 2 ? 1 : walk == 5 ? 4 : walk;
    bool stopped = false;
    for (browse_entry *c = ep->e_child; c;) {
        // Taken before the call, because expanding c may put another entry in its place. The
        // result for c is not used, so a child that fails does not stop its siblings.
        browse_entry *next = c->e_next;
        bool sql_child = c->e_namespace == NS_MSSQL;
        if (!(sql_child && rs->server_independent && walk != 6))
            expand(c, child_walk, buf, size, markchildren);
        if (rs->cancel)
            st->stop_expand = 1;
        // The stop flag is shared, so once set it ends the loop at each level on the way up. Each
        // directory left this way is marked partial below, which makes a later expand look it up
        // again.
        if (st->stop_expand) {
            stopped = true;
            break;
        }
        c = next;
    }
    if (stopped && entry_isdir(ep))
        ep->e_flags |= E_PARTIAL;
    return ep;
}

browse_entry *expand_walk(browse_entry *ep, int walk, int markchildren)
{
    // A stop left over from an earlier walk would end this one after its first child.
    indexbr_get()->stop_expand = 0;
    std::vector<char> buf(RECOVER_PATH_MAX);
    browse_entry *got = expand(ep, walk, buf.data(), buf.size(), markchildren);
    expand_check("", nullptr);
    return got;
}

browse_entry *expand_ep(browse_entry *ep, int walk)
{
    DPRINTF(5, "expand_ep():\n");
    return expand_walk(ep, walk, 1);
}

browse_entry *tryfullname(const char *given, const char *path)
{
    if (!given || !given[0]) {
        DPRINTF(5, "tryfullname(): length of fname is 0\n");
        return nullptr;
    }
    if (!path || !path[0]) {
        DPRINTF(5, "tryfullname(): length of oname is 0\n");
        return nullptr;
    }
    std::string p(path);
    size_t glen = strlen(given);
    // Canonical paths may have lost the trailing slash the user typed: for "dir/" and "/a/dir" the
    // lookup asks for "/a/dir/". Without a typed slash the plain name is tried first and the
    // directory form second.
    if (given[glen - 1] == '/' && p.back() != '/')
        p += '/';
    browse_entry *ep = makeentry(p.c_str());
    if (!ep && p.back() != '/') {
        p += '/';
        ep = makeentry(p.c_str());
    }
    return ep;
}

browse_entry *createentries(const char *path, int walk)
{
    DPRINTF(5, "createentries(%s)\tWalk: %d\n", path ? path : "", walk);
    recover_state *rs = recover_state_get();
    indexbr_state *st = indexbr_get();
    if (!path)
        return nullptr;
    if (rs->cancel) {
        DPRINTF(5, "   exit createentries(): Quit is TRUE\n");
        return nullptr;
    }
    if (strlen(path) > PathLimit)
        return nullptr;
    std::vector<char> canon(RECOVER_PATH_MAX);
    fullcanon_dirsep(path, canon.data(), rs->browse_dir[0] ? rs->browse_dir : "/", '/');
    st->stop_expand = 0;
    browse_entry *root = ensure_root();
    // The typed text is kept beside the canonical one, since the trailing "//" that asks for a
    // hidden version is tested on it after the walk.
    std::string given(path);
    std::string full(canon.data());
    browse_entry *result = nullptr;
    if (full == "/") {
        result = root;
    } else if (!root) {
        result = tryfullname(given.c_str(), full.c_str());
    } else {
        if (need_mbs_conv(root, full.c_str()) && !(root->e_flags & E_NDMP))
            full = qj_syscalls_utf8s_to_mbs(full.c_str());
        std::vector<std::string> parts = components(full);
        browse_entry *cur = root;
        std::string prefix;
        size_t i = 0;
        bool done = false;
        // A partial directory ends the walk, because its child list cannot be relied on.
        // Components then remain unresolved and the check after the loop returns none.
        while (!done && cur && !(cur->e_flags & E_PARTIAL) && i < parts.size()) {
            if (rs->cancel)
                break;
            std::string &name = parts[i];
            int match = 1;
            browse_entry **link = findchild(name.c_str(), cur, &match);
            browse_entry *entry = match == 1 ? nullptr : *link;
            // Adopts the stored spelling so that later lookups use it. The length must agree
            // because a container may match by the part before ":" alone, and its longer full name
            // would then replace the one given.
            if (entry && match == -1 && strlen(entry->e_name) == name.size())
                name = entry->e_name;
            std::string here = prefix + "/" + name;
            bool last = i + 1 == parts.size();
            if (!entry || (entry->e_flags & E_PARTIAL)) {
                entry = fill_component(entry, here, !last || full.back() == '/');
                if (!entry) {
                    DPRINTF(3, "looking up full path for %s\n", full.c_str());
                    // As a last resort the whole path is looked up at once. Setting done ends the
                    // walk and lets that entry stand as the result although components may remain.
                    entry = tryfullname(given.c_str(), full.c_str());
                    done = true;
                }
            }
            if (st->stop_expand) {
                DPRINTF(5, "   exit createentries(): Stopexpand is set\n");
                return nullptr;
            }
            // A link inside the path is replaced by its target and the walk goes on from there:
            // with "/a/l" linked to "/b", the rest of "/a/l/x" is looked up as "/b/x". A link in
            // last place is left for createentries_follow.
            if (!done && entry && (entry->e_type & 0xff) == ET_SYMLINK && !last) {
                browse_entry *target = follow_symlink(entry);
                if (!target || !entry_isdir(target))
                    return nullptr;
                const char *tpath = entrypath(target);
                if (!tpath)
                    return nullptr;
                std::string rest;
                for (size_t j = i + 1; j < parts.size(); j++)
                    rest += (rest.empty() ? "" : "/") + parts[j];
                if (strlen(tpath) + rest.size() > PathLimit) {
                    msg_print(31595, 0, MSG_STDERR, "resultant path too long:\n%s%s\n",
                              ARGDESC_STRING, tpath, ARGDESC_STRING, rest.c_str());
                    return nullptr;
                }
                // Copied because entrypath answers in a static buffer that its next call
                // overwrites. For a target at the root the prefix becomes empty, so that the next
                // component reads "/x" and not "//x".
                std::string t(tpath);
                if (t.size() > 1 && t.back() == '/')
                    t.pop_back();
                prefix = t == "/" ? "" : t;
                cur = target;
                i++;
                continue;
            }
            cur = entry;
            prefix = here;
            i++;
        }
        if (!done && i < parts.size())
            return nullptr;
        result = cur;
    }
    if (result && entry_isdir(result)) {
        // A hidden directory is expected as the next sibling under the same name. If none stands
        // there the result is none, so the visible directory is not returned in its place.
        if (ends_hidden(given) && !entry_ishidden(result)) {
            browse_entry *next = result->e_next;
            result = next && !other_name(next, result->e_name) && entry_ishidden(next) ? next
                                                                                       : nullptr;
        }
    } else if (result) {
        // Steps from a file saved after the browse time to older versions of the same name. With
        // browse time 100 and versions 300, 200 and 90 it ends at 90; if the oldest is still too
        // new, that one is kept.
        while (result->e_savetime > rs->browse_time && result->e_next &&
               !other_name(result->e_next, result->e_name) &&
               result->e_next->e_savetime < result->e_savetime)
            result = result->e_next;
    }
    if (result && walk != 1) {
        std::vector<char> buf(RECOVER_PATH_MAX);
        result = expand(result, walk, buf.data(), buf.size(), 1);
        if (!result)
            return nullptr;
    }
    expand_check("", nullptr);
    DPRINTF(5, "   exit createentries():\n");
    return result;
}

browse_entry *createentries_conv(const char *path, int walk)
{
    browse_entry *ep = createentries(path, walk);
    if (ep || !path || get_client_namespace() != NS_FS)
        return ep;
    char mbs[RECOVER_PATH_MAX], utf[RECOVER_PATH_MAX], mbt[RECOVER_PATH_MAX];
    size_t len = 0;
    // The later conversions start from mbs, so they are tried only if this first one succeeded.
    // Each retry repeats the full walk with lookups, and forms equal to the given path are
    // skipped.
    bool have_mbs = qj_utf8s_to_mbs(mbs, path, sizeof mbs, &len) == 0;
    if (have_mbs && strcmp(mbs, path) != 0 && (ep = createentries(mbs, walk)))
        return ep;
    bool have_utf = have_mbs && qj_mbs_to_utf8s(utf, mbs, sizeof utf, &len) == 0;
    if (have_utf && strcmp(utf, path) != 0 && (ep = createentries(utf, walk)))
        return ep;
    if (qj_mbs_to_mbts(mbt, path, sizeof mbt, &len) == 0 && strcmp(mbt, path) != 0 &&
        (ep = createentries(mbt, walk)))
        return ep;
    if (have_mbs && qj_mbs_to_mbts(mbt, mbs, sizeof mbt, &len) == 0 && strcmp(mbt, path) != 0)
        ep = createentries(mbt, walk);
    return ep;
}

browse_entry *follow_symlink(browse_entry *ep)
{
    // This limits follow_symlink calls nested through links in the middle of paths, while the
    // rounds counter below limits a chain of links in last place. Either alone would miss the
    // other kind of loop.
    if (LinkNesting >= LinkRounds) {
        const char *p = entrypath(ep);
        msg_print(16215, 0, MSG_STDERR, "Too many levels of symbolic links for %s\n",
                  ARGDESC_STRING, p ? p : ep->e_name);
        return nullptr;
    }
    // Each return from here on must undo this increment, or later unrelated links would be refused
    // once the count reached the limit.
    LinkNesting++;
    int rounds = 0;
    for (; ep && (ep->e_type & 0xff) == ET_SYMLINK && rounds < LinkRounds; rounds++) {
        const char *link = ep->e_link ? ep->e_link : "";
        DPRINTF(5, "   follow_symlink: %s is linked to %s\n", ep->e_name, link);
        std::string target;
        if (link[0] == '/') {
            target = link;
        } else {
            // A relative link is resolved against the directory holding it, and the browse
            // directory plays no part. An absent or empty link text therefore leads to that
            // directory itself.
            const char *ppath = ep->e_parent ? entrypath(ep->e_parent) : "/";
            std::string parent(ppath ? ppath : "/");
            if (parent.empty() || parent.back() != '/')
                parent += '/';
            if (parent.size() + strlen(link) > PathLimit) {
                msg_print(16214, 0, MSG_STDERR, "resultant path too long:\n%s%s\n", ARGDESC_STRING,
                          parent.c_str(), ARGDESC_STRING, link);
                LinkNesting--;
                return nullptr;
            }
            target = parent + link;
        }
        // Walk 1 resolves the target without expanding it, and a target that is again a link comes
        // back unresolved for the next round of this loop.
        browse_entry *next = createentries_conv(target.c_str(), 1);
        if (!next) {
            LinkNesting--;
            return nullptr;
        }
        ep = next;
    }
    LinkNesting--;
    // The count decides whatever the last step reached: a chain of 19 links resolves, and one of
    // 20 is refused.
    if (rounds == LinkRounds) {
        const char *p = entrypath(ep);
        msg_print(16215, 0, MSG_STDERR, "Too many levels of symbolic links for %s\n",
                  ARGDESC_STRING, p ? p : ep->e_name);
        return nullptr;
    }
    return ep;
}

void createentries_dynamic(const char *path, int walk)
{
    // Only a media database already connected is asked: a lookup must never wait here
    // for one the command has not reached.
    if (!path || !*path || !get_mif_t_varp()->connection)
        return;
    std::string name(path);
    if (name.size() > 1 && name.back() == '/')
        name.pop_back();
    recover_state *rs = recover_state_get();
    // The path is used as a save set name, for which the trailing slash was dropped. The
    // attributes and the id read below belong to this list, so it is freed last.
    ss_lst *roots = fetchss_name(0, qvr_get_clientname(), name.c_str(), rs->browse_time, 0, 0);
    const attr *al = roots && roots->ss ? roots->ss->ss_al : nullptr;
    const char *id = attrlist_getvalue(al, "*dynamic path id");
    if (attrlist_hasattr(al, "*path is dynamic root", "Yes") && id) {
        // The members of a dynamic path are the save sets that carry the same path id as its root.
        // Each is brought into the tree for its effect there, and the entries returned are not
        // needed.
        attr *query = attrlist_build("*path is dynamic", "Yes", nullptr, "*dynamic path id", id,
                                     nullptr, nullptr);
        ss_lst *members = fetchss_name_attr(0, qvr_get_clientname(), nullptr, rs->browse_time, 0,
                                            query, 0);
        attrlist_free(query);
        for (const ss_lst *m = members; m; m = m->next)
            // A member named like the root would come back here without end.
            if (m->ss && m->ss->ss_name && name != m->ss->ss_name)
                createentries_follow(m->ss->ss_name, walk);
        ss_lst_free(members);
    }
    ss_lst_free(roots);
}

browse_entry *createentries_follow(const char *path, int walk)
{
    // Runs first so that the members of a dynamic path are in the tree before the path itself is
    // resolved and expanded.
    createentries_dynamic(path, walk);
    browse_entry *ep = createentries_conv(path, walk);
    if (ep && (ep->e_type & 0xff) == ET_SYMLINK) {
        ep = follow_symlink(ep);
        // follow_symlink resolves its target with walk 1, so the requested walk still has to be
        // applied to the entry the link leads to.
        if (ep && walk != 1)
            ep = expand_ep(ep, walk);
    }
    return ep;
}

// Hangs ep under its parent and makes missing ancestors upward by recursion. In an empty tree
// "/a/b/c" creates "/a/b/", then "/a/", then "/", which becomes browse_root. Returns the entry
// that stands for ep, or none.
browse_entry *graft_ep(const char *path, browse_entry *ep)
{
    DPRINTF(5, "graft_ep(name \"%s\", ep: %p, \"%s\"\n", path ? path : "", static_cast<void *>(ep),
            ep && ep->e_name ? ep->e_name : "");
    std::string parent_path;
    if (!path || !ep || !parent_path_of(path, parent_path))
        return nullptr;
    if (browse_entry *parent = lookupentry_conv(parent_path.c_str(), 0, 0))
        return dirsortadd(parent, ep);
    browse_entry *parent = ops().new_entry ? ops().new_entry() : nullptr;
    if (!parent)
        return nullptr;
    set_directory_type(parent);
    if (!direntname(parent_path.c_str(), parent)) {
        freeentry(parent);
        return nullptr;
    }
    browse_entry *placed = dirsortadd(parent, ep);
    if (parent_path == "/") {
        recover_state_get()->browse_root = parent;
        return placed;
    }
    if (!graft_ep(parent_path.c_str(), parent)) {
        DPRINTF(1, "   parent graft on %s ep %s failed\n", parent_path.c_str(), ep->e_name);
        // The grafted entry is taken out before the new parent is freed, so that it survives the
        // failure and stays with the caller. Each level of the recursion undoes only the parent it
        // made.
        unlink_child(parent, placed);
        freeentries(&parent->e_child);
        freeentry(parent);
        return nullptr;
    }
    return placed;
}

int need_mbs_conv(browse_entry *ep, const char *path)
{
    if (!ep || !path)
        return 0;
    if (getenv("QVR_NDMP_RECOVER_DISABLE_CONV")) {
        DPRINTF(53, "need_mbs_conv() returns FALSE, case QVR_NDMP_RECOVER_DISABLE_CONV set\n");
        return 0;
    }
    if (ep->e_namespace != NS_FS || (ep->e_type & ET_MBS_DECIDED))
        return 0;
    // Both the path and the entry's own name must contain such characters. If either lacks them
    // the entry is not flagged, so a later path can still lead to a conversion.
    if (!containsMBT(path) || !ep->e_name || !containsMBT(ep->e_name))
        return 0;
    // The bit makes later calls for this entry answer 0, so asking has a side effect and a 1 must
    // be acted on at once.
    ep->e_type |= ET_MBS_DECIDED;
    return 1;
}
