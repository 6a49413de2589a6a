// The message-log reader: raw log lines read back into structured texts and
// rendered. The input is one line.
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();
    if (structext *st = msg_logline_to_structext(line.c_str())) {
        (void)render_structext(nullptr, st);
        msg_structext_free(st);
        free(st);
    }
    (void)render_logline(nullptr, line.c_str());
    std::vector<char> copy(line.begin(), line.end());
    copy.push_back('\0');
    (void)render_logline_unescape(copy.data());
    return 0;
}
