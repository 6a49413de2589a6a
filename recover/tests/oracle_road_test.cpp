// The Oracle recovery end to end: krixsave's scheduled Oracle backup streams
// the stand-in database's datafiles through the stand-in rman and
// libkrixsbt into the stand-in server; krixrecover, from a "QVR recover"
// resource, asks a child of itself for the user's privilege through the
// stand-in OCI client, writes the command and send files and runs rman as
// the Oracle user, whose restore brings the files back byte for byte. Also:
// a privilege refused, RMAN failing, a failing pre-recovery script, and
// the server killed or frozen while RMAN runs. Runs inside a private
// network namespace, where the stand-in owns the port mapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"

namespace oracle_recover_road {

// Holds neither a single nor a double quote, so it can stand between the quotes of the connect
// line as it is. The tests look for this text in the output, the logs and RMAN's command line and
// environment.
constexpr const char kCatalogPassword[] = "Cat4lOg!pw";

// What run() brings back: the exit status of the command and its standard output and error in one
// text. The status stays -1 until run() has parsed one.
struct Outcome {
    int status = -1;
    std::string output;
};

// Two lowercase digits for each byte, so "ab" becomes "6162". The loop variable is unsigned
// because a negative char would index in front of the digit table.
std::string hex(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// A xorshift generator that gives the same bytes for the same seed. Each datafile gets its own
// seed, so a restore that mixed up the files would show as a difference in same().
std::string pattern(size_t bytes, uint32_t seed)
{
    std::string data(bytes, '\0');
    // Xorshift never leaves a state of zero, so the start must not be zero. The multiplication
    // wraps at 32 bits; seed 1 starts from 2654435762, and seeds 2 and 3 also give non-zero
    // starts.
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

// Takes the held stand-in's pid from the FIFO; the deadline guards a hang.
pid_t held_pid(const std::string &fifo)
{
    // Without O_NONBLOCK the open would wait until somebody opens the FIFO for writing, with no
    // deadline. This way it returns at once and the waiting is done in poll().
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    std::string text;
    pollfd p{fd, POLLIN, 0};
    // Each wait may last 120 seconds. The loop ends at the first line end, at a timeout, or when a
    // writer closes without writing, which is how held_recover() reports a run that never reached
    // RMAN.
    while (text.find('\n') == std::string::npos && poll(&p, 1, 120000) == 1) {
        char buf[64];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0)
            break;
        text.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    // atoi stops at the line end, so "4711\n" gives 4711. No text at all gives -1, which callers
    // take as "nobody was held".
    return text.empty() ? -1 : std::atoi(text.c_str());
}

class OracleRecoverRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves dir_ empty and the server unstarted, and the body of the test does
        // not run. TearDown() still does, and therefore tests dir_ before it removes anything.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside OracleRecoverRoadPrivate only";
        dir_ = testutil::make_temp_dir("orarecover.");
        // RMAN runs as nobody and has to pass through this directory to reach the Oracle home, so
        // others need search permission on it.
        chmod(dir_.c_str(), 0755);
        sysroot_ = getenv("KRIX_SYSROOT") ? getenv("KRIX_SYSROOT") : "";
        // Parents come before their children in the list. A mkdir that fails because the directory
        // exists is ignored, and chmod then sets the mode whatever the umask took away.
        for (const std::string &d : {sysroot_, sysroot_ + "/qvr", sysroot_ + "/qvr/apps",
                                     sysroot_ + "/usr", sysroot_ + "/usr/sbin"}) {
            mkdir(d.c_str(), 0755);
            chmod(d.c_str(), 0755);
        }
        for (const std::string &d : {std::string(find_qvrapps_logsdir().shown()),
                                     std::string(find_qvrapps_tmpdir().shown())}) {
            const std::string path = d;
            // Makes each parent in turn: for "/a/b/c" it creates "/a" and "/a/b", and the line
            // after the loop creates the whole path. Starting at 1 skips the leading slash.
            for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
                mkdir(path.substr(0, at).c_str(), 0755);
            mkdir(path.c_str(), 01777);
            // The umask cuts the mode given to mkdir, so the world-writable and sticky bits are
            // set once more here.
            chmod(path.c_str(), 01777);
        }
        // The sysroot is not below dir_ and TearDown() leaves it alone, so the link may already
        // exist from an earlier test; the result is ignored for that reason.
        symlink(SBTREPORTD, (sysroot_ + "/usr/sbin/krixsbtreportd").c_str());
        // host_ starts as all zeros and its last byte is never offered, so the name is terminated
        // even if gethostname cuts it short.
        gethostname(host_, sizeof host_ - 1);
        home_ = dir_ + "/orahome";
        for (const std::string &d : {home_, home_ + "/bin", home_ + "/lib64", home_ + "/oradata"})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_EQ(system(("cp " RMAN_STANDIN " '" + home_ + "/bin/rman'").c_str()), 0);
        ASSERT_EQ(system(("cp " FAKEOCI_FULL_SO " '" + home_ + "/lib64/libclntsh.so'").c_str()), 0);
        const passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        nobody_ = nobody->pw_uid;
        for (const char *name : {"rman.record", "rman.catalog", "rman.rules"}) {
            std::ofstream(home_ + "/" + name).close();
            chmod((home_ + "/" + name).c_str(), 0666);
        }
        // The restore creates the datafiles as nobody, so nobody must own their directory. A group
        // of -1 leaves the group unchanged.
        ASSERT_EQ(chown((home_ + "/oradata").c_str(), nobody_, static_cast<gid_t>(-1)), 0);
        fixture_ = dir_ + "/oci.fixture";
        // An empty fixture refuses nothing. A test that wants a privilege refused writes "refuse"
        // lines into it before it calls recover().
        std::ofstream(fixture_).close();
    }
    void TearDown() override
    {
        // The server is stopped first, so that it no longer runs when the tree goes.
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    // Used both by the backup script in serve() and by the restore script in ai(), so both sides
    // load the same library with the same sysroot. sbt_parms_ brings its own leading comma and is
    // empty by default.
    std::string channel() const
    {
        return "allocate channel c1 type 'SBT_TAPE' parms 'SBT_LIBRARY=" KRIXSBT_SO
               ",ENV=(KRIX_SYSROOT=" +
               sysroot_ + ")" + sbt_parms_ + "';";
    }
    // The server with the client's Oracle backup config, the "QVR recover"
    // resources R (the recovery) and P (after a pre-recovery script RMAN
    // cannot read) and the catalog password in the lock box.
    void serve()
    {
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_TRUE(server_.write_file("jobd.conf", "parent 4242\n"));
        mkdir(server_.path("indexd").c_str(), 0755);
        // The index file is named after the client in hex: a host called "ab" would get
        // indexd/6162.idx.
        ASSERT_TRUE(server_.write_file("indexd/" + hex(host_) + ".idx", ""));
        // Three entries in one text, parted by blank lines. The script is a double-quoted value,
        // which works because channel() uses single quotes only; a double quote in there would end
        // the value early.
        const std::string config =
            "type: QVR Oracle RMAN;\nORACLE_HOME: \"" + home_ +
            "\";\nOS_USER: nobody;\nORACLE_SID: orcl;\nCAT_USER: rco;\nCAT_INSTANCE: catdb;\n"
            "QVR_PARMS: \"QVR_DATA_VOLUME_POOL=Default\";\n\n"
            "type: QVR Oracle qvrkxo;\n\n"
            "type: QVR Oracle RMAN Script;\nRMAN_SCRIPT: \"run {\n" +
            channel() + "\nbackup database;\n}\n\";\n";
        attr *client = resdbt::attrs_of("QVR client", {{"name", host_},
                                                       {"save set", "RMAN:orcl_full"},
                                                       {"protection group list", "G"}});
        attrlist_set(&client, "backup config", config.c_str());
        reslist *list = nullptr;
        for (attr *a :
             {resdbt::attrs_of("QVRLA",
                               {{"name", "localhost"}, {"Multi-subnet state", "Disabled"}}),
              client,
              resdbt::attrs_of("QVR recover",
                               {{"name", "R"}, {"application information", ai().c_str()}}),
              resdbt::attrs_of("QVR recover", {{"name", "P"},
                                               {"application information",
                                                ai("@" + dir_ + "/no-such-file.rcv").c_str()}})}) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        mkdir(server_.path("lockbox").c_str(), 0700);
        // One line of three hex fields: the client, the name of the secret and the password. The
        // name is built from the catalog's service and user, so "catdb" and "rco" must stay the
        // same here, in the backup config and in ai().
        ASSERT_TRUE(server_.write_file("lockbox/secrets", hex(host_) + " " +
                                                              hex("ORCL_CATALOG:catdb:rco") + " " +
                                                              hex(kCatalogPassword) + "\n"));
        ASSERT_TRUE(start());
    }
    // Also used for the second start in mid_road(). The failure is reported here with the server's
    // own error, and the result lets the caller stop with ASSERT_TRUE.
    bool start()
    {
        const bool ok = server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
        EXPECT_TRUE(ok) << server_.error();
        return ok;
    }
    // The application information the recovery wizard stores.
    std::string ai(const std::string &pre = "") const
    {
        // extra_send_ goes inside the parentheses and brings its own comma, as in
        // "QVR_CLIENT=h,QVR_MAX_START_RETRIES=0)". The script keeps to single quotes because it is
        // stored below as a double-quoted value.
        const std::string script = "run { " + channel() +
                                   " send 'QVR_ENV=(QVR_SERVER=localhost,QVR_CLIENT=" + host_ +
                                   extra_send_ + ")'; restore database; }";
        return "oracle_home: \"" + home_ +
               "\"; os_username: nobody; oracle_sid: orcl; catalog_username: rco; "
               "catalog_net_service: catdb; rman_edit_area: \"" +
               script + "\";" + (pre.empty() ? "" : " rman_shutdown_script: \"" + pre + "\";");
    }
    void datafiles()
    {
        mkdir((dir_ + "/orig").c_str(), 0755);
        uint32_t seed = 1;
        // The sizes run from a single byte to 5 MiB. Together they exceed 6 MiB, well past the 1
        // MiB mark at which mid_road() lets the server die or freeze, so the stream is then still
        // under way.
        for (const auto &[name, size] : std::vector<std::pair<std::string, size_t>>{
                 {"system01.dbf", 1}, {"users01.dbf", 1u << 20}, {"data01.dbf", 5u << 20}}) {
            const std::string bytes = pattern(size, seed++);
            // One copy is for the backup to read, the other stays in orig. back_up() deletes the
            // first, and same() compares the restored file with the second.
            for (const std::string &d : {home_ + "/oradata/", dir_ + "/orig/"})
                std::ofstream(d + name, std::ios::binary) << bytes;
        }
    }
    Outcome run(const std::string &command)
    {
        // The command's own output goes to run.out, so the only thing returned is the status that
        // echo prints. If the 600 seconds pass, timeout ends the command and the status is 124,
        // which no test here takes as an expected result.
        const std::string out = testproc::command_output(
            "cd '" + dir_ + "' && env FAKEOCI_FIXTURE=" + fixture_ +
            " KRIX_RECOVER_PRIVILEGE_POLL_MS=50 timeout 600 " + command +
            " >run.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/run.out");
        return o;
    }
    void back_up()
    {
        datafiles();
        // Needs serve() to have run, for the config with the backup script is stored on the
        // server.
        const Outcome o = run(KRIXSAVE " -L -s localhost -c " + std::string(host_) +
                              " -g G -b Default -y 4000000000 RMAN:orcl_full");
        ASSERT_EQ(o.status, 0) << o.output;
        // One piece for each of the three datafiles.
        ASSERT_EQ(pieces(), 3u) << o.output;
        // With the originals gone, a later match in same() can only come from a restore.
        for (const char *name : {"system01.dbf", "users01.dbf", "data01.dbf"})
            ASSERT_EQ(unlink((home_ + "/oradata/" + name).c_str()), 0);
        std::ofstream(home_ + "/rman.record").close();
    }
    size_t pieces() const
    {
        std::istringstream in(testutil::read_file(home_ + "/rman.catalog"));
        size_t n = 0;
        // The comparison adds 1 for a line that begins with "piece " and 0 for any other.
        for (std::string line; std::getline(in, line);)
            n += line.rfind("piece ", 0) == 0;
        return n;
    }
    Outcome recover(const std::string &name = "R")
    {
        return run(KRIXRECOVER " -c " + std::string(host_) + " -s localhost -g " + name +
                   " -T Oracle");
    }
    // Returns the rest of each line that starts with the given word, in the order written: "uid
    // 65534" gives "65534" for record("uid"). Runs add to the same record, so a test that counts
    // must empty it first.
    std::vector<std::string> record(const std::string &kind) const
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(home_ + "/rman.record"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(kind + " ", 0) == 0)
                out.push_back(line.substr(kind.size() + 1));
        return out;
    }
    bool same(const std::string &name)
    {
        int status = -1;
        // cmp ends with 0 only for equal files. A file that was not restored gives another status
        // and so counts as different.
        testutil::run_output("cmp '" + dir_ + "/orig/" + name + "' '" + home_ + "/oradata/" + name +
                                 "' 2>&1",
                             &status);
        return status == 0;
    }
    std::vector<std::string> tmp_files()
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::run_output(
            "ls -A '" + std::string(find_qvrapps_tmpdir().shown()) + "' 2>/dev/null"));
        // Matches the names of both command files, tmp_rman and tmp_shutdown_rman, and of the send
        // file. Other entries in the directory are left out, so they cannot fail a test.
        for (std::string line; std::getline(in, line);)
            if (line.find("rman") != std::string::npos ||
                line.find("oracle_send") != std::string::npos)
                out.push_back(line);
        return out;
    }
    std::string job_end()
    {
        std::string last;
        std::istringstream in(server_.read_file("jobd.log"));
        // A backup or an earlier recovery may have left such a line as well; keeping the last one
        // gives the end of the latest job.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("90\t", 0) == 0)
                last = line;
        return last;
    }
    // Runs the recovery with the stand-in held before its first output; `while_held`
    // sees its pid, then the stand-in goes on.
    Outcome held_recover(const std::function<void(pid_t)> &while_held)
    {
        std::ofstream(home_ + "/rman.rules") << "hold\n";
        for (const char *fifo : {"rman.hold", "rman.release"}) {
            // A FIFO left by an earlier call would make mkfifo fail. The chmod restores the write
            // permission the umask removes, which nobody needs.
            unlink((home_ + "/" + fifo).c_str());
            EXPECT_EQ(mkfifo((home_ + "/" + fifo).c_str(), 0666), 0);
            chmod((home_ + "/" + fifo).c_str(), 0666);
        }
        Outcome o;
        const std::string hold = home_ + "/rman.hold";
        std::thread t([&] {
            // recover() returns only when krixrecover has ended, which it cannot do while RMAN is
            // held, so it runs beside the thread that does the releasing.
            o = recover();
            // If the run ended without RMAN ever reporting, held_pid() still waits; opening and
            // closing the write end gives it an end of file. Normally the reader is already gone,
            // and O_NONBLOCK makes the open fail instead of waiting for one.
            int fd = open(hold.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        });
        const pid_t pid = held_pid(hold);
        if (pid > 0)
            while_held(pid);
        int release = pid > 0 ? open((home_ + "/rman.release").c_str(), O_WRONLY) : -1;
        if (release >= 0)
            close(release);
        // The thread writes o, so nothing may read it before the join.
        t.join();
        EXPECT_GT(pid, 0) << o.output;
        // Removes the "hold" rule, or the next run would wait for a release that never comes.
        std::ofstream(home_ + "/rman.rules").close();
        return o;
    }

    void mid_road(bool frozen);

    qvrsimd_test::Proc server_;
    // sbt_parms_ and extra_send_ are built into the stored config and resources, so a change after
    // serve() no longer reaches the recovery.
    std::string dir_, home_, sysroot_, fixture_, sbt_parms_, extra_send_;
    char host_[256] = "";
    uid_t nobody_ = 0;
};

TEST_F(OracleRecoverRoad, DISABLED_ABackupIsRestoredByRmanAsTheOracleUser)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(back_up());
    std::string cmdline, environ, limits, send_text, cmdfile_stat, cmdfile_text;
    // All of this is read while RMAN is held: its /proc entries end with the process, and the
    // command and send files are removed with the recovery.
    const Outcome o = held_recover([&](pid_t pid) {
        const std::string proc = "/proc/" + std::to_string(pid);
        cmdline = testutil::read_file(proc + "/cmdline");
        environ = testutil::read_file(proc + "/environ");
        limits = testutil::read_file(proc + "/limits");
        const std::vector<std::string> cmd = record("cmdfile");
        cmdfile_stat = cmd.empty() ? "" : cmd.back();
        // The record gives the path first and then the mode and owner, so the path is the text
        // before the first blank.
        cmdfile_text = testutil::read_file(cmdfile_stat.substr(0, cmdfile_stat.find(' ')));
        const std::string key = "send 'QVR_CONFIG_FILE=";
        // The arguments in cmdline are parted by zero bytes, which a std::string search passes
        // over. The path of the send file runs from the end of the key to the next single quote.
        const size_t at = cmdline.find(key);
        if (at != std::string::npos) {
            const size_t from = at + key.size();
            send_text = testutil::read_file(cmdline.substr(from, cmdline.find('\'', from) - from));
        }
    });
    EXPECT_EQ(o.status, 0) << o.output;
    for (const char *name : {"system01.dbf", "users01.dbf", "data01.dbf"})
        EXPECT_TRUE(same(name)) << name << "\n" << o.output;
    EXPECT_NE(o.output.find("Finished restore"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("The recovery completed successfully."), std::string::npos) << o.output;
    // RMAN ran once, as nobody, with the send argument and the command file.
    EXPECT_EQ(record("uid"), std::vector<std::string>{std::to_string(nobody_)});
    const std::vector<std::string> argv = record("argv");
    // One run has four arguments: the program, the send command, the word cmdfile and the path of
    // the command file.
    ASSERT_EQ(argv.size(), 4u) << testutil::read_file(home_ + "/rman.record");
    EXPECT_EQ(argv[0], home_ + "/bin/rman");
    EXPECT_EQ(argv[1].rfind("send 'QVR_CONFIG_FILE=" + std::string(find_qvrapps_tmpdir().shown()) +
                                "/oracle_send_",
                            0),
              0u)
        << argv[1];
    EXPECT_EQ(argv[2], "cmdfile");
    // The privilege child found SYSBACKUP; the catalog's password came from
    // the lock box; the file was private to nobody while RMAN read it.
    EXPECT_NE(cmdfile_stat.find(" mode 600 owner " + std::to_string(nobody_)), std::string::npos)
        << cmdfile_stat;
    EXPECT_EQ(cmdfile_text.rfind("connect target '/ as sysbackup'\n\nconnect catalog 'rco/\"" +
                                     std::string(kCatalogPassword) + "\"@catdb'\n\nrun { ",
                                 0),
              0u)
        << cmdfile_text;
    EXPECT_EQ(send_text.rfind("QVR_ENV=(QVR_PARENT_JOBID=", 0), 0u) << send_text;
    EXPECT_EQ(send_text.find('\n'), std::string::npos);
    // What the kernel shows of RMAN: no password, RMAN's own environment only.
    for (const std::string *shown : {&cmdline, &environ})
        EXPECT_EQ(shown->find(kCatalogPassword), std::string::npos) << *shown;
    EXPECT_NE(environ.find("ORACLE_SID=orcl"), std::string::npos) << environ;
    EXPECT_NE(environ.find("ORACLE_HOME=" + home_), std::string::npos) << environ;
    std::istringstream table(limits);
    for (std::string line; std::getline(table, line);)
        if (line.rfind("Max open files", 0) == 0) {
            // As far as the system lets a process raise it: beyond its own
            // hard limit only with CAP_SYS_RESOURCE (bit 24).
            const std::string status = testutil::read_file("/proc/self/status");
            // The 7 is the length of "CapEff:"; strtoull skips the tab that follows and reads the
            // mask as hex.
            const size_t at = status.find("CapEff:");
            const unsigned long long eff =
                at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 16);
            rlimit own{};
            getrlimit(RLIMIT_NOFILE, &own);
            // A mask of 1000000 in hex has only bit 24 set and demands the full 65536. Without
            // that bit and with an own hard limit of 4096, 4096 is enough.
            const long cap = (eff >> 24) & 1 ? 65536L : static_cast<long>(own.rlim_max);
            // The limit's name contains blanks itself, so it is cut off before the soft and hard
            // values are read.
            std::istringstream values(line.substr(strlen("Max open files")));
            long soft = 0, hard = 0;
            values >> soft >> hard;
            EXPECT_GE(hard, std::min(65536L, cap)) << line;
            EXPECT_GE(soft, 1024L) << line;
        }
    // Nothing stays: no command file, no send file; the password is in no log.
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
    EXPECT_EQ(o.output.find(kCatalogPassword), std::string::npos) << o.output;
    EXPECT_EQ(testutil::files_holding(find_qvrapps_logsdir().shown(), kCatalogPassword),
              std::vector<std::string>{});
    EXPECT_NE(job_end().find("completion status=succeeded"), std::string::npos)
        << server_.read_file("jobd.log");
}

// A user without either privilege, RMAN failing, a pre-recovery script
// RMAN rejects, and the SYSDBA fallback.
TEST_F(OracleRecoverRoad, DISABLED_PrivilegesAndRmanFailuresAsTheRunSees)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(back_up());
    // With both privileges refused the child has no role to report and ends with 1. The recovery
    // stops on that before it starts RMAN, so the emptied record stays empty.
    std::ofstream(fixture_) << "refuse SYSBKP\nrefuse SYSDBA\n";
    Outcome o = recover();
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("' exit with '1'."), std::string::npos) << o.output;
    EXPECT_TRUE(record("argv").empty()) << "RMAN ran";
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
    EXPECT_NE(job_end().find("completion status=failed"), std::string::npos);

    // Now only the first privilege is refused. This fixture stays in place for the rest of the
    // test, so the run of P below also connects in the plain form.
    std::ofstream(fixture_) << "refuse SYSBKP\n";
    std::ofstream(home_ + "/rman.rules") << "exit 3\n";
    o = recover();
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("RMAN exited with return code '3'."), std::string::npos) << o.output;
    const std::vector<std::string> script = record("script");
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script[0], "connect target /") << "SYSDBA: the plain form";
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});

    // The pre-recovery script fails (a file RMAN cannot read); the recovery
    // still runs and succeeds, with a warning.
    std::ofstream(home_ + "/rman.rules").close();
    // Emptied so that the count below covers P alone: two runs of four arguments make 8.
    std::ofstream(home_ + "/rman.record").close();
    o = recover("P");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("RMAN-06099"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Finished restore"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("The recovery completed with a warning."), std::string::npos)
        << o.output;
    EXPECT_EQ(record("argv").size(), 8u) << "two RMAN runs";
    for (const char *name : {"system01.dbf", "users01.dbf", "data01.dbf"})
        EXPECT_TRUE(same(name)) << name;
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
}

// The server killed, or frozen, in the middle of the restore stream (the
// stand-in dies or stops itself once 1 MiB is served): the run fails within
// its deadlines, naming the server, never as a piece not found or a success.
void OracleRecoverRoad::mid_road(bool frozen)
{
    // The library's own patience made short, as RMAN hands it its parameters:
    // one start, short stream deadlines.
    sbt_parms_ = ",SBT_PARMS=(QVR_MMD_SEND_TIMEOUT=4,QVR_MMD_RECV_TIMEOUT=5)";
    extra_send_ = ",QVR_MAX_START_RETRIES=0";
    // Comes after both settings above, because serve() stores the scripts that contain them.
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(back_up());
    // The backup has finished against an undisturbed server. The mark is written while the server
    // is down, so it applies from the second start and only the restore meets it.
    server_.stop();
    ASSERT_TRUE(server_.write_file("mmd.conf", frozen ? "freezeat 1048576\n" : "dieat 1048576\n"));
    ASSERT_TRUE(start());
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o = recover();
    const auto took = std::chrono::steady_clock::now() - t0;
    // Read before the thaw, so the log shows what the server had written when it stopped.
    const std::string mmd = server_.read_file("mmd.log");
    if (frozen)
        server_.thaw();
    EXPECT_NE(mmd.find(frozen ? "freeze " : "die "), std::string::npos) << mmd.substr(0, 4000);
    // Far below the 600 seconds of run(), so the recovery must have given up by itself and not
    // been ended by timeout.
    EXPECT_LT(took, std::chrono::seconds(200));
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("localhost"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("(SBT error 7502)"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("Could not locate the backup piece"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("Finished restore"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("The recovery completed"), std::string::npos) << o.output;
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});
}

// The DISABLED_ prefix keeps this out of an ordinary run; ServerKilled below picks it by name
// inside the private network.
TEST_F(OracleRecoverRoad, DISABLED_AServerKilledMidRoadFailsNamingIt)
{
    mid_road(false);
}

TEST_F(OracleRecoverRoad, DISABLED_AServerFrozenMidRoadFailsNamingIt)
{
    mid_road(true);
}

// The patterns must match the names of the tests above, so a renamed test needs its pattern
// changed too. "A*Restored*" takes the backup test but neither of the AServer tests, which have
// runs of their own.
TEST(OracleRecoverRoadPrivate, Recoveries)
{
    qvrsimd_test::expect_private_run_passes("OracleRecoverRoad.DISABLED_A*Restored*:"
                                            "OracleRecoverRoad.DISABLED_Privileges*");
}

TEST(OracleRecoverRoadPrivate, ServerKilled)
{
    qvrsimd_test::expect_private_run_passes("OracleRecoverRoad.DISABLED_AServerKilled*");
}

TEST(OracleRecoverRoadPrivate, ServerFrozen)
{
    qvrsimd_test::expect_private_run_passes("OracleRecoverRoad.DISABLED_AServerFrozen*");
}

}  // namespace oracle_recover_road
