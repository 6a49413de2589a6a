// The AUTH_QJMO credential client against an in-test credential service on
// qvrsimd's TCP transport: redirects, redirect loops and chains, retries and
// the checks on the credential that comes back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "testutil/fresh_process.h"
#include "testutil/test_clock.h"

namespace {

// The pauses between tries, recorded and never waited for.
std::vector<int> Pauses;

constexpr unsigned long kExecd = 390113;
constexpr unsigned long kQvrd = 390103;
constexpr unsigned long kVersions = 20;

const unsigned char kKey[QJMO_KEY_SIZE] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// What the service answers to a call on (program, version).
struct Answer {
    int32_t kind;
    unsigned long prog = 0, vers = 0;  // redirect target
    int32_t code = 0;                  // error reply
    bool bad_checksum = false;
};
std::mutex g_mu;
std::function<Answer(unsigned long, unsigned long)> g_answer;
std::vector<std::pair<unsigned long, unsigned long>> g_calls;

std::vector<char> plain_cred(bool checksummed)
{
    std::vector<char> c(40);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<char>('a' + i % 26);
    std::memset(c.data() + 12, 0, 4);
    if (checksummed) {
        uint32_t sum = qjmo_cksum(c.data(), static_cast<uint32_t>(c.size()));
        unsigned char be[4] = {static_cast<unsigned char>(sum >> 24),
                               static_cast<unsigned char>(sum >> 16),
                               static_cast<unsigned char>(sum >> 8),
                               static_cast<unsigned char>(sum)};
        std::memcpy(c.data() + 12, be, 4);
    }
    return c;
}

void dispatch(svc_req *r, SVCXPRT *x)
{
    if (r->rq_proc == 0) {
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    }
    if (r->rq_proc == QJMO_PARMS) {
        // Echoes the caller's block back as the server's view of it.
        QJMO_PARMS_args args{};
        if (!svc_getargs(x, xdr_QJMO_PARMS_args, &args)) {
            __qjmo_svcerr_decode(x);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_calls.emplace_back(r->rq_prog, r->rq_vers);
        }
        qjmoparms_reply reply{};
        reply.kind = QJMO_REPLY_OK;
        reply.parms = args.parms;
        __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_qjmoparms_reply), &reply);
        svc_freeargs(x, xdr_QJMO_PARMS_args, &args);
        return;
    }
    if (r->rq_proc != QJMO_AUTH) {
        __qjmo_svcerr_noproc(x);
        return;
    }
    QJMO_AUTH_args args{};
    if (!svc_getargs(x, xdr_QJMO_AUTH_args, &args)) {
        __qjmo_svcerr_decode(x);
        return;
    }
    svc_freeargs(x, xdr_QJMO_AUTH_args, &args);
    Answer a;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_calls.emplace_back(r->rq_prog, r->rq_vers);
        a = g_answer(r->rq_prog, r->rq_vers);
    }
    qjmoauth_reply reply{};
    reply.kind = a.kind;
    qjmosvc_parms svc{};
    qjmoauth_ocred oc{};
    std::vector<char> cred = plain_cred(true);
    if (a.bad_checksum)
        cred[20] ^= 1;
    qjmo_encode_ocred(cred.data(), static_cast<uint32_t>(cred.size()), kKey);
    char host[] = "localhost", tcp[] = "tcp";
    if (a.kind == QJMO_REPLY_REDIRECT || a.kind == QJMO_REPLY_OK) {
        svc.host = host;
        svc.transport = tcp;
        svc.program = static_cast<uint32_t>(a.prog ? a.prog : 1234);
        svc.version = static_cast<uint32_t>(a.vers ? a.vers : 1);
        reply.svcparms = &svc;
    }
    if (a.kind == QJMO_REPLY_OK) {
        oc.length = static_cast<uint32_t>(cred.size());
        oc.bytes = cred.data();
        reply.ocred = &oc;
    }
    errinfo *err = nullptr;
    if (a.kind == QJMO_REPLY_ERR) {
        err = err_set(a.code / 10000, a.code % 10000);
        reply.err = err;
    }
    __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_qjmoauth_reply), &reply);
    err_free(err);
}

std::atomic<uint16_t> g_port{0};
unsigned short fallback_port(unsigned long prog, unsigned long vers, unsigned long prot)
{
    bool ours = (prog == kExecd || prog == kQvrd) && vers >= 1 && vers <= kVersions &&
                prot == IPPROTO_TCP;
    return ours ? g_port.load() : 0;
}

// One listening transport serving both daemons' programs, versions 1..20;
// the process's port cache (and, should the cache be dropped, the port
// mapper fall-back) points them at it.
class Service {
public:
    bool start()
    {
        thread_ = std::thread([this] { run(); });
        for (int i = 0; i < 6000 && port_ == 0 && !failed_; ++i)
            usleep(10000);
        if (port_ == 0)
            return false;
        g_port = port_.load();
        pmap_fallback(fallback_port);
        for (unsigned long v = 1; v <= kVersions; ++v)
            for (unsigned long p : {kExecd, kQvrd})
                if (!populate_pmaps(p, v, IPPROTO_TCP, port_, 0))
                    return false;
        return true;
    }
    ~Service()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run()
    {
        SVCXPRT *x = svc_tcp_create_loopback(AF_INET, 0, 0, 0);
        bool ok = x != nullptr;
        for (unsigned long v = 1; ok && v <= kVersions; ++v)
            ok = svc_register_and_auth(x, kExecd, v, dispatch, 0, 0) &&
                 svc_register_and_auth(x, kQvrd, v, dispatch, 0, 0);
        if (!ok) {
            failed_ = true;
            return;
        }
        port_ = x->xp_port;
        rpc_t_varp *b = get_rpc_t_varp();
        for (int rounds = 0; !stop_ && rounds < 6000; ++rounds) {
            int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 10);
            if (n > 0)
                svc_getreq_poll(b->svc_pollfd, n);
        }
    }

    std::thread thread_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> failed_{false}, stop_{false};
};

class QjmoClntTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << "no credential service thread";
        Pauses.clear();
        testutil::set_sleep([](int ms) { Pauses.push_back(ms); });
        qjmo_authinit(nullptr, "qvrstat", 7, kKey);
    }
    void TearDown() override
    {
        free(cred);
        if (svcparms)
            free_qjmosvc_parms(svcparms);
        err_free(err);
        testutil::set_sleep(nullptr);
    }
    void answer(std::function<Answer(unsigned long, unsigned long)> fn)
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_answer = std::move(fn);
        g_calls.clear();
    }
    size_t calls()
    {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_calls.size();
    }
    void fetch(CLIENT *client = nullptr)
    {
        err = qjmo_auth(nullptr, client, "qvrstat", nullptr, -1, nullptr, nullptr, &cred, &len,
                        &svcparms);
    }
    Service service;
    char *cred = nullptr;
    uint32_t len = 0;
    qjmosvc_parms *svcparms = nullptr;
    errinfo *err = nullptr;
};

TEST_F(QjmoClntTest, CredentialIssuedThroughOneRedirect)
{
    answer([](unsigned long prog, unsigned long vers) {
        if (prog == kExecd)
            return Answer{QJMO_REPLY_REDIRECT, kQvrd, 3};
        return Answer{prog == kQvrd && vers == 3 ? QJMO_REPLY_OK : QJMO_REPLY_ERR, 0, 0, 25005};
    });
    fetch();
    ASSERT_EQ(err, nullptr) << err->text;
    std::vector<char> want = plain_cred(true);
    ASSERT_EQ(len, want.size());
    EXPECT_EQ(0, std::memcmp(cred, want.data(), len));  // unscrambled
    ASSERT_NE(svcparms, nullptr);
    EXPECT_STREQ(svcparms->host, "localhost");
    std::lock_guard<std::mutex> lock(g_mu);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], std::make_pair(kExecd, 1ul));
    EXPECT_EQ(g_calls[1], std::make_pair(kQvrd, 3ul));
}

TEST_F(QjmoClntTest, RedirectLoopStops)
{
    // qvrexecd v1 -> qvrd v1 -> qvrexecd v1 again.
    answer([](unsigned long prog, unsigned long) {
        return prog == kExecd ? Answer{QJMO_REPLY_REDIRECT, kQvrd, 1}
                              : Answer{QJMO_REPLY_REDIRECT, kExecd, 1};
    });
    fetch();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(svcparms, nullptr);
    EXPECT_EQ(calls(), 2u);
}

TEST_F(QjmoClntTest, LongRedirectChainStops)
{
    // Every version sends on to the next: distinct targets, never a loop.
    answer([](unsigned long, unsigned long vers) {
        return Answer{QJMO_REPLY_REDIRECT, kExecd, vers + 1};
    });
    fetch();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(calls(), static_cast<size_t>(QJMO_MAX_REDIRECTS) + 1);
}

TEST_F(QjmoClntTest, RetryCountOnOwnConnection)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_ERR, 0, 0, 23005}; });
    fetch();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 23005);
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(calls(), 4u);
    EXPECT_EQ(Pauses, std::vector<int>(3, 10000));
}

TEST_F(QjmoClntTest, RetryCountOnCallersHandleThenOwn)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_ERR, 0, 0, 24005}; });
    CLIENT *client = __qjmo_clnt_create("localhost", kExecd, 1, "tcp");
    ASSERT_NE(client, nullptr);
    fetch(client);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 24005);
    EXPECT_EQ(calls(), 5u);
    clnt_destroy_with_auth(&client);
}

TEST_F(QjmoClntTest, FatalErrorEndsAtOnce)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_ERR, 0, 0, 25005}; });
    fetch();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 25005);
    EXPECT_EQ(calls(), 1u);
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(QjmoClntTest, ChecksumMismatchGivesNoCredential)
{
    answer([](unsigned long, unsigned long) {
        Answer a{QJMO_REPLY_OK};
        a.bad_checksum = true;
        return a;
    });
    fetch();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 85100);
    EXPECT_EQ(err->code, 25007);
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(svcparms, nullptr);
}

TEST_F(QjmoClntTest, ReauthWithoutCredentialFetches)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_OK}; });
    char *c = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(qjmo_reauth(nullptr, nullptr, &c, &n), 1);
    EXPECT_EQ(n, plain_cred(true).size());
    EXPECT_EQ(calls(), 1u);
    free(c);
}

TEST_F(QjmoClntTest, ParmsAsksLocalhostAndTakesIdentity)
{
    if (!testutil::in_fresh_process())  // the first server a thread names stays its own
        return;
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_OK}; });
    auto *identity = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    identity->user = strdup("bob");
    attr *attrs = nullptr;
    attrlist_set(&attrs, "caller note", "n1");
    qjmoauth_parms *parms = nullptr;
    err = qjmo_parms(nullptr, nullptr, "svcX", attrs, -1, identity, &parms);
    attrlist_free(attrs);
    ASSERT_EQ(err, nullptr) << err->text;
    ASSERT_NE(parms, nullptr);
    EXPECT_STREQ(attrlist_getvalue(parms->attrs, "caller note"), "n1");
    EXPECT_NE(attrlist_getvalue(parms->attrs, "locale"), nullptr);
    EXPECT_EQ(attrlist_getvalue(parms->attrs, "hostname"), nullptr);  // no server given
    EXPECT_EQ(parms->application, 7u);
    ASSERT_NE(parms->clientcred, nullptr);
    EXPECT_STREQ(parms->clientcred->user, "bob");
    EXPECT_EQ(calls(), 1u);
    free_qjmoauth_parms(parms);
}

int g_hook_calls = 0;
qjmoauth_reply *redirecting_hook(const char *, qjmoauth_parms *parms)
{
    ++g_hook_calls;
    if (!parms || !parms->user)
        return nullptr;
    auto *r = static_cast<qjmoauth_reply *>(calloc(1, sizeof(qjmoauth_reply)));
    auto *svc = static_cast<qjmosvc_parms *>(calloc(1, sizeof(qjmosvc_parms)));
    svc->host = strdup("localhost");
    svc->transport = strdup("tcp");
    svc->program = kQvrd;
    svc->version = 2;
    r->kind = QJMO_REPLY_REDIRECT;
    r->svcparms = svc;
    return r;
}
qjmoauth_reply *silent_hook(const char *, qjmoauth_parms *)
{
    ++g_hook_calls;
    return nullptr;
}

TEST_F(QjmoClntTest, ProviderHookRedirectsToService)
{
    g_hook_calls = 0;
    answer([](unsigned long prog, unsigned long vers) {
        return Answer{prog == kQvrd && vers == 2 ? QJMO_REPLY_OK : QJMO_REPLY_ERR, 0, 0, 25005};
    });
    qjmo_set_provider_hooks(redirecting_hook, nullptr, nullptr);
    fetch();
    qjmo_set_provider_hooks(nullptr, nullptr, nullptr);
    ASSERT_EQ(err, nullptr) << err->text;
    EXPECT_EQ(g_hook_calls, 1);  // not asked again after its redirect
    EXPECT_EQ(len, plain_cred(true).size());
    EXPECT_EQ(0, std::memcmp(cred, plain_cred(true).data(), len));
    EXPECT_EQ(calls(), 1u);
}

TEST_F(QjmoClntTest, ProviderHookWithoutReplyIsAuthError)
{
    g_hook_calls = 0;
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_OK}; });
    qjmo_set_provider_hooks(silent_hook, nullptr, nullptr);
    fetch();
    qjmo_set_provider_hooks(nullptr, nullptr, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code / 10000, 2);
    EXPECT_EQ(err->code % 1000, 7);
    EXPECT_EQ(g_hook_calls, 4);  // retried as any attempt without a caller's handle
    EXPECT_EQ(calls(), 0u);
}

TEST_F(QjmoClntTest, CallerAttributesNameTheProgramAndVersion)
{
    struct Row {
        const char *prog, *vers;
        unsigned long want_prog, want_vers;
    } rows[] = {
        {"390103", "2", kQvrd, 2},
        {"390103x", "3", kExecd, 3},  // not a decimal number: the default stays
        {nullptr, nullptr, kExecd, 1},
    };
    for (const Row &row : rows) {
        answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_OK}; });
        attr *attrs = nullptr;
        if (row.prog) {
            attrlist_set(&attrs, "auth program number", row.prog);
            attrlist_set(&attrs, "auth version number", row.vers);
        }
        char *c = nullptr;
        uint32_t n = 0;
        qjmosvc_parms *sp = nullptr;
        errinfo *e = qjmo_auth(nullptr, nullptr, "qvrstat", attrs, -1, nullptr, nullptr, &c, &n,
                               &sp);
        attrlist_free(attrs);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        err_free(e);
        free(c);
        if (sp)
            free_qjmosvc_parms(sp);
        std::lock_guard<std::mutex> lock(g_mu);
        ASSERT_EQ(g_calls.size(), 1u) << (row.prog ? row.prog : "none");
        EXPECT_EQ(g_calls[0], std::make_pair(row.want_prog, row.want_vers))
            << (row.prog ? row.prog : "none");
    }
}

// Hooks that answer a retryable error (severity 3) and meanwhile see the
// process abandon its work. The reply's record is the caller's to free.
errinfo *heap_error(int type, int number)
{
    auto *e = static_cast<errinfo *>(calloc(1, sizeof(errinfo)));
    err_dup2(err_set(type, number), e);
    return e;
}
qjmoauth_reply *quitting_auth_hook(const char *, qjmoauth_parms *)
{
    ++g_hook_calls;
    Quit = 1;
    auto *r = static_cast<qjmoauth_reply *>(calloc(1, sizeof(qjmoauth_reply)));
    r->kind = QJMO_REPLY_ERR;
    r->err = heap_error(2, 3005);
    return r;
}
qjmoparms_reply *quitting_parms_hook(const char *, qjmoauth_parms *)
{
    ++g_hook_calls;
    Quit = 1;
    auto *r = static_cast<qjmoparms_reply *>(calloc(1, sizeof(qjmoparms_reply)));
    r->kind = QJMO_REPLY_ERR;
    r->err = heap_error(2, 3005);
    return r;
}

TEST_F(QjmoClntTest, QuitEndsParmsTriesButNotTheFetch)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_OK}; });
    struct Row {
        bool parms;
        int hook_calls;
    } rows[] = {{true, 1}, {false, 4}};
    for (const Row &row : rows) {
        g_hook_calls = 0;
        errinfo *e = nullptr;
        if (row.parms) {
            qjmo_set_provider_hooks(nullptr, nullptr, quitting_parms_hook);
            qjmoauth_parms *parms = nullptr;
            e = qjmo_parms(nullptr, nullptr, "svcX", nullptr, -1, nullptr, &parms);
            if (parms)
                free_qjmoauth_parms(parms);
        } else {
            qjmo_set_provider_hooks(quitting_auth_hook, nullptr, nullptr);
            e = qjmo_auth(nullptr, nullptr, "qvrstat", nullptr, -1, nullptr, nullptr, &cred, &len,
                          &svcparms);
        }
        qjmo_set_provider_hooks(nullptr, nullptr, nullptr);
        Quit = 0;
        ASSERT_NE(e, nullptr) << "parms " << row.parms;
        EXPECT_EQ(e->code, 23005) << "parms " << row.parms;
        EXPECT_EQ(g_hook_calls, row.hook_calls) << "parms " << row.parms;
        err_free(e);
    }
    EXPECT_EQ(calls(), 0u);
}

// A credential service that takes connections and never answers, as a
// frozen server: its port stands for qvrexecd's version 1 while it lives.
class FrozenExecd {
public:
    FrozenExecd()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~FrozenExecd() { thaw(); }
    // For the calling thread (the port cache is a thread's).
    void stand_in() const { populate_pmaps(kExecd, 1, IPPROTO_TCP, port_, 0); }
    // Connections still waiting are reset: a client held for ever is let go.
    void thaw()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Runs fn on a thread of its own; false when it has not ended within the
// wall bound (a hang guard only: the frozen service is then thawed so that
// the thread ends). An error a thread made is its own: fn keeps its text.
template <typename Fn>
bool ends_within(FrozenExecd &frozen, int wall_seconds, Fn fn)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        frozen.stand_in();
        qjmo_authinit(nullptr, "qvrstat", 7, kKey);
        fn();
        done = true;
    });
    for (int i = 0; i < wall_seconds * 100 && !done; ++i)
        usleep(10000);
    const bool ended = done;
    if (!ended)
        frozen.thaw();
    t.join();
    return ended;
}

// The service frozen and the thread bound at 3 s: the exchange, attempts and
// pauses together, fails within it, naming the server; it is not tried again
// past the bound. Time moves here only by the pauses (each reply's wait is
// real and bounded by the same 3 s), so the pauses are what is measured.
TEST_F(QjmoClntTest, AFrozenServiceFailsTheExchangeWithinTheThreadsBound)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_OK}; });
    FrozenExecd frozen;
    ASSERT_NE(frozen.port(), 0);
    int64_t slept = -1, left_bound = -1;
    std::string said;
    const bool ended = ends_within(frozen, 120, [&] {
        testutil::SleepMovesClock clock;
        rpc_set_thread_auth_wait(3);
        fetch();
        rpc_set_thread_auth_wait(0);
        slept = clock.slept();
        left_bound = get_rpc_t_varp()->wait_until_us;
        said = err ? (err->text ? err->text : "") + std::string(" ") + std::to_string(err->code)
                   : "";
        err_free(err);
        err = nullptr;
    });
    ASSERT_TRUE(ended) << "the exchange did not end";
    EXPECT_FALSE(said.empty());
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(calls(), 0u);
    EXPECT_LE(slept, 3000);
    EXPECT_NE(said.find("localhost"), std::string::npos) << said;
    // No bound left on the thread once the exchange is over.
    EXPECT_EQ(left_bound, 0);
}

// Errors worth another attempt, the thread bound at 15 s: the pauses (10 s
// each, on the product's clock) are cut to the bound and no attempt starts
// once it has passed.
TEST_F(QjmoClntTest, RetriesEndByTheThreadsBound)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_ERR, 0, 0, 23005}; });
    testutil::SleepMovesClock clock;
    rpc_set_thread_auth_wait(15);
    fetch();
    rpc_set_thread_auth_wait(0);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 23005);
    EXPECT_EQ(calls(), 2u);
    EXPECT_EQ(clock.slept(), 15000);
    EXPECT_EQ(get_rpc_t_varp()->wait_until_us, 0);
}

// Without a thread bound a caller's handle that waits without end still
// waits no longer than the creation time-out while the exchange uses it.
TEST_F(QjmoClntTest, ACallersEndlessHandleWaitsTheCreationTimeOut)
{
    answer([](unsigned long, unsigned long) { return Answer{QJMO_REPLY_OK}; });
    FrozenExecd frozen;
    ASSERT_NE(frozen.port(), 0);
    frozen.stand_in();
    CLIENT *client = __qjmo_clnt_create("localhost", kExecd, 1, "tcp");
    populate_pmaps(kExecd, 1, IPPROTO_TCP, g_port.load(), 0);
    ASSERT_NE(client, nullptr);
    CLNT_CONTROL(client, CLSET_TIMEOUT, nullptr);
    const int64_t process = get_rpc_p_varp()->auth_create_timeout;
    rpc_set_auth_create_timeout(1);
    bool failed = false;
    const bool ended = ends_within(frozen, 120, [&] {
        fetch(client);
        failed = err != nullptr;
        err_free(err);
        err = nullptr;
    });
    rpc_set_auth_create_timeout(process);
    EXPECT_TRUE(ended) << "the caller's handle waited without end";
    EXPECT_TRUE(failed);
    int state = -1;
    ASSERT_TRUE(CLNT_CONTROL(client, CLGET_TIMEOUT_STATE, &state));
    EXPECT_EQ(state, CLNT_TIMEOUT_NONE);  // its own setting is back
    clnt_destroy_with_auth(&client);
}

TEST(QjmoClntSettings, UnknownAppidFailsWithoutConnecting)
{
    if (!testutil::in_fresh_process())  // the service settings are the process's
        return;
    char *c = nullptr;
    uint32_t n = 0;
    qjmosvc_parms *svc = nullptr;
    errinfo *e = qjmo_auth(nullptr, nullptr, "qvrstat", nullptr, -1, nullptr, nullptr, &c, &n,
                           &svc);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code % 1000, 7);
    EXPECT_EQ(e->code / 10000, 2);
    EXPECT_EQ(c, nullptr);
    err_free(e);
}

TEST(QjmoClntSettings, ServiceInfoAndOverride)
{
    if (!testutil::in_fresh_process())  // the service settings are the process's
        return;
    unsigned char key[QJMO_KEY_SIZE];
    for (unsigned i = 0; i < QJMO_KEY_SIZE; ++i)
        key[i] = static_cast<unsigned char>(0xa0 + i);
    qjmo_authinit("alpha", "svc1", 12, key);
    qjmo_authinit("beta", nullptr, -1, nullptr);
    EXPECT_STREQ(get_for_server(), "beta");
    char *host = nullptr, *service = nullptr;
    int32_t appid = 0;
    unsigned char buf[40];
    std::memset(buf, 0xee, sizeof buf);
    qjmo_auth_get_service_info(&host, &service, &appid, buf, sizeof buf);
    EXPECT_STREQ(host, "alpha");  // the first host ever set stays
    EXPECT_STREQ(service, "svc1");
    EXPECT_EQ(appid, 12);
    EXPECT_EQ(0, std::memcmp(buf, key, QJMO_KEY_SIZE));
    EXPECT_EQ(buf[QJMO_KEY_SIZE], 0xee);
    free(host);
    free(service);
    std::memset(buf, 0xee, sizeof buf);
    qjmo_auth_get_service_info(nullptr, nullptr, nullptr, buf, 4);
    EXPECT_EQ(buf[3], key[3]);
    EXPECT_EQ(buf[4], 0xee);

    qjmo_authoverride(nullptr, nullptr, 99, nullptr);
    EXPECT_EQ(get_for_server(), nullptr);
    EXPECT_EQ(qjmo_auth_get_appid(), 12);
    qjmo_auth_get_service_info(nullptr, &service, nullptr, nullptr, 0);
    EXPECT_EQ(service, nullptr);
}

TEST(QjmoClntSettings, UserObjectFormats)
{
    char buf[64];
    EXPECT_STREQ(rap_format_user_object(buf, sizeof buf, 1, "ann", "h1"), "user=ann,host=h1");
    EXPECT_STREQ(rap_format_user_object(buf, sizeof buf, 2, "ops", "h1"), "group=ops,host=h1");
    EXPECT_STREQ(rap_format_user_object(buf, sizeof buf, 3, "ann", "h1"), "ann@h1");
    EXPECT_STREQ(rap_format_user_object(buf, 5, 3, "ann", "h1"), "ann@");
}

}  // namespace
