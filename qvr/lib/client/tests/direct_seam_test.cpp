#include "qvr/lib/client/direct_seam.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/qjexit.h"
#include "liblocal/qjhostid.h"
#include "liblocal/qjnamecache.h"
#include "liblocal/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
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

TEST(DirectSeam, CertificateNotAskedWithoutAServer)
{
    char buf[64];
    qj_set_qvr_server("");
    strcpy(buf, "untouched");
    EXPECT_EQ(get_zv_certificate("QVR Stovane", "zv1", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "untouched");
    qj_set_qvr_server(nullptr);
}

// The server host reads the appliance CA that openssl made from its own
// resources, by appliance host and by storage-unit name.
TEST(DirectSeam, TheServerHostFetchesCertificatesToo)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    const std::string dir = testutil::make_temp_dir("zvcert");
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=zvca "
                            "-keyout " + dir + "/k.pem -out " + dir + "/c.pem 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string pem = testutil::read_file(dir + "/c.pem");
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    const std::string big(4096, 'c');
    server.put(clienttest::resources(
        {{"QVR Stovane", {{"name", "zv1"}, {"serial", "S1"}, {"Root CA Certificate", pem.c_str()}}},
         {"QVR Stovane", {{"name", "zvbig"}, {"Root CA Certificate", big.c_str()}}},
         {"QVR Gridvane Shiftunit",
          {{"Shiftunit name", "su1"}, {"Root CA Certificate", pem.c_str()}}}}));
    qj_set_qvr_server("localhost");
    const struct {
        const char *type, *name;
        int msgnum;            // 0: success
        const char *expected;  // absent: the certificate
    } rows[] = {
        {"QVR Stovane", "zv1", 0, nullptr},
        {"qvr stovane", "zv1", 0, nullptr},
        {"QVR Gridvane Shiftunit", "su1", 0, nullptr},
        {"QVR Stovane", "zv2", 0, "untouched"},
        {"QVR Gridvane Shiftunit", "zv1", 0, "untouched"},
        {"QVR Stovane", "zvbig", 204224, "untouched"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.name);
        std::vector<char> buf(4096);
        strcpy(buf.data(), "untouched");
        errinfo *err = get_zv_certificate(row.type, row.name, buf.data(), 4096);
        EXPECT_EQ(err ? err->structext.id : 0, row.msgnum);
        err_free(err);
        EXPECT_EQ(std::string(buf.data()), row.expected ? row.expected : pem);
    }
    qj_set_qvr_server(nullptr);
    testutil::remove_tree(dir);
}

}  // namespace
