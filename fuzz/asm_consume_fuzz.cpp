// The rest of a save file skipped as every reader ends one (after the
// selector byte: bit 0 sections in line, else old-form chunks; bit 1 the
// checksum too; bit 2 copy-and-stub mode) from a memory stream, the walker
// installed: a true result has read to the end marker (and checksum), never
// past the input, and in copy-and-stub mode the copy holds exactly the
// sections and checksum read.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sf_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (asm_layer_install(), true);
    (void)installed;
    fz::Input in(data, size);
    const int asdf = in.select & 1;
    const int with_checksum = (in.select >> 1) & 1;
    const bool copy = (in.select & 4) != 0;
    fz::MemDecoder s(in.bytes.data(), in.bytes.size());
    std::vector<char> out(in.bytes.size() + 16);
    XDR enc{};
    __qjmo_xdrmem_create(&enc, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
    objstr_args oa;
    objstr_args_init(&oa);
    oa.oa_dh_xdrs = &enc;
    asm_t *a = get_asm_t_varp();
    if (copy && asdf)
        a->objstr_args = &oa;
    const bool ok = consume_filedata(&s.x, with_checksum, asdf);
    a->objstr_args = nullptr;
    const uint32_t read = XDR_GETPOS(&s.x);
    FZ_CHECK(read <= in.bytes.size());
    FZ_CHECK(!ok || read >= (asdf ? 8u : 4u) + (with_checksum ? 4u : 0u));
    if (copy && asdf && ok) {
        FZ_CHECK(XDR_GETPOS(&enc) == read);
        FZ_CHECK(std::memcmp(out.data(), in.bytes.data(), read) == 0);
    }
    XDR_DESTROY(&enc);
    objstr_args_release(&oa);
    XDR_DESTROY(&s.x);
    return 0;
}
