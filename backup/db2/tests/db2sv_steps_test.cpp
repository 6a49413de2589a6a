// The DB2 driver's parameter steps: save-set names, -A values, backup
// levels as DB2 options, table-space and partitioned options, the kill file
// and the cancel that removes it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/db2/db2sv_cancel.h"
#include "backup/db2/db2sv_steps.h"
#include "liblocal/core/qjexit.h"
#include "qvr/lib/rap/locators.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

// The values of name joined by "|"; "<none>" when absent.
std::string values_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    if (!a)
        return "<none>";
    std::string out;
    for (const val *v = a->values; v; v = v->next)
        out += (out.empty() ? "" : "|") + std::string(v->text);
    return out;
}

attr *multi_values(const std::vector<std::pair<const char *, std::vector<const char *>>> &pairs)
{
    attr *list = nullptr;
    for (const auto &[name, vals] : pairs)
        for (const char *v : vals)
            attrlist_add(&list, name, v);
    return list;
}

// The DB2 entry's parameter list with the common table, as the driver has it.
struct Db2Parms {
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    Db2Parms() { EXPECT_EQ(tqv_parms_list_init(parms, QXDA_Common_Parms_Defs), nullptr); }
    ~Db2Parms() { tqv_parms_list_destroy(parms); }
};

}  // namespace

TEST(Db2SaveSetName, GivesAliasAndNodeOrFails)
{
    struct Row {
        const char *name;
        int result;
        const char *alias;
        const char *node;
    } const rows[] = {
        {"DB2:/SAMPLE/NODE0000", 0, "SAMPLE", "0000"},
        {"DB2:/SAMPLE/NODE9999", 0, "SAMPLE", "9999"},
        {"DB2:/SAMPLE", -1, "SAMPLE", "<none>"},        // no node
        {"DB2:/SAMPLE/PART1", -1, "SAMPLE", "<none>"},  // not NODE...
        {"DB2:/SAMPLE/NODE12345", -1, "SAMPLE", "<none>"},
        {"DB2:/SAMPLE/NODE99999999999999999999", -1, "SAMPLE", "<none>"},  // atoi would overflow
        {"DB2:/SAMPLE/NODE-1", -1, "SAMPLE", "<none>"},
        {"db2:/SAMPLE/NODE0000", -1, "<none>", "<none>"},  // the prefix is exact
        {"DB2:", -1, "<none>", "<none>"},
    };
    for (const Row &row : rows) {
        Db2Parms p;
        ASSERT_EQ(tqv_parms_list_set(p.parms, "QVR_SAVESET_NAME", row.name), nullptr);
        attr *list = nullptr;
        EXPECT_EQ(process_ss_name(nullptr, p.parms, &list), row.result) << row.name;
        EXPECT_EQ(values_of(list, "DB2_ALIAS"), row.alias) << row.name;
        EXPECT_EQ(values_of(list, "DB2_NODE_NUM"), row.node) << row.name;
        attrlist_free(list);
    }
    Db2Parms none;
    attr *list = nullptr;
    EXPECT_EQ(process_ss_name(nullptr, none.parms, &list), 0) << "no save-set name is no error";
    EXPECT_EQ(list, nullptr);
}

TEST(Db2RuvOpts, SetsEachStatementAndStopsAtTheFirstBadOne)
{
    Db2Parms p;
    val *opts = vallist_build("DB2_OPTIONS=DB2BACKUP_ONLINE", "not a statement", "LATER=1",
                              nullptr);
    ASSERT_EQ(tqv_parms_list_set(p.parms, "QVR_RUV_OPTS", opts), nullptr);
    vallist_free(opts);
    attr *list = nullptr;
    EXPECT_EQ(process_ruv_opts(nullptr, p.parms, &list), -1);
    EXPECT_EQ(values_of(list, "DB2_BACKUP_TYPE"), "F") << "set before the statements";
    EXPECT_EQ(values_of(list, "DB2_OPTIONS"), "DB2BACKUP_ONLINE");
    EXPECT_EQ(values_of(list, "LATER"), "<none>") << "the step stops at the bad value";
    attrlist_free(list);

    Db2Parms empty;
    list = nullptr;
    EXPECT_EQ(process_ruv_opts(nullptr, empty.parms, &list), 0);
    EXPECT_EQ(values_of(list, "DB2_BACKUP_TYPE"), "<none>") << "no -A values: nothing set";
    attrlist_free(list);
}

TEST(Db2BackupLevel, ReplacesTheLevelOptionKeepingTheOthers)
{
    struct Row {
        std::vector<const char *> options;
        int level;
        const char *expected;
    } const rows[] = {
        {{"DB2BACKUP_ONLINE", "DB2BACKUP_FULL"}, 10, "DB2BACKUP_ONLINE|DB2BACKUP_DELTA"},
        {{"db2backup_delta", "DB2BACKUP_ONLINE"}, 0, "DB2BACKUP_ONLINE|DB2BACKUP_FULL"},
        {{"DB2BACKUP_ONLINE"}, 1, "DB2BACKUP_ONLINE|DB2BACKUP_INCREMENTAL"},
        {{"DB2BACKUP_ONLINE"}, 9, "DB2BACKUP_ONLINE|DB2BACKUP_INCREMENTAL"},
        {{"DB2BACKUP_INCREMENTAL"}, -1, "DB2BACKUP_FULL"},  // skip and other codes back up in full
        {{"DB2BACKUP_INCREMENTAL"}, 13, "DB2BACKUP_FULL"},
    };
    for (const Row &row : rows) {
        attr *list = multi_values({{"DB2_OPTIONS", row.options}});
        EXPECT_EQ(db2_apply_backup_level(&list, row.level), nullptr) << row.level;
        EXPECT_EQ(values_of(list, "DB2_OPTIONS"), row.expected) << row.level;
        attrlist_free(list);
    }
    for (int level : {11, 12}) {
        attr *list = multi_values({{"DB2_OPTIONS", {"DB2BACKUP_FULL"}}});
        errinfo *err = db2_apply_backup_level(&list, level);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 130364);
        EXPECT_NE(std::string(err->text).find("(" + std::to_string(level) + ")"), std::string::npos)
            << err->text;
        EXPECT_EQ(values_of(list, "DB2_OPTIONS"), "DB2BACKUP_FULL") << "unchanged";
        attrlist_free(list);
    }
    attr *list = multi_values({{"DB2_OPTIONS", {"DB2BACKUP_FULL"}}});
    errinfo *err = db2_apply_backup_level(&list, 12);
    EXPECT_NE(std::string(err->text).find("'txnlog'"), std::string::npos) << err->text;
    attrlist_free(list);
}

TEST(Db2Options, TableSpaceAndPartitionedBackupsCompleteDb2Options)
{
    struct Row {
        std::vector<std::pair<const char *, std::vector<const char *>>> in;
        bool partitioned;
        int msgnum;  // 0 none
        const char *options;
    } const rows[] = {
        {{{"DB2_TBS_LIST", {"TS1"}}}, false, 0, "<none>"},  // nothing to complete
        {{{"DB2_TBS_LIST", {"TS1"}}, {"DB2_OPTIONS", {"DB2BACKUP_ONLINE"}}},
         false,
         0,
         "DB2BACKUP_ONLINE|DB2BACKUP_TABLESPACE"},
        {{{"DB2_TBS_LIST", {"TS1"}}, {"DB2_OPTIONS", {"db2backup_tablespace"}}},
         false,
         0,
         "db2backup_tablespace"},
        {{{"QVR_CLIENT", {"c1"}}}, true, 0, "DB2BACKUP_DB|DB2BACKUP_MPP"},
        {{{"QVR_CLIENT", {"c1"}}, {"DB2_OPTIONS", {"DB2BACKUP_MPP"}}}, true, 0, "DB2BACKUP_MPP"},
        {{{"QVR_CLIENT", {"c1"}}, {"DB2_OPTIONS", {"DB2BACKUP_ONLINE"}}},
         true,
         0,
         "DB2BACKUP_ONLINE|DB2BACKUP_MPP"},
        {{{"DB2_OPTIONS", {"DB2BACKUP_ONLINE"}}}, true, 93356, "DB2BACKUP_ONLINE"},
    };
    for (const Row &row : rows) {
        attr *list = multi_values(row.in);
        if (row.partitioned) {
            errinfo *err = db2_dpf_backup_options(&list);
            EXPECT_EQ(err ? err->structext.id : 0, row.msgnum);
        } else {
            db2_tbs_list_options(&list);
        }
        EXPECT_EQ(values_of(list, "DB2_OPTIONS"), row.options);
        attrlist_free(list);
    }
}

TEST(Db2KillFile, IsRecordedAndACancelRemovesIt)
{
    qj_set_progname("/opt/bin/krixsave");
    attr *list = nullptr;
    db2_create_kill_file(nullptr, &list);
    ASSERT_NE(db2_kill_file, nullptr);
    const std::string path = db2_kill_file;
    EXPECT_EQ(values_of(list, "QVR_DB2SV_KILL_FILE"), path);
    EXPECT_NE(values_of(list, "QVR_DB2SV_KILL_HOST"), "<none>");
    EXPECT_EQ(path.rfind(std::string(find_qvrapps_tmpdir().shown()) + "/krixsave.", 0), 0u) << path;
    EXPECT_NE(path.find("." + std::to_string(getpid()) + ".lck"), std::string::npos) << path;
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 0);

    // Each cancel signal is taken, even one the process started with blocked.
    const std::string own = testutil::make_temp_dir("db2kill.") + "/kill";
    for (int s : {SIGTERM, SIGINT, SIGUSR2}) {
        SCOPED_TRACE(s);
        if (s != SIGTERM) {
            ASSERT_TRUE(std::ofstream(own).good());
            db2_set_kill_file(own.c_str());
        }
        const std::string file = db2_kill_file;
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, s);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        db2_terminate_flag = 0;
        db2_set_signal_handlers();
        raise(s);
        EXPECT_EQ(db2_terminate_flag, 1);
        EXPECT_NE(stat(file.c_str(), &sb), 0) << "the vendor library sees the file gone";
        EXPECT_EQ(db2_kill_file, nullptr);
        sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
        signal(s, SIG_DFL);
        // The clean-up may run more than once.
        db2_forget_kill_file();
        db2_forget_kill_file();
    }
    db2_terminate_flag = 0;
    attrlist_free(list);
}

// A link planted at the kill file's name is never followed: it is moved
// aside whole and the run's own kill file made under the name the vendor
// library reads.
TEST(Db2KillFile, RefusesAPlantedLink)
{
    std::string root = testutil::make_temp_dir("db2killlink.");
    qj_set_progname("/opt/bin/krixsave");
    attr *probe = nullptr;
    db2_create_kill_file(nullptr, &probe);
    ASSERT_NE(db2_kill_file, nullptr);
    const std::string path = db2_kill_file;
    unlink(path.c_str());
    db2_forget_kill_file();
    attrlist_free(probe);
    const std::string victim = root + "/victim";
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    attr *list = nullptr;
    db2_create_kill_file(nullptr, &list);
    ASSERT_NE(db2_kill_file, nullptr);
    EXPECT_EQ(std::string(db2_kill_file), path);
    EXPECT_EQ(values_of(list, "QVR_DB2SV_KILL_FILE"), path);
    struct stat sb;
    EXPECT_NE(stat(victim.c_str(), &sb), 0) << "the link's target was not created";
    ASSERT_EQ(lstat(path.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    // The planted link lies aside, still a link to its target.
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string base = path.substr(path.rfind('/') + 1);
    int asides = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(base + ".refused.", 0) == 0 &&
            lstat(e.path().c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
            ++asides;
            unlink(e.path().c_str());
        }
    EXPECT_EQ(asides, 1);
    // The name is this process's for every later case: the file goes with this one.
    db2_forget_kill_file();
    EXPECT_EQ(unlink(path.c_str()), 0);
    attrlist_free(list);
    testutil::remove_tree(root);
}

TEST(Db2VendorOptions, CarryNoDb2Password)
{
    attr *run = multi_values({{"USER_PSWD", {"secret1"}},
                              {"DB2_PSWD", {"secret2"}},
                              {"DB2_ALIAS", {"SAMPLE"}},
                              {"QVR_DB2SV_KILL_FILE", {"/tmp/k.lck"}}});
    attr *vendor = db2_vendor_options(run);
    EXPECT_EQ(values_of(vendor, "USER_PSWD"), "<none>");
    EXPECT_EQ(values_of(vendor, "DB2_PSWD"), "<none>");
    EXPECT_EQ(values_of(vendor, "DB2_ALIAS"), "SAMPLE");
    EXPECT_EQ(values_of(vendor, "QVR_DB2SV_KILL_FILE"), "/tmp/k.lck");
    EXPECT_EQ(values_of(run, "USER_PSWD"), "secret1") << "the run keeps its own list";
    attrlist_free(vendor);
    attrlist_free(run);
}
