// The dedup agent's control channel: contexts, messages, waiting calls and the handshake.
#include "qvr/lib/transports/dvctl_ctx.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "liblocal/text/qjtime.h"

namespace {

// Default size of the listening socket's buffers, which the environment can override, and the
// fixed size tcp_connect uses.
constexpr int BUFSZ = 65536;
constexpr size_t LINE = 1024;  // log and halted handlers' line buffers

// Posts a message of code 2 with flags 10; args are (tag, text) pairs.
template <typename... Args>
void post(int msgnum, const char *format, const Args &...args)
{
    // A null result from msg_create means there is nothing to post. The numbers among the
    // arguments must already be text, hence num and hex below; a temporary's c_str() lives until
    // the whole call has returned.
    errinfo *e = msg_create(msgnum, 2, format, args...);
    if (e) {
        msg_post(10, e);
        msg_free(e);
    }
}
std::string num(long long v)
{
    return std::to_string(v);
}
// The value is widened to 64 bits first, so a negative one prints as 16 digits: -1 gives
// ffffffffffffffff, which still fits the buffer.
std::string hex(long long v)
{
    char b[32];
    snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

// The accessors for status, task, attributes and file count go through this cast, so a context's
// private data must be a dvctl_data or null. Without it setters do nothing and getters return 0 or
// null.
dvctl_data *data_of(const dvctl_context *c)
{
    dvctl_data *d = c ? static_cast<dvctl_data *>(c->private_data) : nullptr;
    if (!d)
        DPRINTF(4, "no dvctl_data is defined.\n");
    return d;
}

// Sets the flag but leaves the descriptor open; dvctl_shutdown closes it later. Once the flag is
// set, sends and receives on this context fail at once.
void mark_eof(dvctl_context *c)
{
    c->eof = 1;
}

// Fills the XDR stream's input buffer. It waits up to c->timeout seconds, then returns what a
// single read yields, or -1. Callers tell the failures apart by eof (the connection is gone),
// timed_out (silence) and errno (a system error).
int read_cb(void *handle, char *buf, int len)
{
    auto *c = static_cast<dvctl_context *>(handle);
    if (len <= 0 || c->eof)
        return -1;
    // The deadline is fixed once before the loop, so going round again does not lengthen the wait.
    const int64_t until = qj_monotonic_us() + int64_t{c->timeout} * 1000000;
    for (;;) {
        pollfd p{c->fd, POLLIN, 0};
        // A time-out of 0 waits without limit.
        const int64_t left = (until - qj_monotonic_us() + 999) / 1000;
        // The remaining microseconds were rounded up to milliseconds: 1 left gives (1 + 999) /
        // 1000 = 1. Rounding down would make poll return at once and spin through the last
        // millisecond.
        const int r = qj_poll(&p, 1, c->timeout > 0 ? static_cast<int>(left > 0 ? left : 0) : -1);
        // A signal ends the read instead of restarting it; errno stays EINTR and timed_out is left
        // as it was.
        if (r < 0 && errno == EINTR)
            return -1;
        if (r > 0) {
            c->timed_out = 0;
            const ssize_t n = ::read(c->fd, buf, static_cast<size_t>(len));
            if (n < 0) {
                // Posting the message may change errno, so it is kept aside and put back;
                // dvctl_call and dvctl_query_stat decide by errno after a failure.
                const int e = errno;
                post(42573, "Error reading. System Error: %s\n", ARGDESC_ERRSTR, strerror(e));
                if (e == ECONNABORTED || e == ECONNRESET)
                    mark_eof(c);
                errno = e;
                return -1;
            }
            // A read of 0 bytes on a ready socket means that the peer has closed its end.
            if (n == 0) {
                post(56487, "Detected the end of the DVCTL connection.\n");
                mark_eof(c);
                return -1;
            }
            return static_cast<int>(n);
        }
        // Time ran out with nothing to read. dvctl_call looks at timed_out to report silence on
        // the channel.
        if (qj_monotonic_us() >= until) {
            c->timed_out = 1;
            return -1;
        }
    }
}

// Sends the whole buffer or fails, since send may take just a part: if 60 of 100 bytes go out, the
// next round sends 40 from offset 60. There is no time-out here, so a peer that stops reading can
// hold the caller.
int write_cb(void *handle, const char *buf, int len)
{
    auto *c = static_cast<dvctl_context *>(handle);
    if (c->eof)
        return -1;
    int done = 0;
    while (done < len) {
        // With MSG_NOSIGNAL a closed peer shows up as EPIPE, handled below, instead of a SIGPIPE
        // that would by default end the host program.
        const ssize_t n = ::send(c->fd, buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            post(42575, "Error writing. System Error: %s\n", ARGDESC_ERRSTR, strerror(e));
            if (e == EPIPE || e == ECONNABORTED || e == ECONNRESET)
                mark_eof(c);
            errno = e;
            return -1;
        }
        done += static_cast<int>(n);
    }
    return len;
}

// Moves the input stream to the next record boundary. dvctl_msg_recv runs it on each path that has
// tried to read a header, so that the next header is read from the start of a record.
void skiprecord(dvctl_context *c)
{
    // This must be asked before the skip. 1 means that nothing is buffered beyond this record, so
    // the next receive may wait on the socket. 0 means more bytes are already in memory, and
    // waiting for the socket could block although a message is there.
    c->record_consumed = __qjmo_xdrrec_eof(&c->xdrs) ? 1 : 0;
    // A record that cannot be skipped leaves no record boundary to go on
    // from (a refused fragment, a record cut off): the channel is at its end,
    // or its readers would find the socket ready and read nothing forever.
    if (!__qjmo_xdrrec_skiprecord(&c->xdrs, 1) && !c->eof) {
        DPRINTF(1, "DVCTL record could not be skipped; the connection is given up.\n");
        mark_eof(c);
    }
}

// Reads a positive decimal size from the environment. Unset, empty, zero, negative, trailing text
// ("64k") or more than 1073741824 gives the fallback; a number too large for long is clamped by
// strtol and so falls back as well.
int env_size(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    const long n = strtol(v, &end, 10);
    return (*end || n <= 0 || n > (1 << 30)) ? fallback : static_cast<int>(n);
}

// Failures are ignored here: the connection works with the system's own sizes. TCP_NODELAY sends
// short records at once instead of holding them back to be joined with later data.
void set_buffers(int fd, int rcv, int snd)
{
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool loopback(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6) {
        const in6_addr &x = reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&x))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&x) && x.s6_addr[12] == 127;
    }
    return false;
}

// The /proc/net/tcp and tcp6 text of an endpoint (address words as the kernel
// prints them: each 32-bit word of the raw address in host order).
std::string proc_addr(const sockaddr_storage &a, bool six)
{
    char b[64];
    if (a.ss_family == AF_INET) {
        const auto &s = reinterpret_cast<const sockaddr_in &>(a);
        if (six)
            snprintf(b, sizeof b, "0000000000000000%08X%08X:%04X",
                     static_cast<unsigned>(htonl(0xFFFFu)),
                     static_cast<unsigned>(s.sin_addr.s_addr), ntohs(s.sin_port));
        else
            snprintf(b, sizeof b, "%08X:%04X", static_cast<unsigned>(s.sin_addr.s_addr),
                     ntohs(s.sin_port));
        return b;
    }
    // An IPv6 endpoint cannot appear in the IPv4 table; the empty string makes socket_owner pass
    // over that table.
    if (!six)
        return "";
    const auto &s = reinterpret_cast<const sockaddr_in6 &>(a);
    uint32_t w[4];
    memcpy(w, &s.sin6_addr, 16);
    snprintf(b, sizeof b, "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], ntohs(s.sin6_port));
    return b;
}

// The owner uid of the socket whose local end is peer and remote end ours; -1 if none.
long long socket_owner(const sockaddr_storage &peer, const sockaddr_storage &ours)
{
    // Both tables are searched because an IPv4 connection made through an IPv6 socket is listed in
    // tcp6, in mapped form.
    for (bool six : {false, true}) {
        // The row wanted is the peer's own socket, so local and remote are swapped compared with
        // our view. This can work only when the peer runs on this host.
        const std::string want_local = proc_addr(peer, six), want_rem = proc_addr(ours, six);
        if (want_local.empty() || want_rem.empty())
            continue;
        std::ifstream in(six ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        // The first line holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            char sl[16], local[64], rem[64], st[8], q[40], tr[40], rt[16];
            long long uid = -1;
            // The uid is the eighth column, so a line that does not yield eight fields is passed
            // over. The widths keep each field inside its array.
            if (sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %lld", sl, local, rem, st,
                       q, tr, rt, &uid) != 8)
                continue;
            if (want_local == local && want_rem == rem)
                return uid;
        }
    }
    return -1;
}

const char *task_name(int task)
{
    switch (task) {
    case DVCTL_TASK_NONE:
        return "none";
    case DVCTL_TASK_BACKUP:
        return "backup";
    case DVCTL_TASK_RESTORE:
        return "restore";
    default:
        return "unknown";
    }
}

dvctl_handler_fn find_handler(const dvctl_context *c, int32_t proc)
{
    // The version can come straight from the peer's connect notice, so it is checked before it
    // serves as an index. Version 1 uses slot 0.
    if (c->version < 1 || c->version > DVCTL_MAX_VERSION)
        return nullptr;
    // A row with procedure 0 ends the table, so 0 cannot be used as a real procedure number.
    for (const dvctl_clnt_entry *e = c->dispatch[c->version - 1]; e->procedure != 0; ++e)
        if (e->procedure == proc)
            return e->handler;
    return nullptr;
}

// Halt reason to status; aborted_msg chooses the message of reason 3.
void halted(dvctl_context *c, int reason, int aborted_msg, bool post_unknown)
{
    const char *task = dvctl_print_task(c);
    switch (reason) {
    case DVCTL_HALT_SUCCESS:
        post(56076, "DVCTL %s: successful\n", ARGDESC_STRING, task);
        dvctl_set_status(c, DVCTL_ST_SUCCESS);
        break;
    case DVCTL_HALT_CONNFAIL:
        post(56077, "DVCTL %s: connection failure\n", ARGDESC_STRING, task);
        dvctl_set_status(c, DVCTL_ST_CONNFAIL);
        break;
    // The server's own notice passes 56078 and the state query in dvctl_query_stat passes 56488;
    // the status is the same for both.
    case DVCTL_HALT_ABORTED:
        if (aborted_msg == 56078)
            post(56078, "DVCTL %s operation is aborted by operator.\n", ARGDESC_STRING, task);
        else
            post(56488, "DVCTL %s operation is aborted.\n", ARGDESC_STRING, task);
        dvctl_set_status(c, DVCTL_ST_ABORTED);
        break;
    case DVCTL_HALT_INTERNAL:
        post(56079, "DVCTL %s: internal error\n", ARGDESC_STRING, task);
        dvctl_set_status(c, DVCTL_ST_INTERNAL);
        break;
    // An unknown reason still counts as aborted, so the job does not keep an earlier status such
    // as active. Whether it is posted or just traced depends on the caller.
    default:
        if (post_unknown)
            post(56080, "The process has errors: unknown reason (%d)\n", ARGDESC_INT,
                 num(reason).c_str());
        else
            DPRINTF(2, "unknown halt reason (%d)\n", reason);
        dvctl_set_status(c, DVCTL_ST_ABORTED);
        break;
    }
}

}  // namespace

// The messages the server may send unasked. The closing zero row is what stops find_handler, so
// new rows go above it.
const dvctl_clnt_entry dvctl_clnt_tbl_v1[] = {
    {DVCTL_NOTIFY_HALTED_STATUS, dvctl_notify_halted_status_message},
    {DVCTL_NOTIFY_CONNECT_STATUS, dvctl_notify_connect_status_message},
    {DVCTL_LOGMSG_POST, dvctl_log_post_message},
    {0, nullptr},
};
// Indexed by version minus 1. Raising DVCTL_MAX_VERSION needs a further table here: a slot without
// one would be null, and find_handler reads through the slot unchecked.
const dvctl_clnt_entry *const dvctl_global_clnt_func_tbl[DVCTL_MAX_VERSION] = {dvctl_clnt_tbl_v1};

// --- connections ---

int dvctl_get_listen_port(const char *host, uint16_t *port)
{
    char local[256];
    if (!host) {
        if (gethostname(local, sizeof local) != 0)
            local[0] = 0;
        // gethostname need not terminate a name that was cut to fit the buffer.
        local[sizeof local - 1] = 0;
        host = local;
    }
    // An absent or zero port lets the kernel choose a free one, which is handed back through *port
    // below.
    const std::string service = std::to_string(port ? *port : 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host, service.c_str(), &hints, &res);
    if (rc != 0) {
        post(61239, "Failed to get DNS information for host '%s': %s\n", ARGDESC_HOST, host,
             ARGDESC_STRING, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    // The first address that can be bound and listened on wins. fd goes back to -1 after a
    // failure, so a list with no usable address returns -1.
    for (addrinfo *a = res; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            post(42569, "Failed to open a socket: %s\n ", ARGDESC_ERRSTR, strerror(errno));
            continue;
        }
        // The sizes are set before listen because on Linux accepted connections take them over
        // from the listening socket.
        set_buffers(fd, env_size("DVCTL_RCVBUF_SIZE", BUFSZ), env_size("DVCTL_SNDBUF_SIZE", BUFSZ));
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
            // The failed bind is not posted; errno becomes EADDRNOTAVAIL whatever bind itself
            // reported.
            errno = EADDRNOTAVAIL;
            continue;
        }
        sockaddr_in got{};
        socklen_t len = sizeof got;
        if (listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&got), &len) != 0) {
            post(61254, "Failed to get socket name: %s\n", ARGDESC_ERRSTR, strerror(errno));
            close(fd);
            fd = -1;
            continue;
        }
        // getsockname tells the port really in use, which differs from the requested one when that
        // was 0. It is returned in host byte order.
        if (port)
            *port = ntohs(got.sin_port);
        break;
    }
    freeaddrinfo(res);
    return fd;
}

// Returns 1 when the peer connects over loopback and its socket belongs to root or to this
// process's real user. A failed address query or a peer with no row in /proc gives 0.
int dvctl_peer_allowed(int fd)
{
    sockaddr_storage peer{}, ours{};
    socklen_t pl = sizeof peer, ol = sizeof ours;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&ours), &ol) != 0 || !loopback(peer))
        return 0;
    const long long uid = socket_owner(peer, ours);
    // -1 means no owner was found. It is ruled out first, so that it cannot be compared with a
    // user id.
    return uid >= 0 && (uid == 0 || uid == static_cast<long long>(getuid()));
}

// Takes one connection from listen_fd, which stays open, and returns a descriptor the caller owns.
// Both failures return -1 with errno set.
int dvctl_accept(int listen_fd)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        printerr("accept: %s\n", strerror(e));
        errno = e;
        return -1;
    }
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in &>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 &>(peer).sin6_addr, text, sizeof text);
    // The check comes before the descriptor is handed out, so nothing has been read from a refused
    // peer.
    if (!dvctl_peer_allowed(fd)) {
        DPRINTF(1, "refused connection from %s: not the agent's user\n", text);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        // Set last, because shutdown and close may change errno.
        errno = EPERM;
        return -1;
    }
    DPRINTF(1, "accepted connection from %s\n", text);
    return fd;
}

// On success the context owns fd and dvctl_shutdown closes it. On failure fd stays with the
// caller. private_data is merely pointed to and must outlive its use through the context.
dvctl_context *dvctl_create_context(int fd, void *private_data)
{
    auto *c = static_cast<dvctl_context *>(xcalloc(1, sizeof(dvctl_context)));
    // Version 1 holds until the server's connect notice stores the announced one.
    c->version = 1;
    c->timeout = 60;
    // Nothing has been read yet, so the first receive must begin by waiting on the socket.
    c->record_consumed = 1;
    c->fd = fd;
    c->private_data = private_data;
    c->dispatch = dvctl_global_clnt_func_tbl;
    if (!__qjmo_xdrrec_create(&c->xdrs, 0, 0, c, read_cb, write_cb)) {
        free(c);
        return nullptr;
    }
    dvctl_set_xdr_tbl(nullptr);
    return c;
}

// Tries the host's IPv4 addresses in turn and returns the first connected socket, or -1. A failure
// is posted for the address concerned, so messages can appear even though a later address
// succeeds.
int tcp_connect(const char *host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0) {
        post(42568, "Failed to get the hostent for host '%s': %s\n", ARGDESC_HOST, host,
             ARGDESC_STRING, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    for (addrinfo *a = res; a; a = a->ai_next) {
        // No service was passed to getaddrinfo, so the port is filled in here. The cast holds
        // because the hints ask for AF_INET.
        reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_port = htons(port);
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            post(42569, "Failed to open a socket: %s\n ", ARGDESC_ERRSTR, strerror(errno));
            continue;
        }
        const int one = 1;
        // Keep-alive lets the system notice a vanished peer on an idle channel. Without it the
        // connection still works, so a failure is just posted.
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
            post(42570, "Failed to set the socket option.\n");
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            const std::string p = num(port);
            post(42571, "Failed to connect to port %d at host '%s' :%s\n", ARGDESC_INT, p.c_str(),
                 ARGDESC_HOST, host, ARGDESC_ERRSTR, strerror(errno));
            close(fd);
            fd = -1;
            continue;
        }
        set_buffers(fd, BUFSZ, BUFSZ);
        break;
    }
    freeaddrinfo(res);
    return fd;
}

dvctl_context *dvctl_create_server_context(const char *host, uint16_t port, void *private_data)
{
    const int fd = tcp_connect(host, port);
    dvctl_context *c = fd >= 0 ? dvctl_create_context(fd, private_data) : nullptr;
    if (!c) {
        // dvctl_create_context did not take the descriptor, so it is closed here.
        if (fd >= 0)
            close(fd);
        post(56356, "Couldn't connect to control service\n");
    }
    return c;
}

// Ends the connection at once but keeps the context, so code still holding the pointer can see
// eof. The context itself is freed later by dvctl_shutdown.
void dvctl_set_eof(dvctl_context *c)
{
    if (!c)
        return;
    if (c->fd >= 0) {
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
    }
    // Without this, dvctl_shutdown would close the same number again, which may by then belong to
    // another file.
    c->fd = -1;
    c->eof = 1;
}

// Frees the context without telling the server. The private data and its attribute list are not
// freed here.
void dvctl_shutdown(dvctl_context *c)
{
    if (!c)
        return;
    if (c->fd >= 0)
        close(c->fd);
    XDR_DESTROY(&c->xdrs);
    free(c);
}

// The orderly end: sends DVCTL_CLOSE while the channel is still open, then frees the context
// whether or not that call succeeded. The caller's pointer is cleared, so closing twice does
// nothing.
void dvctl_close(dvctl_context **cp)
{
    if (!cp || !*cp)
        return;
    dvctl_context *c = *cp;
    if (c->eof || c->fd < 0)
        DPRINTF(1, "DVCTL socket has been closed, No DVCTL_CLOSE message is sent.\n");
    else
        dvctl_call(c, DVCTL_CLOSE, nullptr, nullptr);
    dvctl_shutdown(c);
    *cp = nullptr;
}

// --- fields ---

int dvctl_eof(const dvctl_context *c)
{
    // A missing context counts as ended, so a loop that runs until eof stops.
    return c ? c->eof : 1;
}
int dvctl_fd(const dvctl_context *c)
{
    return c ? c->fd : -1;
}
int dvctl_ready(const dvctl_context *c)
{
    return c ? c->ready : 0;
}
void dvctl_set_ready(dvctl_context *c, int r)
{
    if (c)
        c->ready = r;
}
int dvctl_get_vers(const dvctl_context *c)
{
    return c ? c->version : -1;
}
void dvctl_set_vers(dvctl_context *c, int v)
{
    if (c)
        c->version = v;
}
int dvctl_get_timeout(const dvctl_context *c)
{
    return c ? c->timeout : -1;
}
// Seconds; 0 removes the limit in dvctl_call and in read_cb. A waiting dvctl_msg_recv still
// applies its own 30 seconds to a message header.
void dvctl_set_timeout(dvctl_context *c, int s)
{
    if (c)
        c->timeout = s;
}
void *dvctl_get_private_data(const dvctl_context *c)
{
    return c ? c->private_data : nullptr;
}
// The former data is not freed. The new pointer must be a dvctl_data, as the accessors below cast
// it to that.
void dvctl_set_private_data(dvctl_context *c, void *d)
{
    if (c)
        c->private_data = d;
}

// For a fresh structure: the attribute pointer is overwritten, not freed, so running this on one
// in use would lose its list.
int dvctl_data_init(dvctl_data *d, int task)
{
    if (!d)
        return -1;
    d->task = task;
    d->status = DVCTL_ST_UNKNOWN;
    d->attrs = nullptr;
    d->new_files = 0;
    return 0;
}
void dvctl_set_status(dvctl_context *c, int s)
{
    if (dvctl_data *d = data_of(c))
        d->status = s;
}
int dvctl_get_status(const dvctl_context *c)
{
    dvctl_data *d = data_of(c);
    return d ? d->status : 0;
}
int dvctl_get_task(const dvctl_context *c)
{
    dvctl_data *d = data_of(c);
    return d ? d->task : 0;
}
void dvctl_set_attrs(dvctl_context *c, const attr *a)
{
    if (dvctl_data *d = data_of(c)) {
        // The old list goes first, so the argument must not be the list dvctl_get_attrs returned
        // for this context: it would be read after being freed.
        attrlist_free(d->attrs);
        d->attrs = attrlist_dup(a);
    }
}
// The list still belongs to the private data, and dvctl_set_attrs frees it; do not keep the
// pointer across that call.
attr *dvctl_get_attrs(const dvctl_context *c)
{
    dvctl_data *d = data_of(c);
    return d ? d->attrs : nullptr;
}
void dvctl_add_attr(dvctl_context *c, const char *name, const char *value)
{
    if (dvctl_data *d = data_of(c))
        attrlist_add(&d->attrs, name, value);
}
void dvctl_set_files(dvctl_context *c, uint64_t n)
{
    if (dvctl_data *d = data_of(c))
        d->new_files = n;
}
uint64_t dvctl_get_files(const dvctl_context *c)
{
    dvctl_data *d = data_of(c);
    return d ? d->new_files : 0;
}
void dvctl_incr_files(dvctl_context *c)
{
    if (dvctl_data *d = data_of(c))
        ++d->new_files;
}
const char *dvctl_print_task(const dvctl_context *c)
{
    // Reads the data directly instead of through data_of, so a context without data gives "(null)"
    // and no debug line. The results are constant strings and must not be freed.
    const dvctl_data *d = c ? static_cast<const dvctl_data *>(c->private_data) : nullptr;
    return d ? task_name(d->task) : "(null)";
}

// --- messages ---

int dvctl_msg_send(dvctl_context *c, dvctl_header *h)
{
    if (!c || c->eof)
        return -1;
    // One XDR stream serves both directions, and a receive leaves it set to decode.
    c->xdrs.x_op = XDR_ENCODE;
    bool ok = true;
    if (!xdr_dvctl_header(&c->xdrs, h)) {
        post(42579, "Couldn't send message Header: %s\n", ARGDESC_ERRSTR, strerror(errno));
        ok = false;
    } else if (h->body && h->body_proc && !h->body_proc(&c->xdrs, h->body)) {
        post(42580, "Couldn't send xdr arguments: %s\n", ARGDESC_ERRSTR, strerror(errno));
        ok = false;
    }
    // The record is closed even when encoding failed. Otherwise the bytes already written would
    // run into the next message and the peer would lose the record boundaries.
    if (!__qjmo_xdrrec_endofrecord(&c->xdrs, 1))
        ok = false;
    return ok ? 0 : -1;
}

int dvctl_send_error_reply(dvctl_context *c, const dvctl_header *req, int32_t error)
{
    if (!c)
        return -1;
    // The zeroed header has no body, so the error code is the whole answer.
    dvctl_header h{};
    h.procedure = req->procedure;
    h.sequence = static_cast<uint32_t>(++c->sequence);
    h.timestamp = static_cast<uint32_t>(qj_time(nullptr));
    h.type = DVCTL_REPLY;
    // The caller finds its answer by this number, as dvctl_call does on this side. The reply's own
    // sequence comes from the same counter as our requests.
    h.reply_sequence = req->sequence;
    h.error = error;
    return dvctl_msg_send(c, &h);
}

// Returns 1 when there is nothing to read and 0 when a read should be tried. With 0 seconds it
// just looks. A hang-up also gives 0, so that the read itself discovers the end of the connection.
int dvctl_no_data(dvctl_context *c, int seconds)
{
    if (!c || c->fd < 0)
        return 1;
    for (;;) {
        pollfd p{c->fd, POLLIN | POLLPRI, 0};
        const int r = qj_poll(&p, 1, seconds * 1000);
        if (r > 0) {
            // The descriptor is no longer open, so the channel is marked as ended.
            if (p.revents & POLLNVAL) {
                post(56083, "Dvagent service is shutdown.\n");
                c->eof = 1;
                return 1;
            }
            return 0;
        }
        if (r == 0)
            return 1;
        if (errno == EAGAIN)
            continue;
        // Reports 0 although nothing may have arrived: the caller goes on to the read instead of
        // waiting again.
        if (errno == EINTR)
            return 0;
        if (errno == EBADF) {
            post(56083, "Dvagent service is shutdown.\n");
            c->eof = 1;
        }
        return 1;
    }
}

// Returns 0 with a message the caller must release with dvctl_msg_free, or -1 when there is none
// to act on. A reply that carries an error or cannot be decoded still returns 0, with h->error set
// and no body.
int dvctl_msg_recv(dvctl_context *c, dvctl_header *h, int nowait)
{
    if (!c || c->eof)
        return -1;
    c->timed_out = 0;
    // Nothing buffered after the last record: wait on the socket first.
    if (!nowait && c->record_consumed && dvctl_no_data(c, c->timeout > 0 ? c->timeout : 1))
        return -1;
    c->xdrs.x_op = XDR_DECODE;
    const int saved = c->timeout;
    // Once a message has begun, waiting for its header is limited to 30 seconds a read, whatever
    // the channel's own time-out. That value is put back before the body is decoded.
    if (!nowait)
        c->timeout = 30;
    // dvctl_call looks at the type and sequence even after a failure, so fields that were not
    // decoded must read as 0.
    memset(h, 0, sizeof *h);
    const bool got = xdr_dvctl_header(&c->xdrs, h);
    c->timeout = saved;
    if (!got) {
        skiprecord(c);
        return -1;
    }
    // The row for this procedure and version tells how to decode the body. Without one the record
    // is dropped; a request is answered with an error so its sender need not wait, while a reply
    // is not answered.
    const dvctl_xdr_entry *row = dvctl_get_xdr(h->procedure, c->version);
    if (!row) {
        skiprecord(c);
        if (h->type == DVCTL_REQUEST && dvctl_send_error_reply(c, h, DVCTL_ERR_ENCODE) != 0)
            post(42592, "Failed to send reply message.\n");
        return -1;
    }
    // The body of a reply with an error is not decoded; the record is skipped and the code in the
    // header is passed on.
    if (h->type == DVCTL_REPLY && h->error != 0) {
        skiprecord(c);
        return 0;
    }
    const bool request = h->type == DVCTL_REQUEST;
    const xdrproc_t proc = request ? row->request_proc : row->reply_proc;
    const size_t size = request ? row->request_size : row->reply_size;
    h->body_proc = proc;
    if (!proc) {
        skiprecord(c);
        return 0;
    }
    // The memory must be zeroed: if decoding stops half-way, the release below walks the structure
    // and relies on untouched pointers being null. A size of 0 still gets one byte.
    h->body = xcalloc(1, size ? size : 1);
    if (proc(&c->xdrs, h->body)) {
        skiprecord(c);
        return 0;
    }
    __qjmo_xdr_free_pointer(proc, h->body);
    h->body = nullptr;
    skiprecord(c);
    // A broken reply is handed on with a decode error, so the dvctl_call waiting for that sequence
    // fails at once instead of running into its time-out.
    if (!request) {
        h->error = DVCTL_ERR_DECODE;
        return 0;
    }
    // The sender expects an answer just when the procedure has a reply type.
    if (row->reply_proc && dvctl_send_error_reply(c, h, DVCTL_ERR_DECODE) != 0)
        post(42578, "Failed to send the reply message\n");
    return -1;
}

void dvctl_msg_free(dvctl_context *, dvctl_header *h)
{
    // With a body_proc, XDR also releases the strings and arrays the body points to; without one,
    // the block is simply freed. Clearing the pointer afterwards makes a second call harmless.
    if (h && h->body && h->body_proc)
        __qjmo_xdr_free_pointer(h->body_proc, h->body);
    else if (h)
        free(h->body);
    if (h)
        h->body = nullptr;
}

static void free_body(dvctl_context *c, int32_t proc, void *body, bool request)
{
    if (!body)
        return;
    const dvctl_xdr_entry *row = dvctl_get_xdr(proc, c ? c->version : 1);
    if (!row) {
        if (request)
            post(42581, "Free request:Unknown proceedure\n");
        else
            post(42584, "Free reply:Unknown procedure\n");
        return;
    }
    const xdrproc_t p = request ? row->request_proc : row->reply_proc;
    if (!p) {
        if (request)
            post(42582, "Free request:Attempt to free request args-shouldn't have any\n");
        else
            post(42585, "Free reply:Attempt to free reply args-shouldn't have any\n");
        return;
    }
    // Freeing through XDR needs no stream: with x_op set to XDR_FREE the procedure walks the
    // structure and releases what its fields point to. The block itself is freed below, even when
    // the walk reports failure.
    XDR x{};
    x.x_op = XDR_FREE;
    if (!p(&x, body)) {
        if (request)
            post(42583, "Free request:Attempt to free request args xdr_reply failed\n");
        else
            post(42586, "Free reply:Attempt to free reply args xdr_reply failed\n");
    }
    free(body);
}
// The body must come from the heap, as it ends in free(). The requests built on the stack further
// down must not be passed here.
void dvctl_free_request(dvctl_context *c, int32_t p, void *b)
{
    free_body(c, p, b, true);
}
void dvctl_free_reply(dvctl_context *c, int32_t p, void *b)
{
    free_body(c, p, b, false);
}

// Runs the handler for a message that is not the awaited reply. Returns 0 if one ran, whatever
// that handler returned, and -1 if there was none. The caller still frees the message.
int dvctl_dispatch(dvctl_context *c, dvctl_header *h, void *)
{
    if (dvctl_handler_fn fn = find_handler(c, h->procedure)) {
        fn(c, h, h->body);
        return 0;
    }
    const std::string p = hex(h->procedure);
    // Typically the answer to a call that has already given up. It is reported and not answered.
    if (h->type == DVCTL_REPLY) {
        post(42593, "Unexpected reply message 0x%x is received. It may be \n", ARGDESC_STRING,
             p.c_str());
        post(42594, "caused by the previous timeout.\n");
        return -1;
    }
    post(42595, "illegal procedure 0x%x in current state.\n", ARGDESC_STRING, p.c_str());
    // A request outside the table is refused with DVCTL_ERR_STATE, provided that its procedure has
    // a reply for the sender to wait for.
    const dvctl_xdr_entry *row = dvctl_get_xdr(h->procedure, c->version);
    if (row && row->reply_proc && dvctl_send_error_reply(c, h, DVCTL_ERR_STATE) != 0)
        post(42592, "Failed to send reply message.\n");
    return -1;
}

// Handles at most one message and returns 1 if one was received, even when no handler was found
// for it. With nowait set and nothing buffered it first checks that the socket has data.
int dvctl_poll(dvctl_context *c, int nowait)
{
    if (!c || c->eof)
        return 0;
    if (nowait && c->record_consumed && dvctl_no_data(c, 0))
        return 0;
    dvctl_header h{};
    if (dvctl_msg_recv(c, &h, nowait) != 0)
        return 0;
    // Handlers read the body in place and it is freed right after, so a handler must copy what it
    // wants to keep.
    dvctl_dispatch(c, &h, nullptr);
    dvctl_msg_free(c, &h);
    return 1;
}

// Just the pointer is stored, so the table must outlive the context. It needs a list for each
// version up to DVCTL_MAX_VERSION, ended by a zero row; null restores the default.
void dvctl_init_dispatch_tbl(dvctl_context *c, const dvctl_clnt_entry *const *table)
{
    if (c)
        c->dispatch = table ? table : dvctl_global_clnt_func_tbl;
}

// Sends a request and, if the procedure has a reply, waits for it while serving other messages.
// Returns 0 on success. The request stays the caller's; a body stored in *reply must be released
// with dvctl_free_reply.
int dvctl_call(dvctl_context *c, int32_t procedure, void *request, void **reply)
{
    // Cleared first, so that after a failure callers can pass the pointer to dvctl_free_reply,
    // which ignores null.
    if (reply)
        *reply = nullptr;
    if (!c)
        return -1;
    const dvctl_xdr_entry *row = dvctl_get_xdr(procedure, c->version);
    if (!row)
        return -1;
    dvctl_header h{};
    h.procedure = procedure;
    h.sequence = static_cast<uint32_t>(++c->sequence);
    h.timestamp = static_cast<uint32_t>(qj_time(nullptr));
    h.type = DVCTL_REQUEST;
    h.body = request;
    h.body_proc = row->request_proc;
    if (dvctl_msg_send(c, &h) != 0)
        return -1;
    if (!row->reply_proc)
        return 0;
    const uint32_t mine = h.sequence;
    const bool limited = c->timeout > 0;
    // One deadline covers the whole wait, so a stream of log messages or stale replies cannot put
    // it off.
    const int64_t deadline = qj_monotonic_us() + int64_t{limited ? c->timeout : 0} * 1000000;
    while (!c->eof) {
        if (limited && qj_monotonic_us() > deadline) {
            char name[64];
            post(42589, "reply message for sequence %lu is not received.\n", ARGDESC_LONG,
                 num(mine).c_str());
            post(56456, "Timeout to receive reply message for the message %s\n", ARGDESC_STRING,
                 dvctl_print_msg(procedure, name, sizeof name));
            return -1;
        }
        // Cleared so that the test after the receive does not act on an error left from earlier
        // work.
        errno = 0;
        dvctl_header in{};
        if (dvctl_msg_recv(c, &in, 0) != 0) {
            // The header was our answer but its body could not be read, so waiting longer is
            // pointless.
            if (in.type == DVCTL_REPLY && in.reply_sequence == mine && in.procedure != 0) {
                post(42588, "Failed to decode the reply message.\n");
                return -1;
            }
            if (c->timed_out) {
                post(42589, "reply message for sequence %lu is not received.\n", ARGDESC_LONG,
                     num(mine).c_str());
                post(42590, "Timeout to receive any message from server.\n");
                return -1;
            }
            if (errno != 0 && errno != ETIMEDOUT)
                return -1;
            // No message and no error: the wait on the socket simply ran out. The loop then checks
            // the deadline; with a time-out of 0 it goes on in waits of one second until something
            // arrives or the channel ends.
            continue;
        }
        if (in.type == DVCTL_REPLY) {
            // An answer to an earlier call that gave up. If call 7 timed out and call 8 is
            // waiting, a reply with sequence 7 is dropped and the wait goes on.
            if (in.reply_sequence != mine) {
                DPRINTF(1, "Unexpected reply: procedure (0x%x), reply_sequence(%lu)\n",
                        static_cast<unsigned>(in.procedure),
                        static_cast<unsigned long>(in.reply_sequence));
                DPRINTF(1, "Last DVCTL call may be timeout.\n");
                dvctl_msg_free(c, &in);
                continue;
            }
            // Our sequence but another procedure's reply: its body is that
            // procedure's record, which the caller would read as its own.
            if (in.procedure != procedure) {
                post(42588, "Failed to decode the reply message.\n");
                dvctl_msg_free(c, &in);
                return -1;
            }
            if (in.body && reply) {
                *reply = in.body;
                // The body now belongs to the caller; clearing the pointer keeps it out of reach
                // of dvctl_msg_free.
                in.body = nullptr;
            } else {
                dvctl_msg_free(c, &in);
            }
            // Success does not promise a body, so callers must test *reply before reading it.
            if (in.error == 0)
                return 0;
            dvctl_errmsg("dvctl header", 0, in.error);
            if (reply && *reply) {
                dvctl_free_reply(c, procedure, *reply);
                *reply = nullptr;
            }
            return -1;
        }
        // Notices and log messages that arrive during the wait are handled here. A handler can
        // therefore change the status, version, ready or eof of the context before dvctl_call
        // returns.
        dvctl_dispatch(c, &in, nullptr);
        dvctl_msg_free(c, &in);
    }
    return -1;
}

// --- reporting ---

static int report(const char *name, int result, int32_t error, bool posts)
{
    if (result == 0 && error == 0)
        return 0;
    // A failed call comes first: the error code is then not looked at, since it may just be the 0
    // used when no reply came.
    if (result != 0) {
        if (posts)
            post(42596, "%s: communication failure.\n", ARGDESC_STRING, name ? name : "");
        else
            DPRINTF(2, "%s: communication failure.\n", name ? name : "");
        return -1;
    }
    // An operation the server does not support is traced, not posted, but the caller still gets
    // -1.
    if (!posts || error == DVCTL_ERR_NOTSUPP) {
        DPRINTF(4, "%s: %s\n", name ? name : "", dvctl_err2str(error));
        return -1;
    }
    if (name)
        post(42597, "%s: %s\n", ARGDESC_STRING, name, ARGDESC_STRING, dvctl_err2str(error));
    else
        post(42598, ": %s\n", ARGDESC_STRING, dvctl_err2str(error));
    return -1;
}
int dvctl_errmsg(const char *name, int result, int32_t error)
{
    return report(name, result, error, true);
}
// Same result as dvctl_errmsg, but it leaves just debug lines. It suits calls whose failure is
// expected, such as trying a protocol version.
int dvctl_errinfo(const char *name, int result, int32_t error)
{
    return report(name, result, error, false);
}
void dvctl_log(const char *text)
{
    post(42923, "%s\n", ARGDESC_STRING, text ? text : "");
}

// --- requests ---

int dvctl_init_request_msg(dvctl_context *c, const dvctl_envlist *env)
{
    if (!env || !env->entries)
        return -1;
    // Copies the count and the pointer, not the entries, which stay the caller's and must last
    // until the call returns.
    dvctl_init_request req{*env};
    void *reply = nullptr;
    const int rc = dvctl_call(c, DVCTL_INIT, &req, &reply);
    // The code must be read before the reply is freed. With no reply it is 0, and rc alone tells
    // whether the call failed.
    const int32_t err = reply ? static_cast<dvctl_error_reply *>(reply)->error : 0;
    dvctl_free_reply(c, DVCTL_INIT, reply);
    return dvctl_errmsg("dvctl init", rc, err);
}

int dvctl_check_backup(dvctl_context *c, const char *path, int *done_before)
{
    if (done_before)
        *done_before = 0;
    dvctl_check_backup_request req{xstrdup(path ? path : "")};
    void *reply = nullptr;
    const int rc = dvctl_call(c, DVCTL_CHECK_BACKUP, &req, &reply);
    // The message just borrows the path, so the copy can be freed as soon as dvctl_call returns.
    free(req.path);
    auto *r = static_cast<dvctl_check_backup_reply *>(reply);
    const int32_t err = r ? r->error : 0;
    if (rc == 0 && r && done_before)
        *done_before = r->done_before ? 1 : 0;
    dvctl_free_reply(c, DVCTL_CHECK_BACKUP, reply);
    return dvctl_errmsg("dvctl check backup", rc, err);
}

int dvctl_get_state(dvctl_context *c, dvctl_get_state_reply **out)
{
    void *reply = nullptr;
    const int rc = dvctl_call(c, DVCTL_GET_STATE, nullptr, &reply);
    // A successful call without a body counts as a failure here, so on success *out is not null.
    // The caller releases it with dvctl_free_reply, as dvctl_query_stat does.
    if (rc != 0 || !reply) {
        dvctl_free_reply(c, DVCTL_GET_STATE, reply);
        *out = nullptr;
        return -1;
    }
    *out = static_cast<dvctl_get_state_reply *>(reply);
    return 0;
}

int dvctl_check_file(dvctl_context *c, int *found, char **hashid, saverec *rec)
{
    if (found)
        *found = 0;
    if (hashid)
        *hashid = nullptr;
    dvctl_checkfile_request req{rec};
    void *reply = nullptr;
    const int rc = dvctl_call(c, DVCTL_CHECKFILE, &req, &reply);
    auto *r = static_cast<dvctl_checkfile_reply *>(reply);
    const int32_t err = r ? r->error : 0;
    // An error reply hands out nothing: the caller frees a hash id only on success.
    if (rc == 0 && err == 0 && r && r->hashid) {
        // Set inside the hash id test: a reply that says found but carries no hash id leaves
        // *found at 0.
        if (found)
            *found = r->found ? 1 : 0;
        // Copied because the reply is freed just below; the caller frees the copy.
        if (hashid)
            *hashid = xstrdup(r->hashid);
    }
    dvctl_free_reply(c, DVCTL_CHECKFILE, reply);
    return dvctl_errmsg("dvctl checkfile", rc, err);
}

int dvctl_abort(dvctl_context *c)
{
    void *reply = nullptr;
    const int rc = dvctl_call(c, DVCTL_ABORT, nullptr, &reply);
    const int32_t err = reply ? static_cast<dvctl_error_reply *>(reply)->error : 0;
    dvctl_free_reply(c, DVCTL_ABORT, reply);
    const int r = dvctl_errinfo("dvctl abort", rc, err);
    // This records that the server accepted the request, not that the job has stopped. A later
    // halted notice replaces it with the final status.
    if (r == 0)
        dvctl_set_status(c, DVCTL_ST_ABORT_SENT);
    return r;
}

int dvctl_get_file(dvctl_context *c, uint32_t number, const char *name)
{
    dvctl_getfile_request req{xstrdup(name ? name : ""), number};
    void *reply = nullptr;
    const int rc = dvctl_call(c, DVCTL_GETFILE, &req, &reply);
    free(req.name);
    const int32_t err = reply ? static_cast<dvctl_error_reply *>(reply)->error : 0;
    dvctl_free_reply(c, DVCTL_GETFILE, reply);
    return dvctl_errmsg("dvctl getfile", rc, err);
}

int dvctl_get_env(dvctl_context *c, dvctl_envlist *out)
{
    void *reply = nullptr;
    const int rc = dvctl_call(c, DVCTL_GETENV, nullptr, &reply);
    auto *r = static_cast<dvctl_getenv_reply *>(reply);
    const int32_t err = r ? r->error : 0;
    // When the call fails or the list is empty, *out is left untouched, so the caller should have
    // it initialised beforehand.
    if (rc == 0 && err == 0 && r && out && r->env.count > 0 && r->env.entries) {
        out->count = r->env.count;
        // The strings are copied because the reply is freed below. The array and its names and
        // values belong to the caller; an absent name or value becomes an empty string.
        out->entries = static_cast<dvctl_env *>(xcalloc(r->env.count, sizeof(dvctl_env)));
        for (uint32_t i = 0; i < r->env.count; ++i) {
            out->entries[i].name = xstrdup(r->env.entries[i].name ? r->env.entries[i].name : "");
            out->entries[i].value = xstrdup(r->env.entries[i].value ? r->env.entries[i].value : "");
        }
    }
    dvctl_free_reply(c, DVCTL_GETENV, reply);
    return dvctl_errmsg("dvctl getenv", rc, err);
}

int dvctl_query_stat(dvctl_context *c)
{
    // Cleared so that a non-zero errno after the failure points to this query; the status then
    // becomes connection failure. Other failures leave the status alone.
    errno = 0;
    dvctl_get_state_reply *r = nullptr;
    if (dvctl_get_state(c, &r) != 0) {
        DPRINTF(1, "Failed to query the current %s status.\n", dvctl_print_task(c));
        if (errno != 0 && c && c->private_data)
            dvctl_set_status(c, DVCTL_ST_CONNFAIL);
        return -1;
    }
    static const char *const states[] = {" State : Idle\n", " State : Ready\n", " State : Active\n",
                                         " State : Halted\n"};
    DPRINTF(2, " Job type : %s\n", dvctl_print_task(c));
    // The state is used as an index just within 0 to 3; other values print as unknown.
    DPRINTF(2, "%s",
            r->job_state >= 0 && r->job_state <= 3 ? states[r->job_state] : " State : Unknown\n");
    // Idle and ready leave the stored status as it is. A halted job is translated by its reason,
    // and an unknown reason is traced instead of posted.
    if (r->job_state == DVCTL_JOB_ACTIVE)
        dvctl_set_status(c, DVCTL_ST_ACTIVE);
    else if (r->job_state == DVCTL_JOB_HALTED)
        halted(c, r->halt_reason, 56488, false);
    dvctl_free_reply(c, DVCTL_GET_STATE, r);
    return 0;
}

// Serves messages until the connect notice sets ready, the channel ends or the time is up. Returns
// 0 only for a channel that is ready and still open.
int dvctl_wait_connect(dvctl_context *c, int seconds)
{
    const time_t start = qj_time(nullptr);
    while (c && !c->ready && !c->eof) {
        // Whole seconds are compared with "greater than", so a limit of 60 expires when the
        // difference reaches 61.
        if (qj_time(nullptr) - start > seconds) {
            post(56450, "Connection to DVCTL server timed out.\n");
            return -1;
        }
        // If nothing was handled, wait up to a second for data and look at the clock again;
        // otherwise take the next message at once.
        if (!dvctl_poll(c, 1))
            dvctl_no_data(c, 1);
    }
    return c && c->ready && !c->eof ? 0 : -1;
}

// Waits for the connect notice, then agrees on a protocol version. On failure the context is
// closed and freed, so the caller must go on with the returned pointer and drop the one passed in.
dvctl_context *dvctl_wait_handshake(dvctl_context *c)
{
    bool ok = dvctl_wait_connect(c, 60) == 0;
    if (ok) {
        const int announced = c->version;
        ok = false;
        if (announced >= DVCTL_MIN_VERSION) {
            // Starts from the lower of the two maximums and goes down. If our limits were 1 and 2
            // and the server announced 5, version 2 would be tried first, then 1.
            const int top = announced < DVCTL_MAX_VERSION ? announced : DVCTL_MAX_VERSION;
            for (int v = top; v >= DVCTL_MIN_VERSION && !ok; --v) {
                // Set before the call, because the message layouts are looked up by the context's
                // version.
                c->version = v;
                dvctl_open_request req{static_cast<uint16_t>(v)};
                void *reply = nullptr;
                const int rc = dvctl_call(c, DVCTL_OPEN, &req, &reply);
                const int32_t err = reply ? static_cast<dvctl_error_reply *>(reply)->error : 0;
                dvctl_free_reply(c, DVCTL_OPEN, reply);
                // A refused version is just traced, since a lower one may still be accepted. The
                // message about failed negotiation is posted after the last attempt.
                if (dvctl_errinfo("DVCTL open", rc, err) == 0) {
                    DPRINTF(1, "DVCTL version %d is used.\n", v);
                    ok = true;
                }
            }
        }
        if (!ok) {
            post(42606, "Failed to negotiate the version of protocol\n");
            const std::string lo = num(DVCTL_MIN_VERSION), hi = num(DVCTL_MAX_VERSION);
            post(42607, "The current product supports protocol version %d to %d.\n", ARGDESC_INT,
                 lo.c_str(), ARGDESC_INT, hi.c_str());
        }
    }
    if (!ok) {
        dvctl_close(&c);
        return nullptr;
    }
    return c;
}

// --- handlers ---

int dvctl_notify_connect_status_message(dvctl_context *c, dvctl_header *, void *body)
{
    auto *m = static_cast<dvctl_notify_connect_status *>(body);
    // A notice without a body is taken as a shutdown.
    if (!m) {
        post(42611, "Receive zero size of NOTIFY_CONNECT request.\n");
        post(42612, "Assume the remote server is shutdown.\n");
        c->eof = 1;
        return 0;
    }
    switch (m->reason) {
    case DVCTL_CONN_CONNECTED:
        // Stored as announced, without a range check; dvctl_wait_handshake and find_handler
        // compare it with the supported limits. Setting ready ends dvctl_wait_connect.
        c->version = m->version;
        c->ready = 1;
        DPRINTF(1, "Receive successful DVCTL connection.\n");
        return 0;
    case DVCTL_CONN_SHUTDOWN:
        DPRINTF(1, "Receive DVCTL shutdown message.\n");
        break;
    case DVCTL_CONN_REFUSED:
        DPRINTF(1, "DVCTL connection is refused by server.\n");
        break;
    default:
        post(56454, "DVCTL connection got unknown reason(%d).\n", ARGDESC_INT,
             num(m->reason).c_str());
        break;
    }
    // The reasons other than connected end the channel. The descriptor stays open until the
    // context is shut down.
    c->eof = 1;
    return 0;
}

int dvctl_log_post_message(dvctl_context *, dvctl_header *, void *body)
{
    auto *m = static_cast<dvctl_logmsg_post *>(body);
    if (!m) {
        post(42616, "Receive zero size of LOG_MESSAGE request.\n");
        return 0;
    }
    static const char *const prefix[] = {"DVCTL Service Log: %s", "DVCTL Service Debug: %s",
                                         "DVCTL Service Error: %s", "DVCTL Service Warning: %s"};
    // The type comes from the peer and is the index into the prefixes, so it is checked first.
    if (m->log_type < 0 || m->log_type > 3) {
        post(42618, "Illegal log_type [%d] in the LOG_MESSAGE request.\n", ARGDESC_INT,
             num(m->log_type).c_str());
        return 0;
    }
    char line[LINE];
    // Prefix and text together are cut to 1023 characters. The peer's text is an argument and not
    // the format, so percent signs in it do no harm.
    snprintf(line, sizeof line, prefix[m->log_type], m->text ? m->text : "(null)");
    dvctl_log(line);
    return 0;
}

int dvctl_notify_halted_status_message(dvctl_context *c, dvctl_header *, void *body)
{
    auto *m = static_cast<dvctl_notify_halted_status *>(body);
    if (!m) {
        post(56075, "Receive zero size of NOTIFY_HALTED_STATUS_MESSAGE request.\n");
        return 0;
    }
    halted(c, m->halt_reason, 56078, true);
    // The list is taken over only for a successful job; after other reasons it is ignored.
    if (m->halt_reason == DVCTL_HALT_SUCCESS) {
        DPRINTF(1, "Notify status env list\n");
        for (uint32_t i = 0; m->env.entries && i < m->env.count; ++i) {
            char name[LINE];
            // The names are stored with a leading star, so "abc" becomes "*abc". Star and name
            // together are cut to 1023 characters, while the value is passed on whole.
            snprintf(name, sizeof name, "*%s",
                     m->env.entries[i].name ? m->env.entries[i].name : "");
            const char *value = m->env.entries[i].value ? m->env.entries[i].value : "";
            DPRINTF(1, "Name = %s, Value = %s\n", name, value);
            dvctl_add_attr(c, name, value);
        }
    }
    return 0;
}

// --- files ---

char *dvctl_get_libdir()
{
    // Returned as a heap copy that the caller frees; the same holds for dvctl_get_libpath.
    return xstrdup(qj_syspath("/usr/lib/qvr/").c_str());
}
char *dvctl_get_libpath()
{
    return xstrdup((qj_syspath("/usr/lib/qvr/") + "libdvctl" + ".so").c_str());
}
