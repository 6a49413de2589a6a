// Wire form of the exec daemon's ticket and token replies (RFC 4506 rules:
// big-endian words, counted strings padded to four bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/clntsh.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

std::string encode(token_op_reply *r)
{
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_token_op_reply(&x, r));
    std::string out(buf.data(), XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return out;
}

bool decode(const std::string &bytes, token_op_reply *r)
{
    std::string copy = bytes;
    XDR x;
    __qjmo_xdrmem_create(&x, copy.data(), static_cast<int>(copy.size()), XDR_DECODE);
    bool ok = xdr_token_op_reply(&x, r);
    XDR_DESTROY(&x);
    return ok;
}

TEST(ClntshWire, TokenReplyLayout)
{
    char token[] = "abcde";
    token_op_reply r{};
    r.status = 0;
    r.u.token = token;
    const std::string bytes = encode(&r);
    EXPECT_EQ(bytes, std::string("\0\0\0\0"
                                 "\0\0\0\5"
                                 "abcde\0\0\0",
                                 16));

    token_op_reply back{};
    ASSERT_TRUE(decode(bytes, &back));
    EXPECT_EQ(back.status, 0);
    EXPECT_STREQ(back.u.token, "abcde");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_token_op_reply), &back);
    EXPECT_EQ(back.u.token, nullptr);

    // Status other than 0 and 1, and a string that runs past the end.
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case bad[] = {
        {"status 2", std::string("\0\0\0\2", 4)},
        {"short string", std::string("\0\0\0\0"
                                     "\0\0\0\x09"
                                     "abcd",
                                     12)},
        {"no status", std::string("\0\0", 2)},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        token_op_reply x{};
        EXPECT_FALSE(decode(c.bytes, &x));
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_token_op_reply), &x);
    }
}

TEST(ClntshWire, ErrorReplyCarriesTheRecord)
{
    errinfo *err = msg_create(0, 33013, "Invalid token");
    token_op_reply r{};
    r.status = 1;
    r.u.error = err;
    const std::string bytes = encode(&r);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\1", 4));
    token_op_reply back{};
    ASSERT_TRUE(decode(bytes, &back));
    ASSERT_EQ(back.status, 1);
    ASSERT_NE(back.u.error, nullptr);
    EXPECT_EQ(back.u.error->code, 33013);
    EXPECT_STREQ(back.u.error->text, "Invalid token");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_token_op_reply), &back);
    EXPECT_EQ(back.u.error, nullptr);
    err_free(err);
}

TEST(ClntshWire, TicketIsAnOptionalAttributeList)
{
    attr *ticket = attrlist_build("ticket key", "k", nullptr, nullptr);
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_ssn_ticket_reply(&x, &ticket));
    std::string present(buf.data(), XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    attrlist_free(ticket);
    EXPECT_EQ(present.substr(0, 4), std::string("\0\0\0\1", 4));

    attr *back = nullptr;
    __qjmo_xdrmem_create(&x, present.data(), static_cast<int>(present.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_ssn_ticket_reply(&x, &back));
    XDR_DESTROY(&x);
    EXPECT_TRUE(attrlist_hasattr(back, "ticket key", "k"));
    attrlist_free(back);

    std::string absent("\0\0\0\0", 4);
    back = nullptr;
    __qjmo_xdrmem_create(&x, absent.data(), 4, XDR_DECODE);
    EXPECT_TRUE(xdr_ssn_ticket_reply(&x, &back));
    XDR_DESTROY(&x);
    EXPECT_EQ(back, nullptr);
}

}  // namespace
