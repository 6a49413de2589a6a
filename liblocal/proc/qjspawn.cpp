// Process spawning. Everything the child needs (environment, argument vector,
// program path, user ids and groups, the failure line) is prepared in the
// parent: between fork and exec a threaded process may only make plain system
// calls, so name-service look-ups never happen in the child.
#include "liblocal/proc/qjspawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <strings.h>
#include <string>
#include <string_view>
#include <vector>

#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"

// Starts programs with fork and exec, forks copies of the running process, waits for children and
// switches user and group ids. A program start gathers environment, arguments, path, kept
// descriptors and ids into one record in the parent, and the child then applies that plan up to
// execve. The status pipe ties the two sides together: a byte on it reports a failed step, while a
// successful exec closes it without a word. The preparation steps depend on their order, since the
// plan points into what earlier steps built. User contexts feed both the child's ids and the
// process's own switches, and In_fork makes descriptor closing use plain system calls.
int32_t In_fork = 0;
int32_t Purify_running = 0;

namespace {

// Counts the terminating zero, so complete_failure_line stops adding text at 1023 characters.
constexpr size_t kFailureLine = 1024;
// Work area for one group look-up, taken from the heap and reused for each name in
// build_spawn_user_context.
constexpr size_t kGroupStrings = 131072;
// Ceiling for group lists, used when sysconf reports no limit or one that is not smaller.
constexpr int kMaxGroups = 65536;

// ---- small helpers --------------------------------------------------------------

// Error text that needs no locale machinery (safe between fork and exec).
const char *plain_strerror(int e)
{
    // strerrordesc_np returns fixed untranslated text, and null for a number it does not know.
    const char *t = strerrordesc_np(e);
    return t ? t : "Unknown error";
}

// Compares the names of two NAME=value entries. With a "PATH=/bin", n is 4: "PATH=/usr" matches,
// while "PATHX=1" fails because b[4] is 'X'. A shorter b already differs in strncmp, so b[n] is
// not read past its end. An a without '=' matches nothing.
bool same_name(const char *a, const char *b)
{
    const char *eq = strchr(a, '=');
    if (!eq)
        return false;
    const size_t n = static_cast<size_t>(eq - a);
    return strncmp(a, b, n) == 0 && b[n] == '=';
}

int system_group_max()
{
    long n = sysconf(_SC_NGROUPS_MAX);
    return n > 0 && n < kMaxGroups ? static_cast<int>(n) : kMaxGroups;
}

// getgrouplist fails when the array is too small and puts the needed count in n. A user in 100
// groups fails the first call with n = 100, and the call after the resize succeeds. The last
// resize trims the list to the entries really filled.
std::vector<gid_t> database_groups(const char *name, gid_t gid)
{
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    while (getgrouplist(name, gid, groups.data(), &n) < 0) {
        // A failure that asks for no more room, or for more than kMaxGroups, cannot be cured by
        // growing the array. The primary group alone is the answer then, which also ends the loop.
        if (n <= static_cast<int>(groups.size()) || n > kMaxGroups)
            return {gid};
        groups.resize(static_cast<size_t>(n));
    }
    groups.resize(static_cast<size_t>(n));
    return groups;
}

// ---- identities -------------------------------------------------------------------

// The ids and groups a child (or the process) switches to, resolved before
// any switch happens.
struct identity {
    // Stays false when no user was asked for; run_child then considers the invoker drop instead.
    bool set = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    bool from_database = false;  // the groups came from the group database
    std::vector<gid_t> groups;
};

// The group database wins over an explicit list when initgroups is 1. With neither, groups stays
// empty, and apply_identity then clears the supplementary groups instead of leaving the parent's
// in place.
identity prepare_identity(const spawn_user_context *c)
{
    identity id;
    if (!c || !c->user)
        return id;
    id.set = true;
    id.uid = c->user->pw_uid;
    id.gid = c->user->pw_gid;
    id.name = c->user->pw_name ? c->user->pw_name : "";
    if (c->initgroups == 1) {
        id.from_database = true;
        id.groups = database_groups(id.name.c_str(), id.gid);
    } else if (c->group_count > 0 && c->groups) {
        // The list is cut to the system limit because setgroups refuses a longer one outright.
        id.groups.assign(c->groups, c->groups + std::min(c->group_count, system_group_max()));
    }
    return id;
}

// Compares real, effective and saved ids together. Real and effective 1000 with saved 0 is not a
// match, since the process could still return to 0. Ids that cannot be read count as a mismatch.
bool ids_are(uid_t want_uid, gid_t want_gid)
{
    uid_t r, e, s;
    gid_t gr, ge, gs;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&gr, &ge, &gs) != 0)
        return false;
    return r == want_uid && e == want_uid && s == want_uid && gr == want_gid && ge == want_gid &&
           gs == want_gid;
}

// Applies an identity for good; the failure line names the failing step.
// Uses system calls only, so a forked child may call it.
bool apply_identity(const identity &id)
{
    // Keeps the errno of the failed call across the debug output, which may overwrite it. Steps 1
    // and 3 are the two ways of setting groups, 2 is the group id and 4 the user id or the final
    // check.
    auto fail = [&id](int step) {
        const int e = errno;
        if (qj_debug_on(1)) {
            const char *t = plain_strerror(e);
            const char *n = id.name.c_str();
            switch (step) {
            case 1:
                debugprintf_with_level(
                    1,
                    "Unable to initialize the supplementary group access list to GID '%d' "
                    "while spawning process as user '%s': %s",
                    static_cast<int>(id.gid), n, t);
                break;
            case 2:
                debugprintf_with_level(
                    1, "Unable to set the group id to '%d' while spawning process as user '%s': %s",
                    static_cast<int>(id.gid), n, t);
                break;
            case 3:
                debugprintf_with_level(
                    1, "Unable to set the group ids while spawning process as user '%s': %s", n, t);
                break;
            default:
                debugprintf_with_level(
                    1, "Unable to set the user id to '%d' while spawning process as user '%s': %s",
                    static_cast<int>(id.uid), n, t);
                break;
            }
        }
        errno = e;
        return false;
    };
    // Groups and the group id must change before setuid, because an ordinary user no longer has
    // the right to change them. Exactly one of the two setgroups calls runs, chosen by where the
    // list came from.
    if (id.from_database && setgroups(id.groups.size(), id.groups.data()) != 0)
        return fail(1);
    if (setgid(id.gid) != 0)
        return fail(2);
    if (!id.from_database && setgroups(id.groups.size(), id.groups.data()) != 0)
        return fail(3);
    if (setuid(id.uid) != 0)
        return fail(4);
    // Saved ids too: a child must not be able to take the old user back.
    if (!ids_are(id.uid, id.gid)) {
        // The set calls have all succeeded here, so errno needs a value of its own to explain the
        // refusal.
        errno = EPERM;
        return fail(4);
    }
    return true;
}

// A child started without a user: real, effective and saved ids all the
// invoker's, so a set-user-id program never hands its rights on to a program
// it runs for a user who is not root.
struct invoker_drop {
    bool needed = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A drop is needed when the real, effective and saved ids differ among themselves, for users or
// for groups. The target ids come from get_saved_uids and get_saved_gids, and the result stays not
// needed if the current ids cannot be read.
invoker_drop prepare_invoker_drop()
{
    invoker_drop d;
    uid_t r, e, s;
    gid_t gr, ge, gs;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&gr, &ge, &gs) != 0)
        return d;
    const bool uids_mixed = !(r == e && e == s);
    const bool gids_mixed = !(gr == ge && ge == gs);
    if (!uids_mixed && !gids_mixed)
        return d;
    get_saved_uids(&d.uid, nullptr);
    get_saved_gids(&d.gid, nullptr);
    // An invoker who is root loses nothing to a child that inherits the ids.
    if (d.uid == 0)
        return d;
    // A set of ids that was uniform keeps its value. With uids 1000/1000/1000 and gids 100/50/50,
    // the uid stays 1000 and only the gid is taken from get_saved_gids.
    if (!uids_mixed)
        d.uid = r;
    if (!gids_mixed)
        d.gid = gr;
    d.needed = true;
    return d;
}

bool apply_invoker_drop(const invoker_drop &d)
{
    if (!d.needed)
        return true;
    // Effective root first when it is at hand: it is needed to set the gids.
    if (geteuid() != 0)
        seteuid(0);
    // The group ids go first: once the user ids are dropped, the right to set arbitrary group ids
    // is gone. The result of seteuid above is not checked, because these calls fail if the needed
    // right is missing.
    if (setresgid(d.gid, d.gid, d.gid) != 0 || setresuid(d.uid, d.uid, d.uid) != 0)
        return false;
    if (!ids_are(d.uid, d.gid)) {
        errno = EPERM;
        return false;
    }
    return true;
}

// ---- descriptors --------------------------------------------------------------

bool is_kept(const std::vector<int> &kept, int fd)
{
    // The binary search needs an ascending list, which kept_fds provides.
    return std::binary_search(kept.begin(), kept.end(), fd);
}

// Closes every descriptor above 2 that is not kept, with system calls only.
// `kept` is sorted.
void close_all_but(const std::vector<int> &kept)
{
    unsigned int from = 3;
    bool ranged = true;
    // Closes the gaps between kept numbers. With {5, 9} it closes 3 to 4, then 6 to 8, and the
    // call after the loop closes 10 upwards. Numbers below from, such as the second 5 in {5, 5},
    // are skipped.
    for (int k : kept) {
        if (k < 3 || static_cast<unsigned>(k) < from)
            continue;
        // When k equals from the gap is empty, and close_range would reject a range whose end lies
        // before its start.
        if (static_cast<unsigned>(k) > from &&
            syscall(SYS_close_range, from, static_cast<unsigned>(k) - 1, 0) != 0) {
            // A failed call, as on a kernel without close_range, leads to the listing below. Gaps
            // already closed simply do not appear there.
            ranged = false;
            break;
        }
        from = static_cast<unsigned>(k) + 1;
    }
    if (ranged && syscall(SYS_close_range, from, ~0U, 0) == 0)
        return;

    // Without close_range: the open descriptors as the kernel lists them.
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Aligned to 8 because the records read into it start with 64-bit fields.
        alignas(8) char buf[4096];
        for (;;) {
            long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                // Layout of one getdents64 record. The raw call is used since opendir allocates
                // memory, which a child forked from a threaded process must avoid. d_name marks
                // where a zero-terminated name of varying length begins, and d_reclen gives the
                // step to the next record.
                struct linux_dirent64 {
                    uint64_t d_ino;
                    int64_t d_off;
                    unsigned short d_reclen;
                    unsigned char d_type;
                    char d_name[1];
                };
                auto *d = reinterpret_cast<linux_dirent64 *>(buf + at);
                at += d->d_reclen;
                int fd = 0;
                // Names such as "." and ".." contain a character that is no digit and are passed
                // over.
                bool digits = d->d_name[0] != '\0';
                for (const char *c = d->d_name; *c; ++c) {
                    if (*c < '0' || *c > '9') {
                        digits = false;
                        break;
                    }
                    fd = fd * 10 + (*c - '0');
                }
                // The listing's own descriptor is left open here, since the loop still reads from
                // it; it is closed after the last record.
                if (digits && fd > 2 && fd != dir && !is_kept(kept, fd))
                    close(fd);
            }
        }
        close(dir);
        return;
    }
    long max = sysconf(_SC_OPEN_MAX);
    // Also covers sysconf returning -1 when there is no fixed limit.
    if (max < 1024)
        max = 1024;
    for (int fd = 3; fd < max; ++fd)
        if (!is_kept(kept, fd))
            close(fd);
}

// The descriptor is the low 32 bits of each entry, so 4294967295 becomes -1 and is dropped.
// Numbers 0 to 2 are left out because close_all_but never touches them. The sorted result is what
// is_kept and close_all_but rely on.
std::vector<int> kept_fds(const int64_t *keep, int count)
{
    std::vector<int> kept;
    for (int i = 0; keep && i < count; ++i) {
        const auto fd = static_cast<int32_t>(keep[i] & 0xFFFFFFFF);
        if (fd > 2)
            kept.push_back(fd);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Every closed one of 0, 1 and 2 on /dev/null; system calls only.
void open_std_on_devnull()
{
    // open returns the lowest free number, so each round fills one hole. With just 0 closed, the
    // first open gives 0 and the second gives 3, which shows that no hole is left; it is closed
    // and the loop ends.
    for (int i = 0; i < 3; ++i) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            break;
        if (fd > 2) {
            close(fd);
            break;
        }
    }
}

// ---- the child ---------------------------------------------------------------

// Everything the child reads; built in the parent.
struct child_plan {
    uint32_t flags = 0;
    const char *exec_path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    const char *workdir = nullptr;   // locale bytes, or absent
    const char *coresdir = nullptr;  // locale bytes, or absent
    // Three source descriptors for 0, 1 and 2 in that order; a negative entry leaves its position
    // alone.
    const int *stdmap = nullptr;
    int std_in = 0, std_out = 1, std_err = 2;
    int pipe_read = -1, pipe_write = -1;
    const identity *user = nullptr;
    const invoker_drop *drop = nullptr;
    const std::vector<int> *kept = nullptr;
    char *failure_line = nullptr;  // kFailureLine bytes, cut before the error text
};

// Appends to the failure line: "<length> <text>\n" after the prefix.
void complete_failure_line(const child_plan &p, const char *prefix, const char *text)
{
    // Adds to the text that failure_line_text prepared. An empty prefix with "No such file or
    // directory" appends "25 No such file or directory" and a newline, 25 being the length of
    // prefix and text together. Text beyond the buffer is dropped.
    char *line = p.failure_line;
    size_t n = strnlen(line, kFailureLine - 1);
    auto append = [&](const char *s) {
        while (*s && n + 1 < kFailureLine)
            line[n++] = *s++;
        line[n] = '\0';
    };
    const size_t length = strlen(prefix) + strlen(text);
    // The digits are written backwards from the end, and 24 bytes hold the 20 digits of the
    // largest 64-bit value plus the terminator. The do loop makes a length of zero print as "0".
    char digits[24];
    char *d = digits + sizeof digits;
    *--d = '\0';
    size_t v = length;
    do {
        *--d = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    append(d);
    append(" ");
    append(prefix);
    append(text);
    append("\n");
    // write may take part of the line, so the rest is sent again. An interrupted call is retried,
    // and other errors end the attempt, as there is nowhere left to report them.
    for (size_t off = 0; off < n;) {
        ssize_t w = write(p.std_err, line + off, n - off);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            break;
        }
        off += static_cast<size_t>(w);
    }
}

bool send_status(const child_plan &p, char byte)
{
    // Without a pipe the answer is false, which makes the callers that hold an error text write
    // the failure line to standard error instead.
    if (p.pipe_write < 0)
        return false;
    ssize_t w;
    do {
        w = write(p.pipe_write, &byte, 1);
    } while (w < 0 && errno == EINTR);
    return w == 1;
}

[[noreturn]] void child_fail()
{
    // _exit skips exit handlers and stdio flushing, which would otherwise repeat the output the
    // parent had buffered at the fork.
    _exit(SPAWN_CHILD_FAILED);
}

[[noreturn]] void run_child(const child_plan &p)
{
    if (p.pipe_read >= 0)
        close(p.pipe_read);
    In_fork = 1;

    // Ids change before the working directory and the exec, so the kernel checks both against the
    // new user. A requested user takes precedence over the invoker drop, and with neither the ids
    // are inherited.
    bool switched = true;
    if (p.user && p.user->set)
        switched = apply_identity(*p.user);
    else if (p.drop)
        switched = apply_invoker_drop(*p.drop);
    if (!switched) {
        // Saved at once, because the write in send_status can change errno.
        const int e = errno;
        if (!send_status(p, 'C'))
            complete_failure_line(p, "Failed to set the process user: ", plain_strerror(e));
        child_fail();
    }

    if (p.flags & SPAWN_DEVNULL) {
        // Done before stdmap is applied, so single positions can still be pointed elsewhere
        // afterwards.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            for (int fd : {p.std_in, p.std_out, p.std_err})
                if (fd != null_fd)
                    dup2(null_fd, fd);
            // If open itself returned one of the standard numbers, closing it would undo the
            // redirection.
            if (null_fd != p.std_in && null_fd != p.std_out && null_fd != p.std_err)
                close(null_fd);
        }
    }

    if (p.stdmap) {
        for (int pos = 0; pos < 3; ++pos) {
            const int from = p.stdmap[pos];
            if (from < 0 || from == pos)
                continue;
            // The copy made by dup2 does not carry the close-on-exec flag, so it survives execve
            // even if its source does not. The sources are still open here because close_all_but
            // runs later.
            if (dup2(from, pos) < 0) {
                if (Debug > 1) {
                    static const char msg[] = "dup2 failed in child\n";
                    // A bare write keeps the formatting and locking of stdio out of the forked
                    // child.
                    ssize_t ignored = write(2, msg, sizeof msg - 1);
                    (void)ignored;
                }
                send_status(p, 'F');
                child_fail();
            }
        }
    }

    if (p.flags & SPAWN_CORESDIR) {
        if (p.coresdir && chdir(p.coresdir) != 0) {
            // Running elsewhere is better than not running.
        }
    } else if (p.workdir && chdir(p.workdir) != 0) {
        send_status(p, 'D');
        child_fail();
    }

    // The signal mask and ignored signals are inherited through exec. Without this reset, a
    // program started while the parent blocked or ignored SIGTERM would do so too.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        regevent(sig, &action);
    }

    if (p.flags & SPAWN_SETSID) {
        setsid();
        // A new session gets /dev/null as input unless stdmap supplied one. Closing first matters:
        // open_std_on_devnull fills free numbers among 0, 1 and 2.
        if (!p.stdmap || p.stdmap[0] == -1) {
            close(p.std_in);
            open_std_on_devnull();
        }
    }

    // The list must contain the write end of the status pipe, which status_pipe_and_ids adds;
    // otherwise a failed exec could not be reported.
    close_all_but(*p.kept);

    In_fork = 0;
    execve(p.exec_path, p.argv, p.envp);
    // Reached when execve failed, since a successful call does not return.
    const int e = errno;
    if (!send_status(p, 'E'))
        complete_failure_line(p, "", plain_strerror(e));
    child_fail();
}

// ---- the parent ------------------------------------------------------------------

std::string to_locale(const char *text)
{
    const char *converted = qj_syscalls_utf8s_to_mbs(text);
    return converted ? converted : "";
}

// First PATH= entry of the child's environment, case aside.
const char *child_path(const std::vector<char *> &envp)
{
    // The first match wins. In the child's environment the caller's entries stand before the
    // process's, so a PATH given by the caller decides the search.
    for (char *e : envp)
        if (e && strncasecmp(e, "PATH=", 5) == 0)
            return e + 5;
    return nullptr;
}

// ---- starting programs ---------------------------------------------------------------

// One start of a program and what it builds for the child; plan points into
// the rest, so the record stays where it is made.
struct program_start {
    // The fields down to raw_args are filled by position from the braces in start_program, so
    // their order must match that list.
    uint32_t flags;
    char *const *argv;
    spawn_keepfd *keep;
    int nkeep;
    const int *stdmap;
    char *const *envp;
    const spawn_user_context *user;
    const char *workdir;
    int raw_args;

    // Texts made here; a deque keeps every element in place as it grows.
    std::deque<std::string> texts{};
    std::vector<char *> base{};
    std::vector<char *> child_env{};
    child_plan plan{};
    std::string workdir_mbs{};
    std::vector<char *> args{};
    std::vector<char> resolved = std::vector<char>(QJ_PATH_BUF);
    std::vector<char *> shell_args{};
    // Result of command_string, released with free in fork_and_wait. shell_args holds the same
    // pointer, so it must live until after the fork.
    char *command_line = nullptr;
    // Set when the shell command could not be built; fork_and_wait then reports ENOMEM without
    // forking.
    bool no_command = false;
    std::string cores_mbs{};
    char failure_line[kFailureLine] = "";
    int status_pipe[2] = {-1, -1};
    std::vector<int> kept{};
    identity child_user{};
    invoker_drop drop{};

    void base_environment();
    void system_entries();
    void plan_std_and_args();
    void resolve_program();
    bool shell();
    void cores_dir();
    void failure_line_text();
    void status_pipe_and_ids();
    void close_pipe();
    pid_t fork_and_wait();
};

// The caller's environment, then the process's entries it does not name.
void program_start::base_environment()
{
    // The caller's strings are borrowed, not copied, and must stay valid until the fork.
    for (char *const *e = envp; e && *e; ++e)
        base.push_back(*e);
    if (flags & SPAWN_CLEAN_ENV)
        return;
    // Fixes the number of caller entries, so process entries are compared with those alone. If the
    // caller gives TZ=UTC and the process has TZ=CET and LANG=C, the result is TZ=UTC and LANG=C.
    const size_t given = base.size();
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    qj_mutex *lock = p ? p->environ_lock : nullptr;
    if (lock)
        qj_mutex_lock(lock);
    // Copied under the lock: qj_putenv frees the entries it replaces.
    for (char **e = p ? p->environ_copy : nullptr; e && *e; ++e) {
        bool hidden = false;
        for (size_t i = 0; i < given && !hidden; ++i)
            hidden = same_name(base[i], *e);
        if (!hidden)
            base.push_back(texts.emplace_back(*e).data());
    }
    if (lock)
        qj_mutex_unlock(lock);
}

// Entries added by the system, each in front of all before it.
void program_start::system_entries()
{
    std::vector<char *> added;
    auto add = [&](std::string text) {
        added.push_back(texts.emplace_back(std::move(text)).data());
    };
    const char *mast = qj_getenv("QVR_MAST");
    if (mast && qj_stricmp(mast, "qvr_template") == 0) {
        add("QVR_MAST=qvr_template");
    } else {
        char name[256] = "";
        qj_get_progname(name, sizeof name);
        add(std::string("QVR_MAST=") + name);
    }
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    if (p && p->rendered_log && p->rendered_log_path)
        add(std::string("QVR_RENDERED_PATH=") + p->rendered_log_path);
    if (user && user->user) {
        add(std::string("HOME=") + (user->user->pw_dir ? user->user->pw_dir : ""));
        add(std::string("USER=") + (user->user->pw_name ? user->user->pw_name : ""));
    }
    static const char *const kPassed[] = {"LANG",           "LC_CTYPE",   "LC_NUMERIC",
                                          "LC_TIME",        "LC_COLLATE", "LC_MONETARY",
                                          "LC_MESSAGES",    "LC_ALL",     "QVR_CATCH_CHILD_STDOUT",
                                          "DMAP_ROOT_PATH", "JAVA_HOME",  "OPENSSL_ia32cap"};
    for (const char *name : kPassed)
        if (const char *v = qj_getenv(name))
            add(std::string(name) + "=" + v);
    // Reversing puts the last entry added in front: QVR_MAST, HOME, USER become USER, HOME,
    // QVR_MAST, followed by the base. An older HOME may remain further back, but a look-up that
    // takes the first match finds the new one.
    child_env.assign(added.rbegin(), added.rend());
    child_env.insert(child_env.end(), base.begin(), base.end());
    child_env.push_back(nullptr);
}

// The standard descriptors, the working directory and the arguments.
void program_start::plan_std_and_args()
{
    // A descriptor that becomes a standard descriptor is not kept under its
    // own number.
    if (keep && stdmap) {
        // The -1 is written into the caller's own array. kept_fds later drops it, so the child
        // closes the original number once dup2 has copied it to its standard position.
        for (int i = 0; i < nkeep; ++i)
            for (int j = 0; j < 3; ++j)
                if (stdmap[j] != -1 && keep[i].fd == stdmap[j])
                    keep[i].fd = -1;
    }
    plan.flags = flags;
    // fileno returns a negative value for a stream without a descriptor, so the usual numbers
    // stand in.
    plan.std_in = fileno(stdin) >= 0 ? fileno(stdin) : 0;
    plan.std_out = fileno(stdout) >= 0 ? fileno(stdout) : 1;
    plan.std_err = fileno(stderr) >= 0 ? fileno(stderr) : 2;
    plan.stdmap = stdmap;
    Purify_running = qjpurify_is_running();
    if (workdir) {
        workdir_mbs = to_locale(workdir);
        plan.workdir = workdir_mbs.c_str();
    }
    // Raw arguments are passed on byte for byte, others are converted to the locale's encoding.
    // texts owns the copies, and args must not be empty, because resolve_program replaces args[0].
    for (char *const *a = argv; *a; ++a)
        args.push_back(texts.emplace_back(raw_args ? std::string(*a) : to_locale(*a)).data());
}

// The program's path (internal encoding while it is searched), along the
// child's PATH when it is not absolute.
void program_start::resolve_program()
{
    const char *found = execpath(argv[0], resolved.data(), resolved.size());
    // Makes sure resolved holds a name whatever execpath returned: a result stored elsewhere is
    // copied in, and with no result argv[0] itself is taken.
    if (found == argv[0] || found != resolved.data())
        qj_strlcpy(resolved.data(), found ? found : argv[0], resolved.size());
    if (resolved[0] != '/') {
        if (const char *path = child_path(child_env)) {
            const std::string name(resolved.data());
            std::string_view dirs(path);
            // For PATH "/bin:/usr/bin" and the name "ls" this tries "/bin/ls", then "/usr/bin/ls",
            // and stops at the first executable one. If none fits, the name stays as it was and
            // exec gets it unresolved.
            while (true) {
                const size_t colon = dirs.find(':');
                std::string candidate(dirs.substr(0, colon));
                candidate += '/';
                candidate += name;
                if (candidate.size() < QJ_PATH_BUF && qj_access(candidate.c_str(), X_OK) == 0) {
                    qj_strlcpy(resolved.data(), candidate.c_str(), resolved.size());
                    break;
                }
                // The last directory has no colon after it. Going on would add 1 to npos, which
                // wraps to 0, so nothing would be removed and the loop would never end.
                if (colon == std::string_view::npos)
                    break;
                dirs.remove_prefix(colon + 1);
            }
        }
    }
    args[0] = texts.emplace_back(to_locale(resolved.data())).data();
    args.push_back(nullptr);
}

// The shell's command line when one runs the program. false: the program
// cannot run (errno says why).
bool program_start::shell()
{
    if (flags & SPAWN_SHELL) {
        // Checked in the parent because exec of /bin/sh would succeed even when the program cannot
        // run, and the status pipe would then report no failure.
        if (qj_access(resolved.data(), X_OK) != 0) {
            const int e = errno;
            msg_print(152654, 15000 + e, MSG_STDERR,
                      "Unable to spawn process '%s' using a shell: %s\n", ARGDESC_FILE,
                      resolved.data(), ARGDESC_ERRSTR, qj_strerror(e));
            errno = e;
            return false;
        }
        command_line = command_string(args.data(), 1, nullptr, 0);
        if (command_line) {
            shell_args = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), command_line,
                          nullptr};
        } else {
            no_command = true;
        }
    }
    // The plan takes raw pointers into args, shell_args and child_env. They are complete by now;
    // an element added later could move the storage and leave the plan pointing at freed memory.
    plan.exec_path = (flags & SPAWN_SHELL) ? "/bin/sh" : args[0];
    plan.argv = (flags & SPAWN_SHELL) ? shell_args.data() : args.data();
    plan.envp = child_env.data();
    return true;
}

// The directory the child's cores go to.
void program_start::cores_dir()
{
    if (!(flags & SPAWN_CORESDIR))
        return;
    const qj_shared_path cores = qj_get_coresdir();
    if (!cores.empty() && argv[0]) {
        // Only the last part of argv[0] names the subdirectory: "/opt/x/prog" leads to "prog/"
        // below the cores directory.
        const char *slash = strrchr(argv[0], '/');
        const char *program = slash ? slash + 1 : argv[0];
        prepare_coresdir(cores.shown(), program);
        // The child enters it by this path: prepare_coresdir made and checked it.
        const std::string dir = std::string(cores.shown()) + '/' + program + '/';
        // Kept in the record because the plan holds a pointer to its bytes, which the child uses
        // after the fork.
        cores_mbs = to_locale(dir.c_str());
        plan.coresdir = cores_mbs.c_str();
    }
}

// The failure line the child completes.
void program_start::failure_line_text()
{
    // "EXEC ERR" is a placeholder of 8 characters. The rendered line is cut at its length and
    // text, so the child can append the length and text of the real error in the same form.
    if (errinfo *err = msg_create(139545, 15023, "Unable to spawn process '%s': %s\n", ARGDESC_FILE,
                                  plan.exec_path, ARGDESC_ERRSTR, "EXEC ERR")) {
        msg_printbuf(err, failure_line, sizeof failure_line, nullptr, 0);
        msg_free(err);
        if (char *cut = strstr(failure_line, "8 EXEC ERR"))
            *cut = '\0';
    }
    plan.failure_line = failure_line;
}

// The status pipe (both ends close on exec in every process), the kept
// descriptors and the ids, resolved here and only applied in the child.
void program_start::status_pipe_and_ids()
{
    // A pipe that cannot be made does not stop the start. Both ends stay -1, the parent skips the
    // read and the child falls back to the failure line.
    if ((flags & SPAWN_STATUS_PIPE) && pipe2(status_pipe, O_CLOEXEC) != 0)
        status_pipe[0] = status_pipe[1] = -1;
    plan.pipe_read = status_pipe[0];
    plan.pipe_write = status_pipe[1];
    std::vector<int64_t> keep64;
    // The cast keeps a withdrawn -1 as 4294967295, which kept_fds turns back into -1 and drops.
    for (int i = 0; keep && i < nkeep; ++i)
        keep64.push_back(static_cast<uint32_t>(keep[i].fd));
    if (status_pipe[1] >= 0)
        keep64.push_back(status_pipe[1]);
    kept = kept_fds(keep64.data(), static_cast<int>(keep64.size()));
    plan.kept = &kept;
    child_user = prepare_identity(user);
    // The drop applies just when no user context was given; a context brings its own ids.
    drop = user ? invoker_drop{} : prepare_invoker_drop();
    plan.user = &child_user;
    plan.drop = &drop;
}

void program_start::close_pipe()
{
    // Marks each end as -1 once closed, so a second call, or one after the write end is gone,
    // closes nothing twice.
    for (int &fd : status_pipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

// The fork, the child's word on its exec and, with SPAWN_WAIT, its exit.
pid_t program_start::fork_and_wait()
{
    // Gives the child's pid, or -1 when the fork, a reported child step or, with SPAWN_WAIT, the
    // program itself failed.
    pid_t pid = -1;
    if (no_command)
        errno = ENOMEM;
    else
        pid = fork();
    if (pid < 0) {
        const int e = errno;
        DPRINTF(1, "Failed to fork process: %s\n", qj_strerror(e));
        free(command_line);
        close_pipe();
        errno = e;
        return -1;
    }
    if (pid == 0)
        run_child(plan);

    DPRINTF(1, "%s started, pid %d\n", argv[0], static_cast<int>(pid));
    // The child works on its own copy of memory after the fork, so the parent can release the text
    // at once.
    free(command_line);

    if (status_pipe[0] >= 0) {
        // The parent's write end must go before the read, or end of file would never arrive and a
        // successful exec would block the parent for good.
        close(status_pipe[1]);
        status_pipe[1] = -1;
        char byte;
        ssize_t n;
        do {
            n = read(status_pipe[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        close_pipe();
        // Any byte means a failed step, whichever letter it is. End of file means that the child's
        // end was closed, normally by a successful exec.
        if (n == 1)
            return -1;
    }

    if (flags & SPAWN_WAIT) {
        DPRINTF(1, "%s waiting, pid %d\n", argv[0], static_cast<int>(pid));
        int status = 0;
        if (waitchild(pid, &status, 0) == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                DPRINTF(1, "%s terminated abnormally, pid %d, exit status %d\n", argv[0],
                        static_cast<int>(pid), WEXITSTATUS(status));
                return -1;
            }
            if (WIFSIGNALED(status)) {
                DPRINTF(1, "%s (pid %1d) terminated due to signal %d\n", argv[0],
                        static_cast<int>(pid), WTERMSIG(status));
                return -1;
            }
        }
    }
    return pid;
}

// The order matters: the path search reads the finished child environment, resolving replaces
// args[0], the shell command is built from the resolved arguments, and the failure line names the
// path chosen by then.
pid_t start_program(uint32_t flags, char *const *argv, spawn_keepfd *keep, int nkeep,
                    const int *stdmap, char *const *envp, const spawn_user_context *user,
                    const char *workdir, int raw_args)
{
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    program_start s{flags, argv, keep, nkeep, stdmap, envp, user, workdir, raw_args};
    s.base_environment();
    s.system_entries();
    // The child reads the clock afresh.
    svc_time_reset();
    s.plan_std_and_args();
    s.resolve_program();
    if (!s.shell())
        return -1;
    s.cores_dir();
    s.failure_line_text();
    s.status_pipe_and_ids();
    return s.fork_and_wait();
}

}  // namespace

pid_t spawn_as_user(uint32_t flags, char *const *argv, spawn_keepfd *keep, int nkeep,
                    const int *stdmap, char *const *envp, const spawn_user_context *user,
                    const char *workdir, int raw_args)
{
    // Nothing is started when the parent's preparations run out of memory.
    try {
        return start_program(flags, argv, keep, nkeep, stdmap, envp, user, workdir, raw_args);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

// Starts with no user context and no working directory, so the invoker drop may apply and the
// child stays in the current directory. Arguments are passed on unconverted.
pid_t spawn(uint32_t flags, char *const *argv, spawn_keepfd *keep, int nkeep, const int *stdmap,
            char *const *envp)
{
    return spawn_as_user(flags, argv, keep, nkeep, stdmap, envp, nullptr, nullptr, 1);
}

namespace {

void close_set(fd_set *set)
{
    if (!set)
        return;
    // An fd_set has room for numbers below FD_SETSIZE, and testing a higher one would read outside
    // it. Descriptor 0 is left open even if it is in the set.
    int top = std::min(getdtablesize(), FD_SETSIZE);
    for (int fd = top - 1; fd >= 1; --fd)
        if (FD_ISSET(fd, set))
            close(fd);
}

}  // namespace

// Runs the function in a forked process, not in a thread, so changes it makes to ordinary memory
// are not seen by the caller. Each side closes its own set of descriptors, and the child ends with
// status 0 when the function returns.
pid_t spawnthread(void (*function)(void *), void *argument, fd_set *parent_close,
                  fd_set *child_close)
{
    svc_time_reset();
    // Output still buffered here would otherwise be written twice: once by
    // this process and once by the child's exit.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        DPRINTF(1, "%s\n", qj_strerror(e));
        errno = e;
        return -1;
    }
    if (pid == 0) {
        close_set(child_close);
        re_init_locales();
        if (function)
            function(argument);
        exit(0);
    }
    close_set(parent_close);
    DPRINTF(1, "process started, pid %d\n", static_cast<int>(pid));
    return pid;
}

// Repeats waitpid when a signal interrupts it. With WNOHANG, 0 means the child is still running.
// errno is restored after the debug output, so callers can rely on it when the result is -1.
pid_t waitchild(pid_t pid, int *status, int options)
{
    int local = 0;
    pid_t r;
    do {
        r = waitpid(pid, status ? status : &local, options);
    } while (r < 0 && errno == EINTR);
    if (r > 0) {
        DPRINTF(1, "waitchild reaped, pid %d\n", static_cast<int>(r));
    } else if (r < 0 && pid > 0) {
        const int e = errno;
        DPRINTF(1, "waitchild error on reap, pid %d: %s(%d)\n", static_cast<int>(pid),
                qj_strerror(e), e);
        errno = e;
    }
    return r;
}

// Returns a positive value when a child has ended or a descriptor is ready, 0 at the deadline and
// a negative value with errno on failure. It reaps nothing, so the caller still has to collect the
// child.
int qj_wait_child_or_fds(pollfd *entries, nfds_t count, const pid_t *pids, size_t npids,
                         int64_t until_us)
{
    // The caller's entries come first and pidfds are added behind them. The index count therefore
    // separates what is copied back from what must be closed.
    std::vector<pollfd> all(entries, entries + count);
    // Children without a pidfd (an old kernel) are looked at every 10 ms.
    std::vector<pid_t> unheard;
    bool gone = false;
    for (size_t i = 0; i < npids; ++i) {
        if (pids[i] < 0)
            continue;
        // A pidfd becomes readable when its process ends, so one poll covers children and
        // descriptors alike.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pids[i], 0));
        if (fd >= 0)
            all.push_back({fd, POLLIN, 0});
        else if (errno == ESRCH)
            gone = true;  // reaped already: the caller's wait says so at once
        else
            unheard.push_back(pids[i]);
    }
    int r = gone ? 1 : 0;
    while (r == 0) {
        for (pid_t pid : unheard) {
            siginfo_t si{};
            // WNOWAIT leaves the ended child waitable, so its status is still there for the
            // caller. si starts zeroed and si_pid stays 0 while the child runs. An error also ends
            // the wait, so that the caller's own wait can report it.
            if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                si.si_pid == pid)
                r = 1;
        }
        const int64_t slice = qj_clock_wait_slice_us(until_us);
        if (r != 0 || slice == 0)
            break;
        // Rounds up to whole milliseconds: 1500 microseconds become 2 ms. Rounding down would turn
        // a rest below 1 ms into polls of 0 ms that spin until the deadline. The upper bound is
        // one second per round.
        int ms = static_cast<int>(std::min<int64_t>((slice + 999) / 1000, 1000));
        if (!unheard.empty())
            ms = std::min(ms, 10);
        if (all.empty()) {
            qj_sleep_ms(ms);
            continue;
        }
        r = qj_poll(all.data(), all.size(), ms);
        if (r < 0 && errno == EINTR)
            r = 0;
    }
    // Saved because closing the pidfds could replace the errno of a failed poll.
    const int e = errno;
    for (nfds_t i = 0; i < count; ++i)
        entries[i].revents = all[i].revents;
    for (size_t i = count; i < all.size(); ++i)
        close(all[i].fd);
    errno = e;
    return r;
}

// Alternates a reap that does not block with a wait for news. Returns the pid once the child is
// reaped, 0 if it still runs at the deadline, and -1 on error.
pid_t qj_wait_child_until(pid_t pid, int *status, int64_t until_us)
{
    for (;;) {
        const pid_t got = waitchild(pid, status, WNOHANG);
        if (got != 0)
            return got;
        const int r = qj_wait_child_or_fds(nullptr, 0, &pid, 1, until_us);
        if (r < 0)
            return -1;
        if (r == 0)
            return waitchild(pid, status, WNOHANG);  // one that ended with the deadline is reaped
    }
}

int qj_kill(pid_t pid, int signal)
{
    return kill(pid, signal);
}

int spawn_openfd(int fd)
{
    return fd;
}

int spawn_closefd(int fd)
{
    return close(fd);
}

const char *signal_to_str(int signal)
{
    // The case labels are Linux signal numbers. Any other value takes the generic form, so 3 is
    // rendered through "Signal %d".
    switch (signal) {
    case 1:
        return "SIGHUP";
    case 2:
        return "SIGINT";
    case 4:
        return "SIGILL";
    case 6:
        return "SIGABRT";
    case 7:
        return "SIGBUS";
    case 8:
        return "SIGFPE";
    case 9:
        return "SIGKILL";
    case 10:
        return "SIGUSR1";
    case 11:
        return "SIGSEGV";
    case 12:
        return "SIGUSR2";
    case 13:
        return "SIGPIPE";
    case 15:
        return "SIGTERM";
    case 17:
        return "SIGCHLD";
    default:
        break;
    }
    return render_string(81474, nullptr, "Signal %d", ARGDESC_INT, inttostr(signal));
}

const char *exception_to_str()
{
    return "EXCEPTION_UNKNOWN";
}

int exception_to_signal()
{
    return SIGABRT;
}

// ---- user contexts ---------------------------------------------------------------

namespace {

// A name takes precedence over uid, and a uid of -1 without a name selects "nobody". The passwd
// strings are stored inside the context, so copying the struct byte for byte would leave the copy
// pointing into the original.
spawn_user_context *lookup_context(const char *name, uid_t uid)
{
    errno = 0;
    auto *c = static_cast<spawn_user_context *>(calloc(1, sizeof(spawn_user_context)));
    if (!c) {
        errno = ENOMEM;
        return nullptr;
    }
    struct passwd *found = nullptr;
    int r;
    if (name)
        r = qj_getpwnam_r(name, &c->pw, c->strings, sizeof c->strings, &found);
    else if (uid != static_cast<uid_t>(-1))
        r = qj_getpwuid_r(uid, &c->pw, c->strings, sizeof c->strings, &found);
    else
        r = qj_getpwnam_r("nobody", &c->pw, c->strings, sizeof c->strings, &found);
    if (r != 0 || !found) {
        free(c);
        // For a user that does not exist the look-up returns 0, so a null result with errno 0
        // means not found and any other errno means the look-up failed.
        errno = r;
        return nullptr;
    }
    c->user = &c->pw;
    return c;
}

}  // namespace

// Numeric ids take precedence over names when both are given. The context owns its group array,
// and the result goes back through free_spawn_user_context.
spawn_user_context *build_spawn_user_context(const char *name, uid_t uid, int group_count,
                                             const gid_t *gids, const char *const *group_names)
{
    spawn_user_context *c = lookup_context(name, uid);
    if (!c)
        return nullptr;
    c->initgroups = 0;
    if (group_count < 1)
        return c;
    c->groups = static_cast<gid_t *>(calloc(static_cast<size_t>(group_count), sizeof(gid_t)));
    if (!c->groups) {
        free(c);
        errno = ENOMEM;
        return nullptr;
    }
    if (gids) {
        memcpy(c->groups, gids, static_cast<size_t>(group_count) * sizeof(gid_t));
        c->group_count = group_count;
    } else if (group_names) {
        char *area = static_cast<char *>(malloc(kGroupStrings));
        if (!area) {
            free(c->groups);
            free(c);
            errno = ENOMEM;
            return nullptr;
        }
        int found_count = 0;
        for (int i = 0; i < group_count; ++i) {
            if (!group_names[i])
                continue;
            struct group gr, *found = nullptr;
            int r = qj_getgrnam_r(group_names[i], &gr, area, kGroupStrings, &found);
            if (r != 0) {
                DPRINTF(2,
                        "Could not get group information when creating the spawn user "
                        "context: %s\n",
                        qj_strerror(r));
                continue;
            }
            // Unknown names are skipped and the list closes up: of three names with the second
            // unknown, slots 0 and 1 are filled and the count is 2.
            if (found)
                c->groups[found_count++] = found->gr_gid;
        }
        free(area);
        c->group_count = found_count;
        // With no name resolved, the context counts as having no groups, and a later switch clears
        // the supplementary list.
        if (found_count == 0) {
            free(c->groups);
            c->groups = nullptr;
        }
    } else {
        DPRINTF(1, "Groups length was non-zero, but no groups specified");
        free(c->groups);
        c->groups = nullptr;
    }
    // Look-ups that succeeded or were skipped may have left a value in errno, and callers use it
    // to judge a null result.
    errno = 0;
    return c;
}

spawn_user_context *build_spawn_user_context_initgroups(const char *name, uid_t uid)
{
    spawn_user_context *c = lookup_context(name, uid);
    if (c)
        c->initgroups = 1;
    return c;
}

// Looks the user up again instead of copying the record, so the strings belong to the new context.
// It can therefore fail if the user has been removed since.
spawn_user_context *duplicate_spawn_user_context(const spawn_user_context *context)
{
    if (!context || !context->user) {
        errno = EINVAL;
        return nullptr;
    }
    spawn_user_context *c = build_spawn_user_context(context->user->pw_name, context->user->pw_uid,
                                                     context->group_count, context->groups,
                                                     nullptr);
    // A copy switches to the same groups as its source.
    if (c)
        c->initgroups = context->initgroups;
    return c;
}

void free_spawn_user_context(spawn_user_context *context)
{
    if (!context)
        return;
    // The passwd strings lie inside the context, so the group array is the one separate block to
    // release.
    free(context->groups);
    free(context);
}

// Switches the whole process for good. Returns 1 on success and 0 on failure, unlike
// set_effective_user, which returns 0 and -1. The memory is taken in prepare_identity, before any
// id changes.
int set_process_user(const spawn_user_context *context)
{
    if (!context || !context->user) {
        errno = EINVAL;
        return 0;
    }
    try {
        return apply_identity(prepare_identity(context)) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return 0;
    }
}

namespace {

// Switches the effective ids and the groups, leaving the real user id alone so that a later call
// can switch back. Going to root raises the effective user first; leaving root lowers it last,
// since the group calls in between need root's rights.
int switch_effective_user(const spawn_user_context *context)
{
    if (!context || !context->user) {
        errno = EINVAL;
        return -1;
    }
    const uid_t target = context->user->pw_uid;
    const gid_t target_gid = context->user->pw_gid;
    // Moving from one ordinary user to another, such as 1000 to 1001, is refused; the caller has
    // to return to root first.
    if (target != 0 && geteuid() != 0) {
        DPRINTF(1, "Attempted to change effective user from non-root to non-root.\n");
        errno = EPERM;
        return -1;
    }
    const uid_t old_euid = geteuid();
    bool euid_changed = false, egid_changed = false;
    const gid_t old_egid = getegid();
    std::vector<gid_t> old_groups;
    bool groups_changed = false;

    // Restores the group id and groups while the process is still root, then the user id.
    // seteuid(0) comes first if needed, because an ordinary user could not set an arbitrary old
    // id.
    auto undo = [&](int e) {
        if (egid_changed)
            setegid(old_egid);
        if (groups_changed)
            setgroups(old_groups.size(), old_groups.data());
        if (euid_changed || geteuid() != old_euid) {
            if (geteuid() != 0)
                seteuid(0);
            seteuid(old_euid);
        }
        errno = e;
        return -1;
    };

    if (target == 0) {
        if (seteuid(0) != 0)
            return undo(errno);
        euid_changed = old_euid != 0;
    }
    if (setegid(target_gid) != 0)
        return undo(errno);
    egid_changed = true;

    std::vector<gid_t> groups;
    if (context->initgroups == 1 && context->user->pw_name)
        groups = database_groups(context->user->pw_name, target_gid);
    else if (context->group_count > 0 && context->groups)
        groups.assign(context->groups,
                      context->groups + std::min(context->group_count, system_group_max()));
    if (groups.size() > static_cast<size_t>(system_group_max()))
        groups.resize(static_cast<size_t>(system_group_max()));
    {
        int n = getgroups(0, nullptr);
        // One spare slot keeps the size above zero: with a size of 0, getgroups would report the
        // count without storing any group.
        old_groups.resize(static_cast<size_t>(std::clamp(n, 0, kMaxGroups)) + 1);
        n = getgroups(static_cast<int>(old_groups.size()), old_groups.data());
        old_groups.resize(n < 0 ? 0 : static_cast<size_t>(n));
    }
    if (setgroups(groups.size(), groups.data()) != 0)
        return undo(errno);
    groups_changed = true;

    // Root is given up as the last step, after the calls that depend on it. For a root target the
    // effective id was already set above.
    if (target != 0) {
        if (seteuid(target) != 0)
            return undo(errno);
    }
    return 0;
}

}  // namespace

int set_effective_user(const spawn_user_context *context)
{
    try {
        return switch_effective_user(context);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

// ---- standard descriptors ------------------------------------------------------------

void qj_closenstdfiles(const int64_t *keep, int count)
{
    const std::vector<int> kept = kept_fds(keep, count);
    // Between fork and exec this avoids opendir and qj_close and closes with plain system calls.
    if (In_fork) {
        close_all_but(kept);
        return;
    }
    // Gather first: closing while the directory is read would change it.
    std::vector<int> open_fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (struct dirent *e = readdir(d)) {
            char *end = nullptr;
            long fd = strtol(e->d_name, &end, 10);
            // Accepts names that are numbers throughout, which leaves out "." and "..". The
            // directory's own descriptor is skipped because closedir has already closed it by the
            // time the list is used.
            if (end != e->d_name && *end == '\0' && fd > 2 && fd != own && fd <= INT_MAX)
                open_fds.push_back(static_cast<int>(fd));
        }
        closedir(d);
    } else {
        // Without /proc each number is probed; F_GETFD fails for one that is not open, so the list
        // holds open descriptors alone.
        long max = std::max<long>(getdtablesize(), 1024);
        for (long fd = 3; fd < max; ++fd)
            if (fcntl(static_cast<int>(fd), F_GETFD) != -1)
                open_fds.push_back(static_cast<int>(fd));
    }
    for (int fd : open_fds)
        if (!is_kept(kept, fd))
            qj_close(fd);
}
