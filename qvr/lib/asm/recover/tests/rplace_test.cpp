// Recovering over objects that exist: every kind the file module makes takes
// the saved name only once it is whole, so a recover that fails, is told to
// skip or stops part way leaves what stood there byte for byte, with its
// mode and times, and no temporary name behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/recover/asm_rplace.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "testutil/asm_mods_fixture.h"

namespace {

using modtest::put;
using modtest::sh;
using modtest::slurp;

struct Place : modtest::InstalledTree {
    // What a listing shows of each name below dir: kind, mode, mtime, link
    // target, bytes (find's own view, nothing of ours).
    std::string state(const std::string &dir)
    {
        return sh("cd '" + dir + "' && find . -mindepth 1 -printf '%P %y %m %T@ %l ' " +
                  "-exec sh -c 'test -f \"$1\" && cksum < \"$1\" || echo -' _ {} \\; | sort");
    }
    static std::string line_of(const std::string &state, const std::string &name)
    {
        const size_t at = ("\n" + state).find("\n" + name + " ");
        return at == std::string::npos ? "" : state.substr(at, state.find('\n', at) - at);
    }
    // The target as the test leaves it before each recover: an older
    // version of every name, of another mode and time.
    void older()
    {
        sh("rm -rf '" + target + "' && mkdir '" + target + "'");
        put(target + "/data", "the copy that was there\n");
        put(target + "/hard", "the copy that was there\n");
        ASSERT_EQ(symlink("old-target", (target + "/link").c_str()), 0);
        ASSERT_EQ(mkfifo((target + "/fifo").c_str(), 0600), 0);
        sh("chmod 0600 '" + target + "/data' && touch -h -d @1000000000 '" + target + "'/*");
    }
};

TEST_F(Place, WhatStoodThereStaysUntilTheNewObjectIsWhole)
{
    put(root + "/data", modtest::noise(300000, 5));
    ASSERT_EQ(link((root + "/data").c_str(), (root + "/hard").c_str()), 0);
    ASSERT_EQ(symlink("new-target", (root + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0640), 0);
    sh("chmod 0644 '" + root + "/data' && touch -h -d @1500000000 '" + root + "'/*");
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string whole = slurp(stream);
    // The stream cut in the middle of the data: the file's data end early.
    const size_t mid = whole.find(modtest::noise(300000, 5).substr(150000, 64));
    ASSERT_NE(mid, std::string::npos);
    struct Row {
        const char *name;
        char answer;
        bool cut;
        bool replaced;
    } rows[] = {
        {"overwrite", 'Y', false, true},
        {"keep", 'N', false, false},
        {"overwrite, the stream cut short", 'Y', true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        older();
        const std::string was = state(target);
        put(stream, row.cut ? whole.substr(0, mid) : whole);
        get_asm_t_varp()->Ianswer = row.answer;
        const int r = Tree::recover(root, target);
        get_asm_t_varp()->Ianswer = 'n';
        EXPECT_EQ(sh("ls -A '" + target + "'"), "data\nfifo\nhard\nlink\n") << "no temporary";
        if (row.cut) {
            // The link and the FIFO come whole before the cut; the file cut
            // in its data and the link to it after it stay as they were.
            EXPECT_EQ(r, ASM_ERROR) << said;
            const std::string now = state(target);
            for (const char *name : {"data", "hard"})
                EXPECT_EQ(line_of(now, name), line_of(was, name)) << said;
            continue;
        }
        if (!row.replaced) {
            EXPECT_EQ(state(target), was) << said;
            EXPECT_EQ(r, ASM_OK) << said;
            continue;
        }
        EXPECT_EQ(r, ASM_OK) << said;
        EXPECT_EQ(state(target), state(root)) << said;
        struct stat a {
        }, b{};
        ASSERT_EQ(stat((target + "/data").c_str(), &a), 0);
        ASSERT_EQ(stat((target + "/hard").c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << "the later name is a link to the first";
        // Recovered once more over itself: the links stay one file.
        put(stream, whole);
        get_asm_t_varp()->Ianswer = 'Y';
        EXPECT_EQ(Tree::recover(root, target), ASM_OK) << said;
        get_asm_t_varp()->Ianswer = 'n';
        EXPECT_EQ(state(target), state(root)) << said;
    }
}

// The rename that puts an object in place, on its own: a name free at the
// conflict check but taken since is judged again by the standing answer
// (kept, replaced, or the object renamed); a rename that cannot be made
// fails and removes the temporary.
size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(Place, ANameTakenSinceTheCheckIsJudgedAgain)
{
    uca *o = uca_alloc();
    ASSERT_NE(o, nullptr);
    o->uca_catype = UCA_UNIX;
    o->u.ux.ua.ua_type = 1;
    const int dfd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    struct Row {
        char answer;
        bool allowed;  // the check allowed the replace
        int result;
        const char *name, *name_r;  // what the name and name.R hold after it
    } rows[] = {{'N', false, 0, "taken\n", "<absent>"},
                {'Y', false, 1, "recovered\n", "<absent>"},
                {'R', false, 1, "taken\n", "recovered\n"},
                {'N', true, 1, "recovered\n", "<absent>"},
                // Asked, and no answer comes: kept, and the name fails.
                {'n', false, -1, "taken\n", "<absent>"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(1, row.answer) + (row.allowed ? " allowed" : ""));
        sh("rm -rf '" + target + "'/* '" + target + "'/.k*");
        put(target + "/name", "taken\n");
        const std::string tmp = recover_temp_candidate();
        put(target + "/" + tmp, "recovered\n");
        saverec sr{};
        std::string path = target + "/name";
        sr.sr_filename = strdup(path.c_str());
        get_asm_t_varp()->Ianswer = row.answer;
        asmtest::unrelocate();
        const size_t fds = open_descriptors();
        // The prompt stream at its end, which the prompt closes.
        if (row.answer == 'n') {
            put(t.path + "/answers", "");
            get_asm_t_varp()->Cfp = std::fopen((t.path + "/answers").c_str(), "r");
        }
        errno = 0;
        EXPECT_EQ(recover_commit(dfd, tmp, "name", &sr, o, row.allowed), row.result);
        if (row.result < 0) {
            EXPECT_EQ(errno, EEXIST);
        }
        EXPECT_EQ(open_descriptors(), fds);  // the parent opened again is closed
        EXPECT_EQ(get_asm_t_varp()->Cfp, nullptr);
        get_asm_t_varp()->Ianswer = 'n';
        std::free(sr.sr_filename);
        EXPECT_EQ(slurp(target + "/name"), row.name);
        EXPECT_EQ(slurp(target + "/name.R"), row.name_r);
        EXPECT_EQ(slurp(target + "/" + tmp), "<absent>");
    }
    // A name the directory cannot hold.
    const std::string tmp = recover_temp_candidate();
    put(target + "/" + tmp, "recovered\n");
    saverec sr{};
    sr.sr_filename = strdup((target + "/" + std::string(300, 'n')).c_str());
    EXPECT_EQ(recover_commit(dfd, tmp, std::string(300, 'n'), &sr, o, false), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    std::free(sr.sr_filename);
    EXPECT_EQ(slurp(target + "/" + tmp), "<absent>");
    close(dfd);
    uca_free(o);
}

// A file's name free at the conflict check but taken while its data came (a
// stream read through a pipe, the name made once the reader has drained the
// first half): the standing answer judges it again when the file is whole,
// and no temporary is left whichever it is.
TEST_F(Place, ANameTakenWhileTheDataComeIsJudgedAgain)
{
    const std::string data = modtest::noise(300000, 7);
    put(root + "/name", data);
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string whole = slurp(stream);
    const size_t mid = whole.find(data.substr(150000, 64));
    ASSERT_NE(mid, std::string::npos);
    const std::string pipe = t.path + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Row {
        char answer;
        const char *name, *name_r;
    } rows[] = {{'N', "taken\n", "<absent>"},
                {'Y', nullptr, "<absent>"},
                {'R', "taken\n", nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(1, row.answer));
        sh("rm -rf '" + target + "' && mkdir '" + target + "'");
        std::thread feeder([&] {
            const int w = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(w, 0);
            ASSERT_EQ(write(w, whole.data(), mid), static_cast<ssize_t>(mid));
            // Drained: the reader is past the file's header and its check.
            int queued = 1;
            for (long spins = 0; queued > 0 && spins < 100000000; ++spins) {
                ASSERT_EQ(ioctl(w, FIONREAD, &queued), 0);
                sched_yield();
            }
            EXPECT_EQ(queued, 0);
            put(target + "/name", "taken\n");
            const size_t rest = whole.size() - mid;
            EXPECT_EQ(write(w, whole.data() + mid, rest), static_cast<ssize_t>(rest));
            close(w);
        });
        get_asm_t_varp()->Ianswer = row.answer;
        const int r = Tree::recover(root, target, pipe);
        get_asm_t_varp()->Ianswer = 'n';
        feeder.join();
        EXPECT_EQ(r, ASM_OK) << said;
        EXPECT_EQ(slurp(target + "/name"), row.name ? row.name : data);
        EXPECT_EQ(slurp(target + "/name.R"), row.name_r ? row.name_r : data);
        EXPECT_EQ(sh("ls -A '" + target + "' | grep -c krix-recover"), "0\n") << "no temporary";
    }
}

// Without the right to link a descriptor by itself (CAP_DAC_READ_SEARCH,
// which only root has; kernels from 6.10 let the opener link it anyway), a
// file made without a name takes it through its /proc name, and each file
// comes whole under its own name. The right is dropped from this thread's
// effective set (the recover runs on it) and given back after.
bool effective_read_search(bool on)
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &head, data) != 0)
        return false;
    const unsigned bit = 1u << (CAP_DAC_READ_SEARCH % 32);
    if (!(data[CAP_DAC_READ_SEARCH / 32].permitted & bit))
        return false;
    if (on)
        data[CAP_DAC_READ_SEARCH / 32].effective |= bit;
    else
        data[CAP_DAC_READ_SEARCH / 32].effective &= ~bit;
    return syscall(SYS_capset, &head, data) == 0;
}

TEST_F(Place, ANewFileIsNamedWithoutTheRightToLinkADescriptor)
{
    put(root + "/one", modtest::noise(20000, 3));
    put(root + "/two", "second\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    if (!effective_read_search(false))
        GTEST_SKIP() << "CAP_DAC_READ_SEARCH is not this process's to drop";
    const int r = Tree::recover(root, target);
    ASSERT_TRUE(effective_read_search(true));
    EXPECT_EQ(r, ASM_OK) << said;
    EXPECT_EQ(slurp(target + "/one"), modtest::noise(20000, 3));
    EXPECT_EQ(slurp(target + "/two"), "second\n");
    EXPECT_EQ(sh("ls -A '" + target + "'"), "one\ntwo\n");
}

// A rename answer that gives a name too long for the directory: the file is
// not recovered (the run says so and counts it), the existing one stays and
// no temporary is left.
TEST_F(Place, ARenamedCopyThatCannotBeNamedFails)
{
    const std::string longest(255, 'n');
    put(root + "/" + longest, "saved\n");
    ASSERT_EQ(save(root), ASM_OK) << said;
    put(target + "/" + longest, "was there\n");
    uint64_t errors = 0;
    get_asm_t_varp()->Recovererrp = &errors;
    get_asm_t_varp()->Ianswer = 'R';
    EXPECT_EQ(Tree::recover(root, target), ASM_WARNING) << said;
    get_asm_t_varp()->Ianswer = 'n';
    get_asm_t_varp()->Recovererrp = nullptr;
    EXPECT_EQ(errors, 1u) << said;
    EXPECT_NE(said.find("Failed to create " + target + "/" + longest + ".R"), std::string::npos)
        << said;
    EXPECT_EQ(sh("ls -A '" + target + "'"), longest + "\n");
    EXPECT_EQ(slurp(target + "/" + longest), "was there\n");
}

// Hard links whose names are taken and recovered renamed (both names, so the
// walk's order does not matter): the later name links to the renamed copy,
// never to what stood at the first name.
TEST_F(Place, ALinkFollowsItsFirstNameToItsNewName)
{
    put(root + "/one", "saved\n");
    ASSERT_EQ(link((root + "/one").c_str(), (root + "/two").c_str()), 0);
    ASSERT_EQ(save(root), ASM_OK) << said;
    put(target + "/one", "was there\n");
    put(target + "/two", "was there too\n");
    get_asm_t_varp()->Ianswer = 'R';
    EXPECT_EQ(Tree::recover(root, target), ASM_OK) << said;
    get_asm_t_varp()->Ianswer = 'n';
    EXPECT_EQ(slurp(target + "/one"), "was there\n");
    EXPECT_EQ(slurp(target + "/two"), "was there too\n");
    EXPECT_EQ(slurp(target + "/one.R"), "saved\n");
    EXPECT_EQ(slurp(target + "/two.R"), "saved\n");
    struct stat a {
    }, b{};
    ASSERT_EQ(stat((target + "/one.R").c_str(), &a), 0);
    ASSERT_EQ(stat((target + "/two.R").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// A temporary name is exclusive and never one a saved object could have
// been given by the conflict rules: a leading dot, this process's id.
TEST(TempName, EachCandidateIsNewAndMarkedAsOurs)
{
    const std::string a = recover_temp_candidate(), b = recover_temp_candidate();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(".krix-recover." + std::to_string(getpid()) + ".", 0), 0u) << a;
    EXPECT_LT(a.size(), 64u);
}

// The random part is drawn for many names at a time: across several draws
// every name still has a random part of its own (12 hex digits), not one
// repeated or read past what was drawn.
TEST(TempName, RandomPartsDifferAcrossDraws)
{
    std::set<std::string> parts;
    const int n = 100;
    for (int i = 0; i < n; ++i) {
        const std::string name = recover_temp_candidate();
        const std::string part = name.substr(name.rfind('.') + 1);
        ASSERT_EQ(part.size(), 12u) << name;
        parts.insert(part);
    }
    EXPECT_EQ(parts.size(), static_cast<size_t>(n));
}

}  // namespace
