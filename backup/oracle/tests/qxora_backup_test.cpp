// Starting RMAN from the agent record, through the stand-in rman of a home
// of the test's own: the arguments, the send argument and the command file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/oracle/qxora_prep.h"
#include "backup/oracle/rmanrun/qxora_backup.h"
#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "backup/oracle/tests/test_errors.h"
#include "testutil/testfiles.h"
#include "liblocal/fs/qjdirtree.h"
#include "qvr/lib/jobs/jobind.h"
#include "testutil/jobpeer.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"

namespace {

struct StartAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};

std::string start_file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class StartRmanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 0755);
        char tmpl[] = "/tmp/startrman.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        home = dir + "/home";
        std::string cmd = "mkdir -p " + home + "/bin && cp " RMAN_STANDIN_HOME "/bin/rman " + home +
                          "/bin/rman && chmod -R a+rX " + dir + " && chmod 755 " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(home + "/rman.record");
        ASSERT_EQ(chmod((home + "/rman.record").c_str(), 0666), 0);
        list = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(list, QXOra_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(list, "QVR_RMAN_SCRIPT", "backup database;"), nullptr);
        agent.reset(qxora_agent_create(nullptr, nullptr, nullptr));
        agent->parms = list;
        agent->rap_config = 1;
        qxora_agent_set_text(&agent->server, "qx");
        qxora_agent_set_text(&agent->saveset_name, "RMAN:x");
        qxora_agent_set_text(&agent->oracle_home, home.c_str());
        qxora_agent_set_text(&agent->oracle_user, "nobody");
        attrlist_add(&agent->rman_env, "ORACLE_HOME", home.c_str());
    }
    void TearDown() override
    {
        agent.reset();
        tqv_parms_list_destroy(list);
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir, home;
    tqv_parms_list_t *list = nullptr;
    std::unique_ptr<qxora_agent_t, StartAgentDeleter> agent;
};

TEST_F(StartRmanTest, ArgumentsSendAndCommandFile)
{
    qxora_agent_set_text(&agent->rman_arguments, "  debug SEND 'NSR_X=(NSR_Y=1)'");
    // A command file where nobody may reach it (the shared temporary
    // directory's parents on this machine may not be).
    std::string file = dir + "/tmp_rman.cmd";
    qxora_agent_set_text(&agent->rman_script_path, file.c_str());
    agent->rman_script = qxora_RMAN_script_new(nullptr, file.c_str(), 0, 0);
    auto *e = qxora_RMAN_script_element_new("connect target '/'\n");
    ASSERT_EQ(qxora_add_to_RMAN_script(agent->rman_script, e), nullptr);
    qxora_RMAN_script_elements_free(e);
    ASSERT_EQ(qxora_agent_start_rman(agent.get(), 1), nullptr);
    std::string rec = start_file_text(home + "/rman.record");
    EXPECT_NE(rec.find("argv debug\nargv send 'QVR_ENV=(QVR_SERVER=qx,QVR_SAVESET_NAME=RMAN:x, "
                       "NSR_Y=1)'\nargv cmdfile\nargv '" +
                       file + "'\n"),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("cmdfile " + file + " mode 700 owner " +
                       std::to_string(getpwnam("nobody")->pw_uid)),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("script connect target '/'\n"), std::string::npos) << rec;
    EXPECT_NE(access(file.c_str(), F_OK), 0);  // the generated file is gone with the run
}

// A run that printed the watched text tells the job how often, as a
// warning; one that did not, or without a text to watch, tells nothing.
TEST_F(StartRmanTest, WatchedTextReachesTheJobAsAWarning)
{
    jobpeer::Peer job;
    ASSERT_NE(job.ch, nullptr);
    qvr_t *t = get_qvr_t_varp();
    const qvr_t saved = *t;
    t->ssnchn = job.ch;
    t->jobid = 12;
    t->ssnchn_owned = 0;
    t->jobd_version = 7300;
    const int64_t throttle = job_ind_clnt_throttle(0);
    const std::string warning =
        "Warning: the RMAN reported 2 messages contain the string 'RMAN-06'.";
    struct Row {
        const char *watch, *rules;
        int warnings;
    } rows[] = {
        {"RMAN-06", "line RMAN-06059: first RMAN-06054: second\n", 1},
        {"RMAN-06", "line all well\n", 0},
        {"", "line RMAN-06059: first RMAN-06054: second\n", 0},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(tqv_parms_list_set(list, "QVR_CHECK_RMAN_WARNING", r.watch), nullptr);
        ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
        std::ofstream(home + "/rman.rules") << r.rules;
        tqv_error_t err = qxora_agent_start_rman(agent.get(), 1);
        EXPECT_EQ(err, nullptr) << r.rules;
        tqv_error_destroy(err);
        int found = 0;
        jobpeer::Message m;
        while (job.readable(0) && job.read(&m)) {
            const std::string body(m.body.begin(), m.body.end());
            if (body.find(warning) == std::string::npos)
                continue;
            ++found;
            // job id, then the warning severity
            jobpeer::Bytes head;
            head.u32(12).u32(30);
            EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), m.body.begin()));
        }
        EXPECT_EQ(found, r.warnings) << r.watch << " " << r.rules;
    }
    job_ind_clnt_throttle(static_cast<int>(throttle));
    t->ssnchn = saved.ssnchn;
    t->jobid = saved.jobid;
    t->ssnchn_owned = saved.ssnchn_owned;
    t->jobd_version = saved.jobd_version;
}

TEST_F(StartRmanTest, FailuresBeforeAndAfterTheStart)
{
    ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
    std::ofstream(home + "/rman.rules") << "exit 3\n";
    EXPECT_EQ(msgnum_freed(qxora_agent_start_rman(agent.get(), 1)), 24586);
    qxora_agent_set_text(&agent->oracle_home, nullptr);
    EXPECT_EQ(msgnum_freed(qxora_agent_start_rman(agent.get(), 1)), 30488);
}

// A send argument holding encryption phrases reaches RMAN through a file of
// its own, which goes with the run.
TEST_F(StartRmanTest, TheSendFileGoesWithTheRun)
{
    qxora_agent_set_text(&agent->rman_arguments, "SEND 'QVR_ENV=(QVR_ENCRYPTION_PHRASES=s3cret)'");
    ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
    tqv_error_t err = qxora_agent_start_rman(agent.get(), 1);
    EXPECT_EQ(err, nullptr);
    tqv_error_destroy(err);
    const std::string mine = "rman_send." + std::to_string(getpid()) + ".";
    const std::string rec = start_file_text(home + "/rman.record");
    EXPECT_NE(rec.find(mine), std::string::npos) << rec;
    EXPECT_EQ(rec.find("s3cret"), std::string::npos) << rec;
    const std::string left = testutil::run_output(
        "ls '" + std::string(find_qvrapps_tmpdir().shown()) + "' | grep -F '" + mine + "'");
    EXPECT_EQ(left, "");
}

// RMAN arguments that cannot be had in the local encoding stop the start
// before RMAN runs; ones that can go as they were.
TEST_F(StartRmanTest, ArgumentsNotConvertibleStopTheStart)
{
    ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
    const std::string longer(12288, 'a');
    qxora_agent_set_text(&agent->rman_arguments, ("  " + longer).c_str());
    const std::string before = start_file_text(home + "/rman.record");
    EXPECT_EQ(msgnum_freed(qxora_agent_start_rman(agent.get(), 1)), 69791);
    EXPECT_EQ(start_file_text(home + "/rman.record"), before) << "RMAN ran";
    // Blanks alone are no arguments: nothing to convert, nothing refused.
    qxora_agent_set_text(&agent->rman_arguments, "   ");
    EXPECT_EQ(msgnum_freed(qxora_agent_start_rman(agent.get(), 1)), -1) << "-1: no error";
    qxora_agent_set_text(&agent->rman_arguments, "  debug");
    ASSERT_EQ(qxora_agent_start_rman(agent.get(), 1), nullptr);
    EXPECT_NE(start_file_text(home + "/rman.record").find("argv debug\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(StartRmanTest, RetentionFromRmansPolicy)
{
    struct Row {
        const char *log;
        const char *zvrl;
        int msg;
        int days;
    } rows[] = {
        {"log CONFIGURE RETENTION POLICY TO RECOVERY WINDOW OF 59 DAYS;\n", nullptr, -1, 62},
        {"log CONFIGURE RETENTION POLICY TO RECOVERY WINDOW OF 60 DAYS;\n", nullptr, -1, 67},
        {"log CONFIGURE RETENTION POLICY TO REDUNDANCY 1;\n", nullptr, 101257, 0},
        {"line nothing\n", nullptr, 101031, 0},
        {"log CONFIGURE RETENTION POLICY TO RECOVERY WINDOW OF 7 DAYS;\n", "4000000000", 205161, 0},
    };
    qxora_agent_set_text(&agent->oracle_user, nullptr);  // the shared tmp may be closed to nobody
    agent->oracle_retention = 1;
    for (const Row &row : rows) {
        qxora_agent_set_text(&agent->rman_script_path, "/u01/kept.rcv");
        qxora_agent_set_text(&agent->rman_arguments, "debug");
        qxora_agent_set_text(&agent->retention_time_text, nullptr);
        ASSERT_EQ(tqv_parms_list_set(list, "QVR_ZVRL_TIME", row.zvrl ? row.zvrl : "0"), nullptr);
        std::ofstream(home + "/rman.rules") << row.log;
        time_t before = time(nullptr);
        tqv_error_t err = qxora_agent_setup_oracle_retention(agent.get());
        EXPECT_EQ(msgnum(err), row.msg) << row.log;
        tqv_error_destroy(err);
        EXPECT_STREQ(agent->rman_script_path, "/u01/kept.rcv");
        EXPECT_STREQ(agent->rman_arguments, "debug");
        char *script = nullptr;
        tqv_parms_list_get_string(list, "QVR_RMAN_SCRIPT", &script);
        EXPECT_STREQ(script, "backup database;");
        free(script);
        if (row.days) {
            ASSERT_NE(agent->retention_time_text, nullptr);
            EXPECT_STREQ(agent->retention_time_text, agent->browse_time_text);
            long long t = atoll(agent->retention_time_text);
            EXPECT_GE(t, before + row.days * 86400LL);
            EXPECT_LE(t, before + (row.days + 2) * 86400LL);  // rounded up by at most a day
        }
    }
}

}  // namespace
