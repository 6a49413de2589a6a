// What the cloud gateway library hands back and the option file, as the
// transport reads them. The first byte selects: 0 an option file's text,
// 1 a directory listing (count, then 316-byte entries; the count is held to
// the entries present), 2 a file information record, 3 a volume size record,
// 4 one key=value option. The rest is the bytes.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/fsys/skcl_lib.h"

namespace {

size_t Options_set;

uint32_t record_option(const char *key, const char *value)
{
    FZ_CHECK(key && value && *value && std::strchr(value, '=') == nullptr);
    FZ_CHECK(std::strlen(key) <= 12287 && std::strlen(value) <= 12287);
    ++Options_set;
    // One key is refused: the rest of the file is not read.
    return std::strcmp(key, "refused") == 0 ? 0xC000000Du : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 5) {
    case 0: {
        Options_set = 0;
        skcl_apply_config_text(reinterpret_cast<const char *>(p), n, "fuzz", record_option);
        FZ_CHECK(Options_set <= n / 3 + 1);
        break;
    }
    case 1: {
        std::vector<unsigned char> listing(SKV_LISTING_HEADER + n);
        std::memcpy(listing.data() + SKV_LISTING_HEADER, p, n);
        int32_t want = 0;
        if (n >= 4)
            std::memcpy(&want, p, 4);
        const int32_t room = static_cast<int32_t>(n / SKV_ENTRY_SIZE);
        const int32_t count = want < 0 ? want : (want % (room + 1));
        std::memcpy(listing.data(), &count, 4);
        const int32_t got = skv_listing_count(listing.data());
        FZ_CHECK(got >= 0 && got <= room);
        for (int32_t i = 0; i < got; ++i) {
            skv_entry_t e;
            skv_listing_entry(listing.data(), i, &e);
            FZ_CHECK(std::strlen(e.name) <= SKV_ENTRY_NAME);
        }
        break;
    }
    case 2: {
        unsigned char info[SKV_FILE_INFO_SIZE] = {};
        std::memcpy(info, p, n < sizeof info ? n : sizeof info);
        skv_file_info_t fi;
        skv_file_info_decode(info, &fi);
        uint64_t size_field;
        std::memcpy(&size_field, info + 36, 8);
        FZ_CHECK(fi.size == size_field);
        break;
    }
    case 3: {
        unsigned char info[SKV_VOLUME_INFO_SIZE] = {};
        std::memcpy(info, p, n < sizeof info ? n : sizeof info);
        skv_volume_info_t v;
        skv_volume_info_decode(info, &v);
        break;
    }
    default: {
        const std::string text(reinterpret_cast<const char *>(p), n);
        std::string key, value;
        bool has_value = false;
        if (skcl_split_option(text.c_str(), &key, &value, &has_value)) {
            FZ_CHECK(!key.empty() && key.find('=') == std::string::npos);
            FZ_CHECK(has_value == !value.empty() && value.find('=') == std::string::npos);
        }
        break;
    }
    }
    return 0;
}
