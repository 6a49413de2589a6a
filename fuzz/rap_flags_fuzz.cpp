// The flag text of a published attribute description, as a client reads it
// from a peer's type description. What is read must be written back within
// the bound and read again with at least the same flags.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/rap/rap_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // a text ends at its first NUL

    char *cls = nullptr, *subclass = nullptr;
    int64_t weight = 0;
    resinfo info{};
    info.flags = info_getflags(text.c_str(), &cls, &subclass, &weight);
    info.class_name = cls;
    info.subclass = subclass;
    info.weight = weight;

    char buf[RAP_FLAGTEXT_SIZE];
    info_setflags(buf, &info, info.flags & ATTR_TRUNC);
    FZ_CHECK(std::strlen(buf) < RAP_FLAGTEXT_SIZE);
    const uint32_t again = info_getflags(buf, nullptr, nullptr, nullptr);
    FZ_CHECK((again & info.flags) == info.flags);

    std::free(cls);
    std::free(subclass);
    return 0;
}
