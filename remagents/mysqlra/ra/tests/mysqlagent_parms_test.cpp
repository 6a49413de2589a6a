// The MySQL wizard's parameter pages through the agent: the names of each
// group in the module's table order reversed, the check of a parameter set
// (paths, the extended table's values, the rest as unknown) and a module
// configuration file sorted into the four groups.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "remagents/mysqlra/ra/mysqlracore_util.h"
#include "remagents/mysqlra/ra/tests/mysqlagent_fixture.h"

namespace {

using namespace mysqlagent_test;

// Sends the wizard's parameter requests to the agent over a console and checks the objects that
// come back: the names of one group, the verdict on a set of values, and a configuration file
// split by group. Small builders make the requests, leaving out what a null argument stands for,
// and names_of and string_of read the replies. Each fixture test has a host and a console of its
// own and sends good and bad requests over that one session, so an error must not end it. The last
// test needs no console and calls the error conversion directly.
gt_obj_t *parm_type_request(const char *type)
{
    gt_obj_t *req = request("mysql get parms message");
    if (type)
        gt_obj_setstring(req, "mysql parm type", type);
    return req;
}

// Attribute names of an object but "object_type", in order.
std::vector<std::string> names_of(const gt_obj_t *obj)
{
    std::vector<std::string> out;
    // A null object gives an empty list, the same as an object without parameters, so a test that
    // expects no names first asserts that the object is there.
    for (gt_attrnode *n = obj ? obj->attrs : nullptr; n; n = n->next)
        if (n->attr && std::string(n->attr->name) != "object_type")
            out.emplace_back(n->attr->name);
    return out;
}

class MysqlAgentParms : public ::testing::Test {
protected:
    // Must stay above console_: members are initialized in the order they are declared, and the
    // console's initializer calls setup() on the host.
    Host host_;
    Console console_{false, host_.setup()};
    // Runs after the test's body, so the session has to end with 0 even when its last request was
    // refused.
    void TearDown() override { EXPECT_EQ(console_.disconnect(), 0); }
};

TEST_F(MysqlAgentParms, EachGroupListsItsTableNewestFirst)
{
    {
        Answer a(console_, parm_type_request("mysql ret known wiz parms"));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        EXPECT_STREQ(gt_obj_getstring(a.first(), "object_type"), "mysql ret known wiz parms");
        auto names = strings_of(a.first()->attrs, "mysql ret known wiz parms");
        // Guards the index below. The list is the table reversed, so names[11] of 24 is the
        // table's entry 12 counted from 0, since 23 - 11 = 12.
        ASSERT_EQ(names.size(), 24u);
        EXPECT_EQ(names.front(), "PRECMD");
        EXPECT_EQ(names.back(), "MYSQL_BACKUP_NAME");
        EXPECT_EQ(names[11], "USER_PSWD");
    }
    {
        Answer a(console_, parm_type_request("mysql ret extended wiz parms"));
        ASSERT_TRUE(a.ok()) << a.text();
        auto names = strings_of(a.first()->attrs, "mysql ret extended wiz parms");
        ASSERT_EQ(names.size(), 26u);
        EXPECT_EQ(names.front(), "QVR_DIRECT_ACCESS");
        EXPECT_EQ(names.back(), "MYSQL_BACKUP_DIR");
    }
    {
        // An empty table: the object carries nothing but its type.
        Answer a(console_, parm_type_request("mysql ret common wiz parms"));
        ASSERT_TRUE(a.ok()) << a.text();
        ASSERT_EQ(a.objects().size(), 1u);
        EXPECT_TRUE(names_of(a.first()).empty());
    }
    {
        // The unknown group has no table to list, so asking for it is an error, although the other
        // two requests do return an object of that type.
        Answer a(console_, parm_type_request("mysql ret unknown wiz parms"));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(gt_error_severity(a.msg.u.error), 16);
        EXPECT_EQ(gt_error_reason(a.msg.u.error), 24);
    }
    // A request without a type is no error: it succeeds and carries no objects.
    Answer none(console_, parm_type_request(nullptr));
    ASSERT_TRUE(none.ok()) << none.text();
    EXPECT_TRUE(none.objects().empty());
}

// The pairs hold plain pointers, so the strings behind them have to live until this call returns.
// The order of the pairs is the order in the request.
gt_obj_t *check_request(std::vector<std::pair<const char *, const char *>> parms)
{
    gt_obj_t *req = request("mysql check parms message");
    gt_attrlist_t list = nullptr;
    for (auto &[name, value] : parms)
        gt_attrlist_addstring(&list, name, value);
    gt_obj_setlist(req, "mysql check parms list message", list);
    gt_attrlist_free(list);
    return req;
}

TEST_F(MysqlAgentParms, CheckRefusesBadPathsAndValuesAndSortsTheRest)
{
    // A directory that exists, because the check refuses an absolute path that does not, as the
    // "/no/such/dir" row shows.
    const std::string dir = host_.root + "/usr";
    // Each bad value is sent in a request of its own, so the number and text can be laid to that
    // one parameter. A relative path and a missing directory are refused with different numbers,
    // 70321 and 66621.
    struct Row {
        const char *name;
        std::string value;
        int number;
        std::string says;
    } const rows[] = {
        {"MYSQL_BACKUP_DIR", "relative", 70321, "MYSQL_BACKUP_DIR. Please specify a valid path"},
        {"MYSQL_INCR_DIR", "/no/such/dir", 66621, "Please ensure that /no/such/dir exists"},
        {"QVR_DR_FILE_LIST", "list", 70321, "QVR_DR_FILE_LIST"},
        {"QVR_DEBUG_LEVEL", "99", 66620, "Error verifying parameters: "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Answer a(console_, check_request({{row.name, row.value.c_str()}}));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(a.number(), row.number) << a.text();
        EXPECT_NE(a.text().find(row.says), std::string::npos) << a.text();
    }
    // One request with each outcome: two good extended values, an empty directory that is accepted
    // without having to exist, a known parameter and a name in no table.
    Answer a(console_, check_request({{"MYSQL_BACKUP_DIR", dir.c_str()},
                                      {"MYSQL_INCR_DIR", ""},
                                      {"QVR_DEBUG_LEVEL", "3"},
                                      {"MYSQL_USER", "backup"},
                                      {"SOMETHING_ELSE", "x"}}));
    ASSERT_TRUE(a.ok()) << a.text();
    auto objs = a.objects();
    // The extended object comes first and the unknown one second, and the count must hold before
    // either is indexed.
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_STREQ(gt_obj_getstring(objs[0], "object_type"), "mysql ret extended wiz parms");
    EXPECT_EQ(string_of(objs[0]->attrs, "MYSQL_BACKUP_DIR"), dir);
    EXPECT_EQ(string_of(objs[0]->attrs, "QVR_DEBUG_LEVEL"), "3");
    EXPECT_STREQ(gt_obj_getstring(objs[1], "object_type"), "mysql ret unknown wiz parms");
    // A known parameter comes back with the unknown ones.
    EXPECT_EQ(string_of(objs[1]->attrs, "MYSQL_USER"), "backup");
    EXPECT_EQ(string_of(objs[1]->attrs, "SOMETHING_ELSE"), "x");
    // The level was already returned with the extended parameters and must not turn up a second
    // time here.
    EXPECT_EQ(string_of(objs[1]->attrs, "QVR_DEBUG_LEVEL"), "<none>");
}

gt_obj_t *cfg_request(const std::string &path)
{
    gt_obj_t *req = request("mysql get cfg file contents message");
    gt_obj_setstring(req, "config_location", path.c_str());
    return req;
}

TEST_F(MysqlAgentParms, ConfigurationFileSortedIntoTheFourGroups)
{
    const std::string cfg = host_.root + "/mysql.cfg";
    // Closed at the end of the statement, so the whole file is written before the agent opens it.
    std::ofstream(cfg) << "MYSQL_BACKUP_NAME = nightly\nMYSQL_USER = backup\nQVR_SERVER = s1\n"
                          "QVR_DEBUG_LEVEL = 3\nMYSQL_INCR_DIR = /var/incr\n"
                          "QVR_DATA_VOLUME_POOL = Default\n";
    {
        Answer a(console_, cfg_request(cfg));
        ASSERT_TRUE(a.ok()) << a.text();
        auto objs = a.objects();
        ASSERT_EQ(objs.size(), 4u);
        const char *types[] = {"mysql ret known wiz parms", "mysql ret extended wiz parms",
                               "mysql ret common wiz parms", "mysql ret unknown wiz parms"};
        // Four objects come back in this order even when a group has nothing in it, so a reader
        // can go by position.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_STREQ(gt_obj_getstring(objs[i], "object_type"), types[i]);
        EXPECT_EQ(string_of(objs[0]->attrs, "MYSQL_BACKUP_NAME"), "nightly");
        EXPECT_EQ(string_of(objs[0]->attrs, "MYSQL_USER"), "backup");
        EXPECT_EQ(string_of(objs[0]->attrs, "QVR_SERVER"), "s1");
        // The file sets QVR_DEBUG_LEVEL first and MYSQL_INCR_DIR after it, so the answer does not
        // follow the order of the file.
        EXPECT_EQ(names_of(objs[1]),
                  (std::vector<std::string>{"MYSQL_INCR_DIR", "QVR_DEBUG_LEVEL"}));
        EXPECT_EQ(string_of(objs[1]->attrs, "MYSQL_INCR_DIR"), "/var/incr");
        EXPECT_TRUE(names_of(objs[2]).empty());
        EXPECT_EQ(names_of(objs[3]), (std::vector<std::string>{"QVR_DATA_VOLUME_POOL"}));
    }
    // Failures are clean message errors, and the agent goes on serving.
    const std::string other = host_.root + "/other.cfg";
    // Here the setting sits inside a named block instead of at the top level, and the file is
    // refused with 99402.
    std::ofstream(other) << "inst1 {\n  QVR_SERVER = s1\n}\n";
    // A value the parameter tables refuse (the level runs 0 to 10).
    const std::string refused = host_.root + "/refused.cfg";
    std::ofstream(refused) << "MYSQL_USER = backup\nQVR_DEBUG_LEVEL = 99\n";
    // A number of -1 means that the row checks just the failure and its severity, as for the
    // missing file.
    struct Row {
        std::string path;
        int number;
    } const rows[] = {{host_.root + "/missing.cfg", -1}, {other, 99402}, {refused, 112886}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        Answer a(console_, cfg_request(row.path));
        ASSERT_TRUE(a.failed());
        EXPECT_EQ(gt_error_severity(a.msg.u.error), 4);
        if (row.number > 0) {
            EXPECT_EQ(a.number(), row.number) << a.text();
        }
    }
    Answer none(console_, request("mysql get cfg file contents message"));
    ASSERT_TRUE(none.failed());
    EXPECT_EQ(none.number(), 71977);
    // The first file once more, after four refused requests on the same console.
    Answer again(console_, cfg_request(cfg));
    EXPECT_TRUE(again.ok()) << again.text();
}

// A record that renders to nothing (no form, an empty one) answers its own
// text; one that renders answers the rendered text.
TEST(MysqlAgentErrors, ARecordAnswersItsRenderingElseItsOwnText)
{
    // A null form and an empty one are separate cases, since a check for null alone would answer
    // an empty text for the second.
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
        errinfo *err = msg_create(93235, 0, "placeholder");
        ASSERT_NE(err, nullptr);
        // Both strings are replaced by hand: the old one is freed first, and the new one comes
        // from strdup so that it is heap memory like the one it replaces.
        std::free(err->structext.form);
        err->structext.form = c.form ? strdup(c.form) : nullptr;
        std::free(err->text);
        err->text = strdup("own text");
        gt_obj_t *out = mysqlra::from_errinfo(err);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(gt_error_severity(out), 4);
        // A null text is turned into an empty string, so it fails the comparison with a readable
        // message.
        const char *text = gt_error_text(out);
        EXPECT_STREQ(text ? text : "", c.expect);
        gt_obj_free(out);
    }
    // No record means no error object.
    EXPECT_EQ(mysqlra::from_errinfo(nullptr), nullptr);
}

}  // namespace
