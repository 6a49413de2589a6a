// The recover driver: save files become files again, resolved below the target, relocated if asked.
#include "qvr/lib/asm/recover/asm_recover.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/recover/asm_frecover.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_metadata.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/recover/asm_olddata.h"
#include "qvr/lib/asm/recover/asm_rplace.h"
#include "qvr/lib/asm/recover/asm_rpool.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_xattr.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

std::string progname()
{
    char buf[256];
    const char *n = qj_get_progname(buf, sizeof buf);
    return n && *n ? n : "recover";
}

int Recovery_type = 0;
std::mutex Links_lock;
std::set<std::string> Run_links;             // absolute links this run made in place
std::map<std::string, std::string> Renamed;  // names this run recovered under another (-i R)
std::mutex Made_lock;
std::set<std::pair<dev_t, ino_t>> Made_dirs;  // the directories this run made

int raise_to(int status, const svsess_t *ctx)
{
    const int r = ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
    return status > r ? status : r;
}

// A file the conflict check kept: as asked, or, when it was not to be kept,
// not recovered.
int kept_status(const svsess_t *ctx)
{
    return checkfile_failed() ? raise_to(ASM_OK, ctx) : ASM_OK;
}

void ind(int num, int sev, const char *fmt, const char *a, const char *b = nullptr)
{
    if (b)
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        asm_post(num, sev, false, fmt, ARGDESC_STRING, a);
}

bool bucketless(const sfhead *h)
{
    return h->sf_magic == SF_MAGIC3;
}
bool old_form(const sfhead *h)
{
    return h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4;
}

// Skips the rest of the save file and its checksum; false when the stream
// did not stay in step.
bool consume(svsess_t *ctx, const sfhead *h, uint32_t *stored = nullptr)
{
    const bool ok = old_form(h) ? holey_skip_old(&ctx->sv_xdr)
                                : consume_filedata(&ctx->sv_xdr, 0, bucketless(h));
    uint32_t sum = 0;
    if (stored)
        *stored = 0;
    if (!xdr_checksum(&ctx->sv_xdr, &sum)) {
        asm_post(87656, 15000, false, "XDR checksum failed.\n");
        return false;
    }
    if (objstr_mode() && !objstr_dup_sf_chksum(sum)) {
        DPRINTF(1, "objstr_dup_sf_chksum() failed\n");
        return false;
    }
    if (stored)
        *stored = sum;
    return ok;
}

bool skip_bytes(XDR *x, uint64_t n)
{
    char scratch[9000];
    for (n = (n + 3) & ~uint64_t{3}; n > 0;) {
        const uint32_t k = n < sizeof scratch ? static_cast<uint32_t>(n) : sizeof scratch;
        if (!XDR_GETBYTES(x, scratch, k))
            return false;
        n -= k;
    }
    return true;
}

// Reads past what follows a continuation header met between save files:
// the rest of a file whose header is in an earlier save set, and its
// checksum. The header's magic names the old form; sections and buckets
// are told apart by their first word.
bool skip_continued(svsess_t *ctx, const sfhead *h)
{
    sfhead form{};
    form.sf_magic = h->sf_magic;
    if (!old_form(h)) {
        XDR *x = &ctx->sv_xdr;
        uint32_t first = 0, second = 0;
        if (!__qjmo_xdr_uint32_t(x, &first))
            return false;
        if (first == 0) {  // the end section
            uint32_t sum = 0;
            return __qjmo_xdr_uint32_t(x, &second) && second == 0 && xdr_checksum(x, &sum);
        }
        // A first bucket's length counts the section header it carries.
        if (!__qjmo_xdr_uint32_t(x, &second) || (first == 1 && second < 8) ||
            second > ASDF_SECTION_MAX || !skip_bytes(x, second))
            return false;
        form.sf_magic = first == 1 ? SF_MAGIC2 : SF_MAGIC3;
    }
    return consume(ctx, &form);
}

bool whole_prefix(const char *path, const char *prefix, size_t n)
{
    if (n == 0 || std::strncmp(path, prefix, n) != 0)
        return false;
    return prefix[n - 1] == '/' || path[n] == '\0' || path[n] == '/';
}

bool relocating(const asm_t *a)
{
    return a->Mapfrom && a->Mapto;
}

// Inside the relocation target (whole components).
bool in_target(const asm_t *a, const char *path)
{
    return relocating(a) && whole_prefix(path, a->Mapto, a->Maptolen);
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

void give_back(int fd);

// A name's parent, opened as a directory, and its last component.
struct Place {
    int dfd = -1;
    bool lent = false;  // the parent memo's descriptor: given back, not closed
    std::string leaf;
    int created = 0;
    Place() = default;
    Place(const Place &) = delete;
    // Assigning lets the descriptor held before go (pl = Place{}).
    Place &operator=(Place &&o) noexcept
    {
        if (this != &o) {
            let_go();
            dfd = o.dfd;
            lent = o.lent;
            o.dfd = -1;
            o.lent = false;
            leaf = std::move(o.leaf);
            created = o.created;
        }
        return *this;
    }
    ~Place() { let_go(); }
    void let_go()
    {
        if (dfd >= 0 && lent)
            give_back(dfd);
        else if (dfd >= 0)
            close(dfd);
        dfd = -1;
        lent = false;
    }
};

// The directory of parts below root in one call, by the kernel's own walk,
// which refuses every link and every step out of root as the walk by
// components does: -1 when that walk is needed (something missing, refused,
// too long, or a kernel without openat2), which then gives the answer.
int open_beneath(int root, const std::vector<std::string> &parts)
{
    std::string rel;
    for (const auto &c : parts) {
        if (!rel.empty())
            rel += '/';
        rel += c;
    }
    if (rel.size() >= PATH_MAX)
        return -1;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int saved = errno;
    const long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    errno = saved;
    return fd >= 0 ? static_cast<int>(fd) : -1;
}

// The components of a relative name, "." and empty ones left out.
std::vector<std::string> components(const std::string &rest)
{
    std::vector<std::string> parts;
    for (size_t i = 0; i < rest.size();) {
        size_t j = rest.find('/', i);
        if (j == std::string::npos)
            j = rest.size();
        if (j > i && rest.compare(i, j - i, ".") != 0)
            parts.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The parent below a root that this thread last resolved: each file asks
// for it twice or more (its conflict check, its create). A directory this
// run made, on any thread, and still 0700 and the run's own (its record's
// attributes wait for the run's end) is kept for the files after it too; one
// that was there is resolved afresh for every file. A stream's start or end,
// or a rename this run makes (it may replace a directory), makes every
// thread's memo stale.
// The memo's descriptor is lent, not copied, to the names resolved through
// it; one it lets go while lent is closed when its last loan comes back.
std::atomic<uint64_t> Parent_generation{0};
struct parent_memo {
    int depth = 0;
    uint64_t file = 0;  // the save file being recovered, counted per thread
    int fd = -1;
    int lent = 0;  // loans of fd out
    uint64_t generation = 0;
    uint64_t stored_for = 0;                   // the file that resolved it
    bool made = false;                         // this run made the directory
    std::string key;                           // root, a NUL, the parent's components joined by "/"
    std::vector<std::pair<int, int>> retired;  // descriptors let go while lent, and their loans
    void forget()
    {
        if (fd >= 0 && lent > 0)
            retired.emplace_back(fd, lent);
        else if (fd >= 0)
            close(fd);
        fd = -1;
        lent = 0;
        key.clear();
    }
    // Lent as the memo's own: it is closed with its last loan.
    int lend_alone(int d)
    {
        retired.emplace_back(d, 1);
        return d;
    }
    void give_back(int d)
    {
        if (d == fd && lent > 0) {
            --lent;
            return;
        }
        for (auto it = retired.begin(); it != retired.end(); ++it)
            if (it->first == d) {
                if (--it->second == 0) {
                    close(d);
                    retired.erase(it);
                }
                return;
            }
    }
    ~parent_memo()
    {
        forget();
        for (const auto &r : retired)
            close(r.first);
    }
};
thread_local parent_memo Memo;

void give_back(int fd)
{
    const int saved = errno;
    Memo.give_back(fd);
    errno = saved;
}

// One save file's recover: the memo is asked only inside one.
struct parent_scope {
    parent_scope()
    {
        if (Memo.depth++ == 0)
            ++Memo.file;
    }
    ~parent_scope() { --Memo.depth; }
    parent_scope(const parent_scope &) = delete;
    parent_scope &operator=(const parent_scope &) = delete;
};

std::string memo_key(const std::string &root, const std::vector<std::string> &parts)
{
    std::string key = root;
    key += '\0';
    for (const auto &c : parts) {
        key += c;
        key += '/';
    }
    return key;
}

// The directory open as fd is one this run made, and nobody else may yet
// change what it holds: 0700 and owned by the recovering user.
bool made_and_private(int fd)
{
    {
        std::lock_guard<std::mutex> g(Made_lock);
        if (Made_dirs.empty())
            return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 ||
        st.st_uid != geteuid())
        return false;
    std::lock_guard<std::mutex> g(Made_lock);
    return Made_dirs.count({st.st_dev, st.st_ino}) != 0;
}

// Opens (making with 0700 when asked) every directory of rest below root,
// one component at a time (so names longer than PATH_MAX are reached), and
// without following links unless follow. rest is relative.
// shown: how messages name root ("./", "/", the target).
bool walk_below(int root, const std::string &rest, bool make, Place &pl, const std::string &shown,
                bool follow = false)
{
    const int nofollow = follow ? 0 : O_NOFOLLOW;
    std::vector<std::string> parts = components(rest);
    pl.leaf = parts.empty() ? "." : parts.back();
    if (!parts.empty())
        parts.pop_back();
    if (!follow && !parts.empty()) {
        pl.dfd = open_beneath(root, parts);
        if (pl.dfd >= 0)
            return true;
    }
    int fd = root == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : dup(root);
    if (fd < 0)
        return false;
    std::string so_far = shown;  // the directories opened so far, as messages name them
    for (auto &c : parts) {
        so_far += c;
        int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | nofollow | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) {
            if (Vflag > 1)
                ind(5091, 10, "createdirs: %s mode 700%s\n", c.c_str(), "");
            const bool made = mkdirat(fd, c.c_str(), 0700) == 0;
            if (made)
                pl.created = 1;
            else if (errno != EEXIST) {
                ind(43701, 50, "Failed to create directory %s: %s\n", so_far.c_str(),
                    std::strerror(errno));
                close(fd);
                return false;
            }
            next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | nofollow | O_CLOEXEC);
            if (made && next >= 0)
                recover_note_made_dir(next);
        }
        so_far += '/';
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
    const asm_t *a = get_asm_t_varp();
    std::string p = path;
    std::string root;
    if (in_target(a, path)) {
        root = std::string(a->Mapto, a->Maptolen);
        p = p.substr(a->Maptolen);
    } else if (relocating(a)) {
        // A relocated recover writes nothing outside its target.
        errno = EPERM;
        return false;
    } else if (p[0] != '/') {
        root = ".";
    }
    if (!root.empty()) {
        if (has_dotdot(p)) {
            errno = EPERM;
            return false;
        }
        std::string key;
        // Read before the walk: a rename meanwhile makes what it finds stale.
        const uint64_t generation = Parent_generation.load(std::memory_order_acquire);
        if (Memo.depth > 0) {
            std::vector<std::string> parts = components(p);
            pl.leaf = parts.empty() ? "." : parts.back();
            if (!parts.empty())
                parts.pop_back();
            key = memo_key(root, parts);
            if (Memo.fd >= 0 && Memo.key == key && Memo.generation == generation &&
                (Memo.made || Memo.stored_for == Memo.file)) {
                pl.dfd = Memo.fd;
                pl.lent = true;
                ++Memo.lent;
                // What a directory this run made holds, this run put there:
                // a name taken in it meanwhile fails the link, not the check.
                pl.created = Memo.made ? 1 : 0;
                return true;
            }
        }
        // The working directory is reached as the kernel's own, not opened
        // again for every name.
        const bool cwd = root == ".";
        int r = cwd ? AT_FDCWD : open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A relocation target the user named is made when it is missing.
        if (r < 0 && errno == ENOENT && make && root != ".") {
            for (size_t i = root.find('/', 1);; i = root.find('/', i + 1)) {
                const std::string dir = root.substr(0, i);
                if (!dir.empty() && mkdir(dir.c_str(), 0700) == 0)
                    pl.created = 1;
                else if (!dir.empty() && errno != EEXIST) {
                    ind(43701, 50, "Failed to create directory %s: %s\n", dir.c_str(),
                        std::strerror(errno));
                    return false;
                }
                if (i == std::string::npos)
                    break;
            }
            r = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (pl.created)
                recover_note_made_dir(r);
        }
        if (r < 0 && !cwd)
            return false;
        const bool ok = walk_below(r, p, make, pl,
                                   cwd                  ? "./"
                                   : root.back() == '/' ? root
                                                        : root + '/');
        if (!cwd)
            close(r);
        if (ok && !key.empty()) {
            Memo.forget();
            Memo.generation = generation;
            Memo.stored_for = Memo.file;
            Memo.made = pl.created != 0 || made_and_private(pl.dfd);
            Memo.fd = pl.dfd;
            Memo.lent = 1;
            pl.lent = true;
            Memo.key = std::move(key);
        }
        return ok;
    }
    {
        std::lock_guard<std::mutex> g(Links_lock);
        for (size_t i = p.find('/', 1); i != std::string::npos; i = p.find('/', i + 1))
            if (Run_links.count(p.substr(0, i))) {
                errno = ELOOP;
                return false;
            }
    }
    // The system's directories are trusted as they are (their links are
    // followed); only the missing ones are made.
    int r = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r < 0)
        return false;
    const bool ok = walk_below(r, p.substr(1), make, pl, "/", true);
    close(r);
    return ok;
}

void note_link(const char *path)
{
    if (path[0] != '/')
        return;
    if (in_target(get_asm_t_varp(), path))
        return;
    std::lock_guard<std::mutex> g(Links_lock);
    Run_links.insert(path);
}

// The name under which this run recovered the file first saved as path.
std::string recovered_name(const char *path)
{
    std::lock_guard<std::mutex> g(Links_lock);
    const auto it = Renamed.find(path);
    return it == Renamed.end() ? path : it->second;
}

// The saved name already is a name of the target's file (a recover over the
// tree it made before): nothing to link.
bool already_linked(const Place &pl, const struct stat &target)
{
    struct stat now {};
    return fstatat(pl.dfd, pl.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == target.st_dev && now.st_ino == target.st_ino;
}

// A later name linked to the first; the save file (no data) is read already.
int hl_create(svsess_t *ctx, sfhead *h, uca *o, Place &pl)
{
    const char *path = h->sf_saverec.sr_filename;
    // A first name renamed on the way (-i R) is what the later names join.
    const std::string first = recovered_name(uca_hardlink_path(o));
    const char *target = first.c_str();
    int result = ASM_OK;
    Place tp;
    struct stat st {};
    if (Vflag > 1)
        ind(87286, 1000, "'%s' is a link to '%s'.\n", path, target ? target : "");
    if (!target || !*target) {
        ind(87287, 12000, "Missing link name for '%s'.\n", path);
        result = ASM_WARNING;
    } else if (relocating(get_asm_t_varp()) && !in_target(get_asm_t_varp(), target)) {
        // A second name of a file outside the target would give the
        // target's owner that file.
        asm_post(0, 12000 + EPERM, false,
                 "Link to '%s' refused for '%s': the target is outside `%s'\n", ARGDESC_STRING,
                 target, ARGDESC_STRING, path, ARGDESC_STRING, get_asm_t_varp()->Mapto);
        result = ASM_WARNING;
    } else if (!place(target, false, tp) ||
               fstatat(tp.dfd, tp.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        asm_post(87288, 12000 + errno, false, "Cannot get status on '%s' link target '%s': %s\n",
                 ARGDESC_STRING, path, ARGDESC_STRING, target, ARGDESC_STRING,
                 std::strerror(errno));
        result = ASM_WARNING;
    } else if (S_ISDIR(st.st_mode)) {
        ind(87289, 12000, "About to link '%s' to directory '%s'.\n", path, target);
        result = ASM_WARNING;
    } else if (!already_linked(pl, st)) {
        // Linked under a temporary name and renamed over the saved one, so
        // that what stands there stays until the link exists.
        const std::string tmp = recover_temp_make(pl.dfd, [&](int d, const char *name) {
            return linkat(tp.dfd, tp.leaf.c_str(), d, name, 0);
        });
        const bool replace = checkfile_allowed(h->sf_saverec.sr_filename) != 0;
        const int r = tmp.empty()
                          ? -1
                          : recover_commit(pl.dfd, tmp, pl.leaf, &h->sf_saverec, o, replace);
        if (r < 0) {
            asm_post(87290, 12000 + errno, false, "Link to '%s' failed '%s': %s\n", ARGDESC_STRING,
                     target, ARGDESC_STRING, h->sf_saverec.sr_filename, ARGDESC_STRING,
                     std::strerror(errno));
            result = ASM_WARNING;
        }
    }
    return result == ASM_WARNING ? raise_to(ASM_OK, ctx) : result;
}

}  // namespace

namespace {

bool parent_of(const char *path, int make, Place &pl, std::string *leaf, int *created, int *follow)
{
    if (!path || !*path || !place(path, make != 0, pl))
        return false;
    const asm_t *a = get_asm_t_varp();
    bool in_place = path[0] == '/' && !relocating(a);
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
    return true;
}

}  // namespace

int recover_parent(const char *path, int make, std::string *leaf, int *created, int *follow)
{
    Place pl;
    if (!parent_of(path, make, pl, leaf, created, follow))
        return -1;
    if (pl.lent)
        return fcntl(pl.dfd, F_DUPFD_CLOEXEC, 0);
    const int fd = pl.dfd;
    pl.dfd = -1;
    return fd;
}

int recover_parent_lend(const char *path, int make, std::string *leaf, int *created, int *follow)
{
    Place pl;
    if (!parent_of(path, make, pl, leaf, created, follow))
        return -1;
    const int fd = pl.lent ? pl.dfd : Memo.lend_alone(pl.dfd);
    pl.dfd = -1;
    pl.lent = false;
    return fd;
}

void recover_parent_return(int fd)
{
    if (fd >= 0)
        give_back(fd);
}

void recover_parents_changed()
{
    Parent_generation.fetch_add(1, std::memory_order_acq_rel);
    Memo.forget();
}

int recover_open_dir(const char *path, const struct stat &made)
{
    std::string leaf;
    const int dfd = recover_parent(path, 0, &leaf, nullptr, nullptr);
    if (dfd < 0)
        return -1;
    const int fd = openat(dfd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dfd);
    struct stat now {};
    if (fd >= 0 &&
        (fstat(fd, &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino)) {
        close(fd);
        return -1;
    }
    return fd;
}

void recover_note_made_dir(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        return;
    std::lock_guard<std::mutex> g(Made_lock);
    Made_dirs.emplace(st.st_dev, st.st_ino);
}

void recover_made_dirs_forget()
{
    recover_dirs_kept_forget();
    std::lock_guard<std::mutex> g(Made_lock);
    Made_dirs.clear();
}

void setRecoveryType(int type)
{
    Recovery_type = type;
}
void recover_note_link(const char *path)
{
    note_link(path);
}
void recover_note_rename(const char *path, const char *recovered)
{
    if (!path || !recovered)
        return;
    std::lock_guard<std::mutex> g(Links_lock);
    // A renamed name that is taken too is renamed again: its first name
    // follows to the last one.
    for (auto &[from, to] : Renamed)
        if (to == path)
            to = recovered;
    Renamed[path] = recovered;
}
int recover_consume(svsess_t *ctx, const sfhead *h)
{
    return consume(ctx, h) ? 1 : 0;
}

int map_path(char **path, int kind)
{
    asm_t *a = get_asm_t_varp();
    if (!path || !*path || !a->Mapfrom || !a->Mapto)
        return 1;
    // Whole components, not a plain byte prefix: /data never turns
    // /database. A name outside the source has no place in the target.
    if (!whole_prefix(*path, a->Mapfrom, a->Mapfromlen)) {
        if (kind)
            asm_post(0, 1000, false, "%s: skipping `%s': not below the relocated `%s'\n",
                     ARGDESC_STRING, progname().c_str(), ARGDESC_STRING, *path, ARGDESC_STRING,
                     a->Mapfrom);
        else
            asm_post(0, 1000, false,
                     "%s: refusing hardlink target `%s': not below the relocated `%s'\n",
                     ARGDESC_STRING, progname().c_str(), ARGDESC_STRING, *path, ARGDESC_STRING,
                     a->Mapfrom);
        return 0;
    }
    // Joined so that exactly one '/' stands between target and rest.
    std::string rest = *path + a->Mapfromlen;
    std::string to(a->Mapto, a->Maptolen);
    if (!to.empty() && to.back() == '/' && !rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    else if ((to.empty() || to.back() != '/') && !rest.empty() && rest[0] != '/')
        to += '/';
    if (has_dotdot(rest)) {
        ind(0, 1000, "%s: refusing `%s': a name holding .. leaves the target\n", progname().c_str(),
            *path);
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
                 ARGDESC_STRING, progname().c_str(), ARGDESC_STRING, *path, ARGDESC_STRING, np);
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
    // Only a small whole regular file may go to a worker; anything else, and
    // any name a file in flight makes or lies in, finds every one of them in.
    const bool small = recover_pool_ready() && (uca_type(o) & 0xFF) == 1 && !uca_is_hardlink(o) &&
                       uca_is_asdf(o) && uca_size(o) <= RECOVER_POOL_FILE_MAX;
    if (!small || recover_pool_in_flight(sr->sr_filename))
        recover_pool_drain();
    Place pl;
    if (!place(sr->sr_filename, true, pl)) {
        ind(127961, 50, "Failed to create %s: %s\n", sr->sr_filename, std::strerror(errno));
        return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
    }
    // Any later name of a file, a symbolic link's among them, is linked to
    // the recovered first name.
    if (uca_is_hardlink(o)) {
        if (checkfile(sr, o) == -1)
            return consume(ctx, h) ? kept_status(ctx) : ASM_ERROR;
        // Read to its end first: the record's checksum comes after its
        // (empty) data, and a changed link target must not be linked.
        uint32_t stored = 0;
        if (!consume(ctx, h, &stored))
            return ASM_ERROR;
        if (!recover_record_matches(h, stored))
            return raise_to(ASM_OK, ctx);
        Place again;
        if (!place(sr->sr_filename, true, again))
            return raise_to(ASM_OK, ctx);
        return hl_create(ctx, h, o, again);
    }
    if (pl.leaf != "." && asm_do_checkfile(pl.created, o, sr))
        return consume(ctx, h) ? kept_status(ctx) : ASM_ERROR;
    const int created = pl.created;
    pl = Place{};
    // The attributes, not the header, say how the data are framed: the
    // oldest header form also carries sections, in chunks.
    const bool sections = uca_is_asdf(o) != 0;
    if (!sections && !old_data) {
        ind(32211, 50, "write failed to %s: %s\n", sr->sr_filename, "old chunked data form");
        return ASM_ERROR;
    }
    fhandle_t f;
    if (asm_init_recover_handle(ctx, h, o, &f) != ASM_OK) {
        const int status = f.status;
        return consume(ctx, h) ? status : ASM_ERROR;
    }
    asm_open_recover_handle(ctx, h, o, &f);
    asm_t *a = get_asm_t_varp();
    a->xdrs = &ctx->sv_xdr;
    a->mode = 'r';
    a->stop_on_warning = static_cast<int>(ctx->sv_stop_on_error);
    asm_entry_t e{sr->sr_filename, a, nullptr};
    if (!sections)
        old_data(ctx, h, o, &f);
    else if (objstr_mode())
        asdf_recover_objstr(a, &e, o, &f);
    else
        asdf_recover(a, &e, o, &f);
    asm_fini_recover_handle(ctx, h, o, &f, created);
    fhandle_end(&f);
    return f.status;
}

int default_verify(svsess_t *ctx, sfhead *h, uca *o)
{
    saverec *sr = &h->sf_saverec;
    const char *path = sr->sr_filename;
    if (!uca_is_asdf(o)) {
        ind(32206, 50, "Can't verify pre-Corvane 4.1 save stream for %s\n", path);
        return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
    }
    fhandle_t f;
    asm_init_verify_handle(ctx, h, o, &f);
    Place pl;
    struct stat st {};
    if (!place(path, false, pl) ||
        fstatat(pl.dfd, pl.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ind(32207, 50, "Unable to stat file %s: %s", path, std::strerror(errno));
        return consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
    }
    pl = Place{};
    statattr live{};
    static_cast<struct stat &>(live) = st;
    live.qj_ino = st.st_ino;
    live.qj_size = st.st_size;
    live.qj_blocks = st.st_blocks;
    verify_attributes(&live, o, &f);
    if (uca_is_hardlink(o))
        f.nodata = 1;
    asm_open_verify_handle(ctx, h, o, &f);
    asm_t *a = get_asm_t_varp();
    a->xdrs = &ctx->sv_xdr;
    a->mode = f.nodata ? 'r' : 'v';
    asm_entry_t e{path, a, nullptr};
    // Nothing to compare: the sections are only read past.
    if (f.nodata) {
        if (!consume_filedata(&ctx->sv_xdr, 0, f.bucketless))
            f.status = ASM_ERROR;
    } else {
        asdf_recover(a, &e, o, &f);
    }
    a->mode = 'r';
    f.data_changed = f.mismatch;
    const bool meta = f.type_changed || f.time_changed, data = f.data_changed || f.size_changed;
    if (meta && data)
        ind(32208, 50, "%s has been modified since save.\n", path);
    else if (meta)
        ind(32209, 50, "%s has been changed since save.\n", path);
    else if (data)
        ind(32210, 50, "DATA MISMATCH FOR %s.\n", path);
    f.keepmode = f.ownerset = f.notimes = 1;
    asm_fini_recover_handle(ctx, h, o, &f, 0);
    fhandle_end(&f);
    return f.status;
}

int recover_sr(svsess_t *ctx, sfhead *h, uca *attrs)
{
    const parent_scope one_file;
    asm_t *a = get_asm_t_varp();
    if (!ctx->sv_asmt)
        ctx->sv_asmt = a;
    saverec *sr = &h->sf_saverec;
    int result = ASM_OK;
    const asmrfunc *rf = Defaultrfuncs;
    // Without the internal modules' lists nothing can be recovered.
    if (!rf) {
        consume(ctx, h);
        result = ASM_ERROR;
        goto done;
    }
    // Save-set data-file and CDSF clients name their module by name space.
    if (const uint32_t ns = get_client_namespace(); ns == 12 || ns == 14) {
        rf = find_asmrfunc(ns == 12 ? "ssdfasm" : "cdsfasm");
        if (!rf) {
            if (ns == 12)
                asm_post(0, 5000, false, "cannot find ssdf asm\n");
            else
                asm_post(0, 5000, false, "cannot find cdsf asm\n");
            result = ASM_ERROR;
            goto done;
        }
        DPRINTF(ns == 12 ? 5 : 3, ns == 12
                                      ? "set ssdf asm\n"
                                      : "Name space and respective recover ASMs set to CDSF.\n");
    }
    while (asmrec *r = sr->sr_ar) {
        if (!r->ar_info || !r->ar_info->id_str) {
            ind(32202, 50, "no ASM id found for %s\n", sr->sr_filename);
            result = consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
            goto done;
        }
        DPRINTF(7, "srp->sr_ar->ar_info->id_str=%s\n", r->ar_info->id_str);
        const asmrfunc *found = find_asmrfunc(r->ar_info->id_str);
        if (!found) {
            DPRINTF(7, "no internal asm found\n");
            if (objstr_mode()) {
                result = consume(ctx, h) ? ASM_OK : ASM_ERROR;
            } else if (Asm_extern_recover && !a->Nflg) {
                recover_pool_withdraw();
                recover_pool_drain();
                result = Asm_extern_recover(ctx, h, attrs);
            } else {
                // Another program's data: not recovered here, kept in step.
                ind(32202, 50, "no ASM id found for %s\n", sr->sr_filename);
                result = consume(ctx, h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
            }
            goto done;
        }
        if (!r->ar_next || r == &Default_ar) {
            rf = found;
            break;
        }
        DPRINTF(7, "next asmrec exists ...\n");
        // The program named further on gets the data through this module's
        // filter; a module that only marked the save is dropped.
        const asm_data_filter_fn filter = found->filter;
        bool external_after = false;
        for (const asmrec *n = r->ar_next; n && !external_after; n = n->ar_next)
            external_after = n->ar_info && n->ar_info->id_str && !find_asmrfunc(n->ar_info->id_str);
        sr->sr_ar = r->ar_next;
        r->ar_next = nullptr;
        ar_free(r);
        if (filter && external_after && !objstr_mode() && !a->Nflg && Asm_extern_filter_recover) {
            recover_pool_withdraw();
            recover_pool_drain();
            result = Asm_extern_filter_recover(ctx, h, filter);
            goto done;
        }
    }
    if (uca_is_dircont(attrs)) {
        if (Vflag > 1)
            asm_post(0, 1000, false, "%s -r %s\n", ARGDESC_STRING, rf->name, ARGDESC_STRING,
                     sr->sr_filename);
        result = consume(ctx, h) ? ASM_OK : ASM_ERROR;
        goto done;
    }
    if (Vflag > 0) {
        if (a->Interactlock)
            pthread_mutex_lock(a->Interactlock);
        static int counter = 0;
        if (Recovery_type == 1 || Recovery_type == 2) {
            if (++counter == 20) {
                counter = 0;
                std::fputs(".", stdout);
                std::fflush(stdout);
            }
        } else if (rf == Defaultrfuncs && Vflag == 1) {
            // Names as the listings show them: none can end the line or write another.
            asm_post(0, 2, false, "%s%s%s\n", ARGDESC_STRING, qj_printable(sr->sr_filename),
                     ARGDESC_STRING, "", ARGDESC_STRING, "");
        } else {
            asm_post(0, 2, false, "%s -r %s%s\n", ARGDESC_STRING, rf->name, ARGDESC_STRING,
                     qj_printable(sr->sr_filename), ARGDESC_STRING, "");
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
    if (a->Nflg) {
        result = consume(ctx, h) ? ASM_OK : ASM_ERROR;
        goto done;
    }
    // Another module's recover, and every verify, find the files in flight in
    // and make their own as before.
    if (a->Mode != 'r' || (rf->recover && rf->recover != default_recover)) {
        recover_pool_withdraw();
        recover_pool_drain();
    }
    if (a->Mode == 'r') {
        const asmr_recover_fn recover = rf->recover ? rf->recover : default_recover;
        if (objstr_mode() && recover != default_recover) {
            debugprintf("afp->af_recover_func != default_recover\n");
            result = consume(ctx, h) ? ASM_OK : ASM_ERROR;
        } else {
            result = recover(ctx, h, attrs);
        }
    } else if (!rf->verify) {
        asm_post(32205, 51000, false, "Skipping %s, %s does not support Verify.\n", ARGDESC_STRING,
                 sr->sr_filename, ARGDESC_STRING, rf->name);
        result = consume(ctx, h) ? ASM_OK : ASM_ERROR;
    } else {
        result = rf->verify(ctx, h, attrs);
    }
    if (result == ASM_WARNING && ctx->sv_stop_on_error)
        result = ASM_ERROR;
done:
    if (result != ASM_OK)
        asm_incr_recover_errors();
    return result;
}

int asm_recover(svsess_t *ctx, char **prefixes)
{
    recover_made_dirs_forget();
    recover_parents_changed();
    asm_t *a = get_asm_t_varp();
    if (!ctx->sv_asmt)
        ctx->sv_asmt = a;
    int run = ASM_OK;
    // Small whole files are made by workers beside this thread, unless the
    // first failure stops the run.
    const bool pooled = a->Mode == 'r' && !ctx->sv_stop_on_error && recover_pool_start(3);
    // The files the workers made, counted as recover_sr counts its own.
    auto settle = [&run](bool wait) {
        for (const auto &done : recover_pool_reap(wait))
            if (done.second != ASM_OK) {
                asm_incr_recover_errors();
                run = done.second > run ? done.second : run;
            }
    };
    for (;;) {
        recover_note_record(nullptr);
        sfhead h{};
        if (!xdr_sfhead(&ctx->sv_xdr, &h)) {
            xdr_sfhead(&__xdr, &h);
            ind(5008, 50, "invalid save stream\n", "");
            run = ASM_ERROR;
            break;
        }
        if (objstr_mode() && objstr_dup_sf_hdr(&h) != 1) {
            xdr_sfhead(&__xdr, &h);
            DPRINTF(1, "objstr_dup_sf_hdr() failed\n");
            ind(128009, 50, "objstr_dup_sf_hdr() failed\n", "");
            run = ASM_ERROR;
            break;
        }
        if (!h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        recover_note_record(&h);  // before map_path relocates its name
        uca *o = uca_alloc();
        int status = ASM_OK;
        if (!o) {
            xdr_sfhead(&__xdr, &h);
            run = ASM_ERROR;
            break;
        }
        if (h.sf_saverec.sr_catype == CATYPE_CONTINUED) {
            asm_post(
                0, 1000, false,
                "%s: data continued from an earlier save set whose file is not in this stream, skipping\n",
                ARGDESC_STRING, progname().c_str());
            status = skip_continued(ctx, &h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
            asm_incr_recover_errors();
        } else if (!uca_get(&h.sf_saverec, o)) {
            status = consume(ctx, &h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
        } else if (objstr_mode() && !objstr_compat_sf(&h, &h.sf_saverec, o)) {
            status = consume(ctx, &h) ? ASM_OK : ASM_ERROR;
        } else {
            bool wanted = !prefixes || !prefixes[0];
            for (char **p = prefixes; p && *p && !wanted; ++p)
                wanted = whole_prefix(h.sf_saverec.sr_filename, *p, std::strlen(*p));
            // A wanted file that cannot be relocated fails (map_path said why).
            bool unplaced = false;
            if (wanted && relocating(a)) {
                unplaced = map_path(&h.sf_saverec.sr_filename, 1) == 0;
                if (!unplaced && uca_is_hardlink(o))
                    unplaced = map_path(uca_hardlink_path_addr(o), 0) == 0;
            }
            if (unplaced) {
                status = consume(ctx, &h) ? raise_to(ASM_OK, ctx) : ASM_ERROR;
                asm_incr_recover_errors();
            } else if (!wanted) {
                if (Vflag > 1)
                    asm_post(32201, 1000, false, "%s: skipping %s%s\n", ARGDESC_STRING,
                             progname().c_str(), ARGDESC_STRING,
                             qj_printable(h.sf_saverec.sr_filename), ARGDESC_STRING, "");
                status = consume(ctx, &h) ? ASM_OK : ASM_ERROR;
            } else {
                std::snprintf(a->Name, ASM_NAME_MAX, "%s", h.sf_saverec.sr_filename);
                if (Vflag > 1)
                    asm_post(0, 1000, false, "%s: %s\n", ARGDESC_STRING, progname().c_str(),
                             ARGDESC_STRING, qj_printable(h.sf_saverec.sr_filename));
                if (Vflag > 2) {
                    char mode[24];
                    std::snprintf(mode, sizeof mode, "%llo",
                                  static_cast<unsigned long long>(uca_mode(o)));
                    asm_post(0, 1000, false, "type = %lu, mode = 0%s, size = %s\n", ARGDESC_LONG,
                             asm_num(static_cast<long long>(uca_type(o) & 0xFF)), ARGDESC_STRING,
                             mode, ARGDESC_STRING, asm_num(static_cast<long long>(uca_size(o))));
                }
                recover_pool_offer(nullptr);
                status = recover_sr(ctx, &h, o);
                (void)recover_pool_took(&h, &o);
            }
        }
        uca_free(o);
        xdr_sfhead(&__xdr, &h);
        settle(false);
        if (status > run)
            run = status;
        if (run == ASM_WARNING && ctx->sv_stop_on_error)
            run = ASM_ERROR;
        if (run == ASM_ERROR)
            break;
    }
    settle(true);
    if (pooled)
        recover_pool_stop();
    recover_note_record(nullptr);
    recover_parents_changed();
    recover_made_dirs_forget();
    if (Asm_extern_free_ports && !Asm_extern_free_ports(0))
        run = raise_to(run, ctx);
    return run;
}
