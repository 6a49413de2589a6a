// The previous block-based save set's attributes as the virtual full reads
// them from the media database: the BAT place and start offset (decimal
// texts) and the image's path on the appliance.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backup/blockbased/recovery/recover_context.h"
#include "backup/blockbased/save/zv_image_save.h"
#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() < 3) {
        const size_t nl = text.find('\n', at);
        parts.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    // Attribute values are C texts: what follows a NUL is not stored.
    for (std::string &p : parts)
        p = std::string(p.c_str());
    const std::string path = text.substr(at);
    static const char *const names[] = {"*BBB_VHDX_BAT_OFFSET", "*BBB_VHDX_BAT_LENGTH",
                                        "*BBB_START_VOLUME_OFFSET"};
    ss_t ss{};
    for (int i = 0; i < 3; ++i)
        attrlist_set(&ss.ss_al, names[i], parts[i].c_str());
    attrlist_set(&ss.ss_al, "*SAVESET_ZV_PATH", path.c_str());

    BbbRecoverContext ctx{};
    const int whole = blocksave_read_bat_attributes(ss.ss_al, &ctx);
    // Only three whole decimal texts place the image.
    bool decimal = true;
    for (const std::string &p : parts)
        decimal = decimal && !p.empty() &&
                  p.find_first_not_of(" \t\v\f\r+-0123456789") == std::string::npos;
    if (whole) {
        FZ_CHECK(decimal);
    }
    std::vector<char> buffer(12288, 'x');
    errinfo *e = blocksave_get_previous_path(&ss, buffer.data());
    const size_t stored = strnlen(path.c_str(), path.size());
    if (stored == 0) {
        FZ_CHECK(e != nullptr);
    } else {
        FZ_CHECK(e == nullptr);
        FZ_CHECK(strlen(buffer.data()) == (stored < 12288 ? stored : 12287));
    }
    msg_free(e);
    attrlist_free(ss.ss_al);
    return 0;
}
