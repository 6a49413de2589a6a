// The Lotus DAOS repair with a stand-in daosmgr in the Notes program
// directory and a stand-in krixnotesrestore through PATH: which databases
// miss NLO files, the restore of each list, the password prompt answered
// with Esc, and daosmgr's output read from the file it was given.
#include <gtest/gtest.h>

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
#include "testutil/testfiles.h"

namespace {

// Runs the DAOS steps of DALotusRecovery against two shell scripts in place of the real programs.
// The fixture writes the scripts to a temporary directory, puts it first in PATH and passes it to
// setNotesDirs as the second directory. A test picks what the daosmgr script prints for a database
// by writing a MODE file, which must exist before restoreDAOS starts the script. Both scripts
// append their arguments to a calls file, and the tests judge a step by those files, the returned
// errinfo and hasWarning.
class DaosRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("daos.");
        const std::string tmp = find_qvrapps_tmpdir().shown();
        // mkdir makes one level at a time, so the parents come first. The search starts at 1 to
        // skip the leading slash: "/a/b/c" gives "/a" and "/a/b" here, and the full path is made
        // after the loop. Failures for directories that exist are ignored.
        for (size_t at = 1; (at = tmp.find('/', at)) != std::string::npos; ++at)
            mkdir(tmp.substr(0, at).c_str(), 0755);
        mkdir(tmp.c_str(), 01777);
        data_ = dir_ + "/notesdata";
        mkdir(data_.c_str(), 0755);
        // An unset PATH is kept as an empty text, because a std::string cannot be built from a
        // null pointer.
        path_ = getenv("PATH") ? getenv("PATH") : "";
        // The old PATH stays behind the new entry, since the scripts themselves need basename,
        // head, od, tr and grep.
        setenv("PATH", (dir_ + ":" + path_).c_str(), 1);
        setenv("KRIX_RECOVER_CHILD_POLL_MS", "20", 1);
        setenv("KRIX_RECOVER_DAOS_PAUSE_MS", "1", 1);
        // daosmgr: "ListNLO -o LIST MISSING DB" answers from the file
        // MODE.<basename of DB> (its lines, "PROMPT" waits for one byte on
        // its standard input); "Resync" says so.
        script("daosmgr", "#!/bin/sh\n"
                          "exec 3<&0\necho \"$PWD $@\" >>" +
                              dir_ +
                              "/daosmgr.calls\n"
                              "[ \"$1\" = Resync ] && { echo Resync done; exit 0; }\n"
                              "mode=" +
                              dir_ +
                              "/MODE.$(basename \"$5\")\n"
                              "while read -r l; do\n"
                              "  if [ \"$l\" = PROMPT ]; then\n"
                              "    echo 'Enter password (press the Esc key to abort):'\n"
                              "    head -c 1 <&3 | od -An -tu1 | tr -d ' ' >" +
                              dir_ +
                              "/answer; exit 1\n"
                              "  fi\n"
                              "  echo \"$l\"\n"
                              "done <\"$mode\"\n");
        // The list line is copied out of the file named by the second argument while the script
        // runs, so a test can check it even if that file is removed afterwards.
        script("krixnotesrestore", "#!/bin/sh\necho \"$@\" >>" + dir_ +
                                       "/restore.calls\n"
                                       "grep QVR_RECOV_LIST_FILE \"$2\" >>" +
                                       dir_ + "/restore.calls\n");
        r_.parms().create(0);
        r_.parms().init(QXDA_Common_Parms_Defs);
        r_.parms().add(r_.getAppParmsDef());
        // The directories are given directly, so these tests never set a notes.ini path.
        r_.setNotesDirs(data_, dir_);
        r_.setCommandLine(1, argv_);
    }
    void TearDown() override
    {
        // The environment belongs to the whole test process, so what SetUp changed is put back for
        // the tests that follow.
        setenv("PATH", path_.c_str(), 1);
        unsetenv("KRIX_RECOVER_CHILD_POLL_MS");
        unsetenv("KRIX_RECOVER_DAOS_PAUSE_MS");
        testutil::remove_tree(dir_);
    }
    void script(const std::string &name, const std::string &text)
    {
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the script can be run.
        std::ofstream(dir_ + "/" + name) << text;
        chmod((dir_ + "/" + name).c_str(), 0755);
    }
    // The script looks its file up by base name alone, so two databases with the same name in
    // different directories would share one answer.
    void mode(const std::string &db, const std::string &lines)
    {
        std::ofstream(dir_ + "/MODE." + db) << lines;
    }
    DALotusRecovery r_{3};
    std::string dir_, data_, path_;
    // A writable array, because argv takes char pointers and a string literal is constant. The
    // nullptr in argv_ ends the vector and is not counted in the 1 given to setCommandLine.
    char program_[32] = "/usr/sbin/krixrecover";
    char *argv_[2] = {program_, nullptr};
};

TEST_F(DaosRepair, EachListOfMissingFilesIsRestoredAndRemoved)
{
    const std::string list = dir_ + "/a.lst";
    std::ofstream(list) << "/daos/0001/X.nlo\n";
    // Two completion lines, 0 and then 2: the later count makes a.nsf a database with missing
    // files. b.nsf reports only 0 and must lead to no restore.
    mode("a.nsf", "DAOSMGR: ListNLO completed - 0\nDAOSMGR: ListNLO completed - 2\n"
                  "DAOSMGR: ListNLO output file: " +
                      list + "\n");
    mode("b.nsf", "DAOSMGR: ListNLO completed - 0\n");
    ASSERT_EQ(r_.restoreDAOS({data_ + "/mail/a.nsf", data_ + "/b.nsf"}), nullptr);
    std::string root;
    r_.getRelativePathToRoot(&root);
    // The databases were passed as a, b but are expected in path order, "/b.nsf" before
    // "/mail/a.nsf". The script runs in the data directory and gets each path through the root:
    // from /x/notesdata, b.nsf becomes ../../x/notesdata/b.nsf.
    EXPECT_EQ(testutil::read_file(dir_ + "/daosmgr.calls"),
              data_ + " ListNLO -o listnlo.txt MISSING " + root + data_ + "/b.nsf\n" + data_ +
                  " ListNLO -o listnlo.txt MISSING " + root + data_ + "/mail/a.nsf\n");
    const std::string calls = testutil::read_file(dir_ + "/restore.calls");
    EXPECT_NE(calls.find("QVR_RECOV_LIST_FILE=" + list), std::string::npos) << calls;
    // Unlike recoverDB, this restore does not ask for a list of restored files.
    EXPECT_EQ(calls.find("-J"), std::string::npos) << calls;
    EXPECT_NE(access(list.c_str(), F_OK), 0);
    EXPECT_FALSE(r_.hasWarning());
    ASSERT_EQ(r_.resyncDAOS(), nullptr);
    EXPECT_NE(testutil::read_file(dir_ + "/daosmgr.calls").find(data_ + " Resync\n"),
              std::string::npos);
}

TEST_F(DaosRepair, APasswordPromptIsAnsweredWithEscAndFails)
{
    // The script prints the prompt and then blocks until one byte arrives on descriptor 3, its
    // saved standard input. Without an answer from the recovery it would never end.
    mode("a.nsf", "PROMPT\n");
    errinfo *err = r_.restoreDAOS({data_ + "/a.nsf"});
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(err->structext.id == 136691 || err->structext.id == 136692) << da_text(err);
    // od prints the byte as a decimal number, and 27 is the Esc character.
    EXPECT_EQ(testutil::read_file(dir_ + "/answer"), "27\n");
    EXPECT_EQ(testutil::read_file(dir_ + "/restore.calls"), "");
}

TEST_F(DaosRepair, NoCompletionLineIsAWarning)
{
    mode("a.nsf", "something went wrong\n");
    // A missing completion line is no error: the step returns null, only the warning is set and
    // nothing is restored.
    ASSERT_EQ(r_.restoreDAOS({data_ + "/a.nsf"}), nullptr);
    EXPECT_TRUE(r_.hasWarning());
    EXPECT_EQ(testutil::read_file(dir_ + "/restore.calls"), "");
}

TEST_F(DaosRepair, TheListNLOOutputAndTheRelativeRoot)
{
    struct Row {
        std::string text;
        bool missing, completed;
        const char *list;
    } rows[] = {{"DAOSMGR: ListNLO completed - 0\nDAOSMGR: ListNLO completed - 3\n", true, true,
                 "listnlo.txt"},
                {"x\nDAOSMGR: ListNLO completed - 2\n", true, true, "listnlo.txt"},
                {"DAOSMGR: ListNLO completed - 1\nDAOSMGR: ListNLO output file: /n/l.txt\n", true,
                 true, "/n/l.txt"},
                {"nothing\n", false, false, "listnlo.txt"}};
    // The flags and the list name are preset afresh each round. "listnlo.txt" has to survive
    // unless an output file line names another list, as in the third row.
    for (const Row &row : rows) {
        const std::string out = dir_ + "/out";
        std::ofstream(out) << row.text;
        bool missing = false, completed = false;
        std::string list = "listnlo.txt", last;
        EXPECT_EQ(r_.checkHasMissingDAOSFile(out, &missing, &list, &last, &completed), nullptr);
        EXPECT_EQ(missing, row.missing) << row.text;
        EXPECT_EQ(completed, row.completed) << row.text;
        EXPECT_EQ(list, row.list) << row.text;
    }
    // The prompt must be found although blank lines follow it.
    std::ofstream(dir_ + "/p") << "Enter password (press the Esc key to abort):\n\n   \n";
    bool prompt = false;
    EXPECT_EQ(r_.checkDaosmgrNeedPasswd(dir_ + "/p", &prompt), nullptr);
    EXPECT_TRUE(prompt);
    // One ".." for each directory level: a trailing slash adds none, and the root itself gives
    // ".".
    for (auto [dir, root] : {std::pair{"/", "."}, std::pair{"/notesdata/", ".."},
                             std::pair{"/local/notesdata", "../.."}}) {
        r_.setNotesDirs(dir, dir_);
        std::string got;
        r_.getRelativePathToRoot(&got);
        EXPECT_EQ(got, root) << dir;
    }
}

time_t daos_no_time()
{
    // The value time() returns when it fails.
    return static_cast<time_t>(-1);
}

// Without a clock no output file can be named: each step says which.
TEST_F(DaosRepair, ANameThatCannotBeMadeSaysForWhichOperation)
{
    qj_test_controls broken;
    broken.clock = daos_no_time;
    const qj_test_controls kept = qj_test_control(&broken);
    errinfo *list = r_.restoreDAOS({data_ + "/a.nsf"});
    errinfo *resync = r_.resyncDAOS();
    // The kept controls go back before the first ASSERT, which would leave the test early and pass
    // the broken clock on to later tests.
    qj_test_control(&kept);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->structext.id, 202531) << da_text(list);
    ASSERT_NE(resync, nullptr);
    EXPECT_EQ(resync->structext.id, 202530) << da_text(resync);
    EXPECT_NE(da_text(resync).find("for resyncDAOS operation: "), std::string::npos)
        << da_text(resync);
    EXPECT_NE(access((dir_ + "/daosmgr.calls").c_str(), F_OK), 0) << "nothing was run";
    msg_free(list);
    msg_free(resync);
}

}  // namespace
