// The cloud gateway's set options from the server's "QVR Skyvane" resource:
// a Client Direct save to a Skyvane device (and a recover from one) takes
// the options of the resource whose hosts name the device host, and they
// reach the stand-in gateway library as its setOption calls (its call log).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/direct/tests/dfr_testfile.h"
#include "qvr/lib/direct/tests/dfsave_fixture.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"

namespace {

// Publishes two "QVR Skyvane" resources, for hosts gw1 and gw2, and follows their option strings
// through a save and a recover. The fixture fills the resource server and the gateway's host
// directories. Each test then scripts the media daemon with a device line, opens the connection,
// and compares the options kept in the record with the setOption lines in the gateway's call log.
// The session's server name decides whether the resources are consulted, so the tests set it
// themselves and TearDown clears it.
class SkyvaneOptions : public dfsavet::Road {
protected:
    void SetUp() override
    {
        dfsavet::Road::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        reslist *list = nullptr;
        for (attr *a :
             {resdbt::attrs_of("QVR Skyvane",
                               {{"name", "vault-east"},
                                {"hosts", "gw1"},
                                {"Skyvane skyfs set options", "readAheadKB=512,writeBehind=on"}}),
              resdbt::attrs_of("QVR Skyvane", {{"name", "vault-west"},
                                               {"hosts", "gw2"},
                                               {"Skyvane skyfs set options", "readAheadKB=64"}})}) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        server.put(list);
        mkdir((dir_ + "/sky/hosts/gw2").c_str(), 0755);
        mkdir((dir_ + "/sky/hosts/gw2/fs").c_str(), 0755);
        // gw3 gets a directory and a user like gw2 but no resource, which makes it the host that
        // connects without options.
        mkdir((dir_ + "/sky/hosts/gw3").c_str(), 0755);
        mkdir((dir_ + "/sky/hosts/gw3/fs").c_str(), 0755);
        put("sky/hosts/gw2/users", "alice secret\n");
        put("sky/hosts/gw3/users", "alice secret\n");
    }
    void TearDown() override
    {
        // The tests fill qvr_server with strdup, so it is freed and nulled here, leaving no
        // dangling name for a later test.
        qvr_t *t = get_qvr_t_varp();
        std::free(t->qvr_server);
        t->qvr_server = nullptr;
        dfsavet::Road::TearDown();
    }
    // The gateway's setOption calls of the resources' keys.
    std::vector<std::string> set_options()
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ + "/sky/calls");
        // rfind at position 0 is a starts-with test, and the space after the key keeps longer key
        // names out. Lines stay in log order, and a log that does not exist gives an empty vector.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("skyfs_setOption readAheadKB ", 0) == 0 ||
                line.rfind("skyfs_setOption writeBehind ", 0) == 0)
                out.push_back(line);
        return out;
    }
};

TEST_F(SkyvaneOptions, TheDeviceHostsResourceOptionsReachTheGateway)
{
    const struct {
        const char *server;  // the session's server, absent: no database to ask
        const char *host;
        const char *options;  // what the record keeps
        std::vector<std::string> calls;
    } rows[] = {
        {"localhost",
         "gw1",
         "readAheadKB=512,writeBehind=on",
         {"skyfs_setOption readAheadKB 512", "skyfs_setOption writeBehind on"}},
        {"localhost", "gw2", "readAheadKB=64", {"skyfs_setOption readAheadKB 64"}},
        {"localhost", "gw3", nullptr, {}},
        {nullptr, "gw1", nullptr, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.host) + (row.server ? " with a server" : " without"));
        // Without this, gw1's two lines could still be in the log when gw2 expects just one.
        std::remove((dir_ + "/sky/calls").c_str());
        qvr_t *t = get_qvr_t_varp();
        std::free(t->qvr_server);
        t->qvr_server = row.server ? strdup(row.server) : nullptr;

        // What the save set-up asks for.
        val *opts = reinterpret_cast<val *>(1);
        // opts starts as the non-null value 1, so the null expected for gw3 and for the row
        // without a server has to be written by the call itself.
        ASSERT_EQ(retrieve_setoptions_from_resdb(&opts, row.host), nullptr);
        if (row.options) {
            ASSERT_NE(opts, nullptr);
            EXPECT_STREQ(opts->text, row.options);
            // The option string is kept whole: "readAheadKB=512,writeBehind=on" is one value here,
            // yet shows up as two setOption calls once connected.
            EXPECT_EQ(opts->next, nullptr);
        } else {
            EXPECT_EQ(opts, nullptr);
        }
        vallist_free(opts);

        mmd(std::string("device Skyvane ") + row.host +
            " /gwpath alice secret 131072\ndfapath /ss77\n");
        // Cleared first, so that the record read back below is one this set-up stored.
        t->sc.sc_xdr.x_public = nullptr;
        ssid_t id{};
        qjui_create(&id, 1, 77);
        ASSERT_EQ(dfsave_setup(&t->sc, nullptr, &id), 1)
            << ::testing::PrintToString(dfsavet::posted());
        auto *d = static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->skv, nullptr);
        if (row.options) {
            ASSERT_NE(d->skv->options, nullptr);
            EXPECT_STREQ(d->skv->options->text, row.options);
        } else {
            EXPECT_EQ(d->skv->options, nullptr);
        }
        EXPECT_EQ(set_options(), row.calls);
        // Freeing the record must also end its cloud session, so the count is back at 0 before the
        // next row connects.
        free_dfile_info_t(&t->sc, d);
        EXPECT_EQ(dfa_skv_sessions(), 0);
    }
}

// A recover from the cloud device takes the same options for its connection.
TEST_F(SkyvaneOptions, ARecoverFromTheCloudConnectsWithThem)
{
    const dfrtest::Record rec{"gamma", dfrtest::noise(90000, 5)};
    const dfrtest::SaveFile file(1 << 18, {{4096, rec}});
    file.write(dir_ + "/sky/hosts/gw1/fs/ss");
    // With a server, recovers go direct only for a client it enables.
    char me[256] = "";
    // The permission is looked up by client name, so the resource has to carry this machine's own
    // host name.
    ASSERT_EQ(qj_gethostname(me, sizeof me), 0);
    reslist *client = nullptr;
    resource res{resdbt::attrs_of("QVR client", {{"name", me}, {"Client direct", "Enabled"}}), {}};
    reslist_add(&client, &res);
    server.put(client);
    get_qvr_t_varp()->qvr_server = strdup("localhost");
    std::string rules = "device Skyvane gw1 /vol alice secret 0\ndfrlist 9 /ss 1700000000 42";
    // Each chunk adds its low and high bounds to the still open dfrlist line, which the newline
    // passed to mmd ends.
    for (const clist_t &c : file.chunks)
        rules += " " + std::to_string(c.low) + " " + std::to_string(c.high);
    mmd(rules + "\n");
    std::remove((dir_ + "/sky/calls").c_str());
    rlist_t list{};
    qjui_create(&list.ssid, 1, 42);
    char host[] = "localhost";
    recstream_info rs{host, 5, 9, &list, nullptr};
    dfa_set_rs_info(9, &list, nullptr);
    XDR *in = nullptr;
    errinfo *err = mm_retrieve_rs_info(handle, 9, &rs, &in);
    ASSERT_EQ(err, nullptr) << resdbt::text_of(err) << mmd_log();
    ASSERT_NE(in, nullptr);
    // A stream alone does not prove a direct recover; the record behind it does, and it holds the
    // gateway connection checked next.
    drfile_info_t *r = dfr_record_of(in);
    ASSERT_NE(r, nullptr) << "not a Client Direct stream" << mmd_log();
    ASSERT_NE(r->skv, nullptr);
    ASSERT_NE(r->skv->options, nullptr);
    EXPECT_STREQ(r->skv->options->text, "readAheadKB=512,writeBehind=on");
    EXPECT_EQ(set_options(), (std::vector<std::string>{"skyfs_setOption readAheadKB 512",
                                                       "skyfs_setOption writeBehind on"}));
    dfrtest::Record got;
    ASSERT_TRUE(dfrtest::decode(in, &got));
    // The decoded record is encoded again and its digest compared with that of the file's ranges,
    // so the options are shown not to disturb the data.
    EXPECT_EQ(dfrtest::sha256_of(dir_, dfrtest::reencode({got})),
              file.ranges_sha256(dir_ + "/sky/hosts/gw1/fs/ss"));
    xdrimmediate_detach(in);
}

}  // namespace
