// Compressed sections from a save file (inner header, then a zlib, bzip2,
// cv, LZW or RWP stream) through each unwrap into a tight and a roomy
// output, filter items (method byte, data) through the recover side of the
// module programs' filter, and old pre-section item streams. First byte:
// which one.
#include <fcntl.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/asm/asm_install.h"
#include "rpc/lib/xdr/xdr_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using unwrap_fn = asdf_hdr *(*)(asdf_hdr *, unsigned char *, asdf_hdr *, fhandle_t *);
    static const bool installed = (asm_layer_install(), true);
    (void)installed;
    static const unwrap_fn fns[] = {
        asdf_gzipcompress_unwrap, asdf_bzip2compress_unwrap, asdf_cvcompress_unwrap,
        asdf_lzcompress_unwrap,   asdf_rwpcompress_unwrap,
    };
    fz::Input in(data, size);
    size_t n = in.bytes.size();
    if (in.select % 7 == 6) {
        // Old items read from the stream into a file that drops them.
        static int devnull = open("/dev/null", O_WRONLY);
        XDR x{};
        std::vector<char> buf(in.bytes.begin(), in.bytes.end());
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
        fhandle_t f;
        fhandle_init(&f, devnull);
        int r = compress_recover_data(&x, &f, "f", 'r');
        FZ_CHECK(r == 0 || r == f.status);
        return 0;
    }
    if (in.select % 7 == 5) {
        std::vector<char> buf(20000);
        XDR x{};
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        if (n > 0) {
            int r = compress_filter(&x, reinterpret_cast<const unsigned char *>(in.bytes.data()),
                                    static_cast<uint32_t>(n), "f", 'r');
            FZ_CHECK(r == ASM_OK || r == ASM_ERROR);
        }
        return 0;
    }
    std::vector<unsigned char> sec(8 + n);
    auto *h = reinterpret_cast<asdf_hdr *>(sec.data());
    h->typevers = 0xF000;
    h->length = static_cast<uint32_t>(n);
    if (n)
        std::memcpy(sec.data() + 8, in.bytes.data(), n);
    for (size_t room : {size_t{64}, size_t{1} << 20}) {
        std::vector<unsigned char> out(8 + room);
        auto *oh = reinterpret_cast<asdf_hdr *>(out.data());
        oh->length = static_cast<uint32_t>(room);
        fhandle_t f{};
        f.status = ASM_OK;
        asdf_hdr *r = fns[in.select % 7](h, sec.data() + 8, oh, &f);
        FZ_CHECK(r == nullptr || r == oh);
        FZ_CHECK(r != nullptr || f.status >= ASM_WARNING);
        FZ_CHECK(r == nullptr || r->length <= room);
    }
    return 0;
}
