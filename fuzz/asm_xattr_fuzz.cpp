// An extended-attribute section body (8-byte count, then name, NUL, 8-byte
// length, value) as the recover reads it: every entry handed out lies inside
// the body with its name terminated there, and no more entries come than
// the count says.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/walk/asm_xattr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> body(data, data + size);
    xattr_reader r;
    if (!xattr_section_open(&r, body.data(), body.size())) {
        FZ_CHECK(r.bad);
        return 0;
    }
    const uint64_t count = r.left;
    const unsigned char *lo = body.data() + 8;
    const unsigned char *hi = body.data() + body.size();
    uint64_t seen = 0;
    xattr_item it;
    while (xattr_section_next(&r, &it)) {
        ++seen;
        const auto *name = reinterpret_cast<const unsigned char *>(it.name);
        FZ_CHECK(name >= lo && name < hi);
        FZ_CHECK(std::memchr(name, '\0', static_cast<size_t>(hi - name)) != nullptr);
        FZ_CHECK(it.value >= name && it.value <= hi);
        FZ_CHECK(it.length <= static_cast<uint64_t>(hi - it.value));
        lo = it.value + it.length;
    }
    FZ_CHECK(seen <= count);
    FZ_CHECK(r.bad || seen == count);
    return 0;
}
