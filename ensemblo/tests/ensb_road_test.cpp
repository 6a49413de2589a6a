// krixappsave and krixapprestore as programs against the stand-in server,
// whose media daemon makes each proxy save set a directory in the zvlink
// stand-in's tree: WAL files archived once each and read back, a script
// backup into the mounted directory (the Zvmount stand-in installed setuid
// root) recovered with its modes and owners, and the refusals that leave
// nothing committed. Runs inside a private network namespace, where the
// stand-in owns the port mapper.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/net/qjsocket.h"
#include "ensemblo/ensb_apprestore.h"
#include "ensemblo/ensb_appsave.h"
#include "liblocal/text/qjtime.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/installed.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/restore_faults.h"
#include "testutil/resdb_fixture.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"
#include "liblocal/core/qjtestctl.h"
#include "testutil/test_clock.h"

namespace {

// The programs the roads run: the build's, or the installed ones.
const std::string Appsave = testutil::deliverable(KRIXAPPSAVE);
const std::string Apprestore = testutil::deliverable(KRIXAPPRESTORE);

constexpr uid_t kPostgresUid = 101;
constexpr gid_t kPostgresGid = 104;

std::string sha256_of(const std::string &path)
{
    std::string out = testproc::command_line("sha256sum '" + path + "' 2>/dev/null");
    return out.substr(0, out.find(' '));
}

std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

struct Outcome {
    int status = -1;
    std::string output;
};

const std::string Road_pg_bin = "/usr/lib/postgresql/15/bin";

// A PostgreSQL 15 cluster of a road test: its socket and data directory in
// the test's tree, the namespace's own loopback port, its WAL archived
// through krixappsave, its base backup a script backup (pg_basebackup asks
// for the replication password on the terminal).
struct PgCluster {
    PgCluster(std::string dir_in, std::string root_in, std::string zv_in)
        : dir(std::move(dir_in)), root(std::move(root_in)), zv(std::move(zv_in))
    {}
    ~PgCluster() { stop(); }
    std::string dir, root, zv, sock, data, port = "5432", env, cfg;
    std::function<void()> stop = [] {};

    int as_postgres(const std::string &command) const
    {
        return system(
            ("runuser -u postgres -- " + env + command + " >>'" + dir + "/pg.out' 2>&1").c_str());
    }
    std::string sql(const std::string &statement) const
    {
        return testproc::command_line("runuser -u postgres -- " + Road_pg_bin + "/psql -h " + sock +
                                      " -p " + port + " -U postgres -qAtX -c \"" + statement +
                                      "\" 2>&1");
    }
    std::string log() const { return testutil::read_file(dir + "/pg.out"); }
    // A batch of 1000 rows in a WAL segment of its own.
    void batch(int b) const
    {
        EXPECT_EQ(sql("INSERT INTO t SELECT " + std::to_string(b) +
                      ", g FROM generate_series(1, 1000) g"),
                  "");
        EXPECT_NE(sql("SELECT pg_switch_wal()"), "");
    }
    // A fast stop archives every segment that is ready first.
    void stop_archived() const
    {
        ASSERT_EQ(as_postgres(Road_pg_bin + "/pg_ctl -D " + data + " -w -t 600 -m fast stop"), 0);
        EXPECT_EQ(testproc::command_line("ls " + data + "/pg_wal/archive_status | grep -c ready"),
                  "0");
    }
    // The cluster as restored into restored, set to recover through
    // krixapprestore with the extra settings.
    void recover_from_archive(const std::string &restored, const std::string &settings)
    {
        std::ofstream(restored + "/recovery.signal");
        ASSERT_EQ(chown((restored + "/recovery.signal").c_str(), kPostgresUid, kPostgresGid), 0);
        std::ofstream(restored + "/postgresql.auto.conf", std::ios::app)
            << "archive_mode = off\nhot_standby = off\n"
            << settings << "restore_command = '" << Apprestore << " -z " << cfg
            << " -o pg_f_opt=%f -o pg_p_opt=%p'\n";
        stop = [this, restored] {
            as_postgres(Road_pg_bin + "/pg_ctl -D " + restored + " -m immediate stop");
        };
    }
    // Runs the postgres server of data_dir until its output says it is
    // ready, or until it ends: true when ready, its output in *out. A ready
    // server is stopped before its output pipe is closed (which waits for it).
    bool serve(const std::string &data_dir, std::string *out, const std::function<void()> &ready_fn)
    {
        FILE *server = popen(("runuser -u postgres -- " + env + Road_pg_bin + "/postgres -D " +
                              data_dir + " 2>&1")
                                 .c_str(),
                             "r");
        if (!server)
            return false;
        bool ready = false;
        for (char line[4096]; !ready && fgets(line, sizeof line, server);) {
            *out += line;
            // Without hot standby the server says it accepts connections only
            // once recovery has ended.
            ready = strstr(line, "database system is ready to accept connections") != nullptr;
        }
        if (ready)
            ready_fn();
        stop();
        for (char line[4096]; fgets(line, sizeof line, server);)
            *out += line;
        pclose(server);
        return ready;
    }
};

class EnsbRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside EnsbRoadPrivate only";
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        dir_ = testutil::make_real_temp_dir("ensbroad");
        chmod(dir_.c_str(), 0755);
        // The installation's locators keep the first system root they see.
        static const std::string root = [] {
            static std::string made = testutil::make_real_temp_dir("ensbroot");
            std::atexit([] { testutil::remove_tree(made); });
            return made;
        }();
        root_ = root;
        chmod(root_.c_str(), 0755);
        zv_ = dir_ + "/zv";
        setenv("KRIX_SYSROOT", root_.c_str(), 1);
        qj_set_sysroot(root_);
        const std::string bin = root_ + "/opt/ostrel/zvmount/bin";
        ASSERT_EQ(system(("mkdir -p '" + bin + "' '" + zv_ + "/hosts/zvhost/fs/SU' '" + dir_ +
                          "/lib' && chmod -R 0755 '" + dir_ + "' '" + root_ + "' && cp " + ZVMOUNT +
                          " '" + bin + "/zvmount' && chmod 4755 '" + bin + "/zvmount'")
                             .c_str()),
                  0);
        for (const std::string &d : {std::string(find_qvrapps_tmpdir().shown()),
                                     std::string(find_qvrapps_logsdir().shown())}) {
            ASSERT_EQ(system(("mkdir -p '" + d + "' && chmod 1777 '" + d + "'").c_str()), 0);
        }
        std::ofstream(bin + "/zvmount.conf")
            << "state=" << zv_ << "\nversion=Zvmount version: 1.1.0.0-1\nfault=\n";
        std::ofstream(zv_ + "/hosts/zvhost/users") << "rep rep-Pass1 rw\n";
        std::ofstream(zv_ + "/hosts/zvhost/zvos") << "Stovane OS 7.2.0.1-100\n";
        ASSERT_EQ(symlink(ZVLINK_SO, (dir_ + "/lib/libZvlink.so").c_str()), 0);
        setenv("ZVLINK_STANDIN_DIR", zv_.c_str(), 1);
        setenv("LD_LIBRARY_PATH", (dir_ + "/lib").c_str(), 1);
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("mmd.conf",
                                       "device Stovane zvhost /SU rep rep-Pass1 131072\nzvtree " +
                                           zv_ + "\n"));
        // This host is a client whose recovers may read the appliance directly.
        char me[256] = "";
        ASSERT_EQ(qj_gethostname(me, sizeof me), 0);
        reslist *client = nullptr;
        resource res{resdbt::attrs_of("QVR client", {{"name", me}, {"Client direct", "Enabled"}}),
                     {}};
        reslist_add(&client, &res);
        attrlist_free(res.attrs);
        // A pool that never holds a copy of the tests' save sets.
        resource pool{resdbt::attrs_of("QVR pool", {{"name", "Offsite"}}), {}};
        reslist_add(&client, &pool);
        attrlist_free(pool.attrs);
        mkdir(server_.path("resdb").c_str(), 0700);
        ASSERT_EQ(system(("mkdir -p '" + root_ + "/qvr/tmp'").c_str()), 0);
        resdbt::write_dir(server_.path("resdb"), client);
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        server_.stop();
        unsetenv("KRIX_SYSROOT");
        unsetenv("ZVLINK_STANDIN_DIR");
        unsetenv("LD_LIBRARY_PATH");
        qj_set_sysroot("");
        if (!dir_.empty())
            testutil::remove_tree(dir_);
        if (!root_.empty())
            testutil::remove_tree(root_ + "/qvr");
    }

    // A file of postgres with exactly mode.
    void put_postgres(const std::string &path, const std::string &text, mode_t mode)
    {
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_EQ(chown(path.c_str(), kPostgresUid, kPostgresGid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // The configuration document with the common items and a body.
    std::string config(const std::string &body, const std::string &name = "ensb.xml",
                       const std::string &backup = "base", const std::string &client = "pgclient")
    {
        const std::string path = dir_ + "/" + name;
        put_postgres(path,
                     "<?xml version=\"1.0\"?>\n<ENSB>\n"
                     "  <QVR_SERVER>localhost</QVR_SERVER>\n"
                     "  <QVR_CLIENT>" +
                         client +
                         "</QVR_CLIENT>\n"
                         "  <QVR_DATABASE_TYPE>PostgreSQL</QVR_DATABASE_TYPE>\n"
                         "  <QVR_INSTANCE_NAME>main</QVR_INSTANCE_NAME>\n"
                         "  <QVR_BACKUP_NAME>" +
                         backup +
                         "</QVR_BACKUP_NAME>\n"
                         "  <QVR_OS_USER>postgres</QVR_OS_USER>\n" +
                         body + "</ENSB>\n",
                     0600);
        return path;
    }
    Outcome run(const std::string &program, const std::string &args)
    {
        const std::string out = dir_ + "/run.out";
        Outcome r;
        r.status = system(
            ("cd '" + dir_ + "' && " + program + " " + args + " >'" + out + "' 2>&1 </dev/null")
                .c_str());
        r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 256;
        r.output = testutil::read_file(out);
        return r;
    }
    // The save-set directories the media daemon made, in order.
    std::vector<std::string> set_dirs()
    {
        std::vector<std::string> out;
        std::istringstream log(server_.read_file("mmd.log"));
        for (std::string line; std::getline(log, line);)
            if (line.rfind("ssdir ", 0) == 0)
                out.push_back(zv_ + "/hosts/zvhost/fs" + line.substr(line.rfind(' ') + 1));
        return out;
    }

    // The stand-in server started again with the media daemon's rules; one
    // left frozen by the last row is woken first, so that it can stop.
    ::testing::AssertionResult restart_with_mmd_rules(const std::string &rules)
    {
        server_.thaw();
        server_.stop();
        if (!server_.write_file("mmd.conf", rules))
            return ::testing::AssertionFailure() << "mmd.conf not written";
        if (!server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            return ::testing::AssertionFailure() << server_.error();
        return ::testing::AssertionSuccess();
    }

    // Makes the cluster and its base backup; false after a failed assertion.
    bool make_pg_cluster(PgCluster &pg);
    // The cluster with batches of rows archived, its data directory lost and
    // brought back from the base backup, set to recover to the archive's end:
    // the restored data directory.
    std::string lost_and_restored(PgCluster &pg, int batches)
    {
        if (!make_pg_cluster(pg))
            return "";
        for (int b = 1; b <= batches; ++b)
            pg.batch(b);
        pg.stop_archived();
        testutil::remove_tree(pg.data);
        const std::string dest = dir_ + "/restored";
        Outcome back = run(Apprestore, "-z " + pg.cfg + " -N PostgreSQL_main_base_full -d " + dest);
        EXPECT_EQ(back.status, 0) << back.output;
        const std::string restored = dest + "/base";
        pg.recover_from_archive(restored, "");
        return restored;
    }

    std::string dir_, root_, zv_;
    qvrsimd_test::Proc server_;
};

// Each WAL file goes into a save set of its own; PostgreSQL's repeat of an
// archived file succeeds only when the bytes are the same; the restore
// command writes the stored bytes to the path it is given and answers 1 for
// a name never archived.
TEST_F(EnsbRoad, DISABLED_WalFilesAreArchivedOnceAndReadBack)
{
    const std::string cfg = config("");
    const std::string wal_dir = dir_ + "/pg_wal";
    ASSERT_EQ(mkdir(wal_dir.c_str(), 0700), 0);
    const std::string name = "000000010000000000000001";
    const std::string wal = wal_dir + "/" + name;
    put_postgres(wal, pattern(1048576 + 1234, 7), 0600);
    const std::string archive = Appsave + " -z " + cfg + " -l txnlog";
    auto opts = [](const std::string &f, const std::string &p) {
        return " -o pg_f_opt=" + f + " -o pg_p_opt=" + p;
    };

    Outcome first = run(archive, opts(name, wal));
    ASSERT_EQ(first.status, 0) << first.output << server_.read_file("mmd.log");
    std::vector<std::string> sets = set_dirs();
    ASSERT_EQ(sets.size(), 1u) << server_.read_file("mmd.log");
    EXPECT_EQ(sha256_of(sets[0] + "/" + name), sha256_of(wal));
    const std::string uuid = sets[0].substr(sets[0].rfind('/') + 1);
    EXPECT_EQ(testproc::command_line("xmllint --xpath 'count(//FILE_STAT)' '" + sets[0] + "/" +
                                     uuid + "_meta.xml'"),
              "1");

    // Archived again unchanged: success, no new save set.
    Outcome again = run(archive, opts(name, wal));
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(set_dirs().size(), 1u);

    // The same name with other bytes keeps failing.
    put_postgres(wal, pattern(1048576 + 1234, 8), 0600);
    Outcome changed = run(archive, opts(name, wal));
    EXPECT_EQ(changed.status, 1) << changed.output;
    EXPECT_NE(changed.output.find("File exists"), std::string::npos) << changed.output;
    EXPECT_EQ(set_dirs().size(), 1u);

    // A missing file or a name alone: nothing started.
    EXPECT_NE(run(archive, opts("000000010000000000000002", wal_dir + "/missing")).status, 0);
    Outcome alone = run(archive, " -o pg_f_opt=" + name);
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.output.find("The PostgreSQL WAL Archiving options are invalid."),
              std::string::npos)
        << alone.output;
    EXPECT_EQ(set_dirs().size(), 1u);

    // Read back to PostgreSQL's recovery name.
    put_postgres(wal, pattern(1048576 + 1234, 7), 0600);
    const std::string restore = Apprestore + " -z " + cfg;
    const std::string target = dir_ + "/restored/pg_wal/RECOVERYXLOG";
    Outcome back = run(restore, opts(name, target));
    ASSERT_EQ(back.status, 0) << back.output << server_.read_file("mmd.log");
    EXPECT_EQ(sha256_of(target), sha256_of(wal));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Outcome never = run(restore,
                        opts("00000002.history", dir_ + "/restored/pg_wal/RECOVERYHISTORY"));
    EXPECT_EQ(never.status, 1) << never.output;
    EXPECT_NE(never.output.find("Unable to find any save set that matches the requirement"),
              std::string::npos)
        << never.output;
}

// A WAL file archived at the defaults has its CRC (cksum's value) in the
// save set's metadata: one stored byte flipped fails the restore with the
// CRC's message and leaves nothing at the path PostgreSQL gave. Archived with
// QVR_CHECKSUM FALSE, the metadata holds no CRC and the file still restores.
TEST_F(EnsbRoad, DISABLED_AFlippedStoredByteFailsTheRestore)
{
    const std::string wal_dir = dir_ + "/pg_wal";
    ASSERT_EQ(mkdir(wal_dir.c_str(), 0700), 0);
    struct Row {
        const char *name, *body;
        bool crc;
    } rows[] = {{"000000010000000000000011", "", true},
                {"000000010000000000000012", "  <QVR_CHECKSUM>FALSE</QVR_CHECKSUM>\n", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string cfg = config(row.body, std::string(row.name) + ".xml");
        const std::string wal = wal_dir + "/" + row.name;
        put_postgres(wal, pattern(1048576 + 4321, 9), 0600);
        const std::string opts = std::string(" -o pg_f_opt=") + row.name + " -o pg_p_opt=";
        Outcome saved = run(std::string(KRIXAPPSAVE) + " -z " + cfg + " -l txnlog", opts + wal);
        ASSERT_EQ(saved.status, 0) << saved.output;
        const std::string set = set_dirs().back(), stored = set + "/" + row.name;
        const std::string meta = set + "/" + set.substr(set.rfind('/') + 1) + "_meta.xml";
        const std::string crc = testproc::command_line(
            "xmllint --xpath 'string(//FILE_STAT/CRC)' '" + meta + "'");
        if (row.crc) {
            const std::string cksum = testproc::command_line("cksum < '" + wal + "'");
            EXPECT_EQ(crc, cksum.substr(0, cksum.find(' ')));
            std::string bytes = testutil::read_file(stored);
            bytes[bytes.size() / 3] ^= 0x08;
            std::ofstream(stored, std::ios::binary) << bytes;
        } else {
            EXPECT_EQ(crc, "");
        }
        const std::string target = dir_ + "/restored/" + row.name;
        Outcome back = run(std::string(KRIXAPPRESTORE) + " -z " + cfg, opts + target);
        struct stat st {};
        if (row.crc) {
            EXPECT_NE(back.status, 0) << back.output;
            EXPECT_NE(back.output.find("CRC match failure: Calculated value of "),
                      std::string::npos)
                << back.output;
            EXPECT_NE(lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(testutil::dir_names(dir_ + "/restored").empty());
        } else {
            EXPECT_EQ(back.status, 0) << back.output;
            EXPECT_EQ(sha256_of(target), sha256_of(wal));
        }
    }
}

// A WAL archive whose look-up of earlier copies goes unanswered makes no
// save set; one that fails after it wrote its copy leaves none in its save
// set's directory, whether the server refuses the save set's end or a stop
// signal comes during the copy (the segment arrives through a FIFO, so the
// signal comes while the copy is under way); the next archive of the
// segment leaves the one copy.
TEST_F(EnsbRoad, DISABLED_AFailedWalArchiveLeavesNoCopy)
{
    const std::string cfg = config("");
    const std::string wal_dir = dir_ + "/pg_wal";
    ASSERT_EQ(mkdir(wal_dir.c_str(), 0700), 0);
    const std::string name = "000000010000000000000023";
    const std::string wal = wal_dir + "/" + name;
    const std::string bytes = pattern(4 * 1048576, 23);
    put_postgres(wal, bytes, 0600);
    const std::string device = server_.read_file("mmd.conf");
    auto copies = [&] {
        size_t n = 0;
        for (const std::string &set : set_dirs())
            n += access((set + "/" + name).c_str(), F_OK) == 0;
        return n;
    };

    // Whether the segment was archived before is not known: no save set.
    ASSERT_TRUE(server_.write_file("mmdbd.conf", "drop 54 100\n"));
    Outcome unanswered = run(Appsave + " -z " + cfg + " -l txnlog",
                             " -o pg_f_opt=" + name + " -o pg_p_opt=" + wal);
    EXPECT_EQ(unanswered.status, 1) << unanswered.output;
    EXPECT_EQ(set_dirs().size(), 0u) << server_.read_file("mmd.log");
    ASSERT_TRUE(server_.write_file("mmdbd.conf", ""));

    ASSERT_TRUE(server_.write_file("mmd.conf", device + "status1 41 5001\n"));
    Outcome refused = run(Appsave + " -z " + cfg + " -l txnlog",
                          " -o pg_f_opt=" + name + " -o pg_p_opt=" + wal);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(set_dirs().size(), 1u) << server_.read_file("mmd.log");
    EXPECT_EQ(copies(), 0u) << refused.output;
    ASSERT_TRUE(server_.write_file("mmd.conf", device));

    const std::string fifo = dir_ + "/segment";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chown(fifo.c_str(), kPostgresUid, kPostgresGid), 0);
    const std::string out = dir_ + "/signalled.out";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string f = "pg_f_opt=" + name, p = "pg_p_opt=" + fifo;
        execl(Appsave.c_str(), Appsave.c_str(), "-z", cfg.c_str(), "-l", "txnlog", "-o", f.c_str(),
              "-o", p.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Two transfer units through the pipe: the first is on the appliance.
    // A run that ends before it reads ends the feed (EPIPE, not SIGPIPE).
    int status = 0;
    pid_t ended = 0;
    int feed = -1;
    while (feed < 0 && (ended = waitpid(child, &status, WNOHANG)) == 0) {
        feed = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (feed < 0)
            usleep(10000);  // no reader yet
    }
    if (feed >= 0) {
        fcntl(feed, F_SETFL, 0);
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old);
        EXPECT_EQ(write(feed, bytes.data(), 2 * 524288 + 4096), 2 * 524288 + 4096);
        sigaction(SIGPIPE, &old, nullptr);
        EXPECT_EQ(kill(child, SIGTERM), 0);
        close(feed);
    }
    if (ended == 0)
        ended = waitpid(child, &status, 0);
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << testutil::read_file(out);
    EXPECT_EQ(set_dirs().size(), 2u) << server_.read_file("mmd.log");
    EXPECT_EQ(copies(), 0u) << testutil::read_file(out);

    Outcome archived = run(Appsave + " -z " + cfg + " -l txnlog",
                           " -o pg_f_opt=" + name + " -o pg_p_opt=" + wal);
    ASSERT_EQ(archived.status, 0) << archived.output;
    EXPECT_EQ(copies(), 1u);
    EXPECT_EQ(sha256_of(set_dirs().back() + "/" + name), sha256_of(wal));
}

// The stand-in server frozen in the middle of a WAL archive (at its save's
// end, the copy on the appliance) and of its restore (at the recover's end,
// the copy read), the deadlines of 2 s only in the configuration document:
// the frozen call and every later one of the program's own sessions end
// after them, so the run fails long before the kill below, which lies under
// the quarter of an hour the default receive deadline would wait. (The
// archive's copy stays, marked: the server may have committed it.)
TEST_F(EnsbRoad, DISABLED_AServerFrozenMidRunFailsItWithinTheDeadlines)
{
    const std::string cfg = config("  <QVR_MMD_SEND_TIMEOUT>2</QVR_MMD_SEND_TIMEOUT>\n"
                                   "  <QVR_MMD_RECV_TIMEOUT>2</QVR_MMD_RECV_TIMEOUT>\n");
    const std::string wal_dir = dir_ + "/pg_wal";
    ASSERT_EQ(mkdir(wal_dir.c_str(), 0700), 0);
    const std::string kept = "000000010000000000000031", name = "000000010000000000000032";
    for (const std::string &n : {kept, name})
        put_postgres(wal_dir + "/" + n, pattern(2 * 1048576, 31), 0600);
    auto opts = [](const std::string &f, const std::string &p) {
        return " -o pg_f_opt=" + f + " -o pg_p_opt=" + p;
    };
    Outcome saved = run(Appsave + " -z " + cfg + " -l txnlog", opts(kept, wal_dir + "/" + kept));
    ASSERT_EQ(saved.status, 0) << saved.output;
    const std::string device = server_.read_file("mmd.conf");
    const std::string target = dir_ + "/restored/RECOVERYXLOG";
    // PostgreSQL reads a restore's status 1-125 as "not in the archive":
    // a time-out must answer above it.
    const struct {
        const char *name, *rule, *says;
        std::string command;
        int status;  // 0: any failure
    } rows[] = {
        {"archive", "freezeon 41", "Connection timed out",
         Appsave + " -z " + cfg + " -l txnlog" + opts(name, wal_dir + "/" + name), 0},
        {"restore", "freezeon 36", "The recovery completed with an error: Connection timed out",
         Apprestore + " -z " + cfg + opts(kept, target), ENSB_RESTORE_FAILED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(restart_with_mmd_rules(device + row.rule + "\n"));
        const Outcome r = run("timeout -s KILL 120 " + row.command, "");
        server_.thaw();
        EXPECT_NE(server_.read_file("mmd.log").find("freeze at "), std::string::npos);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.status, 137) << r.output;
        if (row.status) {
            EXPECT_EQ(r.status, row.status) << r.output;
        }
        EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
    }
}

// A WAL restore over a file already at PostgreSQL's path: whole and
// checked it replaces it; a flipped stored byte, the server frozen or killed
// at the recover's end (the copy read, its CRC good), or a disk that fills
// fail the run with its last line saying so and a status PostgreSQL stops
// at, and leave that file byte for byte, with nothing beside it.
TEST_F(EnsbRoad, DISABLED_AFailedWalRestoreLeavesThePathAsItWas)
{
    const std::string cfg = config("  <QVR_MMD_SEND_TIMEOUT>2</QVR_MMD_SEND_TIMEOUT>\n"
                                   "  <QVR_MMD_RECV_TIMEOUT>2</QVR_MMD_RECV_TIMEOUT>\n");
    const std::string wal_dir = dir_ + "/pg_wal", name = "000000010000000000000041";
    ASSERT_EQ(mkdir(wal_dir.c_str(), 0700), 0);
    const std::string segment = pattern(2 * 1048576 + 77, 41);
    put_postgres(wal_dir + "/" + name, segment, 0600);
    const std::string opts = " -o pg_f_opt=" + name + " -o pg_p_opt=";
    ASSERT_EQ(run(Appsave + " -z " + cfg + " -l txnlog", opts + wal_dir + "/" + name).status, 0);
    const std::string stored = set_dirs().back() + "/" + name;
    const std::string device = server_.read_file("mmd.conf");
    const std::string original = "what PostgreSQL's path held before";
    const testutil::SmallDisk small(dir_ + "/small", 1048576);
    ASSERT_TRUE(small.mounted());
    const struct {
        const char *name, *rule;
        bool flip;
        std::string dir;
        const char *says;  // the last line begins so; empty: success
    } rows[] = {
        {"damaged copy", "", true, dir_ + "/restored",
         "The recovery completed with an error: CRC match failure"},
        {"server frozen at the end", "freezeon 36", false, dir_ + "/restored",
         "The recovery completed with an error: "},
        {"server killed at the end", "dieon 36", false, dir_ + "/restored",
         "The recovery completed with an error: "},
        {"disk full", "", false, dir_ + "/small", "The recovery completed with an error: "},
        {"intact", "", false, dir_ + "/restored", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(restart_with_mmd_rules(device + row.rule + "\n"));
        std::string bytes = segment;
        if (row.flip)
            bytes[bytes.size() / 2] ^= 0x10;
        std::ofstream(stored, std::ios::binary) << bytes;
        mkdir(row.dir.c_str(), 0755);
        const std::string target = row.dir + "/RECOVERYXLOG";
        std::ofstream(target, std::ios::binary) << original;
        const Outcome r = run("timeout -s KILL 120 " + Apprestore + " -z " + cfg, opts + target);
        server_.thaw();
        const std::string last = testutil::last_line(r.output);
        EXPECT_EQ(testutil::dir_names(row.dir), std::set<std::string>{"RECOVERYXLOG"});
        if (!*row.says) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(last, "The recovery completed successfully.") << r.output;
            EXPECT_TRUE(testutil::read_file(target) == segment);
            continue;
        }
        EXPECT_EQ(r.status, ENSB_RESTORE_FAILED) << r.output;
        EXPECT_EQ(last.rfind(row.says, 0), 0u) << r.output;
        EXPECT_TRUE(testutil::read_file(target) == original) << "the path was changed";
    }
    std::ofstream(stored, std::ios::binary) << segment;
}

// A WAL archive killed outright (SIGKILL) during its copy leaves the copy
// behind; the client's next archive, of any segment, removes it, and only
// it: another client's leftover and the committed copies stay.
TEST_F(EnsbRoad, DISABLED_AKilledWalArchivesCopyGoesAtTheNextRun)
{
    const std::string wal_dir = dir_ + "/pg_wal";
    ASSERT_EQ(mkdir(wal_dir.c_str(), 0700), 0);
    const std::string first = "000000010000000000000023", second = "000000010000000000000024";
    const std::string bytes = pattern(4 * 1048576, 23);
    put_postgres(wal_dir + "/" + first, bytes, 0600);
    put_postgres(wal_dir + "/" + second, pattern(1048576, 24), 0600);
    const std::string mine = config(""), other = config("", "other.xml", "base", "pgother");
    // The copies of name in the client's save-set directories.
    auto copies = [&](const std::string &client, const std::string &name) {
        std::vector<std::string> found;
        for (const std::string &set : set_dirs())
            if (set.find("/SU/" + client + "/") != std::string::npos &&
                access((set + "/" + name).c_str(), F_OK) == 0)
                found.push_back(set + "/" + name);
        return found;
    };
    auto killed_archive = [&](const std::string &cfg) {
        const std::string fifo = dir_ + "/segment";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(chown(fifo.c_str(), kPostgresUid, kPostgresGid), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string f = "pg_f_opt=" + first, p = "pg_p_opt=" + fifo;
            execl(Appsave.c_str(), Appsave.c_str(), "-z", cfg.c_str(), "-l", "txnlog", "-o",
                  f.c_str(), "-o", p.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        {
            // Two transfer units through the pipe: the first is on the appliance.
            std::ofstream feed(fifo, std::ios::binary);
            feed.write(bytes.data(), 2 * 524288 + 4096);
            feed.flush();
            ASSERT_EQ(kill(child, SIGKILL), 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
    };
    auto archive = [&](const std::string &cfg, const std::string &name) {
        const Outcome r = run(Appsave + " -z " + cfg + " -l txnlog",
                              " -o pg_f_opt=" + name + " -o pg_p_opt=" + wal_dir + "/" + name);
        EXPECT_EQ(r.status, 0) << r.output;
    };

    killed_archive(mine);
    killed_archive(other);
    ASSERT_EQ(copies("pgclient", first).size(), 1u) << server_.read_file("mmd.log");
    const std::vector<std::string> left = copies("pgother", first);
    ASSERT_EQ(left.size(), 1u) << server_.read_file("mmd.log");

    archive(mine, second);
    EXPECT_EQ(copies("pgclient", first).size(), 0u);
    EXPECT_EQ(copies("pgother", first), left);
    archive(mine, first);
    const std::vector<std::string> kept = copies("pgclient", first);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(sha256_of(kept[0]), sha256_of(wal_dir + "/" + first));
    ASSERT_EQ(copies("pgclient", second).size(), 1u);
    EXPECT_EQ(sha256_of(copies("pgclient", second)[0]), sha256_of(wal_dir + "/" + second));

    // The other client's next run settles its own.
    archive(other, second);
    EXPECT_EQ(copies("pgother", first).size(), 0u);
    EXPECT_EQ(copies("pgclient", first), kept);
}

// The script runs as postgres on a terminal with ENSB_MOUNT_DIR, its
// password prompt answered; the save set's files get a metadata document,
// the directory is unmounted, and the recovery rebuilds them with their
// modes and owner in a new directory (and refuses an existing one).
TEST_F(EnsbRoad, DISABLED_AScriptBackupIsRecoveredWithModesAndOwners)
{
    const std::string script = dir_ + "/backup.sh";
    put_postgres(script,
                 "#!/bin/bash\n"
                 "read -r -s -p 'Password: ' pw; echo\n"
                 "[ \"$pw\" = 'app-Secret1' ] || { echo wrong password; exit 3; }\n"
                 "set -e\n"
                 "mkdir -p \"$ENSB_MOUNT_DIR/base/global\"\n"
                 "chmod 0700 \"$ENSB_MOUNT_DIR/base\"\n"
                 "printf 'fifteen\\n' > \"$ENSB_MOUNT_DIR/base/PG_VERSION\"\n"
                 "chmod 0600 \"$ENSB_MOUNT_DIR/base/PG_VERSION\"\n"
                 "head -c 700000 /dev/zero | tr '\\0' 'g' > \"$ENSB_MOUNT_DIR/base/global/1262\"\n"
                 "chmod 0640 \"$ENSB_MOUNT_DIR/base/global/1262\"\n"
                 "echo done\n",
                 0700);
    char *encrypted = nullptr;
    ASSERT_EQ(tqv_encrypt(nullptr, "app-Secret1", &encrypted), nullptr);
    const std::string cfg = config(
        "  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + script + "</QVR_BACKUP_SCRIPT>\n    <USER_PSWD>\"" +
        encrypted +
        "\"</USER_PSWD>\n    <USER_PSWD_PROMPT>Password:</USER_PSWD_PROMPT>\n"
        "  </BACKUP>\n");
    free(encrypted);

    Outcome saved = run(Appsave, std::string("-L -z ") + cfg + " -l full");
    ASSERT_EQ(saved.status, 0) << saved.output << server_.read_file("mmd.log");
    std::vector<std::string> sets = set_dirs();
    ASSERT_EQ(sets.size(), 1u);
    const std::string uuid = sets[0].substr(sets[0].rfind('/') + 1);
    const std::string meta = sets[0] + "/" + uuid + "_meta.xml";
    EXPECT_EQ(testproc::command_line("xmllint --xpath 'count(//FILE_STAT)' '" + meta + "'"), "2");
    EXPECT_EQ(testproc::command_line("xmllint --xpath 'count(//DIR_STAT)' '" + meta + "'"), "2");
    // Nothing stays mounted.
    EXPECT_EQ(testutil::read_file("/proc/self/mountinfo").find(sets[0]), std::string::npos);
    // The size committed is the files' bytes.
    EXPECT_NE(server_.read_file("mmd.log").find("precommit 700008 0"), std::string::npos)
        << server_.read_file("mmd.log");
    // The script's end reaches the server as its final status, with those bytes.
    EXPECT_NE(server_.read_file("mmd.log").find("backup_status 0 700008 "), std::string::npos)
        << server_.read_file("mmd.log");

    const std::string name = "PostgreSQL_main_base_full";
    const std::string restore = Apprestore + " -z " + cfg + " -N " + name;
    Outcome listed = run(restore, "-l");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("base/global/1262"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Listing the file names in the save set that completed "
                                 "successfully."),
              std::string::npos)
        << listed.output;

    EXPECT_NE(listed.output.find("700000"), std::string::npos) << listed.output;
    Outcome names = run(restore, "-l -l");
    EXPECT_EQ(names.status, 0) << names.output;
    EXPECT_NE(names.output.find("base/global/1262"), std::string::npos) << names.output;
    EXPECT_EQ(names.output.find("700000"), std::string::npos) << names.output;

    const std::string dest = dir_ + "/new";
    Outcome back = run(restore, "-d " + dest);
    ASSERT_EQ(back.status, 0) << back.output;
    EXPECT_NE(back.output.find("The recovery completed successfully."), std::string::npos);
    struct Expect {
        const char *path;
        mode_t mode;
    } expect[] = {{"base", 040700}, {"base/PG_VERSION", 0100600}, {"base/global/1262", 0100640}};
    for (const Expect &e : expect) {
        struct stat st {};
        ASSERT_EQ(lstat((dest + "/" + e.path).c_str(), &st), 0) << e.path;
        EXPECT_EQ(st.st_mode, e.mode) << e.path;
        EXPECT_EQ(st.st_uid, kPostgresUid) << e.path;
    }
    EXPECT_EQ(sha256_of(dest + "/base/global/1262"), sha256_of(sets[0] + "/base/global/1262"));
    struct stat st {};
    EXPECT_NE(lstat((dest + "/" + uuid + "_meta.xml").c_str(), &st), 0);

    Outcome existing = run(restore, "-d " + dest);
    EXPECT_EQ(existing.status, ENSB_RESTORE_FAILED);
    EXPECT_NE(existing.output.find("exists. The recovery is unable to work with an existing"),
              std::string::npos)
        << existing.output;
}

// A script backup at the highest debug level: the application's password
// (its prompt answered) and the appliance's (from the server's device, set
// in the lockbox) reach no file of the run, no message and no log, and
// nothing the run leaves may be changed by others.
TEST_F(EnsbRoad, DISABLED_NoPasswordReachesAFileOrAMessage)
{
    const std::string script = dir_ + "/backup.sh";
    put_postgres(script,
                 "#!/bin/bash\n"
                 "read -r -s -p 'Password: ' pw; echo\n"
                 "[ \"$pw\" = 'app-Secret1' ] || { echo wrong password; exit 3; }\n"
                 "printf 'fifteen\\n' > \"$ENSB_MOUNT_DIR/PG_VERSION\"\n",
                 0700);
    const std::string diag = dir_ + "/diag";
    ASSERT_EQ(mkdir(diag.c_str(), 0777), 0);
    char *encrypted = nullptr;
    ASSERT_EQ(tqv_encrypt(nullptr, "app-Secret1", &encrypted), nullptr);
    const std::string cfg = config(
        "  <QVR_DEBUG_LEVEL>9</QVR_DEBUG_LEVEL>\n"
        "  <QVR_APPS_PASS_THROUGH>ZVVDISK_PASSWORD=pw-Known-3</QVR_APPS_PASS_THROUGH>\n"
        "  <QVR_DIAGNOSTIC_DEST>" +
        diag +
        "</QVR_DIAGNOSTIC_DEST>\n"
        "  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" +
        script + "</QVR_BACKUP_SCRIPT>\n    <USER_PSWD>\"" + encrypted +
        "\"</USER_PSWD>\n    <USER_PSWD_PROMPT>Password:</USER_PSWD_PROMPT>\n"
        "  </BACKUP>\n");
    free(encrypted);
    Outcome saved = run(KRIXAPPSAVE, std::string("-L -z ") + cfg + " -l full");
    ASSERT_EQ(saved.status, 0) << saved.output << server_.read_file("mmd.log");
    EXPECT_NE(testutil::run_output("ls '" + diag + "' | wc -l"), "0\n") << "no debug log";
    for (const char *secret : {"app-Secret1", "rep-Pass1", "pw-Known-3"}) {
        EXPECT_EQ(saved.output.find(secret), std::string::npos) << saved.output;
        // Only the configuration given, the script's own check and the
        // stand-in appliance's state hold them.
        std::vector<std::string> holding = testutil::files_holding(dir_, secret);
        std::erase_if(holding, [&](const std::string &f) {
            return f == cfg + " (0600)" || f.rfind(script + " ", 0) == 0 ||
                   f.rfind(zv_ + "/", 0) == 0;
        });
        EXPECT_EQ(holding, std::vector<std::string>{}) << secret;
        EXPECT_EQ(testutil::files_holding(root_, secret), std::vector<std::string>{}) << secret;
    }
    EXPECT_EQ(testutil::files_others_may_write(diag), std::vector<std::string>{});
    EXPECT_EQ(testutil::files_others_may_write(find_qvrapps_tmpdir().shown()),
              std::vector<std::string>{});
}

// Refused runs end with 1 and their message before any save session starts.
TEST_F(EnsbRoad, DISABLED_RefusedRunsStartNoSaveSession)
{
    const std::string script = dir_ + "/ok.sh";
    put_postgres(script, "#!/bin/sh\necho never\n", 0700);
    const std::string good = "  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + script +
                             "</QVR_BACKUP_SCRIPT>\n  </BACKUP>\n";
    const std::string no_user = dir_ + "/nouser.xml";
    put_postgres(no_user,
                 "<ENSB><QVR_SERVER>localhost</QVR_SERVER><QVR_CLIENT>pgclient</QVR_CLIENT>"
                 "<QVR_DATABASE_TYPE>PostgreSQL</QVR_DATABASE_TYPE><QVR_BACKUP_NAME>b"
                 "</QVR_BACKUP_NAME><BACKUP><QVR_BACKUP_SCRIPT>" +
                     script + "</QVR_BACKUP_SCRIPT></BACKUP></ENSB>\n",
                 0600);
    const std::string open_cfg = config(good, "open.xml");
    chmod(open_cfg.c_str(), 0640);
    const std::string lower = dir_ + "/lower.xml";
    put_postgres(lower, "<ensb><QVR_SERVER>localhost</QVR_SERVER></ensb>\n", 0600);
    const std::string unknown = config("  <NO_SUCH_ITEM>1</NO_SUCH_ITEM>\n" + good, "unk.xml");
    const std::string semicolon = config("  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + script +
                                             "; rm -rf /tmp/x</QVR_BACKUP_SCRIPT>\n  </BACKUP>\n",
                                         "semi.xml");
    const std::string entity = dir_ + "/entity.xml";
    put_postgres(entity,
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE ENSB [<!ENTITY e \"localhost\">]>\n"
                 "<ENSB><QVR_SERVER>&e;</QVR_SERVER></ENSB>\n",
                 0600);
    struct Case {
        std::string args, text;
    } cases[] = {
        {"-L -z " + no_user, "The database or application OS user must run this command."},
        {"-L -z " + open_cfg, "Other users or groups must not have any permission"},
        {"-L -z " + lower, "is 'ensb', which is not supported by Ensemblo."},
        {"-L -z " + unknown, "The parameter 'NO_SUCH_ITEM' is not supported."},
        {"-L -z " + semicolon, "does not support these characters"},
        {"-L -z " + entity, "Unable to parse the XML content in the configuration file"},
        {"-L -a nokeyvalue -z " + config(good, "a.xml"), "Unable to retrieve '-a key=value'"},
        {"-L", "The configuration file is required."},
    };
    for (const Case &c : cases) {
        Outcome o = run(Appsave, c.args);
        EXPECT_EQ(o.status, 1) << c.args << "\n" << o.output;
        EXPECT_NE(o.output.find(c.text), std::string::npos) << c.args << "\n" << o.output;
    }
    EXPECT_EQ(server_.read_file("mmd.log").find("sstart"), std::string::npos)
        << server_.read_file("mmd.log");
}

// A stop signal while the script runs ends the script, unmounts the
// appliance's directory, leaves the save set uncommitted and exits with 1.
TEST_F(EnsbRoad, DISABLED_ATerminatedScriptBackupUnmountsAndFails)
{
    const std::string fifo = dir_ + "/started";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chown(fifo.c_str(), kPostgresUid, kPostgresGid), 0);
    const std::string script = dir_ + "/slow.sh";
    put_postgres(script,
                 "#!/bin/sh\ntouch \"$ENSB_MOUNT_DIR/partial\"\necho started > " + fifo +
                     "\nexec sleep 600\n",
                 0700);
    const std::string cfg = config("  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + script +
                                   "</QVR_BACKUP_SCRIPT>\n  </BACKUP>\n");
    const std::string out = dir_ + "/term.out";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(Appsave.c_str(), Appsave.c_str(), "-L", "-z", cfg.c_str(), "-l", "full",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // The script's own word that it runs, then the signal.
    std::ifstream started(fifo);
    std::string word;
    std::getline(started, word);
    EXPECT_EQ(word, "started");
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << testutil::read_file(out);
    EXPECT_NE(testutil::read_file(out).find("Received the signal 15."), std::string::npos)
        << testutil::read_file(out);
    std::vector<std::string> sets = set_dirs();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(testutil::read_file("/proc/self/mountinfo").find(sets[0]), std::string::npos);
    // Ended without a commit: the save set is not in the media database.
    EXPECT_EQ(server_.read_file("mmd.log").find("send "), std::string::npos)
        << server_.read_file("mmd.log");
    Outcome listed = run(Apprestore, "-z " + cfg + " -N PostgreSQL_main_base_full -l");
    EXPECT_EQ(listed.status, 1) << listed.output;
}

// A dry run starts no session and runs nothing; PRECMD runs in scheduled
// runs only, and a failing POSTCMD leaves the backup good.
TEST_F(EnsbRoad, DISABLED_DryRunsAndSideCommands)
{
    const std::string pre_mark = dir_ + "/pre.ran", post_mark = dir_ + "/post.ran";
    const std::string pre = dir_ + "/pre.sh", post = dir_ + "/post.sh", body = dir_ + "/body.sh";
    put_postgres(pre, "#!/bin/sh\ntouch " + pre_mark + "\n", 0700);
    put_postgres(post, "#!/bin/sh\ntouch " + post_mark + "\necho post says no\nexit 4\n", 0700);
    put_postgres(body, "#!/bin/sh\necho data > \"$ENSB_MOUNT_DIR/f\"\n", 0700);
    const std::string cfg = config("  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + body +
                                   "</QVR_BACKUP_SCRIPT>\n    <PRECMD>" + pre +
                                   "</PRECMD>\n    <POSTCMD>" + post + "</POSTCMD>\n  </BACKUP>\n");
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the commands' marks

    Outcome dry = run(Appsave, "-L -n -z " + cfg);
    EXPECT_EQ(dry.status, 0) << dry.output;
    // Without a server named, the run looks for one.
    const std::string unnamed = dir_ + "/unnamed.xml";
    put_postgres(unnamed,
                 "<ENSB><QVR_CLIENT>pgclient</QVR_CLIENT><QVR_DATABASE_TYPE>PostgreSQL"
                 "</QVR_DATABASE_TYPE><QVR_INSTANCE_NAME>main</QVR_INSTANCE_NAME><QVR_BACKUP_NAME>b"
                 "</QVR_BACKUP_NAME><QVR_OS_USER>postgres"
                 "</QVR_OS_USER><BACKUP><QVR_BACKUP_SCRIPT>" +
                     body + "</QVR_BACKUP_SCRIPT></BACKUP></ENSB>\n",
                 0600);
    Outcome found = run(Appsave, "-L -n -z " + unnamed);
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_EQ(server_.read_file("mmd.log").find("sstart"), std::string::npos);
    EXPECT_NE(access(pre_mark.c_str(), F_OK), 0);
    EXPECT_NE(access(post_mark.c_str(), F_OK), 0);

    Outcome ad_hoc = run(Appsave, "-z " + cfg);
    EXPECT_EQ(ad_hoc.status, 0) << ad_hoc.output;
    EXPECT_NE(access(pre_mark.c_str(), F_OK), 0);
    EXPECT_NE(access(post_mark.c_str(), F_OK), 0);

    Outcome scheduled = run(Appsave, "-L -z " + cfg);
    EXPECT_EQ(scheduled.status, 0) << scheduled.output;
    EXPECT_EQ(access(pre_mark.c_str(), F_OK), 0);
    EXPECT_EQ(access(post_mark.c_str(), F_OK), 0);
    EXPECT_EQ(set_dirs().size(), 2u);
}

// The retry pause of one in-process run of krixappsave (a fork of the test),
// recorded; it moves the run's clock by what it was asked. The clock goes
// on from run to run (save_in_child carries it over).
int Pause_fd = -1;
std::atomic<int64_t> Child_clock_us{int64_t{1700000000} * 1000000};
void record_pause(int ms)
{
    const int32_t v = ms;
    Child_clock_us += int64_t{ms} * 1000;
    if (write(Pause_fd, &v, sizeof v) != sizeof v)
        _exit(90);
}

struct ChildRun {
    int status = -1;
    std::vector<int> pauses;  // in order
    pid_t pid = -1;
};

// Runs ensbbackup_main (or main_fn, as program) in a child whose pauses
// are recorded instead of slept.
ChildRun save_in_child(const std::string &dir, std::vector<std::string> args,
                       int (*main_fn)(int, char **) = ensbbackup_main,
                       const char *program = "krixappsave")
{
    int fds[2];  // close-on-exec: the commands the run starts never hold it open
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {-1, {}};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Pause_fd = fds[1];
        qj_test_controls c;
        c.clock_us = [] { return Child_clock_us.load(); };
        c.sleep = record_pause;
        qj_test_control(&c);
        // This process's library path was read before the test made one.
        if (qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr))
            _exit(92);
        const std::string out = dir + "/child.out";
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(dir.c_str()) != 0)
            _exit(91);
        dup2(fd, 1);
        dup2(fd, 2);
        args.insert(args.begin(), program);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        _exit(main_fn(static_cast<int>(args.size()), argv.data()));
    }
    close(fds[1]);
    std::vector<int> pauses;
    int32_t v = 0;
    while (read(fds[0], &v, sizeof v) == sizeof v)
        pauses.push_back(v);
    close(fds[0]);
    // The next run starts where this one's clock ended, and a second later:
    // the save times it stamped are then behind every later run's "now".
    for (int ms : pauses)
        Child_clock_us += int64_t{ms} * 1000;
    Child_clock_us += 1000000;
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 256, pauses, pid};
}

// The counts of the "Will retry %ld times." lines in the debug log of the
// run with that process id.
std::string retries_logged(pid_t pid)
{
    std::string out;
    const std::string logs = find_qvrapps_logsdir().shown();
    const std::string tail = "." + std::to_string(pid) + ".log";
    DIR *d = opendir(logs.c_str());
    if (!d)
        return "no " + logs;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= tail.size() ||
            name.compare(name.size() - tail.size(), tail.size(), tail))
            continue;
        std::istringstream log(testutil::read_file(logs + "/" + name));
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find("Will retry ");
            if (at != std::string::npos)
                out += " " + line.substr(at + 11, line.find(' ', at + 11) - at - 11);
        }
    }
    closedir(d);
    return out;
}

// The save-session start is retried, 30 s apart, only for retryable errors
// and at most twice QVR_MAX_START_RETRIES times; an incremental backup with
// QVR_PROMOTE_FULL is preceded by a full one until a full save set exists.
TEST_F(EnsbRoad, DISABLED_StartRetriesAndPromotion)
{
    const std::string body = dir_ + "/body.sh";
    put_postgres(body, "#!/bin/sh\necho data > \"$ENSB_MOUNT_DIR/f\"\n", 0700);
    const std::string cfg = config("  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + body +
                                   "</QVR_BACKUP_SCRIPT>\n"
                                   "    <QVR_MAX_START_RETRIES>2</QVR_MAX_START_RETRIES>\n"
                                   "    <INCR>\n      <QVR_PROMOTE_FULL>1</QVR_PROMOTE_FULL>\n"
                                   "    </INCR>\n  </BACKUP>\n");
    const std::string device = "device Stovane zvhost /SU rep rep-Pass1 131072\nzvtree " + zv_ +
                               "\n";
    struct Case {
        const char *what;
        int code;            // the refused starts' error
        int refusals;        // how many starts the media daemon refuses
        int status;          // the program's exit
        size_t pauses;       // 30 s pauses it asked for
        size_t sets;         // save sets made
        const char *logged;  // the counts of its "Will retry %ld times." lines
    } cases[] = {
        {"two retryable refusals", 3001, 2, 0, 2, 1, " 3 2"},
        {"retryable until the attempts end", 3001, 9, 1, 3, 0, " 3 2 1 0"},
        {"not retryable", 5001, 1, 1, 0, 0, ""},
    };
    int refused = 0;  // the stand-in counts refusals over its life
    size_t sets = 0;
    for (const Case &c : cases) {
        refused += c.refusals;
        ASSERT_TRUE(server_.write_file("mmd.conf", device + "starterr " + std::to_string(c.code) +
                                                       " " + std::to_string(refused) + "\n"));
        auto [status, pauses, pid] = save_in_child(dir_,
                                                   {"-L", "-z", cfg, "-l", "full", "-D", "3"});
        EXPECT_EQ(retries_logged(pid), c.logged) << c.what;
        EXPECT_EQ(status, c.status) << c.what << testutil::read_file(dir_ + "/child.out");
        EXPECT_EQ(pauses.size(), c.pauses) << c.what;
        for (int ms : pauses)
            EXPECT_EQ(ms, 30000) << c.what;
        sets += c.sets;
        EXPECT_EQ(set_dirs().size(), sets) << c.what;
        if (c.status == 0)
            continue;
        // A refused run leaves the media daemon a start without a save set.
        const std::string log = server_.read_file("mmd.log");
        EXPECT_EQ(log.find("precommit", log.rfind("ss 0 ")), std::string::npos) << c.what;
    }
    // A receive deadline given in the configuration ends the tries of a
    // save's start and of a restore's (their server sessions' credentials
    // refused as retryable): no retry starts that it leaves no time for,
    // each retry is said naming the daemon and the deadline, and the run
    // ends with the refusal.
    {
        const std::string timed =
            config("  <QVR_MMD_RECV_TIMEOUT>45</QVR_MMD_RECV_TIMEOUT>\n"
                   "  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" +
                       body +
                       "</QVR_BACKUP_SCRIPT>\n"
                       "    <QVR_MAX_START_RETRIES>2</QVR_MAX_START_RETRIES>\n"
                       "  </BACKUP>\n  <RECOVER>\n    <QVR_MAX_START_RETRIES>3"
                       "</QVR_MAX_START_RETRIES>\n  </RECOVER>\n",
                   "timed.xml");
        ASSERT_TRUE(server_.write_file("credsvc.conf", "credx 1000 22005 qvrd\n"));
        const struct {
            std::vector<std::string> args;
            int (*main_fn)(int, char **);
            const char *program, *says;
        } runs[] = {
            {{"-L", "-z", timed, "-l", "full", "-D", "3"},
             ensbbackup_main,
             "krixappsave",
             "retrying in 30 s, 1 of 3, within the receive deadline (45 s)"},
            {{"-z", timed, "-N", "PostgreSQL_main_base_full", "-D", "3"},
             ensbrecover_main,
             "krixapprestore",
             "retrying in 30 s, 1 of 2, within the receive deadline (45 s)"},
        };
        for (const auto &r : runs) {
            SCOPED_TRACE(r.program);
            auto [status, pauses, pid] = save_in_child(dir_, r.args, r.main_fn, r.program);
            const std::string out = testutil::read_file(dir_ + "/child.out");
            EXPECT_NE(status, 0) << out;
            // The second retry would find 15 s left: the refusal is the answer.
            EXPECT_EQ(pauses, (std::vector<int>{30000})) << out;
            EXPECT_NE(out.find("qvrd on host 'localhost': "), std::string::npos) << out;
            EXPECT_NE(out.find(r.says), std::string::npos) << out;
            EXPECT_NE(out.find("The credential service refuses the request"), std::string::npos)
                << out;
        }
        ASSERT_TRUE(server_.write_file("credsvc.conf", ""));
        EXPECT_EQ(set_dirs().size(), sets);
    }
    // The refusals are spent: the rest of the runs start at once.
    ASSERT_TRUE(server_.write_file("mmd.conf", device));

    // The first case made a full save set of this name: the incremental
    // runs alone. A backup name without one is promoted, once.
    Outcome incr = run(Appsave, "-L -z " + cfg + " -l incr");
    EXPECT_EQ(incr.status, 0) << incr.output;
    EXPECT_EQ(set_dirs().size(), ++sets);

    const std::string other = config("  <BACKUP>\n"
                                     "    <QVR_BACKUP_SCRIPT>" +
                                         body +
                                         "</QVR_BACKUP_SCRIPT>\n    <INCR>\n"
                                         "      <QVR_PROMOTE_FULL>1</QVR_PROMOTE_FULL>\n"
                                         "    </INCR>\n  </BACKUP>\n",
                                     "other.xml", "other");
    Outcome promoted = run(Appsave, "-L -z " + other + " -l incr");
    EXPECT_EQ(promoted.status, 0) << promoted.output;
    EXPECT_EQ(set_dirs().size(), sets += 2) << server_.read_file("mmd.log");
    Outcome full = run(Apprestore, "-z " + other + " -N PostgreSQL_main_other_full -l");
    EXPECT_EQ(full.status, 0) << full.output;
    Outcome next = run(Appsave, "-L -z " + other + " -l incr");
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(set_dirs().size(), ++sets);
}

// Recover choices by program option: an invalid -S is reported and the
// recovery goes on by name and time; a recovery pool that holds no copy is
// reported and the server chooses; -I recovers only the listed paths.
TEST_F(EnsbRoad, DISABLED_RecoverSaveSetPoolAndListFile)
{
    const std::string body = dir_ + "/body.sh";
    put_postgres(body,
                 "#!/bin/sh\nset -e\nmkdir -p \"$ENSB_MOUNT_DIR/d\"\n"
                 "echo one > \"$ENSB_MOUNT_DIR/d/one\"\necho two > \"$ENSB_MOUNT_DIR/two\"\n",
                 0700);
    const std::string cfg = config("  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + body +
                                   "</QVR_BACKUP_SCRIPT>\n  </BACKUP>\n");
    Outcome saved = run(Appsave, "-L -z " + cfg + " -l full");
    ASSERT_EQ(saved.status, 0) << saved.output;
    const std::string list = dir_ + "/wanted";
    std::ofstream(list) << "d/one\n";

    const std::string restore = Apprestore + " -z " + cfg + " -N PostgreSQL_main_base_full";
    struct Case {
        const char *options;
        const char *says;  // a line the run must print
        bool two;          // "two" is recovered
    } cases[] = {
        {"-S not-an-id", "The saveset 'not-an-id' is not a valid saveset.", true},
        {"-b Offsite",
         "Unable to find the save set 'PostgreSQL_main_base_full' in the recovery pool "
         "'Offsite'. The server will search for an appropriate recovery pool.",
         true},
        {"-I wanted", "The recovery completed successfully.", false},
    };
    auto results = [this] {
        std::string out;
        std::istringstream log(server_.read_file("mmd.log"));
        for (std::string line; std::getline(log, line);)
            if (line.rfind("recover_result ", 0) == 0)
                out += line.substr(15);
        return out;
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string dest = dir_ + "/dest" + std::to_string(++n);
        Outcome r = run(restore, std::string(c.options) + " -d " + dest);
        EXPECT_EQ(r.status, 0) << c.options << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.options << r.output;
        EXPECT_EQ(testutil::read_file(dest + "/d/one"), "one\n") << c.options;
        EXPECT_EQ(access((dest + "/two").c_str(), F_OK) == 0, c.two) << c.options;
    }
    // Each recovery told the storage daemon it ended well; one that fails
    // after the stream opened says so (the server's session end has no room
    // for a status).
    EXPECT_EQ(results(), "000");
    std::ofstream(list) << "d/none\n";
    Outcome failed = run(restore, "-I wanted -d " + dir_ + "/dest4");
    EXPECT_EQ(failed.status, ENSB_RESTORE_FAILED) << failed.output;
    EXPECT_EQ(results(), "0001") << server_.read_file("mmd.log");
    // A recover start answered without a stream is "no such save set"; one the
    // server never answers is told as it failed.
    const struct {
        const char *rule;
        bool not_found;
    } refusals[] = {{"status1 65 3005\n", true}, {"failx 65 1 noproc\n", false}};
    for (const auto &c : refusals) {
        ASSERT_TRUE(server_.write_file("masterd.conf", std::string("mmd localhost\n") + c.rule));
        Outcome r = run(restore, "-d " + dir_ + "/dest5");
        EXPECT_EQ(r.status, ENSB_RESTORE_FAILED) << c.rule << r.output;
        EXPECT_EQ(r.output.find("Unable to find the specified save set") != std::string::npos,
                  c.not_found)
            << c.rule << r.output;
    }
    ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
}

// The base backup is PostgreSQL_main_base_full.
bool EnsbRoad::make_pg_cluster(PgCluster &pg)
{
    const std::string fs = pg.zv + "/hosts/zvhost/fs";
    EXPECT_EQ(system(("chown -R postgres: '" + fs + "'").c_str()), 0);
    pg.sock = pg.dir + "/sock";
    pg.data = pg.dir + "/data";
    for (const std::string &d : {pg.sock, pg.data}) {
        EXPECT_EQ(mkdir(d.c_str(), d == pg.sock ? 0755 : 0700), 0);
        EXPECT_EQ(chown(d.c_str(), kPostgresUid, kPostgresGid), 0);
    }
    pg.env = "env KRIX_SYSROOT='" + pg.root + "' ZVLINK_STANDIN_DIR='" + pg.zv +
             "' LD_LIBRARY_PATH='" + pg.dir + "/lib' ";
    if (pg.as_postgres(Road_pg_bin + "/initdb -D " + pg.data + " -A trust -U postgres") != 0) {
        ADD_FAILURE() << pg.log();
        return false;
    }
    std::ofstream(pg.data + "/pg_hba.conf")
        << "local replication rep scram-sha-256\nlocal all postgres trust\n";
    char *encrypted = nullptr;
    EXPECT_EQ(tqv_encrypt(nullptr, "rep-Pass&1", &encrypted), nullptr);
    const std::string script = pg.dir + "/pgbase.sh";
    put_postgres(script,
                 "#!/bin/sh\nexec " + Road_pg_bin +
                     "/pg_basebackup -D \"$ENSB_MOUNT_DIR/base\" -Fp -X "
                     "none -c fast -U rep -W -h " +
                     pg.sock + " -p " + pg.port + "\n",
                 0700);
    // A recovery tries a session start once: the outage test's server stays
    // down for longer than that.
    pg.cfg = config("  <BACKUP>\n    <QVR_BACKUP_SCRIPT>" + script +
                    "</QVR_BACKUP_SCRIPT>\n    <USER_PSWD>\"" + encrypted +
                    "\"</USER_PSWD>\n    <USER_PSWD_PROMPT>Password:</USER_PSWD_PROMPT>\n"
                    "  </BACKUP>\n  <RECOVER>\n    <QVR_MAX_START_RETRIES>1"
                    "</QVR_MAX_START_RETRIES>\n  </RECOVER>\n");
    free(encrypted);
    // wal_keep_size: a checkpoint after the archiver caught up would remove
    // every archived segment, leaving nothing to compare with its copy.
    std::ofstream(pg.data + "/postgresql.conf", std::ios::app)
        << "listen_addresses = ''\nunix_socket_directories = '" << pg.sock
        << "'\nport = " << pg.port
        << "\nwal_keep_size = '1GB'\narchive_mode = on\narchive_command = '" << Appsave << " -z "
        << pg.cfg << " -l txnlog -o pg_f_opt=%f -o pg_p_opt=%p'\n";
    if (pg.as_postgres(Road_pg_bin + "/pg_ctl -D " + pg.data + " -w -t 600 start") != 0) {
        ADD_FAILURE() << pg.log();
        return false;
    }
    pg.stop = [&pg] {
        pg.as_postgres(Road_pg_bin + "/pg_ctl -D " + pg.data + " -m immediate stop");
    };
    EXPECT_EQ(pg.sql("CREATE ROLE rep REPLICATION LOGIN PASSWORD 'rep-Pass&1'"), "");
    EXPECT_EQ(pg.sql("CREATE TABLE t (batch int, n int)"), "");
    Outcome base = run(Appsave, std::string("-L -z ") + pg.cfg + " -l full");
    EXPECT_EQ(base.status, 0) << base.output << pg.log();
    return !::testing::Test::HasFailure();
}

// PostgreSQL 15 archives its WAL through krixappsave and takes a base
// backup through a script backup; the data directory is then lost,
// recovered from the save set, checked against the backup's manifest, and
// recovered to a time between the second and the third batch of rows with
// krixapprestore as its restore command.
TEST_F(EnsbRoad, DISABLED_ThePostgresClusterIsRestoredFromItsArchive)
{
    if (access((Road_pg_bin + "/pg_basebackup").c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs PostgreSQL 15";
    PgCluster pg{dir_, root_, zv_};
    ASSERT_TRUE(make_pg_cluster(pg));
    pg.batch(1);
    pg.batch(2);
    const std::string target = pg.sql("SELECT now()");
    pg.batch(3);
    pg.stop_archived();
    // Every WAL file PostgreSQL still holds is the archived copy byte for byte.
    int compared = 0;
    for (const std::string &set : set_dirs()) {
        std::istringstream files(testproc::command_line("ls '" + set + "'"));
        for (std::string f; std::getline(files, f);)
            if (f.size() == 24 && access((pg.data + "/pg_wal/" + f).c_str(), F_OK) == 0) {
                EXPECT_EQ(sha256_of(set + "/" + f), sha256_of(pg.data + "/pg_wal/" + f)) << f;
                ++compared;
            }
    }
    EXPECT_GT(compared, 0);

    // The data directory is lost and comes back from the save set.
    testutil::remove_tree(pg.data);
    const std::string dest = dir_ + "/restored";
    Outcome back = run(Apprestore, "-z " + pg.cfg + " -N PostgreSQL_main_base_full -d " + dest);
    ASSERT_EQ(back.status, 0) << back.output;
    const std::string restored = dest + "/base";
    struct stat st {};
    ASSERT_EQ(stat(restored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, kPostgresUid);
    EXPECT_EQ(pg.as_postgres(Road_pg_bin + "/pg_verifybackup -n " + restored), 0) << pg.log();

    pg.recover_from_archive(restored, "recovery_target_time = '" + target +
                                          "'\nrecovery_target_action = 'promote'\n");
    std::string log;
    std::string rows;
    ASSERT_TRUE(pg.serve(restored, &log, [&] {
        rows = pg.sql("SELECT string_agg(DISTINCT batch::text, ',') || ' ' || count(*) FROM t");
    })) << log;
    EXPECT_NE(log.find("recovery stopping before commit"), std::string::npos) << log;
    EXPECT_EQ(rows, "1,2 2000");
}

// A recovery to the end of the archive while the server goes down for
// longer than krixapprestore's retries (here one try: the configuration's
// RECOVER section sets QVR_MAX_START_RETRIES): the restore command's
// failure is no "not in the archive", so PostgreSQL stops instead of
// promoting with the rows it has; once the server is back, PostgreSQL
// started again recovers every row.
TEST_F(EnsbRoad, DISABLED_ARecoveryStopsWhileTheServerIsDown)
{
    if (access((Road_pg_bin + "/pg_basebackup").c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs PostgreSQL 15";
    PgCluster pg{dir_, root_, zv_};
    const std::string restored = lost_and_restored(pg, 6);
    ASSERT_FALSE(HasFailure());

    // Two segments come back, then the server goes down at the third's
    // recover start and stays down.
    ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\nstopafter 65 2\n"));
    std::string log;
    EXPECT_FALSE(pg.serve(restored, &log, [] {})) << log;
    EXPECT_EQ(log.find("selected new timeline ID"), std::string::npos) << log;
    EXPECT_EQ(access((restored + "/pg_wal/00000002.history").c_str(), F_OK), -1) << log;
    const std::string stopped = "child process exited with exit code " +
                                std::to_string(ENSB_RESTORE_FAILED);
    EXPECT_NE(log.find(stopped), std::string::npos) << log;
    EXPECT_NE(log.find("FATAL"), std::string::npos) << log;
    EXPECT_NE(server_.read_file("masterd.log").find("stopped 65"), std::string::npos);
    // Still down: a WAL file asked for now is a failure too.
    const std::string wal = " -o pg_f_opt=000000010000000000000003 -o pg_p_opt=" + dir_ + "/w";
    EXPECT_EQ(run(Apprestore, "-z " + pg.cfg + wal).status, ENSB_RESTORE_FAILED);

    server_.stop();
    ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    std::string again;
    std::string rows;
    ASSERT_TRUE(pg.serve(restored, &again, [&] {
        rows = pg.sql("SELECT count(DISTINCT batch) || ' ' || count(*) FROM t");
    })) << again;
    EXPECT_NE(again.find("selected new timeline ID: 2"), std::string::npos) << again;
    EXPECT_EQ(rows, "6 6000");
    // A name never archived is "not there" only when the media database
    // says so: a query it drops unanswered is a failure.
    const std::string history = "-z " + pg.cfg +
                                " -o pg_f_opt=00000009.history -o pg_p_opt=" + dir_ + "/h";
    ASSERT_TRUE(server_.write_file("mmdbd.conf", "drop 54 100\n"));
    Outcome dropped = run(Apprestore, history);
    EXPECT_EQ(dropped.status, ENSB_RESTORE_FAILED) << dropped.output;
    ASSERT_TRUE(server_.write_file("mmdbd.conf", ""));
    Outcome never = run(Apprestore, history);
    EXPECT_EQ(never.status, 1) << never.output;
}

// PostgreSQL's restore command killed (SIGKILL) midway through a WAL
// segment's copy, the appliance's read held at 2 MiB: the copy stays hidden
// in pg_wal and PostgreSQL stops its recovery. Started again, its next
// restore command clears it, and the recovery ends with every row and
// nothing of the killed run in pg_wal, after a checkpoint too.
TEST_F(EnsbRoad, DISABLED_AKilledWalRestoreLeavesNothingTheNextOneKeeps)
{
    if (access((Road_pg_bin + "/pg_basebackup").c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs PostgreSQL 15";
    PgCluster pg{dir_, root_, zv_};
    const std::string restored = lost_and_restored(pg, 3);
    ASSERT_FALSE(HasFailure());
    const std::string hidden = "ls -A '" + restored +
                               "/pg_wal' | grep -c '^\\.RECOVERYXLOG\\.' || true";

    std::ofstream(zv_ + "/faults") << "holdread 2097152\n";
    // The restore command runs as postgres: the stand-in says where it holds in a file of postgres.
    put_postgres(zv_ + "/held", "", 0600);
    std::atomic<pid_t> killed{0};
    std::thread killer([&] {
        // Far above what the recovery needs to reach its first segment; a
        // hold never seen lets the read go on, so that the recovery ends.
        for (int i = 0; i < 1200; ++i) {
            std::istringstream held(testutil::read_file(zv_ + "/held"));
            std::string word;
            long pid = 0;
            if (held >> word >> pid && pid > 0) {
                killed = static_cast<pid_t>(pid);
                kill(static_cast<pid_t>(pid), SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::ofstream(zv_ + "/release");
    });
    std::string log;
    const bool ready = pg.serve(restored, &log, [] {});
    killer.join();
    ASSERT_NE(killed.load(), 0) << log;
    EXPECT_FALSE(ready) << log;
    EXPECT_NE(log.find("FATAL"), std::string::npos) << log;
    EXPECT_EQ(testproc::command_line(hidden), "1") << log;

    std::remove((zv_ + "/faults").c_str());
    std::string again, rows, after;
    ASSERT_TRUE(pg.serve(restored, &again, [&] {
        rows = pg.sql("SELECT count(DISTINCT batch) || ' ' || count(*) FROM t");
        EXPECT_EQ(pg.sql("CHECKPOINT"), "");
        after = testproc::command_line(hidden);
    })) << again;
    EXPECT_EQ(rows, "3 3000");
    EXPECT_EQ(after, "0") << testproc::command_line("ls -A '" + restored + "/pg_wal'");
}

void expect_road_passes(const std::string &filter, const std::string &passed)
{
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private(filter);
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
    // None of them may have skipped its way to a pass.
    EXPECT_NE(r.output.find("[  PASSED  ] " + passed + "."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[  SKIPPED ]"), std::string::npos) << r.output;
}

TEST(EnsbRoadPrivate, All)
{
    expect_road_passes("EnsbRoad.DISABLED_*:-EnsbRoad.DISABLED_AFlippedStoredByte*:"
                       "EnsbRoad.DISABLED_ARecoveryStops*:EnsbRoad.DISABLED_AServerFrozen*:"
                       "EnsbRoad.DISABLED_AFailedWalRestore*:EnsbRoad.DISABLED_AKilledWalRestore*",
                       "11 tests");
}
// Apart, so that it runs beside the others.
TEST(EnsbRoadPrivate, FailedWalRestore)
{
    expect_road_passes("EnsbRoad.DISABLED_AFailedWalRestore*", "1 test");
}
// Apart, so that it runs beside the others.
TEST(EnsbRoadPrivate, ServerFrozenMidRun)
{
    expect_road_passes("EnsbRoad.DISABLED_AServerFrozen*", "1 test");
}
// Apart, so that it runs beside the others.
TEST(EnsbRoadPrivate, RecoveryThroughAnOutage)
{
    expect_road_passes("EnsbRoad.DISABLED_ARecoveryStops*", "1 test");
}
// Apart, so that it runs beside the others.
TEST(EnsbRoadPrivate, KilledWalRestore)
{
    expect_road_passes("EnsbRoad.DISABLED_AKilledWalRestore*", "1 test");
}
// Apart, so that it runs beside the others.
TEST(EnsbRoadPrivate, FlippedStoredByte)
{
    expect_road_passes("EnsbRoad.DISABLED_AFlippedStoredByte*", "1 test");
}

}  // namespace
