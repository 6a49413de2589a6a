// Temporaries that name their maker: the tag is this process's pid and start
// time as /proc says them, a maker that ended or whose pid another process
// took is gone, and the sweep removes only its pattern's regular files of
// this user whose maker is gone.
#include "liblocal/fs/qjstale.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>

#include "liblocal/fs/qjreplace.h"
#include "testutil/child_proc.h"
#include "testutil/restore_faults.h"
#include "testutil/testfiles.h"

namespace {

// A child that writes its owned part to a pipe and waits to be killed.
struct Maker {
    pid_t pid = -1;
    std::string part;
    Maker()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string mine = qj_owned_part();
            if (write(fds[1], mine.data(), mine.size()) < 0)
                _exit(1);
            close(fds[1]);
            pause();
            _exit(0);
        }
        close(fds[1]);
        char buf[256];
        ssize_t n = 0;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            part.append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    void end()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The pid and start time of this process as /proc says them, read by awk
// (this program's name holds no blank).
TEST(QjStale, ATagNamesItsMakerUntilItEnds)
{
    const std::string part = qj_owned_part();
    pid_t pid = 0;
    uint64_t start = 0;
    ASSERT_TRUE(qj_owned_part_parse(part, &pid, &start)) << part;
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(std::to_string(start), testproc::command_line("awk '{print $22}' /proc/" +
                                                            std::to_string(getpid()) + "/stat"));
    EXPECT_EQ(part.substr(0, part.size() - 9), qj_owner_tag());
    EXPECT_EQ(part.rfind(std::string(program_invocation_short_name).substr(0, 15) + ".", 0), 0u)
        << part;
    EXPECT_NE(qj_owned_part(), part);
    EXPECT_FALSE(qj_owner_gone(pid, start));
    // The same pid of a process that started at another time: the maker is gone.
    EXPECT_TRUE(qj_owner_gone(pid, start + 1));

    // A program whose name is long and holds what a tag cannot: its first
    // fifteen characters, the others made '_'.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t named = fork();
    if (named == 0) {
        static char odd[] = "krix.odd name-of-a-program";
        program_invocation_short_name = odd;
        const std::string tag = qj_owner_tag();
        _exit(write(fds[1], tag.data(), tag.size()) < 0);
    }
    close(fds[1]);
    char buf[128] = "";
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    waitpid(named, nullptr, 0);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buf).rfind("krix_odd_name-o." + std::to_string(named) + ".", 0), 0u)
        << buf;

    Maker child;
    ASSERT_GT(child.pid, 0);
    pid_t cpid = 0;
    uint64_t cstart = 0;
    ASSERT_TRUE(qj_owned_part_parse(child.part, &cpid, &cstart)) << child.part;
    EXPECT_EQ(cpid, child.pid);
    EXPECT_FALSE(qj_owner_gone(cpid, cstart));
    // Ended and not reaped yet (an orphan whose reaper never comes): gone too.
    kill(child.pid, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(qj_owner_gone(cpid, cstart));
    child.end();
    EXPECT_TRUE(qj_owner_gone(cpid, cstart));

    const struct {
        const char *text;
        bool parses;
    } rows[] = {
        {"krixprog.12.345.abcdefgh", true},
        {"krix-prog_2.1.0.a0b1c2d3", true},
        {"krixprog.12.345.abcdefg", false},   // seven random characters
        {"krixprog.12.345.abcdefgH", false},  // not of the alphabet
        {"krixprog.1x.345.abcdefgh", false},  // pid not a number
        {"krixprog.12..abcdefgh", false},     // no start time
        {".12.345.abcdefgh", false},          // no program
        {"a.b.12.345.abcdefgh", false},       // a dot in the program
        {"krixprog.0.345.abcdefgh", false},   // no process has pid 0
        {"krixprog.99999999999.3.abcdefgh", false},
        {"fifteen-letters.12.345.abcdefgh", true},
        {"sixteen-letters_.12.345.abcdefgh", false},
        {"azAZ09_-.12.345.abcdefgh", true},  // every kind of character at its ends
        {"krixprog.1234567890.345.abcdefgh", true},
        {"krixprog.2147483647.345.abcdefgh", true},
        {"krixprog.2147483648.345.abcdefgh", false},
        {"krixprog.12.12345678901234567890.abcdefgh", true},
        {"krixprog.12.123456789012345678901.abcdefgh", false},
        {"krix prog.12.345.abcdefgh", false},  // not a program name of a tag
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        pid_t p = 0;
        uint64_t s = 0;
        EXPECT_EQ(qj_owned_part_parse(row.text, &p, &s), row.parses);
    }
}

// Of the names of one pattern, the sweep removes the files of makers that
// ended or whose pid was taken, and leaves a live maker's, another pattern's,
// a link, a directory and (as root) another user's.
TEST(QjStale, TheSweepRemovesOnlyWhatAGoneMakerOfThisUserLeft)
{
    const std::string dir = testutil::make_temp_dir("qjstale.");
    ASSERT_FALSE(dir.empty());
    Maker dead;
    ASSERT_GT(dead.pid, 0);
    dead.end();
    pid_t self = 0;
    uint64_t start = 0;
    const std::string mine = qj_owned_part();
    ASSERT_TRUE(qj_owned_part_parse(mine, &self, &start));
    const std::string reused = "krixother." + std::to_string(self) + "." +
                               std::to_string(start + 7) + ".abcdefgh";
    const std::string pre = ".a.nsf.krix.", other = ".b.nsf.krix.";
    auto file = [&](const std::string &name, uid_t uid = geteuid()) {
        const int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name;
        close(fd);
        ASSERT_EQ(lchown((dir + "/" + name).c_str(), uid, static_cast<gid_t>(-1)), 0);
    };
    file(pre + dead.part);
    file(pre + reused);
    file(pre + mine);
    file(other + dead.part);
    file("a.nsf");
    ASSERT_EQ(symlink("a.nsf", (dir + "/" + pre + dead.part + "x").c_str()), 0);
    // Other names of the gone maker: its part with another last character, a
    // different one each, never the part's own.
    std::string others = "vwxyz0";
    std::erase(others, dead.part.back());
    auto sibling = [&](size_t i) {
        return pre + dead.part.substr(0, dead.part.size() - 1) + others[i];
    };
    // A link and a directory of a gone maker's own names stay.
    const std::string linked = sibling(0);
    ASSERT_EQ(symlink("a.nsf", (dir + "/" + linked).c_str()), 0);
    const std::string folder = sibling(1);
    ASSERT_EQ(mkdir((dir + "/" + folder).c_str(), 0700), 0);
    std::set<std::string> left = {pre + mine, other + dead.part,
                                  "a.nsf",    pre + dead.part + "x",
                                  linked,     folder};
    if (geteuid() == 0) {
        const std::string theirs = sibling(2);
        file(theirs, 4321);
        left.insert(theirs);
    }
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(d, 0);
    std::set<std::string> told;
    EXPECT_EQ(qj_sweep_stale(d, pre, "",
                             [&](const std::string &n) { return told.insert(n).second; }),
              2);
    EXPECT_EQ(told, (std::set<std::string>{pre + dead.part, pre + reused}));
    EXPECT_EQ(testutil::dir_names(dir), left);
    // A name the caller keeps when asked stays; with mine_too this process's goes as well.
    const std::string kept = sibling(3);
    file(kept);
    EXPECT_EQ(qj_sweep_stale(d, pre, "", [](const std::string &) { return false; }), 0);
    EXPECT_EQ(testutil::dir_names(dir).count(kept), 1u);
    EXPECT_EQ(qj_sweep_stale(d, pre, "", {}, true), 2);
    EXPECT_EQ(testutil::dir_names(dir).count(kept) + testutil::dir_names(dir).count(pre + mine),
              0u);
    // A suffix after the owned part: Lotus's ".krix.<part>.<base>".
    file(".krix." + dead.part + ".a.nsf");
    file(".krix." + dead.part + ".b.nsf");
    EXPECT_EQ(qj_sweep_stale(d, ".krix.", ".a.nsf"), 1);
    EXPECT_EQ(testutil::dir_names(dir).count(".krix." + dead.part + ".b.nsf"), 1u);
    EXPECT_EQ(testutil::dir_names(dir).count(".krix." + dead.part + ".a.nsf"), 0u);
    close(d);
    EXPECT_EQ(qj_sweep_stale(-1, pre, ""), -1);
    testutil::remove_tree(dir);
}

// A replacement's temporary names its maker, and the next replacement of the
// same target clears one a killed run left there.
TEST(QjStale, AReplacementsKilledTemporaryGoesAtTheNextSweep)
{
    const std::string dir = testutil::make_temp_dir("qjstale-replace.");
    ASSERT_FALSE(dir.empty());
    const std::string target = dir + "/S0000009.LOG";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto *r = new qj_replace_t;
        if (qj_replace_open(r, target.c_str()) != 0 || write(r->fd, "half", 4) != 4)
            _exit(1);
        raise(SIGKILL);
    }
    waitpid(child, nullptr, 0);
    std::set<std::string> names = testutil::dir_names(dir);
    ASSERT_EQ(names.size(), 1u);
    const std::string temp = *names.begin();
    EXPECT_EQ(temp.rfind(".S0000009.LOG.krix.", 0), 0u) << temp;
    pid_t pid = 0;
    uint64_t start = 0;
    ASSERT_TRUE(qj_owned_part_parse(temp.substr(19), &pid, &start)) << temp;
    EXPECT_EQ(pid, child);
    qj_replace_t live;
    ASSERT_EQ(qj_replace_open(&live, (dir + "/other").c_str()), 0);
    std::set<std::string> told;
    EXPECT_EQ(qj_replace_sweep(target.c_str(),
                               [&](const std::string &n) { return told.insert(n).second; }),
              1);
    EXPECT_EQ(told, std::set<std::string>{temp});
    EXPECT_EQ(qj_replace_sweep((dir + "/other").c_str()), 0);
    EXPECT_EQ(testutil::dir_names(dir), std::set<std::string>{live.temp});
    EXPECT_EQ(qj_replace_sweep((dir + "/missing/x").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    qj_replace_discard(&live);
    testutil::remove_tree(dir);
}

}  // namespace
