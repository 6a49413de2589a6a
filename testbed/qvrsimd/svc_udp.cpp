// UDP service transport of qvrsimd.
#include "testbed/qvrsimd/svc_udp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rpc/lib/clnt/rpc_msg.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

struct datagram {
    XDR xdrs;
    uint32_t xid;
    socklen_t peer_len;
    char buf[SVC_UDP_BUFSIZE];
};

datagram *data_of(SVCXPRT *xprt)
{
    return static_cast<datagram *>(xprt->xp_p1);
}

bool_t udp_recv(SVCXPRT *xprt, rpc_msg *msg)
{
    datagram *d = data_of(xprt);
    ssize_t n;
    do {
        d->peer_len = sizeof xprt->xp_raddr;
        n = recvfrom(xprt->xp_sock, d->buf, sizeof d->buf, MSG_DONTWAIT,
                     reinterpret_cast<sockaddr *>(&xprt->xp_raddr), &d->peer_len);
    } while (n < 0 && errno == EINTR);
    // The smallest call: xid, direction, RPC version, program, version,
    // procedure, two empty authentication records.
    if (n < 40)
        return FALSE;
    __qjmo_xdrmem_create(&d->xdrs, d->buf, static_cast<int>(n), XDR_DECODE);
    if (!__qjmo_xdr_callmsg(&d->xdrs, msg))
        return FALSE;
    d->xid = msg->rm_xid;
    return TRUE;
}

int udp_stat(SVCXPRT *)
{
    return XPRT_IDLE;
}

bool_t udp_getargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    return proc(&data_of(xprt)->xdrs, args);
}

bool_t udp_freeargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    XDR *xdrs = &data_of(xprt)->xdrs;
    int32_t op = xdrs->x_op;
    xdrs->x_op = XDR_FREE;
    bool_t ok = proc(xdrs, args);
    xdrs->x_op = op;
    return ok;
}

bool_t udp_reply(SVCXPRT *xprt, rpc_msg *msg)
{
    datagram *d = data_of(xprt);
    // The arguments are decoded by now: the buffer takes the reply.
    XDR out;
    __qjmo_xdrmem_create(&out, d->buf, sizeof d->buf, XDR_ENCODE);
    msg->rm_xid = d->xid;
    if (!__qjmo_xdr_replymsg(&out, msg))
        return FALSE;
    size_t len = XDR_GETPOS(&out);
    ssize_t n;
    do
        n = sendto(xprt->xp_sock, d->buf, len, 0,
                   reinterpret_cast<const sockaddr *>(&xprt->xp_raddr), d->peer_len);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(len);
}

void udp_destroy(SVCXPRT *xprt, rpc_t_varp *block)
{
    svc_xprt_release_common(xprt, block);
    if (xprt->xp_sock >= 0)
        close(xprt->xp_sock);
    std::free(xprt->xp_p1);
    std::free(xprt);
}

const svc_xprt_ops Udp_ops = {udp_recv,   udp_stat,     udp_getargs,
                              udp_reply,  udp_freeargs, notsupported_control,
                              udp_destroy};

}  // namespace

SVCXPRT *svc_udp_create_loopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(svc_loopback_v4());
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    auto *d = static_cast<datagram *>(std::calloc(1, sizeof(datagram)));
    auto *x = static_cast<SVCXPRT *>(std::calloc(1, sizeof(SVCXPRT)));
    if (!d || !x) {
        std::free(d);
        std::free(x);
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    x->xp_verf = __qjmo_null_auth;
    x->xp_sock = fd;
    x->xp_port = ntohs(a.sin_port);
    x->xp_ops = &Udp_ops;
    x->xp_p1 = d;
    if (!__qjmo_xprt_register(x)) {
        int e = errno;
        udp_destroy(x, nullptr);
        errno = e;
        return nullptr;
    }
    return x;
}

int svc_udp_is_udp(const SVCXPRT *xprt)
{
    return xprt && xprt->xp_ops == &Udp_ops ? 1 : 0;
}
