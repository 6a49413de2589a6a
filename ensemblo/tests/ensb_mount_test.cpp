// The mount tool's runs against the Zvmount stand-in installed setuid root
// and run as postgres with an empty environment: version rules, the lockbox
// answered at its prompts, a real bind mount of the appliance's directory and
// its unmount, the faults, the mount information, and the mode change run
// without a shell.
#include <sched.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ensemblo/ensb_mount.h"
#include "liblocal/core/qjsyspaths.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

int mount_error_number(errinfo *err)
{
    return err ? err->structext.id : 0;
}

// The tool installed below a system root of its own, with an appliance tree.
struct Zvmount {
    std::string root = testutil::make_temp_dir("ensbmnt.");
    std::string bin = root + "/opt/ostrel/zvmount/bin";
    std::string tree = root + "/zv";
    std::string share = tree + "/hosts/zv1/fs/SU/client1/uuid1";
    spawn_user_context *postgres = nullptr;
    ensb_parms_t *parms = nullptr;

    explicit Zvmount(const std::string &version = "Zvmount version: 1.1.0.0-1",
                     const std::string &fault = "")
    {
        qj_set_sysroot(root);
        EXPECT_EQ(system(("mkdir -p " + bin + " " + share + " && chmod -R 0755 " + root +
                          " && cp " + ZVMOUNT + " " + bin + "/zvmount && chmod 4755 " + bin +
                          "/zvmount")
                             .c_str()),
                  0);
        // The modes after a mount are set by the host's find and chmod, looked up in this tree.
        const std::string usr_bin = root + "/usr/bin";
        EXPECT_EQ(system(("mkdir -p " + usr_bin + " && ln -s \"$(command -v find)\" " + usr_bin +
                          " && ln -s \"$(command -v chmod)\" " + usr_bin)
                             .c_str()),
                  0);
        std::ofstream(bin + "/zvmount.conf")
            << "state=" << tree << "\nversion=" << version << "\nfault=" << fault << "\n";
        std::ofstream(tree + "/hosts/zv1/users") << "ddboost pw-Right rw\n";
        postgres = build_spawn_user_context("postgres", static_cast<uid_t>(-1), 0, nullptr,
                                            nullptr);
        EXPECT_NE(postgres, nullptr);
        ensb_parms_create(&parms);
        ensb_mount_info_t *info = parms->mount_info;
        info->remote_host_name = strdup("zv1");
        info->remote_path_name = strdup("/SU/client1/uuid1");
        info->user = strdup("ddboost");
        info->password = strdup("pw-Right");
        info->mount_point = strdup((root + "/mnt").c_str());
        mkdir(info->mount_point, 0755);
        chown(info->mount_point, 101, 104);
        info->storage_unit_name = strdup("/SU/client1");
        info->directory_name = strdup("uuid1");
    }
    ~Zvmount()
    {
        umount2((root + "/mnt").c_str(), MNT_DETACH);
        free_spawn_user_context(postgres);
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
        qj_set_sysroot("");
    }
    std::string calls() const { return testutil::read_file(bin + "/calls.log"); }
};

// Mounts stay inside this test process.
bool private_mounts()
{
    static const bool ok = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ok;
}

TEST(EnsbMount, VersionRules)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct {
        const char *line;
        int number;
        int no_leading_slash;
    } rows[] = {
        {"Zvmount version: 1.1.0.0-1", 0, 0},
        {"Zvmount version: 7.7.0.0-1", 0, 1},
        {"Zvmount version: 7.4.2.0-9", 0, 0},
        {"Zvmount version: 8.0.0.0-1", 0, 0},
        {"Zvmount version: 7.5.0.0-1", 202801, 0},
        {"Zvmount version: 7.6.1.0-2", 202801, 0},
        {"Zvmount version: 1.0.9.9-9", 181958, 0},
        {"Zvmount build 7.7", 181958, 0},
        {"", 180060, 0},
    };
    for (auto &row : rows) {
        Zvmount tool(row.line);
        int no_leading_slash = 0;
        EXPECT_EQ(mount_error_number(
                      ensb_zvmount_verify_version(nullptr, tool.postgres, &no_leading_slash)),
                  row.number)
            << row.line;
        EXPECT_EQ(no_leading_slash, row.no_leading_slash) << row.line;
    }
}

TEST(EnsbMount, LockboxThenMountAndUnmount)
{
    if (geteuid() != 0 || !private_mounts())
        GTEST_SKIP() << "needs root and a private mount namespace";
    Zvmount tool;
    ensb_mount_info_t *info = tool.parms->mount_info;
    int present = -1;
    ASSERT_EQ(ensb_zvmount_query_lockbox(nullptr, info, tool.postgres, &present), nullptr);
    EXPECT_EQ(present, 0);
    // The mount is refused without a lockbox entry.
    EXPECT_EQ(mount_error_number(ensb_zvmount_mount_storage(nullptr, tool.parms, tool.postgres, 0)),
              182247);
    free(info->password);
    info->password = strdup("pw-Wrong");
    EXPECT_EQ(mount_error_number(ensb_zvmount_set_lockbox(nullptr, info, tool.postgres)), 182247);
    free(info->password);
    info->password = strdup("pw-Right");
    errinfo *set = ensb_zvmount_set_lockbox(nullptr, info, tool.postgres);
    ASSERT_EQ(set, nullptr) << set->text << tool.calls();
    ASSERT_EQ(ensb_zvmount_query_lockbox(nullptr, info, tool.postgres, &present), nullptr);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(tool.calls().find("pw-"), std::string::npos);

    std::ofstream(tool.share + "/on_appliance") << "from the appliance";
    ASSERT_EQ(ensb_zvmount_mount_storage(nullptr, tool.parms, tool.postgres, 0), nullptr);
    EXPECT_EQ(testutil::read_file(std::string(info->mount_point) + "/on_appliance"),
              "from the appliance");
    std::ofstream(std::string(info->mount_point) + "/by_script") << "written";
    ASSERT_EQ(ensb_zvmount_umount_storage(nullptr, tool.parms, tool.postgres), nullptr);
    EXPECT_EQ(testutil::read_file(tool.share + "/by_script"), "written");
    EXPECT_NE(access((std::string(info->mount_point) + "/on_appliance").c_str(), F_OK), 0);
    EXPECT_NE(tool.calls().find("mount -d zv1 -s /SU/client1 -o directory-name=uuid1 -o "
                                "security=lockbox -o allow-others=false " +
                                std::string(info->mount_point)),
              std::string::npos)
        << tool.calls();
    ASSERT_EQ(ensb_zvmount_remove_lockbox(nullptr, info, tool.postgres), nullptr);
    ASSERT_EQ(ensb_zvmount_query_lockbox(nullptr, info, tool.postgres, &present), nullptr);
    EXPECT_EQ(present, 0);
}

TEST(EnsbMount, FaultsOfTheTool)
{
    if (geteuid() != 0 || !private_mounts())
        GTEST_SKIP() << "needs root and a private mount namespace";
    {
        Zvmount tool("Zvmount version: 1.1.0.0-1", "mount-refused");
        ASSERT_EQ(ensb_zvmount_set_lockbox(nullptr, tool.parms->mount_info, tool.postgres),
                  nullptr);
        errinfo *err = ensb_zvmount_mount_storage(nullptr, tool.parms, tool.postgres, 0);
        ASSERT_EQ(mount_error_number(err), 182247);
        EXPECT_NE(std::string(err->text).find("Exit code: 32."), std::string::npos) << err->text;
    }
    {
        Zvmount tool("Zvmount version: 1.1.0.0-1", "umount-warning");
        ASSERT_EQ(ensb_zvmount_set_lockbox(nullptr, tool.parms->mount_info, tool.postgres),
                  nullptr);
        ASSERT_EQ(ensb_zvmount_mount_storage(nullptr, tool.parms, tool.postgres, 0), nullptr);
        errinfo *err = ensb_zvmount_umount_storage(nullptr, tool.parms, tool.postgres);
        ASSERT_EQ(mount_error_number(err), 182247);
        EXPECT_NE(std::string(err->text).find("warning"), std::string::npos) << err->text;
    }
    {
        // 7.7 takes the storage unit without its "/" and says so in its mount line.
        Zvmount tool("Zvmount version: 7.7.0.0-1");
        ensb_mount_info_t *info = tool.parms->mount_info;
        int no_leading_slash = 0;
        ASSERT_EQ(ensb_zvmount_verify_version(nullptr, tool.postgres, &no_leading_slash), nullptr);
        info->no_leading_slash = no_leading_slash;
        memmove(info->storage_unit_name, info->storage_unit_name + 1,
                strlen(info->storage_unit_name));
        ASSERT_EQ(ensb_zvmount_set_lockbox(nullptr, info, tool.postgres), nullptr);
        ASSERT_EQ(ensb_zvmount_mount_storage(nullptr, tool.parms, tool.postgres, 0), nullptr);
        EXPECT_NE(tool.calls().find("mount -d zv1 -s SU/client1 "), std::string::npos);
        EXPECT_EQ(ensb_zvmount_umount_storage(nullptr, tool.parms, tool.postgres), nullptr);
    }
}

// Tools in place of the stand-in, as scripts: each answers the two prompts
// and then ends its own way. Whatever the timing of its end, a line other than
// the expected ones fails the step, no confirmation fails it, and the password
// appears in no message and no log line, even when the tool echoes it.
TEST(EnsbMount, LockboxSetReadsTheToolToItsEnd)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string prompts = "printf 'Enter storage unit user password:'\nread a\n"
                                "printf '\\nEnter storage unit user password again to confirm:'\n"
                                "read b\nprintf '\\n'\n";
    struct {
        const char *name;
        const char *head;  // before the prompts
        const char *tail;  // after them
        int runs;
        int number;
        const char *in_text;
    } rows[] = {
        {"confirmed", "", "echo 'Lockbox entry set'\nexit 0\n", 3, 0, ""},
        {"an error after the confirmation", "",
         "printf 'Lockbox entry set\\nError: the lockbox is full\\n'\nexit 0\n", 60, 182247,
         "the lockbox is full"},
        {"no confirmation", "", "exit 0\n", 3, 182247, ""},
        {"a failing exit", "", "echo 'Lockbox entry set'\nexit 3\n", 3, 182247, "Exit code: 3."},
        {"its echo on", "/bin/stty echo\n", "echo 'Lockbox entry set'\nexit 0\n", 3, 182247,
         "******"},
        {"the password told back", "", "printf 'Error: %s.\\n' \"$a\"\nexit 1\n", 3, 182247,
         "Error: ******."},
    };
    // A run that fails leaves no descriptor behind.
    const int open_before = testutil::open_fd_count();
    for (auto &row : rows) {
        Zvmount tool;
        const std::string body = row.head + prompts + row.tail;
        std::ofstream(tool.bin + "/zvmount", std::ios::trunc) << "#!/bin/sh\n" << body;
        ASSERT_EQ(chmod((tool.bin + "/zvmount").c_str(), 0755), 0);
        const std::string log = tool.root + "/debug.log";
        tqv_logger_t logger = tqv_logger_create(log.c_str(), 0, 9);
        for (int i = 0; i < row.runs; ++i) {
            errinfo *err = ensb_zvmount_set_lockbox(logger, tool.parms->mount_info, tool.postgres);
            EXPECT_EQ(mount_error_number(err), row.number) << row.name << ", run " << i;
            if (!err)
                continue;
            const std::string text = err->text ? err->text : "";
            EXPECT_NE(text.find(row.in_text), std::string::npos) << row.name << ": " << text;
            EXPECT_EQ(text.find("pw-Right"), std::string::npos) << row.name << ": " << text;
        }
        tqv_logger_destroy(logger);
        const std::string logged = testutil::read_file(log);
        EXPECT_NE(logged.find("Enter storage unit user password:"), std::string::npos) << row.name;
        EXPECT_EQ(logged.find("pw-Right"), std::string::npos) << row.name << ":\n" << logged;
    }
    EXPECT_EQ(testutil::open_fd_count(), open_before);
}

// A tool that says more than its terminal holds is read while it runs, so it gets to its end.
TEST(EnsbMount, ATalkativeToolIsReadWhileItRuns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Zvmount tool;
    std::ofstream(tool.bin + "/zvmount", std::ios::trunc)
        << "#!/bin/sh\nhead -c 262144 /dev/zero | tr '\\0' x\necho\n"
           "echo 'Zvmount version: 7.7.0.0-1'\n";
    ASSERT_EQ(chmod((tool.bin + "/zvmount").c_str(), 0755), 0);
    int no_leading_slash = 0;
    EXPECT_EQ(mount_error_number(
                  ensb_zvmount_verify_version(nullptr, tool.postgres, &no_leading_slash)),
              0);
    EXPECT_EQ(no_leading_slash, 1);
}

// A tool that never ends is killed at its bound of the test clock, which its
// waits move: no two minutes of wall time spent, and no wait on forever.
TEST(EnsbMount, AToolThatNeverEndsIsKilledAtItsBound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Zvmount tool;
    std::ofstream(tool.bin + "/zvmount", std::ios::trunc) << "#!/bin/sh\nexec sleep 3600\n";
    ASSERT_EQ(chmod((tool.bin + "/zvmount").c_str(), 0755), 0);
    testutil::SleepMovesClock clock(true);
    const int64_t start = qj_monotonic_us();
    int no_leading_slash = 0;
    EXPECT_NE(ensb_zvmount_verify_version(nullptr, tool.postgres, &no_leading_slash), nullptr);
    const int64_t waited = qj_monotonic_us() - start;
    EXPECT_GE(waited, int64_t{Ensb_tool_wait_s} * 1000000);
    EXPECT_LE(waited, int64_t{Ensb_tool_wait_s + 1} * 1000000);
}

TEST(EnsbMount, MountInformationFromTheRemotePath)
{
    std::string long_path = "/SU/" + std::string(20, 'c') + "/" + std::string(30, 'd') + "/uuid";
    ASSERT_GT(long_path.rfind('/'), 49u);
    struct {
        std::string remote;
        int number;
        std::string unit;
        std::string dir;
    } rows[] = {
        {"/SU/client1/uuid1", 0, "/SU/client1", "uuid1"},
        {"/su/dir", 0, "/su", "dir"},
        {long_path, 0, "/SU/" + std::string(20, 'c'), std::string(30, 'd') + "/uuid"},
        {"/su", 180061, "", ""},
        {"su", 180061, "", ""},
        {"", 180061, "", ""},
    };
    for (auto &row : rows) {
        ensb_parms_t *parms = nullptr;
        ensb_parms_create(&parms);
        parms->client_name = strdup("client1");
        parms->savetime = 0x12345678;
        parms->mount_info->remote_path_name = strdup(row.remote.c_str());
        EXPECT_EQ(mount_error_number(ensb_update_zv_mount_info(nullptr, parms)), row.number)
            << row.remote;
        if (!row.unit.empty()) {
            EXPECT_EQ(parms->mount_info->storage_unit_name, row.unit) << row.remote;
            EXPECT_EQ(parms->mount_info->directory_name, row.dir) << row.remote;
        }
        std::string point = parms->mount_info->mount_point;
        std::string expected_tail = "_" + std::to_string(0x45678) + "_" + std::to_string(getpid());
        EXPECT_EQ(point.rfind(std::string(find_qvrapps_tmpdir().shown()) + "/", 0), 0u) << point;
        EXPECT_TRUE(std::regex_search(point, std::regex("/[0-9a-f]+" + expected_tail + "$")))
            << point;
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
    }
}

TEST(EnsbMount, ModesChangeWithoutAShell)
{
    // A name that a shell would take for a second command, run where it would land.
    std::string dir = testutil::make_temp_dir("ensbchmod.");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(system("mkdir -p mnt/a/b && touch mnt/a/f 'mnt/x;touch PWNED' && chmod 0700 "
                     "mnt mnt/a mnt/a/b && chmod 0600 mnt/a/f"),
              0);
    ensb_mount_info_t info{};
    std::string point = dir + "/mnt";
    info.mount_point = point.data();
    ASSERT_EQ(ensb_zvmount_change_file_attr(nullptr, &info, nullptr, "d", "og+rx"), nullptr);
    ASSERT_EQ(ensb_zvmount_change_file_attr(nullptr, &info, nullptr, "f", "0640"), nullptr);
    struct stat st {};
    ASSERT_EQ(stat((point + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((point + "/a/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((point + "/x;touch PWNED").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(access((dir + "/PWNED").c_str(), F_OK), 0);
    ASSERT_EQ(stat(point.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(chdir("/"), 0);
}

// find and chmod are looked for below the system root: a root without them is message 181254.
TEST(EnsbMount, ModesNeedTheToolsBelowTheRoot)
{
    const std::string dir = testutil::make_temp_dir("ensbchmodroot.");
    ASSERT_EQ(mkdir((dir + "/mnt").c_str(), 0755), 0);
    std::string point = dir + "/mnt";
    ensb_mount_info_t info{};
    info.mount_point = point.data();
    qj_set_sysroot(dir);
    errinfo *err = ensb_zvmount_change_file_attr(nullptr, &info, nullptr, "d", "og+rx");
    qj_set_sysroot("");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(mount_error_number(err), 181254);
    err_free(err);
    // Tools there that cannot be started are message 181255.
    ASSERT_EQ(system(("mkdir -p '" + dir + "/usr/bin' && cd '" + dir +
                      "/usr/bin' && printf 'no program' > find && cp find chmod && "
                      "chmod 0755 find chmod")
                         .c_str()),
              0);
    qj_set_sysroot(dir);
    err = ensb_zvmount_change_file_attr(nullptr, &info, nullptr, "d", "og+rx");
    qj_set_sysroot("");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(mount_error_number(err), 181255);
    err_free(err);
}

}  // namespace

namespace {

// Both stand-ins over one tree: the appliance library and its mount tool.
struct MountedAppliance : Zvmount {
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    explicit MountedAppliance(const std::string &fault = "", const char *retries = nullptr)
        : Zvmount("Zvmount version: 1.1.0.0-1", fault)
    {
        setenv("ZVLINK_STANDIN_DIR", tree.c_str(), 1);
        std::ofstream(tree + "/hosts/zv1/zvos") << "Stovane OS 7.2.0.1-100\n";
        chmod(share.c_str(), 0750);
        EXPECT_EQ(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr), nullptr);
        EXPECT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(list, KRIX_ENSB_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_set(list, "QVR_OS_USER", "postgres"), nullptr);
        if (retries) {
            EXPECT_EQ(tqv_parms_list_set(list, "QVR_MAX_START_RETRIES", retries), nullptr);
        }
        parms->mount_info->device_type = 1;
        rmdir(parms->mount_info->mount_point);
    }
    ~MountedAppliance()
    {
        tqv_parms_list_destroy(list);
        if (parms->mount_info->connection != -1)
            msg_free(qx_zvcl_disconnect(parms->mount_info->connection));
        parms->mount_info->connection = -1;
        for (int i = 0; libzvp.handle && i < 64; ++i)
            msg_free(qx_zvcl_fini());
        unsetenv("ZVLINK_STANDIN_DIR");
    }
    int mount_calls() const
    {
        int n = 0;
        std::ifstream in(bin + "/calls.log");
        for (std::string line; std::getline(in, line);)
            n += line.rfind("mount ", 0) == 0;
        return n;
    }
};

TEST(EnsbMountSequence, TheApplianceIsLeftAsFound)
{
    if (geteuid() != 0 || !private_mounts())
        GTEST_SKIP() << "needs root and a private mount namespace";
    MountedAppliance appliance;
    ensb_mount_info_t *info = appliance.parms->mount_info;
    std::string point = info->mount_point;
    ASSERT_EQ(ensb_mount_remote_fs(nullptr, appliance.parms, appliance.list, appliance.postgres, 0),
              nullptr);
    EXPECT_NE(info->saved_mode, 0);
    EXPECT_STREQ(info->password, "p");
    struct stat st {};
    // The script, as postgres, writes private files through the mount.
    pid_t pid = fork();
    if (pid == 0) {
        if (!set_process_user(appliance.postgres))
            _exit(10);
        if (mkdir((point + "/base").c_str(), 0700) != 0)
            _exit(11);
        std::ofstream(point + "/base/PG_VERSION") << "15\n";
        _exit(chmod((point + "/base/PG_VERSION").c_str(), 0600) == 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(ensb_umount_remote_fs(nullptr, appliance.parms, appliance.list, appliance.postgres,
                                    0),
              nullptr);
    EXPECT_EQ(info->saved_mode, 0);
    EXPECT_NE(access(point.c_str(), F_OK), 0);
    struct {
        std::string path;
        mode_t mode;
    } rows[] = {
        {appliance.share, S_IFDIR | 0750},
        {appliance.share + "/base", S_IFDIR | 0755},
        {appliance.share + "/base/PG_VERSION", S_IFREG | 0644},
    };
    for (auto &row : rows) {
        ASSERT_EQ(stat(row.path.c_str(), &st), 0) << row.path;
        EXPECT_EQ(st.st_mode, row.mode) << row.path;
    }
    // Unmounting again does nothing.
    EXPECT_EQ(ensb_umount_zvmount(nullptr, appliance.parms, appliance.postgres), nullptr);
}

TEST(EnsbMountSequence, EachStepIsTriedAtLeastOnce)
{
    if (geteuid() != 0 || !private_mounts())
        GTEST_SKIP() << "needs root and a private mount namespace";
    struct {
        const char *retries;
        int calls;
    } rows[] = {{"0", 1}, {"1", 1}, {"3", 3}};
    for (auto &row : rows) {
        MountedAppliance appliance("mount-refused", row.retries);
        errinfo *err = ensb_mount_remote_fs(nullptr, appliance.parms, appliance.list,
                                            appliance.postgres, 0);
        EXPECT_EQ(mount_error_number(err), 182247) << row.retries;
        EXPECT_EQ(appliance.mount_calls(), row.calls) << row.retries;
    }
}

}  // namespace
