// The stream pump's copy modes over a patterned input and a recording output.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "backup/blockbased/recovery/interrupt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/tests/block_test_util.h"

namespace {

using namespace blocktest;

// Records every write with the position it went to.
class RecordingStream : public Stream {
public:
    bool CanRead() override { return false; }
    void SetPosition(int64_t p) override
    {
        // Only this call adds to positions: Seek and Write move position_ silently, so the list
        // shows exactly the explicit repositionings.
        position_ = p;
        positions.push_back(p);
    }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return 0; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return true; }
    void Flush() override {}
    int32_t Read(uint8_t *, int32_t, int32_t) override { return 0; }
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override
    {
        writes.push_back(count);
        bytes.insert(bytes.end(), buffer + offset, buffer + offset + count);
        position_ += count;
    }
    std::vector<int64_t> positions;
    std::vector<int32_t> writes;
    std::vector<uint8_t> bytes;

private:
    int64_t position_ = 0;
};

// Sets the interrupt flag once a read reaches a position.
class InterruptingStream : public PatternStream {
public:
    InterruptingStream(int64_t length, int64_t at) : PatternStream(length), at_(at) {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        // The flag goes up before the read is passed on, so the read that raises it still delivers
        // its bytes.
        if (GetPosition() >= at_)
            save_interrupted = 1;
        return PatternStream::Read(buffer, offset, count);
    }

private:
    int64_t at_;
};

// Together 2.5 MiB: two 512 KiB chunks, two more, then one. Each extent is a whole number of
// chunks, so no short write is expected, and the last ends at 10.5 MiB, inside the 16 MiB input.
const ExtentList kThree = L({{0, 1 << 20}, {4 << 20, 1 << 20}, {10 << 20, 512 << 10}});

std::vector<uint8_t> expected_bytes(const ExtentList &list)
{
    std::vector<uint8_t> out;
    for (const StreamExtent &e : list)
        for (int64_t i = 0; i < e.length; ++i)
            out.push_back(pattern_byte(e.start + i));
    return out;
}

TEST(BlockPump, SparseAndDestructiveCopies)
{
    for (bool volume : {false, true}) {
        PatternStream plain(16 << 20);
        SparseWrapperStream input(&plain, kThree);
        RecordingStream output;
        StreamPump pump(&input, &output, 524288, volume);
        pump.Run();
        EXPECT_EQ(output.writes, std::vector<int32_t>(5, 524288)) << volume;
        EXPECT_EQ(output.bytes, expected_bytes(kThree)) << volume;
        // With volume set, the pump moves the output to each extent's start, keeping the gaps.
        // Without it there is no repositioning and the same bytes are packed back to back.
        std::vector<int64_t> positions = volume ? std::vector<int64_t>{0, 4 << 20, 10 << 20}
                                                : std::vector<int64_t>{};
        EXPECT_EQ(output.positions, positions) << volume;
    }
}

TEST(BlockPump, ChecksAndFailures)
{
    PatternStream plain(16 << 20);
    SparseWrapperStream input(&plain, kThree);
    RecordingStream output;
    // A chunk size of 1 must be refused before the first write, which the empty write list below
    // confirms.
    StreamPump one(&input, &output, 1);
    EXPECT_EQ(thrown_text([&] { one.Run(); }), "Chunk size is invalid");
    EXPECT_TRUE(output.writes.empty());
    StreamPump no_input(nullptr, &output, 524288);
    EXPECT_EQ(thrown_text([&] { no_input.Run(); }), "Input stream is null");

    // Nothing to copy: nothing written, no error.
    SparseWrapperStream empty(&plain, L({{0, 0}}));
    StreamPump none(&empty, &output, 524288);
    none.Run();
    EXPECT_TRUE(output.bytes.empty());

    // An input that ends inside its own extent fails the copy.
    for (bool volume : {false, true}) {
        // At 5 MiB the input covers the first two extents to their ends, while the third, at 10
        // MiB, lies wholly past it.
        PatternStream shorter(5 << 20);
        SparseWrapperStream beyond(&shorter, kThree);
        RecordingStream out;
        StreamPump pump(&beyond, &out, 524288, volume);
        EXPECT_EQ(thrown_text([&] { pump.Run(); }), "<plain>") << volume;
    }
}

TEST(BlockPump, InterruptStopsAfterTheCurrentRead)
{
    // The first extent's two reads start at 0 and 512 KiB, below the 4 MiB mark. The third read
    // starts at 4 MiB and raises the flag.
    InterruptingStream plain(16 << 20, 4 << 20);
    SparseWrapperStream input(&plain, kThree);
    RecordingStream output;
    StreamPump pump(&input, &output, 524288);
    std::string got = thrown_text([&] { pump.Run(); });
    // The flag is global and outlives the test, so it is cleared before the checks; left set, it
    // would stop later copies.
    save_interrupted = 0;
    EXPECT_EQ(got, "<plain>");
    // The first extent whole and the one read of the second that saw the flag.
    EXPECT_EQ(output.bytes.size(), (1u << 20) + 524288u);
}

}  // namespace
