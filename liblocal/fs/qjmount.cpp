// Mount table, save-set names and system description.
#include "liblocal/fs/qjmount.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mntent.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/locale.h"
#include "liblocal/net/qjcluster.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

// ---- mount entries -------------------------------------------------------

qj_mntent Mnt_record;
// Mnt_record points into these two buffers, so each qj_getmntent overwrites the entry before it.
// Whoever keeps an entry must copy it, as new_node does.
char Mnt_dir[QJ_PATH_BUF];
char Mnt_line[3 * QJ_PATH_BUF];

char *dup_or_empty(const char *s)
{
    return xstrdup(s ? s : "");
}

// Makes a node that owns copies of all its strings. The entry must have passed usable, since the
// first three fields are copied without a null test. Missing options become "", so later
// comparisons need no test either. The zeroed memory leaves next and prev_mnt_dir null.
fstab_node *new_node(const qj_mntent *e)
{
    auto *n = static_cast<fstab_node *>(xcalloc(1, sizeof(fstab_node)));
    n->mnt.mnt_fsname = xstrdup(e->mnt_fsname);
    n->mnt.mnt_dir = xstrdup(e->mnt_dir);
    n->mnt.mnt_type = xstrdup(e->mnt_type);
    n->mnt.mnt_opts = dup_or_empty(e->mnt_opts);
    n->mnt.mnt_passno = e->mnt_passno;
    return n;
}

void free_node(fstab_node *n)
{
    free(n->mnt.mnt_fsname);
    free(n->mnt.mnt_dir);
    free(n->mnt.mnt_type);
    free(n->mnt.mnt_opts);
    free(n->prev_mnt_dir);
    free(n);
}

void free_list(fstab_node *n)
{
    while (n) {
        fstab_node *next = n->next;
        free_node(n);
        n = next;
    }
}

// The field must hold a non-null heap string, which is freed and replaced only when the text
// differs.
void replace(char *&field, const char *text)
{
    if (strcmp(field, text) == 0)
        return;
    free(field);
    field = xstrdup(text);
}

// Options are not required, because new_node accepts an entry without them.
bool usable(const qj_mntent *e)
{
    return e->mnt_fsname && e->mnt_dir && e->mnt_type;
}

// The entries of a table at the head of `list`, so in reverse file order.
bool read_table(const std::string &path, fstab_node *&list)
{
    FILE *fp = qj_setmntent_wrap(path.c_str(), "r");
    if (!fp)
        return false;
    while (qj_mntent *e = qj_getmntent_wrap(fp)) {
        if (!usable(e))
            continue;
        fstab_node *n = new_node(e);
        // Putting each node in front means that of two mounts on one directory the later one comes
        // first. In the mounted table that is the one on top, and reconcile takes the first match.
        n->next = list;
        list = n;
    }
    qj_endmntent_wrap(fp);
    return true;
}

void add_cluster_entries(fstab_node *&list)
{
    if (!clu_is_cluster_host())
        return;
    // A null cursor starts the walk; the hook moves it on until it returns no entry.
    void *cursor = nullptr;
    while (qj_mntent *e = clu_get_vhost_mntent(&cursor)) {
        if (!usable(e))
            continue;
        fstab_node *n = new_node(e);
        n->next = list;
        list = n;
    }
}

// Keeps the nodes that are mounted, with the names under which they are.
fstab_node *reconcile(fstab_node *list, const fstab_node *mounted)
{
    // Points to whichever pointer leads to the current node, the head or a predecessor's next.
    // Removing a node is then one assignment, with no special case for the head.
    fstab_node **link = &list;
    char target[QJ_PATH_BUF];
    while (fstab_node *n = *link) {
        char *dir = n->mnt.mnt_dir;
        // Brings "/data/" to "/data" so that it can equal the mounted table's spelling. The length
        // test keeps the root "/" from becoming empty.
        if (const size_t len = strlen(dir); len > 1 && dir[len - 1] == '/') {
            DPRINTF(7, "Trailing separator removed from %s\n", dir);
            dir[len - 1] = '\0';
        }
        const fstab_node *match = nullptr;
        // The directory is compared first. When it matches, the mounted table's device name
        // replaces the one in fstab, for instance a "UUID=" form by the device path.
        for (const fstab_node *m = mounted; m && !match; m = m->next) {
            DPRINTF(9, "Comparing fstab %s against mtab %s\n", n->mnt.mnt_dir, m->mnt.mnt_dir);
            if (strcmp(n->mnt.mnt_dir, m->mnt.mnt_dir) == 0)
                match = m;
        }
        if (match) {
            replace(n->mnt.mnt_fsname, match->mnt.mnt_fsname);
        } else {
            // No such directory is mounted, so the device is looked for elsewhere, by its name or
            // by the target of its link. One byte is held back because readlink writes no
            // terminator.
            const ssize_t tl = qj_readlink(n->mnt.mnt_fsname, target, sizeof target - 1);
            if (tl >= 0)
                target[tl] = '\0';
            for (const fstab_node *m = mounted; m && !match; m = m->next)
                if (strcmp(n->mnt.mnt_fsname, m->mnt.mnt_fsname) == 0 ||
                    (tl >= 0 && strcmp(target, m->mnt.mnt_fsname) == 0))
                    match = m;
            if (match) {
                free(n->prev_mnt_dir);
                // The configured directory moves to prev_mnt_dir without a copy, so it must not be
                // freed here. A device listed for /data but mounted on /mnt ends with mnt_dir
                // "/mnt" and prev_mnt_dir "/data".
                n->prev_mnt_dir = n->mnt.mnt_dir;
                n->mnt.mnt_dir = xstrdup(match->mnt.mnt_dir);
            }
        }
        if (!match) {
            *link = n->next;
            // The link already points past the node, so the loop goes on without advancing it;
            // moving on would skip the next node.
            free_node(n);
            continue;
        }
        // The mounted table's values win, so a type such as "auto" gives way to the real one.
        replace(n->mnt.mnt_type, match->mnt.mnt_type);
        replace(n->mnt.mnt_opts, match->mnt.mnt_opts);
        link = &n->next;
    }
    return list;
}

// ---- the shared list -----------------------------------------------------

// What the shared list was read from. The list stands for the tables while
// every file still has the identity, size and times it had when read, and,
// when the mounted table is the kernel's, the kernel reports no mount or
// unmount on a watch opened before the read (poll: a priority event).
struct file_mark {
    // False for a file that could not be examined. The other fields then stay zero, so two such
    // marks compare equal.
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
};

struct table_marks {
    std::string fstab_path, mtab_path;
    file_mark fstab, mtab;
    timespec read_at{};   // wall clock just before the read, the clock of file times
    int watch = -1;       // the kernel's mounted table, open; -1 when it is a plain file
    pid_t watch_pid = 0;  // the process whose watch it is: a fork shares its events
    file_mark watch_file;
    ino_t mount_ns = 0;  // the mount namespace the watch sees
};

// State, under Fstab_lock: Shared_held says Shared_fstab (absent for an empty
// list) is the reconciled list of the tables Shared_marks describes; refFstab
// counts the getfstab references not yet released. The list is replaced
// only while refFstab is 0, since callers walk its nodes without the lock.
qj_once Fstab_once = QJ_ONCE_INIT;
qj_mutex *Fstab_lock = nullptr;
fstab_node *Shared_fstab = nullptr;
bool Shared_held = false;
table_marks Shared_marks;
int refFstab = 0;

file_mark mark_of(const struct stat &sb)
{
    file_mark m;
    m.present = true;
    m.dev = sb.st_dev;
    m.ino = sb.st_ino;
    m.size = sb.st_size;
    m.mtime = sb.st_mtim;
    // The change time also moves when a program sets the modification time back, which mtime and
    // size alone would not show.
    m.ctime = sb.st_ctim;
    return m;
}

file_mark mark_path(const std::string &path)
{
    struct stat sb;
    // stat follows links, so when the mtab path is a link this marks its target.
    return stat(path.c_str(), &sb) == 0 ? mark_of(sb) : file_mark{};
}

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_mark(const file_mark &a, const file_mark &b)
{
    return a.present == b.present && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           same_time(a.mtime, b.mtime) && same_time(a.ctime, b.ctime);
}

// A file written within the file system's time resolution of the read could
// be written again with the same time, so such a file is read again next time.
bool settled(const file_mark &m, const timespec &read_at)
{
    constexpr time_t resolution = 2;  // seconds; the coarsest of the usual file systems
    // For a file written at second 100, a read at 102 gives 102 < 102, not settled, and the next
    // getfstab reads again. A read at 103 gives 102 < 103, and the list may be kept.
    return m.mtime.tv_sec + resolution < read_at.tv_sec;
}

// The inode number of this entry identifies the namespace; 0 stands for one that cannot be read. A
// process that moves to another namespace keeps a watch on the old one, so the number is compared
// at each check.
ino_t mount_namespace()
{
    struct stat sb;
    return stat("/proc/self/ns/mnt", &sb) == 0 ? sb.st_ino : 0;
}

void close_watch(table_marks &m)
{
    if (m.watch >= 0)
        close(m.watch);
    // Makes a second call do nothing, so an unrelated descriptor that got the same number is not
    // closed.
    m.watch = -1;
}

// Marks the tables before they are read: a change during the read shows next time.
void mark_tables(table_marks &m, std::string fstab_path, std::string mtab_path)
{
    close_watch(m);
    m.fstab_path = std::move(fstab_path);
    m.mtab_path = std::move(mtab_path);
    // Taken before the files are examined, so the age that settled computes is never too large.
    clock_gettime(CLOCK_REALTIME, &m.read_at);
    m.fstab = mark_path(m.fstab_path);
    m.mtab = mark_path(m.mtab_path);
    const int fd = open(m.mtab_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct statfs fs;
    struct stat sb;
    // A file on the proc file system is the kernel's own table, and its descriptor is kept as the
    // watch. For a plain file it is closed and the file times decide instead.
    if (fd >= 0 && fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && fstat(fd, &sb) == 0) {
        m.watch = fd;
        m.watch_pid = getpid();
        m.watch_file = mark_of(sb);
        m.mount_ns = mount_namespace();
    } else if (fd >= 0) {
        close(fd);
    }
}

bool kernel_table_unchanged(const table_marks &m)
{
    struct stat sb;
    // A forked child shares the open file, so a poll in the child would use up an event meant for
    // the parent. The process number is therefore compared first, and the child reads the tables
    // anew and opens its own watch.
    if (m.watch_pid != getpid() || fstat(m.watch, &sb) != 0 ||
        !same_mark(mark_of(sb), m.watch_file) || mount_namespace() != m.mount_ns)
        return false;
    pollfd p{m.watch, POLLPRI, 0};
    // The zero timeout makes this a query, not a wait. An event gives 1 and an error gives -1;
    // both count as a change.
    return poll(&p, 1, 0) == 0;
}

// True only if the cached list may be used again. The cheap path comparisons come first. Both
// files must carry the same marks; fstab must also be settled, while for the mounted table a
// watch, where there is one, takes the place of that test.
bool tables_unchanged(const table_marks &m, const std::string &fstab_path,
                      const std::string &mtab_path)
{
    if (fstab_path != m.fstab_path || mtab_path != m.mtab_path ||
        !same_mark(mark_path(fstab_path), m.fstab) || !settled(m.fstab, m.read_at) ||
        !same_mark(mark_path(mtab_path), m.mtab))
        return false;
    return m.watch >= 0 ? kernel_table_unchanged(m) : settled(m.mtab, m.read_at);
}

// Call with Fstab_lock held and no references out, since it frees nodes that callers of getfstab
// walk. It also closes the watch, which has no use without a list.
void drop_shared_list()
{
    free_list(Shared_fstab);
    Shared_fstab = nullptr;
    Shared_held = false;
    close_watch(Shared_marks);
}

// The reconciled list of the tables, or absent with *code set.
fstab_node *read_tables(const std::string &fstab_path, const std::string &mtab_path, int32_t *code)
{
    fstab_node *list = nullptr;
    if (!read_table(fstab_path, list)) {
        *code = QJ_FSTAB_NO_FSTAB;
        // Nothing has been added to the list yet, so there is nothing to free.
        return nullptr;
    }
    // The added entries go through reconcile like those of fstab, so they too stay only if they
    // are mounted.
    add_cluster_entries(list);
    fstab_node *mounted = nullptr;
    if (!read_table(mtab_path, mounted)) {
        free_list(list);
        *code = QJ_FSTAB_NO_MTAB;
        return nullptr;
    }
    list = reconcile(list, mounted);
    // reconcile copies the strings it takes over, so no node in the result points into the mounted
    // list.
    free_list(mounted);
    // May be null with no error code when nothing listed is mounted, so the caller must judge
    // success by the code.
    return list;
}

void destroy_fstab_lock()
{
    if (Fstab_lock) {
        qj_mutex_lock(Fstab_lock);
        // With references still out the list is left allocated, since some caller may be reading
        // its nodes.
        if (refFstab == 0)
            drop_shared_list();
        qj_mutex_unlock(Fstab_lock);
        qj_mutex_destroy(Fstab_lock);
        Fstab_lock = nullptr;
    }
    qj_once_reset(&Fstab_once);
}

void create_fstab_lock()
{
    Fstab_lock = qj_mutex_new();
    // Registered only when the mutex was made, so a failed attempt leaves no exit handler behind.
    if (Fstab_lock)
        qj_atexit(destroy_fstab_lock);
}

// The list lock, or absent when it cannot be made (tried again next time).
qj_mutex *fstab_lock()
{
    qj_once(&Fstab_once, create_fstab_lock);
    if (!Fstab_lock) {
        QJ_UNEXPECTED("liblocal/qjmount", "cannot create the mount list lock");
        // Without the reset the failed attempt would count as done and the lock would never be
        // made.
        qj_once_reset(&Fstab_once);
    }
    return Fstab_lock;
}

// ---- tables --------------------------------------------------------------

constexpr const char *Not_local_options[] = {"ignore", "nobackups", "bind"};

constexpr const char *Not_local_types[] = {
    "hsfs",   "proc",     "fd",         "cachefs",   "lofs",       "mntfs",       "ctfs",
    "objfs",  "sharefs",  "nfs2",       "nfs3",      "nfs3pref",   "nfs4",        "nfs",
    "brfs",   "msdos",    "dfs",        "autofs",    "iso9660",    "udf",         "sys",
    "sysfs",  "debugfs",  "tracefs",    "subfs",     "usbdevfs",   "usbfs",       "devpts",
    "smbfs",  "cifs",     "swap",       "swapfs",    "tmp",        "tmpfs",       "nucfs",
    "nucam",  "fdfs",     "xx",         "none",      "procfs",     "binfmt_misc", "hugetlbfs",
    "mqueue", "cgroup",   "configfs",   "selinuxfs", "securityfs", "pstore",      "sunrpc",
    "nfsd",   "devtmpfs", "rpc_pipefs", "nfs",       "swap",       "ignore",
};
// The count includes "nfs" and "swap", which are listed twice. Adding a type means raising this
// number as well.
static_assert(std::size(Not_local_types) == 55);

struct os_type {
    int number;
    const char *name;
};

constexpr os_type Os_types[] = {
    {1, "AixOS"},
    {2, "AviionOS"},
    {3, "ClipperOS"},
    {4, "DecAxpOS"},
    {5, "DOS"},
    {6, "HpOS"},
    {7, "HpMpeOS"},
    {8, "Linux Slackware Pre-3.0"},
    {9, "MacOS"},
    {10, "NetWareOS"},
    {11, "OS/2"},
    {12, "Sco"},
    {13, "Sco v4"},
    {14, "SequentOS"},
    {15, "SgiOS"},
    {16, "SinixOS"},
    {17, "Solaris"},
    {18, "SunOS"},
    {19, "UnixWare"},
    {20, "Windows 3.1x"},
    {21, "Windows 95"},
    {22, "Windows NT Workstation on Intel"},
    {23, "Windows NT Server on Intel"},
    {24, "Linux"},
    {25, "NetBSD/FreeBSD/BSDI"},
    {26, "UX/4800"},
    {27, "Network Appliance ONTAP"},
};

// Compares only as many characters as each prefix has, ignoring case, so anything may follow it. A
// shorter name fails at its terminator, and a null name matches nothing.
bool has_prefix_icase(const char *name, std::initializer_list<std::string_view> prefixes)
{
    if (!name)
        return false;
    for (std::string_view p : prefixes)
        if (strncasecmp(name, p.data(), p.size()) == 0)
            return true;
    return false;
}

// ---- disk usage ----------------------------------------------------------

struct du_walk {
    bool skip_special;
    // One entry serves the whole walk, because its name field alone takes 12288 bytes and a copy
    // per level would use up the stack. A nested call overwrites it, so a name must be used before
    // descending.
    qj_dirent entry;
    // Directories of the current descent, so that a link back up is not followed.
    std::vector<std::pair<dev_t, uint64_t>> ancestors;
};

// The two dot entries are skipped in every walk, as following them would count a directory again
// or climb out of it. The other names are skipped only on request.
bool skipped_name(const char *name, bool skip_special)
{
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return true;
    return skip_special && (strcmp(name, ".qvr") == 0 || strcmp(name, ".qvr_serial") == 0 ||
                            strcmp(name, "volhdr") == 0 || strcmp(name, ".snapshot") == 0);
}

// Adds the sizes of everything below path to total, descending depth first. One path string is
// extended in place for all levels and is back to its original length on return. A directory that
// cannot be opened gives -1 before anything has changed.
int du_directory(du_walk &w, std::string &path, const qj_stat_t &sb, uint64_t &total)
{
    DIR *dir = qj_opendir(path.c_str());
    if (!dir)
        return -1;
    // Pushed before the entries are read and popped at the end, so the vector holds exactly the
    // chain from the top directory to this one.
    w.ancestors.emplace_back(sb.st_dev, sb.qj_ino);
    const size_t base_len = path.size();
    while (qj_dirent *e = qj_readdir(dir, &w.entry)) {
        if (skipped_name(e->d_name, w.skip_special))
            continue;
        // The name must fit together with the separator and the terminator; a longer path is left
        // out of the sum.
        if (base_len + 1 + strlen(e->d_name) >= QJ_PATH_BUF)
            continue;
        // Cuts off the previous entry's name, and whatever the last descent left, before the next
        // is appended.
        path.resize(base_len);
        path += '/';
        path += e->d_name;
        qj_stat_t child;
        // qj_stat follows links, so a link counts with the size of its target. An entry that has
        // vanished or leads nowhere is passed over.
        if (qj_stat(path.c_str(), &child) != 0)
            continue;
        // A subdirectory's own size is counted here and its contents below. The top directory's
        // own size is not part of the sum.
        total += static_cast<uint64_t>(child.qj_size);
        if (!S_ISDIR(child.st_mode))
            continue;
        bool loop = false;
        for (const auto &a : w.ancestors)
            if (a.first == child.st_dev && a.second == child.qj_ino)
                loop = true;
        if (loop)
            continue;
        uint64_t sub = 0;
        // A subdirectory that cannot be read adds nothing and does not fail the whole walk.
        if (du_directory(w, path, child, sub) == 0)
            total += sub;
    }
    closedir(dir);
    w.ancestors.pop_back();
    path.resize(base_len);
    return 0;
}

// ---- system description --------------------------------------------------

char Os_description[SYSDESC_TEXT];

// Makes one shell word of any text. Nothing can be escaped inside single quotes, so each quote in
// the text closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// The first line of a description, without its newline and enclosing quotes.
void take_description(char *line)
{
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '"') {
        if (char *q = strchr(line + 1, '"')) {
            *q = '\0';
            // The text moves within its own buffer, so the ranges overlap and memcpy would not do;
            // the added 1 takes the terminator along. A line with only an opening quote is left as
            // it is.
            memmove(line, line + 1, strlen(line + 1) + 1);
        }
    }
    qj_strlcpy(Os_description, line, sizeof Os_description);
}

void read_os_description()
{
    // Handed down by the program that started this one, on this host.
    if (const char *given = getenv(SYSDESC_OS_ENV); given && *given) {
        qj_strlcpy(Os_description, given, sizeof Os_description);
        return;
    }
    // Holds 128 characters and the terminator; a longer first line is cut there.
    char line[129] = "";
    const std::string lsb = qj_syspath("/usr/bin/lsb_release");
    const std::string release = qj_syspath("/etc/redhat-release");
    // The release file is the choice only where the command cannot be run. A command that runs but
    // prints nothing leaves the description empty, and sysdesc then uses the uname names.
    if (access(lsb.c_str(), X_OK) == 0) {
        const std::string cmd = shell_quote(lsb) + " -ds 2> /dev/null";
        if (FILE *p = popen(cmd.c_str(), "r")) {
            if (!fgets(line, sizeof line, p))
                line[0] = '\0';
            pclose(p);
        }
    } else if (access(release.c_str(), R_OK) == 0) {
        // The file is read directly rather than through a command.
        if (FILE *f = fopen(release.c_str(), "r")) {
            if (!fgets(line, sizeof line, f))
                line[0] = '\0';
            fclose(f);
        }
    }
    take_description(line);
}

// ---- SELinux ---------------------------------------------------------------

qj_once Selinux_once = QJ_ONCE_INIT;
// Tells other threads that Selinux_result is final. It is stored last, with release order, so a
// thread that sees 1 through an acquire load also sees the result.
std::atomic<int> Selinux_done{0};
int Selinux_result = 0;

void selinux_test()
{
    // Loaded at run time so that the program starts on hosts without the library; the result then
    // stays 0.
    if (void *lib = dlopen("libselinux.so.1", RTLD_NOW)) {
        // The function must be called before dlclose, which may unmap its code.
        if (auto fn = reinterpret_cast<int (*)()>(dlsym(lib, "is_selinux_enabled")))
            Selinux_result = fn();
        dlclose(lib);
    }
    Selinux_done.store(1, std::memory_order_release);
}

int Bbb_checked = 0;

}  // namespace

// ---- mount tables ------------------------------------------------------------

FILE *qj_setmntent(const char *path, const char *mode)
{
    return setmntent(path, mode);
}

int qj_endmntent(FILE *fp)
{
    return endmntent(fp);
}

// Reads the next entry into the static record, which allows one reader at a time; getfstab meets
// that by reading under its lock. Only the mount point is converted to the internal encoding, and
// if that fails its raw bytes are used rather than losing the entry.
qj_mntent *qj_getmntent(FILE *fp)
{
    struct mntent ent;
    if (!fp || !getmntent_r(fp, &ent, Mnt_line, sizeof Mnt_line))
        return nullptr;
    // ent is a local, but its strings lie in Mnt_line, so the pointers stay good until the next
    // call.
    Mnt_record.mnt_fsname = ent.mnt_fsname;
    Mnt_record.mnt_type = ent.mnt_type;
    Mnt_record.mnt_opts = ent.mnt_opts;
    Mnt_record.mnt_passno = ent.mnt_passno;
    size_t len = 0;
    if (qj_mbs_to_mbts(Mnt_dir, ent.mnt_dir, sizeof Mnt_dir, &len) != 0) {
        msg_print(84026, 55000, MSG_STDERR, "Could not convert mount point to MBTS: %s\n",
                  ARGDESC_FILE, ent.mnt_dir);
        qj_strlcpy(Mnt_dir, ent.mnt_dir, sizeof Mnt_dir);
    }
    Mnt_record.mnt_dir = Mnt_dir;
    return &Mnt_record;
}

FILE *qj_setmntent_wrap(const char *path, const char *mode)
{
    return qj_setmntent(path, mode);
}
int qj_endmntent_wrap(FILE *fp)
{
    return qj_endmntent(fp);
}
qj_mntent *qj_getmntent_wrap(FILE *fp)
{
    return qj_getmntent(fp);
}

// Returns the shared list and takes one reference, which the caller gives back with donefstab. A
// null result takes none and must not be released. With *err 0 it means an empty list, otherwise a
// table that could not be read.
fstab_node *getfstab(int32_t *err)
{
    if (err)
        *err = 0;
    qj_mutex *lock = fstab_lock();
    if (!lock) {
        if (err)
            *err = QJ_FSTAB_NO_FSTAB;
        return nullptr;
    }
    qj_mutex_lock(lock);
    int32_t code = 0;
    // While anyone holds a reference the same list is handed out without looking at the tables,
    // since replacing it would free nodes in use.
    if (refFstab == 0) {
        std::string fstab_path = qj_syspath("/etc/fstab");
        std::string mtab_path = qj_syspath("/etc/mtab");
        // A cluster's virtual hosts' entries come from its hooks, which no mark follows.
        if (!Shared_held || clu_is_cluster_host() ||
            !tables_unchanged(Shared_marks, fstab_path, mtab_path)) {
            drop_shared_list();
            // The marks are taken before the tables are read. The other way round, a change
            // between the two steps would be recorded as already seen.
            mark_tables(Shared_marks, std::move(fstab_path), std::move(mtab_path));
            Shared_fstab = read_tables(Shared_marks.fstab_path, Shared_marks.mtab_path, &code);
            // Tracked apart from the pointer, because an empty list is a valid result worth
            // keeping.
            Shared_held = code == 0;
            if (!Shared_held)
                close_watch(Shared_marks);
        }
    }
    fstab_node *result = Shared_fstab;
    if (result)
        ++refFstab;
    qj_mutex_unlock(lock);
    if (err)
        *err = code;
    return result;
}

// Call once for each getfstab that returned a list, after the last use of its nodes.
void donefstab()
{
    qj_mutex *lock = fstab_lock();
    if (!lock)
        return;
    qj_mutex_lock(lock);
    // The list stays for the next getfstab, which reads the tables again only when they changed.
    if (--refFstab < 0) {
        DPRINTF(0, "donefstab() refFstab was less than zero, %d\n", refFstab);
        refFstab = 0;
    }
    qj_mutex_unlock(lock);
}

// ---- save sets -------------------------------------------------------------------

int is_local_saveset(const fstab_node *node)
{
    if (!node)
        return 0;
    const char *opts = node->mnt.mnt_opts ? node->mnt.mnt_opts : "";
    for (const char *word : Not_local_options)
        if (strstr(opts, word))
            return 0;
    const char *type = node->mnt.mnt_type ? node->mnt.mnt_type : "";
    for (const char *t : Not_local_types)
        if (strcasecmp(type, t) == 0)
            return 0;
    return 1;
}

int is_mntpt_saveset(const fstab_node *)
{
    return 0;
}

int is_ow_saveset(const char *name)
{
    return has_prefix_icase(name, {"SYSTEM STATE:", "SYSTEM FILES:", "SYSTEM DB:", "SHAREPOINT:",
                                   "DISASTER_RECOVERY:", "ASR:"});
}

int is_sow_saveset(const char *name)
{
    return has_prefix_icase(name, {"VSS SYSTEM BOOT:", "VSS SYSTEM SERVICES:",
                                   "VSS SYSTEM FILESET:", "WINDOWS ROLES AND FEATURES:"});
}

int is_ossr_saveset(const char *name)
{
    // This prefix has no colon, unlike the one in is_ow_saveset, so names with or without it
    // match.
    return has_prefix_icase(name, {"DISASTER_RECOVERY"});
}

int is_WRF_saveset(const char *name)
{
    return has_prefix_icase(name, {"WINDOWS ROLES AND FEATURES:"});
}

int is_snapvss_saveset(const char *name)
{
    return has_prefix_icase(name, {"SYSTEM COMPONENTS:\\", "APPLICATIONS:\\"});
}

int is_windows_saveset(const char *name)
{
    // The length test makes name[1] and name[2] safe to look at: "C:\" is just long enough, "C:"
    // is not. The character before the colon is not examined.
    if (!name || strlen(name) <= 2)
        return 0;
    return (name[1] == ':' && name[2] == '\\') || is_ossr_saveset(name) || is_unc_path(name) ? 1
                                                                                             : 0;
}

int is_sow_fake_path(const char *name)
{
    if (!name)
        return 0;
    // Looks anywhere in the name and respects case, whereas is_sow_saveset compares the start and
    // ignores case. The words carry no colon here.
    for (const char *s : {"VSS SYSTEM BOOT", "VSS SYSTEM SERVICES", "VSS SYSTEM FILESET",
                          "WINDOWS ROLES AND FEATURES", "VSS USER DATA", "VSS OTHER"})
        if (strstr(name, s))
            return 1;
    return 0;
}

int is_winvane_client()
{
    return 0;
}

int is_bbb_supported_os()
{
    // The flag limits the probe and its trace message to one time; the result is 1 whether or not
    // the device exists.
    if (!Bbb_checked) {
        Bbb_checked = 1;
        qj_stat_t sb;
        if (qj_stat(qj_syspath("/dev/qvrbbb-control").c_str(), &sb) != 0)
            DPRINTF(5, "Writetracking Driver not found. Only full backups shall be supported on "
                       "this host\n");
    }
    return 1;
}

// Sets *total to 0 first, so every failure leaves 0 there. For a file it gives the file's size,
// for a directory the sum of what lies below it.
int qj_diskusage(const char *path, int skip_special, uint64_t *total)
{
    if (total)
        *total = 0;
    if (!path)
        return -1;
    qj_stat_t sb;
    if (int rc = qj_stat(path, &sb); rc != 0)
        return rc < 0 ? rc : -1;
    uint64_t sum = 0;
    int rc = 0;
    if (!S_ISDIR(sb.st_mode)) {
        sum = static_cast<uint64_t>(sb.qj_size);
    } else {
        // On the heap because the record contains the large directory entry.
        auto walk = std::make_unique<du_walk>();
        walk->skip_special = skip_special != 0;
        std::string p(path);
        rc = du_directory(*walk, p, sb, sum);
    }
    if (total)
        *total = sum;
    return rc;
}

// ---- OS types --------------------------------------------------------------------

int get_client_os_type(const char *name)
{
    if (!name)
        return -1;
    for (const os_type &t : Os_types)
        if (strcmp(name, t.name) == 0)
            return t.number;
    return -1;
}

const char *get_client_os_type_string(int type)
{
    for (const os_type &t : Os_types)
        if (t.number == type)
            return t.name;
    // Type 29 shares its text with type 10, so get_client_os_type turns that text back into 10.
    return type == 29 ? "NetWareOS" : "OS Unknown";
}

const char *get_client_os_string()
{
    return "Linux";
}

int is_nt_OS(const char *name)
{
    if (!name)
        return 0;
    for (const char *s :
         {"Windows NT Server on Intel", "Windows NT Workstation on Intel",
          "Windows 2003 Server on Intel Itanium", "Windows XP Workstation on Intel Itanium"})
        if (strcmp(name, s) == 0)
            return 1;
    return 0;
}

// ---- system description ------------------------------------------------------------

const char *sysdesc_os_description()
{
    // An empty buffer means not read yet, so a host where nothing is found is probed again at each
    // call.
    if (!Os_description[0] && !qjpurify_is_running())
        read_os_description();
    return Os_description;
}

int sysdesc(sysdesc_t *desc)
{
    if (!desc)
        return 0;
    // Fields that are not reached below, or whose source fails, stay zero or empty.
    memset(desc, 0, sizeof *desc);
    struct utsname u {};
    uname(&u);
    qj_strlcpy(desc->arch, u.machine, sizeof desc->arch);
    qj_strlcpy(desc->kernel_arch, u.machine, sizeof desc->kernel_arch);
    qj_strlcpy(desc->cpu_type, u.machine, sizeof desc->cpu_type);
    qj_strlcpy(desc->machine_type, "server", sizeof desc->machine_type);

    if (sysdesc_os_description()[0]) {
        qj_strlcpy(desc->os_desc, Os_description, sizeof desc->os_desc);
    } else {
        qj_strlcpy(desc->os_desc, u.sysname, sizeof desc->os_desc);
        if (u.release[0]) {
            qj_strlcat(desc->os_desc, " ", sizeof desc->os_desc);
            qj_strlcat(desc->os_desc, u.release, sizeof desc->os_desc);
        }
    }

    desc->num_processors = get_num_processors();
    desc->num_disks = -1;

    int32_t err = 0;
    if (fstab_node *list = getfstab(&err)) {
        for (const fstab_node *n = list; n; n = n->next) {
            qj_statvfs_t vfs;
            if (!is_local_saveset(n) || qj_statvfs(n->mnt.mnt_dir, &vfs) != 0)
                continue;
            // Used space in units of 1024000 bytes, rounded up for each file system. With 1000
            // blocks, 400 of them free, and 4096 bytes a block, used is 2457600; that is 2 units
            // and a remainder, so 3 are added.
            const uint64_t used = (vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
            desc->space_used += used / 1024000 + (used % 1024000 ? 1 : 0);
        }
        // Inside the branch because only a non-null list holds a reference.
        donefstab();
    }

    struct sysinfo si {};
    // totalram is counted in units of mem_unit bytes, so the product is in bytes; widening before
    // multiplying keeps it from overflowing a 32-bit type.
    if (sysinfo(&si) == 0)
        desc->total_memory = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    qj_strlcpy(desc->client_os_type, get_client_os_string(), sizeof desc->client_os_type);
    desc->reserved = -1;
    qj_strlcpy(desc->timezone, qjettzname(), sizeof desc->timezone);
    return 0;
}

// Returns null on success, otherwise a new error record. The string in *out belongs to the caller,
// and it stays null if the command printed nothing.
errinfo *get_client_os_vm_string(char **out)
{
    if (!out) {
        DPRINTF(1, "Invalid argument to get hypervisor information.\n");
        return msg_create(167073, 52000, "Invalid argument to get hypervisor information.");
    }
    *out = nullptr;
    const std::string cmd = shell_quote(qj_syspath("/usr/sbin/dmidecode")) +
                            " -s system-product-name";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        DPRINTF(1, "Unable to get hypervisor information.\n");
        return msg_create(167074, 52000, "Unable to get hypervisor information.");
    }
    char line[1024];
    // Reads on until a line names a known product. Each other line sets "<n/a>", which remains if
    // none does.
    while (fgets(line, sizeof line, p)) {
        const char *name = "<n/a>";
        bool last = true;
        // Must be tested before "Virtual", because a product name such as "VMware Virtual
        // Platform" contains both words.
        if (qj_stristr(line, "VMware"))
            name = "VMware";
        else if (qj_stristr(line, "Virtual"))
            name = "Hyper-V";
        else
            last = false;
        // Releases the value from the previous line; on the first pass it is null, which free
        // accepts.
        free(*out);
        *out = xstrdup(name);
        if (last)
            break;
    }
    pclose(p);
    return nullptr;
}

int qj_is_selinux_enabled()
{
    if (qj_once(&Selinux_once, selinux_test) != 0)
        return 0;
    // Selinux_result is a plain int, so it is read only once the flag shows that the test has
    // ended.
    while (!Selinux_done.load(std::memory_order_acquire))
        qj_thread_sleep(50);
    return Selinux_result;
}
