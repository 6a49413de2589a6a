// Trees saved by the walker and recovered through the recover driver,
// relocated into another directory, checked with find(1), cmp(1) and du(1);
// conflict answers through the prompt stream; the permission levels; names
// and links that try to leave the target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pthread.h>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/recover/asm_rpool.h"
#include "qvr/lib/asm/recover/tests/file_fault.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

using asmtest::noise;
using asmtest::put;
using asmtest::slurp;

std::string sh(const std::string &cmd)
{
    return testutil::run_output(cmd);
}

// The process's open descriptors and what each refers to.
std::string descriptors()
{
    std::string out;
    for (const auto &d : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        out += d.path().filename().string() + " " +
               std::filesystem::read_symlink(d.path(), ec).string() + "\n";
    }
    return out;
}

struct Recover : ::testing::Test {
    asmtest::TempDir t;
    std::string root = t.path + "/tree";
    std::string target = t.path + "/target";
    std::string stream = t.path + "/stream";
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
    std::string said;

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        state.sv_asdf = 1;
        state.sv_use_atime = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        Asm_walk = asm_walk;
        Quit = 0;
        asm_t *a = get_asm_t_varp();
        a->Ignor = 0;
        a->When = 0;
        a->Perm = 0;
        a->Ianswer = 'n';
        a->Iflg = &a->Ianswer;
        was_mode = a->Mode;
        a->Mode = 'r';
    }
    char was_mode = 0;
    void TearDown() override
    {
        Asm_walk = nullptr;
        std::free(sv.sv_savepoint);
        sv.sv_savepoint = nullptr;
        asm_t *a = get_asm_t_varp();
        asmtest::unrelocate();
        a->Home[0] = '\0';
        a->Perm = 0;
        a->Cfp = nullptr;
        a->Ianswer = 'n';
        set_access_parms(nullptr);
        a->Mode = was_mode;
        Quit = 0;
        ASSERT_EQ(chdir(was), 0);
    }

    // Saves dir (an absolute name), then the names in more, into the stream
    // file; the walk result.
    int save(const std::string &dir, std::vector<std::string> more = {})
    {
        std::free(sv.sv_savepoint);
        sv.sv_savepoint = nullptr;
        std::snprintf(get_asm_t_varp()->Home, ASM_HOME_MAX, "%s/", dir.c_str());
        FILE *fp = std::fopen(stream.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        more.insert(more.begin(), dir);
        std::vector<char *> p;
        for (std::string &name : more)
            p.push_back(name.data());
        p.push_back(nullptr);
        char **pp = p.data();
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_save(&sv, &pp); });
        bool_t more = FALSE;
        EXPECT_TRUE(__qjmo_xdr_bool(&sess.sv_xdr, &more));
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        EXPECT_EQ(chdir(was), 0);
        return r;
    }

    // Recovers the stream file (the names below prefixes, absent: all), root
    // relocated to into; the run status.
    int recover(const std::string &from, const std::string &into, char **prefixes = nullptr)
    {
        if (from.empty())
            asmtest::unrelocate();
        else
            asmtest::relocate(from, into);
        FILE *fp = std::fopen(stream.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        svsess_t rs{};
        xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
        int r = 0;
        // A recover neither keeps nor closes a descriptor it did not open
        // (a lent prompt stream it closes at its end).
        const bool lent = get_asm_t_varp()->Cfp != nullptr;
        const std::string before = descriptors();
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&rs, prefixes); });
        if (!lent) {
            EXPECT_EQ(descriptors(), before);
        }
        XDR_DESTROY(&rs.sv_xdr);
        std::fclose(fp);
        return r;
    }

    static std::string listing(const std::string &dir)
    {
        return sh("cd '" + dir + "' && find . -printf '%y %m %U %G %s %T@ %p\\n' | sort");
    }
};

TEST_F(Recover, RelocatedTreeAgreesWithFindCmpAndDu)
{
    const bool root_user = geteuid() == 0;
    for (const char *d : {"/sub", "/sub/deep", "/big"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0750), 0);
    put(root + "/a.txt", noise(100000, 1));
    put(root + "/empty", "");
    put(root + "/ro", "read only\n");
    ASSERT_EQ(chmod((root + "/ro").c_str(), 0444), 0);
    put(root + "/setuid", "x\n");
    ASSERT_EQ(chmod((root + "/setuid").c_str(), 04755), 0);
    put(root + "/sub/b.bin", noise(1 << 20, 2));
    put(root + "/sub/deep/c", "c\n");
    put(root + "/h1", noise(5000, 3));
    ASSERT_EQ(link((root + "/h1").c_str(), (root + "/sub/h2").c_str()), 0);
    ASSERT_EQ(link((root + "/h1").c_str(), (root + "/h3").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (root + "/lnk").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0640), 0);
    sh("python3 -c \"import socket; s=socket.socket(socket.AF_UNIX); s.bind('" + root +
       "/sock')\"");
    // Data, a 3 MiB hole, data, and a hole to the end.
    int fd = open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string d1 = noise(70000, 4);
    ASSERT_EQ(pwrite(fd, d1.data(), d1.size(), 0), static_cast<ssize_t>(d1.size()));
    ASSERT_EQ(pwrite(fd, d1.data(), 100, 3 << 20), 100);
    ASSERT_EQ(ftruncate(fd, 6 << 20), 0);
    close(fd);
    for (int i = 0; i < 300; ++i)
        put(root + "/big/e" + std::to_string(i), std::to_string(i));
    if (root_user) {
        // Only its group differs from what a create here gives.
        put(root + "/group", "g\n");
        sh("chown -R 1234:2345 '" + root + "/sub' && chown -h 3456:4567 '" + root + "/lnk'");
        sh("chown 0:2345 '" + root + "/group'");
        sh("mknod '" + root + "/null' c 1 3 && chmod 0620 '" + root + "/null'");
        // Objects set by name, with no descriptor of their own.
        sh("chown 5678:6789 '" + root + "/null' '" + root + "/sock'");
    }
    // Old times everywhere, set last, children first.
    sh("cd '" + root + "' && find . -depth -exec touch -h -d '2001-02-03 04:05:06' {} +");

    ASSERT_EQ(save(root), ASM_OK) << said;
    EXPECT_EQ(recover(root, target), ASM_OK) << said;

    EXPECT_EQ(listing(target), listing(root));
    for (const char *f : {"a.txt", "empty", "ro", "setuid", "sub/b.bin", "sub/deep/c", "h1", "h3",
                          "sub/h2", "sparse", "big/e299"})
        EXPECT_EQ(sh("cmp '" + root + "/" + f + "' '" + target + "/" + f + "' && echo same"),
                  "same\n")
            << f;
    EXPECT_EQ(sh("readlink '" + target + "/lnk'"), "a.txt\n");
    struct stat h1 {
    }, h2{};
    ASSERT_EQ(stat((target + "/h1").c_str(), &h1), 0);
    ASSERT_EQ(stat((target + "/sub/h2").c_str(), &h2), 0);
    EXPECT_EQ(h1.st_ino, h2.st_ino);
    EXPECT_EQ(h1.st_nlink, 3u);
    // The holes stay holes.
    const long used = std::stol(sh("du -k '" + target + "/sparse' | cut -f1"));
    const long apparent = std::stol(sh("du -k --apparent-size '" + target + "/sparse' | cut -f1"));
    EXPECT_EQ(apparent, 6144);
    EXPECT_LT(used, 1024);
}

// Each reply through the prompt stream, with one file already in the target.
TEST_F(Recover, ConflictRepliesThroughThePromptStream)
{
    put(root + "/f", "saved\n");
    put(root + "/g", "saved g\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    struct Case {
        const char *replies;
        const char *f, *fR, *g;
        char standing;
    } cases[] = {
        {"n\nn\n", "local\n", "<absent>", "local g\n", 'n'},
        {"N\n", "local\n", "<absent>", "local g\n", 'N'},
        {"y\ny\n", "saved\n", "<absent>", "saved g\n", 'y'},
        {"Y\n", "saved\n", "<absent>", "saved g\n", 'Y'},
        {"r\nr\n", "local\n", "saved\n", "local g\n", 'r'},
        {"yes\nn\n", "saved\n", "<absent>", "local g\n", 'n'},
        {"maybe\nR\n", "local\n", "saved\n", "local g\n", 'R'},
        {"", "local\n", "<absent>", "local g\n", 'n'},
    };
    for (const Case &c : cases) {
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        put(target + "/f", "local\n");
        put(target + "/g", "local g\n");
        std::string in = t.path + "/answers";
        put(in, c.replies);
        asm_t *a = get_asm_t_varp();
        a->Ianswer = 'n';
        a->Cfp = std::fopen(in.c_str(), "r");
        recover(root, target);
        if (a->Cfp)
            std::fclose(a->Cfp);
        a->Cfp = nullptr;
        EXPECT_EQ(slurp(target + "/f"), c.f) << c.replies;
        EXPECT_EQ(slurp(target + "/f.R"), c.fR) << c.replies;
        EXPECT_EQ(slurp(target + "/g"), c.g) << c.replies;
        EXPECT_EQ(a->Ianswer, c.standing) << c.replies;
    }
    // A standing R with f and f.R present gives f.R.R.
    put(target + "/f.R", "older\n");
    get_asm_t_varp()->Ianswer = 'R';
    recover(root, target);
    EXPECT_EQ(slurp(target + "/f.R"), "older\n");
    EXPECT_EQ(slurp(target + "/f.R.R"), "saved\n");
    // A directory in the way of a file is never removed: the file is named
    // and not recovered, by the standing answer and by the one given.
    testutil::remove_tree(target + "/f");
    ASSERT_EQ(mkdir((target + "/f").c_str(), 0755), 0);
    put(target + "/f/keep", "kept\n");
    uint64_t failed = 0;
    *getRecovererrp() = &failed;
    get_asm_t_varp()->Ianswer = 'Y';
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    const std::string in_the_way = target + "/f: cannot overwrite directory with a file\n";
    EXPECT_NE(said.find(in_the_way), std::string::npos) << said;
    EXPECT_EQ(said.find(in_the_way), said.rfind(in_the_way)) << "said once: " << said;
    EXPECT_EQ(slurp(target + "/f/keep"), "kept\n");
    EXPECT_EQ(slurp(target + "/g"), "saved g\n");
    const std::string in = t.path + "/answers";
    put(in, "Y\n");
    asm_t *a = get_asm_t_varp();
    a->Ianswer = 'n';
    a->Cfp = std::fopen(in.c_str(), "r");
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    if (a->Cfp)
        std::fclose(a->Cfp);
    a->Cfp = nullptr;
    *getRecovererrp() = nullptr;
    EXPECT_NE(said.find("Cannot overwrite directory with a file"), std::string::npos) << said;
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(slurp(target + "/f/keep"), "kept\n");
}

// A conflict nobody can answer keeps the file, names it with what was done
// and counts it as not recovered: the prompt stream at its end, and no
// terminal at all (a session of its own, as cron starts a run). A file kept
// by the standing answer N is no failure.
TEST_F(Recover, AConflictNobodyAnswersKeepsTheFileAndFailsIt)
{
    put(root + "/f", "saved\n");
    put(root + "/g", "saved g\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    uint64_t failed = 0;
    *getRecovererrp() = &failed;
    struct Restore {
        ~Restore() { *getRecovererrp() = nullptr; }
    } restore;
    const std::string kept = target + "/f: kept: ";
    const std::string choices = "; -f overwrites, -i N keeps without asking\n";
    put(target + "/f", "local\n");
    const std::string in = t.path + "/answers";
    put(in, "");
    asm_t *a = get_asm_t_varp();
    a->Cfp = std::fopen(in.c_str(), "r");
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    EXPECT_NE(said.find(kept + "no answer was read" + choices), std::string::npos) << said;
    EXPECT_EQ(said.find(kept), said.rfind(kept)) << "said once: " << said;
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(slurp(target + "/f"), "local\n");
    EXPECT_EQ(slurp(target + "/g"), "saved g\n");

    EXPECT_EXIT(
        {
            setsid();
            // f and g are both in the way now: two more failures.
            const int r = recover(root, target);
            std::fputs(said.c_str(), stderr);
            _exit(r == ASM_WARNING && failed == 3 && slurp(target + "/f") == "local\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "f: kept: no terminal to ask; -f overwrites");

    a->Ianswer = 'N';
    EXPECT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(said.find("kept:"), std::string::npos) << said;
    EXPECT_EQ(failed, 1u);
}

// A multistream recover shares one plain (not recursive) interaction lock among its
// streams: a conflict asks through the prompt stream once and leaves the lock free.
TEST_F(Recover, ConflictUnderTheStreamsInteractionLockAsksWithoutDeadlock)
{
    put(root + "/f", "saved\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    put(target + "/f", "local\n");
    const std::string in = t.path + "/answers";
    put(in, "y\n");
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    asm_t *a = get_asm_t_varp();
    a->Ianswer = 'n';
    a->Interactlock = &lock;
    a->Cfp = std::fopen(in.c_str(), "r");
    recover(root, target);
    if (a->Cfp)
        std::fclose(a->Cfp);
    a->Cfp = nullptr;
    a->Interactlock = nullptr;
    EXPECT_EQ(slurp(target + "/f"), "saved\n");
    EXPECT_NE(said.find("*!*!* File Conflict *!*!* "), std::string::npos) << said;
    EXPECT_EQ(pthread_mutex_trylock(&lock), 0);
    pthread_mutex_unlock(&lock);
}

// The levels for a user who is not root: uid 1000, groups 100 and 200.
TEST_F(Recover, PermissionLevelsForAnOrdinaryUser)
{
    asm_access_parms p;
    p.uid = 1000;
    p.gid = 100;
    p.groups = {100, 200};
    const uint64_t ACL = 0x20000000u;
    struct Case {
        int perm;
        uint64_t type, uid, gid, mode;
        int allowed;
    } cases[] = {
        {0, 1, 5, 5, 0000, 1},          // no check
        {1, 1, 1000, 5, 0000, 1},       // the owner
        {1, 1, 5, 200, 0640, 1},        // a group member, group readable
        {1, 1, 5, 300, 0640, 0},        // neither owner nor member
        {1, 1, 5, 300, 0604, 1},        // others may read
        {1, 1, 5, 200, 0604, 0},        // a member: the group bits decide
        {1, 1 | ACL, 5, 300, 0644, 0},  // a list decides, not the mode
        {1, 5, 5, 5, 0000, 1},          // a symbolic link
        {2, 1, 1000, 5, 0200, 0},       // ownership alone is not enough
        {2, 1, 1000, 5, 0400, 0},       // nor the owner's own read bit
        {2, 1, 1000, 5, 0004, 1},       // the owner as anyone: others may read
        {2, 1, 1000, 300, 0040, 0},     // owner: another group's bits do not count
        {2, 1, 5, 100, 0040, 1},        // a member by the group bits
        {3, 1, 5, 5, 0444, 0},          // a readable file of another
        {3, 2, 5, 5, 0555, 1},          // a readable directory of another
        {3, 1, 1000, 5, 0000, 1},       // the owner
    };
    for (const Case &c : cases) {
        get_asm_t_varp()->Perm = c.perm;
        EXPECT_EQ(perm_check(&p, 0400, c.type, c.uid, c.gid, c.mode), c.allowed)
            << c.perm << " " << std::oct << c.mode << " uid " << std::dec << c.uid;
    }
    // Through the recover: a level-2 user recovers his own readable file
    // only; the refusal is a WARNING and the run goes on.
    put(root + "/mine", "mine\n");
    put(root + "/wo", "write only\n");
    ASSERT_EQ(chmod((root + "/wo").c_str(), 0200), 0);
    put(root + "/theirs", "theirs\n");
    ASSERT_EQ(chmod((root + "/theirs").c_str(), 0600), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    // The saving user owns every file: recover as someone else at level 2.
    get_asm_t_varp()->Perm = 2;
    asm_access_parms other;
    other.uid = static_cast<int32_t>(geteuid()) + 4242;
    other.gid = 4242;
    other.groups = {4242};
    set_access_parms(&other);
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    EXPECT_EQ(slurp(target + "/mine"), "mine\n");  // 0644: others may read
    EXPECT_EQ(slurp(target + "/wo"), "<absent>");
    EXPECT_EQ(slurp(target + "/theirs"), "<absent>");
    EXPECT_NE(said.find("Permission denied for recover of"), std::string::npos) << said;
}

// The process's own credentials, read once: a supplementary group counts as
// membership. A fresh child, so that nothing before has read them.
TEST(Permissions, ASupplementaryGroupOfTheRecoveringUserGrantsTheGroupBits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const gid_t extra = 4343;
            if (setgroups(1, &extra) != 0 || setgid(4242) != 0 || setuid(4141) != 0)
                _exit(2);
            get_asm_t_varp()->Perm = 1;
            const bool member = credcheck(1, 5, extra, 0040) == 0;
            const bool other = credcheck(1, 5, 300, 0040) == 0;
            _exit(member && !other ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A link someone else put in the target, where a recovered name's parent
// directories go, one level down or two, is not followed: nothing is made
// outside the target.
// Small files handed aside (here held until the stream's thread waits for
// them) are all in before a record that needs them: a hard link to one, and
// their directory's own times and mode.
TEST_F(Recover, FilesMadeAsideAreInBeforeTheirLinkAndTheirDirectorysAttributes)
{
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0750), 0);
    for (int i = 0; i < 3; ++i)
        put(root + "/d/f" + std::to_string(i), noise(3000 + i, 7 + i));
    ASSERT_EQ(link((root + "/d/f0").c_str(), (root + "/h").c_str()), 0);
    sh("cd '" + root + "' && find . -depth -exec touch -h -d '2001-02-03 04:05:06' {} +");
    ASSERT_EQ(save(root), ASM_OK) << said;
    ASSERT_TRUE(recover_pool_start(0));
    const int r = recover(root, target);
    recover_pool_stop();
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(listing(target), listing(root)) << said;
    EXPECT_EQ(sh("find '" + target + "' -samefile '" + target + "/h' | wc -l"), "2\n");
}

// A name a file handed aside finds taken when it is linked (the same name a
// second time in a directory this run made, so that no check came before) is
// judged by the conflict answer, as the stream's thread judges it.
TEST_F(Recover, ANameTakenAtTheWorkersLinkIsJudgedByTheAnswer)
{
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    put(root + "/d/x", "one\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string first = slurp(stream);
    put(root + "/d/x", "second\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    // Both save sets in one stream: the first one's end mark left out.
    put(stream, first.substr(0, first.size() - 4) + slurp(stream));
    std::string only = root + "/d/x";
    std::vector<char *> prefixes{only.data(), nullptr};
    for (const char answer : {'N', 'Y'}) {
        SCOPED_TRACE(answer);
        sh("rm -rf '" + target + "/d'");
        get_asm_t_varp()->Ianswer = answer;
        ASSERT_TRUE(recover_pool_start(0));
        const int r = recover(root, target, prefixes.data());
        recover_pool_stop();
        EXPECT_EQ(r, ASM_OK) << said;
        EXPECT_EQ(slurp(target + "/d/x"), answer == 'Y' ? "second\n" : "one\n") << said;
        EXPECT_EQ(sh("ls -A '" + target + "/d'"), "x\n");
    }
}

// The names that wait for a file handed over: its own, the directories above
// it and what lies below it; a sibling, or a name it is only a prefix of, does
// not wait.
TEST_F(Recover, AFileInFlightHoldsItsNameItsDirectoriesAndWhatLiesBelowIt)
{
    const int dfd = open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    ASSERT_TRUE(recover_pool_start(0));
    auto *j = new recover_job;
    j->dfd = dfd;
    j->leaf = "x";
    j->path = "/r/d/x";
    j->data = {'x', '\n'};
    j->uid = getuid();
    j->gid = getgid();
    j->mode = 0644;
    j->notimes = true;
    j->status = ASM_OK;
    recover_pool_submit(j);
    const struct {
        const char *path;
        bool held;
    } rows[] = {{"/r/d/x", true}, {"/r/d/x/y", true}, {"/r/d", true},     {"/r", true},
                {"/r/a", false},  {"/r/d/y", false},  {"/r/d/xx", false}, {"/s", false}};
    for (const auto &row : rows)
        EXPECT_EQ(recover_pool_in_flight(row.path), row.held) << row.path;
    const auto done = recover_pool_reap(true);
    EXPECT_FALSE(recover_pool_in_flight("/r/d/x"));
    recover_pool_stop();
    close(dfd);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second, ASM_OK);
    EXPECT_EQ(slurp(t.path + "/x"), "x\n");
}

// A recovered file whose close, or whose data sync before it replaces one,
// fails is not put in place, on the stream's thread or a worker's: the name
// keeps what it held, or stays free, and no temporary name is left behind.
TEST_F(Recover, AFileWhoseCloseOrSyncFailsIsNotPutInPlace)
{
    put(root + "/big", noise(RECOVER_POOL_FILE_MAX + 8000, 14));
    ASSERT_EQ(save(root), ASM_OK) << said;
    const struct {
        file_fault::Call call;
        bool there;
    } rows[] = {{file_fault::Call::close, false},
                {file_fault::Call::close, true},
                {file_fault::Call::sync, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.call == file_fault::Call::close ? "close" : "sync") +
                     (row.there ? ", replacing" : ""));
        sh("rm -rf '" + target + "'/*");
        if (row.there)
            put(target + "/big", "old\n");
        get_asm_t_varp()->Ianswer = 'Y';
        file_fault::fail_nth_under(row.call, target, 1);
        const int r = recover(root, target);
        file_fault::clear();
        EXPECT_EQ(r, ASM_WARNING) << said;
        EXPECT_NE(said.find("Cannot write " + target + "/big: Input/output error"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(target + "/big is not recovered"), std::string::npos) << said;
        EXPECT_EQ(sh("ls -A '" + target + "'"), row.there ? "big\n" : "") << said;
        EXPECT_EQ(slurp(target + "/big"), row.there ? "old\n" : "<absent>");
    }
    // A worker's file that found its name taken, linked under a temporary
    // name: the one already there stays, and nothing else is said of it.
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    put(root + "/d/x", "one\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string first = slurp(stream);
    put(root + "/d/x", "second\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    put(stream, first.substr(0, first.size() - 4) + slurp(stream));
    std::string only = root + "/d/x";
    std::vector<char *> prefixes{only.data(), nullptr};
    sh("rm -rf '" + target + "'/*");
    ASSERT_TRUE(recover_pool_start(0));
    file_fault::fail_nth_under(file_fault::Call::close, target, 2);
    const int r = recover(root, target, prefixes.data());
    file_fault::clear();
    recover_pool_stop();
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_NE(said.find("Cannot write " + target + "/d/x: Input/output error"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("Failed to create"), std::string::npos) << said;
    EXPECT_EQ(slurp(target + "/d/x"), "one\n") << said;
    EXPECT_EQ(sh("ls -A '" + target + "/d'"), "x\n");
}

// A file a worker cannot write fails alone, with the messages and the status
// it gets from the stream's thread, and leaves nothing behind.
TEST_F(Recover, AFileAWorkerCannotWriteFailsAloneWithItsMessages)
{
    put(root + "/small", "fits\n");
    put(root + "/over", noise(20000, 5));
    ASSERT_EQ(save(root), ASM_OK) << said;
    rlimit was_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was_limit), 0);
    struct sigaction ignore {
    }, kept{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &kept), 0);
    rlimit cap = was_limit;
    cap.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
    const int r = recover(root, target);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was_limit), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &kept, nullptr), 0);
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_NE(said.find("Cannot write to file '" + target + "/over': File too large"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(target + "/over is not recovered"), std::string::npos) << said;
    EXPECT_EQ(sh("ls -A '" + target + "'"), "small\n");
    EXPECT_EQ(slurp(target + "/small"), "fits\n");
}

TEST_F(Recover, ALinkInTheTargetBelowTheRootIsNotFollowed)
{
    const std::string outside = t.path + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0755), 0);
    put(root + "/a/x", "x\n");
    put(root + "/a/b/y", "y\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    for (const char *planted : {"/a", "/a/b"}) {
        SCOPED_TRACE(planted);
        testutil::remove_tree(target);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        if (std::string(planted) == "/a/b") {
            ASSERT_EQ(mkdir((target + "/a").c_str(), 0755), 0);
        }
        ASSERT_EQ(symlink(outside.c_str(), (target + planted).c_str()), 0);
        recover(root, target);
        EXPECT_EQ(sh("ls -A '" + outside + "'"), "") << said;
        EXPECT_EQ(sh("readlink '" + target + planted + "'"), outside + "\n");
    }
}

// A directory that was there before the run is resolved afresh for each
// file: moved out of the target between two of its files, a new one made in
// its stead, the later file goes into the new one and never through a
// descriptor kept from the earlier file (to the place outside). So too when
// it is 0700 and the recovering user's and the run made a directory just
// before: only one the run made counts as its own.
TEST_F(Recover, ADirectoryMovedAwayBetweenTwoFilesTakesNoLaterFile)
{
    ASSERT_EQ(mkdir((root + "/made").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/old").c_str(), 0755), 0);
    put(root + "/made/x", "x");
    // Too large for a worker: the stream's thread writes them one after the other.
    const std::string one = noise(RECOVER_POOL_FILE_MAX + 1000, 1),
                      two = noise(RECOVER_POOL_FILE_MAX + 2000, 2);
    put(root + "/old/f1", one);
    put(root + "/old/f2", two);
    const std::string outside = t.path + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    struct Row {
        const char *name;
        std::vector<std::string> saved;  // the names saved, in order
        mode_t mode;                     // the directory there before the run
    } rows[] = {
        {"nothing made", {root + "/old"}, 0755},
        {"a directory made first", {root + "/made", root + "/old"}, 0700},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sh("rm -rf '" + target + "' '" + outside + "/moved' && mkdir '" + target + "'");
        ASSERT_EQ(save(row.saved[0], {row.saved.begin() + 1, row.saved.end()}), ASM_OK) << said;
        ASSERT_EQ(mkdir((target + "/old").c_str(), row.mode), 0);
        ASSERT_EQ(chmod((target + "/old").c_str(), row.mode), 0);
        file_fault::after_nth_close_under(target + "/old", 1, [&] {
            EXPECT_EQ(rename((target + "/old").c_str(), (outside + "/moved").c_str()), 0);
            EXPECT_EQ(mkdir((target + "/old").c_str(), 0755), 0);
        });
        const int r = recover(root, target);
        file_fault::clear();
        EXPECT_EQ(r, ASM_OK) << said;
        // The first file went where the old directory was; the second into the new one.
        const std::string moved = sh("ls -A '" + outside + "/moved'"),
                          now = sh("ls -A '" + target + "/old'");
        ASSERT_TRUE((moved == "f1\n" && now == "f2\n") || (moved == "f2\n" && now == "f1\n"))
            << moved << now << said;
        const std::string first = moved.substr(0, 2), second = now.substr(0, 2);
        EXPECT_TRUE(slurp(outside + "/moved/" + first) == (first == "f1" ? one : two));
        EXPECT_TRUE(slurp(target + "/old/" + second) == (second == "f1" ? one : two));
    }
}

TEST_F(Recover, ALentParentOutlivesTheMemoUntilItsLastReturn)
{
    ASSERT_EQ(mkdir((target + "/d").c_str(), 0755), 0);
    asmtest::relocate(root, target);
    struct stat dir {};
    ASSERT_EQ(stat((target + "/d").c_str(), &dir), 0);
    const std::string before = descriptors();
    const std::string name = target + "/d/f";
    std::string leaf;
    const int lent = recover_parent_lend(name.c_str(), 0, &leaf, nullptr, nullptr);
    ASSERT_GE(lent, 0);
    EXPECT_EQ(leaf, "f");
    const int own = recover_parent(name.c_str(), 0, nullptr, nullptr, nullptr);
    ASSERT_GE(own, 0);
    EXPECT_NE(own, lent);
    close(own);
    recover_parents_changed();
    struct stat st {};
    ASSERT_EQ(fstat(lent, &st), 0);
    EXPECT_EQ(st.st_ino, dir.st_ino);
    recover_parent_return(lent);
    EXPECT_EQ(fcntl(lent, F_GETFD), -1);
    EXPECT_EQ(descriptors(), before);
    EXPECT_EQ(recover_parent_lend((target + "/gone/f").c_str(), 0, &leaf, nullptr, nullptr), -1);
    EXPECT_EQ(descriptors(), before);
}

// An absolute name recovered in place may be followed at its last
// component, unless it is a link this run made there; a relocated one never.
TEST_F(Recover, AParentInPlaceSaysWhetherItsLastComponentMayBeFollowed)
{
    const std::string name = target + "/made-link";
    asmtest::unrelocate();
    for (const bool linked : {false, true}) {
        if (linked)
            recover_note_link(name.c_str());
        int follow = -1;
        const int dfd = recover_parent_lend(name.c_str(), 0, nullptr, nullptr, &follow);
        ASSERT_GE(dfd, 0);
        recover_parent_return(dfd);
        EXPECT_EQ(follow, linked ? 0 : 1);
    }
    asmtest::relocate(root, target);
    int follow = -1;
    const int dfd = recover_parent((target + "/f").c_str(), 0, nullptr, nullptr, &follow);
    ASSERT_GE(dfd, 0);
    close(dfd);
    EXPECT_EQ(follow, 0);
}

// Neither a name holding ".." nor a link in the target leads a create
// outside it.
TEST_F(Recover, NamesAndLinksStayInsideTheTarget)
{
    std::string outside = t.path + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);

    // A link recovered first, then a directory of the same name.
    ASSERT_EQ(symlink(outside.c_str(), (root + "/d").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    std::string root2 = t.path + "/tree2";
    ASSERT_EQ(mkdir(root2.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root2 + "/d").c_str(), 0755), 0);
    put(root2 + "/d/evil", "evil\n");
    ASSERT_EQ(save(root2), ASM_OK) << said;
    get_asm_t_varp()->Ianswer = 'Y';
    EXPECT_EQ(recover(root2, target), ASM_WARNING) << said;
    EXPECT_EQ(sh("ls -A '" + outside + "'"), "");

    // In place: the same two saves, the link recovered first by this run.
    std::string place = t.path + "/inplace";
    ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((place + "/d").c_str(), 0755), 0);
    put(place + "/d/evil", "evil\n");
    ASSERT_EQ(save(place), ASM_OK) << said;
    const std::string dir_stream = slurp(stream);
    testutil::remove_tree(place + "/d");
    ASSERT_EQ(symlink(outside.c_str(), (place + "/d").c_str()), 0);
    ASSERT_EQ(save(place), ASM_OK) << said;
    testutil::remove_tree(place);
    ASSERT_EQ(recover("", ""), ASM_OK) << said;
    EXPECT_EQ(sh("readlink '" + place + "/d'"), outside + "\n");
    put(stream, dir_stream);
    EXPECT_EQ(recover("", ""), ASM_WARNING) << said;
    EXPECT_EQ(sh("ls -A '" + outside + "'"), "");

    // Relocation turns only names below whole components; others are skipped.
    asmtest::relocate("/data", "/restore");
    struct {
        const char *in, *out;
        int keep;
    } maps[] = {
        {"/data/x", "/restore/x", 1},      {"/data", "/restore", 1},
        {"/database/x", "/database/x", 0}, {"/data/../etc/passwd", "/data/../etc/passwd", 0},
        {"/data/a/..", "/data/a/..", 0},   {"/data/a..b", "/restore/a..b", 1},
    };
    for (auto &m : maps) {
        char *p = strdup(m.in);
        int kept = -1;
        std::string err = testutil::capture_stderr(t.path + "/err",
                                                   [&] { kept = map_path(&p, 1); });
        EXPECT_EQ(kept, m.keep) << m.in;
        EXPECT_EQ(err.find("refusing") != std::string::npos ||
                      err.find("skipping") != std::string::npos,
                  m.keep == 0)
            << err;
        EXPECT_STREQ(p, m.out) << m.in;
        std::free(p);
    }
    asmtest::relocate("/data/", "/restore/");
    char *p = strdup("/data/x/y");
    EXPECT_EQ(map_path(&p, 1), 1);
    EXPECT_STREQ(p, "/restore/x/y");
    std::free(p);
}

}  // namespace

namespace {

// A damaged section in one file costs that file only.
TEST_F(Recover, DamagedSectionWarnsForItsFileAndTheNextRecovers)
{
    put(root + "/f1", std::string(3000, 'A'));
    put(root + "/f2", std::string(3000, 'B'));
    put(root + "/f3", std::string(3000, 'C'));
    put(root + "/f4", std::string(3000, 'D'));
    ASSERT_EQ(save(root), ASM_OK) << said;
    std::string bytes = slurp(stream);
    const size_t at = bytes.find(std::string(3000, 'C'));
    ASSERT_NE(at, std::string::npos);
    // Before the body: type word, length, relative offset. The type becomes
    // one nobody knows; the length keeps the stream in step.
    ASSERT_EQ(bytes.substr(at - 12, 4), std::string("\0\0\1\0", 4));
    bytes[at - 10] = '\x77';
    put(stream, bytes);
    uint64_t errors = 0;
    get_asm_t_varp()->Recovererrp = &errors;
    EXPECT_EQ(recover(root, target), ASM_WARNING) << said;
    get_asm_t_varp()->Recovererrp = nullptr;
    EXPECT_EQ(errors, 1u);
    EXPECT_NE(slurp(target + "/f3"), slurp(root + "/f3"));
    EXPECT_NE(said.find("not recognized"), std::string::npos) << said;
    for (const char *f : {"f1", "f2", "f4"})
        EXPECT_EQ(sh("cmp '" + root + "/" + f + "' '" + target + "/" + f + "' && echo same"),
                  "same\n")
            << f;
}

// A section nobody knows after all of a file's data costs that file as it
// would cost a larger one: it is not recovered, whether its data were kept
// for a worker or written as they came.
TEST_F(Recover, AnUnknownSectionAfterAllTheDataKeepsTheFileOut)
{
    for (const size_t size : {size_t{3000}, RECOVER_POOL_FILE_MAX + 8000}) {
        SCOPED_TRACE(size);
        sh("rm -rf '" + root + "'/* '" + target + "'/*");
        const std::string data = noise(size, 11);
        put(root + "/f", data);
        put(root + "/g", "next\n");
        ASSERT_EQ(save(root), ASM_OK) << said;
        std::string bytes = slurp(stream);
        const std::string tail = data.substr(size - 64);
        const size_t at = bytes.find(tail);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.find(tail, at + 1), std::string::npos);
        // A section of a type nobody knows, its 8-byte body after it.
        const std::string unknown = std::string("\0\0\x77\0\0\0\0\x08", 8) + "abcdefgh";
        bytes.insert(at + tail.size(), unknown);
        put(stream, bytes);
        ASSERT_TRUE(recover_pool_start(0));
        const int r = recover(root, target);
        recover_pool_stop();
        EXPECT_EQ(r, ASM_WARNING) << said;
        EXPECT_NE(said.find("not recognized"), std::string::npos) << said;
        EXPECT_NE(said.find(target + "/f is not recovered"), std::string::npos) << said;
        EXPECT_EQ(sh("ls -A '" + target + "'"), "g\n") << said;
        EXPECT_EQ(slurp(target + "/g"), "next\n");
    }
}

// A run that only reads (-n) reads every record through to the end and
// makes nothing.
TEST_F(Recover, ARunThatOnlyReadsMakesNothingAndKeepsInStep)
{
    put(root + "/a", noise(5000, 12));
    put(root + "/b", noise(50000, 13));
    ASSERT_EQ(save(root), ASM_OK) << said;
    get_asm_t_varp()->Nflg = 1;
    const int r = recover(root, target);
    get_asm_t_varp()->Nflg = 0;
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(said.find("invalid save stream"), std::string::npos) << said;
    EXPECT_EQ(sh("ls -A '" + target + "'"), "");
}

}  // namespace

namespace {

// Verify against the saved tree itself: silent while it is unchanged, then
// each changed file reported by name, nothing written.
TEST_F(Recover, VerifyReportsOnlyChangedFiles)
{
    // A save that puts the access times back changes every file's ctime, and
    // the verify compares ctimes: only a save that leaves them alone has
    // nothing to report, whichever second the reset falls in.
    state.sv_use_atime = 0;
    put(root + "/same", noise(20000, 5));
    put(root + "/edited", noise(20000, 6));
    put(root + "/longer", "short\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    get_asm_t_varp()->Mode = 'v';
    EXPECT_EQ(recover("", ""), ASM_OK) << said;
    EXPECT_EQ(said.find("since save"), std::string::npos) << said;
    EXPECT_EQ(said.find("MISMATCH"), std::string::npos) << said;
    sleep(1);
    std::string edited = noise(20000, 7);
    put(root + "/edited", edited);
    put(root + "/longer", "longer now\n");
    EXPECT_EQ(recover("", ""), ASM_OK) << said;
    EXPECT_NE(said.find(root + "/edited has been modified since save"), std::string::npos) << said;
    EXPECT_NE(said.find(root + "/longer has been modified since save"), std::string::npos) << said;
    EXPECT_EQ(said.find("/same "), std::string::npos) << said;
    EXPECT_EQ(slurp(root + "/edited"), edited);
}

}  // namespace
