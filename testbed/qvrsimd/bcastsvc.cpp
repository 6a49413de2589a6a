// The stand-in's broadcast responder (see bcastsvc.h). The call is read by
// hand, word by word, so that it depends on no RPC code of ours.
#include "testbed/qvrsimd/bcastsvc.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/rapsvc.h"

namespace {

uint16_t Rap_port = 0;
std::string Log_path;

struct reader {
    const unsigned char *p;
    size_t left;
    bool word(uint32_t &out)
    {
        if (left < 4)
            return false;
        uint32_t w;
        std::memcpy(&w, p, 4);
        out = ntohl(w);
        p += 4;
        left -= 4;
        return true;
    }
    bool skip_opaque()
    {
        uint32_t flavor, len;
        if (!word(flavor) || !word(len) || len > 400)
            return false;
        const size_t padded = (len + 3u) & ~3u;
        if (left < padded)
            return false;
        p += padded;
        left -= padded;
        return true;
    }
};

// The reply's words, or empty when the datagram is not our indirect call.
std::vector<uint32_t> answer(const unsigned char *buf, size_t len)
{
    reader r{buf, len};
    uint32_t xid, dir, rpcvers, prog, vers, proc, tprog, tvers, tproc;
    if (!r.word(xid) || !r.word(dir) || !r.word(rpcvers) || !r.word(prog) || !r.word(vers) ||
        !r.word(proc) || !r.skip_opaque() || !r.skip_opaque() || !r.word(tprog) || !r.word(tvers) ||
        !r.word(tproc))
        return {};
    if (dir != 0 || rpcvers != 2 || prog != 100000 || vers != 2 || proc != 5 ||
        tprog != QVRSIMD_RAP_PROG || tvers != QVRSIMD_RAP_VERS || tproc != 0)
        return {};
    // xid, REPLY, MSG_ACCEPTED, AUTH_NONE verifier, SUCCESS, port, results length.
    return {xid, 1, 0, 0, 0, 0, Rap_port, 0};
}

void serve(std::vector<int> socks, int reply_sock)
{
    std::vector<pollfd> pfds;
    for (int s : socks)
        pfds.push_back({s, POLLIN, 0});
    unsigned char buf[2048];
    for (;;) {
        if (poll(pfds.data(), pfds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (pollfd &p : pfds) {
            if (!(p.revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from),
                                 &flen);
            if (n <= 0)
                continue;
            std::vector<uint32_t> words = answer(buf, static_cast<size_t>(n));
            if (words.empty())
                continue;
            for (uint32_t &w : words)
                w = htonl(w);
            (void)!sendto(reply_sock, words.data(), words.size() * 4, 0,
                          reinterpret_cast<sockaddr *>(&from), flen);
            std::ofstream(Log_path, std::ios::app) << "answered\n";
        }
    }
}

}  // namespace

bool qvrsimd_bcast_start(qvrsimd_ctx &ctx)
{
    Rap_port = ctx.listener ? ctx.listener->xp_port : 0;
    Log_path = ctx.statedir + "/" + QVRSIMD_BCAST_LOG;
    const uint16_t port = ctx.bound_pmap_port;
    ifaddrs *ifs = nullptr;
    if (port == 0 || getifaddrs(&ifs) != 0)
        return true;
    std::vector<int> socks;
    for (ifaddrs *i = ifs; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) ||
            !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
            continue;
        sockaddr_in a{};
        std::memcpy(&a, i->ifa_broadaddr, sizeof a);
        a.sin_port = htons(port);
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            continue;
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(s);
            continue;
        }
        socks.push_back(s);
    }
    freeifaddrs(ifs);
    if (socks.empty())
        return true;
    int reply = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (reply < 0 || bind(reply, reinterpret_cast<sockaddr *>(&lo), sizeof lo) != 0) {
        for (int s : socks)
            close(s);
        if (reply >= 0)
            close(reply);
        return true;
    }
    std::thread(serve, std::move(socks), reply).detach();
    return true;
}
