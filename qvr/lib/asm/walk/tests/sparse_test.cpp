// Holes: the hole finder over XFS extent maps (a loop-mounted XFS when the
// machine allows it, checked with xfs_bmap; tests/xfsmap/ links answers
// like XFS's for a machine without it) and over SEEK_DATA; a punched file
// through save and recover, checked with du; the old holey form with chunks
// that carry their offsets. Read-size tuning and the raw buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjtestctl.h"
#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/tests/sparse_steps.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace {

using namespace sparsetest;

struct Holes : ::testing::Test {
    asmtest::TempDir t;
    void TearDown() override { file_skip_holes_reset(); }
};

// The extent map of a machine without XFS: tests/xfsmap/.
TEST_F(Holes, RealXfsAgreesWithXfsBmap)
{
    if (geteuid() != 0 || sh("command -v mkfs.xfs").empty())
        GTEST_SKIP() << "needs root and mkfs.xfs";
    const std::string img = t.path + "/xfs.img", mnt = t.path + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    sh("truncate -s 320M '" + img + "' && mkfs.xfs -q '" + img + "' 2>&1");
    if (sh("mount -o loop '" + img + "' '" + mnt + "' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "no loop mount here";
    struct Unmount {
        std::string dir;
        ~Unmount() { sh("umount '" + dir + "' 2>/dev/null"); }
    } unmount{mnt};
    int fd = make_holey(mnt + "/f");
    ASSERT_GE(fd, 0);
    // xfs_bmap: data 0..2047, hole 2048..18431, data to 20479 (512-byte units).
    const std::string bmap = sh("xfs_bmap '" + mnt + "/f'");
    EXPECT_NE(bmap.find("[2048..18431]: hole"), std::string::npos) << bmap;
    file_skip_holes_reset();
    run_steps(fd, "xfs");
    EXPECT_EQ(Skip_holes, 1);
    close(fd);
}

TEST_F(Holes, OtherFileSystemsUseSeekData)
{
    int fd = make_holey(t.path + "/f");
    ASSERT_GE(fd, 0);
    if (asm_fs_magic(fd) == ASM_XFS_MAGIC)
        GTEST_SKIP() << "the temporary directory is on XFS";
    file_skip_holes_reset();
    if (lseek(fd, 0, SEEK_HOLE) == static_cast<off_t>(10 * MiB))
        GTEST_SKIP() << "the file system reports no holes";
    // An XFS control call off XFS fails (and says so): the steps hold only
    // when SEEK_DATA answered.
    const std::string said = testutil::capture_stderr(t.path + "/err",
                                                      [&] { run_steps(fd, "seek data"); });
    EXPECT_EQ(said.find("xfsctl"), std::string::npos) << said;
    EXPECT_EQ(Skip_holes, 1);
    close(fd);
}

// A file of holes only, met first, answers SEEK_DATA with ENXIO: the
// query works, so it stays in use for that file (skipped to its end unread)
// and for the holey file after it.
TEST_F(Holes, AFileOfHolesOnlyFirstKeepsTheSystemsHoleQuery)
{
    const std::string empty = t.path + "/holes";
    const int fd = open(empty.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(10 * MiB)), 0);
    if (asm_fs_magic(fd) == ASM_XFS_MAGIC || lseek(fd, 0, SEEK_DATA) >= 0)
        GTEST_SKIP() << "the file system keeps no holes or is XFS";
    file_skip_holes_reset();
    fhandle_t f;
    fhandle_init(&f, fd);
    size_t read = 65536;
    EXPECT_EQ(file_skip_holes(&f, nullptr, 0, &read), 1);
    EXPECT_EQ(f.offset, 10 * MiB);
    EXPECT_EQ(Skip_holes, 1);
    close(fd);
    const int holey = make_holey(t.path + "/f");
    ASSERT_GE(holey, 0);
    run_steps(holey, "after a file of holes");
    close(holey);
}

// The file system is the one coreutils' stat names for the file; a closed
// descriptor has none.
TEST_F(Holes, FileSystemOfADescriptor)
{
    int fd = make_holey(t.path + "/f");
    ASSERT_GE(fd, 0);
    const std::string hex = sh("stat -f -c %t '" + t.path + "/f'");
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(asm_fs_magic(fd), std::stol(hex, nullptr, 16));
    close(fd);
    EXPECT_EQ(asm_fs_magic(fd), -1);
}

// One old-form save file's data: chunks (offset, data), then the end marker
// and a word that must be the next thing read.
std::string old_form(const std::vector<std::string> &chunks)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    for (const std::string &c : chunks) {
        bool_t more = TRUE;
        char *p = const_cast<char *>(c.data());
        uint32_t n = static_cast<uint32_t>(c.size());
        EXPECT_TRUE(__qjmo_xdr_bool(&x, &more));
        EXPECT_TRUE(__qjmo_xdr_bytes(&x, &p, &n, 9000));
    }
    bool_t end = FALSE;
    uint32_t mark = 0xC0FFEE;
    EXPECT_TRUE(__qjmo_xdr_bool(&x, &end));
    EXPECT_TRUE(__qjmo_xdr_u_int(&x, &mark));
    return std::string(buf.data(), XDR_GETPOS(&x));
}

std::string chunk(uint32_t offset, const std::string &data)
{
    std::string c(4, '\0');
    for (int i = 0; i < 4; ++i)
        c[i] = static_cast<char>(offset >> (24 - 8 * i));
    return c + data;
}

TEST_F(Holes, OldFormChunksPlaceTheirDataAndKeepTheStreamInStep)
{
    struct Case {
        const char *name;
        std::vector<std::string> chunks;
        uint64_t size;
        int status;
        uint64_t data_at;
        std::string data;
    } cases[] = {
        {"one chunk, hole to the end",
         {chunk(0, std::string(4096, 'a'))},
         MiB,
         3,
         0,
         std::string(4096, 'a')},
        {"chunk after a hole", {chunk(8192, "xyz")}, 8195, 3, 8192, "xyz"},
        {"one byte, all hole", {}, 1, 3, 0, ""},
        {"chunk shorter than its offset",
         {chunk(0, "ok"), std::string("\0\0", 2), chunk(2, "zz")},
         100,
         4,
         0,
         "ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.path + "/old";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string bytes = old_form(c.chunks);
        XDR x;
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
        fhandle_t f;
        fhandle_init(&f, fd);
        std::string said = testutil::capture_stderr(t.path + "/err", [&] {
            EXPECT_EQ(holey_read_old(&x, &f, c.size, "old"), c.status);
        });
        uint32_t mark = 0;
        EXPECT_TRUE(__qjmo_xdr_u_int(&x, &mark));
        EXPECT_EQ(mark, 0xC0FFEEu);
        EXPECT_EQ(f.offset, c.size);
        close(fd);
        const std::string got = testutil::read_file(path);
        EXPECT_EQ(got.substr(c.data_at, c.data.size()), c.data);
        if (c.status == 3) {
            EXPECT_EQ(got.size(), c.size);
            EXPECT_EQ(got.find_first_not_of('\0', c.data_at + c.data.size()), std::string::npos);
            if (c.size == MiB) {
                EXPECT_LT(std::stol(sh("du -k '" + path + "' | cut -f1")), 64);
            }
        } else {
            EXPECT_NE(said.find("holds no offset"), std::string::npos) << said;
        }
        fhandle_end(&f);
    }
}

// Reads from a real file whose time the clock says is proportional to the
// bytes read, or grows faster past a block size.
struct Timed {
    static inline int64_t Now = 0;
    static inline uint64_t Knee = 0;  // from this block on, reads cost four times
    static inline int Calls = 0;
    static int64_t clock() { return Now; }
    static long read(fhandle_t *f, void *buf, size_t n)
    {
        ++Calls;
        Now += static_cast<int64_t>(Knee && n >= Knee ? 4 * n : n);
        return static_cast<long>(::read(f->fd, buf, n));
    }
};

struct Tuning : ::testing::Test {
    asmtest::TempDir t;
    std::string file = t.path + "/big";
    void SetUp() override
    {
        qj_test_controls c;
        c.clock_us = Timed::clock;
        saved_ = qj_test_control(&c);
        Timed::Now = 0;
        Timed::Knee = 0;
        Timed::Calls = 0;
    }
    void TearDown() override { qj_test_control(&saved_); }
    qj_test_controls saved_;
    void fill(uint64_t size)
    {
        sh("head -c " + std::to_string(size) + " /dev/urandom > '" + file + "'");
    }
};

TEST_F(Tuning, ReadSizeGrowsWhileDoublingPaysAndTheDataLandInPlace)
{
    struct Case {
        const char *name;
        uint32_t read_size;
        uint64_t file_size;
        uint64_t knee;
        uint32_t final_size;
        bool done;
        int reads;  // priming, four per measured block, then one for the rest
        uint64_t request = 12 * MiB;
    } cases[] = {
        {"proportional reads reach 1 MiB", 65536, 16 * MiB, 0, 1 << 20, true, 22},
        {"a 100000-byte read size starts at 131072", 100000, 16 * MiB, 0, 1 << 20, true, 18},
        {"reads of 512 KiB and more cost more", 65536, 16 * MiB, 512 * 1024, 256 * 1024, true, 18},
        {"the file ends in the priming read", 65536, 200000, 0, 65536, false, 1},
        {"the file ends in a measurement", 65536, 600000, 0, 65536, true, 6},
        // 256 KiB primed, then rounds of four 64 KiB .. 1 MiB reads: 8 MiB.
        {"the last measurement ends at the request", 65536, 16 * MiB, 0, 1 << 20, true, 21,
         8 * MiB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.file_size);
        Timed::Knee = c.knee;
        const uint64_t request = c.request;
        int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        fhandle_t f;
        fhandle_init(&f, fd);
        qrs_tuning st{};
        EXPECT_EQ(isQrsTuningPossible(c.read_size, &st, 16 * MiB, request), 1);
        std::vector<unsigned char> buf(request + 1, 0xAA);
        uint32_t rs = c.read_size;
        Timed::Calls = 0;
        const long got = readFileAndTuneQRS(&f, buf.data(), request, &rs, &st, Timed::read);
        EXPECT_EQ(rs, c.final_size);
        EXPECT_EQ(Timed::Calls, c.reads);
        EXPECT_EQ(st.done != 0, c.done);
        const std::string want = testutil::read_file(file).substr(0, request);
        ASSERT_EQ(got, static_cast<long>(want.size()));
        EXPECT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0);
        EXPECT_EQ(buf[request], 0xAA);  // never past the request
        fhandle_end(&f);
        close(fd);
    }
}

TEST_F(Tuning, WhenTuningIsPossible)
{
    qrs_tuning fresh{};
    qrs_tuning done{};
    done.done = 1;
    struct Case {
        uint64_t read_size, file_size, request;
        const qrs_tuning *st;
        int want;
    } cases[] = {
        {65536, 16 * MiB, 16 * MiB, &fresh, 1}, {65536, 4 * MiB, 16 * MiB, &fresh, 0},
        {65536, 16 * MiB, MiB, &fresh, 0},      {65536, 16 * MiB, 16 * MiB, &done, 0},
        {MiB, 16 * MiB, 16 * MiB, &fresh, 0},   {MiB - 1, 8 * MiB, 8 * MiB, &fresh, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isQrsTuningPossible(c.read_size, c.st, c.file_size, c.request), c.want)
            << c.read_size << " " << c.file_size << " " << c.request;
    Qvr_read_size_tuning_enabled = 0;
    EXPECT_EQ(isQrsTuningPossible(65536, &fresh, 16 * MiB, 16 * MiB), 0);
    Qvr_read_size_tuning_enabled = 1;
}

TEST(RawBuffer, FollowsTheReadSizeAndNeverShrinks)
{
    // The buffer is the thread's for its life: a thread of its own starts
    // from the first size.
    std::thread([] {
        qvr_t *q = get_qvr_t_varp();
        struct Case {
            uint32_t read_size;
            uint64_t kept;
        } cases[] = {{65536, 131072}, {500000, 500000}, {200000, 500000}};
        for (const Case &c : cases) {
            q->read_size = c.read_size;
            ASSERT_EQ(rawasm_alloc_buffer(), 1);
            uint64_t len = 0;
            unsigned char *b = rawasm_buffer(&len);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(rawasm_kept_size(), c.kept);
            EXPECT_GE(len, c.kept + 56);
            std::memset(b, 1, len);  // all of it is ours
        }
    }).join();
}

}  // namespace
