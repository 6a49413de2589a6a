// The writer thread's ring: order, back pressure, end of data, quit items and
// failing writes, against an output whose writes the test lets through one by one.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/recovery/writer_thread.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace writer_test {

// Waits (bounded, generously) until pred holds; false when it never did.
template <typename P>
bool eventually(P pred)
{
    // At least one millisecond per round gives a limit of about a minute, while a condition that
    // comes true early returns almost at once.
    for (int i = 0; i < 60000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
}

// Each Write waits for a permit (when gated) and records where it went;
// the write numbered fail_at (1-based) throws instead.
class GatedStream : public Stream {
public:
    bool CanRead() override { return false; }
    // Records each explicit move, so a test can tell a write that was positioned from one that
    // simply followed the last.
    void SetPosition(int64_t p) override
    {
        std::lock_guard<std::mutex> g(lock_);
        position_ = p;
        seeks.push_back(p);
    }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return 0; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return true; }
    void Flush() override {}
    int32_t Read(uint8_t *, int32_t, int32_t) override { return 0; }
    // Changes the position without adding to seeks, which lists SetPosition calls alone.
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override
    {
        std::unique_lock<std::mutex> g(lock_);
        // Counted before the gate, so while a write is held back this is one ahead of the writes
        // finished. Tests use that to know the writer has reached a given write.
        ++entered;
        changed_.notify_all();
        changed_.wait(g, [&] { return !gated || permits > 0; });
        // Taken under the same lock as the wait, so one permit lets exactly one write through.
        if (gated)
            --permits;
        // The failing write has used its permit but records nothing and does not move the
        // position. A fail_at of 0 never matches, as the count is at least 1 here.
        if (entered == fail_at)
            throw std::runtime_error("disk gone");
        writes.push_back({position_, std::string(buffer + offset, buffer + offset + count)});
        position_ += count;
    }
    void allow(int n)
    {
        std::lock_guard<std::mutex> g(lock_);
        // Permits add up, so a test may grant more than it needs to open the gate for good.
        permits += n;
        changed_.notify_all();
    }
    int entered_count()
    {
        std::lock_guard<std::mutex> g(lock_);
        return entered;
    }
    size_t written_count()
    {
        std::lock_guard<std::mutex> g(lock_);
        return writes.size();
    }

    struct Done {
        int64_t at;
        std::string bytes;
    };
    bool gated = true;
    int fail_at = 0;
    std::vector<Done> writes;
    std::vector<int64_t> seeks;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int permits = 0;
    int entered = 0;
    int64_t position_ = 0;
};

// The text must fit the item's buffer, as nothing is checked here. A position of -1 means the data
// follows the previous write; any other value makes the writer seek there first.
void fill(IOItem *item, const std::string &text, int64_t position)
{
    std::copy(text.begin(), text.end(), item->buffer);
    item->offset = 0;
    item->length = static_cast<int64_t>(text.size());
    item->position = position;
}

// Tells a missing error, or one without text, apart from an empty message.
std::string error_text(errinfo *err)
{
    return err && err->text ? err->text : "<none>";
}

// Twelve items fill the ring. A producer that then asks for one more is not woken by the first
// free slot but only after four writes, and it gets the oldest item back.
TEST(BlockWriter, FullRingWaitsForFourWritesThenGivesTheFirstFreedItem)
{
    GatedStream out;
    UxWriterThread writer(&out, 16);
    EXPECT_STREQ(writer.GetName(), "UxWriterThread");
    EXPECT_EQ(writer.GetState(), BBThread::CREATED);
    writer.Initialize();
    ASSERT_NE(writer.GetState(), BBThread::ENDED);

    IOItem *first = nullptr;
    for (int i = 0; i < 12; ++i) {
        IOItem *item = nullptr;
        // A null result means success; errors come back as an errinfo.
        ASSERT_EQ(writer.GetFreeItem(&item), nullptr);
        if (i == 0)
            first = item;
        fill(item, "item" + std::to_string(i), -1);
        ASSERT_EQ(writer.queWrite(item), nullptr);
    }
    // Once the first write stands at the gate nothing has been completed, so the item being
    // written still counts as queued and the total stays 12.
    ASSERT_TRUE(eventually([&] { return out.entered_count() == 1; }));
    EXPECT_TRUE(writer.IsFull());
    EXPECT_EQ(writer.QueuedCount(), 12);

    IOItem *got = nullptr;
    // Shared between both threads until the join, hence guarded by m.
    bool returned = false;
    std::mutex m;
    std::thread producer([&] {
        IOItem *item = nullptr;
        errinfo *err = writer.GetFreeItem(&item);
        std::lock_guard<std::mutex> g(m);
        got = err ? nullptr : item;
        returned = true;
    });
    // Three writes done, the fourth held: nine queued, the ring still full.
    out.allow(3);
    // The fourth write has begun, so three are complete: 12 - 3 = 9.
    ASSERT_TRUE(eventually([&] { return out.entered_count() == 4; }));
    EXPECT_EQ(writer.QueuedCount(), 9);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_FALSE(returned);
    }
    out.allow(1);
    // After the join got can be read without the mutex.
    producer.join();
    EXPECT_EQ(got, first);
    EXPECT_EQ(first->in_use, 0);

    // More permits than the eight writes still to come, so the gate no longer holds anything up.
    out.allow(100);
    writer.SetEndOfData();
    writer.WaitForCompletion();
    ASSERT_EQ(out.writes.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out.writes[static_cast<size_t>(i)].bytes, "item" + std::to_string(i));
    // Every item had position -1, so the writer never had to seek.
    EXPECT_TRUE(out.seeks.empty());
    EXPECT_EQ(writer.GetError(), nullptr);
    writer.Join();
    EXPECT_EQ(writer.GetState(), BBThread::ENDED);
}

// End of data must not cut off queued items, and with nothing queued it must still end the thread.
TEST(BlockWriter, EndOfDataFinishesAfterWhatIsQueued)
{
    const std::string dir = testutil::make_temp_dir("writer");
    for (int queued : {0, 3}) {
        GatedStream out;
        UxWriterThread writer(&out, 8);
        writer.Initialize();
        for (int i = 0; i < queued; ++i) {
            IOItem *item = nullptr;
            ASSERT_EQ(writer.GetFreeItem(&item), nullptr);
            fill(item, std::string(1, static_cast<char>('a' + i)), -1);
            ASSERT_EQ(writer.queWrite(item), nullptr);
        }
        const int32_t saved = Debug;
        // The completion message is only looked for with debugging on; the old level is restored
        // after the capture.
        Debug = 1;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            // Announced while the gate is still closed, so the queued items are certainly
            // unwritten at this point.
            writer.SetEndOfData();
            out.allow(100);
            writer.WaitForCompletion();
            // The thread has to end inside the capture, or its last message could be missed.
            writer.WaitStartedAndJoin();
        });
        Debug = saved;
        EXPECT_TRUE(writer.IsFinished());
        ASSERT_EQ(out.writes.size(), static_cast<size_t>(queued));
        for (int i = 0; i < queued; ++i)
            EXPECT_EQ(out.writes[static_cast<size_t>(i)].bytes,
                      std::string(1, static_cast<char>('a' + i)));
        EXPECT_NE(said.find("UxWriterThread:: Writer thread completed writing all the blocks."),
                  std::string::npos)
            << said;
        EXPECT_EQ(writer.GetError(), nullptr);
    }
}

// The second of twelve writes throws. The writer then stops without trying the rest, and every
// request for free items, waiting or new, gets the same error instead of blocking forever.
TEST(BlockWriter, FailedWriteStopsTheWriterAndAnswersEveryRequest)
{
    GatedStream out;
    out.fail_at = 2;
    UxWriterThread writer(&out, 8);
    writer.Initialize();
    for (int i = 0; i < 12; ++i) {
        IOItem *item = nullptr;
        ASSERT_EQ(writer.GetFreeItem(&item), nullptr);
        fill(item, "w" + std::to_string(i), -1);
        ASSERT_EQ(writer.queWrite(item), nullptr);
    }
    // A producer already waiting for space learns of the failure too.
    std::string waiting_answer;
    std::thread producer([&] {
        // Four items cannot be free, since only one write succeeds; the answer has to be the
        // error.
        IOItem *four[4] = {};
        waiting_answer = error_text(writer.GetFreeItems(four));
    });
    out.allow(100);
    producer.join();
    writer.WaitForCompletion();
    EXPECT_TRUE(writer.IsFinished());
    // Only w0 got through; w1 threw and the ten behind it were dropped.
    ASSERT_EQ(out.writes.size(), 1u);
    EXPECT_EQ(out.writes[0].bytes, "w0");
    EXPECT_EQ(waiting_answer, "UxWriterThread : run stream write failed.\n");
    IOItem *four[4] = {};
    EXPECT_EQ(error_text(writer.GetFreeItems(four)), "UxWriterThread : run stream write failed.\n");
    IOItem *one = nullptr;
    EXPECT_EQ(error_text(writer.GetFreeItem(&one)), "UxWriterThread : run stream write failed.\n");
    EXPECT_EQ(error_text(writer.GetError()), "UxWriterThread : run stream write failed.\n");
}

TEST(BlockWriter, QuitItemAbsentItemAndPositions)
{
    GatedStream out;
    out.gated = false;
    UxWriterThread writer(&out, 8);
    writer.Initialize();

    // A null item is refused with an error, and the writer goes on working, as the items below
    // show.
    errinfo *refused = writer.queWrite(nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->structext.id, 139441);
    EXPECT_EQ(refused->code, 3);
    EXPECT_EQ(error_text(refused), "UxWriterThread: queWrite() failed, IOItem is NULL.\n");

    IOItem *four[4] = {};
    ASSERT_EQ(writer.GetFreeItems(four), nullptr);
    for (int i = 1; i < 4; ++i)
        EXPECT_NE(four[i], four[i - 1]);
    fill(four[0], "ab", -1);
    fill(four[1], "cd", -1);
    fill(four[2], "ef", 4194304);
    // The quit item carries no data. It ends the writer after the three items queued before it,
    // with no SetEndOfData needed.
    four[3]->quit = 1;
    for (IOItem *item : four)
        ASSERT_EQ(writer.queWrite(item), nullptr);
    writer.WaitForCompletion();
    ASSERT_EQ(out.writes.size(), 3u);
    // The first two follow each other at 0 and 2, two bytes apart; the third goes to its own
    // position and causes the only seek.
    EXPECT_EQ(out.writes[0].at, 0);
    EXPECT_EQ(out.writes[1].at, 2);
    EXPECT_EQ(out.writes[2].at, 4194304);
    EXPECT_EQ(out.writes[2].bytes, "ef");
    EXPECT_EQ(out.seeks, std::vector<int64_t>{4194304});
    // Unlike end of data, stopping by a quit item leaves an error behind.
    EXPECT_EQ(error_text(writer.GetError()), "UxWriterThread : Quit flag set.\n");
}

TEST(BlockWriter, ThreadWrapperNamesAndStates)
{
    struct Once : BBThread {
        Once() : BBThread("first") {}
        void run() override { ran = 1; }
        // A plain int is enough, as it is read only after Join.
        int ran = 0;
    } t;
    EXPECT_STREQ(t.GetName(), "first");
    t.SetName("second");
    EXPECT_STREQ(t.GetName(), "second");
    EXPECT_FALSE(t.IsRunning());
    // A stop requested before the start does not keep run from being called, as ran shows below.
    t.RequestStop();
    t.Start();
    t.Join();
    EXPECT_EQ(t.ran, 1);
    EXPECT_EQ(t.GetState(), BBThread::ENDED);
    EXPECT_FALSE(t.IsRunning());
}

}  // namespace writer_test
