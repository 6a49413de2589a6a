// The wizard parameter lists against the module's real definition tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cvn/libgtb/gt_error.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/parm/tqv_parm_defs.h"
#include "remagents/common/ra/ra_wizparms.h"
#include "testutil/testfiles.h"

namespace {

// Runs the wizard parameter functions on small hand-built lists and compares the resulting lists,
// error objects and texts. The cases go from name lookup against the module's tables, through the
// Informix path and the directory check, to the text form of a list. The two helpers at the top
// flatten an error message or an attribute into a std::string so that one comparison covers it.
// Lists, errors and texts handed back belong to the test, which frees them with the matching call.
std::string message_of(tqv_error_t err)
{
    char *text = tqv_error_get_ascii_text(err);
    std::string s = text ? text : "";
    free(text);
    return s;
}

// Joins the values of one attribute with commas, so "b" and "c" give "b,c". A missing attribute
// and one without values both give an empty string, which is why tests for absence ask
// attrlist_find instead.
std::string values_of(const attr *list, const char *name)
{
    std::string s;
    const attr *a = attrlist_find(list, name);
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        s += std::string(s.empty() ? "" : ",") + v->text;
    return s;
}

TEST(GenerateParms, KeepsKnownNamesResolvesAliasesAndSkipsTheRest)
{
    attr *in = nullptr;
    attrlist_set(&in, "CLIENT", "db1.example");  // alias of QVR_CLIENT
    attrlist_set(&in, "NOT_A_PARAMETER", "x");
    attrlist_set(&in, "QVR_SERVER", "x");
    vallist_free(attrlist_find(in, "QVR_SERVER")->values);  // no values: passed over
    // Cleared because the values were just freed; the attrlist_free at the end of the test would
    // otherwise free them a second time.
    attrlist_find(in, "QVR_SERVER")->values = nullptr;
    attrlist_set(&in, "DB2_ACTION", "DB2RESTORE_RESTORE");
    // attrlist_add keeps the value set just before and appends a second one, so the expected text
    // further down holds both in this order.
    attrlist_add(&in, "DB2_ACTION", "DB2ROLLFORWARD_RFWD");
    attr *out = nullptr;
    EXPECT_EQ(generate_parms2(in, QXDA_Common_Parms_Defs, QXDB2_Parms_Defs, &out), nullptr);
    EXPECT_EQ(values_of(out, "QVR_CLIENT"), "db1.example");
    EXPECT_EQ(attrlist_find(out, "CLIENT"), nullptr);
    EXPECT_EQ(attrlist_find(out, "NOT_A_PARAMETER"), nullptr);
    EXPECT_EQ(attrlist_find(out, "QVR_SERVER"), nullptr);
    EXPECT_EQ(values_of(out, "DB2_ACTION"), "DB2RESTORE_RESTORE,DB2ROLLFORWARD_RFWD");
    attrlist_free(out);
    // Without the DB2 table the DB2 names are unknown, so only skipped.
    out = nullptr;
    EXPECT_EQ(generate_parms(in, QXDA_Common_Parms_Defs, &out), nullptr);
    EXPECT_EQ(attrlist_find(out, "DB2_ACTION"), nullptr);
    EXPECT_EQ(values_of(out, "QVR_CLIENT"), "db1.example");
    attrlist_free(out);
    attrlist_free(in);
}

TEST(GenerateParms, AValueTheModuleRejectsIsTheResult)
{
    attr *in = nullptr;
    attrlist_set(&in, "QVR_DEBUG_LEVEL", "11");  // range 0-10
    attr *out = nullptr;
    tqv_error_t err = generate_parms(in, QXDA_Common_Parms_Defs, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->code, TQV_ERR_NOT_FOUND);
    // The rejection leaves out null, so only the error and the input list need freeing.
    EXPECT_EQ(out, nullptr);
    tqv_error_destroy(err);
    attrlist_free(in);
    err = generate_parms_set_value(in, nullptr, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 1024);
    EXPECT_EQ(err->code, TQV_ERR_INVALID);
    EXPECT_NE(message_of(err).find("Invalid parameter list."), std::string::npos);
    tqv_error_destroy(err);
}

TEST(IfmxOnconfig, BuildsThePathAndNamesWhatIsMissing)
{
    // A group is a name, its values and a nullptr, and one more nullptr ends the list, hence the
    // two at the end.
    attr *list = attrlist_build("INFORMIXDIR", "/opt/ifx", nullptr, "ONCONFIG", "onconfig.ol",
                                nullptr, nullptr);
    EXPECT_EQ(ifmx_set_onconfig_path(&list), nullptr);
    EXPECT_EQ(values_of(list, "ONCONFIG"), "/opt/ifx/etc/onconfig.ol");
    attrlist_free(list);
    // The path is cut to the 12287 bytes ONCONFIG can hold.
    const std::string deep = "/" + std::string(12300, 'd');
    list = attrlist_build("INFORMIXDIR", deep.c_str(), nullptr, "ONCONFIG", "onconfig.ol", nullptr,
                          nullptr);
    EXPECT_EQ(ifmx_set_onconfig_path(&list), nullptr);
    // deep is 12301 bytes long, so the cut falls inside the directory itself: its last 14 bytes
    // and the whole of "/etc/onconfig.ol" are gone from the expected value.
    EXPECT_EQ(values_of(list, "ONCONFIG"), deep.substr(0, 12287));
    attrlist_free(list);
    struct Row {
        attr *list;
        const char *missing;
    } rows[] = {{nullptr, "INFORMIXDIR"},
                {attrlist_build("ONCONFIG", "x", nullptr, nullptr), "INFORMIXDIR"},
                {attrlist_build("INFORMIXDIR", "/d", nullptr, nullptr), "ONCONFIG"}};
    // The rows fix the order of the checks: a null list lacks both names and the error reports
    // INFORMIXDIR, and ONCONFIG is reported once the directory is there.
    for (Row &r : rows) {
        tqv_error_t err = ifmx_set_onconfig_path(&r.list);
        ASSERT_NE(err, nullptr) << r.missing;
        EXPECT_EQ(err->area, TQV_AREA_PARM);
        EXPECT_EQ(err->code, 16);
        EXPECT_EQ(message_of(err), std::string("Could not find ") + r.missing + ".");
        tqv_error_destroy(err);
        attrlist_free(r.list);
    }
}

TEST(WizCheckPath, AcceptsOnlyAnExistingPathWithASlash)
{
    const std::string dir = testutil::make_real_temp_dir("wizpath");
    const std::string missing = dir + "/missing";
    struct Row {
        const char *value;  // none: the parameter is absent
        int32_t id;         // 0: no error
        std::string text;
    } rows[] = {{nullptr, 0, ""},
                {"", 0, ""},
                {dir.c_str(), 0, ""},
                {missing.c_str(), 66621, "Please ensure that " + missing + " exists."},
                {"relative", 70321, "Please specify a valid path."}};
    for (const Row &r : rows) {
        // An absent parameter is tried as a null list, an empty one as a real list holding an
        // empty string; both must pass without an error.
        attr *list = r.value ? attrlist_build("MYSQL_DIR", r.value, nullptr, nullptr) : nullptr;
        gt_obj_t *err = ra_wiz_check_path("MYSQL_DIR", list);
        const char *value = r.value ? r.value : "(absent)";
        if (!r.id) {
            EXPECT_EQ(err, nullptr) << value;
        } else {
            ASSERT_NE(err, nullptr) << value;
            EXPECT_EQ(gt_error_severity(err), 4);
            EXPECT_EQ(gt_error_reason(err), 43);
            EXPECT_EQ(gt_attr_getmemberint(gt_error_findmsg(err), "id"), r.id) << value;
            const std::string text = gt_error_text(err);
            // The text must hold both the general line naming the parameter and the row's own
            // reason, so it is searched twice.
            EXPECT_NE(text.find("Error verifying directory path for MYSQL_DIR."), std::string::npos)
                << text;
            EXPECT_NE(text.find(r.text), std::string::npos) << text;
        }
        gt_obj_free(err);
        attrlist_free(list);
    }
}

TEST(CreateBkupCfg, WritesEveryValueEscapedLeavesThePasswordOutAndNeverCuts)
{
    attr *list = attrlist_build("NAME1", "a", nullptr, "NAME2", "b", "c", nullptr, "USER_PSWD",
                                "secret", nullptr, nullptr);
    char *text = nullptr;
    ASSERT_EQ(create_bkup_cfg(list, &text), nullptr);
    // Quotes go round each value rather than round the whole list, and the last entry keeps its ";
    // " too.
    EXPECT_STREQ(text, "NAME1:\"a\"; NAME2:\"b\",\"c\"; ");
    free(text);
    attrlist_free(list);
    // Backslashes double: a value of nothing but backslashes takes twice
    // its length and still comes back whole.
    const std::string slashes(5000, '\\');
    list = attrlist_build("P", slashes.c_str(), nullptr, nullptr);
    ASSERT_EQ(create_bkup_cfg(list, &text), nullptr);
    // The 5000 backslashes come back as 10000; with three bytes before them and three after, the
    // text is 10006 bytes long.
    EXPECT_EQ(std::string(text), "P:\"" + slashes + slashes + "\"; ");
    free(text);
    attrlist_free(list);
    errinfo *err = create_bkup_cfg(nullptr, &text);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 72133);
    err_free(err);
    err = create_bkup_cfg(list, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 76936);
    err_free(err);
}

}  // namespace
