// File and directory operations on the stand-in appliance: round trips
// checked with sha256sum against the stand-in's own files, the library calls
// each operation makes, and the failures it reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qvr/lib/fsys/tests/zvlink_standin.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "testutil/testfiles.h"

namespace {

class Files : public ZvlinkStandin {
protected:
    void SetUp() override
    {
        ZvlinkStandin::SetUp();
        ASSERT_EQ(init("3.3.0.0"), nullptr);
        cd_ = connect();
        clear_calls();
    }
    std::string sha256(const std::string &path)
    {
        return testutil::run_output("sha256sum < '" + path + "'");
    }
    int32_t open_file(const char *path, int flags)
    {
        int32_t fd = -1;
        errinfo *err = qx_zvcl_open(cd_, path, flags, 0644, &fd);
        EXPECT_EQ(err, nullptr) << text(err);
        return fd;
    }
    int32_t cd_ = -1;
};

std::vector<char> pattern(size_t n)
{
    std::vector<char> data(n);
    uint32_t x = 12345;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return data;
}

TEST_F(Files, RoundTripMatchesTheAppliancesFile)
{
    const std::vector<char> data = pattern(3 * 1048576);
    const std::string reference = dir_ + "/reference";
    std::ofstream(reference, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));

    ASSERT_EQ(qx_zvcl_mkdir(cd_, "/ss", 0755), nullptr);
    int32_t fd = open_file("/ss/save.1", O_WRONLY | O_CREAT | O_TRUNC);
    iovec v{const_cast<char *>(data.data()), data.size()};
    uint64_t total = 7;
    ASSERT_EQ(qx_zvcl_writev(fd, &v, 1, 0, &total), nullptr);
    EXPECT_EQ(total, data.size());
    const std::vector<std::string> expected_writes = {
        "zvp_write " + std::to_string(fd) + " 1048576 0",
        "zvp_write " + std::to_string(fd) + " 1048576 1048576",
        "zvp_write " + std::to_string(fd) + " 1048576 2097152"};
    EXPECT_EQ(calls("zvp_write"), expected_writes);
    ASSERT_EQ(qx_zvcl_fsync(fd), nullptr);
    ASSERT_EQ(qx_zvcl_close(fd), nullptr);
    EXPECT_EQ(sha256(fs("ss/save.1")), sha256(reference));

    // Read back in uneven elements: reads of at most 256 KiB.
    clear_calls();
    fd = open_file("/ss/save.1", O_RDONLY);
    std::vector<char> back(data.size());
    iovec parts[2] = {{back.data(), 600000}, {back.data() + 600000, back.size() - 600000}};
    total = 0;
    ASSERT_EQ(qx_zvcl_readv(fd, parts, 2, 0, 0, &total), nullptr);
    EXPECT_EQ(total, data.size());
    EXPECT_TRUE(back == data);
    const auto reads = calls("zvp_read");
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0], "zvp_read " + std::to_string(fd) + " 262144 0");
    EXPECT_EQ(reads[2], "zvp_read " + std::to_string(fd) + " 75712 524288");
    qj_stat_t st;
    ASSERT_EQ(qx_zvcl_fstat(fd, &st), nullptr);
    EXPECT_EQ(st.qj_size, static_cast<int64_t>(data.size()));
    ASSERT_EQ(qx_zvcl_close(fd), nullptr);

    // Rename, then the status of both names.
    ASSERT_EQ(qx_zvcl_rename(cd_, "/ss/save.1", "/ss/save.2", nullptr), nullptr);
    errinfo *err = qx_zvcl_stat(cd_, "/ss/save.1", &st);
    EXPECT_EQ(number(err), 107512);
    EXPECT_EQ(code(err), 10002);
    err_free(err);
    ASSERT_EQ(qx_zvcl_stat(cd_, "/ss/save.2", &st), nullptr);
    struct stat local;
    ASSERT_EQ(::stat(fs("ss/save.2").c_str(), &local), 0);
    EXPECT_EQ(st.st_size, local.st_size);
    EXPECT_EQ(st.st_ino, local.st_ino);
    EXPECT_EQ(st.st_mode, local.st_mode);
    EXPECT_EQ(st.st_mtim.tv_sec, local.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(sha256(fs("ss/save.2")), sha256(reference));
}

TEST_F(Files, DirectoryListingMatchesTheAppliance)
{
    ASSERT_EQ(qx_zvcl_mkdir(cd_, "/d", 0755), nullptr);
    for (const char *name : {"a", "b.c", "long-name-with-dashes"})
        qx_zvcl_close(open_file((std::string("/d/") + name).c_str(), O_WRONLY | O_CREAT));
    ASSERT_EQ(qx_zvcl_mkdir(cd_, "/d/sub", 0700), nullptr);
    int64_t h = -1;
    ASSERT_EQ(qx_zvcl_opendir(cd_, "/d", &h), nullptr);
    std::set<std::string> names;
    qj_dirent entry;
    int end = 0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(qx_zvcl_readdir(h, &entry, &end), nullptr);
        if (end)
            break;
        EXPECT_EQ(entry.d_reclen, std::strlen(entry.d_name));
        if (std::strcmp(entry.d_name, ".") && std::strcmp(entry.d_name, ".."))
            names.insert(entry.d_name);
    }
    EXPECT_EQ(end, 1);
    // A read after the end asks the library again.
    ASSERT_EQ(qx_zvcl_readdir(h, &entry, &end), nullptr);
    EXPECT_EQ(end, 1);
    std::set<std::string> listed;
    std::istringstream ls(testutil::run_output("ls -A '" + fs("d") + "'"));
    for (std::string line; std::getline(ls, line);)
        listed.insert(line);
    EXPECT_EQ(names, listed);
    ASSERT_EQ(qx_zvcl_rewinddir(h), nullptr);
    ASSERT_EQ(qx_zvcl_readdir(h, &entry, &end), nullptr);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(qx_zvcl_closedir(h), nullptr);

    // Removal: a directory with contents is not empty unless removed recursively.
    int not_empty = 0;
    errinfo *err = qx_zvcl_rmdir_rf(cd_, "/d", 0, &not_empty);
    EXPECT_EQ(number(err), 107487);
    EXPECT_EQ(code(err), 10039);
    EXPECT_EQ(not_empty, 1);
    err_free(err);
    ASSERT_EQ(qx_zvcl_rmdir_rf(cd_, "/d", 1, &not_empty), nullptr);
    struct stat sb;
    EXPECT_NE(::stat(fs("d").c_str(), &sb), 0);
}

TEST_F(Files, OpenFlagsReachTheLibrary)
{
    const struct {
        int flags;
        uint32_t extra;
        const char *logged;
    } rows[] = {{O_RDWR | O_CREAT | O_TRUNC, 0, "0x302"},
                {O_WRONLY | O_EXCL | O_CREAT, 0, "0x105"},
                {O_RDONLY, 0x10, "0x10"},
                {O_WRONLY | O_DSYNC | O_APPEND, 0, "0x1001"}};
    for (const auto &row : rows) {
        clear_calls();
        int32_t fd = -1;
        std::remove(fs("f").c_str());
        err_free(qx_zvcl_open_ex_with_iflags(cd_, "/f", row.flags, 0600, &fd, row.extra));
        const auto c = calls("zvp_open_file");
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0], "zvp_open_file " + std::to_string(cd_) + "  /f " + row.logged + " 0600");
        if (fd != -1)
            qx_zvcl_close(fd);
    }
    // A failed open leaves -1.
    int32_t fd = 5;
    errinfo *err = qx_zvcl_open(cd_, "/missing/f", O_RDONLY, 0, &fd);
    EXPECT_EQ(number(err), 107505);
    EXPECT_EQ(code(err), 10002);
    EXPECT_EQ(fd, -1);
    err_free(err);
    // Only the permission bits of an access mode reach the library.
    clear_calls();
    err_free(qx_zvcl_access(cd_, "/", 0x17));
    EXPECT_EQ(calls("zvp_access"),
              std::vector<std::string>{"zvp_access " + std::to_string(cd_) + " / 0x7"});
}

TEST_F(Files, WriteAndReadFailuresChooseTheirMessages)
{
    const int32_t fd = open_file("/w", O_RDWR | O_CREAT);
    const struct {
        const char *func;
        int e, msgnum, code;
    } rows[] = {{"zvp_write", 5005, 153003, 10022},  {"zvp_write", 5519, 153004, 10022},
                {"zvp_write", 5194, 163542, 10022},  {"zvp_write", 5057, 202836, 10116},
                {"zvp_write", 5034, 153005, 290034}, {"zvp_read", 5519, 163971, 10022},
                {"zvp_read", 5034, 163972, 290034},  {"zvp_read", 5004, 163972, 290004}};
    char buf[16] = "0123456789";
    for (const auto &row : rows) {
        put("faults", std::string("fail ") + row.func + " 1 " + std::to_string(row.e) + "\n");
        uint64_t n = 99;
        errinfo *err = std::string(row.func) == "zvp_write" ? qx_zvcl_write(fd, buf, 10, 0, &n)
                                                            : qx_zvcl_read(fd, buf, 10, 0, &n);
        EXPECT_EQ(number(err), row.msgnum) << row.func << " " << row.e;
        EXPECT_EQ(code(err), row.code) << row.func << " " << row.e;
        EXPECT_EQ(n, 0u);
        err_free(err);
    }
    qx_zvcl_close(fd);
}

// A failure of the second chunk returns with the first chunk counted.
TEST_F(Files, VectorWriteStopsAtTheFailedChunk)
{
    const int32_t fd = open_file("/v", O_WRONLY | O_CREAT);
    const std::vector<char> data = pattern(3 * 1048576);
    iovec v{const_cast<char *>(data.data()), data.size()};
    put("faults", "fail zvp_write 1 5009 1\n");
    uint64_t total = 0;
    errinfo *err = qx_zvcl_writev(fd, &v, 1, 4096, &total);
    EXPECT_EQ(number(err), 153005);
    EXPECT_EQ(code(err), 10005);
    EXPECT_EQ(total, 1048576u);
    EXPECT_EQ(calls("zvp_write").size(), 2u);
    err_free(err);
    struct stat sb;
    ASSERT_EQ(::stat(fs("v").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 4096 + 1048576);
    qx_zvcl_close(fd);
}

// Short writes continue where the library stopped; a write of no bytes ends
// the vector write with an input/output error instead of repeating forever.
TEST_F(Files, ShortAndZeroByteLibraryWrites)
{
    const std::vector<char> data = pattern(3000);
    const std::string reference = dir_ + "/reference";
    std::ofstream(reference, std::ios::binary).write(data.data(), 3000);
    int32_t fd = open_file("/s", O_WRONLY | O_CREAT);
    put("faults", "shortwrite 1000\n");
    iovec v[2] = {{const_cast<char *>(data.data()), 1500},
                  {const_cast<char *>(data.data()) + 1500, 1500}};
    uint64_t total = 0;
    ASSERT_EQ(qx_zvcl_writev(fd, v, 2, 0, &total), nullptr);
    EXPECT_EQ(total, 3000u);
    const std::string f = std::to_string(fd);
    const std::vector<std::string> expected = {"zvp_write " + f + " 1500 0",
                                               "zvp_write " + f + " 500 1000",
                                               "zvp_write " + f + " 1500 1500",
                                               "zvp_write " + f + " 500 2500"};
    EXPECT_EQ(calls("zvp_write"), expected);
    qx_zvcl_close(fd);
    EXPECT_EQ(sha256(fs("s")), sha256(reference));

    fd = open_file("/z", O_WRONLY | O_CREAT);
    put("faults", "zerowrite\n");
    clear_calls();
    errinfo *err = qx_zvcl_writev(fd, v, 2, 0, &total);
    EXPECT_EQ(number(err), 153005);
    EXPECT_EQ(code(err), 10005);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(calls("zvp_write").size(), 1u);
    err_free(err);
    qx_zvcl_close(fd);
}

// With the stop flag an element ends at its first short read; a full read of
// a chunk is not short, so an element of several chunks is read whole.
TEST_F(Files, VectorReadStopsAnElementOnlyAtAShortRead)
{
    const std::vector<char> data = pattern(700000);
    int32_t fd = open_file("/r", O_WRONLY | O_CREAT);
    iovec whole{const_cast<char *>(data.data()), data.size()};
    uint64_t total = 0;
    ASSERT_EQ(qx_zvcl_writev(fd, &whole, 1, 0, &total), nullptr);
    qx_zvcl_close(fd);
    const struct {
        const char *faults;
        int stop;
        uint64_t total;
    } rows[] = {{"", 1, 700000}, {"shortread 1000\n", 1, 2000}, {"shortread 1000\n", 0, 700000}};
    for (const auto &row : rows) {
        put("faults", row.faults);
        fd = open_file("/r", O_RDONLY);
        std::vector<char> back(data.size());
        iovec parts[2] = {{back.data(), 600000}, {back.data() + 600000, 100000}};
        total = 5;
        ASSERT_EQ(qx_zvcl_readv(fd, parts, 2, row.stop, 0, &total), nullptr);
        EXPECT_EQ(total, 5 + row.total) << row.faults << row.stop;
        // The second element starts at the offset the first one reached.
        const size_t first = row.total == 2000 ? 1000 : 600000;
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + first, data.begin()));
        EXPECT_TRUE(std::equal(back.begin() + 600000, back.begin() + 600000 + (row.total - first),
                               data.begin() + first));
        qx_zvcl_close(fd);
    }
}

TEST_F(Files, FileLocationCarriesTheLibrarysKindAndTexts)
{
    qx_zvcl_close(open_file("/loc", O_WRONLY | O_CREAT));
    zvp_path_t p{"", "/loc"};
    zv_file_location loc{};
    ASSERT_EQ(qx_zvcl_get_file_location(cd_, &p, &loc), nullptr);
    EXPECT_EQ(loc.kind, 1);
    EXPECT_STREQ(loc.first, "active");
    EXPECT_STREQ(loc.second, "zv1");
    p.path = "/none";
    errinfo *err = qx_zvcl_get_file_location(cd_, &p, &loc);
    EXPECT_EQ(number(err), 202116);
    EXPECT_EQ(code(err), 10002);
    err_free(err);
}

TEST_F(Files, StatUnlinkCountsOnlyNotFoundAsAbsence)
{
    qj_stat_t st;
    ASSERT_EQ(qx_zvcl_stat_unlink(cd_, "/none", &st, 1), nullptr);
    EXPECT_EQ(st.st_mode, 0u);
    errinfo *err = qx_zvcl_stat_unlink(cd_, "/none", &st, 0);
    EXPECT_EQ(number(err), 107489);
    EXPECT_EQ(code(err), 10002);
    err_free(err);
    put("faults", "fail zvp_stat 1 5040\n");
    err = qx_zvcl_stat_unlink(cd_, "/none", &st, 1);
    EXPECT_EQ(number(err), 107489);
    EXPECT_EQ(code(err), 290040);
    err_free(err);
    // A directory goes by rmdir, a file by unlink.
    ASSERT_EQ(qx_zvcl_mkdir(cd_, "/dd", 0755), nullptr);
    qx_zvcl_close(open_file("/ff", O_WRONLY | O_CREAT));
    clear_calls();
    ASSERT_EQ(qx_zvcl_stat_unlink(cd_, "/dd", &st, 0), nullptr);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(qx_zvcl_stat_unlink(cd_, "/ff", &st, 0), nullptr);
    EXPECT_EQ(calls("zvp_rmdir").size(), 1u);
    EXPECT_EQ(calls("zvp_unlink").size(), 1u);
    struct stat sb;
    EXPECT_NE(::stat(fs("dd").c_str(), &sb), 0);
    EXPECT_NE(::stat(fs("ff").c_str(), &sb), 0);
}

TEST_F(Files, StorageUnitVariantsNameTheirUnit)
{
    mkdir(fs("unit9").c_str(), 0755);
    ASSERT_EQ(qx_zvcl_mkdir_with_su(cd_, "/x", "unit9", 0755), nullptr);
    struct stat sb;
    EXPECT_EQ(::stat(fs("unit9/x").c_str(), &sb), 0);
    qj_stat_t st;
    ASSERT_EQ(qx_zvcl_stat_with_su(cd_, "/x", "unit9", &st), nullptr);
    EXPECT_EQ(st.st_ino, sb.st_ino);
    ASSERT_EQ(qx_zvcl_rmdir_with_su(cd_, "/x", "unit9"), nullptr);
    EXPECT_NE(::stat(fs("unit9/x").c_str(), &sb), 0);
}

TEST_F(Files, NotInitialised)
{
    release();
    qj_stat_t st;
    st.st_mode = 7;
    errinfo *err = qx_zvcl_stat(1, "/p", &st);
    EXPECT_EQ(number(err), 79222);
    EXPECT_EQ(code(err), 10022);
    EXPECT_EQ(st.st_mode, 0u);
    err_free(err);
    zvp_times_t t{1, 2};
    err = qx_zvcl_utime(1, "/p", &t);
    EXPECT_EQ(number(err), 161789);
    EXPECT_EQ(err ? err->code : 0, 15022);
    err_free(err);
    err = qx_zvcl_comp_stats(1, nullptr);
    EXPECT_EQ(number(err), 83208);
    err_free(err);
    int32_t fd = 4;
    err = qx_zvcl_open(1, "/p", O_RDONLY, 0, &fd);
    EXPECT_EQ(number(err), 79206);
    EXPECT_EQ(fd, -1);
    err_free(err);
}

TEST_F(Files, FullPathsThatWouldBeCutFail)
{
    char buffer[4096];
    const std::string dir(4000, 'd');
    ASSERT_EQ(qx_zvcl_build_full_path(dir.c_str(), std::string(94, 'n').c_str(), buffer,
                                      sizeof buffer),
              nullptr);
    EXPECT_EQ(std::strlen(buffer), 4095u);
    errinfo *err = qx_zvcl_build_full_path(dir.c_str(), std::string(95, 'n').c_str(), buffer,
                                           sizeof buffer);
    EXPECT_EQ(code(err), 10036);
    EXPECT_STREQ(buffer, "");
    err_free(err);
    char small[8];
    err = qx_zvcl_build_full_path("/abc", "def", small, sizeof small);
    EXPECT_EQ(code(err), 10036);
    err_free(err);
}

}  // namespace
