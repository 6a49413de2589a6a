// Image recovery over iSCSI against the target and initiator stand-ins
// (testbed/snaphelpers: qvriscsi.run, iscsiadm.run, getsebool and mount as
// link names), the stand-in server's media database and media daemon, and,
// as root, a real read-only mount of an ext4 image.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/recovery/bbb_iscsi.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "messages/errtype.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_mmd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace iscsi_test {

void put(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const std::string &path)
{
    return testutil::read_file(path);
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Fixture that gives each test a private system root whose tools are links to one helper program.
// Answers and exit codes are files in tools_, and the helper logs its calls to calls.log there,
// which calls() reads back.
class BlockIscsi : public testing::Test {
protected:
    void SetUp() override
    {
        // Set only when the environment has no value yet, and before find_qvrtmpdir below is asked
        // for the directory. TearDown leaves it set, so later tests of the process share it.
        if (!getenv("QVR_DIR_PATH"))
            setenv("QVR_DIR_PATH", (testutil::make_temp_dir("iscsiqvr") + "/qvr").c_str(), 1);
        tmp_ = find_qvrtmpdir();
        ASSERT_FALSE(tmp_.empty());
        ASSERT_EQ(system(("mkdir -p '" + tmp_ + "'").c_str()), 0);
        root_ = testutil::make_real_temp_dir("iscsi");
        tools_ = root_ + "/tools";
        ASSERT_EQ(system(("cd '" + root_ + "' && mkdir -p tools usr/sbin bin").c_str()), 0);
        for (const char *t : {"usr/sbin/iscsiadm", "usr/sbin/getsebool", "bin/mount", "bin/umount",
                              "tools/qvriscsi"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        for (const char *hook : {"iscsiadm.run", "qvriscsi.run"})
            ASSERT_EQ(system(
                          ("cp '" SNAPHELPER_HOOKS "/" + std::string(hook) + "' '" + tools_ + "/'")
                              .c_str()),
                      0);
        // The old root is kept before it is replaced, because it is a process-wide setting that
        // TearDown has to put back for other tests.
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("SNAPHELPER_DIR");
        // An empty root_ means SetUp stopped before it changed the system root, so there is
        // nothing to restore.
        if (!root_.empty())
            qj_set_sysroot(saved_root_);
    }
    std::string calls() { return slurp(tools_ + "/calls.log"); }
    // The initiator's answers for the target of pid.
    void initiator(int pid, int disk_from = 1)
    {
        const std::string target = bbb_iscsi_target_name(pid);
        put(tools_ + "/iscsiadm.discovery.out", "127.0.0.1:3260,1 " + target + "\n");
        // Two sessions are listed, and only number 7 carries the target of pid. Code that took the
        // first line would go on with the foreign session 3.
        put(tools_ + "/iscsiadm.session.out",
            "tcp: [3] 127.0.0.1:9999,1 iqn.other:BBB (non-flash)\n"
            "tcp: [7] 127.0.0.1:3260,1 " +
                target + " (non-flash)\n");
        // The target's first disk is offline: only a running one is taken.
        put(tools_ + "/iscsiadm.disk.out",
            "\t\tscsi8 Channel 00 Id 0 Lun: 0\n"
            "\t\t\tAttached scsi disk sdw\t\tState: transport-offline\n"
            "\t\tscsi8 Channel 00 Id 0 Lun: 1\n"
            "\t\t\tAttached scsi disk sdx\t\tState: running\n");
        put(tools_ + "/iscsiadm.disk.from", std::to_string(disk_from));
    }
    // Runs fn and returns what it wrote, all of stderr first and then stdout. The order between
    // the two streams is lost, so callers search for text and do not compare positions.
    std::string run_said(const std::function<void()> &fn)
    {
        testing::internal::CaptureStdout();
        std::string said = testutil::capture_stderr(root_ + "/err", fn);
        return said + testing::internal::GetCapturedStdout();
    }

    std::string root_, tools_, tmp_, saved_root_;
};

TEST_F(BlockIscsi, SessionFileNamesAndContents)
{
    // Only the first slash becomes an underscore: "1234/5678" gives iscsi_1234_5678, while "1/2/3"
    // keeps its second slash as iscsi_1_2/3.
    struct Row {
        const char *ssid, *name;
    } rows[] = {{"1234/5678", "iscsi_1234_5678"}, {"1234", "iscsi_1234"}, {"1/2/3", "iscsi_1_2/3"}};
    for (const Row &r : rows)
        EXPECT_EQ(bbb_iscsi_session_file_name(r.ssid), r.name);

    const std::string path = tmp_ + "/iscsi_1234_5678";
    // The old text is longer than the nine characters of "3260_4711", so the comparison below
    // would show any remainder left by a writer that did not truncate.
    put(path, "stale contents of an earlier recovery");
    ASSERT_EQ(bbb_iscsi_write_session_file(3260, 4711, "1234/5678"), 1);
    EXPECT_EQ(slurp(path), "3260_4711");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second slash would put the file below the temporary directory.
    std::string said;
    said = run_said([] { EXPECT_EQ(bbb_iscsi_write_session_file(3260, 1, "1/2/3"), 0); });
    EXPECT_NE(said.find("Unable to open the temporary file"), std::string::npos) << said;
    EXPECT_FALSE(exists(tmp_ + "/iscsi_1_2/3"));
}

TEST_F(BlockIscsi, PortTravelsAsOneXdrInt)
{
    int fds[2];
    ASSERT_EQ(bbb_iscsi_create_port_pipe(fds), nullptr);
    ASSERT_EQ(bbb_iscsi_send_port(fds[1], 3260), 1);
    uint8_t raw[8] = {};
    // Eight bytes are asked for and four must come, so nothing follows the integer. XDR sends the
    // highest byte first: 3260 is 0x0CBC, hence 0, 0, 0x0c, 0xbc.
    ASSERT_EQ(read(fds[0], raw, sizeof raw), 4);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0);
    EXPECT_EQ(raw[2], 0x0c);
    EXPECT_EQ(raw[3], 0xbc);
    ASSERT_EQ(bbb_iscsi_send_port(fds[1], 65001), 1);
    EXPECT_EQ(bbb_iscsi_recv_port(fds[0]), 65001);
    // A target that ends without a port: -1, not a port.
    close(fds[1]);
    EXPECT_EQ(bbb_iscsi_recv_port(fds[0]), -1);
    close(fds[0]);
}

TEST_F(BlockIscsi, StandInTargetReportsItsPortAndEndsOnSigterm)
{
    int fds[2];
    ASSERT_EQ(bbb_iscsi_create_port_pipe(fds), nullptr);
    put(tools_ + "/qvriscsi.port", "41234");
    const std::string fd_text = std::to_string(fds[1]);
    const std::string program = tools_ + "/qvriscsi";
    // The child learns the number of the pipe's write end as text after "-P". It can use that
    // number because the descriptor stays open across posix_spawn.
    std::vector<const char *> argv = {program.c_str(), "-h",   "127.0.0.1", "-P",
                                      fd_text.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr,
                          const_cast<char *const *>(argv.data()), environ),
              0);
    // The parent's copy of the write end has to go before the read. While it is open, a target
    // that dies without writing would leave the reader waiting for ever.
    close(fds[1]);
    EXPECT_EQ(bbb_iscsi_recv_port(fds[0]), 41234);
    close(fds[0]);
    kill(pid, SIGTERM);
    int status = 0;
    // The wait comes before the file is read, so that the target has finished writing its end
    // mark; it also leaves no zombie behind.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(slurp(tools_ + "/qvriscsi.ended"), "term\n");
}

TEST_F(BlockIscsi, SelinuxOffStopsBeforeDiscovery)
{
    put(tools_ + "/getsebool.out", "nis_enabled --> off\n");
    // The initiator's answers are all in place, so the failure below can only come from the
    // SELinux setting and not from a missing target.
    initiator(4711);
    const std::string said = run_said(
        [] { EXPECT_EQ(bbb_iscsi_discover_target(3260, 4711, "1234"), 0); });
    EXPECT_NE(said.find("setsebool -P nis_enabled 1"), std::string::npos) << said;
    EXPECT_NE(said.find("SELinux is On."), std::string::npos);
    EXPECT_EQ(calls(), "getsebool <nis_enabled>\n");
    // The check writes to a temporary file named after the port, which must be gone on this
    // failing path too.
    EXPECT_FALSE(exists(tmp_ + "/Check_linux_3260"));
}

TEST_F(BlockIscsi, DiscoveryAndLogin)
{
    put(tools_ + "/getsebool.out", "nis_enabled --> on\n");
    initiator(4711);
    const std::string target = bbb_iscsi_target_name(4711);
    std::string said = run_said(
        [] { EXPECT_EQ(bbb_iscsi_discover_target(3260, 4711, "1234"), 1); });
    EXPECT_NE(said.find("iSCSI client is Successfully connected to the iSCSI server for the save "
                        "set id '1234'."),
              std::string::npos)
        << said;
    // The whole log is compared, so this fixes the order as well as the arguments: SELinux check,
    // discovery at the portal, then login to the target of this pid.
    EXPECT_EQ(calls(), "getsebool <nis_enabled>\n"
                       "iscsiadm <-m> <discovery> <-t> <sendtargets> <-p> <127.0.0.1:3260>\n"
                       "iscsiadm <--mode> <node> <--target> <" +
                           target + "> <--portal> <127.0.0.1:3260> <--login>\n");
    for (const char *f : {"/Check_linux_3260", "/DiscoverIscsiTarget_3260"})
        EXPECT_FALSE(exists(tmp_ + f)) << f;

    // Port 0: nothing but the SELinux check runs.
    unlink((tools_ + "/calls.log").c_str());
    said = run_said([] { EXPECT_EQ(bbb_iscsi_discover_target(0, 4711, "1234"), 0); });
    EXPECT_NE(said.find("Unable to get proper port = 0"), std::string::npos) << said;
    EXPECT_NE(said.find("Discovery of iSCSI server failed for the save set '1234'."),
              std::string::npos);
    EXPECT_EQ(calls(), "getsebool <nis_enabled>\n");

    // Another process's target is not ours; a failed login is no success.
    for (const char *fault : {"other target", "login fails"}) {
        // Written afresh in each round, because the first fault overwrites the discovery answer
        // and the second one needs a correct answer to get as far as the login.
        initiator(4711);
        if (std::string(fault) == "other target")
            put(tools_ + "/iscsiadm.discovery.out", "127.0.0.1:3260,1 iqn.1.local.krix:BBB\n");
        else
            put(tools_ + "/iscsiadm.login.exit", "15");
        said = run_said([] { EXPECT_EQ(bbb_iscsi_discover_target(3260, 4711, "1234"), 0); });
        EXPECT_EQ(said.find("Successfully connected"), std::string::npos) << fault;
        EXPECT_NE(said.find("Discovery of iSCSI server failed"), std::string::npos) << fault;
        unlink((tools_ + "/iscsiadm.login.exit").c_str());
    }
}

TEST_F(BlockIscsi, AttachedDiskAfterRetries)
{
    testutil::SleepMovesClock clock;
    // The disk is reported from the tenth try on. Nine tries fail and each is followed by a 500 ms
    // pause, which gives the 4500 ms checked below.
    initiator(4711, 10);
    char *disk = nullptr;
    const std::string said = run_said([&] { disk = bbb_iscsi_get_attached_disk(4711, "1234"); });
    ASSERT_NE(disk, nullptr) << said;
    // The listing shows sdw offline and sdx running. The result is the running disk's name with
    // the number of its first partition, as an allocated string the caller frees.
    EXPECT_STREQ(disk, "/dev/sdx1");
    free(disk);
    EXPECT_EQ(bbb_iscsi_disk_name("\t\t\tAttached scsi disk sdw\t\tState: blocked\n"), "");
    EXPECT_EQ(clock.slept(), 9 * 500);
    // The session details are asked for by number, and 7 is the number on the line with this pid's
    // target.
    EXPECT_NE(calls().find("iscsiadm <-m> <session> <-P3> <-r> <7>\n"), std::string::npos);
    EXPECT_FALSE(exists(tmp_ + "/IscsiDisk_4711"));

    // No session of the target at all: 240 tries, then both messages.
    unlink((tools_ + "/iscsiadm.session.out").c_str());
    const int64_t before = clock.slept();
    std::string gave_up = run_said([&] { disk = bbb_iscsi_get_attached_disk(4711, "1234"); });
    EXPECT_EQ(disk, nullptr);
    // The pauses lie between the tries, so 240 tries make 239 pauses, 119500 ms. The difference is
    // taken because slept() still holds the 4500 ms from above.
    EXPECT_EQ(clock.slept() - before, 239 * 500);
    EXPECT_NE(gave_up.find("Retry exceeds max time limit to get the iSCSI disk"),
              std::string::npos);
    EXPECT_NE(gave_up.find("Unable to obtain iqdn info in session command"), std::string::npos);

    // A disk name that is a path is never mounted.
    initiator(4711);
    put(tools_ + "/iscsiadm.disk.out", "\tAttached scsi disk ../../tmp/x\tState: running\n");
    put(tools_ + "/iscsiadm.session.from", "1");
    run_said([&] { disk = bbb_iscsi_get_attached_disk(4711, "1234"); });
    EXPECT_EQ(disk, nullptr);
}

TEST_F(BlockIscsi, MountOptionsByFileSystemAndUnmount)
{
    testutil::SleepMovesClock clock;
    // The wait for the disk is satisfied by any existing path, so a plain file under the test root
    // can stand for the partition.
    const std::string disk = root_ + "/sdx1";
    put(disk, "");
    // The file system type is matched without regard to case. XFS needs "nouuid" because the
    // kernel refuses a second mounted volume with the same UUID; ext4 gets "ro" alone.
    struct Row {
        const char *fs, *options;
    } rows[] = {{"xfs", " <-o> <ro> <-o> <nouuid>\n"},
                {"XFS", " <-o> <ro> <-o> <nouuid>\n"},
                {"ext4", " <-o> <ro>\n"}};
    for (const Row &r : rows) {
        unlink((tools_ + "/calls.log").c_str());
        attr *attrs = nullptr;
        attrlist_set(&attrs, "*BBB_FS_TYPE", r.fs);
        // None of the upper directories exists in the first round, so the mount call has to make
        // the whole path. The mount point itself must be 0700, open to its owner alone.
        const std::string point = root_ + "/restore/" + r.fs + "/mnt";
        EXPECT_EQ(bbb_iscsi_mount_disk(disk.c_str(), point.c_str(), attrs), 1);
        attrlist_free(attrs);
        EXPECT_EQ(calls(), "mount <" + disk + "> <" + point + ">" + r.options) << r.fs;
        struct stat st;
        ASSERT_EQ(stat(point.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The return conventions differ: mounting gives 1 for success and 0 for failure,
        // unmounting gives 0 for success and -1 for failure. After a successful unmount the mount
        // point is removed as well.
        EXPECT_EQ(bbb_iscsi_unmount(point.c_str()), 0);
        EXPECT_NE(calls().find("umount <-l> <" + point + ">\n"), std::string::npos);
        EXPECT_FALSE(exists(point));
    }
    // The disk never appears: 240 waits, no mount.
    unlink((tools_ + "/calls.log").c_str());
    const int64_t before = clock.slept();
    const std::string said = run_said([&] {
        EXPECT_EQ(bbb_iscsi_mount_disk((root_ + "/sdy1").c_str(), (root_ + "/m2").c_str(), nullptr),
                  0);
    });
    // Here a pause follows each of the 240 checks, the last one included, which makes 120000 ms.
    // The search for the attached disk has one pause fewer.
    EXPECT_EQ(clock.slept() - before, 240 * 500);
    EXPECT_NE(said.find("Retry exceeds max time limit."), std::string::npos);
    EXPECT_EQ(calls(), "");
    // A failing mount or umount is reported.
    put(tools_ + "/mount.exit", "32");
    EXPECT_EQ(bbb_iscsi_mount_disk(disk.c_str(), (root_ + "/m3").c_str(), nullptr), 0);
    put(tools_ + "/umount.exit", "32");
    EXPECT_EQ(bbb_iscsi_unmount((root_ + "/m3").c_str()), -1);
    // The directory was made by the failed mount call above. A failed umount must leave it, since
    // something may still be mounted there.
    EXPECT_TRUE(exists(root_ + "/m3"));
}

// As root, with the system's mount: an ext4 image mounted read-only, its
// file readable, nothing writable, and unmounted again.
TEST_F(BlockIscsi, RealReadOnlyMountOfAnExt4Image)
{
    if (geteuid() != 0 || !exists("/sbin/mke2fs") || !exists("/bin/mount"))
        GTEST_SKIP() << "needs root, mke2fs and mount";
    // The links to the helper are replaced by links to the system's own tools under the same
    // names, so the code under test runs a real mount without being told.
    for (const char *t : {"mount", "umount"}) {
        unlink((root_ + "/bin/" + t).c_str());
        ASSERT_EQ(symlink((std::string("/bin/") + t).c_str(), (root_ + "/bin/" + t).c_str()), 0);
    }
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/content' && echo restored > '" + root_ +
                      "/content/file.txt'")
                         .c_str()),
              0);
    const std::string image = root_ + "/sdx1";
    int status = -1;
    // With -d, mke2fs fills the new file system from a directory, so the image gets its content
    // without being mounted for writing. -F lets it work on a regular file.
    testutil::run_output("/sbin/mke2fs -F -q -t ext4 -d '" + root_ + "/content' '" + image +
                             "' 8M 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    attr *attrs = nullptr;
    attrlist_set(&attrs, "*BBB_FS_TYPE", "ext4");
    const std::string point = root_ + "/browse/mnt";
    const std::string said = run_said(
        [&] { EXPECT_EQ(bbb_iscsi_mount_disk(image.c_str(), point.c_str(), attrs), 1); });
    attrlist_free(attrs);
    if (!exists(point + "/file.txt"))
        GTEST_SKIP() << "this machine cannot mount a loop device: " << said;
    EXPECT_EQ(slurp(point + "/file.txt"), "restored\n");
    // Root passes ordinary permission checks, so the attempt to create a file can only be turned
    // down by the read-only mount itself. EROFS tells that from a missing directory or a full
    // image.
    const int fd = open((point + "/new").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EROFS);
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(bbb_iscsi_unmount(point.c_str()), 0);
    EXPECT_FALSE(exists(point));
}

// As root: the image of an XFS volume that is itself mounted (same UUID)
// still mounts, read-only, because of "nouuid".
TEST_F(BlockIscsi, RealXfsImageBesideItsMountedOriginal)
{
    if (geteuid() != 0 || !exists("/usr/sbin/mkfs.xfs") || !exists("/bin/mount"))
        GTEST_SKIP() << "needs root, mkfs.xfs and mount";
    for (const char *t : {"mount", "umount"}) {
        unlink((root_ + "/bin/" + t).c_str());
        ASSERT_EQ(symlink((std::string("/bin/") + t).c_str(), (root_ + "/bin/" + t).c_str()), 0);
    }
    const std::string original = root_ + "/original", image = root_ + "/sdx1";
    int status = -1;
    // The image is copied after mkfs.xfs has run, so both files carry the same UUID, and the
    // original is mounted first. That is the clash "nouuid" has to get past. truncate and the
    // sparse copy keep the two 320 MB files from taking that much disk space.
    testutil::run_output("truncate -s 320M '" + original + "' && /usr/sbin/mkfs.xfs -q -f '" +
                             original + "' && cp --sparse=always '" + original + "' '" + image +
                             "' && mkdir -p '" + root_ + "/live' && /bin/mount -o ro '" + original +
                             "' '" + root_ + "/live' 2>&1",
                         &status);
    if (status != 0)
        GTEST_SKIP() << "this machine cannot mount a loop device";
    attr *attrs = nullptr;
    attrlist_set(&attrs, "*BBB_FS_TYPE", "xfs");
    const std::string point = root_ + "/browse";
    const std::string said = run_said(
        [&] { EXPECT_EQ(bbb_iscsi_mount_disk(image.c_str(), point.c_str(), attrs), 1); });
    attrlist_free(attrs);
    const int fd = open((point + "/new").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EROFS) << said;
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(bbb_iscsi_unmount(point.c_str()), 0);
    // The live mount was made by the test itself and TearDown knows nothing of it, so it is undone
    // here.
    testutil::run_output("/bin/umount '" + root_ + "/live' 2>&1", &status);
    EXPECT_EQ(status, 0);
}

TEST_F(BlockIscsi, Logout)
{
    const std::string target = bbb_iscsi_target_name(4711);
    EXPECT_EQ(bbb_iscsi_logout(3260, 4711, "1234"), 1);
    EXPECT_EQ(calls(), "iscsiadm <--mode> <node> <--target> <" + target +
                           "> <--portal> <127.0.0.1:3260> <--logout>\n");
    put(tools_ + "/iscsiadm.logout.exit", "21");
    const std::string said = run_said([] { EXPECT_EQ(bbb_iscsi_logout(3260, 4711, "1234"), 0); });
    EXPECT_NE(said.find("iSCSI Client is not successfully logged out for the save set '1234'."),
              std::string::npos);
    // A port of 0 or a pid of -1 names no target, and both are answered with 0.
    EXPECT_EQ(bbb_iscsi_logout(0, 4711, "1234"), 0);
    EXPECT_EQ(bbb_iscsi_logout(3260, -1, "1234"), 0);
}

TEST_F(BlockIscsi, TempPathsAndUnknownType)
{
    // The two names are made with the same tag by the same process and must still differ. Only a
    // name is built: it lies in the temporary directory, carries the tag and the pid, and no file
    // exists under it yet.
    char a[BBB_ISCSI_PATH_SIZE], b[BBB_ISCSI_PATH_SIZE];
    ASSERT_EQ(bbb_iscsi_make_temp_path(a, "tmp"), nullptr);
    ASSERT_EQ(bbb_iscsi_make_temp_path(b, "tmp"), nullptr);
    EXPECT_EQ(std::string(a).rfind(tmp_ + "/", 0), 0u) << a;
    EXPECT_NE(std::string(a).find("_tmp_"), std::string::npos);
    EXPECT_NE(std::string(a).find("_" + std::to_string(getpid())), std::string::npos);
    EXPECT_STRNE(a, b);
    EXPECT_FALSE(exists(a));

    char *argv[BBB_ISCSI_ARGV_MIN] = {};
    int fds[2] = {7, 7};
    // Filled with 7 so that the check at the end proves the function sets the descriptors to -1
    // itself. A caller that closed them after an error would otherwise hit descriptors that belong
    // to someone else.
    bbb_mount_params params{};
    params.host = const_cast<char *>("dev");
    params.user = const_cast<char *>("user");
    // Device types 0 to 4 are accepted in the argument vector test below; 5 is the first value
    // past them.
    errinfo *e = bbb_iscsi_build_server_argv(argv, &params, "1234", fds, 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 163873);
    EXPECT_STREQ(e->text, "BBB does not support recover for this device.");
    EXPECT_EQ(fds[0], -1);
}

// Builds the same id from the same n every time, so a test can store a save set and later name it
// again. The fields are held in network byte order, and the sequence differs with n: 1234 gives
// 8638.
qjui_t test_ssid(uint32_t n)
{
    qjui_t q{};
    q.idtype = htonl(QJUI_TYPE_SAVESET);
    q.private_ = htonl(n);
    q.created = htonl(1700000000u);
    q.sequence = htonl(n * 7u);
    return q;
}

// The argument vector and the image path list against the stand-in
// server's media database and media daemon.
class BlockIscsiServer : public BlockIscsi {
protected:
    void SetUp() override
    {
        BlockIscsi::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        handle_ = qvrsimd_test::mmd_handle(server.proc);
        ASSERT_NE(handle_, nullptr);
        // The handle is placed in the thread's state, where the code under test picks it up; it is
        // not passed as an argument anywhere in these tests.
        get_qvr_t_varp()->qvr_mm_handle = handle_;
    }
    void TearDown() override
    {
        // The shared pointer is cleared before mm_exit ends the connection, so that nothing
        // reaches a closed handle through the thread's state.
        get_qvr_t_varp()->qvr_mm_handle = nullptr;
        if (handle_)
            mm_exit(&handle_);
        mif_t_reset();
        mmdb_control(0);
        BlockIscsi::TearDown();
    }
    // Save set n with the image path attribute.
    std::string store(uint32_t n, const char *name, const std::string &value)
    {
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss->ss_ssid = test_ssid(n);
        ss->ss_host = strdup("client1");
        ss->ss_name = strdup("/data");
        ss->ss_time = 1700001000;
        attrlist_set(&ss->ss_al, name, value.c_str());
        auto *node = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        node->ss = ss;
        const qjui_t none{};
        errinfo *e = insert_sslist(node, &none);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        ss_lst_free_all(node);
        char text[128];
        const qjui_t id = test_ssid(n);
        return qjui_to_string(&id, text, 1);
    }
    resdbt::StandIn server;
    mm_handle *handle_ = nullptr;
};

TEST_F(BlockIscsiServer, ArgumentVectorByDeviceType)
{
    const qjui_t id = test_ssid(1234);
    char id_text[128];
    const std::string ssid = qjui_to_string(&id, id_text, 1);
    // The image file's name begins with the save set id, as the save wrote it.
    const std::string file = ssid + "_disk.vhdx";
    // The stored value is a path with backslashes. Only its last part is used: the expected lines
    // below take their directories from hashes of the id and not from 07 and 42.
    store(1234, "*VHDX_PATH", "..\\..\\07\\42\\" + file);
    uint32_t h1 = 0, h2 = 0;
    mm_direct_file_compute_hashes(&id, &h1, &h2);
    char hashed[64];
    snprintf(hashed, sizeof hashed, "/%02u/%02u/", h1, h2);

    // The device value is "host:path", or whichever of the two is set; a
    // scale-out unit's hosts go to "-g", joined.
    struct Row {
        int type;
        const char *host, *path, *user, *device, *unit;
    } rows[] = {{0, "zvhost", "/pool", "zvuser", "zvhost:/pool", nullptr},
                {1, "ignored", "ignored", "None", "cifs", nullptr},
                {2, "nfs", "/share", "shareuser", "nfs:/share", nullptr},
                {3, "gw1", nullptr, "clouduser", "gw1", nullptr},
                {4, nullptr, "so1", "souser", "so1", "unit-7,unit-8"}};
    val *hosts = vallist_build("unit-7", "unit-8", nullptr);
    for (const Row &r : rows) {
        bbb_mount_params params{};
        params.host = const_cast<char *>(r.host);
        params.path = const_cast<char *>(r.path);
        // The row's user is what the vector must show, not what is passed in. For type 1 the
        // parameters all say "ignored" and must not appear; the vector has "None" and "cifs"
        // instead.
        params.user = const_cast<char *>(r.type == 1 ? "ignored" : r.user);
        params.hosts = hosts;
        char *argv[BBB_ISCSI_ARGV_MIN];
        // Each slot starts as a non-null junk pointer, so the closing null checked below must have
        // been written by the function and cannot be left over from the start.
        for (char *&a : argv)
            a = reinterpret_cast<char *>(1);
        int fds[2] = {-1, -1};
        errinfo *e = bbb_iscsi_build_server_argv(argv, &params, ssid.c_str(), fds, r.type);
        ASSERT_EQ(e, nullptr) << r.type << ": " << (e && e->text ? e->text : "");
        // These are slots 0 to 16. Slot 13 holds the write end of the pipe, 15 the device and 17,
        // checked separately, the name of the list file.
        std::vector<std::string> want = {"qvriscsi",  "-h",
                                         "127.0.0.1", "-u",
                                         r.user,      "-p",
                                         "******",    "-M",
                                         "-t",        std::to_string(r.type),
                                         "-m",        "1",
                                         "-P",        std::to_string(fds[1]),
                                         "-d",        r.device,
                                         "-L"};
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(argv[i], want[i]) << r.type << " at " << i;
        // Without a scale-out unit the vector ends at slot 18. With one, "-g" and the joined hosts
        // take 18 and 19 and the null moves to 20. The host list is passed in every row, yet only
        // type 4 may use it.
        const size_t end = r.unit ? 20 : 18;
        if (r.unit) {
            EXPECT_STREQ(argv[18], "-g");
            EXPECT_STREQ(argv[19], r.unit);
        }
        EXPECT_EQ(argv[end], nullptr) << r.type;
        const std::string list = argv[17];
        EXPECT_EQ(list.rfind(tmp_ + "/", 0), 0u) << list;
        struct stat st;
        ASSERT_EQ(stat(list.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string lines = slurp(list);
        if (r.type == 4) {
            // A scale-out unit files it under the client's id and one number.
            char client[54] = {};
            uint32_t h = 0;
            // This layout has a client part and one hash in place of the two hashes used by the
            // other types. The empty-string check makes sure the expected path really has a client
            // part.
            mm_direct_file_compute_hashes_gs(&id, nullptr, client, sizeof client, &h, nullptr);
            ASSERT_NE(client[0], '\0');
            char number[16];
            snprintf(number, sizeof number, "/%02u/", h);
            EXPECT_EQ(lines, "/standin/adv/" + std::string(client) + number + file + "\n");
        } else {
            EXPECT_EQ(lines, "/standin/adv" + std::string(hashed) + file + "\n");
        }
        // The pipe reaches the reader; its read end stays out of the target.
        EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // The write end must survive the exec, since the target sends its port there; this is the
        // opposite of the read end's flag.
        EXPECT_EQ(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
        close(fds[0]);
        close(fds[1]);
        bbb_iscsi_cleanup_tempfiles(argv);
        // Cleanup removes the list file and clears its slot and the one for the pipe number. The
        // path was copied to list before, so it can still be checked here.
        EXPECT_EQ(argv[13], nullptr);
        EXPECT_EQ(argv[17], nullptr);
        EXPECT_FALSE(exists(list));
    }
    vallist_free(hosts);
}

// The road of a browsable image recovery through the stand-ins: target
// started with the vector, its port, the session file, login, the disk, the
// mount, then (a later run) unmount, logout and the target stopped.
TEST_F(BlockIscsiServer, RecoveryRoadThroughTheStandIns)
{
    testutil::SleepMovesClock clock;
    const qjui_t id = test_ssid(4321);
    char id_text[128];
    const std::string ssid = qjui_to_string(&id, id_text, 1);
    store(4321, "*VHDX_PATH", "..\\..\\07\\42\\" + ssid + ".vhdx");
    put(tools_ + "/getsebool.out", "nis_enabled --> on\n");
    put(tools_ + "/qvriscsi.port", "3261");

    char *argv[BBB_ISCSI_ARGV_MIN] = {};
    int fds[2];
    bbb_mount_params params{};
    params.host = const_cast<char *>("zvhost");
    params.path = const_cast<char *>("/pool");
    params.user = const_cast<char *>("zvuser");
    ASSERT_EQ(bbb_iscsi_build_server_argv(argv, &params, ssid.c_str(), fds, 0), nullptr);
    const std::string program = tools_ + "/qvriscsi";
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Closed before the port is read, so that a target ending early shows up as -1 and not as a
    // hang.
    close(fds[1]);
    const int port = bbb_iscsi_recv_port(fds[0]);
    close(fds[0]);
    ASSERT_EQ(port, 3261);
    // Written only now because both parts are known only now: the pid from the spawn and the port
    // from the pipe.
    ASSERT_EQ(bbb_iscsi_write_session_file(port, pid, ssid.c_str()), 1);
    initiator(pid);
    EXPECT_EQ(bbb_iscsi_discover_target(port, pid, ssid.c_str()), 1);
    char *disk = bbb_iscsi_get_attached_disk(pid, ssid.c_str());
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(disk, "/dev/sdx1");
    free(disk);
    // The stand-in's disk is a file here: the mount of its raw form.
    const std::string raw = root_ + "/sdx1";
    put(raw, "");
    const std::string point = root_ + "/browse";
    EXPECT_EQ(bbb_iscsi_mount_disk(raw.c_str(), point.c_str(), nullptr), 1);
    const std::string list = argv[17];
    EXPECT_EQ(slurp(list).find("/standin/adv/"), 0u);
    bbb_iscsi_cleanup_tempfiles(argv);
    EXPECT_FALSE(exists(list));

    // The run that ends the recovery reads the session file back.
    const std::string session = slurp(tmp_ + "/" + bbb_iscsi_session_file_name(ssid.c_str()));
    EXPECT_EQ(session, "3261_" + std::to_string(pid));
    // The steps run backwards through the setup: the file system is detached first, then the
    // initiator logs out, and the target is stopped last, while nothing depends on it any more.
    EXPECT_EQ(bbb_iscsi_unmount(point.c_str()), 0);
    EXPECT_EQ(bbb_iscsi_logout(port, pid, ssid.c_str()), 1);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(slurp(tools_ + "/qvriscsi.ended"), "term\n");

    const std::string log = calls();
    EXPECT_NE(log.find("qvriscsi <-h> <127.0.0.1> <-u> <zvuser> <-p> <******> <-M> <-t> <0> <-m> "
                       "<1> <-P> <"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("> <-d> <zvhost:/pool> <-L> <" + list + ">\n"), std::string::npos) << log;
    for (const char *step : {"iscsiadm <-m> <discovery>", "<--login>\n", "iscsiadm <-m> <session>",
                             "mount <", "umount <-l>", "<--logout>\n"})
        EXPECT_NE(log.find(step), std::string::npos) << step;
    // The loop above only proves that each step was logged. This line adds the order of login
    // before logout.
    EXPECT_LT(log.find("<--login>"), log.find("<--logout>"));
}

// A mount on a host whose temporary directory is not there yet: the list
// file's directory is made (0700), as the session file's is.
TEST_F(BlockIscsiServer, ListFileMadeWithoutTemporaryDirectory)
{
    const qjui_t id = test_ssid(4000);
    char id_text[128];
    const std::string ssid = qjui_to_string(&id, id_text, 1);
    store(4000, "*VHDX_PATH", "..\\..\\01\\02\\" + ssid);
    // Removes the directory the fixture made, so that building the vector has to create it again.
    // SetUp makes it anew for the next test.
    ASSERT_EQ(system(("rm -rf '" + tmp_ + "'").c_str()), 0);
    char *argv[BBB_ISCSI_ARGV_MIN] = {};
    int fds[2];
    bbb_mount_params params{};
    params.host = const_cast<char *>("zvhost");
    errinfo *e = bbb_iscsi_build_server_argv(argv, &params, ssid.c_str(), fds, 0);
    ASSERT_EQ(e, nullptr) << e->text;
    struct stat st;
    ASSERT_EQ(stat(tmp_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(slurp(argv[17]).rfind("/standin/adv/", 0), 0u);
    close(fds[0]);
    close(fds[1]);
    bbb_iscsi_cleanup_tempfiles(argv);
}

TEST_F(BlockIscsiServer, MissingSaveSetOrPathFails)
{
    // Three ways to fail: an id that was never stored, a save set with another attribute but no
    // image path, and a path whose last part holds slashes. Split at the backslashes, that one
    // leaves "x/../../etc", which would lead out of the save set's directory.
    const std::string no_path = store(77, "*BBB_LEVEL", "0");
    const std::string slash = store(78, "*VHDX_PATH", "..\\07\\42\\x/../../etc");
    for (const std::string &ssid : {std::string("4242"), no_path, slash}) {
        char *argv[BBB_ISCSI_ARGV_MIN] = {};
        int fds[2];
        errinfo *e = nullptr;
        run_said([&] { e = bbb_iscsi_build_server_argv(argv, nullptr, ssid.c_str(), fds, 0); });
        ASSERT_NE(e, nullptr) << ssid;
        EXPECT_EQ(e->structext.id, 139555) << ssid;
        EXPECT_STREQ(e->text, "Unable to populate Iscsi Command.\n");
        // The array was not initialised by the test, so the function itself must set both ends to
        // -1 on failure and leave no pipe open for the caller to close.
        EXPECT_EQ(fds[0], -1);
        EXPECT_EQ(fds[1], -1);
    }
    // No list file is left behind.
    EXPECT_EQ(testutil::run_output("ls '" + tmp_ + "' | grep -c '_tmp_.*_" +
                                   std::to_string(getpid()) + "$'"),
              "0\n");
}

}  // namespace iscsi_test
