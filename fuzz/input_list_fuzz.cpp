// A recover input list file, plain or tagged, read item by item: every item fits its
// buffer, holds no NUL byte and comes from one line; the tagged form's state stays
// within its ten values. The first byte picks the start state.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/msglog.h"
#include "qvr/browser/input_list.h"

namespace {
void quiet(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    msg_callback_set(quiet);
    std::string text(in.bytes.begin(), in.bytes.end());
    FILE *fp = fmemopen(text.empty() ? const_cast<char *>("") : text.data(), text.size(), "r");
    if (!fp)
        return 0;
    list_reader reader{fp, "fuzz", in.select % 12};
    char out[12288];
    size_t items = 0;
    while (next_list_item(&reader, out, sizeof out) != LIST_END) {
        size_t len = strnlen(out, sizeof out);
        if (len >= sizeof out || len == 0 || memchr(out, '\n', len) || reader.state < 0 ||
            reader.state > 9)
            __builtin_trap();
        if (++items > text.size() + 1)
            __builtin_trap();
    }
    fclose(fp);
    return 0;
}
