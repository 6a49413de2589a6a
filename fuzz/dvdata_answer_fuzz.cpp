// What the dedup agent answers on the data channel: a save file's answer
// (header, sections, terminator, checksum) copied into a save stream, and a
// recover's data written out, both read by a context over a socket pair.
// First byte: which.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/ddup_dvasm.h"
#include "qvr/lib/transports/ddup_session.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

ssize_t nothing(void *, char *, size_t)
{
    return 0;
}
ssize_t discard(void *, const char *, size_t n)
{
    return static_cast<ssize_t>(n);
}

void answer(const std::vector<char> &bytes, bool recover)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return;
    // Within one socket buffer, so that the writes never block.
    const size_t size = bytes.size() < 65536 ? bytes.size() : 65536;
    size_t off = 0;
    while (off < size) {
        const ssize_t n = write(sv[1], bytes.data() + off, size - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    ddup_session s{};
    // The file exchanges never touch the control channel below full levels.
    s.ctl = reinterpret_cast<dvctl_context *>(&s);
    s.data = dvdata_create_context(sv[0], nullptr);
    if (!s.data) {
        close(sv[0]);
        close(sv[1]);
        return;
    }
    sfhead h{};
    h.sf_more = TRUE;
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>("/f");
    if (recover) {
        const ddup_file_out out{discard, nullptr};
        ddup_recover_file(&s, &h, "0123456789abcdef", 16, "/f", &out);
    } else {
        FILE *sink = std::fopen("/dev/null", "wb");
        XDR save;
        xdrstdio_create(&save, sink, XDR_ENCODE);
        ddup_file f{};
        f.name = "/f";
        f.head = &h;
        f.open = 1;
        f.regular = 1;
        const ddup_file_io io{nothing, nullptr};
        ddup_save_file(&s, &save, -1, "/data", &f, &io);
        XDR_DESTROY(&save);
        std::fclose(sink);
    }
    dvdata_destroy_context(s.data);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    answer(in.bytes, in.select % 2 == 1);
    return 0;
}
