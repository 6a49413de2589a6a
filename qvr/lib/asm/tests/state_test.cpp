/*
 * Checks the walker's per-thread state: its defaults, path aliases, the home and name buffers, and
 * what recover threads share. Each test body runs in a new thread, so it starts from untouched
 * defaults and its settings end with that thread. The last test adds four workers that take over
 * the state block of the thread that started them.
 */
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qvr/lib/asm/asm_state.h"
#include "testutil/testfiles.h"

namespace {

TEST(ThreadState, NewThreadDefaults)
{
    // The shell reports the soft descriptor limit, of which the walker leaves 16 unused: a limit
    // of 1024 gives a maxfds of 1008.
    const std::string limit = testutil::run_output("sh -c 'ulimit -n'");
    std::thread([&] {
        asm_walk_t *a = get_asm_walk();
        EXPECT_EQ(a, getAsmWalkVarp());
        EXPECT_STREQ(a->Sufx, ".R");
        EXPECT_EQ(*getIflg(), 'n');
        EXPECT_EQ(a->mbs_in_fd, -1);
        EXPECT_EQ(a->mbs_out_fd, -1);
        if (limit != "unlimited\n") {
            EXPECT_EQ(a->maxfds, std::atoi(limit.c_str()) - 16);
        }
        EXPECT_EQ(getNameMaxSize(), 13824);
        EXPECT_EQ(getHomeMaxSize(), 12288);
    }).join();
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
            // The longest matching alias wins, and a match must end at a separator: /mnt/a/x
            // becomes /data/x, but /mnt/ab only matches /mnt and becomes /vol/ab. Case counts, so
            // /mnt/b/y passes by /MNT/B.
            const char *in, *out;
        } cases[] = {
            {"/mnt/a/x", "/data/x"}, {"/mnt", "/vol"},    {"/mntx", "/mntx"},
            {"/mnt/ab", "/vol/ab"},  {"/mn", "/mn"},      {"/", "/"},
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
        // With the home emptied, a null argument sets it to the working directory plus a slash, so
        // /tmp becomes /tmp/.
        EXPECT_EQ(setHome(nullptr), 1);
        EXPECT_EQ(std::string(getHome()), std::string(cwd) + "/");
        std::strcpy(getName(), "/x/y");
        char *copy = dupNamebuf();
        std::strcpy(getName(), "/other");
        restoreNamebuf(copy, 1);
        EXPECT_STREQ(getName(), "/x/y");
    }).join();
}

TEST(ThreadState, RecoverThreadsShareAnswerAndCounter)
{
    uint64_t errors = 0;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    asm_walk_t *main_block = nullptr;
    std::thread([&] {
        asm_incr_recover_errors();  // no counter: nothing happens
        main_block = get_asm_walk();
        main_block->Mode = 'r';
        main_block->Perm = 3;
        *getRecovererrp() = &errors;
        *getInteractlock() = &lock;
        *getIflg() = 'Y';
        std::thread workers[4];
        for (auto &w : workers)
            w = std::thread([&] {
                // Mode, Perm and Iflg reach the worker through this call; the error pointer it
                // sets for itself.
                set_asm_recv_state(main_block);
                EXPECT_EQ(*getMode(), 'r');
                EXPECT_EQ(*getPerm(), 3);
                EXPECT_EQ(*getIflg(), 'Y');
                *getRecovererrp() = &errors;
                for (int i = 0; i < 1000; ++i)
                    asm_incr_recover_errors();
            });
        // The workers use this thread's block, so it must not end before they do.
        for (auto &w : workers)
            w.join();
        *getIflg() = 'n';
    }).join();
    // Four workers add 1000 each; an increment lost between threads would leave less than 4000.
    EXPECT_EQ(errors, 4000u);
}

}  // namespace
