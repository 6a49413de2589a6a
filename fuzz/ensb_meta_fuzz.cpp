// A save set's metadata document as the appliance gives it back: parsed into
// a reader and queried for the paths the document names and one it cannot,
// for the status and for the CRC. What the reader found for a path comes back
// the same on a second query.
#include <cstdint>
#include <cstring>
#include <string>

#include "ensemblo/ensb_meta.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    ensb_meta_buf_t *buf = nullptr;
    if (ensb_create_read_only_meta_buf(nullptr, &buf, text.data(), size))
        return 0;
    FZ_CHECK(buf != nullptr);
    // Every quoted text of the input is tried as a path.
    for (size_t at = text.find('"'); at != std::string::npos;) {
        size_t end = text.find('"', at + 1);
        if (end == std::string::npos)
            break;
        std::string path = text.substr(at + 1, end - at - 1);
        struct stat first {
        }, again{};
        errinfo *e1 = ensb_query_read_only_meta_buf(nullptr, buf, path.c_str(), &first);
        bool found = e1 == nullptr;
        errinfo *e2 = ensb_query_read_only_meta_buf(nullptr, buf, path.c_str(), &again);
        FZ_CHECK(found == (e2 == nullptr));
        FZ_CHECK(!found || (first.st_mode != 0 && first.st_mode == again.st_mode &&
                            first.st_uid == again.st_uid && first.st_gid == again.st_gid));
        uint32_t crc = 0, crc_again = 0;
        const int state = ensb_query_read_only_meta_crc(buf, path.c_str(), &crc);
        FZ_CHECK(state >= -1 && state <= 1);
        FZ_CHECK(state == ensb_query_read_only_meta_crc(buf, path.c_str(), &crc_again));
        FZ_CHECK(state != 1 || crc == crc_again);
        at = text.find('"', end + 1);
    }
    ensb_destory_read_only_meta_buf(nullptr, buf);
    return 0;
}
