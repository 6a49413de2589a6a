// OpenSSL's generator as the comssl tests see it. rand_fake.cpp defines
// RAND_status, RAND_seed and RAND_bytes in the test binary, so that the
// wrapper's calls (and libssl's) reach it first: off, each passes the call on
// to OpenSSL's own; on, it answers as the settings say.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace rand_fake {

inline std::atomic<bool> On{false};
// RAND_status answers 0 for ever, or this many times and then 1.
inline std::atomic<bool> Never_seeded{false};
inline std::atomic<int> Status_zeros{0};
// What RAND_bytes answers, after it filled the buffer with 0xab.
inline std::atomic<int> Bytes_result{1};
// The lengths RAND_seed was given while on, under Seeds_lock.
inline std::mutex Seeds_lock;
inline std::vector<int> Seed_lengths;

// On with a seeded generator that hands out bytes, no seeds recorded.
inline void start()
{
    Never_seeded = false;
    Status_zeros = 0;
    Bytes_result = 1;
    {
        std::lock_guard<std::mutex> lock(Seeds_lock);
        Seed_lengths.clear();
    }
    On = true;
}
inline void stop()
{
    On = false;
}
inline std::vector<int> seed_lengths()
{
    std::lock_guard<std::mutex> lock(Seeds_lock);
    return Seed_lengths;
}

}  // namespace rand_fake
