// The recover command started interactively, as a user types at it: a tree saved by
// the save program through the stand-in server (its connecting directories lead from
// the root), the recover program started without arguments in a directory of it and
// fed its commands on standard input, the recovered tree compared with the saved one;
// and the start-up's refusals, a client without an index among them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "rpc/lib/clnt/clnt.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

std::string sh(const std::string &cmd, int *status = nullptr)
{
    return testutil::run_output(cmd, status);
}

std::string this_host()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The stand-in on this network's port mapper (port 111: both programs find it there)
// and a directory of the test's own; both programs' product roots are its own.
struct ShellRoad : ::testing::Test {
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside ShellRoadPrivate only";
        // The recover program speaks as the module's application (its key all zeros).
        ASSERT_TRUE(server.proc.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server.start(111, {"--record-timeout", "0"})) << server.error();
        for (const std::string &client :
             {this_host(), std::string("client1"), std::string("target1")})
            server.put(
                reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", client.c_str()}})));
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0750), 0);
        ASSERT_EQ(mkdir((root + "/sub/deep").c_str(), 0700), 0);
        std::ofstream(root + "/sub/data") << std::string(70000, 'd') << "end";
        std::ofstream(root + "/sub/deep/f") << "deep";
        std::ofstream(root + "/top") << "top";
    }
    // The save program's save of root as client (more: further options); its
    // status, its output in *said.
    int save(const std::string &client, std::string *said, const std::string &more = "")
    {
        int status = -1;
        *said = sh("cd '" + tmp.path + "' && QVR_DIR_PATH='" + product.path +
                       "' KRIX_SAVE_TEST_APPID=43 KRIX_SAVE_TEST_NO_IMMEDIATE=1 " SAVE_PROG
                       " -s localhost -c " +
                       client + " -a DIRECT_ACCESS=No -L -x " + more + " '" + root + "' 2>&1",
                   &status);
        return status;
    }
    // An index for client committed with the records (none: an empty index).
    void index_of(const std::string &client, std::vector<saverec> records)
    {
        CLIENT *clnt = nullptr;
        errinfo *e = index_connect("localhost", &clnt, 0);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        index_handle_t *h = nullptr;
        e = index_start(clnt, client.c_str(), 1, QVRFX_STYPE_SAVE, 0, &h);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        for (saverec &r : records) {
            e = index_store(h, &r, 1);
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        }
        e = index_end(h, QVRFX_COMMIT);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        clnt_destroy_with_auth(&clnt);
    }
    // The recover program started in cwd with the words, typed at with input; its
    // status, both its output streams in *said. cwd_gone: cwd is made, entered and
    // removed before the program starts.
    int recover(const std::string &cwd, const std::string &words, const std::string &input,
                std::string *said, bool cwd_gone = false)
    {
        const std::string typed = tmp.path + "/typed";
        std::ofstream(typed) << input;
        int status = -1;
        const std::string enter = cwd_gone ? "mkdir '" + cwd + "' && cd '" + cwd + "' && rmdir '" +
                                                 cwd + "'"
                                           : "cd '" + cwd + "'";
        *said = sh(enter + " && QVR_DIR_PATH='" + product.path +
                       "' " RECOVER_PROGRAM " -s localhost " + words + " < '" + typed + "' 2>&1",
                   &status);
        return status;
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    struct Tmp {
        std::string path = testutil::make_real_temp_dir("shellroad");
        ~Tmp() { testutil::remove_tree(path); }
    } tmp, product;
    std::string root = tmp.path + "/tree", dest = tmp.path + "/dest";
};

// Started with no arguments in a saved directory: the shell starts there, a directory
// the index lacks is refused, the one that exists is entered, and what was added is
// recovered below the new destination identical to what was saved; a staging
// pool given (-l) is said unused.
TEST_F(ShellRoad, DISABLED_BrowseAddAndRecoverAsTyped)
{
    std::string said;
    ASSERT_EQ(save(this_host(), &said), 0) << said;
    const std::string typed = "ls\ncd nope\ncd " + root + "\npwd\nadd sub\nrelocate " + dest +
                              "\nrecover\ny\nquit\n";
    ASSERT_EQ(recover(root + "/sub", "-l disks", typed, &said), 0) << said;
    EXPECT_NE(said.find("Ignoring '-l disks': only block-based save sets named by -S are staged\n"),
              std::string::npos)
        << said;
    // The browse of this host's own index starts in the working directory.
    EXPECT_EQ(said.find("on-line file index"), std::string::npos) << said;
    EXPECT_NE(said.find("Current working directory is " + root + "/sub\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("recover>  data   deep\n"), std::string::npos) << said;
    EXPECT_NE(said.find("recover> 6471:recover: nope: No such file or directory\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("recover> " + root + "\n"), std::string::npos) << "pwd\n" << said;
    EXPECT_NE(said.find("Updating the total number of steps from 11 to 5.\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("The recovery completed successfully on the client"), std::string::npos)
        << said;
    const std::string got = dest + "/sub";
    auto listing = [](const std::string &dir) {
        return sh("cd '" + dir + "' && find . -printf '%y %m %s %p\\n' | sort");
    };
    EXPECT_EQ(listing(root + "/sub"), listing(got)) << said;
    EXPECT_EQ(sh("diff -r '" + root + "/sub' '" + got + "' && echo identical"), "identical\n")
        << said;
    // Nothing else was recovered, and nothing beside the destination.
    EXPECT_EQ(sh("ls -A '" + dest + "'"), "sub\n");
}

// The start-up's refusals and another client's index browsed (from the working
// directory, and from a directory named with a destination): this host's index
// without the directories that lead to the root, a client without an index, one whose
// index holds no file-system entries (a database client's), a NetWare client's, a
// working directory removed under the program, and an image target without a save set.
TEST_F(ShellRoad, DISABLED_StartUpRefusesWhatCannotBeBrowsed)
{
    std::string said;
    ASSERT_EQ(save("client1", &said), 0) << said;
    // -K: no connecting directories, so no root in the index.
    ASSERT_EQ(save(this_host(), &said, "-K"), 0) << said;
    index_of("dbclient", {});
    saverec netware{};
    // A fixed time in the past: before any browse time, whatever the clock says.
    netware.sr_savetime = 1704067200;
    netware.sr_appid = 1;
    netware.sr_filename = const_cast<char *>("SYS:/");
    netware.sr_ar = &Default_ar;
    netware.sr_catype = 0x56061903;
    index_of("nwclient", {netware});
    struct Row {
        const char *name;
        std::string words, cwd, typed;
        int status;
        std::vector<std::string> said;
        bool failed;  // the last step is the failure step
        bool cwd_gone = false;
    } const rows[] = {
        {"this host's index without its root",
         "",
         root,
         "",
         0,
         {"39584:", "No files have been backed up for this client. No index was found on the "
                    "server for the path " +
                        root + "/ on this client.\n"},
         true},
        {"another client without an index",
         "-c client2",
         root,
         "",
         255,
         {"53362:", "Cannot start session with server localhost: The index of client 'client2' "
                    "does not exist."},
         true},
        {"a client whose index holds no file-system entries",
         "-c dbclient",
         root,
         "",
         255,
         {"179066:", "No browsable index was found for client 'dbclient'.\n"},
         true},
        {"a NetWare client",
         "-c nwclient",
         root,
         "",
         255,
         {"179065:", "Unable to browse NetWare backup on 'nwclient' from this client.\n"},
         true},
        {"another client with an index",
         "-c client1",
         root,
         "pwd\nquit\n",
         0,
         {"Current working directory is " + root + "\n", "recover> " + root + "\n"},
         false},
        {"a starting directory below the working one",
         "-c client1 sub//deep",
         root,
         "pwd\nquit\n",
         0,
         {"Current working directory is " + root + "/sub/deep\n"},
         false},
        {"a starting directory named, with a destination",
         "-c client1 -d '" + dest + "' '" + root + "'",
         tmp.path,
         "add sub\nrecover\ny\nquit\n",
         0,
         {"Current working directory is " + root + "\n", "Received 4 file(s)"},
         false},
        {"a directed recover's remote directory the index lacks",
         "-c client1 -R target1 -iY '" + root + "/gone'",
         tmp.path,
         "pwd\nquit\n",
         0,
         {"6551:", "Unable to set remote directory to " + root + "/gone\n",
          "Current working directory is /\n", "recover> /\n"},
         false},
        {"a directed recover's relative remote directory, below its home /",
         "-c client1 -R target1 -iY gone",
         root,
         "quit\n",
         0,
         {"Unable to set remote directory to /gone\n"},
         false},
        {"a working directory that is gone",
         "",
         tmp.path + "/gone",
         "",
         255,
         {"179048:", "Unable to obtain the current working directory.\n"},
         true,
         true},
        {"an image target without a save set",
         "-r /dev/krix-none",
         root,
         "",
         255,
         {"204035:", "Image recovery target volume for block based backup was specified, but "
                     "save set ID (or clone ID) was not specified.\n"},
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(recover(row.cwd, row.words, row.typed, &said, row.cwd_gone), row.status) << said;
        for (const std::string &text : row.said)
            EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
        EXPECT_EQ(said.find("Unable to complete the recovery on the client") != std::string::npos,
                  row.failed)
            << said;
    }
    EXPECT_EQ(sh("diff -r '" + root + "/sub' '" + dest + "/sub' && echo identical"), "identical\n");
}

TEST(ShellRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("ShellRoad.DISABLED_*");
}

}  // namespace
