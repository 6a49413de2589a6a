// The media-database operation records of remote monitoring procedures 41
// and 42: the status reply and the operation with its parameter union as
// the client decodes them, procedure 41's argument, and the stand-in
// server's own readers of the same bytes, from a memory stream. First byte:
// which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/mdb_op.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "testbed/qvrsimd/rm_mdbop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 7) {
    case 0:
        fz::roundtrip_mem<mdb_op_result_t>(in.bytes, xdr_mdb_op_result_t);
        break;
    case 1:
        fz::roundtrip_mem<mdb_op_t>(in.bytes, xdr_mdb_op_t);
        break;
    case 2:
        fz::roundtrip_mem<op_param_t>(in.bytes, xdr_op_param_t);
        break;
    case 3:
        fz::roundtrip_mem<change_ss_exp_a>(in.bytes, xdr_change_ss_exp_a);
        break;
    case 4:
        fz::roundtrip_mem<RM_MDBOP_args>(in.bytes, xdr_RM_MDBOP_args);
        break;
    case 5:
        fz::roundtrip_mem<qvrsimd_mdbop_result>(in.bytes, xdr_qvrsimd_mdbop_result);
        break;
    case 6:
        fz::roundtrip_mem<qvrsimd_mdbop *>(in.bytes, xdr_qvrsimd_mdbop_args);
        break;
    }
    return 0;
}
