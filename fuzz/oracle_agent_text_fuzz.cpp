// The Oracle agent's readers of outside text: RMAN's output through the
// credential mask (whole buffer and pieces), and a limits-configuration line.
#include <cstdint>
#include <cstring>
#include <string>

#include "backup/oracle/rmanrun/qxora_rlimit.h"
#include "backup/oracle/rmanrun/qxora_rman_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string masked = text;
    qxora_mask_RMAN_connect(masked.data(), masked.size());
    // The mask never changes the length or a line break.
    for (size_t i = 0; i < masked.size() && masked[i] != '\0'; ++i)
        if ((text[i] == '\n') != (masked[i] == '\n'))
            __builtin_trap();
    std::string line = text.substr(0, text.find('\n'));
    qxora_limits_t limits{0, 0};
    qxora_get_limit_from_line(nullptr, line.c_str(), "nofile", &limits);
    return 0;
}
