// An agent program's command line, judged before the program contacts
// anything: each case's exit status and all that it wrote to standard output
// and standard error. The program runs in an empty environment with a
// directory of the test's own and no standard input.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil/testfiles.h"

namespace testutil {

struct CommandLineCase {
    const char *args;
    int status;
    std::string out, err;
    const char *env = "";  // more variables, "NAME=value ..."
};

inline void expect_command_lines(const std::string &program,
                                 const std::vector<CommandLineCase> &cases)
{
    const std::string dir = make_temp_dir("agentcmd");
    ASSERT_FALSE(dir.empty());
    for (const CommandLineCase &c : cases) {
        const std::string cmd = "env -i QVR_DIR_PATH=" + dir + " PATH=/usr/bin:/bin " + c.env +
                                " " + program + " " + c.args + " </dev/null >" + dir + "/out 2>" +
                                dir + "/err";
        const int rc = std::system(cmd.c_str());
        const std::string out = read_file(dir + "/out"), err = read_file(dir + "/err");
        const std::string what = std::string(c.env) + " [" + c.args + "]";
        ASSERT_TRUE(WIFEXITED(rc)) << what << ": " << err;
        EXPECT_EQ(WEXITSTATUS(rc), c.status) << what << ": " << err;
        EXPECT_EQ(out, c.out) << what;
        EXPECT_EQ(err, c.err) << what;
    }
    remove_tree(dir);
}

}  // namespace testutil
