// A test body that runs this program's disabled tests matching a filter in a
// private run (testutil/qvrsimd_proc.h), by default one where the stand-in
// owns port 111.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testutil/qvrsimd_proc.h"

namespace qvrsimd_test {

// Skips where namespaces are not permitted, else expects the run passed;
// a failure names the failing cases first (failure_report).
inline void expect_private_run_passes(const std::string &filter,
                                      const std::string &services = kPort111Services)
{
    PrivateRun r = run_private(filter, services);
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << failure_report(r.output);
}

}  // namespace qvrsimd_test
