// The administration record over the RMAN script double: wizard attributes,
// the resource lists and the lockbox entries of the passwords.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "backup/oracle/qxora_admin.h"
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
    // The wizard attributes of a script with these lines (and the usual rest).
    void read_script(const std::string &extra, bool with_prefix = true)
    {
        const std::string path = dir + "/full.rcv";
        std::ofstream(path) << "DB_USER=rman\nDB_PASSWORD=tiger99\nDB_INSTANCE=orcl\n"
                               "CAT_PASSWORD=cat123\nCAT_INSTANCE=catdb\n"
                               "BKUP_DB=\nBKUP_LEVEL=0\nSKIP_OPTIONS=offline,readonly\n"
                               "BKUP_FORMAT=%U\nBKUP_TAG=nightly\nINCLUDECF=TRUE\n"
                               "INCLUDEARCH=FALSE\nFILESPERSET=4\nQVR_PARMS=\nNUM_CHANNELS=2\n"
                               "RMAN_SCRIPT_TEMPLATE=full\nRMAN_SCRIPT=backup database;\n"
                            << extra;
        free(admin->script_file);
        admin->script_file = strdup(((with_prefix ? "RMAN:" : "") + path).c_str());
        ASSERT_EQ(qxora_admin_read_RMAN_script(nullptr, admin, 0, nullptr), nullptr);
    }

    std::string dir;
    qxora_admin_t *admin = nullptr;
};

TEST_F(AdminTest, SaveSetNamesFollowTypeTablespaceAndDatafile)
{
    struct Case {
        const char *extra;
        const char *name;
    } cases[] = {
        {"BKUP_TYPE=incremental\nBKUP_TBS=users\nBKUP_DF=\n", "RMAN:/orcl_incr_differential/users"},
        {"BKUP_TYPE=cumulative\nBKUP_TBS=\nBKUP_DF=\n", "RMAN:/orcl_incr_cumulative"},
        {"BKUP_TYPE=full\nBKUP_TBS=\nBKUP_DF=\n", "RMAN:/orcl_full"},
        {"BKUP_TYPE=full\nBKUP_TBS=users,tools\nBKUP_DF=4\n", "RMAN:/orcl_full/users/datafile_4"},
    };
    bool prefix = true;
    for (const Case &c : cases) {
        attrlist_free(admin->attrs);
        attrlist_free(admin->rman_attrs);
        admin->attrs = admin->rman_attrs = nullptr;
        read_script(std::string("CAT_USER=rco\n") + c.extra, prefix);
        prefix = !prefix;  // with and without the "RMAN:" prefix
        ASSERT_EQ(qxora_admin_build_QVR_oracle_RMAN_attrlist(nullptr, admin), nullptr) << c.extra;
        ASSERT_NE(admin->saveset_name, nullptr);
        EXPECT_STREQ(admin->saveset_name, c.name);
    }
    const attr *r = admin->rman_attrs;
    EXPECT_EQ(values(r, "type"), "QVR Oracle RMAN");
    EXPECT_EQ(values(r, "name"), "RMAN");
    EXPECT_EQ(values(r, "ORACLE_HOME"), "/u01/app/oracle/19c");
    EXPECT_EQ(values(r, "BKUP_TBS"), "users,tools");
    EXPECT_EQ(values(r, "SKIP_OPTIONS"), "offline,readonly");
    EXPECT_EQ(values(r, "BKUP_DB"), "(absent)");  // copied only with a value
    EXPECT_EQ(values(r, "DB_PASSWORD"), "(absent)");
    EXPECT_EQ(values(r, "CAT_PASSWORD"), "(absent)");

    ASSERT_EQ(qxora_admin_build_QVR_oracle_RMAN_script_attrlist(nullptr, admin), nullptr);
    EXPECT_EQ(values(admin->rman_script_attrs, "RMAN_SCRIPT"), "backup database;");
    EXPECT_EQ(values(admin->rman_script_attrs, "type"), "QVR Oracle RMAN Script");
}

TEST_F(AdminTest, MissingAttributesNameThemselves)
{
    read_script("BKUP_TYPE=full\nBKUP_TBS=\nBKUP_DF=\n");  // no CAT_USER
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
    read_script("CAT_USER=rco\nBKUP_TYPE=full\nBKUP_TBS=\nBKUP_DF=\n");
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
