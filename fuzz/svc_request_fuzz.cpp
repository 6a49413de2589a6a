// The service side's request path: the input is what a client sends on a
// connection (record-marked calls); the dispatcher authenticates each call
// and runs a small test program, and every reply written back must read as
// a reply message.
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

constexpr unsigned long kProg = 0x20000777;
constexpr unsigned long kVers = 1;

template <typename T>
void echo(SVCXPRT *xprt, bool_t (*f)(XDR *, T *))
{
    T v{};
    if (svc_getargs(xprt, f, &v))
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(f), &v);
    else
        __qjmo_svcerr_decode(xprt);
    svc_freeargs(xprt, f, &v);
}

void dispatch(svc_req *rq, SVCXPRT *xprt)
{
    switch (rq->rq_proc) {
    case 0:
        __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr);
        break;
    case 1:
        echo<char *>(xprt, __qjmo_xdr_wrapstring);
        break;
    case 2:
        echo<attr *>(xprt, xdr_attrlist_p);
        break;
    case 3:
        echo<errinfo>(xprt, xdr_errinfo);
        break;
    case 4:
        echo<val *>(xprt, xdr_vallist_p);
        break;
    case 5:
        __qjmo_svcerr_systemerr(xprt);
        break;
    default:
        __qjmo_svcerr_noproc(xprt);
        break;
    }
}

void drain(int fd, std::string &out)
{
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        out.append(buf, static_cast<size_t>(n));
    }
}

// The output splits into whole records (walked here without the record
// stream code), and every record holds a reply message.
void check_replies(const std::string &out)
{
    size_t off = 0;
    std::string rec;
    while (off < out.size()) {
        FZ_CHECK(out.size() - off >= 4);
        const auto *p = reinterpret_cast<const unsigned char *>(out.data() + off);
        uint32_t mark = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        uint32_t len = mark & 0x7FFFFFFFu;
        off += 4;
        FZ_CHECK(out.size() - off >= len);
        rec.append(out, off, len);
        off += len;
        if (!(mark & 0x80000000u))
            continue;
        fz::MemDecoder d(rec);
        rpc_msg m{};
        FZ_CHECK(__qjmo_xdr_replymsg(&d.x, &m));
        d.to_free();
        __qjmo_xdr_replymsg(&d.x, &m);
        rec.clear();
    }
    FZ_CHECK(rec.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;  // all of it must fit in the socket buffer at once
    // An odd last byte: records over 1 KiB are read by the stream itself
    // (the transport's direct path), as records over 1 MiB are.
    static const svc_tcp_limits defaults = svc_tcp_get_limits();
    svc_tcp_limits l = defaults;
    if (size && (data[size - 1] & 1))
        l.max_buffered_record = 1024;
    svc_tcp_set_limits(l);
    int sv[2];
    FZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
    int room = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    SVCXPRT *x = svc_tcp_fd_create(sv[0], 0, 0);
    FZ_CHECK(x != nullptr);
    // A loopback peer, as the local clients are.
    auto *in4 = reinterpret_cast<sockaddr_in *>(&x->xp_raddr);
    *in4 = sockaddr_in{};
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static bool registered = svc_register_and_auth(x, kProg, kVers, dispatch, 0, 1) &&
                             svc_register_and_auth(x, kProg, kVers + 1, dispatch, 0, 0);
    FZ_CHECK(registered);

    size_t off = 0;
    while (off < size) {
        ssize_t n = write(sv[1], data + off, size - off);
        FZ_CHECK(n > 0);
        off += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);

    std::string out;
    for (int i = 0; i < 256 && xprt_find(x) == x; ++i) {
        rpc_t_varp *b = get_rpc_t_varp();
        int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 0);
        if (n <= 0)
            break;
        svc_getreq_poll(b->svc_pollfd, n);
        drain(sv[1], out);
    }
    if (xprt_find(x) == x)
        svc_invalidate(x);
    drain(sv[1], out);
    close(sv[1]);
    check_replies(out);
    return 0;
}
