// The xlate module's decoders, the first byte picking: 0, a scrambled
// section (4-byte section length, then the body) through the unwrap: what
// it accepts lies inside the section and wraps back to the same body, a
// refusal raises the status to WARNING; 1, the old item stream (XDR
// booleans and byte strings) into a memory file: a defined status, the
// file no longer than the items held.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/modules/asm_xlate.h"

namespace {

void section(const uint8_t *data, size_t size)
{
    static const bool installed = (asm_layer_install(), true);
    (void)installed;
    if (size < 4)
        return;
    uint32_t len = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 |
                   data[3];
    const size_t avail = size - 4;
    if (len > avail)
        len = static_cast<uint32_t>(avail);
    // The reader's buffer: the body, then padding room.
    std::vector<unsigned char> body(8 + len + 4, 0);
    std::memcpy(body.data() + 8, data + 4, len);
    const std::vector<unsigned char> before(body.begin() + 8, body.begin() + 8 + len);
    asdf_hdr outer{ASDF_XLATE_TYPE, len};
    fhandle_t f;
    fhandle_init(&f, -1);
    asdf_hdr *inner = asdf_xlate_unwrap(&outer, body.data() + 8, nullptr, &f);
    if (!inner) {
        FZ_CHECK(f.status == ASM_WARNING);
        return;
    }
    FZ_CHECK(f.status == ASM_OK);
    FZ_CHECK(reinterpret_cast<unsigned char *>(inner) == body.data() + 8);
    FZ_CHECK(inner->length <= len - 8);
    const uint32_t n = inner->length;
    // Wrapping the inner section again gives the body back.
    asdf_hdr *again = asdf_xlate_wrap(inner, nullptr, &f, nullptr);
    FZ_CHECK(again == reinterpret_cast<asdf_hdr *>(body.data()));
    FZ_CHECK(again->typevers == ASDF_XLATE_TYPE && again->length == n + 8);
    FZ_CHECK(std::memcmp(body.data() + 8, before.data(), n + 8) == 0);
}

void items(fz::Input &in)
{
    const size_t size = in.bytes.size();
    XDR x;
    __qjmo_xdrmem_create(&x, in.bytes.data(), static_cast<int>(in.bytes.size()), XDR_DECODE);
    int fd = memfd_create("xlate", 0);
    if (fd < 0)
        return;
    fhandle_t f;
    fhandle_init(&f, fd);
    const int r = xlate_recover_data(&x, &f, "fuzz");
    FZ_CHECK(r == 0 || r == ASM_WARNING || r == ASM_ERROR);
    FZ_CHECK(r == 0 ? f.status == ASM_OK : f.status == r);
    struct stat st {};
    FZ_CHECK(fstat(fd, &st) == 0);
    FZ_CHECK(static_cast<uint64_t>(st.st_size) == f.offset);
    FZ_CHECK(f.offset <= size);
    fhandle_end(&f);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    if (in.select & 1)
        items(in);
    else
        section(reinterpret_cast<const uint8_t *>(in.bytes.data()), in.bytes.size());
    return 0;
}
