// Library initialisation against the stand-in server: port ranges from its
// exec daemon, the login token sent by procedure 12 (or the session ticket
// by procedure 10), the encryption flag of the local agent's QVRLA resource,
// and the "QVR log" resource the first log open creates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "testbed/qvrsimd/execd.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/portrange.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using resdbt::attrs_of;
using resdbt::text_of;

std::string hex(const std::string &bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Whether another process can take the lock of `path` right now.
bool lockable_elsewhere(const std::string &path)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LibInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(390103, 2));
        ASSERT_TRUE(server.proc.route(390436, 1));
        reslist *l = reslist_new(nullptr, attrs_of("QVR system port ranges",
                                                   {{"service ports", "7937-65535"},
                                                    {"connection ports", "1024-65535"}}));
        l->next = reslist_new(nullptr, attrs_of("QVRLA", {{"name", "agent"},
                                                          {"connection encrypted", "Enabled"},
                                                          {"administrator", "root@agent"}}));
        server.put(l);
        tokendir = find_qvrtokendir();
        qj_mkdirpath(tokendir.c_str(), 0700);
        const struct passwd *pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        token = tokendir + "/.qvrlogin." + pw->pw_name;
        for (const char *v : {"QVR session ticket key", "QVR_MAST", "QVRENV_RPCPORT_SERVICE",
                              "QVRENV_RPCPORT_CONNECTION"})
            unsetenv(v);
        encrypt_before = get_connection_encrypt();
        set_connection_encrypt(0);
    }
    // Leaves no loaded port range to the next test of the process.
    static void TearDownTestSuite() { rpcport_init(); }
    void TearDown() override
    {
        unlink(token.c_str());
        unlink((token + ".lck").c_str());
        for (const char *v : {"QVR session ticket key", "QVR_MAST"})
            unsetenv(v);
        Svcdb_cleanup();
        set_serialized_token(nullptr);
        // The flag the agent resource gave would make every later connection
        // of the process ask for encryption.
        set_connection_encrypt(encrypt_before);
    }
    void write_token(const std::string &text, mode_t mode = 0600)
    {
        unlink(token.c_str());
        int fd = open(token.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        fchmod(fd, mode);
        close(fd);
    }
    std::string execd_log() { return server.proc.read_file(QVRSIMD_EXECD_LOG); }
    int init()
    {
        int rc = 0;
        stderr_text = testutil::capture_stderr(tree_dir() + "/stderr",
                                               [&] { rc = qvrlib_init("localhost"); });
        return rc;
    }
    std::string tree_dir() { return server.proc.statedir(); }

    resdbt::Tree tree;
    resdbt::StandIn server;
    std::string tokendir, token, stderr_text;
    int encrypt_before = 0;
};

int Appliance_setups = 0;
void count_appliance_setup()
{
    ++Appliance_setups;
}

TEST_F(LibInit, LoadsRangesSendsTheLoginTokenAndTakesTheEncryptionFlag)
{
    const std::string bytes = std::string("login-token\x01\xff", 13);
    write_token(bytes);
    qvrlib_set_appliance_setup(count_appliance_setup);
    qvrlib_set_appliance_setup(nullptr);  // keeps the one installed
    Appliance_setups = 0;
    ASSERT_EQ(init(), 1) << stderr_text;
    EXPECT_EQ(stderr_text.find("FIPS"), std::string::npos) << stderr_text;
    // The appliance transport got its callbacks once, from the initialisation.
    EXPECT_EQ(Appliance_setups, 1);

    const char *service = getenv("QVRENV_RPCPORT_SERVICE");
    ASSERT_NE(service, nullptr);
    EXPECT_NE(std::string(service).find("7937-65535"), std::string::npos) << service;
    EXPECT_NE(execd_log().find("proc=12 arg=" + hex(bytes) + "\n"), std::string::npos)
        << execd_log();
    EXPECT_EQ(execd_log().find("proc=10"), std::string::npos);
    EXPECT_EQ(get_connection_encrypt(), 1);
    // The daemon's answer is what later calls present as the caller's token.
    auto *parms = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    ASSERT_EQ(build_qjmoauth_parms(qjmo_auth_get_appid(), parms), nullptr);
    if (!attrlist_find(parms->attrs, "ticket key")) {  // a ticket an earlier test fetched wins
        const char *sent = attrlist_getvalue(parms->attrs, "auth security token");
        EXPECT_EQ(std::string(sent ? sent : "(absent)"), "serialized:" + bytes);
    }
    free_qjmoauth_parms(parms);
    // The lock was released again.
    EXPECT_TRUE(lockable_elsewhere(token + ".lck"));

    // The first open of a log with settings asks the callback, which
    // creates the log's resource and reports its settings over the caller's
    // defaults.
    const std::string log = tree_dir() + "/krixd.raw";
    int size = 7, versions = 3, by_size = 9;
    char *rendered = reinterpret_cast<char *>(1);
    val *times = reinterpret_cast<val *>(1);
    qvrlib_log_details(log.c_str(), "krixd", &size, &versions, &rendered, &by_size, &times);
    EXPECT_EQ(size, 500);
    EXPECT_EQ(versions, 10);
    EXPECT_EQ(rendered, nullptr);
    EXPECT_EQ(by_size, 0);
    EXPECT_EQ(times, nullptr);
    // A second open finds the resource instead of making another.
    qvrlib_log_details(log.c_str(), "krixd", &size, &versions, &rendered, &by_size, &times);
    resdb *db = nullptr;
    ASSERT_EQ(qvr_ladb_net("localhost", &db), nullptr);
    attr *q = attrlist_build("type", "QVR log", nullptr, "log path", log.c_str(), nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, q, nullptr, 2, &found);
    EXPECT_EQ(err, nullptr) << text_of(err);
    attrlist_free(q);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->next, nullptr);
    const attr *a = found->res.attrs;
    EXPECT_TRUE(attrlist_hasattr(a, "name", "krixd.raw"));
    EXPECT_TRUE(attrlist_hasattr(a, "maximum size MB", "500"));
    EXPECT_TRUE(attrlist_hasattr(a, "maximum versions", "10"));
    EXPECT_TRUE(attrlist_hasattr(a, "runtime rollover by size", "Disabled"));
    EXPECT_TRUE(attrlist_hasattr(a, "administrator", "root@agent"));
    reslist_free(found);
    err_free(db->ops->close(db));
}

TEST_F(LibInit, CredentialSourceDependsOnTicketKeyAndDaemonName)
{
    write_token("tok");
    struct Case {
        const char *ticket_key;
        const char *mast;
        bool ticket, token;
    };
    const Case cases[] = {
        {"key-1", nullptr, true, false},
        {nullptr, "QVRJOBD", false, false},
        {nullptr, "qvrjobdx", false, true},
        {nullptr, nullptr, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ticket_key ? c.ticket_key : "-") + "/" +
                     (c.mast ? c.mast : "-"));
        server.proc.write_file(QVRSIMD_EXECD_LOG, "");
        if (c.ticket_key)
            setenv("QVR session ticket key", c.ticket_key, 1);
        else
            unsetenv("QVR session ticket key");
        if (c.mast)
            setenv("QVR_MAST", c.mast, 1);
        else
            unsetenv("QVR_MAST");
        ASSERT_EQ(init(), 1) << stderr_text;
        const std::string log = execd_log();
        EXPECT_EQ(log.find("proc=10 arg=" + hex(c.ticket_key ? c.ticket_key : "")) !=
                      std::string::npos,
                  c.ticket)
            << log;
        EXPECT_EQ(log.find("proc=12 arg=" + hex("tok")) != std::string::npos, c.token) << log;
    }
}

TEST_F(LibInit, UnsafeOrLockedTokenFileFailsCleanly)
{
    struct Case {
        const char *name;
        mode_t mode;
        bool other_owner;
        bool hold_lock;
        const char *message;
    };
    const Case cases[] = {
        {"readable by others", 0644, false, false, "Unable to read authentication token"},
        {"owned by another user", 0600, true, false, "Unable to read authentication token"},
        {"lock held elsewhere", 0600, false, true, "Failed to obtain a lock on the token file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_token("secret-token", c.mode);
        if (c.other_owner) {
            ASSERT_EQ(chown(token.c_str(), 65534, 65534), 0);
        }
        pid_t holder = -1;
        int ready[2] = {-1, -1};
        if (c.hold_lock) {
            ASSERT_EQ(pipe(ready), 0);
            holder = fork();
            if (holder == 0) {
                int fd = open((token + ".lck").c_str(), O_RDWR | O_CREAT, 0600);
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fcntl(fd, F_SETLKW, &fl);
                (void)!write(ready[1], "x", 1);
                pause();
                _exit(0);
            }
            char b;
            ASSERT_EQ(read(ready[0], &b, 1), 1);
        }
        server.proc.write_file(QVRSIMD_EXECD_LOG, "");
        char *got = reinterpret_cast<char *>(1);
        errinfo *err = nullptr;
        const std::string printed = testutil::capture_stderr(tree_dir() + "/stderr", [&] {
            err = qvrlib_get_user_token(&got);
        });
        ASSERT_NE(err, nullptr);
        EXPECT_NE(std::string(text_of(err)).find(c.message), std::string::npos) << text_of(err);
        err_free(err);
        EXPECT_EQ(got, nullptr);
        // Nothing was sent, and initialisation still succeeds.
        EXPECT_EQ(execd_log().find("proc=12"), std::string::npos);
        EXPECT_EQ(init(), 1) << stderr_text;
        if (holder > 0) {
            kill(holder, SIGTERM);
            waitpid(holder, nullptr, 0);
            close(ready[0]);
            close(ready[1]);
        }
        EXPECT_TRUE(lockable_elsewhere(token + ".lck"));
    }
}

TEST_F(LibInit, MissingQvrlaResourceFailsTheInitialisation)
{
    server.clear();
    server.put(reslist_new(nullptr, attrs_of("QVR system port ranges",
                                             {{"service ports", "7937-65535"},
                                              {"connection ports", "1024-65535"}})));
    EXPECT_EQ(init(), 0);
}

TEST_F(LibInit, PortmapperCacheSwitchIsReadOnEveryCall)
{
    const std::string dir = find_qvrdebugdir();
    qj_mkdirpath(dir.c_str(), 0700);
    const std::string flag = dir + "/qvrportcachedisable";
    unlink(flag.c_str());
    EXPECT_EQ(qvrlib_pmapcache_check(), 1);
    std::ofstream(flag) << "";
    EXPECT_EQ(qvrlib_pmapcache_check(), 0);
    unlink(flag.c_str());
    EXPECT_EQ(qvrlib_pmapcache_check(), 1);
}

}  // namespace
