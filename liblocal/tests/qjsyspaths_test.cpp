// The system root: where it comes from and how fixed locations resolve below it.
#include "liblocal/core/qjsyspaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testutil/fresh_process.h"
#include "testutil/scoped_env.h"

namespace {

// Trailing slashes never double the separator of a fixed location.
TEST(QjSysroot, TrailingSlashesAreDropped)
{
    const std::string saved = qj_sysroot();
    const struct {
        const char *root, *want;
    } rows[] = {{"/r", "/r/opt/qvr"}, {"/r//", "/r/opt/qvr"}, {"/", "/opt/qvr"}, {"", "/opt/qvr"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.root);
        qj_set_sysroot(row.root);
        EXPECT_EQ(qj_syspath("/opt/qvr"), row.want);
    }
    qj_set_sysroot(saved);
}

// A process started with the root in its environment takes it, trimmed, at its first use.
TEST(QjSysroot, TheEnvironmentGivesTheFirstRoot)
{
    testutil::ScopedEnv env{"KRIX_SYSROOT"};
    setenv("KRIX_SYSROOT", "/from/env//", 1);
    if (!testutil::in_fresh_process())  // the root is read once a process
        return;
    EXPECT_EQ(qj_sysroot(), "/from/env");
    EXPECT_EQ(qj_syspath("/etc/x"), "/from/env/etc/x");
}

}  // namespace
