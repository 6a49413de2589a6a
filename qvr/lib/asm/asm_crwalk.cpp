/*
 * Orders a save walk against a checkpoint path: cr_read_sorted reads a directory and sorts it by
 * name, and cr_compare_target tells whether a name comes before, at, below or after the target.
 * cr_fill_dirlist_from_index builds a directory list from index records instead, fetched in
 * batches through Asm_cr_prefix_lookup and added one by one by cr_add_index_entry. The sort and
 * the target test both rest on strcmp, so changing one comparison means changing the other.
 */
#include "qvr/lib/asm/asm_crwalk.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/asm_dirlist.h"
#include "qvr/lib/asm/asm_registry.h"
#include "qvr/lib/asm/asm_save.h"
#include "qvr/lib/asm/asm_state.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/saverec.h"

asm_cr_prefix_fn Asm_cr_prefix_lookup = nullptr;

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
        if (end > at)
            out.push_back(p.substr(at, end - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return out;
}

int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

int asm_cr_enabled(const void *p)
{
    const auto *sv = static_cast<const sv_t *>(p);
    return sv && sv->sv_state && sv->sv_state->sv_cr_on ? 1 : 0;
}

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

// A null first slot means no entries were stored, so just the array goes, whatever count says.
// Entries must be filled from slot 0 without gaps.
void free_direntries(asm_direntry **array, int count)
{
    if (!array || !array[0]) {
        std::free(array);
        return;
    }
    for (int i = 0; i < count; ++i)
        std::free(array[i]);
    std::free(array);
}

// Returns the number of entries, -1 when memory runs out or -2 when reading fails; *out is null in
// both failures. On success the caller owns the array and its entries and releases them with
// free_direntries. There is no closing null slot, so the count must be kept.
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
        // End of directory and a read failure both arrive without an entry; errno, cleared before
        // each read, tells them apart.
        errno = 0;
        if (!asm_readdir(dir, &e, &buf) || !e) {
            if (errno) {
                if (errno == EOVERFLOW)
                    asm_post(4575, 50, false,
                             "readdir overflow error, backup of directory cannot continue\n");
                else
                    asm_post(127943, 50, false, "readdir error: %s\n", ARGDESC_ERRSTR,
                             std::strerror(errno));
                free_direntries(arr, static_cast<int>(n));
                return -2;
            }
            break;
        }
        if (n == cap) {
            auto **bigger =
                static_cast<asm_direntry **>(std::realloc(arr, 2 * cap * sizeof(asm_direntry *)));
            if (!bigger) {
                free_direntries(arr, static_cast<int>(n));
                return -1;
            }
            arr = bigger;
            cap *= 2;
        }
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

// Returns 5 for a bad argument or an impossible tree, 0 when name lies below the target, and 3
// otherwise. For target /a/b: /a/b gives 3 with exact 1, /a/b/c gives 0, the directory /a gives 3
// with cmp 0 and exact 0, and /a/c gives 3 with cmp 1.
int cr_compare_target(const char *name, const char *target, int is_directory, int *cmp,
                      int *exact)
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
    const char *an = swapAliasInfo(name ? name : "");
    const std::string alias_name = an ? an : "";
    const char *at = swapAliasInfo(target ? target : "");
    const std::string alias_target = at ? at : "";
    DPRINTF(3, "original filename %s, changed filename %s, target %s\n", name ? name : "",
            alias_name.c_str(), alias_target.c_str());
    const auto n = components(alias_name.c_str());
    const auto t = components(alias_target.c_str());
    size_t i = 0;
    // Going component by component keeps '/' out of the ordering: /a/z sorts before /a.b here
    // because a is less than a.b, while a strcmp of the whole paths would put it after, '.' being
    // less than '/'.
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
        if (n.size() > t.size())
            return 0;
        if (is_directory)
            return 3;
        asm_post(87352, 52000, false, "Invalid file (used to be a directory?) '%s', target '%s'.\n",
                 ARGDESC_STRING, name, ARGDESC_STRING, target);
        return 5;
    }
    // A name past the target may differ only in its last component. With target /a/b, /a/c passes
    // but /a/c/d differs at index 1 of 3 components and gives 5; a name before the target is not
    // held to this.
    if (*cmp > 0 && i + 1 < n.size()) {
        asm_post(87351, 52000, false, "Invalid depth of file '%s', target '%s'.\n",
                 ARGDESC_STRING, name, ARGDESC_STRING, target);
        return 5;
    }
    return 3;
}

// The list holds base names, and directories carry a trailing '/': a directory record /a/b/ is
// added as b/. A record whose attributes cannot be read is still added, with file id 0 and no '/'.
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
    if (uca_get(record, o)) {
        fileid = uca_fileid(o);
        if (uca_is_dir(o))
            base += '/';
    }
    uca_free(o);
    (void)buffer;
    createdirentry(sv, base.c_str(), fileid);
    return nullptr;
}

errinfo *cr_fill_dirlist_from_index(sv_t *sv, const char *path)
{
    if (!path || !sv->sv_state || !sv->sv_state->sv_cr_sslist || !Asm_cr_prefix_lookup)
        return msg_create(0, 15000 + EINVAL, "%s", ARGDESC_ERRSTR, std::strerror(EINVAL));
    errinfo *e = nullptr;
    for (int more = 1; more && !e;) {
        saverec **recs = nullptr;
        uint32_t count = 0;
        more = 0;
        e = Asm_cr_prefix_lookup(sv, path, sv->sv_state->sv_cr_sslist, &recs, &count, &more);
        // Records are released even after an error, which only stops further adding. The pass
        // through __xdr needs the record's memory, so it comes before free.
        for (uint32_t i = 0; recs && i < count; ++i) {
            if (!e)
                e = cr_add_index_entry(sv, recs[i], nullptr);
            xdr_saverec(&__xdr, recs[i]);
            std::free(recs[i]);
        }
        std::free(recs);
    }
    return e;
}
