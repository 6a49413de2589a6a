// The in-memory and window streams, the extent list operations, and the GUID,
// checksum and little-endian utilities (checksums against zlib and crcmod).
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "liblocal/core/qjtestctl.h"
#include "liblocal/data/qjuuid.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

TEST(BlockStream, ZeroStreamEndAndSeek)
{
    ZeroStream empty(0);
    uint8_t buf[100];
    EXPECT_EQ(empty.Read(buf, 0, 10), 0);
    EXPECT_EQ(thrown_text([&] { empty.Read(buf, 0, 10); }), "Attempt to read beyond end of stream");
    // Seeking back does not clear the flag.
    empty.Seek(0, 0);
    EXPECT_EQ(thrown_text([&] { empty.Read(buf, 0, 10); }), "Attempt to read beyond end of stream");

    ZeroStream ten(10);
    std::memset(buf, 0xAA, sizeof buf);
    ten.SetPosition(4);
    EXPECT_EQ(ten.Read(buf, 0, 100), 6);
    EXPECT_EQ(ten.GetPosition(), 10);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(buf[6], 0xAA);
    EXPECT_EQ(thrown_text([&] { ten.Seek(-11, 1); }), "Attempt to move before beginning of disk");
    EXPECT_EQ(thrown_text([&] { ten.Write(buf, 0, 1); }), "Operation Notsupported");
}

TEST(BlockStream, MemoryStreamSeekAndBounds)
{
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    MemoryStream m(data, 0, 10);
    EXPECT_EQ(thrown_text([&] { m.Seek(-1, 0); }), "Attempt to move before start of stream");
    EXPECT_EQ(m.Seek(5, 2), 15);
    // A read past the end delivers nothing instead of bytes behind the buffer.
    uint8_t out[16] = {};
    EXPECT_EQ(m.Read(out, 0, 8), 0);
    m.SetPosition(8);
    EXPECT_EQ(m.Read(out, 0, 8), 2);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(thrown_text([&] { m.Flush(); }), "Operation not implemented");
}

TEST(BlockStream, SubStreamWindow)
{
    PatternStream parent(100);
    EXPECT_EQ(thrown_text([&] { SubStream(&parent, 60, 50); }),
              "Substream extends beyond end of parent stream");
    SubStream ok(&parent, 50, 50);
    EXPECT_EQ(ok.GetLength(), 50);

    SubStream w(&parent, 20, 10);
    uint8_t buf[16];
    w.SetPosition(8);
    EXPECT_EQ(w.Read(buf, 0, 5), 2);
    EXPECT_EQ(parent.last_position, 28);
    EXPECT_EQ(parent.last_count, 2);
    EXPECT_EQ(buf[0], pattern_byte(28));
    parent.last_count = -1;
    w.SetPosition(11);
    EXPECT_EQ(w.Read(buf, 0, 5), 0);
    EXPECT_EQ(parent.last_count, -1);
    w.SetPosition(8);
    EXPECT_EQ(thrown_text([&] { w.Write(buf, 0, 3); }), "Attempt to write beyond end of substream");
    EXPECT_EQ(thrown_text([&] { w.Read(buf, 0, -1); }), "Attempt to read negative bytes");
    EXPECT_EQ(thrown_text([&] { w.SetLength(1); }), "Attempt to change length of a substream");

    // A write inside the window lands at the window's offset in the parent.
    uint8_t bytes[64] = {};
    MemoryStream target(bytes, 0, 64);
    SubStream window(&target, 20, 10);
    const uint8_t three[] = {7, 8, 9};
    window.SetPosition(4);
    window.Write(three, 0, 3);
    EXPECT_EQ(window.GetPosition(), 7);
    std::vector<uint8_t> want(64, 0);
    want[24] = 7, want[25] = 8, want[26] = 9;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), want);
}

TEST(BlockStream, SubStreamAndWrapperExtents)
{
    PatternStream plain(20000);
    SubStream over_plain(&plain, 4096, 8192);
    EXPECT_EQ(text_of(over_plain.GetExtents()), "{4096,8192}");

    SparseWrapperStream sparse(&plain, L({{0, 8192}, {12288, 4096}}));
    SubStream over_sparse(&sparse, 4096, 12288);
    EXPECT_EQ(text_of(over_sparse.GetExtents()), "{0,4096}{8192,4096}");

    PatternStream thousand(1000);
    SparseWrapperStream wrapper(&thousand, {});
    EXPECT_TRUE(wrapper.GetExtentsRef().empty());
    EXPECT_EQ(text_of(wrapper.GetExtents()), "{0,1000}");
    EXPECT_EQ(text_of(wrapper.GetExtentsRef()), "{0,1000}");
}

TEST(BlockStream, ReadFullyDropsTheText)
{
    PatternStream s(10);
    s.fail = true;
    uint8_t buf[4];
    EXPECT_EQ(thrown_text([&] { s.ReadFully(buf, 0, 4); }), "<plain>");
}

TEST(BlockStream, ExtentListOperations)
{
    struct {
        const char *what;
        ExtentList got;
        const char *want;
    } rows[] = {
        {"bitmap 0F F0", {}, "{0,2048}{6144,2048}"},
        {"bitmap FF FF", {}, "{0,8192}"},
        {"bitmap 00", {}, ""},
    };
    const uint8_t b1[] = {0x0F, 0xF0}, b2[] = {0xFF, 0xFF}, b3[] = {0x00};
    BitmapToRanges(b1, 2, 512, rows[0].got);
    BitmapToRanges(b2, 2, 512, rows[1].got);
    BitmapToRanges(b3, 1, 512, rows[2].got);
    for (const auto &r : rows)
        EXPECT_EQ(text_of(r.got), r.want) << r.what;

    // Each window's intersection, the cursor carried from one call to the
    // next as the synthesis carries it: an extent reaching past one window
    // is met again by the next.
    struct Call {
        ExtentList b;
        const char *want;
        int32_t cursor;
    };
    const struct {
        const char *what;
        ExtentList a;
        std::vector<Call> calls;
    } intersections[] = {
        {"a crosses the window's end", L({{0, 10}, {20, 10}}), {{L({{5, 20}}), "{5,5}{20,5}", 2}}},
        {"one extent over two", L({{0, 100}}), {{L({{10, 10}, {50, 10}}), "{10,10}{50,10}", 1}}},
        {"the next window goes on in the same extent",
         L({{0, 10}, {20, 30}, {60, 10}}),
         {{L({{25, 10}}), "{25,10}", 2}, {L({{40, 5}}), "{40,5}", 2}}},
    };
    for (const auto &r : intersections) {
        int32_t cursor = 0;
        for (const Call &c : r.calls) {
            ExtentList out;
            IntersectExtentLists(r.a, c.b, out, cursor);
            EXPECT_EQ(text_of(out), c.want) << r.what;
            EXPECT_EQ(cursor, c.cursor) << r.what;
        }
    }

    auto halves = SplitExtentsEvenly(L({{0, 100}, {200, 50}}), 2);
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_EQ(text_of(halves[0]), "{0,75}");
    EXPECT_EQ(text_of(halves[1]), "{75,25}{200,50}");

    auto quarters = SplitExtentsEvenly(L({{0, 5}}), 4);
    std::string sizes;
    for (const auto &q : quarters)
        sizes += std::to_string(TotalExtentLength(q)) + " ";
    EXPECT_EQ(sizes, "2 2 1 0 ");

    ExtentList cut;
    SplitExtentAtBoundaries(StreamExtent{1000, 5000, 7, 0}, 2048, cut);
    EXPECT_EQ(text_of(cut), "{1000,1048}{2048,2048}{4096,1904}");
    EXPECT_EQ(cut[2].reserved1, 7u);

    StreamExtent e{100, 50, 0, 0}, t;
    EXPECT_TRUE(e.TrimFront(50, t));
    EXPECT_EQ(t.length, 0);
    EXPECT_FALSE(e.TrimFront(51, t));
    EXPECT_EQ(t.start, 100);
}

TEST(BlockUtilities, GuidForms)
{
    Guid g;
    ASSERT_EQ(Utilities::ParseGuid("{2DC27766-F623-4200-9D64-115E9BFD4A08}", &g), 1);
    uint8_t bytes[16];
    Utilities::WriteGuid(g, bytes, 0);
    const uint8_t want[16] = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                              0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
    EXPECT_EQ(std::memcmp(bytes, want, 16), 0);
    Guid bare;
    Utilities::ParseWideGuid(L"2DC27766-F623-4200-9D64-115E9BFD4A08", &bare);
    EXPECT_TRUE(bare == g);
    // The VHD footer's form: every field big-endian, here at offset 4.
    const uint8_t be[20] = {0xEE, 0xEE, 0xEE, 0xEE, 0x2D, 0xC2, 0x77, 0x66, 0xF6, 0x23,
                            0x42, 0x00, 0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
    EXPECT_TRUE(Utilities::ReadGuidBE(be, 4) == g);
    // A fixed text at an offset ends at its first zero.
    const uint8_t fixed[] = {'x', 'y', 'r', 'e', 'g', 'i', 0, 'z'};
    EXPECT_EQ(Utilities::BytesToString(fixed, 2, 6), "regi");

    Guid seq;
    uint8_t raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<uint8_t>(i);
    std::memcpy(&seq, raw, 16);
    char text[128];
    Utilities::GuidToString(seq, text);
    EXPECT_STREQ(text, "{03020100-0504-0706-0809-0a0b0c0d0e0f}");

    UuidFields u{0x12345678, 0x9abc, 0xdef0, 0x1234, {0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}};
    EXPECT_EQ(FormatUuid(u), "12345678-9abc-def0-1234-56789abcdef0");
    EXPECT_EQ(Utilities::CompareWideNoCase(L"{caa16737-fa36-4d43-b3b6-33f0aa44e76b}",
                                           L"{CAA16737-FA36-4D43-B3B6-33F0AA44E76B}"),
              0);
    EXPECT_EQ(Utilities::CreateGuid(nullptr), 0);
    Guid a, b;
    Utilities::CreateGuid(&a);
    Utilities::CreateGuid(&b);
    EXPECT_FALSE(a == b);
}

// A new GUID is the identifier of type 4 after its type word: the random
// value seeded by the clock's microseconds, the creation time, the counter
// with the address's first two bytes, the address's last four.
TEST(BlockUtilities, CreatedGuidIsTheIdentifierAfterItsType)
{
    qj_test_controls clock;
    clock.clock_us = [] { return int64_t{1700000000} * 1000000 + 123456; };
    const qj_test_controls saved = qj_test_control(&clock);
    const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    qjui_set_hwaddr(mac);
    std::srand(123456);
    const uint32_t r = static_cast<uint32_t>(std::rand());
    Guid g;
    ASSERT_EQ(Utilities::CreateGuid(&g), 1);
    qjui_t next;
    qjui_create(&next, 4, 0);
    qjui_set_hwaddr(nullptr);
    qj_test_control(&saved);

    uint8_t bytes[16];
    std::memcpy(bytes, &g, 16);
    uint32_t words[4];
    std::memcpy(words, bytes, 16);
    EXPECT_EQ(ntohl(words[0]), r);
    EXPECT_EQ(ntohl(words[1]), 1700000000u);
    EXPECT_EQ(static_cast<uint16_t>((ntohl(words[2]) >> 16) + 1), ntohl(next.sequence) >> 16);
    EXPECT_EQ(ntohl(words[2]) & 0xFFFF, 0x1102u);
    EXPECT_EQ(words[3], next.host);
    EXPECT_EQ(ntohl(words[3]), 0x55443322u);
}

TEST(BlockUtilities, ChecksumsEqualZlibAndCrcmod)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no python3";
    std::string dir = testutil::make_temp_dir("blkcrc");
    std::string data;
    for (int i = 0; i < 70000; ++i)
        data.push_back(static_cast<char>((i * 7919) >> 3));
    std::ofstream(dir + "/d", std::ios::binary) << data;
    std::string py = "/usr/bin/python3 -c \"import zlib,crcmod,sys;d=open('" + dir +
                     "/d','rb').read();c=crcmod.predefined.mkCrcFun('crc-32c');"
                     "print(zlib.crc32(d), c(d))\"";
    int status = -1;
    std::string out = testutil::run_output(py, &status);
    if (status != 0)
        GTEST_SKIP() << "no crcmod";
    auto *p = reinterpret_cast<const uint8_t *>(data.data());
    int n = static_cast<int>(data.size());
    uint32_t crc32 = ~Utilities::Crc32Update(0xFFFFFFFFu, p, 0, n);
    // The running form over two pieces equals the whole.
    uint32_t split = ~Utilities::Crc32Update(Utilities::Crc32Update(0xFFFFFFFFu, p, 0, 1000), p,
                                             1000, n - 1000);
    EXPECT_EQ(split, crc32);
    EXPECT_EQ(Utilities::Crc32c(p, 77, n), Utilities::Crc32c(p, 0, n));
    EXPECT_EQ(out, std::to_string(crc32) + " " + std::to_string(Utilities::Crc32c(p, 0, n)) + "\n");
}

TEST(BlockUtilities, LittleEndianWriters)
{
    uint8_t buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    Utilities::WriteUInt64LE(0x0102030405060708ull, buf, 1);
    EXPECT_EQ(buf[1], 0x08);
    EXPECT_EQ(buf[8], 0x01);
    Utilities::WriteFixedText("head", buf, 10, 8);
    EXPECT_EQ(std::memcmp(buf + 10, "head\0\0\0\0", 8), 0);
    std::memset(buf, 0, sizeof buf);
    Utilities::WriteWideText(L"ab", buf, 0, 16);
    const uint8_t want[4] = {'a', 0, 'b', 0};
    EXPECT_EQ(std::memcmp(buf, want, 4), 0);
}

}  // namespace
