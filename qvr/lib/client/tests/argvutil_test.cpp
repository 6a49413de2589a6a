// Argument vectors, output file name templates, key/value splitting,
// password masking and message time stamps.
#include "qvr/lib/client/argvutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

// The temporary directory lies in a tree of the test's own, whatever root
// an earlier test left set; the old root comes back afterwards.
class OwnRoot {
public:
    OwnRoot() : saved_(qj_sysroot()), root_(testutil::make_temp_dir("argvutil"))
    {
        qj_set_sysroot(root_);
        tmp_ = find_qvrtmpdir();
        qj_mkdirpath(tmp_.c_str(), 0700);
    }
    ~OwnRoot()
    {
        qj_set_sysroot(saved_);
        testutil::remove_tree(root_);
    }
    const std::string &tmp() const { return tmp_; }

private:
    std::string saved_, root_, tmp_;
};

TEST(ArgvUtil, GeneratedNameReplacesPathCharactersAfterTheDirectory)
{
    const OwnRoot root;
    const std::string &dir = root.tmp();
    const struct {
        const char *host, *program, *tail;
    } cases[] = {
        {"db:1", "prog", "prog.db_1.XXXXXX"},
        {"abcdefghijklmnopqrstuvwxyz0123", "p", "p.abcdefghijklmnopqrstu.XXXXXX"},
        {"h", "/usr/bin/tool", "_usr_bin_tool.h.XXXXXX"},
        {"a\\b", "c:d", "c_d.a_b.XXXXXX"},
    };
    for (const auto &c : cases) {
        char *name = gen_filename(c.host, c.program);
        EXPECT_EQ(std::string(name), dir + "/" + c.tail);
        std::free(name);
    }
    // The template is what the unique-file creation takes.
    char *name = gen_filename("host", "prog");
    const int fd = qj_mkstemp(name);
    ASSERT_GE(fd, 0) << name;
    close(fd);
    struct stat st {};
    EXPECT_EQ(stat(name, &st), 0);
    EXPECT_EQ(std::string(name).find("XXXXXX"), std::string::npos);
    unlink(name);
    std::free(name);
}

TEST(ArgvUtil, SplitsKeyAndValueAtTheFirstSeparator)
{
    const std::string long_text(1023, 'k');
    const std::string long_value = "k=" + std::string(1023, 'v');
    const std::string max_key(1022, 'k');
    const struct {
        std::string text;
        char sep;
        int result;
        const char *key, *value;  // absent: not stored
    } cases[] = {
        {"name  =  value ", '=', 1, "name", "value "},
        {"a=b=c", '=', 1, "a", "b=c"},
        {"   =x", '=', 1, " ", "x"},
        {"=value", '=', 0, nullptr, nullptr},
        {"name=", '=', 0, "name", nullptr},
        {"name=   ", '=', 0, "name", nullptr},
        {"no separator", '=', 0, nullptr, nullptr},
        {long_text + "=v", '=', 0, nullptr, nullptr},
        {long_value, '=', 0, "k", nullptr},
        {max_key + "=v", '=', 1, max_key.c_str(), "v"},
        {"k:v", ':', 1, "k", "v"},
    };
    for (const auto &c : cases) {
        char key[1023] = "-", value[1023] = "-";
        EXPECT_EQ(seperate_value_by_key(c.text.c_str(), key, value, c.sep), c.result) << c.text;
        EXPECT_STREQ(key, c.key ? c.key : "-") << c.text;
        EXPECT_STREQ(value, c.value ? c.value : "-") << c.text;
    }
    char key[8], value[8];
    EXPECT_EQ(seperate_value_by_key(nullptr, key, value, '='), 0);
}

TEST(ArgvUtil, MasksEveryValueOfTheKey)
{
    const struct {
        const char *line;
        const char *key;
        char sep;
        int result;
        const char *after;
    } cases[] = {
        {"cmd -p secret -u me", "-p ", ' ', 1, "cmd -p xxxxxx -u me"},
        {"cmd -p  secret -u me", "-p ", ' ', 1, "cmd -p  xxxxxx -u me"},
        {"cmd -u me -p secret", "-p ", ' ', 0, "cmd -u me -p secret"},
        {"cmd -u me", "-p ", ' ', 1, "cmd -u me"},
        {"cmd -p one -p two -x", "-p ", ' ', 1, "cmd -p xxx -p xxx -x"},
        {"cmd -p one -p two", "-p ", ' ', 0, "cmd -p one -p two"},
        {"cmd --password=\"my secret\" -x", "--password", '=', 1,
         "cmd --password=\"xxxxxxxxx\" -x"},
        {"cmd \"--password=a b\" -x", "--password", '=', 1, "cmd \"--password=xxx\" -x"},
        {"cmd --password=abc\"d\" -x", "--password", '=', 1, "cmd --password=xxx\"d\" -x"},
        {"cmd --password secret --opt=v -x", "--password", '=', 1,
         "cmd --password xxxxxx --opt=v -x"},
        {"cmd --password=a -y --password b -x", "--password", '=', 1,
         "cmd --password=x -y --password x -x"},
        {"cmd --passwordfile=/f -x", "--password", '=', 1, "cmd --passwordfile=/f -x"},
        {"cmd --password=\"open -x", "--password", '=', 0, "cmd --password=\"open -x"},
        {"cmd --password", "--password", '=', 0, "cmd --password"},
    };
    for (const auto &c : cases) {
        std::string line = c.line;
        const int r = c.sep == ' ' ? replace_arg(line.data(), c.key)
                                   : replace_arg_ex(line.data(), c.key, c.sep);
        EXPECT_EQ(r, c.result) << c.line;
        EXPECT_EQ(line, c.after) << c.line;
    }
}

TEST(ArgvUtil, TracedLinesHideEverySpelling)
{
    const struct {
        const char *line;
        int traceable;
        const char *after;
    } cases[] = {
        {"tool -p a --password=b --password c -z", 1, "tool -p x --password=x --password x -z"},
        {"tool -z", 1, "tool -z"},
        {"tool --password=b -p last", 1, "tool --password=x -p xxxx"},
        {"tool --password=\"a b\" --password last", 1, "tool --password=\"xxx\" --password xxxx"},
        {"tool -p \"open", 0, nullptr},
    };
    for (const auto &c : cases) {
        std::string line = c.line;
        EXPECT_EQ(mask_command_line_passwords(line.data()), c.traceable) << c.line;
        if (c.after)
            EXPECT_EQ(line, c.after);
        else
            EXPECT_EQ(line.find("--password=b"), std::string::npos) << line;
    }
    // The debug trace shows the line only when every spelling is masked.
    const std::string dir = testutil::make_temp_dir("argvtrace");
    const int saved_debug = Debug;
    Debug = 2;
    std::string line = "tool -p a --password=b -z";
    const std::string out = testutil::capture_stderr(dir + "/err", [&] {
        EXPECT_EQ(mask_command_line_passwords(line.data()), 1);
    });
    Debug = saved_debug;
    EXPECT_NE(out.find("tool -p x --password=x -z"), std::string::npos) << out;
    EXPECT_EQ(out.find("password=b"), std::string::npos) << out;
}

TEST(ArgvUtil, FreesTheVectorAndClearsThePointer)
{
    char **argv = static_cast<char **>(xcalloc(3, sizeof(char *)));
    argv[0] = xstrdup("one");
    argv[1] = xstrdup("two");
    free_common_argv(&argv);
    EXPECT_EQ(argv, nullptr);
    free_common_argv(&argv);
    free_common_argv(nullptr);
}

TEST(ArgvUtil, TimeStampPrecedesTheMessage)
{
    const std::string dir = testutil::make_temp_dir("stamp");
    const std::string file = dir + "/out";
    FILE *fp = fopen(file.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    char before[955], after[955];
    i18n_long_time(std::time(nullptr), before, sizeof before);
    add_time_stamp_to_msg(fp);
    i18n_long_time(std::time(nullptr), after, sizeof after);
    add_time_stamp_to_msg(nullptr);
    fclose(fp);
    const std::string got = testutil::read_file(file);
    EXPECT_TRUE(got == std::string(before) + " " || got == std::string(after) + " ") << got;
    EXPECT_GT(got.size(), 2u);
    testutil::remove_tree(dir);
}

}  // namespace
