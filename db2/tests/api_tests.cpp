// DB2's client library loaded by path from the installation named, or from
// the one the global registry lists, with its 41 entry points bound; the
// stand-in libdb2.so and its variant that lost SQLGetDiagRec play DB2's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "db2/qvrdb2_api.h"
#include "testutil/db2_registry.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/testfiles.h"

namespace {

// The message number of an error, 0 for none; the error is destroyed.
int msgnum(tqv_error_t e, std::string *arg = nullptr)
{
    if (!e)
        return 0;
    // An error object without an err gives -1, so it can't pass for the 0 that means success.
    int n = e->err ? e->err->structext.id : -1;
    // The argument is copied before the destroy below. An error without arguments leaves the
    // caller's string as it was.
    if (arg && e->err && e->err->structext.argcount > 0)
        *arg = e->err->structext.args[0]->arg;
    tqv_error_destroy(e);
    return n;
}

// Each test gets its own temporary directory and its own sysroot, so a registry look-up finds only
// what registry() wrote there. The bound table and the library handle are globals of the process,
// which is why both ends of a test close them.
class DB2Api : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2api");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        // A table still bound from earlier would make load_db2_api succeed without trying the
        // directory a test gives it.
        close_db2_api(nullptr);
    }
    void TearDown() override
    {
        close_db2_api(nullptr);
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(dir_);
    }
    // A directory holding lib as libdb2.so.
    std::string lib_dir(const std::string &name, const char *lib)
    {
        // The name may hold slashes, but mkdir makes only the last level, so the caller creates
        // the parents first.
        const std::string d = dir_ + "/" + name;
        mkdir(d.c_str(), 0755);
        // A null lib leaves the directory without a libdb2.so.
        if (lib) {
            EXPECT_EQ(symlink(lib, (d + "/libdb2.so").c_str()), 0);
        }
        return d;
    }
    void registry(const std::string &bytes)
    {
        // Parents come before children. On a second call the directories exist already, and the
        // ignored mkdir results let that pass.
        for (const char *d : {"/root", "/root/var", "/root/var/db2"})
            mkdir((dir_ + d).c_str(), 0755);
        // The stream is a temporary, so the file is written out and closed when the statement
        // ends. Opening it truncates, so a second call replaces the earlier registry.
        std::ofstream(dir_ + "/root/var/db2/global.reg", std::ios::binary)
            << bytes << db2reg::le(0, 8);
    }
    std::string dir_, saved_root_;
};

TEST_F(DB2Api, EveryEntryPointIsBoundAndALoadedTableStays)
{
    const std::string d = lib_dir("full", FAKELIBDB2_FULL);
    ASSERT_EQ(msgnum(load_db2_api(nullptr, d.c_str())), 0);
    ASSERT_NE(libdb2_API, nullptr);
    ASSERT_NE(db2_handle, nullptr);
    // Each slot holds the library's own entry point of its name.
    void *own = dlopen(FAKELIBDB2_FULL, RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library already in the process, so a non-null result
    // shows that the load through the symlink opened this very file.
    ASSERT_NE(own, nullptr);
    // The table is read as a flat array of pointers, so the names below must stand in the order of
    // its slots. A new or moved entry point has to change in both places.
    const db2_entry_t *slots = reinterpret_cast<const db2_entry_t *>(libdb2_API);
    const char *names[] = {"sqlogstt",
                           "sqlaintp_api",
                           "sqlesetc_api",
                           "sqledtin_api",
                           "sqleatin_api",
                           "sqlefmem_api",
                           "sqleisig_api",
                           "sqledrpd_api",
                           "sqleqryi_api",
                           "sqlectnd_api",
                           "sqleuncn_api",
                           "sqlegins_api",
                           "sqlbmtsq",
                           "sqlbtcq",
                           "sqlbstsc",
                           "db2Backup",
                           "db2Restore",
                           "db2Rollforward",
                           "db2DatabaseQuiesce",
                           "db2DatabaseUnquiesce",
                           "db2DbDirOpenScan",
                           "db2DbDirGetNextEntry",
                           "db2DbDirCloseScan",
                           "db2CfgGet",
                           "db2CfgSet",
                           "db2GetSnapshot",
                           "db2GetSnapshotSize",
                           "db2MonitorSwitches",
                           "db2HistoryOpenScan",
                           "db2HistoryGetEntry",
                           "db2HistoryCloseScan",
                           "SQLAllocHandle",
                           "SQLConnect",
                           "SQLDisconnect",
                           "SQLSetEnvAttr",
                           "SQLSetConnectAttr",
                           "SQLBindCol",
                           "SQLExecDirect",
                           "SQLFetch",
                           "SQLFreeHandle",
                           "SQLGetDiagRec"};
    static_assert(sizeof names / sizeof names[0] == 41);
    for (size_t i = 0; i < 41; ++i)
        EXPECT_EQ(reinterpret_cast<void *>(slots[i]), dlsym(own, names[i])) << names[i];
    // This drops only the reference taken by the dlopen above; db2_handle still holds the library
    // open.
    dlclose(own);
    // Another directory while bound: success, the first library kept.
    void *first = db2_handle;
    // Loaded on its own, this variant fails with 31201, so a result of 0 shows that it was not
    // bound.
    const std::string lost = lib_dir("lost", FAKELIBDB2_LOST);
    EXPECT_EQ(msgnum(load_db2_api(nullptr, lost.c_str())), 0);
    EXPECT_EQ(db2_handle, first);
    close_db2_api(nullptr);
    EXPECT_EQ(libdb2_API, nullptr);
    EXPECT_EQ(db2_handle, nullptr);
    close_db2_api(nullptr);  // nothing loaded is fine
}

TEST_F(DB2Api, AFailedLoadLeavesNoTableAndTheNextTriesAfresh)
{
    std::ofstream(dir_ + "/plain") << "x";
    const std::string empty = lib_dir("empty", nullptr);
    const std::string broken = lib_dir("broken", nullptr);
    std::ofstream(broken + "/libdb2.so") << "not a library";
    // The errors tell apart a missing directory (64661), a path that is no directory (64662), a
    // libdb2.so that is absent or can't be loaded (64663), and a library lacking an entry point
    // (31201, which names it).
    struct Row {
        std::string directory;
        int msgnum;
        const char *arg;
    } rows[] = {
        {dir_ + "/none", 64661, nullptr},
        {dir_ + "/plain", 64662, nullptr},
        {empty, 64663, nullptr},
        {broken, 64663, nullptr},
        {lib_dir("lost", FAKELIBDB2_LOST), 31201, "SQLGetDiagRec"},
    };
    // Nothing is closed between rows, so each one also shows that the failure before it does not
    // stop a new attempt.
    for (const Row &row : rows) {
        std::string arg;
        EXPECT_EQ(msgnum(load_db2_api(nullptr, row.directory.c_str()), &arg), row.msgnum)
            << row.directory;
        if (row.arg) {
            EXPECT_EQ(arg, row.arg);
        } else if (row.msgnum == 64661 || row.msgnum == 64662) {
            // The directory is reported with a slash added at its end.
            EXPECT_EQ(arg, row.directory + "/");
        }
        EXPECT_EQ(libdb2_API, nullptr) << row.directory;
    }
    // The lost variant's library stays open until the next load or close.
    EXPECT_NE(db2_handle, nullptr);
    // The handle is still set here, yet the load goes ahead: it is the table, not the handle, that
    // marks a library as bound.
    EXPECT_EQ(msgnum(load_db2_api(nullptr, lib_dir("full", FAKELIBDB2_FULL).c_str())), 0);
    EXPECT_NE(libdb2_API, nullptr);
}

TEST_F(DB2Api, WithoutADirectoryTheRegistryMustNameOneInstallation)
{
    // No registry at all.
    EXPECT_EQ(msgnum(load_db2_api(nullptr, "")), 64665);
    const std::string inst = dir_ + "/opt/ibm/db2/V11.5";
    for (const std::string &d : {dir_ + "/opt", dir_ + "/opt/ibm", dir_ + "/opt/ibm/db2", inst})
        mkdir(d.c_str(), 0755);
    lib_dir("opt/ibm/db2/V11.5/lib64", FAKELIBDB2_FULL);
    // The same installation listed twice counts as one.
    registry(db2reg::installation(inst) + db2reg::installation(inst));
    char path[QVRDB2_LIB_PATH_MAX] = {};
    EXPECT_EQ(msgnum(find_libdb2_paths(nullptr, path)), 0);
    EXPECT_EQ(std::string(path), inst + "/lib64/libdb2.so");
    // A null directory leads to the registry just as an empty one does.
    EXPECT_EQ(msgnum(load_db2_api(nullptr, nullptr)), 0);
    EXPECT_NE(libdb2_API, nullptr);
    // Without this close the next load would report success for the table already bound and never
    // reach the registry.
    close_db2_api(nullptr);
    // Two installations: nothing is loaded.
    registry(db2reg::installation(inst) + db2reg::installation(dir_ + "/opt/ibm/db2/V11.1"));
    // V11.1 was never created on disk, yet its registry entry is enough to make the choice
    // ambiguous.
    EXPECT_EQ(msgnum(load_db2_api(nullptr, "")), 64664);
    EXPECT_EQ(libdb2_API, nullptr);
    EXPECT_EQ(db2_handle, nullptr);
}

TEST(DB2ApiVersion, NeverBelowTheFirstSupportedVersion)
{
    // The rows share the process's version and must run in this order. A value below 10050600
    // leaves the current version alone: after 11010000, setting 10050599, -1 or 0 still returns
    // 11010000. A value at or above the floor replaces it, even downwards, as the last row does.
    struct Row {
        int set, result;
    } rows[] = {{0, 10050600},  {10050599, 10050600}, {11010000, 11010000}, {10050599, 11010000},
                {-1, 11010000}, {0, 11010000},        {10050600, 10050600}};
    for (const Row &row : rows)
        EXPECT_EQ(set_db2_version(nullptr, row.set), row.result) << row.set;
    // The last row brought the version back to the floor, which also leaves it there for later
    // tests in the process.
    EXPECT_EQ(get_db2_version(nullptr), 10050600);
}

}  // namespace
