// The command runner against PostgreSQL 15 itself: pg_basebackup -W asks for
// the replication role's password on its terminal, the runner answers it as
// postgres, and pg_verifybackup checks what was written; a wrong password is
// the command's failure with PostgreSQL's own text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ensemblo/ensb_cmd.h"
#include "module/app/tqv_client.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

const std::string Pg_bin = "/usr/lib/postgresql/15/bin";

// The result is the raw wait status of the shell, so callers only compare it with 0. Both output
// streams are thrown away, which means a failing step leaves no text behind. runuser may switch
// users only when root calls it, and the test is skipped for other callers for that reason.
int as_postgres(const std::string &command)
{
    return system(("runuser -u postgres -- " + command + " >/dev/null 2>&1").c_str());
}

// A cluster of its own: a socket in its directory and no TCP port.
struct Cluster {
    std::string dir = testutil::make_temp_dir("ensbpg.");
    std::string data = dir + "/data";
    // The port opens no TCP socket here; it becomes part of the socket's file name, so server,
    // psql and pg_basebackup must all get the same one. Process 12345 gets 50000 + 2345 = 52345.
    std::string port = std::to_string(50000 + getpid() % 10000);
    bool started = false;
    Cluster()
    {
        // The directory is made by root, so postgres needs the right to enter it and, as its
        // owner, to create the data directory and the socket inside.
        chmod(dir.c_str(), 0755);
        chown(dir.c_str(), 101, 104);
        if (as_postgres(Pg_bin + "/initdb -D " + data + " -A trust -U postgres") != 0)
            return;
        // This replaces the file initdb wrote and has to happen before the server starts and reads
        // it. The word all does not cover replication connections, so rep must give its password
        // while the psql call below connects without one.
        std::ofstream(data + "/pg_hba.conf")
            << "local replication rep scram-sha-256\nlocal all postgres trust\n";
        // With -w pg_ctl returns once the server takes connections, so psql can follow at once.
        // started stays false if either step fails.
        started = as_postgres(Pg_bin + "/pg_ctl -D " + data + " -w -o \"-k " + dir + " -p " + port +
                              " -c listen_addresses=''\" start") == 0 &&
                  as_postgres(Pg_bin + "/psql -h " + dir + " -p " + port +
                              " -U postgres -c \"CREATE ROLE rep REPLICATION LOGIN PASSWORD "
                              "'rep-Pass&1'\"") == 0;
    }
    // This also runs when the cluster never started; pg_ctl then fails and its status is ignored.
    ~Cluster() { as_postgres(Pg_bin + "/pg_ctl -D " + data + " -m immediate stop"); }
};

// Returns the message number of the failure, or 0 for success, and copies the text into
// error_text, which becomes empty on success.
int base_backup(Cluster &cluster, const char *password, const std::string &target,
                std::string &error_text)
{
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    EXPECT_EQ(tqv_parms_list_init(list, QXDA_Common_Parms_Defs), nullptr);
    EXPECT_EQ(tqv_parms_list_add(list, KRIX_ENSB_Parms_Defs), nullptr);
    char *encrypted = nullptr;
    EXPECT_EQ(tqv_encrypt(nullptr, password, &encrypted), nullptr);
    EXPECT_EQ(tqv_parms_list_set(list, "USER_PSWD", encrypted), nullptr);
    free(encrypted);
    EXPECT_EQ(tqv_parms_list_set(list, "USER_PSWD_PROMPT", "Password:"), nullptr);
    std::string command = Pg_bin + "/pg_basebackup -D " + target +
                          " -Fp -X none -c fast -U rep -W -h " + cluster.dir + " -p " +
                          cluster.port;
    ensb_cmd_env_t *env = nullptr;
    EXPECT_EQ(ensb_build_cmd_env(nullptr, "postgres", command.c_str(), list, &env), nullptr);
    spawn_user_context *postgres = build_spawn_user_context("postgres", static_cast<uid_t>(-1), 0,
                                                            nullptr, nullptr);
    ensb_parms_t *parms = nullptr;
    ensb_parms_create(&parms);
    parms->quiet = 1;
    errinfo *err = ensb_run_command(nullptr, parms, env, postgres, 0, 0, 1);
    error_text = err && err->text ? err->text : "";
    int number = err ? err->structext.id : 0;
    // Destroy releases what the record holds and free releases the record itself, so they go in
    // this order.
    ensb_parms_destroy(nullptr, &parms);
    ensb_parms_free(&parms);
    free_spawn_user_context(postgres);
    ensb_destory_cmd_env(nullptr, &env);
    tqv_parms_list_destroy(list);
    return number;
}

TEST(EnsbPostgres, ABaseBackupTakesItsPasswordOnTheTerminal)
{
    if (geteuid() != 0 || access((Pg_bin + "/pg_basebackup").c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs root and PostgreSQL 15";
    Cluster cluster;
    ASSERT_TRUE(cluster.started) << "initdb or pg_ctl failed in " << cluster.dir;
    std::string error_text;
    // The two runs get a directory each, since pg_basebackup refuses a target that has something
    // in it.
    std::string wrong = cluster.dir + "/wrong";
    EXPECT_EQ(base_backup(cluster, "not-the-password", wrong, error_text), 182247);
    EXPECT_NE(error_text.find("password authentication failed for user \"rep\""), std::string::npos)
        << error_text;
    std::string target = cluster.dir + "/base";
    ASSERT_EQ(base_backup(cluster, "rep-Pass&1", target, error_text), 0) << error_text;
    // -n skips the check of the WAL, which the backup left out with -X none.
    EXPECT_EQ(as_postgres(Pg_bin + "/pg_verifybackup -n " + target), 0);
    struct stat st {};
    ASSERT_EQ(stat((target + "/PG_VERSION").c_str(), &st), 0);
    // The owner shows that the command ran as postgres although the test itself runs as root.
    EXPECT_EQ(st.st_uid, 101u);
}

}  // namespace
