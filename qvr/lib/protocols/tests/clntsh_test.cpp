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
#include "rpc/lib/clnt/clnt.h"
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

// A fake handle: the call's status, and the reply bytes decoded on success.
struct FakeSh {
    clnt_stat status = RPC_SUCCESS;
    std::string reply;
    unsigned long proc = 0;
    int calls = 0;
};
FakeSh *Sh = nullptr;

clnt_stat sh_call(CLIENT *, unsigned long proc, xdrproc_t, void *, xdrproc_t xres, void *resp,
                  timeval)
{
    ++Sh->calls;
    Sh->proc = proc;
    if (Sh->status != RPC_SUCCESS)
        return Sh->status;
    XDR x;
    __qjmo_xdrmem_create(&x, Sh->reply.data(), static_cast<int>(Sh->reply.size()), XDR_DECODE);
    return xres(&x, resp) ? RPC_SUCCESS : RPC_CANTDECODERES;
}

// Both stubs need a handle and storage, hand the reply over on success and
// keep nothing of a failed call.
TEST(ClntshStubs, RepliesOnSuccessNothingOtherwise)
{
    FakeSh sh;
    Sh = &sh;
    clnt_ops ops{};
    ops.cl_call = sh_call;
    CLIENT c{nullptr, &ops, nullptr};

    attr *ticket = nullptr;
    EXPECT_EQ(clntsh_get_ssn_ticket_1("k", nullptr, &ticket), nullptr);
    EXPECT_EQ(clntsh_get_ssn_ticket_1("k", &c, nullptr), nullptr);
    token_op_reply r{};
    EXPECT_EQ(clntsh_get_user_token_1("t", nullptr, &r), nullptr);
    EXPECT_EQ(clntsh_get_user_token_1("t", &c, nullptr), nullptr);
    EXPECT_EQ(sh.calls, 0);

    attr *sent = attrlist_build("ticket key", "k", nullptr, nullptr);
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_ssn_ticket_reply(&x, &sent));
    sh.reply.assign(buf.data(), XDR_GETPOS(&x));
    attrlist_free(sent);
    attr *got = clntsh_get_ssn_ticket_1("k", &c, &ticket);
    EXPECT_EQ(sh.proc, CLNTSH_GET_SSN_TICKET);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, ticket);
    EXPECT_TRUE(attrlist_hasattr(ticket, "ticket key", "k"));
    attrlist_free(ticket);
    sh.reply = std::string("\0\0\0\0"
                           "\0\0\0\5"
                           "abcde\0\0\0",
                           16);
    ASSERT_EQ(clntsh_get_user_token_1("t", &c, &r), &r);
    EXPECT_EQ(sh.proc, CLNTSH_GET_USER_TOKEN);
    EXPECT_STREQ(r.u.token, "abcde");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_token_op_reply), &r);

    sh.status = RPC_TIMEDOUT;
    ticket = nullptr;
    EXPECT_EQ(clntsh_get_ssn_ticket_1("k", &c, &ticket), nullptr);
    EXPECT_EQ(ticket, nullptr);
    EXPECT_EQ(clntsh_get_user_token_1("t", &c, &r), nullptr);
    EXPECT_EQ(r.u.token, nullptr);
    EXPECT_EQ(sh.calls, 4);
    Sh = nullptr;
}

}  // namespace
