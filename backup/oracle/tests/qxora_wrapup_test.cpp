// The Oracle backup step around the stand-in rman (commands, crosscheck),
// the save of qxora.res through the stand-in save program, the "No Save"
// summary, staging's refusals, the parent job of a group run and the
// backup-piece file's removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup/oracle/qxora_backup_step.h"
#include "backup/oracle/qxora_jobs.h"
#include "backup/oracle/qxora_prep.h"
#include "backup/oracle/qxora_staging.h"
#include "backup/oracle/qxora_wrapup.h"
#include "backup/oracle/tests/test_errors.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/proc/qjuser.h"
#include "module/app/krix_appid.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

// Shared by the fixtures and the plain tests below, so an agent is released even when an assertion
// ends a test early.
struct WrapAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};

class AgentWrapUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("orawrap.");
        // RMAN's command file goes to the Krix temporary directory: this test's own.
        saved_root = qj_sysroot();
        // Has to come before the temporary directory is asked for, since that directory is looked
        // up below the current root.
        qj_set_sysroot(dir + "/root");
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777), 1);
        home = dir + "/home";
        // RMAN loads the home's media library for every channel it allocates.
        ASSERT_EQ(system(("mkdir -p " + home + "/bin " + home +
                          "/lib && cp " RMAN_STANDIN_HOME "/bin/rman " + home +
                          "/bin/rman && ln -s " KRIXSBT_SO " " + home +
                          "/lib/libobk.so && chmod -R a+rX " + dir + " && chmod 755 " + dir)
                             .c_str()),
                  0);
        // RMAN runs as the agent's Oracle user, here nobody, who may not create files in this
        // home. The record therefore exists beforehand and is writable by everyone.
        std::ofstream(home + "/rman.record");
        chmod((home + "/rman.record").c_str(), 0666);
        log = dir + "/operator.log";
        logger = tqv_logger_create(log.c_str(), 0x20, 9);
        list = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(list, QXOra_Common_Parms_Defs), nullptr);
        // The script text that the backup tests have turned into a command file.
        ASSERT_EQ(tqv_parms_list_set(list, "QVR_RMAN_SCRIPT", "backup database;"), nullptr);
        agent.reset(qxora_agent_create(logger, nullptr, nullptr));
        agent->parms = list;
        agent->rap_config = 1;
        qxora_agent_set_text(&agent->server, "srv");
        qxora_agent_set_text(&agent->client, "cl1");
        qxora_agent_set_text(&agent->masquerade, "cl1");
        qxora_agent_set_text(&agent->saveset_name, "RMAN:x");
        qxora_agent_set_text(&agent->oracle_home, home.c_str());
        qxora_agent_set_text(&agent->oracle_user, "nobody");
        qxora_agent_set_text(&agent->tmp_dir, dir.c_str());
        attrlist_add(&agent->rman_env, "ORACLE_HOME", home.c_str());
        // RMAN's media library under the same root, not the machine's /qvr.
        attrlist_add(&agent->rman_env, "KRIX_SYSROOT", (dir + "/root").c_str());
    }
    void TearDown() override
    {
        // The agent points at the list and the logger and so goes before both. The directory goes
        // last because the log lies in it.
        agent.reset();
        tqv_parms_list_destroy(list);
        tqv_logger_destroy(logger);
        qj_set_sysroot(saved_root);
        testutil::remove_tree(dir);
    }
    // Reads the whole log anew at each call. Messages add up over a test, so some tests empty the
    // file between their rows.
    std::string said() { return testutil::read_file(log); }
    std::string record() { return testutil::read_file(home + "/rman.record"); }
    // A command that appends word to commands.log, then ends as end says.
    std::string command(const std::string &word, const std::string &end = "exit 0")
    {
        // The running number gives every command its own path, so several "post" commands in one
        // table do not overwrite each other.
        const std::string path = dir + "/" + word + std::to_string(++made);
        // The word is written before the ending runs, so a command that fails or kills itself
        // still shows up in the list.
        std::ofstream(path) << "#!/bin/sh\necho " + word + " >>'" + dir + "/commands.log'\n" + end +
                                   "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string commands() { return testutil::read_file(dir + "/commands.log"); }

    std::string dir, saved_root, home, log;
    int made = 0;
    tqv_logger_t logger = nullptr;
    tqv_parms_list_t *list = nullptr;
    std::unique_ptr<qxora_agent_t, WrapAgentDeleter> agent;
};

TEST_F(AgentWrapUp, CommandsAroundRman)
{
    // ran lists the commands in the order they ran, and rman tells whether RMAN was started. A
    // failing pre-command gives 30495 and a killed one 40329, in both cases without RMAN or the
    // post-command. A dry run starts RMAN but neither command.
    struct Row {
        std::string pre, post;
        int dry_run;
        int msgnum;  // the step's error, -1 none
        const char *ran;
        bool rman;
        const char *said;
    } const rows[] = {
        {command("pre"), command("post"), 0, -1, "pre\npost\n", true,
         "Post-processing command succeeded."},
        // A failing or killed pre-command stops the step before RMAN.
        {command("pre", "exit 4"), command("post"), 0, 30495, "pre\n", false,
         "The save session will not continue. The pre-command failed with the following error "
         "message: "},
        {command("pre", "kill -9 $$"), command("post"), 0, 40329, "pre\n", false,
         "was terminated by the signal 9"},
        // A failing post-command is a warning only.
        {command("pre"), command("post", "exit 2"), 0, -1, "pre\npost\n", true,
         "WARNING: The save session will not continue. The post-command failed with the "
         "following error message: "},
        {command("pre"), command("post"), 1, -1, "", true, "Skipping the post-command."},
    };
    for (const Row &row : rows) {
        // Both records start empty for each row, so whatever they hold afterwards comes from this
        // row's backup.
        unlink((dir + "/commands.log").c_str());
        std::ofstream(home + "/rman.record", std::ios::trunc).close();
        qxora_agent_set_text(&agent->precmd, row.pre.c_str());
        qxora_agent_set_text(&agent->postcmd, row.post.c_str());
        agent->dry_run = row.dry_run;
        ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
        tqv_error_t err = qxora_agent_backup_db(agent.get());
        EXPECT_EQ(msgnum(err), row.msgnum) << row.pre << said();
        tqv_error_destroy(err);
        EXPECT_EQ(commands(), row.ran) << row.pre;
        EXPECT_EQ(record().find("argv " + home + "/bin/rman") != std::string::npos, row.rman)
            << row.pre;
        EXPECT_NE(said().find(row.said), std::string::npos) << said();
        if (row.rman) {
            // A quick run can start and end at the same clock reading, so equal times are allowed.
            EXPECT_GE(agent->rman_end, agent->rman_start);
        }
    }
}

TEST_F(AgentWrapUp, RmanFailureIsTheResultAfterThePostCommand)
{
    qxora_agent_set_text(&agent->postcmd, command("post").c_str());
    std::ofstream(home + "/rman.rules") << "signal 9\n";
    ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
    EXPECT_EQ(msgnum_freed(qxora_agent_backup_db(agent.get())), 89241);
    // The post-command still ran after RMAN was killed, and its success did not hide RMAN's error.
    EXPECT_EQ(commands(), "post\n");
}

TEST_F(AgentWrapUp, CrosscheckOfTheRetentionWindow)
{
    // The retention times are absolute seconds, counted from this one reading of the clock.
    const long now = time(nullptr);
    // The remaining time is cut to whole days. The extra 3600 seconds keep 10 days from becoming 9
    // while the test runs. The window then covers the two days before that point: 10 days give
    // SYSDATE - 10 and SYSDATE - 12. One hour gives no whole day, so RMAN is not run and there is
    // no error, whereas "soon" and "-5" are refused with 92977.
    struct Row {
        std::string retention;
        int delete_expired;
        int msgnum;
        const char *commands;  // nullptr: RMAN not run
    } const rows[] = {
        {"soon", 0, 92977, nullptr},
        {"-5", 0, 92977, nullptr},
        {std::to_string(now + 3600), 0, -1, nullptr},
        {std::to_string(now + 10 * 86400 + 3600), 0, -1,
         "script ALLOCATE CHANNEL FOR MAINTENANCE DEVICE TYPE SBT parms \"ENV=(QVR_SERVER=srv, "
         "QVR_CLIENT=cl1)\";\nscript CROSSCHECK BACKUP COMPLETED BEFORE 'SYSDATE - 10' COMPLETED "
         "AFTER 'SYSDATE - 12' DEVICE TYPE SBT;\n"},
        {std::to_string(now + 3 * 86400 + 3600), 1, -1,
         "DEVICE TYPE SBT;\nscript DELETE NOPROMPT EXPIRED BACKUP COMPLETED BEFORE 'SYSDATE - 3' "
         "COMPLETED AFTER 'SYSDATE - 5' DEVICE TYPE SBT;\n"},
    };
    // The shared temporary directory's parents may be closed to nobody.
    qxora_agent_set_text(&agent->oracle_user, nullptr);
    for (const Row &row : rows) {
        // Emptied for each row, because an empty record is what shows that RMAN was not started.
        std::ofstream(home + "/rman.record", std::ios::trunc).close();
        qxora_agent_set_text(&agent->retention_time_text, row.retention.c_str());
        // With the switch on, a DELETE of the expired backups follows the crosscheck and uses the
        // same window, 3 and 5 days in the last row.
        agent->delete_expired_backups = row.delete_expired;
        EXPECT_EQ(msgnum_freed(qxora_agent_run_backup_crosscheck(agent.get())), row.msgnum)
            << row.retention;
        const std::string rec = record();
        if (!row.commands) {
            EXPECT_EQ(rec, "") << row.retention;
            continue;
        }
        EXPECT_NE(rec.find(row.commands), std::string::npos) << rec;
        EXPECT_NE(rec.find("script connect target '/'"), std::string::npos) << rec;
        // The command file is named after this process's id and must be gone once RMAN has ended.
        EXPECT_NE(access((std::string(find_qvrapps_tmpdir().shown()) + "/tmp_rman." +
                          std::to_string(getpid()))
                             .c_str(),
                         F_OK),
                  0);
    }
}

TEST_F(AgentWrapUp, NoSaveSummaryIsTheSimulationLine)
{
    agent->dry_run = 1;
    qxora_agent_print_summary(agent.get());
    EXPECT_NE(said().find("WARNING: The grprun is running in 'No Save' mode.  This backup is "
                          "only a simulation!\n\ncl1: Oracle Backup: RMAN:x    level=full,    "
                          "-1 MB 11:11:11 -1 files\n"),
              std::string::npos)
        << said();
}

TEST_F(AgentWrapUp, PieceFileAndItsLockGoAtTheEnd)
{
    const std::string piece = dir + "/backup_pieces.h.1.2";
    std::ofstream(piece) << "p1\n";
    std::ofstream(piece + ".lck");
    // Only the piece file is named to the agent; the lock's path follows from it by adding ".lck".
    qxora_agent_set_text(&agent->backup_piece_file, piece.c_str());
    qxora_agent_teardown_staging(agent.get());
    EXPECT_NE(access(piece.c_str(), F_OK), 0);
    EXPECT_NE(access((piece + ".lck").c_str(), F_OK), 0);
    // A missing agent must be accepted, with nothing to remove.
    qxora_agent_teardown_staging(nullptr);
}

// The resource file's save set through the stand-in save program.
class ResourceFileSave : public AgentWrapUp {
protected:
    void SetUp() override
    {
        // The base fixture comes first because it builds the agent and remembers the original
        // root; only then is the root moved a second time.
        AgentWrapUp::SetUp();
        root = testutil::make_temp_dir("orawrapsys.");
        qj_set_sysroot(root);
        ASSERT_EQ(system(("mkdir -p " + root + "/usr/bin").c_str()), 0);
        ASSERT_EQ(symlink(SNAPHELPER, (root + "/usr/bin/save").c_str()), 0);
        helper_dir = "SNAPHELPER_DIR=" + root;
        qj_putenv(helper_dir.c_str());
        // The temporary directory made by the base fixture lies under the earlier root, so it is
        // needed again under this one.
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777);
        resdir = find_qvrapps_resdir();
        // Stops the test before it writes anything if the resource directory is not inside the
        // temporary tree, where it would touch the machine's own.
        ASSERT_EQ(resdir.rfind(root, 0), 0u) << resdir;
        qj_mkdirpath(resdir.c_str(), 0755);
        res = resdir + "/qxora.res";
        std::ofstream(res) << "# resources\n";
    }
    void TearDown() override
    {
        qj_putenv("SNAPHELPER_DIR=");
        // This fixture's tree is removed here; the base TearDown then releases the agent, restores
        // the original root and removes its own directory.
        testutil::remove_tree(root);
        AgentWrapUp::TearDown();
    }
    void answer(const char *file, const std::string &text)
    {
        std::ofstream(root + "/" + file) << text;
    }
    // Files the save stand-in's output went to that are still there.
    int outputs_left()
    {
        // grep -c prints 0 when no name matches, so an empty directory also gives a usable count.
        return std::atoi(testutil::run_output("ls '" + std::string(find_qvrapps_tmpdir().shown()) +
                                              "' | grep -c '^qxora_sman'")
                             .c_str());
    }
    std::string root, helper_dir, resdir, res;
};

TEST_F(ResourceFileSave, SaveGetsItsArgumentsAndItsEndIsJudged)
{
    qxora_agent_set_text(&agent->group, "grp");
    // The two times are passed on as plain seconds, the retention with -y and the browse time with
    // -w.
    qxora_agent_set_text(&agent->retention_time_text, "4000000000");
    qxora_agent_set_text(&agent->browse_time_text, "3900000000");
    qxora_agent_set_text(&agent->data_volume_pool, "Default");
    agent->parent_jobid = 77;
    // Level 0 becomes "-l full". The parent job set above does not appear among the save program's
    // arguments.
    agent->level = 0;
    // The directive line alone is no proof of success. The save counts as done because the second
    // line names the resource file.
    answer("save.out", "QVR directive file x\nsave: " + res + "  1 KB 00:00:01      1 file\n");
    qxora_agent_backup_files(agent.get());
    EXPECT_EQ(testutil::read_file(root + "/calls.log"),
              "save <-s> <srv> <-c> <cl1> <-g> <grp> <-y> <4000000000> <-w> <3900000000> <-l> "
              "<full> <-b> <Default> <-q> <" +
                  res + ">\n");
    EXPECT_NE(said().find("The qxora.res has been backed up."), std::string::npos) << said();
    // After a good save the output has no further use and is removed.
    EXPECT_EQ(outputs_left(), 0);

    // Each row changes one answer: an exit code, a signal, or an output that lacks the line naming
    // the resource file. The last ends without a failure code and is still reported, as a warning.
    struct Row {
        const char *file, *text;
        const char *said;
    } const rows[] = {
        {"save.exit", "3\n", "\ncl1: The QXORA resource file backup failed with exit code 3.\n"},
        {"save.signal", "9\n",
         "\ncl1: The QXORA resource file backup was killed with signal: 9.\ncl1:  Please check "
         "the save log file for errors: "},
        {"save.out", "QVR directive file x\n",
         "\ncl1: WARNING! The QXORA resource file 'save' process output error messages.\ncl1:  "
         "Please check the save log file for more information: "},
    };
    for (const Row &row : rows) {
        // All three answers are cleared, or the previous row's exit code or signal would decide
        // this one too.
        unlink((root + "/save.out").c_str());
        unlink((root + "/save.exit").c_str());
        unlink((root + "/save.signal").c_str());
        answer(row.file, row.text);
        // Emptied so that the message found below belongs to this row.
        std::ofstream(log, std::ios::trunc).close();
        qxora_agent_backup_files(agent.get());
        EXPECT_NE(said().find(row.said), std::string::npos) << said();
        // The output file stays for the operator.
        EXPECT_EQ(outputs_left(), 1) << row.file;
        // Clears the file kept by this row, so the next one again has to count exactly 1.
        system(("rm -f '" + std::string(find_qvrapps_tmpdir().shown()) + "'/qxora_sman*").c_str());
    }
}

TEST_F(ResourceFileSave, NamedSaveSetAndNoResourceFile)
{
    // With this setting the save gets -N and the agent's save set name, and the output is searched
    // for that name instead of the file's path.
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_QXORARES_SAVESET_NAME", "saveset"), nullptr);
    // Given as "no", the value reaches the save program as No inside a quoted attribute.
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DIRECT_ACCESS", "no"), nullptr);
    agent->level = 1;
    // A level other than 0 with a time to start from gives -t and that time in place of "-l full".
    agent->since_time = 1700000000;
    answer("save.out", "save: RMAN:x  1 KB 00:00:01      1 file\n");
    qxora_agent_backup_files(agent.get());
    EXPECT_EQ(testutil::read_file(root + "/calls.log"),
              "save <-s> <srv> <-c> <cl1> <-t> <1700000000> <-q> <-N> <RMAN:x> <-a> "
              "<\"DIRECT_ACCESS=No\"> <" +
                  res + ">\n");
    EXPECT_NE(said().find("The qxora.res has been backed up."), std::string::npos) << said();
    // A name longer than any output line is never found: the output stays.
    const std::string huge(12288, 'n');
    // The name goes into the agent as well as the output, so a search without a length limit would
    // find it and report success.
    qxora_agent_set_text(&agent->saveset_name, huge.c_str());
    answer("save.out", "save: " + huge + "  1 KB 00:00:01      1 file\n");
    // The success message of the first save is still in the log and would spoil the check below.
    std::ofstream(log, std::ios::trunc).close();
    qxora_agent_backup_files(agent.get());
    EXPECT_EQ(said().find("has been backed up"), std::string::npos);
    EXPECT_EQ(outputs_left(), 1);
    unlink(res.c_str());
    // Removed so that its absence afterwards proves that no save was started once the resource
    // file was gone.
    unlink((root + "/calls.log").c_str());
    qxora_agent_backup_files(agent.get());
    EXPECT_NE(access((root + "/calls.log").c_str(), F_OK), 0) << "saved without a file";
}

}  // namespace

namespace {

// Staging refuses an empty piece list and stops at a refused connection,
// which it makes with the connect identifier's first word.
TEST(AgentStaging, NoPiecesOrNoConnectionIsTheError)
{
    const std::string dir = testutil::make_temp_dir("orastage.");
    setenv("FAKEOCI_FIXTURE", (dir + "/fixture").c_str(), 1);
    setenv("FAKEOCI_LOG", (dir + "/calls.log").c_str(), 1);
    unsetenv("QVR_OCI_LIBRARY");
    std::ofstream(dir + "/fixture") << "password secret\n";
    std::unique_ptr<qxora_agent_t, WrapAgentDeleter> agent(
        qxora_agent_create(nullptr, nullptr, nullptr));
    // The agent has no home, user or service yet, so the empty list must be noticed before any
    // connection is tried.
    EXPECT_EQ(msgnum_freed(qxora_agent_stage_backup_pieces(agent.get(), nullptr)), 46968);
    // One piece is enough to get past that check and on to the connection, which fails because the
    // agent's password is not the fixture's.
    vallist_add(&agent->backup_pieces, "piece_1");
    qxora_agent_set_text(&agent->oracle_home, FAKEOCI_FULL_HOME);
    qxora_agent_set_text(&agent->target_user, "rman");
    qxora_agent_set_text(&agent->target_password, "wrong");
    // Only the first word may be used. The error text names ORCL alone, and the agent's field is
    // cut to it as well.
    qxora_agent_set_text(&agent->target_service, "ORCL extra words");
    qxora_agent_set_text(&agent->tns_admin, (dir + "/tns").c_str());
    tqv_error_t err = qxora_agent_stage_backup_pieces(agent.get(), "cl1");
    ASSERT_NE(err, nullptr);
    char *text = tqv_error_get_ascii_text(err);
    EXPECT_EQ(std::string(text ? text : ""),
              std::string("Could not connect to the Oracle database ORCL at ") + FAKEOCI_FULL_HOME);
    free(text);
    // Kept because the whole step further down must end in this same error.
    const int refused = msgnum(err);
    tqv_error_destroy(err);
    EXPECT_STREQ(agent->target_service, "ORCL");
    // The client finds the service through the configured TNS directory.
    EXPECT_NE(testutil::read_file(dir + "/calls.log").find("tns=<" + dir + "/tns>"),
              std::string::npos)
        << testutil::read_file(dir + "/calls.log");
    // Connecting may leave the configured directory in this process's environment, so it is
    // cleared before the next attempt.
    unsetenv("TNS_ADMIN");
    // The whole step reads its pieces from the piece file first: the same
    // refused connection, not the empty list.
    vallist_free(agent->backup_pieces);
    // Reset after the free, so that the next call neither uses nor frees the old list again.
    agent->backup_pieces = nullptr;
    // A piece file has a line naming the client and then the pieces, one to a line.
    std::ofstream(dir + "/pieces") << "client: cl2\npiece_1\n";
    qxora_agent_set_text(&agent->backup_piece_file, (dir + "/pieces").c_str());
    // Staging is done only for a run with this flag. Without it, as below, the step returns null
    // although the connection would still be refused.
    agent->flags = QXORA_FLAG_BUNDLING;
    EXPECT_EQ(msgnum_freed(qxora_agent_perform_staging(agent.get())), refused);
    // Shows that the piece was read from the file: an empty list would have given 46968 here.
    EXPECT_NE(refused, 46968);
    agent->flags = 0;
    EXPECT_EQ(qxora_agent_perform_staging(agent.get()), nullptr) << "staged without bundling";
    unsetenv("TNS_ADMIN");
    unsetenv("FAKEOCI_FIXTURE");
    unsetenv("FAKEOCI_LOG");
    testutil::remove_tree(dir);
}

}  // namespace

namespace {

// A group run names its parent job in its options: that id is taken and
// the option dropped, and no job daemon is asked.
TEST(AgentJobs, ParentFromTheGroupRunsOptions)
{
    const std::string dir = testutil::make_temp_dir("orajobs.");
    const std::string log = dir + "/operator.log";
    tqv_logger_t logger = tqv_logger_create(log.c_str(), 0x20, 9);
    std::unique_ptr<qxora_agent_t, WrapAgentDeleter> agent(
        qxora_agent_create(logger, nullptr, nullptr));
    agent->ruv_opts_given = 1;
    // The id arrives as text and is stored as the number 55. The second option is there to show
    // that only this one is dropped.
    attrlist_add(&agent->ruv_opts, "QVR_PARENT_JOBID", "55");
    attrlist_add(&agent->ruv_opts, "QVR_OTHER", "x");
    // Names under .invalid never resolve, so a job daemon cannot be reached through this server.
    qxora_agent_set_text(&agent->server, "no-such-server.invalid");
    ASSERT_EQ(qxora_agent_setup_jobs(agent.get()), nullptr);
    EXPECT_EQ(agent->parent_jobid, 55u);
    EXPECT_EQ(attrlist_find(agent->ruv_opts, "QVR_PARENT_JOBID"), nullptr);
    EXPECT_NE(attrlist_find(agent->ruv_opts, "QVR_OTHER"), nullptr);
    EXPECT_EQ(get_qvr_t_varp()->jobid, 0u) << "a job was registered";
    // Options without the id leave the parent to the job daemon, here none.
    ASSERT_EQ(qxora_agent_setup_jobs(agent.get()), nullptr);
    // The earlier call removed the option, so this one finds no id. The 55 must not survive from
    // before, and an unreachable daemon is not an error.
    EXPECT_EQ(agent->parent_jobid, 0u);
    // Set by hand, so that the teardown below finds a parent to act for.
    agent->parent_jobid = 55;
    // The parent's run ends its part of the job, saying why it failed; a run
    // with neither a parent nor a job of its own has nothing to end.
    tqv_error_t why = tqv_error_raise("orasv", 1, 2, 0, "the backup stopped");
    qxora_agent_teardown_jobs(agent.get(), 1, why, 1);
    EXPECT_NE(testutil::read_file(log).find("Exiting with error: "), std::string::npos)
        << testutil::read_file(log);
    // Emptied so that any line in it afterwards would come from the second teardown.
    std::ofstream(log, std::ios::trunc).close();
    agent->parent_jobid = 0;
    qxora_agent_teardown_jobs(agent.get(), 1, why, 1);
    EXPECT_EQ(testutil::read_file(log), "");
    tqv_error_destroy(why);
    // A missing agent must be accepted here too, even together with a null error.
    qxora_agent_teardown_jobs(nullptr, 0, nullptr, 1);
    // The agent writes through the logger, so it has to be released before the logger is.
    agent.reset();
    tqv_logger_destroy(logger);
    testutil::remove_tree(dir);
}

// A run that has no parent from its options registers its job at the
// stand-in server's jobs daemon and takes the parent the daemon answers,
// unless the answer is refused, failed or of another kind; the job's end
// says how the run went.
class AgentJobsRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server needs a network of its own. TearDown still runs after a skip, so it has to
        // cope with an agent and a server that were never started.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside AgentJobsRoadPrivate only";
        ASSERT_TRUE(server.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server.error();
        // The module's credential, as the run's start gives it.
        qjmo_authinit("localhost", nullptr, KRIX_MODULE_APPID, krix_module_appkey());
        agent.reset(qxora_agent_create(nullptr, nullptr, nullptr));
        qxora_agent_set_text(&agent->server, "localhost");
        qxora_agent_set_text(&agent->client, "localhost");
    }
    void TearDown() override
    {
        agent.reset();
        // Stopped after the agent is released, so the server is still there if the agent has
        // anything to close.
        server.stop();
    }
    // The job ends the daemon recorded.
    std::vector<std::string> ends()
    {
        std::vector<std::string> out;
        // A log line begins with its record number and a tab. Matching "90" together with the tab
        // keeps a number such as 900 from being counted.
        std::istringstream in(server.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("90\t", 0) == 0)
                out.push_back(line);
        return out;
    }
    qvrsimd_test::Proc server;
    std::unique_ptr<qxora_agent_t, WrapAgentDeleter> agent;
};

// The prefix keeps the test out of ordinary runs; AgentJobsRoadPrivate below starts it by name
// inside the private network.
TEST_F(AgentJobsRoad, DISABLED_ParentFromTheDaemonAndTheJobsEnd)
{
    // The first two rows show that group options without an id lead to the daemon just as no
    // options do. In the others the answer for the parent has another type, is an error, fails, or
    // names none. Each then leaves the parent at 0, and the setup still succeeds.
    struct Row {
        const char *rules;
        bool group;  // group-run options without the parent's id
        uint32_t parent;
    } const rows[] = {
        {"parent 4242\n", false, 4242},
        {"parent 4242\n", true, 4242},
        {"parent 4242\nbodytype 200 6\n", false, 0},
        {"parent 4242\nerror 200\n", false, 0},
        {"parent 4242\nfail 200\n", false, 0},
        {"parent none\n", false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rules);
        // The rules are replaced while the server keeps running, and the log is emptied so that
        // each row counts only its own records.
        ASSERT_TRUE(server.write_file("jobd.conf", row.rules));
        ASSERT_TRUE(server.write_file("jobd.log", ""));
        agent->ruv_opts_given = row.group;
        attrlist_add(&agent->ruv_opts, "QVR_OTHER", "x");
        ASSERT_EQ(qxora_agent_setup_jobs(agent.get()), nullptr);
        // The run's own job has to be registered even in the rows where no parent can be had.
        ASSERT_NE(get_qvr_t_varp()->jobid, 0u) << server.read_file("jobd.log");
        EXPECT_EQ(agent->parent_jobid, row.parent);
        // The leading newline ties 200 to the start of a line. It also means that another record
        // must come before the question for the parent.
        EXPECT_NE(server.read_file("jobd.log").find("\n200\t"), std::string::npos)
            << server.read_file("jobd.log");
        qxora_agent_teardown_jobs(agent.get(), 0, nullptr, 1704067200);
        // The teardown must close and clear the session channel, or the next row would start with
        // a channel left over from this one.
        EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
        ASSERT_EQ(ends().size(), 1u) << server.read_file("jobd.log");
    }
    // A return code of 1 gives severity 50 and "failed" without a save time. A code of 0 gives
    // severity 10 and "succeeded", and the last argument of the teardown, 1704067200, becomes the
    // completed save time.
    struct End {
        int rc;
        const char *attrs;
    } const outcomes[] = {
        {1, "attrs=completion severity=50;completion status=failed"},
        {0, "attrs=completed savetime=1704067200;completion severity=10;completion "
            "status=succeeded"},
    };
    for (const End &end : outcomes) {
        // Without rules the daemon gives its default answers; only the job's end matters in this
        // loop.
        ASSERT_TRUE(server.write_file("jobd.conf", ""));
        ASSERT_TRUE(server.write_file("jobd.log", ""));
        ASSERT_EQ(qxora_agent_setup_jobs(agent.get()), nullptr);
        qxora_agent_teardown_jobs(agent.get(), end.rc, nullptr, 1704067200);
        const std::vector<std::string> got = ends();
        ASSERT_EQ(got.size(), 1u) << server.read_file("jobd.log");
        // Only the part from "attrs=" on is compared, since the fields before it are not what this
        // check is about.
        EXPECT_EQ(got[0].substr(got[0].find("attrs=")), end.attrs) << end.rc;
    }
}

TEST(AgentJobsRoadPrivate, All)
{
    // The pattern selects the disabled test above, and its result in the private run becomes the
    // result of this one.
    qvrsimd_test::expect_private_run_passes("AgentJobsRoad.DISABLED_*");
}

}  // namespace
