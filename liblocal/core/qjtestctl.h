// The test-control entry: the one place where a test changes how product
// code behaves without a stand-in, as SQLite's sqlite3_test_control. What
// it holds is time: the clock every timed path reads (liblocal/text/qjtime.h:
// qj_time, qj_time_us, qj_monotonic_us), the sleep every pause takes
// (qj_sleep_ms, qj_thread_sleep), the deadlines of the waits on a condition
// (qj_clock_cond_wait: they end once the test moves this clock past them) and,
// when a test asks, the waits on descriptors (qj_poll),
// so that a test moves time instead of waiting for it.
// Product code never calls it; scripts/check-hooks lists it as the only
// function-pointer setter that tests alone use.
//
// State: four process-wide atomics, read without a lock by any thread;
// what a test installs must be safe from any thread too.
#pragma once

#include <cstdint>
#include <ctime>

struct qj_test_controls {
    // The time in seconds (qj_time, and the microsecond readings as whole
    // seconds); absent: the system's clocks.
    time_t (*clock)() = nullptr;
    // The time in microseconds, for paths that time below a second: every
    // reading comes from it, qj_time as its seconds. Give it or clock.
    int64_t (*clock_us)() = nullptr;
    // The pause of qj_sleep_ms; absent: the thread sleeps.
    void (*sleep)(int milliseconds) = nullptr;
    // The pause of a timed wait on descriptors (qj_poll, and the RPC
    // layer's waits for a reply): with it the wait looks at the descriptors
    // without waiting and passes its time through this pause, a slice at a
    // time, until the clock reaches its time-out, so that a peer that never
    // answers costs no wall time (one that answers must do so within the
    // slices the pause takes on the wall clock). Absent: they wait on the
    // wall clock.
    void (*poll_wait)(int milliseconds) = nullptr;
};

// Puts *controls in force (absent: every default) and answers the controls
// that were in force before, for the test to put back.
qj_test_controls qj_test_control(const qj_test_controls *controls);
// The controls in force now (what the clock and the sleep read).
qj_test_controls qj_test_controls_in_force();
