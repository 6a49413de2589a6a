// A send text with an encryption phrase goes to RMAN as a file of the
// Oracle user's named by QVR_CONFIG_FILE; any other stays on the command line.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backup/oracle/rmanrun/qxora_send_file.h"
#include "backup/oracle/tests/test_errors.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

struct SendFileAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};

class SendFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent.reset(qxora_agent_create(nullptr, nullptr, nullptr));
        ASSERT_NE(agent, nullptr);
        tmp = find_qvrapps_tmpdir().shown();
        for (size_t at = 1; (at = tmp.find('/', at)) != std::string::npos; ++at)
            mkdir(tmp.substr(0, at).c_str(), 0755);
        mkdir(tmp.c_str(), 01777);
    }
    // Runs the hand-over on `send`; the argument after it, the file and its
    // error's message number.
    std::string hand_over(const std::string &send, std::string *path, int *msg = nullptr)
    {
        char *s = strdup(send.c_str());
        tqv_error_t err = qxora_agent_send_through_file(agent.get(), &s, path);
        if (msg)
            *msg = msgnum(err);
        tqv_error_destroy(err);
        std::string out = s ? s : "<none>";
        free(s);
        return out;
    }
    std::unique_ptr<qxora_agent_t, SendFileAgentDeleter> agent;
    std::string tmp;
};

TEST_F(SendFileTest, APhraseGoesInAPrivateFileOfTheOracleUser)
{
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    agent->oracle_user = strdup("nobody");
    const std::string env = "QVR_ENV=(QVR_SERVER=qx,QVR_SAVESET_NAME=x, "
                            "QVR_ENCRYPTION_PHRASES=secret one)";
    std::string path;
    const std::string send = hand_over("send '" + env + "'", &path);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(send, "send 'QVR_CONFIG_FILE=" + path + "'");
    EXPECT_EQ(send.find("secret"), std::string::npos);
    EXPECT_EQ(path.rfind(tmp + "/", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    // sbtcommand takes the first line: the whole QVR_ENV text.
    EXPECT_EQ(testutil::read_file(path), env + "\n");
    unlink(path.c_str());

    // The hand-over form's file holds the complete text, not the short list.
    free(agent->send_full);
    agent->send_full = strdup(env.c_str());
    const std::string short_form = "send 'QVR_SERVER=qx, QVR_RMAN_JOBID=7, "
                                   "QVR_ENCRYPTION_PHRASES=secret one'";
    ASSERT_EQ(hand_over(short_form, &path).rfind("send 'QVR_CONFIG_FILE=", 0), 0u);
    EXPECT_EQ(testutil::read_file(path), env + "\n");
    unlink(path.c_str());
}

TEST_F(SendFileTest, WithoutAPhraseOrWithABadUserNothingIsLeft)
{
    std::string path = "stale";
    const std::string plain = "send 'QVR_ENV=(QVR_SERVER=qx)'";
    EXPECT_EQ(hand_over(plain, &path), plain);
    EXPECT_TRUE(path.empty());

    agent->oracle_user = strdup("no-such-oracle-user");
    int msg = 0;
    EXPECT_EQ(hand_over("send 'QVR_ENV=(QVR_ENCRYPTION_PHRASES=p)'", &path, &msg), "<none>");
    EXPECT_EQ(msg, 66427);
    EXPECT_TRUE(path.empty());
}

}  // namespace
