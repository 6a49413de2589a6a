// Media-database records from a memory stream: client id maps, save-set ids
// and counted save-set id arrays. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/mdb_xdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 3) {
    case 0:
        fz::roundtrip_mem<client_id_map>(in.bytes, xdr_client_id_map);
        break;
    case 1:
        fz::roundtrip_mem<ssid_t>(in.bytes, xdr_ssid_t);
        break;
    case 2:
        fz::roundtrip_mem<ssids_t>(in.bytes, xdr_ssids_t);
        break;
    }
    return 0;
}
