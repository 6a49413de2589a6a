// The scripted server's backup server: dump and load statements sent through
// the stand-in Open Client libraries in a client's order run the stand-in
// backup server, which writes a fixture device through the archive double
// and the XBSA library to the stand-in server as one object per stripe and
// reads it back (sha256sum judges); the driver's cancel and flag files stop a
// dump at the double's next check; a bad specifier or env file fails the
// statement with a clear message. The road runs inside a private network
// namespace; the readers of the specifier and the env file run anywhere.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testbed/fakeocs/archdouble_parse.h"
#include "testbed/fakeocs/archive_api.h"
#include "testbed/fakeocs/backupplay.h"
#include "testbed/fakeocs/fakeocs.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"

namespace {

constexpr CS_INT kNullTerm = -9, kUnused = -99999, kSet = 34, kLangCmd = 148;
constexpr CS_INT kCmdFail = 4048, kEndResults = -205;

std::mutex messages_lock;
std::vector<std::string> messages;

CS_RETCODE collect_message(void *, void *, fo_servermsg *m)
{
    std::lock_guard<std::mutex> g(messages_lock);
    messages.push_back(std::to_string(m->msgnumber) + " " + m->text);
    return 1;
}

// A client of the stand-in Open Client libraries: context, one login and
// one command, in the order a database client uses them.
class OcsClient {
public:
    OcsClient() = default;
    OcsClient(const OcsClient &) = delete;
    OcsClient &operator=(const OcsClient &) = delete;
    ~OcsClient()
    {
        auto drop = [this](void *lib, const char *name, void *what) {
            auto call = lib ? reinterpret_cast<CS_RETCODE (*)(void *)>(dlsym(lib, name)) : nullptr;
            if (call && what)
                call(what);
        };
        auto close_connection = ct_ ? reinterpret_cast<CS_RETCODE (*)(void *, CS_INT)>(
                                          dlsym(ct_, "ct_close"))
                                    : nullptr;
        drop(ct_, "ct_cmd_drop", cmd_);
        if (close_connection && connection_)
            close_connection(connection_, kUnused);
        drop(ct_, "ct_con_drop", connection_);
        drop(cs_, "cs_ctx_drop", context_);
    }
    bool open(const std::string &server)
    {
        const std::string dir = FAKEOCS_DIR;
        cs_ = dlopen((dir + "/libsybcs64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ct_ = dlopen((dir + "/libsybct64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!cs_ || !ct_)
            return false;
        auto ctx_alloc = reinterpret_cast<CS_RETCODE (*)(CS_INT, void **)>(
            dlsym(cs_, "cs_ctx_alloc"));
        auto init = reinterpret_cast<CS_RETCODE (*)(void *, CS_INT)>(dlsym(ct_, "ct_init"));
        auto callback = reinterpret_cast<CS_RETCODE (*)(void *, void *, CS_INT, CS_INT, void *)>(
            dlsym(ct_, "ct_callback"));
        auto con_alloc = reinterpret_cast<CS_RETCODE (*)(void *, void **)>(
            dlsym(ct_, "ct_con_alloc"));
        auto connect = reinterpret_cast<CS_RETCODE (*)(void *, char *, CS_INT)>(
            dlsym(ct_, "ct_connect"));
        auto cmd_alloc = reinterpret_cast<CS_RETCODE (*)(void *, void **)>(
            dlsym(ct_, "ct_cmd_alloc"));
        command_ = reinterpret_cast<CS_RETCODE (*)(void *, CS_INT, char *, CS_INT, CS_INT)>(
            dlsym(ct_, "ct_command"));
        send_ = reinterpret_cast<CS_RETCODE (*)(void *)>(dlsym(ct_, "ct_send"));
        results_ = reinterpret_cast<CS_RETCODE (*)(void *, CS_INT *)>(dlsym(ct_, "ct_results"));
        if (!ctx_alloc || !init || !callback || !con_alloc || !connect || !cmd_alloc || !command_ ||
            !send_ || !results_)
            return false;
        std::string name = server;
        return ctx_alloc(15001, &context_) == 1 && init(context_, 15001) == 1 &&
               callback(context_, nullptr, kSet, 2, reinterpret_cast<void *>(collect_message)) ==
                   1 &&
               con_alloc(context_, &connection_) == 1 &&
               connect(connection_, name.data(), kNullTerm) == 1 &&
               cmd_alloc(connection_, &cmd_) == 1;
    }
    // True when the statement ran to its end without CS_CMD_FAIL.
    bool exec(const std::string &statement)
    {
        std::string text = statement;
        if (command_(cmd_, kLangCmd, text.data(), kNullTerm, kUnused) != 1 || send_(cmd_) != 1)
            return false;
        bool failed = false;
        CS_INT type = 0;
        CS_RETCODE r;
        while ((r = results_(cmd_, &type)) == 1)
            failed |= type == kCmdFail;
        return r == kEndResults && !failed;
    }

private:
    void *cs_ = nullptr, *ct_ = nullptr, *context_ = nullptr, *connection_ = nullptr,
         *cmd_ = nullptr;
    CS_RETCODE (*command_)(void *, CS_INT, char *, CS_INT, CS_INT) = nullptr;
    CS_RETCODE (*send_)(void *) = nullptr;
    CS_RETCODE (*results_)(void *, CS_INT *) = nullptr;
};

std::string random_bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char &c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string sha(const std::string &path)
{
    return testproc::command_line("sha256sum < '" + path + "'");
}

bool said(const std::string &text)
{
    std::lock_guard<std::mutex> g(messages_lock);
    for (const std::string &m : messages)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}

std::string all_messages()
{
    std::lock_guard<std::mutex> g(messages_lock);
    std::string out;
    for (const std::string &m : messages)
        out += m + "\n";
    return out;
}

// The driver's side of a run: a system root with the applications'
// temporary directory, the env files, the flag files and the fixture.
class BackupServerBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("fakeocsbs.");
        root_ = dir_ + "/root";
        tmp_ = root_ + "/qvr/apps/tmp";
        for (const std::string &d :
             {root_, root_ + "/qvr", root_ + "/qvr/apps", tmp_, root_ + "/qvr/apps/logs"})
            mkdir(d.c_str(), 0755);
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
        setenv("FAKEOCS_FIXTURE", (dir_ + "/fixture").c_str(), 1);
        setenv("FAKEOCS_LOG", (dir_ + "/calls.log").c_str(), 1);
        pid_ = std::to_string(getpid());
        env_file_ = tmp_ + "/sybtmp_" + pid_ + ".txt";
        iq_env_file_ = tmp_ + "/iq_" + pid_ + "_1700000000.tmp";
        flag_ = tmp_ + "/syb_flag_" + pid_ + ".tmp";
        iq_flag_ = tmp_ + "/iq_flag_" + pid_ + ".tmp";
        cancel_ = tmp_ + "/krixtest_tmpfiles/" + pid_ + "_cancel.tmp";
        ASSERT_LT(env_file_.size(), 100u)
            << "the libraries read at most 100 characters of the path";
        write_file(env_file_, common_env() +
                                  "QVR_SAVESET_NAME=SYBASE:/ASE1\nQVR_KRIXSYBRESTORE_PID=0\n"
                                  "QVR_CALLING_OS_USER=krixtest\nsybase_db_name_4=pubs2\n"
                                  "src_instance=ASE1\n");
        write_file(iq_env_file_, common_env() +
                                     "QVR_SAVESET_NAME=IQ:/salesdb\nQVR_KRIXIQRESTORE_PID=0\n"
                                     "src_database=salesdb\n");
        write_file(flag_, "");
        write_file(iq_flag_, "");
        std::lock_guard<std::mutex> g(messages_lock);
        messages.clear();
    }
    void TearDown() override
    {
        unsetenv("KRIX_SYSROOT");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string common_env() const
    {
        return "QVR_CLIENT=localhost\nQVR_SERVER=localhost\nQVR_DEBUG_LEVEL=0\nQVR_KRIXSAVE_PID=" +
               pid_ + "\nQVR_DEDUP_CACHE_ENABLED=FALSE\nQVR_DIRECT_ACCESS=No\n";
    }
    std::string spec(const std::string &db, const std::string &index, int stripes) const
    {
        return "\"qvrsyb::" + db + ".." + index + "." + std::to_string(stripes) + "." + env_file_ +
               "\"";
    }
    // "dump database DB to S stripe on S..." or the load's words.
    std::string ase(const std::string &verb, const std::string &db, const std::string &index,
                    int stripes) const
    {
        std::string text = verb + " database " + db + (verb == "dump" ? " to " : " from ") +
                           spec(db, index, stripes);
        for (int i = 1; i < stripes; ++i)
            text += " stripe on " + spec(db, index, stripes);
        return text + " ";
    }
    std::string log() const { return testutil::read_file(dir_ + "/calls.log"); }

    std::string dir_, root_, tmp_, pid_, env_file_, iq_env_file_, flag_, iq_flag_, cancel_;
};

// The road against the stand-in server, and the XBSA view of what it holds.
class BackupServerRoad : public BackupServerBase {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside BackupServerPrivate only";
        BackupServerBase::SetUp();
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        server_.stop();
        BackupServerBase::TearDown();
    }
    // The backup objects of owner's space:path at the stand-in server.
    std::vector<ObjectDescriptor> objects(const char *owner, const std::string &space,
                                          const std::string &path)
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost",
                                        "QVR_DIRECT_ACCESS=No", "QVR_PROCESS_ENVIRON=false",
                                        "QVR_DEBUG_FILE=" + dir_ + "/query.messages"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "%s", owner);
        SecurityToken token = "";
        BSA_Handle handle = 0;
        std::vector<ObjectDescriptor> found;
        if (BSAInit(&handle, &token, &o, env.data()) == 0)
            found = testutil::xbsa_query_backups(handle, owner, space.c_str(), path.c_str());
        if (handle)
            BSATerminate(handle);
        return found;
    }

    qvrsimd_test::Proc server_;
};

// A full dump of two stripes reaches the server as two objects; the load
// writes the device back byte for byte.
TEST_F(BackupServerRoad, DISABLED_TwoStripesDumpAndLoadBackIdentical)
{
    const std::string device = dir_ + "/pubs2.dev";
    write_file(device, random_bytes((3u << 20) + 4097, 2463534242u));
    const std::string want = sha(device);
    write_file(dir_ + "/fixture", "device pubs2 " + device + "\n");
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));
    ASSERT_TRUE(client.exec(ase("dump", "pubs2", "4", 2))) << all_messages() << log();
    const std::string calls = log();
    EXPECT_NE(calls.find("backupserver dump pubs2 stripes=2 device=" + device), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("backupserver: stripe 0 blocks 386\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("backupserver: stripe 1 blocks 386\n"), std::string::npos) << calls;
    for (const char *path : {"/pubs2.1", "/pubs2.2"}) {
        const std::vector<ObjectDescriptor> found = objects("SYBASE", "/ASE1", path);
        ASSERT_EQ(found.size(), 1u) << path;
        EXPECT_STREQ(found[0].objectInfo, "full:2");
        EXPECT_STREQ(found[0].resourceType, "D");
    }

    // A load that asks for one stripe finds the first of two: refused, and
    // the device keeps what it held.
    write_file(device, "overwritten");
    EXPECT_FALSE(client.exec(ase("load", "pubs2", "4", 1)));
    EXPECT_TRUE(said("stripe 0: the archive holds another stripe count")) << all_messages();
    EXPECT_EQ(testutil::read_file(device), "overwritten");

    ASSERT_TRUE(client.exec(ase("load", "pubs2", "4", 2))) << all_messages() << log();
    EXPECT_EQ(sha(device), want);
}

// IQ's BACKUP DATABASE and RESTORE DATABASE through the same double.
TEST_F(BackupServerRoad, DISABLED_IqBackupAndRestoreIdentical)
{
    const std::string device = dir_ + "/salesdb.iq";
    write_file(device, random_bytes((1u << 20) + 17, 88675123u));
    const std::string want = sha(device);
    write_file(dir_ + "/fixture", "dbname salesdb\ndevice salesdb " + device + "\n");
    OcsClient client;
    ASSERT_TRUE(client.open("IQ1"));
    const std::string target = "'qvriq::salesdb..0.0." + iq_env_file_ + "'";
    ASSERT_TRUE(client.exec("BACKUP DATABASE to " + target + " ")) << all_messages() << log();
    const std::vector<ObjectDescriptor> found = objects("IQ", "/salesdb", "/");
    ASSERT_EQ(found.size(), 1u) << log();
    EXPECT_STREQ(found[0].objectInfo, "0:full:0");

    const size_t dumped = log().size();
    write_file(device, "overwritten");
    ASSERT_TRUE(client.exec("RESTORE DATABASE 'salesdb' FROM " + target + " "))
        << all_messages() << log();
    EXPECT_EQ(sha(device), want);

    // Each call came on a new thread of the server; one worker of the
    // library served the dump, another the load. The worker of the close is
    // exact (it ends there); the others are the thread that ran longest in
    // the call, which a loaded machine can blur for a call or two, so the
    // close's worker must be the one most calls name.
    for (const std::string &part : {log().substr(0, dumped), log().substr(dumped)}) {
        std::set<std::string> callers;
        std::map<std::string, int> served;
        std::string closer;
        std::istringstream in(part);
        std::regex call(R"(iq call (\w+) on thread (\d+) served by thread (\d+))");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, call)) {
                callers.insert(m[2]);
                ++served[m[3]];
                if (m[1] == "close")
                    closer = m[3];
            }
        }
        EXPECT_GE(callers.size(), 3u) << part;
        ASSERT_FALSE(closer.empty()) << part;
        EXPECT_NE(closer, "0") << "a close that moved nothing: " << part;
        EXPECT_EQ(callers.count(closer), 0u) << part;
        const auto most = std::max_element(served.begin(), served.end(),
                                           [](const auto &a, const auto &b) {
                                               return a.second < b.second;
                                           });
        EXPECT_EQ(most->first, closer) << part;
    }
}

// An IQ restore takes the newest backup of the level its specifier names,
// whatever the index lists before it: after two fulls, an incremental and
// an incremental since full, each level brings its own newest image back.
TEST_F(BackupServerRoad, DISABLED_IqRestoreTakesTheNewestBackupOfItsLevel)
{
    const std::string device = dir_ + "/salesdb.iq";
    write_file(dir_ + "/fixture", "dbname salesdb\ndevice salesdb " + device + "\n");
    OcsClient client;
    ASSERT_TRUE(client.open("IQ1"));
    auto target = [this](int level) {
        return "'qvriq::salesdb..0." + std::to_string(level) + "." + iq_env_file_ + "' ";
    };
    const std::string backups[] = {"BACKUP DATABASE to " + target(0),
                                   "BACKUP DATABASE to " + target(0),
                                   "BACKUP DATABASE INCREMENTAL to " + target(10),
                                   "BACKUP DATABASE INCREMENTAL SINCE FULL to " + target(1)};
    std::vector<std::string> images;
    for (const std::string &statement : backups) {
        images.push_back(random_bytes(65536 + 512 * images.size(), 101u + images.size()));
        write_file(device, images.back());
        ASSERT_TRUE(client.exec(statement)) << all_messages() << log();
    }
    ASSERT_EQ(objects("IQ", "/salesdb", "/").size(), 4u);
    const struct {
        int level;
        size_t image;
    } rows[] = {{0, 1}, {10, 2}, {1, 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.level);
        write_file(device, "overwritten");
        ASSERT_TRUE(client.exec("RESTORE DATABASE 'salesdb' FROM " + target(row.level)))
            << all_messages() << log();
        EXPECT_TRUE(testutil::read_file(device) == images[row.image]);
    }
}

// A load whose source database (the env file's name for the specifier's
// index) has no dump never gets another's: a name that holds the dumped
// one's as a piece, or is a piece of it, finds nothing, the load fails with
// the library's not-found message and the device keeps what it held; the
// dumped name still loads.
TEST_F(BackupServerRoad, DISABLED_AnotherNameFindsNoStream)
{
    const std::string bytes = random_bytes((1u << 20) + 33, 977u);
    write_file(dir_ + "/pubs2.dev", bytes);
    std::string fixture = "device pubs2 " + dir_ + "/pubs2.dev\n";
    for (const char *other : {"pubs", "pubs22", "ubs2"}) {
        write_file(dir_ + "/" + other + ".dev", "untouched");
        fixture += std::string("device ") + other + " " + dir_ + "/" + other + ".dev\n";
    }
    write_file(dir_ + "/fixture", fixture);
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));
    ASSERT_TRUE(client.exec(ase("dump", "pubs2", "4", 1))) << all_messages() << log();
    for (const char *other : {"pubs", "pubs22", "ubs2"}) {
        SCOPED_TRACE(other);
        {
            std::lock_guard<std::mutex> g(messages_lock);
            messages.clear();
        }
        write_file(env_file_, common_env() +
                                  "QVR_SAVESET_NAME=SYBASE:/ASE1\nQVR_KRIXSYBRESTORE_PID=0\n"
                                  "QVR_CALLING_OS_USER=krixtest\nsybase_db_name_4=" +
                                  other + "\nsrc_instance=ASE1\n");
        EXPECT_FALSE(client.exec(ase("load", other, "4", 1)));
        EXPECT_TRUE(said("syb_open: Unable to find a backup of the database 'SYBASE:/ASE1/" +
                         std::string(other) + ".1'."))
            << all_messages();
        EXPECT_TRUE(testutil::read_file(dir_ + "/" + other + ".dev") == "untouched")
            << "another database's stream was loaded";
    }
    write_file(env_file_, common_env() + "QVR_SAVESET_NAME=SYBASE:/ASE1\nQVR_KRIXSYBRESTORE_PID=0\n"
                                         "QVR_CALLING_OS_USER=krixtest\nsybase_db_name_4=pubs2\n"
                                         "src_instance=ASE1\n");
    write_file(dir_ + "/pubs2.dev", "overwritten");
    ASSERT_TRUE(client.exec(ase("load", "pubs2", "4", 1))) << all_messages() << log();
    EXPECT_TRUE(testutil::read_file(dir_ + "/pubs2.dev") == bytes);

    // The same on the SAP IQ road: a source database named by a piece of
    // the dumped one's name, or holding it, finds nothing.
    const std::string device = dir_ + "/salesdb.iq";
    write_file(device, random_bytes((1u << 20) + 9, 4101u));
    std::string iq_fixture = "dbname salesdb\ndevice salesdb " + device + "\n";
    for (const char *other : {"sales", "salesdb2", "alesdb"}) {
        write_file(dir_ + "/" + other + ".iq", "untouched");
        iq_fixture += std::string("device ") + other + " " + dir_ + "/" + other + ".iq\n";
    }
    write_file(dir_ + "/fixture", iq_fixture);
    OcsClient iq;
    ASSERT_TRUE(iq.open("IQ1"));
    const std::string target = "'qvriq::salesdb..0.0." + iq_env_file_ + "'";
    ASSERT_TRUE(iq.exec("BACKUP DATABASE to " + target + " ")) << all_messages() << log();
    for (const char *other : {"sales", "salesdb2", "alesdb"}) {
        SCOPED_TRACE(other);
        {
            std::lock_guard<std::mutex> g(messages_lock);
            messages.clear();
        }
        write_file(iq_env_file_, common_env() + "QVR_SAVESET_NAME=IQ:/" + other +
                                     "\nQVR_KRIXIQRESTORE_PID=0\nsrc_database=" + other + "\n");
        EXPECT_FALSE(iq.exec("RESTORE DATABASE '" + std::string(other) + "' FROM 'qvriq::" + other +
                             "..0.0." + iq_env_file_ + "' "));
        // No object under the name is a query result of its own: the text names the
        // object asked for, as on the Sybase road.
        EXPECT_TRUE(said("syb_open: Unable to find the backup of the database 'IQ:/" +
                         std::string(other) + "/'."))
            << all_messages();
        EXPECT_TRUE(testutil::read_file(dir_ + "/" + other + ".iq") == "untouched")
            << "another database's stream was loaded";
    }
}

// A media daemon that frees no buffer, with one buffer that holds the IQ
// stripe's data but not the end of its save file: the stream's last bytes
// wait at BSAEndData until the send deadline, the end of the data fails, and
// the library aborts the session (the index session and the save set are
// never ended), commits nothing and fails the close, so the backup fails. A clean dump first
// measures the stream; the buffer's room is the segment's size less its
// first offset, the note and data headers and the note.
TEST_F(BackupServerRoad, DISABLED_AFailedEndOfTheIqDataAbortsTheSession)
{
    const std::string device = dir_ + "/salesdb.iq";
    write_file(device, random_bytes(200000, 88675123u));
    write_file(dir_ + "/fixture", "dbname salesdb\ndevice salesdb " + device + "\n");
    write_file(iq_env_file_, common_env() +
                                 "QVR_SAVESET_NAME=IQ:/salesdb\nQVR_KRIXIQRESTORE_PID=0\n"
                                 "QVR_MMD_SEND_TIMEOUT=2\nQVR_MMD_RECV_TIMEOUT=2\n"
                                 "src_database=salesdb\n");
    OcsClient client;
    ASSERT_TRUE(client.open("IQ1"));
    const std::string backup = "BACKUP DATABASE to 'qvriq::salesdb..0.0." + iq_env_file_ + "' ";
    ASSERT_TRUE(server_.write_file("mmd.conf", "buffers 1 1048576\n"));
    ASSERT_TRUE(client.exec(backup)) << all_messages() << log();
    const std::vector<std::string> streams = server_.stored_streams();
    ASSERT_EQ(streams.size(), 1u);
    const size_t stream = server_.read_file(streams[0]).size();
    ASSERT_EQ(objects("IQ", "/salesdb", "/").size(), 1u);
    const std::string index_before = server_.read_file("indexd.log");

    // The save file's end (its end section and checksum) is 12 or more
    // bytes and the save set's end less than 5: 12 short of the stream
    // falls inside the end of the data.
    const size_t header = QVRSIMD_MMD_FIRST + 2 * QVRSIMD_MMD_HDRSZ + QVRSIMD_MMD_MARKLEN;
    ASSERT_TRUE(server_.write_file("mmd.conf", "buffers 1 " + std::to_string(header + stream - 12) +
                                                   "\nkeepbuffers\n"));
    {
        std::lock_guard<std::mutex> g(messages_lock);
        messages.clear();
    }
    EXPECT_FALSE(client.exec(backup));
    EXPECT_TRUE(said("stripe 0: syb_close: ")) << all_messages();
    EXPECT_TRUE(said("_qxbsa_close_create_object_session: BSA_RC_ABORT_SYSTEM_ERROR"))
        << all_messages();
    EXPECT_TRUE(said("8009 Error encountered by Backup Server.")) << all_messages();
    EXPECT_NE(log().find("backupserver exit 1"), std::string::npos) << log();
    // The stripe's index session started and never ended: nothing of it
    // is committed.
    const std::string index_after = server_.read_file("indexd.log");
    ASSERT_GT(index_after.size(), index_before.size());
    const std::string added = index_after.substr(index_before.size());
    EXPECT_NE(added.find("start localhost 75 1\n"), std::string::npos) << added;
    EXPECT_EQ(added.find("end "), std::string::npos) << added;
    EXPECT_EQ(objects("IQ", "/salesdb", "/").size(), 1u) << "the failed stripe was committed";
    // Nor did the save set end at the media daemon as the first one did.
    const std::string mmd = server_.read_file("mmd.log");
    EXPECT_NE(mmd.find("send 1 0\n"), std::string::npos) << mmd;
    EXPECT_EQ(mmd.find("send 2 "), std::string::npos) << mmd;
}

// The driver stops a dump: the cancel file is seen at the 502nd write (IQ's
// beside its env file), a flag file removed after the 100th write at the
// 101st, a missing one at the open. Nothing of the stopped dump is
// committed.
TEST_F(BackupServerRoad, DISABLED_CancelAndFlagFilesStopTheDumpAtTheNextCheck)
{
    enum Act { kNone, kCancel, kIqCancel, kRemoveFlag };
    struct Row {
        const char *db;
        Act act;  // after write 100
        bool flag_at_start;
        const char *stop;
    } const rows[] = {
        {"cancelled", kCancel, true,
         "stripe 0: syb_write 502: Cancel signal was detected. Stopping the database backup process."},
        {"salesdb", kIqCancel, true,
         "stripe 0: syb_write 502: Cancel signal was detected. Stopping the database backup process."},
        {"flaggone", kRemoveFlag, true, "stripe 0: syb_write 101: (no message)"},
        {"noflag", kNone, false, "stripe 0: syb_open: (no message)"},
    };
    const std::string device = dir_ + "/big.dev";
    write_file(device, random_bytes(4u << 20, 521288629u));
    const std::string fifo = dir_ + "/hold";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((fifo + ".go").c_str(), 0600), 0);
    const std::string iq_cancel = iq_env_file_ + ".cancel.tmp";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.db);
        const bool iq = row.act == kIqCancel;
        unlink(cancel_.c_str());
        unlink(iq_cancel.c_str());
        const std::string &flag = iq ? iq_flag_ : flag_;
        if (row.flag_at_start)
            write_file(flag, "");
        else
            unlink(flag.c_str());
        write_file(dir_ + "/fixture", std::string("device ") + row.db + " " + device + "\n" +
                                          (row.act != kNone ? "hold 100 " + fifo + "\n" : ""));
        int ready = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ready, 0);
        OcsClient client;
        ASSERT_TRUE(client.open("ASE1"));
        bool ok = true;
        const std::string text = iq ? "BACKUP DATABASE to 'qvriq::salesdb..0.0." + iq_env_file_ +
                                          "' "
                                    : ase("dump", row.db, "", 1);
        std::thread statement([&] { ok = client.exec(text); });
        if (row.act != kNone) {
            const std::string held = testproc::read_output(ready, 120000, true);
            EXPECT_EQ(held, "held 100\n") << log();
            if (row.act == kCancel) {
                mkdir((tmp_ + "/krixtest_tmpfiles").c_str(), 0755);
                write_file(cancel_, "");
            } else if (iq) {
                write_file(iq_cancel, "");
            } else {
                unlink(flag_.c_str());
            }
            if (held == "held 100\n")
                close(open((fifo + ".go").c_str(), O_WRONLY | O_CLOEXEC));
        }
        statement.join();
        close(ready);
        EXPECT_FALSE(ok);
        EXPECT_NE(log().find("backupserver: error: " + std::string(row.stop) + "\n"),
                  std::string::npos)
            << log();
        EXPECT_TRUE(said("8009 Error encountered by Backup Server.")) << all_messages();
        EXPECT_TRUE(said(row.stop)) << all_messages();
        if (iq)
            EXPECT_TRUE(objects("IQ", "/salesdb", "/").empty());
        else
            EXPECT_TRUE(objects("SYBASE", "/ASE1", std::string("/") + row.db + ".1").empty());
    }
}

// A one-stripe log dump beside a full dump's bookkeeping, as the archive
// library sees it: while another process (python3's lockf) holds the full
// lock and the state file says the full dump completed, the dump fails with
// 142228 after the library's 4 s; while it says the dump started, the log
// dump goes on and reaches the server.
TEST_F(BackupServerRoad, DISABLED_ALogDumpWaitsForACompletedFullDump)
{
    const std::string logdev = dir_ + "/sales.log", lock = tmp_ + "/ASE1_sales_full.lock";
    write_file(logdev, random_bytes(300000, 88675123u));
    write_file(dir_ + "/fixture", "logdevice sales " + logdev + "\n");
    const std::string ready = dir_ + "/held";
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        execlp("python3", "python3", "-c",
               "import fcntl,sys,time\nf=open(sys.argv[1],'w')\n"
               "fcntl.lockf(f,fcntl.LOCK_EX,1,0)\nopen(sys.argv[2],'w').close()\n"
               "time.sleep(600)\n",
               lock.c_str(), ready.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    struct stat st {};
    for (int i = 0; i < 6000 && stat(ready.c_str(), &st) != 0; ++i)
        usleep(10000);
    ASSERT_EQ(stat(ready.c_str(), &st), 0) << "python3 did not take the lock";
    const std::string state = tmp_ + "/ASE1_sales_full_state.txt";
    const std::string dump = "dump transaction sales to " + spec("sales", "", 1) + " ";
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));

    write_file(state, "full_dump_completed\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.exec(dump));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(said("syb_open: Unable to acquire a lock to verify whether a concurrent full "
                     "backup is running."))
        << all_messages() << log();
    EXPECT_TRUE(objects("SYBASE", "/ASE1", "/sales").empty());
    EXPECT_EQ(stat(lock.c_str(), &st), 0) << "the check took the lock file away";

    write_file(state, "full_dump_started\n");
    EXPECT_TRUE(client.exec(dump)) << all_messages() << log();
    const std::vector<ObjectDescriptor> found = objects("SYBASE", "/ASE1", "/sales");
    ASSERT_EQ(found.size(), 1u) << log();
    EXPECT_STREQ(found[0].objectInfo, "incr:0");
    EXPECT_STREQ(found[0].resourceType, "L");
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
}

// The server closes stripe 0 with the abort flag after its 30th block (the
// others run on): the dump fails and the aborted stripe is not committed.
TEST_F(BackupServerRoad, DISABLED_AnAbortedStripeIsNotCommitted)
{
    const std::string device = dir_ + "/pubs2.dev";
    write_file(device, random_bytes(3u << 20, 521288629u));
    write_file(dir_ + "/fixture", "device pubs2 " + device + "\nabort 30\n");
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));
    EXPECT_FALSE(client.exec(ase("dump", "pubs2", "4", 3)));
    EXPECT_TRUE(said("stripe 0: aborted after 30 blocks")) << all_messages() << log();
    EXPECT_TRUE(objects("SYBASE", "/ASE1", "/pubs2.1").empty());
}

// Two dumps at once in one server process, on two threads: the second
// opens after the first has written, and ends (its close the last the
// library saw for a moment) before the first writes on; both commit.
TEST_F(BackupServerRoad, DISABLED_TwoDumpsInOneServerNeverTearEachOtherDown)
{
    void *lib = dlopen(KRIXASEAPI, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto define = reinterpret_cast<syb_defineapi_fn>(dlsym(lib, "syb_defineapi"));
    auto open = reinterpret_cast<syb_open_fn>(dlsym(lib, "syb_open"));
    auto write = reinterpret_cast<syb_write_fn>(dlsym(lib, "syb_write"));
    auto close = reinterpret_cast<syb_close_fn>(dlsym(lib, "syb_close"));
    ASSERT_TRUE(define && open && write && close);
    struct Dump {
        std::string spec;
        char *archive[1];
        archive_server_record record;
        void *session = nullptr;
    };
    auto prepare = [&](Dump &d, const char *db) {
        d.spec = spec(db, "", 1);
        d.spec = d.spec.substr(1, d.spec.size() - 2);
        d.archive[0] = d.spec.data();
        std::memset(&d.record, 0, sizeof d.record);
        d.record.stripes = 1;
        d.record.dump_type = ARCHIVE_DUMP_DATABASE;
        std::snprintf(d.record.server, sizeof d.record.server, "ASE1");
        std::snprintf(d.record.database, sizeof d.record.database, "%s", db);
        d.record.archive = d.archive;
    };
    Dump first, second;
    prepare(first, "alpha");
    prepare(second, "beta");
    const std::string block = random_bytes(65536, 2463534242u);
    // Each dump's calls on a thread of its own, as the server's stripes:
    // the first waits between its halves while the second runs whole.
    std::promise<void> halfway, second_done;
    std::thread one([&] {
        archive_error_record e{};
        archive_block_sizes pair = {65536, 65536};
        define(0, 0, nullptr, pair);
        first.session = open(0, &first.record, ARCHIVE_MODE_DUMP, &e, nullptr);
        bool ok = first.session != nullptr;
        EXPECT_TRUE(ok) << e.text;
        for (int i = 0; ok && i < 20; ++i)
            ok = write(first.session, block.data(), block.size(), &e, nullptr) == 0;
        halfway.set_value();
        second_done.get_future().wait();
        for (int i = 0; ok && i < 20; ++i)
            ok = write(first.session, block.data(), block.size(), &e, nullptr) == 0;
        EXPECT_TRUE(ok) << e.text;
        if (first.session) {
            EXPECT_EQ(close(first.session, ok ? 0 : 1, &e, nullptr), 0) << e.text;
        }
    });
    halfway.get_future().wait();
    std::thread([&] {
        archive_error_record e{};
        second.session = open(0, &second.record, ARCHIVE_MODE_DUMP, &e, nullptr);
        bool ok = second.session != nullptr;
        EXPECT_TRUE(ok) << e.text;
        for (int i = 0; ok && i < 20; ++i)
            ok = write(second.session, block.data(), block.size(), &e, nullptr) == 0;
        EXPECT_TRUE(ok) << e.text;
        if (second.session) {
            EXPECT_EQ(close(second.session, ok ? 0 : 1, &e, nullptr), 0) << e.text;
        }
    }).join();
    second_done.set_value();
    one.join();
    for (const char *path : {"/alpha.1", "/beta.1"}) {
        const std::vector<ObjectDescriptor> found = objects("SYBASE", "/ASE1", path);
        ASSERT_EQ(found.size(), 1u) << path;
        EXPECT_STREQ(found[0].objectInfo, "full:1") << path;
    }
}

// Each dump's job ends with its outcome and what it stored: a committed
// stripe its save time, severity 10, its size in KiB, its one object and its
// save set; a stripe closed with the abort flag severity 50 and no save time.
// The job daemon asks for a credential that only an XBSA session's start
// gives the process, so a first dump opens the way.
TEST_F(BackupServerRoad, DISABLED_EachDumpsJobEndsWithItsOutcomeAndWhatItStored)
{
    void *lib = dlopen(KRIXASEAPI, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto open = reinterpret_cast<syb_open_fn>(dlsym(lib, "syb_open"));
    auto write = reinterpret_cast<syb_write_fn>(dlsym(lib, "syb_write"));
    auto close = reinterpret_cast<syb_close_fn>(dlsym(lib, "syb_close"));
    ASSERT_TRUE(open && write && close);
    const std::string block = random_bytes(65536, 2463534242u);
    struct Dump {
        std::string spec;
        char *archive[1];
        archive_server_record record;
    };
    auto prepare = [&](Dump &d, const char *db) {
        d.spec = spec(db, "", 1);
        d.spec = d.spec.substr(1, d.spec.size() - 2);
        d.archive[0] = d.spec.data();
        std::memset(&d.record, 0, sizeof d.record);
        d.record.stripes = 1;
        d.record.dump_type = ARCHIVE_DUMP_DATABASE;
        std::snprintf(d.record.server, sizeof d.record.server, "ASE1");
        std::snprintf(d.record.database, sizeof d.record.database, "%s", db);
        d.record.archive = d.archive;
    };
    // One dump of blocks blocks on a thread of its own (the job lives in
    // the thread's session block); close's result.
    auto dump = [&](const char *db, int blocks, int abort_flag) {
        Dump d;
        prepare(d, db);
        int closed = -2;
        std::thread([&] {
            archive_error_record e{};
            void *session = open(0, &d.record, ARCHIVE_MODE_DUMP, &e, nullptr);
            ASSERT_NE(session, nullptr) << e.text;
            for (int i = 0; i < blocks; ++i)
                ASSERT_EQ(write(session, block.data(), block.size(), &e, nullptr), 0) << e.text;
            closed = close(session, abort_flag, &e, nullptr);
        }).join();
        return closed;
    };
    // Open the whole time: the last close of the process ends its module
    // layer.
    Dump first;
    prepare(first, "alpha");
    archive_error_record e{};
    void *alpha = open(0, &first.record, ARCHIVE_MODE_DUMP, &e, nullptr);
    ASSERT_NE(alpha, nullptr) << e.text;
    struct Row {
        const char *db;
        int blocks, abort_flag, closed;
        const char *attrs;  // the end's attributes after "attrs=", a save time as "T"
    } const rows[] = {
        {"beta", 20, 0, 0,
         "completed savetime=T;completion severity=10;completion status=succeeded;"
         "data size=1280;file count=1;saveset name=SYBASE:/ASE1/beta.1"},
        {"gamma", 3, 1, 0,
         "completion severity=50;completion status=failed;data size=192;file count=1;"
         "saveset name=SYBASE:/ASE1/gamma.1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.db);
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        EXPECT_EQ(dump(row.db, row.blocks, row.abort_flag), row.closed);
        std::vector<std::string> ends;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("90\t", 0) == 0)
                ends.push_back(std::regex_replace(line.substr(line.find("attrs=") + 6),
                                                  std::regex("savetime=[1-9][0-9]*;"),
                                                  "savetime=T;"));
        EXPECT_EQ(ends, std::vector<std::string>{row.attrs}) << server_.read_file("jobd.log");
    }
    EXPECT_EQ(close(alpha, 0, &e, nullptr), 0) << e.text;
    EXPECT_EQ(objects("SYBASE", "/ASE1", "/beta.1").size(), 1u);
    EXPECT_TRUE(objects("SYBASE", "/ASE1", "/gamma.1").empty());
}

// A close that cannot finish its stripe fails it, and the dump: stripe 0 of
// a full dump cannot mark the state file another process holds locked (a
// waiting log dump would take a half-done dump for done), or the media
// daemon refuses the save set's end. Nothing of the stripe is committed and
// the state file keeps its line.
TEST_F(BackupServerRoad, DISABLED_AStripeWhoseCloseCannotFinishFailsTheDump)
{
    const std::string device = dir_ + "/pubs2.dev";
    write_file(device, random_bytes(300000, 2463534242u));
    write_file(dir_ + "/fixture", "device pubs2 " + device + "\n");
    const std::string state = tmp_ + "/ASE1_pubs2_full_state.txt";
    struct Row {
        const char *what;
        bool lock;
        const char *mmd;  // the media daemon's rules
    } const rows[] = {
        {"state file locked", true, ""},
        {"save set end refused", false, "status1 41 3005\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        write_file(state, "full_dump_started\n");
        ASSERT_TRUE(server_.write_file("mmd.conf", row.mmd));
        // The backup server is a process of its own: this one's record lock
        // keeps it out.
        const int fd = ::open(state.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        if (row.lock) {
            ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
        }
        write_file(dir_ + "/calls.log", "");
        OcsClient client;
        ASSERT_TRUE(client.open("ASE1"));
        EXPECT_FALSE(client.exec(ase("dump", "pubs2", "", 1)));
        ::close(fd);
        EXPECT_NE(log().find("error: stripe 0: syb_close: "), std::string::npos) << log();
        EXPECT_TRUE(objects("SYBASE", "/ASE1", "/pubs2.1").empty());
        if (row.lock) {
            EXPECT_EQ(testutil::read_file(state), "full_dump_started\n");
        }
    }
}

// Without a parameter file (the settings from the backup server's own
// environment) the last stripe's close files the stripe summary in a save
// set of its own: a summary whose start the server refuses (the third
// start, after the two stripes') fails the last stripe's close, and the
// dump.
TEST_F(BackupServerRoad, DISABLED_ARefusedStripeSummaryFailsTheDump)
{
    const std::string device = dir_ + "/pubs2.dev";
    write_file(device, random_bytes(300000, 2463534242u));
    write_file(dir_ + "/fixture", "device pubs2 " + device + "\n");
    ASSERT_TRUE(server_.write_file("mmd.conf", "starterr 55000 1 2\n"));
    for (const char *name : {"QVR_SERVER", "QVR_CLIENT"})
        setenv(name, "localhost", 1);
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));
    const std::string stripe = "\"qvrsyb::pubs2..4.2.\"";
    EXPECT_FALSE(client.exec("dump database pubs2 to " + stripe + " stripe on " + stripe + " "));
    for (const char *name : {"QVR_SERVER", "QVR_CLIENT"})
        unsetenv(name);
    const std::string calls = log();
    EXPECT_NE(calls.find("backupserver: stripe 0 blocks 38\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("error: stripe 1: syb_close: "), std::string::npos) << calls;
    EXPECT_NE(calls.find("save start refused"), std::string::npos) << calls;
    EXPECT_TRUE(said("8009 Error encountered by Backup Server.")) << all_messages();
}

TEST(BackupServerPrivate, JobEnds)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_EachDumpsJobEnds*");
}
TEST(BackupServerPrivate, CloseCannotFinish)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_AStripeWhoseClose*");
}
TEST(BackupServerPrivate, RefusedStripeSummary)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_ARefusedStripeSummary*");
}
TEST(BackupServerPrivate, TwoDumpsInOneServer)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_TwoDumpsInOneServer*");
}
TEST(BackupServerPrivate, AbortedStripe)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_AnAbortedStripe*");
}
TEST(BackupServerPrivate, LogDumpBesideAFullDump)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_ALogDump*");
}
TEST(BackupServerPrivate, TwoStripes)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_TwoStripes*");
}
TEST(BackupServerPrivate, FailedEndOfTheIqData)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_AFailedEndOfTheIqData*");
}
TEST(BackupServerPrivate, AnotherName)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_AnotherName*");
}

TEST(BackupServerPrivate, Iq)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_Iq*");
}
TEST(BackupServerPrivate, CancelAndFlag)
{
    qvrsimd_test::expect_private_run_passes("BackupServerRoad.DISABLED_CancelAndFlag*");
}

// A specifier or env file the double cannot use fails the statement with the
// backup server's message and 8009, before any XBSA session; a load leaves
// the device as it was.
TEST_F(BackupServerBase, BadSpecifierOrEnvFileFailsWithAClearMessage)
{
    const std::string device = dir_ + "/pubs2.dev";
    write_file(device, "the device as it was");
    write_file(tmp_ + "/nopid.txt", "QVR_CLIENT=localhost\nQVR_SERVER=localhost\n");
    // XBSA refuses the session's start on this value.
    write_file(tmp_ + "/badcompression.txt", common_env() + "QVR_COMPRESSION=maybe\n");
    // Three pass phrases whose room (10 more each) is beyond the 12287 of an
    // entry, though their text is not.
    const std::string phrase = "QVR_ENCRYPTION_PHRASES=" + std::string(4090, 'p') + "\n";
    write_file(tmp_ + "/longphrase.txt", common_env() + phrase + phrase + phrase);
    write_file(dir_ + "/fixture", "device pubs2 " + device + "\ndevice salesdb " + device + "\n");
    struct Row {
        std::string statement, text;
    } const rows[] = {
        {"dump database pubs2 to \"qvrsyb::pubs2..4.x." + env_file_ + "\"",
         "unable to parse stripe specifier."},
        {"dump database pubs2 to \"qvrsyb::pubs2..4.." + env_file_ + "\"",
         "unable to parse stripe specifier."},
        {"dump database pubs2 to \"qvrsyb::pubs2.1700000000.4.1." + env_file_ + "\"",
         "time stamps are not valid for dump commands."},
        {"load database pubs2 from \"qvrsyb::pubs2.17a0.4.1." + env_file_ + "\"",
         "The time stamp \"17a0\" has non digits in it."},
        {"dump database pubs2 to \"qvrsyb::pubs2..4.1." + dir_ + "/none.txt\"",
         "unable to parse stripe specifier."},
        {"dump database pubs2 to \"qvrsyb::pubs2..4.1." + tmp_ + "/nopid.txt\"",
         "unable to create environment variables."},
        {"dump database pubs2 to \"qvrsyb::pubs2..4.1." + tmp_ + "/badcompression.txt\"",
         "Error: invalid environment variable supplied."},
        {"dump database pubs2 to \"qvrsyb::pubs2..4.1." + tmp_ + "/longphrase.txt\"",
         "unable to create environment variables."},
        {"BACKUP DATABASE to 'qvriq::salesdb..0.x." + iq_env_file_ + "'",
         "The backup level is invalid."},
        {"BACKUP DATABASE to 'qvriq::salesdb..y.0." + iq_env_file_ + "'",
         "The selective type is invalid."},
        {"BACKUP DATABASE to 'qvriq::salesdb.1700000000.0.0." + iq_env_file_ + "'",
         "The backup command does not expect a timestamp."},
        {"RESTORE DATABASE 'salesdb' FROM 'qvriq::salesdb.17a0.0.0." + iq_env_file_ + "'",
         "The timestamp '17a0' includes non-digits."},
        {"BACKUP DATABASE to 'qvriq::salesdb..0.0." + dir_ + "/none.txt'",
         "Unable to parse the stripe specifier."},
    };
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.statement);
        {
            std::lock_guard<std::mutex> g(messages_lock);
            messages.clear();
        }
        EXPECT_FALSE(client.exec(row.statement));
        EXPECT_TRUE(
            said("0 Backup Server: 4.188.1.1: Archive API error: stripe 0: syb_open: " + row.text))
            << all_messages() << log();
        EXPECT_TRUE(said("8009 Error encountered by Backup Server.")) << all_messages();
        EXPECT_EQ(testutil::read_file(device), "the device as it was");
    }
}

// A failure of a stripe that has a session is appended to the applications'
// error log, in a logs directory made for it when missing; a specifier
// refused before any session leaves nothing there.
TEST_F(BackupServerBase, ASessionsFailureIsAppendedToTheErrorLog)
{
    const std::string logs = root_ + "/qvr/apps/logs";
    ASSERT_EQ(rmdir(logs.c_str()), 0);
    write_file(tmp_ + "/nopid.txt", "QVR_CLIENT=localhost\nQVR_SERVER=localhost\n");
    write_file(dir_ + "/pubs2.dev", "the device");
    write_file(dir_ + "/fixture", "device pubs2 " + dir_ + "/pubs2.dev\n");
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));
    EXPECT_FALSE(client.exec("dump database pubs2 to \"qvrsyb::pubs2..4.x." + env_file_ + "\""));
    EXPECT_FALSE(
        client.exec("dump database pubs2 to \"qvrsyb::pubs2..4.1." + tmp_ + "/nopid.txt\""));
    const std::string text = testutil::read_file(logs + "/xbsa.messages");
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex("libkrixaseapi error: [^\n]+: unable to create environment variables\\.\n\n")))
        << text;
}

// A backup statement without a device line is only recorded, as before.
TEST_F(BackupServerBase, AStatementWithoutADeviceIsOnlyRecorded)
{
    write_file(dir_ + "/fixture", "");
    OcsClient client;
    ASSERT_TRUE(client.open("ASE1"));
    EXPECT_TRUE(client.exec(ase("dump", "master", "1", 1)));
    EXPECT_EQ(log().find("backupserver"), std::string::npos) << log();
}

// The archive library and the double answer the block size of the calling
// thread's pair, moved into it by SYB_MAX_IOSIZE; a thread that defined
// nothing gets -1.
TEST(ArchiveQuery, BlockSizeFollowsTheThreadsPairAndSybMaxIosize)
{
    for (const std::string &path :
         {std::string(KRIXASEAPI), std::string(FAKEOCS_DIR) + "/archdouble.so"}) {
        SCOPED_TRACE(path);
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto define = reinterpret_cast<syb_defineapi_fn>(dlsym(lib, "syb_defineapi"));
        auto query = reinterpret_cast<syb_queryapi_fn>(dlsym(lib, "syb_queryapi"));
        ASSERT_TRUE(define && query);
        struct Row {
            const char *iosize;  // none: unset
            int32_t block;
        } const rows[] = {{nullptr, 65536},
                          {"1024", 65536},
                          {"131072", 131072},
                          {"4194304", 1048576}};
        archive_block_sizes pair = {65536, 1048576};
        EXPECT_EQ(define(0, 0, nullptr, pair), 0);
        for (const Row &row : rows) {
            SCOPED_TRACE(row.iosize ? row.iosize : "unset");
            if (row.iosize)
                setenv("SYB_MAX_IOSIZE", row.iosize, 1);
            else
                unsetenv("SYB_MAX_IOSIZE");
            archive_query_record q;
            std::memset(&q, 0, sizeof q);
            q.flags = 0x40;
            query(&q);
            EXPECT_EQ(q.version, ARCHIVE_API_VERSION);
            EXPECT_EQ(q.word, 200);
            EXPECT_STREQ(q.vendor, "Ostrel");
            EXPECT_EQ(q.flags, 0x41u);
            EXPECT_EQ(q.block_size, row.block);
        }
        unsetenv("SYB_MAX_IOSIZE");
        archive_query_record other{};
        std::thread([&] { query(&other); }).join();
        EXPECT_EQ(other.block_size, -1);
        dlclose(lib);
    }
}

// The IQ archive library answers the same record, its flag bit set beside
// the host's own bits.
TEST(ArchiveQuery, TheIqLibraryNamesItsVersionVendorAndFlag)
{
    void *lib = dlopen(KRIXIQAPI, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto query = reinterpret_cast<syb_queryapi_fn>(dlsym(lib, "syb_queryapi"));
    ASSERT_NE(query, nullptr);
    archive_query_record q;
    std::memset(&q, 0, sizeof q);
    q.flags = 0x40;
    query(&q);
    EXPECT_EQ(q.version, ARCHIVE_API_VERSION);
    EXPECT_EQ(q.word, 200);
    EXPECT_STREQ(q.vendor, "Ostrel");
    EXPECT_EQ(q.flags, 0x41u);
    dlclose(lib);
}

// A host that hands no session back gets a failure from each data call of
// the archive library it loads, ASE's or IQ's.
TEST(ArchiveCalls, NoSessionFailsEachDataCall)
{
    for (const char *path : {KRIXASEAPI, KRIXIQAPI}) {
        SCOPED_TRACE(path);
        void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto read = reinterpret_cast<syb_read_fn>(dlsym(lib, "syb_read"));
        auto write = reinterpret_cast<syb_write_fn>(dlsym(lib, "syb_write"));
        auto close = reinterpret_cast<syb_close_fn>(dlsym(lib, "syb_close"));
        ASSERT_TRUE(read && write && close);
        char byte = 0;
        archive_error_record record{};
        EXPECT_EQ(write(nullptr, &byte, 1, &record, nullptr), -1);
        EXPECT_EQ(read(nullptr, &byte, 1, &record, nullptr), -1);
        EXPECT_EQ(close(nullptr, 0, &record, nullptr), -1);
        dlclose(lib);
    }
}

// The library specifier as the backup libraries split it.
TEST(ArchiveSpecifier, FieldsSplitAsTheLibrariesReadThem)
{
    struct Row {
        const char *text;
        int iq, result;
        const char *database, *time, *index, *count, *selective, *env;
    } const rows[] = {
        {"qvrsyb::sales..3.2./tmp/sybtmp_1.txt", 0, 0, "sales", "", "3", "2", "",
         "/tmp/sybtmp_1.txt"},
        {"qvrsyb::'sa.les'..3.2./e", 0, 0, "sa.les", "", "3", "2", "", "/e"},
        {"qvrsyb::sales..3.x./e", 0, -6, "sales", "", "3", "x", "", "/e"},
        {"qvrsyb::sales..3../e", 0, -6, "sales", "", "3", "", "", "/e"},
        {"qvrsyb::sales.2020.3.1./e", 0, 0, "sales", "2020", "3", "1", "", "/e"},
        {"qvrsyb::sales.20a0.3.1./e", 0, -3, "sales", "20a0", "3", "1", "", "/e"},
        {"qvrsyb::sales", 0, -6, "sales", "", "", "", "", ""},
        {"sales..3.2./e\"", 0, 0, "sales", "", "3", "2", "", "/e"},
        {"qvriq::salesdb..0.10./opt/app/tmp/iq_4242_1700000000.tmp", 1, 0, "salesdb", "", "", "10",
         "0", "/opt/app/tmp/iq_4242_1700000000.tmp"},
        {"qvriq::salesdb..0../e", 1, -2, "salesdb", "", "", "", "0", "/e"},
        {"qvriq::salesdb...0./e", 1, -6, "salesdb", "", "", "0", "", "/e"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        ad_specifier s;
        EXPECT_EQ(ad_parse_specifier(row.text, row.iq, &s), row.result);
        EXPECT_STREQ(s.database, row.database);
        EXPECT_STREQ(s.time, row.time);
        EXPECT_STREQ(s.index, row.index);
        EXPECT_STREQ(s.count, row.count);
        EXPECT_STREQ(s.selective, row.selective);
        EXPECT_STREQ(s.env_path, row.env);
    }
    ad_specifier s;
    const std::string longer = "qvrsyb::" + std::string(300, 'd') + "..1.1./e";
    EXPECT_EQ(ad_parse_specifier(longer.c_str(), 0, &s), 0);
    EXPECT_EQ(std::string(s.database), std::string(AD_DB_SIZE - 1, 'd'));
}

// The env file: entries split at the first "=", blank and malformed lines
// skipped, a line beyond 6143 characters refused.
TEST(ArchiveEnvFile, EntriesAsTheLibrariesReadThem)
{
    const std::string text =
        "QVR_CLIENT=localhost\n\n  \nno equals\n=novalue\nnoname=\n"
        "QVR_SAVESET_NAME = \"SYBASE:/ASE1\" \nsybase_db_name_4=a=b\nQVR_CLIENT=again\r\n";
    ad_env env;
    ASSERT_EQ(ad_env_parse(text.data(), text.size(), &env), AD_ENV_OK);
    ASSERT_EQ(env.count, 4u);
    EXPECT_STREQ(ad_env_get(&env, "QVR_CLIENT"), "localhost");
    EXPECT_STREQ(ad_env_get(&env, "QVR_SAVESET_NAME"), "SYBASE:/ASE1");
    EXPECT_STREQ(ad_env_get(&env, "sybase_db_name_4"), "a=b");
    EXPECT_STREQ(env.entries[3].value, "again");
    EXPECT_EQ(ad_env_get(&env, "noname"), nullptr);
    ad_env_free(&env);

    for (size_t length : {size_t{AD_ENV_LINE_MAX}, size_t{AD_ENV_LINE_MAX + 1}}) {
        const std::string line = "A=" + std::string(length - 2, 'v') + "\n";
        EXPECT_EQ(ad_env_parse(line.data(), line.size(), &env),
                  length > AD_ENV_LINE_MAX ? AD_ENV_LONG_LINE : AD_ENV_OK);
        EXPECT_EQ(env.count, length > AD_ENV_LINE_MAX ? 0u : 1u);
        ad_env_free(&env);
    }
    EXPECT_EQ(ad_env_read("/nonexistent/env", &env), AD_ENV_UNREADABLE);
    EXPECT_EQ(ad_env_read("", &env), AD_ENV_UNREADABLE);
}

// The statements the scripted server hands to its backup server.
TEST(BackupStatement, DumpLoadBackupAndRestoreAreRecognised)
{
    struct Row {
        const char *text;
        int recognised, load, iq, log, type;
        const char *database;
        int stripes;
        const char *until = "";
        const char *log_path = "";
    } const rows[] = {
        {"dump database pubs2 to \"qvrsyb::pubs2..4.2./e\" stripe on \"qvrsyb::pubs2..4.2./e\" with passwd = "
         "\"x\", verify = header ",
         1, 0, 0, 0, 1, "pubs2", 2},
        {"dump transaction sales to \"qvrsyb::sales..5.1./e\" with no_truncate ", 1, 0, 0, 1, 0,
         "sales", 1},
        {"dump database pubs2 cumulative to \"qvrsyb::pubs2..4.1./e\" ", 1, 0, 0, 0, 2, "pubs2", 1},
        {"load database pubs3 from \"qvrsyb::pubs2.1700000000.4.1./e\" ", 1, 1, 0, 0, 1, "pubs3",
         1},
        {"load transaction pubs2 from \"qvrsyb::pubs2..4.1./e\" with until_time = \"2024-01-01 00:00:00\" ",
         1, 1, 0, 1, 0, "pubs2", 1, "2024-01-01 00:00:00"},
        {"BACKUP DATABASE READWRITE FILES ONLY INCREMENTAL SINCE FULL to 'qvriq::db..1.1./e' ", 1,
         0, 1, 0, 4, "", 1},
        {"BACKUP DATABASE INCREMENTAL to 'qvriq::db..0.10./e' to 'qvriq::db..0.10./e' ", 1, 0, 1, 0,
         3, "", 2},
        {"RESTORE DATABASE 'sales''db' FROM 'qvriq::sales''db..0.0./e' OVERWRITE EXISTING ", 1, 1,
         1, 0, 1, "sales'db", 1},
        {"RESTORE DATABASE 'salesdb' FROM 'qvriq::salesdb..0.0./e' RECOVER UNTIL TIMESTAMP "
         "'2026-01-02 03:04:05' USING LOG PATH '/iq/logs/temp' ",
         1, 1, 1, 0, 1, "salesdb", 1, "", "/iq/logs/temp"},
        {"BACKUP DATABASE POINT IN TIME RECOVERY LOGS ONLY to '/var/iq/logs' ", 0, 0, 0, 0, 0, "",
         0},
        {"dump database pubs2 to \"/var/dumps/pubs2\" ", 0, 0, 0, 0, 0, "", 0},
        {"dump database pubs2 to ", 0, 0, 0, 0, 0, "", 0},
        {"select db_name()", 0, 0, 0, 0, 0, "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        fo_backup_statement b;
        EXPECT_EQ(fo_parse_backup_statement(row.text, &b), row.recognised);
        EXPECT_EQ(b.load, row.load);
        EXPECT_EQ(b.iq, row.iq);
        EXPECT_EQ(b.log, row.log);
        EXPECT_EQ(b.dump_type, row.type);
        EXPECT_STREQ(b.database, row.database);
        EXPECT_EQ(b.stripes, row.stripes);
        EXPECT_STREQ(b.until_time, row.until);
        EXPECT_STREQ(b.log_path, row.log_path);
    }
}

}  // namespace
