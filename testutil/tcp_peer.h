// A raw TCP peer of an RPC service for tests that count connections: NULL
// calls written by hand (record mark included), connections from a chosen
// loopback address, and whether the server has closed one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace tcp_peer {

// The NULL procedure of prog/vers with AUTH_NONE, as one record.
inline std::string null_call(uint32_t prog, uint32_t vers, uint32_t xid)
{
    const uint32_t w[] = {0x80000000u | 40, xid, 0, 2, prog, vers, 0, 0, 0, 0, 0};
    std::string b;
    for (uint32_t v : w) {
        uint32_t n = htonl(v);
        b.append(reinterpret_cast<const char *>(&n), 4);
    }
    return b;
}

// A connection to port on 127.0.0.1, bound to `from` when given; reads time
// out after 3 s. -1 on failure; the caller closes it.
inline int connect_to(uint16_t port, const char *from = nullptr)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (from) {
        sockaddr_in b{};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, from, &b.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr *>(&b), sizeof b) != 0) {
            close(s);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    timeval tv{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// True when the NULL call on s got the 24-byte accepted reply with its id.
inline bool answered(int s, uint32_t prog, uint32_t vers, uint32_t xid)
{
    const std::string c = null_call(prog, vers, xid);
    if (send(s, c.data(), c.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(c.size()))
        return false;
    char r[28];
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = read(s, r + got, sizeof r - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    uint32_t rx;
    std::memcpy(&rx, r + 4, 4);
    return ntohl(rx) == xid;
}

// Closed by the server: a read sees the end (or a reset) within the wait.
inline bool closed_by_server(int s)
{
    char b;
    ssize_t n = read(s, &b, 1);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Still open: nothing to read yet, without waiting.
inline bool still_open(int s)
{
    char b;
    return recv(s, &b, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

}  // namespace tcp_peer
