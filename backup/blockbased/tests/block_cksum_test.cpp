// The stored image's checksum: what the summing stream records equals what
// cksum says of the same bytes; the attribute's text; the recovery's check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backup/blockbased/image/image_cksum.h"
#include "backup/blockbased/image/stream.h"
#include "messages/attrlist.h"
#include "testutil/testfiles.h"

namespace {

// Pushes repeatable pseudo-random bytes through the summing write stream and compares its sum with
// the cksum command's and with the sum gained by reading the bytes back. Sink collects or refuses
// what the summing stream passes on; FileBytes serves bytes from a moving position and can fail at
// a chosen offset. The verification test takes its right value from the summing stream, then
// damages either the bytes or the recorded text. Each damaged case reads through a stream of its
// own, so no position carries over from one to the next.
std::vector<uint8_t> bytes_of(size_t n)
{
    std::vector<uint8_t> out(n);
    // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced; the
    // multiplication wraps modulo 2^32.
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so bits 16 to 23 are used.
        // The first byte comes out as 0xDC.
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// A sink that takes whatever it is given.
class Sink : public Stream {
public:
    bool CanRead() override { return false; }
    void SetPosition(int64_t) override {}
    int64_t GetPosition() override { return 0; }
    int64_t GetLength() override { return static_cast<int64_t>(taken.size()); }
    bool CanSeek() override { return false; }
    bool CanWrite() override { return true; }
    void Flush() override {}
    int32_t Read(uint8_t *, int32_t, int32_t) override { return 0; }
    int64_t Seek(int64_t, int32_t) override { return 0; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override
    {
        // Throws before anything is stored, so a refused write leaves the collected bytes as they
        // were.
        if (fail)
            throw std::runtime_error("full");
        taken.insert(taken.end(), buffer + offset, buffer + offset + count);
    }
    std::vector<uint8_t> taken;
    bool fail = false;
};

// A file's bytes as a stream whose reads move on, as a file's do.
class FileBytes : public Stream {
public:
    explicit FileBytes(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    bool CanRead() override { return true; }
    void SetPosition(int64_t p) override { position_ = p; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return static_cast<int64_t>(bytes_.size()); }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Flush() override {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        // The requested end decides, not the bytes present: with the limit at 1048576, a read
        // ending exactly there passes and one ending a byte later throws.
        if (fail_at >= 0 && position_ + count > fail_at)
            throw std::runtime_error("the server went away");
        // Cut to what is left: with 10 bytes, position 8 and a count of 5 this gives 2. Past the
        // end the difference is negative, and the outer max makes it 0, which the caller sees as
        // end of stream.
        const int64_t n = std::max<int64_t>(
            0, std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - position_));
        if (n > 0)
            std::memcpy(buffer + offset, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    // The origin is ignored, so an offset here counts from the start whatever the caller passes.
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *, int32_t, int32_t) override {}
    int64_t fail_at = -1;  // a read reaching it throws

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

// Holds its own copy of the bytes, so a test can go on using or altering its vector without
// touching the image being read.
struct Held {
    explicit Held(const std::vector<uint8_t> &b) : stream(b) {}
    FileBytes stream;
};

// cksum's "CRC LENGTH" of a file.
std::string cksum_of(const std::string &file)
{
    // Redirecting the input keeps the file name out of cksum's answer, which leaves the sum and
    // the length alone on the line.
    std::string out = testutil::run_output("cksum < '" + file + "'");
    return out.substr(0, out.find('\n'));
}

}  // namespace

TEST(BlockImageCksum, TheSummingStreamAgreesWithCksum)
{
    const std::string dir = testutil::make_temp_dir("blkcksum");
    // The shift binds tighter than the or, so the last size is 3145745: more than 3 MiB, with an
    // odd tail.
    for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{3 << 20 | 17}}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> data = bytes_of(n);
        Sink sink;
        CksumWriteStream summed(&sink);
        // Uneven pieces: the sum goes by bytes, not by calls.
        for (size_t at = 0; at < n;) {
            // Pieces run 1, 8, 64, 512 bytes and on, up to 300000; the min makes the last one end
            // exactly at n. For n = 0 nothing is written, and the sum of an empty stream is
            // compared.
            const size_t piece = std::min<size_t>(n - at, 1 + (at * 7) % 300000);
            summed.Write(data.data(), static_cast<int32_t>(at), static_cast<int32_t>(piece));
            at += piece;
        }
        EXPECT_EQ(sink.taken, data);
        const std::string file = dir + "/f";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before cksum opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        EXPECT_EQ(image_cksum_format(summed.Result()), cksum_of(file));
        Held again(data);
        EXPECT_EQ(image_cksum_of_stream(&again.stream, n), summed.Result());
    }
    // A write the inner stream refused is not summed.
    Sink full;
    full.fail = true;
    CksumWriteStream summed(&full);
    const uint8_t one = 1;
    EXPECT_THROW(summed.Write(&one, 0, 1), std::runtime_error);
    EXPECT_EQ(summed.Result().length, 0u);
    // Reading is refused even for zero bytes: the summing stream only writes.
    EXPECT_THROW(summed.Read(nullptr, 0, 0), std::runtime_error);
}

TEST(BlockImageCksum, AttributeText)
{
    ImageCksum got;
    // Both numbers sit at their upper limit, 2^32 - 1 for the sum and 2^63 - 1 for the length; one
    // more of either is among the refused texts below.
    ASSERT_TRUE(image_cksum_parse("4294967295 9223372036854775807", &got));
    EXPECT_EQ(got, (ImageCksum{4294967295u, 9223372036854775807ull}));
    ASSERT_TRUE(image_cksum_parse("0 0", &got));
    EXPECT_EQ(image_cksum_format(got), "0 0");
    // The form is strict: two unsigned decimal numbers with exactly one space between them and
    // nothing before or after.
    for (const char *bad : {"", "1", "1 ", " 1 2", "1  2", "1 2 ", "4294967296 1",
                            "1 9223372036854775808", "-1 2", "1 +2", "0x1 2", "1\t2", "1 2\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(image_cksum_parse(bad, &got));
    }
    EXPECT_FALSE(image_cksum_parse(nullptr, &got));
}

// Recovery's check: a match, none recorded, and every way a value or the
// file can be wrong.
TEST(BlockImageCksum, VerifyAgainstTheSaveSetsValue)
{
    // 1048581 bytes, so the bit flipped at 777777 lies inside and five bytes remain beyond the
    // failure offset of 1 << 20 used at the end.
    const std::vector<uint8_t> data = bytes_of(1 << 20 | 5);
    Sink sink;
    CksumWriteStream summed(&sink);
    summed.Write(data.data(), 0, static_cast<int32_t>(data.size()));
    const std::string right = image_cksum_format(summed.Result());

    Held held(data);
    Stream *stream = &held.stream;
    // Zero means that no checksum is recorded, be it for want of a list or of the attribute; 1
    // means compared and equal. Damage is thrown.
    EXPECT_EQ(image_cksum_verify(stream, nullptr), 0);
    attr *other = nullptr;
    attrlist_set(&other, "*BBB_VHDX_BAT_OFFSET", "2097152");
    EXPECT_EQ(image_cksum_verify(stream, other), 0);
    attrlist_free(other);

    std::vector<uint8_t> flipped = data;
    // One bit changes and the length stays, so only the sum can tell.
    flipped[777777] ^= 0x04;
    std::vector<uint8_t> longer = data;
    longer.push_back(0);
    std::vector<uint8_t> shorter(data.begin(), data.end() - 1);
    const std::string crc = right.substr(0, right.find(' '));
    struct {
        const char *what;
        std::vector<uint8_t> file;
        std::string value;
        const char *text;  // empty: matches
    } rows[] = {
        {"undamaged", data, right, ""},
        {"one bit flipped", flipped, right, "differs from the "},
        {"one byte more, as the save stream's end leaves it", longer, right, ""},
        {"one byte less", shorter, right, "length"},
        {"another length recorded", data, crc + " " + std::to_string(data.size() - 1),
         "differs from the "},
        {"not a number", data, "abc 5", "is not a checksum and a length"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Held held_file(row.file);
        Stream *file = &held_file.stream;
        attr *attrs = nullptr;
        attrlist_set(&attrs, kImageCksumAttr, row.value.c_str());
        // Rows with an empty text must match. The others must throw a message that holds both the
        // row's text and the word "damaged".
        if (!*row.text) {
            EXPECT_EQ(image_cksum_verify(file, attrs), 1);
        } else {
            try {
                image_cksum_verify(file, attrs);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_NE(std::string(e.what()).find(row.text), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
            }
        }
        attrlist_free(attrs);
    }
    // Read for more than the stream holds: it ends early.
    Held cut(shorter);
    EXPECT_THROW(image_cksum_of_stream(&cut.stream, data.size()), std::runtime_error);
    // A read that fails is that failure, not a damaged image.
    Held failing(data);
    // The last five bytes lie past this offset, so reading the whole image must hit it whatever
    // the size of the single reads.
    failing.stream.fail_at = 1 << 20;
    try {
        image_cksum_of_stream(&failing.stream, data.size());
        ADD_FAILURE() << "read through a failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "The image could not be read for its checksum: the server went away");
    }
}
