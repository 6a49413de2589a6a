// The disk-backup run's steps: the privilege check and the database check at
// the stand-in client library, the defaults file in a resource directory of
// the test's own (read back by the SBT library's reader), the default-device
// RMAN run through the stand-in rman, the follow-up after RMAN and the
// listing through a krixpieceinfo that is the snapshot helpers' stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backup/oracle/qxora_agent.h"
#include "backup/oracle/qxora_disk.h"
#include "backup/oracle/qxora_backup_list.h"
#include "backup/oracle/qxora_privilege.h"
#include "backup/oracle/tests/md_readback.h"
#include "backup/oracle/tests/test_errors.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/proc/qjuser.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "oracle/qxora_parms.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

// Named, so that its helpers meet no other test file's in a unity build.
namespace qxdisk_test {

class DiskSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxdisk");
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        saved_root = qj_sysroot();
        qj_set_sysroot(dir + "/root");
        qj_mkdirpath(find_qvrapps_resdir(), 0755);
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 0755);
        chmod(find_qvrapps_tmpdir().shown(), 01777);
        home = dir + "/home";
        ASSERT_EQ(system(("mkdir -p " + home + "/bin && cp " RMAN_STANDIN_HOME "/bin/rman " + home +
                          "/bin/rman && chmod -R a+rX " + dir)
                             .c_str()),
                  0);
        std::ofstream(home + "/rman.record");
        ASSERT_EQ(chmod((home + "/rman.record").c_str(), 0666), 0);
        setenv("FAKEOCI_FIXTURE", (dir + "/fixture").c_str(), 1);
        setenv("FAKEOCI_LOG", (dir + "/calls.log").c_str(), 1);
        // Programs are started with the environment the process keeps; the
        // text must outlive its use there.
        static char helper_dir[4096];
        snprintf(helper_dir, sizeof helper_dir, "SNAPHELPER_DIR=%s", dir.c_str());
        qj_putenv(helper_dir);
        unsetenv("QVR_OCI_LIBRARY");
        std::ofstream(dir + "/fixture") << "stmt select \tname from \tv$database\nrow orcl\n"
                                        << "stmt select \tname from \tv$recovery_file_dest\n"
                                        << "row /fra\n";
        std::ofstream(dir + "/main.log");
        logger = tqv_logger_create((dir + "/main.log").c_str(), TQV_LOG_NEWLINE, 5);
        std::ofstream(dir + "/debug.log");
        debug = tqv_logger_create((dir + "/debug.log").c_str(), TQV_LOG_NEWLINE, 9);
        parms = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(parms, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(parms, QXOra_Common_Parms_Defs), nullptr);
        static char program[] = "krixsave";
        static char *argv[] = {program, nullptr};
        agent = qxora_agent_create(logger, debug, argv);
        agent->parms = parms;
        agent->rap_config = 1;
        agent->dba_disk_backup = 1;
        qxora_agent_set_text(&agent->oracle_home, FAKEOCI_FULL_HOME);
        qxora_agent_set_text(&agent->target_user, "sys");
        qxora_agent_set_text(&agent->target_password, "secret");
        qxora_agent_set_text(&agent->target_service, "ORCL");
        qxora_agent_set_text(&agent->server, "srv");
        qxora_agent_set_text(&agent->client, "cli");
        qxora_agent_set_text(&agent->tmp_dir, dir.c_str());
    }
    void TearDown() override
    {
        qxora_agent_destroy(agent);
        tqv_parms_list_destroy(parms);
        tqv_logger_destroy(logger);
        tqv_logger_destroy(debug);
        qj_set_sysroot(saved_root);
        static char no_helper_dir[] = "SNAPHELPER_DIR=";
        qj_putenv(no_helper_dir);
        testutil::remove_tree(dir);
    }
    std::string defaults() { return std::string(find_qvrapps_resdir()) + "/krix_oracle_defaults"; }
    std::string read(const std::string &path) { return testutil::read_file(path); }
    // The stand-in rman of the test's home runs as nobody.
    void use_rman(const std::string &rules)
    {
        qxora_agent_set_text(&agent->oracle_home, home.c_str());
        qxora_agent_set_text(&agent->oracle_user, "nobody");
        qxora_agent_set_text(&agent->target_service, nullptr);
        attrlist_add(&agent->rman_env, "ORACLE_HOME", home.c_str());
        std::ofstream(home + "/rman.rules") << rules;
    }

    std::string dir, home, saved_root;
    tqv_logger_t logger = nullptr, debug = nullptr;
    tqv_parms_list_t *parms = nullptr;
    qxora_agent_t *agent = nullptr;
};

// SYSBACKUP when the session takes it, else SYSDBA; a refused connection is
// the step's error; the user's own script is not checked at all.
TEST_F(DiskSteps, PrivilegeIsTheConnectionsOwn)
{
    struct Row {
        const char *fixture;
        int rap_config;
        int sysbackup;  // -1: unchanged
        int msg;        // 0: none
    } const rows[] = {{"", 1, 1, 0},
                      {"refuse SYSBKP\n", 1, 0, 0},
                      {"password other\n", 1, -1, 33058},
                      {"password other\n", 0, -1, 0}};
    qxora_agent_set_text(&agent->saveset_name, "RMAN:/u01/full.rcv");
    qxora_agent_set_text(&agent->tns_admin, "/etc/tns");
    for (const Row &row : rows) {
        std::ofstream(dir + "/fixture") << row.fixture;
        std::ofstream(dir + "/calls.log");
        agent->rap_config = row.rap_config;
        agent->sysbackup = -1;
        tqv_error_t err = qxora_agent_check_user_privilege(agent);
        if (row.msg) {
            ASSERT_NE(err, nullptr) << row.fixture;
            EXPECT_EQ(msgnum_freed(err), row.msg);
        } else {
            EXPECT_EQ(err, nullptr) << row.fixture << msgnum_freed(err);
        }
        EXPECT_EQ(agent->sysbackup, row.sysbackup) << row.fixture;
        const std::string calls = read(dir + "/calls.log");
        EXPECT_EQ(calls.find("session ") != std::string::npos, row.rap_config == 1) << calls;
    }
    EXPECT_STREQ(getenv("TNS_ADMIN"), "/etc/tns");
    EXPECT_NE(read(dir + "/debug.log").find("The DB user has SYSDBA privilege."),
              std::string::npos);
    // An environment text of 12288 bytes or more is not put.
    agent->rap_config = 1;
    for (size_t size : {12288, 12287}) {
        const std::string value(size - strlen("TNS_ADMIN="), 't');
        qxora_agent_set_text(&agent->tns_admin, value.c_str());
        tqv_error_destroy(qxora_agent_check_user_privilege(agent));
        EXPECT_EQ(strlen(getenv("TNS_ADMIN")), size < 12288 ? value.size() : strlen("/etc/tns"))
            << size;
    }
    setenv("TNS_ADMIN", "/etc/tns", 1);
}

TEST_F(DiskSteps, DatabaseCheckReadsTheNameAndNeedsARecoveryArea)
{
    ASSERT_EQ(qxora_agent_check_dba_disk_backup(agent), nullptr);
    EXPECT_STREQ(agent->database_name, "orcl");
    std::ofstream(dir + "/fixture") << "stmt select \tname from \tv$database\nrow orcl\n"
                                    << "stmt select \tname from \tv$recovery_file_dest\n";
    tqv_error_t err = qxora_agent_check_dba_disk_backup(agent);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 126);
    EXPECT_EQ(msgnum_freed(err), 92988);
    // Nothing is written when the database check fails.
    agent->backup_piece_file = nullptr;
    err = qxora_agent_setup_dba_disk_backup(agent);
    EXPECT_EQ(msgnum_freed(err), 92988);
    EXPECT_NE(access(defaults().c_str(), F_OK), 0);
    EXPECT_EQ(agent->backup_piece_file, nullptr);
}

// The defaults file always names this run's server and client; the one it
// replaces is kept as ".0" only when it named another pair; the SBT
// library's reader takes the block as its defaults.
TEST_F(DiskSteps, DefaultsFileNamesThisRunsServerAndClient)
{
    const std::string ours = "Oracle {\nQVR_SERVER=srv\nQVR_CLIENT=cli\n}\n";
    struct Row {
        const char *before;  // none: no file
        const char *kept;    // the ".0" file afterwards; none: absent
    } const rows[] = {
        {nullptr, nullptr},
        {"Oracle {\nQVR_SERVER=SRV\nQVR_CLIENT=Cli\n}\n", nullptr},
        {"Oracle {\nQVR_SERVER=srv\nQVR_CLIENT=other\n}\n",
         "Oracle {\nQVR_SERVER=srv\nQVR_CLIENT=other\n}\n"},
        {"Oracle {\nQVR_CLIENT=cli\n}\n", "Oracle {\nQVR_CLIENT=cli\n}\n"},
    };
    for (const Row &row : rows) {
        unlink(defaults().c_str());
        unlink((defaults() + ".0").c_str());
        if (row.before)
            std::ofstream(defaults()) << row.before;
        free(agent->backup_piece_file);
        agent->backup_piece_file = nullptr;
        ASSERT_EQ(qxora_agent_setup_dba_disk_backup(agent), nullptr) << row.before;
        EXPECT_EQ(read(defaults()), ours);
        struct stat st {};
        ASSERT_EQ(stat(defaults().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        if (row.kept)
            EXPECT_EQ(read(defaults() + ".0"), row.kept) << row.before;
        else
            EXPECT_NE(access((defaults() + ".0").c_str(), F_OK), 0) << row.before;
        ASSERT_NE(agent->backup_piece_file, nullptr);
        EXPECT_EQ(std::string(agent->backup_piece_file).rfind(dir + "/backup_pieces.", 0), 0u);
    }
    qxora_parms_t *sbt = qxora_parms_create(nullptr, 0);
    ASSERT_NE(sbt, nullptr);
    ASSERT_EQ(qxora_parms_from_defaults_file(sbt), nullptr);
    char *server = nullptr;
    ASSERT_EQ(tqv_parms_list_get_string(sbt->parms_list, "QVR_SERVER", &server), nullptr);
    EXPECT_STREQ(server, "srv");
    free(server);
    qxora_parms_destroy(sbt);

    // A name that would end the block early is refused; the file stays.
    for (const char *bad : {"srv\nQVR_CLIENT=evil", "srv}"}) {
        qxora_agent_set_text(&agent->server, bad);
        tqv_error_t err = qxora_agent_setup_dba_disk_backup(agent);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->code, 19);
        tqv_error_destroy(err);
        EXPECT_EQ(read(defaults()), ours);
    }
}

// The default-device run: a generated 0700 command file of the Oracle user
// holding the one command, also after a run of the user's own script.
TEST_F(DiskSteps, DefaultDeviceRunsOneGeneratedCommandFile)
{
    use_rman("line Recovery Manager complete.\n");
    agent->rap_config = 0;
    qxora_agent_set_text(&agent->rman_script_path, "/u01/full.rcv");
    ASSERT_EQ(qxora_agent_run_default_disk(agent), nullptr);
    const std::string rec = read(home + "/rman.record");
    EXPECT_NE(rec.find("script CONFIGURE DEFAULT DEVICE TYPE TO DISK;\n"), std::string::npos)
        << rec;
    const std::string file = std::string(find_qvrapps_tmpdir().shown()) + "/tmp_rman." +
                             std::to_string(getpid());
    EXPECT_NE(rec.find("cmdfile " + file + " mode 700"), std::string::npos) << rec;
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    char *script = nullptr;
    ASSERT_EQ(tqv_parms_list_get_string(parms, "QVR_RMAN_SCRIPT", &script), nullptr);
    EXPECT_STREQ(script, "CONFIGURE DEFAULT DEVICE TYPE TO DISK;\n");
    free(script);
}

// After RMAN failed: the metadata step runs, the device is reset (a failing
// reset is only printed), nothing is returned so RMAN's error stays the
// run's, and the listing runs.
TEST_F(DiskSteps, FailedRmanResetsTheDeviceAndKeepsItsError)
{
    qxora_agent_set_text(&agent->database_name, "ORCL");
    qxora_agent_set_text(&agent->backup_piece_file, (dir + "/no-pieces").c_str());
    for (const char *rules : {"line ok\n", "exit 1\n"}) {
        use_rman(rules);
        std::ofstream(home + "/rman.record");
        std::ofstream(dir + "/calls.log");
        EXPECT_EQ(qxora_agent_finish_disk_backup(agent, 1, nullptr), nullptr) << rules;
        EXPECT_NE(read(home + "/rman.record").find("script CONFIGURE DEFAULT DEVICE TYPE TO DISK;"),
                  std::string::npos)
            << rules;
        EXPECT_EQ(read(dir + "/calls.log"),
                  "krixpieceinfo <-L> <-D> <ORCL> <-s> <srv> <-c> <cli>\n");
    }
    EXPECT_NE(read(dir + "/main.log").find("RMAN exited with return code '1'."), std::string::npos)
        << read(dir + "/main.log");
    // Neither warning: after a failed RMAN nothing is crosschecked.
    EXPECT_EQ(read(dir + "/main.log").find("WARNING"), std::string::npos);
}

tqv_error_t failing_crosscheck(qxora_agent_t *)
{
    return tqv_error_raise("crosscheck", 119, 16, 92977, "The retention policy '%s' is invalid.",
                           ARGDESC_STRING, "soon");
}

// After a good RMAN: no pieces found is the warning pair "Retrieving
// metadata failed" / "Unable to find any Oracle disk backups", the detail
// a warning of the job; the crosscheck is not run then. Neither changes
// the result.
TEST_F(DiskSteps, NoPiecesAfterAGoodRmanIsAWarning)
{
    qxora_agent_set_text(&agent->database_name, "ORCL");
    qxora_agent_set_text(&agent->backup_piece_file, (dir + "/no-pieces").c_str());
    get_qvr_t_varp()->ind_max_severity = 0;
    EXPECT_EQ(qxora_agent_finish_disk_backup(agent, 0, failing_crosscheck), nullptr);
    EXPECT_EQ(job_ind_max_severity(), JOB_IND_WARNING);
    const std::string main = read(dir + "/main.log");
    EXPECT_NE(main.find("WARNING: Retrieving metadata failed with the following error message: "),
              std::string::npos)
        << main;
    EXPECT_NE(
        read(dir + "/debug.log").find("Unable to find any Oracle disk backups on the system."),
        std::string::npos);
    EXPECT_EQ(main.find("crosscheck failed"), std::string::npos);
    EXPECT_EQ(read(dir + "/calls.log").rfind("krixpieceinfo ", 0), 0u);
}

// The listing gets each value as one argument; its failures are logged and
// dropped, a killed listing among them.
TEST_F(DiskSteps, ListingTakesAnArgumentVectorAndNeverFails)
{
    qxora_agent_set_text(&agent->database_name, "my db' -x");
    struct Row {
        const char *file, *text;
        const char *why;  // in the debug log's failure line; none: no failure
    } const rows[] = {{nullptr, nullptr, nullptr},
                      {"krixpieceinfo.exit", "3", "completed with an error code of 3."},
                      {"krixpieceinfo.signal", "KILL", "was terminated by the signal 9"}};
    size_t seen = 0;
    for (const Row &row : rows) {
        for (const char *f : {"krixpieceinfo.exit", "krixpieceinfo.signal", "calls.log"})
            unlink((dir + "/" + f).c_str());
        if (row.file)
            std::ofstream(dir + "/" + row.file) << row.text << "\n";
        qxora_agent_dump_krixpieceinfo_output(agent);
        EXPECT_EQ(read(dir + "/calls.log"),
                  "krixpieceinfo <-L> <-D> <my db' -x> <-s> <srv> <-c> <cli>\n");
        const std::string all = read(dir + "/debug.log");
        const std::string log = all.substr(seen);
        seen = all.size();
        EXPECT_EQ(log.find("returned error:") != std::string::npos, row.why != nullptr) << log;
        if (row.why) {
            EXPECT_NE(log.find(row.why), std::string::npos) << log;
        }
    }
    EXPECT_NE(read(dir + "/main.log").find("Executing command: "), std::string::npos);
}

// The disk-backup road at the stand-in server: the preparation names the
// piece file, RMAN's SBT library would list its pieces there, RMAN fails;
// the follow-up still stores the metadata save set (read back from the
// index and decoded by rpcgen's filters), resets the default device with
// one more RMAN run, returns nothing so RMAN's error stays the run's, and
// lists the disk backups of the database at this server for this client.
class DiskRoad : public DiskSteps {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside DiskRoadPrivate only";
        DiskSteps::SetUp();
        ASSERT_TRUE(server.write_file("appkey.56", std::string(32, '\0')));
        ASSERT_TRUE(server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            << server.error();
    }
    void TearDown() override
    {
        server.stop();
        DiskSteps::TearDown();
    }
    qvrsimd_test::Proc server;
};

const char FILES[] =
    "select bs_stamp, bs_count, fname, \tfile_type, bs_incr_type, df_checkpoint_change#, "
    "\trl_first_change#, rl_next_change#, rl_thread#, df_tablespace from  v$backup_files where "
    "(bs_stamp, bs_count) = (select bs_stamp, bs_count from v$backup_files where fname=:1) "
    "\tAND file_type NOT LIKE '%COPY%' \tAND file_type NOT LIKE '%PIECE%'";

TEST_F(DiskRoad, DISABLED_FailedRmanStillStoresTheMetadataAndResetsTheDevice)
{
    // One home: the stand-in client library and the stand-in rman.
    ASSERT_EQ(system(("mkdir -p " + home +
                      "/lib64 && cp " FAKEOCI_FULL_HOME "/lib64/libclntsh.so " + home + "/lib64/")
                         .c_str()),
              0);
    qxora_agent_set_text(&agent->oracle_home, home.c_str());
    attrlist_add(&agent->rman_env, "ORACLE_HOME", home.c_str());
    qxora_agent_set_text(&agent->server, "localhost");
    qxora_agent_set_text(&agent->client, "localhost");
    qxora_agent_set_text(&agent->retention_time_text, "4000000000");
    qxora_agent_set_text(&agent->browse_time_text, "3900000000");
    std::ofstream(dir + "/fixture") << "stmt select \tname from \tv$database\nrow orcl\n"
                                    << "stmt select \tname from \tv$recovery_file_dest\nrow /fra\n"
                                    << "stmt " << FILES << "\nbinds df-1\n"
                                    << "row 900\t1\t/u01/system01.dbf\tDATAFILE\tFULL\t12\t\\N\t\\N"
                                       "\t\\N\tSYSTEM\n";
    ASSERT_EQ(qxora_agent_setup_dba_disk_backup(agent), nullptr);
    ASSERT_NE(agent->backup_piece_file, nullptr);
    std::ofstream(agent->backup_piece_file) << "client: localhost\ndf-1\n";
    std::ofstream(home + "/rman.rules") << "exit 1\n";

    EXPECT_EQ(qxora_agent_finish_disk_backup(agent, 1, nullptr), nullptr);

    const std::vector<oramd_test::Record> got = oramd_test::chunks("RMAN:/backup_metadata_ORCL");
    ASSERT_EQ(got.size(), 1u) << server.read_file("mmd.log");
    const oramd_test::Rpcgen r = oramd_test::rpcgen(dir, "msg", got[0].cattr);
    ASSERT_EQ(r.status, 0) << r.lines;
    EXPECT_EQ(r.reencoded, oramd_test::hex(got[0].cattr));
    EXPECT_NE(r.lines.find("db_name=ORCL\n"), std::string::npos) << r.lines;
    EXPECT_NE(r.lines.find("datafile=/u01/system01.dbf 12 FULL SYSTEM reserved=\n"),
              std::string::npos)
        << r.lines;
    EXPECT_NE(r.lines.find("piece=df-1\n"), std::string::npos) << r.lines;
    EXPECT_NE(read(home + "/rman.record").find("script CONFIGURE DEFAULT DEVICE TYPE TO DISK;"),
              std::string::npos);
    EXPECT_EQ(read(dir + "/calls.log").substr(read(dir + "/calls.log").find("krixpieceinfo")),
              "krixpieceinfo <-L> <-D> <orcl> <-s> <localhost> <-c> <localhost>\n");
}

TEST(DiskRoadPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("DiskRoad.DISABLED_*");
}

}  // namespace qxdisk_test
