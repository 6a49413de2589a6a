// Wildcard matching, support commands, running commands, remote mounts,
// terminal input without echo, console streams and the RPC program table.
#include "liblocal/text/qjmatch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

extern char **environ;

// ---- wildcard matching ----

namespace {

bool is_quote(char c)
{
    return c == '\'' || c == '"';
}

// The general rules. `quote` is the open quote (0 for none), `esc` an escape
// pending, `start` the name position at the start of a component.
int match_general(const char *p, const char *n, char quote, bool esc, bool start)
{
    for (;;) {
        const char c = *p;
        if (c == 0) {
            if (esc)
                return 0;
            if (quote)
                return -1;
            return *n == 0 ? 1 : 0;
        }
        if (is_quote(c) && !esc && (quote == 0 || quote == c)) {
            quote = quote ? 0 : c;
            ++p;
            continue;
        }
        if (!quote && !esc) {
            if (c == '*') {
                while (*p == '*')
                    ++p;
                if (start && *n == '.')
                    return 0;
                for (;;) {
                    // A malformed rest (an unterminated quote) ends the match
                    // with its -1 rather than counting as a match.
                    int r = match_general(p, n, 0, false, start);
                    if (r != 0)
                        return r;
                    if (*n == 0)
                        return *p == 0 ? 1 : 0;
                    if (*n == '/')
                        return 0;
                    ++n;
                    start = false;
                }
            }
            if (c == '?') {
                if (*n == 0 || *n == '/' || (start && *n == '.'))
                    return 0;
                n += utf8_num_bytes_in_next_utf8_char(n);
                ++p;
                start = false;
                continue;
            }
            if (c == '[') {
                if (*n == 0 || *n == '/' || (start && *n == '.'))
                    return 0;
                const unsigned char b = static_cast<unsigned char>(*n);
                const char *q = p + 1;
                bool negate = false;
                if (*q == '!') {
                    negate = true;
                    ++q;
                }
                bool found = false;
                if (*q != ']') {
                    while (*q && *q != ']') {
                        if (*q == '\\' && *++q == 0)
                            break;
                        const unsigned char lo = static_cast<unsigned char>(*q++);
                        if (*q == '-' && q[1] && q[1] != ']') {
                            ++q;
                            if (*q == '\\' && *++q == 0)
                                break;
                            const unsigned char hi = static_cast<unsigned char>(*q++);
                            if (lo <= b && b <= hi)
                                found = true;
                        } else if (lo == b) {
                            found = true;
                        }
                    }
                }
                if (*q != ']')
                    return 0;  // a set without its ']' never matches
                if (found == negate)
                    return 0;
                p = q + 1;
                ++n;
                start = false;
                continue;
            }
        }
        if (c == '\\' && !quote) {
            if (*n == 0)
                return 0;
            if (!esc) {
                esc = true;
                ++p;
                continue;
            }
        }
        if (*n != c)
            return 0;
        start = c == '/';
        ++p;
        ++n;
        esc = false;
    }
}

bool quick_special(char c)
{
    return c == '\\' || c == '?' || c == '[' || c == ']';
}

}  // namespace

int fmatch(const char *pattern, const char *name)
{
    if (!pattern || !name)
        return -1;
    const char *p = pattern;
    const char *n = name;
    for (;;) {
        if (quick_special(*p) || *n == '/')
            return match_general(pattern, name, 0, false, true);
        if (*p == '*') {
            if (n == name && *n == '.')
                return 0;
            while (*p == '*')
                ++p;
            if (*p == 0)
                return strchr(n, '/') ? match_general(pattern, name, 0, false, true) : 1;
            if (*n == 0)
                return 0;
            // The rest of the pattern must match the end of the name.
            const size_t rest = strlen(p);
            const size_t left = strlen(n);
            const char *pe = p + rest;
            const char *ne = n + left;
            while (pe > p) {
                --pe;
                if (*pe == '*' || quick_special(*pe))
                    return match_general(pattern, name, 0, false, true);
                if (ne == n)
                    return 0;
                --ne;
                if (*ne == '/')
                    return match_general(pattern, name, 0, false, true);
                if (*pe != *ne)
                    return 0;
            }
            return memchr(n, '/', static_cast<size_t>(ne - n)) ? 0 : 1;
        }
        if (*p == 0 || *n == 0)
            return *p == *n ? 1 : 0;
        if (*p != *n)
            return 0;
        ++p;
        ++n;
    }
}

// ---- support commands ----

namespace {

constexpr const char *Execpath_suffixes[] = {
    "/../lib/qvr/", "/../../lib/qvr/", "/../../bin/",   "/../../sbin/",    "/../bin/",
    "/../sbin/",    "/../bin/qvr/",    "/../sbin/qvr/", "/../../bin/qvr/", "/../../sbin/qvr/",
};

// The canonical candidate in `out` when it is executable and fits.
bool try_candidate(char *candidate, char *out, size_t size)
{
    canon(candidate, candidate);
    if (qj_access(candidate, X_OK) != 0)
        return false;
    return qj_strlcpy(out, candidate, size) < size;
}

}  // namespace

const char *execpath(const char *cmd, char *out, size_t size)
{
    if (!cmd || !*cmd) {
        DPRINTF(1, "Failed to find command execution path due to missing command string");
        return cmd;
    }
    const char *origin = find_origin(nullptr);
    if (!origin || !out)
        return cmd;
    if (size < strlen(origin) + strlen(cmd) + 2)
        return cmd;
    char candidate[QJ_PATH_MAX];
    if (cmd[0] == '/')
        qj_strlcpy(candidate, cmd, sizeof candidate);
    else
        snprintf(candidate, sizeof candidate, "%s%c%s", origin, '/', cmd);
    if (try_candidate(candidate, out, size))
        return out;
    for (const char *suffix : Execpath_suffixes) {
        if (snprintf(candidate, sizeof candidate, "%s%s%s", origin, suffix, cmd) >=
            static_cast<int>(sizeof candidate))
            continue;
        if (try_candidate(candidate, out, size))
            return out;
    }
    DPRINTF(2, "using `%s' for execpath,\n", cmd);
    qj_strlcpy(out, cmd, size);
    return cmd;
}

// ---- running commands ----

namespace {

constexpr size_t COMMAND_OUTPUT_SIZE = 1024;

std::string command_text(const char *const *argv)
{
    std::string text;
    for (const char *const *a = argv; *a; ++a) {
        if (a != argv)
            text += ' ';
        text += *a;
    }
    return text;
}

}  // namespace

errinfo *qj_run_command(const char *const *argv)
{
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return msg_create(173268, 15000 + EINVAL, "Unable to start command '%s': %s",
                          ARGDESC_STRING, "", ARGDESC_ERRSTR, qj_strerror(EINVAL));
    }
    const std::string cmd = command_text(argv);
    DPRINTF(9, "Running command: %s\n", cmd.c_str());

    int fds[2];
    int err = 0;
    pid_t pid = -1;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        err = errno;
    } else {
        posix_spawn_file_actions_t actions;
        err = posix_spawn_file_actions_init(&actions);
        if (err == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
            err = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv),
                              environ);
            posix_spawn_file_actions_destroy(&actions);
        }
        close(fds[1]);
        if (err != 0)
            close(fds[0]);
    }
    if (err != 0 || pid < 0) {
        if (err == 0)
            err = ENOMEM;
        return msg_create(173268, 15000 + err, "Unable to start command '%s': %s", ARGDESC_STRING,
                          cmd.c_str(), ARGDESC_ERRSTR, qj_strerror(err));
    }

    // Keep the first part of the output and read the rest to its end, so the
    // child never blocks on a full pipe.
    char output[COMMAND_OUTPUT_SIZE] = {};
    size_t kept = 0;
    char sink[8192];
    for (;;) {
        char *dst = kept < sizeof output - 1 ? output + kept : sink;
        size_t room = kept < sizeof output - 1 ? sizeof output - 1 - kept : sizeof sink;
        ssize_t got = read(fds[0], dst, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (dst == output + kept)
            kept += static_cast<size_t>(got);
    }
    close(fds[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        err = errno;
        return msg_create(173269, 15000 + err, "Unable to retrieve exit status of command '%s': %s",
                          ARGDESC_STRING, cmd.c_str(), ARGDESC_ERRSTR, output);
    }
    int code = 0;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);  // a killed command did not succeed
    if (code != 0)
        return msg_create(173270, 15000, "Command '%s' exited with code %d: %s", ARGDESC_STRING,
                          cmd.c_str(), ARGDESC_INT, inttostr(code), ARGDESC_ERRSTR, output);
    return nullptr;
}

// ---- remote mounts ----

namespace {

constexpr const char *NET_PREFIX = "/net/";

// A host name, an address, or a bracketed IPv6 address; nothing a mount
// program could read as an option or a second argument.
bool valid_system_name(std::string_view s)
{
    if (s.empty() || s.size() > 255 || s[0] == '-' || s[0] == '.')
        return false;
    if (s.front() == '[') {
        if (s.size() < 3 || s.back() != ']')
            return false;
        for (char c : s.substr(1, s.size() - 2))
            if (!(isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%'))
                return false;
        return true;
    }
    for (char c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

bool valid_mount_path(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

}  // namespace

errinfo *mount_remote_path(const char *path, const void *unused1, const void *unused2,
                           const char *local_root, int32_t *flag, char **mount_dir)
{
    return mount_remote_path_prefix(path, unused1, unused2, local_root, nullptr, flag, mount_dir);
}

errinfo *mount_remote_path_prefix(const char *path, const void *, const void *,
                                  const char *local_root, const char *prefix, int32_t *flag,
                                  char **mount_dir)
{
    if (flag)
        *flag = 0;
    if (mount_dir)
        *mount_dir = nullptr;
    if (!prefix)
        prefix = "";
    DPRINTF(9, "mount_remote_path: path = %s\n", path ? path : "null");
    DPRINTF(9, "mount_remote_path: local_path_root = %s\n", local_root ? local_root : "null");
    DPRINTF(9, "mount_remote_path: prefix = %s\n", prefix);

    if (!path || strncmp(path, NET_PREFIX, strlen(NET_PREFIX)) != 0)
        return msg_create(173271, 54022, "Argument 'path' does not start with '%s'\n", ARGDESC_FILE,
                          NET_PREFIX);

    std::string_view rest(path + strlen(NET_PREFIX));
    size_t slash = rest.find('/');
    std::string system(rest.substr(0, slash));
    const bool has_mount_path = slash != std::string_view::npos;
    std::string mount_path(has_mount_path ? rest.substr(slash + 1) : std::string_view());
    DPRINTF(9, "mount_remote_path: system_name = %s\n", system.c_str());
    DPRINTF(9, "mount_remote_path: mount_path = %s\n",
            has_mount_path ? mount_path.c_str() : "null");

    if (!valid_system_name(system) || !has_mount_path || !valid_mount_path(mount_path))
        return msg_create(0, 54022, "Argument 'path' does not name a remote host and path: '%s'\n",
                          ARGDESC_FILE, path);
    if (!local_root)
        local_root = "";

    const std::string remote = system + ":/" + mount_path;
    char dir[QJ_PATH_MAX];
    int len = snprintf(dir, sizeof dir, "%s/%s%s%ld.%s", local_root, prefix, *prefix ? "." : "",
                       static_cast<long>(getpid()), qj_int64str(qj_time(nullptr)));
    if (len < 0 || static_cast<size_t>(len) >= sizeof dir) {
        return msg_create(173272, 14000 + ENAMETOOLONG,
                          "Unable to create temporary mount directory '%s': %s", ARGDESC_FILE,
                          local_root, ARGDESC_ERRSTR, qj_strerror(ENAMETOOLONG));
    }
    // Only the mounting user may reach the mount point.
    if (qj_mkdir(dir, 0700) != 0) {
        int err = errno;
        return msg_create(173272, 14000 + err,
                          "Unable to create temporary mount directory '%s': %s", ARGDESC_FILE, dir,
                          ARGDESC_ERRSTR, qj_strerror(err));
    }
    DPRINTF(9, "mount_remote_path: remote_path = %s\n", remote.c_str());
    DPRINTF(9, "mount_remote_path: tmp_mount_dir = %s\n", dir);

    const std::string program = qj_syspath("/bin/mount");
    const char *argv[] = {program.c_str(), "-t", "nfs", "--", remote.c_str(), dir, nullptr};
    if (errinfo *inner = qj_run_command(argv)) {
        errinfo *err = msg_create(173273, inner->code, "Unable to mount '%s': %s", ARGDESC_FILE,
                                  path, ARGDESC_ERRINFO, inner);
        msg_free(inner);
        return err;
    }
    if (mount_dir)
        *mount_dir = xstrdup(dir);
    return nullptr;
}

errinfo *unmount_remote_path(const char *mount_dir, const void *, const void *)
{
    errinfo *err = nullptr;
    if (!mount_dir || !*mount_dir) {
        err = msg_create(173274, 15000 + EINVAL, "Unable to unmount '%s': %s", ARGDESC_FILE, "",
                         ARGDESC_ERRSTR, qj_strerror(EINVAL));
    } else {
        const std::string program = qj_syspath("/bin/umount");
        const char *argv[] = {program.c_str(), "--", mount_dir, nullptr};
        if (errinfo *inner = qj_run_command(argv)) {
            err = msg_create(173274, inner->code, "Unable to unmount '%s': %s", ARGDESC_FILE,
                             mount_dir, ARGDESC_ERRINFO, inner);
            msg_free(inner);
        } else {
            qj_rmdir(mount_dir);
        }
    }
    DPRINTF(9, "unmount_remote_path '%s' returning: %s\n", mount_dir ? mount_dir : "null",
            err && err->text ? err->text : "NULL");
    return err;
}

// ---- terminal input and console ----

namespace {
struct termios Saved_termios;
}

int noecho_gets(char *buf, size_t size)
{
    if (!buf || size < 1)
        return -1;
    // Without readable settings there is nothing to switch or restore.
    const bool have_tty = tcgetattr(STDIN_FILENO, &Saved_termios) == 0;
    if (have_tty) {
        struct termios quiet = Saved_termios;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    size_t n = 0;
    while (n < size - 1) {
        int c = fgetc(stdin);
        if (c == EOF || c == 0 || c == '\n' || c == '\r')
            break;
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = 0;
    return have_tty ? tcsetattr(STDIN_FILENO, TCSANOW, &Saved_termios) : -1;
}

void open_console(FILE **in, FILE **out)
{
    const std::string tty = qj_syspath("/dev/tty");
    if (in)
        *in = fopen(tty.c_str(), "r");
    if (out)
        *out = fopen(tty.c_str(), "w");
}

void close_console(FILE *in, FILE *out)
{
    if (in)
        fclose(in);
    if (out)
        fclose(out);
}

// ---- RPC programs ----

namespace {

struct rpc_row {
    int number;
    const char *name;
    const char *description;
};

constexpr rpc_row Rpc_rows[] = {
    {100000, "qvrportmapper", "Port Mapper"},
    {390103, "qvrd", "Server"},
    {390104, "qvrmmd", "Media Multiplexor"},
    {390105, "qvrindexd", "Index Database"},
    {390107, "qvrmmdbd", "Media Database"},
    {390109, "qvrd", "Remote Monitoring"},
    {390110, "qvrd", "Jukebox Management"},
    {390113, "qvrexecd", "Remote Execution"},
    {390113, "qvrexec", "Remote Execution"},
    {390401, "plinthexec", "PLINTH Execution"},
    {390402, "cvnd", "CVN"},
    {390427, "sitesvcd", "Host Agent"},
    {390430, "qvrmmgd", "Media Management"},
    {390429, "qvrlcpd", "Library Control Program"},
    {390408, "qvrsnapd", "Snapshot Management"},
    {390433, "qvrjobd", "Job Management"},
    {390434, "qvrjobd", "Jobs RAP"},
    {390435, "qvrexecd", "Resource Mirror"},
    {390436, "qvrexecd", "GSS Authentication"},
    {390437, "qvrcpd", "Client Push"},
    {390111, "qvrsnmd", "Storage Node Management"},
    {390439, "qvrfa", "Remote File Access"},
    {390438, "qvrlogd", "Audit Logging"},
    {390114, "qvrdispd", "Dispatcher"},
    {390116, "dispvmvane", "Dispatcher for Virtual Backup Appliance"},
    {390117, "dispqxbg", "Dispatcher for Background Processes"},
    {390118, "dispzv", "Dispatcher for Stovane"},
    {390119, "dispzvv", "Dispatcher for Stovane vDisk"},
    {390440, "qvrexecd_qvrfa", "Remote File Access"},
    {390409, "qvrsnapckd", "Snapshot Management"},
    {390410, "zvbsmd", "Snapshot Management"},
    {390450, "qvrwinvanera", "Winvane Remote Agent"},
    {390451, "qvrwinvaneproxyra", "Winvane Proxy Remote Agent"},
    {390460, "auth_proxyd", "Authentication Proxy"},
};
constexpr size_t RPC_ROWS = sizeof Rpc_rows / sizeof Rpc_rows[0];
static_assert(RPC_ROWS == 34);

// The platform's entry form of each row, built at load time; the alias list
// is attached on first return. Every writer stores the same pointer.
struct rpc_table {
    struct rpcent entries[RPC_ROWS];
    char *aliases[RPC_ROWS][2];
    rpc_table()
    {
        for (size_t i = 0; i < RPC_ROWS; ++i) {
            entries[i].r_name = const_cast<char *>(Rpc_rows[i].name);
            entries[i].r_aliases = nullptr;
            entries[i].r_number = Rpc_rows[i].number;
            aliases[i][0] = const_cast<char *>(Rpc_rows[i].description);
            aliases[i][1] = nullptr;
        }
    }
    struct rpcent *row(size_t i)
    {
        __atomic_store_n(&entries[i].r_aliases, &aliases[i][0], __ATOMIC_RELAXED);
        return &entries[i];
    }
};

rpc_table &Rpc_table()
{
    static rpc_table table;
    return table;
}

}  // namespace

struct rpcent *qj_getrpcbyname(const char *name)
{
    if (!name)
        return nullptr;
    for (size_t i = 0; i < RPC_ROWS; ++i)
        if (strcasecmp(Rpc_rows[i].name, name) == 0)
            return Rpc_table().row(i);
    return getrpcbyname(name);
}

struct rpcent *qj_getrpcbynumber(int number)
{
    for (size_t i = 0; i < RPC_ROWS; ++i)
        if (Rpc_rows[i].number == number)
            return Rpc_table().row(i);
    return getrpcbynumber(number);
}
