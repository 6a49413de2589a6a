// POSIX ACL sections through libacl bound at run time: save hooks, estimate and recover.
#include "qvr/lib/asm/walk/asm_acl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "liblocal/core/qjinstall.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"

// The three hooks are null until acl_file_init sets them.
acl_init_fn acl_init_func = nullptr;
acl_hook_fn acl_save_func = nullptr;
acl_hook_fn acl_count_func = nullptr;

namespace {

// The library is bound at run time without its header, so its ACL handle is kept as a plain
// pointer.
typedef void *acl_obj;
// These values go to libacl unchanged and must equal the ones its own header defines.
constexpr unsigned ACL_ACCESS = 0x8000;
constexpr unsigned ACL_DEFAULT = 0x4000;
constexpr int ACL_FIRST = 0;

// The entries are null until bind has found all twelve functions, so call through this table only
// after acl_avail has returned 1.
struct libacl {
    int (*extended_fd)(int);
    int (*extended_file)(const char *);
    int (*set_fd)(int, acl_obj);
    int (*set_file)(const char *, unsigned, acl_obj);
    acl_obj (*get_fd)(int);
    acl_obj (*get_file)(const char *, unsigned);
    int (*get_entry)(acl_obj, int, void **);
    ssize_t (*size)(acl_obj);
    ssize_t (*copy_ext)(void *, acl_obj, ssize_t);
    acl_obj (*copy_int)(const void *);
    int (*valid)(acl_obj);
    int (*free_)(void *);
};

libacl L{};
// Checked records that the search was made, whatever came of it, so a failed search isn't
// repeated. Available is set only when every function was found.
bool Checked = false;
bool Available = false;
const char *Names[2] = {"libacl.so.1", "libacl.so"};

const char *shown(const sv_t *sv)
{
    return sv && sv->sv_name && *sv->sv_name ? sv->sv_name : "./";
}
const char *path_of(const sv_t *sv)
{
    return sv && sv->sv_fname && *sv->sv_fname ? sv->sv_fname : ".";
}

// True means that the library exists, not that it can be used; Available tells that. If 11 of the
// 12 names are found, a message is posted, Available stays false, and true keeps acl_avail from
// trying the next name.
bool bind(const char *lib)
{
    void *fn[12] = {};
    static const char *const syms[12] = {"acl_extended_fd", "acl_extended_file", "acl_set_fd",
                                         "acl_set_file",    "acl_get_fd",        "acl_get_file",
                                         "acl_get_entry",   "acl_size",          "acl_copy_ext",
                                         "acl_copy_int",    "acl_valid",         "acl_free"};
    int found = 0;
    for (int i = 0; i < 12; ++i)
        found += dll_find_routine(lib, syms[i], &fn[i]);
    if (found == 0)
        return false;  // no such library
    if (found < 12) {
        asm_post(87465, 12079, false, "Problem finding the libacl functions.\n");
        return true;
    }
    // The index ties each pointer to its name in syms, so a change to the order there must be made
    // here as well.
    L.extended_fd = reinterpret_cast<int (*)(int)>(fn[0]);
    L.extended_file = reinterpret_cast<int (*)(const char *)>(fn[1]);
    L.set_fd = reinterpret_cast<int (*)(int, acl_obj)>(fn[2]);
    L.set_file = reinterpret_cast<int (*)(const char *, unsigned, acl_obj)>(fn[3]);
    L.get_fd = reinterpret_cast<acl_obj (*)(int)>(fn[4]);
    L.get_file = reinterpret_cast<acl_obj (*)(const char *, unsigned)>(fn[5]);
    L.get_entry = reinterpret_cast<int (*)(acl_obj, int, void **)>(fn[6]);
    L.size = reinterpret_cast<ssize_t (*)(acl_obj)>(fn[7]);
    L.copy_ext = reinterpret_cast<ssize_t (*)(void *, acl_obj, ssize_t)>(fn[8]);
    L.copy_int = reinterpret_cast<acl_obj (*)(const void *)>(fn[9]);
    L.valid = reinterpret_cast<int (*)(acl_obj)>(fn[10]);
    L.free_ = reinterpret_cast<int (*)(void *)>(fn[11]);
    Available = true;
    return true;
}

void put_be64(unsigned char *p, uint64_t v)
{
    // Filled from the last byte backwards, which gives the same bytes on any host: 44 is stored as
    // seven zero bytes and then 0x2C.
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

// One ACL as a section; the handle's status tells a failure.
void write_acl(sv_t *sv, acl_obj acl, uint32_t type, fhandle_t *f)
{
    // This is the length of the ACL's external form. Without a positive length no section is
    // written and the handle gets a warning.
    const ssize_t n = L.size(acl);
    if (n <= 0) {
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    // The body is the 8-byte length and n bytes of ACL, with room kept before and behind it. The
    // 64 covers the length field and leaves 56 spare: for n = 44 the body takes 52 of 108 bytes.
    const size_t need = ASM_MD_FRONT + static_cast<size_t>(n) + 64 + ASM_MD_BACK;
    auto *buf = static_cast<unsigned char *>(std::calloc(1, need));
    if (!buf) {
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    unsigned char *body = buf + ASM_MD_FRONT;
    put_be64(body, static_cast<uint64_t>(n));
    if (L.copy_ext(body + 8, acl, n) < 0) {
        std::free(buf);
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    if (!asm_md_output(sv, body, static_cast<uint32_t>(n) + 8, type, f)) {
        asm_post(87466, 15000, false, "XDR translation of Linux ACL data failed for path '%s'.\n",
                 ARGDESC_STRING, shown(sv));
        // Set to an error, not just a warning as above: acl_linux_save looks at this status before
        // it writes a second section.
        f->status = ASM_ERROR;
    }
    std::free(buf);
}

bool has_entry(acl_obj acl)
{
    void *entry = nullptr;
    // The library returns 1 only if it delivered an entry; 0 means an empty ACL and -1 a failure,
    // and both count as no entry here.
    return acl && L.get_entry(acl, ACL_FIRST, &entry) == 1;
}

void report(int num, int code, const char *fmt, const asm_entry_t *e, fhandle_t *f, int to)
{
    asm_post(num, code, false, fmt, ARGDESC_STRING, e && e->name ? e->name : "");
    asm_md_raise(f, to);
}

// Turns one section back into an ACL and sets it on the recovered file: decode, import, validate,
// then set. A failure before the set gives a warning and leaves the file's ACL alone. Symbolic
// links, and hosts where libacl can't be used, are passed over without a message.
void recover_linux(unsigned type, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                   unsigned char *body)
{
    const char *name = e && e->name ? e->name : "";
    DPRINTF(3, "recoveracl: starting for '%s'\n", name);
    if (!acl_avail() || asm_md_is_symlink(cattr))
        return;
    const unsigned char *ext = nullptr;
    uint64_t n = 0;
    if (!acl_section_decode(body, h ? h->length : 0, &ext, &n)) {
        asm_post(87467, 12000 + EINVAL, false,
                 "Unable to copy Linux ACL information for path '%s': %s\n", ARGDESC_STRING, name,
                 ARGDESC_ERRSTR, std::strerror(EINVAL));
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    // The section bytes may start at any address, while memory from malloc is aligned for the size
    // field and the entries that the library reads. After a successful decode n is at least
    // sizeof(size_t), never zero.
    void *copy = std::malloc(n);
    if (!copy) {
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    std::memcpy(copy, ext, n);
    acl_obj acl = L.copy_int(copy);
    // Kept at once, because the free that follows may change errno.
    const int copy_err = errno;
    std::free(copy);
    if (!acl) {
        asm_post(87467, 12000 + copy_err, false,
                 "Unable to copy Linux ACL information for path '%s': %s\n", ARGDESC_STRING, name,
                 ARGDESC_ERRSTR, std::strerror(copy_err));
        asm_md_raise(f, ASM_WARNING);
        return;
    }
    if (L.valid(acl) != 0) {
        const int err = errno;
        asm_post(87468, 12000 + err, false, "ACL validation failed for path '%s': %s\n",
                 ARGDESC_STRING, name, ARGDESC_ERRSTR, std::strerror(err));
        asm_md_raise(f, ASM_WARNING);
        L.free_(acl);
        return;
    }
    const int fd = asm_md_fd(f);
    int r;
    // The library's call on a descriptor sets the access ACL only, so a default ACL goes by path
    // even when the file is open.
    if (fd >= 0 && type == ACL_ACCESS) {
        r = L.set_fd(fd, acl);
    } else {
        char buf[64];
        r = L.set_file(asm_md_path(name, buf, sizeof buf), type, acl);
    }
    if (r != 0) {
        const int err = errno;
        // A file system without ACL support is no failure: there is no message and no warning, and
        // keepmode stays as it was.
        if (err == EOPNOTSUPP) {
            L.free_(acl);
            return;
        }
        asm_post(87469, 12000 + err, false,
                 "Unable to set Linux ACL information for path '%s': %s\n", ARGDESC_STRING, name,
                 ARGDESC_ERRSTR, std::strerror(err));
        asm_md_raise(f, ASM_WARNING);
    }
    L.free_(acl);
    DPRINTF(3, "recoveracl: setting of ACL done\n");
    f->keepmode = 1;
}

}  // namespace

void acl_file_init()
{
    acl_init_func = acl_linux_init;
    acl_save_func = acl_linux_save;
    acl_count_func = acl_linux_count;
}

int acl_avail()
{
    // The first call does the search and later calls return its result, until acl_library_reset
    // clears it.
    if (Checked)
        return Available ? 1 : 0;
    DPRINTF(5, "acl_avail: starting...\n");
    bool found = false;
    for (const char *lib : Names)
        if (lib && bind(lib)) {
            found = true;
            break;
        }
    if (!found)
        DPRINTF(5, "acl_avail: can't dlopen libacl.so or libacl.so.1\n");
    else if (Available)
        DPRINTF(5, "acl_avail: ACL function addresses initialized\n");
    Checked = true;
    return Available ? 1 : 0;
}

void acl_library_reset(const char *first, const char *second)
{
    // Without a first name both defaults return. With a first name and a null second, only that
    // one library is tried. The pointers are kept, not the text, so the strings must last as long
    // as the names are in use.
    Names[0] = first ? first : "libacl.so.1";
    Names[1] = first ? second : "libacl.so";
    Checked = false;
    Available = false;
    L = libacl{};
}

void acl_linux_init(sv_t *sv, uca *attrs, int *fd)
{
    DPRINTF(5, "acl_linux_init: starting for '%s'\n", shown(sv));
    if (!acl_avail() || !attrs)
        return;
    // Without a descriptor the file is examined by path. Only a result of 1 sets the flag, so a
    // file whose ACL says no more than its mode bits, or one that can't be read, is left unmarked.
    const int d = fd ? *fd : -1;
    const int r = d == -1 ? L.extended_file(path_of(sv)) : L.extended_fd(d);
    if (r == 1) {
        attrs->u.ux.ua.ua_type |= UA_HAS_ACL;
        DPRINTF(5, "acl_linux_init: ACL found on '%s'\n", shown(sv));
    }
}

void acl_linux_save(sv_t *sv, uca *attrs, fhandle_t *f)
{
    DPRINTF(5, "acl_linux_save: starting for '%s'\n", shown(sv));
    // The flag comes from acl_linux_init, which must have run on the same attributes; without it
    // nothing is saved.
    if (!acl_avail() || !attrs || !(uca_type(attrs) & UA_HAS_ACL))
        return;
    acl_obj access = nullptr;
    acl_obj dflt = nullptr;
    if (f->fd == -1) {
        if (uca_is_dir(attrs)) {
            dflt = L.get_file(path_of(sv), ACL_DEFAULT);
            // A directory without a default ACL can yield an empty one, which is dropped here so
            // that no section is written for it.
            if (dflt && !has_entry(dflt)) {
                L.free_(dflt);
                dflt = nullptr;
            }
        }
        access = L.get_file(path_of(sv), ACL_ACCESS);
    } else {
        access = L.get_fd(f->fd);
    }
    if (access) {
        write_acl(sv, access, ASDF_LINUX_ACL_TYPE, f);
        L.free_(access);
    }
    if (dflt) {
        // After an error in the access section the default one is no longer written, but it is
        // still freed below.
        if (f->status < ASM_ERROR)
            write_acl(sv, dflt, ASDF_LINUX_DFLT_ACL_TYPE, f);
        L.free_(dflt);
    }
}

// Adds the ACL sizes to the save estimate. It asks for the ACLs directly and doesn't depend on the
// flag from acl_linux_init.
void acl_linux_count(sv_t *sv, uca *attrs, fhandle_t *f)
{
    DPRINTF(5, "acl_linux_count: starting for '%s'\n", shown(sv));
    if (!acl_avail())
        return;
    acl_obj got[2] = {nullptr, nullptr};
    if (f->fd == -1 && attrs && uca_is_dir(attrs)) {
        got[0] = L.get_file(path_of(sv), ACL_DEFAULT);
        if (!got[0] && errno == EOPNOTSUPP)
            return;
    }
    got[1] = f->fd == -1 ? L.get_file(path_of(sv), ACL_ACCESS) : L.get_fd(f->fd);
    // With no ACL support there is nothing to count, but a default ACL already fetched must still
    // be freed.
    if (!got[1] && errno == EOPNOTSUPP) {
        if (got[0])
            L.free_(got[0]);
        return;
    }
    if (!got[0] && !got[1])
        DPRINTF(5, "acl_linux_count: no ACL found on '%s'\n", shown(sv));
    for (acl_obj acl : got) {
        if (!acl)
            continue;
        const ssize_t n = L.size(acl);
        if (n > 0)
            asm_md_add_count(sv, static_cast<uint64_t>(n), f);
        L.free_(acl);
    }
}

// Checks a section before its bytes reach the library. On success ext points into body, so it is
// valid only as long as body is; on failure ext and n are left untouched.
bool acl_section_decode(const unsigned char *body, uint64_t length, const unsigned char **ext,
                        uint64_t *n)
{
    if (!body || length < 8)
        return false;
    const uint64_t size = get_be64(body);
    // Since length is at least 8, the subtraction can't wrap, whereas adding 8 to a huge stored
    // size could. A section of 52 bytes allows a size of up to 44.
    if (size > length - 8 || size < sizeof(size_t))
        return false;
    // The external form starts with its own size in the saving host's byte order and word size. On
    // a host that differs, the 44 from above reads as another number, and the section is refused.
    size_t own = 0;
    std::memcpy(&own, body + 8, sizeof own);
    if (own != size)
        return false;
    *ext = body + 8;
    *n = size;
    return true;
}

void acl_recover_section(uint32_t type, asm_t *, asm_entry_t *e, void *cattr, fhandle_t *f,
                         asdf_hdr *h, unsigned char *body)
{
    switch (type) {
    case ASDF_LINUX_ACL_TYPE:
        recover_linux(ACL_ACCESS, e, cattr, f, h, body);
        return;
    case ASDF_LINUX_DFLT_ACL_TYPE:
        recover_linux(ACL_DEFAULT, e, cattr, f, h, body);
        return;
    // From here on the types belong to ACLs of other systems. They can't be set here, so the user
    // gets a message that names the file.
    case 0x0C00:
        report(87442, 52000, "The HP-UX ACL for '%s' cannot be recovered.\n", e, f, ASM_WARNING);
        return;
    case 0x5100:
        report(87443, 52000, "The HP-UX ACLV for '%s' cannot be recovered.\n", e, f, ASM_WARNING);
        return;
    case 0x2600:
    case 0x2700:
        if (!asm_md_is_symlink(cattr))
            report(87444, 52000, "The PTX ACL for '%s' cannot be recovered.\n", e, f, ASM_WARNING);
        return;
    case 0x0D00:
        if (!asm_md_is_symlink(cattr))
            report(87451, 52000, "The AIX ACL for path '%s' cannot be recovered.\n", e, f,
                   ASM_WARNING);
        return;
    case 0x1100:
        report(87455, 52000, "The Digital OSF/1 ACL for path '%s' cannot be recovered.\n", e, f,
               ASM_WARNING);
        return;
    case 0x0F00:
        report(87457, 52000, "The Solaris ACL for path '%s' cannot be recovered.\n", e, f,
               ASM_WARNING);
        return;
    case 0x6400:
        // ASM_OK is passed here, so the message is posted without asking for a warning status.
        report(
            172548, 52000,
            "The ZFS ACL for path '%s' will not be recovered.\nZFS ACL recovery is not supported "
            "for this non-Solaris file system.\n",
            e, f, ASM_OK);
        return;
    case 0x6300:
        asm_post(32136, 50, false, "Failed to recover ACLs for '%s' : %s\n", ARGDESC_STRING,
                 e && e->name ? e->name : "", ARGDESC_ERRSTR, std::strerror(ENOSYS));
        asm_md_raise(f, ASM_WARNING);
        return;
    // A type not listed is ignored without a message or a change of status.
    default:
        return;
    }
}
