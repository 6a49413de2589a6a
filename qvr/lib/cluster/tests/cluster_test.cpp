// The dispatcher and both back ends against the stand-in cluster tools.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "liblocal/net/qjcluster.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/net/qjsocket.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/cluster/clu_mapfile.h"
#include "qvr/lib/cluster/clu_mcsg.h"
#include "qvr/lib/cluster/clu_pathown.h"
#include "qvr/lib/cluster/cluster.h"
#include "testutil/cluster_fixture.h"
#include "testutil/test_clock.h"

namespace {

using clutest::ClusterTree;

std::string local_host()
{
    char buf[256];
    return qj_getlocalhost(buf, sizeof buf);
}

std::string owner(const std::string &path)
{
    char buf[256];
    return clu_pathl_gethost(path.c_str(), buf, sizeof buf);
}

// How many times the stand-in tools have hung (a line each in these files).
std::vector<std::string> Hung_files;
int hung_tools()
{
    int n = 0;
    for (const std::string &f : Hung_files) {
        const std::string text = testutil::read_file(f);
        n += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    return n;
}

// The clock of a run whose tools may hang: each reading while one hangs is a
// step later than the last, so a wait that took its deadline from a reading
// made just before the hang still reaches it.
std::atomic<int> Hung_reads{0};
int hung_steps()
{
    return hung_tools() > 0 ? ++Hung_reads : Hung_reads.load();
}

// Whether the exclusive cluster lock can be had within a minute, a limit
// that only stops a hang (a lock left held leaves the asking thread
// blocked, not the test).
bool lock_free()
{
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> f = done->get_future();
    std::thread([done] {
        const bool ok = clu_lock_exclusive();
        if (ok)
            clu_unlock();
        done->set_value(ok);
    }).detach();
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready && f.get();
}

TEST_F(ClusterTree, MapFileClusterOwnsItsPathsThroughTheDispatcher)
{
    const auto p = mounted({"data1", "data2", "plain"});
    zqmap("# map\nclu_type: QVR_ZQ_TYPE;\nnodename: node7;\nhostname: 127.0.0.2;\n"
          "owned paths: " +
          p[0] + ", " + p[1] + ";\n");
    testutil::run_output("mkdir -p '" + p[0] + "/x'");

    EXPECT_EQ(clu_is_cluster_host(), 0);  // no detection has run yet
    EXPECT_EQ(owner(p[0] + "/x"), "127.0.0.2");
    EXPECT_EQ(Clu_cluster_type.load(), CLU_TYPE_ZQ);
    EXPECT_EQ(clu_is_cluster_host(), 1);
    EXPECT_EQ(owner(p[1]), "127.0.0.2");
    EXPECT_EQ(owner(p[2]), local_host());                 // not in the map
    EXPECT_EQ(owner(r + "/data/missing"), local_host());  // cannot be made canonical
    char buf[256];
    EXPECT_STREQ(clu_pathl_gethost(nullptr, buf, sizeof buf), "node7");
    // A relative path not there yet is taken from the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(p[0].c_str()), 0);
    const char *rel = get_vhost_by_path_zq("not-yet/y", buf, sizeof buf);
    const std::string rel_owner = rel ? rel : "";
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rel_owner, "127.0.0.2");

    // Without a "local" line every virtual host of the map is local.
    EXPECT_EQ(clu_is_localvirthost("127.0.0.2"), 1);
    EXPECT_EQ(clu_is_localvirthost("127.0.0.9"), 0);
    EXPECT_STREQ(clu_get_local_vhost_list(1), "127.0.0.2");
    EXPECT_EQ(clu_get_local_vhost_list(0), nullptr);

    // The mount entries the portability layer adds: the two owned mounts.
    std::vector<std::string> dirs;
    void *cursor = nullptr;
    while (qj_mntent *e = clu_get_vhost_mntent(&cursor))
        dirs.push_back(e->mnt_dir);
    EXPECT_EQ(dirs, (std::vector<std::string>{p[1], p[0]}));
    EXPECT_EQ(zqmap_runs(), 1);  // read once per process
    EXPECT_TRUE(lock_free());
}

// A virtual host asked before any other cluster call runs the detection
// first (the portability layer's hook asks this on a fresh process).
TEST_F(ClusterTree, AVirtualHostAskedFirstRunsTheDetection)
{
    const auto p = mounted({"data1"});
    zqmap("# map\nclu_type: QVR_ZQ_TYPE;\nnodename: node7;\nhostname: 127.0.0.2;\n"
          "owned paths: " +
          p[0] + ";\n");
    EXPECT_EQ(clu_is_localvirthost("127.0.0.2"), 1);
    EXPECT_EQ(clu_is_localvirthost("127.0.0.9"), 0);
    EXPECT_EQ(zqmap_runs(), 1);
}

TEST_F(ClusterTree, MapTextCases)
{
    const auto p = mounted({"data", "data/db", "database", "a", "b"});
    struct Case {
        std::string map;
        std::string path;
        std::string want_owner;  // "" : the local host
        int local_owners;        // clu_pathl_getvhosts_zq
        int cluster_host;
    } cases[] = {
        // A longer owned path wins; ownership ends at a component boundary.
        {"clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + p[0] +
             ";\n"
             "hostname: 127.0.0.3;\nowned paths: " +
             p[1] + ";\n",
         p[1] + "/x", "127.0.0.3", 1, 1},
        {"clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + p[0] + ";\n", p[2], "", 0,
         1},
        // Not active here: still the owner, but no local owner.
        {"clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nlocal: FALSE;\nowned paths: " + p[0] +
             ";\n",
         p[0], "127.0.0.2", 0, 1},
        // A cluster name owns every path, unchecked.
        {"clu_type: QVR_ZQ_TYPE;\nclu_name: clu1;\nhostname: 127.0.0.2;\n"
         "owned paths: /nowhere;\n",
         p[2], "clu1", 0, 1},
        // Another cluster type: a node, but the map stops there.
        {"clu_type: OTHER;\nhostname: 127.0.0.2;\nowned paths: " + p[0] + ";\n", p[0], "", 0, 1},
        // Without the final ';' the second path is lost.
        {"clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + p[3] + ", " + p[4] + "\n",
         p[4], "", 0, 1},
        // A character device needs no mount.
        {"clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: /dev/null;\n", "/dev/null",
         "127.0.0.2", 1, 1},
        // Unmounted and unresolvable entries are left out.
        {"clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + r +
             ";\n"
             "hostname: no-such-host.invalid;\nowned paths: " +
             p[0] + ";\n",
         p[0], "", 0, 1},
    };
    for (const Case &c : cases) {
        clu_reset();
        zqmap(c.map);
        SCOPED_TRACE(c.map);
        EXPECT_EQ(clu_is_cluster_host_zq(), c.cluster_host);
        char buf[256] = "x";
        char *got = get_vhost_by_path_zq(c.path.c_str(), buf, sizeof buf);
        EXPECT_EQ(got ? std::string(got) : std::string(), c.want_owner);
        char *names[CLU_MAX_VHOSTS];
        const int n = clu_pathl_getvhosts_zq(c.path.c_str(), names, 256);
        EXPECT_EQ(n, c.local_owners);
        for (int i = 0; i < n; ++i)
            free(names[i]);
    }
}

TEST_F(ClusterTree, LineSizeSettingDecidesWhereLongLinesBreak)
{
    const auto p = mounted({"data1"});
    // A comment of 4095 characters with a rival type line behind it.
    const std::string map = "#" + std::string(4094, 'x') +
                            "clu_type: OTHER;\nclu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\n"
                            "owned paths: " +
                            p[0] + ";\n";
    struct Case {
        const char *setting;
        const char *owner;  // "" : none
    } cases[] = {{"100", ""}, {"junk", ""}, {"8192", "127.0.0.2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        clu_reset();
        setenv("QVR_ZQMAP_LINE_SIZE", c.setting, 1);
        zqmap(map);
        char buf[256] = "";
        const char *got = get_vhost_by_path_zq(p[0].c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(got ? got : ""), c.owner);
    }
    unsetenv("QVR_ZQMAP_LINE_SIZE");
}

TEST_F(ClusterTree, NoClusterSetsTheQuerySwitchAndAsksNothingLater)
{
    clu_init();
    EXPECT_EQ(Clu_cluster_type.load(), CLU_TYPE_NONE);
    ASSERT_NE(getenv("NO_CLU_QUERY"), nullptr);
    EXPECT_STREQ(getenv("NO_CLU_QUERY"), "TRUE");
    EXPECT_EQ(owner(r), local_host());
    EXPECT_EQ(clu_get_local_vhost_list(1), nullptr);
    // This host owns every path; without a host or a path nobody does.
    EXPECT_EQ(clu_pathl_hostpath_match(local_host().c_str(), r.c_str(), nullptr), 1);
    EXPECT_EQ(clu_pathl_hostpath_match(local_host().c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(clu_pathl_hostpath_match(nullptr, r.c_str(), nullptr), 0);

    // Set in any case, the switch keeps a present map program from running.
    clu_reset();
    setenv("NO_CLU_QUERY", "true", 1);
    const auto p = mounted({"data1"});
    zqmap("clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + p[0] + ";\n");
    clu_init();
    EXPECT_EQ(clu_is_cluster_host(), 0);
    EXPECT_EQ(zqmap_runs(), 0);
    EXPECT_STREQ(getenv("NO_CLU_QUERY"), "true");

    // Any other value lets detection run and stays as the caller set it.
    clu_reset();
    setenv("NO_CLU_QUERY", "false", 1);
    clu_init();
    EXPECT_EQ(Clu_cluster_type.load(), CLU_TYPE_ZQ);
    clu_reset();
    unlink((sbin + "/zqmap").c_str());
    clu_init();
    EXPECT_EQ(Clu_cluster_type.load(), CLU_TYPE_NONE);
    EXPECT_STREQ(getenv("NO_CLU_QUERY"), "false");
    unsetenv("NO_CLU_QUERY");
}

TEST_F(ClusterTree, HungOrGarbagePrintingToolsGiveNoCluster)
{
    const auto p = mounted({"data1"});
    const std::string map = "clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + p[0] +
                            ";\n";
    std::string garbage;
    unsigned x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        garbage.push_back(static_cast<char>(x >> 16));
    }
    struct Case {
        const char *what;
        std::string zq;  // empty: no map program
        bool hang;
        std::string node;  // cmviewcl -l node; empty: no ServiceGuard
    } cases[] = {
        {"map program hangs after a valid map", map, true, ""},
        {"map program prints garbage", garbage, false, ""},
        {"cmviewcl hangs after saying up", "", true, "NODE STATUS STATE\nvm up running\n"},
        {"cmviewcl prints garbage", "", false, garbage},
    };
    Hung_files = {sbin + "/zqmap.hung", cmbin + "/cmviewcl.hung"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clu_reset();
        unsetenv("NO_CLU_QUERY");
        for (const std::string &f :
             {sbin + "/zqmap", cmbin + "/cmviewcl", Hung_files[0], Hung_files[1]})
            unlink(f.c_str());
        if (!c.zq.empty()) {
            zqmap(c.zq);
            if (c.hang)
                clutest::write_file(sbin + "/zqmap.hang", "");
        }
        if (!c.node.empty()) {
            mcsg(c.node, "PACKAGE STATUS\npkgA up\n", "pkgA:127.0.0.2:" + p[0] + "\n");
            if (c.hang)
                clutest::write_file(cmbin + "/cmviewcl.hang", "");
        }
        {
            // The limit of 10 s passes once a tool hangs; a garbage printer is
            // judged on a clock that stands still.
            Hung_reads = 0;
            testutil::ClockSteps clock(hung_steps, int64_t{10} * 1000000);
            EXPECT_EQ(owner(p[0]), local_host());
        }
        EXPECT_EQ(hung_tools() > 0, c.hang);
        EXPECT_EQ(Clu_cluster_type.load(), CLU_TYPE_NONE);
        EXPECT_STREQ(getenv("NO_CLU_QUERY"), "TRUE");
        EXPECT_TRUE(lock_free());
        unlink((sbin + "/zqmap.hang").c_str());
        unlink((cmbin + "/cmviewcl.hang").c_str());
    }
}

TEST_F(ClusterTree, ServiceGuardNodeOwnsPackagePaths)
{
    const auto p = mounted({"mnt", "mnt/a", "mnt/ab", "unmounted_parent"});
    testutil::run_output("mkdir -p '" + p[1] + "/x/y' '" + r + "/data/notmounted'");
    mcsg("NODE STATUS STATE\nvm up running\n",
         "CLUSTER STATUS\nclu up\nPACKAGE STATUS STATE\npkgA up running\npkgB up running\n",
         "# packages\nQVR_CLUSTER_DELIMITER=|\n"
         "pkgA|127.0.0.2|" +
             p[1] + "|" + r +
             "/data/notmounted\n"
             "pkgB|127.0.0.3|" +
             p[0] + "|" + p[1] +
             "\n"
             "pkgZ|127.0.0.4|" +
             p[2] + "\n");

    EXPECT_EQ(owner(p[1] + "/x/y"), "127.0.0.2");  // the longer mount path
    EXPECT_EQ(Clu_cluster_type.load(), CLU_TYPE_NATIVE);
    EXPECT_EQ(owner(p[2]), "127.0.0.3");  // /mnt/ab is under /mnt only
    EXPECT_EQ(owner(r + "/data/notmounted"), local_host());
    EXPECT_EQ(owner(p[1] + "/missing"), local_host());  // must exist
    EXPECT_EQ(clu_is_localvirthost("127.0.0.3"), 1);
    EXPECT_EQ(clu_is_localvirthost("127.0.0.4"), 0);  // pkgZ was not listed
    EXPECT_STREQ(clu_get_local_vhost_list(1), "127.0.0.2");
    EXPECT_STREQ(clu_get_local_vhost_list(0), "127.0.0.3");
    EXPECT_EQ(clu_get_local_vhost_list(0), nullptr);
    std::vector<std::string> dirs;
    void *cursor = nullptr;
    while (qj_mntent *e = clu_get_vhost_mntent(&cursor))
        dirs.push_back(e->mnt_dir);
    EXPECT_EQ(dirs, (std::vector<std::string>{p[0], p[1]}));
    EXPECT_EQ(cursor, nullptr);  // the mount table is closed at the end

    // The node query names this node as one argument and runs in the C locale.
    const std::string log = testutil::read_file(cmbin + "/cmviewcl.log");
    char name[256] = "";
    qj_gethostname(name, sizeof name);
    EXPECT_NE(log.find(std::string("arg=-l\narg=node\narg=-n\narg=") + name + "\nLC_ALL=C\n"),
              std::string::npos)
        << log;

    // A node that is down is no cluster node.
    clu_reset();
    clutest::write_file(cmbin + "/cmviewcl.node", "NODE STATUS STATE\nvm down halted\n");
    EXPECT_EQ(owner(p[1]), local_host());
    EXPECT_EQ(clu_is_cluster_host(), 0);

    // The bypass switch builds no tables.
    clu_reset();
    setenv("QJMO_BYPASS_CMGETCONF", "1", 1);
    char buf[256] = "";
    EXPECT_EQ(get_vhost_by_path_hp(p[1].c_str(), buf, sizeof buf), 0);
    unsetenv("QJMO_BYPASS_CMGETCONF");
}

TEST_F(ClusterTree, CacheFileIsUsedOnlyWhenTrusted)
{
    const auto p = mounted({"data1"});
    zqmap("clu_type: QVR_ZQ_TYPE;\n# comment\n\nhostname: 127.0.0.2;\nowned paths: " + p[0] +
          ";\n");
    ASSERT_EQ(clu_build_cache_zq(), 1);
    char cache[4096];
    get_zq_map_cache_fname(cache, sizeof cache);
    EXPECT_EQ(std::string(cache), tmpdir + "/zqmap.out");
    EXPECT_EQ(testutil::read_file(cache),
              "clu_type: QVR_ZQ_TYPE;\nhostname: 127.0.0.2;\nowned paths: " + p[0] + ";\n");
    EXPECT_EQ(zqmap_runs(), 1);

    struct Case {
        const char *what;
        void (*spoil)(const std::string &cache, const std::string &other);
        int runs;  // map program runs for the read
    } cases[] = {
        {"own file", [](const std::string &, const std::string &) {}, 0},
        {"writable by others",
         [](const std::string &c, const std::string &) { chmod(c.c_str(), 0666); }, 1},
        {"symbolic link",
         [](const std::string &c, const std::string &o) {
             rename(c.c_str(), o.c_str());
             symlink(o.c_str(), c.c_str());
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(clu_build_cache_zq(), 1);
        c.spoil(cache, tmpdir + "/elsewhere");
        clutest::write_file(sbin + "/zqmap.runs", "");
        clu_zq_reset();
        char buf[256] = "";
        EXPECT_NE(get_vhost_by_path_zq(p[0].c_str(), buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, "127.0.0.2");
        EXPECT_EQ(zqmap_runs(), c.runs);
        unlink(cache);
    }
    EXPECT_EQ(clu_unlink_cache_file_zq(), 0);  // gone already
}

TEST_F(ClusterTree, PathListKeepsOrderAndOwners)
{
    clu_init();  // no cluster here
    for (const char *path : {"/a", "/b", "/c"})
        clu_pathl_addpath(path);
    clu_pathl_addvirthosts();
    clu_pathl_finalize();
    pathlist_add_a_clushost("/b", "vhost-b");
    pathlist_add_a_clushost("/b", nullptr);  // a missing argument changes nothing
    pathlist_add_a_clushost(nullptr, "vhost-x");
    std::vector<std::pair<std::string, std::string>> seen;
    clu_pathl *cursor = nullptr;
    char host[256];
    for (int i = 0; pathlist_get_hostname(i, host, &cursor); ++i)
        seen.emplace_back(cursor->path, host);
    const std::string me = local_host();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"/a", me},
                                                                      {"/b", "vhost-b"},
                                                                      {"/c", me}}));
    clu_pathl *none = nullptr;
    EXPECT_EQ(pathlist_get_hostname(1, host, &none), 0);

    char **mounts = nullptr;
    clu_pathl_getmounts(me.c_str(), &mounts);
    ASSERT_NE(mounts, nullptr);
    EXPECT_STREQ(mounts[0], "/a");
    EXPECT_STREQ(mounts[1], "/c");
    EXPECT_EQ(mounts[2], nullptr);
    for (char **m = mounts; *m; ++m)
        free(*m);
    free(mounts);
    clu_pathl_getmounts("nobody-owns", &mounts);
    EXPECT_EQ(mounts, nullptr);
    clu_pathl_free();
    EXPECT_EQ(clu_is_pathl_created(), 0);
}

TEST_F(ClusterTree, MapFilePathListTakesTheMapOwners)
{
    const auto p = mounted({"data1", "data2"});
    struct Case {
        std::string cluname;  // "" : none
        std::string host;     // asked for its mounts
        std::vector<std::string> want;
    } cases[] = {
        // No cluster name: the list the build made, with the map's owners.
        {"", "127.0.0.2", {p[0]}},
        {"", local_host(), {p[1]}},
        // A cluster name owns the map's paths, whatever the list holds.
        {"127.0.0.5", "127.0.0.5", {p[0]}},
        {"127.0.0.5", "127.0.0.2", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cluname + " " + c.host);
        clu_reset();
        zqmap("clu_type: QVR_ZQ_TYPE;\n" +
              (c.cluname.empty() ? std::string() : "clu_name: " + c.cluname + ";\n") +
              "hostname: 127.0.0.2;\nowned paths: " + p[0] + ";\n");
        for (const std::string &path : p)
            clu_pathl_addpath(path.c_str());
        clu_pathl_addvirthosts();
        clu_pathl_finalize();
        char **mounts = nullptr;
        clu_pathl_getmounts(c.host.c_str(), &mounts);
        std::vector<std::string> got;
        for (char **m = mounts; m && *m; ++m) {
            got.emplace_back(*m);
            free(*m);
        }
        free(mounts);
        EXPECT_EQ(got, c.want);
        clu_pathl_free();
    }
}

TEST_F(ClusterTree, ModesAndServiceHostNames)
{
    EXPECT_EQ(clu_is_cluster_mode(nullptr, "/x/"), 0);  // nothing cached
    clutest::write_file(r + "/data/Corvane.clustersvr", "");
    EXPECT_EQ(clu_is_cluster_mode("Corvane", (r + "/data/").c_str()), 1);
    EXPECT_EQ(clu_is_cluster_mode("Corvane", "/nonexistent/"), 1);  // the first answer stays
    clu_reset();
    EXPECT_EQ(clu_is_cluster_mode("Corvane", "/nonexistent/"), 0) << "a reset forgets it";

    char buf[256] = "unchanged";
    for (int mode : {SM_CLUSTER_NODE, SM_UNDETERMINED})
        EXPECT_STREQ(clus_get_service_hostname("h", "/", mode, nullptr, buf, sizeof buf),
                     "unchanged");
    EXPECT_EQ(std::string(
                  clus_get_service_hostname(nullptr, "/", SM_STANDALONE, nullptr, buf, sizeof buf)),
              local_host());
    strcpy(buf, "unchanged");
    EXPECT_STREQ(clus_get_service_hostname("no-such-host.invalid", "/", SM_CLUSTER, nullptr, buf,
                                           sizeof buf),
                 "unchanged");
    EXPECT_STREQ(clus_get_service_hostname("127.0.0.2", "/", SM_CLUSTER, nullptr, buf, sizeof buf),
                 "127.0.0.2");
    EXPECT_EQ(os_vers_major_num(), atoi(testutil::run_output("uname -r").c_str()));
}

}  // namespace
