// The save-point threads' pieces that need no server: the children's vector
// of a save point and the comparison of records by thread.
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/save/director/mbs_md.h"
#include "backup/save/common/savelist.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/resdb_fixture.h"

namespace {

// The list goes before the record because sd_list is stored inside it. sd_argv is not released
// here: the tests point it at vectors they own themselves.
struct Freer {
    void operator()(sdthreadparam *p) const
    {
        savelist_free(p->sd_list);
        free(p);
    }
};
using Record = std::unique_ptr<sdthreadparam, Freer>;

Record record(const char *path, int64_t list_since)
{
    // Zeroed memory leaves each field a test does not set at 0 or null, so sd_argc, sd_since and
    // sd_thread start out empty. It comes from calloc because Freer gives it back with free.
    Record p(static_cast<sdthreadparam *>(calloc(1, sizeof(sdthreadparam))));
    EXPECT_EQ(savelist_add(&p->sd_list, path, list_since, 2), nullptr);
    return p;
}

std::string joined(char **v, int n)
{
    std::string out;
    // A null element inside the count prints as "(null)", so a hole in the vector shows up as a
    // text mismatch instead of being read as a string.
    for (int i = 0; i < n; ++i)
        out += std::string(i ? " " : "") + (v[i] ? v[i] : "(null)");
    return out;
}

TEST(MbsMdArgs, ASavePointsChildrenGetItsPathTimesAndLevel)
{
    struct Row {
        std::vector<const char *> in;
        // list_since goes into the save list entry and since into the record's sd_since. In the
        // first row the entry's 70 ends up in MODIFIED_ASOF_TIME while since 0 yields no -t; in
        // the second, since 300 yields "-t 300".
        int64_t list_since, since;
        uint32_t mode;
        const char *level;
        const char *want;
    } const rows[] = {
        // The caller's -t and -N go; the -o keyword items are rebuilt.
        {{"save", "-t", "5", "-o", "A=1;MODIFIED_ASOF_TIME:timeval=1", "-N", "all", "-x"},
         70,
         0,
         0,
         nullptr,
         "save -N /p -o A=1;MODIFIED_ASOF_TIME:timeval=70; -x"},
        // A level decision: its since-time and level replace the caller's.
        {{"save", "-l", "full", "-s", "h"}, 0, 300, 0, "incr", "save -l incr -N /p -t 300 -s h"},
        // Nothing left of -o: it goes.
        {{"save", "-o", "BACKUPTIME:lookup_range=1:2", "-q"}, 0, 0, 0, nullptr, "save -N /p -q"},
        {{"save", "-o", "X"},
         0,
         0,
         2,
         nullptr,
         "save -N /p -o X;RENAMED_DIRECTORIES:index_lookup=on;"},
    };
    for (const Row &r : rows) {
        Record p = record("/p", r.list_since);
        // The vector is edited in place, so it needs spare null slots for what is inserted and for
        // the terminator. The second row grows from 5 elements to 9.
        std::vector<char *> v(r.in.size() + 19, nullptr);
        for (size_t i = 0; i < r.in.size(); ++i)
            v[i] = const_cast<char *>(r.in[i]);
        p->sd_argv = v.data();
        p->sd_argc = static_cast<int>(r.in.size());
        p->sd_since = r.since;
        p->sd_idx_lookup = r.mode;
        p->sd_flags.level_name = const_cast<char *>(r.level);
        prepare_sdthread_args(p.get());
        EXPECT_EQ(joined(p->sd_argv, p->sd_argc), r.want) << r.in[1];
        EXPECT_EQ(p->sd_argv[p->sd_argc], nullptr);
        // v is destroyed before p, so the record must not keep pointing at it when its deleter
        // runs.
        p->sd_argv = nullptr;
    }
    // Records prepared one after the other keep their own since-times.
    Record first = record("/1", 0), second = record("/2", 0);
    std::vector<char *> v1(20, nullptr), v2(20, nullptr);
    v1[0] = v2[0] = const_cast<char *>("save");
    first->sd_argv = v1.data();
    second->sd_argv = v2.data();
    first->sd_argc = second->sd_argc = 1;
    first->sd_since = 300;
    second->sd_since = 400;
    // Both records are prepared before either is compared. If the two calls shared one buffer for
    // the time text, the first vector would read 400 here instead of 300.
    prepare_sdthread_args(first.get());
    prepare_sdthread_args(second.get());
    EXPECT_EQ(joined(first->sd_argv, first->sd_argc), "save -N /1 -t 300");
    EXPECT_EQ(joined(second->sd_argv, second->sd_argc), "save -N /2 -t 400");
    first->sd_argv = second->sd_argv = nullptr;
    // A record with nothing in its vector is left as it is.
    Record none = record("/n", 0);
    // sd_argc is still 0 from record(). Slot 1, right after the program name, is where the other
    // cases get their options, so it shows whether anything was inserted.
    std::vector<char *> empty(20, nullptr);
    none->sd_argv = empty.data();
    prepare_sdthread_args(none.get());
    EXPECT_EQ(none->sd_argc, 0);
    EXPECT_EQ(empty[1], nullptr);
    none->sd_argv = nullptr;
}

// Atomic because the test thread sets it while both held() threads are reading it.
std::atomic<bool> Release{false};

// Runs until released: two live threads never share an id.
void *held(void *)
{
    while (!Release)
        qj_thread_yield();
    return nullptr;
}

TEST(MbsMdArgs, RecordsMatchByTheirThread)
{
    // Cleared before the threads start; left true from an earlier run, it would let them end
    // before the comparison.
    Release = false;
    qj_thread *a = qj_thread_new(held, nullptr), *b = qj_thread_new(held, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(qj_thread_start(a), 0);
    ASSERT_EQ(qj_thread_start(b), 0);
    Record x = record("/x", 0), y = record("/y", 0);
    // The records only borrow the thread pointers, and Freer leaves them alone. The same thread
    // compares as 0; a different one, or none in the second record, gives -1.
    x->sd_thread = a;
    y->sd_thread = a;
    EXPECT_EQ(cmp_sdthreadparam_thread(x.get(), y.get()), 0);
    y->sd_thread = b;
    EXPECT_EQ(cmp_sdthreadparam_thread(x.get(), y.get()), -1);
    y->sd_thread = nullptr;
    EXPECT_EQ(cmp_sdthreadparam_thread(x.get(), y.get()), -1);
    // The threads loop until this is set, so the joins below would never return without it. It
    // must come after the comparisons, which need both threads alive.
    Release = true;
    EXPECT_EQ(qj_thread_join(a, nullptr), 0);
    EXPECT_EQ(qj_thread_join(b, nullptr), 0);
    qj_thread_destroy(a);
    qj_thread_destroy(b);
}

}  // namespace

namespace {

TEST(MbsMdInit, TheNoInactivityFlagFileSwitchesTheCheckOff)
{
    resdbt::Tree tree;
    const std::string dir = find_qvrdebugdir();
    qj_mkdirpath(dir.c_str(), 0755);
    ASSERT_EQ(access(dir.c_str(), W_OK), 0) << dir;
    const std::string flag = dir + "/mbsndmbseto";
    ::unlink(flag.c_str());
    Mbs_no_inactivity_check = 0;
    mbs_init();
    EXPECT_EQ(Mbs_no_inactivity_check, 0);
    // The temporary stream creates an empty file and closes it at the end of the statement, so the
    // file's presence alone is enough to turn the check off.
    ASSERT_TRUE(std::ofstream(flag).good());
    mbs_init();
    EXPECT_EQ(Mbs_no_inactivity_check, 1);
    ::unlink(flag.c_str());
    // The switch is a process-wide variable, so it is put back for tests that run later in the
    // same process.
    Mbs_no_inactivity_check = 0;
}

TEST(MbsMdInit, TheLogFlagFileGivesTheProcessItsOwnDebugLog)
{
    resdbt::Tree tree;
    const std::string dir = find_qvrdebugdir();
    qj_mkdirpath(dir.c_str(), 0755);
    const char *tmp = find_qvrtmpdir();
    // The expected name carries this process's id, and the directory falls back to /tmp when
    // find_qvrtmpdir gives null.
    const std::string log = std::string(tmp ? tmp : "/tmp") + "/save-mbs-M-" +
                            std::to_string(getpid()) + ".log";
    const std::string flag = dir + "/mbsdfopen";
    ::unlink(flag.c_str());
    ::unlink(log.c_str());
    mbs_init();
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "no flag, no process log";
    ASSERT_TRUE(std::ofstream(flag).good());
    mbs_init();
    // The debug log is closed before the test looks for its file and removes it.
    dfclose();
    EXPECT_EQ(access(log.c_str(), F_OK), 0) << log;
    ::unlink(flag.c_str());
    ::unlink(log.c_str());
}

}  // namespace
