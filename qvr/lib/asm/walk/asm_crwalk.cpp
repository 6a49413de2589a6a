// Checkpoint restart in the walk: sorted directory reads, compares with the last saved entry.
#include "qvr/lib/asm/walk/asm_crwalk.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

// Supports restarting a save from a checkpoint. Directories are read whole and sorted by name, so
// the walk meets entries in a repeatable order, and cr_compare_target places a path before, at,
// above, below or after the last saved one. For a partly saved directory,
// cr_fill_dirlist_from_index turns the save set list into save times, looks up the entries below
// the path on the thread's index session and adds them to the context's directory list through
// createdirentry. Sorting and target comparison both use strcmp byte order and must stay in step.
constexpr uint32_t CR_INDEX_BATCH = 100;

errinfo *cr_einval()
{
    return msg_create(0, 15000 + EINVAL, "%s", ARGDESC_ERRSTR, std::strerror(EINVAL));
}

void free_record(saverec *r)
{
    xdr_saverec(&__xdr, r);
    std::free(r);
}

// The direct entries below path in the chain's save sets; a name the chain
// holds more than once (saved by two partial saves) is answered once.
errinfo *cr_index_prefix(sv_t *, const char *path, void *sslist, saverec ***records,
                         uint32_t *count, int *more)
{
    *records = nullptr;
    *count = 0;
    *more = 0;
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    if (!h || !path)
        return cr_einval();
    int64_t *times = nullptr;
    uint32_t ntimes = 0;
    if (errinfo *e = cr_sslist_to_ids(static_cast<const ss_lst *>(sslist), &times, &ntimes))
        return e;
    std::string prefix = path;
    // "/a/b//" becomes "/a/b", while "/" is kept because the loop stops at one character.
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    const uint32_t ns = get_client_namespace() ? get_client_namespace() : 1;
    std::vector<saverec *> out;
    std::set<std::string> seen;
    errinfo *e = nullptr;
    qvrfx_last *cursor = nullptr;
    index_path_item_t item{};
    item.key.kind = LOOKUP_KEY_PATH;
    // The key points into prefix's own buffer, so prefix must stay alive and unchanged until the
    // last lookup is done.
    item.key.path = prefix.data();
    // The vector, the set and the string made for it can throw when memory runs out; the catch
    // turns that into an ENOMEM error so that the clean-up below still runs.
    try {
        do {
            // Each call fetches one batch and moves the cursor on; a null cursor afterwards means
            // there is nothing left. The loop drains every batch itself, so *more stays 0 for the
            // caller.
            e = index_lookup_by_prefix_in_timelist(h, ns, times, ntimes, &item, 1, 1,
                                                   CR_INDEX_BATCH, &cursor);
            for (uint32_t i = 0; !e && i < item.records.idxrec6a_len; ++i) {
                saverec *r = item.records.idxrec6a_val[i];
                // The record now belongs to this loop. Clearing its slot keeps the clean-up loop
                // below from freeing it a second time.
                item.records.idxrec6a_val[i] = nullptr;
                // insert reports true for the first record of a name only, so the first one
                // returned wins and later duplicates are freed.
                if (r && r->sr_filename && seen.insert(r->sr_filename).second)
                    out.push_back(r);
                else if (r)
                    free_record(r);
            }
            // After a good batch the slots are already null; after a failed lookup this frees
            // whatever records it left behind.
            for (uint32_t i = 0; i < item.records.idxrec6a_len; ++i)
                if (item.records.idxrec6a_val[i])
                    free_record(item.records.idxrec6a_val[i]);
            std::free(item.records.idxrec6a_val);
            item.records = {};
        } while (!e && cursor);
    } catch (...) {
        e = msg_create(0, 15000 + ENOMEM, "%s", ARGDESC_ERRSTR, std::strerror(ENOMEM));
    }
    // A cursor is still held here when an error ended the loop early.
    if (cursor) {
        xdr_qvrfx_last(&__xdr, cursor);
        std::free(cursor);
    }
    std::free(times);
    // Finding no entries is a success: the array stays null and the count 0.
    if (!e && !out.empty()) {
        *records = static_cast<saverec **>(std::calloc(out.size(), sizeof(saverec *)));
        if (!*records)
            e = msg_create(0, 15000 + ENOMEM, "%s", ARGDESC_ERRSTR, std::strerror(ENOMEM));
    }
    if (e) {
        for (saverec *r : out)
            free_record(r);
        return e;
    }
    for (size_t i = 0; i < out.size(); ++i)
        (*records)[i] = out[i];
    *count = static_cast<uint32_t>(out.size());
    return nullptr;
}

}  // namespace

// Works in two passes, one to count the nodes that have a record and one to copy their times. A
// list without such a node gives EINVAL, and the outputs stay null and 0 on every error.
errinfo *cr_sslist_to_ids(const ss_lst *list, int64_t **times, uint32_t *count)
{
    *times = nullptr;
    *count = 0;
    uint32_t n = 0;
    for (const ss_lst *l = list; l; l = l->next)
        n += l->ss != nullptr;
    if (n == 0)
        return cr_einval();
    auto *out = static_cast<int64_t *>(std::calloc(n, sizeof(int64_t)));
    if (!out)
        return msg_create(0, 15000 + ENOMEM, "%s", ARGDESC_ERRSTR, std::strerror(ENOMEM));
    uint32_t i = 0;
    for (const ss_lst *l = list; l; l = l->next) {
        if (!l->ss)
            continue;
        // The second pass checks against the first count: if 3 records were counted and a fourth
        // turns up, this stops before writing past the array. The check after the loop catches a
        // list that became shorter.
        if (i == n) {
            std::free(out);
            return msg_create(74196, 2000, "Saveset list was modified while being processed.");
        }
        out[i++] = l->ss->ss_time;
    }
    if (i != n) {
        std::free(out);
        return msg_create(74196, 2000, "Saveset list was modified while being processed.");
    }
    *times = out;
    *count = n;
    return nullptr;
}

namespace {

// Components of a path without its trailing separators.
std::vector<std::string> components(const char *path)
{
    std::vector<std::string> out;
    std::string p = path ? path : "";
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t at = 0;
    while (at <= p.size()) {
        const size_t slash = p.find('/', at);
        const size_t end = slash == std::string::npos ? p.size() : slash;
        // Empty parts are dropped, so "/a//b/" gives "a" and "b", the same as "a/b", and "/" gives
        // an empty list.
        if (end > at)
            out.push_back(p.substr(at, end - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return out;
}

// strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 for callers.
int sign(int v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

}  // namespace

int asm_cr_enabled(const void *p)
{
    const auto *sv = static_cast<const sv_t *>(p);
    return sv && sv->sv_state && sv->sv_state->sv_cr_on ? 1 : 0;
}

// The qsort comparer for an array of entry pointers, so each argument is a pointer to a pointer.
// Null entries and empty names sort last and count as equal to each other, which keeps the order
// consistent.
int cr_compare_names(const void *a, const void *b)
{
    const auto *x = *static_cast<asm_direntry *const *>(a);
    const auto *y = *static_cast<asm_direntry *const *>(b);
    const char *nx = x ? x->d_name : nullptr;
    const char *ny = y ? y->d_name : nullptr;
    const bool ex = !nx || !*nx, ey = !ny || !*ny;
    if (ex || ey)
        return ex == ey ? 0 : ex ? 1 : -1;
    return std::strcmp(nx, ny);
}

void free_direntries(asm_direntry **array, int count)
{
    // A null first element means an empty array, whatever count says; cr_read_sorted starts with
    // zeroed slots, so this holds when it fails before storing an entry.
    if (!array || !array[0]) {
        std::free(array);
        return;
    }
    for (int i = 0; i < count; ++i)
        std::free(array[i]);
    std::free(array);
}

int cr_read_sorted(DIR *dir, asm_direntry ***out)
{
    size_t cap = 32, n = 0;
    auto **arr = static_cast<asm_direntry **>(std::calloc(cap, sizeof(asm_direntry *)));
    *out = nullptr;
    if (!arr)
        return -1;
    asm_direntry buf{};
    for (;;) {
        asm_direntry *e = nullptr;
        // errno is the only way to tell the end of the directory from a read error, so a value
        // left by an earlier call must be cleared before each read.
        errno = 0;
        if (!asm_readdir(dir, &e, &buf) || !e) {
            if (errno) {
                if (errno == EOVERFLOW)
                    asm_indicate(4575, 50,
                                 "readdir overflow error, backup of directory cannot continue\n");
                else
                    asm_indicate(127943, 50, "readdir error: %s\n", ARGDESC_ERRSTR,
                                 std::strerror(errno));
                free_direntries(arr, static_cast<int>(n));
                return -2;
            }
            break;
        }
        if (n == cap) {
            auto **bigger = static_cast<asm_direntry **>(
                std::realloc(arr, 2 * cap * sizeof(asm_direntry *)));
            // When realloc fails the old array is still valid, so it and its entries are freed
            // here.
            if (!bigger) {
                free_direntries(arr, static_cast<int>(n));
                return -1;
            }
            arr = bigger;
            cap *= 2;
        }
        // Copies only the header, the name and its terminator, though the new block has room for a
        // full entry. A copy is needed because the next read is given the same buf.
        const size_t len = offsetof(asm_direntry, d_name) + std::strlen(e->d_name) + 1;
        auto *copy = static_cast<asm_direntry *>(std::malloc(sizeof(asm_direntry)));
        if (!copy) {
            free_direntries(arr, static_cast<int>(n));
            return -1;
        }
        std::memcpy(copy, e, len);
        arr[n++] = copy;
    }
    std::qsort(arr, n, sizeof *arr, cr_compare_names);
    *out = arr;
    return static_cast<int>(n);
}

int cr_compare_target(const char *name, const char *target, int is_directory, int *cmp, int *exact)
{
    if (!cmp) {
        asm_post(87349, 52000, false,
                 "Unable to determine checkpoint: the pointer for result value is missing.\n");
        return 5;
    }
    if (!exact) {
        asm_post(87350, 52000, false,
                 "Unable to determine checkpoint: the target switch is missing.\n");
        return 5;
    }
    *exact = 0;
    *cmp = 0;
    // The first result is put into a string before swapAliasInfo is called again, so the
    // comparison does not depend on what the second call does with it.
    const char *an = swapAliasInfo(name ? name : "");
    const std::string alias_name = an ? an : "";
    const char *at = swapAliasInfo(target ? target : "");
    const std::string alias_target = at ? at : "";
    DPRINTF(3, "original filename %s, changed filename %s, target %s\n", name ? name : "",
            alias_name.c_str(), alias_target.c_str());
    const auto n = components(alias_name.c_str());
    const auto t = components(alias_target.c_str());
    size_t i = 0;
    // Comparing part by part matches the sorted walk, where directory "a" comes before "a-b".
    // Comparing whole strings would put "a/x" after "a-b", because '-' sorts before '/'.
    for (; i < n.size() && i < t.size(); ++i) {
        const int c = std::strcmp(n[i].c_str(), t[i].c_str());
        if (c) {
            *cmp = sign(c);
            break;
        }
    }
    if (*cmp == 0) {
        if (n.size() == t.size()) {
            *exact = 1;
            return 3;
        }
        // The target is a leading part of the name: with target /a/b, the name /a/b/c lies below
        // it and gives 0.
        if (n.size() > t.size())
            return 0;
        // The name is an ancestor of the target, such as /a for /a/b. Only a directory can be
        // that; cmp and exact both stay 0.
        if (is_directory)
            return 3;
        asm_post(87352, 52000, false, "Invalid file (used to be a directory?) '%s', target '%s'.\n",
                 ARGDESC_STRING, name, ARGDESC_STRING, target);
        return 5;
    }
    // With target /a/b, the name /a/c differs at i = 1 and is its last part, so it is accepted as
    // coming after. /a/c/d has a further part (2 < 3) and is refused, since a sorted walk meets
    // /a/c first.
    if (*cmp > 0 && i + 1 < n.size()) {
        asm_post(87351, 52000, false, "Invalid depth of file '%s', target '%s'.\n", ARGDESC_STRING,
                 name, ARGDESC_STRING, target);
        return 5;
    }
    return 3;
}

errinfo *cr_add_index_entry(sv_t *sv, const saverec *record, char *buffer)
{
    const char *full = record ? record->sr_filename : nullptr;
    if (!full) {
        return msg_create(87342, 15000 + EINVAL, "Unable to get base name from path '%s': %s",
                          ARGDESC_STRING, "<NULL>", ARGDESC_ERRSTR, std::strerror(EINVAL));
    }
    std::string base = full;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    uca *o = uca_alloc();
    if (!o)
        return msg_create(0, 15000 + ENOMEM, "%s", ARGDESC_ERRSTR, std::strerror(ENOMEM));
    uint64_t fileid = 0;
    // If the attributes cannot be read, the entry is still added, with file id 0 and no trailing
    // slash. Otherwise "/data/logs" for a directory becomes "logs/".
    if (uca_get(record, o)) {
        fileid = uca_fileid(o);
        if (uca_is_dir(o))
            base += '/';
    }
    uca_free(o);
    (void)buffer;
    // createdirentry copies the name, so base may go out of scope afterwards.
    createdirentry(sv, base.c_str(), fileid);
    return nullptr;
}

errinfo *cr_fill_dirlist_from_index(sv_t *sv, const char *path)
{
    if (!path || !sv->sv_state || !sv->sv_state->sv_cr_sslist)
        return msg_create(0, 15000 + EINVAL, "%s", ARGDESC_ERRSTR, std::strerror(EINVAL));
    errinfo *e = nullptr;
    for (int more = 1; more && !e;) {
        saverec **recs = nullptr;
        uint32_t count = 0;
        more = 0;
        e = cr_index_prefix(sv, path, sv->sv_state->sv_cr_sslist, &recs, &count, &more);
        for (uint32_t i = 0; recs && i < count; ++i) {
            // After the first failure no more entries are added, but the loop goes on so that the
            // remaining records are freed.
            if (!e)
                e = cr_add_index_entry(sv, recs[i], nullptr);
            xdr_saverec(&__xdr, recs[i]);
            std::free(recs[i]);
        }
        std::free(recs);
    }
    return e;
}
