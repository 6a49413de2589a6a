// User and group lookups and their cache. The system's look-ups (and the
// clock the cache ages by) are counted and shifted here by defining them in
// the test program, in front of the C library's own.
#include "liblocal/proc/qjpwd.h"

#include <gtest/gtest.h>

#include "testutil/fresh_process.h"
#include "testutil/in_child.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "liblocal/core/qjvarp.h"
#include "testutil/testfiles.h"

namespace {

std::atomic<int> Pwnam_calls{0}, Pwuid_calls{0}, Grgid_calls{0}, Grnam_calls{0};
std::atomic<long> Clock_shift{0};

template <typename F>
F next_symbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string make_temp_dir()
{
    return testutil::make_temp_dir("qjpwd.");
}

}  // namespace

extern "C" {

int getpwnam_r(const char *name, struct passwd *pw, char *buf, size_t size, struct passwd **result)
{
    ++Pwnam_calls;
    using fn = int (*)(const char *, struct passwd *, char *, size_t, struct passwd **);
    static fn real = next_symbol<fn>("getpwnam_r");
    return real(name, pw, buf, size, result);
}

int getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t size, struct passwd **result)
{
    ++Pwuid_calls;
    using fn = int (*)(uid_t, struct passwd *, char *, size_t, struct passwd **);
    static fn real = next_symbol<fn>("getpwuid_r");
    return real(uid, pw, buf, size, result);
}

int getgrgid_r(gid_t gid, struct group *gr, char *buf, size_t size, struct group **result)
{
    ++Grgid_calls;
    using fn = int (*)(gid_t, struct group *, char *, size_t, struct group **);
    static fn real = next_symbol<fn>("getgrgid_r");
    return real(gid, gr, buf, size, result);
}

int getgrnam_r(const char *name, struct group *gr, char *buf, size_t size, struct group **result)
{
    ++Grnam_calls;
    using fn = int (*)(const char *, struct group *, char *, size_t, struct group **);
    static fn real = next_symbol<fn>("getgrnam_r");
    return real(name, gr, buf, size, result);
}

time_t time(time_t *out) noexcept
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec + Clock_shift.load();
    if (out)
        *out = now;
    return now;
}

}  // extern "C"

TEST(QjPwdCache, SecondLookupIsServedFromTheCacheUntilItExpires)
{
    if (!testutil::in_fresh_process())  // the cache is the process's
        return;
    char buf[1024];
    struct passwd pw, *result = nullptr;
    const int before = Pwnam_calls;
    ASSERT_EQ(qj_getpwnam_r("root", &pw, buf, sizeof buf, &result), 0);
    ASSERT_EQ(result, &pw);
    EXPECT_EQ(Pwnam_calls, before + 1);
    ASSERT_EQ(qj_getpwnam_r("root", &pw, buf, sizeof buf, &result), 0);
    ASSERT_EQ(result, &pw);
    EXPECT_EQ(Pwnam_calls, before + 1);
    EXPECT_STREQ(pw.pw_name, "root");
    EXPECT_EQ(pw.pw_uid, 0u);
    EXPECT_EQ(pw.pw_passwd, nullptr);  // a cached record has no password field
    EXPECT_STREQ(pw.pw_dir, getpwnam("root")->pw_dir);
    EXPECT_STREQ(pw.pw_shell, getpwnam("root")->pw_shell);

    // A user entry is found by its uid as well.
    const int uid_before = Pwuid_calls;
    ASSERT_EQ(qj_getpwuid_r(0, &pw, buf, sizeof buf, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->pw_name, "root");
    EXPECT_EQ(Pwuid_calls, uid_before);

    Clock_shift = QJ_IDCACHE_TTL + 5;
    ASSERT_EQ(qj_getpwnam_r("root", &pw, buf, sizeof buf, &result), 0);
    EXPECT_EQ(Pwnam_calls, before + 2);
    Clock_shift = 0;
}

TEST(QjPwdCache, MissingUserIsRememberedToo)
{
    if (!testutil::in_fresh_process())  // the cache is the process's
        return;
    char buf[1024];
    struct passwd pw, *result = &pw;
    const int before = Pwnam_calls;
    EXPECT_EQ(qj_getpwnam_r("krix-nobody-here", &pw, buf, sizeof buf, &result), 0);
    EXPECT_EQ(result, nullptr);
    result = &pw;
    EXPECT_EQ(qj_getpwnam_r("krix-nobody-here", &pw, buf, sizeof buf, &result), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(Pwnam_calls, before + 1);
}

TEST(QjPwdCache, NamesCompareExactly)
{
    char buf[1024];
    struct passwd pw, *result = nullptr;
    ASSERT_EQ(qj_getpwnam_r("root", &pw, buf, sizeof buf, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(qj_getpwnam_r("ROOT", &pw, buf, sizeof buf, &result), 0);
    EXPECT_EQ(result, nullptr);

    struct group gr, *gres = nullptr;
    ASSERT_EQ(qj_getgrnam_r("root", &gr, buf, sizeof buf, &gres), 0);
    ASSERT_NE(gres, nullptr);
    EXPECT_EQ(qj_getgrnam_r("Root", &gr, buf, sizeof buf, &gres), 0);
    EXPECT_EQ(gres, nullptr);
}

// Each absent argument is refused before any look-up, and no record is given.
TEST(QjPwdCache, AbsentArgumentsAreRefused)
{
    char buf[256];
    struct passwd pw, *pres = &pw;
    struct group gr, *gres = &gr;
    EXPECT_EQ(qj_getpwnam_r(nullptr, &pw, buf, sizeof buf, &pres), EINVAL);
    EXPECT_EQ(pres, nullptr);
    EXPECT_EQ(qj_getpwnam_r("root", nullptr, buf, sizeof buf, &pres), EINVAL);
    EXPECT_EQ(qj_getpwnam_r("root", &pw, nullptr, sizeof buf, &pres), EINVAL);
    EXPECT_EQ(qj_getpwnam_r("root", &pw, buf, sizeof buf, nullptr), EINVAL);
    EXPECT_EQ(qj_getgrnam_r(nullptr, &gr, buf, sizeof buf, &gres), EINVAL);
    EXPECT_EQ(gres, nullptr);
    EXPECT_EQ(qj_getgrnam_r("root", nullptr, buf, sizeof buf, &gres), EINVAL);
    EXPECT_EQ(qj_getgrnam_r("root", &gr, nullptr, sizeof buf, &gres), EINVAL);
    EXPECT_EQ(pres, nullptr);
    EXPECT_EQ(gres, nullptr);
}

TEST(QjPwdCache, CachedRecordNeedsRoomForItsThreeTexts)
{
    char warm[1024];
    struct passwd pw, *result = nullptr;
    ASSERT_EQ(qj_getpwnam_r("root", &pw, warm, sizeof warm, &result), 0);
    const size_t need = strlen("root") + strlen(pw.pw_dir) + strlen(pw.pw_shell) + 3;
    std::vector<char> exact(need);
    ASSERT_EQ(qj_getpwnam_r("root", &pw, exact.data(), exact.size(), &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->pw_name, "root");
    result = nullptr;
    EXPECT_EQ(qj_getpwnam_r("root", &pw, exact.data(), exact.size() - 1, &result), ERANGE);
    EXPECT_EQ(result, nullptr);
}

TEST(QjPwdCache, GroupsByIdAndName)
{
    if (!testutil::in_fresh_process())  // the cache is the process's
        return;
    char buf[4096];
    struct group gr, *result = nullptr;
    const int before = Grgid_calls;
    ASSERT_EQ(qj_getgrgid_r(0, &gr, buf, sizeof buf, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->gr_name, "root");
    ASSERT_EQ(qj_getgrgid_r(0, &gr, buf, sizeof buf, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->gr_name, "root");
    EXPECT_EQ(result->gr_passwd, nullptr);
    ASSERT_NE(result->gr_mem, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result->gr_mem) % 8, 0u);
    EXPECT_EQ(Grgid_calls, before + 1);
    const int by_name = Grnam_calls;
    ASSERT_EQ(qj_getgrnam_r("root", &gr, buf, sizeof buf, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->gr_gid, 0u);
    EXPECT_EQ(Grnam_calls, by_name);  // the entry found by id serves the name too
}

TEST(QjPwdThread, PerThreadFormsGrowTheirBuffer)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(in_child([&dir]() -> std::string {
                  // A group of 300 members, seen only inside this child.
                  const std::string file = dir + "/group";
                  {
                      std::ifstream in("/etc/group");
                      std::ofstream out(file);
                      out << in.rdbuf();
                      out << "krixbig:x:4242:";
                      for (int i = 0; i < 300; ++i)
                          out << (i ? "," : "") << "member" << i;
                      out << "\n";
                  }
                  if (unshare(CLONE_NEWNS) != 0 ||
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      mount(file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                      return "no private mount";
                  struct group *g = qj_getgrgid(4242);
                  if (!g)
                      return "group not found";
                  std::string bad;
                  int n = 0;
                  while (g->gr_mem[n])
                      ++n;
                  if (n != 300)
                      bad += "member count " + std::to_string(n) + "; ";
                  if (std::string(g->gr_mem[299]) != "member299")
                      bad += "last member; ";
                  if (get_liblocal_t_varp()->grent_buffer_size < 4096)
                      bad += "buffer did not grow; ";
                  return bad;
              }),
              "");
    EXPECT_EQ(testutil::remove_tree(dir), 0);
}

TEST(QjPwdThread, PerThreadUserForms)
{
    struct passwd *p = qj_getpwnam("root");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pw_uid, 0u);
    struct passwd *q = qj_getpwuid(0);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->pw_name, "root");
    EXPECT_EQ(qj_getpwnam("krix-nobody-here"), nullptr);
}

TEST(QjPwdNames, AdministratorAndUsers)
{
    char buf[64];
    int type = 0;
    EXPECT_EQ(get_admin_name_and_type(buf, sizeof buf, &type), 0);
    EXPECT_STREQ(buf, "root");
    EXPECT_EQ(type, 1);
    EXPECT_STREQ(getadminname(buf, sizeof buf), "root");
    const char *me = getpwuid(getuid())->pw_name;
    EXPECT_EQ(getusername(buf, sizeof buf), strlen(me));
    EXPECT_STREQ(buf, me);
    geteusername(buf, sizeof buf);
    EXPECT_STREQ(buf, getpwuid(geteuid())->pw_name);
}

TEST(QjPwdNames, UnknownRealUserHasTheFallbackName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    EXPECT_EQ(in_child([]() -> std::string {
                  if (setresuid(54321, 0, 0) != 0)
                      return "setresuid";
                  char buf[64];
                  getusername(buf, sizeof buf);
                  return std::string(buf) == "qvrconvane" ? "" : std::string("got ") + buf;
              }),
              "");
}
