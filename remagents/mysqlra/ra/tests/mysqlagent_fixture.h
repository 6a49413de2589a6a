// The MySQL agent served as the console does (testutil/ra_console.h), in a
// system root of its own: the connector krixmysqlclient where the client
// layer starts it, Debian's libmariadb as libmysqlclient.so on
// LD_LIBRARY_PATH; the envelopes read with testutil/ra_envelope.h.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil/ra_console.h"
#include "testutil/ra_envelope.h"
#include "testutil/testfiles.h"

namespace {
// The console helpers these tests do not need count as used.
[[maybe_unused]] void use_console_helpers()
{
    (void)switch_request;
    (void)pam_setup;
    (void)bad_type_body;
}
}  // namespace

namespace mysqlagent_test {

using namespace ra_envelope;

// A system root and library directory for one agent.
struct Host {
    std::string root, lib;
    Host()
    {
        root = testutil::make_temp_dir("mysqlagent_root.");
        lib = testutil::make_temp_dir("mysqlagent_lib.");
        for (const char *d : {"/usr", "/usr/sbin", "/usr/bin", "/etc", "/etc/mysql", "/opt"})
            mkdir((root + d).c_str(), 0755);
        EXPECT_EQ(symlink(KRIXMYSQLCLIENT, (root + "/usr/sbin/krixmysqlclient").c_str()), 0);
        EXPECT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                          (lib + "/libmysqlclient.so").c_str()),
                  0);
    }
    ~Host()
    {
        testutil::remove_tree(root);
        testutil::remove_tree(lib);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    AgentSetup setup(std::vector<std::string> more = {}) const
    {
        AgentSetup s;
        s.program = KRIXMYSQLAGENT;
        s.env = {"KRIX_SYSROOT=" + root, "LD_LIBRARY_PATH=" + lib};
        s.env.insert(s.env.end(), more.begin(), more.end());
        return s;
    }
};

}  // namespace mysqlagent_test
