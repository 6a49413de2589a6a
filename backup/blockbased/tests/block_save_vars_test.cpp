// The block-save variables over an ext4 image the test makes with mke2fs, a
// mount table of its own, the LVM tools of the snapshot helper stand-in, the
// write tracker stand-in and the stand-in server's client resources.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/blocksave_vars.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/save/run/blocksave.h"
#include "backup/save/save.h"
#include "backup/save/savelist.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using blocktest::have;

void put(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class BlockSaveVars : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have("/sbin/mke2fs"))
            GTEST_SKIP() << "mke2fs is not installed";
        ASSERT_TRUE(server.start()) << server.error();
        root_ = testutil::make_real_temp_dir("bsvars");
        ASSERT_FALSE(root_.empty());
        tools_ = root_ + "/tools";
        ASSERT_EQ(system(("cd '" + root_ + "' && mkdir -p tools sbin usr/sbin etc dev/vg0 " +
                          "mnt/data mnt/plain wt")
                             .c_str()),
                  0);
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
        setenv("WTRACKER_DIR", (root_ + "/wt").c_str(), 1);
        volume_ = root_ + "/dev/vg0/data";
        int status = 0;
        testutil::run_output("mke2fs -F -q -t ext4 -b 4096 '" + volume_ + "' 16M 2>&1", &status);
        ASSERT_EQ(status, 0);
        mount_type("ext4");
        put(root_ + "/dev/qvrbbb-control", "");
        put(root_ + "/wt/volumes", volume_ + " time=100\n");
        put(tools_ + "/vxinfo.exit", "1");
        put(tools_ + "/lvdisplay.out", "  LV snapshot status     active destination\n");
        get_save_t_varp()->server = server_name_;
        save_flags_init(&flags_, "thishost");
        flags_.client_address = strdup("client1");
        for (const char *e : {"QVR_MAST", "QVR_BBB_NO_SHADOW", "QVR_BBB_NO_FILESYSTEM_PARSER",
                              "QVR_BBB_NO_WRITETRACKING", "QVR_BBB_INCR_UNLIMIT"})
            unsetenv(e);
    }
    void TearDown() override
    {
        bbb_free_all();
        save_flags_free(&flags_);
        if (save_t *sp = get_save_t_varp())
            sp->server = nullptr;
        for (const char *e :
             {"QVR_MAST", "QVR_BBB_NO_SHADOW", "QVR_BBB_NO_FILESYSTEM_PARSER",
              "QVR_BBB_NO_WRITETRACKING", "QVR_BBB_INCR_UNLIMIT", "SNAPHELPER_DIR", "WTRACKER_DIR"})
            unsetenv(e);
        if (!root_.empty())
            qj_set_sysroot(saved_root_);
    }
    void mount_type(const std::string &type)
    {
        put(root_ + "/etc/mtab", volume_ + " " + root_ + "/mnt/data " + type + " rw 0 0\n");
    }
    // The client resource "client1" with these application information values.
    void client_words(const std::vector<const char *> &words)
    {
        server.clear();
        attr *a = resdbt::attrs_of("QVR client", {{"name", "client1"}});
        for (const char *w : words)
            attrlist_add(&a, "application information", w);
        server.put(reslist_new(nullptr, a));
    }
    std::string mnt() { return root_ + "/mnt/data"; }
    // Runs bbb_init_vars on the mount point; the result's code (0: none) and
    // what it said on standard error.
    int init(const std::string &name, std::string *said = nullptr, int64_t since = 0)
    {
        char *paths[] = {const_cast<char *>(name.c_str()), nullptr};
        savelist list{};
        list.paths = paths;
        errinfo *e = nullptr;
        const std::string out = testutil::capture_stderr(root_ + "/err", [&] {
            e = bbb_init_vars(&flags_, &list, name.c_str(), since);
        });
        if (said)
            *said = out + (e && e->text ? e->text : "");
        const int code = e ? e->code : 0;
        err_free(e);
        return code;
    }

    resdbt::StandIn server;
    char server_name_[16] = "localhost";
    save_flags_t flags_{};
    std::string root_, tools_, volume_, saved_root_;
};

// The name rules come before anything is opened; a second call keeps the
// first object; the size and the list follow the objects.
TEST_F(BlockSaveVars, NamesAndTheList)
{
    client_words({});
    for (const char *bad : {"", " /mnt"}) {
        std::string said;
        EXPECT_EQ(init(bad, &said), 5) << said;
        EXPECT_NE(said.find("Unable to determine the save set."), std::string::npos) << said;
    }
    EXPECT_EQ(bbb_init_vars(&flags_, nullptr, nullptr, 0)->code, 5);

    std::string said;
    ASSERT_EQ(init(mnt(), &said, 77), 0) << said;
    blocksavevars *first = blocksave_find(mnt().c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->prev_time, 77);
    EXPECT_STREQ(first->host_name, "thishost");
    EXPECT_STREQ(first->host_addr, "client1");
    EXPECT_EQ(first->incr_threshold, 38);
    first->image_size = 12345;
    ASSERT_EQ(init(mnt(), nullptr, 99), 0);
    EXPECT_EQ(blocksave_find(mnt().c_str()), first);
    EXPECT_EQ(first->prev_time, 77);
    EXPECT_EQ(blocksave_find((mnt() + "/").c_str()), nullptr);  // exact names
    EXPECT_EQ(bbb_get_image_size(mnt().c_str()), 12345);

    std::string unknown = testutil::capture_stderr(root_ + "/err", [&] {
        EXPECT_EQ(bbb_get_image_size("/nowhere"), -1);
    });
    EXPECT_NE(unknown.find("Cannot obtain the backup image size for save set '/nowhere'."),
              std::string::npos)
        << unknown;

    // The table krixsave installs reaches these operations.
    blocksave_install(&bbb_blocksave_ops);
    EXPECT_EQ(blocksave_get_image_size(mnt().c_str()), 12345u);
    EXPECT_EQ(blocksave_get_image_size("/nowhere"), 0u);
    blocksave_free_all();
    blocksave_install(nullptr);
    EXPECT_EQ(blocksave_find(mnt().c_str()), nullptr);
}

// Level, switches and support checks: what the variables and the settings
// end with, or the error; a failed set-up leaves no variables.
TEST_F(BlockSaveVars, InitialisationDecides)
{
    struct Row {
        const char *what;
        bool scheduled;
        const char *level_name;  // in the settings; absent: none
        std::vector<const char *> env;
        std::vector<const char *> words;
        const char *fs_type;
        bool lvm, attached;
        int code;          // 0: variables made; else the error's code
        const char *said;  // in the messages or the error
        const char *vars_level, *flags_level;
        int no_shadow, no_parser, no_tracking, threshold;
    } rows[] = {
        {"manual incr is full",
         false,
         "incr",
         {},
         {},
         "ext4",
         true,
         true,
         0,
         "Disabling BBB Driver communication due to manual backup",
         "full",
         "incr",
         0,
         0,
         1,
         38},
        {"manual without level",
         false,
         nullptr,
         {},
         {},
         "ext4",
         true,
         true,
         0,
         "Checking for the support and availability of the write tracker driver",
         "full",
         "manual",
         0,
         0,
         1,
         38},
        {"scheduled without level",
         true,
         nullptr,
         {},
         {},
         "ext4",
         true,
         true,
         0,
         "",
         "full",
         "full",
         0,
         0,
         0,
         38},
        {"scheduled incr",
         true,
         "incr",
         {},
         {},
         "ext4",
         true,
         true,
         0,
         "",
         "incr",
         "incr",
         0,
         0,
         0,
         38},
        {"no tracker",
         true,
         "incr",
         {},
         {},
         "ext4",
         true,
         false,
         0,
         "BBB Driver is not available for the volume",
         "incr",
         "incr",
         0,
         0,
         1,
         38},
        {"words switch",
         true,
         "incr",
         {},
         {"QVR_BBB_NO_SHADOW", "QVR_BBB_NO_WRITETRACKING", "QVR_BBB_INCR_UNLIMIT"},
         "ext4",
         false,
         true,
         0,
         "",
         "incr",
         "incr",
         1,
         0,
         1,
         0},
        {"exact words only",
         true,
         "incr",
         {},
         {"QVR_BBB_NO_SHADOW=yes", "qvr_bbb_no_shadow"},
         "ext4",
         false,
         true,
         215000,
         "Shadowing of volume",
         "",
         "",
         0,
         0,
         0,
         0},
        {"environment presence",
         true,
         "full",
         {"QVR_BBB_NO_FILESYSTEM_PARSER", "QVR_BBB_INCR_UNLIMIT"},
         {},
         "btrfs",
         true,
         true,
         0,
         "",
         "full",
         "full",
         0,
         1,
         0,
         0},
        {"unsupported file system",
         true,
         "full",
         {},
         {},
         "btrfs",
         true,
         true,
         215000,
         "File system 'btrfs' on volume '",
         "",
         "",
         0,
         0,
         0,
         0},
        {"no volume manager",
         true,
         "full",
         {},
         {},
         "ext4",
         false,
         true,
         215000,
         "Ensure that the volume is hosted on a Logical Volume Manager",
         "",
         "",
         0,
         0,
         0,
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        bbb_free_all();
        client_words(row.words);
        free(flags_.level_name);
        flags_.level_name = row.level_name ? strdup(row.level_name) : nullptr;
        flags_.level = row.level_name && strcmp(row.level_name, "incr") == 0 ? 10 : 0;
        if (row.scheduled)
            setenv("QVR_MAST", "", 1);
        else
            unsetenv("QVR_MAST");
        for (const char *e : row.env)
            setenv(e, "0", 1);
        mount_type(row.fs_type);
        put(tools_ + "/lvdisplay.exit", row.lvm ? "0" : "5");
        put(root_ + "/wt/volumes", row.attached ? volume_ + " time=100\n" : "");
        std::string said;
        const int code = init(mnt(), &said);
        for (const char *e : row.env)
            unsetenv(e);
        EXPECT_EQ(code, row.code) << said;
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        EXPECT_EQ(blocksave_is_scheduled(), row.scheduled ? 1 : 0);
        blocksavevars *v = blocksave_find(mnt().c_str());
        if (row.code) {
            EXPECT_TRUE(row.code >= 210000 && row.code <= 219999) << row.code;
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr) << said;
        EXPECT_STREQ(v->level_name, row.vars_level);
        EXPECT_EQ(v->level, strcmp(row.vars_level, "incr") == 0 ? 10 : 0);
        EXPECT_STREQ(flags_.level_name, row.flags_level);
        if (!row.level_name) {
            EXPECT_EQ(flags_.level, row.scheduled ? 0 : -2);
        }
        EXPECT_EQ(v->no_shadow, row.no_shadow);
        EXPECT_EQ(v->no_fs_parser, row.no_parser);
        EXPECT_EQ(v->no_tracking, row.no_tracking);
        EXPECT_EQ(v->incr_threshold, row.threshold);
    }
}

// What cannot be opened fails outside the fall-back range (the path names
// no volume) or with the server's error, and leaves nothing behind; without
// a client address the host name is used, and said so.
TEST_F(BlockSaveVars, FailuresLeaveNothing)
{
    client_words({});
    std::string said;
    char *paths[] = {const_cast<char *>("/first/path"), nullptr};
    savelist list{};
    list.paths = paths;
    const std::string plain = root_ + "/mnt/plain";
    errinfo *e = bbb_init_vars(&flags_, &list, plain.c_str(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55001);
    EXPECT_NE(std::string(e->text).find("following directory paths: '/first/path'"),
              std::string::npos)
        << e->text;
    err_free(e);
    EXPECT_EQ(blocksave_find(plain.c_str()), nullptr);

    // The server's database cannot be reached.
    snprintf(server_name_, sizeof server_name_, "nohost.invalid");
    EXPECT_NE(init(mnt(), &said), 0);
    EXPECT_NE(said.find("Unable to open a connection to the resource database"), std::string::npos)
        << said;
    EXPECT_EQ(blocksave_find(mnt().c_str()), nullptr);
    snprintf(server_name_, sizeof server_name_, "localhost");

    // No client address: the host name queries the client resource, which
    // must exist.
    free(flags_.client_address);
    flags_.client_address = nullptr;
    EXPECT_EQ(init(mnt(), &said), 35012) << said;
    EXPECT_NE(said.find("cannot retrieve the resource list"), std::string::npos) << said;
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "thishost"}})));
    ASSERT_EQ(init(mnt(), &said), 0) << said;
    EXPECT_NE(said.find("The IP address of the client could not be retrieved. Continuing with "
                        "the hostname."),
              std::string::npos)
        << said;
    EXPECT_STREQ(blocksave_find(mnt().c_str())->host_addr, "thishost");
}

// The step lines: the sub-step carries the letter and advances it, the main
// step advances the step number.
TEST(BlockSaveSteps, CounterAndLetters)
{
    const int step = save_step, total = save_total_steps, pid = save_pid;
    save_step = 3;
    save_total_steps = 7;
    save_pid = 42;
    save_step_letter = 'a';
    const std::string dir = testutil::make_temp_dir("bssteps");
    const std::string said = testutil::capture_stderr(dir + "/err", [] {
        blocksave_substep(174385, 210000, "Connecting for the save set '%s'.\n", "/vol");
        blocksave_substep(174385, 210000, "Again for '%s'.\n", "/vol");
        blocksave_mainstep(174911, 210000, "Checking '%s'.\n", "/vol");
        blocksave_substep(174385, 210000, "Then '%s'.\n", "/vol");
    });
    EXPECT_NE(said.find("Step (3a-i of 7) for PID-42: Connecting for the save set '/vol'."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Step (3b-i of 7) for PID-42: Again for '/vol'."), std::string::npos)
        << said;
    EXPECT_NE(said.find("Step (3 of 7) for PID-42: Checking '/vol'."), std::string::npos) << said;
    EXPECT_NE(said.find("Step (4c-i of 7) for PID-42: Then '/vol'."), std::string::npos) << said;
    EXPECT_EQ(save_step, 4);
    EXPECT_EQ(save_step_letter, 'd');
    save_step = step;
    save_total_steps = total;
    save_pid = pid;
    save_step_letter = 'a';
    testutil::remove_tree(dir);
}

}  // namespace
