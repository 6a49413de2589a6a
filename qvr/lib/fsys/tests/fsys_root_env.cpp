// Client Direct reads its switches from flag files in the debug directory;
// a root of each test process's own keeps test programs running side by
// side from switching each other's Client Direct off.
#include <gtest/gtest.h>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

class OwnRoot : public testing::Environment {
public:
    void SetUp() override
    {
        if (qj_sysroot().empty())
            qj_set_sysroot(testutil::make_temp_dir("fsysroot"));
        qj_mkdirpath(find_qvrtmpdir(), 0700);
        qj_mkdirpath(find_qvrdebugdir(), 0700);
    }
};

[[maybe_unused]] testing::Environment *const own_root = testing::AddGlobalTestEnvironment(
    new OwnRoot);

}  // namespace
