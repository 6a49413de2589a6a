// Twinning against two stand-in media daemons (the owner's and the twin's
// storage sessions) and the stand-in appliance: the owner's stream writer
// feeds the twin through its hook, the twin's clone file equals the owner's
// (sha256sum); a twin on a disk device ends with 205095 and the owner's
// save completes; a failing owner ends the twin with 70 and the clone is
// reported failed.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/sessions/save/dftwin.h"
#include "qvr/lib/direct/tests/dfsave_fixture.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/qvrsimd_mmd.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "testbed/qvrsimd/masterd.h"

namespace {

std::string sha256_of(const std::string &path)
{
    return testproc::command_output("sha256sum < '" + path + "' | cut -d' ' -f1");
}

std::vector<char> pattern(size_t n, uint32_t seed)
{
    std::vector<char> s(n);
    uint32_t x = seed;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A plain TCP handle to proc's media daemon (the caller frees it with mm_exit).
mm_handle *handle_to(const qvrsimd_test::Proc &proc)
{
    return qvrsimd_test::mmd_handle(proc);
}

const char *kOwner = "device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/ss77\n";

class TwinRoad : public dfsavet::Road {
protected:
    void SetUp() override
    {
        dfsavet::Road::SetUp();
        ASSERT_TRUE(twin_proc.start()) << twin_proc.error();
        qjui_create(&id, 1, 77);
    }
    void TearDown() override
    {
        qvr_t *t = get_qvr_t_varp();
        if (t->twin_info)
            dfa_destroy_twin_shared_info(t->twin_info);
        t->twin_info = nullptr;
        t->twin_role = 0;
        attrlist_free(args.attributes);
        twin_proc.stop();
        dfsavet::Road::TearDown();
    }

    // The twin thread as qvr_twin_save runs it once its session is open:
    // released by the owner, then qvr_twin_copy on its own media daemon.
    void start_twin(const std::string &rules)
    {
        ASSERT_TRUE(twin_proc.write_file(QVRSIMD_MMD_CONF, rules));
        ASSERT_TRUE(twin_proc.write_file(QVRSIMD_MMD_LOG, ""));
        args.attributes = attrlist_build("volume pool", "TwinPool", nullptr, nullptr);
        args.owner_ssid = id;
        ASSERT_EQ(dfsave_twinning_init(&args.info), nullptr);
        twin = std::thread([this] {
            qvr_t *t = get_qvr_t_varp();
            t->twin_info = args.info;
            t->qvr_mm_handle = handle_to(twin_proc);
            if (dfsave_twin_child_wait(nullptr) == 0) {
                if (errinfo *err = qvr_twin_copy(&args, args.attributes)) {
                    twin_error = err->structext.id;
                    twin_text = err->text ? err->text : "";
                    msg_free(err);
                }
            }
            dfsave_twinning_child_done();
            mm_exit(&t->qvr_mm_handle);
            t->twin_info = nullptr;
        });
    }
    // The owner's save: set-up, release of the twin, the stream through the
    // two-piece writer (odd-sized records), the final flush; the bytes also
    // go to `copy`.
    // A cache bound (resilient mode) makes the owner sync while it writes.
    dfile_info_t *owner_save(size_t total, const std::string &copy, attr *attrs = nullptr,
                             uint32_t cache_bound = 0)
    {
        qvr_t *t = get_qvr_t_varp();
        t->sc.sc_xdr.x_public = nullptr;
        ssid_t sid = id;
        const int ok = dfsave_setup(&t->sc, attrs, &sid);
        EXPECT_EQ(ok, 1);
        dfsave_twin_ping_child();
        if (!ok)
            return nullptr;
        auto *d = static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public);
        if (cache_bound && d->cache && d->cache_size > cache_bound)
            d->cache_size = cache_bound;
        XDR x{};
        EXPECT_TRUE(xdrfrw2_create(&x, nullptr, qvr_dchunk));
        x.x_public = d;
        std::ofstream out(copy, std::ios::binary);
        const std::vector<char> block = pattern(1 << 20, 977);
        for (size_t at = 0, i = 0; at < total; ++i) {
            const size_t n = std::min<size_t>(total - at, 70000 + (i * 7919) % (1 << 20));
            EXPECT_TRUE(XDR_PUTBYTES(&x, block.data() + (at % 4096), static_cast<uint32_t>(n)));
            out.write(block.data() + (at % 4096), static_cast<std::streamsize>(n));
            at += n;
        }
        EXPECT_GE(xdrfr_flush(&x, nullptr, 0), 0);
        int zero = 0;
        EXPECT_NE(qvr_ddchunk(&x, d->io_buffer, &zero), nullptr);
        x.x_public = nullptr;
        XDR_DESTROY(&x);
        return d;
    }
    // The end of the owner's transaction: the last hand-over taken, done,
    // the twin woken and joined.
    void end_transaction()
    {
        if (dfsave_twin_parent_wait() == 0) {
            dfsave_twinning_parent_done();
            dfsave_twin_ping_child();
        }
        twin.join();
        dfsave_twinning_cleanup();
    }
    std::string twin_log() { return twin_proc.read_file(QVRSIMD_MMD_LOG); }

    qvrsimd_test::Proc twin_proc;
    dfa_twin_args args;
    std::thread twin;
    int twin_error = 0;
    std::string twin_text;
    qjui_t id{};
};

TEST_F(TwinRoad, TheCloneFileEqualsTheOwnersFile)
{
    mmd(kOwner);
    start_twin("device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/twin77\n");
    const std::string copy = dir_ + "/local/copy";
    dfile_info_t *d = owner_save(6u << 20, copy);
    ASSERT_NE(d, nullptr);
    end_transaction();
    EXPECT_EQ(twin_error, 0);
    EXPECT_TRUE(args.info->child_done.load());
    const std::string owner_file = dir_ + "/zv/hosts/zv1/fs/unit1/ss77";
    const std::string twin_file = dir_ + "/zv/hosts/zv1/fs/unit1/twin77";
    EXPECT_EQ(sha256_of(owner_file), sha256_of(copy));
    EXPECT_EQ(sha256_of(twin_file), sha256_of(copy));
    // The clone precommits as it grows and ends with its closing record.
    const std::string log = twin_log();
    EXPECT_GE(dfsavet::lines_with(log, "precommit").size(), 2u) << log;
    EXPECT_EQ(dfsavet::lines_with(log, "send2").size(), 1u) << log;
    EXPECT_TRUE(dfsavet::lines_with(log, "save_error").empty()) << log;
    free_dfile_info_t(&get_qvr_t_varp()->sc, d);
}

// Each sync of a resilient owner is the twin's too: a clone written but
// never synced until its end would lose what the owner already holds safe.
TEST_F(TwinRoad, AResilientOwnersSyncsAreTheTwinsToo)
{
    mmd(kOwner);
    start_twin("device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/twin79\n");
    attr *attrs = attrlist_build("QVR_RESILIENT_WRITE", "Yes", nullptr, nullptr);
    const std::string copy = dir_ + "/local/copy";
    dfile_info_t *d = owner_save(6u << 20, copy, attrs, 2u << 20);
    attrlist_free(attrs);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->cache, nullptr);
    const std::string owner_fd = "zvp_fsync " + std::to_string(d->fd);
    end_transaction();
    EXPECT_EQ(twin_error, 0);
    const std::string twin_file = dir_ + "/zv/hosts/zv1/fs/unit1/twin79";
    EXPECT_EQ(sha256_of(twin_file), sha256_of(copy));
    size_t owner = 0, twin_syncs = 0;
    for (const std::string &l : zv_calls("zvp_fsync "))
        ++(l == owner_fd ? owner : twin_syncs);
    EXPECT_GE(owner, 3u);
    EXPECT_GE(twin_syncs, owner);
    free_dfile_info_t(&get_qvr_t_varp()->sc, d);
}

TEST_F(TwinRoad, ATwinOnADiskDeviceEndsWith205095AndTheOwnerGoesOn)
{
    mmd(kOwner);
    const std::string disk = dir_ + "/local/twin-disk";
    std::ofstream(disk).flush();  // the twin's storage daemon's file
    start_twin("device adv_file localhost /local - - 131072\ndfapath " + disk + "\n");
    const std::string copy = dir_ + "/local/copy";
    dfile_info_t *d = owner_save(2u << 20, copy);
    ASSERT_NE(d, nullptr);
    end_transaction();
    EXPECT_EQ(twin_error, 205095);
    EXPECT_EQ(sha256_of(dir_ + "/zv/hosts/zv1/fs/unit1/ss77"), sha256_of(copy));
    EXPECT_TRUE(dfsavet::lines_with(twin_log(), "send2").empty());
    free_dfile_info_t(&get_qvr_t_varp()->sc, d);
}

TEST_F(TwinRoad, AFailingOwnerFailsTheClone)
{
    mmd(kOwner);
    start_twin("device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/twin78\n");
    qvr_t *t = get_qvr_t_varp();
    t->sc.sc_xdr.x_public = nullptr;
    ssid_t sid = id;
    ASSERT_EQ(dfsave_setup(&t->sc, nullptr, &sid), 1);
    dfsave_twin_ping_child();
    // The owner's first buffer, then its session ends with an error (what
    // qvr_end records) while the twin waits for more.
    const std::vector<char> block = pattern(100000, 5);
    EXPECT_EQ(dfsave_twin_emit_buffer(block.data(), static_cast<uint32_t>(block.size())), 0);
    dfa_twin_record_end(args.info, 1, 1);
    twin.join();
    dfsave_twinning_cleanup();
    EXPECT_EQ(twin_error, 205096);
    // The cause alone: the thread's end line puts its own words before it.
    EXPECT_EQ(twin_text, "the owner's save failed\n");
    const std::string log = twin_log();
    EXPECT_EQ(dfsavet::lines_with(log, "backup_status 4").size(), 1u) << log;
    EXPECT_EQ(dfsavet::lines_with(log, "save_error -").size(), 1u) << log;
    EXPECT_TRUE(dfsavet::lines_with(log, "send2").empty()) << log;
    free_dfile_info_t(&t->sc, dfa_get_dfile(t));
}

// The whole twin thread through the stand-in's master daemon: a session the
// server grants without Client Direct (the session start's direct_out 0) is
// refused with 205092, the session is ended and the thread reports failure.
// Run by the test after it in a process of its own: the session's port
// caches are process-wide and inherited through the environment.
TEST_F(TwinRoad, DISABLED_ASessionWithoutClientDirectIsRefused)
{
    for (auto [prog, vers] :
         {std::pair<unsigned long, unsigned long>{QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS},
          {390436, 1}})
        ASSERT_TRUE(server.proc.route(prog, vers)) << prog;
    const int was = Use_direct;
    Use_direct = 0;
    args.server = strdup("localhost");
    args.client = strdup("client1");
    args.attributes = attrlist_build("volume pool", "TwinPool", nullptr, nullptr);
    args.owner_ssid = id;
    ASSERT_EQ(dfsave_twinning_init(&args.info), nullptr);
    int rc = -1;
    const std::string out = testutil::capture_stderr(dir_ + "/twin.err", [&] {
        std::thread thread([&] { rc = qvr_twin_save(&args); });
        dfsave_twin_ping_child();  // the owner's session is open
        thread.join();
    });
    Use_direct = was;
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(args.result, 1);
    EXPECT_NE(out.find("205096"), std::string::npos) << out;
    EXPECT_NE(out.find("Unable to negotiate DFA mode."), std::string::npos) << out;
    EXPECT_EQ(args.info->child_done.load(), 1u);
    // The refusal's text names the reason; the granted session was ended.
    const std::string log = server.proc.read_file(QVRSIMD_MASTERD_LOG);
    EXPECT_EQ(dfsavet::lines_with(log, "start ").size(), 1u) << log;
    EXPECT_EQ(dfsavet::lines_with(log, "end ").size(), 1u) << log;
    EXPECT_NE(log.find("Twinning session"), std::string::npos) << log;
    // The owner's next hand-over finds the twin done.
    EXPECT_EQ(dfsave_twin_emit_buffer("x", 1), DFA_TWIN_OTHER_DONE);
    dfsave_twinning_cleanup();
    free(args.server);
    free(args.client);
}

TEST(TwinSession, ASessionWithoutClientDirectIsRefused)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    // Without the ports that earlier tests' threads exported.
    const std::string out = testproc::command_output(
        std::string("env -u QVRENV_PMAPS '") + exe +
        "' --gtest_filter=TwinRoad.DISABLED_ASessionWithoutClientDirectIsRefused "
        "--gtest_also_run_disabled_tests 2>&1");
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

}  // namespace
