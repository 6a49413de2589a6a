// RWP blocks from a save file: decoded by objects of each level into tight
// and roomy outputs, Viper data decoded alone, and RWP coding (both codecs)
// that must decode back to its input. First byte: which one.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/modules/rwp.h"

namespace {

// Ties a compressor's deletion to scope; ok keeps the destructor from deleting one whose
// initialisation failed.
struct Rwp {
    MathCompressor c{};
    bool ok;
    Rwp(int level, int comp) : ok(RWP_compressor_init(&c, level, comp) == 0) {}
    ~Rwp()
    {
        if (ok)
            RWP_compressor_delete(&c);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    const auto *p = reinterpret_cast<const unsigned char *>(in.bytes.data());
    size_t n = in.bytes.size();
    switch (in.select % 4) {
    case 0:
    case 1: {
        // Selector 0 gives level 16 and selector 1 level 20; a first byte of 5 lands in case 1 and
        // is odd, so it gets 20.
        Rwp r(in.select % 2 ? 20 : 16, 0);
        FZ_CHECK(r.ok);
        // Both passes share one object, so the roomy pass also runs on whatever state the tight
        // one left. For 100 input bytes the rooms are 16 and 71600.
        for (size_t room : {size_t{16}, n * 16 + 70000}) {
            std::vector<unsigned char> out(room);
            size_t got = 0;
            int rc = RWP_decompress(&r.c, p, n, out.data(), out.size(), &got);
            FZ_CHECK(rc == 0 || rc == -1);
            FZ_CHECK(rc != 0 || got <= room);
        }
        break;
    }
    case 2: {
        ViperCompressor v{};
        for (size_t room : {size_t{100}, size_t{65000}, n * 300 + 70000}) {
            std::vector<unsigned char> out(room);
            long r = ViperCompressorDecompress(&v, p, n, out.data(), out.size());
            FZ_CHECK(r >= -1 && r <= static_cast<long>(room));
        }
        break;
    }
    case 3: {
        // Blocks written at either level are read by a level 16 object, so decoding must not
        // depend on the writer's level.
        for (int level : {16, 17}) {
            Rwp w(level, 1), r(16, 0);
            FZ_CHECK(w.ok && r.ok);
            std::vector<unsigned char> block(n + n / 4 + 2048);
            size_t blen = 0;
            int rc = RWP_compress(&w.c, p, n, block.data(), block.size(), &blen, 0, 1 << 30);
            // Input shorter than 8 bytes must be refused at both levels, hence continue and not
            // break.
            if (n < 8) {
                FZ_CHECK(rc == -1);
                continue;
            }
            FZ_CHECK(rc == 0 && blen <= block.size() && blen % 4 == 0);
            // Exactly the original size, so decoding has to succeed without any spare output room.
            std::vector<unsigned char> out(n);
            size_t got = 0;
            FZ_CHECK(RWP_decompress(&r.c, block.data(), blen, out.data(), out.size(), &got) == 0);
            FZ_CHECK(got == n && std::equal(out.begin(), out.end(), p));
        }
        break;
    }
    }
    return 0;
}
