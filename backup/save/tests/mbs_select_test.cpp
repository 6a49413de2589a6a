// Emitter selection by unacknowledged items, the wait when every emitter is
// over its window, and the hard-link inode tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "backup/save/multistream/mbs_select.h"
#include "backup/save/multistream/pss_options.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

std::vector<unsigned char> acks(uint32_t from, uint32_t to)
{
    std::vector<unsigned char> b;
    auto u32 = [&b](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(v >> s));
    };
    for (uint32_t n = from; n <= to; n++) {
        u32(1);
        u32(7);
        u32(n);
    }
    return b;
}

struct Emitters {
    std::vector<mbs_emitter> e;
    std::vector<int> child_out;
    explicit Emitters(const std::vector<uint32_t> &owed)
    {
        e.resize(owed.size());
        for (size_t i = 0; i < owed.size(); i++) {
            mbs_emitter_init(&e[i]);
            e[i].e_seq = owed[i] + 100;  // unsigned arithmetic across any base
            e[i].e_lastack = 100;
            int p[2];
            EXPECT_EQ(pipe(p), 0);
            e[i].fd_e2d[0] = p[0];
            child_out.push_back(p[1]);
        }
    }
    ~Emitters()
    {
        for (size_t i = 0; i < e.size(); i++) {
            mbs_emitter_free_streams(&e[i]);
            close(e[i].fd_e2d[0]);
            if (child_out[i] >= 0)
                close(child_out[i]);
        }
    }
};

TEST(EmitterSelection, IdleFirstThenHighestWithinTheWindow)
{
    const struct {
        std::vector<uint32_t> owed;
        int chosen;
    } rows[] = {
        {{2, 0, 1, 0}, 1}, {{2, 3, 1, 4}, 2}, {{0, 0}, 0},
        {{3, 3, 9}, 1},    {{20}, 0},  // one emitter: a window of 20
    };
    for (const auto &r : rows) {
        Emitters em(r.owed);
        EXPECT_EQ(find_idle_emitter(em.e.data(), static_cast<int>(r.owed.size())), r.chosen)
            << r.owed.size() << " emitters";
    }
}

class EmitterWait : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        PSS_timeout = GetParam();
        Quit = 0;
    }
    void TearDown() override { PSS_timeout = 1; }
};

TEST_P(EmitterWait, EveryEmitterOverItsWindowWaitsForAcknowledgements)
{
    Emitters em({4, 5, 6, 7});
    // Emitter 2 acknowledges four of its six items, leaving two (within the
    // window); blocking reads go on to its last one, so there it acknowledges
    // all six.
    const uint32_t last = GetParam() ? 104 : 106;
    const std::vector<unsigned char> b = acks(101, last);
    ASSERT_EQ(write(em.child_out[2], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    EXPECT_EQ(find_idle_emitter(em.e.data(), 4), 2);
    EXPECT_EQ(em.e[2].e_lastack, last);
}

TEST_P(EmitterWait, DeadEmitterFailsTheSelection)
{
    Emitters em({4, 5});
    close(em.child_out[1]);
    em.child_out[1] = -1;
    EXPECT_EQ(find_idle_emitter(em.e.data(), 2), -1);
}

// A program started with its standard input closed gets descriptor 0 for a pipe.
TEST_P(EmitterWait, AnEmitterOnDescriptorZeroIsRead)
{
    Emitters em({4, 5});
    const int saved = dup(0);
    ASSERT_EQ(dup2(em.e[1].fd_e2d[0], 0), 0);
    close(em.e[1].fd_e2d[0]);
    em.e[1].fd_e2d[0] = 0;
    const uint32_t last = GetParam() ? 103 : 105;
    const std::vector<unsigned char> b = acks(101, last);
    EXPECT_EQ(write(em.child_out[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    EXPECT_EQ(find_idle_emitter(em.e.data(), 2), 1);
    EXPECT_EQ(em.e[1].e_lastack, last);
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    } else {
        close(0);
    }
    em.e[1].fd_e2d[0] = -1;
}

INSTANTIATE_TEST_SUITE_P(Transports, EmitterWait, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "TimeoutsOn" : "Blocking"; });

TEST(LinkTables, SortedGrowingAndFirstEmitterWins)
{
    std::vector<mbs_emitter> e(3);
    for (auto &x : e)
        mbs_emitter_init(&x);
    const uint32_t inodes[] = {5, 1, 9, 3};
    const uint32_t capacities[] = {1, 3, 3, 7};  // the fourth grows the table from 3 to 7
    for (int i = 0; i < 4; i++) {
        record_link_inode(&e[1], inodes[i]);
        EXPECT_EQ(e[1].e_hashcap, capacities[i]);
    }
    ASSERT_EQ(e[1].e_nhashes, 4u);
    EXPECT_EQ(std::vector<uint32_t>(e[1].e_hashes, e[1].e_hashes + 4),
              (std::vector<uint32_t>{1, 3, 5, 9}));
    record_link_inode(&e[2], 0xFFFFFFF0u);  // unsigned order
    record_link_inode(&e[2], 5);
    EXPECT_EQ(e[2].e_hashes[0], 5u);
    const struct {
        uint32_t inode;
        int cnt, found;
    } rows[] = {{5, 3, 1},  {3, 3, 1}, {9, 3, 1}, {0xFFFFFFF0u, 3, 2}, {0xFFFFFFF0u, 2, -1},
                {7, 3, -1}, {1, 1, -1}};
    for (const auto &r : rows)
        EXPECT_EQ(find_link_inode(e.data(), r.cnt, r.inode), r.found) << r.inode;
    for (auto &x : e)
        mbs_emitter_free_streams(&x);
}

}  // namespace
