// The whole road: krixsave's scheduled Lotus backup of a stand-in data
// directory (databases, one logged, one with change information, a database
// link, notes.ini, an ID file and plain files) to the stand-in server, then
// krixnotesrestore of the data directory through three children into a
// destination: every file back with its bytes (sha256sum), mode and owner
// (stat), exit 0, no shared memory left; the same in place after deleting the originals, with the
// databases taken offline, given new replica ids (-Z -Z) and brought online;
// "NOTES:" alone, every saved object found from "/" downwards, into a
// destination and in place; and the overwrite prompts of an in-place restore
// answered on a pseudo-terminal, the program's controlling terminal.
// Runs inside a private network namespace, where the stand-in owns the port
// mapper.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "qvr/lib/rap/locators.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/child_proc.h"
#include "testutil/ddup_node.h"
#include "testutil/installed.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"

namespace {

// What a run under a pseudo-terminal showed: each overwrite prompt as
// "path [default]", and the shell's wait status (-1: it had to be killed).
struct Prompted {
    std::vector<std::string> asked;
    int status = -1;
};

// Runs cmd with a new pseudo-terminal as its controlling terminal, echo off,
// and types the answers of each prompt's path in turn; "EOF" types the
// end-of-file character, a path without answers left is an error.
Prompted answer_prompts(const std::string &cmd,
                        std::map<std::string, std::deque<std::string>> answers)
{
    const std::string ask = " file exists, overwrite (n, y, N, Y) or rename (r, R) [";
    Prompted p;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return p;
    }
    if (pid == 0) {
        termios t{};
        tcgetattr(0, &t);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSANOW, &t);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string screen;
    size_t used = 0;
    // Far above what the run needs; only a hung run meets it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    bool failed = false, ended = false;
    while (!failed && !ended && std::chrono::steady_clock::now() < until) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 1000) < 0)
            break;
        if (fd.revents & POLLIN) {
            char buf[1024];
            const ssize_t n = read(master, buf, sizeof buf);
            ended = n <= 0;  // the terminal's last user closed it
            if (n > 0)
                screen.append(buf, static_cast<size_t>(n));
        } else if (fd.revents & (POLLHUP | POLLERR)) {
            ended = true;
        }
        const size_t at = screen.find(ask, used);
        const size_t end = at == std::string::npos ? at : screen.find("]? ", at);
        if (end == std::string::npos)
            continue;
        const std::string path = screen.substr(used, at - used);
        p.asked.push_back(path + " [" + screen.substr(at + ask.size(), end - at - ask.size()) +
                          "]");
        used = end + 3;
        std::deque<std::string> &left = answers[path];
        if (left.empty()) {
            ADD_FAILURE() << "no answer for the prompt of " << path << "\n" << screen;
            failed = true;
            break;
        }
        const std::string typed = left.front() == "EOF" ? "\x04" : left.front() + "\n";
        left.pop_front();
        if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            failed = true;
    }
    if (!ended) {
        // The shell leads the terminal's process group, the program in it.
        kill(-pid, SIGKILL);
        if (!failed)
            ADD_FAILURE() << "the run did not end:\n" << screen;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    p.status = ended ? status : -1;
    return p;
}

class SaveRestoreRoad : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside a private run of its own only";
        dir_ = testutil::make_temp_dir("saverestore");
        setenv("QVR_DIR_PATH", (dir_ + "/product").c_str(), 1);
        std::string logs = find_qvrapps_logsdir().shown();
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

    // Whether the stand-in Notes was given the change information of target
    // for a file beside it (the restore's temporary, which takes the name
    // only once it holds it).
    static bool applied_beside(const std::string &calls, const std::string &target)
    {
        const size_t slash = target.rfind('/');
        const std::string mark = "NSFBackupStartApplyChangeInfo " + target.substr(0, slash + 1) +
                                 ".krix";
        for (size_t at = calls.find(mark); at != std::string::npos; at = calls.find(mark, at + 1))
            if (calls.substr(at, calls.find('\n', at) - at)
                    .find("." + target.substr(slash + 1) + " flags=") != std::string::npos)
                return true;
        return false;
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

    // A 32 MiB database with change information, saved by krixsave's
    // scheduled backup of its data directory; its path, its bytes in *saved.
    std::string backUpBigDatabase(std::string *saved)
    {
        const std::string data = dir_ + "/notesdata";
        for (uint32_t i = 0, x = 7; i < (32u << 20); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            saved->push_back(static_cast<char>(x));
        }
        const std::string db = write("notesdata/mail/a.nsf", *saved, 0640);
        write("db/a.nsf", "changeinfo 3000\n");
        const std::string cfg = write("lotus.cfg",
                                      "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                      "QVR_DIRECT_ACCESS = No\nQVR_BACKUP_PATHS = " +
                                          data + "\nQVR_BROWSELIST_CACHE_DEST = " + dir_ +
                                          "\nNotes_ExecDirectory = " NOTES_FULL_DIR "\n");
        EXPECT_EQ(run(std::string(KRIXSAVE) + " -L -T Lotus -s localhost -c localhost -g G -z '" +
                      cfg + "' NOTES:road"),
                  "0")
            << out();
        return db;
    }
    // The server again with the media daemon's rules (a stopped one let go first).
    void restartServer(const std::string &mmd)
    {
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", mmd));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    // Whether Notes was last told to take path offline rather than online.
    static bool left_offline(const std::string &calls, const std::string &path)
    {
        const size_t off = calls.rfind("NSFTakeDatabaseOffline " + path + " ");
        const size_t on = calls.rfind("NSFBringDatabaseOnline " + path + " ");
        return off != std::string::npos && (on == std::string::npos || on < off);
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
    // The scheduled run reports each save set to the server, and leaves no
    // shared memory behind.
    const std::string said = out();
    EXPECT_TRUE(std::regex_search(said, std::regex("NOTES:road[^\n]* Files: [1-9][0-9]* Skipped: "
                                                   "0 Size: [1-9][0-9]* KB")))
        << said;
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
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
    EXPECT_EQ(out().find("No objects found to restore."), std::string::npos) << out();
    EXPECT_EQ(out().find("with warnings"), std::string::npos) << out();
    for (const auto &[path, fact] : before)
        EXPECT_EQ(facts(restore + path), fact) << path;
    // The link's database came back at its own name, through the link.
    EXPECT_EQ(facts(restore + dir_ + "/notesdata/link.nsf").substr(0, 64),
              facts(dir_ + "/notesdata/link.nsf").substr(0, 64));
    // The change information reached Notes for the restored database.
    EXPECT_TRUE(
        applied_beside(testutil::read_file(dir_ + "/calls.log"), restore + data + "/mail/a.nsf"));
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0")
        << testproc::command_line("ipcs -m");
    // New instance ids alone (-Z) keep the restored databases' replica ids;
    // -Z -Z renews them.
    struct Ids {
        const char *flags;
        bool renewed;
    } ids[] = {{" -Z", false}, {" -Z -Z", true}};
    for (const Ids &r : ids) {
        SCOPED_TRACE(r.flags);
        const std::string into = dir_ + "/ids" + std::to_string(r.renewed);
        std::remove((dir_ + "/calls.log").c_str());
        ASSERT_EQ(run(common + " -P 2" + r.flags + " -d " + into + paths), "0") << out();
        EXPECT_EQ(facts(into + data + "/mail/b.nsf"), before.at(data + "/mail/b.nsf"));
        const std::string calls = testutil::read_file(dir_ + "/calls.log");
        EXPECT_EQ(calls.find("NSFDbReplicaInfoSet " + into + data + "/mail/b.nsf") !=
                      std::string::npos,
                  r.renewed)
            << calls;
    }
    // In place, the originals deleted: offline, new replica ids, online.
    for (const auto &[path, bytes] : files)
        std::remove(path.c_str());
    std::remove((dir_ + "/calls.log").c_str());
    ASSERT_EQ(run(common + " -P 2 -A -Z -Z" + paths), "0") << out();
    for (const auto &[path, fact] : before)
        EXPECT_EQ(facts(path), fact) << path;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    // The logged database gets its new instance id from the log replay.
    EXPECT_NE(calls.find("NSFRecoverDatabases " + data + "/log.nsf flags=24 "), std::string::npos)
        << calls;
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
    EXPECT_TRUE(
        applied_beside(testutil::read_file(dir_ + "/calls.log"), restore + data + "/mail/a.nsf"));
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
    // The failure is said once, as the last line.
    const std::string last = testutil::last_line(text);
    EXPECT_NE(last.find("did not answer"), std::string::npos) << text;
    EXPECT_EQ(text.find(last), text.rfind(last)) << text;
    EXPECT_EQ(text.find("not found"), std::string::npos) << text;
    EXPECT_EQ(text.find("No objects found to restore"), std::string::npos) << text;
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
    EXPECT_TRUE(
        applied_beside(testutil::read_file(dir_ + "/calls.log"), restore + data + "/mail/a.nsf"));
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

// The overwrite prompts of an in-place restore on the program's terminal,
// each answered by the file it names: "r" moves an existing database aside to
// ~name once Notes took it offline, but restores a logged one beside the live
// one as ~name; "y" overwrites a file, yet fails the item of a logged database
// with 31225; "N" skips that file and every later one without asking; an
// answer the prompt does not know is asked again, and one the restore does
// not take, or the end of input, ends the restore with 31241 and 31074
// before anything is written.
TEST_F(SaveRestoreRoad, DISABLED_OverwritePromptsAnsweredOnATerminal)
{
    const std::string data = dir_ + "/notesdata";
    const std::map<std::string, std::string> files = backUpDataDirectory();
    ASSERT_FALSE(files.empty());
    const std::string db = data + "/mail/b.nsf", logged = data + "/log.nsf";
    const std::string f0 = data + "/files/f0.id", f1 = data + "/files/f1.id",
                      f2 = data + "/files/f2.id";
    const std::string aside = data + "/mail/~b.nsf", beside = data + "/~log.nsf";
    std::map<std::string, std::string> saved;
    for (const std::string &path : {db, logged, f0, f1, f2}) {
        saved[path] = facts(path);
        write(path.substr(dir_.size() + 1), "live " + path);
    }
    const std::string live = facts(f1).substr(0, 64);
    auto restore = [&](const std::vector<std::string> &paths) {
        std::string cmd = "cd '" + dir_ + "' && NOTES_STAND_DIR='" + dir_ + "' QVR_DIR_PATH='" +
                          dir_ + "/product' Notes_ExecDirectory=" + NOTES_FULL_DIR + " " +
                          testutil::deliverable(KRIXNOTESRESTORE) +
                          " -s localhost -c localhost -P 2 -t " +
                          std::to_string(qj_time(nullptr) + 86400);
        for (const std::string &path : paths)
            cmd += " " + path;
        return cmd + " > run.out 2>&1";
    };
    std::remove((dir_ + "/calls.log").c_str());
    Prompted p = answer_prompts(restore({db, logged, f0, f1, f2}),
                                {{db, {"r"}}, {logged, {"r"}}, {f0, {"y"}}, {f1, {"N"}}});
    // Each answer is the next prompt's default.
    EXPECT_EQ(p.asked,
              (std::vector<std::string>{db + " [n]", logged + " [r]", f0 + " [r]", f1 + " [y]"}));
    EXPECT_EQ(p.status, 0) << out();
    EXPECT_EQ(facts(db), saved[db]);
    EXPECT_EQ(testutil::read_file(aside), "live " + db);
    EXPECT_NE(testutil::read_file(dir_ + "/calls.log").find("NSFTakeDatabaseOffline " + db),
              std::string::npos);
    EXPECT_EQ(testutil::read_file(logged), "live " + logged);
    EXPECT_EQ(facts(beside), saved[logged]);
    EXPECT_EQ(facts(f0), saved[f0]);
    EXPECT_EQ(testutil::read_file(f1), "live " + f1);
    EXPECT_EQ(testutil::read_file(f2), "live " + f2);
    // "y" on the logged database: its item fails, the live one stays.
    std::remove(beside.c_str());
    p = answer_prompts(restore({logged}), {{logged, {"y"}}});
    EXPECT_EQ(p.asked, (std::vector<std::string>{logged + " [n]"}));
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 36) << p.status << out();
    EXPECT_NE(out().find("In place recovery of logged database is not supported"),
              std::string::npos)
        << out();
    EXPECT_EQ(testutil::read_file(logged), "live " + logged);
    EXPECT_FALSE(std::ifstream(beside).good());
    struct Row {
        const char *name;
        std::deque<std::string> typed;
        size_t prompts;
    } rows[] = {
        {"unknown letter, then the end of input", {"x", "EOF"}, 2},
        {"an answer the walker takes but the restore does not", {"o"}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        p = answer_prompts(restore({f1, f2}), {{f1, r.typed}});
        EXPECT_EQ(p.asked.size(), r.prompts);
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 36) << p.status << out();
        const std::string text = out();
        if (r.prompts == 2) {
            EXPECT_NE(text.find("unknown response `x'"), std::string::npos) << text;
        }
        EXPECT_NE(text.find("Terminating prompting and ending Recover."), std::string::npos)
            << text;
        EXPECT_NE(text.find("Error occuring the Prompt User to Override Existing Files (1)."),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Recover Complete"), std::string::npos) << text;
        EXPECT_EQ(facts(f1).substr(0, 64), live);
        EXPECT_EQ(testutil::read_file(f2), "live " + f2);
    }
    EXPECT_EQ(testproc::command_line("ipcs -m | awk 'NR > 3 && $5 == 66580' | wc -l"), "0");
}

// A restore of a data directory (walked through the index) over an existing
// database, in place and into a destination:
// a whole copy takes the target's name with the saved bytes and mode, the
// directories it makes are rwxr-xr-x, and a good run says nothing amiss. A
// damaged copy (a flipped stored byte), a server killed mid-stream and a
// full disk each leave the target's bytes and mode as they were, no
// temporary beside it, the database online again, and end with 36 and a
// last line that says the restore failed and why. A debug file named in the
// configuration file is the one the run writes.
TEST_F(SaveRestoreRoad, DISABLED_ARestoreReplacesItsTargetOnlyWithAWholeCopy)
{
    const std::string data = dir_ + "/notesdata";
    std::string saved;
    const std::string db = backUpBigDatabase(&saved);
    ASSERT_FALSE(HasFatalFailure());
    const std::string wanted = facts(db);
    // The live database has moved on since the backup.
    const std::string live_bytes = std::string(3 << 19, 'L');
    std::string stream;
    size_t at = std::string::npos;
    for (const std::string &name : server_.stored_streams())
        if ((at = server_.read_file(name).find(saved.substr(500000, 64))) != std::string::npos) {
            stream = name;
            break;
        }
    ASSERT_NE(at, std::string::npos);
    auto restart = [&](const std::string &mmd) { restartServer(mmd); };
    const std::string common = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " +
                               KRIXNOTESRESTORE + " -s localhost -c localhost -P 1 -t " +
                               std::to_string(qj_time(nullptr) + 86400);
    const std::string logs = dir_ + "/product/apps/logs";
    struct Row {
        const char *name;
        bool relocated;
        enum { GOOD, FLIPPED, KILLED, FULL, DEBUG_FILE, DEBUG_MADE } fault;
        const char *says;  // in the last line of a failed run
    } rows[] = {
        {"intact, in place", false, Row::GOOD, nullptr},
        {"intact, relocated", true, Row::GOOD, nullptr},
        {"damaged copy, in place", false, Row::FLIPPED, "CRC"},
        {"damaged copy, relocated", true, Row::FLIPPED, "CRC"},
        {"server killed, in place", false, Row::KILLED, "connection lost"},
        {"server killed, relocated", true, Row::KILLED, "connection lost"},
        {"disk full, in place", false, Row::FULL, "No space left on device"},
        {"disk full, relocated", true, Row::FULL, "No space left on device"},
        {"debug file of the configuration file", true, Row::DEBUG_FILE, nullptr},
        {"debug level alone", true, Row::DEBUG_MADE, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string restore = dir_ + "/restore";
        const std::string target = r.relocated ? restore + db : db;
        const std::string dir = target.substr(0, target.rfind('/'));
        // The last row's destination is new: the restore makes its directories.
        const bool existing = r.fault != Row::DEBUG_FILE;
        testproc::command_line("rm -rf '" + restore + "' '" + dir_ + "/calls.log'");
        if (existing)
            testproc::command_line("mkdir -p '" + dir + "'");
        // Room for the live database and half a mebibyte more.
        if (r.fault == Row::FULL) {
            ASSERT_EQ(testproc::command_line("mount -t tmpfs -o size=2m,mode=0755 tmpfs '" + dir +
                                             "' && echo mounted"),
                      "mounted");
        }
        if (existing) {
            std::ofstream(target, std::ios::binary | std::ios::trunc) << live_bytes;
            chmod(target.c_str(), 0604);
        }
        const std::string before = facts(target);
        if (r.fault == Row::FLIPPED) {
            server_.stop();
            ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
            restart("");
        } else if (r.fault == Row::KILLED) {
            restart("dieat 20000000\n");
        }
        std::string cmd = common;
        const bool debugging = r.fault == Row::DEBUG_FILE || r.fault == Row::DEBUG_MADE;
        if (debugging) {
            write("debug.cfg",
                  "QVR_DEBUG_LEVEL = 5\n" + (r.fault == Row::DEBUG_FILE
                                                 ? "QVR_DEBUG_FILE = " + dir_ + "/my.debug\n"
                                                 : std::string()));
            cmd += " -z '" + dir_ + "/debug.cfg'";
            testproc::command_line("rm -f '" + dir_ + "/my.debug' '" + logs +
                                   "'/krixnotesrestore_*");
        }
        const std::string rc = run("QVR_DIRECT_ACCESS=No " + cmd +
                                   (r.relocated ? " -d " + restore : " -A -i Y") + " " + data);
        const std::string text = out();
        std::string last = text.substr(0, text.find_last_not_of('\n') + 1);
        last = last.substr(last.rfind('\n') + 1);
        const std::string calls = testutil::read_file(dir_ + "/calls.log");
        if (r.fault == Row::GOOD || debugging) {
            EXPECT_EQ(rc, "0") << text;
            EXPECT_EQ(last, "Recover Complete") << text;
            EXPECT_EQ(facts(target), wanted);
            for (const char *noise : {"Authentication error", "Refusing the index entry"})
                EXPECT_EQ(text.find(noise), std::string::npos) << noise << "\n" << text;
            EXPECT_TRUE(applied_beside(calls, target)) << calls;
        } else {
            EXPECT_EQ(rc, "36") << text;
            EXPECT_EQ(last.rfind("The file recover failed with the error message: ", 0), 0u)
                << text;
            EXPECT_NE(last.find(r.says), std::string::npos) << text;
            EXPECT_NE(last.find("Not restored: " + db + "."), std::string::npos) << last;
            // Said once, as the last line.
            EXPECT_EQ(text.find(last), text.rfind(last)) << text;
            EXPECT_EQ(text.find("Recover Complete"), std::string::npos) << text;
            EXPECT_EQ(facts(target), before);
            // In place the live database was taken offline and is served again.
            if (!r.relocated) {
                EXPECT_NE(calls.find("NSFBringDatabaseOnline " + db), std::string::npos) << calls;
            }
        }
        // Nothing beside the target: no temporary, no "~" copy.
        EXPECT_EQ(testproc::command_line("ls -A '" + dir + "'"), "a.nsf");
        if (!existing) {
            for (const std::string &made : {restore + data, restore + data + "/mail"})
                EXPECT_EQ(testproc::command_line("stat -c %a '" + made + "'"),
                          testproc::command_line("stat -c %a '" + made.substr(restore.size()) +
                                                 "'"))
                    << made;
        }
        if (debugging) {
            // The file given, else one made in the logs directory; the
            // parameters as the run holds them name it.
            const std::string made = testproc::command_line("ls '" + logs +
                                                            "'/krixnotesrestore_Lotus_*.log "
                                                            "2>/dev/null | head -1");
            const std::string file = r.fault == Row::DEBUG_FILE ? dir_ + "/my.debug" : made;
            EXPECT_EQ(made.empty(), r.fault == Row::DEBUG_FILE) << made;
            const std::string debug = testutil::read_file(file);
            EXPECT_NE(debug.find("The command line arguments:"), std::string::npos) << file;
            EXPECT_NE(debug.find("\tQVR_DEBUG_FILE = " + file + "\n"), std::string::npos)
                << debug.substr(0, 4000);
        }
        if (r.fault == Row::FULL)
            testproc::command_line("umount '" + dir + "'");
        if (r.fault == Row::FLIPPED) {
            server_.stop();
            ASSERT_TRUE(server_.flip_stored_byte(stream, at + 10, 0x04));
            restart("");
        } else if (r.fault == Row::KILLED) {
            restart("");
        }
    }
}

// A restore stopped mid-copy (the server held once it has served 16 MiB of
// the 32 MiB database, the run's process group then signalled). SIGKILL
// leaves the temporary, and in place the database offline with word of it
// beside; the next run clears the temporary, says so and brings the
// database online, and restores it whole. SIGTERM and SIGHUP, which the run
// catches, leave the target as it was, online, nothing beside it.
// The same fixture in a private run of its own: five held restores.
class SaveRestoreRoadStopped : public SaveRestoreRoad {};

TEST_F(SaveRestoreRoadStopped, DISABLED_AStoppedRestoreLeavesNothingItsNextRunDoesNotClear)
{
    const std::string data = dir_ + "/notesdata";
    std::string saved;
    const std::string db = backUpBigDatabase(&saved);
    ASSERT_FALSE(HasFatalFailure());
    const std::string wanted = facts(db);
    const std::string common = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) +
                               " QVR_MMD_SEND_TIMEOUT=4 QVR_MMD_RECV_TIMEOUT=5 " +
                               KRIXNOTESRESTORE + " -s localhost -c localhost -P 1 -t " +
                               std::to_string(qj_time(nullptr) + 86400);
    struct Row {
        const char *name;
        bool relocated;
        int signal;
    } rows[] = {
        {"SIGKILL, in place", false, SIGKILL},
        {"SIGKILL, relocated", true, SIGKILL},
        {"SIGTERM, in place", false, SIGTERM},
        {"SIGHUP, in place", false, SIGHUP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string restore = dir_ + "/restore";
        const std::string target = r.relocated ? restore + db : db;
        const std::string dir = target.substr(0, target.rfind('/'));
        testproc::command_line("rm -rf '" + restore + "' '" + dir_ + "/calls.log' && mkdir -p '" +
                               dir + "'");
        std::ofstream(target, std::ios::binary | std::ios::trunc) << std::string(3 << 19, 'L');
        chmod(target.c_str(), 0604);
        const std::string before = facts(target);
        restartServer("freezeat 16777216\nafterlookup\n");
        ASSERT_FALSE(HasFatalFailure());
        const std::string how = r.relocated ? " -d " + restore : " -A -i Y";
        const std::string cmd = "cd '" + dir_ + "' && exec env NOTES_STAND_DIR='" + dir_ +
                                "' QVR_DIR_PATH='" + dir_ + "/product' QVR_DIRECT_ACCESS=No " +
                                common + how + " " + data + " > run.out 2>&1";
        const pid_t run_pid = testproc::spawn_group(cmd);
        ASSERT_GT(run_pid, 0);
        // Held: the server froze mid-stream and the copy is being written beside the target.
        const std::string temporaries = "ls -A '" + dir + "' | grep -c '^\\.krix\\.' || true";
        bool held = false;
        for (int i = 0; i < 1200 && !held; ++i) {
            held = server_.read_file("mmd.log").find("freeze recover") != std::string::npos &&
                   testproc::command_line(temporaries) == "1";
            if (!held)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(kill(-run_pid, held ? r.signal : SIGKILL), 0);
        int status = 0;
        const auto signalled = std::chrono::steady_clock::now();
        pid_t reaped = 0;
        // Far above the run's deadlines (5 s reads, the children's 10 s grace).
        while ((reaped = waitpid(run_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - signalled < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (reaped == 0) {
            kill(-run_pid, SIGKILL);
            waitpid(run_pid, &status, 0);
        }
        ASSERT_TRUE(held) << server_.read_file("mmd.log") << out();
        ASSERT_NE(reaped, 0) << "the run did not end";
        // No process of the run is left to hold what it made (an ended child
        // of the killed parent may wait for a reaper that never comes).
        const std::string running = "ps -e -o pgid=,stat= | awk '$1 == " + std::to_string(run_pid) +
                                    " && $2 !~ /^Z/' | wc -l";
        for (int i = 0; i < 600 && testproc::command_line(running) != "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(testproc::command_line(running), "0");
        EXPECT_EQ(facts(target), before);
        const std::string markers = "ls -A '" + dir + "' | grep -c '^\\.krix-offline\\.' || true";
        if (r.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(testproc::command_line(temporaries), "1");
            EXPECT_EQ(testproc::command_line(markers), r.relocated ? "0" : "1");
            EXPECT_EQ(left_offline(testutil::read_file(dir_ + "/calls.log"), db), !r.relocated);
            restartServer("");
            ASSERT_FALSE(HasFatalFailure());
            const std::string rc = run("QVR_DIRECT_ACCESS=No " + common + how + " " + data);
            const std::string text = out();
            EXPECT_EQ(rc, "0") << text;
            EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "Recover Complete\n")
                << text;
            EXPECT_EQ(facts(target), wanted);
            EXPECT_EQ(text.find("The database " + db +
                                " was left offline by the restore process ") != std::string::npos,
                      !r.relocated)
                << text;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 36) << status << out();
            EXPECT_EQ(out().find("Recover Complete"), std::string::npos) << out();
        }
        EXPECT_FALSE(left_offline(testutil::read_file(dir_ + "/calls.log"), db));
        EXPECT_EQ(testproc::command_line("ls -A '" + dir + "'"), "a.nsf");
        // The last row's server goes on, so that the fixture's stop is heard.
        server_.thaw();
    }
}

TEST(SaveRestoreRoadPrivate, Runs)
{
    qvrsimd_test::expect_private_run_passes(
        "SaveRestoreRoad.DISABLED_*:SaveRestoreRoadDedup.DISABLED_*");
}

TEST(SaveRestoreRoadStoppedPrivate, Runs)
{
    qvrsimd_test::expect_private_run_passes("SaveRestoreRoadStopped.DISABLED_*");
}

}  // namespace
