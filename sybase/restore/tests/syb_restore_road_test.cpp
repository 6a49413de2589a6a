// krixsybrestore as a program against the stand-in server and the stand-in
// Open Client libraries: krixsave dumps a database in stripes through the
// archive double, krixsybrestore finds the backup in the index and sends the
// load statements, and the stand-in backup server loads the device back.
// Runs inside a private network namespace, where the stand-in owns the port
// mapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qvr/lib/rap/locators.h"
#include "backup/sybase/syb_index.h"
#include "qvr/lib/savestream/ntattr.h"
#include "sybase/syb_bsa.h"
#include "xbsa/qxbsa_current.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"
#include "testutil/xbsa_query.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

class SybRestoreRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside SybRestoreRoadPrivate only";
        dir_ = testutil::make_temp_dir("sybrestore.");
        // The product root of this run alone: the backup locks and state files
        // (<instance>_<db>_full.lock) of parallel runs would collide under /qvr.
        setenv("QVR_DIR_PATH", (dir_ + "/qvr").c_str(), 1);
        for (const std::string &d : {std::string(find_qvrapps_logsdir().shown()),
                                     std::string(find_qvrapps_tmpdir().shown())}) {
            for (size_t at = 1; (at = d.find('/', at)) != std::string::npos; ++at)
                mkdir(d.substr(0, at).c_str(), 0755);
            mkdir(d.c_str(), 01777);
        }
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        fixture_ = dir_ + "/fixture";
        log_ = dir_ + "/ocs.log";
        device_ = dir_ + "/sales.dev";
        write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                         "db master 1 0 0 0 0\ndb sales 5 0 0 0 0\ndevice sales " +
                             device_ + "\n");
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The Open Client libraries the stand-in provides, by the variables the
    // session layer reads.
    std::string ocs_env() const
    {
        std::string env = "FAKEOCS_FIXTURE='" + fixture_ + "' FAKEOCS_LOG='" + log_ + "'";
        for (const char *name : {"INTL", "COMN", "TCL", "CS", "CT"}) {
            std::string lower = name;
            for (char &c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            env += std::string(" OCS_LIB") + name + "=" FAKEOCS_DIR "/libsyb" + lower + "64.so";
        }
        return env;
    }
    Outcome run(const std::string &program, const std::string &args)
    {
        const std::string out = testproc::command_output("cd '" + dir_ + "' && env " + ocs_env() +
                                                         " " + program + " " + args +
                                                         " >run.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/run.out");
        return o;
    }
    Outcome dump(int stripes)
    {
        const std::string cfg = write("syb.cfg",
                                      "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                      "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                          dir_ +
                                          "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                          "\nQVR_PARALLELISM = " +
                                          std::to_string(stripes) + "\n");
        return run(KRIXSAVE,
                   "-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1/sales");
    }
    std::vector<std::string> ocs(const std::string &prefix) const
    {
        std::vector<std::string> lines;
        std::istringstream in(testutil::read_file(log_));
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line);
        return lines;
    }
    static std::string sha(const std::string &path)
    {
        return testutil::run_output("sha256sum < '" + path + "'");
    }
    std::string random_bytes(size_t size, unsigned seed)
    {
        std::string bytes(size, '\0');
        for (char &c : bytes)
            c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        return bytes;
    }
    // The directory entries owner SYBASE holds under space "/", oldest
    // first: each one's object information and the names it lists.
    std::vector<std::pair<std::string, std::vector<std::string>>> directories(const char *space)
    {
        ObjectOwner owner{};
        set_up_obj_owner(&owner, "SYBASE", nullptr, 1);
        std::vector<std::string> all = {"QVR_SERVER=localhost", "QVR_CLIENT=localhost"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        SecurityToken token = "";
        BSA_Handle handle = 0;
        std::vector<std::pair<time_t, std::pair<std::string, std::vector<std::string>>>> found;
        if (BSAInit(&handle, &token, &owner, env.data()) != 0)
            return {};
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "SYBASE");
        snprintf(q.objectName.objectSpaceName, 1024, "%s", space);
        snprintf(q.objectName.pathName, 1024, "/");
        q.copyType = BSACopyType_BACKUP;
        q.objectType = BSAObjectType_DIRECTORY;
        ObjectDescriptor d{};
        int rc = BSAQueryObject(handle, &q, &d);
        while (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA) {
            uint32_t length = 0;
            unsigned char *data = nullptr;
            std::vector<std::string> names;
            if (_qxbsa_get_opaque_data(reinterpret_cast<qxbsa_session_t *>(handle), &length,
                                       &data) == 0) {
                dosdirentry *list = nullptr;
                char err[256] = "";
                if (syb_decode_dir_entries(reinterpret_cast<const char *>(data), length, &list, err,
                                           sizeof err) == 0)
                    for (const dosdirentry *e = list; e; e = e->next)
                        names.push_back(e->name ? e->name : "");
                syb_free_dir_entries(&list);
            }
            std::free(data);
            found.push_back({mktime(&d.createTime), {d.objectInfo, names}});
            if (rc == BSA_RC_NO_MORE_DATA)
                break;
            rc = BSAGetNextQueryObject(handle, &d);
        }
        BSATerminate(handle);
        std::stable_sort(found.begin(), found.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (auto &f : found)
            out.push_back(f.second);
        return out;
    }
    qvrsimd_test::Proc server_;
    std::string dir_, fixture_, log_, device_;
};

// The headline: a full dump of sales in 3 stripes, then the restore of
// SYBASE:/ASE1/sales: one load statement naming the library specifier for
// each stripe, the device back byte for byte, the database online, the
// flag file and env file gone.
TEST_F(SybRestoreRoad, DISABLED_AStripedFullDumpLoadsBack)
{
    write("sales.dev", random_bytes((3u << 20) + 1234, 11));
    const std::string want = sha(device_);
    const Outcome d = dump(3);
    ASSERT_EQ(d.status, 0) << d.output;
    write("sales.dev", "overwritten");
    const Outcome r = run(KRIXSYBRESTORE, "-U sa -P 'pw\"x' -s localhost -c localhost "
                                          "SYBASE:/ASE1/sales");
    EXPECT_EQ(r.status, 0) << r.output << testutil::read_file(log_);
    const std::vector<std::string> loads = ocs("sql load database sales");
    ASSERT_EQ(loads.size(), 1u) << testutil::read_file(log_);
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(
            loads[0], found,
            std::regex("from (\"qvrsyb::sales\\.[0-9]+\\.5\\.3\\.[^\"]*sybtmp_[0-9]+\\.txt\")"));
        return found;
    }();
    ASSERT_EQ(m.size(), 2u) << loads[0];
    const std::string spec = m[1];
    EXPECT_EQ(loads[0], "sql load database sales from " + spec + " stripe on " + spec +
                            " stripe on " + spec + " ");
    EXPECT_EQ(sha(device_), want);
    EXPECT_EQ(ocs("sql online database sales").size(), 1u) << testutil::read_file(log_);
    // The restore's own job (kind 3) is registered at the job daemon and ends
    // succeeded: the run is not left without its job.
    const std::string jobs = server_.read_file("jobd.log");
    std::smatch job;
    ASSERT_TRUE(std::regex_search(jobs, job,
                                  std::regex("\ttype=3\t[^\n]*name=krixsybrestore\n230\t[^\n]*"
                                             "job id=([0-9]+)\n")))
        << jobs;
    EXPECT_NE(jobs.find("90\tjob=" + job[1].str() +
                        "\treqid=0\tattrs=completion severity=10;completion status=succeeded"),
              std::string::npos)
        << jobs;
    EXPECT_NE(jobs.find("70\texit=0\tjob=" + job[1].str() + "\t"), std::string::npos) << jobs;
    // The run names the backup it loads by its level and local save time.
    const time_t saved = static_cast<time_t>(std::stoll(spec.substr(spec.find("sales.") + 6)));
    struct tm local {};
    char when[64] = "";
    ASSERT_NE(asctime_r(localtime_r(&saved, &local), when), nullptr);
    EXPECT_NE(r.output.find(std::string("the 'full' backup performed at ") + when),
              std::string::npos)
        << r.output;
    // The password reached the login whole, and no log or message holds it.
    EXPECT_FALSE(ocs("login server=ASE1 user=sa").empty()) << testutil::read_file(log_);
    EXPECT_EQ(r.output.find("pw\"x"), std::string::npos) << r.output;
    // This run's env file and flag file are gone (other runs may share the
    // directory).
    const std::string env = spec.substr(spec.find("./") + 1, spec.size() - spec.find("./") - 2);
    const std::string pid = env.substr(env.rfind("sybtmp_") + 7,
                                       env.rfind(".txt") - env.rfind("sybtmp_") - 7);
    EXPECT_EQ(env.rfind(std::string(find_qvrapps_tmpdir().shown()) + "/sybtmp_", 0), 0u) << env;
    EXPECT_EQ(access(env.c_str(), F_OK), -1) << env;
    EXPECT_EQ(
        access((std::string(find_qvrapps_tmpdir().shown()) + "/syb_flag_" + pid + ".tmp").c_str(),
               F_OK),
        -1);
    // With -k the loaded database is checked, and the check's answer told.
    const std::string fixture = testutil::read_file(fixture_);
    const struct {
        const char *fault, *message;
    } rows[] = {
        {"", "Consistency check for the database sales on server ASE1 is successful."},
        {"fail 2540 16 dbcc checkalloc(sales)\n",
         "The consistency check for the database sales in instance ASE1 failed."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        write("fixture", fixture + row.fault);
        const Outcome k = run(KRIXSYBRESTORE,
                              "-k -U sa -s localhost -c localhost SYBASE:/ASE1/sales");
        EXPECT_NE(k.output.find(row.message), std::string::npos) << k.output;
    }
}

// An index whose lookup of the backups fails: the restore says so, never
// that there is no backup; no load runs and the device keeps its bytes.
TEST_F(SybRestoreRoad, DISABLED_AListingThatFailsLoadsNothing)
{
    write("sales.dev", random_bytes((1u << 20) + 99, 13));
    ASSERT_EQ(dump(1).status, 0);
    write("sales.dev", "the live device");
    unlink(log_.c_str());
    ASSERT_TRUE(server_.write_file("indexd.conf", "error 5 55000 1\n"));
    const Outcome r = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost SYBASE:/ASE1/sales");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("The index daemon refuses the call."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("No backup was found"), std::string::npos) << r.output;
    EXPECT_TRUE(ocs("sql load database").empty()) << r.output << testutil::read_file(log_);
    EXPECT_EQ(testutil::read_file(device_), "the live device");
    // The fault spent, the same restore loads.
    const Outcome again = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost SYBASE:/ASE1/sales");
    EXPECT_EQ(again.status, 0) << again.output << testutil::read_file(log_);
}

// Database concurrency: two databases restored by the driver's job pool,
// each job with a login and an XBSA session of its own.
TEST_F(SybRestoreRoad, DISABLED_TwoDatabasesOnThePool)
{
    const std::string pubs = dir_ + "/pubs2.dev";
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db pubs2 4 0 0 0 0\ndb sales 5 0 0 0 0\ndevice sales " +
                         device_ + "\ndevice pubs2 " + pubs + "\n");
    write("sales.dev", random_bytes((1u << 20) + 5, 21));
    write("pubs2.dev", random_bytes((1u << 20) + 7, 22));
    const std::string want_sales = sha(device_), want_pubs = sha(pubs);
    ASSERT_EQ(dump(1).status, 0);
    const std::string cfg = write("both.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                      dir_ +
                                      "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                      "\nQVR_PARALLELISM = 1\n");
    ASSERT_EQ(run(KRIXSAVE,
                  "-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1/pubs2")
                  .status,
              0);
    write("sales.dev", "overwritten");
    write("pubs2.dev", "overwritten");
    unlink(log_.c_str());
    const std::string rcfg = write("restore.cfg",
                                   "QVR_PARALLELISM = 2\nQVR_CONCURRENCY_MODE = database\n");
    const Outcome r = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost -z " + rcfg +
                                              " SYBASE:/ASE1/sales SYBASE:/ASE1/pubs2");
    EXPECT_EQ(r.status, 0) << r.output << testutil::read_file(log_);
    EXPECT_EQ(ocs("login server=ASE1 user=sa").size(), 3u) << testutil::read_file(log_);
    EXPECT_EQ(ocs("sql load database sales").size(), 1u);
    EXPECT_EQ(ocs("sql load database pubs2").size(), 1u);
    EXPECT_EQ(sha(device_), want_sales);
    EXPECT_EQ(sha(pubs), want_pubs);
}

// Four databases of four stripes each on a pool of four: each worker logs
// in on its own and loads one database's chain of four stripes, every
// device back byte for byte.
TEST_F(SybRestoreRoad, DISABLED_FourWorkersRunFourStripeChains)
{
    const std::vector<std::string> dbs = {"sales", "pubs2", "pubs3", "audit"};
    std::string fixture = "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n";
    for (size_t i = 0; i < dbs.size(); ++i)
        fixture += "db " + dbs[i] + " " + std::to_string(5 + i) + " 0 0 0 0\n";
    for (const std::string &db : dbs)
        fixture += "device " + db + " " + dir_ + "/" + db + ".dev\n";
    write("fixture", fixture);
    std::vector<std::string> want;
    for (size_t i = 0; i < dbs.size(); ++i) {
        write(dbs[i] + ".dev", random_bytes((1u << 20) + 11 * i + 3, 31 + unsigned(i)));
        want.push_back(sha(dir_ + "/" + dbs[i] + ".dev"));
    }
    const std::string cfg = write("four.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                      dir_ +
                                      "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                      "\nQVR_PARALLELISM = 4\n");
    for (const std::string &db : dbs) {
        const Outcome d = run(KRIXSAVE, "-L -T Sybase -s localhost -c localhost -z " + cfg +
                                            " SYBASE:/ASE1/" + db);
        ASSERT_EQ(d.status, 0) << db << ": " << d.output;
    }
    for (const std::string &db : dbs)
        write(db + ".dev", "overwritten");
    unlink(log_.c_str());
    const std::string rcfg = write("restore.cfg",
                                   "QVR_PARALLELISM = 4\nQVR_CONCURRENCY_MODE = database\n");
    std::string operands;
    for (const std::string &db : dbs)
        operands += " SYBASE:/ASE1/" + db;
    const Outcome r = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost -z " + rcfg + operands);
    EXPECT_EQ(r.status, 0) << r.output << testutil::read_file(log_);
    EXPECT_EQ(ocs("login server=ASE1 user=sa").size(), 5u) << testutil::read_file(log_);
    for (size_t i = 0; i < dbs.size(); ++i) {
        SCOPED_TRACE(dbs[i]);
        const std::vector<std::string> loads = ocs("sql load database " + dbs[i] + " ");
        ASSERT_EQ(loads.size(), 1u) << testutil::read_file(log_);
        size_t stripes = 0;
        for (size_t at = 0;
             (at = loads[0].find("\"qvrsyb::" + dbs[i] + ".", at)) != std::string::npos; ++at)
            ++stripes;
        EXPECT_EQ(stripes, 4u) << loads[0];
        EXPECT_EQ(sha(dir_ + "/" + dbs[i] + ".dev"), want[i]);
        EXPECT_EQ(ocs("sql online database " + dbs[i]).size(), 1u);
    }
}

// A whole instance: krixsave dumps every database of ASE1 and records
// their names in the instance's directory; krixsybrestore reads that list
// back, loads model first, passes master over (126500) and loads the rest,
// each device back byte for byte.
TEST_F(SybRestoreRoad, DISABLED_AWholeInstanceLoadsBack)
{
    const std::string model = dir_ + "/model.dev", pubs = dir_ + "/pubs2.dev",
                      master = dir_ + "/master.dev";
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db master 1 0 0 0 0\ndb model 3 0 0 0 0\ndb pubs2 4 0 0 0 0\n"
                     "db sales 5 0 0 0 0\ndevice sales " +
                         device_ + "\ndevice pubs2 " + pubs + "\ndevice model " + model +
                         "\ndevice master " + master + "\n");
    write("sales.dev", random_bytes((1u << 20) + 5, 31));
    write("pubs2.dev", random_bytes((1u << 20) + 7, 32));
    write("model.dev", random_bytes(70000, 33));
    write("master.dev", random_bytes(80000, 34));
    const std::string want_sales = sha(device_), want_pubs = sha(pubs), want_model = sha(model);
    const std::string cfg = write("inst.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                      dir_ +
                                      "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                      "\nQVR_PARALLELISM = 1\n");
    const Outcome d = run(KRIXSAVE,
                          "-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1");
    ASSERT_EQ(d.status, 0) << d.output << testutil::read_file(log_);
    for (const char *name : {"sales.dev", "pubs2.dev", "model.dev", "master.dev"})
        write(name, "overwritten");
    unlink(log_.c_str());
    const Outcome r = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost SYBASE:/ASE1");
    EXPECT_EQ(r.status, 0) << r.output << testutil::read_file(log_);
    EXPECT_NE(r.output.find("Master database will not be loaded."), std::string::npos) << r.output;
    std::vector<std::string> loads;
    for (const std::string &line : ocs("sql load database "))
        loads.push_back(line.substr(18, line.find(' ', 18) - 18));
    ASSERT_FALSE(loads.empty()) << testutil::read_file(log_);
    EXPECT_EQ(loads.front(), "model");
    std::sort(loads.begin() + 1, loads.end());
    EXPECT_EQ(loads, (std::vector<std::string>{"model", "pubs2", "sales"}));
    EXPECT_EQ(sha(device_), want_sales);
    EXPECT_EQ(sha(pubs), want_pubs);
    EXPECT_EQ(sha(model), want_model);
    EXPECT_EQ(testutil::read_file(master), "overwritten");
    // A database of the backup that the destination lacks fails the run, by name.
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db master 1 0 0 0 0\ndb model 3 0 0 0 0\ndb sales 5 0 0 0 0\n"
                     "device sales " +
                         device_ + "\ndevice model " + model + "\ndevice master " + master + "\n");
    const Outcome lacking = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost SYBASE:/ASE1");
    EXPECT_NE(lacking.status, 0) << lacking.output;
    EXPECT_NE(lacking.output.find("Error: cannot restore to the destination database \"pubs2\" "
                                  "because it does not exist in the instance"),
              std::string::npos)
        << lacking.output;
}

// A point in time between two log dumps: the full dump and the log dumps
// up to the time load whole, the first log dump after it loads "with
// until_time", and the stand-in applies that log up to the time only: the
// log device is what it was at that time.
TEST_F(SybRestoreRoad, DISABLED_APointInTimeLoadsTheNextLogUpToThatTime)
{
    const std::string logdev = dir_ + "/sales.log";
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db master 1 0 0 0 0\ndb sales 5 0 0 0 0\nlogsep 5\ndevice sales " +
                         device_ + "\nlogdevice sales " + logdev + "\n");
    auto stamp = [](time_t t, const char *format = "%Y-%m-%d %H:%M:%S") {
        struct tm tm {};
        localtime_r(&t, &tm);
        char text[32];
        strftime(text, sizeof text, format, &tm);
        return std::string(text);
    };
    std::string log;
    auto append = [&](const std::string &what) {
        log += stamp(time(nullptr)) + " " + what + "\n";
        write("sales.log", log);
    };
    auto dump_level = [&](const char *level) {
        const std::string cfg = write("pit.cfg",
                                      "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                      "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                          dir_ +
                                          "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                          "\nQVR_PARALLELISM = 1\nQVR_BACKUP_LEVEL = " +
                                          level + "\n");
        const Outcome d = run(KRIXSAVE, "-L -T Sybase -s localhost -c localhost -z " + cfg +
                                            " SYBASE:/ASE1/sales");
        EXPECT_EQ(d.status, 0) << d.output << testutil::read_file(log_);
    };
    write("sales.dev", random_bytes((1u << 20) + 77, 41));
    const std::string want_data = sha(device_);
    append("insert 1");
    dump_level("full");
    sleep(1);
    append("insert 2");
    dump_level("incr");
    // The save times are whole seconds: the recover time lies strictly
    // between the second log dump and the third.
    sleep(2);
    append("insert 3");
    const time_t until = time(nullptr);
    const std::string want_log = log;
    sleep(2);
    append("insert 4 after the time");
    dump_level("incr");
    ASSERT_FALSE(HasFailure());
    // Every log dump the saves made, the full's own among them.
    const size_t log_dumps = ocs("sql dump transaction sales to ").size();
    write("sales.dev", "overwritten");
    write("sales.log", "overwritten");
    unlink(log_.c_str());
    const Outcome r = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost -t '" +
                                              stamp(until, "%m/%d/%Y %H:%M:%S") +
                                              "' SYBASE:/ASE1/sales");
    EXPECT_EQ(r.status, 0) << r.output << testutil::read_file(log_);
    EXPECT_EQ(ocs("sql load database sales").size(), 1u) << testutil::read_file(log_);
    const std::vector<std::string> tran = ocs("sql load transaction sales");
    ASSERT_GE(tran.size(), 2u) << testutil::read_file(log_);
    // None is passed over: each loads, the last up to the time.
    EXPECT_EQ(tran.size(), log_dumps) << testutil::read_file(log_);
    for (size_t i = 0; i + 1 < tran.size(); ++i)
        EXPECT_EQ(tran[i].find("until_time"), std::string::npos) << tran[i];
    EXPECT_NE(tran.back().find("with until_time = \"" + stamp(until) + "\""), std::string::npos)
        << tran.back();
    EXPECT_EQ(sha(device_), want_data);
    EXPECT_EQ(testutil::read_file(logdev), want_log);
    EXPECT_NE(r.output.find("A load transaction to a point in time will reset the transaction log"),
              std::string::npos)
        << r.output;
}

// A storage daemon that answers pings but frees no buffer: the dump fails
// once the send deadline has passed, whether the data still being sent
// meets it (the write fails) or only the save's end does (the data fit the
// one buffer); the message names the daemon, the stripe is aborted, and no
// backup is there to restore.
TEST_F(SybRestoreRoad, DISABLED_ADaemonThatTakesNoMoreDataFailsTheDump)
{
    struct Row {
        const char *what;
        const char *blocks;
        size_t size;
        const char *failed;
    } rows[] = {
        {"while writing", "", 60000, "_qxbsa_senddata32"},
        {"at the save's end", "blocks 4096 4096\n", 8000, "_qxbsa_close_saveset_session"},
    };
    const std::string plain = testutil::read_file(fixture_);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(server_.write_file("mmd.conf", "buffers 1 65536\nkeepbuffers\n"));
        write("fixture", plain + row.blocks);
        write("sales.dev", random_bytes(row.size, 51));
        unlink(log_.c_str());
        const std::string cfg = write("end.cfg",
                                      "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                      "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                          dir_ +
                                          "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                          "\nQVR_PARALLELISM = 1\nQVR_MMD_SEND_TIMEOUT = 5\n"
                                          "QVR_MMD_RECV_TIMEOUT = 5\n");
        const Outcome d = run(KRIXSAVE, "-L -T Sybase -s localhost -c localhost -z " + cfg +
                                            " SYBASE:/ASE1/sales");
        EXPECT_NE(d.status, 0) << d.output;
        const std::string ocs_log = testutil::read_file(log_);
        EXPECT_NE(ocs_log.find("The data connection to qvrmmd on host 'localhost' failed: timed "
                               "out after 5 s (no buffer freed)"),
                  std::string::npos)
            << ocs_log;
        EXPECT_NE(ocs_log.find(row.failed), std::string::npos) << ocs_log;
        EXPECT_NE(ocs_log.find("backupserver exit 1"), std::string::npos) << ocs_log;
        EXPECT_NE(d.output.find("Backup of database 'sales' was not successful."),
                  std::string::npos)
            << d.output;
        ASSERT_TRUE(server_.write_file("mmd.conf", ""));
        const Outcome r = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost SYBASE:/ASE1/sales");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(ocs("sql load").empty()) << testutil::read_file(log_);
    }
}

// The stand-in server killed, or frozen, while a three-stripe dump writes
// (a stripe may still be opening): krixsave ends failed within the
// deadlines it passes the archive library (10 s each way here), with a
// message naming the server's daemon.
TEST_F(SybRestoreRoad, DISABLED_AServerGoneMidDumpEndsItWithinTheDeadlines)
{
    for (const int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "frozen");
        if (signal == SIGSTOP) {
            ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
                << server_.error();
        }
        const std::string hold = dir_ + "/hold";
        unlink(hold.c_str());
        unlink((hold + ".go").c_str());
        ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((hold + ".go").c_str(), 0600), 0);
        write("fixture", testutil::read_file(fixture_) + "hold 40 " + hold + "\n");
        write("sales.dev", random_bytes(16u << 20, 61));
        const std::string cfg = write("gone.cfg",
                                      "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                      "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                          dir_ +
                                          "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                          "\nQVR_PARALLELISM = 3\nQVR_MMD_SEND_TIMEOUT = 10\n"
                                          "QVR_MMD_RECV_TIMEOUT = 10\n");
        const int ready = open(hold.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ready, 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string cmd = "cd '" + dir_ + "' && exec env " + ocs_env() +
                                    " " KRIXSAVE " -L -T Sybase -s localhost -c localhost -z " +
                                    cfg + " SYBASE:/ASE1/sales >gone.out 2>&1";
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        const std::string held = testproc::read_output(ready, 120000, true);
        close(ready);
        EXPECT_EQ(held, "held 40\n") << testutil::read_file(log_);
        ASSERT_TRUE(signal == SIGSTOP ? server_.freeze() : kill(server_.pid(), signal) == 0);
        const auto gone = std::chrono::steady_clock::now();
        close(open((hold + ".go").c_str(), O_WRONLY | O_CLOEXEC));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - gone)
                              .count();
        const std::string output = testutil::read_file(dir_ + "/gone.out");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
        // Each wait ends at a deadline of 10 s; a stripe still opening took
        // its start's four 30 s retries before, a frozen server more.
        EXPECT_LT(took, signal == SIGKILL ? 90 : 150) << output << testutil::read_file(log_);
        EXPECT_NE(testutil::read_file(log_).find("qvrmmd"), std::string::npos)
            << testutil::read_file(log_);
        EXPECT_NE(output.find("Backup of database 'sales' was not successful."), std::string::npos)
            << output;
        if (signal == SIGSTOP)
            server_.thaw();
        server_.stop();
    }
}

// The stand-in server killed once the load has read 1 MiB of the stripe:
// krixsybrestore ends failed (never as a backup not found) within the
// deadlines it passes the archive library (10 s each way), the backup
// server's message names the media daemon, the device keeps what it held
// and the database is not brought online.
TEST_F(SybRestoreRoad, DISABLED_AServerGoneMidLoadEndsItWithinTheDeadlines)
{
    write("sales.dev", random_bytes(6u << 20, 71));
    ASSERT_EQ(dump(1).status, 0);
    const std::string cfg = write("load.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_MMD_SEND_TIMEOUT = 10\nQVR_MMD_RECV_TIMEOUT = 10\n");
    ASSERT_TRUE(server_.write_file("mmd.conf", "dieat 1048576\n"));
    unlink(log_.c_str());
    write("sales.dev", "overwritten");
    const auto started = std::chrono::steady_clock::now();
    const Outcome r = run(KRIXSYBRESTORE,
                          "-z " + cfg + " -U sa -s localhost -c localhost SYBASE:/ASE1/sales");
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    const std::string ocs_log = testutil::read_file(log_);
    EXPECT_EQ(r.status, 1) << r.output << ocs_log;
    EXPECT_NE(r.output.find("The recovery failed."), std::string::npos) << r.output;
    EXPECT_EQ(ocs("sql load database sales").size(), 1u) << ocs_log;
    EXPECT_NE(ocs_log.find("qvrmmd"), std::string::npos) << ocs_log;
    EXPECT_NE(ocs_log.find("backupserver exit 1"), std::string::npos) << ocs_log;
    EXPECT_TRUE(ocs("sql online database").empty()) << ocs_log;
    EXPECT_EQ(testutil::read_file(device_), "overwritten");
    EXPECT_LT(took, 150) << r.output << ocs_log;
}

// The stand-in server frozen once the load has read 1 MiB of the stripe,
// with deadlines of 2 s in the configuration file: the backup server's read
// times out, and so does every later call of krixsybrestore to the frozen
// server (its index session's end among them), each after the same 2 s, so
// the run ends failed long before the kill below, which lies under the
// quarter of an hour the default receive deadline would wait.
TEST_F(SybRestoreRoad, DISABLED_AServerFrozenMidLoadEndsItWithinTheDeadlines)
{
    write("sales.dev", random_bytes(6u << 20, 72));
    ASSERT_EQ(dump(1).status, 0);
    const std::string cfg = write("load.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_MMD_SEND_TIMEOUT = 2\nQVR_MMD_RECV_TIMEOUT = 2\n");
    ASSERT_TRUE(server_.write_file("mmd.conf", "freezeat 1048576\n"));
    unlink(log_.c_str());
    write("sales.dev", "overwritten");
    const Outcome r = run("timeout -s KILL 120 " KRIXSYBRESTORE,
                          "-z " + cfg + " -U sa -s localhost -c localhost SYBASE:/ASE1/sales");
    server_.thaw();
    const std::string ocs_log = testutil::read_file(log_);
    EXPECT_NE(server_.read_file("mmd.log").find("freeze recover"), std::string::npos);
    EXPECT_EQ(r.status, 1) << r.output << ocs_log;
    EXPECT_NE(r.output.find("The recovery failed."), std::string::npos) << r.output;
    EXPECT_NE(ocs_log.find("The data connection to qvrmmd on host 'localhost' failed: timed out "
                           "after 2 s"),
              std::string::npos)
        << ocs_log;
    EXPECT_NE(ocs_log.find("backupserver exit 1"), std::string::npos) << ocs_log;
    EXPECT_TRUE(ocs("sql online database").empty()) << ocs_log;
    EXPECT_EQ(testutil::read_file(device_), "overwritten");
}

// One stored byte of the dump flipped: the load fails on the CRC, the
// restore fails, and the database is not brought online.
TEST_F(SybRestoreRoad, DISABLED_AFlippedStoredByteFailsTheRestore)
{
    const std::string bytes = random_bytes((1u << 20) + 4321, 3);
    write("sales.dev", bytes);
    ASSERT_EQ(dump(1).status, 0);
    server_.stop();
    std::string holder;
    size_t at = std::string::npos;
    for (const std::string &stream : server_.stored_streams()) {
        const std::string stored = server_.read_file(stream);
        if ((at = stored.find(bytes.substr(600000, 64))) != std::string::npos) {
            holder = stream;
            break;
        }
    }
    ASSERT_FALSE(holder.empty());
    ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    write("sales.dev", "overwritten");
    const Outcome r = run(KRIXSYBRESTORE, "-U sa -s localhost -c localhost SYBASE:/ASE1/sales");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("The recovery failed."), std::string::npos) << r.output;
    EXPECT_EQ(ocs("sql load database sales").size(), 1u) << testutil::read_file(log_);
    EXPECT_TRUE(ocs("sql online database").empty()) << testutil::read_file(log_);
    EXPECT_FALSE(testutil::read_file(device_) == bytes);
}

// A load over a live device: whole, the backup lands on it and the database
// goes online; a flipped stored byte, the server killed 1 MiB into the load
// or a device on a disk that fills fail the run with its last line saying
// so, never online, and the device (which the backup server writes whole or
// not at all) keeps its bytes.
TEST_F(SybRestoreRoad, DISABLED_AFailedLoadLeavesTheDeviceAsItWas)
{
    const testutil::SmallDisk small(dir_ + "/small", 2u << 20);
    ASSERT_TRUE(small.mounted());
    const std::string bytes = random_bytes((3u << 20) + 77, 29);
    write("sales.dev", bytes);
    ASSERT_EQ(dump(1).status, 0);
    const std::string cfg = write("load.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_MMD_SEND_TIMEOUT = 10\nQVR_MMD_RECV_TIMEOUT = 10\n");
    server_.stop();
    std::string holder;
    size_t at = std::string::npos;
    for (const std::string &stream : server_.stored_streams())
        if ((at = server_.read_file(stream).find(bytes.substr(700000, 64))) != std::string::npos) {
            holder = stream;
            break;
        }
    ASSERT_FALSE(holder.empty());
    const std::string live = "the live device";
    const struct {
        const char *name, *rule;
        bool flip;
        std::string device;
        bool loaded;
    } rows[] = {
        {"damaged copy", "", true, device_, false},
        {"server killed", "dieat 1048576\n", false, device_, false},
        {"disk full", "", false, dir_ + "/small/sales.dev", false},
        {"intact", "", false, device_, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", row.rule));
        if (row.flip) {
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                         "db master 1 0 0 0 0\ndb sales 5 0 0 0 0\ndevice sales " +
                             row.device + "\n");
        std::ofstream(row.device, std::ios::binary) << live;
        unlink(log_.c_str());
        const Outcome r = run(KRIXSYBRESTORE,
                              "-z " + cfg + " -U sa -s localhost -c localhost SYBASE:/ASE1/sales");
        if (row.flip) {
            server_.stop();
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 9, 0x02));
        }
        const std::string ocs_log = testutil::read_file(log_);
        if (row.loaded) {
            EXPECT_EQ(r.status, 0) << r.output << ocs_log;
            EXPECT_TRUE(testutil::read_file(row.device) == bytes);
            EXPECT_EQ(ocs("sql online database sales").size(), 1u) << ocs_log;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output << ocs_log;
        // The server's message before it may lack its line end.
        const std::string last = testutil::last_line(r.output), failed = "The recovery failed.";
        EXPECT_TRUE(last.size() >= failed.size() &&
                    last.compare(last.size() - failed.size(), failed.size(), failed) == 0)
            << r.output;
        EXPECT_EQ(ocs("sql load database sales").size(), 1u) << ocs_log;
        EXPECT_TRUE(ocs("sql online database").empty()) << ocs_log;
        EXPECT_EQ(testutil::read_file(row.device), live);
    }
}

// Requests that cannot be met fail with their message before any statement
// reaches the server; a name the server lacks fails after the login.
TEST_F(SybRestoreRoad, DISABLED_BadInputSendsNothing)
{
    struct Row {
        const char *args;
        const char *message;
    } rows[] = {
        {"-U sa -s localhost -c localhost -l 'x;y' SYBASE:/ASE1/sales", "list-only value"},
        {"-U sa -s localhost -c localhost -V \"a'b\" SYBASE:/ASE1/sales", "verify value"},
        {"-U sa -s localhost -c localhost -t 0 SYBASE:/ASE1/sales", "125663"},
        {"-U sa -s localhost -c localhost -t now -m up_to_min SYBASE:/ASE1/sales", "23795"},
        {"-U sa -s localhost -c localhost SYBASE:/ASE1/nosuchdb", "24239"},
        {"-U sa -s localhost -c localhost -x -t now SYBASE:/ASE1/sales SYBASE:/ASE1/pubs2",
         "142217"},
        {"-s localhost -c localhost SYBASE:/ASE1/sales", "24197"},
        {"-U sa -s localhost -c localhost SYBASE:/ASE1/sales SYBASE:/ASE1/master", "126496"},
        {"-U sa -s localhost -c localhost -d SYBASE:/ASE2 SYBASE:/ASE1/sales", "24210"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        unlink(log_.c_str());
        const Outcome r = run(KRIXSYBRESTORE, row.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_TRUE(ocs("sql load").empty()) << testutil::read_file(log_);
    }
}

// krixsybcheck against the scripted server: the checks in their order, an
// unknown database reported, one failing check of three failing the run, each
// database of an instance, the password from krixsave's pipe, a bad check
// name before any login.
TEST_F(SybRestoreRoad, DISABLED_ConsistencyChecks)
{
    write("fixture", "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                     "db master 1 0 0 0 0\ndb pubs2 4 0 0 0 0\ndb sales 5 0 0 0 0\n"
                     "db dbccdb 6 0 0 0 0\nfail 2540 16 dbcc checkdb(pubs2)\n");
    struct Row {
        const char *args;
        int status;
        std::vector<std::string> sent;
        const char *message;
        const char *absent;  // a text the output never holds, or none
    } rows[] = {
        {"-U sa -P pw -o ckstor -o ckdb SYBASE:/ASE1/sales",
         0,
         {"sql dbcc checkdb(sales)", "sql dbcc checkstorage(sales)"},
         "Consistency check for the database sales in instance ASE1 is successful.",
         nullptr},
        {"-U sa -P pw SYBASE:/ASE1/nosuch",
         0,
         {},
         "Error: cannot find database nosuch in instance ASE1.",
         nullptr},
        {"-U sa -P pw -o ckdb SYBASE:/ASE1/master SYBASE:/ASE1/pubs2 SYBASE:/ASE1/sales",
         255,
         {"sql dbcc checkdb(master)", "sql dbcc checkdb(pubs2)", "sql dbcc checkdb(sales)"},
         "Error: consistency check for the database pubs2 in instance ASE1 is not successful.",
         nullptr},
        // The instance alone: each of its databases, master first.
        {"-U sa -P pw -o ckdb SYBASE:/ASE1",
         255,
         {"sql dbcc checkdb(master)", "sql dbcc checkdb(pubs2)", "sql dbcc checkdb(sales)",
          "sql dbcc checkdb(dbccdb)"},
         "Error: consistency check for the database pubs2 in instance ASE1 is not successful.",
         nullptr},
        {"-U sa -P pw -o CKDB SYBASE:/ASE1/sales",
         255,
         {},
         "Error: invalid check option \"-o CKDB\" was supplied.",
         nullptr},
        // Without -o the check with dbccdb there is checkstorage, said at the
        // default verbosity and not after -q.
        {"-U sa -P pw SYBASE:/ASE1/sales",
         0,
         {"sql dbcc checkstorage(sales)"},
         "Defaulting option to -o ckstor.",
         nullptr},
        {"-q -U sa -P pw SYBASE:/ASE1/sales",
         0,
         {"sql dbcc checkstorage(sales)"},
         "Consistency check for the database sales in instance ASE1 is successful.",
         "Defaulting option"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        unlink(log_.c_str());
        const Outcome r = run(KRIXSYBCHECK, std::string(row.args) + " </dev/null");
        EXPECT_EQ(r.status, row.status) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        if (row.absent) {
            EXPECT_EQ(r.output.find(row.absent), std::string::npos) << r.output;
        }
        EXPECT_EQ(ocs("sql dbcc"), row.sent) << testutil::read_file(log_);
    }
    // A debug level opens the debug log in the logs directory, which names
    // the run's user and level first.
    const Outcome debug = run(KRIXSYBCHECK,
                              "-D 9 -U sa -P pw -o ckdb SYBASE:/ASE1/sales </dev/null");
    EXPECT_EQ(debug.status, 0) << debug.output;
    const std::string logged = testproc::command_output(
        "cat '" + std::string(find_qvrapps_logsdir().shown()) + "'/*krixsybcheck* 2>/dev/null");
    EXPECT_NE(logged.find("username=sa"), std::string::npos) << logged;
    EXPECT_NE(logged.find("debug_level=9"), std::string::npos) << logged;
    // Without -P the password is the first line of standard input.
    unlink(log_.c_str());
    write("pw", "se\"cret\nnext\n");
    const Outcome r = run(KRIXSYBCHECK, "-U sa -o ckal SYBASE:/ASE1/sales <pw");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> logins = ocs("login server=ASE1 user=sa password=se\"cret ");
    EXPECT_EQ(logins.size(), 1u) << testutil::read_file(log_);
    // krixsave's consistency check before a backup runs this program.
    unlink(log_.c_str());
    const std::string program = KRIXSYBCHECK;
    const std::string cfg = write("check.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                      dir_ +
                                      "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                      "\nUSE_CONSISTENCY_CHECK = TRUE\n"
                                      "DBCCOPT = -o ckcat\n");
    const Outcome d =
        run("PATH='" + program.substr(0, program.rfind('/')) + "':\"$PATH\" " KRIXSAVE,
            "-L -T Sybase -s localhost -c localhost -z " + cfg + " SYBASE:/ASE1/sales");
    EXPECT_EQ(ocs("sql dbcc"), std::vector<std::string>{"sql dbcc checkcatalog(sales)"})
        << d.output << testutil::read_file(log_);
}

// Up to the minute: the log tail written since the last dump is dumped
// first, without truncating, and recorded in the index; the restore then
// loads the full dump and the log tail, and the log device comes back with
// every transaction. When it cannot be told whether the log may be dumped,
// nothing is loaded and the restore fails.
TEST_F(SybRestoreRoad, DISABLED_UpToTheMinuteDumpsTheLogTailFirst)
{
    const std::string logdev = dir_ + "/sales.log";
    const std::string fixture = "version Adaptive Server Enterprise/15.7/EBF/P\n"
                                "sbssav 15.7.0.100\ndb master 1 0 0 0 0\ndb sales 5 0 0 0 0\n"
                                "logsep 5\ndevice sales " +
                                device_ + "\nlogdevice sales " + logdev + "\n";
    write("fixture", fixture);
    write("sales.dev", random_bytes((1u << 20) + 99, 51));
    write("sales.log", "insert 1\n");
    const std::string want_data = sha(device_);
    const Outcome d = dump(1);
    ASSERT_EQ(d.status, 0) << d.output << testutil::read_file(log_);
    write("sales.log", "insert 1\ninsert 2 after the dump\n");
    const std::string want_log = testutil::read_file(logdev);
    unlink(log_.c_str());
    // The tail cannot be dumped when the durability of the database is
    // not known: no load, and the devices stay as they are.
    write("fixture", fixture + "fail 2812 16 db_attr\n");
    const Outcome refused = run(KRIXSYBRESTORE,
                                "-U sa -s localhost -c localhost -m up_to_min SYBASE:/ASE1/sales");
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_NE(refused.output.find("94179:"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("Unable to perform the logtail backup."), std::string::npos)
        << refused.output;
    EXPECT_TRUE(ocs("sql load").empty()) << testutil::read_file(log_);
    EXPECT_TRUE(ocs("sql dump").empty()) << testutil::read_file(log_);
    EXPECT_EQ(sha(device_), want_data);
    EXPECT_EQ(testutil::read_file(logdev), want_log);

    write("fixture", fixture);
    unlink(log_.c_str());
    const size_t entries = directories("/ASE1").size();
    const Outcome r = run(KRIXSYBRESTORE,
                          "-U sa -s localhost -c localhost -m up_to_min SYBASE:/ASE1/sales");
    EXPECT_EQ(r.status, 0) << r.output << testutil::read_file(log_);
    // The pass recorded its index entries: the instance's, listing sales.
    const auto after = directories("/ASE1");
    ASSERT_EQ(after.size(), entries + 1);
    EXPECT_EQ(after.back().first, "incr:0");
    EXPECT_EQ(after.back().second, std::vector<std::string>{"sales"});
    const std::vector<std::string> tail = ocs("sql dump transaction sales to ");
    ASSERT_EQ(tail.size(), 1u) << testutil::read_file(log_);
    EXPECT_NE(tail[0].find("\" with no_truncate "), std::string::npos) << tail[0];
    EXPECT_NE(r.output.find("SUMMARY OF SYBASE LOGTAIL BACKUP"), std::string::npos) << r.output;
    // Loaded after it: the full dump, then the full's own log dump and the tail.
    const std::string calls = testutil::read_file(log_);
    const size_t dumped = calls.find("sql dump transaction sales to ");
    const size_t loaded = calls.find("sql load database sales");
    ASSERT_NE(loaded, std::string::npos) << calls;
    EXPECT_LT(dumped, loaded);
    const std::vector<std::string> tran = ocs("sql load transaction sales");
    ASSERT_FALSE(tran.empty()) << calls;
    EXPECT_EQ(sha(device_), want_data);
    EXPECT_EQ(testutil::read_file(logdev), want_log);

    // A whole instance: the tail's index entries list the instance's
    // databases, and the restore behind it loads them from there.
    const std::string model = dir_ + "/model.dev";
    write("fixture", fixture + "db model 3 0 0 0 0\ndevice model " + model + "\n");
    write("model.dev", random_bytes(70000, 52));
    const std::string want_model = sha(model);
    const std::string cfg = write("inst.cfg",
                                  "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_DIRECT_ACCESS = No\nSYBASE = " +
                                      dir_ +
                                      "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR
                                      "\nQVR_PARALLELISM = 1\n");
    const Outcome instance = run(KRIXSAVE, "-L -T Sybase -s localhost -c localhost -z " + cfg +
                                               " SYBASE:/ASE1");
    ASSERT_EQ(instance.status, 0) << instance.output << testutil::read_file(log_);
    write("sales.log", want_log + "insert 3\n");
    const std::string want_more = testutil::read_file(logdev);
    write("model.dev", "overwritten");
    unlink(log_.c_str());
    const Outcome whole = run(KRIXSYBRESTORE,
                              "-U sa -s localhost -c localhost -m up_to_min SYBASE:/ASE1");
    EXPECT_EQ(whole.status, 0) << whole.output << testutil::read_file(log_);
    EXPECT_EQ(ocs("sql dump transaction sales to ").size(), 1u) << testutil::read_file(log_);
    EXPECT_EQ(ocs("sql load database sales").size(), 1u) << testutil::read_file(log_);
    EXPECT_EQ(sha(device_), want_data);
    EXPECT_EQ(testutil::read_file(logdev), want_more);
    // model's log cannot be dumped on its own: it has no tail and is left
    // alone; a best-effort restore loads it all the same.
    EXPECT_TRUE(ocs("sql load database model").empty()) << testutil::read_file(log_);
    EXPECT_NE(whole.output.find("Logtail backup of database 'model' was skipped"),
              std::string::npos)
        << whole.output;
    EXPECT_EQ(testutil::read_file(model), "overwritten");
    unlink(log_.c_str());
    const Outcome best = run(KRIXSYBRESTORE,
                             "-U sa -s localhost -c localhost -m up_to_min_noskip SYBASE:/ASE1");
    EXPECT_EQ(best.status, 0) << best.output << testutil::read_file(log_);
    EXPECT_EQ(ocs("sql load database model").size(), 1u) << testutil::read_file(log_);
    EXPECT_EQ(sha(model), want_model);
    EXPECT_EQ(sha(device_), want_data);
    EXPECT_EQ(testutil::read_file(logdev), want_more);
}

TEST(SybRestoreRoadPrivate, StripedFullDump)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AStriped*");
}
TEST(SybRestoreRoadPrivate, ListingFails)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AListingThatFails*");
}
TEST(SybRestoreRoadPrivate, WholeInstance)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AWholeInstance*");
}
TEST(SybRestoreRoadPrivate, UpToTheMinute)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_UpToTheMinute*");
}
TEST(SybRestoreRoadPrivate, PointInTime)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_APointInTime*");
}
TEST(SybRestoreRoadPrivate, DaemonTakesNoMoreData)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_ADaemonThatTakesNoMoreData*");
}
TEST(SybRestoreRoadPrivate, ServerGoneMidDump)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AServerGoneMidDump*");
}
TEST(SybRestoreRoadPrivate, ServerGoneMidLoad)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AServerGoneMidLoad*");
}
TEST(SybRestoreRoadPrivate, ServerFrozenMidLoad)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AServerFrozenMidLoad*");
}
TEST(SybRestoreRoadPrivate, ConsistencyChecks)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_ConsistencyChecks*");
}
TEST(SybRestoreRoadPrivate, FailedLoad)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AFailedLoad*");
}
TEST(SybRestoreRoadPrivate, FlippedStoredByte)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_AFlippedStoredByte*");
}
TEST(SybRestoreRoadPrivate, FourWorkersFourStripes)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_FourWorkers*");
}

TEST(SybRestoreRoadPrivate, DatabasePool)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_TwoDatabasesOnThePool*");
}
TEST(SybRestoreRoadPrivate, BadInput)
{
    qvrsimd_test::expect_private_run_passes("SybRestoreRoad.DISABLED_BadInput*");
}

// Answers that need only the command line come at once, before any server.
TEST(SybRestoreCommandLine, HelpNoArgumentsAndABadOption)
{
    struct Row {
        const char *args;
        int status;
        const char *text;
        const char *program;
        const char *absent;  // a text the answer never holds
    } rows[] = {{"--help", 0, "Usage:", KRIXSYBRESTORE, "Specify a database"},
                {"-h", 1, "Usage:", KRIXSYBRESTORE, "Specify a database"},
                {"", 1, "Specify a database", KRIXSYBRESTORE, "Unknown option"},
                {"-Z", 1, "-Z", KRIXSYBRESTORE, "Specify a database"},
                {"-t", 1, "-t", KRIXSYBRESTORE, "Specify a database"},
                {"--help", 0, "Usage:", KRIXSYBCHECK, "Specify a database"},
                {"-h", 255, "Usage:", KRIXSYBCHECK, "Specify a database"},
                {"", 255, "Usage:", KRIXSYBCHECK, "Unknown option"},
                {"-Z", 255, "-Z", KRIXSYBCHECK, "Specify a database"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.program) + " " + row.args);
        const std::string out = testutil::run_output(
            std::string("env QVR_SERVER=192.0.2.1 timeout 5 ") + row.program + " " + row.args +
            " 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find(row.text), std::string::npos) << out;
        EXPECT_NE(out.find("rc=" + std::to_string(row.status)), std::string::npos) << out;
        EXPECT_EQ(out.find("qvrexecd"), std::string::npos) << out;
        EXPECT_EQ(out.find(row.absent), std::string::npos) << out;
    }
}

}  // namespace
