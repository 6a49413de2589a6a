// The Oracle backup's database credentials from connect files, qxora.res
// and the client resource's RMAN entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/oracle/qxora_connect.h"
#include "backup/oracle/tests/test_errors.h"

namespace {

// Checks how an agent's database credentials are filled from the CONNECT lines of an RMAN script,
// from its flags and script path, and from its list of RMAN attributes. The fixture gives each
// test a new temporary directory and an agent; tests write scripts with file(), call the agent's
// functions and compare its fields and the message number of the returned error. The caller owns
// such an error and destroys it after reading it. The attribute test builds an agent per row, so
// no row sees what an earlier one left.
struct ConnectAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};
using Agent = std::unique_ptr<qxora_agent_t, ConnectAgentDeleter>;

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array; dir keeps a copy
        // because the array ends with SetUp.
        char tmpl[] = "/tmp/oraconnect.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        agent.reset(qxora_agent_create(nullptr, nullptr, nullptr));
        ASSERT_TRUE(agent);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string file(const std::string &text)
    {
        std::string path = dir + "/connect" + std::to_string(++count) + ".rcv";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(path) << text;
        return path;
    }
    // A std::string must not be built from null, and the marker keeps an unset field distinct from
    // an empty one.
    static std::string text(const char *s) { return s ? s : "<none>"; }
    std::string dir;
    Agent agent;
    int count = 0;
};

TEST_F(ConnectTest, ConnectFilesGiveTheSixFields)
{
    struct Row {
        const char *script;
        int msg;
        int64_t code;
        // Pointers left out of a row are null, so the third row expects no catalog fields. Its
        // quoted text splits at the first slash and the last at sign: sys, p@ss/x and prod.
        const char *fields[6];
    } rows[] = {
        {"connect target rman/tiger@orcl;\nconnect catalog rco/cat@catdb;\n",
         0,
         0,
         {"rman", "tiger", "orcl", "rco", "cat", "catdb"}},
        // No service in the target: nothing is taken, nor kept from before.
        {"connect target;\n", 103509, 9, {}},
        {"connect target 'sys/p@ss/x@prod';\n", 0, 0, {"sys", "p@ss/x", "prod"}},
    };
    for (const Row &row : rows) {
        // The rows share one agent, so a planted value shows that each call also clears fields its
        // script doesn't set.
        qxora_agent_set_text(&agent->catalog_user, "stale");
        tqv_error_t err = qxora_agent_get_connect_from_script(agent.get(),
                                                              file(row.script).c_str());
        if (row.code) {
            ASSERT_NE(err, nullptr) << row.script;
            EXPECT_EQ(err->area, 119);
            EXPECT_EQ(err->code, row.code) << row.script;
            EXPECT_EQ(msgnum(err), row.msg) << row.script;
            tqv_error_destroy(err);
        } else {
            ASSERT_EQ(err, nullptr) << row.script;
        }
        const char *got[6] = {agent->target_user,  agent->target_password,  agent->target_service,
                              agent->catalog_user, agent->catalog_password, agent->catalog_service};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(text(got[i]), text(row.fields[i])) << row.script << " field " << i;
    }
}

TEST_F(ConnectTest, SourceChoice)
{
    // Outside the client resource with flags 0: nothing is looked for.
    agent->rman_script_path = strdup(file("connect target rman/tiger@orcl;\n").c_str());
    EXPECT_EQ(qxora_agent_get_connection_parms(agent.get()), nullptr);
    EXPECT_EQ(agent->target_user, nullptr);
    // Bundling on and no OS user: the script's CONNECT is read.
    agent->flags = QXORA_FLAG_BUNDLING;
    EXPECT_EQ(qxora_agent_get_connection_parms(agent.get()), nullptr);
    EXPECT_EQ(text(agent->target_service), "orcl");
    // A script without a service falls back to qxora.res, absent here.
    free(agent->rman_script_path);
    // The field is released with free, and the string from file() dies with this statement, so the
    // agent needs its own malloc'd copy.
    agent->rman_script_path = strdup(file("connect target;\n").c_str());
    tqv_error_t err = qxora_agent_get_connection_parms(agent.get());
    EXPECT_EQ(msgnum(err), 67059);
    tqv_error_destroy(err);
    // The "orcl" read by the earlier call must not survive the failed one.
    EXPECT_EQ(agent->target_service, nullptr);
    err = qxora_agent_get_connect_from_script(agent.get(), "");
    EXPECT_EQ(msgnum(err), 70852);
    EXPECT_EQ(err->code, 13);
    tqv_error_destroy(err);
    err = qxora_agent_get_connect_file_name(agent.get(), nullptr);
    EXPECT_EQ(msgnum(err), 67060);
    tqv_error_destroy(err);
}

TEST_F(ConnectTest, ClientResourceEntries)
{
    struct Row {
        int dba_disk;
        std::vector<std::pair<const char *, const char *>> rman;
        int msg;
        const char *os_user, *sid;
    } rows[] = {
        {0, {{"OS_USER", "oracle"}}, 103528, nullptr, nullptr},
        {0, {{"os_user", "oracle"}, {"ORACLE_SID", "orcl"}}, 0, "oracle", "orcl"},
        {0, {{"DB_USER", "rman"}}, 65633, nullptr, nullptr},
        {0,
         {{"OS_USER", "oracle"}, {"ORACLE_SID", "orcl"}, {"CAT_USER", "rco"}},
         65636,
         "oracle",
         "orcl"},
        {1, {}, 92937, nullptr, nullptr},
        {1, {{"OS_USER", "oracle"}, {"ORACLE_SID", "orcl"}}, 0, "oracle", "orcl"},
    };
    for (const Row &row : rows) {
        Agent a(qxora_agent_create(nullptr, nullptr, nullptr));
        a->rap_config = 1;
        a->dba_disk_backup = row.dba_disk;
        // Names match in any case: the second row's os_user still fills oracle_user.
        for (auto [name, value] : row.rman)
            attrlist_add(&a->rman_attrs, name, value);
        tqv_error_t err = qxora_agent_get_connection_parms(a.get());
        // msgnum gives -1 when there is no error, which is what a row with msg 0 expects.
        EXPECT_EQ(msgnum(err), row.msg ? row.msg : -1) << row.rman.size();
        if (err) {
            EXPECT_EQ(err->code, 126);
            tqv_error_destroy(err);
        }
        // A failure may leave fields set: the fourth row stops at its catalog entry with 65636,
        // yet keeps oracle and orcl, while OS_USER alone stores nothing.
        EXPECT_EQ(text(a->oracle_user), text(row.os_user));
        EXPECT_EQ(text(a->oracle_sid), text(row.sid));
        EXPECT_EQ(a->target_password, nullptr);  // OS authentication asks for none
    }
}

}  // namespace
