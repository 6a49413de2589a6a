// The XBSA shared object as a database sees it, through dlopen.
#include <gtest/gtest.h>

#include <string>

#include "testutil/testfiles.h"

// The shared object as a database sees it: loaded with dlopen by a program
// that carries its own descriptor layouts and links nothing of ours.
TEST(XbsaSharedObject, FirstCallsThroughDlopen)
{
    std::string dir = testutil::make_temp_dir("xbsacaller");
    int status = -1;
    std::string out = testutil::run_output("KRIX_SYSROOT=" + dir + "/root " + XBSACALLER + " " +
                                               KRIX_XBSA_SO + " " + dir +
                                               "/logs/xbsa.messages 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "version 1.0.1\n"
                   "provider-small 7 24\n"
                   "provider 0 / Ostrel/Corvane XBSA/1.0\n"
                   "init-null-handle 6\n"
                   "init-bad-owner 4 0\n"
                   "last-error 0 authentication\n"
                   "init 0\n"
                   "begin 0\n"
                   "send-out-of-order 5\n"
                   "end-txn 0\n"
                   "terminate 0\n"
                   "terminate-again 6\n");
    EXPECT_NE(testutil::read_file(dir + "/logs/xbsa.messages"), "")
        << "the message file is written";
    testutil::remove_tree(dir);
}
