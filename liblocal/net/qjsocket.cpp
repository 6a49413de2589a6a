// Socket wrappers, descriptor sets, keepalive, protocol names and this
// host's names.
#include "liblocal/net/qjsocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/core/qjtestctl.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"

namespace {

// Wraps the system's socket calls: results go back unchanged, and a failure also leaves its errno
// as the library's last error. Addresses for bind, connect and send pass through
// qj_sockaddr_for_socket, which rewrites them to the socket's own family. The stored local name
// and the interface list, which qj_getlocalhost, qj_getdnsdomain and link-local connects rely on,
// are filled once by socket_setup, run on demand through qj_socket_init and undone at exit.
// Descriptor-set access is bounded here, and a test can replace the waiting in qj_poll.
constexpr size_t HOSTNAME_SIZE = 256;

qj_once Socket_once = QJ_ONCE_INIT;
char Local_host[HOSTNAME_SIZE] = "localhost";
// Built by socket_setup, walked by qj_connect and freed by socket_cleanup; null means there is no
// interface to try.
qj_ifaddress *Setup_interfaces;

// Records the system error of a failed call and passes the result on.
template <typename T>
T checked(T rc)
{
    // T is int or ssize_t in this file, both signed. errno is read before another call can
    // overwrite it, and a success leaves the earlier last error in place.
    if (rc < 0)
        qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
    return rc;
}

int fail_errno(int err)
{
    qj_error_set_last(err, QJ_ERRKIND_ERRNO);
    return -1;
}

// Clearing the pointer and resetting the once flag go together: a later qj_socket_init then builds
// a new list and never meets the freed one.
void socket_cleanup()
{
    qj_free_ifaddresses(Setup_interfaces);
    Setup_interfaces = nullptr;
    qj_once_reset(&Socket_once);
}

// Settles Local_host in steps, from "localhost" to the system's name to the canonical one, so a
// step that fails leaves the result of the step before it.
void socket_setup()
{
    char progname[256] = "";
    qj_get_progname(progname, sizeof progname);
    progname[sizeof progname - 1] = '\0';

    char name[HOSTNAME_SIZE];
    if (gethostname(name, sizeof name) != 0) {
        qj_strlcpy(Local_host, "localhost", sizeof Local_host);
    } else {
        // gethostname need not terminate a name it had to cut, and the string calls below rely on
        // a terminator.
        name[sizeof name - 1] = '\0';
        qj_strlower(name);
        qj_strlcpy(Local_host, name, sizeof Local_host);
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo *res = nullptr;
        if (qj_getaddrinfo(name, nullptr, &hints, &res) != 0) {
            // A library must not end its host process: the system's own name,
            // lower-cased, stands in for the canonical one.
            qj_fprintf(
                stderr,
                "%s: Failed to resolve hostname %s to an internet address. Please verify a mapping for %s exists in the %s file or DNS.\n",
                progname, name, name, "/etc/hosts");
        } else {
            // The name belongs to the result list, so it is copied before that is released; an
            // absent or empty one keeps the system's name.
            if (res && res->ai_canonname && res->ai_canonname[0]) {
                qj_strlcpy(Local_host, res->ai_canonname, sizeof Local_host);
                qj_strlower(Local_host);
            }
            qj_freeaddrinfo(res);
        }
    }
    qj_get_ifaddresses(&Setup_interfaces);
    qj_atexit(socket_cleanup);
}

// The FD_ macros have no portable bounds check: a descriptor such as -1 or 1024 would touch memory
// outside the fd_set.
inline bool fd_in_range(int fd)
{
    return fd >= 0 && fd < QJ_FD_SETSIZE;
}

}  // namespace

void qj_socket_init()
{
    qj_once(&Socket_once, socket_setup);
}

// ---- Sockets ---------------------------------------------------------------------

int qj_socket(int family, int type, int protocol)
{
    qj_socket_init();
    return checked(socket(family, type, protocol));
}

// Tries IPv6, then IPv4. When the fallback succeeds, the last error still holds the failed IPv6
// attempt, so callers must judge by the returned descriptor.
int qj_socket_unspec(int *family, int type, int protocol)
{
    int f = AF_INET6;
    int s = qj_socket(f, type, protocol);
    if (s < 0) {
        f = AF_INET;
        s = qj_socket(f, type, protocol);
    }
    if (s < 0)
        f = 0;
    if (family)
        *family = f;
    return s;
}

int qj_socketpair(int family, int type, int protocol, int descriptors[2])
{
    return checked(socketpair(family, type, protocol, descriptors));
}

// Compares the address's family with the socket's: equal families are copied, IPv4 on an IPv6
// socket is mapped, and IPv6 on an IPv4 socket is reduced where an equivalent exists. The whole of
// `out` is cleared first, so it needs its full size even for a short address.
void qj_sockaddr_for_socket(int s, const sockaddr *address, sockaddr *out, socklen_t *outlength)
{
    memset(out, 0, QJ_SOCKADDR_SIZE);
    int af = address->sa_family;
    // Other families, such as AF_UNIX, have nothing to convert; cutting the length keeps the copy
    // inside `out`.
    if (af != AF_INET && af != AF_INET6) {
        socklen_t len = qj_inet_getlen(address);
        if (len > QJ_SOCKADDR_SIZE)
            len = QJ_SOCKADDR_SIZE;
        memcpy(out, address, len);
        *outlength = len;
        return;
    }
    int sf = qj_getsockfamily(s);
    if (sf == af) {
        socklen_t len = qj_inet_getlen(address);
        memcpy(out, address, len);
        *outlength = len;
        return;
    }
    if (sf == AF_INET6) {
        // An IPv4 address on an IPv6 socket: its IPv4-mapped form.
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        auto *o = reinterpret_cast<sockaddr_in6 *>(out);
        o->sin6_family = AF_INET6;
        o->sin6_port = in->sin_port;
        o->sin6_addr.s6_addr[10] = o->sin6_addr.s6_addr[11] = 0xff;
        memcpy(o->sin6_addr.s6_addr + 12, &in->sin_addr, 4);
        *outlength = sizeof(sockaddr_in6);
        return;
    }
    // An IPv6 address on an IPv4 socket, or a socket of unknown family.
    auto *o = reinterpret_cast<sockaddr_in *>(out);
    o->sin_family = AF_INET;
    o->sin_port = qj_inet_getport(address);
    *outlength = sizeof(sockaddr_in);
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
    if (af == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
        memcpy(&o->sin_addr, in6->sin6_addr.s6_addr + 12, 4);  // the address it carries
    else if (qj_inet_isloopback(address))
        o->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else if (qj_inet_isanyaddr(address))
        o->sin_addr.s_addr = htonl(INADDR_ANY);
    else
        *outlength = 0;
}

int qj_bind(int s, const sockaddr *address, socklen_t length)
{
    if (!address)
        return checked(bind(s, address, length));
    sockaddr_storage adapted;
    socklen_t len = 0;
    qj_sockaddr_for_socket(s, address, reinterpret_cast<sockaddr *>(&adapted), &len);
    return checked(bind(s, reinterpret_cast<sockaddr *>(&adapted), len));
}

int qj_connect(int s, sockaddr *address, socklen_t length)
{
    if (!address)
        return checked(connect(s, address, length));
    if (qj_inet_islinklocal(address)) {
        // The descriptor need not come from qj_socket, so the interface list may not have been
        // built yet.
        qj_socket_init();
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(address);
        // Without interfaces to try, the address goes out as given.
        if (!Setup_interfaces)
            return checked(connect(s, address, length));
        int rc = -1;
        // A link-local address is ambiguous without its interface, so each index is tried as the
        // scope until one connects. If of interfaces 1, 2 and 3 only 2 reaches the peer, the loop
        // stops with scope 2 left in *address. If none does, the result and last error are the
        // final attempt's.
        for (const qj_ifaddress *n = Setup_interfaces; n; n = n->next) {
            in6->sin6_scope_id = static_cast<uint32_t>(n->index);
            rc = checked(connect(s, address, length));
            if (rc == 0)
                break;
        }
        return rc;
    }
    sockaddr_storage adapted;
    socklen_t len = 0;
    qj_sockaddr_for_socket(s, address, reinterpret_cast<sockaddr *>(&adapted), &len);
    return checked(connect(s, reinterpret_cast<sockaddr *>(&adapted), len));
}

int qj_listen(int s, int backlog)
{
    return checked(listen(s, backlog));
}

int qj_accept(int s, sockaddr *address, socklen_t *length)
{
    // *length must hold the buffer's size on entry; clearing that much leaves zeros behind
    // whatever part the kernel fills.
    if (address && length)
        memset(address, 0, *length);
    return checked(accept(s, address, length));
}

int qj_getsockname(int s, sockaddr *address, socklen_t *length)
{
    if (!address)
        return fail_errno(EINVAL);
    address->sa_family = 0;
    return checked(getsockname(s, address, length));
}

int qj_getpeername(int s, sockaddr *address, socklen_t *length)
{
    return checked(getpeername(s, address, length));
}

int qj_getsockfamily(int s)
{
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // A failure is recorded too, so adapting an address for a bad descriptor changes the last
    // error before the real call is made.
    if (qj_getsockname(s, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return 0;
    return ss.ss_family;
}

int qj_getsockopt(int s, int level, int option, void *value, socklen_t *length)
{
    return checked(getsockopt(s, level, option, value, length));
}

int qj_setsockopt(int s, int level, int option, const void *value, socklen_t length)
{
    return checked(setsockopt(s, level, option, value, length));
}

int qj_ioctlsocket(int fd, unsigned long request, void *argument)
{
    return checked(ioctl(fd, request, argument));
}

ssize_t qj_recv(int s, void *buffer, size_t length, int flags)
{
    return checked(recv(s, buffer, length, flags));
}

ssize_t qj_send(int s, const void *buffer, size_t length, int flags)
{
    return checked(send(s, buffer, length, flags));
}

ssize_t qj_recvfrom(int s, void *buffer, size_t length, int flags, sockaddr *from,
                    socklen_t *fromlength)
{
    return checked(recvfrom(s, buffer, length, flags, from, fromlength));
}

ssize_t qj_sendto(int s, const void *buffer, size_t length, int flags, const sockaddr *to,
                  socklen_t)
{
    if (!to)
        return checked(sendto(s, buffer, length, flags, nullptr, 0));
    sockaddr_storage adapted;
    socklen_t len = 0;
    qj_sockaddr_for_socket(s, to, reinterpret_cast<sockaddr *>(&adapted), &len);
    return checked(sendto(s, buffer, length, flags, reinterpret_cast<sockaddr *>(&adapted), len));
}

ssize_t qj_recvv(int fd, const iovec *vector, int count)
{
    return checked(readv(fd, vector, count));
}

ssize_t qj_sendv(int fd, const iovec *vector, int count)
{
    return checked(writev(fd, vector, count));
}

int qj_shutdown(int s, int how)
{
    return checked(shutdown(s, how));
}

int qj_closesocket(int fd)
{
    if (fd == -1)
        return fail_errno(EBADF);
    return checked(close(fd));
}

// ---- Select and poll --------------------------------------------------------------

int qj_select(int count, fd_set *readset, fd_set *writeset, fd_set *errorset,
              const timeval *timeout)
{
    // Linux's select writes the time left into its timeout argument, so it gets a copy. A null
    // timeout must stay null: it means no limit, while a zeroed timeval means no waiting.
    timeval copy{};
    if (timeout)
        copy = *timeout;
    return checked(select(count, readset, writeset, errorset, timeout ? &copy : nullptr));
}

int qj_poll(pollfd *entries, nfds_t count, int timeout_ms)
{
    void (*test_wait)(int) = qj_test_controls_in_force().poll_wait;
    if (timeout_ms != 0 && test_wait) {
        // A test's time: look without waiting, then let its clock move.
        constexpr int64_t SLICE_MS = 50;
        // -1 stands for no deadline. Widening comes before the multiplication, because 3,000,000
        // ms times 1000 no longer fits an int.
        const int64_t until = timeout_ms < 0 ? -1 : qj_monotonic_us() + int64_t{timeout_ms} * 1000;
        for (;;) {
            const int r = checked(poll(entries, count, 0));
            if (r != 0)
                return r;
            // Rounded up to milliseconds: 1 us left gives 1, not 0, so the wait does not end
            // before its deadline. A timeout of 120 ms runs as slices of 50, 50 and 20 if the hook
            // moves the clock by exactly what it is given.
            const int64_t left = until < 0 ? SLICE_MS : (until - qj_monotonic_us() + 999) / 1000;
            if (left <= 0)
                return 0;
            test_wait(static_cast<int>(left < SLICE_MS ? left : SLICE_MS));
        }
    }
    return checked(poll(entries, count, timeout_ms));
}

void qj_select_interrupt() {}

void QJ_FD_SET(int fd, fd_set *set)
{
    if (set && fd_in_range(fd))
        FD_SET(fd, set);
}

void QJ_FD_CLR(int fd, fd_set *set)
{
    if (set && fd_in_range(fd))
        FD_CLR(fd, set);
}

int QJ_FD_ISSET(int fd, const fd_set *set)
{
    return set && fd_in_range(fd) && FD_ISSET(fd, set) ? 1 : 0;
}

void QJ_FD_ZERO(fd_set *set)
{
    if (set)
        FD_ZERO(set);
}

// ---- Options and protocols ----------------------------------------------------------

int qj_setsock_keepalive(int s, int idle_seconds, int interval_seconds, int probes)
{
    // Each option is tried even after another failed, so a result of 0 may leave some of them
    // changed. SO_KEEPALIVE itself is not touched. With keepalive on, idle 60, interval 10 and 6
    // probes give up a silent peer after about 60 + 6 * 10 = 120 seconds.
    int ok = 1;
    if (qj_setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds) != 0) {
        DPRINTF(1, "Unable to set the socket keepalive idle time to %d seconds: %s.\n",
                idle_seconds, qj_strerror(errno));
        ok = 0;
    }
    if (qj_setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds) !=
        0) {
        DPRINTF(1, "Unable to set the socket keepalive interval time to %d seconds: %s.\n",
                interval_seconds, qj_strerror(errno));
        ok = 0;
    }
    if (qj_setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        DPRINTF(1, "Unable to set the socket keepalive probe count to %d: %s.\n", probes,
                qj_strerror(errno));
        ok = 0;
    }
    return ok;
}

protoent *qj_getprotobyname(const char *name)
{
    // The entry lives in the calling thread's storage, so threads do not
    // overwrite each other's answers.
    thread_local protoent entry;
    // Backs the strings that `entry` points to: a result lasts until the same thread asks again
    // and must not be freed.
    thread_local char buffer[1024];
    protoent *found = nullptr;
    // An unknown name yields 0 with no entry, so the null result decides, not rc, and is reported
    // as ENOENT.
    int rc = name ? getprotobyname_r(name, &entry, buffer, sizeof buffer, &found) : EINVAL;
    if (!found) {
        qj_error_set_last(rc != 0 ? rc : ENOENT, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    return found;
}

// The results are string literals, never null and not to be freed; a number without a case, such
// as 108, gives "OTHER".
const char *qj_ipproto_description(int protocol)
{
    switch (protocol) {
    case 0:
        return "IP";
    case 1:
        return "ICMP";
    case 2:
        return "IGMP";
    case 6:
        return "TCP";
    case 8:
        return "EGP";
    case 12:
        return "PUP";
    case 17:
        return "UDP";
    case 22:
        return "IDP";
    case 41:
        return "IPV6";
    case 43:
        return "ROUTING";
    case 44:
        return "FRAGMENT";
    case 46:
        return "RSVP";
    case 50:
        return "ESP";
    case 51:
        return "AH";
    case 58:
        return "ICMPV6";
    case 59:
        return "NONE";
    case 60:
        return "DSTOPTS";
    case 98:
        return "ENCAP";
    case 103:
        return "PIM";
    case 132:
        return "SCTP";
    case 255:
        return "RAW";
    default:
        return "OTHER";
    }
}

// ---- Host names ----------------------------------------------------------------------

int qj_gethostname(char *buffer, size_t size)
{
    qj_socket_init();
    return checked(gethostname(buffer, size));
}

char *qj_getlocalhost(char *buffer, size_t size)
{
    qj_socket_init();
    if (buffer && size > 0)
        qj_strlcpy(buffer, Local_host, size);
    return buffer;
}

int qj_getdnsdomain(char *buffer, size_t size)
{
    qj_socket_init();
    // The domain is what follows the first dot: "web.example.com" gives "example.com". A name
    // without a dot succeeds with an empty string.
    const char *dot = strchr(Local_host, '.');
    if (!dot) {
        if (buffer && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    size_t len = strlen(dot + 1);
    // The terminator counts as well: "example.com" has 11 characters and needs a size of 12. A
    // short buffer is refused and left as it was.
    if (!buffer || len + 1 > size)
        return fail_errno(ERANGE);
    memcpy(buffer, dot + 1, len + 1);
    return 0;
}

// Asks the system for its NIS domain name, which is separate from DNS, so the stored host name and
// its set-up play no part.
int qj_getdomainname(char *buffer, size_t size)
{
    char name[256];
    if (getdomainname(name, sizeof name) != 0)
        return fail_errno(errno);
    name[sizeof name - 1] = '\0';
    qj_strlower(name);
    size_t len = strlen(name);
    if (!buffer || size < len + 1)
        return fail_errno(ERANGE);
    memcpy(buffer, name, len + 1);
    return 0;
}
