// Install root and directories from the /usr/lib/qvr link, with the system fallbacks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "liblocal/core/qjsyspaths.h"
#include "module/app/krix_install.h"
#include "testutil/testfiles.h"

namespace {

std::string take(char *text)
{
    std::string s = text ? text : "<none>";
    free(text);
    return s;
}

// A private system root for the fixed paths, restored afterwards.
struct SysRoot {
    std::string saved = qj_sysroot();
    std::string dir = testutil::make_real_temp_dir("krixinst.");
    SysRoot()
    {
        qj_set_sysroot(dir);
        mkdirs("/usr/lib");
    }
    ~SysRoot()
    {
        qj_set_sysroot(saved);
        if (!dir.empty())
            testutil::remove_tree(dir);
    }
    std::string at(const std::string &p) const { return dir + p; }
    void mkdirs(const std::string &p) const
    {
        std::string cmd = "mkdir -p '" + at(p) + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void touch(const std::string &p) const { std::ofstream(at(p)) << ""; }
    void link(const std::string &target) const
    {
        unlink(at("/usr/lib/qvr").c_str());
        ASSERT_EQ(symlink(target.c_str(), at("/usr/lib/qvr").c_str()), 0);
    }
};

}  // namespace

TEST(KrixInstall, RootComesOnlyFromALinkEndingInLibQvr)
{
    SysRoot root;
    ASSERT_FALSE(root.dir.empty());
    EXPECT_EQ(take(find_krix_install_root()), "<none>") << "no link";
    struct Case {
        std::string target;
        std::string want;
    } cases[] = {
        {root.at("/opt/qvr/lib/qvr"), root.at("/opt/qvr")},
        {root.at("/opt/qvr/lib/other"), "<none>"},
        {root.at("/opt/qvr/lib64/qvr"), "<none>"},
        {"/lib/qvr", ""},
        {"qvr", "<none>"},
        {"lib/qvr", "<none>"},
        {"x/lib/qvr", "x"},
    };
    for (const Case &c : cases) {
        root.link(c.target);
        EXPECT_EQ(take(find_krix_install_root()), c.want) << c.target;
    }
    unlink(root.at("/usr/lib/qvr").c_str());
    root.mkdirs("/usr/lib/qvr");
    EXPECT_EQ(take(find_krix_install_root()), "<none>") << "a directory is no link";
}

TEST(KrixInstall, PathsUnderTheRootOrTheSystemFallback)
{
    SysRoot root;
    ASSERT_FALSE(root.dir.empty());
    // Without the link: /usr, and lib paths whether or not they exist.
    EXPECT_EQ(take(get_krix_lib_pathname("x")), root.at("/usr/lib/x"));
    EXPECT_EQ(take(get_kxsap_lib_pathname(nullptr)), root.at("/usr/lib"));
    EXPECT_EQ(take(krix_get_save_binary_pathname()), "<none>");
    EXPECT_EQ(take(find_krix_sbin_dir()), "<none>");
    root.mkdirs("/usr/bin");
    root.touch("/usr/bin/save");
    root.mkdirs("/usr/sbin");
    EXPECT_EQ(take(kxsap_get_save_binary_pathname()), root.at("/usr/bin/save"));
    EXPECT_EQ(take(find_krix_kxsap_bin_dir()), root.at("/usr/sbin"));

    root.link(root.at("/opt/qvr/lib/qvr"));
    EXPECT_EQ(take(krix_get_save_binary_pathname()), "<none>") << "the root has no save";
    root.mkdirs("/opt/qvr/bin");
    root.touch("/opt/qvr/bin/save");
    root.mkdirs("/opt/qvr/lib/qvr/apps/lib64");
    EXPECT_EQ(take(get_save_binary_pathname()), root.at("/opt/qvr/bin/save"));
    EXPECT_EQ(take(find_krix_mes_dir()), root.at("/opt/qvr/lib/qvr/apps/lib64"));
    EXPECT_EQ(take(find_kxsap_mes_dir()), root.at("/usr/lib/qvr/apps/kxsap/lib64"))
        << "a missing path under the root falls back";
    EXPECT_EQ(take(get_lib_pathname(nullptr)), root.at("/opt/qvr/lib"));
}

TEST(KrixInstall, ServerTypeAndDirectories)
{
    EXPECT_EQ(get_backup_server_type(), 0);
    ASSERT_NE(get_da_logsdir().shown(), nullptr);
    ASSERT_NE(get_da_tmpdir().shown(), nullptr);
    std::string logs = get_da_logsdir().shown(), tmp = get_da_tmpdir().shown();
    ASSERT_GE(logs.size(), 5u);
    EXPECT_EQ(logs.substr(logs.size() - 5), "/logs");
    EXPECT_EQ(logs.substr(0, logs.size() - 4), tmp.substr(0, tmp.size() - 3)) << "siblings";
}
