// The media database stubs: argument forms the procedure table fixes, and
// calls over loopback TCP to a service of our own (replies decoded, failed
// and half-decoded calls leaving the storage empty).
#include "qvr/lib/protocols/mmdb_prot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <string>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/svc/svc.h"
#include "testutil/mmdb_sample.h"
#include "testutil/svc_thread.h"

namespace {

using mmdbt::decode;
using mmdbt::encode;

std::string words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws) {
        uint32_t n = htonl(w);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}

TEST(MmdbArgs, BackoutNameBoundedAt128)
{
    std::string name(MMDB_BACKOUT_NAME_MAX, 'v'), out;
    MMDB_BACKOUT_MERGED_VOLUMES_args a{name.data(), 1};
    EXPECT_TRUE(encode(xdr_MMDB_BACKOUT_MERGED_VOLUMES_args, &a, &out));
    name += 'v';
    a.name = name.data();
    EXPECT_FALSE(encode(xdr_MMDB_BACKOUT_MERGED_VOLUMES_args, &a, &out));
}

TEST(MmdbArgs, AbsentCharacterAndIdsAreOneZeroWord)
{
    qjui_t ssid{}, cid{};
    std::memset(&ssid, 0x22, sizeof ssid);
    MMDB_NEW_SS6_IN_TIME_RANGE_args a{&ssid, 5, 6, &cid, nullptr};
    std::string out;
    ASSERT_TRUE(encode(xdr_MMDB_NEW_SS6_IN_TIME_RANGE_args, &a, &out));
    // present + id, two hypers, present + id, the absent character
    ASSERT_EQ(out.size(), 24u + 16 + 24 + 4);
    EXPECT_EQ(out.substr(out.size() - 4), words({0}));
    char c = 'x';
    a.opt_char = &c;
    ASSERT_TRUE(encode(xdr_MMDB_NEW_SS6_IN_TIME_RANGE_args, &a, &out));
    EXPECT_EQ(out.substr(out.size() - 8), words({1, 'x'}));
    a.ssid = nullptr;
    ASSERT_TRUE(encode(xdr_MMDB_NEW_SS6_IN_TIME_RANGE_args, &a, &out));
    EXPECT_EQ(out.substr(0, 4), words({0}));
}

std::string text(const std::string &t)
{
    return words({static_cast<uint32_t>(t.size())}) + t + std::string((4 - t.size() % 4) % 4, '\0');
}

// Whole argument records against the procedure table, absent optional
// records as one 0 word, every field through the last one.
TEST(MmdbArgs, WholeRecordsFollowTheProcedureTable)
{
    int64_t five = 5;
    const std::string c = text("c"), s = text("s");
    const struct {
        const char *name;
        std::function<bool(std::string *)> encode;
        std::string bytes;
    } rows[] = {
        {"fetchss name",
         [](std::string *out) {
             MMDB_FETCHSS_NAME6_args a{TRUE,    const_cast<char *>("c"), const_cast<char *>("s"),
                                       nullptr, (1ll << 32) | 2,         -3,
                                       TRUE};
             return encode(xdr_MMDB_FETCHSS_NAME6_args, &a, out);
         },
         words({1}) + c + s + words({0, 1, 2, 0xFFFFFFFD, 1})},
        {"fetchss time",
         [&](std::string *out) {
             MMDB_FETCHSS_TIME6_args a{const_cast<char *>("c"), {1, &five}, TRUE};
             return encode(xdr_MMDB_FETCHSS_TIME6_args, &a, out);
         },
         c + words({1, 0, 5, 1})},
        {"fetchss range",
         [](std::string *out) {
             MMDB_FETCHSS_RANGE6_args a{const_cast<char *>("c"),
                                        const_cast<char *>("s"),
                                        nullptr,
                                        nullptr,
                                        4,
                                        nullptr,
                                        nullptr,
                                        TRUE};
             return encode(xdr_MMDB_FETCHSS_RANGE6_args, &a, out);
         },
         c + s + words({0, 0, 4, 0, 0, 1})},
        {"fetchvol id",
         [](std::string *out) {
             MMDB_FETCHVOL_ID6_args a{nullptr, TRUE};
             return encode(xdr_MMDB_FETCHVOL_ID6_args, &a, out);
         },
         words({0, 1})},
        {"fetchss time any client",
         [&](std::string *out) {
             MMDB_FETCHSS_TIME_ANY_CLIENT_args a{{1, &five}, nullptr, TRUE};
             return encode(xdr_MMDB_FETCHSS_TIME_ANY_CLIENT_args, &a, out);
         },
         words({1, 0, 5, 0, 1})},
        {"update clone flags",
         [](std::string *out) {
             MMDB_UPDATE_CLONE_FLAGS_args a{nullptr, nullptr, 6, 2};
             return encode(xdr_MMDB_UPDATE_CLONE_FLAGS_args, &a, out);
         },
         words({0, 0, 6, 2})},
    };
    for (const auto &row : rows) {
        std::string out;
        EXPECT_TRUE(row.encode(&out)) << row.name;
        EXPECT_EQ(out, row.bytes) << row.name;
    }
}

// Lists sent by reference: the element, then a 0 more word, no leading flag.
TEST(MmdbArgs, ReferenceListsHaveNoLeadingFlag)
{
    vol_t vol{};
    mmdbt::Filler(4).vol(&vol);
    std::string elem, out;
    ASSERT_TRUE(encode(xdr_vol_t, &vol, &elem));
    vol_lst vl{&vol, nullptr};
    MMDB_UPDATE_VOLUMES_OP_args va{&vl, 9, 1};
    ASSERT_TRUE(encode(xdr_MMDB_UPDATE_VOLUMES_OP_args, &va, &out));
    EXPECT_EQ(out, words({1}) + elem + words({0, 9, 1}));

    ss_t ss{};
    ss_lst sl{&ss, nullptr};
    MMDB_UPDATE_SS_LST6_args sa{&sl};
    ASSERT_TRUE(encode(xdr_MMDB_UPDATE_SS_LST6_args, &sa, &elem));
    std::string ss_bytes;
    ASSERT_TRUE(encode(xdr_ss_t, &ss, &ss_bytes));
    EXPECT_EQ(elem, words({1}) + ss_bytes + words({0}));

    ssid_lst il{};
    std::memset(&il.ssid, 0x33, sizeof il.ssid);
    MMDB_DELETE_SS_LST6_args da{&il};
    ASSERT_TRUE(encode(xdr_MMDB_DELETE_SS_LST6_args, &da, &out));
    EXPECT_EQ(out, std::string(20, '\x33') + words({0}));
    // Without a first node nothing is sent.
    da.list = nullptr;
    EXPECT_FALSE(encode(xdr_MMDB_DELETE_SS_LST6_args, &da, &out));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol_t), &vol);
}

// A reply whose save-set record stops after its stamp.
bool_t half_reply(XDR *x, void *)
{
    uint32_t w[] = {MMDB_OK, 1, 77};
    for (uint32_t &v : w)
        if (!__qjmo_xdr_uint32_t(x, &v))
            return FALSE;
    return TRUE;
}

void mmdb_dispatch(svc_req *r, SVCXPRT *x)
{
    switch (r->rq_proc) {
    case MMDBPROC_NULL:
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr);
        return;
    case MMDBPROC_FETCHSS_ID6: {
        MMDB_FETCHSS_ID6_args a{};
        if (!svc_getargs(x, xdr_MMDB_FETCHSS_ID6_args, &a)) {
            __qjmo_svcerr_decode(x);
            return;
        }
        // Echo: one record per id asked for, named after the flag.
        ss_rslt res{};
        res.status = MMDB_OK;
        ss_lst **link = &res.list;
        for (uint32_t i = 0; i < a.ssids.ssids_t_len; ++i) {
            *link = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
            (*link)->ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
            (*link)->ss->ss_ssid = a.ssids.ssids_t_val[i];
            (*link)->ss->ss_name = strdup(a.flag ? "yes" : "no");
            link = &(*link)->next;
        }
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &res);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &res);
        svc_freeargs(x, xdr_MMDB_FETCHSS_ID6_args, &a);
        return;
    }
    case MMDBPROC_FETCHSS_PREV6:
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(half_reply), nullptr);
        return;
    default:
        __qjmo_svcerr_noproc(x);
    }
}

class MmdbStubs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start(QVRMMDB_PROG, QVRMMDB_VERS, mmdb_dispatch));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server_.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        clnt_ = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRMMDB_PROG, QVRMMDB_VERS,
                                      &sock, 0, 0);
        ASSERT_NE(clnt_, nullptr);
    }
    void TearDown() override
    {
        if (clnt_)
            CLNT_DESTROY(clnt_);
    }
    qvrsimd_test::SvcThread server_;
    CLIENT *clnt_ = nullptr;
};

TEST_F(MmdbStubs, RepliesDecodeAndFailuresLeaveStorageEmpty)
{
    EXPECT_NE(clntmmdb_null_6(clnt_, nullptr), nullptr);

    qjui_t ids[2];
    std::memset(&ids[0], 0x41, sizeof ids[0]);
    std::memset(&ids[1], 0x42, sizeof ids[1]);
    ss_rslt res;
    std::memset(&res, 0x5a, sizeof res);  // stale storage is zeroed first
    ASSERT_EQ(clntmmdb_fetchss_id6_6(2, ids, 1, clnt_, &res), &res);
    EXPECT_EQ(res.status, MMDB_OK);
    ASSERT_NE(res.list, nullptr);
    ASSERT_NE(res.list->next, nullptr);
    EXPECT_EQ(res.list->next->next, nullptr);
    EXPECT_EQ(std::memcmp(&res.list->next->ss->ss_ssid, &ids[1], sizeof ids[1]), 0);
    EXPECT_STREQ(res.list->ss->ss_name, "yes");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &res);

    // A half-decoded reply is released; an unserved procedure fails.
    const ss_rslt zero{};
    std::memset(&res, 0x5a, sizeof res);
    EXPECT_EQ(clntmmdb_fetchss_prev6_6(&ids[0], clnt_, &res), nullptr);
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof res), 0);
    std::memset(&res, 0x5a, sizeof res);
    EXPECT_EQ(clntmmdb_enumss_name6_6("c", "s", clnt_, &res), nullptr);
    EXPECT_EQ(std::memcmp(&res, &zero, sizeof res), 0);
    // Required lists absent: no call, storage empty.
    ssid_rslt sr;
    std::memset(&sr, 0x5a, sizeof sr);
    EXPECT_EQ(clntmmdb_delete_ss_lst6_6(nullptr, clnt_, &sr), nullptr);
    const ssid_rslt zero_sr{};
    EXPECT_EQ(std::memcmp(&sr, &zero_sr, sizeof sr), 0);
}

}  // namespace
