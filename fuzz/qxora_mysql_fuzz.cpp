// The MySQL attribute record as a meta object's save record carries it:
// the input is the encoded bytes. A record that decodes keeps its texts
// within their bounds and encodes again into no more bytes than it used (a
// text ends at a NUL inside it; padding is written as zeros), and that
// encoding reads back to itself.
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
        const unsigned again = XDR_GETPOS(&y);
        FZ_CHECK(again <= used);
        mysqlattr back{};
        XDR z{};
        __qjmo_xdrmem_create(&z, out.data(), static_cast<int>(again), XDR_DECODE);
        FZ_CHECK(xdr_mysqlattr(&z, &back));
        std::vector<char> twice(again + 8);
        XDR w{};
        __qjmo_xdrmem_create(&w, twice.data(), static_cast<int>(twice.size()), XDR_ENCODE);
        FZ_CHECK(xdr_mysqlattr(&w, &back));
        FZ_CHECK(XDR_GETPOS(&w) == again && memcmp(twice.data(), out.data(), again) == 0);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &back);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mysqlattr), &r);
    return 0;
}
