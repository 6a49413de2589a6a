// Application types: names both ways, save-set prefixes, definition tables and a run's type.
#include <unistd.h>

#include <strings.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/app/krix_apptype.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

struct TempDir {
    std::string path = testutil::make_temp_dir("krixapp.");
    ~TempDir()
    {
        if (!path.empty())
            testutil::remove_tree(path);
    }
    std::string write(const std::string &name, const std::string &data) const
    {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
};

int nodes(const tqv_parms_list_t *list)
{
    int n = 0;
    for (const tqv_parms_list_t *p = list ? list->next : nullptr; p; p = p->next)
        ++n;
    return n;
}

int table_size(const tqv_parm_def_t *const *defs)
{
    int n = 0;
    while (defs[n])
        ++n;
    return n;
}

int msgnum(const errinfo *e)
{
    return e ? static_cast<int>(e->structext.id) : 0;
}

std::string text(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

uint32_t run_get_app_type(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return getAppType(static_cast<int>(args.size()), argv.data(), "T:z:a:v");
}

}  // namespace

TEST(KrixAppType, NamesConvertBothWaysCaseBlind)
{
    struct Case {
        const char *text;
        uint32_t type;
    } cases[] = {{"db2", 1},      {"INFORMIX", 2},   {"Lotus", 3}, {"oracle", 4},
                 {"sybase", 5},   {"lotus_daos", 6}, {"mysql", 7}, {"saporacle", 10},
                 {"SAPHANA", 11}, {"iq", 15},        {"ensb", 17}, {"", 0},
                 {"Exchange", 0}, {nullptr, 0},      {"DB2 ", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(str_to_app_type(c.text), c.type) << (c.text ? c.text : "(none)");
        if (c.type) {
            EXPECT_EQ(strcasecmp(app_type_to_str(c.type), c.text), 0) << c.type;
        }
    }
    for (uint32_t unnamed : {0u, 8u, 9u, 12u, 13u, 16u, 99u})
        EXPECT_STREQ(app_type_to_str(unnamed), "Unknown") << unnamed;
    EXPECT_STREQ(app_type_to_str(6), "Lotus_DAOS");
}

TEST(KrixAppType, SaveSetNamePrefixes)
{
    struct Case {
        const char *ssname;
        uint32_t type;
    } cases[] = {{"rman:orcl_full", 4}, {"DB2:/SAMPLE/NODE0000", 1},
                 {"informix:inst", 2},  {"NOTES:", 3},
                 {"mysql:db", 7},       {"SYBASE:srv:db", 5},
                 {"iq:x", 15},          {"IQ", 0},
                 {"MSSQL:db", 0},       {"", 0},
                 {nullptr, 0},          {" DB2:x", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(krix_ssname_get_apptype(c.ssname), c.type) << (c.ssname ? c.ssname : "(none)");
}

TEST(KrixAppType, DefinitionTablesByOperationAndType)
{
    struct Case {
        uint32_t op, type;
        int msg;              // 0: success
        int added;            // nodes added on success
        const char *in_text;  // on failure
    } cases[] = {
        {0, 6, 0, table_size(QXLotus_Parms_Defs), nullptr},
        {0, 1, 0, table_size(QXDB2_Parms_Defs), nullptr},
        {0, 15, 0, table_size(QXIq_Bkup_Parms_Defs), nullptr},
        {0, 16, 0, 0, nullptr},
        {0, 8, 0, 0, nullptr},
        {1, 5, 0, table_size(QXSybase_Recov_Parms_Defs), nullptr},
        {1, 15, 0, table_size(QXIq_Recov_Parms_Defs), nullptr},
        {1, 3, 0, 0, nullptr},
        {0, 10, 171992, 0, "(10)"},
        {0, 17, 171992, 0, "(17)"},
        {1, 1, 125656, 0, "'DB2'"},
        {1, 0, 125656, 0, "'Unknown'"},
        {2, 1, 125655, 0, "unsupported"},
    };
    for (const Case &c : cases) {
        tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 1);
        ASSERT_NE(list, nullptr);
        errinfo *e = add_app_parmlist(c.op, c.type, list);
        EXPECT_EQ(msgnum(e), c.msg) << c.op << "/" << c.type;
        if (c.msg) {
            EXPECT_NE(text(e).find(c.in_text), std::string::npos) << text(e);
        }
        EXPECT_EQ(nodes(list), c.added) << c.op << "/" << c.type;
        tqv_parms_list_destroy(list);
    }
}

TEST(KrixAppType, ConfigurationFileWinsOverTheCommandLine)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string db2 = dir.write("db2.cfg", "QVR_SERVER = s1\nDB2 {\n  INSTHOME = /home/db2\n}\n");
    std::string iq = dir.write("iq.cfg", "IQ_USER = dba\nSYBASE = /opt/sybase\n");
    std::string both = dir.write("both.cfg", "INSTHOME = /h\nORACLE_HOME = /o\n");
    std::string keyless = dir.write("none.cfg", "QVR_SERVER = s1\n");
    struct Case {
        std::vector<std::string> args;
        uint32_t type;
    } cases[] = {
        {{"prog", "-T", "Oracle", "-z", db2}, 1},
        {{"prog", "-z", iq, "-T", "DB2"}, 15},
        {{"prog", "-T", "Sybase", "-z", both}, 5},  // detection fails: the command line decides
        {{"prog", "-z", keyless}, 0},
        {{"prog", "-z", dir.path + "/missing.cfg", "-T", "MySQL"}, 7},
        {{"prog", "-T", "Oracle", "-T", "iq"}, 15},
        {{"prog", "-a", "x", "-v", "-T", "Lotus"}, 3},
        {{"prog", "file", "-T", "DB2"}, 0},  // scanning stops at the first operand
        {{"prog"}, 0},
    };
    for (Case &c : cases) {
        EXPECT_EQ(run_get_app_type(c.args), c.type) << c.args.back();
        EXPECT_EQ(optind, 1);
        EXPECT_EQ(optarg, nullptr);
    }
}

TEST(KrixAppType, DetectionErrorsGoToStandardError)
{
    TempDir dir;
    std::string both = dir.write("both.cfg", "INSTHOME = /h\nORACLE_HOME = /o\n");
    uint32_t type = 99;
    std::string err = testutil::capture_stderr(dir.path + "/stderr", [&] {
        type = run_get_app_type({"prog", "-T", "IQ", "-z", both});
    });
    EXPECT_EQ(type, 15u);
    EXPECT_NE(err.find("The application 1 is also configured as 4."), std::string::npos) << err;
}

TEST(KrixAppType, ArgumentsAreNotReordered)
{
    std::string a0 = "prog", a1 = "operand", a2 = "-T", a3 = "DB2";
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    char *copy[] = {argv[0], argv[1], argv[2], argv[3]};
    getAppType(4, argv, "T:");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(argv[i], copy[i]) << i;
}
