// Network entries ("host[/mask]") and the in-memory resource queries.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/qjaddr.h"
#include "liblocal/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/rap_seam.h"

namespace {

// The mask as "family/prefix" with the prefix counted by inet(3) rather than
// by the library under test.
std::string mask_form(const sockaddr_storage &m)
{
    const unsigned char *b = nullptr;
    int n = 0;
    if (m.ss_family == AF_INET) {
        b = reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in &>(m).sin_addr);
        n = 4;
    } else if (m.ss_family == AF_INET6) {
        b = reinterpret_cast<const sockaddr_in6 &>(m).sin6_addr.s6_addr;
        n = 16;
    } else {
        return "none";
    }
    int bits = 0;
    for (int i = 0; i < n; ++i)
        bits += __builtin_popcount(b[i]);
    return std::string(m.ss_family == AF_INET ? "v4/" : "v6/") + std::to_string(bits);
}

struct EntryCase {
    const char *text;
    const char *host;   // nullptr: a bad mask
    const char *mask;
};

class RapSeamNetworkEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(RapSeamNetworkEntry, SplitsHostAndMask)
{
    const EntryCase &c = GetParam();
    char *host = reinterpret_cast<char *>(1);
    sockaddr_storage mask{};
    errinfo *err = parse_network_entry(c.text, &host, &mask);
    if (!c.host) {
        ASSERT_NE(err, nullptr);
        // Created as 10022; the message layer fills in EINVAL's severity.
        EXPECT_EQ(err->code, 15022);
        EXPECT_EQ(err->structext.id, 2517);
        const char *slash = std::strchr(c.text, '/');
        EXPECT_EQ(std::string(err->text), std::string("Bad network mask: ") + (slash + 1));
        EXPECT_EQ(host, nullptr);
        err_free(err);
        return;
    }
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(mask_form(mask), c.mask);
    std::free(host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RapSeamNetworkEntry,
    testing::Values(EntryCase{"10.1.0.0/16", "10.1.0.0", "v4/16"},
                    EntryCase{"10.1.0.0/255.255.0.0", "10.1.0.0", "v4/16"},
                    EntryCase{"0.0.0.0/0", "0.0.0.0", "v4/0"},
                    EntryCase{"10.0.0.1", "10.0.0.1", "v6/128"},
                    EntryCase{"client.example", "client.example", "v6/128"},
                    EntryCase{"fd00::/8", "fd00::", "v6/8"},
                    EntryCase{"fd00::/ffff:ff00::", "fd00::", "v6/24"},
                    EntryCase{"10.0.0.0/32", "10.0.0.0", "v4/32"},
                    EntryCase{"10.0.0.0/33", nullptr, nullptr},
                    EntryCase{"::/129", nullptr, nullptr},
                    EntryCase{"10.0.0.0/", nullptr, nullptr},
                    EntryCase{"10.0.0.0/abc", nullptr, nullptr},
                    EntryCase{"10.0.0.0/-1", nullptr, nullptr},
                    EntryCase{"10.0.0.0/16x", nullptr, nullptr}),
    [](const testing::TestParamInfo<EntryCase> &i) { return "case" + std::to_string(i.index); });

attr *qvrla(const char *name, const char *methods)
{
    attr *a = nullptr;
    attrlist_set(&a, "type", "QVRLA");
    attrlist_set(&a, "name", name);
    if (methods)
        attrlist_set(&a, "auth methods", methods);
    return a;
}

reslist *store()
{
    reslist *l = reslist_new(nullptr, qvrla("one", "10.0.0.1,oldauth"));
    attr *other = nullptr;
    attrlist_set(&other, "type", "NSR client");
    attrlist_set(&other, "name", "x");
    l->next = reslist_new(nullptr, other);
    l->next->next = reslist_new(nullptr, qvrla("two", nullptr));
    return l;
}

CLIENT *fake_client()
{
    static char anything;
    return reinterpret_cast<CLIENT *>(&anything);
}

TEST(RapSeamQueries, RemoteIdsAndRetrieveFollowTheQuery)
{
    rap_seam_set_remote(store());
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    residlist *ids = nullptr;
    int32_t stamp = -1;
    ASSERT_EQ(rap_getids(query, 0, &ids, &stamp, fake_client()), nullptr);
    int n = 0;
    for (residlist *i = ids; i; i = i->next)
        ++n;
    EXPECT_EQ(n, 2);
    residlist_free(ids);

    ASSERT_EQ(rap_getids(query, 1, &ids, &stamp, fake_client()), nullptr);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->next, nullptr);

    attr *wanted = attrlist_build("auth methods", nullptr, nullptr);
    reslist *out = nullptr;
    ASSERT_EQ(rap_retrieve(ids, wanted, &out, fake_client()), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(attrlist_getvalue(out->res.attrs, "auth methods"), "10.0.0.1,oldauth");
    EXPECT_EQ(attrlist_find(out->res.attrs, "name"), nullptr);  // only what was asked for
    reslist_free(out);
    residlist_free(ids);
    attrlist_free(wanted);
    attrlist_free(query);
    rap_seam_set_remote(nullptr);
}

TEST(RapSeamQueries, ArgumentErrorsAndInjectedFailure)
{
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    residlist *ids = nullptr;
    reslist *out = nullptr;
    struct {
        errinfo *err;
        int msg, code;
    } cases[] = {
        {rap_getids(query, 1, &ids, nullptr, nullptr), 84899, 15022},
        {rap_getids(nullptr, 1, &ids, nullptr, fake_client()), 84898, 35017},
        {rap_retrieve(ids, nullptr, &out, nullptr), 84900, 15022},
        {resdb_query(nullptr, query, nullptr, 1, &out), 85180, 35017},
        {resdb_query(nullptr, query, nullptr, 1, nullptr), 85179, 35017},
    };
    for (auto &c : cases) {
        ASSERT_NE(c.err, nullptr);
        EXPECT_EQ(c.err->structext.id, c.msg);
        EXPECT_EQ(c.err->code, c.code);
        err_free(c.err);
    }
    // No ids: nothing to fetch, no call needed.
    EXPECT_EQ(rap_retrieve(nullptr, nullptr, &out, fake_client()), nullptr);
    EXPECT_EQ(out, nullptr);

    resdb *db = rap_seam_db_open(store());
    rap_seam_set_error(35017, "injected");
    errinfo *err = resdb_query(db, query, nullptr, 5, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 35017);
    EXPECT_STREQ(err->text, "injected");
    err_free(err);
    // Only the next query fails.
    ASSERT_EQ(resdb_query(db, query, nullptr, 5, &out), nullptr);
    EXPECT_NE(reslist_findattr(out, "name", "TWO"), nullptr);  // values ignore case
    reslist_free(out);
    rap_seam_db_close(db);
    attrlist_free(query);
}

TEST(RapSeamSettings, AttemptTimeoutDefaults)
{
    EXPECT_EQ(get_rap_p_varp()->max_auth_attempts, 8);
    rap_set_max_auth_attempts(3);
    EXPECT_EQ(get_rap_p_varp()->max_auth_attempts, 3);
    rap_set_auth_attempt_timeout(0);
    EXPECT_EQ(get_rap_p_varp()->auth_timeout_sec, 86400);
    rap_set_auth_attempt_timeout(45);
    EXPECT_EQ(get_rap_p_varp()->auth_timeout_sec, 45);
    rap_set_max_auth_attempts(8);
    rap_set_auth_attempt_timeout(86400);
}

// The text form's own examples: bytes up to the last non-zero one among
// bytes 1 to 23, then the sequence number.
TEST(RapSeamResid, TextForm)
{
    struct Case {
        unsigned char bytes[32];
        uint64_t seq;
        const char *text;
    } cases[] = {
        {{1, 0, 57, 48}, 3, "1.0.57.48(3)"},
        {{}, 0, "0(0)"},
        {{7}, 1, "7(1)"},
        // Bytes past 23 are not part of the identity.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9}, 2, "0(2)"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 2,
         "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.5(2)"},
    };
    for (const Case &c : cases) {
        resid id{};
        std::memcpy(id.identity, c.bytes, sizeof id.identity);
        id.seq = c.seq;
        EXPECT_STREQ(resid_string(&id), c.text);
    }
    // The longest text: 117 characters and the terminator.
    resid full{};
    std::memset(full.identity, 255, sizeof full.identity);
    full.seq = UINT64_MAX;
    EXPECT_EQ(std::strlen(resid_string(&full)), 117u);
}

TEST(RapSeamNamedDb, OpenQueryUpdateClose)
{
    rap_seam_db_register("/fx/qvrladb", store());
    rap_seam_db_state st{};
    ASSERT_TRUE(rap_seam_db_state_of("/fx/qvrladb", &st));
    EXPECT_EQ(st.flags, -1);
    EXPECT_EQ(st.opens, 0);

    attr *dirs = attrlist_build("/fx/qvrladb", nullptr, nullptr);
    resdb *db = nullptr;
    set_save_invalid_file(0);
    ASSERT_EQ(resdb_dir(dirs, O_RDWR, 0700, &db), nullptr);
    set_save_invalid_file(1);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(rap_seam_db_state_of("/fx/qvrladb", &st));
    EXPECT_EQ(st.save_invalid, 0);
    EXPECT_EQ(st.flags, O_RDWR);
    EXPECT_EQ(st.mode, 0700);
    EXPECT_EQ(st.open_handles, 1);

    attr *query = attrlist_build("type", "QVRLA", nullptr, "name", "two", nullptr, nullptr);
    reslist *out = nullptr;
    ASSERT_EQ(resdb_query(db, query, nullptr, 0, &out), nullptr);
    ASSERT_NE(out, nullptr);
    uint64_t seq = out->res.id.seq;
    attrlist_set(&out->res.attrs, "auth methods", "0.0.0.0/0,gssqjmov1");
    ASSERT_EQ(resdb_update(db, &out->res), nullptr);
    EXPECT_EQ(out->res.id.seq, seq + 1);
    EXPECT_EQ(resdb_close(db), nullptr);

    // A second opening sees the change.
    ASSERT_EQ(resdb_dir(dirs, O_RDONLY, 0, &db), nullptr);
    reslist *again = nullptr;
    ASSERT_EQ(resdb_query(db, query, nullptr, 0, &again), nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(attrlist_getvalue(again->res.attrs, "auth methods"), "0.0.0.0/0,gssqjmov1");
    EXPECT_STREQ(attrlist_getvalue(again->res.attrs, "name"), "two");  // others kept

    // An id the database does not hold is not created.
    resource stranger{};
    stranger.attrs = attrlist_build("name", "ghost", nullptr, nullptr);
    errinfo *err = resdb_update(db, &stranger);
    ASSERT_NE(err, nullptr);
    err_free(err);
    attrlist_free(stranger.attrs);

    // One injected failure per operation, then normal service.
    rap_seam_set_op_error(RAP_SEAM_UPDATE, 35017, "disk full");
    err = resdb_update(db, &again->res);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "disk full");
    err_free(err);
    EXPECT_EQ(resdb_update(db, &again->res), nullptr);
    rap_seam_set_op_error(RAP_SEAM_CLOSE, 35017, "close failed");
    err = resdb_close(db);
    ASSERT_NE(err, nullptr);
    err_free(err);

    ASSERT_TRUE(rap_seam_db_state_of("/fx/qvrladb", &st));
    EXPECT_EQ(st.opens, 2);
    EXPECT_EQ(st.open_handles, 0);
    EXPECT_EQ(st.updates, 2);

    rap_seam_set_op_error(RAP_SEAM_OPEN, 35017, "locked");
    db = reinterpret_cast<resdb *>(1);
    err = resdb_dir(dirs, O_RDWR, 0700, &db);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "locked");
    EXPECT_EQ(db, nullptr);
    err_free(err);

    // Unregistered: a missing directory.
    rap_seam_db_register("/fx/qvrladb", nullptr);
    err = resdb_dir(dirs, O_RDWR, 0700, &db);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, ENOENT);
    EXPECT_EQ(db, nullptr);
    err_free(err);
    err = resdb_dir(dirs, O_RDWR, 0700, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 85111);
    err_free(err);

    reslist_free(out);
    reslist_free(again);
    attrlist_free(query);
    attrlist_free(dirs);
}

TEST(RapSeamNamedDb, ServerConnectionsAndCountQuery)
{
    rap_seam_server_register("srv", store());
    attr *query = attrlist_build("type", "QVRLA", nullptr, nullptr);
    reslist *out = nullptr;
    ASSERT_EQ(qvr_resdb_query_count("srv", query, nullptr, 1, &out), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->next, nullptr);  // the limit holds
    reslist_free(out);

    rap_seam_set_error(35017, "gone");
    errinfo *err = qvr_resdb_query_count("srv", query, nullptr, 1, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "gone");
    EXPECT_EQ(out, nullptr);
    err_free(err);

    rap_seam_db_state st{};
    ASSERT_TRUE(rap_seam_db_state_of("srv", &st));
    EXPECT_EQ(st.open_handles, 0);

    resdb *db = reinterpret_cast<resdb *>(1);
    err = qvr_resdb_net("elsewhere", &db);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, ECONNREFUSED);
    EXPECT_EQ(db, nullptr);
    err_free(err);
    err = qvr_resdb_query_count("elsewhere", query, nullptr, 1, &out);
    ASSERT_NE(err, nullptr);
    err_free(err);
    attrlist_free(query);
    rap_seam_server_register("srv", nullptr);
}

TEST(RapSeamSettings, InvalidFilesSwitchAndDatabasePaths)
{
    EXPECT_EQ(get_save_invalid_file(), 1);
    set_save_invalid_file(0);
    EXPECT_EQ(get_save_invalid_file(), 0);
    set_save_invalid_file(1);

    qj_set_sysroot("/h9-root");
    const char *db = find_qvrresdb();
    const char *la = find_qvrlaresdb();
    EXPECT_STREQ(db, "/h9-root/qvr/res/qvrdb");
    EXPECT_STREQ(la, "/h9-root/qvr/res/qvrladb");
    qj_set_sysroot("");
    EXPECT_STREQ(find_qvrresdb(), "/qvr/res/qvrdb");
    EXPECT_STREQ(db, "/h9-root/qvr/res/qvrdb");  // earlier texts stay valid
}

}  // namespace
