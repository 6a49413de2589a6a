// The MySQL attribute record as a meta object's save record carries it:
// the input is the encoded bytes. A record that decodes encodes again to
// exactly the bytes it used, and its texts stay within their bounds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "oracle/qxora_mysql.h"
#include "rpc/lib/xdr/xdr_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384)
        return 0;
    std::vector<char> in(data, data + size);
    XDR x{};
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    mysqlattr r{};
    if (xdr_mysqlattr(&x, &r)) {
        const unsigned used = XDR_GETPOS(&x);
        FZ_CHECK(!r.innodb_log_file_size || strlen(r.innodb_log_file_size) <= 32);
        FZ_CHECK(!r.only_innodb_option || strlen(r.only_innodb_option) <= 32);
        std::vector<char> out(used + 8);
        XDR y{};
        __qjmo_xdrmem_create(&y, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
        FZ_CHECK(xdr_mysqlattr(&y, &r));
        FZ_CHECK(XDR_GETPOS(&y) == used);
        FZ_CHECK(memcmp(out.data(), data, used) == 0);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &r);
    return 0;
}
