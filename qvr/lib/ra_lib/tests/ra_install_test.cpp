// Registering and removing the agent's resource in the stand-in server's
// client database (its client execution service): create once, a second
// create a notice, delete every match, delete of none a notice.
#include <gtest/gtest.h>

#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/ra_lib/ra_install.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

// The agent's own attributes, as an agent's hook gives them.
attr *ra_plugin_attrs()
{
    attr *attrs = nullptr;
    attrlist_set(&attrs, "name", "install test agent");
    attrlist_set(&attrs, "backup type", "DB2");
    return attrs;
}

namespace {

int agent_resources()
{
    resdb *db = nullptr;
    errinfo *err = qvr_ladb_net("localhost", &db);
    EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
    if (!db)
        return -1;
    attr *q = attrlist_build("type", "QVR remote agent", nullptr, nullptr);
    reslist *found = nullptr;
    err = resdb_query(db, q, nullptr, 100, &found);
    EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
    const int n = reslist_count(found);
    if (found) {
        const attr *exe = attrlist_find(found->res.attrs, "remote agent executable");
        EXPECT_NE(exe, nullptr);
        if (exe && exe->values) {
            EXPECT_STREQ(exe->values->text, "krixtestagent");
        }
        const attr *version = attrlist_find(found->res.attrs, "remote agent protocol version");
        EXPECT_NE(version, nullptr);
    }
    reslist_free(found);
    attrlist_free(q);
    err_free(db->ops->close(db));
    return n;
}

TEST(RaInstall, CreateOnceDeleteAllMatches)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    const std::string dir = testutil::make_temp_dir("rainst");
    int status = -1;
    std::string out = testutil::capture_stderr(dir + "/e1", [&] {
        status = ra_lib_install_resource("/opt/bin/krixtestagent", RA_INSTALL_CREATE);
    });
    EXPECT_EQ(status, 0) << out;
    // The attributes are dumped only at a debug level.
    EXPECT_EQ(out.find("install test agent"), std::string::npos) << out;
    EXPECT_EQ(agent_resources(), 1);
    out = testutil::capture_stderr(dir + "/e2", [&] {
        status = ra_lib_install_resource("/opt/bin/krixtestagent", RA_INSTALL_CREATE);
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("The remote agent resource with the same values already exists."),
              std::string::npos)
        << out;
    EXPECT_EQ(agent_resources(), 1);

    // A second matching resource made by someone else: -u deletes both.
    attr *attrs = ra_plugin_attrs();
    attrlist_set(&attrs, "type", "QVR remote agent");
    attrlist_set(&attrs, "remote agent protocol version", "1");
    attrlist_set(&attrs, "remote agent executable", "krixtestagent");
    attrlist_set(&attrs, "comment", "another");
    server.put(reslist_new(nullptr, attrs));
    EXPECT_EQ(agent_resources(), 2);
    out = testutil::capture_stderr(dir + "/e3", [&] {
        status = ra_lib_install_resource("krixtestagent", RA_INSTALL_DELETE);
    });
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(agent_resources(), 0);
    out = testutil::capture_stderr(dir + "/e4", [&] {
        status = ra_lib_install_resource("krixtestagent", RA_INSTALL_DELETE);
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("The specified remote agent resource does not exist."), std::string::npos)
        << out;
}

TEST(RaInstall, NoDatabaseIsStatusOne)
{
    resdbt::Tree tree;
    const std::string dir = testutil::make_temp_dir("rainst");
    int status = -1;
    testutil::capture_stderr(dir + "/e", [&] {
        status = ra_lib_install_resource("krixtestagent", RA_INSTALL_CREATE);
    });
    EXPECT_EQ(status, 1);
}

}  // namespace
