// DB2's global registry read without DB2: registries written here record by
// record from the layout DB2 uses (little-endian sizes and types, 2-byte
// string lengths), read back as installation lists, instance lists and the
// whole map; a cut or odd registry keeps what came before the problem.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "db2/qvrdb2_registry.h"
#include "testutil/db2_registry.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "testutil/testfiles.h"

namespace {

using namespace db2reg;

// Builds a registry file under a temporary system root, calls a reader and compares the attributes
// it returns. This helper flattens all values of one attribute into a vector, and gives an empty
// vector when the attribute is absent, so a comparison with an empty V also proves that an entry
// was not created. Each list starts as a null pointer or a prepared list, is filled by the reader
// and is freed by the case.
std::vector<std::string> values(const attr *list, const char *name)
{
    std::vector<std::string> out;
    if (const attr *a = attrlist_find(list, name))
        for (const val *v = a->values; v; v = v->next)
            out.push_back(v->text);
    return out;
}
using V = std::vector<std::string>;

constexpr const char *kV111 = "/opt/ibm/db2/V11.1", *kV115 = "/opt/ibm/db2/V11.5";

// Redirects the system root for the length of one case, so the readers find var/db2/global.reg in
// the temporary directory and not on the machine running the tests.
class DB2Registry : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2reg");
        // Must be read before the root is replaced; the setting outlives the fixture and would
        // otherwise point later cases at a deleted directory.
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_);
        mkdir((dir_ + "/var").c_str(), 0755);
        // mkdir makes one level at a time, so var has to exist first.
        mkdir((dir_ + "/var/db2").c_str(), 0755);
    }
    void TearDown() override
    {
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(dir_);
    }
    // Closes the records with two four-byte zeros. The case about cut registries writes its file
    // directly so that nothing follows the damaged part.
    void write(const std::string &bytes)
    {
        std::ofstream(dir_ + "/var/db2/global.reg", std::ios::binary)
            << bytes << le(0, 4) << le(0, 4);
    }
    std::string dir_, saved_root_;
};

TEST_F(DB2Registry, InstallationsAreListedOnceEachAndOddRecordsSkipped)
{
    // Only two entries should survive: the repeated V11.1, the record of type 7, the product DB2X
    // and the path known only from an instance record are all passed over. Numbering follows the
    // kept entries, so V11.5 becomes DIR2 without a gap.
    write(installation(kV111) + record(7, "whatever") + installation(kV111) +
          installation("/opt/other", "DB2X") +
          instance("db2inst1", "/home/db2inst1/sqllib", "/opt/instance-only") +
          installation(kV115));
    attr *list = nullptr;
    DbGetDirList(&list);
    EXPECT_EQ(values(list, "type"), V{"KXWIZ_RESULTS_DB2_DIRS"});
    EXPECT_EQ(values(list, "DIR1"), V{kV111});
    EXPECT_EQ(values(list, "DIR2"), V{kV115});
    EXPECT_EQ(values(list, "DIR3"), V{});
    EXPECT_EQ(values(list, "DIR_COUNTER"), V{"2"});
    attrlist_free(list);
}

TEST_F(DB2Registry, WithoutTheFileTheListsHoldOnlyTheirType)
{
    attr *list = nullptr;
    DbGetDirList(&list);
    // The type attribute alone: with no file there is not even a counter of zero, so readers of
    // the list must allow for its absence.
    EXPECT_EQ(attr_count(list), 1u);
    EXPECT_EQ(values(list, "type"), V{"KXWIZ_RESULTS_DB2_DIRS"});
    attrlist_free(list);
    list = nullptr;
    DbGetInstanceList(kV111, &list);
    EXPECT_EQ(attr_count(list), 1u);
    attrlist_free(list);
    list = nullptr;
    DbGetUnixRegistry(&list);
    // Unlike the two lists above, the map has no type attribute, so nothing is added and the
    // pointer stays null.
    EXPECT_EQ(list, nullptr);
}

TEST_F(DB2Registry, TheMapGroupsInstancesByInstallationWithVersionsAndHomes)
{
    // Records of the two installations are interleaved to show that grouping goes by path, with
    // numbers given in order of first appearance. db2inst1 occurs twice but is listed once, and
    // the instance of product OTHER is left out.
    write(
        instance("db2inst1", "/home/db2inst1/sqllib", kV111) +
        instance("db2root", "/sqllib", kV115, str("123456")) +
        instance("db2inst3", "/db2/inst3", kV115, str("123456")) +
        instance("db2inst2", "/home/sqllib/db2inst2/sqllib", kV111, version_block({0, 5, 1, 11})) +
        instance("db2inst1", "/home/db2inst1/sqllib", kV111) +
        instance("other", "/x/sqllib", kV111, str(""), "OTHER"));
    attr *list = nullptr;
    // An attribute already in the list must survive, since discovery adds to what it is given.
    attrlist_set(&list, "kept", "yes");
    DbDiscovery(&list);
    EXPECT_EQ(values(list, "kept"), V{"yes"});
    EXPECT_EQ(values(list, "DIR1"), V{kV111});
    EXPECT_EQ(values(list, "VERSION1"), V{"11.1.4.4"});
    EXPECT_EQ(values(list, "INST1"), (V{"db2inst1", "db2inst2"}));
    // Only a final /sqllib is removed: "/home/sqllib/db2inst2/sqllib" keeps its first one and
    // becomes "/home/sqllib/db2inst2". A home without that ending, such as /db2/inst3, is
    // unchanged.
    EXPECT_EQ(values(list, "INSTHOME1"), (V{"/home/db2inst1", "/home/sqllib/db2inst2"}));
    EXPECT_EQ(values(list, "DIR2"), V{kV115});
    EXPECT_EQ(values(list, "VERSION2"), V{"9.5.0.0"});
    // A home cut down to nothing still pairs with its instance.
    EXPECT_EQ(values(list, "INST2"), (V{"db2root", "db2inst3"}));
    EXPECT_EQ(values(list, "INSTHOME2"), (V{"", "/db2/inst3"}));
    EXPECT_EQ(values(list, "DIR_COUNTER"), V{"2"});
    // One more than the four names listed above, so this counter is not the number of INST values.
    EXPECT_EQ(values(list, "INST_COUNTER"), V{"5"});
    attrlist_free(list);
}

TEST_F(DB2Registry, AnEmptyOrCutStringEndsTheScanKeepingEarlierRecords)
{
    // Holds an instance and an installation record because the two readers called below draw on
    // different kinds.
    const std::string good = instance("db2inst1", "/home/db2inst1/sqllib", kV111) +
                             installation(kV111);
    // In the last row all 12288 bytes of the string are present, so it is the declared length that
    // stops the scan and not the end of the file. The first row puts a sound record after the
    // empty name to show that scanning does not resume.
    struct Row {
        const char *what;
        std::string tail;
    } rows[] = {
        {"empty name", instance("", "/home/x/sqllib", kV111) + installation(kV115)},
        {"cut install path", instance("db2inst9", "/home/x/sqllib", kV115).substr(0, 60)},
        {"length past the buffer",
         record(1, std::string(16, 'x') + str("DB2") + version_block({1, 2, 3, 4}) + le(12288, 2) +
                       std::string(12288, 'n'))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Opening truncates the file, so each row replaces the one before, and the temporary
        // stream is closed at the end of the statement, before the readers open the file.
        std::ofstream(dir_ + "/var/db2/global.reg", std::ios::binary) << good << row.tail;
        attr *list = nullptr;
        DbGetUnixRegistry(&list);
        EXPECT_EQ(values(list, "INST1"), V{"db2inst1"});
        EXPECT_EQ(values(list, "DIR2"), V{});
        EXPECT_EQ(values(list, "DIR_COUNTER"), V{"1"});
        EXPECT_EQ(values(list, "INST_COUNTER"), V{"1"});
        attrlist_free(list);
        list = nullptr;
        DbGetDirList(&list);
        EXPECT_EQ(values(list, "DIR1"), V{kV111});
        attrlist_free(list);
    }
}

TEST_F(DB2Registry, InstancesOfOneInstallationWithTheirWordSize)
{
    const std::string h64 = dir_ + "/h64", h32 = dir_ + "/h32";
    // Parents come before children in this list because each mkdir creates a single level.
    for (const std::string &d :
         {h64, h64 + "/sqllib", h64 + "/sqllib/bin64", h32, h32 + "/sqllib", h32 + "/sqllib/bin"})
        mkdir(d.c_str(), 0755);
    // The word size is read from the home: bin as a link to bin64 means 64-bit, a plain bin
    // directory means 32-bit, and a home that does not exist gives "-".
    ASSERT_EQ(symlink((h64 + "/sqllib/bin64").c_str(), (h64 + "/sqllib/bin").c_str()), 0);
    write(instance("db2inst1", h64 + "/sqllib", kV111) +
          instance("db2inst2", h32 + "/sqllib", kV111) +
          instance("db2inst3", dir_ + "/missing/sqllib", kV111) +
          instance("db2inst4", h32 + "/sqllib", kV115));
    attr *list = nullptr;
    DbGetInstanceList(kV111, &list);
    EXPECT_EQ(values(list, "type"), V{"KXWIZ_RESULTS_DB2_INSTANCES_DBS"});
    // The order of values is fixed: name, word size, sqllib path, then the name again.
    EXPECT_EQ(values(list, "INST1"), (V{"db2inst1", "64-bit", h64 + "/sqllib", "db2inst1"}));
    EXPECT_EQ(values(list, "INST2"), (V{"db2inst2", "32-bit", h32 + "/sqllib", "db2inst2"}));
    EXPECT_EQ(values(list, "INST3"), (V{"db2inst3", "-", dir_ + "/missing/sqllib", "db2inst3"}));
    // db2inst4 belongs to V11.5 and is not counted, while db2inst3 is, although its home is
    // missing.
    EXPECT_EQ(values(list, "INST_COUNTER"), V{"3"});
    attrlist_free(list);
}

}  // namespace
