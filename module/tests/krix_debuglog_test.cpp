// Debug logs and logger set-up: level mappings, file names, where the level
// and directory come from, and a program's whole set-up in a fresh process
// under strace (no umask, no chmod or chown by path; a created default
// directory is 01777 under umask 077; files get their modes and owner).
#include "module/log/krix_debuglog.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "module/app/krix_install.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

std::string take(char *text)
{
    std::string out = text ? text : "<none>";
    std::free(text);
    return out;
}

TEST(DebugLog, LevelMappings)
{
    // Both mappings must agree on each case. Levels 0, 3 and 5 pass unchanged, 6 to 9 are held at
    // 5, and from 10 on the result is 9; the cases sit on both sides of each step.
    struct {
        int64_t level;
        int mapped;
    } cases[] = {{0, 0}, {3, 3}, {5, 5}, {6, 5}, {7, 5}, {9, 5}, {10, 9}, {12, 9}};
    for (auto &c : cases) {
        EXPECT_EQ(get_dprintf_level(c.level), c.mapped) << c.level;
        EXPECT_EQ(get_xbsa_level(c.level), c.mapped) << c.level;
    }
}

TEST(DebugLog, DebugFileNames)
{
    const std::string stamp = "\\d{4}_\\d{2}_\\d{2}\\.\\d{2}_\\d{2}_\\d{2}";
    // A thread of -1 adds nothing after the process number, while 99 gives "12_99". With both
    // numbers 0 the name ends right after the time stamp. Type 8 puts no application name between
    // program and stamp.
    struct {
        uint32_t type;
        int64_t pid, thread;
        std::string pattern;
    } cases[] = {
        {1, 4711, -1, "krixsave_DB2_" + stamp + "\\.4711\\.log"},
        {8, 4711, -1, "krixsave_" + stamp + "\\.4711\\.log"},
        {4, 12, 99, "krixsave_Oracle_" + stamp + "\\.12_99\\.log"},
        {7, 0, 0, "krixsave_MySQL_" + stamp + "\\.log"},
    };
    for (auto &c : cases) {
        char *name = nullptr;
        ASSERT_EQ(get_app_debug_file("krixsave", c.type, c.pid, c.thread, &name), nullptr);
        // regex_match must cover the whole name, so an unexpected extra part fails the test as
        // well.
        EXPECT_TRUE(std::regex_match(std::string(name), std::regex(c.pattern))) << name;
        std::free(name);
    }
    // The pointer starts out non-null to show that a refused call, here for an empty program name,
    // sets it to null instead of leaving the old value.
    char *name = strdup("old");
    errinfo *rec = get_app_debug_file("", 1, 1, 1, &name);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->structext.id, 72639);
    EXPECT_EQ(name, nullptr);
}

TEST(DebugLog, LevelAndDirectorySources)
{
    const tqv_parm_def_t *const defs[] = {&QVR_DEBUG_LEVEL_Parm_Def, &QVR_DIAGNOSTIC_DEST_Parm_Def,
                                          &QVR_DPRINTF_Parm_Def, nullptr};
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 1);
    ASSERT_EQ(tqv_parms_list_init(parms, defs), nullptr);
    // The variable is set after the list was initialised and is still seen, and once it is unset
    // the level falls back to 0. The environment is thus consulted when the level is asked for,
    // not stored at initialisation.
    setenv("QVR_DEBUG_LEVEL", "5", 1);
    EXPECT_EQ(krix_get_debug_level(parms, nullptr), 5);
    attr *attrs = attrlist_build("QVR_DEBUG_LEVEL", "7", nullptr, "QVR_DPRINTF", "true", nullptr,
                                 nullptr);
    EXPECT_EQ(krix_get_debug_level(nullptr, attrs), 7);
    EXPECT_EQ(get_dprintf(nullptr, attrs), 1);
    EXPECT_EQ(get_dprintf(parms, attrs), 0);  // the list's FALSE wins
    unsetenv("QVR_DEBUG_LEVEL");
    EXPECT_EQ(krix_get_debug_level(parms, nullptr), 0);

    // A given directory is never created: 73101, not 73102.
    std::string dir = testutil::make_temp_dir("dbglog");
    std::string missing = dir + "/missing";
    // The second argument decides about creation: 0 here only checks the directory, while the
    // child test below passes 1 and expects the default directory to be made.
    errinfo *rec = check_debug_log_dir(missing.c_str(), 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->structext.id, 73101);
    EXPECT_NE(access(missing.c_str(), F_OK), 0);

    // Without a debug level the call succeeds and does not write to the path, so callers cannot
    // take a null error as proof that a file name was produced.
    char *path = strdup("untouched");
    EXPECT_EQ(generate_logfile(parms, nullptr, "krixsave", 1, 0, &path), nullptr);
    EXPECT_EQ(take(path), "untouched");  // no level set
    path = nullptr;
    ASSERT_EQ(tqv_parms_list_set(parms, "QVR_DEBUG_LEVEL", "3"), nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms, "QVR_DIAGNOSTIC_DEST", missing.c_str()), nullptr);
    rec = generate_logfile(parms, nullptr, "krixsave", 1, 0, &path);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->structext.id, 73101);
    // QVR_DIAGNOSTIC_DEST already holds the missing directory, so its value is replaced with the
    // overwrite call. The same request then succeeds, which shows the directory alone caused the
    // failure.
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_DIAGNOSTIC_DEST", dir.c_str()), nullptr);
    ASSERT_EQ(generate_logfile(parms, nullptr, "krixsave", 1, 0, &path), nullptr);
    // rfind with start 0 can match only at the beginning, so this is a test for a prefix.
    EXPECT_EQ(std::string(path).rfind(dir + "/krixsave_DB2_", 0), 0u) << path;
    std::free(path);
    attrlist_free(attrs);
    tqv_parms_list_destroy(parms);
    testutil::remove_tree(dir);
}

TEST(DebugLog, CustomLogNames)
{
    std::string db2 = take(get_custom_log_name(1));
    // Only the end of the path is compared, because the directory in front of it depends on the
    // installation. The user number in the name keeps different users' logs apart.
    std::string tail = "/krix_db2.messages." + std::to_string(getuid()) + ".raw";
    ASSERT_GE(db2.size(), tail.size());
    EXPECT_EQ(db2.substr(db2.size() - tail.size()), tail);
    EXPECT_EQ(take(get_custom_log_name(15)), "<none>");
    EXPECT_EQ(take(get_custom_log_name(17)), "<none>");
    // Type 15 has no custom log name, as checked above, and a design with that type yields no
    // logger.
    logger_design iq{15, const_cast<char *>("krixsave"), 0, 0644, nullptr, nullptr, 0, 3, 1};
    EXPECT_EQ(krix_create_tqv_logger(&iq), nullptr);
}

// Runs in the child that ProgramSetUpInAFreshProcess starts.
TEST(DebugLogChild, DISABLED_ProgramSetUp)
{
    // The variable guards against a run of this binary with disabled tests enabled, where this
    // test would otherwise work on the real default directory instead of a fresh tree.
    if (!std::getenv("KRIX_DEBUGLOG_CHILD"))
        GTEST_SKIP() << "run by DebugLog.ProgramSetUpInAFreshProcess";
    logger_design design{1,
                         const_cast<char *>("krixsave"),
                         0,
                         0644,
                         const_cast<char *>("nobody"),
                         const_cast<char *>("tty"),
                         2,
                         3,
                         1};
    // The default logs directory is missing in the fresh tree: created 01777.
    ASSERT_EQ(check_debug_log_dir(get_da_logsdir().shown(), 1), nullptr);
    tqv_logger_t logger = krix_create_tqv_logger(&design);
    ASSERT_NE(logger, nullptr);
    attr *attrs = attrlist_build("QVR_DEBUG_LEVEL", "9", nullptr, nullptr);
    char *path = nullptr;
    ASSERT_EQ(krix_add_debug_destination(logger, &design, nullptr, attrs, &path), nullptr);
    ASSERT_NE(path, nullptr);
    int dests = 0;
    for (const tqv_logger_dest_s *d = logger->dests; d; d = d->next) {
        ++dests;
        // Destinations may have no file path, hence the null check. The flags are compared only
        // for the debug log, the one whose path the call returned.
        if (d->file_path && std::string(d->file_path) == path) {
            EXPECT_EQ(d->flags, 0xABu | TQV_LOG_ENTRY_EXIT | TQV_LOG_MODE_644);
        }
    }
    EXPECT_EQ(dests, 2);  // custom log and debug log; "tty" echoes nowhere
    krix_update_custom_log_owner_permission(logger, &design);

    const tqv_parm_def_t *const defs[] = {&QVR_DEBUG_LEVEL_Parm_Def, &QVR_DIAGNOSTIC_DEST_Parm_Def,
                                          nullptr};
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 1);
    ASSERT_EQ(tqv_parms_list_init(parms, defs), nullptr);
    ASSERT_EQ(tqv_parms_list_set(parms, "QVR_DEBUG_LEVEL", "2"), nullptr);
    char *second = nullptr;
    ASSERT_EQ(generate_logfile(parms, nullptr, "krixsave", 1, 0, &second), nullptr);
    char *dest = nullptr;
    ASSERT_EQ(tqv_parms_list_get(parms, "QVR_DIAGNOSTIC_DEST", &dest), nullptr);
    // The parameter list was given a level but no directory. Reading the directory back and
    // finding it at the front of the new path shows that the default was stored in the list.
    EXPECT_EQ(std::string(second).rfind(std::string(dest) + "/", 0),
              0u);  // the default dir, written back
    // The parent test finds the debug file by searching the captured output for this line, so its
    // form must match the pattern used there.
    std::printf("DEBUGFILE=%s\n", path);
    std::free(dest);
    std::free(second);
    tqv_parms_list_destroy(parms);
    std::free(path);
    attrlist_free(attrs);
    EXPECT_EQ(krix_destroy_tqv_logger(logger), 0);
}

TEST(DebugLog, ProgramSetUpInAFreshProcess)
{
    std::string dir = testutil::make_temp_dir("dbgsetup");
    std::string trace = dir + "/trace";
    char self[4096] = {};
    // readlink does not add a terminator. The zeroed buffer and the size less one guarantee that
    // one follows the path.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    int status = -1;
    // The shell sets umask 077 before strace starts, so that call is not in the trace.
    // QVR_DIR_PATH moves the default tree into the temporary directory, and leak detection is off
    // because it does not work under a tracer.
    std::string out = testutil::run_output(
        "cd " + dir + " && umask 077 && QVR_DIR_PATH=" + dir +
            "/qvr KRIX_DEBUGLOG_CHILD=1 ASAN_OPTIONS=detect_leaks=0 "
            "strace -f -qq -e trace=umask,chmod,fchmodat,chown,lchown,fchownat -o " +
            trace + " " + self +
            " --gtest_filter=DebugLogChild.DISABLED_ProgramSetUp"
            " --gtest_also_run_disabled_tests 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::string calls = testutil::read_file(trace);
    // The search is by substring, so "chown(" also finds "lchown(". fchmod and fchown are not
    // among the traced calls: setting mode or owner through an open descriptor is allowed and does
    // not show here.
    for (const char *bad : {"umask(", "chmod(", "fchmodat(", "chown(", "lchown(", "fchownat("})
        EXPECT_EQ(calls.find(bad), std::string::npos) << bad << " in\n" << calls;

    std::string logs = dir + "/qvr/apps/logs";
    struct stat st;
    ASSERT_EQ(stat(logs.c_str(), &st), 0) << out;
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    std::string custom = logs + "/krix_db2.messages." + std::to_string(getuid()) + ".raw";
    ASSERT_EQ(stat(custom.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("DEBUGFILE=(\\S+)"))) << out;
    std::string debug = m[1];
    EXPECT_EQ(debug.rfind(logs + "/krixsave_DB2_", 0), 0u) << debug;
    ASSERT_EQ(stat(debug.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Only root may give a file to another user, so the owner is checked only then and only if the
    // account exists. st still describes the debug file at this point.
    if (getuid() == 0)
        if (const struct passwd *pw = getpwnam("nobody")) {
            EXPECT_EQ(st.st_uid, pw->pw_uid);
        }
    EXPECT_NE(testutil::read_file(debug).find("Start Debugging: " + debug + "."),
              std::string::npos);
    testutil::remove_tree(dir);
}

}  // namespace
