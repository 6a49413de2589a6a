// The DB2 data store of a Domino server through the agent: installations
// and instances from a DB2 global registry written below the agent's system
// root (records laid out as DB2 writes them), and the DB2 alias that the
// stand-in Notes library's environment holds, with its load, init and term.
#include <sys/stat.h>

#include "remagents/kxlra/ra/tests/notesagent_fixture.h"
#include "testutil/db2_registry.h"

namespace {

using namespace notesagent_test;
using namespace db2reg;
using V = std::vector<std::string>;

class NotesAgentDb2 : public ::testing::Test {
protected:
    Host host_;
    Console console_{false, host_.setup()};
    void TearDown() override { EXPECT_EQ(console_.disconnect(), 0); }

    void registry(const std::string &records)
    {
        host_.put("/var/db2/global.reg", records + le(0, 4) + le(0, 4));
    }
    // A Notes program directory holding the stand-in library.
    std::string notes_dir()
    {
        const std::string dir = host_.root + "/opt/ibm/domino/notes/latest/linux";
        host_.mkdirs("/opt/ibm/domino/notes/latest/linux");
        EXPECT_EQ(symlink(NOTES_STAND_LIB, (dir + "/libnotes.so").c_str()), 0);
        return dir;
    }
    // The agent's mappings name the stand-in library while it is loaded.
    bool notes_loaded()
    {
        const std::string maps = testutil::read_file("/proc/" + std::to_string(console_.agent.pid) +
                                                     "/maps");
        EXPECT_NE(maps, "");
        return maps.find(std::filesystem::canonical(NOTES_STAND_LIB).string()) != std::string::npos;
    }
    gt_obj_t *alias_request(const char *dir)
    {
        gt_obj_t *req = request("get db2 database alias");
        if (dir)
            gt_obj_setstring(req, "notes library", dir);
        return req;
    }
};

TEST_F(NotesAgentDb2, InstallationsInTheRegistrysNameOrderOrNotFound)
{
    {
        // No registry on this host.
        Answer a(console_, request("get db2 client inst path"));
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "get db2 client inst path");
        EXPECT_EQ(all_of(a.first(), "db2 inst path"), V{"not found"});
    }
    std::string records;
    for (int i = 1; i <= 10; ++i)
        records += installation("/opt/ibm/db2/V" + std::to_string(i));
    registry(records + instance("db2inst1", "/home/db2inst1/sqllib", "/opt/ibm/db2/V2") +
             instance("db2inst2", "/home/db2inst2/sqllib", "/opt/ibm/db2/V2"));
    {
        // DIR1, DIR10, DIR2, ...: the list's case-insensitive name order.
        Answer a(console_, request("get db2 client inst path"));
        ASSERT_TRUE(a.ok()) << a.text();
        V expect{"/opt/ibm/db2/V1", "/opt/ibm/db2/V10"};
        for (int i = 2; i <= 9; ++i)
            expect.push_back("/opt/ibm/db2/V" + std::to_string(i));
        EXPECT_EQ(all_of(a.first(), "db2 inst path"), expect);
    }
    {
        gt_obj_t *req = request("get db2 instance");
        gt_obj_setstring(req, "db2 inst path", "/opt/ibm/db2/V2");
        Answer a(console_, req);
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_EQ(all_of(a.first(), "db2 instance"), (V{"db2inst1", "db2inst2"}));
    }
    {
        gt_obj_t *req = request("get db2 instance");
        gt_obj_setstring(req, "db2 inst path", "/opt/ibm/db2/V3");
        Answer a(console_, req);
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_EQ(all_of(a.first(), "db2 instance"), V{"not found"});
    }
    Answer none(console_, request("get db2 instance"));
    ASSERT_TRUE(none.ok()) << none.text();
    EXPECT_STREQ(gt_obj_getstring(none.first(), "object_type"), "get db2 instance");
    EXPECT_TRUE(names_of(none.first()).empty());
}

TEST_F(NotesAgentDb2, AliasFromTheDominoEnvironmentWithinOneLoad)
{
    const std::string dir = notes_dir();
    std::ofstream(host_.notes + "/environment") << "Directory=/local/notesdata\n"
                                                   "db2database=DOMDB2\n";
    {
        Answer a(console_, alias_request(dir.c_str()));
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "get db2 database alias");
        EXPECT_EQ(names_of(a.first()), V{"db2 alias"});
        EXPECT_EQ(all_of(a.first(), "db2 alias"), V{"DOMDB2"});
        const std::string calls = testutil::read_file(host_.notes + "/calls.log");
        EXPECT_EQ(calls, "NotesInitExtended\nOSGetEnvironmentString DB2DATABASE\nNotesTerm\n");
        // Unloaded again before the answer.
        EXPECT_FALSE(notes_loaded());
    }
    {
        // Not set: neither answer.
        std::ofstream(host_.notes + "/environment") << "Directory=/local/notesdata\n";
        Answer a(console_, alias_request(dir.c_str()));
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_TRUE(names_of(a.first()).empty());
    }
    {
        std::ofstream(host_.notes + "/init_status") << "421\n";
        unlink((host_.notes + "/calls.log").c_str());
        Answer a(console_, alias_request(dir.c_str()));
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_EQ(all_of(a.first(), "kxl_exception"), V{"NotesInitExtended call failed."});
        EXPECT_EQ(count_of(a.first(), "db2 alias"), 0u);
        // No NotesTerm after a failed init.
        EXPECT_EQ(testutil::read_file(host_.notes + "/calls.log"), "NotesInitExtended\n");
    }
    struct Case {
        const char *dir;
        const char *exception;
    } const cases[] = {
        {"/nonexistent/notes", "The notes API cannot be loaded."},
        {"", "Notes library was not found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        Answer a(console_, alias_request(c.dir));
        ASSERT_TRUE(a.ok()) << a.text();
        EXPECT_EQ(all_of(a.first(), "kxl_exception"), V{c.exception});
        EXPECT_EQ(count_of(a.first(), "db2 alias"), 0u);
    }
    Answer none(console_, alias_request(nullptr));
    ASSERT_TRUE(none.ok()) << none.text();
    EXPECT_TRUE(names_of(none.first()).empty());
}

}  // namespace
