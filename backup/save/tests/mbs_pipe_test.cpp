// The director's side of the multi-stream pipes, checked word by word
// against the item table, in both transports; the emitter and the scout are
// this test writing and reading the other pipe ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup/save/multistream/mbs_pipe.h"
#include "backup/save/multistream/pss_options.h"
#include "liblocal/text/qjtime.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// Builds the bytes a child would write, in XDR form: big-endian 32-bit units. Each method returns
// the object, so a message reads as one chain of fields.
struct words {
    std::vector<unsigned char> b;
    words &u32(uint32_t v)
    {
        // High byte first: 13825, which is 0x3601, becomes 00 00 36 01.
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(v >> s));
        return *this;
    }
    words &u64(uint64_t v)
    {
        return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
    }
    words &str(const std::string &s)
    {
        // The length counts only the text, not the zero padding that follows. "/data/a" gives a
        // length of 7, seven bytes and one zero. The padding is computed from the whole buffer,
        // which works because everything before the string already fills whole units.
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
    // The leading 1 says that an item follows; a 0 in its place is the end marker.
    words &ack(uint32_t n) { return u32(1).u32(MBS_EMITTERDONE).u32(n); }
    words &file(int32_t type, const std::string &name, uint32_t tag, uint64_t total = 0)
    {
        // The 0 between tag and total is an empty list of module names. A filled list has a 1
        // before each name and a 0 after the last.
        return u32(1).u32(static_cast<uint32_t>(type)).str(name).u32(tag).u32(0).u64(total);
    }
};

// Runs every test twice, with PSS_timeout 0 for blocking pipes and 1 for pipes with time-outs. The
// emitter record holds the director's ends; child_in and child_out are the ends a child would
// hold.
class DirectorPipes : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        PSS_timeout = GetParam();
        Macro_timeout_mins = 25;
        Quit = 0;
        mbs_emitter_init(&e);
        int d2e[2], e2d[2];
        ASSERT_EQ(pipe(d2e), 0);
        ASSERT_EQ(pipe(e2d), 0);
        e.fd_d2e[1] = d2e[1];
        child_in = d2e[0];
        e.fd_e2d[0] = e2d[0];
        child_out = e2d[1];
        // No process is started; the record just needs some pid.
        e.e_pid = 99;
    }
    void TearDown() override
    {
        // The streams are released while the descriptors they work on are still open.
        mbs_emitter_free_streams(&e);
        // Tests that close a child end set it to -1, so it is not closed a second time here.
        for (int fd : {e.fd_d2e[1], e.fd_e2d[0], child_in, child_out})
            if (fd >= 0)
                close(fd);
        PSS_timeout = 1;
        Macro_timeout_mins = 25;
        testutil::set_sleep(nullptr);
        testutil::set_clock(nullptr);
    }
    std::vector<unsigned char> received()
    {
        std::vector<unsigned char> got;
        unsigned char buf[65536];
        pollfd p{child_in, POLLIN, 0};
        // With a zero wait this takes only what is already in the pipe and never blocks. Once the
        // write end is closed, read returns 0 and ends the loop.
        while (poll(&p, 1, 0) == 1) {
            const ssize_t n = read(child_in, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    void child_says(const words &w)
    {
        // Nobody reads while this writes, so a message has to fit into the pipe's buffer or the
        // test would hang.
        ASSERT_EQ(write(child_out, w.b.data(), w.b.size()), static_cast<ssize_t>(w.b.size()));
    }
    mbs_emitter e;
    int child_in = -1, child_out = -1;
};

TEST_P(DirectorPipes, ItemsGoOutTaggedInOrder)
{
    mbs_item named{};
    named.mbstype = MBS_LINKED_FNAME;
    char name[] = "/data/a";
    named.u.file.name = name;
    named.u.file.number = 4711;  // the scout's inode: replaced by the sequence number
    named.u.file.size = 0x0102030405060708ull;
    // The same item is sent twice to show that the number comes from the emitter record: 4711 goes
    // out first as 1, then as 2.
    ASSERT_EQ(emit_another(&e, &named), 1);
    ASSERT_EQ(emit_another(&e, &named), 1);
    mbs_item keepalive{};
    keepalive.mbstype = MBS_KEEPALIVE;
    ASSERT_EQ(emit_another(&e, &keepalive), 1);
    mbs_item conndirs{};
    conndirs.mbstype = MBS_FNAME;  // no name: the connecting directories
    ASSERT_EQ(emit_another(&e, &conndirs), 1);
    ASSERT_EQ(request_shutdown_emitter(&e), 1);
    // After the keep-alive only 1, 6, 0 follow. Neither the nameless item nor the shutdown request
    // takes a sequence number, which is why e_seq stays at 2.
    EXPECT_EQ(received(), words()
                              .file(MBS_LINKED_FNAME, "/data/a", 1, 0x0102030405060708ull)
                              .file(MBS_LINKED_FNAME, "/data/a", 2, 0x0102030405060708ull)
                              .u32(1)
                              .u32(MBS_KEEPALIVE)
                              .u32(1)
                              .u32(6)
                              .u32(0)
                              .b);
    EXPECT_EQ(e.e_seq, 2u);
    EXPECT_EQ(fcntl(e.fd_d2e[1], F_GETFL) & O_NONBLOCK, 0) << "blocking after the shutdown request";
}

TEST_P(DirectorPipes, VersionAcknowledgementsAndTotals)
{
    // The 20 bytes are appended raw, without a length in front. Being a multiple of 4 they need no
    // padding, and the save time follows as 64 bits.
    words version = words().u32(1).u32(MBS_VERSION).u32(0);
    for (int i = 0; i < 20; i++)
        version.b.push_back(static_cast<unsigned char>(i + 1));
    version.u64(1700000000);
    child_says(version);
    mbs_item v{};
    ASSERT_EQ(get_mbs_version(&e, &v), 1);
    EXPECT_EQ(v.u.version.savetime, 1700000000);

    // Pretends three names were sent, so that acknowledgements 1 to 3 are valid and the totals may
    // come only after the third.
    e.e_seq = 3;
    if (GetParam()) {
        // Every acknowledgement already received is read, and no more.
        child_says(words().ack(1).ack(2));
        ASSERT_EQ(event_read(&e, 1), 1);
        EXPECT_EQ(e.e_lastack, 2u);
        child_says(words().ack(3).u32(1).u32(MBS_ALLDONE).u64(123456).u64(42).u64(0).u32(0));
    } else {
        // Blocking reads go on until nothing is unacknowledged.
        child_says(
            words().ack(1).ack(2).ack(3).u32(1).u32(MBS_ALLDONE).u64(123456).u64(42).u64(0).u32(0));
        ASSERT_EQ(event_read(&e, 1), 1);
        EXPECT_EQ(e.e_lastack, 3u);
    }
    // Picks up whatever event_read left. With time-outs that is acknowledgement 3 and the totals,
    // so e_lastack moves from 2 to 3 here; with blocking pipes just the totals remain.
    ASSERT_EQ(shutdown_emitter(&e), 1);
    EXPECT_EQ(e.e_lastack, 3u);
    EXPECT_EQ(e.e_bytes, 123456u);
    EXPECT_EQ(e.e_files, 42u);
}

TEST_P(DirectorPipes, WrongMessagesFailTheSavePoint)
{
    const struct {
        const char *what;
        words sent;
        // These stand for names sent and names acknowledged. The early total arrives with seq 1
        // and lastack 0, so one name is still outstanding.
        uint32_t seq, lastack;
    } rows[] = {
        {"a repeated acknowledgement", words().ack(1).ack(1), 2, 0},
        {"an early total", words().u32(1).u32(MBS_ALLDONE).u64(1).u64(1).u64(0), 1, 0},
        {"a name from the emitter", words().file(MBS_FNAME, "/x", 1), 1, 0},
        {"a closed pipe", words(), 1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The fixture is recycled by hand to give each row new pipes and a new emitter record.
        TearDown();
        SetUp();
        e.e_seq = r.seq;
        e.e_lastack = r.lastack;
        if (!r.sent.b.empty())
            child_says(r.sent);
        // Bytes already written stay readable after the close, and a read past them sees the end
        // of the pipe. Without it a blocking read would wait forever.
        close(child_out);
        child_out = -1;
        int ok = 1;
        // The wrong message may be reached only after a good one, as with the first of two equal
        // acknowledgements, so a few calls are allowed before the failure.
        for (int i = 0; i < 3 && ok; i++)
            ok = event_read(&e, 1);
        EXPECT_EQ(ok, 0);
    }
    // An emitter that gives up sends FALSE: nothing changes, then the pipe is closed.
    TearDown();
    SetUp();
    // One name must be outstanding, since a blocking read stops as soon as nothing is
    // unacknowledged.
    e.e_seq = 1;
    child_says(words().u32(0));
    EXPECT_EQ(event_read(&e, 1), 1);
    EXPECT_EQ(e.e_lastack, 0u);
    close(child_out);
    child_out = -1;
    EXPECT_EQ(event_read(&e, 1), 0);
}

TEST_P(DirectorPipes, ScoutNamesThenItsEnd)
{
    child_says(words()
                   .file(MBS_FNAME, "/data/", 0, 10)
                   .u32(1)
                   .u32(MBS_EMITTERDONE)
                   .u32(5)  // not a scout's kind: skipped
                   .file(MBS_LINKED_FNAME, "/data/h", 77, 20)
                   .u32(1)
                   .u32(MBS_KEEPALIVE)
                   .u32(0)
                   .u32(MBS_NONE)
                   .str("")
                   .u32(0)
                   .u32(0)
                   .u64(30));
    // One stream decodes all the messages, so any bytes it has read ahead are there for the next
    // call.
    XDR in{};
    ASSERT_TRUE(xdrfd_create(&in, e.fd_e2d[0], XDR_DECODE));
    // Five messages give four results, as the acknowledgement is skipped inside scout_another. The
    // end item still carries a total, 30, and its empty name comes back as null.
    const struct {
        int32_t kind;
        const char *name;
        uint32_t tag;
        uint64_t total;
    } want[] = {{MBS_FNAME, "/data/", 0, 10},
                {MBS_LINKED_FNAME, "/data/h", 77, 20},
                {MBS_KEEPALIVE, nullptr, 0, 0},
                {MBS_NONE, nullptr, 0, 30}};
    for (const auto &w : want) {
        mbs_item item{};
        ASSERT_EQ(scout_another(e.fd_e2d[0], &in, &item), 1);
        EXPECT_EQ(item.mbstype, w.kind);
        // A keep-alive has no body, so there are no file fields to compare.
        if (w.kind != MBS_KEEPALIVE) {
            if (w.name)
                EXPECT_STREQ(item.u.file.name, w.name);
            else
                EXPECT_EQ(item.u.file.name, nullptr);
            EXPECT_EQ(item.u.file.number, w.tag);
            EXPECT_EQ(item.u.file.size, w.total);
        }
        // Decoding allocated the name. Running the same routine with XDR_FREE releases it, and
        // that operation needs no underlying stream.
        XDR f{};
        f.x_op = XDR_FREE;
        xdr_mbs_item(&f, &item);
    }
    // An end marker followed by a name is no end.
    child_says(words().u32(0).u32(MBS_FNAME).str("/x").u32(0).u32(0).u64(0));
    mbs_item item{};
    EXPECT_EQ(scout_another(e.fd_e2d[0], &in, &item), 0);
    XDR_DESTROY(&in);
}

TEST_P(DirectorPipes, HostileLengthsAreRefusedNotAllocated)
{
    // A name length of nearly 4 GiB, and a module name just past the bound:
    // both reads fail at once instead of allocating what the child claims.
    child_says(words().u32(1).u32(MBS_FNAME).u32(0xFFFFFF00u));
    XDR in{};
    ASSERT_TRUE(xdrfd_create(&in, e.fd_e2d[0], XDR_DECODE));
    mbs_item item{};
    EXPECT_EQ(scout_another(e.fd_e2d[0], &in, &item), 0);
    XDR_DESTROY(&in);

    // The stream is destroyed before the pipe under it is closed, and a new one is made on the new
    // descriptor.
    TearDown();
    SetUp();
    ASSERT_TRUE(xdrfd_create(&in, e.fd_e2d[0], XDR_DECODE));
    // The file name is acceptable and a 1 announces one module name, whose length of 13825 is one
    // more than the 13824 accepted below.
    child_says(words().u32(1).u32(MBS_FNAME).str("/ok").u32(0).u32(1).u32(13825));
    close(child_out);
    child_out = -1;
    EXPECT_EQ(scout_another(e.fd_e2d[0], &in, &item), 0);
    XDR_DESTROY(&in);

    // Within the bounds a name with module names reads whole.
    TearDown();
    SetUp();
    ASSERT_TRUE(xdrfd_create(&in, e.fd_e2d[0], XDR_DECODE));
    // A name of exactly 13824 bytes is the longest accepted and needs no padding. Two module names
    // follow, each after a 1, with "xlate" padded by three zeros; then come the closing 0 and the
    // total of 9.
    child_says(words()
                   .u32(1)
                   .u32(MBS_FNAME)
                   .str(std::string(13824, 'n'))
                   .u32(3)
                   .u32(1)
                   .str("uasm")
                   .u32(1)
                   .str("xlate")
                   .u32(0)
                   .u64(9));
    ASSERT_EQ(scout_another(e.fd_e2d[0], &in, &item), 1);
    EXPECT_EQ(strlen(item.u.file.name), 13824u);
    ASSERT_NE(item.u.file.values, nullptr);
    EXPECT_STREQ(item.u.file.values->text, "uasm");
    ASSERT_NE(item.u.file.values->next, nullptr);
    EXPECT_STREQ(item.u.file.values->next->text, "xlate");
    EXPECT_EQ(item.u.file.size, 9u);
    XDR f{};
    f.x_op = XDR_FREE;
    xdr_mbs_item(&f, &item);
    XDR_DESTROY(&in);
}

INSTANTIATE_TEST_SUITE_P(Transports, DirectorPipes, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "TimeoutsOn" : "Blocking"; });

// A pipe nobody reads: the non-blocking send gives up after T minutes of the
// test's clock, which each pause of the send moves on by a minute.
time_t Clock_now = 1700000000;
time_t test_clock()
{
    return Clock_now;
}
// Takes the place of the real sleep and ignores the requested length, so minutes pass on the
// test's clock without any waiting.
void pause_a_minute(int)
{
    Clock_now += 60;
}

TEST(DirectorPipeTimeout, FullPipeTimesOutAfterTheConfiguredMinutes)
{
    // Time-outs must be on: this thread is the pipe's only user, and a blocking write to the full
    // pipe would never return.
    PSS_timeout = 1;
    Macro_timeout_mins = 3;
    Quit = 0;
    testutil::set_clock(test_clock);
    testutil::set_sleep(pause_a_minute);
    mbs_emitter e;
    mbs_emitter_init(&e);
    int d2e[2];
    ASSERT_EQ(pipe(d2e), 0);
    e.fd_d2e[1] = d2e[1];
    const std::string dir = testutil::make_temp_dir("mbstimeout");
    // Large names fill the pipe quickly. Each message takes 12028 bytes, so a pipe of 64 KiB, the
    // usual Linux size, holds about five.
    std::string big(12000, 'n');
    mbs_item named{};
    named.mbstype = MBS_FNAME;
    named.u.file.name = big.data();
    int sent = 0;
    const int64_t start = Clock_now;
    const std::string err = testutil::capture_stderr(dir + "/err", [&] {
        // The bound of 1000 ends the loop even if the sends never fail, and the check below then
        // reports it.
        while (sent < 1000 && emit_another(&e, &named))
            sent++;
    });
    EXPECT_LT(sent, 1000) << "the pipe filled";
    // Three minutes are 180 seconds. The clock moves in steps of 60, so the upper limit of 240
    // leaves room for one pause more.
    EXPECT_GE(Clock_now - start, 180) << "gave up only after three minutes";
    EXPECT_LE(Clock_now - start, 240);
    EXPECT_NE(err.find("DPSS save point backup has timed out after 3 minutes of internal operation "
                       "inactivity."),
              std::string::npos)
        << err;
    // Only the director-to-emitter pipe was made here. Its write end is the descriptor also held
    // in the record, so it is closed once, after the streams.
    mbs_emitter_free_streams(&e);
    close(d2e[0]);
    close(d2e[1]);
    // The clock and sleep hooks are global, and other tests need the real ones back.
    testutil::set_sleep(nullptr);
    testutil::set_clock(nullptr);
    Macro_timeout_mins = 25;
}

}  // namespace
