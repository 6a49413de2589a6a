// The climb from the saved paths to the root.
#include "backup/save/conndirs/conndir_save.h"

#include <dirent.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "backup/save/conndirs/alias_conndirs.h"
#include "backup/save/conndirs/conndir_list.h"
#include "backup/save/conndirs/direl_cache.h"
#include "backup/save/prior/srlookup.h"
#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/save/save_end.h"

namespace {

// The index name space whose records carry no directory lists.
constexpr uint32_t NS_NO_LISTS = 65;

// Frees the entries but not the cache, which still refers to them, so the caller must destroy or
// replace the cache before using it again. The tail goes back to the head, as its old slot may
// have been in a freed entry.
void empty_list(conndir_sv *l)
{
    freedirlist(static_cast<ndirentry *>(l->sv.sv_dirlist));
    l->sv.sv_dirlist = nullptr;
    l->sv.sv_dirtail = &l->sv.sv_dirlist;
}

// "D" (the empty text for the root) into the name buffer as "D/".
void name_dir(char *buf, int size, const char *d, char sep)
{
    qj_strlcpy(buf, d, static_cast<size_t>(size));
    size_t n = strlen(buf);
    // The separator is added only when it and the terminator fit: with size 8, "abcdef" becomes
    // "abcdef/", but a text of 7 characters stays without one.
    if (n + 1 < static_cast<size_t>(size)) {
        buf[n] = sep;
        buf[n + 1] = '\0';
    }
}

// The last component of path (new text) and path made its parent in place
// ("/" becoming the empty text); false when memory runs out.
bool climb(char **path, char **child)
{
    // Both new texts are made before an old one is freed, so a failure leaves the pair unchanged.
    // "/a/b" becomes path "/a" with child "b", and the next climb gives the empty path with child
    // "a".
    char *c = getpathchild(*path, nullptr, 0);
    char *p = getpathparent(*path, nullptr, 0);
    if (!c || !p) {
        free(c);
        free(p);
        errno = ENOMEM;
        return false;
    }
    // The root is kept as the empty text so that name_dir makes "/" of it and not "//".
    if (strcmp(p, "/") == 0)
        p[0] = '\0';
    free(*path);
    *path = p;
    free(*child);
    *child = c;
    return true;
}

void post_errno(int msgnum, const char *format, const char *name, int err)
{
    msg_print(msgnum, 2, MSG_STDERR, format, ARGDESC_STRING, name, ARGDESC_ERRSTR, strerror(err));
}

}  // namespace

// Answers 1 whatever the path, so in connect_dirs a group that still has a path below the top is
// saved even when conndirs is 0.
int needs_save(char *path, int size, int64_t t)
{
    (void)path;
    (void)size;
    (void)t;
    return 1;
}

// Fills the list from disk, giving each name its kind separators and file number. It appends
// through add_direntry, so the caller's cache fills along with the list. After a 0 the list may
// hold part of the directory, and conndir_add_entry then drops it.
int read_dir_entries(conndir_sv *l)
{
    statattr *st = statattr_alloc();
    if (!st)
        return 0;
    DIR *dir = qj_opendir(l->sv.sv_name);
    if (!dir) {
        post_errno(32453, "Could not open directory %s: %s\n", l->sv.sv_name, errno);
        statattr_free(st);
        return 0;
    }
    // This directory's directives are loaded into a dirasm of their own. The caller's is put back
    // before returning, since this one ends with the function.
    dirasm da{};
    dirasm *kept_da = l->sv.sv_da;
    l->sv.sv_da = &da;
    const bool directives = initda(&l->sv) != INITDA_FAILED;
    const statattr *parent = get_save_t_varp()->statp;
    const char sep = qvr_dirsep();
    std::string base = l->sv.sv_name;
    int result = 1;
    qj_dirent entry;
    while (qj_dirent *e = qj_readdir(dir, &entry)) {
        const char *name = e->d_name;
        if (strcmp(name, ".") == 0)
            continue;
        std::string listed = name;
        uint64_t fileid = static_cast<uint64_t>(e->d_ino);
        const asmsfunc *module = nullptr;
        idlist *words = nullptr;
        if (directives && strcmp(name, "..") != 0 && isnewasm(&l->sv, name, &module, &words) &&
            module) {
            if (module->skip)
                continue;
            // A mount directive makes the entry a mount point without asking the disk: "name//"
            // with file number 0.
            if (module->mount) {
                listed.append(2, sep);
                fileid = 0;
                module = nullptr;
            }
        }
        // Equal lengths mean that no directive added separators, so the kind must still be found
        // by lstat. ".." is listed bare, with the inode the directory gives.
        if (strcmp(name, "..") != 0 && listed.size() == strlen(name)) {
            const std::string path = base + name;
            if (svrc_lstat(path.c_str(), st) != 0) {
                const int err = errno;
                // Entries can vanish between readdir and lstat, so ENOENT and ESTALE are reported
                // only when Vflag is above 1. An ENOENT entry is left out; after other errors the
                // name is listed bare with file number 0.
                if (Vflag > 1 || (err != ESTALE && err != ENOENT))
                    post_errno(6684, "Could not stat %s: %s\n", path.c_str(), err);
                if (err == ENOENT)
                    continue;
                fileid = 0;
            } else if (stat_get_stisdir(st)) {
                // The same test as is_mntpt_entry, made from the listing already being read. A
                // plain directory needs both the parent's device and an lstat inode equal to the
                // listed one. Without a parent status a directory counts as a mount point.
                if (parent && stat_cmp_stdev(stat_get_stdev(parent), stat_get_stdev(st)) &&
                    static_cast<uint64_t>(e->d_ino) == stat_get_stino(st)) {
                    listed += sep;
                    fileid = stat_get_stino(st);
                } else {
                    listed.append(2, sep);
                    fileid = 0;
                }
            } else {
                fileid = stat_get_stino(st);
            }
        }
        const int rc = add_direntry(l, listed.c_str(), fileid);
        if (rc == WARNING || rc == ERROR) {
            result = 0;
            break;
        }
    }
    freeda(&da, nullptr);
    l->sv.sv_da = kept_da;
    closedir(dir);
    statattr_free(st);
    return result;
}

// Brings one child into the entry list of the directory in the name buffer. The first child fills
// the list, from the index or from disk, and later children find it filled and only update or add
// their own entry. It needs save_t's statp to be the status of this directory, as the mount-point
// tests compare with it.
int conndir_add_entry(conndir_sv *l, const char *child, int64_t t, int nolevel, const char *dtext)
{
    save_t *sp = get_save_t_varp();
    statattr *st = statattr_alloc();
    srlookup *found = nullptr;
    const char sep = qvr_dirsep();
    char *buf = l->sv.sv_name;
    const size_t dlen = strlen(buf);
    const size_t room = static_cast<size_t>(getNameMaxSize()) - dlen;
    if (st) {
        // The child's path is built for a moment in the shared name buffer and cut back to "D/" at
        // dlen, because the code below takes buf as the directory's name.
        qj_strlcpy(buf + dlen, child, room);
        if (svrc_lstat(buf, st) != 0)
            post_errno(6684, "Could not stat %s: %s\n", buf, errno);
        buf[dlen] = '\0';
    }
    bool ok = st != nullptr;
    if (ok && !l->sv.sv_dirlist) {
        const uint32_t ns = get_qvr_t_varp()->index_namespace;
        const bool root = strcmp(buf, "/") == 0;
        // The index is asked only with nolevel, below the root, and in a name space that has
        // lists; otherwise the directory is read from disk.
        if (nolevel && !root && ns != NS_NO_LISTS && sp->statp) {
            // Under the directory's own name: the walk records it without
            // the trailing separator, the lookup tries both.
            std::string d(buf, dlen > 1 ? dlen - 1 : dlen);
            const int test = asm_has_fileid() && !*getIgnorefid() ? 1 : 0;
            found = getsrbyname(d.c_str(), t, static_cast<int64_t>(stat_get_stino(sp->statp)),
                                static_cast<int64_t>(stat_get_stdev(sp->statp)), test);
        }
        // An indexed list is taken only from a record not found by its file number and, where file
        // numbers are in use, only from one whose own number is not 0.
        if (found && !found->by_fileid && (!asm_has_fileid() || uca_fileid(found->ca) != 0) &&
            uca_is_direntry(found->ca)) {
            l->sv.sv_dirlist = uca_direntry(found->ca);
            // The list now belongs to l. Clearing it in the record keeps freesr below from freeing
            // entries that are still in use.
            uca_set_direntry(found->ca, nullptr);
            nde_init();
            void **slot = &l->sv.sv_dirlist;
            while (*slot)
                slot = Nde_funcs.nde_nextentry_addr_func(*slot);
            l->sv.sv_dirtail = slot;
            // The entries came in without add_direntry, so the cache has to be built from the
            // whole list.
            direl_cache_reset(l);
        } else if (ns != NS_NO_LISTS) {
            direl_cache_destroy(l->sv_direl_cache);
            // The cache is made before the read, so each appended entry goes into it as well.
            l->sv_direl_cache = direl_cache_new();
            if (!read_dir_entries(l))
                ok = false;
        }
        freesr(found);
        found = nullptr;
        // The answer is not needed: a continuation that cannot be fetched stays in the list as an
        // entry.
        if (ok)
            expand_dircont_entries(l, t);
    }
    if (ok) {
        const char *name = child;
        // The last component of dtext replaces the name in the list, so "/x/y" lists the child as
        // "y". Tests on disk go on using child.
        if (dtext) {
            if (const char *slash = strrchr(dtext, '/'))
                name = slash + 1;
        }
        // With no entry to update, the child is new to the list and gets its kind and file number
        // here by the rules of update_direntry.
        if (!scandirlist(l, name, st, t)) {
            int kind;
            uint64_t fileid;
            if (is_mntpt_entry(sp->statp, st, buf, child)) {
                kind = 2;
                fileid = 0;
            } else {
                kind = stat_get_stisdir(st) ? 1 : 0;
                fileid = stat_get_stino(st);
            }
            char entry[CONNDIR_NAME_MAX + 1];
            // The copy is shortened by the separators to come: kind 2 leaves 1536 characters, so
            // that "//" still fits in entry.
            qj_strlcpy(entry, name, static_cast<size_t>(CONNDIR_NAME_MAX + 1 - kind));
            setdirsep(entry, kind, sep);
            if (kind == 2 && !save_mntpt_entry(buf, entry, l))
                ok = false;
            if (ok && !direntry_exists(l, entry)) {
                const int rc = add_direntry(l, entry, fileid);
                if (rc == WARNING || rc == ERROR)
                    ok = false;
            }
        }
    }
    // A failure gives up the whole list instead of keeping a partial one. As the list is then
    // empty, the next child of the same directory fills it afresh.
    if (!ok) {
        direl_cache_drop_entries(l->sv_direl_cache, l->sv.sv_dirlist);
        l->sv.sv_dirlist = nullptr;
        l->sv.sv_dirtail = &l->sv.sv_dirlist;
        direl_cache_reset(l);
    }
    statattr_free(st);
    return ok ? 1 : 0;
}

// Climbs from the group's paths to the root, one directory per round: it takes the paths that
// share the first parent, lists their children, saves that parent's record and moves those paths
// up a level. The group must be sorted by path_depth_compare and must not contain "/". Its paths
// are changed in place and, once the top is reached, freed with the count set to 0.
int save_vars(savelist *group, int64_t t, sv_t *svp, int nolevel, const char *dtext,
              const char *rollover)
{
    if (!svp) {
        msg_print(91974, 3, MSG_STDERR, "Received an invalid parameter for save_vars\n");
        return 0;
    }
    save_t *sp = get_save_t_varp();
    sv_t *kept_svp = sp->svp;
    statattr *kept_statp = sp->statp;
    const int n = group->count;
    // The first count is kept because group->count becomes 0 at the top, while n child names still
    // have to be freed.
    char **children = static_cast<char **>(
        calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(char *)));
    statattr *st = statattr_alloc();
    if (!children || !st) {
        msg_print(0, 2, MSG_STDERR, "%s\n", ARGDESC_ERRSTR, strerror(ENOMEM));
        free(children);
        statattr_free(st);
        return 0;
    }
    conndir_sv l{};
    dirasm da{};
    l.sv.sv_sess = svp->sv_sess;
    l.sv.sv_state = svp->sv_state;
    l.sv.sv_da = &da;
    l.sv.sv_dirtail = &l.sv.sv_dirlist;
    char *buf = getName();
    const int size = getNameMaxSize();
    l.sv.sv_name = buf;
    svstate_t *fs = svp->sv_state;
    sv_save_fn kept_save = fs ? fs->sv_savefunc : nullptr;
    if (fs)
        fs->sv_savefunc = default_save;
    const char sep = qvr_dirsep();
    int result = 1;
    // The first climb splits each saved path into its parent and its name, so from here on paths
    // holds directories still to be saved.
    for (int i = 0; i < n && result; ++i)
        if (!climb(&group->paths[i], &children[i]))
            result = 0;
    while (result && group->count > 0) {
        // Counts the leading paths with the same parent: "/a/b/x", "/a/b/y" and "/a/c" have become
        // "/a/b", "/a/b" and "/a", so j is 2 and one record covers both children.
        int j = 1;
        while (j < group->count && strcmp(group->paths[j], group->paths[0]) == 0)
            ++j;
        const bool root = group->paths[0][0] == '\0';
        name_dir(buf, size, group->paths[0], sep);
        l.sv.sv_ep = buf + strlen(buf) - 1;
        if (asm_chdir(buf) != 0) {
            post_errno(6680, "Cannot change directory to %s: %s\n", buf, errno);
            result = 0;
            break;
        }
        if (svrc_lstat(".", st) != 0) {
            post_errno(6681, "Could not stat %s: %s\n", buf, errno);
            result = 0;
            break;
        }
        // A directory passed over in a restart still has its children processed below; only its
        // own record is left out.
        const int save = conndir_cr_check(&l);
        sp->svp = &l.sv;
        // Both fields must be set before the children are added: the mount-point tests read statp
        // as the parent's status, and save_conndir_xdr encodes this same pair.
        sp->statp = st;
        for (int k = 0; k < j; ++k)
            if (k == 0 || strcmp(children[k], children[k - 1]) != 0)
                conndir_add_entry(&l, children[k], t, nolevel, dtext);
        errinfo *err = save ? qvr_save(save_conndir_xdr) : nullptr;
        empty_list(&l);
        direl_cache_destroy(l.sv_direl_cache);
        l.sv_direl_cache = nullptr;
        if (err) {
            err_print(err);
            err_free(err);
            result = 0;
            break;
        }
        bool top = root;
        // The climb also ends at the rollover directory, compared without regard to case and by
        // its mapped name when there is one.
        if (!top && rollover && *rollover) {
            const char *mapped = swapAliasInfo(buf);
            top = strcasecmp(rollover, mapped && *mapped ? mapped : buf) == 0;
        }
        if (top) {
            // Everything left stands below a directory already saved.
            for (int k = 0; k < group->count; ++k) {
                // The pointers are cleared as they are freed, so the group keeps none to freed
                // text.
                free(group->paths[k]);
                group->paths[k] = nullptr;
            }
            group->count = 0;
            break;
        }
        for (int k = 0; k < j && result; ++k)
            if (!climb(&group->paths[k], &children[k]))
                result = 0;
        // Deeper directories first; the moved group stays together behind.
        const size_t len = strlen(group->paths[0]);
        int k = 0;
        // Each swap moves a longer path in front of the j paths just climbed; i and k stay j
        // apart, so those j remain neighbours. With j 2, "/a", "/a", "/bb/c", "/d" becomes
        // "/bb/c", "/a", "/a", "/d" and stops there, as "/d" is not longer than "/a".
        for (int i = j; i < group->count && strlen(group->paths[i]) > len; ++i, ++k) {
            std::swap(group->paths[i], group->paths[k]);
            std::swap(children[i], children[k]);
        }
    }
    if (!result)
        errno = errno ? errno : ENOMEM;
    for (int i = 0; i < n; ++i)
        free(children[i]);
    free(children);
    statattr_free(st);
    empty_list(&l);
    direl_cache_destroy(l.sv_direl_cache);
    if (fs)
        fs->sv_savefunc = kept_save;
    // save_t still points at l and st, which end with this function, so the caller's context and
    // status are put back on this common way out.
    sp->svp = kept_svp;
    sp->statp = kept_statp;
    return result;
}

namespace {

// The alias road on a context of its own, which shares svp's session and
// saves through the plain save function; the walk's name is put back.
int alias_road(sv_t *svp)
{
    // The mapped name is copied into a text of its own, so later changes to the name buffer do not
    // reach it.
    const std::string from = swapAliasInfo(svp->sv_name);
    char *name = dupNamebuf();
    sv_t l{};
    dirasm da{};
    l.sv_sess = svp->sv_sess;
    l.sv_state = svp->sv_state;
    l.sv_da = &da;
    l.sv_dirtail = &l.sv_dirlist;
    svstate_t *fs = svp->sv_state;
    sv_save_fn kept_save = fs ? fs->sv_savefunc : nullptr;
    if (fs)
        fs->sv_savefunc = default_save;
    const int result = gen_alias_conndirs(from.c_str(), &l);
    if (fs)
        fs->sv_savefunc = kept_save;
    freedirlist(static_cast<ndirentry *>(l.sv_dirlist));
    restoreNamebuf(name, 1);
    return result;
}

}  // namespace

// Goes through the groups one by one: paths already at the top are removed, the rest are sorted,
// and the group is climbed by alias_road or save_vars. A failed group makes the result 0, but the
// groups after it are still handled.
int connect_dirs(savelist *list, sv_t *svp, int conndirs, int nolevel, int alias, const char *dtext,
                 const char *rollover)
{
    srlookup_install_dircont();
    set_DisableCattrMess(1);
    int result = 1;
    bool announced = false;
    // One time is taken for the whole run, so the index lookups of all groups refer to the same
    // moment.
    const int64_t t = static_cast<int64_t>(qj_time(nullptr));
    for (savelist *g = list; g; g = g->next) {
        // A group whose since is 0 needs its directories in any case; for the others conndirs
        // decides first.
        int need = g->since ? conndirs : 1;
        for (int i = 0; i < g->count;) {
            char *p = g->paths[i];
            const char *mapped = swapAliasInfo(p);
            const bool at_top = strcmp(p, "/") == 0 ||
                                (rollover && *rollover &&
                                 strcasecmp(rollover, mapped && *mapped ? mapped : p) == 0);
            if (at_top) {
                free(p);
                // The last path fills the gap and i stays put, so the moved path is examined next:
                // "/", "/a", "/b" becomes "/b", "/a". The lost order does not matter, because the
                // group is sorted afterwards.
                g->paths[i] = g->paths[g->count - 1];
                g->paths[g->count - 1] = nullptr;
                --g->count;
                continue;
            }
            if (!need) {
                // needs_save takes a writable buffer, so it gets a copy and the path in the group
                // stays as it is.
                char copy[13824];
                qj_strlcpy(copy, p, sizeof copy);
                need = needs_save(copy, sizeof copy, t);
            }
            ++i;
        }
        if (g->count == 0 || !need)
            continue;
        // save_vars relies on this order to find paths with one parent side by side and to take
        // deeper directories first.
        qsort(g->paths, static_cast<size_t>(g->count), sizeof(char *), path_depth_compare);
        if (!announced && Vflag > 1)
            msg_print(6679, 2, MSG_STDERR, "Connecting directories...\n");
        announced = true;
        if (useAlias() && alias && svp && svp->sv_name) {
            if (!alias_road(svp))
                result = 0;
        } else if (!save_vars(g, t, svp, nolevel, dtext, rollover)) {
            result = 0;
        }
    }
    set_DisableCattrMess(0);
    return result;
}
