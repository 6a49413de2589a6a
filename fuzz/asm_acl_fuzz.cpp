// An ACL section body (8-byte big-endian size, libacl's external form) as
// the ACL module's recover reads it: what the decoder accepts lies inside
// the body, and when libacl is present it turns it into an ACL, tests and
// frees it without reading past the accepted bytes.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/walk/asm_acl.h"

#include <dlfcn.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> body(data, data + size);
    const unsigned char *ext = nullptr;
    uint64_t n = 0;
    if (!acl_section_decode(body.data(), body.size(), &ext, &n))
        return 0;
    FZ_CHECK(ext == body.data() + 8);
    FZ_CHECK(n <= body.size() - 8);
    static void *lib = dlopen("libacl.so.1", RTLD_LAZY);
    if (!lib)
        return 0;
    using copy_int_t = void *(*)(const void *);
    using valid_t = int (*)(void *);
    using free_t = int (*)(void *);
    static auto copy_int = reinterpret_cast<copy_int_t>(dlsym(lib, "acl_copy_int"));
    static auto valid = reinterpret_cast<valid_t>(dlsym(lib, "acl_valid"));
    static auto release = reinterpret_cast<free_t>(dlsym(lib, "acl_free"));
    // Exactly the accepted bytes, so that a read past them is a finding.
    std::vector<unsigned char> copy(ext, ext + n);
    void *acl = copy_int(copy.data());
    if (acl) {
        (void)valid(acl);
        release(acl);
    }
    return 0;
}
