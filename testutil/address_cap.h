// A cap on the process's address space a little above what it holds now, so
// that a large allocation fails for real (in a forked child: the cap stays).
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace testutil {

// False when the size could not be read or the cap not set.
inline bool cap_address_space(size_t room)
{
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return false;
    const bool read = std::fscanf(statm, "%ld", &pages) == 1;
    std::fclose(statm);
    if (!read)
        return false;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       room;
    const rlimit limit{cap, cap};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace testutil
