// Connecting-directory entry lists and their cache.
#include "backup/save/conndirs/conndir_list.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/save/conndirs/direl_cache.h"
#include "backup/save/common/save.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/savestream/direntry.h"

// Keeps a connecting directory's entry list and its name cache in step, and writes the directory
// records that go with the list. The linked list in sv is the authority: the cache only speeds up
// lookups, and one that cannot follow a change is discarded, after which the list itself is
// walked. scandirlist finds a child's entry and update_direntry renames it to match the child's
// present kind, which may save a mount-point record by a nested qvr_save. The encoders take their
// context from save_t, so it must be set before the save and put back afterwards.
int add_direntry(conndir_sv *l, const char *name, uint64_t fileid)
{
    const int rc = createdirentry(&l->sv, name, fileid);
    if (rc == NOMOD && l->sv_direl_cache) {
        void **tail = l->sv.sv_dirtail ? l->sv.sv_dirtail : &l->sv.sv_dirlist;
        const int crc = direl_cache_add(l->sv_direl_cache, *tail);
        if (crc != DIREL_OK) {
            DPRINTF(1, "add_direntry: Discarding direntry cache. (rc=%d)\n", crc);
            discard_direl_cache(&l->sv_direl_cache);
        }
    }
    return rc;
}

int direntry_exists(conndir_sv *l, const char *name)
{
    if (!l || !name)
        return 0;
    if (l->sv_direl_cache)
        return direl_cache_find(l->sv_direl_cache, name, DIREL_EXACT) != nullptr;
    // The whole list: one read from disk lists ".." anywhere among the names.
    nde_init();
    for (void *e = l->sv.sv_dirlist; e; e = Nde_funcs.nde_nextentry_func(e))
        if (strcmp(Nde_funcs.nde_name_func(e), name) == 0)
            return 1;
    return 0;
}

void direl_cache_reset(conndir_sv *l)
{
    direl_cache_destroy(l->sv_direl_cache);
    l->sv_direl_cache = direl_cache_new();
    add_direntry_list_to_cache(&l->sv_direl_cache, l->sv.sv_dirlist);
}

int is_mntpt_entry(const statattr *parent, const statattr *st, const char *parent_path,
                   const char *name)
{
    if (!parent || !st || !stat_get_stisdir(st))
        return 0;
    // stat_cmp_stdev is nonzero for equal devices, so this is the branch for a child on another
    // device.
    if (!stat_cmp_stdev(stat_get_stdev(parent), stat_get_stdev(st)))
        return 1;
    // On one device the parent's listing must be read: it gives the inode of the covered
    // directory, while st has that of what is mounted on it. If the listing says 2500 for the name
    // and st says 2, the answer is 1. A name that is not listed gives 0.
    DIR *dir = qj_opendir(parent_path);
    if (!dir)
        return 0;
    int result = 0;
    qj_dirent entry;
    while (qj_dirent *e = qj_readdir(dir, &entry)) {
        if (strcmp(e->d_name, name) == 0) {
            result = static_cast<uint64_t>(e->d_ino) != stat_get_stino(st);
            break;
        }
    }
    closedir(dir);
    return result;
}

namespace {

// Trailing separators of text, which keeps one character at least.
size_t trailing_seps(const char *text, char sep)
{
    // "C//" gives 2 and "C" gives 0. The n > 1 test keeps a lone "/" whole, so it gives 0 and "//"
    // gives 1.
    size_t n = strlen(text), count = 0;
    while (n > 1 && text[n - 1] == sep) {
        n--;
        count++;
    }
    return count;
}

// The slot that holds the list's last entry (the head when empty).
void **list_tail_slot(sv_t *sv)
{
    void **slot = &sv->sv_dirlist;
    while (*slot && Nde_funcs.nde_nextentry_func(*slot))
        slot = Nde_funcs.nde_nextentry_addr_func(*slot);
    return slot;
}

// Replaces the continuation entry in *slot (and what follows it) by the
// rest of the list from the index; false when that cannot be fetched.
bool expand_at(conndir_sv *l, void **slot, int64_t t, char sep)
{
    void *cont = *slot;
    // The lookup puts a separator between the directory and the entry's
    // name: "D" and "/<n>/" name the record "D//<n>/" the walk saved.
    std::string dir = l->sv.sv_name ? l->sv.sv_name : "";
    if (!dir.empty() && dir.back() == sep)
        dir.pop_back();
    void *rest = Nde_funcs.nde_dircont_func(dir.c_str(), Nde_funcs.nde_name_func(cont),
                                            Nde_funcs.nde_fileid_func(cont), t, sep);
    // Nothing has been changed up to here, so a failed fetch leaves the continuation entry, the
    // cache and the tail as they were.
    if (!rest)
        return false;
    *slot = nullptr;
    // The list was cut at the slot first, so it no longer reaches cont when cont and its followers
    // are dropped. The name and file number of cont were used above, while it was still in the
    // list.
    direl_cache_drop_entries(l->sv_direl_cache, cont);
    add_direntry_list_to_cache(&l->sv_direl_cache, rest);
    *slot = rest;
    // The old tail may lie inside the dropped entries, so it is found again by walking from the
    // head. Without this a later append could write through a stale slot.
    l->sv.sv_dirtail = list_tail_slot(&l->sv);
    return true;
}

int encode_dir_record(XDR *xdrs, sv_t *sv, statattr *st)
{
    // The encoder's stream is copied into the session, because the end mark is written through the
    // session's copy and must follow the record on the same stream.
    sv->sv_sess->sv_xdr = *xdrs;
    const int rc = save_file(sv, st);
    return conndir_end_records(sv, rc);
}

}  // namespace

int conndir_end_records(sv_t *sv, int rc)
{
    // Only WARNING and ERROR count as failure. The end mark is still written after a failed
    // record, and failing to write it gives FALSE whatever rc was.
    int result = rc == WARNING || rc == ERROR ? FALSE : TRUE;
    if (!*getEflg()) {
        bool_t end = FALSE;
        if (!__qjmo_xdr_bool(&sv->sv_sess->sv_xdr, &end)) {
            msg_print(6682, 2, MSG_STDERR, "xdr failed\n");
            return FALSE;
        }
    }
    return result;
}

int update_direntry(conndir_sv *l, const char *name, const statattr *st, void *e, char sep,
                    const char *skip_mntpt, char *out)
{
    // An empty out tells scandirlist that the entry did not match.
    out[0] = '\0';
    char *old = Nde_funcs.nde_name_func(e);
    const size_t seps = trailing_seps(old, sep);
    const size_t base = strlen(old) - seps;
    // Both length and text must agree: the entry "C/" has base "C" and matches the child "C", but
    // "Ca/" does not.
    if (strlen(name) != base || strncmp(old, name, base) != 0)
        return 0;
    save_t *sp = get_save_t_varp();
    // kind is the number of separators the new name ends with: 0 for a non-directory, 1 for a
    // directory, 2 for a mount point, which keeps file number 0.
    int kind;
    uint64_t fileid = 0;
    if (is_mntpt_entry(sp->statp, st, l->sv.sv_name, name)) {
        kind = 2;
    } else {
        kind = stat_get_stisdir(st) ? 1 : 0;
        fileid = stat_get_stino(st);
    }
    Nde_funcs.nde_set_fileid_func(e, fileid);
    // The cut leaves room for the separators: with kind 2 at most 1536 characters are copied, and
    // two separators bring the name to 1538.
    snprintf(out, static_cast<size_t>(CONNDIR_NAME_MAX - kind + 1), "%s", name);
    setdirsep(out, kind, sep);
    if (skip_mntpt && strcmp(skip_mntpt, out) == 0)
        DPRINTF(1, "update_direntry: Skipping mntentry name '%s'\n", skip_mntpt);
    else if (kind == 2)
        (void)save_mntpt_entry(l->sv.sv_name, out, l);
    if (strcmp(old, out) != 0) {
        // The entry leaves the cache while it still has its old name, since the cache is looked up
        // by name, and it is added again after the rename.
        const int rc = direl_cache_remove(l->sv_direl_cache, e);
        if (l->sv_direl_cache && rc != DIREL_OK) {
            DPRINTF(1, "update_direntry: Discarding direntry cache. (rc=%d dde='%s' dnp='%s')\n",
                    rc, old, out);
            discard_direl_cache(&l->sv_direl_cache);
        }
        char *copy = strdup(out);
        if (copy) {
            free(old);
            Nde_funcs.nde_set_name_func(e, copy);
        } else {
            // The entry keeps its old name but is already out of the cache, which would now miss a
            // listed entry, so the cache goes.
            discard_direl_cache(&l->sv_direl_cache);
        }
        if (rc == DIREL_OK && l->sv_direl_cache &&
            direl_cache_add(l->sv_direl_cache, e) != DIREL_OK)
            discard_direl_cache(&l->sv_direl_cache);
    }
    return 1;
}

int scandirlist(conndir_sv *l, const char *name, const statattr *st, int64_t t)
{
    nde_init();
    const char sep = qvr_dirsep();
    char out[CONNDIR_NAME_MAX + 1];
    // Holds the name handled through the cache, so that a following scan of the whole list does
    // not save the same mount-point record twice.
    char skip[CONNDIR_NAME_MAX + 1] = "";
    int result = 0;
    if (l->sv_direl_cache) {
        if (void *e = direl_cache_find(l->sv_direl_cache, name, DIREL_IGNORE_TRAILING_SEP)) {
            result = update_direntry(l, name, st, e, sep, nullptr, out);
            if (out[0])
                snprintf(skip, sizeof skip, "%s", out);
            DPRINTF(3, "scandirlist: Found direl_cache item dde(%s)\n", Nde_funcs.nde_name_func(e));
        }
        // A cache that survived the update settles the matter, found or not. If the update
        // discarded it, the scan below goes over the whole list.
        if (l->sv_direl_cache)
            return result;
    }
    // Without a cache every entry of the name is offered: of two equal
    // names the cache held only the first.
    int expansions = 0;
    for (void **slot = &l->sv.sv_dirlist; *slot;) {
        if (Nde_funcs.nde_is_dircont_func(*slot)) {
            // A continued list may itself end in a continuation; an index
            // whose records name each other in a ring must not hold us.
            if (++expansions > CONNDIR_MAX_CONTINUATIONS || !expand_at(l, slot, t, sep))
                break;
            // The slot is not advanced: it now holds the first fetched entry, which must be
            // examined too and may itself be a continuation.
            continue;
        }
        if (update_direntry(l, name, st, *slot, sep, skip[0] ? skip : nullptr, out))
            result = 1;
        slot = Nde_funcs.nde_nextentry_addr_func(*slot);
    }
    return result;
}

int save_mntpt_entry(const char *parent, const char *name, conndir_sv *l)
{
    char *copy = dupNamebuf();
    char *buf = getName();
    const int size = getNameMaxSize();
    qj_strlcpy(buf, parent, static_cast<size_t>(size));
    qj_strlcat(buf, name, static_cast<size_t>(size));
    sv_t tmp{};
    dirasm da{};
    tmp.sv_sess = l->sv.sv_sess;
    tmp.sv_state = l->sv.sv_state;
    tmp.sv_da = &da;
    tmp.sv_name = buf;
    tmp.sv_ep = buf + (buf[0] ? strlen(buf) - 1 : 0);
    save_t *sp = get_save_t_varp();
    // qvr_save is given only the encoder, so save_mntpt_xdr finds tmp through save_t. The former
    // context must be back before returning, because tmp lives on this stack frame.
    sv_t *kept = sp->svp;
    sp->svp = &tmp;
    errinfo *err = qvr_save(save_mntpt_xdr);
    sp->svp = kept;
    restoreNamebuf(copy, 1);
    if (!err)
        return 1;
    err_print(err);
    return 0;
}

statattr *conndir_dir_status()
{
    statattr *st = statattr_alloc();
    if (!st)
        return nullptr;
    stat_set_stino(st, 0);
    stat_set_stmode(st, 040755);
    stat_set_stnlink(st, 2);
    stat_set_stsize(st, 512);
    stat_set_stblocks(st, 1);
    return st;
}

int save_mntpt_xdr(XDR *xdrs)
{
    sv_t *sv = get_save_t_varp()->svp;
    statattr *st = conndir_dir_status();
    if (!sv || !sv->sv_sess || !st) {
        statattr_free(st);
        return FALSE;
    }
    const int result = encode_dir_record(xdrs, sv, st);
    statattr_free(st);
    return result;
}

int save_conndir_xdr(XDR *xdrs)
{
    save_t *sp = get_save_t_varp();
    if (!sp->svp || !sp->svp->sv_sess)
        return FALSE;
    return encode_dir_record(xdrs, sp->svp, sp->statp);
}

int conndir_cr_check(conndir_sv *l)
{
    svstate_t *fs = l->sv.sv_state;
    if (!sv_cr_enabled(&l->sv) || !fs || !fs->sv_cr_target)
        return 1;
    const std::string a = swapAliasInfo(l->sv.sv_name);
    char *r = fs->sv_cr_target;
    // Equality is tested before the lengths, so the target directory itself is passed over and the
    // target cleared, which lets the directories after it be saved.
    if (a == r) {
        free(r);
        fs->sv_cr_target = nullptr;
        return 0;
    }
    const size_t seps = trailing_seps(r, qvr_dirsep());
    // Only lengths are compared, which fits a climb that takes longer paths first. With target
    // "/a/b/c" (6), "/a/b/c/d/" (9) gives 0 and keeps the target, while "/a/b/" (5) gives 1 and
    // clears it.
    const int result = seps != 2 && strlen(r) - seps >= a.size() ? 1 : 0;
    if (result) {
        free(r);
        fs->sv_cr_target = nullptr;
    }
    return result;
}

int expand_dircont_entries(conndir_sv *l, int64_t t)
{
    nde_init();
    const char sep = qvr_dirsep();
    int expansions = 0;
    for (void **slot = &l->sv.sv_dirlist; *slot;) {
        if (!Nde_funcs.nde_is_dircont_func(*slot)) {
            slot = Nde_funcs.nde_nextentry_addr_func(*slot);
            continue;
        }
        // Continuations replaced before a failure stay replaced. The count allows 4096 fetches and
        // stops at the next one.
        if (++expansions > CONNDIR_MAX_CONTINUATIONS || !expand_at(l, slot, t, sep))
            return 0;
    }
    return 1;
}
