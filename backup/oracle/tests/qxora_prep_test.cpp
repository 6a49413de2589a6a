// The Oracle backup's preparation: the generated RMAN command file, the
// user's own script, the backup-piece name and the recovery window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/oracle/qxora_prep.h"
#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "backup/oracle/tests/test_errors.h"
#include "liblocal/fs/qjdirtree.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"

namespace {

struct PrepAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};

std::string prep_file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PrepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 0755);
        list = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(list, QXOra_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(list, "QVR_RMAN_SCRIPT", "backup database;"), nullptr);
        fresh();
        path = std::string(find_qvrapps_tmpdir().shown()) + "/tmp_rman." + std::to_string(getpid());
    }
    void TearDown() override
    {
        agent.reset();
        tqv_parms_list_destroy(list);
        unlink(path.c_str());
    }
    void fresh()
    {
        agent.reset(qxora_agent_create(nullptr, nullptr, nullptr));
        agent->parms = list;
        agent->rap_config = 1;
    }
    tqv_parms_list_t *list = nullptr;
    std::unique_ptr<qxora_agent_t, PrepAgentDeleter> agent;
    std::string path;
};

TEST_F(PrepTest, ConnectFormsOfTheCommandFile)
{
    struct Row {
        const char *user, *password, *service;
        int sysbackup;
        const char *first;
    } rows[] = {
        {"rman", "tiger", "orcl", 0, "connect target 'rman/\"tiger\"@orcl'\n\n"},
        {"rman", "tiger", "orcl", 1, "connect target 'rman/\"tiger\"@orcl as sysbackup'\n\n"},
        {"rman", nullptr, "orcl", 0, "connect target 'rman/\"\"@orcl'\n\n"},
        {nullptr, nullptr, nullptr, 0, "connect target '/'\n\n"},
        {nullptr, nullptr, nullptr, 1, "connect target '/ as sysbackup'\n\n"},
        {"rman", "tiger", nullptr, 0, "connect target '/'\n\n"},  // no service: OS form
    };
    for (const Row &row : rows) {
        fresh();
        agent->target_user = row.user ? strdup(row.user) : nullptr;
        agent->target_password = row.password ? strdup(row.password) : nullptr;
        agent->target_service = row.service ? strdup(row.service) : nullptr;
        agent->sysbackup = row.sysbackup;
        ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
        EXPECT_EQ(prep_file_text(path), std::string(row.first) + "backup database;\n") << row.first;
        agent.reset();
        EXPECT_NE(access(path.c_str(), F_OK), 0);  // a generated file goes with its object
    }
}

TEST_F(PrepTest, CommandFileBelongsToTheOracleUser)
{
    agent->oracle_user = strdup("nobody");
    agent->catalog_user = strdup("rco");
    agent->catalog_password = strdup("cat");
    agent->catalog_service = strdup("catdb");
    ASSERT_EQ(qxora_agent_generate_rman_script(agent.get()), nullptr);
    EXPECT_EQ(std::string(agent->rman_script_path), path);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getpwnam("nobody")->pw_uid);
    EXPECT_EQ(st.st_gid, getpwnam("nobody")->pw_gid);
    EXPECT_EQ(prep_file_text(path), "connect target '/'\n\nconnect catalog 'rco/\"cat\"@catdb'\n\n"
                                    "backup database;\n");
}

TEST_F(PrepTest, UnsafeValuesAndUnknownUsersLeaveNoFile)
{
    struct Row {
        const char *user, *password, *os_user;
        int msg;
        int64_t area, code;
    } rows[] = {
        {"rman", "ti'ger", nullptr, 0, 119, 19},
        {"rman", "ti\"ger", nullptr, 0, 119, 19},
        {"rm\nan", "tiger", nullptr, 0, 119, 19},
        {"rman", "tiger", "no-such-oracle-user", 66427, 101, 19},
    };
    for (const Row &row : rows) {
        fresh();
        agent->target_user = strdup(row.user);
        agent->target_password = strdup(row.password);
        agent->target_service = strdup("orcl");
        agent->oracle_user = row.os_user ? strdup(row.os_user) : nullptr;
        tqv_error_t err = qxora_agent_generate_rman_script(agent.get());
        ASSERT_NE(err, nullptr) << row.password;
        EXPECT_EQ(err->area, row.area);
        EXPECT_EQ(err->code, row.code);
        if (row.msg) {
            EXPECT_EQ(msgnum(err), row.msg);
        }
        tqv_error_destroy(err);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << row.password;
        EXPECT_EQ(agent->rman_script, nullptr);
    }
}

TEST_F(PrepTest, UsersOwnScriptIsKept)
{
    std::string own = path + ".own";
    std::ofstream(own) << "backup database;\n";
    agent->rap_config = 0;
    agent->rman_script_path = strdup(own.c_str());
    ASSERT_EQ(qxora_agent_setup_rman_script(agent.get()), nullptr);
    EXPECT_EQ(agent->rman_script->keep, 1);
    agent.reset();
    EXPECT_EQ(access(own.c_str(), F_OK), 0);
    unlink(own.c_str());
}

TEST_F(PrepTest, BackupPieceFileIsNamedOnce)
{
    agent->tmp_dir = strdup("/var/tmp");
    EXPECT_EQ(qxora_agent_setup_staging(agent.get()), nullptr);
    EXPECT_EQ(agent->backup_piece_file, nullptr);  // neither bundling nor expiration
    agent->flags = QXORA_FLAG_EXPIRATION;
    ASSERT_EQ(qxora_agent_setup_staging(agent.get()), nullptr);
    ASSERT_NE(agent->backup_piece_file, nullptr);
    std::string first = agent->backup_piece_file;
    EXPECT_EQ(first.rfind("/var/tmp/backup_pieces.", 0), 0u);
    EXPECT_EQ(qxora_agent_setup_backup_piece_file(agent.get()), nullptr);
    EXPECT_EQ(first, agent->backup_piece_file);
}

TEST_F(PrepTest, RecoveryWindowFromRmansOutput)
{
    struct Row {
        const char *text;
        int msg, days;
    } rows[] = {
        {"RMAN configuration parameters for database with db_unique_name ORCL are:\n"
         "CONFIGURE RETENTION POLICY TO RECOVERY WINDOW OF 59 DAYS;\n",
         -1, 62},
        {"CONFIGURE RETENTION POLICY TO RECOVERY window of 60 DAYS;\n", -1, 67},
        {"CONFIGURE RETENTION POLICY TO REDUNDANCY 1; # default\n", 101257, 0},
        {"CONFIGURE RETENTION POLICY TO NONE;\n", 101031, 0},
        {"CONFIGURE RETENTION POLICY TO RECOVERY WINDOW OF 0 DAYS;\n", 101031, 0},
    };
    std::string log = path + ".msglog";
    for (const Row &row : rows) {
        std::ofstream(log) << row.text;
        int days = 0;
        tqv_error_t err = qxora_agent_read_retention_window(agent.get(), log.c_str(), &days);
        EXPECT_EQ(msgnum(err), row.msg) << row.text;
        if (!err) {
            EXPECT_EQ(days, row.days) << row.text;
        }
        tqv_error_destroy(err);
    }
    unlink(log.c_str());
    int days = 0;
    tqv_error_t err = qxora_agent_read_retention_window(agent.get(), log.c_str(), &days);
    EXPECT_EQ(msgnum(err), 101029);
    tqv_error_destroy(err);
}

}  // namespace
