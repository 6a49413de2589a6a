// A save file as the module stream reads it from a peer: the header, then
// blocks until the end or an error, then the checksum. Every block handed
// out must lie inside the bytes the stream reports, and a filled buffer
// never holds more than was asked.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "module/session/tqv_stream.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    // The first byte picks block reads or buffer fills and the fill size.
    const uint8_t mode = data[0];
    std::vector<char> bytes(data + 1, data + size);
    ::XDR x{};
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    tqv_stream_t s = tqv_stream_create(nullptr, 0);
    FZ_CHECK(s);
    FZ_CHECK(!tqv_stream_dvagent_read_init(s, &x));
    sfhead head{};
    tqv_error_t err = tqv_stream_read_sfhead(s, &head);
    if (!err) {
        std::vector<char> buf(1 + (mode >> 1) * 97);
        for (int i = 0; i < 4096 && !err; ++i) {
            if (mode & 1) {
                uint64_t got = 0;
                err = tqv_stream_fill_buffer(s, buf.data(), buf.size(), &got);
                FZ_CHECK(got <= buf.size());
            } else {
                void *block = nullptr;
                uint64_t n = 0;
                err = tqv_stream_read(s, &block, &n);
                if (!err && n)
                    std::memset(buf.data(), static_cast<const char *>(block)[n - 1], 1);
            }
        }
        tqv_error_destroy(err);
        uint32_t sum = 0;
        err = tqv_stream_end_restore_file(s, &sum);
    }
    tqv_error_destroy(err);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
    tqv_stream_destroy(s);
    XDR_DESTROY(&x);
    return 0;
}
