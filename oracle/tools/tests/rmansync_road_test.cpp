// krixrmansync's road: proxy pieces of two SIDs reach the stand-in server
// through libkrixsbt (the SBT caller), the program runs the stand-in rman
// once per key with the delete scripts, libkrixsbt notes the names, and
// standard output tells the caller which save times left the catalogues.
// Everything in a system root of the test's own, as the super-user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "backup/oracle/metadata/qxora_md.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace rmansync_test {

// Kept apart from res_text so that a test can write a resource file that has this heading but no
// QVR_ORACLECAT_MODE at all.
const std::string Header =
    "# /qvr/res/qxora.res\n#\n# This file is created by krixoraadmin.  It contains \n"
    "# all the resources required by Krix Oracle.\n#\n\n";

// The log and debug file parameters are left empty here; run() names those files through the
// environment instead. The SID blocks come last, and sids may be empty for tests that never get as
// far as a database.
std::string res_text(const std::string &mode, const std::string &sids)
{
    return Header + "QVR_QXPATH=/usr/sbin\n\nQVR_ORACLECAT_MODE=" + mode +
           "\n\nQVR_REMOVE_ON_FAILURE=TRUE\n\nQVR_ORACLE_NLS_LANG=\n\nQVR_ORACLECAT_LOG_FILE=\n\n"
           "QVR_ORACLECAT_DEBUG_FILE=\n\nQVR_TMPDIR=\n\nQVR_BUNDLING=disabled\n\n"
           "QVR_INCR_EXPIRATION=disabled\n\n" +
           sids;
}

// One block for one SID. The blocks are simply joined one after another by the caller, so each
// ends with its own blank line.
std::string sid_text(const std::string &sid, const std::string &home, const std::string &connect)
{
    return "#\n# This resource lists the Oracle information that describes\n# a single "
           "ORACLE_SID\n#\nQVR_ORACLE_SID=" +
           sid + "\nQVR_ORACLE_HOME=" + home + "\nQVR_ORACLE_CONNECT_FILE=" + connect + "\n\n";
}

// status stays -1 until a command has been run, so an Outcome that was never filled in cannot pass
// for an exit status of 0.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The program in the root with the logs named by the environment.
class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testutil::make_temp_dir("rmansync");
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        saved = qj_sysroot();
        // The root is switched before the first find_qvrapps call, so that the directories made
        // below, and the path kept in res, lie inside the temporary tree and not in the machine's
        // own.
        qj_set_sysroot(root);
        for (const std::string &d :
             {std::string(find_qvrapps_resdir()), std::string(find_qvrapps_logsdir().shown())})
            ASSERT_EQ(qj_mkdirpath(d.c_str(), 0755), 1);
        ASSERT_EQ(qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777), 1);
        // mkdir's mode is cut by the umask: under 022 the 01777 asked for above would come out as
        // 01755. chmod is not subject to it and sets the full mode.
        chmod(find_qvrapps_tmpdir().shown(), 01777);
        res = std::string(find_qvrapps_resdir()) + "/qxora.res";
    }
    void TearDown() override
    {
        // The root in force before SetUp is put back before the tree goes, so later tests in this
        // process do not resolve paths inside a removed directory.
        qj_set_sysroot(saved);
        testutil::remove_tree(root);
    }
    // env: more NAME=VALUE words for the program's environment.
    Outcome run(const std::string &args, const std::string &env = "")
    {
        Outcome r;
        // The command is one shell line, so args and env are shell text and a caller must quote
        // words with blanks or parentheses itself. env stands after the fixed assignments, so a
        // variable named again there wins. The cd lets tests use relative file names, and timeout
        // ends a hung program after 300 seconds. Standard error goes to a file to keep out free of
        // it.
        r.out = testutil::run_output("cd " + root + " && env KRIX_SYSROOT=" + root +
                                         " QVR_ORACLECAT_LOG_FILE=" + root + "/sync.log" +
                                         " QVR_ORACLECAT_DEBUG_FILE=" + root + "/sync.debug" +
                                         " ASAN_OPTIONS=detect_leaks=0 " + env +
                                         " timeout 300 " KRIXRMANSYNC " " + args + " 2>" + root +
                                         "/stderr",
                                     &r.status);
        r.err = testutil::read_file(root + "/stderr");
        return r;
    }
    std::string root, saved, res;
};

// Not enabled: every operand echoed as deleted, exit 3, nothing contacted or
// logged; "undetermined" or no parameter: exit 1 and no result line.
TEST_F(Tree, ModeDecidesBeforeAnythingElse)
{
    // The args of a row are pasted into a shell command as they stand, which is why the rows with
    // a comma or a parenthesis in a name carry their own single quotes.
    struct Row {
        const char *mode;  // none: no parameter
        const char *args;
        int status;
        const char *out;
    } const rows[] = {
        {"disabled", "-s srv -c cli 100 200", 3,
         "krixrmansync: Control: REMOVE_ON_FAILURE\nkrixrmansync: 100 successfully deleted\n"
         "krixrmansync: 200 successfully deleted\n"},
        {"disabled", "-ssrv -c cli 100", 3,
         "krixrmansync: Control: REMOVE_ON_FAILURE\nkrixrmansync: 100 successfully deleted\n"},
        // The resource file's reader refuses a value it does not know.
        {"ENABLED", "-s srv -c cli 7", 1, ""},
        {"undetermined", "-s srv -c cli 100", 1, ""},
        {nullptr, "-s srv -c cli 100", 1, ""},
        // A wrong command line is answered before the mode is read.
        {"disabled", "100 -s srv -c cli", 1, ""},
        {"disabled", "-s srv -c cli", 1, ""},
        // A name that would reach RMAN's send text as more settings.
        {"disabled", "-s srv -c 'cli, QVR_CATALOG_SYNCH=FALSE' 100", 1, ""},
        {"disabled", "-s 'srv)' -c cli 100", 1, ""},
    };
    // Opening the resource file for writing truncates it, so no row sees the mode of the row
    // before. The root is shared by all rows, so a log file created by one of them would also show
    // up in the access check of the rows after it.
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.mode ? row.mode : "(none)") + " " + row.args);
        if (row.mode)
            std::ofstream(res) << res_text(row.mode, "");
        else
            std::ofstream(res) << Header << "QVR_BUNDLING=disabled\n\n";
        const Outcome r = run(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, row.out) << r.err;
        EXPECT_NE(access((root + "/sync.log").c_str(), F_OK), 0);
        if (row.status == 1) {
            // A refusal leaves standard output without a result line, so the reason has to be on
            // standard error, under the program's name.
            EXPECT_NE(r.err.find("krixrmansync: "), std::string::npos);
        }
    }
    // The undetermined row above checks only the status and the empty output; this run also checks
    // that the message names the parameter and the value it found.
    std::ofstream(res) << res_text("undetermined", "");
    EXPECT_NE(run("-s srv -c cli 1")
                  .err.find("'QVR_ORACLECAT_MODE' QXORA resource is set to "
                            "'undetermined'."),
              std::string::npos);
}

// Declared ahead because the next test uses it before its definition further down. The default for
// env may be given only once, so it stands here and the definition leaves it out.
Outcome pieceinfo(const std::string &root, const std::string &args, const std::string &env = "");

// Command lines krixpieceinfo refuses before it contacts anything.
TEST_F(Tree, PieceInfoRefusesWrongCommandLines)
{
    // The second line, "%n", is the one the program refuses; the last check of this test looks for
    // the message about skipping it.
    std::ofstream(root + "/list.txt") << "p1\n%n\n";
    struct Row {
        const char *args;
        int status;
        const char *says;
    } const rows[] = {
        {"-f list.txt", 1, "93150:"},
        {"-f list.txt -L", 1, "The '-f' and '-L' are mutually exclusive."},
        {"-L piece1", 1, "92995:"},
        {"-L piece1", 1, "Unexpected arguments: 'piece1'."},
        {"-x", 1, "unknown option -x"},
        {"", 1, "usage: "},
    };
    // pieceinfo returns the program's standard error in err, so both the usage text and the
    // numbered messages are searched there. The last check makes sure that no failure to reach a
    // server is mixed in with the refusal.
    for (const Row &row : rows) {
        const Outcome r = pieceinfo(root, row.args);
        EXPECT_EQ(r.status, row.status) << row.args << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << row.args << r.err;
        EXPECT_EQ(r.err.find("qvrexecd"), std::string::npos) << r.err;
    }
    EXPECT_NE(pieceinfo(root, "-f list.txt -L").err.find("Skipping current line of list.txt."),
              std::string::npos);
}

// Splits a file of records, each led by its length as four bytes, highest first. For 00 00 00 05
// the record is the five bytes at offset 4 and the next length is read at offset 9. Fewer than
// four bytes left at the end are ignored, and a record cut short comes back as the bytes there
// are.
std::vector<std::string> frames(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= text.size();) {
        uint32_t n = 0;
        memcpy(&n, text.data() + at, 4);
        // memcpy loads the length in the host's byte order and avoids an unaligned read; the swap
        // then turns it round, which is right on a little-endian host.
        n = __builtin_bswap32(n);
        out.push_back(text.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

// The stand-in server with the SBT library's key, the home of the stand-in
// rman (libobk.so is libkrixsbt) and the proxy pieces.
class Road : public Tree {
protected:
    void SetUp() override
    {
        // The skip comes before Tree::SetUp, so in an ordinary run no directory is made, the
        // system root is not touched and no server is started.
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside RmanSyncPrivate only";
        Tree::SetUp();
        ASSERT_TRUE(server.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server.write_file("masterd.conf", "mmd localhost\n"));
        ASSERT_EQ(mkdir(server.path("indexd").c_str(), 0755), 0);
        ASSERT_TRUE(server.write_file("indexd/6c6f63616c686f7374.idx", ""));
        ASSERT_TRUE(server.start({}, 111)) << server.error();
        home = root + "/home";
        ASSERT_EQ(system(("mkdir -p " + home + "/bin " + home + "/lib " + root +
                          "/oradata && cp " RMAN_STANDIN_HOME "/bin/rman " + home +
                          "/bin/rman && ln -s " KRIXSBT_SO " " + home + "/lib/libobk.so")
                             .c_str()),
                  0);
        // Made empty in advance, so a test can take an empty record as proof that rman did not
        // run.
        std::ofstream(home + "/rman.record");
        // The two connect files differ on purpose: orcl connects to a target only, test to a
        // recovery catalogue too. The first must lead to "nocatalog" on rman's command line and
        // the second must not.
        std::ofstream(root + "/connect.orcl") << "connect target /\n";
        std::ofstream(root + "/connect.test") << "connect target sys/x@test\n"
                                              << "connect catalog rman/x@rcat\n";
        std::ofstream(res) << res_text("enabled",
                                       sid_text("orcl", home, root + "/connect.orcl") +
                                           sid_text("test", home, root + "/connect.test"));
    }
    void TearDown() override
    {
        // googletest calls TearDown after a skipped SetUp too. By then neither root nor saved has
        // been set and the server was never started, so there is nothing to undo.
        if (IsSkipped())
            return;
        server.stop();
        Tree::TearDown();
    }
    // Proxy pieces of one SID through the SBT caller; its output.
    std::string proxy(const std::string &sid, const std::vector<std::string> &pieces)
    {
        // One command line carries the whole session: init with the settings and the SID, a
        // pcbackup step for each piece, then validate, run, commit and end. Standard error is
        // merged in, so a caller that finds no "sbtpcend rc=0" can print the result as the reason.
        std::string cmd = "cd " + root + " && env KRIX_SYSROOT=" + root +
                          " ASAN_OPTIONS=detect_leaks=0 QVR_QXORAPC_STATUS_POLL_MS=0"
                          " QVR_QXORAPC_END_POLL_MS=0 QVR_QXORAPC_LOGICAL_POLL_MS=0"
                          " timeout 120 " SBTCALLER " " KRIXSBT_SO " init "
                          "'init2:QVR_SERVER=localhost,QVR_CLIENT=localhost,QVR_DIRECT_ACCESS=No,"
                          "QVR_DATA_VOLUME_POOL=Default,ORACLE_SID=" +
                          sid + "'";
        for (const std::string &p : pieces) {
            const std::string file = root + "/oradata/" + p + ".dbf";
            // Each file is 64 KiB of the first letter of its piece's name, so orcl_p1 is filled
            // with "o" and test_p1 with "t".
            std::ofstream(file) << std::string(64 * 1024, p[0]);
            cmd += " 'pcbackup:" + p + "=" + file + "'";
        }
        return testutil::run_output(cmd + " pcvalidate pcrun pccommit pcend end 2>&1");
    }
    // Piece name -> save time, from the server's index file.
    std::map<std::string, int64_t> index()
    {
        // A name that occurs twice in the file keeps the save time of the later record, since each
        // assignment replaces the one before.
        std::map<std::string, int64_t> out;
        for (std::string &bytes : frames(server.read_file("indexd/6c6f63616c686f7374.idx"))) {
            // The record starts zeroed because the decoder allocates the strings behind null
            // pointers, and because the free below also runs after a failed decode, when some of
            // the fields may not have been reached.
            idxrec6 r{};
            XDR x{};
            __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
            // The name is copied into the map's own string here, before the record that holds it
            // is freed.
            if (xdr_idxrec6(&x, &r))
                out[r.sr_filename] = r.sr_savetime;
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_idxrec6), &r);
        }
        return out;
    }
    std::string home;
    qvrsimd_test::Proc server;
};

TEST_F(Road, DISABLED_TwoKeysTwoRmanRunsAndTheResultLines)
{
    const std::string o = proxy("orcl", {"orcl_p1", "orcl_p2"});
    // Both sessions must end well before anything is synchronised; otherwise a missing index entry
    // later on would look like a fault of the program under test.
    ASSERT_NE(o.find("sbtpcend rc=0"), std::string::npos) << o;
    const std::string t = proxy("test", {"test_p1"});
    ASSERT_NE(t.find("sbtpcend rc=0"), std::string::npos) << t;
    std::map<std::string, int64_t> idx = index();
    ASSERT_EQ(idx.count("orcl_p1") + idx.count("orcl_p2") + idx.count("test_p1"), 3u);
    const std::string t1 = std::to_string(idx["orcl_p1"]), t2 = std::to_string(idx["orcl_p2"]),
                      t3 = std::to_string(idx["test_p1"]);
    // The verdicts name nothing but the save time, so two pieces saved in the same second could
    // not be told apart in the output.
    ASSERT_NE(t1, t2);

    // The test SID's time goes first so that its key is the first one met, and 12345 belongs to
    // none of the pieces. The verdicts do not follow the order of the arguments: t3 is given first
    // but expected third, and the failed 12345 comes last.
    const Outcome r = run("-s localhost -c localhost " + t3 + " " + t1 + " " + t2 + " 12345");
    EXPECT_EQ(r.status, 0) << r.err << testutil::read_file(root + "/sync.debug");
    EXPECT_EQ(r.out, "krixrmansync: Control: REMOVE_ON_FAILURE\n"
                     "krixrmansync: " +
                         t1 +
                         " successfully deleted\n"
                         "krixrmansync: " +
                         t2 +
                         " successfully deleted\n"
                         "krixrmansync: " +
                         t3 +
                         " successfully deleted\n"
                         "krixrmansync: 12345 catalog deletion failed\n")
        << r.err << testutil::read_file(home + "/rman.record");

    // Two runs in the order of the keys' first save times: test with a
    // catalogue, then orcl without one.
    const std::string rec = testutil::read_file(home + "/rman.record");
    // The search starts at 1 to pass over the command line at the very start of the record, so
    // what it finds is where the second rman run begins.
    const size_t second = rec.find("argv " + home + "/bin/rman", 1);
    ASSERT_NE(second, std::string::npos) << rec;
    // The numbers do not follow time: run2 is the first part of the record, the test SID's run,
    // and run1 the part after it, the run for orcl.
    const std::string run2 = rec.substr(0, second), run1 = rec.substr(second);
    EXPECT_NE(run1.find("argv nocatalog\nargv send\n"), std::string::npos) << run1;
    EXPECT_NE(run1.find("env ORACLE_SID=orcl\n"), std::string::npos);
    EXPECT_NE(run1.find("uid 0\n"), std::string::npos);
    // The names' file carries the SID in its name. Only the start of that name is compared, as the
    // rest is not fixed by this test.
    EXPECT_NE(run1.find("argv 'QVR_ENV=(QVR_SERVER=localhost, QVR_CLIENT=localhost, "
                        "QVR_CATALOG_SYNCH=TRUE, QVR_CATALOG_SYNCH_FILE=" +
                        std::string(find_qvrapps_tmpdir().shown()) + "/qxora_bp_orcl_"),
              std::string::npos)
        << run1;
    // The order matters to RMAN: the connect file is read first, the channel must be allocated
    // before a delete can use it, and it is released after the last one. Both orcl pieces go
    // through this one channel.
    EXPECT_NE(run1.find("script @" + root +
                        "/connect.orcl \nscript allocate channel for delete "
                        "type 'sbt_tape';\nscript change proxy 'orcl_p1' delete;\nscript change "
                        "proxy 'orcl_p2' delete;\nscript release channel;\n"),
              std::string::npos)
        << run1;
    EXPECT_EQ(run2.find("argv nocatalog"), std::string::npos) << run2;
    EXPECT_NE(run2.find("script change proxy 'test_p1' delete;\n"), std::string::npos) << run2;
    // The SBT library deleted nothing and the names' files are gone.
    idx = index();
    EXPECT_EQ(idx.count("orcl_p1") + idx.count("orcl_p2") + idx.count("test_p1"), 3u);
    // grep exits with 1 when nothing matches, which is the result wanted here; "|| true" keeps
    // that from making the command a failed one.
    EXPECT_EQ(testutil::run_output("ls " + std::string(find_qvrapps_tmpdir().shown()) +
                                   " | grep qxora_bp_ || true"),
              "");
    const std::string log = testutil::read_file(root + "/sync.log");
    // The log has to mention the unmatched save time too, with a placeholder in the place of a
    // SID, since there is no piece to take one from.
    EXPECT_NE(log.find("\t<Unknown> 12345: Failed"), std::string::npos) << log;
    EXPECT_NE(log.find("ALERT: Some of the backup pieces may have already been removed"),
              std::string::npos);
    EXPECT_NE(log.find("The QXORA catalog synchronization is complete."), std::string::npos);

    // RMAN failing after one piece: that piece counts, the other fails.
    std::ofstream(home + "/rman.rules") << "removefail 1\n";
    const Outcome f = run("-s localhost -c localhost " + t1 + " " + t2);
    // The exit status stays 0 although one piece failed: a caller has to read the verdict lines to
    // learn which save times are gone.
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "krixrmansync: Control: REMOVE_ON_FAILURE\n"
                     "krixrmansync: " +
                         t1 +
                         " successfully deleted\n"
                         "krixrmansync: " +
                         t2 + " catalog deletion failed\n");
    EXPECT_NE(testutil::read_file(root + "/sync.debug").find("RMAN exited with return code '1'."),
              std::string::npos);

    // An unreadable connect file fails its node only.
    unlink((root + "/connect.test").c_str());
    // The rules file is emptied, or the failure planted for the run before would hit orcl's run as
    // well. The connect file is removed outright, because the super-user reads past permission
    // bits and a mode of 000 would not stop the program.
    std::ofstream(home + "/rman.rules") << "";
    // The node that fails, test, is named first, so the run also shows that orcl's turn still
    // comes after a failure.
    const Outcome u = run("-s localhost -c localhost " + t3 + " " + t1);
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out, "krixrmansync: Control: REMOVE_ON_FAILURE\n"
                     "krixrmansync: " +
                         t1 +
                         " successfully deleted\n"
                         "krixrmansync: " +
                         t3 + " catalog deletion failed\n");

    // A save time that is no number fails the whole run before any RMAN: the
    // save times are said failed, the word that is none is not.
    const Outcome x = run("-s localhost -c localhost " + t1 + " x12");
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.err.find("One of the save times 'x12' is invalid."), std::string::npos) << x.err;
    EXPECT_EQ(x.out, "krixrmansync: Control: REMOVE_ON_FAILURE\nkrixrmansync: " + t1 +
                         " catalog deletion failed\n");
}

// A second run waits for the first one's lock (held here by python3's
// lockf) before it reads QVR_REMOVE_ON_FAILURE.
TEST_F(Road, DISABLED_ASecondRunWaitsForTheLock)
{
    const std::string lock = std::string(find_qvrapps_tmpdir().shown()) + "/qxoracat.lck";
    std::ofstream(lock.c_str()).put(0x0a);
    // Two empty files serve as signals: the holder creates the first once it has the lock, and the
    // test creates the second to make it let go.
    const std::string ready = root + "/locked", go = root + "/go";
    // The holder opens the lock file for appending, which leaves its content alone, and keeps the
    // lock by staying alive; the lock goes when the process ends. The final "&" lets system()
    // return at once while python keeps running.
    const std::string holder = "python3 -c \"import fcntl,os,time\n"
                               "f=open('" +
                               lock +
                               "','a')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                               "open('" +
                               ready +
                               "','w').close()\n"
                               "while not os.path.exists('" +
                               go + "'): time.sleep(0.05)\n\" &";
    ASSERT_EQ(system(holder.c_str()), 0);
    // Up to 1200 waits of 50 ms, so a minute, for the holder to report. Starting the program
    // before that could let it take the lock first.
    for (int i = 0; i < 1200 && access(ready.c_str(), F_OK) != 0; ++i)
        usleep(50 * 1000);
    ASSERT_EQ(access(ready.c_str(), F_OK), 0);
    // Written out here because run() returns only when the program has ended, and this one must be
    // watched while it waits. The exit status goes to its own file after the program is done, so
    // that file's presence tells that the run is over.
    const std::string cmd = "cd " + root + " && env KRIX_SYSROOT=" + root +
                            " QVR_ORACLECAT_LOG_FILE=" + root + "/sync.log" +
                            " QVR_ORACLECAT_DEBUG_FILE=" + root + "/sync.debug" +
                            " timeout 300 " KRIXRMANSYNC " -s localhost -c localhost 12345 >" +
                            root + "/out 2>" + root + "/err; echo $? >" + root + "/rc";
    ASSERT_EQ(system(("(" + cmd + ") &").c_str()), 0);
    const std::string waiting = "qxora_get_lock: Getting a lock on '" + lock + "'.";
    // The debug file is polled until the program says it is trying for the lock. Only after that
    // does the silence checked below mean that it is waiting, and not just that it has yet to
    // start.
    for (int i = 0;
         i < 1200 && testutil::read_file(root + "/sync.debug").find(waiting) == std::string::npos;
         ++i)
        usleep(50 * 1000);
    EXPECT_NE(testutil::read_file(root + "/sync.debug").find(waiting), std::string::npos);
    // Neither the Control line nor an exit status may be there yet. That line shows the value of
    // QVR_REMOVE_ON_FAILURE, so its absence is the sign that the parameter has not been reported
    // before the lock was obtained.
    EXPECT_EQ(testutil::read_file(root + "/out"), "");
    EXPECT_NE(access((root + "/rc").c_str(), F_OK), 0);
    std::ofstream(go.c_str()).put(0x0a);
    // 6000 waits of 50 ms make 300 seconds, the same limit that timeout sets for the program
    // itself.
    for (int i = 0; i < 6000 && access((root + "/rc").c_str(), F_OK) != 0; ++i)
        usleep(50 * 1000);
    // The shell creates the file before echo writes into it, so it can exist and still be empty;
    // the short pause lets the digit arrive.
    usleep(100 * 1000);
    // Once the lock is free the run goes on and fails, since no piece was ever saved under 12345
    // here, but it still prints the Control line and a verdict.
    EXPECT_EQ(testutil::read_file(root + "/rc"), "1\n");
    EXPECT_EQ(testutil::read_file(root + "/out"), "krixrmansync: Control: REMOVE_ON_FAILURE\n"
                                                  "krixrmansync: 12345 catalog deletion failed\n");
    EXPECT_NE(testutil::read_file(root + "/err")
                  .find("ALERT: The save times could not be automatically synchronized"),
              std::string::npos);
}

// krixpieceinfo as the tests run it: its report on standard error.
Outcome pieceinfo(const std::string &root, const std::string &args, const std::string &env)
{
    Outcome r;
    // The order of the redirections counts: 2>&1 first points standard error at the captured
    // output, then > moves standard output alone into the file. The other way round both would
    // land in the file and err would be empty.
    r.err = testutil::run_output("cd " + root + " && env KRIX_SYSROOT=" + root +
                                     " ASAN_OPTIONS=detect_leaks=0 " + env +
                                     " timeout 300 " KRIXPIECEINFO " " + args + " 2>&1 >" + root +
                                     "/stdout",
                                 &r.status);
    r.out = testutil::read_file(root + "/stdout");
    return r;
}

// The pieces' volumes come from the server's volumes procedure (66, else
// 31); with neither the query fails with 24289 and exit 5.
TEST_F(Road, DISABLED_PieceVolumesFromEitherProcedure)
{
    ASSERT_NE(proxy("orcl", {"orcl_p1", "orcl_p2"}).find("sbtpcend rc=0"), std::string::npos);
    const std::map<std::string, int64_t> idx = index();
    const std::string t1 = std::to_string(idx.at("orcl_p1"));
    // The volume line ties two volumes to the save time of orcl_p1. The configuration is replaced
    // while the server runs, here and twice more below, with no restart in between.
    ASSERT_TRUE(server.write_file("masterd.conf",
                                  "mmd localhost\nvolume " + t1 + " 0 VOL.A, VOL.B at node1\n"));
    // One piece that exists and one that does not, in a single call: the unknown name gets its "No
    // volumes found" text and the run still ends with 0.
    Outcome r = pieceinfo(root, "-s localhost -c localhost orcl_p1 nope");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("orcl_p1:\n\tVOL.A (save time " + t1 + ")\n\tVOL.B (save time " + t1 +
                         ")\n \nnope:\nNo volumes found in the media database...continuing.\n"),
              std::string::npos)
        << r.err;
    // The server's own log shows which procedure was called; the report would look alike with
    // either of them.
    EXPECT_NE(server.read_file("masterd.log").find("volumes 66 "), std::string::npos);
    // The server asked is the one -s names, never the local host.
    r = pieceinfo(root, "-s nosuch.invalid -c localhost orcl_p1", "QVR_MMD_RECV_TIMEOUT=5");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.err.find("VOL.A"), std::string::npos) << r.err;
    ASSERT_TRUE(server.write_file("masterd.conf", "mmd localhost\nnoproc 66\n"));
    r = pieceinfo(root, "-s localhost -c localhost orcl_p2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\tstand-in.001 (save time "), std::string::npos) << r.err;
    EXPECT_NE(server.read_file("masterd.log").find("volumes 31 "), std::string::npos);
    ASSERT_TRUE(server.write_file("masterd.conf", "mmd localhost\nnoproc 66\nnoproc 31\n"));
    r = pieceinfo(root, "-s localhost -c localhost orcl_p2");
    // A server that offers neither procedure gives status 5 and its own message, distinct from the
    // 4 expected above for a server that cannot be reached.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("The QX server does not support the qvr_volume() call."),
              std::string::npos)
        << r.err;
}

// One metadata record of many datafiles in three chunks, written as the
// server keeps its index entries; the index returns them out of order.
class DiskBackup : public Road {
protected:
    std::string encoded(int files)
    {
        qxora_backup_metadata md{};
        md.db_name = const_cast<char *>("ORCL");
        md.controlfile = 1;
        // Sized once and never grown, so the next pointers set below, which point from one element
        // to another, stay valid until the encoding is done.
        std::vector<qxora_md_datafile> df(static_cast<size_t>(files));
        std::vector<std::string> names;
        // All names are stored before the second loop takes pointers into them: a push_back that
        // makes the vector grow moves the strings and could leave earlier pointers dangling.
        for (int i = 0; i < files; ++i)
            names.push_back("/u01/oradata/orcl/datafile_with_a_long_name_" + std::to_string(i) +
                            ".dbf");
        for (int i = 0; i < files; ++i) {
            df[i].file_name = names[i].data();
            // The change number follows the index, so file 0 has 1000 and file 249 has 1249, and a
            // line of the report can be matched to its file. Tablespaces alternate between SYSTEM
            // for even files and USERS for odd ones.
            df[i].checkpoint_change = 1000u + static_cast<uint32_t>(i);
            df[i].incr_type = const_cast<char *>("FULL");
            df[i].tablespace = const_cast<char *>(i % 2 ? "USERS" : "SYSTEM");
            df[i].reserved = const_cast<char *>("");
            df[i].next = i + 1 < files ? &df[i + 1] : nullptr;
        }
        md.datafiles = files ? df.data() : nullptr;
        qxora_md_archlog logs[2] = {};
        // The newer log, 500 to 600, heads the list and links to the older one, 400 to 500. The
        // report is expected to show them the other way round, so the list must not already be in
        // order.
        logs[0] = {&logs[1], 1,   const_cast<char *>("/arch/2.arc"),
                   500,      600, const_cast<char *>("")};
        logs[1] = {nullptr, 1, const_cast<char *>("/arch/1.arc"), 400, 500, const_cast<char *>("")};
        md.archlogs = logs;
        vallist_add(&md.pieces, "df-1");
        qxora_backup_metadata_msg msg{QXORA_MD_VERSION, &md};
        // The encoder writes into a fixed buffer and fails when it runs out, so 1 MiB is set aside
        // first and the string is then cut to the position the encoder reached.
        std::string buf(1 << 20, '\0');
        XDR x{};
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        EXPECT_TRUE(xdr_backup_metadata_msg(&x, &msg));
        buf.resize(XDR_GETPOS(&x));
        // Only the list of pieces was allocated by a library call; the rest of the record borrows
        // from local vectors and literals and must not go through an XDR free.
        vallist_free(md.pieces);
        return buf;
    }
    // Index entries appended to the server's file while it is stopped.
    void store(const std::vector<std::pair<std::string, std::string>> &entries, int64_t t)
    {
        // The server is stopped before its file is read and started again only after the new
        // content is in place, so it neither writes to the file in between nor keeps an older view
        // of it.
        server.stop();
        std::string file = server.read_file("indexd/6c6f63616c686f7374.idx");
        for (const auto &[name, bytes] : entries) {
            // The record only borrows the caller's name and bytes, hence the casts and the absence
            // of a free. Encoding reads from them and leaves them unchanged.
            idxrec6 r{};
            r.sr_filename = const_cast<char *>(name.c_str());
            r.sr_savetime = t;
            r.sr_ar = &Default_ar;
            r.sr_appid = 25;  // the name space
            r.sr_catype = 152117251;
            r.sr_cattr.clientattr_len = static_cast<uint32_t>(bytes.size());
            r.sr_cattr.clientattr_val = const_cast<char *>(bytes.data());
            // The chunk's own size plus 64 KiB for the other fields of the record; the string is
            // trimmed to what was really used after encoding.
            std::string out(bytes.size() + 65536, '\0');
            XDR x{};
            __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
            ASSERT_TRUE(xdr_idxrec6(&x, &r));
            out.resize(XDR_GETPOS(&x));
            // The same framing that frames() takes apart: the length, highest byte first, then the
            // record. The swap gives that order on a little-endian host.
            const uint32_t n = __builtin_bswap32(static_cast<uint32_t>(out.size()));
            file += std::string(reinterpret_cast<const char *>(&n), 4) + out;
        }
        ASSERT_TRUE(server.write_file("indexd/6c6f63616c686f7374.idx", file));
        ASSERT_TRUE(server.start({}, 111)) << server.error();
    }
};

TEST_F(DiskBackup, DISABLED_ChunksJoinInOrderAndAMissingOneStopsTheJoin)
{
    const std::string bytes = encoded(250);
    // More than 16384 and at most 24576 bytes, so the record fills two chunks of 8192 and part or
    // all of a third. With another number of files these bounds have to be checked again, since
    // the cuts below assume exactly three.
    ASSERT_GT(bytes.size(), 2u * 8192u);
    ASSERT_LE(bytes.size(), 3u * 8192u);
    // rpcgen's filters read the same record and encode the same bytes.
    std::ofstream(root + "/md.bin", std::ios::binary) << bytes;
    int st = -1;
    const std::string peer = testutil::run_output(ORAMDXDR " msg <" + root + "/md.bin", &st);
    ASSERT_EQ(st, 0) << peer;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The byte is taken as unsigned, because a negative char would give an index outside the
    // digits. A byte of 0xaf becomes "a" from its upper half and "f" from its lower one.
    for (unsigned char c : bytes)
        hex += std::string{digits[c >> 4], digits[c & 15]};
    EXPECT_NE(peer.find("hex=" + hex + "\n"), std::string::npos);
    EXPECT_NE(peer.find("datafile=/u01/oradata/orcl/datafile_with_a_long_name_249.dbf 1249 FULL "
                        "USERS reserved=\n"),
              std::string::npos);
    const std::string c0 = bytes.substr(0, 8192), c1 = bytes.substr(8192, 8192),
                      c2 = bytes.substr(16384);
    // All entries share one save time and the last chunk is stored first, so only the number in
    // angle brackets can tell the program how to join them.
    store({{"RMAN:/backup_metadata_ORCL<2>", c2},
           {"RMAN:/backup_metadata_ORCL<0>", c0},
           {"RMAN:/backup_metadata_ORCL<1>", c1},
           {"RMAN:/backup_metadata", ""}},
          1700000000);
    // The database is given in lower case while the stored names have it in capitals, so a match
    // also shows that the name is converted before the lookup.
    Outcome r = pieceinfo(root, "-s localhost -c localhost -L -D orcl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\tDatabase name: ORCL\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\t\tLevel:FULL,\tSCN:1000,\tName:/u01/oradata/orcl/datafile_with_a_"
                         "long_name_0.dbf,\tTablespace:SYSTEM\n"),
              std::string::npos)
        << r.err.substr(0, 3000);
    EXPECT_NE(r.err.find("\t\tControl file is included.\n"), std::string::npos);
    EXPECT_NE(r.err.find("\t\tThread:1,\tLow SCN:400,\tNext SCN:500\n\t\tThread:1,\tLow "
                         "SCN:500,\tNext SCN:600\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("\t\tdf-1\n"), std::string::npos);
    // Every datafile once, the SYSTEM ones before the USERS ones.
    EXPECT_LT(r.err.find("Tablespace:SYSTEM"), r.err.find("Tablespace:USERS"));
    // The last SYSTEM line comes before the first USERS line, so the two groups do not overlap
    // although the files alternate in the record.
    EXPECT_EQ(r.err.rfind("Tablespace:SYSTEM") < r.err.find("Tablespace:USERS"), true);

    // A later record without its <1>: the join stops after <0> and the
    // record does not decode; nothing of it is printed.
    store({{"RMAN:/backup_metadata_ORCL<0>", c0}, {"RMAN:/backup_metadata_ORCL<2>", c2}},
          1700000100);
    // The time asked for is 100 seconds after the incomplete record and 200 after the whole one.
    // The program must choose the newer one and report that it does not decode, rather than
    // quietly fall back to the older.
    r = pieceinfo(root, "-s localhost -c localhost -L -D orcl -t 1700000200");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("The backup metadata could not be XDR'd."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Database name:"), std::string::npos);
    // The earlier record is still the one valid before the later one.
    r = pieceinfo(root, "-s localhost -c localhost -L -D orcl -t 1700000050");
    EXPECT_NE(r.err.find("\tDatabase name: ORCL\n"), std::string::npos) << r.err;
    // No metadata save file for another database.
    r = pieceinfo(root, "-s localhost -c localhost -L -D other");
    EXPECT_NE(r.err.find(
                  "Could not locate the metadata save file 'RMAN:/backup_metadata_OTHER<0>'"),
              std::string::npos)
        << r.err;
}

// The server frozen, and killed, once the pieces are indexed, with a receive
// deadline of 5 s in the environment: the run ends with 1 within it (the
// index client's rounds and tries are one wait), naming the server and the
// deadline, with the save time reported failed and no RMAN; krixpieceinfo
// fails too, never answering "No volumes found".
TEST_F(Road, DISABLED_AServerGoneOrFrozenFailsTheRunAndDeletesNothing)
{
    ASSERT_NE(proxy("orcl", {"orcl_p1"}).find("sbtpcend rc=0"), std::string::npos);
    const std::string t1 = std::to_string(index().at("orcl_p1"));
    // Frozen comes first because thaw() undoes it. A stopped server is not started again in this
    // loop, so the killed case has to be the last.
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen" : "killed");
        if (frozen)
            ASSERT_TRUE(server.freeze());
        else
            server.stop();
        const auto start = std::chrono::steady_clock::now();
        const std::string deadline = "QVR_MMD_RECV_TIMEOUT=5";
        // Both programs run against the same stopped or frozen server, and a frozen one is thawed
        // only after the second has ended.
        const Outcome r = run("-s localhost -c localhost " + t1, deadline);
        const Outcome v = pieceinfo(root, "-s localhost -c localhost orcl_p1", deadline);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (frozen)
            server.thaw();
        // The piece's volumes: the lookup's failure (4), never "No volumes found".
        EXPECT_EQ(v.status, 4) << v.err;
        EXPECT_EQ(v.err.find("No volumes found"), std::string::npos) << v.err;
        EXPECT_EQ(v.err.find("(save time"), std::string::npos) << v.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("successfully deleted"), std::string::npos) << r.out;
        // Its verdict all the same, for the check program.
        EXPECT_NE(r.out.find("krixrmansync: " + t1 + " catalog deletion failed\n"),
                  std::string::npos)
            << r.out;
        // Either place will do for the server's name, the program's standard error or its log, so
        // the two are searched as one text.
        EXPECT_NE((r.err + testutil::read_file(root + "/sync.log")).find("localhost"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(testutil::read_file(home + "/rman.record"), "") << "RMAN ran without the index";
        EXPECT_NE(r.err.find("no more tries within the receive deadline (5 s)"), std::string::npos)
            << r.err << " after " << seconds << " s";
    }
}

TEST(RmanSyncPrivate, All)
{
    // In a googletest filter everything after the dash is left out: this runs the disabled tests
    // of both fixtures except the one that waits for its deadlines. Inside the private run the
    // check in Road::SetUp lets them go ahead.
    qvrsimd_test::expect_private_run_passes(
        "Road.DISABLED_*:DiskBackup.DISABLED_*:-Road.DISABLED_AServerGone*");
}

// Apart: its four runs wait out their deadlines.
TEST(RmanSyncPrivate, ServerTrouble)
{
    // A new disabled test of Road whose name begins with AServerGone would be run here and not by
    // the test above, as both filters share that prefix.
    qvrsimd_test::expect_private_run_passes("Road.DISABLED_AServerGone*");
}

}  // namespace rmansync_test
