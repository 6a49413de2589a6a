// A system tree of the test's own for the cluster tests: the system root and
// the product root point into it, the stand-in cluster tools sit where the
// cluster software keeps them, and the mount table lists the test's
// directories. Every cluster answer is reset between tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/cluster/cluster.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/testfiles.h"

namespace clutest {

// One tree per test program: the product root is read once per process.
inline const std::string &root()
{
    static const std::string r = [] {
        std::string d = testutil::make_real_temp_dir("clutest");
        static char kept[4096];
        snprintf(kept, sizeof kept, "%s", d.c_str());
        std::atexit([] { testutil::remove_tree(kept); });
        qj_set_sysroot(d);
        setenv("QVR_DIR_PATH", (d + "/qvr").c_str(), 1);
        return d;
    }();
    return r;
}

inline std::string standin(const char *name)
{
    return std::string(KRIX_TEST_SRCDIR) + "/../../../../testbed/cluster/" + name;
}

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline void install_tool(const char *name, const std::string &dest)
{
    write_file(dest, testutil::read_file(standin(name)), 0755);
}

class ClusterTree : public ::testing::Test {
protected:
    std::string r, sbin, cmbin, cmconf, tmpdir;
    std::string saved_sysroot_;

    void SetUp() override
    {
        // A fixture built before this one may have set a root of its own since the first test.
        saved_sysroot_ = qj_sysroot();
        r = root();
        qj_set_sysroot(r);
        testutil::remove_tree(r + "/usr");
        testutil::remove_tree(r + "/opt");
        testutil::remove_tree(r + "/data");
        sbin = r + "/usr/sbin";
        cmbin = r + "/opt/cmcluster/bin";
        cmconf = r + "/opt/cmcluster/conf";
        tmpdir = r + "/qvr/tmp";
        for (const std::string &d : {sbin, cmbin, cmconf, r + "/etc", r + "/data", r + "/qvr"})
            testutil::run_output("mkdir -p '" + d + "'");
        mkdir(tmpdir.c_str(), 0700);
        unlink((tmpdir + "/zqmap.out").c_str());
        write_file(r + "/etc/mtab", "");
        unsetenv("NO_CLU_QUERY");
        get_qvr_p_varp()->clu_decided = 0;
        clu_reset();
    }

    void TearDown() override
    {
        // The tools stay in the process's tree otherwise: a later case of
        // another suite would find this host in a cluster.
        for (const char *d : {"/usr", "/opt", "/data"})
            if (!r.empty())
                testutil::remove_tree(r + d);
        get_qvr_p_varp()->clu_decided = 0;
        clu_reset();
        unsetenv("NO_CLU_QUERY");
        qj_set_sysroot(saved_sysroot_);
    }

    // Directories under <root>/data, listed in the mount table as mounted.
    std::vector<std::string> mounted(const std::vector<std::string> &names)
    {
        std::string mtab;
        std::vector<std::string> paths;
        for (const std::string &n : names) {
            const std::string p = r + "/data/" + n;
            testutil::run_output("mkdir -p '" + p + "'");
            mtab += "/dev/test" + std::to_string(paths.size()) + " " + p + " ext4 rw 0 0\n";
            paths.push_back(p);
        }
        write_file(r + "/etc/mtab", mtab);
        return paths;
    }

    void zqmap(const std::string &map)
    {
        install_tool("zqmap", sbin + "/zqmap");
        write_file(sbin + "/zqmap.txt", map);
    }

    int zqmap_runs()
    {
        const std::string log = testutil::read_file(sbin + "/zqmap.runs");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

    // A ServiceGuard node: check file, node and package answers, configuration.
    void mcsg(const std::string &node, const std::string &packages, const std::string &conf)
    {
        install_tool("cmviewcl", cmbin + "/cmviewcl");
        write_file(cmconf + "/Corvane.clucheck", "");
        write_file(cmbin + "/cmviewcl.node", node);
        write_file(cmbin + "/cmviewcl.package", packages);
        write_file(cmconf + "/.qvr_cluster", conf);
    }
};

}  // namespace clutest
