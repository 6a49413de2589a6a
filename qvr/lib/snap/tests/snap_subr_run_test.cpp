// The helper runner against the stand-in helper script (and the stand-in
// remote execution program, which hands RCMD to /bin/sh as a remote shell
// would), and the log parsers on hand-made logs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/snap/snap_subr_run.h"
#include "testutil/testfiles.h"

namespace {

int msgnum(const errinfo *e)
{
    return e ? e->structext.id : -1;
}

void put(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class SnapRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("snaprun");
        for (const char *n :
             {"qvrsnapck", "qvrmm", "qvrsnap_save", "qvrsnap_recover", "qvrexec", "zvbsmd"})
            ASSERT_EQ(symlink(SNAPHELPER, (dir_ + "/" + n).c_str()), 0);
        saved_ = snap_run_get_settings();
        snap_run_settings s = saved_;
        s.helper_dir = dir_;
        snap_run_set_settings(s);
        setenv("SNAPHELPER_DIR", dir_.c_str(), 1);
        saved_debug_ = Debug;
    }
    void TearDown() override
    {
        Debug = saved_debug_;
        unsetenv("SNAPHELPER_DIR");
        snap_run_set_settings(saved_);
        testutil::remove_tree(dir_);
    }
    std::string calls() { return testutil::read_file(dir_ + "/calls.log"); }

    std::string dir_;
    snap_run_settings saved_;
    int32_t saved_debug_ = 0;
};

TEST_F(SnapRun, ExitCodesAndSignalsBecomeErrors)
{
    const struct {
        const char *file, *content;
        int msg, status;
    } cases[] = {
        {nullptr, nullptr, -1, 0},
        {"qvrsnapck.exit", "3", 4238, 3},
        {"qvrsnapck.signal", "KILL", 4237, 0},
    };
    for (const auto &c : cases) {
        unlink((dir_ + "/qvrsnapck.exit").c_str());
        unlink((dir_ + "/qvrsnapck.signal").c_str());
        if (c.file)
            put(dir_ + "/" + c.file, c.content);
        char a0[] = "qvrsnapck", a1[] = "-q", a2[] = "vss";
        char *argv[] = {a0, a1, a2, nullptr};
        int status = -7;
        testing::internal::CaptureStderr();
        errinfo *e = run_snapcmd(argv, nullptr, nullptr, nullptr, 0, 0, 0, -1, nullptr, &status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(msgnum(e), c.msg) << (c.file ? c.file : "clean");
        EXPECT_EQ(status, c.status);
        if (c.msg == 4238) {
            EXPECT_NE(err.find("Command failed: qvrsnapck -q vss \n"), std::string::npos) << err;
        }
        if (c.msg == 4237) {
            EXPECT_NE(err.find("Command core dumped: qvrsnapck"), std::string::npos) << err;
        }
        err_free(e);
    }
    // A local run starts the helper itself, by absolute path, without RCMD.
    EXPECT_EQ(calls(), "qvrsnapck <-q> <vss>\nqvrsnapck <-q> <vss>\nqvrsnapck <-q> <vss>\n");
}

TEST_F(SnapRun, LocalRunKeepsOurEnvironmentAndAddsTheCallers)
{
    // SNAPHELPER_DIR reaches the helper only through our environment: its
    // call record lands in dir_ only when that is inherited too. Our first
    // entry goes along like any other.
    std::string helper_dir = "SNAPHELPER_DIR=" + dir_, path = std::string("PATH=") + getenv("PATH");
    char first[] = "ZVVDISK_HOSTNAME=ours", port[] = "ZVVDISK_PORT=ours";
    char *ours[] = {first, helper_dir.data(), path.data(), port, nullptr};
    char a0[] = "qvrsnapck";
    char *argv[] = {a0, nullptr};
    char e0[] = "ZVVDISK_PASSWORD=vdiskpw", e1[] = "ZVVDISK_PORT=theirs";
    char *env[] = {e0, e1, nullptr};
    int status = -1;
    char **saved = environ;
    environ = ours;
    errinfo *e = run_snapcmd(argv, nullptr, nullptr, nullptr, 0, 0, 0, -1, env, &status);
    environ = saved;
    EXPECT_EQ(e, nullptr);
    err_free(e);
    EXPECT_EQ(calls(), "qvrsnapck\nenv ZVVDISK_HOSTNAME=<ours>\nenv ZVVDISK_PASSWORD=<vdiskpw>\n"
                       "env ZVVDISK_PORT=<theirs>\n");
}

TEST_F(SnapRun, NoWaitGivesTheProcessId)
{
    put(dir_ + "/qvrmm.exit", "4");
    char a0[] = "qvrmm";
    char *argv[] = {a0, nullptr};
    int status = 0;
    errinfo *e = run_snapcmd(argv, "localhost", nullptr, nullptr, 0, 0, SNAPCMD_NOWAIT, -1, nullptr,
                             &status);
    EXPECT_EQ(e, nullptr);
    ASSERT_GT(status, 0);
    int ws = 0;
    ASSERT_EQ(waitpid(status, &ws, 0), status);
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 4);
}

TEST_F(SnapRun, RemoteRunCarriesCredentialsAndLogsNoSecret)
{
    Debug = 2;
    char a0[] = "qvrsnapck", a1[] = "-s", a2[] = "srv", a3[] = "ZV_SECRET=topsecret";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    char e0[] = "ZVVDISK_PASSWORD=vdiskpw", e1[] = "ZVVDISK_HOSTNAME=zv1";
    char *env[] = {e0, e1, nullptr};
    int status = -1;
    put(dir_ + "/qvrsnapck.exit", "2");
    testing::internal::CaptureStderr();
    errinfo *e = run_snapcmd(argv, "elsewhere.invalid", "admin", "pa55word", 1, 2, 0, -1, env,
                             &status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msgnum(e), 4238);
    EXPECT_EQ(status, 2);
    err_free(e);
    const std::string log = calls();
    EXPECT_EQ(log.rfind("qvrexec <-v> <-D2> <-c> <elsewhere.invalid>\n", 0), 0u) << log;
    EXPECT_NE(log.find("env RCMD=<qvrsnapck -s srv ZV_SECRET=topsecret>\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("env RUSER=<admin>\n"), std::string::npos);
    EXPECT_NE(log.find("env RPASSWD=<"), std::string::npos);
    EXPECT_NE(log.find("env ZVVDISK_PASSWORD=<vdiskpw>\n"), std::string::npos);
    EXPECT_NE(log.find("\nqvrsnapck <-s> <srv> <ZV_SECRET=topsecret>\n"), std::string::npos);
    // Our side: the rcmd line, the environment lines and the failure echo.
    EXPECT_NE(err.find("rcmd elsewhere.invalid, user admin"), std::string::npos) << err;
    EXPECT_NE(err.find("RPASSWD=*****"), std::string::npos) << err;
    EXPECT_NE(err.find("Command failed: "), std::string::npos) << err;
    for (const char *secret : {"pa55word", "vdiskpw", "topsecret"})
        EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in:\n" << err;
    const size_t at = log.find("env RPASSWD=<") + 13;
    const std::string scrambled = log.substr(at, log.find(">\n", at) - at);
    ASSERT_FALSE(scrambled.empty());
    EXPECT_EQ(err.find(scrambled), std::string::npos);
}

TEST_F(SnapRun, RemoteCommandLineSurvivesTheShellForEveryByte)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::vector<std::string> words = {"qvrsnap_save",
                                      all,
                                      "",
                                      "$(touch " + dir_ + "/pwned)",
                                      "a'b\"c`d`\\",
                                      "-R",
                                      "Mon Jan  1 00:00:00 2024\n"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = -1;
    errinfo *e = run_snapcmd(argv.data(), "elsewhere.invalid", "root", nullptr, 0, 0, 0, -1,
                             nullptr, &status);
    EXPECT_EQ(e, nullptr);
    err_free(e);
    std::string want = "\nqvrsnap_save";
    for (size_t i = 1; i < words.size(); ++i)
        want += " <" + words[i] + ">";
    want += "\n";
    EXPECT_NE(calls().find(want), std::string::npos);
    EXPECT_NE(access((dir_ + "/pwned").c_str(), F_OK), 0);
}

TEST_F(SnapRun, HelperPathsFromTheHelperDirectory)
{
    const struct {
        const char *name;
        std::string path;
    } rows[] = {
        {"qvrsnapck", dir_ + "/qvrsnapck"},
        {"/opt/x/qvrsnapck", "/opt/x/qvrsnapck"},
        {"no-such-helper", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(snap_helper_path(r.name), r.path) << (r.name ? r.name : "(null)");
    // A helper not in the helper directory is looked for on the search path.
    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    const std::string tool = elsewhere + "/only-on-the-path";
    put(tool, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    const char *was = getenv("PATH");
    const std::string old_path = was ? was : "";
    setenv("PATH", (elsewhere + ":" + old_path).c_str(), 1);
    const std::string found = snap_helper_path("only-on-the-path");
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(found, tool);
}

TEST_F(SnapRun, MissingHelperFailsToStart)
{
    char a0[] = "qvrnassnapck";
    char *argv[] = {a0, nullptr};
    int status = -1;
    testing::internal::CaptureStderr();
    errinfo *e = run_snapcmd(argv, nullptr, nullptr, nullptr, 0, 0, 0, -1, nullptr, &status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msgnum(e), 86990);
    EXPECT_NE(err.find("Command failed to start: qvrnassnapck \n"), std::string::npos) << err;
    err_free(e);
}

TEST(SnapLogName, TemplateInTheTemporaryDirectory)
{
    const std::string tmp = find_qvrtmpdir();
    const struct {
        const char *host, *tail;
    } cases[] = {
        {"a:b/c", "/snap.a_b_c.XXXXXX"},
        {"h\\x", "/snap.h_x.XXXXXX"},
        {"0123456789012345678901234567890123456789", "/snap.012345678901234567890.XXXXXX"},
    };
    for (const auto &c : cases) {
        char *n = gen_logname(c.host);
        EXPECT_EQ(std::string(n), tmp + c.tail);
        free(n);
    }
}

// A log file with text; the descriptor is the caller's.
int log_with(const std::string &dir, const std::string &text)
{
    const std::string p = dir + "/log";
    put(p, text);
    const int fd = open(p.c_str(), O_RDONLY);
    unlink(p.c_str());
    return fd;
}

TEST(SnapLogCheck, MarkersByMode)
{
    const std::string dir = testutil::make_temp_dir("snaplogchk");
    const struct {
        int mode;
        const char *text;
        int want;
    } cases[] = {
        {1, "x\nQVRSNAPCK::failed\nQVRSNAPCK::success\n", 0},
        {1, "QVRSNAPCK::Transient Error\n", 2},
        {1, "QVRSNAPCK::failed\n", 2},
        {1, "nothing\n", 1},
        {1, "", 1},
        {2, "", 0},
        {2, "x", 1},
        {3, "/fs: completed savetime=12\n", 0},
        {3, "", 1},
        {4, "Completed the rollback\n", 0},
        {4, "Completed the restore of x\n", 0},
        {4, "completed the restore\n", 1},
        {0, "QVRSNAPCK::success", 1},
        {5, "QVRSNAPCK::success", 1},
    };
    for (const auto &c : cases) {
        const int fd = log_with(dir, c.text);
        ASSERT_GE(fd, 0);
        lseek(fd, 3, SEEK_SET);
        EXPECT_EQ(parse_output_for_error(fd, c.mode), c.want) << c.mode << " " << c.text;
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
        close(fd);
    }
    // dump_logs copies the whole log wherever its offset stood.
    const std::string big(5000, 'q');
    const int fd = log_with(dir, big + "end");
    lseek(fd, 100, SEEK_SET);
    const std::string out = dir + "/copy";
    const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dump_logs(to, fd);
    close(to);
    close(fd);
    EXPECT_EQ(testutil::read_file(out), big + "end");
    testutil::remove_tree(dir);
}

fs_state *chain(std::initializer_list<const char *> names)
{
    fs_state *head = nullptr, **tail = &head;
    for (const char *n : names) {
        *tail = static_cast<fs_state *>(calloc(1, sizeof(fs_state)));
        (*tail)->name = strdup(n);
        (*tail)->status = 5;
        tail = &(*tail)->next;
    }
    return head;
}

class SnapLogs : public testing::Test {
protected:
    void SetUp() override { dir_ = testutil::make_temp_dir("snaplogs"); }
    void TearDown() override { testutil::remove_tree(dir_); }
    std::string log(const std::string &text)
    {
        put(dir_ + "/log", text);
        return dir_ + "/log";
    }
    std::string dir_;
};

TEST_F(SnapLogs, EntriesGetTheirLinesStatusesAndTimes)
{
    fs_state *c = chain({"/fs1", "/fs2", "/fs3", "/fs4"});
    const std::string p = log("mars: /fs2: completed savetime=1234\n"
                              "\n"
                              "/fs3: completed snaptime=10\n"
                              "/fs3: step Failed\n"
                              "/fs4: QVRSNAPCK::success\n"
                              "/fs4: failed later\n"
                              "/fs3: completed savetime=20\n"
                              "/fs3: completed savetime=30\n"
                              "stray line\n"
                              "RUV_CONNDIR::FAILED\n");
    EXPECT_EQ(parse_logs(p.c_str(), c, 0, nullptr, 0), 1);
    fs_state *fs1 = c, *fs2 = c->next, *fs3 = fs2->next, *fs4 = fs3->next;
    EXPECT_EQ(fs1->status, 5);
    EXPECT_EQ(fs1->output, nullptr);
    EXPECT_EQ(fs1->times, nullptr);
    EXPECT_EQ(fs2->status, 0);
    ASSERT_NE(fs2->times, nullptr);
    EXPECT_EQ(fs2->times[0], 1234u);
    EXPECT_STREQ(fs2->output, "mars: /fs2: completed savetime=1234\n");
    // snaptime 10 (status 9), a failure after it (8), then two save times:
    // the third time overwrites slot 1, never slot 0.
    EXPECT_EQ(fs3->status, 0);
    ASSERT_NE(fs3->times, nullptr);
    EXPECT_EQ(fs3->times[0], 10u);
    EXPECT_EQ(fs3->times[1], 30u);
    EXPECT_EQ(fs4->status, 10);
    EXPECT_STREQ(fs4->output,
                 "/fs4: QVRSNAPCK::success\n/fs4: failed later\nstray line\nRUV_CONNDIR::FAILED\n");
    free_fs_state(c);

    c = chain({"/a"});
    EXPECT_EQ(parse_logs((dir_ + "/absent").c_str(), c, 0, nullptr, 0), -1);
    free_fs_state(c);
}

TEST_F(SnapLogs, OutputsKeepTheNewestLinesAndPrefixes)
{
    fs_state *c = chain({"/big"});
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "/big: line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
    EXPECT_EQ(parse_logs(log(text).c_str(), c, 1, "host-a: ", 8), 0);
    ASSERT_NE(c->output, nullptr);
    EXPECT_EQ(c->truncated, 1u);
    EXPECT_LE(c->outlen, 2047u);
    EXPECT_EQ(c->outlen, strlen(c->output));
    const std::string out = c->output;
    EXPECT_EQ(out.rfind("host-a: /big: line ", 0), 0u) << "starts with a whole line";
    EXPECT_NE(out.find("line 99 "), std::string::npos);
    EXPECT_EQ(out.find("line 50 "), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
    // The newest text itself, not the oldest.
    std::string full;
    for (int i = 0; i < 100; ++i)
        full += "host-a: /big: line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
    EXPECT_EQ(full.substr(full.size() - out.size()), out);
    free_fs_state(c);

    // One line longer than the buffer keeps its newest part.
    c = chain({"/big"});
    std::string one;
    while (one.size() < 4000)
        one += "/big: yyyyyyyyyy ";
    one += "\n";
    EXPECT_EQ(parse_logs(log(one).c_str(), c, 0, nullptr, 0), 0);
    ASSERT_NE(c->output, nullptr);
    EXPECT_EQ(c->truncated, 1u);
    EXPECT_GT(c->outlen, 1000u);
    EXPECT_EQ(one.substr(one.size() - c->outlen), std::string(c->output));
    free_fs_state(c);
}

TEST_F(SnapLogs, FileSystemLogsOfOneEntry)
{
    fs_state *c = chain({"/Data"});
    const std::string p = log("/data: completed savetime=77\n"
                              "/data: Cannot be snap-shotted\n"
                              "/other: Failed\n"
                              "/data:x no blank after colon\n"
                              "/data: step Failed\n");
    EXPECT_EQ(parse_fs_logs(p.c_str(), c), 0);
    EXPECT_EQ(c->status, 1);
    ASSERT_NE(c->times, nullptr);
    EXPECT_EQ(c->times[0], 77u);
    EXPECT_STREQ(c->output, "/data: Cannot be snap-shotted\n/data: step Failed\n");
    free_fs_state(c);
}

TEST_F(SnapLogs, PrefixModeCollectsEverythingElseInTheFirstEntry)
{
    fs_state *c = chain({"/p1", "/p2"});
    std::string text = "h: /p2: completed snaptime=5\nh: /p1: non-snapshot capable\n";
    for (int i = 0; i < 200; ++i)
        text += "note " + std::to_string(i) + "\n";
    text += "h: /p2: failed";
    EXPECT_EQ(parse_fs_logs_and_prefix(log(text).c_str(), c, 1), 0);
    EXPECT_EQ(c->status, 2);
    EXPECT_EQ(c->next->status, 1);
    ASSERT_NE(c->next->times, nullptr);
    EXPECT_EQ(c->next->times[0], 5u);
    const std::string out = c->output;
    EXPECT_EQ(out.rfind("note 0\n", 0), 0u);
    EXPECT_NE(out.find("note 199\n"), std::string::npos) << "nothing dropped";
    EXPECT_EQ(out.find("/p2"), std::string::npos);
    free_fs_state(c);

    // A log that cannot be opened fails the pending entries.
    c = chain({"/q1", "/q2"});
    c->next->status = 0;
    EXPECT_EQ(parse_fs_logs_and_prefix((dir_ + "/absent").c_str(), c, 1), -1);
    EXPECT_EQ(c->status, 1);
    EXPECT_EQ(c->next->status, 0);
    EXPECT_STREQ(c->output, "/q1: Failed\n");
    free_fs_state(c);
}

}  // namespace
