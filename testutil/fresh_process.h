// A case that must meet the process as it starts (a setting read once, a
// library that an earlier case loaded under the name this one looks for):
// it runs again alone in a new copy of the test program, whatever ran
// before it in this one.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace testutil {

// True in the new copy, where the caller goes on with its body. Elsewhere
// runs the current case in a new copy, expects it passed and answers false:
//     if (!testutil::in_fresh_process()) return;
inline bool in_fresh_process()
{
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(t->test_suite_name()) + "." + t->name();
    const std::string mark = "KRIX_TEST_FRESH=" + name;
    std::vector<char *> env;
    for (char **e = environ; *e; ++e) {
        if (mark == *e)
            return true;
        if (std::string(*e).rfind("KRIX_TEST_FRESH=", 0) != 0)
            env.push_back(*e);
    }
    env.push_back(const_cast<char *>(mark.c_str()));
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=" + name;
    char self[] = "/proc/self/exe";
    char *argv[] = {self, filter.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    EXPECT_EQ(pid > 0 ? waitpid(pid, &status, 0) : -1, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << " failed in a new copy of the program (its output is above)";
    return false;
}

}  // namespace testutil
