// The file data cache against a scripted NFSv3 file: which READs, WRITEs and
// COMMITs the cache sends, what it serves from memory, what survives a
// server that loses its unstable data, and what a change by someone else
// drops. The script keeps a "stable" copy of the file, the bytes a restart
// keeps, beside the current one.
#include "libqxnfs/nfs_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/tests/fake_clnt.h"
#include "libqxnfs/tests/nfs_test_node.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"

namespace {

using testnfs::FakeClient;

struct Sent {
    unsigned long proc;
    uint64_t offset;
    uint32_t count;
    bool file_sync;
};

// One regular file on a scripted server.
struct FileServer {
    std::string data;
    std::string stable;  // what a restart keeps
    uint32_t mtime = 1000;
    uint32_t mtime_nsec = 0;
    bool write_bumps_nsec = false;  // a WRITE moves the time by a nanosecond, not a second
    char verf[8] = {'V', 'E', 'R', 'F', '0', '0', '0', '1'};
    bool answer_unstable = true;
    int fail_reads = 0;   // the next READs fail with NFS3ERR_IO
    int empty_reads = 0;  // the next READs return nothing, eof false
    int fail_writes = 0;
    bool bump_on_sync = false;  // another writer changes the file before each FILE_SYNC WRITE
    std::vector<Sent> sent;

    fattr3 attrs() const
    {
        fattr3 a{};
        a.type = NF3REG;
        a.mode = 0644;
        a.size = data.size();
        a.mtime.seconds = mtime;
        a.mtime.nseconds = mtime_nsec;
        a.fileid = 7;
        return a;
    }
    wcc_data3 wcc_around(const fattr3 &before) const
    {
        wcc_data3 w{};
        w.before.attributes_follow = 1;
        w.before.pre_op_attr3_u.attributes.size = before.size;
        w.before.pre_op_attr3_u.attributes.mtime = before.mtime;
        w.after.attributes_follow = 1;
        w.after.post_op_attr3_u.attributes = attrs();
        return w;
    }
    // Someone else rewrites the file.
    void change_elsewhere(const std::string &now)
    {
        data = stable = now;
        ++mtime;
    }
    void restart()
    {
        data = stable;
        verf[7]++;
    }

    clnt_stat serve(unsigned long proc, void *args, void *result)
    {
        switch (proc) {
        case NFSPROC3_GETATTR: {
            auto *res = static_cast<GETATTR3res *>(result);
            res->status = NFS3_OK;
            res->GETATTR3res_u.resok.obj_attributes = attrs();
            sent.push_back({proc, 0, 0, false});
            return RPC_SUCCESS;
        }
        case NFSPROC3_READ: {
            auto *a = static_cast<READ3args *>(args);
            auto *res = static_cast<READ3res *>(result);
            sent.push_back({proc, a->offset, a->count, false});
            if (fail_reads > 0) {
                --fail_reads;
                res->status = NFS3ERR_IO;
                return RPC_SUCCESS;
            }
            res->status = NFS3_OK;
            READ3resok &ok = res->READ3res_u.resok;
            ok.file_attributes.attributes_follow = 1;
            ok.file_attributes.post_op_attr3_u.attributes = attrs();
            uint64_t n = a->offset < data.size() ? data.size() - a->offset : 0;
            if (n > a->count)
                n = a->count;
            bool empty = false;
            if (empty_reads > 0) {
                --empty_reads;
                n = 0;
                empty = true;
            }
            ok.count = static_cast<uint32_t>(n);
            ok.eof = !empty && a->offset + n >= data.size();
            ok.data.data_len = ok.count;
            ok.data.data_val = static_cast<char *>(std::malloc(n ? n : 1));
            std::memcpy(ok.data.data_val, data.data() + (n ? a->offset : 0), n);
            return RPC_SUCCESS;
        }
        case NFSPROC3_WRITE: {
            auto *a = static_cast<WRITE3args *>(args);
            auto *res = static_cast<WRITE3res *>(result);
            sent.push_back({proc, a->offset, a->data.data_len, a->stable == FILE_SYNC});
            if (fail_writes > 0) {
                --fail_writes;
                res->status = NFS3ERR_NOSPC;
                return RPC_SUCCESS;
            }
            if (bump_on_sync && a->stable == FILE_SYNC)
                ++mtime;
            const fattr3 before = attrs();
            const std::string bytes(a->data.data_val, a->data.data_len);
            put(data, a->offset, bytes);
            const bool sync = a->stable == FILE_SYNC || !answer_unstable;
            if (sync)
                put(stable, a->offset, bytes);
            if (write_bumps_nsec)
                ++mtime_nsec;
            else
                ++mtime;
            res->status = NFS3_OK;
            WRITE3resok &ok = res->WRITE3res_u.resok;
            ok.file_wcc = wcc_around(before);
            ok.count = a->data.data_len;
            ok.committed = sync ? FILE_SYNC : UNSTABLE;
            std::memcpy(ok.verf, verf, 8);
            return RPC_SUCCESS;
        }
        case NFSPROC3_COMMIT: {
            auto *a = static_cast<COMMIT3args *>(args);
            auto *res = static_cast<COMMIT3res *>(result);
            sent.push_back({proc, a->offset, a->count, false});
            stable = data;
            res->status = NFS3_OK;
            res->COMMIT3res_u.resok.file_wcc = wcc_around(attrs());
            std::memcpy(res->COMMIT3res_u.resok.verf, verf, 8);
            return RPC_SUCCESS;
        }
        default:
            return RPC_PROCUNAVAIL;
        }
    }

    static void put(std::string &to, uint64_t offset, const std::string &bytes)
    {
        if (to.size() < offset + bytes.size())
            to.resize(offset + bytes.size(), '\0');
        to.replace(offset, bytes.size(), bytes);
    }
    int count(unsigned long proc) const
    {
        int n = 0;
        for (const Sent &s : sent)
            n += s.proc == proc;
        return n;
    }
};

std::string pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i % 23);
    return s;
}

int errno_of(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn = nfs_conn_create();
        ASSERT_NE(conn, nullptr);
        conn->host = strdup("server");
        conn->version = 3;
        conn->read_size = 1 << 20;
        conn->write_size = 1 << 20;
        fake.script = [this](unsigned long proc, void *args, void *res) {
            return file.serve(proc, args, res);
        };
        conn->client = &fake.handle;
    }
    void TearDown() override
    {
        conn->client = nullptr;
        nfs_conn_destroy(conn);  // the node's buffers go with it (LeakSanitizer)
    }
    // The file's node with fresh attributes and the given transfer sizes.
    void open_file(const std::string &content, uint32_t rtpref, uint32_t wtpref)
    {
        file.data = file.stable = content;
        auto *fh = static_cast<nfs_fh3 *>(std::calloc(1, sizeof(nfs_fh3)));
        fh->data.data_len = 4;
        fh->data.data_val = static_cast<char *>(std::malloc(4));
        std::memcpy(fh->data.data_val, "FH01", 4);
        nfs_timed_attr3 a{qj_time(nullptr), file.attrs()};
        qj_guard g(conn->record_mutex);
        ASSERT_EQ(nfs_fh_add(conn, nullptr, "/export/f", fh, &a, &node), nullptr);
        node->fsinfo.rtpref = rtpref;
        node->fsinfo.wtpref = wtpref;
        qj_mutex_unlock(node->mutex);
    }
    std::string read(int64_t offset, uint64_t count, errinfo **err_out = nullptr)
    {
        std::string out;
        while (out.size() < count) {
            std::string chunk(count - out.size(), '\0');
            uint64_t got = 0;
            uint32_t eof = 0;
            errinfo *err = nfs_cache_read(node, chunk.data(), chunk.size(),
                                          offset + static_cast<int64_t>(out.size()), &got, &eof);
            if (err_out)
                *err_out = err;
            if (err)
                return out;
            out.append(chunk.data(), got);
            if (eof || got == 0)
                break;
        }
        return out;
    }
    errinfo *write(int64_t offset, const std::string &bytes, uint32_t stable = 0)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            uint64_t n = 0;
            if (errinfo *err = nfs_cache_write(node, bytes.data() + done, bytes.size() - done,
                                               offset + static_cast<int64_t>(done), stable, &n))
                return err;
            if (n == 0)
                return err_set(ERR_TYPE_SYSTEM, EIO);
            done += n;
        }
        return nullptr;
    }

    FakeClient fake;
    FileServer file;
    nfs_conn *conn = nullptr;
    nfs_fh_node *node = nullptr;
};

TEST_F(Cache, ReadFillsOneBufferAndServesTheRestFromMemory)
{
    const std::string content = pattern(1 << 20, 'a');
    open_file(content, 65536, 65536);
    char out[200];
    uint64_t got = 0;
    uint32_t eof = 0;
    ASSERT_EQ(nfs_cache_read(node, out, 100, 0, &got, &eof), nullptr);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(eof, 0u);
    ASSERT_EQ(file.sent.size(), 1u);
    EXPECT_EQ(file.sent[0].proc, static_cast<unsigned long>(NFSPROC3_READ));
    EXPECT_EQ(file.sent[0].count, 65536u);
    ASSERT_EQ(nfs_cache_read(node, out, 200, 100, &got, &eof), nullptr);
    EXPECT_EQ(got, 200u);
    EXPECT_EQ(std::string(out, 200), content.substr(100, 200));
    EXPECT_EQ(file.sent.size(), 1u);  // nothing more sent
    // A read ends at the buffer's end; the caller's loop gets the whole file.
    EXPECT_EQ(read(0, content.size()), content);
    EXPECT_EQ(file.count(NFSPROC3_READ), 16);
}

TEST_F(Cache, ReadEdges)
{
    struct Case {
        const char *name;
        size_t file_size;
        size_t server_size;  // the file on the server, when it shrank since
        int64_t before;      // buffers made at 0 and here first (-1: none)
        int64_t offset;
        uint64_t count;
        uint64_t want_bytes;
        uint32_t want_eof;
        uint32_t want_read_count;  // the READ the read sends (0: none)
        int want_buffers;
    } cases[] = {
        {"at_file_size", 5000, 5000, -1, 5000, 100, 0, 1, 0, 0},
        {"short_reply_is_end", 5000, 3000, -1, 0, 4096, 3000, 1, 4096, 1},
        {"gap_between_buffers", 20000, 20000, 8192, 5000, 100, 100, 0, 3192, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        file = FileServer{};
        SetUp();
        open_file(pattern(c.file_size, 'k'), 4096, 4096);
        char out[8192];
        uint64_t got = 0;
        uint32_t eof = 0;
        if (c.before >= 0) {
            ASSERT_EQ(nfs_cache_read(node, out, 1, 0, &got, &eof), nullptr);
            ASSERT_EQ(nfs_cache_read(node, out, 1, c.before, &got, &eof), nullptr);
        }
        file.data.resize(c.server_size);
        file.sent.clear();
        ASSERT_EQ(nfs_cache_read(node, out, c.count, c.offset, &got, &eof), nullptr);
        EXPECT_EQ(got, c.want_bytes);
        EXPECT_EQ(eof, c.want_eof);
        EXPECT_EQ(std::string(out, got), file.data.substr(c.offset, got));
        if (c.want_read_count) {
            ASSERT_EQ(file.sent.size(), 1u);
            EXPECT_EQ(file.sent[0].count, c.want_read_count);
        } else {
            EXPECT_TRUE(file.sent.empty());
        }
        EXPECT_EQ(node->buffer_count, c.want_buffers);
    }
}

TEST_F(Cache, FailedTransferIsReturnedOnceThenTheRangeIsReadAgain)
{
    struct Case {
        const char *name;
        int fail_reads;
        int empty_reads;
        int fail_writes;
        int want_errno;
    } cases[] = {
        {"read_error", 1, 0, 0, EIO},
        {"read_moving_nothing_short_of_end", 0, 1, 0, EIO},
        {"write_error", 0, 0, 1, ENOSPC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        file = FileServer{};
        SetUp();
        const std::string content = pattern(10000, 'e');
        open_file(content, 4096, 4096);
        file.fail_reads = c.fail_reads;
        file.empty_reads = c.empty_reads;
        file.fail_writes = c.fail_writes;
        errinfo *err = nullptr;
        if (c.fail_writes)
            err = write(0, "xyz");
        else
            read(0, 100, &err);
        EXPECT_EQ(errno_of(err), c.want_errno);
        const int reads = file.count(NFSPROC3_READ);
        // The next read of the range either reports the write's failure once
        // or reads again; the one after it always gets the server's bytes.
        std::string got = read(0, 100, &err);
        if (err) {
            EXPECT_EQ(errno_of(err), c.want_errno);
            got = read(0, 100, &err);
        }
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(got, content.substr(0, 100));
        EXPECT_GT(file.count(NFSPROC3_READ), reads);
    }
}

TEST_F(Cache, EightyDirtyBuffersStartAWholeFileCommit)
{
    for (int writes : {79, 80}) {
        SCOPED_TRACE(writes);
        TearDown();
        file = FileServer{};
        SetUp();
        open_file("", 1024, 1024);
        for (int i = 0; i < writes; ++i)
            ASSERT_EQ(write(i * 1024, pattern(1024, static_cast<char>('A' + i % 26))), nullptr);
        EXPECT_EQ(file.count(NFSPROC3_WRITE), writes);
        EXPECT_EQ(file.count(NFSPROC3_COMMIT), writes == 80 ? 1 : 0);
        EXPECT_EQ(node->dirty_count, writes == 80 ? 0 : writes);
        if (writes == 80) {
            EXPECT_EQ(file.sent.back().offset, 0u);
            EXPECT_EQ(file.sent.back().count, 0u);
        }
    }
}

TEST_F(Cache, CommitWithAnotherVerifierRewritesDirtyBuffersFileSync)
{
    open_file(pattern(8192, 'o'), 4096, 4096);
    const std::string fresh = pattern(8192, 'N');
    ASSERT_EQ(write(0, fresh), nullptr);
    EXPECT_EQ(node->dirty_count, 2);
    file.restart();  // the unstable writes are lost
    ASSERT_NE(file.data, fresh);
    file.sent.clear();
    ASSERT_EQ(nfs_io_flush(node, nullptr), nullptr);
    ASSERT_EQ(file.sent.size(), 4u);
    EXPECT_EQ(file.sent[0].proc, static_cast<unsigned long>(NFSPROC3_COMMIT));
    for (int i : {1, 2}) {
        EXPECT_EQ(file.sent[i].proc, static_cast<unsigned long>(NFSPROC3_WRITE));
        EXPECT_TRUE(file.sent[i].file_sync);
    }
    EXPECT_EQ(file.sent[3].proc, static_cast<unsigned long>(NFSPROC3_COMMIT));
    EXPECT_EQ(file.stable, fresh);
    EXPECT_EQ(node->dirty_count, 0);
}

TEST_F(Cache, ACommitDropsBuffersThatLaterWritesSuperseded)
{
    // Two dirty buffers; the second write moved the file's time past the
    // first buffer's, by a second or by a nanosecond alone. The commit keeps
    // only the newer one, and the range of the other is read again.
    for (bool nsec : {false, true}) {
        SCOPED_TRACE(nsec ? "nanoseconds" : "seconds");
        TearDown();
        file = FileServer{};
        file.write_bumps_nsec = nsec;
        SetUp();
        open_file(pattern(8192, 'o'), 4096, 4096);
        const std::string fresh = pattern(8192, 'N');
        ASSERT_EQ(write(0, fresh), nullptr);
        ASSERT_EQ(node->buffer_count, 2);
        ASSERT_EQ(nfs_io_flush(node, nullptr), nullptr);
        EXPECT_EQ(node->dirty_count, 0);
        EXPECT_EQ(node->buffer_count, 1);
        file.sent.clear();
        EXPECT_EQ(read(0, 8192), fresh);
        EXPECT_EQ(file.count(NFSPROC3_READ), 1);
        EXPECT_EQ(file.sent.back().offset, 0u);
    }
}

TEST_F(Cache, RewriteInsideADirtyBufferSendsTheWholeBuffer)
{
    open_file("", 4096, 4096);
    std::string expect = pattern(4096, 'q');
    ASSERT_EQ(write(0, expect), nullptr);
    uint64_t n = 0;
    ASSERT_EQ(nfs_cache_write(node, "0123456789", 10, 100, 0, &n), nullptr);
    EXPECT_EQ(n, 10u);
    expect.replace(100, 10, "0123456789");
    const Sent &last = file.sent.back();
    EXPECT_EQ(last.proc, static_cast<unsigned long>(NFSPROC3_WRITE));
    EXPECT_EQ(last.offset, 0u);
    EXPECT_EQ(last.count, 4096u);
    EXPECT_EQ(file.data, expect);
}

TEST_F(Cache, WriteIntoACleanBufferNeverOverlapsTheNextOne)
{
    const std::string content = pattern(8192, 'c');
    open_file(content, 4096, 4096);
    ASSERT_EQ(read(0, 8192), content);
    file.sent.clear();
    const std::string mid = pattern(4096, 'W');
    ASSERT_EQ(write(2048, mid), nullptr);
    std::string expect = content;
    expect.replace(2048, 4096, mid);
    EXPECT_EQ(file.data, expect);
    // Only the new bytes go out: the cached rest of a clean buffer is never
    // sent over what another client may have written since.
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    for (const Sent &s : file.sent)
        if (s.proc == NFSPROC3_WRITE)
            writes.emplace_back(s.offset, s.count);
    EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint32_t>>{{2048, 2048}, {4096, 2048}}));
    EXPECT_EQ(read(0, 8192), expect);
    // After a later write elsewhere the flush discards the written buffers;
    // what is left cached must not hold the old bytes of their range.
    ASSERT_EQ(write(20000, "x"), nullptr);
    ASSERT_EQ(nfs_io_flush(node, nullptr), nullptr);
    EXPECT_EQ(read(0, 8192), expect);
}

TEST_F(Cache, ChangeDuringAFlushRewriteKeepsTheWalkSafe)
{
    const std::string content = pattern(12288, 'p');
    open_file(content, 4096, 4096);
    ASSERT_EQ(read(4096, 10), content.substr(4096, 10));  // a clean buffer between
    const std::string a = pattern(4096, 'A');
    const std::string b = pattern(4096, 'B');
    ASSERT_EQ(write(0, a), nullptr);
    ASSERT_EQ(write(8192, b), nullptr);
    file.restart();
    file.bump_on_sync = true;
    ASSERT_EQ(nfs_io_flush(node, nullptr), nullptr);
    EXPECT_EQ(file.stable.substr(0, 4096), a);
    EXPECT_EQ(file.stable.substr(8192, 4096), b);
    const int reads = file.count(NFSPROC3_READ);
    EXPECT_EQ(read(4096, 10), content.substr(4096, 10));
    EXPECT_EQ(file.count(NFSPROC3_READ), reads + 1);  // the change dropped it
}

TEST_F(Cache, ChangeElsewhereDropsCleanBuffersButKeepsDirtyOnes)
{
    open_file(pattern(8192, 'r'), 4096, 4096);
    ASSERT_EQ(read(0, 10).size(), 10u);
    ASSERT_EQ(write(4096, "dirty"), nullptr);
    ASSERT_EQ(node->buffer_count, 2);
    const std::string now = pattern(8192, 'Z');
    file.change_elsewhere(now);
    uint32_t status = 0;
    {
        qj_guard g(node->mutex);
        ASSERT_EQ(nfs_rpc_getattr(node, &status), nullptr);
    }
    EXPECT_EQ(node->buffer_count, 1);
    EXPECT_EQ(node->dirty_count, 1);
    EXPECT_EQ(read(0, 10), now.substr(0, 10));
}

// A change that a reply of the cache's own READ shows, or that arrives while
// another thread holds a buffer, never waits for or frees a busy buffer; the
// next lookup drops the stale data.
TEST_F(Cache, ChangeSeenWhileBuffersAreBusyIsDroppedByTheNextLookup)
{
    const std::string first = pattern(8192, 'f');
    open_file(first, 4096, 4096);
    ASSERT_EQ(read(0, 10), first.substr(0, 10));
    ASSERT_EQ(read(4096, 10), first.substr(4096, 10));

    // Another thread holds the buffer at 0.
    nfs_cache_buf *held = nullptr;
    std::atomic<int> step{0};
    std::thread holder([&] {
        ASSERT_EQ(nfs_cache_lookup(node, 0, 4096, &held), nullptr);
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        qj_mutex_unlock(held->mutex);
    });
    while (step != 1)
        std::this_thread::yield();
    const std::string second = pattern(8192, 's');
    file.change_elsewhere(second);
    uint32_t status = 0;
    {
        qj_guard g(node->mutex);
        ASSERT_EQ(nfs_rpc_getattr(node, &status), nullptr);
    }
    EXPECT_EQ(node->buffer_count, 1);  // the busy one stays for now
    step = 2;
    holder.join();
    EXPECT_EQ(read(0, 10), second.substr(0, 10));

    // The file changes again and the READ that fills a new buffer shows it.
    const std::string third = pattern(8192, 't');
    file.change_elsewhere(third);
    EXPECT_EQ(read(6000, 10), third.substr(6000, 10));
    EXPECT_EQ(read(0, 10), third.substr(0, 10));
}

TEST_F(Cache, FullCacheGivesUpItsOldestBuffer)
{
    for (int held : {119, 120}) {
        SCOPED_TRACE(held);
        TearDown();
        file = FileServer{};
        SetUp();
        // Buffers with gaps between them: no run to reclaim from.
        open_file(pattern(2048 * 130, 'g'), 1024, 1024);
        char out[1];
        uint64_t got = 0;
        uint32_t eof = 0;
        for (int i = 0; i < held; ++i)
            ASSERT_EQ(nfs_cache_read(node, out, 1, i * 2048, &got, &eof), nullptr);
        ASSERT_EQ(node->buffer_count, held);
        ASSERT_EQ(nfs_cache_read(node, out, 1, 125 * 2048, &got, &eof), nullptr);
        EXPECT_EQ(node->buffer_count, 120);
        const bool oldest_kept = node->buffers->offset == 0;
        EXPECT_EQ(oldest_kept, held == 119);
    }
}

// Readers, writers and a thread that keeps seeing the file changed, all on
// one node: nothing waits on a lock held by someone waiting on it, and each
// writer's last bytes are on the server.
TEST_F(Cache, ConcurrentReadsWritesAndChecksFinish)
{
    open_file(std::string(8 * 4096, '.'), 4096, 4096);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            const std::string mine = pattern(4096, static_cast<char>('A' + t));
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(write(t * 8192, mine), nullptr);
                char out[64];
                uint64_t got = 0;
                uint32_t eof = 0;
                errinfo *err = nfs_cache_read(node, out, sizeof out, ((t + 1) % 4) * 8192 + 4096,
                                              &got, &eof);
                EXPECT_EQ(err, nullptr);
            }
        });
    }
    std::thread checker([this, &stop] {
        while (!stop) {
            qj_guard g(node->mutex);
            ++file.mtime;  // someone else touched it
            uint32_t status = 0;
            EXPECT_EQ(nfs_rpc_getattr(node, &status), nullptr);
        }
    });
    for (std::thread &t : threads)
        t.join();
    stop = true;
    checker.join();
    ASSERT_EQ(nfs_io_flush(node, nullptr), nullptr);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(file.stable.substr(t * 8192, 4096), pattern(4096, static_cast<char>('A' + t)));
    EXPECT_EQ(node->dirty_count, 0);
}

}  // namespace

namespace {

// A change shows in the size or in either part of the modification time;
// a record that matches what the node holds is no change.
TEST_F(Cache, AChangeIsSeenInTheSizeOrEitherPartOfTheTime)
{
    struct Case {
        const char *what;
        uint64_t size;
        uint32_t sec;
        uint32_t nsec;
        bool change;
    } cases[] = {
        {"the same", 10, 2000, 2, false},
        {"size", 11, 2000, 2, true},
        {"seconds", 10, 2001, 2, true},
        {"nanoseconds", 10, 2000, 3, true},
    };
    for (const Case &c : cases) {
        testnfs::TestNode t3(conn, "/f3", "h3");
        nfs_fh_node *n3 = t3.v3();
        n3->attr3.attrs.size = 10;
        n3->attr3.attrs.mtime = {2000, 2};
        wcc_attr3 before3{};
        before3.size = c.size;
        before3.mtime = {c.sec, c.nsec};
        nfs_cache_consistency(n3, nullptr, &before3);
        EXPECT_EQ(t3.change_seen(), c.change) << "v3 " << c.what;

        testnfs::TestNode t4(conn, "/f4", "h4");
        nfs_fh_node *n4 = t4.v4();
        n4->attr4.attrs.size = 10;
        n4->attr4.attrs.mtime_sec = 2000;
        n4->attr4.attrs.mtime_nsec = 2;
        nfs_attr4 before4{};
        before4.size = c.size;
        before4.mtime_sec = c.sec;
        before4.mtime_nsec = c.nsec;
        nfs_cache_consistency_v4(n4, nullptr, &before4);
        EXPECT_EQ(t4.change_seen(), c.change) << "v4 " << c.what;
    }
}

}  // namespace
