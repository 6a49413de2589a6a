// The block-save variables over an ext4 image the test makes with mke2fs, a
// mount table of its own, the LVM tools of the snapshot helper stand-in, the
// write tracker stand-in and the stand-in server's client resources.
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/save/blocksave_prev.h"
#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/volume/wtfs_volume.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/save/run/blocksave.h"
#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using blocktest::have;

// Replaces the whole file. The stream is a temporary, closed at the end of the statement, so the
// text is in the file before a helper program or the code under test reads it. The directory must
// exist already.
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
        // mnt/data gets an entry in etc/mtab below; mnt/plain gets none and serves as the path
        // that belongs to no volume. Both are plain directories, nothing is really mounted.
        ASSERT_EQ(system(("cd '" + root_ + "' && mkdir -p tools sbin usr/sbin etc dev/vg0 " +
                          "mnt/data mnt/plain wt")
                             .c_str()),
                  0);
        // One helper program stands under six tool names. Files in the tools directory named after
        // a tool, such as vxinfo.exit or lvdisplay.out, set how that tool ends and what it prints.
        for (const char *t : {"sbin/lvdisplay", "sbin/lvs", "sbin/vgs", "sbin/lvcreate",
                              "sbin/lvremove", "usr/sbin/vxinfo"})
            ASSERT_EQ(symlink(SNAPHELPER, (root_ + "/" + t).c_str()), 0);
        // Read before the root is replaced, as TearDown puts this value back for the tests that
        // follow in the same process.
        saved_root_ = qj_sysroot();
        qj_set_sysroot(root_);
        setenv("SNAPHELPER_DIR", tools_.c_str(), 1);
        setenv("WTRACKER_DIR", (root_ + "/wt").c_str(), 1);
        volume_ = root_ + "/dev/vg0/data";
        int status = 0;
        // The volume is an ordinary file, which is why mke2fs needs -F. It is given a size of 16M
        // and makes the file itself.
        testutil::run_output("mke2fs -F -q -t ext4 -b 4096 '" + volume_ + "' 16M 2>&1", &status);
        ASSERT_EQ(status, 0);
        mount_type("ext4");
        put(root_ + "/dev/qvrbbb-control", "");
        // A line for the volume makes it one the tracker is attached to; the row "no tracker"
        // leaves this file empty instead.
        put(root_ + "/wt/volumes", volume_ + " time=100\n");
        // vxinfo fails in all the tests here, so lvdisplay's exit code alone decides whether the
        // volume counts as hosted on a volume manager.
        put(tools_ + "/vxinfo.exit", "1");
        put(tools_ + "/lvdisplay.out", "  LV snapshot status     active destination\n");
        // save_t gets a pointer to the fixture's own buffer, not a copy. A test can thus change
        // the server by writing into the buffer, and TearDown must clear the pointer before the
        // buffer goes.
        get_save_t_varp()->server = server_name_;
        save_flags_init(&flags_, "thishost");
        // On the heap because it is released with free, as one of the tests does before it sets
        // the field to null.
        flags_.client_address = strdup("client1");
        // The mere presence of these variables switches behaviour, whatever their value, so ones
        // inherited from the caller's environment would change the results.
        for (const char *e : {"QVR_MAST", "QVR_BBB_NO_SHADOW", "QVR_BBB_NO_FILESYSTEM_PARSER",
                              "QVR_BBB_NO_WRITETRACKING", "QVR_BBB_INCR_UNLIMIT"})
            unsetenv(e);
    }
    // Runs after a skipped or failed SetUp as well, hence the checks on save_t and root_: with
    // root_ empty the system root was not replaced, and saved_root_ holds nothing to put back.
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
    // Changes only what the mount table says. The volume stays the ext4 file made in SetUp, even
    // where a row calls it btrfs.
    void mount_type(const std::string &type)
    {
        put(root_ + "/etc/mtab", volume_ + " " + root_ + "/mnt/data " + type + " rw 0 0\n");
    }
    // The client resource "client1" with these application information values.
    void client_words(const std::vector<const char *> &words)
    {
        // Dropping the earlier resources first keeps the words of one row from reaching the next.
        server.clear();
        attr *a = resdbt::attrs_of("QVR client", {{"name", "client1"}});
        // attrlist_add, unlike a set, lets the one attribute collect several values.
        for (const char *w : words)
            attrlist_add(&a, "application information", w);
        server.put(reslist_new(nullptr, a));
    }
    std::string mnt() { return root_ + "/mnt/data"; }
    // Runs bbb_init_vars on the mount point; the result's code (0: none) and
    // what it said on standard error.
    int init(const std::string &name, std::string *said = nullptr, int64_t since = 0)
    {
        // The paths are a null-terminated array of plain char pointers, hence the cast; the same
        // name goes in as the list's one path and as the save set name.
        char *paths[] = {const_cast<char *>(name.c_str()), nullptr};
        savelist list{};
        list.paths = paths;
        errinfo *e = nullptr;
        const std::string out = testutil::capture_stderr(root_ + "/err", [&] {
            e = bbb_init_vars(&flags_, &list, name.c_str(), since);
        });
        // Messages and error text are joined, so a caller can look for a phrase without knowing by
        // which of the two ways it came out.
        if (said)
            *said = out + (e && e->text ? e->text : "");
        // The code is taken out before the error is freed.
        const int code = e ? e->code : 0;
        err_free(e);
        return code;
    }

    resdbt::StandIn server;
    // An array that can be written rather than a constant, since FailuresLeaveNothing swaps the
    // name in place while save_t points at it.
    char server_name_[16] = "localhost";
    save_flags_t flags_{};
    std::string root_, tools_, volume_, saved_root_;
};

// The name rules come before anything is opened; a second call keeps the
// first object; the size and the list follow the objects.
TEST_F(BlockSaveVars, NamesAndTheList)
{
    client_words({});
    // An empty name and one with a leading space are both refused, with code 5.
    for (const char *bad : {"", " /mnt"}) {
        std::string said;
        EXPECT_EQ(init(bad, &said), 5) << said;
        EXPECT_NE(said.find("Unable to determine the save set."), std::string::npos) << said;
    }
    EXPECT_EQ(bbb_init_vars(&flags_, nullptr, nullptr, 0)->code, 5);

    std::string said;
    // The 77 ends up in prev_time. The later call with 99 finds the object already there and
    // leaves 77 standing, which shows that the second call does not refresh it.
    ASSERT_EQ(init(mnt(), &said, 77), 0) << said;
    blocksavevars *first = blocksave_find(mnt().c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->prev_time, 77);
    EXPECT_STREQ(first->host_name, "thishost");
    EXPECT_STREQ(first->host_addr, "client1");
    EXPECT_EQ(first->incr_threshold, 38);
    // No save runs here, so the size is put in by hand for the two getters to find.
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
    // Through the installed table an unknown save set has size 0, whereas bbb_get_image_size
    // itself returns -1 for it. Code on this side of the table cannot tell an unknown save set
    // from an empty image by the size.
    EXPECT_EQ(blocksave_get_image_size(mnt().c_str()), 12345u);
    EXPECT_EQ(blocksave_get_image_size("/nowhere"), 0u);
    // The objects are freed through the table, so this comes before the table is taken out.
    // Without the second step the operations would stay installed for later tests.
    blocksave_free_all();
    blocksave_install(nullptr);
    EXPECT_EQ(blocksave_find(mnt().c_str()), nullptr);
}

// Level, switches and support checks: what the variables and the settings
// end with, or the error; a failed set-up leaves no variables.
TEST_F(BlockSaveVars, InitialisationDecides)
{
    // One case: the inputs down to attached, then the expected outcome. The last four numbers are
    // no_shadow, no_fs_parser, no_tracking and incr_threshold. Where code is not 0 the level and
    // number columns are fillers, because the loop leaves the row before it compares them.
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
         {"QVR_BBB_NO_SHADOW", "QVR_BBB_NO_WRITETRACKING", "QVR_BBB_INCR_UNLIMIT",
          "QVR_BBB_NO_FILESYSTEM_PARSER"},
         "btrfs",
         false,
         true,
         0,
         "",
         "incr",
         "incr",
         1,
         1,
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
        {"environment switches",
         true,
         "incr",
         {"QVR_BBB_NO_SHADOW", "QVR_BBB_NO_WRITETRACKING"},
         {},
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
         38},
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
        // Needed for each row: bbb_init_vars keeps an object it already has for the name, so the
        // settings of a new row would otherwise have no effect.
        bbb_free_all();
        // The words have to match exactly. In the row "exact words only" neither the form with
        // "=yes" nor the lower-case one turns shadowing off, so the missing volume manager still
        // ends in error 215000.
        client_words(row.words);
        // The previous row's call may have put a name of its own here, such as "manual", so the
        // string is replaced for each row, and the number with it: 10 for incr, 0 for full or no
        // level.
        free(flags_.level_name);
        flags_.level_name = row.level_name ? strdup(row.level_name) : nullptr;
        flags_.level = row.level_name && strcmp(row.level_name, "incr") == 0 ? 10 : 0;
        // An empty value is enough to make the save a scheduled one.
        if (row.scheduled)
            setenv("QVR_MAST", "", 1);
        else
            unsetenv("QVR_MAST");
        // The value is "0" on purpose: the switch must act because the variable exists, not
        // because of what it says.
        for (const char *e : row.env)
            setenv(e, "0", 1);
        // The file system and volume manager checks can each be switched off. btrfs without a
        // volume manager passes in "words switch", which turns off both the parser and the shadow,
        // while the same failings give 215000 in the rows that leave the checks on.
        mount_type(row.fs_type);
        put(tools_ + "/lvdisplay.exit", row.lvm ? "0" : "5");
        put(root_ + "/wt/volumes", row.attached ? volume_ + " time=100\n" : "");
        std::string said;
        const int code = init(mnt(), &said);
        // Taken away straight after the call, so that the next row starts without them.
        for (const char *e : row.env)
            unsetenv(e);
        EXPECT_EQ(code, row.code) << said;
        // An empty text is found in any string, so rows with "" make no claim about the messages.
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        EXPECT_EQ(blocksave_is_scheduled(), row.scheduled ? 1 : 0);
        blocksavevars *v = blocksave_find(mnt().c_str());
        if (row.code) {
            // Both support failures must lie in the range 210000 to 219999, and must leave no
            // object behind for the save set.
            EXPECT_TRUE(row.code >= 210000 && row.code <= 219999) << row.code;
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr) << said;
        EXPECT_STREQ(v->level_name, row.vars_level);
        // The variables and the settings can differ. In "manual incr is full" the settings go in
        // with incr and level 10 and keep the name incr, while the variables end as full with
        // level 0.
        EXPECT_EQ(v->level, strcmp(row.vars_level, "incr") == 0 ? 10 : 0);
        EXPECT_STREQ(flags_.level_name, row.flags_level);
        // With no level given the number is filled in too: 0 for a scheduled save, which becomes
        // full, and -2 for a manual one.
        if (!row.level_name) {
            EXPECT_EQ(flags_.level, row.scheduled ? 0 : -2);
        }
        EXPECT_EQ(v->no_shadow, row.no_shadow);
        EXPECT_EQ(v->no_fs_parser, row.no_parser);
        EXPECT_EQ(v->no_tracking, row.no_tracking);
        // 38 is the normal limit; 0 is what QVR_BBB_INCR_UNLIMIT leaves, and it stands for no
        // limit, as the row "unlimited" of DecidesTheLevel shows.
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
    // Deliberately another path than the save set name, to show that the error text quotes the
    // list and not the name.
    char *paths[] = {const_cast<char *>("/first/path"), nullptr};
    savelist list{};
    list.paths = paths;
    const std::string plain = root_ + "/mnt/plain";
    errinfo *e = bbb_init_vars(&flags_, &list, plain.c_str(), 0);
    ASSERT_NE(e, nullptr);
    // 55001 lies outside 210000 to 219999, so this failure differs from the support failures,
    // which fall inside that range.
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
    // The server knows only "client1" at this point, and the query now goes out for "thishost", so
    // it finds nothing.
    EXPECT_EQ(init(mnt(), &said), 35012) << said;
    EXPECT_NE(said.find("cannot retrieve the resource list"), std::string::npos) << said;
    // Adds the resource for the host name; the same call then succeeds, and host_addr takes the
    // host name in place of the address.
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
    // The step counters are shared by the whole process, so they are kept here and put back at the
    // end. The letter is not kept: it is set to 'a' both before and after.
    const int step = save_step, total = save_total_steps, pid = save_pid;
    save_step = 3;
    save_total_steps = 7;
    save_pid = 42;
    save_step_letter = 'a';
    const std::string dir = testutil::make_temp_dir("bssteps");
    // Traced from step 3, letter a: the first two calls print 3a and 3b and leave the letter at c.
    // The main step prints 3 without a letter and moves the step to 4. The last call prints 4c,
    // not 4a, because a main step does not start the letters again, and leaves d.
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

namespace {

// The fields are stored in network byte order. The same number and type give the same id on each
// call, which is how clones are tied to volumes and a found save set is recognised: number 100 has
// sequence 700. The type keeps volume 1 and save set 1 apart.
qjui_t test_id(uint32_t n, uint32_t type)
{
    qjui_t q{};
    q.idtype = htonl(type);
    q.private_ = htonl(n);
    q.created = htonl(1700000000u);
    q.sequence = htonl(n * 7u);
    return q;
}

// strdup must not be given a null pointer. The copies are on the heap because the record they go
// into is released as a whole by the list's free routine.
char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// A volume of the media database: number, name, media type, location.
struct TestVol {
    uint32_t n;
    const char *name, *ftype, *location;
};

// The previous-backup check against the stand-in's media database: the
// previous save set stored as a finished block-based save would leave it.
class BlockPrevious : public BlockSaveVars {
protected:
    // One time is used in three places: the save set's ss_time, its "*backup start time" attribute
    // and the tracker's time for the volume. An incremental is linked only if the tracker agrees
    // with the save set, so they have to stay equal.
    static constexpr int64_t kPrev = 1700001000;
    void SetUp() override
    {
        BlockSaveVars::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be asked for here before the server is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The media database service must be routed before the volumes can be stored in it further
        // down.
        ASSERT_TRUE(server.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        client_words({});
        // Without this the save would count as manual: the level would become full and tracking
        // would be off, and no row could link an incremental.
        setenv("QVR_MAST", "", 1);
        free(flags_.level_name);
        flags_.level_name = strdup("incr");
        flags_.level = 10;
        // The word tracking marks the volume as already followed, and the time says since which
        // backup. Without the word, as in the row "tracking not enabled", the check falls back to
        // a full.
        put(root_ + "/wt/volumes", volume_ + " tracking time=" + std::to_string(kPrev) + "\n");
        // Volumes 3 and 4 share the location stv-a, and 5 is at stv-b, so moving between the first
        // two may keep the chain and moving to the third may not. Volume 4 spells its media type
        // in lower case and must still count as the same kind.
        for (const TestVol &v :
             {TestVol{1, "disk.001", "adv_file", "rack1"},
              TestVol{2, "disk.002", "adv_file", "rack1"},
              TestVol{3, "stv.001", "Stovane", "stv-a"}, TestVol{4, "stv.002", "stovane", "stv-a"},
              TestVol{5, "stv.003", "Stovane", "stv-b"},
              // A volume relabelled with another's name: the name alone is no match.
              TestVol{6, "disk.009", "adv_file", "rack1"},
              TestVol{7, "disk.009", "adv_file", "rack1"}})
            add_volume(v);
    }
    // The media database session is put back before the base class takes down the rest.
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
        BlockSaveVars::TearDown();
    }
    void add_volume(const TestVol &v)
    {
        // Zeroed and on the heap, with heap strings inside, because vol_lst_free_all below
        // releases the record and its contents.
        auto *r = static_cast<vol_t *>(calloc(1, sizeof(vol_t)));
        r->v_volid = test_id(v.n, QJUI_TYPE_VOLUME);
        r->v_name = dup_or_null(v.name);
        r->v_family = strdup("disk");
        r->v_ftype = dup_or_null(v.ftype);
        r->v_location = dup_or_null(v.location);
        errinfo *e = update_volume(r);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        // The free routine works on lists, so the single record is wrapped in a node of its own.
        vol_lst *l = static_cast<vol_lst *>(calloc(1, sizeof(vol_lst)));
        l->vol = r;
        vol_lst_free_all(l);
    }
    // The previous save set (number n) with these attributes and one clone
    // per volume number.
    void store_previous(uint32_t n, std::vector<std::pair<const char *, std::string>> attrs,
                        std::vector<uint32_t> clone_vols)
    {
        // Builds the record on the heap field by field, sends it to the database and frees the
        // local copy. The host and name match those that init uses for the save set, so that the
        // check can find it.
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss->ss_ssid = test_id(n, QJUI_TYPE_SAVESET);
        ss->ss_host = strdup("client1");
        ss->ss_name = strdup(mnt().c_str());
        ss->ss_time = kPrev;
        ss->ss_flags = 0x4;
        for (auto &[name, value] : attrs)
            attrlist_set(&ss->ss_al, name, value.c_str());
        ss->ss_clones.ss_clones_len = static_cast<uint32_t>(clone_vols.size());
        // One element more than needed, so that the request is not for zero bytes even when there
        // are no clones.
        ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
            calloc(clone_vols.size() + 1, sizeof(ssclone_t)));
        for (size_t i = 0; i < clone_vols.size(); ++i) {
            // Clone ids count from 1, while the messages count clones from 0: "clone#0" in the row
            // "unknown clone volume skipped" is the first entry, on volume 9, which does not
            // exist. Each clone has one fragment, and that fragment names its volume.
            ssclone_t &c = ss->ss_clones.ss_clones_val[i];
            c.ssc_cloneid = static_cast<int64_t>(i + 1);
            c.ssc_frag.ssc_frag_len = 1;
            c.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(calloc(1, sizeof(ssfrag_t)));
            c.ssc_frag.ssc_frag_val[0].sf_volid = test_id(clone_vols[i], QJUI_TYPE_VOLUME);
        }
        auto *node = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        node->ss = ss;
        const qjui_t none{};
        errinfo *e = insert_sslist(node, &none);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        ss_lst_free_all(node);
    }
};

// Each row: the previous save set's attributes and copies, the current
// volume and the switches; whether an incremental is linked (and to which
// level, and as a virtual full), or a full and why, or the error thrown.
TEST_F(BlockPrevious, DecidesTheLevel)
{
    std::string said;
    // The object is made once and changed for each row, which spares the rows the set-up but means
    // that the loop has to reset whatever a row may have altered.
    ASSERT_EQ(init(mnt(), &said, kPrev), 0) << said;
    blocksavevars *v = blocksave_find(mnt().c_str());
    ASSERT_NE(v, nullptr);
    // With tracking off the rows about the tracker would have nothing to test, so this stops the
    // test early.
    ASSERT_EQ(v->no_tracking, 0) << said;
    const std::string guid = v->volume->getVolumeUUID();
    ASSERT_FALSE(guid.empty());
    // The same GUID in capitals serves as another volume's: the row "another volume" expects it to
    // be refused, so the comparison heeds case. A GUID made of digits alone would be unchanged by
    // this, which the ASSERT_NE below rules out.
    std::string upper = guid;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, guid);

    using Attrs = std::vector<std::pair<const char *, std::string>>;
    // A complete set of attributes, as a save set needs to be linked to. Without a second argument
    // it carries the real volume's GUID; the rows then spoil or remove one thing each.
    auto attrs = [&](const char *level, const std::string &g = "") {
        Attrs a = {{"*BlockBasedBackup", "Yes"},
                   {"*backup start time", std::to_string(kPrev)},
                   {"*VOLUME_GUID", g.empty() ? guid : g},
                   {"*BBB_LEVEL", level},
                   {"*BBB_VHDX_BAT_OFFSET", "2097152"},
                   {"*BBB_VHDX_BAT_LENGTH", "1048576"},
                   {"*BBB_START_VOLUME_OFFSET", "1048576"}};
        return a;
    };
    // Takes its list by value, so the set it was given is not changed.
    auto without = [](Attrs a, const char *name) {
        std::erase_if(a, [&](const auto &p) { return strcmp(p.first, name) == 0; });
        return a;
    };
    // The limit counts the previous level: with a threshold of 38, level 37 still links and level
    // 38 is refused, while threshold 0 lets 38 through. On the appliance volume even level 99
    // links, and virtual_full is set.
    struct Row {
        const char *what;
        Attrs attrs;
        std::vector<uint32_t> clones;
        const char *current;
        uint16_t threshold;
        std::string tracker;  // the tracker's volumes line after the device
        const char *level_name;
        int linked;        // 1 incremental, 0 full, -1 an error thrown
        const char *said;  // message text, or the error's
        int prev_level, virtual_full;
    } rows[] = {
        {"level 37 links",
         attrs("37"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         1,
         "Incremental block based backups happening on the same backup volume",
         37,
         0},
        {"level 38 is the last",
         attrs("38"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "The threshold for incremental backup level was reached.",
         0,
         0},
        {"unlimited", attrs("38"), {1}, "disk.001", 0, "", "incr", 1, "", 38, 0},
        {"appliance has no threshold",
         attrs("99"),
         {3},
         "stv.001",
         38,
         "",
         "incr",
         1,
         "Incremental block based backups happening on the same backup volume",
         99,
         1},
        {"same appliance location",
         attrs("3"),
         {1, 4},
         "stv.001",
         38,
         "",
         "incr",
         1,
         "belong to the same Stovane storage unit",
         3,
         1},
        {"other appliance",
         attrs("3"),
         {5},
         "stv.001",
         38,
         "",
         "incr",
         0,
         "The current backup volume is different than the backup volume",
         3,
         1},
        {"other disk volume",
         attrs("3"),
         {2},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "The current backup volume is different than the backup volume",
         3,
         0},
        {"other volume of the same name",
         attrs("3"),
         {7},
         "disk.009",
         38,
         "",
         "incr",
         0,
         "The current backup volume is different than the backup volume",
         3,
         0},
        {"unknown clone volume skipped",
         attrs("3"),
         {9, 1},
         "disk.001",
         38,
         "",
         "incr",
         1,
         "Unable to obtain the volid info for clone#0.",
         3,
         0},
        {"tracker restarted",
         attrs("3"),
         {1},
         "disk.001",
         38,
         " tracking time=0",
         "incr",
         0,
         "Last backup time for driver and saveset doesnt match.",
         3,
         0},
        {"tracker at another time",
         attrs("3"),
         {1},
         "disk.001",
         38,
         " tracking time=5",
         "incr",
         0,
         "Last backup time for driver and saveset doesnt match.",
         3,
         0},
        {"tracking not enabled",
         attrs("3"),
         {1},
         "disk.001",
         38,
         " time=1700001000",
         "incr",
         0,
         "Tracking not yet enabled on the volume",
         0,
         0},
        {"another volume",
         attrs("3", upper),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "are different.",
         0,
         0},
        {"no level",
         without(attrs("3"), "*BBB_LEVEL"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "Could'nt retrieve an earlier backup level",
         0,
         0},
        {"unreadable level",
         attrs("3x"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "Could'nt retrieve an earlier backup level",
         0,
         0},
        {"missing image attribute",
         without(attrs("3"), "*BBB_VHDX_BAT_LENGTH"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "Saveset is missing BBB attribute '*BBB_VHDX_BAT_LENGTH'.",
         3,
         0},
        {"not block based",
         without(attrs("3"), "*BlockBasedBackup"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "An earlier BBB backup instance cannot be retrieved",
         0,
         0},
        {"a full asked", attrs("3"), {1}, "disk.001", 38, "", "full", 0, "", 0, 0},
        {"no volume GUID",
         without(attrs("3"), "*VOLUME_GUID"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         -1,
         "Could'nt retrieve an earlier volume GUID",
         0,
         0},
        {"unknown current volume",
         attrs("3"),
         {1},
         "disk.404",
         38,
         "",
         "incr",
         -1,
         "Cannot obtain the volume ID for the volume name disk.404.",
         0,
         0},
        // The query asks for the start time: a record without it is not found.
        {"no start time",
         without(attrs("3"), "*backup start time"),
         {1},
         "disk.001",
         38,
         "",
         "incr",
         0,
         "An earlier BBB backup instance cannot be retrieved",
         0,
         0},
    };
    uint32_t n = 100;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row's previous save set replaces the last one (same id).
        store_previous(n, row.attrs, row.clones);
        // The row's text is appended directly to the device path, so it brings its own leading
        // space. An empty one means that the tracker agrees with the save set.
        put(root_ + "/wt/volumes",
            volume_ +
                (row.tracker.empty() ? " tracking time=" + std::to_string(kPrev) : row.tracker) +
                "\n");
        snprintf(v->level_name, sizeof v->level_name, "%s", row.level_name);
        v->incr_threshold = row.threshold;
        // The tracker keeps a volume's state once set: it starts from its
        // volumes line again.
        for (const auto &e : std::filesystem::directory_iterator(root_ + "/wt"))
            if (e.path().filename().string().rfind("state.", 0) == 0)
                std::filesystem::remove(e.path());
        // The volume object was opened under the last row's tracker state. It is opened afresh now
        // that the state files are gone and the volumes line is rewritten, and put back into v so
        // that the check uses it.
        delete v->volume;
        v->volume = WTFSVolume::openVolume(mnt());
        // The check writes these two, so they are cleared to keep a value of the last row from
        // passing for this one's.
        v->prev_block_level = 0;
        v->virtual_full = 0;
        ss_lst *found = nullptr;
        std::string thrown;
        said = testutil::capture_stderr(root_ + "/err", [&] {
            // Caught inside the captured function, so that capture_stderr ends in the normal way
            // and the messages printed before the throw are kept. The error is a pointer that the
            // catcher has to free.
            try {
                found = blocksave_get_previous_backup(v, row.current);
            } catch (errinfo *e) {
                thrown = e && e->text ? e->text : "(none)";
                err_free(e);
            }
        });
        // The comparisons of level and virtual full below are skipped for these rows; their 0
        // values are fillers.
        if (row.linked < 0) {
            EXPECT_NE(thrown.find(row.said), std::string::npos) << thrown << said;
            EXPECT_EQ(found, nullptr);
            continue;
        }
        EXPECT_EQ(thrown, "");
        EXPECT_EQ(found != nullptr, row.linked == 1) << said;
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        // The tracker's fall-back by its number too.
        if (std::string(row.said).rfind("Last backup time", 0) == 0) {
            EXPECT_NE(said.find("117673:"), std::string::npos) << said;
        }
        // These rows link, or were asked for a full from the start, so no fall-back may be
        // announced. A null result alone does not mean that something went wrong.
        if (!*row.said) {
            EXPECT_EQ(said.find("Falling back"), std::string::npos) << said;
        }
        // The returned list belongs to the caller. Its id must be that of the record stored above,
        // not merely some save set.
        if (found) {
            const qjui_t want = test_id(n, QJUI_TYPE_SAVESET);
            EXPECT_EQ(qjui_cmp(&found->ss->ss_ssid, &want), 0);
            ss_lst_free_all(found);
        }
        // The previous level stays set when a later check refuses the link: "other disk volume"
        // ends as a full, yet with 3 here. Rows refused before the level is accepted have 0.
        // Whether an incremental is linked is told by the returned list, not by this field.
        EXPECT_EQ(v->prev_block_level, row.prev_level);
        EXPECT_EQ(v->virtual_full, row.virtual_full);
    }
}

// The preferred volume of the previous backup goes into the save set's
// attributes; without one, or without its volume id, an error.
TEST_F(BlockPrevious, PreferredVolume)
{
    // Three stages: no previous save set at all, one without a volume id, and one with it. Only
    // the last one returns no error.
    attr *attrs = nullptr;
    errinfo *e = bbb_get_preferred_volume("client1", mnt().c_str(), kPrev, &attrs);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->text).find("Cannot obtain the save set information of the previous "
                                        "backup for the save set"),
              std::string::npos)
        << e->text;
    err_free(e);
    store_previous(200, {{"*backup start time", std::to_string(kPrev)}}, {1});
    e = bbb_get_preferred_volume("client1", mnt().c_str(), kPrev, &attrs);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->text).find("Cannot obtain the target volume ID information"),
              std::string::npos)
        << e->text;
    err_free(e);
    // The same number 200 replaces the record stored just before, now with the volume id added.
    store_previous(200,
                   {{"*backup start time", std::to_string(kPrev)},
                    {"*SAVESET_VOLUME_ID", "4711.0.0.0"}},
                   {1});
    EXPECT_EQ(bbb_get_preferred_volume("client1", mnt().c_str(), kPrev, &attrs), nullptr);
    const attr *a = attrlist_find(attrs, "ID of the preferred volume for backup");
    ASSERT_NE(a, nullptr);
    // The attribute's text is handed on as it stands. The clone is on volume 1 and no stored
    // volume has the number 4711, so the value comes neither from the clones nor from a look-up of
    // the volume.
    EXPECT_STREQ(a->values->text, "4711.0.0.0");
    attrlist_free(attrs);
}

}  // namespace
