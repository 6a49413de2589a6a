// The file module's recover and verify handles and the Windows data and password sections.
#include "qvr/lib/asm/recover/asm_frecover.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/recover/asm_mdrecover.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/recover/asm_rplace.h"
#include "qvr/lib/asm/recover/asm_rpool.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_xattr.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"

namespace {

int Skip_chown = 0;

// The Windows backup stream in progress: id, size, bytes consumed; broken
// once a header could not be followed.
struct nt_state {
    uint32_t sid = 0;
    uint64_t size = 0, done = 0;
    bool broken = false;
};

// What the init made, kept for the data phase and the fini of the same
// handle on this thread.
struct made_rec {
    const fhandle_t *f = nullptr;
    int dfd = -1;            // the object's parent
    std::string leaf;        // its name there
    std::string tmp;         // the temporary name the object is made under ("" for a directory)
    bool anon = false;       // a regular file made without a name (O_TMPFILE), linked in when whole
    int objfd = -1;          // a directory's or FIFO's own descriptor
    bool untouched = false;  // an existing node kept in place: nothing made
    dev_t dev = 0;           // what was made, for an object without a descriptor
    ino_t ino = 0;
    nt_state nt;
    asm_md_target mt{-1, -1, nullptr, 0};
    // A regular file not made yet: its data kept here for a worker
    // (asm_rpool.h), or made by this thread when it needs a file first.
    bool deferred = false;
    bool unmade = false;  // that make failed: the rest of its data is read past
    // A directory whose record waits (recover_dirs_wait): what it keeps.
    bool dir_waits = false;
    recover_dir_final final;
    std::vector<unsigned char> kept;
    svsess_t *ctx = nullptr;
    saverec *sr = nullptr;
    const uca *attrs = nullptr;
};
thread_local made_rec Made;

// The checksum of a save file's record as it was read, before a relocation
// or a rename changed its name (recover_note_record).
struct noted_record {
    const sfhead *h = nullptr;
    bool known = false;
    uint32_t sum = 0;
};
thread_local noted_record Noted;

// The directory this thread's last directory record made or entered, and
// what the record kept for the end of the run.
struct made_dir {
    std::string name;
    struct stat st {};
    bool kept = false;
    recover_dir_final final;
};
thread_local made_dir Last_dir;
thread_local bool Dirs_wait = false;
// The section bytes the waiting directories keep, in all: past the bound a
// directory's sections are set as they come, so that no stream can make a
// run hold more.
constexpr uint64_t Kept_max = uint64_t{64} << 20;
std::atomic<uint64_t> Kept_bytes{0};

// Whatever did not take its name is removed: nothing half made stays.
void forget_made()
{
    if (Made.f)
        asm_md_target_set(nullptr);
    recover_discard(Made.dfd, Made.tmp);
    recover_parent_return(Made.dfd);
    if (Made.objfd >= 0)
        close(Made.objfd);
    Made = made_rec{};
}

// The relocation target itself, which a saved "/" becomes.
bool is_relocation_target(const char *path)
{
    const asm_t *a = get_asm_t_varp();
    return a->Mapfrom && a->Mapto && a->Maptolen > 0 && std::strlen(path) == a->Maptolen &&
           std::strncmp(path, a->Mapto, a->Maptolen) == 0;
}

const char *name_of(const sfhead *h)
{
    return h->sf_saverec.sr_filename ? h->sf_saverec.sr_filename : "";
}
bool old_form(const sfhead *h)
{
    return h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4;
}
unsigned kind_of(const uca *o)
{
    return static_cast<unsigned>(uca_type(o) & 0xFF);
}

int stop_level(const svsess_t *ctx)
{
    return ctx && ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
}
void raise_status(fhandle_t *f, const svsess_t *ctx)
{
    const int r = stop_level(ctx);
    if (f->status < r)
        f->status = r;
}
void raise_status(fhandle_t *f, const asm_t *a)
{
    const int r = a && a->stop_on_warning ? ASM_ERROR : ASM_WARNING;
    if (f->status < r)
        f->status = r;
}

void ind(int num, int sev, const char *fmt, const char *a, const char *b = nullptr,
         const char *c = nullptr)
{
    if (c)
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a, ARGDESC_STRING, b, ARGDESC_STRING, c);
    else if (b)
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a);
}

const char *octal(uint64_t v)
{
    static thread_local char ring[4][24];
    static thread_local int at = 0;
    char *b = ring[at++ & 3];
    std::snprintf(b, sizeof ring[0], "%llo", static_cast<unsigned long long>(v));
    return b;
}

// Creates the object in Made's parent; the descriptor of a regular file,
// FIFO or directory, or -1. f->status raised on failure. Everything but a
// directory is made under a temporary name (Made.tmp): the fini renames it
// over the saved name once it is whole.
int make_object(svsess_t *ctx, saverec *sr, const uca *o, fhandle_t *f)
{
    const char *path = sr->sr_filename;
    const unsigned kind = kind_of(o);
    const mode_t mode = static_cast<mode_t>(uca_mode(o));
    const char *leaf = Made.leaf.c_str();
    const int dfd = Made.dfd;
    int fd = -1;
    switch (kind) {
    case 1:
        // Owner only until the fini gives the saved mode. Made without a
        // name where the file system can: it is linked in when whole, so the
        // directory is written once (not a create and a rename) and a run
        // that dies leaves nothing behind.
        fd = openat(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            Made.anon = true;
            return fd;
        }
        Made.tmp = recover_temp_make(dfd, [&](int d, const char *name) {
            fd = openat(d, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return fd < 0 ? -1 : 0;
        });
        if (fd < 0) {
            ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(errno));
            raise_status(f, ctx);
        }
        return fd;
    case 2: {
        const bool made = Made.leaf != "." && mkdirat(dfd, leaf, 0700) == 0;
        if (!made && Made.leaf != "." && errno != EEXIST) {
            ind(43701, 50, "Failed to create directory %s: %s\n", path, std::strerror(errno));
            raise_status(f, ctx);
            return -1;
        }
        fd = openat(dfd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(errno));
            raise_status(f, ctx);
        } else if (made) {
            recover_note_made_dir(fd);
        }
        return fd;
    }
    case 3:
    case 4:
    case 9:
    case 8: {
        const mode_t want = kind == 3 ? S_IFBLK : kind == 8 ? S_IFIFO : S_IFCHR;
        const char *what = kind == 3 ? "block" : kind == 8 ? "pipe" : "character";
        if ((mode & S_IFMT) != want) {
            const std::string fmt = std::string("Bad ") + what + " device mode o%s for %s\n";
            ind(kind == 8   ? 127970
                : kind == 3 ? 127963
                            : 127965,
                50, fmt.c_str(), octal(mode), path);
            raise_status(f, ctx);
            return -1;
        }
        // A character device whose node stays in place: the recover made
        // nothing, so it changes nothing there (the name may be a link).
        if (kind == 9 && faccessat(dfd, leaf, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            Made.untouched = true;
            return -1;
        }
        const dev_t rdev = kind == 8 ? 0 : static_cast<dev_t>(uca_rdev(o));
        Made.tmp = recover_temp_make(dfd, [&](int d, const char *name) {
            return mknodat(d, name, want | 0600, rdev);
        });
        if (Made.tmp.empty()) {
            const char *fmt = kind == 8   ? "Failed to create pipe %s: %s\n"
                              : kind == 3 ? "Failed to create block device %s: %s\n"
                                          : "Failed to create character device %s: %s\n";
            ind(kind == 8   ? 127971
                : kind == 3 ? 127964
                            : 127966,
                50, fmt, path, std::strerror(errno));
            raise_status(f, ctx);
            return -1;
        }
        if (kind == 8)
            fd = openat(dfd, Made.tmp.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        return fd;
    }
    case 5: {
        // The walk keeps a link's target as marked text (each byte of 0x80
        // and up escaped, as qj_readlink gives it): the link gets the bytes
        // back. Text that is not marked (another writer's UTF-8) goes as it is.
        const char *target = uca_symlink_path(o);
        char raw[QJ_SYSCALL_ARG_SIZE];
        if (target && qj_ismbts(target) && qj_mbts_to_mbs(raw, target, sizeof raw, nullptr) == 0)
            target = raw;
        if (target)
            Made.tmp = recover_temp_make(dfd, [&](int d, const char *name) {
                return symlinkat(target, d, name);
            });
        if (!target || Made.tmp.empty()) {
            ind(127962, 50, "Failed to create symbolic link %s: %s\n", path,
                std::strerror(target ? errno : EINVAL));
            raise_status(f, ctx);
            return -1;
        }
        return -1;
    }
    case 6: {
        if (Vflag > 1)
            ind(5074, 10, "Creating socket for %s%s%s\n", path, "", "");
        if ((mode & S_IFMT) != S_IFSOCK) {
            ind(127967, 50, "Bad socket mode o%s for %s\n", octal(mode), path);
            raise_status(f, ctx);
            return -1;
        }
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            ind(127968, 50, "Failed to create socket for %s: %s\n", path, std::strerror(errno));
            raise_status(f, ctx);
            return -1;
        }
        // Bound through the parent's descriptor, so the name resolves where
        // the walk checked it.
        bool too_long = false;
        Made.tmp = recover_temp_make(dfd, [&](int d, const char *name) {
            sockaddr_un un{};
            un.sun_family = AF_UNIX;
            const int n = std::snprintf(un.sun_path, sizeof un.sun_path, "/proc/self/fd/%d/%s", d,
                                        name);
            if (n < 0 || static_cast<size_t>(n) >= sizeof un.sun_path) {
                too_long = true;
                errno = ENAMETOOLONG;
                return -1;
            }
            return bind(s, reinterpret_cast<sockaddr *>(&un),
                        static_cast<socklen_t>(sizeof(sa_family_t) + n + 1));
        });
        if (Made.tmp.empty() && too_long) {
            ind(127969, 50, "Failed to set socket address for %s: %s\n", path,
                std::strerror(ENAMETOOLONG));
            raise_status(f, ctx);
        } else if (Made.tmp.empty()) {
            ind(5078, 50, "bind failed %s: %s\n", path, std::strerror(errno));
            raise_status(f, ctx);
        }
        close(s);
        return -1;
    }
    default:
        asm_post(127972, 50, false, "Unknown file type %ld, skipping %s\n", ARGDESC_LONG,
                 asm_num(kind), ARGDESC_STRING, path);
        raise_status(f, ctx);
        return -1;
    }
}

// Owner, then mode, then times, through the object's own descriptor. The
// owner first: a chown clears the set-id bits the mode then gives. An owner
// the object has already (seen: made by its own user) needs none.
void set_through_fd(int fd, const char *shown, uid_t uid, gid_t gid, mode_t mode,
                    const struct timespec ts[2], const fhandle_t *f, const struct stat *seen)
{
    const bool owned = seen && seen->st_uid == uid && seen->st_gid == gid;
    if (!f->ownerset && !owned && fchown(fd, uid, gid) != 0 && geteuid() == 0)
        DPRINTF(1, "fchown %s: %s\n", shown, std::strerror(errno));
    (void)fchmod(fd, mode);
    if (!f->notimes)
        (void)futimens(fd, ts);
}

// Owner, mode and times of the object, through its descriptor or without
// following a link. keepmode: an ACL set the permission bits, only the
// special bits come from the saved mode. seen: fd's status as the fini
// just read it (absent: read here when needed).
void set_attrs(int dfd, const std::string &leaf, int fd, const uca *o, unsigned kind,
               const fhandle_t *f, const struct stat *seen = nullptr)
{
    // Without a descriptor the name must still be what the init made.
    if (fd < 0 && kind != 5 && Made.f == f && Made.ino != 0) {
        struct stat was {};
        if (fstatat(dfd, leaf.c_str(), &was, AT_SYMLINK_NOFOLLOW) != 0 || was.st_dev != Made.dev ||
            was.st_ino != Made.ino) {
            ind(0, 30,
                "`%s' is no longer the object the recover made; its attributes are not set\n",
                leaf.c_str());
            return;
        }
    }
    const uid_t uid = static_cast<uid_t>(uca_uid(o));
    const gid_t gid = static_cast<gid_t>(uca_gid(o));
    mode_t mode = static_cast<mode_t>(uca_mode(o) & 07777);
    struct stat now {};
    if (seen)
        now = *seen;
    if (f->keepmode && (seen      ? 0
                        : fd >= 0 ? fstat(fd, &now)
                                  : fstatat(dfd, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW)) == 0)
        mode = static_cast<mode_t>((now.st_mode & 0777) | (mode & 07000));
    else if (f->keepmode)
        DPRINTF(1, "`%s' could not be stat-ed to set special bits.\n", leaf.c_str());
    struct timespec ts[2] = {{static_cast<time_t>(uca_atime(o)), 0},
                             {static_cast<time_t>(uca_mtime(o)), 0}};
    if (kind == 5) {
        if (!Skip_chown && fchownat(dfd, leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
            ind(127974, 30, "Unable to set permissions for symbolic link `%s': %s", leaf.c_str(),
                std::strerror(errno));
        // The link's own times; the link is never followed.
        (void)utimensat(dfd, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
        return;
    }
    if (fd >= 0) {
        set_through_fd(fd, leaf.c_str(), uid, gid, mode, ts, f, seen);
        return;
    }
    if (!f->ownerset)
        (void)fchownat(dfd, leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    (void)fchmodat(dfd, leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW);
    if (!f->notimes)
        (void)utimensat(dfd, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes all of n bytes at the handle's position; false on a failed write.
bool write_all(fhandle_t *f, const unsigned char *p, uint64_t n)
{
    while (n > 0) {
        const size_t piece = n < (1u << 30) ? static_cast<size_t>(n) : (1u << 30);
        const long w = asm_write(f, p, piece);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<uint64_t>(w);
        f->offset += static_cast<uint64_t>(w);
    }
    return true;
}

void report_skipped_stream(uint32_t sid, const char *path)
{
    switch (sid) {
    case 2:
        ind(32230, 20, "extended attribute data for %s is not valid on this platform, skipping\n",
            path);
        break;
    case 4:
        ind(32231, 20, "alternate data for %s is not valid on this platform, skipping\n", path);
        break;
    case 6:
    case 7:
        ind(32232, 20, "object id data for %s is not valid on this platform, skipping\n", path);
        break;
    case 8:
        ind(32233, 20, "reparse point data for %s is not valid on this platform, skipping\n", path);
        break;
    case 9:
        ind(32234, 20, "sparse block data for %s is not valid on this platform, skipping\n", path);
        break;
    default:
        break;
    }
}

// An object whose sections failed their CRC never takes its saved name:
// its temporary goes (forget_made) and the name keeps what it held. A
// directory is entered in place; what of it was set stays, and is reported.
void drop_crc_failed(svsess_t *ctx, const char *path, fhandle_t *f, bool ours)
{
    raise_status(f, ctx);
    if (ours && (!Made.tmp.empty() || Made.anon || Made.deferred))
        ind(0, 50, "%s failed its CRC check and is not recovered\n", qj_printable(path));
    else if (ours && Made.dfd >= 0)
        ind(0, 50, "%s failed its CRC check: not all that was saved of it is recovered\n",
            qj_printable(path));
    else
        ind(0, 50, "%s failed its CRC check\n", qj_printable(path));
}

// The size a regular file was saved with.
uint64_t expected_size(const sfhead *h, const uca *attrs, const fhandle_t *f)
{
    uint64_t expected = uca_size(attrs);
    const int32_t ext = uca_exttype(attrs);
    if (ext == EXT_NUNIXFILE)
        expected = get_filesize(h->sf_saverec.sr_catype, attrs);
    // A 32-bit size field of all ones carries no size.
    if (ext != EXT_NUNIXFILE && ext != EXT_SIZE64 && ext != EXT_BIGFILE &&
        (expected & 0xFFFFFFFFu) == 0xFFFFFFFFu)
        expected = f->offset;
    return expected;
}

// The fini's checks and attributes: the size against the saved one, then
// times, mode, owner and a held-back capability, set on the object as made
// (under its temporary name), before anything takes the saved name. True
// when a regular file's data are whole but not of its saved size: it
// changed while it was saved, and what was stored of it is all there is.
bool finish_object(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f, int created)
{
    const char *path = name_of(h);
    const unsigned kind = kind_of(attrs);
    const bool ours = Made.f == f;
    // A stream header promised more than the file's sections brought.
    if (ours && f->backup_api && (Made.nt.size > Made.nt.done || Made.nt.broken) &&
        f->status == ASM_OK) {
        ind(0, 30, "Windows backup stream data of %s end early\n", path);
        raise_status(f, ctx);
    }
    if (kind == 2 && uca_is_xdev_fileno(attrs) && created <= 0)
        f->keepmode = f->ownerset = f->notimes = 1;  // an existing mount point stays as it is
    struct stat now {};
    bool seen = false;
    bool resized = false;
    const auto stat_fd = [&] { return seen = fstat(f->fd, &now) == 0; };
    if (f->status == ASM_OK && !f->nosizecheck && !f->nodata && kind == 1) {
        const uint64_t expected = expected_size(h, attrs, f);
        DPRINTF(2, "`%s' expected %s bytes.\n", path, asm_num(static_cast<long long>(expected)));
        // A hole at the end moved the position without writing. A file whose
        // writes reached its end has its size: the truncate (a journal
        // transaction a file) is left out, its times are set afterwards anyway.
        if (f->offset == expected && f->fd >= 0 &&
            (!stat_fd() || now.st_size != static_cast<off_t>(expected)) &&
            ftruncate(f->fd, static_cast<off_t>(expected)) != 0)
            raise_status(f, ctx);
        // A log-module file (its log section seen) may have grown while saved.
        if (f->offset != expected && !f->logged) {
            const bool shrunk = f->offset < expected;
            const uint64_t diff = shrunk ? expected - f->offset : f->offset - expected;
            ind(127975, 30, "`%s' %s by %s bytes during save\n", path,
                shrunk ? render_literal(5048, nullptr, "shrunk", nullptr)
                       : render_literal(5049, nullptr, "grew", nullptr),
                asm_num(static_cast<long long>(diff)));
            resized = true;
        }
    } else if (f->status == ASM_OK && f->fresh && f->fd >= 0 && stat_fd() &&
               now.st_size < static_cast<off_t>(f->offset) &&
               ftruncate(f->fd, static_cast<off_t>(f->offset)) != 0) {
        raise_status(f, ctx);  // a file made here that ends in a hole, its size unchecked
    }
    const bool keep_all = (f->keepmode && f->ownerset && f->notimes) || (ours && Made.untouched);
    std::string leaf;
    int dfd = -1;
    const bool made_here = ours && Made.dfd >= 0;
    if (made_here) {
        dfd = Made.dfd;
        leaf = Made.tmp.empty() ? Made.leaf : Made.tmp;
    } else if (!keep_all) {
        // Another module's init made the object: find it again, no link followed.
        dfd = recover_parent_lend(path, 0, &leaf, nullptr, nullptr);
    }
    if (dfd >= 0 && !keep_all) {
        const int fd = f->fd >= 0 ? f->fd : made_here ? Made.objfd : -1;
        set_attrs(dfd, leaf, fd, attrs, kind, f, seen && fd == f->fd ? &now : nullptr);
    }
    if (!made_here)
        recover_parent_return(dfd);
    // A directory may no longer be this run's alone: no thread keeps it.
    if (kind == 2 && !keep_all)
        recover_parents_changed();
    // The owner change dropped a file capability: set it again.
    if (xattr_cap_kept(f)) {
        const int was = f->status;
        set_linux_cap_attr(path, f);
        if (f->status > was) {
            f->status = was;
            raise_status(f, ctx);
        }
    }
    return resized;
}

// Links the nameless file fd as name in dfd: 1 done, 0 the name is taken
// (EEXIST), -1 failed with errno. Through the descriptor itself where the
// process may (CAP_DAC_READ_SEARCH), else through its /proc name.
int link_anon(int fd, int dfd, const char *name)
{
    if (linkat(fd, "", dfd, name, AT_EMPTY_PATH) == 0)
        return 1;
    if (errno == ENOENT || errno == EPERM) {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, dfd, name, AT_SYMLINK_FOLLOW) == 0)
            return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

// An object made under its temporary name takes the saved name only when
// all of it came and was set: its data are flushed first when it replaces
// what stands there, and a failed close keeps it out too. Otherwise the
// temporary goes (forget_made) and the saved name keeps what it held.
void put_in_place(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f, int allowed)
{
    saverec *sr = &h->sf_saverec;
    const bool replacing = (allowed < 0 ? checkfile_allowed(sr->sr_filename) : allowed) != 0;
    if (f->status == ASM_OK && f->fd >= 0) {
        const int fd = f->fd;
        f->fd = -1;
        const bool synced = !replacing || fdatasync(fd) == 0;
        // A nameless file takes its name before its descriptor goes (the
        // close would free it): straight under the saved name when that is
        // free, else under a temporary one that the commit below renames.
        int linked = 0;
        if (synced && Made.anon) {
            linked = replacing ? 0 : link_anon(fd, Made.dfd, Made.leaf.c_str());
            if (linked == 0)
                Made.tmp = recover_temp_make(Made.dfd, [&](int d, const char *name) {
                    return link_anon(fd, d, name) == 1 ? 0 : -1;
                });
            if (linked == 0 && Made.tmp.empty())
                linked = -1;
        }
        const int link_err = errno;
        const bool closed = asm_close(fd) == 0;
        Made.anon = false;  // the descriptor is gone, and with it a file left without a name
        if (linked == 1 && !closed)
            (void)unlinkat(Made.dfd, Made.leaf.c_str(), 0);  // ours: the name was free
        if (linked < 0 && closed) {
            // As a rename that cannot put it in place: the name is refused.
            ind(127961, 50, "Failed to create %s: %s\n", sr->sr_filename, std::strerror(link_err));
            raise_status(f, ctx);
            return;
        }
        if (!synced || linked < 0 || !closed) {
            ind(0, 50, "Cannot write %s: %s\n", sr->sr_filename, std::strerror(errno));
            raise_status(f, ctx);
        }
        if (linked == 1 && closed)
            return;
    }
    if (f->status != ASM_OK) {
        ind(0, 50, "%s is not recovered\n", qj_printable(sr->sr_filename));
        return;
    }
    const int r = recover_commit(Made.dfd, Made.tmp, Made.leaf, sr, attrs, replacing);
    Made.tmp.clear();
    if (r < 0) {
        ind(127961, 50, "Failed to create %s: %s\n", sr->sr_filename, std::strerror(errno));
        raise_status(f, ctx);
        return;
    }
    if (r > 0 && kind_of(attrs) == 5)
        recover_note_link(sr->sr_filename);
}

int make_kept(fhandle_t *f)
{
    recover_make_pending(f);
    return Made.f == f && Made.unmade ? -1 : 0;
}

// A whole file whose data, size and attributes need nothing but a worker
// goes to one: true when it went (the parent's loan with it).
bool hand_over(const sfhead *h, const uca *attrs, const fhandle_t *f)
{
    if (f->status != ASM_OK || f->keepmode || f->nodata || f->backup_api || xattr_cap_kept(f))
        return false;
    int stat_made = 2;  // as the size check of a file whose size may change
    if (!f->nosizecheck) {
        const uint64_t expected = expected_size(h, attrs, f);
        if (f->offset != expected && !f->logged)
            return false;  // the size check reports it
        DPRINTF(2, "`%s' expected %s bytes.\n", name_of(h),
                asm_num(static_cast<long long>(expected)));
        stat_made = f->offset == expected ? 1 : 0;
    }
    auto *j = new recover_job;
    j->dfd = Made.dfd;
    j->leaf = Made.leaf;
    j->path = name_of(h);
    Made.kept.resize(f->kept_len);
    j->data.swap(Made.kept);
    j->uid = static_cast<uid_t>(uca_uid(attrs));
    j->gid = static_cast<gid_t>(uca_gid(attrs));
    j->mode = static_cast<mode_t>(uca_mode(attrs) & 07777);
    j->atime = static_cast<time_t>(uca_atime(attrs));
    j->mtime = static_cast<time_t>(uca_mtime(attrs));
    j->ownerset = f->ownerset != 0;
    j->notimes = f->notimes != 0;
    j->stat_made = stat_made;
    j->status = ASM_OK;
    Made.dfd = -1;
    Made.deferred = false;
    recover_pool_submit(j);
    return true;
}

// What a waiting directory record keeps for recover_dir_finish: its owner,
// mode and times (an existing mount point none of them), and the sections
// Made gathered.
void keep_final(const uca *attrs, const fhandle_t *f, int created)
{
    recover_dir_final &k = Made.final;
    k.uid = static_cast<uint32_t>(uca_uid(attrs));
    k.gid = static_cast<uint32_t>(uca_gid(attrs));
    k.mode = static_cast<uint32_t>(uca_mode(attrs) & 07777);
    k.atime = static_cast<int64_t>(uca_atime(attrs));
    k.mtime = static_cast<int64_t>(uca_mtime(attrs));
    k.keepmode = f->keepmode != 0;
    k.ownerset = f->ownerset != 0;
    k.notimes = f->notimes != 0;
    if (uca_is_xdev_fileno(attrs) && created <= 0)
        k.keepmode = k.ownerset = k.notimes = true;
    Last_dir.final = std::move(k);
    Last_dir.kept = true;
}

}  // namespace

void recover_make_pending(fhandle_t *f)
{
    if (!f || Made.f != f || !Made.deferred)
        return;
    Made.deferred = false;
    std::vector<unsigned char> kept;
    kept.swap(Made.kept);
    kept.resize(f->kept_len);
    f->kept = nullptr;
    f->kept_len = f->kept_cap = 0;
    const int fd = make_object(Made.ctx, Made.sr, Made.attrs, f);
    if (fd < 0) {
        // As an init that could not make it: the rest is read past (make
        // stays, and says so to every write and seek).
        Made.unmade = true;
        f->skip_remainder = 1;
        return;
    }
    f->make = nullptr;
    f->fd = fd;
    for (size_t done = 0; done < kept.size();) {
        const long w = asm_write(f, kept.data() + done, kept.size() - done);
        if (w <= 0) {
            const int err = w == 0 ? ENOSPC : errno;
            asm_post(87276, 15000 + err, false, "Cannot write to file '%s': %s", ARGDESC_STRING,
                     Made.sr->sr_filename ? Made.sr->sr_filename : "", ARGDESC_ERRSTR,
                     std::strerror(err));
            raise_status(f, Made.ctx);
            break;
        }
        done += static_cast<size_t>(w);
    }
    const std::string &made_as = Made.tmp.empty() ? Made.leaf : Made.tmp;
    Made.mt = asm_md_target{fd, Made.dfd, made_as.c_str(), 0};
    asm_md_target_set(&Made.mt);
}

void recov_ux_set_skip_chown(int flag)
{
    Skip_chown = flag;
}

int settimes(const char *path, const uca *attrs)
{
    struct timespec ts[2] = {{static_cast<time_t>(uca_atime(attrs)), 0},
                             {static_cast<time_t>(uca_mtime(attrs)), 0}};
    return utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW);
}

uint64_t get_filesize(uint64_t catype, const uca *attrs)
{
    const uint64_t saved = uca_size(attrs);
    if (catype == 0x1060286u || catype == 0x5281983u || catype == 0x92051805u)
        return saved;
    if (catype == 0x3051892u || catype == 0x92051804u) {
        if (uca_exttype(attrs) != EXT_NUNIXFILE || attrs->uca_catype != UCA_UNIX)
            return saved;
        const nunixfileentry *w = attrs->u.ux.ext.ea.nfe;
        if (!w)
            return saved;
        const uint32_t low = static_cast<uint32_t>(attrs->u.ux.ua.ua_size);
        if (w->nfe_a == low)
            return (static_cast<uint64_t>(w->nfe_b) << 32) | w->nfe_a;
        if (w->nfe_b == low)
            return (static_cast<uint64_t>(w->nfe_a) << 32) | w->nfe_b;
        return saved;
    }
    return saved;
}

int recover_record_matches(const sfhead *h, uint32_t stored)
{
    const noted_record noted = Noted;
    Noted = noted_record{};
    // Only the record as it was read can be compared: a driver that did not
    // note it may have changed it since (a rename, a module record dropped).
    if (h->sf_chksumtype != SF_CHKSUM_RECORD || objstr_mode() || noted.h != h || !noted.known)
        return 1;
    const uint32_t sum = noted.sum;
    if (sum == stored)
        return 1;
    char was[16], now[16];
    std::snprintf(was, sizeof was, "%u", stored);
    std::snprintf(now, sizeof now, "%u", sum);
    ind(0, 50, "The save record of %s does not match its checksum: %s != %s\n",
        qj_printable(name_of(h)), now, was);
    return 0;
}

void recover_note_record(const sfhead *h)
{
    Noted = noted_record{};
    Noted.h = h;
    Noted.known = h && savefile_record_sum(&h->sf_saverec, &Noted.sum);
}

int recover_dir_made(const char *path, struct stat *made, recover_dir_final *final)
{
    if (!path || Last_dir.name.empty() || Last_dir.name != path)
        return 0;
    if (made)
        *made = Last_dir.st;
    if (final && Last_dir.kept) {
        *final = std::move(Last_dir.final);
        Last_dir.kept = false;
    }
    return 1;
}

void recover_dirs_wait(int on)
{
    Dirs_wait = on != 0;
}

bool recover_dir_keep_section(const fhandle_t *f, uint32_t typevers, const asdf_hdr *h,
                              const unsigned char *body)
{
    if (!f || Made.f != f || !Made.dir_waits)
        return false;
    const uint32_t n = h && body ? h->length : 0;
    if (Kept_bytes.fetch_add(n) + n > Kept_max) {
        Kept_bytes.fetch_sub(n);
        DPRINTF(1, "`%s': its section is set now, more wait than the run keeps\n",
                Made.leaf.c_str());
        return false;
    }
    Made.final.sections.push_back({typevers, std::vector<unsigned char>(body, body + n)});
    return true;
}

void recover_dirs_kept_forget()
{
    Kept_bytes = 0;
}

int recover_dir_finish(int fd, const char *path, const recover_dir_final &final)
{
    fhandle_t f;
    fhandle_init(&f, -1);
    f.keepmode = final.keepmode;
    f.ownerset = final.ownerset;
    f.notimes = final.notimes;
    const asm_md_target target{fd, -1, nullptr, 0};
    asm_md_target_set(&target);
    asm_t *a = get_asm_t_varp();
    asm_entry_t e{path, a, nullptr};
    for (const auto &section : final.sections) {
        std::vector<unsigned char> body = section.body;  // a handler may decode in place
        asdf_hdr h{section.typevers, static_cast<uint32_t>(body.size())};
        asm_md_recover(section.typevers, a, &e, nullptr, &f, &h, body.data());
    }
    if (!(f.keepmode && f.ownerset && f.notimes)) {
        mode_t mode = static_cast<mode_t>(final.mode & 07777);
        struct stat now {};
        // An ACL set the permission bits: only the special bits are the saved mode's.
        if (f.keepmode && fstat(fd, &now) == 0)
            mode = static_cast<mode_t>((now.st_mode & 0777) | (mode & 07000));
        const struct timespec ts[2] = {{static_cast<time_t>(final.atime), 0},
                                       {static_cast<time_t>(final.mtime), 0}};
        set_through_fd(fd, path, static_cast<uid_t>(final.uid), static_cast<gid_t>(final.gid), mode,
                       ts, &f, nullptr);
    }
    if (xattr_cap_kept(&f))
        set_linux_cap_attr(path, &f);
    asm_md_target_set(nullptr);
    fhandle_end(&f);
    return f.status;
}

int file_init_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f)
{
    forget_made();
    Last_dir = made_dir{};
    fhandle_init(f, -1);
    f->bucketless = h->sf_magic == SF_MAGIC3;
    f->asdf = old_form(h) ? 0 : 1;
    f->backup_api = uca_is_backup_api(attrs) ? 1 : 0;
    saverec *sr = &h->sf_saverec;
    const char *path = name_of(h);
    const uint32_t nt = uca_ntattr(attrs);
    if (nt & (0x800 | 0x4000)) {
        if (nt & 0x800)
            ind(127958, 30,
                "Can't recover compressed windows files to this platform, skipping %s\n", path);
        if (nt & 0x4000)
            ind(127959, 30, "Can't recover encrypted windows file to this platform, skipping %s\n",
                path);
        f->status = stop_level(ctx);
        return f->status;
    }
    const unsigned kind = kind_of(attrs);
    if (Vflag > 1 && (kind == 3 || kind == 4 || kind == 9)) {
        const dev_t rdev = static_cast<dev_t>(uca_rdev(attrs));
        asm_post(kind == 3 ? 5066 : 5071, 10, false,
                 kind == 3 ? "Creating block device %ld, %ld for %s\n"
                           : "Creating character device %ld, %ld for %s\n",
                 ARGDESC_LONG, asm_num(major(rdev)), ARGDESC_LONG, asm_num(minor(rdev)),
                 ARGDESC_STRING, path);
    }
    if (Vflag > 1 && kind == 8)
        ind(5081, 10, "Creating pipe for %s%s%s\n", path, "", "");
    // A directory is saved under its name with the separator; a record
    // without it is not one the walk wrote: nothing is made of it. A saved
    // "/" relocated is the target's own name, which may lack it.
    if (kind == 2 && (!*path || path[std::strlen(path) - 1] != '/') &&
        !is_relocation_target(path)) {
        ind(127960, 30, "Directory path does not end in `%s': %s\n", "/", path);
        f->status = stop_level(ctx);
        return f->status;
    }
    std::string leaf;
    const int dfd = recover_parent_lend(path, 1, &leaf, nullptr, nullptr);
    if (dfd < 0) {
        ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(errno));
        raise_status(f, ctx);
        return f->status;
    }
    Made.f = f;
    Made.dfd = dfd;
    Made.leaf = leaf;
    // Only data sections reach the kept bytes (every other section makes the
    // file first), so a failed write says what the data handler says.
    if (kind == 1 && recover_pool_ready() && f->asdf && uca_is_asdf(attrs) && !f->backup_api &&
        stop_level(ctx) == ASM_WARNING && uca_size(attrs) <= RECOVER_POOL_FILE_MAX) {
        // Made by a worker once its data are all here and checked.
        Made.deferred = true;
        Made.ctx = ctx;
        Made.sr = sr;
        Made.attrs = attrs;
        // Room for the data saved; more than that makes the file here.
        Made.kept.resize(static_cast<size_t>(uca_size(attrs)));
        f->kept = Made.kept.data();
        f->kept_cap = Made.kept.size();
        f->kept_len = 0;
        f->make = make_kept;
        f->fresh = 1;
        Made.mt = asm_md_target{-1, -1, nullptr, 0};
        asm_md_target_set(&Made.mt);
        return f->status;
    }
    const int fd = make_object(ctx, sr, attrs, f);
    if (f->status != ASM_OK) {
        if (fd >= 0)
            close(fd);
        forget_made();
        return f->status;
    }
    if (kind == 1) {
        f->fd = fd;
        f->fresh = 1;  // made empty here: what is not written reads as zeros
    } else {
        Made.objfd = fd;
        Made.dir_waits = kind == 2 && fd >= 0 && Dirs_wait;
    }
    const std::string &made_as = Made.tmp.empty() ? Made.leaf : Made.tmp;
    struct stat made {};
    if (fd < 0 && !Made.untouched &&
        fstatat(Made.dfd, made_as.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        Made.dev = made.st_dev;
        Made.ino = made.st_ino;
    }
    // Metadata sections reach the object through its own descriptor or its
    // parent's, never through its name again; a node left in place gets none.
    Made.mt = Made.untouched ? asm_md_target{-1, -1, nullptr, 0}
                             : asm_md_target{fd, Made.dfd, made_as.c_str(), kind == 5 ? 1 : 0};
    asm_md_target_set(&Made.mt);
    return f->status;
}

int file_open_recover_handle(svsess_t *, sfhead *, uca *, fhandle_t *f)
{
    return f->status;
}

int file_fini_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f, int created)
{
    const bool ours = Made.f == f;
    // The name is read afresh: a rename answer at the commit replaces it.
    auto end = [&]() {
        if (f->fd >= 0 && asm_close(f->fd) != 0) {
            std::fprintf(stderr, "%s: %s\n", name_of(h), std::strerror(errno));
            raise_status(f, ctx);
        }
        f->fd = -1;
        if (ours)
            forget_made();
        return f->status;
    };
    uint32_t sum = 0;
    if (!xdr_checksum(&ctx->sv_xdr, &sum)) {
        ind(5041, 50, "Unable to read checksum from save stream\n", "");
        f->status = ASM_ERROR;
        return end();
    }
    if (objstr_mode() && !objstr_dup_sf_chksum(sum)) {
        if (f->status < ASM_ERROR)
            ind(127973, 50, "Unable to dup checksum from save stream\n", "");
        DPRINTF(1, "objstr_dup_sf_chksum() failed\n");
        f->status = ASM_ERROR;
        return end();
    }
    DPRINTF(2, "`%s' final f->offset = %s.\n", name_of(h),
            asm_num(static_cast<long long>(f->offset)));
    // A file that could not be made: as after an init that failed.
    if (ours && Made.unmade)
        return end();
    // A record that is not what was saved (its name, owner or link target
    // changed) fails its object as failed data do.
    if (!f->noattrs && !recover_record_matches(h, sum))
        f->crc_failed = 1;
    if (f->crc_failed) {
        drop_crc_failed(ctx, name_of(h), f, ours);
        return end();
    }
    if (f->noattrs)
        return end();
    if (ours && kind_of(attrs) == 2 && Made.objfd >= 0 && fstat(Made.objfd, &Last_dir.st) == 0)
        Last_dir.name = name_of(h);
    if (ours && Made.dir_waits && !Last_dir.name.empty()) {
        keep_final(attrs, f, created);
        return end();
    }
    int allowed = -1;  // the conflict check's allowance, not asked yet
    if (ours && Made.deferred) {
        allowed = checkfile_allowed(name_of(h));
        if (!allowed && hand_over(h, attrs, f))
            return end();
        recover_make_pending(f);
        if (Made.unmade)
            return end();
    }
    const bool resized = finish_object(ctx, h, attrs, f, created);
    if (ours && (!Made.tmp.empty() || Made.anon))
        put_in_place(ctx, h, attrs, f, allowed);
    // Its sections and record checked, such a file keeps what was stored of
    // it; the run still says it is not the file as saved.
    if (resized)
        raise_status(f, ctx);
    return end();
}

int file_init_verify_handle(svsess_t *, sfhead *h, uca *, fhandle_t *f)
{
    fhandle_init(f, -1);
    f->bucketless = h->sf_magic == SF_MAGIC3;
    f->asdf = old_form(h) ? 0 : 1;
    f->noattrs = f->nosizecheck = 1;
    return f->status;
}

int file_open_verify_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f)
{
    if (kind_of(attrs) != 1 || f->nodata)
        return f->status;
    const char *path = name_of(h);
    std::string leaf;
    const int dfd = recover_parent_lend(path, 0, &leaf, nullptr, nullptr);
    f->fd = dfd < 0 ? -1 : openat(dfd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    recover_parent_return(dfd);
    if (f->fd < 0) {
        ind(32252, 50, "cannot open %s: %s\n", path, std::strerror(err));
        raise_status(f, ctx);
        f->nodata = 1;
    }
    return f->status;
}

void verify_attributes(const statattr *st, const uca *attrs, fhandle_t *f)
{
    static const mode_t bits[] = {0,       S_IFREG,  S_IFDIR, S_IFBLK, S_IFCHR,
                                  S_IFLNK, S_IFSOCK, 0,       S_IFIFO};
    const unsigned kind = kind_of(attrs);
    if (kind >= sizeof bits / sizeof bits[0] || !bits[kind] ||
        (stat_get_stmode(st) & S_IFMT) != bits[kind]) {
        f->type_changed = f->nodata = 1;
        return;
    }
    // Only a regular file's size is its data; a directory's follows its entries.
    if (kind == 1 && stat_get_stsize(st) != uca_size(attrs))
        f->size_changed = f->nodata = 1;
    if (stat_get_stmtime(st) != uca_mtime(attrs) || stat_get_stctime(st) != uca_ctime(attrs))
        f->time_changed = 1;
}

void fmodule_recover_nt_data(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                             unsigned char *body)
{
    const uca *o = static_cast<const uca *>(cattr);
    const char *path = e && e->name ? e->name : "";
    if (f->backup_api)
        f->nosizecheck = 1;
    if (o && uca_is_dir(o))
        return;
    const uint64_t len = h ? h->length : 0;
    if (!f->backup_api) {
        if (len && !write_all(f, body, len)) {
            ind(43654, 50, "Failed to write to %s: %s\n", path, std::strerror(errno));
            f->status = ASM_ERROR;
        }
        return;
    }
    // Streams run on across the sections of a file this module made; a
    // handle made elsewhere gets each section on its own.
    nt_state alone;
    nt_state &st = Made.f == f ? Made.nt : alone;
    if (st.broken)
        return;
    uint64_t pos = 0;
    while (pos < len) {
        if (st.size == 0) {
            // A header or name that does not fit its section cannot be
            // followed: the rest of this file's streams are dropped.
            const uint64_t room = len - pos;
            const uint32_t namelen = room >= NT_STREAM_HDR ? le32(body + pos + 16) : 0;
            if (room < NT_STREAM_HDR || namelen > room - NT_STREAM_HDR) {
                ind(0, 30,
                    "Windows backup stream header of %s crosses its section, skipping the rest\n",
                    path);
                st.broken = true;
                raise_status(f, a);
                return;
            }
            st.sid = le32(body + pos);
            st.size = static_cast<uint64_t>(le32(body + pos + 8)) |
                      static_cast<uint64_t>(le32(body + pos + 12)) << 32;
            st.done = 0;
            DPRINTF(1, "decoding NT data, sid type:%d length:%s\n", static_cast<int>(st.sid),
                    asm_num(static_cast<long long>(st.size)));
            pos += NT_STREAM_HDR + namelen;
            continue;
        }
        const uint64_t rest = st.size - st.done;
        const uint64_t left = len - pos;
        const uint64_t n = rest < left ? rest : left;
        if (h->typevers == QVR_ASDF_NT_BACKUP_API_DATA) {
            if (!write_all(f, body + pos, n)) {
                ind(43654, 50, "Failed to write to %s: %s\n", path, std::strerror(errno));
                f->status = ASM_ERROR;
                return;
            }
        } else if (n == rest) {
            report_skipped_stream(st.sid, path);
        }
        pos += n;
        if (n == rest)
            st.size = st.done = 0;
        else
            st.done += n;
    }
}

void fmodule_recover_password(asm_t *, asm_entry_t *, void *, fhandle_t *f, asdf_hdr *,
                              unsigned char *)
{
    ind(5101, 20, "Can't recover password protected data\n", "");
    f->nodata = 1;
    if (f->fd >= 0)
        asm_close(f->fd);
    f->fd = -1;
    if (Made.f == f) {
        Made.mt.fd = Made.objfd;
        asm_md_target_set(&Made.mt);
    }
    // The protected data are not written anywhere.
    f->skip_remainder = 1;
    if (f->status < ASM_WARNING)
        f->status = ASM_WARNING;
}

void recover_job_make(recover_job *j)
{
    const char *path = j->path.c_str();
    int fd = openat(j->dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool anon = fd >= 0;
    if (!anon) {
        j->tmp = recover_temp_make(j->dfd, [&](int d, const char *name) {
            fd = openat(d, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return fd < 0 ? -1 : 0;
        });
        if (fd < 0) {
            ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(errno));
            j->status = ASM_WARNING;
            return;
        }
    }
    if (!j->data.empty() && !qj_write_all(fd, j->data.data(), j->data.size())) {
        const int err = errno;
        asm_post(87276, 15000 + err, false, "Cannot write to file '%s': %s", ARGDESC_STRING, path,
                 ARGDESC_ERRSTR, std::strerror(err));
        j->status = ASM_WARNING;
    }
    if (j->status == ASM_OK) {
        const off_t size = static_cast<off_t>(j->data.size());
        struct stat now {};
        const bool seen = j->stat_made && fstat(fd, &now) == 0;
        const bool resize = (j->stat_made == 1 && (!seen || now.st_size != size)) ||
                            (j->stat_made == 2 && seen && now.st_size < size);
        if (resize && ftruncate(fd, size) != 0) {
            j->status = ASM_WARNING;
        } else {
            // The owner first: a chown clears the set-id bits the mode then gives.
            const bool owned = seen && now.st_uid == j->uid && now.st_gid == j->gid;
            if (!j->ownerset && !owned && fchown(fd, j->uid, j->gid) != 0 && geteuid() == 0)
                DPRINTF(1, "fchown %s: %s\n", j->leaf.c_str(), std::strerror(errno));
            (void)fchmod(fd, j->mode);
            const struct timespec ts[2] = {{j->atime, 0}, {j->mtime, 0}};
            if (!j->notimes)
                (void)futimens(fd, ts);
        }
    }
    if (j->status != ASM_OK) {
        ind(0, 50, "%s is not recovered\n", qj_printable(path));
        if (asm_close(fd) != 0)
            std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        recover_discard(j->dfd, j->tmp);
        j->tmp.clear();
        return;
    }
    // Straight under its name when that is free, else under a temporary one
    // that the stream's thread puts in place.
    int linked = 0;
    if (anon) {
        linked = link_anon(fd, j->dfd, j->leaf.c_str());
        if (linked == 0)
            j->tmp = recover_temp_make(j->dfd, [&](int d, const char *name) {
                return link_anon(fd, d, name) == 1 ? 0 : -1;
            });
        if (linked == 0 && j->tmp.empty())
            linked = -1;
    }
    const int link_err = errno;
    const bool closed = asm_close(fd) == 0;
    if (linked == 1 && !closed)
        (void)unlinkat(j->dfd, j->leaf.c_str(), 0);  // ours: the name was free
    if (linked < 0 && closed) {
        ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(link_err));
        j->status = ASM_WARNING;
        return;
    }
    if (linked < 0 || !closed) {
        ind(0, 50, "Cannot write %s: %s\n", path, std::strerror(errno));
        j->status = ASM_WARNING;
    }
    if (linked == 1 && closed)
        return;
    if (j->status != ASM_OK) {
        ind(0, 50, "%s is not recovered\n", qj_printable(path));
        recover_discard(j->dfd, j->tmp);
        j->tmp.clear();
    }
}

void recover_job_commit(recover_job *j)
{
    saverec *sr = &j->h.sf_saverec;
    const int r = recover_commit(j->dfd, j->tmp, j->leaf, sr, j->attrs, false);
    j->tmp.clear();
    if (r < 0) {
        ind(127961, 50, "Failed to create %s: %s\n", sr->sr_filename, std::strerror(errno));
        j->status = ASM_WARNING;
    }
}
