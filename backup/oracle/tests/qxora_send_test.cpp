// RMAN's send argument: the whole form up to Oracle's limit, the short
// form past it, the user's SEND taken out of the RMAN arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/oracle/rmanrun/qxora_send.h"
#include "backup/oracle/tests/test_errors.h"
#include "module/parm/tqv_parm_defs.h"

namespace {

struct SendAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};

// Every test changes the agent's fields or the parameter list, then compares the exact send text
// built from them. The list belongs to the fixture and the agent only points at it.
class SendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(list, QXOra_Common_Parms_Defs), nullptr);
        agent.reset(qxora_agent_create(nullptr, nullptr, nullptr));
        agent->parms = list;
        // The text fields are heap copies because the tests, like the agent, replace them with
        // free() and strdup().
        agent->server = strdup("qx");
        agent->saveset_name = strdup("x");
    }
    void TearDown() override
    {
        // The agent goes first, while the list it points at still exists.
        agent.reset();
        tqv_parms_list_destroy(list);
    }
    std::string send(int backup = 0, int *msg = nullptr)
    {
        char *s = nullptr;
        tqv_error_t err = qxora_agent_build_send(agent.get(), &s, backup);
        if (msg)
            *msg = msgnum(err);
        tqv_error_destroy(err);
        std::string out = s ? s : "<none>";
        free(s);
        return out;
    }
    tqv_parms_list_t *list = nullptr;
    std::unique_ptr<qxora_agent_t, SendAgentDeleter> agent;
};

TEST_F(SendTest, WholeUpTo511BytesShortFrom512)
{
    char *p = nullptr;
    ASSERT_EQ(qxora_agent_send_parms_to_str(agent.get(), &p), nullptr);
    EXPECT_EQ(std::string(p), "QVR_SERVER=qx,QVR_SAVESET_NAME=x");
    // The frame "QVR_ENV=(" has 9 bytes, the list 32 and the closing parenthesis 1, so base is 42.
    // Adding 469 bytes to the one-byte save set name brings the text to exactly 511.
    size_t base = std::string("QVR_ENV=(").size() + strlen(p) + 1;
    free(p);
    std::string name = "x" + std::string(511 - base, 'n');
    free(agent->saveset_name);
    agent->saveset_name = strdup(name.c_str());
    std::string whole = send();
    EXPECT_EQ(whole, "send 'QVR_ENV=(QVR_SERVER=qx,QVR_SAVESET_NAME=" + name + ")'");
    // The limit counts only the text between the quotes; "send '" and the closing quote add 7
    // bytes, 518 in all.
    EXPECT_EQ(whole.size(), 511u + 7u);  // send '...'
    free(agent->saveset_name);
    // One more byte makes 512. The argument then shrinks to the server and the job id, while the
    // complete text stays in send_full.
    agent->saveset_name = strdup((name + "n").c_str());
    EXPECT_EQ(send(), "send 'QVR_SERVER=qx, QVR_RMAN_JOBID=0'");
    ASSERT_NE(agent->send_full, nullptr);
    EXPECT_EQ(strlen(agent->send_full), 512u);
}

TEST_F(SendTest, ShortFormKeepsDebugSettingsAndItsOwnLimit)
{
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DEBUG_LEVEL", "3"), nullptr);
    free(agent->saveset_name);
    // 600 bytes of name rule out the whole form, so the debug level has to appear in the short
    // one.
    agent->saveset_name = strdup(std::string(600, 'n').c_str());
    EXPECT_EQ(send(), "send 'QVR_SERVER=qx, QVR_RMAN_JOBID=0, QVR_DEBUG_LEVEL=3'");
    free(agent->server);
    // Now the server name alone exceeds the limit. The short form has nothing left to drop, so the
    // call fails with 94688 and gives no text.
    agent->server = strdup(std::string(520, 's').c_str());
    int msg = 0;
    EXPECT_EQ(send(0, &msg), "<none>");
    EXPECT_EQ(msg, 94688);
}

TEST_F(SendTest, UsersSendIsTakenOutAndMerged)
{
    // rest is what remains of the RMAN arguments and sent the resulting argument; a null sent
    // marks a refusal. The keyword is found in either case, and only what stands inside the
    // parentheses is merged, so NSR_X= disappears. Of two sends the last is taken and the first
    // stays. Empty parentheses, missing parentheses and a missing closing quote each have their
    // own error.
    struct Row {
        const char *args;
        int msg;
        const char *rest, *sent;
    } rows[] = {
        {"msglog '/tmp/r.log' SEND 'NSR_X=(A=1)'", -1, "msglog '/tmp/r.log'",
         "send 'QVR_ENV=(QVR_SERVER=qx,QVR_SAVESET_NAME=x, A=1)'"},
        {"send '(A=1)' send '(B=2)'", -1, "send '(A=1)'",
         "send 'QVR_ENV=(QVR_SERVER=qx,QVR_SAVESET_NAME=x, B=2)'"},
        {"send '()'", 31359, nullptr, nullptr},
        {"send 'A=1'", 31358, nullptr, nullptr},
        {"send '(A=1)", 31360, nullptr, nullptr},
    };
    for (const Row &row : rows) {
        free(agent->rman_arguments);
        // Building the argument cuts the send out of this text, so every row needs a fresh copy.
        agent->rman_arguments = strdup(row.args);
        int msg = 0;
        std::string out = send(0, &msg);
        EXPECT_EQ(msg, row.msg) << row.args;
        if (row.sent) {
            EXPECT_EQ(out, row.sent) << row.args;
            EXPECT_STREQ(agent->rman_arguments, row.rest) << row.args;
        } else {
            EXPECT_EQ(out, "<none>");
        }
    }
}

TEST_F(SendTest, RetriesAndRunSettings)
{
    // A value of 4 is not sent at all, while 5 below is.
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_MAX_START_RETRIES", "4"), nullptr);
    EXPECT_EQ(send(), "send 'QVR_ENV=(QVR_SERVER=qx,QVR_SAVESET_NAME=x)'");
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_MAX_START_RETRIES", "5"), nullptr);
    // Only the part after the last slash travels: /tmp/backup_pieces.h.1.2 is sent as
    // backup_pieces.h.1.2. A path without a slash, as further down, is refused with 85974.
    agent->backup_piece_file = strdup("/tmp/backup_pieces.h.1.2");
    agent->group = strdup("nightly");
    EXPECT_EQ(send(), "send 'QVR_ENV=(QVR_SERVER=qx,QVR_GROUP=nightly,QVR_BACKUP_PIECE_FILE="
                      "backup_pieces.h.1.2,QVR_MAX_START_RETRIES=5,QVR_SAVESET_NAME=x)'");
    free(agent->backup_piece_file);
    agent->backup_piece_file = strdup("no-slash");
    int msg = 0;
    send(0, &msg);
    EXPECT_EQ(msg, 85974);
}

// Each item the library needs reaches it in its place: the client from the
// snapshot options or from the parameter the user named, the policies, the
// parent job, the snapshot options merged into the proxy attributes, the
// dedup node, the run's own settings, and the template and lock only for a
// run without a parent.
TEST_F(SendTest, EveryItemTravelsInItsOrder)
{
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DATA_VOLUME_POOL", "pool1"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DIAGNOSTIC_DEST", "/diag"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DPRINTF", "TRUE"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_ZVRL_TIME", "1700000000"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_BACKUP_TEMPLATE", "t1"), nullptr);
    // Given in lower case, the interface name is sent in capitals, as STOVANE.
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DEVICE_INTERFACE", "stovane"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DIRECT_ACCESS", "No"), nullptr);
    val *pass = vallist_build("PT_A=1", nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_APPS_PASS_THROUGH", pass), nullptr);
    // The parameter list must hold its own copy, since the rows below still expect PT_A=1 after
    // this.
    vallist_free(pass);
    attrlist_set(&agent->ruv_opts, "RUV_A", "1");
    attrlist_set(&agent->proxy_attrs, "PX", "2");
    // Row one has no snapshot options, so the client is the parameter's "pc" and not the field's
    // "ignored". Row two has them and takes "cl" from the field; its parent 77 is sent, and
    // QVR_ZVRL_TIME and the template are left out. Row three was not given a client by the user,
    // so none is sent although both sources hold one.
    const struct {
        int32_t ruv, specified, dry;
        const char *client_field, *client_parm, *browse, *retention, *home;
        uint32_t parent;
        const char *want;
    } rows[] = {
        {0, 1, 1, "ignored", "pc", "1800000000", "1900000000", "/u01", 0,
         "QVR_SERVER=qx,QVR_CLIENT=pc,QVR_SAVESET_BROWSE=1800000000,QVR_SAVESET_RETENTION="
         "1900000000,PX=2,RUV_A=1,QVR_DEDUP_BACKUP=TRUE,QVR_DEDUP_NODE=dd1,"
         "QVR_DEVICE_INTERFACE=STOVANE,QVR_DIRECT_ACCESS=No,QVR_DRYRUN=TRUE,"
         "QVR_DATA_VOLUME_POOL=pool1,QVR_DIAGNOSTIC_DEST=/diag,QVR_DPRINTF=TRUE,"
         "QVR_ZVRL_TIME=1700000000,QVR_BACKUP_TEMPLATE=t1,QVR_APPS_PASS_THROUGH=\"PT_A=1\",QVR_SAVESET_NAME=x"},
        {1, 1, 0, "cl", "pc", nullptr, nullptr, "/u01", 77,
         "QVR_SERVER=qx,QVR_CLIENT=cl,QVR_PARENT_JOBID=77,PX=2,RUV_A=1,ORACLE_HOME=/u01,"
         "QVR_DEVICE_INTERFACE=STOVANE,QVR_DIRECT_ACCESS=No,QVR_DATA_VOLUME_POOL=pool1,"
         "QVR_DIAGNOSTIC_DEST=/diag,QVR_DPRINTF=TRUE,QVR_APPS_PASS_THROUGH=\"PT_A=1\",QVR_SAVESET_NAME=x"},
        {0, 0, 0, "cl", "pc", nullptr, nullptr, nullptr, 0,
         "QVR_SERVER=qx,PX=2,RUV_A=1,QVR_DEVICE_INTERFACE=STOVANE,QVR_DIRECT_ACCESS=No,"
         "QVR_DATA_VOLUME_POOL=pool1,QVR_DIAGNOSTIC_DEST=/diag,QVR_DPRINTF=TRUE,"
         "QVR_ZVRL_TIME=1700000000,QVR_BACKUP_TEMPLATE=t1,QVR_APPS_PASS_THROUGH=\"PT_A=1\",QVR_SAVESET_NAME=x"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.want);
        agent->ruv_opts_given = row.ruv;
        agent->client_specified = row.specified;
        agent->dry_run = row.dry;
        agent->parent_jobid = row.parent;
        // The dry column drives the dedup switch too. The node is set in every row but is sent
        // only when the switch is on.
        agent->dedup_backup = row.dry;
        free(agent->dedup_node);
        agent->dedup_node = strdup("dd1");
        // Pairing each field's address with its value lets one loop free and replace all four; a
        // null value leaves the field unset.
        for (auto [field, value] : {std::pair{&agent->client, row.client_field},
                                    std::pair{&agent->browse_time_text, row.browse},
                                    std::pair{&agent->retention_time_text, row.retention},
                                    std::pair{&agent->oracle_home, row.home}}) {
            free(*field);
            *field = value ? strdup(value) : nullptr;
        }
        ASSERT_EQ(tqv_parms_list_overwrite(list, "QVR_CLIENT", row.client_parm), nullptr);
        char *p = nullptr;
        ASSERT_EQ(qxora_agent_send_parms_to_str(agent.get(), &p), nullptr);
        EXPECT_STREQ(p, row.want);
        free(p);
        // The pool was given only as a parameter; building the text also stores it in the agent.
        EXPECT_STREQ(agent->data_volume_pool, "pool1");
    }
}

// A send thread that cannot be made is the run's error, not its end.
TEST_F(SendTest, ThreadThatCannotBeMadeIsAnError)
{
    // The limit and the change of user cannot be taken back by an ordinary process, so they are
    // confined to a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit one{1, 1};
        // The child already uses up the one task allowed, so a further thread must fail. Root is
        // exempt from this limit, hence the change of user first. Exit code 3 tells the parent
        // that the condition could not be set up.
        if ((geteuid() == 0 && setuid(65534) != 0) || setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(3);
        // _exit skips the exit handlers inherited from the parent test process. Code 0 means the
        // expected error came back, 1 anything else.
        _exit(msgnum_freed(qxora_agent_save_send_to_jobd(agent.get())) == 174304 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exception escaping from the thread's creation would abort the child, and an exit code can
    // be read only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << "the process ended on a signal";
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no task limit could be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
