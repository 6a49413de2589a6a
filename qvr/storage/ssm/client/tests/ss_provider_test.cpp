// The plug-in host against the stand-in plug-in: loading, binding, caching,
// error conversion, refused types and library names, bounded slots.
#include "qvr/storage/ssm/client/SSServiceProvider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "qvr/storage/lib/SNVLogger.h"
#include "testutil/testfiles.h"

namespace {

class SSProvider : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_real_temp_dir("ssprov");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        lib_ = dir_ + "/root/usr/lib/qvr/lib64";
        testutil::run_output("mkdir -p '" + lib_ + "' '" + dir_ + "/fake'");
        install(SSFAKE, "libssfake.so");
        install(SSFAKE_NOENTRY, "libssnoentry.so");
        setenv("FAKESS_DIR", (dir_ + "/fake").c_str(), 1);
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        unsetenv("FAKESS_DIR");
        testutil::remove_tree(dir_);
    }
    void install(const std::string &from, const std::string &name)
    {
        testutil::run_output("cp '" + from + "' '" + lib_ + "/" + name + "' && chmod 755 '" + lib_ +
                             "/" + name + "'");
    }
    void codes(const std::string &text)
    {
        testutil::run_output("printf '" + text + "' > '" + dir_ + "/fake/codes'");
    }
    std::string calls() { return testutil::read_file(dir_ + "/fake/calls"); }
    static size_t count(const std::string &s, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            ++n;
        return n;
    }
    std::string dir_, saved_root_, lib_;
};

TEST_F(SSProvider, LoadsBindsAndCachesOneSubsystemPerType)
{
    SSServiceProvider p;
    p.init(nullptr);
    ISnapshot *snap = nullptr;
    GenError *g = p.getSnapshotInstance("Fake", nullptr, snap);
    ASSERT_EQ(nullptr, g) << g->getErrMsg();
    ASSERT_NE(nullptr, snap);
    // Another spelling and another service type reuse the loaded library.
    SSDirectoryService *svc = nullptr;
    EXPECT_EQ(nullptr, p.getDirService("FAKE", 0, svc));
    EXPECT_EQ(nullptr, p.getDirService("fake", 3, svc));
    EXPECT_EQ(nullptr, p.getDirService("fake", 3, svc));
    const std::string c = calls();
    EXPECT_EQ(1u, count(c, "setSNVlogger"));
    EXPECT_EQ(1u, count(c, "instantiateSS"));
    EXPECT_EQ(1u, count(c, "subsystem.init"));
    EXPECT_EQ(1u, count(c, "getDirService 0"));
    EXPECT_EQ(1u, count(c, "getDirService 3"));
    EXPECT_EQ(2u, count(c, "service.init"));
    // No source given: the first of the service's list.
    EXPECT_NE(std::string::npos, c.find("getServiceInstance fake-source-a")) << c;
    p.deInit();
    const std::string after = calls();
    EXPECT_EQ(2u, count(after, "deInit"));
    EXPECT_EQ(1u, count(after, "~subsystem"));
    // The snapshot handed out is the caller's and outlives the provider's end.
    EXPECT_EQ(nullptr, snap->validate("check"));
    delete snap;
    EXPECT_NE(std::string::npos, calls().find("validate check"));
}

TEST_F(SSProvider, PluginLinesReachTheLoggerVerbatim)
{
    // In a child: the logger takes over the process's message log.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        attr *la = nullptr;
        attrlist_set(&la, "QVR_SNV_LOG_NAME", dir_.c_str());
        SNVLogger l;
        logger = &l;
        l.init("ssprov", la);
        attr *pa = nullptr;
        attrlist_set(&pa, "QVR_SNV_SC_DBG_LEVEL", "9");
        SSServiceProvider p;
        p.init(pa);
        SSDirectoryService *svc = nullptr;
        GenError *g = p.getDirService("fake", 0, svc);
        p.deInit();
        l.end();
        _exit(g ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = testutil::read_file(dir_ + "/qxsnap.raw");
    // Written under the module the provider registered at level 9, the
    // plug-in's text taken as text, never as a format.
    EXPECT_NE(std::string::npos, log.find("fake subsystem %s initialised")) << log;
    EXPECT_NE(std::string::npos, log.find("Entering SSServiceProvider::getDirService")) << log;
    EXPECT_NE(std::string::npos, calls().find("setSNVlogger logger")) << calls();
}

TEST_F(SSProvider, PluginCodesBecomeHostErrors)
{
    const struct {
        const char *rules, *op;
        int want;
    } cases[] = {
        {"isSnapshotSupported 8\n", "supported", 7016},
        {"isSnapshotSupported 21\n", "supported", 21},
        {"instantiateSS 21\n", "supported", 21},
        {"getServiceInstance 8\n", "instance", 8},
        {"subsystem.init 8\n", "instance", 8},
        {"", "supported", 0},
    };
    for (const auto &t : cases) {
        codes(t.rules);
        testutil::run_output("rm -f '" + dir_ + "/fake/calls'");
        SSServiceProvider p;
        p.init(nullptr);
        GenError *g = nullptr;
        if (std::string(t.op) == "supported") {
            int result = 0;
            g = p.isSnapshotSupported("fake", "src", "/data", nullptr, result);
        } else {
            ISnapshot *s = nullptr;
            g = p.getSnapshotInstance("fake", "src", s);
            delete s;
        }
        EXPECT_EQ(t.want, g ? g->getErrCode() : 0) << t.rules;
        if (g && t.want != 7016) {
            EXPECT_NE(std::string::npos, std::string(g->getErrMsg()).find("fake ")) << t.rules;
        }
        delete g;
        p.deInit();
        // Every error object the plug-in made went back to its free entry.
        if (t.want) {
            EXPECT_LE(1u, count(calls(), "freeSSObject")) << t.rules;
        }
    }
}

TEST_F(SSProvider, RefusedTypesAndMissingLibraries)
{
    // A library the loader could find by its bare name must still be refused
    // when it is not in a plug-in directory.
    const struct {
        const char *type;
        int want;
        const char *text;
    } cases[] = {
        {"", 7012, "No snapshot type specified"},
        {nullptr, 7012, "No snapshot type specified"},
        {"../x", 7028, "Cannot find library"},
        {"a/b", 7028, "Cannot find library"},
        {"fa ke", 7028, "Cannot find library"},
        {"c", 7028, "Cannot find library"},  // libssc.so is nowhere here
        {"noentry", 7028, "Unable to find address for routine [instantiateSS]"},
    };
    for (const auto &t : cases) {
        SSServiceProvider p;
        p.init(nullptr);
        SSDirectoryService *svc = nullptr;
        GenError *g = p.getDirService(t.type, 0, svc);
        ASSERT_NE(nullptr, g) << (t.type ? t.type : "(null)");
        EXPECT_EQ(t.want, g->getErrCode());
        EXPECT_NE(std::string::npos, std::string(g->getErrMsg()).find(t.text)) << g->getErrMsg();
        EXPECT_EQ(nullptr, svc);
        delete g;
        p.deInit();
    }
    EXPECT_EQ(std::string::npos, calls().find("instantiateSS"));
}

TEST_F(SSProvider, TenSubsystemSlotsAndTenServiceTypes)
{
    for (int i = 0; i < 11; ++i)
        install(SSFAKE, "libsst" + std::to_string(i) + ".so");
    SSServiceProvider p;
    p.init(nullptr);
    SSDirectoryService *svc = nullptr;
    for (int i = 0; i < 10; ++i) {
        GenError *g = p.getDirService(("t" + std::to_string(i)).c_str(), 0, svc);
        EXPECT_EQ(nullptr, g) << i;
        delete g;
    }
    const struct {
        const char *type;
        int service;
    } refused[] = {{"t10", 0}, {"t0", 10}, {"t0", -1}};
    for (auto &r : refused) {
        GenError *g = p.getDirService(r.type, r.service, svc);
        EXPECT_NE(nullptr, g) << r.type << " " << r.service;
        delete g;
    }
    EXPECT_EQ(10u, count(calls(), "instantiateSS"));
    p.deInit();
}

TEST_F(SSProvider, LibraryNamesByTypeAndPlace)
{
    const std::string agent = dir_ + "/root/opt/vorapps/vordbagent/lib/lib64";
    testutil::run_output("mkdir -p '" + agent + "'");
    for (const char *n : {"libguardvane_v3.so", "libzvbguardvane_v3.so", "libzvbguardvane_rwp.so"})
        testutil::run_output(std::string(": > '") + agent + "/" + n + "' && chmod 755 '" + agent +
                             "/" + n + "'");
    testutil::run_output("cp '" + lib_ + "/libssfake.so' '" + lib_ + "/libssostrelrwp.so'");
    testutil::run_output(": > '" + lib_ + "/libssplain.so'");  // not executable
    const struct {
        const char *type;
        std::vector<std::pair<const char *, const char *>> attrs;
        std::string want;
    } cases[] = {
        {"Guardvane",
         {{"Server independent client direct", "Yes"}, {"Server independent file name", "fsagent"}},
         agent + "/libguardvane_v3.so"},
        {"Guardvane",
         {{"Server independent client direct", "Yes"}},
         agent + "/libzvbguardvane_v3.so"},
        {"Guardvane",
         {{"Server independent client direct", "Yes"},
          {"QVR_SNAP_TYPE", "guardvane"},
          {"*QVR_SNAP_TECH", "rwp_cdpzv"}},
         agent + "/libzvbguardvane_rwp.so"},
        {"Guardvane",
         {{"QVR_SNAP_TYPE", "GUARDVANE"}, {"QVR_SNAP_TECH", "RWP_CDP"}},
         lib_ + "/libssostrelrwp.so"},
        {"FAKE", {}, lib_ + "/libssfake.so"},
        {"plain", {}, ""},
    };
    for (const auto &t : cases) {
        attr *a = nullptr;
        for (auto &[k, v] : t.attrs)
            attrlist_set(&a, k, v);
        SSServiceProvider p;
        p.init(a);
        EXPECT_EQ(t.want, p.libraryPath(t.type)) << t.type << " " << t.attrs.size();
        p.deInit();
        attrlist_free(a);
    }
}

}  // namespace
