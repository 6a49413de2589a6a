// The swap and OCFS modules: swap files saved without data and recreated
// at their size (sparse, or filled with zeros), checked with du(1) and
// cmp(1); the estimate without data; files read with direct I/O in pieces
// of at most 64 KiB and recovered whole.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/modules/asm_swapasm.h"
#include "qvr/lib/asm/recover/asm_rpool.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"

namespace {

struct SwapTree : modtest::Tree {
    long du_k(const std::string &p)
    {
        return std::stol(modtest::sh("du -k '" + p + "' | cut -f1"));
    }
};

TEST_F(SwapTree, SavedWithoutDataAndRecreatedAtTheirSize)
{
    modtest::put(root + "/.qvr", "swapasm : sparse full empty\n");
    modtest::put(root + "/empty", "");
    ASSERT_EQ(truncate((root + "/empty").c_str(), 0), 0);
    // Not a whole number of the 8 KiB zero writes.
    modtest::put(root + "/full", modtest::noise(256 * 1024 + 1000, 5));
    modtest::put(root + "/sparse", "");
    ASSERT_EQ(truncate((root + "/sparse").c_str(), 1 << 20), 0);
    ASSERT_EQ(chmod((root + "/full").c_str(), 0600), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    // Nothing of the 256 KiB went out.
    struct stat s {};
    ASSERT_EQ(stat(stream.c_str(), &s), 0);
    EXPECT_LT(s.st_size, 16 * 1024);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;

    struct Case {
        const char *name;
        off_t size;
        bool allocated;
    } cases[] = {{"sparse", 1 << 20, false},
                 {"full", 256 * 1024 + 1000, true},
                 {"empty", 0, false}};
    for (const Case &c : cases) {
        const std::string p = target + "/" + c.name;
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_size, c.size) << c.name;
        EXPECT_EQ(modtest::sh("cmp -n " + std::to_string(c.size) + " '" + p +
                              "' /dev/zero && echo zeros"),
                  "zeros\n")
            << c.name;
        if (c.allocated)
            EXPECT_GE(du_k(p), 256) << c.name;
        else
            EXPECT_LE(du_k(p), 8) << c.name;
    }
    struct stat full {};
    ASSERT_EQ(stat((target + "/full").c_str(), &full), 0);
    EXPECT_EQ(full.st_mode & 07777, 0600u);
}

// Told to stop on an error, a swap file that came back whole is recovered;
// one whose zeros could not all be written is not: the failed write and the
// file each count as a recover error.
TEST_F(SwapTree, StopOnErrorAndAFailedFill)
{
    modtest::put(root + "/.qvr", "swapasm : full\n");
    modtest::put(root + "/full", modtest::noise(64 * 1024, 6));
    ASSERT_EQ(save(root), ASM_OK) << said;
    stop_on_error = true;
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(modtest::sh("cmp -n 65536 '" + target + "/full' /dev/zero && echo zeros"), "zeros\n");

    testutil::remove_tree(target);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    stop_on_error = false;
    uint64_t errors = 0;
    get_asm_t_varp()->Recovererrp = &errors;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 20000;
    auto was = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int r = recover(root, target);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, was);
    get_asm_t_varp()->Recovererrp = nullptr;
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_NE(said.find("Cannot write to file '" + target + "/full'"), std::string::npos) << said;
    EXPECT_EQ(errors, 2u);
    EXPECT_EQ(access((target + "/full").c_str(), F_OK), -1);
}

TEST_F(SwapTree, TheEstimateCountsNoData)
{
    modtest::put(root + "/big", modtest::noise(512 * 1024, 6));
    uint64_t bytes[2] = {}, records[2] = {};
    for (int swap = 0; swap < 2; ++swap) {
        modtest::put(root + "/.qvr", swap ? "swapasm : big\n" : "");
        sv.sv_data_bytes = sv.sv_trailer_bytes = sv.sv_nrecords = 0;
        get_asm_t_varp()->Bflg = 1;
        const int r = save(root, t.path + "/count");
        get_asm_t_varp()->Bflg = 0;
        ASSERT_EQ(r, ASM_OK) << said;
        bytes[swap] = sv.sv_data_bytes;
        records[swap] = sv.sv_nrecords;
    }
    EXPECT_GE(bytes[0], 512u * 1024);
    EXPECT_LT(bytes[1], 4096u);
    // The file is still counted.
    EXPECT_GT(records[1], 0u);
    EXPECT_EQ(records[1], records[0]);
}

// A small file handed aside is in before another module's record of the same
// name, which the conflict answer then judges against it: the later save
// wins only when told to replace.
TEST_F(SwapTree, AnotherModulesRecordFindsTheFileHandedAsideInPlace)
{
    modtest::put(root + "/x", "one\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string first = asmtest::slurp(stream);
    modtest::put(root + "/.qvr", "swapasm : x\n");
    modtest::put(root + "/x", "second\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    // Both save sets in one stream: the first one's end mark left out.
    modtest::put(stream, first.substr(0, first.size() - 4) + asmtest::slurp(stream));
    std::string only = root + "/x";
    std::vector<char *> prefixes{only.data(), nullptr};
    for (const char answer : {'N', 'Y'}) {
        SCOPED_TRACE(answer);
        modtest::sh("rm -f '" + target + "/x'");
        get_asm_t_varp()->Ianswer = answer;
        // No workers: what is handed aside is made only when the stream's
        // thread waits for it.
        ASSERT_TRUE(recover_pool_start(0));
        const int r = recover(root, target, "", 'r', prefixes.data());
        recover_pool_stop();
        EXPECT_EQ(r, ASM_OK) << said;
        EXPECT_EQ(asmtest::slurp(target + "/x"), answer == 'Y' ? std::string(7, '\0') : "one\n")
            << said;
    }
}

TEST_F(SwapTree, OcfsFilesRoundTripAndOtherEntriesGoAsDefault)
{
    modtest::put(root + "/.qvr", "ocfsasm : *\n");
    modtest::put(root + "/data", modtest::noise(300000, 7));
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0750), 0);
    modtest::put(root + "/sub/small", "tiny\n");
    ASSERT_EQ(symlink("data", (root + "/lnk").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    for (const char *f : {"data", "sub/small"})
        EXPECT_EQ(modtest::sh("cmp '" + root + "/" + f + "' '" + target + "/" + f +
                              "' && echo same"),
                  "same\n")
            << f;
    EXPECT_EQ(modtest::sh("readlink '" + target + "/lnk'"), "data\n");
}

// The read sizes ocfsasm_read asks of the module I/O.
std::vector<size_t> Asked;
long First_answer = -1;
long recording_read(fhandle_t *f, void *buf, size_t n)
{
    Asked.push_back(n);
    const size_t give = Asked.size() == 1 && First_answer >= 0 ? static_cast<size_t>(First_answer)
                                                               : n;
    return read(f->fd, buf, give);
}

TEST(OcfsRead, PiecesOfAtMost64KiB)
{
    asmtest::TempDir t;
    const std::string p = t.path + "/f";
    modtest::put(p, modtest::noise(150000, 8));
    struct Case {
        long first;
        long want;
        std::vector<size_t> asked;
        long got;
    } cases[] = {
        {-1, 100000, {65536, 34464}, 100000},
        {4096, 100000, {65536, 65536, 30368}, 100000},
        {-1, 200000, {65536, 65536, 65536, 50000}, 150000},
    };
    asm_seam_ops ops{};
    ops.read = recording_read;
    asm_seam_ops old = asm_seam_set(ops);
    std::vector<char> buf(200000);
    for (const Case &c : cases) {
        Asked.clear();
        First_answer = c.first;
        fhandle_t f;
        fhandle_init(&f, open(p.c_str(), O_RDONLY));
        EXPECT_EQ(ocfsasm_read(&f, buf.data(), c.want), c.got);
        EXPECT_EQ(Asked, c.asked) << c.first << " " << c.want;
        close(f.fd);
    }
    asm_seam_set(old);
    EXPECT_EQ(modtest::slurp(p).substr(0, 150000), std::string(buf.data(), 150000));
}

}  // namespace
