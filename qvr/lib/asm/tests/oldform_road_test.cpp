// A save in the session's oldest form carries the data sections in chunks
// under the old header; the recover must read those sections, not write
// the chunks into the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"

namespace {

struct OldFormRoad : modtest::Tree {
    int32_t was_session = 0;
    void SetUp() override
    {
        modtest::Tree::SetUp();
        was_session = get_qvr_t_varp()->magic1;
    }
    void TearDown() override
    {
        get_qvr_t_varp()->magic1 = was_session;
        modtest::Tree::TearDown();
    }
    // The magic of the stream's first save file.
    uint64_t first_magic()
    {
        FILE *fp = std::fopen(stream.c_str(), "rb");
        if (!fp)
            return 0;
        XDR x{};
        xdrstdio_create(&x, fp, XDR_DECODE);
        sfhead h{};
        const uint64_t m = xdr_sfhead(&x, &h) ? h.sf_magic : 0;
        xdr_sfhead(&__xdr, &h);
        XDR_DESTROY(&x);
        std::fclose(fp);
        return m;
    }
    // Verifies the stream against the saved tree in place.
    int verify()
    {
        asmtest::unrelocate();
        get_asm_t_varp()->Mode = 'v';
        FILE *fp = std::fopen(stream.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        svsess_t rs{};
        xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&rs, nullptr); });
        XDR_DESTROY(&rs.sv_xdr);
        std::fclose(fp);
        get_asm_t_varp()->Mode = 'r';
        return r;
    }
};

std::string link_of(const std::string &path)
{
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

TEST_F(OldFormRoad, EveryKindRecoversByteForByte)
{
    enum Kind { Data, Empty, Link };
    const struct {
        const char *name;
        Kind kind;
    } entries[] = {{"data", Data}, {"empty", Empty}, {"link", Link}};
    // Several chunks, and a tail that is not a multiple of four.
    modtest::put(root + "/data", modtest::noise(3 * 8192 + 4001, 11));
    modtest::put(root + "/empty", "");
    ASSERT_EQ(symlink("data", (root + "/link").c_str()), 0);
    // The oldest form on and off, and the old chunked data without sections.
    const struct {
        int32_t oldest;
        int sections;
    } saves[] = {{0, 1}, {1, 1}, {1, 0}};
    for (const auto &s : saves) {
        const int32_t oldest = s.oldest;
        get_qvr_t_varp()->magic1 = oldest;
        state.sv_asdf = s.sections;
        ASSERT_EQ(save(root), ASM_OK) << said;
        EXPECT_EQ(first_magic(), oldest || !s.sections ? SF_MAGIC4 : SF_MAGIC3);
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        EXPECT_EQ(recover(root, target), ASM_OK)
            << "oldest " << oldest << " sections " << s.sections << ": " << said;
        for (const auto &e : entries) {
            const std::string from = root + "/" + e.name, to = target + "/" + e.name;
            struct stat st {};
            ASSERT_EQ(lstat(to.c_str(), &st), 0) << e.name << " oldest " << oldest;
            if (e.kind == Link) {
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "oldest " << oldest;
                EXPECT_EQ(link_of(to), link_of(from)) << "oldest " << oldest;
                continue;
            }
            EXPECT_TRUE(S_ISREG(st.st_mode)) << e.name << " oldest " << oldest;
            EXPECT_EQ(modtest::sh("cmp '" + from + "' '" + to + "' 2>&1 && echo same"), "same\n")
                << e.name << " oldest " << oldest;
        }
        // Sections verify whatever header form carries them; only the old
        // chunked data cannot be verified.
        const int v = verify();
        const bool refused = said.find("Can't verify pre-Corvane 4.1 save stream") !=
                             std::string::npos;
        EXPECT_EQ(refused, !s.sections) << "oldest " << oldest << ": " << said;
        if (s.sections) {
            EXPECT_EQ(v, ASM_OK) << "oldest " << oldest << ": " << said;
            EXPECT_EQ(said.find("modified since save"), std::string::npos) << said;
        }
    }
}

}  // namespace
