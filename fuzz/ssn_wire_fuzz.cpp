// Session-channel traffic: the start request and reply, and the typed
// messages (header, body length, body) that follow on the connection.
// First byte: 0-3 one record; 4-7 a run of messages whose bodies are read
// with one filter (7: skipped).
#include "fuzz/fuzz_common.h"
#include "rpc/lib/ssn/ssn_wire.h"

namespace {

template <typename T>
void messages(const std::vector<char> &bytes, bool_t (*f)(XDR *, T *))
{
    fz::MemDecoder rs(bytes.data(), bytes.size());
    for (int i = 0; i < 32; ++i) {
        ssnchnl_message_header hdr{};
        uint32_t len = 0;
        if (ssnchnl_get_prefix(&rs.x, &hdr, &len) != 0)
            return;
        FZ_CHECK(len <= SSNCHNL_BODY_MAX);
        T body{};
        bool_t ok = ssnchnl_get_body(&rs.x, len, f ? reinterpret_cast<xdrproc_t>(f) : nullptr,
                                     f ? &body : nullptr);
        if (f) {
            rs.x.x_op = XDR_FREE;
            f(&rs.x, &body);
            rs.x.x_op = XDR_DECODE;
        }
        if (!ok)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select & 7) {
    case 0:
        fz::roundtrip_mem<ssnchnl_start_req>(in.bytes, xdr_ssnchnl_start_req);
        break;
    case 1:
        fz::roundtrip_mem<ssnchnl_start_reply>(in.bytes, xdr_ssnchnl_start_reply);
        break;
    case 2:
        fz::roundtrip_mem<ssnchnl_message_header>(in.bytes, xdr_ssnchnl_message_header);
        break;
    case 3:
        fz::roundtrip_mem<ssnchnl_stdio_msg>(in.bytes, xdr_ssnchnl_stdio_msg);
        break;
    case 4:
        messages<ssnchnl_stdio_msg>(in.bytes, xdr_ssnchnl_stdio_msg);
        break;
    case 5:
        messages<ssnchnl_signal_msg>(in.bytes, xdr_ssnchnl_signal_msg);
        break;
    case 6:
        messages<ssnchnl_start_reply>(in.bytes, xdr_ssnchnl_start_reply);
        break;
    case 7:
        messages<ssnchnl_stdio_msg>(in.bytes, nullptr);
        break;
    }
    return 0;
}
