// The old holey form (XDR booleans and byte strings whose first 4 bytes are
// the chunk's file offset) from a memory stream into a memory file, with the
// saved size from the first input bytes: the run ends with a defined
// status, the file never passes the size the chunks can reach, and the
// handle's position ends at the saved size (the recover's size step then
// sets the length).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "testutil/asm_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const testutil::AsmDouble walker;  // module I/O on the descriptors
    if (size < 2)
        return 0;
    // A saved size of up to 16 MiB keeps the memory file small.
    const uint64_t saved = (uint64_t(data[0]) << 16 | uint64_t(data[1]) << 8);
    fz::Input in(data + 1, size - 1);
    XDR x;
    __qjmo_xdrmem_create(&x, in.bytes.data(), static_cast<int>(in.bytes.size()), XDR_DECODE);
    int fd = memfd_create("holey", 0);
    if (fd < 0)
        return 0;
    fhandle_t f;
    fhandle_init(&f, fd);
    const int status = holey_read_old(&x, &f, saved, "fuzz");
    FZ_CHECK(status == ASM_OK || status == ASM_WARNING || status == ASM_ERROR);
    FZ_CHECK(f.offset == saved);
    FZ_CHECK(f.status >= status);
    struct stat st {};
    FZ_CHECK(fstat(fd, &st) == 0);
    // Offsets are 32-bit and chunks at most 9000 bytes.
    FZ_CHECK(static_cast<uint64_t>(st.st_size) <= (uint64_t(1) << 32) + 9000);
    fhandle_end(&f);
    close(fd);
    return 0;
}
