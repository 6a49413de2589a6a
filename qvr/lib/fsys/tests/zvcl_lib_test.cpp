// Binding the stand-in appliance library: symbol groups by version,
// required symbols, counted release, client information, error mapping.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "messages/debug.h"
#include "qvr/lib/fsys/tests/zvlink_standin.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "testutil/fresh_process.h"
#include "testutil/scoped_env.h"
#include "testutil/testfiles.h"

namespace {

// The library's errors take what msg_create takes: a number where the
// message reads text does not compile.
template <typename... A>
concept lib_errors = requires(const A &...a)
{
    zvcl_lib_error(0, 1, "%s", a...);
    zvcl_lib_error_code(0, 2, 1, "%s", a...);
};
static_assert(lib_errors<decltype(ARGDESC_STRING), const char *>);
static_assert(!lib_errors<decltype(ARGDESC_INT), int>);

using Binding = ZvlinkStandin;

bool bound(const char *name)
{
    for (int i = 0; i < ZVP_SYMBOL_COUNT; ++i)
        if (std::string(zvp_symbols()[i].name) == name)
            return zvcl_bound(zvp_symbols()[i].offset);
    ADD_FAILURE() << "no member for " << name;
    return false;
}

bool mapped(const std::string &path)
{
    return testutil::read_file("/proc/self/maps").find(path) != std::string::npos;
}

// At 3.3.0.0 the table binds exactly the symbols the library exports, as nm lists them.
TEST_F(Binding, EveryExportedSymbolBindsAtTheNewestVersion)
{
    ASSERT_EQ(init("3.3.0.0"), nullptr);
    std::set<std::string> exported;
    std::istringstream nm(testutil::run_output(std::string("nm -D --defined-only ") + ZVLINK_SO));
    for (std::string line; std::getline(nm, line);) {
        std::string name = line.substr(line.rfind(' ') + 1);
        if (name.rfind("zvp", 0) == 0)
            exported.insert(name);
    }
    std::set<std::string> table;
    for (int i = 0; i < ZVP_SYMBOL_COUNT; ++i) {
        table.insert(zvp_symbols()[i].name);
        EXPECT_TRUE(zvcl_bound(zvp_symbols()[i].offset)) << zvp_symbols()[i].name;
    }
    EXPECT_EQ(table.size(), 79u);
    EXPECT_EQ(table, exported);
    EXPECT_EQ(qx_zvcl_is_mtsafe(), 1);
    EXPECT_EQ(qx_zvcl_get_instance_pid(), static_cast<int32_t>(getpid()));
}

// Each version reaches the groups up to its own; the rest stay empty.
TEST_F(Binding, VersionGroupsBindUpToTheLibraryVersion)
{
    const char *probes[] = {"zvp_exception_init",      "zvp_get_system_info",
                            "zvp_zvos_compatible",     "zvp_get_error_info",
                            "zvp_connect_with_config", "zvp_set_retention_time",
                            "zvp_get_file_location"};
    const struct {
        const char *version;
        int groups;  // probes bound
        int mtsafe;
    } rows[] = {{"2.2.2.1", 0, 0}, {"2.4.0.1", 2, 0}, {"2.4.0.2", 2, 1}, {"2.5.0.0", 3, 1},
                {"2.6.0.0", 4, 1}, {"3.1.9.9", 5, 1}, {"3.2.0.0", 6, 1}, {"3.3.0.0", 7, 1}};
    for (const auto &row : rows) {
        ASSERT_EQ(init(row.version), nullptr) << row.version;
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(bound(probes[i]), i < row.groups) << row.version << " " << probes[i];
        EXPECT_EQ(qx_zvcl_is_mtsafe(), row.mtsafe) << row.version;
        qx_zvcl_fini();
        EXPECT_EQ(libzvp.handle, nullptr);
    }
}

// Functions of a group the library does not reach answer "not supported"
// without calling anything.
TEST_F(Binding, AbsentGroupsAnswerNotSupported)
{
    ASSERT_EQ(init("2.4.0.1"), nullptr);
    int32_t cd = 5;
    std::string host = "zv1";
    errinfo *err = qx_zvcl_connect(&cd, host.data(), "alice", "secret");
    EXPECT_EQ(number(err), 108340);
    EXPECT_EQ(code(err), 10022);
    EXPECT_EQ(cd, 5);
    err_free(err);
    clear_calls();
    int not_empty = 7;
    err = qx_zvcl_rmdir_rf(cd, "/d", 1, &not_empty);
    EXPECT_EQ(code(err), 10022);
    EXPECT_NE(text(err).find("zvp_rmdir_rf"), std::string::npos);
    EXPECT_EQ(not_empty, 7);
    err_free(err);
    zvp_path_t p{"", "/f"};
    zv_file_location loc{};
    err = qx_zvcl_get_file_location(cd, &p, &loc);
    EXPECT_NE(text(err).find("zvp_get_file_location"), std::string::npos);
    err_free(err);
    EXPECT_TRUE(calls("zvp_rmdir_rf").empty());
    EXPECT_TRUE(calls("zvp_get_file_location").empty());
}

TEST_F(Binding, LibraryWithoutCloneIsRefusedAndUnloaded)
{
    errinfo *err = init("3.3.0.0", ZVLINK_NOCLONE_SO);
    EXPECT_EQ(number(err), 79242);
    EXPECT_EQ(code(err), 10002);
    EXPECT_NE(text(err).find("zvp_clone"), std::string::npos);
    err_free(err);
    EXPECT_EQ(libzvp.handle, nullptr);
    EXPECT_EQ(libzvp.instance, -1);
    EXPECT_EQ(libzvp.zvp_init_calls, 0);
    EXPECT_FALSE(mapped(ZVLINK_NOCLONE_SO));
    EXPECT_TRUE(calls("zvp_init").empty());
    qj_stat_t st;
    err = qx_zvcl_stat(1, "/x", &st);
    EXPECT_EQ(number(err), 79222);
    err_free(err);

    err = qx_zvcl_init_ex("/nonexistent/libZvlink.so", 0, nullptr);
    EXPECT_EQ(number(err), 103062);
    EXPECT_EQ(code(err), 10002);
    err_free(err);
}

TEST_F(Binding, TwoInitsAndOneFiniKeepTheInstance)
{
    ASSERT_EQ(init("3.3.0.0"), nullptr);
    ASSERT_EQ(init(), nullptr);
    const int32_t instance = libzvp.instance;
    EXPECT_NE(instance, -1);
    EXPECT_EQ(libzvp.zvp_init_calls, 2);
    EXPECT_EQ(calls("zvp_instance_create").size(), 1u);
    qx_zvcl_fini();
    EXPECT_EQ(libzvp.instance, instance);
    EXPECT_EQ(libzvp.zvp_init_calls, 1);
    EXPECT_TRUE(calls("zvp_instance_destroy").empty());
    EXPECT_TRUE(mapped(ZVLINK_SO));
    qx_zvcl_fini();
    EXPECT_EQ(libzvp.instance, -1);
    EXPECT_EQ(libzvp.handle, nullptr);
    EXPECT_FALSE(mapped(ZVLINK_SO));
    const auto log = calls("zvp_");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "zvp_instance_destroy 7");
    EXPECT_EQ(log.back(), "zvp_shutdown");
}

// A release with unload 0 keeps the library; the next init only makes an instance.
TEST_F(Binding, ReleaseWithoutUnloadKeepsTheLibraryForTheNext)
{
    ASSERT_EQ(init("3.3.0.0"), nullptr);
    qx_zvcl_fini_and_unload_lib(0);
    EXPECT_NE(libzvp.handle, nullptr);
    EXPECT_EQ(libzvp.instance, -1);
    ASSERT_EQ(init(), nullptr);
    EXPECT_NE(libzvp.instance, -1);
    EXPECT_TRUE(bound("zvp_get_file_location"));
    EXPECT_EQ(calls("zvp_instance_create").size(), 2u);
}

TEST_F(Binding, ClientInformationReachesInstanceCreation)
{
    const struct {
        const char *info;
        int msgnum;
        const char *logged;
    } rows[] = {{"3|Backup tool", 0, "zvp_instance_create 16777216 3 Backup tool"},
                {nullptr, 0, "zvp_instance_create 16777216 2 Corvane 19.11.0.2.Build.55 (55)"},
                {"42", 103666, nullptr},
                {"-1|tool", 103667, nullptr},
                {"5|", 102677, nullptr}};
    for (const auto &row : rows) {
        clear_calls();
        errinfo *err = init("3.3.0.0", ZVLINK_SO, row.info);
        EXPECT_EQ(number(err), row.msgnum) << (row.info ? row.info : "<none>");
        if (row.msgnum) {
            EXPECT_EQ(code(err), 10022);
        }
        err_free(err);
        const auto made = calls("zvp_instance_create");
        if (row.logged) {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0], row.logged);
        } else {
            EXPECT_TRUE(made.empty());
        }
        release();
    }
}

TEST_F(Binding, LibraryFailuresDuringInitKeepTheCount)
{
    put("faults", "fail zvp_instance_create 1 5040\n");
    errinfo *err = init("3.3.0.0");
    EXPECT_EQ(number(err), 107481);
    EXPECT_EQ(code(err), 290040);
    err_free(err);
    EXPECT_EQ(libzvp.zvp_init_calls, 1);
    EXPECT_EQ(libzvp.instance, -1);
    ASSERT_EQ(init(), nullptr);
    EXPECT_NE(libzvp.instance, -1);

    put("faults", "fail zvpi_set_max_connections 1 5001\n");
    qx_zvcl_fini();
    qx_zvcl_fini();
    err = init();
    EXPECT_EQ(number(err), 203137);
    err_free(err);
    // The failed first load never got there and a re-initialisation does not set it.
    EXPECT_EQ(calls("zvpi_set_max_connections 256").size(), 1u);
}

// Library error numbers to codes, end to end: the stand-in fails a status
// call with each number; the text is the last entry of its error list.
TEST_F(Binding, LibraryErrorsMapToCodes)
{
    ASSERT_EQ(init("3.3.0.0"), nullptr);
    const int32_t cd = connect();
    const struct {
        int e;
        int code;
    } rows[] = {{5034, 290034}, {5040, 290040}, {5004, 10002}, {5001, 10022}, {5009, 10005},
                {5028, 10103},  {5043, 10039},  {5056, 10017}, {5057, 10116}, {6006, 10022}};
    for (const auto &row : rows) {
        put("faults", "fail zvp_stat 1 " + std::to_string(row.e) + "\n");
        qj_stat_t st;
        errinfo *err = qx_zvcl_stat(cd, "/f", &st);
        EXPECT_EQ(number(err), 107512);
        EXPECT_EQ(code(err), row.code) << row.e;
        EXPECT_EQ(zvcl_err_code(row.e), row.code);
        EXPECT_EQ(zvcl_err_class(row.e) * 10000 + zvcl_err_number(row.e), row.code) << row.e;
        EXPECT_NE(text(err).find("zvlink detail [" + std::to_string(row.e) + "]: injected failure"),
                  std::string::npos)
            << text(err);
        err_free(err);
    }
}

// Before 2.6.0.0 the text is the library's static one.
TEST_F(Binding, ErrorTextWithoutErrorInfoList)
{
    ASSERT_EQ(init("2.5.0.0"), nullptr);
    char *t = qx_zvcl_get_last_error_info(5004, nullptr);
    EXPECT_STREQ(t, "zvlink: No such file or directory");
    free(t);
    EXPECT_TRUE(calls("zvp_get_error_info").empty());
}

}  // namespace

namespace {

using Capabilities = ZvlinkStandin;

// With the debug level above 4 the library gets the log and event callbacks,
// above 0 the exception callback; their texts reach the debug output.
TEST_F(Capabilities, DebugCallbacksReachTheDebugOutput)
{
    const std::string log = dir_ + "/debug.log";
    const int32_t saved = Debug;
    const int stamps = get_timestamps_dprintf();
    Debug = 5;
    dfopen(log.c_str());
    errinfo *err = init("3.3.0.0");
    dfclose();
    Debug = saved;
    set_timestamps_dprintf(stamps);
    ASSERT_EQ(err, nullptr);
    const std::string out = testutil::read_file(log);
    EXPECT_NE(out.find("ZVP LOG: stand-in log started"), std::string::npos) << out;
    EXPECT_NE(out.find("ZVP EVENT: stand-in events started"), std::string::npos);
    EXPECT_NE(out.find("libZvlink version: major: 3, minor: 3, patch: 0, engineering: 0"),
              std::string::npos);
    EXPECT_EQ(calls("zvp_exception_init").size(), 1u);
    release();
    clear_calls();
    Debug = 0;
    ASSERT_EQ(init("3.3.0.0"), nullptr);
    Debug = saved;
    EXPECT_TRUE(calls("zvp_log_init").empty());
    EXPECT_TRUE(calls("zvp_exception_init").empty());
}

// Without any library to load, questions that initialise answer with the load error.
TEST_F(Capabilities, QuestionsWithoutALoadableLibrary)
{
    errinfo *err = qx_zvcl_min_version("3");
    EXPECT_EQ(number(err), 103062);
    err_free(err);
    EXPECT_EQ(qx_zvcl_is_mtsafe(), 0);
    EXPECT_EQ(libzvp.handle, nullptr);
    EXPECT_EQ(libzvp.instance, -1);
}

TEST_F(Capabilities, VsrNeedsBothAppliances)
{
    ASSERT_EQ(init("3.3.0.0"), nullptr);
    add_host("zv2");
    const struct {
        const char *a, *b;
        int answer;
    } rows[] = {{"Stovane OS 5.5.2.0-1", "Stovane OS 5.5.2.0-1", 0},
                {"Stovane OS 5.5.2.1-1", "Stovane OS 5.5.2.0-1", 1},
                {"Stovane OS 5.6.0.4-1", "Stovane OS 5.6.0.3-1", 1},
                {"Stovane OS 5.6.0.3-1", "Stovane OS 5.6.0.3-1", 0},
                {"Stovane OS 5.6.0", "Stovane OS 6.0.0.0-1", 0}};
    for (const auto &row : rows) {
        put("hosts/zv1/zvos", row.a);
        put("hosts/zv2/zvos", row.b);
        const int32_t a = connect("zv1"), b = connect("zv2");
        EXPECT_EQ(qx_zvcl_is_vsr_capable(a, b), row.answer) << row.a << " / " << row.b;
        err_free(qx_zvcl_disconnect(a));
        err_free(qx_zvcl_disconnect(b));
    }
}

// A 2.5 library refused by ZVOS 5.1 to 5.4 is still accepted; by 6.0 it is not.
// Another library of minor version 5 is not.
TEST_F(Capabilities, OlderLibraryRefusalAcceptedOnOlderAppliances)
{
    put("hosts/zv1/compatible", "0");
    const struct {
        const char *library, *zvos;
        int msgnum;
    } rows[] = {{"2.5.0.0", "Stovane OS 5.3.0.0-1", 0},
                {"2.5.0.0", "Stovane OS 5.4.9.9-1", 0},
                {"2.5.0.0", "Stovane OS 5.5.0.0-1", 101328},
                {"2.5.0.0", "Stovane OS 6.0.0.0-1", 101328},
                {"3.5.0.0", "Stovane OS 5.3.0.0-1", 101328}};
    for (const auto &row : rows) {
        release();
        ASSERT_EQ(init(row.library), nullptr);
        put("hosts/zv1/zvos", row.zvos);
        int32_t cd = -1;
        ASSERT_EQ(qx_zvcl_connect_test_debug(&cd, "zv1", "alice", "secret"), nullptr);
        errinfo *err = qx_zvcl_zvos_compatible(cd);
        EXPECT_EQ(number(err), row.msgnum) << row.library << " " << row.zvos;
        err_free(err);
        err_free(qx_zvcl_disconnect(cd));
    }
}

// The first question of a process loads the library by its plain name, as an
// installed one is found, prints nothing and releases the instance it made.
TEST_F(Capabilities, FirstQuestionLoadsAsksAndReleases)
{
    testutil::ScopedEnv env({"LD_LIBRARY_PATH"});
    const std::string so = ZVLINK_SO;
    setenv("LD_LIBRARY_PATH", so.substr(0, so.rfind('/')).c_str(), 1);
    if (!testutil::in_fresh_process())
        return;
    set_version("3.3.0.0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(qx_zvcl_is_mtsafe(), 1);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(libzvp.zvp_init_calls, 0);
    EXPECT_EQ(libzvp.instance, -1);
    EXPECT_EQ(calls("zvp_instance_create").size(), 1u);
    EXPECT_EQ(calls("zvp_instance_destroy").size(), 1u);
}

// Sessions initialise in their own threads; the release may come from another.
TEST_F(Binding, InitialisedInOneThreadReleasedInAnother)
{
    ASSERT_EQ(init("3.3.0.0"), nullptr);
    std::thread([] { err_free(qx_zvcl_fini()); }).join();
    EXPECT_EQ(libzvp.handle, nullptr);
    std::thread([this] { err_free(init()); }).join();
    EXPECT_NE(libzvp.instance, -1);
}

TEST_F(Capabilities, StatusConversionBoundsTheBlockSize)
{
    const struct {
        uint64_t blksize;
        long expected;
    } rows[] = {{4096, 4096},
                {4294967295ull, 4294967295L},
                {4294967296ull, 4294967295L},
                {~0ull, 4294967295L}};
    for (const auto &row : rows) {
        zvp_stat_t in{};
        in.blksize = row.blksize;
        in.size = 1ull << 40;
        in.mtime = 1700000000;
        qj_stat_t out;
        zvcl_stat_convert(&in, &out);
        EXPECT_EQ(out.st_blksize, row.expected);
        EXPECT_EQ(out.qj_size, 1ll << 40);
        EXPECT_EQ(out.st_mtim.tv_sec, 1700000000);
        EXPECT_EQ(out.st_mtim.tv_nsec, 0);
    }
}

}  // namespace
