// Application parameter lists from namespaced configuration files, and the namespace queries.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

// One configuration file read into a chain whose first list holds the common
// table, with the recognised set installed.
struct CfgRun {
    std::string dir = testutil::make_temp_dir("krixcfg.");
    da_parms_list_t *chain = nullptr;
    errinfo *result = nullptr;

    CfgRun(const std::string &file, uint32_t type, uint32_t op = 0, int allow_multi = 0,
           const std::vector<std::pair<const char *, const char *>> &preset = {},
           const tqv_parm_def_t *const *extra = nullptr)
    {
        std::string path = dir + "/app.cfg";
        std::ofstream(path) << file;
        chain = static_cast<da_parms_list_t *>(calloc(1, sizeof *chain));
        chain->operation = op;
        chain->app_type = type;
        chain->parms = tqv_parms_list_create(nullptr, 1);
        EXPECT_EQ(tqv_parms_list_add(chain->parms, QXDA_Common_Parms_Defs), nullptr);
        if (extra) {
            EXPECT_EQ(tqv_parms_list_add(chain->parms, extra), nullptr);
        }
        tqv_parms_list_set_recognized(chain->parms, KRIX_All_Recognized_Parms_Defs);
        for (auto &p : preset)
            EXPECT_EQ(tqv_parms_list_set(chain->parms, p.first, p.second), nullptr) << p.first;
        result = getConfigFileParms(nullptr, path.c_str(), nullptr, chain, allow_multi);
    }
    ~CfgRun()
    {
        da_parms_list_destroy(chain);
        if (!dir.empty())
            testutil::remove_tree(dir);
    }
    int msg() const { return result ? static_cast<int>(result->structext.id) : 0; }
    std::string text() const { return result && result->text ? result->text : ""; }
    int length() const
    {
        int n = 0;
        for (da_parms_list_t *e = chain; e; e = e->next)
            ++n;
        return n;
    }
};

// The value as text ("a|b|" for value lists); "<unset>" when not held or empty.
std::string value(tqv_parms_list_t *list, const char *name)
{
    int32_t type = tqv_parms_list_get_type(list, name);
    if (type == 0)
        return "<not held>";
    if (type == TQV_PARM_VALLIST) {
        val *v = nullptr;
        tqv_error_t err = tqv_parms_list_get(list, name, &v);
        tqv_error_destroy(err);
        std::string s;
        for (val *p = v; p; p = p->next)
            s += std::string(p->text) + "|";
        vallist_free(v);
        return s;
    }
    char *t = nullptr;
    tqv_error_t err = tqv_parms_list_get_string(list, name, &t);
    std::string s = err ? "<error>" : t ? t : "<unset>";
    tqv_error_destroy(err);
    free(t);
    return s;
}

const char *const Two_apps = "QVR_SERVER = s1\n"
                             "DB2 {\n  INSTHOME = /home/db2\n}\n"
                             "Oracle {\n  ORACLE_HOME = /u01/oracle\n}\n";

}  // namespace

TEST(KrixCfgApp, GlobalPairsForTheListsApplication)
{
    CfgRun run("QVR_SERVER = s1\nINSTHOME = /home/db2\nORACLE_HOME = /o\n", KRIX_APP_DB2);
    ASSERT_EQ(run.msg(), 0) << run.text();
    tqv_parms_list_t *l = run.chain->parms;
    EXPECT_EQ(value(l, "QVR_SERVER"), "s1");
    EXPECT_EQ(value(l, "INSTHOME"), "/home/db2") << "the DB2 table was added";
    EXPECT_EQ(value(l, "ORACLE_HOME"), "<not held>") << "another application's name is dropped";
    EXPECT_EQ(run.length(), 1);

    CfgRun unknown("QVR_SERVER = s1\nNO_TABLE_DEFINES_THIS = 1\n", KRIX_APP_DB2);
    EXPECT_EQ(unknown.msg(), 72422);
    EXPECT_NE(unknown.text().find("'NO_TABLE_DEFINES_THIS'"), std::string::npos) << unknown.text();
}

TEST(KrixCfgApp, EachApplicationNamespaceGetsItsOwnList)
{
    CfgRun run(Two_apps, KRIX_APP_NONE);
    ASSERT_EQ(run.msg(), 0) << run.text();
    ASSERT_EQ(run.length(), 2);
    da_parms_list_t *first = run.chain, *second = run.chain->next;
    EXPECT_EQ(first->app_type, KRIX_APP_DB2);
    EXPECT_EQ(value(first->parms, "QVR_SERVER"), "s1");
    EXPECT_EQ(value(first->parms, "INSTHOME"), "/home/db2");
    EXPECT_EQ(second->app_type, KRIX_APP_ORACLE);
    EXPECT_EQ(second->operation, KRIX_OP_BACKUP);
    EXPECT_EQ(value(second->parms, "QVR_SERVER"), "s1");
    EXPECT_EQ(value(second->parms, "ORACLE_HOME"), "/u01/oracle");
    EXPECT_EQ(value(second->parms, "INSTHOME"), "<not held>")
        << "built from the list before DB2's table";
}

TEST(KrixCfgApp, FailuresOfTheWholeFile)
{
    struct Case {
        std::string file;
        uint32_t type;
        int allow_multi;
        int msg;
        std::vector<std::string> in_text;
    } cases[] = {
        {Two_apps, KRIX_APP_ORACLE, 0, 72425, {"(DB2) does not match", "line (Oracle)"}},
        {"inst1 {\n  QVR_SERVER = s1\n}\n", KRIX_APP_DB2, 0, 99402, {}},
        {"inst1 {\n  QVR_SERVER = s1\n}\n", KRIX_APP_DB2, 1, 0, {}},
        {"INSTHOME = /h\nORACLE_HOME = /o\n",
         KRIX_APP_NONE,
         0,
         72346,
         {"application 1 is also configured as 4"}},
        {"QVR_SERVER = s1\n", KRIX_APP_NONE, 0, 170596, {}},
        {"QVR_SERVER = a, b\n", KRIX_APP_DB2, 0, 28723, {"'QVR_SERVER'"}},
    };
    for (const Case &c : cases) {
        CfgRun run(c.file, c.type, 0, c.allow_multi);
        EXPECT_EQ(run.msg(), c.msg) << c.file << run.text();
        for (const std::string &piece : c.in_text)
            EXPECT_NE(run.text().find(piece), std::string::npos) << run.text();
        EXPECT_EQ(run.length(), 1);
    }
}

TEST(KrixCfgApp, TypeFoundFromTheKeys)
{
    struct Case {
        const char *file;
        uint32_t type;
    } cases[] = {{"IQ_USER = dba\nSYBASE = /opt/sybase\n", KRIX_APP_IQ},
                 {"SYBASE = /opt/sybase\n", KRIX_APP_SYBASE},
                 {"Notes_ExecDirectory = /opt/notes\n", KRIX_APP_LOTUS},
                 {"INSTHOME = /h\n", KRIX_APP_DB2}};
    for (const Case &c : cases) {
        CfgRun run(c.file, KRIX_APP_NONE);
        EXPECT_EQ(run.msg(), 0) << c.file << run.text();
        EXPECT_EQ(run.chain->app_type, c.type) << c.file;
    }
}

TEST(KrixCfgApp, ValueForms)
{
    struct Case {
        const char *line;
        uint32_t type;
        const char *name;
        const char *want;
    } cases[] = {
        {"DB2_OPTIONS = a, \"b\" ,'c'", KRIX_APP_DB2, "DB2_OPTIONS", "a|b|c|"},
        {"QVR_SERVER = a\\, b", KRIX_APP_DB2, "QVR_SERVER", "a, b"},
        {"QVR_SERVER = \"quoted\"", KRIX_APP_DB2, "QVR_SERVER", "quoted"},
        {"QVR_BACKUP_LEVEL = txnlogs", KRIX_APP_LOTUS, "QVR_BACKUP_LEVEL", "txnlog"},
        {"QVR_BACKUP_LEVEL = cumulative", KRIX_APP_SYBASE, "QVR_BACKUP_LEVEL", "1"},
        {"QVR_BACKUP_LEVEL = CUMULATIVE", KRIX_APP_IQ, "QVR_BACKUP_LEVEL", "1"},
    };
    for (const Case &c : cases) {
        CfgRun run(std::string(c.line) + "\n", c.type);
        ASSERT_EQ(run.msg(), 0) << c.line << ": " << run.text();
        EXPECT_EQ(value(run.chain->parms, c.name), c.want) << c.line;
    }
}

TEST(KrixCfgApp, TheCallersValuesWin)
{
    CfgRun run("QVR_SERVER = from_file\nQVR_CLIENT = c1\n", KRIX_APP_DB2, 0, 0,
               {{"QVR_SERVER", "from_command_line"}});
    ASSERT_EQ(run.msg(), 0) << run.text();
    EXPECT_EQ(value(run.chain->parms, "QVR_SERVER"), "from_command_line");
    EXPECT_EQ(value(run.chain->parms, "QVR_CLIENT"), "c1");
}

TEST(KrixCfgApp, SectionFormSetsTheSecondaryParameters)
{
    CfgRun run("QVR_SERVER = s1\nDEVICE_HOST = primary\nNOT_DEFINED_ANYWHERE = x\n"
               "[SECONDARY_SYSTEM]\nDEVICE_HOST = second\nQVR_SERVER = s2\n",
               KRIX_APP_ORACLE, 0, 0, {}, ZVLINKDA_Common_Parms_Defs);
    ASSERT_EQ(run.msg(), 0) << run.text();
    tqv_parms_list_t *l = run.chain->parms;
    EXPECT_EQ(value(l, "QVR_SERVER"), "s1") << "a secondary name without a mapping is dropped";
    EXPECT_EQ(value(l, "DEVICE_HOST"), "primary");
    EXPECT_EQ(value(l, "DEVICE_HOST_SECONDARY"), "second");
    EXPECT_NE(value(l, "ORACLE_HOME"), "<not held>") << "the Oracle table was added";
}

TEST(KrixCfgApp, NamespaceQueries)
{
    std::string dir = testutil::make_temp_dir("krixcfgq.");
    std::string path = dir + "/q.cfg";
    std::ofstream(path) << "A = 1\nDB2 {\n  B = 2\n}\ninst1 {\n  Oracle {\n    C = 3\n  }\n}\n";
    tqv_cfg_parse_data_t *data = tqv_cfg_parse_data_new(nullptr);
    ASSERT_EQ(tqv_parse_config_file(path.c_str(), &data), nullptr);
    EXPECT_EQ(krix_cfg_is_multi_instance(data), 1);
    EXPECT_EQ(krix_cfg_has_namespace(data, "inst1"), 1);
    EXPECT_EQ(krix_cfg_has_namespace(data, "INST1"), 0);
    EXPECT_EQ(krix_cfg_has_namespace(data, nullptr), 0);
    val *apps = krix_cfg_get_app_namespaces(data);
    std::string names;
    for (val *v = apps; v; v = v->next)
        names += std::string(v->text) + "|";
    EXPECT_EQ(names, "DB2|Oracle|");
    vallist_free(apps);
    tqv_cfg_parse_data_destroy(data);
    testutil::remove_tree(dir);
}
