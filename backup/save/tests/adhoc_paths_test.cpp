// Ad-hoc job log paths and the output-directory builder, in a private tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backup/save/adhoc_paths.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

TEST(AdhocPaths, TemporaryLogFilesAreNewAndNotExecutable)
{
    // Neither "tmp" nor "adhoc" exists yet, so the first call has to create both levels; the
    // second call finds them in place.
    const std::string dir = testutil::make_temp_dir("adhoc") + "/tmp/adhoc";
    char *first = nullptr, *second = nullptr;
    ASSERT_EQ(adhoc_mktemp_in(dir.c_str(), "adhoc-job-", &first), 1);
    ASSERT_EQ(adhoc_mktemp_in(dir.c_str(), "adhoc-job-", &second), 1);
    EXPECT_STRNE(first, second);
    for (const char *p : {first, second}) {
        EXPECT_EQ(std::string(p).rfind(dir + "/adhoc-job-", 0), 0u) << p;
        struct stat st {};
        ASSERT_EQ(lstat(p, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask keeps the set-id and sticky bits as well as the permissions, so any extra bit
        // fails the comparison.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << p;
        EXPECT_EQ(st.st_uid, geteuid());
    }
    // The refused call must leave first alone, as it still owns the path that is freed below.
    EXPECT_EQ(adhoc_mktemp_in(dir.c_str(), "x", &first), 0) << "an out already holding a path";
    EXPECT_EQ(adhoc_mktemp_in(nullptr, "x", &second), 0);
    // A directory that cannot be made below a plain file: no log, and no path.
    std::ofstream(dir + "/plain") << "x";
    char *none = nullptr;
    EXPECT_EQ(adhoc_mktemp_in((dir + "/plain/sub").c_str(), "x", &none), 0);
    EXPECT_EQ(none, nullptr);
    free(first);
    free(second);
    char *p = adhoc_log_path("/logs/adhoc/save", 47);
    EXPECT_STREQ(p, "/logs/adhoc/save/47.log");
    free(p);
    // 4294967295 is 2^32 - 1, ten digits long; formatted as a signed number it would come out as
    // -1.
    p = adhoc_log_path("/d", 4294967295u);
    EXPECT_STREQ(p, "/d/4294967295.log") << "the largest job id fits";
    free(p);
}

TEST(AdhocPaths, OutputDirectories)
{
    const std::string dir = testutil::make_temp_dir("outdir");
    char buf[12288];
    errinfo *err = make_output_dir("host:share", dir.c_str(), buf, sizeof buf);
    EXPECT_EQ(err, nullptr);
    // The colon in "host:share" becomes "!", and the name stays a single component below the
    // directory.
    EXPECT_EQ(std::string(buf), dir + "/host!share");
    struct stat st {};
    EXPECT_EQ(stat(buf, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // 13000 characters exceed the 12287 that fit in the 12288-byte buffer beside the terminating
    // null, so the name is too long even before the directory is added.
    const std::string overlong(13000, 'n');
    const struct {
        const char *name;
        const char *directory;
        size_t size;
        const char *text;  // absent: the EINVAL record
    } rows[] = {
        {"", dir.c_str(), sizeof buf, nullptr},
        // Two bytes: not even "/x" could be made at the root.
        {"x", "", 2, nullptr},
        {"x", dir.c_str(), 4, "Output path has length"},
        {overlong.c_str(), dir.c_str(), sizeof buf,
         "has length 13000 which is larger than the maximum allowed (12287)."},
    };
    for (const auto &r : rows) {
        errinfo *e = make_output_dir(r.name, r.directory, buf, r.size);
        ASSERT_NE(e, nullptr) << r.name;
        // Rows without a text expect the system's own wording for EINVAL, taken from strerror so
        // that the test does not depend on how the platform phrases it.
        const char *want = r.text ? r.text : strerror(EINVAL);
        EXPECT_NE(std::string(e->text).find(want), std::string::npos) << e->text;
        err_free(e);
    }
    std::ofstream(dir + "/file") << "x";
    // This path fits the buffer, so the length checks pass and the failure comes from creating a
    // directory below a regular file.
    errinfo *e = make_output_dir("sub", (dir + "/file").c_str(), buf, sizeof buf);
    ASSERT_NE(e, nullptr) << "a directory below a plain file";
    EXPECT_NE(std::string(e->text).find("Unable to create directory"), std::string::npos)
        << e->text;
    err_free(e);
}

TEST(AdhocPaths, FinalDirectoryUnderTheLogs)
{
    resdbt::Tree tree;  // a private system root
    char buf[12288];
    // The call both writes the path and creates the directory, as the stat below confirms.
    ASSERT_EQ(set_adhoc_output_path(buf, sizeof buf), 1);
    char prog[256] = "";
    qj_get_progname(prog, sizeof prog);
    EXPECT_EQ(std::string(buf), std::string(find_qvradhoclogdir().shown()) + "/" + prog);
    struct stat st {};
    ASSERT_EQ(stat(buf, &st), 0);
    // 01777 lets every user create logs here, while the sticky bit keeps users from removing or
    // renaming each other's files.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(set_adhoc_output_path(buf, 4), 0) << "a buffer too small";
}

}  // namespace
