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
                                               KRIXIFXBSA_SO + " " + dir +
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

// The name ON-Bar's BAR_BSALIB_PATH gives, and every entry point a
// database may look up in it: the sixteen XBSA functions and the five more.
TEST(XbsaSharedObject, ExportsTheXbsaEntryPointsUnderItsName)
{
    const std::string so = KRIXIFXBSA_SO;
    EXPECT_EQ(so.substr(so.rfind('/') + 1), "libkrixifxbsa.so");
    int status = -1;
    const std::string symbols =
        testutil::run_output("nm -D --defined-only '" + so + "' | awk '{print $3}'", &status);
    ASSERT_EQ(status, 0);
    for (const char *name : {"BSAQueryApiVersion",
                             "BSAInit",
                             "BSATerminate",
                             "BSAQueryServiceProvider",
                             "BSAGetEnvironment",
                             "BSASetEnvironment",
                             "BSAGetLastError",
                             "BSABeginTxn",
                             "BSAEndTxn",
                             "BSACreateObject",
                             "BSASendData",
                             "BSAEndData",
                             "BSAQueryObject",
                             "BSAGetNextQueryObject",
                             "BSAGetObject",
                             "BSAGetData",
                             "BSADeleteObject",
                             "BSAChangeToken",
                             "BSACreateObjectF",
                             "BSAGetObjectF",
                             "BSAMarkObjectInactive"})
        EXPECT_NE(("\n" + symbols).find("\n" + std::string(name) + "\n"), std::string::npos)
            << name;
}
