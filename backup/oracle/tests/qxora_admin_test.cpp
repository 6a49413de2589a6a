// The administration record over real RMAN scripts: wizard attributes,
// the resource lists and the lockbox entries of the passwords.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "backup/oracle/admin/qxora_admin.h"
#include "oracle/qxora_res.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/vallist.h"
#include "backup/oracle/tests/test_errors.h"
#include "testutil/testfiles.h"

namespace {

const tqv_parm_def_t Home_def{"ORACLE_HOME", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED};
const tqv_parm_def_t *const Defs[] = {&Home_def, nullptr};

std::string values(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    if (!a)
        return "(absent)";
    std::string out;
    for (const val *v = a->values; v; v = v->next)
        out += std::string(out.empty() ? "" : ",") + v->text;
    return out;
}

class AdminTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxadmin");
        ASSERT_FALSE(dir.empty());
        admin = static_cast<qxora_admin_t *>(calloc(1, sizeof(qxora_admin_t)));
        admin->parms = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(admin->parms, Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(admin->parms, "ORACLE_HOME", "/u01/app/oracle/19c"), nullptr);
    }
    void TearDown() override { qxora_admin_free(admin); }
    // The wizard attributes of an RMAN script that backs up what `targets` names
    // with the backup options given (two channels, tag, format, skips).
    void read_script(const std::string &options, const std::string &targets, bool catalog,
                     bool with_prefix = true)
    {
        const std::string path = dir + "/full.rcv";
        std::ofstream(path) << "connect target 'rman/tiger99@orcl';\n"
                            << (catalog ? "connect catalog 'rco/cat123@catdb';\n" : "")
                            << "run {\n"
                               "  allocate channel t1 type 'sbt_tape' format '%U';\n"
                               "  allocate channel t2 type 'sbt_tape' format '%U';\n"
                               "  backup "
                            << options
                            << " filesperset 4 skip offline skip readonly tag 'nightly'\n"
                               "    "
                            << targets
                            << " (current controlfile);\n"
                               "  release channel t1;\n  release channel t2;\n}\n";
        free(admin->script_file);
        admin->script_file = strdup(((with_prefix ? "RMAN:" : "") + path).c_str());
        tqv_error_t err = qxora_admin_read_RMAN_script(nullptr, admin, 0, nullptr);
        ASSERT_EQ(err, nullptr) << tqv_error_get_ascii_text(err);
    }

    std::string dir;
    qxora_admin_t *admin = nullptr;
};

TEST_F(AdminTest, SaveSetNamesFollowTypeTablespaceAndDatafile)
{
    struct Case {
        const char *options, *specs, *name;
    } cases[] = {
        {"incremental level 1", "(tablespace users)", "RMAN:/orcl_incr_differential/users"},
        {"incremental level 1 cumulative", "(database)", "RMAN:/orcl_incr_cumulative"},
        {"full", "(database)", "RMAN:/orcl_full"},
        {"full", "(tablespace users, tools) (datafile 4)", "RMAN:/orcl_full/users/datafile_4"},
    };
    bool prefix = true;
    for (const Case &c : cases) {
        attrlist_free(admin->attrs);
        attrlist_free(admin->rman_attrs);
        admin->attrs = admin->rman_attrs = nullptr;
        read_script(c.options, c.specs, true, prefix);
        prefix = !prefix;  // with and without the "RMAN:" prefix
        ASSERT_EQ(qxora_admin_build_QVR_oracle_RMAN_attrlist(nullptr, admin), nullptr) << c.options;
        ASSERT_NE(admin->saveset_name, nullptr);
        EXPECT_STREQ(admin->saveset_name, c.name);
    }
    const attr *r = admin->rman_attrs;
    EXPECT_EQ(values(r, "type"), "QVR Oracle RMAN");
    EXPECT_EQ(values(r, "name"), "RMAN");
    EXPECT_EQ(values(r, "ORACLE_HOME"), "/u01/app/oracle/19c");
    EXPECT_EQ(values(r, "BKUP_TBS"), "users,tools");
    EXPECT_EQ(values(r, "SKIP_OPTIONS"), "offline,readonly");
    EXPECT_EQ(values(r, "BKUP_DB"), "FALSE");
    EXPECT_EQ(values(r, "BKUP_TAG"), "nightly");
    EXPECT_EQ(values(r, "BKUP_FORMAT"), "%U");
    EXPECT_EQ(values(r, "NUM_CHANNELS"), "2");
    EXPECT_EQ(values(r, "FILESPERSET"), "4");
    EXPECT_EQ(values(r, "INCLUDECF"), "TRUE");
    EXPECT_EQ(values(r, "DB_PASSWORD"), "(absent)");
    EXPECT_EQ(values(r, "CAT_PASSWORD"), "(absent)");

    ASSERT_EQ(qxora_admin_build_QVR_oracle_RMAN_script_attrlist(nullptr, admin), nullptr);
    // The wizard's own text for the script, which names both channels.
    EXPECT_NE(values(admin->rman_script_attrs, "RMAN_SCRIPT")
                  .find("allocate channel t2 device type 'sbt'"),
              std::string::npos);
    EXPECT_EQ(values(admin->rman_script_attrs, "RMAN_SCRIPT_TEMPLATE"), "FALSE");
    EXPECT_EQ(values(admin->rman_script_attrs, "type"), "QVR Oracle RMAN Script");
}

TEST_F(AdminTest, MissingAttributesNameThemselves)
{
    read_script("full", "(database)", false);  // no catalog connection
    attr_delete(&admin->attrs, "CAT_USER");
    tqv_error_t err = qxora_admin_build_QVR_oracle_RMAN_attrlist(nullptr, admin);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 3);
    EXPECT_EQ(msgnum(err), 65135);
    tqv_error_destroy(err);
    // The secrets need no catalog: the target entry alone.
    attr *secrets = nullptr;
    ASSERT_EQ(qxora_admin_get_secrets(nullptr, admin, &secrets), nullptr);
    EXPECT_EQ(values(secrets, "ORCL_TARGET:orcl:rman"), "tiger99");
    EXPECT_EQ(attr_count(secrets), 1u);
    attrlist_free(secrets);

    ASSERT_EQ(tqv_parms_list_overwrite(admin->parms, "ORACLE_HOME", ""), nullptr);
    err = qxora_admin_build_QVR_oracle_RMAN_attrlist(nullptr, admin);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(msgnum(err), 65132);
    tqv_error_destroy(err);

    attrlist_free(admin->attrs);
    admin->attrs = nullptr;
    err = qxora_admin_build_QVR_oracle_RMAN_script_attrlist(nullptr, admin);
    EXPECT_EQ(msgnum(err), 65130);
    tqv_error_destroy(err);
    err = qxora_admin_get_secrets(nullptr, admin, &secrets);
    EXPECT_EQ(msgnum(err), 66301);
    tqv_error_destroy(err);

    admin->script_file[strlen(admin->script_file) - 1] = 'X';  // no such file
    err = qxora_admin_read_RMAN_script(nullptr, admin, 0, nullptr);
    ASSERT_NE(err, nullptr);
    char *text = tqv_error_get_ascii_text(err);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "The file " + dir + "/full.rcX could not be opened.");
    free(text);
    tqv_error_destroy(err);
}

TEST_F(AdminTest, PasswordsLeaveOnlyAsLockboxEntries)
{
    read_script("full", "(database)", true);
    attr *secrets = nullptr;
    ASSERT_EQ(qxora_admin_get_secrets(nullptr, admin, &secrets), nullptr);
    EXPECT_EQ(values(secrets, "ORCL_TARGET:orcl:rman"), "tiger99");
    EXPECT_EQ(values(secrets, "ORCL_CATALOG:catdb:rco"), "cat123");
    // The wizard list keeps zero bytes of the same length.
    for (auto [name, length] : {std::pair{"DB_PASSWORD", 7u}, std::pair{"CAT_PASSWORD", 6u}}) {
        const attr *a = attrlist_find(admin->attrs, name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->values, nullptr);
        EXPECT_EQ(std::string(a->values->text, length), std::string(length, '\0')) << name;
    }
    attrlist_free(secrets);
    // A catalog user without its password: code 9.
    attr *again = nullptr;
    attrlist_set(&admin->attrs, "DB_PASSWORD", "x");
    attrlist_set(&admin->attrs, "CAT_PASSWORD", nullptr);
    tqv_error_t err = qxora_admin_get_secrets(nullptr, admin, &again);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 9);
    EXPECT_EQ(msgnum(err), 66303);
    tqv_error_destroy(err);
    attrlist_free(again);
}

}  // namespace

namespace {

const tqv_parm_def_t Kxo_defs[] = {
    {"PRECMD", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"POSTCMD", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"QVR_RMAN_ARGUMENTS", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"QVR_SB_DEBUG_FILE", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"ENV", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"QVR_CLIENT", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"NLS_LANG", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"ORACLE_SID", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"QVR_SERVER", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"QVR_DATA_VOLUME_POOL", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
    {"QVR_COMPRESSION", TQV_PARM_STRING, "", TQV_PARM_SUPPORTED},
};

TEST(AdminQvrkxo, ParametersBecomeTheLegacyResource)
{
    const std::string root = testutil::make_temp_dir("qxkxo");
    ASSERT_FALSE(root.empty());
    const std::string saved_root = qj_sysroot();
    qj_set_sysroot(root);  // no resource file there
    auto *admin = static_cast<qxora_admin_t *>(calloc(1, sizeof(qxora_admin_t)));
    admin->parms = tqv_parms_list_create(nullptr, 0);
    const tqv_parm_def_t *defs[std::size(Kxo_defs) + 2] = {&Home_def};
    for (size_t i = 0; i < std::size(Kxo_defs); ++i)
        defs[i + 1] = &Kxo_defs[i];
    ASSERT_EQ(tqv_parms_list_init(admin->parms, defs), nullptr);
    for (auto [name, value] :
         {std::pair{"PRECMD", "/usr/local/bin/pre.sh"},
          std::pair{"ENV", "ORACLE_USER=oracle,TNS_ADMIN=/etc/tns"},
          std::pair{"QVR_CLIENT", "dbhost"}, std::pair{"QVR_SERVER", "srv"},
          std::pair{"ORACLE_SID", "orcl"}, std::pair{"QVR_DATA_VOLUME_POOL", "pool1"},
          std::pair{"ORACLE_HOME", "/u01/app/oracle/19c"}})
        ASSERT_EQ(tqv_parms_list_set(admin->parms, name, value), nullptr) << name;
    ASSERT_EQ(qxora_admin_build_qvrkxo_attrlist(nullptr, admin), nullptr);
    const attr *k = admin->qvrkxo_attrs;
    EXPECT_EQ(values(k, "type"), "QVR Oracle qvrkxo");
    EXPECT_EQ(values(k, "PRECMD"), "/usr/local/bin/pre.sh");
    EXPECT_EQ(values(k, "POSTCMD"), "");
    EXPECT_EQ(values(k, "ENV"), "ORACLE_USER=oracle, QVR_CLIENT=dbhost, TNS_ADMIN=/etc/tns");
    EXPECT_EQ(values(k, "QVR_DATA_VOLUME_POOL"), "pool1");
    for (const char *gone :
         {"QVR_SERVER", "ORACLE_SID", "ORACLE_HOME", "QVR_CLIENT", "QVR_COMPRESSION"})
        EXPECT_EQ(values(k, gone), "(absent)") << gone;
    EXPECT_EQ(values(k, "QVR_BUNDLING"), "FALSE");
    EXPECT_EQ(values(k, "QVR_INCR_EXPIRATION"), "FALSE");

    // Bundling enabled in the resource file.
    qxora_res_file_t *res = qxora_create_res_file(nullptr);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(system(("mkdir -p " + std::string(res->resource_dir) + " " +
                      std::string(res->lock_file).substr(0, std::string(res->lock_file).rfind('/')))
                         .c_str()),
              0);
    tqv_error_t err = qxora_validate_res_file(res);
    ASSERT_EQ(err, nullptr) << (err ? tqv_error_get_ascii_text(err) : "");
    qxora_resource_t *bundling = qxora_create_resource(nullptr);
    attr *entries = nullptr;
    attrlist_set(&entries, "QVR_BUNDLING", "enabled");
    ASSERT_EQ(qxora_set_resource(bundling, QXORA_RES_PARAMETER, "#\n# bundling on\n#\n", entries),
              nullptr);
    attrlist_free(entries);
    err = qxora_update_res_file(res, bundling);
    ASSERT_EQ(err, nullptr) << (err ? tqv_error_get_ascii_text(err) : "");
    qxora_destroy_resource(bundling);
    qxora_destroy_res_file(res);
    attrlist_free(admin->qvrkxo_attrs);
    admin->qvrkxo_attrs = nullptr;
    ASSERT_EQ(qxora_admin_build_qvrkxo_attrlist(nullptr, admin), nullptr);
    EXPECT_EQ(values(admin->qvrkxo_attrs, "QVR_BUNDLING"), "TRUE");
    EXPECT_EQ(values(admin->qvrkxo_attrs, "QVR_INCR_EXPIRATION"), "FALSE");
    qxora_admin_free(admin);
    qj_set_sysroot(saved_root);
    testutil::remove_tree(root);
}

}  // namespace
