// The snapshot check program's capability log as the capability query
// reads it. The input is the log's bytes; every field it sets stays in its
// range, and the others keep the caller's values.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/snap/snap_subr_caps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = fz::memfd_with("snapcaps", data, size);
    if (fd < 0)
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    snap_caps caps = {-7, -7, -7, -7, -7, -7, -7};
    FZ_CHECK(fetch_snapcap_from_op(path.c_str(), &caps) == 0);
    FZ_CHECK(caps.technology == -7 || (caps.technology >= 1 && caps.technology <= 3));
    for (int32_t flag : {caps.rollback, caps.block_remap, caps.eb_rollback, caps.two_host})
        FZ_CHECK(flag == -7 || flag == 0 || flag == 1);
    close(fd);
    return 0;
}
