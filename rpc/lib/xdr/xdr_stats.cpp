// Traffic statistics of RPC connections and the support flag files.
#include "rpc/lib/xdr/xdr_stats.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

// Keeps per-connection traffic counters and mirrors them into one small text file per connection.
// The directory paths are process-wide state behind a mutex; x_debug_init_vars fixes them, and the
// flag helpers test for files in the debug directory. A connection goes through x_debug_init, then
// x_debug_setup, which sets the fragment limit and tries to open the file, then x_debug_stats for
// its data, and finally x_debug_close. If no file can be used, the counters still run in memory.
struct dirs_t {
    std::mutex lock;
    bool known = false;
    std::string checksums;
    std::string debug;
};

// The function-local static is built on first use, so it is ready even for callers that run during
// static initialisation.
dirs_t &dirs()
{
    static dirs_t d;
    return d;
}

// Fixed once per process, read without the lock afterwards.
bool dirs_known()
{
    dirs_t &d = dirs();
    std::lock_guard<std::mutex> g(d.lock);
    return d.known;
}

// Reads the path without the lock, so the directories must be fixed before the call.
std::string debug_path(const char *file)
{
    return dirs().debug + "/" + file;
}

// Any stat failure counts as absent, including a missing permission on the directory.
bool flag_exists(const std::string &path)
{
    qj_stat_t sb;
    return qj_stat(path.c_str(), &sb) == 0;
}

// Answers false until the directories are fixed, which keeps debug_path from building a path out
// of an empty directory.
bool debug_flag(const char *file)
{
    return dirs_known() && flag_exists(debug_path(file));
}

// Falls back to the default limit whenever the "fragmax" file is absent, unreadable, empty, not a
// number or zero.
uint32_t read_fragmax()
{
    if (!dirs_known())
        return XDRREC_DEFAULT_FRAGMAX;
    int fd = qj_open(debug_path("fragmax").c_str(), O_RDONLY, 0, 0);
    if (fd < 0)
        return XDRREC_DEFAULT_FRAGMAX;
    char buf[512];
    // One byte is held back for the terminator that sscanf needs.
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return XDRREC_DEFAULT_FRAGMAX;
    buf[n] = '\0';
    unsigned long v = 0;
    if (std::sscanf(buf, "%lu", &v) != 1 || v == 0)
        return XDRREC_DEFAULT_FRAGMAX;
    // Values beyond 32 bits are clamped rather than truncated: 5000000000 gives 4294967295, not
    // 705032704.
    return v > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

std::string address_text(const sockaddr *sa)
{
    char text[QJ_INET_ADDRSTRLEN + 8];
    if (!qj_inet_ntop(sa, text, sizeof text))
        return std::string();
    return text;
}

// Connected sockets are named by both addresses, others by descriptor: name "abc", process 42 and
// socket 7 give "abc,pid_42,fd7". A null name leaves the part before the first comma empty, and
// snprintf cuts names that are too long.
void build_name(x_debug_stats_t *st, int sock, const char *name)
{
    sockaddr_storage peer{}, local{};
    socklen_t plen = sizeof peer, llen = sizeof local;
    const char *conn = name ? name : "";
    std::string text;
    char buf[sizeof st->name];
    if (qj_getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &plen) == 0) {
        std::string l = qj_getsockname(sock, reinterpret_cast<sockaddr *>(&local), &llen) == 0
                            ? address_text(reinterpret_cast<sockaddr *>(&local))
                            : std::string("?");
        std::string p = address_text(reinterpret_cast<sockaddr *>(&peer));
        std::snprintf(buf, sizeof buf, "%s,pid_%u,%s-%s", conn, static_cast<unsigned>(getpid()),
                      l.c_str(), p.c_str());
    } else {
        std::snprintf(buf, sizeof buf, "%s,pid_%u,fd%u", conn, static_cast<unsigned>(getpid()),
                      static_cast<unsigned>(sock));
    }
    // The name is one file of the checksums directory, whatever the
    // connection name holds.
    for (char *c = buf; *c; ++c)
        if (*c == '/')
            *c = '_';
    std::memcpy(st->name, buf, sizeof st->name);
}

// Used for opening and again for unlinking, so st->name must not change in between.
std::string stats_path(const x_debug_stats_t *st)
{
    return dirs().checksums + "/" + st->name;
}

// Looks for "no" plus the full name, then without a "clnt" or "serv" ending and one underscore
// before it. For "foo_clnt" it tries "nofoo_clnt" and then "nofoo".
bool no_flag_for(const char *name)
{
    std::string n = name ? name : "";
    if (flag_exists(debug_path(("no" + n).c_str())))
        return true;
    size_t len = n.size();
    if (len >= 4 && (n.compare(len - 4, 4, "clnt") == 0 || n.compare(len - 4, 4, "serv") == 0)) {
        std::string shortname = n.substr(0, len - 4);
        if (!shortname.empty() && shortname.back() == '_')
            shortname.pop_back();
        return flag_exists(debug_path(("no" + shortname).c_str()));
    }
    return false;
}

void open_stats_file(x_debug_stats_t *st, int sock, const char *name)
{
    // A descriptor above 2 means the file is open already, so a repeated call changes nothing.
    if (st->fd > 2)
        return;
    x_debug_init_vars();
    qj_stat_t sb;
    // Returning with st->on still 0 tells x_debug_setup that there is no directory to write to.
    if (qj_stat(dirs().checksums.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        return;
    st->on = 1;
    if (no_flag_for(name)) {
        st->cntonly = 1;
        return;
    }
    st->cntonly = flag_exists(debug_path("cntonly")) ? 1 : 0;
    build_name(st, sock, name);
    std::string path = stats_path(st);
    // lstat looks at the entry itself, so a symbolic link is refused here even if it points to a
    // regular file.
    if (qj_lstat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
        DPRINTF(1, "cannot use non regular stats file %s\n", path.c_str());
        return;
    }
    // O_NOFOLLOW: a link planted after the check is not followed either.
    int fd = qj_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644, 0);
    if (fd < 0) {
        // errno is saved first because later calls may overwrite it. After this failure st->on
        // stays 1 and counting goes on without a file.
        int err = errno;
        msg_print(61332, 12000 + err, MSG_STDERR, "Failed to open RPC statistics file %s: %s\n",
                  ARGDESC_FILE, path.c_str(), ARGDESC_ERRSTR, qj_strerror(err));
        return;
    }
    st->fd = fd;
    // Writes the initial values at once, so the file has content before the first transfer.
    x_debug_write_stats(st);
}

// Returns the length like snprintf: negative on error, and at least size when the text did not
// fit.
int format_block(char *out, size_t size, const char *label, const x_debug_stats_t *st,
                 const x_debug_block &b)
{
    int n;
    if (st->cntonly)
        n = std::snprintf(out, size, "%s\tcnt %10lu", label, static_cast<unsigned long>(b.bytes));
    else
        n = std::snprintf(out, size, "%s\tcrc %10lu\tsum %10lu\tcnt %10lu", label,
                          static_cast<unsigned long>(b.crc), static_cast<unsigned long>(b.sum),
                          static_cast<unsigned long>(b.bytes));
    // Stops before out + n could point past the buffer and size - n could wrap around.
    if (n < 0 || static_cast<size_t>(n) >= size)
        return n;
    int m = b.nblock ? std::snprintf(out + n, size - n, "\tnblock %3u\n", b.nblock)
                     : std::snprintf(out + n, size - n, "\n");
    return m < 0 ? m : n + m;
}

}  // namespace

void x_debug_init_vars()
{
    dirs_t &d = dirs();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.known)
        return;
    // An environment variable takes precedence over the system path, even when it is set but
    // empty.
    const char *c = qj_getenv("QVR_CHECKSUMS_DIR");
    const char *g2 = qj_getenv("QVR_DEBUG_DIR");
    d.checksums = c ? std::string(c) : qj_syspath("/qvr/checksums");
    d.debug = g2 ? std::string(g2) : qj_syspath("/qvr/debug");
    // Calls flag_exists directly, because debug_flag would lock the same non-recursive mutex
    // again.
    if (flag_exists(d.debug + "/nodelayeor"))
        X_nodelayeor = 1;
    // Set last, so an exception while the paths are built leaves them to be read again by the next
    // call.
    d.known = true;
}

// Clearing the strings invalidates pointers returned earlier by the two directory getters.
void x_debug_reset_vars()
{
    dirs_t &d = dirs();
    std::lock_guard<std::mutex> g(d.lock);
    d.known = false;
    d.checksums.clear();
    d.debug.clear();
    X_nodelayeor = 0;
}

const char *x_debug_checksums_dir()
{
    return dirs_known() ? dirs().checksums.c_str() : nullptr;
}

const char *x_debug_debug_dir()
{
    return dirs_known() ? dirs().debug.c_str() : nullptr;
}

// Must run before x_debug_setup, which reads fd and on. Zero is a valid descriptor number, hence
// the explicit -1.
void x_debug_init(x_debug_stats_t *st)
{
    std::memset(st, 0, sizeof *st);
    st->fd = -1;
}

int x_debug_setup(x_debug_stats_t *st, XDR *xdrs, int sock, const char *name,
                  xdrrec_fraglimit_fn callback, void *arg)
{
    // Normally fixed already at thread start; a first connection fixes them.
    x_debug_init_vars();
    xdrrec_set_fragmax(xdrs, read_fragmax(), callback, arg);
    open_stats_file(st, sock, name);
    if (st->on) {
        if (debug_flag("blockingonly"))
            st->blockingonly = 1;
    } else {
        // No checksums directory: keep counting in memory.
        st->cntonly = 1;
        st->on = 1;
    }
    return st->on;
}

// The rotation makes crc depend on byte order while sum does not. From zero, bytes 1 and 2 give
// crc 1, then 0x80000000 + 2 = 0x80000002, and sum 3; bytes 2 and 1 also give sum 3 but crc 2.
void x_debug_stats(x_debug_stats_t *st, x_debug_block *block, const char *data, uint64_t len)
{
    block->bytes += len;
    if (!st->cntonly) {
        uint32_t crc = block->crc, sum = block->sum;
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        for (uint64_t i = 0; i < len; ++i) {
            crc = ((crc >> 1) | (crc << 31)) + p[i];
            sum += p[i];
        }
        block->crc = crc;
        block->sum = sum;
    }
    // The file is rewritten on every call, so it shows the current totals while the connection
    // lives.
    if (st->fd > 2)
        x_debug_write_stats(st);
}

void x_debug_write_stats(x_debug_stats_t *st)
{
    if (st->fd <= 2)
        return;
    // A line takes at most 80 characters, even with a 20-digit byte count, so both lines fit.
    char text[512];
    int a = format_block(text, sizeof text, "WROTE:", st, st->wr);
    int b = a < 0 ? -1 : format_block(text + a, sizeof text - a, " READ:", st, st->rd);
    if (a < 0 || b < 0)
        return;
    size_t len = static_cast<size_t>(a + b);
    // The text is overwritten in place without truncation; the padding to ten places keeps the
    // columns at a steady width.
    if (::lseek(st->fd, 0, SEEK_SET) != 0 ||
        ::write(st->fd, text, len) != static_cast<ssize_t>(len)) {
        ::close(st->fd);
        // After a failed write the file is given up, and later calls only count in memory.
        st->fd = -1;
    }
}

void x_debug_close(x_debug_stats_t *st, XDR *xdrs, int remove)
{
    // Makes a second close, or one without a setup, do nothing.
    if (!st->on)
        return;
    if (st->fd > 2) {
        ::close(st->fd);
        st->fd = -1;
        if (remove && !debug_flag("noremove"))
            qj_unlink_file(stats_path(st).c_str());
    }
    // Removes the callback and its argument from the stream, so neither is used after the
    // connection closes.
    xdrrec_set_fragmax(xdrs, 0, nullptr, nullptr);
    st->on = 0;
}

// The flag file is looked up on each call, so creating or removing it affects a running process.
bool_t x_noabortconn()
{
    return debug_flag("noabortconn") ? TRUE : FALSE;
}
