// The dispatcher's replies from a memory stream: the return record of any
// opcode (the selector's upper six bits pick it), the start reply, the
// cleanup reply, and the call argument that a dispatcher decodes. Each is
// decoded, coded again to a fixed point and freed.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/disp/disp_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    const int opcode = (in.select >> 2) % DISP_OPCODE_MAX + 1;
    const disp_opcode_row &row = disp_opcode_table[opcode];
    switch (in.select & 3) {
    case 0:
        fz::roundtrip_mem<disp_ret_rpc>(in.bytes,
                                        reinterpret_cast<bool_t (*)(XDR *, disp_ret_rpc *)>(
                                            row.ret_rpc));
        break;
    case 1:
        fz::roundtrip_mem<disp_start_reply>(in.bytes, xdr_disp_start_reply);
        break;
    case 2:
        fz::roundtrip_mem<disp_errinfo_p>(in.bytes, xdr_disp_errinfo_p);
        break;
    case 3:
        fz::roundtrip_mem<disp_op_args>(in.bytes,
                                        reinterpret_cast<bool_t (*)(XDR *, disp_op_args *)>(
                                            row.args));
        break;
    }
    return 0;
}
