// One system root of its own for the whole test program: the fixed places
// (/qvr/apps, /qvr/debug, ...) lie in a temporary tree, so that two runs
// of the program on one machine never meet in the machine's /qvr. A fixture
// that moves the root puts this one back when it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

class SysrootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("sbtroot.");
        ASSERT_FALSE(root_.empty());
        // Children (the stand-in RMAN, private runs of this program) read the variable.
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
        qj_set_sysroot(root_);
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777), 1);
    }
    void TearDown() override
    {
        unsetenv("KRIX_SYSROOT");
        qj_set_sysroot("");
        testutil::remove_tree(root_);
    }

private:
    std::string root_;
};

const ::testing::Environment *const sysroot_environment = ::testing::AddGlobalTestEnvironment(
    new SysrootEnvironment);

}  // namespace
