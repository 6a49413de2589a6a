// Shorthands of the test-control entry for tests: the clock in seconds and
// the sleep, each put in force with the other controls kept.
#pragma once

#include "liblocal/core/qjtestctl.h"

#include <ctime>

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

}  // namespace testutil
