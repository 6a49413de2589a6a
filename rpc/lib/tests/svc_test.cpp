// Service side with in-memory transports: the transport table, service
// registration, dispatch and its error replies, authentication of received
// calls, the poll loop, caller host names (with the resolver simulation
// file), the wake-up pipe, the child process list and the svcinfo wire form.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/net/qjnamecache.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/net/qjresolv.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/svc/svc_run.h"
#include "rpc/lib/auth/svcauth.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/fresh_process.h"

namespace {

// In decimal this is 536875572, the number written out in the expected message texts of
// ProgramAndVersionReplies; a new value has to be changed there too, and 536875573 for kProg + 1.
constexpr unsigned long kProg = 0x20001234;

// One queued request; cred holds the raw body bytes of the credential, so a test can send
// malformed ones.
struct Call {
    unsigned long prog, vers, proc;
    int32_t flavor;
    std::string cred;
};

// What the server answered, copied out of the reply message. Fields that the kind of reply does
// not carry keep their defaults, so why stays -1 on an accepted reply and verf_flavor stays -1 on
// a denied one.
struct Reply {
    int32_t rp_stat = -1;
    int32_t stat = -1;  // accept or reject status
    uint64_t low = 0, high = 0;
    int32_t why = -1;
    int32_t verf_flavor = -1;
    std::string results;  // SUCCESS: the encoded results
};

struct Fake;
Fake *fake_of(SVCXPRT *x);

// A transport without a socket. The server sees just the embedded x, and the operations get back
// to the surrounding object through fake_of. Requests come from calls, and replies, control
// requests and destructions are recorded for the test to inspect.
struct Fake {
    SVCXPRT x{};
    std::deque<Call> calls;
    std::vector<Reply> replies;
    // Reported by fake_stat once calls is empty; set it to XPRT_DIED to act as a connection that
    // closes after its last request.
    int status = XPRT_IDLE;
    int destroyed = 0;
    // The block given to the last destroy call, null when the destroy came without one.
    rpc_t_varp *destroy_block = nullptr;
    std::vector<int> controls;
    char body[MAX_AUTH_BYTES];

    Fake(int fd, const char *peer = "127.0.0.1");
    void call(unsigned long prog, unsigned long vers, unsigned long proc,
              int32_t flavor = AUTH_NONE, std::string cred = {})
    {
        calls.push_back({prog, vers, proc, flavor, std::move(cred)});
    }
};

// Hands over the oldest queued call and answers FALSE when none is left. The credential is copied
// to where cb_cred.oa_base already points, so the caller must have set up that buffer, as
// SvcDispatch::SetUp does.
bool_t fake_recv(SVCXPRT *x, rpc_msg *m)
{
    Fake *f = fake_of(x);
    if (f->calls.empty())
        return FALSE;
    Call c = f->calls.front();
    f->calls.pop_front();
    m->rm_xid = 7;
    m->rm_direction = CALL;
    // The RPC protocol version, which is 2.
    m->rm_call.cb_rpcvers = 2;
    m->rm_call.cb_prog = c.prog;
    m->rm_call.cb_vers = c.vers;
    m->rm_call.cb_proc = c.proc;
    m->rm_call.cb_cred.oa_flavor = c.flavor;
    m->rm_call.cb_cred.oa_length = static_cast<uint32_t>(c.cred.size());
    std::memcpy(m->rm_call.cb_cred.oa_base, c.cred.data(), c.cred.size());
    m->rm_call.cb_verf.oa_flavor = AUTH_NONE;
    m->rm_call.cb_verf.oa_length = 0;
    return TRUE;
}

// While requests are queued the answer is XPRT_MOREREQS whatever status says, so one readiness
// event is enough to have the whole queue served.
int fake_stat(SVCXPRT *x)
{
    Fake *f = fake_of(x);
    return f->calls.empty() ? f->status : XPRT_MOREREQS;
}

// Everything of interest is copied before returning, because the results pointer may refer to a
// local variable of the dispatch function, as it does in dispatch_a.
bool_t fake_reply(SVCXPRT *x, rpc_msg *m)
{
    Reply r;
    r.rp_stat = m->rm_reply.rp_stat;
    if (r.rp_stat == MSG_ACCEPTED) {
        r.stat = m->acpted_rply.ar_stat;
        r.verf_flavor = m->acpted_rply.ar_verf.oa_flavor;
        if (r.stat == PROG_MISMATCH) {
            r.low = m->acpted_rply.ar_vers.low;
            r.high = m->acpted_rply.ar_vers.high;
        } else if (r.stat == SUCCESS && m->acpted_rply.ar_results.proc) {
            // The results are run through their own encoder into memory, so tests compare wire
            // bytes. If encoding fails, for instance because the results exceed this buffer,
            // r.results stays empty.
            char buf[4096];
            XDR xdrs;
            __qjmo_xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
            if (m->acpted_rply.ar_results.proc(&xdrs, m->acpted_rply.ar_results.where))
                r.results.assign(buf, XDR_GETPOS(&xdrs));
            XDR_DESTROY(&xdrs);
        }
    } else {
        r.stat = m->rjcted_rply.rj_stat;
        r.why = m->rjcted_rply.rj_why;
    }
    fake_of(x)->replies.push_back(r);
    return TRUE;
}

bool_t fake_control(SVCXPRT *x, int request, void *)
{
    fake_of(x)->controls.push_back(request);
    return TRUE;
}

// Takes the transport out of the table of the given block, or without a block through the call
// that names none. The memory is not released, since the Fake belongs to the test, which reads the
// counters afterwards.
void fake_destroy(SVCXPRT *x, rpc_t_varp *block)
{
    if (block)
        xprt_unregister_varp(x, block);
    else
        __qjmo_xprt_unregister(x);
    Fake *f = fake_of(x);
    ++f->destroyed;
    f->destroy_block = block;
}

// The entries are positional and must follow the member order of svc_xprt_ops. svc_dummy1 fills
// the two places for which the tests need no behaviour of their own.
const svc_xprt_ops Fake_ops = {fake_recv,  fake_stat,    svc_dummy1,  fake_reply,
                               svc_dummy1, fake_control, fake_destroy};

// Steps back from the member to the object that contains it, which is valid only for an SVCXPRT
// that lives inside a Fake.
Fake *fake_of(SVCXPRT *x)
{
    return reinterpret_cast<Fake *>(reinterpret_cast<char *>(x) - offsetof(Fake, x));
}

void set_peer(SVCXPRT *x, const char *peer)
{
    std::memset(&x->xp_raddr, 0, sizeof x->xp_raddr);
    if (std::strchr(peer, ':')) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&x->xp_raddr);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, peer, &a->sin6_addr);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&x->xp_raddr);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, peer, &a->sin_addr);
        // 1023 is the highest privileged port. The IPv6 branch leaves the port at zero.
        a->sin_port = htons(1023);
    }
}

// Registration is left to the tests, as some need a transport that is not in the table.
Fake::Fake(int fd, const char *peer)
{
    x.xp_sock = fd;
    x.xp_ops = &Fake_ops;
    set_peer(&x, peer);
}

// Dispatch functions: each answers with the request it saw.
svc_req Last_req;
// A plain structure copy whose name and group pointers still lead into storage of the request.
// Last_machname and Last_gids hold real copies and are the ones to check after the dispatch has
// returned.
authunix_parms Last_unix;
std::string Last_machname;
std::vector<uint32_t> Last_gids;
// Counts the calls of dispatch_a only; tests set it to zero before the step they measure.
int Dispatched = 0;

bool_t xdr_proc(XDR *xdrs, void *p)
{
    return __qjmo_xdr_u_long(xdrs, static_cast<unsigned long *>(p));
}

// Echoes the procedure number as its result, so a call of procedure 9 is answered with the four
// bytes 00 00 00 09. The credential is read as authunix_parms only for AUTH_UNIX, the one flavour
// here for which that type applies.
void dispatch_a(svc_req *r, SVCXPRT *x)
{
    ++Dispatched;
    Last_req = *r;
    if (r->rq_cred.oa_flavor == AUTH_UNIX) {
        Last_unix = *static_cast<authunix_parms *>(r->rq_clntcred);
        Last_machname = Last_unix.aup_machname;
        Last_gids.assign(Last_unix.aup_gids, Last_unix.aup_gids + Last_unix.aup_len);
    }
    unsigned long proc = r->rq_proc;
    __qjmo_svc_sendreply(x, xdr_proc, &proc);
}

// Refuses every procedure. Being a different function from dispatch_a, it also serves to provoke a
// conflicting registration.
void dispatch_b(svc_req *, SVCXPRT *x)
{
    __qjmo_svcerr_noproc(x);
}

// Builds big-endian words by hand, so expected bytes do not depend on the XDR code under test:
// 0x01020304 becomes the bytes 1, 2, 3, 4.
std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

// AUTH_UNIX body as RFC 5531 lays it out.
std::string unix_cred(const std::string &machine, uint32_t uid, uint32_t gid,
                      const std::vector<uint32_t> &gids, int64_t count = -1)
{
    // The fields are stamp, machine name, uid, gid, group count and groups. With machine "m" and
    // no groups that makes 24 bytes: 4 stamp, 4 length, 4 padded name and three words.
    std::string s = be32(12345) + be32(static_cast<uint32_t>(machine.size())) + machine;
    // XDR pads opaque data to a multiple of four: "m" gets three zero bytes, "sent.example" with
    // its 12 gets none.
    s.append(xdr_rndup(static_cast<uint32_t>(machine.size())) - machine.size(), '\0');
    // A negative count means the true number of groups. Any other value is sent as given, which
    // lets a test announce more groups than the body holds.
    s += be32(uid) + be32(gid) +
         be32(count < 0 ? static_cast<uint32_t>(gids.size()) : static_cast<uint32_t>(count));
    for (uint32_t g : gids)
        s += be32(g);
    return s;
}

// Standard error of the block, for the posted messages.
class StderrCapture {
public:
    // Works on the descriptor and not on the stream, so direct writes to descriptor 2 are caught
    // as well. The flush first sends earlier buffered output to its old destination.
    StderrCapture()
    {
        std::fflush(stderr);
        char path[] = "/tmp/svc_test_errXXXXXX";
        fd_ = mkstemp(path);
        // Only the name goes away; the open descriptor keeps the file usable, and nothing is left
        // behind in /tmp.
        unlink(path);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture and returns what was written, so later output goes to the real standard
    // error again.
    std::string text()
    {
        restore();
        std::string s;
        // Descriptor 2 was a duplicate of fd_ and shares its file offset, which now stands at the
        // end of the output; without the rewind the read would find nothing.
        lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

private:
    void restore()
    {
        // saved_ doubles as the flag that the capture is active, so the destructor does nothing
        // after text() has already restored the stream.
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};

// A thread with its own RPC block, for table states a used block cannot show.
template <typename F>
void in_fresh_thread(F f)
{
    // The join lets callers capture locals by reference and look at them once the thread is gone.
    // An ASSERT that fails inside f leaves only f, not the test around it.
    std::thread t(f);
    t.join();
}

}  // namespace

// ---- transport table -----------------------------------------------------------------

TEST(SvcTable, RegisterUnregisterAndLimits)
{
    in_fresh_thread([] {
        rpc_t_varp *b = get_rpc_t_varp();
        Fake a(100);
        errno = 0;
        EXPECT_EQ(xprt_unregister_varp(&a.x, b), 0);  // no table yet
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(svc_register_and_auth(&a.x, kProg, 1, dispatch_a, 0, 0), 0);
        EXPECT_EQ(errno, EINVAL);

        // The table keeps pointers to the transports, so they are allocated one by one; objects
        // held directly in the vector would move when it grows.
        std::vector<std::unique_ptr<Fake>> fakes;
        for (int i = 0; i < SVC_MAX_XPRTS; ++i) {
            // Descriptor 1000 + i in slot i makes a slot easy to check: slot 17 must hold 1017.
            fakes.push_back(std::make_unique<Fake>(1000 + i));
            ASSERT_EQ(xprt_register_varp(&fakes.back()->x, b), 1) << i;
        }
        EXPECT_EQ(b->svc_max_pollfd, SVC_MAX_XPRTS);
        EXPECT_NE(b->svc_spare_sock, -1);
        errno = 0;
        // Each slot is taken, so one more transport is refused with EMFILE.
        EXPECT_EQ(xprt_register_varp(&a.x, b), 0);
        EXPECT_EQ(errno, EMFILE);
        EXPECT_EQ(b->svc_pollfd[17].fd, 1017);
        EXPECT_EQ(b->svc_pollfd[17].events, POLLIN | POLLRDNORM);
        EXPECT_EQ(xprt_find(&fakes[17]->x), &fakes[17]->x);
        EXPECT_EQ(xprt_find(&a.x), nullptr);

        // Emptying slots from the top down to 10, leaving a hole at 5.
        EXPECT_EQ(xprt_unregister_varp(&fakes[5]->x, b), 1);
        // svc_max_pollfd is one past the highest slot in use, not the number of transports, so a
        // hole in the middle leaves it alone.
        EXPECT_EQ(b->svc_max_pollfd, SVC_MAX_XPRTS);
        for (int i = 11; i < SVC_MAX_XPRTS - 1; ++i)
            ASSERT_EQ(xprt_unregister_varp(&fakes[i]->x, b), 1);
        EXPECT_EQ(b->svc_max_pollfd, SVC_MAX_XPRTS);
        // The top slot was the only one in use above 10. Clearing it makes the limit fall past the
        // whole empty stretch at once, to 11, with slots 0 to 4 and 6 to 10 still filled.
        EXPECT_EQ(xprt_unregister_varp(&fakes[SVC_MAX_XPRTS - 1]->x, b), 1);
        EXPECT_EQ(b->svc_max_pollfd, 11);
        EXPECT_EQ(b->svc_pollfd[SVC_MAX_XPRTS - 1].fd, -1);
        errno = 0;
        EXPECT_EQ(xprt_unregister_varp(&fakes[SVC_MAX_XPRTS - 1]->x, b), 0);
        EXPECT_EQ(errno, EBADF);

        // Registered already, above the hole: refused, never entered twice.
        errno = 0;
        EXPECT_EQ(xprt_register_varp(&fakes[8]->x, b), 0);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(b->svc_xports[5], nullptr);
        EXPECT_EQ(xprt_register_varp(&a.x, b), 1);
        EXPECT_EQ(b->svc_xports[5], &a.x);  // the first empty slot
        // Slots 0 to 10 are full again now that a fills the hole. They are emptied by hand because
        // the end of the thread destroys whatever is still registered, and these objects are gone
        // by then.
        for (int i = 0; i <= 10; ++i)
            xprt_unregister_varp(b->svc_xports[i], b);
        EXPECT_EQ(b->svc_max_pollfd, 0);
    });
}

TEST(SvcTable, ThreadEndDestroysRemainingTransports)
{
    // Declared outside the thread, since they are destroyed by its end and examined after that.
    Fake a(50), c(51);
    in_fresh_thread([&] {
        ASSERT_EQ(__qjmo_xprt_register(&a.x), 1);
        ASSERT_EQ(__qjmo_xprt_register(&c.x), 1);
        ASSERT_EQ(svc_register_and_auth(&a.x, kProg, 1, dispatch_a, 0, 0), 1);
        // The handler context, the pending reply and its data are allocated with malloc and calloc
        // and not released here: the end of the thread takes them over and must leave the pointers
        // null.
        a.x.xp_handler_ctx = std::malloc(32);
        a.x.xp_handler = [](SVCXPRT *) {};
        a.x.xp_pending = static_cast<svc_pending_reply *>(
            std::calloc(1, sizeof(svc_pending_reply)));
        a.x.xp_pending->pr_data = static_cast<char *>(std::malloc(16));
    });
    EXPECT_EQ(a.destroyed, 1);
    EXPECT_EQ(c.destroyed, 1);
    // The cleanup names its block explicitly, which fake_destroy then uses for the unregistration.
    EXPECT_NE(a.destroy_block, nullptr);
    EXPECT_EQ(a.x.xp_handler, nullptr);
    EXPECT_EQ(a.x.xp_handler_ctx, nullptr);
    EXPECT_EQ(a.x.xp_pending, nullptr);
}

// ---- registration ----------------------------------------------------------------------

TEST(SvcRegister, SameFunctionOnceOtherFunctionRefused)
{
    in_fresh_thread([] {
        rpc_t_varp *b = get_rpc_t_varp();
        Fake a(10);
        ASSERT_EQ(__qjmo_xprt_register(&a.x), 1);
        EXPECT_EQ(svc_register_and_auth(&a.x, kProg, 1, dispatch_a, 0, 0), 1);
        // Repeating a registration with the same function succeeds without a second entry, even
        // with a different last argument. A different function for the same program and version is
        // refused.
        EXPECT_EQ(svc_register_and_auth(&a.x, kProg, 1, dispatch_a, 0, 1), 1);
        EXPECT_EQ(svc_register_and_auth(&a.x, kProg, 1, dispatch_b, 0, 0), 0);
        EXPECT_EQ(svc_register_and_auth(&a.x, kProg, 2, dispatch_b, 0, 0), 1);
        int n = 0;
        for (svc_callout *s = b->svc_head; s; s = s->sc_next)
            ++n;
        // One entry for version 1 and one for version 2; neither the repeated nor the refused
        // registration added any.
        EXPECT_EQ(n, 2);
        EXPECT_EQ(b->svc_head->sc_vers, 2u);  // newest first
        __qjmo_xprt_unregister(&a.x);
    });
}

TEST(SvcRegister, PortMapperFailureKeepsTheEntryAndAnswersZero)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7938);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Where something listens on this port the registration below might succeed, so the test is
    // skipped there.
    bool own_pmap = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (own_pmap)
        GTEST_SKIP() << "a port mapper answers on 7938 here";
    in_fresh_thread([] {
        rpc_t_varp *b = get_rpc_t_varp();
        Fake x(11);
        x.x.xp_port = 4242;
        ASSERT_EQ(__qjmo_xprt_register(&x.x), 1);
        // A protocol other than 0 asks for the port mapper too. That step fails, hence the 0, but
        // the local entry for version 5 is already in the list and stays.
        EXPECT_EQ(__qjmo_svc_register(&x.x, kProg, 5, dispatch_a, IPPROTO_TCP), 0);
        ASSERT_NE(b->svc_head, nullptr);
        EXPECT_EQ(b->svc_head->sc_vers, 5u);
        // Protocol 0 leaves the port mapper out, so this registration succeeds.
        EXPECT_EQ(svc_register_and_auth(&x.x, kProg, 6, dispatch_a, 0, 0), 1);
        // Removes only the given version; version 6 must remain as the sole entry.
        __qjmo_svc_unregister(kProg, 5);
        ASSERT_NE(b->svc_head, nullptr);
        EXPECT_EQ(b->svc_head->sc_vers, 6u);
        EXPECT_EQ(b->svc_head->sc_next, nullptr);
        __qjmo_xprt_unregister(&x.x);
    });
}

// ---- dispatch ------------------------------------------------------------------------------

class SvcDispatch : public ::testing::Test {
protected:
    // Versions 1 and 2 of kProg and version 4 of kProg + 1 are the basis for every mismatch range
    // expected below. TearDown takes out only the transport; service entries that remain do no
    // harm, as registering the same function again is accepted.
    void SetUp() override
    {
        ASSERT_EQ(__qjmo_xprt_register(&f.x), 1);
        ASSERT_EQ(svc_register_and_auth(&f.x, kProg, 1, dispatch_a, 0, 0), 1);
        ASSERT_EQ(svc_register_and_auth(&f.x, kProg, 2, dispatch_a, 0, 0), 1);
        ASSERT_EQ(svc_register_and_auth(&f.x, kProg + 1, 4, dispatch_b, 0, 0), 1);
        // One area holds both bodies, the credential first and the verifier MAX_AUTH_BYTES after
        // it. fake_recv writes into it, so it must be in place before the first dispatch.
        bodies.resize(SVC_CREDAREA_SIZE);
        msg.rm_call.cb_cred.oa_base = bodies.data();
        msg.rm_call.cb_verf.oa_base = bodies.data() + MAX_AUTH_BYTES;
        Dispatched = 0;
    }
    void TearDown() override { __qjmo_xprt_unregister(&f.x); }

    // Sends one request through the whole of svc_dispatch and returns its answer. Exactly one new
    // reply is required, so both a lost and a doubled answer fail the test.
    Reply run(unsigned long prog, unsigned long vers, unsigned long proc,
              int32_t flavor = AUTH_NONE, std::string cred = {})
    {
        f.call(prog, vers, proc, flavor, std::move(cred));
        size_t before = f.replies.size();
        svc_dispatch(&f.x, &msg);
        EXPECT_EQ(f.replies.size(), before + 1);
        return f.replies.empty() ? Reply{} : f.replies.back();
    }

    Fake f{20};
    std::vector<char> bodies;
    rpc_msg msg{};
};

TEST_F(SvcDispatch, ProgramAndVersionReplies)
{
    // The ranges follow from SetUp: version 3 of kProg is answered with 1 to 2, and version 2 of
    // kProg + 1 with 4 to 4, which also selects the message for a single version. A request for
    // version 0 gets the same reply but is reported only when Debug is set.
    struct Case {
        unsigned long prog, vers;
        int debug;
        int32_t stat;
        uint64_t low, high;
        const char *message;  // expected on standard error, or "" for none
    } cases[] = {
        {kProg, 1, 0, SUCCESS, 0, 0, ""},
        {kProg, 2, 0, SUCCESS, 0, 0, ""},
        {kProg, 3, 0, PROG_MISMATCH, 1, 2,
         "Client request for program `536875572' version `3' procedure `9' but the server only "
         "had versions `1' to `2' of this program.\n"},
        {kProg, 0, 0, PROG_MISMATCH, 1, 2, ""},
        {kProg, 0, 1, PROG_MISMATCH, 1, 2, "version `0' procedure `9'"},
        {kProg + 1, 2, 0, PROG_MISMATCH, 4, 4,
         "Client request for program `536875573' version `2' procedure `9' but the server only "
         "had version `4' of this program.\n"},
        {kProg + 2, 1, 0, PROG_UNAVAIL, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.prog << "/" << c.vers << " debug " << c.debug);
        Debug = c.debug;
        std::string err;
        Reply r;
        {
            StderrCapture cap;
            r = run(c.prog, c.vers, 9);
            err = cap.text();
        }
        // Debug is global, so it is put back before the checks.
        Debug = 0;
        EXPECT_EQ(r.rp_stat, MSG_ACCEPTED);
        EXPECT_EQ(r.stat, c.stat);
        EXPECT_EQ(r.verf_flavor, AUTH_NONE);
        if (c.stat == PROG_MISMATCH) {
            EXPECT_EQ(r.low, c.low);
            EXPECT_EQ(r.high, c.high);
        }
        if (c.stat == SUCCESS) {
            // dispatch_a returns the procedure number, here 9, as one encoded word.
            EXPECT_EQ(r.results, be32(9));
            EXPECT_EQ(Last_req.rq_vers, c.vers);
            EXPECT_EQ(Last_req.rq_xprt, &f.x);
        }
        if (c.message[0] == '\0') {
            // "8835" is the common start of both message numbers, so this rules out either of
            // them.
            EXPECT_EQ(err.find("8835"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            // 88352 reports a single supported version, 88353 a range.
            EXPECT_NE(err.find(c.low == c.high ? "88352:" : "88353:"), std::string::npos) << err;
        }
    }
}

TEST_F(SvcDispatch, ErrorRepliesOfTheServiceFunctions)
{
    struct Case {
        void (*fn)(SVCXPRT *);
        int32_t stat;
    } cases[] = {
        {__qjmo_svcerr_noprog, PROG_UNAVAIL},
        {__qjmo_svcerr_noproc, PROC_UNAVAIL},
        {__qjmo_svcerr_decode, GARBAGE_ARGS},
        {__qjmo_svcerr_systemerr, SYSTEM_ERR},
    };
    for (const Case &c : cases) {
        c.fn(&f.x);
        ASSERT_FALSE(f.replies.empty());
        EXPECT_EQ(f.replies.back().rp_stat, MSG_ACCEPTED);
        EXPECT_EQ(f.replies.back().stat, c.stat);
    }
    // Kept out of the table because this one denies the call and gives a reason, while the others
    // accept it with an error status.
    __qjmo_svcerr_weakauth(&f.x);
    EXPECT_EQ(f.replies.back().rp_stat, MSG_DENIED);
    EXPECT_EQ(f.replies.back().stat, AUTH_ERROR);
    EXPECT_EQ(f.replies.back().why, AUTH_TOOWEAK);
    // The same PROC_UNAVAIL, this time reached through the dispatcher and dispatch_b.
    EXPECT_EQ(run(kProg + 1, 4, 1).stat, PROC_UNAVAIL);
}

TEST_F(SvcDispatch, CredentialFlavoursFromLoopbackAndRemotePeers)
{
    // Without a configured table the peer address decides: loopback callers get in, also in the
    // mapped IPv6 form, and remote ones are too weak even with AUTH_UNIX. Switching the check off
    // admits a remote AUTH_NONE, but RPCSEC_GSS is still refused, with AUTH_REJECTEDCRED.
    struct Case {
        const char *peer;
        int32_t flavor;
        int disabled;
        int32_t why;  // -1: dispatched
    } cases[] = {
        {"127.0.0.1", AUTH_NONE, 0, -1},
        {"::1", AUTH_NONE, 0, -1},
        {"::ffff:127.0.0.1", AUTH_NONE, 0, -1},
        {"198.51.100.1", AUTH_NONE, 0, AUTH_TOOWEAK},
        {"2001:db8::1", AUTH_NONE, 0, AUTH_TOOWEAK},
        {"198.51.100.1", AUTH_UNIX, 0, AUTH_TOOWEAK},
        // Flavours without method bits are never in the mask.
        {"127.0.0.1", AUTH_SHORT, 0, AUTH_TOOWEAK},
        {"127.0.0.1", AUTH_QJMO, 0, AUTH_BADCRED},   // an empty body is malformed
        {"127.0.0.1", RPCSEC_GSS, 0, AUTH_BADCRED},  // an empty credential does not decode
        {"127.0.0.1", 4711, 0, AUTH_TOOWEAK},
        {"198.51.100.1", AUTH_NONE, 1, -1},
        {"198.51.100.1", RPCSEC_GSS, 1, AUTH_REJECTEDCRED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.peer << " flavour " << c.flavor);
        set_peer(&f.x, c.peer);
        svcauth_disable_auth_check(c.disabled);
        Dispatched = 0;
        // Only AUTH_UNIX gets a body. The empty one is intended for the other flavours, as it
        // brings out AUTH_BADCRED for those that pass the mask.
        std::string cred = c.flavor == AUTH_UNIX ? unix_cred("m", 1, 1, {}) : "";
        Reply r = run(kProg, 1, 3, c.flavor, cred);
        // The switch outlives the call, so it is turned back on before the next case runs.
        svcauth_disable_auth_check(0);
        if (c.why < 0) {
            EXPECT_EQ(Dispatched, 1);
            EXPECT_EQ(r.stat, SUCCESS);
            EXPECT_EQ(Last_req.rq_cred.oa_flavor, c.flavor);
        } else {
            EXPECT_EQ(Dispatched, 0);
            EXPECT_EQ(r.rp_stat, MSG_DENIED);
            EXPECT_EQ(r.stat, AUTH_ERROR);
            EXPECT_EQ(r.why, c.why);
        }
    }
}

TEST_F(SvcDispatch, AuthUnixBodyChecksAndLoopbackHostName)
{
    char local[256];
    qj_getlocalhost(local, sizeof local);
    // These sit on either side of the group limit: 512 groups are accepted and 513 are not. The
    // name has the same kind of edge between 255 and 256 characters.
    std::vector<uint32_t> g512(512, 7), g513(513, 7);
    // The malformed bodies must be refused before the dispatch function runs. The one cut to 16 of
    // its 24 bytes ends after the uid, with gid and group count missing.
    struct Case {
        std::string cred;
        bool ok;
    } cases[] = {
        {unix_cred("sent.example", 0, 0, {3, 0, 5}), true},
        {unix_cred(std::string(255, 'm'), 4, 5, g512), true},
        {unix_cred("m", 4, 5, g513), false},
        {unix_cred(std::string(256, 'm'), 4, 5, {}), false},
        {unix_cred("m", 4, 5, {1, 2}, 3), false},             // count beyond the body
        {unix_cred("m", 4, 5, {}, -1).substr(0, 16), false},  // cut short
        {unix_cred("m", 4, 5, {}, 0x80000000u), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cred.size());
        Dispatched = 0;
        Reply r = run(kProg, 1, 0, AUTH_UNIX, c.cred);
        if (!c.ok) {
            EXPECT_EQ(r.why, AUTH_BADCRED);
            EXPECT_EQ(Dispatched, 0);
        } else {
            EXPECT_EQ(r.stat, SUCCESS);
            EXPECT_EQ(Last_machname, local);  // the connection's name, not the one sent
        }
    }
    // A loopback caller keeps its ids.
    run(kProg, 1, 0, AUTH_UNIX, unix_cred("m", 0, 0, {3, 0, 5}));
    EXPECT_EQ(Last_unix.aup_uid, 0);
    EXPECT_EQ(Last_unix.aup_gid, 0);
    EXPECT_EQ(Last_gids, (std::vector<uint32_t>{3, 0, 5}));
    // The stamp that unix_cred puts first in the body.
    EXPECT_EQ(Last_unix.aup_time, 12345u);
}

TEST_F(SvcDispatch, ConfiguredTableAllowsRemoteUnixButNeverRoot)
{
    attr *a = attr_new("auth methods", "0.0.0.0/0,oldauth");
    auth_methods *table = nullptr;
    errinfo *err = create_auth_methods_attrs(&table, a, 0);
    // The table is used from here on without the attribute it was built from, so the attribute can
    // be freed at once.
    attrlist_free(a);
    ASSERT_EQ(err, nullptr);
    set_global_auth_methods(table);
    set_peer(&f.x, "198.51.100.1");

    // Reverse DNS is banned by default: the caller is named by its address.
    Reply r = run(kProg, 1, 0, AUTH_UNIX, unix_cred("m", 0, 0, {0, 9}));
    EXPECT_EQ(r.stat, SUCCESS);
    EXPECT_EQ(Last_machname, "198.51.100.1");
    EXPECT_EQ(Last_unix.aup_uid, SVCAUTH_NOBODY_ID);
    EXPECT_EQ(Last_unix.aup_gid, SVCAUTH_NOBODY_ID);
    // Id 0 is replaced wherever it occurs, in uid, gid and group list alike, while group 9 passes
    // unchanged. A loopback caller keeps its zeros, as the previous test shows.
    EXPECT_EQ(Last_gids, (std::vector<uint32_t>{SVCAUTH_NOBODY_ID, 9}));
    run(kProg, 1, 0, AUTH_UNIX, unix_cred("m", 1001, 100, {}));
    // Ids other than 0 from the same peer arrive as sent.
    EXPECT_EQ(Last_unix.aup_uid, 1001);
    EXPECT_EQ(Last_unix.aup_gid, 100);
    // The table allows AUTH_NONE (oldauth) as well.
    EXPECT_EQ(run(kProg, 1, 0).stat, SUCCESS);

    // Only RPCSEC_GSS for everybody: AUTH_UNIX is too weak; GSS is let through to its own check.
    a = attr_new("auth methods", "0.0.0.0/0,gssqjmov1");
    table = nullptr;
    ASSERT_EQ(create_auth_methods_attrs(&table, a, 0), nullptr);
    attrlist_free(a);
    set_global_auth_methods(table);
    EXPECT_EQ(run(kProg, 1, 0, AUTH_UNIX, unix_cred("m", 1, 1, {})).why, AUTH_TOOWEAK);
    // AUTH_BADCRED and not AUTH_TOOWEAK shows that the table let the flavour through and that the
    // empty credential failed in the later check.
    EXPECT_EQ(run(kProg, 1, 0, RPCSEC_GSS).why, AUTH_BADCRED);
    // The table is global; without this reset the other dispatch tests would not see the default
    // rules.
    set_global_auth_methods(nullptr);
}

// ---- poll loop ------------------------------------------------------------------------------

TEST(SvcGetreq, ServesBufferedCallsAndDestroysDeadOrInvalid)
{
    in_fresh_thread([] {
        rpc_t_varp *b = get_rpc_t_varp();
        Fake a(30), c(31), d(32);
        ASSERT_EQ(__qjmo_xprt_register(&a.x), 1);
        ASSERT_EQ(__qjmo_xprt_register(&c.x), 1);
        ASSERT_EQ(__qjmo_xprt_register(&d.x), 1);
        ASSERT_EQ(svc_register_and_auth(&a.x, kProg, 1, dispatch_a, 0, 0), 1);
        // Three calls but a single readiness event: the loop must go on while fake_stat reports
        // more.
        for (int i = 0; i < 3; ++i)
            a.call(kProg, 1, static_cast<unsigned long>(i));
        c.call(kProg, 1, 0);
        c.status = XPRT_DIED;
        Dispatched = 0;
        // The results are set by hand in place of a real poll(). Slots 0, 1 and 2 belong to a, c
        // and d in the order of registration.
        b->svc_pollfd[0].revents = POLLIN;
        b->svc_pollfd[1].revents = POLLIN;
        b->svc_pollfd[2].revents = POLLNVAL;
        EXPECT_EQ(svc_getreq_poll(b->svc_pollfd, 3), 3);
        // Three calls from a and one from c, whose request is still served before its XPRT_DIED
        // status leads to destruction. d is destroyed for POLLNVAL without being read.
        EXPECT_EQ(Dispatched, 4);
        EXPECT_EQ(a.replies.size(), 3u);
        EXPECT_EQ(a.destroyed, 0);
        EXPECT_EQ(c.destroyed, 1);
        EXPECT_EQ(d.destroyed, 1);
        EXPECT_EQ(d.replies.size(), 0u);
        // Slots 1 and 2 are empty again, so only slot 0 counts.
        EXPECT_EQ(b->svc_max_pollfd, 1);
        EXPECT_NE(a.x.xp_lastreq, 0);
        __qjmo_xprt_unregister(&a.x);

        // An own request handler is called in place of the dispatcher.
        static int handled;
        // The counter is static so that the handler lambda can reach it without a capture; only a
        // lambda without captures converts to a plain function pointer.
        handled = 0;
        a.x.xp_handler = [](SVCXPRT *) { ++handled; };
        ASSERT_EQ(__qjmo_xprt_register(&a.x), 1);
        b->svc_pollfd[0].revents = POLLIN;
        EXPECT_EQ(svc_getreq_poll(b->svc_pollfd, 1), 1);
        EXPECT_EQ(handled, 1);
        a.x.xp_handler = nullptr;
        __qjmo_xprt_unregister(&a.x);
    });
}

TEST(SvcGetreq, WithoutTableRecordsEinval)
{
    in_fresh_thread([] {
        // The entry is already marked ready, so the refusal comes from the missing table and not
        // from a lack of work.
        pollfd p{0, POLLIN, POLLIN};
        errno = 0;
        EXPECT_EQ(svc_getreq_poll(&p, 1), 0);
        EXPECT_EQ(errno, EINVAL);

        // The light arrangement's entry refuses the same way, whatever the
        // caller hands it.
        qj_list *returned = qj_list_new(nullptr, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(returned, nullptr);
        int descriptors[2] = {-1, -1};
        errno = 0;
        svc_getreq_poll_varp_thread(&p, 1, &returned, descriptors, get_rpc_t_varp());
        EXPECT_EQ(errno, EINVAL);
        // The list stays with the caller after the refused call.
        qj_list_destroy(returned);
    });
}

TEST(SvcPipe, AddAndRemoveWithDrain)
{
    in_fresh_thread([] {
        rpc_t_varp *b = get_rpc_t_varp();
        Fake a(40);
        ASSERT_EQ(__qjmo_xprt_register(&a.x), 1);
        int p[2];
        // The pipe must not block: the final read from the emptied pipe would otherwise wait
        // forever, as the write end is still open.
        ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
        svc_add_pipe(&p[0]);
        // The pipe takes the first slot after a, and the upper limit counts it like a transport.
        EXPECT_EQ(b->svc_pipe_slot, 1);
        EXPECT_EQ(b->svc_max_pollfd, 2);
        svc_add_pipe(&p[1]);  // one pipe at a time
        EXPECT_EQ(b->svc_max_pollfd, 2);
        // A registration does not take the pipe's slot.
        Fake c(41);
        ASSERT_EQ(__qjmo_xprt_register(&c.x), 1);
        // Slot 1 belongs to the pipe although no transport stands behind it, so the new transport
        // has to pass over it.
        EXPECT_EQ(b->svc_xports[2], &c.x);
        __qjmo_xprt_unregister(&c.x);
        EXPECT_EQ(b->svc_max_pollfd, 2);

        // Several bytes, so that a removal reading only a single wake-up byte would leave some for
        // the read below.
        ASSERT_EQ(write(p[1], "0123456789abcdefXY", 18), 18);
        b->svc_pollfd[1].revents = POLLIN;
        // Two descriptors counted as ready, one of them the pipe. Removing it takes its event out
        // of the count, so that the caller does not look for a transport that had none.
        int ready = 2;
        svc_remove_pipe(&ready);
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(b->svc_pipe_slot, -1);
        EXPECT_EQ(b->svc_max_pollfd, 1);
        EXPECT_EQ(b->svc_pollfd[1].fd, -1);
        char rest[8];
        EXPECT_EQ(read(p[0], rest, sizeof rest), -1);  // drained
        close(p[0]);
        close(p[1]);
        __qjmo_xprt_unregister(&a.x);
    });
}

TEST(SvcXprt, InvalidateOthersStateAndAccessRights)
{
    in_fresh_thread([] {
        // a and d share descriptor 60 on purpose, since svc_invalidate_others goes by descriptor
        // and not by object.
        Fake a(60), c(61), d(60);
        ASSERT_EQ(__qjmo_xprt_register(&a.x), 1);
        ASSERT_EQ(__qjmo_xprt_register(&c.x), 1);
        ASSERT_EQ(__qjmo_xprt_register(&d.x), 1);
        int rights = 0;
        a.x.xp_access = &rights;
        svc_reinit_access_rights();
        // Only a transport that holds access rights is marked for renewal; c has none and is left
        // alone.
        EXPECT_EQ(a.x.xp_access_reinit, 1);
        EXPECT_EQ(c.x.xp_access_reinit, 0);

        svc_invalidate_others(&a.x);
        EXPECT_EQ(a.destroyed, 0);
        EXPECT_EQ(c.destroyed, 1);
        EXPECT_EQ(d.destroyed, 0);  // shares the descriptor
        // This path destroys without naming a block, unlike the cleanup at the end of a thread.
        EXPECT_EQ(c.destroy_block, nullptr);

        static int created;
        created = 0;
        auto create = [](svc_req *) -> void * { return &++created; };
        svc_req r{};
        r.rq_xprt = &a.x;
        // The first call runs the create function and keeps its result in xp_state; the second
        // finds it there, so the counter stays at 1.
        void *s1 = rqstp_to_varp(&r, create);
        EXPECT_EQ(rqstp_to_varp(&r, create), s1);
        EXPECT_EQ(created, 1);
        EXPECT_EQ(a.x.xp_state, s1);
        // The state here is the address of a static counter and not an allocation, so it is taken
        // off before the transport is dismantled.
        a.x.xp_state = nullptr;
        __qjmo_xprt_unregister(&a.x);
        __qjmo_xprt_unregister(&d.x);
    });
}

// ---- caller host names --------------------------------------------------------------------

class SvcHostname : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/svc_hostXXXXXX";
        Root = mkdtemp(tmpl);
        std::string dir = Root + "/qvr/debug";
        std::system(("mkdir -p " + dir).c_str());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the sysroot points to it. rdnslu lines answer address lookups, dnslu
        // lines name lookups, and sim_error makes the lookup fail.
        std::ofstream(dir + "/rdlr") << "rdnslu 198.51.100.1 sim_error\n"
                                        "rdnslu 198.51.100.2 localhost\n"
                                        "rdnslu 198.51.100.3 gone.invalid\n"
                                        "rdnslu 198.51.100.5 198.51.100.5\n"
                                        "dnslu gone.invalid sim_error\n";
        qj_set_sysroot(Root);
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + Root).c_str()); }
    void SetUp() override
    {
        // The resolver reads the simulation file when it first starts: a case that meets one an
        // earlier case of this process started runs in a new copy of the program instead.
        char buf[64];
        // The first call is made for its effect of starting the resolver. A count of zero after
        // that means the simulation entries are not loaded in this process.
        if (qj_getlocalhost(buf, sizeof buf), qj_inet_rdlr_count() == 0) {
            here_ = false;
            ASSERT_FALSE(testutil::in_fresh_process()) << "a new copy did not read the simulation";
            return;
        }
        qj_getlocalhost(local, sizeof local);
        // Each lookup then consults the simulation and not an answer kept from before. It also
        // undoes the "banned" state that VerificationOutcomes leaves behind.
        errinfo *err = qj_set_rdns_state("uncached");
        ASSERT_EQ(err, nullptr);
    }

    static std::string Root;
    char local[256];
    bool here_ = true;  // false where the case ran in a new copy
};
std::string SvcHostname::Root;

TEST_F(SvcHostname, VerificationOutcomes)
{
    // A return in SetUp does not depend on a failure, so the body would still run here; the flag
    // stops it.
    if (!here_)
        return;
    // The failures cover the steps in turn: no name for the address (64738), a name whose
    // addresses do not include the caller (175837), and a name that cannot be looked up (1030). An
    // address that maps to itself as its name passes.
    struct Case {
        const char *peer;
        int msgnum;  // 0: success
        const char *name;
    } cases[] = {
        {"127.0.0.1", 0, nullptr},  // this host
        {"198.51.100.1", 64738, ""},
        {"198.51.100.2", 175837, "localhost"},
        {"198.51.100.3", 1030, "gone.invalid"},
        {"198.51.100.5", 0, "198.51.100.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peer);
        Fake f(70, c.peer);
        char buf[256] = "";
        errinfo *err = xprt_get_hostname(&f.x, 0, buf, sizeof buf);
        if (c.msgnum == 0) {
            EXPECT_EQ(err, nullptr);
            // A null name in the table stands for the name of this host.
            EXPECT_STREQ(buf, c.name ? c.name : local);
        } else {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->structext.id, c.msgnum);
            EXPECT_EQ(err->code, c.msgnum == 175837 ? 12013 : 13013);
            EXPECT_NE(std::string(err->text).find(c.peer), std::string::npos) << err->text;
            err_free(err);
        }
    }
    // With reverse lookups banned a caller is named by its address.
    ASSERT_EQ(qj_set_rdns_state("banned"), nullptr);
    // The simulation makes the lookup of this address fail, so success shows that no lookup took
    // place.
    Fake banned(74, "198.51.100.1");
    char name[64];
    EXPECT_EQ(xprt_get_hostname(&banned.x, 0, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "198.51.100.1");

    Fake unix_peer(71);
    unix_peer.x.xp_raddr.ss_family = AF_UNIX;
    // The family is rejected before the buffer is needed, so null and 0 are enough here. The 1 in
    // the text is the value of AF_UNIX.
    errinfo *err = xprt_get_hostname(&unix_peer.x, 0, nullptr, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text,
                 "Host name verification failed - unknown transport address family 1.\n");
    err_free(err);
    char buf[256] = "x";
    // Without a transport the caller is this host itself, and the old content of the buffer is
    // replaced.
    EXPECT_EQ(xprt_get_hostname(nullptr, 0, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, local);
}

TEST_F(SvcHostname, UnverifiedFormsAndSkipFlag)
{
    if (!here_)
        return;
    Fake gone(72, "198.51.100.1"), other(73, "198.51.100.2");
    char buf[256];
    // Falls back to the address where xprt_get_hostname would return an error.
    EXPECT_EQ(xprt_get_hostname_or_ip(&gone.x, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "198.51.100.1");
    // The name is returned although its verification fails, so it is fit for display and not for
    // access decisions.
    EXPECT_STREQ(xprt_to_hostname(&other.x, buf, sizeof buf), "localhost");
    EXPECT_STREQ(xprt_to_hostname(&gone.x, buf, sizeof buf), "198.51.100.1");
    EXPECT_STREQ(xprt_to_hostname(nullptr, buf, sizeof buf), "");

    svc_req r{};
    r.rq_xprt = &other.x;
    errinfo *err = svc_req_client(&r, buf, sizeof buf);
    ASSERT_NE(err, nullptr);
    err_free(err);
    // The failed verification is passed on to the transport as a control request. There is just
    // one, so the unverified lookup above sent none.
    EXPECT_EQ(other.controls, (std::vector<int>{SVC_CTL_HOSTLOOKUP_FAILED}));
    EXPECT_EQ(svc_req_client(nullptr, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, local);

    // From here on the two peers that failed before are accepted, one with its unverified name and
    // the other with its address. Nothing in the test turns this off, so checks that expect a
    // failure belong above it.
    svc_set_skip_host_auth();
    EXPECT_EQ(xprt_get_hostname(&other.x, 0, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "localhost");
    EXPECT_EQ(xprt_get_hostname(&gone.x, 0, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "198.51.100.1");
}

// ---- child processes and wire forms ------------------------------------------------------

TEST(SvcChildList, AppendDeleteAndFormat)
{
    qj_mutex *m = get_child_pid_list_lock();
    ASSERT_NE(m, nullptr);
    // The list functions are called with this lock held by the caller, from the first change to
    // the last.
    qj_mutex_lock(m);
    for (int pid : {101, 202, 303})
        ASSERT_EQ(add_pid_to_child_pid_list(pid), 1);
    // The pids are appended to the text already in the buffer, with a comma between; the leading
    // "7" has to survive.
    char buf[64] = "7";
    get_child_pid_list(buf, sizeof buf);
    EXPECT_STREQ(buf, "7,101,202,303");
    EXPECT_EQ(delete_pid_from_child_pid_list(202), 1);
    EXPECT_EQ(delete_pid_from_child_pid_list(202), 0);
    // An exact fit: "101,303" is seven characters plus the terminator.
    char small[8] = "";
    get_child_pid_list(small, sizeof small);
    EXPECT_STREQ(small, "101,303");
    // Room for five characters and the terminator, so the text is cut in the middle of 303 and
    // still ends properly.
    char tiny[6] = "";
    get_child_pid_list(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "101,3");
    // The list is shared by the process, so the test removes the pids it added.
    EXPECT_EQ(delete_pid_from_child_pid_list(101), 1);
    EXPECT_EQ(delete_pid_from_child_pid_list(303), 1);
    qj_mutex_unlock(m);
}

TEST(SvcWire, SvcinfoRoundTrip)
{
    svcinfo in{};
    std::memcpy(in.sv_key, "ABCDEFGH", 8);
    // A negative descriptor travels as 0xffffffff; the unsigned 0xfffffffe below checks that large
    // values keep all their bits.
    in.sv_fd[0] = -1;
    in.sv_fd[1] = 9;
    in.sv_data[0] = 1;
    in.sv_data[1] = 0xfffffffeu;
    in.sv_data[2] = 3;
    in.sv_data[3] = 0x01020304u;
    char buf[64];
    XDR x;
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(__qjmo_xdr_svcinfo(&x, &in));
    // Eight key bytes without a length word, two descriptors and four data words: 8 + 8 + 16 = 32.
    ASSERT_EQ(XDR_GETPOS(&x), 32u);
    std::string want = std::string("ABCDEFGH") + be32(0xffffffffu) + be32(9) + be32(1) +
                       be32(0xfffffffeu) + be32(3) + be32(0x01020304u);
    // Compared with bytes built by hand, since a round trip alone would not notice an error made
    // the same way in both directions.
    EXPECT_EQ(std::string(buf, 32), want);
    XDR_DESTROY(&x);
    svcinfo out{};
    __qjmo_xdrmem_create(&x, buf, 32, XDR_DECODE);
    ASSERT_TRUE(__qjmo_xdr_svcinfo(&x, &out));
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    XDR_DESTROY(&x);
    // One word short, so the last data word is missing and decoding must report failure.
    __qjmo_xdrmem_create(&x, buf, 28, XDR_DECODE);
    EXPECT_FALSE(__qjmo_xdr_svcinfo(&x, &out));
    XDR_DESTROY(&x);
}
