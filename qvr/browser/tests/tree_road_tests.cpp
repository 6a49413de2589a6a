// Whole file trees through the save program and the recover program against
// the stand-in server: the awkward tree of awkward_tree.py saved in one stream
// and in four, recovered relocated and compared entry by entry; recovered again
// over itself (-i N, Y and R); a save that cannot save an entry ending failed;
// a scheduled full and incremental save, recovered to each one's time; the
// directories above a later save of a subdirectory; a stored byte flipped in
// one file's data, which fails that file alone; and a mounted file system
// saved and recovered by its mount point. A file that changed size while it
// was saved (TreeChange). The faults of a recover over a live tree
// (TreeFault): a damaged copy, a killed server, a cut stream and a full disk
// in one stream and in three, changed records, missing files and a name that
// holds a line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/jobd.h"
#include "testbed/qvrsimd/masterd.h"
#include "testbed/qvrsimd/rmsvc.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/asm_fixture.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

const std::string Awkward = std::string(KRIX_TEST_SRCDIR) + "/awkward_tree.py";

std::string shell(const std::string &cmd, int *status = nullptr)
{
    return testutil::run_output(cmd, status);
}

// The names of the records of a stored save stream (one save call), in order;
// in *end (when given) where its end header begins.
std::vector<std::string> record_names(std::string stream, size_t *end = nullptr)
{
    std::vector<std::string> out;
    svsess_t sess{};
    sess.sv_asmt = get_asm_t_varp();
    __qjmo_xdrmem_create(&sess.sv_xdr, stream.data(), static_cast<int>(stream.size()), XDR_DECODE);
    for (;;) {
        sfhead h{};
        if (end)
            *end = XDR_GETPOS(&sess.sv_xdr);
        if (!xdr_sfhead(&sess.sv_xdr, &h)) {
            xdr_sfhead(&__xdr, &h);
            ADD_FAILURE() << "the stream does not decode after " << out.size() << " records";
            break;
        }
        const bool more = h.sf_more;
        if (more)
            out.emplace_back(h.sf_saverec.sr_filename ? h.sf_saverec.sr_filename : "");
        const int consumed = more ? recover_consume(&sess, &h) : 1;
        xdr_sfhead(&__xdr, &h);
        if (!more || !consumed)
            break;
    }
    return out;
}

// The stand-in on this network's port mapper (port 111: the programs find it
// there) and a directory of the test's own.
struct TreeRoad : ::testing::Test {
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside TreeRoadPrivate only";
        static const bool installed = [] {
            asm_layer_install();
            return true;
        }();
        (void)installed;
        // The recover program speaks as the module's application (its key all zeros).
        ASSERT_TRUE(server.proc.write_file("appkey.56", std::string(32, '\0')));
        // A save's record stays open across its walk.
        ASSERT_TRUE(server.start(111, {"--record-timeout", "0"})) << server.error();
    }

    // The programs' product root (logs, temporary files) is the test's own.
    // The save program with these words, as a director starts it, its output in *said.
    int save(const std::string &words, std::string *said, const std::string &env = "")
    {
        int status = -1;
        *said = shell("cd '" + tmp.path + "' && QVR_DIR_PATH='" + product.path +
                          "' KRIX_SAVE_TEST_APPID=43 KRIX_SAVE_TEST_NO_IMMEDIATE=1 " + env +
                          " " SAVE_PROG " -s localhost -c localhost -a DIRECT_ACCESS=No -L -x " +
                          words + " 2>&1",
                      &status);
        return status;
    }
    // The recover program with these words, answering its question with yes.
    int recover(const std::string &words, std::string *said)
    {
        return recover_with(words, said, "");
    }
    // The same with env (NAME=value words) in its environment.
    int recover_with(const std::string &words, std::string *said, const std::string &env)
    {
        int status = -1;
        *said = shell("cd '" + tmp.path + "' && echo y | " + env + "QVR_DIR_PATH='" + product.path +
                          "' " RECOVER_PROGRAM " -s localhost -c localhost " + words + " 2>&1",
                      &status);
        return status;
    }
    // The tree below dir as awkward_tree.py lists it; clamp: its times as the
    // save's 32-bit records hold them.
    static std::string listing(const std::string &dir, bool clamp = false)
    {
        return shell("/usr/bin/python3 '" + Awkward + "' list '" + dir + "'" +
                     (clamp ? " --clamp32" : ""));
    }
    // The save sets at the media daemon in start order: number and save time.
    std::vector<std::pair<std::string, int64_t>> save_sets()
    {
        std::vector<std::pair<std::string, int64_t>> out;
        std::istringstream log(server.proc.read_file(QVRSIMD_MMD_LOG));
        for (std::string line; std::getline(log, line);) {
            std::istringstream w(line);
            std::string ss, n, dash;
            long long when = 0;
            if (w >> ss >> n >> dash >> when && ss == "ss" && n != "0")
                out.emplace_back(n, when);
        }
        return out;
    }
    // The last job's completion attributes as the job daemon holds them.
    std::string last_completion()
    {
        const std::string log = server.proc.read_file(QVRSIMD_JOBD_LOG);
        const size_t at = log.rfind("attrs=completed savetime=");
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }
    // The save time the last job completed with (the latest of its save sets').
    int64_t completed_savetime()
    {
        std::istringstream in(last_completion());
        int64_t latest = 0;
        for (std::string item; std::getline(in, item, ';');) {
            const size_t eq = item.find("completed savetime=");
            if (eq != std::string::npos)
                latest = std::max<int64_t>(latest, std::stoll(item.substr(eq + 19)));
        }
        return latest;
    }

    // The awkward tree saved with streams, recovered relocated into dest and
    // compared entry by entry, its times as the records hold them.
    void save_recover_compare(const std::string &streams)
    {
        ASSERT_EQ(shell("/usr/bin/python3 '" + Awkward + "' make '" + root + "' && echo made"),
                  "made\n");
        const std::string before = listing(root);
        std::string said;
        ASSERT_EQ(save("-N awkward " + streams + " '" + root + "'", &said), 0) << said;
        EXPECT_NE(said.find("The backup of save set 'awkward' succeeded."), std::string::npos)
            << said;
        EXPECT_NE(last_completion().find(";completion status=succeeded;"), std::string::npos)
            << last_completion();
        // Nothing was left out: no entry that could not be reached below PATH_MAX,
        // no directive file that could not be opened, no link that could not be read.
        for (const char *left : {"127979:", "87716:", "87482:", "127940:"})
            EXPECT_EQ(said.find(left), std::string::npos) << left << "\n" << said;
        // A time the record cannot hold is said, never wrapped.
        for (const char *name : {"times/t-2038-first: its modification time 2147483648",
                                 "times/t-2261: its modification time 9200000000",
                                 "times/dir-2106/: its modification time 4294967303",
                                 "below/leaf: its modification time 2147483653"})
            EXPECT_NE(said.find(std::string(name) + " cannot be saved; saved as 2147483647"),
                      std::string::npos)
                << name;
        ASSERT_EQ(recover("-a -d '" + dest + "' '" + root + "'", &said), 0) << said;
        EXPECT_EQ(listing(root, true), listing(dest + "/tree")) << said;
        // Nothing was written outside the destination: the tree itself is as it was.
        EXPECT_EQ(listing(root), before);
        EXPECT_EQ(shell("ls -A '" + tmp.path + "'"), "dest\ntree\n");
    }

    resdbt::Tree tree;
    resdbt::StandIn server;
    struct Tmp {
        std::string path = testutil::make_real_temp_dir("treeroad");
        ~Tmp() { testutil::remove_tree(path); }
    } tmp, product;
    std::string root = tmp.path + "/tree", dest = tmp.path + "/dest";
};

TEST_F(TreeRoad, DISABLED_OneStreamBringsBackTheAwkwardTree)
{
    save_recover_compare("");
}

// The scout reports names deeper than PATH_MAX; the emitters reach them below
// an open parent, their directive files too.
TEST_F(TreeRoad, DISABLED_FourStreamsBringBackTheAwkwardTree)
{
    save_recover_compare("-M 4");
    EXPECT_EQ(save_sets().size(), 4u);
}

// A four-stream save of a directory whose saved mode refuses writes (0555,
// another owner, a default ACL, an attribute, an old time; a deeper one 0500),
// served with the save set that carries the directories' records first, so
// that the files of the three others come after those records, and recovered
// by a run that the saved mode binds as any user (no DAC override): each
// directory stays the run's own until every file below it is in, then comes
// back as saved, and its files inherit nothing from it.
TEST_F(TreeRoad, DISABLED_AClosedDirectoryTakesTheFilesOfEveryLaterSaveSet)
{
    ASSERT_EQ(shell("mkdir -p '" + root + "/closed/inner' && cd '" + root +
                    "/closed' && for i in $(seq 100 219); do head -c $((i * 37)) /dev/urandom "
                    "> f$i; done && for i in 1 2 3 4 5 6; do echo $i > inner/g$i; done && "
                    "setfacl -d -m u:1234:rwx,o::- . && /usr/bin/python3 -c \"import os; "
                    "os.setxattr('.', 'user.dir', b'closed')\" && chown 4321:8765 inner && "
                    "chmod 0500 inner && touch -d '2002-03-04 05:06:07' inner && cd .. && "
                    "chown 1234:5678 closed && chmod 0555 closed && "
                    "touch -d '2001-02-03 04:05:06' closed && echo made"),
              "made\n");
    const std::string before = listing(root);
    std::string said;
    ASSERT_EQ(save("-N closed -M 4 '" + root + "'", &said), 0) << said;
    const auto sets = save_sets();
    ASSERT_EQ(sets.size(), 4u);
    // One stream of the four save sets, the one with the directories' records
    // first, the others' files behind it (one end header, the last).
    std::string first, rest;
    int with_dirs = 0, with_files = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        const std::string stored = server.proc.read_file("mmd.stream." + sets[i].first);
        size_t end = 0;
        const std::vector<std::string> names = record_names(stored, &end);
        ASSERT_GT(end, 0u);
        const bool dirs = std::find(names.begin(), names.end(), root + "/closed/") != names.end() &&
                          std::find(names.begin(), names.end(), root + "/closed/inner/") !=
                              names.end();
        with_dirs += dirs;
        with_files += !dirs && !names.empty();
        (dirs ? first : rest) += stored.substr(0, end);
        if (i + 1 == sets.size())
            rest += stored.substr(end);
    }
    ASSERT_EQ(with_dirs, 1);
    ASSERT_EQ(with_files, 3) << "every save set carries files of the directory";
    ASSERT_TRUE(server.proc.write_file("primary-first.stream", first + rest));
    ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "recover 1 primary-first.stream\n"));
    int status = -1;
    said = shell("cd '" + tmp.path + "' && echo y | QVR_DIR_PATH='" + product.path +
                     "' setpriv --bounding-set=-dac_override,-dac_read_search " RECOVER_PROGRAM
                     " -s localhost -c localhost -a -d '" +
                     dest + "' '" + root + "' 2>&1",
                 &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(listing(root, true), listing(dest + "/tree")) << said;
    EXPECT_EQ(listing(root), before);
}

// Recovered again over the tree it made: names that exist are skipped (-i N),
// overwritten (-i Y) or kept beside a renamed copy (-i R), whatever their
// length; a renamed file's later names are linked to the renamed copy.
TEST_F(TreeRoad, DISABLED_RecoveringOverTheTreeReachesEveryName)
{
    ASSERT_NO_FATAL_FAILURE(save_recover_compare(""));
    const std::string got = dest + "/tree";
    const std::string deep = shell("cd '" + got + "' && find deep -name tiny -printf %p");
    ASSERT_NE(deep, "");
    // A command in the directory of rel below the recovered tree, reached one
    // component at a time (deeper than PATH_MAX a cd of the whole name fails).
    auto in_dir_of = [&](const std::string &rel, const std::string &cmd) {
        const size_t cut = rel.rfind('/');
        const std::string dir = cut == std::string::npos ? "." : rel.substr(0, cut);
        const std::string leaf = rel.substr(cut == std::string::npos ? 0 : cut + 1);
        return shell("/usr/bin/python3 -c 'import os, sys\n"
                     "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                     "for c in sys.argv[2].split(\"/\"): fd = os.open(c, os.O_RDONLY, dir_fd=fd)\n"
                     "os.fchdir(fd)\n"
                     "os.execvp(\"sh\", [\"sh\", \"-c\", sys.argv[3]])' '" +
                     got + "' '" + dir + "' 'f=\"" + leaf + "\"; " + cmd + "'");
    };
    auto put = [&](const std::string &rel, const std::string &text) {
        ASSERT_EQ(in_dir_of(rel, "printf %s \"" + text + "\" > \"$f\" && echo put"), "put\n")
            << rel;
    };
    auto text_of = [&](const std::string &rel) { return in_dir_of(rel, "cat \"$f\""); };
    auto inode = [&](const std::string &rel) { return in_dir_of(rel, "stat -c %i \"$f\""); };
    put("links/target", "changed");
    put(deep, "changed");
    std::string said;
    EXPECT_EQ(recover("-a -i N -d '" + dest + "' '" + root + "'", &said), 0) << said;
    EXPECT_EQ(said.find("File exists"), std::string::npos) << said;
    EXPECT_EQ(text_of("links/target"), "changed");
    EXPECT_EQ(text_of(deep), "changed");

    EXPECT_EQ(recover("-a -i Y -d '" + dest + "' '" + root + "'", &said), 0) << said;
    EXPECT_EQ(listing(root, true), listing(got)) << said;

    put("links/target", "changed");
    // Every name gets its renamed copy but the one of 255 bytes, which has no
    // room for the suffix: that failure is the run's.
    EXPECT_NE(recover("-a -i R -d '" + dest + "' '" + root + "'", &said), 0) << said;
    EXPECT_NE(said.find("Recover errors with 1 file(s)"), std::string::npos) << said;
    EXPECT_NE(said.find("Failed to create ./tree/names/" + std::string(255, 'n')),
              std::string::npos)
        << said;
    EXPECT_EQ(text_of("links/target"), "changed");
    EXPECT_EQ(text_of("links/target.R"), shell("cat '" + root + "/links/target'"));
    for (const char *later : {"links/hl-a.R", "links/sub/hl-c.R"})
        EXPECT_EQ(inode(later), inode("links/target.R")) << later;
    EXPECT_EQ(inode("links/symhl-a.R"), inode("links/symhl-b.R"));
    const std::string deep_dir = deep.substr(0, deep.rfind('/') + 1);
    EXPECT_EQ(inode(deep_dir + "file-2.R"), inode(deep_dir + "file.R"));
    EXPECT_EQ(text_of(deep_dir + "tiny.R"), "t");
}

// Recovered over files that exist with no answer given and no terminal to ask
// (a session of its own, as cron runs it): each one is kept, named with what
// was done, and counted as not recovered; -i N keeps them as asked and -f
// overwrites them, each run ending well. A staging pool (-l) is said unused.
TEST_F(TreeRoad, DISABLED_FilesKeptWithoutATerminalAreNotRecovered)
{
    ASSERT_EQ(shell("mkdir -p '" + root + "/sub' && cd '" + root +
                    "' && echo one > a && echo two > sub/b && echo three > c && echo made"),
              "made\n");
    std::string said;
    ASSERT_EQ(save("-N kept '" + root + "'", &said), 0) << said;
    const std::string got = dest + "/tree";
    ASSERT_EQ(shell("mkdir -p '" + got + "/sub' && cd '" + got +
                    "' && echo old > a && echo old > sub/b && echo old > c && echo made"),
              "made\n");
    auto unattended = [&](const std::string &words) {
        int status = -1;
        said = shell("cd '" + tmp.path + "' && echo y | QVR_DIR_PATH='" + product.path +
                         "' setsid -w " RECOVER_PROGRAM " -s localhost -c localhost " + words +
                         " -a -d '" + dest + "' '" + root + "' 2>&1",
                     &status);
        return status;
    };
    EXPECT_EQ(unattended(""), 254) << said;
    for (const char *name : {"./tree/a", "./tree/sub/b", "./tree/c"})
        EXPECT_NE(said.find(
                      std::string(name) +
                      ": kept: no terminal to ask; -f overwrites, -i N keeps without asking\n"),
                  std::string::npos)
            << name << "\n"
            << said;
    EXPECT_NE(said.find("Recover errors with 3 file(s)"), std::string::npos) << said;
    EXPECT_EQ(said.find("The recovery completed successfully"), std::string::npos) << said;
    // The terminal that is not there is said once, and each file on its own.
    const std::string no_tty = "4838:recover: cannot open /dev/tty\n";
    EXPECT_NE(said.find(no_tty), std::string::npos) << said;
    EXPECT_EQ(said.find(no_tty), said.rfind(no_tty)) << said;
    EXPECT_EQ(said.find("./tree/a: kept:"), said.rfind("./tree/a: kept:")) << said;
    EXPECT_EQ(shell("cat '" + got + "/a' '" + got + "/sub/b' '" + got + "/c'"), "old\nold\nold\n");

    // A staging pool goes unused here, and the run says so.
    EXPECT_EQ(unattended("-i N -l disks"), 0) << said;
    EXPECT_EQ(said.find("kept:"), std::string::npos) << said;
    EXPECT_NE(said.find("Ignoring '-l disks': only block-based save sets named by -S are staged\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(shell("cat '" + got + "/a' '" + got + "/sub/b'"), "old\nold\n");
    EXPECT_EQ(unattended("-f"), 0) << said;
    EXPECT_EQ(shell("cat '" + got + "/a' '" + got + "/sub/b'"), "one\ntwo\n");
}

// What a recover cannot write is named by its path from the destination: a
// directory that stands where a file goes, a directory that cannot be made
// (on a file system mounted read-only).
TEST_F(TreeRoad, DISABLED_WhatCannotBeWrittenIsNamedFromTheDestination)
{
    ASSERT_EQ(shell("mkdir -p '" + root + "/sub/c' && echo f > '" + root + "/f' && echo g > '" +
                    root + "/sub/c/g' && echo made"),
              "made\n");
    std::string said;
    ASSERT_EQ(save("-N named '" + root + "'", &said), 0) << said;
    const std::string got = dest + "/tree";
    ASSERT_EQ(shell("mkdir -p '" + got + "/f' '" + got + "/sub' && echo kept > '" + got +
                    "/f/inside' && mount -t tmpfs -o ro named '" + got + "/sub' && echo made"),
              "made\n");
    struct Unmount {
        std::string at;
        ~Unmount() { shell("umount -l '" + at + "'"); }
    } unmount{got + "/sub"};
    for (const char *words : {"-f", "-q -f"}) {
        SCOPED_TRACE(words);
        EXPECT_EQ(recover(std::string(words) + " -a -d '" + dest + "' '" + root + "'", &said), 254)
            << said;
        EXPECT_NE(said.find("5027:recover: ./tree/f: cannot overwrite directory with a file\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("43701:recover: Failed to create directory ./tree/sub/c: Read-only "
                            "file system\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(testutil::read_file(got + "/f/inside"), "kept\n");
    }
}

// The server killed while a save writes: the failure is said on a line of
// its own and is the run's last line, and no signal is named, none came.
// Over two streams the stream that lost it says so last in its own lines,
// and the director's last line says its own connection went too.
void killed_mid_save(TreeRoad &road, const std::string &streams)
{
    // Far more than the connection holds in flight past the record it dies at.
    ASSERT_EQ(shell("mkdir -p '" + road.root + "' && head -c 64000000 /dev/urandom > '" +
                    road.root + "/big' && echo made"),
              "made\n");
    ASSERT_TRUE(road.server.proc.write_file(QVRSIMD_MMD_CONF, "dieafter 1\n"));
    std::string said;
    EXPECT_NE(road.save("-N killed " + streams + "'" + road.root + "'", &said), 0) << said;
    const std::string lost = "The data connection to qvrmmd on host 'localhost' failed: connection "
                             "lost (";
    const std::string why = "The connection to the Corvane server or storage node was lost before "
                            "the save operation completed: ";
    const size_t at = said.find(lost);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("Quit signal received"), std::string::npos) << said;
    EXPECT_EQ(said.find("The backup of save set 'killed' succeeded."), std::string::npos) << said;
    // Each message on its line: the failure's ends with its cause.
    const size_t end = said.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(said[end - 1], ')') << said;
    std::istringstream in(said);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            last = line;
    if (streams.empty()) {
        // (A server that dies only as the session closes leaves nothing to close.)
        const std::string closed = "Unable to complete the backup.";
        EXPECT_EQ(said.find(closed), said.rfind(closed)) << "closed once at most: " << said;
        EXPECT_NE(last.find(why + lost), std::string::npos) << said;
        return;
    }
    EXPECT_NE(said.find(why + lost), std::string::npos) << said;
    EXPECT_NE(last.find(why), std::string::npos) << said;
    EXPECT_NE(said.find("save: backup of save set " + road.root + " is unsuccessful."),
              std::string::npos)
        << said;
}

TEST_F(TreeRoad, DISABLED_AServerKilledMidSaveEndsSayingWhy)
{
    killed_mid_save(*this, "");
}

TEST_F(TreeRoad, DISABLED_AServerKilledMidParallelSaveEndsSayingWhy)
{
    killed_mid_save(*this, "-M 2 ");
}

// A save whose only path does not exist says so and closes its steps as
// failed, in one stream and in two.
TEST_F(TreeRoad, DISABLED_ASaveOfAMissingPathClosesItsSteps)
{
    for (const std::string streams : {"", "-M 2 "}) {
        SCOPED_TRACE(streams);
        std::string said;
        EXPECT_EQ(save("-N gone " + streams + "'" + tmp.path + "/nosuch'", &said), 1) << said;
        EXPECT_NE(said.find("87651:"), std::string::npos) << said;
        EXPECT_EQ(said.find("succeeded"), std::string::npos) << said;
        std::istringstream in(said);
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                last = line;
        EXPECT_NE(last.find(": Step (3 of 7) for PID-"), std::string::npos) << said;
        EXPECT_NE(last.find(": Unable to complete the backup."), std::string::npos) << said;
    }
    // A command line refused before the run starts has no steps to close.
    std::string said;
    EXPECT_NE(save("-Z '" + root + "'", &said), 0) << said;
    EXPECT_EQ(said.find("Step ("), std::string::npos) << said;
}

// A directory the save may not enter (the capabilities that would let root in
// dropped): the run reports it at severity 50 and ends failed, in one stream
// and in two, never saying it succeeded.
TEST_F(TreeRoad, DISABLED_AnEntryThatCannotBeSavedFailsTheRun)
{
    ASSERT_EQ(shell("setpriv --help >/dev/null 2>&1 && echo yes"), "yes\n");
    for (const std::string streams : {"", "-M 2"}) {
        SCOPED_TRACE(streams);
        const std::string dir = tmp.path + "/locked" + std::to_string(streams.size());
        ASSERT_EQ(shell("mkdir -p '" + dir + "/open' '" + dir + "/shut/in' && echo a > '" + dir +
                        "/open/f' && echo b > '" + dir + "/shut/in/g' && chmod 0 '" + dir +
                        "/shut' && echo made"),
                  "made\n");
        std::string said;
        const int status = save("-N locked " + streams + " '" + dir + "'", &said,
                                "setpriv --inh-caps=-dac_override,-dac_read_search "
                                "--bounding-set=-dac_override,-dac_read_search");
        EXPECT_NE(status, 0) << said;
        EXPECT_NE(said.find("127940:"), std::string::npos) << said;
        EXPECT_EQ(said.find("The backup of save set 'locked' succeeded."), std::string::npos)
            << said;
        EXPECT_NE(last_completion().find(";completion severity=50;completion status=failed;"),
                  std::string::npos)
            << last_completion();
        if (streams.empty())
            EXPECT_EQ(said.find("Backup has succeeded"), std::string::npos) << said;
        else
            EXPECT_NE(said.find("save: backup of save set " + dir + " is unsuccessful."),
                      std::string::npos)
                << said;
        shell("chmod 700 '" + dir + "/shut'");
    }
}

// A scheduled full and incremental over two streams: -l is honoured, the
// incremental's streams hold only the changed and the added file (and the
// directories above them), and a recover to each save's time gives the tree
// of that time, without the deleted file after the incremental.
TEST_F(TreeRoad, DISABLED_IncrementalHoldsTheChangesAndRecoversToEachTime)
{
    ASSERT_EQ(shell("mkdir -p '" + root + "/a' '" + root + "/b' && for f in 1 2 3; do echo $f > '" +
                    root + "'/a/f$f; echo $f > '" + root + "'/b/g$f; done && echo made"),
              "made\n");
    // Save times have whole seconds: each step starts in a later one.
    auto next_second = [](int64_t after) {
        while (static_cast<int64_t>(std::time(nullptr)) <= after)
            usleep(20000);
    };
    next_second(std::time(nullptr));
    std::string said;
    const std::string words = "-M 2 '" + root + "'";
    ASSERT_EQ(save("-l full " + words, &said, "QVR_MAST=1"), 0) << said;
    const auto full = save_sets();
    ASSERT_EQ(full.size(), 2u);
    const int64_t full_time = completed_savetime();
    const std::string at_full = listing(root);
    next_second(full_time);
    ASSERT_EQ(shell("cd '" + root +
                    "' && echo changed >> a/f1 && rm a/f2 && echo new > b/new && "
                    "echo done"),
              "done\n");
    next_second(std::time(nullptr));
    ASSERT_EQ(save("-l incr " + words, &said, "QVR_MAST=1"), 0) << said;
    EXPECT_EQ(said.find("Option '-l' is ignored"), std::string::npos) << said;
    EXPECT_EQ(said.find("promote"), std::string::npos) << said;
    EXPECT_NE(said.find("parallel save streams summary"), std::string::npos) << said;
    EXPECT_NE(said.find(root + " level=incr,"), std::string::npos) << said;
    const int64_t incr_time = completed_savetime();
    const auto all = save_sets();
    ASSERT_EQ(all.size(), 4u);
    std::set<std::string> files;
    for (size_t i = full.size(); i < all.size(); ++i)
        for (const std::string &name :
             record_names(server.proc.read_file("mmd.stream." + all[i].first)))
            if (!name.empty() && name.back() != '/')
                files.insert(name);
    EXPECT_EQ(files, (std::set<std::string>{root + "/a/f1", root + "/b/new"}));

    auto at = [](int64_t when) {
        return shell("date -d @" + std::to_string(when) + " '+%m/%d/%Y %H:%M:%S' | tr -d '\\n'");
    };
    const std::string now = listing(root);
    for (const auto &[when, want, into] : {std::tuple{incr_time, now, dest + "/incr"},
                                           std::tuple{full_time, at_full, dest + "/full"}}) {
        ASSERT_EQ(recover("-a -d '" + into + "' -t '" + at(when) + "' '" + root + "'", &said), 0)
            << said;
        EXPECT_EQ(listing(into + "/tree"), want) << said;
    }
}

// A later save of a subdirectory writes each directory above it as a record
// of its own, behind an end header of the save set's stream. After a save of
// the tree and one of tree/a/b, in one stream and in four, tree and tree/a
// come back with the mode, owner and times of the newest save at or before
// the browse time: relocated, to the first save's time and in place; and a
// save-set recover of the later save brings them back from its whole stream.
TEST_F(TreeRoad, DISABLED_TheDirectoriesAboveALaterSmallerSaveComeBackAsSaved)
{
    auto next_second = [](int64_t after) {
        while (static_cast<int64_t>(std::time(nullptr)) <= after)
            usleep(20000);
    };
    auto stat_of = [&](const std::string &dir) {
        return shell("cd '" + dir +
                     "' && stat -c '%n %a %u:%g %Y' tree tree/a tree/a/b tree/a/b/x");
    };
    auto at = [](int64_t when) {
        return shell("date -d @" + std::to_string(when) + " '+%m/%d/%Y %H:%M:%S' | tr -d '\\n'");
    };
    server.put(reslist_new(nullptr, resdbt::attrs_of("QVR client", {{"name", "localhost"}})));
    for (const std::string streams : {"", "-M 4"}) {
        SCOPED_TRACE(streams);
        shell("rm -rf '" + root + "' '" + dest + "'");
        ASSERT_EQ(shell("mkdir -p '" + root + "/a/b' && echo x > '" + root + "/a/b/x' && cd '" +
                        root + "' && chown 1001:1002 . a && chmod 0750 . && chmod 0705 a && " +
                        "touch -d '2020-02-02 02:02:02' a && touch -d '2020-02-02 03:03:03' . " +
                        "&& echo made"),
                  "made\n");
        next_second(std::time(nullptr));
        std::string said;
        ASSERT_EQ(save("-N anc1 " + streams + " '" + root + "'", &said), 0) << said;
        const int64_t first = completed_savetime();
        const std::string at_first = stat_of(tmp.path);
        ASSERT_EQ(shell("cd '" + root + "' && chmod 0755 . && chmod 0711 a && chown 1003 a && " +
                        "touch -d '2021-01-01 01:01:01' . a && echo changed"),
                  "changed\n");
        const std::string at_second = stat_of(tmp.path);
        next_second(first);
        ASSERT_EQ(save("-N anc2 " + streams + " '" + root + "/a/b'", &said), 0) << said;
        const int64_t second = completed_savetime();
        EXPECT_EQ(recover("-a -d '" + dest + "' '" + root + "'", &said), 0) << said;
        EXPECT_EQ(said.find("Didn't recover"), std::string::npos) << said;
        EXPECT_EQ(stat_of(dest), at_second) << said;
        // The server was asked for the later save's entries alone, each at its
        // index offset (OFFSET-LENGTH), and served just those bytes (FROM-TO).
        if (streams.empty()) {
            const std::string master = server.proc.read_file(QVRSIMD_MASTERD_LOG);
            const size_t at_ranges = master.rfind(" ranges=");
            ASSERT_NE(at_ranges, std::string::npos) << master;
            std::istringstream asked(
                master.substr(at_ranges + 8, master.find('\n', at_ranges) - at_ranges - 8));
            std::string served;
            for (std::string range; std::getline(asked, range, ',');) {
                const uint64_t offset = std::stoull(range),
                               length = std::stoull(range.substr(range.find('-') + 1));
                served += " " + std::to_string(offset) + "-" + std::to_string(offset + length);
            }
            const std::string mmd = server.proc.read_file(QVRSIMD_MMD_LOG);
            const size_t part = mmd.rfind("\npart ");
            ASSERT_NE(part, std::string::npos) << mmd;
            const std::string line = mmd.substr(part + 1, mmd.find('\n', part + 1) - part - 1);
            EXPECT_EQ(line.substr(line.find(" 1/1") + 4), served + " end") << master << mmd;
            EXPECT_EQ(std::count(served.begin(), served.end(), ' '), 3) << served;
        }
        shell("rm -rf '" + dest + "'");
        EXPECT_EQ(recover("-a -t '" + at(first) + "' -d '" + dest + "' '" + root + "'", &said), 0)
            << said;
        EXPECT_EQ(stat_of(dest), at_first) << said;
        shell("rm -rf '" + root + "'");
        EXPECT_EQ(recover("-a '" + root + "'", &said), 0) << said;
        EXPECT_EQ(stat_of(tmp.path), at_second) << said;
        if (!streams.empty())
            continue;
        // By the later save's id, relocated (in place it would set the
        // machine's own directories above the test's).
        mmdb_server("localhost");
        mmdb_control(1);
        ss_t *ss = fetchss_time("localhost", second, 0);
        ASSERT_NE(ss, nullptr);
        char id[64];
        const std::string ssid = qjui_to_strn(&ss->ss_ssid, id, sizeof id, 0);
        ss_rec_free(ss);
        mmdb_control(0);
        shell("rm -rf '" + dest + "'");
        int status = -1;
        said = shell("cd '" + tmp.path + "' && echo y | QVR_DIR_PATH='" + product.path +
                         "' " RECOVER_PROGRAM " -s localhost -S " + ssid + " -d '" + dest +
                         "' 2>&1",
                     &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(stat_of(dest + tmp.path), at_second) << said;
    }
}

// A file that changed size while it was saved: the stand-in stops once the
// save has read the file's status and sent its first bytes, the file grows
// or is cut short, the stand-in goes on. The save warns and succeeds; the
// recover brings back the bytes the save stored, says by how much the file
// changed and counts it failed; in one stream and in four.
struct TreeChange : TreeRoad {
    // Whether the process is stopped (its state in /proc is "T").
    static bool stopped(pid_t pid)
    {
        const std::string stat = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 3, ") T") == 0;
    }
};

TEST_F(TreeChange, DISABLED_AFileThatChangedSizeWhileSavedComesBackAsStored)
{
    struct Row {
        const char *name, *streams;
        bool grow;
    } rows[] = {{"grown, one stream", "", true},
                {"cut short, one stream", "", false},
                {"grown, four streams", "-M 4", true},
                {"cut short, four streams", "-M 4", false}};
    unsigned n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string leaf = "g" + std::to_string(n++), from = tmp.path + "/" + leaf;
        const std::string file = from + "/log";
        // More than a stopped reader's loopback buffers take in: the save is
        // inside the file when the stand-in stops.
        const std::string marker = "first-bytes-of-" + leaf;
        std::string bytes = marker + asmtest::noise(48 << 20, n);
        ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
        asmtest::put(file, bytes);
        asmtest::put(from + "/small", "small\n");
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, "freezeondata " + marker + "\n"));
        const size_t log_at = server.proc.read_file(QVRSIMD_MMD_LOG).size();
        std::string said;
        int status = -1;
        std::thread saving([&] {
            status = save("-N size " + std::string(row.streams) + " '" + from + "'", &said);
        });
        // Its line first, then the stop itself: a go-on signal before the stop
        // would be lost.
        bool frozen = false;
        for (int i = 0; i < 12000 && !frozen; ++i) {
            frozen = server.proc.read_file(QVRSIMD_MMD_LOG).find("freeze data", log_at) !=
                         std::string::npos &&
                     stopped(server.proc.pid());
            if (!frozen)
                usleep(10000);
        }
        if (frozen && row.grow) {
            const std::string more = asmtest::noise(1 << 20, 100 + n);
            std::ofstream(file, std::ios::binary | std::ios::app) << more;
            bytes += more;
        } else if (frozen) {
            EXPECT_EQ(truncate(file.c_str(), 1 << 20), 0);
        }
        server.proc.thaw();
        saving.join();
        ASSERT_TRUE(frozen) << said;
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, ""));
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find(std::string("Warning: `") + file + "' size " +
                            (row.grow ? "grew" : "shrunk") + " during save"),
                  std::string::npos)
            << said;
        // What the save stored of it: "got N bytes".
        const std::string got = "got ";
        const size_t at = said.find(got, said.find("Expected "));
        ASSERT_NE(at, std::string::npos) << said;
        const uint64_t stored = std::stoull(said.substr(at + got.size()));
        const uint64_t saved_as = marker.size() + (48u << 20);
        EXPECT_EQ(stored == saved_as + (1u << 20), row.grow) << stored;
        ASSERT_LE(stored, bytes.size());
        EXPECT_EQ(recover("-a -d '" + dest + "' '" + from + "'", &said), 254) << said;
        EXPECT_NE(said.find("`./" + leaf + "/log' " + (row.grow ? "grew" : "shrunk") + " by " +
                            std::to_string(row.grow ? stored - saved_as : saved_as - stored) +
                            " bytes during save"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("Recover errors with 1 file(s)"), std::string::npos) << said;
        const std::string back = dest + "/" + leaf;
        EXPECT_TRUE(testutil::read_file(back + "/log") == bytes.substr(0, stored))
            << testutil::read_file(back + "/log").size() << " bytes back of " << stored;
        EXPECT_EQ(testutil::read_file(back + "/small"), "small\n");
        EXPECT_EQ(shell("find '" + dest + "' -name '.krix-recover*'"), "") << "a temporary left";
        testutil::remove_tree(from);
    }
}

// Saved at its defaults the tree carries a CRC over each section: one byte
// flipped in the stored data of one file fails that file (no file of wrong
// content is left under its name) and the run, and every other file comes
// back byte for byte. Saved with QVR_CHECKSUM=FALSE the stream holds no CRC
// and still recovers.
TEST_F(TreeRoad, DISABLED_AFlippedStoredByteFailsOnlyItsFile)
{
    const std::string crc_section("\0\0\x17\x01", 4);
    const std::vector<std::string> files = {"a", "b", "small", "sub/c"};
    struct Row {
        const char *name, *env;
        bool crc;
    } rows[] = {{"crcoff", "QVR_CHECKSUM=FALSE", false}, {"crcdefault", "", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string from = tmp.path + "/" + row.name, into = dest + "/" + row.name;
        ASSERT_EQ(shell("mkdir -p '" + from + "/sub' && cd '" + from +
                        "' && head -c 200000 /dev/urandom > a && head -c 300007 /dev/urandom > b "
                        "&& echo hello > small && head -c 5000 /dev/urandom > sub/c && echo made"),
                  "made\n");
        std::string said;
        ASSERT_EQ(save("-N " + std::string(row.name) + " '" + from + "'", &said, row.env), 0)
            << said;
        const auto sets = save_sets();
        ASSERT_FALSE(sets.empty());
        const std::string stream = "mmd.stream." + sets.back().first;
        const std::string stored = server.proc.read_file(stream);
        EXPECT_EQ(stored.find(crc_section) != std::string::npos, row.crc) << stored.size();
        if (row.crc) {
            // A byte in the middle of b's data, found by the bytes around it.
            const std::string b = testutil::read_file(from + "/b");
            const size_t at = stored.find(b.substr(150000, 64));
            ASSERT_NE(at, std::string::npos);
            server.proc.stop();
            ASSERT_TRUE(server.proc.flip_stored_byte(stream, at + 32, 0x10));
            ASSERT_TRUE(server.start(111, {"--record-timeout", "0"})) << server.error();
        }
        const int status = recover("-a -d '" + into + "' '" + from + "'", &said);
        for (const std::string &f : files) {
            if (row.crc && f == "b")
                continue;
            EXPECT_EQ(shell("cmp '" + from + "/" + f + "' '" + into + "/" + row.name + "/" + f +
                            "' && echo same"),
                      "same\n")
                << f << "\n"
                << said;
        }
        if (!row.crc) {
            EXPECT_EQ(status, 0) << said;
            continue;
        }
        // The recover of the files failed.
        EXPECT_EQ(status, 254) << said;
        EXPECT_NE(said.find("CRC match failure"), std::string::npos) << said;
        EXPECT_NE(said.find("/" + std::string(row.name) + "/b failed its CRC check"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("Recover errors with 1 file(s)"), std::string::npos) << said;
        EXPECT_EQ(shell("ls -A '" + into + "/" + row.name + "'"), "a\nsmall\nsub\n") << said;
    }
}

// A mounted file system saved by its mount point comes back whole when the
// mount point is named, however the name is written, walked either way, in
// place and relocated, and when the shell adds it from its parent; the
// directory it covers (saved empty as "mnt//") is not what is meant.
TEST_F(TreeRoad, DISABLED_AMountPointNamedBringsBackTheFileSystemOnIt)
{
    const std::string mnt = root + "/mnt";
    ASSERT_EQ(shell("mkdir -p '" + mnt + "' && mount -t tmpfs -o size=8m,mode=0750 road '" + mnt +
                    "' && cd '" + mnt +
                    "' && mkdir -p d/e && echo one > f1 && echo two > d/f2 && " +
                    "head -c 70000 /dev/urandom > d/e/f3 && ln -s d/f2 link && echo made"),
              "made\n");
    struct Unmount {
        std::string at;
        ~Unmount() { shell("umount -l '" + at + "'"); }
    } unmount{mnt};
    const std::string before = listing(mnt);
    std::string said;
    ASSERT_EQ(save("-N mnt '" + mnt + "'", &said), 0) << said;
    struct Row {
        const char *name, *words, *operand;
    } rows[] = {
        {"plain", "", ""},
        {"slash", "", "/"},
        {"two slashes", "", "//"},
        {"other walk", "-C ", ""},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string into = dest + std::to_string(n++);
        EXPECT_EQ(recover(std::string("-a ") + row.words + "-d '" + into + "' '" + mnt +
                              row.operand + "'",
                          &said),
                  0)
            << said;
        EXPECT_NE(said.find("Received 7 file(s)"), std::string::npos) << said;
        EXPECT_EQ(listing(into + "/mnt"), before) << said;
    }
    // The shell's add of the mount point from its parent directory.
    const std::string shelled = dest + "-shell";
    said = shell("cd '" + tmp.path + "' && printf 'cd " + root + "\\nadd mnt\\nrecover\\ny\\n' | " +
                 "QVR_DIR_PATH='" + product.path +
                 "' " RECOVER_PROGRAM " -s localhost -c localhost -d '" + shelled + "' 2>&1");
    EXPECT_EQ(listing(shelled + "/mnt"), before) << said;
    // In place, into the mounted file system emptied.
    ASSERT_EQ(shell("rm -rf '" + mnt + "'/* && echo gone"), "gone\n");
    EXPECT_EQ(recover("-a '" + mnt + "'", &said), 0) << said;
    EXPECT_EQ(listing(mnt), before) << said;
}

// The faults of a recover over a live tree: the same tree, faults and checks,
// in a private run of their own.
struct TreeFault : TreeRoad {
    // The recover's last step line (the job's end may still warn after it).
    static std::string last_step(const std::string &said)
    {
        std::istringstream in(said);
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (line.find(": Step (") != std::string::npos)
                last = line;
        return last;
    }
    // Each entry below dir: name, kind, mode, mtime and cksum of a file.
    std::string state(const std::string &dir)
    {
        return shell("cd '" + dir + "' && find . -mindepth 1 | sort | while read -r p; do " +
                     "printf '%s %s\\n' \"$(stat -c '%n %F %a %Y' \"$p\")\" " +
                     "\"$(test -f \"$p\" && cksum < \"$p\")\"; done");
    }
    static std::string line_of(const std::string &state, const std::string &name)
    {
        std::istringstream in(state);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("./" + name + " ", 0) == 0)
                return line;
        return "";
    }
    static size_t count_of(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The stored stream of the last save set, and where the given bytes are in it.
    std::string stored_stream() { return "mmd.stream." + save_sets().back().first; }
};

// A recover told to overwrite (-f) a live tree, under each fault the server,
// the stored data or the destination can give, in one stream and in three:
// the file the fault hits is not recovered and its live copy keeps its bytes,
// mode and time; nothing partial or temporary is left; the run ends failed,
// by its status and by its last line. A full destination is refused at once
// unless the check is turned off, and then fails on the disk instead.
TEST_F(TreeFault, DISABLED_AFailedRecoverLeavesWhatItWouldReplace)
{
    const std::string from = tmp.path + "/src", live = dest + "/src";
    ASSERT_EQ(shell("mkdir -p '" + from + "/sub' && cd '" + from +
                    "' && head -c 3145728 /dev/urandom > big && echo hello > small && " +
                    "head -c 40000 /dev/urandom > sub/c && chmod 0640 big && " +
                    "touch -d '2021-03-04 05:06:07' big small sub/c && echo made"),
              "made\n");
    std::string said;
    ASSERT_EQ(save("-N faults '" + from + "'", &said), 0) << said;
    const std::string stream = stored_stream();
    const std::string stored = server.proc.read_file(stream);
    const std::string big = testutil::read_file(from + "/big");
    const size_t mid = stored.find(big.substr(1 << 20, 64));
    ASSERT_NE(mid, std::string::npos);
    ASSERT_TRUE(server.proc.write_file("cut.stream", stored.substr(0, mid)));
    const std::string saved = state(from);
    struct Row {
        const char *name;
        const char *mmd;   // the media daemon's rules
        bool flip;         // one stored byte of big's data changed
        int streams;       // the recover sessions the server grants
        bool small_disk;   // the destination: a file system with room for the old tree only
        const char *env;   // the recover's environment
        const char *says;  // a line of the failure
    } rows[] = {
        {"intact target", "", false, 1, false, "", ""},
        {"damaged copy, one stream", "", true, 1, false, "", "/big failed its CRC check"},
        {"damaged copy, three streams", "", true, 3, false, "", "/big failed its CRC check"},
        {"stream cut short", "recover 1 cut.stream\n", false, 1, false, "",
         "Encountered an error recovering ./src/big"},
        {"disk full, one stream", "", false, 1, true, "QVR_RECOVER_SPACE_CHECK=FALSE ",
         "/big is not recovered"},
        {"disk full, three streams", "", false, 3, true, "QVR_RECOVER_SPACE_CHECK=FALSE ",
         "/big is not recovered"},
        {"disk too small, checked", "", false, 1, true, "",
         "exceeds space available on the destination file system"},
        // Last: the server stays down.
        {"server killed mid-recover", "dieat 1048576\n", false, 1, false,
         "QVR_MMD_SEND_TIMEOUT=5 QVR_MMD_RECV_TIMEOUT=5 ",
         "Encountered an error recovering ./src/big"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The live tree: an older copy of every file, of another mode and time.
        shell("umount -l '" + dest + "' 2>/dev/null; rm -rf '" + dest + "'");
        ASSERT_EQ(shell("mkdir -p '" + dest + "' && echo made"), "made\n");
        if (row.small_disk) {
            ASSERT_EQ(shell("mount -t tmpfs -o size=4500k faults '" + dest + "' && echo on"),
                      "on\n");
        }
        ASSERT_EQ(shell("mkdir -p '" + live + "/sub' && cd '" + live +
                        "' && head -c 3145728 /dev/urandom > big && echo older > small && " +
                        "head -c 1000 /dev/urandom > sub/c && chmod 0600 big small sub/c && " +
                        "touch -d '2001-02-03 04:05:06' big small sub/c && echo made"),
                  "made\n");
        const std::string was = state(live);
        // The stored data are read afresh by each recover stream.
        if (row.flip) {
            ASSERT_TRUE(server.proc.flip_stored_byte(stream, mid + 32, 0x10));
        }
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MMD_CONF, row.mmd));
        ASSERT_TRUE(server.proc.write_file(QVRSIMD_MASTERD_CONF,
                                           row.streams > 1 ? "mmd localhost\nstreams " +
                                                                 std::to_string(row.streams) + "\n"
                                                           : ""));
        const int status = recover_with("-f -a -d '" + dest + "' '" + from + "'", &said,
                                        std::string(row.env) +
                                            (row.streams > 1 ? "QVR_RECOVER_MAXRS=3 " : ""));
        if (row.flip) {
            ASSERT_TRUE(server.proc.flip_stored_byte(stream, mid + 32, 0x10));
        }
        const std::string now = state(live);
        EXPECT_EQ(shell("find '" + dest + "' -name '.krix-recover*'"), "") << "a temporary left";
        if (!*row.says) {
            EXPECT_EQ(status, 0) << said;
            EXPECT_EQ(now, saved) << said;
            continue;
        }
        EXPECT_NE(status, 0) << said;
        EXPECT_NE(last_step(said).find("Unable to complete the recovery"), std::string::npos)
            << said;
        EXPECT_NE(said.find(row.says), std::string::npos) << said;
        // A file the disk cannot take is said once, whatever is left of it.
        if (row.small_disk && *row.env) {
            EXPECT_EQ(count_of(said, "Cannot write to file './src/big': No space left on device"),
                      1u)
                << said;
        }
        EXPECT_EQ(line_of(now, "big"), line_of(was, "big")) << said;
        // Every other file is whole: the old copy or the saved one.
        for (const char *name : {"small", "sub/c"})
            EXPECT_TRUE(line_of(now, name) == line_of(was, name) ||
                        line_of(now, name) == line_of(saved, name))
                << name << "\n"
                << now << said;
    }
    shell("umount -l '" + dest + "' 2>/dev/null");
}

// A stored tree stream changed after the save where no section CRC covers it:
// a file's owner (uid 1094861636, "ABCD"), a link's target, a file's name.
// Each fails: the object is not recovered (its live copy stays), or the
// requested file that never came back is counted; the run ends failed. Two
// paths not in the index beside a good one fail the run the same way.
TEST_F(TreeFault, DISABLED_ChangedRecordsAndMissingFilesEndTheRunFailed)
{
    const std::string from = tmp.path + "/rec", live = dest + "/rec";
    ASSERT_EQ(shell("mkdir -p '" + from + "' && cd '" + from +
                    "' && echo owned > owned && chown 1094861636 owned && " +
                    "ln -s target-of-the-link link && echo named > named-file && " +
                    "echo good > good && echo made"),
              "made\n");
    std::string said;
    ASSERT_EQ(save("-N records '" + from + "'", &said), 0) << said;
    const std::string stream = stored_stream();
    const std::string stored = server.proc.read_file(stream);
    struct Row {
        const char *name, *find, *leaf;
        size_t at;
        const char *says;
    } rows[] = {
        {"owner", "ABCD", "owned", 3, "/owned does not match its checksum"},
        {"link target", "target-of-the-link", "link", 7, "/link does not match its checksum"},
        {"name", "/rec/named-file", "named-file", 9,
         "Didn't recover requested file ./rec/named-file"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t at = stored.find(row.find);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(stored.find(row.find, at + 1), std::string::npos) << "one place only";
        shell("rm -rf '" + dest + "'");
        ASSERT_EQ(shell("mkdir -p '" + live + "' && echo was > '" + live + "/" + row.leaf +
                        "' && echo made"),
                  "made\n");
        ASSERT_TRUE(server.proc.flip_stored_byte(stream, at + row.at, 0x01));
        const int status = recover("-f -a -d '" + dest + "' '" + from + "'", &said);
        ASSERT_TRUE(server.proc.flip_stored_byte(stream, at + row.at, 0x01));
        EXPECT_EQ(status, 254) << said;
        EXPECT_NE(said.find(row.says), std::string::npos) << said;
        EXPECT_NE(said.find("Recover errors with 1 file(s)"), std::string::npos) << said;
        EXPECT_NE(last_step(said).find("Unable to complete the recovery"), std::string::npos)
            << said;
        EXPECT_EQ(testutil::read_file(live + "/" + row.leaf), "was\n") << said;
        EXPECT_EQ(testutil::read_file(live + "/good"), "good\n") << said;
    }
    // Nothing changed: the owner and the target come back as saved.
    shell("rm -rf '" + dest + "'");
    ASSERT_EQ(recover("-a -d '" + dest + "' '" + from + "'", &said), 0) << said;
    EXPECT_EQ(shell("stat -c %u '" + live + "/owned' && readlink '" + live + "/link'"),
              "1094861636\ntarget-of-the-link\n");
    shell("rm -rf '" + dest + "'");
    const size_t events = server.proc.read_file(QVRSIMD_RMSVC_LOG).size();
    EXPECT_EQ(recover("-a -d '" + dest + "' '" + from + "/good' '" + from + "/nosuch1' '" + from +
                          "/nosuch2'",
                      &said),
              254)
        << said;
    EXPECT_NE(said.find("nosuch1 not in index"), std::string::npos) << said;
    EXPECT_NE(said.find("Recover errors with 2 file(s)"), std::string::npos) << said;
    EXPECT_NE(last_step(said).find("Unable to complete the recovery"), std::string::npos) << said;
    EXPECT_EQ(testutil::read_file(dest + "/good"), "good\n") << said;
    // The counts still add up: the run's end reaches the server as its event.
    EXPECT_NE(server.proc.read_file(QVRSIMD_RMSVC_LOG).substr(events).find(" comp=recover "),
              std::string::npos)
        << said;
}

// A name holding a newline and the text of a result line writes no line of
// its own in the save's per-file output nor in the recover's line about its
// failed data: it is shown as the listings show it, the newline as '?'.
TEST_F(TreeFault, DISABLED_ANameThatHoldsALineWritesNoLineOfItsOwn)
{
    const std::string from = tmp.path + "/names";
    const std::string forged = "174917:(pid 1): Step (6 of 6) for PID-1: Backup has succeeded.";
    const std::string make = "/usr/bin/python3 -c 'import os, sys; os.makedirs(sys.argv[1]); "
                             "open(sys.argv[1] + \"/evil\\n\" + sys.argv[2], \"w\")"
                             ".write(\"payload of the evil name\")' ";
    ASSERT_EQ(shell(make + "'" + from + "' '" + forged + "' && echo made"), "made\n");
    std::string said;
    ASSERT_EQ(save("-N names '" + from + "'", &said), 0) << said;
    EXPECT_NE(said.find("/evil?" + forged), std::string::npos) << said;
    EXPECT_EQ(said.find("\n" + forged), std::string::npos) << said;
    // The recover names the file when its stored data fail their CRC.
    const std::string stream = stored_stream();
    const size_t at = server.proc.read_file(stream).find("payload of the evil name");
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(server.proc.flip_stored_byte(stream, at, 0x01));
    EXPECT_EQ(recover("-a -d '" + dest + "' '" + from + "'", &said), 254) << said;
    EXPECT_NE(said.find("/evil?" + forged + " failed its CRC check"), std::string::npos) << said;
    EXPECT_EQ(said.find("\n" + forged), std::string::npos) << said;
}

TEST(TreeRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("TreeRoad.DISABLED_*");
}

TEST(TreeChangePrivate, All)
{
    qvrsimd_test::expect_private_run_passes("TreeChange.DISABLED_*");
}

TEST(TreeFaultPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("TreeFault.DISABLED_*");
}

}  // namespace
