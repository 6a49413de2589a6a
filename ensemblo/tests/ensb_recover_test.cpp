// Copies from the zvlink stand-in appliance back to local files: modes and
// owners from the metadata, destinations that must be new, list lines kept
// inside the destination, and WAL files that replace their target whole.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_recover.h"
#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_saveset.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "testutil/testfiles.h"

namespace {

// No error gives 0, so one comparison covers both success and a particular message number.
int recover_error_number(errinfo *err)
{
    return err ? err->structext.id : 0;
}

// The result includes the file type bits, and a path that is not there gives 0, which the tests
// use to say that nothing was written. lstat reports a symbolic link as the link itself.
mode_t mode_of(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class EnsbRecover : public ::testing::Test {
protected:
    std::string dir = testutil::make_real_temp_dir("ensbrc");
    // This is the local side of /SU/client1/uuid1 on the host zv1: the path on the appliance
    // follows hosts/zv1/fs.
    std::string set_dir = dir + "/zv/hosts/zv1/fs/SU/client1/uuid1";
    ensb_parms_t *parms = nullptr;
    tqv_parms_list_t *list = nullptr;

    void SetUp() override
    {
        setenv("ZVLINK_STANDIN_DIR", (dir + "/zv").c_str(), 1);
        ASSERT_EQ(system(("mkdir -p " + set_dir + "/base/1 " + set_dir + "/pg_wal").c_str()), 0);
        put("zv/hosts/zv1/users", "ddboost pw-Right rw\n");
        put("zv/hosts/zv1/zvos", "Stovane OS 7.2.0.1-100\n");
        put_set("PG_VERSION", "15\n", 0600);
        put_set("base/1/1259", std::string(600000, 'r'), 0640);
        put_set("000000010000000000000003", std::string(70000, 'w'), 0600);
        // mkdir's modes depend on the umask, so the directories get theirs explicitly. They are
        // set before the walk that records them.
        chmod((set_dir + "/base").c_str(), 0700);
        chmod((set_dir + "/base/1").c_str(), 0750);
        ASSERT_EQ(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr), nullptr);
        ensb_parms_create(&parms);
        ensb_mount_info_t *info = parms->mount_info;
        info->device_type = 1;
        info->remote_host_name = strdup("zv1");
        info->remote_path_name = strdup("/SU/client1/uuid1");
        info->user = strdup("ddboost");
        info->password = strdup("pw-Right");
        parms->save_set_name = strdup("PostgreSQL_main_base_full");
        parms->quiet = 1;
        list = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(list, KRIX_ENSB_Parms_Defs), nullptr);
        record_metadata();
    }
    void TearDown() override
    {
        tqv_parms_list_destroy(list);
        // A connection of -1 means there is none. It is closed while mount_info can still be read,
        // that is, before parms is released, and then marked as closed.
        if (parms->mount_info->connection != -1)
            msg_free(qx_zvcl_disconnect(parms->mount_info->connection));
        parms->mount_info->connection = -1;
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
        // The library may have been started more than once in a test, so fini is repeated until
        // the handle is gone. The limit of 64 keeps a handle that never clears from looping
        // forever.
        for (int i = 0; libzvp.handle && i < 64; ++i)
            msg_free(qx_zvcl_fini());
        unsetenv("ZVLINK_STANDIN_DIR");
    }
    // The parent directory must exist already, because the stream does not create it and reports
    // nothing when the open fails.
    void put(const std::string &rel, const std::string &text)
    {
        std::ofstream(dir + "/" + rel, std::ios::binary) << text;
    }
    // Writing an existing name replaces its content, which a test uses to change a file after its
    // metadata was recorded. The chmod makes the mode independent of the umask.
    void put_set(const std::string &rel, const std::string &text, mode_t mode)
    {
        std::ofstream(set_dir + "/" + rel, std::ios::binary) << text;
        chmod((set_dir + "/" + rel).c_str(), mode);
    }
    // What the backup leaves: the walk's metadata document as the save set's
    // file, with each file's CRC when crc is set.
    void record_metadata(bool crc = false)
    {
        ensb_meta_buf_t *writer = nullptr;
        ASSERT_EQ(ensb_create_write_only_meta_buf(nullptr, &writer), nullptr);
        // The flag is set before the walk, which works out the CRCs as it goes through the files.
        // A failed ASSERT in this helper leaves just the helper, not the calling test.
        writer->crc = crc ? 1 : 0;
        ASSERT_EQ(ensb_open_write_only_meta_buf(nullptr, writer), nullptr);
        ASSERT_EQ(ensb_browse_saveset(nullptr, parms, writer, 0, 0), nullptr);
        ASSERT_EQ(ensb_close_write_only_meta_buf(nullptr, writer), nullptr);
        // The content is copied into a string before the writer is destroyed.
        std::string text = ensb_get_write_only_meta_buf_content(nullptr, writer);
        ensb_destory_write_only_meta_buf(nullptr, writer);
        ASSERT_EQ(ensb_write_saveset_meta(nullptr, parms, text), nullptr);
        // The walk and the restores use the same counters. They are cleared so that the totals
        // checked after a restore are those of the restore.
        parms->files_size = parms->files_count = 0;
    }
    void set_dest(const std::string &dest)
    {
        ASSERT_EQ(tqv_parms_list_overwrite(list, "QVR_RELOCATION_DEST", dest.c_str()), nullptr);
    }
};

TEST_F(EnsbRecover, TheWholeSaveSetComesBackWithItsModes)
{
    // Added after the backup's walk: no metadata entry.
    put_set("late", "late", 0644);
    // The parent directory restore does not exist yet either, so the copy has to create the whole
    // path. The trailing slash added below must make no difference.
    std::string dest = dir + "/restore/NEW";
    set_dest(dest + "/");
    ASSERT_EQ(ensbrecover_copy_path(nullptr, parms, list, 0), nullptr);
    // The recorded files and directories get the modes they had. late is 0644 on the appliance but
    // has no entry in the metadata, so it comes back with 0600.
    struct {
        const char *path;
        mode_t mode;
    } rows[] = {
        {"PG_VERSION", S_IFREG | 0600},  {"base", S_IFDIR | 0700}, {"base/1", S_IFDIR | 0750},
        {"base/1/1259", S_IFREG | 0640}, {"late", S_IFREG | 0600},
    };
    for (auto &row : rows) {
        EXPECT_EQ(mode_of(dest + "/" + row.path), row.mode) << row.path;
        if (S_ISREG(row.mode)) {
            EXPECT_EQ(testutil::read_file(dest + "/" + row.path),
                      testutil::read_file(set_dir + "/" + row.path))
                << row.path;
        }
    }
    // The metadata document lies in the save set too, under the last part of its path plus
    // _meta.xml, and is not restored.
    EXPECT_EQ(mode_of(dest + "/uuid1_meta.xml"), 0u);
    // The four files are PG_VERSION, base/1/1259, the WAL segment and late; directories and the
    // metadata document do not count. Their sizes add up to 670007 bytes.
    EXPECT_EQ(parms->files_count, 4u);
    EXPECT_EQ(parms->files_size, 3u + 600000u + 70000u + 4u);
    // A destination that exists is refused before anything is copied.
    errinfo *err = ensbrecover_copy_path(nullptr, parms, list, 0);
    EXPECT_EQ(recover_error_number(err), 180068);
}

// With their CRCs recorded, the files are checked as they are copied: the
// save set comes back while its bytes match; a file with one byte changed
// fails with the CRC's message and leaves nothing in the destination.
TEST_F(EnsbRecover, EachFileIsCheckedAgainstTheCrcItsBackupRecorded)
{
    // This replaces the document that SetUp recorded without CRCs.
    record_metadata(true);
    const std::string good = dir + "/restore/good", bad = dir + "/restore/bad";
    set_dest(good);
    ASSERT_EQ(ensbrecover_copy_path(nullptr, parms, list, 0), nullptr);
    EXPECT_EQ(testutil::read_file(good + "/base/1/1259"), std::string(600000, 'r'));
    // One byte in the middle changes and the length stays 300000 + 1 + 299999 = 600000, so a
    // comparison of sizes would not notice it. The metadata is not recorded again and still holds
    // the old CRC.
    put_set("base/1/1259", std::string(300000, 'r') + "s" + std::string(299999, 'r'), 0640);
    set_dest(bad);
    EXPECT_EQ(recover_error_number(ensbrecover_copy_path(nullptr, parms, list, 0)), 87284);
    EXPECT_EQ(mode_of(bad + "/base/1/1259"), 0u);
    // Nor anything beside it: the copy went into a temporary that is gone.
    EXPECT_EQ(testutil::run_output("ls -A '" + bad + "/base/1'"), "");
}

TEST_F(EnsbRecover, ListLinesStayInsideTheDestination)
{
    std::string dest = dir + "/restore/list";
    set_dest(dest);
    std::string list_file = dir + "/paths";
    ASSERT_NE(parms->recover_cfg, nullptr);
    // The configuration gets a copy of its own, because TearDown destroys list and parms
    // separately and both would otherwise release the same list.
    parms->recover_cfg->recover_parms_list = tqv_parms_list_dupe(list);
    parms->recover_list_file = strdup(list_file.c_str());
    // The good line comes first in each list, yet the destination is not even created. So all
    // lines are checked before the first file is copied. The third path goes down into base and
    // then up twice, which ends one level above the destination.
    for (const char *bad : {"../outside\n", "/etc/passwd\n", "base/../../x\n"}) {
        std::ofstream(list_file) << "PG_VERSION\n" << bad;
        EXPECT_EQ(recover_error_number(ensbrecover_copy_file_list(nullptr, parms, 0)), 180061)
            << bad;
        EXPECT_EQ(mode_of(dest), 0u) << bad;
    }
    // Blanks around a name, a trailing slash and an empty line are accepted. The line for base
    // brings everything below it, and naming the metadata document does not get it restored.
    std::ofstream(list_file) << "  base/  \n\nuuid1_meta.xml\nPG_VERSION\n";
    ASSERT_EQ(ensbrecover_copy_file_list(nullptr, parms, 0), nullptr);
    EXPECT_EQ(mode_of(dest + "/base"), static_cast<mode_t>(S_IFDIR | 0700));
    EXPECT_EQ(mode_of(dest + "/base/1/1259"), static_cast<mode_t>(S_IFREG | 0640));
    EXPECT_EQ(mode_of(dest + "/PG_VERSION"), static_cast<mode_t>(S_IFREG | 0600));
    EXPECT_EQ(mode_of(dest + "/uuid1_meta.xml"), 0u);
}

TEST_F(EnsbRecover, AnotherUsersFilesAreNotRestoredByAnUnprivilegedCaller)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    std::string dest = dir + "/open";
    ASSERT_EQ(mkdir(dest.c_str(), 0777), 0);
    // The umask can take bits away from mkdir's mode, so it is set again. The other user also
    // needs the right to pass through the test's own directory to reach this one.
    chmod(dest.c_str(), 0777);
    chmod(dir.c_str(), 0755);
    ensb_meta_buf_t *reader = nullptr;
    std::string text;
    ASSERT_EQ(ensb_read_saveset_meta(nullptr, parms, &text), nullptr);
    // The reader is given text's own buffer, so text has to stay alive and unchanged while the
    // reader is in use.
    ASSERT_EQ(ensb_create_read_only_meta_buf(nullptr, &reader, text.data(), text.size()), nullptr);
    std::string src = std::string(parms->mount_info->remote_path_name) + "/PG_VERSION";
    // What the stand-in serves to that user: a file others may read.
    put_set("open_file", "open", 0644);
    std::string open_src = std::string(parms->mount_info->remote_path_name) + "/open_file";
    // The change of user cannot be undone, so it happens in a child. The child reports by exit
    // code because its test failures would not reach the parent: 10 if it could not change user,
    // 11 for a wrong result.
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // _exit leaves without running the destructors that belong to the parent's test.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        uint64_t size = 0, count = 0;
        // The metadata names root as the owner of PG_VERSION, and this caller is someone else, so
        // the copy is refused with 181962.
        int owned = recover_error_number(
            ensbrecover_zvlink_copy_file(nullptr, parms, reader, "PG_VERSION", src.c_str(),
                                         (dest + "/a").c_str(), &size, &count));
        int unrecorded = recover_error_number(
            ensbrecover_zvlink_copy_file(nullptr, parms, reader, "no-entry", open_src.c_str(),
                                         (dest + "/b").c_str(), &size, &count));
        // count must be 1: the refused copy adds nothing to it and the second one does.
        _exit(owned == 181962 && unrecorded == 0 && count == 1 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mode_of(dest + "/a"), 0u);
    // The file has no metadata entry, so the copy is private to its owner although the source is
    // 0644.
    EXPECT_EQ(mode_of(dest + "/b"), static_cast<mode_t>(S_IFREG | 0600));
    ensb_destory_read_only_meta_buf(nullptr, reader);
}

TEST_F(EnsbRecover, AWalFileReplacesItsTargetWhole)
{
    std::string data_dir = dir + "/pgdata";
    ASSERT_EQ(system(("mkdir -p " + data_dir + "/pg_wal").c_str()), 0);
    std::string target = data_dir + "/pg_wal/RECOVERYXLOG";
    // The old content is longer than the 70000 bytes that replace it, so a copy written over it in
    // place would leave a tail of the old bytes.
    std::ofstream(target) << std::string(200000, 'o');
    chmod(target.c_str(), 0644);
    *parms->app_opts = static_cast<ensb_app_opts_t *>(calloc(1, sizeof(ensb_app_opts_t)));
    (*parms->app_opts)->pg_f_opt = strdup("000000010000000000000003");
    (*parms->app_opts)->pg_p_opt = strdup(target.c_str());
    // Counts the entries of the directory: 1 is the target alone, 2 is the target and a copy that
    // waits.
    const std::string listing = "ls -A " + data_dir + "/pg_wal | wc -l";
    // The copy waits beside the target until the run's end commits it.
    ASSERT_EQ(ensbrecover_copy_pg_log(nullptr, parms, 0), nullptr);
    EXPECT_EQ(testutil::read_file(target), std::string(200000, 'o'));
    EXPECT_EQ(testutil::run_output(listing), "2\n");
    // The job's totals count the WAL file.
    EXPECT_EQ(parms->files_count, 1u);
    EXPECT_EQ(parms->files_size, 70000u);
    ASSERT_EQ(ensbrecover_commit_pg_log(nullptr, parms, true), nullptr);
    EXPECT_EQ(testutil::read_file(target), std::string(70000, 'w'));
    // The mode comes from the recorded WAL file, not from the 0644 of the target it replaces.
    EXPECT_EQ(mode_of(target), static_cast<mode_t>(S_IFREG | 0600));
    EXPECT_EQ(testutil::run_output("ls -A " + data_dir + "/pg_wal"), "RECOVERYXLOG\n");
    // A run that fails after the copy removes it; the target stays as it was.
    std::ofstream(target) << "before";
    ASSERT_EQ(ensbrecover_copy_pg_log(nullptr, parms, 0), nullptr);
    EXPECT_EQ(testutil::run_output(listing), "2\n");
    // Dropping the copy is not an error of its own, so a false commit returns null as well.
    EXPECT_EQ(ensbrecover_commit_pg_log(nullptr, parms, false), nullptr);
    EXPECT_EQ(testutil::read_file(target), "before");
    EXPECT_EQ(testutil::run_output(listing), "1\n");
    std::ofstream(target) << std::string(70000, 'w');
    // A WAL file never archived leaves the target alone.
    free((*parms->app_opts)->pg_f_opt);
    (*parms->app_opts)->pg_f_opt = strdup("00000002.history");
    EXPECT_NE(ensbrecover_copy_pg_log(nullptr, parms, 0), nullptr);
    EXPECT_EQ(testutil::read_file(target), std::string(70000, 'w'));
    EXPECT_EQ(testutil::run_output("ls -A " + data_dir + "/pg_wal"), "RECOVERYXLOG\n");
    // A name that is not one file of the archive directory is refused by the
    // restore as by the backup, before anything is read or written.
    ensb_mount_info_t *mount = parms->mount_info;
    for (const char *bad : {"../uuid2/000000010000000000000003", "..", ".", "", "a/b"}) {
        free((*parms->app_opts)->pg_f_opt);
        (*parms->app_opts)->pg_f_opt = strdup(bad);
        EXPECT_EQ(recover_error_number(ensbrecover_copy_pg_log(nullptr, parms, 0)), 180061) << bad;
        // Starts at 1 so that the check for 0 shows the refused call cleared it.
        uint64_t copied = 1;
        EXPECT_EQ(recover_error_number(
                      ensbbackup_copy_wal_file(nullptr, mount, target.c_str(), bad, &copied)),
                  180061)
            << bad;
        EXPECT_EQ(copied, 0u);
        EXPECT_EQ(testutil::read_file(target), std::string(70000, 'w')) << bad;
        EXPECT_EQ(testutil::run_output("ls -A " + data_dir + "/pg_wal"), "RECOVERYXLOG\n");
    }
    // The record released before the run's end takes the copy with it.
    free((*parms->app_opts)->pg_f_opt);
    (*parms->app_opts)->pg_f_opt = strdup("000000010000000000000003");
    ASSERT_EQ(ensbrecover_copy_pg_log(nullptr, parms, 0), nullptr);
    EXPECT_EQ(testutil::run_output(listing), "2\n");
    // Destroy takes the waiting copy away with the record's content, but the record itself
    // remains, so wal_pending can be read afterwards and TearDown can go through the same calls
    // again.
    ensb_parms_destroy(nullptr, &parms);
    EXPECT_EQ(parms->wal_pending, nullptr);
    EXPECT_EQ(testutil::read_file(target), std::string(70000, 'w'));
    EXPECT_EQ(testutil::run_output(listing), "1\n");
}

}  // namespace

namespace {

TEST(EnsbRecoverOptions, TheCommandLineOfTheRecoverProgram)
{
    std::string dir = testutil::make_temp_dir("ensbropt.");
    std::string cfg = dir + "/ensb.xml";
    std::ofstream(cfg) << "<ENSB/>\n";
    // printed is a part of the expected text, and an empty one matches any output. The row with
    // the save set garbage prints its complaint but still returns 0, so that option is not fatal
    // while the options are read.
    struct {
        std::vector<std::string> args;
        int number;
        const char *printed;
    } rows[] = {
        {{"-z", cfg, "-l", "-l", "-v", "-N", "PostgreSQL_main_base_full", "-d", "/restore", "-t",
          "100"},
         0,
         ""},
        {{"-z", cfg, "-x", "-q"}, 199539, "krixapprestore: The 'q' option is unrecognized."},
        {{"-l"}, 180074, "krixapprestore: The configuration file is required."},
        {{"-z", cfg, "-S", "garbage"}, 0, "The saveset 'garbage' is not a valid saveset."},
        {{"-z", cfg, "-o", "pg_p_opt=pg_wal/RECOVERYXLOG"},
         180420,
         "krixapprestore: The PostgreSQL WAL Archiving options are invalid."},
        {{"-z", dir + "/none.xml"}, 180074, "Run 'man krixapprestore' to botain more"},
    };
    for (auto &row : rows) {
        ensb_parms_t *parms = nullptr;
        ensb_parms_create(&parms);
        std::vector<std::string> args = row.args;
        // Option parsing starts behind the first argument, so the program's name has to be there.
        args.insert(args.begin(), "krixapprestore");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        // The list ends with a null pointer that argc does not count, which is why the call below
        // passes the size less one.
        argv.push_back(nullptr);
        int number = -1;
        std::string printed = testutil::capture_stderr(dir + "/err", [&] {
            number = recover_error_number(
                ensbrecover_get_cmd_opts(nullptr, parms, static_cast<int>(argv.size() - 1),
                                         argv.data()));
        });
        EXPECT_EQ(number, row.number) << row.printed << printed;
        EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
        // The program's own line is the only complaint.
        EXPECT_EQ(printed.find("invalid option"), std::string::npos) << printed;
        // Of the two rows that return 0, the one with garbage has exactly four arguments, so just
        // the first row gets in here. There -l is given twice, which makes list_mode 2.
        if (row.number == 0 && row.args.size() > 4) {
            char *text = nullptr;
            EXPECT_EQ(tqv_parms_list_get_string(parms->parms_list, "QVR_DIRECT_ACCESS", &text),
                      nullptr);
            EXPECT_STREQ(text, "YES");
            free(text);
            EXPECT_EQ(parms->list_mode, 2);
            EXPECT_EQ(parms->verbose, 1);
            EXPECT_STREQ(parms->save_set_name, "PostgreSQL_main_base_full");
        }
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
    }
}

}  // namespace

namespace {

TEST(EnsbRecoverProgress, StarsFollowTheBytesToFiftyOne)
{
    // Each call returns the number of stars to add, one for every 2 percent with one for 0
    // included. At 86 % that is 43 + 1 = 44, at 98 % it is 50, so 6 more, and the end adds the
    // last: 44 + 6 + 1 = 51. An empty file gets all 51 at once. The file that grew stops at 50.
    struct {
        uint64_t size;
        std::vector<std::pair<uint64_t, uint64_t>> steps;  // written, just read
        std::vector<int> stars;
    } rows[] = {
        // 600000 bytes in two pieces: 86 %, then 100 % held at 98 until the end.
        {600000, {{0, 524288}, {524288, 75712}, {600000, 0}}, {44, 6, 1}},
        {10, {{0, 10}, {10, 0}}, {50, 1}},
        {0, {{0, 0}}, {51}},
        // A file that grew past its size never passes 98 before its end.
        {100, {{0, 150}, {150, 0}}, {50, 0}},
    };
    for (auto &row : rows) {
        // The progress already shown is kept here between calls. It starts at -1 for each file,
        // before 0 %, so that the first star is still due.
        int last = -1;
        std::vector<int> got;
        for (auto [written, just_read] : row.steps)
            got.push_back(ensbrecover_progress_stars(row.size, written, just_read, &last));
        EXPECT_EQ(got, row.stars) << row.size;
    }
}

TEST_F(EnsbRecover, VerboseRecoversReportEachFile)
{
    std::string dest = dir + "/verbose";
    set_dest(dest);
    parms->verbose = 2;
    std::string printed = testutil::capture_stderr(dir + "/vv", [&] {
        EXPECT_EQ(ensbrecover_copy_path(nullptr, parms, list, 0), nullptr);
    });
    // The scale is 51 characters wide, so the 51 stars of a complete file end exactly below its
    // right edge.
    std::string expected = "\nRestoring the file 'base/1/1259' (600000 bytes).\n"
                           "|0----------25----------50----------75---------100|\n" +
                           std::string(51, '*') + "\nFinished restoring the file to '" + dest +
                           "/base/1/1259'.\n";
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    // A new destination is needed because a restore refuses one that exists.
    std::string once = dir + "/verbose1";
    set_dest(once);
    parms->verbose = 1;
    printed = testutil::capture_stderr(dir + "/v", [&] {
        EXPECT_EQ(ensbrecover_copy_path(nullptr, parms, list, 0), nullptr);
    });
    // At level 1 a file gets its name and size but no scale and no closing line, so the end of the
    // restore follows directly on the last file's report.
    EXPECT_NE(printed.find("\nRestoring the file 'PG_VERSION' (3 bytes).\nRestore is finished.\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("*"), std::string::npos);
}

}  // namespace
