// The recovery copy modes onto a file-backed volume stream: which ranges are
// rewritten and with which bytes, the failures, and the progress reports.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/volume/fs_parser.h"
#include "backup/blockbased/recovery/interrupt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "messages/debug.h"
#include "qvr/lib/protocols/rm_client.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/rmsvc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace recover_copy_test {

using namespace blocktest;

constexpr int64_t MiB = 1 << 20;
constexpr int32_t kChunk = 2097152;

// A zeroed 16 MiB file as the destination volume, with the extents to rewrite.
class RecoverCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("recovercopy");
        path_ = dir_ + "/volume";
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd_, 0);
        // Growing an empty file gives zeros throughout, so a byte that is not zero later was
        // written by the copy.
        ASSERT_EQ(ftruncate(fd_, 16 * MiB), 0);
        save_interrupted = 0;
    }
    void TearDown() override
    {
        close(fd_);
        save_interrupted = 0;
        // run_logged raises the global debug level and leaves it raised; it is put back here for
        // the tests that follow.
        Debug = saved_debug_;
    }
    // A volume stream over the shared descriptor. Tests go on using fd_ after a stream is gone, so
    // the stream must not close it.
    std::unique_ptr<VolumeStream> volume(const ExtentList &extents)
    {
        auto v = std::make_unique<VolumeStream>(fd_, true, kChunk, extents, 512);
        // The length is set by hand, and it is the limit against which extents are checked for
        // lying outside the volume.
        v->SetLength(16 * MiB);
        return v;
    }
    std::vector<uint8_t> contents()
    {
        std::vector<uint8_t> out(static_cast<size_t>(16 * MiB));
        EXPECT_EQ(pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
        return out;
    }
    // What the threaded and single-thread modes must leave: the input from
    // start laid onto the extents in order, zeros elsewhere.
    static std::vector<uint8_t> expected(const ExtentList &extents, int64_t start)
    {
        std::vector<uint8_t> out(static_cast<size_t>(16 * MiB), 0);
        // Runs on from one extent to the next and is not set to e.start: the input is a packed
        // stream, while the extents say where its bytes go.
        int64_t from = start;
        for (const StreamExtent &e : extents)
            for (int64_t i = 0; i < e.length; ++i)
                out[static_cast<size_t>(e.start + i)] = pattern_byte(from++);
        return out;
    }
    // Returns what fn printed on stderr followed by stdout, so a test can look for a message
    // without knowing which of the two it went to. A test that expects a throw must catch it
    // inside fn, or the stdout capture is never ended.
    std::string run_logged(const std::function<void()> &fn)
    {
        Debug = 3;
        testing::internal::CaptureStdout();
        std::string said = testutil::capture_stderr(dir_ + "/err", fn);
        return said + testing::internal::GetCapturedStdout();
    }

    std::string dir_, path_;
    int fd_ = -1;
    // Taken when the fixture is constructed, before a test can change the level.
    int32_t saved_debug_ = Debug;
};

using Mode = void (StreamPump::*)();

TEST_F(RecoverCopy, ExtentsAreRewrittenWithTheInputReadOnFromTheStart)
{
    const ExtentList extents = L({{0, 4 * MiB}, {10 * MiB, 2 * MiB}});
    struct Row {
        const char *name;
        Mode mode;
        const char *completed;
    } rows[] = {
        {"threaded", &StreamPump::IncrImageRecoveryThreaded,
         "Completed writing to the destination volume."},
        {"one thread", &StreamPump::RunVolSparse, "Completed reading from the volume."},
    };
    for (const Row &row : rows) {
        // Cutting the file to nothing and growing it again drops the previous mode's bytes;
        // otherwise the second mode could pass on the first one's work.
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        ASSERT_EQ(ftruncate(fd_, 16 * MiB), 0);
        PatternStream plain(32 * MiB);
        SparseWrapperStream input(&plain, {});
        auto target = volume(extents);
        // The start is deliberately not a multiple of the chunk. The first extent takes the input
        // from 3 MiB + 512 to 7 MiB + 512, and the extent at 10 MiB carries on from there.
        StreamPump pump(&input, target.get(), kChunk, 3 * MiB + 512, nullptr);
        std::string said = run_logged([&] { (pump.*row.mode)(); });
        EXPECT_EQ(pump.BytesRead(), 6 * MiB) << row.name;
        EXPECT_EQ(pump.BytesWritten(), 6 * MiB) << row.name;
        EXPECT_TRUE(contents() == expected(extents, 3 * MiB + 512)) << row.name;
        EXPECT_NE(said.find(row.completed), std::string::npos) << row.name << said;
        EXPECT_NE(said.find("extent start 10485760, length 2097152"), std::string::npos)
            << row.name;
        // The 4 MiB extent is handed to the writer as two chunks and the 2 MiB one as a single
        // chunk, each with its own place on the volume.
        if (row.mode == &StreamPump::IncrImageRecoveryThreaded) {
            // Written by the writer at 0, 2 MiB and 10 MiB.
            for (const char *at :
                 {"extent start 0, length 2097152.", "extent start 2097152, length 2097152.",
                  "extent start 10485760, length 2097152."})
                EXPECT_NE(said.find(std::string("UxWriterThread::consumed item ") + at),
                          std::string::npos)
                    << at;
        }
    }
}

TEST_F(RecoverCopy, FailuresBeforeAndInsideTheLoop)
{
    // Not a volume stream: nothing is read.
    for (Mode mode : {&StreamPump::RunVolSparse, &StreamPump::IncrImageRecoveryThreaded}) {
        PatternStream plain(16 * MiB);
        SparseWrapperStream input(&plain, {});
        QjStream file;
        // A plain file stream has no list of extents to rewrite. Each mode refuses it with its own
        // text, before a byte of input is used.
        file.SetHandle(fd_);
        StreamPump pump(&input, &file, kChunk, 0, nullptr);
        const std::string text = thrown_text([&] { (pump.*mode)(); });
        EXPECT_EQ(text, mode == &StreamPump::RunVolSparse
                            ? "TarVoluStream is not valid in incremental image recovery.\n"
                            : "Target Volume Stream pointer is not populated during incremental "
                              "image recovery.\n");
        EXPECT_EQ(pump.BytesRead(), 0);
    }

    // An extent of five chunks: the fifth read is never made.
    {
        PatternStream plain(32 * MiB);
        SparseWrapperStream input(&plain, {});
        // 10 MiB in 2 MiB chunks is five. The threaded mode takes four chunks per extent, so it
        // stops after 4 * 2 = 8 MiB read; longer extents have to be split before they come here.
        auto target = volume(L({{0, 10 * MiB}}));
        StreamPump pump(&input, target.get(), kChunk, 0, nullptr);
        std::string text;
        const std::string said = run_logged(
            [&] { text = thrown_text([&] { pump.IncrImageRecoveryThreaded(); }); });
        EXPECT_EQ(text, "<plain>");
        EXPECT_EQ(pump.BytesRead(), 8 * MiB);
        EXPECT_NE(said.find("Exception in RunDestructiveRestore() loop, exception message Recover "
                            ": index crossed threshold value.\n, 0, 10485760."),
                  std::string::npos)
            << said;
        // A failed copy must not also log the message of a completed one.
        EXPECT_EQ(said.find("Completed writing to the destination volume."), std::string::npos);
    }

    // An input that ends inside an extent fails, never a short success.
    for (Mode mode : {&StreamPump::RunVolSparse, &StreamPump::IncrImageRecoveryThreaded}) {
        // The first 2 MiB chunk can be read whole; for the second, just 1 MiB of input is left.
        PatternStream plain(3 * MiB);
        SparseWrapperStream input(&plain, {});
        auto target = volume(L({{0, 4 * MiB}}));
        StreamPump pump(&input, target.get(), kChunk, 0, nullptr);
        EXPECT_EQ(thrown_text([&] { (pump.*mode)(); }), "<plain>");
    }

    // Interrupted: the threaded mode stops before the extent's reads.
    {
        PatternStream plain(32 * MiB);
        SparseWrapperStream input(&plain, {});
        auto target = volume(L({{0, 2 * MiB}}));
        StreamPump pump(&input, target.get(), kChunk, 0, nullptr);
        // Set before the copy starts, so the very first check of the flag must stop it with
        // nothing read.
        save_interrupted = 1;
        const std::string said = run_logged(
            [&] { EXPECT_EQ(thrown_text([&] { pump.IncrImageRecoveryThreaded(); }), "<plain>"); });
        EXPECT_EQ(pump.BytesRead(), 0);
        EXPECT_NE(said.find("(interrupted), exiting."), std::string::npos) << said;
        // Cleared at once, as the cases below expect to run to their ends.
        save_interrupted = 0;
    }

    // The writer failing on the only extent's write still fails the threaded
    // copy: the volume cannot be written through a read-only descriptor.
    {
        const int ro = open(path_.c_str(), O_RDONLY);
        ASSERT_GE(ro, 0);
        PatternStream plain(32 * MiB);
        SparseWrapperStream input(&plain, {});
        // The extent is a single chunk, so there is no later read at which the reader could notice
        // the failure. The result of the writer has to be checked after it has finished.
        VolumeStream target(ro, true, kChunk, L({{0, 2 * MiB}}), 512);
        target.SetLength(16 * MiB);
        StreamPump pump(&input, &target, kChunk, 0, nullptr);
        std::string text;
        const std::string said = run_logged(
            [&] { text = thrown_text([&] { pump.IncrImageRecoveryThreaded(); }); });
        close(ro);
        EXPECT_EQ(text, "<plain>");
        EXPECT_EQ(said.find("Completed writing to the destination volume."), std::string::npos)
            << said;
    }

    // An extent outside the destination is refused before anything is written;
    // one that ends at the volume's end, or is empty there, is inside.
    struct Edge {
        ExtentList extents;
        bool refused;
        int64_t written;
    } edges[] = {
        {L({{0, 2 * MiB}, {15 * MiB, 2 * MiB}}), true, 0},
        {L({{0, 2 * MiB}, {16 * MiB, 0}}), false, 2 * MiB},
        {L({{14 * MiB, 2 * MiB}}), false, 2 * MiB},
    };
    // In the refused case nothing is written although the first extent is good, so all extents
    // must be checked before the copy begins: 15 MiB + 2 MiB is 17 MiB on a 16 MiB volume.
    for (const Edge &edge : edges) {
        for (Mode mode : {&StreamPump::RunVolSparse, &StreamPump::IncrImageRecoveryThreaded}) {
            PatternStream plain(32 * MiB);
            SparseWrapperStream input(&plain, {});
            auto target = volume(edge.extents);
            StreamPump pump(&input, target.get(), kChunk, 0, nullptr);
            EXPECT_EQ(thrown_text([&] { (pump.*mode)(); }),
                      edge.refused ? "Recovery extent lies outside the destination volume.\n"
                                   : "<none>")
                << text_of(edge.extents);
            EXPECT_EQ(pump.BytesWritten(), edge.written) << text_of(edge.extents);
        }
    }
}

// The used blocks of an ext4 volume, read as one stream of their bytes back
// to back (behind 1 MiB of other data) as a recovery's merged input gives
// them, rewritten onto a zeroed volume: e2fsck finds it clean and it equals
// the source byte for byte.
TEST_F(RecoverCopy, UsedBlocksOfAnExt4VolumeOntoAZeroedVolume)
{
    if (!have("/sbin/mke2fs") || !have("/sbin/e2fsck"))
        GTEST_SKIP() << "e2fsprogs are not installed";
    const std::string source = dir_ + "/source", content = dir_ + "/content";
    int status = -1;
    // Six files of 300,000 to 1,800,000 bytes, 6.3 MB in all, which leaves part of the 16 MiB
    // volume unused.
    testutil::run_output("mkdir -p '" + content +
                             "/d' && for i in 1 2 3 4 5 6; do "
                             "head -c $((i * 300000)) /dev/urandom > '" +
                             content + "/d/f'$i; done 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    testutil::run_output("/sbin/mke2fs -F -q -t ext4 -b 4096 -d '" + content + "' '" + source +
                             "' 16M 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    const int src = open(source.c_str(), O_RDONLY);
    ASSERT_GE(src, 0);
    ExtentList used;
    FileSystemSummary summary;
    ASSERT_EQ(GetExt4VolumeUsedBlocks(src, used, summary), 1);
    // Cuts the extents at 8 MiB boundaries, so that none is longer than the four chunks the
    // threaded mode accepts for one extent.
    ExtentList cut;
    for (const StreamExtent &e : used)
        SplitExtentAtBoundaries(e, 4 * kChunk, cut);
    // The input: 1 MiB of something else, then the used bytes in order.
    const std::string merged = dir_ + "/merged";
    const int out = open(merged.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    // Filler that the copy has to skip, as the pump is told to start at 1 MiB. If it read from 0,
    // this pattern would end up on the volume.
    std::vector<uint8_t> piece(static_cast<size_t>(MiB), 0xa5);
    ASSERT_EQ(write(out, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    for (const StreamExtent &e : cut) {
        piece.resize(static_cast<size_t>(e.length));
        // The pieces are read from their places on the source but written one after another, so
        // the merged file has no gaps and its order is that of the extents.
        ASSERT_EQ(pread(src, piece.data(), piece.size(), e.start),
                  static_cast<ssize_t>(piece.size()));
        ASSERT_EQ(write(out, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    close(src);
    QjStream file;
    file.SetHandle(out);
    // Gives the stream the size of the merged file; the seek to the end moves the descriptor, but
    // the pump starts from its own offset.
    file.SetLength(lseek(out, 0, SEEK_END));
    SparseWrapperStream input(&file, {});
    auto target = volume(cut);
    StreamPump pump(&input, target.get(), kChunk, MiB, nullptr);
    pump.IncrImageRecoveryThreaded();
    close(out);
    // Splitting changes the number of extents but not their total, so the sum over the uncut list
    // is still the right amount.
    EXPECT_EQ(pump.BytesWritten(), TotalExtentLength(used));
    // Holds the file at the source's 16 MiB, since cmp also reports files of different length.
    ASSERT_EQ(ftruncate(fd_, 16 * MiB), 0);
    // -f checks even a file system marked clean, and -n answers no to each question, so the volume
    // is not changed before cmp reads it.
    testutil::run_output("/sbin/e2fsck -fn '" + path_ + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    // Stricter than e2fsck: unused blocks are compared too. They were not copied, so they match
    // only where the source holds zeros, as a newly made image file does.
    const std::string differs = testutil::run_output("cmp '" + source + "' '" + path_ + "' 2>&1",
                                                     &status);
    EXPECT_EQ(status, 0) << differs << text_of(cut);
}

// Records the bytes the writer lays down at the output's own position; the
// write numbered fail_at throws.
class Collecting : public Stream {
public:
    bool CanRead() override { return false; }
    // Just notes the request and does not move, so a stray reposition shows up in seeks while the
    // bytes stay in order of arrival.
    void SetPosition(int64_t p) override { seeks.push_back(p); }
    int64_t GetPosition() override { return static_cast<int64_t>(bytes.size()); }
    int64_t GetLength() override { return 0; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return true; }
    void Flush() override {}
    int32_t Read(uint8_t *, int32_t, int32_t) override { return 0; }
    int64_t Seek(int64_t o, int32_t) override { return o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override
    {
        // The count goes up before the comparison, so fail_at is 1 for the first write, and the
        // default 0 never matches.
        if (++calls == fail_at)
            throw std::runtime_error("disk gone");
        bytes.insert(bytes.end(), buffer + offset, buffer + offset + count);
    }
    std::vector<uint8_t> bytes;
    std::vector<int64_t> seeks;
    int calls = 0;
    int fail_at = 0;
};

TEST_F(RecoverCopy, SparseCopyThroughTheWriterIsBackToBack)
{
    // 1 MiB + 3 MiB + 512 KiB is 4.5 MiB, or nine chunks of 512 KiB.
    const ExtentList three = L({{0, 1 * MiB}, {4 * MiB, 3 * MiB}, {10 * MiB, 512 * 1024}});
    std::vector<uint8_t> want;
    for (const StreamExtent &e : three)
        for (int64_t i = 0; i < e.length; ++i)
            want.push_back(pattern_byte(e.start + i));
    {
        PatternStream plain(16 * MiB);
        SparseWrapperStream input(&plain, three);
        Collecting out;
        StreamPump pump(&input, &out, 524288);
        const std::string said = run_logged([&] { pump.IncrImageRecovery(); });
        EXPECT_TRUE(out.bytes == want);
        // This mode packs the extents one behind the other, so it must never reposition the
        // output.
        EXPECT_TRUE(out.seeks.empty());
        EXPECT_EQ(pump.BytesWritten(), static_cast<int64_t>(want.size()));
        EXPECT_NE(said.find("Completed reading from the volume with new threaded approach."),
                  std::string::npos);
    }
    // An input that ends inside an extent fails, and what was queued before
    // is still written (the writer is drained, not left waiting).
    {
        PatternStream plain(3 * MiB);
        SparseWrapperStream input(&plain, L({{0, 4 * MiB}}));
        Collecting out;
        StreamPump pump(&input, &out, 524288);
        EXPECT_EQ(thrown_text([&] { pump.IncrImageRecovery(); }), "<plain>");
        // The 3 MiB that exist make six full chunks, all read before the input ran out, and all
        // six must reach the output.
        EXPECT_EQ(out.bytes.size(), static_cast<size_t>(3 * MiB));
    }
    // The writer failing on the very last item still fails the copy.
    {
        PatternStream plain(16 * MiB);
        SparseWrapperStream input(&plain, three);
        Collecting out;
        // 4.5 MiB / 512 KiB = 9, the last write. By then the reader has nothing left to do, so the
        // failure can be seen only once the writer has finished.
        out.fail_at = static_cast<int>(want.size() / 524288);
        StreamPump pump(&input, &out, 524288);
        EXPECT_EQ(thrown_text([&] { pump.IncrImageRecovery(); }), "<plain>");
    }
}

// A clock moved by the reads instead of by waiting. It is atomic because the threaded mode works
// with more than one thread.
std::atomic<time_t> fake_now{1700000000};
std::atomic<time_t> fake_step{31};

// Each read moves the clock by fake_step (past the report interval unless set).
class SlowPattern : public PatternStream {
public:
    using PatternStream::PatternStream;
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        fake_now += fake_step;
        return PatternStream::Read(buffer, offset, count);
    }
};

TEST_F(RecoverCopy, ProgressGoesOutOnlyWithAContext)
{
    testutil::set_clock([] { return fake_now.load(); });
    qvr_t *self = get_qvr_t_varp();
    const int32_t saved_enabled = self->rm_enabled;
    char *saved_server = self->rm_server;
    // The thread's own monitoring settings are changed, so they are saved first and put back at
    // the end. Starting from a null server shows whether the copy fills it in.
    self->rm_enabled = 0;  // no monitoring server in this test
    self->rm_server = nullptr;
    qvr_t context{};
    context.qvr_server = const_cast<char *>("backupsrv");
    context.qvr_cid = 77;
    // Three equal extents, so the reports after the first and the second come at 2 of 6 MiB, 33%,
    // and 4 of 6 MiB, 66%.
    const ExtentList extents = L({{0, 2 * MiB}, {4 * MiB, 2 * MiB}, {8 * MiB, 2 * MiB}});
    std::string with, without;
    // Both modes run with and without a context, and their output is collected apart: without a
    // context no progress may be reported, however much time passes.
    for (void *ctx : {static_cast<void *>(nullptr), static_cast<void *>(&context)}) {
        for (Mode mode : {&StreamPump::RunVolSparse, &StreamPump::IncrImageRecoveryThreaded}) {
            SlowPattern plain(32 * MiB);
            SparseWrapperStream input(&plain, {});
            auto target = volume(extents);
            StreamPump pump(&input, target.get(), kChunk, 0, ctx);
            (ctx ? with : without) += run_logged([&] { (pump.*mode)(); });
        }
    }
    EXPECT_EQ(without.find("completed and data written so far"), std::string::npos) << without;
    EXPECT_NE(with.find("33% completed and data written so far"), std::string::npos) << with;
    EXPECT_NE(with.find("66% completed and data written so far"), std::string::npos) << with;
    // With a context, the copy leaves its server name on the calling thread as a string from the C
    // heap. The test frees it before the saved pointer goes back.
    ASSERT_NE(self->rm_server, nullptr);
    EXPECT_STREQ(self->rm_server, "backupsrv");
    free(self->rm_server);
    self->rm_server = saved_server;
    self->rm_enabled = saved_enabled;
    testutil::set_clock(nullptr);
}

// A report goes out only after more than 30 seconds: two one-read extents,
// the clock moving 30 or 31 seconds a read.
TEST_F(RecoverCopy, ProgressOnlyAfterMoreThanThirtySeconds)
{
    testutil::set_clock([] { return fake_now.load(); });
    qvr_t *self = get_qvr_t_varp();
    const int32_t saved_enabled = self->rm_enabled;
    char *saved_server = self->rm_server;
    self->rm_enabled = 0;
    self->rm_server = nullptr;
    qvr_t context{};
    context.qvr_server = const_cast<char *>("backupsrv");
    context.qvr_cid = 78;
    struct Row {
        time_t step;
        bool reported;
    } rows[] = {{30, false}, {31, true}};
    // The 50% report can come only after the first extent, when one read has moved the clock by
    // one step. At 30 seconds the interval is not yet exceeded; at 31 it is.
    for (const Row &row : rows) {
        fake_step = row.step;
        for (Mode mode : {&StreamPump::RunVolSparse, &StreamPump::IncrImageRecoveryThreaded}) {
            SlowPattern plain(32 * MiB);
            SparseWrapperStream input(&plain, {});
            auto target = volume(L({{0, 2 * MiB}, {4 * MiB, 2 * MiB}}));
            StreamPump pump(&input, target.get(), kChunk, 0, &context);
            const std::string said = run_logged([&] { (pump.*mode)(); });
            EXPECT_EQ(said.find("50% completed and data written so far") != std::string::npos,
                      row.reported)
                << row.step << said;
        }
    }
    // The next test uses the slow input without setting a step, so the default has to be put back.
    fake_step = 31;
    free(self->rm_server);
    self->rm_server = saved_server;
    self->rm_enabled = saved_enabled;
    testutil::set_clock(nullptr);
}

// With monitoring on, the report reaches the stand-in server named by the
// context, and the calling thread takes that server as its monitoring host.
// The amounts go in KiB rounded up: 2 MiB and 512 bytes written is 2049.
TEST_F(RecoverCopy, ProgressReachesTheContextsServer)
{
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    testutil::set_clock([] { return fake_now.load(); });
    qvr_t *self = get_qvr_t_varp();
    const int32_t saved_enabled = self->rm_enabled;
    char *saved_server = self->rm_server;
    // Unlike in the two tests above, monitoring is on, so the report is really sent and not just
    // logged.
    self->rm_enabled = 1;
    self->rm_server = nullptr;
    qvr_t context{};
    context.qvr_server = const_cast<char *>("localhost");
    context.qvr_cid = 12;
    SlowPattern plain(32 * MiB);
    SparseWrapperStream input(&plain, {});
    // The extents total 4 MiB, or 4096 KiB. After the first, 2,097,664 bytes are written: 2048.5
    // KiB, which rounds up to 2049, and just over 50% of the whole.
    auto target = volume(L({{0, 2 * MiB + 512}, {4 * MiB, 2 * MiB - 512}}));
    StreamPump pump(&input, target.get(), kChunk, 0, &context);
    const std::string said = run_logged([&] { pump.RunVolSparse(); });
    EXPECT_NE(said.find("50% completed and data written so far 2049 KB."), std::string::npos)
        << said;
    ASSERT_NE(self->rm_server, nullptr);
    EXPECT_STREQ(self->rm_server, "localhost");
    qvrrm_drop_handle(self);
    // The session number is the context's qvr_cid, and the amounts are the 4096 and 2049 KiB
    // worked out from the extents.
    const std::string want = "proc=45 ssn=12 attrs=*Data set size=4096;progress amount=2049\n";
    std::string log;
    // The server writes its log on its own time, so the line is polled for: up to 600 tries with
    // 10 ms between them, about 6 seconds. The check after the loop decides, and it prints the log
    // if the line never came.
    for (int i = 0; i < 600 && log.find(want) == std::string::npos; ++i) {
        log = server.proc.read_file(QVRSIMD_RMSVC_LOG);
        usleep(10000);
    }
    EXPECT_NE(log.find(want), std::string::npos) << log;
    free(self->rm_server);
    self->rm_server = saved_server;
    self->rm_enabled = saved_enabled;
    testutil::set_clock(nullptr);
}

}  // namespace recover_copy_test
