// OpenSSL's RAND_status, RAND_seed and RAND_bytes as the comssl tests define
// them (rand_fake.h); off, the calls go on to libcrypto's.
#include "comssl/tests/rand_fake.h"

#include <dlfcn.h>

#include <cstring>

#include <openssl/rand.h>

namespace {

template <typename Fn>
Fn next(const char *name)
{
    static_assert(sizeof(Fn) == sizeof(void *));
    void *sym = dlsym(RTLD_NEXT, name);
    Fn fn;
    std::memcpy(&fn, &sym, sizeof fn);
    return fn;
}

}  // namespace

extern "C" int RAND_status()
{
    if (!rand_fake::On) {
        static const auto real = next<int (*)()>("RAND_status");
        return real();
    }
    if (rand_fake::Never_seeded)
        return 0;
    int left = rand_fake::Status_zeros.load();
    while (left > 0 && !rand_fake::Status_zeros.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0 ? 0 : 1;
}

extern "C" void RAND_seed(const void *buffer, int length)
{
    if (!rand_fake::On) {
        static const auto real = next<void (*)(const void *, int)>("RAND_seed");
        real(buffer, length);
        return;
    }
    std::lock_guard<std::mutex> lock(rand_fake::Seeds_lock);
    rand_fake::Seed_lengths.push_back(length);
}

extern "C" int RAND_bytes(unsigned char *buffer, int length)
{
    if (!rand_fake::On) {
        static const auto real = next<int (*)(unsigned char *, int)>("RAND_bytes");
        return real(buffer, length);
    }
    std::memset(buffer, 0xab, static_cast<size_t>(length));
    return rand_fake::Bytes_result;
}
