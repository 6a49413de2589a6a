// One system root for the whole test program: the portability layer reads
// KRIX_SYSROOT once per process, so every test shares this tree, whose
// usr/bin/save is the stand-in that logs its calls and usr/sbin/krixmysqlclient
// the MySQL client connector (a test that wants the faulting one, the test
// bed's fakemysqlclient, puts it there for its own run).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testutil/testfiles.h"

namespace {

class SysrootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("krixsaveroot.");
        for (const std::string &d : {root_ + "/usr", root_ + "/usr/bin", root_ + "/usr/sbin"})
            mkdir(d.c_str(), 0755);
        ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/usr/bin/save").c_str()), 0);
        ASSERT_EQ(symlink(KRIXMYSQLCLIENT, (root_ + "/usr/sbin/krixmysqlclient").c_str()), 0);
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KRIX_SYSROOT");
        testutil::remove_tree(root_);
    }

private:
    std::string root_;
};

const ::testing::Environment *const sysroot_environment = ::testing::AddGlobalTestEnvironment(
    new SysrootEnvironment);

}  // namespace
