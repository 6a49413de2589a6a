// A session with the stand-in agent started on our command line: the wait
// for its connections, the INIT environment it receives, files through it
// and back, its exit, and the failures of the wait.
#include "qvr/lib/transports/ddup_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/saverec.h"
#include "qvr/lib/transports/ddup_agent.h"
#include "rpc/lib/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

std::vector<std::pair<int, std::string>> Posted;
int record(uint32_t, errinfo *e)
{
    char buf[1024];
    Posted.push_back({e->structext.id, msg_printbuf(e, buf, sizeof buf, nullptr, 1) ? buf : ""});
    return 1;
}
bool posted(int id)
{
    for (const auto &p : Posted)
        if (p.first == id)
            return true;
    return false;
}

class DdupSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("ddupsess");
        Posted.clear();
        msg_set_post_func(record);
        saved_step_ = Ddup_wait_step;
        Ddup_wait_step = 1;
    }
    void TearDown() override
    {
        msg_set_post_func(nullptr);
        Ddup_wait_step = saved_step_;
        if (s_.pid > 0) {
            kill(s_.pid, SIGKILL);
            waitpid(s_.pid, nullptr, 0);
        }
        if (s_.data)
            dvdata_destroy_context(s_.data);
        if (s_.ctl) {
            auto *d = static_cast<dvctl_data *>(dvctl_get_private_data(s_.ctl));
            dvctl_shutdown(s_.ctl);
            if (d) {
                attrlist_free(d->attrs);
                free(d);
            }
        }
        for (int fd : {cl_, dl_})
            if (fd >= 0)
                close(fd);
        ddup_free_argv(argv_);
        free(s_.logfile);
        testutil::remove_tree(dir_);
    }
    void listen_ports()
    {
        cl_ = dvctl_get_listen_port("localhost", &cp_);
        dl_ = dvctl_get_listen_port("localhost", &dp_);
        ASSERT_GE(cl_, 0);
        ASSERT_GE(dl_, 0);
    }
    void spawn(const std::string &rules)
    {
        std::ofstream(dir_ + "/dvagent.rules") << rules;
        if (cl_ < 0)
            listen_ports();
        const uint16_t cp = cp_, dp = dp_;
        ddup_cmdline c{"save", DVAGENT, nullptr, dir_.c_str(), "/usr/lib/qvr/libdvctl.so", "127.0.0.1", cp, dp,
                       0, 0, 1, static_cast<long>(getpid()), 1};
        argv_ = ddup_agent_argv(&c, &s_.logfile);
        char **env = ddup_agent_env();
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, DVAGENT, nullptr, nullptr, argv_, env), 0);
        ddup_free_argv(env);
        s_.pid = pid;
        s_.agent = argv_[0];
    }
    std::string agent_log() { return testutil::read_file(dir_ + "/dvagent.log"); }

    std::string dir_;
    int cl_ = -1, dl_ = -1, saved_step_ = 5;
    uint16_t cp_ = 0, dp_ = 0;
    char **argv_ = nullptr;
    ddup_session s_{};
};

bool send_file(dvdata_context *d, const char *name, const std::string &data)
{
    sfhead h{};
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>(name);
    XDR *x = &d->out;
    asdf_hdr s{DVDATA_FILE, static_cast<uint32_t>(data.size())}, end{0, 0};
    uint32_t sum = 0;
    return dvdata_xdr_sfhead(x, &h) && xdr_asdf_hdr(x, &s) &&
           __qjmo_xdr_opaque(x, const_cast<char *>(data.data()), static_cast<uint32_t>(data.size())) &&
           xdr_asdf_hdr(x, &end) && __qjmo_xdr_uint32_t(x, &sum) && dvdata_flush(d);
}

bool skip_answer(dvdata_context *d)
{
    sfhead h{};
    if (!dvdata_xdr_sfhead(&d->in, &h))
        return false;
    xdr_saverec(&__xdr, &h.sf_saverec);
    for (;;) {
        asdf_hdr s{};
        if (!xdr_asdf_hdr(&d->in, &s))
            return false;
        if (s.typevers < 0x100)
            break;
        std::string b(xdr_rndup(s.length), '\0');
        if (!__qjmo_xdr_opaque(&d->in, b.data(), s.length))
            return false;
    }
    uint32_t sum = 0;
    return __qjmo_xdr_uint32_t(&d->in, &sum) != 0;
}

TEST_F(DdupSession, SaveThroughTheAgent)
{
    spawn("");
    ddup_init_values v{0, "8f1e0c2a-0000-0001", "dvuser", "s3cret", "dvnode1", "/dom/client1", "/data", "client1", 0};
    dvctl_envlist env = ddup_init_envlist(&v);
    attr *attrs = nullptr;
    attrlist_add(&attrs, "name", "client1");
    ASSERT_EQ(ddup_slot_take(1, nullptr), 0);
    errinfo *e = ddup_wait_connections(&s_, cl_, dl_, 20, 0, &env, attrs);
    free_dvctl_envlist(&env);
    attrlist_free(attrs);
    ASSERT_EQ(e, nullptr);
    EXPECT_TRUE(posted(61819));
    EXPECT_TRUE(posted(61187));
    ASSERT_NE(s_.ctl, nullptr);
    ASSERT_NE(s_.data, nullptr);
    EXPECT_EQ(dvctl_get_status(s_.ctl), DVCTL_ST_ACTIVE);
    // What the agent received, in order; the password only there.
    const std::string log = agent_log();
    EXPECT_NE(log.find("init worktype=backup\ninit label=8f1e0c2a-0000-0001\ninit streamformat=savestream\n"
                       "init freezemethod=none\ninit id=dvuser\ninit ap=s3cret\ninit server=dvnode1\n"
                       "init path=/dom/client1\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("init backup path"), std::string::npos);  // cache off

    for (const char *f : {"/data/one", "/data/two"}) {
        ASSERT_TRUE(send_file(s_.data, f, std::string("contents of ") + f));
        ASSERT_TRUE(skip_answer(s_.data));
    }
    bool_t more = FALSE;
    ASSERT_TRUE(__qjmo_xdr_bool(&s_.data->out, &more));
    ASSERT_TRUE(dvdata_flush(s_.data));
    dvdata_destroy_context(s_.data);
    s_.data = nullptr;
    while (!dvctl_eof(s_.ctl) && dvctl_get_status(s_.ctl) == DVCTL_ST_ACTIVE && dvctl_poll(s_.ctl, 0)) {
    }
    EXPECT_EQ(dvctl_get_status(s_.ctl), DVCTL_ST_SUCCESS);
    const attr *id = attrlist_find(dvctl_get_attrs(s_.ctl), "*De-Dup session id");
    ASSERT_NE(id, nullptr);
    // The session attributes were handed over, the agent's environment added.
    EXPECT_NE(attrlist_find(dvctl_get_attrs(s_.ctl), "name"), nullptr);
    Posted.clear();
    EXPECT_EQ(end_qvrdvagent(&s_, 2), 0);
    EXPECT_TRUE(posted(66754));
    ASSERT_TRUE(posted(60894));
    EXPECT_FALSE(posted(60892));
    EXPECT_EQ(ddup_slots_active(), 0);
    EXPECT_NE(agent_log().find("recv 0x10c"), std::string::npos);
}

TEST_F(DdupSession, IntruderOfAnotherUserIsClosedAndTheAgentGoesOn)
{
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and python3";
    listen_ports();
    // Connected (in the backlog) before the agent starts: accepted first.
    const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c "
                            "'import socket; s=socket.create_connection((\"127.0.0.1\"," +
                            std::to_string(cp_) + ")); print(\"up\", flush=True); s.settimeout(20); "
                            "print(s.recv(10)==b\"\")'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[16] = "";
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_STREQ(line, "up\n");
    spawn("");
    ddup_init_values v{0, "id", "u", "pw", nullptr, nullptr, nullptr, "c", 0};
    dvctl_envlist env = ddup_init_envlist(&v);
    ASSERT_EQ(ddup_slot_take(1, nullptr), 0);
    errinfo *e = ddup_wait_connections(&s_, cl_, dl_, 20, 0, &env, nullptr);
    free_dvctl_envlist(&env);
    EXPECT_EQ(e, nullptr);
    // The intruder saw its connection closed without a byte.
    EXPECT_EQ(testutil::read_stream(p), "True\n");
    pclose(p);
    EXPECT_NE(agent_log().find("init ap=pw"), std::string::npos);
    EXPECT_EQ(end_qvrdvagent(&s_, 1), 0);  // abort: the agent halts and exits
    EXPECT_NE(agent_log().find("recv 0x106"), std::string::npos);
}

TEST_F(DdupSession, AgentFailuresDuringTheWait)
{
    const struct {
        const char *rules;
        std::vector<int> ids;  // posted, in this order among the wait's messages
        bool signalled;
    } cases[] = {
        {"exit 158\n", {60894, 60892}, false},
        {"connect control\n", {60135}, false},
        {"connect none\n", {57801}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules);
        spawn(c.rules);
        Posted.clear();
        dvctl_envlist env{};
        errinfo *e = ddup_wait_connections(&s_, cl_, dl_, 3, 0, &env, nullptr);
        ASSERT_NE(e, nullptr);
        msg_free(e);
        std::vector<int> got;
        for (const auto &p : Posted)
            if (p.first == 60894 || p.first == 60892 || p.first == 60135 || p.first == 57801 || p.first == 60134)
                got.push_back(p.first);
        EXPECT_EQ(got, c.ids);
        if (c.ids[0] == 60894) {
            EXPECT_NE(Posted[0].second.find("Cannot establish connection with server"), std::string::npos);
        }
        EXPECT_EQ(s_.ctl, nullptr);
        // An interrupted agent is forgotten; one that was not is still ours.
        if (c.signalled) {
            EXPECT_EQ(s_.pid, -1);
        }
        int st = 0;
        const pid_t agent = s_.pid;
        if (agent > 0) {
            EXPECT_NE(c.ids[0], 57801);
            kill(agent, SIGKILL);
            waitpid(agent, &st, 0);
        }
        s_.pid = -1;
        while (waitpid(-1, &st, WNOHANG) > 0) {
        }
        close(cl_);
        close(dl_);
        cl_ = dl_ = -1;
        ddup_free_argv(argv_);
        argv_ = nullptr;
        free(s_.logfile);
        s_.logfile = nullptr;
        std::remove((dir_ + "/dvagent.log").c_str());
    }
}

} // namespace
