// The remote-agent frame served as the console does: a test agent on a
// socketpair channel (QVR_STD_MSG_FD), requests in, envelopes out, the
// cipher, errors, unknown types, undecodable bodies, partial replies with
// their answers, disconnect; the options and the end sequence.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/gt_xdr.h"
#include "messages/errtype.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "testutil/testfiles.h"

namespace {

const char kAgentKey[] = "000102030405060708090a0b0c0d0e0f";
const char kAgentIv[] = "f0e0d0c0b0a090807060504030201000";
constexpr uint32_t kAgentRequestMsg = 77;

struct Agent {
    pid_t pid = -1;
    std::string dir;
    std::string shutdown_file;
};

// Starts the agent with args; fd (or -1) becomes its channel.
Agent start_agent(const std::vector<std::string> &args, int fd, bool with_channel = true,
                  bool debug_flag = false)
{
    Agent a;
    a.dir = testutil::make_temp_dir("ralib");
    if (debug_flag) {
        mkdir((a.dir + "/debug").c_str(), 0700);
        close(open((a.dir + "/debug/qvrfsra_D9").c_str(), O_CREAT | O_WRONLY, 0600));
    }
    a.shutdown_file = a.dir + "/shutdown";
    std::vector<std::string> env = {"QVR_DIR_PATH=" + a.dir,
                                    "RA_TEST_SHUTDOWN_FILE=" + a.shutdown_file,
                                    std::string("CVN_ENCRYPT_KEY=") + kAgentKey,
                                    std::string("CVN_ENCRYPT_IV=") + kAgentIv,
                                    "PATH=/usr/bin:/bin"};
    if (with_channel)
        env.push_back("QVR_STD_MSG_FD=" + std::to_string(fd) + ":-1:-1");
    a.pid = fork();
    if (a.pid == 0) {
        std::vector<char *> argv{const_cast<char *>(RA_TEST_AGENT)};
        for (const auto &s : args)
            argv.push_back(const_cast<char *>(s.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (auto &s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        int err = open((a.dir + "/stderr").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(err, 2);
        execve(RA_TEST_AGENT, argv.data(), envp.data());
        _exit(127);
    }
    return a;
}

// The exit status, waiting at most ms; -1 (and the agent killed) past it.
int wait_exit(pid_t pid, int ms = 20000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

gt_obj_t *request(const char *type)
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    if (type)
        gt_obj_setstring(obj, "message type", type);
    return obj;
}

// The console end of a served agent.
struct Console {
    int fds[2] = {-1, -1};
    ssnchnl *channel = nullptr;
    Agent agent;

    explicit Console(bool debug_flag = false)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        agent = start_agent({}, fds[1], true, debug_flag);
        close(fds[1]);
        channel = create_msgssn_fd(fds[0], -1, -1);
        EXPECT_NE(channel, nullptr);
        timeval limit{20, 0};
        err_free(channel->ops->ssncontrol(channel, SSN_CTL_SET_TIMEOUT, &limit));
    }
    ~Console()
    {
        if (agent.pid > 0)
            wait_exit(agent.pid, 1);
    }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    bool send(gt_obj_t *req, uint32_t msgnum = kAgentRequestMsg)
    {
        errinfo *err = channel->ops->sendmsg(channel, msgnum, SSNCHNL_NOREPLY, &req,
                                             reinterpret_cast<xdrproc_t>(xdr_ra_request));
        gt_obj_free(req);
        const bool ok = !err;
        err_free(err);
        return ok;
    }
    bool send_raw(const std::vector<char> &body)
    {
        struct Raw {
            static bool_t proc(XDR *x, void *p)
            {
                auto *b = static_cast<std::vector<char> *>(p);
                return XDR_PUTBYTES(x, b->data(), static_cast<uint32_t>(b->size()));
            }
        };
        std::vector<char> copy = body;
        errinfo *err = channel->ops->sendmsg(channel, kAgentRequestMsg, SSNCHNL_NOREPLY, &copy,
                                             Raw::proc);
        const bool ok = !err;
        err_free(err);
        return ok;
    }
    // The next envelope; kind -1 when none came.
    ra_msg_t receive()
    {
        ra_msg_t msg{-1, {}};
        ssnchnl_reqtype kind{};
        errinfo *err = channel->ops->getmsg(channel, 1001, &kind, &msg,
                                            reinterpret_cast<xdrproc_t>(xdr_ra_msg_t));
        if (err) {
            err_free(err);
            msg.kind = -1;
        }
        return msg;
    }
    bool answer(bool stop)
    {
        bool_t value = stop ? 1 : 0;
        errinfo *err = channel->ops->sendmsg(channel, 1002, SSNCHNL_NOREPLY, &value,
                                             reinterpret_cast<xdrproc_t>(xdr_ra_answer));
        const bool ok = !err;
        err_free(err);
        return ok;
    }
    int disconnect()
    {
        send(request("disconnect"));
        ra_msg_t msg = receive();
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        xdr_ra_msg_t(&__xdr, &msg);
        const int status = wait_exit(agent.pid);
        agent.pid = -1;
        return status;
    }
};

// A request whose one value has the type 12.
std::vector<char> bad_type_body()
{
    const uint32_t words[] = {1, 0, 1, 1, 1, 0x78000000, 1, 1, 1, 12, 0, 0, 0};
    std::vector<char> out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((w >> shift) & 0xff));
    return out;
}

std::string openssl_encipher(const std::string &plain)
{
    const std::string dir = testutil::make_temp_dir("ralibssl");
    FILE *f = std::fopen((dir + "/in").c_str(), "wb");
    std::fwrite(plain.data(), 1, plain.size(), f);
    std::fclose(f);
    return testutil::run_output(std::string("openssl enc -aes-128-cbc -K ") + kAgentKey + " -iv " +
                                kAgentIv + " -in " + dir + "/in");
}

TEST(RaLib, ServesRequestsUntilDisconnect)
{
    Console console;
    gt_obj_t *req = request("echo");
    gt_obj_setstring(req, "value", "hello");
    const std::string cipher = openssl_encipher("s3cret");
    gt_obj_setopaque(req, "password", cipher.data(), static_cast<uint32_t>(cipher.size()));
    gt_attrlist_t names = nullptr;
    gt_attrlist_addstring(&names, "password", "");
    gt_attrlist_addlist(&req->meta, "server_encr", names);
    gt_attrlist_free(names);
    ASSERT_TRUE(console.send(req));
    ra_msg_t msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    gt_obj_t *echo = gt_objlist_first(msg.u.list);
    ASSERT_NE(echo, nullptr);
    EXPECT_STREQ(gt_obj_getstring(echo, "value"), "hello");
    EXPECT_STREQ(gt_obj_getstring(echo, "password"), "s3cret");
    xdr_ra_msg_t(&__xdr, &msg);

    // Children of the agent find the key variables empty.
    ASSERT_TRUE(console.send(request("env")));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_STREQ(gt_obj_getstring(gt_objlist_first(msg.u.list), "key"), "empty");
    xdr_ra_msg_t(&__xdr, &msg);

    // A handler's error goes as kind 0, translated.
    ASSERT_TRUE(console.send(request("fail")));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 4);
    EXPECT_STREQ(gt_error_text(msg.u.error), "Cannot open db.cfg");
    xdr_ra_msg_t(&__xdr, &msg);

    // A type nobody knows: the internal error of severity 8, reason 23.
    ASSERT_TRUE(console.send(request("no such message")));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 8);
    EXPECT_EQ(gt_error_reason(msg.u.error), 23);
    xdr_ra_msg_t(&__xdr, &msg);

    // No message type: the fatal error of reason 24.
    ASSERT_TRUE(console.send(request(nullptr)));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 16);
    EXPECT_EQ(gt_error_reason(msg.u.error), 24);
    xdr_ra_msg_t(&__xdr, &msg);

    // A body that does not decode (a value of type 12): kind 1 without a
    // list, and the agent keeps serving.
    ASSERT_TRUE(console.send_raw(bad_type_body()));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(msg.u.list, nullptr);

    EXPECT_EQ(console.disconnect(), 0);
    EXPECT_EQ(access(console.agent.shutdown_file.c_str(), F_OK), 0);
}

TEST(RaLib, PartialRepliesAndTheirAnswers)
{
    Console console;
    gt_obj_t *req = request("list");
    gt_obj_setint(req, "count", 2500);
    gt_obj_setstring(req, "message async", "Yes");
    ASSERT_TRUE(console.send(req));
    std::vector<int> sizes;
    for (;;) {
        ra_msg_t msg = console.receive();
        ASSERT_NE(msg.kind, -1);
        if (msg.kind == RA_MSG_PARTIAL) {
            sizes.push_back(gt_objlist_count(msg.u.list));
            xdr_ra_msg_t(&__xdr, &msg);
            ASSERT_TRUE(console.answer(false));
            continue;
        }
        ASSERT_EQ(msg.kind, RA_MSG_REPLY);
        sizes.push_back(-gt_objlist_count(msg.u.list));
        xdr_ra_msg_t(&__xdr, &msg);
        break;
    }
    EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, -500}));

    // True after the first part: no further part, the final reply holds
    // what was collected when the handler saw it.
    req = request("list");
    gt_obj_setint(req, "count", 5000);
    gt_obj_setstring(req, "message async", "Yes");
    ASSERT_TRUE(console.send(req));
    ra_msg_t msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_PARTIAL);
    EXPECT_EQ(gt_objlist_count(msg.u.list), 1000);
    xdr_ra_msg_t(&__xdr, &msg);
    ASSERT_TRUE(console.answer(true));
    int parts_after = 0;
    for (;;) {
        msg = console.receive();
        ASSERT_NE(msg.kind, -1);
        if (msg.kind == RA_MSG_PARTIAL) {
            ++parts_after;
            xdr_ra_msg_t(&__xdr, &msg);
            ASSERT_TRUE(console.answer(true));
            continue;
        }
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        EXPECT_LT(gt_objlist_count(msg.u.list), 4000);
        xdr_ra_msg_t(&__xdr, &msg);
        break;
    }
    EXPECT_LE(parts_after, 1);  // one part may have been on its way

    // Lower-case "yes" is not asynchronous: everything in the final reply.
    req = request("list");
    gt_obj_setint(req, "count", 1500);
    gt_obj_setstring(req, "message async", "yes");
    ASSERT_TRUE(console.send(req));
    msg = console.receive();
    ASSERT_EQ(msg.kind, RA_MSG_REPLY);
    EXPECT_EQ(gt_objlist_count(msg.u.list), 1500);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(RaLib, DebugFlagFileRaisesTheLevel)
{
    Console console(true);
    ASSERT_TRUE(console.send(request("env")));
    ra_msg_t msg = console.receive();
    EXPECT_EQ(msg.kind, RA_MSG_REPLY);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
    const std::string log = testutil::read_file(console.agent.dir + "/stderr");
    EXPECT_NE(log.find("Setting Debug to 9"), std::string::npos) << log;
    EXPECT_NE(log.find("message handler got env"), std::string::npos) << log;
    // The request in its text form, one line a message.
    EXPECT_NE(log.find("string \"message type\" = \"env\";"), std::string::npos) << log;
    EXPECT_NE(log.find("Remote Agent Ending"), std::string::npos) << log;
}

TEST(RaLib, ConsoleGoneEndsTheAgent)
{
    Console console;
    ssnchnl *c = console.channel;
    c->ops->ssndestroy(c);
    console.channel = nullptr;
    EXPECT_EQ(wait_exit(console.agent.pid), 1);
    console.agent.pid = -1;
    EXPECT_EQ(access(console.agent.shutdown_file.c_str(), F_OK), 0);
}

TEST(RaLib, OptionsAndEndSequence)
{
    struct Row {
        std::vector<std::string> args;
        int status;
        bool shutdown;
    } rows[] = {
        {{"-i", "-u"}, 1, true}, {{"-D", "10"}, 1, true}, {{"-D", "x"}, 1, true},
        {{"extra"}, 1, true},    {{"-Q"}, 1, true},       {{"-D"}, 1, true},
        {{"-C"}, 1, false},
    };
    for (const Row &row : rows) {
        Agent a = start_agent(row.args, -1);
        EXPECT_EQ(wait_exit(a.pid), row.status) << row.args[0];
        EXPECT_EQ(access(a.shutdown_file.c_str(), F_OK) == 0, row.shutdown) << row.args[0];
    }
    // Serving without QVR_STD_MSG_FD.
    Agent a = start_agent({"-D", "3"}, -1, false);
    EXPECT_EQ(wait_exit(a.pid), 1);
    EXPECT_EQ(access(a.shutdown_file.c_str(), F_OK), 0);
}

}  // namespace
