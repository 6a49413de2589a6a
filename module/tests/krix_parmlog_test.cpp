// Parameter and attribute logging with secrets masked, the options dump and name mapping.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

struct TempDir {
    std::string path = testutil::make_temp_dir("krixplog.");
    ~TempDir()
    {
        if (!path.empty())
            testutil::remove_tree(path);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// A logger writing everything up to level to one file.
struct FileLogger {
    std::string path;
    tqv_logger_t lg;
    FileLogger(const std::string &p, int32_t level)
        : path(p), lg(tqv_logger_create(p.c_str(), TQV_LOG_NEWLINE, level))
    {}
    ~FileLogger() { tqv_logger_destroy(lg); }
    std::string text() const { return testutil::read_file(path); }
};

const tqv_parm_def_t *const Secret_defs[] = {
    &USER_PSWD_Parm_Def,  &QVR_ASE_PASSWORD_Parm_Def, &QVR_ENCRYPTION_PHRASES_Parm_Def,
    &QVR_SERVER_Parm_Def, &QVR_CONFIG_FILE_Parm_Def,  nullptr};

tqv_parms_list_t *secret_list(const char *config_file = nullptr)
{
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 1);
    EXPECT_EQ(tqv_parms_list_add(list, Secret_defs), nullptr);
    const char *pairs[][2] = {{"USER_PSWD", "pw-one"},
                              {"QVR_ASE_PASSWORD", "pw-two"},
                              {"QVR_SERVER", "srv1"}};
    for (auto &p : pairs)
        EXPECT_EQ(tqv_parms_list_set(list, p[0], p[1]), nullptr) << p[0];
    val *phrases = vallist_build("pw-three", "pw-three-b", nullptr);
    EXPECT_EQ(tqv_parms_list_set(list, "QVR_ENCRYPTION_PHRASES", phrases), nullptr);
    vallist_free(phrases);
    if (config_file) {
        EXPECT_EQ(tqv_parms_list_set(list, "QVR_CONFIG_FILE", config_file), nullptr);
    }
    return list;
}

void expect_no_secret(const std::string &out)
{
    for (const char *secret : {"pw-one", "pw-two", "pw-three", "cfg-secret"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in:\n" << out;
}

}  // namespace

TEST(KrixParmLog, ParameterListLogsFramedAndMasked)
{
    TempDir dir;
    FileLogger log(dir / "log", 3);
    tqv_parms_list_t *list = secret_list();
    krix_log_parms_list(log.lg, list);
    std::string out = log.text();
    expect_no_secret(out);
    for (const char *line : {"krix_log_parms_list: Starting the log of the parameter list.\n",
                             "\tUSER_PSWD = ********\n", "\tQVR_ASE_PASSWORD = ********\n",
                             "\tQVR_ENCRYPTION_PHRASES = ********\n", "\tQVR_SERVER = srv1\n",
                             "krix_log_parms_list: Completing the log of the parameter list.\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;

    FileLogger quiet(dir / "quiet", 2);
    krix_log_parms_list(quiet.lg, list);
    krix_log_parms_list(quiet.lg, nullptr);
    krix_log_parms_list(nullptr, list);
    EXPECT_EQ(quiet.text(), "") << "level 3 lines stay below a level-2 destination";
    tqv_parms_list_destroy(list);
}

TEST(KrixParmLog, AttributeLines)
{
    TempDir dir;
    FileLogger log(dir / "log", 3);
    std::string long_value(2000, 'v');
    attr *attrs = attrlist_build("A", "a", "", "b", nullptr, "BLANK", "   ", "x", nullptr, "EMPTY",
                                 nullptr, "LONG", long_value.c_str(), nullptr, "my_secret_key",
                                 "k1", nullptr, nullptr);
    ASSERT_NE(attrs, nullptr);
    krix_log_attrlist(log.lg, attrs);
    std::string want = "krix_log_attrlist: Starting the log of the attribute list.\n"
                       "\tA = a, b\n"
                       "\tLONG = " +
                       long_value.substr(0, 1535 - 7) +
                       "\n"
                       "\tmy_secret_key = ********\n"
                       "krix_log_attrlist: Completing the log of the attribute list.\n";
    EXPECT_EQ(log.text(), want);
    attrlist_free(attrs);
}

TEST(KrixParmLog, ConfigFileCopiedFromTheListOrTheAttributes)
{
    TempDir dir;
    std::string cfg = dir / "app.cfg";
    std::ofstream(cfg) << "QVR_SERVER = srv1\nUSER_PSWD = cfg-secret\n";
    struct Case {
        bool from_list, from_attrs, name_set;
        bool copied;
        bool no_file_line;
    } cases[] = {
        {true, false, true, true, false},    {false, true, true, true, false},
        {true, true, false, false, true},    {false, true, false, false, true},
        {false, false, false, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        FileLogger log(dir / ("log" + std::to_string(n++)), 5);
        tqv_parms_list_t *list = c.from_list ? secret_list(c.name_set ? cfg.c_str() : nullptr)
                                             : nullptr;
        attr *attrs = c.from_attrs ? attrlist_build("QVR_CONFIG_FILE",
                                                    c.name_set ? cfg.c_str() : "", nullptr, nullptr)
                                   : nullptr;
        krix_dump_cfg_file(log.lg, 0, list, attrs);
        std::string out = log.text();
        expect_no_secret(out);
        EXPECT_EQ(out.find("QVR_SERVER = srv1") != std::string::npos, c.copied) << n << ":\n"
                                                                                << out;
        EXPECT_EQ(out.find("krix_dump_cfg_file: No config file is used.") != std::string::npos,
                  c.no_file_line)
            << n << ":\n"
            << out;
        attrlist_free(attrs);
        tqv_parms_list_destroy(list);
    }
}

// The dump in a fresh process (the locators cache their directories), run by
// the next test with QVR_DIR_PATH and the title in the environment.
TEST(KrixParmLog, DISABLED_OptionsDumpChild)
{
    const char *title = getenv("KRIX_DUMP_TITLE");
    if (!title)
        GTEST_SKIP() << "runs only as the child of the dump test";
    umask(077);
    tqv_parms_list_t *list = secret_list();
    krix_dump_parms(title, list);
    tqv_parms_list_destroy(list);
    EXPECT_EQ(std::string(find_qvrapps_logsdir().shown()),
              std::string(getenv("QVR_DIR_PATH")) + "/apps/logs");
}

TEST(KrixParmLog, OptionsDumpFileIsMaskedAndNeverFollowsALink)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string logs = dir / "qvr/apps/logs";
    std::string dump = logs + "/krix_options_dump.log";
    std::string trace = dir / "trace";
    bool strace = getenv("KRIX_NO_STRACE") == nullptr && system("strace -V >/dev/null 2>&1") == 0;
    auto run = [&](const std::string &title) {
        // LeakSanitizer cannot run under ptrace.
        std::string cmd = "QVR_DIR_PATH='" + (dir / "qvr") + "' KRIX_DUMP_TITLE=" + title + " " +
                          (strace
                               ? "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace +
                                     " -e trace=umask,chmod,fchmodat,chown,lchown,fchownat,fchmod "
                               : std::string()) +
                          "/proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=KrixParmLog.DISABLED_OptionsDumpChild"
                          " --gtest_also_run_disabled_tests >/dev/null 2>&1";
        int status = system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run("first"), 0);
    if (strace) {
        // The child sets its umask once; the module changes modes only by descriptor.
        std::string out = testutil::read_file(trace);
        EXPECT_EQ(out.find("umask("), out.rfind("umask(")) << out;
        EXPECT_FALSE(
            std::regex_search(out, std::regex(R"(\b(chmod|fchmodat|chown|lchown|fchownat)\()")))
            << out;
        EXPECT_NE(out.find("fchmod("), std::string::npos) << out;
    }
    ASSERT_EQ(run("second"), 0);
    struct stat sb;
    ASSERT_EQ(stat(logs.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 01777u) << "created directory is shared and sticky";
    ASSERT_EQ(stat(dump.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u)
        << "mode set whatever the umask, written by its owner alone";
    std::string out = testutil::read_file(dump);
    expect_no_secret(out);
    EXPECT_NE(
        out.find(
            "***********START: Krix - first parms as retreived from config file******************\n"
            "Process ID: "),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "***********END: Krix - second parms as retreived from config file******************\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("srv1"), std::string::npos);
    EXPECT_NE(out.find("********"), std::string::npos);

    std::string target = dir / "target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(unlink(dump.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    EXPECT_EQ(run("linked"), 0);
    EXPECT_EQ(testutil::read_file(target), "keep");
    ASSERT_EQ(stat(target.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u) << "the link's target keeps its mode";
    // The link costs only the name: the dump goes to the user's own file beside it.
    EXPECT_NE(testutil::read_file(dump + "." + std::to_string(geteuid()))
                  .find("START: Krix - linked parms"),
              std::string::npos);
}

TEST(KrixParmLog, AttributeNameMapping)
{
    const krix_attr_map_t map[] = {{"OLD", "NEW"},    {"EMPTY", "GONE"}, {"MISSING", "NOPE"},
                                   {"STOP", nullptr}, {"AFTER", "LATE"}, {nullptr, nullptr}};
    attr *attrs = attrlist_build("OLD", "x", "y", nullptr, "EMPTY", "", nullptr, "STOP", "s",
                                 nullptr, "AFTER", "a", nullptr, nullptr);
    TempDir dir;
    FileLogger log(dir / "log", 9);
    name_mapping_attrlist(log.lg, 4, &attrs, map);
    auto values = [&](const char *name) {
        const attr *a = attrlist_find(attrs, name);
        std::string s = a ? "" : "<absent>";
        for (const val *v = a ? a->values : nullptr; v; v = v->next)
            s += std::string(v->text) + ";";
        return s;
    };
    EXPECT_EQ(values("NEW"), "x;") << "only the first value moves";
    EXPECT_EQ(values("OLD"), "<absent>");
    EXPECT_EQ(values("EMPTY"), ";");
    EXPECT_EQ(values("GONE"), "<absent>");
    EXPECT_EQ(values("STOP"), "s;");
    EXPECT_EQ(values("AFTER"), "a;") << "a pair without a new name ends the walk";
    std::string out = log.text();
    EXPECT_NE(out.find("Mapping attribute names\nOLD  -->  NEW.\n"), std::string::npos) << out;
    attrlist_free(attrs);

    EXPECT_STREQ(get_mapped_attrname("old", map), "NEW");
    EXPECT_STREQ(get_mapped_attrname("After", map), "LATE");
    EXPECT_EQ(get_mapped_attrname("STOP", map), nullptr);
    EXPECT_EQ(get_mapped_attrname("other", map), nullptr);
    EXPECT_EQ(get_mapped_attrname(nullptr, map), nullptr);
}
