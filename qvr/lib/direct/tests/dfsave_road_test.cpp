// Client Direct save end to end against the stand-in media daemon and the
// stand-in appliance and cloud libraries: the set-up's procedures and
// fall-backs, streams through the stream writer into the device's file
// (checked with sha256sum), precommits, disk alternatives, and the set-ups
// that hand the file back or use no Client Direct.
#include "qvr/lib/direct/dfsave.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjobject.h"
#include "messages/attrlist.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/direct/tests/dfsave_fixture.h"
#include "testutil/fsys_round_trip.h"
#include "qvr/lib/direct/mm_direct.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/child_proc.h"

namespace {

using dfsavet::count_posted;
using dfsavet::posted;
using dfsavet::was_posted;

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kBigStream = 24u << 20;
#else
constexpr size_t kBigStream = 96u << 20;
#endif

std::string sha256_of(const std::string &path)
{
    return testproc::command_output("sha256sum < '" + path + "' | cut -d' ' -f1");
}

class DfsaveRoad : public dfsavet::Road {
protected:
    void TearDown() override
    {
        attrlist_free(attrs);
        attrs = nullptr;
        dfsavet::Road::TearDown();
    }
    void set(const char *name, const char *value) { attrlist_set(&attrs, name, value); }
    dfile_info_t *setup(int expect = 1)
    {
        qvr_t *t = get_qvr_t_varp();
        t->sc.sc_xdr.x_public = nullptr;
        ssid_t id{};
        qjui_create(&id, 1, 77);
        const int got = dfsave_setup(&t->sc, attrs, &id);
        EXPECT_EQ(got, expect);
        EXPECT_EQ(t->dfa_save, got);
        return got ? static_cast<dfile_info_t *>(t->sc.sc_xdr.x_public) : nullptr;
    }
    // The stream as the session writes it: a buffer-exchange stream over
    // the writer, odd-sized records, the last buffer pushed, an empty
    // final flush; the same bytes go to `copy`.
    void stream(dfile_info_t *d, size_t total, const std::string &copy, bool two_piece = false)
    {
        XDR x{};
        ASSERT_TRUE(two_piece ? xdrfrw2_create(&x, nullptr, qvr_dchunk)
                              : xdrfr_create(&x, nullptr, qvr_ddchunk, 0));
        x.x_public = d;
        std::ofstream out(copy, std::ios::binary);
        const std::vector<char> block = pattern(3 << 20, 977);
        for (size_t at = 0, i = 0; at < total; ++i) {
            const size_t n = std::min<size_t>(total - at, 70000 + (i * 7919) % (3 << 20));
            ASSERT_TRUE(XDR_PUTBYTES(&x, block.data() + (at % 4096), static_cast<uint32_t>(n)));
            out.write(block.data() + (at % 4096), static_cast<std::streamsize>(n));
            at += n;
        }
        ASSERT_GE(xdrfr_flush(&x, nullptr, 0), 0);
        int zero = 0;
        ASSERT_NE(qvr_ddchunk(&x, d->io_buffer, &zero), nullptr);
        x.x_public = nullptr;
        XDR_DESTROY(&x);
    }
    attr *attrs = nullptr;
};

const char *kAppliance = "device Stovane zv1 /unit1 alice secret 262144\ndfapath /unit1/ss77\n";

TEST_F(DfsaveRoad, SetupFallsBackFromProcedureToProcedure)
{
    const struct {
        const char *noproc;
        const char *asked;  // the procedure that answered
        int ok;
        std::vector<int> messages;
    } rows[] = {
        {"", "direct_setup 76", 1, {}},
        {"noproc 76\n", "direct_setup 69", 1, {}},
        {"noproc 76\nnoproc 69\n", "direct_save", 1, {197454}},
        {"noproc 76\nnoproc 69\nnoproc 50\n", nullptr, 0, {197454, 197455}},
    };
    for (const auto &row : rows) {
        mmd(std::string(kAppliance) + row.noproc);
        posted().clear();
        dfile_info_t *d = setup(row.ok);
        for (int m : row.messages)
            EXPECT_TRUE(was_posted(m)) << row.noproc << m;
        EXPECT_FALSE(was_posted(197456));
        if (row.asked) {
            EXPECT_EQ(mmd_lines(row.asked).size(), 1u) << row.noproc << mmd_log();
        }
        if (d) {
            EXPECT_STREQ(d->path, "/unit1/ss77");
            EXPECT_EQ(d->appliance, 1);
            EXPECT_GE(d->fd, 0);
            EXPECT_TRUE(was_posted(199815));
            EXPECT_TRUE(was_posted(129292));
            free_dfile_info_t(&get_qvr_t_varp()->sc, d);
            EXPECT_EQ(get_qvr_t_varp()->sc.sc_xdr.x_public, nullptr);
            EXPECT_EQ(dfa_zv_sessions(), 0);
        }
        EXPECT_TRUE(mmd_lines("save_error").empty()) << "nothing to hand back";
    }
}

TEST_F(DfsaveRoad, RequestListCarriesTheCapabilities)
{
    const struct {
        const char *gridvane;  // the caller's "Gridvane capable"
        bool sent;
    } rows[] = {{nullptr, true}, {"yes", true}, {"No", false}};
    for (const auto &row : rows) {
        mmd(kAppliance);
        attrlist_free(attrs);
        attrs = nullptr;
        if (row.gridvane)
            set("Gridvane capable", row.gridvane);
        set("Windows path needed", "No");
        dfile_info_t *d = setup();
        const auto asked = mmd_lines("direct_setup 76");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("NFS capable=Yes"), std::string::npos) << asked[0];
        EXPECT_EQ(asked[0].find("Gridvane capable=Yes") != std::string::npos, row.sent) << asked[0];
        EXPECT_EQ(asked[0].find("Windows path needed"), std::string::npos) << asked[0];
        free_dfile_info_t(&get_qvr_t_varp()->sc, d);
    }
}

TEST_F(DfsaveRoad, ApplianceStreamLandsByteIdenticalWithOneWayPrecommits)
{
    mmd(kAppliance);
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(get_qvr_t_varp()->read_size, 262144u);  // the device's block size
    const std::string copy = dir_ + "/stream";
    stream(d, kBigStream, copy);
    EXPECT_EQ(get_qvr_t_varp()->sc.sc_mm_failed, 0);
    EXPECT_TRUE(dfsave_done(&get_qvr_t_varp()->sc, 1));
    const std::string file = dir_ + "/zv/hosts/zv1/fs/unit1/ss77";
    ASSERT_EQ(sha256_of(file), sha256_of(copy));
    EXPECT_EQ(sha256_of(file).size(), 65u);
    const auto pre = mmd_lines("precommit");
    ASSERT_GE(pre.size(), 2u);
    for (size_t i = 0; i + 1 < pre.size(); ++i)
        EXPECT_EQ(pre[i].substr(pre[i].size() - 2), " 1") << pre[i];
    EXPECT_EQ(pre.back(), "precommit " + std::to_string(kBigStream) + " 0");
    EXPECT_TRUE(mmd_lines("save_error").empty());
    EXPECT_EQ(dfa_zv_sessions(), 0);
    // The appliance is not synced while writing: only at the end.
    EXPECT_EQ(zv_calls("zvp_fsync").size(), 1u);
    unlink(copy.c_str());
}

TEST_F(DfsaveRoad, CloudAndScaleOutFilesLandByteIdentical)
{
    put("zv/hosts/zv1/users", "alice secret rw\nvault secret rw\n");
    const struct {
        const char *rules;
        const char *file;
        int cloud, scaleout;
    } rows[] = {
        {"device Skyvane gw1 /gwpath alice secret 131072\ndfapath /ss77\n", "sky/hosts/gw1/fs/ss77",
         1, 0},
        {"device Gridvane zv1 unit1 vault:123 secret 131072 zv1\ndfapath /ss78\n",
         "zv/hosts/zv1/fs/unit1/ss78", 0, 1},
    };
    for (const auto &row : rows) {
        mmd(row.rules);
        dfile_info_t *d = setup();
        ASSERT_NE(d, nullptr) << row.rules << ::testing::PrintToString(posted());
        EXPECT_EQ(d->cloud, row.cloud);
        EXPECT_EQ(d->scaleout, row.scaleout);
        const std::string copy = dir_ + "/stream";
        stream(d, 5u << 20, copy, true);
        EXPECT_TRUE(dfsave_done(&get_qvr_t_varp()->sc, 1)) << row.rules;
        EXPECT_EQ(sha256_of(dir_ + "/" + row.file), sha256_of(copy)) << row.rules;
        EXPECT_EQ(mmd_lines("precommit").back(), "precommit " + std::to_string(5u << 20) + " 0");
        unlink(copy.c_str());
    }
    EXPECT_EQ(dfa_skv_sessions(), 0);
}

TEST_F(DfsaveRoad, LocalDiskOpensTheFirstAlternativeThatExists)
{
    const std::string good = dir_ + "/local/ss77";
    std::ofstream(good).flush();  // the storage daemon's file
    mmd("device adv_file localhost /local - - 131072\ndfapath " + dir_ + "/none/ss77\naltpath " +
        dir_ + "/gone/ss77\naltpath " + good + "\n");
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr) << ::testing::PrintToString(posted()) << mmd_log();
    EXPECT_EQ(d->path, good);
    ASSERT_NE(d->disk, nullptr);
    EXPECT_EQ(d->disk->access_mode, AFTD_ACCESS_LOCAL);
    const std::string copy = dir_ + "/stream";
    stream(d, 9u << 20, copy);
    EXPECT_GT(d->last_fsync, 0) << "the final flush syncs a disk file";
    // One-way precommits are logged before a later call is answered.
    mm_direct_file_more_room(handle, &d->ssid, 0);
    const auto pre = mmd_lines("precommit");
    ASSERT_FALSE(pre.empty());
    EXPECT_EQ(pre.back(), "precommit " + std::to_string(9u << 20) + " 1");
    EXPECT_TRUE(dfsave_done(&get_qvr_t_varp()->sc, 1));
    EXPECT_EQ(sha256_of(good), sha256_of(copy));
    unlink(copy.c_str());
}

TEST_F(DfsaveRoad, SetupsWithoutClientDirect)
{
    const std::string refusing = std::string(kAppliance) + "refusesaveerror\n";
    const struct {
        const char *rules;
        std::vector<std::pair<const char *, const char *>> attrs;
        bool checkpoint;
        std::vector<int> messages;
        const char *handed_back;  // the save_error line, or none
    } rows[] = {
        {"emptypath\n", {}, false, {181525}, nullptr},
        {kAppliance, {}, true, {87132}, "save_error /unit1/ss77"},
        {"device Skyvane gw1 /gwpath alice secret 131072\ndfapath /ss77\n",
         {},
         true,
         {154114},
         "save_error /ss77"},
        {kAppliance, {{"Disable DFA-ZV", "Yes"}}, false, {}, nullptr},
        {kAppliance, {{"Windows path needed", "Yes"}}, false, {}, "save_error /unit1/ss77"},
        {"device Stovane zv1 /unit1 alice wrong 262144\ndfapath /unit1/ss77\n",
         {},
         false,
         {},
         "save_error /unit1/ss77"},
        {kAppliance, {{"enable fibre channel", "Yes"}}, false, {103114}, nullptr},
        {refusing.c_str(), {}, true, {87132, 86706}, "save_error /unit1/ss77"},
    };
    for (const auto &row : rows) {
        mmd(row.rules);
        posted().clear();
        attrlist_free(attrs);
        attrs = nullptr;
        for (const auto &[n, v] : row.attrs)
            set(n, v);
        qvr_t *t = get_qvr_t_varp();
        t->sc.sc_cr_mode = row.checkpoint ? 1 : 0;
        t->sc.sc_mm_failed = 0;
        EXPECT_EQ(setup(0), nullptr);
        for (int m : row.messages)
            EXPECT_EQ(count_posted(m), 1) << row.rules << m;
        EXPECT_FALSE(was_posted(129292));
        const auto back = mmd_lines("save_error");
        if (row.handed_back) {
            ASSERT_EQ(back.size(), 1u) << row.rules << row.attrs.size();
            EXPECT_EQ(back[0], row.handed_back);
        } else {
            EXPECT_TRUE(back.empty()) << row.rules << row.attrs.size();
        }
        EXPECT_EQ(t->sc.sc_mm_failed, was_posted(86706) ? 1 : 0);
        EXPECT_EQ(dfa_zv_sessions(), 0);
        EXPECT_EQ(t->sc.sc_xdr.x_public, nullptr);
    }
}

}  // namespace

namespace {

// Another thread's try for the lock (the lock is recursive for its holder).
bool other_thread_gets(qj_mutex *m)
{
    bool got = false;
    std::thread([&] {
        got = qj_mutex_trylock(m) == 0;
        if (got)
            qj_mutex_unlock(m);
    }).join();
    return got;
}

TEST_F(DfsaveRoad, SaveSwitchesAndTheWholeSaveLock)
{
    // Switched off by the flag file: the storage daemon is not asked.
    flags.add("nodirectfile");
    mmd(kAppliance);
    EXPECT_EQ(setup(0), nullptr);
    EXPECT_EQ(count_posted(93782), 1);
    EXPECT_TRUE(mmd_lines("direct_setup").empty());
    // Without concurrent saves the lock is held from set-up to release.
    flags.clear();
    dfa_switches_reset();
    flags.add("no_concurrent_DFA_save");
    dfile_info_t *d = setup();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(Dfa_save_lock, nullptr);
    EXPECT_FALSE(other_thread_gets(Dfa_save_lock));
    free_dfile_info_t(&get_qvr_t_varp()->sc, d);
    EXPECT_TRUE(other_thread_gets(Dfa_save_lock));
    // A failed set-up gives it back at once.
    mmd("emptypath\n");
    EXPECT_EQ(setup(0), nullptr);
    EXPECT_TRUE(other_thread_gets(Dfa_save_lock));
}

}  // namespace
