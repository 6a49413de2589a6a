// The IQ specifier as libkrixiqapi splits it, which stored objects a
// restore of a level takes, and what a failed open tells the host.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjevent.h"
#include "messages/attrlist.h"
#include "sybase/iqapi/iq_archive_session.h"
#include "sybase/syb_dumpdev.h"
#include "testutil/testfiles.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The entry point as the host binds it.
extern "C" void *syb_open(uint64_t stripe, syb_server_record *r, int32_t mode,
                          syb_error_record *record, void *);
extern "C" int32_t syb_close(void *session, int32_t abort_flag, syb_error_record *record, void *);

// The binary is linked with the semaphore post wrapped: a post on a live
// semaphore never fails, so no stand-in can make one that does.
namespace {
std::atomic<int> failing_posts{0};
}
int real_post(qj_semaphore *s) __asm__("__real__Z17qj_semaphore_postP12qj_semaphore");
int wrapped_post(qj_semaphore *s) __asm__("__wrap__Z17qj_semaphore_postP12qj_semaphore");
int wrapped_post(qj_semaphore *s)
{
    if (failing_posts > 0) {
        --failing_posts;
        errno = EINVAL;
        return -1;
    }
    return real_post(s);
}

namespace {

TEST(IqSpecifier, FieldsAndFailuresAsTheDriverWritesThem)
{
    struct Row {
        const char *text;
        int mode, result;
        const char *db, *param;
        int selective, level, no_time;
    } const rows[] = {
        {"qvriq::db1..1.10./tmp/iq_4242_1700000000.tmp", SYB_MODE_DUMP, 0, "db1",
         "/tmp/iq_4242_1700000000.tmp", 1, 10, 1},
        {"'qvriq::db1.1700000000.1.10./e.x'", SYB_MODE_LOAD, 0, "db1", "/e.x", 1, 10, 0},
        {"qvriq::..0.0.", SYB_MODE_DUMP, 0, "", "", 0, 0, 1},
        {"qvriq::db1.1700000000.0.0./e", SYB_MODE_DUMP, -5, "db1", "/e", 0, 0, 0},
        {"qvriq::db1.17a0.0.0./e", SYB_MODE_LOAD, -3, "db1", "/e", 0, 0, 0},
        {"qvriq::db1...0./e", SYB_MODE_DUMP, -6, "db1", "/e", 0, 0, 0},
        {"qvriq::db1..0.1x./e", SYB_MODE_DUMP, -2, "db1", "/e", 0, 0, 0},
        {"qvriq::db1.1700000000.2147483647.10./e", SYB_MODE_LOAD, 0, "db1", "/e", 2147483647, 10,
         0},
        {"qvriq::db1.1700000000.2147483648.10./e", SYB_MODE_LOAD, -6, "db1", "/e", 0, 0, 0},
        {"qvriq::db1..0", SYB_MODE_DUMP, -1, "", "", 0, 0, 0},
        {"qvrsyb::db1..0.0./e", SYB_MODE_DUMP, -1, "", "", 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        iq_session_t s;
        s.base.mode = row.mode;
        EXPECT_EQ(iq_parse_stripe_specified(&s, row.text), row.result);
        if (row.result == -1)
            continue;
        EXPECT_EQ(s.base.db, row.db);
        EXPECT_EQ(s.param_file, row.param);
        if (row.result != 0)
            continue;
        EXPECT_EQ(s.selective_type, row.selective);
        EXPECT_EQ(s.base.level, row.level);
        EXPECT_EQ(s.base.no_time, row.no_time);
        if (!row.no_time) {
            EXPECT_EQ(s.base.stripe_time, 1700000000);
        }
    }
}

// The level is matched after the selective type: never a prefix of another
// level's name.
TEST(IqSpecifier, ALevelMatchesItsOwnObjectsWhateverTheSelectiveType)
{
    struct Row {
        const char *info;
        int level;
        bool match;
    } const rows[] = {
        {"1:full:0", 0, true},  {"0:full:0", 0, true},   {"0:incr:0", 0, false},
        {"0:incr:0", 10, true}, {"0:full:0", 10, false}, {"full:1", 0, false},
        {"", 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.info) + " level " + std::to_string(row.level));
        EXPECT_EQ(iq_level_matches(row.info, row.level), row.match);
    }
}

// An open that fails on the worker: the host's record and the library's
// error log say so in the SAP IQ library's words and under its name.
TEST(IqOpen, AFailedOpenIsLoggedUnderTheIqLibrarysName)
{
    const std::string root = testutil::make_temp_dir("iqopen");
    const std::string saved = qj_sysroot();
    qj_set_sysroot(root);
    ASSERT_EQ(system(("mkdir -p " + root + "/qvr/apps/logs " + root + "/qvr/apps/tmp").c_str()), 0);
    // No starting program's process id: the environment cannot be made.
    const std::string param = root + "/iq_1_2.tmp";
    std::ofstream(param) << "QVR_SERVER=localhost\nQVR_CLIENT=localhost\n";
    std::string archive = "qvriq::db1..1.0." + param;
    char *archives[] = {archive.data()};
    syb_server_record r{};
    r.stripes = 1;
    r.dump_type = 1;
    r.archive = archives;
    syb_error_record record{};
    EXPECT_EQ(syb_open(0, &r, SYB_MODE_DUMP, &record, nullptr), nullptr);
    EXPECT_STREQ(record.text, "Unable to create the environment variables.");
    const std::string log = testutil::read_file(root + "/qvr/apps/logs/xbsa.messages");
    EXPECT_NE(log.find("libkrixiqapi error: "), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to create the environment variables."), std::string::npos) << log;
    EXPECT_EQ(log.find("libkrixaseapi"), std::string::npos) << log;
    qj_set_sysroot(saved);
    testutil::remove_tree(root);
}

// An open whose request never reaches the worker fails, and says so: the
// host is never handed a session no worker opened. When the close that
// follows cannot reach the worker either, it returns without waiting for a
// worker that will never end.
TEST(IqOpen, ARequestTheWorkerNeverGotFailsTheOpen)
{
    const std::string root = testutil::make_temp_dir("iqlost");
    const std::string saved = qj_sysroot();
    qj_set_sysroot(root);
    ASSERT_EQ(system(("mkdir -p " + root + "/qvr/apps/logs " + root + "/qvr/apps/tmp").c_str()), 0);
    std::string archive = "qvriq::db1..1.0." + root + "/iq_1_2.tmp";
    char *archives[] = {archive.data()};
    syb_server_record r{};
    r.stripes = 1;
    r.dump_type = 1;
    r.archive = archives;
    for (const int lost : {1, 2}) {
        SCOPED_TRACE(std::to_string(lost) + " requests lost");
        syb_error_record record{};
        failing_posts = lost;
#if defined(__SANITIZE_ADDRESS__)
        // The session stays with the worker that never answered: a leak by design.
        __lsan_disable();
#endif
        void *session = syb_open(0, &r, SYB_MODE_DUMP, &record, nullptr);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        EXPECT_EQ(failing_posts, 0) << "the open's request and its close's were both tried";
        failing_posts = 0;
        EXPECT_EQ(session, nullptr);
        EXPECT_STREQ(record.text,
                     "Unable to receive the response from the Krix SAP IQ worker thread.");
        if (session) {
            syb_error_record scratch{};
            syb_close(session, 1, &scratch, nullptr);
        }
    }
    qj_set_sysroot(saved);
    testutil::remove_tree(root);
}

// The server's environment from the parameter file: its settings, the debug
// level (0 without the XBSA trace), the save set named after the object
// when the file names none; the phrases stay in the session.
TEST(IqOpen, TheServersEnvironmentFromTheParameterFile)
{
    const std::string dir = testutil::make_temp_dir("iqenv");
    const std::string param = dir + "/iq_1_2.tmp";
    std::ofstream(param) << "QVR_SERVER=srv\nQVR_ENCRYPTION_PHRASES=a\nQVR_ENCRYPTION_PHRASES=b\n"
                            "QVR_XBSA_DEBUG=no\nQVR_KRIXSAVE_PID=4242\n";
    attr *list = nullptr;
    ASSERT_EQ(tqv_syb_get_parameters_from_file(param.c_str(), &list, 1), nullptr);
    iq_session_t s;
    s.param_file = param;
    s.backup_type = 3;
    std::snprintf(s.base.name.objectSpaceName, sizeof s.base.name.objectSpaceName, "/IQ1");
    std::snprintf(s.base.name.pathName, sizeof s.base.name.pathName, "/db1");
    ASSERT_EQ(iq_create_env_vector(&s, list), 0);
    attrlist_free(list);
    std::vector<std::string> env = s.base.env;
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"QVR_BACKUP_LEVEL=incr", "QVR_DEBUG_LEVEL=0",
                                             "QVR_KRIXSAVE_PID=4242", "QVR_PROCESS_ENVIRON=FALSE",
                                             "QVR_SAVESET_NAME=IQ:/IQ1/db1", "QVR_SERVER=srv"}));
    EXPECT_EQ(s.base.phrases, "a, b");
    testutil::remove_tree(dir);
}

}  // namespace
