// The recover list: building it from the marks of the browse tree, folding entries
// into chunks, the common path, the hard-link table and the preparation of a
// retrieval.
#include "qvr/browser/retrieval/recover_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Turns the marks of the browse tree into record ranges to request, sorted by save time.
// prepare_rlist drives it: it resets the totals, lets build_rlist walk the tree, and then checks
// the destination. During the walk entries wait in Pending under the list record of their save
// time; rlist_chunk_all then sorts them by record id and folds neighbours into ranges. Hard links
// are resolved during the walk, so that linked names share one listed entry. The state lives in
// State, with the list guarded by the Rhead mutex while it is changed or chunked.
retrieval_state State = {};
bool Ready = false;
// The mutex of `Rhead` is made on its first lock.
qj_once rhead_once = QJ_ONCE_INIT;

// Entries waiting in a record of the list while it is built, newest first.
struct pending_entries {
    // Identifies the set; the record itself belongs to the list. The entries are chained through
    // e_rlistnext and stay the property of the browse tree.
    rlist_t *record;
    browse_entry *head;
    uint32_t count;
};
std::vector<pending_entries> Pending;

void make_rhead_mutex()
{
    State.rhead_mutex = qj_mutex_new();
}

// The result points into the vector, so it holds only until Pending next grows or is cleared.
pending_entries *pending_of(rlist_t *record)
{
    for (pending_entries &p : Pending)
        if (p.record == record)
            return &p;
    return nullptr;
}

uint64_t fs_word(const browse_entry *ep, uint64_t fs_entry_data::*field)
{
    const fs_entry_data *d = entry_fsdata(ep);
    // Entries without file system data read as 0, which lets callers hash and compare ids without
    // testing for the data first.
    return d ? d->*field : 0;
}

// The Windows and application name spaces, whose top entries stand for no file.
bool is_application_namespace(uint32_t ns)
{
    return ns == NS_NT || ns == NS_MSSQL || ns == NS_MSEXCH || ns == NS_NOTES || ns == NS_SYBASE ||
           ns == NS_NT2 || ns == NS_MEDI;
}

bool counts_unexpanded(const browse_entry *ep)
{
    return !is_application_namespace(ep->e_namespace) || !(ep->e_flags & E_TOPLEVEL);
}

// Has to run before each walk. A leftover E_INRLIST would make rlist_collect count an entry
// without listing it, and leftover links would join chains of an earlier build. Siblings are
// handled by the loop, children by recursion.
void rlist_clear_marks(browse_entry *ep)
{
    for (; ep; ep = ep->e_next) {
        ep->e_flags &= ~(E_INRLIST | E_HANDLED | E_RESERVED400);
        ep->e_rlinks = nullptr;
        ep->e_hashnext = nullptr;
        rlist_clear_marks(ep->e_child);
    }
}

void drop_hardlink_table()
{
    // Frees just the bucket array. The entries in the chains are owned by the tree and linked
    // through their own e_hashnext.
    free(State.hardlink_table);
    State.hardlink_table = nullptr;
}

// Puts the entry under the record of its save time, making the record if needed. Returns 0 when
// the lock or the memory for the record cannot be had, else 1.
int rlist_add_entry(browse_entry *ep)
{
    if (rhead_lock() != 0)
        return 0;
    rlist_t **link = &State.Rhead;
    // Keeps the list ascending with one record per save time. With records 100 and 300 and an
    // entry of 200, the walk stops at the link to 300 and the new record goes in between.
    while (*link && (*link)->savetime < ep->e_savetime)
        link = &(*link)->next;
    if (!*link || (*link)->savetime != ep->e_savetime) {
        auto *record = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
        if (!record) {
            rhead_unlock();
            return 0;
        }
        record->savetime = ep->e_savetime;
        record->next = *link;
        *link = record;
        Pending.push_back({record, nullptr, 0});
    }
    pending_entries *p = pending_of(*link);
    // Covers a record that is on the list but has no waiting set, so that p is not null below.
    if (!p) {
        Pending.push_back({*link, nullptr, 0});
        p = &Pending.back();
    }
    State.space_needed += ep->e_recsize;
    // Adding at the head is cheap and leaves the set in reverse order; sort_by_recid puts it right
    // before the ranges are made.
    ep->e_rlistnext = p->head;
    p->head = ep;
    p->count++;
    rhead_unlock();
    return 1;
}

void no_memory_for(const char *path)
{
    fprintf(stderr,
            *getMode() == 'v' ? "No memory to verify `%s'\n" : "No memory to recover `%s'\n",
            path ? path : "");
}

// Visits children before the entry itself. That order also lets the whole recursion share buf,
// since the entry writes its own path there after its children are done with it.
void rlist_collect(browse_entry *ep, char *buf)
{
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        rlist_collect(c, buf);
    if (!(ep->e_flags & E_MARKED))
        return;
    // A marked entry without a save time cannot be requested. It is counted for the warning that
    // prepare_rlist prints, unless it is the top of an application name space.
    if (!ep->e_savetime) {
        if (counts_unexpanded(ep))
            State.unexpanded++;
        return;
    }
    // For a directory the parent's path goes to mcp, so this entry does not pull the directory's
    // own name into the common path.
    const browse_entry *named = entry_isdir(ep) && ep->e_parent ? ep->e_parent : ep;
    const char *path = entrypath_buf(named, buf, RECOVER_PATH_MAX, 0);
    if (!path || !mcp(path)) {
        no_memory_for(path ? path : ep->e_name);
        return;
    }
    // These entries are counted but not listed, which is why Rhead can be empty while there is
    // NDMP work to do. The estimate is in 512-byte blocks and at least 1: a size of 1000 gives 2,
    // a size of 1024 gives 3.
    if ((ep->e_flags & E_NDMP) && !(ep->e_flags & E_FULLPATH)) {
        State.total_files++;
        State.est_blocks += static_cast<uint64_t>(ep->e_size) / 512 + 1;
        State.ndmp_bytes += static_cast<uint64_t>(ep->e_size);
        DPRINTF(1, "The ep size is : %lld\n", static_cast<long long>(ep->e_size));
        return;
    }
    if (ep->e_link && (ep->e_type & 0xff) != ET_SYMLINK) {
        browse_entry *target = link_hardlink(ep);
        if (!target)
            return;
        // From here on the link's target stands in for the link, even if the target itself was not
        // marked. The link was chained to it by link_hardlink.
        ep = target;
    }
    // Reached for a further name of a file already listed. A 1000-byte file with two marked names
    // counts as two files but 1000 bytes, and its records are requested once.
    if ((ep->e_flags & E_INRLIST) && !(ep->e_flags & E_FULLPATH)) {
        State.total_files++;
        return;
    }
    // In this mode the existing list is kept, so entries are flagged and counted, and hashed if
    // found by file id, but not added to a record.
    bool keep_list = State.ssrecover && get_multistream();
    if (((ep->e_flags & E_BYFILEID) && !hardlink_table_add(ep)) ||
        (!keep_list && !rlist_add_entry(ep))) {
        no_memory_for(entrypath_buf(ep, buf, RECOVER_PATH_MAX, 0));
        return;
    }
    ep->e_flags |= E_INRLIST;
    // Such entries are listed for the request but left out of the file and byte totals.
    if (ep->e_flags & E_FULLPATH)
        return;
    State.total_files++;
    State.total_size += static_cast<uint64_t>(ep->e_size);
    if (ep->e_namespace == NS_FS)
        State.est_blocks += fs_word(ep, &fs_entry_data::blocks);
    else
        State.est_blocks += static_cast<uint64_t>(ep->e_size) / 512 + 1;
}

// Stable merge sort by record id; on equal ids the first half's entry comes first.
browse_entry *sort_by_recid(browse_entry *head, uint32_t count)
{
    if (count < 2)
        return head;
    // The first half takes the odd entry: 5 entries split into 3 and 2.
    uint32_t first = (count + 1) / 2;
    browse_entry *split = head;
    for (uint32_t i = 1; i < first; i++)
        split = split->e_rlistnext;
    browse_entry *second = split->e_rlistnext;
    // Ends the first half; the merge below relies on both halves ending in null.
    split->e_rlistnext = nullptr;
    browse_entry *a = sort_by_recid(head, first);
    browse_entry *b = sort_by_recid(second, count - first);
    browse_entry *out = nullptr, **tail = &out;
    while (a && b) {
        // The strict comparison is what makes the sort stable: on equal ids the entry from the
        // first half is taken.
        browse_entry **take = b->e_recid < a->e_recid ? &b : &a;
        *tail = *take;
        // take points at the local a or b, so stepping it moves that half on. The entry's link is
        // read on the next line before a later pass overwrites it through tail.
        tail = &(*take)->e_rlistnext;
        *take = (*take)->e_rlistnext;
    }
    *tail = a ? a : b;
    return out;
}

int64_t saveset_cloneid(int64_t savetime)
{
    browse_entry *root = recover_state_get()->browse_root;
    // Only the root and its direct children are looked at; 0 means that none of them has this save
    // time.
    if (root && root->e_savetime == savetime)
        return static_cast<int64_t>(entry_get_cloneid(root));
    for (browse_entry *c = root ? root->e_child : nullptr; c; c = c->e_next)
        if (c->e_savetime == savetime)
            return static_cast<int64_t>(entry_get_cloneid(c));
    return 0;
}

// Turns the waiting entries of one record into ranges appended to its chunks. With parts above 0
// long runs are cut up. Returns 1 when nothing waits and 0 when memory runs out; chunks already
// linked stay with the record and go when the list is freed.
int rlist_chunk(rlist_t *record, int parts)
{
    pending_entries *p = pending_of(record);
    if (!p || !p->head)
        return 1;
    uint32_t count = p->count;
    browse_entry *entries = sort_by_recid(p->head, count);
    // The set is emptied before the work starts, so a second call for the same record finds
    // nothing and adds no duplicate ranges.
    p->head = nullptr;
    p->count = 0;
    uint64_t total = 0;
    if (parts > 0 || qj_debug_on(3)) {
        // The sum is needed for the length limit when splitting; otherwise the walk merely
        // accompanies the trace.
        for (browse_entry *e = entries; e; e = e->e_rlistnext)
            total += e->e_recsize;
        char when[600];
        DPRINTF(3, "\nRemaining entries requiring %lu chunks for save time %s",
                static_cast<unsigned long>(count),
                i18n_date_time(record->savetime, when, sizeof when));
        for (browse_entry *e = entries; e && qj_debug_on(3); e = e->e_rlistnext) {
            const char *path = entrypath(e);
            DPRINTF(3, "%8lu %8lu \t%s\n", static_cast<unsigned long>(e->e_recid),
                    static_cast<unsigned long>(e->e_recid + e->e_recsize - 1), path ? path : "");
        }
    }
    rchnk_t *chunk = nullptr;
    uint32_t capacity = 0;
    clist_t *current = nullptr;
    uint32_t left = count;
    rchnk_t **chunk_tail = &record->chunks;
    while (*chunk_tail)
        chunk_tail = &(*chunk_tail)->next;
    for (browse_entry *e = entries; e; e = e->e_rlistnext, left--) {
        State.space_asked += e->e_recsize;
        // high is a length, so low + high is the first id after the range. Entries 10 (size 5), 15
        // (size 3) and 20 (size 2) become the ranges 10/8 and 20/2. With splitting, a range stops
        // growing once it reaches total / parts: for 100 and 4 the limit is 25, and adjoining
        // entries of size 10 give ranges of 30.
        if (current && e->e_recid == current->low + current->high &&
            (parts < 1 || current->high < total / static_cast<uint64_t>(parts))) {
            current->high += e->e_recsize;
            continue;
        }
        if (!chunk || chunk->rc_list.rc_len == capacity) {
            // left counts this entry and those after it, and an entry opens at most one range, so
            // a smaller last array is still large enough.
            uint32_t want = left < CHUNK_BLOCK ? left : CHUNK_BLOCK;
            auto *fresh = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
            auto *array = static_cast<clist_t *>(calloc(want, sizeof(clist_t)));
            if (!fresh || !array) {
                free(fresh);
                free(array);
                return 0;
            }
            State.chunk_bytes += sizeof(rchnk_t) + want * sizeof(clist_t);
            fresh->rc_list.rc_val = array;
            *chunk_tail = fresh;
            chunk_tail = &fresh->next;
            chunk = fresh;
            capacity = want;
        }
        current = &chunk->rc_list.rc_val[chunk->rc_list.rc_len++];
        current->low = e->e_recid;
        current->high = e->e_recsize;
        State.chunk_count++;
    }
    // The clone is looked up only for a root flagged E_FULLPATH; other records keep the 0 that
    // calloc gave them.
    browse_entry *root = recover_state_get()->browse_root;
    if (root && (root->e_flags & E_FULLPATH))
        record->cloneid = saveset_cloneid(record->savetime);
    return 1;
}

void trace_chunk_totals()
{
    if (!qj_debug_on(2))
        return;
    char num[32];
    auto line = [&](const char *label, uint64_t value, const char *unit) {
        snprintf(num, sizeof num, "%llu%s", static_cast<unsigned long long>(value), unit);
        DPRINTF(2, "%-*s%s\n", 30, label, num);
    };
    line("Chunks space allocated:", State.chunk_bytes, " bytes");
    line("Number of chunks:", State.chunk_count, "");
    line("Number of save sets:", State.saveset_count, "");
    line("Number of files:", State.total_files, "");
    line("Space needed for recover:", State.space_needed, "");
    line("Space asked for:", State.space_asked, "");
    line("Extra space:", State.space_asked - State.space_needed, "");
    if (recover_state_get()->debug_level > 0 && State.space_asked) {
        uint64_t needed = State.space_needed, asked = State.space_asked;
        // Both numbers are scaled by the same factor, which keeps the ratio while needed * 100
        // stays near 1,024,000,000 at most. The second loop does the same for the factor 10000.
        // Needed 2 and asked 3 give 66 and 6666 % 100, printed as 66.66%.
        while (needed > 10240000 && asked >= 10) {
            needed /= 10;
            asked /= 10;
        }
        unsigned long whole = asked ? static_cast<unsigned long>(needed * 100 / asked) : 0;
        while (needed > 102400 && asked >= 10) {
            needed /= 10;
            asked /= 10;
        }
        unsigned long fraction = asked ? static_cast<unsigned long>((needed * 10000 / asked) % 100)
                                       : 0;
        DPRINTF(2, "%-*s%lu.%lu%%\n", 30, "Recover request efficiency:", whole, fraction);
    }
}

int rlist_chunk_all(const char *pool)
{
    (void)pool;  // no caller of this system names a pool: the server chooses the clone
    State.saveset_count = 0;
    int parts = recover_split_factor;
    if (rhead_lock() != 0)
        return 0;
    if (get_multistream()) {
        int records = 0;
        for (rlist_t *r = State.Rhead; r; r = r->next)
            records++;
        // With at least as many save sets as the split factor, no save set is split and the
        // multistream flag is switched off for the code that follows. With a factor of 4, five
        // save sets are left whole, while two are each cut towards 4 parts.
        if (records >= recover_split_factor) {
            parts = 0;
            set_multistream(0);
        }
    } else {
        parts = 0;
    }
    // The lock is held over the whole walk, so the failure return has to release it as well.
    for (rlist_t *r = State.Rhead; r; r = r->next) {
        State.saveset_count++;
        if (!rlist_chunk(r, parts)) {
            rhead_unlock();
            return 0;
        }
    }
    rhead_unlock();
    trace_chunk_totals();
    // This is a warning only; the list stays in use and the result is still 1.
    if (State.space_asked < State.space_needed) {
        char asked[32], needed[32];
        snprintf(asked, sizeof asked, "%llu", static_cast<unsigned long long>(State.space_asked));
        snprintf(needed, sizeof needed, "%llu",
                 static_cast<unsigned long long>(State.space_needed));
        msg_print(0, 0, MSG_STDERR,
                  "Asking for only %s bytes but should require at least %s,\n\t\tpossible "
                  "inconsistent and overlapping file index information.\n\t\tTry "
                  "QVR_NAMEONLY=n to run with stricter browser error checking\n",
                  ARGDESC_STRING, asked, ARGDESC_STRING, needed);
    }
    return 1;
}

// Looks at direct children, which count when they carry either flag, and only when their NDMP flag
// matches the kind asked for. A null root has none.
bool has_marked_child(const browse_entry *root, bool ndmp)
{
    for (const browse_entry *c = root ? root->e_child : nullptr; c; c = c->e_next)
        if ((c->e_flags & (E_MARKED | E_HASMARKS)) && ((c->e_flags & E_NDMP) != 0) == ndmp)
            return true;
    return false;
}

void append_text(char *text, size_t size, const std::string &line)
{
    qj_strlcat(text, line.c_str(), size);
}

}  // namespace

// The first call sets the default for cancel_handlers. Code that sets State before any call would
// see that field overwritten, which is why set_cancel_handlers goes through here too.
retrieval_state *retrieval_get()
{
    if (!Ready) {
        State.cancel_handlers = 1;
        Ready = true;
    }
    return &State;
}

void set_cancel_handlers(int flag)
{
    retrieval_get()->cancel_handlers = flag ? 1 : 0;
}

// Returns 0 with the mutex held and -1 without it. A caller unlocks only after a 0, and then on
// every way out.
int rhead_lock()
{
    retrieval_get();
    qj_once(&rhead_once, make_rhead_mutex);
    if (!State.rhead_mutex) {
        msg_print(99788, 15000, MSG_STDERR, "Rhead mutex could not be created, quitting.");
        return -1;
    }
    if (qj_mutex_lock(State.rhead_mutex) != 0) {
        msg_print(99789, 0, MSG_STDERR, "Error locking the Rhead mutex.\n");
        return -1;
    }
    return 0;
}

void rhead_unlock()
{
    if (State.rhead_mutex && qj_mutex_unlock(State.rhead_mutex) != 0)
        msg_print(99790, 0, MSG_STDERR, "Error unlocking the Rhead mutex.\n");
}

void free_rlist()
{
    // The list is released even if the lock could not be taken; the flag just prevents unlocking a
    // mutex that is not held.
    bool locked = rhead_lock() == 0;
    ::free_rlist(State.Rhead);
    State.Rhead = nullptr;
    // The waiting sets refer to records by address, and those records have just been freed.
    Pending.clear();
    if (locked)
        rhead_unlock();
}

void build_rlist(const char *pool)
{
    retrieval_get();
    recover_state *rs = recover_state_get();
    std::vector<char> buf(RECOVER_PATH_MAX);
    // The list of a multistream save set recover is kept as it is. The hard-link table and the
    // marks are made anew, because the streams take entries out of the table.
    if (State.ssrecover && get_multistream()) {
        drop_hardlink_table();
        rlist_clear_marks(rs->browse_root);
        if (rs->browse_root)
            rlist_collect(rs->browse_root, buf.data());
        return;
    }
    free_rlist();
    drop_hardlink_table();
    // total_files, total_size and ndmp_bytes are not reset here; the walk adds to whatever they
    // hold, so prepare_rlist clears them first.
    State.est_blocks = State.unexpanded = State.space_needed = State.space_asked = 0;
    State.chunk_count = State.chunk_bytes = 0;
    rlist_clear_marks(rs->browse_root);
    if (rs->browse_root)
        rlist_collect(rs->browse_root, buf.data());
    if (!rlist_chunk_all(pool)) {
        errno = ENOMEM;
        msg_print(0, 0, MSG_STDERR, "Cannot build recover list: %s", ARGDESC_ERRSTR,
                  strerror(ENOMEM));
        // A partly chunked list would request only some of the files, so it is dropped whole and
        // Rhead is left null.
        free_rlist();
    }
    Pending.clear();
}

// Shortens the common path to the directories it shares with path, ending in "/". A first path
// "/a/b/c" leaves "/a/b/"; adding "/a/bx/d" then leaves "/a/", since "b" and "bx" differ before
// the next slash. Returns 0 only when memory runs out; a fixed path is left alone.
int mcp(const char *path)
{
    recover_state *rs = recover_state_get();
    if (!path || !path[0])
        path = "/";
    if (rs->common_path_fixed)
        return 1;
    if (!rs->common_path || !rs->common_path[0]) {
        free(rs->common_path);
        rs->common_path = strdup(path);
        if (!rs->common_path)
            return 0;
    }
    char *cp = rs->common_path;
    size_t cut = 0;
    for (size_t i = 0; cp[i] && path[i] && cp[i] == path[i]; i++)
        if (cp[i] == '/')
            cut = i + 1;
    if (cut == 0) {
        // Paths are absolute: only a foreign text shares no "/"; keep the root.
        free(rs->common_path);
        rs->common_path = strdup("/");
        return rs->common_path != nullptr;
    }
    cp[cut] = '\0';
    return 1;
}

int set_common_path(const char *path)
{
    if (!path)
        return 0;
    char browse[RECOVER_PATH_MAX + 1];
    from_native_path(path, browse, sizeof browse);
    // The copy is made before the old path is freed, so a failure leaves the previous common path
    // in place.
    char *copy = strdup(browse);
    if (!copy)
        return 0;
    recover_state *rs = recover_state_get();
    free(rs->common_path);
    rs->common_path = copy;
    rs->common_path_fixed = 1;
    return 1;
}

// Returns 1 when the files go back to their original place, where the common path is the
// destination, and 0 for a relocation. converted selects the native form of the path.
int dest_path(char *out, int converted, size_t size)
{
    recover_state *rs = recover_state_get();
    bool original = !rs->relocate_dir || !rs->relocate_dir[0];
    const char *text = original ? (rs->common_path ? rs->common_path : "/") : rs->relocate_dir;
    if (converted)
        to_native_path(text, out, size);
    else
        qj_strlcpy(out, text, size);
    return original ? 1 : 0;
}

// Returns 0 when files can be created in dir, else -1 with errno set for the caller's message. On
// success the current directory has been changed to dir, and the probe file's name is relative to
// it.
int check_dest_writable(const char *dir)
{
    recover_state *rs = recover_state_get();
    char native[RECOVER_PATH_MAX];
    to_native_path(dir, native, sizeof native);
    if (!rs->relocate_dir || strcmp(dir, rs->relocate_dir) != 0)
        State.relocdir_created = 0;
    // With this flag set neither the directory nor a probe file is created; being able to change
    // into the directory is enough.
    bool noop = *getNflg() != 0;
    if (svrc_chdir(native) != 0) {
        // asm_mkdirpath answers 1 when the directory exists at the end.
        if (noop || errno != ENOENT || !asm_mkdirpath(native, 0775) || svrc_chdir(native) != 0)
            return -1;
        State.relocdir_created = 1;
    }
    if (noop)
        return 0;
    char name[64];
    for (unsigned n = 0; n < 10; n++) {
        snprintf(name, sizeof name, ".qvr.%u.%u", static_cast<unsigned>(getpid()), n);
        // O_EXCL keeps the probe from opening, and later removing, a file that was already there.
        // A taken name moves on to the next number, ten at most; another error ends the search at
        // once.
        int fd = svrc_open(name, O_CREAT | O_EXCL | O_WRONLY, 0666);
        if (fd >= 0) {
            svrc_close(fd);
            asm_unlink(name);
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    // Saved across the trace, which could change errno before the caller turns it into text.
    int err = errno;
    DPRINTF(1, "Cannot create files in %s\n", dir);
    errno = err;
    return -1;
}

// Returns 1 when the recover can go ahead, with warnings and a summary in text, or 0 with the
// reason there.
int prepare_rlist(char *text, size_t size, const char *pool)
{
    retrieval_get();
    recover_state *rs = recover_state_get();
    State.total_files = State.total_size = State.ndmp_bytes = 0;
    // Has to come before the common path is dropped below, since it depends on that path being
    // set.
    if (rs->common_path && State.common_path_from_add && rs->browse_root)
        mark_recover_parents(rs->browse_root);
    // A path that was not fixed by set_common_path is worked out afresh by mcp during the walk.
    if (!rs->common_path_fixed) {
        free(rs->common_path);
        rs->common_path = nullptr;
    }
    bool ndmp = any_marked_ndmp(rs->browse_root) != 0;
    if (exclude_enabled() && !State.ssrecover)
        apply_exclusions(rs->browse_root);
    build_rlist(pool);
    text[0] = '\0';
    char num[32];
    if (State.unexpanded) {
        snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(State.unexpanded));
        append_text(text, size,
                    render_string(43633, nullptr,
                                  "Warning: %s file(s) not fully expanded or not found in index\n",
                                  ARGDESC_STRING, num));
    }
    // An empty list alone does not mean there is no work when NDMP entries are marked, so the file
    // count decides then. The copy replaces an earlier warning in text.
    if ((!State.Rhead && !ndmp) || (ndmp && State.total_files == 0)) {
        qj_strlcpy(text,
                   *getMode() == 'v' ? msg_lit_create(16285, "Nothing to verify\n")
                                     : msg_lit_create(16267, "Nothing to recover\n"),
                   size);
        return 0;
    }
    browse_entry *root = rs->browse_root;
    // Done after the list is built, so the walk still saw the mark on the root.
    if (root && is_application_namespace(root->e_namespace))
        root->e_flags &= ~E_MARKED;
    char dest[RECOVER_PATH_MAX];
    int original = dest_path(dest, !ndmp, sizeof dest);
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(State.total_files));
    if (rs->verbose > 0) {
        if (original && *getMode() != 'v')
            append_text(text, size,
                        State.total_files == 1
                            ? msg_lit_create(16286,
                                             "Recovering 1 file into its original location\n")
                            : render_string(43699, nullptr,
                                            "Recovering %s files into their original locations\n",
                                            ARGDESC_STRING, num));
        else if (!original) {
            const char *common = rs->common_path ? rs->common_path : "/";
            char index_form[RECOVER_PATH_MAX];
            indexbr_to_index_path(common, index_form, sizeof index_form);
            append_text(text, size,
                        State.total_files == 1
                            ? render_string(16288, nullptr, "Recovering 1 file from %s into %s\n",
                                            ARGDESC_STRING, index_form, ARGDESC_STRING, dest)
                            : render_string(43635, nullptr,
                                            "Recovering %s files within %s into %s\n",
                                            ARGDESC_STRING, num, ARGDESC_STRING, index_form,
                                            ARGDESC_STRING, dest));
        }
    }
    // Must precede check_dest_writable, which changes the current directory. An empty string
    // records that the directory could not be determined.
    if (!getcwd(State.saved_cwd, sizeof State.saved_cwd))
        State.saved_cwd[0] = '\0';
    // For NDMP the destination is neither entered nor probed, and dest was left in its unconverted
    // form above.
    if (ndmp)
        return 1;
    if (check_dest_writable(dest) == 0)
        return 1;
    qj_strlcpy(text,
               render_string(43648, nullptr, "Unable to relocate to %s: %s\n", ARGDESC_STRING, dest,
                             ARGDESC_ERRSTR, strerror(errno)),
               size);
    return 0;
}

void set_ssrecover_mode()
{
    retrieval_get()->ssrecover = 1;
}
void clear_ssrecover_mode()
{
    retrieval_get()->ssrecover = 0;
}
int ssrecover_mode()
{
    return retrieval_get()->ssrecover;
}
// The flag is kept in the recover state, not in State, and rlist_chunk_all may clear it while
// building the list.
void set_multistream(int flag)
{
    recover_state_get()->multistream = flag;
}
int get_multistream()
{
    return recover_state_get()->multistream;
}

namespace {

unsigned bucket_of(uint64_t fsid, uint64_t fileid, time_t savetime)
{
    // The mask picks a bucket evenly only if the bucket count is a power of two.
    return static_cast<unsigned>((fsid ^ fileid ^ static_cast<uint64_t>(savetime)) &
                                 (HARDLINK_BUCKETS - 1));
}

}  // namespace

int hardlink_table_add(browse_entry *ep)
{
    if (!State.hardlink_table) {
        State.hardlink_table = static_cast<browse_entry **>(
            calloc(HARDLINK_BUCKETS, sizeof(browse_entry *)));
        if (!State.hardlink_table)
            return 0;
    }
    unsigned b = bucket_of(fs_word(ep, &fs_entry_data::fsid), fs_word(ep, &fs_entry_data::fileid),
                           ep->e_savetime);
    // The entry's link is overwritten, so it may be in one chain at a time. The newest entry comes
    // first in its bucket.
    ep->e_hashnext = State.hardlink_table[b];
    State.hardlink_table[b] = ep;
    return 1;
}

// Finds the entry with all three values equal and takes it out of its chain, so it is handed out
// once; a second call with the same key gets null unless another entry matches.
browse_entry *hardlink_table_take(uint64_t fsid, uint64_t fileid, time_t savetime)
{
    // The streams of a multistream recover take from one table at once.
    static std::mutex take_lock;
    std::lock_guard<std::mutex> hold(take_lock);
    if (!State.hardlink_table)
        return nullptr;
    for (browse_entry **link = &State.hardlink_table[bucket_of(fsid, fileid, savetime)]; *link;
         link = &(*link)->e_hashnext) {
        browse_entry *ep = *link;
        if (fs_word(ep, &fs_entry_data::fileid) == fileid &&
            fs_word(ep, &fs_entry_data::fsid) == fsid && ep->e_savetime == savetime) {
            *link = ep->e_hashnext;
            ep->e_hashnext = nullptr;
            return ep;
        }
    }
    return nullptr;
}

namespace {

// Second attempt for a link target that the ordinary lookup did not find. It prepares an entry
// carrying the link's own ids and asks the index's lookup by name to fill it in.
browse_entry *lookup_target(browse_entry *ep, const char *path)
{
    browse_entry *fresh = indexbr_new_entry();
    if (!fresh || !direntname(path, fresh)) {
        if (fresh)
            freeentry(fresh);
        fprintf(stderr, "%s\n", strerror(ENOMEM));
        return nullptr;
    }
    if (fs_entry_data *d = entry_fsdata(fresh)) {
        d->fsid = fs_word(ep, &fs_entry_data::fsid);
        d->fileid = fs_word(ep, &fs_entry_data::fileid);
    }
    recover_state *rs = recover_state_get();
    int64_t saved = rs->browse_time;
    // The lookups below should see the tree as of the link's save time. The caller's browse time
    // is put back before returning.
    rs->browse_time = ep->e_savetime;
    browse_entry *any = lookupentry_conv(path, 0, 0);
    if (any && any->e_savetime && any->e_parent) {
        // The returned entry is used from here on, in place of the one passed in.
        fresh = dirsortadd(any->e_parent, fresh);
    } else if (any) {
        freeentry(fresh);
        fresh = any;
    }
    indexbr_state *st = indexbr_get();
    browse_entry *found = nullptr;
    if (st->ops.lookupname) {
        fresh->e_flags &= ~E_PARTIAL;
        found = st->ops.lookupname(path, fresh);
    } else if (!fresh->e_parent && fresh != recover_state_get()->browse_root) {
        // With no lookup available, an entry that did not become part of the tree has no other
        // owner and is freed here.
        freeentry(fresh);
    }
    rs->browse_time = saved;
    return found;
}

}  // namespace

// Returns ep itself when it is null, has no link or is a symbolic link. Otherwise it returns the
// target, or null after a message when none is found or its ids differ.
browse_entry *find_hardlink_target(browse_entry *ep)
{
    if (!ep || !ep->e_link || (ep->e_type & 0xff) == ET_SYMLINK)
        return ep;
    char path[RECOVER_PATH_MAX];
    indexbr_from_index_path(ep->e_link, path, sizeof path);
    browse_entry *found = lookupentry_conv(path, ep->e_savetime, 0);
    if (!found)
        found = lookup_target(ep, path);
    char when[600], when2[600];
    const char *from = entrypath(ep);
    // Copied so that the name stays valid across the later entrypath calls.
    std::string from_path = from ? from : ep->e_name;
    if (!found) {
        msg_print(16250, 0, MSG_STDERR, "Cannot find `%s' @ %s for hardlink from file `%s'\n",
                  ARGDESC_STRING, ep->e_link, ARGDESC_STRING,
                  i18n_date_time(ep->e_savetime, when, sizeof when), ARGDESC_STRING,
                  from_path.c_str());
        return nullptr;
    }
    uint64_t fsid = fs_word(ep, &fs_entry_data::fsid), fileid = fs_word(ep, &fs_entry_data::fileid);
    // The name alone is not enough: the path may by then belong to another file. Both ids must
    // match, while a differing save time is accepted and traced.
    if (fs_word(found, &fs_entry_data::fsid) == fsid &&
        fs_word(found, &fs_entry_data::fileid) == fileid) {
        if (found->e_savetime != ep->e_savetime) {
            const char *fp = entrypath(found);
            std::string found_path = fp ? fp : found->e_name;
            DPRINTF(1, "Using `%s' @ %s for hardlink from file `%s' @ %s\n", found_path.c_str(),
                    i18n_date_time(found->e_savetime, when, sizeof when), from_path.c_str(),
                    i18n_date_time(ep->e_savetime, when2, sizeof when2));
        }
        return found;
    }
    const char *fp = entrypath(found);
    std::string found_path = fp ? fp : found->e_name;
    char dev[32], ino[32];
    snprintf(dev, sizeof dev, "0x%lx",
             static_cast<unsigned long>(fs_word(found, &fs_entry_data::fsid)));
    snprintf(ino, sizeof ino, "%lu",
             static_cast<unsigned long>(fs_word(found, &fs_entry_data::fileid)));
    msg_print(16251, 0, MSG_STDERR, "`%s' @ %s (dev %s, inode %s) has a different fid than\n",
              ARGDESC_STRING, found_path.c_str(), ARGDESC_STRING,
              i18n_date_time(found->e_savetime, when, sizeof when), ARGDESC_STRING, dev,
              ARGDESC_STRING, ino);
    snprintf(dev, sizeof dev, "0x%lx", static_cast<unsigned long>(fsid));
    snprintf(ino, sizeof ino, "%lu", static_cast<unsigned long>(fileid));
    msg_print(16251, 0, MSG_STDERR, "`%s' @ %s (dev %s, inode %s)\n", ARGDESC_STRING,
              from_path.c_str(), ARGDESC_STRING, i18n_date_time(ep->e_savetime, when, sizeof when),
              ARGDESC_STRING, dev, ARGDESC_STRING, ino);
    return nullptr;
}

browse_entry *link_hardlink(browse_entry *ep)
{
    browse_entry *target = find_hardlink_target(ep);
    if (!target) {
        // An unresolved link is reported through the same count as entries missing from the index,
        // and rlist_collect skips it.
        retrieval_get()->unexpanded++;
        return nullptr;
    }
    if (target == ep)
        return target;
    browse_entry **link = &target->e_rlinks;
    // The walk ends at ep or at the end of the chain. Only in the second case is ep appended,
    // since resetting its e_rlinks while it is in the middle would cut off the links behind it.
    while (*link && *link != ep)
        link = &(*link)->e_rlinks;
    if (!*link) {
        *link = ep;
        ep->e_rlinks = nullptr;
    }
    return target;
}

void reset_file_totals()
{
    retrieval_state *st = retrieval_get();
    // ndmp_bytes keeps its value here, unlike in prepare_rlist.
    st->total_files = 0;
    st->total_size = 0;
}

int any_marked_ndmp(const browse_entry *root)
{
    return has_marked_child(root, true);
}
int any_marked_non_ndmp(const browse_entry *root)
{
    return has_marked_child(root, false);
}
int marked_ndmp_mixed()
{
    const browse_entry *root = recover_state_get()->browse_root;
    return any_marked_ndmp(root) && any_marked_non_ndmp(root);
}

// Tells whether the entry's save set has NDMP flags, asking the media database once per save time
// that it finds. A failed fetch is not remembered, so the next call asks again.
int entry_ss_is_ndmp(const browse_entry *ep)
{
    if (!ep || get_qvr_t_varp()->server_independent)
        return 0;
    // A reference to the pointer in State, so assigning to cache below updates the shared list.
    ss_lst *&cache = retrieval_get()->ndmp_ss_cache;
    for (const ss_lst *n = cache; n; n = n->next)
        if (n->ss->ss_time == ep->e_savetime)
            return (n->ss->ss_flags & SS_NDMP_FLAGS) != 0;
    ss_t *ss = fetchss_time(qvr_get_clientname(), ep->e_savetime, FALSE);
    if (!ss)
        return 0;
    auto *node = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
    if (!node) {
        fprintf(stderr, "%s\n", strerror(ENOMEM));
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
        free(ss);
        return 0;
    }
    // The node takes over the fetched save set, which free_ss_cache releases later.
    node->ss = ss;
    node->next = cache;
    cache = node;
    return (ss->ss_flags & SS_NDMP_FLAGS) != 0;
}

void free_ss_cache()
{
    ss_lst *&cache = retrieval_get()->ndmp_ss_cache;
    // The head is moved on before the node is freed. The loop leaves the cache null, so it can be
    // filled again afterwards.
    while (ss_lst *n = cache) {
        cache = n->next;
        // Releases what the save set points to; the structure and the node are separate
        // allocations and follow.
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), n->ss);
        free(n->ss);
        free(n);
    }
}
