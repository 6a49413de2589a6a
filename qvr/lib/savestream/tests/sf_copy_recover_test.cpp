// The copy-and-stub recover engine on a real stream: the file is restored,
// and the copy it leaves regenerates the recovered stream byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/asm_double.h"
#include "testutil/testfiles.h"

namespace {

struct CopyRecover : ::testing::Test {
    std::string dir = testutil::make_temp_dir("sfcopyrec");
    std::string data;
    objstr_args oa{};
    FILE *dh = nullptr, *di = nullptr, *rv = nullptr;
    XDR copy{};
    std::vector<char> fullbuf = std::vector<char>(1 << 20);
    XDR fx{};
    std::string full;
    std::string prefix;
    std::string said;

    void SetUp() override
    {
        ASSERT_EQ(system(("mkdir -p " + dir + "/r").c_str()), 0);
        for (int i = 0; i < 12000; ++i)
            data.push_back(static_cast<char>((i * 13 + i / 97) & 0xff));
        dh = fopen((dir + "/ssid.dh").c_str(), "w+b");
        di = fopen((dir + "/ssid.di").c_str(), "w+b");
        xdrstdio_create(&copy, dh, XDR_ENCODE);
        objstr_args_init(&oa);
        oa.oa_dh_xdrs = &copy;
        oa.oa_dh_fp = dh;
        oa.oa_di_fp = di;
        oa.oa_stub = 1;
        __qjmo_xdrmem_create(&fx, fullbuf.data(), static_cast<int>(fullbuf.size()), XDR_ENCODE);
    }
    void TearDown() override
    {
        asm_t *a = get_asm_t_varp();
        a->objstr_args = nullptr;
        a->stop_on_warning = 0;
        objstr_args_release(&oa);
        XDR_DESTROY(&copy);
        for (FILE *p : {dh, di, rv})
            if (p)
                fclose(p);
        testutil::remove_tree(dir);
    }

    // The saved stream: one file, sections as the save side writes them.
    void save_side(const std::vector<uint32_t> &extra_types)
    {
        sfhead h{};
        h.sf_more = TRUE;
        h.sf_magic = SF_MAGIC3;
        h.sf_saverec.sr_filename = const_cast<char *>("data.bin");
        h.sf_saverec.sr_catype = 1;
        ASSERT_TRUE(xdr_sfhead(&fx, &h));
        fhandle_t f;
        fhandle_init(&f, -1);
        f.bucketless = 1;
        asdf_wrapper crc = PosixCRC_wrapper;
        crc.next = nullptr;
        struct Piece {
            uint32_t from, n, hole;
            const asdf_wrapper *chain;
        } pieces[] = {{0, 4096, 100, nullptr},
                      {4096, 5000, 0, &crc},
                      {9096, 16, 0, nullptr},
                      {9112, 2888, 0, &crc}};
        for (const Piece &p : pieces) {
            std::vector<unsigned char> space(64 + 4 + p.n + 64);
            unsigned char *b = space.data() + 64;
            b[0] = static_cast<unsigned char>(p.hole >> 24);
            b[1] = static_cast<unsigned char>(p.hole >> 16);
            b[2] = static_cast<unsigned char>(p.hole >> 8);
            b[3] = static_cast<unsigned char>(p.hole);
            std::memcpy(b + 4, data.data() + p.from, p.n);
            ASSERT_TRUE(
                asdf_output_section1(&fx, b, 4 + p.n, ASDF_DATA_TYPE, &f, p.chain, nullptr));
        }
        for (uint32_t type : extra_types) {
            std::string body(40, 'q');
            std::vector<unsigned char> space(64 + body.size() + 64);
            std::memcpy(space.data() + 64, body.data(), body.size());
            ASSERT_TRUE(asdf_output_section1(&fx, space.data() + 64,
                                             static_cast<uint32_t>(body.size()), type, &f, &crc,
                                             nullptr));
        }
        asdf_hdr end{0, 0};
        ASSERT_TRUE(xdr_asdf_hdr(&fx, &end));
        uint32_t sum = 0xCAFE;
        ASSERT_TRUE(xdr_checksum(&fx, &sum));
        bool_t no = FALSE;
        ASSERT_TRUE(__qjmo_xdr_bool(&fx, &no));
        full.assign(fullbuf.data(), XDR_GETPOS(&fx));
    }

    // The walker's part around the engine: header, engine, checksum, end.
    // Without a copy, the file is recovered by the plain engine into name.
    fhandle_t recover_side(int stop_on_warning, bool with_copy = true,
                           const std::string &name = "data.bin")
    {
        XDR in{};
        std::vector<char> inbuf(full.begin(), full.end());
        __qjmo_xdrmem_create(&in, inbuf.data(), static_cast<int>(inbuf.size()), XDR_DECODE);
        asm_t *a = get_asm_t_varp();
        a->objstr_args = with_copy ? &oa : nullptr;
        a->xdrs = &in;
        a->mode = 'r';
        a->stop_on_warning = stop_on_warning;
        sfhead h{};
        EXPECT_TRUE(xdr_sfhead(&in, &h));
        if (with_copy) {
            EXPECT_EQ(objstr_dup_sf_hdr(&h), 1);
        }
        const std::string path = dir + "/r/" + name;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        fhandle_t f;
        fhandle_init(&f, fd);
        f.bucketless = 1;
        asm_entry_t e{path.c_str(), a, nullptr};
        said = testutil::capture_stderr(dir + "/said", [&] {
            if (with_copy)
                asdf_recover_objstr(a, &e, nullptr, &f);
            else
                asdf_recover(a, &e, nullptr, &f);
        });
        // A failed file is read to its end all the same: the stream stays in step.
        uint32_t sum = 0;
        EXPECT_TRUE(xdr_checksum(&in, &sum));
        EXPECT_EQ(sum, 0xCAFEu);
        bool_t more = TRUE;
        EXPECT_TRUE(__qjmo_xdr_bool(&in, &more));
        EXPECT_FALSE(more);
        EXPECT_EQ(XDR_GETPOS(&in), inbuf.size());
        if (with_copy && f.status < ASM_ERROR) {
            EXPECT_TRUE(objstr_dup_sf_chksum(sum));
            EXPECT_EQ(objstr_dup_sf_hdr(nullptr), 1);
        }
        fhandle_end(&f);
        ::close(fd);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
        XDR_DESTROY(&in);
        return f;
    }

    std::string regenerated(size_t chunk)
    {
        fflush(dh);
        if (!rv)
            rv = fopen((dir + "/ssid.dh").c_str(), "rb");
        oa.oa_rv_fp = rv;
        prefix = dir + "/r";
        oa.oa_prefix = prefix.c_str();
        std::string got;
        std::vector<char> b(chunk);
        while (got.size() < full.size()) {
            long n = objstr_rv_read_dh_stub_file_range(b.data(), got.size(), chunk);
            if (n <= 0)
                break;
            got.append(b.data(), static_cast<size_t>(n));
        }
        return got;
    }
};

TEST_F(CopyRecover, RestoresTheFileAndItsStubbedCopyRegeneratesTheStream)
{
    testutil::AsmDouble walker;
    // 0x2500 is only copied, never applied.
    save_side({0x2500});
    fhandle_t f = recover_side(0);
    EXPECT_EQ(f.status, ASM_OK);
    std::string restored = testutil::read_file(dir + "/r/data.bin");
    EXPECT_EQ(restored, std::string(100, '\0') + data);
    // Three data sections were big enough to stub: the copy is that much smaller.
    const long dh_size = ftell(dh);
    EXPECT_GT(oa.objstr_sv_dh_net_num_bytes_stubbed, 9000u);
    EXPECT_EQ(static_cast<uint64_t>(dh_size) + oa.objstr_sv_dh_net_num_bytes_stubbed, full.size());
    for (size_t chunk : {size_t{777}, size_t{1} << 16}) {
        std::string got = regenerated(chunk);
        EXPECT_EQ(got.size(), full.size()) << chunk;
        EXPECT_TRUE(got == full) << chunk;
    }
}

// As the plain engine does, a verbose copy recover names each file once, at
// its first wrapper, and by its own name.
TEST_F(CopyRecover, AVerboseCopyRecoverNamesEachFileAtItsFirstWrapper)
{
    testutil::AsmDouble walker;
    save_side({});
    const int verbose = Vflag;
    Vflag = 2;
    asdf_unannounce();
    testing::internal::CaptureStdout();
    const fhandle_t one = recover_side(0, true, "one.bin");
    const fhandle_t two = recover_side(0, true, "two.bin");
    const std::string named = testing::internal::GetCapturedStdout();
    Vflag = verbose;
    asdf_unannounce();
    EXPECT_EQ(one.status, ASM_OK);
    EXPECT_EQ(two.status, ASM_OK);
    EXPECT_EQ(named,
              "[posixcrcasm -r " + dir + "/r/one.bin][posixcrcasm -r " + dir + "/r/two.bin]");
}

TEST_F(CopyRecover, AnUnknownSectionWarnsOrStopsTheFile)
{
    testutil::AsmDouble walker;
    struct Case {
        int stop_on_warning, status;
    } cases[] = {{0, ASM_WARNING}, {1, ASM_ERROR}};
    for (const Case &c : cases) {
        TearDown();
        dir = testutil::make_temp_dir("sfcopyrec");
        data.clear();
        full.clear();
        rv = nullptr;
        SetUp();
        save_side({0x7f00});
        fhandle_t f = recover_side(c.stop_on_warning);
        EXPECT_EQ(f.status, c.status);
        std::string restored = testutil::read_file(dir + "/r/data.bin");
        EXPECT_EQ(restored, std::string(100, '\0') + data);
        if (c.status == ASM_WARNING) {
            // Copied all the same: the stream regenerates whole.
            EXPECT_TRUE(regenerated(4096) == full);
        }
    }
}

// A data section that fails its CRC stops the file even when warnings do
// not: its bytes are not the file's, nor is anything after them.
TEST_F(CopyRecover, ADataSectionThatFailsItsCrcStopsTheFile)
{
    testutil::AsmDouble walker;
    save_side({});
    // Inside the second piece, the first one under a CRC.
    const size_t at = full.find(data.substr(5000, 64));
    ASSERT_NE(at, std::string::npos);
    full[at + 10] = static_cast<char>(full[at + 10] ^ 0x40);
    fhandle_t f = recover_side(0);
    EXPECT_EQ(f.status, ASM_ERROR) << said;
    EXPECT_NE(said.find("CRC match failure: Calculated value of "), std::string::npos) << said;
    // The pieces after the damaged one never reach the file.
    std::string restored = testutil::read_file(dir + "/r/data.bin");
    EXPECT_LE(restored.size(), 100u + 9096u);
}

// Once a file is stopped, nothing after it is looked at: a second section
// nobody knows says nothing more.
TEST_F(CopyRecover, AStoppedFileSaysNothingOfWhatFollows)
{
    testutil::AsmDouble walker;
    save_side({0x7f00, 0x7e00});
    fhandle_t f = recover_side(1);
    EXPECT_EQ(f.status, ASM_ERROR);
    EXPECT_NE(said.find("ASDF type 0x7f version 0 not recognized."), std::string::npos) << said;
    EXPECT_EQ(said.find("0x7e"), std::string::npos) << said;
}

// A copy that cannot take a section ends the file as a bad stream; the
// stream itself stays in step.
TEST_F(CopyRecover, ACopyThatCannotTakeASectionStopsTheFile)
{
    testutil::AsmDouble walker;
    save_side({});
    std::vector<char> small(1024);  // the header fits, the first section does not
    XDR tight{};
    __qjmo_xdrmem_create(&tight, small.data(), static_cast<int>(small.size()), XDR_ENCODE);
    oa.oa_dh_xdrs = &tight;
    oa.oa_stub = 0;
    fhandle_t f = recover_side(0);
    oa.oa_dh_xdrs = &copy;
    XDR_DESTROY(&tight);
    EXPECT_EQ(f.status, ASM_ERROR) << said;
    EXPECT_NE(said.find("ERROR: bad save stream"), std::string::npos) << said;
}

// A section cut short ends the file with an error.
TEST_F(CopyRecover, ASectionCutShortStopsTheFile)
{
    testutil::AsmDouble walker;
    save_side({});
    const size_t at = full.find(data.substr(0, 64));  // inside the first section
    ASSERT_NE(at, std::string::npos);
    std::vector<char> in(full.begin(), full.begin() + static_cast<long>(at) + 100);
    XDR x{};
    __qjmo_xdrmem_create(&x, in.data(), static_cast<int>(in.size()), XDR_DECODE);
    asm_t *a = get_asm_t_varp();
    a->objstr_args = &oa;
    a->xdrs = &x;
    a->mode = 'r';
    sfhead h{};
    ASSERT_TRUE(xdr_sfhead(&x, &h));
    EXPECT_EQ(objstr_dup_sf_hdr(&h), 1);
    const std::string path = dir + "/r/data.bin";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    fhandle_t f;
    fhandle_init(&f, fd);
    f.bucketless = 1;
    asm_entry_t e{path.c_str(), a, nullptr};
    said = testutil::capture_stderr(dir + "/said",
                                    [&] { asdf_recover_objstr(a, &e, nullptr, &f); });
    EXPECT_EQ(f.status, ASM_ERROR) << said;
    fhandle_end(&f);
    ::close(fd);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    XDR_DESTROY(&x);
}

// The copy engine's wrapper bookkeeping is its own: a plain recover after it
// on the same thread unwraps the CRC sections as ever.
TEST_F(CopyRecover, APlainRecoverAfterACopyUnwrapsAsEver)
{
    testutil::AsmDouble walker;
    save_side({});
    ASSERT_EQ(recover_side(0).status, ASM_OK);
    fhandle_t f = recover_side(0, false, "plain.bin");
    EXPECT_EQ(f.status, ASM_OK) << said;
    EXPECT_EQ(testutil::read_file(dir + "/r/plain.bin"), std::string(100, '\0') + data);
}

}  // namespace
