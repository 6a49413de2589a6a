// The browsable mount's own steps against the target and initiator stand-ins
// (testbed/snaphelpers: qvriscsi, iscsiadm and getsebool as link names) and
// a system root whose mount table the tests write: the mount point, the
// mount check, the session file, a start that fails after the target came
// up, and the unmount that stops only the target program.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backup/blockbased/recovery/bbb_iscsi.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "mysql/restore/image_copy_out.h"
#include "mysql/restore/image_mount.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/tests/image_test_util.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace mount_test {

void put(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

class ImageMount : public testing::Test {
protected:
    void SetUp() override
    {
        if (!getenv("QVR_DIR_PATH"))
            setenv("QVR_DIR_PATH", (testutil::make_temp_dir("mountqvr") + "/qvr").c_str(), 1);
        dir_ = testutil::make_real_temp_dir("mount");
        sys_ = std::make_unique<imagetest::SysRoot>(dir_);
        // The system root is in force first: the temporary directory is read below it.
        tmp_ = find_qvrtmpdir();
        // The temporary directory is the process's: no mount point or
        // session file of an earlier test stays.
        ASSERT_EQ(system(("rm -rf '" + tmp_ + "/BBB' '" + tmp_ + "'/iscsi_* && mkdir -p '" + tmp_ +
                          "'")
                             .c_str()),
                  0);
        root_ = dir_ + "/root";
        tools_ = dir_ + "/tools";
        ASSERT_EQ(system(("mkdir -p '" + tools_ + "' '" + root_ + "/usr/sbin'").c_str()), 0);
        for (const char *t : {"usr/sbin/iscsiadm", "usr/sbin/getsebool"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        ASSERT_EQ(symlink(SNAPHELPER, (tools_ + "/qvriscsi").c_str()), 0);
        for (const char *hook : {"iscsiadm.run", "qvriscsi.run"})
            ASSERT_EQ(system(
                          ("cp '" SNAPHELPER_HOOKS "/" + std::string(hook) + "' '" + tools_ + "/'")
                              .c_str()),
                      0);
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
        recover_state *rs = recover_state_get();
        free(rs->client);
        rs->client = strdup("client1");
        rs->cancel = 0;
        qjui_t id{};
        ASSERT_EQ(ssid_parse("4242/77", &id, nullptr), 1);
        char text[128];
        qjui_to_string(&id, text, 1);
        point_ = tmp_ + "/BBB/" + text + "-77";
    }
    void TearDown() override
    {
        unsetenv("SNAPHELPER_DIR");
        recover_state *rs = recover_state_get();
        free(rs->client);
        rs->client = nullptr;
        sys_.reset();
    }
    std::string said(const std::function<void()> &fn)
    {
        testing::internal::CaptureStdout();
        std::string s = testutil::capture_stderr(dir_ + "/err", fn);
        return s + testing::internal::GetCapturedStdout();
    }
    pid_t start_target()
    {
        const std::string program = tools_ + "/qvriscsi";
        const char *argv[] = {program.c_str(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr,
                              const_cast<char *const *>(argv), environ),
                  0);
        // The stand-in writes its pid once it is the target program.
        for (int i = 0; i < 1000 && !exists(tools_ + "/qvriscsi.pid"); ++i)
            usleep(10000);
        return pid;
    }

    std::unique_ptr<imagetest::SysRoot> sys_;
    std::string tmp_, dir_, root_, tools_, point_;
};

TEST_F(ImageMount, MountPointAndMountCheck)
{
    char *mp = bbb_get_mount_point("4242/77");
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(std::string(mp), point_);
    free(mp);
    mp = bbb_get_mount_point("4242");
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(std::string(mp), point_.substr(0, point_.size() - 3));
    free(mp);
    for (const char *bad : {"", " 4242", "42x"})
        EXPECT_EQ(bbb_get_mount_point(bad), nullptr) << bad;

    // Not in the mount table, though the directory exists: not mounted.
    ASSERT_EQ(system(("mkdir -p '" + point_ + "'").c_str()), 0);
    sys_->mtab("/dev/sdb1 /elsewhere ext4 ro 0 0\n");
    std::string s = said([] { EXPECT_EQ(bbb_is_image_mounted("4242/77"), 0); });
    EXPECT_NE(s.find("Unable to find the device entry for the mount point path '" + point_),
              std::string::npos)
        << s;
    // Mounted and empty counts as mounted; with a file too.
    sys_->mtab("/dev/sdx1 " + point_ + " ext4 ro 0 0\n");
    s = said([] { EXPECT_EQ(bbb_is_image_mounted("4242/77"), 1); });
    EXPECT_NE(s.find("Mounted volume " + point_ + " is empty."), std::string::npos) << s;
    // The steps between, each said with the mount point, the id and the client.
    const std::string tail = "the recovery of the save set '4242/77' for the client '" +
                             std::string(recover_state_get()->client) + "'";
    for (const std::string &line :
         {"The mount point path is '" + point_ +
              "', at which the block based backup with the save set ID '4242/77' will be "
              "mounted for the client '" +
              std::string(recover_state_get()->client) + "'.",
          "Querying the device name entry for the mount point path '" + point_ +
              "' in the mount table for " + tail + ".",
          "The device entry for the mount point path '" + point_ + "' in the mount table for " +
              tail + " is successfully retrieved as '/dev/sdx1'.",
          "Opening a directory stream for the mount point path '" + point_ + "' for " + tail + "."})
        EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
    put(point_ + "/f", "x");
    s = said([] { EXPECT_EQ(bbb_is_image_mounted("4242/77"), 1); });
    EXPECT_NE(s.find("Volume is mounted in the path " + point_ + "."), std::string::npos) << s;

    // Without a client name nothing is built.
    free(recover_state_get()->client);
    recover_state_get()->client = strdup("");
    EXPECT_EQ(bbb_get_mount_point("4242/77"), nullptr);
    EXPECT_EQ(bbb_is_image_mounted("4242/77"), 0);
}

TEST_F(ImageMount, SessionFileIsReadOnceAndChecked)
{
    int port = 0, pid = 0;
    ASSERT_EQ(bbb_iscsi_write_session_file(3260, 4711, "4242/77"), 1);
    EXPECT_EQ(bbb_iscsi_read_session_file("4242/77", &port, &pid), 1);
    EXPECT_EQ(port, 3260);
    EXPECT_EQ(pid, 4711);
    EXPECT_FALSE(exists(tmp_ + "/iscsi_4242_77"));
    EXPECT_EQ(bbb_iscsi_read_session_file("4242/77", &port, &pid), 0);
    for (const char *bad : {"", "3260", "3260_", "0_4711", "3260_-1", "3260_4711x"}) {
        put(tmp_ + "/iscsi_4242_77", bad);
        EXPECT_EQ(bbb_iscsi_read_session_file("4242/77", &port, &pid), 0) << bad;
    }
}

// The unmount finds the target through the session file, unmounts, logs
// out and stops it; a session file naming another process leaves that
// process alone; no session file leaves the mount as it is.
TEST_F(ImageMount, UnmountStopsOnlyTheTargetProgram)
{
    ASSERT_EQ(system(("mkdir -p '" + point_ + "'").c_str()), 0);
    sys_->mtab("/dev/sdx1 " + point_ + " ext4 ro 0 0\n");
    std::string s = said([] { EXPECT_EQ(bbb_iscsi_unmount_and_stop("4242/77"), 0); });
    EXPECT_NE(s.find("File is not found. Umount Failed."), std::string::npos) << s;
    EXPECT_TRUE(exists(point_));
    EXPECT_EQ(sys_->calls(), "");

    const pid_t target = start_target();
    ASSERT_GT(target, 0);
    ASSERT_EQ(bbb_iscsi_write_session_file(3260, target, "4242/77"), 1);
    s = said([] { EXPECT_EQ(bbb_iscsi_unmount_and_stop("4242/77"), 1); });
    EXPECT_EQ(sys_->calls(), "umount -l " + point_ + "\n") << s;
    EXPECT_FALSE(exists(point_));
    EXPECT_NE(testutil::read_file(tools_ + "/calls.log")
                  .find("iscsiadm <--mode> <node> <--target> <" + bbb_iscsi_target_name(target) +
                        "> <--portal> <127.0.0.1:3260> <--logout>"),
              std::string::npos);
    EXPECT_EQ(testutil::read_file(tools_ + "/qvriscsi.ended"), "term\n");
    EXPECT_EQ(waitpid(target, nullptr, WNOHANG), -1);  // reaped by the stop

    // An umount that fails leaves the image mounted: no success, though the
    // target is logged out and stopped all the same.
    sys_->clear();
    ASSERT_EQ(system(("mkdir -p '" + point_ + "'").c_str()), 0);
    sys_->mtab("/dev/sdx1 " + point_ + " ext4 ro 0 0\n");
    sys_->put("umount_status", "32");
    const pid_t held = start_target();
    ASSERT_GT(held, 0);
    ASSERT_EQ(bbb_iscsi_write_session_file(3260, held, "4242/77"), 1);
    s = said([] { EXPECT_EQ(bbb_iscsi_unmount_and_stop("4242/77"), 0); });
    EXPECT_NE(s.find("Unable to delete the mount point " + point_), std::string::npos) << s;
    EXPECT_TRUE(exists(point_));
    EXPECT_EQ(waitpid(held, nullptr, WNOHANG), -1);
    sys_->clear();

    // A pid that is no target program: logged out, never signalled.
    sys_->clear();
    const pid_t other = fork();
    if (other == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_EQ(bbb_iscsi_write_session_file(3260, other, "4242/77"), 1);
    said([] { EXPECT_EQ(bbb_iscsi_unmount_and_stop("4242/77"), 1); });
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);

    // Without a mount point (no client name) nothing is unmounted.
    free(recover_state_get()->client);
    recover_state_get()->client = strdup("");
    s = said([] { EXPECT_EQ(bbb_iscsi_unmount_and_stop("4242/77"), 0); });
    EXPECT_NE(s.find("Unable to get mount point for ssid '4242/77'."), std::string::npos) << s;
}

// The target came up but the login fails: the target is stopped, no session
// file is left, and the password went only into its environment.
TEST_F(ImageMount, StartFailingAfterTheSpawnStopsTheTarget)
{
    put(tools_ + "/getsebool.out", "nis_enabled --> on\n");
    put(tools_ + "/iscsiadm.login.exit", "15");
    int fds[2];
    ASSERT_EQ(bbb_iscsi_create_port_pipe(fds), nullptr);
    const std::string program = tools_ + "/qvriscsi", fd = std::to_string(fds[1]);
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("-p"),
                    const_cast<char *>("******"),        const_cast<char *>("-P"),
                    const_cast<char *>(fd.c_str()),      nullptr};
    const std::string s = said(
        [&] { EXPECT_EQ(bbb_iscsi_start_and_mount(argv, "4242/77", "s3cret", fds), 0); });
    close(fds[0]);
    EXPECT_NE(s.find("Unable to connect to iSCSI server for the save set '4242/77'."),
              std::string::npos)
        << s;
    EXPECT_EQ(testutil::read_file(tools_ + "/qvriscsi.ended"), "term\n");
    EXPECT_FALSE(exists(tmp_ + "/iscsi_4242_77"));
    EXPECT_EQ(s.find("s3cret"), std::string::npos);
    EXPECT_EQ(testutil::read_file(tools_ + "/calls.log").find("s3cret"), std::string::npos);
}

// The target serves and the disk is attached, but no mount point can be
// named (no client name) or the mount fails: 0, never taken for mounted,
// with the reason said.
TEST_F(ImageMount, AnAttachedDiskThatIsNotMountedAnswersZero)
{
    if (!exists("/dev/loop1"))
        GTEST_SKIP() << "needs a loop device node for the attached disk";
    testutil::SleepMovesClock clock;
    put(root_ + "/bin/mount", "#!/bin/sh\nexit 32\n");
    put(tools_ + "/getsebool.out", "nis_enabled --> on\n");
    put(tools_ + "/qvriscsi.port", "41235");
    const std::string hook = testutil::read_file(tools_ + "/qvriscsi.run");
    put(tools_ + "/qvriscsi.run",
        "t=\"iqn.$$.local.krix:BBB\"\n"
        "echo \"127.0.0.1:41235,1 $t\" > \"$dir/iscsiadm.discovery.out\"\n"
        "echo \"tcp: [7] 127.0.0.1:41235,1 $t (non-flash)\" > \"$dir/iscsiadm.session.out\"\n"
        "printf '\\t\\t\\tAttached scsi disk loop\\t\\tState: running\\n' > "
        "\"$dir/iscsiadm.disk.out\"\n" +
            hook);
    const struct {
        const char *client, *text;
    } rows[] = {{"", "Unable to get iSCSI mount point for the saveset '4242/77'."},
                {"client1", "Unable to mount the disk."}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        free(recover_state_get()->client);
        recover_state_get()->client = strdup(row.client);
        unlink((tools_ + "/qvriscsi.pid").c_str());
        int fds[2];
        ASSERT_EQ(bbb_iscsi_create_port_pipe(fds), nullptr);
        const std::string program = tools_ + "/qvriscsi", fd = std::to_string(fds[1]);
        char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("-P"),
                        const_cast<char *>(fd.c_str()), nullptr};
        attr *attrs = nullptr;
        attrlist_set(&attrs, "*BBB_FS_TYPE", "ext4");
        const std::string s = said(
            [&] { EXPECT_EQ(bbb_iscsi_start_and_mount(argv, "4242/77", "pw", fds, attrs), 0); });
        attrlist_free(attrs);
        close(fds[0]);
        EXPECT_NE(s.find(row.text), std::string::npos) << s;
        EXPECT_EQ(s.find("Disk is mounted at"), std::string::npos) << s;
        // The session file names the target for the unmount that stops it.
        int port = 0, pid = 0;
        EXPECT_EQ(bbb_iscsi_read_session_file("4242/77", &port, &pid), 1);
        const pid_t target = static_cast<pid_t>(
            atoi(testutil::read_file(tools_ + "/qvriscsi.pid").c_str()));
        ASSERT_GT(target, 0);
        kill(target, SIGTERM);
        waitpid(target, nullptr, 0);
    }
}

// As root: an ext4 image served by the target stand-in, "attached" as a
// disk that the mount stand-in loop-mounts read-only, and the files listed
// for recovery copied out of it; names, modes, links and sha256 of the copy
// equal the image's, and the unmount stops the target.
TEST_F(ImageMount, RealImageMountedCopiedOutAndUnmounted)
{
    if (geteuid() != 0 || !exists("/sbin/mke2fs") || !exists("/dev/loop1"))
        GTEST_SKIP() << "needs root, mke2fs and a loop device";
    const std::string content = dir_ + "/content", image = dir_ + "/image.ext4";
    int status = -1;
    testutil::run_output("mkdir -p '" + content + "/sub/empty' && printf 'one\\n' > '" + content +
                             "/one' && head -c 3000000 /dev/urandom > '" + content +
                             "/sub/big' && chmod 0604 '" + content + "/sub/big' && ln -s ../one '" +
                             content + "/sub/up' && ln -s /etc '" + content + "/etc' && mkfifo '" +
                             content + "/sub/pipe' && /sbin/mke2fs -F -q -t ext4 -d '" + content +
                             "' '" + image + "' 16M 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    // The disk the initiator reports is a loop device; the mount stand-in
    // mounts the image on the mount point as the real disk would be.
    put(root_ + "/bin/mount", "#!/bin/sh\nR='" + root_ + "'\necho \"mount $*\" >> \"$R/calls\"\n" +
                                  "/bin/mount -o ro '" + image + "' \"$2\" || exit 32\n" +
                                  "echo \"$1 $2 ext4 ro 0 0\" >> \"$R/etc/mtab\"\n");
    put(root_ + "/bin/umount",
        "#!/bin/sh\nR='" + root_ + "'\necho \"umount $*\" >> \"$R/calls\"\n" +
            "/bin/umount \"$@\" || exit 32\n" +
            "awk -v m=\"$2\" '$2 != m' \"$R/etc/mtab\" > \"$R/etc/mtab.new\"\n" +
            "mv \"$R/etc/mtab.new\" \"$R/etc/mtab\"\n");
    sys_->mtab("");
    put(tools_ + "/getsebool.out", "nis_enabled --> on\n");
    put(tools_ + "/qvriscsi.port", "41234");
    int fds[2];
    ASSERT_EQ(bbb_iscsi_create_port_pipe(fds), nullptr);
    const std::string program = tools_ + "/qvriscsi", fd = std::to_string(fds[1]);
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("-P"),
                    const_cast<char *>(fd.c_str()), nullptr};
    // The initiator's answers name the target of the process that starts:
    // written by the target stand-in's hook before it sends its port.
    const std::string hook = testutil::read_file(tools_ + "/qvriscsi.run");
    put(tools_ + "/qvriscsi.run",
        "t=\"iqn.$$.local.krix:BBB\"\n"
        "echo \"127.0.0.1:41234,1 $t\" > \"$dir/iscsiadm.discovery.out\"\n"
        "echo \"tcp: [7] 127.0.0.1:41234,1 $t (non-flash)\" > \"$dir/iscsiadm.session.out\"\n"
        "printf '\\t\\t\\tAttached scsi disk loop\\t\\tState: running\\n' > "
        "\"$dir/iscsiadm.disk.out\"\n" +
            hook);
    attr *attrs = nullptr;
    attrlist_set(&attrs, "*BBB_FS_TYPE", "ext4");
    std::string s = said(
        [&] { EXPECT_EQ(bbb_iscsi_start_and_mount(argv, "4242/77", "pw", fds, attrs), 1); });
    attrlist_free(attrs);
    EXPECT_EQ(sys_->calls(), "mount /dev/loop1 " + point_ + " -o ro\n") << s;
    close(fds[0]);
    ASSERT_TRUE(exists(point_ + "/one")) << s;
    EXPECT_TRUE(exists(tmp_ + "/iscsi_4242_77"));
    EXPECT_STREQ(getenv("g_pwdenctd"), "");
    s = said([] { EXPECT_EQ(bbb_is_image_mounted("4242/77"), 1); });

    bbb_options *o = bbb_alloc_options();
    o->saveset_name = strdup("/data");
    o->ssid = strdup("4242/77");
    o->destination = strdup((dir_ + "/restore").c_str());
    o->overwrite_mode = 2;
    o->input_file = strdup((dir_ + "/list").c_str());
    put(dir_ + "/list", "/data/one\n/data/sub\n/data/etc\n../../etc/x\n");
    s = said([&] { EXPECT_EQ(bbb_file_level_recover(o, "4242/77"), 0); });
    EXPECT_NE(s.find("Unable to construct the recovery list from input file."), std::string::npos)
        << s;
    EXPECT_FALSE(exists(dir_ + "/restore"));
    put(dir_ + "/list", "/data/one\n/data/sub\n/data/etc\n");
    s = said([&] { EXPECT_EQ(bbb_file_level_recover(o, "4242/77"), 1); });
    EXPECT_NE(s.find("Unable to recover this special file (fifo)"), std::string::npos) << s;
    EXPECT_STREQ(o->mount_path, point_.c_str());
    bbb_free_options(o);
    const std::string tree =
        "find . ! -name pipe ! -path './lost+found*' -printf '%p %y %m %l\\n' | LC_ALL=C sort && "
        "find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum";
    const std::string want = testutil::run_output("cd '" + point_ + "' && " + tree);
    EXPECT_EQ(testutil::run_output("cd '" + dir_ + "/restore/data' && " + tree), want) << s;
    EXPECT_FALSE(exists(dir_ + "/restore/data/sub/pipe"));

    s = said([] { EXPECT_EQ(bbb_iscsi_unmount_and_stop("4242/77"), 1); });
    EXPECT_FALSE(exists(point_)) << s;
    EXPECT_EQ(testutil::read_file(tools_ + "/qvriscsi.ended"), "term\n");
    EXPECT_FALSE(exists(tmp_ + "/iscsi_4242_77"));
}
}  // namespace mount_test
