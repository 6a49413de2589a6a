// The NFS server fixture, checked with Debian's own clients: showmount,
// rpcinfo and libnfs's nfs-cat.
#include <gtest/gtest.h>

#include <string>

#include "testutil/ganesha_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Output and exit status of a shell command, standard error included.
struct Ran {
    std::string out;
    // The -1 keeps a result that was never filled in from reading as success.
    int status = -1;
};

// The redirection goes at the end of the command line, so a client's error text lands in out,
// where a failed check prints it. A warning also breaks an exact comparison of out with a file's
// content.
Ran run(const std::string &cmd)
{
    Ran r;
    r.out = testutil::run_output(cmd + " 2>&1", &r.status);
    return r;
}

// Whether rpcinfo -p lists the program at the version over TCP.
bool registered(const std::string &program, const std::string &version)
{
    std::string table = run("rpcinfo -p 127.0.0.1").out;
    size_t at = 0;
    while ((at = table.find(program, at)) != std::string::npos) {
        size_t eol = table.find('\n', at);
        // The piece starts at the program number, not at the start of the row, and the blanks
        // around the version keep 3 from matching inside a longer number such as a port. For a
        // last row without a newline eol is npos: substr takes the rest, and the next find from
        // npos ends the loop.
        std::string line = table.substr(at, eol - at);
        if (line.find(" " + version + " ") != std::string::npos &&
            line.find("tcp") != std::string::npos)
            return true;
        at = eol;
    }
    return false;
}

// The query stands inside the single quotes with the path, so the shell does not treat its
// question mark as a pattern.
Ran nfs_cat(const std::string &path, const std::string &query = "", bool as_nobody = false)
{
    std::string cmd = "nfs-cat 'nfs://127.0.0.1" + path + query + "'";
    if (as_nobody)
        cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + cmd;
    return run(cmd);
}

TEST(GaneshaFixture, ServesTheExportOverBothVersionsAndLeavesRpcbindClean)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Server server;
    ASSERT_TRUE(server.start()) << server.error();
    // The server runs in the foreground: the child is the server.
    EXPECT_EQ(testutil::read_file(server.dir() + "/ganesha.pid"),
              std::to_string(server.pid()) + "\n");
    const std::string data = "bytes the server did not write\n";
    ASSERT_TRUE(server.put("export/file", data));

    Ran shown = run("showmount -e 127.0.0.1");
    EXPECT_EQ(shown.status, 0) << shown.out;
    // The blank after the path keeps a longer path with the same beginning from matching.
    EXPECT_NE(shown.out.find(server.export_path() + " "), std::string::npos) << shown.out;
    // Without a query libnfs speaks version 3; the second round asks for version 4.
    for (const char *query : {"", "?version=4"}) {
        Ran cat = nfs_cat(server.export_path() + "/file", query);
        EXPECT_EQ(cat.status, 0) << query << ": " << cat.out;
        EXPECT_EQ(cat.out, data) << query;
    }
    EXPECT_TRUE(registered("100003", "3"));
    EXPECT_TRUE(registered("100003", "4"));

    EXPECT_EQ(server.stop(), 0) << server.log();
    // rpcbind keeps a registration after its process has gone, so an empty table here shows that
    // the stop withdrew it.
    EXPECT_EQ(run("rpcinfo -p 127.0.0.1").out.find("100003"), std::string::npos);
    EXPECT_EQ(run("rpcinfo -p 127.0.0.1").out.find("100005"), std::string::npos);
}

// Each variant reaches the server: what it registers and what a 4.0-only
// client (libnfs) can still read.
struct Variant {
    const char *name;
    const char *protocols;
    const char *minor_versions;
    bool v3_registered;
    // Registering and reading are separate expectations: noMinor0 registers version 4 but serves
    // no 4.0, so the libnfs read fails there.
    bool v4_registered;
    bool v3_reads;
    bool v4_reads;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// bytes.
void PrintTo(const Variant &v, std::ostream *os)
{
    *os << v.name;
}

class GaneshaVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(GaneshaVariant, ServesWhatItsConfigurationNames)
{
    KRIX_GANESHA_REQUIRE();
    const Variant &v = GetParam();
    testganesha::Server server({v.protocols, v.minor_versions, false});
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.put("export/file", "x"));
    EXPECT_EQ(registered("100003", "3"), v.v3_registered);
    EXPECT_EQ(registered("100003", "4"), v.v4_registered);
    // Comparing success with the expected flag checks refusals too: a read that works where the
    // variant says false fails the test.
    EXPECT_EQ(nfs_cat(server.export_path() + "/file").status == 0, v.v3_reads);
    EXPECT_EQ(nfs_cat(server.export_path() + "/file", "?version=4").status == 0, v.v4_reads);
    EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, GaneshaVariant,
    ::testing::Values(Variant{"v3only", "3", "0, 1, 2", true, false, true, false},
                      Variant{"v4only", "4", "0, 1, 2", false, true, false, true},
                      Variant{"noMinor0", "3, 4", "1, 2", true, true, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GaneshaFixture, PrivateExportRefusesAnUnreservedPort)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Server server({"3, 4", "0, 1, 2", true});
    ASSERT_TRUE(server.start()) << server.error();
    // The unprivileged reader must reach the files.
    ASSERT_EQ(chmod(server.dir().c_str(), 0755), 0);
    ASSERT_TRUE(server.put("export/file", "open"));
    ASSERT_TRUE(server.put("private/file", "reserved"));

    Ran shown = run("showmount -e 127.0.0.1");
    EXPECT_NE(shown.out.find(server.private_path() + " "), std::string::npos) << shown.out;
    // As root libnfs binds a reserved port; as nobody it cannot.
    EXPECT_EQ(nfs_cat(server.private_path() + "/file").out, "reserved");
    // The same unprivileged reader succeeds on the open export first, so the refusal below cannot
    // come from setpriv or from directory permissions.
    EXPECT_EQ(nfs_cat(server.export_path() + "/file", "", true).out, "open");
    EXPECT_NE(nfs_cat(server.private_path() + "/file", "", true).status, 0);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
