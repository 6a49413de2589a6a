// The test-control entry's state: what a test put in force of time.
#include "liblocal/core/qjtestctl.h"

#include <atomic>

namespace {

std::atomic<time_t (*)()> Clock{nullptr};
std::atomic<int64_t (*)()> Clock_us{nullptr};
std::atomic<void (*)(int)> Sleep{nullptr};
std::atomic<void (*)(int)> Poll_wait{nullptr};

}  // namespace

qj_test_controls qj_test_control(const qj_test_controls *controls)
{
    const qj_test_controls before = qj_test_controls_in_force();
    const qj_test_controls now = controls ? *controls : qj_test_controls{};
    Clock.store(now.clock, std::memory_order_release);
    Clock_us.store(now.clock_us, std::memory_order_release);
    Sleep.store(now.sleep, std::memory_order_release);
    Poll_wait.store(now.poll_wait, std::memory_order_release);
    return before;
}

qj_test_controls qj_test_controls_in_force()
{
    return {Clock.load(std::memory_order_acquire), Clock_us.load(std::memory_order_acquire),
            Sleep.load(std::memory_order_acquire), Poll_wait.load(std::memory_order_acquire)};
}
