// Helper runs leave private logs and core directories below the installation
// root; a root of each test process's own keeps test programs running side by
// side from seeing each other's, and keeps them out of the system's paths.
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
            qj_set_sysroot(testutil::make_temp_dir("snaproot"));
        qj_mkdirpath(find_qvrtmpdir(), 0700);
    }
};

[[maybe_unused]] testing::Environment *const own_root = testing::AddGlobalTestEnvironment(
    new OwnRoot);

}  // namespace
