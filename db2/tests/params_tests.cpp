// The checks DB2's final option list passes, the appliance-direct option
// file reader and the NAME=VALUE statement parser of the scheduled backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "db2/qvrdb2_params.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/testfiles.h"

namespace {

// Runs the option checks, the small text helpers, the statement parser and the appliance file
// reader on literal inputs. The fixture gives a case its own temporary directory holding a script
// file and a logger that writes to a file beside it, so a case can pass real paths and read back
// what was logged. The option check and the file reader report through an error pointer, where
// null means success. Attribute lists belong to the case, which frees them when done.
class DB2ParamFiles : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2params");
        file_ = dir_ + "/precmd.sh";
        // Created as an ordinary file without execute permission, so the PRECMD row that passes
        // shows the check does not ask for that bit.
        std::ofstream(file_) << "#!/bin/sh\n";
        log_ = dir_ + "/logger";
        logger_ = tqv_logger_create(log_.c_str(), TQV_LOG_NEWLINE, 9);
    }
    void TearDown() override
    {
        // The logger goes first because its file lies inside the tree removed next.
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // Reads the whole file each time, so a case that logs twice finds both messages in the second
    // reading.
    std::string log_text() const { return testutil::read_file(log_); }

    std::string dir_, file_, log_;
    tqv_logger_t logger_ = nullptr;
};

TEST_F(DB2ParamFiles, EachGroupFailsWithItsMessageNamingTheParameter)
{
    // Never created: it serves as a missing file for POSTCMD and as a missing parent directory for
    // QVR_DEBUG_FILE.
    const std::string missing = dir_ + "/none";
    // Numeric limits are inclusive and tested on both sides: for DB2_BUFFER_SIZE 8 and 16384 pass
    // while 7 and 16385 fail. 2147483648 is one more than a signed 32-bit integer holds. A debug
    // file needs an existing directory in its path, so the bare name db2.log fails with the same
    // number as a path under a missing directory.
    struct Row {
        std::string name, value;
        int msgnum;  // 0: passes
    } rows[] = {
        {"PRECMD", file_, 0},
        {"PRECMD", dir_, 72545},
        {"POSTCMD", missing, 72545},
        {"CONFIGURATION_FILE", file_, 0},
        {"QVR_DB2LOG_RESTORE_PATH", dir_, 72545},
        {"QVR_DEBUG_FILE", dir_ + "/db2.log", 0},  // the file itself need not exist
        {"QVR_DB2SV_DEBUG_FILE", "db2.log", 72546},
        {"QVR_DEBUG_FILE", missing + "/db2.log", 72546},
        {"DB2PATH", dir_, 0},
        {"INSTHOME", file_, 72546},
        {"DB2_BUFFER_SIZE", "8", 0},
        {"DB2_BUFFER_SIZE", "16384", 0},
        {"DB2_BUFFER_SIZE", "7", 93420},
        {"DB2_BUFFER_SIZE", "16385", 93420},
        {"DB2_BUFFER_SIZE", "99999999999", 93420},
        {"DB2_BUFFER_SIZE", "-8", 93420},
        {"DB2_NUM_BUFFERS", "2", 0},
        {"DB2_NUM_BUFFERS", "1", 93421},
        {"DB2_NUM_BUFFERS", "2147483648", 93421},
        {"QVR_HARD_SESSION_LIMIT", "0", 93422},
        {"QVR_HARD_SESSION_LIMIT", "2147483647", 0},
        {"db2_buffer_size", "7", 0},  // names compare exactly
        {"QVR_SERVER", "anything", 0},
    };
    for (const Row &row : rows) {
        // A fresh list for each row, since the check reports one error and an earlier bad entry
        // would hide the row under test.
        attr *list = nullptr;
        attrlist_set(&list, row.name.c_str(), row.value.c_str());
        errinfo *err = kxdb2_param_check(logger_, list);
        if (row.msgnum == 0) {
            EXPECT_EQ(err, nullptr) << row.name << "=" << row.value;
        } else {
            // ASSERT rather than EXPECT, because the lines below read through the pointer.
            ASSERT_NE(err, nullptr) << row.name << "=" << row.value;
            EXPECT_EQ(err->structext.id, row.msgnum) << row.name << "=" << row.value;
            // The code is the same for all failing rows; the message number tells the groups
            // apart.
            EXPECT_EQ(err->code, 53000);
            ASSERT_GE(err->structext.argcount, 1);
            EXPECT_STREQ(err->structext.args[0]->arg, row.name.c_str());
        }
        attrlist_free(list);
    }
}

TEST_F(DB2ParamFiles, TheFirstBadParameterInListOrderWinsAndValuelessOnesAreSkipped)
{
    attr *list = nullptr;
    attrlist_set(&list, "DB2_BUFFER_SIZE", "64");
    // An attribute without a value. Were it checked like a bad path, INSTHOME would fail first
    // with 72546 instead of the expected 93421.
    attrlist_add(&list, "INSTHOME", nullptr);
    attrlist_set(&list, "DB2_NUM_BUFFERS", "1");
    attrlist_set(&list, "QVR_HARD_SESSION_LIMIT", "0");
    errinfo *err = kxdb2_param_check(logger_, list);
    ASSERT_NE(err, nullptr);
    // 64 is within bounds and INSTHOME is skipped, so DB2_NUM_BUFFERS=1 is the first failure; the
    // session limit of 0, which alone gives 93422, comes later in the list.
    EXPECT_EQ(err->structext.id, 93421);
    attrlist_free(list);
}

TEST_F(DB2ParamFiles, ASignedValueLogsTheIntegerMessageAndAnOutOfRangeOneTheBounds)
{
    // The sign itself is refused: -8 is a readable integer below the minimum, yet the log carries
    // the integer message and not the one with the bounds.
    EXPECT_EQ(kxdb2_in_range(logger_, "DB2_BUFFER_SIZE", "-8", 8, 16384), -1);
    EXPECT_NE(log_text().find("'DB2_BUFFER_SIZE' is invalid. The value must be a valid integer."),
              std::string::npos)
        << log_text();
    EXPECT_EQ(kxdb2_in_range(logger_, "DB2_BUFFER_SIZE", "16385", 8, 16384), -1);
    EXPECT_NE(log_text().find("The value must be an integer between 8 and 16384."),
              std::string::npos)
        << log_text();
}

TEST(DB2Params, TrueFalseWordsAndBlanks)
{
    // Zero means the word is recognised, not that it is true, so both true and false words return
    // it. Letter case does not matter.
    for (const char *yes : {"true", "FALSE", "Yes", "no"})
        EXPECT_EQ(kxdb2_is_true_false(yes), 0) << yes;
    for (const char *no : {"", "1", "on", "truex", " true"})
        EXPECT_EQ(kxdb2_is_true_false(no), -1) << no;
    // The result is the index of the first character that is not blank: two spaces and a tab put x
    // at 3. Text with nothing but blanks gives -1, which cannot be taken for an index.
    EXPECT_EQ(kxdb2utl_skip_whitespace("  \tx"), 3);
    EXPECT_EQ(kxdb2utl_skip_whitespace(" \t\n"), -1);
}

TEST(DB2Params, NameValueStatements)
{
    // Blank lines, # lines and a name with no value return -1 silently; a missing name or a
    // missing equals sign also prints a warning unless quiet is set.
    struct Row {
        const char *statement;
        int quiet, result;
        const char *name, *value;
        bool warns;
    } rows[] = {
        {"  ", 0, -1, "", "", false},
        {"# QVR_SERVER=x", 0, -1, "", "", false},
        {"  NAME = value  ", 0, 0, "NAME", "value", false},
        {"A=b=c\ntail", 0, 0, "A", "b=c", false},
        {"=value", 0, -1, "", "", true},
        {" =value", 1, -1, "", "", false},
        {"NAME=", 0, -1, "", "", false},
        {"NAME value", 0, -1, "", "", true},
        {"LONGNAME=0123456789", 0, 0, "LONGNAM", "0123456", false},  // truncated to size - 1
    };
    for (const Row &row : rows) {
        // A writable copy for the parser, which leaves the row's own text intact for the expected
        // warning.
        std::string statement = row.statement;
        // Cleared for each row so that a refused statement can be seen to leave both empty. Eight
        // bytes hold seven characters and the terminator, so LONGNAME comes back as LONGNAM.
        char name[8] = {}, value[8] = {};
        testing::internal::CaptureStdout();
        // The newline argument ends the value, and only the first equals sign splits:
        // "A=b=c\ntail" gives A and "b=c". One size covers both buffers.
        const int r = kxdb2utl_parse_name_val_token(statement.data(), name, value, "\n", row.quiet,
                                                    sizeof name);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, row.result) << row.statement;
        EXPECT_STREQ(name, row.name) << row.statement;
        EXPECT_STREQ(value, row.value) << row.statement;
        if (row.warns)
            EXPECT_NE(out.find(std::string("kxdb2utl_parse_name_val_token: Warning: statement '") +
                               row.statement + "' not processed. Correct format: var_name=value\n"),
                      std::string::npos)
                << out;
        else
            EXPECT_EQ(out, "") << row.statement;
    }
}

TEST_F(DB2ParamFiles, ApplianceDirectFileScramblesPasswordsAndMapsNames)
{
    const std::string cfg = dir_ + "/zv.cfg";
    std::ofstream(cfg)
        << "ZVLINK_PASSWORD = zv-secret\nZVLINK_USER = sysadmin\nDEVICE_HOST = zv.example\n"
           "ZVLINK_COMPRESSED_RESTORE = TRUE\n";
    // This flag is process-wide state outside the returned list; starting from 0 shows that the
    // file's TRUE sets it.
    get_qvr_t_varp()->zv_compressed_restore = 0;
    attr *out = nullptr;
    errinfo *err = kxdb2utl_process_cfg_file_Zvlink(logger_, cfg.c_str(), &out);
    // The streamed text is evaluated only when the assertion fails, so a null err is not read.
    ASSERT_EQ(err, nullptr) << err->text;
    // The password must not remain under its file name, only in scrambled form under the mapped
    // one.
    EXPECT_EQ(attrlist_getvalue(out, "ZVLINK_PASSWORD"), nullptr);
    const char *scrambled = attrlist_getvalue(out, "QVR_DFA_SI_ZV_PASSWORD");
    ASSERT_NE(scrambled, nullptr);
    EXPECT_STRNE(scrambled, "zv-secret");
    // Decrypting proves the value can be recovered, not merely that it differs. The caller owns
    // the result and releases it with free.
    char *plain = rapdecrypt(scrambled, Rap_builtin_legacy_key);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "zv-secret");
    free(plain);
    EXPECT_STREQ(attrlist_getvalue(out, "QVR_DFA_SI_ZV_USER"), "sysadmin");
    EXPECT_STREQ(attrlist_getvalue(out, "QVR_DFA_SI_ZV_HOST"), "zv.example");
    // This and the next two settings have no line in the file; the reader adds them itself.
    EXPECT_STREQ(attrlist_getvalue(out, "QVR_DFA_SI_USE_ZV"), "TRUE");
    EXPECT_STREQ(attrlist_getvalue(out, "QVR_DFA_SI"), "TRUE");
    EXPECT_STREQ(attrlist_getvalue(out, "QVR_AUTO_RECALL_DATA"), "TRUE");
    EXPECT_EQ(get_qvr_t_varp()->zv_compressed_restore, 1);
    attrlist_free(out);

    // The recall default yields to the file.
    std::ofstream(cfg, std::ios::trunc) << "ZVLINK_AUTO_RECALL_DATA = FALSE\n";
    // The old list has been freed, so the pointer must be cleared before it is passed again.
    out = nullptr;
    err = kxdb2utl_process_cfg_file_Zvlink(logger_, cfg.c_str(), &out);
    ASSERT_EQ(err, nullptr) << err->text;
    EXPECT_STREQ(attrlist_getvalue(out, "QVR_AUTO_RECALL_DATA"), "FALSE");
    // The second file does not mention compression, yet the flag falls from 1 to 0: each read sets
    // it anew.
    EXPECT_EQ(get_qvr_t_varp()->zv_compressed_restore, 0);
    attrlist_free(out);
}

}  // namespace
