// The data writer's sections as they land on the stream, the run finder and
// the wrapper minimum lengths.
#include "qvr/lib/savestream/tests/stream_fixture.h"

#include <arpa/inet.h>
#include <cstring>

#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/asm_double.h"

namespace {

using namespace sftest;

std::string be(uint32_t v)
{
    uint32_t n = htonl(v);
    return std::string(reinterpret_cast<char *>(&n), 4);
}

std::string saved_stream(const std::string &content, bool holey)
{
    stream_file s;
    std::string src = s.dir + "/f";
    write_bytes(src, content);
    s.open(XDR_ENCODE);
    EXPECT_EQ(s.save(src, nullptr, true, holey), ASM_OK);
    s.close();
    return testutil::read_file(s.path);
}

TEST(DataWriter, SectionsOnTheStream)
{
    testutil::AsmDouble walker;
    std::string mixed = "head" + std::string(20000, '\0') + "tail";
    // Runs end at the file system's block boundaries.
    stream_file probe;
    uint32_t blk = static_cast<uint32_t>(stat_of(probe.dir).st_blksize);
    ASSERT_LT(blk, 20000u);
    struct {
        const char *what;
        std::string content;
        bool holey;
        std::string stream;
    } cases[] = {
        {"empty file: no data section", "", true, be(0) + be(0)},
        {"all zeros, holey: one final 5-byte section", std::string(10000, '\0'), true,
         be(0x0100) + be(5) + be(9999) + std::string(4, '\0') + be(0) + be(0)},
        {"not holey: zeros travel as data", mixed, false,
         be(0x0100) + be(20012) + be(0) + mixed + be(0) + be(0)},
        {"holey: the zero run becomes the next section's offset", mixed, true,
         be(0x0100) + be(blk + 4) + be(0) + mixed.substr(0, blk) + be(0x0100) + be(8) +
             be(20004 - blk) + "tail" + be(0) + be(0)},
    };
    for (auto &c : cases)
        EXPECT_TRUE(saved_stream(c.content, c.holey) == c.stream) << c.what;
}

// A stream that takes no more fails the file, also when the refused section
// is the last one of a file that ends in a hole.
TEST(DataWriter, AStreamThatTakesNoMoreFailsTheFile)
{
    testutil::AsmDouble walker;
    for (const std::string &content : {std::string(10000, '\0'), std::string(10000, 'd')}) {
        stream_file s;
        std::string src = s.dir + "/f";
        write_bytes(src, content);
        char room[8];  // the end of the file's sections only
        __qjmo_xdrmem_create(&s.x, room, sizeof room, XDR_ENCODE);
        EXPECT_EQ(s.save(src, nullptr, true), ASM_ERROR) << content[0];
        XDR_DESTROY(&s.x);
    }
}

// The estimate of a dense file without wrappers is what the writer emits:
// one section header and offset word per read, one prefix per bucket.
TEST(DataWriter, SizeEstimateMatchesTheStream)
{
    testutil::AsmDouble walker;
    for (bool bucketless : {true, false}) {
        stream_file s;
        std::string src = s.dir + "/f";
        std::string data(200000, 'd');
        for (size_t i = 0; i < data.size(); i += 7)
            data[i] = static_cast<char>(i);
        write_bytes(src, data);
        s.open(XDR_ENCODE);
        ASSERT_EQ(s.save(src, nullptr, bucketless, false), ASM_OK);
        s.close();
        uint64_t written = testutil::read_file(s.path).size() - (bucketless ? 8 : 4);
        fhandle_t f;
        fhandle_init(&f, -1);
        f.bucketless = bucketless;
        asm_entry_t e{src.c_str(), get_asm_t_varp(), nullptr};
        EXPECT_EQ(asdf_count(&e, data.size(), 65536, 12, &f), written) << bucketless;
    }
}

// Each wrapper adds its header per expected output chunk; a tail below the
// wrapper's minimum stays unwrapped. Figures worked by hand from the rule.
TEST(DataWriter, SizeEstimateThroughAChain)
{
    testutil::AsmDouble walker;
    const struct {
        std::vector<const asdf_wrapper *> wrappers;
        uint64_t size, chunk, overhead;
        bool bucketless;
        uint64_t estimate;
    } rows[] = {
        {{&PosixCRC_wrapper}, 0, 8192, 8, true, 20},
        {{&PosixCRC_wrapper}, 0, 8192, 0, true, 12},      // nothing to wrap: one header
        {{&Compress_wrapper}, 0, 8192, 8, true, 8},       // below the minimum length
        {{&Compress_wrapper}, 120, 8192, 8, true, 136},   // at the minimum length
        {{}, 8192, 8192, 8, true, 8200},                  // one whole chunk
        {{}, 100, 0, 8, true, 900},                       // no chunk size: bytes
        {{&Compress_wrapper}, 2352, 256, 8, true, 2480},  // a tail of the minimum length
        {{&Compress_wrapper}, 10000, 8192, 12, true, 10032},
        {{&Compress_wrapper}, 8200, 8192, 8, true, 8248},   // 24-byte tail left out
        {{&Compress_wrapper}, 8200, 8192, 8, false, 8264},  // and the split headers
        {{&Compress_wrapper, &PosixCRC_wrapper}, 100000, 65536, 12, true, 100056},
        {{&Aes_wrapper, &PosixCRC_wrapper}, 200000, 1024, 8, true, 210264},
        {{&Compress_wrapper, &PosixCRC_wrapper}, 1313, 256, 8, true, 1538},
        {{&Compress_wrapper, &PosixCRC_wrapper}, 1000, 256, 8, true, 1112},
    };
    for (const auto &r : rows) {
        chain c(r.wrappers);
        asm_module_t module{c.head(), nullptr, 0};
        asm_entry_t e{"f", get_asm_t_varp(), &module};
        fhandle_t f;
        fhandle_init(&f, -1);
        f.bucketless = r.bucketless;
        EXPECT_EQ(asdf_count(&e, r.size, r.chunk, r.overhead, &f), r.estimate)
            << r.size << " in " << r.chunk << " through " << r.wrappers.size();
    }
}
TEST(DataWriter, RunFinder)
{
    fhandle_t f;
    fhandle_init(&f, -1);
    struct {
        const char *what;
        size_t nonzero_at, nonzero_len, length;
        size_t start, len;
    } cases[] = {
        {"non-zero word within the first 72 bytes", 40, 4, 20000, 0, 8192},
        {"run starts at its first word", 100, 100, 20000, 100, 8092},
        {"data to the end", 9000, 20000 - 9000, 20000, 9000, 11000},
        {"nothing but zeros", 0, 0, 20000, 20000, 0},
        {"run through a block with data near its end", 100, 8192, 20000, 100, 16284},
    };
    for (auto &c : cases) {
        std::vector<unsigned char> d(c.length + 4, 0);
        std::memset(d.data() + c.nonzero_at, 'x', c.nonzero_len);
        size_t start = 99, len = 99;
        skip_zeroes(&f, d.data(), c.length, 0, &start, &len);
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(len, c.len) << c.what;
    }
}

TEST(DataWriter, WrapperMinimumLengths)
{
    testutil::AsmDouble walker;
    struct {
        const char *what;
        const asdf_wrapper *w;
        uint32_t length;
        uint32_t outer;
    } cases[] = {
        {"127 bytes pass compression unwrapped", &Compress_wrapper, 127, 0x0100},
        {"128 bytes are compressed", &Compress_wrapper, 128, 0x1600},
        {"0 bytes get a CRC", &PosixCRC_wrapper, 0, 0x1701},
        {"0 bytes are not scrambled", &Xlate_wrapper, 0, 0x0100},
    };
    for (auto &c : cases) {
        chain ch({c.w});
        alignas(16) static unsigned char space[1024];
        std::memset(space, 'a', sizeof space);
        char out[2048];
        XDR x;
        __qjmo_xdrmem_create(&x, out, sizeof out, XDR_ENCODE);
        fhandle_t f;
        fhandle_init(&f, -1);
        f.bucketless = 1;
        ASSERT_TRUE(asdf_output_section(&x, space + 128, c.length, 0x0100, &f, ch.head()))
            << c.what;
        uint32_t tv;
        std::memcpy(&tv, out, 4);
        EXPECT_EQ(ntohl(tv), c.outer) << c.what;
        XDR_DESTROY(&x);
    }
}

}  // namespace
