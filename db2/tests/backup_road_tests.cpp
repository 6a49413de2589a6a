// DB2's backup road through the stand-in server: DB2's engine loads
// libkrixdb2core.so by path and backs a fixture image up in two sessions;
// the stand-in's index must hold both objects under DB2's names, and the
// bytes read back through XBSA, dealt together again, must be the image
// (sha256sum judges). Runs inside a private network namespace, where the
// stand-in owns the port mapper.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db2/qvrdb2_backup.h"
#include "db2/qvrdb2_init.h"
#include "db2/qvrdb2_jobs.h"
#include "db2/qvrdb2_logcache.h"
#include "db2/qvrdb2_query.h"
#include "db2/qvrdb2_restore.h"
#include "db2/qvrdb2_session.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "module/app/krix_appid.h"
#include "module/parm/kxwu_serialize.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/xbsa.h"

namespace {

constexpr const char *kTimestamp = "20240131120000";
constexpr long kBuffer = 16 * 4096;  // DB2_BUFFER_SIZE 16

std::string fixture_image(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 88172645u;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string sha256_of(const std::string &path)
{
    std::string out = testproc::command_line("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

class DB2BackupRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside DB2BackupRoadPrivate only";
        dir_ = testutil::make_temp_dir("db2road");
        mkdir((dir_ + "/root").c_str(), 0755);
        if (const char *program_root = getenv("KRIX_SYSROOT"))
            saved_root_ = program_root;
        setenv("KRIX_SYSROOT", (dir_ + "/root").c_str(), 1);
        // Every process here holds the library's built-in credential.
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\n"));
        // The client agent's own resource, which every client host holds.
        resource agent{resdbt::attrs_of("QVRLA", {{"name", "localhost"},
                                                  {"Multi-subnet state", "Disabled"}}),
                       {}};
        reslist *list = nullptr;
        reslist_add(&list, &agent);
        resdbt::Tree tree;
        resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        ASSERT_TRUE(start()) << server_.error();
    }
    void TearDown() override
    {
        if (handle_)
            BSATerminate(handle_);
        // A stand-in a rule stopped takes its SIGTERM only once it runs again.
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        if (saved_root_.empty())
            unsetenv("KRIX_SYSROOT");
        else
            setenv("KRIX_SYSROOT", saved_root_.c_str(), 1);
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    bool start()
    {
        if (!server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            return false;
        return true;
    }
    std::string xbsa_messages() const { return testutil::read_file(dir_ + "/xbsa.messages"); }

    // The options a backup driver serialises for DB2, written to a file the
    // engine passes as its option block.
    // Without scheduled, the session asks the server for its backup template,
    // as a backup DB2 starts itself does.
    std::string option_block(const std::vector<std::pair<std::string, std::string>> &extra,
                             bool scheduled = true)
    {
        attr *list = nullptr;
        for (const auto &[k, v] :
             std::vector<std::pair<std::string, std::string>>{{"QVR_SERVER", "localhost"},
                                                              {"QVR_CLIENT", "localhost"},
                                                              {"QVR_DIRECT_ACCESS", "No"},
                                                              {"QVR_SCHEDULED_BACKUP", "TRUE"},
                                                              {"QVR_DEBUG_FILE",
                                                               dir_ + "/xbsa.messages"},
                                                              {"QVR_PROCESS_ENVIRON", "false"},
                                                              {"DB2INSTANCE", "db2inst1"},
                                                              {"USER_PSWD", "never-in-the-vector"}})
            attrlist_set(&list, k.c_str(), v.c_str());
        for (const auto &[k, v] : extra)
            attrlist_set(&list, k.c_str(), v.c_str());
        if (!scheduled)
            attr_delete(&list, "QVR_SCHEDULED_BACKUP");
        char *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(kxwu_attrlist_serialize(list, &buf, &len), 0u);
        attrlist_free(list);
        const std::string path = dir_ + "/options.block";
        std::ofstream(path, std::ios::binary).write(buf, len);
        free(buf);
        return path;
    }
    std::string engine(const std::string &args) { return engine_with("", args); }
    // The job ends the stand-in's jobs daemon recorded.
    std::vector<std::string> job_ends()
    {
        std::vector<std::string> out;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("90\t", 0) == 0)
                out.push_back(line);
        return out;
    }
    // The engine's own lines (the module's messages also reach its
    // standard output) and its exit status.
    std::string engine_with(const std::string &env, const std::string &args)
    {
        const std::string out = dir_ + "/engine.out";
        return testproc::command_line(env + std::string(FAKEDB2ENGINE) + " " + KRIXDB2CORE_SO +
                                      " " + args + " >" + out + " 2>" + dir_ +
                                      "/engine.err; echo exit $? >>" + out +
                                      "; grep -a -E '^(api|sqluv|objects|next|exit)' " + out);
    }
    // The stand-in again, holding a template "open" to every client and one
    // "closed" to all but another host.
    // The server started again with these resources as its whole database.
    void serve_resources(std::initializer_list<attr *> resources)
    {
        server_.stop();
        reslist *list = nullptr;
        for (attr *a : resources) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        ASSERT_TRUE(start()) << server_.error();
    }
    void serve_open_and_closed_templates()
    {
        serve_resources(
            {resdbt::attrs_of("QVR backup template", {{"name", "open"}, {"clients", "*"}}),
             resdbt::attrs_of("QVR backup template",
                              {{"name", "closed"}, {"clients", "otherhost"}})});
    }
    int open_xbsa(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_DIRECT_ACCESS=No", "QVR_PROCESS_ENVIRON=false",
                                        "QVR_DEBUG_FILE=" + dir_ + "/reader.messages"};
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "DB2");
        SecurityToken token = "";
        handle_ = 0;
        return BSAInit(&handle_, &token, &o, env.data());
    }
    std::vector<ObjectDescriptor> query(const char *space)
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "DB2");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", space);
        q.copyType = BSACopyType_BACKUP;
        return testutil::xbsa_query_all(handle_, &q);
    }
    // A resource of the server (made through its resource database, as the
    // client library is set up by a session).
    void create_resource(attr *attrs)
    {
        ASSERT_EQ(open_xbsa(), 0);
        resdb *db = nullptr;
        errinfo *err = qvr_resdb_net("localhost", &db);
        BSATerminate(handle_);
        handle_ = 0;
        ASSERT_EQ(err, nullptr);
        resource res{attrs, {}};
        EXPECT_EQ(db->ops->create(db, &res), nullptr);
        attrlist_free(res.attrs);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }
    // The server's "QVR" resource, which takes media-database operations,
    // made by the client library set up as a session does; each operation
    // is carried out as the rapsvc rule "mmop 1 <outcome>" says.
    void accept_removals(const std::string &outcome)
    {
        ASSERT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 " + outcome + "\n"));
        create_resource(
            attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr));
    }
    int read_object(ObjectDescriptor d, std::string *bytes)
    {
        if (int r = BSABeginTxn(handle_))
            return 1000 + r;
        std::vector<char> buf(60000);
        DataBlock b{static_cast<uint16_t>(buf.size()), 0, buf.data()};
        int r = BSAGetObject(handle_, &d, &b);
        if (r != BSA_RC_MORE_DATA)
            return 2000 + r;
        do {
            b = {static_cast<uint16_t>(buf.size()), 0, buf.data()};
            r = BSAGetData(handle_, &b);
            if (r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA)
                bytes->append(buf.data(), b.numBytes);
        } while (r == BSA_RC_MORE_DATA);
        BSAEndData(handle_);
        BSAEndTxn(handle_, BSAVote_COMMIT);
        return r;
    }

    qvrsimd_test::Proc server_;
    std::string dir_, saved_root_;
    BSA_Handle handle_ = 0;
};

TEST_F(DB2BackupRoad, DISABLED_TwoSessionsStoreTheImageUnderDB2sNames)
{
    const std::string image = fixture_image(3 * 1024 * 1024 + 5000);
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << image;
    const std::string block = option_block({});
    const std::string out = engine("W file=" + in + " block=" + block +
                                   " sessions=2 buffer=16 timestamp=" + kTimestamp);
    const size_t per_session = (image.size() + kBuffer - 1) / kBuffer;
    EXPECT_EQ(out, "api 10050600\nsqluvint 1 0 \nsqluvput 1 " +
                       std::to_string((per_session + 1) / 2) +
                       " 0\nsqluvend 1 0\nsqluvint 2 0 \nsqluvput 2 " +
                       std::to_string(per_session / 2) + " 0\nsqluvend 2 0\nexit 0")
        << xbsa_messages();

    // One save set per session, named after the owner and the object space.
    EXPECT_EQ(testproc::command_line("grep -a -o 'DB2:/SAMPLE/NODE0000' '" +
                                     server_.path("mmdbd/ss.db") + "' | wc -l"),
              "2");

    ASSERT_EQ(open_xbsa(), 0);
    std::vector<ObjectDescriptor> found = query("/SAMPLE/NODE0000");
    ASSERT_EQ(found.size(), 2u) << xbsa_messages();
    std::sort(found.begin(), found.end(), [](const ObjectDescriptor &a, const ObjectDescriptor &b) {
        return strcmp(a.objectName.pathName, b.objectName.pathName) < 0;
    });
    const std::string ts = kTimestamp;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(found[k].objectName.pathName,
                     ("/DB_BACKUP." + ts + "." + std::to_string(k + 1)).c_str());
        EXPECT_STREQ(found[k].objectInfo, "DB2INST1:2");
        const std::string desc = found[k].description;
        EXPECT_NE(desc.find(":DB2_v1150600:FULL_BACKUP:SAMPLE"), std::string::npos) << desc;
        EXPECT_EQ(found[k].objectType, static_cast<BSA_ObjectType>(BSAObjectType_DATABASE));
        EXPECT_STREQ(found[k].resourceType, "database");
    }
    BSATerminate(handle_);
    handle_ = 0;
    // Each session's bytes, read back and dealt out again as DB2 dealt them.
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    std::string parts[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(open_xbsa(), 0);
        std::vector<ObjectDescriptor> again = query("/SAMPLE/NODE0000");
        auto it = std::find_if(again.begin(), again.end(), [&](const ObjectDescriptor &d) {
            return std::string(d.objectName.pathName) ==
                   "/DB_BACKUP." + ts + "." + std::to_string(k + 1);
        });
        ASSERT_NE(it, again.end());
        EXPECT_EQ(read_object(*it, &parts[k]), BSA_RC_NO_MORE_DATA)
            << testutil::read_file(dir_ + "/reader.messages");
        BSATerminate(handle_);
        handle_ = 0;
    }
    std::string dealt;
    for (size_t i = 0, at[2] = {0, 0}; dealt.size() < image.size() && i < 2 * per_session; ++i) {
        std::string &part = parts[i % 2];
        size_t &pos = at[i % 2];
        dealt += part.substr(pos, static_cast<size_t>(kBuffer));
        pos += static_cast<size_t>(kBuffer);
    }
    std::ofstream(dir_ + "/image.out", std::ios::binary) << dealt;
    EXPECT_EQ(dealt.size(), image.size());
    // Both sessions' jobs succeeded.
    const std::vector<std::string> ends = job_ends();
    ASSERT_EQ(ends.size(), 2u) << server_.read_file("jobd.log");
    for (const std::string &e : ends)
        EXPECT_NE(e.find("completion status=succeeded"), std::string::npos) << e;
    EXPECT_EQ(sha256_of(in), sha256_of(dir_ + "/image.out"));
}

// A run stopped or failed mid-stream commits nothing and ends its job
// "failed"; an abort whose vote and terminate worked reports 0, a commit
// that could not happen 17.
TEST_F(DB2BackupRoad, DISABLED_AStoppedOrFailedBackupCommitsNothing)
{
    const std::string image = fixture_image(1024 * 1024);
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << image;
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    const std::string kill = dir_ + "/kill";
    struct Row {
        const char *what;
        std::string env, args;
        const char *put, *end;
    } rows[] = {
        {"the kill file removed after 3 buffers", "", "killfile=" + kill + " killafter=3",
         "sqluvput 1 4 25", "sqluvend 1 0"},
        {"the first put failing, then an abort", "QVR_LIBKRIXDB2_FNAME_SUFFIX_TO_CRASH=.1 ",
         "end=abort", "sqluvput 1 1 25", "sqluvend 1 0"},
        {"the first put failing, then a commit", "QVR_LIBKRIXDB2_FNAME_SUFFIX_TO_CRASH=.1 ",
         "end=force-commit", "sqluvput 1 1 25", "sqluvend 1 17"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::ofstream(kill) << "";
        const std::string block = option_block(
            {{"QVR_DB2SV_KILL_FILE", kill}, {"QVR_DB2SV_KILL_HOST", host}});
        const size_t jobs_before = job_ends().size();
        const std::string out = engine_with(row.env, "W file=" + in + " block=" + block +
                                                         " sessions=1 buffer=16 " + row.args);
        EXPECT_EQ(out, std::string("api 10050600\nsqluvint 1 0 \n") + row.put + "\n" + row.end +
                           "\nexit 1")
            << xbsa_messages();
        const std::vector<std::string> ends = job_ends();
        ASSERT_EQ(ends.size(), jobs_before + 1) << server_.read_file("jobd.log");
        EXPECT_NE(ends.back().find("completion status=failed"), std::string::npos) << ends.back();
    }
    ASSERT_EQ(open_xbsa(), 0);
    EXPECT_EQ(query("/SAMPLE/NODE0000").size(), 0u) << "nothing was committed";
}

// One connector process serves DB2's sessions one after another: a session
// whose stream the media daemon cut leaves the process's stop flag set, and
// the next session starts afresh all the same, its bytes whole at the server.
TEST_F(DB2BackupRoad, DISABLED_ALaterSessionRunsAfterOneWhoseStreamWasCut)
{
    const std::string image = fixture_image(32 * 1024 * 1024);
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << image;
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\ndropafter 2\n"));
    ASSERT_TRUE(server_.write_file("mmd.next", "refuse42\n"));
    const std::string out = engine("W file=" + in + " block=" + option_block({}) +
                                   " sessions=2 buffer=16 timestamp=" + kTimestamp + " between=" +
                                   server_.path("mmd.next") + "," + server_.path("mmd.conf"));
    const size_t buffers = (image.size() + kBuffer - 1) / kBuffer;
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        if (line.find(": ") == std::string::npos)  // not the module's own messages
            got.push_back(line);
    ASSERT_EQ(got.size(), 8u) << out << xbsa_messages();
    EXPECT_EQ(got[1], "sqluvint 1 0 ");
    EXPECT_TRUE(got[2].starts_with("sqluvput 1 ") && !got[2].ends_with(" 0")) << got[2];
    EXPECT_EQ(got[4], "sqluvint 2 0 ") << xbsa_messages();
    EXPECT_EQ(got[5], "sqluvput 2 " + std::to_string(buffers / 2) + " 0") << xbsa_messages();
    EXPECT_EQ(got[6], "sqluvend 2 0");
    EXPECT_EQ(got[7], "exit 1");
    const std::vector<std::string> ends = job_ends();
    ASSERT_EQ(ends.size(), 2u) << server_.read_file("jobd.log");
    EXPECT_NE(ends[0].find("completion status=failed"), std::string::npos) << ends[0];
    EXPECT_NE(ends[1].find("completion status=succeeded"), std::string::npos) << ends[1];

    // The second session's object holds its buffers (the odd ones) and only it.
    ASSERT_EQ(open_xbsa(), 0);
    const std::vector<ObjectDescriptor> found = query("/SAMPLE/NODE0000");
    ASSERT_EQ(found.size(), 1u) << xbsa_messages();
    EXPECT_STREQ(found[0].objectName.pathName,
                 (std::string("/DB_BACKUP.") + kTimestamp + ".2").c_str());
    std::string second;
    EXPECT_EQ(read_object(found[0], &second), BSA_RC_NO_MORE_DATA)
        << testutil::read_file(dir_ + "/reader.messages");
    std::string expected;
    for (size_t at = kBuffer; at < image.size(); at += 2 * kBuffer)
        expected += image.substr(at, kBuffer);
    EXPECT_EQ(second.size(), expected.size());
    EXPECT_TRUE(second == expected);
}

// DB2 passing no options at all: the session runs on the server's default
// template and what the process's environment gives.
TEST_F(DB2BackupRoad, DISABLED_WithoutOptionsALogIsArchived)
{
    const std::string log = dir_ + "/C0000000_S0000003.LOG";
    std::ofstream(log, std::ios::binary) << fixture_image(5000);
    const std::string out =
        engine_with("QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DEBUG_FILE=" + dir_ +
                        "/xbsa.messages ",
                    "A file=" + log + " filename=C0000000_S0000003.LOG node=0 alias=sample");
    EXPECT_EQ(out, "api 10050600\nsqluvint 1 0 \nsqluvput 1 1 0\nsqluvend 1 0\nexit 0")
        << testutil::read_file(dir_ + "/engine.out") << xbsa_messages();
}

// Archived as DB2 archives on its own, naming a backup template of the
// server: the session reads it before it opens its XBSA session, and a
// template that does not admit the client refuses the archive.
TEST_F(DB2BackupRoad, DISABLED_AnArchiveOfItsOwnReadsTheNamedTemplate)
{
    ASSERT_NO_FATAL_FAILURE(serve_open_and_closed_templates());
    struct Row {
        const char *templ, *sqluvint, *says;
    } rows[] = {{"open", "sqluvint 1 0 ", nullptr},
                {"closed", "sqluvint 1 11 ",
                 "DB2 Client 'localhost' is not allowed to run the backup template"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.templ);
        const std::string log = dir_ + "/C0000000_S0000001.LOG";
        std::ofstream(log, std::ios::binary) << fixture_image(5000);
        const std::string out = engine("A file=" + log + " block=" +
                                       option_block({{"QVR_BACKUP_TEMPLATE", row.templ}}, false) +
                                       " filename=C0000000_S0000001.LOG node=0 alias=sample");
        EXPECT_NE(out.find(std::string("\n") + row.sqluvint), std::string::npos)
            << out << testutil::read_file(dir_ + "/engine.out");
        if (row.says) {
            EXPECT_NE(testutil::read_file(dir_ + "/engine.out").find(row.says), std::string::npos)
                << testutil::read_file(dir_ + "/engine.out");
        }
    }
}

// Without a server named, the local host is the server that gives the
// template (the private run maps the host's name to the loopback).
TEST_F(DB2BackupRoad, DISABLED_WithoutAServerNamedTheLocalHostGivesTheTemplate)
{
    ASSERT_NO_FATAL_FAILURE(serve_open_and_closed_templates());
    const std::string log = dir_ + "/C0000000_S0000001.LOG";
    std::ofstream(log, std::ios::binary) << fixture_image(5000);
    const std::string block = option_block({{"QVR_BACKUP_TEMPLATE", "open"}, {"QVR_SERVER", ""}},
                                           false);
    const std::string out = engine("A file=" + log + " block=" + block +
                                   " filename=C0000000_S0000001.LOG node=0 alias=sample");
    EXPECT_NE(out.find("\nsqluvint 1 0 \n"), std::string::npos)
        << out << testutil::read_file(dir_ + "/engine.out");
}

// The template's retention policy times the save set and, when the template
// turns the retention lock on without a lock time of its own, the lock too;
// without the lock no lock time is set. Its storage node and pool fill the
// options that lack them.
TEST_F(DB2BackupRoad, DISABLED_ATemplatesRetentionTimesItsLock)
{
    // Two templates alike but for the retention lock.
    const auto templ = [](const char *name, bool locked) {
        attr *a = resdbt::attrs_of("QVR backup template", {{"name", name},
                                                           {"clients", "*"},
                                                           {"retention policy", "two days"},
                                                           {"storage node", "node-a"},
                                                           {"volume pool", "pool-a"}});
        if (locked)
            attrlist_set(&a, "Apply ZV retention lock", "Yes");
        return a;
    };
    ASSERT_NO_FATAL_FAILURE(serve_resources(
        {resdbt::attrs_of("QVR policy",
                          {{"name", "two days"}, {"number of periods", "2"}, {"period", "Days"}}),
         templ("locked", true), templ("open", false)}));
    krix_auth_as_module();
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked);
        attr *options = nullptr;
        attrlist_set(&options, "QVR_BACKUP_TEMPLATE", locked ? "locked" : "open");
        if (locked)
            attrlist_set(&options, "QVR_DATA_VOLUME_POOL", "given-pool");
        errinfo *err = Qvrdb2_getTemplateParameters(nullptr, "localhost", "localhost", &options);
        EXPECT_EQ(err, nullptr) << (err ? err->text : "");
        msg_free(err);
        const char *retention = attrlist_getvalue(options, "QVR_SAVESET_RETENTION");
        ASSERT_NE(retention, nullptr);
        EXPECT_GT(atoll(retention), static_cast<long long>(qj_time(nullptr)) + 86400);
        const char *lock = attrlist_getvalue(options, "QVR_ZVRL_TIME");
        if (locked)
            EXPECT_STREQ(lock, retention);
        else
            EXPECT_EQ(lock, nullptr);
        EXPECT_STREQ(attrlist_getvalue(options, "QVR_FORCED_VOLLOC"), "node-a");
        EXPECT_STREQ(attrlist_getvalue(options, "QVR_DATA_VOLUME_POOL"),
                     locked ? "given-pool" : "pool-a");
        attrlist_free(options);
    }
    Svcdb_cleanup();
}

// Archived as DB2 archives on its own (the server's default template asked
// for), then retrieved.
TEST_F(DB2BackupRoad, DISABLED_ALogIsArchivedUnderItsOwnName)
{
    const std::string log = dir_ + "/C0000000_S0000007.LOG";
    std::ofstream(log, std::ios::binary) << fixture_image(200000);
    const std::string out = engine("A file=" + log + " block=" + option_block({}, false) +
                                   " filename=C0000000_S0000007.LOG node=3 alias=sample");
    EXPECT_EQ(out, "api 10050600\nsqluvint 1 0 \nsqluvput 1 4 0\nsqluvend 1 0\nexit 0")
        << xbsa_messages();
    EXPECT_EQ(testproc::command_line("grep -a -o 'DB2:/SAMPLE/NODE0003/DB2LOG/' '" +
                                     server_.path("mmdbd/ss.db") + "' | wc -l"),
              "1");
    ASSERT_EQ(open_xbsa(), 0);
    std::vector<ObjectDescriptor> found = query("/SAMPLE/NODE0003/DB2LOG/");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].objectName.pathName, "/C0000000_S0000007.LOG");
    EXPECT_STREQ(found[0].resourceType, "L");
    EXPECT_EQ(found[0].objectType, static_cast<BSA_ObjectType>(BSAObjectType_FILE));
    EXPECT_STREQ(found[0].objectInfo, "DB2INST1:1");
    const std::string desc = found[0].description;
    EXPECT_NE(desc.find(":LOG_IMAGE:SAMPLE"), std::string::npos) << desc;
    BSATerminate(handle_);
    handle_ = 0;

    // Retrieved by its name, byte for byte; a name never archived is no
    // object (sqluvget then finds no session to read).
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    const std::string back = dir_ + "/retrieved.LOG";
    EXPECT_EQ(
        engine("T file=" + back + " block=" + option_block({}) +
               " filename=C0000000_S0000007.LOG node=3"),
        "api 10050600\nsqluvint 1 0 \nobjects 1 0\nsqluvget 1 200000 23\nsqluvend 1 0\nexit 0")
        << xbsa_messages();
    EXPECT_EQ(sha256_of(log), sha256_of(back));
    EXPECT_EQ(engine("T file=" + back + " block=" + option_block({}) +
                     " filename=C0000000_S0000008.LOG node=3"),
              "api 10050600\nsqluvint 1 0 \nobjects 1 0\nsqluvget 1 0 20\nsqluvend 1 0\nexit 1");
}

// Logs archived under three names, then looked up with wildcards: each
// pattern is matched against the whole name, the query comes back as it
// was given, and a pattern nothing matches is no match.
TEST_F(DB2BackupRoad, DISABLED_WildcardLogQueriesMatchWholeNames)
{
    for (const char *name :
         {"C0000000_S0000007.LOG", "C0000000_S0000017.LOG", "C0000001_S0000007.LOG"}) {
        const std::string log = dir_ + "/" + name;
        std::ofstream(log, std::ios::binary) << fixture_image(5000);
        EXPECT_EQ(engine("A file=" + log + " block=" + option_block({}) + " filename=" + name +
                         " node=3 alias=sample"),
                  "api 10050600\nsqluvint 1 0 \nsqluvput 1 1 0\nsqluvend 1 0\nexit 0")
            << xbsa_messages();
    }
    ASSERT_EQ(open_xbsa(), 0);
    struct Row {
        const char *pattern;
        std::set<std::string> names;
    } rows[] = {
        {"/C0000000_S???????.LOG", {"/C0000000_S0000007.LOG", "/C0000000_S0000017.LOG"}},
        {"/C???????_S0000007.LOG", {"/C0000000_S0000007.LOG", "/C0000001_S0000007.LOG"}},
        {"/C0000000_S000000?.LOG", {"/C0000000_S0000007.LOG"}},
        {"*.LOG", {"/C0000000_S0000007.LOG", "/C0000000_S0000017.LOG", "/C0000001_S0000007.LOG"}},
        {"/C0000000_S0000007.LO", {}},
        {"/C0000009_S*.LOG", {}},
    };
    for (const Row &row : rows) {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "DB2");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", "/SAMPLE/NODE0003/DB2LOG/");
        snprintf(q.objectName.pathName, 1024, "%s", row.pattern);
        q.copyType = BSACopyType_BACKUP;
        char *saved = nullptr;
        ObjectDescriptor d{};
        std::set<std::string> names;
        int r = BSAQueryObjectDB2(nullptr, handle_, &q, &d, &saved, "db2inst1");
        EXPECT_STREQ(q.objectName.pathName, row.pattern) << "the query is given back as it came";
        while (r == 0 || r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) {
            EXPECT_TRUE(names.insert(d.objectName.pathName).second) << d.objectName.pathName;
            if (r != BSA_RC_MORE_DATA)
                break;
            r = BSAGetNextQueryObjectDB2(nullptr, handle_, &d, saved);
        }
        EXPECT_EQ(names, row.names) << row.pattern;
        if (row.names.empty()) {
            EXPECT_EQ(r, BSA_RC_NO_MATCH) << row.pattern;
        }
        free(saved);
    }
}

// The archived-log cache built from one node's log object space answers
// chain and sequence questions with the server gone (the highest chain for
// a sequence); a log archived after the build is no cache answer and is
// found by the server query.
TEST_F(DB2BackupRoad, DISABLED_TheLogCacheAnswersAndAMissAsksTheServer)
{
    for (const char *name : {"C0000004_S0000020.LOG", "C0000003_S0000010.LOG",
                             "C0000002_S0000020.LOG", "C0000003_S0000011.LOG"}) {
        const std::string log = dir_ + "/" + name;
        std::ofstream(log, std::ios::binary) << name << fixture_image(3000);
        ASSERT_EQ(engine("A file=" + log + " block=" + option_block({}) + " filename=" + name +
                         " node=0 alias=sample"),
                  "api 10050600\nsqluvint 1 0 \nsqluvput 1 1 0\nsqluvend 1 0\nexit 0")
            << xbsa_messages();
    }
    destroy_db2logcache_pool();
    ASSERT_EQ(open_xbsa(), 0);
    auto question = [](const char *pattern) {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "DB2");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", "/SAMPLE/NODE0000/DB2LOG/");
        snprintf(q.objectName.pathName, 1024, "%s", pattern);
        q.copyType = BSACopyType_BACKUP;
        return q;
    };
    QueryDescriptor q = question("/C0000003_S???????.LOG");
    ASSERT_NE(init_db2logcache(nullptr, "DB2INST1", "SAMPLE"), nullptr);
    ASSERT_EQ(build_db2logcache(nullptr, "DB2INST1", "SAMPLE", handle_, &q), nullptr)
        << xbsa_messages();
    EXPECT_STREQ(q.objectName.pathName, "/C0000003_S???????.LOG");
    int32_t count = 0;
    ASSERT_EQ(find_log_chain_in_cache(nullptr, "DB2INST1", "SAMPLE", 0, 3, &count, nullptr),
              nullptr);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(find_log_sequence_in_cache(nullptr, "DB2INST1", "SAMPLE", 0, 20, &count, nullptr),
              nullptr);
    EXPECT_EQ(count, 2);
    // A retrieval's own build: DB2 gives a wildcard for the instance, so the
    // environment names it; the database is DB2's alias, the node DB2's.
    destroy_db2logcache_pool();
    {
        qvrdb2_session_t *s = nullptr;
        ASSERT_EQ(qvrdb2_create_session(&s), 0);
        s->bsa_handle = handle_;
        s->querydesc = question("/C0000003_S???????.LOG");
        char wild[] = "*", alias[] = "SAMPLE";
        DB2_info info{};
        info.db2instance = wild;
        info.alias = alias;
        setenv("DB2INSTANCE", "DB2INST1", 1);
        qvrdb2_build_logcache(s, &info);
        unsetenv("DB2INSTANCE");
        s->bsa_handle = 0;
        qvrdb2_delete_session(s);
    }
    EXPECT_NE(is_node_cached("DB2INST1", "SAMPLE", 0), 0);
    count = 0;
    ASSERT_EQ(find_log_chain_in_cache(nullptr, "DB2INST1", "SAMPLE", 0, 3, &count, nullptr),
              nullptr);
    EXPECT_EQ(count, 2);

    server_.stop();
    struct Row {
        const char *pattern;
        std::set<std::string> answers;
    } rows[] = {{"/C0000003_S???????.LOG", {"/C0000003_S0000010.LOG", "/C0000003_S0000011.LOG"}},
                {"/C???????_S0000020.LOG", {"/C0000004_S0000020.LOG"}}};
    for (const Row &row : rows) {
        q = question(row.pattern);
        char *saved = nullptr;
        ObjectDescriptor d{};
        EXPECT_EQ(BSAQueryObjectDB2(nullptr, handle_, &q, &d, &saved, "DB2INST1"),
                  BSA_RC_NO_MORE_DATA)
            << row.pattern;
        EXPECT_EQ(row.answers.count(d.objectName.pathName), 1u) << d.objectName.pathName;
        EXPECT_STREQ(q.objectName.pathName, row.pattern);
        free(saved);
    }
    BSATerminate(handle_);
    handle_ = 0;

    ASSERT_TRUE(start()) << server_.error();
    const std::string later = dir_ + "/C0000005_S0000030.LOG";
    std::ofstream(later, std::ios::binary) << fixture_image(3000);
    ASSERT_EQ(engine("A file=" + later + " block=" + option_block({}) +
                     " filename=C0000005_S0000030.LOG node=0 alias=sample"),
              "api 10050600\nsqluvint 1 0 \nsqluvput 1 1 0\nsqluvend 1 0\nexit 0");
    ASSERT_EQ(open_xbsa(), 0);
    q = question("/C0000005_S???????.LOG");
    char *saved = nullptr;
    ObjectDescriptor d{};
    const int r = BSAQueryObjectDB2(nullptr, handle_, &q, &d, &saved, "DB2INST1");
    EXPECT_TRUE(r == 0 || r == BSA_RC_NO_MORE_DATA || r == BSA_RC_MORE_DATA) << r;
    EXPECT_STREQ(d.objectName.pathName, "/C0000005_S0000030.LOG");
    free(saved);
    BSATerminate(handle_);
    handle_ = 0;

    // A build whose query fails after its first answer keeps nothing of the
    // node: a partial cache would answer for logs it never saw. The index
    // answers one entry a call, and its second answer fails.
    destroy_db2logcache_pool();
    auto lookups = [this] {
        std::istringstream in(server_.read_file("indexd.log"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == "lookup";
        return n;
    };
    const int before = lookups();
    ASSERT_TRUE(server_.write_file("indexd.conf", "pass 5 1\nerror 5 50001 1\n"));
    ASSERT_EQ(open_xbsa({"QVR_XBSA_MAX_INDEX_COUNT=1"}), 0);
    q = question("/C0000003_S???????.LOG");
    ASSERT_NE(init_db2logcache(nullptr, "DB2INST1", "SAMPLE"), nullptr);
    errinfo *e = build_db2logcache(nullptr, "DB2INST1", "SAMPLE", handle_, &q);
    EXPECT_EQ(e ? static_cast<int>(e->structext.id) : 0, 177118) << xbsa_messages();
    msg_free(e);
    EXPECT_EQ(is_node_cached("DB2INST1", "SAMPLE", 0), 0);
    EXPECT_EQ(is_cache_valid("DB2INST1", "SAMPLE"), 0);
    EXPECT_STREQ(q.objectName.pathName, "/C0000003_S???????.LOG");
    EXPECT_EQ(lookups() - before, 2) << "the first answer was taken, the second failed";
    destroy_db2logcache_pool();
}

// DB2 prunes archived logs: the one named goes, its neighbours and another
// database's log of the same second stay; a name no longer there is no
// match (26); a wildcard prunes the rest of the chain, every log it matches.
TEST_F(DB2BackupRoad, DISABLED_PruningRemovesOnlyTheNamedLogs)
{
    struct Log {
        const char *alias, *name, *timestamp;
    } logs[] = {{"sample", "C0000000_S0000001.LOG", "20240131120001"},
                {"sample", "C0000000_S0000002.LOG", "20240131120002"},
                {"sample", "C0000000_S0000003.LOG", "20240131120003"},
                {"other", "C0000000_S0000001.LOG", "20240131120001"}};
    for (const Log &l : logs) {
        const std::string log = dir_ + "/" + l.alias + l.name;
        std::ofstream(log, std::ios::binary) << fixture_image(3000);
        ASSERT_EQ(engine("A file=" + log + " block=" + option_block({}) + " filename=" + l.name +
                         " node=0 alias=" + l.alias + " timestamp=" + l.timestamp),
                  "api 10050600\nsqluvint 1 0 \nsqluvput 1 1 0\nsqluvend 1 0\nexit 0")
            << xbsa_messages();
    }
    // The server takes media-database operations through its "QVR"
    // resource; each one goes through.
    accept_removals("purge");
    // The save sets the media database holds for an object space.
    auto saved = [this](const std::string &space) {
        return testproc::command_line("grep -a -o 'DB2:" + space + "' '" +
                                      server_.path("mmdbd/ss.db") + "' | wc -l");
    };
    ASSERT_EQ(saved("/SAMPLE/NODE0000/DB2LOG/"), "3");
    ASSERT_EQ(saved("/OTHER/NODE0000/DB2LOG/"), "1");
    const std::string prune = "O block=" + option_block({}) + " node=0 alias=sample filename=";
    EXPECT_EQ(engine(prune + "C0000000_S0000001.LOG"), "api 10050600\nsqluvdel 0 \nexit 0")
        << testutil::read_file(dir_ + "/engine.out");
    EXPECT_EQ(saved("/SAMPLE/NODE0000/DB2LOG/"), "2");
    EXPECT_EQ(saved("/OTHER/NODE0000/DB2LOG/"), "1")
        << "another database's save set of the same second stays";
    // Asked again: the index lists it no more, no match.
    EXPECT_EQ(engine(prune + "C0000000_S0000001.LOG"), "api 10050600\nsqluvdel 26 \nexit 1");
    EXPECT_EQ(engine(prune + "C0000000_S0000009.LOG"), "api 10050600\nsqluvdel 26 \nexit 1")
        << "no match";
    EXPECT_EQ(engine(prune + "C0000000_S*.LOG"), "api 10050600\nsqluvdel 0 \nexit 0")
        << xbsa_messages();
    EXPECT_EQ(saved("/SAMPLE/NODE0000/DB2LOG/"), "0");
    EXPECT_EQ(saved("/OTHER/NODE0000/DB2LOG/"), "1");
    // Pruning everything at once is refused.
    EXPECT_EQ(engine("B block=" + option_block({}) + " node=0 alias=sample"),
              "api 10050600\nsqluvdel 26 \nexit 1");
    EXPECT_NE(
        testutil::read_file(dir_ + "/engine.out").find("Delete All operation is not supported."),
        std::string::npos)
        << testutil::read_file(dir_ + "/engine.out");
    EXPECT_EQ(testutil::read_file(dir_ + "/engine.out").find("Query could not find a match."),
              std::string::npos)
        << "refused before any query";
    EXPECT_EQ(saved("/OTHER/NODE0000/DB2LOG/"), "1");
}

// A prune is done only when what it removes is gone. A server without the
// "QVR" resource that takes removals fails it with its own reason; one that
// drops the media database's record but keeps the index entries fails it
// too, and the log it did not remove still comes back byte for byte.
TEST_F(DB2BackupRoad, DISABLED_APruneTheServerDidNotCarryOutFails)
{
    for (const char *name : {"C0000000_S0000001.LOG", "C0000000_S0000002.LOG"}) {
        const std::string log = dir_ + "/" + name;
        std::ofstream(log, std::ios::binary) << name << fixture_image(5000);
        ASSERT_EQ(engine("A file=" + log + " block=" + option_block({}) + " filename=" + name +
                         " node=0 alias=sample"),
                  "api 10050600\nsqluvint 1 0 \nsqluvput 1 1 0\nsqluvend 1 0\nexit 0")
            << xbsa_messages();
    }
    const std::string prune = "O block=" + option_block({}) + " node=0 alias=sample filename=";
    const std::string failed = "api 10050600\nsqluvdel 26 \nexit 1";
    EXPECT_EQ(engine(prune + "C0000000_S0000001.LOG"), failed);
    EXPECT_NE(testutil::read_file(dir_ + "/engine.out")
                  .find("Server localhost does not support remote index operations"),
              std::string::npos)
        << testutil::read_file(dir_ + "/engine.out");

    accept_removals("none");
    EXPECT_EQ(engine(prune + "C0000000_S0000001.LOG"), failed);
    EXPECT_NE(testutil::read_file(dir_ + "/engine.out")
                  .find("the client file index still holds its entries of save time"),
              std::string::npos)
        << testutil::read_file(dir_ + "/engine.out");
    const std::string back = dir_ + "/retrieved.LOG";
    const std::string retrieve = "T file=" + back + " block=" + option_block({}) + " node=0 ";
    EXPECT_EQ(engine(retrieve + "filename=C0000000_S0000001.LOG"),
              "api 10050600\nsqluvint 1 0 \nobjects 1 0\nsqluvget 1 5021 23\nsqluvend 1 0\nexit 0");
    EXPECT_EQ(sha256_of(back), sha256_of(dir_ + "/C0000000_S0000001.LOG"));

    // The prune again, the media database's record gone and the entries
    // kept: done only once the log no longer comes back.
    for (const char *server : {"none", "purge"}) {
        SCOPED_TRACE(server);
        accept_removals(server);
        const std::string again = engine(prune + "C0000000_S0000001.LOG");
        const std::string said = testutil::read_file(dir_ + "/engine.out");
        const std::string retrieved = engine(retrieve + "filename=C0000000_S0000001.LOG");
        if (again == "api 10050600\nsqluvdel 0 \nexit 0")
            EXPECT_EQ(retrieved, "api 10050600\nsqluvint 1 0 \nobjects 1 0\nsqluvget 1 0 20\n"
                                 "sqluvend 1 0\nexit 1")
                << said;
        else
            EXPECT_EQ(again, failed) << said;
    }

    // The server that removes both: done, and the log is gone.
    accept_removals("purge");
    EXPECT_EQ(engine(prune + "C0000000_S0000002.LOG"), "api 10050600\nsqluvdel 0 \nexit 0");
    EXPECT_EQ(engine(retrieve + "filename=C0000000_S0000002.LOG"),
              "api 10050600\nsqluvint 1 0 \nobjects 1 0\nsqluvget 1 0 20\nsqluvend 1 0\nexit 1");
}

// Images pruned as DB2 prunes them (M with a timestamp and a sequence, either
// with wildcards): "2024*" with sequence 1 removes the first session's save
// set only, never the tenth's, nor another database's of the same second;
// "1?" takes the tenth and "?" at the timestamp's end the rest; a removal
// the server refuses fails the prune (26) and keeps the save set. DB2's
// image type picks the kind: a table-space type matches no database image,
// a type of neither kind matches every kind.
TEST_F(DB2BackupRoad, DISABLED_PruningImagesMatchesWholeSequences)
{
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << fixture_image(10 * kBuffer);
    // Sessions 7 to 10 of a ten-session image, session 1 of another.
    for (const char *run : {"alias=sample sessions=10 from=7", "alias=sample sessions=1",
                            "alias=other db=other sessions=1"}) {
        const std::string out = engine("W file=" + in + " block=" + option_block({}) +
                                       " buffer=16 timestamp=" + kTimestamp + " " + run);
        ASSERT_NE(out.find("exit 0"), std::string::npos) << out << xbsa_messages();
    }
    accept_removals("purge");
    auto saved = [this](const std::string &space) {
        return testproc::command_line("grep -a -o 'DB2:" + space + "' '" +
                                      server_.path("mmdbd/ss.db") + "' | wc -l");
    };
    ASSERT_EQ(saved("/SAMPLE/NODE0000"), "5");
    ASSERT_EQ(saved("/OTHER/NODE0000"), "1");
    const std::string ts = kTimestamp;
    struct Row {
        const char *type;
        std::string timestamp;
        const char *sequence;
        int rc;
        const char *left;
    } rows[] = {
        {"3", ts, "1", 26, "5"},
        {"0x13", ts, "1", 26, "5"},
        {"0x33", ts, "*", 26, "5"},
        {"0", "2024*", "1", 0, "4"},    // the tenth session's save set stays
        {"0", "2023*", "*", 26, "4"},   // no match
        {"4x", "2023*", "*", 26, "4"},  // only a whole decimal 4 is a database image
        {"0x30", ts, "1?", 0, "3"},     // the tenth
        {"4", ts, "7", 0, "2"},
        {"0x10", ts, "8", 0, "1"},
        {"7", "2024013112000?", "*", 0, "0"},
    };
    for (const Row &row : rows) {
        const std::string args = std::string(" type=") + row.type + " timestamp=" + row.timestamp +
                                 " sequence=" + row.sequence;
        EXPECT_EQ(engine("M block=" + option_block({}) + " node=0 alias=sample" + args),
                  "api 10050600\nsqluvdel " + std::to_string(row.rc) + " \nexit " +
                      (row.rc ? "1" : "0"))
            << args << testutil::read_file(dir_ + "/engine.out") << xbsa_messages();
        EXPECT_EQ(saved("/SAMPLE/NODE0000"), row.left) << args;
        // Only a type of neither kind is warned of.
        EXPECT_EQ(testutil::read_file(dir_ + "/engine.out")
                          .find("Could not determine restore type. Using the wildcard '*'.") !=
                      std::string::npos,
                  strcmp(row.type, "7") == 0 || strcmp(row.type, "4x") == 0)
            << args;
        EXPECT_EQ(saved("/OTHER/NODE0000"), "1") << "another database's save set of the same "
                                                    "second: "
                                                 << args;
    }
    // The server refusing the removal: the prune fails and the save set stays.
    ASSERT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 plain Permission denied\n"));
    EXPECT_EQ(engine("M block=" + option_block({}) +
                     " node=0 alias=other type=0 timestamp=" + kTimestamp + " sequence=1"),
              "api 10050600\nsqluvdel 26 \nexit 1");
    EXPECT_NE(testutil::read_file(dir_ + "/engine.out")
                  .find("Could not perform a deletion operation. The Operate Corvane privileges "
                        "might be missing."),
              std::string::npos)
        << testutil::read_file(dir_ + "/engine.out");
    EXPECT_EQ(saved("/OTHER/NODE0000"), "1");
}

// DB2's look-ups through the engine: images by a timestamp pattern and logs
// by a name pattern, the answer walked with db2VendorGetNextObj object by
// object until 14, each object's instance, alias, partition and name parts
// handed back as DB2's query record. A walk that ends, by a last object or
// by one the pattern does not match, stays ended when DB2 asks again; one
// whose next answer the index fails is 30, never one more object.
TEST_F(DB2BackupRoad, DISABLED_LookUpsWalkTheAnswerObjectByObject)
{
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << fixture_image(2 * kBuffer);
    for (const char *run : {"W sessions=2 timestamp=20240131120000", "W timestamp=20240201120000",
                            "A filename=C0000000_S0000007.LOG", "A filename=C0000000_S0000008.LOG",
                            "A filename=C0000000_S0000009.LOG", "A filename=C0000000_S0000010.LOG"})
        ASSERT_NE(engine(std::string(run) + " file=" + in + " block=" + option_block({}) +
                         " node=2 buffer=16")
                      .find("exit 0"),
                  std::string::npos)
            << run << xbsa_messages();
    const std::string newest = "next 21 DB2INST1 SAMPLE SAMPLE - 20240201120000 1 2 -\n";
    const std::string two = "next 21 DB2INST1 SAMPLE SAMPLE - 20240131120000 1 2 -\n"
                            "next 21 DB2INST1 SAMPLE SAMPLE - 20240131120000 2 2 -\n";
    struct Row {
        std::string args, answers;
        bool by_last = false;  // ended by its last object: nothing asked past it
    } rows[] = {
        {"I timestamp=2024", newest, true},
        {"I timestamp=-", newest, true},
        {"I timestamp=20240131120000", two, true},
        {"L filename=C0000000_S000000?.LOG again=1",
         "next 21 DB2INST1 SAMPLE SAMPLE - - 0 2 C0000000_S0000007.LOG\n"
         "next 21 DB2INST1 SAMPLE SAMPLE - - 0 2 C0000000_S0000008.LOG\n"
         "next 21 DB2INST1 SAMPLE SAMPLE - - 0 2 C0000000_S0000009.LOG\n"
         "next 14 - - - - - 0 0 -\n"},
        {"L filename=C0000000_S0000008.LOG again=1",
         "next 21 DB2INST1 SAMPLE SAMPLE - - 0 2 C0000000_S0000008.LOG\n"
         "next 14 - - - - - 0 0 -\n"},
        {"L filename=C0000001_S*.LOG", ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(engine(row.args + " block=" + option_block({}) + " node=2"),
                  "api 10050600\nsqluvint 1 0 \n" + row.answers +
                      "next 14 - - - - - 0 0 -\nsqluvend 1 0\nexit 0")
            << row.args << xbsa_messages();
        // Asked again, an ended walk asks the server nothing and says nothing.
        const std::string said = testutil::read_file(dir_ + "/engine.out");
        EXPECT_EQ(said.find("Could not find the object"), said.rfind("Could not find the object"))
            << row.args << "\n"
            << said;
        if (row.by_last) {
            EXPECT_EQ(said.find("Could not find the object"), std::string::npos) << row.args << "\n"
                                                                                 << said;
        }
    }
    // The index answers one entry a call and fails its second.
    ASSERT_TRUE(server_.write_file("indexd.conf", "pass 5 1\nerror 5 50001 1\n"));
    EXPECT_EQ(engine("L filename=C0000000_S000000?.LOG again=1 node=2 block=" +
                     option_block({{"QVR_XBSA_MAX_INDEX_COUNT", "1"}})),
              "api 10050600\nsqluvint 1 0 \n"
              "next 21 DB2INST1 SAMPLE SAMPLE - - 0 2 C0000000_S0000007.LOG\n"
              "next 30 - - - - - 0 0 -\nnext 14 - - - - - 0 0 -\nsqluvend 1 0\nexit 0")
        << xbsa_messages();
}

// An image backed up in two sessions, its sessions named "001" and "002" as
// DB2 may give them, restored by its full timestamp, by a prefix of it and
// as the newest: both sessions' objects come back, dealt together into the
// image (sha256sum judges), and each session restored alone gives its own
// buffers. A timestamp no image has is 6 with its site.
TEST_F(DB2BackupRoad, DISABLED_AnImageRestoresByTimestampPrefixOrAsTheNewest)
{
    const std::string image = fixture_image(2 * 1024 * 1024 + 777);
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << image;
    const std::string block = option_block({});
    const std::string saved = engine(
        "W file=" + in + " block=" + block +
        " sessions=2 seqwidth=3 buffer=16 timestamp=" + std::string(kTimestamp));
    ASSERT_EQ(saved.substr(saved.size() - 6), "exit 0") << saved << xbsa_messages();
    ASSERT_EQ(open_xbsa(), 0);
    std::set<std::string> names;
    for (const ObjectDescriptor &d : query("/SAMPLE/NODE0000"))
        names.insert(d.objectName.pathName);
    EXPECT_EQ(names, (std::set<std::string>{"/DB_BACKUP.20240131120000.001",
                                            "/DB_BACKUP.20240131120000.002"}));
    BSATerminate(handle_);
    handle_ = 0;
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    for (const char *stamp : {kTimestamp, "2024", "-"}) {
        SCOPED_TRACE(stamp);
        const std::string out = dir_ + "/image.out";
        unlink(out.c_str());
        const std::string got = engine("R file=" + out + " block=" + block +
                                       " buffer=16 timestamp=" + std::string(stamp));
        EXPECT_NE(got.find("objects 1 2\n"), std::string::npos) << got;
        EXPECT_NE(got.find("sqluvget 2 "), std::string::npos) << got;
        EXPECT_EQ(got.substr(got.size() - 6), "exit 0") << got << xbsa_messages();
        EXPECT_EQ(sha256_of(in), sha256_of(out));
    }
    // Each session restored alone, as DB2 runs one process a session, gives
    // the buffers it saved: dealt together they are the image.
    std::string parts[2];
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        const std::string out = dir_ + "/session.out";
        unlink(out.c_str());
        const std::string got = engine("R file=" + out + " block=" + block +
                                       " sessions=2 session=" + std::to_string(k) +
                                       " buffer=16 timestamp=" + std::string(kTimestamp));
        EXPECT_EQ(got.substr(got.size() - 6), "exit 0") << got << xbsa_messages();
        parts[k - 1] = testutil::read_file(out);
    }
    std::string dealt;
    for (size_t i = 0, at[2] = {0, 0}; i < 2 * image.size() / kBuffer + 2; ++i) {
        dealt += parts[i % 2].substr(std::min(at[i % 2], parts[i % 2].size()),
                                     static_cast<size_t>(kBuffer));
        at[i % 2] += static_cast<size_t>(kBuffer);
    }
    EXPECT_EQ(parts[0].size() + parts[1].size(), image.size());
    EXPECT_TRUE(dealt == image);
    const std::string none = engine("R file=" + dir_ + "/none.out block=" + block +
                                    " timestamp=20230101000000");
    EXPECT_EQ(none, "api 10050600\nsqluvint 1 6 Line = 788 rc = 6\nexit 1");
    // Another instance restoring the image by its timestamp is refused: no
    // client resource grants it permission. Without a timestamp it never
    // sees the image.
    for (const char *stamp : {kTimestamp, "2024"}) {
        SCOPED_TRACE(stamp);
        EXPECT_EQ(engine("R file=" + dir_ + "/other.out block=" + block +
                         " instance=DB2INST2 timestamp=" + std::string(stamp)),
                  "api 10050600\nsqluvint 1 11 Line = 884 rc = 11\nexit 1");
        EXPECT_NE(testutil::read_file(dir_ + "/engine.out")
                      .find("Permission to restore was denied. To restore the backup image of the "
                            "'DB2INST1' instance to the current instance 'DB2INST2'"),
                  std::string::npos)
            << testutil::read_file(dir_ + "/engine.out");
    }
    EXPECT_EQ(engine("R file=" + dir_ + "/other.out block=" + block +
                     " instance=DB2INST2 timestamp=-"),
              "api 10050600\nsqluvint 1 6 Line = 788 rc = 6\nexit 1");
    // Objects there, none of them this instance's: not the answer of an
    // empty server.
    const std::string other = testutil::read_file(dir_ + "/engine.out");
    EXPECT_NE(other.find("Could not find matching objects."), std::string::npos) << other;
    EXPECT_EQ(other.find("Could not find the backup."), std::string::npos) << other;
}

// A good backup and restore by a client the server knows say nothing amiss
// at the default level: two images of two sessions a second apart, the
// first restored by its timestamp byte for byte.
TEST_F(DB2BackupRoad, DISABLED_GoodRunsSayNothingAmiss)
{
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    create_resource(resdbt::attrs_of("QVR client", {{"name", host}}));
    const std::string image = fixture_image(2 * 1024 * 1024 + 777);
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << image;
    const std::string block = option_block({{"QVR_CLIENT", host}});
    std::string said;
    auto run = [&](const std::string &args) {
        const std::string got = engine(args + " block=" + block + " buffer=16");
        EXPECT_EQ(got.substr(got.size() - 6), "exit 0") << got << xbsa_messages();
        said += testutil::read_file(dir_ + "/engine.out") +
                testutil::read_file(dir_ + "/engine.err");
    };
    for (const char *stamp : {"20240131120000", "20240131120002"})
        run("W file=" + in + " sessions=2 timestamp=" + stamp);
    const std::string out = dir_ + "/image.out";
    run("R file=" + out + " timestamp=20240131120000");
    EXPECT_EQ(sha256_of(in), sha256_of(out));
    said += xbsa_messages();
    for (const char *noise :
         {"Authentication error", "The canonical client name could not be obtained",
          "unable to initialize multisubnet state", "The retrieved backup's timestamp is invalid"})
        EXPECT_EQ(said.find(noise), std::string::npos) << noise << "\n" << said;
}

// The save time of each session's save set is DB2's timestamp when the
// server approves it; the description says whether it did (":TEQ") or
// gave a later one (":TNE"). The stand-in's storage node, like the real
// server, approves one save time per second, so session k of an image
// saved within a second gets DB2's timestamp + k - 1.
TEST_F(DB2BackupRoad, DISABLED_EachSessionIsSavedAtDB2sTimestamp)
{
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << fixture_image(300 * 1024);
    const char *stamp = "20240301100000";
    const std::string out = engine("W file=" + in + " block=" + option_block({}) +
                                   " sessions=3 buffer=16 timestamp=" + stamp);
    ASSERT_EQ(out.substr(out.size() - 6), "exit 0") << out << xbsa_messages();
    struct tm want {};
    ASSERT_TRUE(strptime(stamp, "%Y%m%d%H%M%S", &want));
    want.tm_isdst = -1;
    const time_t base = mktime(&want);
    ASSERT_EQ(open_xbsa(), 0);
    std::vector<ObjectDescriptor> found = query("/SAMPLE/NODE0000");
    ASSERT_EQ(found.size(), 3u);
    for (ObjectDescriptor &d : found) {
        SCOPED_TRACE(d.objectName.pathName);
        const std::string path = d.objectName.pathName;
        const int k = path.back() - '0';
        d.createTime.tm_isdst = -1;
        EXPECT_EQ(mktime(&d.createTime), base + k - 1);
        const std::string desc = d.description;
        EXPECT_EQ(desc, std::string("Krix_v192:DB2_v1150600:FULL_BACKUP:SAMPLE") +
                            (k == 1 ? ":TEQ" : ":TNE"));
    }
}

// A full timestamp finds session k saved k - 1 seconds after DB2's
// timestamp, or by name from the first session that is not; several
// objects for one session, or an image whose first object in the second
// the options name is not session 1, are refused.
TEST_F(DB2BackupRoad, DISABLED_AFullTimestampFindsTheSessionsBySaveTime)
{
    const std::string image = fixture_image(2 * 1024 * 1024 + 999);
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << image;
    const std::string block = option_block({});
    auto backup = [&](const char *stamp, const std::string &args) {
        const std::string out = engine("W file=" + in + " block=" + block + " buffer=16 " + args +
                                       " timestamp=" + stamp);
        ASSERT_EQ(out.substr(out.size() - 6), "exit 0") << out << xbsa_messages();
    };
    auto epoch = [](const char *stamp) {
        struct tm t {};
        strptime(stamp, "%Y%m%d%H%M%S", &t);
        t.tm_isdst = -1;
        return std::to_string(mktime(&t));
    };
    // Sessions saved at T and T + 1.
    backup("20240401100000", "sessions=2");
    // Another database's save set takes T + 1: session 2 is saved at T + 2.
    backup("20240402100000", "sessions=2 session=1");
    backup("20240402100001", "sessions=1 alias=OTHER");
    backup("20240402100000", "sessions=2 session=2");
    // Another database's save set takes T; session 1 is saved twice after it.
    backup("20240403100000", "sessions=1 alias=OTHER");
    backup("20240403100000", "sessions=1");
    backup("20240403100000", "sessions=1");
    // Session 2 alone.
    backup("20240404100000", "sessions=2 session=2");
    // One-session images of one timestamp at T and T + 1: the one of T.
    backup("20240406100000", "sessions=1");
    backup("20240406100000", "sessions=1");
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();

    struct Row {
        const char *timestamp;
        std::string qx_time;
        const char *result, *message;
    } rows[] = {
        {"20240401100000", "", "objects 1 2\n", nullptr},
        {"20240402100000", "", "objects 1 2\n", nullptr},
        // The second the options name holds another image's session 1.
        {"20240402100000", epoch("20240401100000"), "objects 1 2\n",
         "Ignoring the 'QVR_DB2_QX_TIME' parameter."},
        {"20240403100000", "", "sqluvint 1 11 Line = 884 rc = 11\n", "Found multiple backups."},
        {"20240404100000", epoch("20240404100000"), "sqluvint 1 6 Line = 788 rc = 6\n",
         "Could not find the start of the record sequences."},
        // Without it, session 2 alone at DB2's second is no image either.
        {"20240404100000", "", "sqluvint 1 6 Line = 788 rc = 6\n", nullptr},
        {"20240406100000", "", "objects 1 1\n", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.timestamp) + " " + row.qx_time);
        std::vector<std::pair<std::string, std::string>> extra;
        if (!row.qx_time.empty())
            extra.emplace_back("QVR_DB2_QX_TIME", row.qx_time);
        const std::string options = option_block(extra);
        const std::string out = dir_ + "/image.out";
        unlink(out.c_str());
        const std::string got = engine("R file=" + out + " block=" + options +
                                       " buffer=16 timestamp=" + row.timestamp);
        const std::string said = testutil::read_file(dir_ + "/engine.out");
        EXPECT_NE(got.find(row.result), std::string::npos) << said;
        if (row.message) {
            EXPECT_NE(said.find(row.message), std::string::npos) << said;
        }
        if (std::string(row.result).rfind("objects", 0) == 0) {
            EXPECT_EQ(got.substr(got.size() - 6), "exit 0") << got;
            EXPECT_EQ(sha256_of(in), sha256_of(out));
        }
    }
}

// An image whose second session failed holds one of its two objects: it is
// refused, never restored in part.
TEST_F(DB2BackupRoad, DISABLED_AnImageMissingASessionIsRefused)
{
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << fixture_image(1024 * 1024);
    const std::string block = option_block({});
    const std::string half = engine_with("QVR_LIBKRIXDB2_FNAME_SUFFIX_TO_CRASH=.2 ",
                                         "W file=" + in + " block=" + block +
                                             " sessions=2 buffer=16 timestamp=20240201120000");
    EXPECT_NE(half.find("sqluvend 1 0\n"), std::string::npos) << half;
    EXPECT_NE(half.find("sqluvput 2 1 25\n"), std::string::npos) << half;
    server_.stop();
    ASSERT_TRUE(start()) << server_.error();
    EXPECT_EQ(engine("R file=" + dir_ + "/half.out block=" + block + " timestamp=20240201120000"),
              "api 10050600\nsqluvint 1 11 Line = 884 rc = 11\nexit 1")
        << xbsa_messages();
}

// A session found by name at its first read whose object was saved once more
// after the search (another backup of the same timestamp) fails that read:
// neither object is taken for the image's.
TEST_F(DB2BackupRoad, DISABLED_ASessionSavedAgainAfterTheSearchFailsItsFirstRead)
{
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << fixture_image(256 * 1024 + 5);
    const std::string block = option_block({});
    const std::string saved = engine("W file=" + in + " block=" + block +
                                     " sessions=2 buffer=16 timestamp=" + kTimestamp);
    ASSERT_EQ(saved.substr(saved.size() - 6), "exit 0") << saved << xbsa_messages();
    // Session 1 of the image found by a timestamp prefix; it waits at the
    // barrier after its search until the test lets it read.
    const std::string mark = dir_ + "/meet", log = dir_ + "/restore.out";
    std::string got;
    std::atomic<bool> ended{false};
    std::thread restore([&] {
        got = testproc::command_line(std::string(FAKEDB2ENGINE) + " " + KRIXDB2CORE_SO +
                                     " R file=" + dir_ + "/session.out block=" + block +
                                     " sessions=2 session=1 buffer=16 barrier=" + mark +
                                     " timestamp=2024 >" + log + " 2>&1; echo exit $? >>" + log +
                                     "; grep -a -E '^(sqluv|objects|barrier|exit)' " + log);
        ended = true;
    });
    // Until the barrier or the restore's end, however slow the machine: a
    // restore that never reaches the barrier fails below, not a count of polls.
    bool searched = false;
    while (!(searched = access((mark + ".1").c_str(), F_OK) == 0) && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    searched = searched || access((mark + ".1").c_str(), F_OK) == 0;
    const std::string again = searched ? engine("W file=" + in + " block=" + block +
                                                " sessions=1 buffer=16 timestamp=" + kTimestamp)
                                       : "";
    std::ofstream(mark + ".2").close();
    restore.join();
    ASSERT_TRUE(searched) << got;
    ASSERT_EQ(again.substr(again.size() - 6), "exit 0") << again << xbsa_messages();
    EXPECT_NE(got.find("objects 1 2\n"), std::string::npos) << got;
    EXPECT_NE(got.find("sqluvget 1 0 25\n"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 6), "exit 1") << got;
    EXPECT_EQ(testutil::read_file(dir_ + "/session.out"), "");
    EXPECT_NE(testutil::read_file(log).find("Could not find the object (error code 14)"),
              std::string::npos)
        << testutil::read_file(log);
}

// The job of a DB2 operation: the daemon is asked for the parent only when
// none is given, a parent it cannot tell becomes the job's own id, and the
// end reports the outcome and closes the channel.
TEST_F(DB2BackupRoad, DISABLED_JobsLearnTheirParentFromTheDaemon)
{
    struct Row {
        const char *rules;
        uint32_t given;
        int expect;  // the parent: >0 that id, 0 the job's own id
        bool asks, fails;
    } rows[] = {
        {"parent 4242\n", 0, 4242, true, false},
        {"parent 4242\n", 77, 77, false, false},
        {"bodytype 200 6\n", 0, 0, true, false},  // not a details answer
        {"parent 0\n", 0, 0, true, false},
        // A refused or failed answer's parent is not believed.
        {"parent 4242\nerror 200\n", 0, 0, true, false},
        {"parent 4242\nfail 200\n", 0, 0, true, false},
    };
    // The session start has XBSA's session, and with it the credential, before the job.
    ASSERT_EQ(open_xbsa(), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rules + std::to_string(row.given));
        ASSERT_TRUE(server_.write_file("jobd.conf", row.rules));
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        char server[] = "localhost", client[] = "localhost", name[] = "db2 backup";
        kxdb2_job_parms_t p = {server, client, 2, name, row.given};
        errinfo *err = kxdb2_setup_jobs(nullptr, &p);
        EXPECT_EQ(err != nullptr, row.fails) << (err ? err->text : "");
        const uint32_t own = get_qvr_t_varp()->jobid;
        ASSERT_NE(own, 0u);
        EXPECT_EQ(p.parent_jobid, row.expect ? static_cast<uint32_t>(row.expect) : own);
        EXPECT_EQ(server_.read_file("jobd.log").find("\n200\t") != std::string::npos, row.asks)
            << server_.read_file("jobd.log");
        kxdb2_teardown_jobs(nullptr, 0, 0, 0, 0);
        EXPECT_EQ(get_qvr_t_varp()->ssnchn, nullptr);
        const std::vector<std::string> ends = job_ends();
        ASSERT_EQ(ends.size(), 1u) << server_.read_file("jobd.log");
        EXPECT_NE(ends[0].find("completion status=succeeded"), std::string::npos) << ends[0];
        EXPECT_EQ(ends[0].find("completed savetime"), std::string::npos) << ends[0];
    }
    // A failed operation reports only its failure, whatever save time it has;
    // a good one its save time, size and count.
    struct End {
        int failed;
        const char *attrs;
    } outcomes[] = {
        {1, "attrs=completion severity=50;completion status=failed"},
        {0, "attrs=completed savetime=1704067200;completion severity=10;completion "
            "status=succeeded;data size=10;file count=2"},
    };
    for (const End &end : outcomes) {
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        char server[] = "localhost", client[] = "localhost", name[] = "db2 backup";
        kxdb2_job_parms_t p = {server, client, 2, name, 5};
        ASSERT_EQ(kxdb2_setup_jobs(nullptr, &p), nullptr);
        kxdb2_teardown_jobs(nullptr, end.failed, 1704067200, 10, 2);
        const std::vector<std::string> ends = job_ends();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].substr(ends[0].find("attrs=")), end.attrs);
    }
}

// The save cuts each 1 MiB buffer of DB2's into checked sections of 56 KiB
// of data (the default read size, in 8 KiB steps, less the header room) and
// a last one of 16 KiB. A restore reads
// a section whole and checks it before any of its bytes reach DB2, however
// DB2's buffers fall across it: a flipped byte fails the get that reads the
// section (every earlier get delivered the image's own bytes), never a later
// one and never as the end of the data; the same for a server gone mid-stream.
class DB2ReadFailureRoad : public DB2BackupRoad {
protected:
    static constexpr size_t kImage = 3 * 1024 * 1024;
    static constexpr size_t kSection = 56 * 1024;
    // Saves the image once; the stored stream's bytes and name.
    void save(const std::string &in)
    {
        std::ofstream(in, std::ios::binary) << fixture_image(kImage);
        ASSERT_TRUE(engine("W file=" + in + " sessions=1 buffer=256 timestamp=" + kTimestamp)
                        .ends_with("exit 0"))
            << xbsa_messages();
        const std::vector<std::string> streams = server_.stored_streams();
        ASSERT_EQ(streams.size(), 1u);
        stream_ = streams[0];
        pristine_ = server_.read_file(stream_);
    }
    // The session's restore into out with buffers of `pages` pages: its
    // get line's byte count and result, and DB2's reason line.
    void restore(int pages, const std::string &out, long *got, int *rc, std::string *reason)
    {
        const std::string lines = engine("R file=" + out + " sessions=1 session=1 buffer=" +
                                         std::to_string(pages) + " timestamp=" + kTimestamp);
        *got = -1;
        *rc = -1;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("sqluvget 1 ", 0) == 0)
                sscanf(line.c_str(), "sqluvget 1 %ld %d", got, rc);
        *reason = testproc::command_line("grep -a '^reason ' " + dir_ + "/engine.out");
    }
    // What reached DB2 is the image's first `got` bytes.
    void expect_prefix(const std::string &out, long got)
    {
        const std::string image = fixture_image(kImage), back = testutil::read_file(out);
        ASSERT_GE(got, 0);
        EXPECT_EQ(back.size(), static_cast<size_t>(got));
        EXPECT_TRUE(back == image.substr(0, back.size())) << "other bytes reached DB2";
    }
    std::string stream_, pristine_;
};

TEST_F(DB2ReadFailureRoad, DISABLED_AFlippedByteFailsTheGetThatReadsItsSection)
{
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    save(in);
    const std::string image = fixture_image(kImage);
    struct Row {
        int pages;
        size_t at;  // the flipped byte's place in the image
        long got;   // the bytes of the gets before the failing one
    } rows[] = {
        // Section 3 begins inside the third 64 KiB buffer and ends in the fourth.
        {16, 3 * kSection + 100, 2 * 65536},
        {16, 3 * kSection + 40000, 2 * 65536},
        // Section 8 begins a buffer.
        {16, 8 * kSection + 5, 7 * 65536},
        // Inside the second 1 MiB buffer; the first buffer's last section.
        {256, 20 * kSection + 7, 1048576},
        {256, 1048576 - 100, 0},
        // Buffers smaller than a section: section 2 begins in the tenth.
        {3, 2 * kSection + 50000, 9 * 12288},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.pages) + " pages, byte " + std::to_string(row.at));
        server_.stop();
        std::string damaged = pristine_;
        const size_t where = damaged.find(image.substr(row.at, 64));
        ASSERT_NE(where, std::string::npos);
        damaged[where] = static_cast<char>(damaged[where] ^ 0x10);
        ASSERT_TRUE(server_.write_file(stream_, damaged));
        ASSERT_TRUE(start()) << server_.error();
        long got = 0;
        int rc = 0;
        std::string reason;
        restore(row.pages, out, &got, &rc, &reason);
        EXPECT_EQ(rc, 25);
        EXPECT_EQ(got, row.got);
        EXPECT_EQ(reason, "reason 1 CRC match failure (1478)") << xbsa_messages();
        expect_prefix(out, got);
    }
    // The undamaged stream restores whole at each size; the image fills
    // its last buffer, so the end comes as a get of no data.
    server_.stop();
    ASSERT_TRUE(server_.write_file(stream_, pristine_));
    ASSERT_TRUE(start()) << server_.error();
    for (int pages : {3, 16, 256}) {
        long got = 0;
        int rc = 0;
        std::string reason;
        restore(pages, out, &got, &rc, &reason);
        EXPECT_EQ(rc, 22) << pages;
        EXPECT_EQ(got, static_cast<long>(kImage)) << pages;
        expect_prefix(out, got);
    }
}

TEST_F(DB2ReadFailureRoad, DISABLED_AServerGoneMidStreamFailsTheGetThatReadsOn)
{
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    save(in);
    for (int pages : {16, 256}) {
        SCOPED_TRACE(std::to_string(pages) + " pages");
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\ndieat 2000000\nafterlookup\n"));
        ASSERT_TRUE(start()) << server_.error();
        long got = 0;
        int rc = 0;
        std::string reason;
        restore(pages, out, &got, &rc, &reason);
        EXPECT_EQ(rc, 25);
        // Whole buffers up to the cut, then the failure.
        EXPECT_GT(got, 0);
        EXPECT_LT(got, static_cast<long>(kImage));
        EXPECT_EQ(got % (pages * 4096), 0) << got;
        EXPECT_EQ(reason, "reason 1 connection lost (1478)") << xbsa_messages();
        expect_prefix(out, got);
    }
}

// A stand-in frozen or killed mid-stream, with the deadlines given as DB2's
// vendor options: the backup's put or the restore's get fails within them,
// the session's clean-up (the vote, the index, the job) waits one receive
// deadline in all, and the engine hears of the failure. Without them each
// call waits 900 s and the job's end 240 s. The deadlines leave a loaded
// machine room: only the frozen server may miss them.
class DB2StoppedRoad : public DB2BackupRoad {
protected:
    struct Row {
        const char *rule, *args, *says;
    };
    void run_rows(const std::vector<Row> &rows, const std::string &in, const std::string &out)
    {
        const std::string block = option_block(
            {{"QVR_MMD_SEND_TIMEOUT", "4"}, {"QVR_MMD_RECV_TIMEOUT", "5"}});
        for (const Row &row : rows) {
            SCOPED_TRACE(row.rule);
            if (server_.pid() > 0)
                server_.thaw();
            server_.stop();
            ASSERT_TRUE(
                server_.write_file("mmd.conf", "refuse42\n" + std::string(row.rule) + "\n"));
            ASSERT_TRUE(start()) << server_.error();
            const std::string file = row.args[0] == 'W' ? in : out;
            const auto started = std::chrono::steady_clock::now();
            const std::string got = engine_with("timeout -s KILL 600 ",
                                                std::string(row.args) + " file=" + file +
                                                    " block=" + block + " buffer=16");
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::string all = got + "\n" + xbsa_messages();
            EXPECT_TRUE(got.ends_with("\nexit 1")) << all;
            // A refused media database is tried for its 30 s window, the
            // stalled call waits its deadline and the clean-up one receive
            // deadline: 40 s at most, the bound three times that.
            EXPECT_LT(seconds, 150) << all;
            EXPECT_NE(xbsa_messages().find(row.says), std::string::npos) << all;
            EXPECT_EQ(xbsa_messages().find("asdf_read_and_unwrap_section"), std::string::npos)
                << all;
            // The rule surely fired.
            EXPECT_NE(server_.read_file("mmd.log").find(row.rule[0] == 'f' ? "freeze " : "die "),
                      std::string::npos);
        }
    }
};

TEST_F(DB2StoppedRoad, DISABLED_AStoppedServerEndsTheBackupWithinTheDeadlines)
{
    const std::string in = dir_ + "/image.in";
    std::ofstream(in, std::ios::binary) << fixture_image(24 * 1024 * 1024);
    run_rows({{"freezeafter 20", "W sessions=1 timestamp=20240131130000",
               "qvrmmd on host 'localhost' failed: timed out after "},
              {"dieafter 20", "W sessions=1 timestamp=20240131140000",
               "qvrmmd on host 'localhost' failed: connection lost"}},
             in, "");
}

// A restore session DB2 starts in its own process against a frozen
// stand-in, the deadlines of 20 s in its options, on the test clock: its
// first question to the server (the client's canonical name) waits the 20 s
// DB2 gave, not the port mapper's own 25 s, and the rest of the start the
// 2 s wind-down after it, where each step waited its own deadline. (Asked
// first: a name the live server gave would be kept and not asked again.)
TEST_F(DB2StoppedRoad, DISABLED_ARestoreSessionStartedAgainstAFrozenServerEndsWithinOneDeadline)
{
    std::string block = testutil::read_file(
        option_block({{"QVR_MMD_SEND_TIMEOUT", "20"}, {"QVR_MMD_RECV_TIMEOUT", "20"}}));
    static char db2_id[] = "DB2", version[] = "11", release[] = "05", level[] = "0600",
                action[] = "R", instance[] = "db2inst1", type[] = "0", db[] = "SAMPLE",
                sequence[] = "1", prompt[] = "0";
    std::string stamp = kTimestamp;
    DB2_info info{};
    info.DB2_id = db2_id, info.version = version, info.release = release, info.level = level;
    info.action = action, info.db2instance = instance, info.type = type, info.dbname = db;
    info.alias = db, info.timestamp = stamp.data(), info.sequence = sequence;
    Init_input in{};
    in.DB2_session = &info;
    in.num_sessions = 1;
    in.options = block.data();
    in.size_options = static_cast<uint16_t>(block.size());
    in.prompt_lvl = prompt;
    Init_output out{};
    Return_code rc{};
    ASSERT_TRUE(server_.freeze());
    int r = 0;
    int64_t took_ms = 0;
    {
        testutil::SleepMovesClock clock(true);
        const int64_t start = qj_monotonic_us();
        r = sqluvint(&in, &out, &rc);
        took_ms = (qj_monotonic_us() - start) / 1000;
        if (out.pVendorCB)
            sqluvend(0, out.pVendorCB, &out, &rc);
        rpc_note_answer();
    }
    server_.thaw();
    EXPECT_NE(r, 0) << rc.description;
    EXPECT_LE(took_ms, 22000) << xbsa_messages();
    // The options' deadlines hold for that question alone: the thread's own
    // come back after it.
    qvrdb2_session_t *checked = nullptr;
    ASSERT_EQ(qvrdb2_create_session(&checked), 0);
    qvr_t *t = get_qvr_t_varp();
    t->mm_send_given = 7;
    t->mm_recv_given = 9;
    EXPECT_EQ(qvrdb2_check_init_input(checked->logger, checked, &in), 0);
    EXPECT_EQ(t->mm_send_given, 7);
    EXPECT_EQ(t->mm_recv_given, 9);
    t->mm_send_given = t->mm_recv_given = -1;
    qvrdb2_delete_session(checked);
}

TEST_F(DB2StoppedRoad, DISABLED_AStoppedServerEndsTheRestoreWithinTheDeadlines)
{
    const std::string in = dir_ + "/image.in", out = dir_ + "/image.out";
    std::ofstream(in, std::ios::binary) << fixture_image(24 * 1024 * 1024);
    const std::string saved = engine("W file=" + in + " block=" + option_block({}) +
                                     " sessions=1 buffer=16 timestamp=" + kTimestamp);
    ASSERT_TRUE(saved.ends_with("exit 0")) << saved << xbsa_messages();
    // The client reads the stream ahead from its start, before its open asks
    // the media database for the save set: a stop by bytes alone can land in
    // that look-up, whose own deadlines are minutes. The stand-in stops only
    // once the look-up was answered, so the stop is the get's.
    run_rows({{"freezeat 4194304\nafterlookup", "R timestamp=20240131120000",
               "qvrmmd on host 'localhost' failed: timed out after 5 s"},
              {"dieat 4194304\nafterlookup", "R timestamp=20240131120000",
               "qvrmmd on host 'localhost' failed: connection lost"}},
             in, out);
}

// A restore session that cannot start, the server gone (nothing listens)
// or frozen (its port mapper never answers): DB2's return record names what
// kept it from starting beside the site, not the site alone.
TEST_F(DB2StoppedRoad, DISABLED_ASessionThatCannotStartNamesWhy)
{
    const std::string out = dir_ + "/image.out";
    const std::string block = option_block(
        {{"QVR_MMD_SEND_TIMEOUT", "4"}, {"QVR_MMD_RECV_TIMEOUT", "5"}});
    const struct {
        const char *name;
        bool frozen;
        const char *says;
    } rows[] = {
        {"gone", false, "sqluvint 1 11 connection refused (672)"},
        {"frozen", true, "sqluvint 1 11 port mapper timed out (672)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (server_.pid() > 0)
            server_.thaw();
        server_.stop();
        ASSERT_TRUE(start()) << server_.error();
        if (row.frozen) {
            ASSERT_TRUE(server_.freeze());
        } else {
            server_.stop();
        }
        const std::string got = engine_with("timeout -s KILL 600 ",
                                            "R timestamp=" + std::string(kTimestamp) +
                                                " file=" + out + " block=" + block + " buffer=16");
        EXPECT_NE(got.find(row.says), std::string::npos) << got << "\n" << xbsa_messages();
    }
}

void run_in_private_net(const char *filter)
{
    qvrsimd_test::expect_private_run_passes(filter);
}

// Backups and restores in private runs of their own, so they run side by side.
TEST(DB2BackupRoadPrivate, Backups)
{
    run_in_private_net(
        "DB2BackupRoad.DISABLED_*:-DB2BackupRoad.DISABLED_AnImage*:DB2BackupRoad.DISABLED_Jobs*:"
        "DB2BackupRoad.DISABLED_WildcardLog*:DB2BackupRoad.DISABLED_TheLogCache*:"
        "DB2BackupRoad.DISABLED_Pruning*:DB2BackupRoad.DISABLED_APrune*:"
        "DB2BackupRoad.DISABLED_GoodRuns*:DB2BackupRoad.DISABLED_ALaterSession*:"
        "DB2BackupRoad.DISABLED_LookUps*:DB2BackupRoad.DISABLED_WithoutAServerNamed*:"
        "DB2BackupRoad.DISABLED_EachSession*:DB2BackupRoad.DISABLED_AFullTimestamp*");
}
TEST(DB2BackupRoadPrivate, LocalServer)
{
    const qvrsimd_test::PrivateRun r =
        qvrsimd_test::run_private("DB2BackupRoad.DISABLED_WithoutAServerNamed*",
                                  qvrsimd_test::kPort111Services,
                                  "127.0.0.1 localhost " + qvrsimd_test::local_host() + "\n");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
}
TEST(DB2BackupRoadPrivate, LaterSessions)
{
    run_in_private_net("DB2BackupRoad.DISABLED_ALaterSession*");
}
TEST(DB2BackupRoadPrivate, LogLookups)
{
    run_in_private_net("DB2BackupRoad.DISABLED_WildcardLog*:DB2BackupRoad.DISABLED_TheLogCache*");
}
TEST(DB2BackupRoadPrivate, Pruning)
{
    run_in_private_net("DB2BackupRoad.DISABLED_PruningRemoves*");
}
TEST(DB2BackupRoadPrivate, GoodRuns)
{
    run_in_private_net("DB2BackupRoad.DISABLED_GoodRuns*");
}
TEST(DB2BackupRoadPrivate, UnfinishedPrunes)
{
    run_in_private_net("DB2BackupRoad.DISABLED_APrune*");
}
TEST(DB2BackupRoadPrivate, LookUps)
{
    run_in_private_net("DB2BackupRoad.DISABLED_LookUps*");
}
TEST(DB2BackupRoadPrivate, ImagePruning)
{
    run_in_private_net("DB2BackupRoad.DISABLED_PruningImages*");
}
TEST(DB2BackupRoadPrivate, Jobs)
{
    run_in_private_net("DB2BackupRoad.DISABLED_Jobs*");
}
TEST(DB2BackupRoadPrivate, Restores)
{
    run_in_private_net("DB2BackupRoad.DISABLED_AnImageRestores*");
}
TEST(DB2BackupRoadPrivate, SaveTimes)
{
    run_in_private_net(
        "DB2BackupRoad.DISABLED_EachSession*:DB2BackupRoad.DISABLED_AFullTimestamp*");
}
// A stopped stand-in's roads each take a minute or more of real deadlines.
TEST(DB2BackupRoadPrivate, StoppedServerBackup)
{
    run_in_private_net("DB2StoppedRoad.DISABLED_*Backup*");
}
TEST(DB2BackupRoadPrivate, StoppedServerRestore)
{
    run_in_private_net("DB2StoppedRoad.DISABLED_*Restore*:-DB2StoppedRoad.DISABLED_ASession*");
}
TEST(DB2BackupRoadPrivate, SessionStarts)
{
    run_in_private_net("DB2StoppedRoad.DISABLED_ASessionThatCannotStart*");
}
TEST(DB2BackupRoadPrivate, ReadFailures)
{
    run_in_private_net("DB2ReadFailureRoad.DISABLED_*");
}
TEST(DB2BackupRoadPrivate, PartialImages)
{
    run_in_private_net("DB2BackupRoad.DISABLED_AnImageMissing*");
}

}  // namespace
