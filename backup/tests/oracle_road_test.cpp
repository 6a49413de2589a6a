// The scheduled Oracle backup end to end: krixsave with the client
// resource's backup config runs the stand-in rman as the Oracle user, which
// loads libkrixsbt and streams the home's datafiles to the stand-in server;
// after a server restart RMAN's restore reads them back through the same
// library. Runs inside a private network namespace, where the stand-in owns
// the port mapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace oracle_road {

constexpr const char kCatalogPassword[] = "Cat4lOg!pw";
constexpr const char kPhrase[] = "phrase-of-the-run";

struct Outcome {
    int status = -1;
    std::string output;
};

// Pseudo-random bytes, so that a shifted or padded copy cannot compare equal.
std::string pattern(size_t bytes, uint32_t seed)
{
    std::string data(bytes, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

class OracleRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside OracleRoadPrivate only";
        dir_ = testutil::make_temp_dir("oraroad.");
        chmod(dir_.c_str(), 0755);
        std::string logs = find_qvrapps_logsdir().shown();
        for (size_t at = 1; (at = logs.find('/', at)) != std::string::npos; ++at)
            mkdir(logs.substr(0, at).c_str(), 0755);
        mkdir(logs.c_str(), 01777);
        sysroot_ = getenv("KRIX_SYSROOT") ? getenv("KRIX_SYSROOT") : "";
        // The Oracle user reaches the module's directories below it.
        for (const std::string &d : {sysroot_, sysroot_ + "/qvr", sysroot_ + "/qvr/apps"}) {
            mkdir(d.c_str(), 0755);
            chmod(d.c_str(), 0755);
        }
        // The channel's report daemon, where the library looks for it.
        symlink(SBTREPORTD, (sysroot_ + "/usr/sbin/krixsbtreportd").c_str());
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_EQ(mkdir(server_.path("indexd").c_str(), 0755), 0);
        // The client's index (empty), by the host's own name.
        gethostname(host_, sizeof host_ - 1);
        ASSERT_TRUE(server_.write_file("indexd/" + hex(host_) + ".idx", ""));
        home_ = dir_ + "/orahome";
        for (const std::string &d : {home_, home_ + "/bin", home_ + "/lib64", home_ + "/oradata"})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_EQ(system(("cp " RMAN_STANDIN " '" + home_ + "/bin/rman'").c_str()), 0);
        // The agent checks the Oracle user's backup privilege through the
        // home's client library before RMAN runs.
        ASSERT_EQ(system(("cp " FAKEOCI_FULL_SO " '" + home_ + "/lib64/libclntsh.so'").c_str()), 0);
        const passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        nobody_ = nobody->pw_uid;
        // What the stand-in writes as the Oracle user: its record, RMAN's
        // catalogue of pieces, and the datafiles a restore rewrites.
        for (const char *name : {"rman.record", "rman.catalog", "rman.rules"}) {
            std::ofstream(home_ + "/" + name).close();
            chmod((home_ + "/" + name).c_str(), 0666);
        }
        ASSERT_EQ(chown((home_ + "/oradata").c_str(), nobody_, static_cast<gid_t>(-1)), 0);
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // The datafiles of the database, kept also as the originals to compare.
    void datafiles(const std::vector<std::pair<std::string, size_t>> &files)
    {
        mkdir((dir_ + "/orig").c_str(), 0755);
        uint32_t seed = 1;
        for (const auto &[name, size] : files) {
            const std::string bytes = pattern(size, seed++);
            for (const std::string &d : {home_ + "/oradata/", dir_ + "/orig/"})
                std::ofstream(d + name, std::ios::binary) << bytes;
            chmod((home_ + "/oradata/" + name).c_str(), 0644);
        }
    }
    // The channel as the wizard's script allocates it: our library, and the
    // system root of this test program for the channel process.
    std::string channel() const
    {
        return "allocate channel c1 type 'SBT_TAPE' parms 'SBT_LIBRARY=" KRIXSBT_SO
               ",ENV=(KRIX_SYSROOT=" +
               sysroot_ + ")';\n";
    }
    // The client resource "localhost" of group G with the Oracle backup
    // config: OS authentication as nobody, a recovery catalog whose password
    // only the lock box holds, and the RMAN script; qvrkxo carries the RMAN
    // arguments and the `qvrkxo` lines.
    void serve(const std::string &script, const std::string &rman_arguments = "",
               const std::string &qvrkxo = "")
    {
        const std::string config =
            "type: QVR Oracle RMAN;\nORACLE_HOME: \"" + home_ +
            "\";\nOS_USER: nobody;\nORACLE_SID: orcl;\nCAT_USER: rco;\nCAT_INSTANCE: catdb;\n"
            "QVR_PARMS: \"QVR_DATA_VOLUME_POOL=Default\";\n\n"
            "type: QVR Oracle qvrkxo;\n" +
            (rman_arguments.empty() ? std::string()
                                    : "QVR_RMAN_ARGUMENTS: \"" + rman_arguments + "\";\n") +
            qvrkxo + "\ntype: QVR Oracle RMAN Script;\nRMAN_SCRIPT: \"" + script + "\";\n";
        // The client by the host's own name, as the library names it.
        attr *client = resdbt::attrs_of("QVR client", {{"name", host_},
                                                       {"save set", "RMAN:orcl_full"},
                                                       {"protection group list", "G"}});
        attrlist_set(&client, "backup config", config.c_str());
        reslist *list = nullptr;
        resource res{client, {}};
        reslist_add(&list, &res);
        {
            resdbt::Tree tree;
            // Takes the list over.
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        // The catalog password as the lock box keeps it for the client.
        ASSERT_EQ(mkdir(server_.path("lockbox").c_str(), 0700), 0);
        ASSERT_TRUE(server_.write_file("lockbox/secrets", hex(host_) + " " +
                                                              hex("ORCL_CATALOG:catdb:rco") + " " +
                                                              hex(kCatalogPassword) + "\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    static std::string hex(const std::string &text)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text)
            out += std::string{digits[c >> 4], digits[c & 15]};
        return out;
    }
    Outcome krixsave(const std::string &args)
    {
        const std::string out = testproc::command_output("cd '" + dir_ + "' && " KRIXSAVE " " +
                                                         args + " >krixsave.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/krixsave.out");
        return o;
    }
    // RMAN run by the DBA: the stand-in with a command file of `script`.
    std::string rman(const std::string &script)
    {
        const std::string file = dir_ + "/restore.rcv";
        std::ofstream(file) << script;
        return testutil::run_output("env ORACLE_SID=orcl '" + home_ + "/bin/rman' cmdfile '" +
                                    file + "' 2>&1");
    }
    std::vector<std::string> record(const std::string &kind) const
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(home_ + "/rman.record"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(kind + " ", 0) == 0)
                out.push_back(line.substr(kind.size() + 1));
        return out;
    }
    std::vector<std::string> pieces() const
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(home_ + "/rman.catalog"));
        for (std::string word, piece, key, file; in >> word >> piece >> key >> file;)
            out.push_back(piece);
        return out;
    }
    bool same(const std::string &name)
    {
        int status = -1;
        testutil::run_output("cmp '" + dir_ + "/orig/" + name + "' '" + home_ + "/oradata/" + name +
                                 "'",
                             &status);
        return status == 0;
    }
    std::string dump_logs()
    {
        std::string all;
        for (const char *log : {"jobd.log", "mmd.log", "mmdbd.log", "indexd.log", "masterd.log"})
            all += std::string(log) + ":\n" + server_.read_file(log) + "\n";
        return all;
    }

    qvrsimd_test::Proc server_;
    std::string dir_, home_, sysroot_;
    char host_[256] = "";
    uid_t nobody_ = 0;
};

// What a held stand-in showed while it ran: its pid's command line and
// environment as the kernel keeps them, its limits as prlimit reads them,
// and the command file then.
struct Held {
    std::string cmdline, environ, limits, cmdfile_stat, cmdfile_text;
};

// The soft and hard values of one resource in prlimit's raw lines
// ("unlimited" as the largest value); 0/0 when the line is missing.
std::pair<unsigned long long, unsigned long long> limit_of(const std::string &lines,
                                                           const std::string &resource)
{
    std::istringstream in(lines);
    for (std::string name, soft, hard; in >> name >> soft >> hard;) {
        if (name != resource)
            continue;
        auto value = [](const std::string &v) {
            return v == "unlimited" ? ~0ull : std::strtoull(v.c_str(), nullptr, 10);
        };
        return {value(soft), value(hard)};
    }
    return {0, 0};
}

// How far a process may raise a hard limit of `current`: anywhere with
// CAP_SYS_RESOURCE, else not above it.
unsigned long long raise_ceiling(rlim_t current)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_SYS_RESOURCE)))
        return ~0ull;
    return current == RLIM_INFINITY ? ~0ull : current;
}

// /proc/<pid>/limits in prlimit's raw form for the four resources.
std::string limits_of_proc(const std::string &table)
{
    static const std::pair<const char *, const char *> names[] = {
        {"Max open files", "NOFILE"},
        {"Max processes", "NPROC"},
        {"Max stack size", "STACK"},
        {"Max locked memory", "MEMLOCK"},
    };
    std::string out;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        for (const auto &[title, name] : names)
            if (line.rfind(title, 0) == 0) {
                std::istringstream values(line.substr(strlen(title)));
                std::string soft, hard;
                values >> soft >> hard;
                out += std::string(name) + " " + soft + " " + hard + "\n";
            }
    return out;
}

// Opens the FIFO for reading and takes the stand-in's pid; the deadline only
// guards a hang.
pid_t held_pid(const std::string &fifo)
{
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    std::string text;
    pollfd p{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && poll(&p, 1, 120000) == 1) {
        char buf[64];
        ssize_t got = read(fd, buf, sizeof buf);
        // A FIFO that never had a writer does not poll ready: 0 is a writer gone.
        if (got <= 0)
            break;
        text.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    return text.empty() ? -1 : std::atoi(text.c_str());
}

TEST_F(OracleRoad, DISABLED_ScheduledBackupStreamsTheDatafilesAndRestoreBringsThemBack)
{
    // 64 MiB, or the MiB that KRIX_ORACLE_ROAD_MIB names (the demo's 16).
    const char *mib = getenv("KRIX_ORACLE_ROAD_MIB");
    const size_t big = (mib && atoi(mib) > 0 ? static_cast<size_t>(atoi(mib)) : 64u) << 20;
    datafiles({{"system01.dbf", 1}, {"users01.dbf", 1u << 20}, {"data01.dbf", big}});
    ASSERT_NO_FATAL_FAILURE(
        serve("run {\n" + channel() + "backup database;\n}\n",
              std::string("send 'QVR_ENV=(QVR_ENCRYPTION_PHRASES=") + kPhrase + ")'"));
    std::ofstream(home_ + "/rman.rules") << "hold\n";
    for (const char *fifo : {"rman.hold", "rman.release"}) {
        ASSERT_EQ(mkfifo((home_ + "/" + fifo).c_str(), 0666), 0);
        chmod((home_ + "/" + fifo).c_str(), 0666);
    }

    Outcome o;
    const std::string hold = home_ + "/rman.hold";
    std::thread run([&] {
        o = krixsave("-L -s localhost -c " + std::string(host_) +
                     " -g G -b Default -y 4000000000 RMAN:orcl_full");
        // A run that never reached RMAN ends the wait for its pid.
        int fd = open(hold.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    });
    Held held;
    const pid_t pid = held_pid(hold);
    if (pid > 0) {
        const std::string proc = "/proc/" + std::to_string(pid);
        held.cmdline = testutil::read_file(proc + "/cmdline");
        held.environ = testutil::read_file(proc + "/environ");
        // prlimit --pid where the system lets it read another user's limits
        // (it needs CAP_SYS_RESOURCE), else the kernel's table of them.
        int status = -1;
        held.limits = testutil::run_output("prlimit --pid " + std::to_string(pid) +
                                               " --raw --noheadings --output RESOURCE,SOFT,HARD "
                                               "2>/dev/null",
                                           &status);
        if (status != 0)
            held.limits = limits_of_proc(testutil::read_file(proc + "/limits"));
        const std::vector<std::string> cmd = record("cmdfile");
        held.cmdfile_stat = cmd.empty() ? "" : cmd.back();
        const std::string path = held.cmdfile_stat.substr(0, held.cmdfile_stat.find(' '));
        held.cmdfile_text = testutil::read_file(path);
    }
    // Opening the release FIFO for writing and closing it lets the stand-in go.
    int release = pid > 0 ? open((home_ + "/rman.release").c_str(), O_WRONLY) : -1;
    if (release >= 0)
        close(release);
    run.join();
    ASSERT_GT(pid, 0) << o.output;

    EXPECT_EQ(o.status, 0) << o.output << dump_logs();
    // The stand-in ran as nobody with the send text and the command file.
    EXPECT_EQ(record("uid"), std::vector<std::string>{std::to_string(nobody_)});
    const std::vector<std::string> argv = record("argv");
    ASSERT_EQ(argv.size(), 4u) << testutil::read_file(home_ + "/rman.record");
    EXPECT_EQ(argv[0], home_ + "/bin/rman");
    EXPECT_EQ(argv[2], "cmdfile");
    EXPECT_NE(argv[3].find("/tmp_rman."), std::string::npos) << argv[3];
    // The phrase travels in a file of nobody's that sbtcommand reads.
    EXPECT_EQ(argv[1].rfind("send 'QVR_CONFIG_FILE=", 0), 0u) << argv[1];
    // Neither the catalog password nor the phrase is in what the kernel
    // shows of the process.
    for (const std::string *shown : {&held.cmdline, &held.environ}) {
        EXPECT_EQ(shown->find(kCatalogPassword), std::string::npos) << *shown;
        EXPECT_EQ(shown->find(kPhrase), std::string::npos) << *shown;
    }
    // The floors of RMAN's limits, as read from outside: as far as this
    // system lets a process raise them (a hard limit above the one in force
    // needs CAP_SYS_RESOURCE, which a container may lack).
    struct Floor {
        const char *resource;
        int number;
        unsigned long long soft, hard_min, hard_max;
    } const floors[] = {
        {"NOFILE", RLIMIT_NOFILE, 1024, 65536, ~0ull},
        {"NPROC", RLIMIT_NPROC, 2047, 16384, ~0ull},
        {"STACK", RLIMIT_STACK, 10485760, 10485760, 33554432},
        {"MEMLOCK", RLIMIT_MEMLOCK, 3221225472ull, 3221225472ull, ~0ull},
    };
    for (const Floor &f : floors) {
        rlimit own{};
        ASSERT_EQ(getrlimit(f.number, &own), 0);
        const unsigned long long ceiling = raise_ceiling(own.rlim_max);
        const auto [soft, hard] = limit_of(held.limits, f.resource);
        EXPECT_GE(soft, std::min(f.soft, ceiling)) << f.resource << "\n" << held.limits;
        EXPECT_GE(hard, std::min(f.hard_min, ceiling)) << f.resource << "\n" << held.limits;
        EXPECT_LE(hard, f.hard_max) << f.resource << "\n" << held.limits;
    }
    // The command file while RMAN ran: 0700 of nobody with both connect lines.
    EXPECT_NE(held.cmdfile_stat.find(" mode 700 owner " + std::to_string(nobody_)),
              std::string::npos)
        << held.cmdfile_stat;
    // The privilege check found SYSBACKUP granted, so the target connects with it.
    EXPECT_NE(held.cmdfile_text.find("connect target '/ as sysbackup'"), std::string::npos)
        << held.cmdfile_text;
    EXPECT_NE(held.cmdfile_text.find(std::string("connect catalog 'rco/\"") + kCatalogPassword +
                                     "\"@catdb'"),
              std::string::npos)
        << held.cmdfile_text;
    const std::string cmdfile = argv[3].substr(1, argv[3].size() - 2);
    EXPECT_NE(access(cmdfile.c_str(), F_OK), 0) << "the command file outlived the run";
    const std::string send_file = argv[1].substr(strlen("send 'QVR_CONFIG_FILE="),
                                                 argv[1].size() - strlen("send 'QVR_CONFIG_FILE=") -
                                                     1);
    EXPECT_NE(access(send_file.c_str(), F_OK), 0) << "the phrase's file outlived the run";
    // RMAN's echo of the connect lines reaches the operator as stars.
    EXPECT_NE(o.output.find("RMAN> connect ********"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find(kCatalogPassword), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find(kPhrase), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("RMAN returned success."), std::string::npos) << o.output;

    // Three pieces, three "RMAN:" save sets, committed.
    const std::vector<std::string> names = pieces();
    ASSERT_EQ(names.size(), 3u) << o.output;
    const std::string jobs = server_.read_file("jobd.log");
    for (const std::string &piece : names)
        EXPECT_NE(jobs.find("saveset name=RMAN:" + piece), std::string::npos) << piece << jobs;

    // After a restart of the server, RMAN's restore brings the files back.
    server_.stop();
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    for (const char *name : {"system01.dbf", "users01.dbf", "data01.dbf"})
        ASSERT_EQ(unlink((home_ + "/oradata/" + name).c_str()), 0);
    std::ofstream(home_ + "/rman.rules").close();
    const std::string restored = rman("run {\n" + channel() +
                                      "send 'QVR_ENV=(QVR_SERVER=localhost,QVR_CLIENT=" +
                                      std::string(host_) + ")';\nrestore database;\n}\n");
    EXPECT_NE(restored.find("Finished restore"), std::string::npos) << restored << dump_logs();
    for (const char *name : {"system01.dbf", "users01.dbf", "data01.dbf"})
        EXPECT_TRUE(same(name)) << name << "\n" << restored;
}

// A bundled backup: the library lists the run's pieces for the agent in a
// file of the module's temporary directory, beside its lock; both go when
// the run ends.
TEST_F(OracleRoad, DISABLED_ABundledBackupLeavesNoPieceListBehind)
{
    datafiles({{"system01.dbf", 1}, {"users01.dbf", 1u << 16}});
    ASSERT_NO_FATAL_FAILURE(
        serve("run {\n" + channel() + "backup database;\n}\n", "", "QVR_BUNDLING: TRUE;\n"));
    const Outcome o = krixsave("-L -s localhost -c " + std::string(host_) +
                               " -g G -b Default -y 4000000000 RMAN:orcl_full");
    EXPECT_NE(o.output.find("RMAN returned success."), std::string::npos) << o.output;
    EXPECT_EQ(pieces().size(), 2u) << o.output;
    EXPECT_EQ(testproc::command_line("find '" + sysroot_ + "' -name 'backup_pieces.*' | wc -l"),
              "0")
        << testproc::command_line("find '" + sysroot_ + "' -name 'backup_pieces.*'") << o.output;
}

// A piece the server does not hold: RMAN's restore reports the library's
// 7502 under ORA-19511 and fails; a library that does not load is ORA-27211.
TEST_F(OracleRoad, DISABLED_RestoreOfAnUnknownPieceAndAMissingLibraryFail)
{
    ASSERT_NO_FATAL_FAILURE(serve("backup database;\n"));
    std::ofstream(home_ + "/rman.catalog") << "piece nosuch_1_1 file users01.dbf\n";
    std::string out = rman("run {\n" + channel() +
                           "send 'QVR_ENV=(QVR_SERVER=localhost,QVR_CLIENT=" + std::string(host_) +
                           ")';\n"
                           "restore database;\n}\n");
    EXPECT_NE(out.find("RMAN-00569"), std::string::npos) << out;
    EXPECT_NE(out.find("ORA-19511"), std::string::npos) << out;
    EXPECT_NE(out.find("(SBT error 7502)"), std::string::npos) << out;
    EXPECT_NE(out.find("Could not locate the backup piece 'nosuch_1_1'"), std::string::npos) << out;
    EXPECT_NE(access((home_ + "/oradata/users01.dbf").c_str(), F_OK), 0);
    out = rman("run {\nallocate channel c1 type 'SBT_TAPE' parms 'SBT_LIBRARY=" + dir_ +
               "/no-such-lib.so';\nbackup database;\n}\n");
    EXPECT_NE(out.find("ORA-27211: Failed to load Media Management Library"), std::string::npos)
        << out;
}

// The stand-in's rule file against one command file each: RMAN's error
// stacks, its exit code or signal, silence and the retention policy.
TEST(RmanStandIn, RulesEndTheRunAsRmanWould)
{
    const std::string dir = testutil::make_temp_dir("rmanrules.");
    const std::string home = dir + "/home";
    for (const std::string &d : {home, home + "/bin"})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(system(("cp " RMAN_STANDIN " '" + home + "/bin/rman'").c_str()), 0);
    struct Row {
        const char *rules, *script;
        const char *status;               // the shell's $?
        std::vector<const char *> lines;  // each in the output, in this order
        const char *msglog;               // a line of the msglog file, or none
    } const rows[] = {
        {"",
         "backup database;\n",
         "0",
         {"allocated channel: ORA_DISK_1", "Finished backup"},
         nullptr},
        {"vendor media full\n",
         "backup database;\n",
         "1",
         {"RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS ===============",
          "ORA-19511: non RMAN, but media manager or vendor specific failure, error text:",
          "   media full", "Recovery Manager complete."},
         nullptr},
        {"noload\n",
         "run {\nallocate channel c1 type 'sbt_tape';\nbackup database;\n}\n",
         "1",
         {"RMAN-00569", "ORA-27211: Failed to load Media Management Library"},
         nullptr},
        {"exit 3\n", "backup database;\n", "3", {"Finished backup"}, nullptr},
        {"signal 9\n", "backup database;\n", "137", {}, nullptr},
        {"silent\nretention RECOVERY WINDOW OF 59 DAYS\n",
         "show retention policy;\n",
         "0",
         {},
         "CONFIGURE RETENTION POLICY TO RECOVERY WINDOW OF 59 DAYS;"},
    };
    for (const Row &row : rows) {
        std::ofstream(home + "/rman.rules") << row.rules;
        std::ofstream(dir + "/cmd.rcv") << row.script;
        unlink((dir + "/msg.log").c_str());
        const std::string out = testutil::run_output("'" + home + "/bin/rman' msglog \"'" + dir +
                                                     "/msg.log'\" cmdfile \"'" + dir +
                                                     "/cmd.rcv'\" 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find(std::string("rc=") + row.status + "\n"), std::string::npos)
            << row.rules << out;
        size_t at = 0;
        for (const char *line : row.lines) {
            at = out.find(std::string(line), at);
            EXPECT_NE(at, std::string::npos) << row.rules << " lacks " << line << "\n" << out;
            if (at == std::string::npos)
                break;
        }
        // Silent: not a line on the output, the policy only in the msglog.
        if (row.msglog) {
            EXPECT_EQ(out, "rc=0\n");
            EXPECT_NE(testutil::read_file(dir + "/msg.log").find(row.msglog), std::string::npos)
                << testutil::read_file(dir + "/msg.log");
        }
    }
    testutil::remove_tree(dir);
}

TEST(OracleRoadPrivate, ScheduledBackupAndRestore)
{
    qvrsimd_test::expect_private_run_passes("OracleRoad.DISABLED_*");
}

}  // namespace oracle_road
