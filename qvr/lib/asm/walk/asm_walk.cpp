// The directory traversal: depth first, each directory saved after its contents.
#include "qvr/lib/asm/walk/asm_walk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "messages/errtype.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "liblocal/text/qjtime.h"

// When nonzero, asm_walk starts with depth 1 instead of -1. walk_directory takes the walked
// directory down to 0 and walks it, then each subdirectory to -1, which ends it with NOMOD.
int Asm_walk_no_subdirs = 0;
// When nonzero, walk_entries builds no directory list and leave() saves no directory record, while
// files below are still walked and saved.
int Skip_dir_saves = 0;
// Size floor in bytes for the holey test in walk_file; a size must exceed it, and a negative value
// drops the floor.
int HoleyMin = 16384;
int HoleyPercent = 95;
int Files_traversed_per_time_call = 1000;

namespace {

// Compared with the offset of the path's last character, not its length: offset 12286, a path of
// 12287 characters, still passes, and one more is refused.
constexpr long PATH_LIMIT = 12286;

// Raised around the recursive walk_priv call in walk_entries and set to zero by asm_walk, so a
// direct call of walk_priv carries on from the thread's current value.
thread_local int Walk_level = 0;  // directories below the walked entry
thread_local uint32_t Files_counted = 0;
thread_local time_t Last_keepalive = 0;

// Keeps the larger of two result codes, so their numeric order serves as the order of severity and
// a later, lower code cannot replace an earlier one.
int raise(int r, int v)
{
    return v > r ? v : r;
}
const char *shown(const char *n)
{
    return n && *n ? n : "./";
}
// Without a session this is false, so failures then count as warnings.
bool stop_on_error(const sv_t *sv)
{
    return sv->sv_sess && sv->sv_sess->sv_stop_on_error;
}
// The choice decides how far a failure reaches: ERROR ends the loop in walk_entries at each level
// it climbs through, while WARNING lets the siblings be walked.
int failure(const sv_t *sv)
{
    return stop_on_error(sv) ? ERROR : WARNING;
}
int fail_sev(const sv_t *sv)
{
    return stop_on_error(sv) ? 50 : 30;
}

// Unlinks the head before freeing it and ends with ar_info null, so a second call on the same
// record does nothing. The nodes and their strings must come from the malloc family.
void free_ar_info(asmrec *ar)
{
    while (idasm *n = ar->ar_info) {
        ar->ar_info = n->id_next;
        std::free(n->id_str);
        std::free(n);
    }
}

// What one call changes on the way down and puts back on the way up.
struct frame {
    sv_t *sv;
    uint32_t parent_not_in_index, nodirchange;
    svstate_t *state;
    asmrec *ar;
    dirasm *da;
    int64_t parent_mtime;
    // The private copy that make_state_current puts in place of the caller's state. It lives
    // inside the frame, so sv_state must point elsewhere again before the frame dies.
    svstate_t own_state{};
    bool state_copied = false;
    asmrec own_ar{};

    // Must run before anything in the walk touches sv, since these values are what the destructor
    // writes back.
    explicit frame(sv_t *s)
        : sv(s), parent_not_in_index(s->sv_parent_not_in_index), nodirchange(s->sv_nodirchange),
          state(s->sv_state), ar(s->sv_sess ? s->sv_sess->sv_ar : nullptr), da(s->sv_da),
          parent_mtime(s->sv_parent_mtime)
    {}
    // Runs on every way out of walk_entry, early returns included, so the code in between can
    // change these members of sv without undoing them itself.
    ~frame()
    {
        DPRINTF(3,
                "restoring %s: from parent_not_in_index=%s, nodirchange=%s, parent_mtime=%lu, "
                "to sv_parent_not_in_index=%s, sv_nodirchange=%s, sv_parent_mtime=%lu\n",
                shown(sv->sv_name), sv->sv_parent_not_in_index ? "TRUE" : "FALSE",
                sv->sv_nodirchange ? "TRUE" : "FALSE",
                static_cast<unsigned long>(sv->sv_parent_mtime),
                parent_not_in_index ? "TRUE" : "FALSE", nodirchange ? "TRUE" : "FALSE",
                static_cast<unsigned long>(parent_mtime));
        sv->sv_parent_not_in_index = parent_not_in_index;
        // The checkpoint target is the one state member that travels up.
        if (state_copied && state)
            state->sv_cr_target = own_state.sv_cr_target;
        sv->sv_state = state;
        if (sv->sv_sess)
            sv->sv_sess->sv_ar = ar;
        sv->sv_da = da;
        sv->sv_nodirchange = nodirchange;
        sv->sv_parent_mtime = parent_mtime;
        // Comes after sv_ar has been pointed back at the caller's record, because until then the
        // session may still refer to own_ar.
        free_ar_info(&own_ar);
    }
    // Copies the state on the first change and does nothing afterwards, so a module's settings and
    // a later holey count land in the same copy. The copy is shallow: pointers such as
    // sv_cr_target are shared with the caller's state. A null state stays null.
    void make_state_current()
    {
        if (state_copied || !sv->sv_state)
            return;
        own_state = *sv->sv_state;
        sv->sv_state = &own_state;
        state_copied = true;
    }
    // The module applies to this entry's subtree. false: out of memory.
    bool apply(const asmsfunc *m, const idlist *words)
    {
        // The copy comes first, so what apply_savestate changes through sv_state ends with this
        // entry and does not reach its siblings.
        make_state_current();
        apply_savestate(sv, m);
        // For such a module, or without a session, the state change is all there is; the session's
        // module record stays as it was.
        if (m->when_mode == 1 || !sv->sv_sess)
            return true;
        std::vector<const char *> strings;
        for (const idlist *w = words; w; w = w->next)
            strings.push_back(w->name);
        // ar_init gets no count, so the null entry marks the end. The pointers before it are
        // borrowed from words.
        strings.push_back(nullptr);
        // One frame can come here twice, for a directive naming the directory in its parent and
        // then for a "." directive inside it. The first list is released before the second is
        // built.
        free_ar_info(&own_ar);
        if (!ar_init(&own_ar, strings.data(), nullptr))
            return false;
        sv->sv_sess->sv_ar = &own_ar;
        return true;
    }
    // The single module name "holey" for a holey file saved by the default.
    bool holey_name()
    {
        const char *strings[] = {"holey", nullptr};
        free_ar_info(&own_ar);
        if (!ar_init(&own_ar, strings, nullptr))
            return false;
        sv->sv_sess->sv_ar = &own_ar;
        return true;
    }
};

// A missing session, a missing record and an empty module list all count as the default, as does a
// first module named "uasm".
bool is_default_asm(const sv_t *sv)
{
    const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    return !ar || !ar->ar_info || std::strcmp(ar->ar_info->id_str, "uasm") == 0;
}

// The state's own query function takes precedence over default_query. Callers read a nonzero
// answer as "save this entry".
int query(sv_t *sv, statattr *st)
{
    const sv_query_fn q = sv->sv_state ? sv->sv_state->sv_queryfunc : nullptr;
    return q ? q(sv, st) : default_query(sv, st);
}

// Back to the parent directory: by "..", else by its absolute name.
bool back_to_parent(sv_t *sv, char *p, const statattr *dot, bool by_name)
{
    // The ".." step is taken only when it still leads to the directory recorded in dot; by_name
    // skips that attempt altogether.
    if (!by_name && walk_back_to_parent("..", dot) == 0)
        return true;
    char *const base = sv_asm(sv)->Name;
    // p is at the directory's closing separator, so the search starts before it. For "/a/b/" it
    // stops at the slash after "a", and the cut leaves "/a/" for the chdir. The cut byte is put
    // back before returning, since Name is the path the whole walk shares.
    char *q = p - 1;
    while (q > base && *q != '/')
        --q;
    const char keep = q[1];
    q[1] = '\0';
    const int r = asm_chdir(base);
    // Kept at once, because the message below is built after further work that could change errno.
    const int err = errno;
    q[1] = keep;
    if (r == 0)
        return true;
    q[1] = '\0';
    asm_indicate(127944, 50, "cannot chdir back to %s: %s\n", ARGDESC_STRING, base, ARGDESC_ERRSTR,
                 std::strerror(err));
    q[1] = keep;
    return false;
}

// No way back to the parent: the walk cannot go on from an unknown directory.
int lost_directory(sv_t *sv)
{
    asm_indicate(127936, 50, "bad directory %s: %s\n", ARGDESC_STRING, sv_asm(sv)->Name,
                 ARGDESC_ERRSTR, std::strerror(errno));
    // next_entry checks Quit after each read, so the levels above stop at their next entry instead
    // of working from a wrong current directory.
    Quit = 1;
    return ERROR;
}

}  // namespace

// Two brakes keep this cheap: the clock is read once per Files_traversed_per_time_call entries,
// and a sign of life is sent only if 60 seconds have passed. Last_keepalive starts at 0, so a
// thread's first clock reading sends one. With 1000 entries every 10 seconds, the next follows 60
// seconds later.
void walk_keepalive()
{
    if (static_cast<int64_t>(++Files_counted) < Files_traversed_per_time_call)
        return;
    // Starts over even when nothing is sent, so the next clock reading is again a full count of
    // entries away.
    Files_counted = 0;
    const time_t now = qj_time(nullptr);
    if (now - Last_keepalive < 60)
        return;
    if (get_asm_t_varp()->CCflag)
        note_file_stdout(nullptr, MBS_KEEPALIVE, 0, nullptr);
    else
        qvr_save_inactivity_keepalive();
    Last_keepalive = now;
}

// Returns 0 only after a successful chdir. Inode and device of ".." must match what "." had before
// the directory was entered; if the directory was moved meanwhile, ".." leads elsewhere, and the
// -1 makes back_to_parent use the absolute name.
int walk_back_to_parent(const char *dotdot, const statattr *dot)
{
    statattr *up = statattr_alloc();
    if (!up)
        return -1;
    int r = -1;
    if (asm_lstat(dotdot, up) == 0 && stat_get_stino(up) == stat_get_stino(dot) &&
        stat_cmp_stdev(stat_get_stdev(up), stat_get_stdev(dot)))
        r = asm_chdir(dotdot);
    statattr_free(up);
    return r;
}

namespace {

// One call of walk_priv: the entry, what was found out about it so far and
// what the call puts back.
struct walk_call {
    sv_t *sv;
    asm_t *a;
    frame &fr;
    // st is the entry's own status; dot is that of the parent's "." taken just before entering,
    // the reference for the way back.
    statattr *st, *dot;
    // Nonzero makes walk_entry return OK before any saving or descending, and save_hidden skip its
    // save. walk_entries passes AAflag here, so under that flag a directory's entries are listed
    // but not themselves walked.
    int presence_only;
    asm_direntry *rbuf;
    // Levels still allowed. walk_directory lowers it and hands the lowered value to the children;
    // -1 on entry passes the limit by and so means no limit.
    int depth;
    void *extra;
    int ns;
    char sep;
    bool below;                   // an entry of a directory, not the walked one
    const asmsfunc *m = nullptr;  // the module a directive names for it
    idlist *words = nullptr;
    bool external = false;  // an external module program saves it
    bool mntpt = false;
    ndirentry *listed = nullptr;  // its entry in the parent's list
    char *p = nullptr;            // where its path ends
    bool descending = false;      // on the way to the checkpoint target
};

// The entry's path cut back to where it ended before this call.
void cut_path(walk_call &w)
{
    // All levels write into one path buffer, so a level that lengthened the path must cut it
    // before its caller uses it again.
    w.sv->sv_ep = w.p;
    w.p[1] = '\0';
}

// Directives for the entry. false: the walk stops here with *result.
bool take_module(walk_call &w, int *result)
{
    sv_t *sv = w.sv;
    // Directives are looked up only for entries of a directory. A match without a built-in module
    // means an external program saves the entry; a skip module ends the walk here with the
    // caller's result untouched.
    if (w.below && isnewasm(sv, sv->sv_fname, &w.m, &w.words)) {
        w.external = w.m == nullptr;
        if (w.m && w.m->skip == 1) {
            if (w.m->remove == 1)
                removedirentry(sv, sv->sv_fname);
            return false;
        }
    }
    // A mount point is saved as a hidden directory, so its module is not applied to the state.
    w.mntpt = w.a->mntptflg || (w.m && w.m->mount == 1);
    if (w.m && !w.mntpt && !w.fr.apply(w.m, w.words)) {
        *result = ERROR;
        return false;
    }
    return true;
}

// The entry's status (a mount point's is not read). false: it could not
// be read, reported, and the walk stops here with *result.
bool read_status(walk_call &w, int *result)
{
    if (w.mntpt)
        return true;
    sv_t *sv = w.sv;
    int rc = 0;
    // The directory read may already have supplied the status, which spares an lstat. It is
    // copied, so st can be altered later without touching the source.
    if (sv->sv_statp)
        statattr_copy(w.st, sv->sv_statp);
    else
        rc = asm_lstat(w.below ? sv->sv_fname : ".", w.st);
    if (rc == 0)
        return true;
    const int e = errno;
    // An entry that vanished after being listed, or a stale handle, is reported at the lower
    // severity and only when verbose. The result is still a failure, and the second message below
    // is posted either way.
    const bool quiet = (e == ENOENT && sv->sv_dirlist) || e == ESTALE;
    if (!quiet || Vflag >= 1)
        asm_indicate(127979, quiet ? 30 : 50, "cannot stat %s: %s\n", ARGDESC_STRING, w.a->Name,
                     ARGDESC_ERRSTR, std::strerror(e));
    // A name that no longer exists leaves the parent's list; with other errors the name stays,
    // with file number 0.
    if (e == ENOENT)
        removedirentry(sv, sv->sv_fname);
    else if (ndirentry *l = getdirp(sv, sv->sv_fname))
        l->nd_fileno = 0;
    *result = failure(sv);
    asm_indicate(127980, fail_sev(sv), "%s while saving %s\n", ARGDESC_ERRSTR, std::strerror(e),
                 ARGDESC_STRING, shown(sv->sv_name));
    return false;
}

// A directory's path ends in the separator. false: too long, reported.
bool end_directory_path(walk_call &w, int *result)
{
    sv_t *sv = w.sv;
    // Looked up while sv_fname is still the bare name, before a separator is appended to the path.
    w.listed = w.below ? getdirp(sv, sv->sv_fname) : nullptr;
    if ((S_ISDIR(w.st->st_mode) || w.mntpt) && *sv->sv_ep != '/' && *sv->sv_ep != w.sep &&
        !appendslash(sv, w.listed ? w.listed->nd_name : nullptr, w.sep)) {
        *result = failure(sv);
        asm_indicate(127981, fail_sev(sv), "Path length too long for %s\n", ARGDESC_STRING,
                     shown(sv->sv_name));
        return false;
    }
    return true;
}

// Whether the entry is saved as a hidden directory only: a mount point, an
// entry on another device (unless the walk crosses devices) or a directory
// whose inode number changed since the parent listed it.
bool hidden_entry(walk_call &w)
{
    if (w.mntpt)
        return true;
    sv_t *sv = w.sv;
    statattr *st = w.st;
    ndirentry *listed = w.listed;
    // A directory, regular file or symbolic link on another device counts as mounted over and is
    // hidden unless Xflg is set. Other types are kept as ordinary entries.
    if (!stat_cmp_stdev(sv->sv_dev, stat_get_stdev(st))) {
        if (Vflag > 2)
            asm_indicate(32029, 50, "Device number changed from 0x%04x to 0x%04x for %s\n",
                         ARGDESC_UINT, asm_num(static_cast<long long>(sv->sv_dev)), ARGDESC_UINT,
                         asm_num(static_cast<long long>(stat_get_stdev(st))), ARGDESC_STRING,
                         shown(sv->sv_name));
        const mode_t md = st->st_mode;
        if (S_ISDIR(md) || S_ISREG(md) || S_ISLNK(md)) {
            if (Vflag > 1)
                asm_post(S_ISLNK(md) ? 32031 : 32030, 50, false,
                         S_ISLNK(md) ? "%s appears to be automount point%s%s\n"
                                     : "%s appears to be a mounted file%s%s\n",
                         ARGDESC_STRING, shown(sv->sv_name), ARGDESC_STRING, "", ARGDESC_STRING,
                         "");
            return !w.a->Xflg;
        }
        if (Vflag > 1)
            asm_indicate(32032, 50, "%s has different dev, but not a mount point%s%s\n",
                         ARGDESC_STRING, shown(sv->sv_name), ARGDESC_STRING, "", ARGDESC_STRING,
                         "");
        // The entry takes the walk's device and its listed inode number, so that it goes on as if
        // it had been found on the parent's device.
        stat_set_stdev(st, sv->sv_dev);
        if (listed)
            stat_set_stino(st, listed->nd_fileno);
        return false;
    }
    // The inode check needs a list entry to compare with and a file system whose inode numbers
    // stay put; without these a difference proves nothing. A changed directory is hidden unless
    // Xflg is set, while a changed file is merely noted and saved as usual.
    if (w.ns == 2 || !listed || listed->nd_fileno == stat_get_stino(st) || !is_fs_inode_stable())
        return false;
    if (S_ISDIR(st->st_mode)) {
        if (Vflag > 2)
            asm_indicate(32033, 30, "Inode number changed from %s to %s for %s\n", ARGDESC_STRING,
                         asm_num(static_cast<long long>(listed->nd_fileno)), ARGDESC_STRING,
                         asm_num(static_cast<long long>(stat_get_stino(st))), ARGDESC_STRING,
                         shown(sv->sv_name));
        asm_indicate(32034, 30, "Warning inode number changed for %s may not be recoverable\n",
                     ARGDESC_STRING, shown(sv->sv_name));
        return !w.a->Xflg;
    }
    if (Vflag > 2)
        asm_post(32035, 1000, false, "Inode number changed from %s to %s for file %s \n",
                 ARGDESC_STRING, asm_num(static_cast<long long>(listed->nd_fileno)), ARGDESC_STRING,
                 asm_num(static_cast<long long>(stat_get_stino(st))), ARGDESC_STRING,
                 shown(sv->sv_name));
    return false;
}

// The hidden directory "name//" saved in the entry's place: empty, with
// made-up status where the namespace has none of its own.
int save_hidden(walk_call &w)
{
    sv_t *sv = w.sv;
    asm_t *a = w.a;
    a->hiddenmark = a->CCflag;
    if (Vflag > 1)
        asm_post(75149, 1000, false, "creating hidden directory for `%s'\n", ARGDESC_STRING,
                 shown(sv->sv_name));
    int result = XDEV;
    // For an external module nothing is saved here; the entry's file number is still cleared below
    // and XDEV returned.
    if (!w.external) {
        statattr *hs = statattr_alloc();
        if (!hs) {
            asm_post(75150, 15012, false, "Unable to allocate stat for %s: %s\n", ARGDESC_STRING,
                     a->Name, ARGDESC_ERRSTR, std::strerror(ENOMEM));
            return ERROR;
        }
        char *lname = w.listed ? w.listed->nd_name : nullptr;
        bool ok = true;
        // A directory or mount point already ends in one separator from end_directory_path, a file
        // or link does not. So "mnt/" gets one more and "f" gets two, both ending in the double
        // form.
        if (*sv->sv_ep != '/' && *sv->sv_ep != w.sep)
            ok = appendslash(sv, lname, w.sep);
        ok = ok && appendslash(sv, lname, w.sep);
        if (!ok) {
            result = failure(sv);
            asm_indicate(127939, fail_sev(sv), "path length too long for %s\n", ARGDESC_STRING,
                         shown(sv->sv_name));
        } else if (asm_lstat(w.below ? sv->sv_fname : ".", hs) != 0 || query(sv, hs)) {
            result = OK;
            // The parent's list is set aside so that the hidden directory is saved with no
            // entries. sv_dirtail has to point at the emptied head too, or an entry appended
            // meanwhile would land in the parent's list.
            void *plist = sv->sv_dirlist;
            void **ptail = sv->sv_dirtail;
            sv->sv_dirlist = nullptr;
            sv->sv_dirtail = &sv->sv_dirlist;
            if (w.ns == 2) {
                stat_set_stino(hs, 0);
            } else {
                statattr_bzero(hs);
                stat_set_stino(hs, 0);
                stat_set_stmode(hs, S_IFDIR | 0755);
                stat_set_stnlink(hs, 2);
                stat_set_stsize(hs, 512);
                stat_set_stblocks(hs, 1);
            }
            if (!w.presence_only)
                result = save_file(sv, hs);
            sv->sv_dirlist = plist;
            sv->sv_dirtail = ptail;
        } else {
            result = NOMOD;
        }
        statattr_free(hs);
    }
    if (w.listed)
        w.listed->nd_fileno = 0;
    // Waits until after the save, which needs the doubled separator in the path.
    cut_path(w);
    return result;
}

void show_change_time(const walk_call &w)
{
    if (!(Vflag > 2 || Debug > 2))
        return;
    time_t ct = w.st->st_ctime;
    char text[64] = "";
    ctime_r(&ct, text);
    // ctime_r ends its text in a newline, which would break the message line.
    text[std::strcspn(text, "\n")] = '\0';
    asm_post(87333, 1000, false, "'%s' change time %s\n", ARGDESC_STRING, shown(w.sv->sv_name),
             ARGDESC_STRING, text);
}

// Where a restarted save stands with this entry against its checkpoint
// target. false: the entry is not walked, with *result.
bool checkpoint_position(walk_call &w, int *result)
{
    sv_t *sv = w.sv;
    // With checkpoints off or no target left, the entry is walked like any other.
    if (!sv_cr_enabled(sv) || !sv->sv_state || !sv->sv_state->sv_cr_target)
        return true;
    int cmp = 0, exact = 0;
    const int r = cr_compare_target(sv->sv_name, sv->sv_state->sv_cr_target, S_ISDIR(w.st->st_mode),
                                    &cmp, &exact);
    if (r == 3 && cmp > 0) {
        // Past the target: everything from here on is saved.
        std::free(sv->sv_state->sv_cr_target);
        // The target was freed through one pointer, but this frame's state may be a shallow copy
        // of the caller's, so both are cleared. Levels further up learn of it when each frame
        // hands its target on in its destructor.
        sv->sv_state->sv_cr_target = nullptr;
        if (w.fr.state)
            w.fr.state->sv_cr_target = nullptr;
        return true;
    }
    if (r == 3 && cmp == 0 && !exact) {
        DPRINTF(3, "checkpoint descending into: %s\n", shown(sv->sv_name));
        w.descending = true;
        return true;
    }
    if (r == 3) {
        DPRINTF(3, "checkpoint not saving file: %s\n", shown(sv->sv_name));
        // The entry lies before the target or is the target itself, so it is not walked and its
        // name is taken off the parent's list.
        if (dirlist_has_name(sv, sv->sv_fname))
            removedirentry(sv, sv->sv_fname);
        *result = NOMOD;
    } else if (r == 0) {
        DPRINTF(3, "checkpoint target '%s' shorter than file '%s', skip it\n",
                sv->sv_state->sv_cr_target, shown(sv->sv_name));
        *result = NOMOD;
    } else {
        asm_post(71735, 15000, false, "checkpoint restart error: could not compare file: %s\n",
                 ARGDESC_STRING, shown(sv->sv_name));
        *result = ERROR;
    }
    return false;
}

// Anything but a directory: saved when the query wants it, a holey file
// under the module name "holey" where the state asks for that.
int walk_file(walk_call &w)
{
    sv_t *sv = w.sv;
    statattr *st = w.st;
    const int result = NOMOD;
    // With AAflag set the query is not asked and the file goes on to be saved.
    if (!w.a->AAflag && !query(sv, st))
        return result;
    const uint64_t size = stat_get_stsize(st);
    // Blocks count 512 bytes, and 51200 is that times 100, which keeps the percentage in whole
    // numbers. At 95 percent, a file of 1000000 bytes gives 95000000: 1855 blocks make 94976000
    // and it is holey, 1856 make 95027200 and it is not. The negative floor is tested before the
    // cast, which would turn it into a huge number.
    if (S_ISREG(st->st_mode) && (HoleyMin < 0 || size > static_cast<uint64_t>(HoleyMin)) &&
        stat_get_stblocks(st) * 51200 < size * static_cast<uint64_t>(HoleyPercent)) {
        if (Vflag > 1)
            asm_post(75153, 1000, false, "%s is holey\n", ARGDESC_STRING, shown(sv->sv_name));
        // Done before counting, so that the increment stays in this entry's own state.
        w.fr.make_state_current();
        if (sv->sv_state) {
            ++sv->sv_state->sv_holey;
            if (sv->sv_state->sv_omit_ar && is_default_asm(sv) && sv->sv_sess && !w.fr.holey_name())
                return ERROR;
        }
    }
    return raise(result, save_file(sv, st));
}

// One directory's visit below its parent: what it changes in sv on the
// way in, and the parent's stream, which it may close to spare descriptors.
struct dir_visit {
    walk_call &w;
    sv_t *sv;
    asm_t *a;
    char *saved_fname;
    void *plist;
    void **ptail;
    DIR *parent_dir;
    // While true, parent_dir is a closed stream; it must be reopened or set to null before sv_dirp
    // gets it back.
    bool parent_closed = false;
    long parent_pos = 0;
    bool by_name = false;  // ".." cannot be trusted on the way back
    // Holds the directives read in this directory. sv_da points here during the visit, so
    // drop_own_directives must run before the visit ends.
    dirasm own{};
    DIR *dir = nullptr;

    explicit dir_visit(walk_call &c)
        : w(c), sv(c.sv), a(c.a), saved_fname(c.sv->sv_fname), plist(c.sv->sv_dirlist),
          ptail(c.sv->sv_dirtail), parent_dir(static_cast<DIR *>(c.sv->sv_dirp))
    {}

    void put_back_list()
    {
        sv->sv_dirlist = plist;
        sv->sv_dirtail = ptail;
    }
    void drop_own_directives()
    {
        // For the walked entry itself sv_da was never moved to own, and after a first call it no
        // longer points there; in both cases nothing is freed. own.inherited is passed as the mark
        // where the parent's part of the chain begins.
        if (sv->sv_da == &own) {
            freeda(&own, own.inherited);
            sv->sv_da = w.fr.da;
        }
    }
    // Into the directory, with its own directives. false: it cannot be
    // entered, reported.
    bool enter(int *result)
    {
        // The walked directory is already the current one and keeps the caller's directives.
        if (!w.below)
            return true;
        // Must precede the chdir, as "." still means the parent. If it cannot be read, the cleared
        // record keeps ".." from matching, and the way back goes by absolute name.
        if (w.ns != 2 && w.ns != 12 && asm_lstat(".", w.dot) != 0)
            statattr_bzero(w.dot);
        if (Vflag > 1)
            asm_post(0, 1000, false, "chdir(%s) [%s %s]\n", ARGDESC_STRING, sv->sv_fname,
                     ARGDESC_STRING, shown(sv->sv_name), ARGDESC_STRING, a->Name);
        if (asm_chdir(w.ns == 12 ? sv->sv_name : sv->sv_fname) != 0) {
            asm_indicate(127940, 50, "%s: %s", ARGDESC_STRING, a->Name, ARGDESC_ERRSTR,
                         std::strerror(errno));
            *result = failure(sv);
            cut_path(w);
            return false;
        }
        // The chain starts out as the parent's plus list, shared and not copied.
        own.first = own.plus = own.inherited = w.fr.da ? w.fr.da->plus : nullptr;
        sv->sv_da = &own;
        sv->sv_dirlist = nullptr;
        sv->sv_dirtail = &sv->sv_dirlist;
        readda(sv);
        return true;
    }
    // The directory's own directives skip it (or hand it to an external
    // module): its modules' saves only, and back up. false: not walked.
    bool take_own_module(int *result)
    {
        const asmsfunc *dm = nullptr;
        idlist *dwords = nullptr;
        if (isnewasm(sv, ".", &dm, &dwords) && (!dm || dm->skip == 1)) {
            *result = raise(*result, saveasms(sv));
            if (w.below) {
                // This return bypasses leave(), so everything enter() changed is undone here:
                // directives, current directory, list and path.
                drop_own_directives();
                if (!back_to_parent(sv, w.p, w.dot, false))
                    *result = lost_directory(sv);
                put_back_list();
                if (dm && dm->remove == 1) {
                    // walk_entries listed this directory just before walking it, so the entry
                    // reached through the parent's tail is taken to be its own. That is why
                    // put_back_list has to come first.
                    ndirentry **t = reinterpret_cast<ndirentry **>(sv->sv_dirtail);
                    if (t && *t)
                        removedirentry(sv, (*t)->nd_name);
                }
            }
            cut_path(w);
            return false;
        }
        // On failure the visit still goes on with ERROR set: open() opens no stream,
        // walk_entries() finds nothing to do, and leave() takes the walk back up.
        if (dm && !w.fr.apply(dm, dwords))
            *result = ERROR;
        return true;
    }
    // Over the descriptor budget: the parent's stream closed, its place kept.
    void spare_parent_stream(int result)
    {
        // Closes the parent's stream once the open ones reach the budget, for example with maxfds
        // 20 and nopendirs 20. Not done after an error, because open() then sets no new sv_dirp
        // and the parent's must stay valid.
        if (result != ERROR && asm_conserve_fds() && a->maxfds > 0 &&
            a->nopendirs >= static_cast<uint32_t>(a->maxfds) && parent_dir) {
            parent_pos = asm_telldir(parent_dir);
            asm_closedir(parent_dir);
            --a->nopendirs;
            parent_closed = true;
        }
    }
    // The parent's stream open again at its place, or none.
    bool reopen_parent_stream()
    {
        // Opens ".", so it works only once the walk is back in the parent directory.
        if (!asm_opendir(".", &parent_dir))
            return false;
        asm_seekdir(parent_dir, parent_pos);
        ++a->nopendirs;
        return true;
    }
    // The directory's stream. false: it cannot be opened, reported, and
    // the visit is undone.
    bool open(int *result)
    {
        sv->sv_dirlist = nullptr;
        sv->sv_dirtail = &sv->sv_dirlist;
        // Just past the directory's separator, where walk_entries will write the names of the
        // entries.
        sv->sv_fname = w.p + 1;
        if (w.descending) {
            const char *alias = swapAliasInfo(sv->sv_name);
            // A failure to fill the list is printed and the directory is walked all the same.
            if (errinfo *e = cr_fill_dirlist_from_index(sv, alias ? alias : sv->sv_name)) {
                err_print(e);
                err_free(e);
            }
        }
        // Tells the levels below that the query did not want this directory itself; the frame
        // resets it on the way up.
        sv->sv_nodirchange = query(sv, w.st) ? 0 : 1;
        DPRINTF(3, "%s: svp->sv_nodirchange=%s after default_query\n", shown(sv->sv_name),
                sv->sv_nodirchange ? "TRUE" : "FALSE");
        if (*result != ERROR && !asm_opendir(w.ns == 12 ? sv->sv_name : ".", &dir)) {
            asm_indicate(127941, 50, "cannot open dir \".\" (%s): %s\n", ARGDESC_STRING,
                         shown(sv->sv_name), ARGDESC_ERRSTR, std::strerror(errno));
            // Undoes the visit, as leave() will not run. The chdir must come before the parent's
            // stream is reopened, and the path is cut last.
            freedirlist(static_cast<ndirentry *>(sv->sv_dirlist));
            put_back_list();
            sv->sv_fname = saved_fname;
            *result = determine_return_value(__LINE__, sv, errno);
            if (w.below) {
                drop_own_directives();
                if (!back_to_parent(sv, w.p, w.dot, false))
                    *result = lost_directory(sv);
            }
            if (parent_closed && reopen_parent_stream())
                sv->sv_dirp = parent_dir;
            cut_path(w);
            return false;
        }
        if (dir) {
            // A deeper level finds this stream through sv_dirp, and may close it to spare a
            // descriptor and put a reopened one in its place.
            sv->sv_dirp = dir;
            ++a->nopendirs;
            if (w.below)
                *result = raise(*result, rendir_check(sv, w.st, w.fr.parent_mtime));
        }
        return true;
    }
    // The next entry: from the sorted list of a restartable save, else the
    // stream. false at the end or on a read error (reported).
    bool next_entry(bool cr_mode, asm_direntry **sorted, int nsorted, int *next_sorted,
                    asm_direntry **ent, int *result)
    {
        *ent = nullptr;
        // A read that yields nothing can mean the end or an error, and errno alone tells them
        // apart, so it must start at 0. The sorted list never sets it, so its end is a plain end.
        errno = 0;
        int got = 0;
        if (cr_mode) {
            got = *next_sorted < nsorted ? 1 : 0;
            *ent = got ? sorted[(*next_sorted)++] : nullptr;
        } else {
            got = asm_readdir(dir, ent, w.rbuf);
        }
        // Checked even when an entry was read, so a lost directory deeper down stops this level as
        // well.
        if (Quit) {
            *result = ERROR;
            return false;
        }
        if (got && *ent)
            return true;
        if (errno) {
            if (errno == EOVERFLOW)
                asm_indicate(4575, 50,
                             "readdir overflow error, backup of directory cannot continue\n");
            else
                asm_indicate(127943, 50, "readdir error: %s\n", ARGDESC_ERRSTR,
                             std::strerror(errno));
            *result = raise(*result, failure(sv));
        }
        return false;
    }
    // Every entry listed and walked, one level down each.
    void walk_entries(int *result)
    {
        asm_direntry **sorted = nullptr;
        int nsorted = 0, next_sorted = 0;
        const bool cr_mode = dir && sv_cr_enabled(sv);
        if (cr_mode) {
            // The whole directory is read and sorted up front, since a position before or after
            // the checkpoint target has meaning only in a fixed order. Even an empty directory
            // holds "." and "..", so fewer than one entry counts as a failure.
            nsorted = cr_read_sorted(dir, &sorted);
            if (nsorted < 1)
                *result = raise(*result, failure(sv));
        }
        char *const p = w.p;
        asm_direntry *ent = nullptr;
        while (dir && *result != ERROR && (!cr_mode || nsorted > 0) &&
               next_entry(cr_mode, sorted, nsorted, &next_sorted, &ent, result)) {
            const char *name = dir_io_direntry_get_filename(ent);
            if (std::strcmp(name, ".") == 0)
                continue;
            // Comes before the check for "..", which is therefore listed though never walked.
            if (!Skip_dir_saves)
                *result = raise(*result, createdirentry(sv, name, dir_io_direntry_get_fileno(ent)));
            if (std::strcmp(name, "..") == 0)
                continue;
            walk_keepalive();
            sv->sv_statp = dir_io_direntry_get_stat(ent);
            // The name is copied behind the directory's path and sv_ep set to its last character.
            // With p at offset 5 in "/home/" and the name "lib", the bytes go to 6 to 8, the NUL
            // to 9, and sv_ep is at 8. After the recursive call neither name nor ent is used
            // again, as the deeper levels read into the same rbuf.
            const size_t n = std::strlen(name);
            std::memcpy(p + 1, name, n + 1);
            sv->sv_fname = p + 1;
            sv->sv_ep = p + n;
            ++Walk_level;
            *result = raise(*result,
                            walk_priv(sv, static_cast<int>(a->AAflag), w.rbuf, w.depth, w.extra));
            --Walk_level;
            sv->sv_statp = nullptr;
            // A deeper level may have closed and reopened this stream.
            dir = static_cast<DIR *>(sv->sv_dirp);
            if (!sv->sv_dirp) {
                *result = raise(*result, failure(sv));
                asm_indicate(127942, fail_sev(sv),
                             "unable to reopen current working directory for %s\n", ARGDESC_STRING,
                             shown(sv->sv_name));
                by_name = true;
                // The stream is already closed, so leave() must neither close it again nor lower
                // nopendirs for it.
                dir = nullptr;
                break;
            }
        }
        free_direntries(sorted, nsorted);
    }
    // Back up, the directory saved with its list, and the parent's state
    // and stream as they were.
    void leave(int *result)
    {
        sv->sv_fname = saved_fname;
        cut_path(w);
        // Runs while the current directory is still the one being left and its directives are
        // still in place.
        if (!a->AAflag)
            *result = raise(*result, saveasms(sv));
        drop_own_directives();
        // Going up comes before the save, so that sv_fname again names the directory from within
        // its parent.
        if (w.below && !back_to_parent(sv, w.p, w.dot, by_name)) {
            if (!parent_closed && parent_dir) {
                asm_closedir(parent_dir);
                --a->nopendirs;
            }
            // The null reaches the parent through sv_dirp, and walk_entries there takes it as the
            // sign to stop.
            parent_dir = nullptr;
            parent_closed = false;
            *result = lost_directory(sv);
        }
        if (dir) {
            asm_closedir(dir);
            --a->nopendirs;
        }
        const bool skip_save = *result == ERROR || Skip_dir_saves ||
                               asm_skip_directory(sv->sv_name) || w.ns == 12;
        bool save = false;
        if (!skip_save) {
            // A directory the query wants is saved and lifts the result to at least OK. One it
            // does not want is saved only if something below gave OK or WARNING, or if it leads to
            // the checkpoint target; with NOMOD from all entries it is left out.
            if (query(sv, w.st)) {
                save = true;
                *result = raise(*result, OK);
            } else {
                save = *result == OK || *result == WARNING || w.descending;
            }
        }
        // After save_file the list is not touched again here; only the branch that saves nothing
        // frees it.
        if (save)
            *result = raise(*result, save_file(sv, w.st));
        else if (!Skip_dir_saves)
            freedirlist(static_cast<ndirentry *>(sv->sv_dirlist));
        sv->sv_dirlist = nullptr;
        sv->sv_dirtail = &sv->sv_dirlist;
        if (parent_closed && !reopen_parent_stream()) {
            asm_indicate(32044, 50, "cannot reopen `.' (%s)\n", ARGDESC_STRING, a->Name);
            parent_dir = nullptr;
        }
        put_back_list();
        sv->sv_dirp = parent_dir;
    }
};

// A directory: within the path and depth limits, entered, walked, saved.
int walk_directory(walk_call &w)
{
    sv_t *sv = w.sv;
    asm_t *a = w.a;
    int result = NOMOD;
    if (sv->sv_ep - a->Name > PATH_LIMIT) {
        asm_post(87334, 12022, false,
                 "Path length of %ld is longer than the maximum [%d] allowed, directory not "
                 "saved:\n%s\n",
                 ARGDESC_LONG, asm_num(static_cast<long long>(sv->sv_ep - a->Name + 1)),
                 ARGDESC_INT, asm_num(ASM_HOME_MAX), ARGDESC_STRING, a->Name);
        return failure(sv);
    }
    // With depth 1 the first directory gets 0 and is walked, and its subdirectories get -1 and
    // stop here. A start of -1 goes to -2 and on down, past the test.
    if (--w.depth == -1)
        return NOMOD;
    const int level = Walk_level;
    // Warns at level 126 and then every 128 levels, at 254, 382 and so on, not at each directory
    // in between.
    if (level >= 126 && (level - 126) % 128 == 0) {
        asm_post(205426, 12007, false,
                 "Directory depth may be excessively deep. Consider restructuring "
                 "folders or increasing available stack\n");
        DPRINTF(3, "walk_depth: %i/0x%x, sv_name=%s\n", w.depth, w.depth, shown(sv->sv_name));
    }
    dir_visit v(w);
    // Each step that returns false has already undone its own changes. Once open() succeeds,
    // leave() must run, or the current directory, the streams and the lists stay those of this
    // directory.
    if (!v.enter(&result) || !v.take_own_module(&result))
        return result;
    // Ahead of open(), so that the parent's descriptor is free before this directory needs one.
    v.spare_parent_stream(result);
    if (!v.open(&result))
        return result;
    v.walk_entries(&result);
    v.leave(&result);
    return result;
}

// The entry of sv (sv_fname below the current directory, else ".").
int walk_entry(walk_call &w)
{
    int result = NOMOD;
    // The order matters: a directive may declare a mount point, which read_status then does not
    // read, and the status decides whether the path gets a separator.
    if (!take_module(w, &result) || !read_status(w, &result) || !end_directory_path(w, &result))
        return result;
    // Taken after the separator was added, so for a directory p is at that separator and the
    // entries' names start at p + 1.
    w.p = w.sv->sv_ep;
    if (hidden_entry(w))
        return save_hidden(w);
    if (w.presence_only)
        return OK;
    if (w.external)
        return NOMOD;
    show_change_time(w);
    if (!checkpoint_position(w, &result))
        return result;
    if (!S_ISDIR(w.st->st_mode))
        return walk_file(w);
    return walk_directory(w);
}

}  // namespace

int walk_priv(sv_t *sv, int presence_only, asm_direntry *rbuf, int depth, void *extra)
{
    asm_t *a = sv_asm(sv);
    if (Vflag > 1)
        asm_post(0, 1000, false, "walk(%s, %s)\n", ARGDESC_STRING, shown(sv->sv_name),
                 ARGDESC_STRING, shown(sv->sv_fname));
    DPRINTF(3, "Walking for %s\n", shown(sv->sv_name));
    statattr *st = statattr_alloc();
    if (!st) {
        asm_post(87330, 15012, false, "Unable to allocate memory for walking %s: %s\n",
                 ARGDESC_STRING, shown(sv->sv_name), ARGDESC_ERRSTR, std::strerror(ENOMEM));
        return ERROR;
    }
    statattr *dot = statattr_alloc();
    if (!dot) {
        asm_post(87331, 15012, false, "Unable to allocate memory for walking directory '%s': %s\n",
                 ARGDESC_STRING, shown(sv->sv_name), ARGDESC_ERRSTR, std::strerror(ENOMEM));
        statattr_free(st);
        return ERROR;
    }
    const int ns = get_native_namespace();
    const char sep = qvr_dirsep();
    int result;
    {
        // The frame puts sv back as the entry found it, before the status
        // records go.
        frame fr(sv);
        // An empty or null sv_fname marks the walked entry itself, which is then handled as ".".
        walk_call w{sv,   a,     fr,    st, dot, presence_only,
                    rbuf, depth, extra, ns, sep, sv->sv_fname && *sv->sv_fname};
        result = walk_entry(w);
    }
    statattr_free(st);
    statattr_free(dot);
    return result;
}

int asm_walk(sv_t *sv)
{
    // One read buffer serves all levels of the walk, so an entry read into it does not outlive the
    // descent into a subdirectory.
    asm_direntry buf{};
    Walk_level = 0;
    return walk_priv(sv, 0, &buf, Asm_walk_no_subdirs ? 1 : -1, nullptr);
}
