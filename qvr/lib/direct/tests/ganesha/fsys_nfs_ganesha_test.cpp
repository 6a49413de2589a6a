// The file-system wrapper's disk device on the NFS route against Debian's
// nfs-ganesha: the same round trip as every other device type, the bytes
// read back through libnfs's nfs-cat, and disk usage against find's sizes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <string>

#include "libqxnfs/nfs_connect.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/fsys.h"
#include "testutil/fsys_round_trip.h"
#include "testutil/ganesha_fixture.h"
#include "testutil/testfiles.h"

namespace {

std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

class FsysNfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        server_ = std::make_unique<testganesha::Server>(testganesha::Config{});
        ASSERT_TRUE(server_->start()) << server_->error();
        info_.access_mode = AFTD_ACCESS_NFS;
        info_.nfs_host = const_cast<char *>("127.0.0.1");
        errinfo *err = fsys_connect(&h_, server_->export_path().c_str(), 0);
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_NE(info_.nfs_cd, -1);
    }

    void TearDown() override
    {
        if (info_.nfs_cd != -1) {
            EXPECT_EQ(fsys_disconnect(&h_), nullptr);
        }
        info_ = aftdinfo{};
        qx_nfs_shutdown();
    }

    aftdinfo info_;
    fsys_t h_{DEV_TYPE_ADV_FILE, &info_};
    std::unique_ptr<testganesha::Server> server_;
};

TEST_F(FsysNfs, RoundTripAnswersAsOnTheOtherDevices)
{
    const std::string base = server_->export_path() + "/rt";
    fsys_round_trip(&h_, base, base);
    EXPECT_EQ(fsys_disconnect(&h_), nullptr);
    EXPECT_EQ(info_.nfs_cd, -1);
}

TEST_F(FsysNfs, WrittenBytesReadBackThroughAnotherClient)
{
    const std::string dir = server_->export_path() + "/du";
    ASSERT_EQ(fsys_mkdirpath(&h_, (dir + "/sub").c_str(), 0755), nullptr);
    const struct {
        const char *name;
        size_t size;
    } files[] = {{"/a", 1}, {"/sub/b", 70000}, {"/sub/c", 3 << 20}};
    for (const auto &f : files) {
        const std::vector<char> data = pattern(f.size, static_cast<uint32_t>(f.size));
        int32_t fd = -1;
        ASSERT_EQ(fsys_open(&h_, (dir + f.name).c_str(), O_WRONLY | O_CREAT, 0644, 0, &fd),
                  nullptr);
        EXPECT_EQ(fsys_write(&h_, fd, data.data(), static_cast<int64_t>(f.size), 0),
                  static_cast<int64_t>(f.size));
        EXPECT_EQ(fsys_close(&h_, fd), nullptr);
        const std::string plain = server_->export_path() + "/../plain";
        std::ofstream(plain, std::ios::binary).write(data.data(), static_cast<long>(f.size));
        EXPECT_EQ(testutil::run_output("nfs-cat 'nfs://127.0.0.1" + dir + f.name + "' | cksum"),
                  testutil::run_output("cksum < '" + plain + "'"));
    }
    // Every entry below the tree counts, its directories too.
    uint64_t total = 0;
    ASSERT_EQ(fsys_diskusage(&h_, dir.c_str(), 0, &total), 0);
    const std::string sizes = testutil::run_output(
        "find '" + dir + "' -mindepth 1 -printf '%s\\n' | awk '{s+=$1} END {print s}'");
    EXPECT_EQ(std::to_string(total) + "\n", sizes);
    EXPECT_EQ(fsys_remove_path(&h_, dir.c_str()), nullptr);
}

}  // namespace
