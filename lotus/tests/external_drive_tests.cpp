// The drive map on this platform: "/" maps to itself, a path whose root is
// not a drive is refused by name, buffers must hold the terminator, and the
// replace steps rewrite QVR_BACKUP_PATHS only when a path needs it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "lotus/external_drive.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/testfiles.h"

namespace {

// The paths QVR_BACKUP_PATHS holds; none when it is not set.
std::vector<std::string> backup_paths(tqv_parms_list_t *parms)
{
    val *paths = nullptr;
    std::vector<std::string> out;
    if (tqv_error_t err = tqv_parms_list_get(parms, "QVR_BACKUP_PATHS", &paths)) {
        tqv_error_destroy(err);
        return out;
    }
    for (const val *v = paths; v; v = v->next)
        out.push_back(v->text);
    vallist_free(paths);
    return out;
}

std::string thrown(const std::function<void()> &step)
{
    try {
        step();
    } catch (runtime_errinfo &e) {
        const std::string text = e.get_errinfo()->text;
        msg_free(e.get_errinfo());
        return text;
    }
    return "";
}

class Drives : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("drives");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXDA_Common_Parms_Defs), nullptr);
    }
    void TearDown() override
    {
        tqv_parms_list_destroy(parms_);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    tqv_parms_list_t *parms_ = nullptr;
};

TEST_F(Drives, TheRootMapsToItselfAndOtherRootsAreRefused)
{
    ExternalDrive drive(logger_);
    EXPECT_EQ(drive.map().at("/"), "/");
    EXPECT_EQ(drive.map().at("//"), "//");
    std::string out;
    EXPECT_EQ(thrown([&] { drive.convertPathsDriveToMapped("/notes/data/mail.nsf", out); }),
              "ExternalDrive::convertPathsDriveToMapped: Path, '/notes/data/mail.nsf', does not "
              "contain a known drive.");
    // A share name has no drive here either; the UNC form is copied as it is,
    // into a buffer that must hold its terminator too.
    EXPECT_NE(thrown([&] { drive.convertPathsDriveToMapped(R"(\\x\y)", out); }), "");
    char exact[5], room[6];
    EXPECT_NE(thrown([&] {
                  drive.convertExtPathDriveToMappedUNC(R"(\\x\y)", exact, sizeof exact);
              }).find("The output buffer requires (0 + 1) more characters."),
              std::string::npos);
    EXPECT_EQ(thrown([&] { drive.convertExtPathDriveToMappedUNC(R"(\\x\y)", room, sizeof room); }),
              "");
    EXPECT_STREQ(room, R"(\\x\y)");
    EXPECT_NE(thrown([&] {
                  drive.convertBufPathsDriveToMapped("", room, sizeof room);
              }).find("Parameter value is missing."),
              std::string::npos);
    // A map of neither kind is refused; one kind alone (of remote volumes) is not.
    EXPECT_NE(thrown([&] {
                  drive.getMapOfVolumesToUNC(false, false, false);
              }).find("Drive letter and UNC are not requested."),
              std::string::npos);
    EXPECT_EQ(thrown([&] { drive.getMapOfVolumesToUNC(true, true, false); }), "");
    char lower[16];
    EXPECT_STREQ(drive.toLower("/A/B.NSF", lower, sizeof lower), "/a/b.nsf");
    EXPECT_NE(thrown([&] { drive.toLower("/A/B.NSF", lower, 4); }).find("insufficient"),
              std::string::npos);
    EXPECT_NE(testutil::read_file(dir_ + "/log").find("Recognized unique map entry [ / ] = /"),
              std::string::npos);
}

TEST_F(Drives, ReplaceStepsRewriteThePathsOnlyWhenOneNeedsIt)
{
    ExternalDrive drive(logger_);
    struct Row {
        const char *name;
        std::vector<std::string> in, out;
        int step;
        bool rewritten;  // QVR_BACKUP_PATHS set to the list
    } rows[] = {
        // No UNC name: nothing to turn into a drive.
        {"backup paths without UNC", {"/a/b", "NOTES:"}, {"/a/b", "NOTES:"}, 1, false},
        // Drive paths: "NOTES:" alone stays; a prefixed path that maps not is a description.
        {"recover paths",
         {"NOTES:", R"(\\a\b)", "NOTES:/xy/z"},
         {"NOTES:", R"(\\a\b)", "NOTES:/xy/z"},
         2,
         true},
        {"mapped drive", {R"(\\s\t)"}, {R"(\\s\t)"}, 0, false},
        {"recover paths all UNC",
         {"NOTES:", R"(NOTES:\\u\v)"},
         {"NOTES:", R"(NOTES:\\u\v)"},
         2,
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        val *paths = nullptr, *tail = nullptr;
        for (const std::string &p : r.in)
            vallist_append(&paths, &tail, p.c_str());
        const std::vector<std::string> before = backup_paths(parms_);
        if (r.step == 0)
            drive.replacePathParmListWithMappedDrive(false, parms_, &paths);
        else if (r.step == 1)
            drive.replaceBkupUncPathParmListWithDriveLetter(parms_, &paths);
        else
            drive.replaceRecovDriveLetterPathParmListWithUNC(parms_, &paths);
        std::vector<std::string> got;
        for (const val *v = paths; v; v = v->next)
            got.push_back(v->text);
        EXPECT_EQ(got, r.out);
        EXPECT_EQ(backup_paths(parms_), r.rewritten ? r.out : before);
        vallist_free(paths);
    }
    // A path that needs converting and has no drive: the list stays as it was.
    for (int step = 0; step < 2; ++step) {
        val *paths = vallist_build("/notes/x.nsf", R"(\\s\t)", nullptr);
        EXPECT_NE(thrown([&] {
                      if (step == 0)
                          drive.replacePathParmListWithMappedDrive(false, parms_, &paths);
                      else
                          drive.replaceBkupUncPathParmListWithDriveLetter(parms_, &paths);
                  }),
                  "");
        ASSERT_NE(paths, nullptr);
        EXPECT_STREQ(paths->text, "/notes/x.nsf");
        vallist_free(paths);
    }
}

}  // namespace
