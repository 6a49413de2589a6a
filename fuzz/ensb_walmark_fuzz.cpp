// A WAL archive's mark as the next run reads it back: a text it takes names
// three plain fields, its path absolute without "." or ".." parts, and is
// exactly the text the fields write.
#include <cstdint>
#include <string>

#include "ensemblo/ensb_walmark.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    ensb_walmark_fields f;
    if (!ensb_walmark_parse(text, &f))
        return 0;
    FZ_CHECK(!f.client.empty() && !f.host.empty() && !f.path.empty());
    FZ_CHECK(f.path[0] == '/');
    FZ_CHECK(f.path.find("/../") == std::string::npos && f.path.find("/./") == std::string::npos);
    FZ_CHECK(f.path.find("//") == std::string::npos);
    FZ_CHECK(ensb_walmark_text(f) == text);
    return 0;
}
