// The file-system wrapper over every device type it reaches here: one round
// trip per type (a 3 MiB vector write, read back, seek from the end, a
// directory listing, rename, disk usage, tree removal) checked against the
// bytes and names the stand-ins and the local file system hold, and the
// dispatch's own answers (unknown types, position arithmetic, local errors).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "testutil/direct_standins.h"
#include "testutil/fsys_round_trip.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "testutil/qvrsimd_proc.h"

namespace {

class Fsys : public DirectStandins {
protected:
    // One device of each kind; base is the wrapper's path of the test tree,
    // disk the same tree in the stand-in's or local directory.
    struct Device {
        // Carries a bare pointer to one of the fixture's records, so it is usable only while the
        // fixture lives and until release() has run.
        fsys_t handle;
        std::string base;
        std::string disk;
    };

    zvinfo zv_ = record();
    // ext_key_ is declared after this member and is not initialised yet when its address is taken
    // here. Only the address may be used at this point, not the value behind it.
    zvinfo_ext ext_{record(), &ext_key_, nullptr};
    int ext_key_ = 0;
    gsinfo gs_;
    skvinfo skv_;
    aftdinfo local_;

    // Connects the record that belongs to the type and pairs the handle with its paths. The checks
    // are EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns
    // a value; a failed connection therefore still yields a Device. DEV_TYPE_ZV and
    // DEV_TYPE_ZV_PLAIN share zv_, so only one of them can be in use at a time.
    Device device(uint32_t type)
    {
        const std::string zvdisk = dir_ + "/zv/hosts/zv1/fs/unit1/rt";
        switch (type) {
        case DEV_TYPE_ZV:
        case DEV_TYPE_ZV_PLAIN:
            EXPECT_EQ(zv_connection_init(&zv_, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
            return {{type, &zv_}, "/unit1/rt", zvdisk};
        case DEV_TYPE_ZV_EXT:
            EXPECT_EQ(zv_connection_init_ext(&ext_, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
            return {{type, &ext_}, "/unit1/rt", zvdisk};
        case DEV_TYPE_GS:
            // The list is allocated by vallist_add, while the next three fields point at string
            // literals. That split decides what release() may free.
            vallist_add(&gs_.hosts, "zv1");
            gs_.storage_unit = const_cast<char *>("unit1");
            gs_.user = const_cast<char *>("alice");
            gs_.password = const_cast<char *>("secret");
            EXPECT_EQ(zv_gs_connection_init(&gs_, 0x1000000, 0, 0, 0, 0, 1, 0), nullptr);
            EXPECT_STREQ(gs_.connected_host, "zv1");
            // The storage unit travels in the record, so the path leaves it out: "/rt" with unit1
            // reaches the same disk directory as "/unit1/rt" does for the other appliance types.
            return {{type, &gs_}, "/rt", zvdisk};
        case DEV_TYPE_SKV: {
            skv_.host = const_cast<char *>("gw1");
            skv_.user = const_cast<char *>("alice");
            skv_.password = const_cast<char *>("secret");
            fsys_t h{type, &skv_};
            // Connected through the wrapper itself rather than a library call, so release() has to
            // use fsys_disconnect to match.
            EXPECT_EQ(fsys_connect(&h, nullptr, 0), nullptr);
            return {h, "/rt", dir_ + "/sky/hosts/gw1/fs/rt"};
        }
        default:
            // Local files need no connection, and both names are the same path.
            return {{type, &local_}, dir_ + "/local/rt", dir_ + "/local/rt"};
        }
    }

    // Undoes device() by the same choice of type. A type added to one switch needs its counterpart
    // in the other, or its connection outlives the round trip.
    void release(const Device &d)
    {
        switch (d.handle.type) {
        case DEV_TYPE_ZV:
        case DEV_TYPE_ZV_PLAIN:
            EXPECT_EQ(zv_connection_fini(&zv_), nullptr);
            break;
        case DEV_TYPE_ZV_EXT:
            EXPECT_EQ(zv_connection_fini_ext(&ext_), nullptr);
            break;
        case DEV_TYPE_GS:
            EXPECT_EQ(zv_gs_connection_fini(&gs_), nullptr);
            // Frees only the host list and the host name filled in by the connection; the other
            // strings are literals and must not reach free(). The assignment after it drops the
            // stale pointers, so a later vallist_add starts from an empty list.
            vallist_free(gs_.hosts);
            free(gs_.connected_host);
            gs_ = gsinfo{};
            break;
        case DEV_TYPE_SKV:
            EXPECT_EQ(fsys_disconnect(&d.handle), nullptr);
            skv_ = skvinfo{};
            break;
        default:
            break;
        }
    }
};

TEST_F(Fsys, RoundTripAnswersAlikeOnEveryDeviceType)
{
    for (uint32_t type :
         std::initializer_list<uint32_t>{DEV_TYPE_ZV, DEV_TYPE_ZV_EXT, DEV_TYPE_ZV_PLAIN,
                                         DEV_TYPE_GS, DEV_TYPE_SKV, DEV_TYPE_ADV_FILE}) {
        // The helper's checks sit on the same lines for each type, so without this trace a failure
        // would not tell which device it came from.
        SCOPED_TRACE(std::string(fsys_dev_type_name(type)) + " type " + std::to_string(type));
        const Device d = device(type);
        fsys_round_trip(&d.handle, d.base, d.disk);
        release(d);
    }
    // Every file the appliance routes opened was closed with its entry.
    EXPECT_EQ(zv_calls("zvp_open").size(), zv_calls("zvp_close").size());
}

TEST_F(Fsys, UnknownTypesFailEveryCall)
{
    for (uint32_t type : {static_cast<uint32_t>(DEV_TYPE_UNKNOWN), 7u}) {
        zvinfo z = record();
        fsys_t h{type, &z};
        qj_stat_t st{};
        // Starts at a plausible descriptor, so the -1 expected further down shows that the failed
        // open wrote to it.
        int32_t fd = 5;
        // The list is built before the loop body first runs, so all four calls are over by the
        // time the first error is looked at.
        for (errinfo *err : {fsys_stat(&h, "/x", &st), fsys_open(&h, "/x", O_RDONLY, 0, 0, &fd),
                             fsys_mkdir(&h, "/x", 0755), fsys_connect(&h, "/x", 0)}) {
            EXPECT_EQ(id(err), 75654);
            EXPECT_NE(text(err).find("`DEV_TYPE_UNKNOWN'"), std::string::npos) << text(err);
        }
        EXPECT_EQ(fd, -1);
        errno = 0;
        // These two answer with a number instead of an error record, so -1 is the only sign of
        // failure.
        EXPECT_EQ(fsys_write(&h, 3, "x", 1, 0), -1);
        EXPECT_EQ(fsys_lseek(&h, 0, 3, 5, SEEK_SET), -1);
    }
}

TEST_F(Fsys, AppliancePositionsAreArithmetic)
{
    zvinfo z = record();
    fsys_t h{DEV_TYPE_ZV, &z};
    // No call reaches the appliance: the record has no table at all.
    std::remove((dir_ + "/zv/calls.log").c_str());
    // The second argument is the caller's current position: 100 + 50 gives 150 with SEEK_CUR,
    // while SEEK_SET ignores the 100 and gives 50.
    EXPECT_EQ(fsys_lseek(&h, 100, 7, 50, SEEK_CUR), 150);
    EXPECT_EQ(fsys_lseek(&h, 100, 7, 50, SEEK_SET), 50);
    EXPECT_TRUE(zv_calls("zvp_").empty());
}

TEST_F(Fsys, LocalFailuresCarryTheirSystemCodes)
{
    aftdinfo a;
    fsys_t h{DEV_TYPE_ADV_FILE, &a};
    int64_t got = 0;
    char buf[8];
    // A descriptor nobody opened.
    const int bad = open("/dev/null", O_RDONLY);
    ASSERT_GE(bad, 0);
    close(bad);
    errinfo *err = fsys_read(&h, bad, buf, sizeof buf, 0, &got);
    EXPECT_EQ(id(err), 164009);
    // Local failures are reported as 10000 plus errno, so EBADF, 9 on Linux, becomes 10009 and
    // ENOENT, 2, becomes 10002.
    EXPECT_EQ(code(err), 10000 + EBADF);
    EXPECT_EQ(got, -1);
    err = fsys_close(&h, bad);
    EXPECT_EQ(id(err), 96168);
    EXPECT_EQ(code(err), 10000 + EBADF);
    const std::string missing = dir_ + "/local/none";
    err = fsys_unlink(&h, missing.c_str());
    EXPECT_EQ(id(err), 96171);
    EXPECT_EQ(code(err), 10000 + ENOENT);
    EXPECT_NE(text(err).find(missing), std::string::npos);
    // The file is missing here as well, yet the answer is the record that unknown types get and
    // not the 96171 of the unlink above.
    EXPECT_EQ(id(fsys_utime(&h, missing.c_str(), nullptr)), 75654);
    uid_t uid = getuid();
    EXPECT_EQ(fsys_chown(&h, dir_.c_str(), &uid, nullptr), nullptr);
    // In NFS mode the check depends on the host name: without one it fails with 96180, and with
    // one the same path passes.
    a.access_mode = AFTD_ACCESS_NFS;
    err = fsys_valid_dirsep(&h, "/export");
    EXPECT_EQ(id(err), 96180);
    EXPECT_EQ(code(err), 10019);
    a.nfs_host = const_cast<char *>("nfs1");
    EXPECT_EQ(fsys_valid_dirsep(&h, "/export"), nullptr);
    a.nfs_host = nullptr;
}

TEST_F(Fsys, LocalStatUnlinkAndAnEmptyWrite)
{
    aftdinfo a;
    fsys_t h{DEV_TYPE_ADV_FILE, &a};
    const std::string path = dir_ + "/gone";
    std::ofstream(path) << "12345";
    qj_stat_t st{};
    // The size has to be taken before the file goes, so st holds 5 although the path no longer
    // exists afterwards.
    EXPECT_EQ(fsys_stat_unlink(&h, path.c_str(), &st, 0), nullptr);
    EXPECT_EQ(st.qj_size, 5);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    errinfo *err = fsys_stat_unlink(&h, path.c_str(), &st, 0);
    EXPECT_EQ(id(err), 96171);
    EXPECT_EQ(code(err), 10000 + ENOENT);
    // The last argument decides about a missing file: with 0 the call above failed with ENOENT,
    // with 1 the same call succeeds.
    EXPECT_EQ(fsys_stat_unlink(&h, path.c_str(), &st, 1), nullptr);
    // Nothing to write is no failure.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsys_write(&h, fd, "", 0, 0), 0);
    EXPECT_EQ(fsys_write(&h, fd, "abc", 3, 0), 3);
    close(fd);
}

}  // namespace

namespace {

// Each writer passes in its own four variables, and the answer must depend on those alone. Both
// writers name the same directory, yet one is told 0 and the other 1.
TEST(FsyncNeeded, EachWriterKeepsItsOwnKindOfPath)
{
    aftdinfo a;
    fsys_t h{DEV_TYPE_ADV_FILE, &a};
    const std::string dir = testutil::make_real_temp_dir("fsyncneeded");
    // A writer that found its path on a network file system a moment ago.
    int64_t remote_check = static_cast<int64_t>(svc_time());
    int remote_low = 0, remote_flag = 1;
    uint64_t remote_free = 0;
    // A second writer starts on a local path.
    int64_t local_check = 0;
    // Neither start value is the expected one, so the zeros below prove that the first call, made
    // with a check time of 0, filled in both.
    int local_low = 1, local_flag = 7;
    uint64_t local_free = 0;
    EXPECT_EQ(fsync_needed(&h, dir.c_str(), &local_check, &local_low, &local_flag, &local_free), 0);
    EXPECT_EQ(local_flag, 0);
    EXPECT_EQ(local_low, 0);
    EXPECT_NE(local_check, 0);
    // The local writer's first call changes nothing for the remote one.
    EXPECT_EQ(fsync_needed(&h, dir.c_str(), &remote_check, &remote_low, &remote_flag, &remote_free),
              1);
    EXPECT_EQ(fsync_needed(&h, "", &local_check, &local_low, &local_flag, &local_free), 0);
    testutil::remove_tree(dir);
}

}  // namespace

namespace {

class FsysEdges : public DirectStandins {};

TEST_F(FsysEdges, AFailedApplianceOpendirLeavesItsEntryIdle)
{
    zvinfo z = record();
    const fsys_t h{DEV_TYPE_ZV, &z};
    ASSERT_EQ(zv_connection_init(&z, 0x1000000, 255, 1, 0, 0, 1, 0), nullptr);
    // Starts at 99, so the 0 below shows that a failed open clears the directory handle.
    int64_t dir = 99;
    EXPECT_NE(fsys_opendir(&h, "/unit1/none", &dir), nullptr);
    EXPECT_EQ(dir, 0);
    zv_ctable_stats st{};
    ASSERT_TRUE(zv_ctable_stats_of(&z, &st));
    // The connection made one entry. Had the failed opendir kept it, the count would be idle 0 and
    // busy 1, and the entry would be lost to later calls.
    EXPECT_EQ(st.idle, 1);
    EXPECT_EQ(st.busy, 0);
    // An open directory holds its entry until it is closed.
    ASSERT_EQ(fsys_opendir(&h, "/unit1", &dir), nullptr);
    ASSERT_TRUE(zv_ctable_stats_of(&z, &st));
    EXPECT_EQ(st.busy, 1);
    EXPECT_EQ(fsys_closedir(&h, dir), nullptr);
    ASSERT_TRUE(zv_ctable_stats_of(&z, &st));
    EXPECT_EQ(st.busy, 0);
    EXPECT_EQ(st.idle, 1);
    uid_t uid = 0;
    EXPECT_EQ(fsys_chown(&h, "/unit1/none", &uid, nullptr), nullptr);  // nothing to do there
    EXPECT_EQ(zv_connection_fini(&z), nullptr);
}

TEST_F(FsysEdges, ClosingACloudFileCanDropTheConnectionShare)
{
    skvinfo s;
    s.host = const_cast<char *>("gw1");
    s.user = const_cast<char *>("alice");
    s.password = const_cast<char *>("secret");
    // Makes closing the file also give up the connection's share. The close then clears the flag,
    // and both counts fall to 0, so no fsys_disconnect follows in this test.
    s.skv_close_connection_upon_handle_close = 1;
    const fsys_t h{DEV_TYPE_SKV, &s};
    ASSERT_EQ(fsys_connect(&h, nullptr, 0), nullptr);
    int32_t fd = -1;
    ASSERT_EQ(fsys_open(&h, "/f", O_WRONLY | O_CREAT, 0600, 0, &fd), nullptr);
    EXPECT_EQ(fsys_write(&h, fd, "abc", 3, 0), 3);
    EXPECT_EQ(skv_ctable_count(), 1);
    EXPECT_EQ(fsys_close(&h, fd), nullptr);
    EXPECT_EQ(skv_ctable_count(), 0);
    EXPECT_EQ(skcl_mount_count(), 0);
    EXPECT_EQ(s.skv_close_connection_upon_handle_close, 0);
    EXPECT_EQ(slurp(dir_ + "/sky/hosts/gw1/fs/f"), "abc");
    s = skvinfo{};
}

// Inside a private mount namespace: tmpfs file systems of exact sizes around
// the plenty-of-space (2000 MiB) and low-space (200 MiB) bounds, in 4096-byte
// blocks. A writer on a network path checked long ago checks again at once.
TEST(FsyncNeeded, DISABLED_SpaceBoundsInBlocksOfTheFileSystem)
{
    aftdinfo a;
    fsys_t h{DEV_TYPE_ADV_FILE, &a};
    const std::string dir = testutil::make_real_temp_dir("fsyncspace");
    // One MiB is 256 blocks of 4096 bytes, so 2000 MiB is 512000 blocks and 200 MiB is 51200. The
    // rows stand on each bound and one block to the side where the answer changes.
    const struct {
        uint64_t blocks;
        int answer, low;
    } rows[] = {
        {512001, 0, 0},  // plenty: no forced sync
        {512000, 1, 0},  // exactly 2000 MiB is not plenty
        {51200, 1, 0},
        {51199, 1, 1},  // below 200 MiB after a check without plenty
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.blocks);
        const std::string size = "size=" + std::to_string(row.blocks * 4096);
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
        struct statvfs sv {};
        ASSERT_EQ(statvfs(dir.c_str(), &sv), 0);
        // The rows are counted in blocks, so they test the bounds only if the mounted file system
        // has exactly this block size and this many free blocks.
        ASSERT_EQ(sv.f_frsize, 4096u);
        ASSERT_EQ(sv.f_bavail, row.blocks);
        // A check time of 1 is long past and forces a new measurement. The 7 in low is neither
        // possible answer, so a value left unwritten is noticed.
        int64_t last_check = 1;
        int low = 7, remote = 1;
        uint64_t free_blocks = 0;
        EXPECT_EQ(fsync_needed(&h, dir.c_str(), &last_check, &low, &remote, &free_blocks),
                  row.answer);
        EXPECT_EQ(low, row.low);
        EXPECT_EQ(free_blocks, row.blocks);
        EXPECT_GT(last_check, 1);
        // Unmounted on each turn, so the next size is not stacked on this one and the directory
        // can be removed at the end.
        umount(dir.c_str());
    }
    testutil::remove_tree(dir);
}

TEST(FsyncNeededPrivate, SpaceBoundsInBlocksOfTheFileSystem)
{
    // Runs the disabled test above by its full name, so renaming that test means changing this
    // string too.
    qvrsimd_test::PrivateRun r =
        qvrsimd_test::run_private("FsyncNeeded.DISABLED_SpaceBoundsInBlocksOfTheFileSystem", "");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // A filter that matches no test would also end without failures, so the output must show that
    // one test really ran.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace

// The device information records: copies are deep and complete, and the
// free functions leave no pointer behind.
namespace {

// Equal text in storage of its own.
void expect_copied(const char *copy, const char *original, const char *what)
{
    // A fatal check leaves only this helper, not the calling test, but it keeps a null copy away
    // from the comparisons below.
    ASSERT_NE(copy, nullptr) << what;
    EXPECT_STREQ(copy, original) << what;
    // Compares addresses, not text. A shared address would mean that freeing both records frees
    // the same string twice.
    EXPECT_NE(copy, original) << what;
}

TEST(FsysInfo, ApplianceRecordsCopyEveryFieldButTheClientInformation)
{
    // Each string is strdup'ed because xfree_zvinfo is run on this record too, and the numbers
    // differ so that swapped fields show up.
    zvinfo src;
    src.cd = 4;
    src.host = strdup("zv1");
    src.devpath = strdup("/unit1");
    src.storage_unit = strdup("unit1");
    src.word1 = 11;
    src.word2 = 22;
    src.user = strdup("alice");
    src.password = strdup("secret");
    src.fc = 1;
    src.fc_service = strdup("fc9");
    src.client_info = strdup("info");
    src.auto_recall = 1;
    zvinfo dst;
    xdup_zvinfo(&dst, &src);
    EXPECT_EQ(dst.cd, 4);
    EXPECT_EQ(dst.word1, 11);
    EXPECT_EQ(dst.word2, 22);
    EXPECT_EQ(dst.fc, 1);
    expect_copied(dst.host, src.host, "host");
    expect_copied(dst.devpath, src.devpath, "devpath");
    expect_copied(dst.storage_unit, src.storage_unit, "storage unit");
    expect_copied(dst.user, src.user, "user");
    expect_copied(dst.password, src.password, "password");
    expect_copied(dst.fc_service, src.fc_service, "fc service");
    // The source has "info" here and 1 in auto_recall, but the copy keeps its empty defaults for
    // both. Callers that need them must set them after copying.
    EXPECT_EQ(dst.client_info, nullptr);
    EXPECT_EQ(dst.auto_recall, 0);
    for (zvinfo *z : {&src, &dst}) {
        xfree_zvinfo(z);
        for (char *p : {z->host, z->devpath, z->storage_unit, z->user, z->password, z->fc_service,
                        z->client_info})
            EXPECT_EQ(p, nullptr);
    }
}

TEST(FsysInfo, GatewayAndDiskRecordsCopyDeepAndFreeToNothing)
{
    gsinfo g;
    g.cd = 3;
    g.word = 77;
    g.connected_host = strdup("gs2");
    g.storage_unit = strdup("su");
    g.devpath = strdup("/dev1");
    g.user = strdup("bob");
    g.password = strdup("pw");
    g.client_info = strdup("ci");
    gsinfo gc;
    xdup_gsinfo(&gc, &g);
    EXPECT_EQ(gc.cd, 3);
    EXPECT_EQ(gc.word, 77u);
    expect_copied(gc.connected_host, g.connected_host, "connected host");
    expect_copied(gc.storage_unit, g.storage_unit, "storage unit");
    expect_copied(gc.devpath, g.devpath, "devpath");
    expect_copied(gc.user, g.user, "user");
    expect_copied(gc.password, g.password, "password");
    // Unlike the appliance record, this one does carry its client information over to the copy.
    expect_copied(gc.client_info, g.client_info, "client info");
    for (gsinfo *p : {&g, &gc}) {
        xfree_gsinfo(p);
        for (char *f :
             {p->connected_host, p->storage_unit, p->devpath, p->user, p->password, p->client_info})
            EXPECT_EQ(f, nullptr);
    }

    aftdinfo a;
    a.words[1] = 5;
    a.block_size = 4096;
    a.access_mode = AFTD_ACCESS_NFS;
    a.dirsep = '\\';
    a.nfs_cd = 8;
    a.nfs_host = strdup("nas");
    a.user = strdup("u");
    a.local_user = strdup("lu");
    a.password = strdup("p");
    aftdinfo ac;
    xdup_aftdinfo(&ac, &a);
    EXPECT_EQ(ac.words[1], 5u);
    EXPECT_EQ(ac.block_size, 4096u);
    EXPECT_EQ(ac.access_mode, AFTD_ACCESS_NFS);
    EXPECT_EQ(ac.dirsep, '\\');
    EXPECT_EQ(ac.nfs_cd, 8);
    expect_copied(ac.nfs_host, a.nfs_host, "nfs host");
    expect_copied(ac.user, a.user, "user");
    expect_copied(ac.local_user, a.local_user, "local user");
    expect_copied(ac.password, a.password, "password");
    for (aftdinfo *p : {&a, &ac}) {
        xfree_aftdinfo(p);
        for (char *f : {p->nfs_host, p->user, p->local_user, p->password})
            EXPECT_EQ(f, nullptr);
    }
}

}  // namespace
