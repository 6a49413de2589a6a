// The index daemon's replies (and the argument records a daemon decodes)
// from a memory stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/index_prot.h"

// Runs one index record type per input through fz::roundtrip_mem, with the first byte choosing the
// type and the rest serving as its encoded form. Replies and call arguments are treated alike: a
// value that decodes and encodes must reach a stable encoding, and whatever was decoded is
// released through the same XDR routine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // Adding a record means raising the modulus with the cases, and that changes which record an
    // existing input selects: byte 12 picks case 0 now, but would pick case 12 under a modulus of
    // 13.
    switch (in.select % 12) {
    case 0:
        fz::roundtrip_mem<qvrfx_start_res>(in.bytes, xdr_qvrfx_start_res);
        break;
    case 1:
        fz::roundtrip_mem<qvrfx6_lookup_res>(in.bytes, xdr_qvrfx6_lookup_res);
        break;
    case 2:
        fz::roundtrip_mem<qvrfx6_multi_lookup_res>(in.bytes, xdr_qvrfx6_multi_lookup_res);
        break;
    case 3:
        fz::roundtrip_mem<qvrfx6_info_res>(in.bytes, xdr_qvrfx6_info_res);
        break;
    case 4:
        fz::roundtrip_mem<qvrstat_lst>(in.bytes, xdr_qvrstat_lst);
        break;
    case 5:
        fz::roundtrip_mem<qvrfx_lookup_res>(in.bytes, xdr_qvrfx_lookup_res);
        break;
    case 6:
        fz::roundtrip_mem<qvrfx_sessions_res>(in.bytes, xdr_qvrfx_sessions_res);
        break;
    case 7:
        fz::roundtrip_mem<QVRFX_STORE_6_args>(in.bytes, xdr_QVRFX_STORE_6_args);
        break;
    case 8:
        fz::roundtrip_mem<QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args>(
            in.bytes, xdr_QVRFX_MULTIKEY_LOOKUP_BY_RANGE_6_args);
        break;
    case 9:
        fz::roundtrip_mem<QVRFX_LOOKUP_6_args>(in.bytes, xdr_QVRFX_LOOKUP_6_args);
        break;
    case 10:
        fz::roundtrip_mem<QVRFX_STORE_args>(in.bytes, xdr_QVRFX_STORE_args);
        break;
    case 11:
        fz::roundtrip_mem<qvr_key>(in.bytes, xdr_qvr_key);
        break;
    }
    return 0;
}
