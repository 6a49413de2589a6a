// The Sybase option checks: user, dbcc words and the dry-run options dump.
#include "backup/sybase/syb_optcheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/scoped_env.h"
#include "testutil/test_clock.h"

namespace {

int optcheck_code(errinfo *err)
{
    if (!err)
        return 0;
    int n = err->code;
    err_free(err);
    return n;
}

std::string optcheck_slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(SybOptCheck, UserAndDbccWords)
{
    struct {
        const char *user;
        int code;
    } users[] = {{nullptr, 53000}, {"", 53000}, {"sa", 0}};
    for (const auto &row : users)
        EXPECT_EQ(optcheck_code(syb_check_username(row.user)), row.code)
            << (row.user ? row.user : "-");

    struct {
        const char *text;
        std::vector<std::string> words;
    } dbcc[] = {{nullptr, {}},
                {"", {}},
                {"   \t ", {}},
                {"checkdb", {"checkdb"}},
                {"  checkdb  checkalloc\tcheckcatalog ",
                 {"checkdb", "checkalloc", "checkcatalog"}}};
    for (const auto &row : dbcc)
        EXPECT_EQ(syb_parse_dbcc_options(row.text), row.words) << (row.text ? row.text : "-");
}

TEST(SybOptCheck, DryRunDumpMasksPasswordsAndAppends)
{
    char dir_template[] = "/tmp/sybdumpXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, logs = dir + "/logs";
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    ASSERT_EQ(tqv_parms_list_init(parms, QXSybase_Bkup_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_add(parms, QXDA_Common_Parms_Defs), nullptr);
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "SYBASE_USER", "sa"), nullptr);
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "USER_PSWD", "s3cretLogin"), nullptr);
    ASSERT_EQ(tqv_parms_list_overwrite(parms, "QVR_ASE_PASSWORD", "dumpSecret"), nullptr);

    syb_dump_options_log(parms, 0, logs.c_str());
    syb_dump_options_log(parms, 1, logs.c_str());
    const std::string path = logs + "/krix_options_dump.log";
    const std::string text = optcheck_slurp(path);
    const auto parent = text.find("*********** Sybase Parameters (Start) ******************\n");
    const auto child = text.find(
        "*********** Sybase Child Process Parameters (Start) ******************\n");
    ASSERT_NE(parent, std::string::npos) << text;
    ASSERT_NE(child, std::string::npos) << text;
    EXPECT_LT(parent, child);
    EXPECT_NE(text.find("*********** Sybase Parameters (End) ******************\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("Process ID: " + std::to_string(getpid()) + "\n"), std::string::npos);
    EXPECT_NE(text.find("SYBASE_USER = sa\n"), std::string::npos) << text;
    EXPECT_NE(text.find("USER_PSWD = ******\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cretLogin"), std::string::npos);
    EXPECT_EQ(text.find("dumpSecret"), std::string::npos);
    // Both blocks list the same parameters with the same values.
    const std::string pid = std::to_string(getpid());
    auto body = [&](size_t from) {
        const size_t start = text.find("Process ID: " + pid + "\n", from);
        const size_t end = text.find("PROCESS ID = " + pid + "\n", from);
        return start == std::string::npos || end == std::string::npos
                   ? std::string("<no block>")
                   : text.substr(start, end - start);
    };
    EXPECT_EQ(body(parent), body(child));
    EXPECT_NE(text.find("PROCESS ID = " + pid +
                        "\n*********** Sybase Parameters (End) ******************\n"),
              std::string::npos)
        << text;
    EXPECT_NE(body(parent).find("\nSYBASE_USER = sa\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // A link planted in the file's place is not written through.
    const std::string target = dir + "/elsewhere";
    std::ofstream(target) << "";
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    syb_dump_options_log(parms, 0, logs.c_str());
    EXPECT_EQ(optcheck_slurp(target), "");

    tqv_parms_list_destroy(parms);
    unlink(path.c_str());
    unlink(target.c_str());
    rmdir(logs.c_str());
    rmdir(dir.c_str());
}

namespace {
int optcheck_sleeps = 0;
void optcheck_count_sleep(int)
{
    ++optcheck_sleeps;
}
}  // namespace

// A server that cannot be reached at all is not waited for: one try, no
// pause, and the run's error names the program and the server.
TEST(SybOptCheck, AnUnreachableServerFailsAtOnce)
{
    testutil::ScopedEnviron environment;  // the cluster check's answer for children
    testutil::set_sleep(optcheck_count_sleep);
    optcheck_sleeps = 0;
    errinfo *err = syb_check_server("krixsave", "krix-no-such-server.invalid");
    testutil::set_sleep(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 53000);
    rendered_msgs *r = msg_render(err, "C");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text,
                 "Cannot connect: krixsave to Corvane server: krix-no-such-server.invalid, "
                 "exiting program\n");
    free_rendered_msgs(&r);
    err_free(err);
    EXPECT_EQ(optcheck_sleeps, 0);
}

TEST(SybOptCheck, TheParallelismLimitComesFromTheSmallerKnownValue)
{
    struct {
        long server, client, limit;
        const char *name;
    } rows[] = {
        {3, 8, 3, "QVR system"}, {8, 3, 3, "QVR client"},  {3, -1, 3, "QVR system"},
        {3, 0, 3, "QVR system"}, {-1, 5, 5, "QVR client"}, {0, 5, 5, "QVR client"},
        {4, 4, 4, "QVR client"},
    };
    for (const auto &r : rows) {
        const syb_parallel_limit got = syb_parallelism_limit(r.server, r.client);
        EXPECT_EQ(got.limit, r.limit) << r.server << " " << r.client;
        EXPECT_STREQ(got.name, r.name) << r.server << " " << r.client;
    }
}
