// The lookup settings read from the environment once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backup/save/prior/srlookup.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

// y/Y and n/N change a setting; any other text keeps it with a message.
TEST(Srlookup, SettingsFromTheEnvironment)
{
    if (!testutil::in_fresh_process())
        return;
    setenv("QVR_RENAMES", "Yes", 1);
    setenv("QVR_NAMEONLY", "maybe", 1);
    int renames = -1, name_only = -1;
    const std::string said = testutil::capture_stderr(testutil::make_temp_dir("srlookup.") + "/err",
                                                      [&] {
                                                          renames = accept_renames();
                                                          name_only = name_only_lookups_ok();
                                                      });
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(name_only, 1);
    EXPECT_NE(said.find("Ignoring incorrect QVR_NAMEONLY environment variable value of "
                        "'maybe'\nvalue remains as 1.\n"),
              std::string::npos)
        << said;
    // Read once: a later value changes nothing.
    setenv("QVR_RENAMES", "no", 1);
    EXPECT_EQ(accept_renames(), 1);
    unsetenv("QVR_RENAMES");
    unsetenv("QVR_NAMEONLY");
    // Without a session nothing is found, and the absent result frees.
    EXPECT_EQ(getsrbyname("/no/such", 0, -1, -1, 0), nullptr);
    freesr(nullptr);
}

}  // namespace
