// Who keeps a set-user-id save program's privilege: members of the program
// file's group, through the supplementary groups or the group's member list;
// never a user merely named like the group.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backup/save/save_identity.h"
#include "liblocal/proc/qjuser.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

TEST(SaveIdentity, MembershipGrantsNamesDoNot)
{
    std::vector<gid_t> groups(65536);
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    ASSERT_GE(n, 0);
    const struct group *mine = getgrgid(getegid());
    ASSERT_NE(mine, nullptr);
    const std::string my_group = mine->gr_name;
    groups.resize(static_cast<size_t>(n));
    groups.push_back(getegid());
    const struct passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);

    EXPECT_EQ(privileged_group_member(my_group.c_str(), me->pw_name, groups.data(),
                                      static_cast<int>(groups.size())),
              1)
        << "a supplementary group";
    // A user named like the privileged group but in none of its lists.
    EXPECT_EQ(privileged_group_member("krix-nosuchgroup", "krix-nosuchgroup", groups.data(),
                                      static_cast<int>(groups.size())),
              0);
    EXPECT_EQ(privileged_group_member("", me->pw_name, groups.data(),
                                      static_cast<int>(groups.size())),
              0)
        << "no privileged group: nobody matches";
}

TEST(SaveIdentity, NotSetuidChangesNothing)
{
    const std::string dir = testutil::make_temp_dir("saveid");
    setenv("QVR_PRINT_SETIDENTITY", "1", 1);
    const uid_t before = geteuid();
    const std::string err = testutil::capture_stderr(dir + "/err",
                                                     [] { save_identity("/usr/bin/true", 0); });
    unsetenv("QVR_PRINT_SETIDENTITY");
    EXPECT_EQ(geteuid(), before);
    EXPECT_NE(err.find("setidentity: not running setuid, euid = uid = " + std::to_string(getuid())),
              std::string::npos)
        << err;
}

// A set-user-id and set-group-id root program started by another user: the
// group goes back to the invoker's, and the user ids are the ones it started with.
TEST(SaveIdentity, SetuidProgramStartedByAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a child as another user";
    const std::string report = in_child([] {
        // The child may end as nobody: its trace goes down a pipe it reads
        // back itself, not into a file.
        int said[2];
        if (pipe(said) != 0 || dup2(said[1], 2) < 0)
            return std::string("no pipe");
        close(said[1]);
        if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0)
            return std::string("no ids");
        qj_save_ids();
        setenv("QVR_PRINT_SETIDENTITY", "1", 1);
        save_identity("/usr/bin/true", 0);
        const std::string group = getegid() == 65534 ? "invoker's group\n" : "another group\n";
        fflush(stderr);
        close(2);
        return group + testutil::read_fd(said[0]);
    });
    // The effective group is the invoker's.
    EXPECT_EQ(report.rfind("invoker's group\n", 0), 0u) << report;
    EXPECT_NE(report.find("setidentity: saved uid 65534, saved euid 0\n"), std::string::npos)
        << report;
}

}  // namespace
