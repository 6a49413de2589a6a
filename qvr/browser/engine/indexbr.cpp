// The index browse engine's handler table and state, its start and end, and the
// generic handlers: new entry, prune, mark and the invalidation of a subtree.
#include "qvr/browser/engine/indexbr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/entry_fill.h"
#include "qvr/browser/engine/app_lookup.h"
#include "qvr/browser/engine/fs_listing.h"
#include "qvr/browser/engine/fs_lookup.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/protocols/objdesc.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// The one state of the process, handed out by indexbr_get. The values are matched to members by
// position, so a member inserted in the middle of the struct would shift 5000 and 1 onto others.
indexbr_state State = {nullptr, {}, 0, 0, 0, 0, 5000, 1, 0, nullptr, {}, 0, 0, 0};

// Tells which name spaces get a data record in indexbr_new_entry; entries of the others have a
// null e_data. The range test relies on the numeric order of the constants from NS_MSSQL to
// NS_SYBASE.
bool ns_has_record(uint32_t ns)
{
    return ns == NS_FS || ns == NS_NT || (ns >= NS_MSSQL && ns <= NS_SYBASE) || ns == NS_NT2 ||
           ns == NS_MEDI;
}

// Also takes a pool that is only partly filled, since freeing null does nothing. The cleared
// pointer lets a later indexbr_init allocate again.
void free_path_pool()
{
    if (!State.path_pool)
        return;
    for (int i = 0; i < INDEXBR_POOL_COUNT; i++)
        free(State.path_pool[i]);
    free(State.path_pool);
    State.path_pool = nullptr;
}

bool alloc_path_pool()
{
    // The array is zeroed so that a failure halfway can be undone: if buffer 3 fails, buffers 0 to
    // 2 are freed and the remaining slots are null.
    State.path_pool = static_cast<char **>(calloc(INDEXBR_POOL_COUNT, sizeof(char *)));
    if (!State.path_pool)
        return false;
    for (int i = 0; i < INDEXBR_POOL_COUNT; i++) {
        State.path_pool[i] = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
        if (!State.path_pool[i]) {
            free_path_pool();
            return false;
        }
    }
    return true;
}

// The Exchange root: its own name, no "Directory" listing and no snapshots.
void exchange_root_fixup(browse_entry *ep)
{
    // The rename below makes this test fail the next time, so a root that is looked up again is
    // left alone.
    if (!ep || !ep->e_name || strcmp(ep->e_name, "/") != 0)
        return;
    free(ep->e_name);
    ep->e_name = strdup("Microsoft Exchange Server");
    if (ep->e_child && ep->e_child->e_name && strcmp(ep->e_child->e_name, "Directory") == 0)
        freeentries(&ep->e_child);
    // Holding the address of the link lets the first child be removed in the same way as a later
    // one.
    browse_entry **link = &ep->e_child;
    while (browse_entry *c = *link) {
        if (c->e_name && strcmp(c->e_name, "Snapshot") == 0) {
            *link = c->e_next;
            // The sibling link is cut before freeing, so that the free can't run on into entries
            // still in the tree.
            c->e_next = nullptr;
            freeentries(&c->e_child);
            freeentry(c);
            // link stays put, as it already leads to the sibling after the removed one.
            continue;
        }
        link = &c->e_next;
    }
    entry_reset_hint(ep);
}

void apply_namespace_settings(uint32_t ns, const char *progname)
{
    recover_state *rs = recover_state_get();
    // Rows with root_dir false leave browse_dir unchanged, and a name space without a row, such as
    // NS_FS, changes nothing at all.
    static const struct {
        uint32_t ns;
        int mode;
        bool root_dir;
    } rows[] = {{NS_MSSQL, 2, true}, {NS_MSEXCH, 1, true}, {NS_NT2, 5, true},
                {NS_MEDI, 6, true},  {NS_NOTES, 3, false}, {NS_SYBASE, 4, false}};
    if (ns == NS_NT) {
        qj_strlcpy(rs->browse_dir, "/", sizeof rs->browse_dir);
        *getIflg() = 'r';
        // Only the first nine characters count, in any case, so "WinClient2" matches too. Other
        // programs keep the lookup mode they had.
        if (strncasecmp(progname, "winclient", 9) == 0)
            State.lookup_mode = 7;
        return;
    }
    for (const auto &r : rows) {
        if (r.ns != ns)
            continue;
        if (r.root_dir)
            qj_strlcpy(rs->browse_dir, "/", sizeof rs->browse_dir);
        *getIflg() = 'r';
        State.lookup_mode = r.mode;
    }
}

}  // namespace

indexbr_state *indexbr_get()
{
    return &State;
}

// Returns null on success. It may run again without indexbr_entry_done between: an existing path
// pool is kept and the old home_dir is freed before it is replaced.
errinfo *indexbr_init(const char *progname)
{
    qj_set_progname(progname ? progname : "recover");
    char name[256] = {};
    // The name is read back from the library after being set, and this stored form decides the
    // retrieve mode here and the name-space settings at the end.
    qj_get_progname(name, sizeof name);
    State.retrieve_mode = strstr(name, "retrieve") != nullptr;
    *getMode() = 'r';
    recover_state *rs = recover_state_get();
    rs->verbose = 1;
    // Zero counts as not set; any other value is kept.
    if (*getPerm() == 0)
        *getPerm() = 1;
    rs->browse_time = qj_time(nullptr);
    free_ss_cache();
    char cwd[RECOVER_PATH_MAX];
    // When the working directory can't be read, both copies of it keep their former value and the
    // start goes on.
    if (getcwd(cwd, sizeof cwd)) {
        free(rs->home_dir);
        rs->home_dir = strdup(cwd);
        qj_strlcpy(getHome(), cwd, static_cast<size_t>(getHomeMaxSize()));
    }
    if (!State.path_pool && !alloc_path_pool()) {
        // errno is saved first because the cleanup calls chdir and free, which may change it.
        int err = errno;
        indexbr_entry_done();
        // The system error is folded into the code: errno 12, ENOMEM on Linux, gives 15012.
        return msg_create(86198, 15000 + err,
                          "Unable to allocate path buffers for index lookups: %s", ARGDESC_ERRSTR,
                          strerror(err));
    }
    State.ops.entry_done = indexbr_entry_done;
    State.ops.new_entry = indexbr_new_entry;
    State.ops.lookupname = indexbr_lookupname;
    State.ops.prune = indexbr_prune;
    State.ops.mark = indexbr_mark;
    State.ops.fillentry = indexbr_fillentry;
    State.ops.from_index_path = indexbr_from_index_path;
    State.ops.to_index_path = indexbr_to_index_path;
    apply_namespace_settings(get_client_namespace(), name);
    return nullptr;
}

// Serves both as the normal end and as the way out of a failed indexbr_init. Failing to return to
// the home directory is only a debug message, and the rest is still released.
void indexbr_entry_done()
{
    DPRINTF(5, "indexbr_entry_done()\n");
    recover_state *rs = recover_state_get();
    if (rs->home_dir && rs->home_dir[0] && chdir(rs->home_dir) != 0)
        DPRINTF(5, "Cannot change dir to %s\n", rs->home_dir);
    freeentries(&rs->browse_root);
    free_path_pool();
    State.ops.entry_done = nullptr;
    State.ops.new_entry = nullptr;
    State.ops.lookupname = nullptr;
    State.ops.prune = nullptr;
    State.ops.mark = nullptr;
    State.ops.fillentry = nullptr;
    DPRINTF(5, "   exit indexbr_entry_done()\n");
}

// Gives a zeroed entry with its data record, or nothing: a half-built entry never leaves here.
browse_entry *indexbr_new_entry()
{
    auto *ep = static_cast<browse_entry *>(calloc(1, sizeof(browse_entry)));
    uint32_t ns = get_client_namespace();
    void *data = nullptr;
    if (ep && ns_has_record(ns)) {
        data = ns == NS_FS ? calloc(1, sizeof(fs_entry_data)) : calloc(1, sizeof(app_entry_data));
        if (!data) {
            // Clearing ep sends this failure through the same exit as a failed entry allocation.
            free(ep);
            ep = nullptr;
        }
    }
    if (!ep) {
        State.stop_expand = 1;
        errno = ENOMEM;
        fprintf(stderr, "%s\n", strerror(ENOMEM));
        return nullptr;
    }
    ep->e_namespace = ns;
    ep->e_data = data;
    return ep;
}

// The client's current name space picks the handler, not the entry's own. Callers must go on with
// the returned entry, as a handler may answer with another one or with none.
browse_entry *indexbr_lookupname(const char *path, browse_entry *ep)
{
    if (!ep)
        return nullptr;
    // Cleared before the handler runs, because a handler may set it again, as the placeholder
    // lookup does.
    ep->e_flags &= ~E_PARTIAL;
    // A stale errno from earlier work would otherwise look like a result of this lookup.
    errno = 0;
    switch (get_client_namespace()) {
    case NS_FS:
        return fs_lookupname(path, ep);
    case NS_NT:
        return (ep->e_flags & E_PLACEHOLDER) ? nt_placeholder_lookup(path, ep)
                                             : nt_lookupname(path, ep);
    case NS_NT2:
        return nt_lookupname(path, ep);
    case NS_MSSQL:
        return mssql_lookupname(path, ep);
    case NS_MSEXCH: {
        browse_entry *got = bsa_lookupname(path, ep);
        exchange_root_fixup(got);
        return got;
    }
    case NS_NOTES:
    case NS_SYBASE:
        return bsa_lookupname(path, ep);
    case NS_MEDI:
        return medi_lookupname(path, ep);
    default:
        return ep;
    }
}

// Works from the bottom up and returns nonzero when ep or anything below it must stay. An unmarked
// directory holding one marked file is kept, while the unmarked files beside it are freed. The
// entry passed in is never freed itself.
int indexbr_prune(browse_entry *ep)
{
    if (!ep)
        return 0;
    // For these two name spaces, being in the recover list is enough to keep an entry even when it
    // is unmarked.
    uint32_t wanted = (ep->e_namespace == NS_FS || ep->e_namespace == NS_NT)
                          ? (E_MARKED | E_INRLIST)
                          : E_MARKED;
    bool kept_any = false;
    browse_entry **link = &ep->e_child;
    while (browse_entry *c = *link) {
        // The recursion has to come first: with the flag test in front, a marked directory would
        // short-circuit and keep its unwanted children.
        bool keep = c->e_child ? (indexbr_prune(c) || (c->e_flags & wanted))
                               : (c->e_flags & wanted) != 0;
        if (keep) {
            kept_any = true;
            link = &c->e_next;
            continue;
        }
        *link = c->e_next;
        c->e_next = nullptr;
        freeentries(&c->e_child);
        freeentry(c);
        entry_reset_hint(ep);
        // The child list is no longer complete, and the flag records that.
        ep->e_flags |= E_PARTIAL;
    }
    return (ep->e_flags & wanted) || kept_any;
}

namespace {

// An entry without file-system data has no owner or mode to check and counts as allowed.
bool access_allowed(const browse_entry *ep)
{
    const fs_entry_data *fd = entry_fsdata(ep);
    if (!fd)
        return true;
    return credcheck(ep->e_type, fd->uid, ep->e_group, fd->mode) == 0;
}

}  // namespace

// Marks ep and what lies below it. A nonzero report prints refusals; a nonzero whole also descends
// into mounted file systems.
void indexbr_mark(browse_entry *ep, int report, int whole)
{
    if (!ep)
        return;
    // Other name spaces have no permission check here.
    if (ep->e_namespace != NS_FS) {
        if (whole)
            set_eflag(ep, E_MARKED, 1);
        else
            ep->e_flags |= E_MARKED;
        return;
    }
    // Returning before the loop leaves everything below a refused directory unmarked as well.
    if (!access_allowed(ep)) {
        if (report) {
            const char *path = entrypath(ep);
            if (ep->e_type & ET_HAS_ACL)
                msg_print(6493, 0, MSG_STDERR, "%s: Permission denied (has acl)\n", ARGDESC_STRING,
                          path ? path : ep->e_name);
            else
                msg_print(6494, 0, MSG_STDERR, "%s: Permission denied\n", ARGDESC_STRING,
                          path ? path : ep->e_name);
        }
        return;
    }
    const fs_entry_data *pd = entry_fsdata(ep);
    for (browse_entry *c = ep->e_child; c; c = c->e_next) {
        const fs_entry_data *cd = entry_fsdata(c);
        // Without data on both sides the file systems can't be compared, and the child is treated
        // as being on the same one.
        bool other_fs = cd && pd && cd->fsid != pd->fsid;
        // A mounted child with fsid 7 under a parent with fsid 3 is marked alone, without its
        // contents, and a refusal at this point prints nothing. With whole set it is descended
        // into like any other child.
        if (!whole && (c->e_flags & E_MOUNTED) && other_fs) {
            if (access_allowed(c))
                c->e_flags |= E_MARKED;
            continue;
        }
        indexbr_mark(c, report, whole);
    }
    // The directory is marked even when some of its children were refused.
    ep->e_flags |= E_MARKED;
}

// Flags each directory from ep down as partial; files end the recursion. The identifiers are
// zeroed in unmarked directories only, but the walk continues below marked ones too.
void invalidate_tree(browse_entry *ep)
{
    if (!ep || !entry_isdir(ep))
        return;
    ep->e_flags |= E_PARTIAL;
    if (!(ep->e_flags & E_MARKED))
        if (fs_entry_data *fd = entry_fsdata(ep)) {
            fd->fsid = 0;
            fd->fileid = 0;
        }
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        invalidate_tree(c);
}

namespace {

enum class fill_kind { unix_attrs, nt_attrs, xbsa, appmeta, medi, unknown };

// Sorts a record type into the family whose fill routine can read it.
fill_kind kind_of(uint64_t t)
{
    switch (t) {
    case 0x01060286:
    case 0x03051892:
    case 0x05281983:
    case 0x12041952:
    case 0x92051804:
    case 0x92051805:
        return fill_kind::unix_attrs;
    case 0x02111688:
    case 0x56061903:
    case 0x56061904:
        return fill_kind::nt_attrs;
    case CATYPE_APPMETA:
        return fill_kind::appmeta;
    case CATYPE_XBSA:
        return fill_kind::xbsa;
    default:
        break;
    }
    if (t >= 0x11168802 && t <= 0x11168807)
        return fill_kind::nt_attrs;
    // The range takes in the three MEDI_META constants, 0x88888886 to 0x88888888, and one value
    // above them.
    if (t >= 0x88888886 && t <= 0x88888889)
        return fill_kind::medi;
    return fill_kind::unknown;
}

}  // namespace

// The record type decides what attrs must point to: an object descriptor for XBSA records, a uca
// for the Unix, Windows and MEDITECH ones. Id, size and save time are set before the type is
// examined, so they change even when the answer is FILL_UNKNOWN_TYPE.
uint32_t indexbr_fillentry(void *record, void *attrs, browse_entry *ep)
{
    auto *sr = static_cast<saverec *>(record);
    if (!sr || !ep)
        return FILL_UNKNOWN_TYPE;
    ep->e_recid = sr->sr_id;
    ep->e_recsize = sr->sr_size;
    ep->e_savetime = static_cast<time_t>(sr->sr_savetime);
    switch (kind_of(sr->sr_catype)) {
    case fill_kind::unix_attrs:
        // A file-system fill would read another name space's record as its own.
        if (ep->e_data && ep->e_namespace != NS_FS)
            return FILL_UNKNOWN_TYPE;
        return unix_fillentry(sr, static_cast<const uca *>(attrs), ep);
    case fill_kind::nt_attrs:
        return nt_fillentry(sr, static_cast<const uca *>(attrs), ep);
    case fill_kind::xbsa:
        return bsa_fillentry(sr, static_cast<const qxbsa_objectdescriptor_s *>(attrs), ep);
    case fill_kind::medi:
        return medi_fillentry(sr, static_cast<const uca *>(attrs), ep);
    case fill_kind::appmeta: {
        // The inner record stands in the caller's record only while it is filled.
        const uint64_t type = sr->sr_catype;
        const clientattr blob = sr->sr_cattr;
        app_metadata_t meta{};
        uint32_t result = FILL_UNKNOWN_TYPE;
        // Once unwrapped, sr_catype is the inner type. Anything but XBSA is not filled further;
        // the inner type itself is returned, cut to 32 bits.
        if (get_app_meta(sr, &meta))
            result = sr->sr_catype == CATYPE_XBSA
                         ? bsa_fillentry(sr, static_cast<const qxbsa_objectdescriptor_s *>(attrs),
                                         ep)
                         : static_cast<uint32_t>(sr->sr_catype);
        // The record gets its own values back before meta is released, also when unwrapping
        // failed, so it can't be left holding anything meta owns.
        sr->sr_catype = type;
        sr->sr_cattr = blob;
        // Free mode needs no stream, only the operation. As meta started zeroed, this also works
        // after a failed unwrap.
        XDR f{};
        f.x_op = XDR_FREE;
        xdr_app_metadata_t(&f, &meta);
        return result;
    }
    case fill_kind::unknown:
        break;
    }
    return FILL_UNKNOWN_TYPE;
}

void indexbr_ss_check(browse_entry *ep)
{
    if (ep && entry_ss_is_ndmp(ep))
        ep->e_flags |= E_NDMP;
}
