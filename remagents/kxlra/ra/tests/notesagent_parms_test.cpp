// The Lotus wizard's nine parameter lists through the agent (names in list
// order, one attribute per name, the doubled names and the valueless last
// DB2 entry) and the Lotus blocks of a module configuration file.
#include <cstdlib>
#include <cstring>

#include "remagents/kxlra/ra/kxlracore_util.h"
#include "remagents/kxlra/ra/tests/notesagent_fixture.h"

namespace {

using namespace notesagent_test;
using V = std::vector<std::string>;

class NotesAgentParms : public ::testing::Test {
protected:
    Host host_;
    Console console_{false, host_.setup()};
    void TearDown() override { EXPECT_EQ(console_.disconnect(), 0); }
};

TEST_F(NotesAgentParms, EachListAnswersItsNamesOneAttributeEach)
{
    struct Case {
        const char *type;
        const char *attr;
        size_t count;
        std::vector<std::pair<size_t, const char *>> at;  // 1-based places
    } const cases[] = {
        {"get predefined parms", "predefined_parm", 6, {{1, "QVR_CLIENT"}, {6, "PATH"}}},
        {"get blocked parms",
         "blocked_parm",
         38,
         {{1, "QVR_STOVANE_INTERFACE"}, {30, "resource path"}, {37, "name"}, {38, "type"}}},
        {"get recognized parms",
         "recognized_parm",
         16,
         {{7, "QVR_DEDUP_CACHE_ENABLED"},
          {10, "QVR_DEDUP_CACHE_ENABLED"},
          {13, "QVR_MAX_TXN_LOGS"},
          {15, "QVR_MAX_TXN_LOGS"},
          {16, "QVR_NO_BUSY_ERRORS"}}},
        {"get daos predefined parms",
         "predefined_parm",
         6,
         {{1, "QVR_DIAGNOSTIC_DEST"}, {6, "QVR_SAVESET_RETENTION"}}},
        {"get daos blocked parms",
         "blocked_parm",
         25,
         {{4, "QVR_CLIENT"}, {24, "QVR_DAOS_BASE_DIR"}, {25, "QVR_GROUP"}}},
        {"get daos recognized parms",
         "recognized_parm",
         22,
         {{9, "QVR_DEDUP_CACHE_ENABLED"},
          {12, "QVR_DEDUP_CACHE_ENABLED"},
          {22, "QVR_NO_BUSY_ERRORS"}}},
        {"get predefined parms for db2 for db2 options",
         "predefined_parm",
         1,
         {{1, "DB2_SESSIONS"}}},
        {"get blocked parms for db2 options",
         "blocked_parm",
         7,
         {{1, "QVR_DEVICE_INTERFACE"}, {7, "DB2_VENDOR_LIB_PATH"}}},
        {"get recognized parms for db2 options",
         "recognized_parm",
         7,
         {{1, "DB2_BUFFER_SIZE"}, {6, "QVR_SERVER"}, {7, "<none>"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Answer a(console_, request(c.type));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), c.type);
        EXPECT_EQ(names_of(a.first()), V(c.count, c.attr));
        const V values = all_of(a.first(), c.attr);
        ASSERT_EQ(values.size(), c.count);
        for (const auto &[place, name] : c.at)
            EXPECT_EQ(values[place - 1], name) << "place " << place;
    }
}

TEST_F(NotesAgentParms, ConfigFileAnswersOneObjectPerLotusBlock)
{
    {
        Answer a(console_, request("get parms from config file"));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), 101521);
        EXPECT_EQ(gt_error_severity(a.msg.u.error), 4);
        EXPECT_EQ(gt_error_reason(a.msg.u.error), 43);
        EXPECT_NE(a.text().find("Krix Lotus configuration file was not specified."),
                  std::string::npos);
    }
    const std::string cfg = host_.root + "/lotus.cfg";
    std::ofstream(cfg) << "Lotus {\nQVR_SERVER = bs1\nQVR_LOTUS_DATA_DIR = /local/notesdata\n}\n"
                          "Lotus_DAOS {\nQVR_DAOS_BASE_DIR = /local/notesdata/DAOS\n}\n";
    gt_obj_t *req = request("get parms from config file");
    gt_obj_setstring(req, "Existing config file", cfg.c_str());
    Answer a(console_, req);
    ASSERT_TRUE(a.ok()) << a.text();
    const auto objs = a.objects();
    ASSERT_EQ(objs.size(), 2u);
    for (const gt_obj_t *o : objs)
        EXPECT_STREQ(gt_obj_getstring(o, "object_type"), "get parms from config file");
    EXPECT_EQ(all_of(objs[0], "app type"), V{"Lotus"});
    EXPECT_EQ(all_of(objs[1], "app type"), V{"Lotus_DAOS"});
    EXPECT_EQ(all_of(objs[0], "QVR_SERVER"), V{"bs1"});
    EXPECT_EQ(all_of(objs[0], "QVR_LOTUS_DATA_DIR"), V{"/local/notesdata"});
    EXPECT_EQ(all_of(objs[1], "QVR_DAOS_BASE_DIR"), V{"/local/notesdata/DAOS"});
}

TEST_F(NotesAgentParms, ConfigFileErrorsAreMessageErrorsAndTheAgentServesOn)
{
    struct Case {
        std::string text;
        bool exists;
        int number;
    } const cases[] = {
        {"", false, 75462},
        // No Lotus block: never an empty Lotus answer.
        {"# nothing\n", true, 101523},
        {"Oracle {\nORACLE_SID = x\n}\n", true, 72425},
        {"Lotus {\nQVR_SERVER = \n", true, 107531},
        // An instance namespace is not one of this agent's files.
        {"DOM1 {\nLotus {\nQVR_SERVER = a\n}\n}\n", true, 99402},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string cfg = host_.root + "/bad.cfg";
        unlink(cfg.c_str());
        if (c.exists)
            std::ofstream(cfg) << c.text;
        gt_obj_t *req = request("get parms from config file");
        gt_obj_setstring(req, "Existing config file", cfg.c_str());
        Answer a(console_, req);
        ASSERT_TRUE(a.failed()) << c.text;
        EXPECT_EQ(gt_error_severity(a.msg.u.error), 4);
        EXPECT_EQ(gt_error_reason(a.msg.u.error), 43);
        EXPECT_EQ(a.number(), c.number) << a.text();
    }
    Answer still(console_, request("get predefined parms"));
    EXPECT_TRUE(still.ok());
}

// A record that renders to nothing (no form, an empty one) answers its own
// text; one that renders answers the rendered text.
TEST(NotesAgentErrors, ARecordAnswersItsRenderingElseItsOwnText)
{
    struct Case {
        const char *form;
        const char *expect;
    } const cases[] = {
        {nullptr, "own text"},
        {"", "own text"},
        {"rendered text", "rendered text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form ? c.form : "(no form)");
        errinfo *err = msg_create(75462, 0, "placeholder");
        ASSERT_NE(err, nullptr);
        std::free(err->structext.form);
        err->structext.form = c.form ? strdup(c.form) : nullptr;
        std::free(err->text);
        err->text = strdup("own text");
        gt_obj_t *out = kxlra::from_errinfo(err);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(gt_error_severity(out), 4);
        EXPECT_EQ(gt_error_reason(out), 43);
        const char *text = gt_error_text(out);
        EXPECT_STREQ(text ? text : "", c.expect);
        gt_obj_free(out);
    }
    EXPECT_EQ(kxlra::from_errinfo(nullptr), nullptr);
}

}  // namespace
