// Where Initialize takes its configuration from, the snapshot metadata
// values and the texts made from DB2's session information.
#include "db2/acs/acs_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "module/parm/kxwu_serialize.h"
#include "testutil/testfiles.h"

namespace {

std::vector<std::string> values_of(const attr *list, const char *name)
{
    std::vector<std::string> out;
    const attr *a = attrlist_find(list, name);
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        out.push_back(v->text);
    return out;
}

db2ACS_SessionInfo session(const char *inst, const char *db, int16_t part)
{
    db2ACS_SessionInfo s{};
    std::strncpy(s.instance, inst, sizeof s.instance - 1);
    std::strncpy(s.db, db, sizeof s.db - 1);
    s.dbPartitionNum = part;
    return s;
}

TEST(AcsConfig, OptionsNameAFileOrCarryASerialisedListOrNothing)
{
    const std::string dir = testutil::make_temp_dir("acscfg");
    const std::string cfg = dir + "/acs.cfg";
    std::ofstream(cfg) << "QVR_SERVER = backupsrv\nQVR_DEBUG_LEVEL = 3\n";
    std::string at = "@" + cfg;
    attr *list = nullptr;
    errinfo *err = acs_cfg_from_options({static_cast<uint32_t>(at.size()), at.data()}, &list);
    ASSERT_EQ(err, nullptr) << err->text;
    EXPECT_STREQ(acs_cfg_value(list, "QVR_SERVER"), "backupsrv");
    attrlist_free(list);

    attr *src = nullptr;
    attrlist_set(&src, "QVR_CLIENT", "dbhost");
    char *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(kxwu_attrlist_serialize(src, &buf, &len), 0u);
    list = nullptr;
    ASSERT_EQ(acs_cfg_from_options({len, buf}, &list), nullptr);
    EXPECT_STREQ(acs_cfg_value(list, "QVR_CLIENT"), "dbhost");
    attrlist_free(list);
    free(buf);
    attrlist_free(src);

    char junk[] = "not a list";
    // A block of no bytes names no file, whatever its pointer shows.
    for (db2ACS_Options o : {db2ACS_Options{0, nullptr}, db2ACS_Options{0, junk},
                             db2ACS_Options{10, nullptr}, db2ACS_Options{0, at.data()}}) {
        list = nullptr;
        err = acs_cfg_from_options(o, &list);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 125491);
        EXPECT_EQ(list, nullptr);
    }
    testutil::remove_tree(dir);
}

TEST(AcsConfig, AgentValuesReplaceConfiguredOnesAndABackupAddsTwo)
{
    attr *list = nullptr;
    attrlist_set(&list, "QVR_SNAP_METADATA", "mine=1");
    acs_cfg_set_agent_metadata(&list);
    std::vector<std::string> v = values_of(list, "QVR_SNAP_METADATA");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].rfind("__AGENT-NAME__=", 0), 0u);
    EXPECT_EQ(v[0].substr(v[0].size() - 4), " DB2");
    EXPECT_EQ(v[1].rfind("__AGENT-VERSION__=", 0), 0u);
    EXPECT_EQ(v[2], "__CONSISTENCY_TYPE__=app-consistent");
    db2ACS_CreateObjectInfo create{};
    create.db2ID = {11, 5, 8, ""};
    std::strcpy(create.object.details.timestamp, "20261228203000");
    acs_cfg_add_application_metadata(&list, session("db2inst1", "sample", 0), create);
    v = values_of(list, "QVR_SNAP_METADATA");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[3], "__APPLICATION-VERSION__=DB2 v11.5.0.8");
    EXPECT_EQ(v[4], "__APPLICATION-INFO__=DB2INST1.NODE0000.SAMPLE.20261228203000");
    attrlist_free(list);
}

TEST(AcsConfig, NodeTextsAndSaveSetNames)
{
    EXPECT_EQ(acs_node_text(0, false), "NODE0000");
    EXPECT_EQ(acs_node_text(12, true), "NODE0012");
    EXPECT_EQ(acs_node_text(-1, false), "<unknown node#>");
    EXPECT_EQ(acs_node_text(-1, true), "NODE-001");
    EXPECT_EQ(acs_application_info(session("", "", -1), "t"),
              "<unknown instance>.<unknown node#>.<unknown database>.t");
    attr *list = nullptr;
    EXPECT_EQ(acs_saveset_name(list, session("inst", "db", 0), "20261228203000"),
              "ACS.INST.NODE0000.DB.20261228203000");
    EXPECT_EQ(acs_saveset_name(list, session("inst", "db", -1), "1"), "ACS.INST.NODE-001.DB.1");
    attrlist_set(&list, "QVR_SAVESET_NAME", "nightly");
    EXPECT_EQ(acs_saveset_name(list, session("inst", "db", 0), "20261228203000"),
              "nightly.20261228203000");
    attrlist_set(&list, "QVR_SAVESET_NAME", "  ");
    EXPECT_EQ(acs_saveset_name(list, session("inst", "db", 0), "1"), "ACS.INST.NODE0000.DB.1");
    attrlist_free(list);
}

}  // namespace
