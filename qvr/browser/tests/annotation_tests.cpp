// Save sets chosen by annotation and the public-archives setting, asked of the
// stand-in server: its media database answers the annotation query (a continuation
// carrying the annotation too, two save sets with it, none, a failed query), its
// resource database the server's "QVR" resource.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/saveset/ss_recover.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using browser_test::TreeFixture;

// The stand-in on this network's port mapper (port 111, where the resource
// database's client looks), with its media database.
struct Annotations : TreeFixture {
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside AnnotationsPrivate only";
        TreeFixture::SetUp();
        set_up = true;
        ASSERT_TRUE(server.start(111)) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mmdb_server("localhost");
        mmdb_control(1);
        recover_state *rs = recover_state_get();
        free(rs->client);
        rs->client = strdup("jupiter");
    }
    void TearDown() override
    {
        if (!set_up)
            return;
        mmdb_control(0);
        recover_state *rs = recover_state_get();
        free(rs->client);
        rs->client = nullptr;
        TreeFixture::TearDown();
    }
    // A save set of host with the annotation; a continuation continues the last one put.
    void put(const char *host, const char *annotation, bool continuation = false, uint64_t size = 0)
    {
        ss_t ss{};
        ss.ss_size = size;
        qjui_create(&ss.ss_ssid, 6, ++count);
        if (continuation)
            ss.ss_contid = last;
        last = ss.ss_ssid;
        ss.ss_time = 1000 + count;
        ss.ss_host = const_cast<char *>(host);
        ss.ss_name = const_cast<char *>("/archive");
        ss.ss_al = attrlist_build("annotation", annotation, nullptr, nullptr);
        errinfo *e = update_ss(&ss);
        attrlist_free(ss.ss_al);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    std::string setup_error(const char *annotation)
    {
        errinfo *e = annotation_recover_setup("localhost", annotation);
        std::string text = e && e->text ? e->text : "";
        err_free(e);
        return text;
    }
    resdbt::StandIn server;
    bool set_up = false;
    uint32_t count = 0;
    qjui_t last{};
};

TEST_F(Annotations, DISABLED_OneSaveSetThatIsNoContinuationCarriesTheAnnotation)
{
    put("mars", "week 12");
    put("venus", "week 12", true);  // continues the one before: not counted
    put("mars", "week 13");
    put("mars", "week 13");
    put("pluto", "week 15");
    // The server knows mars as a client, and not pluto.
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "mars"}})));
    // The one save set is chosen: its client (not the continuation's) is refused here.
    EXPECT_EQ(setup_error("week 12"),
              "Cannot support multiple clients, annotation key 'week 12' from client `mars' and "
              "not `jupiter'\n");
    EXPECT_EQ(setup_error("week 13"),
              "More than one saveset has the annotation 'week 13' on QVR server 'localhost'\n");
    EXPECT_EQ(setup_error("week 15"),
              "Cannot find a client resource for `pluto', the client of annotation key 'week 15', "
              "on QVR server `localhost'\n");
    const std::string none = setup_error("week 14");
    EXPECT_EQ(none.rfind("Cannot find saveset with unique annotation 'week 14' on QVR server "
                         "'localhost' OR user '",
                         0),
              0u)
        << none;
    EXPECT_NE(none.find("' does not have 'Recover Local Data' privilege\n"), std::string::npos)
        << none;
    // An answer that is no list: the server's error is the caller's.
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMDBD_CONF, "error 57 77 1 index gone away\n"));
    EXPECT_EQ(setup_error("week 12"), "index gone away");
}

// The one save set with the annotation, of this client: it becomes the recover's
// save set, an entry below the browse root with its save time, in save-set mode.
TEST_F(Annotations, DISABLED_TheClientsOneSaveSetIsSetUpForRecover)
{
    put("mars", "week 20", false, 8192);
    put("jupiter", "week 21", false, 8192);
    const time_t wanted = 1000 + count;
    put("jupiter", "week 22", false, 8192);
    EXPECT_EQ(ssrecover_mode(), 0);
    EXPECT_EQ(setup_error("week 21"), "");
    EXPECT_NE(ssrecover_mode(), 0);
    const browse_entry *root = recover_state_get()->browse_root;
    ASSERT_NE(root, nullptr);
    int children = 0;
    const browse_entry *found = nullptr;
    for (const browse_entry *c = root->e_child; c; c = c->e_next, ++children)
        if (c->e_savetime == wanted)
            found = c;
    EXPECT_EQ(children, 1);
    EXPECT_NE(found, nullptr);
    clear_ssrecover_mode();
}

TEST_F(Annotations, DISABLED_PublicArchivesFollowTheServersResource)
{
    const struct {
        const char *value;  // none: no such attribute
        int enabled;
    } rows[] = {{"Enabled", 1}, {"Disabled", 0}, {nullptr, 0}};
    for (const auto &r : rows) {
        server.clear();
        attr *a = attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr);
        if (r.value)
            attrlist_set(&a, "public archives", r.value);
        server.put(reslist_new(nullptr, a));
        EXPECT_EQ(public_archives_enabled("localhost"), r.enabled) << (r.value ? r.value : "none");
    }
    // A server that cannot be reached keeps archives private.
    EXPECT_EQ(public_archives_enabled("no-such-host.invalid"), 0);
}

TEST(AnnotationsPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("Annotations.DISABLED_*");
}

}  // namespace
