// Shorthands of the test-control entry for tests: the clock in seconds and
// the sleep, each put in force with the other controls kept.
#pragma once

#include "liblocal/core/qjtestctl.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <unistd.h>

namespace testutil {

// The clock in seconds (it drops a microsecond clock); absent restores the
// system's clocks.
inline void set_clock(time_t (*now)())
{
    qj_test_controls c = qj_test_controls_in_force();
    c.clock = now;
    c.clock_us = nullptr;
    qj_test_control(&c);
}

// The pause of qj_sleep_ms; absent: the thread sleeps again.
inline void set_sleep(void (*sleep)(int milliseconds))
{
    qj_test_controls c = qj_test_controls_in_force();
    c.sleep = sleep;
    qj_test_control(&c);
}

// For its life, time moves only by the sleep: a microsecond clock that
// qj_sleep_ms advances by what it was asked, and the total slept. With
// socket_waits, waits on descriptors pass their time through the same clock
// (a peer that never answers costs the test no wall time); a peer that does
// answer must have done so before the waiter looks, unless wall_us_per_ms
// gives each millisecond of those waits that many microseconds of wall time
// for live peers to answer in. The controls in force before come back at
// its end. One at a time.
class SleepMovesClock {
public:
    explicit SleepMovesClock(bool socket_waits = false, int wall_us_per_ms = 0)
    {
        now_us() = int64_t{1700000000} * 1000000;
        slept_ms() = 0;
        wall_us() = wall_us_per_ms;
        qj_test_controls c;
        c.clock_us = [] { return now_us().load(); };
        c.sleep = [](int ms) {
            slept_ms() += ms;
            now_us() += int64_t{ms} * 1000;
        };
        if (socket_waits)
            c.poll_wait = [](int ms) {
                slept_ms() += ms;
                now_us() += int64_t{ms} * 1000;
                if (const int us = wall_us().load(); us > 0)
                    usleep(static_cast<useconds_t>(ms * us));
            };
        saved_ = qj_test_control(&c);
    }
    ~SleepMovesClock() { qj_test_control(&saved_); }
    SleepMovesClock(const SleepMovesClock &) = delete;
    SleepMovesClock &operator=(const SleepMovesClock &) = delete;
    int64_t slept() const { return slept_ms().load(); }

private:
    static std::atomic<int64_t> &now_us()
    {
        static std::atomic<int64_t> v{0};
        return v;
    }
    static std::atomic<int64_t> &slept_ms()
    {
        static std::atomic<int64_t> v{0};
        return v;
    }
    static std::atomic<int> &wall_us()
    {
        static std::atomic<int> v{0};
        return v;
    }
    qj_test_controls saved_;
};

// For its life, the clock stands still but for steps: it reads start() and
// step_us for each step that steps() counts (what live peers have done so
// far, such as the lines a stand-in appends to a file), so that a limit
// passes only once a peer has come that far, however slowly the machine runs.
// Waits on descriptors look every real millisecond and sleeps take a real
// millisecond; neither moves the clock. steps() is read on every reading of
// the clock, from any thread; with in_waits only in those waits and sleeps,
// which take the steps counted so far: a waiter reads its deadline before a
// step made while it waits, however early the peer came. The controls in
// force before come back at its end. One at a time.
class ClockSteps {
public:
    ClockSteps(int (*steps)(), int64_t step_us, bool in_waits = false)
    {
        counter() = steps;
        step() = step_us;
        taken() = 0;
        qj_test_controls c;
        if (in_waits) {
            c.clock_us = [] { return start() + taken().load() * step().load(); };
            c.sleep = [](int) { wait_and_take(); };
            c.poll_wait = [](int) { wait_and_take(); };
        } else {
            c.clock_us = [] { return start() + counter().load()() * step().load(); };
            c.sleep = [](int) { usleep(1000); };
            c.poll_wait = [](int) { usleep(1000); };
        }
        saved_ = qj_test_control(&c);
    }
    ~ClockSteps() { qj_test_control(&saved_); }
    ClockSteps(const ClockSteps &) = delete;
    ClockSteps &operator=(const ClockSteps &) = delete;
    static constexpr int64_t start() { return int64_t{1700000000} * 1000000; }

private:
    static void wait_and_take()
    {
        usleep(1000);
        const int now = counter().load()();
        for (int was = taken().load(); was < now && !taken().compare_exchange_weak(was, now);)
            ;
    }
    static std::atomic<int> &taken()
    {
        static std::atomic<int> v{0};
        return v;
    }
    static std::atomic<int (*)()> &counter()
    {
        static std::atomic<int (*)()> v{nullptr};
        return v;
    }
    static std::atomic<int64_t> &step()
    {
        static std::atomic<int64_t> v{0};
        return v;
    }
    qj_test_controls saved_;
};

}  // namespace testutil
