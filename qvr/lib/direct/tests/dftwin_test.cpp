// The twinning hand-over between an owner and a twin thread: every buffer
// the owner hands over lands in the twin's file on the appliance stand-in
// byte for byte (sha256sum), a failing twin lets the owner go on, a failing
// owner ends the twin's wait with 70, and the calls without state are no-ops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjevent.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/sessions/save/dftwin.h"
#include "qvr/lib/fsys/fsys.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/testfiles.h"

namespace {

std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string sha256_of(const std::string &path)
{
    const std::string out = testutil::run_output("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

// The twin's half as qvr_twin_save runs it once its session is set up: its
// own file record on the thread's session state, "ready", then wait, write,
// signal until the owner is done, and the final fsync.
struct TwinSide {
    dfa_twin_info *info;
    fsys_t handle;
    std::string path;
    int loop_wait = -1;  // the wait result that ended the loop
    // Message numbers of the write and the final fsync (records stay on the
    // thread that made them).
    int write_err = 0;
    int final_err = 0;
    bool close_early = false;  // make the writes fail

    void run()
    {
        qvr_t *t = get_qvr_t_varp();
        t->twin_info = info;
        t->twin_role = 0;
        dfile_info_t d{};
        d.path = const_cast<char *>(path.c_str());
        int32_t fd = -1;
        ASSERT_EQ(fsys_open(&handle, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd),
                  nullptr);
        d.fd = fd;
        if (close_early) {
            msg_free(fsys_close(&handle, fd));
            d.fd = 987654;
        }
        t->dfa_save = 1;
        t->sc.sc_xdr.x_public = &d;
        dfsave_twin_set_dinfo(handle.type, handle.info);
        dfsave_twin_ping_parent();
        uint32_t done = 0;
        for (;;) {
            loop_wait = dfsave_twin_child_wait(&done);
            if (loop_wait || done)
                break;
            if (errinfo *e = dfsave_twin_child_dchunk(0)) {
                write_err = e->structext.id;
                msg_free(e);
                break;
            }
            dfsave_twin_ping_parent();
        }
        if (errinfo *e = dfsave_twin_child_dchunk(1)) {
            final_err = e->structext.id;
            msg_free(e);
        }
        if (!close_early)
            msg_free(fsys_close(&handle, fd));
        t->dfa_save = 0;
        t->sc.sc_xdr.x_public = nullptr;
        dfsave_twinning_child_done();
        t->twin_info = nullptr;
    }
};

class Twin : public DirectStandins {
protected:
    zvinfo zv_ = record();
    void SetUp() override
    {
        DirectStandins::SetUp();
        ASSERT_EQ(zv_connection_init(&zv_, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(zv_connection_fini(&zv_), nullptr);
        DirectStandins::TearDown();
    }
};

// Pieces of every shape (one, two, an empty second one) and fsyncs between
// them: the twin's appliance file equals the owner's bytes.
TEST_F(Twin, TheTwinWritesAnIdenticalFileOnTheAppliance)
{
    const std::string data = pattern(3 * 1024 * 1024 + 4321, 7);
    const std::string reference = dir_ + "/local/owner";
    std::thread owner([&] {
        dfa_twin_info *info = nullptr;
        ASSERT_EQ(dfsave_twinning_init(&info), nullptr);
        EXPECT_EQ(is_twinning(), 1);
        TwinSide twin{info, {DEV_TYPE_ZV, &zv_}, "/unit1/twin"};
        std::thread child([&] { twin.run(); });
        FILE *ref = std::fopen(reference.c_str(), "wb");
        ASSERT_NE(ref, nullptr);
        const size_t shapes[][2] = {{524288, 0}, {100000, 4096}, {1, 524288},   {524288, 77},
                                    {0, 0},      {333333, 0},    {65536, 65536}};
        size_t at = 0;
        for (int round = 0; at < data.size(); ++round) {
            const size_t *s = shapes[round % 7];
            if (s[0] + s[1] == 0) {
                EXPECT_EQ(dfsave_twin_flush_stream(), 0);
                continue;
            }
            const size_t n0 = std::min(s[0], data.size() - at);
            const size_t n1 = std::min(s[1], data.size() - at - n0);
            iovec v[2] = {{const_cast<char *>(data.data() + at), n0},
                          {const_cast<char *>(data.data() + at + n0), n1}};
            EXPECT_EQ(dfsave_twin_emit_iovector(v, 2), 0) << "round " << round;
            std::fwrite(data.data() + at, 1, n0 + n1, ref);
            at += n0 + n1;
            // The owner may reuse its buffer at once: scribbling on a copy
            // of what was handed over must not reach the twin.
        }
        std::fclose(ref);
        // The end of the transaction.
        EXPECT_EQ(dfsave_twin_parent_wait(), 0);
        dfsave_twinning_parent_done();
        EXPECT_EQ(dfsave_twin_ping_child(), 0);
        child.join();
        // The owner's end can reach the twin before its last wait starts,
        // which then answers "other done" (the normal end, not a failure).
        EXPECT_TRUE(twin.loop_wait == 0 || twin.loop_wait == DFA_TWIN_OTHER_DONE) << twin.loop_wait;
        EXPECT_EQ(twin.write_err, 0);
        EXPECT_EQ(twin.final_err, 0);
        EXPECT_EQ(info->child_done.load(), 1u);
        dfsave_twinning_cleanup();
        EXPECT_EQ(info->to_child, nullptr);
    });
    owner.join();
    const std::string twin_file = dir_ + "/zv/hosts/zv1/fs/unit1/twin";
    EXPECT_EQ(testutil::read_file(twin_file).size(), data.size());
    EXPECT_EQ(sha256_of(twin_file), sha256_of(reference));
    // One fsync per flush request and the final one.
    EXPECT_GE(zv_calls("zvp_fsync").size(), 2u);
}

// A twin whose writes fail ends its loop (205084); the owner's next hand-over
// returns 14 once the twin is done, copies nothing, and the owner goes on.
TEST_F(Twin, AFailingTwinLetsTheOwnerGoOn)
{
    std::thread owner([&] {
        dfa_twin_info *info = nullptr;
        ASSERT_EQ(dfsave_twinning_init(&info), nullptr);
        TwinSide twin{info, {DEV_TYPE_ZV, &zv_}, "/unit1/broken"};
        twin.close_early = true;
        std::thread child([&] { twin.run(); });
        const std::string data = pattern(8192, 3);
        EXPECT_EQ(dfsave_twin_emit_buffer(data.data(), 4096), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dfsave_twin_emit_buffer(data.data() + 4096, 4096), DFA_TWIN_OTHER_DONE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        child.join();
        EXPECT_EQ(twin.write_err, 205084);
        // Nothing is handed over to a finished twin.
        EXPECT_EQ(info->piece0.length, 4096u);
        EXPECT_EQ(std::memcmp(info->piece0.buffer, data.data(), 4096), 0);
        EXPECT_EQ(dfsave_twin_flush_stream(), DFA_TWIN_OTHER_DONE);
        EXPECT_EQ(dfsave_twin_ping_child(), 0);
        dfsave_twinning_cleanup();
    });
    owner.join();
}

// A waiting twin hears of a failed owner (70) at the next slice, and at once
// when the failure was already recorded; an owner that finished gives 14.
TEST(TwinWait, AFailedOwnerEndsTheTwinsWaitWith70)
{
    std::thread owner([] {
        dfa_twin_info *info = nullptr;
        ASSERT_EQ(dfsave_twinning_init(&info), nullptr);
        std::atomic<int> got{-1};
        std::thread child([&] {
            get_qvr_t_varp()->twin_info = info;
            uint32_t done = 7;
            got = dfsave_twin_child_wait(&done);
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(dfsave_twin_child_wait(nullptr), DFA_TWIN_OWNER_FAILED);
            get_qvr_t_varp()->twin_info = nullptr;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(got.load(), -1);  // still waiting
        dfa_twin_record_end(info, 1, 1);
        child.join();
        EXPECT_EQ(got.load(), DFA_TWIN_OWNER_FAILED);

        info->parent_result = 0;
        info->parent_done = 1;
        std::thread([&] {
            get_qvr_t_varp()->twin_info = info;
            uint32_t done = 0;
            EXPECT_EQ(dfsave_twin_child_wait(&done), DFA_TWIN_OTHER_DONE);
            EXPECT_EQ(done, 1u);
            EXPECT_EQ(dfsave_twin_ping_parent(), 0);  // skipped: the owner is done
            get_qvr_t_varp()->twin_info = nullptr;
        }).join();
        // Quitting ends a wait at the next slice.
        info->parent_done = 0;
        Quit = 1;
        std::thread([&] {
            get_qvr_t_varp()->twin_info = info;
            EXPECT_EQ(dfsave_twin_child_wait(nullptr), DFA_TWIN_QUITTING);
            get_qvr_t_varp()->twin_info = nullptr;
        }).join();
        Quit = 0;
        dfsave_twinning_cleanup();
        // Waits and signals without events.
        EXPECT_EQ(dfsave_twin_ping_child(), DFA_TWIN_NO_EVENT);
        EXPECT_EQ(dfsave_twin_parent_wait(), DFA_TWIN_NO_EVENT);
    });
    owner.join();
}

// The second piece's buffer is freed when the owner hands over none.
TEST(TwinWait, AnEmptySecondPieceFreesItsBuffer)
{
    std::thread owner([] {
        dfa_twin_info *info = nullptr;
        ASSERT_EQ(dfsave_twinning_init(&info), nullptr);
        std::atomic<int> rounds{0};
        std::thread child([&] {
            get_qvr_t_varp()->twin_info = info;
            dfsave_twin_ping_parent();
            uint32_t done = 0;
            while (dfsave_twin_child_wait(&done) == 0 && !done) {
                ++rounds;
                dfsave_twin_ping_parent();
            }
            dfsave_twinning_child_done();
            get_qvr_t_varp()->twin_info = nullptr;
        });
        const std::string a = pattern(1000, 1), b = pattern(3000, 2);
        iovec two[2] = {{const_cast<char *>(a.data()), a.size()},
                        {const_cast<char *>(b.data()), b.size()}};
        EXPECT_EQ(dfsave_twin_emit_iovector(two, 2), 0);
        EXPECT_EQ(dfsave_twin_parent_wait(), 0);  // the twin took it
        ASSERT_NE(info->piece1.buffer, nullptr);
        EXPECT_EQ(info->piece1.length, 3000u);
        EXPECT_EQ(info->count, 2u);
        qj_event_signal(info->to_parent);  // the turn stays the owner's
        iovec one[2] = {{const_cast<char *>(b.data()), 500}, {nullptr, 0}};
        EXPECT_EQ(dfsave_twin_emit_iovector(one, 2), 0);
        EXPECT_EQ(dfsave_twin_parent_wait(), 0);
        EXPECT_EQ(info->piece1.buffer, nullptr);
        EXPECT_EQ(info->piece1.length, 0u);
        EXPECT_EQ(info->piece0.length, 500u);
        EXPECT_EQ(std::memcmp(info->piece0.buffer, b.data(), 500), 0);
        EXPECT_EQ(info->count, 1u);
        dfsave_twinning_parent_done();
        dfsave_twin_ping_child();
        child.join();
        EXPECT_EQ(rounds.load(), 2);
        dfsave_twinning_cleanup();
    });
    owner.join();
}

// Without shared state or arguments.
TEST(TwinWait, CallsWithoutStateOrArguments)
{
    std::thread([] {
        EXPECT_EQ(is_twinning(), 0);
        EXPECT_EQ(dfsave_twin_flush_stream(), 0);
        EXPECT_EQ(dfsave_twin_emit_buffer("x", 1), 0);
        EXPECT_EQ(dfsave_twin_parent_wait(), 0);
        EXPECT_EQ(dfsave_twin_child_wait(nullptr), 0);
        EXPECT_EQ(dfsave_twin_ping_child(), 0);
        EXPECT_EQ(dfsave_twin_ping_parent(), 0);
        errinfo *err = dfsave_twinning_init(nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 206030);
        msg_free(err);
        err = dfsave_twin_child_dchunk(0);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 205085);
        msg_free(err);
        dfa_twin_args args{};
        for (dfa_twin_args *a : {static_cast<dfa_twin_args *>(nullptr), &args}) {
            qj_error_set_last(0, QJ_ERRKIND_ERRNO);
            EXPECT_EQ(qvr_twin_save(a), 2);
            EXPECT_EQ(qj_error_get_last(), qj_error_from_errno(EINVAL));
        }
    }).join();
}

}  // namespace
