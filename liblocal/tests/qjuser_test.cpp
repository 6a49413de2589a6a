// Environment, saved ids, privilege switching and impersonation.
#include "liblocal/proc/qjuser.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/core/qjvarp.h"
#include "testutil/fresh_process.h"
#include "testutil/in_child.h"
#include "testutil/scoped_env.h"

namespace {

// Gives an empty string for success and the label for a failure. The tests in a child process join
// these strings, so comparing the result with "" checks the steps together and a mismatch names
// those that failed.
std::string check(bool ok, const std::string &what)
{
    return ok ? std::string() : what + "; ";
}

void uids(uid_t *r, uid_t *e, uid_t *s)
{
    getresuid(r, e, s);
}

// Compares whole entries, so "NAME=value" must match exactly; a bare name is found only if the
// copy holds an entry without '='. A copy that is still null counts as empty.
bool copy_has(const char *entry)
{
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    for (char **e = p->environ_copy; e && *e; ++e)
        if (strcmp(*e, entry) == 0)
            return true;
    return false;
}

}  // namespace

TEST(QjUserEnv, LatinValueIsConvertedCachedAndKeptAfterChange)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    // In ISO-8859-1 the letter é is the single byte E9, in UTF-8 it is C3 A9. The different bytes
    // show which side of the conversion a string is on.
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    setenv("QJ_LATIN", "caf\xe9", 1);
    char *first = qj_getenv("QJ_LATIN");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "caf\xc3\xa9");
    // Comparing pointers, not text, shows that the second call returns the stored conversion
    // instead of making a new one.
    EXPECT_EQ(qj_getenv("QJ_LATIN"), first);

    ASSERT_EQ(qj_putenv("QJ_LATIN=th\xc3\xa9"), 0);
    EXPECT_STREQ(getenv("QJ_LATIN"), "th\xe9");    // the process holds the locale form
    EXPECT_TRUE(copy_has("QJ_LATIN=th\xc3\xa9"));  // the copy the UTF-8 form
    char *second = qj_getenv("QJ_LATIN");
    ASSERT_NE(second, nullptr);
    // A changed value must get new storage. Overwriting the old buffer would alter the string that
    // an earlier caller still holds in first.
    EXPECT_NE(second, first);
    EXPECT_STREQ(second, "th\xc3\xa9");
    EXPECT_STREQ(first, "caf\xc3\xa9");  // earlier results stay valid
}

// A name put again and again with converted values keeps one buffer: the
// process holds the newest value in the place it held the first.
TEST(QjUserEnv, AConvertedNamePutAgainReusesItsBuffer)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    ASSERT_EQ(qj_putenv("QJ_AGAIN=caf\xc3\xa9"), 0);
    const char *first = getenv("QJ_AGAIN");
    ASSERT_STREQ(first, "caf\xe9");
    // in_place says whether getenv points to the same address as after the first put. The 7-bit
    // values "plain" and "" live elsewhere, yet the converted value after each of them returns to
    // the first buffer, so that buffer must be remembered in between. "naïve" is also a byte
    // longer than the first value, "café".
    const struct {
        const char *text, *system;
        bool in_place;
    } rows[] = {
        {"QJ_AGAIN=th\xc3\xa9", "th\xe9", true},           {"QJ_AGAIN=plain", "plain", false},
        {"QJ_AGAIN=\xc3\xa9t\xc3\xa9", "\xe9t\xe9", true}, {"QJ_AGAIN=", "", false},
        {"QJ_AGAIN=na\xc3\xafve", "na\xefve", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_EQ(qj_putenv(row.text), 0);
        EXPECT_STREQ(getenv("QJ_AGAIN"), row.system);
        EXPECT_EQ(getenv("QJ_AGAIN") == first, row.in_place);
        EXPECT_TRUE(copy_has(row.text));
    }
    // A text that does not convert leaves the value it had.
    errno = 0;
    // The bytes are the euro sign, which ISO-8859-1 lacks. The conversion has to fail before the
    // environment is touched, or the old value would be lost.
    ASSERT_EQ(qj_putenv("QJ_AGAIN=\xe2\x82\xac"), -1);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_STREQ(getenv("QJ_AGAIN"), "na\xefve");
}

TEST(QjUserEnv, SevenBitValueIsTheEnvironmentsOwn)
{
    setenv("QJ_PLAIN", "abc", 1);
    // ASCII bytes are the same in both code sets, so no converted copy is needed and the pointer
    // is the one getenv gives. It therefore lasts no longer than the environment's own string.
    EXPECT_EQ(qj_getenv("QJ_PLAIN"), getenv("QJ_PLAIN"));
    EXPECT_EQ(qj_getenv("QJ_NOT_SET_ANYWHERE"), nullptr);
    EXPECT_EQ(qj_getenv(nullptr), nullptr);
}

// Every kind of put gives the environment lock back: another thread (a spawn
// copying the environment) must get it at once afterwards.
TEST(QjUserEnv, EveryPutLeavesTheEnvironmentLockFree)
{
    testutil::ScopedEnv env{"QJ_LOCKED"};
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    ASSERT_NE(p->environ_lock, nullptr);
    // The three texts take the three paths of a put: adding a name, changing it and, with no '=',
    // removing it. Each must release the lock.
    for (const char *text : {"QJ_LOCKED=1", "QJ_LOCKED=2", "QJ_LOCKED"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(qj_putenv(text), 0);
        int taken = -1;
        // The attempt is made from a second thread because the thread that did the put might be
        // let in again by a mutex it still held. join ends that thread before taken is read.
        std::thread([&] {
            taken = qj_mutex_trylock(p->environ_lock);
            if (taken == 0)
                qj_mutex_unlock(p->environ_lock);
        }).join();
        EXPECT_EQ(taken, 0);
    }
}

TEST(QjUserEnv, LongTextInvalidatesTheCachedValue)
{
    if (!testutil::in_fresh_process())  // the converters are opened once per process
        return;
    testutil::ScopedEnv env{"LC_ALL", "QJ_LONG"};
    testutil::ScopedLocale locale;
    setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    setenv("QJ_LONG", "\xe9", 1);
    // This read puts a converted value into the cache. The long put that follows must drop it, or
    // the next qj_getenv would still answer é.
    ASSERT_STREQ(qj_getenv("QJ_LONG"), "\xc3\xa9");
    std::string text = "QJ_LONG=" + std::string(1500, 'x');
    ASSERT_EQ(qj_putenv2(text.c_str()), 0);
    ASSERT_NE(qj_getenv("QJ_LONG"), nullptr);
    EXPECT_EQ(std::string(qj_getenv("QJ_LONG")), std::string(1500, 'x'));
    // The environment owns the copy qj_putenv2 handed to putenv; once the guard unsets the
    // name nothing else points at it.
    static const char *kept;
    // getenv points just past the '=', so going back the 8 characters of "QJ_LONG=" gives the
    // start of the entry. The static pointer keeps that block reachable after the name is removed.
    kept = getenv("QJ_LONG") - std::strlen("QJ_LONG=");
    (void)kept;
}

TEST(QjUserEnv, PutenvKeepsTheCopyCurrent)
{
    ASSERT_EQ(qj_putenv(nullptr), 0);
    ASSERT_EQ(qj_putenv("QJ_FRONT=1"), 0);
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    ASSERT_NE(p->environ_copy, nullptr);
    // A new name goes to the front of the copy, and a changed one keeps its place there with the
    // old entry gone. Two entries for one name would leave it open which value a reader finds.
    EXPECT_STREQ(p->environ_copy[0], "QJ_FRONT=1");
    ASSERT_EQ(qj_putenv("QJ_FRONT=2"), 0);
    EXPECT_STREQ(p->environ_copy[0], "QJ_FRONT=2");
    EXPECT_FALSE(copy_has("QJ_FRONT=1"));

    // qj_putenv2 copies: the caller's buffer may change afterwards.
    char text[] = "QJ_COPIED=yes";
    ASSERT_EQ(qj_putenv2(text), 0);
    // The new text has the same length as the old one, so strcpy stays inside the array.
    strcpy(text, "QJ_COPIED=no!");
    EXPECT_STREQ(getenv("QJ_COPIED"), "yes");

    // A name alone unsets the variable, in the process and in the copy.
    ASSERT_EQ(qj_putenv("QJ_FRONT"), 0);
    EXPECT_EQ(getenv("QJ_FRONT"), nullptr);
    EXPECT_FALSE(copy_has("QJ_FRONT=2"));
    EXPECT_FALSE(copy_has("QJ_FRONT"));
}

TEST(QjUserEnv, AddenvpPutsTheTextFirst)
{
    char a[] = "A=1", b[] = "B=2", c[] = "C=3";
    char *old[] = {a, b, nullptr};
    // The result is a new array holding the caller's own string pointers, as the address
    // comparisons show. Just the array is freed; the strings here are on the stack and must
    // outlive it.
    char **v = addenvp(old, c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], c);
    EXPECT_EQ(v[1], a);
    EXPECT_EQ(v[2], b);
    EXPECT_EQ(v[3], nullptr);
    free(v);
    char **w = addenvp(nullptr, c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], c);
    EXPECT_EQ(w[1], nullptr);
    free(w);
}

TEST(QjUserEnv, GetenvUlongForms)
{
    // The specification reads name=default,min:max. '>' takes the larger of its number and the
    // caller's, '<' the smaller, '%' a percentage of the caller's (50% of 300 is 150), '=' the
    // number itself, and D gives the caller's value. An absent variable uses the default. The
    // result is then brought into the range, so 5 becomes 10 under 10:1000, and 99999999999 stops
    // at 4294967295.
    struct Case {
        const char *value;  // QJ_X, or absent
        const char *spec;
        uint64_t caller;
        uint64_t expected;
    } cases[] = {
        {nullptr, "QJ_X=>100,10:1000", 50, 100},
        {"%50", "QJ_X=>100,10:1000", 300, 150},
        {"5", "QJ_X=>100,10:1000", 50, 10},
        {"<20", "QJ_X=1", 50, 20},
        {">20", "QJ_X=1", 50, 50},
        {"=7", "QJ_X=1", 50, 7},
        {"D", "QJ_X=1", 50, 50},
        {"99999999999", "QJ_X=1,*:*", 0, 4294967295ULL},
        {"3", "QJ_X=1,5", 0, 5},
        {"3000", "QJ_X=1,:2000", 0, 2000},
    };
    for (const Case &c : cases) {
        if (c.value)
            setenv("QJ_X", c.value, 1);
        else
            unsetenv("QJ_X");
        EXPECT_EQ(qj_getenv_ulong(c.spec, c.caller), c.expected) << c.spec << " " << c.value;
    }
}

TEST(QjUserEnv, MalformedRangeTextAnswersTheCallersValue)
{
    // Reported, and the process goes on.
    EXPECT_EQ(qj_getenv_ulong("QJ_X=,1:2", 42), 42u);
    EXPECT_EQ(qj_getenv_ulong("=5", 43), 43u);
}

TEST(QjUserIds, SavedIdsAreThoseAtStart)
{
    qj_save_ids();
    // The variables start at 1 so that a function which wrote nothing would be noticed, at least
    // when the real ids differ from 1.
    uid_t r = 1, e = 1;
    gid_t gr = 1, ge = 1;
    get_saved_uids(&r, &e);
    get_saved_gids(&gr, &ge);
    EXPECT_EQ(r, getuid());
    EXPECT_EQ(e, geteuid());
    EXPECT_EQ(gr, getgid());
    EXPECT_EQ(ge, getegid());
    get_saved_uids(nullptr, nullptr);
}

class QjUserRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the setresuid calls below are not
        // tried without the rights they need.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
    }
};

TEST_F(QjUserRoot, SetUserIdProgramDropsAndRegainsRoot)
{
    // User ids belong to the whole process, and some of these changes cannot be undone. A child
    // takes them, and the test runner stays root.
    EXPECT_EQ(in_child([] {
                  std::string bad;
                  // As a set-user-id-root program started by nobody.
                  if (setresuid(65534, 0, 0) != 0)
                      return std::string("setresuid");
                  qj_save_ids();
                  bad += check(set_nonprivileged() == 0, "nonprivileged");
                  uid_t r, e, s;
                  uids(&r, &e, &s);
                  // Root is now the real id. That is what allows the way back, since a process
                  // without privileges may set its effective id to its real or saved one.
                  bad += check(r == 0 && e == 65534, "ids after dropping");
                  bad += check(set_privileged() == 0 && geteuid() == 0, "privileged");
                  bad += check(set_nonprivileged() == 0 && geteuid() == 65534, "dropped again");
                  return bad;
              }),
              "");
}

TEST_F(QjUserRoot, FlagZeroLeavesTheHostsIds)
{
    EXPECT_EQ(in_child([] {
                  if (setresuid(65534, 0, 0) != 0)
                      return std::string("setresuid");
                  // With the flag at 0, set_nonprivileged reports success but changes nothing, so
                  // a return of 0 does not by itself mean that root was given up.
                  set_qjinit_uid_flag(0);
                  qj_save_ids();
                  std::string bad = check(set_nonprivileged() == 0, "result");
                  return bad + check(geteuid() == 0, "euid kept");
              }),
              "");
}

TEST_F(QjUserRoot, ProgramSetToAnotherUserLowersItsEffectiveId)
{
    EXPECT_EQ(in_child([] {
                  // Effective and saved id are 1000, so there is no root to fall back on. Lowering
                  // still works because the target, 65534, is the real id.
                  if (setresuid(65534, 1000, 1000) != 0)
                      return std::string("setresuid");
                  qj_save_ids();
                  std::string bad = check(set_nonprivileged() == 0, "result");
                  return bad + check(geteuid() == 65534, "euid is the invoker's");
              }),
              "");
}

TEST_F(QjUserRoot, RightsThatCannotBeDroppedAreAFailure)
{
    EXPECT_EQ(in_child([] {
                  if (setresuid(65534, 1000, 0) != 0)
                      return std::string("setresuid");
                  qj_save_ids();  // invoker 65534
                  // Allowed without root because 1000 is already the effective id. Afterwards
                  // neither 0 nor 65534 is left among the three ids, so the switch to the recorded
                  // invoker must fail with EPERM.
                  if (setresuid(1000, 1000, 1000) != 0)
                      return std::string("setresuid 2");
                  errno = 0;
                  std::string bad = check(set_nonprivileged() == -1, "reports failure");
                  return bad + check(errno == EPERM, "errno");
              }),
              "");
}

TEST_F(QjUserRoot, ImpersonationSwitchesAndReverts)
{
    EXPECT_EQ(
        in_child([] {
            std::string bad;
            const int groups_before = getgroups(0, nullptr);
            spawn_user_context *ctx = qj_impersonation_setup("nobody", nullptr);
            if (!ctx)
                return std::string("setup");
            // The look-up did not change the process's own groups.
            bad += check(getgroups(0, nullptr) == groups_before, "groups untouched by set-up");
            bad += check(qj_impersonate(ctx) == 0, "impersonate");
            bad += check(geteuid() == 65534 && getegid() == 65534, "effective ids");
            // The extra element keeps the size above zero: getgroups takes a size of 0 as a
            // request for the count and stores nothing. The vector is then cut to the number
            // returned.
            std::vector<gid_t> now(static_cast<size_t>(getgroups(0, nullptr)) + 1);
            now.resize(static_cast<size_t>(getgroups(static_cast<int>(now.size()), now.data())));
            // Goes in as the room available, 16 entries, and comes back as the number of groups
            // found.
            int expected_n = 16;
            std::vector<gid_t> expected(16);
            getgrouplist("nobody", 65534, expected.data(), &expected_n);
            expected.resize(static_cast<size_t>(expected_n));
            // The two lists may come in different orders, so they are sorted before being
            // compared.
            std::sort(now.begin(), now.end());
            std::sort(expected.begin(), expected.end());
            bad += check(now == expected, "groups of nobody");
            qj_unimpersonate();
            bad += check(geteuid() == 0 && getegid() == 0, "reverted");
            bad += check(getgroups(0, nullptr) == groups_before, "groups reverted");
            qj_impersonation_end(&ctx);
            bad += check(ctx == nullptr, "context released");
            bad += check(get_liblocal_t_varp()->impersonation_origin == nullptr, "origin released");
            return bad;
        }),
        "");
}

TEST(QjUserImpersonation, RefusedAndUnknownUsers)
{
    errno = 0;
    EXPECT_EQ(qj_impersonation_setup("", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qj_impersonation_setup(nullptr, nullptr), nullptr);
    EXPECT_EQ(qj_impersonate(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // No such user: no context, and no origin left behind.
    EXPECT_EQ(qj_impersonation_setup("krix-no-such-user", nullptr), nullptr);
    // errno at 0 tells an unknown user apart from a refused name, which gives EINVAL; both return
    // null.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(get_liblocal_t_varp()->impersonation_origin, nullptr);
    errno = EIO;
    // Reverting without an impersonation is harmless and must leave errno alone, so it can be
    // called on an error path before the error is reported.
    qj_unimpersonate();
    EXPECT_EQ(errno, EIO);
}

TEST(QjUserImpersonation, PipesHaveNoEffect)
{
    // Starts at 7 to show that the call really writes -1. It returns 0 even so, and the refusal
    // can be seen only in fd and errno.
    int fd = 7;
    errno = 0;
    EXPECT_EQ(get_impersonation_pipe(nullptr, nullptr, &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(pipe_is_open(), 0);
    int r = -1, w = -1;
    // Unlike the calls above, this one hands out a real pipe: the byte written to w arrives at r.
    // Both ends belong to the caller, who has to close them.
    ASSERT_EQ(pipe_for_select(&r, &w), 0);
    EXPECT_EQ(write(w, "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(r, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(r);
    close(w);
}
