// The plain-socket anchor's peer: a loopback listener that accepts one
// connection on its own thread and throws away what arrives until end of
// file. The destructor waits for that connection to close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace bench_anchor
