// The streams over a volume, a descriptor and an XDR record stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

// A file of n pattern bytes, opened read-write.
int pattern_file(const std::string &path, int64_t n)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        bytes[static_cast<size_t>(i)] = pattern_byte(i);
    // The write leaves the descriptor's offset at n, so a caller that reads from the start has to
    // position itself first.
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(n));
    return fd;
}

TEST(BlockDeviceStream, VolumeReadsAlignedPieces)
{
    std::string dir = testutil::make_temp_dir("blkvol");
    int fd = pattern_file(dir + "/dev", 1 << 20);
    VolumeStream v(fd, false, 524288, 512);
    // The length is told to the stream, and reads are cut at it: 10 bytes before the end, a
    // request for 100 yields 10.
    v.SetLength(1 << 20);
    // The rows begin at an aligned place, off a 512-byte boundary, just before 524288 so that the
    // read crosses it (524200 + 1000 = 525200), near the end, and at the end, where 0 is an
    // ordinary answer.
    struct {
        int64_t position;
        int32_t count, want;
    } rows[] = {{0, 100, 100},
                {700, 100, 100},
                {524200, 1000, 1000},
                {(1 << 20) - 10, 100, 10},
                {1 << 20, 100, 0}};
    std::vector<uint8_t> buf(2000);
    for (const auto &r : rows) {
        v.SetPosition(r.position);
        ASSERT_EQ(v.Read(buf.data(), 0, r.count), r.want) << r.position;
        for (int32_t i = 0; i < r.want; ++i)
            ASSERT_EQ(buf[static_cast<size_t>(i)], pattern_byte(r.position + i)) << r.position;
        // The position moves by what was delivered, not by what was asked.
        EXPECT_EQ(v.GetPosition(), r.position + r.want);
    }
    // Made without a list: the one empty extent, whatever the length.
    EXPECT_EQ(text_of(v.GetExtents()), "{0,0}");
    VolumeStream listed(fd, false, 524288, L({{512, 1024}}), 512);
    EXPECT_EQ(text_of(listed.GetExtents()), "{512,1024}");
    close(fd);
}

TEST(BlockDeviceStream, VolumeEndingEarlyIsAnError)
{
    std::string dir = testutil::make_temp_dir("blkvol");
    int fd = pattern_file(dir + "/dev", 1000);
    VolumeStream v(fd, false, 524288, 512);
    // The stream is told 1 MiB while the file has 1000 bytes. From 512 only 488 of the 4096 wanted
    // bytes exist, and since the told length is not reached, a short count would hide the loss: it
    // must throw.
    v.SetLength(1 << 20);
    std::vector<uint8_t> buf(4096, 0xAA);
    v.SetPosition(512);
    EXPECT_EQ(thrown_text([&] { v.Read(buf.data(), 0, 4096); }), "QjStream::Read error");
    close(fd);
}

TEST(BlockDeviceStream, VolumeWritesAligned)
{
    std::string dir = testutil::make_temp_dir("blkvol");
    int fd = open((dir + "/dev").c_str(), O_RDWR | O_CREAT, 0600);
    VolumeStream v(fd, true, 524288, 512);
    v.SetLength(2 << 20);
    std::vector<uint8_t> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = pattern_byte(static_cast<int64_t>(i));
    // Position and count are each checked: here 1000 is no multiple of 512, and next a good count
    // of 512 fails at position 100.
    EXPECT_EQ(thrown_text([&] { v.Write(data.data(), 0, 1000); }),
              "VolumeStream::Write: Misaligned write position or count");
    v.SetPosition(100);
    EXPECT_EQ(thrown_text([&] { v.Write(data.data(), 0, 512); }),
              "VolumeStream::Write: Misaligned write position or count");
    v.SetPosition(0);
    v.Write(data.data(), 0, 1 << 20);
    EXPECT_EQ(v.GetPosition(), 1 << 20);
    std::string back = testutil::read_file(dir + "/dev");
    // The file ends at 1 MiB although the stream's length was set to 2 MiB, so setting the length
    // does not extend the file.
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(0, memcmp(back.data(), data.data(), data.size()));
    close(fd);
}

TEST(BlockDeviceStream, QjStreamReadsAndSeeks)
{
    std::string dir = testutil::make_temp_dir("blkqj");
    close(pattern_file(dir + "/f", 200));
    QjStream q;
    ASSERT_TRUE(q.Open((dir + "/f").c_str(), 0, 0444));
    uint8_t buf[300];
    q.SetPosition(100);
    // Origin 1, relative to the current position, is refused; origin 0 works and returns the new
    // position.
    EXPECT_EQ(thrown_text([&] { q.Seek(10, 1); }), "qj_stream seek failed.\n");
    EXPECT_EQ(q.Seek(10, 0), 10);
    EXPECT_EQ(q.Read(buf, 0, 5), 5);
    EXPECT_EQ(buf[0], pattern_byte(10));
    // The position is 15 after the read above, so 185 of the 200 bytes remain. Unlike the volume
    // stream at its set length, this one throws rather than return a short count.
    EXPECT_EQ(thrown_text([&] { q.Read(buf, 0, 300); }), "QjStream::Read error");
    q.Close();
}

int collect(void *handle, const char *buf, int len)
{
    // The handle is the string given to the record stream at creation. Returning the full length
    // reports that everything was taken.
    static_cast<std::string *>(handle)->append(buf, static_cast<size_t>(len));
    return len;
}

int no_input(void *, char *, int)
{
    // The record stream is used for encoding only; any attempt to fill it from input gets an
    // error.
    return -1;
}

TEST(BlockDeviceStream, XdrDfaStreamCountsWhatPasses)
{
    std::string sent;
    XDR xdrs{};
    ASSERT_TRUE(__qjmo_xdrrec_create(&xdrs, 0, 0, &sent, no_input, collect));
    xdrs.x_op = 0;  // encode
    {
        // The inner block ends this stream before the XDR it points to is destroyed.
        XdrDfaStream out(&xdrs, false);
        std::vector<uint8_t> piece(524288, 0x5A);
        for (int i = 0; i < 3; ++i)
            out.Write(piece.data(), 0, 524288);
        out.Flush();
        // Three pieces of 524288 make 1572864 bytes. The count may be higher, as record marking
        // adds headers of its own.
        EXPECT_GE(out.GetBytesTransferred(), 1572864);
        EXPECT_EQ(thrown_text([&] { out.Read(piece.data(), 0, 1); }),
                  "XdrDfaStream::Read operation not supported on Write only stream.");
        EXPECT_EQ(thrown_text([&] { out.Seek(0, 0); }),
                  "XdrDfaStream::Seek operation not supported, stream continous.");
    }
    EXPECT_GE(sent.size(), 1572864u);
    XDR_DESTROY(&xdrs);
}

}  // namespace

namespace {

TEST(BlockDeviceStream, ClientDirectFileStream)
{
    std::string dir = testutil::make_temp_dir("blkdfa");
    int fd = pattern_file(dir + "/f", 40);
    aftdinfo local{};
    fsys_t wrapper{DEV_TYPE_ADV_FILE, &local};
    DfaFsysStream s(fd, 1, wrapper);
    EXPECT_EQ(s.GetSize(), 40);
    uint8_t buf[100];
    s.SetPosition(0);
    EXPECT_EQ(thrown_text([&] { s.Read(buf, 0, 100); }), "DfaFsysStream::Read Incomplete read");
    // A read that cannot be filled throws and leaves the position where it was.
    EXPECT_EQ(s.GetPosition(), 0);
    s.SetPosition(0);
    EXPECT_EQ(s.Read(buf, 0, 10), 10);
    EXPECT_EQ(s.GetPosition(), 10);
    EXPECT_EQ(buf[9], pattern_byte(9));
    // Writes advance by what was written: two in a row land one after another.
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    s.SetPosition(40);
    s.Write(a, 0, 4);
    s.Write(b, 0, 4);
    EXPECT_EQ(s.GetPosition(), 48);
    EXPECT_EQ(s.Seek(5, 0), 5);
    std::string back = testutil::read_file(dir + "/f");
    ASSERT_EQ(back.size(), 48u);
    // The escapes are octal, so \10 is the byte 8. Starting at 40 shows that both writes landed
    // behind the original 40 bytes.
    EXPECT_EQ(back.substr(40), std::string("\1\2\3\4\5\6\7\10", 8));
}

}  // namespace
