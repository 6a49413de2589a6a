// A parallel save's child channel: messages checked word by word, the Emitter's reads.
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "testutil/fake_clnt.h"

namespace {

// Big-endian XDR words, built by hand from the item table.
struct bytes {
    std::vector<unsigned char> b;
    // Appends the most significant byte first, so 0x01020304 becomes 01 02 03 04. Returning the
    // object lets a whole message be written as one chain.
    bytes &u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(v >> s));
        return *this;
    }
    bytes &u64(uint64_t v)
    {
        return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
    }
    // A string is its length, its bytes and zeros up to a multiple of four: "f" becomes 00 00 00
    // 01 66 00 00 00, while "/a/b" needs no padding.
    bytes &str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        // The padding is counted on the whole buffer, which works because every append leaves its
        // length a multiple of four.
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
};

// A child whose output and input descriptors are pipes the test holds.
struct Channel : ::testing::Test {
    // -1 marks an end that is not open, which TearDown skips.
    int out[2]{-1, -1};
    int in[2]{-1, -1};
    // This state is shared and outlives the test, so what a test sets in it has to be put back.
    asm_t *a = get_asm_t_varp();

    void SetUp() override
    {
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(in), 0);
        // The child gets the write end of out and the read end of in; the test keeps the opposite
        // ends, reading in sent() and writing in director().
        a->mbs_out_fd = out[1];
        a->mbs_in_fd = in[0];
        // All eight bytes differ, so a swapped or shortened total would show on the wire.
        get_qvr_t_varp()->sc.sc_offset = 0x0102030405060708ull;
    }
    void TearDown() override
    {
        // The streams are destroyed while their descriptors are still open, and the pointers are
        // cleared so that a later test does not meet a stream bound to a closed pipe.
        for (XDR **x : {&a->mbs_out, &a->mbs_in}) {
            if (*x)
                XDR_DESTROY(*x);
            *x = nullptr;
        }
        a->mbs_out_fd = a->mbs_in_fd = -1;
        for (int fd : {out[0], out[1], in[0], in[1]})
            if (fd >= 0)
                close(fd);
        get_qvr_t_varp()->sc.sc_offset = 0;
    }
    // Drains what the child has written since the last call. A zero poll timeout means an empty
    // pipe ends the loop instead of blocking it, so a message must already be flushed when its
    // note call returns.
    std::vector<unsigned char> sent()
    {
        std::vector<unsigned char> got;
        unsigned char buf[4096];
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Nobody reads the pipe during the write, so a message has to fit in the pipe's buffer.
    void director(const bytes &b)
    {
        ASSERT_EQ(write(in[1], b.b.data(), b.b.size()), static_cast<ssize_t>(b.b.size()));
    }
};

TEST_F(Channel, ChildMessagesOnTheWire)
{
    const uint64_t total = 0x0102030405060708ull;
    EXPECT_EQ(note_file_stdout("/a/b", MBS_LINKED_FNAME, 9, nullptr), 1);
    // TRUE, the type and the name come first; the 9 stands where the reading side takes its
    // sequence number from, and the last two words are sc_offset.
    EXPECT_EQ(sent(), bytes().u32(1).u32(3).str("/a/b").u32(9).u32(0).u64(total).b);
    EXPECT_EQ(note_file_stdout(nullptr, MBS_KEEPALIVE, 0, nullptr), 1);
    EXPECT_EQ(sent(), bytes().u32(1).u32(5).b);
    // The null name travels as an empty string, and the 4 passed in does not appear on the wire.
    EXPECT_EQ(note_file_stdout(nullptr, MBS_FNAME, 4, nullptr), 1);
    EXPECT_EQ(sent(), bytes().u32(0).u32(0).str("").u32(0).u32(0).u64(total).b)
        << "the end of the walk is FALSE and a type-0 item";
    // The done message takes its number from this field, not from an argument.
    a->mbs_seq = 17;
    EXPECT_EQ(note_emitter_done_stdout(nullptr), 1);
    EXPECT_EQ(sent(), bytes().u32(1).u32(7).u32(17).b);
    EXPECT_EQ(mbs_note_emitter_ka(), 1);
    EXPECT_EQ(sent(), bytes().u32(1).u32(5).b);
    EXPECT_EQ(note_alldone_stdout(1, 2, 3), 1);
    // The three counts go as 64-bit values, and a zero word follows them.
    EXPECT_EQ(sent(), bytes().u32(1).u32(8).u64(1).u64(2).u64(3).u32(0).b);
    EXPECT_EQ(mbs_end_ipc(), 1);
    EXPECT_EQ(sent(), bytes().u32(0).b);
    qjui_t id;
    for (size_t i = 0; i < sizeof id; ++i)
        reinterpret_cast<unsigned char *>(&id)[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(note_mbs_version(0, &id, 0x11223344556677ll), 1);
    std::vector<unsigned char> v = sent();
    // An assertion, because the iterators below reach 12 bytes in from the start and 8 back from
    // the end. Of the id between them only the length is checked.
    ASSERT_EQ(v.size(), 4u + 4 + 4 + sizeof id + 8) << "bool, type, version, id, time";
    EXPECT_EQ(std::vector<unsigned char>(v.begin(), v.begin() + 12),
              bytes().u32(1).u32(1).u32(0).b);
    EXPECT_EQ(std::vector<unsigned char>(v.end() - 8, v.end()), bytes().u64(0x11223344556677ll).b);
}

TEST_F(Channel, EmitterReadsPastKeepalivesAndConnDirs)
{
    // The thread's media session, on a client that counts what it is sent:
    // each keep-alive of the Director is the session layer's empty record.
    int keepalives = 0;
    testutil::FakeClnt clnt{[&](unsigned long proc, void *, void *) {
        keepalives += proc == MM_CHUNK64;
        return RPC_SUCCESS;
    }};
    // The handle lives on this test's stack, so the shared pointer to it is saved here and
    // restored at the end.
    mm_handle handle{&clnt.clnt, nullptr, QVRMMD_VERS, 0};
    qvr_t *q = get_qvr_t_varp();
    mm_handle *was_handle = q->qvr_mm_handle;
    q->qvr_mm_handle = &handle;
    q->sc.sc_mm_failed = 0;
    a->AAflag = 1;
    // With an interval set, the time of the last keep-alive is recorded; starting from 0 makes the
    // change visible.
    a->psstimeout_ka_secs = 5;
    a->psstimeout_last_ka = 0;
    // Two keep-alives and a file item are queued in one write, so the single call below has to
    // pass over both and return the third: name "f", sequence 42, size 7.
    director(bytes().u32(1).u32(5).u32(1).u32(5).u32(1).u32(2).str("f").u32(42).u32(0).u64(7));
    mbs_item it{};
    ASSERT_EQ(getanother_emitteritem(&it, nullptr), 1);
    EXPECT_EQ(keepalives, 2);
    EXPECT_EQ(q->sc.sc_mm_failed, 0);
    EXPECT_EQ(it.mbstype, MBS_FNAME);
    EXPECT_STREQ(it.u.file.name, "f");
    EXPECT_EQ(it.u.file.size, 7u);
    EXPECT_EQ(a->mbs_seq, 42u);
    EXPECT_NE(a->psstimeout_last_ka, 0);
    // Decoding allocated the name, so the item is released through its own XDR routine.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mbs_item), &it);

    director(bytes().u32(1).u32(6).u32(0));
    mbs_item cd{};
    ASSERT_EQ(getanother_emitteritem(&cd, nullptr), 1);
    EXPECT_EQ(cd.mbstype, MBS_CONNDIRS);
    pollfd p{in[0], POLLIN, 0};
    // A FALSE left in the pipe would be taken by the next call as the end of the items.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the Director's FALSE was consumed";

    director(bytes().u32(0));
    mbs_item none{};
    // The end of the items also returns 1, so only the item tells it from a real one; 99 is a
    // marker that decoding would overwrite.
    none.mbstype = 99;
    EXPECT_EQ(getanother_emitteritem(&none, nullptr), 1);
    EXPECT_EQ(none.mbstype, 99) << "FALSE leaves the item untouched";

    director(bytes().u32(1).u32(2).u32(100));  // a name longer than what follows
    // Closing the write end turns the missing 100 bytes into an end of file; with it open the read
    // would wait for them. The -1 keeps TearDown from closing the same number twice.
    close(in[1]);
    in[1] = -1;
    mbs_item cut{};
    EXPECT_EQ(getanother_emitteritem(&cut, nullptr), 0);
    EXPECT_EQ(cut.u.file.name, nullptr);
    a->AAflag = 0;
    a->psstimeout_ka_secs = 0;
    q->qvr_mm_handle = was_handle;
}

// The Emitter's sequence follows the Director's numbered items; the totals
// and a named item carry none. Without a keep-alive interval the time of the
// last one is not kept.
TEST_F(Channel, DirectorItemsSetTheSequence)
{
    a->AAflag = 1;
    a->psstimeout_ka_secs = 0;
    a->psstimeout_last_ka = 0;
    const struct {
        const char *what;
        bytes item;
        uint32_t seq;
    } rows[] = {
        {"done", bytes().u32(1).u32(7).u32(12), 12},
        {"totals", bytes().u32(1).u32(8).u64(1).u64(2).u64(3), 5},
        {"named", bytes().u32(1).u32(10).str("n").u32(0), 5},
        {"file", bytes().u32(1).u32(2).str("f").u32(42).u32(0).u64(7), 42},
    };
    for (const auto &r : rows) {
        // Reset for each row so that a number from the row before cannot pass for this one's; 5
        // surviving means the item carried none.
        a->mbs_seq = 5;
        director(r.item);
        mbs_item it{};
        ASSERT_EQ(getanother_emitteritem(&it, nullptr), 1) << r.what;
        EXPECT_EQ(a->mbs_seq, r.seq) << r.what;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mbs_item), &it);
    }
    EXPECT_EQ(a->psstimeout_last_ka, 0);
    a->AAflag = 0;
}

TEST(ChannelStreams, NoDescriptorNoMessage)
{
    asm_t *a = get_asm_t_varp();
    // With a stream already open the missing descriptor might not matter, so this depends on
    // TearDown having cleared the pointer if the Channel tests ran first.
    ASSERT_EQ(a->mbs_out, nullptr);
    a->mbs_out_fd = -1;
    EXPECT_EQ(note_alldone_stdout(1, 2, 3), 0);
    mbs_item it{};
    EXPECT_EQ(getanother_emitteritem(&it, nullptr), 0);
}

}  // namespace
