// The recovery wizard's listings through the agent against the stand-in
// server: MySQL save sets of client "mars" in its media database and their
// data, "_meta" and binary-log save files in its client file index. The
// image attributes are held against rpcgen's decoding of the stored bytes;
// a media database or index that fails is an error, never a short list.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include <fstream>
#include <sstream>

#include "liblocal/text/qjtime.h"
#include "oracle/qxora_mysql.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/index/index_sd.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "remagents/mysqlra/ra/mysqlracore.h"
#include "remagents/mysqlra/ra/tests/mysqlagent_fixture.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/private_run.h"
#include "testutil/resdb_fixture.h"

namespace {

using namespace mysqlagent_test;

struct SaveSet {
    const char *name;
    // Ties a save set to its index entries: an entry in kEntries belongs to the set whose time it
    // shares.
    int64_t time;
    // Becomes the image's size when the index holds no data file for it, as with the 6000 of the
    // set saved at 1100.
    uint64_t size;
};

// The suffix decides the kind. "nightly" has two data sets and a "_LOGS" set, so it is listed once
// as DATA_LOG; "weekly" has a log set alone, so LOG_ONLY. "MYSQL:/_LOGS" has nothing before the
// suffix and counts as a data set named "_LOGS". The "_DR_INFO" set and the path without "MYSQL:/"
// must not be listed. "nightly2" is there to show that "nightly" is matched as a whole name and
// not as a prefix.
const SaveSet kSaveSets[] = {
    {"MYSQL:/nightly", 1000, 5000},       {"MYSQL:/nightly", 1100, 6000},
    {"MYSQL:/nightly_LOGS", 1200, 700},   {"MYSQL:/weekly_LOGS", 1300, 800},
    {"MYSQL:/nightly_DR_INFO", 1400, 90}, {"MYSQL:/nightly2", 1500, 100},
    {"MYSQL:/nightly2_LOGS", 1600, 110},  {"MYSQL:/_LOGS", 1700, 120},
    {"/var/lib/mysql/notes", 1800, 130},
};

// An index entry; with attrs, a "_meta" entry carrying that record.
struct Entry {
    std::string file;
    int64_t time;
    uint64_t size;
    // Null for a plain file, which is then stored without client attributes. Otherwise it points
    // to kFull or kDiff, which last as long as the program.
    const mysqlattr *attrs;
};

// The strings are literals behind a cast, because the generated struct wants char pointers. Such a
// record may be encoded but must not be changed through those pointers or handed to xdr_free. The
// end LSN, 1234567890123, does not fit in 32 bits, so a value cut short on the way would show up.
mysqlattr full_attrs()
{
    mysqlattr a{};
    a.start_lsn = 4096;
    a.end_lsn = 1234567890123ULL;
    a.backup_level = 0;
    a.binlog_position = 154;
    a.compressed = 1;
    a.compress_level = 3;
    a.innodb_log_files_in_group = 2;
    a.datadir = const_cast<char *>("/var/lib/mysql");
    a.log_bin = const_cast<char *>("ON");
    a.binlog_file = const_cast<char *>("mysql-bin.000003");
    a.innodb_log_file_size = const_cast<char *>("50331648");
    return a;
}

// Continues the full backup: its start LSN is 1234567890124, one past the end LSN of full_attrs.
// The three flags set here are zero in the full record, so the image test sees them in both
// states. Level 10 is listed as "Diff" where level 0 is listed as "Full".
mysqlattr diff_attrs()
{
    mysqlattr a = full_attrs();
    a.start_lsn = 1234567890124ULL;
    a.end_lsn = 1234567899999ULL;
    a.backup_level = 10;
    a.partial = 1;
    a.only_innodb = 1;
    a.incremental_with_redo_log_only = 1;
    return a;
}

const mysqlattr kFull = full_attrs();
const mysqlattr kDiff = diff_attrs();

// For "nightly" two images come out of this table: the full one at 1000, which takes its size 4242
// from the data file, and the differential at 1100. Of the five binary-log rows at 1200 two are
// listed: "mysql-bin.index" has no number, "mysql-bin.000013" has no directory and "mysql-bin."
// has nothing after the dot. The row at 1600 falls in the log set of "nightly2" and must not
// appear under "nightly".
const Entry kEntries[] = {
    {"nightly_full_whole_1000", 1000, 4242, nullptr},
    {"nightly_full_whole_1000_meta", 1000, 10, &kFull},
    {"nightly_incr_whole_1000_meta", 1000, 10, &kFull},          // neither full nor differential
    {"weekly_full_whole_1000_meta", 1000, 10, &kFull},           // another backup name
    {"nightly_differential_whole_1100_meta", 1100, 10, &kDiff},  // no data file
    {"/var/lib/mysql/mysql-bin.000012", 1200, 1, nullptr},
    {"/var/lib/mysql/mysql-bin.index", 1200, 1, nullptr},
    {"mysql-bin.000013", 1200, 1, nullptr},
    {"/var/lib/mysql/mysql-bin.", 1200, 1, nullptr},
    {"/var/lib/mysql/mysql-bin.000013", 1200, 1, nullptr},
    {"/var/lib/mysql/other-bin.000001", 1600, 1, nullptr},
};

std::string encode(const mysqlattr &a)
{
    char body[QXORA_MYSQL_ATTR_MAX];
    XDR xdrs;
    // Encoding stops with a failure when the record does not fit in the buffer, which the check on
    // xdr_mysqlattr reports.
    __qjmo_xdrmem_create(&xdrs, body, sizeof body, XDR_ENCODE);
    // The XDR routine serves both directions and takes a pointer it may write through, so it gets
    // a copy of the constant record.
    mysqlattr copy = a;
    EXPECT_TRUE(xdr_mysqlattr(&xdrs, &copy));
    // The length is passed explicitly because XDR data contains zero bytes: a four-byte 3 is 00 00
    // 00 03, and a string built from the bare pointer would end at the first zero.
    return std::string(body, XDR_GETPOS(&xdrs));
}

// rpcgen's decoding of the bytes: field to value.
std::map<std::string, std::string> rpcgen_fields(const std::string &bytes)
{
    const std::string dir = testutil::make_temp_dir("mysqlagent_attr.");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the decoder reads the file.
    std::ofstream(dir + "/in", std::ios::binary) << bytes;
    int status = -1;
    const std::string out = testutil::run_output(std::string(MYSQLATTRXDR) + " < '" + dir + "/in'",
                                                 &status);
    // The directory goes before the status is checked, so a failed decoding leaves nothing behind.
    testutil::remove_tree(dir);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    // A line is split at its first '=', so "end_lsn=1234567890123" gives the key "end_lsn", and a
    // value with its own '=' stays whole. Lines without one are dropped. Callers read with at(),
    // which throws on a missing field instead of comparing with an empty string.
    for (std::string line; std::getline(in, line);)
        if (size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// Clearing created, sequence and host leaves the type and n to tell one id from another, so
// callers have to pass a different n for each record of a type.
qjui_t id_of(uint32_t type, uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, type, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

class MysqlAgentList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // After a skip the rest of SetUp does not run but TearDown does, which is why console_ may
        // still be null there.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside MysqlAgentListPrivate only";
        // On port 111 of a network of its own: the agent finds it as any
        // program of the module finds its server.
        ASSERT_TRUE(server_.start(111, {"--max-per-peer", "0", "--record-timeout", "0"}))
            << server_.error();
        // The agent authenticates as the database modules do.
        for (const char *key : {"appkey.56", "appkey.60", "appkey"})
            ASSERT_TRUE(server_.proc.write_file(key, std::string(32, '\0')));
        // Both programs have to be routed before put_media_database and put_index make their first
        // calls.
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        mif_t_reset();
        // update_ss takes no server argument, so the media database's host is set here before the
        // first save set is stored.
        mmdb_server("localhost");
        // Paired with mmdb_control(0) in TearDown.
        mmdb_control(1);
        put_media_database();
        put_index();
        mif_t_reset();
        // The console comes last, so no listing can be asked for before the tables are filled. It
        // is held by pointer because it must not exist when the test is skipped.
        console_ = std::make_unique<Console>(false, host_.setup());
    }
    // GoogleTest calls this even after a skip or a fatal failure in SetUp, so it cannot count on a
    // console being there.
    void TearDown() override
    {
        if (console_) {
            EXPECT_EQ(console_->disconnect(), 0);
        }
        console_.reset();
        mmdb_control(0);
    }
    // Stores one save set per row of kSaveSets for client "mars". All rows share one clone and one
    // fragment; a save set merely points to them, so both locals have to outlive the loop.
    void put_media_database()
    {
        ssfrag_t frag{};
        frag.sf_volid = id_of(2, 1);
        ssclone_t clone{};
        clone.ssc_cloneid = 77;
        clone.ssc_frag.ssc_frag_len = 1;
        clone.ssc_frag.ssc_frag_val = &frag;
        uint32_t n = 0;
        for (const SaveSet &s : kSaveSets) {
            ss_t ss{};
            // The counter is raised before use: the first row gets number 1 and the ninth number
            // 9, so no two save sets share an id.
            ss.ss_ssid = id_of(6, ++n);
            ss.ss_time = ss.ss_basetime = s.time;
            ss.ss_host = const_cast<char *>("mars");
            ss.ss_name = const_cast<char *>(s.name);
            ss.ss_size = s.size;
            ss.ss_clones.ss_clones_len = 1;
            ss.ss_clones.ss_clones_val = &clone;
            // A returned record means failure, and its text becomes the test's message.
            errinfo *e = update_ss(&ss);
            ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        }
    }
    // Stores kEntries in one index session: connect, start for client "mars", store row by row,
    // commit, then drop the connection. The handle was started on this connection, so the session
    // must be ended before the connection is destroyed.
    void put_index()
    {
        CLIENT *c = nullptr;
        errinfo *e = index_connect_sd("localhost", &c, 0);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        index_handle_t *h = nullptr;
        ASSERT_EQ(index_start_sd(c, "mars", 60, QVRFX_STYPE_SAVE, 0, &h), nullptr);
        for (const Entry &en : kEntries) {
            // Has to stay alive until index_store_sd returns, because the record points into its
            // buffer.
            std::string body = en.attrs ? encode(*en.attrs) : "";
            idxrec6 rec{};
            rec.sr_id = 1;
            rec.sr_size = en.size;
            rec.sr_savetime = en.time;
            rec.sr_appid = 60;
            rec.sr_filename = const_cast<char *>(en.file.c_str());
            // An entry without attributes gets a null pointer with length 0, not a pointer to an
            // empty buffer.
            rec.sr_cattr.clientattr_val = body.empty() ? nullptr : body.data();
            rec.sr_cattr.clientattr_len = static_cast<uint32_t>(body.size());
            ASSERT_EQ(index_store_sd(h, &rec, 1), nullptr) << en.file;
        }
        ASSERT_EQ(index_end_sd(h, QVRFX_COMMIT), nullptr);
        clnt_destroy_with_auth(&c);
    }
    // A null client or backup leaves the attribute out of the request altogether, which is how the
    // missing-attribute test gets its cases. The server is set in any case, so a request without
    // one has to be built with request().
    gt_obj_t *list_request(const char *type, const char *client = "mars",
                           const char *backup = nullptr)
    {
        gt_obj_t *req = request(type);
        gt_obj_setstring(req, "MYSQLRA_QX_SERVER", "localhost");
        if (client)
            gt_obj_setstring(req, "MYSQLRA_QX_CLIENT", client);
        if (backup)
            gt_obj_setstring(req, "backup_name", backup);
        return req;
    }

    // Members are destroyed in reverse order: the console before the host whose setup it was built
    // from, and both before the server.
    resdbt::StandIn server_;
    Host host_;
    std::unique_ptr<Console> console_;
};

TEST_F(MysqlAgentList, DISABLED_BackupNamesWithTheirKindsAndNoDisasterRecoverySets)
{
    Answer a(*console_, list_request("MYSQLRA_MESSAGE_LIST_BACKUP_NAME"));
    ASSERT_TRUE(a.ok()) << a.text();
    ASSERT_EQ(a.objects().size(), 1u);
    EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"),
                 "MYSQLRA_MESSAGE_RET_LIST_BACKUP_NAME");
    // Collected in the order of the answer and compared as a whole, so a repeated name, an
    // additional one or another order fails the test.
    std::vector<std::pair<std::string, std::string>> names;
    for (gt_attrlist_t e : lists_of(a.first()->attrs, "backup_name"))
        names.emplace_back(string_of(e, "name"), string_of(e, "MYSQLRA_BACKUP_KIND"));
    // In the resource list's name order, which folds to capitals: '_' after 'W'.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"nightly", "DATA_LOG"},
        {"nightly2", "DATA_LOG"},
        {"weekly", "LOG_ONLY"},
        {"_LOGS", "DATA_ONLY"},
    };
    EXPECT_EQ(names, want);

    // A client without save sets: not found.
    Answer none(*console_, list_request("MYSQLRA_MESSAGE_LIST_BACKUP_NAME", "venus"));
    ASSERT_TRUE(none.failed());
    // Later tests rule out this same number, so that a failure cannot pass for a client that has
    // no save sets.
    EXPECT_EQ(none.number(), 163568) << none.text();
}

TEST_F(MysqlAgentList, DISABLED_ImagesCarryTheAttributesRpcgenDecodes)
{
    Answer a(*console_, list_request("MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE", "mars", "nightly"));
    ASSERT_TRUE(a.ok()) << a.text();
    ASSERT_EQ(a.objects().size(), 1u);
    EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"),
                 "MYSQLRA_MESSAGE_RET_LIST_BACKUP_IMAGE");
    auto images = lists_of(a.first()->attrs, "MYSQL_BACKUP_IMAGE_NAME");
    // Must stop the test on a mismatch, since the loop below indexes both images. The "incr" entry
    // and the one of "weekly" would raise the count if they were let through.
    ASSERT_EQ(images.size(), 2u);
    struct Want {
        const char *name;
        int64_t time;
        const mysqlattr *attrs;
        const char *level;
        uint64_t size;
    } const want[] = {
        // The full image's size is its data file's; the differential has no data
        // file, so its size is the save set's.
        {"nightly_full_whole_1000", 1000, &kFull, "Full", 4242},
        {"nightly_differential_whole_1100", 1100, &kDiff, "Diff", 6000},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(want[i].name);
        gt_attrlist_t img = images[i];
        // Encodes the record again to the same bytes put_index stored and has a separate program
        // decode them, so the expected values do not come from the agent's own decoding.
        const auto rpcgen = rpcgen_fields(encode(*want[i].attrs));
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_IMAGE_NAME"), want[i].name);
        gt_val_t *v = nullptr;
        ASSERT_TRUE(gt_attrlist_firstval(img, "MYSQL_BACKUP_SAVE_TIME", &v));
        // The type says which member of the union holds the value, so it is checked along with
        // u.l.
        EXPECT_EQ(v->type, GT_TIME);
        EXPECT_EQ(v->u.l, want[i].time);
        char when[256];
        i18n_date_time(static_cast<time_t>(want[i].time), when, sizeof when);
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_SAVE_TIME_STR"), when);
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_START_LSN"), rpcgen.at("start_lsn"));
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_END_LSN"), rpcgen.at("end_lsn"));
        // Compared with the table and not with the decoder, because the agent answers a word where
        // the record holds a number: 0 gives "Full", 10 gives "Diff".
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_BACKUP_LEVEL"), want[i].level);
        EXPECT_EQ(std::to_string(gt_attrlist_getint(img, "MYSQL_BACKUP_BINLOG_POS")),
                  rpcgen.at("binlog_position"));
        // The flag goes through to_string to match the decoder's text: a set flag becomes "1", a
        // clear one "0".
        EXPECT_EQ(std::to_string(gt_attrlist_getbool(img, "MYSQL_BACKUP_IS_PARTIAL")),
                  rpcgen.at("partial"));
        EXPECT_EQ(std::to_string(gt_attrlist_getbool(img, "MYSQL_COMPRESS")),
                  rpcgen.at("compressed"));
        EXPECT_EQ(std::to_string(gt_attrlist_getint(img, "MYSQL_COMPRESS_LEVEL")),
                  rpcgen.at("compress_level"));
        EXPECT_EQ(std::to_string(gt_attrlist_getbool(img, "MYSQL_BACKUP_IS_ONLYINNODB")),
                  rpcgen.at("only_innodb"));
        EXPECT_EQ(std::to_string(
                      gt_attrlist_getbool(img, "MYSQL_BACKUP_IS_INCREMENTAL_WITH_REDO_LOG_ONLY")),
                  rpcgen.at("incremental_with_redo_log_only"));
        EXPECT_EQ(std::to_string(gt_attrlist_getint(img, "MYSQL_INNODB_LOG_FILES_IN_GROUP")),
                  rpcgen.at("innodb_log_files_in_group"));
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_DATADIR"), rpcgen.at("datadir"));
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_LOGBIN_SWITCH"), rpcgen.at("log_bin"));
        EXPECT_EQ(string_of(img, "MYSQL_BACKUP_LAST_BINLOG"), rpcgen.at("binlog_file"));
        EXPECT_EQ(string_of(img, "MYSQL_INNODB_LOG_FILE_SIZE"), rpcgen.at("innodb_log_file_size"));
        gt_val_t *size = nullptr;
        ASSERT_TRUE(gt_attrlist_firstval(img, "MYSQL_BACKUP_BACKED_UP_DB_SIZE", &size));
        EXPECT_EQ(size->type, GT_ULONG);
        // Neither expected size is 10, the size of the "_meta" entries, so an image that reported
        // its attribute file's size would fail.
        EXPECT_EQ(size->u.ul, want[i].size);
    }
}

TEST_F(MysqlAgentList, DISABLED_BinaryLogsOfTheBackupsLogSets)
{
    Answer a(*console_, list_request("MYSQLRA_MESSAGE_LIST_BIN_LOG_IN_BACKUP", "mars", "nightly"));
    ASSERT_TRUE(a.ok()) << a.text();
    ASSERT_EQ(a.objects().size(), 1u);
    // The log set of "nightly" was saved at 1200, so the five entries of that time are candidates
    // and the two with a directory and a number remain, 000012 before 000013.
    std::vector<std::string> paths;
    for (gt_attrlist_t e : lists_of(a.first()->attrs, "MYSQLRA_LOGBIN_FILE_NAME"))
        paths.push_back(string_of(e, "MYSQLRA_LOGBIN_FILE_NAME"));
    EXPECT_EQ(paths, (std::vector<std::string>{"/var/lib/mysql/mysql-bin.000012",
                                               "/var/lib/mysql/mysql-bin.000013"}));
    // weekly has a log set whose save time holds no entries: an empty list.
    Answer weekly(*console_,
                  list_request("MYSQLRA_MESSAGE_LIST_BIN_LOG_IN_BACKUP", "mars", "weekly"));
    ASSERT_TRUE(weekly.ok()) << weekly.text();
    EXPECT_TRUE(lists_of(weekly.first()->attrs, "MYSQLRA_LOGBIN_FILE_NAME").empty());
}

TEST_F(MysqlAgentList, DISABLED_MissingRequestAttributesAreNamed)
{
    // With client false the request has no client attribute. The other two rows do name a client,
    // so the backup name is the first thing found missing and its number is the one returned.
    struct Row {
        const char *type;
        bool client;
        const char *backup;
        int number;
    } const rows[] = {
        {"MYSQLRA_MESSAGE_LIST_BACKUP_NAME", false, nullptr, 163567},
        {"MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE", true, nullptr, 163569},
        {"MYSQLRA_MESSAGE_LIST_BIN_LOG_IN_BACKUP", true, nullptr, 163570},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        Answer a(*console_, list_request(row.type, row.client ? "mars" : nullptr, row.backup));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), row.number) << a.text();
    }
    // Built without list_request, which would have set the server.
    gt_obj_t *req = request("MYSQLRA_MESSAGE_LIST_BACKUP_NAME");
    gt_obj_setstring(req, "MYSQLRA_QX_CLIENT", "mars");
    Answer a(*console_, req);
    ASSERT_TRUE(a.failed());
    EXPECT_EQ(a.number(), 163566);
}

// A failing media database or index is the agent's error, never the
// answer "not found" nor a shorter listing.
TEST_F(MysqlAgentList, DISABLED_FailuresAreReportedNeverAShorterList)
{
    // The running server picks up the file without a restart. With the count of 9 the listings
    // fail; with the count of 1 at the end of this test the repeated query succeeds.
    ASSERT_TRUE(server_.proc.write_file("mmdbd.conf", "error 57 77001 9 media database broken\n"));
    for (const char *type :
         {"MYSQLRA_MESSAGE_LIST_BACKUP_NAME", "MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE",
          "MYSQLRA_MESSAGE_LIST_BIN_LOG_IN_BACKUP"}) {
        SCOPED_TRACE(type);
        Answer a(*console_, list_request(type, "mars", "nightly"));
        ASSERT_TRUE(a.failed()) << "a failed query listed something";
        EXPECT_NE(a.number(), 163568) << a.text();
        // The server's own message has to reach the console, not just some error.
        EXPECT_NE(a.text().find("media database broken"), std::string::npos) << a.text();
    }
    // The media database is put right first, so the failures that follow come from the index. The
    // name listing is not in the second loop.
    ASSERT_TRUE(server_.proc.write_file("mmdbd.conf", ""));
    ASSERT_TRUE(
        server_.proc.write_file(QVRSIMD_INDEXD_CONF, "error 10 77002 99\nerror 5 77002 99\n"));
    for (const char *type :
         {"MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE", "MYSQLRA_MESSAGE_LIST_BIN_LOG_IN_BACKUP"}) {
        SCOPED_TRACE(type);
        Answer a(*console_, list_request(type, "mars", "nightly"));
        ASSERT_TRUE(a.failed()) << "a failed index lookup listed something";
        EXPECT_NE(a.number(), 163568) << a.text();
    }
    // With the index working again the same console must get both images, which shows that the
    // failed requests left nothing behind in the session.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_INDEXD_CONF, ""));
    Answer back(*console_, list_request("MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE", "mars", "nightly"));
    ASSERT_TRUE(back.ok()) << back.text();
    EXPECT_EQ(lists_of(back.first()->attrs, "MYSQL_BACKUP_IMAGE_NAME").size(), 2u);
    // One failed query is asked again on a new connection: the listing is whole.
    ASSERT_TRUE(server_.proc.write_file("mmdbd.conf", "error 57 77001 1 media database broken\n"));
    Answer again(*console_, list_request("MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE", "mars", "nightly"));
    ASSERT_TRUE(again.ok()) << again.text();
    EXPECT_EQ(lists_of(again.first()->attrs, "MYSQL_BACKUP_IMAGE_NAME").size(), 2u);
}

// The server frozen, then gone: each listing ends with an error naming the
// server once the client library's waits are over, never with "not found"
// nor an empty list.
TEST_F(MysqlAgentList, DISABLED_AFrozenOrKilledServerIsAnErrorInTime)
{
    // The console's own limit is 250 seconds, well above the 120 allowed below, so a late answer
    // is caught by the time check and not by the console giving up first.
    timeval limit{250, 0};
    err_free(console_->channel->ops->ssncontrol(console_->channel, SSN_CTL_SET_TIMEOUT, &limit));
    // Frozen has to come first, because the second round stops the server for good.
    for (bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen" : "killed");
        const pid_t pid = server_.proc.pid();
        // Guards the kill calls: with a pid of 0 or -1 the signal would go to a group of
        // processes, the test itself among them.
        ASSERT_GT(pid, 0);
        // A stopped process keeps its sockets open, so calls to it get no answer and end by
        // timeout. Once the process is gone, its port has no listener.
        if (frozen)
            kill(pid, SIGSTOP);
        else
            server_.proc.stop();
        for (const char *type :
             {"MYSQLRA_MESSAGE_LIST_BACKUP_NAME", "MYSQLRA_MESSAGE_LIST_BACKUP_IMAGE"}) {
            SCOPED_TRACE(type);
            // The steady clock does not jump when the system time is set, so the measured span
            // holds.
            const auto start = std::chrono::steady_clock::now();
            Answer a(*console_, list_request(type, "mars", "nightly"));
            const auto took = std::chrono::steady_clock::now() - start;
            ASSERT_TRUE(a.failed()) << "kind " << a.msg.kind;
            EXPECT_NE(a.number(), 163568) << a.text();
            // The client library's waits are 25 s each; the name listing
            // connects twice. The bound only tells a wait that ends from one
            // that does not.
            EXPECT_LT(took, std::chrono::seconds(120))
                << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                << " s: " << a.text();
            EXPECT_NE(a.text().find("localhost"), std::string::npos) << a.text();
        }
        // The server has to run again before the next round, which ends it with stop().
        if (frozen)
            kill(pid, SIGCONT);
    }
}

// In the filter, the part after '-' takes out the slow frozen-server test. The dot after
// MysqlAgentList keeps this test's own suite from matching, so the inner run does not start itself
// again.
TEST(MysqlAgentListPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("MysqlAgentList.DISABLED_*-*AFrozenOrKilled*");
}

TEST(MysqlAgentListPrivate, FrozenOrKilled)
{
    qvrsimd_test::expect_private_run_passes("MysqlAgentList.DISABLED_AFrozenOrKilled*");
}

TEST(MysqlAgentNames, KindsAndBinaryLogNames)
{
    // The names come without the "MYSQL:/" prefix. "nightly" is set before its log set and "x"
    // after it, and both must end up as DATA_LOG.
    attr *names = nullptr;
    for (const char *n : {"nightly", "nightly_LOGS", "weekly_LOGS", "_LOGS", "x_LOGS", "x"})
        attrlist_set(&names, n, nullptr);
    gt_attr_t *list = mysqlra_get_backup_name_from_ss_name(names);
    // Freed before the result is read, so the returned list must not point into these names.
    attrlist_free(names);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got;
    for (gt_valnode *v = list->values; v; v = v->next)
        got.push_back(string_of(v->val->u.list, "name") + "=" +
                      string_of(v->val->u.list, "MYSQLRA_BACKUP_KIND"));
    gt_attr_free(list);
    EXPECT_EQ(got, (std::vector<std::string>{"nightly=DATA_LOG", "weekly=LOG_ONLY", "x=DATA_LOG",
                                             "_LOGS=DATA_ONLY"}));
    // A binary log needs a directory and, after the last dot of the file name, at least one digit
    // and nothing else. In "/a.b/binlog" the dot belongs to the directory and does not count,
    // while "/x.1" passes with a single digit.
    struct Row {
        const char *path;
        bool binlog;
    } const rows[] = {
        {"/var/lib/mysql/binlog.000012", true},
        {"binlog.000012", false},
        {"/var/lib/mysql/binlog.index", false},
        {"/var/lib/mysql/binlog.", false},
        {"/a.b/binlog", false},
        {"/x.1", true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(mysqlra_is_binlog_name(r.path), r.binlog) << r.path;
}

}  // namespace
