// For tests that start the client library on a host without the client
// service and need only what follows a refusal: one try for the service
// (QVRENV_EXECD_TRIES=1) instead of the wait of 15, while the guard lives.
#pragma once

#include <cstdlib>

struct NoExecdWait {
    NoExecdWait() { setenv("QVRENV_EXECD_TRIES", "1", 1); }
    ~NoExecdWait() { unsetenv("QVRENV_EXECD_TRIES"); }
    NoExecdWait(const NoExecdWait &) = delete;
    NoExecdWait &operator=(const NoExecdWait &) = delete;
};
