// The Sybase login check: the pipe messages byte for byte, the "-C" child run by hand on its
// standard input (an argument it cannot copy is out of memory), and the agent served as the console
// does against the stand-in Open Client and FreeTDS's libct: the databases listed, the child's
// statuses as errors, a child that hangs stopped by the deadline, the password's way through the
// length cut and out of the logs, the command line judged before anything runs and the debug output
// in the log file of the logs directory.
#include <sys/stat.h>

#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "remagents/sybra/ra/sybra.h"
#include "remagents/sybra/ra/tests/pipe_fault.h"
#include "testutil/address_cap.h"
// The console header's helpers serve every agent's tests; not each file uses all.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "testutil/ra_console.h"
#pragma GCC diagnostic pop

namespace {

const std::string kFixture =
    "version Adaptive Server Enterprise/16.0 SP03/EBF/P/x86_64\nsbssav 16.0.03.04\n"
    "db master 1 0 0 0 0\ndb tempdb 2 0 0 0 0\ndb sales 4 0 0 0 0\n";

std::string agent_program()
{
    return KRIXSYBAGENT;
}

// Runs "krixsybagent -C" with input on its standard input; its exit status
// and standard output.
int run_child(const std::string &input, const std::vector<std::string> &env, std::string *out)
{
    const std::string dir = testutil::make_temp_dir("sybchild");
    write_bytes(dir + "/in", input);
    std::string cmd = "env -i QVR_DIR_PATH=" + dir + " PATH=/usr/bin:/bin";
    for (const std::string &e : env)
        cmd += " '" + e + "'";
    cmd += " " + agent_program() + " -C < " + dir + "/in > " + dir + "/out 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    if (out)
        *out = testutil::read_file(dir + "/out");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The stand-in Open Client, and the host's Sybase installation below a
// system root of its own: /opt/sybase with an ASE directory, the stand-in's
// libraries as OCS-15_0/lib and an OCS-16_0/lib that holds none.
struct Ocs {
    std::string dir = testutil::make_temp_dir("sybocs");
    std::string fixture = dir + "/fixture", log = dir + "/calls.log";
    std::string root = dir + "/root", install = root + "/opt/sybase";
    explicit Ocs(const std::string &text = kFixture)
    {
        write_bytes(fixture, text);
        EXPECT_EQ(std::system(("mkdir -p '" + install + "/ASE-16_0' '" + install + "/OCS-15_0' '" +
                               install + "/OCS-16_0/lib' && ln -s '" + FAKEOCS_DIR + "' '" +
                               install + "/OCS-15_0/lib'")
                                  .c_str()),
                  0);
    }
    std::vector<std::string> env() const
    {
        return {"FAKEOCS_FIXTURE=" + fixture, "FAKEOCS_LOG=" + log,
                std::string("LD_LIBRARY_PATH=") + FAKEOCS_DIR};
    }
    AgentSetup setup(std::vector<std::string> more = {}) const
    {
        AgentSetup s;
        s.program = agent_program();
        s.env = {"FAKEOCS_FIXTURE=" + fixture, "FAKEOCS_LOG=" + log, "KRIX_SYSROOT=" + root};
        s.env.insert(s.env.end(), more.begin(), more.end());
        return s;
    }
};

gt_obj_t *check_request(const char *type, const char *password = nullptr)
{
    gt_obj_t *req = request(type);
    gt_obj_setstring(req, "SYBASE_USER", "sa");
    gt_obj_setstring(req, "RA_SYBASE_SERVER_NAME", "SYB1");
    gt_obj_setstring(req, "SYBASE", "/opt/sybase");
    gt_obj_setstring(req, "ocs_library_dir", "/opt/sybase/OCS-15_0/lib");
    if (password) {
        const std::string cipher = openssl_encipher(password);
        gt_obj_setopaque(req, "USER_PSWD", cipher.data(), static_cast<uint32_t>(cipher.size()));
        gt_attrlist_t names = nullptr;
        gt_attrlist_addstring(&names, "USER_PSWD", "");
        gt_attrlist_addlist(&req->meta, "server_encr", names);
        gt_attrlist_free(names);
    }
    return req;
}

std::string error_text(const ra_msg_t &msg)
{
    return msg.kind == RA_MSG_ERROR && gt_error_text(msg.u.error) ? gt_error_text(msg.u.error)
                                                                  : "<no error>";
}

TEST(SybraPipe, MessagesMatchTheProtocolByteForByte)
{
    EXPECT_EQ(sybra_request_message(0, "sa", "SYB1", 1, nullptr),
              "85,QVR_DEBUG_LEVEL=0,SYBASE_USER=sa,SYBASE_SERVER=SYB1,"
              "KRIXSYBAGENT_SERVER_VISIBILITY=1,,#COMPLETE=YES");
    // The password's length field and the password itself are counted.
    const std::string with = sybra_request_message(3, "sa", "SYB1", 0, "p,w=d");
    EXPECT_EQ(with, "128,SYBRA_SYB_CONN_PASSWD_LEN=5,QVR_DEBUG_LEVEL=3,SYBASE_USER=sa,"
                    "SYBASE_SERVER=SYB1,KRIXSYBAGENT_SERVER_VISIBILITY=0,USER_PSWD=p,w=d,"
                    "#COMPLETE=YES");
    EXPECT_EQ(with.size() - std::string("121,").size() - std::string(",#COMPLETE=YES").size(),
              128u);
    val *names = vallist_build("master", "sales", nullptr);
    EXPECT_EQ(sybra_answer_message(names),
              "44,KRIXSYBAGENT_SERVER_VISIBILITY=master,sales, #COMPLETE=YES");
    vallist_free(names);
    EXPECT_EQ(sybra_ocs_library_list("/opt/sybase/OCS-15_0/lib"),
              "/opt/sybase/OCS-15_0/lib:/opt/sybase/OCS-15_0/lib3p64:/opt/sybase/OCS-15_0/lib3p");
}

TEST(SybraPipe, ReaderStopsByTheAnnouncedLength)
{
    struct Case {
        std::string bytes;
        int status;
        long length;
        std::string text;
    } cases[] = {
        {"5,abcde, #COMPLETE=YES", 0, 5, "abcde, #COMPLETE=YES"},
        {"50,short", 0, 50, "short"},  // the caller sees the short text
        {"", SYBRA_PIPE_MSG, 0, ""},
        {"abc", SYBRA_PIPE_MSG, 0, ""},
        {"-1,abc", SYBRA_PIPE_MSG, 0, ""},
        {"99999999999999,abc", SYBRA_PIPE_MSG, 0, ""},
    };
    for (const Case &c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        close(fds[1]);
        char *text = nullptr;
        long length = -7;
        EXPECT_EQ(sybra_connect_get_msg_and_len(fds[0], &text, &length), c.status) << c.bytes;
        if (c.status == 0) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(std::string(text), c.text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        std::free(text);
        close(fds[0]);
    }
    char *text = nullptr;
    long length = 0;
    EXPECT_EQ(sybra_connect_get_msg_and_len(-1, &text, &length), SYBRA_ARGS);
    // A long message arrives in several reads.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string body(40000, 'x');
    std::thread writer([&] {
        const std::string all = std::to_string(body.size()) + "," + body;
        size_t done = 0;
        while (done < all.size()) {
            const ssize_t n = write(fds[1], all.data() + done,
                                    std::min<size_t>(3000, all.size() - done));
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    EXPECT_EQ(sybra_connect_get_msg_and_len(fds[0], &text, &length), 0);
    writer.join();
    EXPECT_EQ(length, 40000);
    EXPECT_EQ(std::string(text), body);
    std::free(text);
    close(fds[0]);
}

TEST(SybraPipe, RequestParseTakesThePasswordByItsLength)
{
    for (const char *password : {"p,w=d", "USER_PSWD=x,SYBASE_SERVER=EVIL", "\"'`", ",,,="}) {
        const std::string m = sybra_request_message(4, "sa", "SYB1", 1, password);
        char *text = nullptr;
        long n = 0;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], m.data(), m.size()), static_cast<ssize_t>(m.size()));
        close(fds[1]);
        ASSERT_EQ(sybra_connect_get_msg_and_len(fds[0], &text, &n), 0);
        close(fds[0]);
        sybra_request req;
        EXPECT_EQ(sybra_parse_request(text, n, &req), 0) << password;
        std::free(text);
        EXPECT_EQ(req.password, password);
        EXPECT_EQ(req.server, "SYB1") << password;
        EXPECT_EQ(req.user, "sa");
        EXPECT_EQ(req.visibility, 1);
        EXPECT_EQ(req.debug_level, 4);
    }
    // Without a password neither field is sent, and none is taken.
    const std::string bare = sybra_request_message(0, "sa", "SYB1", 0, "");
    EXPECT_EQ(bare.find("USER_PSWD"), std::string::npos);
    EXPECT_EQ(bare.find("SYBRA_SYB_CONN_PASSWD_LEN"), std::string::npos);
    sybra_request req;
    const size_t comma = bare.find(',');
    EXPECT_EQ(sybra_parse_request(bare.c_str() + comma + 1, std::stol(bare), &req), 0);
    EXPECT_EQ(req.password, "");
    EXPECT_EQ(req.visibility, 0);
    // Answers: names split at commas; short or nameless ones refused.
    val *names = nullptr;
    EXPECT_EQ(sybra_parse_answer("KRIXSYBAGENT_SERVER_VISIBILITY=master,sales, #COMPLETE=YES", 42,
                                 &names),
              0);
    EXPECT_EQ(vallist_count(names), 2u);
    vallist_free(names);
    names = nullptr;
    EXPECT_EQ(sybra_parse_answer("KRIXSYBAGENT_SERVER_VISIBILITY=ma", 42, &names), SYBRA_PIPE_MSG);
    EXPECT_EQ(sybra_parse_answer("OTHER=master, #COMPLETE=YES", 13, &names), SYBRA_PIPE_MSG);
    EXPECT_EQ(names, nullptr);
}

TEST(SybraChild, StatusesOfTheChildRunByHand)
{
    Ocs ocs;
    std::string out;
    // The example request: the answer message of the protocol on standard output.
    EXPECT_EQ(run_child(sybra_request_message(0, "sa", "SYB1", 1, nullptr), ocs.env(), &out), 0);
    EXPECT_EQ(out, "44,KRIXSYBAGENT_SERVER_VISIBILITY=master,sales, #COMPLETE=YES");
    // Without visibility nothing is written.
    EXPECT_EQ(run_child(sybra_request_message(0, "sa", "SYB1", 0, nullptr), ocs.env(), &out), 0);
    EXPECT_EQ(out, "");
    const auto counted = [](const std::string &body) {
        return std::to_string(body.size()) + "," + body;
    };
    struct Case {
        std::string input;
        int status;
    } cases[] = {
        {"", SYBRA_PIPE_MSG},
        // A password length of none or less than none is no password field.
        {counted("SYBRA_SYB_CONN_PASSWD_LEN=0,SYBASE_SERVER=SYB1,SYBASE_USER=sa,USER_PSWD="),
         SYBRA_PIPE_MSG},
        {counted("SYBRA_SYB_CONN_PASSWD_LEN=-3,SYBASE_SERVER=SYB1,SYBASE_USER=sa,USER_PSWD=abc"),
         SYBRA_PIPE_MSG},
        {"85,QVR_DEBUG_LEVEL=0", SYBRA_PIPE_MSG},  // shorter than announced
        {"no length at all", SYBRA_PIPE_MSG},
        // The password's length points past the start of its field.
        {"40,SYBRA_SYB_CONN_PASSWD_LEN=9,USER_PSWD=abc", SYBRA_PIPE_MSG},
        {sybra_request_message(0, "", "SYB1", 0, nullptr), SYBRA_ARGS},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run_child(c.input, ocs.env(), nullptr), c.status) << c.input;
    // The libraries missing: 101.
    EXPECT_EQ(run_child(sybra_request_message(0, "sa", "SYB1", 0, nullptr),
                        {"FAKEOCS_FIXTURE=" + ocs.fixture, "LD_LIBRARY_PATH=/nonexistent"},
                        nullptr),
              SYBRA_OCS_LOAD);
}

TEST(SybraChild, ServerAnswersBecomeStatuses)
{
    struct Case {
        std::string fixture;
        int visibility;
        int status;
    } cases[] = {
        {"version Adaptive Server Enterprise/10.0.2/EBF/P\n", 0, SYBRA_VERSION_OLD},
        {"cmdfail @@version\n", 0, SYBRA_VERSION_READ},
        {kFixture + "loginfail 1\n", 0, SYBRA_LOGIN},
        // Only tempdb: the list is empty.
        {"version Adaptive Server Enterprise/16.0 SP03/EBF/P\nsbssav 16.0.03.04\n"
         "db tempdb 2 0 0 0 0\n",
         1, SYBRA_DBLIST},
        {kFixture + "cmdfail sysdatabases\n", 1, SYBRA_DBLIST},
    };
    for (const Case &c : cases) {
        Ocs ocs(c.fixture);
        EXPECT_EQ(run_child(sybra_request_message(0, "sa", "SYB1", c.visibility, nullptr),
                            ocs.env(), nullptr),
                  c.status)
            << c.fixture;
    }
}

// An argument the child cannot copy is out of memory, never a request
// without that argument. A child whose address space is capped makes the
// copy fail for real.
TEST(SybraChild, AnArgumentThatCannotBeCopiedIsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ignores the address-space cap";
#else
    const std::string big(64u << 20, 'a');
    struct Row {
        const char *which, *server, *user, *password;
    } const rows[] = {{"server", big.c_str(), "sa", "pw"},
                      {"user", "SYB1", big.c_str(), "pw"},
                      {"password", "SYB1", "sa", big.c_str()}};
    for (const Row &row : rows) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!testutil::cap_address_space(32u << 20))
                _exit(3);
            _exit(sybra_connect_validate(0, row.server, row.user, row.password, 0, 0, nullptr));
        }
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), SYBRA_MEMORY) << row.which;
    }
#endif
}

// The request that cannot reach the child is error 33, and the child is
// still reaped: run in a process of its own, which then has no child left.
TEST(SybraAgent, ARequestTheChildCannotBeSentLeavesNoChildBehind)
{
    Ocs ocs;
    gt_obj_t *req = check_request("server_conn_creds");
    const pid_t agent = fork();
    ASSERT_GE(agent, 0);
    if (agent == 0) {
        qj_set_argv0(KRIXSYBAGENT);
        qj_set_sysroot(ocs.root);
        setenv("FAKEOCS_FIXTURE", ocs.fixture.c_str(), 1);
        setenv("FAKEOCS_LOG", ocs.log.c_str(), 1);
        pipe_fault::fail_next_write();
        gt_obj_t *err = syb_server_connect_check(req, nullptr);
        pipe_fault::clear();
        int code = err && gt_error_reason(err) == 33 ? 0 : 1;
        int st = 0;
        if (waitpid(-1, &st, WNOHANG) != -1 || errno != ECHILD)
            code |= 2;
        _exit(code);
    }
    int st = 0;
    ASSERT_EQ(waitpid(agent, &st, 0), agent);
    gt_obj_free(req);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st) & 1, 0) << "not error 33";
    EXPECT_EQ(WEXITSTATUS(st) & 2, 0) << "a child was left unreaped";
}

TEST(SybraAgent, VisibilityListsTheDatabasesAsChildren)
{
    Ocs ocs;
    Console console(false, ocs.setup());
    ra_msg_t msg = ask(console, check_request("visibility"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY)
        << error_text(msg) << testutil::read_file(console.agent.dir + "/stderr");
    ASSERT_EQ(gt_objlist_count(msg.u.list), 1);
    gt_obj_t *server = gt_objlist_first(msg.u.list);
    EXPECT_STREQ(gt_obj_getstring(server, "object_type"), "RA_SYBASE_SERVER");
    EXPECT_STREQ(gt_obj_getstring(server, "name"), "SYB1");
    EXPECT_STREQ(gt_obj_getstring(server, "RA_SYBASE_SERVER_NAME"), "SYB1");
    gt_attr_t *children = nullptr;
    ASSERT_TRUE(gt_obj_findattr(server, &children, "children"));
    std::vector<std::string> names;
    gt_cursor_t cur;
    gt_cursor_init(&cur);
    for (gt_val_t *v = nullptr; gt_attr_nextval(children, &v, &cur);) {
        gt_attrlist_t db = gt_val_getlist(v);
        EXPECT_STREQ(gt_attrlist_getstring(db, "object_type"), "RA_SYBASE_DATABASE");
        names.push_back(gt_attrlist_getstring(db, "name"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"master", "sales"}));
    xdr_ra_msg_t(&__xdr, &msg);

    // "server_conn_creds" answers nothing and no error.
    msg = ask(console, check_request("server_conn_creds"));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    EXPECT_EQ(gt_objlist_first(msg.u.list), nullptr);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(SybraAgent, PasswordSurvivesTheLengthCutAndStaysOutOfTheLogs)
{
    Ocs ocs;
    Console console(true, ocs.setup());
    const std::string password = "pa,ss=wo,USER_PSWD=rd,SYBASE_SERVER=EVIL";
    ra_msg_t msg = ask(console, check_request("visibility", password.c_str()));
    ASSERT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
    const std::string calls = testutil::read_file(ocs.log);
    EXPECT_NE(calls.find("login server=SYB1 user=sa password=" + password + " key="),
              std::string::npos)
        << calls;
    // Neither the agent's debug output nor its child's, nor any file of its tree, holds it.
    const std::string text = testutil::run_output("find " + console.agent.dir +
                                                  " -type f -exec cat {} +");
    EXPECT_EQ(text.find("pa,ss=wo"), std::string::npos);
    EXPECT_NE(text.find("Successful in Sybase connection validation"), std::string::npos) << text;
}

// With a logs directory the agent's debug output is its log file there, as
// its manual names it, not its standard error.
TEST(SybraAgent, TheDebugOutputIsTheLogFileOfTheLogsDirectory)
{
    Ocs ocs;
    // The logs directory is made in the agent's tree before the agent runs.
    const std::string start = ocs.dir + "/start";
    write_bytes(start, "#!/bin/sh\nmkdir -p \"$QVR_DIR_PATH/apps/logs\"\nexec '" + agent_program() +
                           "' \"$@\"\n");
    ASSERT_EQ(chmod(start.c_str(), 0755), 0);
    AgentSetup setup = ocs.setup();
    setup.program = start;
    Console console(true, setup);
    ra_msg_t msg = ask(console, check_request("server_conn_creds"));
    EXPECT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
    const std::string log = testutil::read_file(console.agent.dir + "/apps/logs/krixsybagent.log");
    EXPECT_NE(log.find("Successful in Sybase connection validation"), std::string::npos) << log;
    EXPECT_EQ(testutil::read_file(console.agent.dir + "/stderr")
                  .find("Successful in Sybase connection validation"),
              std::string::npos);
}

// The command line is judged before anything runs: help on standard output
// with 0, a refused option or a missing console channel on standard error
// with 1, wherever the option stands.
TEST(SybraAgent, TheCommandLineIsJudgedFirst)
{
    const std::string dir = testutil::make_temp_dir("sybcmd");
    struct Row {
        const char *args;
        int status;
        const char *out, *err;
    } const rows[] = {
        {"--help", 0, "usage: krixsybagent [-D level] [-i | -u]\n", ""},
        {"-i --help", 0, "usage: krixsybagent [-D level] [-i | -u]\n", ""},
        {"-x", 1, "", "krixsybagent: unknown option -x\n"},
        {"-D 3 -x", 1, "", "krixsybagent: unknown option -x\n"},
        {"-D", 1, "", "krixsybagent: option -D needs a value\n"},
        {"", 1, "", "krixsybagent: no console channel (QVR_STD_MSG_FD)\n"},
    };
    for (const Row &row : rows) {
        const int rc = std::system(("env -i QVR_DIR_PATH=" + dir + " PATH=/usr/bin:/bin " +
                                    agent_program() + " " + row.args + " >" + dir + "/out 2>" +
                                    dir + "/err")
                                       .c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << row.args;
        EXPECT_EQ(WEXITSTATUS(rc), row.status) << row.args;
        const std::string out = testutil::read_file(dir + "/out"),
                          err = testutil::read_file(dir + "/err");
        EXPECT_EQ(out.compare(0, std::strlen(row.out), row.out), 0) << row.args << ": " << out;
        EXPECT_EQ(err.compare(0, std::strlen(row.err), row.err), 0) << row.args << ": " << err;
        if (!*row.out) {
            EXPECT_EQ(out, "") << row.args;
        }
        if (!*row.err) {
            EXPECT_EQ(err, "") << row.args;
        }
    }
    testutil::remove_tree(dir);
}

TEST(SybraAgent, ChildStatusesBecomeTheirErrors)
{
    struct Case {
        std::string fixture;
        const char *type;
        std::string text;
    } cases[] = {
        {kFixture + "loginfail 1\n", "server_conn_creds",
         "Sybase server connection failed for SYB1. Check user name, password, server name, "
         "Sybase installation directory and OCS library directory."},
        {"version Adaptive Server Enterprise/10.0.2/EBF/P\n", "server_conn_creds",
         "Error: SQL Server SYB1 version is too old.  It must be 11.0.0 or later.\n"},
        {"cmdfail @@version\n", "visibility", "We could not determine the version of the server."},
        {"version Adaptive Server Enterprise/16.0 SP03/EBF/P\nsbssav 16.0.03.04\n", "visibility",
         "Error in Sybase connection validation."},
    };
    for (const Case &c : cases) {
        Ocs ocs(c.fixture);
        Console console(false, ocs.setup());
        ra_msg_t msg = ask(console, check_request(c.type));
        ASSERT_EQ(msg.kind, RA_MSG_ERROR) << c.fixture;
        EXPECT_EQ(error_text(msg), c.text);
        xdr_ra_msg_t(&__xdr, &msg);
        EXPECT_EQ(console.disconnect(), 0);
    }
}

TEST(SybraAgent, EachCheckAppendsItsOwnLibraryListToTheStartupPath)
{
    Ocs ocs;
    Console console(true, ocs.setup({"LD_LIBRARY_PATH=/start/lib"}));
    gt_obj_t *req = check_request("server_conn_creds");
    gt_obj_setstring(req, "ocs_library_dir", "/opt/sybase/OCS-16_0/lib");
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(error_text(msg),
              "Sybase server connection failed for SYB1. Error in loading OCS library.");
    xdr_ra_msg_t(&__xdr, &msg);
    msg = ask(console, check_request("server_conn_creds"));
    EXPECT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
    const std::string text = testutil::run_output("find " + console.agent.dir +
                                                  " -type f -exec cat {} +");
    // The installation as this host holds it, below the system root.
    for (const char *ocs_dir : {"OCS-16_0", "OCS-15_0"}) {
        const std::string at = ocs.install + "/" + ocs_dir;
        EXPECT_NE(text.find("Enviroment LD_LIBRARY_PATH=/start/lib:" + at + "/lib:" + at +
                            "/lib3p64:" + at + "/lib3p put."),
                  std::string::npos)
            << ocs_dir << "\n"
            << text;
    }
}

TEST(SybraAgent, FreeTdsRefusedLoginGives137985)
{
    Ocs ocs;
    const std::string lib = FAKEOCS_DIR;
    // FreeTDS's one library serves CS and CT; no configuration names the server.
    Console console(false,
                    ocs.setup({"OCS_LIBINTL=" + lib + "/libsybintl64.so",
                               "OCS_LIBCOMN=" + lib + "/libsybcomn64.so",
                               "OCS_LIBTCL=" + lib + "/libsybtcl64.so", "OCS_LIBCS=libct.so.4",
                               "OCS_LIBCT=libct.so.4", "FREETDSCONF=/dev/null"}));
    gt_obj_t *req = check_request("server_conn_creds", "secret");
    gt_obj_setstring(req, "RA_SYBASE_SERVER_NAME", "KRIX_NO_SUCH_SERVER");
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_severity(msg.u.error), 4);
    EXPECT_EQ(gt_error_reason(msg.u.error), 46);
    EXPECT_NE(error_text(msg).find("connection failed for KRIX_NO_SUCH_SERVER. Check user name"),
              std::string::npos)
        << error_text(msg);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(SybraAgent, HangingChildIsStoppedAtTheDeadline)
{
    Ocs ocs;
    // Loading the first library opens a FIFO nobody writes: the child hangs.
    const std::string fifo = ocs.dir + "/intl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Console console(false, ocs.setup({"OCS_LIBINTL=" + fifo, "KRIX_SYBRA_CHECK_TIMEOUT=1"}));
    for (const char *type : {"server_conn_creds", "visibility"}) {
        const auto start = std::chrono::steady_clock::now();
        ra_msg_t msg = ask(console, check_request(type));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(msg.kind, RA_MSG_ERROR) << type;
        EXPECT_EQ(error_text(msg), "Error in Sybase connection validation.") << type;
        EXPECT_LT(took, std::chrono::seconds(15)) << type;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

// The request names the installation whose libraries the child loads as
// root: only the one this host holds, and one of its own Open Client
// directories, start a child; any other is refused before anything runs.
TEST(SybraAgent, OnlyTheHostsInstallationIsLoaded)
{
    const struct {
        const char *sybase, *ocs_dir;
        const char *error;  // none: the check succeeds
    } rows[] = {
        {"/opt/sybase", "/opt/sybase/OCS-15_0/lib", nullptr},
        {"/opt/sybase", "/opt/sybase/OCS-16_0/lib",
         "Sybase server connection failed for SYB1. Error in loading OCS library."},
        // No OCS directory: the start-up library path alone, which holds none.
        {"/opt/sybase", "",
         "Sybase server connection failed for SYB1. Error in loading OCS library."},
        {"/tmp/sybase", "/opt/sybase/OCS-15_0/lib", "refused"},
        {"/opt/sybase/", "/opt/sybase/OCS-15_0/lib", "refused"},
        {"/opt/sybase/ASE-16_0", "/opt/sybase/OCS-15_0/lib", "refused"},
        {"/opt/sybase", FAKEOCS_DIR, "refused"},
        {"/opt/sybase", "/opt/sybase/OCS-17_0/lib", "refused"},
        {"/opt/sybase", "/opt/sybase/ASE-16_0/lib", "refused"},
        {"/opt/sybase", "/opt/sybase/OCS-15_0/lib/../../OCS-15_0/lib", "refused"},
        {"/opt/sybase", "/opt/sybase/OCS-15_0/lib:/tmp", "refused"},
    };
    const std::string refused =
        "Sybase server connection failed for SYB1. Check user name, password, server name, "
        "Sybase installation directory and OCS library directory.";
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.sybase) + " " + row.ocs_dir);
        Ocs ocs;
        Console console(false, ocs.setup());
        gt_obj_t *req = check_request("visibility");
        gt_obj_setstring(req, "SYBASE", row.sybase);
        gt_obj_setstring(req, "ocs_library_dir", row.ocs_dir);
        ra_msg_t msg = ask(console, req);
        const bool is_refused = row.error && std::string(row.error) == "refused";
        if (!row.error)
            EXPECT_EQ(msg.kind, RA_MSG_REPLY) << error_text(msg);
        else
            EXPECT_EQ(error_text(msg), is_refused ? refused : row.error);
        xdr_ra_msg_t(&__xdr, &msg);
        EXPECT_EQ(console.disconnect(), 0);
        // A refused request starts no child: the stand-in saw no login.
        EXPECT_EQ(testutil::read_file(ocs.log).find("login") != std::string::npos, !row.error)
            << testutil::read_file(ocs.log);
    }
}

// Checks whose library path holds other than ASCII, in a UTF-8 locale:
// each puts the converted value again, in the buffer it had (the ASan
// build's leak check at the agent's exit fails the disconnect otherwise).
TEST(SybraAgent, ChecksWithAConvertedLibraryPathKeepNoMemory)
{
    Ocs ocs;
    Console console(false, ocs.setup({"LANG=C.UTF-8", "LD_LIBRARY_PATH=/start/lib\xc3\xa9"}));
    for (int i = 0; i < 8; ++i) {
        ra_msg_t msg = ask(console, check_request("visibility"));
        EXPECT_EQ(msg.kind, RA_MSG_REPLY) << i << " " << error_text(msg);
        xdr_ra_msg_t(&__xdr, &msg);
    }
    EXPECT_EQ(console.disconnect(), 0);
}

TEST(SybraAgent, MissingAttributesAndUnplainNames)
{
    Ocs ocs;
    Console console(false, ocs.setup());
    struct Case {
        const char *type;
        const char *drop;
        int severity, reason;
    } cases[] = {
        {"server_conn_creds", "SYBASE_USER", 16, 41},
        {"server_conn_creds", "SYBASE", 16, 41},
        {"visibility", "RA_SYBASE_SERVER_NAME", 16, 41},
    };
    for (const Case &c : cases) {
        gt_obj_t *req = check_request(c.type);
        gt_attr_t *a = nullptr;
        ASSERT_TRUE(gt_obj_findattr(req, &a, c.drop));
        gt_obj_delattr(req, a);
        ra_msg_t msg = ask(console, req);
        ASSERT_EQ(msg.kind, RA_MSG_ERROR)
            << c.drop << testutil::read_file(console.agent.dir + "/stderr");
        EXPECT_EQ(gt_error_severity(msg.u.error), c.severity) << c.drop;
        EXPECT_EQ(gt_error_reason(msg.u.error), c.reason) << c.drop;
        xdr_ra_msg_t(&__xdr, &msg);
    }
    // A user name that would rewrite the request's other fields never reaches a login.
    gt_obj_t *req = check_request("server_conn_creds");
    gt_obj_setstring(req, "SYBASE_USER", "sa,SYBASE_SERVER=EVIL");
    ra_msg_t msg = ask(console, req);
    ASSERT_EQ(msg.kind, RA_MSG_ERROR);
    EXPECT_EQ(gt_error_reason(msg.u.error), 46);
    xdr_ra_msg_t(&__xdr, &msg);
    EXPECT_EQ(testutil::read_file(ocs.log).find("login"), std::string::npos);
    EXPECT_EQ(console.disconnect(), 0);
}

}  // namespace
