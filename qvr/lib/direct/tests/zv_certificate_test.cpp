// Appliance root certificates made by openssl, fetched from the server's resources.
#include "qvr/lib/direct/zv_certificate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/fresh_process.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Resources of the given types and pairs, in order.
reslist *resources(std::initializer_list<std::pair<const char *, resdbt::Pairs>> list)
{
    reslist *head = nullptr;
    reslist **tail = &head;
    for (auto &[type, pairs] : list) {
        *tail = reslist_new(nullptr, resdbt::attrs_of(type, pairs));
        tail = &(*tail)->next;
    }
    return head;
}

TEST(ZvCertificate, CertificateNotAskedWithoutAServer)
{
    // A server name once set stays for the process: only a new one has none.
    if (!testutil::in_fresh_process())
        return;
    char buf[64];
    qj_set_qvr_server("");
    strcpy(buf, "untouched");
    EXPECT_EQ(get_zv_certificate("QVR Stovane", "zv1", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "untouched");
    qj_set_qvr_server(nullptr);
}

// The server host reads the appliance CA that openssl made from its own
// resources, by appliance host and by storage-unit name.
TEST(ZvCertificate, TheServerHostFetchesCertificatesToo)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    const std::string dir = testutil::make_temp_dir("zvcert");
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=zvca "
                            "-keyout " +
                            dir + "/k.pem -out " + dir + "/c.pem 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string pem = testutil::read_file(dir + "/c.pem");
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    const std::string big(4096, 'c');
    server.put(resources(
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
