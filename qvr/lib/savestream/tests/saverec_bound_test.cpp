// Module names and arguments in a save record are bounded like a path on
// decode, so that a peer's length word cannot size an allocation: the
// longest one passes, one byte more fails (the bytes are all there).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

void word(std::vector<char> &b, uint32_t v)
{
    v = htonl(v);
    const char *p = reinterpret_cast<const char *>(&v);
    b.insert(b.end(), p, p + 4);
}

TEST(SaverecBound, ModuleStringsStopAtThePathLimit)
{
    for (uint32_t len : {QVRPATH_MAX, QVRPATH_MAX + 1}) {
        // One asmrec: its info list of one string, no name holder, no next.
        std::vector<char> b;
        word(b, 1);
        word(b, 1);
        word(b, len);
        b.insert(b.end(), (len + 3) & ~3u, 'm');
        word(b, 0);
        word(b, 0);
        word(b, 0);
        XDR x;
        __qjmo_xdrmem_create(&x, b.data(), static_cast<int>(b.size()), XDR_DECODE);
        asmrec *ar = nullptr;
        const bool ok = xdr_asmrec(&x, &ar) != 0;
        EXPECT_EQ(ok, len <= QVRPATH_MAX) << len;
        if (ok) {
            ASSERT_NE(ar, nullptr);
            ASSERT_NE(ar->ar_info, nullptr);
            EXPECT_EQ(std::strlen(ar->ar_info->id_str), len);
        }
        ar_free(ar);
    }
}

}  // namespace
