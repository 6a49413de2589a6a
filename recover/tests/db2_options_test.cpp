// The DB2 recovery's options: DB2_ACTION and DB2_OPTIONS as DB2's numbers,
// the restore and rollforward validation, the -A pass-through and the
// restore-into check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db2/qvrdb2_api.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "recover/dadb2_recovery.h"
#include "recover/dadb2_restore.h"
#include "testutil/testfiles.h"

namespace {

attr *values(const char *name, std::initializer_list<const char *> texts)
{
    attr *list = nullptr;
    for (const char *t : texts)
        attrlist_add(&list, name, t);
    return list;
}

TEST(Db2Keywords, ActionsAndOptionsOrAndRefuseWhatTheTablesLack)
{
    // The codes of all texts are ORed. TABLESPACE alone is 0x4, and with ONLINE and INCREMENTAL it
    // becomes 0x54. The same keyword gives 0x3000 under alternative recovery, so the flag selects
    // another table. Case does not matter, as the second row shows.
    struct Row {
        std::initializer_list<const char *> texts;
        int kind;  // 0 restore action, 1 options, 2 options with alternative recovery, 3 rollforward
        bool ok;
        uint32_t code;
    } rows[] = {
        {{"DB2RESTORE_NOINTERRUPT", "DB2RESTORE_CONTINUE"}, 0, true, 3},
        {{"db2restore_restore"}, 0, true, 0},
        {{"DB2RESTORE_CONTINUE", "DB2RESTORE_TERMINATE"}, 0, false, 0},  // 1|2 is another action
        {{"DB2RESTORE_BOGUS"}, 0, false, 0},
        {{"DB2RESTORE_TABLESPACE"}, 1, true, 0x4},
        {{"DB2RESTORE_TABLESPACE"}, 2, true, 0x3000},
        {{"DB2RESTORE_ONLINE", "DB2RESTORE_INCREMENTAL", "DB2RESTORE_TABLESPACE"}, 1, true, 0x54},
        {{"DB2RESTORE_TABLESPACE", "DB2RESTORE_HISTORY"}, 1, false, 0},  // 4|5 is the history
        {{"DB2RESTORE_ALL_TBSP_IN_DB", "DB2RESTORE_ALL_TBSP_IN_IMG"}, 1, false, 0},
        {{"DB2ROLLFORWARD_RFWD", "DB2ROLLFORWARD_RFWD_STOP"}, 3, true, 3},
        {{"DB2ROLLFORWARD_RFWD", "DB2ROLLFORWARD_STOP"}, 3, false, 0},
    };
    for (const Row &r : rows) {
        attr *a = values("X", r.texts);
        // 77 is a marker: a refused list must leave the caller's code untouched, which the check
        // below compares against.
        uint32_t code = 77;
        const bool ok = r.kind == 0   ? db2_restore_action(a, &code)
                        : r.kind == 3 ? db2_rollforward_action(a, &code)
                                      : db2_restore_options(a, r.kind == 2, &code);
        EXPECT_EQ(ok, r.ok) << *r.texts.begin();
        EXPECT_EQ(code, r.ok ? r.code : 77u) << *r.texts.begin();
        attrlist_free(a);
    }
}

attr *common()
{
    // Each name is followed by its values and a nullptr. Of the two at the end, the first closes
    // the last attribute and the second closes the list.
    return attrlist_build("DB2_NODE_NAME", "db2inst1", nullptr, "DB2_ALIAS", "SAMPLE", nullptr,
                          "DB2_USER", "db2inst1", nullptr, "USER_PSWD", "pw", nullptr,
                          "DB2_VENDOR_LIB_PATH", "/usr/lib/libkrixdb2.so", nullptr, nullptr);
}

TEST(Db2Validation, RestoreAndRollforwardOptions)
{
    // One list is edited step by step through the whole test, so each block depends on what the
    // earlier ones set or deleted.
    attr *o = common();
    attrlist_set(&o, "DB2_NO_ENCRYPT", "true");
    db2_operation_options r{};
    ASSERT_EQ(DbRestoreOptValidate(nullptr, &r, o, o), nullptr);
    // DB2_NO_ENCRYPT is the only option set, so its bit stands alone. With no DB2_ACTION the
    // action is 0, the same code as DB2RESTORE_RESTORE.
    EXPECT_EQ(r.options, 0x10000u);
    EXPECT_EQ(r.caller_action, 0u);
    // The vendor block never carries the password.
    ASSERT_NE(r.common.vendor_options, nullptr);
    // The length 3 makes the terminating zero part of the search, so only a text that ends in "pw"
    // matches. The block is read by its size because it may contain zero bytes.
    EXPECT_EQ(std::string(r.common.vendor_options, r.common.vendor_options_size).find("pw\0", 0, 3),
              std::string::npos);
    free_db2_operation_options(&r);
    attrlist_set(&o, "DB2_ALTERNATIVE_RECOVERY", "TRUE");
    tqv_error_t err = DbRestoreOptValidate(nullptr, &r, o, o);
    ASSERT_NE(err, nullptr);
    // The text is the caller's to free, separately from the error it was taken from.
    char *text = tqv_error_get_ascii_text(err);
    EXPECT_STREQ(text, "DB2_TARGET_ALIAS must be set for alternative recovery.");
    free(text);
    tqv_error_destroy(err);
    free_db2_operation_options(&r);
    attrlist_set(&o, "DB2_ACTION", "DB2RESTORE_WHATEVER");
    // Alternative recovery is taken out again; otherwise its missing target alias could cause the
    // refusal that the unknown action is meant to cause.
    attr_delete(&o, "DB2_ALTERNATIVE_RECOVERY");
    err = DbRestoreOptValidate(nullptr, &r, o, o);
    EXPECT_NE(err, nullptr);
    tqv_error_destroy(err);
    free_db2_operation_options(&r);

    attrlist_set(&o, "DB2_ACTION", "DB2RESTORE_RESTORE");
    // Restore and rollforward keywords can stand side by side in DB2_ACTION. The rollforward
    // validation passes over DB2RESTORE_RESTORE and takes 3 from DB2ROLLFORWARD_RFWD_STOP.
    attrlist_add(&o, "DB2_ACTION", "DB2ROLLFORWARD_RFWD_STOP");
    attrlist_set(&o, "DB2_ROLLFORWARD_STOP_TIME", "now");
    attrlist_set(&o, "DB2_ROLLFORWARD_FLAGS", "DB2ROLLFORWARD_LOCAL_TIME");
    ASSERT_EQ(DbRollforwardOptValidate(nullptr, &r, o), nullptr);
    // "now" becomes the highest timestamp the format can hold, whereas an explicit time, as
    // further down, is passed on unchanged.
    EXPECT_STREQ(r.path_or_stop_time, "9999-12-31-23.59.59.999999");
    EXPECT_EQ(r.caller_action, 3u);
    EXPECT_EQ(r.rollforward_flags, 1u);
    free_db2_operation_options(&r);
    // Without any action the rollforward still gets 3, the code of DB2ROLLFORWARD_RFWD_STOP.
    attr_delete(&o, "DB2_ACTION");
    attrlist_set(&o, "DB2_ROLLFORWARD_STOP_TIME", "2024-01-31-12.00.00.000000");
    ASSERT_EQ(DbRollforwardOptValidate(nullptr, &r, o), nullptr);
    EXPECT_STREQ(r.path_or_stop_time, "2024-01-31-12.00.00.000000");
    EXPECT_EQ(r.caller_action, 3u);
    free_db2_operation_options(&r);
    attrlist_free(o);
}

// The log-extract directory is made for the instance (0750, never
// world-writable); with the unique folder off the path is cut before the
// instance_alias folder.
TEST(Db2Validation, TheLogExtractDirectoryIsMadePrivate)
{
    const std::string dir = testutil::make_temp_dir("logextract.");
    attr *o = common();
    // Neither "a" nor "a/b" exists in the new directory, so the validation has to make both
    // levels.
    attrlist_set(&o, "DB2_LOG_EXTRACT_PATH", (dir + "/a/b").c_str());
    db2_operation_options r{};
    ASSERT_EQ(DbRestoreOptValidate(nullptr, &r, o, o), nullptr);
    EXPECT_EQ(std::string(r.log_target), dir + "/a/b");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/a/b").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well, so one of those set by mistake would also
    // fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    free_db2_operation_options(&r);
    attrlist_set(&o, "DB2_LOG_EXTRACT_PATH", (dir + "/x/db2inst1_SAMPLE/y").c_str());
    attrlist_set(&o, "DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER", "false");
    ASSERT_EQ(DbRestoreOptValidate(nullptr, &r, o, o), nullptr);
    // The cut removes db2inst1_SAMPLE and everything below it, here "y", but keeps the slash in
    // front.
    EXPECT_EQ(std::string(r.log_target), dir + "/x/");
    free_db2_operation_options(&r);
    attrlist_free(o);
    testutil::remove_tree(dir);
}

TEST(Db2RecoveryOptions, PassThroughAndRestoreInto)
{
    // Each value is one NAME=VALUE assignment, and leading blanks are skipped. The list goes in by
    // address because the assignments are added to it as attributes.
    attr *o = values("QVR_RUV_OPTS", {"DB2_SESSIONS=2", "  DB2_ALIAS=OTHER"});
    ASSERT_EQ(process_ruv_opts(nullptr, &o), 0);
    EXPECT_STREQ(attrlist_getvalue(o, "DB2_SESSIONS"), "2");
    EXPECT_STREQ(attrlist_getvalue(o, "DB2_ALIAS"), "OTHER");
    attrlist_free(o);
    // Refused in turn: a leading hash sign, no equals sign, an empty name and an empty value. A
    // refusal is a negative result.
    for (const char *bad : {"#DB2_SESSIONS=2", "DB2_SESSIONS", "=2", "DB2_SESSIONS="}) {
        o = values("QVR_RUV_OPTS", {bad});
        EXPECT_LT(process_ruv_opts(nullptr, &o), 0) << bad;
        attrlist_free(o);
    }
    struct Row {
        const char *source, *target;
        bool into;
    } rows[] = {{"SAMPLE", "sample", false},
                {"SAMPLE", "COPY", true},
                {"SAMPLE", nullptr, false},
                {" ", "COPY", false}};
    for (const Row &r : rows) {
        attr *a = nullptr;
        attrlist_set(&a, "DB2_ALIAS", r.source);
        if (r.target)
            attrlist_set(&a, "DB2_TARGET_ALIAS", r.target);
        EXPECT_EQ(isRestoredInto(nullptr, a), r.into)
            << r.source << " " << (r.target ? r.target : "");
        attrlist_free(a);
    }
}

// A restore into another database names its source in the vendor library's
// configuration file, which DB2's LOGARCHOPT1 (or, without it, LOGARCHOPT2)
// names after an at sign; a database without either is left alone.
TEST(Db2RecoveryOptions, ARestoreIntoAnotherDatabaseNamesItsSourceInTheVendorFile)
{
    const std::string dir = testutil::make_temp_dir("db2into");
    mkdir((dir + "/lib").c_str(), 0755);
    ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir + "/lib/libdb2.so").c_str()), 0);
    setenv("FAKEDB2_ANSWERS", (dir + "/answers").c_str(), 1);
    setenv("FAKEDB2_CALLS", (dir + "/calls").c_str(), 1);
    close_db2_api(nullptr);
    ASSERT_EQ(load_db2_api(nullptr, (dir + "/lib").c_str()), nullptr);
    const std::string cfg = dir + "/vendor.cfg";
    const std::string block = "DB2 {\n  DB2_NODE_NAME = db2inst1\n}\n";
    const std::string opt1 = "db2CfgGet 0\ndb2CfgGet.822 text:VENDOR:/opt/libkrixdb2.so\n"
                             "db2CfgGet.824 text:@" +
                             cfg + "\n";
    struct Row {
        std::string answers, file;
        // "written" means that SOURCE_DBNAME appears in the file, "failed" that an errinfo comes
        // back. The DISK row is neither: it names no vendor library, so nothing is written and
        // nothing is reported.
        bool written, failed;
    } rows[] = {
        {opt1, block, true, false},
        {"db2CfgGet 0\ndb2CfgGet.823 text:VENDOR:/opt/libkrixdb2.so\ndb2CfgGet.825 text:@" + cfg +
             "\n",
         block, true, false},
        // A file without a block is read as DB2's.
        {opt1, "DB2_NODE_NAME = db2inst1\n", true, false},
        {"db2CfgGet 0\ndb2CfgGet.822 text:DISK:/arch\n", block, false, false},
        // DB2 cannot tell its options: the rollforward must not go on.
        {"db2CfgGet 0\ndb2CfgGet.sqlcode 20\n", block, false, true},
    };
    for (const Row &r : rows) {
        std::ofstream(dir + "/answers", std::ios::trunc) << r.answers;
        // The file is written anew each round, because a successful call changes it and the next
        // row would find the earlier SOURCE_DBNAME.
        std::ofstream(cfg, std::ios::trunc) << r.file;
        attr *o = nullptr;
        attrlist_set(&o, "DB2_ALIAS", "SAMPLE");
        attrlist_set(&o, "DB2_TARGET_ALIAS", "COPY");
        errinfo *err = add_source_dbname_to_cfg(nullptr, o);
        EXPECT_EQ(err != nullptr, r.failed) << r.answers << (err && err->text ? err->text : "");
        if (err)
            msg_free(err);
        const std::string text = testutil::read_file(cfg);
        EXPECT_EQ(text.find("SOURCE_DBNAME") != std::string::npos, r.written) << r.answers << text;
        if (r.written) {
            EXPECT_NE(text.find("SAMPLE"), std::string::npos) << text;
        }
        // The old content must survive in every row, whether or not the source was added.
        EXPECT_NE(text.find("db2inst1"), std::string::npos) << text;
        attrlist_free(o);
    }
    // Closed before the tree is removed, since the library was opened through a link inside it.
    close_db2_api(nullptr);
    unsetenv("FAKEDB2_ANSWERS");
    unsetenv("FAKEDB2_CALLS");
    testutil::remove_tree(dir);
}

TEST(Db2Containers, ALocationSetsTypeAndName)
{
    // The same structure goes through all the calls, so each check also shows what the call before
    // left in place.
    SQLB_TBSCONTQRY_DATA c{};
    snprintf(c.name, sizeof c.name, "/old");
    c.contType = 0;
    // The location reads tablespace, type and path, split at the bars. "/new/c1" has 7 characters,
    // which becomes nameLen, and FILE becomes type 2.
    UpdateContWithNewLoc(nullptr, "USERSPACE1|FILE|/new/c1", &c);
    EXPECT_STREQ(c.name, "/new/c1");
    EXPECT_EQ(c.nameLen, 7u);
    EXPECT_EQ(c.contType, 2u);
    UpdateContWithNewLoc(nullptr, "USERSPACE1|TAPE|/x", &c);
    EXPECT_EQ(c.contType, 2u);  // an unknown type is kept
    EXPECT_STREQ(c.name, "/x");
    UpdateContWithNewLoc(nullptr, "   ", &c);
    EXPECT_STREQ(c.name, "/x");
    // Without a third field only the type changes, and the name set two calls earlier stays.
    UpdateContWithNewLoc(nullptr, "USERSPACE1|DEVICE", &c);
    EXPECT_EQ(c.contType, 1u);
    EXPECT_STREQ(c.name, "/x");
}

}  // namespace
