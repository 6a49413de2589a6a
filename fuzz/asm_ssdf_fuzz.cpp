// The save-set data-file, CDSF and synthetic-data readers, the first byte
// picking: 0, a CDSF stream (64-bit section headers, bodies, end sections
// and checksums) read save file by save file into a device directory;
// 1, an ssdfasm save file's old chunked data into a new file there;
// 2, bigasm's old chunked data checked. Each answers a defined status,
// never reads past the input, and everything made stays below the device.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "messages/debug.h"
#include "qvr/lib/asm/modules/asm_miscasm.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/modules/asm_ssdfasm.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

std::string Root;

int rm_one(const char *p, const struct stat *, int, struct FTW *)
{
    return remove(p);
}

void clean()
{
    nftw(Root.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS);
    mkdir(Root.c_str(), 0700);
}

bool defined(int r)
{
    return r == 3 || r == 4 || r == 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (Root.empty()) {
        char tmpl[] = "/tmp/asm_ssdf_fuzz.XXXXXX";
        if (!mkdtemp(tmpl))
            return 0;
        Root = tmpl;
        std::atexit([] { nftw(Root.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS); });
        Debug = -1;
    }
    fz::Input in(data, size);
    fz::MemDecoder d(in.bytes.data(), in.bytes.size());
    svsess_t ctx{};
    ctx.sv_xdr = d.x;
    ssdf_device dev{Root.c_str(), '/'};
    ssdfasm_set_device(&dev);
    sfhead h{};
    std::string name = "d/f";
    h.sf_saverec.sr_filename = name.data();
    switch (in.select % 3) {
    case 0: {
        cdsf_stream cs{};
        cs.ssid_path = "/ss/1234";
        cdsfasm_set_stream(&cs);
        static const char *names[] = {"a", "f", "b/c", "..", "a"};
        for (const char *n : names) {
            std::string copy = n;
            h.sf_saverec.sr_filename = copy.data();
            const uint32_t before = XDR_GETPOS(&ctx.sv_xdr);
            const int r = cdsfasm_recover(&ctx, &h, nullptr);
            FZ_CHECK(defined(r));
            FZ_CHECK(XDR_GETPOS(&ctx.sv_xdr) <= in.bytes.size());
            if (r == 5 && XDR_GETPOS(&ctx.sv_xdr) == before)
                break;
        }
        FZ_CHECK(std::string(cs.cur_dir).rfind("1234", 0) == 0);
        cdsfasm_set_stream(nullptr);
        break;
    }
    case 1:
        FZ_CHECK(defined(ssdfasm_recover(&ctx, &h, nullptr)));
        break;
    default: {
        h.sf_magic = SF_MAGIC4;
        uca *o = uca_alloc();
        if (o)
            FZ_CHECK(defined(bigasm_recover(&ctx, &h, o)));
        uca_free(o);
        break;
    }
    }
    FZ_CHECK(XDR_GETPOS(&ctx.sv_xdr) <= in.bytes.size());
    ssdfasm_set_device(nullptr);
    clean();
    return 0;
}
