// The Lotus recovery: the notes.ini checks, which restored files are Notes
// databases, and one krixnotesrestore run (a stand-in found through PATH)
// with its private configuration file and the list it writes back.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "liblocal/core/qjtestctl.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "recover/da_job.h"
#include "recover/dalotus_recovery.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

// Drives DALotusRecovery through its set-up checks and through whole runs of krixnotesrestore.
// prepare() loads the common and the Lotus parameter definitions and has to come before a
// parameter is set. In LotusRun a shell script takes the program's place: it saves its arguments
// and configuration file, then writes a fixed list of restored files from which recoverDB fills
// its set. The tests read the saved copies, because the recovery removes its own files after a
// run.
void prepare(DALotusRecovery &r)
{
    r.parms().create(0);
    r.parms().init(QXDA_Common_Parms_Defs);
    r.parms().add(r.getAppParmsDef());
}

TEST(LotusRecovery, TheNotesIniPathEndsInNotesIni)
{
    struct Row {
        const char *path;
        int msgnum;  // 0: accepted
        const char *data_dir;
    } rows[] = {{"/local/notesdata/NOTES.INI", 0, "/local/notesdata"},
                {"/local/notesdata/notes.ini.bak", 136671, ""},
                {"notes.ini", 136671, ""},
                {"", 136672, ""}};
    for (const Row &row : rows) {
        // A new recovery for each row, so a data directory accepted earlier cannot show up in a
        // refused one.
        DALotusRecovery r(3);
        prepare(r);
        if (*row.path)
            r.parms().set("QVR_NOTES_INI_PATH", row.path);
        errinfo *err = r.getNotesIniPath();
        EXPECT_EQ(err ? err->structext.id : 0, row.msgnum) << row.path;
        EXPECT_EQ(r.notesDataDir(), row.data_dir) << row.path;
    }
}

TEST(LotusRecovery, OnlyTheDatabaseExtensionsCount)
{
    // Upper and lower case count alike, and a path without a directory is accepted too.
    for (const char *yes : {"/d/mail/a.NSF", "/d/names.nsf", "x.ntf", "/a/b.njf", "c.ncf", "d.box",
                            "e.dic", "f.dsk", "g.nrf"})
        EXPECT_TRUE(DALotusRecovery::isDatabaseFile(yes)) << yes;
    // Only the last extension counts, so "a.nsf.bak" is out. So are a name that is nothing but an
    // extension and a path ending in a slash, which names a directory.
    for (const char *no : {"/d/x.txt", "/d/dir.nsf/", ".nsf", "nsf", "/d/a.nsf.bak", "/d/nsf"})
        EXPECT_FALSE(DALotusRecovery::isDatabaseFile(no)) << no;
}

// The set-up switches the process (here a child) to the Notes user and puts
// the Notes program directory in front of the library path.
TEST(LotusRecovery, SetupBecomesTheNotesUser)
{
    // Looks up the effective user, the same id that decides below which result is expected.
    struct passwd *me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    const std::string name = me->pw_name;
    const std::string said = in_child([&]() -> std::string {
        setenv("LD_LIBRARY_PATH", "/old", 1);
        std::string out;
        // The known user comes first, so the second round shows what a failed set-up does after
        // one that may have succeeded.
        for (const char *user : {name.c_str(), "krix-no-such-user"}) {
            DALotusRecovery r(3);
            prepare(r);
            r.parms().set("QVR_NOTES_INI_PATH", "/n/notes.ini");
            r.parms().set("Notes_ExecDirectory", "/opt/domino");
            r.parms().set("LOTUS_USER", user);
            errinfo *err = r.setupApp();
            out += std::to_string(err ? err->structext.id : 0) + " ";
        }
        // As root the result holds "/opt/domino" just once: the first set-up put it in front and
        // the failed second one left the variable alone. For other users both fail and "/old"
        // remains.
        return out + getenv("LD_LIBRARY_PATH");
    });
    // initgroups needs root; as anyone else the switch fails with 136666.
    EXPECT_EQ(said, geteuid() == 0 ? "0 136665 /opt/domino:/old" : "136666 136665 /old");
}

class LotusRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotusrecov.");
        const std::string tmp = find_qvrapps_tmpdir().shown();
        // Makes the missing parents from the top down; the sticky directory itself follows after
        // the loop.
        for (size_t at = 1; (at = tmp.find('/', at)) != std::string::npos; ++at)
            mkdir(tmp.substr(0, at).c_str(), 0755);
        mkdir(tmp.c_str(), 01777);
        path_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
        setenv("KRIX_RECOVER_CHILD_POLL_MS", "20", 1);
        // The command line is "-z CONFIG -j 0 -J LIST", so in the script $2 is the configuration
        // file and $6 the list to write. The exit code comes from the STATUS file, or is 0 if a
        // test wrote none.
        const std::string child = dir_ + "/krixnotesrestore";
        // Keeps its arguments, the mode of its configuration file and the
        // file, and writes the restored list it was asked for (-J).
        std::ofstream(child)
            << "#!/bin/sh\n"
               "echo \"$@\" >" +
                   dir_ +
                   "/args\n"
                   "stat -c %a \"$2\" >" +
                   dir_ +
                   "/mode\n"
                   "cp \"$2\" " +
                   dir_ +
                   "/cfg\n"
                   "printf '%s\\n' /d/mail/a.NSF /d/x.txt /d/names.nsf /d/mail/a.NSF "
                   "/d/dir.nsf/ >\"$6\"\n"
                   "exit $(cat " +
                   dir_ + "/STATUS 2>/dev/null || echo 0)\n";
        chmod(child.c_str(), 0755);
        prepare(r_);
        // The count is 1 because argv_ holds only the program name before its closing nullptr.
        r_.setCommandLine(1, argv_);
    }
    void TearDown() override
    {
        setenv("PATH", path_.c_str(), 1);
        unsetenv("KRIX_RECOVER_CHILD_POLL_MS");
        testutil::remove_tree(dir_);
    }
    DALotusRecovery r_{3};
    std::string dir_, path_;
    char program_[32] = "/usr/sbin/krixrecover";
    char *argv_[2] = {program_, nullptr};
};

TEST_F(LotusRun, OneRunRestoresAndNamesTheDatabases)
{
    r_.parms().set("QVR_NOTES_INI_PATH", "/local/notesdata/notes.ini");
    r_.parms().set("USER_PSWD", "Lotus-Secret");
    std::set<std::string> restored;
    ASSERT_EQ(r_.recoverDB(&restored), nullptr);
    // The script lists five paths. The text file and the directory "/d/dir.nsf/" are dropped, and
    // the repeated a.NSF collapses in the set, which leaves two.
    EXPECT_EQ(restored, (std::set<std::string>{"/d/mail/a.NSF", "/d/names.nsf"}));
    const std::string args = testutil::read_file(dir_ + "/args");
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(args.rfind("-z " + std::string(find_qvrapps_tmpdir().shown()) + "/", 0), 0u) << args;
    EXPECT_NE(args.find("_domino_"), std::string::npos) << args;
    EXPECT_NE(args.find(".cfg -j 0 -J "), std::string::npos) << args;
    // The mode was noted while the script ran. Only the owner may read or write the file, which is
    // made from parameters that can include a password.
    EXPECT_EQ(testutil::read_file(dir_ + "/mode"), "600\n");
    const std::string cfg = testutil::read_file(dir_ + "/cfg");
    EXPECT_EQ(cfg.rfind("Lotus {", 0), 0u) << cfg;
    EXPECT_NE(cfg.find("QVR_NOTES_INI_PATH=/local/notesdata/notes.ini"), std::string::npos) << cfg;
    // Nothing is left in the temporary directory.
    EXPECT_NE(
        std::system(
            ("ls " + std::string(find_qvrapps_tmpdir().shown()) + " | grep -q _domino_").c_str()),
        0);
}

TEST_F(LotusRun, AFailingRestoreFailsAndLeavesNothing)
{
    // The script exits with 3, which appears as 0x300 in the raw wait status.
    std::ofstream(dir_ + "/STATUS") << "3\n";
    std::set<std::string> restored;
    errinfo *err = r_.recoverDB(&restored);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 136707);
    EXPECT_NE(da_text(err).find("0x300"), std::string::npos) << da_text(err);
    // The script wrote its list before it failed, yet none of those names may reach the caller.
    EXPECT_TRUE(restored.empty());
    EXPECT_NE(
        std::system(
            ("ls " + std::string(find_qvrapps_tmpdir().shown()) + " | grep -q _domino_").c_str()),
        0);
    // A value that would break a line of the file is refused before any run.
    unlink((dir_ + "/STATUS").c_str());
    // Removes the trace of the first run, so that an "args" file found at the end would prove a
    // second one.
    unlink((dir_ + "/args").c_str());
    // Written as it is, this value would add a second line to the configuration file and set
    // QVR_SERVER there.
    r_.parms().set("QVR_NOTES_INI_PATH", "/n/notes.ini\nQVR_SERVER=elsewhere");
    err = r_.recoverDB(&restored);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 136678);
    EXPECT_NE(access((dir_ + "/args").c_str(), F_OK), 0);
}

// A clock that cannot be read: no temporary name can be made.
time_t lotus_no_time()
{
    // time() reports failure with this value.
    return static_cast<time_t>(-1);
}

TEST_F(LotusRun, ANameThatCannotBeMadeSaysForWhichOperation)
{
    qj_test_controls broken;
    broken.clock = lotus_no_time;
    const qj_test_controls kept = qj_test_control(&broken);
    std::set<std::string> restored;
    errinfo *db = r_.recoverDB(&restored);
    errinfo *file = r_.recoverLotusFile(nullptr, "");
    // Put back before any ASSERT can leave the test, or later tests would run without a clock.
    qj_test_control(&kept);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->structext.id, 202528);
    EXPECT_EQ(da_text(db).rfind("Unable to generate the file name for recoverDB operation: "
                                "Unable to determine the system time",
                                0),
              0u)
        << da_text(db);
    ASSERT_NE(file, nullptr);
    // Each operation has its own message id, and the null and empty arguments do not matter
    // because naming the file fails first.
    EXPECT_EQ(file->structext.id, 202527);
    EXPECT_NE(da_text(file).find("for recoverLotusFile operation"), std::string::npos)
        << da_text(file);
    EXPECT_NE(access((dir_ + "/args").c_str(), F_OK), 0) << "nothing was run";
    msg_free(db);
    msg_free(file);
}

}  // namespace
