// The Client Direct writer's faults and finishing against the stand-ins: a
// full disk (no room, and room made by the storage daemon on a small tmpfs
// in a private mount namespace), write errors on the appliance, a stale
// handle in resilient mode with the cache written back, the two-piece
// writer's cache bound, the precommit pacing and the fsync interval under a
// clock the test sets, and dfsave_done's outcomes.
#include "qvr/lib/direct/dfsave_write.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/tests/dfsave_fixture.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/fsys_round_trip.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/test_clock.h"

namespace {

using dfsavet::count_posted;
using dfsavet::posted;
using dfsavet::was_posted;

std::string self_exe()
{
    char buf[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs one disabled test of this program in a child of its own (the fsync
// interval is read once per process).
std::string run_child(const std::string &test, const std::string &env = "")
{
    return testproc::command_output(
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + env + " '" + self_exe() +
        "' --gtest_also_run_disabled_tests --gtest_filter=" + test + " 2>&1; echo \"rc=$?\"");
}

// The clock the pacing test reads: it moves only when the test moves it.
std::atomic<time_t> FakeNow{1800000000};
time_t fake_now()
{
    return FakeNow.load();
}

class DfsaveWrite : public dfsavet::Road {
protected:
    void TearDown() override
    {
        attrlist_free(attrs);
        attrs = nullptr;
        dfsavet::Road::TearDown();
    }
    dfile_info_t *setup()
    {
        qvr_t *t = get_qvr_t_varp();
        t->sc.sc_xdr.x_public = nullptr;
        ssid_t id{};
        qjui_create(&id, 1, 88);
        if (!dfsave_setup(&t->sc, attrs, &id))
            return nullptr;
        x = XDR{};
        x.x_public = t->sc.sc_xdr.x_public;
        return static_cast<dfile_info_t *>(x.x_public);
    }
    // One flush of the writer; true when it handed a buffer back.
    bool write(const char *p, size_t n, const char *p2 = nullptr, size_t n2 = 0)
    {
        int len = static_cast<int>(n);
        return qvr_dchunk(&x, const_cast<char *>(p), &len, const_cast<char *>(p2),
                          static_cast<int>(n2)) != nullptr;
    }
    bool final_flush(dfile_info_t *d)
    {
        int zero = 0;
        return qvr_ddchunk(&x, d->io_buffer, &zero) != nullptr;
    }
    void disk_device(const std::string &file, const std::string &extra = "")
    {
        mmd("device adv_file localhost /local - - 131072\ndfapath " + file + "\n" + extra);
    }

    attr *attrs = nullptr;
    XDR x{};
};

// Both pieces of a write land in the save-set file in order, pieces of one
// length as well as of two.
TEST_F(DfsaveWrite, BothPiecesOfAWriteLandInOrder)
{
    const std::string file = dir_ + "/local/ss88";
    std::ofstream(file).flush();
    disk_device(file);
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    const size_t piece = 1 << 16;
    const std::vector<char> data = pattern(3 * piece + 100, 9);
    const char *p = data.data();
    ASSERT_TRUE(write(p, piece, p + piece, piece));
    ASSERT_TRUE(write(p + 2 * piece, 100, p + 2 * piece + 100, piece));
    ASSERT_TRUE(final_flush(d));
    EXPECT_TRUE(dfsave_done(&get_qvr_t_varp()->sc, 1));
    EXPECT_TRUE(slurp(file) == std::string(data.begin(), data.end()));
}

TEST_F(DfsaveWrite, FullDiskWithoutRoomFailsAndAbortsTheSaveSet)
{
    disk_device("/dev/full", "noroom\n");
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    const std::vector<char> data = pattern(1 << 20, 5);
    EXPECT_FALSE(write(data.data(), data.size()));
    qvr_t *t = get_qvr_t_varp();
    EXPECT_EQ(t->sc.sc_mm_failed, 1);
    EXPECT_EQ(mmd_lines("more_room").size(), 1u);
    EXPECT_TRUE(was_posted(86715));
    EXPECT_TRUE(was_posted(86698));
    // A failed save answers no buffer at once.
    int len = 10;
    EXPECT_EQ(qvr_ddchunk(&x, d->io_buffer, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(dfsave_done(&t->sc, 1));
    EXPECT_TRUE(was_posted(142169));
    EXPECT_EQ(mmd_lines("save_error"), std::vector<std::string>{"save_error -"});
    EXPECT_TRUE(mmd_lines("precommit").empty() ||
                mmd_lines("precommit").back().substr(mmd_lines("precommit").back().size() - 2) ==
                    " 1");
}

// Inside a private mount namespace: a 4 MiB tmpfs nearly filled, whose
// filler the storage daemon removes when asked for room.
TEST_F(DfsaveWrite, DISABLED_FullDiskGoesOnWhenRoomIsMade)
{
    const std::string mnt = dir_ + "/small";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    const std::vector<char> filler = pattern(3 << 20, 9);
    std::ofstream(mnt + "/filler", std::ios::binary)
        .write(filler.data(), static_cast<long>(filler.size()));
    std::ofstream(mnt + "/ss88").flush();
    disk_device(mnt + "/ss88", "freeroom " + mnt + "/filler\n");
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    const std::vector<char> data = pattern(2 << 20, 11);
    for (size_t at = 0; at < data.size(); at += 1 << 19)
        ASSERT_TRUE(write(data.data() + at, 1 << 19)) << at;
    ASSERT_TRUE(final_flush(d));
    EXPECT_GE(mmd_lines("more_room").size(), 1u);
    EXPECT_TRUE(dfsave_done(&get_qvr_t_varp()->sc, 1));
    EXPECT_EQ(slurp(mnt + "/ss88"), std::string(data.begin(), data.end()));
    umount(mnt.c_str());
}

TEST(DfsaveWritePrivate, FullDiskGoesOnWhenRoomIsMade)
{
    qvrsimd_test::PrivateRun r =
        qvrsimd_test::run_private("DfsaveWrite.DISABLED_FullDiskGoesOnWhenRoomIsMade", "");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST_F(DfsaveWrite, ApplianceWriteErrorFailsAtOnce)
{
    mmd("device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/ss88\n");
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    put("zv/faults", "fail zvp_write 1 5099\n");
    const std::vector<char> data = pattern(1 << 20, 3);
    EXPECT_FALSE(write(data.data(), data.size()));
    EXPECT_TRUE(was_posted(86699));
    EXPECT_TRUE(mmd_lines("more_room").empty()) << "no room is asked for off a disk device";
    EXPECT_FALSE(dfsave_done(&get_qvr_t_varp()->sc, 1));
}

TEST_F(DfsaveWrite, StaleHandleInResilientModeReopensAndRewritesTheCache)
{
    attrlist_set(&attrs, "QVR_RESILIENT_WRITE", "Yes");
    mmd("device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/ss88\n");
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->cache, nullptr);
    // A small cache bound keeps the test short; the writer keeps to it.
    d->cache_size = 3u << 20;
    const std::vector<char> data = pattern(8 << 20, 21);
    const size_t piece = 1 << 19;
    const size_t opens = zv_calls("zvp_open").size();
    put("zv/faults", "fail zvp_write 1 5057 5\n");  // the sixth write finds the handle stale
    for (size_t at = 0; at < (4u << 20); at += piece)
        ASSERT_TRUE(write(data.data() + at, piece)) << at;
    EXPECT_EQ(zv_calls("zvp_open").size(), opens + 1) << "reopened once";
    EXPECT_LE(d->cache_used, d->cache_size);
    // A two-piece write larger than the cache's room syncs and empties it first.
    const size_t syncs = zv_calls("zvp_fsync").size();
    const size_t before = d->cache_used;
    ASSERT_GT(before, 0u);
    const size_t big = d->cache_size - before + piece;
    ASSERT_TRUE(
        write(data.data() + (4u << 20), piece, data.data() + (4u << 20) + piece, big - piece));
    EXPECT_GT(zv_calls("zvp_fsync").size(), syncs);
    EXPECT_LE(d->cache_used, d->cache_size);
    EXPECT_EQ(d->cache_start + d->cache_used, d->offset);
    // Stale again: the cache is written back from its start.
    put("zv/faults", "fail zvp_write 1 5057\n");
    const size_t at = (4u << 20) + big;
    ASSERT_TRUE(write(data.data() + at, data.size() - at));
    EXPECT_EQ(zv_calls("zvp_open").size(), opens + 2);
    ASSERT_TRUE(final_flush(d));
    EXPECT_TRUE(dfsave_done(&get_qvr_t_varp()->sc, 1));
    EXPECT_EQ(slurp(dir_ + "/zv/hosts/zv1/fs/unit1/ss88"), std::string(data.begin(), data.end()));
    EXPECT_FALSE(was_posted(86699));
}

TEST_F(DfsaveWrite, DoneOutcomes)
{
    qvr_t *t = get_qvr_t_varp();
    const std::string file = dir_ + "/local/ss88";
    // Outside DFA save mode nothing is touched.
    t->dfa_save = 0;
    int sentinel = 0;
    t->sc.sc_xdr.x_public = &sentinel;
    EXPECT_TRUE(dfsave_done(&t->sc, 1));
    EXPECT_EQ(t->sc.sc_xdr.x_public, &sentinel);
    t->sc.sc_xdr.x_public = nullptr;
    t->dfa_save = 1;
    EXPECT_FALSE(dfsave_done(&t->sc, 1)) << "no record";
    t->dfa_save = 0;

    const struct {
        const char *extra;
        const char *proxy;
        bool set_size;
        int commit;
        bool result;
        std::vector<int> messages;
        int sync_precommits;
    } rows[] = {
        {"", nullptr, false, 0, false, {142169}, 0},
        {"refuseprecommit 1\n", nullptr, false, 1, true, {}, 2},
        {"", "Yes", false, 1, false, {146000, 142169}, 0},
        {"", "Yes", true, 1, true, {}, 1},
    };
    for (const auto &row : rows) {
        std::ofstream(file).flush();
        disk_device(file, row.extra);
        posted().clear();
        attrlist_free(attrs);
        attrs = nullptr;
        if (row.proxy)
            attrlist_set(&attrs, "Proxy DFA", row.proxy);
        dfile_info_t *d = setup();
        ASSERT_NE(d, nullptr);
        if (!row.proxy)
            ASSERT_TRUE(write("abcdef", 6));
        else
            EXPECT_EQ(d->fd, -1);
        if (row.set_size)
            dfa_set_proxy_size(4242);
        EXPECT_EQ(dfsave_done(&t->sc, row.commit), row.result) << row.extra << row.proxy;
        for (int m : row.messages)
            EXPECT_EQ(count_posted(m), 1) << m;
        std::vector<std::string> sync;
        for (const std::string &l : mmd_lines("precommit"))
            if (l.substr(l.size() - 2) == " 0")
                sync.push_back(l);
        EXPECT_EQ(static_cast<int>(sync.size()), row.sync_precommits) << row.extra;
        if (!sync.empty()) {
            EXPECT_EQ(sync.back(), std::string("precommit ") + (row.proxy ? "4242" : "6") + " 0");
        }
        EXPECT_EQ(mmd_lines("save_error").size(), row.result ? 0u : 1u);
        EXPECT_EQ(t->sc.sc_xdr.x_public, nullptr);
        t->dfa_save = 0;
        t->sc.sc_mm_failed = 0;
    }
}

// A media daemon that froze: once a request on the session's connection
// timed out, the failed save's end sends no abort notice to wait another
// deadline for (on the test clock), and says the save set may be left,
// naming the connection's failure.
TEST_F(DfsaveWrite, AFailedSaveOnAConnectionThatTimedOutWaitsNoMore)
{
    qvr_t *t = get_qvr_t_varp();
    const std::string file = dir_ + "/local/ss88";
    std::ofstream(file).flush();
    disk_device(file, "freezeon " + std::to_string(MM_DIRECT_FILE_PRECOMMIT) + "\n");
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(write("abcdef", 6));
    mm_give_deadlines(-1, 5);
    mm_wait_default(t->qvr_mm_handle->client);
    int64_t first = 0, then = 0;
    {
        testutil::SleepMovesClock clock(true);
        EXPECT_EQ(mm_direct_file_precommit(t->qvr_mm_handle, &d->ssid, 6, 0), 0);
        first = clock.slept();
        EXPECT_FALSE(dfsave_done(&t->sc, 0));
        then = clock.slept() - first;
    }
    mm_give_deadlines(-1, -1);
    server.proc.thaw();
    EXPECT_EQ(first, 5000);
    EXPECT_EQ(then, 0);
    EXPECT_EQ(count_posted(142169), 1);
    EXPECT_EQ(count_posted(86711), 1);
    EXPECT_TRUE(mmd_lines("save_error").empty());
    t->dfa_save = 0;
    t->sc.sc_mm_failed = 0;
}

// The session's end commits a Client Direct save set: the file is synced and
// precommitted with its size before the close, and never handed back as
// abandoned afterwards.
TEST_F(DfsaveWrite, SessionEndCommitsTheFileBeforeTheClose)
{
    qvr_t *t = get_qvr_t_varp();
    const std::string file = dir_ + "/local/ss88";
    std::ofstream(file).flush();
    disk_device(file);
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(xdrfr_create(&t->sc.sc_xdr, nullptr, qvr_ddchunk, 0));
    t->sc.sc_xdr.x_public = d;
    t->dfa_save = 1;
    t->dfa_active = 1;
    t->direct = 1;
    t->ctxmode = 0;
    t->sc.qvr_ssid = d->ssid;
    char bytes[4000] = "data";
    ASSERT_TRUE(__qjmo_xdr_opaque(&t->sc.sc_xdr, bytes, sizeof bytes));
    ctxstatus_v2 status{};
    errinfo *e = qvr_end(&status);
    handle = nullptr;  // qvr_end closed it
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    msg_free(e);
    EXPECT_TRUE(mmd_lines("save_error").empty()) << mmd_log();
    EXPECT_FALSE(was_posted(142169));
    // The stream and its end-of-files mark, precommitted before the close.
    const std::string log = mmd_log();
    const size_t precommit = log.find("precommit 4004 0\n");
    ASSERT_NE(precommit, std::string::npos) << log;
    EXPECT_LT(precommit, log.find("send ")) << log;
    EXPECT_EQ(slurp(file).size(), 4004u);
    t->direct = 0;
}

// In a child of DfsaveFastClock, under a clock the test sets: precommits at
// most once in more than 14 seconds once 10000000 bytes have gone since the
// last, and the fsync interval that the flag file (read once per process)
// sets, each checked on both sides of its bound.
TEST_F(DfsaveWrite, DISABLED_PacingAndInterval)
{
    testutil::set_clock(fake_now);
    struct Restore {
        ~Restore() { testutil::set_clock(nullptr); }
    } restore;
    if (const char *text = getenv("DFSAVE_FSYNC_FILE"))
        flags.add("dfafsync", std::string(text) + "\n");
    const std::string file = dir_ + "/local/ss88";
    std::ofstream(file).flush();
    disk_device(file);
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    // One-way precommits are logged before a later call on the connection
    // is answered.
    auto progress = [&] {
        mm_direct_file_more_room(handle, &d->ssid, 0);
        return mmd_lines("precommit").size();
    };
    const std::vector<char> data = pattern(10000001, 31);
    ASSERT_TRUE(write(data.data(), 9999999));
    EXPECT_EQ(progress(), 0u);
    EXPECT_EQ(d->since_precommit, 9999999u);
    ASSERT_TRUE(write(data.data(), 1));
    EXPECT_EQ(progress(), 0u) << "exactly the byte bound is not past it";
    EXPECT_EQ(d->since_precommit, 10000000u);
    ASSERT_TRUE(write(data.data(), 1));
    EXPECT_EQ(progress(), 1u) << "the first is due at once";
    EXPECT_EQ(d->since_precommit, 0u);
    const time_t first = FakeNow.load();
    FakeNow = first + 14;
    ASSERT_TRUE(write(data.data(), 10000001));
    EXPECT_EQ(progress(), 1u) << "14 seconds since the last is not more than 14";
    EXPECT_EQ(d->since_precommit, 0u) << "reset all the same";
    FakeNow = first + 15;
    ASSERT_TRUE(write(data.data(), 10000001));
    EXPECT_EQ(progress(), 2u);
    // The interval: no flush until it has passed since the last fsync.
    ASSERT_TRUE(final_flush(d));
    svc_time_reset();
    EXPECT_FALSE(df_can_flush(nullptr));
    const int expect = std::atoi(getenv("DFSAVE_EXPECT_INTERVAL") ? getenv("DFSAVE_EXPECT_INTERVAL")
                                                                  : "15");
    const time_t synced = FakeNow.load();
    FakeNow = synced + expect - 1;
    svc_time_reset();
    EXPECT_FALSE(df_can_flush(nullptr));
    FakeNow = synced + expect;
    svc_time_reset();
    EXPECT_TRUE(df_can_flush(nullptr));
    EXPECT_EQ(count_posted(86717), getenv("DFSAVE_FSYNC_FILE") ? 1 : 0);
    EXPECT_TRUE(dfsave_done(&get_qvr_t_varp()->sc, 1));
}

TEST(DfsaveFastClock, PrecommitPacingAndFsyncInterval)
{
    const struct {
        const char *file;  // dfafsync contents, or none
        int interval;
    } rows[] = {{nullptr, 15}, {"0", 15}, {"text", 15}, {"20", 20}};
    for (const auto &row : rows) {
        std::string env = "DFSAVE_EXPECT_INTERVAL=" + std::to_string(row.interval);
        if (row.file)
            env += std::string(" DFSAVE_FSYNC_FILE='") + row.file + "'";
        const std::string out = run_child("DfsaveWrite.DISABLED_PacingAndInterval", env);
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    }
}

}  // namespace
