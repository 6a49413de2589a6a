// The DB2 backup through the administrative API against the stand-in
// libdb2.so, which records the request db2Backup got: the options as DB2
// sees them, the checks before any DB2 call, DB2's failures and warnings
// with the continue requests, and the vendor block without passwords.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "db2/qvrdb2_dbbackup.h"
#include "db2/tests/odbc_fixture.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/parm/kxwu_serialize.h"
#include "testutil/testfiles.h"

namespace {

using db2test::arg_of;
using db2test::msg_of;
using db2test::times;

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char *kAnswers = "sqleisig_api 0\ndb2Backup 0\n";

// The run's parameters; a value holding '|' gives several values.
attr *options_of(const Pairs &extra, const std::vector<std::string> &without = {})
{
    Pairs all = {{"DB2_NODE_NAME", "NODE0000"},
                 {"DB2_ALIAS", "SAMPLE"},
                 {"DB2_USER", "db2inst1"},
                 {"USER_PSWD", "s3cret-pw"},
                 {"DB2_PSWD", "other-pw"},
                 {"DB2_VENDOR_LIB_PATH", "/opt/krix/lib/libkrixdb2.so"}};
    all.insert(all.end(), extra.begin(), extra.end());
    attr *list = nullptr;
    for (const auto &[name, value] : all) {
        attr_delete(&list, name.c_str());
        size_t from = 0;
        for (size_t bar; (bar = value.find('|', from)) != std::string::npos; from = bar + 1)
            attrlist_add(&list, name.c_str(), value.substr(from, bar - from).c_str());
        attrlist_add(&list, name.c_str(), value.substr(from).c_str());
    }
    for (const std::string &name : without)
        attr_delete(&list, name.c_str());
    return list;
}

class DB2DbBackup : public db2test::OdbcDB2 {
protected:
    // DbBackup with the same list as options and vendor options; the
    // recorded db2Backup line of call 1.
    tqv_error_t backup(const attr *options, int32_t *size = nullptr, char *ts = nullptr,
                       size_t ts_size = 0)
    {
        return DbBackup(logger_, options, options, size, ts, ts_size);
    }
    std::string request(int call = 1) const
    {
        const std::string c = calls();
        const std::string head = "db2Backup " + std::to_string(call) + " ";
        const size_t at = c.find(head);
        return at == std::string::npos ? "<none>" : c.substr(at, c.find('\n', at) - at);
    }
};

TEST_F(DB2DbBackup, OptionsReachDB2AsDB2Reads)
{
    attach("sysibmadm");
    attach("syscat");
    sql("create table env_feature_info(feature_name text, license_installed text);", "sysibmadm");
    sql("create table dbpartitiongroupdef(dbpartitionnum integer); "
        "insert into dbpartitiongroupdef values (0),(1),(2),(1);",
        "syscat");
    struct Row {
        Pairs extra;
        std::vector<std::string> fragments;
        const char *features = "";  // rows of env_feature_info
    } rows[] = {
        {{},
         {"db2Backup 1 SAMPLE action=0 sessions=1 type=O lib=/opt/krix/lib/libkrixdb2.so "
          "buffer=0 buffers=0 parallelism=0 options=0x0 nodes=- outputs=0 tbs=- user=db2inst1 "
          "password"}},
        {{{"DB2_SESSIONS", "0"}}, {" sessions=1 "}},
        {{{"DB2_SESSIONS", "4"}}, {" sessions=4 "}},
        {{{"DB2_SESSIONS", "   "}}, {" sessions=1 "}},
        {{{"DB2_OPTIONS", "DB2BACKUP_ONLINE|db2backup_incremental"}}, {" options=0x110 "}},
        {{{"DB2_OPTIONS", "DB2BACKUP_DELTA"}}, {" options=0x30 "}},
        {{{"DB2_OPTIONS", "DB2BACKUP_COMPRESS|DB2BACKUP_INCLUDE_LOGS|DB2BACKUP_MPP"}},
         {" options=0x5400 "}},
        {{{"DB2_ACTION", "DB2BACKUP_CONTINUE|DB2BACKUP_TERMINATE"}}, {" action=3 "}},
        {{{"DB2_ACTION", "DB2BACKUP_PARM_CHK_ONLY"}}, {" action=11 "}},
        {{{"DB2_PARTITION_LIST", "0|1|2"}}, {" nodes=0,1,2 outputs=3 "}},
        {{{"DB2_PARTITION_LIST", "ALL"}}, {" nodes=all outputs=1 "}, "('DSF','Y')"},
        {{{"DB2_PARTITION_LIST", "all"}}, {" nodes=all outputs=3 "}},
        {{{"DB2_VENDOR_LIB_PATH", "  \"/opt/krix/lib/libkrixdb2.so\"  "}},
         {" lib=/opt/krix/lib/libkrixdb2.so buffer"}},
        {{{"DB2_BACKUP_TYPE", "FILE"}}, {" type=F "}},
        {{{"DB2_BACKUP_TYPE", "ONLINE"}}, {" type=O "}},
        {{{"DB2_TBS_LIST", "USERSPACE1|SYSCATSPACE"}}, {" tbs=USERSPACE1,SYSCATSPACE "}},
        {{{"DB2_BUFFER_SIZE", "1024"}, {"DB2_NUM_BUFFERS", "4"}, {"DB2_PARALLELISM", "2"}},
         {" buffer=1024 buffers=4 parallelism=2 "}},
    };
    for (const Row &row : rows) {
        sql(std::string("delete from env_feature_info;") +
                (*row.features
                     ? "insert into env_feature_info values " + std::string(row.features) + ";"
                     : ""),
            "sysibmadm");
        answers(kAnswers);
        attr *options = options_of(row.extra);
        tqv_error_t e = backup(options);
        attrlist_free(options);
        EXPECT_EQ(e, nullptr) << arg_of(e, 0);
        tqv_error_destroy(e);
        const std::string r = request();
        for (const std::string &f : row.fragments)
            EXPECT_NE(r.find(f), std::string::npos) << r << "\nwants: " << f;
        EXPECT_EQ(log().find("s3cret-pw"), std::string::npos) << "the password is never logged";
    }
}

TEST_F(DB2DbBackup, AMissingParameterFailsBeforeDB2IsCalled)
{
    for (const char *name :
         {"DB2_NODE_NAME", "DB2_ALIAS", "DB2_USER", "USER_PSWD", "DB2_VENDOR_LIB_PATH"}) {
        for (bool blank : {false, true}) {
            answers(kAnswers);
            attr *options = blank ? options_of({{name, " \t"}}) : options_of({}, {name});
            tqv_error_t e = backup(options);
            attrlist_free(options);
            EXPECT_EQ(msg_of(e), 64667) << name;
            EXPECT_EQ(arg_of(e, 0), name);
            tqv_error_destroy(e);
            EXPECT_EQ(calls(), "") << name;
        }
    }
    // A level that cannot take the dedup-device option, or cannot be read.
    struct Row {
        const char *answers;
        int msg;
    } rows[] = {{"sqleqryi_api 0\nsqleqryi_api.product SQL09057\n", 94415},
                {"sqleqryi_api -1\n", 94414}};
    for (const Row &row : rows) {
        answers(std::string(kAnswers) + row.answers);
        attr *options = options_of({{"DB2_OPTIONS", "DB2BACKUP_ONLINE|DB2BACKUP_DEDUP_DEVICE"}});
        tqv_error_t e = backup(options);
        attrlist_free(options);
        EXPECT_EQ(msg_of(e), row.msg);
        tqv_error_destroy(e);
        EXPECT_EQ(request(), "<none>");
    }
    answers(std::string(kAnswers) + "sqleqryi_api 0\nsqleqryi_api.product SQL10010\n");
    attr *options = options_of({{"DB2_OPTIONS", "DB2BACKUP_ONLINE|DB2BACKUP_DEDUP_DEVICE"}});
    tqv_error_t e = backup(options);
    attrlist_free(options);
    EXPECT_EQ(e, nullptr);
    tqv_error_destroy(e);
    EXPECT_NE(request().find(" options=0x300 "), std::string::npos) << request();
}

TEST_F(DB2DbBackup, DB2sAnswersAndTheContinueRequests)
{
    struct Row {
        const char *what;
        const char *answers;  // call K of one backup: "db2Backup.KEY.K"
        int msg;              // 0: success
        int calls;            // db2Backup calls made
        int warnings;         // warning blocks logged
        const char *sqlcode;  // of the error, when DB2's SQLCA failed it
        int size;             // reported, -1 none
    } rows[] = {
        {"done at once", "db2Backup.size 64\n", 0, 1, 0, "", 64},
        {"signal set-up fails", "sqleisig_api 5\n", 64671, 0, 0, "", -1},
        {"the request fails", "db2Backup -3\n", 64672, 1, 0, "", -1},
        {"DB2 reports an error", "db2Backup.sqlcode -2062\ndb2Backup.sqlstate 58030\n", 64673, 1, 0,
         "-2062", -1},
        {"a warning, then done",
         "db2Backup.sqlcode.1 2059\ndb2Backup.size.1 9\ndb2Backup.size 64\n", 0, 2, 1, "", 64},
        {"two warnings, then done",
         "db2Backup.sqlcode.1 2059\ndb2Backup.sqlcode.2 2059\ndb2Backup.size.3 64\n", 0, 3, 2, "",
         64},
        {"the continue fails", "db2Backup.sqlcode.1 2059\ndb2Backup.rc.2 7\n", 64674, 2, 1, "", -1},
        {"the continue reports an error", "db2Backup.sqlcode.1 2059\ndb2Backup.sqlcode.2 -1042\n",
         64675, 2, 1, "-1042", -1},
        {"DB2 never finishes", "db2Backup.sqlcode 2059\n", 0, 101, 101, "", -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The fixture's first line for a name is its answer.
        answers(std::string(row.answers) + kAnswers +
                "db2Backup.timestamp 20240131120000\ndb2Backup.timestamp.3 20240131120111\n");
        attr *options = options_of({});
        int32_t size = -1;
        char ts[15] = "";
        tqv_error_t e = backup(options, &size, ts, sizeof ts);
        attrlist_free(options);
        if (std::string(row.what) == "DB2 never finishes")
            EXPECT_NE(e, nullptr) << "a bounded number of continue requests";
        else
            EXPECT_EQ(msg_of(e), row.msg) << arg_of(e, 0);
        if (*row.sqlcode) {
            EXPECT_EQ(arg_of(e, 0), "SAMPLE");
            EXPECT_EQ(arg_of(e, 1), "SQLCODE");
            EXPECT_EQ(arg_of(e, 2), row.sqlcode);
        }
        tqv_error_destroy(e);
        EXPECT_EQ(static_cast<int>(times(calls(), "db2Backup ")), row.calls) << calls();
        EXPECT_EQ(static_cast<int>(times(log(), "---DB2 warning - start---")), row.warnings);
        for (int k = 2; k <= row.calls; ++k)
            EXPECT_NE(request(k).find(" action=1 "), std::string::npos)
                << "a continue request: " << request(k);
        EXPECT_EQ(size, row.size) << "the size of the call that finished";
        EXPECT_STREQ(ts, row.size < 0 ? "" : row.calls == 3 ? "20240131120111" : "20240131120000");
    }
}

// DB2 may leave the system error number set on a backup that succeeds: the
// debug file names it once, as DB2 left it, also when a continue finishes.
TEST_F(DB2DbBackup, AnErrnoLeftOnAFinishedBackupIsNamedInTheDebugFile)
{
    const std::string line = "DbBackup: Return code from db2Backup is success but errno is set "
                             "to 'Interrupted system call'. Clearing errno 4.";
    struct Row {
        const char *answers;
        int calls;
    } rows[] = {{"db2Backup.errno 4\n", 1}, {"db2Backup.sqlcode.1 2059\ndb2Backup.errno.2 4\n", 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answers);
        answers(std::string(row.answers) + kAnswers);
        attr *options = options_of({});
        tqv_error_t e = backup(options);
        attrlist_free(options);
        EXPECT_EQ(e, nullptr) << arg_of(e, 0);
        tqv_error_destroy(e);
        EXPECT_EQ(static_cast<int>(times(calls(), "db2Backup ")), row.calls) << calls();
        EXPECT_EQ(times(log(), line), 1u) << log();
    }
}

TEST_F(DB2DbBackup, TheVendorBlockIsTheListWithoutPasswords)
{
    answers(std::string(kAnswers) + "db2Backup.timestamp.1 20240131120000\ndb2Backup.size 7\n" +
            "db2Backup.blockfile " + dir_ + "/block\n");
    attr *options = options_of({{"QVR_SERVER", "localhost"}, {"DB2_TBS_LIST", "A|B"}});
    int32_t size = 0;
    char ts[9] = "";
    tqv_error_t e = DbBackup(logger_, options, options, &size, ts, sizeof ts);
    ASSERT_EQ(e, nullptr) << arg_of(e, 0);
    EXPECT_EQ(size, 7);
    EXPECT_STREQ(ts, "20240131") << "cut to the caller's buffer";
    const std::string block = testutil::read_file(dir_ + "/block");
    attr *back = nullptr;
    ASSERT_EQ(kxwu_attrlist_deserialize(&back, block.data(), static_cast<uint32_t>(block.size())),
              0u);
    attr *expect = attrlist_dup(options);
    attr_delete(&expect, "USER_PSWD");
    attr_delete(&expect, "DB2_PSWD");
    EXPECT_TRUE(attrlist_equal(back, expect));
    EXPECT_EQ(block.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(block.find("other-pw"), std::string::npos);
    EXPECT_NE(request().find(" block=" + std::to_string(block.size())), std::string::npos);
    attrlist_free(back);
    attrlist_free(expect);
    attrlist_free(options);
    // No vendor list: no block.
    answers(kAnswers);
    options = options_of({});
    e = DbBackup(logger_, options, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(request().find(" block=0"), std::string::npos) << request();
    attrlist_free(options);
}

TEST_F(DB2DbBackup, ValidationFillsAndFreesTheRecord)
{
    answers(kAnswers);
    attr *options = options_of({{"DB2_TBS_LIST", "A|B|C"}, {"DB2_PARTITION_LIST", "3|7"}});
    common_options co = {};
    ASSERT_EQ(DbCommonOptValidate(logger_, &co, options, nullptr, 1), nullptr);
    EXPECT_STREQ(co.alias, "SAMPLE");
    EXPECT_STREQ(co.password, "s3cret-pw");
    EXPECT_EQ(co.media, nullptr) << "connection-only stops after the password";
    free_common_options(&co);
    ASSERT_EQ(DbBackupOptValidate(logger_, &co, options, nullptr), nullptr);
    ASSERT_NE(co.tablespaces, nullptr);
    EXPECT_EQ(co.tablespaces->numTablespaces, 3u);
    EXPECT_EQ(co.tablespaces->tablespaces[3], nullptr);
    ASSERT_NE(co.nodes, nullptr);
    EXPECT_EQ(co.nodes[1], 7);
    EXPECT_EQ(co.num_outputs, 2);
    ASSERT_NE(co.outputs, nullptr);
    EXPECT_EQ(co.outputs[1].nodeNumber, 0);
    free_common_options(&co);
    EXPECT_EQ(co.alias, nullptr);
    EXPECT_EQ(co.nodes, nullptr);
    free_common_options(nullptr);
    attrlist_free(options);
    EXPECT_EQ(calls(), "");
}

}  // namespace
