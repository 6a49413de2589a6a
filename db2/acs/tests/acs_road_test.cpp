// DB2's snapshot road through the stand-in server: DB2's side (the ACS
// caller) loads libkrixdb2core.so at each Initialize and unloads it after
// Terminate; the snapshot service answers from its rules, the metadata save
// set goes to the stand-in's storage node and index, and a later load lists
// the backup and reads its metadata back byte for byte. Runs inside a
// private network namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db2/acs/acs_cfx.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "module/parm/kxwu_serialize.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "testutil/private_run.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr const char *kTs = "20261228203000";

size_t occurrences(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

class AcsRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside AcsRoadPrivate only";
        dir_ = testutil::make_temp_dir("acsroad");
        mkdir((dir_ + "/root").c_str(), 0755);
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        const std::string res = find_qvrapps_resdir();
        testproc::command_line("mkdir -p '" + res + "'");
        std::ofstream(res + "/kxdb2.res") << "QVR_DB2CAT_MODE = Enabled\n";
        for (const char *d : {"/db2/data1", "/db2/data2", "/db2/log"})
            testproc::command_line("mkdir -p '" + dir_ + d + "'");
        for (const char *f : {"/db2/data1/a", "/db2/data2/b", "/db2/log/c"})
            std::ofstream(dir_ + f) << "contents of " << f << "\n";
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // DB2's options: the serialised attribute list of the module's DB2 layer.
    std::string options(const std::vector<std::pair<std::string, std::string>> &extra = {})
    {
        attr *list = nullptr;
        for (const auto &[k, v] :
             std::vector<std::pair<std::string, std::string>>{{"QVR_SERVER", "localhost"},
                                                              {"QVR_CLIENT", "localhost"},
                                                              {"QVR_DIRECT_ACCESS", "No"},
                                                              {"QVR_DEBUG_LEVEL", "9"},
                                                              {"QVR_DIAGNOSTIC_DEST", dir_},
                                                              {"QVR_PROCESS_ENVIRON", "false"},
                                                              {"QVR_SNAPSHOT_STATUS_DELAY_MS",
                                                               "20"}})
            attrlist_set(&list, k.c_str(), v.c_str());
        for (const auto &[k, v] : extra)
            attrlist_set(&list, k.c_str(), v.c_str());
        char *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(kxwu_attrlist_serialize(list, &buf, &len), 0u);
        attrlist_free(list);
        const std::string path = dir_ + "/options.block";
        std::ofstream(path, std::ios::binary).write(buf, len);
        free(buf);
        return path;
    }
    // DB2's side runs the script; wrap, when given, comes in front of its
    // command (a tracer). Every call's record must say the code it returned.
    std::string caller(const std::string &script, const std::string &wrap = "")
    {
        const std::string in = dir_ + "/script";
        std::ofstream(in) << script;
        const std::string out = testproc::command_line(
            wrap + "timeout 120 " + std::string(DB2ACSCALLER) + " " + KRIXDB2CORE_SO + " <" + in +
            " 2>" + dir_ + "/caller.err; echo exit $?; tail -5 " + dir_ + "/caller.err");
        // DB2 reads the call's code from its return code record too.
        EXPECT_EQ(out.find(" rc="), std::string::npos) << out;
        return out;
    }
    std::string rpcgen(const char *kind, const char *data, size_t n, int *status)
    {
        const std::string in = dir_ + "/block";
        std::ofstream(in, std::ios::binary).write(data, static_cast<std::streamsize>(n));
        return testutil::run_output(std::string(ACSMETAXDR) + " " + kind + " <" + in, status);
    }
    std::string debug_logs()
    {
        return testproc::command_line("ls -t '" + dir_ +
                                      "'/libkrixdb2_acs*.log | head -1 | xargs tail -60");
    }
    std::string backup_script(const std::string &opts, const std::string &ts = kTs)
    {
        return "options-block " + opts + "\nsession db2inst1 SAMPLE 0\ninit\nbegin create\n" +
               "partition " + ts + " " + dir_ + "/db2/data1/a:1 " + dir_ + "/db2/data2/b:1 " +
               dir_ + "/db2/log/c:7\nprepare\nsnapshot 0\nverify\nstore 20480 " + dir_ +
               "/meta.in\nend commit\nterm\n";
    }

    // The server carries out media-database operations (removals) through
    // its "QVR" resource; each one goes through, a deleted save set's index
    // entries with it.
    void allow_removals()
    {
        ASSERT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 purge\n"));
        krix_auth_as_module();
        resdb *db = nullptr;
        errinfo *err = qvr_resdb_net("localhost", &db);
        ASSERT_EQ(err, nullptr) << (err && err->text ? err->text : "");
        resource qvr{};
        qvr.attrs = attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr);
        EXPECT_EQ(db->ops->create(db, &qvr), nullptr);
        attrlist_free(qvr.attrs);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
    // How many of the media database's save sets carry the text in their
    // records (names, attributes).
    int saved_with(const std::string &text)
    {
        return std::stoi(testproc::command_line("grep -a -o '" + text + "' '" +
                                                server_.path("mmdbd/ss.db") + "' | wc -l"));
    }
    std::string index_text()
    {
        return testproc::command_line("cat '" + server_.path("indexd") + "'/*.idx 2>/dev/null");
    }
    // The server's prune programs as the stand-in's links in their own
    // directory, removing at the stand-in server what they are told to.
    std::string prune_helpers(std::initializer_list<const char *> names = {"qvrsnapck", "qvrmm"})
    {
        const std::string helpers = dir_ + "/helpers";
        testproc::command_line("mkdir -p '" + helpers + "'");
        for (const char *name : names)
            EXPECT_EQ(symlink(SNAPHELPER, (helpers + "/" + name).c_str()), 0) << name;
        std::ofstream(helpers + "/qvrsimd.socket") << server_.path("control.sock");
        return helpers;
    }
    // The snapshot bytes the service keeps for restores.
    int kept_snapshots()
    {
        return std::stoi(
            testproc::command_line("ls '" + server_.path("snapsvc") + "' | grep -c '^saved-'"));
    }

    qvrsimd_test::Proc server_;
    std::string dir_;
};

TEST_F(AcsRoad, DISABLED_BackupIsListedAndItsMetadataReadBack)
{
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\nsavetime 1766950000\n"));
    const std::string opts = options();
    const std::string out = caller(backup_script(opts));
    for (const char *call : {"init 0", "begin 0", "partition 0", "prepare 0", "snapshot 0",
                             "verify 0", "store 0", "end 0"})
        EXPECT_NE(out.find(std::string(call) + " \n"), std::string::npos) << call << "\n"
                                                                          << out << debug_logs();
    // DB2's side ends well: under the sanitizer a leak of the core, reported
    // at its exit after Terminate unloaded the core, fails it.
    EXPECT_NE(out.find("\nexit 0\n"), std::string::npos)
        << out << testutil::read_file(dir_ + "/caller.err");
    // Group ids come back into DB2's path entries, the log path in a unit of its own.
    EXPECT_NE(out.find("group " + dir_ + "/db2/data1/a 1\ngroup " + dir_ +
                       "/db2/data2/b 2\ngroup " + dir_ + "/db2/log/c 3\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vendor Corvane Krix 19.11.0 handle 0"), std::string::npos) << out;
    // The operation opened for the snapshot is closed before the session ends.
    const std::string service = server_.read_file("snapsvc.log");
    const size_t closed = service.find("390408 7\n");
    EXPECT_NE(closed, std::string::npos) << service;
    EXPECT_LT(closed, service.rfind("390408 4\n")) << service;
    // The catalogue mode the resource file enables, in any case, tells the
    // service the snapshot is DB2's.
    const std::string env = "\n" + server_.read_file("snapsvc.env");
    EXPECT_NE(env.find("\napplication_mode=db2\n"), std::string::npos) << env;

    const std::string listed = caller(
        "options-block " + opts +
        "\nsession db2inst1 SAMPLE 0\ninit\nquery * db2inst1 SAMPLE 0\nnext-all\nnext\n"
        "retrieve last 100 " +
        dir_ +
        "/short.out\nquery * db2inst1 SAMPLE 0\nnext-all\n"
        "retrieve last 20480 " +
        dir_ + "/meta.out\nendquery\nterm\n");
    ASSERT_NE(listed.find("query 0 \n"), std::string::npos) << listed << debug_logs();
    EXPECT_NE(listed.find("next 14 \n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("object 1 db2inst1 SAMPLE 20261228203000 0 dbhost 20480 create 0 "
                          "status 0 0 0 0 size 0 post 4 9 v11.5.8"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("retrieve 0 \nretrieved 20480 guard intact"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("endquery 0 \nterm 0"), std::string::npos) << listed;
    EXPECT_EQ(testproc::command_line("cmp '" + dir_ + "/meta.in' '" + dir_ +
                                     "/meta.out' && echo same"),
              "same");
    // Sessions that ended and terminated well log no failure of either.
    const std::string logs = testproc::command_line("cat '" + dir_ + "'/libkrixdb2_acs*.log");
    EXPECT_NE(logs.find("DB2Module::terminate()"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("An error occurred"), std::string::npos) << logs;
    // The refused retrieve is logged once, not again with each object the
    // next query lists.
    EXPECT_EQ(occurrences(logs, "The metadata buffer holds 100 bytes"), 1u) << logs;
}

// A log path sharing a snapshot unit with a data path fails Partition
// unless the layout check is off; a path the service rejects is left out,
// all rejected fails.
TEST_F(AcsRoad, DISABLED_LayoutCheckAndRejectedPaths)
{
    const std::string head = "session db2inst1 SAMPLE 0\ninit\nbegin create\npartition " +
                             std::string(kTs) + " " + dir_ + "/db2/data1/a:1 " + dir_ +
                             "/db2/data2/b:1 " + dir_ + "/db2/log/c:7\n";
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\nunit 1 3\n"));
    std::string out = caller("options-block " + options() + "\n" + head + "term\n");
    EXPECT_NE(out.find("partition 25 DB2 log path '" + dir_ +
                       "/db2/log/c' is in the same snapshot "
                       "unit as the database path '" +
                       dir_ + "/db2/data1/a'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("group " + dir_ + "/db2/log/c 1\n"), std::string::npos) << out;
    out = caller("options-block " + options({{"DB2_ACS_LAYOUT_CHECK", "False"}}) + "\n" + head +
                 "term\n");
    EXPECT_NE(out.find("partition 0 \n"), std::string::npos) << out;

    ASSERT_TRUE(
        server_.write_file("snapsvc.conf", "status 0 done\nproxy 0 not snapshot capable\n"));
    out = caller("options-block " + options() + "\n" + head + "term\n");
    EXPECT_NE(out.find("partition 25 "), std::string::npos) << out;
    EXPECT_NE(out.find("ProxyCommand"), std::string::npos) << out;
}

// An object ending ERROR fails the phase with the service's error text
// unless DB2_ACS_PB_ERR_STATUS_IGNORED; a service without API version 5
// fails BeginOperation.
TEST_F(AcsRoad, DISABLED_PhaseErrorsAndVersions)
{
    ASSERT_TRUE(
        server_.write_file("snapsvc.conf", "status 1 error\nerrtext the array is on fire\n"));
    std::string out = caller(backup_script(options()));
    EXPECT_NE(out.find("prepare -1 the array is on fire"), std::string::npos)
        << out << debug_logs();
    out = caller(backup_script(options({{"DB2_ACS_PB_ERR_STATUS_IGNORED", "TRUE"}})));
    EXPECT_NE(out.find("prepare 0 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("snapshot 0 \n"), std::string::npos) << out;

    ASSERT_TRUE(server_.write_file("snapsvc.conf", "version 4 1\n"));
    out = caller("options-block " + options() +
                 "\nsession db2inst1 SAMPLE 0\ninit\nbegin create\nterm\n");
    EXPECT_NE(out.find("begin 11 ERROR: The RUV API version 5 is not supported"), std::string::npos)
        << out;
}

// The number of status questions of the restore phase the service heard.
size_t restore_polls(const std::string &log)
{
    std::istringstream in(log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("status 5 ", 0) == 0)
            ++n;
    }
    return n;
}

// A restore by read list: DB2's groups are restored once each, a later
// Snapshot for other groups restores those; the metadata comes back first.
TEST_F(AcsRoad, DISABLED_RestoreByGroupsOnce)
{
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\nsavetime 1766950000\n"));
    const std::string opts = options();
    ASSERT_NE(caller(backup_script(opts)).find("store 0 \n"), std::string::npos);
    const std::string head = "options-block " + opts +
                             "\nsession db2inst1 SAMPLE 0\ninit\nbegin read\nquery " + kTs +
                             "\nnext-all\nretrieve last 20480 " + dir_ + "/meta.out\n";
    std::string out = caller(head + "snapshot last 2\n");
    EXPECT_NE(out.find("snapshot 0 \n"), std::string::npos) << out << debug_logs();
    const size_t first = restore_polls(server_.read_file("snapsvc.log"));
    EXPECT_EQ(first, 1u) << server_.read_file("snapsvc.log");
    out = caller(head + "snapshot last 2\nsnapshot last 1,3\nendquery\nend commit\nterm\n");
    EXPECT_NE(out.find("snapshot 0 \nsnapshot 0 \n"), std::string::npos) << out << debug_logs();
    EXPECT_NE(out.find("end 0 \nterm 0"), std::string::npos) << out;
    // A new load restores group 2 again; groups 1 and 3 once.
    EXPECT_EQ(restore_polls(server_.read_file("snapsvc.log")), first + 3);
    EXPECT_EQ(testproc::command_line("cmp '" + dir_ + "/meta.in' '" + dir_ +
                                     "/meta.out' && echo same"),
              "same");
}

// The ids a prune program's line of the helpers' call log names after -S.
std::vector<std::string> pruned_ids(const std::string &calls, const std::string &program)
{
    std::vector<std::string> ids;
    std::istringstream in(calls);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(program + " ", 0) != 0)
            continue;
        for (size_t at = line.find("<-S> <"); at != std::string::npos;
             at = line.find("<-S> <", at + 1)) {
            const size_t from = at + 6;
            ids.push_back(line.substr(from, line.find('>', from) - from));
        }
    }
    return ids;
}

// The execve calls of a trace that ran the program, each as its path and
// argument vector, in strace's own notation.
std::vector<std::string> execs_of(const std::string &trace, const std::string &program)
{
    std::vector<std::string> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("execve(\"");
        if (at == std::string::npos)
            continue;
        const size_t path_end = line.find('"', at + 8);
        const std::string path = line.substr(at + 8, path_end - at - 8);
        if (path.size() >= program.size() + 1 &&
            path.compare(path.size() - program.size() - 1, std::string::npos, "/" + program) == 0)
            out.push_back(line.substr(at));
    }
    return out;
}

// A delete finds the backup's save sets by their save times and prunes the
// snapshot save sets (qvrsnapck) and then the metadata save set (qvrmm) by
// their vectors, run by absolute path without a shell; the server no longer
// holds them, their index entries or the snapshots' bytes, and nothing of
// the backup is listed. Snapshot save sets the server does not know (their
// save was aborted, ignored by the backup) stop it unless forced, and then
// only the metadata save set is pruned and DB2 hears a failure.
TEST_F(AcsRoad, DISABLED_DeleteRunsThePruneProgramsByVector)
{
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\n"));
    ASSERT_NE(caller(backup_script(options())).find("store 0 \n"), std::string::npos);
    ASSERT_EQ(saved_with("METADATA.ACS"), 1);
    ASSERT_GT(saved_with("\\*snapset"), 0);
    ASSERT_GT(kept_snapshots(), 0);
    ASSERT_GT(occurrences(index_text(), "/db2ACS/"), 0u);
    const std::string helpers = prune_helpers();
    const auto delete_script = [](const std::string &ts) {
        return "\nsession db2inst1 SAMPLE 0\ninit\nbegin delete\nquery " + ts +
               "\nnext-all\ndelete last\nendquery\nend commit\nterm\n";
    };
    const std::string trace = dir_ + "/execve.trace";
    std::string script = delete_script(kTs);
    std::string out = caller("options-block " + options({{"QVR_QXPATH", helpers}}) + script,
                             "strace -f -qq -e trace=execve -s 512 -o '" + trace + "' ");
    EXPECT_NE(out.find("delete 0 \n"), std::string::npos) << out << debug_logs();
    std::string calls = testutil::read_file(helpers + "/calls.log");
    const size_t mm = calls.find("\nqvrmm <-s> <localhost> <-dy> <-S> <");
    EXPECT_EQ(calls.rfind("qvrsnapck <-x> <-s> <localhost> <-dy> <-S> <", 0), 0u) << calls;
    ASSERT_NE(mm, std::string::npos) << calls;
    const std::vector<std::string> snap_ids = pruned_ids(calls, "qvrsnapck");
    const std::vector<std::string> meta_ids = pruned_ids(calls, "qvrmm");
    ASSERT_EQ(meta_ids.size(), 1u) << calls;
    ASSERT_FALSE(snap_ids.empty()) << calls;
    // Two kinds of save set, different ids.
    EXPECT_EQ(std::find(snap_ids.begin(), snap_ids.end(), meta_ids[0]), snap_ids.end()) << calls;

    // Each program ran once, by its absolute path, with exactly the vector
    // the call log shows; no shell ran a command line.
    const std::string traced = testutil::read_file(trace);
    std::string snap_vector = "[\"" + helpers +
                              "/qvrsnapck\", \"-x\", \"-s\", \"localhost\", \"-dy\"";
    for (const std::string &id : snap_ids)
        snap_vector += ", \"-S\", \"" + id + "\"";
    const std::vector<std::string> snap_execs = execs_of(traced, "qvrsnapck");
    ASSERT_EQ(snap_execs.size(), 1u) << traced;
    EXPECT_EQ(snap_execs[0].find("execve(\"" + helpers + "/qvrsnapck\", " + snap_vector + "], "),
              0u)
        << snap_execs[0];
    const std::vector<std::string> mm_execs = execs_of(traced, "qvrmm");
    ASSERT_EQ(mm_execs.size(), 1u) << traced;
    EXPECT_EQ(mm_execs[0].find("execve(\"" + helpers + "/qvrmm\", [\"" + helpers +
                               "/qvrmm\", \"-s\", \"localhost\", \"-dy\", \"-S\", \"" +
                               meta_ids[0] + "\"], "),
              0u)
        << mm_execs[0];
    EXPECT_EQ(traced.find("\"-c\""), std::string::npos) << traced;

    // The server removed every save set it was told to, and only those.
    const std::string removals = server_.read_file("control.log");
    std::string expected;
    for (const std::string &id : snap_ids)
        expected += "snapck " + id + " ok\n";
    expected += "mm " + meta_ids[0] + " ok\n";
    EXPECT_EQ(removals, expected);
    EXPECT_EQ(saved_with("METADATA.ACS"), 0);
    EXPECT_EQ(saved_with("\\*snapset"), 0);
    EXPECT_EQ(kept_snapshots(), 0);
    EXPECT_EQ(occurrences(index_text(), "/db2ACS/"), 0u) << index_text();
    out = caller("options-block " + options() +
                 "\nsession db2inst1 SAMPLE 0\ninit\nquery * db2inst1 SAMPLE 0\nnext-all\n"
                 "endquery\nterm\n");
    EXPECT_EQ(out.find("next 21 "), std::string::npos) << out;

    ASSERT_TRUE(server_.write_file("snapsvc.conf",
                                   "status 0 done\nphase 3 0 aborted\nsavetime 1766950000\n"));
    ASSERT_TRUE(server_.write_file("snapsvc.log", ""));
    ASSERT_TRUE(server_.write_file("control.log", ""));
    testproc::command_line("rm -f '" + helpers + "/calls.log'");
    // Another backup, whose snapshot save sets the server never recorded.
    out = caller(
        backup_script(options({{"DB2_ACS_PB_ERR_STATUS_IGNORED", "TRUE"}}), "20261228203100"));
    script = delete_script("20261228203100");
    ASSERT_NE(out.find("store 0 \n"), std::string::npos) << out << debug_logs();
    out = caller("options-block " + options({{"QVR_QXPATH", helpers}}) + script);
    EXPECT_NE(out.find("delete 25 Could not find the save set for time '1766950000'."),
              std::string::npos)
        << out << debug_logs();
    EXPECT_EQ(testutil::read_file(helpers + "/calls.log"), "");
    EXPECT_EQ(saved_with("METADATA.ACS"), 1);
    out = caller("options-block " +
                 options({{"QVR_QXPATH", helpers}, {"DB2_ACS_METADATA_DELETION_FORCE", "True"}}) +
                 script);
    EXPECT_NE(out.find("delete 25 "), std::string::npos) << out << debug_logs();
    calls = testutil::read_file(helpers + "/calls.log");
    EXPECT_EQ(calls.rfind("qvrmm <-s> <localhost> <-dy> <-S> <", 0), 0u) << calls;
    EXPECT_EQ(calls.find("qvrsnapck"), std::string::npos) << calls;
    // The metadata went all the same.
    EXPECT_EQ(saved_with("METADATA.ACS"), 0);
    EXPECT_EQ(server_.read_file("control.log"), "mm " + pruned_ids(calls, "qvrmm").at(0) + " ok\n");
}

// The snapshot service copies the files at SNAPSHOT and writes them back at
// RESTORE: the files change after the backup, and a restore in a later load
// puts them back equal, relocated when asked.
TEST_F(AcsRoad, DISABLED_RestoredFilesEqualTheBackup)
{
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\n"));
    const std::string opts = options();
    ASSERT_NE(caller(backup_script(opts)).find("store 0 \n"), std::string::npos);
    for (const char *f : {"/db2/data1/a", "/db2/data2/b", "/db2/log/c"})
        testproc::command_line("cp '" + dir_ + f + "' '" + dir_ + f +
                               ".before'; echo changed >> '" + dir_ + f + "'");
    const std::string out = caller("options-block " + opts +
                                   "\nsession db2inst1 SAMPLE 0\ninit\nbegin read\nquery " + kTs +
                                   "\nnext-all\nsnapshot last\nendquery\nend commit\nterm\n");
    EXPECT_NE(out.find("snapshot 0 \n"), std::string::npos) << out;
    for (const char *f : {"/db2/data1/a", "/db2/data2/b", "/db2/log/c"})
        EXPECT_EQ(testproc::command_line("cmp '" + dir_ + f + "' '" + dir_ + f +
                                         ".before' && echo same"),
                  "same")
            << f;
    const std::string reloc = dir_ + "/reloc";
    testproc::command_line("mkdir -p '" + reloc + "'");
    const std::string moved = caller("options-block " + options({{"QVR_RELOCATION_PATH", reloc}}) +
                                     "\nsession db2inst1 SAMPLE 0\ninit\nbegin read\nquery " + kTs +
                                     "\nnext-all\nsnapshot last\nendquery\nend commit\nterm\n");
    EXPECT_EQ(testproc::command_line("cmp '" + reloc + "/data1/a' '" + dir_ +
                                     "/db2/data1/a.before' && echo same"),
              "same")
        << moved << server_.read_file("snapsvc.log") << debug_logs();
}

TEST(AcsRoadPrivate, FileActingRestore)
{
    qvrsimd_test::expect_private_run_passes("AcsRoad.DISABLED_RestoredFilesEqualTheBackup");
}

// A backup DB2 ends with its abort action has its metadata save set
// removed through the server's media-management operation (its index
// entries go with it) and its snapshot save sets pruned by qvrsnapck's
// vector, which the server removes: a later load lists nothing of it. A
// server that refuses the metadata's removal makes DB2 hear the failure
// with the server's text.
TEST_F(AcsRoad, DISABLED_AbortedBackupIsRemovedOrTheFailureReported)
{
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\n"));
    const std::string helpers = prune_helpers({"qvrsnapck"});
    std::string script = backup_script(options({{"QVR_QXPATH", helpers}}));
    script.replace(script.find("end commit"), 10, "end abort");
    std::string out = caller(script);
    EXPECT_NE(out.find("store 0 \n"), std::string::npos) << out << debug_logs();
    EXPECT_NE(out.find("end 25 Server localhost does not support remote index operations"),
              std::string::npos)
        << out << debug_logs();
    EXPECT_NE(out.find("term 0"), std::string::npos) << out;
    EXPECT_EQ(saved_with("METADATA.ACS"), 1);
    // Its snapshot save sets went all the same.
    std::string calls = testutil::read_file(helpers + "/calls.log");
    EXPECT_FALSE(pruned_ids(calls, "qvrsnapck").empty()) << calls;
    EXPECT_EQ(saved_with("\\*snapset"), 0);

    allow_removals();
    testproc::command_line("rm -f '" + helpers + "/calls.log'");
    ASSERT_TRUE(server_.write_file("control.log", ""));
    const std::string entries = index_text();
    out = caller(script);
    EXPECT_NE(out.find("end 0 \nterm 0"), std::string::npos) << out << debug_logs();
    // The first backup's metadata stays; this one's is gone, its index
    // entries with it.
    EXPECT_EQ(saved_with("METADATA.ACS"), 1);
    const std::string after = index_text();
    EXPECT_GT(occurrences(entries, "/db2ACS/"), 0u);
    EXPECT_EQ(occurrences(after, "/db2ACS/"), occurrences(entries, "/db2ACS/"));
    // Every snapshot save set of this backup is handed to the pruner, which
    // removes it at the server, and no metadata pruner runs.
    calls = testutil::read_file(helpers + "/calls.log");
    EXPECT_EQ(calls.rfind("qvrsnapck <-x> <-s> <localhost> <-dy> <-S> <", 0), 0u) << calls;
    const std::vector<std::string> ids = pruned_ids(calls, "qvrsnapck");
    ASSERT_FALSE(ids.empty()) << calls;
    std::string expected;
    for (const std::string &id : ids)
        expected += "snapck " + id + " ok\n";
    EXPECT_EQ(server_.read_file("control.log"), expected);
    EXPECT_EQ(saved_with("\\*snapset"), 0);
    EXPECT_EQ(kept_snapshots(), 0);
    EXPECT_EQ(calls.find("qvrmm"), std::string::npos) << calls;
    // A later load lists the first backup only.
    out = caller("options-block " + options() +
                 "\nsession db2inst1 SAMPLE 0\ninit\nquery * db2inst1 SAMPLE 0\nnext-all\n"
                 "endquery\nterm\n");
    EXPECT_NE(out.find("next 21 "), std::string::npos) << out;
    EXPECT_EQ(out.find("next 21 "), out.rfind("next 21 ")) << out;
}

TEST(AcsRoadPrivate, Abort)
{
    qvrsimd_test::expect_private_run_passes(
        "AcsRoad.DISABLED_AbortedBackupIsRemovedOrTheFailureReported");
}

TEST(AcsRoadPrivate, Restore)
{
    qvrsimd_test::expect_private_run_passes("AcsRoad.DISABLED_RestoreByGroupsOnce");
}

TEST(AcsRoadPrivate, Delete)
{
    qvrsimd_test::expect_private_run_passes("AcsRoad.DISABLED_DeleteRunsThePruneProgramsByVector");
}

// The ids of the snapshot phase's status questions, in the order asked.
std::string snapshot_polls(const std::string &log)
{
    std::istringstream in(log);
    std::string ids;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("status 2 ", 0) == 0) {
            std::istringstream w(line.substr(9));
            std::string id;
            w >> id;
            ids += (ids.empty() ? "" : " ") + id;
        }
    return ids;
}

// With SNAPSHOT_STATUS_OBJ_PER_GROUP the snapshot phase asks about the first
// object of each group only, and Verify asks about the rest.
TEST_F(AcsRoad, DISABLED_OneObjectPerGroupDefersTheOthersToVerify)
{
    ASSERT_TRUE(server_.write_file("snapsvc.conf", "status 0 done\nunit 1 2\n"));
    std::string out = caller(backup_script(options()));
    ASSERT_NE(out.find("store 0 \n"), std::string::npos) << out << debug_logs();
    EXPECT_EQ(snapshot_polls(server_.read_file("snapsvc.log")), "1 2 3");
    ASSERT_TRUE(server_.write_file("snapsvc.log", ""));
    out = caller(backup_script(options({{"SNAPSHOT_STATUS_OBJ_PER_GROUP", "True"}})));
    ASSERT_NE(out.find("store 0 \n"), std::string::npos) << out << debug_logs();
    EXPECT_NE(out.find("group " + dir_ + "/db2/data2/b 1\n"), std::string::npos) << out;
    EXPECT_EQ(snapshot_polls(server_.read_file("snapsvc.log")), "1 3 2");
}

TEST(AcsRoadPrivate, OneObjectPerGroup)
{
    qvrsimd_test::expect_private_run_passes(
        "AcsRoad.DISABLED_OneObjectPerGroupDefersTheOthersToVerify");
}

TEST(AcsRoadPrivate, LayoutAndRejections)
{
    qvrsimd_test::expect_private_run_passes("AcsRoad.DISABLED_LayoutCheckAndRejectedPaths");
}

TEST(AcsRoadPrivate, Phases)
{
    qvrsimd_test::expect_private_run_passes("AcsRoad.DISABLED_PhaseErrorsAndVersions");
}

TEST(AcsRoadPrivate, Backup)
{
    qvrsimd_test::expect_private_run_passes(
        "AcsRoad.DISABLED_BackupIsListedAndItsMetadataReadBack");
}

}  // namespace
