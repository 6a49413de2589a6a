// A job channel over one end of a socket pair, the other end read and
// written by hand: the messages the library sends as raw bytes, and replies
// built word by word from the wire layout (XDR, RFC 4506).
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"

namespace jobpeer {

// XDR bytes built by hand.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes &u32(uint32_t v)
    {
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes &u64(uint64_t v)
    {
        return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
    }
    Bytes &str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
    Bytes &raw(const std::vector<uint8_t> &r)
    {
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
};

struct Message {
    uint32_t type = 0, kind = 0, ssnid = 0, reqid = 0;
    std::vector<uint8_t> body;
};

class Peer {
public:
    Peer()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            return;
        ch = create_msgssn_fd(fds_[0], -1, -1);
        if (!ch)
            ::close(fds_[0]);
    }
    ~Peer()
    {
        if (ch)
            ch->ops->ssndestroy(ch);
        if (fds_[1] >= 0)
            ::close(fds_[1]);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int peer_fd() const { return fds_[1]; }
    // Gives the channel away (its owner destroys it).
    ssnchnl *release()
    {
        ssnchnl *c = ch;
        ch = nullptr;
        return c;
    }

    // True when a message waits within ms milliseconds.
    bool readable(int ms) const
    {
        pollfd p{fds_[1], POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

    // One message the library sent; false on time-out or a short read.
    bool read(Message *m, int ms = 5000)
    {
        uint8_t prefix[20];
        if (!read_exact(prefix, sizeof prefix, ms))
            return false;
        auto w = [&](int i) {
            uint32_t v;
            std::memcpy(&v, prefix + 4 * i, 4);
            return ntohl(v);
        };
        m->type = w(0);
        m->kind = w(1);
        m->ssnid = w(2);
        m->reqid = w(3);
        m->body.assign(w(4), 0);
        return m->body.empty() || read_exact(m->body.data(), m->body.size(), ms);
    }

    // Writes one message of kind 0 with body.
    bool write(uint32_t type, const Bytes &body)
    {
        Bytes all;
        all.u32(type).u32(0).u32(0).u32(0).u32(static_cast<uint32_t>(body.b.size())).raw(body.b);
        return ::write(fds_[1], all.b.data(), all.b.size()) == static_cast<ssize_t>(all.b.size());
    }

    // A reply (type 170): header, then the body type and its arm.
    bool reply(uint32_t reqid, uint32_t jobid, bool success, const Bytes &body)
    {
        Bytes r;
        r.u32(reqid).u32(jobid).u32(success ? 1 : 0).raw(body.b);
        return write(170, r);
    }

    ssnchnl *ch = nullptr;

private:
    bool read_exact(uint8_t *p, size_t n, int ms)
    {
        while (n) {
            if (!readable(ms))
                return false;
            ssize_t got = ::read(fds_[1], p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    int fds_[2] = {-1, -1};
};

}  // namespace jobpeer
