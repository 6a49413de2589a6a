// A file's sections from a recover stream, through the recover engine: the
// section reader, every unwrap (CRC, AES, cv, LZW, xlate) and the data,
// seek and log operations, in recover and verify mode, in line and in
// buckets. First byte: bit 0 in buckets, bit 1 verify, bit 2 stop on
// warning, bit 3 through the restore cache instead.
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/recover_ops.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "testutil/asm_double.h"

namespace {

using fuzz_recover::any_key;
using fuzz_recover::fake_seek;
using fuzz_recover::Position;
using fuzz_recover::sink_write;

uint64_t Read_left = 0;  // the file under verification ends after this

long zero_read(fhandle_t *, void *buf, size_t n)
{
    size_t k = n < Read_left ? n : static_cast<size_t>(Read_left);
    std::memset(buf, 0, k);
    Read_left -= k;
    return static_cast<long>(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        asm_seam_ops ops = testutil::asm_double_ops();  // its codecs, these files
        ops.write = sink_write;
        ops.read = zero_read;
        ops.lseek = fake_seek;
        asm_seam_set(ops);
        set_aes_user_encryption_key(any_key);
        return true;
    }();
    (void)once;
    Read_left = uint64_t{1} << 22;
    fz::Input in(data, size);
    fz::MemDecoder d(in.bytes.data(), in.bytes.size());
    asm_t *a = get_asm_t_varp();
    a->xdrs = &d.x;
    a->mode = (in.select & 2) ? 'v' : 'r';
    a->stop_on_warning = (in.select & 4) ? 1 : 0;
    fhandle_t f;
    fhandle_init(&f, 3);
    f.bucketless = (in.select & 1) ? 0 : 1;
    asm_entry_t e{"fuzzed", a, nullptr};
    if (in.select & 8) {
        for (int i = 0; i < 64; i++) {
            asdf_hdr *h = nullptr;
            unsigned char *body = nullptr;
            if (!asdf_read_and_unwrap_section(&d.x, &f, a, &h, &body) || h->typevers < 256)
                break;
            char buf[512];
            while (asdf_get_more_data(&d.x, buf, sizeof buf, a) > 0) {
            }
        }
    } else {
        asdf_recover(a, &e, nullptr, &f);
    }
    FZ_CHECK(f.status >= ASM_OK && f.status <= ASM_ERROR);
    fhandle_end(&f);
    Position = 0;
    return 0;
}
