// The path calls, directory streams and tree operations against Debian's
// nfs-ganesha over NFSv3, NFSv4.0 and NFSv4.2. What they do is checked in
// the server's own export directory (stat(2), find(1), showmount(8)), and
// what the server is given behind the client's back is made there too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_dir.h"
#include "libqxnfs/nfs_path.h"
#include "testutil/ganesha_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Drives the client's path calls, directory streams and tree operations against a live server,
// then compares each result with the export directory as the local file system shows it. The
// fixture starts a server per test, connects once and keeps the descriptor and export path that
// the tests build their paths from. Helpers prefixed local_ act on the export directly, so a
// change made through them is one the client has not been told of. Error records belong to the
// caller: a null one means success, and a test that expects a failure must free the record, mostly
// through take().
std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// The errno of a system error, or the number part of any other code.
int number(const errinfo *err)
{
    // Null gives 0, so an unexpected success never matches an expected errno. A code of 15020
    // gives 20.
    return err ? err->code % 1000 : 0;
}

// Takes over an error record: its errno-like number, the record freed.
int take(errinfo *err)
{
    // The number has to be read before the record is freed.
    const int n = number(err);
    msg_free(err);
    return n;
}

// Walks the client's global list without taking a lock, so call it when no other thread connects
// or disconnects.
int connections()
{
    int n = 0;
    for (nfs_conn *c = Nfs_connections; c; c = c->next)
        ++n;
    return n;
}

// One server configuration to run the whole suite against. The two strings go into the server's
// configuration; version is what the client must have settled on after connecting.
struct Variant {
    const char *name;
    const char *protocols;
    const char *minor_versions;
    uint32_t version;
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it the struct
// would be shown as raw bytes, pointer values included.
void PrintTo(const Variant &v, std::ostream *os)
{
    *os << v.name;
}

class PathGanesha : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        testganesha::Config config;
        config.protocols = GetParam().protocols;
        config.minor_versions = GetParam().minor_versions;
        server_ = std::make_unique<testganesha::Server>(config);
        ASSERT_TRUE(server_->start()) << server_->error();
        // Must be set before connect(), which mounts this path.
        E = server_->export_path();
        errinfo *err = connect(&cd_);
        ASSERT_EQ(err, nullptr) << text(err);
        // The client is not told a version, so this makes sure the test runs over the protocol its
        // name promises. With "3, 4" on offer, the answer has to be 4.
        ASSERT_EQ(nfs_cd_lookup(cd_)->version, GetParam().version);
    }
    // gtest runs this before it destroys the fixture, so the client lets go of its connections
    // while server_ still exists. It also runs when SetUp() fails.
    void TearDown() override { qx_nfs_shutdown(); }

    // Every variant connects with the same arguments, so only the server's configuration decides
    // the version. The caller owns the returned error.
    errinfo *connect(int32_t *cd)
    {
        return qx_nfs_connect("127.0.0.1", E.c_str(), "tcp", 0, 0, nullptr, nullptr, nullptr, cd,
                              0);
    }
    bool local_mkdir(const std::string &rel) { return mkdir((E + rel).c_str(), 0755) == 0; }
    // rel must start with a slash: "/d1/f" becomes "export/d1/f", a path relative to the server's
    // own directory and not to E.
    bool local_put(const std::string &rel, size_t size, char fill = 'x')
    {
        return server_->put("export" + rel, std::string(size, fill));
    }
    // lstat does not follow links, so a dangling symlink counts as present. Any failure reads as
    // absent.
    bool local_exists(const std::string &rel)
    {
        struct stat st;
        return lstat((E + rel).c_str(), &st) == 0;
    }
    // A failed lstat is recorded without stopping the test, and the caller gets a zeroed struct to
    // compare with.
    struct stat local_stat(const std::string &rel)
    {
        struct stat st {};
        EXPECT_EQ(lstat((E + rel).c_str(), &st), 0) << rel;
        return st;
    }
    // Every name of a directory listing through our stream, in order.
    std::vector<std::string> list(const std::string &rel, bool *again_at_end = nullptr)
    {
        std::vector<std::string> names;
        nfs_dir_stream *s = nullptr;
        errinfo *err = qx_nfs_opendir(cd_, (E + rel).c_str(), &s);
        EXPECT_EQ(err, nullptr) << text(err);
        // Nothing to read or close. *again_at_end keeps the caller's value, so callers start it at
        // false.
        if (!s)
            return names;
        auto ent = std::make_unique<qj_dirent>();
        // The bound keeps a stream that never reports its end from hanging the test.
        for (int guard = 0; guard < 100000; ++guard) {
            int32_t at_end = 0;
            err = qx_nfs_readdir(s, ent.get(), &at_end);
            EXPECT_EQ(err, nullptr) << text(err);
            // The call that sets at_end carries no entry, so the loop leaves before storing a
            // name.
            if (err || at_end)
                break;
            // The same record is filled by the next readdir, so the name is copied out.
            names.emplace_back(ent->d_name);
        }
        // A read past the end must report the end again, not fail or start over. at_end starts
        // from 0 here so that the call itself has to set it.
        if (again_at_end) {
            int32_t at_end = 0;
            EXPECT_EQ(qx_nfs_readdir(s, ent.get(), &at_end), nullptr);
            *again_at_end = at_end == 1;
        }
        EXPECT_EQ(qx_nfs_closedir(s), nullptr);
        return names;
    }

    std::unique_ptr<testganesha::Server> server_;
    std::string E;
    int32_t cd_ = -1;
};

// The steps build on each other: /d1/f is made, changed, moved to /d2/g and removed, and then both
// directories go. Reordering them breaks the later checks.
TEST_P(PathGanesha, PathCallsChangeWhatTheServerHolds)
{
    ASSERT_EQ(qx_nfs_mkdir(cd_, (E + "/d1").c_str(), 0750), nullptr);
    // A trailing slash names the same directory.
    ASSERT_EQ(qx_nfs_mkdir(cd_, ("127.0.0.1:" + E + "/d2/").c_str(), 0755), nullptr);
    EXPECT_EQ(local_stat("/d1").st_mode, S_IFDIR | 0750u);
    EXPECT_TRUE(S_ISDIR(local_stat("/d2").st_mode));
    EXPECT_EQ(take(qx_nfs_mkdir(cd_, (E + "/d1").c_str(), 0755)), EEXIST);

    ASSERT_TRUE(local_put("/d1/f", 5));
    qj_stat_t st{};
    ASSERT_EQ(qx_nfs_stat(cd_, (E + "/d1/f").c_str(), &st), nullptr);
    // Taken before chmod, chown and rename: its owner and inode are the reference for the checks
    // after them.
    const struct stat here = local_stat("/d1/f");
    EXPECT_EQ(st.qj_size, 5);
    EXPECT_EQ(st.st_mode, here.st_mode);
    EXPECT_EQ(st.qj_ino, here.st_ino);

    // The mode reads as in access(2): 0 asks whether the file exists, 4 | 2 whether it can be read
    // and written.
    EXPECT_EQ(qx_nfs_access(cd_, (E + "/d1/f").c_str(), 0), nullptr);
    EXPECT_EQ(qx_nfs_access(cd_, (E + "/d1/f").c_str(), 4 | 2), nullptr);
    EXPECT_EQ(take(qx_nfs_access(cd_, (E + "/d1/none").c_str(), 0)), ENOENT);

    ASSERT_EQ(qx_nfs_chmod(cd_, (E + "/d1/f").c_str(), 0604), nullptr);
    EXPECT_EQ(local_stat("/d1/f").st_mode & 07777, 0604u);
    // An owner of -1 leaves the owner alone; only the group changes.
    ASSERT_EQ(qx_nfs_chown(cd_, (E + "/d1/f").c_str(), -1, 100), nullptr);
    EXPECT_EQ(local_stat("/d1/f").st_gid, 100u);
    EXPECT_EQ(local_stat("/d1/f").st_uid, here.st_uid);

    qj_statvfs_t fs{};
    ASSERT_EQ(qx_nfs_statfs(cd_, (E + "/d1").c_str(), &fs), nullptr);
    struct statvfs lfs {};
    ASSERT_EQ(statvfs(E.c_str(), &lfs), 0);
    // Has to stop the test on 0, because f_bsize is the divisor below.
    ASSERT_GT(fs.f_bsize, 0u);
    EXPECT_EQ(fs.f_frsize, fs.f_bsize);
    // The two sides may count in different block sizes, so the local count is turned into bytes
    // first. 1000 blocks of 4096 bytes seen through an f_bsize of 1048576 are 4096000 / 1048576,
    // rounded down to 3.
    EXPECT_EQ(fs.f_blocks, uint64_t(lfs.f_blocks) * lfs.f_frsize / fs.f_bsize);
    EXPECT_EQ(fs.f_files, uint64_t(lfs.f_files));

    // Across directories: the old name is gone, through us and on the server.
    ASSERT_EQ(qx_nfs_rename(cd_, (E + "/d1/f").c_str(), (E + "/d2/g").c_str()), nullptr);
    EXPECT_FALSE(local_exists("/d1/f"));
    // The same inode shows that the file was moved and not copied.
    EXPECT_EQ(local_stat("/d2/g").st_ino, here.st_ino);
    EXPECT_EQ(take(qx_nfs_stat(cd_, (E + "/d1/f").c_str(), &st)), ENOENT);
    ASSERT_EQ(qx_nfs_stat(cd_, (E + "/d2/g").c_str(), &st), nullptr);
    EXPECT_EQ(st.qj_ino, here.st_ino);

    ASSERT_EQ(qx_nfs_unlink(cd_, (E + "/d2/g").c_str()), nullptr);
    EXPECT_FALSE(local_exists("/d2/g"));
    // A value the call has to overwrite: with the last argument 1 a missing file is success with
    // size 0, with 0 it is ENOENT.
    st.qj_size = 99;
    EXPECT_EQ(qx_nfs_stat_unlink(cd_, (E + "/d2/g").c_str(), &st, 1), nullptr);
    EXPECT_EQ(st.qj_size, 0);
    EXPECT_EQ(take(qx_nfs_stat_unlink(cd_, (E + "/d2/g").c_str(), &st, 0)), ENOENT);

    // stat_unlink removes a directory with RMDIR and reports what it was.
    ASSERT_EQ(qx_nfs_stat_unlink(cd_, (E + "/d1").c_str(), &st, 0), nullptr);
    EXPECT_TRUE((st.st_mode & S_IFMT) == S_IFDIR);
    EXPECT_FALSE(local_exists("/d1"));

    // unlink of an empty directory: NFSv4's REMOVE takes it, NFSv3's does not.
    errinfo *err = qx_nfs_unlink(cd_, (E + "/d2").c_str());
    if (GetParam().version == 4) {
        EXPECT_EQ(err, nullptr) << text(err);
        EXPECT_FALSE(local_exists("/d2"));
    } else {
        EXPECT_NE(err, nullptr);
        msg_free(err);
        EXPECT_TRUE(local_exists("/d2"));
        EXPECT_EQ(qx_nfs_rmdir(cd_, (E + "/d2").c_str()), nullptr);
        EXPECT_FALSE(local_exists("/d2"));
    }
}

TEST_P(PathGanesha, MkdirpathMakesEveryMissingDirectory)
{
    ASSERT_EQ(qx_nfs_mkdirpath(cd_, (E + "/a/b/c").c_str(), 0751), nullptr);
    for (const char *rel : {"/a", "/a/b", "/a/b/c"})
        EXPECT_EQ(local_stat(rel).st_mode, S_IFDIR | 0751u) << rel;
    // Unlike mkdir, which gives EEXIST, a path that is already complete is success.
    EXPECT_EQ(qx_nfs_mkdirpath(cd_, (E + "/a/b/c").c_str(), 0751), nullptr);

    ASSERT_TRUE(local_put("/x", 3));
    // /x is a plain file in the middle of the path. The message must name both the path asked for
    // and the component that blocks it.
    errinfo *err = qx_nfs_mkdirpath(cd_, (E + "/x/y/z").c_str(), 0755);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 15020);
    EXPECT_NE(text(err).find("'" + E + "/x/y/z'"), std::string::npos) << text(err);
    EXPECT_NE(text(err).find("path '" + E + "/x' exists"), std::string::npos) << text(err);
    msg_free(err);
    // Here the file is the last component itself, which has a message of its own.
    err = qx_nfs_mkdirpath(cd_, (E + "/x").c_str(), 0755);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 15020);
    EXPECT_NE(text(err).find("the path exists"), std::string::npos) << text(err);
    msg_free(err);
    EXPECT_FALSE(local_exists("/x/y"));
}

TEST_P(PathGanesha, RemovePathRemovesATreeAndAMissingPathIsSuccess)
{
    for (const char *d : {"/t", "/t/s", "/t/s/s2", "/t/empty"})
        ASSERT_TRUE(local_mkdir(d));
    for (const char *f : {"/t/f1", "/t/s/f2", "/t/s/s2/f3"})
        ASSERT_TRUE(local_put(f, 10));
    // A neighbour of the tree that must survive its removal. Later it shows that a plain file can
    // be removed by the same call.
    ASSERT_TRUE(local_put("/keep", 1));
    // What we have cached of the tree must not outlive it.
    qj_stat_t st{};
    ASSERT_EQ(qx_nfs_stat(cd_, (E + "/t/s/f2").c_str(), &st), nullptr);

    ASSERT_EQ(qx_nfs_remove_path(cd_, (E + "/t").c_str()), nullptr);
    EXPECT_FALSE(local_exists("/t"));
    EXPECT_TRUE(local_exists("/keep"));
    EXPECT_EQ(take(qx_nfs_stat(cd_, (E + "/t/s/f2").c_str(), &st)), ENOENT);
    EXPECT_EQ(qx_nfs_remove_path(cd_, (E + "/t").c_str()), nullptr);
    EXPECT_EQ(qx_nfs_remove_path(cd_, (E + "/keep").c_str()), nullptr);
    EXPECT_FALSE(local_exists("/keep"));
}

TEST_P(PathGanesha, ReaddirGivesEachEntryOnceThenAtEnd)
{
    ASSERT_TRUE(local_mkdir("/many"));
    // Long names, so that the listing takes several READDIR replies.
    std::map<std::string, int> want;
    for (int i = 0; i < 300; ++i) {
        // Each name is 128 to 130 bytes, so the 300 names alone come to nearly 39 KB.
        std::string name = "entry-" + std::to_string(i) + "-" + std::string(120, 'n');
        ASSERT_TRUE(local_put("/many/" + name, 0));
        want[name] = 1;
    }
    bool again = false;
    const std::vector<std::string> names = list("/many", &again);
    EXPECT_TRUE(again);
    std::map<std::string, int> got;
    for (const std::string &n : names)
        if (n != "." && n != "..")
            got[n]++;
    // Comparing counts catches both kinds of error: an entry given twice has 2 where 1 is wanted,
    // and a lost one has no key.
    EXPECT_EQ(got, want);
    EXPECT_LE(std::count(names.begin(), names.end(), "."), 1);

    // Rewinding starts the listing again.
    nfs_dir_stream *s = nullptr;
    ASSERT_EQ(qx_nfs_opendir(cd_, (E + "/many").c_str(), &s), nullptr);
    auto ent = std::make_unique<qj_dirent>();
    int32_t at_end = 0;
    // Stops halfway, so the rewind has to discard a position in the middle of the listing. The
    // first name can be compared because the directory has not changed since it was listed.
    for (size_t i = 0; i < names.size() / 2; ++i)
        ASSERT_EQ(qx_nfs_readdir(s, ent.get(), &at_end), nullptr);
    ASSERT_EQ(qx_nfs_rewinddir(s), nullptr);
    ASSERT_EQ(qx_nfs_readdir(s, ent.get(), &at_end), nullptr);
    EXPECT_EQ(ent->d_name, names.front());
    EXPECT_EQ(at_end, 0);
    ASSERT_EQ(qx_nfs_closedir(s), nullptr);
}

TEST_P(PathGanesha, DiskusageEqualsTheSizesFindSees)
{
    for (const char *d : {"/u", "/u/sub", "/u/.snapshot", "/u/sub/deep"})
        ASSERT_TRUE(local_mkdir(d));
    const std::pair<const char *, size_t> files[] = {
        {"/u/a", 1000},       {"/u/.qvr", 77},           {"/u/volhdr", 5},
        {"/u/sub/b", 70000},  {"/u/sub/.qvr_serial", 9}, {"/u/.snapshot/big", 123456},
        {"/u/sub/deep/c", 3}, {"/u/sub/deep/empty", 0}};
    for (const auto &[rel, size] : files)
        ASSERT_TRUE(local_put(rel, size));
    // Sums the sizes of everything below /u, directories included, and leaves out /u itself
    // through -mindepth 1. Directory sizes depend on the file system, so the expected totals are
    // taken from find and not written down.
    auto find_sum = [&](const std::string &prune) {
        std::istringstream lines(
            testutil::run_output("find '" + E + "/u' -mindepth 1 " + prune + " -printf '%s\\n'"));
        uint64_t sum = 0;
        for (std::string line; std::getline(lines, line);)
            sum += std::stoull(line);
        return sum;
    };
    const uint64_t all = find_sum("");
    // -prune also keeps find from descending, so /u/.snapshot/big is left out together with its
    // directory.
    const uint64_t kept = find_sum(
        "\\( -name .qvr -o -name .qvr_serial -o -name volhdr -o -name .snapshot \\) -prune -o");
    // If both sums were equal, the skipping flag could do nothing and still pass.
    ASSERT_GT(all, kept);

    // Starts at 1, and is not reset between calls, to show that the call sets the total and does
    // not add to it.
    uint64_t total = 1;
    ASSERT_EQ(qx_nfs_diskusage(cd_, (E + "/u").c_str(), 0, &total), nullptr);
    EXPECT_EQ(total, all);
    ASSERT_EQ(qx_nfs_diskusage(cd_, (E + "/u").c_str(), 1, &total), nullptr);
    EXPECT_EQ(total, kept);
    ASSERT_EQ(qx_nfs_diskusage(cd_, (E + "/u/sub/b").c_str(), 1, &total), nullptr);
    EXPECT_EQ(total, 70000u);

    errinfo *err = qx_nfs_diskusage(cd_, (E + "/none").c_str(), 0, &total);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(number(err), ENOENT);
    EXPECT_NE(text(err).find("Unable to determine disk usage for '" + E + "/none'"),
              std::string::npos)
        << text(err);
    msg_free(err);
}

// A directory removed and made again behind our back: its cached handle
// is stale once (the server still answers GETATTR for it from its own
// cache, but not READDIR, which it has not cached), and the call after that
// looks the path up again.
TEST_P(PathGanesha, ARemadeDirectoryIsStaleOnceThenFoundAgain)
{
    ASSERT_TRUE(local_mkdir("/r"));
    ASSERT_TRUE(local_put("/r/f", 4));
    // The cached child keeps the directory's node in the cache.
    qj_stat_t st{};
    ASSERT_EQ(qx_nfs_stat(cd_, (E + "/r/f").c_str(), &st), nullptr);
    ASSERT_EQ(testutil::remove_tree(E + "/r"), 0);
    ASSERT_TRUE(local_mkdir("/r"));
    // The new directory holds g where the old one held f, so a listing tells which of the two was
    // read.
    ASSERT_TRUE(local_put("/r/g", 6));

    nfs_dir_stream *s = nullptr;
    errinfo *err = qx_nfs_opendir(cd_, (E + "/r").c_str(), &s);
    // The stale handle may show at the open or only at the first read; either error ends up in
    // err. A stream that did open is closed even when its read failed.
    if (!err) {
        auto ent = std::make_unique<qj_dirent>();
        int32_t at_end = 0;
        err = qx_nfs_readdir(s, ent.get(), &at_end);
        EXPECT_EQ(qx_nfs_closedir(s), nullptr);
    }
    // A stale handle reads as ENOENT.
    EXPECT_EQ(number(err), ENOENT) << text(err);
    EXPECT_EQ(text(err), "Stale file handle");
    msg_free(err);

    std::vector<std::string> names = list("/r");
    EXPECT_NE(std::find(names.begin(), names.end(), "g"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "f"), names.end());
    ASSERT_EQ(qx_nfs_stat(cd_, (E + "/r").c_str(), &st), nullptr);
    EXPECT_EQ(st.qj_ino, local_stat("/r").st_ino);
}

// Every stream holds one of the 256 file descriptors, every connect one of
// the 32 connection descriptors; what is refused leaves nothing behind.
TEST_P(PathGanesha, DescriptorsRunOutWithErrno24AndLeaveNoConnection)
{
    // The fixture's descriptor already takes one place, so the loop below starts at 1.
    std::vector<int32_t> cds = {cd_};
    for (int i = 1; i < NFS_CD_COUNT; ++i) {
        int32_t cd = -1;
        errinfo *err = connect(&cd);
        ASSERT_EQ(err, nullptr) << i << ": " << text(err);
        cds.push_back(cd);
    }
    int32_t extra = -1;
    EXPECT_EQ(take(connect(&extra)), EMFILE);
    std::vector<nfs_dir_stream *> streams;
    for (int i = 0; i < NFS_FD_COUNT; ++i) {
        nfs_dir_stream *s = nullptr;
        // Spreads the streams evenly, 256 over 32 connections or 8 each, so what runs out is the
        // shared table of file descriptors.
        errinfo *err = qx_nfs_opendir(cds[i % cds.size()], E.c_str(), &s);
        ASSERT_EQ(err, nullptr) << i << ": " << text(err);
        streams.push_back(s);
    }
    nfs_dir_stream *s = nullptr;
    EXPECT_EQ(take(qx_nfs_opendir(cds.back(), E.c_str(), &s)), EMFILE);
    EXPECT_EQ(s, nullptr);
    // A descriptor given back is usable again.
    ASSERT_EQ(qx_nfs_closedir(streams.back()), nullptr);
    // Stored in the old stream's place, so the loop below closes the new stream and not the one
    // already closed.
    ASSERT_EQ(qx_nfs_opendir(cds.back(), E.c_str(), &streams.back()), nullptr);
    for (nfs_dir_stream *each : streams)
        EXPECT_EQ(qx_nfs_closedir(each), nullptr);
    for (int32_t cd : cds)
        EXPECT_EQ(qx_nfs_disconnect(cd), nullptr);
    EXPECT_EQ(connections(), 0);
}

// Two threads rename between the same two directories in opposite directions over one connection.
// If each rename locked its source directory and then its target, the threads could wait for each
// other forever and the joins would never return.
TEST_P(PathGanesha, OppositeRenamesBothComplete)
{
    ASSERT_TRUE(local_mkdir("/p"));
    ASSERT_TRUE(local_mkdir("/q"));
    ASSERT_TRUE(local_put("/p/fa", 1));
    ASSERT_TRUE(local_put("/q/fb", 1));
    auto shuttle = [&](const std::string &name, const std::string &from, const std::string &to,
                       std::string *failure) {
        // Even rounds move the file away and odd rounds bring it back, so after 20 rounds it is
        // home again. The loop ends at the first failure, since the next round's source would not
        // be there.
        for (int i = 0; i < 20 && failure->empty(); ++i) {
            const bool even = i % 2 == 0;
            const std::string src = E + (even ? from : to) + "/" + name;
            const std::string dst = E + (even ? to : from) + "/" + name;
            if (errinfo *err = qx_nfs_rename(cd_, src.c_str(), dst.c_str())) {
                *failure = src + ": " + text(err);
                msg_free(err);
            }
        }
    };
    // Each thread writes only its own string, and both are read after the joins, so no lock is
    // needed.
    std::string fa, fb;
    std::thread one(shuttle, "fa", "/p", "/q", &fa);
    std::thread two(shuttle, "fb", "/q", "/p", &fb);
    one.join();
    two.join();
    EXPECT_EQ(fa, "");
    EXPECT_EQ(fb, "");
    EXPECT_TRUE(local_exists("/p/fa"));
    EXPECT_TRUE(local_exists("/q/fb"));
}

// v4_2 also offers version 3, so there the client has to pick 4 by itself. The names become part
// of the test names, where gtest allows letters, digits and underscores, hence v4_0 and not v4.0.
INSTANTIATE_TEST_SUITE_P(Versions, PathGanesha,
                         ::testing::Values(Variant{"v3", "3", "0, 1, 2", 3},
                                           Variant{"v4_0", "4", "0", 4},
                                           Variant{"v4_2", "3, 4", "0, 1, 2", 4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PathGaneshaExports, ExportsEqualShowmount)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Server server({"3, 4", "0, 1, 2", true});
    ASSERT_TRUE(server.start()) << server.error();
    std::vector<std::string> shown;
    std::istringstream lines(testutil::run_output("showmount --no-headers -e 127.0.0.1"));
    // Each line has the export path, then its clients: "/srv/a *" is cut at the first space to
    // "/srv/a".
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            shown.push_back(line.substr(0, line.find(' ')));
    // Keeps two empty lists from passing as equal.
    ASSERT_EQ(shown.size(), 2u);
    nfs_export_node *list = nullptr;
    errinfo *err = qx_nfs_exports("127.0.0.1", &list);
    ASSERT_EQ(err, nullptr) << text(err);
    std::vector<std::string> ours;
    while (list) {
        // The caller owns the list, names and nodes alike, and next must be read before its node
        // is freed.
        nfs_export_node *next = list->next;
        ours.emplace_back(list->name);
        std::free(list->name);
        std::free(list);
        list = next;
    }
    // The two sources may list the exports in different orders, so both are sorted first.
    std::sort(ours.begin(), ours.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(ours, shown);
    qx_nfs_shutdown();
}

}  // namespace
