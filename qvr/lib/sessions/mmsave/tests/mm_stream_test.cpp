// Media daemon requests against an in-process daemon double: the record
// encoding of two pieces, save-set starts and their fall-back, the save
// end's try-again loop and its bounds, quitting, time-outs of synchronous
// reports, and the local device file of a server-independent save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/fake_clnt.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// The milliseconds the code paused through the one sleep, none waited for.
int64_t Slept_ms = 0;

// Encodes one record into a scratch buffer and returns the bytes actually written. The length
// comes from the stream position, not the buffer, so padding shows up only if the encoder wrote
// it. The buffer must hold the largest case below, 20 + 4 + 10240 bytes.
std::string encode(bool_t (*fn)(XDR *, void *), void *rec)
{
    std::vector<char> buf(32768);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(fn(&x, rec));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// An empty string becomes "-", so the command line built from it still has a word in the data's
// place when both pieces are empty.
std::string hex(const std::string &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// rpcgen's procedure 39 arguments of the join of both pieces, over
// libtirpc, less the opaque's padding: the pieces go raw, and a join whose
// length is not a multiple of 4 gets no padding.
TEST(MmChunk2, TwoPiecesEncodeAsRpcgensOpaqueOfTheirJoinWithoutPadding)
{
    struct Case {
        // The pairs cover an empty second piece, an empty first one, joins that need padding (3 +
        // 6 = 9 needs 3 bytes, 5 + 5 = 10 needs 2) and one that becomes a multiple of 4 only once
        // joined (4095 + 1).
        uint32_t len1, len2;
    } cases[] = {{10240, 0}, {0, 7}, {3, 6}, {4095, 1}, {5, 5}, {0, 0}};
    for (const Case &c : cases) {
        std::string a(c.len1, 'a'), b(c.len2, 'b');
        // The first piece gets changing bytes and the second a constant letter, so swapped,
        // shifted or repeated data cannot compare equal by chance.
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<char>(i * 7);
        mm_chunk2_rec rec{};
        qjui_create(&rec.ssid, 1, 99);
        rec.buf1 = a.data();
        rec.len1 = c.len1;
        rec.buf2 = b.data();
        rec.len2 = c.len2;
        const std::string id(reinterpret_cast<const char *>(&rec.ssid), sizeof rec.ssid);
        int status = -1;
        const std::string want = testutil::run_output(std::string(MMDXDR) + " chunk " + hex(id) +
                                                          " " + hex(a + b),
                                                      &status);
        ASSERT_EQ(status, 0);
        // The outer % 4 turns a pad of 4 into 0: length 9 gives 4 - 1 = 3, length 10240 gives (4 -
        // 0) % 4 = 0.
        const size_t pad = (4 - (c.len1 + c.len2) % 4) % 4;
        // The fixed part is the 20 bytes of the id and the 4-byte length word that XDR puts before
        // a variable opaque.
        ASSERT_EQ(want.size(), 20 + 4 + c.len1 + c.len2 + pad);
        EXPECT_EQ(want.substr(want.size() - pad), std::string(pad, '\0'));
        EXPECT_EQ(encode(reinterpret_cast<bool_t (*)(XDR *, void *)>(mm_chunk2_callback), &rec),
                  want.substr(0, want.size() - pad))
            << c.len1 << "+" << c.len2;
    }
}

// A daemon whose answers a test scripts per procedure.
struct Daemon {
    std::vector<unsigned long> procs;
    std::vector<bool_t> send_flags;
    int send_busy = 0;      // try-again answers of 41 before success
    bool no_65 = false;     // 65 unavailable
    bool time_out = false;  // synchronous calls time out
    uint32_t jobid_seen = 0;
    // The lambda captures this and the handle below points into clnt, so a Daemon must stay where
    // it was built; a copy would still call and point at the original.
    testutil::FakeClnt clnt{[this](unsigned long p, void *a, void *r) { return call(p, a, r); }};
    mm_handle handle{&clnt.clnt, nullptr, QVRMMD_VERS, 0};

    clnt_stat call(unsigned long p, void *args, void *res)
    {
        // Recorded before any answer is chosen, so procs also holds the requests that time out or
        // are unavailable.
        procs.push_back(p);
        if (time_out)
            return RPC_TIMEDOUT;
        switch (p) {
        case MM_SSTARTNEW_2:
            if (no_65)
                return RPC_PROCUNAVAIL;
            [[fallthrough]];
        case MM_SSTARTNEW: {
            // Only this procedure's arguments are read as MM_SSTARTNEW_args. The newer one shares
            // the reply through the fall-through, but leaves jobid_seen at 0.
            if (p == MM_SSTARTNEW)
                jobid_seen = static_cast<MM_SSTARTNEW_args *>(args)->jobid;
            auto *r = static_cast<sstart_reply *>(res);
            *r = sstart_reply{};
            qjui_create(&r->u.ok.ssid, 1, 500);
            r->u.ok.savetime = 1234;
            return RPC_SUCCESS;
        }
        case MM_SEND64: {
            send_flags.push_back(static_cast<MM_SEND64_args *>(args)->flag);
            auto *r = static_cast<mm_reply *>(res);
            *r = mm_reply{};
            // Each try-again answer uses up one of send_busy, so a value of 8 makes the ninth send
            // the first to succeed.
            if (send_busy > 0) {
                --send_busy;
                r->status = MM_RETRY;
                r->u.error.code = 3000;
            }
            return RPC_SUCCESS;
        }
        case MM_DIRECT_FILE_SAVE_ERROR:
            *static_cast<int32_t *>(res) = 1;
            return RPC_SUCCESS;
        // Any request a test did not foresee is answered as unavailable and still appears in
        // procs.
        default:
            return RPC_PROCUNAVAIL;
        }
    }
};

// Fixture for tests that touch process-wide state: it swaps the real sleep for a counter and puts
// the shared settings back, so the order of the tests does not matter.
struct Session : ::testing::Test {
    void SetUp() override
    {
        Slept_ms = 0;
        testutil::set_sleep([](int ms) { Slept_ms += ms; });
        qjui_create(&ssid, 1, 42);
    }
    // These values outlive a test. A handle left behind would point into a Daemon that was
    // destroyed with the test's stack frame.
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        Quit = 0;
        mm_set_abort_status(0);
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        get_qvr_t_varp()->jobid = 0;
    }
    ssid_t ssid{};
};

TEST_F(Session, SaveStartFallsBackAndTimesOutTransiently)
{
    struct Case {
        bool no_65, time_out;
        int code;
        std::vector<unsigned long> procs;
    } cases[] = {
        {false, false, 0, {MM_SSTARTNEW_2}},
        {true, false, 0, {MM_SSTARTNEW_2, MM_SSTARTNEW}},
        {false, true, -13, {MM_SSTARTNEW_2}},
    };
    for (const Case &c : cases) {
        Daemon d;
        d.no_65 = c.no_65;
        d.time_out = c.time_out;
        get_qvr_t_varp()->jobid = 77;
        ss_t ss{};
        ssid_t id;
        // The id starts as all ones, so the 500 expected below can only come from the daemon's
        // reply.
        std::memset(&id, 0xFF, sizeof id);
        errinfo *e = mm_job_sstart(&d.handle, &ss, 0, &id, nullptr);
        EXPECT_EQ(e ? e->code : 0, c.code);
        EXPECT_EQ(d.procs, c.procs);
        if (!e) {
            EXPECT_EQ(qjui_get_private(&id), 500u);
            EXPECT_EQ(ss.ss_time, 1234);
        }
        // The job id reaches the double only through the fall-back request, hence 77 in that row
        // and 0 in the other two.
        EXPECT_EQ(d.jobid_seen, c.no_65 ? 77u : 0u);
        err_free(e);
    }
}

TEST_F(Session, SaveEndRetriesWithTheFlagForcedFromTheNinth)
{
    Daemon d;
    // Sends one to eight are answered with try-again and must carry FALSE; the ninth carries TRUE
    // and succeeds. One pause follows each refused send, which makes eight.
    d.send_busy = 8;
    EXPECT_EQ(mm_send(&d.handle, &ssid, 0, 33), nullptr);
    std::vector<bool_t> want(8, FALSE);
    want.push_back(TRUE);
    EXPECT_EQ(d.send_flags, want);
    EXPECT_EQ(Slept_ms, 8 * Mm_retry.send_pause_ms);
}

TEST_F(Session, SaveEndStopsAtTheLimitInCloneModeAndWhenQuitting)
{
    {
        Daemon d;
        // More refusals than the limit allows, so it is the limit and not a success that ends the
        // loop.
        d.send_busy = Mm_retry.send_retry_limit + 100;
        errinfo *e = mm_send(&d.handle, &ssid, 0, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(d.send_flags.size(), static_cast<size_t>(Mm_retry.send_retry_limit));
        // One pause fewer than sends: nothing is waited for after the last refusal.
        EXPECT_EQ(Slept_ms, int64_t{Mm_retry.send_retry_limit - 1} * Mm_retry.send_pause_ms);
        err_free(e);
    }
    {
        Daemon d;
        d.send_busy = 1;
        // In this mode a single try-again answer is final: one send, then error 2, although a
        // second send would have succeeded.
        d.handle.mode = 1;
        errinfo *e = mm_send(&d.handle, &ssid, 0, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, 2);
        EXPECT_EQ(d.send_flags.size(), 1u);
        err_free(e);
    }
    {
        Daemon d;
        // With Quit set the request goes out through this shared handle, so it has to point at the
        // double for procs to show it.
        get_qvr_t_varp()->qvr_mm_handle = &d.handle;
        Quit = 1;
        errinfo *e = mm_send(&d.handle, &ssid, 0, 1);
        Quit = 0;
        EXPECT_NE(e, nullptr);  // the save set was not ended
        EXPECT_EQ(mm_get_abort_status(), 1);
        // The save-set end itself is never sent when quitting; the save error report takes its
        // place.
        EXPECT_EQ(d.procs, std::vector<unsigned long>{MM_DIRECT_FILE_SAVE_ERROR});
        err_free(e);
    }
}

TEST_F(Session, SynchronousReportsThatTimeOutAreTransient)
{
    Daemon d;
    d.time_out = true;
    errinfo *e = mm_set_backup_status(&d.handle, 5, 100, nullptr, 2);
    ASSERT_NE(e, nullptr);
    // The same code as a timed-out save start, so callers can treat both alike.
    EXPECT_EQ(e->code, -13);
    err_free(e);
}

TEST_F(Session, LocalDeviceFileIsPrivateAndNeverFollowsALink)
{
    const std::string dir = testutil::make_temp_dir("mmdev");
    qvr_t *t = get_qvr_t_varp();
    t->server_independent = 1;
    mm_handle h{};
    attr *al = nullptr;
    attrlist_set(&al, "Server independent device path", dir.c_str());
    char idtext[128];
    qjui_to_string(&ssid, idtext, 1);
    // The expected path is the directory from the attribute plus the id's text in form 1, built
    // here independently of the call.
    const std::string file = dir + "/" + idtext;
    const mode_t old = umask(0077);
    mm_device_info info{};
    errinfo *e = mm_get_device_info(&h, al, &info, &ssid);
    ASSERT_EQ(e, nullptr) << e->text;
    struct stat st {};
    // lstat looks at the name itself, so a link there would not pass for the file.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::string(info.di_text[3]), "adv_file");
    EXPECT_EQ(std::string(info.di_text2[0]), file);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info), &info);
    // umask returns the mask it replaces, so this one call restores the old mask and shows that
    // 0077 was still in force.
    EXPECT_EQ(umask(old), 0077u);  // the process umask was left alone
    unlink(file.c_str());
    // The same name now links to a target that does not exist. Opening through the link with
    // creation would make that target, which the access check below would notice.
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), file.c_str()), 0);
    e = mm_get_device_info(&h, al, &info, &ssid);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 15000 + ELOOP);
    EXPECT_NE(access((dir + "/elsewhere").c_str(), F_OK), 0);
    err_free(e);
    attrlist_free(al);
    t->server_independent = 0;
}

}  // namespace

namespace {

TEST_F(Session, LocalFinalCommitExpectsTheStreamAndItsLastBoolean)
{
    qvr_t *t = get_qvr_t_varp();
    t->server_independent = 1;
    t->sc.sc_offset = 1000;
    struct Case {
        int proxy_end;
        uint64_t size;
        // With proxy_end 0 the size must be the offset plus one 4-byte XDR boolean, 1000 + 4 =
        // 1004; with proxy_end 1 it must be exactly 1000. Each size is tried in both modes, so
        // accepting either one everywhere would fail.
        int32_t ok;
    } cases[] = {{0, 1004, 1}, {0, 1000, 0}, {1, 1000, 1}, {1, 1004, 0}};
    mm_handle h{};
    for (const Case &c : cases) {
        t->proxy_end = c.proxy_end;
        EXPECT_EQ(mm_direct_file_precommit(&h, &ssid, c.size, 0), c.ok)
            << c.proxy_end << " " << c.size;
        EXPECT_EQ(mm_direct_file_precommit(&h, &ssid, c.size, 1), 1);  // progress notices
    }
    t->proxy_end = 0;
    t->sc.sc_offset = 0;
    t->server_independent = 0;
}

}  // namespace

namespace {

// Without the appliance index session a server-independent start and end
// fail with the index's own error, and the start leaves the caller's id alone.
TEST_F(Session, ServerIndependentStartAndEndWithoutTheIndexReportItsError)
{
    qvr_t *t = get_qvr_t_varp();
    index_handle_t *const index = t->sc.index_handle;
    t->server_independent = 1;
    t->sc.index_handle = nullptr;
    mm_handle h{};
    ss_t ss{};
    qjui_create(&ss.ss_ssid, 1, 77);
    ssid_t id;
    std::memset(&id, 0xFF, sizeof id);
    const ssid_t before = id;
    // Both calls run before the id is compared, so the check covers the start and the end
    // together.
    errinfo *errors[] = {mm_sstart(&h, &ss, 0, &id), mm_send(&h, &id, 0, 1)};
    EXPECT_EQ(std::memcmp(&id, &before, sizeof id), 0);
    for (errinfo *e : errors) {
        ASSERT_NE(e, nullptr);
        // A code such as 15022 passes both checks: 15022 / 10000 is 1 and 15022 % 1000 is 22,
        // which is EINVAL on Linux.
        EXPECT_EQ(e->code / 10000, 1);  // the system error of the index call
        EXPECT_EQ(e->code % 1000, EINVAL);
        err_free(e);
    }
    // The saved session goes back because the structure is shared with the tests that follow.
    t->sc.index_handle = index;
    t->server_independent = 0;
}

}  // namespace

namespace {

// A handle for the daemon's version: the same version keeps the handle and
// its connection's host, another one starts a fresh handle.
TEST_F(Session, VersionKeepsOrReplacesTheHandle)
{
    mm_handle *h = nullptr;
    mm_version(&h, 5);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->version, 5u);
    // The host name serves as a marker: it survives a call for the same version and is gone once
    // the handle has been replaced.
    h->host = strdup("node1");
    mm_version(&h, 5);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->host, "node1");
    mm_version(&h, 105);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->version, 105u);
    EXPECT_EQ(h->host, nullptr);
    mm_exit(&h);
}

}  // namespace
