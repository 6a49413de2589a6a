// Local configuration: the servers file and the local agent's servers list,
// the per-program debug files, the open-files limit and the notification
// command.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjexit.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/client/localconfig.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

class LocalConfig : public ::testing::Test {
protected:
    void SetUp() override { dir = testutil::make_temp_dir("localconfig"); }
    void TearDown() override { testutil::remove_tree(dir); }
    resdbt::Tree tree;  // the debug directory's files in a system root of the test's own
    std::string dir;
};

TEST_F(LocalConfig, ServersFileKeepsOneNamePerLineSorted)
{
    struct Case {
        const char *text;
        std::vector<std::string> list;
        const char *rejected;  // entry named by message 101634, or absent
    };
    const Case cases[] = {
        {"  serverA  \n#serverB\n\nserver C\n", {"serverA"}, "server C"},
        {"b\na\n\tb\t\n", {"a", "b"}, nullptr},
        {"x\ttab\n  # note\nlast", {"last"}, "x\ttab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = dir + "/servers";
        write_text(file, c.text);
        val *list = nullptr;
        const int fds = testutil::open_fd_count();
        const std::string err = testutil::capture_stderr(dir + "/stderr", [&] {
            qvr_read_servers_file(file.c_str(), &list);
        });
        EXPECT_EQ(testutil::open_fd_count(), fds) << "the file is closed after the read";
        EXPECT_EQ(texts(list), c.list);
        if (c.rejected) {
            EXPECT_NE(err.find(std::string("skipping entry '") + c.rejected + "'"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(err, "");
        }
        vallist_free(list);
    }
    // A given file that cannot be read is reported; the list stays.
    val *list = vallist_build("kept", nullptr);
    const std::string missing = dir + "/nothere";
    const std::string err = testutil::capture_stderr(dir + "/stderr", [&] {
        qvr_read_servers_file(missing.c_str(), &list);
    });
    EXPECT_NE(err.find("Cannot read file '" + missing + "'"), std::string::npos) << err;
    EXPECT_EQ(texts(list), std::vector<std::string>{"kept"});
    vallist_free(list);
}

TEST_F(LocalConfig, LastKnownServerMovesToTheHeadOfTheAgentsList)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVRLA", {{"name", "agent"},
                                                               {"servers", "alpha"},
                                                               {"servers", "Beta"},
                                                               {"servers", "gamma"}})));
    auto stored = [&] {
        resdb *db = nullptr;
        EXPECT_EQ(qvr_ladb_net("localhost", &db), nullptr);
        attr *q = attrlist_build("type", "QVRLA", nullptr, nullptr);
        reslist *found = nullptr;
        err_free(resdb_query(db, q, nullptr, 1, &found));
        attrlist_free(q);
        err_free(db->ops->close(db));
        const attr *a = found ? attrlist_find(found->res.attrs, "servers") : nullptr;
        std::vector<std::string> out = texts(a ? a->values : nullptr);
        reslist_free(found);
        return out;
    };
    struct Case {
        const char *server;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"beta", {"beta", "alpha", "Beta", "gamma"}},  // other spelling stays
        {"gamma", {"gamma", "beta", "alpha", "Beta"}},
        {"gamma", {"gamma", "beta", "alpha", "Beta"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        errinfo *err = qvr_update_last_known_server(c.server);
        EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
        EXPECT_EQ(stored(), c.after);
    }
    val *sorted = nullptr;
    qvr_read_servers_attribute(&sorted);
    // Sorted without duplicates, ignoring case: the head's spelling wins.
    EXPECT_EQ(texts(sorted), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    vallist_free(sorted);
}

TEST_F(LocalConfig, DebugConfigAppliesTheFirstLineForTheProgram)
{
    const std::string debugdir = find_qvrdebugdir();
    qj_mkdirpath(debugdir.c_str(), 0700);
    const std::string config = debugdir + "/qvrdebugconfig";
    const std::string custom = debugdir + "/qvrcustomlogfilepath";
    char saved_prog[256] = {};
    qj_get_progname(saved_prog, sizeof saved_prog);
    const int saved_debug = Debug;
    qj_set_progname("krixsave");

    struct Case {
        const char *text;
        int level;  // -1: unchanged
    };
    const Case cases[] = {
        {"krixsave=9\n", 9},     {"krixsave = 9\n", -1}, {"other=3\nKRIXSAVE=7\nkrixsave=9\n", 7},
        {"\"krixsave\"=4\n", 4}, {"krixsave=5=6\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Debug = 0;
        write_text(config, c.text);
        testutil::capture_stderr(dir + "/stderr", [] { qvr_read_debug_config_file(); });
        EXPECT_EQ(Debug, c.level < 0 ? 0 : c.level);
    }

    // The program's own log file, only together with a debug line.
    const std::string log = dir + "/custom.log";
    write_text(custom, "krixsave=" + log + "\n");
    write_text(config, "other=1\n");
    testutil::capture_stderr(dir + "/stderr", [] { qvr_read_debug_config_file(); });
    struct stat st {};
    EXPECT_NE(stat(log.c_str(), &st), 0);
    // ...and only with a line of its own in the custom file.
    write_text(custom, "other=" + log + "\n");
    write_text(config, "krixsave=2\n");
    const std::string said = testutil::capture_stderr(dir + "/stderr",
                                                      [] { qvr_read_debug_config_file(); });
    EXPECT_EQ(Debug, 2);
    EXPECT_EQ(said.find("204854"), std::string::npos) << said;
    EXPECT_NE(stat(log.c_str(), &st), 0);

    unlink(config.c_str());
    unlink(custom.c_str());
    Debug = saved_debug;
    qj_set_progname(saved_prog);
}

// The soft open-files limit after the call, run in a child from limits
// (soft, hard).
rlim_t soft_after(rlim_t soft, rlim_t hard)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    pid_t pid = fork();
    if (pid == 0) {
        rlimit rl{soft, hard};
        rlim_t out = 0;
        if (setrlimit(RLIMIT_NOFILE, &rl) == 0) {
            qvr_set_file_descriptor_limit();
            getrlimit(RLIMIT_NOFILE, &rl);
            out = rl.rlim_cur;
        }
        (void)!write(fds[1], &out, sizeof out);
        _exit(0);
    }
    close(fds[1]);
    rlim_t out = 0;
    (void)!read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST_F(LocalConfig, OpenFilesLimitRisesTowardsTheWantedNumber)
{
    struct Case {
        rlim_t soft, hard, after;
    };
    const Case cases[] = {{1024, 4096, 4096}, {6000, 8000, 6000}, {1024, 10000, 5632}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard));
        EXPECT_EQ(soft_after(c.soft, c.hard), c.after);
    }
}

TEST_F(LocalConfig, NotificationProgramGetsItsArgumentsWithoutAShell)
{
    const std::string out = dir + "/args";
    const std::string marker = dir + "/shell-ran";
    const std::string prog = dir + "/notify";
    write_text(prog, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out +
                         ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
    chmod(prog.c_str(), 0700);
    attr *list = nullptr;
    attrlist_set(&list, "a", "1");
    attrlist_set(&list, "b", nullptr);
    attrlist_set(&list, "c", ("$(touch " + marker + ");x").c_str());

    char *args = build_notification_args(list, ",");
    EXPECT_STREQ(args, ("a=1,b=NULL,c=$(touch " + marker + ");x").c_str());
    free(args);

    errinfo *err = send_notification_snmp(prog.c_str(), list);
    EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
    struct stat st {};
    for (int i = 0; i < 3000 && stat(out.c_str(), &st) != 0; ++i)
        usleep(20000);
    EXPECT_EQ(testutil::read_file(out), "-N\na=1,b=NULL,c=$(touch " + marker + ");x\n");
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    attrlist_free(list);
}

}  // namespace

namespace {

TEST(DiskSpaceMonitoring, SwitchesAreOnOnlyWhenEnabled)
{
    resdbt::Tree tree;
    resdbt::StandIn server;
    ASSERT_TRUE(server.start()) << server.error();
    struct Case {
        const char *zone;    // "Disk Space Monitoring DZ" of "QVR"; absent: no resource
        const char *client;  // "Disk Space Monitoring" of client "c1"; absent: no resource
        int zone_on, client_on;
    };
    const Case cases[] = {
        {"Enabled", "Enabled", 1, 1},
        {"Enabled", "Disabled", 1, 0},
        {"Disabled", "Enabled", 0, 1},
        {nullptr, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone ? c.zone : "(none)");
        server.clear();
        if (c.zone)
            server.put(reslist_new(
                nullptr,
                resdbt::attrs_of("QVR", {{"name", "srv"}, {"Disk Space Monitoring DZ", c.zone}})));
        if (c.client)
            server.put(
                reslist_new(nullptr,
                            resdbt::attrs_of("QVR client", {{"name", "c1"},
                                                            {"Disk Space Monitoring", c.client}})));
        EXPECT_EQ(is_ds_monitoring_at_data_zone_enabled("localhost"), c.zone_on);
        EXPECT_EQ(is_ds_monitoring_at_client_enabled("localhost", "c1"), c.client_on);
        EXPECT_EQ(is_ds_monitoring_at_client_enabled("localhost", "other"), 0);
    }
    EXPECT_EQ(is_ds_monitoring_at_data_zone_enabled("nohost.invalid"), 0);
}

}  // namespace
