// The plug-in objects: cookies and checks, the order effects of the
// attribute lists and their library forms, error conversion, the text
// tables and the plug-in log's levels and caller function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/libqxp/qxp_intf.h"
#include "testutil/testfiles.h"

namespace qxp_util_test {

// The log sink shared by the tests: SetUp empties it and registers keep, so that whatever the
// plug-in logs during a test can be checked line by line. TearDown unregisters keep, which stops
// later code from writing into it.
std::vector<std::string> Lines;
void keep(const char *line)
{
    // Stores a copy of the text, so the lines stay readable after the logger's call has returned.
    Lines.push_back(line);
}

// Gives nullptr both for a missing attribute and for one without values, so a string comparison
// fails cleanly instead of crashing.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

class QxpUtil : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxp_tables_init();
        Lines.clear();
        // Level 9 lets detailed messages through; the log test lowers it to 4 itself.
        qxp_set_log_options(9, keep);
    }
    void TearDown() override { qxp_set_log_options(4, nullptr); }
};

// Names match regardless of case and each new pair goes to the head, so a lookup finds "2" first.
// Copying head to tail turns the order round, which puts the oldest value "1" in front, in the
// copy as in the library form.
TEST_F(QxpUtil, DuplicatesOldestWinsAfterACopy)
{
    qxp_attr_list *l = qxp_attr_list_new();
    ASSERT_TRUE(qxp_is_valid_attr_list(l));
    l->pfn_set_value(l, "a", "1");
    l->pfn_set_value(l, "A", "2");
    EXPECT_STREQ(l->pfn_get_value(l, "a"), "2");
    qxp_attr_list *copy = qxp_attr_list_dup(l);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->pfn_get_value(copy, "A"), "1");
    attr *lib = qxp_attr_list_to_attrlist(l, 0);
    EXPECT_STREQ(first_value(lib, "a"), "1");
    attrlist_free(lib);
    EXPECT_EQ(l->pfn_get_value(l, "missing"), nullptr);
    copy->pfn_free(copy);
    l->pfn_free(l);
    EXPECT_EQ(qxp_attr_list_dup(nullptr), nullptr);
}

// With the flag at 1 the star is added on the way out and removed on the way in. Empty values
// don't cross in either direction, and an attribute whose first value is empty is dropped whole,
// so "y" is lost too.
TEST_F(QxpUtil, LibraryFormsStarAndStrip)
{
    qxp_attr_list *l = qxp_attr_list_new();
    l->pfn_set_value(l, "level", "full");
    l->pfn_set_value(l, "empty", "");
    attr *lib = qxp_attr_list_to_attrlist(l, 1);
    EXPECT_STREQ(first_value(lib, "*level"), "full");
    EXPECT_EQ(attrlist_find(lib, "level"), nullptr);
    EXPECT_EQ(attrlist_find(lib, "*empty"), nullptr);
    attrlist_free(lib);
    l->pfn_free(l);

    attr *in = attrlist_build("*vm_name", "x", "", nullptr, "skipped", "", "y", nullptr, "*multi",
                              "p", "q", nullptr, nullptr);
    qxp_attr_list *out = qxp_attr_list_add_attrlist(in, qxp_attr_list_new(), 1);
    std::vector<std::string> pairs;
    for (qxp_attr *n = out->head; n; n = n->next)
        pairs.push_back(std::string(n->key) + "=" + n->value);
    // The library list keeps its names in order (*multi, then *vm_name); the
    // last value of an attribute ends up first.
    EXPECT_EQ(pairs, (std::vector<std::string>{"vm_name=x", "multi=q", "multi=p"}));
    out->pfn_free(out);
    attrlist_free(in);
}

TEST_F(QxpUtil, ErrorsConvertByTheirNumber)
{
    // The plug-in code is the remainder after division by 1000: 55013 gives 13, 97995 gives 995
    // and 52000 gives 0.
    const struct {
        int32_t code;
        uint32_t want;
    } cases[] = {{55013, 13}, {97995, 995}, {52000, 0}};
    for (const auto &c : cases) {
        errinfo *e = msg_create(0, c.code, "%s", ARGDESC_STRING, "broken");
        qxp_errinfo *q = qxp_errinfo_from_err(e);
        ASSERT_TRUE(qxp_is_valid_errinfo(q));
        EXPECT_EQ(q->code, c.want);
        EXPECT_STREQ(q->text, "broken");
        q->pfn_free(q);
    }
    EXPECT_EQ(qxp_errinfo_from_err(nullptr), nullptr);
    errinfo *e = qxp_err(QXP_ERR_INVALID_PARAMS);
    EXPECT_EQ(e->code, 55013);
    EXPECT_STREQ(e->text, "invalid parameters");
    // A detail text is joined to the table's text with a comma; without one the table's text
    // stands alone.
    e = qxp_err(QXP_ERR_FAILED, "couldn't get cloneid from ssid because ss == NULL");
    EXPECT_STREQ(e->text, "failed, couldn't get cloneid from ssid because ss == NULL");
}

// The tables are read by position, so an entry inserted or moved would silently change the meaning
// of every later index. These spot checks catch such a shift.
TEST_F(QxpUtil, TextTables)
{
    EXPECT_STREQ(QXP_DEVICE_TYPE_STR[1], "Stovane");
    EXPECT_STREQ(QXP_DEVICE_TYPE_STR[6], "other");
    EXPECT_STREQ(QXP_BACKUP_LEVEL_STR[1], "full");
    EXPECT_STREQ(QXP_BACKUP_LEVEL_STR[6], "0");
    EXPECT_STREQ(QXP_BACKUP_LEVEL_STR[15], "9");
    EXPECT_STREQ(QXP_ERR_ID_STR[18], "cannot start backup session");
    EXPECT_STREQ(QXP_ERR_ID_STR[22], "cannot get policy details");
}

TEST_F(QxpUtil, AnOverwrittenCookieIsNeitherUsedNorFreed)
{
    qxp_attr_list *l = qxp_attr_list_new();
    l->pfn_set_value(l, "k", "v");
    l->cookie = 0;
    // Drops earlier lines so that Lines[0] is the first complaint about the broken cookie.
    Lines.clear();
    EXPECT_FALSE(qxp_is_valid_attr_list(l));
    l->pfn_set_value(l, "k2", "v2");
    EXPECT_EQ(l->pfn_get_value(l, "k"), nullptr);
    l->pfn_free(l);  // refused: the list is still there
    // One node proves two things: "k2" was not added, and the refused free left the memory
    // readable.
    EXPECT_EQ(l->head->next, nullptr);
    EXPECT_EQ(qxp_attr_list_dup(l), nullptr);
    ASSERT_FALSE(Lines.empty());
    EXPECT_NE(Lines[0].find("ASSERT(l->cookie == QXP_COOKIE_ATTR_LIST) failed in qxp_util.cpp: "),
              std::string::npos)
        << Lines[0];
    // The cookie has to be restored, or this free would be refused as well and the list would
    // leak.
    l->cookie = QXP_COOKIE_ATTR_LIST;
    l->pfn_free(l);

    qxp_value_list *v = qxp_value_list_new();
    v->pfn_add(v, "one");
    v->pfn_add(v, "two");
    EXPECT_STREQ(v->head->value, "two");
    v->pfn_free(v);
}

TEST_F(QxpUtil, LogLevelsAndTheCallersFunction)
{
    qxp_set_log_options(4, keep);
    Lines.clear();
    const std::string dir = testutil::make_temp_dir("qxplog");
    // Level 6 is above the limit of 4 and is dropped; levels 2 and 3 pass. A null message is
    // replaced by a fixed text.
    const std::string err = testutil::capture_stderr(dir + "/err", [] {
        qxp_log(1, 6, "too fine");
        qxp_log(1, 2, "seen");
        qxp_log_message(0, 3, nullptr);
    });
    testutil::remove_tree(dir);
    ASSERT_EQ(Lines.size(), 2u);
    // The thread number varies, so only the start and the end of each line are compared: ": seen"
    // has 6 characters, ": message - unspecified" has 23.
    const std::string prefix = "QX Client Plugin, Thread-ID ";
    EXPECT_EQ(Lines[0].rfind(prefix, 0), 0u);
    EXPECT_EQ(Lines[0].substr(Lines[0].size() - 6), ": seen");
    EXPECT_EQ(Lines[1].substr(Lines[1].size() - 23), ": message - unspecified");
    // The same line goes to the callback and to standard error.
    EXPECT_NE(err.find(Lines[0]), std::string::npos) << err;
    EXPECT_EQ(err.find("too fine"), std::string::npos) << err;
}

}  // namespace qxp_util_test
