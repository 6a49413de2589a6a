// The client facts a peer hands over: selector 0 a packed attribute text
// (read, packed again, and the packed text must read back to itself),
// selector 1 the client fields of the client cache from a memory stream
// (what they encode to decodes and encodes to the same bytes).
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/attrpack.h"
#include "qvr/lib/client/clientcache.h"

namespace {

std::string pack(const attr *list)
{
    char *text = nullptr;
    FZ_CHECK(qvr_attr_pack(list, &text) == nullptr);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

void packed_text(std::string text)
{
    text = text.c_str();
    attr *list = nullptr;
    err_free(qvr_attr_unpack(text.data(), &list));
    const std::string once = pack(list);
    attrlist_free(list);
    if (once.empty())
        return;
    std::string copy = once;
    attr *again = nullptr;
    FZ_CHECK(qvr_attr_unpack(copy.data(), &again) == nullptr);
    FZ_CHECK(pack(again) == once);
    attrlist_free(again);
}

// Decodes bytes into the thread's block and, when that reads and names a
// client other than "localhost", encodes the block again into *out.
bool round(const char *p, size_t n, std::string *out, unsigned *used)
{
    cc_t *cc = get_cc_t_varp();
    fz::MemDecoder dec(p, n);
    bool ok = xdr_client_cache(&dec.x, nullptr) && cc->cc_name &&
              qj_stricmp(cc->cc_name, "localhost") != 0;
    if (ok) {
        *used = XDR_GETPOS(&dec.x);
        const std::string name = cc->cc_name;
        // The decoded client is the current one: encoding fetches nothing.
        FZ_CHECK(fz::encode([&](XDR *x) { return xdr_client_cache(x, name.c_str()); }, *out));
    }
    cc_t_reset(cc, 1);
    return ok;
}

void client_fields(const fz::Input &in)
{
    std::string once, twice;
    unsigned used = 0, used2 = 0;
    if (!round(in.bytes.data(), in.bytes.size(), &once, &used))
        return;
    // Texts end at their first NUL and a bool reads any nonzero word as
    // true: the first encoding may differ from the input, the second not.
    FZ_CHECK(once.size() <= used);
    FZ_CHECK(round(once.data(), once.size(), &twice, &used2));
    FZ_CHECK(twice == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    if (in.select % 2 == 0)
        packed_text(std::string(in.bytes.begin(), in.bytes.end()));
    else
        client_fields(in);
    return 0;
}
