// The default module's old chunked data form (XDR booleans, each true one
// followed by a counted byte string of at most 9000 bytes) from a memory
// stream (after the selector byte) into a memory file: the run ends with a
// defined status, every byte written is counted in the handle's offset, and
// nothing is written that the input did not hold.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/recover/asm_olddata.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "testutil/asm_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const testutil::AsmDouble walker;  // module I/O on the descriptors
    fz::Input in(data, size);
    svsess_t ctx{};
    __qjmo_xdrmem_create(&ctx.sv_xdr, in.bytes.data(), static_cast<int>(in.bytes.size()),
                         XDR_DECODE);
    int fd = memfd_create("olddata", 0);
    if (fd < 0)
        return 0;
    char name[] = "fuzz";
    sfhead h{};
    h.sf_magic = SF_MAGIC4;
    h.sf_saverec.sr_filename = name;
    fhandle_t f;
    fhandle_init(&f, fd);
    uasm_recover_data(&ctx, &h, nullptr, &f);
    FZ_CHECK(f.status == ASM_OK || f.status == ASM_WARNING || f.status == ASM_ERROR);
    struct stat st {};
    FZ_CHECK(fstat(fd, &st) == 0);
    FZ_CHECK(static_cast<uint64_t>(st.st_size) == f.offset);
    FZ_CHECK(f.offset <= size);
    fhandle_end(&f);
    close(fd);
    return 0;
}
