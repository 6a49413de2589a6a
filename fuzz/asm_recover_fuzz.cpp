// A save stream from a memory stream through the recover driver, every
// absolute name relocated below a scratch directory (relative names are
// not selected): whatever the stream says, nothing is made outside it.
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/asm_recover.h"
#include "qvr/lib/asm/asm_save.h"
#include "qvr/lib/asm/asm_state.h"
#include "qvr/lib/savestream/asm_seam.h"

namespace {

int drop(const char *path, const struct stat *, int, struct FTW *f)
{
    if (f->level > 0)
        remove(path);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Emptied after every input and removed when the run ends.
    static struct Scratch {
        std::string path;
        Scratch()
        {
            char t[] = "/tmp/asm_recover_fuzzXXXXXX";
            path = mkdtemp(t);
        }
        ~Scratch() { rmdir(path.c_str()); }
    } scratch;
    const std::string &dir = scratch.path;
    // The walker's own section handlers (ACLs, attributes) in place.
    static const bool installed = (asm_layer_install(), true);
    (void)installed;
    asm_t *a = get_asm_t_varp();
    if (!a->Mapfrom) {
        a->Mapfrom = strdup("/");
        a->Mapfromlen = 1;
        a->Mapto = strdup(dir.c_str());
        a->Maptolen = static_cast<uint32_t>(dir.size());
        a->Ianswer = 'Y';
        a->Mode = 'r';
    }
    svsess_t s{};
    std::vector<char> buf(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
    __qjmo_xdrmem_create(&s.sv_xdr, buf.data(), static_cast<int>(buf.size()), XDR_DECODE);
    std::string slash = "/";
    char *prefixes[] = {slash.data(), nullptr};
    const int r = asm_recover(&s, prefixes);
    FZ_CHECK(r == ASM_OK || r == ASM_WARNING || r == ASM_ERROR);
    nftw(dir.c_str(), drop, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
