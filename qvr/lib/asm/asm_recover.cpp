/*
 * Puts the objects of a save stream back on disk, or compares them with what is there. asm_recover
 * reads one record head at a time, picks and maps the name, and passes it to recover_sr, which
 * chooses the module and runs its recover function or default_verify. unix_recover finds the
 * parent directory through place, makes the object, feeds it the data sections and then sets
 * owner, mode and times. A record that is skipped must still have its data and checksum read by
 * consume, or the next head is read from the wrong spot. Run_links is shared under Links_lock.
 */
#include "qvr/lib/asm/asm_recover.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "liblocal/qjexit.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/asm_metadata.h"
#include "qvr/lib/asm/asm_rconflict.h"
#include "qvr/lib/asm/asm_olddata.h"
#include "qvr/lib/asm/asm_registry.h"
#include "qvr/lib/asm/asm_save.h"
#include "qvr/lib/asm/asm_sparse.h"
#include "qvr/lib/asm/asm_state.h"
#include "qvr/lib/asm/asm_xattr.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/saverec.h"
#include "qvr/lib/sessions/session_state.h"

namespace {

// With 1 or 2, recover_sr prints one dot for every 20 files instead of a line for each. It is read
// without Links_lock, so it belongs set before the run starts.
int Recovery_type = 0;
int Skip_chown = 0;
std::mutex Links_lock;
std::set<std::string> Run_links;  // absolute links this run made in place

// Relies on ASM_OK, ASM_WARNING and ASM_ERROR rising in that order, and never lowers a status.
// raise_to(ASM_OK, ctx) thus stands for one failed file: a warning, or an error when the session
// stops on errors.
int raise_to(int status, const svsess_t *ctx)
{
    const int r = ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
    return status > r ? status : r;
}

// The format may use one %s for each text passed. A null b drops the second argument, so callers
// with a spare %s pass an empty string, not null.
void ind(int num, int sev, const char *fmt, const char *a, const char *b = nullptr)
{
    if (b)
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a);
}

bool bucketless(const sfhead *h) { return h->sf_magic == SF_MAGIC3; }
bool old_form(const sfhead *h) { return h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4; }

// Skips the rest of the save file and its checksum; false when the stream
// did not stay in step.
bool consume(svsess_t *ctx, const sfhead *h)
{
    // The two data forms are framed differently, so each needs its own skipper. xdr_checksum
    // stands first in the && below so that the checksum is read even when the skip failed.
    const bool ok = old_form(h) ? holey_skip_old(&ctx->sv_xdr) : consume_filedata(&ctx->sv_xdr, 1, bucketless(h));
    uint32_t sum = 0;
    return xdr_checksum(&ctx->sv_xdr, &sum) && ok;
}

// Matches at component borders: prefix /a/b takes /a/b and /a/b/c but not /a/bc, and an empty
// prefix takes nothing. A prefix ending in '/' takes what is below it but not the bare directory
// name.
bool whole_prefix(const char *path, const char *prefix, size_t n)
{
    if (n == 0 || std::strncmp(path, prefix, n) != 0)
        return false;
    return prefix[n - 1] == '/' || path[n] == '\0' || path[n] == '/';
}

bool has_dotdot(const std::string &p)
{
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        if (p.compare(i, j - i, "..") == 0 && j - i == 2)
            return true;
        i = j + 1;
    }
    return false;
}

// A name's parent, opened as a directory, and its last component.
struct Place {
    // Owned: the destructor closes it. A Place must not be copied, since both copies would close
    // the same number; code that keeps the descriptor swaps it or sets this to -1 first.
    int dfd = -1;
    std::string leaf;
    int created = 0;
    ~Place()
    {
        if (dfd >= 0)
            close(dfd);
    }
};

// Opens (making with 0700 when asked) every directory of rest below root
// without following links. rest is relative.
bool walk_below(int root, const std::string &rest, bool make, Place &pl)
{
    // A duplicate, so the loop can close each level as it steps down while the caller keeps root.
    int fd = dup(root);
    if (fd < 0)
        return false;
    std::vector<std::string> parts;
    for (size_t i = 0; i < rest.size();) {
        size_t j = rest.find('/', i);
        if (j == std::string::npos)
            j = rest.size();
        if (j > i && rest.compare(i, j - i, ".") != 0)
            parts.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    pl.leaf = parts.empty() ? "." : parts.back();
    if (!parts.empty())
        parts.pop_back();
    // Each directory is opened relative to the one before, so a component that is a symbolic link
    // fails here and cannot lead out of the root. EEXIST from mkdirat means that something took
    // the name in between; the second open then decides.
    for (auto &c : parts) {
        int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) {
            if (Vflag > 1)
                ind(5091, 10, "createdirs: %s mode 700%s\n", c.c_str(), "");
            if (mkdirat(fd, c.c_str(), 0700) == 0)
                pl.created = 1;
            else if (errno != EEXIST) {
                ind(43701, 50, "Failed to create directory %s: %s\n", c.c_str(), std::strerror(errno));
                close(fd);
                return false;
            }
            next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int e = errno;
        close(fd);
        if (next < 0) {
            errno = e;
            return false;
        }
        fd = next;
    }
    pl.dfd = fd;
    return true;
}

// Where a recovered name goes. Under a relocation target, or for a relative
// name, nothing outside the root is reachable; an absolute name in place
// follows the system's own links, never one this run made.
bool place(const char *path, bool make, Place &pl)
{
    const asm_walk_t *a = get_asm_walk();
    std::string p = path;
    std::string root;
    // Names under the target are already mapped. With Mapto /r, the path /r/a/b leaves /a/b to be
    // walked below /r; a relative path is walked below the working directory. The leading '/' is
    // dropped by walk_below as an empty piece.
    if (a->Mapfrom && a->Mapto && whole_prefix(path, a->Mapto, a->Maptolen)) {
        root = std::string(a->Mapto, a->Maptolen);
        p = p.substr(a->Maptolen);
    } else if (p[0] != '/') {
        root = ".";
    }
    if (!root.empty()) {
        if (has_dotdot(p)) {
            errno = EPERM;
            return false;
        }
        int r = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (r < 0)
            return false;
        const bool ok = walk_below(r, p, make, pl);
        close(r);
        return ok;
    }
    {
        std::lock_guard<std::mutex> g(Links_lock);
        // Tests each parent but not the full name: for /a/b/c that is /a and /a/b. The last
        // component is left to the caller, which opens or makes it itself.
        for (size_t i = p.find('/', 1); i != std::string::npos; i = p.find('/', i + 1))
            if (Run_links.count(p.substr(0, i))) {
                errno = ELOOP;
                return false;
            }
    }
    int r = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r < 0)
        return false;
    // The system's directories are trusted as they are; only the missing
    // ones are made, by name, like the walk above.
    std::string dir = p.substr(0, p.rfind('/') + 1);
    pl.leaf = p.substr(p.rfind('/') + 1);
    // A trailing '/' leaves the leaf empty, so the last component is taken instead: /a/b/ gives
    // dir /a/ and leaf b. A bare / gives an empty dir and the leaf ".".
    if (pl.leaf.empty()) {
        dir = p.substr(0, p.size() - 1);
        dir = dir.substr(0, dir.rfind('/') + 1);
        pl.leaf = p.substr(dir.size(), p.size() - 1 - dir.size());
        if (pl.leaf.empty())
            pl.leaf = ".";
    }
    std::string made;
    for (size_t i = 1; i < dir.size(); i = dir.find('/', i) + 1) {
        made = dir.substr(0, dir.find('/', i));
        if (make && access(made.c_str(), F_OK) != 0) {
            if (mkdir(made.c_str(), 0700) == 0)
                pl.created = 1;
            else if (errno != EEXIST) {
                ind(43701, 50, "Failed to create directory %s: %s\n", made.c_str(), std::strerror(errno));
                close(r);
                return false;
            }
        }
    }
    close(r);
    pl.dfd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return pl.dfd >= 0;
}

// Relative names and names under Mapto are not noted, because place walks those without following
// links anyway.
void note_link(const char *path)
{
    if (path[0] != '/')
        return;
    const asm_walk_t *a = get_asm_walk();
    if (a->Mapto && whole_prefix(path, a->Mapto, a->Maptolen))
        return;
    std::lock_guard<std::mutex> g(Links_lock);
    Run_links.insert(path);
}

// Owner, mode and times of the object just made, through its descriptor
// or without following a link.
void set_attrs(int dfd, const std::string &leaf, int fd, const uca *o, unsigned kind, bool keepmode = false)
{
    const uid_t uid = static_cast<uid_t>(uca_uid(o));
    const gid_t gid = static_cast<gid_t>(uca_gid(o));
    // With keepmode the permission bits on disk stay: 0750 on disk and 04755 saved give 04750.
    mode_t mode = static_cast<mode_t>(uca_mode(o) & 07777);
    struct stat now {};
    // An ACL set the permissions: only the special bits come from the mode.
    if (keepmode && (fd >= 0 ? fstat(fd, &now) : fstatat(dfd, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW)) == 0)
        mode = static_cast<mode_t>((now.st_mode & 0777) | (mode & 07000));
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
    // Changing the owner can clear the set-user-ID and set-group-ID bits, so the mode comes after
    // it; the times come last.
    if (fd >= 0) {
        if (fchown(fd, uid, gid) != 0 && geteuid() == 0)
            DPRINTF(1, "fchown %s: %s\n", leaf.c_str(), std::strerror(errno));
        (void)fchmod(fd, mode);
        (void)futimens(fd, ts);
        return;
    }
    (void)fchownat(dfd, leaf.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    (void)fchmodat(dfd, leaf.c_str(), mode, 0);
    (void)utimensat(dfd, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// Creates the object; the descriptor of a regular file (or a FIFO or
// directory, for its attributes) or -1. status raised on failure.
int make_object(svsess_t *ctx, saverec *sr, const uca *o, Place &pl, int &status)
{
    const char *path = sr->sr_filename;
    const unsigned kind = static_cast<unsigned>(uca_type(o) & 0xFF);
    const mode_t mode = static_cast<mode_t>(uca_mode(o));
    const char *leaf = pl.leaf.c_str();
    int fd = -1;
    switch (kind) {
    case 1:
        // O_EXCL refuses anything already there, a link included, and 0600 keeps the content
        // private until set_attrs puts the real mode on.
        fd = openat(pl.dfd, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A file of this name is there although the earlier check let the record through.
        // checkfile is asked again and may change sr_filename, so the place is looked up anew; the
        // swap leaves the old descriptor for again's destructor to close.
        if (fd < 0 && errno == EEXIST && *get_asm_walk()->Iflg == 'R' && checkfile(sr, o) != -1) {
            Place again;
            if (place(sr->sr_filename, true, again)) {
                std::swap(pl.dfd, again.dfd);
                pl.leaf = again.leaf;
                fd = openat(pl.dfd, pl.leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
            }
        }
        if (fd < 0) {
            ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(errno));
            status = raise_to(status, ctx);
        }
        return fd;
    case 2: {
        if (mkdirat(pl.dfd, leaf, 0700) != 0 && errno != EEXIST) {
            ind(43701, 50, "Failed to create directory %s: %s\n", path, std::strerror(errno));
            status = raise_to(status, ctx);
            return -1;
        }
        fd = openat(pl.dfd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ind(127961, 50, "Failed to create %s: %s\n", path, std::strerror(errno));
            status = raise_to(status, ctx);
        }
        return fd;
    }
    case 3:
    case 4:
    case 9:
    case 8: {
        const mode_t want = kind == 3 ? S_IFBLK : kind == 8 ? S_IFIFO : S_IFCHR;
        if ((mode & S_IFMT) != want) {
            ind(kind == 8 ? 127970 : kind == 3 ? 127963 : 127965, 50, "Bad device mode %s for %s\n",
                asm_num(mode), path);
            status = raise_to(status, ctx);
            return -1;
        }
        // Kind 9 reuses an existing node: -1 without a raised status counts as success in
        // unix_recover.
        if (kind == 9 && faccessat(pl.dfd, leaf, F_OK, AT_SYMLINK_NOFOLLOW) == 0)
            return -1;
        if (mknodat(pl.dfd, leaf, want | 0600, kind == 8 ? 0 : static_cast<dev_t>(uca_rdev(o))) != 0) {
            ind(kind == 8 ? 127971 : kind == 3 ? 127964 : 127966, 50, "Failed to create %s: %s\n", path,
                std::strerror(errno));
            status = raise_to(status, ctx);
            return -1;
        }
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Device nodes are not
        // opened; set_attrs reaches them by name.
        if (kind == 8)
            fd = openat(pl.dfd, leaf, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        return fd;
    }
    case 5: {
        const char *target = uca_symlink_path(o);
        if (!target || symlinkat(target, pl.dfd, leaf) != 0) {
            ind(127962, 50, "Failed to create symbolic link %s: %s\n", path, std::strerror(errno));
            status = raise_to(status, ctx);
            return -1;
        }
        note_link(path);
        return -1;
    }
    case 6: {
        if ((mode & S_IFMT) != S_IFSOCK) {
            ind(127967, 50, "Bad socket mode %s for %s\n", asm_num(mode), path);
            status = raise_to(status, ctx);
            return -1;
        }
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            ind(127968, 50, "Failed to create socket for %s: %s\n", path, std::strerror(errno));
            status = raise_to(status, ctx);
            return -1;
        }
        // Bound through the parent's descriptor, so the name resolves where
        // the walk checked it.
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        const int n = std::snprintf(un.sun_path, sizeof un.sun_path, "/proc/self/fd/%d/%s", pl.dfd, leaf);
        // snprintf returns the full length, so a name that does not fit is caught here before bind
        // sees a cut one. Closing the socket afterwards leaves its name on disk.
        if (n < 0 || static_cast<size_t>(n) >= sizeof un.sun_path ||
            bind(s, reinterpret_cast<sockaddr *>(&un), static_cast<socklen_t>(sizeof(sa_family_t) + n + 1)) != 0) {
            ind(5078, 50, "bind failed %s: %s\n", path, std::strerror(errno));
            status = raise_to(status, ctx);
        }
        close(s);
        return -1;
    }
    default:
        ind(127972, 50, "Unknown file type %s, skipping %s\n", asm_num(kind), path);
        status = raise_to(status, ctx);
        return -1;
    }
}

// A problem with the link itself is just a warning, raised by the session's setting at the end.
// The record's data is consumed in all cases; losing the stream there is the one direct error.
int hl_create(svsess_t *ctx, sfhead *h, uca *o, Place &pl)
{
    const char *path = h->sf_saverec.sr_filename;
    const char *target = uca_hardlink_path(o);
    int result = ASM_OK;
    Place tp;
    struct stat st {};
    if (Vflag > 1)
        ind(87286, 1000, "'%s' is a link to '%s'.\n", path, target ? target : "");
    if (!target || !*target) {
        ind(87287, 12000, "Missing link name for '%s'.\n", path);
        result = ASM_WARNING;
    } else if (!place(target, false, tp) || fstatat(tp.dfd, tp.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        asm_post(87288, 12000 + errno, false, "Cannot get status on '%s' link target '%s': %s\n",
                 ARGDESC_STRING, path, ARGDESC_STRING, target, ARGDESC_STRING, std::strerror(errno));
        result = ASM_WARNING;
    } else if (S_ISDIR(st.st_mode)) {
        ind(87289, 12000, "About to link '%s' to directory '%s'.\n", path, target);
        result = ASM_WARNING;
    } else if (linkat(tp.dfd, tp.leaf.c_str(), pl.dfd, pl.leaf.c_str(), 0) != 0) {
        asm_post(87290, 12000 + errno, false, "Link to '%s' failed '%s': %s\n", ARGDESC_STRING, target,
                 ARGDESC_STRING, path, ARGDESC_STRING, std::strerror(errno));
        result = ASM_WARNING;
    }
    if (!consume(ctx, h))
        return ASM_ERROR;
    return result == ASM_WARNING ? raise_to(ASM_OK, ctx) : result;
}

}  // namespace

// The caller owns the returned descriptor and closes it; -1 is a failure. leaf, created and follow
// may be null. follow becomes 1 only for an absolute name outside the relocation target that is
// not itself a link made by this run.
int recover_parent(const char *path, int make, std::string *leaf, int *created, int *follow)
{
    Place pl;
    if (!path || !*path || !place(path, make != 0, pl))
        return -1;
    const asm_walk_t *a = get_asm_walk();
    bool in_place = path[0] == '/' && !(a->Mapfrom && a->Mapto && whole_prefix(path, a->Mapto, a->Maptolen));
    if (in_place) {
        std::lock_guard<std::mutex> g(Links_lock);
        in_place = Run_links.count(path) == 0;
    }
    if (leaf)
        *leaf = pl.leaf;
    if (created)
        *created = pl.created;
    if (follow)
        *follow = in_place ? 1 : 0;
    const int fd = pl.dfd;
    pl.dfd = -1;
    return fd;
}

void setRecoveryType(int type) { Recovery_type = type; }
void recov_ux_set_skip_chown(int flag) { Skip_chown = flag; }

// Returns 1 when the path was mapped or needed no mapping, and 0 when it was refused or memory ran
// out, with *path unchanged. *path must come from malloc, since it is freed and replaced.
int map_path(char **path, int kind)
{
    asm_walk_t *a = get_asm_walk();
    if (!path || !*path || !a->Mapfrom || !a->Mapto)
        return 1;
    if (!whole_prefix(*path, a->Mapfrom, a->Mapfromlen))
        return 1;
    // Joined so that exactly one '/' stands between target and rest.
    std::string rest = *path + a->Mapfromlen;
    // From /a to /r, /a/b leaves /b and gives /r/b; with a target of /r/ the '/' of the rest is
    // dropped and the result is the same. An empty rest gives the target alone.
    std::string to(a->Mapto, a->Maptolen);
    if (!to.empty() && to.back() == '/' && !rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    else if ((to.empty() || to.back() != '/') && !rest.empty() && rest[0] != '/')
        to += '/';
    if (has_dotdot(rest)) {
        ind(0, 1000, "%s: refusing `%s': a name holding .. leaves the target\n", "recover", *path);
        return 0;
    }
    std::string out = to + rest;
    char *np = static_cast<char *>(std::malloc(out.size() + 1));
    if (!np) {
        asm_post(87655, 15000 + ENOMEM, false, "Unable to allocate memory for mapping '%s': %s",
                 ARGDESC_STRING, *path, ARGDESC_STRING, std::strerror(ENOMEM));
        return 0;
    }
    std::memcpy(np, out.c_str(), out.size() + 1);
    if (Vflag > 1)
        asm_post(kind ? 5015 : 5016, 1000, false,
                 kind ? "%s: mapping `%s' to `%s'\n" : "%s: mapping hardlink target `%s' to `%s'\n",
                 ARGDESC_STRING, "recover", ARGDESC_STRING, *path, ARGDESC_STRING, np);
    std::free(*path);
    *path = np;
    return 1;
}

int default_recover(svsess_t *ctx, sfhead *h, uca *o)
{
    return unix_recover(ctx, h, o, uasm_recover_data);
}

int unix_recover(svsess_t *ctx, sfhead *h, uca *o, asm_old_data_fn old_data)
{
    saverec *sr = &h->sf_saverec;
    const unsigned kind = static_cast<unsigned>(uca_type(o) & 0xFF);
    Place pl;
    if (!place(sr->sr_filename, true, pl)) {
        ind(127961, 50, "Failed to create %s: %s\n", sr->sr_filename, std::strerror(errno));
        return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
    }
    // A symbolic link (kind 5) is made anew even when it is marked as a hard link. The place is
    // looked up again before hl_create because checkfile may have changed the name.
    if (uca_is_hardlink(o) && kind != 5) {
        if (checkfile(sr, o) == -1)
            return consume(ctx, h) ? ASM_OK : ASM_ERROR;
        Place again;
        if (!place(sr->sr_filename, true, again))
            return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
        return hl_create(ctx, h, o, again);
    }
    // A nonzero answer leaves the file out without counting as an error, so the result is ASM_OK.
    // The leaf "." is the root itself, which exists and is not asked about.
    if (pl.leaf != "." && file_do_checkfile(pl.created, o, sr))
        return consume(ctx, h) ? ASM_OK : ASM_ERROR;
    // A rename answer moved the name: find its place again.
    Place renamed;
    Place *use = &pl;
    if (pl.leaf != "." && kind != 2) {
        if (!place(sr->sr_filename, true, renamed))
            return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
        use = &renamed;
    }
    if (uca_ntattr(o) & (0x800 | 0x4000)) {
        ind(uca_ntattr(o) & 0x800 ? 127958 : 127959, 30,
            "Can't recover compressed or encrypted windows files to this platform, skipping %s\n",
            sr->sr_filename);
        return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
    }
    int status = ASM_OK;
    int fd = kind == 2 && use->leaf == "." ? openat(use->dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                          : make_object(ctx, sr, o, *use, status);
    if (status != ASM_OK) {
        if (fd >= 0)
            close(fd);
        return consume(ctx, h) ? status : ASM_ERROR;
    }
    // The data is left unread on this path, so it has to be an error at once: asm_recover ends the
    // run on it.
    if (old_form(h) && !old_data) {
        if (fd >= 0)
            close(fd);
        ind(32211, 50, "write failed to %s: %s\n", sr->sr_filename, "old chunked data form");
        return ASM_ERROR;
    }
    fhandle_t f;
    // Only a regular file's descriptor goes into the handle; for other kinds it holds -1, and
    // their metadata goes through mt.
    fhandle_init(&f, kind == 1 ? fd : -1);
    f.bucketless = bucketless(h);
    f.asdf = old_form(h) ? 0 : 1;
    asm_t *a = get_asm_t_varp();
    a->xdrs = &ctx->sv_xdr;
    a->mode = 'r';
    a->stop_on_warning = static_cast<int>(ctx->sv_stop_on_error);
    asm_entry_t e{sr->sr_filename, a, nullptr};
    // Metadata sections reach the object through its own descriptor or its
    // parent's, never through its name again.
    const asm_md_target mt{fd, use->dfd, use->leaf.c_str(), kind == 5 ? 1 : 0};
    // Points at a local, so it must be cleared before this function returns.
    asm_md_target_set(&mt);
    if (old_form(h))
        old_data(ctx, h, o, &f);
    else
        asdf_recover(a, &e, o, &f);
    status = f.status;
    uint32_t sum = 0;
    if (!xdr_checksum(&ctx->sv_xdr, &sum)) {
        ind(5041, 50, "Unable to read checksum from save stream\n", "");
        status = ASM_ERROR;
    }
    // A file of 8192 bytes ending in a 4096-byte hole reaches offset 8192 but may be just 4096
    // long on disk, and ftruncate extends it. With 1000 bytes expected and 900 reached, the file
    // is reported as shrunk by 100 and the status is raised.
    if (kind == 1 && status == ASM_OK) {
        uint64_t expected = uca_size(o);
        // A size whose low 32 bits are all ones is not taken as a real length unless the extended
        // type is 5, 6 or 8; the offset reached is used instead, and no size change is reported.
        if ((expected & 0xFFFFFFFFu) == 0xFFFFFFFFu && uca_exttype(o) != 5 && uca_exttype(o) != 6 &&
            uca_exttype(o) != 8)
            expected = f.offset;
        // A hole at the end moved the position without writing.
        if (f.offset == expected && ftruncate(fd, static_cast<off_t>(expected)) != 0)
            status = raise_to(status, ctx);
        // A log-module file (its log section seen) may have grown while saved.
        if (f.offset != expected && !f.logged) {
            const bool shrunk = f.offset < expected;
            const uint64_t diff = shrunk ? expected - f.offset : f.offset - expected;
            asm_post(127975, 30, false, "`%s' %s by %s bytes during save\n", ARGDESC_STRING, sr->sr_filename,
                     ARGDESC_STRING, shrunk ? "shrunk" : "grew", ARGDESC_STRING,
                     asm_num(static_cast<long long>(diff)));
            status = raise_to(status, ctx);
        }
    }
    // A directory for which uca_is_xdev_fileno holds keeps the owner, mode and times it has on
    // disk, unless place had to make directories on the way. For everything else they are set
    // after the data, since writing would change the times again.
    const bool mount_kept = kind == 2 && uca_is_xdev_fileno(o) && pl.created <= 0;
    if (!mount_kept)
        set_attrs(use->dfd, use->leaf, fd, o, kind, f.keepmode != 0);
    // The owner change dropped a file capability: set it again.
    if (xattr_cap_kept(&f)) {
        set_linux_cap_attr(sr->sr_filename, &f);
        if (f.status > status)
            status = raise_to(status, ctx);
    }
    asm_md_target_set(nullptr);
    fhandle_end(&f);
    // close can report a write error that was held back until now, so its result counts.
    if (fd >= 0 && close(fd) != 0) {
        std::fprintf(stderr, "%s: %s\n", sr->sr_filename, std::strerror(errno));
        status = raise_to(status, ctx);
    }
    return status;
}

int default_verify(svsess_t *ctx, sfhead *h, uca *o)
{
    saverec *sr = &h->sf_saverec;
    const char *path = sr->sr_filename;
    if (old_form(h)) {
        ind(32206, 50, "Can't verify pre-Corvane 4.1 save stream for %s\n", path);
        return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
    }
    Place pl;
    struct stat st {};
    // Looks the name up with make off, so a verify creates no directories.
    if (!place(path, false, pl) || fstatat(pl.dfd, pl.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ind(32207, 50, "Unable to stat file %s: %s", path, std::strerror(errno));
        return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
    }
    fhandle_t f;
    fhandle_init(&f, -1);
    f.bucketless = bucketless(h);
    f.asdf = 1;
    f.noattrs = f.nosizecheck = 1;
    // Indexed by kind. A zero slot, or a kind past the end, is treated like a changed type: the
    // data is then read past, not compared.
    static const mode_t bits[] = {0, S_IFREG, S_IFDIR, S_IFBLK, S_IFCHR, S_IFLNK, S_IFSOCK, 0, S_IFIFO};
    const unsigned kind = static_cast<unsigned>(uca_type(o) & 0xFF);
    if (kind >= sizeof bits / sizeof bits[0] || !bits[kind] || (st.st_mode & S_IFMT) != bits[kind]) {
        f.type_changed = f.nodata = 1;
    } else {
        // A different size settles the result, so the data is not compared. A changed time alone
        // still lets the comparison go on.
        if (static_cast<uint64_t>(st.st_size) != uca_size(o) && kind == 1)
            f.size_changed = f.nodata = 1;
        if (st.st_mtime != uca_mtime(o) || st.st_ctime != uca_ctime(o))
            f.time_changed = 1;
    }
    if (uca_is_hardlink(o))
        f.nodata = 1;
    if (kind == 1 && !f.nodata) {
        f.fd = openat(pl.dfd, pl.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (f.fd < 0) {
            ind(32252, 50, "cannot open %s: %s\n", path, std::strerror(errno));
            f.status = raise_to(f.status, ctx);
            f.nodata = 1;
        }
    }
    asm_t *a = get_asm_t_varp();
    a->xdrs = &ctx->sv_xdr;
    // Mode v goes with the comparison in asdf_recover. The block is not local to this call, so the
    // mode is put back to r afterwards.
    a->mode = f.nodata ? 'r' : 'v';
    asm_entry_t e{path, a, nullptr};
    if (f.nodata) {
        if (!consume_filedata(&ctx->sv_xdr, 0, f.bucketless))
            f.status = ASM_ERROR;
    } else {
        asdf_recover(a, &e, o, &f);
    }
    a->mode = 'r';
    f.data_changed = f.mismatch;
    // A changed time alone gives "changed since save", a changed size or content alone gives DATA
    // MISMATCH, and both together give "modified since save".
    const bool meta = f.type_changed || f.time_changed, data = f.data_changed || f.size_changed;
    if (meta && data)
        ind(32208, 50, "%s has been modified since save.\n", path);
    else if (meta)
        ind(32209, 50, "%s has been changed since save.\n", path);
    else if (data)
        ind(32210, 50, "DATA MISMATCH FOR %s.\n", path);
    uint32_t sum = 0;
    if (!xdr_checksum(&ctx->sv_xdr, &sum)) {
        ind(5041, 50, "Unable to read checksum from save stream\n", "");
        f.status = ASM_ERROR;
    }
    if (f.fd >= 0)
        close(f.fd);
    fhandle_end(&f);
    return f.status;
}

int recover_sr(svsess_t *ctx, sfhead *h, uca *attrs)
{
    asm_walk_t *a = get_asm_walk();
    if (!ctx->sv_asmt)
        ctx->sv_asmt = a;
    saverec *sr = &h->sf_saverec;
    int result = ASM_OK;
    const char *module = "uasm";
    // Save-set data-file and CDSF clients name their module by name space.
    if (const uint32_t ns = get_client_namespace(); ns == 12 || ns == 14) {
        module = ns == 12 ? "ssdfasm" : "cdsfasm";
        DPRINTF(ns == 12 ? 5 : 3, ns == 12 ? "set ssdf asm\n"
                                           : "Name space and respective recover ASMs set to CDSF.\n");
        if (!find_asmrfunc(module)) {
            asm_post(0, 5000, false, ns == 12 ? "cannot find ssdf asm\n" : "cannot find cdsf asm\n");
            result = ASM_ERROR;
            goto done;
        }
    }
    // Every id in the chain must be known, and the last one names the module: X followed by Y runs
    // Y. This also overrides a module chosen by name space. With neither, the module stays uasm.
    for (asmrec *r = sr->sr_ar; r; r = r->ar_next) {
        if (!r->ar_info || !r->ar_info->id_str) {
            ind(32202, 50, "no ASM id found for %s\n", sr->sr_filename);
            result = consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
            goto done;
        }
        if (!find_asmrfunc(r->ar_info->id_str)) {
            if (Asm_extern_recover && !a->Nflg) {
                result = Asm_extern_recover(ctx, h, attrs);
                goto done;
            }
            // Another program's data: not recovered here, kept in step.
            ind(32202, 50, "no ASM id found for %s\n", sr->sr_filename);
            result = consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
            goto done;
        }
        module = r->ar_info->id_str;
    }
    if (uca_is_dircont(attrs)) {
        if (Vflag > 1)
            asm_post(0, 1000, false, "%s -r %s\n", ARGDESC_STRING, module, ARGDESC_STRING, sr->sr_filename);
        result = consume(ctx, h) ? ASM_OK : ASM_ERROR;
        goto done;
    }
    if (Vflag > 0) {
        // The lock, when there is one, keeps output whole between threads and covers the static
        // counter too. The dot comes at the 20th file, the 40th and so on.
        if (a->Interactlock)
            pthread_mutex_lock(a->Interactlock);
        static int counter = 0;
        if (Recovery_type == 1 || Recovery_type == 2) {
            if (++counter == 20) {
                counter = 0;
                std::fputs(".", stdout);
                std::fflush(stdout);
            }
        } else {
            asm_post(0, 2, false, "%s -r %s%s\n", ARGDESC_STRING, module, ARGDESC_STRING, sr->sr_filename,
                     ARGDESC_STRING, "");
        }
        if (a->Interactlock)
            pthread_mutex_unlock(a->Interactlock);
    }
    if (credcheck(uca_type(attrs), uca_uid(attrs), uca_gid(attrs), uca_mode(attrs)) != 0) {
        if (a->Perm == 3 || (uca_type(attrs) & 0x20000000u))
            ind(32221, 50, "Cannot recover `%s' -- must be owner\n", sr->sr_filename);
        else
            ind(32204, 50, "Permission denied for recover of `%s'", sr->sr_filename);
        result = consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
        goto done;
    }
    // Nflg goes as far as the listing and the permission check, then reads past the data without
    // making anything.
    if (a->Nflg) {
        result = consume(ctx, h) ? ASM_OK : ASM_ERROR;
        goto done;
    }
    if (a->Mode == 'r') {
        const asmrfunc *rf = find_asmrfunc(module);
        result = rf && rf->recover ? rf->recover(ctx, h, attrs) : default_recover(ctx, h, attrs);
    } else {
        result = default_verify(ctx, h, attrs);
    }
    if (result == ASM_WARNING && ctx->sv_stop_on_error)
        result = ASM_ERROR;
done:
    // Every path through this function ends here, so the error count is raised in one place, once
    // for a record that did not end in ASM_OK.
    if (result != ASM_OK)
        asm_incr_recover_errors();
    return result;
}

int asm_recover(svsess_t *ctx, char **prefixes)
{
    asm_walk_t *a = get_asm_walk();
    if (!ctx->sv_asmt)
        ctx->sv_asmt = a;
    int run = ASM_OK;
    for (;;) {
        sfhead h{};
        // A head that failed halfway may hold allocated parts, so the __xdr pass is made on this
        // path too.
        if (!xdr_sfhead(&ctx->sv_xdr, &h)) {
            xdr_sfhead(&__xdr, &h);
            ind(5008, 50, "invalid save stream\n", "");
            run = ASM_ERROR;
            break;
        }
        if (!h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        uca *o = uca_alloc();
        int status = ASM_OK;
        if (!o) {
            xdr_sfhead(&__xdr, &h);
            run = ASM_ERROR;
            break;
        }
        if (!uca_get(&h.sf_saverec, o)) {
            status = consume(ctx, &h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
        } else {
            // An empty list wants everything. Prefixes are compared with the name as saved, before
            // map_path changes it.
            bool wanted = !prefixes || !prefixes[0];
            for (char **p = prefixes; p && *p && !wanted; ++p)
                wanted = whole_prefix(h.sf_saverec.sr_filename, *p, std::strlen(*p));
            if (wanted && a->Mapfrom) {
                // Both ends of a hard link are mapped, or the new name would point at a target
                // outside the relocated tree. A failed mapping turns the record into a skipped one
                // and leaves the run's status alone.
                wanted = map_path(&h.sf_saverec.sr_filename, 1) != 0;
                if (wanted && uca_is_hardlink(o) && (uca_type(o) & 0xFF) != 5)
                    wanted = map_path(uca_hardlink_path_addr(o), 0) != 0;
            }
            if (!wanted) {
                if (Vflag > 1)
                    asm_post(32201, 1000, false, "%s: skipping %s%s\n", ARGDESC_STRING, "recover",
                             ARGDESC_STRING, h.sf_saverec.sr_filename, ARGDESC_STRING, "");
                status = consume(ctx, &h) ? ASM_OK : ASM_ERROR;
            } else {
                std::snprintf(a->Name, ASM_NAME_MAX, "%s", h.sf_saverec.sr_filename);
                status = recover_sr(ctx, &h, o);
            }
        }
        uca_free(o);
        xdr_sfhead(&__xdr, &h);
        // run keeps the worst status so far. A warning lets the next record go on; an error ends
        // the loop, since the stream may be out of step.
        if (status > run)
            run = status;
        if (run == ASM_WARNING && ctx->sv_stop_on_error)
            run = ASM_ERROR;
        if (run == ASM_ERROR)
            break;
    }
    return run;
}
