// Device access strings and full device names as a device resource gives
// them: split into host and path within their bounds, and a full name's path
// part. First byte: the remote flag (bit 0) and the "rd=" prefix (bit 1).
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/dev_access.h"
#include "qvr/lib/fsys/device_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::string text(in.bytes.begin(), in.bytes.end());
    text = text.c_str();
    static dev_access_info info;
    errinfo *err = get_dev_access_info(text.c_str(), &info, in.select & 1);
    if (!err) {
        const size_t host = strnlen(info.host, sizeof info.host);
        const size_t path = strnlen(info.path, sizeof info.path);
        FZ_CHECK(host < sizeof info.host && path < sizeof info.path && path > 0);
        FZ_CHECK(host + path <= text.size());
    }
    msg_free(err);
    const std::string full = (in.select & 2 ? "rd=" : "") + text;
    char buf[256];
    FZ_CHECK(std::strlen(device_path(full.c_str(), buf, sizeof buf)) < sizeof buf);
    char *host = device_host(full.c_str());
    char *again = device_full(buf, host);
    FZ_CHECK(again != nullptr);
    std::free(host);
    std::free(again);
    return 0;
}
