// The plain-socket anchor's peer: a loopback listener that accepts one
// connection on its own thread and throws away what arrives until end of
// file. The destructor waits for that connection to close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench_anchor {

class LoopbackSink {
public:
    LoopbackSink()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&addr_), sizeof addr_);
        listen(listener_, 1);
        socklen_t len = sizeof addr_;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr_), &len);
        thread_ = std::thread([this] {
            int c = accept(listener_, nullptr, nullptr);
            std::vector<char> buf(1 << 20);
            while (c >= 0 && read(c, buf.data(), buf.size()) > 0) {
            }
            if (c >= 0)
                close(c);
        });
    }
    ~LoopbackSink()
    {
        thread_.join();
        close(listener_);
    }
    LoopbackSink(const LoopbackSink &) = delete;
    LoopbackSink &operator=(const LoopbackSink &) = delete;
    sockaddr_in address() const { return addr_; }

private:
    int listener_ = -1;
    sockaddr_in addr_{};
    std::thread thread_;
};

// Seconds for a plain loopback socket to carry `bytes`: one record of `sent`
// bytes for every `step` bytes. 0 when the connection cannot be made.
inline double plain_socket_seconds(uint64_t bytes, size_t sent, size_t step)
{
    LoopbackSink sink;
    const sockaddr_in to = sink.address();
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        close(s);
        return 0;
    }
    const std::string rec(sent, 'p');
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < bytes; at += step)
        if (send(s, rec.data(), rec.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rec.size()))
            break;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(s);
    return secs;
}

}  // namespace bench_anchor
