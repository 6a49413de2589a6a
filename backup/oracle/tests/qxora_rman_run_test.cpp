// RMAN runs through the stand-in rman of an Oracle home of the test's own:
// the user, arguments, environment and command file it was given, the
// masked copy of what it printed and the judgement of its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/oracle/rmanrun/qxora_rman_run.h"
#include "backup/oracle/tests/test_errors.h"

namespace {

std::string run_file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RmanRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/rmanrun.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        home = dir + "/home";
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        std::string cmd = "mkdir -p " + home + "/bin && cp " RMAN_STANDIN_HOME "/bin/rman " + home +
                          "/bin/rman && chmod -R a+rX " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(home + "/rman.record");
        ASSERT_EQ(chmod((home + "/rman.record").c_str(), 0666), 0);
        out_path = dir + "/out";
        out = fopen(out_path.c_str(), "w+");
        ASSERT_NE(out, nullptr);
        rman = qxora_RMAN_new(nullptr);
        script = qxora_RMAN_script_new(nullptr, (dir + "/tmp_rman.1").c_str(), 0, 0);
        ASSERT_EQ(qxora_set_RMAN_location(rman, (home + "/bin").c_str()), nullptr);
        ASSERT_EQ(qxora_set_RMAN_script(rman, script), nullptr);
    }
    void TearDown() override
    {
        qxora_RMAN_destroy(rman);
        free(script);
        fclose(out);
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void rules(const std::string &text) { std::ofstream(home + "/rman.rules") << text; }
    void add_line(const char *text)
    {
        auto *e = qxora_RMAN_script_element_new(text);
        ASSERT_EQ(qxora_add_to_RMAN_script(script, e), nullptr);
        qxora_RMAN_script_elements_free(e);
    }
    std::string output()
    {
        fflush(out);
        return run_file_text(out_path);
    }
    std::string record() { return run_file_text(home + "/rman.record"); }
    tqv_error_t run(bool shell = false)
    {
        attr *options = nullptr;
        attrlist_add(&options, "SCH_RMAN", "1");
        if (shell)
            attrlist_add(&options, "SHELL", "1");
        tqv_error_t err = qxora_run_RMAN(rman, options, out);
        attrlist_free(options);
        return err;
    }
    std::string dir, home, out_path;
    FILE *out = nullptr;
    qxora_RMAN_t *rman = nullptr;
    qxora_RMAN_script *script = nullptr;
};

TEST_F(RmanRunTest, RunsAsTheOracleUserWithAPrivateCommandFile)
{
    add_line("connect target 'rman/tiger@orcl';\n");
    add_line("CONNECT CATALOG rco/cat99@catdb;\n");
    add_line("backup database;\n");
    val *args = nullptr;
    vallist_add(&args, "send 'QVR_ENV=(QVR_SERVER=qx)'");
    ASSERT_EQ(qxora_set_RMAN_args(rman, args), nullptr);
    vallist_free(args);
    attr *env = nullptr;
    attrlist_add(&env, "ORACLE_HOME", home.c_str());
    attrlist_add(&env, "ORACLE_SID", "orcl");
    attrlist_add(&env, "ORACLE_SID", "second");  // the first value counts
    ASSERT_EQ(qxora_set_RMAN_env(rman, env), nullptr);
    attrlist_free(env);
    ASSERT_EQ(qxora_set_RMAN_user(rman, "nobody"), nullptr);
    rman->remove_script_early = 1;
    ASSERT_EQ(run(), nullptr);
    struct passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    std::string rec = record();
    std::string file = dir + "/tmp_rman.1";
    EXPECT_NE(rec.find("argv " + home +
                       "/bin/rman\nargv send 'QVR_ENV=(QVR_SERVER=qx)'\nargv "
                       "cmdfile\nargv '" +
                       file + "'\n"),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("uid " + std::to_string(pw->pw_uid) + "\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("cmdfile " + file + " mode 700 owner " + std::to_string(pw->pw_uid) +
                       " group " + std::to_string(pw->pw_gid)),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("env ORACLE_SID=orcl\n"), std::string::npos);
    EXPECT_EQ(rec.find("second"), std::string::npos);
    // Credentials only in the file, never in argv or the environment.
    std::string before_script = rec.substr(0, rec.find("script "));
    EXPECT_EQ(before_script.find("tiger"), std::string::npos);
    EXPECT_NE(rec.find("script connect target 'rman/tiger@orcl';"), std::string::npos);
    std::string shown = output();
    EXPECT_NE(shown.find("RMAN> connect " + std::string(strlen("target 'rman/tiger@orcl';"), '*') +
                         "\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("RMAN> CONNECT " + std::string(strlen("CATALOG rco/cat99@catdb;"), '*') +
                         "\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("tiger"), std::string::npos);
    EXPECT_EQ(shown.find("cat99"), std::string::npos);
    EXPECT_NE(shown.find("RMAN> backup database;\n"), std::string::npos);
    EXPECT_NE(access(file.c_str(), F_OK), 0);  // removed early
    EXPECT_EQ(script->file_name, nullptr);
}

TEST_F(RmanRunTest, EndsAndWarnings)
{
    struct Row {
        const char *rules;
        int msg;
        const char *text;
        int warnings;
    } rows[] = {
        {"exit 1\n", 24586, "'1'", 0},
        {"signal 9\n", 89241, "'9'", 0},
        {"line RMAN-06054 and RMAN-06025\nline RMAN-06999\n", -1, "", 3},
        {"silent\nexit 0\n", -1, "", 0},
        {"close\nline RMAN-06001\n", -1, "", 1},
    };
    int n = 0;
    for (const Row &row : rows) {
        qxora_RMAN_destroy(rman);
        free(script);
        rman = qxora_RMAN_new(nullptr);
        std::string file = dir + "/cmd" + std::to_string(++n);
        script = qxora_RMAN_script_new(nullptr, file.c_str(), 0, 0);
        ASSERT_EQ(qxora_set_RMAN_location(rman, (home + "/bin").c_str()), nullptr);
        qxora_set_RMAN_script(rman, script);
        qxora_set_warning_str_for_RMAN(rman, "RMAN-06");
        rman->remove_script_early = 1;
        add_line("backup database;\n");
        rules(row.rules);
        tqv_error_t err = run();
        EXPECT_EQ(msgnum(err), row.msg) << row.rules;
        if (err) {
            EXPECT_EQ(err->area, 101);
            EXPECT_EQ(err->code, 101);
            char *text = tqv_error_get_ascii_text(err);
            EXPECT_NE(std::string(text ? text : "").find(row.text), std::string::npos) << text;
            free(text);
            tqv_error_destroy(err);
        }
        EXPECT_EQ(rman->warning_count, row.warnings) << row.rules;
        EXPECT_NE(access(file.c_str(), F_OK), 0) << row.rules;  // gone in every case
    }
}

TEST_F(RmanRunTest, RefusalsBeforeAnyStart)
{
    qxora_RMAN_t *other = qxora_RMAN_new(nullptr);
    EXPECT_EQ(msgnum_freed(qxora_set_RMAN_location(other, dir.c_str())), 24579);
    EXPECT_EQ(other->location, nullptr);
    tqv_error_t err = qxora_set_RMAN_user(other, "no-such-oracle-user");
    EXPECT_EQ(msgnum(err), 66427);
    char *text = tqv_error_get_ascii_text(err);
    EXPECT_NE(std::string(text).find("no-such-oracle-user"), std::string::npos);
    free(text);
    tqv_error_destroy(err);
    EXPECT_EQ(msgnum_freed(qxora_set_RMAN_args(other, nullptr)), 24580);
    EXPECT_EQ(msgnum_freed(qxora_run_RMAN(nullptr, nullptr, nullptr)), 24587);
    qxora_RMAN_destroy(other);
}

TEST_F(RmanRunTest, ShellModeKeepsEachOfOurWordsWhole)
{
    add_line("backup database;\n");
    val *args = nullptr;
    vallist_add(&args, "a b; touch "
                       "/tmp/rman-shell-escape");
    ASSERT_EQ(qxora_set_RMAN_args(rman, args), nullptr);
    vallist_free(args);
    ASSERT_EQ(run(true), nullptr);
    EXPECT_NE(record().find("argv a b; touch /tmp/rman-shell-escape\n"), std::string::npos)
        << record();
    EXPECT_NE(access("/tmp/rman-shell-escape", F_OK), 0);
}

TEST_F(RmanRunTest, LongConnectLineIsHiddenAcrossPieces)
{
    add_line("backup database;\n");
    std::string secret(9000, 's');
    rules("line connect target rman/" + secret + "@orcl\nline after\n");
    ASSERT_EQ(run(), nullptr);
    std::string shown = output();
    EXPECT_EQ(shown.find("sss"), std::string::npos);
    EXPECT_EQ(shown.find("orcl"), std::string::npos);
    EXPECT_NE(shown.find("\nafter\n"), std::string::npos);
}

TEST(RmanMask, LinesAfterConnect)
{
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"connect target sys/pw@orcl\nnext", "connect ******************\nnext"},
        {"CONNECT   rcvcat rco/x@c", "CONNECT   **************"},
        {"Connect auxiliary /", "Connect ***********"},
        {"DISCONNECT TARGET a", "DISCONNECT ********"},
        {"connect database x", "connect database x"},
        {"reconnected target", "reconnected target"},
    };
    for (const Row &row : rows) {
        std::string text = row.in;
        qxora_mask_RMAN_connect(text.data(), text.size());
        EXPECT_EQ(text, row.out);
    }
}

}  // namespace
