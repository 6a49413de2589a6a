// Extended attributes through libattr bound at run time: the 0x3A00 section, estimate and recover.
#include "qvr/lib/asm/walk/asm_xattr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjmount.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"

// Saves, estimates and restores extended attributes, calling libattr through pointers looked up at
// run time. Saving lists a file's names, reads each value and packs both into one section behind
// an entry count; the estimate follows the same list but only adds up sizes. Recovery picks a
// handler by section type, takes a Linux section apart with a bounds-checked reader and sets the
// entries one by one, while other known types end in a message or a probe. The pointers in L may
// be used only after xattr_avail() has returned 1. A recovered capability is also held per thread
// until set_linux_cap_attr() applies it again.
metadata_init_fn metadata_init_func = nullptr;
metadata_hook_fn metadata_save_func = nullptr;
metadata_hook_fn metadata_count_func = nullptr;
metadata_init_fn ext_init_func = nullptr;
metadata_hook_fn ext_save_func = nullptr;
metadata_hook_fn ext_count_func = nullptr;

namespace {

// The f calls take an open descriptor, the l calls a path whose final symbolic link is not
// followed. bind() fills all six together or none, so Available means that no pointer here is
// null.
struct libattr {
    ssize_t (*fget)(int, const char *, void *, size_t);
    ssize_t (*lget)(const char *, const char *, void *, size_t);
    int (*fset)(int, const char *, const void *, size_t, int);
    int (*lset)(const char *, const char *, const void *, size_t, int);
    ssize_t (*flist)(int, char *, size_t);
    ssize_t (*llist)(const char *, char *, size_t);
};

libattr L{};
// Set after the first lookup whether or not it succeeded, so a missing library is searched for
// once and not again for each file.
bool Checked = false;
bool Available = false;
const char *Names[2] = {"libattr.so.1", "libattr.so"};
// Separate flags for saving and counting: each pass posts its "cannot be backed up" note once, and
// xattr_library_reset() arms both again.
bool Save_note = true;
bool Count_note = true;
// Set when a pathconf query answers EINVAL; from then on this thread skips the query both in
// recovery of section 0x5500 and in sol_ext_attr_save().
thread_local int Easkip = 0;

// Names left out of both the section and the estimate. The two passes share this list through
// skipped(), so that they agree on what is saved.
const char *const Skipped[] = {"system.posix_acl_access", "system.posix_acl_default",
                               "system.nfs4_acl"};
const char *const Cap_name = "security.capability";

// The capability kept from a file's section until its owner is set.
struct kept_cap {
    // Used only as an identity to compare with the handle passed in later; it is not dereferenced
    // through this pointer.
    const fhandle_t *owner = nullptr;
    std::vector<unsigned char> value;
};
// One slot per thread: a capability recovered for another file replaces the one held before.
thread_local kept_cap Cap;

const char *shown(const sv_t *sv)
{
    return sv && sv->sv_name && *sv->sv_name ? sv->sv_name : "./";
}
// The entry's name within the current directory, which the walk has changed to. sv_fname is empty
// when the directory itself is being saved, hence ".".
const char *path_of(const sv_t *sv)
{
    return sv && sv->sv_fname && *sv->sv_fname ? sv->sv_fname : ".";
}

bool skipped(const char *name)
{
    for (const char *s : Skipped)
        if (std::strcmp(s, name) == 0)
            return true;
    return false;
}

// Returns 0 where metadata_linux_init() returns the library's availability: there is nothing to
// save through the ext hooks here.
int ext_noop_init(sv_t *, uca *, int *)
{
    return 0;
}
void ext_noop(sv_t *, uca *, fhandle_t *) {}

// Returns true when the search should stop, not when the library is usable. With no routine found
// the next library name is tried; with only some found a warning is posted and the search ends
// with Available still false, so attributes stay off as a whole.
bool bind(const char *lib)
{
    // The order is tied to the fn[] indexes below: a name moved here without its assignment would
    // be called through the wrong signature.
    static const char *const syms[6] = {"fgetxattr", "lgetxattr",  "fsetxattr",
                                        "lsetxattr", "flistxattr", "llistxattr"};
    void *fn[6] = {};
    int found = 0;
    for (int i = 0; i < 6; ++i)
        found += dll_find_routine(lib, syms[i], &fn[i]);
    if (found == 0)
        return false;
    if (found < 6) {
        asm_post(4894, 2, false, "Warning: Problem finding the libattr functions\n");
        return true;
    }
    L.fget = reinterpret_cast<decltype(L.fget)>(fn[0]);
    L.lget = reinterpret_cast<decltype(L.lget)>(fn[1]);
    L.fset = reinterpret_cast<decltype(L.fset)>(fn[2]);
    L.lset = reinterpret_cast<decltype(L.lset)>(fn[3]);
    L.flist = reinterpret_cast<decltype(L.flist)>(fn[4]);
    L.llist = reinterpret_cast<decltype(L.llist)>(fn[5]);
    Available = true;
    return true;
}

// Most significant byte first whatever the host's order, and byte by byte, so p needs no
// alignment. For v = 0x0102 the bytes p[6] and p[7] become 1 and 2 and the six before them 0.
void put_be64(unsigned char *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

uint64_t get_be64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

// Errors that mean there is nothing to read here rather than that reading failed. They lead to a
// single note for the pass instead of a warning on the file.
bool no_support(int err)
{
    return err == EOPNOTSUPP || err == ENOSYS || err == ENODATA || err == EREMOTEIO;
}

// 0 with the names (NUL-separated, last byte NUL; empty when there are
// none), -2 when the file system has no attributes, -1 on failure.
int get_attribute_names(int fd, const char *path, std::vector<char> &names)
{
    names.clear();
    // A size of 0 asks only for the length needed; the second call then fills a buffer of that
    // length.
    ssize_t n = fd == -1 ? L.llist(path, nullptr, 0) : L.flist(fd, nullptr, 0);
    if (n < 0) {
        const int err = errno;
        // No call comes between the failed listing and this return, so errno still holds the
        // reason when the caller hands it to note_unsupported().
        if (no_support(err))
            return -2;
        asm_post(191633, 3, false,
                 "Unable to get size of extended attribute names for \"%s\": %s\n", ARGDESC_STRING,
                 path, ARGDESC_ERRSTR, std::strerror(err));
        return -1;
    }
    if (n == 0)
        return 0;
    DPRINTF(7, "Need size of %ld for the name buffer\n", static_cast<long>(n));
    names.resize(static_cast<size_t>(n));
    const ssize_t m = fd == -1 ? L.llist(path, names.data(), names.size())
                               : L.flist(fd, names.data(), names.size());
    if (m < 0) {
        const int err = errno;
        asm_post(191634, 3, false, "Unable to get the extended attribute names for \"%s\": %s\n",
                 ARGDESC_STRING, path, ARGDESC_ERRSTR, std::strerror(err));
        names.clear();
        return -1;
    }
    // The list can shrink between the two calls. Cutting the buffer to the length really returned
    // keeps the unused tail from being read as empty names.
    if (m != n) {
        DPRINTF(5, "Successive listxattr() gave different size for file %s\n", path);
        names.resize(static_cast<size_t>(m));
    }
    // The callers step through the list with strlen(), so the last byte must be NUL or the last
    // name would run past the buffer.
    if (!names.empty())
        names.back() = '\0';
    return 0;
}

// The value's length in value, or -1.
long get_attribute_value(int fd, const char *path, const char *name,
                         std::vector<unsigned char> &value)
{
    ssize_t n = fd == -1 ? L.lget(path, name, nullptr, 0) : L.fget(fd, name, nullptr, 0);
    if (n < 0) {
        const int err = errno;
        asm_post(202680, 3, false,
                 "Unable to get size of extended attribute value \"%s\" from \"%s\" : %s\n",
                 ARGDESC_STRING, name, ARGDESC_STRING, path, ARGDESC_ERRSTR, std::strerror(err));
        return -1;
    }
    DPRINTF(7, "Need size of %ld for value buffer\n", static_cast<long>(n));
    // The caller passes the same buffer for each attribute and it only grows, at least doubling:
    // with 100 bytes held and 150 needed it becomes 200. Its size is therefore not the value's
    // length; only the return value is.
    if (value.size() < static_cast<size_t>(n))
        value.resize(std::max(static_cast<size_t>(n), 2 * value.size()));
    n = fd == -1 ? L.lget(path, name, value.data(), value.size())
                 : L.fget(fd, name, value.data(), value.size());
    if (n < 0) {
        const int err = errno;
        asm_post(202681, 3, false,
                 "Unable to get the extended attribute value \"%s\" from \"%s\" : %s\n",
                 ARGDESC_STRING, name, ARGDESC_STRING, path, ARGDESC_ERRSTR, std::strerror(err));
        return -1;
    }
    return static_cast<long>(n);
}

void note_unsupported(bool &once, const char *path, int err)
{
    DPRINTF(5, "Extended attributes cannot be read for \"%s\": %s (%d)\n", path, std::strerror(err),
            err);
    // The flag is cleared before posting; later files leave only the debug line above.
    if (once) {
        once = false;
        asm_post(
            191632, 0, false,
            "Note: Extended attributes cannot be backed up for \"%s\". This may be true for other "
            "files in this backup.\n",
            ARGDESC_STRING, path);
    }
}

// Flags of 0 create the attribute or replace an existing one, so recovering over an existing file
// works too.
int set_one(int fd, const char *path, const char *name, const void *value, size_t n)
{
    return fd >= 0 ? L.fset(fd, name, value, n, 0) : L.lset(path, name, value, n, 0);
}

void recover_linux(asm_entry_t *e, fhandle_t *f, asdf_hdr *h, unsigned char *body)
{
    if (!xattr_avail())
        return;
    const char *name = e && e->name ? e->name : "";
    xattr_reader r;
    char buf[64];
    const int fd = asm_md_fd(f);
    const char *path = asm_md_path(name, buf, sizeof buf);
    if (xattr_section_open(&r, body, h ? h->length : 0)) {
        xattr_item it;
        while (xattr_section_next(&r, &it)) {
            // Kept whether or not the set below succeeds, because Linux drops a file's capability
            // when its owner changes. set_linux_cap_attr() puts it back after that.
            if (std::strcmp(it.name, Cap_name) == 0) {
                Cap.owner = f;
                Cap.value.assign(it.value, it.value + it.length);
            }
            if (set_one(fd, path, it.name, it.value, static_cast<size_t>(it.length)) == 0)
                continue;
            // Saved at once, since geteuid(), the posting calls and the SELinux test come before
            // its last use.
            const int err = errno;
            if (err == EOPNOTSUPP)
                return;  // the rest cannot be set either
            // An ordinary user is not expected to be able to set trusted.SGI_ACL_FILE, so that
            // failure is mentioned only with verbose or debug output and does not mark the file.
            const bool serious = geteuid() == 0 ||
                                 std::strcmp(it.name, "trusted.SGI_ACL_FILE") != 0;
            if (Vflag > 1 || Debug > 0 || serious)
                asm_post(201472, 1, false, "Unable to set extended attribute '%s' for %s : %s\n",
                         ARGDESC_STRING, it.name, ARGDESC_STRING, name, ARGDESC_ERRSTR,
                         std::strerror(err));
            // A security.selinux label that cannot be set marks the file only where SELinux is
            // enabled; elsewhere the message above is all that follows.
            if (serious &&
                (qj_is_selinux_enabled() || std::strcmp(it.name, "security.selinux") != 0)) {
                asm_md_raise(f, ASM_WARNING);
                if (Vflag > 1 || Debug > 4)
                    asm_post(201473, 1, false, "Unable to set the '%s' attribute for %s: %s\n",
                             ARGDESC_STRING, it.name, ARGDESC_STRING, name, ARGDESC_ERRSTR,
                             std::strerror(err));
            }
        }
    }
    // Set when the body is shorter than its count field or an entry runs past the end. Entries
    // read before the bad one have already been set on the file and stay there.
    if (r.bad) {
        asm_post(0, 12000 + EINVAL, false,
                 "The extended attribute section of %s does not hold the entries it counts.\n",
                 ARGDESC_STRING, name);
        asm_md_raise(f, ASM_WARNING);
    }
}

// Reports with a fixed ENOSYS text and leaves the file's status alone, unlike the section types
// that call asm_md_raise().
void indication(int num, const char *fmt, const asm_entry_t *e)
{
    asm_post(num, 50, false, fmt, ARGDESC_STRING, e && e->name ? e->name : "", ARGDESC_ERRSTR,
             std::strerror(ENOSYS));
}

}  // namespace

// The hook pointers start out null, so this has to run before anything calls through them.
void metadata_file_init()
{
    metadata_init_func = metadata_linux_init;
    metadata_save_func = metadata_linux_save;
    metadata_count_func = metadata_linux_count;
}

void ext_file_init()
{
    ext_init_func = ext_noop_init;
    ext_save_func = ext_noop;
    ext_count_func = ext_noop;
}

int xattr_avail()
{
    if (Checked)
        return Available ? 1 : 0;
    DPRINTF(5, "xattr_avail: calling dlopen...\n");
    bool found = false;
    // The versioned name is tried first. An entry can be null after xattr_library_reset() was
    // given one name only, and is passed over.
    for (const char *lib : Names)
        if (lib && bind(lib)) {
            found = true;
            break;
        }
    if (!found)
        DPRINTF(5, "xattr_avail: can't dlopen libattr.so\n");
    Checked = true;
    return Available ? 1 : 0;
}

// With a null first name both defaults come back and second is ignored. The pointers and the
// cached answer are dropped, so the next xattr_avail() searches again.
void xattr_library_reset(const char *first, const char *second)
{
    Names[0] = first ? first : "libattr.so.1";
    Names[1] = first ? second : "libattr.so";
    Checked = false;
    Available = false;
    L = libattr{};
    Save_note = Count_note = true;
}

// Gives 1 only for a list known to be empty. A failed listing returns -1 and so counts as "not
// known to be empty", like a missing library or a negative descriptor.
int xattr_fd_lists_none(int fd)
{
    return fd >= 0 && xattr_avail() && L.flist(fd, nullptr, 0) == 0 ? 1 : 0;
}

int metadata_linux_init(sv_t *, uca *, int *)
{
    return xattr_avail();
}

void metadata_linux_save(sv_t *sv, uca *, fhandle_t *f)
{
    if (!xattr_avail())
        return;
    DPRINTF(5, "metadata_linux_save: starting for '%s'\n", shown(sv));
    if (f->no_xattrs)
        return;
    const char *path = path_of(sv);
    std::vector<char> names;
    const int r = get_attribute_names(f->fd, path, names);
    if (r == -1) {
        asm_post(4895, 2, false, "Warning: Problem getting extended attribute names\n");
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    if (r == -2) {
        note_unsupported(Save_note, path, errno);
        return;
    }
    // A single byte can only be the terminating NUL, so there is no name to save.
    if (names.size() <= 1) {
        DPRINTF(7, "name_buffer_size is %zu\n", names.size());
        return;
    }
    // Room is kept in front of and behind the data for asm_md_output(). The 8 bytes after the
    // front room are the entry count, filled in last because skipped names are not counted.
    std::vector<unsigned char> sec(ASM_MD_FRONT + 8 + names.size() + 64 + ASM_MD_BACK);
    size_t at = ASM_MD_FRONT + 8;
    std::vector<unsigned char> value;
    uint64_t count = 0;
    for (size_t i = 0; i < names.size();) {
        const char *name = names.data() + i;
        const size_t len = std::strlen(name);
        i += len + 1;
        if (len == 0)
            continue;
        if (skipped(name)) {
            DPRINTF(7, "metadata_linux_save: For \"%s\", skipping xattr \"%s\"\n", path, name);
            continue;
        }
        const long n = get_attribute_value(f->fd, path, name, value);
        if (n < 0) {
            asm_post(4896, 2, false, "Warning: Problem getting value of extended attribute\n");
            asm_md_raise(f, ASM_WARNING);
            return;
        }
        // An entry is the name with its NUL, an 8-byte length and the value: "user.a" with 3 bytes
        // takes 7 + 8 + 3 = 18, and a section with only that entry is 8 + 18 = 26 bytes long. The
        // back room is included each time so that it is there whichever entry is last.
        const size_t need = at + len + 1 + 8 + static_cast<size_t>(n) + ASM_MD_BACK;
        // Keeps the offset within 31 bits, so the cast of the section's length to 32 bits below
        // loses nothing.
        if (need > 0x7FFFFFFFu) {
            DPRINTF(5, "growing_buffer failed\n");
            return;
        }
        if (sec.size() < need)
            sec.resize(std::max(need, 2 * sec.size()));
        std::memcpy(&sec[at], name, len + 1);
        at += len + 1;
        put_be64(&sec[at], static_cast<uint64_t>(n));
        at += 8;
        if (n > 0)
            std::memcpy(&sec[at], value.data(), static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        ++count;
    }
    if (count == 0)
        return;
    put_be64(&sec[ASM_MD_FRONT], count);
    const uint32_t length = static_cast<uint32_t>(at - ASM_MD_FRONT);
    if (!asm_md_output(sv, &sec[ASM_MD_FRONT], length, ASDF_LINUX_XATTR_TYPE, f)) {
        asm_post(32178, 2, false, "xdr of Linux extended attributes failed for `%s'\n",
                 ARGDESC_STRING, shown(sv));
        f->status = ASM_ERROR;
    }
}

void metadata_linux_count(sv_t *sv, uca *, fhandle_t *f)
{
    if (!xattr_avail())
        return;
    DPRINTF(5, "metadata_linux_count: starting for '%s'\n", shown(sv));
    // With an open descriptor the path serves only for messages, so the longer display name is
    // used; without one it must be the name that the l calls can resolve.
    const char *path = f->fd == -1 ? path_of(sv) : shown(sv);
    std::vector<char> names;
    const int r = get_attribute_names(f->fd, path, names);
    if (r == -1) {
        asm_post(4895, 2, false, "Warning: Problem getting extended attribute names\n");
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    if (r == -2) {
        note_unsupported(Count_note, path, errno);
        return;
    }
    // Starts from the length of the name list, NULs included, then subtracts skipped names and
    // adds value sizes. The 8-byte count and length fields are not in it: "user.a" with 3 bytes
    // gives 7 + 3 = 10. A list holding only system.posix_acl_access gives 24 - 24 = 0, and nothing
    // is added.
    uint64_t total = names.size();
    for (size_t i = 0; i < names.size();) {
        const char *name = names.data() + i;
        const size_t len = std::strlen(name);
        i += len + 1;
        if (len == 0)
            continue;
        if (skipped(name)) {
            DPRINTF(7, "metadata_linux_count: For \"%s\", skipping xattr \"%s\"\n", path, name);
            total -= len + 1;
            continue;
        }
        const ssize_t n = f->fd == -1 ? L.lget(path, name, nullptr, 0)
                                      : L.fget(f->fd, name, nullptr, 0);
        if (n < 0) {
            const int err = errno;
            asm_post(0, 15000 + err, false, "%s: %s\n", ARGDESC_STRING,
                     f->fd == -1 ? "metadata_linux_count:lgetxattr"
                                 : "metadata_linux_count:fgetxattr",
                     ARGDESC_ERRSTR, std::strerror(err));
            return;
        }
        total += static_cast<uint64_t>(n);
    }
    if (names.size() <= 1)
        total = 0;
    DPRINTF(7, "Total size for extended attributes is %lu\n", static_cast<unsigned long>(total));
    if (total > 0)
        asm_md_add_count(sv, total, f);
}

bool xattr_section_open(xattr_reader *r, const unsigned char *body, uint64_t length)
{
    *r = xattr_reader{nullptr, nullptr, 0, false};
    // Eight bytes are the least a section can have, the entry count alone. A shorter or absent
    // body is marked bad, which the caller turns into a warning.
    if (!body || length < 8) {
        r->bad = true;
        return false;
    }
    r->left = get_be64(body);
    r->p = body + 8;
    r->end = body + length;
    return true;
}

// Returns false both at the regular end and on damage; r->bad tells them apart. The name and value
// point into the section's body, so an item is usable only as long as that buffer is.
bool xattr_section_next(xattr_reader *r, xattr_item *out)
{
    if (r->bad || r->left == 0 || !r->p)
        return false;
    const size_t room = static_cast<size_t>(r->end - r->p);
    const void *nul = std::memchr(r->p, '\0', room);
    if (!nul) {
        r->bad = true;
        return false;
    }
    const size_t nlen = static_cast<size_t>(static_cast<const unsigned char *>(nul) - r->p);
    // The NUL lies inside the room, so the subtraction cannot go below zero.
    if (room - nlen - 1 < 8) {
        r->bad = true;
        return false;
    }
    const uint64_t vlen = get_be64(r->p + nlen + 1);
    // Compared with what is left rather than added to the pointer, so a huge length cannot wrap
    // around. With 18 bytes of room and "user.a", 18 - 6 - 1 - 8 = 3 bytes remain: a length of 3
    // passes and 4 is bad.
    if (vlen > room - nlen - 1 - 8) {
        r->bad = true;
        return false;
    }
    out->name = reinterpret_cast<const char *>(r->p);
    out->value = r->p + nlen + 1 + 8;
    out->length = vlen;
    r->p = out->value + vlen;
    --r->left;
    return true;
}

void xattr_recover_section(uint32_t type, asm_t *, asm_entry_t *e, void *, fhandle_t *f,
                           asdf_hdr *h, unsigned char *body)
{
    const char *name = e && e->name ? e->name : "";
    switch (type) {
    case ASDF_LINUX_XATTR_TYPE:
        recover_linux(e, f, h, body);
        return;
    case 0x2000:
        asm_post(32174, 2, false,
                 "Warning: The Digital OSF/1 meta data for `%s' cannot be recovered\n",
                 ARGDESC_STRING, name);
        asm_md_raise(f, ASM_WARNING);
        return;
    case 0x2200:
        asm_post(32175, 2, false, "Warning: The DG/UX meta data for `%s' cannot be recovered\n",
                 ARGDESC_STRING, name);
        asm_md_raise(f, ASM_WARNING);
        return;
    case 0x3300:
        asm_post(32176, 2, false, "Warning: The HP MPE/iX meta data for `%s' cannot be recovered\n",
                 ARGDESC_STRING, name);
        asm_md_raise(f, ASM_WARNING);
        return;
    case 0x5000:
        asm_post(87488, 52000, false, "The Solaris EXT for file '%s' cannot be recovered.\n",
                 ARGDESC_STRING, name);
        asm_md_raise(f, ASM_WARNING);
        return;
    case 0x5200:
        indication(128006, "Failed to recover resource fork for %s: %s\n", e);
        return;
    case 0x5300:
        indication(128007, "Failed to recover catalog information for %s: %s\n", e);
        return;
    case 0x6200:
        indication(128008, "Failed to recover extended attributes for %s: %s\n", e);
        return;
    // Nothing is restored from this body; the case only probes the file to learn whether later
    // probes on this thread can be skipped.
    case 0x5500: {
        if (Easkip || !h || h->length == 0)
            return;
        // This platform has no attribute directories: the answer is EINVAL.
        const int fd = asm_md_fd(f);
        char buf[64];
        const long r = fd >= 0 ? fpathconf(fd, 100)
                               : pathconf(asm_md_path(name, buf, sizeof buf), 100);
        if (r < 0 && errno == EINVAL)
            Easkip = 1;
        return;
    }
    // Unknown section types are passed over without a message or a change of status.
    default:
        return;
    }
}

// Call it after the owner is set. A null handle discards whatever is kept, and a handle other than
// the keeper's leaves the slot as it is.
void set_linux_cap_attr(const char *name, fhandle_t *f)
{
    if (!f || Cap.owner != f) {
        if (!f) {
            Cap.owner = nullptr;
            Cap.value.clear();
        }
        return;
    }
    if (xattr_avail()) {
        char buf[64];
        const int fd = asm_md_fd(f);
        const char *path = asm_md_path(name ? name : "", buf, sizeof buf);
        // EOPNOTSUPP is passed over in silence, as in recover_linux(). Other failures mark the
        // file only for root; an ordinary user sees a message only with verbose or debug output.
        if (set_one(fd, path, Cap_name, Cap.value.data(), Cap.value.size()) != 0 &&
            errno != EOPNOTSUPP) {
            const int err = errno;
            if (Vflag > 1 || Debug > 0 || geteuid() == 0)
                asm_post(101134, 52000, false,
                         "Unable to set extended attribute '%s' for %s : %s\n", ARGDESC_STRING,
                         Cap_name, ARGDESC_STRING, name ? name : "", ARGDESC_ERRSTR,
                         std::strerror(err));
            if (geteuid() == 0)
                asm_md_raise(f, ASM_WARNING);
        }
    }
    // Cleared whether or not the set worked, so the value is applied once and cannot match a later
    // file whose handle has the same address.
    Cap.owner = nullptr;
    Cap.value.clear();
}

int xattr_cap_kept(const fhandle_t *f)
{
    return f && Cap.owner == f ? 1 : 0;
}

// Writes nothing to the save; its only lasting effect is Easkip, set by the first EINVAL.
void sol_ext_attr_save(sv_t *sv, uca *attrs, fhandle_t *f)
{
    DPRINTF(5, "sol_ext_attr_save should not be called on this architechture for %s\n", shown(sv));
    if (Easkip || !attrs || uca_is_symlink(attrs) || uca_is_hardlink(attrs))
        return;
    const asm_t *a = sv_asm(sv);
    if (a && (a->Bflg || a->Nflg || a->magic1))
        return;
    const long r = f && f->fd >= 0 ? fpathconf(f->fd, 101) : pathconf(path_of(sv), 101);
    if (r < 0 && errno == EINVAL)
        Easkip = 1;
}
