// An offset-map file: the optional top record with its file entries and
// their plain or encrypted section records, from a memory stream; decoded,
// encoded again to a fixed point and freed.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/savestream/offset_map.h"

namespace {

bool_t om_file(XDR *x, savefile_offset_map **m)
{
    return __qjmo_xdr_pointer(x, reinterpret_cast<char **>(m), sizeof **m,
                              reinterpret_cast<xdrproc_t>(xdr_savefile_offset_map));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 3) {
    case 0:
        fz::roundtrip_mem<savefile_offset_map *>(in.bytes, om_file);
        break;
    case 1:
        fz::roundtrip_mem<asdf_section>(in.bytes, xdr_asdf_section);
        break;
    case 2:
        fz::roundtrip_mem<aes_asdf_offset_map>(in.bytes, xdr_aes_asdf_offset_map);
        break;
    }
    return 0;
}
