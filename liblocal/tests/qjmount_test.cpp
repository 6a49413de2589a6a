// The mount table, save-set names, disk usage against du, and the system description.
#include "liblocal/fs/qjmount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "testutil/fresh_process.h"
#include "testutil/in_child.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"

namespace {

std::string make_tmpdir()
{
    return testutil::make_temp_dir("qjmount.");
}

// The stream is a temporary, so the text is flushed and the file closed before chmod runs and
// before the caller goes on to read it. An existing file is truncated and rewritten in place. The
// mode is set by chmod because the umask would take bits away from a mode given at creation.
void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

using testutil::read_file;

std::string run(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

// Gives each test a temporary directory as the root under which the library looks for its tables
// and tools. A test therefore decides what getfstab, sysdesc and the others find by writing files
// below root before it calls them.
class QjMountTest : public ::testing::Test {
protected:
    testutil::ScopedSysroot sysroot;
    void SetUp() override
    {
        root = make_tmpdir();
        ASSERT_FALSE(root.empty());
        // Parents stand before their children, /usr before /usr/bin, because mkdir makes one level
        // at a time.
        for (const char *d : {"/etc", "/usr", "/usr/bin", "/usr/sbin", "/dev"})
            mkdir((root + d).c_str(), 0755);
        qj_set_sysroot(root);
    }
    void TearDown() override
    {
        // The library is pointed away from the directory before the directory is deleted.
        qj_set_sysroot("");
        run("rm -rf '" + root + "'");
    }
    std::string root;
};

// Compares the mount point as plain text and returns the first match, or null for no match or an
// empty list. The node still belongs to the shared list, so the result must not be used after
// donefstab.
const fstab_node *find_dir(const fstab_node *list, const char *dir)
{
    for (; list; list = list->next)
        if (strcmp(list->mnt.mnt_dir, dir) == 0)
            return list;
    return nullptr;
}

TEST_F(QjMountTest, ListHoldsMountedEntriesUnderTheirMountedNames)
{
    const std::string link = root + "/dev/by-label";
    // The link dangles, as /dev/sde1 need not exist. fstab will name the link and mtab its target,
    // so the two lines can be paired only through the text stored in the link.
    ASSERT_EQ(symlink("/dev/sde1", link.c_str()), 0);
    // Each line is a different case: the same device and directory in both tables, the same
    // directory under another device, the same device at another directory, a device that is not
    // mounted, and the symlink. The trailing slash of /data/ must not stop it from matching /data.
    write_file(root + "/etc/fstab", "# comment\n"
                                    "/dev/sda1 / ext4 defaults 0 1\n"
                                    "/dev/sdb1 /data/ ext4 defaults 0 2\n"
                                    "/dev/sdc1 /old xfs defaults 0 0\n"
                                    "/dev/sdd1 /notmounted ext4 defaults 0 0\n" +
                                        link + " /lnk ext4 noauto\n");
    write_file(root + "/etc/mtab", "/dev/sda1 / ext4 rw,relatime 0 0\n"
                                   "/dev/mapper/old /data ext4 rw 0 0\n"
                                   "/dev/mapper/vg-data /data ext4 rw,noatime 0 0\n"
                                   "/dev/sdc1 /new xfs rw 0 0\n"
                                   "/dev/sde1 /elsewhere ext3 ro 0 0\n"
                                   "proc /proc proc rw 0 0\n");
    // Starting from -1 makes the later check for 0 prove that getfstab stored a code.
    int32_t err = -1;
    const fstab_node *list = getfstab(&err);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(err, 0);

    // Reverse file order, unmounted entries gone.
    std::vector<std::string> dirs;
    for (const fstab_node *n = list; n; n = n->next)
        dirs.push_back(n->mnt.mnt_dir);
    // Five fstab lines give four nodes. /notmounted has no partner in mtab and is dropped, and
    // proc, which stands in mtab alone, adds nothing.
    EXPECT_EQ(dirs, (std::vector<std::string>{"/elsewhere", "/new", "/data", "/"}));

    const fstab_node *root_fs = find_dir(list, "/");
    ASSERT_NE(root_fs, nullptr);
    EXPECT_STREQ(root_fs->mnt.mnt_opts, "rw,relatime");
    // The node mixes both tables: the options rw,relatime come from mtab, while pass number 1
    // comes from fstab, where mtab has 0.
    EXPECT_EQ(root_fs->mnt.mnt_passno, 1);
    EXPECT_EQ(root_fs->prev_mnt_dir, nullptr);

    // Same mount point, other device: the later mounted line wins.
    const fstab_node *data = find_dir(list, "/data");
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->mnt.mnt_fsname, "/dev/mapper/vg-data");
    EXPECT_STREQ(data->mnt.mnt_opts, "rw,noatime");
    // fstab says /data/ and mtab /data. A difference of the trailing slash alone does not count as
    // a move, so no previous directory is recorded.
    EXPECT_EQ(data->prev_mnt_dir, nullptr);

    const fstab_node *moved = find_dir(list, "/new");
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved->mnt.mnt_fsname, "/dev/sdc1");
    ASSERT_NE(moved->prev_mnt_dir, nullptr);
    // The device is the same in both tables but the directory differs, so mnt_dir is the mounted
    // place and prev_mnt_dir keeps the one from fstab.
    EXPECT_STREQ(moved->prev_mnt_dir, "/old");

    // A link whose target text is the mounted device.
    const fstab_node *linked = find_dir(list, "/elsewhere");
    ASSERT_NE(linked, nullptr);
    EXPECT_STREQ(linked->prev_mnt_dir, "/lnk");
    EXPECT_STREQ(linked->mnt.mnt_type, "ext3");
    EXPECT_STREQ(linked->mnt.mnt_opts, "ro");
    donefstab();
}

TEST_F(QjMountTest, SharedListIsCountedAndReadAgainAfterRelease)
{
    write_file(root + "/etc/fstab", "/dev/sda1 / ext4 defaults 0 1\n");
    write_file(root + "/etc/mtab", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /b ext4 rw 0 0\n");
    const std::string dbg = root + "/debug.txt";
    dfopen(dbg.c_str());

    int32_t err;
    const fstab_node *a = getfstab(&err);
    ASSERT_NE(a, nullptr);
    write_file(root + "/etc/fstab",
               "/dev/sda1 / ext4 defaults 0 1\n/dev/sdb1 /b ext4 defaults 0 2\n");
    // /dev/sdb1 was in mtab from the start, so reading the enlarged fstab would add a second node.
    // The same pointer with no next node shows that the second call just raised the count.
    const fstab_node *b = getfstab(&err);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->next, nullptr);  // not read again while referenced
    // Two gets need two releases. The count is back at zero after the second, and from then on a
    // changed table may replace the list.
    donefstab();
    donefstab();
    const fstab_node *c = getfstab(&err);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->next, nullptr);  // read again
    donefstab();
    donefstab();  // one too many
    // The debug file is closed before it is read back, so the message cannot still be waiting in a
    // buffer.
    dfclose();
    EXPECT_NE(read_file(dbg).find("donefstab() refFstab was less than zero, -1\n"),
              std::string::npos);
    // The count stayed at 0: one get and one release free the list again.
    ASSERT_NE(getfstab(&err), nullptr);
    donefstab();
}

// With neither table there, the code for fstab is given, so fstab is looked at first. Once it
// exists, the missing mtab gets its own code. A null result takes no reference, hence no donefstab
// here.
TEST_F(QjMountTest, UnreadableTablesGiveTheirCodes)
{
    int32_t err = 0;
    EXPECT_EQ(getfstab(&err), nullptr);
    EXPECT_EQ(err, QJ_FSTAB_NO_FSTAB);
    write_file(root + "/etc/fstab", "/dev/sda1 / ext4 defaults 0 1\n");
    EXPECT_EQ(getfstab(&err), nullptr);
    EXPECT_EQ(err, QJ_FSTAB_NO_MTAB);
}

// Opens of the files in a directory, by name, since the watch began.
class OpenCounter {
public:
    // IN_NONBLOCK lets take() stop when the queue is empty instead of waiting for the next open.
    // IN_CLOEXEC keeps the descriptor out of programs that a test starts.
    explicit OpenCounter(const std::string &dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;
    bool ok() const { return fd_ >= 0; }
    // The opens seen since the last call.
    std::map<std::string, int> take()
    {
        std::map<std::string, int> opens;
        // Events are read in place through a cast pointer, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buf[4096];
        // One read may return several events, and more may wait than fit the buffer. The outer
        // loop reads until read fails on the empty queue, which also clears it for the next call.
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                // An event for the directory itself carries no name and has len 0, so it is not
                // counted.
                if (e->len)
                    ++opens[e->name];
                // A name of len bytes, padding included, follows each fixed header. For fstab that
                // is a 16-byte header and a 16-byte name field, so the next event starts 32 bytes
                // on.
                at += static_cast<ssize_t>(sizeof *e + e->len);
            }
        return opens;
    }

private:
    int fd_;
};

// Sets a file's times to a day long past, as a table's are that nobody touched.
void age(const std::string &path)
{
    // Access and modification time are both set. The change time cannot be set this way: the
    // kernel moves it to the present, which is why a rewritten and aged table can still be told
    // from the old one.
    const timespec t[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
    // A failed ASSERT leaves this helper alone; the calling test is marked as failed but runs on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

using Opens = std::map<std::string, int>;

TEST_F(QjMountTest, TablesAreReadAgainOnlyWhenTheyChange)
{
    const std::string fstab = root + "/etc/fstab", mtab = root + "/etc/mtab";
    write_file(fstab, "/dev/sda1 / ext4 defaults 0 1\n/dev/sdb1 /b ext4 defaults 0 2\n");
    write_file(mtab, "/dev/sda1 / ext4 rw 0 0\n/dev/sdc1 /c ext4 rw 0 0\n");
    age(fstab);
    age(mtab);
    // The counter starts after the tables are written, since write_file opens them too and those
    // opens would be counted.
    OpenCounter opens(root + "/etc");
    ASSERT_TRUE(opens.ok());

    int32_t err = -1;
    const fstab_node *a = getfstab(&err);
    ASSERT_NE(a, nullptr);
    // fstab has / and /b, mtab has / and /c. Just / is in both, so the list has one node.
    EXPECT_EQ(a->next, nullptr);
    donefstab();
    // count() on a map tells whether the name is present, so this asks for at least one open of
    // fstab, not exactly one.
    EXPECT_EQ(opens.take().count("fstab"), 1u);

    // Unchanged and released: the same list, no file opened.
    EXPECT_EQ(getfstab(&err), a);
    donefstab();
    EXPECT_EQ(opens.take(), Opens{});

    // Same size, same modification time, other bytes: only the change time tells.
    write_file(mtab, "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /b ext4 rw 0 0\n");
    age(mtab);
    const fstab_node *b = getfstab(&err);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(err, 0);
    ASSERT_NE(find_dir(b, "/b"), nullptr);
    donefstab();
    EXPECT_GE(opens.take()["mtab"], 1);

    // A table changed within the file times' resolution is read each time.
    write_file(mtab, "/dev/sda1 / ext4 rw 0 0\n");
    // The table is not aged this time, so its modification time is the present and a further write
    // could leave the same time behind.
    for (int i = 0; i < 2; ++i) {
        const fstab_node *c = getfstab(&err);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(find_dir(c, "/b"), nullptr);
        donefstab();
        // In the first pass the open made by write_file is counted as well. The second pass counts
        // just what getfstab opened, and so shows the repeated reading.
        EXPECT_GE(opens.take()["mtab"], 1) << i;
    }

    // Another table root is other tables.
    const std::string other = make_tmpdir();
    mkdir((other + "/etc").c_str(), 0755);
    write_file(other + "/etc/fstab", "/dev/sdb1 /b ext4 defaults 0 2\n");
    write_file(other + "/etc/mtab", "/dev/sdb1 /b ext4 rw 0 0\n");
    // The root is switched while the lists of the first one may still be kept, so the answer has
    // to depend on the root and not on file times alone.
    qj_set_sysroot(other);
    const fstab_node *d = getfstab(&err);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->mnt.mnt_dir, "/b");
    donefstab();
    // TearDown removes root but knows nothing of this second directory.
    run("rm -rf '" + other + "'");
}

TEST_F(QjMountTest, EmptyListIsKeptToo)
{
    const std::string fstab = root + "/etc/fstab", mtab = root + "/etc/mtab";
    write_file(fstab, "/dev/sdb1 /b ext4 defaults 0 2\n");
    write_file(mtab, "/dev/sda1 / ext4 rw 0 0\n");
    age(fstab);
    age(mtab);
    OpenCounter opens(root + "/etc");
    ASSERT_TRUE(opens.ok());
    int32_t err = -1;
    // Null with code 0 means that both tables were read and share no entry; a failure would be
    // null with a code. No reference is held after either, so donefstab is not called.
    EXPECT_EQ(getfstab(&err), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(opens.take().count("mtab"), 1u);
    EXPECT_EQ(getfstab(&err), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(opens.take(), Opens{});

    write_file(mtab, "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /b ext4 rw 0 0\n");
    age(mtab);
    const fstab_node *list = getfstab(&err);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->mnt.mnt_dir, "/b");
    donefstab();
}

// The kernel's table, as /etc/mtab is on Linux: a mount or an unmount made
// after the list was read shows in the next one, in a forked process too.
TEST_F(QjMountTest, KernelTableChangesShowInTheNextList)
{
    const std::string point = root + "/m";
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    const std::string fstab = root + "/etc/fstab";
    write_file(fstab, "krixtest-m " + point + " tmpfs defaults 0 0\n");
    age(fstab);
    // /proc/self is resolved by whichever process opens it, so after the fork the child reads the
    // mounts of its own namespace through the same link.
    ASSERT_EQ(symlink("/proc/self/mounts", (root + "/etc/mtab").c_str()), 0);
    int32_t err = -1;
    EXPECT_EQ(getfstab(&err), nullptr);  // the parent's watch, which the child shares
    EXPECT_EQ(err, 0);

    // A failed EXPECT in a forked child would not reach the parent's result, so the child returns
    // a word or sentence for the parent to judge.
    const std::string r = in_child([&]() -> std::string {
        // The child gets its own mount namespace. Mounts there may still be shared with the old
        // one, so all of them are made private first; otherwise the test's tmpfs could appear
        // outside.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            return "skip";
        OpenCounter opens(root + "/etc");
        int32_t e = -1;
        if (getfstab(&e) != nullptr || e != 0)
            return "listed before the mount";
        // mtab is a link to a file outside this directory, so its opens are not seen here, and the
        // open of fstab stands for one reading of the tables. Exactly one shows that the child did
        // not rely on the list inherited from its parent.
        if (opens.take()["fstab"] != 1)
            return "the child used the parent's watch";
        if (getfstab(&e) != nullptr || !opens.take().empty())
            return "read again while unchanged";
        if (mount("krixtest-m", point.c_str(), "tmpfs", 0, "size=64k") != 0)
            return "skip";
        const fstab_node *list = getfstab(&e);
        // This is worked out before donefstab, because the nodes may not be read once the
        // reference is given back.
        const bool listed = list && point == list->mnt.mnt_dir && !list->next;
        if (list)
            donefstab();
        const fstab_node *again = getfstab(&e);
        if (again)
            donefstab();
        // The first call after the mount has to read the tables and the second must not, so
        // together they make one open and return the same pointer.
        const bool kept = again == list && opens.take()["fstab"] == 1;
        // The verdicts are kept in variables and reported later, so that the file system is
        // unmounted whichever check fails.
        umount(point.c_str());
        const fstab_node *after = getfstab(&e);
        if (after)
            donefstab();
        if (!listed)
            return "the mount is not listed";
        if (!kept)
            return "read again after the mount while unchanged";
        return after ? "the unmount is not seen" : "ok";
    });
    if (r == "skip")
        GTEST_SKIP() << "mount namespaces or mounts are not permitted here";
    EXPECT_EQ(r, "ok");
}

TEST(QjMountNames, LocalSavesets)
{
    // Type and options can each rule an entry out: ext4 is local with rw but not with nobind,
    // ignore or nobackups. Types are refused in other spellings as well, as NFS4 and Proc show,
    // and an empty option string is accepted.
    struct {
        const char *type, *opts;
        int local;
    } cases[] = {
        {"ext4", "rw", 1},       {"xfs", "", 1},           {"ext4", "rw,nobind", 0},
        {"ext4", "ignore", 0},   {"ext4", "nobackups", 0}, {"tmpfs", "rw", 0},
        {"NFS4", "rw", 0},       {"nfs", "rw", 0},         {"cgroup2", "rw", 1},
        {"rpc_pipefs", "rw", 0}, {"Proc", "rw", 0},
    };
    for (const auto &c : cases) {
        // All other fields stay zero or null, so both functions have to manage with type and
        // options.
        fstab_node n{};
        n.mnt.mnt_type = const_cast<char *>(c.type);
        n.mnt.mnt_opts = const_cast<char *>(c.opts);
        EXPECT_EQ(is_local_saveset(&n), c.local) << c.type << " " << c.opts;
        EXPECT_EQ(is_mntpt_saveset(&n), 0);
    }
}

TEST(QjMountNames, WindowsSavesetKinds)
{
    // The kinds overlap and differ in how they compare. "system db:" matches in lower case, but
    // the roles and features name is a fake path in capitals alone. "C:" is no Windows name until
    // a backslash follows, and the VSS text counts even in the middle of a path.
    struct {
        const char *name;
        int ow, sow, windows, ossr, wrf, snapvss, fake;
    } cases[] = {
        {"SYSTEM STATE:", 1, 0, 0, 0, 0, 0, 0},
        {"system db:\\x", 1, 0, 0, 0, 0, 0, 0},
        {"DISASTER_RECOVERY:\\", 1, 0, 1, 1, 0, 0, 0},
        {"VSS SYSTEM BOOT:\\", 0, 1, 0, 0, 0, 0, 1},
        {"Windows Roles and Features:\\", 0, 1, 0, 0, 1, 0, 0},
        {"WINDOWS ROLES AND FEATURES:\\", 0, 1, 0, 0, 1, 0, 1},
        {"APPLICATIONS:\\SQL", 0, 0, 0, 0, 0, 1, 0},
        {"C:\\data", 0, 0, 1, 0, 0, 0, 0},
        {"C:", 0, 0, 0, 0, 0, 0, 0},
        {"\\\\host\\share", 0, 0, 1, 0, 0, 0, 0},
        {"/usr/VSS OTHER", 0, 0, 0, 0, 0, 0, 1},
        {"/usr", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_ow_saveset(c.name), c.ow) << c.name;
        EXPECT_EQ(is_sow_saveset(c.name), c.sow) << c.name;
        EXPECT_EQ(is_windows_saveset(c.name), c.windows) << c.name;
        EXPECT_EQ(is_ossr_saveset(c.name), c.ossr) << c.name;
        EXPECT_EQ(is_WRF_saveset(c.name), c.wrf) << c.name;
        EXPECT_EQ(is_snapvss_saveset(c.name), c.snapvss) << c.name;
        EXPECT_EQ(is_sow_fake_path(c.name), c.fake) << c.name;
    }
    // A null name belongs to no kind; it is answered with 0.
    EXPECT_EQ(is_ow_saveset(nullptr), 0);
    EXPECT_EQ(is_windows_saveset(nullptr), 0);
    EXPECT_EQ(is_sow_fake_path(nullptr), 0);
    EXPECT_EQ(is_winvane_client(), 0);
}

TEST(QjMountNames, ClientOsTypes)
{
    EXPECT_EQ(get_client_os_type("Linux"), 24);
    EXPECT_EQ(get_client_os_type("linux"), -1);
    EXPECT_EQ(get_client_os_type("NetWareOS"), 10);
    EXPECT_EQ(get_client_os_type(nullptr), -1);
    for (int i = 1; i <= 27; ++i)
        EXPECT_EQ(get_client_os_type(get_client_os_type_string(i)), i == 29 ? 10 : i) << i;
    // Numbers 10 and 29 share the name NetWareOS, and looking the name up gives 10. The way from
    // number to name and back therefore holds for 1 to 27 but not for 29.
    EXPECT_STREQ(get_client_os_type_string(29), "NetWareOS");
    EXPECT_STREQ(get_client_os_type_string(28), "OS Unknown");
    EXPECT_STREQ(get_client_os_type_string(0), "OS Unknown");
    EXPECT_STREQ(get_client_os_string(), "Linux");
    EXPECT_EQ(is_nt_OS("Windows NT Server on Intel"), 1);
    EXPECT_EQ(is_nt_OS("Windows XP Workstation on Intel Itanium"), 1);
    EXPECT_EQ(is_nt_OS("windows NT Server on Intel"), 0);
    EXPECT_EQ(is_nt_OS(nullptr), 0);
}

TEST_F(QjMountTest, DiskUsageAgreesWithDuAndStopsOnLinkLoops)
{
    const std::string d = root + "/tree";
    mkdir(d.c_str(), 0755);
    mkdir((d + "/sub").c_str(), 0755);
    write_file(d + "/a", std::string(1000, 'a'));
    write_file(d + "/sub/b", std::string(5000, 'b'));
    // The 77 bytes of .qvr are counted when the second argument is 0 and left out when it is 1.
    write_file(d + "/.qvr", std::string(77, 'q'));

    // A start value of 1 would show in the result if the function added to the total instead of
    // setting it.
    uint64_t total = 1;
    ASSERT_EQ(qj_diskusage((d + "/a").c_str(), 0, &total), 0);
    EXPECT_EQ(total, 1000u);

    struct stat top;
    ASSERT_EQ(stat(d.c_str(), &top), 0);
    // du counts the top directory itself; qj_diskusage counts what is below it.
    const uint64_t du = std::stoull(run("du -sb '" + d + "' | cut -f1"));
    ASSERT_EQ(qj_diskusage(d.c_str(), 0, &total), 0);
    // What remains is 1000 + 5000 + 77 bytes of files plus the size of the directory sub, which
    // depends on the file system. That is why du is asked instead of writing down a number.
    EXPECT_EQ(total, du - static_cast<uint64_t>(top.st_size));
    ASSERT_EQ(qj_diskusage(d.c_str(), 1, &total), 0);
    EXPECT_EQ(total, du - static_cast<uint64_t>(top.st_size) - 77);

    // Links back up the tree: each entry reached is counted once per path,
    // and the walk ends.
    ASSERT_EQ(symlink("..", (d + "/sub/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (d + "/self").c_str()), 0);
    ASSERT_EQ(qj_diskusage(d.c_str(), 1, &total), 0);
    // How often the files are met depends on how far the links are followed, so the test asks just
    // for more than the 6000 bytes of a and b.
    EXPECT_GT(total, 6000u);

    // A missing path gives a negative result and also clears the total left from the call before.
    EXPECT_LT(qj_diskusage((root + "/missing").c_str(), 0, &total), 0);
    EXPECT_EQ(total, 0u);
}

TEST_F(QjMountTest, SystemDescription)
{
    if (!testutil::in_fresh_process())  // the description is made once per process
        return;
    write_file(root + "/usr/bin/lsb_release", "#!/bin/sh\necho '\"Test Linux 1.0 (krix)\"'\n",
               0755);
    // The one entry is /, which is a real file system on any host, so space_used has something to
    // measure.
    write_file(root + "/etc/fstab", "/dev/sda1 / ext4 defaults 0 1\n");
    write_file(root + "/etc/mtab", "/dev/sda1 / ext4 rw 0 0\n");

    sysdesc_t d;
    EXPECT_EQ(sysdesc(&d), 0);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    EXPECT_STREQ(d.arch, u.machine);
    EXPECT_STREQ(d.kernel_arch, u.machine);
    EXPECT_STREQ(d.cpu_type, u.machine);
    EXPECT_STREQ(d.machine_type, "server");
    // The tool prints its text inside double quotes, and the description comes without them.
    EXPECT_STREQ(d.os_desc, "Test Linux 1.0 (krix)");
    EXPECT_STREQ(d.client_os_type, "Linux");
    EXPECT_EQ(d.num_disks, -1);
    EXPECT_EQ(d.reserved, -1);
    EXPECT_EQ(d.num_processors, static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(d.space_used, 0u);
    const std::string meminfo = run("awk '/^MemTotal:/ {print $2}' /proc/meminfo");
    // The kernel gives MemTotal in units of 1024 bytes and total_memory is in bytes, so it is
    // divided before the comparison.
    EXPECT_EQ(d.total_memory / 1024, std::stoull(meminfo));

    // The description released its reference: the tables are read again.
    write_file(root + "/etc/fstab",
               "/dev/sda1 / ext4 defaults 0 1\n/dev/sdb1 /b ext4 defaults 0 1\n");
    write_file(root + "/etc/mtab", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /b ext4 rw 0 0\n");
    int32_t err;
    const fstab_node *list = getfstab(&err);
    ASSERT_NE(list, nullptr);
    // Had sysdesc kept its reference, getfstab would return the old list with one node. The second
    // node proves that the tables were read anew.
    EXPECT_NE(list->next, nullptr);
    donefstab();
}

// A description handed down by the starting program is taken as it is, and
// lsb_release does not run; an empty entry is no description. (The
// description is kept per process: one case per test.)
class HandedDownDescription : public QjMountTest,
                              public ::testing::WithParamInterface<const char *> {
protected:
    // The variable is removed so that it cannot reach a later test. This override replaces the
    // fixture's own TearDown, which must be called by name to reset the root and delete the
    // directory.
    void TearDown() override
    {
        unsetenv(SYSDESC_OS_ENV);
        QjMountTest::TearDown();
    }
};

TEST_P(HandedDownDescription, TakenInsteadOfLsbRelease)
{
    if (!testutil::in_fresh_process())  // the description is made once per process
        return;
    // The substitute lsb_release creates this file when it runs, so its presence tells afterwards
    // whether the tool was started.
    const std::string ran = root + "/lsb_ran";
    write_file(root + "/usr/bin/lsb_release",
               "#!/bin/sh\ntouch '" + ran + "'\necho 'Own Linux 3.0'\n", 0755);
    write_file(root + "/etc/fstab", "");
    write_file(root + "/etc/mtab", "");
    // The variable must be set before the first sysdesc call, as a description once made is kept.
    ASSERT_EQ(setenv(SYSDESC_OS_ENV, GetParam(), 1), 0);
    sysdesc_t d;
    EXPECT_EQ(sysdesc(&d), 0);
    const bool given = *GetParam() != '\0';
    EXPECT_STREQ(d.os_desc, given ? GetParam() : "Own Linux 3.0");
    EXPECT_STREQ(sysdesc_os_description(), d.os_desc);
    EXPECT_EQ(access(ran.c_str(), F_OK) == 0, !given) << "lsb_release runs only without one";
}

// Test names may not contain quotes or spaces and must differ, so the names come from whether the
// text is empty. The quotes in the first value are expected back unchanged, unlike those printed
// by lsb_release.
INSTANTIATE_TEST_SUITE_P(Entries, HandedDownDescription,
                         ::testing::Values("\"Handed Linux 2.0\" (quoted as given)", ""),
                         [](const auto &info) { return *info.param ? "Given" : "Empty"; });

TEST_F(QjMountTest, ReleaseFileAndUnameFallback)
{
    if (!testutil::in_fresh_process())  // the description is made once per process
        return;
    write_file(root + "/etc/fstab", "");
    write_file(root + "/etc/mtab", "");
    sysdesc_t d;
    sysdesc(&d);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // The root has neither lsb_release nor a release file, so the text is put together from the
    // system name and the release of uname.
    EXPECT_EQ(std::string(d.os_desc), std::string(u.sysname) + " " + u.release);
    // An empty result is tried again on the next call.
    write_file(root + "/etc/redhat-release", "Red Hat Enterprise Linux release 9.2 (Plow)\n");
    sysdesc(&d);
    EXPECT_STREQ(d.os_desc, "Red Hat Enterprise Linux release 9.2 (Plow)");
    EXPECT_EQ(d.space_used, 0u);
}

TEST_F(QjMountTest, HypervisorName)
{
    // The search ignores case and goes past the first line, as the last case shows. A product name
    // that is not recognised becomes "<n/a>".
    struct {
        const char *output;
        const char *expected;
    } cases[] = {
        {"VMware Virtual Platform\n", "VMware"},
        {"Virtual Machine\n", "Hyper-V"},
        {"Standard PC (Q35 + ICH9, 2009)\n", "<n/a>"},
        {"first line\nvmware\n", "VMware"},
    };
    const std::string tool = root + "/usr/sbin/dmidecode";
    for (const auto &c : cases) {
        // The script fails unless it gets exactly the expected two arguments, so a wrong call
        // cannot pass. The output serves as printf's format, so a new case with a percent sign
        // would have to double it.
        write_file(tool,
                   std::string("#!/bin/sh\n[ \"$1 $2\" = '-s system-product-name' ] || exit 1\n"
                               "printf '") +
                       c.output + "'\n",
                   0755);
        char *out = nullptr;
        EXPECT_EQ(get_client_os_vm_string(&out), nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expected);
        free(out);
    }
    write_file(tool, "#!/bin/sh\nexit 0\n", 0755);
    // The pointer starts as something other than null, so the check below proves that an empty
    // output sets it to null.
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(get_client_os_vm_string(&out), nullptr);
    EXPECT_EQ(out, nullptr);
    // With nowhere to put the name the call returns an error record, which the caller owns and
    // releases with msg_free.
    errinfo *e = get_client_os_vm_string(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 52000);
    EXPECT_EQ(e->structext.id, 167073);
    msg_free(e);
}

TEST(QjMountSystem, SelinuxAnswerIsSharedByAllThreads)
{
    // The first answer is taken before the threads start, and each thread has to get the same one.
    const int first = qj_is_selinux_enabled();
    EXPECT_TRUE(first == 0 || first == 1);
    std::vector<std::thread> threads;
    std::atomic<int> differ{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (qj_is_selinux_enabled() != first)
                differ++;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(differ.load(), 0);
}

TEST_F(QjMountTest, WriteTrackerIsAlwaysSupported)
{
    const std::string dbg = root + "/debug.txt";
    // Debug is global to the process, so its value is put back for the tests that follow.
    const int32_t saved = Debug;
    Debug = 5;
    dfopen(dbg.c_str());
    EXPECT_EQ(is_bbb_supported_os(), 1);
    EXPECT_EQ(is_bbb_supported_os(), 1);
    dfclose();
    Debug = saved;
    const std::string text = read_file(dbg);
    const std::string line =
        "Writetracking Driver not found. Only full backups shall be supported on this host\n";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    // Two calls were made, and a search from just past the first hit finds no second line.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos);  // examined once
}

}  // namespace
