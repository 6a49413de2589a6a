// The Windows attribute section: its bytes on the stream are the section
// header (type 0x1B00, length 24) and the six words in network order, with
// no wrapper even when the save has some; a failed write fails the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_metant.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

const asm_nt_attrs Attrs{{0x00000020u, 0x01D2A3B4u, 0xC5D6E7F8u, 0x11223344u, 0x0u, 0xFFFFFFFFu}};

struct NtSection : ::testing::Test {
    asmtest::TempDir t;
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    std::string name = "dir/file";
    fhandle_t f{};
    void SetUp() override
    {
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_name = name.data();
        fhandle_init(&f, -1);
        f.bucketless = 1;
        Quit = 0;
    }
    void TearDown() override
    {
        fhandle_end(&f);
        Quit = 0;
    }
};

TEST_F(NtSection, WordsGoOutBigEndianAsOneBareSection)
{
    // The save's wrappers are not applied to this section.
    state.sv_wrappers[0] = &PosixCRC_wrapper;
    state.sv_nwrappers = 1;
    char out[256]{};
    __qjmo_xdrmem_create(&sess.sv_xdr, out, sizeof out, XDR_ENCODE);
    metadata_nt_save(&sv, &Attrs, &f);
    const unsigned pos = XDR_GETPOS(&sess.sv_xdr);
    XDR_DESTROY(&sess.sv_xdr);
    EXPECT_EQ(f.status, ASM_OK);
    const unsigned char want[] = {0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00,
                                  0x20, 0x01, 0xD2, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x11, 0x22,
                                  0x33, 0x44, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(pos, sizeof want);
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
    // A stopping save writes nothing.
    Quit = 1;
    __qjmo_xdrmem_create(&sess.sv_xdr, out, sizeof out, XDR_ENCODE);
    metadata_nt_save(&sv, &Attrs, &f);
    EXPECT_EQ(XDR_GETPOS(&sess.sv_xdr), 0u);
    XDR_DESTROY(&sess.sv_xdr);
    EXPECT_EQ(f.status, ASM_OK);
}

TEST_F(NtSection, FailedWriteFailsTheFileAndTheEstimateCountsTheSection)
{
    char out[16]{};
    __qjmo_xdrmem_create(&sess.sv_xdr, out, sizeof out, XDR_ENCODE);
    const std::string said = testutil::capture_stderr(t.path + "/err",
                                                      [&] { metadata_nt_save(&sv, &Attrs, &f); });
    XDR_DESTROY(&sess.sv_xdr);
    EXPECT_EQ(f.status, ASM_ERROR);
    EXPECT_NE(said.find("xdr of win32 attributes failed for `dir/file'"), std::string::npos)
        << said;
    sv.sv_data_bytes = 0;
    metadata_nt_count(&sv, nullptr, &f);
    EXPECT_GE(sv.sv_data_bytes, 32u);
}

// The top of the save, without a name, is named as the current directory.
TEST_F(NtSection, FailedWriteAtTheTopNamesTheCurrentDirectory)
{
    name.clear();
    char out[16]{};
    __qjmo_xdrmem_create(&sess.sv_xdr, out, sizeof out, XDR_ENCODE);
    const std::string said = testutil::capture_stderr(t.path + "/err",
                                                      [&] { metadata_nt_save(&sv, &Attrs, &f); });
    XDR_DESTROY(&sess.sv_xdr);
    EXPECT_EQ(f.status, ASM_ERROR);
    EXPECT_NE(said.find("failed for `./'"), std::string::npos) << said;
}

}  // namespace
