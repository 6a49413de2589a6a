// Child entries from directory listings of the file-system name space, and the
// filling of entries from UNIX client attributes.
#include "qvr/browser/engine/fs_listing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

void out_of_memory()
{
    // The flag sits in the shared engine state, so code outside this call can see that expansion
    // ran out of memory.
    indexbr_get()->stop_expand = 1;
    errno = ENOMEM;
    fprintf(stderr, "%s\n", strerror(ENOMEM));
}

// The plain name of an item without its directory marks; false when it is not one.
bool plain_item_name(const char *raw, std::string &name, bool &dir, bool &hidden)
{
    name = raw ? raw : "";
    dir = hidden = false;
    // One trailing "/" marks a directory and a second a hidden one: "docs//" becomes "docs" with
    // both marks. "docs///" loses just one slash, still contains "/" and is refused, as is a lone
    // "/".
    if (name.size() > 1 && name.back() == '/') {
        dir = true;
        name.pop_back();
        if (name.size() > 1 && name.back() == '/' && name[name.size() - 2] != '/') {
            hidden = true;
            name.pop_back();
        }
    }
    // A name longer than a path buffer would be cut by the conversion into another name.
    return !name.empty() && name.size() < RECOVER_PATH_MAX && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

}  // namespace

void fs_refuse_item(const char *raw, const browse_entry *parent)
{
    const char *dir = parent ? entrypath(parent) : nullptr;
    msg_print(0, 0, MSG_STDERR, "Refusing the index entry '%s' listed in '%s': not a file name\n",
              ARGDESC_STRING, raw ? raw : "", ARGDESC_STRING, dir ? dir : "");
    // A refused name counts as a failed file in the retrieval state, besides being reported.
    retrieval_get()->failed_files++;
}

namespace {

bool append_entry(browse_entry ***array, int *count, int *capacity, browse_entry *ep)
{
    // Growing one slot early keeps a spare slot after each append, and makes a capacity of 0
    // allocate at the first call. With 99 entries in 100 slots the array grows to 248. If realloc
    // fails, the old array is intact and still the caller's.
    if (*count >= *capacity - 1) {
        int grown = grow_capacity(*count);
        auto *bigger = static_cast<browse_entry **>(
            realloc(*array, static_cast<size_t>(grown) * sizeof(browse_entry *)));
        if (!bigger)
            return false;
        *array = bigger;
        *capacity = grown;
    }
    (*array)[(*count)++] = ep;
    return true;
}

// The new child is already in the array when it gets its parent here. It takes over the parent's
// file system id, which unix_fillentry later replaces if the attributes carry one.
browse_entry *child_from_item(const ndirentry *item, browse_entry *parent, browse_entry ***array,
                              int *count, int *capacity, int *refused)
{
    browse_entry *child = fs_make_entry(item, array, count, capacity, refused);
    if (!child)
        return nullptr;
    child->e_parent = parent;
    if (fs_entry_data *cd = entry_fsdata(child))
        if (const fs_entry_data *pd = entry_fsdata(parent))
            cd->fsid = pd->fsid;
    return child;
}

}  // namespace

// (n * 1.5 / 100 + 1) * 100 truncated, in integers: binary floating point gives 114
// for 10 entries.
int grow_capacity(int n)
{
    // For 10 entries this is 15 + 100 = 115. The 64-bit product keeps n * 3 from overflowing an
    // int.
    return static_cast<int>(static_cast<int64_t>(n) * 3 / 2 + 100);
}

// Kind 1 accepts any name starting with "/". Kinds 2 and 5 to 8 also require that the second
// character is not "/", and other kinds accept none. A name starting with a backslash counts for
// any kind, but only when the client name space is NS_NT2.
int is_continuation_name(const char *name, int kind)
{
    if (!name || name[0] != '/')
        return (get_client_namespace() == NS_NT2 && name && name[0] == '\\') ? 1 : 0;
    if (kind == 1)
        return 1;
    if (kind == 2 || (kind >= 5 && kind <= 8))
        return name[1] != '/';
    return 0;
}

// A null result has two meanings: with *refused set to 1 the name was unusable and the caller can
// go on to the next item; with 0 the entry could not be made or stored and the caller should stop.
browse_entry *fs_make_entry(const ndirentry *item, browse_entry ***array, int *count, int *capacity,
                            int *refused)
{
    *refused = 0;
    std::string name;
    bool dir = false, hidden = false;
    if (!plain_item_name(item->nd_name, name, dir, hidden)) {
        *refused = 1;
        return nullptr;
    }
    browse_entry *ep = indexbr_new_entry();
    if (!ep)
        return nullptr;
    char browse[RECOVER_PATH_MAX];
    indexbr_from_index_path(name.c_str(), browse, sizeof browse);
    ep->e_name = strdup(browse);
    if (!ep->e_name) {
        freeentry(ep);
        out_of_memory();
        return nullptr;
    }
    if (dir)
        ep->e_type = ET_DIR;
    if (fs_entry_data *d = entry_fsdata(ep))
        d->fileid = item->nd_fileno;
    // A listing supplies just the name, the directory mark and the file number, so the entry is
    // marked as not yet filled.
    ep->e_flags |= E_PARTIAL;
    if (!append_entry(array, count, capacity, ep)) {
        // The entry did not get into the array, so nothing else refers to it and it is freed here.
        freeentry(ep);
        out_of_memory();
        return nullptr;
    }
    return ep;
}

int fs_expand_listing(browse_entry *ep, const char *path, const ndirentry *listing)
{
    bool had_children = ep->e_child != nullptr;
    int count = 0, capacity = 0;
    browse_entry **array = nullptr;
    // Existing children go into the array first, to be sorted together with the new ones. They
    // stay linked to the entry until all are collected, so running out of memory here loses none
    // of them.
    for (browse_entry *c = ep->e_child; c; c = c->e_next) {
        if (!append_entry(&array, &count, &capacity, c)) {
            msg_print(86199, 0, MSG_STDERR, "Unable to preserve directory entries for '%s': %s\n",
                      ARGDESC_STRING, path, ARGDESC_ERRSTR, strerror(ENOMEM));
            free(array);
            indexbr_get()->stop_expand = 1;
            ep->e_flags |= E_PARTIAL;
            return -1;
        }
    }
    ep->e_child = nullptr;
    // The hint is reset whenever the child list changes: here, where it is detached, and again
    // after the new list is attached.
    entry_reset_hint(ep);
    int result = 0;
    for (const ndirentry *item = listing; item; item = item->nd_next) {
        const char *name = item->nd_name ? item->nd_name : "";
        if (is_continuation_name(name, 1)) {
            if (item->nd_next)
                msg_print(86200, 0, MSG_STDERR,
                          "supposed continued name '%s' not at end of list for '%s'\n",
                          ARGDESC_STRING, name, ARGDESC_STRING, path);
            // Continued listings are read by the lookup that fetched the record.
            ep->e_flags |= E_PARTIAL;
            // A continuation name ends the listing even if items follow it; those are reported and
            // not read.
            break;
        }
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        int refused = 0;
        browse_entry *child = child_from_item(item, ep, &array, &count, &capacity, &refused);
        if (!child && refused) {
            fs_refuse_item(name, ep);
            continue;
        }
        // Running out of memory ends the loop but not the method: the children gathered so far are
        // still sorted and attached, with the entry marked partial and -1 returned.
        if (!child) {
            ep->e_flags |= E_PARTIAL;
            result = -1;
            break;
        }
        // An item with file number 0 yields two entries of the same name: the first is hidden, the
        // second is marked as mounted and takes the first one's type.
        if (item->nd_fileno)
            continue;
        child->e_flags |= E_HIDDEN;
        browse_entry *mounted = child_from_item(item, ep, &array, &count, &capacity, &refused);
        if (!mounted) {
            ep->e_flags |= E_PARTIAL;
            result = -1;
            break;
        }
        mounted->e_flags |= E_MOUNTED;
        mounted->e_type = child->e_type;
    }
    browse_entry *head = sortentries(array, count, had_children ? 1 : 0);
    for (browse_entry *c = head; c; c = c->e_next)
        c->e_parent = ep;
    ep->e_child = head;
    entry_reset_hint(ep);
    // The array held just pointers; the entries live on in the child list.
    free(array);
    return result;
}

uint32_t unix_fillentry(const saverec *sr, const uca *attrs, browse_entry *ep)
{
    (void)sr;
    // Missing arguments give 0, the same result as a successful fill, with nothing changed.
    if (!attrs || !ep)
        return 0;
    // The ET_MBS_DECIDED bits survive a refill; the rest of the type comes from the attributes.
    ep->e_type = (ep->e_type & ET_MBS_DECIDED) | uca_type(attrs);
    ep->e_namespace = NS_FS;
    uint64_t size = uca_size(attrs);
    // A size of 0xFFFFFFFF is stored as -1 instead of 4294967295.
    ep->e_size = size == 0xFFFFFFFFULL ? -1 : static_cast<int64_t>(size);
    ep->e_mtime = static_cast<time_t>(uca_mtime(attrs));
    ep->e_ctime = static_cast<time_t>(uca_ctime(attrs));
    entry_set_gid(ep, uca_gid(attrs));
    if (fs_entry_data *d = entry_fsdata(ep)) {
        d->blocks = uca_blocks(attrs);
        d->atime = static_cast<uint64_t>(uca_atime(attrs));
        d->fileid = uca_fileid(attrs);
        d->mode = uca_mode(attrs);
        d->uid = uca_uid(attrs);
        d->nlink = uca_nlink(attrs);
        // A zero id keeps the one already there, such as the id taken over from the parent
        // directory.
        if (uca_fsid(attrs))
            d->fsid = uca_fsid(attrs);
    }
    uint64_t kind = ep->e_type & 0xff;
    // For block and character devices the size field carries the device number, replacing the size
    // set above.
    if (kind == ET_BLOCK || kind == ET_CHAR)
        ep->e_size = static_cast<int64_t>(uca_rdev(attrs));
    const char *link = nullptr;
    // The hard link is tested first, so a symbolic link that is also a hard link records the hard
    // link's path.
    if (uca_is_hardlink(attrs))
        link = uca_hardlink_path(attrs);
    else if (kind == ET_SYMLINK)
        link = uca_symlink_path(attrs);
    if (link && link[0]) {
        free(ep->e_link);
        ep->e_link = strdup(link);
    }
    return 0;
}
