// The DB2 shim's bodies as the other process reads them: the first byte
// selects a session-open body rebuilt into DB2's records by the connector
// (0) or a flattened vendor record handed to DB2 by the shim (1); the rest
// is the body, cut or zero-filled to its size. Every rebuilt text lies in
// the body and ends there; a vendor record flattened again gives its texts.
#include <cstring>
#include <vector>

#include "db2/shim/db2cn_wire.h"
#include "fuzz/fuzz_common.h"

namespace {

bool inside(const unsigned char *body, size_t size, const char *text)
{
    const auto *at = reinterpret_cast<const unsigned char *>(text);
    return at >= body && at < body + size && memchr(at, 0, static_cast<size_t>(body + size - at));
}

void session_body(std::vector<unsigned char> &body)
{
    body.resize(DB2CN_OPEN_BODY, 0);
    Init_input in;
    DB2_info s;
    create_dummy_Init_input(body.data(), &in, &s);
    for (const char *t : {s.DB2_id, s.version, s.release, s.level, s.action, s.filename,
                          s.server_id, s.db2instance, s.type, s.dbname, s.alias, s.timestamp,
                          s.sequence, s.nodename, s.password, s.owner, s.mcNameP, in.prompt_lvl})
        FZ_CHECK(!t || inside(body.data(), body.size(), t));
    FZ_CHECK(s.image_filename == nullptr && s.obj_list == nullptr && in.reserve == nullptr);
    FZ_CHECK(in.size_options <= DB2CN_OPTIONS_MAX);
    if (in.options)
        FZ_CHECK(static_cast<unsigned char *>(in.options) + in.size_options <=
                 body.data() + body.size());
}

void vendor_record(std::vector<unsigned char> &flat)
{
    flat.resize(DB2CN_INIT_OUTPUT_SIZE, 0);
    Init_output out{};
    deserialize_Init_output(flat.data(), &out);
    if (out.vendor_session) {
        std::vector<unsigned char> again(DB2CN_INIT_OUTPUT_SIZE, 0);
        serialize_Init_output(&out, again.data());
        FZ_CHECK(strcmp(reinterpret_cast<char *>(again.data()),
                        out.vendor_session->vendor_id ? out.vendor_session->vendor_id : "") == 0);
    }
    free_vendor_session(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<unsigned char> body(data + 1, data + size);
    if (data[0] & 1)
        vendor_record(body);
    else
        session_body(body);
    return 0;
}
