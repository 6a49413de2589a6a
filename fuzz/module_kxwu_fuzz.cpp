// An option block as a database hands it to the module: the first byte picks
// an attribute list (even) or a resource list (odd), the rest is the block.
// What decodes must serialise again and decode to an equal list.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "module/parm/kxwu_serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char *block = reinterpret_cast<const char *>(data + 1);
    uint32_t len = static_cast<uint32_t>(size - 1);
    if (data[0] & 1) {
        reslist *list = nullptr;
        if (kxwu_reslist_deserialize(&list, block, len) != KXWU_OK) {
            FZ_CHECK(!list);
            return 0;
        }
        char *buf = nullptr;
        uint32_t out = 0;
        if (kxwu_reslist_serialize(list, &buf, &out) == KXWU_OK) {
            reslist *again = nullptr;
            FZ_CHECK(kxwu_reslist_deserialize(&again, buf, out) == KXWU_OK);
            const reslist *a = list, *b = again;
            for (; a && b; a = a->next, b = b->next) {
                FZ_CHECK(attrlist_equal(a->res.attrs, b->res.attrs));
                FZ_CHECK(std::memcmp(&a->res.id.identity, &b->res.id.identity, 32) == 0);
            }
            FZ_CHECK(!a && !b);
            reslist_free(again);
        }
        std::free(buf);
        reslist_free(list);
        return 0;
    }
    attr *list = nullptr;
    if (kxwu_attrlist_deserialize(&list, block, len) != KXWU_OK) {
        FZ_CHECK(!list);
        return 0;
    }
    char *buf = nullptr;
    uint32_t out = 0;
    if (list && kxwu_attrlist_serialize(list, &buf, &out) == KXWU_OK) {
        attr *again = nullptr;
        FZ_CHECK(kxwu_attrlist_deserialize(&again, buf, out) == KXWU_OK);
        FZ_CHECK(attrlist_equal(list, again));
        attrlist_free(again);
    }
    std::free(buf);
    attrlist_free(list);
    return 0;
}
