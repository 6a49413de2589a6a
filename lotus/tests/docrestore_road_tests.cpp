// krixdocrestore against the stand-in server and the stand-in Notes: a
// database the Lotus backup saved comes back into a temporary area and the
// documents the live one lost are copied back into it (by note id, or by
// UNID when the live one is another replica); bad command lines, names no
// backup holds, a flipped stored byte and a server frozen or killed in the
// middle end the run with 36 and leave the live database as it was; a pass
// phrase stays out of every file the run leaves. Runs
// inside a private network namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"
#include "xbsa/xbsa.h"

namespace {

class DocRestoreRoad : public testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside DocRestoreRoadPrivate only";
        dir_ = testutil::make_temp_dir("docroad");
        for (const char *sub : {"/root", "/db", "/live", "/tmp"})
            mkdir((dir_ + sub).c_str(), 0755);
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        setenv("NOTES_STAND_DIR", dir_.c_str(), 1);
        setenv("QVR_DIRECT_ACCESS", "No", 1);
        live_ = dir_ + "/live/mail.nsf";
        ASSERT_TRUE(start_server()) << server_.error();
    }
    void TearDown() override
    {
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        for (const char *name : {"QVR_DIRECT_ACCESS", "NOTES_STAND_DIR", "KRIX_SYSROOT"})
            unsetenv(name);
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    bool start_server()
    {
        return server_.write_file("appkey.56", std::string(32, '\0')) &&
               server_.write_file("masterd.conf", "mmd localhost\n") &&
               server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
    }
    // The live database saved as the Lotus backup saves a database.
    void save_live()
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_PROCESS_ENVIRON=false", "QVR_DIRECT_ACCESS=No",
                                        "QVR_DEBUG_FILE=" + dir_ + "/save.messages"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner owner{};
        snprintf(owner.bsaObjectOwner, 64, "NOTES");
        snprintf(owner.appObjectOwner, 64, "notes");
        BSA_Handle h = 0;
        ASSERT_EQ(BSAInit(&h, nullptr, &owner, env.data()), 0);
        ASSERT_EQ(BSABeginTxn(h), 0);
        BackupItem item{};
        struct stat st {};
        stat(live_.c_str(), &st);
        snprintf(item.objectName, sizeof item.objectName, "%s", live_.c_str());
        snprintf(item.path, sizeof item.path, "%s", live_.c_str());
        item.size = static_cast<uint64_t>(st.st_size);
        item.mtime = st.st_mtime;
        item.objectType = BSAObjectType_DATABASE;
        item.kind = BML_KIND_DATABASE;
        item.fd = -1;
        std::string iid = "0123456789ABCDEF0123456789abcdef";
        item.dbInstanceId = iid.data();
        ObjectDescriptor d{};
        d.version = 1;
        d.objectOwner = owner;
        snprintf(d.objectName.objectSpaceName, 1024, "NOTES");
        snprintf(d.objectName.pathName, 1024, "%s", live_.c_str());
        d.copyType = BSACopyType_BACKUP;
        d.objectType = BSAObjectType_DATABASE;
        d.objectStatus = BSAObjectStatus_ACTIVE;
        snprintf(d.description, sizeof d.description, "modified 1");
        int status = -1;
        // A process-wide Notes session for the backup's calls.
        tqv_logger_t logger = tqv_logger_create((dir_ + "/save.log").c_str(), TQV_LOG_NEWLINE, 9);
        tqv_parms_list_t *parms = tqv_parms_list_create(logger, 0);
        ASSERT_EQ(tqv_parms_list_init(parms, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
        notes_sess *session = nullptr;
        ASSERT_EQ(notes_sess_create("krixsave", parms, nullptr, 0, logger, &session), nullptr);
        Notes_session = session;
        EXPECT_EQ(backupDatabase(h, 0, true, &d, &item, &status), 0);
        Notes_session = nullptr;
        notes_sess_destroy(session);
        tqv_parms_list_destroy(parms);
        tqv_logger_destroy(logger);
        ASSERT_EQ(BSAEndTxn(h, BSAVote_COMMIT), 0);
        ASSERT_EQ(BSATerminate(h), 0);
    }
    // A database file: its replica line, its notes, then filler lines.
    static std::string database(const char *replica, const std::vector<std::string> &notes,
                                size_t filler = 0)
    {
        std::string s = std::string("replica ") + replica + "\n";
        for (const std::string &n : notes)
            s += "note " + n + "\n";
        for (size_t i = 0; i < filler; ++i)
            s += "pad " + std::to_string(i * 2654435761u % 1000003) + std::string(90, 'x') + "\n";
        return s;
    }
    std::vector<std::string> notes_of(const std::string &path)
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("note ", 0) == 0)
                out.push_back(line.substr(5));
        return out;
    }
    // One run with its status and output (in *out) and the seconds it took.
    int run(const std::string &args, std::string *out, const std::string &env = "",
            double *seconds = nullptr)
    {
        const std::string cmd = "Notes_ExecDirectory=" + std::string(NOTES_FULL_DIR) + " " + env +
                                " timeout -s KILL 600 " + KRIXDOCRESTORE + " " + args + " > " +
                                dir_ + "/run.out 2>&1; echo $?";
        const auto started = std::chrono::steady_clock::now();
        const int status = std::stoi(testproc::command_line(cmd));
        if (seconds)
            *seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        *out = testutil::read_file(dir_ + "/run.out");
        return status;
    }
    std::string common() const
    {
        return "-s localhost -c localhost -t " + std::to_string(qj_time(nullptr) + 86400);
    }
    bool exists(const std::string &path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

    qvrsimd_test::Proc server_;
    std::string dir_, live_;
};

const std::vector<std::string> Saved = {"4 a 0 0 1 alpha", "8 b 0 0 2 beta", "c c 0 0 3 gamma",
                                        "80000010 d 0 0 4 gone"};

TEST_F(DocRestoreRoad, DISABLED_LostDocumentsComeBackFromTheNewestBackup)
{
    std::ofstream(live_) << database("7", Saved, 200);
    chmod(live_.c_str(), 0640);
    save_live();
    const std::string backedUp = testutil::read_file(live_);
    struct Row {
        const char *name, *replica;
        std::vector<std::string> live, after;
        const char *options;
        int copied;
        bool debugFile;  // a configuration file names the debug file
    } rows[] = {
        // One replica: b was deleted (a stub now) and c is gone.
        {"same replica",
         "7",
         {"4 a 0 0 1 alpha", "80000008 b 0 0 2 beta"},
         {"4 a 0 0 1 alpha", "8 b 0 0 2 beta", "c c 0 0 3 gamma"},
         "",
         2,
         false},
        // A new copy of the database: other ids, matched by UNID; -x keeps
        // the copy, -T is taken as -d with a warning.
        {"other replica",
         "9",
         {"20 a 0 0 1 alpha", "24 c 0 0 3 gamma"},
         {"20 a 0 0 1 alpha", "24 c 0 0 3 gamma", "28 b 0 0 2 beta"},
         "-x -T",
         1,
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::ofstream(live_) << database(r.replica, r.live);
        std::remove((dir_ + "/calls.log").c_str());
        std::string out;
        const std::string area = dir_ + "/tmp";
        const std::string relocate = std::string(r.options).find("-T") != std::string::npos
                                         ? std::string(r.options) + " " + area
                                         : std::string(r.options) + " -d " + area;
        const std::string debug = dir_ + "/doc.debug";
        std::ofstream(dir_ + "/doc.cfg")
            << "QVR_DEBUG_LEVEL = 5\nQVR_DEBUG_FILE = " << debug << "\n";
        const std::string config = r.debugFile ? " -z " + dir_ + "/doc.cfg" : "";
        EXPECT_EQ(run(common() + config + " " + relocate + " -p " + live_, &out), 0) << out;
        // The debug file named is the one the run writes, and its parameters name it.
        if (r.debugFile) {
            EXPECT_NE(testutil::read_file(debug).find("\tQVR_DEBUG_FILE = " + debug + "\n"),
                      std::string::npos)
                << testutil::read_file(debug).substr(0, 3000);
        }
        EXPECT_EQ(notes_of(live_), r.after);
        EXPECT_NE(out.find("Restored " + std::to_string(r.copied) + " document(s)."),
                  std::string::npos)
            << out;
        const std::string calls = testutil::read_file(dir_ + "/calls.log");
        // The copy got its logs replayed with a new instance id, then went.
        EXPECT_NE(calls.find("NSFRecoverDatabases " + area + "/mail.nsf flags=24"),
                  std::string::npos)
            << calls;
        const bool kept = std::string(r.options).find("-x") != std::string::npos;
        EXPECT_EQ(exists(area + "/mail.nsf"), kept);
        EXPECT_EQ(calls.find("NSFDbDelete ") != std::string::npos, !kept);
        if (kept) {
            // The kept copy is the backed-up database, byte for byte, with its mode.
            EXPECT_TRUE(testutil::read_file(area + "/mail.nsf") == backedUp);
            struct stat st {};
            stat((area + "/mail.nsf").c_str(), &st);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_NE(out.find("The '-T' option has been deprecated."), std::string::npos);
        }
    }
}

// A pass phrase of the configuration file, at the highest debug level,
// reaches no log, debug file, output or temporary copy the run leaves, nor
// the server's files; the lost document still comes back.
TEST_F(DocRestoreRoad, DISABLED_APassPhraseAppearsInNoFileTheRunLeaves)
{
    std::ofstream(live_) << database("7", Saved);
    save_live();
    std::ofstream(live_) << database("7", {Saved[0], Saved[1]});
    const std::string secret = "Qz7-phrase-" + std::to_string(getpid()) + "-d4";
    const std::string cfg = dir_ + "/restore.cfg";
    std::ofstream(cfg) << "QVR_ENCRYPTION_PHRASES = " << secret << "\n";
    chmod(cfg.c_str(), 0600);
    std::string out;
    EXPECT_EQ(run(common() + " -z " + cfg + " -D 9 -x -d " + dir_ + "/tmp -p " + live_, &out), 0)
        << out;
    EXPECT_EQ(notes_of(live_), (std::vector<std::string>{Saved[0], Saved[1], Saved[2]}));
    const std::string logs = testproc::command_line("cat '" + dir_ +
                                                    "'/root/qvr/apps/logs/*.log 2>/dev/null");
    EXPECT_NE(logs.find(live_), std::string::npos) << logs.substr(0, 4000);
    // The phrase was read: its parameter is logged, masked.
    EXPECT_NE(logs.find("QVR_ENCRYPTION_PHRASES = "), std::string::npos);
    EXPECT_EQ(testutil::files_holding(dir_, secret), (std::vector<std::string>{cfg + " (0600)"}));
    EXPECT_EQ(testutil::files_holding(server_.statedir(), secret), std::vector<std::string>{});
}

TEST_F(DocRestoreRoad, DISABLED_BadRequestsEndWith36AndLeaveTheLiveDatabaseAlone)
{
    std::ofstream(live_) << database("7", Saved);
    save_live();
    std::ofstream(live_) << database("7", {"4 a 0 0 1 alpha"});
    const std::string before = testutil::read_file(live_);
    const std::string area = " -d " + dir_ + "/tmp";
    struct Row {
        std::string args;
        const char *says;
    } rows[] = {
        {"-s localhost -c localhost -t 1000" + area, "No database was specified for document "
                                                     "recovery."},
        {"-s localhost -c localhost -p " + live_ + area,
         "The recover time '-t' was either not specified or contained an invalid value."},
        {common() + " -p " + dir_ + "/live/none.nsf" + area, "Unable to find a full backup"},
        // The live database's own directory as the temporary area.
        {common() + " -p " + live_ + " -d " + dir_ + "/live", "holds the live database"},
        {common() + " -p " + live_ + " -d " + dir_ + "/nowhere", "The file creation for"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        std::string out;
        EXPECT_EQ(run(r.args, &out), 36) << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_EQ(testutil::read_file(live_), before);
        EXPECT_FALSE(exists(dir_ + "/tmp/mail.nsf"));
    }
}

// A damaged copy, a frozen and a killed server: 36 with the cause, within the
// deadlines; the live database and a copy an earlier run kept in the
// temporary area stay as they were, with nothing left beside them.
TEST_F(DocRestoreRoad, DISABLED_AFlippedByteOrAStoppedServerFailsTheRunWithinItsDeadlines)
{
    std::ofstream(live_) << database("7", Saved, 40000);
    save_live();
    std::ofstream(live_) << database("7", {"4 a 0 0 1 alpha"});
    const std::string before = testutil::read_file(live_);
    server_.stop();
    const std::vector<std::string> streams = server_.stored_streams();
    ASSERT_EQ(streams.size(), 1u);
    const std::string original = server_.read_file(streams[0]);
    const size_t at = original.find("pad 1");
    ASSERT_NE(at, std::string::npos);
    const std::string timeouts = "QVR_MMD_SEND_TIMEOUT=4 QVR_MMD_RECV_TIMEOUT=5";
    struct Row {
        const char *name, *rule;
        bool flip;
        const char *says;
    } rows[] = {
        {"flipped byte", "", true, "CRC"},
        {"frozen", "freezeat 65536\nafterlookup\n", false,
         "The data connection to qvrmmd on host 'localhost' failed: timed out after 5 s"},
        {"killed", "dieat 65536\nafterlookup\n", false,
         "The data connection to qvrmmd on host 'localhost' failed: connection lost"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file(streams[0], original));
        if (r.flip) {
            ASSERT_TRUE(server_.flip_stored_byte(streams[0], at + 30, 0x04));
        }
        ASSERT_TRUE(server_.write_file("mmd.conf", r.rule));
        ASSERT_TRUE(start_server()) << server_.error();
        // A copy an earlier run kept (-x) is replaced only by a whole one.
        testproc::command_line("rm -rf '" + dir_ + "/tmp' && mkdir '" + dir_ + "/tmp'");
        std::ofstream(dir_ + "/tmp/mail.nsf") << "kept copy";
        std::string out;
        double seconds = 0;
        EXPECT_EQ(run(common() + " -d " + dir_ + "/tmp -p " + live_, &out, timeouts, &seconds), 36)
            << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_EQ(out.find("Restored "), std::string::npos) << out;
        // Deadlines of 5 s: each wait and the clean-up's; the bound is far above.
        EXPECT_LT(seconds, 120) << out;
        EXPECT_EQ(testutil::read_file(live_), before);
        EXPECT_EQ(testutil::read_file(dir_ + "/tmp/mail.nsf"), "kept copy");
        EXPECT_EQ(testproc::command_line("ls -A '" + dir_ + "/tmp'"), "mail.nsf");
    }
}

TEST(DocRestoreRoadPrivate, Runs)
{
    qvrsimd_test::expect_private_run_passes("DocRestoreRoad.DISABLED_*");
}

}  // namespace
