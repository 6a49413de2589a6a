// The cluster questions that need client names, against the stand-in cluster tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/net/qjhostid.h"
#include "liblocal/net/qjsocket.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/clientname_db.h"
#include "qvr/lib/client/clu_pathbuild.h"
#include "qvr/lib/cluster/clu_pathown.h"
#include "qvr/lib/cluster/cluster.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/cluster_fixture.h"
#include "testutil/resdb_fixture.h"

namespace {

class ClientClusterTree : public clutest::ClusterTree {
protected:
    void SetUp() override
    {
        clutest::ClusterTree::SetUp();
        clus_startmode_reset();
    }
    void TearDown() override
    {
        clus_startmode_reset();
        clutest::ClusterTree::TearDown();
    }
};

std::string local_host()
{
    char buf[256];
    return qj_getlocalhost(buf, sizeof buf);
}

TEST_F(ClientClusterTree, SeveralLocalOwnersOfOnePath)
{
    const auto p = mounted({"shared"});
    zqmap("clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + p[0] +
          ";\nhostname: 127.0.0.3;\nowned paths: " + p[0] + ";\n");
    char buf[256] = "untouched";
    errinfo *err = determine_host_by_path(p[0].c_str(), buf, sizeof buf);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(buf, "untouched");
    // Both owners are known as clients here (numeric hosts answer for
    // themselves), so the caller must choose one.
    EXPECT_EQ(err->structext.id, 80485);
    EXPECT_EQ(err->code, 55000);
    const char *text = render_structext(nullptr, &err->structext);  // a rendering buffer
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              "Path `" + p[0] +
                  "' has multiple owners: `127.0.0.2, 127.0.0.3', which are "
                  "defined in Corvane server. Please define only one of them as a Corvane client "
                  "resource or use the -c option to specify one of them.\n");
    msg_free(err);
    EXPECT_EQ(clu_pathl_hostpath_match("127.0.0.3", p[0].c_str(), clu_hostname_cmp), 1);
    EXPECT_EQ(clu_pathl_hostpath_match("127.0.0.4", p[0].c_str(), clu_hostname_cmp), 0);

    // Owners that are one client answer that client.
    val *aliases = nullptr;
    vallist_add(&aliases, "127.0.0.2");
    vallist_add(&aliases, "127.0.0.3");
    ASSERT_EQ(update_clients_list_cache("vc-both", aliases), nullptr);
    vallist_free(aliases);
    strcpy(buf, "untouched");
    err = determine_host_by_path(p[0].c_str(), buf, sizeof buf);
    EXPECT_EQ(err, nullptr);
    msg_free(err);
    EXPECT_STREQ(buf, "vc-both");
    free_client_hostlist_cache();
}

TEST_F(ClientClusterTree, WithoutAClusterTheOwnerIsThisHostAndTheSwitchStopsTheBuild)
{
    clu_init();
    ASSERT_EQ(Clu_cluster_type.load(), CLU_TYPE_NONE);
    char buf[256] = "";
    ASSERT_EQ(determine_host_by_path(r.c_str(), buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), local_host());

    // With the query switch on before the process reads it, nothing is built.
    setenv("NO_CLU_QUERY", "TRUE", 1);
    get_qvr_p_varp()->clu_decided = 0;
    clu_pathl_create(nullptr, nullptr);
    EXPECT_EQ(clu_is_pathl_created(), 0);
}

TEST_F(ClientClusterTree, PathListBuildGivesEachLocalSaveSetItsOwner)
{
    const auto p = mounted({"vdata", "local1"});
    // The file-system table names only the node's own file system; the
    // virtual host's mount comes in through the cluster layer.
    clutest::write_file(r + "/etc/fstab", "/dev/test1 " + p[1] + " ext4 defaults 0 0\n");
    zqmap("clu_type: QVR_ZQ_TYPE;\nnodename: node7;\nhostname: 127.0.0.2;\nowned paths: " + p[0] +
          ";\n");
    clu_pathl_create(nullptr, nullptr);
    std::vector<std::pair<std::string, std::string>> seen;
    clu_pathl *cursor = nullptr;
    char host[256];
    for (int i = 0; pathlist_get_hostname(i, host, &cursor); ++i)
        seen.emplace_back(cursor->path, host);
    std::sort(seen.begin(), seen.end());  // the mount reader's order is its own
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{p[1], "node7"},
                                                                      {p[0], "127.0.0.2"}}));
    clu_pathl_create(nullptr, nullptr);  // built already: unchanged
    EXPECT_EQ(clu_is_pathl_created(), 1);
    clu_pathl_free();

    // A given handle becomes the client-name database when there is none.
    resdb *db = resdbt::dir_with(r + "/data/names", nullptr);
    ASSERT_NE(db, nullptr);
    set_clientname_db(nullptr);
    clu_pathl_create(nullptr, db);
    EXPECT_EQ(clu_is_pathl_created(), 1);
    EXPECT_EQ(get_clientname_db(), db);
    clu_pathl_free();
    set_clientname_db(nullptr);
    EXPECT_EQ(db->ops->close(db), nullptr);
    unlink((r + "/etc/fstab").c_str());
}

TEST_F(ClientClusterTree, StartModeFollowsTheResourceDirectorysOwner)
{
    const std::string resdir = find_qvrresdir();
    testutil::run_output("mkdir -p '" + resdir + "'");
    const auto other = mounted({"other"});
    // The resource directory is a file system of its own, as a virtual host's would be.
    clutest::write_file(r + "/etc/mtab", testutil::read_file(r + "/etc/mtab") + "/dev/testres " +
                                             resdir + " ext4 rw 0 0\n");
    const std::string zq = "clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: ";
    const struct {
        bool cluster_mode;
        std::string map;  // the cluster tool's map, or none installed
        int mode;
    } cases[] = {
        {false, "", SM_STANDALONE},
        {true, "", SM_CLUSTER_NODE},  // no cluster software answers
        {true, zq + resdir + ";\n", SM_CLUSTER},
        {true, zq + other[0] + ";\n", SM_CLUSTER_NODE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        clu_reset();
        clus_startmode_reset();
        unsetenv("NO_CLU_QUERY");  // a host found outside a cluster sets it
        unlink((sbin + "/zqmap").c_str());
        if (!c.map.empty())
            zqmap(c.map);
        clu_init();  // as a program's start does; the start mode reads the type as it is
        const std::string mark = r + "/data/Corvane.clustersvr";
        if (c.cluster_mode)
            clutest::write_file(mark, "");
        else
            unlink(mark.c_str());
        // The answer is kept, so the start mode's own question gets it too.
        ASSERT_EQ(clu_is_cluster_mode("Corvane", (r + "/data/").c_str()), c.cluster_mode ? 1 : 0);
        EXPECT_EQ(clus_startmode(), c.mode);
    }
}

}  // namespace
