// A raw TCP RPC peer on loopback for the client-side tests.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace rpctest {

// Accepts a connection, reads one call record and answers it with an
// accepted, successful reply carrying `results`, followed in the same write
// by `after`; then the connection is the test's.
struct RawRpcPeer {
    int listener = -1;
    sockaddr_in addr{};
    RawRpcPeer()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
        EXPECT_EQ(0, listen(listener, 4));
        // No port was set, so bind lets the kernel pick a free one; getsockname writes it back
        // into addr, and without that sa() would give clients port 0.
        socklen_t len = sizeof addr;
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    }
    ~RawRpcPeer() { close(listener); }
    RawRpcPeer(const RawRpcPeer &) = delete;
    RawRpcPeer &operator=(const RawRpcPeer &) = delete;
    sockaddr *sa() { return reinterpret_cast<sockaddr *>(&addr); }

    // A TCP read may return less than asked, so this loops until n bytes are in. End of stream, an
    // error or a timeout gives false, with out already resized to n and its tail unfilled.
    static bool read_n(int fd, std::string &out, size_t n)
    {
        out.resize(n);
        for (size_t got = 0; got < n;) {
            ssize_t r = read(fd, out.data() + got, n - got);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    // The connection, or -1.
    int answer_one_call(const std::string &results, std::string *call = nullptr,
                        const std::string &after = {})
    {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return -1;
        // A client that stops sending in mid-record makes read fail after ten seconds, so
        // answer_one_call returns -1 instead of hanging the test.
        timeval tv{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string rec, piece;
        for (bool last = false; !last;) {
            if (!read_n(c, piece, 4))
                return close(c), -1;
            // Record marking: the top bit flags the last fragment and the low 31 bits give its
            // length, so 0x80000028 is a final fragment of 40 bytes.
            uint32_t mark = word(piece.data());
            last = (mark & 0x80000000u) != 0;
            if (!read_n(c, piece, mark & 0x7fffffffu))
                return close(c), -1;
            rec += piece;
        }
        if (call)
            *call = rec;
        // The call's first word, its xid, is echoed so the client can match the reply. The words
        // after it are reply, accepted, verifier flavor 0 with length 0, and success.
        std::string reply = rec.substr(0, 4) + be(1) + be(0) + be(0) + be(0) + be(0) + results;
        // The mark counts the reply alone: four bytes of results make 28, hence 0x8000001c.
        // `after` lies outside that record.
        reply = be(0x80000000u | static_cast<uint32_t>(reply.size())) + reply + after;
        if (write(c, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
            return close(c), -1;
        return c;
    }

private:
    static uint32_t word(const char *p)
    {
        uint32_t b;
        std::memcpy(&b, p, 4);
        return ntohl(b);
    }
    static std::string be(uint32_t v)
    {
        uint32_t n = htonl(v);
        return std::string(reinterpret_cast<const char *>(&n), 4);
    }
};

}  // namespace rpctest
