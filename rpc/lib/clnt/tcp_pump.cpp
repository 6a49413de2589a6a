// The socket pump of the TCP transport (see tcp_pump.h).
#include "rpc/lib/clnt/tcp_pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "liblocal/core/qjtestctl.h"

namespace {

// Longest single wait of either side; `stopping` is looked at between them.
constexpr int SLICE_MS = 1000;

}  // namespace

struct tcp_pump {
    int sock = -1;
    int wake = -1;  // eventfd: the owner's stop reaches a poll at once
    size_t capacity = 0;
    std::unique_ptr<char[]> ring;
    std::mutex lock;
    std::condition_variable data;  // held grew or ended
    std::condition_variable room;  // a full ring has a quarter free, or stopping
    size_t head = 0, held = 0;
    bool ended = false, stopping = false;
    bool room_wanted = false;  // the thread waits for a quarter of the ring free
    int error = 0;
    std::thread thread;
};

namespace {

size_t quarter(const tcp_pump *p)
{
    return std::max<size_t>(p->capacity / 4, 1);
}

// The free part of the ring that follows the held bytes without wrapping.
size_t free_run(const tcp_pump *p, size_t *at)
{
    const size_t tail = (p->head + p->held) % p->capacity;
    *at = tail;
    const size_t free = p->capacity - p->held;
    return std::min(free, p->capacity - tail);
}

void finish(tcp_pump *p, int error)
{
    std::lock_guard<std::mutex> g(p->lock);
    p->ended = true;
    p->error = error;
    p->data.notify_all();
}

// Waits until the socket has bytes (true) or the owner stops the pump.
bool wait_readable(tcp_pump *p)
{
    for (;;) {
        pollfd fds[2] = {{p->sock, POLLIN, 0}, {p->wake, POLLIN, 0}};
        const int r = poll(fds, 2, SLICE_MS);
        if (r < 0 && errno != EINTR)
            return true;  // the recv names the failure
        {
            std::lock_guard<std::mutex> g(p->lock);
            if (p->stopping)
                return false;
        }
        if (r > 0 && fds[0].revents)
            return true;
    }
}

void run(tcp_pump *p)
{
    for (;;) {
        size_t at = 0, n = 0;
        {
            std::unique_lock<std::mutex> g(p->lock);
            // A full ring waits until a quarter of it is free: a reader slower
            // than the peer then costs one wake and one large read per quarter,
            // not one of each per take.
            if (p->held == p->capacity)
                while (!p->stopping && p->held > p->capacity - quarter(p)) {
                    p->room_wanted = true;
                    p->room.wait_for(g, std::chrono::milliseconds(SLICE_MS));
                }
            p->room_wanted = false;
            if (p->stopping)
                return;
            n = free_run(p, &at);
        }
        // The socket is asked first: a streaming peer keeps it readable, and
        // the poll is only for the wait.
        const ssize_t got = recv(p->sock, p->ring.get() + at, n, MSG_DONTWAIT);
        if (got > 0) {
            std::lock_guard<std::mutex> g(p->lock);
            p->held += static_cast<size_t>(got);
            p->data.notify_all();
        } else if (got == 0) {
            finish(p, 0);
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_readable(p))
                return;
        } else if (errno != EINTR) {
            finish(p, errno);
            return;
        }
    }
}

}  // namespace

tcp_pump *tcp_pump_start(int sock, size_t capacity)
{
    if (sock < 0 || capacity == 0)
        return nullptr;
    auto p = std::make_unique<tcp_pump>();
    p->sock = sock;
    p->capacity = capacity;
    p->ring.reset(new (std::nothrow) char[capacity]);
    p->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!p->ring || p->wake < 0) {
        if (p->wake >= 0)
            close(p->wake);
        return nullptr;
    }
    // The caller's signals stay with the caller's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        p->thread = std::thread(run, p.get());
    } catch (const std::exception &) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!p->thread.joinable()) {
        close(p->wake);
        return nullptr;
    }
    return p.release();
}

int64_t tcp_pump_take(tcp_pump *p, char *buf, size_t len, int *error)
{
    std::lock_guard<std::mutex> g(p->lock);
    if (p->held == 0) {
        if (!p->ended)
            return 0;
        if (error)
            *error = p->error;
        return -1;
    }
    size_t moved = 0;
    while (moved < len && p->held > 0) {
        const size_t run = std::min({len - moved, p->held, p->capacity - p->head});
        std::memcpy(buf + moved, p->ring.get() + p->head, run);
        p->head = (p->head + run) % p->capacity;
        p->held -= run;
        moved += run;
    }
    if (p->room_wanted && p->held <= p->capacity - quarter(p)) {
        p->room_wanted = false;
        p->room.notify_all();
    }
    return static_cast<int64_t>(moved);
}

bool tcp_pump_wait(tcp_pump *p, int64_t wait_ms)
{
    std::unique_lock<std::mutex> g(p->lock);
    const auto ready = [p] { return p->held > 0 || p->ended || p->stopping; };
    if (void (*test_wait)(int) = qj_test_controls_in_force().poll_wait) {
        // A test's time: the wait passes through its pause.
        if (ready() || wait_ms <= 0)
            return ready();
        g.unlock();
        test_wait(static_cast<int>(std::min<int64_t>(wait_ms, INT32_MAX)));
        g.lock();
        return ready();
    }
    return p->data.wait_for(g, std::chrono::milliseconds(std::max<int64_t>(wait_ms, 0)), ready);
}

void tcp_pump_stop(tcp_pump *p)
{
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->stopping = true;
        p->room.notify_all();
        p->data.notify_all();
    }
    const uint64_t one = 1;
    if (write(p->wake, &one, sizeof one) < 0) {
        // The poll slice ends the wait instead.
    }
    if (p->thread.joinable())
        p->thread.join();
}

bool tcp_pump_drained(tcp_pump *p)
{
    std::lock_guard<std::mutex> g(p->lock);
    return p->stopping && !p->ended && p->held == 0;
}

void tcp_pump_free(tcp_pump *p)
{
    if (!p)
        return;
    tcp_pump_stop(p);
    close(p->wake);
    delete p;
}
