// A file's sections from a recover stream through the copy-and-stub recover
// engine: the section reader, every unwrap with its wrappers recorded, the
// operations over a discarding file, and the copy (stubbed or not) encoded
// to a discarding stream. First byte: bit 0 in buckets, bit 2 stop on
// warning, bit 4 stubs off. The seeds are those of sfrecover_fuzz.
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/recover_ops.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/asm_double.h"

namespace {

using fuzz_recover::any_key;
using fuzz_recover::fake_seek;
using fuzz_recover::Position;
using fuzz_recover::sink_write;

long zero_read(fhandle_t *, void *buf, size_t n)
{
    std::memset(buf, 0, n);
    return static_cast<long>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = [] {
        asm_seam_ops ops = testutil::asm_double_ops();  // its codecs, these files
        ops.write = sink_write;
        ops.read = zero_read;
        ops.lseek = fake_seek;
        asm_seam_set(ops);
        set_aes_user_encryption_key(any_key);
        return std::fopen("/dev/null", "w");
    }();
    if (!sink)
        return 0;
    fz::Input in(data, size);
    fz::MemDecoder d(in.bytes.data(), in.bytes.size());
    XDR copy{};
    xdrstdio_create(&copy, sink, XDR_ENCODE);
    objstr_args oa;
    objstr_args_init(&oa);
    oa.oa_dh_xdrs = &copy;
    oa.oa_dh_fp = sink;
    oa.oa_stub = (in.select & 16) ? 0 : 1;
    asm_t *a = get_asm_t_varp();
    a->objstr_args = &oa;
    a->xdrs = &d.x;
    a->mode = 'r';
    a->stop_on_warning = (in.select & 4) ? 1 : 0;
    fhandle_t f;
    fhandle_init(&f, 3);
    f.bucketless = (in.select & 1) ? 0 : 1;
    asm_entry_t e{"fuzzed", a, nullptr};
    asdf_recover_objstr(a, &e, nullptr, &f);
    FZ_CHECK(f.status >= ASM_OK && f.status <= ASM_ERROR);
    fhandle_end(&f);
    a->objstr_args = nullptr;
    objstr_args_release(&oa);
    XDR_DESTROY(&copy);
    Position = 0;
    return 0;
}
