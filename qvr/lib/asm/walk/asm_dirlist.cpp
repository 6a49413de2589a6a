// Directory entry lists during the walk and the directory save records, continued when long.
#include "qvr/lib/asm/walk/asm_dirlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/unixattr.h"

namespace {

// Keeps the list of a directory's entries while the directory is walked, and splits a list too
// long for one save record. createdirentry, removedirentry and getdirp work on the context's
// sv_dirlist and sv_dirtail; the tail is the address of the pointer that holds the last entry, not
// of the free slot after it. Once the list has moved into the client attributes, savedir writes
// the overflow as continuation records and leaves the first part in the attributes for the
// directory's own record. Entries own their names.
constexpr long PATH_LIMIT = 12286;

const char *shown(const char *name)
{
    return name && *name ? name : "./";
}

ndirentry *new_entry(const char *name, uint64_t fileid)
{
    auto *e = static_cast<ndirentry *>(std::calloc(1, sizeof(ndirentry)));
    const size_t n = std::strlen(name);
    // Two bytes of room for the separators a directory's name gets.
    char *copy = static_cast<char *>(std::malloc(n + 3));
    // Either allocation may have failed alone; free accepts null, so both are released without
    // asking which.
    if (!e || !copy) {
        std::free(e);
        std::free(copy);
        return nullptr;
    }
    std::memcpy(copy, name, n + 1);
    e->nd_name = copy;
    e->nd_fileno = fileid;
    return e;
}

void free_entry(ndirentry *e)
{
    std::free(e->nd_name);
    std::free(e);
}

uint32_t entry_bytes(const ndirentry *e)
{
    // The name is padded to a multiple of four: "abc" and "abcd" both count 12 + 4 = 16 bytes,
    // "abcde" counts 12 + 8 = 20.
    return 12 + ((static_cast<uint32_t>(std::strlen(e->nd_name)) + 3u) & ~3u);
}

// "%c<%u>%c" into a fresh name.
bool name_cont(ndirentry *e, unsigned counter, char sep)
{
    // The longest text, with a ten-digit counter, is 14 characters and a terminator, so it fits.
    char text[16];
    std::snprintf(text, sizeof text, "%c<%u>%c", sep, counter, sep);
    // The new name is made before the old one is freed, so a failure leaves the entry as it was.
    char *copy = strdup(text);
    if (!copy)
        return false;
    std::free(e->nd_name);
    e->nd_name = copy;
    return true;
}

ndirentry **tail_slot(sv_t *sv)
{
    // A context whose tail was not set yet is treated as starting at the list head.
    if (!sv->sv_dirtail)
        sv->sv_dirtail = &sv->sv_dirlist;
    return reinterpret_cast<ndirentry **>(sv->sv_dirtail);
}

}  // namespace

int createdirentry(sv_t *sv, const char *name, uint64_t fileid)
{
    ndirentry *e = new_entry(name, fileid);
    if (!e) {
        errno = ENOMEM;
        asm_post(87338, 15000 + ENOMEM, false,
                 "Unable to allocate memory for creating directory entry during ASM save: %s\n",
                 ARGDESC_ERRSTR, std::strerror(ENOMEM));
        const bool stop = sv->sv_sess && sv->sv_sess->sv_stop_on_error;
        asm_indicate(127946, stop ? 50 : 30, "failed to allocate memory in direntry for %s\n",
                     ARGDESC_STRING, shown(sv->sv_name));
        return stop ? ERROR : WARNING;
    }
    // Adding A to an empty list fills the head and leaves the tail there. Adding B links it after
    // A and moves the tail to A's nd_next, which holds B. Staying one link back lets
    // removedirentry drop the last entry without a search.
    ndirentry **slot = tail_slot(sv);
    // The tail slot holds the last entry (or is the empty list's head).
    if (*slot) {
        (*slot)->nd_next = e;
        sv->sv_dirtail = reinterpret_cast<void **>(&(*slot)->nd_next);
    } else {
        *slot = e;
    }
    return NOMOD;
}

void removedirentry(sv_t *sv, const char *name)
{
    ndirentry **tail = tail_slot(sv);
    // Removing the last entry only clears the tail slot. The slot then holds null, and the next
    // createdirentry fills it.
    if (*tail && std::strcmp((*tail)->nd_name, name) == 0) {
        if (Vflag > 2)
            asm_post(87339, 1000, false, "Removing last directory entry for %s.\n", ARGDESC_STRING,
                     name);
        free_entry(*tail);
        *tail = nullptr;
        return;
    }
    ndirentry **slot = reinterpret_cast<ndirentry **>(&sv->sv_dirlist);
    while (*slot && std::strcmp((*slot)->nd_name, name) != 0)
        slot = &(*slot)->nd_next;
    if (!*slot) {
        if (Vflag > 2)
            asm_post(87340, 1000, false, "No directory entry to remove for %s.\n", ARGDESC_STRING,
                     name);
        return;
    }
    if (Vflag > 2)
        asm_post(87341, 1000, false, "Removing directory entry for %s.\n", ARGDESC_STRING, name);
    ndirentry *gone = *slot;
    // The tail may be a field inside the entry about to be freed, so this must be tested before
    // free_entry. With A then B in the list, the tail is A's nd_next; removing A makes the head
    // the new tail slot.
    const bool was_before_tail = tail == &gone->nd_next;
    *slot = gone->nd_next;
    free_entry(gone);
    if (was_before_tail) {
        // The slot that held the removed entry now holds the last one; find
        // the slot whose entry is the last.
        ndirentry **t = reinterpret_cast<ndirentry **>(&sv->sv_dirlist);
        while (*t && (*t)->nd_next)
            t = &(*t)->nd_next;
        sv->sv_dirtail = reinterpret_cast<void **>(t);
    }
}

// Tries the last entry before searching from the head. The result still belongs to the list and is
// invalid once the entry is removed.
ndirentry *getdirp(sv_t *sv, const char *name)
{
    ndirentry **tail = tail_slot(sv);
    if (*tail && std::strcmp((*tail)->nd_name, name) == 0)
        return *tail;
    for (auto *e = static_cast<ndirentry *>(sv->sv_dirlist); e; e = e->nd_next)
        if (std::strcmp(e->nd_name, name) == 0)
            return e;
    return nullptr;
}

int dirlist_has_name(const sv_t *sv, const char *name)
{
    if (!sv || !name)
        return 0;
    for (auto *e = static_cast<const ndirentry *>(sv->sv_dirlist); e; e = e->nd_next) {
        // The search ends at "..": in the list x, "..", y, the name x is found, while y and ".."
        // itself give 0.
        if (std::strcmp(e->nd_name, "..") == 0)
            return 0;
        if (std::strcmp(e->nd_name, name) == 0)
            return 1;
    }
    return 0;
}

void freedirlist(ndirentry *list)
{
    while (list) {
        ndirentry *n = list->nd_next;
        free_entry(list);
        list = n;
    }
}

int appendslash(sv_t *sv, char *name, char separator)
{
    if (sv->sv_name && *sv->sv_name) {
        char *const base = sv_asm(sv)->Name;
        // sv_ep points at the last character, not the terminator, so a path of 10 characters gives
        // 9 here and the message adds the 1 back.
        const long len = sv->sv_ep - base;
        if (len > PATH_LIMIT) {
            asm_post(87334, 12022, false,
                     "Path length of %ld is longer than the maximum [%d] allowed, directory not "
                     "saved:\n%s\n",
                     ARGDESC_LONG, asm_num(len + 1), ARGDESC_INT, asm_num(ASM_HOME_MAX),
                     ARGDESC_STRING, base);
            return 0;
        }
        *++sv->sv_ep = separator;
        sv->sv_ep[1] = '\0';
    }
    if (name) {
        // The separator is written in place, so name must have a spare byte after its terminator,
        // as new_entry provides. When the path is too long, the early return leaves both texts
        // unchanged.
        const size_t n = std::strlen(name);
        name[n] = separator;
        name[n + 1] = '\0';
    }
    return 1;
}

void printdir(const char *name, const ndirentry *list)
{
    asm_post(4596, 1000, false, "directory contents for %s:\n", ARGDESC_STRING, shown(name));
    for (const ndirentry *e = list; e; e = e->nd_next)
        asm_post(0, 1000, false, "`%s'\tfileid=%lu\n", ARGDESC_STRING, e->nd_name, ARGDESC_LONG,
                 asm_num(static_cast<long long>(e->nd_fileno)));
}

// The first pass only finds how much fits and cuts the list there; later passes each write one
// continuation record and free its entries. In a directory needing three records, the paths ending
// in /<1>/ and /<2>/ are written here, and the attributes are left with the first part plus an
// entry named /<1>/ that leads to them.
int savedir(sv_t *sv, uca *attrs, fhandle_t *f)
{
    int result = OK;
    unsigned counter = 1;
    const char sep = qvr_dirsep();
    asm_t *a = sv_asm(sv);
    char *const base = a->Name;
    const bool stop = sv->sv_sess && sv->sv_sess->sv_stop_on_error;
    char *name_end = sv->sv_name + std::strlen(sv->sv_name);
    char *const orig_end = name_end;
    ndirentry *cur = static_cast<ndirentry *>(uca_direntry(attrs));
    ndirentry *first_head = cur, *first_last = nullptr, *cont = nullptr;
    bool first = true;
    while (cur && result == OK) {
        uint32_t size = DIR_RECORD_BASE;
        ndirentry *last = nullptr;
        for (ndirentry *e = cur; e; e = e->nd_next) {
            const uint32_t s = size + entry_bytes(e);
            if (s > DIR_RECORD_MAX)
                break;
            size = s;
            last = e;
        }
        // Not even one entry fits, so going on would never make progress.
        if (!last) {
            asm_post(100642, 12036, false,
                     "Directory names exceeded maximum length on first directory entry while "
                     "processing '%s'.\n",
                     ARGDESC_STRING, cur->nd_name);
            result = ERROR;
            break;
        }
        ndirentry *rest = last->nd_next;
        if (first) {
            first = false;
            // Everything fits in one record: nothing is written and the attributes keep their
            // list.
            if (!rest)
                break;
            cont = static_cast<ndirentry *>(std::calloc(1, sizeof(ndirentry)));
            if (!cont || !name_cont(cont, counter++, sep)) {
                std::free(cont);
                cont = nullptr;
                errno = ENOMEM;
                asm_post(87343, 15000 + ENOMEM, false,
                         "Unable to allocate memory during ASM save: %s\n", ARGDESC_ERRSTR,
                         std::strerror(ENOMEM));
                result = ERROR;
                break;
            }
            cont->nd_fileno = uca_fileid(attrs);
            // An empty name becomes "./" so that the continuation path has something to follow;
            // orig_end still marks the empty name and restores it at the end.
            if (!*sv->sv_name) {
                name_end[0] = '.';
                name_end[1] = sep;
                name_end[2] = '\0';
                name_end += 2;
            }
            // The first part is cut off and kept aside. The loop frees only later parts, so
            // first_head stays valid until the end.
            last->nd_next = nullptr;
            first_last = last;
            uca_set_direntry(attrs, rest);
            cur = rest;
            continue;
        }
        // Checked before the copy below, which has no limit of its own. A warning also ends the
        // loop, because it runs only while result is OK.
        if ((name_end - base) + static_cast<long>(std::strlen(cont->nd_name)) > PATH_LIMIT) {
            asm_post(87344, 12022, false,
                     "Path length is longer than the maximum [%d] allowed, directory not "
                     "saved:\n%s\n",
                     ARGDESC_INT, asm_num(ASM_HOME_MAX), ARGDESC_STRING, base);
            const int r = stop ? ERROR : WARNING;
            if (f->status < r)
                f->status = r;
            result = r;
            break;
        }
        // name_end does not move between passes, so each suffix replaces the one before it.
        std::strcpy(name_end, cont->nd_name);
        uca_set_dircont(attrs, 1);
        if (rest) {
            // Renaming must follow the copy above: the record being written keeps its own number
            // in its path, while its last entry names the next one.
            if (!name_cont(cont, counter++, sep)) {
                asm_post(87343, 15000 + ENOMEM, false,
                         "Unable to allocate memory during ASM save: %s\n", ARGDESC_ERRSTR,
                         std::strerror(ENOMEM));
                result = ERROR;
                break;
            }
            last->nd_next = cont;
        } else {
            last->nd_next = nullptr;
        }
        uca_set_direntry(attrs, cur);
        if (Vflag > 2)
            printdir(sv->sv_name, cur);
        const int r = output_saverec(sv, attrs, f);
        if (r != OK && r > result)
            result = r;
        if (r == OK && !savefile_fini(&sv->sv_sess->sv_xdr, f->asdf ? TRUE : FALSE, f->checksum))
            result = ERROR;
        // The same cont entry is used for each record, so it is unlinked before the written
        // entries are freed.
        last->nd_next = nullptr;
        freedirlist(cur);
        cur = rest;
        uca_set_direntry(attrs, rest);
    }
    if (cont) {
        uca_set_dircont(attrs, 0);
        *orig_end = '\0';
        if (first_last) {
            // By now cont may carry a later number; the first part must lead to the first
            // continuation, so it is named 1 again.
            if (name_cont(cont, 1, sep)) {
                first_last->nd_next = cont;
            } else {
                std::free(cont->nd_name);
                std::free(cont);
                if (result < ERROR)
                    result = ERROR;
            }
        }
        // Entries not written stay with the list so nothing leaks.
        if (cur && first_last && first_last->nd_next == cont)
            cont->nd_next = cur;
        uca_set_direntry(attrs, first_head);
    }
    if (Vflag > 2)
        printdir(sv->sv_name, static_cast<ndirentry *>(uca_direntry(attrs)));
    return result;
}
