// A session with the stand-in agent started on our command line: the wait
// for its connections, the INIT environment it receives, files through it
// and back, its exit, and the failures of the wait.
#include "qvr/lib/transports/ddup_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/transports/ddup_agent.h"
#include "qvr/lib/transports/ddup_dvasm.h"
#include "qvr/lib/transports/ddup_start.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/server_resdb.h"
#include "liblocal/text/qjtime.h"
#include "testutil/ddup_node.h"
#include "testutil/jobpeer.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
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
    }
    void TearDown() override
    {
        msg_set_post_func(nullptr);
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
        cp_ = dp_ = 0;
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
        ddup_cmdline c{"save",
                       DVAGENT,
                       nullptr,
                       dir_.c_str(),
                       "/usr/lib/qvr/libdvctl.so",
                       "127.0.0.1",
                       cp,
                       dp,
                       0,
                       0,
                       1,
                       static_cast<long>(getpid()),
                       1};
        argv_ = ddup_agent_argv(&c, &s_.logfile);
        char **env = ddup_agent_env();
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, DVAGENT, nullptr, nullptr, argv_, env), 0);
        ddup_free_argv(env);
        s_.pid = pid;
        s_.agent = argv_[0];
    }
    // A save agent started without rules, its slot taken and both its
    // connections made.
    void connect_agent()
    {
        spawn("");
        ddup_init_values v{0, "id", "u", "pw", nullptr, "/dom/c", nullptr, "c", 0};
        dvctl_envlist env = ddup_init_envlist(&v);
        ASSERT_EQ(ddup_slot_take(1, nullptr), 0);
        errinfo *e = ddup_wait_connections(&s_, cl_, dl_, 20, 0, &env, nullptr);
        free_dvctl_envlist(&env);
        ASSERT_EQ(e, nullptr);
    }
    std::string agent_log() { return testutil::read_file(dir_ + "/dvagent.log"); }

    std::string dir_;
    int cl_ = -1, dl_ = -1;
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
           __qjmo_xdr_opaque(x, const_cast<char *>(data.data()),
                             static_cast<uint32_t>(data.size())) &&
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

// The calling thread's job talks to a hand-read channel for its life.
struct JobChannel {
    jobpeer::Peer peer;
    qvr_t *t = get_qvr_t_varp();
    ssnchnl *ch = t->ssnchn;
    jobid_t job = t->jobid;
    int owned = t->ssnchn_owned;
    uint32_t version = t->jobd_version;
    int64_t throttle = job_ind_clnt_throttle(0);
    JobChannel()
    {
        t->ssnchn = peer.ch;
        t->jobid = 12;
        t->ssnchn_owned = 0;
        t->jobd_version = 7400;
    }
    ~JobChannel()
    {
        t->ssnchn = ch;
        t->jobid = job;
        t->ssnchn_owned = owned;
        t->jobd_version = version;
        if (throttle)
            job_ind_clnt_throttle(1);
    }
    // "ok" when the next indication is an error of job 12 from "libasm" with text.
    std::string next_is(const std::string &text)
    {
        jobpeer::Message m;
        if (!peer.read(&m))
            return "no indication";
        jobpeer::Bytes head;
        head.u32(12).u32(50).u64(0).str("libasm").str(text);
        if (m.body.size() < head.b.size() ||
            !std::equal(head.b.begin(), head.b.end(), m.body.begin()))
            return std::string(m.body.begin(), m.body.end());
        return "ok";
    }
};

TEST_F(DdupSession, SaveThroughTheAgent)
{
    spawn("");
    ddup_init_values v{0,         "8f1e0c2a-0000-0001", "dvuser", "s3cret",
                       "dvnode1", "/dom/client1",       "/data",  "client1",
                       0};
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
    EXPECT_NE(
        log.find(
            "init worktype=backup\ninit label=8f1e0c2a-0000-0001\ninit streamformat=savestream\n"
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
    while (!dvctl_eof(s_.ctl) && dvctl_get_status(s_.ctl) == DVCTL_ST_ACTIVE &&
           dvctl_poll(s_.ctl, 0)) {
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
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
        access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and python3";
    listen_ports();
    // Connected (in the backlog) before the agent starts: accepted first.
    const std::string cmd =
        "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c "
        "'import socket; s=socket.create_connection((\"127.0.0.1\"," +
        std::to_string(cp_) +
        ")); print(\"up\", flush=True); s.settimeout(20); "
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

struct Mem {
    const std::string *data;
    size_t off;
};
ssize_t mem_read(void *h, char *buf, size_t n)
{
    auto *m = static_cast<Mem *>(h);
    const size_t k = std::min(n, m->data->size() - m->off);
    memcpy(buf, m->data->data() + m->off, k);
    m->off += k;
    return static_cast<ssize_t>(k);
}

// A file to save from memory: its header, reader and file record.
struct MemFile {
    sfhead h{};
    Mem m;
    ddup_file_io io{mem_read, &m};
    ddup_file df;
    MemFile(const char *name, const std::string &data)
        : m{&data, 0}, df{name, &h, 1, 0, 1, 0, 0, 0, 0}
    {
        h.sf_magic = SF_MAGIC3;
        h.sf_saverec.sr_filename = const_cast<char *>(name);
        h.sf_saverec.sr_size = data.size();
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
};

std::string sha256_of(const std::string &dir, const std::string &data)
{
    std::ofstream(dir + "/blob", std::ios::binary) << data;
    std::string out = testutil::run_output("sha256sum " + dir + "/blob");
    std::remove((dir + "/blob").c_str());
    return out.substr(0, 64);
}

// Sections of a save stream: (type, body without padding).
std::vector<std::pair<uint32_t, std::string>> sections(const char *buf, uint32_t len)
{
    std::vector<std::pair<uint32_t, std::string>> out;
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(buf), static_cast<int>(len), XDR_DECODE);
    while (XDR_GETPOS(&x) < len) {
        asdf_hdr h{};
        if (!xdr_asdf_hdr(&x, &h))
            break;
        std::string b(h.length, '\0');
        if (!__qjmo_xdr_opaque(&x, b.data(), h.length))
            break;
        out.push_back({h.typevers, b});
    }
    return out;
}

// Progress is reported while a file's pieces go out, once more than the
// report interval (1,024,000 bytes at first) has been sent.
// A file that cannot be read fails alone (level 4): the job hears of it as
// an error and the exchange with the agent stays whole for the next file.
TEST_F(DdupSession, UnreadableFileIsTheJobsIndication)
{
    ASSERT_NO_FATAL_FAILURE(connect_agent());
    std::vector<char> stream(1 << 16);
    XDR save;
    __qjmo_xdrmem_create(&save, stream.data(), static_cast<int>(stream.size()), XDR_ENCODE);
    {
        JobChannel job;
        ASSERT_NE(job.peer.ch, nullptr);
        sfhead h{};
        h.sf_magic = SF_MAGIC3;
        h.sf_saverec.sr_filename = const_cast<char *>("/data/gone");
        ddup_file_io broken{[](void *, char *, size_t) -> ssize_t {
                                errno = EIO;
                                return -1;
                            },
                            nullptr};
        ddup_file df{"/data/gone", &h, 1, 0, 1, 0, 0, 0, 0};
        EXPECT_EQ(ddup_save_file(&s_, &save, 0, "/dom/c", &df, &broken), 4);
        EXPECT_EQ(job.next_is("read failed on /data/gone: Input/output error\n"), "ok");
    }
    const std::string text = "after the failed one";
    MemFile next("/data/next", text);
    EXPECT_EQ(ddup_save_file(&s_, &save, 0, "/dom/c", &next.df, &next.io), 0);
    EXPECT_EQ(next.df.bytes, text.size());
    end_qvrdvagent(&s_, 1);
    EXPECT_EQ(ddup_slots_active(), 0);
}

TEST_F(DdupSession, ProgressIsReportedWhileAFileIsSent)
{
    ASSERT_NO_FATAL_FAILURE(connect_agent());
    std::vector<char> stream(1 << 16);
    XDR save;
    __qjmo_xdrmem_create(&save, stream.data(), static_cast<int>(stream.size()), XDR_ENCODE);
    const std::string data(1536 * 1024, 'p');
    MemFile large("/data/large", data);
    EXPECT_EQ(s_.progress.last_amount, 0u);
    EXPECT_EQ(ddup_save_file(&s_, &save, 0, "/dom/c", &large.df, &large.io), 0);
    EXPECT_GT(s_.progress.last_amount, 1024000u) << "a report was made during the file";
    EXPECT_LE(s_.progress.last_amount, data.size());
    end_qvrdvagent(&s_, 1);
    EXPECT_EQ(ddup_slots_active(), 0);
}

TEST_F(DdupSession, SecondSaveOfKnownFilesSendsOnlyHashIds)
{
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + (i >> 9));
    const std::vector<std::pair<std::string, std::string>> files = {{"/data/ten", "0123456789"},
                                                                    {"/data/big", big},
                                                                    {"/data/three", "abc"}};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_NO_FATAL_FAILURE(connect_agent());
        s_.check_backup_pending = 1;
        std::vector<char> stream(1 << 20);
        XDR save;
        __qjmo_xdrmem_create(&save, stream.data(), static_cast<int>(stream.size()), XDR_ENCODE);
        std::vector<uint32_t> ends;
        for (const auto &f : files) {
            MemFile one(f.first.c_str(), f.second);
            EXPECT_EQ(ddup_save_file(&s_, &save, 0, "/dom/c", &one.df, &one.io), 0);
            ends.push_back(XDR_GETPOS(&save));
        }
        // Each file left one 0x7300 section with its sha256 in the save stream.
        const auto got = sections(stream.data(), XDR_GETPOS(&save));
        ASSERT_EQ(got.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(got[i].first, 0x7300u);
            EXPECT_EQ(got[i].second, sha256_of(dir_, files[i].second));
        }
        // 8 bytes of section header, 64 of hash id: nothing else.
        EXPECT_EQ(ends[0], 72u);
        const std::string log = agent_log();
        EXPECT_EQ(log.find("data section 0x7200") != std::string::npos, pass == 0) << log;
        EXPECT_EQ(log.find("checkfile /data/big 1") != std::string::npos, pass == 1) << log;
        EXPECT_EQ(s_.total, 70013u);
        EXPECT_EQ(dvctl_get_files(s_.ctl), pass == 0 ? 3u : 0u);
        if (pass == 1) {
            // The hash id in the save stream brings the data back.
            std::string back;
            ddup_file_out out{[](void *h, const char *b, size_t n) -> ssize_t {
                                  static_cast<std::string *>(h)->append(b, n);
                                  return static_cast<ssize_t>(n);
                              },
                              &back};
            sfhead h{};
            h.sf_magic = SF_MAGIC3;
            h.sf_saverec.sr_filename = const_cast<char *>("/data/big");
            EXPECT_EQ(ddup_recover_file(&s_, &h, got[1].second.c_str(), 64, "/data/big", &out), 0);
            EXPECT_EQ(back, big);
            {
                // A file that cannot be written fails alone; the job hears of it. A
                // write that takes nothing is no progress either.
                JobChannel job;
                ASSERT_NE(job.peer.ch, nullptr);
                for (ssize_t taken : {ssize_t(-1), ssize_t(0)}) {
                    SCOPED_TRACE(taken);
                    static ssize_t Taken;
                    Taken = taken;
                    ddup_file_out full{[](void *, const char *, size_t) -> ssize_t {
                                           errno = ENOSPC;
                                           return Taken;
                                       },
                                       nullptr};
                    EXPECT_EQ(ddup_recover_file(&s_, &h, got[1].second.c_str(), 64, "/data/big",
                                                &full),
                              4);
                    EXPECT_EQ(job.next_is(
                                  "Failed to write to /data/big: No space left on device\n"),
                              "ok");
                }
                // The exchange stayed whole: the next recover comes back byte for byte.
                back.clear();
                EXPECT_EQ(ddup_recover_file(&s_, &h, got[1].second.c_str(), 64, "/data/big", &out),
                          0);
                EXPECT_EQ(back, big);
            }
            // An unknown hash id: nothing comes back.
            back.clear();
            testing::internal::CaptureStderr();  // posted with flags 2: to standard error
            EXPECT_EQ(ddup_recover_file(&s_, &h, "00", 2, "/data/none", &out), 4);
            EXPECT_NE(testing::internal::GetCapturedStderr().find(
                          "No data received from qvrdvagent."),
                      std::string::npos);
        }
        // The save's end: the agent's result with the session's numbers.
        static attr *reported;
        reported = nullptr;
        EXPECT_EQ(ddup_end_save_session(
                      &s_,
                      [](void *, const attr *a) {
                          reported = attrlist_dup(a);
                          return 0;
                      },
                      nullptr),
                  0);
        ASSERT_NE(reported, nullptr);
        EXPECT_TRUE(attr_hasval(attrlist_find(reported, "*Size on De-Dup Node"), "70013"));
        EXPECT_TRUE(attr_hasval(attrlist_find(reported, "*Data set size"), "70013"));
        EXPECT_TRUE(attr_hasval(attrlist_find(reported, "*New files"), pass == 0 ? "3" : "0"));
        EXPECT_TRUE(attr_hasval(attrlist_find(reported, "*De-Dup session id"), "dv-4242"));
        attrlist_free(reported);
        EXPECT_EQ(ddup_slots_active(), 0);
        close(cl_);
        close(dl_);
        cl_ = dl_ = -1;
        ddup_free_argv(argv_);
        argv_ = nullptr;
        free(s_.logfile);
        s_ = ddup_session{};
        std::remove((dir_ + "/dvagent.log").c_str());
    }
}

// The wait's 3 s pass on the test's clock, a slice in each of its waits, only
// once the agent can come no further: never while it may still exit (its end
// wakes the wait), after its control connection, or at once when it makes none.
enum class Comes { exits, control, none };
Comes Agent_comes = Comes::exits;
const ddup_session *Waiting = nullptr;
int Slices = 0;
int slices_passed()
{
    if (Agent_comes == Comes::none || (Agent_comes == Comes::control && Waiting->ctl))
        ++Slices;
    return Slices;
}

TEST_F(DdupSession, AgentFailuresDuringTheWait)
{
    // What became of the agent: reaped by the wait after its exit, still
    // running and ours, or interrupted and forgotten.
    enum Agent { reaped, kept, interrupted };
    const struct {
        const char *rules;
        Comes comes;
        std::vector<int> ids;  // posted, in this order among the wait's messages
        Agent agent;
    } cases[] = {
        {"exit 158\n", Comes::exits, {60894, 60892}, reaped},
        {"connect control\n", Comes::control, {60135}, kept},  // only the data connection missing
        {"connect none\n", Comes::none, {57801}, interrupted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules);
        spawn(c.rules);
        const pid_t agent = s_.pid;
        Posted.clear();
        dvctl_envlist env{};
        Agent_comes = c.comes;
        Waiting = &s_;
        Slices = 0;
        errinfo *e;
        {
            testutil::ClockSteps clock(slices_passed, 50 * 1000, true);
            e = ddup_wait_connections(&s_, cl_, dl_, 3, 0, &env, nullptr);
        }
        if (c.comes == Comes::none) {
            EXPECT_EQ(Slices, 60);  // 3 s in slices of 50 ms
        }
        ASSERT_NE(e, nullptr);
        msg_free(e);
        std::vector<int> got;
        for (const auto &p : Posted)
            if (p.first == 60894 || p.first == 60892 || p.first == 60135 || p.first == 57801 ||
                p.first == 60134)
                got.push_back(p.first);
        EXPECT_EQ(got, c.ids);
        if (c.ids[0] == 60894) {
            EXPECT_NE(Posted[0].second.find("Cannot establish connection with server"),
                      std::string::npos);
        }
        EXPECT_EQ(s_.ctl, nullptr);
        int st = 0;
        switch (c.agent) {
        case reaped:
            EXPECT_EQ(s_.pid, -1);
            EXPECT_EQ(waitpid(agent, &st, WNOHANG), -1) << "reaped already";
            break;
        case kept:
            // Still ours and never signalled: the closed control channel
            // tells the agent to end, and it ends by itself.
            EXPECT_EQ(s_.pid, agent);
            ASSERT_EQ(waitpid(agent, &st, 0), agent);
            EXPECT_TRUE(WIFEXITED(st)) << st;
            break;
        case interrupted:
            EXPECT_EQ(s_.pid, -1);
            ASSERT_EQ(waitpid(agent, &st, 0), agent);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
            break;
        }
        s_.pid = -1;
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

// Quit ends the wait for the agent's connections at once and interrupts it.
TEST_F(DdupSession, QuitEndsTheConnectionWait)
{
    spawn("connect none\n");
    const pid_t agent = s_.pid;
    Posted.clear();
    Quit = 1;
    dvctl_envlist env{};
    errinfo *e = ddup_wait_connections(&s_, cl_, dl_, 3, 0, &env, nullptr);
    Quit = 0;
    ASSERT_NE(e, nullptr);
    msg_free(e);
    EXPECT_TRUE(posted(61769));
    EXPECT_FALSE(posted(57801));
    EXPECT_EQ(s_.pid, -1);
    int st = 0;
    ASSERT_EQ(waitpid(agent, &st, 0), agent);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
}

// An agent that never exits is waited for up to the end's bound of 300 s on
// the test's clock (its waits move it, in no wall time), or until Quit, which
// ends it at once; then it is interrupted and the end answers 1.
TEST_F(DdupSession, EndOfAnAgentThatNeverExits)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "bound");
        spawn("connect none\n");
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        const pid_t agent = s_.pid;
        ASSERT_EQ(ddup_slot_take(1, nullptr), 0);
        Quit = quit ? 1 : 0;
        EXPECT_EQ(end_qvrdvagent(&s_, 2), 1);
        Quit = 0;
        const int64_t waited = qj_monotonic_us() - start;
        if (quit) {
            EXPECT_EQ(waited, 0);
        } else {
            EXPECT_GE(waited, int64_t{300} * 1000000);
            EXPECT_LT(waited, int64_t{303} * 1000000);
        }
        EXPECT_EQ(s_.pid, -1);
        EXPECT_EQ(ddup_slots_active(), 0);
        int st = 0;
        ASSERT_EQ(waitpid(agent, &st, 0), agent);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
        ddup_free_argv(argv_);
        argv_ = nullptr;
        free(s_.logfile);
        s_.logfile = nullptr;
    }
}

}  // namespace

namespace {

TEST(DdupStart, NeedsTheControlLibraryThenStartsTheAgent)
{
    const std::string root = testutil::make_temp_dir("ddupstart");
    qj_set_sysroot(root);
    // The parameters come from the node's resource at the stand-in server.
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(ddupt::node_resource("dvnode.example", "dvuser", "n0de-pw", "/dom"));
    Svcdb_cleanup();  // the thread's cached connection may be an earlier server's
    const std::string logs = find_qvrdeduplogsdir();
    ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
    attr *attrs = nullptr;
    ddupt::add_session_attrs(&attrs, "c1", "dvnode.example");
    Posted.clear();
    msg_set_post_func(record);
    // No control library: 61182 and nothing started.
    ddup_session *s = nullptr;
    errinfo *e = ddup_session_start(0, "/data", attrs, &s);
    ASSERT_NE(e, nullptr);
    msg_free(e);
    EXPECT_TRUE(posted(61182));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pid, -1);
    EXPECT_EQ(ddup_slots_active(), 0);
    EXPECT_FALSE(testutil::read_file(logs + "/dvagent.log").size() > 0);
    ddup_session_free(s);

    // With the library in place the agent is spawned and connects.
    mkdir((root + "/usr").c_str(), 0700);
    mkdir((root + "/usr/lib").c_str(), 0700);
    mkdir((root + "/usr/lib/qvr").c_str(), 0700);
    std::ofstream(root + "/usr/lib/qvr/libdvctl.so") << "";
    // Quit before the agent is started: nothing is started, the slot is free.
    Quit = 1;
    e = ddup_session_start(0, "/data", attrs, &s);
    Quit = 0;
    ASSERT_NE(e, nullptr);
    msg_free(e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pid, -1);
    EXPECT_EQ(ddup_slots_active(), 0);
    EXPECT_EQ(testutil::read_file(logs + "/dvagent.log"), "");
    ddup_session_free(s);

    Posted.clear();
    e = ddup_session_start(0, "/data", attrs, &s);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(posted(61187));
    EXPECT_EQ(ddup_slots_active(), 1);
    ASSERT_NE(s->ctl, nullptr);
    ASSERT_NE(s->data, nullptr);
    const std::string log = testutil::read_file(logs + "/dvagent.log");
    EXPECT_NE(log.find("argv " DVAGENT "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("argv --libdvctl_path=" + root + "/usr/lib/qvr/libdvctl.so\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("env LD_LIBRARY_PATH=" + root + "/usr/lib/qvr/"), std::string::npos);
    // The node's user and unscrambled password, the path under its domain.
    EXPECT_NE(log.find("init id=dvuser\n"), std::string::npos);
    EXPECT_NE(log.find("init ap=n0de-pw\n"), std::string::npos);
    EXPECT_NE(log.find("init server=dvnode.example\n"), std::string::npos);
    EXPECT_NE(log.find("init path=/dom/c1\n"), std::string::npos);
    EXPECT_NE(log.find("init label="), std::string::npos);
    // The agent reads and writes no terminal of ours.
    EXPECT_EQ(testutil::read_file(logs + "/stdio"), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
    // Its cores land in its own directory under the cores directory.
    char cores[4096];
    ASSERT_NE(realpath(qj_get_coresdir().shown(), cores), nullptr);
    EXPECT_EQ(testutil::read_file(logs + "/cwd"), std::string(cores) + "/dvagent\n");
    Posted.clear();
    EXPECT_EQ(end_qvrdvagent(s, 1), 0);
    // The exit report names the program that was started.
    ASSERT_TRUE(posted(60894));
    for (const auto &p : Posted) {
        if (p.first == 60894) {
            EXPECT_NE(p.second.find(" " DVAGENT " exited with"), std::string::npos) << p.second;
        }
    }
    EXPECT_EQ(ddup_slots_active(), 0);
    ddup_session_free(s);
    attrlist_free(attrs);
    Svcdb_cleanup();
    msg_set_post_func(nullptr);
    qj_set_sysroot("");
    testutil::remove_tree(root);
}

}  // namespace

namespace {

// A fifth save waits for a slot and, every step, keeps its storage-daemon
// session alive: an MM_CHUNK64 call with no data reaches the daemon's socket.
TEST(DdupStart, FifthSaveKeepsItsStorageSessionAliveWhileItWaits)
{
    const std::string root = testutil::make_temp_dir("ddupslot");
    qj_set_sysroot(root);
    for (const char *d : {"/usr", "/usr/lib", "/usr/lib/qvr"})
        mkdir((root + d).c_str(), 0700);
    std::ofstream(root + "/usr/lib/qvr/libdvctl.so") << "";
    const int saved_step = Ddup_slot_step;
    Ddup_slot_step = 1;
    uint16_t port = 0;
    const int lfd = dvctl_get_listen_port("localhost", &port);
    ASSERT_GE(lfd, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ddup_slot_take(1, nullptr), 0);

    bool failed = false;
    std::thread fifth([&] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRMMD_PROG,
                                          QVRMMD_VERS, &sock, MM_SENDSIZE, MM_RECVSIZE);
        auto *h = static_cast<mm_handle *>(calloc(1, sizeof(mm_handle)));
        *h = {c, nullptr, QVRMMD_VERS, 0};
        qvr_t *t = get_qvr_t_varp();
        t->qvr_mm_handle = c ? h : nullptr;
        ddup_session *s = nullptr;
        errinfo *e = ddup_session_start(0, "/data", nullptr, &s);
        failed = e != nullptr;
        msg_free(e);  // error records belong to the thread that made them
        ddup_session_free(s);
        t->qvr_mm_handle = nullptr;
        mm_exit(&h);
    });
    // The daemon's side: the first call that arrives on the connection.
    pollfd p{lfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    const int cfd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(cfd, 0);
    uint32_t call[7] = {};  // record mark, xid, CALL, RPC version, program, version, procedure
    size_t got = 0;
    while (got < sizeof call) {
        pollfd q{cfd, POLLIN, 0};
        if (poll(&q, 1, 60000) != 1)
            break;
        const ssize_t n = read(cfd, reinterpret_cast<char *>(call) + got, sizeof call - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, sizeof call) << "no keep-alive while the save waited";
    EXPECT_EQ(ntohl(call[2]), 0u);
    EXPECT_EQ(ntohl(call[4]), QVRMMD_PROG);
    EXPECT_EQ(ntohl(call[6]), static_cast<uint32_t>(MM_CHUNK64));
    EXPECT_EQ(ddup_slots_active(), 4) << "the fifth still waits";

    ddup_slot_release();
    fifth.join();
    EXPECT_TRUE(failed) << "no node named: the parameters are refused";
    EXPECT_EQ(ddup_slots_active(), 3);
    for (int i = 0; i < 3; ++i)
        ddup_slot_release();
    close(cfd);
    close(lfd);
    Ddup_slot_step = saved_step;
    qj_set_sysroot("");
    testutil::remove_tree(root);
}

}  // namespace
