// krixprobe's DB2 road against the stand-in server and the stand-in DB2
// (its CLI forwarded to unixODBC's SQLite driver): the client resource names
// the configuration file, the probe job of type 19 ends with "state" in the
// job daemon's log (60 registration, 190 attributes, 90 completion, 70
// end), the returned state makes the next run not due, log
// growth makes it due again, and a killed server is a failure (255), never
// "not due". Runs inside a private network namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "liblocal/net/qjsocket.h"
#include "module/app/krix_appid.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/client/secrets.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "testutil/child_proc.h"
#include "testutil/in_child.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

const char *sqlite_driver()
{
    return "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
}

struct Outcome {
    int status = -1;
    std::string output;
};

class ProbeRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside ProbeRoadPrivate only";
        if (access(sqlite_driver(), R_OK) != 0)
            GTEST_SKIP() << "libsqliteodbc is not installed";
        dir_ = testutil::make_temp_dir("proberoad");
        for (const char *d : {"/root", "/home", "/home/sqllib", "/home/sqllib/lib", "/odbc"})
            mkdir((dir_ + d).c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir_ + "/home/sqllib/lib/libdb2.so").c_str()), 0);
        std::ofstream(dir_ + "/odbc/odbcinst.ini")
            << "[SQLite3Test]\nDriver=" << sqlite_driver() << "\nDontDLClose=1\n";
        std::ofstream(dir_ + "/odbc/odbc.ini")
            << "[SAMPLE]\nDriver=SQLite3Test\nDatabase=" << dir_ << "/sample.db\n";
        sql("sample", "create table t(x);");
        sql("syscat", "create table dbpartitiongroupdef(dbpartitionnum integer);");
        sql("sysibmadm", "create table env_feature_info(feature_name text, license_installed "
                         "text);");
        std::ofstream(dir_ + "/setup")
            << "ATTACH DATABASE '" << dir_ << "/syscat.db' AS syscat\n"
            << "ATTACH DATABASE '" << dir_ << "/sysibmadm.db' AS sysibmadm\n";
        partitions({0});
        loghead({{0, "S0000105.LOG"}});

        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        char *enc = nullptr;
        errinfo *e = tqv_encrypt(nullptr, "db2pw", &enc);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        std::ofstream(dir_ + "/db2.cfg") << "INSTHOME = " << dir_ << "/home\n"
                                         << "DB2INSTANCE = db2inst1\nDB2_USER = db2inst1\n"
                                         << "USER_PSWD = \"" << enc << "\"\n";
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        resource agent{resdbt::attrs_of("QVRLA", {{"name", "localhost"}}), {}};
        resource client{resdbt::attrs_of("QVR client",
                                         {{"name", "localhost"},
                                          {"protection group list", "G"},
                                          {"save set", "DB2:/SAMPLE/NODE0000"},
                                          {"backup command",
                                           ("krixsave -z " + dir_ + "/db2.cfg").c_str()},
                                          {"backup config", ""}}),
                        {}};
        // Group G2: an empty backup command. Group G3: no -z, the console's
        // "backup config" instead.
        resource empty{resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                       {"protection group list", "G2"},
                                                       {"save set", "DB2:/SAMPLE/NODE0000"},
                                                       {"backup command", ""}}),
                       {}};
        enc_ = enc;
        free(enc);
        const std::string wizard = "type: KXWIZ_DB2; INSTHOME: " + dir_ +
                                   "/home; DB2INSTANCE: db2inst1; DB2_USER: db2inst1; "
                                   "DB2_ALIAS: SAMPLE; USER_PSWD: \"" +
                                   enc_ + "\";";
        resource console{resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                         {"protection group list", "G3"},
                                                         {"save set", "DB2:/SAMPLE/NODE0000"},
                                                         {"backup command", "krixsave -l full"},
                                                         {"backup config", wizard.c_str()}}),
                         {}};
        // Group G4: the console's backup config without a password, which
        // the lockbox then gives.
        const std::string no_password = "type: KXWIZ_DB2; INSTHOME: " + dir_ +
                                        "/home; DB2INSTANCE: db2inst1; DB2_USER: db2inst1; "
                                        "DB2_ALIAS: SAMPLE;";
        resource lockbox{resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                         {"protection group list", "G4"},
                                                         {"save set", "DB2:/SAMPLE/NODE0000"},
                                                         {"backup command", "krixsave -l full"},
                                                         {"backup config", no_password.c_str()}}),
                         {}};
        reslist *list = nullptr;
        reslist_add(&list, &agent);
        reslist_add(&list, &client);
        reslist_add(&list, &empty);
        reslist_add(&list, &console);
        reslist_add(&list, &lockbox);
        resdbt::Tree tree;
        resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    void sql(const std::string &db, const std::string &statements)
    {
        std::ofstream(dir_ + "/in.sql", std::ios::trunc) << statements << "\n";
        ASSERT_EQ(system(("sqlite3 '" + dir_ + "/" + db + ".db' < '" + dir_ + "/in.sql'").c_str()),
                  0);
    }
    void partitions(const std::vector<int> &nodes)
    {
        std::string s = "delete from dbpartitiongroupdef;";
        for (int n : nodes)
            s += "insert into dbpartitiongroupdef values (" + std::to_string(n) + ");";
        sql("syscat", s);
    }
    // The first active log each partition's configuration answers; the
    // database is reached under the instance db2inst1 only.
    void loghead(const std::vector<std::pair<int, std::string>> &heads)
    {
        std::ofstream a(dir_ + "/answers", std::ios::trunc);
        a << "db2CfgGet 0\nSQLConnect.instance db2inst1\n";
        for (const auto &[node, log] : heads)
            a << "db2CfgGet.105." << node << " text:" << log << "\n";
    }
    Outcome probe(const std::string &args, const std::string &group = "G",
                  const std::string &more_env = "")
    {
        // The ODBC driver and the stand-in DB2 are unloaded before the exit: leaks
        // of theirs have no frames to tell them from ours, so the road does not ask.
        const std::string env =
            "env -u DB2INSTANCE ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " + more_env +
            " KRIX_SYSROOT=" + dir_ + "/root ODBCSYSINI=" + dir_ + "/odbc ODBCINI=" + dir_ +
            "/odbc/odbc.ini FAKEDB2_ANSWERS=" + dir_ + "/answers FAKEDB2_ODBC_SETUP=" + dir_ +
            "/setup ";
        const std::string out = testproc::command_output(
            "cd '" + dir_ + "' && " + env + KRIXPROBE " -s localhost -c localhost -g " + group +
            " " + args + " >probe.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/probe.out");
        return o;
    }
    // The job daemon's lines of the probe jobs: registrations and completions.
    std::vector<std::string> jobd_lines(const std::string &prefix)
    {
        std::vector<std::string> lines;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    qvrsimd_test::Proc server_;
    std::string dir_, enc_;
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

TEST_F(ProbeRoad, DISABLED_DueStateNotDueGrowthAndAKilledServer)
{
    // The first run compares with the state the server gave.
    Outcome o = probe("-t S0000100.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000");
    ASSERT_EQ(o.status, 0) << o.output << server_.read_file("jobd.log");
    const std::vector<std::string> regs = jobd_lines("60\t");
    ASSERT_EQ(regs.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_TRUE(has(regs[0], "type=19")) << regs[0];
    std::vector<std::string> states = jobd_lines("190\t");
    ASSERT_EQ(states.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_TRUE(has(states[0], "state=S0000105.LOG")) << states[0];
    std::vector<std::string> ends = jobd_lines("90\t");
    ASSERT_FALSE(ends.empty()) << server_.read_file("jobd.log");
    EXPECT_TRUE(has(ends.back(), "completion status=succeeded")) << ends.back();
    EXPECT_TRUE(has(ends.back(), "completion severity=10")) << ends.back();

    // The returned state: nothing written since, not due, the job failed.
    o = probe("-t S0000105.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000");
    EXPECT_EQ(o.status, 1) << o.output;
    ends = jobd_lines("90\t");
    EXPECT_TRUE(has(ends.back(), "completion status=failed")) << ends.back();
    EXPECT_TRUE(has(ends.back(), "completion severity=50")) << ends.back();
    states = jobd_lines("190\t");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(has(states[1], "state=S")) << states[1];

    // Log growth past the threshold makes it due again.
    loghead({{0, "S0000111.LOG"}});
    o = probe("-t S0000105.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(has(jobd_lines("190\t").back(), "state=S0000111.LOG"));

    // Two partitions: one entry per node.
    partitions({0, 1});
    loghead({{0, "S0000012.LOG"}, {1, "S0000023.LOG"}});
    o = probe("-t 0-S0000010.LOG:1-S0000020.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(has(jobd_lines("190\t").back(), "state=0-S0000012.LOG:1-S0000023.LOG"))
        << server_.read_file("jobd.log");

    // A server that is gone is a failure naming it, not "not due".
    server_.stop();
    o = probe("-t S0000105.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "backup server localhost")) << o.output;
}

TEST_F(ProbeRoad, DISABLED_ADatabaseThatRefusesIsAFailure)
{
    std::ofstream(dir_ + "/answers", std::ios::trunc) << "db2CfgGet 0\nSQLConnect -1\n";
    const Outcome o = probe("-t S0000100.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "SAMPLE")) << o.output;
    // The job registered for the run does not stay open, and no state
    // goes back.
    const std::vector<std::string> ends = jobd_lines("90\t");
    ASSERT_EQ(ends.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_TRUE(has(ends.back(), "completion status=failed")) << ends.back();
    EXPECT_EQ(jobd_lines("70\t").size(), 1u) << server_.read_file("jobd.log");
    EXPECT_TRUE(jobd_lines("190\t").empty()) << server_.read_file("jobd.log");
}

TEST_F(ProbeRoad, DISABLED_TheClientResourceDecidesTheParameters)
{
    // No resource for that save set; a backup command without a value,
    // which the resource database does not keep.
    Outcome o = probe("-o LOG_THRESHOLD=5 DB2:/OTHER");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "66069:")) << o.output;
    o = probe("-o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000", "G2");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "66070:") && has(o.output, "'backup command'")) << o.output;

    // Without -z the console's backup config is read, and the password is
    // then the server's lockbox's: a lockbox that cannot answer fails the
    // run, never leaving the configured password to decide.
    o = probe("-o LOG_THRESHOLD=5,QVR_DEBUG_LEVEL=9 DB2:/SAMPLE/NODE0000", "G3");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "72144:")) << o.output;
    // Each of those runs' jobs ended failed with no state; none is left open.
    EXPECT_EQ(jobd_lines("60\t").size(), 3u) << server_.read_file("jobd.log");
    EXPECT_EQ(jobd_lines("70\t").size(), 3u) << server_.read_file("jobd.log");
    EXPECT_TRUE(jobd_lines("190\t").empty()) << server_.read_file("jobd.log");

    // A debug run that reads the password from the -z file: it reaches no
    // output and no file of the run's tree.
    o = probe("-o LOG_THRESHOLD=5,QVR_DEBUG_LEVEL=9 DB2:/SAMPLE/NODE0000");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string found = testproc::command_output("grep -rl db2pw '" + dir_ +
                                                       "' --exclude=*.db 2>/dev/null");
    EXPECT_EQ(found, "") << found;
    EXPECT_FALSE(has(o.output, "db2pw"));
    // The debug log, at the level asked, holds the level-5 trace.
    const std::string debug = testproc::command_output("cat $(find '" + dir_ +
                                                       "/root' -name 'krixprobe*') 2>&1");
    EXPECT_NE(debug.find("qvrdb2probe_get_client_parms() Enter"), std::string::npos)
        << "a debug log was written: " << debug;

    // DB2PATH names the instance's home where INSTHOME is not set.
    std::ofstream(dir_ + "/db2.cfg", std::ios::trunc)
        << "DB2PATH = " << dir_ << "/home\nDB2INSTANCE = db2inst1\nDB2_USER = db2inst1\n"
        << "USER_PSWD = \"" << enc_ << "\"\n";
    o = probe("-o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000");
    EXPECT_EQ(o.status, 0) << o.output;
}

// The console's configuration with the client known by its host name: the
// lockbox's password is the one the probe connects with.
TEST_F(ProbeRoad, DISABLED_TheLockboxGivesTheConsolesPassword)
{
    const std::string said = in_child([&]() -> std::string {
        krix_auth_as_module();
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        resdb *db = nullptr;
        errinfo *err = qvr_resdb_net("localhost", &db);
        if (err)
            return "resdb: " + resdbt::text_of(err);
        resource res{resdbt::attrs_of("QVR client", {{"name", host}}), {}};
        err = db->ops->create(db, &res);
        attrlist_free(res.attrs);
        db->ops->close(db);
        if (!err)
            err = qvr_store_secret("localhost", host, "KXDB2:db2inst1:SAMPLE:db2inst1", "lockpw");
        return err ? resdbt::text_of(err) : "";
    });
    ASSERT_EQ(said, "");
    const Outcome o = probe("-o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000", "G4");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::vector<std::string> states = jobd_lines("190\t");
    ASSERT_EQ(states.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_TRUE(has(states[0], "state=S0000105.LOG")) << states[0];
    EXPECT_FALSE(has(o.output, "lockpw"));
}

// A frozen server: the run ends failed (255) naming it within its deadlines,
// never "not due" (libfaketime runs the probe's clock fifty times as fast).
TEST_F(ProbeRoad, DISABLED_AFrozenServerIsAFailureNamingIt)
{
    const char *faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(faketime, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(server_.freeze());
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = probe("-t S0000100.LOG -o LOG_THRESHOLD=5 DB2:/SAMPLE/NODE0000", "G",
                            std::string("LD_PRELOAD=") + faketime + " FAKETIME='+0 x50'");
    const auto took = std::chrono::steady_clock::now() - start;
    server_.thaw();
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(has(o.output, "localhost")) << o.output;
    EXPECT_LT(took, std::chrono::seconds(120))
        << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s: " << o.output;
}

TEST(ProbeRoadPrivate, DB2)
{
    qvrsimd_test::expect_private_run_passes("ProbeRoad.DISABLED_*-*AFrozen*");
}

TEST(ProbeRoadPrivate, DB2FrozenServer)
{
    qvrsimd_test::expect_private_run_passes("ProbeRoad.DISABLED_AFrozen*");
}

}  // namespace
