// The parameter record's release and the message helpers' texts: what a caller
// gets back, on the log and on standard error.
#include <string>

#include <gtest/gtest.h>

#include "ensemblo/ensb_parms.h"
#include "messages/errtype.h"
#include "testutil/testfiles.h"

namespace {

// A record may be released again (the programs' end and an error path both do).
TEST(EnsbParms, ADestroyedRecordHoldsNothingToReleaseAgain)
{
    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    parms->client_name = strdup("client1");
    parms->save_set_name = strdup("PostgreSQL_main_base_full");
    attrlist_set(&parms->ss_attrs, "*ensb level", "full");
    ensb_parms_destroy(nullptr, &parms);
    EXPECT_EQ(parms->client_name, nullptr);
    EXPECT_EQ(parms->save_set_name, nullptr);
    EXPECT_EQ(parms->ss_attrs, nullptr);
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
    EXPECT_EQ(parms, nullptr);
}

TEST(EnsbParms, AnErrorsTextLosesItsLineEndsOnly)
{
    struct {
        const char *text;
        size_t size;
        const char *said;
    } rows[] = {
        {"Unable to connect.\n", 64, "Unable to connect."},
        {"Unable to connect.\r\n\n", 64, "Unable to connect."},
        {"Unable to connect.", 64, "Unable to connect."},
        {"line one\nline two", 64, "line one\nline two"},
        {"\n", 64, ""},
        {"abcdef", 4, "abc"},
    };
    for (const auto &row : rows) {
        errinfo *err = msg_create(0, 53000, "%s", ARGDESC_STRING, row.text);
        char buf[64];
        EXPECT_STREQ(ensb_errinfo_text(err, buf, row.size), row.said) << row.text;
        EXPECT_EQ(ensb_error_text(err), row.size == 64 ? row.said : "abcdef") << row.text;
        err_free(err);
    }
    char buf[8] = "x";
    EXPECT_STREQ(ensb_errinfo_text(nullptr, buf, sizeof buf), "");
}

TEST(EnsbParms, APrintedMessageIsTrimmedOnTheLogAndStandardError)
{
    const std::string dir = testutil::make_temp_dir("ensbparms.");
    struct {
        const char *text;
        int trim;
        const char *said;
    } rows[] = {
        {" \tThe backup completed successfully. \n", 1, "The backup completed successfully."},
        {"Backup:\tdone", 1, "Backup:\tdone"},
        {"  kept  ", 0, "  kept  "},
    };
    int n = 0;
    for (const auto &row : rows) {
        const std::string log = dir + "/print" + std::to_string(n++) + ".log";
        tqv_logger_t logger = tqv_logger_create(log.c_str(), TQV_LOG_NEWLINE, 0);
        testing::internal::CaptureStderr();
        ensb_print_msg(logger, row.text, 0, row.trim);
        const std::string printed = testing::internal::GetCapturedStderr();
        tqv_logger_destroy(logger);
        EXPECT_NE(printed.find(std::string(row.said) + "\n"), std::string::npos)
            << row.text << ": " << printed;
        EXPECT_EQ(printed.find(std::string(" ") + row.said), std::string::npos) << printed;
        const std::string logged = testutil::read_file(log);
        EXPECT_NE(logged.find(std::string(row.said) + "\n"), std::string::npos) << logged;
    }
}

}  // namespace
