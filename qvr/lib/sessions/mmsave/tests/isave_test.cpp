// Immediate save and recover against the stand-in media daemon (qvrsimd):
// the bytes the stream writes arrive through its System V segment, marks and
// rules of mmd.conf, direct placement, save starts, recover streams; no
// segment outlives the test (ipcs).
#include "qvr/lib/sessions/mmsave/isave.h"

#include <gtest/gtest.h>

#include <sys/shm.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/data/qjuuid.h"
#include "liblocal/net/qjsocket.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testbed/qvrsimd/mmd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/in_child.h"
#include "testutil/mmd_deadline_env.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// Waiting for buffers must be quick here: no sleeping, a ping after 200 ms
// worth of tries. Read once per process, before any test runs.
struct Env : ::testing::Environment {
    Env()
    {
        setenv("QVR_ISNOOZE_MS", "0", 1);
        setenv("QVR_MAX_MSWAIT", "200", 1);
        if (qj_sysroot().empty())
            qj_set_sysroot(testutil::make_temp_dir("isave-root"));
    }
};
::testing::Environment *const Env_ = ::testing::AddGlobalTestEnvironment(new Env);

std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

std::vector<std::string> lines_with(const std::string &log, const std::string &head)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

class Immediate : public ::testing::Test {
protected:
    void start(const std::string &rules)
    {
        ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(proc.start()) << proc.error();
        const uint16_t port = proc.getport(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS);
        ASSERT_NE(port, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        clnt = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRMMD_PROG, QVRMMD_VERS,
                                     &sock, 0, 0);
        ASSERT_NE(clnt, nullptr);
        binding = {clnt, host, QVRMMD_VERS, 0};
        t = get_qvr_t_varp();
        t->qvr_mm_handle = &binding;
        t->sc.sc_offset = 0;
        t->sc.sc_mm_failed = 0;
        t->sc.sc_nfiles = 0;
        qjui_create(&ssid, 1, 4242);
    }
    void TearDown() override
    {
        if (t) {
            isave_cleanup(t);
            if (t->sc.sc_xdr.x_ops)
                XDR_DESTROY(&t->sc.sc_xdr);
            t->sc.sc_xdr = XDR{};
            t->qvr_mm_handle = nullptr;
        }
        if (clnt)
            CLNT_DESTROY(clnt);
        const std::string log = proc.read_file(QVRSIMD_MMD_LOG);
        proc.stop();
        // Every segment the daemon offered is gone once both sides let go.
        for (const std::string &line : lines_with(log, "setup ")) {
            const std::string id = line.substr(line.rfind(' ') + 1);
            const std::string out = testutil::run_output("ipcs -m -i " + id + " 2>&1");
            EXPECT_NE(out.find("not found"), std::string::npos) << "segment " << id << ": " << out;
        }
    }
    // The save stream into shared memory, as the session layer makes it.
    void open_stream()
    {
        ASSERT_TRUE(xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ichunk, 0));
        t->sc.sc_xdr.x_public = &ssid;
        XDR_CONTROL(&t->sc.sc_xdr, XDR_CTL_SET_COUNTER, &t->sc.sc_offset);
    }
    // The stand-in's copy of the stream, once it holds n bytes (the batches
    // are one-way).
    std::string arrived(size_t n)
    {
        std::string got;
        for (int i = 0; i < 6000; ++i) {  // a minute at least: only a hang misses it
            got = proc.read_file(QVRSIMD_MMD_STREAM);
            if (got.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

    qvrsimd_test::Proc proc;
    CLIENT *clnt = nullptr;
    char host[10] = "localhost";
    mm_handle binding{};
    qvr_t *t = nullptr;
    ssid_t ssid{};
};

TEST_F(Immediate, SavedBytesArriveThroughTheSegmentWithMarks)
{
    start("buffers 4 65536\n");
    ASSERT_EQ(isave_setup(ssid), 1);
    EXPECT_EQ(Iss_established, 1);
    EXPECT_EQ(Qvr_ichunk_headersz, QVRSIMD_MMD_HDRSZ);
    EXPECT_GE(Mark_interval, 65536u);
    open_stream();
    // Three times the segment: buffers come back only as the daemon frees
    // them.
    const std::string data = pattern(3 * 4 * 65536 + 780, 1);
    size_t at = 0;
    for (int file = 1; at < data.size(); ++file) {
        // XDR items keep the stream at 4-byte boundaries.
        const size_t n = std::min<size_t>(50000 + 4 * file, data.size() - at);
        ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data() + at, static_cast<uint32_t>(n)));
        at += n;
        t->sc.sc_nfiles = static_cast<uint64_t>(file);
        immediate_mark(t);
        ASSERT_EQ(t->sc.sc_mm_failed, 0);
    }
    ASSERT_EQ(qvr_mm_xdr_flush(), nullptr);
    EXPECT_EQ(t->sc.sc_offset, data.size());
    const std::string got = arrived(data.size());
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);

    const std::string log = proc.read_file(QVRSIMD_MMD_LOG);
    const auto entries = lines_with(log, "ichunk ");
    ASSERT_FALSE(entries.empty());
    // The first entry of the save set is the note mark right after the
    // buffer's first record header.
    EXPECT_EQ(entries[0].substr(0, 9), "ichunk 0 ");
    EXPECT_NE(entries[0].find(" " + std::to_string(QVRSIMD_MMD_FIRST + QVRSIMD_MMD_HDRSZ) + " " +
                              std::to_string(QVRSIMD_MMD_MARKLEN)),
              std::string::npos);
    EXPECT_EQ(lines_with(log, "note").size(), 1u);
    const auto marks = lines_with(log, "mark ");
    ASSERT_FALSE(marks.empty());
    for (size_t i = 0; i < marks.size(); ++i)
        EXPECT_EQ(marks[i], "mark " + std::to_string(i + 1));
    EXPECT_EQ(lines_with(log, "setup ").size(), 1u);
}

TEST_F(Immediate, WithdrawnBuffersRebindToANewSegment)
{
    start("buffers 2 65536\nwithdraw 1\n");
    ASSERT_EQ(isave_setup(ssid), 1);
    open_stream();
    const std::string data = pattern(5 * 65536, 2);
    ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(qvr_mm_xdr_flush(), nullptr);
    EXPECT_EQ(t->sc.sc_mm_failed, 0);
    EXPECT_TRUE(arrived(data.size()) == data);
    EXPECT_GE(lines_with(proc.read_file(QVRSIMD_MMD_LOG), "setup ").size(), 3u);
}

TEST_F(Immediate, BuffersAllOwnedWaitForThePing)
{
    start("buffers 2 65536\nallowned\n");
    ASSERT_EQ(isave_setup(ssid), 1);
    open_stream();
    const std::string data = pattern(1000, 3);
    ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(qvr_mm_xdr_flush(), nullptr);
    EXPECT_TRUE(arrived(data.size()) == data);
    EXPECT_FALSE(lines_with(proc.read_file(QVRSIMD_MMD_LOG), "ping").empty());
}

// A checkpoint pushes the stream out and tells the storage node how far the
// save set got; whatever fails marks the save's media side failed.
class ChunkFlush : public Immediate {
protected:
    void run(const std::string &rules, bool handle, uint32_t id, const std::string &text)
    {
        start("buffers 2 65536\n" + rules);
        ASSERT_EQ(isave_setup(ssid), 1);
        open_stream();
        t->sc.qvr_ssid = ssid;
        // Nothing buffered: the flush itself needs no daemon.
        const std::string data = handle ? pattern(1000, 5) : "";
        ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data(), static_cast<uint32_t>(data.size())));
        t->sc.sc_nfiles = 3;
        if (!handle)
            t->qvr_mm_handle = nullptr;
        errinfo *e = qvr_mm_chunk_flush();
        t->qvr_mm_handle = &binding;
        EXPECT_EQ(e ? e->structext.id : 0u, id) << (e && e->text ? e->text : "");
        EXPECT_EQ(e && e->text ? std::string(e->text) : "", text);
        EXPECT_EQ(t->sc.sc_mm_failed, id ? 1 : 0);
        if (!e) {
            EXPECT_TRUE(arrived(data.size()) == data);
            EXPECT_EQ(lines_with(proc.read_file(QVRSIMD_MMD_LOG), "cr_update "),
                      std::vector<std::string>{"cr_update 3 " + std::to_string(t->sc.sc_offset)});
        }
        err_free(e);
    }
};

TEST_F(ChunkFlush, SendsTheCheckpoint)
{
    run("", true, 0, "");
}

TEST_F(ChunkFlush, WithoutADaemonHandleFails)
{
    run("", false, 71485, "Invalid mm handle");
}

TEST_F(ChunkFlush, AStorageNodeWithoutCheckpointsIsNamed)
{
    run("noproc " + std::to_string(MM_CR_UPDATE64) + "\n", true, 101346,
        "Storage node 'localhost' does not support checkpoint restart functionality.");
}

TEST_F(Immediate, LostDaemonWhileWaitingFailsTheStream)
{
    start("buffers 2 65536\nallowned\ndrop 0\n");
    ASSERT_EQ(isave_setup(ssid), 1);
    open_stream();
    const std::string data = pattern(100, 4);
    EXPECT_FALSE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data(), static_cast<uint32_t>(data.size())));
}

// A daemon frozen or killed while the stream waits for a free buffer fails
// the stream within the deadlines, and the failure names the daemon. The
// ping interval is set far beyond them: the send deadline brings the ping.
TEST_F(Immediate, FrozenOrKilledDaemonFailsTheWaitForBuffersWithinTheDeadline)
{
    const uint64_t interval = Max_mswait;
    Max_mswait = 600000;
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen" : "killed");
        DeadlineEnv deadlines("3", "3");
        start("buffers 2 65536\n");
        mm_wait_default(clnt);
        ASSERT_EQ(isave_setup(ssid), 1);
        open_stream();
        const std::string data = pattern(6 * 65536, 7);
        const auto t0 = std::chrono::steady_clock::now();
        bool failed = false;
        {
            std::unique_ptr<Frozen> f;
            if (frozen)
                f = std::make_unique<Frozen>(proc.pid());
            else
                ASSERT_EQ(kill(proc.pid(), SIGKILL), 0);
            failed = !XDR_PUTBYTES(&t->sc.sc_xdr, data.data(),
                                   static_cast<uint32_t>(data.size())) ||
                     qvr_mm_xdr_flush() != nullptr || t->sc.sc_mm_failed;
            errinfo *e = mm_connection_failure(&binding);
            ASSERT_NE(e, nullptr);
            const std::string text = e->text ? e->text : "";
            err_free(e);
            EXPECT_NE(text.find("qvrmmd on host 'localhost'"), std::string::npos) << text;
            EXPECT_TRUE(text.find(frozen ? "timed out after 3 s" : "connection lost") !=
                        std::string::npos)
                << text;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(t->sc.sc_mm_failed, 1);
        // Two deadlines of 3 s and some slack for a loaded machine, far
        // below the ping interval.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
        // A killed daemon leaves its segment behind: removed here, gone once
        // the daemon's exit and this side have let go of it.
        if (!frozen)
            for (const std::string &line : lines_with(proc.read_file(QVRSIMD_MMD_LOG), "setup ")) {
                const int id = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
                shmid_ds ds{};
                for (int i = 0; i < 6000 && shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch > 1;
                     ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                shmctl(id, IPC_RMID, nullptr);
            }
        TearDown();
        t = nullptr;
        clnt = nullptr;
    }
    Max_mswait = interval;
}

// A daemon that answers its pings but frees no buffer holds the stream no
// longer than the send deadline (on the test's clock), and the failure
// names this host when the binding names none.
TEST_F(Immediate, AStalledDaemonFailsTheWaitAtTheSendDeadline)
{
    DeadlineEnv deadlines("2", "30");
    start("buffers 2 65536\nkeepbuffers\n");
    binding.host = nullptr;
    ASSERT_EQ(isave_setup(ssid), 1);
    open_stream();
    const std::string data = pattern(6 * 65536, 9);
    // Snoozes that sleep, so that the test's clock moves while the stream
    // waits (the environment's bound is read at the first snooze).
    isave_snooze(0);
    const uint32_t bound = Ms_isnooze;
    Ms_isnooze = 1;
    testing::internal::CaptureStderr();
    bool failed = false;
    {
        const testutil::SleepMovesClock clock;
        failed = !XDR_PUTBYTES(&t->sc.sc_xdr, data.data(), static_cast<uint32_t>(data.size())) ||
                 qvr_mm_xdr_flush() != nullptr || t->sc.sc_mm_failed;
    }
    Ms_isnooze = bound;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    char me[257] = {};
    ASSERT_EQ(qj_gethostname(me, sizeof me - 1), 0);
    EXPECT_NE(said.find(std::string("qvrmmd on host '") + me + "' failed: timed out after 2 s"),
              std::string::npos)
        << said;
}

// Offers the session must not use: it stays on TCP.
TEST_F(Immediate, RefusedOrUnfitSegmentsLeaveTcp)
{
    for (const char *rules : {"refuse42\n", "badwords\n", "drop 42\n", "noproc 42\n"}) {
        SCOPED_TRACE(rules);
        start(rules);
        EXPECT_EQ(isave_setup(ssid), 0);
        EXPECT_EQ(Iss_established, 0);
        EXPECT_EQ(t->sc.isave, nullptr);
        TearDown();
        clnt = nullptr;
        t = nullptr;
    }
}

TEST_F(Immediate, FlagFileTurnsImmediateOffForSavesAndRecovers)
{
    start("recover 5 rdata\n");
    ASSERT_TRUE(proc.write_file("rdata", "data"));
    const std::string dir = find_qvrdebugdir();
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && touch '" + dir + "/noimmediate'").c_str()),
              0);
    EXPECT_EQ(isave_setup(ssid), 0);
    EXPECT_EQ(Use_immediate, 0);
    mmretrieve_reply reply{};
    Recv_immediate = 1;
    EXPECT_EQ(immediate_retrieve(5, &binding, &reply), nullptr);
    EXPECT_EQ(Recv_immediate, 0);
    std::remove((dir + "/noimmediate").c_str());
    Use_immediate = 1;
    Recv_immediate = 1;
    const std::string log = proc.read_file(QVRSIMD_MMD_LOG);
    EXPECT_TRUE(lines_with(log, "setup ").empty());
    EXPECT_TRUE(lines_with(log, "irec").empty());
}

TEST_F(Immediate, DirectPlacementIsAlignedAndGapsAreNoData)
{
    start("buffers 4 65536\n");
    ASSERT_EQ(isave_setup(ssid), 1);
    open_stream();
    const std::string a(100, 'A'), h(20, 'H'), c(50, 'C');
    ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, a.data(), 100));
    char *p = nullptr;
    uint32_t len = 8192;
    ASSERT_TRUE(get_immediate_buf(&p, &len, 20, 4096, 0));
    EXPECT_TRUE(is_immediate_buf(p));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(len % 4096, 0u);
    ASSERT_GE(len, 4096u);
    const std::string body = pattern(len, 5);
    std::memcpy(p, body.data(), len);
    // The writer's header goes through the stream; the data is in place.
    ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, h.data(), 20));
    ASSERT_TRUE(set_immediate_buf(p, len));
    ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, c.data(), 50));
    ASSERT_EQ(qvr_mm_xdr_flush(), nullptr);
    const std::string expect = a + h + body + c;
    EXPECT_EQ(t->sc.sc_offset, expect.size());
    EXPECT_TRUE(arrived(expect.size()) == expect);
    // Data behind the stream position is refused and fails the session.
    EXPECT_FALSE(set_immediate_buf(p, 16));
    EXPECT_EQ(t->sc.sc_mm_failed, 1);
}

TEST_F(Immediate, SaveStartsRetryFallBackAndReportErrors)
{
    struct Case {
        const char *rules;
        int code;  // 0: started
        const char *log;
    };
    const Case cases[] = {
        {"", 0, "sstart 65"},
        {"noproc 65\n", 0, "jobid 77"},
        {"busy 1\n", -13, "sstart 65"},
        {"starterr 23005 1\n", 23005, "sstart 65"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        start(c.rules);
        t->jobid = 77;
        ssid_t id = ssid;
        ss_t req{};
        errinfo *e = mm_job_sstart(&binding, &req, 0, &id, nullptr);
        EXPECT_EQ(e ? e->code : 0, c.code);
        EXPECT_EQ(std::memcmp(&id, &ssid, sizeof id) != 0, c.code == 0);
        err_free(e);
        EXPECT_FALSE(lines_with(proc.read_file(QVRSIMD_MMD_LOG), c.log).empty());
        t->jobid = 0;
        TearDown();
        clnt = nullptr;
        t = nullptr;
    }
    errinfo *e = mm_mark(nullptr, nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55180);
    err_free(e);
}

TEST_F(Immediate, RecoverReadsInPlaceAndEndsWithZeros)
{
    start("buffers 3 65536\nrecover 5 rdata\nrecover 6 rdata\nbadchunk\n");
    const std::string data = pattern(200000, 6);
    ASSERT_TRUE(proc.write_file("rdata", data));
    // Id 6 with chunk items that overrun their buffer: the data ends.
    // Id 7 is not offered: the caller falls back to procedure 7.
    mmretrieve_reply reply{};
    EXPECT_EQ(immediate_retrieve(7, &binding, &reply), nullptr);
    EXPECT_EQ(Irs_established, 0);
    ASSERT_NE(immediate_retrieve(6, &binding, &reply), nullptr);
    EXPECT_EQ(Irs_established, 1);
    // As the session layer does: the items start at the next record.
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(reply.stream, 1));
    XDR *in = xdrimmediate_create(reply.stream);
    ASSERT_NE(in, nullptr);
    std::string got(data.size(), '\0');
    EXPECT_FALSE(XDR_GETBYTES(in, got.data(), static_cast<uint32_t>(got.size())));
    xdrimmediate_detach(in);
}

TEST_F(Immediate, RecoverStreamDeliversTheFile)
{
    start("buffers 3 65536\nrecover 5 rdata\n");
    const std::string data = pattern(200000, 7);
    ASSERT_TRUE(proc.write_file("rdata", data));
    mmretrieve_reply reply{};
    ASSERT_NE(immediate_retrieve(5, &binding, &reply), nullptr);
    // As the session layer does: the items start at the next record.
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(reply.stream, 1));
    XDR *in = xdrimmediate_create(reply.stream);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(is_xdrimmediate(in));
    std::string got(data.size(), '\0');
    ASSERT_TRUE(XDR_GETBYTES(in, got.data(), static_cast<uint32_t>(got.size())));
    EXPECT_TRUE(got == data);
    int32_t end = -1;
    ASSERT_TRUE(XDR_GETINT32(in, &end));
    EXPECT_EQ(end, 0);
    EXPECT_FALSE(XDR_PUTBYTES(in, "x", 1));
    xdrimmediate_detach(in);
    // The ordinary recover of the same id reads the bytes from the reply.
    ASSERT_NE(clntmm_retrieve_5(5, clnt, &reply), nullptr);
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(reply.stream, 1));
    std::string tcp(data.size(), '\0');
    ASSERT_TRUE(__qjmo_xdr_opaque(reply.stream, tcp.data(), static_cast<uint32_t>(tcp.size())));
    EXPECT_TRUE(tcp == data);
}

// Read in pieces of every size against the items (chunks in the segment,
// inline items after them, the last of an odd length), some of them in
// place, the same bytes come, in order, then the end.
TEST_F(Immediate, RecoverStreamDeliversTheFileInPiecesOfAnySize)
{
    start("buffers 3 65536\nrecover 5 rdata\n");
    const std::string data = pattern(300003, 9);
    ASSERT_TRUE(proc.write_file("rdata", data));
    mmretrieve_reply reply{};
    ASSERT_NE(immediate_retrieve(5, &binding, &reply), nullptr);
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(reply.stream, 1));
    XDR *in = xdrimmediate_create(reply.stream);
    ASSERT_NE(in, nullptr);
    // The segment's chunks (a half buffer each) read exactly: the next word
    // lies in place in the first inline item.
    std::string got(3 * 32768, '\0');
    ASSERT_TRUE(XDR_GETBYTES(in, got.data(), static_cast<uint32_t>(got.size())));
    const char *first = XDR_INLINE(in, 8);
    ASSERT_NE(first, nullptr);
    got.append(first, 8);
    const uint32_t pieces[] = {1, 3, 4093, 65537, 9, 40000, 20000};
    // Then pieces of every size; the last read takes the odd last item whole.
    for (size_t k = 0; got.size() < 200000; ++k) {
        const uint32_t n = std::min<uint32_t>(pieces[k % std::size(pieces)],
                                              static_cast<uint32_t>(data.size() - got.size()));
        // A word in place where the stream's buffer holds one.
        if (k % 3 == 2 && n >= 8)
            if (const char *at = XDR_INLINE(in, 8)) {
                got.append(at, 8);
                continue;
            }
        std::string piece(n, '\0');
        ASSERT_TRUE(XDR_GETBYTES(in, piece.data(), n)) << got.size();
        got += piece;
    }
    std::string rest(data.size() - got.size(), '\0');
    ASSERT_TRUE(XDR_GETBYTES(in, rest.data(), static_cast<uint32_t>(rest.size())));
    got += rest;
    EXPECT_TRUE(got == data);
    int32_t end = -1;
    ASSERT_TRUE(XDR_GETINT32(in, &end));
    EXPECT_EQ(end, 0);
    xdrimmediate_detach(in);
}

// A restore running as another user than the daemon's may not map the
// daemon's 0600 segment: it declines the offered immediate recover and reads
// the whole set through the ordinary stream, with no mapping failure.
TEST_F(Immediate, RecoverAsAnotherUserReadsTheOrdinaryStream)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    start("buffers 3 65536\nrecover 5 rdata\n");
    const std::string data = pattern(200000, 9);
    ASSERT_TRUE(proc.write_file("rdata", data));
    const std::string errors = proc.path("child.stderr");
    const std::string report = in_child([&]() -> std::string {
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0)
            return "no stderr file";
        if (setgid(gid) != 0 || setuid(uid) != 0)
            return "cannot become nobody";
        XDR *stream = nullptr;
        if (errinfo *e = mm_retrieve(&binding, 5, &stream)) {
            std::string text = e->text ? e->text : "error";
            err_free(e);
            return "retrieve: " + text;
        }
        const bool immediate = Irs_established != 0 || is_xdrimmediate(stream);
        std::string got(data.size(), '\0');
        if (!__qjmo_xdr_opaque(stream, got.data(), static_cast<uint32_t>(got.size())))
            return immediate ? "immediate stream failed" : "stream ended early";
        if (immediate)
            return "immediate recover established";
        return got == data ? "same" : "different bytes";
    });
    EXPECT_EQ(report, "same");
    // The daemon did offer a segment; nothing says a mapping failed.
    EXPECT_FALSE(lines_with(proc.read_file(QVRSIMD_MMD_LOG), "irec 5").empty());
    EXPECT_EQ(proc.read_file("child.stderr").find("make_shared_mem"), std::string::npos);
}

// A save set started at the daemon and sent through the segment is kept as
// that save set's stream, which a recover gives back byte for byte; its end
// records the save set, with the size stored, in the media database.
TEST_F(Immediate, SavedSetIsKeptAndComesBackByteForByte)
{
    start("buffers 4 65536\n");
    ss_t none{};
    sstart_reply started{};
    ASSERT_NE(clntmm_sstart64_5(&none, 0, &ssid, clnt, &started), nullptr);
    ASSERT_EQ(started.status, MM_OK);
    ssid = started.u.ok.ssid;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sstart_reply), &started);
    const auto sets = lines_with(proc.read_file(QVRSIMD_MMD_LOG), "ss ");
    ASSERT_EQ(sets.size(), 1u);
    const std::string file = std::string(QVRSIMD_MMD_STREAM) + "." +
                             sets[0].substr(3, sets[0].find(' ', 3) - 3);

    ASSERT_EQ(isave_setup(ssid), 1);
    open_stream();
    const std::string data = pattern(2 * 4 * 65536 + 1000, 9);
    for (size_t at = 0, file_no = 1; at < data.size(); ++file_no) {
        const size_t n = std::min<size_t>(40000, data.size() - at);
        ASSERT_TRUE(XDR_PUTBYTES(&t->sc.sc_xdr, data.data() + at, static_cast<uint32_t>(n)));
        at += n;
        t->sc.sc_nfiles = file_no;
        immediate_mark(t);
    }
    ASSERT_EQ(qvr_mm_xdr_flush(), nullptr);
    std::string stored;
    for (int i = 0; i < 6000 && stored.size() < data.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stored = proc.read_file(file);
    }
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_TRUE(stored == data);
    mm_reply sent{};
    ASSERT_NE(clntmm_send64_5(&ssid, FALSE, t->sc.sc_nfiles, clnt, &sent), nullptr);
    EXPECT_EQ(sent.status, MM_OK);
    EXPECT_FALSE(
        lines_with(proc.read_file(QVRSIMD_MMDBD_LOG), "ended 1 " + std::to_string(data.size()))
            .empty())
        << proc.read_file(QVRSIMD_MMDBD_LOG);

    ASSERT_TRUE(proc.write_file(QVRSIMD_MMD_CONF, "buffers 4 65536\nrecover 7 " + file + "\n"));
    mmretrieve_reply reply{};
    ASSERT_NE(immediate_retrieve(7, &binding, &reply), nullptr);
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(reply.stream, 1));
    XDR *in = xdrimmediate_create(reply.stream);
    ASSERT_NE(in, nullptr);
    std::string got(data.size(), '\0');
    ASSERT_TRUE(XDR_GETBYTES(in, got.data(), static_cast<uint32_t>(got.size())));
    EXPECT_TRUE(got == data);
    xdrimmediate_detach(in);
}

// The ordinary transport's calls: one-way data and marks, the save end, and
// the recover end falling back to the 32-bit form.
TEST_F(Immediate, TcpStreamCallsAndRecoverEnds)
{
    start("noproc 36\n");
    EXPECT_EQ(mm_mark(&binding, &ssid, 9), nullptr);
    char data[] = "hello, media";
    MM_CHUNK64_args chunk{ssid, {12, data}};
    const timeval zero{0, 0};
    EXPECT_EQ(CLNT_CALL(clnt, MM_CHUNK64, reinterpret_cast<xdrproc_t>(xdr_MM_CHUNK64_args), &chunk,
                        __qjmo_xdr_void, nullptr, zero),
              RPC_TIMEDOUT);
    mm_reply sent;
    ASSERT_NE(clntmm_send64_5(&ssid, TRUE, 9, clnt, &sent), nullptr);
    EXPECT_EQ(sent.status, MM_OK);
    EXPECT_EQ(arrived(12), "hello, media");
    rstatus_reply end;
    EXPECT_EQ(clntmm_rend64_5(3, clnt, &end), nullptr);
    rpc_err why{};
    CLNT_GETERR(clnt, &why);
    EXPECT_EQ(why.re_status, RPC_PROCUNAVAIL);
    ASSERT_NE(clntmm_rend32_5(3, clnt, &end), nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
    const std::string log = proc.read_file(QVRSIMD_MMD_LOG);
    EXPECT_EQ(lines_with(log, "mark ").size(), 1u);
    EXPECT_FALSE(lines_with(log, "mark 9").empty());
    EXPECT_FALSE(lines_with(log, "send 9").empty());
    EXPECT_FALSE(lines_with(log, "rend 8 3").empty());
    errinfo *e = mm_ichunk_setup(nullptr, &ssid, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55180);
    err_free(e);
}

TEST_F(Immediate, EncodingStreamsAreNotWrapped)
{
    XDR x;
    ASSERT_TRUE(xdrfr_create(&x, nullptr, nullptr, 0));
    EXPECT_EQ(xdrimmediate_create(&x), &x);
    XDR_DESTROY(&x);
}

// Inline items of odd lengths, each taken whole by one read: their padding is
// read past and the next item's bytes follow, then the end.
TEST_F(Immediate, OddInlineItemsTakenWholeAreReadPastTheirPadding)
{
    std::string items;
    const auto word = [&](uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8)
            items += static_cast<char>(w >> shift & 0xFF);
    };
    const auto inline_item = [&](uint32_t seq, const std::string &bytes) {
        word(1);  // more
        word(seq);
        word(ICHUNK_REC_INLINE);
        word(static_cast<uint32_t>(bytes.size()));
        items += bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
    };
    inline_item(1, "hello");
    inline_item(2, "abc");
    word(0);
    XDR under;
    ASSERT_TRUE(__qjmo_xdrmem_create(&under, items.data(), static_cast<uint32_t>(items.size()),
                                     XDR_DECODE));
    XDR *in = xdrimmediate_create(&under);
    ASSERT_NE(in, nullptr);
    char got[8] = {};
    ASSERT_TRUE(XDR_GETBYTES(in, got, 5));
    ASSERT_TRUE(XDR_GETBYTES(in, got + 5, 3));
    EXPECT_EQ(std::string(got, sizeof got), "helloabc");
    int32_t end = -1;
    ASSERT_TRUE(XDR_GETINT32(in, &end));
    EXPECT_EQ(end, 0);
    EXPECT_TRUE(xdrimmediate_release(in));
    XDR_DESTROY(&under);
}

// An inline item's bytes stay in the reply stream until they are asked for
// and then go straight to the memory that asks, whatever the piece; asked
// for in place, the rest of the item is read whole, its padding past. An
// item longer than the stream holds is refused before any of it is given.
TEST_F(Immediate, InlineBytesWaitInTheReplyStreamUntilAskedFor)
{
    const auto items_of = [](const std::vector<std::string> &pieces, uint32_t claimed) {
        std::string items;
        const auto word = [&](uint32_t w) {
            for (int shift = 24; shift >= 0; shift -= 8)
                items += static_cast<char>(w >> shift & 0xFF);
        };
        for (size_t k = 0; k < pieces.size(); ++k) {
            word(1);
            word(static_cast<uint32_t>(k + 1));
            word(ICHUNK_REC_INLINE);
            word(claimed ? claimed : static_cast<uint32_t>(pieces[k].size()));
            items += pieces[k] + std::string((4 - pieces[k].size() % 4) % 4, '\0');
        }
        word(0);
        return items;
    };
    const std::string first = pattern(10000, 3), second = pattern(7, 4);
    std::string items = items_of({first, second}, 0);
    const uint32_t head = 16;  // more, sequence, type, length
    XDR under;
    ASSERT_TRUE(__qjmo_xdrmem_create(&under, items.data(), static_cast<uint32_t>(items.size()),
                                     XDR_DECODE));
    XDR *in = xdrimmediate_create(&under);
    ASSERT_NE(in, nullptr);
    std::string got(10000 + 7, '\0');
    ASSERT_TRUE(XDR_GETBYTES(in, got.data(), 100));
    EXPECT_EQ(XDR_GETPOS(&under), head + 100);
    ASSERT_TRUE(XDR_GETBYTES(in, got.data() + 100, 4093));
    EXPECT_EQ(XDR_GETPOS(&under), head + 4193);
    // In place: the rest of the first item, then the second item's bytes.
    const char *at = XDR_INLINE(in, 8);
    ASSERT_NE(at, nullptr);
    std::memcpy(got.data() + 4193, at, 8);
    EXPECT_EQ(XDR_GETPOS(&under), head + 10000);
    ASSERT_TRUE(XDR_GETBYTES(in, got.data() + 4201, 10000 - 4201 + 7));
    EXPECT_EQ(got, first + second);
    int32_t end = -1;
    ASSERT_TRUE(XDR_GETINT32(in, &end));
    EXPECT_EQ(end, 0);
    EXPECT_EQ(XDR_GETPOS(&under), items.size());
    EXPECT_TRUE(xdrimmediate_release(in));
    XDR_DESTROY(&under);

    std::string longer = items_of({second}, 64);
    ASSERT_TRUE(__qjmo_xdrmem_create(&under, longer.data(), static_cast<uint32_t>(longer.size()),
                                     XDR_DECODE));
    in = xdrimmediate_create(&under);
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(XDR_GETBYTES(in, got.data(), 4));
    EXPECT_TRUE(xdrimmediate_release(in));
    XDR_DESTROY(&under);
}

// Destroying an immediate stream ends the stream it reads its items from, once.
int Under_destroyed = 0;
TEST_F(Immediate, DestroyEndsTheStreamUnderneath)
{
    char no_items[4] = {};  // a false "more": the data end at once
    XDR under;
    ASSERT_TRUE(__qjmo_xdrmem_create(&under, no_items, sizeof no_items, XDR_DECODE));
    static xdr_ops counted = *under.x_ops;
    counted.x_destroy = [](XDR *) { ++Under_destroyed; };
    under.x_ops = &counted;
    Under_destroyed = 0;
    XDR *in = xdrimmediate_create(&under);
    ASSERT_NE(in, nullptr);
    int32_t end = -1;
    ASSERT_TRUE(XDR_GETINT32(in, &end));
    EXPECT_EQ(end, 0);
    XDR_DESTROY(in);
    EXPECT_EQ(Under_destroyed, 1);
}

}  // namespace

namespace {

std::vector<int> Snoozes;
void record_snooze(int ms)
{
    Snoozes.push_back(ms);
}

// The environment's snooze bound is read at the first snooze: 0 counts the
// tries without sleeping; a bound snoozes through the one sleep, each step
// at most 10 ms past it.
TEST(ImmediateSnooze, TheEnvironmentsBoundDecidesTheSleep)
{
    Snoozes.clear();
    testutil::set_sleep(record_snooze);
    EXPECT_EQ(isave_snooze(4), 5u);
    EXPECT_EQ(Ms_isnooze, 0u);
    EXPECT_TRUE(Snoozes.empty());
    Ms_isnooze = 3;
    for (uint32_t tries = 0; tries < 20; ++tries) {
        const uint32_t ms = isave_snooze(tries);
        EXPECT_GE(ms, 1u);
        EXPECT_LE(ms, 13u);
        ASSERT_FALSE(Snoozes.empty());
        EXPECT_EQ(static_cast<uint32_t>(Snoozes.back()), ms);
    }
    Ms_isnooze = 0;
    testutil::set_sleep(nullptr);
}

}  // namespace
