// The save-stream codecs on outside bytes: cv and LZW decoding into tight
// and roomy outputs, cv coding that must decode back to its input; and the
// recover range lists and stream descriptions a server sends, in each wire
// form. First byte: which one.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/savestream/cvcodec.h"
#include "qvr/lib/savestream/lzw.h"
#include "qvr/lib/savestream/sfbooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    const auto *p = reinterpret_cast<const unsigned char *>(in.bytes.data());
    size_t n = in.bytes.size();
    switch (in.select % 5) {
    case 0: {
        for (size_t room : {size_t{300}, n * 20 + 300}) {
            std::vector<unsigned char> out(room);
            long r = cv_decompress(p, n, out.data(), out.size());
            FZ_CHECK(r >= -1 && r <= static_cast<long>(room));
        }
        break;
    }
    case 1: {
        for (size_t room : {size_t{7}, n * 8 + 64}) {
            std::vector<unsigned char> out(room);
            long r = dcmprss(p, n, out.data(), out.size());
            FZ_CHECK(r >= -1 && r <= static_cast<long>(room) + 1);
        }
        break;
    }
    case 2: {
        std::vector<unsigned char> packed(n + 64);
        long c = cv_compress(p, packed.data(), n, packed.size());
        if (c < 0)
            break;
        std::vector<unsigned char> out(n + 288);
        long r = cv_decompress(packed.data(), static_cast<size_t>(c), out.data(), out.size());
        FZ_CHECK(r == static_cast<long>(n));
        FZ_CHECK(std::equal(out.begin(), out.begin() + r, p));
        break;
    }
    case 3: {
        static bool_t (*const forms[])(XDR *, rlist_t *) = {xdr_rlist_t, xdr_rlistssid_t,
                                                            xdr_rlist32_t, xdr_rlistssid32_t};
        fz::MemDecoder d(in.bytes.data(), n);
        rlist_t r{};
        forms[(in.select / 5) % 4](&d.x, &r);
        xdr_rlist_t(&__xdr, &r);
        break;
    }
    case 4: {
        set_recover_server_is_32bit((in.select / 5) & 1);
        fz::MemDecoder d(in.bytes.data(), n);
        recstream_info r{};
        xdr_recstream_info(&d.x, &r);
        xdr_recstream_info(&__xdr, &r);
        set_recover_server_is_32bit(0);
        break;
    }
    }
    return 0;
}
