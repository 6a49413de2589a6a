// What a save or a recover leaves in the process for the next one: the
// save-file form stays the session's choice (a thread that saved in the
// oldest form writes the current one for a session that does not ask for
// it), and recovering or verifying a tree keeps no descriptor open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

// The form in use is read from magic1, which outlives a test, so the fixture notes it before each
// test and puts it back afterwards.
struct RunState : modtest::Tree {
    int32_t was = 0;
    void SetUp() override
    {
        modtest::Tree::SetUp();
        was = get_qvr_t_varp()->magic1;
    }
    void TearDown() override
    {
        get_qvr_t_varp()->magic1 = was;
        modtest::Tree::TearDown();
    }
    // The magic of each save file in the stream.
    std::vector<uint32_t> magics()
    {
        std::vector<uint32_t> out;
        FILE *fp = std::fopen(stream.c_str(), "rb");
        if (!fp)
            return out;
        XDR x{};
        xdrstdio_create(&x, fp, XDR_DECODE);
        for (;;) {
            // Each turn reads one header, its file data and its checksum. A header that can't be
            // read, or one with sf_more unset, ends the list and adds nothing to it.
            sfhead h{};
            if (!xdr_sfhead(&x, &h) || !h.sf_more) {
                xdr_sfhead(&__xdr, &h);
                break;
            }
            out.push_back(h.sf_magic);
            uint32_t sum = 0;
            // The checksum follows the data, so it is read only once the data has been consumed.
            // Both must go by before the stream stands at the next header.
            const bool ok = consume_filedata(&x, 0, h.sf_magic == SF_MAGIC3) &&
                            xdr_checksum(&x, &sum);
            xdr_sfhead(&__xdr, &h);
            if (!ok) {
                // A zero marks a stream that broke off inside a file. With two files and a break
                // in the second, the list has three entries, so the size check in the test fails.
                out.push_back(0);
                break;
            }
        }
        XDR_DESTROY(&x);
        std::fclose(fp);
        return out;
    }
};

TEST_F(RunState, OldestFormLastsOneSession)
{
    modtest::put(root + "/f", modtest::noise(20000, 7));
    // The two forms alternate, so each is saved once right after the other, and a form left over
    // from the previous round shows up as the wrong magic.
    const struct {
        int32_t oldest;
        uint32_t magic;
    } saves[] = {{0, SF_MAGIC3}, {1, SF_MAGIC4}, {0, SF_MAGIC3}, {1, SF_MAGIC4}};
    for (const auto &s : saves) {
        get_qvr_t_varp()->magic1 = s.oldest;
        ASSERT_EQ(save(root), ASM_OK) << said;
        const std::vector<uint32_t> got = magics();
        ASSERT_EQ(got.size(), 2u) << "the directory and its file";
        for (uint32_t m : got)
            EXPECT_EQ(m, s.magic) << s.oldest;
        // Only the rounds in the current form go on to recover. The target is emptied first, so
        // that the second such round can't pass on files from the first.
        if (s.oldest)
            continue;
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        EXPECT_EQ(recover(root, target), ASM_OK) << said;
        EXPECT_TRUE(modtest::slurp(target + "/f") == modtest::noise(20000, 7));
    }
}

size_t open_descriptors()
{
    // The descriptor that opendir itself holds is counted too. It is in every count alike, so two
    // results can still be compared for equality.
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST_F(RunState, RecoverAndVerifyKeepNoDescriptors)
{
    for (const char *d : {"/a", "/a/b", "/c"}) {
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
        for (int i = 0; i < 20; ++i)
            modtest::put(root + d + "/f" + std::to_string(i), modtest::noise(100 + i, i));
    }
    ASSERT_EQ(symlink("a/b/f1", (root + "/link").c_str()), 0);
    ASSERT_EQ(link((root + "/c/f2").c_str(), (root + "/c/hard").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    // Taken after the save, so the comparisons below measure the recover and the verify alone.
    const size_t before = open_descriptors();
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(modtest::sh("diff -r '" + root + "' '" + target + "' && echo same"), "same\n");
    EXPECT_EQ(open_descriptors(), before) << "after the recover";
    asmtest::unrelocate();
    get_asm_t_varp()->Mode = 'v';
    FILE *fp = std::fopen(stream.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    svsess_t vs{};
    xdrstdio_create(&vs.sv_xdr, fp, XDR_DECODE);
    int r = 0;
    said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&vs, nullptr); });
    XDR_DESTROY(&vs.sv_xdr);
    std::fclose(fp);
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(open_descriptors(), before) << "after the verify";
}

}  // namespace
