// Host helpers: tool search, ssh client, snapshot types, link resolution,
// host names and save-option lists.
#include "qvr/lib/snap/snap_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "testutil/testfiles.h"

namespace {

class SnapHost : public testing::Test {
protected:
    void SetUp() override { dir_ = testutil::make_real_temp_dir("snaphost"); }
    void TearDown() override { testutil::remove_tree(dir_); }
    std::string file(const std::string &rel, mode_t mode)
    {
        const std::string p = dir_ + "/" + rel;
        testutil::run_output("mkdir -p \"$(dirname '" + p + "')\" && : > '" + p + "'");
        chmod(p.c_str(), mode);
        return p;
    }
    std::string dir_;
};

TEST_F(SnapHost, ToolSearchAlongAPathList)
{
    file("a/consolevanecli", 0644);  // not executable
    const std::string b = file("b/consolevanecli", 0755);
    const std::string c = file("c/consolevanecli", 0755);
    const struct {
        std::string list, want;
    } cases[] = {
        {dir_ + "/a:" + dir_ + "/b:" + dir_ + "/c", b},
        {"::  " + dir_ + "/c", c},
        {" " + dir_ + "/a", ""},
        {"", ""},
    };
    const std::string saved = qj_sysroot();
    qj_set_sysroot(dir_ + "/none");  // no array tool directories
    for (const auto &t : cases)
        EXPECT_EQ(t.want, snap_find_tool("consolevanecli", t.list.c_str())) << t.list;
    // The array tool directories come after the list.
    qj_set_sysroot(dir_);
    const std::string sbin = file("sbin/cellvcli", 0755);
    EXPECT_EQ(sbin, snap_find_tool("cellvcli", (dir_ + "/a").c_str()));
    qj_set_sysroot(saved);
}

TEST_F(SnapHost, SshClientIsLookedForUntilFound)
{
    const std::string saved = qj_sysroot();
    qj_set_sysroot(dir_);
    EXPECT_STREQ("", plink_cmd());
    const std::string ssh = file("usr/bin/ssh", 0755);
    file("usr/local/bin/ssh", 0755);
    EXPECT_EQ(ssh, plink_cmd());
    qj_set_sysroot(saved);
}

TEST_F(SnapHost, LinksAreFollowedUpToNineteen)
{
    const std::string target = file("target", 0644);
    auto chain = [&](const std::string &stem, int n) {
        std::string next = target;
        for (int i = n; i >= 1; --i) {
            const std::string link = dir_ + "/" + stem + std::to_string(i);
            EXPECT_EQ(0, symlink(next.c_str(), link.c_str()));
            next = link;
        }
        return next;
    };
    char buf[4096];
    std::strcpy(buf, chain("ok", 19).c_str());
    EXPECT_EQ(1, resolveSymlink(buf, sizeof buf));
    EXPECT_EQ(target, buf);
    std::strcpy(buf, chain("loop", 20).c_str());
    errno = 0;
    EXPECT_EQ(0, resolveSymlink(buf, sizeof buf));
    EXPECT_EQ(ELOOP, errno);
    // A relative target replaces the last component.
    ASSERT_EQ(0, symlink("target", (dir_ + "/rel").c_str()));
    std::strcpy(buf, (dir_ + "/rel").c_str());
    EXPECT_EQ(1, resolveSymlink(buf, sizeof buf));
    EXPECT_EQ(target, buf);
    // A target that does not fit the buffer.
    std::strcpy(buf, (dir_ + "/rel").c_str());
    errno = 0;
    EXPECT_EQ(0, resolveSymlink(buf, dir_.size() + 4));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_EQ(dir_ + "/r", buf);  // cut after the replaced component's first character
    std::strcpy(buf, (dir_ + "/missing").c_str());
    EXPECT_EQ(0, resolveSymlink(buf, sizeof buf));
}

TEST(SnapHostTypes, GuardvaneAttributes)
{
    const struct {
        const char *type, *tech, *star;
        int rwp, v3;
    } cases[] = {
        {"GUARDVANE", nullptr, "rwp_cdpzv", 1, 0}, {"guardvane", nullptr, nullptr, 0, 1},
        {"guardvane", "TwinVane", nullptr, 0, 1},  {"guardvane", "RWP_CDP", nullptr, 1, 0},
        {"other", "RWP_CDP", nullptr, 0, 0},       {nullptr, nullptr, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        attr *l = nullptr;
        if (c.type)
            attrlist_set(&l, "QVR_SNAP_TYPE", c.type);
        if (c.tech)
            attrlist_set(&l, "QVR_SNAP_TECH", c.tech);
        if (c.star)
            attrlist_set(&l, "*QVR_SNAP_TECH", c.star);
        EXPECT_EQ(c.rwp, isGuardvaneRWP(l)) << (c.type ? c.type : "-");
        EXPECT_EQ(c.v3, isGuardvaneV3(l)) << (c.type ? c.type : "-");
        EXPECT_EQ(c.rwp || c.v3, isGuardvaneAny(l));
        if (l)
            attrlist_free(l);
    }
}

TEST(SnapHostNames, HostsAndOptionLists)
{
    EXPECT_EQ(nullptr, check_valid_host(nullptr));
    EXPECT_EQ(nullptr, check_valid_host("localhost"));
    errinfo *e = check_valid_host("no-such-host.invalid");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(61239, e->structext.id);
    EXPECT_NE(std::string::npos, std::string(e->text).find("no-such-host.invalid"));
    EXPECT_EQ(0, check_qvrsnapd_running(nullptr, 390408, 1));
    saveopt_node *list = nullptr;
    append_saveopts_to_list(&list, "-o one");
    append_saveopts_to_list(&list, nullptr);
    append_saveopts_to_list(&list, "-o two");
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("-o one", list->text);
    ASSERT_NE(nullptr, list->next);
    EXPECT_STREQ("-o two", list->next->text);
    EXPECT_EQ(nullptr, list->next->next);
    saveopts_free(list);
    EXPECT_EQ(0, am_i_zvxa_qvrsnapd());
}

}  // namespace
