// The Lotus agent served as the console does: the plug-in's features and
// wizards, the message table's case-sensitive rows and "comm_kxl" prefix,
// the Notes installation found in its fixed places below the agent's
// system root, the check of typed paths and the two extension lists.
#include "remagents/kxlra/ra/tests/notesagent_fixture.h"
#include "qvr/browser/engine/indexbr.h"
#include "testutil/agent_command_line.h"

namespace {

using namespace notesagent_test;
using V = std::vector<std::string>;

class NotesAgent : public ::testing::Test {
protected:
    Host host_;
    Console console_{false, host_.setup()};
    void TearDown() override { EXPECT_EQ(console_.disconnect(), 0); }
};

TEST_F(NotesAgent, AllPathsTakesTheFirstLibraryAndEveryDataDirectoryWithNamesNsf)
{
    {
        // An empty host: the five attributes, in order, without values.
        Answer a(console_, request("get all paths"));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "get all paths");
        EXPECT_EQ(names_of(a.first()), (V{"notes library", "lotus_data_dir", "lotus_notes.ini_dir",
                                          "resource path", "DAOS dir path"}));
        EXPECT_EQ(all_of(a.first(), "notes library"), V{"<none>"});
    }
    host_.put("/opt/ibm/domino/notes/latest/linux/libnotes.so");
    host_.put("/local/notesdata/names.nsf");
    host_.put("/local/notesdata/notes.ini");
    host_.mkdirs("/local/notesdata/DAOS");
    // notes.ini and DAOS without names.nsf: not a data directory.
    host_.put("/opt/lotus/notesdata/notes.ini");
    host_.mkdirs("/opt/lotus/notesdata/DAOS");
    host_.put("/space/notesdata/names.nsf");
    host_.mkdirs("/opt/lotus/notes/latest/linux/res/C");
    host_.mkdirs("/opt/ibm/domino/notes/latest/linux/res/C");
    {
        Answer a(console_, request("get all paths"));
        ASSERT_TRUE(a.ok()) << a.text();
        const gt_obj_t *o = a.first();
        EXPECT_EQ(all_of(o, "notes library"), V{"/opt/ibm/domino/notes/latest/linux/"});
        EXPECT_EQ(all_of(o, "lotus_data_dir"), (V{"/local/notesdata", "/space/notesdata"}));
        EXPECT_EQ(all_of(o, "lotus_notes.ini_dir"), V{"/local/notesdata/notes.ini"});
        EXPECT_EQ(all_of(o, "DAOS dir path"), V{"/local/notesdata/DAOS"});
        EXPECT_EQ(all_of(o, "resource path"), (V{"/opt/lotus/notes/latest/linux/res/C/",
                                                 "/opt/ibm/domino/notes/latest/linux/res/C/"}));
    }
    // A library directly in an earlier program directory is the file itself.
    host_.put("/opt/ibm/lotus/libnotes.so");
    Answer a(console_, request("get all paths"));
    ASSERT_TRUE(a.ok()) << a.text();
    EXPECT_EQ(all_of(a.first(), "notes library"), V{"/opt/ibm/lotus/libnotes.so"});
}

TEST_F(NotesAgent, VerifyPathsAnswersEachGivenPath)
{
    const std::string r = host_.root;
    host_.put("/notes/libnotes.so");
    host_.put("/data/names.nsf");
    host_.put("/data/notes.ini");
    host_.mkdirs("/empty");
    struct Case {
        const char *name;
        std::string path;
        const char *verdict;
    } const cases[] = {
        {"notes library", r + "/notes", "valid"},
        {"notes library", r + "/notes/libnotes.so", "invalid"},
        {"notes library", r + "/missing", "not found"},
        {"data path", r + "/data", "valid"},
        {"data path", r + "/empty", "invalid"},
        {"data path", "", "not found"},
        {"resource path", r + "/empty", "valid"},
        {"resource path", r + "/missing", "not found"},
        {"notes.ini path", r + "/data/notes.ini", "result_node_is_regular"},
        {"notes.ini path", r + "/data", "result_node_is_other"},
        {"notes.ini path", r + "/data/none.ini", "not found"},
        {"DAOS dir path", r + "/empty", "valid"},
        {"DAOS dir path", r + "/missing", "not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.path);
        gt_obj_t *req = request("verify paths");
        gt_obj_setstring(req, c.name, c.path.c_str());
        Answer a(console_, req);
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_EQ(names_of(a.first()), V{c.name});
        EXPECT_EQ(all_of(a.first(), c.name), V{c.verdict});
    }
    Answer none(console_, request("verify paths"));
    ASSERT_TRUE(none.ok()) << none.text();
    EXPECT_STREQ(gt_obj_getstring(none.first(), "object_type"), "verify paths");
    EXPECT_TRUE(names_of(none.first()).empty());
}

TEST_F(NotesAgent, ExtensionListsAndTheCaseOfTheirMessages)
{
    const V domino{"box", "dsk", "ntf", "nsf", "dic", "id", "ncf", "njf", "dir", "nrf"};
    {
        Answer a(console_, request("get domino extensions"));
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "get domino extensions");
        EXPECT_EQ(count_of(a.first(), "extension_name"), 10u);
        EXPECT_EQ(all_of(a.first(), "extension_name"), domino);
    }
    {
        Answer a(console_, request("get DAOS extensions"));
        ASSERT_TRUE(a.ok()) << a.text();
        V daos = domino;
        daos.emplace_back("nlo");
        EXPECT_EQ(all_of(a.first(), "extension_name"), daos);
    }
    // Lower-case daos is no Lotus message: the common handler refuses it.
    Answer lower(console_, request("get daos extensions"));
    ASSERT_TRUE(lower.failed());
    EXPECT_EQ(gt_error_severity(lower.msg.u.error), 8);
    EXPECT_EQ(gt_error_reason(lower.msg.u.error), 23);
}

TEST_F(NotesAgent, CommKxlTypesNeverReachTheCommonHandler)
{
    Answer unknown(console_, request("comm_kxl_list"));
    ASSERT_TRUE(unknown.ok()) << unknown.text();
    EXPECT_TRUE(unknown.objects().empty());
    // The installation directory: the parent of the program's directory,
    // the same on every call of one process.
    std::string program = KRIXNOTESAGENT;
    std::string dir = program.substr(0, program.rfind('/'));
    dir = dir.substr(0, dir.rfind('/'));
    for (int i = 0; i < 2; ++i) {
        Answer a(console_, request("comm_kxl_get_libkrixdb2"));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "comm_kxl_get_libkrixdb2");
        std::string got = gt_obj_getstring(a.first(), "libkrixdb2 path");
        while (got.size() > 1 && got.back() == '/')
            got.pop_back();
        EXPECT_EQ(got, dir);
    }
}

TEST(NotesAgentHooks, PluginFeaturesAndWizards)
{
    Host host;
    const std::string dir = testutil::make_temp_dir("notesagent_bin.");
    ASSERT_EQ(system(("cp " KRIXNOTESAGENT " '" + dir + "/krixnotesagent'").c_str()), 0);
    std::ofstream(dir + "/kxlra.jar") << "jar one";
    std::ofstream(dir + "/kxlra_res.jar") << "jar two, longer";
    AgentSetup setup = host.setup();
    setup.program = dir + "/krixnotesagent";
    Console console(false, setup);
    struct Row {
        const char *feature;
        const char *cls;
    } const rows[] = {
        {"Configuration", "COM.zentro.remagents.kxlra.backup.KXLConfigWizardPlugin"},
        {"configuration", "COM.zentro.remagents.kxlra.backup.KXLConfigWizardPlugin"},
        {"RECOVER", "COM.zentro.remagents.kxlra.recover.LotusRecoverWizardPlugin"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.feature);
        gt_obj_t *req = request("get plugin");
        gt_obj_setstring(req, "features", row.feature);
        Answer a(console, req);
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_NE(a.first(), nullptr);
        EXPECT_STREQ(gt_attrlist_getstring(a.first()->attrs, "main classname"), row.cls);
        std::vector<uint32_t> sizes;
        gt_attr_t *jars = nullptr;
        ASSERT_TRUE(gt_attrlist_findattr(a.first()->attrs, &jars, "plugin jars"));
        for (gt_valnode *v = jars->values; v; v = v->next)
            sizes.push_back(gt_val_size(v->val));
        EXPECT_EQ(sizes, (std::vector<uint32_t>{7, 15}));
    }
    // Another feature: the agent has no plug-in for it, and says nothing.
    gt_obj_t *req = request("get plugin");
    gt_obj_setstring(req, "features", "List Directory");
    Answer other(console, req);
    ASSERT_TRUE(other.ok()) << other.text();
    EXPECT_TRUE(other.objects().empty());
    EXPECT_EQ(console.disconnect(), 0);
    testutil::remove_tree(dir);
}

// The command line is judged before anything starts: help with 0 wherever it
// stands, a refused option or argument, a missing value or a missing (or
// empty) console channel with 1.
TEST(NotesAgentHooks, TheCommandLineIsJudgedFirst)
{
    const std::string usage = "usage: krixnotesagent [-D level] [-i | -u]\nStarted by the "
                              "console server: serves the Lotus wizards over the channel of "
                              "QVR_STD_MSG_FD.\n";
    const std::string refused = "krixnotesagent: ";
    const std::string no_channel = refused +
                                   "QVR_STD_MSG_FD is not set: the console server starts this "
                                   "agent.\n" +
                                   usage;
    testutil::expect_command_lines(KRIXNOTESAGENT,
                                   {{"--help", 0, usage, ""},
                                    {"-x --help", 0, usage, ""},
                                    {"-D", 1, "", refused + "option -D needs a value\n" + usage},
                                    {"-D 3 extra", 1, "",
                                     refused + "unknown option extra\n" + usage},
                                    {"-D3 -x", 1, "", refused + "unknown option -x\n" + usage},
                                    {"", 1, "", no_channel},
                                    {"-D 3", 1, "", no_channel, "QVR_STD_MSG_FD="}});
}

// The agent leaves the browse engine's expansion alone: a nonzero answer would
// stop every expansion of the saved directories.
TEST(NotesAgentHooks, TheBrowseExpansionIsNeverStopped)
{
    browse_entry entry{};
    EXPECT_EQ(expand_check("/notes/data/names.nsf", &entry), 0);
    EXPECT_EQ(expand_check("<*QC*>Not found: /notes/data/names.nsf", &entry), 0);
}

}  // namespace
