// The Informix agent served as the console does (testutil/ra_console.h): a
// system root with the installer's directory list, an installation whose
// bin directory holds the stand-in onstat and dbaccess and whose onbar
// directory their fixtures; the envelopes read with testutil/ra_envelope.h.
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
    (void)openssl_encipher;
}
}  // namespace

namespace ifxagent_test {

using namespace ra_envelope;

// A system root and one Informix installation.
struct Host {
    std::string root, home;
    Host()
    {
        root = testutil::make_temp_dir("ifxagent_root.");
        home = testutil::make_temp_dir("ifxagent_home.");
        for (const std::string &d : {root + "/INFORMIXTMP", home + "/bin", home + "/onbar"})
            mkdir(d.c_str(), 0755);
        EXPECT_EQ(symlink(ONSTAT, (home + "/bin/onstat").c_str()), 0);
        EXPECT_EQ(symlink(DBACCESS, (home + "/bin/dbaccess").c_str()), 0);
        dirs(home + "\n");
    }
    ~Host()
    {
        testutil::remove_tree(root);
        testutil::remove_tree(home);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    void dirs(const std::string &text) const { put(root + "/INFORMIXTMP/.infxdirs", text); }
    void onbar(const std::string &name, const std::string &text) const
    {
        put(home + "/onbar/" + name, text);
    }
    static void put(const std::string &path, const std::string &text)
    {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    AgentSetup setup(std::vector<std::string> more = {}) const
    {
        AgentSetup s;
        s.program = KRIXIFXAGENT;
        s.env = {"KRIX_SYSROOT=" + root};
        s.env.insert(s.env.end(), more.begin(), more.end());
        return s;
    }
};

}  // namespace ifxagent_test
