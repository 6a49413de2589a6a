// The volume tools' outputs as they are read: vgs's free space, the first
// word of lvs, blkid's UUID and vxassist's free size.
#include <cstdint>
#include <string>

#include "backup/blockbased/volume/volume_tools.h"
#include "backup/blockbased/volume/vxvm.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int64_t free_bytes = ParseVgsFreeBytes(text);
    FZ_CHECK(free_bytes >= 0 || free_bytes == -22);
    const std::string word = ParseFirstWord(text);
    FZ_CHECK(word.find_first_of(" \t\n") == std::string::npos && word.size() <= size);
    const std::string uuid = ParseBlkidUuid(text);
    FZ_CHECK(uuid.find('"') == std::string::npos && uuid.size() <= size);
    FZ_CHECK(ParseVxvmMaxFreeMiB(text) >= 0);
    return 0;
}
