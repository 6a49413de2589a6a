// The rps information record from another process: decode_rps_info over
// the bytes; a record that decodes is encoded again and must decode to the
// same bytes.
#include <cstdlib>
#include <cstring>

#include "qvr/lib/sessions/clones/rps_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rps_info_t *info = nullptr;
    if (decode_rps_info(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &info))
        return 0;
    char *buf = nullptr;
    uint32_t len = 0;
    if (!encode_rps_info(info, &buf, &len)) {
        rps_info_t *again = nullptr;
        if (decode_rps_info(buf, len, &again))
            std::abort();
        char *buf2 = nullptr;
        uint32_t len2 = 0;
        if (encode_rps_info(again, &buf2, &len2) || len2 != len || std::memcmp(buf, buf2, len))
            std::abort();
        std::free(buf2);
        free_rps_info(again);
    }
    std::free(buf);
    free_rps_info(info);
    return 0;
}
