// The look-ups of earlier MySQL backups against the stand-in server: save
// sets of three chains in its media database and their data and "_meta"
// save files in its client file index; and the removal of a work tree that
// holds links out of it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backup/mysql/mysqlsv_chain.h"
#include "backup/mysql/tests/mysql_said.h"
#include "messages/vallist.h"
#include "oracle/qxora_mysql.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using mysqltest::said_number;

// Flag bit for a backup that did not finish. The rows at 1300 and 1500 of inst1 carry it, and the
// expected chains below leave both out.
constexpr uint32_t Incomplete = 0x10000;

// A save set of client "mars" in the media database.
struct SaveSet {
    const char *name;
    int64_t savetime;
    // 0 is a full backup, 1 a cumulative and 10 a differential one; the look-ups are expected to
    // return these as the words "full", "cumulative" and "differential".
    uint32_t level;
    uint32_t flags;
};

// A client file index entry; `end_lsn` 0 makes a data file, ~0 a "_meta"
// entry whose attributes are cut short.
struct Entry {
    std::string file;
    int64_t savetime;
    // Other values become the end LSN encoded into the "_meta" entry, so a test can tell from the
    // number which entry was read.
    uint64_t end_lsn;
};

// inst1: full 1000, cumulative 1100, differentials 1200, 1300 (incomplete)
// and 1400, an incomplete full at 1500. inst2: a full at 1000, the same
// second as inst1's. inst3: full 3000, differential 3100, cumulative 3200.
const SaveSet kSaveSets[] = {
    {"MYSQL:/inst1", 1000, 0, 0},  {"MYSQL:/inst1", 1100, 1, 0},
    {"MYSQL:/inst1", 1200, 10, 0}, {"MYSQL:/inst1", 1300, 10, Incomplete},
    {"MYSQL:/inst1", 1400, 10, 0}, {"MYSQL:/inst1", 1500, 0, Incomplete},
    {"MYSQL:/inst2", 1000, 0, 0},  {"MYSQL:/inst3", 3000, 0, 0},
    {"MYSQL:/inst3", 3100, 10, 0}, {"MYSQL:/inst3", 3200, 1, 0},
};

// The end LSNs differ from one another, so a mix-up of two images or two savetimes shows in the
// value. The incomplete save set at 1300 has no entries here, while the one at 1500 has both of
// its files.
const Entry kEntries[] = {
    {"inst1_full_whole_1000", 1000, 0}, {"inst1_full_whole_1000_meta", 1000, 111},
    {"inst2_full_whole_1000", 1000, 0}, {"inst2_full_whole_1000_meta", 1000, 999},
    {"inst1_incr_whole_1100", 1100, 0}, {"inst1_incr_whole_1100_meta", 1100, 222},
    {"inst1_incr_whole_1200", 1200, 0},  // its "_meta" is missing
    {"inst1_incr_whole_1400", 1400, 0}, {"inst1_incr_whole_1400_meta", 1400, ~0ULL},
    {"inst1_full_whole_1500", 1500, 0}, {"inst1_full_whole_1500_meta", 1500, 555},
    {"inst3_full_whole_3000", 3000, 0}, {"inst3_full_whole_3000_meta", 3000, 333},
    {"inst3_incr_whole_3100", 3100, 0}, {"inst3_incr_whole_3100_meta", 3100, 313},
    {"inst3_incr_whole_3200", 3200, 0}, {"inst3_incr_whole_3200_meta", 3200, 323},
};

// Builds an id from a type and a number. The created, sequence and host fields are overwritten
// with 0 after qjui_create, so these three do not vary between runs or machines.
qjui_t id_of(uint32_t type, uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, type, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Flattens an attribute list into name and value pairs that compare with ==. A null list gives an
// empty vector, which is what the rows expecting nothing compare with; an attribute without values
// gives no pair, so a savetime left unfilled shows up as a missing one.
std::vector<std::pair<std::string, std::string>> pairs_of(const attr *list)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (; list; list = list->next)
        for (const val *v = list->values; v; v = v->next)
            out.emplace_back(list->name, v->text);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

class MysqlChain : public testing::Test {
protected:
    void SetUp() override
    {
        // The server has to run before its programs can be routed, and both routes must stand
        // before the two put_ helpers make their calls. A fatal failure here ends SetUp and keeps
        // the test body from running, but TearDown still runs.
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        // Called here and again in TearDown, so that a test neither starts from nor leaves behind
        // the state this clears.
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        // A failed ASSERT inside a put_ helper returns from that helper alone, so put_index still
        // runs after a failure in the media database; gtest then skips the test body because a
        // fatal failure was recorded.
        put_media_database();
        put_index();
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    void put_media_database()
    {
        // One fragment and one clone serve the whole loop: the save sets point at these two
        // locals, which outlive the update_ss calls. The look-ups are told apart by name, time,
        // level and flags, not by clone.
        ssfrag_t frag{};
        frag.sf_volid = id_of(2, 1);
        ssclone_t clone{};
        clone.ssc_cloneid = 77;
        clone.ssc_frag.ssc_frag_len = 1;
        clone.ssc_frag.ssc_frag_val = &frag;
        // Numbers the ids from 1 to 10 in the order of kSaveSets, so that no two save sets share
        // one.
        uint32_t n = 0;
        for (const SaveSet &s : kSaveSets) {
            char *name = qxora_bp_name_to_mbt(s.name);
            ss_t ss{};
            ss.ss_ssid = id_of(6, ++n);
            ss.ss_time = ss.ss_basetime = s.savetime;
            ss.ss_host = const_cast<char *>("mars");
            // Without a converted name the table's own text is used; the cast is needed because
            // the field is not const.
            ss.ss_name = name ? name : const_cast<char *>(s.name);
            ss.ss_level = s.level;
            ss.ss_flags = s.flags;
            ss.ss_clones.ss_clones_len = 1;
            ss.ss_clones.ss_clones_val = &clone;
            errinfo *e = update_ss(&ss);
            // ss_name may point at this buffer, so it is freed after update_ss, and before the
            // ASSERT so that a failure does not leak it. With a null name this does nothing.
            free(name);
            ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        }
    }
    void put_index()
    {
        CLIENT *c = nullptr;
        errinfo *e = index_connect_sd("localhost", &c, 0);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        index_handle_t *h = nullptr;
        // The save session is opened for name space 60, the same number the records below carry in
        // sr_appid.
        ASSERT_EQ(index_start_sd(c, "mars", 60, QVRFX_STYPE_SAVE, 0, &h), nullptr);
        // Ten files of another image in inst1's second fill the index's
        // first page of that savetime.
        std::vector<Entry> entries(std::begin(kEntries), std::end(kEntries));
        // Savetime 1000 then holds fourteen files: these ten, two of inst1 and two of inst2. Their
        // names sort before "inst1", so a look-up that stopped after the first page would miss the
        // wanted ones.
        for (int i = 0; i < 10; ++i)
            entries.push_back({"inst0_other_" + std::to_string(i), 1000, 0});
        for (const Entry &en : entries) {
            // The record's attributes point into this buffer, so it has to live until
            // index_store_sd has returned.
            char body[2048];
            uint32_t length = 0;
            if (en.end_lsn) {
                mysqlattr a{};
                a.end_lsn = en.end_lsn;
                a.backup_dir = const_cast<char *>("/work/MYSQL_BACKUP_DIR_1");
                XDR xdrs;
                __qjmo_xdrmem_create(&xdrs, body, sizeof body, XDR_ENCODE);
                ASSERT_TRUE(xdr_mysqlattr(&xdrs, &a));
                // Four bytes are a single XDR unit, too few to decode a whole mysqlattr. The entry
                // of 1400 is stored this way, and the attribute test expects error 91981 for it.
                length = en.end_lsn == ~0ULL ? 4 : XDR_GETPOS(&xdrs);
            }
            idxrec6 rec{};
            rec.sr_id = 1;
            rec.sr_savetime = en.savetime;
            rec.sr_appid = 60;  // the MySQL name space
            rec.sr_filename = const_cast<char *>(en.file.c_str());
            // A data file has length 0 and gets a null pointer, that is, no attributes.
            rec.sr_cattr.clientattr_val = length ? body : nullptr;
            rec.sr_cattr.clientattr_len = length;
            ASSERT_EQ(index_store_sd(h, &rec, 1), nullptr) << en.file;
        }
        ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
        clnt_destroy_with_auth(&c);
    }

    // Destroyed with the fixture, which gtest does after TearDown has run.
    resdbt::StandIn server_;
};

// For inst1 at 2000 the newest full is the incomplete one of 1500, so the look-up goes back to
// 1000 and reports 1 through `incomplete`. At 1499 that backup lies after the time asked for, and
// the answer is the same without the report. A name or time without a full backup is an empty
// list, not an error.
TEST_F(MysqlChain, LastFullBackupSkipsIncompleteOnes)
{
    struct Row {
        const char *name;
        int64_t time;
        Pairs list;
        int incomplete;
    } const rows[] = {
        {"MYSQL:/inst1", 2000, {{"1000", "full"}}, 1},
        {"MYSQL:/inst1", 1499, {{"1000", "full"}}, 0},
        {"MYSQL:/inst1", 1000, {{"1000", "full"}}, 0},  // saved at the time asked for
        {"MYSQL:/inst1", 999, {}, 0},
        {"MYSQL:/inst3", 4000, {{"3000", "full"}}, 0},
        {"MYSQL:/none", 4000, {}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.time));
        attr *list = nullptr;
        // Starts at neither expected value, so a look-up that forgets to set it fails the
        // comparison.
        int incomplete = -1;
        EXPECT_EQ(said_number(mysql_get_last_full_backup(nullptr, "localhost", "mars", row.name,
                                                         row.time, &list, &incomplete)),
                  0);
        EXPECT_EQ(pairs_of(list), row.list);
        EXPECT_EQ(incomplete, row.incomplete);
        attrlist_free(list);
    }
}

// The chain starts at the newest cumulative backup in the range and takes the differentials after
// it. For inst1 from 1000 that is 1100, 1200 and 1400: the full at 1000 is no incremental and 1300
// is incomplete. For inst3 the differential of 3100 is dropped, since the cumulative of 3200 came
// later.
TEST_F(MysqlChain, IncrementalChainFromTheLastCumulativeBackup)
{
    struct Row {
        const char *name;
        // Bounds of the savetimes looked at; from 1401 on, inst1 has just its incomplete full of
        // 1500 left, so the list is empty.
        int64_t from, to;
        Pairs list;
    } const rows[] = {
        {"MYSQL:/inst1",
         1000,
         2000,
         {{"1100", "cumulative"}, {"1200", "differential"}, {"1400", "differential"}}},
        // Without a cumulative backup every differential is the chain.
        {"MYSQL:/inst1", 1150, 2000, {{"1200", "differential"}, {"1400", "differential"}}},
        // A cumulative after a differential ends the chain by itself.
        {"MYSQL:/inst3", 3000, 4000, {{"3200", "cumulative"}}},
        {"MYSQL:/inst2", 1000, 2000, {}},
        {"MYSQL:/inst1", 1401, 2000, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.from));
        attr *list = nullptr;
        EXPECT_EQ(said_number(mysql_get_incr_backup(nullptr, "localhost", "mars", row.name,
                                                    row.from, row.to, &list)),
                  0);
        EXPECT_EQ(pairs_of(list), row.list);
        attrlist_free(list);
    }
}

// Two images share second 1000, so the image name has to pick the entry; it works with the
// "MYSQL:/" prefix and without it. The failures differ: 1200 has a data file but no "_meta"
// (90926), 1250 and inst9 match nothing (90925), and the attributes of 1400 do not decode (91981).
TEST_F(MysqlChain, AttributesAndDataFileOfASavetime)
{
    struct Row {
        int64_t savetime;
        const char *image;
        int error;
        uint64_t end_lsn;
        const char *data_file;
    } const rows[] = {
        {1000, "MYSQL:/inst1", 0, 111, "inst1_full_whole_1000"},
        {1000, "inst2", 0, 999, "inst2_full_whole_1000"},
        {1100, "MYSQL:/inst1", 0, 222, "inst1_incr_whole_1100"},
        {1100, "", 0, 222, "inst1_incr_whole_1100"},
        {3200, "MYSQL:/inst3", 0, 323, "inst3_incr_whole_3200"},
        {1200, "MYSQL:/inst1", 90926, 0, nullptr},
        {1250, "MYSQL:/inst1", 90925, 0, nullptr},
        {1000, "MYSQL:/inst9", 90925, 0, nullptr},
        {1400, "MYSQL:/inst1", 91981, 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.savetime) + " " + row.image);
        mysqlattr *attrs = nullptr;
        char *data = nullptr;
        EXPECT_EQ(said_number(mysql_get_attr_info(nullptr, "localhost", "mars", row.savetime,
                                                  &attrs, &data, row.image)),
                  row.error);
        // Both outputs must still be null after a failure, so a caller has nothing to free on that
        // path.
        if (row.error) {
            EXPECT_EQ(attrs, nullptr);
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_NE(attrs, nullptr);
        EXPECT_EQ(attrs->end_lsn, row.end_lsn);
        EXPECT_STREQ(attrs->backup_dir, "/work/MYSQL_BACKUP_DIR_1");
        EXPECT_STREQ(data, row.data_file);
        // On success the caller owns both results: the attributes go to mysql_attrs_free, the name
        // to free.
        mysql_attrs_free(attrs);
        free(data);
    }
}

// The look-up fills in the list it is given. 1400 succeeds here although its attributes are cut
// short, so for the file name it is enough that the "_meta" entry exists; 1200, which has none,
// fails with 91978, and 1250, where nothing was saved, with 91977.
TEST_F(MysqlChain, SaveFileNamesOfAListOfSavetimes)
{
    struct Row {
        std::vector<const char *> savetimes;
        int error;
        Pairs list;
    } const rows[] = {
        {{"1000", "1100"},
         0,
         {{"1000", "inst1_full_whole_1000"}, {"1100", "inst1_incr_whole_1100"}}},
        {{"1100", "1400"},
         0,
         {{"1100", "inst1_incr_whole_1100"}, {"1400", "inst1_incr_whole_1400"}}},
        // The savetimes rise although the image names fall (incr before full).
        {{"1400", "1500"},
         0,
         {{"1400", "inst1_incr_whole_1400"}, {"1500", "inst1_full_whole_1500"}}},
        {{"1100", "1200"}, 91978, {}},
        {{"1100", "1250"}, 91977, {}},
        {{}, 92856, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.savetimes.empty() ? "none" : row.savetimes.back());
        attr *list = nullptr;
        // Each savetime goes in as an attribute name without a value; the call is expected to add
        // the data file's name as its value.
        for (const char *t : row.savetimes)
            attrlist_add(&list, t, nullptr);
        EXPECT_EQ(said_number(
                      mysql_get_savefile_name(nullptr, "localhost", "mars", list, "MYSQL:/inst1")),
                  row.error);
        // The contents are compared after a success alone, but the list is freed either way, as it
        // stays the caller's.
        if (!row.error) {
            EXPECT_EQ(pairs_of(list), row.list);
        }
        attrlist_free(list);
    }
}

// The start LSN of a run by level, from the chain's backups: a
// differential builds on the newest member, a cumulative on the full
// backup; without a usable full backup the run becomes full.
TEST_F(MysqlChain, StartLsnByLevelAndPromotion)
{
    struct Row {
        const char *name;
        int32_t level;
        int error;
        // Differs from `level` where a run is promoted: inst1 at 10 and "none" at 1 both end at 0.
        int32_t level_after;
        // The end LSN from the "_meta" file the run builds on: for inst3, 323 from savetime 3200
        // at level 10 and 333 from the full of 3000 at level 1. A full run starts at 0.
        uint64_t start_lsn;
        // Savetimes found on the way, -1 for none. They are set even for a full run, as the level
        // 0 row of inst3 shows.
        int64_t full, incr;
    } const rows[] = {
        {"MYSQL:/inst3", 10, 0, 10, 323, 3000, 3200},  // F, D, C: C is the newest member
        {"MYSQL:/inst3", 1, 0, 1, 333, 3000, 3200},
        {"MYSQL:/inst3", 0, 0, 0, 0, 3000, 3200},
        {"MYSQL:/inst2", 10, 0, 10, 999, 1000, -1},  // no incrementals
        {"MYSQL:/inst2", 1, 0, 1, 999, 1000, -1},
        {"MYSQL:/inst1", 10, 0, 0, 0, -1, -1},  // its newest full is incomplete
        {"MYSQL:/none", 1, 0, 0, 0, -1, -1},
        {"MYSQL:/none", 0, 0, 0, 0, -1, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.level));
        mysql_options_t o{};
        o.server = const_cast<char *>("localhost");
        o.client = const_cast<char *>("mars");
        o.backup_name = const_cast<char *>(row.name);
        o.level = row.level;
        // -1 stands for "no such backup" and has to be set by hand, since the zeroed record would
        // read as savetime 0.
        o.last_full_savetime = o.last_incr_savetime = -1;
        EXPECT_EQ(said_number(update_lsn(&o)), row.error);
        EXPECT_EQ(o.level, row.level_after);
        EXPECT_EQ(o.start_lsn, row.start_lsn);
        EXPECT_EQ(o.last_full_savetime, row.full);
        EXPECT_EQ(o.last_incr_savetime, row.incr);
        mysql_attrs_free(o.last_full_attrs);
        mysql_attrs_free(o.last_incr_attrs);
    }
}

// A work tree with links to a file and a directory outside it: the links
// go, what they point at stays.
TEST(MysqlRemoveTree, RemovesTheTreeAndNeverFollowsLinks)
{
    const std::string dir = testutil::make_temp_dir("mysqlchain");
    const std::string outside = dir + "/outside", tree = dir + "/tree";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    std::ofstream(outside + "/keep") << "keep\n";
    // Parents come before children because mkdir makes one level at a time; the empty suffix makes
    // the tree's own directory.
    for (const char *d : {"", "/a", "/a/b", "/a/b/c", "/empty"})
        ASSERT_EQ(mkdir((tree + d).c_str(), 0755), 0) << d;
    std::ofstream(tree + "/a/file") << "x";
    std::ofstream(tree + "/a/b/c/deep") << "y";
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (tree + "/a/tofile").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/b/todir").c_str()), 0);
    // A link to nothing cannot be examined through its target, so the removal has to look at the
    // link itself.
    ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);

    EXPECT_EQ(remove_tree(tree.c_str()), 0);
    struct stat st {};
    // lstat and not stat, so that a link left at this path would count as still there.
    EXPECT_NE(lstat(tree.c_str(), &st), 0);
    EXPECT_EQ(testutil::read_file(outside + "/keep"), "keep\n");

    // A link given as the path is removed itself; a file too.
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(remove_tree((dir + "/link").c_str()), 0);
    EXPECT_EQ(testutil::read_file(outside + "/keep"), "keep\n");
    // The link went with the call before, so a second removal has to report failure; so does a
    // null path.
    EXPECT_LT(remove_tree((dir + "/link").c_str()), 0);
    EXPECT_LT(remove_tree(nullptr), 0);
    EXPECT_EQ(remove_tree(outside.c_str()), 0);
    EXPECT_NE(lstat(outside.c_str(), &st), 0);
    // rmdir takes an empty directory, which this is once tree, link and outside are gone. After a
    // failure above it stays behind, and the result is not checked.
    rmdir(dir.c_str());
}

}  // namespace
