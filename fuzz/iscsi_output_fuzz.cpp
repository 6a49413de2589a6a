// The initiator's and getsebool's output lines as image recovery reads them:
// the session id of the target's line, the attached disk, SELinux's switch.
#include <cctype>
#include <cstdint>
#include <string>

#include "backup/blockbased/recovery/bbb_iscsi.h"
#include "fuzz/fuzz_common.h"

namespace {

bool plain(const std::string &s)
{
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)))
            return false;
    return s.size() <= 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    const std::string session = bbb_iscsi_session_id(line, bbb_iscsi_target_name(4711));
    FZ_CHECK(plain(session) && session.size() <= size);
    const std::string disk = bbb_iscsi_disk_name(line);
    FZ_CHECK(plain(disk) && disk.size() <= size);
    if (bbb_iscsi_nis_off(line))
        FZ_CHECK(line.find("off") != std::string::npos);
    return 0;
}
