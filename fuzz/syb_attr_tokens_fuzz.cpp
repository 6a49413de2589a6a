// The values of a Sybase configuration resource's list attributes
// (QVR_ENCRYPTION_PHRASES, QVR_RUV_OPTS) as the server sends them, one
// value a line, split into the tokens the run keeps: none begins with a
// comma, none is longer than the input, and an error leaves no list.
#include <cstdint>
#include <cstring>
#include <string>

#include "backup/sybase/syb_optsteps.h"
#include "fuzz/fuzz_common.h"
#include "messages/vallist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    val *values = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        vallist_add(&values, text.substr(start, end - start).c_str());
        start = end + 1;
    }
    val *tokens = nullptr;
    if (tqv_error_t e = syb_attr_tokens(values, &tokens)) {
        FZ_CHECK(!tokens);
        tqv_error_destroy(e);
    }
    for (const val *t = tokens; t; t = t->next) {
        FZ_CHECK(t->text[0] != ',');
        FZ_CHECK(std::strlen(t->text) <= size);
    }
    vallist_free(tokens);
    vallist_free(values);
    return 0;
}
