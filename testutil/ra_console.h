// The console end of a test agent: the agent started on a socketpair
// channel (QVR_STD_MSG_FD) with its own QVR_DIR_PATH, requests sent and
// envelopes received as the console does, openssl enciphering values.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <cstring>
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

// Runs a test agent as a child process on one end of a Unix socket pair and talks to it from the
// other end. Constructing a Console makes the pair, forks the agent and wraps the kept end in a
// channel; requests then go out and envelopes come back one at a time as XDR messages. A test ends
// with disconnect, which collects the exit status, or lets the destructor kill the agent. The key
// and IV below reach both the agent's environment and the openssl command line, so the two sides
// agree on them.
const char kAgentKey[] = "000102030405060708090a0b0c0d0e0f";
const char kAgentIv[] = "f0e0d0c0b0a090807060504030201000";
constexpr uint32_t kAgentRequestMsg = 77;

// A plain record with no destructor: copying it does not duplicate or end the process. A pid of -1
// means there is nothing to wait for.
struct Agent {
    pid_t pid = -1;
    std::string dir;
    std::string shutdown_file;
};

// Another program file than the test agent, and more environment.
struct AgentSetup {
#ifdef RA_TEST_AGENT
    std::string program = RA_TEST_AGENT;
#else
    std::string program;  // each agent's tests name their program
#endif
    // NAME=value entries, appended after the defaults that start_agent builds.
    std::vector<std::string> env;
};

// Starts the agent with args; fd (or -1) becomes its channel.
Agent start_agent(const std::vector<std::string> &args, int fd, bool with_channel = true,
                  bool debug_flag = false, const AgentSetup &setup = {})
{
    Agent a;
    a.dir = testutil::make_temp_dir("ralib");
    if (debug_flag) {
        mkdir((a.dir + "/debug").c_str(), 0700);
        // Only creates the file, empty; the descriptor is closed at once.
        close(open((a.dir + "/debug/qvrfsra_D9").c_str(), O_CREAT | O_WRONLY, 0600));
    }
    // The path is only handed to the agent; the file is not created here.
    a.shutdown_file = a.dir + "/shutdown";
    // This is the child's whole environment, since execve gets this list and not the test's own
    // variables.
    std::vector<std::string> env = {"QVR_DIR_PATH=" + a.dir,
                                    "RA_TEST_SHUTDOWN_FILE=" + a.shutdown_file,
                                    std::string("CVN_ENCRYPT_KEY=") + kAgentKey,
                                    std::string("CVN_ENCRYPT_IV=") + kAgentIv,
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), setup.env.begin(), setup.env.end());
    // The descriptor keeps its number across fork and execve, so fd 5 is announced as "5:-1:-1".
    // It must not be close-on-exec.
    if (with_channel)
        env.push_back("QVR_STD_MSG_FD=" + std::to_string(fd) + ":-1:-1");
    a.pid = fork();
    if (a.pid == 0) {
        // argv and envp hold bare pointers into setup, args and env, all of which stay alive until
        // execve replaces the process.
        std::vector<char *> argv{const_cast<char *>(setup.program.c_str())};
        for (const auto &s : args)
            argv.push_back(const_cast<char *>(s.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (auto &s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        // Standard error goes to a file in the agent's directory, which disconnect prints when the
        // exit status is not 0.
        int err = open((a.dir + "/stderr").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(err, 2);
        execve(setup.program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    return a;
}

// The exit status, waiting at most ms; -1 (and the agent killed) past it.
int wait_exit(pid_t pid, int ms = 20000)
{
    // Polls every 10 ms and counts only the sleeps, so the default allows 2000 polls, while ms = 1
    // gives one poll and one sleep before the kill.
    for (int waited = 0; waited < ms; waited += 10) {
        int st = 0;
        // -2 marks death by a signal, distinct from exit statuses (0 to 255) and from the
        // timeout's -1.
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends, and it leaves no zombie.
    waitpid(pid, nullptr, 0);
    return -1;
}

// A null type leaves the "message type" attribute out. The object is the caller's until send takes
// it.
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

    explicit Console(bool debug_flag = false, const AgentSetup &setup = {})
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Without this the agent would inherit the console's end too and would not see end of file
        // when the console goes away.
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        agent = start_agent({}, fds[1], true, debug_flag, setup);
        // The agent has its own copy; while this one stayed open, the agent's exit would not show
        // as end of file on fds[0].
        close(fds[1]);
        channel = create_msgssn_fd(fds[0], -1, -1);
        EXPECT_NE(channel, nullptr);
        // Twenty seconds, so that a silent agent fails a test instead of hanging it.
        timeval limit{20, 0};
        err_free(channel->ops->ssncontrol(channel, SSN_CTL_SET_TIMEOUT, &limit));
    }
    ~Console()
    {
        // One poll, then a kill after about 10 ms. After disconnect the pid is -1 and this is
        // skipped.
        if (agent.pid > 0)
            wait_exit(agent.pid, 1);
    }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    bool send(gt_obj_t *req, uint32_t msgnum = kAgentRequestMsg)
    {
        errinfo *err = channel->ops->sendmsg(channel, msgnum, SSNCHNL_NOREPLY, &req,
                                             reinterpret_cast<xdrproc_t>(xdr_ra_request));
        // The request is freed whether or not it was sent, so callers must not use it afterwards.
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
                // Puts the bytes as they are, with no length word or padding, so the body must
                // already be complete XDR data.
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
            // A failed decode may already have set the kind, so it is put back to -1.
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
        // The reply is taken before waiting for the exit, and its contents are freed through the
        // XDR routine.
        ra_msg_t msg = receive();
        EXPECT_EQ(msg.kind, RA_MSG_REPLY);
        xdr_ra_msg_t(&__xdr, &msg);
        const int status = wait_exit(agent.pid);
        // The process is already reaped; clearing the pid keeps the destructor from signalling a
        // number that may since belong to another process.
        agent.pid = -1;
        if (status != 0)
            ADD_FAILURE() << "the agent's standard error:\n"
                          << testutil::read_file(agent.dir + "/stderr");
        return status;
    }
};

// A request whose one value has the type 12.
inline std::vector<char> bad_type_body()
{
    const uint32_t words[] = {1, 0, 1, 1, 1, 0x78000000, 1, 1, 1, 12, 0, 0, 0};
    std::vector<char> out;
    // Writes each word high byte first, as XDR does: 12 becomes 00 00 00 0c, and the 13 words give
    // 52 bytes for send_raw.
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((w >> shift) & 0xff));
    return out;
}

// The plain text goes through a file, so it needs no shell quoting. The result is raw binary
// padded to 16-byte blocks: "right" (5 bytes) gives 16.
std::string openssl_encipher(const std::string &plain)
{
    const std::string dir = testutil::make_temp_dir("ralibssl");
    FILE *f = std::fopen((dir + "/in").c_str(), "wb");
    std::fwrite(plain.data(), 1, plain.size(), f);
    std::fclose(f);
    return testutil::run_output(std::string("openssl enc -aes-128-cbc -K ") + kAgentKey + " -iv " +
                                kAgentIv + " -in " + dir + "/in");
}
// One request, one envelope; the caller frees it with xdr_ra_msg_t.
ra_msg_t ask(Console &console, gt_obj_t *req)
{
    EXPECT_TRUE(console.send(req));
    return console.receive();
}

void write_bytes(const std::string &path, const std::string &bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // another process reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The first two services refuse everyone; the third, pam_matrix, accepts
// "nobody" with "right".
inline AgentSetup pam_setup()
{
    AgentSetup setup;
    const std::string dir = testutil::make_temp_dir("rapam");
    // The third field ties the entry to the common-auth service.
    write_bytes(dir + "/passdb", "nobody:right:common-auth\n");
    for (const char *service : {"check_pass", "system-auth"})
        write_bytes(dir + "/" + service,
                    "auth requisite /usr/lib/x86_64-linux-gnu/security/pam_deny.so\n");
    write_bytes(dir + "/common-auth",
                "auth required /usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so passdb=" + dir +
                    "/passdb\n");
    // A sanitizer build's agent takes the preloaded wrapper after its runtime, and no
    // deep binding (the runtime refuses it).
    setup.env = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libpam_wrapper.so",
                 "PAM_WRAPPER=1",
                 "PAM_WRAPPER_SERVICE_DIR=" + dir,
                 "PAM_WRAPPER_DISABLE_DEEPBIND=1",
                 "UID_WRAPPER_DISABLE_DEEPBIND=1",
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    // The variables reach only the agent, through start_agent; the test process itself is not
    // preloaded.
    return setup;
}

inline gt_obj_t *switch_request(const char *user, const char *password)
{
    gt_obj_t *req = request("switch users");
    gt_obj_setstring(req, "remote user", user);
    // Enciphered as the console sends it, so no log sees it in clear.
    const std::string cipher = openssl_encipher(password);
    // Stored with an explicit length because cipher bytes may include zeros.
    gt_obj_setopaque(req, "password", cipher.data(), static_cast<uint32_t>(cipher.size()));
    gt_attrlist_t names = nullptr;
    // The name listed under "server_encr" must match the attribute set above.
    gt_attrlist_addstring(&names, "password", "");
    gt_attrlist_addlist(&req->meta, "server_encr", names);
    gt_attrlist_free(names);
    return req;
}

}  // namespace
