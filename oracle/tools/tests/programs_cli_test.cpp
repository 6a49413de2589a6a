// The four Oracle tools answer --help, an empty command line, an unknown
// option and options that exclude each other from the command line alone:
// the usage (or the option named), exit 0 for --help and 1 otherwise,
// nothing written to the system root and no server asked (the one named is
// unreachable).
#include <gtest/gtest.h>

#include <string>

#include "testutil/testfiles.h"

namespace {

TEST(OracleToolsCommandLine, HelpNoArgumentsAndABadOption)
{
    struct Row {
        const char *program, *args;
        int status;
        const char *text;
        const char *also = "";  // a second text the answer holds
    } const rows[] = {
        {KRIXRMANSYNC, "--help", 0, "usage: krixrmansync -s server -c client savetime"},
        {KRIXRMANSYNC, "", 1, "No command line parameters set."},
        {KRIXRMANSYNC, "-Z", 1, "unknown option -Z"},
        {KRIXPIECEINFO, "--help", 0, "volume_query_options"},
        {KRIXPIECEINFO, "", 1, "93150:"},
        {KRIXPIECEINFO, "-Z", 1, "unknown option -Z"},
        {KRIXPIECEINFO, "-L -f /nonexistent", 1, "93149:", "volume_query_options"},
        {KRIXORAADMIN, "--help", 0, "-r list [ResourceName]"},
        {KRIXORAADMIN, "", 1, "No command line parameters set."},
        {KRIXORAADMIN, "-Z", 1, "unknown option -Z"},
        {KRIXSBTREPORTD, "--help", 0, "-o PROCESS_PID=pid"},
        {KRIXSBTREPORTD, "", 1, "-o PROCESS_PID=pid"},
        {KRIXSBTREPORTD, "-Z", 1, "unknown option -Z"},
    };
    const std::string root = testutil::make_temp_dir("oracli");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.program) + " " + row.args);
        int status = -1;
        const std::string out = testutil::run_output(
            "env KRIX_SYSROOT=" + root + " QVR_SERVER=192.0.2.1 ASAN_OPTIONS=detect_leaks=0 " +
                "timeout 20 " + row.program + " " + row.args + " </dev/null 2>&1",
            &status);
        EXPECT_EQ(status, row.status) << out;
        EXPECT_NE(out.find(row.text), std::string::npos) << out;
        EXPECT_NE(out.find(row.also), std::string::npos) << out;
        EXPECT_EQ(out.find("qvrexecd"), std::string::npos) << out;
        EXPECT_EQ(testutil::run_output("find " + root + " -mindepth 1 | head -3"), "");
    }
    testutil::remove_tree(root);
}

}  // namespace
