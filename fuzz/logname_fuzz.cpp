// Names found in a log directory, as the log checks read them: whether an
// entry is a rolled version of a log and its stamp. The input is the name.
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/logcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string entry(reinterpret_cast<const char *>(data), size);
    entry = entry.c_str();
    for (const char *log : {"daemon.raw", "qvrim.raw", "daemon"}) {
        rolled_stamp st{-1, -1, -1};
        if (!log_match_rolled(entry.c_str(), log, &st))
            continue;
        FZ_CHECK(st.kind == ROLLED_STAMPED || st.kind == ROLLED_NUMBERED);
        FZ_CHECK(log_rolled_compare(&st, &st) == 0);
        char buf[64];
        FZ_CHECK(log_rolled_stamp(&st, buf, sizeof buf) != nullptr);
    }
    (void)daystr_to_int(entry.c_str());
    return 0;
}
