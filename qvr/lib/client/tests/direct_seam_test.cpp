#include "qvr/lib/client/direct_seam.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/qjexit.h"
#include "liblocal/qjhostid.h"
#include "liblocal/qjnamecache.h"
#include "liblocal/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/client/locators.h"
#include "qvr/lib/client/tests/client_testutil.h"

namespace {

TEST(DirectSeam, DeviceHost)
{
    const struct {
        const char *device;
        const char *host;
    } cases[] = {
        {"/data/aftd1", nullptr},
        {"rd=localhost:/data/aftd1", "localhost"},
        {"RD=localhost:/x", "localhost"},
        {"rd=127.0.0.1:/d", "127.0.0.1"},
        {"rd=[127.0.0.1]:/d", "127.0.0.1"},
        {"rd=localhost:C:\\backup", "localhost"},
        {"rd=localhost:\\\\server\\share\\dir", "localhost"},
        {"rd=localhost:nfs1.invalid:/export/aftd", "localhost"},
        {"rd=localhost:[127.0.0.1]:/export", "localhost"},
        {"rd=localhost", nullptr},
        {"rd=unknownhost.invalid:/d", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        char *host = device_host(c.device);
        EXPECT_EQ(host ? std::string(host) : "(none)", c.host ? c.host : "(none)")
            << (c.device ? c.device : "null");
        free(host);
    }
}

TEST(DirectSeam, AttributeFirstValue)
{
    attr *list = attrlist_build("name", "first", "second", nullptr, "empty", nullptr, nullptr);
    char *value = nullptr;
    EXPECT_EQ(get_attr_v(list, "NAME", &value), nullptr);
    EXPECT_STREQ(value, "first");
    for (const char *missing : {"empty", "absent"}) {
        value = const_cast<char *>("kept");
        errinfo *err = get_attr_v(list, missing, &value);
        ASSERT_NE(err, nullptr) << missing;
        EXPECT_EQ(err->structext.id, 662);
        EXPECT_EQ(err->code, 32017);
        EXPECT_EQ(std::string(err->text),
                  std::string("Attribute '") + missing + "' is missing or corrupted");
        EXPECT_STREQ(value, "kept");
    }
    attrlist_free(list);
}

TEST(DirectSeam, NamesOfAnAddress)
{
    resdbt::Tree tree;
    free_client_hostlist_cache();  // names other tests registered
    char local[256];
    qj_getlocalhost(local, sizeof local);  // what "localhost" stands for
    std::string dir = testutil::make_temp_dir("vallistbyaddr");
    resdb *db = resdbt::dir_with(
        dir + "/db", clienttest::resources({{"QVR client", {{"name", "va-canon"}, {"aliases", local}}},
                                       {"QVR client", {{"name", "va-canon2"}, {"aliases", "va-mapped"}}}}));
    set_clientname_db(db);
    EXPECT_EQ(get_clientname_db(), db);

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    const auto *addr = reinterpret_cast<sockaddr *>(&sin);
    auto mapped = [](const char *numeric, char *out, size_t size) {
        snprintf(out, size, "%s", std::string(numeric) == "127.0.0.1" ? "va-mapped" : "");
        return 0;
    };
    const struct {
        const char *rdns;
        vallistbyaddr_name_fn callback;
        const char *expected;  // the names joined with ","
    } cases[] = {
        {"uncached", nullptr, "va-canon,localhost"},  // reverse look-up allowed
        {"banned", mapped, "va-canon2,va-mapped"},    // the name function instead
        {"banned", nullptr, ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(qj_set_rdns_state(c.rdns), nullptr);
        val *names = vallistbyaddr(addr, c.callback);
        std::string joined;
        for (val *v = names; v; v = v->next)
            joined += (joined.empty() ? "" : ",") + std::string(v->text);
        EXPECT_EQ(joined, c.expected) << c.rdns;
        vallist_free(names);
    }
    qj_set_rdns_state("banned");

    sockaddr unix_addr{};
    unix_addr.sa_family = AF_UNIX;
    EXPECT_EQ(vallistbyaddr(&unix_addr, nullptr), nullptr);

    set_clientname_db(nullptr);
    EXPECT_EQ(get_clientname_db(), nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
    testutil::remove_tree(dir);
}

errinfo *test_supplier(const char *, const char *, char *, int) { return nullptr; }
const char *test_dir() { return "/srv/qvr-test"; }

TEST(DirectSeam, ApplianceCallbacks)
{
    qx_zvcl_get_certificate(test_supplier);
    qx_zvcl_get_certificate(nullptr);  // keeps the previous supplier
    EXPECT_EQ(qx_zvcl_certificate_supplier(), &test_supplier);
    qx_zvcl_get_qvr_dir_path(test_dir);
    qx_zvcl_get_qvr_dir_path(nullptr);
    EXPECT_STREQ(qx_zvcl_qvr_dir_path(), "/srv/qvr-test");
    qx_zvcl_get_qvr_dir_path(find_qvrdir);
    EXPECT_STREQ(qx_zvcl_qvr_dir_path(), find_qvrdir());
}

TEST(DirectSeam, CertificateNotAskedWithoutARemoteServer)
{
    char buf[64];
    for (const char *server : {"", "localhost"}) {
        qj_set_qvr_server(server);
        strcpy(buf, "untouched");
        EXPECT_EQ(get_zv_certificate("QVR Stovane", "zv1", buf, sizeof buf), nullptr) << server;
        EXPECT_STREQ(buf, "untouched");
    }
    qj_set_qvr_server(nullptr);
}

}  // namespace
