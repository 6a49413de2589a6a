// The per-thread client cache: loading a client, the index database, and
// handing the client fields to another thread through XDR.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/tests/client_testutil.h"
#include "qvr/lib/sessions/mmdb/mmdb_clientid.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

using clienttest::ThreadDb;

std::string local_host()
{
    char buf[256];
    return qj_getlocalhost(buf, sizeof buf);
}

TEST(ClientCache, LoadsByNameAliasAndLocalhost)
{
    const std::string me = local_host();
    ThreadDb db(clienttest::resources({
        {"QVR client",
         {{"name", "alpha"},
          {"aliases", "a1"},
          {"aliases", "a2"},
          {"index path", "/idx/alpha"},
          {"client OS type", "Linux"}}},
        {"QVR client", {{"name", me.c_str()}, {"index path", "/idx/me"}}},
    }));
    cc_t *cc = get_cc_t_varp();
    const struct {
        const char *ask;
        std::string name;
        const char *path, *ostype;
    } cases[] = {
        {"alpha", "alpha", "/idx/alpha", "Linux"},
        {"A2", "alpha", "/idx/alpha", "Linux"},  // by alias, ignoring case
        {"localhost", me, "/idx/me", nullptr},
        {"nobody", "", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        cc_load_client(cc, c.ask, &Zero_qjui);
        EXPECT_EQ(cc->cc_name ? cc->cc_name : "", c.name) << c.ask;
        EXPECT_STREQ(cc->cc_indexpath, c.path) << c.ask;
        EXPECT_STREQ(cc->cc_ostype, c.ostype) << c.ask;
        EXPECT_EQ(cc_is_current_client(cc, c.ask), c.name.empty() ? 0 : 1) << c.ask;
        char os[64] = "untouched";
        EXPECT_STREQ(get_client_ostype(c.ask, os), c.ostype) << c.ask;
    }
    cc_load_client(cc, "alpha", &Zero_qjui);
    EXPECT_EQ(cc_is_current_client(cc, "a1"), 1);
    EXPECT_EQ(cc_is_current_client(cc, "localhost"), 0);

    // The caller's database blocks a server change until it is released.
    set_indexpath_server("elsewhere");
    EXPECT_EQ(cc->cc_indexdb, db.get());
    EXPECT_EQ(cc->cc_indexserver, nullptr);
    EXPECT_EQ(cc->cc_indexdb_external, 1);

    // Another database forgets the client loaded from the first.
    {
        ThreadDb other(clienttest::resources({
            {"QVR client", {{"name", "alpha"}, {"index path", "/idx/moved"}}},
        }));
        cc_load_client(cc, "alpha", &Zero_qjui);
        EXPECT_STREQ(cc->cc_indexpath, "/idx/moved");
    }
}

TEST(ClientCache, ReloadRegistersTheClientAndKeepsTheId)
{
    ThreadDb db(clienttest::resources({
        {"QVR client", {{"name", "beta"}, {"aliases", "b-alias"}}},
    }));
    const qjui_t id = clienttest::client_id(42);
    EXPECT_EQ(reload_client_cache("b-alias", id), nullptr);
    cc_t *cc = get_cc_t_varp();
    EXPECT_STREQ(cc->cc_name, "beta");
    EXPECT_EQ(qjui_cmp(&cc->cc_clientid, &id), 0);
    qjui_t got{};
    EXPECT_EQ(get_client_id("beta", &got), 1);  // from the cache, no media database
    EXPECT_EQ(qjui_cmp(&got, &id), 0);
    EXPECT_EQ(similarnames("beta", "b-alias"), 1);
}

TEST(ClientCache, FieldsTravelToAFreshThread)
{
    ThreadDb db(clienttest::resources({
        {"QVR client",
         {{"name", "gamma"},
          {"aliases", "g1"},
          {"index path", "/idx/g"},
          {"client OS type", "Linux"}}},
    }));
    char buf[4096];
    XDR enc;
    __qjmo_xdrmem_create(&enc, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_client_cache(&enc, "gamma"));
    const unsigned len = XDR_GETPOS(&enc);
    XDR_DESTROY(&enc);

    std::string name, path, ostype, alias;
    bool ok = false;
    std::thread([&] {
        XDR dec;
        __qjmo_xdrmem_create(&dec, buf, static_cast<int>(len), XDR_DECODE);
        ok = xdr_client_cache(&dec, nullptr);
        XDR_DESTROY(&dec);
        cc_t *cc = get_cc_t_varp();
        name = cc->cc_name ? cc->cc_name : "";
        path = cc->cc_indexpath ? cc->cc_indexpath : "";
        ostype = cc->cc_ostype ? cc->cc_ostype : "";
        alias = cc->cc_aliases && cc->cc_aliases->values ? cc->cc_aliases->values->text : "";
        EXPECT_EQ(cc->cc_indexdb, nullptr);
    }).join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(name, "gamma");
    EXPECT_EQ(path, "/idx/g");
    EXPECT_EQ(ostype, "Linux");
    EXPECT_EQ(alias, "g1");

    // Decoding where the caller set a database drops it without closing it
    // (the fixture closes it).
    XDR here;
    __qjmo_xdrmem_create(&here, buf, static_cast<int>(len), XDR_DECODE);
    EXPECT_TRUE(xdr_client_cache(&here, nullptr));
    XDR_DESTROY(&here);
    cc_t *cc = get_cc_t_varp();
    EXPECT_EQ(cc->cc_indexdb, nullptr);
    EXPECT_EQ(cc->cc_indexdb_external, 0);
    EXPECT_STREQ(cc->cc_name, "gamma");
    // A server change then forgets the client.
    set_indexpath_server("elsewhere");
    EXPECT_EQ(cc->cc_name, nullptr);
    EXPECT_STREQ(cc->cc_indexserver, "elsewhere");
    set_indexpath_db(nullptr);
    EXPECT_EQ(cc->cc_indexserver, nullptr);

    // A truncated stream fails, and what it decoded is released with the
    // thread (the sanitizer build checks that nothing leaks).
    std::thread([&] {
        XDR dec;
        __qjmo_xdrmem_create(&dec, buf, static_cast<int>(len) - 8, XDR_DECODE);
        EXPECT_FALSE(xdr_client_cache(&dec, nullptr));
        XDR_DESTROY(&dec);
    }).join();
}

}  // namespace

namespace {

// An absent or empty name is no client: it must not match the first one.
TEST(ClientCache, EmptyNamesFindNothing)
{
    ThreadDb db(clienttest::resources({{"QVR client", {{"name", "delta"}}}}));
    cc_t *cc = get_cc_t_varp();
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        cc_load_client(cc, "delta", &Zero_qjui);
        ASSERT_STREQ(cc->cc_name, "delta");
        cc_load_client(cc, name, &Zero_qjui);
        EXPECT_EQ(cc->cc_name, nullptr);
    }
}

}  // namespace
