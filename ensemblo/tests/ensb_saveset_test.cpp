// A save set on the zvlink stand-in appliance: its name, the walk that counts
// and lists its files and records their metadata (what xmllint reads), its
// metadata file written and read back, and the appliance's refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_saveset.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "testutil/testfiles.h"

namespace {

// Checks the save set functions by building a small appliance tree in a temporary directory,
// calling them through a filled-in parameter record, and comparing both what they return and what
// lands on disk. The fixture lays out the tree, initialises the client library and fills the
// record. Each test then changes files, record fields or the fault file before the call it
// examines. The connection kept in the record's mount info is shared by successive calls, and
// teardown closes it before the library is shut down. Failures are compared by number, with a null
// error read as 0.
int saveset_error_number(errinfo *err)
{
    return err ? err->structext.id : 0;
}

// Holds one save set of two regular files, four directories and a FIFO. The counts, sizes and
// modes expected by the tests come from this layout, so a change here has to be carried into them.
class EnsbSaveset : public ::testing::Test {
protected:
    std::string dir = testutil::make_real_temp_dir("ensbss");
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order. This is the local side of what the record calls /SU/client1/uuid1 on host zv1.
    std::string set_dir = dir + "/zv/hosts/zv1/fs/SU/client1/uuid1";
    ensb_parms_t *parms = nullptr;

    void SetUp() override
    {
        // Set before the client library is initialised below, so the tree's location is already in
        // the environment when the first library call runs.
        setenv("ZVLINK_STANDIN_DIR", (dir + "/zv").c_str(), 1);
        // Makes base, base/1, pg_wal and pg_wal/empty under the set, the four directories that the
        // metadata test later counts.
        ASSERT_EQ(system(("mkdir -p " + set_dir + "/base/1 " + set_dir + "/pg_wal/empty").c_str()),
                  0);
        put("zv/hosts/zv1/users", "ddboost pw-Right rw\n");
        put("zv/hosts/zv1/zvos", "Stovane OS 7.2.0.1-100\n");
        // Three bytes with the newline; together with the 9000 bytes of base/1/1259 this gives the
        // 9003 that the walk must report.
        put("zv/hosts/zv1/fs/SU/client1/uuid1/PG_VERSION", "15\n");
        put("zv/hosts/zv1/fs/SU/client1/uuid1/base/1/1259", std::string(9000, 'x'));
        // A FIFO is neither a regular file nor a directory, so it checks that the walk passes over
        // other kinds: it adds nothing to the counts and gets no metadata record.
        ASSERT_EQ(mkfifo((set_dir + "/link").c_str(), 0600), 0);
        // The modes are set explicitly because those given at creation depend on the umask, and
        // the metadata test compares them exactly.
        chmod((set_dir + "/PG_VERSION").c_str(), 0600);
        chmod((set_dir + "/base").c_str(), 0700);
        ASSERT_EQ(qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr), nullptr);
        ensb_parms_create(&parms);
        ensb_mount_info_t *info = parms->mount_info;
        info->device_type = 1;
        // The record's strings are heap copies, never literals, because they are released with
        // free(), as one test does itself before putting in another path.
        info->remote_host_name = strdup("zv1");
        info->remote_path_name = strdup("/SU/client1/uuid1");
        info->user = strdup("ddboost");
        info->password = strdup("pw-Right");
        parms->save_set_name = strdup("PostgreSQL_main_base_full");
    }
    void TearDown() override
    {
        // A connection of -1 means none is open, which is the case when a test never connected or
        // has already destroyed the record's contents.
        if (parms->mount_info->connection != -1)
            msg_free(qx_zvcl_disconnect(parms->mount_info->connection));
        // Destroying the record also disconnects, so the field is cleared first to keep the same
        // connection from being closed twice.
        parms->mount_info->connection = -1;
        // Destroy releases what the record holds and free releases the record itself. One test has
        // already called destroy by this point, so it must tolerate a second call.
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
        // Shuts the library down repeatedly until its handle is gone, since one call need not
        // balance several initialisations. The limit of 64 keeps a handle that never clears from
        // hanging the run.
        for (int i = 0; libzvp.handle && i < 64; ++i)
            msg_free(qx_zvcl_fini());
        unsetenv("ZVLINK_STANDIN_DIR");
    }
    void put(const std::string &rel, const std::string &text)
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the next call reads it. An existing file is replaced, and the parent directory
        // must already exist.
        std::ofstream(dir + "/" + rel, std::ios::binary) << text;
    }
};

TEST_F(EnsbSaveset, NamesJoinTheTrimmedParts)
{
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    ASSERT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_add(list, KRIX_ENSB_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_DATABASE_TYPE", " PostgreSQL "), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_INSTANCE_NAME", "main"), nullptr);
    // The backup name has not been set yet, so this call must fail and name the missing parameter.
    errinfo *err = ensb_create_saveset_name(nullptr, parms, list, 0, nullptr);
    ASSERT_EQ(saveset_error_number(err), 180061);
    EXPECT_STREQ(err->text, "The parameter 'QVR_BACKUP_NAME' has invalid value: 'NULL'.\n");
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_BACKUP_NAME", "\tnightly "), nullptr);
    ASSERT_EQ(ensb_create_saveset_name(nullptr, parms, list, 0, nullptr), nullptr);
    EXPECT_STREQ(parms->save_set_name, "PostgreSQL_main_nightly_full");
    // With 12 and a segment name the ending becomes txnlog and the segment, where 0 and null gave
    // full. The name from the previous call is replaced.
    ASSERT_EQ(ensb_create_saveset_name(nullptr, parms, list, 12, "000000010000000000000003"),
              nullptr);
    EXPECT_STREQ(parms->save_set_name, "PostgreSQL_main_nightly_txnlog_000000010000000000000003");
    tqv_parms_list_destroy(list);
}

TEST_F(EnsbSaveset, TheWalkCountsListsAndRecordsMetadata)
{
    // The writer must be created, opened, filled by the walk and closed before its content is
    // taken. The content goes into a string of the test's own, so it outlives the writer.
    ensb_meta_buf_t *writer = nullptr;
    ASSERT_EQ(ensb_create_write_only_meta_buf(nullptr, &writer), nullptr);
    ASSERT_EQ(ensb_open_write_only_meta_buf(nullptr, writer), nullptr);
    parms->quiet = 1;
    ASSERT_EQ(ensb_browse_saveset(nullptr, parms, writer, 0, 0), nullptr);
    EXPECT_EQ(parms->files_count, 2u);
    EXPECT_EQ(parms->files_size, 9003u);
    // The keep-alive's count adds to what it is given.
    uint64_t size = 10, count = 1;
    ASSERT_EQ(ensb_backup_count_dir_size(nullptr, parms->mount_info, nullptr, 0, &size, &count),
              nullptr);
    // 10 + 9003 bytes, and below it 1 + 2 files: the starting values are kept, not reset.
    EXPECT_EQ(size, 9013u);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(ensb_close_write_only_meta_buf(nullptr, writer), nullptr);
    std::string text = ensb_get_write_only_meta_buf_content(nullptr, writer);
    ensb_destory_write_only_meta_buf(nullptr, writer);
    ASSERT_EQ(ensb_write_saveset_meta(nullptr, parms, text), nullptr);
    EXPECT_EQ(testutil::read_file(set_dir + "/uuid1_meta.xml"), text);
    std::string meta = set_dir + "/uuid1_meta.xml";
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//FILE_STAT)' " + meta), "2\n");
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'count(//DIR_STAT)' " + meta), "4\n");
    // Paths are recorded relative to the save set's root with no leading slash, and the lookups
    // further down use the same form.
    EXPECT_EQ(testutil::run_output("xmllint --xpath 'string(//FILE_STAT[@PATHNAME=\"base/1/1259\"]"
                                   "/SIZE)' " +
                                   meta),
              "9000\n");

    // Read back through the appliance and found by path.
    std::string read_back;
    ASSERT_EQ(ensb_read_saveset_meta(nullptr, parms, &read_back), nullptr);
    EXPECT_EQ(read_back, text);
    ensb_meta_buf_t *reader = nullptr;
    // The reader is given a pointer into read_back, so that string is left unchanged until the
    // reader is destroyed.
    ASSERT_EQ(ensb_create_read_only_meta_buf(nullptr, &reader, read_back.data(), read_back.size()),
              nullptr);
    struct stat st {};
    ASSERT_EQ(ensb_query_read_only_meta_buf(nullptr, reader, "base", &st), nullptr);
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFDIR | 0700));
    ASSERT_EQ(ensb_query_read_only_meta_buf(nullptr, reader, "PG_VERSION", &st), nullptr);
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0600));
    EXPECT_EQ(saveset_error_number(ensb_query_read_only_meta_buf(nullptr, reader, "link", &st)),
              181260);
    ensb_destory_read_only_meta_buf(nullptr, reader);

    // The recover's listing leaves the metadata file out; the backup's walk counts it.
    std::string listing = testutil::capture_stderr(dir + "/list.txt", [&] {
        parms->quiet = 0;
        parms->list_mode = 1;
        EXPECT_EQ(ensb_browse_saveset(nullptr, parms, nullptr, 1, 0), nullptr);
    });
    // Still 2 after a second walk over the same record, so each walk starts its count afresh. The
    // metadata file now exists in the set but is left out because the fourth argument is 1.
    EXPECT_EQ(parms->files_count, 2u);
    EXPECT_NE(listing.find("                Size:\tName:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("                 9000\tbase/1/1259"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("_meta.xml"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2 File(s)\t9003 bytes"), std::string::npos) << listing;
    listing = testutil::capture_stderr(dir + "/list2.txt", [&] {
        parms->list_mode = 2;
        EXPECT_EQ(ensb_browse_saveset(nullptr, parms, nullptr, 0, 0), nullptr);
    });
    // The two data files plus uuid1_meta.xml, which counts here because the fourth argument is 0.
    EXPECT_EQ(parms->files_count, 3u);
    EXPECT_EQ(listing.find("Size:"), std::string::npos) << listing;
    // List mode 2 prints bare names, so the path must fill a whole line, without the size column
    // of mode 1.
    EXPECT_NE(listing.find("\nbase/1/1259\n"), std::string::npos) << listing;
}

TEST_F(EnsbSaveset, ASaveSetOfDirectoriesOnlyHasNoFiles)
{
    ASSERT_EQ(system(("rm -rf " + set_dir + "/PG_VERSION " + set_dir + "/base/1/1259").c_str()), 0);
    parms->quiet = 1;
    EXPECT_EQ(saveset_error_number(ensb_browse_saveset(nullptr, parms, nullptr, 0, 0)), 180421);
    // The set is still empty, yet the error number changes, so the device type is checked before
    // an empty set is reported.
    parms->mount_info->device_type = 2;
    EXPECT_EQ(saveset_error_number(ensb_browse_saveset(nullptr, parms, nullptr, 0, 0)), 180067);
}

TEST_F(EnsbSaveset, AnOldApplianceIsRefused)
{
    put("zv/hosts/zv1/zvos", "Stovane OS 5.9.0.0-1\n");
    errinfo *err = ensb_load_zv_api(nullptr, parms->mount_info);
    ASSERT_EQ(saveset_error_number(err), 181959);
    EXPECT_NE(std::string(err->text).find("5.9.0.0-1"), std::string::npos) << err->text;
}

TEST_F(EnsbSaveset, AMetadataWriteThatMovesNothingEnds)
{
    // Connects before the fault is planted, so that it strikes the metadata write and not the
    // connection.
    ASSERT_EQ(ensb_load_zv_api(nullptr, parms->mount_info), nullptr);
    put("zv/faults", "zerowrite\n");
    EXPECT_EQ(saveset_error_number(ensb_write_saveset_meta(nullptr, parms, "<x/>")), 180039);
}

TEST_F(EnsbSaveset, TheMetadataFileIsNamedByTheUuidAndReadBack)
{
    ASSERT_EQ(ensb_load_zv_api(nullptr, parms->mount_info), nullptr);
    ASSERT_EQ(ensb_write_saveset_meta(nullptr, parms, "<ENSB_BACKUP_FILE_META/>"), nullptr);
    std::string text;
    ASSERT_EQ(ensb_read_saveset_meta(nullptr, parms, &text), nullptr);
    EXPECT_EQ(text, "<ENSB_BACKUP_FILE_META/>");
    // A file that grows while it is read is refused, whichever read sees it.
    for (const char *faults : {"growread 4\n", "shortread 8\ngrowread 4\n"}) {
        // Written again for each case, so both reads start from the same complete file whatever
        // the previous one left behind.
        ASSERT_EQ(ensb_write_saveset_meta(nullptr, parms, "<ENSB_BACKUP_FILE_META/>"), nullptr);
        put("zv/faults", faults);
        // A marker value: a failed read must leave the caller's string as it was, with no partial
        // text.
        text = "kept";
        EXPECT_EQ(saveset_error_number(ensb_read_saveset_meta(nullptr, parms, &text)), 181263)
            << faults;
        EXPECT_EQ(text, "kept");
    }
    put("zv/faults", "");
    std::string name;
    free(parms->mount_info->remote_path_name);
    parms->mount_info->remote_path_name = strdup("/SU/client1/uuid1/");
    ASSERT_EQ(ensb_saveset_meta_file_name(nullptr, parms, &name), nullptr);
    // The name is the path, a slash, whatever follows the path's last slash, and _meta.xml. For
    // /SU/client1/uuid1 that ends in uuid1/uuid1_meta.xml; with the trailing slash the last part
    // is empty, hence the double slash.
    EXPECT_EQ(name, "/SU/client1/uuid1//_meta.xml");
}

}  // namespace

namespace {

// Adds nothing to the fixture; it only groups the WAL tests under a suite name of their own.
class EnsbWalArchive : public EnsbSaveset {};

TEST_F(EnsbWalArchive, ASegmentIsStoredByteForByte)
{
    std::string local = dir + "/000000010000000000000004";
    // Three bytes over 16 MiB, so a copy made in power-of-two blocks larger than one byte has to
    // end with a partial one.
    std::string segment(16 * 1024 * 1024 + 3, '\0');
    // Scatters the byte values, for example 0, 187 and 119 for the first three, so a block that is
    // lost, repeated or out of place changes the digest.
    for (size_t i = 0; i < segment.size(); i++)
        segment[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(local, std::ios::binary) << segment;
    uint64_t copied = 0;
    ASSERT_EQ(ensbbackup_copy_wal_file(nullptr, parms->mount_info, local.c_str(),
                                       "000000010000000000000004", &copied),
              nullptr);
    EXPECT_EQ(copied, segment.size());
    std::string stored = set_dir + "/000000010000000000000004";
    EXPECT_EQ(testutil::run_output("sha256sum < " + stored),
              testutil::run_output("sha256sum < " + local));
    struct stat st {};
    ASSERT_EQ(stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A repeat archive: the same bytes match, a changed or cut file does not.
    std::string remote = "/SU/client1/uuid1/000000010000000000000004";
    // Neither valid answer, so a call that returned without setting it would be noticed.
    int same = -1;
    ASSERT_EQ(ensbbackup_same_wal(nullptr, parms->mount_info, local.c_str(), remote.c_str(), &same),
              nullptr);
    EXPECT_EQ(same, 1);
    // Flips one bit deep inside the file and keeps the length, so only a comparison of the
    // contents can find it.
    segment[9000000] ^= 1;
    std::ofstream(local, std::ios::binary) << segment;
    ASSERT_EQ(ensbbackup_same_wal(nullptr, parms->mount_info, local.c_str(), remote.c_str(), &same),
              nullptr);
    EXPECT_EQ(same, 0);
    // The first 100 bytes still equal the stored ones, so here the length alone makes the
    // difference.
    std::ofstream(local, std::ios::binary) << segment.substr(0, 100);
    ASSERT_EQ(ensbbackup_same_wal(nullptr, parms->mount_info, local.c_str(), remote.c_str(), &same),
              nullptr);
    EXPECT_EQ(same, 0);
}

TEST_F(EnsbWalArchive, ShortWritesAndStrayNamesFail)
{
    std::string local = dir + "/wal";
    std::ofstream(local, std::ios::binary) << std::string(700000, 'w');
    // Starts at a nonzero value so that the 0 checked at the end shows that a failed copy reports
    // nothing copied, even after some bytes were written.
    uint64_t copied = 7;
    EXPECT_EQ(saveset_error_number(ensbbackup_copy_wal_file(nullptr, parms->mount_info,
                                                            local.c_str(), "../escape", &copied)),
              180061);
    EXPECT_EQ(saveset_error_number(ensbbackup_copy_wal_file(nullptr, parms->mount_info,
                                                            (dir + "/missing").c_str(), "wal",
                                                            &copied)),
              180063);
    put("zv/faults", "shortwrite 1000\n");
    EXPECT_EQ(saveset_error_number(ensbbackup_copy_wal_file(nullptr, parms->mount_info,
                                                            local.c_str(), "wal", &copied)),
              180039);
    EXPECT_EQ(copied, 0u);
}

}  // namespace

namespace {

TEST_F(EnsbSaveset, ReleasingTheRecordDisconnects)
{
    ASSERT_EQ(ensb_load_zv_api(nullptr, parms->mount_info), nullptr);
    // Kept aside because destroying the record resets the field to -1, and the number is needed to
    // find the call in the log.
    int32_t cd = parms->mount_info->connection;
    ASSERT_NE(cd, -1);
    // Loaded once: a second load keeps the connection.
    ASSERT_EQ(ensb_load_zv_api(nullptr, parms->mount_info), nullptr);
    EXPECT_EQ(parms->mount_info->connection, cd);
    ensb_parms_destroy(nullptr, &parms);
    EXPECT_EQ(parms->mount_info->connection, -1);
    std::string calls = testutil::read_file(dir + "/zv/calls.log");
    // The field going to -1 would not prove a disconnect; the appliance's own call log shows that
    // this connection was really closed.
    EXPECT_NE(calls.find("zvp_disconnect " + std::to_string(cd)), std::string::npos) << calls;
}

}  // namespace
