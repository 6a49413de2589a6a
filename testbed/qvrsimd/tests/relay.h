// Forwards one loopback TCP connection to a server on a thread of its own,
// keeps what went each way, and can alter one byte of the client's stream on
// the way (XOR with a mask chosen at construction).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qvrsimd_test {

class Relay {
public:
    Relay(uint16_t server_port, unsigned char mask) : server_port_(server_port), mask_(mask)
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd_, 1);
        socklen_t len = sizeof addr_;
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&addr_), &len);
        thread_ = std::thread([this] { run(); });
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    ~Relay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(lfd_);
    }

    uint16_t port() const { return ntohs(addr_.sin_port); }
    sockaddr *addr() { return reinterpret_cast<sockaddr *>(&addr_); }
    std::string c2s()
    {
        std::lock_guard<std::mutex> g(mu_);
        return c2s_;
    }
    std::string s2c()
    {
        std::lock_guard<std::mutex> g(mu_);
        return s2c_;
    }
    // How many bytes of the client's stream went through so far.
    size_t sent()
    {
        std::lock_guard<std::mutex> g(mu_);
        return c2s_.size();
    }
    // Alters the byte at this offset of the client's stream (once).
    void tamper_at(size_t offset) { tamper_ = static_cast<long>(offset); }

private:
    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void run()
    {
        pollfd lp{lfd_, POLLIN, 0};
        while (!stop_ && poll(&lp, 1, 20) == 0) {
        }
        if (stop_)
            return;
        int cfd = accept(lfd_, nullptr, nullptr);
        int sfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(server_port_);
        if (cfd < 0 || connect(sfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(cfd);
            close(sfd);
            return;
        }
        char buf[65536];
        while (!stop_) {
            pollfd p[2] = {{cfd, POLLIN, 0}, {sfd, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0)
                continue;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    done = true;
                    break;
                }
                {
                    std::lock_guard<std::mutex> g(mu_);
                    std::string &log = i == 0 ? c2s_ : s2c_;
                    long t = tamper_;
                    if (i == 0 && t >= static_cast<long>(log.size()) &&
                        t < static_cast<long>(log.size()) + n) {
                        buf[t - static_cast<long>(log.size())] ^= static_cast<char>(mask_);
                        tamper_ = -1;
                    }
                    log.append(buf, static_cast<size_t>(n));
                }
                if (send(i == 0 ? sfd : cfd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    done = true;
            }
            if (done)
                break;
        }
        close(cfd);
        close(sfd);
    }

    uint16_t server_port_;
    unsigned char mask_;
    int lfd_ = -1;
    sockaddr_in addr_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> tamper_{-1};
    std::mutex mu_;
    std::string c2s_, s2c_;
};

}  // namespace qvrsimd_test
