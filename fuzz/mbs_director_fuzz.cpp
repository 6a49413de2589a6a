// What a multi-stream director reads from its children: the first byte
// picks the transport (bit 0: time-outs on), the child (bit 1: the scout)
// and, for an emitter, how many items it owes acknowledgements for (bits 2
// to 5); the rest is the child's pipe. Every read ends (the input's end is a
// closed pipe), a scout's end names nothing, and nothing decoded leaks.
#include <fcntl.h>
#include <string>

#include "backup/save/multistream/mbs_pipe.h"
#include "backup/save/multistream/pss_options.h"
#include "fuzz/fuzz_common.h"
#include "messages/debug.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

void free_item(mbs_item *item)
{
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_mbs_item(&x, item);
}

void read_scout(int fd)
{
    XDR in{};
    if (!xdrfd_create(&in, fd, XDR_DECODE))
        return;
    for (int i = 0; i < 10000; i++) {
        mbs_item item{};
        if (!scout_another(fd, &in, &item))
            break;
        const bool end = item.mbstype == MBS_NONE;
        FZ_CHECK(!end || item.u.file.name == nullptr);
        free_item(&item);
        if (end)
            break;
    }
    XDR_DESTROY(&in);
}

void read_emitter(int fd, uint32_t owed)
{
    mbs_emitter e;
    mbs_emitter_init(&e);
    e.fd_e2d[0] = fd;
    e.e_seq = owed;
    mbs_item version{};
    if (get_mbs_version(&e, &version)) {
        FZ_CHECK(version.mbstype == MBS_VERSION);
        for (int i = 0; i < 64 && e.e_lastack != e.e_seq; i++) {
            if (!event_read(&e, 1))
                break;
        }
        shutdown_emitter(&e);
    }
    free_item(&version);
    mbs_emitter_free_streams(&e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Debug = -1;  // the level-0 error lines of every failed read
    PSS_timeout = data[0] & 1;
    const bool scout = (data[0] >> 1) & 1;
    const uint32_t owed = (data[0] >> 2) & 15;
    const int fd = fz::memfd_with("mbsdir", data + 1, size - 1);
    if (fd < 0)
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int rd = open(path.c_str(), O_RDONLY);
    close(fd);
    if (rd < 0)
        return 0;
    if (scout)
        read_scout(rd);
    else
        read_emitter(rd, owed);
    close(rd);
    PSS_timeout = 1;
    return 0;
}
