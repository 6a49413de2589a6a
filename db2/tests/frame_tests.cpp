// What every entry point shares: the small exports, the vendor record, the
// debug files (never through a planted link), the kill file, and the
// results of the entry points used out of order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "db2/qvrdb2_backup.h"
#include "db2/qvrdb2_delete.h"
#include "db2/qvrdb2_init.h"
#include "db2/qvrdb2_lookup.h"
#include "db2/qvrdb2_restore.h"
#include "db2/qvrdb2_session.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/core/qjsyspaths.h"
#include "module/app/krix_product.h"
#include "testutil/testfiles.h"

namespace {

class DB2Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2frame");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(dir_);
    }
    std::string dir_, saved_root_;
};

TEST_F(DB2Frame, SmallExports)
{
    uint32_t version = 0;
    db2VendorQueryApiVersion(&version);
    EXPECT_EQ(version, 10050600u);
    struct Row {
        const char *owner, *space, *want;
    } rows[] = {{"DB2", "/SAMPLE/NODE0000", "DB2:/SAMPLE/NODE0000"},
                {"DB2", "\\SAMPLE\\NODE0000", "DB2:/SAMPLE/NODE0000"},
                {"DB2", "/SAMPLE/NODE0000/DB2LOG/", "DB2:/SAMPLE/NODE0000/DB2LOG/"},
                {"", "/SAMPLE", nullptr},
                {"DB2", "", nullptr},
                {nullptr, "/SAMPLE", nullptr}};
    for (const Row &row : rows) {
        char *name = get_saveset_name(row.owner, row.space);
        if (row.want)
            EXPECT_STREQ(name, row.want);
        else
            EXPECT_EQ(name, nullptr);
        free(name);
    }
    QueryDescriptor q = {};
    snprintf(q.objectOwner.bsaObjectOwner, 64, "DB2");
    snprintf(q.objectName.objectSpaceName, 1024, "/SAMPLE/NODE0000");
    for (auto [type, desc, want] :
         {std::tuple{2, &q, "Corvane Krix (libkrixdb2)"},
          {3, static_cast<QueryDescriptor *>(nullptr), "Corvane Krix (libkrixdb2)"},
          {3, &q, "DB2:/SAMPLE/NODE0000"}}) {
        char *name = get_job_name(type, desc);
        EXPECT_STREQ(name, want);
        free(name);
    }
    EXPECT_STREQ(get_default_lib_log_name(),
                 ("libkrixdb2_default." + std::to_string(getuid()) + ".log").c_str());
}

// DB2's image type names a whole-database image for its full, incremental
// and delta backups of the database (0, 0x10, 0x30, or 4); anything else is
// a table-space image. Its digits give the backup's kind.
TEST(DB2Names, ImageAndBackupKindsOfDB2sTypes)
{
    struct Row {
        const char *type, *image, *backup;
    } rows[] = {{"0", "DB_BACKUP", "FULL_BACKUP"},         {"0x10", "DB_BACKUP", "DB_INCR_BACKUP"},
                {"0x30", "DB_BACKUP", "DB_DELTA_BACKUP"},  {"4", "DB_BACKUP", "LOAD_COPY"},
                {"3", "TS_BACKUP", "TSP_BACKUP"},          {"0x13", "TS_BACKUP", "TSP_INCR_BACKUP"},
                {"0x33", "TS_BACKUP", "TSP_DELTA_BACKUP"}, {"4x", "TS_BACKUP", "LOAD_COPY"},
                {nullptr, "TS_BACKUP", "FULL_BACKUP"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type ? row.type : "NULL");
        EXPECT_STREQ(qvrdb2_image_kind(row.type), row.image);
        EXPECT_STREQ(qvrdb2_backup_kind(row.type), row.backup);
    }
}

TEST_F(DB2Frame, TheVendorRecordCarriesTheModuleNameAndAtMostEightVersionCharacters)
{
    Vendor_info *v = nullptr;
    ASSERT_EQ(qvrdb2_create_vendor_session(&v), 0);
    EXPECT_STREQ(v->vendor_id, product_get_module_nickname());
    EXPECT_EQ(std::string(product_get_version()).substr(0, 8), v->version);
    EXPECT_STREQ(v->server_id, "");
    EXPECT_EQ(v->release, nullptr);
    EXPECT_EQ(v->num_objects_in_backup, 0);
    qvrdb2_delete_vendor_session(v);
}

TEST_F(DB2Frame, GetenvpPrefersTheLastVectorEntry)
{
    qvrdb2_session_t *s = nullptr;
    ASSERT_EQ(qvrdb2_create_session(&s), 0);
    s->envp = static_cast<char **>(calloc(QVRDB2_ENVP_SLOTS, sizeof(char *)));
    s->envp[0] = strdup("QVR_A=1");
    s->envp[1] = strdup("QVR_AB=x");
    s->envp[2] = strdup("QVR_A=2");
    setenv("KRIX_DB2_FRAME_ONLY_ENV", "env", 1);
    EXPECT_STREQ(qvrdb2_getenvp(s, "QVR_A"), "2");
    EXPECT_STREQ(qvrdb2_getenvp(s, "KRIX_DB2_FRAME_ONLY_ENV"), "env");
    EXPECT_STREQ(qvrdb2_getenvp(nullptr, "KRIX_DB2_FRAME_ONLY_ENV"), "env");
    unsetenv("KRIX_DB2_FRAME_ONLY_ENV");
    qvrdb2_delete_session(s);
}

// A debug file path that is a planted link is not followed: the link's
// target stays untouched and the open fails.
TEST_F(DB2Frame, DebugFilesNeverFollowALink)
{
    const std::string target = dir_ + "/victim", link = dir_ + "/logs/db2.debug";
    std::ofstream(target) << "keep";
    mkdir((dir_ + "/logs").c_str(), 0755);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    qvrdb2_session_t *s = nullptr;
    ASSERT_EQ(qvrdb2_create_session(&s), 0);
    // The link costs only the name: the lines go to the user's own file beside it.
    FILE *beside = qvrdb2_open_debug_file(s, link.c_str());
    ASSERT_NE(beside, nullptr);
    fputs("beside\n", beside);
    EXPECT_EQ(testutil::read_file(link + "." + std::to_string(geteuid())), "beside\n");
    qvrdb2_close_debug_file(s, link.c_str());
    EXPECT_EQ(s->fp, nullptr);
    const std::string plain = dir_ + "/logs/sub/db2.debug";
    FILE *f = qvrdb2_open_debug_file(s, plain.c_str());
    ASSERT_NE(f, nullptr);
    // Unbuffered: what a process killed later wrote is in the file.
    fputs("first line\n", f);
    EXPECT_EQ(testutil::read_file(plain), "first line\n");
    EXPECT_EQ(qvrdb2_open_debug_file(s, plain.c_str()), nullptr)
        << "a second file while one is open";
    // Closing it ends its descriptor, and the block may open one again.
    const int first = fileno(f);
    qvrdb2_close_debug_file(s, plain.c_str());
    EXPECT_EQ(fcntl(first, F_GETFD), -1);
    EXPECT_EQ(s->fp, nullptr);
    f = qvrdb2_open_debug_file(s, plain.c_str());
    ASSERT_NE(f, nullptr);
    // Deleting the block closes its file, whatever name it was opened under.
    const int fd = fileno(f);
    qvrdb2_delete_session(s);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(testutil::read_file(target), "keep");

    // The initial global file too, and a second start reuses an open one.
    const std::string logs = dir_ + "/root/qvr/apps/logs";
    ASSERT_EQ(system(("mkdir -p '" + logs + "'").c_str()), 0);
    const std::string global = logs + "/" + get_default_lib_log_name();
    ASSERT_EQ(symlink(target.c_str(), global.c_str()), 0);
    // A logs directory of another user's is never written into.
    ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(qvrdb2_open_initial_global_debug_file(), nullptr);
    // A prune then fails at once, with its site in DB2's record.
    Return_code rc = {};
    Init_output out = {};
    EXPECT_EQ(sqluvdel(nullptr, &out, &rc), SQLUV_INIT_FAILED);
    EXPECT_EQ(std::string(rc.description).rfind("Line = 2032 rc = ", 0), 0u) << rc.description;
    EXPECT_NE(rc.return_code, 0);
    ASSERT_EQ(chown(logs.c_str(), 0, 0), 0);
    FILE *g = qvrdb2_open_initial_global_debug_file();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(qvrdb2_open_initial_global_debug_file(), g);
    qvrdb2_close_initial_global_debug_file();
    EXPECT_EQ(testutil::read_file(target), "keep");
}

TEST_F(DB2Frame, TheKillFileStopsPutWhenGoneAndGetWhenPresent)
{
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    const std::string kill = dir_ + "/kill";
    qvrdb2_session_t s = {};
    char file[4096], here[256], elsewhere[] = "another-host.invalid";
    snprintf(file, sizeof file, "%s", kill.c_str());
    snprintf(here, sizeof here, "%s", host);
    for (char *p = here; *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    s.kill_file = file;
    s.kill_host = here;  // compared ignoring case
    EXPECT_EQ(qvrdb2_killed(&s, 1), 1) << "put with the file gone";
    EXPECT_EQ(qvrdb2_killed(&s, 0), 0) << "get with the file gone";
    std::ofstream(kill) << "";
    EXPECT_EQ(qvrdb2_killed(&s, 1), 0);
    EXPECT_EQ(qvrdb2_killed(&s, 0), 1);
    s.kill_host = elsewhere;
    EXPECT_EQ(qvrdb2_killed(&s, 0), 0);
    unlink(kill.c_str());
    EXPECT_EQ(qvrdb2_killed(&s, 1), 0);
    // sqluvput answers 25 at once, before it touches the session.
    s.kill_host = here;
    s.status = QVRDB2_STATUS_OPEN;
    s.action = QVRDB2_ACTION_BACKUP;
    Return_code rc = {7, "untouched", nullptr};
    EXPECT_EQ(sqluvput(&s, nullptr, &rc), SQLUV_IO_ERROR);
    EXPECT_EQ(rc.return_code, 7);
    s.kill_file = nullptr;
    s.kill_host = nullptr;
}

TEST_F(DB2Frame, EntryPointsUsedOutOfOrder)
{
    Return_code rc = {};
    Data d = {0, 4096, 0, nullptr, nullptr};
    EXPECT_EQ(sqluvput(nullptr, &d, &rc), SQLUV_NO_DEV_AVAIL);
    EXPECT_EQ(sqluvend(0, nullptr, nullptr, &rc), SQLUV_COMMIT_FAILED);
    EXPECT_EQ(sqluvend(1, nullptr, nullptr, &rc), SQLUV_ABORT_FAILED);

    qvrdb2_session_t *s = nullptr;
    ASSERT_EQ(qvrdb2_create_session(&s), 0);
    s->action = QVRDB2_ACTION_BACKUP;
    s->status = QVRDB2_STATUS_READY;
    EXPECT_EQ(sqluvput(s, &d, &rc), SQLUV_NO_DEV_AVAIL) << "no XBSA session";
    // A handle that is never reached: the status and action checks come first.
    s->bsa_handle = 1;
    s->status = QVRDB2_STATUS_FAILED;
    EXPECT_EQ(sqluvput(s, &d, &rc), SQLUV_NO_DEV_AVAIL) << "a failed session";
    s->status = QVRDB2_STATUS_READY;
    s->action = QVRDB2_ACTION_RESTORE;
    EXPECT_EQ(sqluvput(s, &d, &rc), SQLUV_INV_ACTION);
    EXPECT_EQ(s->status, QVRDB2_STATUS_FAILED);
    s->bsa_handle = 0;
    qvrdb2_delete_session(s);

    // A second session start with a control block already in place.
    Init_output out = {};
    int marker = 0;
    out.pVendorCB = &marker;
    DB2_info info = {};
    Init_input in = {};
    in.DB2_session = &info;
    EXPECT_EQ(sqluvint(&in, &out, &rc), SQLUV_INIT_FAILED);
    EXPECT_EQ(out.pVendorCB, &marker);
    EXPECT_EQ(out.vendor_session, nullptr);
}

// DB2 may hold SIGUSR2 blocked or ignored; every entry point takes it over,
// even on a call that fails at once, so that the signal ends the process
// through the library's handler.
TEST_F(DB2Frame, EveryEntryPointTakesOverSigusr2)
{
    struct sigaction saved_action = {};
    sigset_t saved_mask, usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &saved_action), 0);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &saved_mask), 0);
    qvrdb2_session_t *s = nullptr;
    ASSERT_EQ(qvrdb2_create_session(&s), 0);
    s->action = QVRDB2_ACTION_BACKUP;
    s->status = QVRDB2_STATUS_READY;
    Return_code rc = {};
    Data d = {0, 4096, 0, nullptr, nullptr};
    Init_output out = {};
    struct Row {
        const char *name;
        std::function<int()> call;
        int result;
    } rows[] = {
        {"sqluvint", [&] { return sqluvint(nullptr, nullptr, &rc); }, SQLUV_INIT_FAILED},
        {"sqluvdel", [&] { return sqluvdel(nullptr, &out, &rc); }, SQLUV_INIT_FAILED},
        {"sqluvput", [&] { return sqluvput(s, &d, &rc); }, SQLUV_NO_DEV_AVAIL},
        {"sqluvget", [&] { return sqluvget(s, &d, &rc); }, SQLUV_NO_DEV_AVAIL},
        {"sqluvend", [&] { return sqluvend(0, nullptr, nullptr, &rc); }, SQLUV_COMMIT_FAILED},
        {"db2VendorGetNextObj", [&] { return db2VendorGetNextObj(nullptr, nullptr, &rc); },
         SQLUV_UNEXPECTED_ERROR},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGUSR2, &ignore, nullptr), 0);
        ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr2, nullptr), 0);
        EXPECT_EQ(row.call(), row.result);
        struct sigaction now = {};
        sigset_t mask;
        ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
        ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &mask), 0);
        EXPECT_NE(now.sa_handler, SIG_IGN);
        EXPECT_NE(now.sa_handler, SIG_DFL);
        EXPECT_EQ(sigismember(&mask, SIGUSR2), 0) << "still blocked";
    }
    qvrdb2_delete_session(s);
    sigaction(SIGUSR2, &saved_action, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

// The library's handler ends a process told to stop by SIGUSR2, by SIGABRT.
TEST(DB2Signals, Sigusr2EndsTheProcessByAbort)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit none = {0, 0};  // no core file
        setrlimit(RLIMIT_CORE, &none);
        setSignals();
        raise(SIGUSR2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
}

}  // namespace
