// Status, mode, device, stat and directory-entry conversions: every row of
// the status table for the three protocols, and the POSIX side checked with
// the C library's own macros (S_IF*, major, minor).
#include "libqxnfs/nfs_status.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "liblocal/core/qjerror.h"

namespace {

struct StatusRow {
    uint32_t status;
    int v3_errno;
    const char *v3_text;
    int v4_errno;
    const char *v4_text;
    int mnt_errno;
    const char *mnt_text;
};

// The table as the protocols' clients must see it, defaults written out:
// NFSv3 0 "Unknown error", NFSv4 95 "Not supported", MOUNT 0 "Unknown error".
constexpr const char *U = "Unknown error";
constexpr const char *N = "Not supported";
const StatusRow Table[] = {
    {0, 0, "Success", 0, "Success", 0, "Success"},
    {1, 1, "Operation not permitted", 1, "Operation not permitted", 1, "Operation not permitted"},
    {2, 2, "No such file or directory", 2, "No such file or directory", 2,
     "No such file or directory"},
    {5, 5, "I/O error", 5, "I/O error", 5, "I/O error"},
    {6, 6, "No such device or address", 6, "No such device or address", 0, U},
    {13, 13, "Permission denied", 13, "Permission denied", 13, "Permission denied"},
    {17, 17, "File exists", 17, "File exists", 0, U},
    {18, 18, "Cross-device link", 18, "Cross-device link", 0, U},
    {19, 19, "No such device", 95, N, 0, U},
    {20, 20, "Not a directory", 20, "Not a directory", 20, "Not a directory"},
    {21, 21, "Is a directory", 21, "Is a directory", 0, U},
    {22, 22, "Invalid argument", 22, "Invalid argument", 22, "Invalid argument"},
    {27, 27, "File too large", 27, "File too large", 0, U},
    {28, 28, "No space left on device", 28, "No space left on device", 0, U},
    {30, 30, "Read-only file system", 30, "Read-only file system", 0, U},
    {31, 31, "Too many links", 31, "Too many links", 0, U},
    {63, 36, "Name too long", 36, "Name too long", 36, "Name too long"},
    {66, 39, "Directory not empty", 39, "Directory not empty", 0, U},
    {69, 122, "Resource limit exceeded", 122, "Resource limit exceeded", 0, U},
    {70, 2, "Stale file handle", 2, "Stale file handle", 0, U},
    {71, 66, "Too many levels of remote", 95, N, 0, U},
    {10001, 9, "Invalid file handle", 9, "Invalid file handle", 0, U},
    {10002, 17, "Update synchronization mismatch", 95, N, 0, U},
    {10003, 2, "Stale directory handle", 2, "Stale directory handle", 0, U},
    {10004, 95, "Operation not supported", 95, "Operation not supported", 95,
     "Operation not supported"},
    {10005, 105, "Buffer too small", 105, "Buffer too small", 0, U},
    {10006, 5, "Server error", 5, "Server error", 5, "Server error"},
    {10007, 95, "Type not supported", 95, "Type not supported", 0, U},
    {10008, 115, "Lengthy operation", 95, N, 0, U},
    // Without a row: neighbours of rows, NFSv4-only statuses, extremes.
    {3, 0, U, 95, N, 0, U},
    {64, 0, U, 95, N, 0, U},
    {10009, 0, U, 95, N, 0, U},
    {10011, 0, U, 95, N, 0, U},  // NFS4ERR_EXPIRED
    {10052, 0, U, 95, N, 0, U},  // NFS4ERR_BADSESSION
    {12345, 0, U, 95, N, 0, U},
    {0x80000000u, 0, U, 95, N, 0, U},
    {0xFFFFFFFFu, 0, U, 95, N, 0, U},
};

std::string text_of(const errinfo *err)
{
    return err && err->text ? err->text : "<absent>";
}

TEST(NfsStatus, EveryRowForEveryProtocol)
{
    struct Column {
        const char *name;
        int (*map)(uint32_t);
        const char *(*text)(uint32_t);
        errinfo *(*record)(uint32_t);
        int StatusRow::*err;
        const char *StatusRow::*msg;
    };
    const Column columns[] = {
        {"nfs3", nfs_map_errno, nfs_strerror, nfs_errinfo, &StatusRow::v3_errno,
         &StatusRow::v3_text},
        {"nfs4", nfs_map_errno4, nfs_strerror4, nfs_errinfo4, &StatusRow::v4_errno,
         &StatusRow::v4_text},
        {"mount", mnt_map_errno, mnt_strerror, mnt_errinfo, &StatusRow::mnt_errno,
         &StatusRow::mnt_text},
    };
    for (const StatusRow &row : Table) {
        for (const Column &c : columns) {
            SCOPED_TRACE(std::string(c.name) + " status " + std::to_string(row.status));
            EXPECT_EQ(c.map(row.status), row.*c.err);
            EXPECT_STREQ(c.text(row.status), row.*c.msg);
            errinfo *err = c.record(row.status);
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->code, 13000 + row.*c.err);
            EXPECT_EQ(err->structext.id, 34245);
            EXPECT_EQ(text_of(err), row.*c.msg);
        }
    }
}

TEST(NfsStatus, RecordsOfTheNamedCases)
{
    struct {
        errinfo *(*record)(uint32_t);
        uint32_t status;
        int code;
        const char *text;
    } cases[] = {{nfs_errinfo, 70, 13002, "Stale file handle"},
                 {nfs_errinfo4, 10008, 13095, "Not supported"},
                 {nfs_errinfo, 12345, 13000, "Unknown error"},
                 {mnt_errinfo, 10006, 13005, "Server error"},
                 {nfs_errinfo, 69, 13122, "Resource limit exceeded"}};
    for (const auto &c : cases) {
        errinfo *err = c.record(c.status);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, c.code) << c.status;
        EXPECT_EQ(text_of(err), c.text) << c.status;
    }
}

TEST(NfsModes, TypesAgainstTheSystemsModeBits)
{
    struct {
        mode_t posix;
        uint32_t type;
    } types[] = {{S_IFREG, 1}, {S_IFDIR, 2},  {S_IFBLK, 3}, {S_IFCHR, 4},
                 {S_IFLNK, 5}, {S_IFSOCK, 6}, {S_IFIFO, 7}};
    for (const auto &t : types) {
        for (mode_t perm : {0u, 0755u, 04755u, 07777u}) {
            mode_t mode = t.posix | perm;
            EXPECT_EQ(nfs_type(mode), t.type) << std::oct << mode;
            EXPECT_EQ(nfs_mode(mode), perm) << std::oct << mode;
            EXPECT_EQ(nfs_mode4(mode), perm) << std::oct << mode;
            EXPECT_EQ(nfs_to_mode(t.type, perm), mode) << std::oct << mode;
            EXPECT_EQ(nfs_to_mode_v4(t.type, perm), mode) << std::oct << mode;
        }
    }
    // No type bits, or all of them, count as regular.
    EXPECT_EQ(nfs_type(0644), 1u);
    EXPECT_EQ(nfs_type(0170000), 1u);
    EXPECT_EQ(nfs_mode(0104755), 04755u);
    EXPECT_EQ(nfs_to_mode(2, 0755), 040755u);
    // A type without POSIX bits (NFSv4 named attribute 9, or 0) gives none;
    // mode bits above 0xFFF never leak into the type.
    EXPECT_EQ(nfs_to_mode_v4(9, 0644), 0644u);
    EXPECT_EQ(nfs_to_mode(0, 0644), 0644u);
    EXPECT_EQ(nfs_to_mode(1, 0170777), 0100777u);
    EXPECT_TRUE(S_ISDIR(nfs_to_mode(2, 0)));
}

TEST(NfsDevices, MajorCarriesTheMarkAndOnlyLow32BitsCount)
{
    struct {
        uint64_t major, minor;
    } cases[] = {{0, 0},
                 {1, 2},
                 {0xFFFF, 0xFFFFFFFF},
                 {0x1234567800000005ull, 0xABCD00000007ull},
                 {0xFFFFFFFFull, 0}};
    for (const auto &c : cases) {
        uint64_t dev = do_gnu_dev_makedev(c.major, c.minor);
        EXPECT_EQ(major(dev), static_cast<unsigned>(c.major) | 0x51580000u) << c.major;
        EXPECT_EQ(minor(dev), static_cast<unsigned>(c.minor)) << c.minor;
    }
}

nfs_stat_attrs sample()
{
    nfs_stat_attrs a{};
    a.type = 1;
    a.mode = 0640;
    a.nlink = 3;
    a.uid = 1001;
    a.gid = 65534;
    a.size = 1000;
    a.used = 4096;
    a.rdev_major = 8;
    a.rdev_minor = 17;
    a.fsid = 0x700000005ull;
    a.fileid = 0xFEDCBA9876543210ull;
    a.atime_sec = nfs_time3_seconds(0xFFFFFFF0u);
    a.atime_nsec = 1;
    a.mtime_sec = 1700000000;
    a.mtime_nsec = 999999999;
    a.ctime_sec = -5;
    a.ctime_nsec = 3;
    return a;
}

TEST(NfsStat, EveryFieldOfTheRecord)
{
    auto st = std::make_unique<qj_stat_t>();
    std::memset(static_cast<void *>(st.get()), 0xA5, sizeof *st);
    const nfs_stat_attrs a = sample();
    ASSERT_EQ(nfs_attrs_to_qjstat(a, 3, 65536, 32768, st.get()), st.get());
    EXPECT_EQ(major(st->st_dev), 0x51580003u);
    EXPECT_EQ(minor(st->st_dev), 5u);  // fsid's low 32 bits
    EXPECT_EQ(st->st_ino, a.fileid);
    EXPECT_EQ(st->qj_ino, a.fileid);
    EXPECT_EQ(st->st_nlink, 3u);
    EXPECT_TRUE(S_ISREG(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0640u);
    EXPECT_EQ(st->st_uid, 1001u);
    EXPECT_EQ(st->st_gid, 65534u);
    EXPECT_EQ(major(st->st_rdev), 0x51580008u);
    EXPECT_EQ(minor(st->st_rdev), 17u);
    EXPECT_EQ(st->st_size, 1000);
    EXPECT_EQ(st->qj_size, 1000);
    EXPECT_EQ(st->st_blksize, 32768);
    EXPECT_EQ(st->st_blocks, 1);
    EXPECT_EQ(st->qj_blocks, 1);
    EXPECT_EQ(st->st_atim.tv_sec, 4294967280);  // not negative
    EXPECT_EQ(st->st_atim.tv_nsec, 1);
    EXPECT_EQ(st->st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st->st_mtim.tv_nsec, 999999999);
    EXPECT_EQ(st->st_ctim.tv_sec, -5);
    EXPECT_EQ(st->st_ctim.tv_nsec, 3);

    // Another connection to the same server: another device.
    auto other = std::make_unique<qj_stat_t>();
    nfs_attrs_to_qjstat(a, 4, 65536, 32768, other.get());
    EXPECT_NE(other->st_dev, st->st_dev);
    EXPECT_EQ(nfs_attrs_to_qjstat(a, 0, 1, 1, nullptr), nullptr);
}

TEST(NfsStat, DecodedNfsV3AttributesWidenTheirSeconds)
{
    fattr3 f{};
    f.type = static_cast<ftype3>(2);
    f.mode = 0170755;  // type bits in the mode word are not the type
    f.nlink = 2;
    f.uid = 1001;
    f.gid = 1002;
    f.size = 4096;
    f.used = 4096;
    f.rdev = {1, 2};
    f.fsid = 0xAB00000009ull;
    f.fileid = 12;
    f.atime = {0xFFFFFFFFu, 5};
    f.mtime = {0x80000000u, 6};
    f.ctime = {1, 7};
    EXPECT_EQ(nfs_to_mode(&f), 040755u);
    qj_stat_t st;
    nfs_attrs_to_qjstat(nfs_fattr3_attrs(f), 1, 8192, 8192, &st);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_ino, 12u);
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(st.st_gid, 1002u);
    EXPECT_EQ(minor(st.st_dev), 9u);
    EXPECT_EQ(major(st.st_rdev), 0x51580001u);
    EXPECT_EQ(st.st_atim.tv_sec, 4294967295);
    EXPECT_EQ(st.st_mtim.tv_sec, 2147483648);
    EXPECT_EQ(st.st_ctim.tv_sec, 1);
    EXPECT_EQ(st.st_ctim.tv_nsec, 7);
    EXPECT_EQ(st.st_blocks, 1);
}

TEST(NfsStat, BlockCountInUnitsOfTheBlockSize)
{
    struct {
        uint64_t used;
        uint32_t rtpref, wtpref;
        uint32_t blksize;
        uint64_t blocks;
    } cases[] = {
        {0, 4096, 4096, 4096, 0},
        {1, 4096, 8192, 4096, 1},
        {8192, 8192, 4096, 4096, 2},
        {8193, 4096, 4096, 4096, 3},
        {UINT64_MAX, 4096, 4096, 4096, UINT64_MAX / 4096 + 1},  // no overflow
        {UINT64_MAX, 1, 1, 1, UINT64_MAX},
        {0x80000001ull, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 2},  // unsigned comparison
        // A root without a preferred size never divides by zero.
        {4097, 0, 4096, 4096, 2},
        {4097, 8192, 0, 8192, 1},
        {1025, 0, 0, 512, 3},
    };
    for (const auto &c : cases) {
        nfs_stat_attrs a = sample();
        a.used = c.used;
        qj_stat_t st;
        nfs_attrs_to_qjstat(a, 0, c.rtpref, c.wtpref, &st);
        EXPECT_EQ(static_cast<uint32_t>(st.st_blksize), c.blksize) << c.used;
        EXPECT_EQ(static_cast<uint64_t>(st.qj_blocks), c.blocks) << c.used;
        EXPECT_EQ(static_cast<uint64_t>(st.st_blocks), c.blocks) << c.used;
    }
}

TEST(NfsDirent, NfsV3EntriesAndNamesThatDoNotFit)
{
    auto e = std::make_unique<qj_dirent>();
    std::memset(e.get(), 0x5a, sizeof *e);  // what the caller's entry held before
    ASSERT_EQ(nfs_to_qjdirent(77, "file.txt", 0x8000000000000001ull, e.get()), e.get());
    EXPECT_EQ(e->d_ino, 77u);
    EXPECT_EQ(static_cast<uint64_t>(e->d_off), 0x8000000000000001ull);
    EXPECT_EQ(e->d_type, 0);
    EXPECT_EQ(e->d_reclen, 8);
    EXPECT_STREQ(e->d_name, "file.txt");

    struct {
        size_t length;
        bool fits;
    } names[] = {{0, true},
                 {255, true},
                 {256, true},
                 {QJ_DIRENT_NAME_MAX - 1, true},
                 {QJ_DIRENT_NAME_MAX, false},
                 {QJ_DIRENT_NAME_MAX + 100, false}};
    for (const auto &n : names) {
        std::string name(n.length, 'n');
        std::strcpy(e->d_name, "before");
        e->d_ino = 1;
        qj_error_set_last(0, QJ_ERRKIND_ERRNO);
        qj_dirent *got = nfs_to_qjdirent(9, name.c_str(), 5, e.get());
        if (n.fits) {
            ASSERT_EQ(got, e.get()) << n.length;
            EXPECT_EQ(e->d_reclen, n.length);
            EXPECT_EQ(std::string(e->d_name), name);
        } else {
            EXPECT_EQ(got, nullptr) << n.length;
            EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), ENAMETOOLONG);
            EXPECT_STREQ(e->d_name, "before");  // never cut
            EXPECT_EQ(e->d_ino, 1u);
        }
    }
}

TEST(NfsDirent, NfsV4InodeOnlyFromAnExactFileid)
{
    const unsigned char eight[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const unsigned char twelve[12] = {0};
    const uint32_t fileid[] = {0x00100000u, 0};
    const uint32_t other[] = {0x00000001u, 0x00100000u};  // fileid bit in the wrong word
    struct {
        const char *name;
        const uint32_t *mask;
        size_t words;
        const unsigned char *values;
        size_t length;
        uint64_t inode;
    } cases[] = {
        {"fileid", fileid, 2, eight, 8, 0x0102030405060708ull},
        {"noMask", nullptr, 0, eight, 8, 42},
        {"emptyMask", fileid, 0, eight, 8, 42},
        {"otherWord", other, 2, eight, 8, 42},
        {"moreValues", fileid, 1, twelve, 12, 42},
        {"noValues", fileid, 1, nullptr, 0, 42},
    };
    for (const auto &c : cases) {
        auto e = std::make_unique<qj_dirent>();
        e->d_ino = 42;
        // The name is counted, not terminated.
        const char name[] = "abcdefXYZ";
        ASSERT_EQ(nfs_to_qjdirent_v4(99, name, 6, c.mask, c.words, c.values, c.length, e.get()),
                  e.get())
            << c.name;
        EXPECT_EQ(e->d_ino, c.inode) << c.name;
        EXPECT_STREQ(e->d_name, "abcdef") << c.name;
        EXPECT_EQ(e->d_reclen, 6) << c.name;
        EXPECT_EQ(e->d_off, 99) << c.name;
    }

    // The decoded records take the same road.
    char name4[] = {'d', 'i', 'r'};  // counted, no NUL
    uint32_t word = 0x00100000u;
    char value[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x00};
    entry4 decoded4{};
    decoded4.cookie = 5;
    decoded4.name = {3, name4};
    decoded4.attrs.attrmask = {1, &word};
    decoded4.attrs.attr_vals = {8, value};
    auto d4 = std::make_unique<qj_dirent>();
    ASSERT_EQ(nfs_to_qjdirent_v4(&decoded4, d4.get()), d4.get());
    EXPECT_EQ(d4->d_ino, 256u);
    EXPECT_STREQ(d4->d_name, "dir");
    EXPECT_EQ(d4->d_off, 5);
    char name3[] = "three";
    entry3 decoded3{};
    decoded3.fileid = 3;
    decoded3.name = name3;
    decoded3.cookie = 33;
    ASSERT_EQ(nfs_to_qjdirent(&decoded3, d4.get()), d4.get());
    EXPECT_EQ(d4->d_ino, 3u);
    EXPECT_STREQ(d4->d_name, "three");
    EXPECT_EQ(d4->d_reclen, 5);

    auto e = std::make_unique<qj_dirent>();
    std::string huge(QJ_DIRENT_NAME_MAX, 'x');
    EXPECT_EQ(nfs_to_qjdirent_v4(1, huge.data(), huge.size(), fileid, 1, eight, 8, e.get()),
              nullptr);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), ENAMETOOLONG);
    // A NUL inside the counted name would make it another, shorter name.
    EXPECT_EQ(nfs_to_qjdirent_v4(1, "a\0b", 3, fileid, 1, eight, 8, e.get()), nullptr);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL);
}

}  // namespace
