// The Oracle backup's parameter step over a parameter list with the common
// and Oracle definitions, and the client resource's backup configuration.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backup/oracle/qxora_params.h"
#include "backup/oracle/tests/test_errors.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/testfiles.h"

namespace {

struct ParamsAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};

class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ORACLE_HOME would otherwise make the run start itself again.
        setenv("LD_LIBRARY_PATH", "/nonexistent", 0);
        setenv("QVR_MAST", "1", 1);
        list = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(list, QXOra_Common_Parms_Defs), nullptr);
        agent.reset(qxora_agent_create(nullptr, nullptr, nullptr));
        agent->parms = list;
        set({{"QVR_SERVER", "qxserver"},
             {"QVR_CLIENT", "dbhost"},
             {"QVR_GROUP", "nightly"},
             {"QVR_SAVESET_NAME", "rman:/u01/scripts/full.rcv"},
             {"ORACLE_HOME", "/u01/app/oracle"},
             {"QVR_DATA_VOLUME_POOL", "Default"},
             {"QVR_SAVESET_RETENTION", "2000000000"}});
    }
    void TearDown() override
    {
        agent.reset();
        tqv_parms_list_destroy(list);
        unsetenv("QVR_MAST");
    }
    void set(std::vector<std::pair<const char *, const char *>> pairs)
    {
        for (auto [n, v] : pairs)
            ASSERT_EQ(tqv_parms_list_set(list, n, v), nullptr) << n;
    }
    tqv_error_t fields() { return qxora_agent_set_fields_using_tqv_parms(agent.get()); }
    static std::string text(const char *s) { return s ? s : "<none>"; }
    tqv_parms_list_t *list = nullptr;
    std::unique_ptr<qxora_agent_t, ParamsAgentDeleter> agent;
};

TEST_F(ParamsTest, FieldsFromTheList)
{
    set({{"QVR_RMAN_ARGUMENTS", "msglog '/tmp/rman.log' append"},
         {"QVR_RMAN_OUTPUT", "shell"},
         {"ORACLE_SID", "orcl"},
         {"QVR_MMDB_RETRY_TIME", "3"}});
    ASSERT_EQ(fields(), nullptr);
    EXPECT_EQ(text(agent->rman_script_path), "/u01/scripts/full.rcv");
    EXPECT_EQ(text(agent->msglog), "/tmp/rman.log");
    EXPECT_EQ(agent->msglog_append, 1);
    EXPECT_EQ(agent->rman_output_shell, 1);
    EXPECT_EQ(agent->mmdb_retry_seconds, 180u);
    EXPECT_EQ(text(agent->masquerade), "dbhost");
    EXPECT_EQ(text(agent->retention_time_text), "2000000000");
    EXPECT_EQ(text(attrlist_getvalue(agent->rman_env, "ORACLE_HOME")), "/u01/app/oracle");
    EXPECT_EQ(text(attrlist_getvalue(agent->rman_env, "ORACLE_SID")), "orcl");
    EXPECT_EQ(qxora_agent_check_parameters(agent.get()), nullptr);
}

// Only an incremental saves what changed since the time asked for, else
// since the date file's change.
TEST_F(ParamsTest, AnIncrementalStartsAtTheTimeAskedFor)
{
    const std::string dir = testutil::make_temp_dir("oradate.");
    const std::string date_file = dir + "/date";
    std::ofstream(date_file).close();
    const timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimes(date_file.c_str(), times), 0);
    struct Row {
        const char *level, *asof;
        int64_t since;
    } const rows[] = {{"1", "1700000000", 1700000000},
                      {"0", "1700000000", -1},
                      {"1", nullptr, 1600000000}};
    for (const Row &row : rows) {
        if (&row != rows) {  // a list of its own for each row
            TearDown();
            SetUp();
        }
        set({{"QVR_BACKUP_LEVEL", row.level}, {"QVR_DATE_FILE", date_file.c_str()}});
        if (row.asof)
            set({{"QVR_ASOF", row.asof}});
        ASSERT_EQ(fields(), nullptr) << row.level;
        EXPECT_EQ(static_cast<int64_t>(agent->since_time), row.since) << row.level;
    }
    testutil::remove_tree(dir);
}

TEST_F(ParamsTest, MsglogAndOutputForms)
{
    struct Row {
        const char *args, *output;
        const char *msglog;
        int append, shell;
    } rows[] = {
        {"log=/tmp/x.log", "SHELL", "/tmp/x.log", 0, 1},
        {"cmdfile x msglog", "file", "<none>", 0, 0},
        {"msglog \"/a b\" APPEND", "", "\"/a", 1, 0},
    };
    for (const Row &row : rows) {
        set({{"QVR_RMAN_ARGUMENTS", row.args}, {"QVR_RMAN_OUTPUT", row.output}});
        ASSERT_EQ(fields(), nullptr) << row.args;
        EXPECT_EQ(text(agent->msglog), row.msglog) << row.args;
        EXPECT_EQ(agent->msglog_append, row.append) << row.args;
        EXPECT_EQ(agent->rman_output_shell, row.shell) << row.args;
    }
}

TEST_F(ParamsTest, RetentionAgainstZvrlTime)
{
    unsetenv("QVR_MAST");
    set({{"QVR_ZVRL_TIME", "2000000000"}});
    EXPECT_EQ(fields(), nullptr);  // equal is accepted
    set({{"QVR_ZVRL_TIME", "2000000001"}});
    tqv_error_t err = fields();
    EXPECT_EQ(msgnum(err), 205162);
    EXPECT_EQ(err->code, 13);
    tqv_error_destroy(err);
    setenv("QVR_MAST", "1", 1);
    EXPECT_EQ(fields(), nullptr);  // not compared when run by the server
}

TEST_F(ParamsTest, MissingHomeLevelAndEnvList)
{
    set({{"ORACLE_HOME", ""}});
    tqv_error_t err = fields();
    EXPECT_EQ(msgnum(err), 148816);
    EXPECT_EQ(err->code, 19);
    tqv_error_destroy(err);
    val *entries = nullptr;
    vallist_add(&entries, "ORA_NLS=/x,junk");
    EXPECT_EQ(qxora_parse_env_list(agent.get(), entries), nullptr);
    EXPECT_EQ(text(attrlist_getvalue(agent->rman_env, "ORA_NLS")), "/x");
    vallist_free(entries);
    entries = nullptr;
    vallist_add(&entries, "ORA_NLS");
    err = qxora_parse_env_list(agent.get(), entries);
    EXPECT_EQ(msgnum(err), 94423);
    tqv_error_destroy(err);
    vallist_free(entries);
    agent->level = -9;
    qxora_agent_set_text(&agent->server, "qxserver");
    qxora_agent_set_text(&agent->saveset_name, "RMAN:/x");
    EXPECT_EQ(qxora_agent_check_parameters(agent.get()), nullptr);
    EXPECT_EQ(agent->level, 0);
    set({{"QVR_SAVESET_RETENTION", "0"}});
    err = qxora_agent_check_parameters(agent.get());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 19);
    tqv_error_destroy(err);
}

reslist *config_entry(std::vector<std::pair<const char *, const char *>> pairs)
{
    auto *r = static_cast<reslist *>(calloc(1, sizeof(reslist)));
    for (auto [n, v] : pairs)
        attrlist_add(&r->res.attrs, n, v);
    return r;
}

void free_backup_config(reslist *r)
{
    while (r) {
        reslist *next = r->next;
        attrlist_free(r->res.attrs);
        free(r);
        r = next;
    }
}

TEST_F(ParamsTest, ClientResourceEntries)
{
    struct Row {
        std::vector<std::vector<std::pair<const char *, const char *>>> entries;
        int msg;
    } rows[] = {
        {{{{"type", "QVR Oracle RMAN"}, {"ORACLE_HOME", "/h"}}}, 65626},
        {{{{"type", "QVR Oracle Bogus"}}}, 65625},
        {{{{"name", "no type"}}}, 65624},
        {{{{"type", "QVR Oracle RMAN Script"}, {"RMAN_SCRIPT", "backup database;"}},
          {{"type", "QVR Oracle RMAN"}, {"ORACLE_HOME", "/h"}},
          {{"type", "QVR Oracle Internal Options"}}},
         65628},
        {{{{"type", "QVR Oracle RMAN Script"}, {"RMAN_SCRIPT", "backup database;"}},
          {{"type", "QVR Oracle RMAN"}},
          {{"type", "QVR Oracle qvrkxo"}}},
         65629},
        {{{{"type", "QVR Oracle RMAN Script"}, {"RMAN_SCRIPT", "backup database;"}},
          {{"type", "QVR Oracle RMAN"},
           {"ORACLE_HOME", "/h"},
           {"QVR_PARMS", "QVR_CLIENT=alias"},
           {"ORACLE_FRA_DISK_BACKUPS", "TRUE"},
           {"ORACLE_DELETE_EXPIRED_BACKUPS", "TRUE"}},
          {{"type", "QVR Oracle qvrkxo"},
           {"PRECMD", "/bin/prep.sh"},
           {"QVR_BUNDLING", "enabled"},
           {"ENV", "ORA_X=1,TNS_ADMIN=/tns"}}},
         0},
    };
    for (const Row &row : rows) {
        std::unique_ptr<qxora_agent_t, ParamsAgentDeleter> a(
            qxora_agent_create(nullptr, nullptr, nullptr));
        a->parms = list;
        a->rap_config = 1;
        reslist *config = nullptr, **tail = &config;
        for (const auto &e : row.entries) {
            *tail = config_entry(e);
            tail = &(*tail)->next;
        }
        tqv_error_t err = qxora_agent_get_parameters_from_rap(a.get(), config);
        free_backup_config(config);
        EXPECT_EQ(msgnum(err), row.msg ? row.msg : -1);
        if (err) {
            EXPECT_EQ(err->code, 126);
            tqv_error_destroy(err);
            continue;
        }
        char *pre = nullptr, *client = nullptr, *tns = nullptr;
        tqv_parms_list_get_string(list, "PRECMD", &pre);
        tqv_parms_list_get_string(list, "QVR_CLIENT", &client);
        tqv_parms_list_get_string(list, "TNS_ADMIN", &tns);
        EXPECT_EQ(text(pre), "\"/bin/prep.sh\"");
        EXPECT_EQ(text(client), "alias");
        EXPECT_EQ(text(tns), "/tns");
        int32_t bundling = 0;
        tqv_parms_list_get(list, "QVR_BUNDLING", &bundling);
        EXPECT_EQ(bundling, 1);
        EXPECT_EQ(text(attrlist_getvalue(a->rman_env, "ORA_X")), "1");
        EXPECT_EQ(text(attrlist_getvalue(a->rman_env, "ORACLE_HOME")), "/h");
        // The RMAN entry's switches choose the disk-only road and the expired pieces' removal.
        EXPECT_EQ(a->dba_disk_backup, 1);
        EXPECT_EQ(a->delete_expired_backups, 1);
        free(pre);
        free(client);
        free(tns);
    }
}

}  // namespace
