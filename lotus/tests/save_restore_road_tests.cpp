// The whole road: krixsave's scheduled Lotus backup of a stand-in data
// directory (databases, one logged, one with change information, a database
// link, notes.ini, an ID file and plain files) to the stand-in server, then
// krixnotesrestore of the data directory through three children into a
// destination: every file back with its bytes (sha256sum), mode and owner
// (stat), exit 0, no shared memory left; the same in place after deleting the originals, with the
// databases taken offline, given new replica ids (-Z -Z) and brought online;
// and "NOTES:" alone, every saved object found from "/" downwards, into a
// destination and in place.
// Runs inside a private network namespace, where the stand-in owns the port
// mapper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "liblocal/text/qjtime.h"
#include "qvr/lib/rap/locators.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/child_proc.h"
#include "testutil/ddup_node.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

class SaveRestoreRoad : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SaveRestoreRoadPrivate only";
        dir_ = testutil::make_temp_dir("saverestore");
        setenv("QVR_DIR_PATH", (dir_ + "/product").c_str(), 1);
        std::string logs = find_qvrapps_logsdir();
        for (size_t at = 1; (at = logs.find('/', at)) != std::string::npos; ++at)
            mkdir(logs.substr(0, at).c_str(), 0755);
        mkdir(logs.c_str(), 01777);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        prepareServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        server_.stop();
        unsetenv("QVR_DIR_PATH");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // What a fixture adds to the server's state before it starts.
    virtual void prepareServer() {}
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0644)
    {
        const std::string path = dir_ + "/" + name;
        testproc::command_line("mkdir -p \"$(dirname '" + path + "')\"");
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    std::string run(const std::string &cmd)
    {
        return testproc::command_line("cd '" + dir_ + "' && NOTES_STAND_DIR='" + dir_ +
                                      "' QVR_DIR_PATH='" + dir_ + "/product' " + env_ + cmd +
                                      " > run.out 2>&1; echo $?");
    }
    std::string out() { return testutil::read_file(dir_ + "/run.out"); }
    // "sha256 mode uid gid" of a file, by the system's tools.
    std::string facts(const std::string &path)
    {
        return testproc::command_line("sha256sum < '" + path + "' | cut -d' ' -f1") + " " +
               testproc::command_line("stat -c '%a %u %g' '" + path + "'");
    }

    // A stand-in data directory (databases, one logged, one with change
    // information, a link, notes.ini, an ID file, 20 plain files) saved by
    // krixsave's scheduled Lotus backup; the files and their bytes.
    std::map<std::string, std::string> backUpDataDirectory(const std::string &settings = "")
    {
        const std::string data = dir_ + "/notesdata";
        std::map<std::string, std::string> files;
        auto add = [&](const std::string &name, const std::string &bytes, mode_t mode) {
            files[write(name, bytes, mode)] = bytes;
        };
        add("notesdata/mail/a.nsf", std::string(50000, 'a'), 0640);
        add("notesdata/mail/b.nsf", std::string(70000, 'b'), 0600);
        add("notesdata/log.nsf", std::string(40000, 'l'), 0644);
        add("elsewhere/real.nsf", std::string(20000, 'r'), 0640);
        add("notesdata/notes.ini", "[Notes]\nDirectory=" + data + "\n", 0644);
        add("notesdata/user.id", std::string("\x01\x02\x00id bytes", 11), 0400);
        for (int i = 0; i < 20; ++i)
            add("notesdata/files/f" + std::to_string(i) + ".id",
                std::string(1000 + 97 * i, 'f' + i % 5), i % 2 ? 0600 : 0644);
        write("notesdata/link.nsf", std::string(100, 'k'));
        write("db/link.nsf.link", dir_ + "/elsewhere/real.nsf\n");
        write("db/log.nsf", "logged 1\n");
        write("db/a.nsf", "changeinfo 40\n");
        mkdir((dir_ + "/cache").c_str(), 0755);
        const std::string cfg =
            write("lotus.cfg",
                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\nQVR_DIRECT_ACCESS = No\n"
                  "QVR_PARALLELISM = 3\nQVR_BACKUP_PATHS = " +
                      data + "\nQVR_BROWSELIST_CACHE_DEST = " + dir_ +
                      "/cache\nNotes_ExecDirectory = " NOTES_FULL_DIR "\n" + settings);
        const std::string rc = run(std::string(KRIXSAVE) +
                                   " -L -T Lotus -s localhost -c localhost -g G -z '" + cfg +
                                   "' NOTES:road");
        EXPECT_EQ(rc, "0") << out();
        if (rc != "0")
            files.clear();
        return files;
    }

    qvrsimd_test::Proc server_;
    std::string dir_;
    std::string env_;  // more variables of every command, "NAME='value' ..."
};

TEST_F(SaveRestoreRoad, DISABLED_AKrixsaveBackupComesBackWholeThroughTheChildren)
{
    const std::string data = dir_ + "/notesdata";
    const std::map<std::string, std::string> files = backUpDataDirectory();
    ASSERT_FALSE(files.empty());
    std::map<std::string, std::string> before;
    for (const auto &[path, bytes] : files)
        before[path] = facts(path);
    const std::string restore = dir_ + "/restore";
    const std::string common = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " +
                               KRIXNOTESRESTORE + " -s localhost -c localhost -t " +
                               std::to_string(qj_time(nullptr) + 86400);
    std::remove((dir_ + "/calls.log").c_str());
    // The data directory and the link's database by name.
    const std::string paths = " " + data + " " + dir_ + "/elsewhere/real.nsf";
    ASSERT_EQ(run(common + " -P 3 -d " + restore + paths), "0") << out();
    EXPECT_NE(out().find("Recover Complete"), std::string::npos) << out();
    EXPECT_EQ(out().find("with warnings"), std::string::npos) << out();
    for (const auto &[path, fact] : before)
        EXPECT_EQ(facts(restore + path), fact) << path;
    // The link's database came back at its own name, through the link.
    EXPECT_EQ(facts(restore + dir_ + "/notesdata/link.nsf").substr(0, 64),
              facts(dir_ + "/notesdata/link.nsf").substr(0, 64));
    // The change information reached Notes for the restored database.
    EXPECT_NE(testutil::read_file(dir_ + "/calls.log")
                  .find("NSFBackupStartApplyChangeInfo " + restore + data + "/mail/a.nsf"),
              std::string::npos);
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
    // In place, the originals deleted: offline, new replica ids, online.
    for (const auto &[path, bytes] : files)
        std::remove(path.c_str());
    std::remove((dir_ + "/calls.log").c_str());
    ASSERT_EQ(run(common + " -P 2 -A -Z -Z" + paths), "0") << out();
    for (const auto &[path, fact] : before)
        EXPECT_EQ(facts(path), fact) << path;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    for (const char *db : {"/mail/b.nsf", "/mail/a.nsf"}) {
        EXPECT_NE(calls.find("NSFDbReplicaInfoSet " + data + db), std::string::npos) << calls;
        EXPECT_NE(calls.find("NSFBringDatabaseOnline " + data + db), std::string::npos) << calls;
    }
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0");
}

// "NOTES:" alone: everything the backup saved comes back, found from "/"
// downwards through the connecting directories' listings, which also name
// entries that were never saved (the root's other directories).
TEST_F(SaveRestoreRoad, DISABLED_NotesAloneRestoresEverySavedObject)
{
    const std::string data = dir_ + "/notesdata";
    const std::map<std::string, std::string> files = backUpDataDirectory();
    ASSERT_FALSE(files.empty());
    const std::string restore = dir_ + "/restore";
    std::remove((dir_ + "/calls.log").c_str());
    ASSERT_EQ(run("Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " + KRIXNOTESRESTORE +
                  " -s localhost -c localhost -t " + std::to_string(qj_time(nullptr) + 86400) +
                  " -P 3 -d " + restore + " NOTES:"),
              "0")
        << out();
    EXPECT_NE(out().find("Recover Complete"), std::string::npos) << out();
    EXPECT_EQ(out().find("with warnings"), std::string::npos) << out();
    for (const auto &[path, bytes] : files)
        EXPECT_EQ(facts(restore + path), facts(path)) << path;
    EXPECT_EQ(facts(restore + data + "/link.nsf").substr(0, 64),
              facts(data + "/link.nsf").substr(0, 64));
    EXPECT_NE(testutil::read_file(dir_ + "/calls.log")
                  .find("NSFBackupStartApplyChangeInfo " + restore + data + "/mail/a.nsf"),
              std::string::npos);
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
    // In place, the originals deleted: every object back at its own path,
    // the databases offline, renewed and online again.
    std::map<std::string, std::string> before;
    for (const auto &[path, bytes] : files)
        before[path] = facts(path);
    for (const auto &[path, bytes] : files)
        std::remove(path.c_str());
    std::remove((dir_ + "/calls.log").c_str());
    ASSERT_EQ(run("Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " + KRIXNOTESRESTORE +
                  " -s localhost -c localhost -t " + std::to_string(qj_time(nullptr) + 86400) +
                  " -P 2 -A -Z -Z NOTES:"),
              "0")
        << out();
    EXPECT_EQ(out().find("with warnings"), std::string::npos) << out();
    for (const auto &[path, fact] : before)
        EXPECT_EQ(facts(path), fact) << path;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    for (const char *db : {"/mail/b.nsf", "/mail/a.nsf"}) {
        EXPECT_NE(calls.find("NSFDbReplicaInfoSet " + data + db), std::string::npos) << calls;
        EXPECT_NE(calls.find("NSFBringDatabaseOnline " + data + db), std::string::npos) << calls;
    }
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0");
}

// The index daemon refusing the lookups of one directory in the middle of
// the walk from "/": the run fails naming the server whose index did not
// answer, never as "nothing to restore" or a complete restore without that
// directory, and leaves no segment.
TEST_F(SaveRestoreRoad, DISABLED_AnIndexThatStopsAnsweringMidWalkFailsTheRun)
{
    const std::string data = dir_ + "/notesdata";
    ASSERT_FALSE(backUpDataDirectory().empty());
    ASSERT_TRUE(server_.write_file("indexd.log", ""));
    // The index names a connecting directory "NOTES:" and its path with "/".
    ASSERT_TRUE(server_.write_file("indexd.conf", "error 5 55001 1000 NOTES:" + data + "/mail/\n"));
    const std::string restore = dir_ + "/restore";
    const std::string rc = run("Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " +
                               KRIXNOTESRESTORE + " -s localhost -c localhost -t " +
                               std::to_string(qj_time(nullptr) + 86400) + " -P 3 -d " + restore +
                               " NOTES:");
    const std::string text = out();
    EXPECT_NE(rc, "0") << text;
    EXPECT_NE(text.find("The client file index of localhost did not answer for '" + data + "/mail"),
              std::string::npos)
        << text << server_.read_file("indexd.log");
    EXPECT_EQ(text.find("Recover Complete"), std::string::npos) << text;
    EXPECT_EQ(text.find("not found"), std::string::npos) << text;
    struct stat st {};
    EXPECT_NE(stat((restore + data + "/mail/a.nsf").c_str(), &st), 0);
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
}

// The same data directory saved with deduplication on: krixsave's children
// hand every object to the stand-in agent (the client's resource names its
// node), whose backup status marks the save set as the agent's; "NOTES:"
// alone then restores every object through the agent, relocated and in place.
class SaveRestoreRoadDedup : public SaveRestoreRoad {
protected:
    void prepareServer() override
    {
        reslist *client = reslist_new(nullptr, resdbt::attrs_of("QVR client",
                                                                {{"name", "localhost"},
                                                                 {"De-duplication backup", "Yes"},
                                                                 {"De-duplication node", "dd1"}}));
        client->next = ddupt::node_resource("dd1", "dvuser", nullptr);
        resdbt::Tree lock_dir;
        resdbt::write_dir(server_.statedir() + "/" + QVRSIMD_RESDB_DIR, client);
        // The agent's saves take the traditional stream.
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
    }
    void SetUp() override
    {
        SaveRestoreRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Where the agent's library looks under QVR_DIR_PATH (the locator keeps
        // the first test's answer for the process).
        agent_logs_ = dir_ + "/product/dedup/logs";
        testproc::command_line("mkdir -p '" + agent_logs_ + "' '" + dir_ +
                               "/root/usr/lib/qvr' && touch '" + dir_ +
                               "/root/usr/lib/qvr/libdvctl.so'");
        std::ofstream(agent_logs_ + "/dvagent.rules") << "sametype\n";
        // The children find the agent program on their PATH.
        env_ = "KRIX_SYSROOT='" + dir_ + "/root' QVR_QXPATH='" + ddupt::agent_dir() + "' PATH='" +
               ddupt::agent_dir() + "':\"$PATH\" ";
    }
    std::string agentLog() { return testutil::read_file(agent_logs_ + "/dvagent.log"); }
    std::string agent_logs_;
};

TEST_F(SaveRestoreRoadDedup, DISABLED_ADedupSaveSetComesBackWholeThroughTheAgent)
{
    const std::string data = dir_ + "/notesdata";
    const std::map<std::string, std::string> files = backUpDataDirectory(
        "QVR_DEDUP_BACKUP = TRUE\nQVR_DEDUP_NODE = dd1\n");
    ASSERT_FALSE(files.empty());
    const std::string saved = agentLog();
    ASSERT_NE(saved.find("stored "), std::string::npos) << saved;
    std::map<std::string, std::string> before;
    for (const auto &[path, bytes] : files)
        before[path] = facts(path);
    const std::string restore = dir_ + "/restore";
    const std::string common = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " +
                               KRIXNOTESRESTORE + " -s localhost -c localhost -t " +
                               std::to_string(qj_time(nullptr) + 86400);
    std::remove((dir_ + "/calls.log").c_str());
    ASSERT_EQ(run(common + " -P 3 -d " + restore + " NOTES:"), "0") << out();
    EXPECT_NE(out().find("Recover Complete"), std::string::npos) << out();
    EXPECT_EQ(out().find("with warnings"), std::string::npos) << out();
    for (const auto &[path, fact] : before)
        EXPECT_EQ(facts(restore + path), fact) << path;
    EXPECT_EQ(facts(restore + data + "/link.nsf").substr(0, 64),
              facts(data + "/link.nsf").substr(0, 64));
    EXPECT_NE(testutil::read_file(dir_ + "/calls.log")
                  .find("NSFBackupStartApplyChangeInfo " + restore + data + "/mail/a.nsf"),
              std::string::npos);
    // The bytes came through the agent's recover, not a plain stream.
    const std::string recovered = agentLog().substr(saved.size());
    EXPECT_NE(recovered.find("recover "), std::string::npos) << recovered;
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
    // In place after deleting the originals: offline, renewed, online. The
    // link's database stays and is passed over in its save set's stream.
    for (const auto &[path, bytes] : files)
        std::remove(path.c_str());
    std::remove((dir_ + "/calls.log").c_str());
    ASSERT_EQ(run(common + " -P 2 -A -Z -Z NOTES:"), "0") << out();
    EXPECT_EQ(out().find("with warnings"), std::string::npos) << out();
    for (const auto &[path, fact] : before)
        EXPECT_EQ(facts(path), fact) << path;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    for (const char *db : {"/mail/b.nsf", "/mail/a.nsf"}) {
        EXPECT_NE(calls.find("NSFDbReplicaInfoSet " + data + db), std::string::npos) << calls;
        EXPECT_NE(calls.find("NSFBringDatabaseOnline " + data + db), std::string::npos) << calls;
    }
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0");
}

TEST(SaveRestoreRoadPrivate, Runs)
{
    qvrsimd_test::expect_private_run_passes(
        "SaveRestoreRoad.DISABLED_*:SaveRestoreRoadDedup.DISABLED_*");
}

}  // namespace
