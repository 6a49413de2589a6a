// Appliance settings: the rules as a table, through a parameter list and an
// attribute list alike, the restore's reset and the compressed-restore switch.
#include "module/parm/krix_dedup_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "module/session/module_seams.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "testutil/testfiles.h"

namespace {

// The null entry ends the table. A list built from it covers just these five parameters, so a test
// that needs another one must add its definition here.
const tqv_parm_def_t *const kDefs[] = {&QVR_DEVICE_INTERFACE_Parm_Def,
                                       &QVR_DIRECT_ACCESS_Parm_Def,
                                       &QVR_DEDUP_BACKUP_Parm_Def,
                                       &QVR_LIBZVLINK_SUPPORTED_Parm_Def,
                                       &ZVLINK_COMPRESSED_RESTORE_Parm_Def,
                                       nullptr};

// A null attrs gives a list with no values set, which the switch test uses. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value. The caller destroys the list.
tqv_parms_list_t *parms_from(const attr *attrs)
{
    tqv_parms_list_t *p = tqv_parms_list_create(nullptr, 1);
    EXPECT_EQ(tqv_parms_list_init(p, kDefs), nullptr);
    EXPECT_EQ(tqv_parms_list_set_from_attrlist(p, attrs), nullptr);
    return p;
}

// path is built from dir, so dir must stay declared before it. The file is created empty before
// the logger opens it, which lets text() return "" when nothing was logged. The destructor closes
// the logger before removing the directory.
struct LogFile {
    std::string dir = testutil::make_temp_dir("dedup");
    std::string path = dir + "/log";
    tqv_logger_t logger;
    LogFile()
    {
        std::fclose(std::fopen(path.c_str(), "w"));
        logger = tqv_logger_create(path.c_str(), TQV_LOG_NEWLINE, 5);
    }
    ~LogFile()
    {
        tqv_logger_destroy(logger);
        testutil::remove_tree(dir);
    }
    std::string text() const { return testutil::read_file(path); }
};

TEST(DedupSettings, RulesThroughBothListForms)
{
    // Under operation 0, dedup together with a device gives 84871 although the device alone may
    // pass, and dedup with direct access "yes" gives 84872. Without dedup, FILE gives 84873,
    // Stovane passes, and direct access "YES" passes too. An unknown word such as "maybe" is
    // reported with the word in the text.
    struct {
        uint32_t op;
        const char *dedup, *device, *direct;
        int msgnum;  // 0: passes
        const char *in_text;
    } cases[] = {
        {0, "TRUE", "stovane", nullptr, 84871, nullptr},  // a before c
        {0, "true", nullptr, "yes", 84872, nullptr},
        {0, "TRUE", nullptr, "default", 0, nullptr},
        {0, "TRUE", nullptr, "No", 0, nullptr},
        {0, nullptr, "FILE", nullptr, 84873, nullptr},
        {0, nullptr, "Stovane", nullptr, 0, nullptr},
        {0, nullptr, nullptr, "maybe", 89654, "(maybe)"},
        {1, "TRUE", "FILE", "maybe", 0, nullptr},  // a restore applies no rule
        {0, nullptr, nullptr, "YES", 0, nullptr},
    };
    for (auto &c : cases) {
        attr *attrs = nullptr;
        if (c.dedup)
            attrlist_set(&attrs, "QVR_DEDUP_BACKUP", c.dedup);
        if (c.device)
            attrlist_set(&attrs, "QVR_DEVICE_INTERFACE", c.device);
        if (c.direct)
            attrlist_set(&attrs, "QVR_DIRECT_ACCESS", c.direct);
        tqv_parms_list_t *parms = parms_from(attrs);
        // The parameter list was built from the attributes before this loop, and its form is
        // checked first. The attribute form may change attrs, so neither the order nor the
        // separate list should be given up lightly.
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(std::string(c.dedup ? c.dedup : "-") + "/" + (c.device ? c.device : "-") +
                         "/" + (c.direct ? c.direct : "-") + (form ? " attrs" : " parms"));
            tqv_error_t err = form ? checkDedupSettingsWithAttrlist(c.op, 1, nullptr, attrs)
                                   : checkDedupSettings(c.op, 1, nullptr, parms);
            if (!c.msgnum) {
                EXPECT_EQ(err, nullptr);
            } else {
                ASSERT_NE(err, nullptr);
                EXPECT_EQ(err->area, TQV_AREA_PARM);
                // Each rule reports the same area and code, so only the message number tells which
                // one failed.
                EXPECT_EQ(err->code, TQV_ERR_MISSING_ARG);
                ASSERT_NE(err->err, nullptr);
                EXPECT_EQ(err->err->structext.id, c.msgnum);
                if (c.in_text) {
                    char *text = tqv_error_get_ascii_text(err);
                    EXPECT_NE(std::string(text ? text : "").find(c.in_text), std::string::npos);
                    std::free(text);
                }
            }
            tqv_error_destroy(err);
        }
        if (c.op == 1 && c.direct) {
            // The restore reset the attribute, not the parameter list.
            attr *a = attrlist_find(attrs, "QVR_DIRECT_ACCESS");
            ASSERT_NE(a, nullptr);
            // The unknown word "maybe" has been replaced by the single value "default", while the
            // parameter list still returns "maybe".
            EXPECT_STREQ(a->values->text, "default");
            EXPECT_EQ(a->values->next, nullptr);
            char *kept = nullptr;
            ASSERT_EQ(tqv_parms_list_get(parms, "QVR_DIRECT_ACCESS", &kept), nullptr);
            EXPECT_STREQ(kept, c.direct);
            std::free(kept);
        }
        tqv_parms_list_destroy(parms);
        attrlist_free(attrs);
    }
}

TEST(DedupSettings, LogsDeprecationAndInternalErrors)
{
    LogFile log;
    attr *attrs = attrlist_build("QVR_DIRECT_ACCESS", "YES", nullptr, nullptr);
    EXPECT_EQ(checkDedupSettingsWithAttrlist(0, 1, log.logger, attrs), nullptr);
    // With neither list the call returns no error, just as a passing check does. The log line is
    // the only trace of the misuse, so a caller cannot detect it from the result.
    EXPECT_EQ(checkDedupSettingsInternal(0, 1, log.logger, nullptr, nullptr), nullptr);
    std::string text = log.text();
    // The attribute was given as YES and the message says Yes: it prints a fixed spelling, not the
    // caller's text.
    EXPECT_NE(text.find("checkDedupSettingsInternal: QVR_DIRECT_ACCESS value Yes is deprecated."),
              std::string::npos);
    EXPECT_NE(text.find("Internal error. The input argument of the function is NULL."),
              std::string::npos);
    attrlist_free(attrs);
}

TEST(DedupSettings, CompressedRestoreSwitch)
{
    // Only "true", in any mix of case, turns the switch on. "yes", an empty value and a missing
    // attribute all turn it off.
    struct {
        const char *value;
        int32_t expect;
    } cases[] = {{"tRuE", 1}, {nullptr, 0}, {"yes", 0}, {"TRUE", 1}, {"", 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        // The absent case still needs a list with something in it, because a null list means that
        // the switch is left unchanged, as the end of this test checks.
        attr *attrs = c.value
                          ? attrlist_build("ZVLINK_COMPRESSED_RESTORE", c.value, nullptr, nullptr)
                          : attrlist_build("OTHER", "1", nullptr, nullptr);
        // Starts from the opposite value, so the check passes only if the call really writes the
        // switch: when 0 is expected it begins at 1.
        module_set_compressed_restore(1 - c.expect);
        krix_process_zvlink_parms(nullptr, nullptr, attrs);
        EXPECT_EQ(module_get_compressed_restore(), c.expect);
        // The switch is the thread's server-session state, which the recover reads.
        EXPECT_EQ(get_qvr_t_varp()->zv_compressed_restore, c.expect);
        module_set_compressed_restore(1 - c.expect);
        // Only the values that turn the switch on are passed through the parameter list. For the
        // others the list has no value set, so this half tests absence, which must also turn the
        // switch off.
        tqv_parms_list_t *parms = parms_from(c.value && *c.value && c.expect ? attrs : nullptr);
        krix_process_zvlink_parms(nullptr, parms, nullptr);
        EXPECT_EQ(module_get_compressed_restore(), c.expect);
        tqv_parms_list_destroy(parms);
        attrlist_free(attrs);
    }
    // Neither list: unchanged.
    module_set_compressed_restore(1);
    krix_process_zvlink_parms(nullptr, nullptr, nullptr);
    EXPECT_EQ(module_get_compressed_restore(), 1);
}

TEST(DedupSettings, ConnectionHooksDoNothing)
{
    LogFile log;
    // An empty attribute list is enough here: the first hook accepts it, returns null and logs
    // nothing, while the second one returns 0 but does leave a line in the log.
    attr *none = nullptr;
    EXPECT_EQ(check_init_zv_connection(log.logger, &none, 1, nullptr), nullptr);
    EXPECT_EQ(log.text(), "");
    attr *attrs = attrlist_build("A", "1", nullptr, nullptr);
    EXPECT_EQ(check_init_zv_connection_multiple_zv_users(log.logger, &attrs, 0, nullptr, nullptr),
              0);
    EXPECT_NE(log.text().find(
                  "check_init_zv_connection_multiple_users: No implementation for Corvane."),
              std::string::npos);
    EXPECT_EQ(get_zv_client_info("x"), nullptr);
    attrlist_free(attrs);
}

}  // namespace
