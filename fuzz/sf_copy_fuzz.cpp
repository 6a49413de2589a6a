// The copy-and-stub reader over a "ssid.dh" file from the input (save-file
// headers, sections, stubs and checksums) with one "ssid.di" entry for its
// start, and a restored file of 64 KiB: reads the regenerated stream in
// pieces; nothing delivered beyond what was asked, everything released.
// The first byte picks the piece size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

// Plain storage: the clean-up at exit runs after static strings are gone.
char Dir[32];
char File[40];

std::string restore_dir()
{
    static const bool made = [] {
        char tmpl[] = "/tmp/sfcopyfuzzXXXXXX";
        std::snprintf(Dir, sizeof Dir, "%s", mkdtemp(tmpl) ? tmpl : "/tmp");
        std::snprintf(File, sizeof File, "%s/f", Dir);
        FILE *fp = std::fopen(File, "wb");
        for (int i = 0; fp && i < 65536; ++i)
            std::fputc(i & 0xff, fp);
        if (fp)
            std::fclose(fp);
        std::atexit([] {
            unlink(File);
            rmdir(Dir);
        });
        return true;
    }();
    (void)made;
    return Dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::string prefix = restore_dir();
    std::vector<char> dh = in.bytes;
    char di[16] = {0};
    FILE *dhf = fmemopen(dh.empty() ? nullptr : dh.data(), dh.size() ? dh.size() : 1, "rb");
    FILE *dif = fmemopen(di, sizeof di, "rb");
    if (!dhf || !dif) {
        if (dhf)
            std::fclose(dhf);
        if (dif)
            std::fclose(dif);
        return 0;
    }
    objstr_args oa;
    objstr_args_init(&oa);
    oa.oa_rv_fp = dhf;
    oa.oa_di_fp = dif;
    oa.oa_prefix = prefix.c_str();
    get_asm_t_varp()->objstr_args = &oa;
    size_t piece = 1 + in.select * 64u;
    std::vector<char> buf(piece + 16, '\x5a');
    uint64_t pos = 0;
    for (int i = 0; i < 256; ++i) {
        long n = objstr_rv_read_dh_stub_file_range(buf.data(), pos, piece);
        if (n <= 0)
            break;
        FZ_CHECK(static_cast<size_t>(n) <= piece);
        FZ_CHECK(buf[piece] == '\x5a');
        pos += static_cast<uint64_t>(n);
    }
    get_asm_t_varp()->objstr_args = nullptr;
    objstr_args_release(&oa);
    std::fclose(dhf);
    std::fclose(dif);
    return 0;
}
