// DB2 database state operations through the stand-in libdb2.so: quiesce and
// unquiesce judged by DB2's return code and SQLCA, the configuration reads
// (a read DB2 cannot answer is an error), the HADR role, the log archive
// options and the client level check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_dbstate.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "testutil/testfiles.h"

namespace {

std::string all_values(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    std::string out = a ? "" : "<none>";
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        out += (out.empty() ? "" : "|") + std::string(v->text);
    return out;
}

int id_of(tqv_error_t e)
{
    return e ? (e->err ? static_cast<int>(e->err->structext.id) : -1) : 0;
}

class DB2State : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2state");
        mkdir((dir_ + "/lib").c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir_ + "/lib/libdb2.so").c_str()), 0);
        setenv("FAKEDB2_ANSWERS", (dir_ + "/answers").c_str(), 1);
        setenv("FAKEDB2_CALLS", (dir_ + "/calls").c_str(), 1);
        close_db2_api(nullptr);
        ASSERT_EQ(load_db2_api(nullptr, (dir_ + "/lib").c_str()), nullptr);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
    }
    void TearDown() override
    {
        tqv_logger_destroy(logger_);
        close_db2_api(nullptr);
        unsetenv("FAKEDB2_ANSWERS");
        unsetenv("FAKEDB2_CALLS");
        testutil::remove_tree(dir_);
    }
    void fixture(const std::string &text)
    {
        std::ofstream(dir_ + "/answers", std::ios::trunc) << text;
        std::ofstream(dir_ + "/calls", std::ios::trunc);
        std::ofstream(dir_ + "/log", std::ios::trunc);
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }
    std::string calls() const { return testutil::read_file(dir_ + "/calls"); }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
};

TEST_F(DB2State, QuiesceAndUnquiesceJudgeReturnCodeThenSqlca)
{
    struct Row {
        bool quiesce;
        const char *answers;
        int debug;
        int msg;  // 0: success
        size_t warnings;
    } rows[] = {
        {true, "db2DatabaseQuiesce 0\n", 0, 0, 0},
        {true, "db2DatabaseQuiesce 0\ndb2DatabaseQuiesce.sqlcode 1234\n", 0, 0, 1},
        {true, "db2DatabaseQuiesce 0\ndb2DatabaseQuiesce.sqlcode 1234\n", 1, 0, 2},
        {true, "db2DatabaseQuiesce 0\ndb2DatabaseQuiesce.sqlcode -1035\n", 0, 64611, 0},
        {true, "db2DatabaseQuiesce -5\n", 0, 64612, 0},
        {false, "db2DatabaseUnquiesce 0\n", 0, 0, 0},
        {false, "db2DatabaseUnquiesce 0\ndb2DatabaseUnquiesce.sqlcode -1\n", 0, 64614, 0},
        {false, "db2DatabaseUnquiesce 3\n", 0, 64615, 0},
    };
    const int saved = Debug;
    for (const Row &row : rows) {
        fixture(row.answers);
        Debug = row.debug;
        tqv_error_t e = row.quiesce ? DbQuiesce(logger_, "SAMPLE") : DbUnquiesce(logger_, "SAMPLE");
        Debug = saved;
        EXPECT_EQ(id_of(e), row.msg) << row.answers;
        tqv_error_destroy(e);
        const std::string l = log();
        size_t warnings = 0;
        for (size_t at = l.find("---DB2 warning - start---"); at != std::string::npos;
             at = l.find("---DB2 warning - start---", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, row.warnings) << row.answers;
        EXPECT_NE(calls().find(row.quiesce ? "db2DatabaseQuiesce SAMPLE"
                                           : "db2DatabaseUnquiesce SAMPLE"),
                  std::string::npos);
    }
    fixture("");
    for (const char *name : {"", static_cast<const char *>(nullptr)}) {
        tqv_error_t e = DbQuiesce(logger_, name);
        EXPECT_EQ(id_of(e), 64610);
        tqv_error_destroy(e);
        e = DbUnquiesce(logger_, name);
        EXPECT_EQ(id_of(e), 64613);
        tqv_error_destroy(e);
        e = DbDrop(logger_, name);
        EXPECT_EQ(id_of(e), 64616);
        tqv_error_destroy(e);
    }
    EXPECT_EQ(calls(), "");
    fixture("sqledrpd_api 0\nsqledrpd_api.sqlcode -1013\n");
    tqv_error_t e = DbDrop(logger_, "OLD");
    EXPECT_EQ(id_of(e), 64618);
    tqv_error_destroy(e);
    EXPECT_NE(calls().find("sqledrpd_api OLD"), std::string::npos);
}

TEST_F(DB2State, ConfigurationReadsAndTheirFailures)
{
    fixture("db2CfgGet 0\n"
            "db2CfgGet.101 u16:1208\ndb2CfgGet.120 text:UTF-8\n"
            "db2CfgGet.105 text:S0000007.LOG\ndb2CfgGet.103 text:/db2/logs/\n"
            "db2CfgGet.703 byte:1\n"
            "db2CfgGet.112 u16:1\ndb2CfgGet.111 u16:0\ndb2CfgGet.113 u16:0\ndb2CfgGet.503 u16:0\n"
            "db2CfgGet.114 u16:1\ndb2CfgGet.115 u16:0\n"
            "db2CfgGet.810 i32:2\n");
    attr *list = nullptr;
    ASSERT_EQ(DbGetRegion(logger_, "SAMPLE", &list), nullptr);
    EXPECT_EQ(all_values(list, "type"), "KXWIZ_RESULTS_DB2_REGION");
    EXPECT_EQ(all_values(list, "CODEPAGE"), "1208");
    EXPECT_EQ(all_values(list, "CODESET"), "UTF-8");
    attrlist_free(list);
    EXPECT_NE(calls().find("db2CfgGet SAMPLE 9 101 120"), std::string::npos) << calls();

    list = nullptr;
    attrlist_add(&list, "KEEP", "me");
    ASSERT_EQ(DbGetActiveLog(logger_, "SAMPLE", &list), nullptr);
    EXPECT_EQ(all_values(list, "KEEP"), "me");
    EXPECT_EQ(all_values(list, "LOGHEAD"), "S0000007.LOG");
    EXPECT_EQ(all_values(list, "LOGPATH"), "/db2/logs/");
    EXPECT_EQ(all_values(list, "MIRRORLOGPATH"), "");
    EXPECT_EQ(attrlist_find(list, "type"), nullptr);
    attrlist_free(list);

    ASSERT_EQ(DbGetTrackMod(logger_, "SAMPLE", &list), nullptr);
    EXPECT_EQ(all_values(list, "TRACKMOD"), "ON");
    attrlist_free(list);

    // The TRACKMOD value read as a 2-byte number: byte 1 is 1.
    ASSERT_EQ(DbGetState(logger_, "SAMPLE", &list), nullptr);
    EXPECT_EQ(all_values(list, "STATE"), "YES|NO|NO|NO|ON|OFF|ON");
    EXPECT_EQ(all_values(list, "type"), "KXWIZ_RESULTS_DB2_PARTITIONSTATE");
    attrlist_free(list);
    EXPECT_NE(calls().find("db2CfgGet SAMPLE 9 112 111 113 503 114 115 703"), std::string::npos);

    EXPECT_EQ(DbGetHadrRole(logger_, "SAMPLE"), 2);
    EXPECT_NE(log().find("DbGetHadrRole: Role # 2 - Standby."), std::string::npos);
    EXPECT_NE(calls().find("db2CfgGet SAMPLE 1 810"), std::string::npos);

    // DB2 not answering: no "NO", "OFF" or standard role made up.
    for (const char *failure : {"db2CfgGet -1\n", "db2CfgGet 0\ndb2CfgGet.sqlcode -1013\n"}) {
        fixture(failure);
        list = reinterpret_cast<attr *>(1);
        tqv_error_t e = DbGetState(logger_, "SAMPLE", &list);
        EXPECT_NE(e, nullptr) << failure;
        EXPECT_EQ(list, nullptr);
        tqv_error_destroy(e);
        e = DbGetTrackMod(logger_, "SAMPLE", &list);
        EXPECT_NE(e, nullptr);
        tqv_error_destroy(e);
        e = DbGetRegion(logger_, "SAMPLE", &list);
        EXPECT_NE(e, nullptr);
        tqv_error_destroy(e);
        attr *keep = nullptr;
        e = DbGetActiveLog(logger_, "SAMPLE", &keep);
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(keep, nullptr);
        tqv_error_destroy(e);
        EXPECT_EQ(DbGetHadrRole(logger_, "SAMPLE"), -1);
    }
}

TEST_F(DB2State, LogArchiveOptionsOfTheVendorLibraryOnly)
{
    struct Row {
        const char *answers;
        int appliance;
        const char *option1, *option2;  // "<kept>": left as the caller set it
        bool error;
    } rows[] = {
        {"db2CfgGet 0\ndb2CfgGet.822 text:VENDOR:/opt/krix/lib/libkrixdb2.so\ndb2CfgGet.824 "
         "text:@/db2/opt\n",
         0, "@/db2/opt", "<kept>", false},
        {"db2CfgGet 0\ndb2CfgGet.822 text:VENDOR:/OPT/LIBKRIXDB2.so\n", 0, "<none>", "<kept>",
         false},
        {"db2CfgGet 0\ndb2CfgGet.823 text:VENDOR:/opt/libzvlinkdb2.so\ndb2CfgGet.825 text:X\n"
         "db2CfgGet.822 text:VENDOR:/opt/libkrixdb2.so\ndb2CfgGet.824 text:Y\n",
         1, "<kept>", "X", false},
        {"db2CfgGet 0\ndb2CfgGet.822 text:DISK:/arch\n", 0, "<kept>", "<kept>", false},
        {"db2CfgGet 0\ndb2CfgGet.sqlcode 20\ndb2CfgGet.822 "
         "text:VENDOR:libkrixdb2.so\ndb2CfgGet.824 text:Z\n",
         0, "Z", "<kept>", true},
    };
    for (const Row &row : rows) {
        fixture(row.answers);
        char kept[] = "kept";
        char *o1 = kept, *o2 = kept;
        tqv_error_t e = DbGetLogarchopt(logger_, "SAMPLE", row.appliance, &o1, &o2);
        EXPECT_EQ(e != nullptr, row.error) << row.answers;
        tqv_error_destroy(e);
        for (auto [got, want] :
             {std::pair<char *, const char *>{o1, row.option1}, {o2, row.option2}}) {
            const std::string shown = got == kept ? "<kept>" : got ? got : "<none>";
            EXPECT_EQ(shown, want) << row.answers;
            if (got != kept)
                free(got);
        }
    }
}

TEST_F(DB2State, DedupDeviceOptionByTheClientLevel)
{
    struct Row {
        const char *product;
        int supported, status;
    } rows[] = {{"SQL10010", 1, 0},
                {"SQL09073", 1, 0},
                {"SQL09072", 0, 0},
                {"SQL09058", 1, 0},
                {"SQL09057", 0, 0},
                {"SQL09080", 0, 0},
                {"SQL1005A", 1, 0},
                {"SQ110050", 0, -1},
                {"SQL1001", 0, 0},
                {"SQL0907a", 1, 0},
                {"SQL10A50", 0, -1},
                // The letters at both ends of their ranges are levels too.
                {"SQL0905A", 1, 0},
                {"SQL0907z", 1, 0}};
    for (const Row &row : rows) {
        fixture(std::string("sqleqryi_api 0\nsqleqryi_api.product ") + row.product + "\n");
        int status = 0;
        EXPECT_EQ(IsDedupDeviceOptionSupported(&status), row.supported) << row.product;
        EXPECT_EQ(status, row.status) << row.product;
        EXPECT_NE(calls().find("sqleqryi_api 0  1 3"), std::string::npos) << calls();
    }
    fixture("sqleqryi_api -1\n");
    int status = 0;
    EXPECT_EQ(IsDedupDeviceOptionSupported(&status), 0);
    EXPECT_EQ(status, -1);
}

}  // namespace
