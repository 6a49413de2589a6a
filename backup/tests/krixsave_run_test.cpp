// krixsave as a program against the stand-in server: what the command line
// and the -z file decide, in which order the sources win, the backup
// template and the client resource's backup config read from the server,
// and the DB2 run's steps around DB2 (commands, attach, the job at the job
// daemon, the kill file) with the stand-in client library. Runs inside a private network namespace,
// where the stand-in owns the port mapper.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "module/parm/kxwu_serialize.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/private_run.h"
#include "testutil/child_proc.h"
#include "testutil/mariadb_server.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

class KrixsaveRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside KrixsaveRunPrivate only";
        dir_ = testutil::make_temp_dir("krixsaverun.");
        // The DB2 run's message log goes to the module's logs directory.
        std::string logs = find_qvrapps_logsdir().shown();
        for (size_t at = 1; (at = logs.find('/', at)) != std::string::npos; ++at)
            mkdir(logs.substr(0, at).c_str(), 0755);
        mkdir(logs.c_str(), 01777);
        // The server knows the database modules' application by its
        // built-in key; a caller of any other application is refused.
        ASSERT_TRUE(server_.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    void TearDown() override
    {
        server_.stop();
        if (!dir_.empty())
            testutil::remove_tree(dir_);
    }
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0644)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    // A script that appends word to commands.log and exits with status.
    std::string script(const std::string &name, const std::string &word, int status = 0)
    {
        return write(name,
                     "#!/bin/sh\necho " + word + " >>'" + dir_ + "/commands.log'\nexit " +
                         std::to_string(status) + "\n",
                     0755);
    }
    // krixsave with args (shell words) and extra environment.
    Outcome run(const std::string &args, const std::string &env = "")
    {
        const std::string out = testproc::command_output("cd '" + dir_ + "' && env " + env +
                                                         " " KRIXSAVE " " + args +
                                                         " >krixsave.out 2>&1; echo $?");
        Outcome o;
        o.status = std::atoi(out.c_str());
        o.output = testutil::read_file(dir_ + "/krixsave.out");
        return o;
    }
    // The options dump of a dry run (-n): NAME lines as attrlist_print writes them.
    std::string options_dump()
    {
        return testutil::read_file(std::string(find_qvrapps_logsdir().shown()) +
                                   "/krix_options_dump.log");
    }
    // The job daemon's log lines of one message type (60 a job's start,
    // 90 its end).
    std::vector<std::string> job_lines(const std::string &type)
    {
        std::vector<std::string> out;
        std::istringstream in(server_.read_file("jobd.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(type + "\t", 0) == 0)
                out.push_back(line);
        return out;
    }
    // Restarts the server with these resources (taken over) in its database.
    void serve(std::initializer_list<attr *> resources)
    {
        reslist *list = nullptr;
        for (attr *a : resources) {
            resource res{a, {}};
            reslist_add(&list, &res);
        }
        server_.stop();
        {
            resdbt::Tree tree;
            resdbt::write_dir(server_.path(QVRSIMD_RESDB_DIR), list);
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
    }
    // An instance home whose sqllib/lib holds the stand-in libdb2.so.
    std::string instance_home()
    {
        const std::string home = dir_ + "/home";
        for (const std::string &d : {home, home + "/sqllib", home + "/sqllib/lib"})
            mkdir(d.c_str(), 0755);
        EXPECT_EQ(symlink(FAKELIBDB2_FULL, (home + "/sqllib/lib/libdb2.so").c_str()), 0);
        return home;
    }

public:
    // For helpers outside the fixture.
    std::string write_file(const std::string &name, const std::string &text)
    {
        return write(name, text);
    }
    // A Lotus run's configuration file "lotus.cfg": this host as server and
    // client without direct access, the `own` lines, the browselist cache under
    // the test's directory and the stand-in Notes library.
    std::string lotus_config(const std::string &own)
    {
        return write("lotus.cfg", "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_DIRECT_ACCESS = No\n" +
                                      own + "QVR_BROWSELIST_CACHE_DEST = " + dir_ +
                                      "/cache\nNotes_ExecDirectory = " NOTES_FULL_DIR "\n");
    }
    Outcome run_krixsave(const std::string &args, const std::string &env) { return run(args, env); }
    // A Lotus run of the named databases, QVR_BACKUP_PATHS and the `own`
    // settings, with the child that reaches a.nsf held inside the Notes
    // library's backup call: both ends of the stand-in's "held" and "release"
    // pipes stay open here, so neither side's open waits. `command` is what
    // starts the shell (setsid for a run of its own process group).
    struct HeldLotusRun {
        int held = -1, release = -1, out = -1;
        pid_t pid = -1;
        std::string line;  // the stand-in's "held PID ..."
    };
    void start_held_lotus(std::initializer_list<const char *> names, const std::string &own,
                          const std::string &label, std::vector<std::string> command,
                          HeldLotusRun *run)
    {
        const std::string data = dir_ + "/notesdata";
        for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
            mkdir(d.c_str(), 0755);
        for (const char *name : names)
            write(std::string("notesdata/") + name, std::string(3000, name[0]));
        write("db/a.nsf", "hold 1\n");
        const std::string held = dir_ + "/held", release = dir_ + "/release";
        ASSERT_EQ(mkfifo(held.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
        run->held = open(held.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        run->release = open(release.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(run->held, 0);
        ASSERT_GE(run->release, 0);
        const std::string cfg = lotus_config(own + "QVR_BACKUP_PATHS = " + data + "\n");
        command.push_back("cd '" + dir_ + "' && NOTES_STAND_DIR='" + dir_ +
                          "' exec " KRIXSAVE " -L -T Lotus -s localhost -c localhost -g G -z '" +
                          cfg + "' " + label + " >krixsave.out 2>&1");
        ASSERT_EQ(testproc::spawn_piped(command, &run->pid, &run->out), "");
        // A hang guard only: the held line comes once a child reaches a.nsf.
        run->line = testproc::read_output(run->held, 120000, true);
        ASSERT_EQ(run->line.rfind("held ", 0), 0u)
            << run->line << testutil::read_file(dir_ + "/krixsave.out");
    }
    // The server knows the client (an empty index), MySQL's key and itself
    // as a server resource, through which save sets are removed.
    void mysql_server_setup()
    {
        EXPECT_TRUE(server_.write_file("appkey.60", std::string(32, '\0')));
        EXPECT_TRUE(server_.write_file("masterd.conf", "mmd localhost\n"));
        mkdir(server_.path("indexd").c_str(), 0755);
        EXPECT_TRUE(server_.write_file("indexd/6c6f63616c686f7374.idx", ""));
        EXPECT_TRUE(server_.write_file("rapsvc.conf", "mmop 1 purge\n"));
        serve({attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr)});
    }
    // A plain instance: the stand-in mysqlbackup in meb/, a library the
    // connector cannot load (no server runs: my.cnf answers), an empty data
    // directory, and the server set up. Returns my.cnf.
    std::string mysql_instance_setup()
    {
        const std::string meb = dir_ + "/meb", data = dir_ + "/data";
        for (const std::string &d : {meb, data, dir_ + "/lib"})
            mkdir(d.c_str(), 0755);
        EXPECT_EQ(symlink(FAKEMEB, (meb + "/mysqlbackup").c_str()), 0);
        write("lib/libmysqlclient.so", "");
        mysql_server_setup();
        return write("my.cnf", "[client]\nuser=backup\npassword=pw\nport=3306\n"
                               "[mysqld]\ndatadir=" +
                                   data + "\n");
    }
    // An instance for the image runs: a data directory of nested, empty and
    // multi-block binary files, its my.cnf (no server: the connector cannot
    // load the library, so my.cnf answers), the stand-in mysqlbackup and the
    // MySQL build of the SBT library, which the server knows by its key.
    // Returns the -z file with `own` lines added.
    std::string mysql_image_setup(const std::string &own)
    {
        const std::string meb = dir_ + "/meb", data = dir_ + "/data";
        for (const std::string &d : {meb, dir_ + "/lib", data, data + "/db1", data + "/db1/empty"})
            mkdir(d.c_str(), 0755);
        EXPECT_EQ(symlink(FAKEMEB, (meb + "/mysqlbackup").c_str()), 0);
        mysql_server_setup();
        write("lib/libmysqlclient.so", "");
        write("data/ibdata1", pseudo_random(300000, 7));
        write("data/db1/t1.ibd", pseudo_random(70001, 8));
        write("data/db1/t1.frm", "");
        const std::string cnf = write("my.cnf", "[client]\nuser=backup\npassword=pw\nport=3306\n"
                                                "[mysqld]\ndatadir=" +
                                                    data + "\n");
        return write("mysql.cfg", "MYSQL_MEB_PATH = " + meb + "\nMYSQL_LIB_PATH = " + dir_ +
                                      "/lib\nMYSQL_CFG_FILE = " + cnf +
                                      "\nMYSQL_SBT_LIB_PATH = " KRIXSBT_MYSQL_SO
                                      "\nMYSQL_BACKUP_NAME = inst1\n"
                                      "QVR_DATA_VOLUME_POOL = Default\n" +
                                      own);
    }
    // The stand-in mysqlbackup's arguments of its runs, one vector per run.
    std::vector<std::vector<std::string>> meb_runs()
    {
        std::vector<std::vector<std::string>> runs;
        std::istringstream in(testutil::read_file(dir_ + "/meb/mysqlbackup.log"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("arg ", 0) != 0)
                continue;
            if (line.rfind("arg /", 0) == 0)
                runs.emplace_back();
            if (!runs.empty())
                runs.back().push_back(line.substr(4));
        }
        return runs;
    }
    // The end LSNs the stand-in reported, in run order.
    std::vector<std::string> meb_end_lsns()
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(dir_ + "/meb/mysqlbackup.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("end_lsn ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }
    // The data pieces of inst1 at the server's index, oldest first.
    std::vector<std::string> mysql_pieces()
    {
        std::vector<std::string> out;
        std::istringstream in(server_.read_file("indexd.log"));
        static const std::regex stored("store (inst1_[a-z]+_[a-z]+_[0-9]+) ");
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, stored))
                out.push_back(m[1].str());
        return out;
    }
    // The image of a piece back through the SBT library into dir_/name, as
    // the restore side runs mysqlbackup; its exit status.
    int mysql_extract(const std::string &piece, const std::string &name)
    {
        const std::string cfg = write("restore.cfg", "QVR_SERVER = localhost\nQVR_CLIENT = "
                                                     "localhost\nQVR_DIRECT_ACCESS = No\n");
        int status = -1;
        extract_output_ = testutil::run_output(
            "cd '" + dir_ + "' && env QVR_CONFIG_FILE=" + cfg +
                " ASAN_OPTIONS=detect_leaks=0 timeout 300 meb/mysqlbackup --defaults-file=" + dir_ +
                "/my.cnf --backup-image=sbt:" + piece +
                " --sbt-lib-path=" KRIXSBT_MYSQL_SO " --backup-dir=" + dir_ + "/" + name +
                " image-to-backup-dir 2>&1",
            &status);
        return status;
    }
    std::string extract_output_;
    static std::string pseudo_random(size_t bytes, unsigned seed)
    {
        std::string data(bytes, '\0');
        uint32_t x = seed * 2654435761u + 1;
        for (char &c : data) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        return data;
    }
    std::vector<std::string> job_lines_of(const std::string &type) { return job_lines(type); }

protected:
    qvrsimd_test::Proc server_;
    std::string dir_;
};

bool says(const Outcome &o, const std::string &msgnum_and_text)
{
    return o.output.find(msgnum_and_text) != std::string::npos;
}

TEST_F(KrixsaveRun, DISABLED_CommandLineAndFileDecideTheRunOrRefuseIt)
{
    const std::string plain = write("plain.cfg", "QVR_SERVER = localhost\n");
    const std::string mysql = write("mysql.cfg", "MYSQL_CFG_FILE = /etc/my.cnf\n");
    const std::string db2 =
        write("db2.cfg", "DB2_ALIAS = SAMPLE\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n");
    struct Row {
        std::string args;
        const char *expected;  // a line of the output, from the message number on
    } const rows[] = {
        {"", "75189:krixsave: The configuration file is not provided for the ad hoc backup."},
        {"-s localhost", "43592:krixsave: usage:"},
        {"-L -T DB2 -s localhost -c localhost -g G",
         "72171:krixsave: A saveset name could not be determined.  Either the -N option was not "
         "set or no backup path "
         "was specified."},
        {"-A a=b -T DB2 -z " + db2,
         "72172:krixsave: The -A option can not be used during manual backups."},
        {"-T Bogus -z " + db2,
         "72577:krixsave: The application type specified on command line is not valid - 'Bogus'."},
        {"-a '=x' -z " + db2, "67322:krixsave: Cannot retrieve '-a key=value' from =x."},
        // The file reader refuses a file that names no application.
        {"-s localhost -c localhost -z " + plain,
         "170596:krixsave: Unable to determine the application type"},
        {"-s localhost -c bogus.host.invalid -T DB2 -z " + db2,
         "73099:krixsave: The Corvane client is set to an invalid"},
        // -T wins over the save-set name's prefix; without -T the prefix decides.
        {"-s localhost -c localhost -T Sybase -N DB2:/SAMPLE/NODE0000 -z " + plain,
         "75647:krixsave: The SYBASE parameter must be set in the configuration file (-z) or in "
         "the environment."},
        {"-s localhost -c localhost -N DB2:/SAMPLE -z " + db2,
         "93329:krixsave: Could not process the parameter setting 'QVR_SAVESET_NAME'."},
        // The MySQL driver refuses a run without the client library's directory.
        {"-s localhost -c localhost -T MySQL -z " + mysql,
         "92834:krixsave: Could not find the library"},
        // The DB2 run without INSTHOME cannot load DB2's library.
        {"-s localhost -c localhost -T DB2 -z " + db2, "138119:"},
    };
    for (const Row &row : rows) {
        const Outcome o = run(row.args);
        EXPECT_EQ(o.status, 255) << row.args;
        EXPECT_TRUE(says(o, row.expected)) << row.args << "\n" << o.output;
    }
}

// Later sources never replace earlier ones; the browse time always equals
// the retention time.
TEST_F(KrixsaveRun, DISABLED_SourcesWinInTheirOrder)
{
    const std::string kept =
        write("kept.cfg", "DB2_ALIAS = SAMPLE\nQVR_CLIENT = fromthefile\nQVR_DIRECT_ACCESS = Yes\n"
                          "QVR_SAVESET_RETENTION = 1893456000\nQVR_SAVESET_BROWSE = 1800000000\n");
    const std::string bare = write("bare.cfg", "DB2_ALIAS = SAMPLE\n");
    const std::string mine = dir_ + "/mine.log";
    const std::string debug = write("debug.cfg", "DB2_ALIAS = SAMPLE\nQVR_DEBUG_LEVEL = 3\n"
                                                 "QVR_DEBUG_FILE = " +
                                                     mine + "\n");
    struct Row {
        std::string args;
        std::vector<std::string> present, absent;
    } const rows[] = {
        // The first -c would fail the client check: the second one wins, and
        // the file's client does not replace it.
        {"-c bogus.host.invalid -c localhost -z " + kept,
         {"QVR_CLIENT: localhost", "QVR_SAVESET_RETENTION: 1893456000",
          "QVR_SAVESET_BROWSE: 1893456000", "QVR_CONFIG_FILE: " + kept,
          "QVR_KRIXSAVE_PID: ", "QVR_DRYRUN: TRUE"},
         {"fromthefile", "1800000000"}},
        {"-c localhost -y 1893456000 -z " + bare,
         {"QVR_SAVESET_RETENTION: 1893456000", "QVR_SAVESET_BROWSE: 1893456000"},
         {}},
        {"-c localhost -z " + bare, {"QVR_SAVESET_RETENTION: 0", "QVR_SAVESET_BROWSE: 0"}, {}},
        {"-c localhost -a 'DIRECT_ACCESS=no' -z " + kept,
         {"QVR_DIRECT_ACCESS: No"},
         {"QVR_DIRECT_ACCESS: Yes"}},
        {"-c localhost -a 'De-duplication backup=yes' -a 'volume pool=p2' -z " + bare,
         {"QVR_DEDUP_BACKUP: TRUE", "QVR_DATA_VOLUME_POOL_ADDITIONAL: p2"},
         {"De-duplication backup=yes"}},
        {"-c localhost -a 'De-duplication backup=maybe' -z " + bare,
         {"De-duplication backup=maybe"},
         {"QVR_DEDUP_BACKUP: TRUE"}},
        // The file's debug file is kept over the generated one.
        {"-c localhost -z " + debug, {"QVR_DEBUG_FILE: " + mine}, {"krixsave_"}},
    };
    const std::string dump_path = std::string(find_qvrapps_logsdir().shown()) +
                                  "/krix_options_dump.log";
    for (const Row &row : rows) {
        unlink(dump_path.c_str());
        // A save-set name without a node ends the DB2 run right after its
        // dump, before the run's logger exists.
        const Outcome o = run("-n -T DB2 -s localhost -N DB2:/SAMPLE " + row.args);
        EXPECT_TRUE(
            says(o, "93329:krixsave: Could not process the parameter setting 'QVR_SAVESET_NAME'."))
            << o.output;
        const std::string dump = options_dump();
        for (const std::string &text : row.present)
            EXPECT_NE(dump.find(text), std::string::npos) << row.args << ": " << text << "\n"
                                                          << dump << o.output;
        for (const std::string &text : row.absent)
            EXPECT_EQ(dump.find(text), std::string::npos) << row.args << ": " << text << "\n"
                                                          << dump;
    }
}

// An ad hoc run fills what no source set from the backup template it
// names, once the template admits its client.
TEST_F(KrixsaveRun, DISABLED_TheNamedBackupTemplateFillsTheGaps)
{
    ASSERT_NO_FATAL_FAILURE(serve({
        resdbt::attrs_of(
            "QVR backup template",
            {{"name", "open"}, {"clients", "*"}, {"volume pool", "P9"}, {"storage node", "sn9"}}),
        resdbt::attrs_of("QVR backup template", {{"name", "wild"},
                                                 {"clients", "elsewhere"},
                                                 {"clients", "LOCAL*"},
                                                 {"volume pool", "P7"}}),
        resdbt::attrs_of("QVR backup template",
                         {{"name", "closed"}, {"clients", "otherhost"}, {"volume pool", "P5"}}),
        resdbt::attrs_of("QVR backup template", {{"name", "locked"},
                                                 {"clients", "*"},
                                                 {"Apply ZV retention lock", "Yes"}}),
    }));
    const std::string cfg = write("bare.cfg", "DB2_ALIAS = SAMPLE\n");
    struct Row {
        std::string args;
        std::vector<std::string> present, absent;  // in the options dump
        const char *refusal;                       // the run's error instead, or none
    } const rows[] = {
        {"-a template=open",
         {"QVR_BACKUP_TEMPLATE: open", "QVR_DATA_VOLUME_POOL: P9", "QVR_FORCED_VOLLOC: sn9"},
         {},
         nullptr},
        // The command line's pool wins over the template's.
        {"-b P1 -a template=open", {"QVR_DATA_VOLUME_POOL: P1"}, {"P9"}, nullptr},
        {"-a template=wild", {"QVR_DATA_VOLUME_POOL: P7"}, {}, nullptr},
        // A lock without a known retention gets no lock time: it would hold
        // the save set for ever.
        {"-a template=locked", {"QVR_APPLY_ZVRL: TRUE"}, {"QVR_ZVRL_TIME: -"}, nullptr},
        {"-a template=closed",
         {},
         {},
         "205131:krixsave: Client 'localhost' is not allowed to run the backup template"},
        {"-a template=missing",
         {},
         {},
         "206124:krixsave: Failed to retrieve requested backup template 'missing'."},
    };
    const std::string dump_path = std::string(find_qvrapps_logsdir().shown()) +
                                  "/krix_options_dump.log";
    for (const Row &row : rows) {
        unlink(dump_path.c_str());
        const Outcome o = run("-n -T DB2 -s localhost -c localhost -N DB2:/SAMPLE " + row.args +
                              " -z " + cfg);
        EXPECT_EQ(o.status, 255) << row.args;
        EXPECT_FALSE(says(o, "Authentication error")) << row.args << "\n" << o.output;
        if (row.refusal) {
            EXPECT_TRUE(says(o, row.refusal)) << row.args << "\n" << o.output;
            continue;
        }
        EXPECT_TRUE(
            says(o, "93329:krixsave: Could not process the parameter setting 'QVR_SAVESET_NAME'."))
            << row.args << "\n"
            << o.output;
        const std::string dump = options_dump();
        for (const std::string &text : row.present)
            EXPECT_NE(dump.find(text), std::string::npos) << row.args << ": " << text << "\n"
                                                          << dump << o.output;
        for (const std::string &text : row.absent)
            EXPECT_EQ(dump.find(text), std::string::npos) << row.args << ": " << text << "\n"
                                                          << dump;
    }
}

// Around DB2's backup: the pre-command, the attach through DB2's library,
// the detach, the post-command even after a failed backup, and the kill
// file removed.
TEST_F(KrixsaveRun, DISABLED_Db2RunsItsStepsAroundTheBackup)
{
    const std::string home = instance_home();
    const std::string answers =
        write("answers",
              "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\ndb2Backup -3\n");
    const std::string log = dir_ + "/commands.log";
    const std::string cfg = write("db2.cfg", "INSTHOME = " + home +
                                                 "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                                 "USER_PSWD = pw\nPRECMD = " +
                                                 script("pre.sh", "pre") +
                                                 "\n"
                                                 "POSTCMD = " +
                                                 script("post.sh", "post") + "\n");
    const std::string env = "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir_ + "/db2.calls";
    const Outcome o = run("-L -s localhost -c localhost -g G -z " + cfg + " DB2:/SAMPLE/NODE0000",
                          env);
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(says(o, "64672:krixsave: Unable to backup SAMPLE database due to backup request "
                        "failure, SQLERROR : -3."))
        << o.output;
    EXPECT_EQ(testutil::read_file(log), "pre\npost\n") << o.output;
    const std::string calls = testutil::read_file(dir_ + "/db2.calls");
    const size_t attach = calls.find("sqleatin_api");
    ASSERT_NE(attach, std::string::npos) << calls;
    EXPECT_NE(calls.find("sqledtin_api", attach), std::string::npos)
        << "detached after the attach\n"
        << calls;
    // The run is one save job at the job daemon, and the failed backup
    // ends it as failed.
    EXPECT_FALSE(says(o, "Could not set up the scheduled backup job.")) << o.output;
    EXPECT_FALSE(says(o, "Authentication error")) << o.output;
    const std::vector<std::string> starts = job_lines("60");
    ASSERT_EQ(starts.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_NE(starts[0].find("\ttype=2\t"), std::string::npos) << starts[0];
    EXPECT_NE(starts[0].find("\thost=localhost\t"), std::string::npos) << starts[0];
    const std::vector<std::string> ends = job_lines("90");
    ASSERT_EQ(ends.size(), 1u) << server_.read_file("jobd.log");
    EXPECT_NE(ends[0].find("completion status=failed"), std::string::npos) << ends[0];
    EXPECT_NE(ends[0].find("completion severity=50"), std::string::npos) << ends[0];
    EXPECT_EQ(ends[0].find("\tjob=0\t"), std::string::npos) << "the registered job ends\n"
                                                            << ends[0];
    DIR *tmp = opendir(find_qvrapps_tmpdir().shown());
    for (dirent *e; tmp && (e = readdir(tmp));)
        EXPECT_EQ(std::string(e->d_name).find(".lck"), std::string::npos)
            << "kill file left: " << e->d_name;
    if (tmp)
        closedir(tmp);
}

// A scheduled run without -z takes its settings from the "backup config"
// of the client resource that names the client, the save set and the group.
TEST_F(KrixsaveRun, DISABLED_Db2ScheduledRunReadsTheClientResource)
{
    const std::string home = instance_home();
    const std::string full = "INSTHOME: \"" + home +
                             "\";\nDB2_NODE_NAME: db2inst1;\nDB2_USER: db2inst1;\n";
    const std::string no_node = "INSTHOME: \"" + home + "\";\nDB2_USER: db2inst1;\n";
    auto client = [](const char *ssname, const char *group, const std::string *config) {
        attr *a = resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                  {"save set", ssname},
                                                  {"protection group list", group}});
        if (config)
            attrlist_set(&a, "backup config", config->c_str());
        return a;
    };
    ASSERT_NO_FATAL_FAILURE(serve({client("DB2:/FULL/NODE0000", "G", &full),
                                   client("DB2:/NONODE/NODE0000", "G", &no_node),
                                   client("DB2:/NOCONFIG/NODE0000", "G", nullptr),
                                   client("DB2:/OTHER/NODE0000", "H", &full)}));

    struct Row {
        const char *ssname;
        const char *expected;  // from the message number on
    } const rows[] = {
        // The whole configuration came from the resource: the run loads
        // DB2's library from its INSTHOME and gets to the password, which
        // only the lock box holds.
        {"DB2:/FULL/NODE0000", "72104:krixsave: ERROR: Error retrieving password from the "
                               "Corvane lockbox."},
        {"DB2:/NONODE/NODE0000", "93332:krixsave: The DB2_NODE_NAME parameter setting is invalid."},
        {"DB2:/NOCONFIG/NODE0000", "190229:krixsave: The Corvane client resource for 'localhost' "
                                   "does not have a 'backup config' attribute."},
        // The resource of another group is not the run's.
        {"DB2:/OTHER/NODE0000",
         "72580:krixsave: The QVR client resource for localhost could not be located."},
    };
    for (const Row &row : rows) {
        const Outcome o = run(std::string("-L -s localhost -c localhost -g G ") + row.ssname,
                              "FAKEDB2_CALLS=" + dir_ + "/db2.calls");
        EXPECT_EQ(o.status, 255) << row.ssname;
        EXPECT_TRUE(says(o, row.expected)) << row.ssname << "\n" << o.output;
        EXPECT_FALSE(says(o, "Authentication error")) << row.ssname << "\n" << o.output;
    }
}

TEST_F(KrixsaveRun, DISABLED_AFailingPreCommandEndsTheRunBeforeDb2)
{
    const std::string home = instance_home();
    const std::string answers = write("answers", "sqleatin_api 0\nsqledtin_api 0\n");
    const std::string log = dir_ + "/commands.log";
    const std::string cfg =
        write("db2.cfg", "INSTHOME = " + home +
                             "\nDB2_ALIAS = SAMPLE\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                             "PRECMD = " +
                             script("pre.sh", "pre", 3) +
                             "\n"
                             "POSTCMD = " +
                             script("post.sh", "post") + "\n");
    const Outcome o = run("-T DB2 -s localhost -c localhost -z " + cfg,
                          "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir_ + "/db2.calls");
    EXPECT_EQ(o.status, 255);
    EXPECT_TRUE(says(o, "93335:krixsave: Krix could not run the specified preprocessing script."))
        << o.output;
    EXPECT_EQ(testutil::read_file(log), "pre\n") << "no post-command without the pre-command";
    EXPECT_EQ(testutil::read_file(dir_ + "/db2.calls").find("sqleatin_api"), std::string::npos);
}

// The scheduled DB2 backup end to end: DB2's stand-in runs its engine on
// the vendor library krixsave names, two sessions store a 64 MiB image under
// DB2's names at the stand-in server, the job succeeds, and after a server
// restart DB2's restore (db2Restore of the stand-in client library, its two
// sessions at once through the vendor library), by timestamp and by year,
// gives back the same bytes (sha256sum judges).
TEST_F(KrixsaveRun, DISABLED_Db2BacksUpAnImageThatRestoresByteForByte)
{
    const std::string home = instance_home();
    const std::string image = dir_ + "/image.in";
    {
        std::string bytes(64u << 20, '\0');
        uint32_t x = 2463534242u;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(image, std::ios::binary) << bytes;
    }
    const std::string answers =
        write("answers",
              "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\ndb2Backup 0\n"
              "db2Backup.timestamp 20240131120000\ndb2Backup.image " +
                  image + "\ndb2Backup.engine " FAKEDB2ENGINE "\n");
    const std::string cfg = write("db2.cfg", "INSTHOME = " + home +
                                                 "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                                 "USER_PSWD = pw\nDB2_SESSIONS = 2\n"
                                                 "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n");
    const std::string calls = dir_ + "/db2.calls";
    const Outcome o = run("-L -T DB2 -s localhost -c localhost -g G -z " + cfg +
                              " DB2:/SAMPLE/NODE0000",
                          "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + calls);
    const std::string c = testutil::read_file(calls);
    EXPECT_EQ(o.status, 0) << o.output << c;
    EXPECT_NE(c.find("db2Backup 1 SAMPLE action=0 sessions=2 type=O lib=" KRIXDB2CORE_SO),
              std::string::npos)
        << c;
    for (const char *line : {"sqluvint 1 0 ", "sqluvput 1 512 0", "sqluvend 1 0", "sqluvint 2 0 ",
                             "sqluvput 2 512 0", "sqluvend 2 0", "engine 0"})
        EXPECT_NE(c.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << c;
    // One save set per session, the objects under DB2's names in the index.
    EXPECT_EQ(testproc::command_line("grep -a -o 'DB2:/SAMPLE/NODE0000' '" +
                                     server_.path("mmdbd/ss.db") + "' | wc -l"),
              "2");
    for (const char *name : {"/DB_BACKUP.20240131120000.1", "/DB_BACKUP.20240131120000.2",
                             "DB2INST1:2", ":FULL_BACKUP:SAMPLE"})
        EXPECT_NE(testproc::command_line("grep -a -r -l -F '" + std::string(name) + "' '" +
                                         server_.path("") + "' | wc -l"),
                  "0")
            << name;
    const std::vector<std::string> ends = job_lines("90");
    ASSERT_FALSE(ends.empty()) << server_.read_file("jobd.log");
    for (const std::string &e : ends)
        EXPECT_NE(e.find("completion status=succeeded"), std::string::npos) << e;

    server_.stop();
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    attr *list = nullptr;
    for (const auto &[name, value] :
         std::vector<std::pair<const char *, const char *>>{{"QVR_SERVER", "localhost"},
                                                            {"QVR_CLIENT", "localhost"},
                                                            {"QVR_DIRECT_ACCESS", "No"},
                                                            {"QVR_PROCESS_ENVIRON", "false"},
                                                            {"DB2INSTANCE", "db2inst1"}})
        attrlist_set(&list, name, value);
    char *block = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(kxwu_attrlist_serialize(list, &block, &length), 0u);
    attrlist_free(list);
    std::ofstream(dir_ + "/restore.block", std::ios::binary).write(block, length);
    free(block);
    const std::string want = testproc::command_line("sha256sum < '" + image + "'");
    const std::string out = dir_ + "/image.out", restore_calls = dir_ + "/restore.calls";
    const std::string restore_answers =
        write("restore.answers",
              "db2Restore 0\ndb2Restore.engine " FAKEDB2ENGINE "\ndb2Restore.image " + out + "\n");
    for (const char *timestamp : {"20240131120000", "2024"}) {
        SCOPED_TRACE(timestamp);
        unlink(restore_calls.c_str());
        const std::string said = testproc::command_line(
            "env FAKEDB2_ANSWERS=" + restore_answers + " FAKEDB2_CALLS=" + restore_calls +
            " " FAKEDB2RESTORE " " FAKELIBDB2_FULL " " KRIXDB2CORE_SO
            " alias=SAMPLE sessions=2 timestamp=" +
            timestamp + " block=" + dir_ + "/restore.block; echo exit $?");
        EXPECT_EQ(said, "db2Restore 0 0 00000\nexit 0");
        const std::string r = testutil::read_file(restore_calls);
        EXPECT_EQ(r.rfind("db2Restore SAMPLE SAMPLE action=0 sessions=2 type=O lib=" KRIXDB2CORE_SO
                          " timestamp=" +
                              std::string(timestamp),
                          0),
                  0u)
            << r;
        // Both sessions are open before either reads (the barrier would
        // time out otherwise), and each reads its whole half to the end of
        // the media.
        for (const char *line :
             {"barrier 1 0", "barrier 2 0", "sqluvend 1 0", "sqluvend 2 0", "engine 0"})
            EXPECT_NE(r.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n"
                                                                                  << r;
        for (const char *session : {"1", "2"}) {
            const std::string got = std::string("\nsqluvget ") + session + " 33554432 ";
            const size_t at = r.find(got);
            ASSERT_NE(at, std::string::npos) << r;
            EXPECT_TRUE(r.compare(at + got.size(), 3, "22\n") == 0 ||
                        r.compare(at + got.size(), 3, "23\n") == 0)
                << "the end of the media: " << r.substr(at, 40);
        }
        EXPECT_EQ(testproc::command_line("sha256sum < '" + out + "'"), want);
        unlink(out.c_str());
    }
    // No image of 2023: both sessions fail their start, DB2 reports the
    // media error and nothing is restored.
    EXPECT_EQ(testproc::command_line("env FAKEDB2_ANSWERS=" + restore_answers +
                                     " FAKEDB2_CALLS=" + restore_calls +
                                     " " FAKEDB2RESTORE " " FAKELIBDB2_FULL " " KRIXDB2CORE_SO
                                     " alias=SAMPLE sessions=2 timestamp=2023 block=" +
                                     dir_ + "/restore.block; echo exit $?"),
              "db2Restore 0 -2062 58030\nexit 1");
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// A scheduled DB2 backup left at the defaults carries the CRC: one stored
// byte flipped in a session's stream fails db2Restore, that session's
// sqluvget answering DB2's I/O error (25), never the end of its media. With
// QVR_CHECKSUM = FALSE in the run's configuration the streams carry no CRC
// sections and still restore, in a restore left at the defaults.
TEST_F(KrixsaveRun, DISABLED_Db2AFlippedStoredByteFailsTheRestore)
{
    const std::string home = instance_home();
    const std::string image = write("image.in", pseudo_random(2u << 20, 11));
    const std::string crc_section("\0\0\x17\x01", 4);
    attr *list = nullptr;
    for (const auto &[name, value] :
         std::vector<std::pair<const char *, const char *>>{{"QVR_SERVER", "localhost"},
                                                            {"QVR_CLIENT", "localhost"},
                                                            {"QVR_DIRECT_ACCESS", "No"},
                                                            {"QVR_PROCESS_ENVIRON", "false"},
                                                            {"DB2INSTANCE", "db2inst1"}})
        attrlist_set(&list, name, value);
    char *block = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(kxwu_attrlist_serialize(list, &block, &length), 0u);
    attrlist_free(list);
    std::ofstream(dir_ + "/restore.block", std::ios::binary).write(block, length);
    free(block);
    struct Row {
        const char *stamp, *cfg;
        bool crc;
    } rows[] = {{"20240131120000", "", true}, {"20240201120000", "QVR_CHECKSUM = FALSE\n", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stamp);
        const std::string answers =
            write("answers", "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\n"
                             "db2Backup 0\ndb2Backup.timestamp " +
                                 std::string(row.stamp) + "\ndb2Backup.image " + image +
                                 "\ndb2Backup.engine " FAKEDB2ENGINE "\n");
        const std::string cfg = write("db2.cfg",
                                      "INSTHOME = " + home +
                                          "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                          "USER_PSWD = pw\nDB2_SESSIONS = 2\n"
                                          "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n" +
                                          row.cfg);
        const Outcome o =
            run("-L -T DB2 -s localhost -c localhost -g G -z " + cfg + " DB2:/SAMPLE/NODE0000",
                "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir_ + "/db2.calls");
        ASSERT_EQ(o.status, 0) << o.output;
        server_.stop();
        const std::vector<std::string> streams = server_.stored_streams();
        ASSERT_GE(streams.size(), 2u);
        for (size_t i = streams.size() - 2; i < streams.size(); ++i)
            EXPECT_EQ(server_.read_file(streams[i]).find(crc_section) != std::string::npos, row.crc)
                << streams[i];
        if (row.crc) {
            const size_t middle = server_.read_file(streams.back()).size() / 2;
            ASSERT_TRUE(server_.flip_stored_byte(streams.back(), middle));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        const std::string out = dir_ + "/image.out", calls = dir_ + "/restore.calls";
        unlink(out.c_str());
        unlink(calls.c_str());
        const std::string answers_back = write("restore.answers",
                                               "db2Restore 0\ndb2Restore.engine " FAKEDB2ENGINE
                                               "\ndb2Restore.image " +
                                                   out + "\n");
        const std::string said = testproc::command_line(
            "env FAKEDB2_ANSWERS=" + answers_back + " FAKEDB2_CALLS=" + calls +
            " " FAKEDB2RESTORE " " FAKELIBDB2_FULL " " KRIXDB2CORE_SO
            " alias=SAMPLE sessions=2 timestamp=" +
            row.stamp + " block=" + dir_ + "/restore.block; echo exit $?");
        const std::string r = testutil::read_file(calls);
        if (row.crc) {
            EXPECT_NE(said.substr(said.size() - 6), "exit 0") << said;
            EXPECT_TRUE(std::regex_search(r, std::regex("\nsqluvget 2 [0-9]+ 25\n"))) << r;
            EXPECT_NE(testproc::command_line("sha256sum < '" + out + "' 2>/dev/null"),
                      testproc::command_line("sha256sum < '" + image + "'"));
        } else {
            EXPECT_EQ(said, "db2Restore 0 0 00000\nexit 0") << r;
            EXPECT_EQ(testproc::command_line("sha256sum < '" + out + "'"),
                      testproc::command_line("sha256sum < '" + image + "'"));
        }
    }
}

// SIGTERM to krixsave while DB2 backs up: its handler removes the kill file,
// the vendor library fails DB2's next buffer (25), DB2's backup fails, the
// run ends 255 with its job failed, and no save set is committed.
TEST_F(KrixsaveRun, DISABLED_Db2CancelledMidBackupCommitsNothing)
{
    const std::string home = instance_home();
    const std::string image = write("image.in", std::string(4u << 20, 'x'));
    const std::string answers =
        write("answers",
              "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\ndb2Backup 0\n"
              "db2Backup.timestamp 20240131120000\ndb2Backup.termafter 10\n"
              "db2Backup.termdir " +
                  std::string(find_qvrapps_tmpdir().shown()) + "\ndb2Backup.image " + image +
                  "\ndb2Backup.engine " FAKEDB2ENGINE "\n");
    const std::string cfg = write("db2.cfg", "INSTHOME = " + home +
                                                 "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                                 "USER_PSWD = pw\n"
                                                 "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n");
    const std::string calls = dir_ + "/db2.calls";
    const Outcome o = run("-L -T DB2 -s localhost -c localhost -g G -z " + cfg +
                              " DB2:/SAMPLE/NODE0000",
                          "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + calls);
    const std::string c = testutil::read_file(calls);
    EXPECT_EQ(o.status, 255) << o.output << c;
    EXPECT_NE(c.find("\nsqluvput 1 11 25\nsqluvend 1 0\nengine 1\n"), std::string::npos) << c;
    EXPECT_TRUE(says(o, "64673:krixsave: Unable to backup SAMPLE database due to backup request "
                        "failure, SQLCODE : -2062"))
        << o.output;
    const std::vector<std::string> ends = job_lines("90");
    ASSERT_FALSE(ends.empty()) << server_.read_file("jobd.log");
    for (const std::string &e : ends)
        EXPECT_NE(e.find("completion status=failed"), std::string::npos) << e;
    EXPECT_EQ(testproc::command_line("cat '" + server_.path("mmdbd/ss.db") +
                                     "' 2>/dev/null | grep -a -o 'DB2:/SAMPLE/NODE0000' | wc -l"),
              "0")
        << "nothing committed";
}

// DB2_SKIP_HADR_STANDBY: a standby's run is skipped with 116058 and ends
// well without a backup; another role backs up; a role DB2 cannot give
// fails the run rather than skipping it silently.
TEST_F(KrixsaveRun, DISABLED_Db2HadrStandbyIsSkipped)
{
    const std::string home = instance_home();
    const std::string cfg = write("db2.cfg", "INSTHOME = " + home +
                                                 "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                                 "USER_PSWD = pw\nDB2_SKIP_HADR_STANDBY = TRUE\n"
                                                 "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n");
    struct Row {
        const char *role;  // the fixture's answer, empty: DB2 cannot answer
        int status;
        const char *says;
        bool backs_up;
    } rows[] = {
        {"db2CfgGet 0\ndb2CfgGet.810 i32:2\n", 0,
         "DB2 HADR database 'SAMPLE' is in STANDBY role. Backup is skipped for this node.", false},
        {"db2CfgGet 0\ndb2CfgGet.810 i32:1\n", 0, "", true},
        {"", 255, "The HADR role of DB2 database 'SAMPLE' could not be read", false},
    };
    for (const Row &row : rows) {
        const std::string answers =
            write("answers", std::string(row.role) +
                                 "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\n"
                                 "db2Backup 0\ndb2Backup.timestamp 20240131120000\n");
        const std::string calls = dir_ + "/db2.calls";
        unlink(calls.c_str());
        const Outcome o = run("-L -T DB2 -s localhost -c localhost -g G -z " + cfg +
                                  " DB2:/SAMPLE/NODE0000",
                              "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + calls);
        const std::string c = testutil::read_file(calls);
        EXPECT_EQ(o.status, row.status) << row.role << o.output;
        EXPECT_TRUE(says(o, row.says)) << row.role << o.output;
        EXPECT_NE(c.find("db2CfgGet SAMPLE 1 810"), std::string::npos) << c;
        EXPECT_EQ(c.find("db2Backup 1 SAMPLE") != std::string::npos, row.backs_up) << c;
    }
}
// After a good backup the extra-file save and the post-command only warn:
// the DR file list reaches the save program, whose failure is said as the
// list's, as is a failing post-command, and the run and its job succeed.
TEST_F(KrixsaveRun, DISABLED_Db2AfterAGoodBackupTheExtrasOnlyWarn)
{
    const std::string home = instance_home();
    const std::string list = write("dr.list", dir_ + "/db2.cfg\n");
    // The save runs as the instance owner: this test's own user.
    const std::string owner = getpwuid(geteuid())->pw_name;
    const std::string cfg = write("db2.cfg",
                                  "INSTHOME = " + home +
                                      "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                      "USER_PSWD = pw\nDB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO
                                      "\nQVR_DR_BACKUP_INFO = FALSE\nDB2INSTANCE = " +
                                      owner + "\nQVR_DR_FILE_LIST = " + list +
                                      "\nPOSTCMD = " + script("post.sh", "post", 4) + "\n");
    const std::string answers =
        write("answers", "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\n"
                         "db2Backup 0\ndb2Backup.timestamp 20240131120000\n");
    const std::string save_dir = dir_ + "/save";
    mkdir(save_dir.c_str(), 0755);
    write("save/save.exit", "5\n");
    const Outcome o = run("-L -T DB2 -s localhost -c localhost -g G -z " + cfg +
                              " DB2:/SAMPLE/NODE0000",
                          "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir_ +
                              "/db2.calls SNAPHELPER_DIR=" + save_dir);
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string saves = testutil::read_file(save_dir + "/calls.log");
    EXPECT_NE(saves.find("<-I> <" + list + ">"), std::string::npos) << saves;
    const std::string jobd = server_.read_file("jobd.log");
    for (const std::string &text :
         {"Could process the 'QVR_DR_FILE_LIST' parameter: " + list + ".",
          std::string("Krix could not run the specified postprocessing script.")})
        EXPECT_TRUE(says(o, text) || jobd.find(text) != std::string::npos) << text << "\n"
                                                                           << o.output << jobd;
    EXPECT_FALSE(says(o, "Could not find file specified by")) << o.output;
    EXPECT_EQ(testutil::read_file(dir_ + "/commands.log"), "post\n");
    const std::vector<std::string> ends = job_lines("90");
    ASSERT_EQ(ends.size(), 1u) << jobd;
    EXPECT_NE(ends[0].find("completion status=succeeded"), std::string::npos) << ends[0];
}

// A manual Lotus backup of `streams` save-stream children (krixsave again,
// -P 2): the parent selects, the children save the databases, the
// browselist gets its own save set; the objects are at the server after.
void lotus_backup(KrixsaveRun &t, const std::string &dir_, qvrsimd_test::Proc &server_, int streams)
{
    auto write = [&](const std::string &name, const std::string &text) {
        return t.write_file(name, text);
    };
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, data + "/mail", dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    write("notesdata/mail/a.nsf", std::string(5000, 'a'));
    write("notesdata/mail/b.nsf", std::string(7000, 'b'));
    write("notesdata/names.nsf", std::string(3000, 'n'));
    write("notesdata/readme.txt", "not a Notes file\n");
    const std::string cfg = t.lotus_config("QVR_PARALLELISM = " + std::to_string(streams) +
                                           "\nQVR_SAVESET_NAME = NOTES:road\n");
    const Outcome o = t.run_krixsave("-T Lotus -z '" + cfg + "' '" + data + "'",
                                     "NOTES_STAND_DIR='" + dir_ + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(says(o, "Lotus Backup: NOTES:road    level=full,")) << o.output;
    // Three databases saved, the text file not; streams named base and base_1.
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    for (const char *db : {"mail/a.nsf", "mail/b.nsf", "names.nsf"})
        EXPECT_NE(calls.find("NSFDbOpen " + data + "/" + db), std::string::npos) << db << calls;
    EXPECT_EQ(calls.find("readme.txt"), std::string::npos);
    // The save sets: the two streams' and the browselist's.
    const std::string sets = server_.read_file("mmdbd/ss.db");
    EXPECT_NE(sets.find("NOTES:road_browselist"), std::string::npos);
    // Children take databases from one queue, so which of them open a save
    // set depends on the scheduler: only the count of streams bounds them.
    EXPECT_EQ(sets.find("NOTES:road_" + std::to_string(streams)), std::string::npos);
    if (streams == 1) {
        EXPECT_EQ(sets.find("NOTES:road_1"), std::string::npos);
    }
    // Each database's bytes reached the media daemon, its object
    // information in the index, and the directories above it were listed.
    const std::string stored = server_.saved_sets();
    for (char c : {'a', 'b', 'n'})
        EXPECT_NE(stored.find(std::string(1024, c)), std::string::npos) << c;
    for (const std::string &name : {data + "/mail/a.nsf", std::string("BML:132;"), data + "/mail/"})
        EXPECT_NE(testproc::command_line("grep -a -r -l -F '" + name + "' '" + server_.path("") +
                                         "' | wc -l"),
                  "0")
            << name;
    // The parent's job ends well; the browselist's savetime went to it first.
    std::string all;
    for (const std::string &e : t.job_lines_of("90"))
        all += e + "\n";
    EXPECT_NE(all.find("completion status=succeeded"), std::string::npos)
        << server_.read_file("jobd.log");
    EXPECT_NE(all.find("attrs=completed savetime="), std::string::npos) << all;
}

// A configuration with a Lotus_DAOS block: after the Lotus pass a second
// pass saves the DAOS paths, and what it saves makes no catalog entry.
TEST_F(KrixsaveRun, DISABLED_LotusDaosPassSavesItsPathsAfterTheDatabases)
{
    const std::string data = dir_ + "/notesdata", daos = dir_ + "/daos";
    for (const std::string &d : {data, data + "/mail", dir_ + "/cache", dir_ + "/db", daos})
        mkdir(d.c_str(), 0755);
    write("notesdata/mail/a.nsf", std::string(5000, 'a'));
    write("daos/d.nsf", std::string(6000, 'o'));
    const std::string cfg = write("lotus.cfg",
                                  "Lotus {\nQVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                                  "QVR_DIRECT_ACCESS = No\nQVR_SAVESET_NAME = NOTES:road\n"
                                  "QVR_BACKUP_PATHS = " +
                                      data + "\nQVR_CATALOGFILE = " + dir_ +
                                      "/catalog\nQVR_BROWSELIST_CACHE_DEST = " + dir_ +
                                      "/cache\nNotes_ExecDirectory = " NOTES_FULL_DIR "\n}\n"
                                      "Lotus_DAOS {\nQVR_BACKUP_PATHS = " +
                                      daos + "\n}\n");
    const Outcome o = run("-T Lotus -z '" + cfg + "'", "NOTES_STAND_DIR='" + dir_ + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(says(o, "Lotus Backup: NOTES:road    level=full,")) << o.output;
    EXPECT_TRUE(says(o, " 2 file(s)")) << o.output;
    const std::string stored = server_.saved_sets();
    EXPECT_NE(stored.find(std::string(1024, 'a')), std::string::npos);
    EXPECT_NE(stored.find(std::string(1024, 'o')), std::string::npos);
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    EXPECT_LT(calls.find("NSFDbOpen " + data + "/mail/a.nsf"), calls.find("NSFDbOpen " + daos))
        << calls;
    const std::string catalog = testutil::read_file(dir_ + "/catalog");
    EXPECT_NE(catalog.find(data + "/mail/a.nsf"), std::string::npos) << catalog;
    EXPECT_EQ(catalog.find(daos + "/d.nsf"), std::string::npos) << catalog;
}

// A Lotus run at the highest debug level keeps the passwords and phrases of
// its configuration out of every file it and its children write, out of
// its messages and out of the server; nothing it leaves may be changed by
// others.
TEST_F(KrixsaveRun, DISABLED_LotusKeepsItsPasswordsOutOfEveryFile)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/diag"})
        mkdir(d.c_str(), 0755);
    write("notesdata/names.nsf", std::string(3000, 'n'));
    const std::string cfg = lotus_config(
        "QVR_DEBUG_LEVEL = 9\nQVR_DIAGNOSTIC_DEST = " + dir_ +
        "/diag\nUSER_PSWD = pw-Known-1\nQVR_ENCRYPTION_PHRASES = pw-Known-2\n"
        "QVR_APPS_PASS_THROUGH = ZVLINK_PASSWORD_SECONDARY=pw-Known-3\n"
        "QVR_SAVESET_NAME = NOTES:secret\n");
    const Outcome o = run("-T Lotus -z '" + cfg + "' '" + data + "'",
                          "NOTES_STAND_DIR='" + dir_ + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("pw-Known"), std::string::npos) << o.output;
    EXPECT_NE(testproc::command_line("ls '" + dir_ + "/diag' | wc -l"), "0") << "no debug log";
    EXPECT_EQ(testutil::files_holding(dir_, "pw-Known"), std::vector<std::string>{cfg + " (0644)"});
    EXPECT_EQ(testutil::files_holding(std::getenv("KRIX_SYSROOT"), "pw-Known"),
              std::vector<std::string>{});
    // Pass-through items go to the server as asked; the others never do.
    for (const char *secret : {"pw-Known-1", "pw-Known-2"})
        EXPECT_EQ(testutil::files_holding(server_.path(""), secret), std::vector<std::string>{});
    EXPECT_EQ(testutil::files_others_may_write(dir_), std::vector<std::string>{});
}

TEST_F(KrixsaveRun, DISABLED_LotusSavesOverOneStream)
{
    lotus_backup(*this, dir_, server_, 1);
}

TEST_F(KrixsaveRun, DISABLED_LotusSavesOverTwoStreams)
{
    lotus_backup(*this, dir_, server_, 2);
}

// A Lotus run left at the defaults saves its databases with the CRC: one
// stored byte flipped in a database's data fails its restore through the
// XBSA library, nothing of the damaged part given back. QVR_CHECKSUM = FALSE
// in the run's configuration saves no CRC sections, and the database still
// restores at the defaults.
TEST_F(KrixsaveRun, DISABLED_LotusAFlippedStoredByteFailsTheRestore)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db", dir_ + "/back"})
        mkdir(d.c_str(), 0755);
    const std::string bytes = pseudo_random(300000, 5), crc_section("\0\0\x17\x01", 4);
    write("notesdata/mail.nsf", bytes);
    struct Row {
        const char *name, *cfg;
        bool crc;
    } rows[] = {{"NOTES:crc", "", true}, {"NOTES:nocrc", "QVR_CHECKSUM = FALSE\n", false}};
    size_t seen = 0;  // the streams of earlier rows
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string cfg = lotus_config(
            std::string(row.cfg) + "QVR_PARALLELISM = 1\nQVR_BACKUP_PATHS = " + data + "\n");
        const Outcome o = run("-L -T Lotus -s localhost -c localhost -g G -z '" + cfg + "' " +
                                  row.name,
                              "NOTES_STAND_DIR='" + dir_ + "'");
        ASSERT_EQ(o.status, 0) << o.output;
        server_.stop();
        std::string holder;
        size_t at = std::string::npos;
        const std::vector<std::string> streams = server_.stored_streams();
        for (size_t i = seen; i < streams.size() && holder.empty(); ++i) {
            const std::string stored = server_.read_file(streams[i]);
            if ((at = stored.find(bytes.substr(150000, 64))) != std::string::npos) {
                holder = streams[i];
                EXPECT_EQ(stored.find(crc_section) != std::string::npos, row.crc);
            }
        }
        seen = streams.size();
        ASSERT_FALSE(holder.empty());
        if (row.crc) {
            ASSERT_TRUE(server_.flip_stored_byte(holder, at + 20, 0x80));
        }
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        const std::string back = dir_ + "/back" + data + "/mail.nsf";
        unlink(back.c_str());
        const std::string out = testproc::command_line(
            std::string(XBSACALLER) + " " + KRIXIFXBSA_SO + " '" + dir_ +
            "/caller.messages' notes '" + dir_ + "/back' 65535 '" + data +
            "/mail.nsf' QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No; "
            "echo rc=$?");
        const std::string restored = testutil::read_file(back);
        if (row.crc) {
            EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
            EXPECT_LT(restored.size(), 16 + bytes.size());
            EXPECT_TRUE(restored.size() < 16 ||
                        bytes.compare(0, restored.size() - 16, restored.substr(16)) == 0);
        } else {
            EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
            ASSERT_EQ(restored.size(), 32 + bytes.size());
            EXPECT_TRUE(restored.compare(16, bytes.size(), bytes) == 0);
        }
    }
}

// The scheduled run: krixsave launches the parent, which runs three
// save-stream children over the whole tree (databases, a template, an ID
// file, links and notes.ini). Afterwards no System V segment or semaphore is
// left, and a program calling the XBSA library as the Notes restore does
// reads every object back with the source's bytes behind its header.
TEST_F(KrixsaveRun, DISABLED_LotusScheduledRunRestoresByteForByte)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, data + "/mail", dir_ + "/cache", dir_ + "/db",
                                 dir_ + "/elsewhere", dir_ + "/linked", dir_ + "/back"})
        mkdir(d.c_str(), 0755);
    const std::map<std::string, std::string> dbs = {
        {data + "/mail/a.nsf", std::string(5000, 'a')},
        {data + "/mail/b.nsf", std::string(7000, 'b')},
        {data + "/names.nsf", std::string(3000, 'n')},
        {data + "/log.nsf", std::string(4000, 'l')},
        {dir_ + "/elsewhere/real.nsf", std::string(2000, 'r')},
        {dir_ + "/linked/c.nsf", std::string(2500, 'c')},
        {data + "/pernames.ntf", std::string(1500, 't')},
    };
    const std::map<std::string, std::string> files = {
        {data + "/user.id", std::string("\x01\x02\x00id bytes", 11)},
        {data + "/notes.ini", "[Notes]\nDirectory=" + data + "\n"},
    };
    for (const auto &[path, bytes] : dbs)
        write(path.substr(dir_.size() + 1), bytes);
    for (const auto &[path, bytes] : files)
        write(path.substr(dir_.size() + 1), bytes);
    write("notesdata/readme.txt", "not a Notes file\n");
    write("notesdata/more.dir", dir_ + "/linked\n");
    // A database link: the Notes library names another database for it.
    write("notesdata/link.nsf", std::string(100, 'k'));
    write("db/link.nsf.link", dir_ + "/elsewhere/real.nsf\n");
    // One logged database; one with change information behind its data.
    write("db/log.nsf", "logged 1\n");
    write("db/names.nsf", "changeinfo 40\n");
    const std::string cfg = lotus_config(
        "QVR_PARALLELISM = 3\nQVR_NUMBER_OF_FILES_CACHED = 30\nQVR_BACKUP_PATHS = " + data + "\n");
    const Outcome o = run("-L -T Lotus -s localhost -c localhost -g G -z '" + cfg + "' NOTES:road",
                          "NOTES_STAND_DIR='" + dir_ + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(says(o, "completed savetime=")) << o.output;
    EXPECT_TRUE(says(o, "Lotus Backup: NOTES:road    level=full,")) << o.output;
    // The group run's report: a line for each save set that holds data.
    EXPECT_TRUE(says(o, "NOTES:road_browselist Size: ")) << o.output;
    EXPECT_TRUE(std::regex_search(o.output, std::regex("NOTES:road_[12] Files: [1-9][0-9]* "
                                                       "Skipped: 0 Size: ")))
        << o.output;
    // The run's control segment, its stream and item tables and semaphore
    // are gone; the stand-in media daemon's own segments stay.
    const std::string ipcs = testproc::command_line("ipcs -m -s");
    for (const std::string &bytes : std::vector<std::string>{"3217", std::to_string(3 * 176 + 24),
                                                             std::to_string(30 * 4376 + 24)})
        EXPECT_EQ(testproc::command_line("ipcs -m | awk '$5 == " + bytes + "' | wc -l"), "0")
            << bytes << "\n"
            << ipcs;
    EXPECT_EQ(testproc::command_line("ipcs -s | grep -c '^0x' || true"), "0") << ipcs;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    EXPECT_EQ(calls.find("readme.txt"), std::string::npos) << calls;
    const std::string sets = server_.read_file("mmdbd/ss.db");
    // Three streams at most; a stream whose items the others took first
    // opens no save set, so which of "_1" and "_2" exist varies.
    EXPECT_NE(sets.find("NOTES:road_browselist"), std::string::npos);
    EXPECT_EQ(sets.find("NOTES:road_3"), std::string::npos);
    for (const std::string &info :
         std::vector<std::string>{"BML:132;", "BML:133;", "BML:68",
                                  "BML:388;link=" + dir_ + "/elsewhere/real.nsf"})
        EXPECT_NE(testproc::command_line("grep -a -r -l -F '" + info + "' '" + server_.path("") +
                                         "' | wc -l"),
                  "0")
            << info;

    std::string objects;
    for (const auto &m : {dbs, files})
        for (const auto &entry : m)
            objects += " '" + entry.first + "'";
    const std::string out = testproc::command_line(
        std::string(XBSACALLER) + " " + KRIXIFXBSA_SO + " '" + dir_ + "/caller.messages' notes '" +
        dir_ + "/back' 65535" + objects +
        " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No; echo rc=$?");
    EXPECT_NE(out.find("rc=0"), std::string::npos)
        << out << testutil::read_file(dir_ + "/caller.messages");
    // An object path that climbs out of the destination is refused.
    const std::string climb = testproc::command_line(
        std::string(XBSACALLER) + " " + KRIXIFXBSA_SO + " '" + dir_ + "/caller.messages' notes '" +
        dir_ + "/back' 65535 /../escaped.nsf QVR_SERVER=localhost; echo rc=$?");
    EXPECT_NE(climb.find("refused /../escaped.nsf"), std::string::npos) << climb;
    EXPECT_NE(climb.find("rc=1"), std::string::npos) << climb;
    // The change information: byte i is (i * 7 + 3) & 0xff.
    std::string change;
    for (int i = 0; i < 40; ++i)
        change += static_cast<char>((i * 7 + 3) & 0xff);
    for (const auto &[path, bytes] : dbs) {
        const std::string back = testutil::read_file(dir_ + "/back" + path);
        const size_t tail = path == data + "/names.nsf" ? change.size() : 0;
        ASSERT_EQ(back.size(), 32 + bytes.size() + tail) << path;
        EXPECT_TRUE(back.compare(16, bytes.size(), bytes) == 0) << path;
        EXPECT_EQ(back.substr(32 + bytes.size()), tail ? change : "") << path;
    }
    for (const auto &[path, bytes] : files) {
        const std::string back = testutil::read_file(dir_ + "/back" + path);
        EXPECT_EQ(back.substr(back.size() < 16 ? 0 : 16), bytes) << path;
        EXPECT_EQ(back.size(), 16 + bytes.size()) << path;
    }
    // The parent's job ends well and its savetime is recorded.
    std::string all;
    for (const std::string &e : job_lines("90"))
        all += e + "\n";
    EXPECT_NE(all.find("completion status=succeeded"), std::string::npos)
        << server_.read_file("jobd.log");
}

// A scheduled run in "no save" mode (-n) stops in the XBSA session and
// stores no save set; the same run without it stores one.
TEST_F(KrixsaveRun, DISABLED_LotusScheduledNoSaveRunStoresNothing)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    write("notesdata/names.nsf", std::string(3000, 'n'));
    const std::string cfg = lotus_config("QVR_BACKUP_PATHS = " + data + "\n");
    struct Row {
        const char *flag, *ssname;
        bool stored;
    } const rows[] = {{"-n", "NOTES:dry", false}, {"", "NOTES:real", true}};
    for (const Row &row : rows) {
        const Outcome o = run(std::string(row.flag) +
                                  " -L -T Lotus -s localhost -c localhost -g G -z '" + cfg + "' " +
                                  row.ssname,
                              "NOTES_STAND_DIR='" + dir_ + "'");
        EXPECT_EQ(server_.read_file("mmdbd/ss.db").find(row.ssname) != std::string::npos,
                  row.stored)
            << row.ssname << "\n"
            << o.output;
    }
}

// ipcs's lines for the run's shared memory while it runs: the control
// segment, the stream and item tables (sizes by 3 streams and 30 slots), all
// private, mode 0600 and attached by the parent and its children; and its one
// semaphore, private and 0600. One line each, "bytes=... nattch>1".
std::string live_segments(int streams, int slots)
{
    std::string out;
    for (int bytes : {3217, streams * 176 + 24, slots * 4376 + 24})
        out += testproc::command_line("ipcs -m | awk '$5 == " + std::to_string(bytes) +
                                      " { print \"bytes=\" $5, \"key=\" $1, \"perms=\" $4, "
                                      "($6 > 1 ? \"nattch>1\" : \"nattch=\" $6) }'") +
               "\n";
    out += testproc::command_line(
        "ipcs -s | awk '$1 ~ /^0x/ { print \"sem key=\" $1, \"perms=\" $4, \"nsems=\" $5 }'");
    return out;
}

// While the children save, a child held inside the Notes library's backup
// call: the three segments and the semaphore exist as they must, shared by
// the parent and its children; once the run ends none is left.
TEST_F(KrixsaveRun, DISABLED_LotusSharedMemoryLivesWhileTheChildrenRun)
{
    HeldLotusRun run;
    start_held_lotus({"a.nsf", "b.nsf", "c.nsf"},
                     "QVR_PARALLELISM = 3\nQVR_NUMBER_OF_FILES_CACHED = 30\n", "NOTES:live",
                     {"/bin/sh", "-c"}, &run);
    if (HasFatalFailure())
        return;
    const std::string data = dir_ + "/notesdata";
    const std::string during = live_segments(3, 30);
    EXPECT_EQ(during, "bytes=3217 key=0x00000000 perms=600 nattch>1\n"
                      "bytes=552 key=0x00000000 perms=600 nattch>1\n"
                      "bytes=131304 key=0x00000000 perms=600 nattch>1\n"
                      "sem key=0x00000000 perms=600 nsems=1")
        << testproc::command_line("ipcs -m -s");
    ASSERT_EQ(::write(run.release, "r", 1), 1);
    std::string ignored;
    const int status = testproc::await_child(run.pid, run.out, 300, ignored);
    close(run.held);
    close(run.release);
    const std::string output = testutil::read_file(dir_ + "/krixsave.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output;
    EXPECT_TRUE(says(Outcome{0, output}, "completed savetime=")) << output;
    EXPECT_NE(testutil::read_file(dir_ + "/calls.log").find("released " + data + "/a.nsf"),
              std::string::npos);
    EXPECT_EQ(live_segments(3, 30), "\n\n\n") << testproc::command_line("ipcs -m -s");
}

// The parent terminated while a child is held inside the Notes library's
// backup call, a call that would not return for ten minutes: the parent
// ends its children instead of waiting for them, and the run fails at once.
TEST_F(KrixsaveRun, DISABLED_LotusParentTerminatedEndsAChildStillSaving)
{
    write("hold_seconds", "600\n");
    HeldLotusRun run;
    // Its own process group, so that a hung run is ended whole.
    start_held_lotus({"a.nsf", "b.nsf"}, "QVR_PARALLELISM = 2\n", "NOTES:held",
                     {"/usr/bin/setsid", "/bin/sh", "-c"}, &run);
    if (HasFatalFailure())
        return;
    const std::string &line = run.line;
    // The held child's parent is the run's parent process.
    const std::string stat = testutil::read_file("/proc/" + line.substr(5, line.find(' ', 5) - 5) +
                                                 "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    ASSERT_GT(parent, 1) << stat;
    ASSERT_EQ(kill(parent, SIGTERM), 0);
    std::string ended;
    // Far below the held call's ten minutes, far above what the run needs.
    const int status = testproc::await_child(run.pid, run.out, 120, ended);
    close(run.held);
    close(run.release);
    const std::string output = testutil::read_file(dir_ + "/krixsave.out");
    EXPECT_EQ(ended.find("(killed after"), std::string::npos) << ended << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << output << ended;
    EXPECT_FALSE(says(Outcome{0, output}, "completed savetime=")) << output;
    EXPECT_EQ(testproc::command_line("grep -l -s -a -F 'NOTES_STAND_DIR=" + dir_ +
                                     "' /proc/[0-9]*/environ | wc -l"),
              "0")
        << testproc::command_line("ps -eo pid,ppid,args");
}

// Many more databases than work-item slots, in three directories: the
// parent refills each slot as soon as a child hands it back, and every
// database is saved exactly once, as the summary counts.
TEST_F(KrixsaveRun, DISABLED_LotusSavesEveryDatabaseWhileTheSlotsAreReused)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    std::vector<std::string> all;
    for (int d = 0; d < 3; ++d) {
        mkdir((data + "/d" + std::to_string(d)).c_str(), 0755);
        for (int i = 0; i < 300; ++i) {
            const std::string name = "notesdata/d" + std::to_string(d) + "/f" + std::to_string(i) +
                                     ".nsf";
            all.push_back(write(name, std::string(64 + i, 'x')));
        }
    }
    std::sort(all.begin(), all.end());
    for (int streams : {1, 3}) {
        SCOPED_TRACE(streams);
        unlink((dir_ + "/calls.log").c_str());
        const std::string cfg = lotus_config("QVR_PARALLELISM = " + std::to_string(streams) +
                                             "\nQVR_NUMBER_OF_FILES_CACHED = 50\n");
        const Outcome o = run("-T Lotus -z '" + cfg + "' '" + data + "'",
                              "NOTES_STAND_DIR='" + dir_ + "'");
        ASSERT_EQ(o.status, 0) << o.output.substr(o.output.size() > 3000 ? o.output.size() - 3000
                                                                         : 0);
        EXPECT_TRUE(says(o, "    900 file(s)")) << o.output.substr(o.output.size() - 400);
        std::vector<std::string> saved;
        std::istringstream calls(testutil::read_file(dir_ + "/calls.log"));
        for (std::string line; std::getline(calls, line);)
            if (line.rfind("NSFBackupStart ", 0) == 0)
                saved.push_back(line.substr(15, line.find(" flags=") - 15));
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(saved, all);
    }
}

// An incremental run after a full one: what did not change since is
// skipped, a logged database that changed on archive logging is left to its
// transaction logs, and a database with a new instance id is saved whole.
TEST_F(KrixsaveRun, DISABLED_LotusIncrementalSavesOnlyWhatChanged)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    write("notesdata/same.nsf", std::string(3000, 's'));
    write("notesdata/logged.nsf", std::string(3000, 'l'));
    write("notesdata/renewed.nsf", std::string(3000, 'r'));
    write("notesdata/notes.ini", "[Notes]\n");
    write("db/logged.nsf", "logged 1\ndata_modified 100\n");
    write("db/renewed.nsf", "iid 7\n");
    const std::string cfg = lotus_config("QVR_SAVESET_NAME = NOTES:incr\n");
    const std::string env = "NOTES_STAND_DIR='" + dir_ + "'";
    const Outcome full = run("-T Lotus -l full -z '" + cfg + "' '" + data + "'", env);
    ASSERT_EQ(full.status, 0) << full.output;
    // Archive logging from now on; the logged database and the instance id change.
    write("translog_style", "1\n");
    write("db/logged.nsf", "logged 1\ndata_modified 200\n");
    write("db/renewed.nsf", "iid 8\n");
    unlink((dir_ + "/calls.log").c_str());
    const Outcome incr = run("-T Lotus -l incr -z '" + cfg + "' '" + data + "'", env);
    EXPECT_EQ(incr.status, 0) << incr.output;
    EXPECT_TRUE(says(incr, "Detected DBIID change for " + data + "/renewed.nsf.")) << incr.output;
    for (const char *name : {"same.nsf", "notes.ini"})
        EXPECT_TRUE(says(incr, "Skipping file: " + data + "/" + name +
                                   ", No modification since last backup."))
            << name << incr.output;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    EXPECT_EQ(calls.find("NSFBackupStart " + data + "/same.nsf"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("NSFBackupStart " + data + "/logged.nsf"), std::string::npos) << calls;
    EXPECT_NE(calls.find("NSFBackupStart " + data + "/renewed.nsf"), std::string::npos) << calls;
}

// A scheduled run whose job daemon refuses the job's details: the parent
// names the job it could not read by its number, no process of the run
// dies by a signal, and the save goes on.
TEST_F(KrixsaveRun, DISABLED_LotusJobDetailsRefusedIsTheJobsError)
{
    ASSERT_TRUE(server_.write_file("jobd.conf", "jobid 4321\nfail 200\n"));
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    write("notesdata/a.nsf", std::string(3000, 'a'));
    const std::string cfg = lotus_config("QVR_BACKUP_PATHS = " + data + "\n");
    const Outcome o = run("-L -T Lotus -s localhost -c localhost -g G -z '" + cfg + "' NOTES:jobs",
                          "NOTES_STAND_DIR='" + dir_ + "'");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_FALSE(says(o, "returned with failure")) << o.output;
    EXPECT_TRUE(says(o, "Cannot retrieve the job (4321).")) << o.output;
    EXPECT_TRUE(says(o, "Lotus Backup: NOTES:jobs    level=full,")) << o.output;
    EXPECT_NE(server_.read_file("jobd.log").find("200\t"), std::string::npos)
        << server_.read_file("jobd.log");
    // The name it could not read is never put back as an empty one.
    for (const std::string &e : job_lines("100"))
        EXPECT_FALSE(std::regex_search(e, std::regex("attrs=(.*;)?name=(\t|;|$)"))) << e;
}

// Runs cmd through /bin/sh with the kernel refusing one system call (EPERM)
// to it and everything it starts, through a seccomp filter; the shell's
// wait status, -1 when the filter cannot be installed.
int run_refusing(long syscall_nr, const std::string &cmd)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(syscall_nr), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            _exit(125);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 125 ? -1 : status;
}

// A run as LOTUS_USER whose switch to that user is refused at any step
// (its groups, its group, its user) fails naming the step before anything
// runs as a half-switched user.
TEST_F(KrixsaveRun, DISABLED_LotusUserSwitchRefusedAtAnyStepFailsTheRun)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    write("notesdata/a.nsf", std::string(3000, 'a'));
    const std::string cfg = lotus_config("LOTUS_USER = nobody\n");
    const struct {
        long syscall_nr;
        const char *step;
    } rows[] = {{SYS_setgroups, "initgroups"}, {SYS_setgid, "setgid"}, {SYS_setuid, "setuid"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.step);
        unlink((dir_ + "/calls.log").c_str());
        const int status = run_refusing(row.syscall_nr, "cd '" + dir_ + "' && NOTES_STAND_DIR='" +
                                                            dir_ + "' " KRIXSAVE " -T Lotus -z '" +
                                                            cfg + "' '" + data +
                                                            "' >krixsave.out 2>&1");
        ASSERT_NE(status, -1) << "no seccomp filter";
        const std::string output = testutil::read_file(dir_ + "/krixsave.out");
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find(std::string(row.step) +
                              " failed for the user nobody: Operation not permitted."),
                  std::string::npos)
            << output;
        EXPECT_EQ(access((dir_ + "/calls.log").c_str(), F_OK), -1) << "Notes was called";
    }
}

// SIGTERM reaches the parent while a save-stream child saves: the children
// are ended and reaped, the run fails, the job is failed, and no System V
// segment or semaphore of the run is left.
TEST_F(KrixsaveRun, DISABLED_LotusTerminatedMidSaveFailsAndLeavesNothing)
{
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    write("notesdata/a.nsf", std::string(3000, 'a'));
    write("notesdata/b.nsf", std::string(3000, 'b'));
    write("db/a.nsf", "kill_parent 15\n");
    const std::string cfg = lotus_config(
        "QVR_PARALLELISM = 2\nQVR_NUMBER_OF_FILES_CACHED = 30\nQVR_BACKUP_PATHS = " + data + "\n");
    const Outcome o = run("-L -T Lotus -s localhost -c localhost -g G -z '" + cfg + "' NOTES:term",
                          "NOTES_STAND_DIR='" + dir_ + "'");
    EXPECT_NE(o.status, 0) << o.output;
    EXPECT_TRUE(says(o, "79794:") || says(o, "31194:")) << o.output;
    EXPECT_FALSE(says(o, "completed savetime=")) << o.output;
    const std::string ipcs = testproc::command_line("ipcs -m -s");
    for (const std::string &bytes : std::vector<std::string>{"3217", std::to_string(2 * 176 + 24),
                                                             std::to_string(30 * 4376 + 24)})
        EXPECT_EQ(testproc::command_line("ipcs -m | awk '$5 == " + bytes + "' | wc -l"), "0")
            << bytes << "\n"
            << ipcs;
    EXPECT_EQ(testproc::command_line("ipcs -s | grep -c '^0x' || true"), "0") << ipcs;
    // No process of the run (they alone carry its stand-in directory) outlived it.
    EXPECT_EQ(testproc::command_line("grep -l -s -a -F 'NOTES_STAND_DIR=" + dir_ +
                                     "' /proc/[0-9]*/environ | wc -l"),
              "0")
        << testproc::command_line("ps -eo pid,ppid,args");
    std::string all;
    for (const std::string &e : job_lines("90"))
        all += e + "\n";
    EXPECT_NE(all.find("completion status=failed"), std::string::npos) << all;
}

// The stand-in's name of archive log n: its identifier words 0x4c4f47, 0,
// n, 0xff and its number.
std::string txnlog_object(int n)
{
    char name[64];
    snprintf(name, sizeof name, "/004c4f4700000000%08x000000ff/S%07d.TXN", n, n);
    return name;
}

// The numbers of the logs the run declared reusable, in the order declared.
std::vector<int> declared_logs(const std::string &calls)
{
    std::vector<int> out;
    std::istringstream in(calls);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("NSFDoneArchivingLog ", 0) == 0)
            out.push_back(std::atoi(line.c_str() + 20));
    return out;
}

std::vector<int> one_to(int n)
{
    std::vector<int> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(i);
    return out;
}

// Files of the stand-in server holding text: committed index entries in
// indexd/, save-set records in mmdbd/.
int server_files_with(qvrsimd_test::Proc &server, const std::string &where, const std::string &text)
{
    return std::atoi(testproc::command_line("grep -a -r -l -F '" + text + "' '" +
                                            server.path(where) + "' | wc -l")
                         .c_str());
}

// The stand-in server frozen in the middle of the save streams of a DB2 and
// of a Lotus backup, deadlines of 2 s only in the -z file: the frozen data
// connection and every later call of the run's sessions to the frozen server
// end after them, so the run fails long before the kill below, which lies
// under the quarter of an hour the default receive deadline would wait; no
// save set is reported saved.
TEST_F(KrixsaveRun, DISABLED_AServerFrozenMidBackupFailsTheRunWithinTheDeadlines)
{
    const std::string deadlines = "QVR_MMD_SEND_TIMEOUT = 2\nQVR_MMD_RECV_TIMEOUT = 2\n";
    const std::string image = write("image.in", pseudo_random(16u << 20, 11));
    const std::string answers =
        write("answers",
              "sqleatin_api 0\nsqledtin_api 0\nsqlesetc_api 0\nsqleisig_api 0\ndb2Backup 0\n"
              "db2Backup.timestamp 20240131120000\ndb2Backup.image " +
                  image + "\ndb2Backup.engine " FAKEDB2ENGINE "\n");
    const std::string db2 = write("db2.cfg", "INSTHOME = " + instance_home() +
                                                 "\nDB2_NODE_NAME = db2inst1\nDB2_USER = db2inst1\n"
                                                 "USER_PSWD = pw\nDB2_SESSIONS = 1\n"
                                                 "DB2_VENDOR_LIB_PATH = " KRIXDB2CORE_SO "\n" +
                                                 deadlines);
    const std::string data = dir_ + "/notesdata";
    for (const std::string &d : {data, dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    // Larger than what loopback socket buffers can take in once the server
    // stops reading, so the frozen data connection is what times out.
    write("notesdata/mail.nsf", pseudo_random(48u << 20, 12));
    const std::string lotus = lotus_config(
        deadlines + "QVR_PARALLELISM = 1\nQVR_BACKUP_PATHS = " + data + "\n");
    // The DB2 library's time-out goes to its own log, DB2's failure to ours.
    const struct {
        const char *name;
        std::string args, env, saved;
        std::vector<std::string> says;
    } rows[] = {
        {"DB2",
         "-L -T DB2 -s localhost -c localhost -g G -z " + db2 + " DB2:/SAMPLE/NODE0000",
         "FAKEDB2_ANSWERS=" + answers + " FAKEDB2_CALLS=" + dir_ + "/db2.calls",
         "DB2:/SAMPLE/NODE0000",
         {"64673:krixsave: Unable to backup SAMPLE database"}},
        {"Lotus",
         "-L -T Lotus -s localhost -c localhost -g G -z '" + lotus + "' NOTES:frozen",
         "NOTES_STAND_DIR='" + dir_ + "'",
         "NOTES:frozen",
         {"53294:",
          "The data connection to qvrmmd on host 'localhost' failed: timed out after 2 s"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server_.thaw();
        server_.stop();
        ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\nfreezeafter 20\n"));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        const Outcome o = run(row.args, row.env + " timeout -s KILL 120");
        server_.thaw();
        EXPECT_NE(server_.read_file("mmd.log").find("freeze save"), std::string::npos);
        EXPECT_NE(o.status, 0) << o.output;
        EXPECT_NE(o.status, 137) << o.output;
        for (const std::string &text : row.says)
            EXPECT_TRUE(says(o, text)) << text << "\n" << o.output;
        EXPECT_FALSE(says(o, "completed savetime=")) << o.output;
        EXPECT_EQ(server_files_with(server_, "mmdbd", row.saved), 0) << "nothing committed";
    }
}

// A Domino server on archive logging with `logs` logs ready and a partial
// one, for a logs-only run in sets of ten over two streams.
std::string lotus_log_tree(KrixsaveRun &t, const std::string &dir_, int logs,
                           const std::string &extra)
{
    for (const std::string &d : {dir_ + "/logdir", dir_ + "/cache", dir_ + "/db"})
        mkdir(d.c_str(), 0755);
    std::string list;
    for (int i = 1; i <= logs; ++i) {
        char name[32];
        snprintf(name, sizeof name, "logdir/S%07d.TXN", i);
        t.write_file(name, std::string(1000 + i, static_cast<char>('A' + i % 26)));
        list += dir_ + "/" + name + "\n";
    }
    t.write_file("archive_logs", list);
    t.write_file("logdir/current.TXN", std::string(777, 'p'));
    t.write_file("archive_partial", dir_ + "/logdir/current.TXN\n");
    t.write_file("archive_declared", "");
    t.write_file("translog_style", "1\n");
    return t.lotus_config(
        "QVR_PARALLELISM = 2\nQVR_MAX_TXN_LOGS = 10\nQVR_NUMBER_OF_FILES_CACHED = 30\n" + extra);
}

// After a run: none of its System V segments or semaphore is left.
void expect_no_ipc_left(int streams)
{
    const std::string ipcs = testproc::command_line("ipcs -m -s");
    for (const std::string &bytes :
         std::vector<std::string>{"3217", std::to_string(streams * 176 + 24),
                                  std::to_string(30 * 4376 + 24)})
        EXPECT_EQ(testproc::command_line("ipcs -m | awk '$5 == " + bytes + "' | wc -l"), "0")
            << bytes << "\n"
            << ipcs;
    EXPECT_EQ(testproc::command_line("ipcs -s | grep -c '^0x' || true"), "0") << ipcs;
}

struct LogRow {
    const char *what;
    const char *settings;  // further lines of the -z file
    int declared;          // logs 1 to this declared reusable, in order
    bool partial_saved;
};

// A logs-only run: 25 logs and the partial one in save sets notes_txnlogs_0
// to _2 (ten, ten, five and the partial) written by two streams, each set a
// job of its own under the run's; a log is declared reusable only once it and
// every earlier one are saved, the retained ones never.
void lotus_logs_run(KrixsaveRun &t, const std::string &dir_, qvrsimd_test::Proc &server_,
                    const LogRow &row)
{
    SCOPED_TRACE(row.what);
    const std::string cfg = lotus_log_tree(t, dir_, 25, row.settings);
    const Outcome o = t.run_krixsave("-T Lotus -l 1 -z '" + cfg + "'",
                                     "NOTES_STAND_DIR='" + dir_ + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(says(o, "Lotus Backup: ")) << o.output;
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    EXPECT_EQ(declared_logs(calls), one_to(row.declared)) << calls;
    EXPECT_EQ(calls.find("NSFBackupStart"), std::string::npos) << calls;
    // Archiving ends before the first declaration.
    EXPECT_LT(calls.find("NSFEndArchivingLogs"), calls.find("NSFDoneArchivingLog")) << calls;
    for (int set = 0; set < 3; ++set)
        EXPECT_EQ(server_files_with(server_, "mmdbd", "notes_txnlogs_" + std::to_string(set)), 1)
            << set;
    EXPECT_EQ(server_files_with(server_, "mmdbd", "notes_txnlogs_3"), 0);
    for (int n = 1; n <= 25; ++n)
        EXPECT_EQ(server_files_with(server_, "indexd", txnlog_object(n)), 1) << n;
    EXPECT_EQ(server_files_with(server_, "indexd", txnlog_object(26)), row.partial_saved ? 1 : 0);
    // Each log's bytes reached the media daemon whole.
    const std::string stored = server_.saved_sets();
    EXPECT_NE(stored.find(std::string(1000 + 25, static_cast<char>('A' + 25 % 26))),
              std::string::npos);
    EXPECT_EQ(stored.find(std::string(777, 'p')) != std::string::npos, row.partial_saved);
    // Three save-set jobs under the run's job end well, each naming its set.
    std::string ends;
    for (const std::string &e : t.job_lines_of("90"))
        ends += e + "\n";
    for (int set = 0; set < 3; ++set)
        EXPECT_NE(ends.find("saveset name=notes_txnlogs_" + std::to_string(set)), std::string::npos)
            << set << "\n"
            << ends;
    EXPECT_EQ(ends.find("completion status=failed"), std::string::npos) << ends;
    // The three sets' jobs are registered under the run's own job.
    std::vector<std::string> starts = t.job_lines_of("60");
    ASSERT_EQ(starts.size(), 4u) << server_.read_file("jobd.log");
    EXPECT_NE(starts[0].find("\tparent=0\t"), std::string::npos) << starts[0];
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_NE(starts[i].find("\tparent=1000\t"), std::string::npos) << starts[i];
    expect_no_ipc_left(2);
}

TEST_F(KrixsaveRun, DISABLED_LotusLogsAreSavedInSetsAndDeclaredInSequence)
{
    lotus_logs_run(*this, dir_, server_, {"every log declared", "", 25, true});
}

TEST_F(KrixsaveRun, DISABLED_LotusLogsRetainedStayUndeclared)
{
    lotus_logs_run(*this, dir_, server_, {"three retained", "QVR_RETAIN_NUM_LOGS = 3\n", 22, true});
}

TEST_F(KrixsaveRun, DISABLED_LotusLogsLeaveThePartialLogWhenAsked)
{
    lotus_logs_run(*this, dir_, server_,
                   {"partial log skipped", "QVR_SKIPPARTIALLOG = TRUE\n", 25, false});
}

// Exactly the slots two streams' sets of ten need, 25 logs: the children
// start with the last stream's first set, so that the slots they free take
// the third set; every log is saved and declared in sequence.
TEST_F(KrixsaveRun, DISABLED_LotusLogsFillEverySlotTheStreamsNeed)
{
    const std::string cfg = lotus_log_tree(*this, dir_, 25, "QVR_NUMBER_OF_FILES_CACHED = 20\n");
    const Outcome o = run("-T Lotus -l 1 -z '" + cfg + "'", "NOTES_STAND_DIR='" + dir_ + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(declared_logs(testutil::read_file(dir_ + "/calls.log")), one_to(25));
    for (int set = 0; set < 3; ++set)
        EXPECT_EQ(server_files_with(server_, "mmdbd", "notes_txnlogs_" + std::to_string(set)), 1)
            << set;
    for (int n = 1; n <= 26; ++n)
        EXPECT_EQ(server_files_with(server_, "indexd", txnlog_object(n)), 1) << n;
}

// The media daemon hangs up while the second log set is written (one
// stream, so the first is whole by then): the run fails and says so, the cut
// set has no index entry and no save-set record, only the first set's logs
// are declared; the next run is offered the rest again and saves them.
TEST_F(KrixsaveRun, DISABLED_LotusLogSetCutByTheMediaDaemonLeavesItsLogsToTheNextRun)
{
    const std::string cfg = lotus_log_tree(*this, dir_, 25, "");
    // One stream: its sets follow each other on one connection at a time.
    write("lotus1.cfg", testutil::read_file(cfg) + "QVR_PARALLELISM = 1\n");
    ASSERT_TRUE(server_.write_file("mmd.conf", "refuse42\ndropafter 3\n"));
    const std::string env = "NOTES_STAND_DIR='" + dir_ + "'";
    const Outcome cut = run("-T Lotus -l 1 -z '" + dir_ + "/lotus1.cfg'", env);
    EXPECT_NE(cut.status, 0) << cut.output;
    EXPECT_TRUE(says(cut, "79794:")) << cut.output;
    EXPECT_FALSE(says(cut, "Lotus Backup:")) << cut.output;
    EXPECT_EQ(declared_logs(testutil::read_file(dir_ + "/calls.log")), one_to(10));
    EXPECT_EQ(server_files_with(server_, "mmdbd", "notes_txnlogs_0"), 1);
    EXPECT_EQ(server_files_with(server_, "mmdbd", "notes_txnlogs_1"), 0);
    for (int n = 1; n <= 26; ++n)
        EXPECT_EQ(server_files_with(server_, "indexd", txnlog_object(n)), n <= 10 ? 1 : 0) << n;
    // The cut set's job and the run's end failed; no job of it succeeded.
    std::string ends;
    for (const std::string &e : job_lines("90"))
        ends += e + "\n";
    EXPECT_NE(ends.find("completion status=failed;data size=0;end time="), std::string::npos)
        << ends;
    for (const std::string &e : job_lines("90")) {
        if (e.find("saveset name=notes_txnlogs_1;") != std::string::npos) {
            EXPECT_NE(e.find("completion status=failed"), std::string::npos) << e;
        }
    }
    EXPECT_NE(ends.find("saveset name=notes_txnlogs_1;"), std::string::npos) << ends;
    EXPECT_EQ(job_lines("90").size(), job_lines("60").size()) << server_.read_file("jobd.log");
    expect_no_ipc_left(1);
    // No process of the run (they alone carry its stand-in directory) outlived it.
    EXPECT_EQ(testproc::command_line("grep -l -s -a -F 'NOTES_STAND_DIR=" + dir_ +
                                     "' /proc/[0-9]*/environ | wc -l"),
              "0");

    ASSERT_TRUE(server_.write_file("mmd.conf", ""));
    unlink((dir_ + "/calls.log").c_str());
    const Outcome next = run("-T Lotus -l 1 -z '" + dir_ + "/lotus1.cfg'", env);
    ASSERT_EQ(next.status, 0) << next.output;
    std::vector<int> rest;
    for (int n = 11; n <= 25; ++n)
        rest.push_back(n);
    EXPECT_EQ(declared_logs(testutil::read_file(dir_ + "/calls.log")), rest);
    for (int n = 11; n <= 26; ++n)
        EXPECT_EQ(server_files_with(server_, "indexd", txnlog_object(n)), 1) << n;
}

// The last "Checkpoint restart ID" the job daemon was sent ("" if none).
std::string last_restart_id(qvrsimd_test::Proc &server)
{
    std::string id;
    std::istringstream in(server.read_file("jobd.log"));
    const std::string key = "Checkpoint restart ID=";
    for (std::string line; std::getline(in, line);)
        if (size_t at = line.find(key); at != std::string::npos) {
            const size_t from = at + key.size();
            id = line.substr(from, line.find_first_of(";\t", from) - from);
        }
    return id;
}

// A scheduled full run with its logs, restartable: stopped by SIGTERM as it
// begins the logs, it has saved its databases and browselist and told the
// job daemon so; its rerun under that id saves only the logs. The first
// stream's first save set gives the restart id, before any other set starts.
TEST_F(KrixsaveRun, DISABLED_LotusRestartAfterTheDatabasesSavesOnlyTheLogs)
{
    const std::string data = dir_ + "/notesdata";
    mkdir(data.c_str(), 0755);
    for (const char *db : {"a.nsf", "b.nsf", "c.nsf"})
        write(std::string("notesdata/") + db, std::string(3000, db[0]));
    const std::string cfg = lotus_log_tree(*this, dir_, 5,
                                           "QVR_BACKUP_LOGS_MODE = 1\n"
                                           "QVR_BACKUP_PATHS = " +
                                               data + "\n");
    write("archive_begin_signal", "15\n");
    const std::string env = "NOTES_STAND_DIR='" + dir_ + "'";
    const std::string args = "-L -T Lotus -s localhost -c localhost -g G -l full -z '" + cfg + "'";
    const Outcome first = run(args + " -k 0 NOTES:cpr", env);
    EXPECT_NE(first.status, 0) << first.output;
    EXPECT_TRUE(says(first, "79794:") || says(first, "31194:")) << first.output;
    EXPECT_FALSE(says(first, "completed savetime=")) << first.output;
    std::string calls = testutil::read_file(dir_ + "/calls.log");
    for (const char *db : {"a.nsf", "b.nsf", "c.nsf"})
        EXPECT_NE(calls.find("NSFBackupStart " + data + "/" + db), std::string::npos) << db;
    EXPECT_TRUE(declared_logs(calls).empty()) << calls;
    EXPECT_EQ(server_files_with(server_, "mmdbd", "NOTES:cpr_browselist"), 1);
    // The id is the first save set's time; the step reached the logs' (903).
    const std::string id = last_restart_id(server_);
    std::istringstream sets(server_.read_file("mmd.log"));
    std::string first_set_time;
    for (std::string line; std::getline(sets, line) && first_set_time.empty();)
        if (line.rfind("ss ", 0) == 0)
            first_set_time = line.substr(line.rfind(' ') + 1);
    ASSERT_FALSE(first_set_time.empty());
    EXPECT_EQ(id, "ext:" + first_set_time + ".1.903.0") << server_.read_file("jobd.log");
    expect_no_ipc_left(2);

    unlink((dir_ + "/archive_begin_signal").c_str());
    unlink((dir_ + "/calls.log").c_str());
    const Outcome again = run(args + " -k '" + id + "' NOTES:cpr", env);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(says(again, "completed savetime=")) << again.output;
    calls = testutil::read_file(dir_ + "/calls.log");
    EXPECT_EQ(calls.find("NSFBackupStart"), std::string::npos) << calls;
    EXPECT_EQ(declared_logs(calls), one_to(5)) << calls;
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(server_files_with(server_, "indexd", txnlog_object(n)), 1) << n;
    EXPECT_EQ(server_files_with(server_, "mmdbd", "NOTES:cpr_txnlogs_0"), 1);
    // One browselist save set: the rerun skipped it with the databases.
    const std::string records = server_.read_file("mmdbd/ss.db");
    size_t browselists = 0;
    for (size_t at = 0; (at = records.find("NOTES:cpr_browselist", at)) != std::string::npos; ++at)
        ++browselists;
    EXPECT_EQ(browselists, 1u);
    EXPECT_EQ(last_restart_id(server_), "ext:" + first_set_time + ".2.904.0");
    EXPECT_NE(job_lines("90").back().find("completion status=succeeded"), std::string::npos)
        << server_.read_file("jobd.log");
    expect_no_ipc_left(2);
}

// A manual MySQL run through krixsave and the stand-in server: an
// incremental without any full backup at the server runs as a full backup
// (91991) and mysqlbackup gets exactly the whole-instance arguments; the
// job ends as succeeded and the run's temporary files are gone.
TEST_F(KrixsaveRun, DISABLED_MysqlIncrementalWithoutFullBackupRunsFull)
{
    const std::string meb = dir_ + "/meb", lib = dir_ + "/lib";
    const std::string cnf = mysql_instance_setup();
    write("data/ibdata1", "innodb pages");
    const std::string cfg = write("mysql.cfg",
                                  "MYSQL_MEB_PATH = " + meb + "\nMYSQL_LIB_PATH = " + lib +
                                      "\nMYSQL_CFG_FILE = " + cnf +
                                      "\nMYSQL_SBT_LIB_PATH = " KRIXSBT_MYSQL_SO
                                      "\nMYSQL_BACKUP_NAME = inst1\n"
                                      "QVR_BACKUP_LEVEL = incr\nQVR_DATA_VOLUME_POOL = Default\n");
    const Outcome o = run("-T MySQL -s localhost -c localhost -z " + cfg);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(says(o, "91991")) << o.output;
    std::vector<std::string> args;
    std::istringstream in(testutil::read_file(meb + "/mysqlbackup.log"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("arg ", 0) == 0)
            args.push_back(line.substr(4));
    ASSERT_EQ(args.size(), 6u) << testutil::read_file(meb + "/mysqlbackup.log");
    EXPECT_EQ(args[0], meb + "/mysqlbackup");
    EXPECT_EQ(args[1].rfind("--defaults-file=", 0), 0u);
    EXPECT_EQ(args[2], "--backup-image=sbt:MYSQL:/inst1");
    EXPECT_EQ(args[3], "--sbt-lib-path=" KRIXSBT_MYSQL_SO);
    EXPECT_EQ(args[4].rfind("--backup-dir=", 0), 0u);
    EXPECT_EQ(args[5], "backup-to-image");
    const std::string defaults = args[1].substr(strlen("--defaults-file="));
    EXPECT_NE(access(defaults.c_str(), F_OK), 0) << "the defaults file outlived the run";
    EXPECT_NE(access(args[4].substr(strlen("--backup-dir=")).c_str(), F_OK), 0);
    ASSERT_FALSE(job_lines("90").empty()) << server_.read_file("jobd.log");
    EXPECT_NE(job_lines("90").back().find("completion status=succeeded"), std::string::npos)
        << server_.read_file("jobd.log");
}

// SIGTERM to krixsave while mysqlbackup runs: the run fails with 204851,
// mysqlbackup's whole process group ends (its sleeping child too), the
// job ends as failed and the work directory is removed.
TEST_F(KrixsaveRun, DISABLED_MysqlAbortEndsTheBackupProgramsGroup)
{
    const std::string meb = dir_ + "/meb";
    const std::string cnf = mysql_instance_setup();
    // The stand-in signals its parent, krixsave, once its child sleeps.
    write("meb/mysqlbackup.rules", "sleep\nkill-parent\n");
    const std::string cfg =
        write("mysql.cfg", "MYSQL_MEB_PATH = " + meb + "\nMYSQL_LIB_PATH = " + dir_ +
                               "/lib\nMYSQL_CFG_FILE = " + cnf +
                               "\nMYSQL_SBT_LIB_PATH = " KRIXSBT_MYSQL_SO
                               "\nMYSQL_BACKUP_NAME = inst1\nQVR_DATA_VOLUME_POOL = Default\n");
    const Outcome o = run("-T MySQL -s localhost -c localhost -z " + cfg);
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(says(o, "204851:krixsave: The program 'mysqlbackup' terminated by signal."))
        << o.output;
    const pid_t sleeper = std::atoi(testutil::read_file(meb + "/mysqlbackup.child").c_str());
    ASSERT_GT(sleeper, 0);
    int fd = static_cast<int>(syscall(SYS_pidfd_open, sleeper, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // A hang guard only: the group's SIGTERM is already sent.
        EXPECT_EQ(poll(&p, 1, 60000), 1) << "mysqlbackup's child outlived the abort";
        close(fd);
    }
    std::string backup_dir;
    std::istringstream in(testutil::read_file(meb + "/mysqlbackup.log"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("arg --backup-dir=", 0) == 0)
            backup_dir = line.substr(strlen("arg --backup-dir="));
    ASSERT_FALSE(backup_dir.empty());
    EXPECT_NE(access(backup_dir.c_str(), F_OK), 0);
    ASSERT_FALSE(job_lines("90").empty()) << server_.read_file("jobd.log");
    EXPECT_NE(job_lines("90").back().find("completion status=failed"), std::string::npos)
        << server_.read_file("jobd.log");
}

// A scheduled MySQL run takes its configuration from the client resource's
// "backup config": the user and port written there name the lock box entry
// the password must come from, since no parameter file gave it.
TEST_F(KrixsaveRun, DISABLED_MysqlScheduledRunReadsTheClientResource)
{
    const std::string meb = dir_ + "/meb";
    const std::string cnf = mysql_instance_setup();
    const std::string config = "MYSQL_MEB_PATH: \"" + meb + "\";\nMYSQL_LIB_PATH: \"" + dir_ +
                               "/lib\";\nMYSQL_CFG_FILE: \"" + cnf +
                               "\";\nMYSQL_SBT_LIB_PATH: \"" KRIXSBT_MYSQL_SO
                               "\";\nMYSQL_BACKUP_NAME: inst1;\nMYSQL_USER: sqlbackup;\n"
                               "MYSQL_PORT: 3307;\n";
    // The lock box knows the client by the host's own name.
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    attr *client = resdbt::attrs_of("QVR client", {{"name", "localhost"},
                                                   {"aliases", host},
                                                   {"save set", "MYSQL:/inst1"},
                                                   {"protection group list", "G"}});
    attrlist_set(&client, "backup config", config.c_str());
    ASSERT_NO_FATAL_FAILURE(serve(
        {attrlist_build("type", "QVR", nullptr, "name", "localhost", nullptr, nullptr), client}));
    const Outcome o = run("-L -s localhost -c localhost -g G MYSQL:/inst1");
    EXPECT_EQ(o.status, 255) << o.output;
    EXPECT_TRUE(says(o, "under key 'QXMYSQL:3307:sqlbackup'")) << o.output;
    EXPECT_EQ(testutil::read_file(meb + "/mysqlbackup.log"), "") << "mysqlbackup ran";
}

// An Oracle home holding the stand-in rman, reachable by nobody; the user's
// RMAN script of the save set name and a krixsave configuration naming them
// with the Oracle user and the extra lines.
struct OracleSetup {
    std::string home, script, cfg;
};

OracleSetup oracle_setup(KrixsaveRun &t, const std::string &dir, const std::string &rules,
                         const std::string &extra = "", const std::string &user = "nobody")
{
    OracleSetup s;
    s.home = dir + "/orahome";
    EXPECT_EQ(system(("mkdir -p '" + s.home + "/bin' && cp " RMAN_STANDIN " '" + s.home +
                      "/bin/rman' && chmod 755 '" + dir + "'")
                         .c_str()),
              0);
    t.write_file("orahome/rman.rules", rules);
    t.write_file("orahome/rman.record", "");
    chmod((s.home + "/rman.record").c_str(), 0666);
    s.script = t.write_file("full.rcv", "connect target '/'\nbackup database;\n");
    s.cfg = t.write_file("oracle.cfg", "ORACLE_HOME = " + s.home + "\nORACLE_USER = " + user +
                                           "\nQVR_SAVESET_NAME = RMAN:" + s.script +
                                           "\nQVR_DATA_VOLUME_POOL = Default\n"
                                           "QVR_SAVESET_RETENTION = 4000000000\n" +
                                           extra);
    return s;
}

std::vector<std::string> record_lines(const OracleSetup &s, const std::string &kind)
{
    std::vector<std::string> out;
    std::istringstream in(testutil::read_file(s.home + "/rman.record"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(kind + " ", 0) == 0)
            out.push_back(line.substr(kind.size() + 1));
    return out;
}

// The Oracle resource file where krixsave looks for it, and the save
// stand-in's directory; both gone with the object.
struct OracleResFile {
    std::string path, save_dir;
    OracleResFile(KrixsaveRun &t, const std::string &dir)
    {
        const std::string res = find_qvrapps_resdir();
        EXPECT_EQ(system(("mkdir -p '" + res + "' '" + dir + "/save'").c_str()), 0);
        path = res + "/qxora.res";
        std::ofstream(path) << "# Oracle resources of the road test\n";
        save_dir = dir + "/save";
        t.write_file("save/save.out", "save: " + path + "  1 KB 00:00:01      1 file\n");
    }
    ~OracleResFile() { unlink(path.c_str()); }
    std::string env() const { return "SNAPHELPER_DIR=" + save_dir; }
};

// A scheduled Oracle run with the user's own RMAN script: krixsave runs the
// pre-command, then RMAN once from the home's bin as the Oracle user with
// the send text and the script as its command file (kept: it is the
// user's), then the post-command; saves qxora.res with the save program,
// prints the summary and ends its job at the daemon as succeeded.
TEST_F(KrixsaveRun, DISABLED_OracleRunsRmanAsTheOracleUser)
{
    ASSERT_TRUE(server_.write_file("jobd.conf", "parent 77\n"));
    const std::string pre = script("pre", "pre"), post = script("post", "post");
    const OracleSetup s = oracle_setup(*this, dir_, "line Recovery Manager complete.\n",
                                       "PRECMD = " + pre + "\nPOSTCMD = " + post + "\n");
    const OracleResFile res(*this, dir_);
    const time_t before = time(nullptr);
    const Outcome o = run("-T Oracle -s localhost -c localhost -z " + s.cfg, res.env());
    const time_t after = time(nullptr);
    EXPECT_EQ(o.status, 0) << o.output;
    const std::vector<std::string> argv = record_lines(s, "argv");
    // RMAN's send argument is one word: the keyword and the quoted text.
    ASSERT_EQ(argv.size(), 4u) << testutil::read_file(s.home + "/rman.record") << o.output;
    EXPECT_EQ(argv[0], s.home + "/bin/rman");
    EXPECT_EQ(argv[1].rfind("send 'QVR_ENV=(QVR_SERVER=localhost,", 0), 0u) << argv[1];
    EXPECT_NE(argv[1].find(",QVR_SAVESET_NAME=RMAN:" + s.script + ")'"), std::string::npos)
        << argv[1];
    EXPECT_EQ(argv[2], "cmdfile");
    EXPECT_EQ(argv.back(), "'" + s.script + "'");
    EXPECT_EQ(record_lines(s, "uid"),
              std::vector<std::string>{std::to_string(getpwnam("nobody")->pw_uid)});
    EXPECT_EQ(record_lines(s, "script"),
              (std::vector<std::string>{"connect target '/'", "backup database;"}));
    EXPECT_TRUE(says(o, "RMAN returned success.")) << o.output;
    // RMAN's echo of the connect line reaches the operator masked.
    EXPECT_TRUE(says(o, "RMAN> connect **********\n")) << o.output;
    EXPECT_FALSE(says(o, "connect target")) << o.output;
    EXPECT_EQ(access(s.script.c_str(), F_OK), 0) << "the user's script was removed";
    // The commands ran around RMAN, each once.
    EXPECT_EQ(testutil::read_file(dir_ + "/commands.log"), "pre\npost\n");
    EXPECT_TRUE(says(o, "Pre-processing command succeeded.")) << o.output;
    EXPECT_TRUE(says(o, "Post-processing command succeeded.")) << o.output;
    EXPECT_LT(o.output.find("Pre-processing command succeeded."),
              o.output.find("RMAN returned success."))
        << o.output;
    // qxora.res went to the save program with the server's settings.
    EXPECT_EQ(testutil::read_file(res.save_dir + "/calls.log"),
              "save <-s> <localhost> <-c> <localhost> <-y> <4000000000> <-w> <4000000000> <-l> "
              "<full> <-b> <Default> <-q> <" +
                  res.path + ">\n");
    EXPECT_TRUE(says(o, "The qxora.res has been backed up.")) << o.output;
    // The summary the server reads gives RMAN's start as its save time; the
    // job's end gives the run's start, which a slow run puts seconds earlier.
    EXPECT_TRUE(says(o, " Oracle Backup: RMAN:" + s.script)) << o.output;
    const size_t completed = o.output.find("\ncompleted savetime=");
    ASSERT_NE(completed, std::string::npos) << o.output;
    const long long rman_start = std::atoll(o.output.c_str() + completed + 20);
    ASSERT_FALSE(job_lines("90").empty()) << server_.read_file("jobd.log");
    const std::string end = job_lines("90").back();
    EXPECT_NE(end.find("completion status=succeeded"), std::string::npos) << end;
    EXPECT_NE(end.find("completion severity=10"), std::string::npos) << end;
    const size_t job_at = end.find("completed savetime=");
    ASSERT_NE(job_at, std::string::npos) << end;
    const long long run_start = std::atoll(end.c_str() + job_at + 19);
    EXPECT_LE(before, run_start) << end;
    EXPECT_LE(run_start, rman_start) << end << o.output;
    EXPECT_LE(rman_start, after) << o.output;
    // The capture file was replayed and removed.
    EXPECT_EQ(testutil::run_output("ls '" + std::string(find_qvrapps_tmpdir().shown()) +
                                   "' | grep -c '^krixsave\\.' || true"),
              "0\n");
}

// With a debug file and level, the run's debug file opens with its
// configuration file, line by line.
TEST_F(KrixsaveRun, DISABLED_OracleDebugFileHoldsTheConfiguration)
{
    const std::string debug = dir_ + "/ora.debug";
    const OracleSetup s = oracle_setup(*this, dir_, "line Recovery Manager complete.\n",
                                       "QVR_DEBUG_LEVEL = 9\nQVR_DEBUG_FILE = " + debug + "\n");
    const Outcome o = run("-T Oracle -s localhost -c localhost -z " + s.cfg);
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string logged = testutil::read_file(debug);
    EXPECT_NE(logged.find("-- Configuration file: " + s.cfg), std::string::npos) << logged;
    EXPECT_NE(logged.find("ORACLE_HOME = " + s.home), std::string::npos) << logged;
}

// With bundling on, the SBT library is to list the run's pieces; a run
// whose file stays empty cannot stage them: the staging error is a warning
// to the operator and to the job daemon, and the run itself succeeds.
TEST_F(KrixsaveRun, DISABLED_OracleStagingFailureKeepsTheRunGood)
{
    ASSERT_TRUE(server_.write_file("jobd.conf", "parent 77\n"));
    const OracleSetup s = oracle_setup(*this, dir_, "line Recovery Manager complete.\n",
                                       "QVR_BUNDLING = TRUE\n");
    const Outcome o = run("-T Oracle -s localhost -c localhost -z " + s.cfg);
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string error = "No information could be obtained from the backup piece file.";
    EXPECT_TRUE(says(o, "WARNING! Staging failed with the following error:\nlocalhost:\t" + error))
        << o.output;
    EXPECT_TRUE(says(o, "completed savetime=")) << o.output;
    EXPECT_NE(server_.read_file("jobd.log").find(error), std::string::npos)
        << server_.read_file("jobd.log");
    ASSERT_FALSE(job_lines("90").empty()) << server_.read_file("jobd.log");
    EXPECT_NE(job_lines("90").back().find("completion status=succeeded"), std::string::npos)
        << job_lines("90").back();
}

// A run that fails, in RMAN (its exit code: 24586; a signal: 89241) or
// before it (no Oracle home: 148816; an Oracle user the system lacks:
// 66427), says why after the masquerade name, exits non-zero, keeps the
// user's script, leaves no command file of its own and ends its job at the
// daemon as failed; a run refused before its job exists registers none.
TEST_F(KrixsaveRun, DISABLED_OracleRmanFailureFailsTheRun)
{
    struct Row {
        const char *rules;
        const char *user;
        bool home;
        const char *error;
        const char *message;
        bool rman_failed, job;
        const char *jobd = "parent 77\n";
    } const rows[] = {
        {"line RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS ===============\nexit 1\n",
         "nobody", true, "RMAN exited with return code '1'.", "24586:krixsave: ", true, true},
        {"signal 9\n", "nobody", true, "RMAN exited due to signal '9'.", "89241:krixsave: ", true,
         true},
        {"", "nosuchoracleuser", true, "The Oracle User 'nosuchoracleuser' does not exist.",
         "66427:krixsave: ", false, true},
        {"", "nobody", false, "", "148816:krixsave: ", false, false},
        // Without a parent at the daemon the run's own job still ends.
        {"signal 9\n", "nobody", true, "RMAN exited due to signal '9'.", "89241:krixsave: ", true,
         true, ""},
    };
    for (const Row &row : rows) {
        server_.stop();
        ASSERT_TRUE(server_.write_file("jobd.log", ""));
        ASSERT_TRUE(server_.write_file("jobd.conf", row.jobd));
        ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server_.error();
        OracleSetup s = oracle_setup(*this, dir_, row.rules, "", row.user);
        if (!row.home)
            s.cfg = write("oracle.cfg",
                          "ORACLE_USER = nobody\nQVR_SAVESET_NAME = RMAN:" + s.script + "\n");
        const Outcome o = run("-T Oracle -s localhost -c localhost -z " + s.cfg);
        EXPECT_NE(o.status, 0) << row.message << o.output;
        const std::string error = row.error;
        if (row.rman_failed) {
            EXPECT_TRUE(says(o, "The backup process failed: " + error + "\n")) << o.output;
            EXPECT_TRUE(says(o, "localhost:     " + error + "\n")) << o.output;
        }
        EXPECT_TRUE(says(o, row.message + error)) << o.output;
        EXPECT_FALSE(says(o, "RMAN returned success.")) << row.message << o.output;
        EXPECT_FALSE(says(o, "completed savetime=")) << row.message << o.output;
        EXPECT_EQ(access(s.script.c_str(), F_OK), 0) << row.message;
        EXPECT_EQ(testutil::run_output("ls '" + std::string(find_qvrapps_tmpdir().shown()) +
                                       "' | grep -c '^tmp_rman\\.' || true"),
                  "0\n")
            << row.message;
        const std::vector<std::string> ends = job_lines("90");
        if (!row.job) {
            EXPECT_TRUE(job_lines("60").empty()) << server_.read_file("jobd.log");
            continue;
        }
        ASSERT_FALSE(ends.empty()) << row.message << server_.read_file("jobd.log");
        EXPECT_NE(ends.back().find("completion status=failed"), std::string::npos) << ends.back();
        EXPECT_NE(ends.back().find("completion severity=50"), std::string::npos) << ends.back();
        EXPECT_EQ(ends.back().find("completed savetime="), std::string::npos) << ends.back();
    }
}

// A MariaDB with binary logging for the log runs: five closed logs and the
// current one, and the instance's my.cnf for root over the socket.
struct MysqlLogServer {
    mysqltest::MariaDbServer db;
    std::string port;
    std::string sql(const std::string &statement)
    {
        int status = -1;
        std::string out = testutil::run_output("mariadb --socket='" + db.socket() +
                                                   "' -u root -N -B -e '" + statement + "' 2>&1",
                                               &status);
        return status == 0 ? out : "failed: " + out;
    }
    // The log names the server lists, in order.
    std::vector<std::string> logs()
    {
        std::vector<std::string> out;
        std::istringstream in(sql("SHOW BINARY LOGS"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(0, line.find('\t')));
        return out;
    }
};

// A MariaDB of five closed logs and the current one, and a manual
// INCLUDE_LOGS, PURGE_LOGS run of MYSQL:/inst1 whose mysqlbackup reports
// mysql-bin.000003 as the binlog position.
Outcome mysql_log_run(KrixsaveRun &t, const std::string &dir_, MysqlLogServer &server,
                      const std::string &log_options = "INCLUDE_LOGS, PURGE_LOGS",
                      const std::string &meb_rules = "")
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(server.sql("FLUSH BINARY LOGS"), "");
    server.port = server.sql("SELECT @@port");
    server.port.resize(server.port.find_last_not_of('\n') + 1);
    EXPECT_EQ(server.logs().size(), 5u) << server.sql("SHOW BINARY LOGS");
    const std::string meb = dir_ + "/meb", lib = dir_ + "/lib";
    for (const std::string &d : {meb, lib, dir_ + "/data"})
        mkdir(d.c_str(), 0755);
    EXPECT_EQ(symlink(FAKEMEB, (meb + "/mysqlbackup").c_str()), 0);
    EXPECT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                      (lib + "/libmysqlclient.so").c_str()),
              0);
    t.write_file("meb/mysqlbackup.rules", "binlog mysql-bin.000003 342\n" + meb_rules);
    t.mysql_server_setup();
    // The fake copies this small data directory; the logs are the server's.
    t.write_file("data/ibdata1", "innodb pages");
    const std::string cnf =
        t.write_file("my.cnf", "[client]\nuser=root\npassword=\nsocket=" + server.db.socket() +
                                   "\nport=" + server.port + "\n[mysqld]\ndatadir=" + dir_ +
                                   "/data\n");
    const std::string cfg = t.write_file("mysql.cfg", "MYSQL_MEB_PATH = " + meb +
                                                          "\nMYSQL_LIB_PATH = " + lib +
                                                          "\nMYSQL_CFG_FILE = " + cnf +
                                                          "\nMYSQL_SBT_LIB_PATH = " KRIXSBT_MYSQL_SO
                                                          "\nMYSQL_BACKUP_NAME = inst1\n"
                                                          "QVR_DATA_VOLUME_POOL = Default\n"
                                                          "MYSQL_LOG_OPTIONS = " +
                                                          log_options + "\n");
    return t.run_krixsave("-T MySQL -s localhost -c localhost -z " + cfg, "");
}

// INCLUDE_LOGS with PURGE_LOGS against MariaDB: the server's logs are
// flushed, those up to the one holding mysqlbackup's binlog position reach
// the stand-in's index as MYSQL:/inst1_LOGS with the base name and range,
// and the server then keeps only that log and the later ones.
TEST_F(KrixsaveRun, DISABLED_MysqlIncludeLogsSavesTheLogsUpToTheBackupPosition)
{
    MysqlLogServer server;
    ASSERT_TRUE(server.db.ready()) << server.db.error();
    const Outcome o = mysql_log_run(*this, dir_, server);
    ASSERT_EQ(o.status, 0) << o.output;
    const std::string logdir = server.db.datadir() + "/mysql-bin.";
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(server_files_with(server_, "indexd", logdir + "00000" + std::to_string(n)),
                  n <= 3 ? 1 : 0)
            << n;
    EXPECT_GE(server_files_with(server_, "mmdbd", "MYSQL:/inst1_LOGS"), 1);
    std::string sets;
    std::istringstream mmd(server_.read_file("mmd.log"));
    for (std::string line; std::getline(mmd, line);)
        if (line.find("saveset name=MYSQL:/inst1_LOGS;") != std::string::npos)
            sets += line + "\n";
    // The range of the saved logs, as the media daemon was given it.
    for (const char *attribute :
         {"*MYSQL_LOG_BASENAME=mysql-bin;", "*MYSQL_LOG_END=3;", "*MYSQL_LOG_START=1;"})
        EXPECT_NE(sets.find(attribute), std::string::npos) << attribute << "\n" << sets;
    // Purged up to, not including, the last saved log.
    const std::vector<std::string> kept = server.logs();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), "mysql-bin.000003") << server.sql("SHOW BINARY LOGS");
    ASSERT_FALSE(job_lines("90").empty()) << server_.read_file("jobd.log");
    EXPECT_NE(job_lines("90").back().find("completion status=succeeded"), std::string::npos)
        << server_.read_file("jobd.log");
}

// LOGS_ONLY_BACKUP without PURGE_LOGS: mysqlbackup does not run, every
// closed log is saved (no backup position cuts the list) and the server
// keeps them all.
TEST_F(KrixsaveRun, DISABLED_MysqlLogsOnlySavesEveryClosedLogWithoutTheBackupProgram)
{
    MysqlLogServer server;
    ASSERT_TRUE(server.db.ready()) << server.db.error();
    const Outcome o = mysql_log_run(*this, dir_, server, "LOGS_ONLY_BACKUP");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(access((dir_ + "/meb/mysqlbackup.log").c_str(), F_OK), 0);
    const std::string logdir = server.db.datadir() + "/mysql-bin.";
    // Five before the run; its first flush closes the fifth and the sixth.
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(server_files_with(server_, "indexd", logdir + "00000" + std::to_string(n)),
                  n <= 6 ? 1 : 0)
            << n;
    const std::vector<std::string> kept = server.logs();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), "mysql-bin.000001") << server.sql("SHOW BINARY LOGS");
}

// The media daemon refuses the log save: the run fails with 92825 although
// the instance image is stored, the job ends as failed and no log is purged.
TEST_F(KrixsaveRun, DISABLED_MysqlFailedLogSaveFailsTheRunAndPurgesNothing)
{
    MysqlLogServer server;
    ASSERT_TRUE(server.db.ready()) << server.db.error();
    // The stand-in mysqlbackup puts the media daemon's refusal in place
    // once its image is stored: only the log save meets it.
    ASSERT_TRUE(server_.write_file("mmd.conf.next", "refuse42\ndropafter 0\n"));
    const Outcome o = mysql_log_run(*this, dir_, server, "INCLUDE_LOGS, PURGE_LOGS",
                                    "rename " + server_.path("mmd.conf.next") + " " +
                                        server_.path("mmd.conf") + "\n");
    EXPECT_NE(o.status, 0) << o.output;
    EXPECT_TRUE(says(o, "92825:")) << o.output;
    const std::vector<std::string> kept = server.logs();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), "mysql-bin.000001") << server.sql("SHOW BINARY LOGS");
    ASSERT_FALSE(job_lines("90").empty()) << server_.read_file("jobd.log");
    EXPECT_NE(job_lines("90").back().find("completion status=failed"), std::string::npos)
        << server_.read_file("jobd.log");
}

// The headline MySQL image: a manual full run of MYSQL:/inst1 runs
// mysqlbackup with exactly the whole-instance arguments; the stand-in
// streams the staged tree through the MySQL build of the SBT library, which
// stores the image and its "_meta" at the server. After a server restart the
// image read back through the same library unpacks into a tree identical
// to the data directory that was staged, file by file.
TEST_F(KrixsaveRun, DISABLED_MysqlImageStoresTheStagedTreeAndGivesItBack)
{
    const std::string cfg = mysql_image_setup("");
    const Outcome o = run("-T MySQL -s localhost -c localhost -z " + cfg);
    ASSERT_EQ(o.status, 0) << o.output << testutil::read_file(dir_ + "/meb/mysqlbackup.log");
    const auto runs = meb_runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> &args = runs[0];
    ASSERT_EQ(args.size(), 6u) << testutil::read_file(dir_ + "/meb/mysqlbackup.log");
    EXPECT_EQ(args[1].rfind("--defaults-file=", 0), 0u);
    EXPECT_EQ(args[2], "--backup-image=sbt:MYSQL:/inst1");
    EXPECT_EQ(args[3], "--sbt-lib-path=" KRIXSBT_MYSQL_SO);
    EXPECT_EQ(args[4].rfind("--backup-dir=", 0), 0u);
    EXPECT_EQ(args[5], "backup-to-image");
    const std::vector<std::string> pieces = mysql_pieces();
    ASSERT_EQ(pieces.size(), 1u) << server_.read_file("indexd.log");
    EXPECT_EQ(pieces[0].rfind("inst1_full_whole_", 0), 0u) << pieces[0];
    EXPECT_EQ(server_files_with(server_, "indexd", pieces[0] + "_meta"), 1)
        << server_.read_file("indexd.log");
    EXPECT_GE(server_files_with(server_, "mmdbd", "MYSQL:/inst1"), 1);

    server_.stop();
    ASSERT_TRUE(server_.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
        << server_.error();
    ASSERT_EQ(mysql_extract(pieces[0], "restored"), 0) << extract_output_;
    int status = -1;
    const std::string diff = testutil::run_output("diff -r --no-dereference '" + dir_ + "/data' '" +
                                                      dir_ + "/restored/datadir' 2>&1",
                                                  &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(testutil::run_output("cd '" + dir_ + "/restored/datadir' && find . | sort"),
              testutil::run_output("cd '" + dir_ + "/data' && find . | sort"));
    const std::string meta = testutil::read_file(dir_ + "/restored/meta/backup_variables.txt");
    EXPECT_NE(meta.find("end_lsn=" + meb_end_lsns().at(0) + "\n"), std::string::npos) << meta;
    // A name the server never stored gives nothing back.
    EXPECT_NE(mysql_extract("inst1_full_whole_1", "none"), 0) << extract_output_;
    EXPECT_EQ(testutil::run_output("ls -A '" + dir_ + "/none' 2>/dev/null"), "");
}

// A cumulative incremental after a full backup starts at the end LSN that
// the full backup's "_meta" at the server carries.
TEST_F(KrixsaveRun, DISABLED_MysqlImageIncrementalStartsAtTheFullBackupsEndLsn)
{
    const std::string full = mysql_image_setup("");
    ASSERT_EQ(run("-T MySQL -s localhost -c localhost -z " + full).status, 0);
    const std::string incr = write("incr.cfg",
                                   testutil::read_file(full) + "QVR_BACKUP_LEVEL = 1\n");
    // Two backups of one name in one second would share a save time.
    const std::vector<std::string> first = mysql_pieces();
    ASSERT_EQ(first.size(), 1u);
    while (std::to_string(time(nullptr)) == first[0].substr(first[0].rfind('_') + 1))
        usleep(100000);
    const Outcome o = run("-T MySQL -s localhost -c localhost -z " + incr);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_FALSE(says(o, "91991")) << o.output;
    const auto runs = meb_runs();
    ASSERT_EQ(runs.size(), 2u);
    const std::vector<std::string> &args = runs[1];
    ASSERT_EQ(args.size(), 8u) << testutil::read_file(dir_ + "/meb/mysqlbackup.log");
    EXPECT_EQ(args[2], "--backup-image=sbt:MYSQL:/inst1");
    EXPECT_EQ(args[5], "--incremental");
    const std::vector<std::string> ends = meb_end_lsns();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(args[6], "--start-lsn=" + ends[0]);
    EXPECT_NE(ends[0], "0");
    const std::vector<std::string> pieces = mysql_pieces();
    ASSERT_EQ(pieces.size(), 2u) << server_.read_file("indexd.log");
    EXPECT_EQ(pieces[1].rfind("inst1_cumulative_whole_", 0), 0u) << pieces[1];
}

// Scheduled runs of MYSQL:/inst1 with PRECMD, POSTCMD and the DR-info save
// through the client's save program: a failed or aborted mysqlbackup leaves
// no image at the server; a failing PRECMD stops the run before it, and a
// failing POSTCMD or DR-info save only warns and keeps the stored image.
TEST_F(KrixsaveRun, DISABLED_MysqlImageIncompleteBackupRemovedOnlyAfterMysqlbackupFails)
{
    struct Row {
        const char *name;
        const char *meb_rules;  // mysqlbackup.rules
        int pre_exit, post_exit, save_exit;
        int status;
        const char *says;  // in krixsave's output
        bool image_kept;   // this run's image at the server at the end
        bool dr_saved;     // bin/save ran for _DR_INFO
    } const rows[] = {
        {"success", "", 0, 0, 0, 0, "", true, true},
        {"mysqlbackup fails", "exit 1\n", 0, 0, 0, 255,
         "92824:krixsave: The program 'mysqlbackup' terminated with the error code 256.", false,
         false},
        {"mysqlbackup aborted", "sleep after-image\nkill-parent\n", 0, 0, 0, 255,
         "204851:krixsave: The program 'mysqlbackup' terminated by signal.", false, false},
        {"PRECMD fails", "", 3, 0, 0, 255,
         "92824:krixsave: The program 'PRECMD' terminated with the error code 768.", false, false},
        {"POSTCMD fails", "", 0, 4, 0, 0,
         "The program 'POSTCMD' terminated with the error code 1024.", true, true},
        {"DR-info save fails", "", 0, 0, 5, 0,
         "The program 'DR_INFO' terminated with the error code 1280.", true, true},
    };
    const std::string cfg = mysql_image_setup(
        "PRECMD = " + dir_ + "/pre.sh\nPOSTCMD = " + dir_ +
        "/post.sh\nQVR_DR_FILE_LIST = " + write("drlist", dir_ + "/my.cnf\n") + "\n");
    const std::string save_dir = dir_ + "/save";
    mkdir(save_dir.c_str(), 0755);
    int kept_before = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        script("pre.sh", "pre", row.pre_exit);
        script("post.sh", "post", row.post_exit);
        write("meb/mysqlbackup.rules", row.meb_rules);
        write("save/save.exit", std::to_string(row.save_exit) + "\n");
        unlink((save_dir + "/calls.log").c_str());
        unlink((dir_ + "/commands.log").c_str());
        unlink((dir_ + "/meb/mysqlbackup.log").c_str());
        const std::vector<std::string> before = mysql_pieces();
        while (!before.empty() &&
               std::to_string(time(nullptr)) == before.back().substr(before.back().rfind('_') + 1))
            usleep(100000);
        const Outcome o = run("-L -T MySQL -s localhost -c localhost -g G -z " + cfg +
                                  " MYSQL:/inst1",
                              "QVR_CATCH_CHILD_STDOUT=1 SNAPHELPER_DIR=" + save_dir);
        EXPECT_EQ(o.status, row.status) << o.output;
        // Warnings go to the job daemon, errors to the output too.
        if (*row.says) {
            EXPECT_TRUE(says(o, row.says) ||
                        server_.read_file("jobd.log").find(row.says) != std::string::npos)
                << o.output << server_.read_file("jobd.log");
        }
        const std::string commands = testutil::read_file(dir_ + "/commands.log");
        EXPECT_EQ(commands.rfind("pre\n", 0), 0u) << commands;
        EXPECT_EQ(commands.find("post") != std::string::npos, row.status == 0) << commands;
        EXPECT_EQ(meb_runs().size(), row.pre_exit ? 0u : 1u);
        // Once mysqlbackup ran, the stand-in stored its image; whether it
        // stays is the run's decision.
        const std::vector<std::string> after = mysql_pieces();
        ASSERT_EQ(after.size(), before.size() + (row.pre_exit ? 0 : 1))
            << server_.read_file("indexd.log");
        if (!row.pre_exit) {
            EXPECT_EQ(server_files_with(server_, "indexd", after.back() + "_meta"),
                      row.image_kept ? 1 : 0)
                << after.back();
        }
        int kept = 0;
        for (const std::string &piece : after)
            kept += server_files_with(server_, "indexd", piece + "_meta");
        EXPECT_EQ(kept, kept_before + (row.image_kept ? 1 : 0))
            << "earlier images stay whatever this run does";
        kept_before = kept;
        const std::string calls = testutil::read_file(save_dir + "/calls.log");
        EXPECT_EQ(calls.find("<MYSQL:/inst1_DR_INFO>") != std::string::npos, row.dr_saved) << calls;
        if (row.dr_saved) {
            EXPECT_NE(calls.find("save <-q> <-s> <localhost> <-c> <localhost> <-l> <full> <-b> "
                                 "<Default> <-g> <G> <-N> <MYSQL:/inst1_DR_INFO>"),
                      std::string::npos)
                << calls;
            EXPECT_NE(calls.find("<-L> <-x> <-I> <" + dir_ + "/drlist> <" + dir_ + "/my.cnf>\n"),
                      std::string::npos)
                << calls;
        }
        ASSERT_FALSE(job_lines("90").empty()) << server_.read_file("jobd.log");
        EXPECT_NE(job_lines("90").back().find(row.status ? "completion status=failed"
                                                         : "completion status=succeeded"),
                  std::string::npos)
            << job_lines("90").back();
    }
}

void run_in_private_net(const std::string &filter)
{
    qvrsimd_test::expect_private_run_passes(filter);
}

TEST(KrixsaveRunPrivate, CommandLine)
{
    run_in_private_net("KrixsaveRun.DISABLED_CommandLine*:KrixsaveRun.DISABLED_Sources*");
}
TEST(KrixsaveRunPrivate, BackupTemplate)
{
    run_in_private_net("KrixsaveRun.DISABLED_TheNamedBackupTemplate*");
}
// Each DB2 run takes some 20 s: every message the run's logger writes waits
// about 5 s for the lock of the message log it shares with the message
// layer. Apart, the two runs go side by side.
TEST(KrixsaveRunPrivate, Db2Steps)
{
    run_in_private_net("KrixsaveRun.DISABLED_Db2Runs*");
}
TEST(KrixsaveRunPrivate, Db2PreCommand)
{
    run_in_private_net("KrixsaveRun.DISABLED_AFailing*");
}
// 64 MiB, the size a scheduled DB2 backup is shown with: some 3 s in a
// release build, 50 s under the sanitizers.
TEST(KrixsaveRunPrivate, Db2BackupAndRestore)
{
    run_in_private_net("KrixsaveRun.DISABLED_Db2BacksUp*");
}
TEST(KrixsaveRunPrivate, Db2FlippedStoredByte)
{
    run_in_private_net("KrixsaveRun.DISABLED_Db2AFlipped*");
}
TEST(KrixsaveRunPrivate, LotusFlippedStoredByte)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusAFlipped*");
}
TEST(KrixsaveRunPrivate, ServerFrozenMidBackup)
{
    run_in_private_net("KrixsaveRun.DISABLED_AServerFrozenMidBackup*");
}
TEST(KrixsaveRunPrivate, Db2Cancel)
{
    run_in_private_net("KrixsaveRun.DISABLED_Db2Cancelled*");
}
TEST(KrixsaveRunPrivate, Db2HadrStandby)
{
    run_in_private_net("KrixsaveRun.DISABLED_Db2Hadr*");
}
TEST(KrixsaveRunPrivate, Db2ExtrasOnlyWarn)
{
    run_in_private_net("KrixsaveRun.DISABLED_Db2AfterAGoodBackup*");
}
TEST(KrixsaveRunPrivate, Db2ClientResource)
{
    run_in_private_net("KrixsaveRun.DISABLED_Db2Scheduled*");
}

}  // namespace
TEST(KrixsaveRunPrivate, LotusScheduled)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusScheduled*");
}
TEST(KrixsaveRunPrivate, LotusJobDetailsRefused)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusJobDetailsRefused*");
}
TEST(KrixsaveRunPrivate, LotusPasswords)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusKeepsItsPasswords*");
}
TEST(KrixsaveRunPrivate, LotusSharedMemory)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusSharedMemory*");
}
TEST(KrixsaveRunPrivate, LotusSlotsReused)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusSavesEveryDatabase*");
}
TEST(KrixsaveRunPrivate, LotusIncremental)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusIncremental*");
}
TEST(KrixsaveRunPrivate, LotusTerminated)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusTerminated*");
}
TEST(KrixsaveRunPrivate, LotusParentTerminated)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusParentTerminated*");
}
TEST(KrixsaveRunPrivate, LotusUserSwitch)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusUserSwitch*");
}
TEST(KrixsaveRunPrivate, LotusDaos)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusDaos*");
}
TEST(KrixsaveRunPrivate, LotusStreams)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusSavesOver*");
}
TEST(KrixsaveRunPrivate, LotusLogs)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusLogs*");
}
TEST(KrixsaveRunPrivate, LotusLogSetCut)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusLogSetCut*");
}
TEST(KrixsaveRunPrivate, LotusRestart)
{
    run_in_private_net("KrixsaveRun.DISABLED_LotusRestart*");
}
TEST(KrixsaveRunPrivate, MysqlRun)
{
    run_in_private_net("KrixsaveRun.DISABLED_Mysql*-KrixsaveRun.DISABLED_MysqlImage*");
}
TEST(KrixsaveRunPrivate, MysqlRunImage)
{
    run_in_private_net("KrixsaveRun.DISABLED_MysqlImage*");
}
TEST(KrixsaveRunPrivate, OracleRun)
{
    run_in_private_net("KrixsaveRun.DISABLED_Oracle*");
}
