// The walker's part of the thread block: defaults, one block for both layers, its release.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/recover/asm_prompt.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "testutil/testfiles.h"

namespace {

TEST(ThreadState, NewThreadDefaults)
{
    const std::string limit = testutil::run_output("sh -c 'ulimit -n'");
    std::thread([&] {
        asm_t *a = get_asm_t_varp();
        EXPECT_EQ(a, getAsmVarp());
        EXPECT_STREQ(a->Sufx, ".R");
        EXPECT_EQ(*getIflg(), 'n');
        EXPECT_EQ(a->mbs_in_fd, -1);
        EXPECT_EQ(a->mbs_out_fd, -1);
        if (limit != "unlimited\n") {
            EXPECT_EQ(a->maxfds, std::atoi(limit.c_str()) - 16);
        }
        EXPECT_EQ(getNameMaxSize(), 13824);
        EXPECT_EQ(getHomeMaxSize(), 12288);
        // The section code's defaults live in the same block.
        EXPECT_EQ(a->Iflg, &a->Ianswer);
        EXPECT_EQ(a->handlers, Default_handler_list);
        EXPECT_EQ(a->mode, 'r');
        EXPECT_EQ(a->Mode, 0);
        // A block made apart from the thread's gets the same defaults.
        asm_t *b = asm_t_init();
        EXPECT_NE(b, a);
        EXPECT_STREQ(b->Sufx, ".R");
        EXPECT_EQ(b->Iflg, &b->Ianswer);
        EXPECT_EQ(*b->Iflg, 'n');
        EXPECT_EQ(b->handlers, Default_handler_list);
        EXPECT_EQ(b->maxfds, a->maxfds);
        EXPECT_EQ(b->mbs_in_fd, -1);
        EXPECT_EQ(b->mbs_out_fd, -1);
        asm_t_clean(b);
    }).join();
}

// Both layers reach one block per thread: the save-stream code through
// get_asm_t_varp, the walker through its accessors.
TEST(ThreadState, OneBlockPerThreadForBothLayers)
{
    pthread_barrier_t both;
    pthread_barrier_init(&both, nullptr, 2);
    asm_t *seen[2] = {};
    auto run = [&](int i) {
        asm_t *a = get_asm_t_varp();
        seen[i] = a;
        EXPECT_EQ(getAsmVarp(), a);
        EXPECT_EQ(get_asm_t_varp(), a);
        *getMode() = i ? 'v' : 's';
        EXPECT_EQ(a->Mode, i ? 'v' : 's');
        EXPECT_EQ(getName(), a->Name);
        EXPECT_EQ(getIflg(), a->Iflg);
        set_acl_passthrough(7u + static_cast<uint32_t>(i));
        EXPECT_EQ(a->acl_passthrough, 7u + static_cast<uint32_t>(i));
        // Both stay alive until each has looked: their blocks cannot share
        // an address.
        pthread_barrier_wait(&both);
        EXPECT_EQ(get_asm_t_varp(), a);
        EXPECT_EQ(a->Mode, i ? 'v' : 's');
    };
    std::thread t0(run, 0), t1(run, 1);
    t0.join();
    t1.join();
    pthread_barrier_destroy(&both);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_NE(seen[0], seen[1]);
}

// The walker's release, counted: how often and for which block a thread's
// end or the process's exit ran it.
std::atomic<int> Released{0};
std::atomic<asm_t *> Released_block{nullptr};
int Release_report_fd = -1;

void counting_release(asm_t *a)
{
    Released.fetch_add(1);
    Released_block.store(a);
    if (Release_report_fd >= 0) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "%p %s\n", static_cast<void *>(a),
                              a->mntpairs ? a->mntpairs->alias_mnt : "-");
        (void)!write(Release_report_fd, line, static_cast<size_t>(n));
    }
    asm_walker_release(a);
}

int answer_password(char *buffer, int size, const char *)
{
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "from-main");
    return static_cast<int>(std::strlen(buffer));
}

// What the walker hangs on a thread's block (prototype sections,
// alias pairs, the last directory, the relocation pair, the password
// override, a pipe stream, hard-link records) is freed once when the
// thread ends; the sanitizer build's leak check sees anything missed.
TEST(ThreadState, ThreadEndReleasesTheWalkersPartOnce)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    asm_t_set_release(counting_release);
    Released = 0;
    asm_t *block = nullptr;
    std::thread([&] {
        asm_t *a = get_asm_t_varp();
        block = a;
        a->Ignor = 0;
        asmtest::TempDir t;
        testutil::capture_stderr(t.path + "/err", [] {
            EXPECT_EQ(protomem("<< /p >>\n+ compressasm : *.log\n<< */home/*/ >>\nholey : *\n",
                               "mem"),
                      1);
        });
        EXPECT_EQ(a->Psflag, 1u);
        ASSERT_NE(asm_pslookup("/p/", nullptr), nullptr);
        setAliasInfo("/mnt", "/vol");
        setAliasInfo("/mnt/a", "/data");
        a->lastchdir = strdup("/some/dir");
        *getMapfrom() = strdup("/from");
        *getMapto() = strdup("/to");
        asm_pwoverride o{answer_password, nullptr};
        setoverride(&o);
        auto *h = static_cast<hlink_rec *>(std::calloc(1, sizeof(hlink_rec)));
        h->path = strdup("/linked");
        a->hlinks = h;
        a->mbs_out_fd = fds[1];
        EXPECT_EQ(mbs_note_emitter_ka(), 1);
        EXPECT_NE(a->mbs_out, nullptr);
    }).join();
    asm_t_set_release(asm_walker_release);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(Released.load(), 1);
    EXPECT_EQ(Released_block.load(), block);
}

// At exit the main thread's block goes the same way (the exit handler),
// seen here in a child process that reports from the release.
TEST(ThreadState, ProcessExitReleasesTheMainThreadsBlock)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        Release_report_fd = fds[1];
        asm_t_set_release(counting_release);
        setAliasInfo("/main-alias", "/orig");
        std::exit(0);
    }
    close(fds[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(said.find(" /main-alias\n"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "released once: " << said;
}

TEST(ThreadState, AliasPairs)
{
    std::thread([] {
        EXPECT_EQ(useAlias(), 0);
        EXPECT_STREQ(swapAliasInfo("/mnt/a/x"), "/mnt/a/x");
        setAliasInfo("/mnt", "/vol");
        setAliasInfo("/mnt/a", "/data");
        setAliasInfo("/MNT/B", "/VOL");
        setAliasInfo("/alias", "/");
        EXPECT_EQ(useAlias(), 1);
        const struct {
            const char *in, *out;
        } cases[] = {
            {"/mnt/a/x", "/data/x"}, {"/mnt", "/vol"},         {"/mntx", "/mntx"},
            {"/mnt/ab", "/vol/ab"},  {"/mn", "/mn"},           {"/", "/"},
            {"/alias/x", "/x"},      {"/mnt/b/y", "/vol/b/y"}, {"/mnt\\w", "/vol\\w"},
        };
        for (const auto &c : cases)
            EXPECT_STREQ(swapAliasInfo(c.in), c.out) << c.in;
    }).join();
}

TEST(ThreadState, HomeAndNameBuffers)
{
    std::thread([] {
        EXPECT_EQ(setHome("/a/b"), 1);
        EXPECT_STREQ(getHome(), "/a/b");
        getHome()[0] = '\0';
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(setHome(nullptr), 1);
        EXPECT_EQ(std::string(getHome()), std::string(cwd) + "/");
        std::strcpy(getName(), "/x/y");
        char *copy = dupNamebuf();
        std::strcpy(getName(), "/other");
        restoreNamebuf(copy, 1);
        EXPECT_STREQ(getName(), "/x/y");
        // A copy that fills the buffer comes back cut to it; the home beside it stays.
        EXPECT_EQ(setHome("/a/b"), 1);
        std::memset(getName(), 'n', ASM_NAME_MAX);
        copy = dupNamebuf();
        restoreNamebuf(copy, 1);
        EXPECT_EQ(std::strlen(getName()), static_cast<size_t>(ASM_NAME_MAX - 1));
        EXPECT_STREQ(getHome(), "/a/b");
    }).join();
}

TEST(ThreadState, RecoverThreadsShareAnswerAndCounter)
{
    uint64_t errors = 0;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    asm_t *main_block = nullptr;
    std::thread([&] {
        asm_incr_recover_errors();  // no counter: nothing happens
        main_block = get_asm_t_varp();
        main_block->Mode = 'r';
        main_block->Perm = 3;
        *getRecovererrp() = &errors;
        *getInteractlock() = &lock;
        *getIflg() = 'Y';
        asm_pwoverride o{answer_password, nullptr};
        setoverride(&o);
        std::thread workers[4];
        for (auto &w : workers)
            w = std::thread([&] {
                set_asm_recv_state(main_block);
                EXPECT_EQ(*getMode(), 'r');
                EXPECT_EQ(*getPerm(), 3);
                EXPECT_EQ(*getIflg(), 'Y');
                char pw[32] = {};
                EXPECT_EQ(getpassword(pw, sizeof pw, "f"), 9);
                EXPECT_STREQ(pw, "from-main");
                *getRecovererrp() = &errors;
                for (int i = 0; i < 1000; ++i)
                    asm_incr_recover_errors();
            });
        for (auto &w : workers)
            w.join();
        *getIflg() = 'n';
    }).join();
    EXPECT_EQ(errors, 4000u);
}

}  // namespace
