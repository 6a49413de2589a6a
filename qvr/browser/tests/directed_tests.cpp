// Directed recovers through a stand-in client execution program (the snapshot
// helpers' script called as qvrexec, which runs the remote command line with /bin/sh)
// and a stand-in remote recover that keeps what it read on its standard input.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/proc/qjuser.h"
#include "messages/errtype.h"
#include "qvr/browser/directed.h"
#include "qvr/browser/indexpath.h"
#include "qvr/browser/recover_list.h"
#include "qvr/browser/retrieval.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/standin_path.h"
#include "testutil/testfiles.h"

namespace {

using browser_test::TreeFixture;

void put_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

struct DirectedRecover : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        indexbr_get()->ops.to_index_path = indexbr_to_index_path;
        indexbr_get()->ops.prune = indexbr_prune;
        dir = browser_test::standin_dir();
        ctx.server = "mars";
        ctx.client = "venus";
        ctx.target = "pluto";
        ctx.kind = 1;
        ctx.overwrite = 'Y';
        ctx.namespace_word = "backup";
    }
    std::string read(const std::string &name) { return testutil::read_file(dir + "/" + name); }

    std::string dir;
    dr_context ctx{};
};

TEST_F(DirectedRecover, TheRemoteCommandLineCarriesTheRunsChoices)
{
    EXPECT_EQ(dr_command(&ctx, true), "RCMD=recover -s mars -iY -c venus -a -I - -x backup");
    ctx.relocate_dir = "/new place";
    ctx.passphrases = {"one", "two"};
    ctx.debug_level = 3;
    ctx.noop = true;
    ctx.ssid_list = {"1111", "2222"};
    ctx.operands = {"/data"};
    EXPECT_EQ(
        dr_command(&ctx, false),
        "recover -d \"/new place\" -s mars -p one -p two -iY -D 3 \"-n \" -S 1111 -S 2222 /data");
    EXPECT_EQ(dr_user_env(&ctx, true).rfind("RUSER=", 0), 0u);
}

TEST_F(DirectedRecover, NameSpacesOtherThanFilesAreRefused)
{
    struct Row {
        uint32_t kind;
        const char *text;
    } const rows[] = {
        {5, "Directed recover of SQL Server not currently supported.\n"},
        {6, "Directed recover of Exchange not currently supported.\n"},
        {7, "Directed recover of Notes not currently supported.\n"},
        {8, "Directed recover of Sybase not currently supported.\n"},
        {11, "Directed recover of MEDITECH not currently supported.\n"},
        {10, "Unknown name space 10\n"},
    };
    for (const Row &row : rows) {
        ctx.kind = row.kind;
        errinfo *e = dr_dispatch(&ctx);
        ASSERT_NE(e, nullptr) << row.kind;
        EXPECT_STREQ(e->text, row.text);
    }
}

TEST_F(DirectedRecover, MarkedEntriesReachTheRemoteChildrenFirstWithTheirTimes)
{
    browse_entry *r = root();
    browse_entry *data = make("data", true, 0);
    browse_entry *a = make("a", false, 1700000000);
    browse_entry *b = make("b", false, 1700000000);
    browse_entry *c = make("c", false, 1600000000);
    browse_entry *skip = make("skip", false, 1700000000);
    dirsortadd(r, data);
    dirsortadd(data, a);
    dirsortadd(data, b);
    dirsortadd(data, c);
    dirsortadd(data, skip);
    for (browse_entry *e : {a, b, c})
        e->e_flags |= E_MARKED;
    data->e_flags |= E_MARKED;  // made on the way: no save time, not sent
    ctx.root = r;
    ctx.passphrases = {"s3cret"};
    retrieval_get()->remaining_files = 3;
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [&] { e = dr_exec_recover(&ctx); });
    EXPECT_EQ(e, nullptr) << said;
    const std::string got = read("remote.stdin");
    EXPECT_EQ(got, "-t Tue Nov 14 22:13:20 GMT+0000 2023\n/data/a\n/data/b\n"
                   "-t Sun Sep 13 12:26:40 GMT+0000 2020\n/data/c\n");
    // The times read back as the save times.
    EXPECT_EQ(testutil::run_output("sed -n 's/^-t //p' '" + dir +
                                   "/remote.stdin' | while read t; do date -u -d \"$t\" +%s; done"),
              "1700000000\n1600000000\n");
    EXPECT_EQ(read("remote.args"), "-s\nmars\n-p\ns3cret\n-iY\n-c\nvenus\n-a\n-I\n-\n-x\nbackup\n");
    const std::string calls = read("calls.log");
    EXPECT_NE(calls.find("qvrexec <-c> <pluto> <-f> <->"), std::string::npos) << calls;
    EXPECT_NE(calls.find("env RCMD=<recover -s mars -p s3cret"), std::string::npos) << calls;
    EXPECT_NE(calls.find("env RUSER=<"), std::string::npos) << calls;
    // Sent entries count as recovered; the unsent one stays marked.
    EXPECT_EQ(retrieval_get()->recovered_files, 3u);
    EXPECT_FALSE(a->e_flags & E_MARKED);
    EXPECT_TRUE(data->e_flags & E_MARKED);
    // The pass phrase is on no line the command printed.
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
}

TEST_F(DirectedRecover, ARemoteThatCannotStartFailsTheRun)
{
    browse_entry *r = root();
    browse_entry *a = make("a", false, 1700000000);
    dirsortadd(r, a);
    a->e_flags |= E_MARKED;
    ctx.root = r;
    put_file(dir + "/qvrexec.exit", "76\n");
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err",
                                                      [&] { e = dr_exec_recover(&ctx); });
    ASSERT_NE(e, nullptr) << said;
    EXPECT_NE(said.find("Failed to start remote recover"), std::string::npos) << said;
    EXPECT_NE(said.find("Remote recover to \"pluto\" failed"), std::string::npos) << said;
}

}  // namespace
