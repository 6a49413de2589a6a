// Clusterware access over the stand-in libhasgen19.so: binding, the local
// instance of a RAC database, discovery, and the LD_LIBRARY_PATH restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/oracle/oci/qj_oracrs.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

std::string short_host()
{
    char host[1024] = "";
    gethostname(host, sizeof host - 1);
    std::string h = host;
    h = h.substr(0, h.find('.'));
    for (char &c : h)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return h;
}

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qjcrs");
        ASSERT_FALSE(dir.empty());
        setenv("FAKECRS_RESOURCES", (dir + "/resources").c_str(), 1);
        std::ofstream(dir + "/resources")
            << "res ora.orcl.db 1\n"
            << "attr TYPE=ora.database.type\nattr DB_UNIQUE_NAME=orcl\n"
            << "attr ORACLE_HOME=/u01/app/oracle/19c\nattr VERSION=19.3.0.0.0\n"
            << "attr STATE=ONLINE\n"
            << "attr GEN_USR_ORA_INST_NAME@SERVERNAME(" << short_host() << ")=orcl1\n"
            << "attr GEN_USR_ORA_INST_NAME@SERVERNAME(othernode)=orcl2\n"
            << "res ora.long.db 1\nattr TYPE=ora.database.type\nattr DB_UNIQUE_NAME=long\n"
            << "attr ORACLE_HOME=/" << std::string(300, 'h') << "\n"
            << "res ora.cdb1.db 1\nattr TYPE=ora.database.type\nattr DB_UNIQUE_NAME=cdb1\n"
            << "attr STATE=OFFLINE\n"
            << "res ora.LISTENER.lsnr 1\nattr TYPE=ora.listener.type\n"
            << "res node1 4\nattr NAME=node1\nattr STATE=ONLINE\n"
            << "res node2 4\nattr NAME=node2\nattr STATE=OFFLINE\n";
        ctx = qj_oracrs_create();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        qj_oracrs_closelibraries();
        qj_oracrs_destroy(ctx);
    }
    std::string dir;
    qj_oracrs_ctx *ctx = nullptr;
};

TEST_F(ClusterTest, BindingNeedsEveryCall)
{
    EXPECT_EQ(qj_oracrs_loadlibraries(ctx, FAKECRS_HOME19), 0);
    EXPECT_NE(ctx->functions->clscrs_compfilter_create, nullptr);
    qj_oracrs_closelibraries();
    EXPECT_EQ(qj_oracrs_loadlibraries(ctx, FAKECRS_NOFILTER), -1);
    EXPECT_EQ(ctx->functions->clscrs_stat2, nullptr);  // nothing half bound
    EXPECT_EQ(qj_oracrs_loadlibraries(ctx, dir.c_str()), -1);
}

TEST_F(ClusterTest, LocalInstanceAndDiscovery)
{
    ASSERT_EQ(qj_oracrs_loadlibraries(ctx, FAKECRS_HOME19), 0);
    char instance[256] = "";
    ASSERT_EQ(qj_oracrs_get_instance(ctx, "orcl", instance), 0);
    EXPECT_STREQ(instance, "orcl1");
    EXPECT_EQ(qj_oracrs_get_instance(ctx, "nosuchdb", instance), -1);

    unsigned ndb = 0, nsrv = 0;
    qj_oracrs_db_t *dbs = nullptr;
    qj_oracrs_server_t *servers = nullptr;
    ASSERT_EQ(qj_oracrs_discovery(ctx, &ndb, &dbs, &nsrv, &servers), 0);
    // The database whose home does not fit is left out, by name in the log.
    std::string got;
    for (const qj_oracrs_db_t *d = dbs; d; d = d->next)
        got += std::string(d->db_unique_name) + "/" + d->state + "/" + d->oracle_home + " ";
    EXPECT_EQ(got, "cdb1/OFFLINE/ orcl/ONLINE//u01/app/oracle/19c ");
    EXPECT_EQ(ndb, 2u);
    got.clear();
    for (const qj_oracrs_server_t *s = servers; s; s = s->next)
        got += std::string(s->name) + "/" + s->server_state + " ";
    EXPECT_EQ(got, "node1/ONLINE node2/OFFLINE ");
    EXPECT_EQ(nsrv, 2u);
    qj_oracrs_free_dblist(dbs);
    qj_oracrs_free_server_list(servers);
    EXPECT_EQ(qj_oracrs_discovery(nullptr, &ndb, &dbs, &nsrv, &servers), -1);
}

TEST_F(ClusterTest, RacInstanceThroughTheHome)
{
    // A home with the OCI library and the Clusterware libraries in lib.
    const std::string home = dir + "/home";
    ASSERT_EQ(system(("mkdir -p " + home + "/lib && ln -s " + FAKEOCI_FULL_HOME +
                      "/lib64/libclntsh.so " + home + "/lib/ && ln -s " + FAKECRS_HOME19 +
                      "/lib/libhasgen19.so " + FAKECRS_HOME19 + "/lib/libocr19.so " + home +
                      "/lib/")
                         .c_str()),
              0);
    char *instance = qxoracrs_get_racdb_instance(nullptr, "orcl", home.c_str());
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance, "orcl1");
    free(instance);
    EXPECT_EQ(qxoracrs_get_racdb_instance(nullptr, "orcl", dir.c_str()), nullptr);
}

TEST_F(ClusterTest, LibraryPathIsSetWithOneRestart)
{
    const std::string out = dir + "/restarted";
    auto run = [&](const char *ld, const char *home) {
        return in_child([&]() -> std::string {
            if (ld)
                setenv("LD_LIBRARY_PATH", ld, 1);
            else
                unsetenv("LD_LIBRARY_PATH");
            std::string script = "echo \"$LD_LIBRARY_PATH\" > " + out;
            char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), script.data(),
                            nullptr};
            qj_oracrs_set_ldlib_path(argv, home);
            return "returned";
        });
    };
    // Set already: no restart.
    EXPECT_EQ(run("/already", FAKECRS_HOME19), "returned");
    EXPECT_EQ(testutil::read_file(out), "");
    // A home given: restarted with its lib directory, libraries or not.
    EXPECT_EQ(run(nullptr, dir.c_str()), "");
    EXPECT_EQ(testutil::read_file(out), dir + "/lib\n");
    // No home: the first oratab home that has the libraries.
    std::ofstream(dir + "/oratab") << "a:" << dir << ":N\nb:" << FAKECRS_HOME19 << ":N\n";
    const qj_oracrs_settings_t saved = qj_oracrs_get_settings();
    qj_oracrs_set_settings({{dir + "/oratab"}});
    EXPECT_EQ(run(nullptr, nullptr), "");
    EXPECT_EQ(testutil::read_file(out), std::string(FAKECRS_HOME19) + "/lib\n");
    // No home with the libraries: nothing to do.
    std::ofstream(dir + "/oratab") << "a:" << dir << ":N\n";
    EXPECT_EQ(run(nullptr, nullptr), "returned");
    qj_oracrs_set_settings(saved);
}

}  // namespace
