// Inside the wrapper: its process-wide state, the argument error, and the
// random-generator entry points (replaceable so that tests can play an
// unseeded or failing generator).
#pragma once

#include <atomic>

#include "liblocal/core/qjobject.h"

struct errinfo;

struct comssl_process_state {
    qj_once once = QJ_ONCE_INIT;
    std::atomic<int> loaded{0};
    std::atomic<int> fips_check_disabled{0};
    std::atomic<int> userdata_index{-1};
    qj_mutex **lock_table = nullptr;
};

extern comssl_process_state Comssl_state;

// Records EINVAL as the thread's last error and returns system error 22.
errinfo *comssl_arg_error();
