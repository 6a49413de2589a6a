// The control channel against the stand-in agent (testbed dvagent, rpcgen's
// filters on libtirpc): handshake and version negotiation, requests and
// notifications, the agent's faults, and the peer check on accept.
#include "qvr/lib/transports/dvctl_ctx.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/dvdata_ctx.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

std::vector<int> Posted;
int record(uint32_t, errinfo *e)
{
    Posted.push_back(e->structext.id);
    return 1;
}
bool posted(int id)
{
    for (int p : Posted)
        if (p == id)
            return true;
    return false;
}

class DvctlAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("dvctlctx");
        Posted.clear();
        msg_set_post_func(record);
    }
    void TearDown() override
    {
        msg_set_post_func(nullptr);
        if (ctx_)
            dvctl_shutdown(ctx_);
        if (lfd_ >= 0)
            close(lfd_);
        if (dfd_ >= 0)
            close(dfd_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        testutil::remove_tree(dir_);
    }
    void rules(const std::string &text) { std::ofstream(dir_ + "/dvagent.rules") << text; }
    // Ends the agent and its channels, for a second start in one test.
    void stop_agent()
    {
        if (ctx_)
            dvctl_shutdown(ctx_);
        ctx_ = nullptr;
        for (int *fd : {&lfd_, &dfd_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        unlink((dir_ + "/dvagent.log").c_str());
    }
    // Starts the agent on two fresh listening sockets and accepts its
    // control connection.
    int start()
    {
        uint16_t cport = 0, dport = 0;
        lfd_ = dvctl_get_listen_port("localhost", &cport);
        dfd_ = dvctl_get_listen_port("localhost", &dport);
        if (lfd_ < 0 || dfd_ < 0)
            return -1;
        std::vector<std::string> args = {DVAGENT,
                                         "--ctlcallip=127.0.0.1",
                                         "--ctlcallport=" + std::to_string(cport),
                                         "--stream=::127.0.0.1:" + std::to_string(dport),
                                         "--logfile=" + dir_ + "/dvagent_save.log",
                                         "--xdrctl"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, DVAGENT, nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        pollfd p{lfd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return -1;
        return dvctl_accept(lfd_);
    }
    std::string agent_log() { return testutil::read_file(dir_ + "/dvagent.log"); }
    int agent_exit()
    {
        int st = 0;
        if (waitpid(pid_, &st, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string dir_;
    int lfd_ = -1, dfd_ = -1;
    pid_t pid_ = -1;
    dvctl_context *ctx_ = nullptr;
};

TEST_F(DvctlAgent, HandshakeRequestsAndHaltedEnvironment)
{
    const int fd = start();
    ASSERT_GE(fd, 0);
    dvctl_data data{};
    dvctl_data_init(&data, DVCTL_TASK_BACKUP);
    ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, &data));
    ASSERT_NE(ctx_, nullptr);
    EXPECT_EQ(dvctl_get_vers(ctx_), 1);
    EXPECT_EQ(dvctl_query_stat(ctx_), 0);
    EXPECT_EQ(data.status, DVCTL_ST_UNKNOWN);  // Ready: no change

    dvctl_env env[] = {{const_cast<char *>("worktype"), const_cast<char *>("backup")},
                       {const_cast<char *>("ap"), const_cast<char *>("secret")}};
    dvctl_envlist list{2, env};
    ASSERT_EQ(dvctl_init_request_msg(ctx_, &list), 0);
    EXPECT_EQ(dvctl_query_stat(ctx_), 0);
    EXPECT_EQ(data.status, DVCTL_ST_ACTIVE);

    int before = -1;
    ASSERT_EQ(dvctl_check_backup(ctx_, "/dom/client", &before), 0);
    EXPECT_EQ(before, 0);
    ASSERT_EQ(dvctl_check_backup(ctx_, "/dom/client", &before), 0);
    EXPECT_EQ(before, 1);

    saverec rec{};
    rec.sr_filename = const_cast<char *>("/data/a");
    int found = -1;
    char *hash = nullptr;
    ASSERT_EQ(dvctl_check_file(ctx_, &found, &hash, &rec), 0);
    EXPECT_EQ(found, 0);
    free(hash);
    // The agent's log post arrived while we waited for replies.
    EXPECT_TRUE(posted(42923));

    // Closing the data port makes the agent end its job: halted, reason 1.
    close(dfd_);
    dfd_ = -1;
    while (!dvctl_eof(ctx_) && data.status == DVCTL_ST_ACTIVE)
        if (!dvctl_poll(ctx_, 0))
            break;
    EXPECT_EQ(data.status, DVCTL_ST_SUCCESS);
    EXPECT_TRUE(posted(56076));
    const attr *a = attrlist_find(data.attrs, "*De-Dup session id");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(attr_hasval(a, "dv-4242"));
    a = attrlist_find(data.attrs, "*size");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(attr_hasval(a, "123"));
    attrlist_free(data.attrs);

    dvctl_close(&ctx_);
    EXPECT_EQ(ctx_, nullptr);
    EXPECT_EQ(agent_exit(), 0);
    const std::string log = agent_log();
    EXPECT_NE(log.find("open 1\n"), std::string::npos);
    EXPECT_NE(log.find("init worktype=backup\ninit ap=secret\n"), std::string::npos);
    EXPECT_NE(log.find("recv 0x10c"), std::string::npos);
}

TEST_F(DvctlAgent, VersionNegotiation)
{
    const struct {
        const char *rule;
        bool ok;
        int opened;  // the version the agent was asked to open, or 0
    } cases[] = {{"version 2\n", true, 1}, {"version 0\n", false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        rules(c.rule);
        Posted.clear();
        const int fd = start();
        ASSERT_GE(fd, 0);
        dvctl_context *got = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
        EXPECT_EQ(got != nullptr, c.ok);
        EXPECT_EQ(posted(42606), !c.ok);
        EXPECT_EQ(posted(42607), !c.ok);
        if (got) {
            EXPECT_EQ(dvctl_get_vers(got), 1);
            dvctl_close(&got);
        }
        EXPECT_EQ(agent_log().find("open " + std::to_string(c.opened)) != std::string::npos, c.ok);
        kill(pid_, SIGKILL);
        agent_exit();
        close(lfd_);
        close(dfd_);
        lfd_ = dfd_ = -1;
        std::remove((dir_ + "/dvagent.log").c_str());
    }
}

TEST_F(DvctlAgent, AgentRequestsWeDoNotServe)
{
    // An unknown procedure gets error 13; 0x102 from the agent error 11 and
    // 42595; an over-long log line fails the decode (error 10 would be its
    // answer, but a log post has no reply) and the channel goes on.
    rules("unknown\nsend_init\nlongstring\n");
    const int fd = start();
    ASSERT_GE(fd, 0);
    ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
    ASSERT_NE(ctx_, nullptr);
    for (int i = 0; i < 3; ++i)
        dvctl_poll(ctx_, 0);
    EXPECT_TRUE(posted(42595));
    const std::string log = agent_log();
    EXPECT_NE(log.find("reply 0x1ff error 13"), std::string::npos) << log;
    EXPECT_NE(log.find("reply 0x102 error 11"), std::string::npos) << log;
    EXPECT_FALSE(posted(42923));  // the long text never reached the log
    // Still usable afterwards, also by a caller that does not ask whether
    // the path was backed up before.
    int before = -1;
    EXPECT_EQ(dvctl_check_backup(ctx_, "/p", &before), 0);
    EXPECT_EQ(dvctl_check_backup(ctx_, "/p", nullptr), 0);
}

TEST_F(DvctlAgent, ErrorRepliesAndLateReplies)
{
    // An error reply: "dvctl header" with the error's text, the channel
    // stays open. A reply later than the time-out fails that call; the
    // late reply is then dropped by sequence and the next call succeeds.
    rules("errorreply 7\nlate 3\n");
    const int fd = start();
    ASSERT_GE(fd, 0);
    ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
    ASSERT_NE(ctx_, nullptr);
    int before = -1;
    dvctl_set_timeout(ctx_, 1);
    EXPECT_EQ(dvctl_check_backup(ctx_, "/p", &before), -1);
    EXPECT_TRUE(posted(42589)) << ::testing::PrintToString(Posted);
    EXPECT_FALSE(dvctl_eof(ctx_));
    Posted.clear();
    dvctl_set_timeout(ctx_, 10);
    EXPECT_EQ(dvctl_check_backup(ctx_, "/p", &before), -1);
    EXPECT_TRUE(posted(42597));
    EXPECT_FALSE(dvctl_eof(ctx_));
    EXPECT_EQ(before, 0);
}

TEST_F(DvctlAgent, EnvironmentAndFileRequests)
{
    // The agent answers a get-environment request with what INIT gave it;
    // a get-file error reply is posted with its text, the channel stays.
    for (const int error : {0, 7}) {
        SCOPED_TRACE(error);
        stop_agent();
        rules("getfileerror " + std::to_string(error) + "\n");
        const int fd = start();
        ASSERT_GE(fd, 0);
        ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
        ASSERT_NE(ctx_, nullptr);
        dvctl_env env[] = {{const_cast<char *>("worktype"), const_cast<char *>("recover")},
                           {const_cast<char *>("path"), const_cast<char *>("/dom/c")}};
        dvctl_envlist sent{2, env};
        ASSERT_EQ(dvctl_init_request_msg(ctx_, &sent), 0);
        dvctl_envlist got{0, nullptr};
        ASSERT_EQ(dvctl_get_env(ctx_, &got), 0);
        ASSERT_EQ(got.count, 2u);
        EXPECT_STREQ(got.entries[0].name, "worktype");
        EXPECT_STREQ(got.entries[0].value, "recover");
        EXPECT_STREQ(got.entries[1].name, "path");
        EXPECT_STREQ(got.entries[1].value, "/dom/c");
        for (uint32_t i = 0; i < got.count; ++i) {
            free(got.entries[i].name);
            free(got.entries[i].value);
        }
        free(got.entries);
        Posted.clear();
        EXPECT_EQ(dvctl_get_file(ctx_, 3, "/data/a b"), error ? -1 : 0);
        EXPECT_EQ(posted(42597), error != 0) << ::testing::PrintToString(Posted);
        EXPECT_FALSE(dvctl_eof(ctx_));
        EXPECT_EQ(dvctl_get_env(ctx_, nullptr), 0);
        EXPECT_NE(agent_log().find("getfile /data/a b 3\n"), std::string::npos) << agent_log();
    }
}

TEST_F(DvctlAgent, DroppedConnectionFailsTheCall)
{
    rules("drop\n");
    const int fd = start();
    ASSERT_GE(fd, 0);
    ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
    ASSERT_NE(ctx_, nullptr);
    dvctl_env env[] = {{const_cast<char *>("worktype"), const_cast<char *>("backup")}};
    dvctl_envlist list{1, env};
    EXPECT_EQ(dvctl_init_request_msg(ctx_, &list), 0);
    int before = -1;
    EXPECT_EQ(dvctl_check_backup(ctx_, "/p", &before), -1);
    EXPECT_TRUE(dvctl_eof(ctx_));
    EXPECT_TRUE(posted(56487));
    EXPECT_TRUE(posted(42596));
    Posted.clear();
    dvctl_close(&ctx_);  // no DVCTL_CLOSE on a closed connection
    EXPECT_EQ(agent_exit(), 0);
    EXPECT_EQ(agent_log().find("recv 0x10c"), std::string::npos);
}

TEST_F(DvctlAgent, AReplyOfAnotherProcedureFailsTheCall)
{
    // The agent answers each request by its sequence with an INIT reply,
    // whose 4-byte body no caller may read as its own reply record: every
    // call fails as a decode failure, nothing is handed out, and the
    // channel stays in step for the next request.
    rules("initreply\n");
    const int fd = start();
    ASSERT_GE(fd, 0);
    ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
    ASSERT_NE(ctx_, nullptr);
    saverec rec{};
    rec.sr_filename = const_cast<char *>("/data/a");
    int found = -1, before = -1;
    char *hashid = reinterpret_cast<char *>(1);
    dvctl_envlist env{7, reinterpret_cast<dvctl_env *>(1)};
    dvctl_get_state_reply *state = reinterpret_cast<dvctl_get_state_reply *>(1);
    const struct {
        const char *name;
        std::function<int()> call;
    } calls[] = {
        {"checkfile", [&] { return dvctl_check_file(ctx_, &found, &hashid, &rec); }},
        {"check backup", [&] { return dvctl_check_backup(ctx_, "/p", &before); }},
        {"getenv", [&] { return dvctl_get_env(ctx_, &env); }},
        {"get state", [&] { return dvctl_get_state(ctx_, &state); }},
        {"query stat", [&] { return dvctl_query_stat(ctx_); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        Posted.clear();
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(posted(42588)) << ::testing::PrintToString(Posted);
        EXPECT_FALSE(dvctl_eof(ctx_));
    }
    EXPECT_EQ(found, 0);
    EXPECT_EQ(hashid, nullptr);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(env.count, 7u) << "a failed call filled the environment";
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(dvctl_get_file(ctx_, 3, "/data/a"), 0);
    EXPECT_EQ(agent_log().find("initreply 0x107"), std::string::npos);
    EXPECT_NE(agent_log().find("getfile /data/a 3\n"), std::string::npos) << agent_log();
}

TEST_F(DvctlAgent, ACheckFileErrorHandsOutNoHashId)
{
    // An error in the reply's body fails the call with the error's text;
    // the hash id beside it is not handed out (the caller frees one only
    // on success).
    rules("checkfileerror 7\n");
    const int fd = start();
    ASSERT_GE(fd, 0);
    ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, nullptr));
    ASSERT_NE(ctx_, nullptr);
    saverec rec{};
    rec.sr_filename = const_cast<char *>("/data/a");
    int found = -1;
    char *hashid = nullptr;
    EXPECT_EQ(dvctl_check_file(ctx_, &found, &hashid, &rec), -1);
    EXPECT_TRUE(posted(42597)) << ::testing::PrintToString(Posted);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(hashid, nullptr);
    free(hashid);
    EXPECT_FALSE(dvctl_eof(ctx_));
}

// One save file on the data channel: header, the data as one 0x7200
// section, the terminator and a checksum.
bool send_file(dvdata_context *d, const char *name, const std::string &data)
{
    sfhead h{};
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>(name);
    h.sf_saverec.sr_size = data.size();
    XDR *x = &d->out;
    asdf_hdr s{DVDATA_FILE, static_cast<uint32_t>(data.size())}, end{0, 0};
    uint32_t sum = 0;
    return dvdata_xdr_sfhead(x, &h) && xdr_asdf_hdr(x, &s) &&
           __qjmo_xdr_opaque(x, const_cast<char *>(data.data()),
                             static_cast<uint32_t>(data.size())) &&
           xdr_asdf_hdr(x, &end) && __qjmo_xdr_uint32_t(x, &sum) && dvdata_flush(d);
}

// The agent's answer: its header, then (type, body) per section.
bool read_answer(dvdata_context *d, std::vector<std::pair<uint32_t, std::string>> *sections)
{
    sfhead h{};
    if (!dvdata_xdr_sfhead(&d->in, &h) || h.sf_magic != SF_MAGIC3)
        return false;
    xdr_saverec(&__xdr, &h.sf_saverec);
    for (;;) {
        asdf_hdr s{};
        if (!xdr_asdf_hdr(&d->in, &s))
            return false;
        if (s.typevers < 0x100)
            break;
        std::string b(s.length, '\0');
        if (!__qjmo_xdr_opaque(&d->in, b.data(), s.length))
            return false;
        sections->push_back({s.typevers, b});
    }
    uint32_t sum = 1;
    return __qjmo_xdr_uint32_t(&d->in, &sum) != 0;
}

// sha256sum's answer for the bytes.
std::string sha256_of(const std::string &dir, const std::string &data)
{
    std::ofstream(dir + "/blob", std::ios::binary) << data;
    std::string out = testutil::run_output("sha256sum " + dir + "/blob");
    std::remove((dir + "/blob").c_str());
    return out.substr(0, 64);
}

TEST_F(DvctlAgent, FilesThroughTheAgentAndBackByHashId)
{
    const int fd = start();
    ASSERT_GE(fd, 0);
    dvctl_data data{};
    dvctl_data_init(&data, DVCTL_TASK_BACKUP);
    ctx_ = dvctl_wait_handshake(dvctl_create_context(fd, &data));
    ASSERT_NE(ctx_, nullptr);
    dvctl_env env[] = {{const_cast<char *>("worktype"), const_cast<char *>("backup")}};
    dvctl_envlist list{1, env};
    ASSERT_EQ(dvctl_init_request_msg(ctx_, &list), 0);
    pollfd p{dfd_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    dvdata_context *d = dvdata_create_context(dvctl_accept(dfd_), nullptr);
    ASSERT_NE(d, nullptr);

    std::string big;
    for (int i = 0; i < 50000; ++i)
        big += static_cast<char>((i * 7919) >> 3);
    const std::vector<std::pair<std::string, std::string>> files = {{"/data/ten", "0123456789"},
                                                                    {"/data/big", big},
                                                                    {"/data/odd", "abc"}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.first);
        ASSERT_TRUE(send_file(d, f.first.c_str(), f.second));
        std::vector<std::pair<uint32_t, std::string>> got;
        ASSERT_TRUE(read_answer(d, &got));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, DVDATA_HASHID);
        EXPECT_EQ(got[0].second, sha256_of(dir_, f.second));
    }
    // The agent saw the 10-byte file as one section of length 10 (its
    // reader took the 2 padding bytes as framing).
    EXPECT_NE(agent_log().find("data section 0x7200 10\n"), std::string::npos);

    // A known file: CHECKFILE gives its hash id; the hash id brings the data back.
    saverec rec{};
    rec.sr_filename = const_cast<char *>("/data/big");
    int found = 0;
    char *hash = nullptr;
    ASSERT_EQ(dvctl_check_file(ctx_, &found, &hash, &rec), 0);
    ASSERT_EQ(found, 1);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(std::string(hash), sha256_of(dir_, big));
    sfhead h{};
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>("/data/big");
    int dummy = 0;
    ASSERT_EQ(write_sfhead_and_asdf_with_hash(&d->out, &h, &dummy, hash,
                                              static_cast<uint32_t>(strlen(hash)), &dummy, &dummy),
              1);
    EXPECT_EQ(write_sfhead_and_asdf_with_hash(&d->out, &h, &dummy, hash, 0, &dummy, &dummy), 0);
    // Any absent argument sends nothing.
    const uint32_t n = static_cast<uint32_t>(strlen(hash));
    EXPECT_EQ(write_sfhead_and_asdf_with_hash(nullptr, &h, &dummy, hash, n, &dummy, &dummy), 0);
    EXPECT_EQ(write_sfhead_and_asdf_with_hash(&d->out, nullptr, &dummy, hash, n, &dummy, &dummy),
              0);
    EXPECT_EQ(write_sfhead_and_asdf_with_hash(&d->out, &h, nullptr, hash, n, &dummy, &dummy), 0);
    EXPECT_EQ(write_sfhead_and_asdf_with_hash(&d->out, &h, &dummy, nullptr, n, &dummy, &dummy), 0);
    EXPECT_EQ(write_sfhead_and_asdf_with_hash(&d->out, &h, &dummy, hash, n, nullptr, &dummy), 0);
    EXPECT_EQ(write_sfhead_and_asdf_with_hash(&d->out, &h, &dummy, hash, n, &dummy, nullptr), 0);
    free(hash);
    std::vector<std::pair<uint32_t, std::string>> got;
    ASSERT_TRUE(read_answer(d, &got));
    std::string back;
    for (const auto &s : got) {
        EXPECT_EQ(s.first, 0x0100u);
        back += s.second;
    }
    EXPECT_EQ(back, big);

    // The end mark; the agent halts successfully with its environment.
    bool_t more = FALSE;
    ASSERT_TRUE(__qjmo_xdr_bool(&d->out, &more));
    ASSERT_TRUE(dvdata_flush(d));
    dvdata_destroy_context(d);
    while (!dvctl_eof(ctx_) && data.status != DVCTL_ST_SUCCESS && dvctl_poll(ctx_, 0)) {
    }
    EXPECT_EQ(data.status, DVCTL_ST_SUCCESS);
    EXPECT_NE(attrlist_find(data.attrs, "*De-Dup session id"), nullptr);
    attrlist_free(data.attrs);
    dvctl_close(&ctx_);
    EXPECT_EQ(agent_exit(), 0);
}

TEST(DvdataHeader, MagicsTheAgentTakes)
{
    const struct {
        uint64_t magic;
        uint64_t catype;
        bool ok;
        uint64_t sent;  // the magic on the wire
    } cases[] = {{SF_MAGIC3, 0, true, SF_MAGIC3},
                 {SF_MAGIC2, 0, true, SF_MAGIC2},
                 {SF_MAGIC1, 0, true, SF_MAGIC1},
                 {SF_MAGIC3, CATYPE_CONTINUED, true, SF_MAGIC2},
                 {SF_MAGIC4, 0, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.magic);
        sfhead h{};
        h.sf_magic = c.magic;
        h.sf_saverec.sr_id = 5;
        h.sf_saverec.sr_size = 77;
        h.sf_saverec.sr_savetime = 1700000000;
        h.sf_saverec.sr_appid = 9;
        h.sf_saverec.sr_catype = c.catype;
        h.sf_saverec.sr_filename = const_cast<char *>("/x/y");
        char buf[4096];
        XDR x;
        __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        ASSERT_EQ(dvdata_xdr_sfhead(&x, &h) != 0, c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(h.sf_magic, c.sent);
        const uint32_t len = XDR_GETPOS(&x);
        // more true, then the magic.
        const unsigned char want[8] = {0,
                                       0,
                                       0,
                                       1,
                                       static_cast<unsigned char>(c.sent >> 24),
                                       static_cast<unsigned char>(c.sent >> 16),
                                       static_cast<unsigned char>(c.sent >> 8),
                                       static_cast<unsigned char>(c.sent)};
        EXPECT_EQ(memcmp(buf, want, 8), 0);
        // Then the checksum type and the record's id, size and save time
        // (64-bit words for the third magic, 32-bit words for the second),
        // its application id and its file name's length.
        auto word = [&](uint32_t at) {
            const auto *b = reinterpret_cast<const unsigned char *>(buf) + at;
            return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        };
        if (c.sent == SF_MAGIC3) {
            EXPECT_EQ((std::vector<uint32_t>{word(12), word(16), word(20), word(24), word(28),
                                             word(32), word(36), word(40)}),
                      (std::vector<uint32_t>{0, 5, 0, 77, 0, 1700000000, 9, 4}));
        } else if (c.sent == SF_MAGIC2) {
            EXPECT_EQ((std::vector<uint32_t>{word(12), word(16), word(20), word(24), word(28)}),
                      (std::vector<uint32_t>{5, 77, 1700000000, 9, 4}));
        }
        sfhead back{};
        XDR y;
        __qjmo_xdrmem_create(&y, buf, static_cast<int>(len), XDR_DECODE);
        ASSERT_TRUE(dvdata_xdr_sfhead(&y, &back));
        EXPECT_EQ(XDR_GETPOS(&y), len);
        EXPECT_EQ(back.sf_magic, c.sent);
        EXPECT_EQ(back.sf_saverec.sr_size, 77u);
        EXPECT_STREQ(back.sf_saverec.sr_filename, "/x/y");
        dvdata_xdr_sfhead(&__xdr, &back);
    }
}

TEST(DvdataChannel, ReadinessAndTheSocketIsClosedWithTheContext)
{
    // Waits of 0 seconds: the answers never depend on the clock.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    dvdata_context *d = dvdata_create_context(sv[0], nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dvdata_no_data(d, 0), 1);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(dvdata_no_data(d, 0), 0);
    dvdata_destroy_context(d);
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    close(sv[1]);
}

TEST(DvctlPeer, OnlyOurUserOrRootPassesTheAcceptCheck)
{
    uint16_t port = 0;
    const int lfd = dvctl_get_listen_port("localhost", &port);
    ASSERT_GE(lfd, 0);
    // A connection of our own user passes.
    const int c = tcp_connect("localhost", port);
    ASSERT_GE(c, 0);
    const int a = dvctl_accept(lfd);
    EXPECT_GE(a, 0);
    close(a);
    close(c);
    // Another user's connection (setpriv as nobody, when we may) is closed unanswered.
    if (getuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0 &&
        access("/usr/bin/python3", X_OK) == 0) {
        const std::string cmd =
            "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c "
            "'import socket; s=socket.create_connection((\"127.0.0.1\"," +
            std::to_string(port) + ")); print(s.recv(10)==b\"\")' &";
        FILE *p = popen(("(" + cmd + ") ; wait").c_str(), "r");
        ASSERT_NE(p, nullptr);
        errno = 0;
        EXPECT_EQ(dvctl_accept(lfd), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(testutil::read_stream(p), "True\n");
        pclose(p);
    }
    close(lfd);
    // Absent contexts.
    EXPECT_EQ(dvctl_eof(nullptr), 1);
    EXPECT_EQ(dvctl_get_vers(nullptr), -1);
    EXPECT_EQ(dvctl_get_timeout(nullptr), -1);
    EXPECT_STREQ(dvctl_print_task(nullptr), "(null)");
}

}  // namespace

namespace {

// Openings that end in the middle of a record before the connection closes:
// the handshake gives up at the connection's end, not at its 60-second
// time-out, and waits in poll meanwhile rather than spinning.
TEST(DvctlHandshake, CutOffRecordThenCloseEndsTheWait)
{
    const struct {
        const char *what;
        std::vector<uint32_t> words;
    } cases[] = {
        {"fragment longer than any record", {0x7fffffffu, 0, 0x10A}},
        {"last fragment longer than any record", {0xffffffffu, 0, 0x10A}},
        {"header without its body", {0x80000000u | 40, 0, 0x10A, 0, 1, 0, 0, 0, 0}},
        {"fragment cut off", {0x80000000u | 100, 0, 0x10A}},
    };
    msg_set_post_func(record);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Posted.clear();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string b;
        for (uint32_t w : c.words) {
            const uint32_t n = htonl(w);
            b.append(reinterpret_cast<const char *>(&n), 4);
        }
        ASSERT_EQ(write(sv[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
        close(sv[1]);
        rusage r0{}, r1{};
        timespec w0{}, w1{};
        getrusage(RUSAGE_THREAD, &r0);
        clock_gettime(CLOCK_MONOTONIC, &w0);
        EXPECT_EQ(dvctl_wait_handshake(dvctl_create_context(sv[0], nullptr)), nullptr);
        clock_gettime(CLOCK_MONOTONIC, &w1);
        getrusage(RUSAGE_THREAD, &r1);
        EXPECT_FALSE(posted(56450)) << "ended by its time-out";
        auto ms = [](const timeval &t) { return t.tv_sec * 1000L + t.tv_usec / 1000; };
        const long cpu = ms(r1.ru_utime) - ms(r0.ru_utime) + ms(r1.ru_stime) - ms(r0.ru_stime);
        const long wall = (w1.tv_sec - w0.tv_sec) * 1000L + (w1.tv_nsec - w0.tv_nsec) / 1000000;
        // A wait in poll costs next to no processor time, whatever it lasts.
        EXPECT_LE(cpu, wall / 2 + 200) << cpu << " ms of processor time in " << wall << " ms";
    }
    msg_set_post_func(nullptr);
}

// An agent that takes the connection and never says a word: the handshake's
// wait and a read's time-out end when the test clock passes them (their waits
// pass their time through it), not after their minute of wall time.
TEST(DvctlClock, SilentAgentTimesOutOnTheTestClock)
{
    const struct {
        const char *what;
        int64_t wait_s;
        std::function<bool(dvctl_context *)> wait;
        bool timed_out_posted;  // 56450, the handshake's own time-out
    } rows[] = {
        {"handshake", 60, [](dvctl_context *c) { return dvctl_wait_handshake(c) == nullptr; },
         true},
        {"read", 45,
         [](dvctl_context *c) {
             dvctl_set_timeout(c, 45);
             return dvctl_poll(c, 0) == 0;
         },
         false},
    };
    msg_set_post_func(record);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Posted.clear();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        dvctl_context *c = dvctl_create_context(sv[0], nullptr);
        ASSERT_NE(c, nullptr);
        {
            testutil::SleepMovesClock clock(true);
            const int64_t start = qj_monotonic_us();
            EXPECT_TRUE(r.wait(c));
            const int64_t waited = qj_monotonic_us() - start;
            EXPECT_GE(waited, r.wait_s * 1000000);
            EXPECT_LE(waited, (r.wait_s + 2) * 1000000);
        }
        EXPECT_EQ(posted(56450), r.timed_out_posted) << ::testing::PrintToString(Posted);
        close(sv[1]);
        if (std::string(r.what) != "handshake")  // the handshake closes what it gave up
            dvctl_close(&c);
    }
    msg_set_post_func(nullptr);
}

// Freeing a decoded body by procedure number: a number without a row, or a
// direction without a body routine, is reported and the body left alone.
TEST(DvctlFree, BodiesWithoutARoutineAreReportedNotFreed)
{
    const struct {
        bool request;
        int32_t procedure;
        int id;  // the one message posted
    } rows[] = {
        {true, 0x1ff, 42581},
        {false, 0x1ff, 42584},
        {true, DVCTL_GET_STATE, 42582},
        {false, DVCTL_LOGMSG_POST, 42585},
    };
    msg_set_post_func(record);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.id);
        Posted.clear();
        int body = 0;  // not the routine's: freeing it would crash
        if (r.request)
            dvctl_free_request(nullptr, r.procedure, &body);
        else
            dvctl_free_reply(nullptr, r.procedure, &body);
        EXPECT_EQ(Posted, std::vector<int>{r.id});
        // An absent body is no error.
        Posted.clear();
        if (r.request)
            dvctl_free_request(nullptr, r.procedure, nullptr);
        else
            dvctl_free_reply(nullptr, r.procedure, nullptr);
        EXPECT_TRUE(Posted.empty());
    }
    msg_set_post_func(nullptr);
}

}  // namespace
